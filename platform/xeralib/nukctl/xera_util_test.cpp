#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "../fault_domain.h"
#include "../lib_log.h"
#include "base/faults.h"
#include "testing/support.h"
#include "xeralib/fault_points.h"
#include "xeralib/nukctl.h"
#include "xeralib/xera_info.h"

namespace NukCtl::Xera {
namespace {

constexpr const char* kCluster = "52a1b2c3-d4e5-4f60-8a7b-8c9d0e1f2a3b";

// The process's host is read at its first use, which is in each test: the test program forgets it between
// tests.
class XeraUtilTest : public ::testing::Test {
 protected:
  XeraUtilTest() {
    ::Testing::WriteFile("/etc/drumel/host.json", R"({
      "nodeUuid": "5f0c2a3e-0000-4000-8000-000000000001",
      "features": [9, 16],
      "stretched": true,
      "peers": [{"nodeUuid": "5f0c2a3e-0000-4000-8000-000000000002", "diskVersion": 17}],
      "disks": [{"name": "naa.ssd1", "ssd": true, "capacityBytes": 400000000000},
                {"name": "naa.hdd1", "capacityBytes": 4000000000000}]})");
  }
  ~XeraUtilTest() override {
    Platform::Faults::Reset();
    Trunctl::LibLog::Install({}, 0);  // A test's own log function goes with the test.
  }

  ::Testing::TempRoot root_;
  Trunctl::Xera::XeraInfo2 info_;
};

TEST_F(XeraUtilTest, AnswersFromTheHostAndItsMembership) {
  EXPECT_TRUE(XeraUtil::IsXeraFeatureEnabled(XERAFeature::kDataProtection));
  EXPECT_FALSE(XeraUtil::IsXeraFeatureEnabled(XERAFeature::kResyncIopsLimit));
  EXPECT_FALSE(XeraUtil::IsAutoRestoreDecomStateDisabled());
  EXPECT_FALSE(XeraUtil::IsInStretchedClusterModeQsn());
  EXPECT_TRUE(XeraUtil::GetXeraContainerIds().empty());
  EXPECT_EQ(XeraUtil::GetMaxDiskVersionInCluster(), 0U);
  EXPECT_EQ(XeraUtil::GetFaultDomainId(), "5f0c2a3e-0000-4000-8000-000000000001");

  info_.InitializeDiskGroup("naa.ssd1", {"naa.hdd1"}, {});
  const uint32_t own = XeraUtil::GetMaxDiskVersionInCluster();
  EXPECT_GT(own, 0U);
  info_.JoinCluster(kCluster, true, false);
  EXPECT_TRUE(XeraUtil::IsInStretchedClusterModeQsn());
  EXPECT_EQ(XeraUtil::GetMaxDiskVersionInCluster(), std::max(own, 17U));
  info_.AddDatastore({"11111111-2222-4333-8444-555555555555", "archive", false});
  EXPECT_EQ(XeraUtil::GetXeraContainerIds(),
            (std::vector<std::string>{"xera:52a1b2c3d4e54f60-8a7b8c9d0e1f2a3b",
                                      "xera:1111111122224333-8444555555555555"}));

  // A fault domain's UUID follows from its name alone.
  info_.SetFaultDomain("rack-1");
  const std::string rack = XeraUtil::GetFaultDomainId();
  EXPECT_EQ(rack, Trunctl::Xera::FaultDomainUuid("rack-1")->ToString());  // As the directory entries have it.
  EXPECT_NE(rack, "5f0c2a3e-0000-4000-8000-000000000001");
  info_.SetFaultDomain("rack-2");
  EXPECT_NE(XeraUtil::GetFaultDomainId(), rack);
  info_.SetFaultDomain("rack-1");
  EXPECT_EQ(XeraUtil::GetFaultDomainId(), rack);

  Platform::Faults::Fail("xeranukctl.IsWitnessNode", 1, Trunctl::kInjectXeraCtlException);
  EXPECT_THROW(XeraUtil::IsWitnessNode(), Trunctl::Lib::Xera::XeraCtlException);
  EXPECT_FALSE(XeraUtil::IsWitnessNode());
}

TEST_F(XeraUtilTest, TheSharedSecretStaysTheSameAndIsNotKeptInTheClear) {
  EXPECT_EQ(XeraUtil::FetchXeraSharedSecret(false), "");
  const std::string secret = XeraUtil::FetchXeraSharedSecret(true);
  EXPECT_EQ(secret.size(), 64U);
  EXPECT_EQ(XeraUtil::FetchXeraSharedSecret(false), secret);
  EXPECT_EQ(XeraUtil::FetchXeraSharedSecret(true), secret);
  EXPECT_EQ(::Testing::ReadFile("/var/run/drumel/xeralib/shared-secret").find(secret), std::string::npos);
}

TEST_F(XeraUtilTest, TheLibraryLogGoesToTheInstalledFunctionCut) {
  std::vector<std::pair<int, std::string>> lines;
  EXPECT_FALSE(XeraUtil::InitLibLogger(nullptr, 10));
  EXPECT_FALSE(XeraUtil::InitLibLogger([&](int, std::string_view) {}, 0));
  ASSERT_TRUE(XeraUtil::InitLibLogger(
      [&](int level, std::string_view line) { lines.emplace_back(level, std::string(line)); }, 12));
  info_.SetUnmap(true);
  EXPECT_THROW(info_.SetUsageThreshold(200), Trunctl::Lib::Xera::XeraCtlException);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], (std::pair<int, std::string>{5, "SetUnmap don"}));
  EXPECT_EQ(lines[1].first, 3);
  EXPECT_EQ(lines[1].second, "SetUsageThre");
}

