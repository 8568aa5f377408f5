// Queries over a database that follows a simulated cluster agree with a plain model of the cluster as it
// was written: each filter restated over the cluster's own description, then a sort.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "follow_fixture.h"
#include "placement_fixture.h"
#include "xera_pxdb_filters.h"

namespace {

using SimCluster::DiskSpec;
using SimCluster::kGiB;
using SimCluster::NodeSpec;
using Counter = uint32_t PxdbFilterStats::*;

bool ActiveOrComplete(uint32_t state) {
  return (state >= 1 && state <= 4) || (state >= 6 && state <= 10) || state == 0xFFFFFFFF;
}

// The disk formats (pairs of object version, disk format) that may be combined.
bool Compatible(uint32_t objectVersion, uint32_t format) {
  if (objectVersion > 7 || format > 7 || objectVersion == 1) {
    return false;
  }
  if (objectVersion == 2) {
    return format == 2 || format == 3;
  }
  return format >= objectVersion;
}

enum class Filter {
  kNotSSD,
  kEncrypted,
  kOwner,
  kAvailableNode,
  kAvailableDisk,
  kMinFree,
  kVersion,
  kNotDecom
};
constexpr Filter kFilters[] = {Filter::kNotSSD,        Filter::kEncrypted,     Filter::kOwner,
                               Filter::kAvailableNode, Filter::kAvailableDisk, Filter::kMinFree,
                               Filter::kVersion,       Filter::kNotDecom};

enum class Sorter { kNone, kUuid, kComponentCount };

struct Query {
  std::vector<Filter> filters;
  Sorter sorter = Sorter::kNone;
  XeraUuid owner{};
  uint64_t minFree = 0;
  uint32_t objectVersion = 0;
};

class QueryModel : public FollowTesting::FollowTest {
 protected:
  // A cluster of every kind of node and disk, at random.
  void Build(std::mt19937_64& random) {
    const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    for (int n = 0; n < 6; ++n) {
      NodeSpec node;
      node.healthFlags = chance(15) ? 0x4 : 0;
      node.decomState = chance(20) ? std::vector<uint32_t>{3, 5, 6, 11}[random() % 4] : 0;
      node.usage.maxComponents = 100;
      node.usage.componentsReserved = std::vector<uint32_t>{0, 50, 99, 100, 120}[random() % 5];
      node.entry.flags = chance(15) ? kTessrNodeIsWitness : 0;
      const XeraUuid uuid = cluster_.AddNode(node);

      DiskSpec cache = DiskSpec::Cache(uuid, 100 * kGiB, chance(50));
      cache.healthFlags = chance(20) ? 0x1 : 0;
      if (chance(15)) {
        cache.decomState = 6;
      }
      const XeraUuid cacheUuid = cluster_.AddDisk(cache);
      for (int d = 0; d < 4; ++d) {
        const uint64_t capacity = std::vector<uint64_t>{0, 100 * kGiB, 1000 * kGiB}[random() % 3];
        DiskSpec disk = DiskSpec::Capacity(uuid, capacity, chance(85) ? cacheUuid : XeraUuid{});
        // Overfull disks too: up to 120 % used or reserved.
        disk.status.capacityUsed = capacity == 0 ? random() % kGiB : random() % (capacity / 5 * 6);
        disk.usage.capacityReserved = capacity == 0 ? 0 : random() % (capacity / 5 * 6);
        disk.usage.numTotalComponents = static_cast<uint32_t>(random() % 8);
        disk.entry.formatVersion = static_cast<uint32_t>(random() % 9);
        disk.entry.isEncrypted = chance(50) ? 1 : 0;
        disk.healthFlags = chance(15) ? 0x2 : 0;
        if (chance(30)) {
          disk.decomState = std::vector<uint32_t>{0, 1, 5, 6, 9}[random() % 5];
        }
        cluster_.AddDisk(disk);
      }
    }
  }

  Query RandomQuery(std::mt19937_64& random) {
    Query query;
    std::vector<Filter> menu(std::begin(kFilters), std::end(kFilters));
    std::shuffle(menu.begin(), menu.end(), random);
    menu.resize(random() % 4);
    query.filters = menu;
    query.sorter = static_cast<Sorter>(random() % 3);
    query.owner = cluster_.Nodes()[random() % cluster_.Nodes().size()].uuid;
    query.minFree = std::vector<uint64_t>{0, 1, 50 * kGiB, 500 * kGiB}[random() % 4];
    query.objectVersion = static_cast<uint32_t>(random() % 9);
    return query;
  }

  // The model: whether the disk passes, and the counter of the filter that stops it.
  std::optional<Counter> Rejection(const Query& query, const DiskSpec& disk, bool* passes) const {
    *passes = true;
    for (const Filter filter : query.filters) {
      std::optional<Counter> counter;
      if (!Passes(filter, query, disk, &counter)) {
        *passes = false;
        return counter;
      }
    }
    return std::nullopt;
  }

