// SPDX-License-Identifier: Apache-2.0
// A recording stand-in for libmorvalen.so, for the tests: it records every call and answers what
// the test asks.
#ifndef MORVALEN_TESTS_FLOW_DOUBLE_H
#define MORVALEN_TESTS_FLOW_DOUBLE_H

#include <cstdint>
#include <string>
#include <vector>

#include <morvalen/flow.h>

// The control functions are C++ (they return library types); only morvalenFlow has C linkage.
#define FLOW_DOUBLE_API __attribute__((visibility("default")))

struct RecordedFlowCall {
  std::string design;  // the design document, serialised compactly
  int32_t mode;
};

// Forgets the recorded calls and makes later calls answer `answer`.
FLOW_DOUBLE_API void flowDoubleReset(int32_t answer);
FLOW_DOUBLE_API std::vector<RecordedFlowCall> flowDoubleCalls();
// When false, calls are counted but their documents are not serialised (for load tests).
FLOW_DOUBLE_API void flowDoubleRecordDesigns(bool record);
FLOW_DOUBLE_API uint64_t flowDoubleCallCount();

#endif
