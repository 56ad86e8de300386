// SPDX-License-Identifier: Apache-2.0
// The stand-in synthesis flow: validates the design document's envelope and writes the document
// to <OutputDir>/<Design-Name>.json, atomically, inside the current directory.
#include <morvalen/flow.h>

#include <atomic>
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

namespace {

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

// The text with control characters and bytes that are not UTF-8 written as \xNN, in quotes.
std::string quoted(std::string_view text) {
  std::string shown = "\"";
  (shown += morvalen::printable(text)) += '"';
  return shown;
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

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  bool close() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// A name no other call of this process, nor another process, is using at the same time.
std::string temporaryName() {
  static std::atomic<unsigned long> counter{0};
  return ".morvalen-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
}

// Writes `bytes` to `name` in the open folder through a temporary file there and a rename, so
// readers see either the old file or the whole new one. The temporary file never outlives a
// failure. Answers the reason of a failure, or an empty text.
std::string writeAtomically(int folder, const std::string& shownFolder, const std::string& name,
                            std::string_view bytes) {
  std::string temporary;
  int created = -1;
  for (int attempt = 0; created < 0 && attempt < 100; ++attempt) {
    temporary = temporaryName();
    // 0666 less the umask, as for any new file.
    created = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       0666);
    if (created < 0 && errno != EEXIST) break;
  }
  const std::string shownFile = shownFolder + "/" + name;
  if (created < 0) return "cannot create a file in " + quoted(shownFolder) + ": " + std::strerror(errno);
  FileDescriptor file(created);
  std::string failure;
  if (!writeAll(file.get(), bytes))
    failure = "cannot write " + quoted(shownFile) + ": " + std::strerror(errno);
  if (!file.close() && failure.empty())
    failure = "cannot write " + quoted(shownFile) + ": " + std::strerror(errno);
  if (failure.empty() && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
    failure = "cannot create " + quoted(shownFile) + ": " + std::strerror(errno);
  if (!failure.empty()) ::unlinkat(folder, temporary.c_str(), 0);
  return failure;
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
  const std::string reason = writeAtomically(folder.get(), folderName,
                                             std::string(view(*name)) + ".json",
                                             {text.GetString(), text.GetSize()});
  if (!reason.empty()) return fail(MORVALEN_FLOW_IO_ERROR, reason);
  return MORVALEN_FLOW_OK;
}

MORVALEN_FLOW_API const char* morvalenFlowTakeFailure() {
  takenFailure = std::move(pendingFailure);
  pendingFailure.clear();
  return takenFailure.c_str();
}
