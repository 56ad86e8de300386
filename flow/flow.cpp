// SPDX-License-Identifier: Apache-2.0
// The stand-in synthesis flow: validates the design document's envelope and writes the document
// to <OutputDir>/<Design-Name>.json, atomically, inside the current directory.
#include <morvalen/flow.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "common/utf8.hpp"
#include "write_atomically.hpp"

namespace {

using morvalen::flow::FileDescriptor;
using morvalen::flow::quoted;

constexpr std::string_view designTypes[] = {"DDS_MIXER", "FFT", "FIR", "GEMM"};

// Why the last failed call on this thread failed, until taken.
thread_local std::string pendingFailure;
thread_local std::string takenFailure;

int32_t fail(int32_t answer, std::string reason) {
  pendingFailure = std::move(reason);
  return answer;
}

const rapidjson::Value* stringMember(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return nullptr;
  return &it->value;
}

std::string_view view(const rapidjson::Value& text) {
  return {text.GetString(), text.GetStringLength()};
}

// Why a name from the host's input may not become a file name (empty when it may): it must not
// choose where the file goes, nor hold what a terminal or another program would misread.
std::string unsafeBecause(std::string_view name) {
  if (name == "." || name == "..") return "is a folder name";
  if (name.find('/') != std::string_view::npos) return "holds a /";
  for (std::string_view rest = name; !rest.empty();) {
    const size_t length = morvalen::utf8SequenceLength(rest);
    const auto byte = static_cast<unsigned char>(rest[0]);
    if (length == 0) return "is not UTF-8";
    if (byte < 0x20 || byte == 0x7f) return "holds a control character";
    rest.remove_prefix(length);
  }
  return {};
}

}  // namespace

MORVALEN_FLOW_API int32_t morvalenFlow(rapidjson::Document* design, int32_t mode) {
  pendingFailure.clear();
  if (mode != MORVALEN_FLOW_MODE_SIGNAL && mode != MORVALEN_FLOW_MODE_MATRIX)
    return fail(MORVALEN_FLOW_BAD_MODE, "mode " + std::to_string(mode) + " is neither 0 nor 1");
  if (design == nullptr || !design->IsObject())
    return fail(MORVALEN_FLOW_BAD_ENVELOPE, "the design document is not an object");

  const rapidjson::Value* name = stringMember(*design, "Design-Name");
  const rapidjson::Value* type = stringMember(*design, "Design-Type");
  const rapidjson::Value* outputDir = stringMember(*design, "OutputDir");
  const auto spec = design->FindMember("Design-Spec");
  if (name == nullptr || name->GetStringLength() == 0 || outputDir == nullptr ||
      outputDir->GetStringLength() == 0 || type == nullptr || spec == design->MemberEnd() ||
      !spec->value.IsObject())
    return fail(MORVALEN_FLOW_BAD_ENVELOPE, "the design document's envelope is incomplete");
  bool knownType = false;
  for (std::string_view known : designTypes) knownType = knownType || view(*type) == known;
  if (!knownType)
    return fail(MORVALEN_FLOW_BAD_ENVELOPE, "unknown design type " + quoted(view(*type)));
  for (const rapidjson::Value* member : {name, outputDir})
    if (const std::string why = unsafeBecause(view(*member)); !why.empty())
      return fail(MORVALEN_FLOW_UNSAFE_NAME,
                  "refused the name " + quoted(view(*member)) + ": it " + why);

  rapidjson::StringBuffer text;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
  if (!design->Accept(writer))
    return fail(MORVALEN_FLOW_IO_ERROR, "the design document cannot be written as JSON");
  text.Put('\n');

  // The folder is opened without following a symbolic link, and the file is made relative to
  // that descriptor: what the name meant when checked is where the file goes.
  const std::string folderName(view(*outputDir));
  if (::mkdir(folderName.c_str(), 0777) != 0 && errno != EEXIST)
    return fail(MORVALEN_FLOW_IO_ERROR,
                "cannot create the folder " + quoted(folderName) + ": " + std::strerror(errno));
  FileDescriptor folder(
      ::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    const int error = errno;
    struct stat status {};
    const bool link = ::lstat(folderName.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    return fail(MORVALEN_FLOW_IO_ERROR,
                "cannot open the folder " + quoted(folderName) + ": " +
                    (link ? "it is a symbolic link" : std::strerror(error)));
  }
  const std::string reason =
      morvalen::flow::writeAtomically(folder.get(), folderName, std::string(view(*name)) + ".json",
                                      {text.GetString(), text.GetSize()});
  if (!reason.empty()) return fail(MORVALEN_FLOW_IO_ERROR, reason);
  return MORVALEN_FLOW_OK;
}

MORVALEN_FLOW_API const char* morvalenFlowTakeFailure() {
  takenFailure = std::move(pendingFailure);
  pendingFailure.clear();
  return takenFailure.c_str();
}
