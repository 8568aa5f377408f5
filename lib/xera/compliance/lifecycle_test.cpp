// One mirrored object through its life on a three-host cluster: what a monitor hears, what the compliance
// detail and the space figures say, and what the cluster's capacity counts, at each step.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/clock.h"
#include "compliance_fixture.h"
#include "pendra/hostinfo.h"
#include "xera_capacity.h"
#include "xera_compliance.h"

namespace ComplianceTesting {
namespace {

using SimCluster::kGiB;
using SimCluster::kTiB;

constexpr uint32_t kZobObject = 13;
// A disk health flag that capacity, evaluation and the space figures all count as failed.
constexpr uint32_t kFailedDisk = 0x10;

TEST_F(DetailTest, AMirroredObjectThroughItsLife) {
  Platform::Clock::Freeze();
  const auto now = static_cast<uint64_t>(Hostinfo_GetTimeOfDay() / 1'000'000);
  constexpr uint64_t U = 10 * kGiB;
  const XeraUuid object = cluster_.AddObject(Mirror(U));
  XeraConfigurationPolicy narrow = Policy(1);
  narrow.stripeWidth = 2;
  narrow.stripeWidthFlags = kXeraPolicyPresent;
  Recorder heard;
  ASSERT_EQ(XeraCompliance_Monitor(library_, object, kZobObject, Recorder::Callback, &heard), NUK_OK);
  std::vector<Heard> calls{{object, {0, 1, 0, 0, 0}}};  // The state that the object has, reported once.
  ASSERT_TRUE(heard.Await(calls.size()));

  auto layout = [this](uint64_t second, uint64_t since) {
    SimCluster::ObjectSpec spec = Mirror(U);
    spec.layout.children[1].componentState = second;
    spec.layout.children[1].componentStateTS = since;
    return spec.layout;
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    std::optional<Heard> call;  // Unset: the monitor hears nothing.
    NUK_ReturnStatus status;
    uint32_t type;
    uint8_t compliant;
    uint64_t timeSinceInCompliance;
    XeraObjectSpaceUsage usage;
    uint64_t capacity;
    // The step writes the layout and the state apart, and the monitor may hear the state in between.
    bool writesApart = false;
  };
  const Step steps[] = {
      {"healthy",
       [&] { SetStateOf(object, 7); },
       Heard{object, {1, 1, 0, 0, 0}},
       NUK_OK,
       Code(XeraComplianceType::HEALTHY),
       1,
       0,
       {U, U, U, U, U, U, 0, 0, 0, 2 * U},
       6 * kTiB},
      // The absent copy's disk is healthy, so what it holds counts, as excess over a single copy.
      {"absent",
       [&] {
         cluster_.SetLayout(object, layout(SimCluster::kComponentAbsent, now - 60), 2, 2);
         SetStateOf(object, 0x23);
       },
       Heard{object, {0, 1, 0, 1, 0}},
       NUK_OK,
       Code(XeraComplianceType::REDUCED_AVAILABILITY_WITH_NO_REBUILD),
       0,
       60,
       {U, U, U, 0, 0, 0, U, U, U, U},
       6 * kTiB,
       true},
      {"degraded",
       [&] {
         cluster_.SetHealth(Disk(1, 0), kFailedDisk);
         ASSERT_TRUE(AwaitObject(Disk(1, 0),
                                 [](const PxdbObject& o) { return o.health.healthFlags == kFailedDisk; }));
         cluster_.SetLayout(object, layout(SimCluster::kComponentDegraded, now - 30), 3, 3);
         SetStateOf(object, 0x23);
       },
       std::nullopt,
       NUK_OK,
       Code(XeraComplianceType::REDUCED_AVAILABILITY_WITH_NO_REBUILD),
       0,
       0,
       {U, U, U, 0, 0, 0, 0, 0, 0, U},
       5 * kTiB},
      {"non-compliant",
       [&] {
         cluster_.SetHealth(Disk(1, 0), 0);
         ASSERT_TRUE(AwaitObject(Disk(1, 0), [](const PxdbObject& o) { return o.health.healthFlags == 0; }));
         cluster_.SetLayout(object, layout(SimCluster::kComponentActive, 0), 4, 4);
         cluster_.PutRecord(cluster_.FindObject(object)->owner, TESSREntryType::POLICY, object, &narrow);
         SetStateOf(object, 0x43);
       },
       Heard{object, {0, 1, 0, 0, 1}},
       NUK_OK,
       Code(XeraComplianceType::NON_HFT_RELATED_INCOMPLIANCE),
       0,
       0,
       {U, U, U, U, U, U, 0, 0, 0, 2 * U},
       6 * kTiB,
       true},
      {"inaccessible",
       [&] { SetStateOf(object, 1); },
       Heard{object, {0, 0, 0, 0, 0}},
       NUK_OK,
       Code(XeraComplianceType::INACCESSIBLE),
       0,
       0,
       {},
       6 * kTiB},
      {"deleted",
       [&] { cluster_.RemoveObject(object); },
       Heard{object, {0, 0, 1, 1, 0}},
       NUK_NOT_FOUND,
       Detail::kUnwritten,
       0,
       Detail::kUnwritten,
       {},
       6 * kTiB},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    if (step.call && step.writesApart) {
      ASSERT_TRUE(heard.AwaitSettled(*step.call));
      const std::vector<Heard> now = heard.Calls();
      EXPECT_LE(now.size(), calls.size() + 2) << "more than one state in between";
      calls = now;
    } else if (step.call) {
      calls.push_back(*step.call);
      ASSERT_TRUE(heard.Await(calls.size()));
      EXPECT_EQ(heard.Calls(), calls);
    } else {
      // The step writes the disk and the layout apart, and the monitor may hear the state in between before
      // it hears the second write; it ends where it was.
      ASSERT_TRUE(heard.AwaitSettled(calls.back()));
      calls = heard.Calls();
    }

    Detail detail;
    GetSpaceUsage(object, &detail);
    EXPECT_EQ(detail.status, step.status);
    EXPECT_EQ(detail.type, step.type);
    EXPECT_EQ(detail.compliant, step.compliant);
    EXPECT_EQ(detail.timeSinceInCompliance, step.timeSinceInCompliance);
    EXPECT_EQ(std::memcmp(&detail.usage, &step.usage, sizeof step.usage), 0)
        << detail.usage.used << " " << detail.usage.overheadUsed << " " << detail.usage.excessUsed << " "
        << detail.usage.totalAddressSpace;
    if (step.type == Code(XeraComplianceType::NON_HFT_RELATED_INCOMPLIANCE)) {
      EXPECT_EQ(detail.actual.stripeWidthFlags & kXeraPolicyCompliant, 0u);
      EXPECT_NE(detail.actual.hostFailuresToTolerateFlags & kXeraPolicyCompliant, 0u);
    }

    uint64_t capacity = 0;
    uint64_t used = 0;
    EXPECT_EQ(Xera_GetCapacity(XeraUuid{}, &capacity, &used, nullptr, nullptr, nullptr), NUK_OK);
    EXPECT_EQ(capacity, step.capacity);
  }
  EXPECT_EQ(XeraCompliance_Release(library_, object, kZobObject, Recorder::Callback, &heard), NUK_OK);
  Platform::Clock::Resume();
}

}  // namespace
}  // namespace ComplianceTesting
