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

void XeraObjProfCacheCleanup() { NotBuilt("XeraObjProfCacheCleanup"); }

}  // namespace Plendsvc
