// The storage network: a port list made the library's xera interfaces, interface configurations through
// the bridge, and the push of the interface names to the host agent.

#include "network_ports.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/faults.h"
#include "provider_fixture.h"
#include "xeralib/fault_points.h"

namespace Plendsvc {
namespace {

using Kiv::Xera::Host::ConfigInfo;
using PortConfig = ConfigInfo::NetworkInfo::PortConfig;

// A port of the host's interface, with groups when given.
Lindrel::Ref<PortConfig> Port(const std::string& device, const std::string& upstream = "",
                              const std::string& downstream = "") {
  auto port = Lindrel::MakeRef<PortConfig>();
  port->device = device;
  if (!upstream.empty()) {
    port->ipConfig = Lindrel::MakeRef<Kiv::Xera::Host::IpConfig>();
    port->ipConfig->upstreamIpAddress = upstream;
    port->ipConfig->downstreamIpAddress = downstream;
  }
  return port;
}

Lindrel::Ref<ConfigInfo::NetworkInfo> Ports(const std::vector<Lindrel::Ref<PortConfig>>& ports) {
  auto info = Lindrel::MakeRef<ConfigInfo::NetworkInfo>();
  for (const auto& port : ports) {
    info->GetPort()->Append(port.Get());
  }
  return info;
}

// The default host with a second interface.
ProviderTesting::ProviderOptions WithTwoNics() {
  ProviderTesting::ProviderOptions options;
  const std::string first = R"({"name": "vmk1", "address": "10.0.0.1"})";
  options.host.insert(options.host.find(first) + first.size(),
                      R"(, {"name": "vmk2", "address": "10.0.0.2"})");
  return options;
}

class NetworkPortsTest : public ProviderTesting::ProviderTest {
 protected:
  NetworkPortsTest() : ProviderTest(WithTwoNics()) {}

  NetworkPorts& Network() { return Provider().Network(); }

  void ApplyPorts(const std::vector<Lindrel::Ref<PortConfig>>& ports) {
    const std::lock_guard lock(Provider());
    Network().UpdateNetworkPorts(*Ports(ports));
  }

  // The library's interface of that name: its (downstream, upstream) groups and ports, or empty texts.
  std::vector<std::string> Interface(const std::string& name) {
    for (const Trunctl::Xera::XeraNukNicConfig& nic : Library().GetNuknics()) {
      if (nic.GetNuknicName() == name) {
        return {XeraIpAddressText(nic.GetAgentMulticastGroup()),
                XeraIpAddressText(nic.GetMasterMulticastGroup()), std::to_string(nic.GetAgentMulticastPort()),
                std::to_string(nic.GetMasterMulticastPort())};
      }
    }
    return {};
  }

