// SPDX-License-Identifier: Apache-2.0
// Test support: the plug-in loaded as a host loads it (and the JSON helpers of json.hpp).
#ifndef MORVALEN_TESTS_PLUGIN_HPP
#define MORVALEN_TESTS_PLUGIN_HPP

#include <map>
#include <stdexcept>
#include <string>

#include <dlfcn.h>

#include <rapidjson/document.h>

#include <morvalen/morvalen_ip.h>

#include "json.hpp"

namespace morvalen::test {

// dlopen of the built libmorvalen_ip.so; its libmorvalen.so dependency resolves to the flow
// double that the test executable has already loaded under the same soname.
class Plugin {
 public:
  explicit Plugin(const char* path = MORVALEN_PLUGIN_PATH)
      : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  ~Plugin() { close(); }

  void close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }

  void* symbol(const char* name) const { return dlsym(handle_, name); }

  std::map<std::string, std::string> registry() const {
    std::map<std::string, std::string> apis;
    reinterpret_cast<MorvalenRegisterApis>(symbol("register_morvalen_apis"))(apis);
    return apis;
  }

  MorvalenEntryPoint entryPoint(const std::string& name) const {
    auto* entry = reinterpret_cast<MorvalenEntryPoint>(symbol(name.c_str()));
    if (entry == nullptr) throw std::runtime_error("no entry point " + name);
    return entry;
  }

  int call(const std::string& entryName, rapidjson::Document& description) const {
    return entryPoint(entryName)(description);
  }

 private:
  void* handle_;
};

// One plug-in for the whole test program.
inline const Plugin& plugin() {
  static const Plugin loaded;
  return loaded;
}

}  // namespace morvalen::test

#endif
