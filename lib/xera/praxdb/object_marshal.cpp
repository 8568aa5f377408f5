// The marshalled form of an object: [[type name, uuid, owner], health, the type's parts...].

#include <cstring>
#include <string_view>

#include "object_ops.h"
#include "object_parts.h"
#include "pendra/log.h"
#include "require.h"
#include "xera_entry_payload_desc.h"

namespace {

// Writes an object as a nested list and reads it back, handling the header and health itself and
// leaving the rest to the operations of the object's type. Writing goes from Pxdb_MshPxdbObject
// through AddHeader to the type's msh. Reading goes from Pxdb_UmshPxdbObject through ReadHeader,
// which finds the type by name, to an allocation for that type and then ReadBody. The reading
// functions share one token that is always read ahead: each expects its first token there and
// leaves the one after its part.
NUK_ReturnStatus AddHeader(XeraExprBuilder* builder, const PxdbObjectHeader& header) {
  const char* name = Pxdb_ObjectTypeName(header.type);
  // The calls below report failures under the name of the public function, not of this helper.
  NUK_ReturnStatus status = Pxdb::Added(XeraExprBuilder_OpenList(builder), "Pxdb_MshPxdbObject");
  if (status == NUK_OK) {
    status = Pxdb::Added(XeraExprBuilder_AddString(builder, name, static_cast<uint32_t>(std::strlen(name))),
                         "Pxdb_MshPxdbObject");
  }
  if (status == NUK_OK) {
    status = Pxdb::Added(XeraExprBuilder_AddUUID(builder, &header.uuid), "Pxdb_MshPxdbObject");
  }
  if (status == NUK_OK) {
    status = Pxdb::Added(XeraExprBuilder_AddUUID(builder, &header.owner), "Pxdb_MshPxdbObject");
  }
  if (status == NUK_OK) {
    status = Pxdb::Added(XeraExprBuilder_CloseList(builder), "Pxdb_MshPxdbObject");
  }
  return status;
}

// The types that a marshalled object may name: every one but PxdbObjectUnknown and PxdbObjectMax.
bool FindType(std::string_view name, PxdbObjectType* type) {
  // The comparison is exact, so a name differing only in case is not found. On a miss the caller's
  // type is left unchanged.
  for (uint32_t candidate = PxdbObjectComponent; candidate < PxdbObjectMax; ++candidate) {
    if (name == Pxdb_ObjectTypeName(candidate)) {
      *type = static_cast<PxdbObjectType>(candidate);
      return true;
    }
  }
  return false;
}

// The bytes must be copied before the next token is fetched, because that overwrites the token
// whose address they are read from. The kind of value is tested first, so that the fixed-size copy
// reads from a uuid and nothing shorter.
NUK_ReturnStatus TakeUuid(XeraExprTokenizer* tokenizer, XeraExprToken* token, XeraUuid* uuid) {
  if (!token->IsValue(XeraExprValueType::kUuid)) {
    return Pxdb::UnexpectedValue(tokenizer);
  }
  std::memcpy(uuid->bytes, token->value.address, sizeof uuid->bytes);
  return Pxdb::NextToken(tokenizer, token);
}

// Reads [type name, uuid, owner] from its TokenListBegin to the token after it.
NUK_ReturnStatus ReadHeader(XeraExprTokenizer* tokenizer, XeraExprToken* token, PxdbObjectHeader* header) {
  NUK_ReturnStatus status = Pxdb::Consume(tokenizer, token, TokenListBegin);
  if (status != NUK_OK) {
    return status;
  }
  if (!token->IsValue(XeraExprValueType::kString)) {
    return Pxdb::UnexpectedValue(tokenizer);
  }
  PxdbObjectType type = PxdbObjectUnknown;
  if (const std::string_view name = token->String(); !FindType(name, &type)) {
    // The name is a view without a terminator, so its length is passed along to the format.
    Log("Unknown praxDB entry type: %.*s\n", static_cast<int>(name.size()), name.data());
    return NUK_BAD_PARAM;
  }
  header->type = type;
  status = Pxdb::NextToken(tokenizer, token);
  if (status == NUK_OK) {
    status = TakeUuid(tokenizer, token, &header->uuid);
  }
  if (status == NUK_OK) {
    status = TakeUuid(tokenizer, token, &header->owner);
  }
  if (status == NUK_OK) {
    status = Pxdb::Consume(tokenizer, token, TokenListEnd);
  }
  return status;
}

// The object's type must already be set, since it selects the reader. A type without a umsh has
// only its health between the header and the closing token.
NUK_ReturnStatus ReadBody(XeraExprTokenizer* tokenizer, XeraExprToken* token, PxdbObject* object) {
  NUK_ReturnStatus status =
      Pxdb::ReadStructure(tokenizer, token, kTessrHealthStatusEntryDesc, &object->health);
  if (const auto& ops = Pxdb_TypeOps(object->header.type); status == NUK_OK && ops.umsh != nullptr) {
    status = ops.umsh(tokenizer, token, object);
  }
  if (status == NUK_OK) {
    status = Pxdb::Consume(tokenizer, token, TokenListEnd);
  }
  return status;
}

}  // namespace

