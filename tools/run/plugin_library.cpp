// SPDX-License-Identifier: Apache-2.0
#include "run/plugin_library.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <dlfcn.h>

namespace morvalen::synth {
namespace {

// Opens the plug-in, then the flow library that came with it, and looks symbols up through their
// handles. A failed load or a missing registration function throws, while a missing entry point
// comes back as nullptr. The function pointers handed out lead into the loaded libraries, so the
// PluginLibrary must outlive their use.
std::string loaderError() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown loader error";
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path)
    : path_(path), handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) throw std::runtime_error(loaderError());
  // RTLD_NOLOAD answers a handle only for a library already in the process, so this must follow
  // the plug-in's own dlopen; null leaves flowFailure_ null.
  flow_.reset(dlopen("libmorvalen.so", RTLD_NOW | RTLD_NOLOAD));
  if (flow_ != nullptr)
    flowFailure_ = reinterpret_cast<FlowFailure>(dlsym(flow_.get(), "morvalenFlowTakeFailure"));
}

void PluginLibrary::Unload::operator()(void* handle) const { dlclose(handle); }

Registry PluginLibrary::registry() const {
  void* symbol = dlsym(handle_.get(), "register_morvalen_apis");
  if (symbol == nullptr)
    throw std::runtime_error(path_ + ": no register_morvalen_apis in it");
  Registry apis;
  reinterpret_cast<MorvalenRegisterApis>(symbol)(apis);
  return apis;
}

MorvalenEntryPoint PluginLibrary::entryPoint(const std::string& name) const {
  return reinterpret_cast<MorvalenEntryPoint>(dlsym(handle_.get(), name.c_str()));
}

std::string defaultPluginPath() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot locate the running executable: " + error.message());
  return (executable.parent_path() / MORVALEN_PLUGIN_RELATIVE_PATH).lexically_normal().string();
}

}  // namespace morvalen::synth
