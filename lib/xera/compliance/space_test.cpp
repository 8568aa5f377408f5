// The space figures of one object: their arithmetic, which components count towards them, and the failures
// of the walk that adds them up.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "compliance_fixture.h"
#include "library_context.h"
#include "space_figures.h"
#include "xera_compliance.h"
#include "xera_pxdb_store.h"

// Checks the space figures at two levels: SpaceFigures feeds made-up inputs straight to the
// arithmetic, and SpaceTest runs the whole call against a simulated cluster. Expected records are
// built from Figures triples and compared byte by byte, so every field counts. The cluster tests
// change disks, hosts or entries, wait until the database or the directory state shows the change,
// and only then measure. Their table cases share one cluster and run in order, since later ones
// undo or build on what earlier ones did.
inline bool operator==(const XeraObjectSpaceUsage& a, const XeraObjectSpaceUsage& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Stands in the global namespace with the record, where argument-dependent lookup finds it.
// Without it a failed EXPECT_EQ would print the record as raw bytes.
inline std::ostream& operator<<(std::ostream& out, const XeraObjectSpaceUsage& u) {
  return out << "{used " << u.used << " " << u.adjustedUsed << " " << u.reserved << ", overhead "
             << u.overheadUsed << " " << u.overheadAdjustedUsed << " " << u.overheadReserved << ", excess "
             << u.excessUsed << " " << u.excessAdjustedUsed << " " << u.excessReserved << ", address space "
             << u.totalAddressSpace << "}";
}

namespace ComplianceTesting {
namespace {

using SimCluster::kGiB;
using SimCluster::Layout;
using SimCluster::ObjectSpec;

constexpr uint64_t kMiB = 1ull << 20;

// Three figures that differ, so that none stands in for another.
Figures Triple(uint64_t used) { return {used, used - 2, used + 2}; }

// Gives what several whole copies hold: {30, 28, 32} twice is {60, 56, 64}.
Figures Times(Figures f, uint64_t times) {
  return {f.used * times, f.adjustedUsed * times, f.reserved * times};
}
// The first operand is taken by value, so adding to it leaves the caller's figures alone.
Figures Plus(Figures a, Figures b) {
  a.Add(b);
  return a;
}

// Fills the record by position, so the order here must follow the order of its fields: three
// figures, three overheads, three excesses, then the address space.
XeraObjectSpaceUsage Usage(Figures figure, Figures overhead, Figures excess, uint64_t addressSpace) {
  return {figure.used,       figure.adjustedUsed, figure.reserved,     overhead.used,   overhead.adjustedUsed,
          overhead.reserved, excess.used,         excess.adjustedUsed, excess.reserved, addressSpace};
}

// Each case gives the arithmetic a different amount held by the components and checks how it is
// split between data, redundancy and excess, for mirrors and for parity.
TEST(SpaceFigures, ApportionWhatTheComponentsHold) {
  constexpr uint64_t R = 1000;
  struct Case {
    const char* name;
    // Written by position: one copy's figures, its address space, the data parts, the sums of
    // witnesses, transient and other components, then host failures, sub-failures and the capacity
    // preference.
    SpaceInputs in;
    XeraObjectSpaceUsage expected;
  };
  const Figures none{};
  // One copy is {30, 28, 32}. Its thirds, rounded up, are 10, 10 and 11, so the parity cases would
  // notice rounding down in each figure.
  const Figures d = Triple(30);
  // With one copy lost, 30 is held: it covers the data, the overhead drops to 0 and the address
  // space stays 2000. With 45 held, 15 is left as overhead. For mirrored parity, two mirrors of
  // one parity part need 2 * 10 + 30 = 50, so of the 240 held 160 is excess. A witness's 16 is
  // added after the split and so never turns into excess.
  const Case cases[] = {
      {"two whole copies", {d, R, 0, {none, none, Times(d, 2)}, 1, 0, false}, Usage(d, d, none, 2 * R)},
      {"a transient copy beyond them", {d, R, 0, {none, d, Times(d, 2)}, 1, 0, false}, Usage(d, d, d, 2 * R)},
      {"one copy lost", {d, R, 0, {none, none, d}, 1, 0, false}, Usage(d, none, none, 2 * R)},
      {"less than the data",
       {d, R, 0, {none, none, Triple(20)}, 1, 0, false},
       Usage(Triple(20), none, none, 2 * R)},
      {"part of a copy",
       {d, R, 0, {none, none, Plus(d, Triple(15))}, 1, 0, false},
       Usage(d, Triple(15), none, 2 * R)},
      {"a witness",
       {d, R, 0, {Triple(16), none, Times(d, 2)}, 1, 0, false},
       Usage(d, Plus(d, Triple(16)), none, 2 * R)},
      {"six copies, nested",
       {d, R, 0, {none, none, Times(d, 6)}, 2, 1, false},
       Usage(d, Times(d, 5), none, 6 * R)},
      // One parity part over three data parts: a third, rounded up.
      {"parity for one failure",
       {d, R, 3, {none, none, Plus(d, {10, 10, 11})}, 1, 0, true},
       Usage(d, {10, 10, 11}, none, 2 * R)},
      {"mirrored parity",
       {d, R, 3, {none, none, Times(d, 8)}, 1, 1, true},
       Usage(d, {2 * 10 + 30, 2 * 10 + 28, 2 * 11 + 32}, {240 - 30 - 50, 224 - 28 - 48, 256 - 32 - 54},
             4 * R)},
      {"a capacity preference without a parity group",
       {d, R, 0, {none, none, Times(d, 2)}, 1, 0, true},
       Usage(d, d, none, 2 * R)},
      {"no failures tolerated", {d, R, 0, {none, none, Times(d, 2)}, 0, 0, false}, Usage(d, none, d, R)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compliance_ApportionSpace(c.in), c.expected);
  }
}

// The text must match the whole word "Capacity" in any case and may go on after it, and the policy
// must be marked present.
TEST(SpaceFigures, ACapacityPreferenceIsOneThatBeginsWithCapacity) {
  // Arrays rather than literals, because Case holds a plain char pointer, to which a string
  // literal does not convert.
  char lower[] = "capacity";
  char longer[] = "CAPACITY-first";
  char shorter[] = "Capa";
  char performance[] = "Performance";
  struct Case {
    char* text;
    uint32_t flags;
    bool prefers;
  };
  // "Capa" fails because all eight characters are compared and it ends after four. The matching
  // text with flags 0 is ignored as absent, and a null text that is marked present counts as
  // empty.
  for (const Case& c :
       {Case{lower, kXeraPolicyPresent, true}, Case{longer, kXeraPolicyPresent, true},
        Case{shorter, kXeraPolicyPresent, false}, Case{performance, kXeraPolicyPresent, false},
        Case{lower, 0, false}, Case{nullptr, kXeraPolicyPresent, false}}) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    XeraConfigurationPolicy policy{};
    policy.replicaPreference = c.text;
    policy.replicaPreferenceFlags = c.flags;
    EXPECT_EQ(Compliance_PrefersCapacity(policy), c.prefers);
  }
}

// A mirror of 10 GiB, its components held whole in the database's absence of component records.
class SpaceTest : public DetailTest {
 protected:
  // For calls that must succeed. A failed assertion leaves only this helper, and the calling test
  // goes on with the detail as it is.
  void Measure(const XeraUuid& object, Detail* detail) {
    GetSpaceUsage(object, detail);
    ASSERT_EQ(detail->status, NUK_OK);
  }
};

// Puts one copy after another on a disk that should not count and checks both the figures and the
// warning that names the disk. The cases depend on their order, because each starts from the
// cluster that the previous one left.
TEST_F(SpaceTest, OnlyComponentsOnUsableDisksCount) {
  constexpr uint64_t U = 10 * kGiB;
  const Figures data{U, U, U};
  const Figures none{};
  struct Case {
    const char* name;
    // Edits the object's specification before the object exists. It runs before `change`, so
    // anything it sets in the cluster can be awaited there.
    std::function<void(ObjectSpec&)> shape;
    std::function<void()> change;  // Of the cluster; undone by the next case's own.
    // Evaluation counts a copy on a disk that is unhealthy or missing as lost too, so the object is then
    // one copy.
    XeraObjectSpaceUsage expected;
    // Empty when the case expects no disk to be left out. The log is then not looked at.
    std::string warning;  // Before the UUID of the disk left out.
    std::string after;
  };
  // Captured by reference and set while a case runs, since the disk may be a UUID made only then.
  // The warning is put together from it after the measurement.
  XeraUuid leftOut;
  const Case cases[] = {
      {"two whole copies", [](ObjectSpec&) {}, [] {}, Usage(data, data, none, 2 * U), "", ""},
      {"and a transient copy",
       [this](ObjectSpec& o) {
         Layout copy = Component(2, 1);
         copy.transient = true;
         // The object now holds three copies: one is data, one is the redundancy for a single
         // failure, and the third is excess.
         o.layout.children.push_back(copy);
       },
       [] {}, Usage(data, data, data, 2 * U), "", ""},
      {"and a witness of 16 MiB", [](ObjectSpec& o) { o.witnesses[0].size = 16 * kMiB; }, [] {},
       Usage(data, {U + 16 * kMiB, U + 16 * kMiB, U + 16 * kMiB}, none, 2 * U), "", ""},
      {"a copy on an unhealthy disk", [](ObjectSpec&) {},
       [this, &leftOut] {
         leftOut = Disk(1, 0);
         cluster_.SetHealth(leftOut, 1);
         // The database follows the cluster with a delay, so measuring without this wait could
         // still see the disk as healthy.
         ASSERT_TRUE(AwaitObject(leftOut, [](const PxdbObject& o) { return o.health.healthFlags == 1; }));
       },
       Usage(data, none, none, U), "Disk", " is unhealthy"},
      {"a copy on a decommissioning host", [](ObjectSpec&) {},
       [this, &leftOut] {
         // Heals the disk of the previous case, so that only the copy on the decommissioning host
         // is left out.
         cluster_.SetHealth(Disk(1, 0), 0);
         leftOut = Disk(0, 0);
         cluster_.SetNodeDecomState(Host(0), 1);
         ASSERT_TRUE(AwaitObject(Host(0),
                                 [](const PxdbObject& o) { return o.info.node.decomState.decomState == 1; }));
         // Both changes have to arrive. Here the copy is skipped in the sum but not counted as
         // lost by the evaluation, so the address space stays that of two copies.
         ASSERT_TRUE(AwaitObject(Disk(1, 0), [](const PxdbObject& o) { return o.health.healthFlags == 0; }));
       },
       Usage(data, none, none, 2 * U), "Disk", " or it's ssd/owner decommissioning"},
      {"a copy on a disk that the database does not hold",
       [this, &leftOut](ObjectSpec& o) {
         // Undoes the previous case's decommissioning. The wait for it is in `change`, which runs
         // next.
         cluster_.SetNodeDecomState(Host(0), 0);
         // A new UUID that is never added as a disk, so the database has no record of it.
         leftOut = cluster_.NewUuid();
         o.layout.children[0].disk = leftOut;
       },
       [this] {
         ASSERT_TRUE(AwaitObject(Host(0),
                                 [](const PxdbObject& o) { return o.info.node.decomState.decomState == 0; }));
       },
       Usage(data, none, none, U), "Failed to retrieve disk ", ""},
      // The disk's UUID names an object of another type.
      {"a copy whose disk is a host",
       [this, &leftOut](ObjectSpec& o) {
         leftOut = Host(2);
         o.layout.children[0].disk = leftOut;
       },
       [] {}, Usage(data, none, none, U), "Failed to retrieve disk ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectSpec spec = Mirror();
    // The specification is shaped first, then the cluster is changed and awaited, and the object
    // is added last, so that it is measured against a settled state.
    c.shape(spec);
    c.change();
    const XeraUuid object = cluster_.AddObject(spec);
    Detail detail;
    Measure(object, &detail);
    EXPECT_EQ(detail.usage, c.expected);
    if (!c.warning.empty()) {
      EXPECT_TRUE(log_.Contains(c.warning + leftOut.ToString() + c.after)) << c.warning;
    }
  }
}

// A host or cache device that the database does not hold, or holds as an object of another type, fails the
// whole call; the policies stay with the caller.
TEST_F(SpaceTest, ADiskWithoutItsHostOrCacheDeviceFailsTheCall) {
  using enum TESSREntryType;
  // The host's UUID is also given as the cache device, so the lookup of that device meets an
  // object of another type.
  SimCluster::DiskSpec cachedOnAHost = SimCluster::DiskSpec::Capacity(Host(2), SimCluster::kTiB, Host(2));
  const XeraUuid wrongCache = cluster_.AddDisk(cachedOnAHost);
  // A disk whose entries another disk owns.
  const XeraUuid wrongOwner = cluster_.NewUuid();
  const TessrDiskEntry entry = cluster_.FindDisk(Disk(2, 0))->entry;
  const TessrHealthStatusEntry healthy{};
  // The first argument is the owner, here a disk where a host belongs. The health entry has no
  // flag set, so the disk is not left out as unhealthy and its owner has to be looked up.
  cluster_.PutRecord(Disk(2, 0), DISK, wrongOwner, &entry);
  cluster_.PutRecord(Disk(2, 0), HEALTH_STATUS, wrongOwner, &healthy);
  for (const XeraUuid& disk : {wrongCache, wrongOwner}) {
    ASSERT_TRUE(AwaitObject(disk, [](const PxdbObject& o) { return o.health.healthFlags == 0; }));
  }
  struct Case {
    const char* name;
    std::function<void()> change;
    XeraUuid firstDisk;
    std::string warning;
  };
  // The last two cases remove a device and a host for good, so they come after those that need
  // only the prepared disks. The third leaves Disk(0, 0) without its cache device, and the fourth
  // therefore puts the first copy on Disk(1, 0), whose host is the one removed.
  const Case cases[] = {
      {"a cache device that is a host", [] {}, wrongCache,
       "Retrival of SSD" + Host(2).ToString() + " failed"},
      {"an owner that is a disk", [] {}, wrongOwner,
       "Failed to retrieve owner for disk" + wrongOwner.ToString() + " "},
      {"a cache device that is gone",
       [this] {
         cluster_.RemoveDisk(CacheDisk(0));
         ASSERT_TRUE(AwaitGone(CacheDisk(0)));
       },
       Disk(0, 0), "Retrival of SSD" + CacheDisk(0).ToString() + " failed"},
      {"a host that is gone",
       [this] {
         cluster_.RemoveNode(Host(1));
         ASSERT_TRUE(AwaitGone(Host(1)));
       },
       Disk(1, 0), "Failed to retrieve owner for disk" + Disk(1, 0).ToString() + " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    ObjectSpec spec = Mirror();
    spec.layout.children[0].disk = c.firstDisk;
    const XeraUuid object = cluster_.AddObject(spec);
    Detail detail;
    // Called directly, because Measure would insist on success.
    GetSpaceUsage(object, &detail);
    EXPECT_EQ(detail.status, NUK_NOT_FOUND);
    EXPECT_TRUE(log_.Contains(c.warning)) << c.warning;
    EXPECT_TRUE(log_.Contains("Failed to compute sum of object components for object " + object.ToString() +
                              " with status "));
    // The usage stays zero although the sum had begun, while the policy and the type are filled
    // in: the compliance part was finished before the components were added up.
    EXPECT_EQ(detail.usage, XeraObjectSpaceUsage{});
    EXPECT_EQ(detail.expected.hostFailuresToTolerate, 1u);
    EXPECT_NE(detail.type, Detail::kUnwritten);
  }
}

// Callers on many threads, while the disks the database follows change under them.
TEST_F(SpaceTest, CallsFromManyThreadsAtOnce) {
  const XeraUuid object = cluster_.AddObject(Mirror());
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      while (!stop) {
        Detail detail;
        GetSpaceUsage(object, &detail);
        // Two results are valid: 20 GiB while both copies count and 10 GiB while one disk is
        // unhealthy. Any other total would be a result put together from a half-seen change.
        const bool whole =
            detail.usage.totalAddressSpace == 2 * 10 * kGiB || detail.usage.totalAddressSpace == 10 * kGiB;
        // Only counted here, in an atomic that all callers share. The test checks it once the
        // threads have ended.
        if (detail.status != NUK_OK || !whole) {
          ++failures;
        }
      }
    });
  }
  // Makes the disk unhealthy and healthy again, twice, and waits for each change to reach the
  // database, so that the callers meet both states.
  for (uint32_t flags : {0x10u, 0u, 0x10u, 0u}) {
    cluster_.SetHealth(Disk(1, 0), flags);
    ASSERT_TRUE(
        AwaitObject(Disk(1, 0), [flags](const PxdbObject& o) { return o.health.healthFlags == flags; }));
  }
  // Must come before the joins, as the callers loop until they see it.
  stop = true;
  for (std::thread& caller : callers) {
    caller.join();
  }
  EXPECT_EQ(failures, 0);
}

TEST_F(SpaceTest, AnInaccessibleObjectTakesNoSpace) {
  const XeraUuid object = cluster_.AddObject(Mirror());
  SetStateOf(object, 1);
  Detail detail;
  // A value left from before, which shows that the call writes zeros instead of leaving the output
  // alone.
  detail.usage.used = 7;
  Measure(object, &detail);
  EXPECT_EQ(detail.type, Code(XeraComplianceType::INACCESSIBLE));
  EXPECT_EQ(detail.usage, XeraObjectSpaceUsage{});
}

TEST_F(SpaceTest, RefusesMissingOutputsAndWarnsOfFailures) {
  const XeraUuid object = cluster_.AddObject(Mirror());
  Detail detail;
  // The usage output is null here and the type output in the next call. Each is refused on its
  // own.
  EXPECT_EQ(XeraCompliance_GetSpaceUsageAndCompliance(library_, object, &detail.expected, &detail.actual,
                                                      &detail.compliant, nullptr, &detail.type, nullptr,
                                                      nullptr, nullptr),
            NUK_BAD_PARAM);
  EXPECT_EQ(XeraCompliance_GetSpaceUsageAndCompliance(library_, object, &detail.expected, &detail.actual,
                                                      &detail.compliant, nullptr, nullptr, nullptr, nullptr,
                                                      &detail.usage),
            NUK_BAD_PARAM);
  // The version, data-protection and time outputs may be null.
  EXPECT_EQ(XeraCompliance_GetSpaceUsageAndCompliance(library_, object, &detail.expected, &detail.actual,
                                                      &detail.compliant, nullptr, &detail.type, nullptr,
                                                      nullptr, &detail.usage),
            NUK_OK);
  EXPECT_EQ(detail.usage.used, 10 * kGiB);
  // The successful call left both policies with the caller, so what they hold is released here.
  XeraHealthPolicy_Dealloc(&detail.expected);
  XeraHealthPolicy_Dealloc(&detail.actual);

  const SimCluster::ObjectSpec& spec = *cluster_.FindObject(object);
  // An entry is named by owner, type and UUID, hence the owner from the specification. Without the
  // policy entry the compliance part itself fails.
  cluster_.Remove(spec.owner, TESSREntryType::POLICY, object);
  Detail failed;
  GetSpaceUsage(object, &failed);
  EXPECT_EQ(failed.status, NUK_NOT_FOUND);
  EXPECT_TRUE(log_.Contains("Could not get compliance details for object " + object.ToString() +
                            " with status " + NUK_ReturnStatusToString(NUK_NOT_FOUND)));
  // Unlike a failure in the sum of the components, this one comes before any policy is handed out,
  // so the expected policy is still zero.
  EXPECT_TRUE(IsZero(failed.expected));
  EXPECT_EQ(failed.usage, XeraObjectSpaceUsage{});

  ASSERT_EQ(directory_.Control().Deactivate(), NUK_OK);
  // The library learns of the change through its status callback, so the test waits for the flag
  // before it calls.
  ASSERT_TRUE(AwaitActive(false));
  Detail inactive;
  GetSpaceUsage(object, &inactive);
  EXPECT_EQ(inactive.status, NUK_NOT_INITIALIZED);
  EXPECT_TRUE(log_.Contains("TESSR is not active "));
  // Leaves the directory active, as the test found it.
  ASSERT_EQ(directory_.Control().Activate(), NUK_OK);
  ASSERT_TRUE(AwaitActive(true));
}

}  // namespace
}  // namespace ComplianceTesting
