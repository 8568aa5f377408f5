#include "builder/placement_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/faults.h"
#include "builder_fixture.h"
#include "testing/support.h"
#include "xera_pxdb.h"

namespace {

using BuilderTesting::Store;
using Testing::Uuid;

// Two hosts in two fault domains; each has a disk group of a cache disk and two capacity disks.
class PlacementChecks : public ::testing::Test {
 protected:
  static constexpr uint64_t kHostA = 1, kHostB = 2, kDomainA = 11, kDomainB = 12;
  static constexpr uint64_t kCacheA = 21, kCacheB = 22, kDiskA1 = 31, kDiskA2 = 32, kDiskB1 = 41;

  PlacementChecks() {
    store_.AddNode(Uuid(kHostA), Uuid(kDomainA));
    store_.AddNode(Uuid(kHostB), Uuid(kDomainB));
    store_.AddDisk(Uuid(kDiskA1), Uuid(kHostA), Uuid(kCacheA));
    store_.AddDisk(Uuid(kDiskA2), Uuid(kHostA), Uuid(kCacheA));
    store_.AddDisk(Uuid(kDiskB1), Uuid(kHostB), Uuid(kCacheB));
  }

  // A list whose array comes from the heap, as a policy's does.
  struct List {
    explicit List(std::initializer_list<uint64_t> numbers) : uuids(numbers.size()) {
      size_t i = 0;
      for (uint64_t number : numbers) {
        uuids[i++] = Uuid(number);
      }
      list = {uuids.data(), static_cast<uint32_t>(uuids.size()), static_cast<uint32_t>(uuids.size())};
    }
    std::vector<XeraUuid> uuids;
    XeraConfigUuidList list;
  };

  bool Affinity(XeraAffinityMode mode, std::initializer_list<uint64_t> disks,
                std::initializer_list<uint64_t> targets, NUK_ReturnStatus expected = NUK_OK) {
    List used(disks), named(targets);
    bool compliant = false;
    EXPECT_EQ(XeraConfig_AffinityCompliance(store_.Handle(), mode, &used.list, &named.list, &compliant),
              expected);
    return compliant;
  }

  bool HostLocal(std::initializer_list<uint64_t> disks, const char* locality, uint32_t flags,
                 NUK_ReturnStatus expected = NUK_OK) {
    List used(disks);
    XeraConfigurationPolicy policy{};
    policy.locality = const_cast<char*>(locality);
    policy.localityFlags = flags;
    bool compliant = false;
    EXPECT_EQ(
        XeraConfig_HostLocalityCompliance(store_.Handle(), &used.list, Uuid(kHostA), &policy, &compliant),
        expected);
    return compliant;
  }

