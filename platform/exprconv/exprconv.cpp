#include "exprconv/exprconv.h"

#include <cstring>
#include <new>
#include <string_view>

#include "chunk_sink.h"
#include "text_parser.h"
#include "text_printer.h"
#include "xera_expr_scanner.h"

namespace {

// Parses what `next` hands out until it gives an empty piece.
template <typename Next>
NUK_ReturnStatus Parse(Next next, void* buffer, uint32_t* length) {
  if (length == nullptr || (buffer == nullptr && *length != 0)) {
    return NUK_BAD_PARAM;
  }
  try {
    ExprConv::TextParser parser(buffer, *length);
    std::string_view piece;
    do {
      NUK_ReturnStatus status = next(&piece);
      if (status == NUK_OK) {
        status = parser.Feed(piece);
      }
      if (status != NUK_OK) {
        return status;
      }
    } while (!piece.empty());
    return parser.Finish(length);
  } catch (const std::bad_alloc&) {
    return NUK_NO_MEMORY;
  }
}

}  // namespace

NUK_ReturnStatus XeraExprConv_BinToTextCB(const void* expression, uint32_t length, XeraExprConvFormat format,
                                          XeraExprConvSupplyFn supply, XeraExprConvWriteFn write,
                                          uint32_t reserved, void* context) {
  if (supply == nullptr || write == nullptr || reserved != 0 ||
      (format != XeraExprConvFormat::kCompact && format != XeraExprConvFormat::kSpaced) ||
      !XeraExprScanner_IsValidExpr(expression, length)) {
    return NUK_BAD_PARAM;
  }
  try {
    // A first pass without output, so that nothing is written for an expression that cannot be.
    ExprConv::ChunkSink counter;
    NUK_ReturnStatus status = ExprConv::PrintExpression(expression, length, format, &counter);
    if (status != NUK_OK) {
      return status;
    }
    ExprConv::ChunkSink sink(supply, write, context);
    status = ExprConv::PrintExpression(expression, length, format, &sink);
    return status == NUK_OK ? sink.Flush() : status;
  } catch (const std::bad_alloc&) {
    return NUK_NO_MEMORY;
  }
}

NUK_ReturnStatus XeraExprConv_TextToBinCB(XeraExprConvReadFn read, void* context, void* buffer,
                                          uint32_t* length) {
  if (read == nullptr) {
    return NUK_BAD_PARAM;
  }
  auto next = [&](std::string_view* piece) {
    const char* chunk = nullptr;
    uint32_t count = 0;
    NUK_ReturnStatus status = read(context, &chunk, &count);
    if (status == NUK_WOULD_BLOCK || (status == NUK_OK && count == 0)) {
      *piece = {};  // The end of the text.
      return NUK_OK;
    }
    if (status == NUK_OK && chunk == nullptr) {
      return NUK_BAD_PARAM;
    }
    *piece = {chunk, count};
    return status;
  };
  return Parse(next, buffer, length);
}

NUK_ReturnStatus XeraExprConv_TextToBin(const char* text, uint32_t textLength, void* buffer,
                                        uint32_t* length) {
  if (text == nullptr && textLength != 0) {
    return NUK_BAD_PARAM;
  }
  std::string_view whole(text, text == nullptr ? 0 : strnlen(text, textLength));
  auto next = [&](std::string_view* piece) {
    *piece = whole;
    whole = {};
    return NUK_OK;
  };
  return Parse(next, buffer, length);
}
