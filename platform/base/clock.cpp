#include "base/clock.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "base/mutex.h"

namespace Platform {
namespace {

Clock::duration SystemTime() { return std::chrono::steady_clock::now().time_since_epoch(); }

// One word, so that now() needs no lock: the offset from the system's clock or, with the low bit set, the
// frozen time itself.
struct Setting {
  int64_t word;

  static Setting Running(Clock::duration offset) { return {offset.count() * 2}; }
  static Setting Frozen(Clock::duration time) { return {time.count() * 2 + 1}; }
  bool IsFrozen() const { return (word & 1) != 0; }
  Clock::duration Value() const { return Clock::duration(word >> 1); }
  Clock::duration Now() const { return IsFrozen() ? Value() : SystemTime() + Value(); }
};
std::atomic<Setting> setting{Setting{0}};

struct TimedWaits {
  std::mutex mutex;
  std::multimap<Clock::time_point, CondVar*> byDeadline;
};

// Never destroyed: threads may still wait while the process exits.
TimedWaits& Waits() {
  static auto& waits = *new TimedWaits;
  return waits;
}

template <typename Change>
void ChangeSetting(Change change) {
  const std::lock_guard lock(Waits().mutex);
  setting = change(setting.load());
  for (const auto& wait : Waits().byDeadline) {
    wait.second->NotifyAll();
  }
}

}  // namespace

Clock::time_point Clock::now() { return time_point(setting.load().Now()); }

std::chrono::system_clock::time_point Clock::WallTime() {
  return std::chrono::system_clock::now() + (now().time_since_epoch() - SystemTime());
}

void Clock::SleepFor(duration time) {
  // Per thread rather than on the stack: the thread sanitizer tells locks apart by address, and takes a
  // lock of one sleep for another that lay at the same place in an earlier one.
  thread_local std::mutex mutex;
  thread_local CondVar sleeping;
  std::unique_lock lock(mutex);
  sleeping.WaitFor(lock, time, [] { return false; });
}

void Clock::Advance(duration time) {
  ChangeSetting([time](Setting old) {
    return old.IsFrozen() ? Setting::Frozen(old.Value() + time) : Setting::Running(old.Value() + time);
  });
}

void Clock::Freeze() {
  ChangeSetting([](Setting old) { return Setting::Frozen(old.Now()); });
}

void Clock::Resume() {
  ChangeSetting([](Setting old) { return Setting::Running(old.Now() - SystemTime()); });
}

std::vector<Clock::duration> Clock::PendingWaits() {
  const std::lock_guard lock(Waits().mutex);
  const time_point current = now();
  std::vector<duration> left;
  for (const auto& wait : Waits().byDeadline) {
    left.push_back(wait.first - current);
  }
  return left;
}

void CondVar::NotifyOne() {
  const std::lock_guard lock(mutex_);
  woken_.notify_one();
}

void CondVar::NotifyAll() {
  const std::lock_guard lock(mutex_);
  woken_.notify_all();
}

void CondVar::Block(Clock::time_point deadline, void* lock, void (*unlock)(void*)) {
  if (deadline == Clock::time_point::max()) {
    std::unique_lock own(mutex_);
    unlock(lock);
    woken_.wait(own);
    return;
  }

  std::unique_lock waitsLock(Waits().mutex);
  const auto entry = Waits().byDeadline.emplace(deadline, this);
  std::unique_lock own(mutex_);
  const Setting current = setting.load();
  waitsLock.unlock();
  unlock(lock);

  if (!current.IsFrozen()) {
    woken_.wait_until(own,
                      std::chrono::steady_clock::time_point(deadline.time_since_epoch() - current.Value()));
  } else if (current.Value() < deadline.time_since_epoch()) {
    woken_.wait(own);
  }
  own.unlock();

  waitsLock.lock();
  Waits().byDeadline.erase(entry);
}

}  // namespace Platform
