// SPDX-License-Identifier: Apache-2.0
// What came of one instance, as data: every room that tells of it (the message lines, the
// output, the page) reads it from here, never from another room's text.
#ifndef MORVALEN_TOOLS_RUN_RESULT_HPP
#define MORVALEN_TOOLS_RUN_RESULT_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "explain/warnings.hpp"

namespace morvalen::synth {

enum class Outcome {
  Synthesised,  // the entry point answered 0
  Failed,       // it answered otherwise or raised a conversion error
  Refused,      // the tool refused the instance before any synthesis (an input fault)
  Readable,     // --check: the plug-in would hand the flow a design
  Unreadable,   // --check: the plug-in would refuse it or raise a conversion error
};

// Why an instance was not synthesised (or would not be), as a kind.
enum class Cause {
  None,             // synthesised, or reads correctly
  Input,            // refused by the tool before any synthesis
  Description,      // the plug-in's reader refused it or raised a conversion error
  Flow,             // the description reads correctly and the flow failed
  EntryPoint,       // the entry point raised an exception of its own
  PluginDisagrees,  // the plug-in refused what this tool's tables read correctly
  WorkerEnded,      // the worker process synthesising it crashed, exited or was killed
  TimedOut,         // its synthesis took longer than --timeout allows and was killed
};

// What the flow printed on its standard output and error while the instance was synthesised.
struct CapturedOutput {
  uint64_t bytes = 0;
  std::string logFile;  // where the bytes are kept, relative to the folder the flow ran in
  std::vector<std::string> lastLines;  // the last few, printable, for a failure's line
  std::string logProblem;              // why they are not kept, when they could not be
};

// Where an instance is, as data: what its label says.
struct InstancePlace {
  std::string file;                 // its FILE as the lines show it ("<stdin>" for "-")
  uint32_t text = 0;                // which JSON text of the file, from 0
  std::optional<uint32_t> index;    // its index in the text's root array; none: the text is it
  std::optional<std::string> name;  // its string "instance_name", decoded (UTF-8)
};

struct InstanceResult {
  size_t instance = 0;  // its place in the run, from 0
  std::string label;    // instanceLabel: the file, the place in it, the instance's name
  InstancePlace place;  // the same as data (set by the run, not by the worker)
  Outcome outcome = Outcome::Failed;
  Cause cause = Cause::None;
  std::string reason;      // why, printable; empty when synthesised or readable
  std::string designName;  // synthesised: as its "synth_info" names it; readable: as read
  // The files the flow was seen to write, relative to the folder it ran in.
  std::vector<std::string> designFiles;
  std::string written;  // what the output holds for it (see Synthesis)
  // What the reading rules quietly make of its description, in the document's order; with
  // --strict they kept it from being synthesised (or from reading correctly).
  std::vector<Warning> warnings;
  std::chrono::nanoseconds elapsed{};
  CapturedOutput output;
  // With --cache: its result came from the cache (no flow was called), and why its result
  // could not be stored there or served from it, when it could not (a warning, never a failure).
  bool fromCache = false;
  bool inCache = false;  // stored there by its call, or served from it
  std::string cacheWarning;
  // The worker's peak of resident memory while it synthesised the instance, bytes, when known.
  std::optional<std::uint64_t> peakMemory;
  unsigned worker = 0;  // the worker that synthesised it, from 1; 0: none
  // With --cache, for an instance given to the flow: why it was not served from the cache
  // ("first time", "ctor_params[0] \"Coeffs\" changed", ...).
  std::string whyAgain;
};

}  // namespace morvalen::synth

#endif
