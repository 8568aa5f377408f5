// The configuration query over the simulated host: what it caches, what it reads on every call, and the
// two forms it answers in.

#include "config_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/faults.h"
#include "provider_fixture.h"
#include "testing/support.h"
#include "xera/storage_types.h"

namespace Plendsvc {
namespace {

namespace Host = Kiv::Xera::Host;

class ConfigCacheTest : public ProviderTesting::ProviderTest {
 protected:
  ~ConfigCacheTest() override { Platform::Faults::Reset(); }

  Lindrel::Ref<Host::ConfigInfo> Query(bool refresh, bool extended) {
    Lindrel::Ref<Host::ConfigInfo> config;
    Provider().GetConfig(config, refresh, extended);
    return config;
  }
  // The host agent's disk queries and the bridge's storage-information reads since the last call.
  std::pair<size_t, uint64_t> Reads() {
    size_t agent = 0;
    for (const SimPlend::CallEntry& call : TakeAgentCalls()) {
      agent += call.targetId == "storageSystem" && call.method == "storageDeviceInfo" ? 1 : 0;
    }
    const uint64_t groups = Platform::Faults::Calls("xeralib.QueryDiskGroups");
    Platform::Faults::Reset();
    return {agent, groups};
  }
};

TEST_F(ConfigCacheTest, TheBasicFormIsRebuiltOnRefreshAndCachedOtherwise) {
  Library().InitializeDiskGroup("naa.ssd1", {"naa.hdd1"}, {});
  JoinCluster();
  (void)Reads();

  const auto basic = Query(true, false);
  EXPECT_EQ(basic->_GetDataType(), Quelo::GetDoType<Host::ConfigInfo>()) << "no extension fields";
  EXPECT_EQ(basic->enabled, true);
  ASSERT_NE(basic->hostSystem, nullptr);
  EXPECT_EQ(basic->hostSystem->GetValue(), "ha-host");
  ASSERT_NE(basic->storageInfo, nullptr);
  ASSERT_EQ(basic->storageInfo->GetDiskMapping()->GetSize(), 1u);
  EXPECT_EQ(basic->clusterInfo->uuid, ProviderTesting::kClusterUuid);
  const auto [agentFirst, groupsFirst] = Reads();
  EXPECT_EQ(agentFirst, 1u);
  EXPECT_GT(groupsFirst, 0u);

  // Without refresh the caches answer: no disk query, no storage read; each answer is a copy of its own.
  const auto cached = Query(false, false);
  EXPECT_NE(cached.Get(), basic.Get());
  EXPECT_NE(cached->storageInfo.Get(), basic->storageInfo.Get());
  EXPECT_EQ(Reads(), (std::pair<size_t, uint64_t>{0, 0}));

  // A disk change marks the storage information out of date: it is read again, the disk list is not.
  Library().InitializeDiskGroup("naa.ssd2", {"naa.hdd2"}, {});
  Provider().Config().InvalidateStorageInfo();
  EXPECT_EQ(Query(false, false)->storageInfo->GetDiskMapping()->GetSize(), 2u);
  const auto [agentAfter, groupsAfter] = Reads();
  EXPECT_EQ(agentAfter, 0u);
  EXPECT_GT(groupsAfter, 0u);
}

TEST_F(ConfigCacheTest, TheExtendedFormReadsTheLibraryOnEveryCall) {
  JoinCluster();
  Library().SetUnmap(true);
  Library().SetObjectRepairTimer(90);
  Library().SetSiteReadLocality(false);
  auto nic = std::make_shared<Xerasvc::XeraNicConfig>();
  nic->nuknicName = "vmk1";
  nic->upstreamIpV4Address = "224.1.2.3";
  nic->downstreamIpV4Address = "224.2.3.4";
  nic->upstreamPort = 12345;
  nic->downstreamPort = 23451;
  nic->xeraTraffic = true;
  Provider().Bridge().UpdateNetworkConfig({nic});
  Trunctl::Xera::KmsInfo server;
  server.name = "kms-a";
  server.kmsClusterId = "c1";
  server.address = "kms-a.example";
  server.port = 5696;
  server.retryCount = 3;
  server.userName = "kept-back";
  Library().SetKmsServers({server}, false);
  Library().SetDekGeneration(0);
  const auto first =
      Lindrel::Ref<Host::ConfigInfoEx>(dynamic_cast<Host::ConfigInfoEx*>(Query(false, true).Get()));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->unmapConfig->enable);
  EXPECT_EQ(first->extendedConfig->objectRepairTimer, 90);
  EXPECT_EQ(first->extendedConfig->disableSiteReadLocality, true);
  EXPECT_EQ(first->extendedConfig->enableCustomizedSwapObject, Library().IsCustomizedSwapObjectEnabled());
  EXPECT_FALSE(first->dataEfficiencyInfo->compressionEnabled.has_value());
  EXPECT_EQ(first->resyncIopsLimitInfo, nullptr) << "feature 15 is off";
  EXPECT_EQ(first->dataProtectionInfo, nullptr) << "feature 9 is off";
  ASSERT_NE(first->datastoreInfo, nullptr);
  ASSERT_EQ(first->datastoreInfo->GetDatastores()->GetSize(), 1u) << "the default datastore is listed";
  EXPECT_EQ(first->datastoreInfo->GetDatastores()->Get(0)->uuid, Library().GetDatastores().at(0).uuid);
  ASSERT_NE(first->encryptionInfo, nullptr);
  EXPECT_FALSE(first->encryptionInfo->clientKey.has_value()) << "none was given";
  EXPECT_EQ(first->encryptionInfo->dekGenerationId, 0) << "a generation 0 that the library has";
  ASSERT_EQ(first->encryptionInfo->GetKmipServers()->GetSize(), 1u);
  const Kiv::Encryption::KmipServerSpec& spec = *first->encryptionInfo->GetKmipServers()->Get(0);
  EXPECT_EQ(spec.clusterId->id, "c1");
  EXPECT_EQ(spec.info->address, "kms-a.example");
  EXPECT_EQ(spec.info->port, 5696);
  EXPECT_EQ(spec.info->retryCount, 3);
  EXPECT_FALSE(spec.info->proxyPort.has_value()) << "-1 is unset";
  EXPECT_FALSE(spec.info->protocol.has_value()) << "empty is unset";
  EXPECT_FALSE(spec.userName.has_value());

