#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/faults.h"
#include "pxdb_fixture.h"
#include "testing/support.h"
#include "tree_fixture.h"
#include "xera_pxdb.h"

namespace {

using namespace PxdbTesting;
using ConfigTesting::Encode;
using ConfigTesting::Id;
using ConfigTesting::List;
using ConfigTesting::Str;
using ConfigTesting::U32;
using ConfigTesting::U64;
using Testing::Uuid;

TEST(PxdbObject, EveryTypeSurvivesMarshallingWithoutTheDirectoryBookkeeping) {
  ObjectMaker maker(Testing::Seed());
  for (int round = 0; round < 20; ++round) {
    for (PxdbObjectType type : kAllTypes) {
      const ObjectPtr object = maker.Make(type);
      ObjectPtr back;
      ASSERT_EQ(Unmarshal(Marshal(object.get()), &back), NUK_OK) << Pxdb_ObjectTypeName(type);
      EXPECT_EQ(Difference(object.get(), back.get(), Compare::kMarshalled), "") << Pxdb_ObjectTypeName(type);
      if (type == PxdbObjectDisk) {
        const PxdbDiskInfo& disk = *back->info.disk;
        EXPECT_EQ(disk.outgoing.numComponents, 0U);
        EXPECT_EQ(disk.eRev | disk.uRev | disk.sRev | disk.iRev | disk.oRev, 0U);
      }
    }
  }
}

TEST(PxdbObject, ACloneEqualsItsSourceAndOutlivesIt) {
  ObjectMaker maker(Testing::Seed());
  for (PxdbObjectType type : kAllTypes) {
    ObjectPtr source = maker.Make(type);
    PxdbObject* raw = nullptr;
    ASSERT_EQ(Pxdb_ClonePxdbObject(source.get(), &raw), NUK_OK);
    const ObjectPtr copy(raw);
    EXPECT_EQ(Difference(source.get(), copy.get(), Compare::kEverything), "") << Pxdb_ObjectTypeName(type);
    EXPECT_EQ(copy->initialHealthFlags, source->initialHealthFlags);
    if (type == PxdbObjectComposite) {
      const PxdbCompositeInfo& from = *source->info.composite;
      const PxdbCompositeInfo& to = *copy->info.composite;
      EXPECT_EQ(to.prevPolicyState.state, from.prevPolicyState.state);
      EXPECT_EQ(to.prevPolicyState.CSN, from.prevPolicyState.CSN);
      EXPECT_EQ(to.prevPolicyState.SCSN, from.prevPolicyState.SCSN);
      EXPECT_EQ(to.reb, from.reb);
      EXPECT_EQ(to.inCom, from.inCom);
    }
    // The copy must hold nothing of its source: once that is freed, a new object of the same type takes
    // its memory, and the copy still reads as it did.
    const std::vector<uint8_t> before = Marshal(copy.get());
    source.reset();
    const ObjectPtr successor = maker.Make(type);
    EXPECT_EQ(Marshal(copy.get()), before) << Pxdb_ObjectTypeName(type);
  }
}

TEST(PxdbObject, ADiskCloneGivesNamesBuffersOfTheirOwnAndKeepsAbsentOnesAbsent) {
  ObjectMaker maker(Testing::Seed());
  const ObjectPtr disk = maker.Make(PxdbObjectDisk);
  PxdbObject* raw = nullptr;
  ASSERT_EQ(Pxdb_ClonePxdbObject(disk.get(), &raw), NUK_OK);
  ObjectPtr copy(raw);
  EXPECT_NE(copy->info.disk->entry.volumeName, disk->info.disk->entry.volumeName);
  EXPECT_STREQ(copy->info.disk->entry.volumeName, disk->info.disk->entry.volumeName);
  EXPECT_STREQ(copy->info.disk->entry.devName, disk->info.disk->entry.devName);
  EXPECT_NE(copy->info.disk->decomState.auditReport, disk->info.disk->decomState.auditReport);

  std::free(disk->info.disk->entry.volumeName);
  std::free(disk->info.disk->entry.devName);
  disk->info.disk->entry.volumeName = nullptr;
  disk->info.disk->entry.devName = nullptr;
  ASSERT_EQ(Pxdb_ClonePxdbObject(disk.get(), &raw), NUK_OK);
  copy.reset(raw);
  EXPECT_EQ(copy->info.disk->entry.volumeName, nullptr);
  EXPECT_EQ(copy->info.disk->entry.devName, nullptr);
}

// The texts that entry readers leave in place must not be read once the entry's buffer is gone.
TEST(PxdbObject, ReadTextsAreTheObjectsOwn) {
  ObjectMaker maker(Testing::Seed());
  const ObjectPtr node = maker.Make(PxdbObjectNode);
  std::vector<uint8_t> bytes = Marshal(node.get());
  ObjectPtr back;
  ASSERT_EQ(Unmarshal(bytes, &back), NUK_OK);
  std::fill(bytes.begin(), bytes.end(), 0);
  bytes.clear();
  bytes.shrink_to_fit();
  EXPECT_STREQ(back->info.node.faultDomain.faultDomainName, node->info.node.faultDomain.faultDomainName);
  EXPECT_STREQ(back->info.node.decomState.auditReport, node->info.node.decomState.auditReport);
}

TEST(PxdbObject, UnmarshalRefusesWhatNamesNoStoredType) {
  const struct {
    const char* why;
    ConfigTesting::Expr header;
    const char* log;
  } cases[] = {
      {"unknown", List({Str("PxdbObjectUnknown"), Id(Uuid(1)), Id(Uuid(2))}), "Unknown praxDB entry type: "},
      {"bound", List({Str("PxdbObjectMax"), Id(Uuid(1)), Id(Uuid(2))}), "Unknown praxDB entry type: "},
      {"longer", List({Str("PxdbTimeReferences"), Id(Uuid(1)), Id(Uuid(2))}), "Unknown praxDB entry type: "},
      {"shorter", List({Str("PxdbTimeReferenc"), Id(Uuid(1)), Id(Uuid(2))}), "Unknown praxDB entry type: "},
      {"number", List({U32(5), Id(Uuid(1)), Id(Uuid(2))}), "Unexpected value type."},
      {"owner", List({Str("PxdbTimeReference"), Id(Uuid(1)), U64(2)}), "Unexpected value type."},
      {"extra", List({Str("PxdbTimeReference"), Id(Uuid(1)), Id(Uuid(2)), U32(0)}), "Unexpected token type."},
      {"flat", Str("PxdbTimeReference"), "Unexpected token type."},
  };
  for (const auto& c : cases) {
    Testing::LogCapture log;
    ObjectPtr object;
    EXPECT_EQ(
        Unmarshal(Encode(List({c.header, List({U32(0), U64(0), U32(0)}), List({U64(1), U64(2)})})), &object),
        NUK_BAD_PARAM)
        << c.why;
    EXPECT_EQ(object, nullptr) << c.why;
    EXPECT_TRUE(log.Contains(c.log)) << c.why;
  }
  ObjectPtr object;
  ASSERT_EQ(Unmarshal(Encode(List({List({Str("PxdbTimeReference"), Id(Uuid(1)), Id(Uuid(2))}),
                                   List({U32(0x80), U64(3), U32(4)}), List({U64(1), U64(2)})})),
                      &object),
            NUK_OK);
  EXPECT_EQ(object->health.healthFlags, 0x80U);
  EXPECT_EQ(object->info.timeReference.wallClock, 2U);
}

// Every cut of a valid form fails cleanly; the sanitizers check that nothing leaks or dangles.
TEST(PxdbObject, ACutFormIsRefusedAndLeavesNothing) {
  ObjectMaker maker(Testing::Seed(), 2);
  for (PxdbObjectType type : kAllTypes) {
    const ObjectPtr object = maker.Make(type);
    const std::vector<uint8_t> bytes = Marshal(object.get());
    for (size_t length = 8; length < bytes.size(); length += 8) {
      ObjectPtr back;
      EXPECT_NE(Unmarshal(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length), &back), NUK_OK);
      EXPECT_EQ(back, nullptr);
    }
  }
}

