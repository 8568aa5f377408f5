#include "pybrel/op_tracer.h"

#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/mutex.h"
#include "pendra/log.h"
#include "pybrel/op_id.h"

namespace Pybrel {
namespace {

using Platform::Clock;

struct Watched {
  Lindrel::Ref<Lindrel::Service::Logger> logger;
  std::string name;
  std::string opId;
  int64_t timedOutSec;
  bool panic;
  Clock::time_point start;
  Clock::time_point deadline;
  bool reported = false;
};

// One thread watches every open operation; it sleeps until the nearest deadline on the shared clock.
// Its lock is a leaf, held only to look at the table and never while logging, panicking or calling Python,
// so the entry points may open a tracer while they hold the interpreter lock. The thread is stopped
// and joined when the process exits; tracers opened after that watch nothing.
class Watcher {
 public:
  static Watcher& Get() {
    static Watcher watcher;
    return watcher;
  }

  ~Watcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.NotifyAll();
    }
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  // 0 once the watcher has stopped.
  uint64_t Open(Watched operation) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return 0;
    }
    const uint64_t ticket = ++lastTicket_;
    open_.emplace(ticket, std::move(operation));
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { Run(); });
    }
    changed_.NotifyAll();
    return ticket;
  }

  // Whether the operation had been reported as overdue, and how long it took.
  std::pair<bool, Watched> Close(uint64_t ticket) {
    std::lock_guard lock(mutex_);
    auto node = open_.extract(ticket);
    return {node.mapped().reported, std::move(node.mapped())};
  }

 private:
  Watcher() = default;

  void Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      Clock::time_point next = Clock::time_point::max();
      std::vector<Watched> overdue;
      const Clock::time_point now = Clock::now();
      for (auto& [ticket, operation] : open_) {
        if (operation.reported) {
          continue;
        }
        if (operation.deadline <= now) {
          operation.reported = true;
          overdue.push_back(operation);
        } else {
          next = std::min(next, operation.deadline);
        }
      }
      if (!overdue.empty()) {
        lock.unlock();
        for (const Watched& operation : overdue) {
          Report(operation);
        }
        lock.lock();
        continue;
      }
      changed_.WaitUntil(lock, next);
    }
  }

  static void Report(const Watched& operation) {
    operation.logger->Error("Operation %1 (opID=%2) is still running after %3 seconds", operation.name,
                            operation.opId, operation.timedOutSec);
    if (operation.panic) {
      Panic("Operation %s (opID=%s) timed out after %lld seconds\n", operation.name.c_str(),
            operation.opId.c_str(), static_cast<long long>(operation.timedOutSec));
    }
  }

  Platform::Mutex mutex_{"Pybrel.OpTracer"};
  Platform::CondVar changed_;
  std::map<uint64_t, Watched> open_;
  uint64_t lastTicket_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

OpTracer::OpTracer(Lindrel::Service::Logger* logger, std::string name, int64_t timedOutSec,
                   bool panicOnTimedOut) {
  if (timedOutSec <= 0) {
    return;
  }
  const Clock::time_point start = Clock::now();
  ticket_ = Watcher::Get().Open({logger != nullptr ? logger : Lindrel::Service::Logger::sDefaultLogger,
                                 std::move(name), OpIdOnStack::GetOpId(), timedOutSec, panicOnTimedOut, start,
                                 start + std::chrono::seconds(timedOutSec)});
}

OpTracer::~OpTracer() {
  if (ticket_ == 0) {
    return;
  }
  auto [reported, operation] = Watcher::Get().Close(ticket_);
  if (reported) {
    const auto took =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - operation.start).count();
    operation.logger->Warning("Operation %1 (opID=%2) finished after %3 seconds", operation.name,
                              operation.opId, static_cast<int64_t>(took));
  }
}

}  // namespace Pybrel
