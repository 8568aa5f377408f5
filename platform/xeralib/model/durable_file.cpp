#include "durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "base/unique_fd.h"

namespace Trunctl::Xera::Model {

DurableFile::DurableFile(std::string path) : path_(std::move(path)) {}

DurableFile::~DurableFile() {
  if (fd_ >= 0) {
    close(fd_);
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
  }
}

int DurableFile::Create() {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
  std::string name = path_ + ".XXXXXX";
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    return errno;
  }
  temporary_ = std::move(name);
  return 0;
}

int DurableFile::Write(std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t step = write(fd_, bytes.data() + written, bytes.size() - written);
    if (step <= 0) {
      return step < 0 ? errno : EIO;
    }
    written += static_cast<size_t>(step);
  }
  if (fchmod(fd_, 0600) != 0 || fsync(fd_) != 0) {
    return errno;
  }
  close(std::exchange(fd_, -1));
  return 0;
}

int DurableFile::Replace() {
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    return errno;
  }
  temporary_.clear();
  SyncFolder();
  return 0;
}

int DurableFile::Link() {
  const int error = link(temporary_.c_str(), path_.c_str()) == 0 ? 0 : errno;
  unlink(std::exchange(temporary_, {}).c_str());
  if (error == 0) {
    SyncFolder();
  }
  return error;
}

void DurableFile::SyncFolder() const {
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  const Platform::UniqueFd directory(
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) {
    fsync(directory.Get());
  }
}

}  // namespace Trunctl::Xera::Model
