/*
 * Drives the coalescer with real threads and a refresh that the test can stop half-way. The
 * fixture counts passes and posts separately, which shows both how often the work ran and how
 * often a runner was started. Tests change the fixture's switches, send requests and then poll
 * until the coalescer is idle.
 */
#include "refresh_coalescer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lindrel/exception.h"
#include "testing/support.h"
#include "xeralib/exceptions.h"

namespace Xera::MoProvider {
namespace {

class Provider : public Lindrel::System::LockableObjectImpl {};

// Runners on threads of their own; a refresh that can be held, and that fails on demand.
class RefreshCoalescerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A runner still held would never finish, and the join below would hang.
    Release();
    for (std::thread& runner : runners_) {
      runner.join();
    }
  }

  void Request() {
    coalescer_.Request(provider_, [this](const Lindrel::Functor<void()>& runner) {
      posts_.fetch_add(1);
      // Needs no lock, because `post` is called on the thread that makes the request. Finished
      // threads stay here until `TearDown` joins them, as destroying a joinable std::thread ends
      // the process.
      runners_.emplace_back(runner);
    });
  }
  void Hold() {
    const std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    const std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
  }
  bool Idle() { return coalescer_.Pending() == 0 && !inside_.load(); }

  void Refresh() {
    EXPECT_TRUE(provider_.IsLocked());
    inside_ = true;
    passes_.fetch_add(1);
    {
      // Waiting gives the mutex up, so `Release` can take it and clear the flag.
      std::unique_lock lock(mutex_);
      released_.wait(lock, [this] { return !held_; });
    }
    // Cleared before a failure is thrown, or `Idle` would stay false after a failed pass.
    inside_ = false;
    if (failure_ == 1) {
      throw Trunctl::Lib::Xera::XeraCtlException("library gone");
    }
    if (failure_ == 2) {
      throw Lindrel::IOException("state file unreadable");
    }
    // Not derived from std::exception, so only the catch-all handler can take it.
    if (failure_ == 3) {
      throw 42;
    }
  }

  Provider provider_;
  std::atomic<int> passes_{0};
  std::atomic<int> posts_{0};
  std::atomic<bool> inside_{false};
  std::atomic<int> failure_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::vector<std::thread> runners_;
  Testing::LogCapture logs_;
  // The null logger sends failures to the default logger; the tests look for them in `logs_`.
  RefreshCoalescer coalescer_{[this] { Refresh(); }, nullptr};
};

TEST_F(RefreshCoalescerTest, RequestsDuringARefreshShareExactlyOneMore) {
  Hold();
  Request();
  // Makes sure that the ten requests arrive while the first pass is under way.
  ASSERT_TRUE(Testing::Eventually([&] { return inside_.load(); }));
  for (int i = 0; i < 10; ++i) {
    Request();
  }
  Release();
  ASSERT_TRUE(Testing::Eventually([&] { return Idle(); }));
  // The count stood at 11 when the first pass ended, so one more pass served the other ten, on the
  // same runner.
  EXPECT_EQ(passes_.load(), 2);
  EXPECT_EQ(posts_.load(), 1);

  // Once idle, a new request has to post again: the third pass comes from the second post.
  Request();
  ASSERT_TRUE(Testing::Eventually([&] { return Idle() && passes_.load() == 3; }));
  EXPECT_EQ(posts_.load(), 2);
}

TEST_F(RefreshCoalescerTest, AFailedRefreshIsLoggedAndCountsAsDone) {
  for (int failure = 1; failure <= 3; ++failure) {
    failure_ = failure;
    const int passes = passes_.load();
    Request();
    // The pass count must rise by exactly one: a failed refresh is not tried again.
    ASSERT_TRUE(Testing::Eventually([&] { return Idle() && passes_.load() == passes + 1; }));
  }
  EXPECT_TRUE(logs_.Contains("XeraSystemNukProvider refresh failed with XeraCtlException: library gone"));
  EXPECT_TRUE(logs_.Contains("XeraSystemNukProvider refresh failed with exception: state file unreadable"));
  EXPECT_TRUE(logs_.Contains("XeraSystemNukProvider refresh failed with exception: unknown exception"));
  EXPECT_FALSE(provider_.IsLocked());
}

TEST_F(RefreshCoalescerTest, AFailedPostLeavesNothingPending) {
  EXPECT_THROW(coalescer_.Request(provider_,
                                  [](const Lindrel::Functor<void()>&) {
                                    throw Lindrel::InvalidStateException("pool shut down");
                                  }),
               Lindrel::InvalidStateException);
  EXPECT_EQ(coalescer_.Pending(), 0);
  // The count is back at zero, so this request posts a runner of its own instead of relying on one
  // that was never started.
  Request();
  ASSERT_TRUE(Testing::Eventually([&] { return Idle() && passes_.load() == 1; }));
}

}  // namespace
}  // namespace Xera::MoProvider
