// Accessibility is a find and a fetch of one entry in the mapped arena and one small read, which costs a
// small multiple of plain walks to the same entry; the compliance detail of a healthy object is three
// finds, a tree read and one evaluation against the library's own database of hosts and disks, which costs
// about the same among 100,000 objects as among 1,000.
//
// Both sizes ask about the same number of different objects, spread over the whole directory, so that
// the ratios compare directory sizes and not how much of the directory the caches hold. Asking about
// every one of 100,000 objects in turn, which misses the caches at nearly every step of the walk, is
// reported as a cost of its own.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/figures.h"
#include "bench/plain_arena.h"
#include "simcluster/cluster.h"
#include "simtessr/engine.h"
#include "simtessr/test_directory.h"
#include "testing/support.h"
#include "xera_compliance.h"
#include "xera_entry_payloads.h"
#include "xera_policy.h"

namespace {

// The growth from 1,000 to 100,000 objects is the directory's arena leaving the caches: the plain walks to
// the same entries grow by as much, so the target is on the question over those walks at the same size, and
// both growths are printed without one.
const Bench::Ratio kAccessibilityOverPlain(
    "Compliance: accessibility of one object among 100,000 over plain walks to its entry",
    "BM_IsObjectAccessible/100000", "BM_PlainAccessibility/100000", 3.0);
const Bench::Ratio kAccessibility("Compliance: accessibility of one object among 100,000 over among 1,000",
                                  "BM_IsObjectAccessible/100000", "BM_IsObjectAccessible/1000");
const Bench::Ratio kPlainAccessibility(
    "Compliance: plain walks to one object's entry among 100,000 over among 1,000",
    "BM_PlainAccessibility/100000", "BM_PlainAccessibility/1000");
const Bench::Cost kAccessibilityOfAll("Compliance: accessibility of each of 100,000 objects in turn",
                                      "BM_IsObjectAccessibleOfAll/100000");
const Bench::Ratio kDetail("Compliance: compliance detail of one object among 100,000 over among 1,000",
                           "BM_GetComplianceDetail/100000", "BM_GetComplianceDetail/1000", 2.0);

// A directory holding `count` mirrored objects with a witness on three hosts (tree, policy and policy state
// each), grown as the benchmarks ask, and the library started over it.
class Objects {
 public:
  Objects() : directory_(Options()), cluster_(directory_, Testing::Seed()) {
    cluster_.Populate({.nodes = 3, .capacityDisksPerNode = 1});
    std::vector<XeraUuid> disks;
    for (const SimCluster::DiskSpec& disk : cluster_.Disks()) {
      if (disk.entry.isSsd == 0) {
        disks.push_back(disk.uuid);
      }
    }
    template_.layout = SimCluster::Raid1({SimCluster::Component(disks[0], 10 * SimCluster::kGiB),
                                          SimCluster::Component(disks[1], 10 * SimCluster::kGiB)});
    template_.witnesses = {SimCluster::Witness(disks[2])};
    policy_.hostFailuresToTolerate = 1;
    policy_.hostFailuresToTolerateFlags = kXeraPolicyPresent;
    state_.state = kXeraObjectAccessible;
    state_.statePresent = 1;
    if (XeraCompliance_Init(&library_) != NUK_OK) {
      std::abort();
    }
  }
  ~Objects() { XeraCompliance_Deinit(&library_); }

  // The objects share one layout; only their UUIDs differ, which is all that a directory lookup sees.
  void GrowTo(size_t count) {
    while (uuids_.size() < count) {
      template_.uuid = cluster_.NewUuid();
      const XeraConfigTreePtr tree = SimCluster::BuildTree(template_);
      cluster_.PutTree(cluster_.Self(), template_.uuid, tree.get());
      cluster_.PutRecord(cluster_.Self(), TESSREntryType::POLICY, template_.uuid, &policy_);
      cluster_.PutRecord(cluster_.Self(), TESSREntryType::CONFIG_STATUS, template_.uuid, &state_);
      uuids_.push_back(template_.uuid);
    }
  }

  XeraComplianceContext* Library() const { return library_; }
  const std::vector<XeraUuid>& Uuids() const { return uuids_; }

  // kAsked objects, evenly spaced in the order they were made; their UUIDs are random, so they lie all
  // over the directory's trees.
  std::vector<XeraUuid> Asked() const {
    std::vector<XeraUuid> asked;
    asked.reserve(kAsked);
    for (size_t i = 0; i < kAsked; ++i) {
      asked.push_back(uuids_[i * uuids_.size() / kAsked]);
    }
    return asked;
  }

  static constexpr size_t kAsked = 1000;

 private:
  static SimTessr::EngineOptions Options() {
    SimTessr::EngineOptions options;
    options.arenaSize = 1ull << 30;
    return options;
  }