TEST(PxdbObject, ACloneThatRunsOutOfMemoryLeavesNoCopy) {
  ObjectMaker maker(Testing::Seed());
  for (PxdbObjectType type : {PxdbObjectDisk, PxdbObjectNode, PxdbDiscardedComp}) {
    const ObjectPtr source = maker.Make(type);
    for (uint64_t nth = 1;; ++nth) {
      Platform::Faults::Reset();
      Platform::Faults::Fail("pendra.MemPool", nth);
      PxdbObject* copy = nullptr;
      const NUK_ReturnStatus status = Pxdb_ClonePxdbObject(source.get(), &copy);
      if (Platform::Faults::Fired() == 0) {
        EXPECT_EQ(status, NUK_OK);
        EXPECT_GT(nth, 2U) << Pxdb_ObjectTypeName(type);
        Pxdb_FreePxdbObject(copy);
        break;
      }
      EXPECT_EQ(status, NUK_NO_MEMORY) << Pxdb_ObjectTypeName(type) << " " << nth;
      EXPECT_EQ(copy, nullptr);
    }
  }
  Platform::Faults::Reset();
}

// A RAID_0 of RAID_1s of components with many attributes set, `components` in all.
ObjectPtr WideComposite(uint32_t components) {
  ObjectPtr object = MirrorComposite(Uuid(1), 1, false);
  XeraZobConfigNode* stripe = nullptr;
  XeraConfig_AllocEvalNode(XeraZobNodeType::kRaid0, nullptr, &stripe);
  XeraConfig_InitNode(stripe, XeraZobNodeType::kRaid0);
  XeraConfig_LinkChild(object->info.composite->config, stripe);
  XeraZobConfigNode* mirror = nullptr;
  for (uint32_t i = 0; i < components; ++i) {
    if (i % 1000 == 0) {
      XeraConfig_AllocEvalNode(XeraZobNodeType::kRaid1, nullptr, &mirror);
      XeraConfig_InitNode(mirror, XeraZobNodeType::kRaid1);
      XeraConfig_LinkChild(stripe, mirror);
    }
    XeraZobConfigNode* component = nullptr;
    XeraConfig_AllocEvalNode(XeraZobNodeType::kComponent, nullptr, &component);
    XeraConfig_InitNode(component, XeraZobNodeType::kComponent);
    component->uuid = Uuid(i + 10);
    XeraComponentPolicy& policy = component->component.policy;
    policy.ownerId = Uuid(i + 20);
    policy.ownerIdPresent = 1;
    policy.faultDomainId = Uuid(i + 30);
    policy.faultDomainIdPresent = 1;
    policy.bytesToSync = i;
    policy.bytesToSyncPresent = 1;
    XeraConfig_LinkChild(mirror, component);
  }
  return object;
}

