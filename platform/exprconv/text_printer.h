#pragma once

// Renders a binary expression as text, read through the tokenizer.

#include <cstdint>

#include "chunk_sink.h"
#include "exprconv/exprconv.h"

namespace ExprConv {

// Renders the one expression of `length` bytes into `sink`. NUK_BAD_PARAM, at the first token that
// shows it, for bytes that are not exactly one well-formed expression; what came before it is in the
// sink by then, so a caller that must not write a partial text renders into a counting sink first.
// A sink's failure is returned as it is. Throws std::bad_alloc.
NUK_ReturnStatus PrintExpression(const void* expression, uint32_t length, XeraExprConvFormat format,
                                 ChunkSink* sink);

}  // namespace ExprConv
