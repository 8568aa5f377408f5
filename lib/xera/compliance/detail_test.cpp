// The compliance detail of one object: how it is classified, what the actual policy holds, the
// data-protection part, and its failures.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/faults.h"
#include "compliance_fixture.h"
#include "library_context.h"
#include "object_entries.h"
#include "pendra/hostinfo.h"
#include "xera_compliance.h"
#include "xera_config_eval.h"
#include "xera_dp_ipc.h"
#include "xera_pxdb_store.h"

namespace ComplianceTesting {
namespace {

using SimCluster::kComponentAbsent;
using SimCluster::kComponentResyncing;
using SimCluster::Layout;
using SimCluster::ObjectSpec;
using SimCluster::Raid1;

// The leaf is taken by value and returned, so these helpers nest: With(Cached(leaf, n),
// kComponentResyncing) sets both. Leaving out the stamp sets it to 0.
Layout With(Layout leaf, uint64_t componentState, uint64_t componentStateTS = 0) {
  leaf.componentState = componentState;
  leaf.componentStateTS = componentStateTS;
  return leaf;
}

// A transient component counts as a copy in the cases below, but its absence stamp does not count
// towards the time.
Layout Transient(Layout leaf) {
  leaf.transient = true;
  return leaf;
}

// The reservation is an amount, whereas the policy asks for a share in parts per million.
Layout Cached(Layout leaf, uint64_t readCacheReservation) {
  leaf.readCacheReservation = readCacheReservation;
  return leaf;
}

// The last case below shows that leaves in membership state 1 or 2 are not evaluated.
Layout Member(Layout leaf, uint32_t membershipState) {
  leaf.membershipState = membershipState;
  return leaf;
}

// The clock gives microseconds; the division drops the fraction of a second.
int64_t NowSeconds() { return Hostinfo_GetTimeOfDay() / 1'000'000; }

// The type tells which set of components meets the policy. Active ones alone give HEALTHY, active
// and resynchronising ones together give a rebuild under way, and neither gives no rebuild. When
// host failures are tolerated and another attribute falls short, the NON_HFT types are given
// instead.
TEST_F(DetailTest, ClassifiesByTheEvaluationThatMeetsThePolicy) {
  // With the clock frozen, a stamp of now - 30 gives a time of exactly 30, however long the
  // earlier cases took.
  Platform::Clock::Freeze();
  const auto now = static_cast<uint64_t>(NowSeconds());
  struct Case {
    const char* name;
    Layout layout;
    std::vector<Layout> witnesses;
    uint32_t expectedStripeWidth;
    uint32_t expectedCacheReservation;  // Parts per million.
    uint32_t type;
    uint8_t compliant;
    // Seconds, as timeSinceInCompliance should give them. Only cases with no rebuild can give more
    // than 0.
    uint64_t time;
    // Whether the actual policy's host-failures flags should carry the compliant bit. It can be
    // set while `compliant` is 0, when some other attribute is the one that falls short.
    bool hostFailuresBit;
  };
  // Two times traced: with stamps of now - 100, now - 5 on a transient copy and now - 30 on the
  // witness, the transient one is passed over and the youngest left gives 30. In the last case the
  // absent copy has stamp 0, so the time is the whole of `now`. For the cache case, one kGiB on a
  // component of ten is 100,000 parts per million, exactly what is asked.
  const Case cases[] = {
      {"healthy",
       Raid1({Component(0, 0), Component(1, 0)}),
       {Witness(2, 0)},
       0,
       0,
       Code(XeraComplianceType::HEALTHY),
       1,
       0,
       true},
      {"transient copies stand in for absent ones",
       Raid1({With(Component(0, 0), kComponentAbsent), With(Component(1, 0), kComponentAbsent),
              Transient(Component(0, 1)), Transient(Component(1, 1))}),
       {Witness(2, 0)},
       0,
       0,
       Code(XeraComplianceType::HEALTHY),
       1,
       0,
       true},
      {"a transient copy with an active one",
       Raid1({Component(0, 0), With(Component(1, 0), kComponentAbsent), Transient(Component(2, 1))}),
       {Witness(1, 1)},
       0,
       0,
       Code(XeraComplianceType::HEALTHY),
       1,
       0,
       true},
      {"a resynchronising copy will mend it",
       Raid1({Component(0, 0), With(Component(1, 0), kComponentResyncing)}),
       {Witness(2, 0)},
       0,
       0,
       Code(XeraComplianceType::REDUCED_AVAILABILITY_WITH_ACTIVE_REBUILD),
       0,
       0,
       false},
      // The youngest absence counts; transient components do not.
      {"absent copies, nothing mends them",
       Raid1({Component(0, 0), With(Component(1, 0), kComponentAbsent, now - 100),
              With(Transient(Component(1, 1)), kComponentAbsent, now - 5)}),
       {With(Witness(2, 0), kComponentAbsent, now - 30)},
       0,
       0,
       Code(XeraComplianceType::REDUCED_AVAILABILITY_WITH_NO_REBUILD),
       0,
       30,
       false},
      {"an absence stamped in the future counts from now",
       Raid1({Component(0, 0), With(Component(1, 0), kComponentAbsent, now + 100)}),
       {Witness(2, 0)},
       0,
       0,
       Code(XeraComplianceType::REDUCED_AVAILABILITY_WITH_NO_REBUILD),
       0,
       0,
       false},
      // A stamp that no clock reaches, as a directory that was written wrongly may hold.
      {"an absence stamped beyond any clock",
       Raid1({Component(0, 0), With(Component(1, 0), kComponentAbsent, uint64_t{1} << 63)}),
       {Witness(2, 0)},
       0,
       0,
       Code(XeraComplianceType::REDUCED_AVAILABILITY_WITH_NO_REBUILD),
       0,
       0,
       false},
      {"too narrow, failures tolerated",
       Raid1({Component(0, 0), Component(1, 0)}),
       {Witness(2, 0)},
       2,
       0,
       Code(XeraComplianceType::NON_HFT_RELATED_INCOMPLIANCE),
       0,
       0,
       true},
      {"a resynchronising copy brings the cache reservation",
       Raid1({Component(0, 0), Component(1, 0),
              With(Cached(Component(0, 1), SimCluster::kGiB), kComponentResyncing)}),
       {Witness(2, 0)},
       0,
       100'000,
       Code(XeraComplianceType::NON_HFT_RELATED_INCOMPLIANCE_WITH_RECONFIG),
       0,
       0,
       true},
      {"members on their way in or out are left out",
       Raid1({Component(0, 0), With(Component(1, 0), kComponentAbsent), Member(Component(2, 1), 1),
              Member(Component(1, 1), 2)}),
       {Witness(2, 0)},
       0,
       0,
       Code(XeraComplianceType::REDUCED_AVAILABILITY_WITH_NO_REBUILD),
       0,
       now,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectSpec spec;
    spec.layout = c.layout;
    spec.witnesses = c.witnesses;
    spec.policy = Policy(1);
    spec.policy->stripeWidth = c.expectedStripeWidth;
    spec.policy->stripeWidthFlags = c.expectedStripeWidth != 0 ? kXeraPolicyPresent : 0;
    // No flag is set for the reservation, yet the case that asks for it is judged by it: the value
    // alone counts.
    spec.policy->cacheReservation = c.expectedCacheReservation;
    const XeraUuid object = cluster_.AddObject(spec);
    Detail detail;
    GetDetail(object, &detail);
    ASSERT_EQ(detail.status, NUK_OK);
    EXPECT_EQ(detail.type, c.type);
    EXPECT_EQ(detail.compliant, c.compliant);
    EXPECT_EQ(detail.timeSinceInCompliance, c.time);
    EXPECT_EQ(detail.version, 1u);
    EXPECT_EQ((detail.actual.hostFailuresToTolerateFlags & kXeraPolicyCompliant) != 0, c.hostFailuresBit)
        << detail.actual.hostFailuresToTolerate;
    // A copy made of one component is one stripe wide, so a width of 0 or 1 is met by every layout
    // here and only the case that asks for 2 lacks the bit.
    EXPECT_EQ((detail.actual.stripeWidthFlags & kXeraPolicyCompliant) != 0, c.expectedStripeWidth <= 1);
    EXPECT_EQ(detail.expected.hostFailuresToTolerate, 1u);
    // GetDetail passes null for the state unless asked, so the field keeps its pattern.
    EXPECT_EQ(detail.dpHealthState, Detail::kUnwritten);
  }
  Platform::Clock::Resume();
}

// The mirror itself is healthy, so the type can come only from the state written to CONFIG_STATUS.
// Both states, 1 and 2, must give the same answer.
TEST_F(DetailTest, AnInaccessibleObjectHasOnlyItsType) {
  const XeraUuid object = cluster_.AddObject(Mirror());
  for (const uint32_t state : {1u, 2u}) {
    SCOPED_TRACE(state);
    SetStateOf(object, state);
    Detail detail;
    GetDetail(object, &detail, true);
    ASSERT_EQ(detail.status, NUK_OK);
    EXPECT_EQ(detail.compliant, 0);
    EXPECT_EQ(detail.type, Code(XeraComplianceType::INACCESSIBLE));
    EXPECT_EQ(detail.dpHealthState, kXeraDpHealthUnknown);
    EXPECT_EQ(detail.timeSinceInCompliance, 0u);
    // The call succeeds without writing a version, so callers must not rely on that output for an
    // inaccessible object.
    EXPECT_EQ(detail.version, Detail::kUnwritten);
    EXPECT_TRUE(IsZero(detail.expected));
    EXPECT_TRUE(IsZero(detail.actual));
  }
  // The state was asked for, yet it is answered as unknown without a request to the daemon.
  EXPECT_TRUE(daemon_.Requests().empty());
}

// The actual policy names the disks in use and takes the texts that evaluation cannot know from the
// expected one.
TEST_F(DetailTest, TheActualPolicyTakesTheExpectedTexts) {
  // The policy's text fields are plain char pointers, to which a string literal does not convert,
  // hence the local arrays.
  char capacity[] = "Capacity";
  char preferred[] = "Preferred";
  char hostLocal[] = "HostLocal";
  struct Case {
    const char* name;
    char* replicaPreference;
    char* locality;
    const char* actualLocality;  // Null: none.
  };
  // The mirror spans hosts 0 and 1, so "HostLocal" cannot be met: the actual locality reads "None"
  // and the type becomes a non-HFT one. "Preferred" is met by the same layout and comes back as it
  // was given.
  const Case cases[] = {
      {"no texts", nullptr, nullptr, nullptr},
      {"a replica preference", capacity, nullptr, nullptr},
      {"a locality that is met", nullptr, preferred, "Preferred"},
      {"a locality that is not", capacity, hostLocal, "None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectSpec spec = Mirror();
    spec.policy = Policy(1);
    spec.policy->replicaPreference = c.replicaPreference;
    spec.policy->replicaPreferenceFlags = c.replicaPreference != nullptr ? kXeraPolicyPresent : 0;
    spec.policy->locality = c.locality;
    spec.policy->localityFlags = c.locality != nullptr ? kXeraPolicyPresent : 0;
    const XeraUuid object = cluster_.AddObject(spec);
    Detail detail;
    GetDetail(object, &detail);
    ASSERT_EQ(detail.status, NUK_OK);
    // This compares addresses, not texts; it works because the case holds a pointer to this very
    // array.
    EXPECT_EQ(detail.type, c.locality == hostLocal ? Code(XeraComplianceType::NON_HFT_RELATED_INCOMPLIANCE)
                                                   : Code(XeraComplianceType::HEALTHY));
    if (c.replicaPreference != nullptr) {
      ASSERT_NE(detail.actual.replicaPreference, nullptr);
      EXPECT_STREQ(detail.actual.replicaPreference, c.replicaPreference);
      // The two policies must hold separate strings, because ~Detail deallocates each policy on
      // its own.
      EXPECT_NE(detail.actual.replicaPreference, detail.expected.replicaPreference);
    } else {
      EXPECT_EQ(detail.actual.replicaPreference, nullptr);
    }
    if (c.actualLocality != nullptr) {
      ASSERT_NE(detail.actual.locality, nullptr);
      EXPECT_STREQ(detail.actual.locality, c.actualLocality);
    } else {
      EXPECT_EQ(detail.actual.locality, nullptr);
    }
    // The fixture takes as capacity disks those that are not SSDs, with an SSD as each host's
    // cache disk, and the evaluation names that mix.
    EXPECT_STREQ(detail.actual.storageType, "Hybrid");
    const std::vector<XeraUuid> inUse(detail.actual.affinity.uuids,
                                      detail.actual.affinity.uuids + detail.actual.affinity.count);
    // The comparison depends on order: the disks of the components as laid out, then the disk of
    // the witness, which counts as in use too.
    EXPECT_EQ(inUse, (std::vector<XeraUuid>{Disk(0, 0), Disk(1, 0), Disk(2, 0)}));
  }
}

// The data-protection daemon is asked only for an object whose policy names a consistency group, when the
// caller wants the state; what it reports joins the actual policy.
TEST_F(DetailTest, AProtectedObjectHearsFromTheDaemon) {
  const XeraUuid group = cluster_.NewUuid();
  ObjectSpec spec = Mirror();
  spec.policy = Policy(1);
  spec.policy->protectionCgUuid = group;
  spec.policy->protectionCgUuidFlags = kXeraPolicyPresent;
  spec.policy->localSnapshotFrequency = 4;
  spec.policy->localSnapshotFrequencyFlags = kXeraPolicyPresent;
  spec.policy->archivalDailyRestorePoints = 7;
  spec.policy->archivalDailyRestorePointsFlags = kXeraPolicyPresent;
  const XeraUuid object = cluster_.AddObject(spec);
  // With its UUID cleared, the spec is added as a new object. It keeps the policy that names a
  // consistency group and differs in its class, so the class alone must keep the daemon from being
  // asked.
  spec.uuid = {};
  spec.objClass = 8;
  const XeraUuid unprotectedClass = cluster_.AddObject(spec);
  constexpr uint32_t kProtectionStatus = 7;
  // Counts only the status queries, so that other operations in the daemon's list, such as the
  // prepare and commit below, do not disturb the comparisons.
  auto asked = [this] {
    size_t count = 0;
    for (const SimDpd::Request& request : daemon_.Requests()) {
      count += request.operation == kProtectionStatus ? 1 : 0;
    }
    return count;
  };

  {
    // The policy names a group, but the daemon does not know the object yet. The daemon's
    // NUK_NOT_FOUND becomes the result of the whole call, and the evaluation's results are
    // withheld: the policies are empty and the type is unwritten.
    SCOPED_TRACE("not protected at the daemon");
    Detail detail;
    GetDetail(object, &detail, true);
    EXPECT_EQ(detail.status, NUK_NOT_FOUND);
    // The expected text has two spaces after "return code:"; they are part of the message.
    EXPECT_TRUE(log_.Contains("Unable to get protection health status for object " + object.ToString() +
                              " return code:  " + NUK_ReturnStatusToString(NUK_NOT_FOUND) +
                              ", error: Object " + object.ToString() + " is not protected"));
    EXPECT_TRUE(IsZero(detail.expected));
    EXPECT_TRUE(IsZero(detail.actual));
    EXPECT_EQ(detail.type, Detail::kUnwritten);
    EXPECT_EQ(detail.dpHealthState, Detail::kUnwritten);
    // The failed call did reach the daemon, once and without a second try.
    EXPECT_EQ(asked(), 1u);
  }

  char* error = nullptr;
  XeraUuid txn{};
  XeraUuid cg{};
  // Commit needs the transaction and group that prepare gives back, so the test cannot go on if
  // prepare fails.
  ASSERT_EQ(XeraDp_PrepareAddIpc(object, nullptr, nullptr, "[[\"localSnapshotFrequency\", 4]]", nullptr, &txn,
                                 &cg, nullptr, &error),
            NUK_OK);
  ASSERT_EQ(XeraDp_CommitAddIpc(object, txn, cg, &error), NUK_OK);
  daemon_.Protection().SetHealthState(object, 3);
  // Of the attributes reported, the frequency is 4 as asked, the daily restore points are 5 where
  // the policy asks for 7, and the group is the one from prepare, not `group`. Only the frequency
  // earns the compliant bit below.
  const std::string reported =
      "[[\"localSnapshotFrequency\", 4], [\"archivalDailyRestorePoints\", 5], "
      "[\"protectionCgUuid\", uuid:" +
      cg.ToString() + "]]";
  // The daemon's verdict decides `compliant` but not the type, which stays HEALTHY in both passes.
  // The flag words do not follow the verdict either: the restore points lack the compliant bit
  // even when it is true.
  for (const bool protectionCompliant : {false, true}) {
    SCOPED_TRACE(protectionCompliant);
    daemon_.Protection().SetReport(object, {protectionCompliant, reported, 0});
    Detail detail;
    GetDetail(object, &detail, true);
    ASSERT_EQ(detail.status, NUK_OK);
    EXPECT_EQ(detail.type, Code(XeraComplianceType::HEALTHY));
    EXPECT_EQ(detail.compliant, protectionCompliant ? 1 : 0);
    EXPECT_EQ(detail.dpHealthState, 3u);
    EXPECT_EQ(detail.actual.localSnapshotFrequency, 4u);
    EXPECT_EQ(detail.actual.localSnapshotFrequencyFlags, kXeraPolicyPresent | kXeraPolicyCompliant);
    EXPECT_EQ(detail.actual.archivalDailyRestorePoints, 5u);
    EXPECT_EQ(detail.actual.archivalDailyRestorePointsFlags, kXeraPolicyPresent);
    EXPECT_EQ(detail.actual.protectionCgUuid, cg);
    EXPECT_EQ(detail.actual.protectionCgUuidFlags, kXeraPolicyPresent);
    // An attribute that the report does not mention gets no flags at all, not even the present
    // one.
    EXPECT_EQ(detail.actual.localInstancesRetainedFlags, 0u);
  }
  // Nothing after this point may add a status query; the last check of the test compares with this
  // count.
  const size_t before = asked();

  {
    SCOPED_TRACE("without the state, or of a class that is never protected");
    Detail unasked;
    // Without the state the daemon's attributes stay out of the actual policy as well, and
    // compliance rests on the layout alone.
    GetDetail(object, &unasked, false);
    EXPECT_EQ(unasked.status, NUK_OK);
    EXPECT_EQ(unasked.compliant, 1);
    EXPECT_EQ(unasked.actual.localSnapshotFrequencyFlags, 0u);
    Detail otherClass;
    GetDetail(unprotectedClass, &otherClass, true);
    EXPECT_EQ(otherClass.status, NUK_OK);
    EXPECT_EQ(otherClass.dpHealthState, kXeraDpHealthNotApplicable);
  }
  {
    SCOPED_TRACE("the host's scripting layer");
    // Neither of these two entry points has an output for the protection state, so they must
    // succeed without a query, even for this protected object.
    Detail plain;
    EXPECT_EQ(XeraHealthCompliance_GetComplianceDetail(library_, object, &plain.expected, &plain.actual,
                                                       &plain.compliant, &plain.version),
              NUK_OK);
    EXPECT_EQ(plain.compliant, 1);
    EXPECT_EQ(plain.version, 1u);
    Detail extended;
    EXPECT_EQ(XeraHealthCompliance_GetComplianceDetail_Extended(
                  library_, object, &extended.expected, &extended.actual, &extended.compliant,
                  &extended.version, &extended.type, &extended.timeSinceInCompliance),
              NUK_OK);
    EXPECT_EQ(extended.type, Code(XeraComplianceType::HEALTHY));
    EXPECT_EQ(extended.timeSinceInCompliance, 0u);
  }
  EXPECT_EQ(asked(), before);
}

// Marshals in two passes: the first, with no buffer and length 0, fails with NUK_BUF_TOO_SMALL but
// sets the length, and the second fills a buffer of that size. The result is a well-formed
// ZOB_OBJECT value that a test can write back with flags of its choice.
std::vector<uint8_t> TreeValue(const ObjectSpec& spec) {
  const XeraConfigTreePtr tree = SimCluster::BuildTree(spec);
  uint32_t length = 0;
  EXPECT_EQ(XERAZOB_MshSingleConfiguration(tree.get(), &length, nullptr), NUK_BUF_TOO_SMALL);
  std::vector<uint8_t> value(length);
  EXPECT_EQ(XERAZOB_MshSingleConfiguration(tree.get(), &length, value.data()), NUK_OK);
  return value;
}

// Each entry that cannot be had fails the call with its warning, and leaves both policies empty.
TEST_F(DetailTest, AnEntryThatCannotBeReadFailsTheCall) {
  const uint8_t garbage[] = {0x01, 0x02, 0x03, 0x04};
  const XeraConfigurationPolicy policy = Policy(1);
  struct Case {
    const char* name;
    // Runs after the object was added whole, so exactly one entry is wrong in each case.
    std::function<void(const ObjectSpec&)> spoil;
    NUK_ReturnStatus status;
    std::string warning;  // Followed by the object's UUID.
    bool versionWritten;
    // Left behind even though the call fails: 0 when the status entry is missing, 1 once the
    // object was found accessible. A caller must therefore look at the status before this byte.
    uint8_t compliant;  // What the accessibility check left.
  };
  using enum TESSREntryType;
  // The version comes with the tree, so it is written only in the policy cases, where the tree has
  // already been read. The unhealthy entries hold well-formed values and are written with flags 0,
  // so their health alone fails the call. Missing and unhealthy entries both give NUK_NOT_FOUND
  // and differ only in the warning; unreadable ones give NUK_BAD_PARAM.
  const Case cases[] = {
      {"no status entry", [this](const ObjectSpec& o) { cluster_.Remove(o.owner, CONFIG_STATUS, o.uuid); },
       NUK_NOT_FOUND, "Object ", false, 0},
      {"no tree", [this](const ObjectSpec& o) { cluster_.Remove(o.owner, ZOB_OBJECT, o.uuid); },
       NUK_NOT_FOUND, "Could not find zob object ", false, 1},
      {"an unhealthy tree",
       [this](const ObjectSpec& o) { cluster_.PutValue(o.owner, ZOB_OBJECT, o.uuid, TreeValue(o), 0); },
       NUK_NOT_FOUND, "Zob object ", false, 1},
      {"a tree that does not read",
       [this, &garbage](const ObjectSpec& o) { cluster_.PutValue(o.owner, ZOB_OBJECT, o.uuid, garbage); },
       NUK_BAD_PARAM, "Could not unmarshal configuration for object ", false, 1},
      {"no policy", [this](const ObjectSpec& o) { cluster_.Remove(o.owner, POLICY, o.uuid); }, NUK_NOT_FOUND,
       "Could not find policy for object ", true, 1},
      {"an unhealthy policy",
       [this, &policy](const ObjectSpec& o) { cluster_.PutRecord(o.owner, POLICY, o.uuid, &policy, 0); },
       NUK_NOT_FOUND, "Zob policy unhealthy for object ", true, 1},
      {"a policy that does not read",
       [this, &garbage](const ObjectSpec& o) { cluster_.PutValue(o.owner, POLICY, o.uuid, garbage); },
       NUK_BAD_PARAM, "Could not unmarshal policy for object ", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case keeps the log check exact: the UUID in the warning cannot match a
    // line from an earlier case.
    const XeraUuid object = cluster_.AddObject(Mirror());
    c.spoil(*cluster_.FindObject(object));
    Detail detail;
    GetDetail(object, &detail, true);
    EXPECT_EQ(detail.status, c.status);
    EXPECT_TRUE(log_.Contains(c.warning + object.ToString())) << c.warning;
    EXPECT_TRUE(IsZero(detail.expected));
    EXPECT_TRUE(IsZero(detail.actual));
    EXPECT_EQ(detail.compliant, c.compliant);
    EXPECT_EQ(detail.version, c.versionWritten ? 1u : Detail::kUnwritten);
    EXPECT_EQ(detail.type, Detail::kUnwritten);
    EXPECT_EQ(detail.dpHealthState, Detail::kUnwritten);
    EXPECT_EQ(detail.timeSinceInCompliance, Detail::kUnwritten);
  }
}

// The first two calls each lack one required output; the version, type, state and time are
// optional. The third has every required output but no library.
TEST_F(DetailTest, RefusesMissingOutputsAndALibraryThatIsNotRunning) {
  const XeraUuid object = cluster_.AddObject(Mirror());
  Detail detail;
  EXPECT_EQ(XeraCompliance_GetComplianceDetail(library_, object, nullptr, &detail.actual, &detail.compliant,
                                               nullptr, nullptr, nullptr, nullptr),
            NUK_BAD_PARAM);
  EXPECT_EQ(XeraCompliance_GetComplianceDetail(library_, object, &detail.expected, &detail.actual, nullptr,
                                               nullptr, nullptr, nullptr, nullptr),
            NUK_BAD_PARAM);
  EXPECT_EQ(XeraCompliance_GetComplianceDetail_Extended(nullptr, object, &detail.expected, &detail.actual,
                                                        &detail.compliant, &detail.version, &detail.type,
                                                        nullptr, nullptr),
            NUK_NOT_INITIALIZED);
  // The byte began as 0xEE, so a refused call has set it to 0: a caller that ignores the status
  // reads "not compliant". The type stays untouched.
  EXPECT_EQ(detail.compliant, 0);
  EXPECT_EQ(detail.type, Detail::kUnwritten);

  // Makes the set-up of the call's own heap fail, before any evaluation can run.
  Platform::Faults::Fail("pendra.MemPool_InitOnStdHeap");
  GetDetail(object, &detail);
  EXPECT_EQ(detail.status, NUK_NO_MEMORY);
  EXPECT_TRUE(log_.Contains("Failed to init workitem heap"));
  // The fault is cleared before the fixture stops the library.
  Platform::Faults::Reset();
}

// Failing each allocation of the evaluations in turn: the call either copes or fails whole.
TEST_F(DetailTest, AFailedAllocationLeavesNothingBehind) {
  ObjectSpec spec = Mirror();
  // The active components alone no longer tolerate a host failure, which makes the call go on to
  // the evaluation that includes resynchronising ones.
  spec.layout.children[1].componentState = kComponentResyncing;  // Every evaluation runs.
  const XeraUuid object = cluster_.AddObject(spec);
  bool failed = false;
  // Has no upper bound: it ends at the first number past the call's last allocation, when the
  // fault does not fire. If the call allocated 12 times, passes 1 to 12 would each fail one
  // allocation and pass 13 would succeed and leave the loop.
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    Platform::Faults::Reset();
    Platform::Faults::Fail("pendra.MemPool.", nth);
    Detail detail;
    GetDetail(object, &detail);
    // Read before the reset, so that it speaks of this call's fault.
    const bool fired = Platform::Faults::Fired() > 0;
    Platform::Faults::Reset();
    if (!fired) {
      EXPECT_EQ(detail.status, NUK_OK);
      break;
    }
    // A call that copes must give the same type as one without a fault; a weaker answer passed off
    // as success would be caught here.
    if (detail.status == NUK_OK) {
      EXPECT_EQ(detail.type, Code(XeraComplianceType::REDUCED_AVAILABILITY_WITH_ACTIVE_REBUILD));
      continue;
    }
    failed = true;
    EXPECT_EQ(detail.status, NUK_NO_MEMORY);
    EXPECT_TRUE(IsZero(detail.expected));
    EXPECT_TRUE(IsZero(detail.actual));
    EXPECT_EQ(detail.type, Detail::kUnwritten);
  }
  // Guards against a loop that proves nothing, in which no failed allocation ever reached the
  // caller.
  EXPECT_TRUE(failed);
  // At least one failure must have hit the second evaluation, the one over active and
  // resynchronising components. The status that ends the message is left open.
  EXPECT_TRUE(log_.Contains("Compliance check failed for active+resync components for object " +
                            object.ToString() + " with status "));
}

// Each comparison on its own, from a pair of policies that agree in everything.
TEST_F(DetailTest, ComparesEachAttributeOfTheActualPolicy) {
  using Flags = uint32_t XeraConfigurationPolicy::*;
  // The affinity lists of the policies point into `targets` and `inUse` of the same object, so an
  // Inputs must not be copied once they are set.
  struct Inputs {
    XeraConfigurationPolicy expected{};
    XeraConfigurationPolicy actual{};
    XeraZobConfigNode root{};
    XeraUuid owner{};
    XeraUuid targets[2]{};
    XeraUuid inUse[2]{};
  };
  struct Case {
    const char* name;
    // Turns the agreeing pair into this case's pair; it runs before the comparison.
    std::function<void(Inputs&)> change;
    uint8_t compliant;
    // Each entry picks one flag word of the actual policy by pointer to member. Words that are not
    // listed go unchecked.
    std::vector<std::pair<Flags, bool>> bits;  // Whether the compliant bit is set.
    // Whether the library's database counts a deduplicating disk group during the comparison.
    bool dedup = false;
  };
  using P = XeraConfigurationPolicy;
  char hostLocal[] = "HostLocal";
  char preferred[] = "Preferred";
  const Case cases[] = {
      {"agreeing",
       [](Inputs&) {},
       1,
       {{&P::forceProvisioningFlags, true},
        {&P::iopsLimitFlags, true},
        {&P::storageTypeFlags, true},
        {&P::replicaPreferenceFlags, true},
        {&P::checksumDisabledFlags, true},
        {&P::proportionalCapacityFlags, true},
        {&P::capacityFlags, true},
        {&P::hostFailuresToTolerateFlags, true},
        {&P::subFailuresToTolerateFlags, true},
        {&P::stripeWidthFlags, true},
        {&P::cacheReservationFlags, true},
        {&P::localityFlags, true},
        {&P::affinityFlags, true},
        {&P::antiAffinityFlags, true}}},
      {"checksums differ",
       [](Inputs& in) { in.expected.checksumDisabled = 1; },
       0,
       {{&P::checksumDisabledFlags, false}}},
      {"the object checksums nothing",
       [](Inputs& in) { in.root.configuration.checksumPolicy = 2; },
       0,
       {{&P::checksumDisabledFlags, false}}},
      // The flag shows the high bound's test.
      {"proportional reservation short",
       [](Inputs& in) {
         // The low bound, 20 against 50, fails the comparison, while the high bounds, 0 and 0,
         // agree and keep the bit set. The bit alone thus does not prove that the attribute is
         // met.
         in.expected.proportionalCapacity = {50, 0};
         in.actual.proportionalCapacity = {20, 0};
       },
       0,
       {{&P::proportionalCapacityFlags, true}}},
      {"a partial reservation on a deduplicating cluster",
       [](Inputs& in) {
         // The same shortfall as in the case before, but with deduplication a low bound such as 50
         // is ignored, so the policy is met.
         in.expected.proportionalCapacity = {50, 0};
         in.actual.proportionalCapacity = {20, 0};
       },
       1,
       {{&P::proportionalCapacityFlags, true}},
       true},
      {"a whole reservation on a deduplicating cluster",
       [](Inputs& in) {
         // A low bound of 100 is still enforced with deduplication, so 20 falls short.
         in.expected.proportionalCapacity = {100, 0};
         in.actual.proportionalCapacity = {20, 0};
       },
       0,
       {{&P::proportionalCapacityFlags, true}},
       true},
      {"proportional high bound short",
       [](Inputs& in) {
         // Now the high bound, 20 against 100, is short, which clears the bit as well as failing
         // the comparison.
         in.expected.proportionalCapacity = {0, 100};
         in.actual.proportionalCapacity = {0, 20};
       },
       0,
       {{&P::proportionalCapacityFlags, false}}},
      {"capacity low bound short",
       [](Inputs& in) {
         // Capacity follows the same pattern: 10 against 20 fails the low bound, but the bit stays
         // because 30 meets 30.
         in.expected.capacity = {20, 30};
         in.actual.capacity = {10, 30};
       },
       0,
       {{&P::capacityFlags, true}}},
      {"capacity high bound short",
       [](Inputs& in) {
         // One less at the high bound, 29 against 30, is enough to clear the bit.
         in.expected.capacity = {20, 30};
         in.actual.capacity = {20, 29};
       },
       0,
       {{&P::capacityFlags, false}}},
      {"failures inside a domain short",
       [](Inputs& in) { in.expected.subFailuresToTolerate = 1; },
       0,
       {{&P::subFailuresToTolerateFlags, false}, {&P::hostFailuresToTolerateFlags, true}}},
      {"more than asked", [](Inputs& in) { in.actual.stripeWidth = 4; }, 1, {{&P::stripeWidthFlags, true}}},
      {"cache reservation short",
       [](Inputs& in) { in.expected.cacheReservation = 1; },
       0,
       {{&P::cacheReservationFlags, false}}},
      {"anti-affinity to a disk in use",
       [this](Inputs& in) {
         // This disk is the second one in use, so the placement breaks the wish directly.
         in.targets[0] = Disk(1, 0);
         in.expected.antiAffinity = {in.targets, 1, 1};
       },
       0,
       {{&P::antiAffinityFlags, false}, {&P::affinityFlags, true}}},
      {"anti-affinity to a host not in use",
       [this](Inputs& in) {
         // A target may be a host as well as a disk. The disks in use are on hosts 0 and 1, so
         // host 2 is avoided.
         in.targets[0] = Host(2);
         in.expected.antiAffinity = {in.targets, 1, 1};
       },
       1,
       {{&P::antiAffinityFlags, true}}},
      {"affinity asked for but unmet, with a locality",
       [this, &preferred](Inputs& in) {
         // Disk(0, 0) lies on the wanted host but Disk(1, 0) does not, and one disk outside the
         // targets is enough to fail. With a locality in the policy, its bit is cleared together
         // with the affinity bit.
         in.targets[0] = Host(0);
         in.expected.affinity = {in.targets, 1, 1};
         in.expected.affinityMandatory = 1;
         in.expected.locality = preferred;
       },
       0,
       {{&P::affinityFlags, false}, {&P::localityFlags, false}}},
      {"affinity met",
       [this](Inputs& in) {
         // With both hosts as targets, each disk in use lies on one of them.
         in.targets[0] = Host(0);
         in.targets[1] = Host(1);
         in.expected.affinity = {in.targets, 2, 2};
         in.expected.affinityMandatory = 1;
       },
       1,
       {{&P::affinityFlags, true}, {&P::localityFlags, true}}},
      {"host-local but placed on another host",
       [this, &hostLocal](Inputs& in) {
         // Host-local is judged against the owner's host: Disk(1, 0) is not on host 0. The
         // affinity bit goes too, although the policy lists no affinity.
         in.expected.locality = hostLocal;
         in.expected.localityFlags = kXeraPolicyPresent;
         in.owner = Host(0);
       },
       0,
       {{&P::affinityFlags, false}, {&P::localityFlags, false}}},
      {"host-local on its own host",
       [this, &hostLocal](Inputs& in) {
         in.expected.locality = hostLocal;
         in.expected.localityFlags = kXeraPolicyPresent;
         // Moves the second disk in use to host 0, so that both are on the owner's host.
         in.inUse[1] = Disk(0, 1);
         in.owner = Host(0);
       },
       1,
       {{&P::affinityFlags, true}, {&P::localityFlags, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    in.expected.hostFailuresToTolerate = 1;
    in.actual.hostFailuresToTolerate = 1;
    in.inUse[0] = Disk(0, 0);
    in.inUse[1] = Disk(1, 0);
    // Must come before the change, since one case edits the node's checksum policy.
    XeraConfig_InitNode(&in.root, XeraZobNodeType::kConfiguration);
    in.owner = directory_.Self();
    c.change(in);
    // Set after the change, so no case can replace the list itself; a case alters the disks in use
    // through in.inUse, which this points to.
    in.actual.affinity = {in.inUse, 2, 2};
    if (c.dedup) {
      // The count lives in the library's database, which all cases share, so it is taken back
      // after the comparison.
      Pxdb_IncrementDedupDgCount(library_->database);
    }
    // The log gathers lines from every case, so only the difference shows what this comparison
    // wrote.
    const size_t ignoring = log_.Count("Ignoring partial reservations for dedup Cluster");
    EXPECT_EQ(
        XeraCompliance_ComparePolicies(library_->database, &in.expected, &in.actual, &in.root, in.owner),
        c.compliant);
    // The message comes only when a reservation is really ignored: once for the 50 percent case
    // and not for the 100 percent one.
    EXPECT_EQ(log_.Count("Ignoring partial reservations for dedup Cluster") - ignoring,
              c.dedup && c.compliant != 0 ? 1u : 0u);
    if (c.dedup) {
      Pxdb_DecrementDedupDgCount(library_->database);
    }
    for (const auto& [flags, set] : c.bits) {
      EXPECT_EQ((in.actual.*flags & kXeraPolicyCompliant) != 0, set)
          << "flag word at " << &(in.actual.*flags);
    }
    // The comparison itself fills this in from the object's root node, where a checksum policy of
    // 2 means that checksums are off.
    EXPECT_EQ(in.actual.checksumDisabled, in.root.configuration.checksumPolicy == 2 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace ComplianceTesting
