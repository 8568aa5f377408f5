#pragma once

// A counting semaphore whose timed waits run on the shared clock, so that a test can end a ten-second
// wait by advancing it. Thread-safe; a poster touches nothing of it once Post has returned, so the waiter
// may destroy it as soon as its wait ends.

#include <cstdint>
#include <mutex>

#include "base/clock.h"
#include "base/mutex.h"

class TessrSemaphore {
 public:
  void Post() {
    const std::lock_guard lock(mutex_);
    ++count_;
    posted_.NotifyAll();
  }

  // False when the deadline passed first.
  bool WaitUntil(Platform::Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!posted_.WaitUntil(lock, deadline, [this] { return count_ > 0; })) {
      return false;
    }
    --count_;
    return true;
  }
  void Wait() { WaitUntil(Platform::Clock::time_point::max()); }

 private:
  std::mutex mutex_;
  Platform::CondVar posted_;
  uint64_t count_ = 0;
};
