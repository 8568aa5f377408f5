#pragma once

// The field types that the marshaller knows, and the descriptor tables that map a record onto them:
//
//   constexpr ExprMshFieldDesc kDiskDesc[] = {
//       EXPRMSH_FIELD(Disk, capacity),
//       EXPRMSH_ATTRIBUTE(Disk, name, namePresent),
//       kExprMshEnd,
//   };

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/uuid.h"
#include "status/return_status.h"
#include "xera_expr.h"

struct XeraExprAllocator;
struct XeraExprBuilder;
struct XeraExprToken;
struct XeraExprTokenizer;

// Reading an "owning" type allocates. Reading a "Pointer" type stores an address inside the input,
// which must then be 8-aligned and outlive the record.
enum class ExprMshFieldType : uint32_t {
  kUint64 = 0,
  kUint32 = 1,
  kBool = 2,
  kUuidList = 3,  // Owning.
  kUuid = 4,
  kUint64Range = 5,
  kUint32Range = 6,
  kUint64Pair = 7,
  kUint32Pair = 8,
  kRaid1ReadWeights = 9,  // Owning.
  kIPv6Addr = 10,
  kIPv4Addr = 11,
  kMacAddr = 12,
  kUint64Pointer = 13,
  kUint32Pointer = 14,
  kUuidListPointer = 15,
  kUuidPointer = 16,
  kIPv6AddrPointer = 17,
  kIPv4AddrPointer = 18,
  kMacAddrPointer = 19,
  kUint8Array = 20,  // Owning.
  kUint8ArrayPointer = 21,
  kString = 22,  // Owning. For both string types the empty string reads as null.
  kStringPointer = 23,
  kInt64 = 24,
  kInt64Pointer = 25,
  kInt32 = 26,
  kInt32Pointer = 27,
  kUpitPba = 28,
  kCustom = 29,
};

using nuk_Bool = uint8_t;

// Inclusive; low never exceeds high.
template <typename T>
struct XeraRange {
  T low;
  T high;
  friend bool operator==(const XeraRange&, const XeraRange&) = default;
};
using uint64Range = XeraRange<uint64_t>;
using uint32Range = XeraRange<uint32_t>;

template <typename T>
struct XeraPair {
  T first;
  T second;
  friend bool operator==(const XeraPair&, const XeraPair&) = default;
};
using Uint64Pair = XeraPair<uint64_t>;
using Uint32Pair = XeraPair<uint32_t>;

struct XeraConfigUuidList {
  XeraUuid* uuids;
  uint32_t capacity;
  uint32_t count;

  XeraUuid* begin() const { return uuids; }
  XeraUuid* end() const { return uuids + count; }
};
static_assert(sizeof(XeraConfigUuidList) == 16);

// One word for each mirror. Before a read, `count` must hold the number of mirrors: a longer list
// is refused and a shorter one is filled up with zeros.
struct Raid1ReadWeights {
  uint32_t count;
  uint32_t* weights;
};

struct XeraUint8Array {
  uint32_t length;
  uint8_t* bytes;
};

// Bit 0 of a present flag: the attribute was in the input.
inline constexpr uint8_t kExprMshPresent = 0x01;

struct ExprMshFieldDesc;

// Appends the field's value. A builder that has merely run out of room counts as success.
using ExprMshMarshalFn = NUK_ReturnStatus (*)(XeraExprBuilder* builder, const ExprMshFieldDesc* field,
                                              const void* record);
// `token` is the value's first token going in and the token after the value coming out.
using ExprMshUnmarshalFn = NUK_ReturnStatus (*)(const XeraExprAllocator* allocator,
                                                XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                                const ExprMshFieldDesc* field, void* record);
using ExprMshIsDefaultFn = bool (*)(const ExprMshFieldDesc* field, const void* record);
// Gives back what reading allocated and clears the field.
using ExprMshFreeFn = void (*)(const XeraExprAllocator* allocator, const ExprMshFieldDesc* field,
                               void* record);

