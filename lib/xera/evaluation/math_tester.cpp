// The self-test of the decimal arithmetic, which hosts run to check a build.

#include <array>

#include "evaluation/decimal.h"
#include "pendra/log.h"
#include "xera_config_eval.h"

namespace {

// Run divides for anything that is not kAdd, so a new operation needs a branch there.
enum class MathOperation { kAdd, kDivide };

struct MathCase {
  MathOperation operation;
  XeraConfigDecimal first;
  XeraConfigDecimal second;
  XeraConfigDecimal expected;
  bool checkExponent;   // A quotient's exponent is not looked at where it means nothing.
  const char* message;  // Takes the mantissa and exponent obtained.
};

// After the first, the additions come in pairs with the operands swapped, since their order must
// not matter. In 10 + 10^20 the larger operand becomes 1000000000 * 10^11, as ten times that
// mantissa would not fit 32 bits, and the 10 falls below the last digit. 5 * 10^15 + 10^20 fits
// exactly as 100005 * 10^15. 2147483649 * 10^5 is expected as 214748364 * 10^6, cut and not
// rounded. 10^1000 / 20 gives 5 * 10^998.
constexpr std::array kMathCases{
    MathCase{MathOperation::kAdd,
             {1, 2},
             {1, 2},
             {2, 2},
             true,
             "MathTester 1 Failed, expected 2, 2, got %u, %u\n"},
    MathCase{MathOperation::kAdd,
             {1, 1},
             {1, 20},
             {1000000000, 11},
             true,
             "MathTester 2 Failed, expected 1000000000, 11, got %u, %u\n"},
    MathCase{MathOperation::kAdd,
             {1, 20},
             {1, 1},
             {1000000000, 11},
             true,
             "MathTester 3 Failed, expected 1000000000, 11, got %u, %u\n"},
    MathCase{MathOperation::kAdd,
             {1, 20},
             {1000000, 1},
             {1000000000, 11},
             true,
             "MathTester 4 Failed, expected 1000000000, 11, got %u, %u\n"},
    MathCase{MathOperation::kAdd,
             {1000000, 1},
             {1, 20},
             {1000000000, 11},
             true,
             "MathTester 5 Failed, expected 1000000000, 11, got %u, %u\n"},
    MathCase{MathOperation::kAdd,
             {5, 15},
             {1, 20},
             {100005, 15},
             true,
             "MathTester 6 Failed, expected 100005, 15, got %u, %u\n"},
    MathCase{MathOperation::kAdd,
             {1, 20},
             {5, 15},
             {100005, 15},
             true,
             "MathTester 7 Failed, expected 100005, 15, got %u, %u\n"},
    MathCase{MathOperation::kAdd,
             {1, 65},
             {1, 1},
             {1000000000, 56},
             true,
             "MathTester 8 Failed, expected 1000000000, 56, got %u, %u\n"},
    MathCase{MathOperation::kAdd,
             {1, 1},
             {1, 65},
             {1000000000, 56},
             true,
             "MathTester 9 Failed, expected 1000000000, 56, got %u, %u\n"},
    MathCase{MathOperation::kAdd,
             {0x80000000, 5},
             {1, 5},
             {214748364, 6},
             true,
             "MathTester 10 Failed, expected 214748364, 6, got %u, %u\n"},
    MathCase{MathOperation::kAdd,
             {1, 5},
             {0x80000000, 5},
             {214748364, 6},
             true,
             "MathTester 11 Failed, expected 214748364, 6, got %u, %u\n"},
    MathCase{MathOperation::kDivide,
             {1, 1},
             {2, 1},
             {1, 0},
             false,
             "MathTester 12 Failed, expected 1, X, got %u, %u\n"},
    MathCase{MathOperation::kDivide,
             {1, 1000},
             {2, 1},
             {5, 998},
             true,
             "MathTester 13 Failed, expected 5, 998, got %u, %u\n"},
    MathCase{MathOperation::kDivide,
             {0, 0},
             {5, 5},
             {0, 0},
             true,
             "MathTester 15 Failed, expected 0, 0, got %u, %u\n"},
};

// Division goes through the variant that expects a divisor other than 0, so a division case must
// not have a zero divisor.
XeraConfigDecimal Run(const MathCase& test) {
  return test.operation == MathOperation::kAdd ? XeraConfigDecimal_Add(test.first, test.second)
                                               : XeraConfigDecimal_DivideCore(test.first, test.second);
}

// Compares the representation and not the value: 10 * 10^1 would fail against an expected 1 *
// 10^2. The case 10 / 20 checks the mantissa alone, as 0.5 cannot be held and its exponent carries
// no meaning.
bool Passes(const MathCase& test, XeraConfigDecimal result) {
  return result.mantissa == test.expected.mantissa &&
         (!test.checkExponent || result.exponent == test.expected.exponent);
}

}  // namespace

bool XeraConfigBuilder_MathTester() {
  for (const MathCase& test : kMathCases) {
    const XeraConfigDecimal result = Run(test);
    if (!Passes(test, result)) {
      // The table's message is the format string, so it must take exactly two unsigned values, the
      // mantissa first.
      Warning(test.message, result.mantissa, result.exponent);
      // The first failure ends the run, so at most one case is reported.
      return false;
    }
  }
  return true;
}
