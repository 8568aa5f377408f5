#include "base/faults.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "testing/support.h"

namespace {

namespace Faults = Platform::Faults;

std::vector<uint32_t> PassTimes(std::string_view point, int count) {
  std::vector<uint32_t> codes;
  for (int i = 0; i < count; ++i) {
    codes.push_back(Faults::Pass(point));
  }
  return codes;
}

TEST(Faults, FailsTheNthCallForTheGivenTimes) {
  struct Case {
    uint64_t nth;
    uint64_t times;
    std::vector<uint32_t> codes;
  };
  const Case cases[] = {
      {1, 1, {7, 0, 0, 0}},
      {2, 2, {0, 7, 7, 0}},
      {0, 1, {7, 0, 0, 0}},  // 0 counts as the first call
      {3, Faults::kForever, {0, 0, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nth " << c.nth << " times " << c.times);
    Faults::Reset();
    Faults::Fail("lib.Op", c.nth, 7, c.times);
    EXPECT_EQ(PassTimes("lib.Op", 4), c.codes);
  }
}

TEST(Faults, PrefixesSelectPointsAndCountTheirCalls) {
  Faults::Fail("lib.", 2, 9);
  EXPECT_EQ(Faults::Pass("lib.Open"), 0u);
  EXPECT_EQ(Faults::Pass("other.Open"), 0u);
  EXPECT_EQ(Faults::Pass("lib.Read"), 9u);
  EXPECT_EQ(Faults::Pass("lib.Open"), 0u);

  EXPECT_EQ(Faults::Calls("lib."), 3u);
  EXPECT_EQ(Faults::Calls("lib.Open"), 2u);
  EXPECT_EQ(Faults::Calls(""), 4u);
  EXPECT_EQ(Faults::Fired(), 1u);
  EXPECT_EQ(Faults::History("lib."), (std::vector<std::string>{"lib.Open", "lib.Read", "lib.Open"}));

  Faults::Reset();
  EXPECT_EQ(Faults::Calls(""), 0u);
  EXPECT_EQ(Faults::Fired(), 0u);
  EXPECT_TRUE(Faults::History("").empty());
  EXPECT_EQ(PassTimes("lib.Read", 2), (std::vector<uint32_t>{0, 0})) << "Reset drops the rules";
}

// Fault rules fire independently: two that match the same call both count it.
TEST(Faults, RulesCountTheirOwnCalls) {
  Faults::Fail("lib.Op", 1, 3);
  Faults::Fail("lib.", 2, 4);
  EXPECT_EQ(PassTimes("lib.Op", 3), (std::vector<uint32_t>{3, 4, 0}));
  EXPECT_EQ(Faults::Fired(), 2u);
}

TEST(Faults, BlockHoldsTheCallUntilReleased) {
  for (const bool byReset : {false, true}) {
    SCOPED_TRACE(byReset ? "Reset" : "Release");
    Faults::Block("lib.Op", 2);
    EXPECT_EQ(Faults::Pass("lib.Op"), 0u);
    auto held = std::async(std::launch::async, [] { return Faults::Pass("lib.Op"); });
    ASSERT_TRUE(Testing::Eventually([] { return Faults::Fired() == 1; }));
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);

    byReset ? Faults::Reset() : Faults::Release();
    EXPECT_EQ(held.get(), 0u);
    EXPECT_EQ(Faults::Pass("lib.Op"), 0u) << "the rule was for one call";
    Faults::Reset();
  }
}

}  // namespace