// Stops at the first failure and takes nothing back, so the builder may then hold a list that was
// opened and never closed.
NUK_ReturnStatus Pxdb_MshPxdbObject(XeraExprBuilder* builder, const PxdbObject* object) {
  NUK_ReturnStatus status = Pxdb::Added(XeraExprBuilder_OpenList(builder), __func__);
  if (status == NUK_OK) {
    status = AddHeader(builder, object->header);
  }
  if (status == NUK_OK) {
    status = Pxdb::AddStructure(builder, kTessrHealthStatusEntryDesc, &object->health, __func__);
  }
  if (const auto& ops = Pxdb_TypeOps(object->header.type); status == NUK_OK && ops.msh != nullptr) {
    status = ops.msh(builder, object);
  }
  if (status == NUK_OK) {
    status = Pxdb::Added(XeraExprBuilder_CloseList(builder), __func__);
  }
  return status;
}

// On entry the token must be the object's opening one; on success it is the one after its end, so
// objects can be read one after another. The caller owns the result and frees it with
// Pxdb_FreePxdbObject. On failure *newObj stays null, though the token may have moved on.
NUK_ReturnStatus Pxdb_UmshPxdbObject(XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                     PxdbObject** newObj) {
  PXDB_REQUIRE_NOT_NULL(tokenizer);
  PXDB_REQUIRE_NOT_NULL(token);
  PXDB_REQUIRE_NOT_NULL(newObj);
  *newObj = nullptr;
  NUK_ReturnStatus status = Pxdb::Consume(tokenizer, token, TokenListBegin);
  if (status == NUK_OK && token->type != TokenListBegin) {
    status = Pxdb::UnexpectedToken(tokenizer, TokenListBegin);
  }
  // The header is read into a local first, because the type in it decides what has to be
  // allocated.
  PxdbObjectHeader header{};
  if (status == NUK_OK) {
    status = ReadHeader(tokenizer, token, &header);
  }
  if (status != NUK_OK) {
    return status;
  }
  PxdbObject* object = nullptr;
  if (status = Pxdb_AllocPxdbObject(static_cast<PxdbObjectType>(header.type), &object); status != NUK_OK) {
    return status;
  }
  // Set before ReadBody, which looks up the reader by this type. The whole header is replaced, so
  // fields that are not in the marshalled form become zero.
  object->header = header;
  if (status = ReadBody(tokenizer, token, object); status != NUK_OK) {
    // The object may be filled only in part here, so the free function of each type has to cope
    // with parts that were never read.
    Pxdb_FreePxdbObject(object);
    return status;
  }
  *newObj = object;
  return NUK_OK;
}
