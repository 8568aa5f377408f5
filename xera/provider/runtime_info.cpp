/*
 * Turns the library's cluster state into the host status and the runtime information, and passes
 * on its resynchronisation bandwidth. The provider's methods at the end forward to the
 * `RuntimeInfo` that `Runtime()` gives, which reaches back through its provider reference for the
 * library, the logger and the notification queue. Each answer is built in a local object and
 * handed to the caller's reference once complete, so an exception on the way leaves that reference
 * as it was. A failed library read becomes a fault for the status but only a log entry for the
 * runtime information.
 */
#include "runtime_info.h"

#include <set>
#include <string>
#include <string_view>

#include "notification_queue.h"
#include "xera/storage_types.h"
#include "xeralib/nukctl.h"
#include "xeraplend/xera_lib_manager.h"

namespace Plendsvc {
namespace {

using Lindrel::Ref;
using NukCtl::Xera::XeraUtil;
using Trunctl::Xera::XeraClusterState;
namespace Host = Kiv::Xera::Host;

}  // namespace

// The comparison is exact, so "healthy" in lower case or an empty text gives unknown, the same
// answer as for a host outside a cluster.
const char* ClusterHealthOf(const XeraClusterState& state) {
  if (!state.enabled) {
    return Host::HEALTHSTATE_UNKNOWN;
  }
  if (state.health == "HEALTHY") {
    return Host::HEALTHSTATE_HEALTHY;
  }
  if (state.health == "UNHEALTHY") {
    return Host::HEALTHSTATE_UNHEALTHY;
  }
  return Host::HEALTHSTATE_UNKNOWN;
}

// The check for membership comes before the table, so a state text of "MASTER" on a host that is
// not enabled still gives disabled. Inside a cluster the text must match a row exactly: "JOINING"
// gives starting, while "Master" or an empty text matches none and gives error.
const char* ClusterNodeStateOf(const XeraClusterState& state) {
  struct Row {
    std::string_view text;
    const char* nodeState;
  };
  static constexpr Row kNodeStates[] = {
      {"DISCOVERY", Host::NODESTATE_STARTING}, {"JOINING", Host::NODESTATE_STARTING},
      {"AGENT", Host::NODESTATE_AGENT},        {"MASTER", Host::NODESTATE_MASTER},
      {"BACKUP", Host::NODESTATE_BACKUP},      {"STANDALONE", Host::NODESTATE_STOPPING},
  };
  if (!state.enabled) {
    return Host::NODESTATE_DISABLED;
  }
  for (const Row& row : kNodeStates) {
    if (row.text == state.nodeState) {
      return row.nodeState;
    }
  }
  return Host::NODESTATE_ERROR;
}

// Only a reference is kept, so the provider must outlive this object.
RuntimeInfo::RuntimeInfo(XeraSystemNukProvider& provider) : provider_(provider) {}
RuntimeInfo::~RuntimeInfo() = default;

void RuntimeInfo::QueryHostStatus(Ref<Host::ClusterStatus>& status) const {
  const Lindrel::Service::Logger& logger = provider_.GetLogger();
  try {
    const XeraClusterState state = provider_.Library()->GetClusterState();
    Ref<Host::ClusterStatus> result = Lindrel::MakeRef<Host::ClusterStatus>();
    // Outside a cluster both identifiers stay unset, which a caller can tell from empty strings.
    if (state.enabled) {
      result->uuid = state.clusterUuid;
      result->nodeUuid = state.nodeUuid;
    }
    result->health = ClusterHealthOf(state);
    result->nodeState = Lindrel::MakeRef<Host::ClusterStatus::State>();
    result->nodeState->state = ClusterNodeStateOf(state);
    // `GetMemberUuid()` creates the list on first use, so it is called only for a cluster member;
    // otherwise the list would be present and empty instead of unset. Witnesses are included here,
    // unlike in the runtime information.
    if (state.enabled) {
      for (const XeraClusterState::Member& member : state.members) {
        result->GetMemberUuid()->Append(member.nodeUuid);
      }
    }
    status = result;
    // The level is checked first so that the whole status is not serialised for a message that
    // would be dropped.
    if (Lindrel::Service::Logger::IsEnabled(Lindrel::Service::LogLevel::kInfo)) {
      logger.Info("Complete, nodeCount: %1, status: %2", Xerasvc::HostStatusNodeCount(status.Get()),
                  Xerasvc::SerializeSoapText(*status));
    }
  } catch (const Trunctl::Lib::Xera::XeraCtlException& exception) {
    logger.Error("Error querying host status: %1", exception.GetMessage());
    const auto fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
    fault->reason = exception.GetMessage();
    fault->Throw();
  }
}

void RuntimeInfo::GetXeraRuntimeInfo(Ref<Host::XeraRuntimeInfo>& info) const {
  const Lindrel::Service::Logger& logger = provider_.GetLogger();
  Ref<Host::XeraRuntimeInfo> result = Lindrel::MakeRef<Host::XeraRuntimeInfo>();
  try {
    // The list is filled locally and attached only after both library reads have succeeded. Unset
    // therefore means that a read failed, while empty means a witness node, a host outside a
    // cluster or no member to list.
    auto members = Lindrel::MakeRef<Quelo::DataArray<Host::MembershipInfo>>();
    const XeraClusterState state = provider_.Library()->GetClusterState();
    if (!XeraUtil::IsWitnessNode() && state.enabled) {
      const std::set<std::string> witnesses = provider_.Library()->GetWitnessNodeUuids();
      // An empty set is also normal for a cluster without witnesses, so this only warns, and the
      // loop below then lists every member.
      if (witnesses.empty()) {
        logger.Warning(
            "Unable to retrieve witness host info from TESSR. NODE entry may not pop up completely if it is "
            "a "
            "stretched cluster");
      }
      for (const XeraClusterState::Member& member : state.members) {
        // With members self, peer and witness, and the witness in the set, two entries are
        // appended.
        if (witnesses.count(member.nodeUuid) == 0) {
          auto membership = Lindrel::MakeRef<Host::MembershipInfo>();
          membership->nodeUuid = member.nodeUuid;
          membership->hostname = member.hostName;
          members->Append(membership.Get());
        }
      }
    }
    result->membershipList = members;
  } catch (const Trunctl::Lib::Xera::XeraCtlException& exception) {
    logger.Error("Error retrieving membership list: %1", exception.GetMessage());
  }
  result->diskIssues = Lindrel::MakeRef<Quelo::DataArray<Host::XeraRuntimeInfo::DiskIssue>>();
  // Read outside the `try` block, so the number is given even when the membership could not be
  // read.
  result->accessGenNo = static_cast<int32_t>(provider_.Notifications().AccessGenerationNumber());
  info = result;
  if (Lindrel::Service::Logger::IsEnabled(Lindrel::Service::LogLevel::kInfo)) {
    logger.Info("Complete, nodeCount: %1, runtime info: %2", Xerasvc::RuntimeInfoNodeCount(info.Get()),
                Xerasvc::SerializeSoapText(*info));
  }
}

void RuntimeInfo::GetResyncIops(Ref<Kiv::Xera::ResyncIopsInfo>& info) const {
  if (!XeraUtil::IsXeraFeatureEnabled(NukCtl::Xera::XERAFeature::kResyncIopsLimit)) {
    return;
  }
  const Lindrel::Service::Logger& logger = provider_.GetLogger();
  if (Lindrel::Service::Logger::IsEnabled(Lindrel::Service::LogLevel::kInfo)) {
    logger.Info("Bandwidth: %1", provider_.Library()->GetResyncBandwidth());
  }
  Ref<Kiv::Xera::ResyncIopsInfo> result = Lindrel::MakeRef<Kiv::Xera::ResyncIopsInfo>();
  // Nothing is caught here: an exception from the library reaches the caller, with `info` still
  // unchanged.
  result->resyncIops = provider_.Library()->GetResyncBandwidth();
  info = result;
}

void XeraSystemNukProvider::QueryHostStatus(Lindrel::Ref<Kiv::Xera::Host::ClusterStatus>& status) {
  Runtime().QueryHostStatus(status);
}

void XeraSystemNukProvider::GetXeraRuntimeInfo(Lindrel::Ref<Kiv::Xera::Host::XeraRuntimeInfo>& info) {
  Runtime().GetXeraRuntimeInfo(info);
}

void XeraSystemNukProvider::GetResyncIops(Lindrel::Ref<Kiv::Xera::ResyncIopsInfo>& info) {
  Runtime().GetResyncIops(info);
}

}  // namespace Plendsvc
