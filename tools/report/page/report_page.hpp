// SPDX-License-Identifier: Apache-2.0
// The report page of morvalen-synth, filled in at build time: the page is kPageHead, the run's
// JSON text, then for each element of readings kPageBetween and its JSON text, then kPageTail.
// No JSON text may hold a '<', so none can end its script element.
#ifndef MORVALEN_REPORT_REPORT_PAGE_HPP
#define MORVALEN_REPORT_REPORT_PAGE_HPP

#include <string_view>

namespace morvalen::report {

extern const std::string_view kPageHead;
extern const std::string_view kPageBetween;
extern const std::string_view kPageTail;

}  // namespace morvalen::report

#endif