  // The interface carries xera traffic only: one traffic type, and no IPv6 groups.
  ASSERT_EQ(first->networkInfo->GetPort()->GetSize(), 1u);
  auto* port = dynamic_cast<Host::PortConfigEx*>(first->networkInfo->GetPort()->Get(0));
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->device, "vmk1");
  EXPECT_EQ(port->GetTrafficTypes()->GetValues(), std::vector<std::string>{"xera"});
  auto* ip = dynamic_cast<Host::IpConfigEx*>(port->ipConfig.Get());
  ASSERT_NE(ip, nullptr);
  EXPECT_EQ(ip->upstreamIpAddress, "224.1.2.3");
  EXPECT_EQ(ip->downstreamIpAddress, "224.2.3.4");
  EXPECT_FALSE(ip->upstreamIpV6Address.has_value());
  EXPECT_FALSE(ip->downstreamIpV6Address.has_value());

  Library().SetUnmap(false);
  const auto second =
      Lindrel::Ref<Host::ConfigInfoEx>(dynamic_cast<Host::ConfigInfoEx*>(Query(false, true).Get()));
  EXPECT_FALSE(second->unmapConfig->enable) << "not cached";
}

TEST_F(ConfigCacheTest, AFailedDiskQueryLeavesBeforeTheLockAndKeepsTheCachedList) {
  (void)Query(true, false);
  Platform::Faults::Fail("plend.storageDeviceInfo");
  EXPECT_THROW(Query(true, false), Quelo::Fault::SystemError::Exception);
  EXPECT_FALSE(Provider().IsLocked());
  (void)Reads();
  EXPECT_NE(Query(false, false)->storageInfo, nullptr);
  EXPECT_EQ(Reads().first, 0u) << "the list read before still answers";
}

// The host agent reports no disks while the library has a disk group: the bridge asks for a disk refresh.
TEST_F(ConfigCacheTest, AStorageReadThatAsksForADiskRefreshStartsItAndIsReadAgain) {
  Library().InitializeDiskGroup("naa.ssd1", {"naa.hdd1"}, {});
  Testing::WriteFile(
      "/etc/drumel/host.json",
      R"({"nodeUuid": ")" + SimTessr::EngineOptions::DefaultSelf().ToString() + R"(", "disks": []})");
  (void)Reads();
  const auto config = Query(true, false);
  EXPECT_NE(config->storageInfo, nullptr) << "the storage information still answers";
  EXPECT_TRUE(log_.Contains("Rescheduling XERA cache refresh."));
  ASSERT_TRUE(Testing::Eventually([] {
    const auto waits = Platform::Clock::PendingWaits();
    return std::find(waits.begin(), waits.end(), Platform::Clock::duration(std::chrono::seconds(30))) !=
           waits.end();
  })) << "the disk refresh is armed";
  EXPECT_GT(Reads().second, 0u);
  (void)Query(false, false);
  EXPECT_GT(Reads().second, 0u) << "read again, since it was not marked current";
}

// A host configuration read without the object mutex (`IsXeraEnabled`) that ends after a query has rebuilt
// the storage information must not put back the storage information it started from.
TEST_F(ConfigCacheTest, AConcurrentHostConfigurationReadKeepsTheNewerStorageInformation) {
  Library().InitializeDiskGroup("naa.ssd1", {"naa.hdd1"}, {});
  JoinCluster();
  ASSERT_EQ(Query(true, false)->storageInfo->GetDiskMapping()->GetSize(), 1u);

  Provider().Config().InvalidateHostConfig();
  Platform::Faults::Block("xeralib.Refresh");
  std::thread reader([this] { (void)Provider().Config().IsXeraEnabled(); });
  ASSERT_TRUE(Testing::Eventually([] { return Platform::Faults::Fired() == 1; }));
  Library().InitializeDiskGroup("naa.ssd2", {"naa.hdd2"}, {});
  Provider().Config().InvalidateStorageInfo();
  EXPECT_EQ(Query(false, false)->storageInfo->GetDiskMapping()->GetSize(), 2u);
  Platform::Faults::Release();
  reader.join();

  EXPECT_EQ(Query(false, false)->storageInfo->GetDiskMapping()->GetSize(), 2u);
  const auto extended = Query(false, true);
  ASSERT_NE(extended->hostSystem, nullptr);
  EXPECT_EQ(extended->storageInfo->GetDiskMapping()->GetSize(), 2u);
}

TEST_F(ConfigCacheTest, EnabledFollowsTheHostConfigurationOnceItIsMarkedOutOfDate) {
  EXPECT_FALSE(Provider().Config().IsXeraEnabled());
  JoinCluster();
  EXPECT_FALSE(Provider().Config().IsXeraEnabled()) << "the configuration read before is still current";
  Provider().Config().InvalidateHostConfig();
  EXPECT_TRUE(Provider().Config().IsXeraEnabled());
  EXPECT_EQ(Provider().Config().CachedClusterUuid(), ProviderTesting::kClusterUuid);
}

}  // namespace
}  // namespace Plendsvc
