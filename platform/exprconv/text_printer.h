#pragma once

// Renders a binary expression as text, read through the tokenizer.

#include <cstdint>

#include "chunk_sink.h"
#include "exprconv/exprconv.h"

namespace ExprConv {

// Renders the one expression of `length` bytes into `sink`. NUK_BAD_PARAM, at the first token that
// shows it, for bytes that are not exactly one well-formed expression: an operation with other than
// its operator's number of operands, say, which the encoding's own checks let through. A sink's
// failure is returned as it is. Throws std::bad_alloc.
NUK_ReturnStatus PrintExpression(const void* expression, uint32_t length, XeraExprConvFormat format,
                                 ChunkSink* sink);

}  // namespace ExprConv
