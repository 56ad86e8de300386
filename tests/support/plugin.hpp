// SPDX-License-Identifier: Apache-2.0
// Test support: the plug-in loaded as a host loads it, and small JSON helpers.
#ifndef MORVALEN_TESTS_PLUGIN_HPP
#define MORVALEN_TESTS_PLUGIN_HPP

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include <dlfcn.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <morvalen/morvalen_ip.h>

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

inline rapidjson::Document parse(std::string_view json) {
  rapidjson::Document document;
  document.Parse(json.data(), json.size());
  if (document.HasParseError()) throw std::runtime_error("bad test JSON: " + std::string(json));
  return document;
}

inline std::string serialise(const rapidjson::Value& value) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  value.Accept(writer);
  return {text.GetString(), text.GetSize()};
}

}  // namespace morvalen::test

#endif
