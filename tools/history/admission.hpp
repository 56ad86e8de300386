// SPDX-License-Identifier: Apache-2.0
// --memory: the blocks running at once are expected to take at most the bound together, each as
// much as its last peak; a block without one as the largest peak seen so far (in the history or
// in this run). Before any peak is known, a bound the user gave counts a block as the whole
// bound (the first runs alone until it tells what a block takes), while the default bound
// counts it as nothing (a first run starts as many blocks as there are workers, as make does).
#ifndef MORVALEN_TOOLS_HISTORY_ADMISSION_HPP
#define MORVALEN_TOOLS_HISTORY_ADMISSION_HPP

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "run/runner.hpp"

namespace morvalen::synth::history {

class MemoryAdmission : public Admission {
 public:
  // `expected`: each instance's last peak, by its place in the plan.
  // `cautious`: before any peak is known, a block counts as the whole bound (else as nothing).
  MemoryAdmission(std::uint64_t bound, std::vector<std::optional<std::uint64_t>> expected,
                  bool cautious);

  bool admits(size_t instance) const override;
  void started(size_t instance) override;
  void finished(size_t instance, std::optional<std::uint64_t> peak) override;

  std::uint64_t expectedOf(size_t instance) const;
  std::uint64_t reserved() const { return reserved_; }

 private:
  std::uint64_t bound_;
  bool cautious_;
  std::vector<std::optional<std::uint64_t>> expected_;
  std::optional<std::uint64_t> largest_;
  std::map<size_t, std::uint64_t> running_;  // each with what it was expected to take
  std::uint64_t reserved_ = 0;
};

}  // namespace morvalen::synth::history

#endif
