#pragma once

// The process's one queue of pushes to the host agent, drained by a single worker on the thread pool.
//
// Every push has a tag. A push whose tag is already waiting replaces the waiting one's work and keeps its
// place, so a burst of directory events becomes one push. The queue, its mutex and the worker flag are
// the process's, not a provider's: the worker holds the logger of the provider that started it and reaches
// the provider only through the process's one provider. Its mutex is the innermost provider lock: it may be
// taken with the object mutex or the access mutex held, and nothing else is taken while it is held.
//
// The access-generation push is batched: at most one post per access update period, each standing for
// the changes that it covers.

#include <cstdint>
#include <string>

#include "lindrel/functor.h"
#include "lindrel/lockable.h"
#include "lindrel/ref.h"
#include "quelo/any.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

// The tags in use; a configuration push is tagged with its property path.
inline constexpr const char kNetworkTag[] = "RefreshXeraNetwork";
inline constexpr const char kDatastoreTag[] = "RefreshXeraDatastore";
inline constexpr const char kRuntimeInfoTag[] = "xeraRuntimeInfo";
// Property paths of the pushes.
inline constexpr const char kHostConfigPath[] = "config.xeraHostConfig";
inline constexpr const char kSyncConfigPath[] = "syncConfig";
inline constexpr const char kRuntimeInfoPath[] = "runtime.xeraRuntimeInfo";
inline constexpr const char kAccessGenerationPath[] = "runtime.xeraRuntimeInfo.accessGenNo";

class NotificationQueue {
 public:
  explicit NotificationQueue(XeraSystemNukProvider& provider);
  ~NotificationQueue();
  NotificationQueue(const NotificationQueue&) = delete;
  NotificationQueue& operator=(const NotificationQueue&) = delete;

  // Queues `work` under `tag`, or replaces the work of the waiting push with that tag. Any thread.
  void QueuePlendNotification(const std::string& tag, const Lindrel::Functor<void()>& work);
  // Starts a worker whether one runs or not.
  void StartPlendNotification();
  // Queues a push of the host configuration under `path`.
  void NotifyConfigUpdate(const std::string& path);

  void PostAutoClaimDiskUpdate();
  // Also marks the cached storage information not current; the caller holds the object mutex.
  void PostDatastoreUpdate();
  void NotifyHostConfigUpdate();
  void NotifyNetworkUpdate();
  // The disk refresh timer's body: queues a datastore refresh and drops the timer's handle.
  void QueueDatastoreRefresh();

  // Reactions to directory events, with the event's status.
  void PostMembershipUpdate(uint32_t status);
  void PostNodeUpdate(uint32_t status);
  void PostHostnameUpdate(uint32_t status);
  void PostNodeDecommEntryUpdate(uint32_t status);

  // Batched reaction to an access-generation change; the batching timer's body.
  void PostAccessGenerationUpdate();
  void AccessGenerationTimerFired();
  // The number of access-generation posts so far, read under the access mutex.
  uint32_t AccessGenerationNumber() const;

  // Pushes to the host agent. The first asks the provider for its configuration and logs what fails; the
  // others throw what the agent throws.
  static void RefreshXeraDatastore();
  static void UpdatePlendProperty(const std::string& propertyPath, Quelo::Any* value);
  static void RefreshNetworkSystem();

 private:
  enum class RuntimePush { kMembership, kNode, kHostname, kAccessGeneration };
  void QueueRuntimePush(RuntimePush push);

  XeraSystemNukProvider& provider_;

  const Lindrel::Ref<Lindrel::System::Mutex> accessMutex_;
  uint32_t accessGeneration_ = 0;      // Guarded by accessMutex_.
  uint32_t batchedAccessUpdates_ = 0;  // Guarded by accessMutex_.
  int64_t lastAccessPostUs_ = 0;       // Guarded by accessMutex_; on the shared clock.
};

}  // namespace Plendsvc
