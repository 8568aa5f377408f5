#include "testing_calls.h"

#include <chrono>

#include "lindrel/app.h"

namespace Quelo::Testing {

InvokeCompletion CallOutcome::Completion() {
  return [this](Lindrel::System::ScheduledItem* item, Lindrel::Exception* failure, Any* result) {
    const std::lock_guard lock(mutex_);
    ++reports_;
    item_ = item;
    failure_.reset(failure != nullptr ? failure->Clone() : nullptr);
    result_ = result;
    thread_ = std::this_thread::get_id();
    reported_.notify_all();
  };
}

bool CallOutcome::Wait() {
  std::unique_lock lock(mutex_);
  return reported_.wait_for(lock, std::chrono::minutes(1), [this] { return reports_ > 0; });
}

int CallOutcome::Reports() const {
  const std::lock_guard lock(mutex_);
  return reports_;
}

Lindrel::System::ScheduledItem* CallOutcome::Item() const {
  const std::lock_guard lock(mutex_);
  return item_;
}

const Lindrel::Exception* CallOutcome::Failure() const {
  const std::lock_guard lock(mutex_);
  return failure_.get();
}

Lindrel::Ref<Any> CallOutcome::Result() const {
  const std::lock_guard lock(mutex_);
  return result_;
}

std::thread::id CallOutcome::Thread() const {
  const std::lock_guard lock(mutex_);
  return thread_;
}

ScopedApp::ScopedApp() {
  if (!Lindrel::Service::IsAppInitialized()) {
    Lindrel::Service::InitApp(nullptr);
    made_ = true;
  }
}

ScopedApp::~ScopedApp() {
  if (made_) {
    Lindrel::Service::ShutdownApp();
  }
}

}  // namespace Quelo::Testing
