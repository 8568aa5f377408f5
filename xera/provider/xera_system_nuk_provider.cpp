// The provider's creation, its lifecycle and the full refresh.

#include "xera_system_nuk_provider.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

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
#include "kiv/base_types.h"
#include "lindrel/system_factory.h"
#include "lmq_statistics.h"
#include "maintenance_mode.h"
#include "network_ports.h"
#include "node_decommission.h"
#include "node_fitness.h"
#include "notification_queue.h"
#include "pendra/log.h"
#include "provider_slot.h"
#include "pybrel/op_tracer.h"
#include "runtime_info.h"
#include "xeralib/nukctl.h"
#include "xeraplend/work_items.h"

namespace Plendsvc {

using Lindrel::Ref;
using Lindrel::Service::Logger;

namespace {

// A word, not a bool: the linker in use misplaces a thread-local section of one byte.
thread_local int inDirectoryCallback = 0;

}  // namespace

std::atomic<XeraSystemNukProvider*>& ProviderSlot() {
  // Never destroyed, as the provider it holds is not.
  static auto& slot = *new std::atomic<XeraSystemNukProvider*>(nullptr);
  return slot;
}

DirectoryCallbackScope::DirectoryCallbackScope() : previous_(inDirectoryCallback != 0) {
  inDirectoryCallback = 1;
}

DirectoryCallbackScope::~DirectoryCallbackScope() { inDirectoryCallback = previous_ ? 1 : 0; }

bool DirectoryCallbackScope::Active() { return inDirectoryCallback != 0; }

XeraSystemNukProvider::XeraSystemNukProvider(Logger* logger, uint32_t accessUpdatePeriod)
    : XeraSystemProvider(logger),
      LockableObjectImpl("XeraSystemNukProvider.object", ProviderLockRank::kObject),
      accessUpdatePeriod_(accessUpdatePeriod),
      updateMutex_(Lindrel::System::SystemFactory::GetInstance().CreateMutex("XeraSystemNukProvider.update",
                                                                             ProviderLockRank::kUpdate)) {
  notifications_ = std::make_unique<NotificationQueue>(*this);
  config_ = std::make_unique<ConfigCache>(*this);
  decomEntries_ = std::make_unique<DecomEntries>(*this);
  gate_ = std::make_unique<DecomGate>(*this);
  fitness_ = std::make_unique<NodeFitness>(*this);
  subscriptions_ = std::make_unique<DirectorySubscriptions>(*this);
  membership_ = std::make_unique<ClusterMembership>(*this);
  network_ = std::make_unique<NetworkPorts>(*this);
  keys_ = std::make_unique<HostKeys>(*this);
  runtime_ = std::make_unique<RuntimeInfo>(*this);
  lmq_ = std::make_unique<LmqStatistics>(*this);
  claims_ = std::make_unique<AutoClaim>(*this);
  diskDecom_ = std::make_unique<DiskDecomTracker>(*this);
  disks_ = std::make_unique<DiskOperations>(*this);
  nodeDecom_ = std::make_unique<NodeDecommission>(*this);
  maintenance_ = std::make_unique<MaintenanceMode>(*this);
  updater_ = std::make_unique<ConfigUpdater>(*this);

  library_ = NukCtl::Xera::XeraPluginImpl().GetXeraInfo();

  // The library calls both from its own threads, which must never see an exception.
  Trunctl::Xera::XeraInfo::diskOpProgFun = [](const std::string& task, int32_t total, int32_t index,
                                              int32_t done) {
    try {
      DiskOperations::DiskOpProgressCallback(task, total, index, done);
    } catch (...) {
    }
  };
  Trunctl::Xera::XeraInfo::syncConfigurationCallback = [] { OnSyncConfiguration(); };

  if (!Xerasvc::InitXeraManager(&library_)) {
    GetLogger().Error("Failed to initialize XERA plugin");
    Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__);
  }
}

XeraSystemNukProvider::~XeraSystemNukProvider() {
  // The directory scope throws when the directory cannot be opened, which must not end the process here.
  try {
    subscriptions_->UnsubscribeTESSR();
  } catch (const std::exception& exception) {
    GetLogger().Error("Failed to unsubscribe from TESSR: %1", exception.what());
  }
  {
    const std::lock_guard lock(*this);
    updater_->CloseMessageChannels(true);
  }
  GetLogger().Warning("XeraSystemNukProvider destructed");
}

void XeraSystemNukProvider::Lock() {
#ifndef NDEBUG
  if (DirectoryCallbackScope::Active()) {
    std::fprintf(stderr, "The provider's object mutex is asked for on a directory callback\n");
    std::abort();
  }
#endif
  LockableObjectImpl::Lock();
}