  const std::vector<std::string> kNetworkPush{"UpdateXeraProperty xerasystem.nics", "RefreshNetwork"};
};

TEST_F(NetworkPortsTest, APortListAddsRewritesAndRemovesTheXeraInterfacesAndEachChangePushesThem) {
  // A port without addresses gets the default groups and ports.
  ApplyPorts({Port("vmk1")});
  EXPECT_EQ(Interface("vmk1"), (std::vector<std::string>{"224.2.3.4", "224.1.2.3", "23451", "12345"}));
  EXPECT_EQ(log_.Count("Adding network port vmk1"), 1U);
  EXPECT_EQ(AwaitPushes(2), kNetworkPush);

  // The same groups change nothing and push nothing.
  ApplyPorts({Port("vmk1", "224.1.2.3", "224.2.3.4")});
  EXPECT_EQ(log_.Count("No change to existing network port vmk1"), 1U);
  EXPECT_EQ(log_.Count("Posting update for network configuration"), 1U);

  // New groups rewrite the interface.
  ApplyPorts({Port("vmk1", "239.1.1.1", "239.1.1.2")});
  EXPECT_EQ(Interface("vmk1"), (std::vector<std::string>{"239.1.1.2", "239.1.1.1", "23451", "12345"}));
  EXPECT_EQ(AwaitPushes(2), kNetworkPush);

  // A list without the interface takes its xera traffic away.
  ApplyPorts({});
  EXPECT_TRUE(Interface("vmk1").empty());
  EXPECT_EQ(log_.Count("Removing existing network port vmk1"), 1U);
  EXPECT_EQ(AwaitPushes(2), kNetworkPush);
}

TEST_F(NetworkPortsTest, LibraryRefusalsBecomeSystemErrorsAndBadAddressesPassAsTheyAre) {
  // The host has no such interface.
  try {
    ApplyPorts({Port("vmk9")});
    FAIL() << "no fault";
  } catch (const Quelo::Fault::SystemError::Exception& error) {
    EXPECT_NE(error.GetFault()->reason.find("vmk9"), std::string::npos) << error.GetFault()->reason;
  }
  EXPECT_EQ(log_.Count("Error updating XERA network: "), 1U);
  EXPECT_THROW(ApplyPorts({Port("vmk1", "not-an-address", "224.2.3.4")}),
               Trunctl::Lib::InvalidAddressException);
  EXPECT_TRUE(Interface("vmk1").empty());
}

TEST_F(NetworkPortsTest, InterfaceConfigurationsGoThroughTheBridgeAndPushOnlyWhenTheyChange) {
  auto nic = std::make_shared<Xerasvc::XeraNicConfig>();
  nic->nuknicName = "vmk1";
  nic->upstreamIpV4Address = "224.1.2.3";
  nic->downstreamIpV4Address = "224.2.3.4";
  nic->upstreamPort = 12345;
  nic->downstreamPort = 23451;
  nic->xeraTraffic = true;
  nic->witnessTraffic = true;
  {
    const std::lock_guard lock(Provider());
    EXPECT_TRUE(Network().UpdateNetworkConfig({nic}));
  }
  const std::vector<std::string> pushed = AwaitPushes(2);
  EXPECT_EQ(pushed, kNetworkPush);
  {
    const std::lock_guard lock(Provider());
    EXPECT_FALSE(Network().UpdateNetworkConfig({nic}));
  }
  EXPECT_EQ(log_.Count("Posting update for adv network configuration"), 1U);

  // The push lists the interface under both kinds of traffic.
  (void)TakePushes();  // Forget what came before.
  Network().PushNicConfigs();
  const std::vector<SimPlend::CallEntry> calls = TakeAgentCalls();
  const auto property = std::find_if(calls.begin(), calls.end(), [](const SimPlend::CallEntry& call) {
    return call.method == "UpdateXeraProperty";
  });
  ASSERT_NE(property, calls.end());
  const std::string& text = property->arguments.at("property");
  EXPECT_NE(text.find("\"xera\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"witness\""), std::string::npos) << text;
  size_t names = 0;
  for (size_t at = text.find("\"vmk1\""); at != std::string::npos; at = text.find("\"vmk1\"", at + 1)) {
    ++names;
  }
  EXPECT_EQ(names, 2U) << text;

  // An address that the address classes refuse is the library's exception, turned into a fault.
  nic->upstreamIpV6Address = "not-an-address";
  const std::lock_guard lock(Provider());
  EXPECT_THROW(Network().UpdateNetworkConfig({nic}), Quelo::Fault::SystemError::Exception);
  EXPECT_EQ(log_.Count("Error updating XERA network with host exception: "), 1U);
}

TEST_F(NetworkPortsTest, AFailedInterfaceRefreshEndsTheWalkAndIsOnlyLogged) {
  ApplyPorts({Port("vmk1"), Port("vmk2")});
  const std::lock_guard lock(Provider());
  Network().RefreshXeraNuknics();
  EXPECT_EQ(Platform::Faults::Calls("xeralib.RefreshNuknic"), 2U);
  // The first interface fails; the second is not asked for.
  Platform::Faults::Fail("xeralib.RefreshNuknic");
  Provider().RefreshXeraNuknics();
  EXPECT_EQ(Platform::Faults::Calls("xeralib.RefreshNuknic"), 3U);
  EXPECT_EQ(log_.Count("Error getting nuknic info: Could not retrieve nuknic info: Injected failure of "
                       "xeralib.RefreshNuknic"),
            1U);
  Platform::Faults::Reset();
}

}  // namespace
}  // namespace Plendsvc
