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

}
void XeraSystemNukProvider::GetConfig(Lindrel::Ref<Kiv::Xera::Host::ConfigInfo>& config, bool refresh,
                                      bool extended) {
  NotBuilt("GetConfig");
}
void XeraSystemNukProvider::GetResyncIops(Lindrel::Ref<Kiv::Xera::ResyncIopsInfo>& info) {
  NotBuilt("GetResyncIops");
}
void XeraSystemNukProvider::QueryHostStatus(Lindrel::Ref<Kiv::Xera::Host::ClusterStatus>& status) {
  NotBuilt("QueryHostStatus");
}
void XeraSystemNukProvider::GetXeraRuntimeInfo(Lindrel::Ref<Kiv::Xera::Host::XeraRuntimeInfo>& info) {
  NotBuilt("GetXeraRuntimeInfo");
}
void XeraSystemNukProvider::QueryXeraLmqStats(const std::vector<std::string>& memberHosts,
                                              const VmObjectMap& vms,
                                              Lindrel::Ref<Kiv::Xera::Host::LmqStats>& stats) {
  NotBuilt("QueryXeraLmqStats");
}
ConfigCache::ConfigCache(XeraSystemNukProvider& provider) : provider_(provider) {}
ConfigCache::~ConfigCache() = default;
void ConfigCache::InvalidateStorageInfo() { NotBuilt("ConfigCache::InvalidateStorageInfo"); }
void ConfigCache::InvalidateStorageInfoLocked() { NotBuilt("ConfigCache::InvalidateStorageInfoLocked"); }
Lindrel::Optional<std::string> ConfigCache::CachedClusterUuid() { NotBuilt("ConfigCache::CachedClusterUuid"); }
void ConfigCache::InvalidateHostConfig() { NotBuilt("ConfigCache::InvalidateHostConfig"); }
void ConfigCache::RefreshHostConfigInfo(bool force) { NotBuilt("ConfigCache::RefreshHostConfigInfo"); }
bool ConfigCache::IsXeraEnabled() { NotBuilt("ConfigCache::IsXeraEnabled"); }
NodeFitness::NodeFitness(XeraSystemNukProvider& provider) : provider_(provider) {}
NodeFitness::~NodeFitness() = default;
void NodeFitness::OnLocalObjectSubscription(bool installed) {
  NotBuilt("NodeFitness::OnLocalObjectSubscription");
}
void NodeFitness::LocalObjectEntryUpdated(const TESSREntryHeader* entry, uint32_t status) {
  NotBuilt("NodeFitness::LocalObjectEntryUpdated");
}
void XeraObjProfCacheCleanup() { NotBuilt("XeraObjProfCacheCleanup"); }
RuntimeInfo::RuntimeInfo(XeraSystemNukProvider& provider) : provider_(provider) {}
RuntimeInfo::~RuntimeInfo() = default;

}  // namespace Plendsvc
