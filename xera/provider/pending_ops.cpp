// Operations whose collaborator is not built yet. Each owner moves its definitions out of this file;
// the file goes once it is empty.

#include <stdexcept>

#include "auto_claim.h"
#include "cluster_membership.h"
#include "config_cache.h"
#include "config_updater.h"
#include "decom_entries.h"
#include "decom_gate.h"
#include "directory_subscriptions.h"
#include "disk_decom_tracker.h"
#include "disk_operations.h"
#include "host_keys.h"
#include "lmq_statistics.h"
#include "maintenance_mode.h"
#include "network_ports.h"
#include "node_decommission.h"
#include "node_fitness.h"
#include "notification_queue.h"
#include "runtime_info.h"
#include "xera_system_nuk_provider.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace Plendsvc {

namespace {
[[noreturn]] void NotBuilt(const char* what) { throw std::logic_error(what); }
}  // namespace

void XeraSystemNukProvider::Update(const Kiv::Xera::Host::ConfigInfo* spec, const TaskRef& task,
                                   Lindrel::Ref<Quelo::Any>& result, FaultRef& fault) {
  NotBuilt("Update");
}
void XeraSystemNukProvider::Update(const Kiv::Xera::Host::ConfigInfo* spec, bool hasNicConfigs,
                                   const NicConfigList& nicConfigs, const TaskRef& task,
                                   Lindrel::Ref<Quelo::Any>& result, FaultRef& fault) {
  NotBuilt("Update");
}
void XeraSystemNukProvider::RefreshXeraInfo(std::vector<Xerasvc::XeraNicConfig>& interfaces) {
  NotBuilt("RefreshXeraInfo");
}
void XeraSystemNukProvider::RefreshXeraNuknics() { NotBuilt("RefreshXeraNuknics"); }
ClusterMembership::ClusterMembership(XeraSystemNukProvider& provider) : provider_(provider) {}
ClusterMembership::~ClusterMembership() = default;
ConfigUpdater::ConfigUpdater(XeraSystemNukProvider& provider) : provider_(provider) {}
ConfigUpdater::~ConfigUpdater() = default;
void ConfigUpdater::CloseMessageChannels() { NotBuilt("ConfigUpdater::CloseMessageChannels"); }
HostKeys::HostKeys(XeraSystemNukProvider& provider) : provider_(provider) {}
HostKeys::~HostKeys() = default;
void HostKeys::SetupKeyChecker() { NotBuilt("HostKeys::SetupKeyChecker"); }
NetworkPorts::NetworkPorts(XeraSystemNukProvider& provider) : provider_(provider) {}
NetworkPorts::~NetworkPorts() = default;
void NetworkPorts::PushNicConfigs() { NotBuilt("NetworkPorts::PushNicConfigs"); }

}  // namespace Plendsvc