Xerasvc::XeraManagerImpl& XeraSystemNukProvider::Bridge() const { return *Xerasvc::GetXeraManager(); }

void XeraSystemNukProvider::Init() {
  const Pybrel::OpTracer tracer(logger_.Get(), "InitXeraSystemNukProvider", -1, false);
  try {
    const std::lock_guard lock(*this);
    RefreshXeraNuknics();
    claims_->ScheduleClaimUnmountedDiskgroup(false);
    keys_->SetupKeyChecker();
    RefreshInternalLocked();
  } catch (const Trunctl::Lib::Xera::XeraCtlException& exception) {
    GetLogger().Error("Failed to initialize XeraSystemNukProvider: %1", exception.what());
    const auto fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
    fault->reason = exception.GetMessage();
    fault->Throw();
  }
  notifications_->StartPlendNotification();
}

void XeraSystemNukProvider::RefreshXeraSystem() {
  try {
    library_->Refresh();
  } catch (const Trunctl::Lib::Xera::XeraCtlException& exception) {
    GetLogger().Warning("Failed to refresh XERA info %1", exception.what());
  }
  NukCtl::Xera::XeraUtil::OnXeraSystemRefresh();
  config_->InvalidateHostConfig();
  config_->InvalidateStorageInfoLocked();
  RefreshInternalLocked();
}

void XeraSystemNukProvider::RefreshInternalLocked() {
  PostAllUpdates();
  subscriptions_->SubscribeTESSR();
  if (!NukCtl::Xera::XeraUtil::IsAutoRestoreDecomStateDisabled()) {
    nodeDecom_->RestoreDecomState();
  } else {
    GetLogger().Warning("Skip decommission state restore");
  }
  if (config_->IsXeraEnabled()) {
    const Ref<XeraSystemNukProvider> self(this);
    Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper([self] { self->Claims().OnStorageEvent(); });
  }
}

void XeraSystemNukProvider::PostAllUpdates() {
  notifications_->PostDatastoreUpdate();
  notifications_->NotifyNetworkUpdate();
  notifications_->NotifyHostConfigUpdate();
  notifications_->PostNodeUpdate(0);
}

void XeraSystemNukProvider::OnSyncConfiguration() {
  const Ref<XeraSystemNukProvider> provider = GetXeraSystemNukProvider();
  if (provider == nullptr) {
    return;
  }
  Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper(
      [provider] { provider->Notifications().NotifyConfigUpdate("syncConfig"); });
}

Ref<XeraSystemNukProvider> GetXeraSystemNukProvider() {
  return Ref<XeraSystemNukProvider>(ProviderSlot().load());
}

void CreateXeraSystemNukProvider(Logger* logger, uint32_t accessUpdatePeriod, bool /*daemon*/,
                                 Ref<XeraSystemProvider>& provider) {
  const Ref<Logger> child = logger->CreateLogger(kProviderLoggerName);
  logger->Info("CreateXeraSystemNukProvider instantiating nukernel provider");
  const Ref<XeraSystemNukProvider> created =
      Lindrel::MakeRef<XeraSystemNukProvider>(child.Get(), accessUpdatePeriod);
  XeraSystemNukProvider* const previous = ProviderSlot().load();
  created->IncRef();
  ProviderSlot().store(created.Get());
  if (previous != nullptr) {
    previous->DecRef();
  }
  provider = Ref<XeraSystemProvider>(created.Get());
}

const char* HostDecommissionModeToString(XeraSystemProvider::HostDecommissionMode mode) {
  switch (mode) {
    case XeraSystemProvider::kModeNone:
      return "None";
    case XeraSystemProvider::kModeNoAction:
      return "No Action";
    case XeraSystemProvider::kModeEnsureAccessibility:
      return "Ensure Accessibility";
    case XeraSystemProvider::kModeEvacuateAllData:
      return "Evacuate xERA Data";
  }
  return "";
}

const char* HostDecommissionStateToString(XeraSystemProvider::HostDecommissionState state) {
  switch (state) {
    case XeraSystemProvider::kStateDecommissioned:
      return "Decommissioned";
    case XeraSystemProvider::kStateInProgress:
      return "Decommission In Progress";
    case XeraSystemProvider::kStateNotDecommissioned:
      return "Not Decommissioned";
    case XeraSystemProvider::kStateCancellingOrCleaning:
      return "Decommission Cancelling Or Cleaning";
  }
  return "";
}

}  // namespace Plendsvc
