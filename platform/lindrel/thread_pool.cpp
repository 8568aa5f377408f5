#include "lindrel/thread_pool.h"

#include <cxxabi.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/faults.h"
#include "base/mutex.h"
#include "base/scope_guard.h"
#include "lindrel/exception.h"
#include "lindrel/log_context.h"
#include "lindrel/logger.h"

namespace Lindrel::System {
namespace Detail {

using Platform::Clock;

namespace {

// The pool whose thread this is, and how deep it is inside `Enter`.
struct Worker {
  const PoolCore* pool = nullptr;
  int blockingDepth = 0;
};
thread_local Worker currentWorker;

void PassFault(const char* point, std::string_view action) {
  if (const uint32_t code = Platform::Faults::Pass(point); code != 0) {
    throw Exception(Format("Cannot %1: fault %2", action, code));
  }
}

Clock::time_point DeadlineAfter(int64_t delayMicroseconds) {
  const Clock::time_point now = Clock::now();
  if (delayMicroseconds <= 0) {
    return now;
  }
  const auto room = std::chrono::duration_cast<std::chrono::microseconds>(Clock::time_point::max() - now);
  return delayMicroseconds >= room.count() ? Clock::time_point::max()
                                           : now + std::chrono::microseconds(delayMicroseconds);
}

}  // namespace

class PoolCore : public ObjectImpl {
 public:
  explicit PoolCore(ThreadPool::Settings settings)
      : settings_{settings.catchWorkItemExceptions, std::max<size_t>(settings.maxRunningThreads, 1)},
        logger_(Service::Logger::sDefaultLogger->CreateLogger("ThreadPool")) {}

  void Queue(Functor<void()> work) {
    PassFault("lindrel.ThreadPool.QueueWorkItem", "queue a work item");
    std::string growthFailure;
    Functor<void()> refused;  // released without the lock, as its captures may want it
    {
      const std::lock_guard lock(mutex_);
      CheckOpenLocked();
      queue_.push_back(std::move(work));
      try {
        GrowLocked();
      } catch (const std::system_error& failure) {
        if (threads_ == 0) {
          refused = std::move(queue_.back());
          queue_.pop_back();
          throw;
        }
        growthFailure = failure.what();
      }
    }
    workArrived_.NotifyOne();
    LogGrowthFailure(growthFailure);
  }

  Ref<ScheduledItem> Schedule(Functor<void(ScheduledItem*)> work, int64_t delayMicroseconds) {
    PassFault("lindrel.ThreadPool.ScheduleWorkItem", "schedule a work item");
    Ref<ScheduledItem> item(new ScheduledItem(this, std::move(work)));
    item->deadline_ = DeadlineAfter(delayMicroseconds);
    {
      const std::lock_guard lock(mutex_);
      CheckOpenLocked();
      if (!timerThreadStarted_) {
        StartThreadLocked(&PoolCore::RunTimers);
        timerThreadStarted_ = true;
      }
      timers_.emplace(item->deadline_, item);
    }
    timersChanged_.NotifyOne();
    return item;
  }

  bool Cancel(ScheduledItem& item) {
    Functor<void(ScheduledItem*)> dropped;
    Ref<ScheduledItem> unlinked;
    const std::lock_guard lock(mutex_);
    if (item.state_ == ScheduledItem::State::kWaiting) {
      unlinked = UnlinkLocked(item);
    } else if (item.state_ != ScheduledItem::State::kQueued) {
      return false;
    }
    item.state_ = ScheduledItem::State::kCancelled;
    dropped = std::move(item.body_);
    return true;
  }

  bool IsCancelled(const ScheduledItem& item) {
    const std::lock_guard lock(mutex_);
    return item.state_ == ScheduledItem::State::kCancelled;
  }

  void RunItem(ScheduledItem& item) {
    Functor<void(ScheduledItem*)> body;
    {
      const std::lock_guard lock(mutex_);
      if (item.state_ != ScheduledItem::State::kQueued) {
        return;
      }
      item.state_ = ScheduledItem::State::kRunning;
      body = std::move(item.body_);
    }
    const Platform::ScopeGuard done([this, &item] {
      const std::lock_guard lock(mutex_);
      item.state_ = ScheduledItem::State::kDone;
    });
    body(&item);
  }

  void Enter() {
    if (currentWorker.pool != this || currentWorker.blockingDepth++ > 0) {
      return;
    }
    std::string growthFailure;
    {
      const std::lock_guard lock(mutex_);
      ++blocked_;
      try {
        GrowLocked();
      } catch (const std::system_error& failure) {
        growthFailure = failure.what();
      }
    }
    LogGrowthFailure(growthFailure);
  }

  void Leave() {
    if (currentWorker.pool != this || currentWorker.blockingDepth == 0 || --currentWorker.blockingDepth > 0) {
      return;
    }
    const std::lock_guard lock(mutex_);
    --blocked_;
  }

