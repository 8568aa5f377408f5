/*
 * Runs the capacity sums against a simulated cluster and directory and compares all five figures
 * at once. The tests build hosts and disk groups, alter single directory entries, health flags or
 * simulated QSN files, then compare Sum with Of for the GiB that should still count. Where the
 * sizes are distinct powers of two, a wrong total tells which disks were counted. Failing sums go
 * through Get, whose filler values show whether the outputs were zeroed or left alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/faults.h"
#include "simcluster/cluster.h"
#include "simtessr/test_directory.h"
#include "tessr_lib.h"
#include "testing/support.h"
#include "xera_capacity.h"

namespace {

using SimCluster::DiskSpec;
using SimCluster::kGiB;

// The simulated kernel answers for the enforcement setting from this file, so tests choose the
// answer by writing text to it.
constexpr const char* kEnforcementFile = "/var/run/drumel/qsn/nukModules/xerautil/EnforceEncryptedPlacement";

struct Figures {
  uint64_t capacity = 0;
  uint64_t used = 0;
  uint64_t logicalCapacity = 0;
  uint64_t logicalUsed = 0;
  uint64_t dedupMetadata = 0;
  bool operator==(const Figures&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Figures& f) {
  return out << "{" << f.capacity << ", used " << f.used << ", logical " << f.logicalCapacity << ", used "
             << f.logicalUsed << ", metadata " << f.dedupMetadata << "}";
}

// A disk group of `gibs` GiB disks, each of which uses an eighth of itself, holds twice itself logically
// (a quarter used) and keeps a 128th as metadata: figures that add up without rounding.
struct Group {
  XeraUuid cache;
  std::vector<XeraUuid> disks;
};

class Capacity : public ::testing::Test {
 protected:
  Capacity() : cluster_(directory_, Testing::Seed()) {
    int32_t device = -1;
    EXPECT_EQ(TESSR_Initialize(1, &device, &handle_), NUK_OK);
  }
  ~Capacity() override {
    TESSR_Deinitialize(handle_);
    Platform::Faults::Reset();
  }

  XeraUuid AddNode(SimCluster::NodeSpec spec = {}) { return cluster_.AddNode(spec); }

  // The cache disk is linked to each capacity disk, but its 50 GiB have no part in the expected
  // figures. For a size of 128 the disk holds 128 GiB with 16 used, 256 logically with 32 used,
  // and keeps 1 GiB of metadata.
  Group AddGroup(const XeraUuid& node, std::vector<uint64_t> gibs, bool encrypted = false) {
    Group group;
    group.cache = cluster_.AddDisk(DiskSpec::Cache(node, 50 * kGiB));
    for (const uint64_t size : gibs) {
      DiskSpec disk = DiskSpec::Capacity(node, size * kGiB, group.cache);
      disk.entry.logicalCapacity = 2 * size * kGiB;
      disk.entry.dedupMetadata = size * kGiB / 128;
      disk.entry.isEncrypted = encrypted ? 1 : 0;
      disk.status.capacityUsed = size * kGiB / 8;
      disk.status.logicalCapacityUsed = size * kGiB / 4;
      group.disks.push_back(cluster_.AddDisk(disk));
    }
    return group;
  }

  // Figures of disks of `gibs` GiB in all, as AddGroup writes them.
  static Figures Of(uint64_t gibs) {
    // Linear in gibs, so several groups can be checked by the sum of their sizes; the divisions
    // must match those in AddGroup.
    return {gibs * kGiB, gibs * kGiB / 8, 2 * gibs * kGiB, gibs * kGiB / 4, gibs * kGiB / 128};
  }

  // The 77s are no figure a sum gives here, so a test can tell an output left untouched from one
  // set to zero.
  NUK_ReturnStatus Get(Figures* figures, bool localOnly = false, XeraUuid leaveOut = {}) {
    *figures = {77, 77, 77, 77, 77};
    return Xera_GetCapacityWithCondition(&figures->capacity, &figures->used, &figures->logicalCapacity,
                                         &figures->logicalUsed, &figures->dedupMetadata, localOnly, leaveOut);
  }

  Figures Sum(bool localOnly = false, XeraUuid leaveOut = {}) {
    Figures figures;
    EXPECT_EQ(Get(&figures, localOnly, leaveOut), NUK_OK);
    return figures;
  }

  Testing::TempRoot root_;
  // Order matters: cluster_ is built on directory_, so directory_ must come first and is destroyed
  // after it.
  SimTessr::TestDirectory directory_;
  SimCluster::Cluster cluster_;
  uint32_t handle_ = 0;
};

TEST_F(Capacity, NoDisksSumToZero) {
  EXPECT_EQ(Sum(), Figures{});
  const XeraUuid other = AddNode();
  AddGroup(other, {100});
  EXPECT_EQ(Sum(true), Figures{}) << "this host has no disks";
  EXPECT_EQ(Sum(), Of(100));
}

TEST_F(Capacity, AddsTheCapacityDisksOfTheClusterOrOfThisHost) {
  // Only a host with the UUID of cluster_.Self() owns disks that the local scan finds.
  const XeraUuid self = AddNode({.uuid = cluster_.Self()});
  const XeraUuid other = AddNode();
  AddGroup(self, {100, 200});
  AddGroup(other, {400});
  EXPECT_EQ(Sum(), Of(700));
  EXPECT_EQ(Sum(true), Of(300));

  uint64_t capacity = 0;
  uint64_t used = 0;
  ASSERT_EQ(Xera_GetCapacity(XeraUuid{}, &capacity, &used, nullptr, nullptr, nullptr), NUK_OK);
  EXPECT_EQ(capacity, 700 * kGiB);
  EXPECT_EQ(used, 700 * kGiB / 8);
  // Each required output is left null once, through a different wrapper, since both end in the
  // same check.
  EXPECT_EQ(Xera_GetCapacity(XeraUuid{}, nullptr, &used, nullptr, nullptr, nullptr), NUK_BAD_PARAM);
  EXPECT_EQ(Xera_GetCapacityIgnoreEntity(&capacity, nullptr, nullptr, nullptr, nullptr, {}), NUK_BAD_PARAM);
}

// Sizes are distinct powers of two, so each set of disks has its own total. The disks of 4, 16 and
// 32 GiB remain, 52 in all: 1 and 2 fall to health flags, 8 to a bad health entry, 64 to its cache
// disk, 128 to the witness host and 256 to the leaving host.
TEST_F(Capacity, OnlyUsableDisksCount) {
  Testing::LogCapture log;
  const XeraUuid node = AddNode();
  const XeraUuid witness = AddNode({.entry = {.majorVersionNum = 1, .flags = kTessrNodeIsWitness}});
  const XeraUuid leaving = AddNode({.decomState = 1});
  const Group group = AddGroup(node, {1, 2, 4, 8, 16, 32});
  const Group orphaned = AddGroup(node, {64});
  AddGroup(witness, {128});
  AddGroup(leaving, {256});

  cluster_.SetHealth(group.disks[0], 0x10);
  cluster_.SetHealth(group.disks[1], 0x40);
  cluster_.SetHealth(group.disks[2], 0x08);  // Not one of the flags that leave a disk out.
  const TessrHealthStatusEntry healthy{};
  cluster_.PutRecord(node, TESSREntryType::HEALTH_STATUS, group.disks[3], &healthy, 0);  // Unhealthy entry.
  cluster_.Remove(node, TESSREntryType::HEALTH_STATUS, orphaned.cache);
  EXPECT_EQ(Sum(), Of(4 + 16 + 32));
  EXPECT_TRUE(log.Contains("Failed to query health entry for disk " + orphaned.cache.ToString() + ": "));
}

TEST_F(Capacity, LeavingOutAnEntityDropsItsDisksAndWithEnforcementTheUnencrypted) {
  const XeraUuid first = AddNode();
  const XeraUuid second = AddNode();
  const Group plain = AddGroup(first, {1, 2});
  const Group encrypted = AddGroup(first, {4}, true);
  AddGroup(second, {8});
  AddGroup(second, {16}, true);

  // All disks give 31 GiB. Leaving out the first host drops 1, 2 and 4 for 24, and enforcement
  // also drops the plain 8 for 16. Leaving out the encrypted 4 GiB disk under enforcement drops 1,
  // 2 and 8 as well, again for 16.
  const struct {
    XeraUuid leaveOut;
    bool enforced;
    uint64_t gibs;
  } cases[] = {
      {{}, false, 31},
      {{}, true, 31},  // Without an entity encryption does not matter.
      {first, false, 24},
      {first, true, 16},
      {second, false, 7},
      {second, true, 4},
      {plain.cache, false, 28},
      {plain.disks[1], false, 29},
      {encrypted.disks[0], true, 16},
  };
  for (const auto& c : cases) {
    Testing::WriteFile(kEnforcementFile, c.enforced ? "1\n" : "0\n");
    EXPECT_EQ(Sum(false, c.leaveOut), Of(c.gibs)) << c.leaveOut.ToString() << " enforced " << c.enforced;
  }
}

TEST_F(Capacity, AHostWithoutANodeValueCountsAsAnOrdinaryHost) {
  const XeraUuid node = AddNode();
  AddGroup(node, {10});
  // The entry stays but its value is empty, unlike a removed entry, which fails the sum.
  cluster_.PutValue(node, TESSREntryType::NODE, node, {});
  EXPECT_EQ(Sum(), Of(10));
}

TEST_F(Capacity, AMissingEntryOfACountedDiskFailsTheWholeSum) {
  const XeraUuid node = AddNode();
  const Group group = AddGroup(node, {10, 20});
  const Group skipped = AddGroup(node, {40});
  // The health flag drops this disk before its status is read, so removing the status changes
  // nothing.
  cluster_.SetHealth(skipped.disks[0], 0x20);
  cluster_.Remove(node, TESSREntryType::DISK_STATUS, skipped.disks[0]);
  EXPECT_EQ(Sum(), Of(30)) << "a disk that does not count needs no status";

  const struct {
    TESSREntryType type;
    XeraUuid uuid;
    const char* warning;
  } cases[] = {
      {TESSREntryType::DISK_STATUS, group.disks[1], "Error querying TESSR for disk status for disk "},
      {TESSREntryType::NODE, node, "Failed to retrieve node entry"},
  };
  for (const auto& c : cases) {
    const Figures before = Sum();
    Testing::LogCapture log;
    cluster_.Remove(node, c.type, c.uuid);
    Figures figures;
    EXPECT_EQ(Get(&figures), NUK_NOT_FOUND) << c.warning;
    EXPECT_EQ(figures, Figures{}) << c.warning;
    EXPECT_TRUE(log.Contains(c.warning)) << c.warning;
    EXPECT_TRUE(log.Contains("Error getting total raw capacity: Not found")) << c.warning;
    EXPECT_EQ(before, Of(30));
    if (c.type == TESSREntryType::DISK_STATUS) {
      // Put back so that the next case starts from 30 GiB again; the NODE case comes last and
      // needs no repair.
      cluster_.SetDiskStatus(c.uuid, cluster_.FindDisk(c.uuid)->status);
    }
  }
}

TEST_F(Capacity, AValueThatIsNotItsRecordFailsTheWholeSum) {
  const XeraUuid node = AddNode();
  const Group group = AddGroup(node, {10});
  const uint8_t garbage[] = {0xff, 0xff, 0xff};
  cluster_.PutValue(node, TESSREntryType::DISK_STATUS, group.disks[0], garbage);
  Testing::LogCapture log;
  Figures figures;
  EXPECT_NE(Get(&figures), NUK_OK);
  EXPECT_EQ(figures, Figures{});
  EXPECT_TRUE(
      log.Contains("Error unmarshalling TESSR disk status for disk " + group.disks[0].ToString() + ": "));
  EXPECT_TRUE(log.Contains("Error getting total raw capacity: "));
}

TEST_F(Capacity, AnotherKernelsSignatureEndsTheSumBeforeItBegins) {
  AddGroup(AddNode(), {10});
  Testing::WriteFile("/var/run/drumel/qsn/signature",
                     "0123456789abcdef0123456789abcdef 2027-01-01 kernel build 99\n");
  Testing::LogCapture log;
  Figures figures;
  EXPECT_NE(Get(&figures), NUK_OK);
  EXPECT_EQ(figures, (Figures{77, 77, 77, 77, 77})) << "no output is written";
  // The kernel text in the warning stops after 20 characters, since kBuildTextSize counts the NUL.
  EXPECT_TRUE(log.Contains(
      "QSN MD5 signature mismatch. Nukernel builton 2027-01-01 kernel bu (my build date: 2026-12-29 qsn-1)"));
  EXPECT_TRUE(log.Contains("Error getting total raw capacity: "));
}

TEST_F(Capacity, AKernelThatCannotSayEnforcesNothing) {
  const XeraUuid node = AddNode();
  AddGroup(node, {1});
  AddGroup(node, {2}, true);
  Testing::WriteFile(kEnforcementFile, "1\n");
  // A UUID that matches no host or disk: it removes nothing itself but makes encryption matter, so
  // the plain 1 GiB disk drops out and 2 remain.
  const XeraUuid elsewhere = cluster_.NewUuid();
  EXPECT_EQ(Sum(false, elsewhere), Of(2));
  Testing::LogCapture log;
  Platform::Faults::Fail("pendra.QSN_GetModuleIDForModule", 1, NUK_NOT_FOUND);
  EXPECT_EQ(Sum(false, elsewhere), Of(3));
  EXPECT_TRUE(log.Contains("Failed to look up EnforceEncryptedPlacement: Not found"));
  Testing::WriteFile(kEnforcementFile, "256\n");  // No byte the kernel could hold.
  EXPECT_EQ(Sum(false, elsewhere), Of(3));
  EXPECT_TRUE(log.Contains("Failed to retrieve encryption setting: "));
}

}  // namespace
