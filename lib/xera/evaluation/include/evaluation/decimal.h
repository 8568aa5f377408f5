#pragma once

// Quantities written as a 32-bit mantissa and a power of ten. Exponents are never negative, so nothing below
// 1 can be held, and digits that do not fit are dropped, never rounded. No state, no locks.

#include <cstdint>

#include "status/return_status.h"

// mantissa * 10^exponent.
struct XeraConfigDecimal {
  uint32_t mantissa;
  uint32_t exponent;

  friend bool operator==(const XeraConfigDecimal&, const XeraConfigDecimal&) = default;
};

// The sum, with the smaller operand's low digits dropped where the exponents cannot be brought together.
XeraConfigDecimal XeraConfigDecimal_Add(XeraConfigDecimal a, XeraConfigDecimal b);

// A rough quotient. It is 0 when the divisor has the larger exponent, and since nothing below 1 can be held,
// any other quotient below 1 keeps only its leading digits. NUK_BAD_PARAM for a divisor of 0, with the
// quotient untouched.
NUK_ReturnStatus XeraConfigDecimal_Divide(XeraConfigDecimal dividend, XeraConfigDecimal divisor,
                                          XeraConfigDecimal* quotient);
// The same for a divisor that is known not to be 0.
XeraConfigDecimal XeraConfigDecimal_DivideCore(XeraConfigDecimal dividend, XeraConfigDecimal divisor);

// Negative, zero or positive as `a` is less than, equal to or greater than `b`.
int XeraConfigDecimal_Compare(XeraConfigDecimal a, XeraConfigDecimal b);