  SimTessr::TestDirectory directory_;
  SimCluster::Cluster cluster_;
  SimCluster::ObjectSpec template_;
  XeraConfigurationPolicy policy_{};
  XeraConfigurationPolicyState state_{};
  XeraComplianceContext* library_ = nullptr;
  std::vector<XeraUuid> uuids_;
};

// The directory only grows, so every benchmark among 1,000 objects runs before any among 100,000 (see the
// registrations below); one that comes too late would look its object up among more than it says.
Objects& Populated(size_t count) {
  static Objects objects;
  if (objects.Uuids().size() > count) {
    std::fprintf(stderr, "compliance_bench: %zu objects asked for after %zu were made\n", count,
                 objects.Uuids().size());
    std::abort();
  }
  objects.GrowTo(count);
  return objects;
}

// One question after another, stepping through `uuids` by a stride prime to their count.
void AskAccessibility(benchmark::State& state, const Objects& objects, const std::vector<XeraUuid>& uuids) {
  size_t next = 0;
  for (auto _ : state) {
    uint8_t accessible = 0;
    const NUK_ReturnStatus status =
        XeraCompliance_IsObjectAccessible(objects.Library(), uuids[next], &accessible);
    if (status != NUK_OK || accessible != 1) {
      state.SkipWithError("an object was not accessible");
      break;
    }
    next = (next + 7919) % uuids.size();
  }
}

void BM_IsObjectAccessible(benchmark::State& state) {
  const Objects& objects = Populated(static_cast<size_t>(state.range(0)));
  AskAccessibility(state, objects, objects.Asked());
}

// The floor of accessibility: the same two walks of the mapped arena by plain code, to the object's state
// entry by type and UUID and again by its owner, and a copy of the entry's header and value. The value is
// short enough to lie in the entry's first block, right after the header.
void BM_PlainAccessibility(benchmark::State& state) {
  const Objects& objects = Populated(static_cast<size_t>(state.range(0)));
  const std::vector<XeraUuid> uuids = objects.Asked();
  const Bench::PlainArena arena(SimTessr::DevicePath());
  const auto type = static_cast<uint8_t>(TESSREntryType::CONFIG_STATUS);
  size_t next = 0;
  uint8_t copy[sizeof(TESSREntryHeader) + 128];
  for (auto _ : state) {
    const TESSREntryHeader* found = arena.Ceiling(
        TESSRArenaIndex::kTypeUuid, Bench::PlainArena::Key::Of({}, type, uuids[next], kTessrRevisionNewest));
    const TESSREntryHeader* entry =
        found == nullptr ? nullptr
                         : arena.Ceiling(TESSRArenaIndex::kOwner,
                                         Bench::PlainArena::Key::Of(found->owner, type, found->uuid,
                                                                    kTessrRevisionNewest));
    if (entry == nullptr || entry->uuid != uuids[next]) {
      state.SkipWithError("an object's state entry was not found");
      break;
    }
    if (entry->valueLength > sizeof copy - sizeof(TESSREntryHeader)) {
      state.SkipWithError("an object's state entry is longer than the floor copies");
      break;
    }
    std::memcpy(copy, entry, sizeof(TESSREntryHeader) + entry->valueLength);
    benchmark::DoNotOptimize(copy);
    next = (next + 7919) % uuids.size();
  }
}

void BM_IsObjectAccessibleOfAll(benchmark::State& state) {
  const Objects& objects = Populated(static_cast<size_t>(state.range(0)));
  AskAccessibility(state, objects, objects.Uuids());
}

void BM_GetComplianceDetail(benchmark::State& state) {
  const Objects& objects = Populated(static_cast<size_t>(state.range(0)));
  const std::vector<XeraUuid> uuids = objects.Asked();
  size_t next = 0;
  for (auto _ : state) {
    XeraConfigurationPolicy expected{};
    XeraConfigurationPolicy actual{};
    uint8_t compliant = 0;
    uint32_t type = 0;
    const NUK_ReturnStatus status = XeraCompliance_GetComplianceDetail(
        objects.Library(), uuids[next], &expected, &actual, &compliant, nullptr, &type, nullptr, nullptr);
    XeraHealthPolicy_Dealloc(&expected);
    XeraHealthPolicy_Dealloc(&actual);
    if (status != NUK_OK || type != XeraCompliance_TypeCode(XeraComplianceType::HEALTHY)) {
      state.SkipWithError("an object was not healthy");
      break;
    }
    next = (next + 7919) % uuids.size();
  }
}

// Smaller directory first, for both operations.
BENCHMARK(BM_IsObjectAccessible)->Arg(1000);
BENCHMARK(BM_PlainAccessibility)->Arg(1000);
BENCHMARK(BM_GetComplianceDetail)->Arg(1000);
BENCHMARK(BM_IsObjectAccessible)->Arg(100000);
BENCHMARK(BM_PlainAccessibility)->Arg(100000);
BENCHMARK(BM_IsObjectAccessibleOfAll)->Arg(100000);
BENCHMARK(BM_GetComplianceDetail)->Arg(100000);

}  // namespace