// One field of a record. A descriptor is an array of these that ends with kExprMshEnd.
struct ExprMshFieldDesc {
  ExprMshFieldType type = ExprMshFieldType::kUint64;
  uint64_t offset = 0;
  uint64_t presentOffset = 0;  // Of a one-byte flag; 0 for none.
  const char* name = nullptr;
  // Only for kCustom; the last two are optional.
  ExprMshMarshalFn marshal = nullptr;
  ExprMshUnmarshalFn unmarshal = nullptr;
  ExprMshIsDefaultFn isDefault = nullptr;
  ExprMshFreeFn free = nullptr;
};
static_assert(sizeof(ExprMshFieldDesc) == 64);

inline constexpr ExprMshFieldDesc kExprMshEnd{};

// The field type of a member's C++ type. kUpitPba, kUuidListPointer and kUint8ArrayPointer share
// their layout with another type and have to be spelled out; an enum counts as its underlying type.
template <typename T>
consteval ExprMshFieldType ExprMsh_FieldTypeOf() {
  using enum ExprMshFieldType;
  if constexpr (std::is_enum_v<T>) {
    return ExprMsh_FieldTypeOf<std::underlying_type_t<T>>();
  } else {
    constexpr struct {
      bool matches;
      ExprMshFieldType type;
    } kCandidates[] = {
        {std::is_same_v<T, uint64_t>, kUint64},
        {std::is_same_v<T, uint32_t>, kUint32},
        {std::is_same_v<T, int64_t>, kInt64},
        {std::is_same_v<T, int32_t>, kInt32},
        {std::is_same_v<T, nuk_Bool> || std::is_same_v<T, bool>, kBool},
        {std::is_same_v<T, XeraUuid>, kUuid},
        {std::is_same_v<T, XeraConfigUuidList>, kUuidList},
        {std::is_same_v<T, uint64Range>, kUint64Range},
        {std::is_same_v<T, uint32Range>, kUint32Range},
        {std::is_same_v<T, Uint64Pair>, kUint64Pair},
        {std::is_same_v<T, Uint32Pair>, kUint32Pair},
        {std::is_same_v<T, Raid1ReadWeights>, kRaid1ReadWeights},
        {std::is_same_v<T, XeraIPv6Addr>, kIPv6Addr},
        {std::is_same_v<T, XeraIPv4Addr>, kIPv4Addr},
        {std::is_same_v<T, XeraMacAddr>, kMacAddr},
        {std::is_same_v<T, XeraUint8Array>, kUint8Array},
        {std::is_same_v<T, char*>, kString},
        {std::is_same_v<T, const char*>, kStringPointer},
        {std::is_same_v<T, const uint64_t*>, kUint64Pointer},
        {std::is_same_v<T, const uint32_t*>, kUint32Pointer},
        {std::is_same_v<T, const int64_t*>, kInt64Pointer},
        {std::is_same_v<T, const int32_t*>, kInt32Pointer},
        {std::is_same_v<T, const XeraUuid*>, kUuidPointer},
        {std::is_same_v<T, const XeraIPv6Addr*>, kIPv6AddrPointer},
        {std::is_same_v<T, const XeraIPv4Addr*>, kIPv4AddrPointer},
        {std::is_same_v<T, const XeraMacAddr*>, kMacAddrPointer},
    };
    for (const auto& candidate : kCandidates) {
      if (candidate.matches) {
        return candidate.type;
      }
    }
    __builtin_unreachable();  // Not a constant expression: a member of another type fails to compile.
  }
}

// An entry named after its member, with the given field type.
#define EXPRMSH_FIELD_AS(Record, member, fieldType) \
  ExprMshFieldDesc { fieldType, offsetof(Record, member), 0, #member }

// An entry named after its member, with the field type of the member's C++ type.
#define EXPRMSH_FIELD(Record, member) \
  EXPRMSH_FIELD_AS(Record, member, ExprMsh_FieldTypeOf<decltype(Record::member)>())

// The same, with the low byte of the member `flag` as its present flag.
#define EXPRMSH_ATTRIBUTE(Record, member, flag)                                                        \
  ExprMshFieldDesc {                                                                                   \
    ExprMsh_FieldTypeOf<decltype(Record::member)>(), offsetof(Record, member), offsetof(Record, flag), \
        #member                                                                                        \
  }
