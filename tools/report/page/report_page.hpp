// SPDX-License-Identifier: Apache-2.0
// The report page of morvalen-synth, filled in at build time: the page is kPageHead, then the
// run's JSON text (holding no '<', so it cannot end its script element), then kPageTail.
#ifndef MORVALEN_REPORT_REPORT_PAGE_HPP
#define MORVALEN_REPORT_REPORT_PAGE_HPP

#include <string_view>

namespace morvalen::report {

extern const std::string_view kPageHead;
extern const std::string_view kPageTail;

}  // namespace morvalen::report

#endif
