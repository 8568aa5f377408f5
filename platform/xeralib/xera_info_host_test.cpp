#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/faults.h"
#include "testing/support.h"
#include "xeralib/fault_points.h"
#include "xeralib/xera_info.h"

namespace Trunctl::Xera {
namespace {

TEST(NetworkAddressTest, AddressesAreCheckedAndGivenBackUnchanged) {
  struct Case {
    const char* text;
    bool v4;
    bool v6;
  };
  const Case cases[] = {
      {"224.1.2.3", true, false},      {"0.0.0.0", true, false},     {"", false, true},
      {"224.1.2", false, false},       {"224.01.2.3", false, false}, {"256.1.2.3", false, false},
      {" 224.1.2.3", false, false},    {"ff19::2:3:4", false, true}, {"FF19::2:3:4", false, true},
      {"::ffff:1.2.3.4", false, true}, {"ff19:::1", false, false},   {"vmk1", false, false},
  };
  for (const Case& test : cases) {
    if (test.v4) {
      EXPECT_EQ(Network::Ipv4Address(test.text).GetStringAddress(), test.text);
    } else {
      EXPECT_THROW(Network::Ipv4Address(test.text), Lib::InvalidAddressException) << test.text;
    }
    if (test.v6) {
      EXPECT_EQ(Network::Ipv6Address(test.text).GetStringAddress(), test.text);
    } else {
      EXPECT_THROW(Network::Ipv6Address(test.text), Lib::InvalidAddressException) << test.text;
    }
  }
  EXPECT_THROW(Network::Ipv4Address(std::string("1.2.3.4\0", 8)), Lib::InvalidAddressException);
}

// The process's model reads the host from the root at its first use, which is in this test.
TEST(XeraInfoHostTest, OperationsPassTheirFaultPointsAndRefreshReportsOtherWriters) {
  const Testing::TempRoot root;
  Testing::WriteFile("/etc/drumel/host.json", R"({"nics": [{"name": "vmk1", "address": "10.0.0.1"}]})");
  std::atomic<int> syncs{0};
  XeraInfo::syncConfigurationCallback = [&]() { ++syncs; };
  XeraInfo2 info;

  Platform::Faults::Fail("xeralib.StoreNuknic2", 1, kInjectXeraCtlException);
  const XeraNukNicConfig2 nic("vmk1", Network::Ipv4Address("224.2.3.4"), Network::Ipv6Address(""),
                              Network::Ipv4Address("224.1.2.3"), Network::Ipv6Address(""), 23451, 12345, true,
                              false);
  EXPECT_THROW(info.StoreNuknic2(nic), Lib::Xera::XeraCtlException);
  EXPECT_TRUE(info.GetNuknics2().empty());
  info.StoreNuknic2(nic);
  EXPECT_EQ(info.GetNuknics().at(0).GetNuknicName(), "vmk1");
  EXPECT_EQ(Platform::Faults::Calls("xeralib.StoreNuknic2"), 2U);

  info.Refresh();
  EXPECT_EQ(syncs, 0);
  // Another process of the host writes the state.
  std::string state = Testing::ReadFile("/etc/drumel/xeralib/host.json");
  state.replace(state.find("\"unmap\": false"), 14, "\"unmap\": true");
  Testing::WriteFile("/etc/drumel/xeralib/host.json", state);
  info.Refresh();
  EXPECT_EQ(syncs, 1);
  EXPECT_TRUE(info.IsUnmapEnabled());
  XeraInfo::syncConfigurationCallback = nullptr;
}

}  // namespace
}  // namespace Trunctl::Xera
