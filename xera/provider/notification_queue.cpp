// The queue of pushes to the host agent, its worker and the pushes themselves.

#include "notification_queue.h"

#include <chrono>
#include <list>
#include <mutex>
#include <utility>

#include "auto_claim.h"
#include "base/clock.h"
#include "config_cache.h"
#include "lindrel/exception.h"
#include "lindrel/system_factory.h"
#include "network_ports.h"
#include "pybrel/op_id.h"
#include "status/return_status.h"
#include "xeraplend/plend_connection.h"
#include "xeraplend/work_items.h"

namespace Plendsvc {

using Lindrel::Ref;
using Lindrel::Service::Logger;
using Lindrel::System::Mutex;

namespace {

struct Item {
  std::string tag;
  Lindrel::Functor<void()> work;
};

// The process's queue. Made on first use and never destroyed, since pool threads may still drain it while
// the process exits.
struct QueueState {
  const Ref<Mutex> mutex = Lindrel::System::SystemFactory::GetInstance().CreateMutex(
      "NotificationQueue", ProviderLockRank::kNotificationQueue);
  std::list<Item> items;       // Guarded by mutex, in arrival order.
  bool workerRunning = false;  // Guarded by mutex.
};

QueueState& Queue() {
  static QueueState* const state = new QueueState();
  return *state;
}

void StartPlendNotificationLocked(QueueState& queue, const Ref<Logger>& logger);

// Drains the queue, one item at a time, each run without the queue mutex.
void RunWorker(const Ref<Logger>& logger) {
  QueueState& queue = Queue();
  logger->Verbose("Notification worker starts running");
  for (;;) {
    Item item;
    {
      const std::lock_guard lock(*queue.mutex);
      if (queue.items.empty()) {
        queue.workerRunning = false;
        return;
      }
      item = std::move(queue.items.front());
      queue.items.pop_front();
      logger->Trivia("Notification worker popped one item from queue: %1", item.tag);
    }
    try {
      item.work();
    } catch (const Lindrel::Exception& exception) {
      logger->Error("Unexpected exception when send plend notification! Tag: %1, E: %2", item.tag, exception);
    } catch (...) {
      // Anything else ends this worker. Whatever still waits gets a worker of its own at once rather than
      // at the next push, which may be long in coming.
      const std::lock_guard lock(*queue.mutex);
      queue.workerRunning = false;
      if (!queue.items.empty()) {
        StartPlendNotificationLocked(queue, logger);
      }
      throw;
    }
  }
}

// The caller holds the queue mutex.
void StartPlendNotificationLocked(QueueState& queue, const Ref<Logger>& logger) {
  queue.workerRunning = true;
  try {
    Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper([logger] { RunWorker(logger); });
  } catch (...) {
    // Nothing runs: the next item tries again.
    queue.workerRunning = false;
    throw;
  }
}

int64_t MonotonicMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Platform::Clock::now().time_since_epoch())
      .count();
}

}  // namespace

NotificationQueue::NotificationQueue(XeraSystemNukProvider& provider)
    : provider_(provider),
      accessMutex_(Lindrel::System::SystemFactory::GetInstance().CreateMutex("XeraSystemNukProvider.access",
                                                                             ProviderLockRank::kAccess)) {
  Queue();
}

NotificationQueue::~NotificationQueue() = default;

void NotificationQueue::QueuePlendNotification(const std::string& tag, const Lindrel::Functor<void()>& work) {
  QueueState& queue = Queue();
  const Logger& logger = provider_.GetLogger();
  const std::lock_guard lock(*queue.mutex);
  for (Item& waiting : queue.items) {
    if (waiting.tag == tag) {
      logger.Verbose("The notification already exists: %1", tag);
      waiting.work = work;
      return;
    }
  }
  queue.items.push_back(Item{tag, [operationId = Pybrel::OpIdOnStack::GetOpId(), work] {
                               const Pybrel::OpIdOnStack scope("", operationId);
                               work();
                             }});
  logger.Verbose("Queued one plend notification %1. Worker running: %2", tag, queue.workerRunning);
  if (!queue.workerRunning) {
    StartPlendNotificationLocked(queue, provider_.LoggerRef());
  }
}

void NotificationQueue::StartPlendNotification() {
  QueueState& queue = Queue();
  const std::lock_guard lock(*queue.mutex);
  StartPlendNotificationLocked(queue, provider_.LoggerRef());
}

void NotificationQueue::NotifyConfigUpdate(const std::string& path) {
  QueuePlendNotification(path, [path] {
    const Ref<XeraSystemNukProvider> provider = GetXeraSystemNukProvider();
    Ref<Kiv::Xera::Host::ConfigInfo> config;
    try {
      provider->GetConfig(config, true, false);
    } catch (const Lindrel::Exception& exception) {
      provider->GetLogger().Error("Failed to get config: %1 ", exception);
      return;
    }
    if (config != nullptr) {
      UpdatePlendProperty(path, config);
    }
  });
}

void NotificationQueue::PostAutoClaimDiskUpdate() {
  QueuePlendNotification(kDatastoreTag, &RefreshXeraDatastore);
}

void NotificationQueue::PostDatastoreUpdate() {
  QueuePlendNotification(kDatastoreTag, &RefreshXeraDatastore);
  provider_.Config().InvalidateStorageInfoLocked();
}

