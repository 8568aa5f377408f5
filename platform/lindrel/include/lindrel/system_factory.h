#pragma once

#include <string>

#include "lindrel/lockable.h"
#include "lindrel/writer.h"

namespace Lindrel::System {

// Hands out the writers of a series of log files, one a roll, and keeps only the newest ones. Files are
// named <directory>/<base><separator><number><extension>, numbered from 1; the first roll of a roller
// continues after the highest number that the directory holds. Calls are serialised by the user.
class XERA_EXPORT FileRoller : public ObjectImpl {
 public:
  // Bits of the roller's mode.
  static constexpr int kNumbered = 2;  // always set: files carry their number
  static constexpr int kAfresh = 1;    // the first roll removes the files of the series there are

  ~FileRoller() override;

  // The writer of the next file, created with the roller's permissions; once it is made, files that
  // fall outside the newest `fileCount` are removed (none with a count of -1). Throws what making the
  // file throws; nothing changes then and the next roll tries the same number again.
  virtual Ref<Writer> RollToNextWriter() = 0;
};

// Makes the runtime's system objects. One instance serves the process; it holds no state.
class XERA_EXPORT SystemFactory {
 public:
  static SystemFactory& GetInstance();

  Ref<Mutex> CreateMutex(const char* name = "mutex", LockRank rank = kUnranked);
  Ref<RWLock> CreateRWLock(const char* name = "rwlock", LockRank rank = kUnranked);

  // A writer of the file at `path` (a host path, resolved first), opened write-only with the open(2)
  // `flags` added and `mode` for a file that it creates. Bytes go to the file as they are written, so
  // `Flush` has nothing to do; `Close` closes it, and so does dropping the writer unclosed. Throws
  // `AlreadyExistsException` when `flags` ask for a new file and the path exists, `IOException` for
  // any other failure. Passes the fault points "lindrel.FileWriter.Open", ".Write" and ".Close", whose
  // code is taken as the error number.
  Ref<Writer> CreateFileWriter(const std::string& path, int flags, int mode);

  // A roller of log files (see `FileRoller`): `directory` a host path, `currentLink` the name of a
  // symbolic link in the directory that follows the current file (none when empty), `permissions` the
  // mode of the files it creates, `mode` a combination of the roller's bits. Throws
  // `InvalidArgumentException` for an empty directory or base name, a file count below 1 other than -1,
  // or a mode without `kNumbered`.
  Ref<FileRoller> CreateFileRoller(const std::string& directory, const std::string& baseName,
                                   const std::string& separator, const std::string& extension,
                                   const std::string& currentLink, int fileCount, int permissions, int mode);

  // A log writer over a roller of this factory: each file holds at most `maxSize` bytes of text after
  // its header line. The arguments are the roller's, in its order: directory, base name, the current
  // file's link, the file count (at least 2, or -1 to keep every file), whether to start afresh and the
  // files' permissions. Defined by the provider module, which exports it.
  void CreateRolloverLogWriter(const std::string& directory, const std::string& baseName, long maxSize,
                               int fileCount, const std::string& currentLink, bool afresh, int permissions,
                               Ref<Writer>& writer);
};

}  // namespace Lindrel::System
