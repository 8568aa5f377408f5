#pragma once

// Converts between binary expressions and their text form, such as
// [["stripeWidth", 2], ["capacity", u64:1024]]. platform/exprconv/README.md gives the syntax.
// The text is printable ASCII and round-trips every expression to the same bytes. The functions
// keep no state of their own and may run on any number of threads at once.

#include <cstdint>

#include "exprconv/hooks.h"
#include "status/return_status.h"

enum class XeraExprConvFormat : uint32_t {
  kCompact = 0,
  kSpaced = 1,  // A blank after each comma.
};

// Hands out a buffer for the next chunk of text.
using XeraExprConvSupplyFn = NUK_ReturnStatus (*)(void* context, char** chunk, uint32_t* size);
// Takes the first `count` bytes of the buffer that was handed out last.
using XeraExprConvWriteFn = NUK_ReturnStatus (*)(void* context, uint32_t count);
// Gives the next chunk of text, which stays valid until the next call; a count of 0, or the status
// NUK_WOULD_BLOCK with any count, ends the input.
using XeraExprConvReadFn = NUK_ReturnStatus (*)(void* context, const char** chunk, uint32_t* count);

// Renders one expression of exactly `length` bytes as text without a terminator, filling each
// supplied chunk before it is written. A callback's failure ends the work and is returned; so is
// NUK_BAD_PARAM for a supplied chunk of no bytes. NUK_BAD_PARAM, before anything is written, for a
// malformed expression, another format or a non-zero `reserved`; NUK_NO_MEMORY.
NUK_ReturnStatus XeraExprConv_BinToTextCB(const void* expression, uint32_t length, XeraExprConvFormat format,
                                          XeraExprConvSupplyFn supply, XeraExprConvWriteFn write,
                                          uint32_t reserved, void* context);

// Parses one expression. `length` is the buffer's size going in and the bytes written coming out; a
// null buffer with a length of 0 only checks the text. Fails with the reader's status; with
// NUK_BAD_PARAM for empty, cut, trailing or otherwise bad text; with NUK_BUF_TOO_SMALL only for good
// text, which is read to its end first; with NUK_NO_MEMORY. A failure leaves `length` as it was and
// the buffer's contents undefined.
NUK_ReturnStatus XeraExprConv_TextToBinCB(XeraExprConvReadFn read, void* context, void* buffer,
                                          uint32_t* length);

// The same for text in memory, which ends after `textLength` bytes or at a NUL.
NUK_ReturnStatus XeraExprConv_TextToBin(const char* text, uint32_t textLength, void* buffer,
                                        uint32_t* length);
