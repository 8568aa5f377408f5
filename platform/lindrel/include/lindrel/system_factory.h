#pragma once

#include "lindrel/lockable.h"

namespace Lindrel::System {

// Makes the runtime's system objects. One instance serves the process; it holds no state.
class XERA_EXPORT SystemFactory {
 public:
  static SystemFactory& GetInstance();

  Ref<Mutex> CreateMutex(const char* name = "mutex", LockRank rank = kUnranked);
  Ref<RWLock> CreateRWLock(const char* name = "rwlock", LockRank rank = kUnranked);
};

}  // namespace Lindrel::System
