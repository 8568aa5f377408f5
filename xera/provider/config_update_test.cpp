// A configuration update over the simulated host: joining, every setting, leaving, the checks that refuse
// a spec before anything changes, and the pushes that the host agent gets.

#include "config_updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/faults.h"
#include "kiv/base_types.h"
#include "provider_fixture.h"
#include "simtessr/control_client.h"
#include "xera/storage_host_types.h"
#include "xera/storage_types.h"
#include "xeraplend/async_task.h"
#include "xeraplend/plend_connection.h"

namespace Plendsvc {
namespace {

using Kiv::Xera::Host::ConfigInfo;
using Kiv::Xera::Host::ConfigInfoEx;
using ProviderTesting::kClusterUuid;

template <typename Fault>
bool IsA(const Quelo::MethodFault& fault) {
  return dynamic_cast<const Fault*>(&fault) != nullptr;
}

constexpr char kDatastoreUuid[] = "7a1b2c3d-0000-4000-8000-0000000000d5";

// The default host with the data-protection and resynchronisation-limit features and a key server.
ProviderTesting::ProviderOptions WithFeatures() {
  ProviderTesting::ProviderOptions options;
  options.host.insert(1, R"("features": [9, 15], "kms": [{"address": "127.0.0.1", "port": 5696}], )");
  return options;
}

class ConfigUpdateTest : public ProviderTesting::ProviderTest {
 protected:
  ConfigUpdateTest() : ProviderTest(WithFeatures()) {}

  // Runs the update for a task of the host agent; the fault it reported, or null.
  FaultRef Update(const ConfigInfo* spec, bool hasNicConfigs = false, const NicConfigList& nics = {}) {
    Lindrel::Ref<Kiv::TaskInfo> info;
    XeraMgmt::PlendConnection::GetInstance()->GetTaskManager()->CreateTask("XeraSystem.update", info);
    const auto task = Lindrel::MakeRef<Xera::PyXeraMOProviderUtil::XeraAsyncTask>(info->task->GetValue());
    Lindrel::Ref<Quelo::Any> result(new Quelo::Primitive<bool>(true));
    FaultRef fault;
    Provider().Update(spec, hasNicConfigs, nics, task, result, fault);
    Lindrel::Ref<Kiv::TaskInfo> after;
    task->GetInfo(after, false);
    EXPECT_EQ(after->progress.value_or(0), 100);
    EXPECT_TRUE(fault || !result) << "a success clears the result";
    return fault;
  }

  static Lindrel::Ref<ConfigInfoEx> Enabled(bool enabled) {
    auto spec = Lindrel::MakeRef<ConfigInfoEx>();
    spec->enabled = enabled;
    return spec;
  }

  // Collects pushes until `expected` appears among them in this order (others may come between).
  [[nodiscard]] bool PushesInOrder(const std::vector<std::string>& expected) {
    std::vector<std::string> seen;
    const bool found = Testing::Eventually([&] {
      for (std::string& push : TakePushes()) {
        seen.push_back(std::move(push));
      }
      auto at = seen.begin();
      for (const std::string& push : expected) {
        at = std::find(at, seen.end(), push);
        if (at == seen.end()) {
          return false;
        }
        ++at;
      }
      return true;
    });
    if (!found) {
      for (const std::string& push : seen) {
        ADD_FAILURE() << "pushed: " << push;
      }
    }
    return found;
  }

  // The events of the datastore notices that reached the host agent since the agent's calls were last
  // taken elsewhere, sorted: the notices are work items of their own.
  std::vector<std::string> DatastoreNotices() {
    for (const SimPlend::CallEntry& call : TakeAgentCalls()) {
      if (call.method == "NotifyDatastore") {
        notices_.push_back(call.arguments.at("event"));
      }
    }
    std::sort(notices_.begin(), notices_.end());
    return notices_;
  }

