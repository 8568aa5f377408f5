#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/base_types.h"
#include "testing/bridge_fixture.h"
#include "xera/storage_host_types.h"
#include "xeralib/fault_points.h"

namespace Xerasvc {
namespace {

using Trunctl::Xera::XeraIpAddress;
using Trunctl::Xera::XeraNukNicConfig2;
using Strings = std::vector<std::string>;

class NetworkConfigTest : public Testing::BridgeTest {
 protected:
  NetworkConfigTest()
      : BridgeTest(R"({"nics": [{"name": "vmk1"}, {"name": "vmk2"}, {"name": "VMK1"}, {"name": "vmk3"}]})") {}

  static std::shared_ptr<XeraNicConfig> Wanted(const std::string& name, bool witness = false) {
    return std::make_shared<XeraNicConfig>(
        XeraNicConfig{name, "224.1.2.3", "224.2.3.4", "ff19::1:2:3", "", 12345, 23451, true, witness});
  }

  // An interface stored with its own unicast port, TTL and UUID, as the request above would have it.
  void Store(const std::string& name, bool witness = false) {
    Library().StoreNuknic2(XeraNukNicConfig2(
        name, Trunctl::Network::Ipv4Address("224.2.3.4"), Trunctl::Network::Ipv6Address(""),
        Trunctl::Network::Ipv4Address("224.1.2.3"), Trunctl::Network::Ipv6Address("ff19::1:2:3"), 23451,
        12345, 4000, 9, true, witness, "5f0c2a3e-0000-4000-8000-00000000000" + std::to_string(name.size())));
  }

