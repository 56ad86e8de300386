// SPDX-License-Identifier: Apache-2.0
// The plug-in as the design tool loads it: dlopen, the registry, entry points by name.
#ifndef MORVALEN_TOOLS_RUN_PLUGIN_LIBRARY_HPP
#define MORVALEN_TOOLS_RUN_PLUGIN_LIBRARY_HPP

#include <map>
#include <memory>
#include <string>

#include <morvalen/morvalen_ip.h>

namespace morvalen::synth {

using Registry = std::map<std::string, std::string>;

// The stand-in flow's morvalenFlowTakeFailure (morvalen/flow.h).
using FlowFailure = const char* (*)();

class PluginLibrary {
 public:
  // Loads the library at `path`; throws std::runtime_error with the loader's message.
  explicit PluginLibrary(const std::string& path);

  // The rows register_morvalen_apis enters into an empty map.
  Registry registry() const;

  // The exported entry point of that name, or nullptr when the library has none.
  MorvalenEntryPoint entryPoint(const std::string& name) const;

  // The flow's reason for its last failure, from the libmorvalen.so the plug-in loaded; nullptr
  // when that flow has no such function (a real flow) or is not loaded.
  FlowFailure flowFailure() const { return flowFailure_; }

 private:
  struct Unload {
    void operator()(void* handle) const;
  };
  std::string path_;
  std::unique_ptr<void, Unload> handle_;
  std::unique_ptr<void, Unload> flow_;  // released first: only a reference of the plug-in's
  FlowFailure flowFailure_ = nullptr;
};

// The plug-in installed (or built) beside the running executable.
std::string defaultPluginPath();

}  // namespace morvalen::synth

#endif