void NotificationQueue::NotifyHostConfigUpdate() { NotifyConfigUpdate(kHostConfigPath); }

void NotificationQueue::NotifyNetworkUpdate() {
  QueuePlendNotification(kNetworkTag, [] { GetXeraSystemNukProvider()->Network().PushNicConfigs(); });
}

void NotificationQueue::QueueDatastoreRefresh() {
  QueuePlendNotification(kDatastoreTag, &RefreshXeraDatastore);
  provider_.Claims().ReleaseDiskRefreshTimer();
}

void NotificationQueue::QueueRuntimePush(RuntimePush push) {
  QueuePlendNotification(kRuntimeInfoTag, [push] {
    const Ref<XeraSystemNukProvider> provider = GetXeraSystemNukProvider();
    Ref<Kiv::Xera::Host::XeraRuntimeInfo> info;
    {
      const std::lock_guard lock(*provider);
      provider->GetXeraRuntimeInfo(info);
    }
    switch (push) {
      case RuntimePush::kMembership:
      case RuntimePush::kNode:
        UpdatePlendProperty(kRuntimeInfoPath, info);
        RefreshXeraDatastore();
        break;
      case RuntimePush::kHostname:
        UpdatePlendProperty(kRuntimeInfoPath, info);
        break;
      case RuntimePush::kAccessGeneration:
        UpdatePlendProperty(kAccessGenerationPath, info);
        break;
    }
  });
}

void NotificationQueue::PostMembershipUpdate(uint32_t status) {
  provider_.GetLogger().Info("Membership update triggered (status: %1)", NUK_ReturnStatusToString(status));
  if (status == NUK_OK || status == NUK_IS_ENABLED) {
    QueueRuntimePush(RuntimePush::kMembership);
  }
}

void NotificationQueue::PostNodeUpdate(uint32_t status) {
  provider_.GetLogger().Info("Update triggered (status: %1)", NUK_ReturnStatusToString(status));
  if (status == NUK_OK || status == NUK_IS_ENABLED) {
    QueueRuntimePush(RuntimePush::kNode);
  }
}

void NotificationQueue::PostHostnameUpdate(uint32_t status) {
  provider_.GetLogger().Info("Hostname update triggered (status: %1)", NUK_ReturnStatusToString(status));
  if (status == NUK_OK) {
    QueueRuntimePush(RuntimePush::kHostname);
  }
}

void NotificationQueue::PostNodeDecommEntryUpdate(uint32_t status) {
  provider_.GetLogger().Info("Decommentry update triggered (status: %1)", NUK_ReturnStatusToString(status));
  QueuePlendNotification(kDatastoreTag, &RefreshXeraDatastore);
}

void NotificationQueue::PostAccessGenerationUpdate() {
  const int64_t periodUs = int64_t{provider_.AccessUpdatePeriod()} * 1'000'000;
  const std::lock_guard lock(*accessMutex_);
  const int64_t now = MonotonicMicroseconds();
  const int64_t elapsed = now - lastAccessPostUs_;
  if (periodUs >= elapsed) {
    if (++batchedAccessUpdates_ == 1) {
      const Ref<XeraSystemNukProvider> provider(&provider_);
      Ref<Lindrel::System::ScheduledItem> timer;
      Xera::PyXeraCommonUtil::ScheduleTimerWrapper(
          [provider] { provider->Notifications().AccessGenerationTimerFired(); },
          periodUs + 1'000'000 - elapsed, timer);
    }
    return;
  }
  ++accessGeneration_;
  provider_.GetLogger().Info("Posting XERA access generation update (genNo: '%1', batched: %2)",
                             accessGeneration_, batchedAccessUpdates_);
  lastAccessPostUs_ = now;
  batchedAccessUpdates_ = 0;
  QueueRuntimePush(RuntimePush::kAccessGeneration);
}

void NotificationQueue::AccessGenerationTimerFired() {
  provider_.GetLogger().Info("Timer fired: posting access generation update");
  PostAccessGenerationUpdate();
}

uint32_t NotificationQueue::AccessGenerationNumber() const {
  const std::lock_guard lock(*accessMutex_);
  return accessGeneration_;
}

void NotificationQueue::RefreshXeraDatastore() {
  try {
    const Ref<XeraSystemNukProvider> provider = GetXeraSystemNukProvider();
    Ref<Kiv::Xera::Host::ConfigInfo> config;
    provider->GetConfig(config, true, false);
    XeraMgmt::PlendConnection::GetInstance()->GetPlendsvcManager()->RefreshXeraDatastore(config);
  } catch (const Lindrel::Exception& exception) {
    GetXeraSystemNukProvider()->GetLogger().Warning("Got exception in RefreshXeraDatastore(): %1", exception);
  }
}

void NotificationQueue::UpdatePlendProperty(const std::string& propertyPath, Quelo::Any* value) {
  XeraMgmt::PlendConnection::GetInstance()->GetPlendsvcManager()->UpdateXeraProperty(propertyPath, value);
}

void NotificationQueue::RefreshNetworkSystem() {
  XeraMgmt::PlendConnection::GetInstance()->GetNetworkSystem()->Refresh();
}

void RefreshXeraDatastore() { NotificationQueue::RefreshXeraDatastore(); }

}  // namespace Plendsvc
