#pragma once

// The process's one queue of pushes to the host agent, drained by a single worker on the thread pool.

#include <cstdint>

#include <string>
#include "xera_system_nuk_provider.h"

#include "lindrel/functor.h"

namespace Plendsvc {

class NotificationQueue {
 public:
  explicit NotificationQueue(XeraSystemNukProvider& provider);
  ~NotificationQueue();
  NotificationQueue(const NotificationQueue&) = delete;
  NotificationQueue& operator=(const NotificationQueue&) = delete;

  void QueuePlendNotification(const std::string& tag, const Lindrel::Functor<void()>& work);
  void StartPlendNotification();
  void NotifyConfigUpdate(const std::string& path);
  void PostAutoClaimDiskUpdate();
  void PostDatastoreUpdate();
  void NotifyHostConfigUpdate();
  void NotifyNetworkUpdate();
  void QueueDatastoreRefresh();
  void PostMembershipUpdate(uint32_t status);
  void PostNodeUpdate(uint32_t status);
  void PostHostnameUpdate(uint32_t status);
  void PostNodeDecommEntryUpdate(uint32_t status);
  void PostAccessGenerationUpdate();
  // One property push to the host agent; failures pass to the caller (used by the network push).
  void UpdatePlendProperty(const std::string& propertyPath, Quelo::Any* value);
  // Has the host agent's network system refresh itself (used by the network push).
  void RefreshNetworkSystem();
  // Pushes the datastore configuration now, logging a failure (used by the key checker).
  void RefreshXeraDatastore();

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
