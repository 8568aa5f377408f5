#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/faults.h"
#include "testing/support.h"
#include "xeralib/fault_points.h"
#include "xeralib/xera_info.h"

namespace Trunctl::Xera {
namespace {

// The process's model reads the host from the root at its first use, which is in this test.
TEST(XeraInfoDisksTest, OperationsPassTheirFaultPointsAndReportProgress) {
  const Testing::TempRoot root;
  Testing::WriteFile("/etc/drumel/host.json", R"({"disks": [
    {"name": "naa.ssd1", "ssd": true, "capacityBytes": 400000000000},
    {"name": "naa.hdd1", "capacityBytes": 4000000000000}]})");
  std::mutex mutex;
  std::vector<std::string> reports;
  XeraInfo::diskOpProgFun = [&](const std::string& task, int32_t total, int32_t index, int32_t percent) {
    const std::lock_guard lock(mutex);
    reports.push_back(task + " " + std::to_string(total) + " " + std::to_string(index) + " " +
                      std::to_string(percent));
  };
  XeraInfo2 info;

  Platform::Faults::Fail("xeralib.QueryDisks", 1, kInjectRescanError);
  EXPECT_THROW(info.QueryDisks({}, true), Lib::Xera::XeraExceptionRescanError);
  Platform::Faults::Fail("xeralib.InitializeDiskGroup", 1, kInjectRuntimeError);
  EXPECT_THROW(info.InitializeDiskGroup("naa.ssd1", {"naa.hdd1"}, {"t", 2, 1}), std::runtime_error);
  EXPECT_EQ(info.QueryDisks({"naa.hdd1"}, false).at(0).state, DiskState::kEligible);

  info.InitializeDiskGroup("naa.ssd1", {"naa.hdd1"}, {"t", 2, 1});
  EXPECT_EQ(info.QueryDisks({"naa.hdd1"}, false).at(0).state, DiskState::kInUse);
  EXPECT_EQ(reports, (std::vector<std::string>{"t 2 1 50", "t 2 1 100"}));
  EXPECT_EQ(Platform::Faults::Calls("xeralib.InitializeDiskGroup"), 2U);
  XeraInfo::diskOpProgFun = nullptr;
}

}  // namespace
}  // namespace Trunctl::Xera
