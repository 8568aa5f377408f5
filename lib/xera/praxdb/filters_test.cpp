/*
 * Checks the placement filters and sorters, first one call at a time and then inside whole
 * queries. The fixture stores one small cluster, and each table row names a filter, its argument,
 * a stored object, the verdict and the counter that should move; Check runs the rows. Death tests
 * cover the calls that must stop the program instead of returning a verdict. The last two tests
 * use stores of their own: one compares the sorters' results, the other builds random clusters and
 * demands that a query agree with a plain loop over the same filters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <shared_mutex>
#include <string>
#include <vector>

#include "placement_fixture.h"
#include "testing/support.h"
#include "xera_config_tree.h"
#include "xera_pxdb_filters.h"
#include "xera_pxdb_handle.h"

namespace {

using Testing::kGiB;
using Testing::Uuid;
using Counter = uint32_t PxdbFilterStats::*;

// One cluster with a specimen of every case the filters tell apart.
class FilterCases : public ::testing::Test {
 protected:
  // The numbers become uuids through Uuid(). Each kind starts at its own round number, so nodes
  // take 1 to 7 and can grow up to 19 before they meet the fault domains. Zero must stay unused
  // because AddDisk reads it as "no cache disk". kAffected, kUnaffected and kMissing are never
  // stored; they serve only as uuids to refer to.
  enum : uint64_t {
    kNode = 1,
    kWitnessNode,
    kUnhealthyNode,
    kDecommissioningNode,
    kFullNode,
    kNodeWithoutFaultDomain,
    kNodeWhoseEntryIsGone,
    kFaultDomain = 20,
    kOtherFaultDomain,
    kCache = 30,
    kAllFlashCache,
    kUnhealthyCache,
    kFinishedCache,  // Decommissioned.
    kDisk = 40,
    kWitnessDisk,
    kDiskOfUnhealthyCache,
    kDecommissioningDisk,
    kUnhealthyDisk,
    kOrphanDisk,  // Its node is not stored.
    kDiskOnUnhealthyNode,
    kDiskOnDecommissioningNode,
    kDiskOnFullNode,
    kDiskOnNodeWithoutFaultDomain,
    kDiskWithoutCache,
    kDiskOfFinishedCache,
    kComponent = 60,
    kAffected = 70,
    kUnaffected,
    kMissing = 99,
  };

  // Runs anew before each test, so no test sees changes that another made. The Add calls return
  // the stored object, and the specimens are made by editing it in place.
  void SetUp() override {
    store_.AddNode(Uuid(kNode), Uuid(kFaultDomain));
    store_.AddNode(Uuid(kWitnessNode), Uuid(kOtherFaultDomain))->info.node.entry.flags = kPxdbNodeIsWitness;
    store_.AddNode(Uuid(kUnhealthyNode))->health.healthFlags = 0x4;
    store_.AddNode(Uuid(kDecommissioningNode))->info.node.decomState.decomState = 3;
    PxdbObject* full = store_.AddNode(Uuid(kFullNode));
    // Reserving exactly the maximum already makes the node full: the boundary itself must be
    // rejected and counted as nodeFull.
    full->info.node.usage.componentsReserved = full->info.node.usage.maxComponents;
    store_.AddNode(Uuid(kNodeWithoutFaultDomain))->info.node.faultDomain.faultDomainId = {};
    // This node has no decommissioning state to read. Neither PxdbFilter_Decommissioning nor
    // PxdbFilter_NotDecommissioning keeps it, and PxdbFilter_AvailableNode counts it under
    // nodeDecommissioning.
    store_.AddNode(Uuid(kNodeWhoseEntryIsGone))->info.node.decomState.decomState = kPxdbNoDecomState;

    store_.AddCacheDisk(Uuid(kCache), Uuid(kNode));
    store_.AddCacheDisk(Uuid(kAllFlashCache), Uuid(kWitnessNode), true);
    store_.AddCacheDisk(Uuid(kUnhealthyCache), Uuid(kNode))->health.healthFlags = 0x1;
    // A finished cache disk is no longer active but must not pass as usable either, and it also
    // spoils kDiskOfFinishedCache, which sits behind it.
    store_.AddCacheDisk(Uuid(kFinishedCache), Uuid(kNode))->info.disk->decomState.decomState = 6;

    PxdbDiskInfo& disk = *AddDisk(kDisk, kNode, kCache)->info.disk;
    disk.entry.isEncrypted = 1;
    disk.entry.formatVersion = 5;
    // Used and reserved differ on purpose for the space tests: going by the used figure would
    // leave 90 GiB, adding both would leave 70, and only the reserved figure gives the expected
    // 80.
    disk.status.capacityUsed = 10 * kGiB;
    disk.usage.capacityReserved = 20 * kGiB;
    // The list helper is a temporary that dies with this statement, hence Release for a list that
    // the stored disk keeps. The tests use Get instead, on lists that outlive the calls.
    disk.incoming.components = Testing::UuidList({Uuid(kComponent)}).Release();
    AddDisk(kWitnessDisk, kWitnessNode, kAllFlashCache)->info.disk->entry.formatVersion = 8;
    AddDisk(kDiskOfUnhealthyCache, kNode, kUnhealthyCache)->info.disk->entry.formatVersion = 3;
    PxdbDiskInfo& decommissioning = *AddDisk(kDecommissioningDisk, kNode, kCache)->info.disk;
    decommissioning.decomState.decomState = 1;
    // Only kAffected is listed, so asking for kUnaffected shows whether the filter looks into the
    // list or merely at the state.
    decommissioning.decomState.affObjList = Testing::UuidList({Uuid(kAffected)}).Release();
    AddDisk(kUnhealthyDisk, kNode, kCache)->health.healthFlags = 0x2;
    AddDisk(kOrphanDisk, kMissing, kCache);
    AddDisk(kDiskOnUnhealthyNode, kUnhealthyNode, kCache);
    AddDisk(kDiskOnDecommissioningNode, kDecommissioningNode, kCache);
    AddDisk(kDiskOnFullNode, kFullNode, kCache);
    AddDisk(kDiskOnNodeWithoutFaultDomain, kNodeWithoutFaultDomain, kCache);
    // Two things are absent here: the cache disk and any capacity. The fullness filter must reject
    // this disk even under a limit that kDisk meets.
    AddDisk(kDiskWithoutCache, kNode, 0)->info.disk->entry.capacity = 0;
    AddDisk(kDiskOfFinishedCache, kNode, kFinishedCache);

    // The only component; its 5 GiB are the boundary for the size filters, and its place on kDisk
    // lets a filter go from component to disk to node.
    store_.AddComponent(Uuid(kComponent), Uuid(kDisk), 5 * kGiB);
  }

  // A cache of 0 becomes the null uuid. Each disk starts with 100 GiB, and the returned pointer
  // lets SetUp change what makes the specimen special.
  PxdbObject* AddDisk(uint64_t disk, uint64_t node, uint64_t cache) {
    return store_.AddDisk(Uuid(disk), Uuid(node), cache != 0 ? Uuid(cache) : XeraUuid{}, 100 * kGiB);
  }

  Testing::PlacementStore store_;
};

// An aggregate filled in field order, of which FILTER supplies the first two. The last two have
// defaults, so a row for a kept object, or for one rejected without a count, can leave them out.
struct FilterCase {
  const char* name;
  PxdbFilterFn filter;
  // Handed to the filter as it is. What it must be depends on the filter: a pointer to a uuid,
  // list, number or struct, or for PxdbFilter_Type the value itself.
  void* argument;
  uint64_t object;
  bool keep;
  // Left null, it demands that the statistics stay untouched, which also pins down the filters
  // that reject silently.
  Counter counter = nullptr;  // The one counter that a rejection adds to.
  uint64_t lastNeed = 0;      // What a rejection for space records.
};

std::string Describe(const FilterCase& c) {
  return std::string(c.name) + " on object " + std::to_string(c.object);
}

// Runs each case as a query's filter would run: under the read lock, on the stored object.
void Check(Testing::PlacementStore& store, std::initializer_list<FilterCase> cases) {
  for (const FilterCase& c : cases) {
    // Both structs start from zero for each row, so a count cannot leak from one case into the
    // next.
    PxdbFilterStats stats{};
    PxdbFilterStats expected{};
    if (c.counter != nullptr) {
      // The pointer to member picks the field named by the row, so one line serves whichever
      // counter is expected.
      ++(expected.*c.counter);
    }
    expected.lastNeed = c.lastNeed;
    const PxdbFilterEntry entry{1, c.filter, c.argument};
    bool kept = false;
    {
      // The inner block ends this shared lock before the second one is taken below, so the thread
      // does not hold the same lock twice.
      const std::shared_lock reading(Pxdb_Lock(store.Handle()));
      kept = c.filter(store.Handle(), store.Find(Uuid(c.object)), c.argument, &stats, &entry);
    }
    EXPECT_EQ(kept, c.keep) << Describe(c);
    // Comparing the whole struct also catches a count in a wrong counter, a double count or a
    // stray lastNeed, none of which a look at the named field alone would show.
    EXPECT_EQ(std::memcmp(&stats, &expected, sizeof stats), 0) << Describe(c) << ": the counters";
    // Without statistics a filter decides the same.
    const std::shared_lock reading(Pxdb_Lock(store.Handle()));
    EXPECT_EQ(c.filter(store.Handle(), store.Find(Uuid(c.object)), c.argument, nullptr, &entry), c.keep)
        << Describe(c);
  }
}

// Expands to two initializers, the function's name as text and the function itself, so that the
// name in a failure message cannot drift from the filter that ran.
#define FILTER(f) #f, f

// The inverse of the cast in PxdbFilter_Type. Going through uintptr_t first widens the enum value
// to the size of a pointer.
void* TypeArgument(PxdbObjectType type) { return reinterpret_cast<void*>(static_cast<uintptr_t>(type)); }

TEST_F(FilterCases, IdentityAndOwnership) {
  // The rows keep only addresses, so the arguments must be named locals that live until Check
  // returns. They are not const because the argument field is a plain void pointer.
  XeraUuid node = Uuid(kNode);
  XeraUuid disk = Uuid(kDisk);
  Testing::UuidList empty({});
  Testing::UuidList nodeOnly({Uuid(kNode)});
  Testing::UuidList witnessOnly({Uuid(kWitnessNode)});
  Testing::UuidList diskOnly({Uuid(kDisk)});
  // kDisk belongs to kNode, so a list with that node rejects it and a list with only the witness
  // node keeps it. No row names a counter: these filters must decide without counting.
  Check(store_, {
                    {FILTER(PxdbFilter_Type), TypeArgument(PxdbObjectNode), kNode, true},
                    {FILTER(PxdbFilter_Type), TypeArgument(PxdbObjectNode), kDisk, false},
                    {FILTER(PxdbFilter_Uuid), &disk, kDisk, true},
                    {FILTER(PxdbFilter_Uuid), &disk, kWitnessDisk, false},
                    {FILTER(PxdbFilter_OwnerIsEqual), &node, kDisk, true},
                    {FILTER(PxdbFilter_OwnerIsEqual), &node, kWitnessDisk, false},
                    {FILTER(PxdbFilter_NotOwner), nullptr, kDisk, true},
                    {FILTER(PxdbFilter_NotOwner), empty.Get(), kDisk, true},
                    {FILTER(PxdbFilter_NotOwner), nodeOnly.Get(), kDisk, false},
                    {FILTER(PxdbFilter_NotOwner), witnessOnly.Get(), kDisk, true},
                    {FILTER(PxdbFilter_ExcludeDisks), diskOnly.Get(), kDisk, false},
                    {FILTER(PxdbFilter_ExcludeDisks), diskOnly.Get(), kWitnessDisk, true},
                    {FILTER(PxdbFilter_ExcludeDisks), nullptr, kDisk, true},
                });
}

// The two witness filters judge a disk by the node that owns it. The orphan disk fails both, since
// with no node stored neither answer can be given; one filter is therefore not the negation of the
// other. A node handed to the disk filters is rejected without a count.
TEST_F(FilterCases, CacheDisksEncryptionAndWitnesses) {
  // kDisk sits behind this cache disk and kWitnessDisk behind kAllFlashCache, so the same argument
  // yields both answers.
  XeraUuid cache = Uuid(kCache);
  Check(store_, {
                    {FILTER(PxdbFilter_BacksThisSSD), &cache, kDisk, true},
                    {FILTER(PxdbFilter_BacksThisSSD), &cache, kWitnessDisk, false},
                    {FILTER(PxdbFilter_BacksThisSSD), &cache, kNode, false},
                    {FILTER(PxdbFilter_NotSSD), nullptr, kDisk, true},
                    {FILTER(PxdbFilter_NotSSD), nullptr, kCache, false},
                    {FILTER(PxdbFilter_NotSSD), nullptr, kNode, false},
                    {FILTER(PxdbFilter_IsEncryptedDisk), nullptr, kDisk, true},
                    {FILTER(PxdbFilter_IsEncryptedDisk), nullptr, kWitnessDisk, false,
                     &PxdbFilterStats::encryptionOrStorageType},
                    {FILTER(PxdbFilter_IsEncryptedDisk), nullptr, kNode, false},
                    {FILTER(PxdbFilter_IsWitnessNode), nullptr, kWitnessDisk, true},
                    {FILTER(PxdbFilter_IsWitnessNode), nullptr, kDisk, false},
                    {FILTER(PxdbFilter_IsWitnessNode), nullptr, kOrphanDisk, false},
                    {FILTER(PxdbFilter_IsNotWitnessNode), nullptr, kDisk, true},
                    {FILTER(PxdbFilter_IsNotWitnessNode), nullptr, kWitnessDisk, false,
                     &PxdbFilterStats::witnessNode},
                    {FILTER(PxdbFilter_IsNotWitnessNode), nullptr, kOrphanDisk, false},
                    {FILTER(PxdbFilter_HealthySSD), nullptr, kDisk, true},
                    {FILTER(PxdbFilter_HealthySSD), nullptr, kDiskOfUnhealthyCache, false,
                     &PxdbFilterStats::cacheDiskUnhealthy},
                    {FILTER(PxdbFilter_HealthySSD), nullptr, kDiskWithoutCache, false},
                    {FILTER(PxdbFilter_HealthySSD), nullptr, kNode, false},
                });
}

TEST_F(FilterCases, Decommissioning) {
  // Left null to act as the wildcard, which matches a decommissioning object whatever its list
  // holds, and even a node whose list SetUp did not fill.
  XeraUuid any{};
  XeraUuid affected = Uuid(kAffected);
  XeraUuid unaffected = Uuid(kUnaffected);
  Check(store_, {
                    {FILTER(PxdbFilter_Decommissioning), &any, kDecommissioningDisk, true},
                    {FILTER(PxdbFilter_Decommissioning), &affected, kDecommissioningDisk, true},
                    {FILTER(PxdbFilter_Decommissioning), &unaffected, kDecommissioningDisk, false},
                    {FILTER(PxdbFilter_Decommissioning), &any, kDisk, false},
                    {FILTER(PxdbFilter_Decommissioning), &any, kDecommissioningNode, true},
                    {FILTER(PxdbFilter_Decommissioning), &any, kNodeWhoseEntryIsGone, false},
                    {FILTER(PxdbFilter_Decommissioning), &any, kComponent, false},
                    {FILTER(PxdbFilter_NotDecommissioning), nullptr, kDisk, true},
                    {FILTER(PxdbFilter_NotDecommissioning), nullptr, kNode, true},
                    {FILTER(PxdbFilter_NotDecommissioning), nullptr, kDecommissioningDisk, false},
                    {FILTER(PxdbFilter_NotDecommissioning), nullptr, kFinishedCache, false},
                    {FILTER(PxdbFilter_NotDecommissioning), nullptr, kNodeWhoseEntryIsGone, false},
                    {FILTER(PxdbFilter_NotDecommissioning), nullptr, kComponent, false},
                });
}

// PxdbFilter_AvailableNode accepts a disk, a component or a node and judges the node concerned.
// PxdbFilter_AvailableDisk also judges the cache disk behind a disk: a missing one counts as
// cacheDiskUnhealthy, although PxdbFilter_HealthySSD rejects the same disk without a count. The
// finished cache disk is itself rejected silently, while the disk behind it counts as
// decommissioning.
TEST_F(FilterCases, AvailabilityOfNodesAndDisks) {
  Check(
      store_,
      {
          {FILTER(PxdbFilter_AvailableNode), nullptr, kDisk, true},
          {FILTER(PxdbFilter_AvailableNode), nullptr, kComponent, true},
          {FILTER(PxdbFilter_AvailableNode), nullptr, kDiskOnUnhealthyNode, false,
           &PxdbFilterStats::nodeUnhealthy},
          {FILTER(PxdbFilter_AvailableNode), nullptr, kDiskOnDecommissioningNode, false,
           &PxdbFilterStats::nodeDecommissioning},
          {FILTER(PxdbFilter_AvailableNode), nullptr, kDiskOnFullNode, false, &PxdbFilterStats::nodeFull},
          {FILTER(PxdbFilter_AvailableNode), nullptr, kDiskOnNodeWithoutFaultDomain, false},
          {FILTER(PxdbFilter_AvailableNode), nullptr, kOrphanDisk, false},
          {FILTER(PxdbFilter_AvailableNode), nullptr, kNodeWhoseEntryIsGone, false,
           &PxdbFilterStats::nodeDecommissioning},
          {FILTER(PxdbFilter_AvailableDisk), nullptr, kDisk, true},
          {FILTER(PxdbFilter_AvailableDisk), nullptr, kCache, true},
          {FILTER(PxdbFilter_AvailableDisk), nullptr, kFinishedCache, false},
          {FILTER(PxdbFilter_AvailableDisk), nullptr, kUnhealthyDisk, false, &PxdbFilterStats::diskUnhealthy},
          {FILTER(PxdbFilter_AvailableDisk), nullptr, kUnhealthyCache, false,
           &PxdbFilterStats::cacheDiskUnhealthy},
          {FILTER(PxdbFilter_AvailableDisk), nullptr, kDiskOfUnhealthyCache, false,
           &PxdbFilterStats::cacheDiskUnhealthy},
          {FILTER(PxdbFilter_AvailableDisk), nullptr, kDiskWithoutCache, false,
           &PxdbFilterStats::cacheDiskUnhealthy},
          {FILTER(PxdbFilter_AvailableDisk), nullptr, kDecommissioningDisk, false,
           &PxdbFilterStats::decommissioning},
          {FILTER(PxdbFilter_AvailableDisk), nullptr, kDiskOfFinishedCache, false,
           &PxdbFilterStats::decommissioning},
          {FILTER(PxdbFilter_AvailableDisk), nullptr, kNode, false},
      });
}

TEST_F(FilterCases, FaultDomainsAndAffinity) {
  XeraUuid faultDomain = Uuid(kFaultDomain);
  XeraUuid otherFaultDomain = Uuid(kOtherFaultDomain);
  // A node's own uuid must match as well as its fault domain's, for the node itself and for its
  // disks.
  XeraUuid node = Uuid(kNode);
  Testing::UuidList empty({});
  // The match stands second, so a filter that read only the first entry would fail. This list and
  // the next three each hit kDisk by a different route: its own uuid, its node, its cache disk and
  // its fault domain.
  Testing::UuidList ownUuid({Uuid(kUnaffected), Uuid(kDisk)});
  Testing::UuidList ownNode({Uuid(kNode)});
  Testing::UuidList ownCache({Uuid(kCache)});
  Testing::UuidList ownFaultDomain({Uuid(kFaultDomain)});
  // Filled but without a match for kDisk, to tell "not in the list" from "no list". Anti-affinity
  // keeps the disk in both situations and affinity rejects it in both, so an empty list means
  // opposite things to the two filters.
  Testing::UuidList elsewhere({Uuid(kOtherFaultDomain), Uuid(kWitnessDisk)});
  Check(store_,
        {
            {FILTER(PxdbFilter_FaultDomainIsEqualNode), &faultDomain, kNode, true},
            {FILTER(PxdbFilter_FaultDomainIsEqualNode), &node, kNode, true},
            {FILTER(PxdbFilter_FaultDomainIsEqualNode), &otherFaultDomain, kNode, false},
            {FILTER(PxdbFilter_FaultDomainIsEqualNode), &faultDomain, kDisk, false},
            {FILTER(PxdbFilter_FaultDomainIsEqualDisk), &faultDomain, kDisk, true},
            {FILTER(PxdbFilter_FaultDomainIsEqualDisk), &node, kDisk, true},
            {FILTER(PxdbFilter_FaultDomainIsEqualDisk), &otherFaultDomain, kDisk, false},
            {FILTER(PxdbFilter_FaultDomainIsEqualDisk), &faultDomain, kOrphanDisk, false},
            {FILTER(PxdbFilter_FaultDomainIsEqualDisk), &node, kNode, false},
            {FILTER(PxdbFilter_AntiAffinity), nullptr, kDisk, true},
            {FILTER(PxdbFilter_AntiAffinity), empty.Get(), kDisk, true},
            {FILTER(PxdbFilter_AntiAffinity), elsewhere.Get(), kDisk, true},
            {FILTER(PxdbFilter_AntiAffinity), ownUuid.Get(), kDisk, false, &PxdbFilterStats::antiAffinity},
            {FILTER(PxdbFilter_AntiAffinity), ownNode.Get(), kDisk, false, &PxdbFilterStats::antiAffinity},
            {FILTER(PxdbFilter_AntiAffinity), ownCache.Get(), kDisk, false, &PxdbFilterStats::antiAffinity},
            {FILTER(PxdbFilter_AntiAffinity), ownFaultDomain.Get(), kDisk, false,
             &PxdbFilterStats::antiAffinity},
            {FILTER(PxdbFilter_AntiAffinity), nullptr, kOrphanDisk, false},
            {FILTER(PxdbFilter_AntiAffinity), nullptr, kNode, false},
            {FILTER(PxdbFilter_Affinity), nullptr, kDisk, false, &PxdbFilterStats::affinity},
            {FILTER(PxdbFilter_Affinity), empty.Get(), kDisk, false, &PxdbFilterStats::affinity},
            {FILTER(PxdbFilter_Affinity), elsewhere.Get(), kDisk, false, &PxdbFilterStats::affinity},
            {FILTER(PxdbFilter_Affinity), ownUuid.Get(), kDisk, true},
            {FILTER(PxdbFilter_Affinity), ownNode.Get(), kDisk, true},
            {FILTER(PxdbFilter_Affinity), ownCache.Get(), kDisk, true},
            {FILTER(PxdbFilter_Affinity), ownFaultDomain.Get(), kDisk, true},
            {FILTER(PxdbFilter_Affinity), ownFaultDomain.Get(), kOrphanDisk, false},
            {FILTER(PxdbFilter_Affinity), ownNode.Get(), kNode, false},
        });
}

TEST_F(FilterCases, ComponentsAndIncomingMoves) {
  XeraUuid disk = Uuid(kDisk);
  XeraUuid witnessDisk = Uuid(kWitnessDisk);
  uint64_t size = 5 * kGiB;
  // One byte less than the component, which tests the boundary from both sides: at 5 GiB exactly
  // only the LTE filter keeps it, at 5 GiB minus 1 only the GT filter does.
  uint64_t smaller = size - 1;
  Check(store_, {
                    {FILTER(PxdbFilter_ComponentOnDisk), &disk, kComponent, true},
                    {FILTER(PxdbFilter_ComponentOnDisk), &witnessDisk, kComponent, false},
                    {FILTER(PxdbFilter_HasIncomingList), nullptr, kDisk, true},
                    {FILTER(PxdbFilter_HasIncomingList), nullptr, kWitnessDisk, false},
                    {FILTER(PxdbFilter_ComponentSizeLTE), &size, kComponent, true},
                    {FILTER(PxdbFilter_ComponentSizeLTE), &smaller, kComponent, false},
                    {FILTER(PxdbFilter_ComponentSizeGT), &smaller, kComponent, true},
                    {FILTER(PxdbFilter_ComponentSizeGT), &size, kComponent, false},
                });
}

TEST_F(FilterCases, FormatVersions) {
  // The disk has format 5, the witness disk 8 (newer than any object), the other one 3.
  uint32_t versions[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // The rows show which versions a disk takes: format 3 takes 2 and 3, format 5 takes 4 and 5, and
  // neither takes 1. Version 0 passes on format 5 yet is still rejected on the witness disk's
  // format 8. PxdbFilter_DiskVersionIsEqual is stricter, turning down 4 on format 5, and does so
  // without a count.
  Check(store_,
        {
            {FILTER(PxdbFilter_DiskVersionCompatible), &versions[0], kDisk, true},
            {FILTER(PxdbFilter_DiskVersionCompatible), &versions[1], kDisk, false,
             &PxdbFilterStats::diskVersion},
            {FILTER(PxdbFilter_DiskVersionCompatible), &versions[1], kDiskOfUnhealthyCache, false,
             &PxdbFilterStats::diskVersion},
            {FILTER(PxdbFilter_DiskVersionCompatible), &versions[2], kDiskOfUnhealthyCache, true},
            {FILTER(PxdbFilter_DiskVersionCompatible), &versions[2], kDisk, false,
             &PxdbFilterStats::diskVersion},
            {FILTER(PxdbFilter_DiskVersionCompatible), &versions[3], kDiskOfUnhealthyCache, true},
            {FILTER(PxdbFilter_DiskVersionCompatible), &versions[4], kDiskOfUnhealthyCache, false,
             &PxdbFilterStats::diskVersion},
            {FILTER(PxdbFilter_DiskVersionCompatible), &versions[4], kDisk, true},
            {FILTER(PxdbFilter_DiskVersionCompatible), &versions[5], kDisk, true},
            {FILTER(PxdbFilter_DiskVersionCompatible), &versions[6], kDisk, false,
             &PxdbFilterStats::diskVersion},
            {FILTER(PxdbFilter_DiskVersionCompatible), &versions[8], kDisk, false,
             &PxdbFilterStats::diskVersion},
            {FILTER(PxdbFilter_DiskVersionCompatible), &versions[0], kWitnessDisk, false,
             &PxdbFilterStats::diskVersion},
            {FILTER(PxdbFilter_DiskVersionCompatible), &versions[0], kNode, false},
            {FILTER(PxdbFilter_DiskVersionIsEqual), &versions[5], kDisk, true},
            {FILTER(PxdbFilter_DiskVersionIsEqual), &versions[4], kDisk, false},
            {FILTER(PxdbFilter_DiskVersionIsEqual), &versions[0], kNode, false},
            {FILTER(PxdbFilter_NonMBAlignedCompatible), nullptr, kDiskOfUnhealthyCache, true},
            {FILTER(PxdbFilter_NonMBAlignedCompatible), nullptr, kDisk, false, &PxdbFilterStats::diskVersion},
            {FILTER(PxdbFilter_NonMBAlignedCompatible), nullptr, kNode, false},
        });
}

TEST_F(FilterCases, SpaceAndStorageType) {
  // 100 GiB with 20 GiB reserved, of which 10 GiB are used: 80 GiB left, 20 % full.
  uint64_t available = 80 * kGiB;
  // A single byte over the free space. A request for exactly 80 GiB must pass, so the filter has
  // to compare with "at least" and not "more than".
  uint64_t tooMuch = available + 1;
  // Both limits below share this map, and Check calls the filter twice for each row, so the answer
  // must not change when the map has been used before.
  const HashMapPtr groups(HashMap_AllocMap(4, sizeof(XeraUuid), sizeof(PxdbDiskGroupRecord)));
  // 0.21 and 0.19 lie on either side of the disk's 0.20, so neither row depends on whether two
  // floating-point numbers compare equal.
  PxdbMaxFullnessArg roomy{0.21, groups.get()};
  PxdbMaxFullnessArg tight{0.19, groups.get()};
  // A limit of 0.9 would let the disk through, so the missing map alone must cause this rejection.
  PxdbMaxFullnessArg noGroups{0.9, nullptr};
  // Even this value needs a cache disk: kDiskWithoutCache is rejected. The orphan disk lacks only
  // its node and is judged by kCache, which makes it hybrid.
  uint32_t any = PxdbStorageTypeAny;
  uint32_t allFlash = PxdbStorageTypeAllFlash;
  uint32_t hybrid = PxdbStorageTypeHybrid;
  Check(store_, {
                    {FILTER(PxdbFilter_MinFreeSpace), &available, kDisk, true},
                    {FILTER(PxdbFilter_MinFreeSpace), &tooMuch, kDisk, false, &PxdbFilterStats::minFreeSpace},
                    {FILTER(PxdbFilter_MaxFullnessAllowed), &roomy, kDisk, true},
                    {FILTER(PxdbFilter_MaxFullnessAllowed), &tight, kDisk, false},
                    {FILTER(PxdbFilter_MaxFullnessAllowed), &noGroups, kDisk, false},
                    {FILTER(PxdbFilter_MaxFullnessAllowed), &roomy, kDiskWithoutCache, false},
                    {FILTER(PxdbFilter_MaxFullnessAllowed), &roomy, kNode, false},
                    {FILTER(PxdbFilter_StorageType), &any, kDisk, true},
                    {FILTER(PxdbFilter_StorageType), &hybrid, kDisk, true},
                    {FILTER(PxdbFilter_StorageType), &allFlash, kDisk, false,
                     &PxdbFilterStats::encryptionOrStorageType},
                    {FILTER(PxdbFilter_StorageType), &allFlash, kWitnessDisk, true},
                    // A witness node's disks are kept whatever their type.
                    {FILTER(PxdbFilter_StorageType), &hybrid, kWitnessDisk, true},
                    {FILTER(PxdbFilter_StorageType), &any, kDiskWithoutCache, false},
                    {FILTER(PxdbFilter_StorageType), &hybrid, kOrphanDisk, true},
                    {FILTER(PxdbFilter_StorageType), &allFlash, kOrphanDisk, false,
                     &PxdbFilterStats::encryptionOrStorageType},
                });
}

TEST_F(FilterCases, PolicyFit) {
  XeraComponentPolicy small{};
  small.capacity = {kGiB, 2 * kGiB};
  XeraComponentPolicy cached = small;
  // A copy of the small policy that differs only in the read cache it reserves, so a different
  // verdict can only come from the cache disk.
  cached.readCacheReservation = kGiB;
  XeraComponentPolicy huge{};
  // Equal to the whole free space of kDisk, which PxdbFilter_MinFreeSpace would accept. The
  // component's overhead comes on top and tips it over, and lastNeed must record the sum of both.
  huge.capacity = {80 * kGiB, 80 * kGiB};
  // These arguments hold the addresses of the policies, so both must live until Check is done.
  PxdbPolicyFilterArg fitsSmall{100, &small};
  PxdbPolicyFilterArg fitsCached{100, &cached};
  PxdbPolicyFilterArg fitsHuge{100, &huge};
  Check(store_,
        {
            {FILTER(PxdbFilter_Policy), &fitsSmall, kDisk, true},
            {FILTER(PxdbFilter_Policy), &fitsCached, kDisk, true},
            {FILTER(PxdbFilter_Policy), &fitsHuge, kDisk, false, &PxdbFilterStats::noSpace,
             80 * kGiB + XeraConfig_GetComponentOverhead(80 * kGiB)},
            {FILTER(PxdbFilter_Policy), &fitsSmall, kDiskOnFullNode, false, &PxdbFilterStats::nodeFull},
            {FILTER(PxdbFilter_Policy), &fitsCached, kDiskOfUnhealthyCache, false,
             &PxdbFilterStats::cacheDiskUnhealthy},
            // What is missing rejects without a count.
            {FILTER(PxdbFilter_Policy), &fitsSmall, kOrphanDisk, false},
            {FILTER(PxdbFilter_Policy), &fitsCached, kDiskWithoutCache, false},
            {FILTER(PxdbFilter_Policy), &fitsSmall, kNode, false},
        });
}

using FilterDeathCases = FilterCases;

TEST_F(FilterDeathCases, FiltersAndSortersOfOneTypeStopOnAnother) {
  // In this style each death check starts the test program again and runs this test up to the
  // statement in question, so SetUp is repeated in the child. It avoids forking a process that may
  // already have several threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  XeraUuid disk = Uuid(kDisk);
  uint64_t size = 0;
  // Not one of the storage types the filter knows. With a node as the object the type condition
  // must fire before this value is looked at; with a disk the filter gets as far as NOT_REACHED.
  uint32_t unknownType = 3;
  const PxdbObject* component = store_.Find(Uuid(kComponent));
  const PxdbObject* aDisk = store_.Find(Uuid(kDisk));
  const PxdbObject* aNode = store_.Find(Uuid(kNode));
  PxdbHandle* handle = store_.Handle();
  EXPECT_DEATH(PxdbFilter_ComponentOnDisk(handle, aDisk, &disk, nullptr, nullptr),
               "PxdbFilter_ComponentOnDisk: Condition violated: obj->header.type == PxdbObjectComponent");
  // A null object must trip the condition on the pointer, before its header is read.
  EXPECT_DEATH(PxdbFilter_ComponentSizeGT(handle, nullptr, &size, nullptr, nullptr),
               "PxdbFilter_ComponentSizeGT: Condition violated: obj");
  EXPECT_DEATH(PxdbFilter_HasIncomingList(handle, component, nullptr, nullptr, nullptr),
               "PxdbFilter_HasIncomingList: Condition violated: obj->header.type == PxdbObjectDisk");
  EXPECT_DEATH(PxdbFilter_StorageType(handle, aNode, &unknownType, nullptr, nullptr),
               "PxdbFilter_StorageType: Condition violated: obj->header.type == PxdbObjectDisk");
  EXPECT_DEATH(PxdbFilter_StorageType(handle, aDisk, &unknownType, nullptr, nullptr),
               "NOT_REACHED lib/xera/praxDB/praxDB_callbacks:888");
  // The first operand is a proper component, so only the check on the second can stop the call.
  // The pattern is a regular expression, hence the escaped brackets and stars.
  EXPECT_DEATH(PxdbSorter_ComponentSizeAscending(&component, &aDisk),
               "PxdbSorter_ComponentSizeAscending: Condition violated: \\(\\*o2\\)->header.type == "
               "PxdbObjectComponent");
  // A size of 0 would fit anywhere, so it is the object's type and not a lack of space that ends
  // this call.
  EXPECT_DEATH(PxdbFilter_MinFreeSpace(handle, aNode, &size, nullptr, nullptr),
               "PxdbFilter_MinFreeSpace: Condition violated: obj->header.type == PxdbObjectDisk");
  EXPECT_DEATH(PxdbFilter_MinFreeSpace(handle, nullptr, &size, nullptr, nullptr),
               "PxdbFilter_MinFreeSpace: Condition violated: obj");
  uint64_t total = 0;
  EXPECT_DEATH(Pxdb_GetTotalIncomingCompSize(handle, component, &total),
               "Pxdb_GetTotalIncomingCompSize: Condition violated: disk->header.type == PxdbObjectDisk");
  // The sorter receives the address of this variable, which is not null; the pointer stored in it
  // is. That is why the message names *o1 and not o1.
  const PxdbObject* none = nullptr;
  EXPECT_DEATH(PxdbSorter_ComponentSizeDescending(&none, &component),
               "PxdbSorter_ComponentSizeDescending: Condition violated: \\*o1");
}

}  // namespace

namespace {

// Reduces a comparison result to -1, 0 or 1, since sorters promise only the sign: -2 becomes 0 - 1
// = -1.
int Sign(int value) { return (value > 0) - (value < 0); }

XeraUuid UuidWithByte(size_t index, uint8_t value) {
  XeraUuid uuid{};
  uuid.bytes[index] = value;
  return uuid;
}

TEST(Sorters, CompareTheirFieldsWhole) {
  Testing::PlacementStore store;
  // As two words, bytes 0 to 7 first, in the host's order: byte 7 outweighs byte 0, and the first word
  // decides before byte 8 of the second counts.
  const PxdbObject* low = store.AddNode(UuidWithByte(0, 0xFF));
  // A comparison byte by byte would put this after nothing but zeros: it would meet 0xFF against
  // 0x00 at byte 0 and call low the greater. On a little-endian host the words are 0xFF and 1 <<
  // 56, so low comes first, as the table expects.
  const PxdbObject* high = store.AddNode(UuidWithByte(7, 0x01));
  const PxdbObject* second = store.AddNode(UuidWithByte(8, 0x01));
  const PxdbObject* fewer = store.AddDisk(Uuid(10), Uuid(1), {}, kGiB);
  const PxdbObject* more = store.AddDisk(Uuid(11), Uuid(1), {}, kGiB);
  fewer->info.disk->usage.numTotalComponents = 3;
  more->info.disk->usage.numTotalComponents = 5;
  // Sizes that differ only above 32 bits.
  const PxdbObject* small = store.AddComponent(Uuid(20), Uuid(10), 1);
  // The sizes differ by exactly 1 << 33, whose lower 32 bits are zero. A sorter that returned the
  // difference cut to an int would call them equal.
  const PxdbObject* large = store.AddComponent(Uuid(21), Uuid(10), (1ULL << 33) + 1);
  const struct {
    const char* name;
    PxdbSorterFn sorter;
    const PxdbObject* a;
    const PxdbObject* b;
    int order;
  } cases[] = {
      {"uuid", PxdbSorter_Uuid, low, high, -1},
      {"uuid", PxdbSorter_Uuid, second, low, -1},
      {"uuid", PxdbSorter_Uuid, high, second, 1},
      {"uuid", PxdbSorter_Uuid, low, low, 0},
      {"count", PxdbSorter_ComponentCount, fewer, more, -1},
      {"count", PxdbSorter_ComponentCount, more, fewer, 1},
      {"count", PxdbSorter_ComponentCount, more, more, 0},
      {"ascending", PxdbSorter_ComponentSizeAscending, small, large, -1},
      {"ascending", PxdbSorter_ComponentSizeAscending, large, small, 1},
      {"ascending", PxdbSorter_ComponentSizeAscending, large, large, 0},
      {"descending", PxdbSorter_ComponentSizeDescending, small, large, 1},
      {"descending", PxdbSorter_ComponentSizeDescending, large, small, -1},
  };
  for (const auto& c : cases) {
    // The sorters take addresses of object pointers, as a qsort comparison does with an array of
    // pointers, so the row's own fields are passed by address.
    EXPECT_EQ(Sign(c.sorter(&c.a, &c.b)), c.order) << c.name;
  }
  // Sign hides the magnitude, so this line checks it separately: 3 - 5 = -2.
  EXPECT_EQ(PxdbSorter_ComponentCount(&fewer, &more), -2) << "the difference itself";

  // Through a query, which hands the sorter the addresses of its object pointers.
  MemPool pool{};
  ASSERT_TRUE(MemPool_InitOnStdHeap(&pool));
  PxdbQuery* query = nullptr;
  ASSERT_EQ(Pxdb_QueryInit(&pool, PxdbSorter_ComponentSizeDescending, nullptr, &query), NUK_OK);
  // The store also holds nodes and disks, and this sorter stops the program on anything but a
  // component. The type filter must therefore thin out the objects before sorting.
  ASSERT_EQ(Pxdb_QueryAppendFilter(query, PxdbFilter_Type, TypeArgument(PxdbObjectComponent)), NUK_OK);
  XeraConfigUuidList result{};
  ASSERT_EQ(Pxdb_Query(store.Handle(), query, &result), NUK_OK);
  ASSERT_EQ(result.count, 2U);
  // The small component was stored first, so this order can only come from the sorter.
  EXPECT_EQ(result.uuids[0], large->header.uuid);
  EXPECT_EQ(result.uuids[1], small->header.uuid);
  // The caller gives the result array back to the pool; releasing the query is a separate step.
  pool.Free(result.uuids);
  Pxdb_QueryRelease(query);
}

// The placement chain as a query runs it, over a cluster far larger than the objects that a query reads
// ahead: every object reaches the filters in the map's order, each filter sees exactly the objects that
// the ones before it kept, and the counters come out as the filters called one by one count them.
TEST(PlacementQuery, GivesWhatTheFiltersGiveInTheMapsOrder) {
  std::mt19937_64 random(Testing::Seed());
  // One generator runs on through the rounds, so each gets a different cluster from the same seed.
  for (int round = 0; round < 4; ++round) {
    Testing::PlacementStore store;
    // Filled in the order in which the objects are stored, since that is the order the query is
    // expected to follow. The pointers must stay valid while the store grows.
    std::vector<const PxdbObject*> inOrder;
    uint64_t next = 1;
    const auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
    const uint64_t nodes = 20 + random() % 30;
    for (uint64_t n = 0; n < nodes; ++n) {
      const XeraUuid nodeUuid = Uuid(next++);
      const XeraUuid cacheUuid = Uuid(next++);
      PxdbObject* node = store.AddNode(nodeUuid);
      // The else-if chain gives a node at most one defect. The later ones are a little rarer: 10
      // %, then 10 % of the remaining 90, then 10 % of the remaining 81.
      if (chance(10)) {
        node->health.healthFlags = 0x4;
      } else if (chance(10)) {
        node->info.node.decomState.decomState = 3;
      } else if (chance(10)) {
        node->info.node.usage.componentsReserved = node->info.node.usage.maxComponents;
      }
      PxdbObject* cache = store.AddCacheDisk(cacheUuid, nodeUuid);
      if (chance(10)) {
        cache->health.healthFlags = 0x1;
      } else if (chance(10)) {
        cache->info.disk->decomState.decomState = 6;
      }
      inOrder.push_back(node);
      inOrder.push_back(cache);
      for (uint64_t d = 1 + random() % 10; d > 0; --d) {
        // One disk in twenty or so gets an owner that is not stored. At most 49 nodes with 22
        // objects each use up 1078 uuids, so numbers above 1000000 cannot meet a real one.
        const XeraUuid owner = chance(5) ? Uuid(1000000 + next) : nodeUuid;
        PxdbObject* disk = store.AddDisk(Uuid(next++), owner, chance(5) ? XeraUuid{} : cacheUuid, 100 * kGiB);
        PxdbDiskInfo& info = *disk->info.disk;
        // Between 0 and 99 GiB of the 100, so the policy's 10 GiB fit on some disks and not on
        // others.
        info.status.capacityUsed = (random() % 100) * kGiB;
        info.usage.numTotalComponents = static_cast<uint32_t>(random() % 20);
        // About a fifth of the disks get a maximum equal to what they already hold, which puts
        // them right at the limit.
        info.entry.maxComponents = chance(20) ? info.usage.numTotalComponents : 0;
        if (chance(10)) {
          disk->health.healthFlags = 0x2;
        } else if (chance(10)) {
          info.decomState.decomState = 1;
        }
        inOrder.push_back(disk);
        if (chance(30)) {
          // Stored and listed straight after its disk, so components lie between the disks and the
          // type filter has something to drop all along the map.
          inOrder.push_back(store.AddComponent(Uuid(next++), disk->header.uuid, kGiB));
        }
      }
    }
    XeraComponentPolicy policy{};
    policy.capacity = {10 * kGiB, 10 * kGiB};
    // Even rounds need no read cache and odd ones do, so the policy filter is run both ways.
    policy.readCacheReservation = round % 2 == 0 ? 0 : kGiB;
    PxdbPolicyFilterArg fit{80, &policy};
    // The order matters for the counters, because a rejected object does not reach the later
    // filters. PxdbFilter_NotSSD has work to do here: cache disks are disks by type, and
    // PxdbFilter_AvailableDisk keeps healthy ones.
    const PxdbFilterEntry chain[] = {
        {1, PxdbFilter_Type, TypeArgument(PxdbObjectDisk)},
        {1, PxdbFilter_NotSSD, nullptr},
        {1, PxdbFilter_AvailableNode, nullptr},
        {1, PxdbFilter_AvailableDisk, nullptr},
        {1, PxdbFilter_Policy, &fit},
    };

    std::vector<XeraUuid> expected;
    PxdbFilterStats expectedStats{};
    {
      // Held for the whole pass, as the filters expect, and released at the end of the block
      // before the query runs.
      const std::shared_lock reading(Pxdb_Lock(store.Handle()));
      for (const PxdbObject* object : inOrder) {
        bool kept = true;
        for (const PxdbFilterEntry& entry : chain) {
          // The assignment is intended: it keeps the verdict for the test after the loop. Leaving
          // at the first rejection means that only one filter can count an object.
          if (!(kept = entry.filter(store.Handle(), object, entry.argument, &expectedStats, &entry))) {
            break;
          }
        }
        if (kept) {
          expected.push_back(object->header.uuid);
        }
      }
    }
    // These bounds keep the comparison meaningful: an empty result, or one in which hardly
    // anything was rejected, would agree too easily.
    ASSERT_GT(expected.size(), 16U) << "round " << round;
    ASSERT_LT(expected.size(), inOrder.size() / 2) << "round " << round;

    MemPool pool{};
    ASSERT_TRUE(MemPool_InitOnStdHeap(&pool));
    PxdbFilterStats stats{};
    PxdbQuery* query = nullptr;
    // Without a sorter the result stays in the order in which the query visited the objects, which
    // is what the comparison needs.
    ASSERT_EQ(Pxdb_QueryInit(&pool, nullptr, &stats, &query), NUK_OK);
    for (const PxdbFilterEntry& entry : chain) {
      ASSERT_EQ(Pxdb_QueryAppendFilter(query, entry.filter, entry.argument), NUK_OK);
    }
    XeraConfigUuidList result{};
    ASSERT_EQ(Pxdb_Query(store.Handle(), query, &result), NUK_OK);
    // Equality of vectors covers length, content and order at once, so a lost, doubled or
    // displaced object fails.
    EXPECT_EQ(std::vector<XeraUuid>(result.begin(), result.end()), expected) << "round " << round;
    // lastNeed keeps only the latest rejection for space, so this comparison also depends on the
    // objects being filtered in the same order.
    EXPECT_EQ(std::memcmp(&stats, &expectedStats, sizeof stats), 0) << "round " << round << ": the counters";
    pool.Free(result.uuids);
    Pxdb_QueryRelease(query);
  }
}

}  // namespace
