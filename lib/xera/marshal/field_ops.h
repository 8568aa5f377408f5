#pragma once

// The field-type table and the one place that chooses between a table row and a custom entry's own
// functions. Internal to the marshaller.

#include <cstdint>
#include <cstring>

#include "xera_expr_fields.h"
#include "xera_expr_marshal.h"

// How one field type is read, written, judged default and freed. A null isDefault means the type is
// never at its default and always written; a null free means it owns nothing.
struct ExprMshTypeOps {
  uint32_t type;
  ExprMshUnmarshalFn unmarshal;
  ExprMshMarshalFn marshal;
  ExprMshIsDefaultFn isDefault;
  ExprMshFreeFn free;
};

// One row for each type from kUint64 to kUpitPba, in order.
inline constexpr uint32_t kExprMshTableTypes = static_cast<uint32_t>(ExprMshFieldType::kCustom);
extern const ExprMshTypeOps kExprMshTypeOps[kExprMshTableTypes];

namespace ExprMsh {

inline bool IsEnd(const ExprMshFieldDesc& field) { return field.name == nullptr; }

// The entries before kExprMshEnd.
uint32_t FieldCount(const ExprMshFieldDesc* desc);

// An entry whose type is neither in the table nor kCustom is refused with NUK_BAD_PARAM.
NUK_ReturnStatus MarshalField(XeraExprBuilder* builder, const ExprMshFieldDesc* field, const void* record);
NUK_ReturnStatus UnmarshalField(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                                XeraExprToken* token, const ExprMshFieldDesc* field, void* record);
// Whether the attribute-list writer may leave the field out, present flag aside.
bool IsDefaultField(const ExprMshFieldDesc* field, const void* record);
void FreeField(const XeraExprAllocator* allocator, const ExprMshFieldDesc* field, void* record);
// Whether reading the field may allocate, so that a second value must give back the first.
bool OwnsMemory(const ExprMshFieldDesc* field);

// A field's value, copied: records may place fields at any offset.
template <typename T>
T Load(const void* record, const ExprMshFieldDesc* field) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + field->offset, sizeof value);
  return value;
}

template <typename T>
void Store(void* record, const ExprMshFieldDesc* field, const T& value) {
  std::memcpy(static_cast<uint8_t*>(record) + field->offset, &value, sizeof value);
}

}  // namespace ExprMsh
