#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/faults.h"
#include "base/root.h"
#include "lindrel/exception.h"
#include "lindrel/format.h"
#include "lindrel/system_factory.h"

namespace Lindrel::System {
namespace {

class NumberedFileRoller final : public FileRoller {
 public:
  NumberedFileRoller(std::string directory, std::string baseName, std::string separator,
                     std::string extension, std::string currentLink, int fileCount, int permissions, int mode)
      : directory_(std::move(directory)),
        prefix_(std::move(baseName) + std::move(separator)),
        extension_(std::move(extension)),
        currentLink_(std::move(currentLink)),
        fileCount_(fileCount),
        permissions_(permissions),
        afresh_((mode & kAfresh) != 0) {}

  Ref<Writer> RollToNextWriter() override {
    if (next_ == 0) {
      next_ = Start();
    }
    const std::string path = PathOf(next_);
    if (const uint32_t code = Platform::Faults::Pass("lindrel.FileRoller.Roll"); code != 0) {
      ThrowIOException(Format("Cannot roll to %1", path), static_cast<int>(code));
    }
    Ref<Writer> writer = SystemFactory::GetInstance().CreateFileWriter(path, O_CREAT | O_TRUNC, permissions_);
    current_ = path;
    ++next_;
    RemoveOld();
    FollowWithLink();
    return writer;
  }

 private:
  std::string PathOf(uint64_t number) const {
    return Format("%1/%2%3%4", directory_, prefix_, number, extension_);
  }

  // The number in a name of the series, or 0.
  uint64_t NumberOf(std::string_view name) const {
    if (!name.starts_with(prefix_) || !name.ends_with(extension_) ||
        name.size() <= prefix_.size() + extension_.size()) {
      return 0;
    }
    const std::string_view digits =
        name.substr(prefix_.size(), name.size() - prefix_.size() - extension_.size());
    uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return error == std::errc() && end == digits.data() + digits.size() ? number : 0;
  }

  // The names in the series' folder, read with the system's own calls: the standard library's directory
  // iterator would make this library export the type records of the standard shared pointer's parts,
  // which the object model's other libraries define too.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    DIR* folder = opendir(Platform::ResolvePath(directory_).c_str());
    if (folder == nullptr) {
      return names;
    }
    while (const dirent* entry = readdir(folder)) {
      names.emplace_back(entry->d_name);
    }
    closedir(folder);
    return names;
  }

  std::string PathIn(const std::string& name) const { return Platform::ResolvePath(directory_ + "/" + name); }

  // The first number to write: after the series' files, or 1 once they are gone.
  uint64_t Start() {
    uint64_t highest = 0;
    std::error_code error;
    for (const std::string& name : Names()) {
      const uint64_t number = NumberOf(name);
      if (number != 0 && afresh_) {
        std::filesystem::remove(PathIn(name), error);
      } else {
        highest = std::max(highest, number);
      }
    }
    return highest + 1;
  }

  void RemoveOld() const {
    if (fileCount_ < 0) {
      return;
    }
    std::error_code error;
    const uint64_t newest = next_ - 1;
    for (const std::string& name : Names()) {
      const uint64_t number = NumberOf(name);
      if (number != 0 && number + static_cast<uint64_t>(fileCount_) <= newest) {
        std::filesystem::remove(PathIn(name), error);
      }
    }
  }

  void FollowWithLink() const {
    if (currentLink_.empty()) {
      return;
    }
    const std::filesystem::path link = Platform::ResolvePath(directory_ + "/" + currentLink_);
    std::error_code error;
    std::filesystem::remove(link, error);
    std::filesystem::create_symlink(std::filesystem::path(Platform::ResolvePath(current_)).filename(), link,
                                    error);
  }

  const std::string directory_;
  const std::string prefix_;
  const std::string extension_;
  const std::string currentLink_;
  const int fileCount_;
  const int permissions_;
  const bool afresh_;
  uint64_t next_ = 0;
  std::string current_;
};

// A name becomes one part of the path, never a way out of the directory.
void CheckName(std::string_view what, std::string_view name, bool mayBeEmpty) {
  if ((name.empty() && !mayBeEmpty) || name.find('/') != std::string_view::npos || name == "." ||
      name == "..") {
    throw InvalidArgumentException(Format("Invalid %1 '%2' for a file roller", what, name));
  }
}

}  // namespace

FileRoller::~FileRoller() = default;

Ref<FileRoller> SystemFactory::CreateFileRoller(const std::string& directory, const std::string& baseName,
                                                const std::string& separator, const std::string& extension,
                                                const std::string& currentLink, int fileCount,
                                                int permissions, int mode) {
  if (directory.empty()) {
    throw InvalidArgumentException("A file roller needs a directory");
  }
  CheckName("base name", baseName, false);
  CheckName("separator", separator, true);
  CheckName("extension", extension, true);
  CheckName("link name", currentLink, true);
  if (fileCount < 1 && fileCount != -1) {
    throw InvalidArgumentException(Format("Invalid file count %1 for a file roller", fileCount));
  }
  if ((mode & FileRoller::kNumbered) == 0) {
    throw InvalidArgumentException(Format("Unknown file roller mode %1", mode));
  }
  return Ref<FileRoller>(new NumberedFileRoller(directory, baseName, separator, extension, currentLink,
                                                fileCount, permissions, mode));
}

}  // namespace Lindrel::System
