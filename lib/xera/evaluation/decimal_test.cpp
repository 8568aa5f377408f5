#include "evaluation/decimal.h"

#include <gtest/gtest.h>

#include "testing/support.h"
#include "xera_config_eval.h"

namespace {

struct AddCase {
  XeraConfigDecimal first;
  XeraConfigDecimal second;
  XeraConfigDecimal sum;
};

TEST(DecimalTest, AddAlignsExponentsWithinTheScaleLimit) {
  const AddCase cases[] = {
      {{1, 2}, {1, 2}, {2, 2}},
      // The larger operand grows to the largest mantissa below 2^31 and the smaller one vanishes.
      {{1, 20}, {1, 1}, {1000000000, 11}},
      {{1, 1}, {1, 20}, {1000000000, 11}},
      {{5, 15}, {1, 20}, {100005, 15}},
      // The step that reaches the other exponent is kept past 2^31, and the sum comes back below 2^32.
      {{0x7fffffff, 3}, {0, 2}, {2147483647, 3}},
      {{0, 2}, {0x7fffffff, 3}, {2147483647, 3}},
      // Mantissas past 2^31 give up a digit first.
      {{0xffffffff, 0}, {0xffffffff, 0}, {858993458, 1}},
      {{0x80000000, 5}, {1, 5}, {214748364, 6}},
      {{0, 0}, {0, 7}, {0, 0}},  // A zero scales up all the way.
  };
  for (const AddCase& test : cases) {
    EXPECT_EQ(XeraConfigDecimal_Add(test.first, test.second), test.sum)
        << test.first.mantissa << "e" << test.first.exponent << " + " << test.second.mantissa << "e"
        << test.second.exponent;
  }
}

TEST(DecimalTest, DivideKeepsItsRoughQuotients) {
  const AddCase cases[] = {
      {{7, 0}, {2, 0}, {3, 0}},      {{1, 0}, {20, 0}, {5, 0}}, {{1, 0}, {9, 0}, {1, 0}},
      {{1, 1000}, {2, 1}, {5, 998}}, {{0, 0}, {5, 5}, {0, 0}},  // The divisor's exponent is the larger.
      {{0, 3}, {5, 0}, {1, 0}},  // Digits run out before the divisor is passed.
      {{600, 4}, {3, 2}, {200, 2}},
  };
  for (const AddCase& test : cases) {
    XeraConfigDecimal quotient{};
    ASSERT_EQ(XeraConfigDecimal_Divide(test.first, test.second, &quotient), NUK_OK);
    EXPECT_EQ(quotient, test.sum) << test.first.mantissa << "e" << test.first.exponent << " / "
                                  << test.second.mantissa << "e" << test.second.exponent;
  }
  XeraConfigDecimal untouched{9, 9};
  EXPECT_EQ(XeraConfigDecimal_Divide({1, 0}, {0, 3}, &untouched), NUK_BAD_PARAM);
  EXPECT_EQ(untouched, (XeraConfigDecimal{9, 9}));
}

TEST(DecimalTest, CompareBringsTheLargerExponentDown) {
  EXPECT_EQ(XeraConfigDecimal_Compare({3, 2}, {30, 1}), 0);
  EXPECT_GT(XeraConfigDecimal_Compare({4, 2}, {30, 1}), 0);
  EXPECT_LT(XeraConfigDecimal_Compare({30, 1}, {4, 2}), 0);
  EXPECT_LT(XeraConfigDecimal_Compare({2, 2}, {300, 0}), 0);
  EXPECT_GT(XeraConfigDecimal_Compare({0xffffffff, 0}, {4, 9}), 0);
  EXPECT_LT(XeraConfigDecimal_Compare({1, 0}, {0xffffffff, 0}), 0);
}

TEST(DecimalTest, MathTesterPassesSilently) {
  Testing::LogCapture log;
  EXPECT_TRUE(XeraConfigBuilder_MathTester());
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
