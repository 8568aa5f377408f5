// The core-dump policy as its callers get it: expression text for one of the host's data disks, or
// nothing.

#include <gtest/gtest.h>

#include <string>

#include "testing/support.h"
#include "xera_expr_marshal.h"
#include "xera_policy_edits.h"

namespace {

constexpr char kFirst[] = "11111111-0000-4000-8000-000000000001";
constexpr char kSecond[] = "22222222-0000-4000-8000-000000000002";
constexpr char kFailed[] = " XERA_BuildCoredumpPolicy: Failed to get local data disks: ";

void AddDisk(const std::string& name, const std::string& info) {
  Testing::WriteFile("/var/run/drumel/qsn/nukModules/kril/disks/" + name + "/info", info);
}

// The text for the index, or "null".
std::string Built(uint32_t index) {
  char* text = reinterpret_cast<char*>(1);
  XERA_BuildCoredumpPolicy(index, &text);
  const std::string result = text != nullptr ? text : "null";
  exprDefaultAlloc.Free(text);
  return result;
}

TEST(CoredumpPolicy, PinsTheObjectToTheDataDiskOfTheIndex) {
  const Testing::TempRoot root;
  AddDisk(kFirst, "type data\nformatVersion 4\nmounted 1\n");
  AddDisk("cache", "type cache\nformatVersion 4\nmounted 1\n");
  AddDisk(kSecond, "type data\nformatVersion 5\nmounted 1\n");
  const Testing::LogCapture log;
  EXPECT_EQ(Built(1), std::string(R"([["proportionalCapacity", 100], ["hostFailuresToTolerate", 0], )") +
                          R"(["affinity", uuids:)" + kSecond +
                          R"(], ["fullyProvisioned", 1], ["disableReadCache", 1], ["affinityMandatory", 1], )"
                          R"(["migrateForDecom", 1]])");
  EXPECT_NE(Built(0).find(kFirst), std::string::npos);
  EXPECT_EQ(Built(2), "null");
  EXPECT_TRUE(log.Lines().empty()) << "an index past the disks is no failure";
  XERA_BuildCoredumpPolicy(0, nullptr);
}

TEST(CoredumpPolicy, GivesNothingButALogLineWhenNoDataDiskCanBeFound) {
  const Testing::TempRoot root;
  {
    const Testing::LogCapture log;
    EXPECT_EQ(Built(0), "null");
    EXPECT_TRUE(log.Contains(std::string(kFailed) + NUK_ReturnStatusToString(NUK_NOT_READY)));
  }
  AddDisk("cache", "type cache\nformatVersion 4\nmounted 1\n");
  const Testing::LogCapture log;
  EXPECT_EQ(Built(0), "null");
  EXPECT_TRUE(log.Contains(std::string(kFailed) + NUK_ReturnStatusToString(NUK_OK))) << "none found";
}

}  // namespace
