#pragma once

#include <string>
#include <string_view>

namespace Trunctl::Xera::Model {

// A file written whole under a name of its own beside where it belongs, readable by its owner only, and made
// durable before it is put into place: neither a crash nor another process writing at the same time leaves
// a torn file. The temporary goes with this object unless it was put into place. Each step returns 0 or the
// errno of what failed.
class DurableFile {
 public:
  explicit DurableFile(std::string path);
  ~DurableFile();
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  // Makes the folder when it is missing, then the temporary.
  int Create();
  int Write(std::string_view bytes);
  // Over whatever stands at the path.
  int Replace();
  // Only where nothing stands at the path yet (EEXIST otherwise).
  int Link();

  const std::string& Temporary() const { return temporary_; }

 private:
  void SyncFolder() const;

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
};

}  // namespace Trunctl::Xera::Model
