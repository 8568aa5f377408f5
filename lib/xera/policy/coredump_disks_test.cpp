// Which of the host's disks a core-dump object may be pinned to, and the policy that pins it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/faults.h"
#include "coredump_disks.h"
#include "testing/policy_text.h"
#include "testing/support.h"

namespace {

namespace Faults = Platform::Faults;
using XeraPolicyEdit::DiskList;
using XeraPolicyEdit::ListLocalDataDisks;

constexpr char kFirst[] = "11111111-0000-4000-8000-000000000001";
constexpr char kSecond[] = "22222222-0000-4000-8000-000000000002";
constexpr char kDataDisk[] = "type data\nformatVersion 4\nmounted 1\n";

void AddDisk(const std::string& name, const std::string& info) {
  Testing::WriteFile("/var/run/drumel/qsn/nukModules/kril/disks/" + name + "/info", info);
}

std::vector<std::string> Listed(NUK_ReturnStatus expected = NUK_OK) {
  DiskList disks;
  EXPECT_EQ(ListLocalDataDisks(&disks), expected);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < disks.count; ++i) {
    names.push_back(disks.uuids[i].ToString());
  }
  return names;
}

class CoredumpDisks : public ::testing::Test {
 protected:
  void TearDown() override { Faults::Reset(); }

  Testing::TempRoot root_;
};

TEST_F(CoredumpDisks, OnlyMountedDataDisksOfARecentFormatServe) {
  AddDisk(kSecond, kDataDisk);
  AddDisk(kFirst, "type data\nformatVersion 9\nmounted 1\n");
  AddDisk("0-cache-disk", "type cacheTier\nformatVersion 9\nmounted 1\n");  // No UUID, but never parsed.
  AddDisk("33333333-0000-4000-8000-000000000003", "type data\nformatVersion 3\nmounted 1\n");
  AddDisk("44444444-0000-4000-8000-000000000004", "type data\nformatVersion 4\nmounted 2\n");
  AddDisk("55555555-0000-4000-8000-000000000005", "type data\nformatVersion 4\n");
  EXPECT_EQ(Listed(), (std::vector<std::string>{kFirst, kSecond}));
}

TEST_F(CoredumpDisks, AListingFailsOnTheFirstDiskThatCannotBeUsedOrRead) {
  EXPECT_EQ(Listed(NUK_NOT_READY), std::vector<std::string>{}) << "a store without disks";

  AddDisk(kFirst, kDataDisk);
  AddDisk(kSecond, std::string(kDataDisk) + "unusable 1\n");
  EXPECT_EQ(Listed(NUK_NOT_SUPPORTED), std::vector<std::string>{});

  AddDisk(kSecond, kDataDisk);
  AddDisk("not-a-uuid", kDataDisk);
  EXPECT_EQ(Listed(NUK_BAD_PARAM), std::vector<std::string>{});

  AddDisk("not-a-uuid", "type cache\n");
  Faults::Fail("pendra.QSN_Get", 2, NUK_IO_ERROR);
  EXPECT_EQ(Listed(NUK_IO_ERROR), std::vector<std::string>{});
  Faults::Fail("pendra.QSN_GetInstanceListAlloc", 1, NUK_NO_MEMORY);
  EXPECT_EQ(Listed(NUK_NO_MEMORY), std::vector<std::string>{});
  Faults::Fail("pendra.QSN_ParamListCreate");
  EXPECT_EQ(Listed(NUK_NO_MEMORY), std::vector<std::string>{});
  EXPECT_EQ(Listed(), (std::vector<std::string>{kFirst, kSecond}));
}

TEST_F(CoredumpDisks, ThePolicyPinsTheObjectToItsDiskFullyProvisioned) {
  PolicyText::Buffer policy;
  policy.length = XERA_POLICY_EDIT_ROOM;
  ASSERT_EQ(XeraPolicyEdit::BuildCoredumpExpression(*XeraUuid::Parse(kSecond),
                                                    static_cast<uint8_t*>(policy.data()), &policy.length),
            NUK_OK);
  EXPECT_EQ(
      PolicyText::Render(policy),
      std::string(R"([["proportionalCapacity", 100], ["hostFailuresToTolerate", 0], ["affinity", uuids:)") +
          kSecond +
          R"(], ["fullyProvisioned", 1], ["disableReadCache", 1], ["affinityMandatory", 1], )"
          R"(["migrateForDecom", 1]])");
}

}  // namespace
