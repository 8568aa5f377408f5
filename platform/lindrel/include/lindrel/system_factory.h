#pragma once

#include <string>

#include "lindrel/lockable.h"
#include "lindrel/writer.h"

namespace Lindrel::System {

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
};

}  // namespace Lindrel::System
