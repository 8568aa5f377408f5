/*
 * Checks the byte format of configuration trees in both directions: trees are written, read back
 * and compared field by field, and malformed input must be refused with the right status and log
 * line. Input comes from three sources: trees built from nodes and passed through WriteTree, Expr
 * values passed through Encode, and raw bytes put together here for nesting that the builder
 * cannot produce. TreeDifference gives the verdict on round trips, where an empty string means
 * that the trees are equal. The last tests also take trees through XERAZOB_CloneConfiguration,
 * which works in a scratch buffer supplied by the caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "testing/support.h"
#include "tree_fixture.h"
#include "xera_config_tree.h"

namespace {

using namespace ConfigTesting;
using enum XeraZobNodeType;
using Testing::Uuid;

// Reads with default callbacks and takes ownership of the result. A failed read leaves the root
// null, so a caller that expects an error gets an empty pointer.
XeraConfigTreePtr Read(const std::vector<uint8_t>& bytes, NUK_ReturnStatus expected = NUK_OK) {
  XeraZobConfigNode* root = nullptr;
  EXPECT_EQ(XERAZOB_UmshSingleConfiguration(nullptr, nullptr, bytes.data(), bytes.size(), &root), expected);
  return XeraConfigTreePtr(root);
}

TEST(ConfigTreeCodec, ASizeQueryGivesTheExactLengthOfTheTree) {
  XeraConfigTreePtr tree = MirrorTree();
  Testing::LogCapture log;
  uint32_t length = 0;
  ASSERT_EQ(XERAZOB_MshSingleConfiguration(tree.get(), &length, nullptr), NUK_BUF_TOO_SMALL);
  // Asking for the length with a null buffer is normal use and logs nothing, while a real buffer
  // that is too short does log, as checked below.
  EXPECT_TRUE(log.Lines().empty());

  std::vector<uint8_t> buffer(length);
  // One 8-byte word too short. The call replaces the length passed in with the length needed, so a
  // caller can retry with it.
  uint32_t shortLength = length - 8;
  EXPECT_EQ(XERAZOB_MshSingleConfiguration(tree.get(), &shortLength, buffer.data()), NUK_BUF_TOO_SMALL);
  EXPECT_EQ(shortLength, length);
  EXPECT_TRUE(log.Contains("umsh/msh: Cannot finalize marshalling single configuration: "));

  uint32_t written = length;
  ASSERT_EQ(XERAZOB_MshSingleConfiguration(tree.get(), &written, buffer.data()), NUK_OK);
  EXPECT_EQ(written, length);
  XeraConfigTreePtr copy = Read(buffer);
  EXPECT_EQ(TreeDifference(tree.get(), copy.get()), "");
}

// Gives every attribute in the input a value of its own, so that one stored in the wrong field
// shows up.
TEST(ConfigTreeCodec, ReadsEachAttributeIntoItsField) {
  XeraConfigTreePtr tree = Read(Encode(List({
      Str("Configuration"),
      List({List({Str("CSN"), U64(5)}), List({Str("compositeUuid"), Id(Uuid(1))}),
            List({Str("objClass"), U32(3)}), List({Str("objCapabilities"), U32(4)})}),
      List({
          Str("RAID_F"),
          List({List({Str("staleCsn"), U64(9)}), List({Str("flexCompUuid"), Id(Uuid(2))})}),
          List({Str("Witness"), List({List({Str("nVotes"), U32(2)}), List({Str("rLsn"), U64(7)})}),
                Id(Uuid(3)), Id(Uuid(4))}),
      }),
  })));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->type, kConfiguration);
  EXPECT_EQ(tree->configuration.CSN, 5U);
  // The compositeUuid of a Configuration and the flexCompUuid of a RAID_F are both kept in the
  // node's common uuid field, not among the attributes of its type.
  EXPECT_EQ(tree->uuid, Uuid(1));
  EXPECT_EQ(tree->objClass, 3U);
  EXPECT_EQ(tree->objCapabilities, 4U);

  const XeraZobConfigNode* flex = XeraConfig_FirstChild(tree.get());
  ASSERT_EQ(flex->type, kRaidF);
  EXPECT_EQ(flex->parent, tree.get());
  EXPECT_EQ(flex->raidF.staleCsn, 9U);
  EXPECT_EQ(flex->uuid, Uuid(2));

  const XeraZobConfigNode* witness = XeraConfig_FirstChild(flex);
  ASSERT_EQ(witness->type, kWitness);
  EXPECT_EQ(witness->uuid, Uuid(3));
  EXPECT_EQ(witness->component.diskUuid, Uuid(4));
  const XeraComponentPolicy& policy = witness->component.policy;
  EXPECT_EQ(policy.nVotes, 2U);
  // A component attribute carries a presence mark beside its value, so that one given at its
  // default can be told from one left out. Here flags is not in the input and its mark must stay
  // 0.
  EXPECT_EQ(policy.nVotesPresent, kExprMshPresent);
  EXPECT_EQ(policy.rLsn, 7U);
  EXPECT_EQ(policy.rLsnPresent, kExprMshPresent);
  EXPECT_EQ(policy.flagsPresent, 0);
}

// A mirror's weight lists hold one word a child, filled up with zeros.
TEST(ConfigTreeCodec, ReadWeightsHoldOneWordAMirror) {
  struct Case {
    std::optional<Expr> weights;
    NUK_ReturnStatus status;
    std::vector<uint32_t> read;
  };
  // The mirror has two children. One weight is therefore filled up to {10, 0}, three weights are
  // refused, and an empty list reads the same as none at all.
  const Case cases[] = {
      {List({U32(10), U32(20)}), NUK_OK, {10, 20}},
      {List({U32(10)}), NUK_OK, {10, 0}},
      {List({U32(10), U32(20), U32(30)}), NUK_BAD_PARAM, {}},
      {List(), NUK_OK, {}},
      {std::nullopt, NUK_OK, {}},
  };
  for (const Case& c : cases) {
    for (const char* list : {"readWeightList", "pointFixTargets"}) {
      // The difference of the pointers is the index of the case, so a failure names both the list
      // and the row.
      SCOPED_TRACE(list + std::to_string(&c - cases));
      Expr attributes = List();
      if (c.weights) {
        attributes = List({List({Str(list), *c.weights})});
      }
      XeraConfigTreePtr tree =
          Read(Encode(List({Str("Configuration"), List(),
                            List({Str("RAID_1"), attributes, ComponentExpr(1), ComponentExpr(2)})})),
               c.status);
      // A refused read has no tree to look into.
      if (c.status != NUK_OK) {
        EXPECT_EQ(tree, nullptr);
        continue;
      }
      const XeraRaid1Attributes& mirror = XeraConfig_FirstChild(tree.get())->raid1;
      const Raid1ReadWeights& weights =
          std::strcmp(list, "readWeightList") == 0 ? mirror.readWeightList : mirror.pointFixTargets;
      // The list that was not given has to stay empty, which shows that the two lists are not
      // mixed up.
      const Raid1ReadWeights& other =
          &weights == &mirror.readWeightList ? mirror.pointFixTargets : mirror.readWeightList;
      EXPECT_EQ(std::vector<uint32_t>(weights.weights, weights.weights + weights.count), c.read);
      EXPECT_EQ(other.count, 0U);
      EXPECT_EQ(other.weights, nullptr);
    }
  }
}

// Pads with zeros to the next multiple of 8, so 14 bytes take up 16. The rounding applies to the
// whole vector, which works because every earlier append left it at such a multiple.
void Append(std::vector<uint8_t>* bytes, const void* data, size_t length) {
  const auto* begin = static_cast<const uint8_t*>(data);
  bytes->insert(bytes->end(), begin, begin + length);
  bytes->resize((bytes->size() + 7) / 8 * 8);
}

void AppendHeader(std::vector<uint8_t>* bytes, uint8_t op, XeraExprValueType type, uint16_t count,
                  uint32_t inlineValue) {
  const XeraExprElementHeader header{op, type, count, inlineValue};
  Append(bytes, &header, sizeof header);
}

// Interior nodes down to a Component at the given depth, as raw bytes: the builder cannot nest
// beyond the limit that the reader is to enforce.
std::vector<uint8_t> Chain(uint32_t componentDepth) {
  // Each list is a header with its operand count followed by its operands, and nothing marks its
  // end. Every interior node has its child as its last operand, so writing the levels from the top
  // down gives the complete nesting.
  std::vector<uint8_t> bytes;
  for (uint32_t depth = 0; depth <= componentDepth; depth++) {
    const bool leaf = depth == componentDepth;
    const char* name = leaf ? "Component" : depth == 0 ? "Configuration" : "Concatenation";
    // The size includes the terminating zero: 14 for "Configuration", 10 for "Component".
    const auto size = static_cast<uint32_t>(std::strlen(name) + 1);
    // An interior node has three operands: name, attribute list and one child. The leaf has four:
    // name, attribute list and two UUIDs, which are appended after the loop.
    AppendHeader(&bytes, kXeraExprOpList, XeraExprValueType::kString, leaf ? 4 : 3, size);
    Append(&bytes, name, size);
    AppendHeader(&bytes, kXeraExprOpList, XeraExprValueType::kEmptyList, 0, 0);
  }
  for (uint64_t i = 1; i <= 2; i++) {
    const XeraUuid uuid = Uuid(i);
    AppendHeader(&bytes, kXeraExprOpValue, XeraExprValueType::kUuid, 1, 0);
    Append(&bytes, uuid.bytes, sizeof uuid.bytes);
  }
  return bytes;
}

TEST(ConfigTreeCodec, ReadsAndWritesTreesUpToTheNestingLimit) {
  // The Component at depth d is list number d + 1, counted from the root, and its attribute list
  // is number d + 2. With d = kXeraZobMaxDepth - 2 the innermost list lies exactly at the limit.
  const std::vector<uint8_t> deepest = Chain(kXeraZobMaxDepth - 2);
  XeraConfigTreePtr tree = Read(deepest);
  ASSERT_NE(tree, nullptr);
  // Comparing with the hand-made bytes also pins down the format, which a round trip alone would
  // not do.
  EXPECT_EQ(WriteTree(tree.get()), deepest);

  // One level more: the leaf's attribute list would be the 41st list.
  XeraZobConfigNode* leaf = tree.get();
  while (!XeraConfig_IsLeafType(leaf->type)) {
    leaf = XeraConfig_FirstChild(leaf);
  }
  // Changing the leaf in place keeps it linked, so the new Component below it still belongs to the
  // tree and goes away with it.
  leaf->type = kConcatenation;
  NewNode(kComponent, leaf);
  Testing::LogCapture log;
  uint32_t length = 0;
  // The limit is reported even when only the length is asked for, so the caller never allocates a
  // buffer for a tree that cannot be written.
  EXPECT_EQ(XERAZOB_MshSingleConfiguration(tree.get(), &length, nullptr), NUK_LIMIT_EXCEEDED);
  EXPECT_TRUE(log.Contains("umsh/msh: Error adding expression at MshGenericNode "));
  EXPECT_TRUE(log.Contains("umsh/msh: Cannot marshal single configuration: "));
}

std::vector<uint8_t> Concatenated(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Removes the end of the last operand's encoding while the counts in the headers still promise it.
// The input must hold at least 24 bytes, since the subtraction is unsigned and would wrap.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes) {
  bytes.resize(bytes.size() - 24);
  return bytes;
}

// Puts the children after the name and an empty attribute list. With no children the list has one
// operand left after the name, fewer than the two that the reader demands of an interior node.
Expr Configuration(std::initializer_list<Expr> children) {
  Expr root = List({Str("Configuration"), List()});
  root.items.insert(root.items.end(), children);
  return root;
}

// Each refusal also has to leave nothing allocated and no notification unpaired.
TEST(ConfigTreeCodec, RefusesMalformedTrees) {
  const std::vector<uint8_t> mirror =
      Encode(Configuration({List({Str("RAID_1"), List(), ComponentExpr(1), ComponentExpr(2)})}));
  // A null logged means that only the status is checked, for cases where the message is not pinned
  // down.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    NUK_ReturnStatus status;
    const char* logged = nullptr;
    bool noBuffer = false;  // The bytes' length, but no buffer.
  };
  // The cases stop the read at different points: at the first token, at a node's name, in its
  // attributes, at its operands, at the end of its list, and after the whole tree. The later the
  // stop, the more nodes have to be freed and, where they were already reported parsed, reported
  // freed.
  const Case cases[] = {
      {"Concatenation without children", Encode(Configuration({List({Str("Concatenation"), List()})})),
       NUK_BAD_PARAM, "Interior node has no children."},
      {"Configuration without children", Encode(Configuration({})), NUK_BAD_PARAM,
       "Interior node has no children."},
      {"Component without disk UUID", Encode(Configuration({List({Str("Component"), List(), Id(Uuid(1))})})),
       NUK_BAD_PARAM, "expected TokenValue: Unexpected value type."},
      {"Component with a child",
       Encode(Configuration({List({Str("Component"), List(), Id(Uuid(1)), Id(Uuid(2)), ComponentExpr(3)})})),
       NUK_BAD_PARAM, "expected TokenListEnd: Unexpected token type."},
      {"Component with a string for a UUID",
       Encode(Configuration({List({Str("Component"), List(), Str("1"), Id(Uuid(2))})})), NUK_BAD_PARAM,
       "Unexpected value type."},
      {"unknown node name", Encode(Configuration({List({Str("RAID_2"), List(), ComponentExpr(1)})})),
       NUK_BAD_PARAM, "Unknown node name."},
      {"name with a trailing blank", Encode(List({Str("Configuration "), List(), ComponentExpr(1)})),
       NUK_BAD_PARAM, "Unknown node name."},
      {"name that is no string", Encode(List({U32(2), List(), ComponentExpr(1)})), NUK_BAD_PARAM,
       "Unexpected value type."},
      {"attributes that are no list", Encode(List({Str("Configuration"), U32(1), ComponentExpr(1)})),
       NUK_BAD_PARAM, "expected TokenListBegin: Unexpected token type."},
      {"attribute of the wrong type",
       Encode(List({Str("Configuration"), List({List({Str("CSN"), Str("five")})}), ComponentExpr(1)})),
       NUK_BAD_PARAM},
      {"child that is no list", Encode(Configuration({U32(1)})), NUK_BAD_PARAM,
       "expected TokenListBegin: Unexpected token type."},
      {"root that is no list", Encode(U32(1)), NUK_BAD_PARAM,
       "expected TokenListBegin: Unexpected token type."},
      {"empty input", {}, NUK_BAD_PARAM, "expected TokenListBegin: Unexpected token type."},
      {"input cut short", Cut(mirror), NUK_BAD_PARAM},
      {"tree followed by another", Concatenated(mirror, mirror), NUK_BAD_PARAM,
       "umsh/msh: Extra token of type 2 found at end of input when unmarshalling configuration.\n"},
      {"deeper than 40 levels", Chain(kXeraZobMaxDepth - 1), NUK_LIMIT_EXCEEDED},
      {"no buffer", mirror, NUK_BAD_PARAM,
       "umsh/msh: Cannot retrieve first token when unmarshalling Configuration.\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingOps counting;
    Testing::LogCapture log;
    // The root starts out non-null, so finding it null afterwards proves that the read cleared it
    // and did not merely leave it alone.
    XeraZobConfigNode sentinel{};
    XeraZobConfigNode* root = &sentinel;
    EXPECT_EQ(XERAZOB_UmshSingleConfiguration(counting.Ops(), counting.Arg(),
                                              c.noBuffer ? nullptr : c.bytes.data(), c.bytes.size(), &root),
              c.status);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(counting.LiveNodes(), 0U);
    EXPECT_EQ(counting.LiveAttributeBlocks(), 0U);
    // No parsed node left over and no mismatch together mean that each accepted notification was
    // answered by exactly one freed notification.
    EXPECT_EQ(counting.ParsedNodes(), 0U);
    EXPECT_EQ(counting.Mismatches(), 0U);
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(c.logged));
    }
  }
}

// Both types are written under the same name, so the bytes cannot tell them apart. Setting the
// type of the copy back to 15 then shows that nothing else changed.
TEST(ConfigTreeCodec, ATypeFifteenConfigurationReadsBackAsTypeTwo) {
  XeraConfigTreePtr tree = MirrorTree();
  tree->type = kConfigurationAlias;
  XeraConfigTreePtr copy = Read(WriteTree(tree.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->type, kConfiguration);
  copy->type = kConfigurationAlias;
  EXPECT_EQ(TreeDifference(tree.get(), copy.get()), "");
}

TEST(ConfigTreeCodec, RefusesToWriteWhatItCouldNotReadBack) {
  XeraConfigTreePtr tree = MirrorTree();
  XeraZobConfigNode* mirror = XeraConfig_FirstChild(tree.get());
  Testing::LogCapture log;
  uint32_t length = 0;

  // No node type has the number 3, so there is no name to write for it.
  mirror->type = static_cast<XeraZobNodeType>(3);
  EXPECT_EQ(XERAZOB_MshSingleConfiguration(tree.get(), &length, nullptr), NUK_BAD_PARAM);
  EXPECT_TRUE(log.Contains("umsh/msh: Cannot marshal single configuration: "));
  // The mirror must be valid again, or the next check would fail because of its type and not
  // because of the range.
  mirror->type = kRaid1;

  XeraComponentPolicy& policy = XeraConfig_FirstChild(mirror)->component.policy;
  // The bounds are in the wrong order. MirrorTree marks readOPS as present, so the writer does
  // look at the range.
  policy.readOPS = {5, 4};
  EXPECT_EQ(XERAZOB_MshSingleConfiguration(tree.get(), &length, nullptr), NUK_BAD_PARAM);
}

TEST(ConfigTreeCodec, RandomTreesRoundTrip) {
  std::mt19937_64 random(Testing::Seed());
  XeraZobWalkState state;
  std::vector<uint8_t> scratch(kXeraZobScratchSize);
  for (int i = 0; i < 300; i++) {
    SCOPED_TRACE(i);
    // Asks for 1 to 8 levels; RandomTree raises 1 to 2.
    XeraConfigTreePtr tree = RandomTree(random, 1 + random() % 8);
    const std::vector<uint8_t> bytes = WriteTree(tree.get());
    // WriteTree returns no bytes on failure, which would otherwise only show up as a confusing
    // read error.
    ASSERT_FALSE(bytes.empty());
    XeraConfigTreePtr copy = Read(bytes);
    ASSERT_EQ(TreeDifference(tree.get(), copy.get()), "");

    XeraZobConfigNode* clone = nullptr;
    ASSERT_EQ(
        XERAZOB_CloneConfiguration(&state, &clone, copy.get(), &kXeraZobEvalNodeOps, scratch.data(), nullptr),
        NUK_OK);
    // Takes ownership before the comparison. The clone is compared with the first tree, so an
    // error in either the read or the clone is caught.
    XeraConfigTreePtr cloned(clone);
    EXPECT_EQ(TreeDifference(tree.get(), clone), "");
  }
}

// One walk state and one scratch buffer serve both calls, and the failed copy must leave the root
// null and a message in the log.
TEST(ConfigTreeCodec, CopiesOnlyTreesThatFitTheScratchBuffer) {
  XeraZobWalkState state;
  std::vector<uint8_t> scratch(kXeraZobScratchSize);
  XeraZobConfigNode sentinel{};
  XeraZobConfigNode* copy = &sentinel;
  // A null source is no error: the copy becomes null too, replacing the sentinel.
  EXPECT_EQ(XERAZOB_CloneConfiguration(&state, &copy, nullptr, nullptr, scratch.data(), nullptr), NUK_OK);
  EXPECT_EQ(copy, nullptr);

  // About 100 bytes a component.
  XeraConfigTreePtr large(NewNode(kConfiguration));
  XeraZobConfigNode* concatenation = NewNode(kConcatenation, large.get());
  // One component for every 64 bytes of scratch space, at about 100 bytes each, needs roughly one
  // and a half times the buffer.
  for (uint32_t i = 0; i < kXeraZobScratchSize / 64; i++) {
    NewNode(kComponent, concatenation);
  }
  Testing::LogCapture log;
  EXPECT_EQ(XERAZOB_CloneConfiguration(&state, &copy, large.get(), nullptr, scratch.data(), nullptr),
            NUK_BUF_TOO_SMALL);
  EXPECT_EQ(copy, nullptr);
  EXPECT_TRUE(log.Contains("Configuration marshalling failed: "));
}

}  // namespace
