#pragma once

// What the tests of asynchronous calls need: a record of what a call reported, and the application whose
// pool runs the calls.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "quelo/quelo.h"

namespace Quelo::Testing {

// Collects the reports of one asynchronous call. Must outlive the call.
class CallOutcome {
 public:
  InvokeCompletion Completion();

  // Waits, in real time, for the first report; false when none came within a minute.
  [[nodiscard]] bool Wait();

  int Reports() const;
  Lindrel::System::ScheduledItem* Item() const;
  // A copy of the failure reported; null for none.
  const Lindrel::Exception* Failure() const;
  Lindrel::Ref<Any> Result() const;
  std::thread::id Thread() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable reported_;
  int reports_ = 0;
  Lindrel::System::ScheduledItem* item_ = nullptr;
  std::unique_ptr<Lindrel::Exception> failure_;
  Lindrel::Ref<Any> result_;
  std::thread::id thread_;
};

// An application for the life of the scope, unless one exists already; shut down at the end if made here.
class ScopedApp {
 public:
  ScopedApp();
  ScopedApp(const ScopedApp&) = delete;
  ~ScopedApp();

 private:
  bool made_ = false;
};

}  // namespace Quelo::Testing
