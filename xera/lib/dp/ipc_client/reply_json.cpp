/*
 * Parses a reply into a jansson tree and picks single members out of it, setting an error text
 * with each refusal. ParseReply comes first; the Json it fills owns the tree, and the values found
 * by the lookups are borrowed from it.
 */
#include "reply_json.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace XeraDp {

NUK_ReturnStatus ParseReply(const Reply& reply, Json& root, ErrorText& error) {
  const char* text = reply.text ? reply.text.get() : "";
  json_error_t failure;
  root.reset(json_loadb(text, reply.length, 0, &failure));
  if (!root) {
    error.Set("Unable to parse the Json buffer: '%s'", text);
    return NUK_NOT_FOUND;
  }
  if (!json_is_object(root.get())) {
    // The root is dropped so that a caller never holds a tree that is no object; `text` belongs to
    // the reply and stays valid.
    root.reset();
    error.Set("Json buffer has no root object: '%s'", text);
    return NUK_NOT_FOUND;
  }
  return NUK_OK;
}

json_t* FirstMemberWithPrefix(const json_t* root, const char* name) {
  const size_t length = std::strlen(name);
  const char* key = nullptr;
  json_t* value = nullptr;
  // The iteration macro wants a mutable object, though it changes nothing.
  json_object_foreach(const_cast<json_t*>(root), key, value) {
    // Only the beginning is compared, so "prepareTransactionId" also finds a key
    // "prepareTransactionId2" if that comes first.
    if (std::strncmp(key, name, length) == 0) {
      return value;
    }
  }
  return nullptr;
}

namespace {

NUK_ReturnStatus NotFound(const char* name, ErrorText& error) {
  // A text set earlier wins, so a caller that tolerates a missing member has to clear the error
  // before going on.
  if (!error.IsSet()) {
    error.Set("Field not found: '%s'", name);
  }
  return NUK_NOT_FOUND;
}

}  // namespace

NUK_ReturnStatus ReadUuidMember(const json_t* root, const char* name, XeraUuid& uuid, ErrorText& error) {
  const json_t* value = FirstMemberWithPrefix(root, name);
  if (value == nullptr) {
    return NotFound(name, error);
  }
  // Stays empty both for a value that is no string and for text that does not parse, so both get
  // the same refusal.
  std::optional<XeraUuid> parsed;
  if (json_is_string(value)) {
    parsed = XeraUuid::Parse(std::string_view(json_string_value(value), json_string_length(value)));
  }
  if (!parsed) {
    std::unique_ptr<char, FreeDeleter> described(DescribeValue(value));
    error.Set("UUID param sent back by server is not a valid format: '%s'", described ? described.get() : "");
    return NUK_BAD_PARAM;
  }
  uuid = *parsed;
  return NUK_OK;
}

NUK_ReturnStatus Malformed(const char* name, const json_t* value, ErrorText& error) {
  std::unique_ptr<char, FreeDeleter> described(DescribeValue(value));
  error.Set("Invalid value of field '%s': '%s'", name, described ? described.get() : "");
  return NUK_NOT_FOUND;
}

char* DescribeValue(const json_t* value) {
  if (json_is_string(value)) {
    return strdup(json_string_value(value));
  }
  // Without JSON_ENCODE_ANY jansson would refuse to dump a bare number or boolean. Like strdup, it
  // returns memory for free.
  return json_dumps(value, JSON_ENCODE_ANY | JSON_COMPACT);
}

}  // namespace XeraDp
