#pragma once

// Reading the JSON object of a reply. Members are looked at in the order the daemon wrote them, and every
// value read is checked for its JSON type first: a reply that gives a member a value of another type is
// malformed, like one that does not parse, and never reads as a zero.

#include <jansson.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/uuid.h"
#include "error_text.h"
#include "exchange.h"
#include "status/return_status.h"

namespace XeraDp {

struct JsonDeleter {
  void operator()(json_t* json) const { json_decref(json); }
};
using Json = std::unique_ptr<json_t, JsonDeleter>;

// The reply's root object. NUK_NOT_FOUND, with its text, for a reply that is missing, does not parse or
// holds no object.
NUK_ReturnStatus ParseReply(const Reply& reply, Json& root, ErrorText& error);

// The value of the first member whose key begins with `name`, or null.
json_t* FirstMemberWithPrefix(const json_t* root, const char* name);

// The UUID of the first member whose key begins with `name`. NUK_BAD_PARAM when its value is no UUID
// text; NUK_NOT_FOUND without such a member, with the text "Field not found" unless one is set already.
NUK_ReturnStatus ReadUuidMember(const json_t* root, const char* name, XeraUuid& uuid, ErrorText& error);

// For member `name`, whose value has the wrong JSON type or a number that its field cannot hold:
// NUK_NOT_FOUND, with a text naming the member.
NUK_ReturnStatus Malformed(const char* name, const json_t* value, ErrorText& error);

// The value of a JSON integer that `Number` can hold; nothing for any other value.
template <typename Number>
std::optional<Number> NumberOf(const json_t* value) {
  if (!json_is_integer(value) || !std::in_range<Number>(json_integer_value(value))) {
    return std::nullopt;
  }
  return static_cast<Number>(json_integer_value(value));
}

// Member `name`'s value as a `Number`, or Malformed.
template <typename Number>
NUK_ReturnStatus ReadNumber(const json_t* value, const char* name, Number& number, ErrorText& error) {
  const std::optional<Number> read = NumberOf<Number>(value);
  if (!read) {
    return Malformed(name, value, error);
  }
  number = *read;
  return NUK_OK;
}

// The JSON text of a value for an error text, in memory that the caller frees; null when memory is short.
char* DescribeValue(const json_t* value);

}  // namespace XeraDp
