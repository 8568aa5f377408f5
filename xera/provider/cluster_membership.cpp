/*
 * Carries out the join and leave steps of a configuration update and keeps the directory
 * subscriptions and the host agent in line with them. A join settles the UUID, joins through the
 * library, subscribes and then restores the decommission state. A leave reads the cluster state,
 * collects the datastores, queues a notice about them, stops the statistics collector, and only
 * then leaves and unsubscribes. Library exceptions are logged and turned into SystemError, so
 * callers see one kind of failure.
 */
#include "cluster_membership.h"

#include <cstdlib>
#include <memory>

#include "directory_subscriptions.h"
#include "node_decommission.h"
#include "pendra/uuid_text.h"
#include "provider_faults.h"
#include "xeralib/exceptions.h"
#include "xeralib/nukctl.h"
#include "xeraplend/plend_connection.h"
#include "xeraplend/work_items.h"

namespace Plendsvc {
namespace {

using Trunctl::Lib::Xera::XeraCtlException;

// The library's join: make the membership last across directory restarts, as a data node.
constexpr bool kJoinPersist = true;
constexpr bool kJoinAsWitness = false;
// The library's leave forgets the fault domain and the datastores.
constexpr bool kLeaveForget = true;
// The datastore kind of the storage cluster.
constexpr char kXeraDatastoreType[] = "xera";

// Sends the notice when run; the list is the work item's own reference.
Lindrel::Functor<void()> MakeDatastoreNotice(const std::string& event, const DatastoreRefs& datastores) {
  // Captures by value, because the notice runs later as a work item, when the locals of the method
  // that queued it are gone.
  return [event, datastores]() {
    XeraMgmt::PlendConnection::GetInstance()->GetDatastoreSystem()->NotifyDatastore(event, datastores.Get());
  };
}

// A fresh UUID text in the utility library's normal form; throws SystemError when none can be made.
std::string GenerateClusterUuid(const Lindrel::Service::Logger& log) {
  std::string reason;
  std::string uuid;
  // The text is a C allocation that the caller owns, hence the deleter that calls free.
  std::unique_ptr<char, decltype(&std::free)> text(UUID_CreateRandom(), &std::free);
  if (text == nullptr) {
    reason = "UUID generation failure";
  } else if (!UUID_PackText(text.get(), text.get(), std::char_traits<char>::length(text.get()) + 1)) {
    reason = std::string("Generated invalid UUID: ") + text.get();
  } else {
    uuid = text.get();
  }
  // A non-empty reason is the failure mark of both branches above; only the success branch leaves
  // it empty and fills `uuid`.
  if (!reason.empty()) {
    log.Error("Error joining cluster: %1", reason);
    ThrowSystemError(reason);
  }
  return uuid;
}

}  // namespace

ClusterMembership::ClusterMembership(XeraSystemNukProvider& provider) : provider_(provider) {}
ClusterMembership::~ClusterMembership() = default;

Lindrel::Functor<void()> ClusterMembership::MakeFailedUnmountNotice(const DatastoreRefs& datastores) {
  return MakeDatastoreNotice(kFailedUnmountNotice, datastores);
}

void ClusterMembership::JoinCluster(const std::string& clusterUuid) {
  const Lindrel::Service::Logger& log = provider_.GetLogger();
  std::string uuid = clusterUuid;
  if (uuid.empty()) {
    uuid = GenerateClusterUuid(log);
    log.Info("Join generated subcluster UUID: '%1'", uuid);
  } else {
    log.Info("Join given subcluster UUID: '%1'", uuid);
  }
  if (uuid.empty()) {
    return;
  }
  // The three calls share one handler, so it also runs when the join itself failed and nothing was
  // subscribed yet. Unsubscribing must therefore be harmless without a subscription.
  try {
    provider_.Library()->JoinCluster(uuid, kJoinPersist, kJoinAsWitness);
    provider_.Subscriptions().SubscribeTESSR();
    provider_.NodeDecom().RestoreDecomState();
  } catch (const XeraCtlException& error) {
    // A join that the library completed stays.
    provider_.Subscriptions().UnsubscribeTESSR();
    log.Error("Error joining cluster: %1", error.GetMessage());
    ThrowSystemError(error.GetMessage());
  }
}

DatastoreRefs ClusterMembership::CollectXeraDatastores() const {
  XeraMgmt::PlendConnection* connection = XeraMgmt::PlendConnection::GetInstance();
  Lindrel::Ref<Quelo::DataArray<Quelo::MoRef>> all;
  connection->GetDatastoreSystem()->GetDatastore(all);
  auto xera = Lindrel::MakeRef<Quelo::DataArray<Quelo::MoRef>>();
  // The agent may leave the output reference null. The loop is then skipped and the method returns
  // an empty array, never null, so the caller can ask for its size directly.
  for (size_t i = 0; all && i < all->GetSize(); ++i) {
    Quelo::MoRef* reference = all->Get(i);
    if (reference == nullptr) {
      continue;
    }
    // A datastore's kind is known only from its info object, so each reference costs a stub and a
    // query to the agent.
    const Lindrel::Ref<Quelo::ManagedObject> stub =
        connection->CreateAgentStub(Quelo::GetMoType<Kiv::Datastore>(), reference->GetValue());
    auto* datastore = Lindrel::NarrowToType<Kiv::Datastore>(stub.Get());
    Lindrel::Ref<Kiv::Datastore::Info> info;
    datastore->GetInfo(info);
    if (info && info->type == kXeraDatastoreType) {
      xera->Append(reference);
    }
  }
  return xera;
}

void ClusterMembership::LeaveCluster() {
  const Lindrel::Service::Logger& log = provider_.GetLogger();
  Trunctl::Xera::XeraClusterState state;
  try {
    state = provider_.Library()->GetClusterState();
  } catch (const XeraCtlException& error) {
    log.Error("Error getting XERA cluster info: %1", error.GetMessage());
    ThrowSystemError(error.GetMessage());
  }
  // Leaving when not in a cluster counts as done: no notice, no library call and no fault.
  if (!state.enabled) {
    return;
  }
  // Declared outside the try block so that the handler can announce the same datastores. It is
  // still null there when collecting them was what failed, hence the null test in the handler.
  DatastoreRefs datastores;
  try {
    datastores = CollectXeraDatastores();
    log.Info("Leaving cluster UUID: %1", state.clusterUuid);
    if (datastores->GetSize() > 0) {
      Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper(MakeDatastoreNotice(kPreUnmountNotice, datastores));
    }
    {
      // The update mutex keeps other updates out meanwhile; other locked operations may run.
      provider_.Unlock();
      // Takes the object mutex back at the end of the block, also when stopping the collector
      // throws. Without it the handler and the caller would go on without the mutex, and the
      // caller would later unlock one that it does not hold.
      struct Relock {
        XeraSystemNukProvider& provider;
        ~Relock() { provider.Lock(); }
      } relock{provider_};
      NukCtl::Xera::XeraUtil::DisablePerfPlugin();
    }
    provider_.Library()->LeaveCluster(kLeaveForget);
    // Reached only after the library has left; a leave that fails keeps the host subscribed, as it
    // is still a member.
    provider_.Subscriptions().UnsubscribeTESSR();
  } catch (const XeraCtlException& error) {
    log.Error("Error leaving XERA cluster: %1", error.GetMessage());
    if (datastores && datastores->GetSize() > 0) {
      Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper(MakeFailedUnmountNotice(datastores));
    }
    ThrowSystemError(error.GetMessage());
  }
}

}  // namespace Plendsvc
