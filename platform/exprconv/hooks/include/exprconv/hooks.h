#pragma once

// The calls that expression readers make into the text converter to explain a failure.

#include <cstdint>

#include "status/return_status.h"
#include "xera_expr_tokenizer.h"

// Logs why reading stopped at the tokenizer's last token. `expected` may be TokenUnknown.
void XeraExprConv_LogError(const XeraExprTokenizer* tokenizer, XeraExprTokenType expected,
                           const char* message);

// Appends a blank and the token's text to the NUL-terminated `text` of `size` bytes.
// NUK_BUF_TOO_SMALL, with the text unchanged, when that does not fit.
NUK_ReturnStatus XeraExprConv_PrintToken(const XeraExprToken* token, char* text, uint32_t size);
