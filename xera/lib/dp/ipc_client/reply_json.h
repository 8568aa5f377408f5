#pragma once

// Reading the JSON object of a reply. Members are looked at in the order the daemon wrote them.

#include <jansson.h>

#include <cstdint>
#include <memory>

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
// The same for a 32-bit number; a value that is no integer reads as 0.
NUK_ReturnStatus ReadU32Member(const json_t* root, const char* name, uint32_t& value, ErrorText& error);

// The JSON text of a value for an error text, in memory that the caller frees; null when memory is short.
char* DescribeValue(const json_t* value);

}  // namespace XeraDp