TEST(PxdbObject, ACompositeWhoseTreeOutgrowsTheScratchBufferIsNotCloned) {
  const ObjectPtr small = WideComposite(100);
  PxdbObject* copy = nullptr;
  ASSERT_EQ(Pxdb_ClonePxdbObject(small.get(), &copy), NUK_OK);
  Pxdb_FreePxdbObject(copy);

  const ObjectPtr huge = WideComposite(30000);
  uint32_t length = 0;
  XERAZOB_MshSingleConfiguration(huge->info.composite->config, &length, nullptr);
  ASSERT_GT(length, kXeraZobScratchSize);
  Testing::LogCapture log;
  EXPECT_EQ(Pxdb_ClonePxdbObject(huge.get(), &copy), NUK_BUF_TOO_SMALL);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(log.Count("Configuration marshalling failed: "), 1U);
}

TEST(PxdbObject, ReadTreesNoteWhetherEverythingBelowIsTransient) {
  ObjectPtr composite = MirrorComposite(Uuid(1), 2, false);
  XeraZobConfigNode* mirror = XeraConfig_FirstChild(composite->info.composite->config);
  XeraZobConfigNode* first = XeraConfig_FirstChild(mirror);
  first->component.policy.transient = 1;
  first->component.policy.transientPresent = 1;

  ObjectPtr back;
  ASSERT_EQ(Unmarshal(Marshal(composite.get()), &back), NUK_OK);
  const XeraZobConfigNode* root = back->info.composite->config;
  const XeraZobConfigNode* readMirror = XeraConfig_FirstChild(root);
  EXPECT_EQ(XeraConfig_EvalNode(XeraConfig_FirstChild(readMirror))->allTransient, 1);
  EXPECT_EQ(XeraConfig_EvalNode(readMirror)->allTransient, 0);
  EXPECT_EQ(XeraConfig_EvalNode(root)->allTransient, 0);
  EXPECT_EQ(back->info.composite->memberCount, 2U);

  XeraConfig_NextSibling(first)->component.policy.transient = 1;
  ASSERT_EQ(Unmarshal(Marshal(composite.get()), &back), NUK_OK);
  EXPECT_EQ(XeraConfig_EvalNode(back->info.composite->config)->allTransient, 1);
}

TEST(PxdbObject, PrintWritesOneLineForCompositesDisksAndNodes) {
  ObjectMaker maker(Testing::Seed());
  const struct {
    PxdbObjectType type;
    const char* line;
  } cases[] = {
      {PxdbObjectComposite, "PxdbComposite O:"},
      {PxdbObjectDisk, "Disk Object: Hlt:"},
      {PxdbObjectNode, "PxdbNode decState:"},
      {PxdbDiscardedComp, "Object of unkown type"},
      {PxdbObjectComponent, nullptr},
      {PxdbTimeReference, nullptr},
  };
  for (const auto& c : cases) {
    const ObjectPtr object = maker.Make(c.type);
    Testing::LogCapture log;
    Pxdb_PrintObject(object.get());
    ASSERT_EQ(log.Lines().size(), c.line != nullptr ? 1U : 0U) << Pxdb_ObjectTypeName(c.type);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.Contains(c.line)) << log.Lines()[0];
    }
  }
  const ObjectPtr composite = MirrorComposite(Uuid(1), 2, false);
  composite->header.owner = Uuid(2);
  Testing::LogCapture log;
  Pxdb_PrintObject(composite.get());
  EXPECT_TRUE(log.Contains("PxdbComposite O:" + Uuid(2).ToString() + " Hlt:0 CSN:7 proCSN:0 SCSN:0"));
}

TEST(PxdbObject, FreeingNullDoesNothing) { Pxdb_FreePxdbObject(nullptr); }

TEST(PxdbObjectDeathTest, NullArgumentsStopTheProcess) {
  PxdbObject* copy = nullptr;
  EXPECT_DEATH(Pxdb_ClonePxdbObject(nullptr, &copy), "Pxdb_ClonePxdbObject: Condition violated: src != NULL");
  XeraExprToken token{};
  EXPECT_DEATH(Pxdb_UmshPxdbObject(nullptr, &token, &copy), "Condition violated: tokenizer != NULL");
}

}  // namespace
