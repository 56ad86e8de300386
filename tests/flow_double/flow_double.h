// A recording stand-in for libmorvalen.so, for the tests: it records every call and answers what
// the test asks.
#ifndef MORVALEN_TESTS_FLOW_DOUBLE_H
#define MORVALEN_TESTS_FLOW_DOUBLE_H

#include <cstdint>
#include <string>
#include <vector>

#include <morvalen/flow.h>

struct RecordedFlowCall {
  std::string design;  // the design document, serialised compactly
  int32_t mode;
};

// Forgets the recorded calls and makes later calls answer `answer`.
MORVALEN_FLOW_API void flowDoubleReset(int32_t answer);
MORVALEN_FLOW_API std::vector<RecordedFlowCall> flowDoubleCalls();
// When false, calls are counted but their documents are not serialised (for load tests).
MORVALEN_FLOW_API void flowDoubleRecordDesigns(bool record);
MORVALEN_FLOW_API uint64_t flowDoubleCallCount();

#endif
