// The stand-in synthesis flow: validates the design document's envelope and writes the document
// to <OutputDir>/<Design-Name>.json, atomically.
#include <morvalen/flow.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

namespace {

constexpr std::string_view designTypes[] = {"DDS_MIXER", "FFT", "FIR", "GEMM"};

const rapidjson::Value* stringMember(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return nullptr;
  return &it->value;
}

std::string_view view(const rapidjson::Value& text) {
  return {text.GetString(), text.GetStringLength()};
}

// The names come from the host's input: they must not choose where the file goes.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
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

// Writes through a uniquely named temporary file in the same folder, then renames it over the
// final name, so readers see either the old file or the whole new one.
bool writeAtomically(const std::string& folder, const std::string& path, std::string_view bytes) {
  std::string tempPath = folder + "/.morvalen-XXXXXX";
  FileDescriptor file(::mkstemp(tempPath.data()));
  if (file.get() < 0) return false;
  const bool written = ::fchmod(file.get(), 0644) == 0 && writeAll(file.get(), bytes);
  if (file.close() && written && ::rename(tempPath.c_str(), path.c_str()) == 0) return true;
  ::unlink(tempPath.c_str());
  return false;
}

}  // namespace

MORVALEN_FLOW_API int32_t morvalenFlow(rapidjson::Document* design, int32_t mode) {
  if (mode != MORVALEN_FLOW_MODE_SIGNAL && mode != MORVALEN_FLOW_MODE_MATRIX)
    return MORVALEN_FLOW_BAD_MODE;
  if (design == nullptr || !design->IsObject()) return MORVALEN_FLOW_BAD_ENVELOPE;

  const rapidjson::Value* name = stringMember(*design, "Design-Name");
  const rapidjson::Value* type = stringMember(*design, "Design-Type");
  const rapidjson::Value* outputDir = stringMember(*design, "OutputDir");
  const auto spec = design->FindMember("Design-Spec");
  if (name == nullptr || name->GetStringLength() == 0 || outputDir == nullptr ||
      outputDir->GetStringLength() == 0 || type == nullptr || spec == design->MemberEnd() ||
      !spec->value.IsObject())
    return MORVALEN_FLOW_BAD_ENVELOPE;
  bool knownType = false;
  for (std::string_view known : designTypes) knownType = knownType || view(*type) == known;
  if (!knownType) return MORVALEN_FLOW_BAD_ENVELOPE;
  if (!isPlainName(view(*name)) || !isPlainName(view(*outputDir)))
    return MORVALEN_FLOW_UNSAFE_NAME;

  rapidjson::StringBuffer text;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
  if (!design->Accept(writer)) return MORVALEN_FLOW_IO_ERROR;
  text.Put('\n');

  const std::string folder(view(*outputDir));
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return MORVALEN_FLOW_IO_ERROR;
  const std::string path = folder + "/" + std::string(view(*name)) + ".json";
  if (!writeAtomically(folder, path, {text.GetString(), text.GetSize()}))
    return MORVALEN_FLOW_IO_ERROR;
  return MORVALEN_FLOW_OK;
}
