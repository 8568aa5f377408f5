/*
 * Builds the locks behind lockable objects and hands them out through one process-wide factory.
 * Both constructors reach it through `GetInstance`, which makes it on first use, so a lockable
 * object may be constructed during static initialisation too.
 */
#include "lindrel/lockable.h"

#include "lindrel/system_factory.h"

namespace Lindrel::System {

LockableObjectImpl::LockableObjectImpl(const char* lockName, LockRank rank)
    : mutex_(SystemFactory::GetInstance().CreateMutex(lockName, rank)) {}

RWLockableObjectImpl::RWLockableObjectImpl(const char* lockName, LockRank rank)
    : lock_(SystemFactory::GetInstance().CreateRWLock(lockName, rank)) {}

SystemFactory& SystemFactory::GetInstance() {
  static SystemFactory factory;
  return factory;
}

Ref<Mutex> SystemFactory::CreateMutex(const char* name, LockRank rank) { return MakeRef<Mutex>(name, rank); }

Ref<RWLock> SystemFactory::CreateRWLock(const char* name, LockRank rank) {
  return MakeRef<RWLock>(name, rank);
}

}  // namespace Lindrel::System
