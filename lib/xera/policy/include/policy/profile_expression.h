#pragma once

// A profile's text, XML or expression text, as a binary expression.

#include <cstdint>

#include "status/return_status.h"

// The profile of `profileLength` bytes, which also ends at a NUL, as an expression in `*buffer`.
// `length` is the buffer's size going in and the expression's coming out. With a length of 0 going in,
// the buffer is allocated here with exprDefaultAlloc, in one of 8 KiB or else one of 64 KiB, and becomes
// the caller's, who frees it through that record; after a failure it is null again and the length 0.
// NUK_BAD_PARAM for a null profile, length or buffer address, or a non-zero length with no buffer.
// Otherwise it fails as XERA_ROTKToXeraPolicy does before it reads the policy.
NUK_ReturnStatus XeraPolicy_ProfileToExpression(const char* profile, uint32_t profileLength, uint32_t* length,
                                                void** buffer);
