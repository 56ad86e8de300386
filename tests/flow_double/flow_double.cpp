// SPDX-License-Identifier: Apache-2.0
#include "flow_double.h"

#include <atomic>
#include <mutex>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// Test-only state; the real flow and our stand-in keep none.
std::mutex recordLock;
// Guarded by recordLock; the values below are atomic, so a call that records nothing takes no
// lock.
std::vector<RecordedFlowCall> recorded;
std::atomic<int32_t> nextAnswer{0};
std::atomic<bool> recordDesigns{true};
std::atomic<uint64_t> callCount{0};

}  // namespace

MORVALEN_FLOW_API int32_t morvalenFlow(rapidjson::Document* design, int32_t mode) {
  callCount.fetch_add(1, std::memory_order_relaxed);
  if (recordDesigns.load(std::memory_order_relaxed)) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    design->Accept(writer);
    // Taken only after the document is serialised, so that concurrent calls wait for each other
    // just for the append.
    const std::lock_guard<std::mutex> hold(recordLock);
    // The writer escapes a NUL byte in a string, so the C string holds the whole text.
    recorded.push_back({text.GetString(), mode});
  }
  return nextAnswer.load(std::memory_order_relaxed);
}

// Needs no flow call in progress: one still serialising would append its record after the clear.
FLOW_DOUBLE_API void flowDoubleReset(int32_t answer) {
  const std::lock_guard<std::mutex> hold(recordLock);
  recorded.clear();
  nextAnswer = answer;
  recordDesigns = true;
  callCount = 0;
}

FLOW_DOUBLE_API std::vector<RecordedFlowCall> flowDoubleCalls() {
  const std::lock_guard<std::mutex> hold(recordLock);
  return recorded;
}

FLOW_DOUBLE_API void flowDoubleRecordDesigns(bool record) { recordDesigns = record; }

FLOW_DOUBLE_API uint64_t flowDoubleCallCount() { return callCount.load(); }
