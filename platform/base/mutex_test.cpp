#include "base/mutex.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace {

using Platform::LocksHeldByCaller;
using Platform::Mutex;
using Platform::SharedMutex;

#ifdef NDEBUG
constexpr bool kChecked = false;
#else
constexpr bool kChecked = true;
#endif

class RankedLocks : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!kChecked) {
      GTEST_SKIP() << "lock order is checked in debug builds only";
    }
  }

  Mutex low_{"low", 1};
  Mutex high_{"high", 2};
  SharedMutex shared_{"shared", 3};
  Mutex unranked_{"unranked"};
};

TEST_F(RankedLocks, RisingOrderIsAllowed) {
  const std::lock_guard first(low_);
  const std::lock_guard second(high_);
  const std::shared_lock third(shared_);
  const std::lock_guard any(unranked_);
  EXPECT_EQ(LocksHeldByCaller(), 4u);
  EXPECT_TRUE(shared_.HeldByCaller());
  EXPECT_FALSE(shared_.HeldExclusivelyByCaller());
}

TEST_F(RankedLocks, MisuseStopsTheProcess) {
  EXPECT_DEATH(
      {
        const std::lock_guard first(high_);
        const std::lock_guard second(low_);
      },
      "Lock low is taken out of order, after high");
  EXPECT_DEATH(
      {
        Mutex twin("twin", 2);
        const std::lock_guard first(high_);
        const std::lock_guard second(twin);
      },
      "Lock twin is taken out of order, after high");
  EXPECT_DEATH(
      {
        const std::shared_lock first(shared_);
        const std::lock_guard second(high_);
      },
      "Lock high is taken out of order, after shared");
  EXPECT_DEATH(
      {
        const std::lock_guard first(unranked_);
        unranked_.lock();
      },
      "Lock unranked is taken out of order, after unranked");
  EXPECT_DEATH(
      {
        const std::lock_guard first(low_);
        if (low_.try_lock()) {
          low_.unlock();
        }
      },
      "Lock low is tried again");
  EXPECT_DEATH(low_.unlock(), "Lock low is released by a thread that does not hold it");
}

TEST_F(RankedLocks, TheCheckHookSeesRankedLocksOnly) {
  static std::string seen;
  seen.clear();
  Platform::SetRankedLockCheck([](const char* name) { seen += name; });
  { const std::lock_guard lock(unranked_); }
  { const std::lock_guard lock(low_); }
  { const std::unique_lock lock(shared_); }
  Platform::SetRankedLockCheck(nullptr);
  EXPECT_EQ(seen, "lowshared");
}

TEST(Locks, HoldersAreKnownInEveryBuild) {
  Mutex mutex("mutex", 5);
  SharedMutex shared("shared", 6);
  EXPECT_FALSE(mutex.HeldByCaller());
  {
    const std::lock_guard first(mutex);
    const std::unique_lock second(shared);
    EXPECT_TRUE(mutex.HeldByCaller());
    EXPECT_TRUE(shared.HeldExclusivelyByCaller());
    EXPECT_EQ(LocksHeldByCaller(), 2u);
    EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.HeldByCaller(); }).get());
  }
  EXPECT_EQ(LocksHeldByCaller(), 0u);
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_TRUE(mutex.HeldByCaller());
  mutex.unlock();
}

}  // namespace
