// The LMQ statistics buffer against a simulated cluster, compared byte for byte with worked examples.

#include "lmq_statistics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory_fixture.h"
#include "kiv/base_types.h"

namespace Plendsvc {
namespace {

using SimCluster::Component;
using SimCluster::DiskSpec;
using SimCluster::kGiB;
using SimCluster::Layout;

constexpr uint64_t kMiB = 1ull << 20;
constexpr char kVm1[] = "11111111-2222-3333-4444-555566667777";
constexpr char kVm2[] = "aaaaaaaa-0000-0000-0000-0000000000bb";

uint32_t U32At(const Quelo::Binary& buffer, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    value |= static_cast<uint32_t>(buffer.at(offset + i)) << (8 * i);
  }
  return value;
}

uint64_t U64At(const Quelo::Binary& buffer, size_t offset) {
  return U32At(buffer, offset) | static_cast<uint64_t>(U32At(buffer, offset + 4)) << 32;
}

class LmqStatisticsTest : public TessrUtilTesting::DirectoryTest {
 protected:
  // Node i of the cluster, as text, and a disk that it owns.
  static std::string Host(size_t i) { return Cluster().Nodes().at(i).uuid.ToString(); }
  static XeraUuid DiskOf(size_t i) {
    for (const DiskSpec& disk : Cluster().Disks()) {
      if (disk.node == Cluster().Nodes().at(i).uuid) {
        return disk.uuid;
      }
    }
    return {};
  }
  static Layout Part(size_t node, uint64_t size, uint64_t state = SimCluster::kComponentActive) {
    Layout leaf = Component(DiskOf(node), size);
    leaf.componentState = state;
    return leaf;
  }
  static std::string AddObject(Layout layout) {
    SimCluster::ObjectSpec spec;
    spec.layout = std::move(layout);
    return Cluster().AddObject(spec).ToString();
  }

