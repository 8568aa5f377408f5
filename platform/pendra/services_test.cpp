// The small services: time, the standard-heap pool and tracing.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "base/clock.h"
#include "base/faults.h"
#include "pendra/hostinfo.h"
#include "pendra/mem_pool.h"
#include "pendra/trace.h"
#include "testing/support.h"

namespace {

using Platform::Clock;

TEST(Hostinfo, TimeFollowsTheSharedClock) {
  Clock::Freeze();
  const int64_t monotonic = Hostinfo_SystemTimerNS();
  const int64_t wall = Hostinfo_GetTimeOfDay();
  EXPECT_EQ(Hostinfo_SystemTimerNS(), monotonic);
  Clock::Advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(Hostinfo_SystemTimerNS() - monotonic, 1'500'000'000);
  EXPECT_NEAR(static_cast<double>(Hostinfo_GetTimeOfDay() - wall), 1'500'000, 100'000);
  EXPECT_GT(wall, int64_t{1'700'000'000} * 1'000'000) << "microseconds since the epoch";
}

TEST(Hostinfo, UsleepWaitsForTheClock) {
  Clock::Freeze();
  std::atomic<bool> woke = false;
  std::thread sleeper([&] {
    Util_Usleep(100'000);
    woke = true;
  });
  ASSERT_TRUE(Testing::Eventually([] { return !Clock::PendingWaits().empty(); }));
  Clock::Advance(std::chrono::milliseconds(50));
  EXPECT_FALSE(woke);
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::milliseconds(50)));
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(MemPool, StandardHeapMemoryCrossesWithFree) {
  MemPool pool;
  ASSERT_TRUE(MemPool_InitOnStdHeap(&pool));
  auto* zeroed = static_cast<char*>(pool.AllocateZeroed(64));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(zeroed[0] | zeroed[63], 0);
  std::memcpy(zeroed, "abc", 4);
  auto* grown = static_cast<char*>(pool.Reallocate(zeroed, 1 << 20));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "abc");
  std::free(grown);  // what the pool allocates, free() takes back

  void* plain = std::malloc(16);
  pool.Free(plain);
  void* allocated = pool.Allocate(32);
  ASSERT_NE(allocated, nullptr);
  pool.Free(allocated);
}

TEST(MemPool, FailuresAtTheFaultPoints) {
  namespace Faults = Platform::Faults;
  MemPool pool;
  Faults::Fail("pendra.MemPool_InitOnStdHeap");
  EXPECT_FALSE(MemPool_InitOnStdHeap(&pool));
  ASSERT_TRUE(MemPool_InitOnStdHeap(&pool));

  Faults::Fail("pendra.MemPool.", 2, 1, 3);
  void* first = pool.Allocate(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(pool.Allocate(8), nullptr);
  EXPECT_EQ(pool.AllocateZeroed(8), nullptr);
  EXPECT_EQ(pool.Reallocate(first, 64), nullptr);
  void* second = pool.Reallocate(first, 64);
  EXPECT_NE(second, nullptr);
  pool.Free(second);
}

TEST(Trace, EntriesOfARaisedClass) {
  constexpr uint32_t kPlacementClass = 79;
  EXPECT_EQ(Trace_ClassLevelGet(kPlacementClass), 0u);
  Trace_ClassLevelSet(kPlacementClass, 2);
  EXPECT_EQ(Trace_ClassLevelGet(kPlacementClass), 2u);
  EXPECT_EQ(Trace_ClassLevelGet(80), 0u);

  const int64_t now = Hostinfo_GetTimeOfDay();
  for (int i = 0; i < 5000; ++i) {
    Trace_Notify(traceStreamTables, Trace_CreateWallClockEntry(kPlacementClass, "refresh", i));
  }
  const std::vector<TraceEntry> entries = Trace_Drain(traceStreamTables);
  ASSERT_EQ(entries.size(), 4096u) << "the stream keeps the most recent entries";
  EXPECT_EQ(entries.front().durationNanoseconds, 5000 - 4096);
  EXPECT_EQ(entries.back().durationNanoseconds, 4999);
  EXPECT_EQ(entries.back().event, "refresh");
  EXPECT_EQ(entries.back().traceClass, kPlacementClass);
  EXPECT_NEAR(static_cast<double>(entries.back().wallClockMicroseconds - now), 0, 1'000'000);
  EXPECT_TRUE(Trace_Drain(traceStreamTables).empty());
  Trace_ClassLevelSet(kPlacementClass, 0);
}

}  // namespace
