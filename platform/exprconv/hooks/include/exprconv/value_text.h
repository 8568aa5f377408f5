#pragma once

// The text form of one value, as the converter writes it inside lists and operator expressions:
//
//   5  i32:-5  u64:5  i64:-5  sym:7  pba:9  ipv4:10.0.0.1  ipv6:fe80::1
//   uuid:00000002-0000-0000-0000-000000000000  uuids:<uuid>/<uuid>  bytes:00ff  "a \"b\" \\ \x0a"
//
// A string shows the bytes before its terminating NUL; `"` and `\` are escaped, and any byte outside
// printable ASCII becomes \xHH in lower-case hex.

#include <string>

#include "xera_expr_tokenizer.h"

// Appends the text of a value token. False, with `text` unchanged, for any other token and for a
// value type that has no text of its own (nested expressions and empty lists are structure).
bool XeraExprConv_FormatValue(const XeraExprToken& token, std::string& text);