TEST_F(XeraUtilTest, ParsesAuditReports) {
  struct Case {
    const char* report;
    bool parsed;
    int32_t nodes;
    int32_t onNew;
    int32_t onExisting;
    const char* detail;
  };
  const Case cases[] = {
      {"1,200,300,needs a node", true, 1, 200, 300, "needs a node"},
      {"0,0,0,", true, 0, 0, 0, ""},
      {"2,5,7,a,b,c", true, 2, 5, 7, "a,b,c"},
      {"1,200,300", false, 0, 0, 0, ""},
      {"1,x,300,d", false, 0, 0, 0, ""},
      {",1,2,d", false, 0, 0, 0, ""},
      {"1 ,2,3,d", false, 0, 0, 0, ""},
      {"99999999999,2,3,d", false, 0, 0, 0, ""},
      {"", false, 0, 0, 0, ""},
  };
  for (const Case& test : cases) {
    int32_t nodes = 0;
    int32_t onNew = 0;
    int32_t onExisting = 0;
    std::string detail;
    EXPECT_EQ(XeraUtil::ParseAuditReport(test.report, nodes, onNew, onExisting, detail), test.parsed)
        << test.report;
    if (test.parsed) {
      EXPECT_EQ(nodes, test.nodes);
      EXPECT_EQ(onNew, test.onNew);
      EXPECT_EQ(onExisting, test.onExisting);
      EXPECT_EQ(detail, test.detail);
    }
  }
}

std::atomic<int> gTerminations{0};

TEST_F(XeraUtilTest, StopsTheDaemonOnlyWhenThePidFileNamesThisProcess) {
  struct sigaction action {};
  action.sa_handler = [](int) { ++gTerminations; };
  ASSERT_EQ(sigaction(SIGTERM, &action, nullptr), 0);
  XeraUtil::StopXeraMgmtDaemon();  // No pid file.
  ::Testing::WriteFile("/var/run/drumel/xeramgmtd.pid", std::to_string(getpid() + 1) + "\n");
  XeraUtil::StopXeraMgmtDaemon();
  EXPECT_EQ(gTerminations, 0);
  ::Testing::WriteFile("/var/run/drumel/xeramgmtd.pid", std::to_string(getpid()) + "\n");
  XeraUtil::StopXeraMgmtDaemon();
  EXPECT_TRUE(::Testing::Eventually([]() { return gTerminations == 1; }));
}

TEST_F(XeraUtilTest, TheStatisticsCollectorStopsUntilTheNextJoin) {
  const std::string marker = ::Testing::RootPath() + "/var/run/drumel/xeralib/collector-stopped";
  XeraUtil::OnXeraHostEnterMaintenanceMode(3);
  EXPECT_FALSE(std::filesystem::exists(marker));
  XeraUtil::OnXeraHostEnterMaintenanceMode(1);
  EXPECT_TRUE(std::filesystem::exists(marker));
  info_.JoinCluster(kCluster, true, false);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace NukCtl::Xera