  Store store_;
};

TEST_F(PlacementChecks, AntiAffinityRefusesAnyDiskThatATargetNames) {
  using enum XeraAffinityMode;
  EXPECT_FALSE(Affinity(kAntiAffinity, {kDiskB1, kDiskA1}, {kDomainA}));
  EXPECT_FALSE(Affinity(kAntiAffinity, {kDiskA1}, {kHostA}));
  EXPECT_FALSE(Affinity(kAntiAffinity, {kDiskA2}, {kCacheA}));
  EXPECT_FALSE(Affinity(kAntiAffinity, {kDiskA2}, {kDiskA2}));
  EXPECT_TRUE(Affinity(kAntiAffinity, {kDiskB1}, {kDomainA, kHostA, kCacheA, kDiskA1}));
  EXPECT_TRUE(Affinity(kAntiAffinity, {kDiskA1}, {}));
  EXPECT_TRUE(Affinity(kAntiAffinity, {}, {kDomainA}));
}

TEST_F(PlacementChecks, AffinityWantsEveryDiskNamed) {
  using enum XeraAffinityMode;
  // Only the first group's cache disk is named, and the object also uses a disk of the other group.
  EXPECT_FALSE(Affinity(kAffinity, {kDiskA1, kDiskB1}, {kCacheA}));
  EXPECT_TRUE(Affinity(kAffinity, {kDiskA1, kDiskA2}, {kCacheA}));
  EXPECT_TRUE(Affinity(kAffinity, {kDiskA1, kDiskB1}, {kCacheA, kDomainB}));
  // Another mode only reads the disks.
  EXPECT_TRUE(Affinity(static_cast<XeraAffinityMode>(3), {kDiskA1, kDiskB1}, {kCacheA}));
}

TEST_F(PlacementChecks, DisksAndOwnersThatCannotBeFoundCountForTheObject) {
  using enum XeraAffinityMode;
  store_.AddDisk(Uuid(50), Uuid(99), Uuid(kCacheA));  // Its owner is not known.
  store_.AddNode(Uuid(51), Uuid(kDomainB));           // A node where a disk is expected.
  EXPECT_TRUE(Affinity(kAffinity, {50, 51, 52, kDiskA1}, {kCacheA}));
  EXPECT_TRUE(Affinity(kAntiAffinity, {50, 51, 52, kDiskA1}, {kDomainB}));
  EXPECT_TRUE(HostLocal({kDiskA1, 50, 51, 52}, "HostLocal", kXeraPolicyPresent));

  bool compliant = false;
  const PlacementChecks::List used({kDiskB1}), named({kDomainB});
  EXPECT_EQ(XeraConfig_AffinityCompliance(nullptr, kAntiAffinity, &used.list, &named.list, &compliant),
            NUK_OK);
  EXPECT_TRUE(compliant);
}

TEST_F(PlacementChecks, HostLocalityWantsEveryDiskOnTheLocalHost) {
  EXPECT_TRUE(HostLocal({kDiskA1, kDiskA2}, "HostLocal", kXeraPolicyPresent));
  EXPECT_FALSE(HostLocal({kDiskA1, kDiskB1}, "hostlocal", kXeraPolicyPresent));
  // Only a present "HostLocal" asks for it; an empty text reads as null.
  EXPECT_TRUE(HostLocal({kDiskA1, kDiskB1}, "HostLocal", 0));
  EXPECT_TRUE(HostLocal({kDiskA1, kDiskB1}, "Preferred", kXeraPolicyPresent));
  EXPECT_TRUE(HostLocal({kDiskA1, kDiskB1}, nullptr, kXeraPolicyPresent));
}

TEST_F(PlacementChecks, AFailedReadEndsTheCheckWithItsStatus) {
  using enum XeraAffinityMode;
  Testing::LogCapture log;
  Platform::Faults::Reset();
  // Each copy of a disk or a node takes a pool of its own: the second disk fails, then the first owner.
  Platform::Faults::Fail("pendra.MemPool_InitOnStdHeap", 3);
  EXPECT_TRUE(Affinity(kAntiAffinity, {kDiskB1, kDiskA1}, {kDomainA}, NUK_NO_MEMORY));
  EXPECT_TRUE(log.Contains("XeraConfig_AffinityCompliance Failed to retrieve disk: Out of memory"));
  Platform::Faults::Reset();
  Platform::Faults::Fail("pendra.MemPool_InitOnStdHeap", 2);
  EXPECT_TRUE(Affinity(kAffinity, {kDiskA1}, {kDomainB}, NUK_NO_MEMORY));
  EXPECT_TRUE(log.Contains("XeraConfig_AffinityCompliance Failed to retrieve disk owner: "));
  Platform::Faults::Reset();
  Platform::Faults::Fail("pendra.MemPool_InitOnStdHeap", 1);
  // The out byte stays as it was: compliant so far.
  EXPECT_TRUE(HostLocal({kDiskA1}, "HostLocal", kXeraPolicyPresent, NUK_NO_MEMORY));
  EXPECT_TRUE(log.Contains("XeraConfig_HostLocalityCompliance Failed to retrieve disk: "));
  Platform::Faults::Reset();
}

}  // namespace
