// SPDX-License-Identifier: Apache-2.0
// A small host built with clang++ (and the same standard library) against the plug-in built
// with the project's compiler: it loads the plug-in as the design tool does, fills its registry
// map, synthesises every seed description and catches the conversion errors thrown across the
// boundary by type. Usage: clang_host <libmorvalen_ip.so> <seed folder>; run it in a scratch
// folder, since the stand-in flow writes its designs below the current one.
#include <dlfcn.h>
#include <morvalen/morvalen_ip.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

int failures = 0;

void fail(const std::string& what) {
  std::fprintf(stderr, "clang host: %s\n", what.c_str());
  ++failures;
}

rapidjson::Document read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  rapidjson::Document description;
  description.Parse(text.str().c_str());
  return description;
}

// Calls the entry point on a copy of `seed` whose template entry `at` holds `value`, and reports
// whether it raised `Error` with the message "stoi".
template <class Error>
bool raises(MorvalenEntryPoint entry, const rapidjson::Document& seed, rapidjson::SizeType at,
            const char* value) {
  rapidjson::Document description;
  description.CopyFrom(seed, description.GetAllocator());
  description["tmpl_params"][at]["value"].SetString(rapidjson::StringRef(value));
  try {
    entry(description);
  } catch (const Error& error) {
    return std::string(error.what()) == "stoi";
  } catch (...) {
    fail("an unexpected exception");
  }
  return false;
}

// One seed: it synthesises, and some integer template parameter raises each conversion error.
void exercise(const std::string& entryName, MorvalenEntryPoint entry,
              const rapidjson::Document& seed) {
  rapidjson::Document description;
  description.CopyFrom(seed, description.GetAllocator());
  if (entry(description) != 0 || !(description.MemberEnd() - 1)->name.IsString() ||
      std::string((description.MemberEnd() - 1)->name.GetString()) != "synth_info")
    fail(entryName + " did not synthesise its seed");

  bool invalid = false;
  bool outOfRange = false;
  for (rapidjson::SizeType at = 0; at < seed["tmpl_params"].Size(); ++at) {
    invalid = raises<std::invalid_argument>(entry, seed, at, "abc") || invalid;
    outOfRange = raises<std::out_of_range>(entry, seed, at, "-99999999999") || outOfRange;
  }
  if (!invalid) fail(entryName + ": no std::invalid_argument caught");
  if (!outOfRange) fail(entryName + ": no std::out_of_range caught");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: clang_host <libmorvalen_ip.so> <seed folder>\n");
    return 2;
  }
  void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::fprintf(stderr, "clang host: %s\n", dlerror());
    return 1;
  }
  auto* registerApis =
      reinterpret_cast<MorvalenRegisterApis>(dlsym(plugin, "register_morvalen_apis"));
  if (registerApis == nullptr) {
    std::fprintf(stderr, "clang host: no register_morvalen_apis\n");
    return 1;
  }
  std::map<std::string, std::string> apis;
  registerApis(apis);
  if (apis.empty()) fail("the registry is empty");

  int exercised = 0;
  for (const auto& file : std::filesystem::directory_iterator(argv[2])) {
    if (file.path().extension() != ".json") continue;
    const rapidjson::Document seed = read(file.path());
    const auto row = apis.find(seed["class_name"].GetString());
    if (row == apis.end()) {
      fail(file.path().string() + " names no registered class");
      continue;
    }
    auto* entry = reinterpret_cast<MorvalenEntryPoint>(dlsym(plugin, row->second.c_str()));
    if (entry == nullptr) {
      fail("no exported " + row->second);
      continue;
    }
    exercise(row->second, entry, seed);
    ++exercised;
  }
  if (exercised == 0) fail("no seed description exercised");
  dlclose(plugin);
  return failures == 0 ? 0 : 1;
}
