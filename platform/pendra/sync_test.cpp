#include "pendra/sync.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "base/faults.h"

namespace {

namespace Faults = Platform::Faults;

TEST(Sync, LocksCarryTheirNameAndRank) {
  const auto status = Sync_CreateExclLock("tessrStatus", 0xFEFFFFFF);
  const auto directory = Sync_CreateExclLock("tessr", 0xFF000000);
  const auto database = Sync_CreateRWLock("praxDBLock", 0xFF000000);
  ASSERT_TRUE(status && directory && database);
  {
    const std::lock_guard first(*status);
    const std::lock_guard second(*directory);
    EXPECT_TRUE(status->HeldByCaller() && directory->HeldByCaller());
  }
  {
    const std::shared_lock reading(*database);
    EXPECT_TRUE(database->HeldByCaller());
    EXPECT_FALSE(database->HeldExclusivelyByCaller());
  }
#ifndef NDEBUG
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const std::lock_guard first(*directory);
        const std::lock_guard second(*status);
      },
      "Lock tessrStatus is taken out of order, after tessr");
#endif
}

TEST(Sync, CreationFailsAtItsFaultPoint) {
  Faults::Fail("pendra.Sync_Create", 1, 1, 3);
  EXPECT_EQ(Sync_CreateExclLock("tessr", 0xFF000000), nullptr);
  EXPECT_EQ(Sync_CreateRWLock("praxDBLock", 0xFF000000), nullptr);
  SyncExclLock lock("tessrStatus", 0xFEFFFFFF);
  EXPECT_EQ(Sync_CreateCondVarExclLock(&lock), nullptr);
  EXPECT_EQ(Faults::History("pendra.Sync_"),
            (std::vector<std::string>{"pendra.Sync_CreateExclLock", "pendra.Sync_CreateRWLock",
                                      "pendra.Sync_CreateCondVarExclLock"}));
}

TEST(Sync, SingletonIsMadeOnceAndRetriedAfterAFailure) {
  std::atomic<SyncExclLock*> storage = nullptr;
  Faults::Fail("pendra.Sync_CreateSingletonExclLockInt");
  EXPECT_EQ(Sync_CreateSingletonExclLockInt(&storage, "ComplianceLibMainLock", 0), nullptr);
  EXPECT_EQ(storage.load(), nullptr);
  Faults::Reset();

  std::vector<std::future<SyncExclLock*>> callers;
  for (int i = 0; i < 8; ++i) {
    callers.push_back(std::async(std::launch::async, [&storage] {
      return Sync_CreateSingletonExclLockInt(&storage, "ComplianceLibMainLock", 0);
    }));
  }
  for (auto& caller : callers) {
    // Wait for the caller before reading the storage: the two operands of one comparison may be
    // evaluated in either order.
    SyncExclLock* const made = caller.get();
    EXPECT_EQ(made, storage.load());
  }
  EXPECT_NE(storage.load(), nullptr);
  EXPECT_EQ(Faults::Calls("pendra.Sync_CreateSingletonExclLockInt"), 1u);
  delete storage.load();
}

TEST(Sync, ConditionVariableWakesTheWaiter) {
  const auto lock = Sync_CreateExclLock("tessrStatus", 0xFEFFFFFF);
  const auto condVar = Sync_CreateCondVarExclLock(lock.get());
  ASSERT_TRUE(lock && condVar);
  for (const bool broadcast : {false, true}) {
    bool ready = false;
    std::thread waker([&] {
      const std::lock_guard held(*lock);
      ready = true;
      broadcast ? Sync_BroadcastCondVar(condVar.get()) : Sync_SignalCondVar(condVar.get());
    });
    {
      const std::unique_lock held(*lock);
      while (!ready) {
        Sync_WaitCondVarExclLock(lock.get(), condVar.get());
      }
      EXPECT_TRUE(lock->HeldByCaller()) << "the wait returns with the lock held";
    }
    waker.join();
  }
}

}  // namespace