  bool Passes(Filter filter, const Query& query, const DiskSpec& disk,
              std::optional<Counter>* counter) const {
    const auto reject = [&](Counter why) {
      *counter = why;
      return false;
    };
    switch (filter) {
      case Filter::kNotSSD:
        return disk.entry.isSsd == 0;
      case Filter::kEncrypted:
        return disk.entry.isEncrypted != 0 || reject(&PxdbFilterStats::encryptionOrStorageType);
      case Filter::kOwner:
        return disk.node == query.owner;
      case Filter::kAvailableNode: {
        const NodeSpec& node = *cluster_.FindNode(disk.node);
        if (node.healthFlags.value_or(0) != 0) {  // Every node built here has a health entry.
          return reject(&PxdbFilterStats::nodeUnhealthy);
        }
        if (ActiveOrComplete(node.decomState)) {
          return reject(&PxdbFilterStats::nodeDecommissioning);
        }
        return node.usage.componentsReserved < node.usage.maxComponents || reject(&PxdbFilterStats::nodeFull);
      }
      case Filter::kAvailableDisk: {
        if (disk.healthFlags != 0) {
          return reject(disk.entry.isSsd != 0 ? &PxdbFilterStats::cacheDiskUnhealthy
                                              : &PxdbFilterStats::diskUnhealthy);
        }
        const bool decommissioning = ActiveOrComplete(disk.decomState.value_or(0));
        if (disk.entry.isSsd != 0) {
          return !decommissioning;
        }
        const DiskSpec* cache = disk.entry.ssdUuid.IsNull() ? nullptr : cluster_.FindDisk(disk.entry.ssdUuid);
        if (cache == nullptr || cache->healthFlags != 0) {
          return reject(&PxdbFilterStats::cacheDiskUnhealthy);
        }
        return !(decommissioning || ActiveOrComplete(cache->decomState.value_or(0))) ||
               reject(&PxdbFilterStats::decommissioning);
      }
      case Filter::kMinFree: {
        const uint64_t taken = std::max(disk.status.capacityUsed, disk.usage.capacityReserved);
        const uint64_t left = disk.entry.capacity > taken ? disk.entry.capacity - taken : 0;
        return left >= query.minFree || reject(&PxdbFilterStats::minFreeSpace);
      }
      case Filter::kVersion:
        return Compatible(query.objectVersion, disk.entry.formatVersion) ||
               reject(&PxdbFilterStats::diskVersion);
      case Filter::kNotDecom:
        return !ActiveOrComplete(disk.decomState.value_or(0));
    }
    return false;
  }

  // Runs the query on the database; the UUIDs in the database's order.
  std::vector<XeraUuid> Run(PxdbHandle* handle, Query& query, PxdbFilterStats* stats) {
    MemPool pool{};
    EXPECT_TRUE(MemPool_InitOnStdHeap(&pool));
    const PxdbSorterFn sorters[] = {nullptr, PxdbSorter_Uuid, PxdbSorter_ComponentCount};
    PxdbQuery* pxdbQuery = nullptr;
    EXPECT_EQ(Pxdb_QueryInit(&pool, sorters[static_cast<int>(query.sorter)], stats, &pxdbQuery), NUK_OK);
    EXPECT_EQ(Pxdb_QueryAppendFilter(pxdbQuery, PxdbFilter_Type,
                                     reinterpret_cast<void*>(static_cast<uintptr_t>(PxdbObjectDisk))),
              NUK_OK);
    for (const Filter filter : query.filters) {
      const auto append = [&](PxdbFilterFn function, void* argument) {
        EXPECT_EQ(Pxdb_QueryAppendFilter(pxdbQuery, function, argument), NUK_OK);
      };
      switch (filter) {
        case Filter::kNotSSD:
          append(PxdbFilter_NotSSD, nullptr);
          break;
        case Filter::kEncrypted:
          append(PxdbFilter_IsEncryptedDisk, nullptr);
          break;
        case Filter::kOwner:
          append(PxdbFilter_OwnerIsEqual, &query.owner);
          break;
        case Filter::kAvailableNode:
          append(PxdbFilter_AvailableNode, nullptr);
          break;
        case Filter::kAvailableDisk:
          append(PxdbFilter_AvailableDisk, nullptr);
          break;
        case Filter::kMinFree:
          append(PxdbFilter_MinFreeSpace, &query.minFree);
          break;
        case Filter::kVersion:
          append(PxdbFilter_DiskVersionCompatible, &query.objectVersion);
          break;
        case Filter::kNotDecom:
          append(PxdbFilter_NotDecommissioning, nullptr);
          break;
      }
    }
    XeraConfigUuidList result{};
    EXPECT_EQ(Pxdb_Query(handle, pxdbQuery, &result), NUK_OK);
    std::vector<XeraUuid> uuids(result.begin(), result.end());
    pool.Free(result.uuids);
    Pxdb_QueryRelease(pxdbQuery);
    return uuids;
  }