  const Lindrel::Ref<Lindrel::Service::Logger> logger_ =
      Lindrel::Service::Logger::sDefaultLogger->CreateLogger("XeraSystemProvider");
};

// VM 1: a mirror of 2 MiB on hosts 0 and 1, and a stripe of 1 MiB on host 0 beside an inactive 2 MiB on
// host 2. Its usage is 2 + 2 + 1 = 5 MiB = 5120 KiB; host 0 holds 3 MiB (3 * 255 / 5 = 153), host 1 holds
// 2 MiB (102), host 2 nothing. VM 2 names an object that does not exist: usage 0, no shares.
TEST_F(LmqStatisticsTest, WorkedExampleWithARepeatedHost) {
  const std::string mirror = AddObject(SimCluster::Raid1({Part(0, 2 * kMiB), Part(1, 2 * kMiB)}));
  const std::string stripe =
      AddObject(SimCluster::Raid0({Part(0, 1 * kMiB), Part(2, 2 * kMiB, SimCluster::kComponentAbsent)}));
  const std::string missing = Cluster().NewUuid().ToString();
  // Host 0 is listed first and last: its share goes to index 3, and index 0 stays 0.
  const std::vector<std::string> hosts{Host(0), Host(1), Host(2), Host(0)};
  const VmObjectMap vms{{kVm2, {missing}}, {kVm1, {mirror, stripe}}};

  const Quelo::Binary buffer = BuildLmqStatsBuffer(*logger_, hosts, vms);

  constexpr size_t kRecord = 4 + 20;
  ASSERT_EQ(buffer.size(), 24 + 2 * kRecord);
  EXPECT_EQ(U32At(buffer, 16), 2u);
  EXPECT_EQ(U32At(buffer, 20), 4u);
  // Records in ascending order of the identifier texts: VM 1 first.
  const Quelo::Binary vm1Bytes(buffer.begin() + 24, buffer.begin() + 24 + 16);
  EXPECT_EQ(vm1Bytes, (Quelo::Binary{0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55,
                                     0x66, 0x66, 0x77, 0x77}));
  EXPECT_EQ(U32At(buffer, 24 + 16), 5120u);
  EXPECT_EQ(Quelo::Binary(buffer.begin() + 24 + 20, buffer.begin() + 24 + kRecord),
            (Quelo::Binary{0, 102, 0, 153}));

  const size_t second = 24 + kRecord;
  EXPECT_EQ(second, 48u);
  EXPECT_EQ(buffer.at(second), 0xaa);
  EXPECT_EQ(buffer.at(second + 15), 0xbb);
  EXPECT_EQ(U32At(buffer, second + 16), 0u);
  EXPECT_EQ(Quelo::Binary(buffer.begin() + second + 20, buffer.end()), (Quelo::Binary{0, 0, 0, 0}));

  EXPECT_EQ(log_.Count("Skip inactive component"), 1u);
  EXPECT_EQ(log_.Count("Failed to query LMQ stats for object " + missing), 1u);
}

// Usage on hosts outside the member list counts in the total, so the listed shares add up to less than 255:
// 1 MiB of 3 on the one listed host is 85.
TEST_F(LmqStatisticsTest, UsageOutsideTheMemberListLowersTheShares) {
  const std::string object =
      AddObject(SimCluster::Raid1({Part(0, 1 * kMiB), Part(1, 1 * kMiB), Part(2, 1 * kMiB)}));
  const Quelo::Binary buffer = BuildLmqStatsBuffer(*logger_, {Host(1)}, {{kVm1, {object}}});
  ASSERT_EQ(buffer.size(), 24u + 21u);
  EXPECT_EQ(U32At(buffer, 24 + 16), 3072u);
  EXPECT_EQ(buffer.at(24 + 20), 85);
}

// A component entry that cannot be read ends its object's walk: what was counted before it stays.
TEST_F(LmqStatisticsTest, AnUnreadableComponentEndsItsObjectsWalk) {
  const std::string object =
      AddObject(SimCluster::Raid1({Part(0, 1 * kMiB), Part(1, 2 * kMiB), Part(2, 4 * kMiB)}));
  const SimCluster::ObjectSpec& spec = *Cluster().FindObject(*XeraUuid::Parse(object));
  const Layout& second = spec.layout.children.at(1);
  Cluster().Remove(Cluster().Nodes().at(1).uuid, TESSREntryType::KRIL_OBJECT, second.uuid);

  const Quelo::Binary buffer = BuildLmqStatsBuffer(*logger_, {Host(0), Host(1), Host(2)}, {{kVm1, {object}}});
  EXPECT_EQ(U32At(buffer, 24 + 16), 1024u) << "only the first component";
  EXPECT_EQ(Quelo::Binary(buffer.begin() + 24 + 20, buffer.end()), (Quelo::Binary{255, 0, 0}));
  EXPECT_EQ(log_.Count("Failed to query full entry for component " + second.uuid.ToString()), 1u);
}

TEST_F(LmqStatisticsTest, HeaderCarriesThisHostsCapacityInKiB) {
  Cluster().AddNode({.uuid = Cluster().Self()});
  const XeraUuid cache = Cluster().AddDisk(DiskSpec::Cache(Cluster().Self(), 100 * kGiB));
  DiskSpec disk = DiskSpec::Capacity(Cluster().Self(), 8 * kGiB, cache);
  disk.status.capacityUsed = 3 * kMiB;
  Cluster().AddDisk(disk);

  const Quelo::Binary buffer = BuildLmqStatsBuffer(*logger_, {Host(0)}, {});
  ASSERT_EQ(buffer.size(), 24u);
  EXPECT_EQ(U64At(buffer, 0), 8 * kGiB >> 10);
  EXPECT_EQ(U64At(buffer, 8), 3072u);
  EXPECT_EQ(U32At(buffer, 16), 0u);
  EXPECT_EQ(U32At(buffer, 20), 1u);
}

TEST_F(LmqStatisticsTest, WithoutMemberHostsOnlyTheHeaderIsFilled) {
  const std::string object = AddObject(Part(0, 1 * kMiB));
  const Quelo::Binary buffer = BuildLmqStatsBuffer(*logger_, {}, {{kVm1, {object}}, {kVm2, {object}}});
  ASSERT_EQ(buffer.size(), 24u + 2 * 20u);
  EXPECT_EQ(U32At(buffer, 16), 2u);
  EXPECT_EQ(U32At(buffer, 20), 0u);
  EXPECT_EQ(Quelo::Binary(buffer.begin() + 24, buffer.end()), Quelo::Binary(40, 0));
  EXPECT_TRUE(log_.Contains("Stop querying xERA LMQ stats, due to no member host provided"));
}

TEST(LmqStatsBufferSize, RefusesSizesThatWrapIn32Bits) {
  EXPECT_EQ(LmqStatsBufferSize(3, 2)->record, 23u);
  EXPECT_EQ(LmqStatsBufferSize(3, 2)->total, 70u);
  EXPECT_EQ(LmqStatsBufferSize(0, 0)->total, 24u);
  // (H + 20) * V + 24 just fits, and one byte more does not.
  EXPECT_EQ(LmqStatsBufferSize(UINT32_MAX - 24 - 20, 1)->total, UINT32_MAX);
  EXPECT_FALSE(LmqStatsBufferSize(UINT32_MAX - 23 - 20, 1));
  EXPECT_FALSE(LmqStatsBufferSize(UINT32_MAX - 19, 0)) << "the record size itself wraps";
  EXPECT_FALSE(LmqStatsBufferSize(44, 100'000'000)) << "64 * 10^8 wraps to a small size in 32 bits";
}

TEST_F(LmqStatisticsTest, AWrappingBufferIsAnInvalidArgument) {
  const std::vector<std::string> hosts(1 << 16, Host(0));
  VmObjectMap vms;
  for (int i = 0; i < (1 << 16); ++i) {
    vms.emplace(std::to_string(i), std::vector<std::string>{});
  }
  // (65536 + 20) * 65536 + 24 is 2^32 + 1310744, which 32-bit arithmetic would take for 1.25 MiB.
  EXPECT_THROW(BuildLmqStatsBuffer(*logger_, hosts, vms), Quelo::Fault::InvalidArgument::Exception);
}

}  // namespace
}  // namespace Plendsvc
