// SPDX-License-Identifier: Apache-2.0
// The plug-in's write-back when the host's memory runs out: std::bad_alloc, and the description
// as it was. In a child process whose address space is limited.
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include <gtest/gtest.h>
#include <morvalen/morvalen_ip.h>
#include <rapidjson/document.h>

#include "scratch_folder.hpp"

namespace {

size_t virtualBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) return std::stoul(line.substr(7)) * 1024;
  return 0;
}

// Exits 0 when the call raised std::bad_alloc and left the description equal to its copy.
[[noreturn]] void callWithTooLittleMemory() {
  int status = 5;
  {
    const morvalen::test::ScratchFolder scratch("morvalen-memory");
    if (::chdir(scratch.path().c_str()) != 0) std::_Exit(3);
    void* plugin = dlopen(MORVALEN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) std::_Exit(4);
    const auto entryPoint =
        reinterpret_cast<MorvalenEntryPoint>(dlsym(plugin, "morvalenFirDecimateSym"));
    std::string coefficients;
    for (int i = 0; i < 2'000'000; ++i) coefficients += "-12,";
    const std::string text =
        R"({"instance_name":"f","class_name":"tq::morvalen::fir::FirDecimateSym","tmpl_params":[)"
        R"({"name":"DataType","value":"cint16"},{"name":"CoefType","value":"int16"},)"
        R"({"name":"FirLength","value":"36"},{"name":"DecimateFactor","value":"3"}],)"
        R"("ctor_params":[{"name":"Coeffs","value":")" + coefficients + R"("}]})";
    coefficients = std::string();
    rapidjson::Document description;
    description.Parse(text.c_str(), text.size());
    rapidjson::Document pristine;
    pristine.CopyFrom(description, pristine.GetAllocator());
    // Room for the call's small allocations, not for another copy of the 8 MB text. Only the
    // soft limit, which the kernel enforces, so that it can be lifted again for the clean-up.
    const rlimit bound{virtualBytes() + (4 << 20), RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &bound);
    try {
      entryPoint(description);
      status = 6;
    } catch (const std::bad_alloc&) {
      status = description == pristine ? 0 : 7;
    }
    const rlimit unbound{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &unbound);
    if (::chdir("/") != 0) std::_Exit(8);
  }
  std::_Exit(status);
}

TEST(WriteBackMemory, ExhaustionRaisesBadAllocAndLeavesTheDescription) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit a limited address space";
#endif
  // A fresh process, whose heap holds nothing of the other tests that the call could reuse.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(callWithTooLittleMemory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