  std::vector<std::string> notices_;
};

TEST_F(ConfigUpdateTest, JoinEverySettingAndLeaveReachTheLibraryAndTheHostAgentInOrder) {
  // Joining with a given cluster UUID.
  auto join = Enabled(true);
  join->clusterInfo = Lindrel::MakeRef<ConfigInfo::ClusterInfo>();
  join->clusterInfo->uuid = kClusterUuid;
  EXPECT_FALSE(Update(join));
  EXPECT_TRUE(Library().IsEnabled());
  EXPECT_EQ(Library().GetClusterState().clusterUuid, kClusterUuid);
  EXPECT_EQ(log_.Count("Join given subcluster UUID: '52a1b2c3-d4e5-4f60-8a7b-8c9d0e1f2a3b'"), 1U);
  EXPECT_TRUE(PushesInOrder({"UpdateXeraProperty config.xeraHostConfig"}));

  // Every setting at once; the same cluster UUID may be given again.
  auto all = Enabled(true);
  all->clusterInfo = Lindrel::MakeRef<ConfigInfo::ClusterInfo>();
  all->clusterInfo->uuid = kClusterUuid;
  all->networkInfo = Lindrel::MakeRef<ConfigInfo::NetworkInfo>();
  auto port = Lindrel::MakeRef<ConfigInfo::NetworkInfo::PortConfig>();
  port->device = "vmk1";
  all->networkInfo->GetPort()->Append(port.Get());
  all->faultDomainInfo = Lindrel::MakeRef<ConfigInfo::FaultDomainInfo>();
  all->faultDomainInfo->name = "rack-1";
  all->storageInfo = Lindrel::MakeRef<ConfigInfo::StorageInfo>();
  all->storageInfo->autoClaimStorage = false;
  all->extendedConfig = Lindrel::MakeRef<Kiv::Xera::XeraExtendedConfig>();
  all->extendedConfig->objectRepairTimer = 90;
  all->extendedConfig->disableSiteReadLocality = true;
  all->extendedConfig->enableCustomizedSwapObject = true;
  all->extendedConfig->largeScaleClusterSupport = true;
  all->dataEfficiencyInfo = Lindrel::MakeRef<Kiv::Xera::DataEfficiencyConfig>();
  all->dataEfficiencyInfo->dedupEnabled = true;
  all->unmapConfig = Lindrel::MakeRef<Kiv::Xera::XeraUnmapConfig>();
  all->unmapConfig->enable = true;
  all->resyncIopsLimitInfo = Lindrel::MakeRef<Kiv::Xera::ResyncIopsInfo>();
  all->resyncIopsLimitInfo->resyncIops = 500;
  all->dataProtectionInfo = Lindrel::MakeRef<Kiv::Xera::DataProtectionInfo>();
  all->dataProtectionInfo->archivalTarget = Lindrel::MakeRef<Kiv::Xera::DataProtectionArchivalLocation>();
  all->dataProtectionInfo->archivalTarget->datastoreUrl = "ds:///vmfs/volumes/archive/";
  all->dataProtectionInfo->usageThreshold = 70;
  all->datastoreInfo = Lindrel::MakeRef<Kiv::Xera::DatastoreConfig>();
  auto datastore = Lindrel::MakeRef<Kiv::Xera::DatastoreSpec>();
  datastore->uuid = kDatastoreUuid;
  datastore->name = "ds-1";
  all->datastoreInfo->GetDatastores()->Append(datastore.Get());
  EXPECT_FALSE(Update(all));

  Trunctl::Xera::XeraInfo& library = Library();
  EXPECT_EQ(library.GetNuknics().size(), 1U);
  EXPECT_EQ(library.GetFaultDomainName(), "rack-1");
  EXPECT_FALSE(library.IsAutoClaimEnabled());
  EXPECT_EQ(library.GetObjectRepairTimer(), 90U);
  EXPECT_FALSE(library.IsSiteReadLocalityEnabled());
  EXPECT_TRUE(library.IsCustomizedSwapObjectEnabled());
  EXPECT_TRUE(library.IsLargeScaleClusterSupported());
  EXPECT_TRUE(library.IsDedupEnabled());
  EXPECT_TRUE(library.IsUnmapEnabled());
  EXPECT_EQ(library.GetResyncIopsLimit(), 500);
  EXPECT_EQ(library.GetArchivalTarget(), "ds:///vmfs/volumes/archive/");
  EXPECT_EQ(library.GetUsageThreshold(), 70);
  const std::vector<Trunctl::Xera::XeraDatastore> datastores = library.GetDatastores();
  EXPECT_TRUE(std::any_of(datastores.begin(), datastores.end(), [](const Trunctl::Xera::XeraDatastore& d) {
    return d.uuid == kDatastoreUuid && d.name == "ds-1";
  }));
  EXPECT_EQ(log_.Count("Adding datastore 7a1b2c3d-0000-4000-8000-0000000000d5 (ds-1)"), 1U);
  // The network first, then the datastores, then the configuration with all of it.
  EXPECT_TRUE(PushesInOrder({"UpdateXeraProperty xerasystem.nics", "RefreshNetwork", "RefreshXeraDatastore",
                             "UpdateXeraProperty config.xeraHostConfig"}));
  Lindrel::Ref<ConfigInfo> config;
  Provider().GetConfig(config, true, true);
  ASSERT_TRUE(config && config->faultDomainInfo);
  EXPECT_EQ(config->faultDomainInfo->name, "rack-1");

  // Renaming the datastore, and leaving the default one out, which stays.
  auto rename = Lindrel::MakeRef<ConfigInfoEx>();
  rename->datastoreInfo = Lindrel::MakeRef<Kiv::Xera::DatastoreConfig>();
  datastore->name = "ds-renamed";
  rename->datastoreInfo->GetDatastores()->Append(datastore.Get());
  EXPECT_FALSE(Update(rename));
  EXPECT_EQ(log_.Count("Change existing datastore 7a1b2c3d-0000-4000-8000-0000000000d5 (ds-1->ds-renamed)"),
            1U);
  EXPECT_EQ(library.GetDatastores().size(), datastores.size());

  // Leaving announces the datastores to the host agent before they go.
  (void)TakePushes();  // Forget what came before.
  EXPECT_FALSE(Update(Enabled(false)));
  EXPECT_FALSE(library.IsEnabled());
  EXPECT_EQ(log_.Count("Leaving cluster UUID: 52a1b2c3-d4e5-4f60-8a7b-8c9d0e1f2a3b"), 1U);
  EXPECT_TRUE(
      Testing::Eventually([&] { return DatastoreNotices() == std::vector<std::string>{"\"PreUnmount\""}; }));
  EXPECT_EQ(library.GetArchivalTarget(), "");  // The data protection is cleaned up.
  EXPECT_EQ(log_.Count("XERA is disabled. Closing message channels."), 1U);
  EXPECT_TRUE(PushesInOrder({"UpdateXeraProperty config.xeraHostConfig"}));

  // Leaving again finds nothing to leave.
  EXPECT_FALSE(Update(Enabled(false)));
  EXPECT_EQ(log_.Count("Leaving cluster UUID: "), 1U);
}

TEST_F(ConfigUpdateTest, AJoinWithoutAClusterUuidMakesOneAndALeaveThenJoinAtOnceKeepsTheSubscriptions) {
  EXPECT_FALSE(Update(Enabled(true)));
  ASSERT_EQ(log_.Count("Join generated subcluster UUID: '"), 1U);
  const std::string first = Library().GetClusterState().clusterUuid;
  EXPECT_EQ(first.size(), 36U);
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(Update(Enabled(false)));
    EXPECT_FALSE(Update(Enabled(true)));
  }
  EXPECT_NE(Library().GetClusterState().clusterUuid, first);
  // The last join's subscriptions follow the directory: a change of this node's entry reaches the host agent.
  TakePushes();
  const TESSREntryHeader node =
      SimTessr::ControlClient::Header(Directory().Self(), TESSREntryType::NODE, Directory().Self());
  const uint8_t value[8] = {};
  ASSERT_EQ(Directory().Control().Put(node, value), NUK_OK);
  EXPECT_TRUE(PushesInOrder({"UpdateXeraProperty runtime.xeraRuntimeInfo"}));
}

TEST_F(ConfigUpdateTest, EachLeaveOfTheSameClusterAnnouncesItsDatastores) {
  auto join = Enabled(true);
  join->clusterInfo = Lindrel::MakeRef<ConfigInfo::ClusterInfo>();
  join->clusterInfo->uuid = kClusterUuid;
  auto add = Lindrel::MakeRef<ConfigInfoEx>();
  add->datastoreInfo = Lindrel::MakeRef<Kiv::Xera::DatastoreConfig>();
  auto datastore = Lindrel::MakeRef<Kiv::Xera::DatastoreSpec>();
  datastore->uuid = kDatastoreUuid;
  datastore->name = "ds-1";
  add->datastoreInfo->GetDatastores()->Append(datastore.Get());
  for (int round = 0; round < 2; ++round) {
    ASSERT_FALSE(Update(join));
    ASSERT_FALSE(Update(add));
    EXPECT_FALSE(Update(Enabled(false)));
    EXPECT_FALSE(Library().IsEnabled());
    notices_.clear();
    EXPECT_TRUE(Testing::Eventually([&] {
      return DatastoreNotices() == std::vector<std::string>{"\"PreUnmount\""};
    })) << round;
  }
}

TEST_F(ConfigUpdateTest, AJoinRestoresTheNodesPersistedDecommissionState) {
  Trunctl::Xera::PersistedDecomState persisted;
  persisted.decommissioned = 1;
  persisted.mode = 2;
  Library().SetPersistedDecomState(persisted);
  // Nothing but `enabled`: the restore sees the membership that the library's join made.
  EXPECT_FALSE(Update(Enabled(true)));
  EXPECT_EQ(log_.Count("XERA not enabled. Nothing to restore"), 0U);
  EXPECT_EQ(log_.Count("Restored host decommission state: Decommissioned, mode: Ensure Accessibility"), 1U);

  // A restore that the library fails reports its message; the library's join stays.
  EXPECT_FALSE(Update(Enabled(false)));
  Platform::Faults::Fail("xeralib.GetPersistedDecomState");
  const FaultRef fault = Update(Enabled(true));
  Platform::Faults::Reset();
  ASSERT_TRUE(fault);
  EXPECT_EQ(dynamic_cast<Quelo::Fault::SystemError&>(*fault).reason,
            "Injected failure of xeralib.GetPersistedDecomState");
  EXPECT_EQ(log_.Count("Error joining cluster: Injected failure of xeralib.GetPersistedDecomState"), 1U);
  EXPECT_TRUE(Library().IsEnabled());
}

TEST_F(ConfigUpdateTest, WithoutEnabledTheUpdateAppliesWhatItGetsButPushesNoConfiguration) {
  JoinCluster();
  Library().SetArchivalTarget("ds:///vmfs/volumes/archive/");
  Library().SetUsageThreshold(60);
  auto spec = Lindrel::MakeRef<ConfigInfoEx>();
  spec->networkInfo = Lindrel::MakeRef<ConfigInfo::NetworkInfo>();
  auto port = Lindrel::MakeRef<ConfigInfo::NetworkInfo::PortConfig>();
  port->device = "vmk1";
  spec->networkInfo->GetPort()->Append(port.Get());
  // An empty archival target clears it; a threshold that is not set is left alone.
  spec->dataProtectionInfo = Lindrel::MakeRef<Kiv::Xera::DataProtectionInfo>();
  spec->dataProtectionInfo->archivalTarget = Lindrel::MakeRef<Kiv::Xera::DataProtectionArchivalLocation>();
  EXPECT_FALSE(Update(spec));
  EXPECT_EQ(Library().GetNuknics().size(), 1U);
  EXPECT_EQ(Library().GetArchivalTarget(), "");
  EXPECT_EQ(Library().GetUsageThreshold(), 60);
  EXPECT_TRUE(PushesInOrder({"UpdateXeraProperty xerasystem.nics", "RefreshNetwork"}));
  EXPECT_EQ(log_.Count("Queued one plend notification config.xeraHostConfig"), 0U);
}

TEST_F(ConfigUpdateTest, InterfaceConfigurationsReachTheNextConfigurationRead) {
  JoinCluster();
  const auto ports = [&] {
    Lindrel::Ref<ConfigInfo> config;
    Provider().GetConfig(config, false, false);
    std::vector<std::string> devices;
    for (size_t i = 0; config && config->networkInfo && config->networkInfo->port &&
                       i < config->networkInfo->port->GetSize();
         ++i) {
      devices.push_back(config->networkInfo->port->Get(i)->device);
    }
    return devices;
  };
  ASSERT_TRUE(ports().empty());
  auto nic = std::make_shared<Xerasvc::XeraNicConfig>();
  nic->nuknicName = "vmk1";
  nic->upstreamIpV4Address = "224.1.2.3";
  nic->downstreamIpV4Address = "224.2.3.4";
  nic->upstreamPort = 12345;
  nic->downstreamPort = 23451;
  nic->xeraTraffic = true;
  EXPECT_FALSE(Update(Lindrel::MakeRef<ConfigInfoEx>(), true, {nic}));
  EXPECT_EQ(ports(), std::vector<std::string>{"vmk1"});
}

TEST_F(ConfigUpdateTest, RefusedSpecsChangeNothingAndReachTheTaskAsTheirFaults) {
  JoinCluster();
  struct Case {
    const char* what;
    std::function<void(ConfigInfoEx&)> make;
    std::function<bool(const Quelo::MethodFault&)> fault;
    const char* logged;
  };
  const auto invalid = [](const char* property) {
    return [property](const Quelo::MethodFault& fault) {
      const auto* invalidArgument = dynamic_cast<const Quelo::Fault::InvalidArgument*>(&fault);
      return invalidArgument != nullptr && invalidArgument->invalidProperty == std::string(property);
    };
  };
  const std::vector<Case> cases = {
      {"a node UUID",
       [](ConfigInfoEx& spec) {
         spec.clusterInfo = Lindrel::MakeRef<ConfigInfo::ClusterInfo>();
         spec.clusterInfo->nodeUuid = "5e1f0000-0000-4000-8000-00000000a001";
       },
       IsA<Kiv::Fault::CannotChangeXeraNodeUuid>, "Error validating inputs: node UUID may not be specified"},
      {"another cluster UUID while enabled",
       [](ConfigInfoEx& spec) {
         spec.enabled = true;
         spec.clusterInfo = Lindrel::MakeRef<ConfigInfo::ClusterInfo>();
         spec.clusterInfo->uuid = "00000000-0000-4000-8000-000000000001";
       },
       IsA<Kiv::Fault::CannotChangeXeraClusterUuid>,
       "Cluster UUID may not be modified while enabled(given '00000000-0000-4000-8000-000000000001', current "
       "'52a1b2c3-d4e5-4f60-8a7b-8c9d0e1f2a3b')"},
      {"a repeated interface",
       [](ConfigInfoEx& spec) {
         spec.networkInfo = Lindrel::MakeRef<ConfigInfo::NetworkInfo>();
         for (int i = 0; i < 2; ++i) {
           auto port = Lindrel::MakeRef<ConfigInfo::NetworkInfo::PortConfig>();
           port->device = "vmk1";
           spec.networkInfo->GetPort()->Append(port.Get());
         }
       },
       [](const Quelo::MethodFault& fault) {
         const auto* duplicate = dynamic_cast<const Kiv::Fault::DuplicateXeraNetworkInterface*>(&fault);
         return duplicate != nullptr && duplicate->device == "vmk1";
       },
       "Error validating network info: duplicate interface names found: \"vmk1\""},
      {"disk mappings",
       [](ConfigInfoEx& spec) {
         spec.storageInfo = Lindrel::MakeRef<ConfigInfo::StorageInfo>();
         spec.storageInfo->GetDiskMapping()->Append(Lindrel::MakeRef<Kiv::Xera::Host::DiskMapping>().Get());
       },
       invalid("storageInfo.diskMapping"), "Error validating storage info: 'diskMapping' may not be set"},
      {"a fault domain name of 257 characters",
       [](ConfigInfoEx& spec) {
         spec.faultDomainInfo = Lindrel::MakeRef<ConfigInfo::FaultDomainInfo>();
         spec.faultDomainInfo->name = std::string(256, 'r') + "\xc3\xa9";
       },
       invalid("faultDomainInfo.name"),
       "Error validating faultdomain info: length of 'name' should not exceed 256"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    auto spec = Lindrel::MakeRef<ConfigInfoEx>();
    each.make(*spec);
    // Something that would change if the spec went through.
    spec->unmapConfig = Lindrel::MakeRef<Kiv::Xera::XeraUnmapConfig>();
    spec->unmapConfig->enable = true;
    const FaultRef fault = Update(spec);
    ASSERT_TRUE(fault);
    EXPECT_TRUE(each.fault(*fault));
    EXPECT_EQ(log_.Count(each.logged), 1U);
    EXPECT_FALSE(Library().IsUnmapEnabled());
  }
  EXPECT_EQ(log_.Count("Error occurs when updating XERA with method fault: "), cases.size());

  // 256 characters, counted as characters, pass.
  auto longest = Lindrel::MakeRef<ConfigInfoEx>();
  longest->faultDomainInfo = Lindrel::MakeRef<ConfigInfo::FaultDomainInfo>();
  longest->faultDomainInfo->name = std::string(255, 'r') + "\xc3\xa9";
  EXPECT_FALSE(Update(longest));
  EXPECT_EQ(Library().GetFaultDomainName(), longest->faultDomainInfo->name);

  // No spec at all.
  const FaultRef none = Update(nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(dynamic_cast<Quelo::Fault::InvalidArgument*>(none.Get()) != nullptr);
}

TEST_F(ConfigUpdateTest, ALibraryFailureIsASystemErrorAndWhatCameBeforeStays) {
  JoinCluster();
  auto spec = Lindrel::MakeRef<ConfigInfoEx>();
  spec->unmapConfig = Lindrel::MakeRef<Kiv::Xera::XeraUnmapConfig>();
  spec->unmapConfig->enable = true;
  Platform::Faults::Fail("xeralib.SetResyncIopsLimit");
  spec->resyncIopsLimitInfo = Lindrel::MakeRef<Kiv::Xera::ResyncIopsInfo>();
  spec->resyncIopsLimitInfo->resyncIops = 10;
  const FaultRef failed = Update(spec);
  ASSERT_TRUE(failed);
  const auto* systemError = dynamic_cast<Quelo::Fault::SystemError*>(failed.Get());
  ASSERT_NE(systemError, nullptr);
  EXPECT_EQ(systemError->reason, "Injected failure of xeralib.SetResyncIopsLimit");
  EXPECT_EQ(log_.Count("Error updating XERA resync iops limit config with host exception: Injected failure"),
            1U);
  EXPECT_EQ(log_.Count("Error occurs when updating XERA with error: Injected failure"), 1U);
  // No rollback: what came before stays.
  EXPECT_TRUE(Library().IsUnmapEnabled());
  Platform::Faults::Reset();
}

TEST_F(ConfigUpdateTest, FailedJoinsAndLeavesReportTheLibrarysMessageAndALeaveThatFailsSaysSoToTheHostAgent) {
  // The library refuses the join: no subscription stays, and the task gets the library's message.
  Platform::Faults::Fail("xeralib.JoinCluster");
  FaultRef fault = Update(Enabled(true));
  ASSERT_TRUE(fault);
  EXPECT_EQ(dynamic_cast<Quelo::Fault::SystemError&>(*fault).reason,
            "Injected failure of xeralib.JoinCluster");
  EXPECT_EQ(log_.Count("Error joining cluster: Injected failure of xeralib.JoinCluster"), 1U);
  EXPECT_FALSE(Library().IsEnabled());
  Platform::Faults::Reset();

  // A leave that the library refuses announces the datastores as still there.
  EXPECT_FALSE(Update(Enabled(true)));
  Platform::Faults::Fail("xeralib.LeaveCluster");
  fault = Update(Enabled(false));
  ASSERT_TRUE(fault);
  EXPECT_EQ(log_.Count("Error leaving XERA cluster: Injected failure of xeralib.LeaveCluster"), 1U);
  EXPECT_TRUE(Library().IsEnabled());
  EXPECT_TRUE(Testing::Eventually([&] {
    return DatastoreNotices() == std::vector<std::string>{"\"FailedUnmount\"", "\"PreUnmount\""};
  }));
  Platform::Faults::Reset();
}

TEST_F(ConfigUpdateTest, EncryptionGivesTheHostItsKeyAndAKeyChangeLeavesTheConfigurationQueryAnswering) {
  EXPECT_FALSE(Update(Enabled(true)));
  Library().SetAutoClaim(false);
  auto spec = Lindrel::MakeRef<ConfigInfoEx>();
  spec->encryptionInfo = Lindrel::MakeRef<Kiv::Xera::Host::EncryptionInfo>();
  Kiv::Xera::Host::EncryptionInfo& encryption = *spec->encryptionInfo;
  encryption.enabled = true;
  encryption.kekId = "kek-1";
  encryption.hostKeyId = "host-key-1";
  encryption.clientKey = "client-secret-key";
  encryption.clientCert = "client-cert";
  auto server = Lindrel::MakeRef<Kiv::Encryption::KmipServerSpec>();
  server->clusterId = Lindrel::MakeRef<Kiv::Encryption::KeyProviderId>();
  server->clusterId->id = "kms-1";
  server->info = Lindrel::MakeRef<Kiv::Encryption::KmipServerInfo>();
  server->info->name = "kms-a";
  server->info->address = "127.0.0.1";
  server->info->port = 5696;
  encryption.GetKmipServers()->Append(server.Get());
  EXPECT_FALSE(Update(spec));
  EXPECT_TRUE(Library().IsEncryptionEnabled());
  EXPECT_EQ(Library().GetKmsServers().at(0).address, "127.0.0.1");
  EXPECT_EQ(log_.Count("Initial host key set to keyId:host-key-1 (KmsClusterId:kms-1)"), 1U);

  // A switch without a value counts as on: the new host key replaces the old one by a change task, which
  // the update waits for without the object mutex.
  auto change = Lindrel::MakeRef<ConfigInfoEx>();
  change->encryptionInfo = Lindrel::MakeRef<Kiv::Xera::Host::EncryptionInfo>();
  change->encryptionInfo->hostKeyId = "host-key-2";
  Platform::Faults::Block("plend.ChangeHostKey_Task");
  auto update = std::async(std::launch::async, [&] { return Update(change); });
  ASSERT_TRUE(Testing::Eventually([] { return Platform::Faults::Fired() == 1; }));
  Lindrel::Ref<ConfigInfo> config;
  Provider().GetConfig(config, false, true);
  EXPECT_TRUE(config);
  Platform::Faults::Release();
  ASSERT_EQ(update.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(update.get());
  Platform::Faults::Reset();
  EXPECT_EQ(log_.Count("Host key changed to keyId:host-key-2 (KmsClusterId:kms-1)"), 1U);
  EXPECT_EQ(log_.Count("Refresh disk cache after turning off encryption"), 0U);
  for (const std::string& line : log_.Lines()) {
    EXPECT_EQ(line.find("client-secret-key"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace Plendsvc
