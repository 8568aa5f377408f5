// Decimal arithmetic on (mantissa, power of ten) pairs.

#include "evaluation/decimal.h"

namespace {

// While exponents are being aligned, a mantissa is scaled up only as far as this, except for the step that
// makes the exponents equal.
constexpr uint64_t kScaleLimit = 0x7fffffff;
constexpr uint64_t kMantissaLimit = 0xffffffff;

// An operand of the addition, with room for the step that passes 2^32.
struct Wide {
  uint64_t mantissa;
  uint32_t exponent;

  void ScaleDown() {
    mantissa /= 10;
    exponent++;
  }

  // Drops digits until the exponent is `target`; a mantissa that reaches 0 takes it at once.
  void ScaleDownTo(uint32_t target) {
    while (exponent < target) {
      if (mantissa == 0) {
        exponent = target;
        return;
      }
      ScaleDown();
    }
  }

  // Adds digits toward `target` while the mantissa stays within kScaleLimit; the step that reaches the
  // target is always taken.
  void ScaleUpToward(uint32_t target) {
    while (exponent > target) {
      const uint64_t product = mantissa * 10;
      if (exponent - 1 != target && product > kScaleLimit) {
        return;
      }
      mantissa = product;
      exponent--;
    }
  }

  // Scales a mantissa that is already past the limit down once, or else brings the exponent toward
  // `target` from above.
  void Align(uint32_t target) {
    if (mantissa > kScaleLimit) {
      ScaleDown();
    } else if (exponent > target) {
      ScaleUpToward(target);
    }
  }
};

}  // namespace

XeraConfigDecimal XeraConfigDecimal_Add(XeraConfigDecimal a, XeraConfigDecimal b) {
  Wide first{a.mantissa, a.exponent};
  Wide second{b.mantissa, b.exponent};

  first.Align(second.exponent);
  if (first.exponent > second.exponent) {
    second.ScaleDownTo(first.exponent);
  } else {
    second.Align(first.exponent);
    first.ScaleDownTo(second.exponent);
  }

  uint64_t sum = first.mantissa + second.mantissa;
  uint32_t exponent = first.exponent;
  while (sum > kMantissaLimit) {
    sum /= 10;
    exponent++;
  }
  return {static_cast<uint32_t>(sum), exponent};
}

NUK_ReturnStatus XeraConfigDecimal_Divide(XeraConfigDecimal dividend, XeraConfigDecimal divisor,
                                          XeraConfigDecimal* quotient) {
  if (divisor.mantissa == 0) {
    return NUK_BAD_PARAM;
  }
  *quotient = XeraConfigDecimal_DivideCore(dividend, divisor);
  return NUK_OK;
}

// The dividend borrows digits from the exponent difference, and once that is spent the divisor gives up
// digits instead; a divisor of at most 10 that still exceeds the dividend then gives 1. The products stay in
// 32 bits, as they always have.
XeraConfigDecimal XeraConfigDecimal_DivideCore(XeraConfigDecimal dividend, XeraConfigDecimal divisor) {
  int32_t shift = static_cast<int32_t>(dividend.exponent - divisor.exponent);
  if (shift < 0) {
    return {0, 0};
  }
  uint32_t top = dividend.mantissa;
  uint32_t bottom = divisor.mantissa;
  while (top < bottom) {
    if (shift > 0) {
      top *= 10;
      shift--;
    } else if (bottom <= 10) {
      return {1, 0};
    } else {
      top *= 10;
      bottom /= 10;
    }
  }
  return {top / bottom, static_cast<uint32_t>(shift)};
}

int XeraConfigDecimal_Compare(XeraConfigDecimal a, XeraConfigDecimal b) {
  uint64_t first = a.mantissa;
  uint64_t second = b.mantissa;
  uint32_t firstExponent = a.exponent;
  uint32_t secondExponent = b.exponent;
  // Neither mantissa grows past the other's, which fits in 32 bits, so the products cannot wrap.
  while (firstExponent > secondExponent) {
    first *= 10;
    firstExponent--;
    if (first > second) {
      return 1;
    }
  }
  while (secondExponent > firstExponent) {
    second *= 10;
    secondExponent--;
    if (second > first) {
      return -1;
    }
  }
  return first < second ? -1 : (first > second ? 1 : 0);
}