  std::vector<XeraNicConfig> Interfaces() {
    std::vector<XeraNicConfig> interfaces;
    bridge_->RefreshXeraInfo(interfaces, false);
    return interfaces;
  }
};

TEST_F(NetworkConfigTest, AnEmptyRequestRemovesEveryInterfaceForBothKindsOfTraffic) {
  EXPECT_FALSE(bridge_->UpdateNetworkConfig({}));
  Store("vmk1");
  Store("vmk2");
  Calls();
  EXPECT_TRUE(bridge_->UpdateNetworkConfig({}));
  EXPECT_EQ(Calls(),
            (Strings{"GetNuknics2", "RemoveNuknic", "RemoveNuknic", "RemoveNuknic", "RemoveNuknic"}));
  EXPECT_TRUE(Interfaces().empty());
  EXPECT_TRUE(log_.Contains("Removd existing network port vmk2"));
}

TEST_F(NetworkConfigTest, ARepeatedNameIsRefusedBeforeAnythingChanges) {
  Store("vmk1");
  Calls();
  try {
    bridge_->UpdateNetworkConfig({Wanted("vmk2"), Wanted("VMK1"), Wanted("vmk2")});
    FAIL() << "accepted";
  } catch (const Kiv::Fault::DuplicateXeraNetworkInterface::Exception& error) {
    EXPECT_EQ(error.GetFault()->device, "vmk2");
  }
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(log_.Contains("Error validating nic info: duplicate interface names found: \"vmk2\""));

  // Names that differ in case are distinct interfaces.
  EXPECT_TRUE(bridge_->UpdateNetworkConfig({Wanted("vmk1"), Wanted("VMK1")}));
  EXPECT_EQ(Interfaces().size(), 2U);
}

// vmk1 is as requested, vmk2 differs in its witness flag alone, and vmk3 is new.
TEST_F(NetworkConfigTest, AddsNewInterfacesFirstThenRewritesOnlyThoseThatDiffer) {
  Store("vmk1");
  Store("vmk2");
  Calls();
  EXPECT_TRUE(bridge_->UpdateNetworkConfig({Wanted("vmk1"), Wanted("vmk2", true), Wanted("vmk3")}));
  EXPECT_EQ(Calls(), (Strings{"GetNuknics2", "StoreNuknic2", "StoreNuknic2"}));
  EXPECT_TRUE(log_.Contains("Adding network port vmk3"));
  EXPECT_TRUE(log_.Contains("No change to existing network port vmk1"));
  EXPECT_TRUE(log_.Contains("Updated existing network port vmk2"));
  EXPECT_TRUE(log_.Contains("Dump IP config from XeraInfo:2"));
  EXPECT_TRUE(log_.Contains("Nuknic name[2]: vmk3"));

  const std::vector<XeraNukNicConfig2> stored = Library().GetNuknics2();
  ASSERT_EQ(stored.size(), 3U);
  EXPECT_EQ(stored[1].GetNuknicName(), "vmk2");
  EXPECT_TRUE(stored[1].witnessTraffic);
  EXPECT_EQ(stored[1].GetHostUnicastPort(), 4000);
  EXPECT_EQ(stored[1].GetMulticastTTL(), 9);
  EXPECT_EQ(stored[1].GetIfaceUuid(), "5f0c2a3e-0000-4000-8000-000000000004");
  EXPECT_EQ(stored[2].GetHostUnicastPort(), Trunctl::Xera::kDefaultHostUnicastPort);
  EXPECT_FALSE(bridge_->UpdateNetworkConfig({Wanted("vmk1"), Wanted("vmk2", true), Wanted("vmk3")}));
}

TEST_F(NetworkConfigTest, LibraryFailuresBecomeSystemErrorsAndAddressRefusalsPassUnchanged) {
  Store("vmk1", true);
  try {
    bridge_->UpdateNetworkConfig({Wanted("vmk1", true), Wanted("vmk9", true)});
    FAIL() << "accepted";
  } catch (const Quelo::Fault::SystemError::Exception& error) {
    EXPECT_EQ(error.GetFault()->reason, "The host has no network interface vmk9");
  }
  EXPECT_TRUE(log_.Contains("Error updating XERA network: The host has no network interface vmk9"));

  // What was done before the failure stays.
  Platform::Faults::Fail("xeralib.RemoveNuknic", 2, Trunctl::kInjectXeraCtlException);
  EXPECT_THROW(bridge_->UpdateNetworkConfig({}), Quelo::Fault::SystemError::Exception);
  ASSERT_EQ(Interfaces().size(), 1U);
  EXPECT_FALSE(Interfaces()[0].xeraTraffic);

  auto bad = Wanted("vmk2");
  bad->upstreamIpV4Address = "224.1.2";
  EXPECT_THROW(bridge_->UpdateNetworkConfig({bad}), Trunctl::Lib::InvalidAddressException);
}

TEST_F(NetworkConfigTest, RefreshListsTheInterfacesEvenWhenTheRefreshFails) {
  Store("vmk1");
  Calls();
  Platform::Faults::Fail("xeralib.Refresh", 1, Trunctl::kInjectXeraCtlException);
  std::vector<XeraNicConfig> interfaces{XeraNicConfig{"earlier"}};
  bridge_->RefreshXeraInfo(interfaces, true);
  EXPECT_EQ(Calls(), (Strings{"Refresh", "GetNuknics2"}));
  EXPECT_TRUE(log_.Contains("Failed to refresh XERA info Injected failure of xeralib.Refresh"));
  ASSERT_EQ(interfaces.size(), 2U);
  EXPECT_EQ(interfaces[1],
            (XeraNicConfig{"vmk1", "224.1.2.3", "224.2.3.4", "ff19::1:2:3", "", 12345, 23451, true, false}));

  Platform::Faults::Fail("xeralib.GetNuknics2", 1, Trunctl::kInjectXeraCtlException);
  EXPECT_THROW(bridge_->RefreshXeraInfo(interfaces, false), Trunctl::Lib::Xera::XeraCtlException);
  EXPECT_EQ(interfaces.size(), 2U);
}

TEST_F(NetworkConfigTest, NetworkInformationPairsUpstreamWithTheMasterGroup) {
  auto config = Lindrel::MakeRef<Kiv::Xera::Host::ConfigInfoEx>();
  MarshalNetworkInfo(Library(), config.Get());
  ASSERT_NE(config->networkInfo, nullptr);
  EXPECT_EQ(config->networkInfo->port, nullptr);

  Store("vmk1");
  Store("vmk2");
  MarshalNetworkInfo(Library(), config.Get());
  ASSERT_EQ(config->networkInfo->port->GetSize(), 2U);
  const auto* port = config->networkInfo->port->Get(1);
  EXPECT_EQ(port->device, "vmk2");
  EXPECT_EQ(port->ipConfig->upstreamIpAddress, "224.1.2.3");
  EXPECT_EQ(port->ipConfig->downstreamIpAddress, "224.2.3.4");
}

TEST_F(NetworkConfigTest, AFailedFaultDomainReadLeavesTheInformationWithoutAName) {
  Library().SetFaultDomain("rack-1");
  auto config = Lindrel::MakeRef<Kiv::Xera::Host::ConfigInfoEx>();
  MarshalFaultDomainInfo(*logger_, Library(), config.Get());
  EXPECT_EQ(config->faultDomainInfo->name, "rack-1");

  Platform::Faults::Fail("xeralib.GetFaultDomainName", 1, Trunctl::kInjectStorageException);
  MarshalFaultDomainInfo(*logger_, Library(), config.Get());
  ASSERT_NE(config->faultDomainInfo, nullptr);
  EXPECT_EQ(config->faultDomainInfo->name, "");
  EXPECT_TRUE(
      log_.Contains("Error retrieving host fault domain info when marshalling: Injected failure of "
                    "xeralib.GetFaultDomainName"));
}

TEST_F(NetworkConfigTest, ConfigurationInformationSurvivesFailedSteps) {
  Lindrel::Ref<Kiv::Xera::Host::ConfigInfoEx> config;
  bridge_->GetConfigInfo(config);
  ASSERT_NE(config, nullptr);
  EXPECT_FALSE(config->enabled.value_or(true));
  ASSERT_NE(config->networkInfo, nullptr);
  EXPECT_EQ(config->networkInfo->port, nullptr);

  Store("vmk1");
  Library().JoinCluster("52a1b2c3-d4e5-4f60-8a7b-8c9d0e1f2a3b", true, false);
  Platform::Faults::Fail("xeralib.GetNuknics", 1, Trunctl::kInjectXeraCtlException);
  Platform::Faults::Fail("xeralib.GetFaultDomainName", 1, Trunctl::kInjectXeraCtlException);
  bridge_->GetConfigInfo(config);
  EXPECT_TRUE(config->enabled.value_or(false));
  EXPECT_EQ(config->clusterInfo->uuid.value_or(""), "52a1b2c3-d4e5-4f60-8a7b-8c9d0e1f2a3b");
  EXPECT_EQ(config->networkInfo->port, nullptr);  // Left as the first call made it.
  EXPECT_EQ(config->faultDomainInfo->name, "");
  EXPECT_TRUE(log_.Contains("Error getting network info: Injected failure of xeralib.GetNuknics"));
}

}  // namespace
}  // namespace Xerasvc
