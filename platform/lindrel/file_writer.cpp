#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/faults.h"
#include "base/root.h"
#include "base/unique_fd.h"
#include "lindrel/exception.h"
#include "lindrel/format.h"
#include "lindrel/system_factory.h"

namespace Lindrel::System {
namespace {

// The error number of a failed call, or of the fault that a test put on the call's point.
int FailureOf(const char* point, bool failed) {
  if (const uint32_t code = Platform::Faults::Pass(point); code != 0) {
    return static_cast<int>(code);
  }
  return failed ? errno : 0;
}

class FileWriter final : public virtual Writer, public ObjectImpl {
 public:
  FileWriter(std::string path, Platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  void Write(const char* data, int length) override {
    while (length > 0) {
      if (!fd_) {
        throw InvalidStateException(Format("%1 is closed", path_));
      }
      ssize_t written = 0;
      int error = FailureOf("lindrel.FileWriter.Write", false);
      if (error == 0) {
        written = write(fd_.Get(), data, static_cast<size_t>(length));
        error = written < 0 ? errno : 0;
      }
      if (error == EINTR) {
        continue;
      }
      if (error != 0) {
        ThrowIOException(Format("Cannot write %1", path_), error);
      }
      data += written;
      length -= static_cast<int>(written);
    }
  }

  void Close() override {
    if (!fd_) {
      return;
    }
    const int fd = fd_.Release();
    const int error = FailureOf("lindrel.FileWriter.Close", close(fd) != 0);
    // Linux frees the descriptor even when close fails, so it is never closed twice.
    if (error != 0 && error != EINTR) {
      ThrowIOException(Format("Cannot close %1", path_), error);
    }
  }

  void Flush() override {}

 private:
  const std::string path_;
  Platform::UniqueFd fd_;
};

}  // namespace

Ref<Writer> SystemFactory::CreateFileWriter(const std::string& path, int flags, int mode) {
  Platform::UniqueFd fd;
  int error = FailureOf("lindrel.FileWriter.Open", false);
  if (error == 0) {
    fd.Reset(
        open(Platform::ResolvePath(path).c_str(), O_WRONLY | O_CLOEXEC | flags, static_cast<mode_t>(mode)));
    error = fd ? 0 : errno;
  }
  if (error == EEXIST && (flags & O_EXCL) != 0) {
    throw AlreadyExistsException(Format("%1 exists already", path));
  }
  if (error != 0) {
    ThrowIOException(Format("Cannot open %1", path), error);
  }
  return MakeRef<FileWriter>(path, std::move(fd));
}

}  // namespace Lindrel::System