  // The order that a sorter gives, as a key per disk; ties may come in any order.
  static std::pair<uint64_t, uint64_t> SortKey(Sorter sorter, const DiskSpec& disk) {
    if (sorter == Sorter::kComponentCount) {
      return {disk.usage.numTotalComponents, 0};
    }
    uint64_t words[2];
    std::memcpy(words, disk.uuid.bytes, sizeof words);
    return {words[0], words[1]};
  }
};

// The counters in order, for messages that show which one differs.
std::vector<uint64_t> Counters(const PxdbFilterStats& stats) {
  std::vector<uint64_t> counters(offsetof(PxdbFilterStats, lastNeed) / sizeof(uint32_t));
  std::copy_n(&stats.nodeFull, counters.size(), counters.begin());
  counters.push_back(stats.lastNeed);
  return counters;
}

std::string Describe(const Query& query) {
  std::string text = "filters";
  for (const Filter filter : query.filters) {
    text += ' ' + std::to_string(static_cast<int>(filter));
  }
  return text + ", sorter " + std::to_string(static_cast<int>(query.sorter)) + ", version " +
         std::to_string(query.objectVersion) + ", free " + std::to_string(query.minFree);
}

TEST_F(QueryModel, QueriesAgreeWithFilteringAndSortingTheClusterAsWritten) {
  std::mt19937_64 random(Testing::Seed());
  Build(random);
  PxdbHandle* handle = NewHandle();
  Follow(handle);
  ASSERT_TRUE(
      Testing::Eventually([&] { return Uuids(handle, PxdbObjectDisk).size() == cluster_.Disks().size(); }));
  Settle(handle);

  for (int round = 0; round < 200; ++round) {
    Query query = RandomQuery(random);
    PxdbFilterStats stats{};
    const std::vector<XeraUuid> found = Run(handle, query, &stats);

    std::vector<const DiskSpec*> expected;
    PxdbFilterStats expectedStats{};
    for (const DiskSpec& disk : cluster_.Disks()) {
      bool passes = false;
      if (const std::optional<Counter> counter = Rejection(query, disk, &passes)) {
        ++(expectedStats.**counter);
      }
      if (passes) {
        expected.push_back(&disk);
      }
    }
    ASSERT_EQ(std::set<XeraUuid>(found.begin(), found.end()).size(), found.size()) << Describe(query);
    std::set<XeraUuid> expectedUuids;
    for (const DiskSpec* disk : expected) {
      expectedUuids.insert(disk->uuid);
    }
    ASSERT_EQ(std::set<XeraUuid>(found.begin(), found.end()), expectedUuids) << Describe(query);
    EXPECT_EQ(Counters(stats), Counters(expectedStats)) << Describe(query);
    if (query.sorter != Sorter::kNone) {
      std::vector<std::pair<uint64_t, uint64_t>> keys;
      for (const XeraUuid& uuid : found) {
        keys.push_back(SortKey(query.sorter, *cluster_.FindDisk(uuid)));
      }
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << Describe(query);
    }
  }
}

TEST_F(QueryModel, IncomingComponentsAddUpWhetherCachedOrRead) {
  const XeraUuid node = cluster_.AddNode({.healthFlags = 0});
  const XeraUuid cache = cluster_.AddDisk(DiskSpec::Cache(node, 100 * kGiB));
  const XeraUuid target = cluster_.AddDisk(DiskSpec::Capacity(node, 1000 * kGiB, cache));
  const XeraUuid source = cluster_.AddDisk(DiskSpec::Capacity(node, 1000 * kGiB, cache));
  SimCluster::ObjectSpec object;
  object.layout =
      SimCluster::Raid1({SimCluster::Component(source, 3 * kGiB), SimCluster::Component(target, 3 * kGiB)});
  const XeraUuid mirrored = cluster_.AddObject(object);
  SimCluster::ObjectSpec single;
  single.layout = SimCluster::Component(source, 5 * kGiB);
  const XeraUuid alone = cluster_.AddObject(single);
  std::vector<XeraUuid> incoming;
  for (const XeraUuid& objectUuid : {mirrored, alone}) {
    for (const SimCluster::Layout* leaf : SimCluster::Leaves(cluster_.FindObject(objectUuid)->layout)) {
      if (leaf->disk == source) {
        incoming.push_back(leaf->uuid);
      }
    }
  }
  incoming.push_back(cluster_.NewUuid());  // A component that is gone.

  PxdbHandle* handle = NewHandle();
  Follow(handle);
  ASSERT_TRUE(Testing::Eventually([&] { return Uuids(handle, PxdbObjectDisk).size() == 3; }));
  Settle(handle);
  PxdbTesting::ObjectPtr disk = Retrieve(handle, target);
  ASSERT_NE(disk, nullptr);
  Testing::UuidList list({incoming[0], incoming[1], incoming[2], XeraUuid{}});
  XeraConfigUuidList& components = disk->info.disk->incoming.components;
  std::free(components.uuids);
  components = list.Release();
  uint64_t total = 1;
  EXPECT_EQ(Pxdb_GetTotalIncomingCompSize(handle, disk.get(), &total), NUK_OK);
  EXPECT_EQ(total, 8 * kGiB);
}

}  // namespace
