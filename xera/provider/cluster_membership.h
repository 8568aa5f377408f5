#pragma once

// Joining and leaving the storage cluster, as parts of a configuration update: both run on the update's
// thread with the update mutex and the object mutex held. Membership is the library's; a completed join
// leaves the host subscribed to the directory and a completed leave unsubscribed. Library failures become
// `Quelo::Fault::SystemError` with the library's message.

#include <cstdint>
#include <string>

#include "lindrel/functor.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

// The datastore notices that a leave sends to the host agent.
inline constexpr char kPreUnmountNotice[] = "PreUnmount";
inline constexpr char kFailedUnmountNotice[] = "FailedUnmount";

using DatastoreRefs = Lindrel::Ref<Quelo::DataArray<Quelo::MoRef>>;

class ClusterMembership {
 public:
  explicit ClusterMembership(XeraSystemNukProvider& provider);
  ~ClusterMembership();
  ClusterMembership(const ClusterMembership&) = delete;
  ClusterMembership& operator=(const ClusterMembership&) = delete;

  // Joins the cluster of `clusterUuid`, or of a new UUID when it is empty, then subscribes to the
  // directory and restores the node's decommission state. A failure after the library's join cancels the
  // subscriptions and leaves the join done.
  void JoinCluster(const std::string& clusterUuid);
  // Announces the storage cluster's datastores to the host agent as about to go ("PreUnmount"), leaves
  // and unsubscribes; does nothing outside a cluster. On a library failure the datastores are announced
  // as "FailedUnmount". Releases the object mutex around the statistics collector's stop only.
  void LeaveCluster();

  // The work item that sends the "FailedUnmount" notice for the datastores.
  static Lindrel::Functor<void()> MakeFailedUnmountNotice(const DatastoreRefs& datastores);

 private:
  // The host agent's datastores of the storage cluster's kind, in the agent's order.
  DatastoreRefs CollectXeraDatastores() const;

  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
