// SPDX-License-Identifier: Apache-2.0
// The helpers of bench/scale.sh: inputs of a given size, a plain RapidJSON DOM parse to compare
// with, and the peak memory and time of a command.
//   morvalen_bench_scale many COUNT FILE      COUNT small DDS instances in one array
//   morvalen_bench_scale coeffs BYTES FILE    one FIR instance with a "Coeffs" text of BYTES
//   morvalen_bench_scale parse FILE           reads FILE and parses it into a Document
//   morvalen_bench_scale measure COMMAND...   runs COMMAND; prints its exit status, peak
//                                             resident memory (bytes) and wall time (seconds)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <rapidjson/document.h>

namespace {

int many(long count, const char* path) {
  std::ofstream out(path, std::ios::binary);
  out << "[\n";
  for (long i = 0; i < count; ++i) {
    out << (i > 0 ? ",\n" : "")
        << R"({"instance_name":"top::rx::mixer)" << i
        << R"(","class_name":"tq::morvalen::dds_mixer::DdsMixer","tmpl_params":[)"
           R"({"name":"DataType","value":"cint16"},{"name":"MixerMode","value":"1"},)"
           R"({"name":"WindowSize","value":"1024"},{"name":"InterfaceType","value":"0"},)"
           R"({"name":"SSR","value":"1"}],"ctor_params":[{"name":"SamplingRate","value":"1000"},)"
           R"({"name":"phaseIncr","value":"429496730"},{"name":"initialPhaseOffset","value":"0"}]})";
  }
  out << "\n]\n";
  return out ? 0 : 1;
}

int coeffs(long bytes, const char* path) {
  std::ofstream out(path, std::ios::binary);
  out << R"({"instance_name":"top::rx::fir0","class_name":"tq::morvalen::fir::FirDecimateSym",)"
         R"("tmpl_params":[{"name":"DataType","value":"cint16"},{"name":"CoefType","value":"int16"},)"
         R"({"name":"FirLength","value":"36"},{"name":"DecimateFactor","value":"3"}],)"
         R"("ctor_params":[{"name":"Coeffs","value":")";
  const std::string coefficient = "-1234, ";
  for (long written = 0; written < bytes; written += static_cast<long>(coefficient.size()))
    out << coefficient;
  out << R"("}]})" << '\n';
  return out ? 0 : 1;
}

int parse(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string json = text.str();
  rapidjson::Document document;
  document.Parse(json.c_str(), json.size());
  return document.HasParseError() ? 1 : 0;
}

int measure(char** command) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(command[0], command);
    std::_Exit(127);
  }
  int status = 0;
  rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("status %d peak_rss %ld seconds %.3f\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
              usage.ru_maxrss * 1024L, elapsed.count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "many" && argc == 4) return many(std::atol(argv[2]), argv[3]);
  if (what == "coeffs" && argc == 4) return coeffs(std::atol(argv[2]), argv[3]);
  if (what == "parse" && argc == 3) return parse(argv[2]);
  if (what == "measure" && argc > 2) return measure(argv + 2);
  std::cerr << "usage: see the comment at the top of bench/scale.cpp\n";
  return 2;
}
