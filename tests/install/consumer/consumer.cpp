// SPDX-License-Identifier: Apache-2.0
// A host built against an installed morvalen-ip: loads the installed plug-in, finds the entry
// point of the description's class through the registry, synthesises it, and prints the
// "synth_info" that was appended and the path the stand-in flow library was loaded from.
#include <dlfcn.h>
#include <link.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <morvalen/morvalen_ip.h>

#ifndef MORVALEN_IP_PLUGIN
#error "define MORVALEN_IP_PLUGIN as the installed plug-in's path"
#endif

namespace {

struct Unload {
  void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, Unload>;

int fail(const std::string& message) {
  std::cerr << "consumer: " << message << '\n';
  return 1;
}

// The file the dynamic loader took libmorvalen.so from (links and ".." resolved).
std::string flowLibraryOf(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return {};
  while (map->l_prev != nullptr) map = map->l_prev;
  for (; map != nullptr; map = map->l_next) {
    const std::filesystem::path name = map->l_name;
    if (name.filename() == "libmorvalen.so") return std::filesystem::weakly_canonical(name);
  }
  return {};
}

int run(const char* descriptionFile) {
  std::ifstream in(descriptionFile);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in) return fail(std::string("cannot read ") + descriptionFile);

  // What the plug-in appends is allocated from the description's own pool, names included, so the
  // description stays valid whenever the plug-in is unloaded.
  const Library plugin(dlopen(MORVALEN_IP_PLUGIN, RTLD_NOW | RTLD_LOCAL));
  if (!plugin) return fail(dlerror());
  auto* registerApis =
      reinterpret_cast<MorvalenRegisterApis>(dlsym(plugin.get(), "register_morvalen_apis"));
  if (registerApis == nullptr) return fail("no register_morvalen_apis in " MORVALEN_IP_PLUGIN);
  std::map<std::string, std::string> apis;
  registerApis(apis);

  rapidjson::Document description;
  if (description.Parse(text.c_str()).HasParseError() || !description.IsObject() ||
      !description.HasMember("class_name") || !description["class_name"].IsString())
    return fail(std::string(descriptionFile) + " is not an instance description");
  const auto row = apis.find(description["class_name"].GetString());
  if (row == apis.end()) return fail("the plug-in has no entry point for this class");
  auto* entryPoint = reinterpret_cast<MorvalenEntryPoint>(dlsym(plugin.get(), row->second.c_str()));
  if (entryPoint == nullptr) return fail("the plug-in does not export " + row->second);

  if (entryPoint(description) != MORVALEN_IP_SYNTHESISED) return fail(row->second + " answered 1");
  if (!description.HasMember("synth_info")) return fail("no synth_info was appended");
  rapidjson::StringBuffer synthInfo;
  rapidjson::Writer<rapidjson::StringBuffer> writer(synthInfo);
  description["synth_info"].Accept(writer);
  std::cout << "synth_info: " << synthInfo.GetString() << '\n'
            << "flow: " << flowLibraryOf(plugin.get()) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: consumer DESCRIPTION.json");
  try {
    return run(argv[1]);
  } catch (const std::exception& error) {
    return fail(std::string("the entry point raised: ") + error.what());
  }
}