  void Shutdown(bool mayBeOwnThread) {
    if (currentWorker.pool == this && !mayBeOwnThread) {
      throw InvalidStateException("A thread of the pool cannot shut the pool down");
    }
    std::vector<std::thread> threads;
    Timers dropped;
    std::vector<Functor<void(ScheduledItem*)>> droppedBodies;
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.swap(started_);
      dropped.swap(timers_);
      for (auto& timer : dropped) {
        timer.second->state_ = ScheduledItem::State::kCancelled;
        droppedBodies.push_back(std::move(timer.second->body_));
      }
    }
    workArrived_.NotifyAll();
    timersChanged_.NotifyAll();
    for (std::thread& thread : threads) {
      thread.get_id() == std::this_thread::get_id() ? thread.detach() : thread.join();
    }
  }

  size_t GetThreadCount() const {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  using Timers = std::multimap<Clock::time_point, Ref<ScheduledItem>>;

  void CheckOpenLocked() const {
    if (stopping_) {
      throw InvalidStateException("The thread pool has been shut down");
    }
  }

  // Starts a worker when work waits that no idle thread will take and there is room. Throws the
  // failure to start one.
  void GrowLocked() {
    const bool room = threads_ - blocked_ < settings_.maxRunningThreads;
    if (!stopping_ && queue_.size() > idle_ && room) {
      StartThreadLocked(&PoolCore::RunWorker);
      ++threads_;
    }
  }

  void StartThreadLocked(void (PoolCore::*body)()) {
    started_.emplace_back([self = Ref<PoolCore>(this), body] { (self.Get()->*body)(); });
  }

  Ref<ScheduledItem> UnlinkLocked(ScheduledItem& item) {
    const auto [first, last] = timers_.equal_range(item.deadline_);
    const auto entry =
        std::find_if(first, last, [&item](const auto& timer) { return timer.second == &item; });
    Ref<ScheduledItem> unlinked = std::move(entry->second);
    timers_.erase(entry);
    return unlinked;
  }

  void RunWorker() {
    currentWorker.pool = this;
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      workArrived_.Wait(lock, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (queue_.empty()) {
        return;
      }
      Functor<void()> work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      RunWork(std::move(work));
      lock.lock();
    }
  }

  void RunWork(Functor<void()> work) {
    const Platform::ScopeGuard clean([] { Service::ClearLogContext(); });
    if (!settings_.catchWorkItemExceptions) {
      work();
      return;
    }
    try {
      work();
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (const std::exception& failure) {
      logger_->Error("A work item failed: %1: %2", TypeName(typeid(failure)), failure.what());
    } catch (...) {
      logger_->Error("A work item failed with an exception of unknown type");
    }
  }

  // Moves each timer that is due to the work queue.
  void RunTimers() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (timers_.empty()) {
        timersChanged_.Wait(lock);
        continue;
      }
      const auto first = timers_.begin();
      if (Clock::now() < first->first) {
        timersChanged_.WaitUntil(lock, first->first);
        continue;
      }
      Ref<ScheduledItem> item = std::move(first->second);
      timers_.erase(first);
      item->state_ = ScheduledItem::State::kQueued;
      queue_.push_back([item] { item->pool_->RunItem(*item); });
      std::string growthFailure;
      try {
        GrowLocked();
      } catch (const std::system_error& failure) {
        growthFailure = failure.what();
      }
      workArrived_.NotifyOne();
      lock.unlock();
      LogGrowthFailure(growthFailure);
      lock.lock();
    }
  }

  void LogGrowthFailure(const std::string& failure) const {
    if (!failure.empty()) {
      logger_->Warning("Cannot start another pool thread: %1", failure);
    }
  }

  const ThreadPool::Settings settings_;
  const Ref<Service::Logger> logger_;

  mutable Platform::Mutex mutex_{"threadPool"};
  Platform::CondVar workArrived_;
  Platform::CondVar timersChanged_;
  // Guarded by mutex_.
  std::deque<Functor<void()>> queue_;
  Timers timers_;
  size_t threads_ = 0;  // workers, not counting the timer thread
  size_t idle_ = 0;
  size_t blocked_ = 0;  // inside Enter
  bool timerThreadStarted_ = false;
  bool stopping_ = false;
  std::vector<std::thread> started_;
};

}  // namespace Detail

ScheduledItem::ScheduledItem(Detail::PoolCore* pool, Functor<void(ScheduledItem*)> body)
    : pool_(pool), body_(std::move(body)) {}

ScheduledItem::~ScheduledItem() = default;

bool ScheduledItem::Cancel() { return pool_->Cancel(*this); }

bool ScheduledItem::IsCancelled() const { return pool_->IsCancelled(*this); }

ThreadPool::ThreadPool(Settings settings) : core_(MakeRef<Detail::PoolCore>(settings)) {}

ThreadPool::~ThreadPool() { core_->Shutdown(true); }

void ThreadPool::QueueWorkItem(Functor<void()> work) { core_->Queue(std::move(work)); }

void ThreadPool::ScheduleWorkItem(Functor<void(ScheduledItem*)> work, int64_t delayMicroseconds,
                                  Ref<ScheduledItem>& item) {
  item = core_->Schedule(std::move(work), delayMicroseconds);
}

void ThreadPool::Enter() { core_->Enter(); }

void ThreadPool::Leave() { core_->Leave(); }

void ThreadPool::Shutdown() { core_->Shutdown(false); }

size_t ThreadPool::GetThreadCount() const { return core_->GetThreadCount(); }

}  // namespace Lindrel::System
