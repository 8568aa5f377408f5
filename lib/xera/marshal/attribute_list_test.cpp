#include <gtest/gtest.h>

#include <string>

#include "attribute_list.h"
#include "marshal_fixture.h"
#include "testing/support.h"

namespace {

using namespace Fixture;

struct State {
  uint32_t state;
  uint8_t stateFlags;
  uint64_t csn;
  uint8_t csnFlags;
  char* label;
  uint8_t labelFlags;
  Raid1ReadWeights weights;
  uint8_t weightsFlags;
};

const ExprMshFieldDesc kStateDesc[] = {
    EXPRMSH_ATTRIBUTE(State, state, stateFlags),
    EXPRMSH_ATTRIBUTE(State, csn, csnFlags),
    EXPRMSH_ATTRIBUTE(State, label, labelFlags),
    EXPRMSH_ATTRIBUTE(State, weights, weightsFlags),
    kExprMshEnd,
};

Calls Text(std::string text) {
  return [text](XeraExprBuilder* b) {
    XeraExprBuilder_AddString(b, text.data(), static_cast<uint32_t>(text.size()));
  };
}

Calls Word(uint32_t value) {
  return [value](XeraExprBuilder* b) { XeraExprBuilder_AddUint32(b, value); };
}

Calls Long(uint64_t value) {
  return [value](XeraExprBuilder* b) { XeraExprBuilder_AddUint64(b, value); };
}

Calls Pair(std::string name, Calls value) { return List({Text(std::move(name)), std::move(value)}); }

NUK_ReturnStatus Read(const CountingAllocator& allocator, const Expression& input, State* record) {
  return ExprMsh_UmshSingleAttributeList(allocator.get(), kStateDesc, input.data(), input.length(), "State",
                                         record);
}

TEST(AttributeList, FieldsAtTheirDefaultAreLeftOutUnlessFlaggedPresent) {
  State record{};
  EXPECT_EQ(WriteAttributeList(kStateDesc, &record), Build(List({})));
  EXPECT_EQ(WriteAttributeList(kStateDesc, &record).length(), 8u);

  record.stateFlags = kExprMshPresent;
  record.csn = 9;
  EXPECT_EQ(WriteAttributeList(kStateDesc, &record),
            Build(List({Pair("state", Word(0)), Pair("csn", Long(9))})));
}

TEST(AttributeList, UnknownAttributesAreSkippedWhole) {
  const Testing::LogCapture log;
  const Expression input = Build(List({
      Pair("state", Word(3)),
      Pair("future", List({Word(1), List({Word(2), Text("x")})})),
      Pair("later", Word(4)),
      Pair("csn", Long(9)),
  }));
  CountingAllocator allocator;
  State record{};
  ASSERT_EQ(Read(allocator, input, &record), NUK_OK);
  EXPECT_EQ(record.state, 3u);
  EXPECT_EQ(record.csn, 9u);
  EXPECT_EQ(record.stateFlags, kExprMshPresent);
  EXPECT_EQ(record.csnFlags, kExprMshPresent);
  EXPECT_EQ(record.labelFlags, 0);
  EXPECT_TRUE(log.Contains("exprmsh: Found an unknown attribute future, size 7\n"));
  EXPECT_TRUE(log.Contains("exprmsh: Found an unknown attribute later, size 6\n"));
}

TEST(AttributeList, AttributesAreFoundInAnyOrder) {
  const Expression input = Build(List({
      Pair("weights", List({Word(4)})),
      Pair("label", Text("x")),
      Pair("csn", Long(9)),
      Pair("state", Word(3)),
  }));
  CountingAllocator allocator;
  State record{};
  record.weights.count = 2;
  ASSERT_EQ(Read(allocator, input, &record), NUK_OK);
  EXPECT_EQ(record.state, 3u);
  EXPECT_EQ(record.csn, 9u);
  EXPECT_STREQ(record.label, "x");
  EXPECT_EQ(record.weights.count, 2u);
  ExprMsh_DeallocStructure(allocator.get(), kStateDesc, &record);
  EXPECT_EQ(allocator.Live(), 0u);
}

TEST(AttributeList, NamesMatchOnlyExactly) {
  const Expression input = Build(List({
      Pair("stat", Word(1)),
      Pair("states", Word(2)),
      Pair(std::string("state\0x", 7), Word(3)),
      Pair("", Word(4)),
  }));
  CountingAllocator allocator;
  State record{};
  ASSERT_EQ(Read(allocator, input, &record), NUK_OK);
  EXPECT_EQ(record.state, 0u);
  EXPECT_EQ(record.stateFlags, 0);
}

TEST(AttributeList, UnknownAttributeWarningsThinOut) {
  for (uint32_t seen = 0; seen < 100; ++seen) {
    EXPECT_TRUE(ExprMsh::ShouldReportUnknownAttribute(seen)) << seen;
  }
  const std::pair<uint32_t, bool> kCases[] = {
      {100, true},       {150, false},       {200, true},       {9'900, true},
      {10'000, true},    {10'100, false},    {20'000, true},    {990'000, true},
      {1'000'000, true}, {1'010'000, false}, {2'000'000, true}, {UINT32_MAX, false},
  };
  for (const auto& [seen, reported] : kCases) {
    EXPECT_EQ(ExprMsh::ShouldReportUnknownAttribute(seen), reported) << seen;
  }
}

// A name that comes twice keeps its last value and gives back only what this read stored.
TEST(AttributeList, RepeatedAttributesGiveBackTheirEarlierValue) {
  CountingAllocator allocator;
  std::string callers = "the caller's";
  State record{};
  record.label = callers.data();  // Not the allocator's: freeing it would abort.
  record.weights.count = 3;
  const Expression input = Build(List({
      Pair("label", Text("first")),
      Pair("weights", List({})),
      Pair("label", Text("second")),
      Pair("weights", List({Word(1)})),
      Pair("weights", List({Word(2), Word(3)})),
  }));
  ASSERT_EQ(Read(allocator, input, &record), NUK_OK);
  EXPECT_STREQ(record.label, "second");
  ASSERT_EQ(record.weights.count, 3u);
  EXPECT_EQ(std::vector<uint32_t>(record.weights.weights, record.weights.weights + 3),
            (std::vector<uint32_t>{2, 3, 0}));
  EXPECT_EQ(allocator.Live(), 2u);
  ExprMsh_DeallocStructure(allocator.get(), kStateDesc, &record);
  EXPECT_EQ(allocator.Live(), 0u);
}

// One read keeps track of so many owning attributes and refuses to lose track of more.
TEST(AttributeList, ReadsRefuseMoreOwningAttributesThanTheyCanTrack) {
  constexpr uint32_t kTracked = ExprMsh::kMaxOwningAttributes;
  std::vector<std::string> names;
  for (uint32_t i = 0; i <= kTracked; ++i) {
    names.push_back("text" + std::to_string(i));
  }
  std::vector<ExprMshFieldDesc> desc;
  std::vector<Calls> pairs;
  for (uint32_t i = 0; i <= kTracked; ++i) {
    desc.push_back({ExprMshFieldType::kString, i * sizeof(char*), 0, names[i].c_str()});
    pairs.push_back(Pair(names[i], Text("x")));
  }
  desc.push_back(kExprMshEnd);
  for (const uint32_t present : {kTracked, kTracked + 1}) {
    SCOPED_TRACE(present);
    const Expression input = Build(List(std::vector<Calls>(pairs.begin(), pairs.begin() + present)));
    CountingAllocator allocator;
    char* record[kTracked + 1] = {};
    const NUK_ReturnStatus status = ExprMsh_UmshSingleAttributeList(
        allocator.get(), desc.data(), input.data(), input.length(), "texts", record);
    if (present == kTracked) {
      EXPECT_EQ(status, NUK_OK);
      ExprMsh_DeallocStructure(allocator.get(), desc.data(), record);
    } else {
      EXPECT_EQ(status, NUK_LIMIT_EXCEEDED);
    }
    EXPECT_EQ(allocator.Live(), 0u);
  }
}

TEST(AttributeList, MalformedPairsFailTheRead) {
  struct Case {
    const char* label;
    Calls input;
  };
  const Case cases[] = {
      {"name not a string", List({Pair("label", Text("x")), List({Word(1), Word(2)})})},
      {"value of the wrong type", List({Pair("label", Text("x")), Pair("state", Text("three"))})},
      {"pair without its end", List({Pair("label", Text("x")), List({Text("state"), Word(1), Word(2)})})},
      {"element not a pair", List({Pair("label", Text("x")), Word(1)})},
      {"not a list", Word(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Testing::LogCapture log;
    CountingAllocator allocator;
    State record{};
    EXPECT_EQ(Read(allocator, Build(c.input), &record), NUK_BAD_PARAM);
    EXPECT_TRUE(log.Contains("exprmsh: Error unmarshaling attribute list for State: "));
    EXPECT_EQ(allocator.Live(), 0u);
    EXPECT_EQ(record.label, nullptr);
  }

  // A value that fails still marks its attribute as present.
  CountingAllocator allocator;
  State record{};
  EXPECT_EQ(Read(allocator, Build(List({Pair("state", Text("three"))})), &record), NUK_BAD_PARAM);
  EXPECT_EQ(record.stateFlags, kExprMshPresent);
}

}  // namespace
