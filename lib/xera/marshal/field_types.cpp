// The field-type table: for each type number, how its field is written, read, judged default and
// freed. The numbers are stored in descriptors all over the system and must not move.

#include <algorithm>
#include <limits>

#include "field_ops.h"
#include "marshal/token_steps.h"
#include "pendra/log.h"

namespace {

using namespace ExprMsh;
using Type = ExprMshFieldType;

// Value codecs: how one wire value type is added to a builder and taken from a token.

template <typename T, XeraExprValueType kValueType, NUK_ReturnStatus (*kAdd)(XeraExprBuilder*, T)>
struct WordCodec {
  using Value = T;
  // The value type a token must carry before Take or Place may look at it; the readers test this
  // first.
  static constexpr XeraExprValueType kWire = kValueType;
  static NUK_ReturnStatus Add(XeraExprBuilder* builder, const Value& value) { return kAdd(builder, value); }
  // The value type already fixes the width of a word, so there is no length left to compare.
  static bool Fits(const XeraExprToken&) { return true; }
  // Copies from the start of token.value, which lets one body serve signed and unsigned words of
  // four and eight bytes.
  static Value Take(const XeraExprToken& token) {
    Value value;
    std::memcpy(&value, &token.value, sizeof value);
    return value;
  }
  // Eight-byte values sit in the payload, four-byte ones in the header.
  static const void* Place(const XeraExprToken& token) {
    // The address must lie in the input and not in the token, because the token is overwritten
    // when the tokenizer moves on.
    return sizeof(Value) == 8 ? PayloadOf(token) : InlineValueOf(token);
  }
};

using Uint64Codec = WordCodec<uint64_t, XeraExprValueType::kUint64, XeraExprBuilder_AddUint64>;
using Int64Codec = WordCodec<int64_t, XeraExprValueType::kInt64, XeraExprBuilder_AddInt64>;
using Uint32Codec = WordCodec<uint32_t, XeraExprValueType::kUint32, XeraExprBuilder_AddUint32>;
using Int32Codec = WordCodec<int32_t, XeraExprValueType::kInt32, XeraExprBuilder_AddInt32>;

struct IPv4Codec {
  using Value = XeraIPv4Addr;
  static constexpr XeraExprValueType kWire = XeraExprValueType::kIPv4Addr;
  static NUK_ReturnStatus Add(XeraExprBuilder* builder, const Value& value) {
    return XeraExprBuilder_AddIPv4Addr(builder, &value);
  }
  static bool Fits(const XeraExprToken&) { return true; }
  // The address bytes are taken in the order they lie in the word, with no byte swap.
  static Value Take(const XeraExprToken& token) {
    Value value;
    std::memcpy(&value, &token.value.u32, sizeof value);
    return value;
  }
  static const void* Place(const XeraExprToken& token) { return InlineValueOf(token); }
};

// Values whose bytes lie in the payload.
template <typename T, XeraExprValueType kValueType, uint32_t kLength,
          NUK_ReturnStatus (*kAdd)(XeraExprBuilder*, const T*)>
struct PayloadCodec {
  using Value = T;
  static constexpr XeraExprValueType kWire = kValueType;
  static NUK_ReturnStatus Add(XeraExprBuilder* builder, const Value& value) { return kAdd(builder, &value); }
  // 0 for types whose length the tokenizer has already checked.
  static bool Fits(const XeraExprToken& token) { return kLength == 0 || token.length == kLength; }
  // Reads sizeof(Value) bytes whatever the token's length says, so IsValue and Fits must have
  // passed before the call.
  static Value Take(const XeraExprToken& token) {
    Value value;
    std::memcpy(&value, token.value.address, sizeof value);
    return value;
  }
  static const void* Place(const XeraExprToken& token) { return token.value.address; }
};

// A MAC address travels as a plain byte array, whose length could be anything. This is why
// MacCodec gives a kLength while the other payload codecs give 0: an array of another length is
// refused by Fits.
NUK_ReturnStatus AddMac(XeraExprBuilder* builder, const XeraMacAddr* mac) {
  return XeraExprBuilder_AddUint8Array(builder, mac->bytes, sizeof mac->bytes);
}

using UuidCodec = PayloadCodec<XeraUuid, XeraExprValueType::kUuid, 0, XeraExprBuilder_AddUUID>;
using IPv6Codec = PayloadCodec<XeraIPv6Addr, XeraExprValueType::kIPv6Addr, 0, XeraExprBuilder_AddIPv6Addr>;
using MacCodec = PayloadCodec<XeraMacAddr, XeraExprValueType::kUint8Array, sizeof(XeraMacAddr), AddMac>;
using UpitPbaCodec = PayloadCodec<uint64_t, XeraExprValueType::kUpitPba, 0, XeraExprBuilder_AddUpitPba>;

// The marshal routines' names, as the log line "Error adding expression at" gives them.
constexpr char kUint64Routine[] = "ExprMshuint64";
// These are named arrays because a string literal cannot be a template argument, and Copy,
// InPlace, Pair and Range take their routine name as one.
constexpr char kUint32Routine[] = "ExprMshuint32";
constexpr char kBoolRoutine[] = "ExprMshnuk_Bool";
constexpr char kUuidListRoutine[] = "ExprMshXeraConfigUuidList";
constexpr char kUuidRoutine[] = "ExprMshXeraUuid";
// Range uses the two pair names as well, when it writes both bounds.
constexpr char kUint64PairRoutine[] = "ExprMshUint64Pair";
constexpr char kUint32PairRoutine[] = "ExprMshUint32Pair";
constexpr char kWeightsRoutine[] = "ExprMshRaid1ReadWeights";
constexpr char kIPv6Routine[] = "ExprMshXeraIPv6Addr";
constexpr char kIPv4Routine[] = "ExprMshXeraIPv4Addr";
constexpr char kMacRoutine[] = "ExprMshXeraMacAddr";
// The in-place types have names of their own, so a log line tells them apart from the types that
// copy.
constexpr char kUint64PointerRoutine[] = "ExprMshuint64Pointer";
constexpr char kUint32PointerRoutine[] = "ExprMshuint32Pointer";
constexpr char kUuidPointerRoutine[] = "ExprMshXeraUuidPointer";
constexpr char kIPv6PointerRoutine[] = "ExprMshXeraIPv6AddrPointer";
constexpr char kIPv4PointerRoutine[] = "ExprMshXeraIPv4AddrPointer";
constexpr char kMacPointerRoutine[] = "ExprMshXeraMacAddrPointer";
constexpr char kBytesRoutine[] = "ExprMshXeraUint8Array";
constexpr char kStringRoutine[] = "ExprMshXeraString";
constexpr char kInt64Routine[] = "ExprMshint64";
constexpr char kInt64PointerRoutine[] = "ExprMshint64Pointer";
constexpr char kInt32Routine[] = "ExprMshint32";
constexpr char kInt32PointerRoutine[] = "ExprMshint32Pointer";
constexpr char kUpitPbaRoutine[] = "ExprMshUpitPba";

// Takes one value and moves the token past it. A wrong value type is reported through
// UnexpectedValue, a wrong length just returns NUK_BAD_PARAM, and in both cases *value and the
// token stay as they were.
template <typename Codec>
NUK_ReturnStatus ReadValue(XeraExprTokenizer* tokenizer, XeraExprToken* token, typename Codec::Value* value) {
  if (!token->IsValue(Codec::kWire)) {
    return UnexpectedValue(tokenizer);
  }
  if (!Codec::Fits(*token)) {
    return NUK_BAD_PARAM;
  }
  *value = Codec::Take(*token);
  // The value is already set here, so callers must look at the status and not at the value to
  // learn whether the read succeeded.
  return NextToken(tokenizer, token);
}

// Compares bytes, so it works for structs without an operator==, and a nonzero byte anywhere makes
// the value nonzero.
template <typename T>
bool IsZero(const T& value) {
  constexpr uint8_t kZero[sizeof(T)] = {};
  return std::memcmp(&value, kZero, sizeof value) == 0;
}

// For pairs and ranges both halves must be zero: a range from 0 to 0 is at its default, one from 0
// to 5 is not.
template <typename T>
bool FieldIsZero(const ExprMshFieldDesc* field, const void* record) {
  return IsZero(Load<T>(record, field));
}

// A null pointer counts as zero, in step with InPlace::Marshal, which writes a zero value for it.
template <typename T>
bool PointeeIsZero(const ExprMshFieldDesc* field, const void* record) {
  const T* value = Load<const T*>(record, field);
  return value == nullptr || IsZero(*value);
}

// Types that hold their value in the record.
template <typename Codec, const char* kRoutine>
struct Copy {
  using Value = typename Codec::Value;

  static NUK_ReturnStatus Marshal(XeraExprBuilder* builder, const ExprMshFieldDesc* field,
                                  const void* record) {
    return Added(Codec::Add(builder, Load<Value>(record, field)), kRoutine);
  }

  static NUK_ReturnStatus Unmarshal(const XeraExprAllocator*, XeraExprTokenizer* tokenizer,
                                    XeraExprToken* token, const ExprMshFieldDesc* field, void* record) {
    if (!token->IsValue(Codec::kWire)) {
      return UnexpectedValue(tokenizer);
    }
    if (!Codec::Fits(*token)) {
      return NUK_BAD_PARAM;
    }
    // Take reads the current token, so the store has to come before NextToken replaces it. On the
    // two refusals above, the field keeps its old value.
    Store(record, field, Codec::Take(*token));
    return NextToken(tokenizer, token);
  }
};

// Types that hold the address of their value inside the input. Writing without an address writes 0.
template <typename Codec, const char* kRoutine>
struct InPlace {
  using Value = typename Codec::Value;

  static NUK_ReturnStatus Marshal(XeraExprBuilder* builder, const ExprMshFieldDesc* field,
                                  const void* record) {
    // Stays zero when the record holds no address.
    Value value{};
    if (const Value* place = Load<const Value*>(record, field); place != nullptr) {
      // Copied and not dereferenced, so the place needs no particular alignment.
      std::memcpy(&value, place, sizeof value);
    }
    return Added(Codec::Add(builder, value), kRoutine);
  }

  // The record ends up pointing into the input, so the input must outlive the record's use of this
  // field. Nothing is allocated, which is why these types have no free function in the table.
  static NUK_ReturnStatus Unmarshal(const XeraExprAllocator*, XeraExprTokenizer* tokenizer,
                                    XeraExprToken* token, const ExprMshFieldDesc* field, void* record) {
    if (!token->IsValue(Codec::kWire)) {
      return UnexpectedValue(tokenizer);
    }
    if (!Codec::Fits(*token)) {
      return NUK_BAD_PARAM;
    }
    // Place gives an address in the input, which stays good after the token moves on; an address
    // inside the token would not.
    Store(record, field, static_cast<const Value*>(Codec::Place(*token)));
    return NextToken(tokenizer, token);
  }
};

// nuk_Bool: one byte that is written and read as 0 or 1.
struct Bool {
  static NUK_ReturnStatus Marshal(XeraExprBuilder* builder, const ExprMshFieldDesc* field,
                                  const void* record) {
    // A byte of 0x80 in the record is still written as 1.
    return Added(XeraExprBuilder_AddUint32(builder, Load<nuk_Bool>(record, field) != 0 ? 1 : 0),
                 kBoolRoutine);
  }

  static NUK_ReturnStatus Unmarshal(const XeraExprAllocator*, XeraExprTokenizer* tokenizer,
                                    XeraExprToken* token, const ExprMshFieldDesc* field, void* record) {
    uint32_t value = 0;
    const NUK_ReturnStatus status = ReadValue<Uint32Codec>(tokenizer, token, &value);
    if (status == NUK_OK) {
      // The test against 0 comes before the value is narrowed to one byte: 256 would be cut to 0,
      // but is stored as 1.
      Store<nuk_Bool>(record, field, value != 0 ? 1 : 0);
    }
    return status;
  }
};

// Each step runs only if the one before it succeeded, and the first failure is what the caller
// gets. After a failed value the list is not closed.
template <typename Codec>
NUK_ReturnStatus MarshalPair(XeraExprBuilder* builder, const typename Codec::Value& first,
                             const typename Codec::Value& second, const char* routine) {
  NUK_ReturnStatus status = Added(XeraExprBuilder_OpenList(builder), routine);
  if (status == NUK_OK) {
    status = Added(Codec::Add(builder, first), routine);
  }
  if (status == NUK_OK) {
    status = Added(Codec::Add(builder, second), routine);
  }
  if (status == NUK_OK) {
    status = Added(XeraExprBuilder_CloseList(builder), routine);
  }
  return status;
}

// Expects exactly two values between the list marks: a list of one fails in the second ReadValue,
// a list of three at the closing mark. The outputs are filled along the way, even if a later step
// fails, so callers pass locals and store them after success. On success the token stands behind
// the list.
template <typename Codec>
NUK_ReturnStatus UnmarshalPair(XeraExprTokenizer* tokenizer, XeraExprToken* token,
                               typename Codec::Value* first, typename Codec::Value* second) {
  NUK_ReturnStatus status = Consume(tokenizer, token, TokenListBegin);
  if (status == NUK_OK) {
    status = ReadValue<Codec>(tokenizer, token, first);
  }
  if (status == NUK_OK) {
    status = ReadValue<Codec>(tokenizer, token, second);
  }
  if (status == NUK_OK) {
    status = Consume(tokenizer, token, TokenListEnd);
  }
  return status;
}

// Uint64Pair and Uint32Pair: always the list [first, second].
template <typename Codec, const char* kRoutine>
struct Pair {
  using Value = typename Codec::Value;

  static NUK_ReturnStatus Marshal(XeraExprBuilder* builder, const ExprMshFieldDesc* field,
                                  const void* record) {
    // Two equal values still make a list, [4, 4], where Range would write a single 4.
    const auto pair = Load<XeraPair<Value>>(record, field);
    return MarshalPair<Codec>(builder, pair.first, pair.second, kRoutine);
  }

  static NUK_ReturnStatus Unmarshal(const XeraExprAllocator*, XeraExprTokenizer* tokenizer,
                                    XeraExprToken* token, const ExprMshFieldDesc* field, void* record) {
    XeraPair<Value> pair{};
    const NUK_ReturnStatus status = UnmarshalPair<Codec>(tokenizer, token, &pair.first, &pair.second);
    // The pair goes into the record whole or not at all.
    if (status == NUK_OK) {
      Store(record, field, pair);
    }
    return status;
  }
};

// uint64Range and uint32Range: one value when the range holds one number, else [low, high].
template <typename Codec, const char* kSingleRoutine, const char* kPairRoutine>
struct Range {
  using Value = typename Codec::Value;

  // From 4 to 4 is written as 4, from 4 to 9 as [4, 9], and from 9 to 4 is refused before anything
  // reaches the builder.
  static NUK_ReturnStatus Marshal(XeraExprBuilder* builder, const ExprMshFieldDesc* field,
                                  const void* record) {
    const auto range = Load<XeraRange<Value>>(record, field);
    if (range.low > range.high) {
      Warning("exprmsh:  Property %s: lower bounds of range larger than upper bounds.\n", field->name);
      return NUK_BAD_PARAM;
    }
    if (range.low == range.high) {
      return Added(Codec::Add(builder, range.low), kSingleRoutine);
    }
    return MarshalPair<Codec>(builder, range.low, range.high, kPairRoutine);
  }

  static NUK_ReturnStatus Unmarshal(const XeraExprAllocator*, XeraExprTokenizer* tokenizer,
                                    XeraExprToken* token, const ExprMshFieldDesc* field, void* record) {
    XeraRange<Value> range{};
    // A single 7 becomes the range from 7 to 7. The codecs used for ranges are words, so Fits has
    // nothing to check here.
    if (token->IsValue(Codec::kWire)) {
      range.low = range.high = Codec::Take(*token);
      Store(record, field, range);
      return NextToken(tokenizer, token);
    }
    // Tested here so that a token that is neither a value of this type nor a list is reported as
    // an unexpected value; UnmarshalPair would report a missing list start.
    if (token->type != TokenListBegin) {
      return UnexpectedValue(tokenizer);
    }
    const NUK_ReturnStatus status = UnmarshalPair<Codec>(tokenizer, token, &range.low, &range.high);
    if (status != NUK_OK) {
      return status;
    }
    // Equal bounds pass, so [7, 7] reads the same as a single 7, although Marshal does not write
    // that form.
    if (range.high < range.low) {
      Warning("exprmsh:  Upper bound of range lower than lower range for property %s.\n", field->name);
      return NUK_BAD_PARAM;
    }
    // Stored after the order check, so a refused range leaves the field alone. UnmarshalPair has
    // already moved the token past the list.
    Store(record, field, range);
    return NUK_OK;
  }
};

// XeraConfigUuidList and its in-place form, one UUID array value.
struct UuidList {
  static constexpr uint32_t kUuidSize = sizeof(XeraUuid);

  static NUK_ReturnStatus Marshal(XeraExprBuilder* builder, const ExprMshFieldDesc* field,
                                  const void* record) {
    const auto list = Load<XeraConfigUuidList>(record, field);
    return Added(XeraExprBuilder_AddUUIDArray(builder, list.uuids, list.count), kUuidListRoutine);
  }

  // Copies the UUIDs into memory from the allocator, which the record then owns until Free.
  static NUK_ReturnStatus Unmarshal(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                                    XeraExprToken* token, const ExprMshFieldDesc* field, void* record) {
    if (!token->IsValue(XeraExprValueType::kUuidArray)) {
      return UnexpectedValue(tokenizer);
    }
    // An empty array leaves this as it is: no allocation, a null pointer and a count of 0.
    XeraConfigUuidList list{};
    // The token gives its length in bytes. With 16-byte UUIDs, 48 bytes make a count of 3.
    if (const uint32_t count = token->length / kUuidSize; count > 0) {
      const size_t size = size_t{count} * kUuidSize;
      list.uuids = static_cast<XeraUuid*>(allocator->Allocate(size));
      if (list.uuids == nullptr) {
        // The field is emptied so that a later Free does not find a pointer in it.
        Store(record, field, XeraConfigUuidList{});
        return NUK_NO_MEMORY;
      }
      std::memcpy(list.uuids, token->value.address, size);
      list.capacity = list.count = count;
    }
    // Stored before NextToken on purpose: if that fails, the record already owns the array and
    // Free can still give it back.
    Store(record, field, list);
    return NextToken(tokenizer, token);
  }

  // Leaves the list pointing into the input. It shares its struct with the owning form, so nothing
  // in the record shows that this array must not be freed; the table row does, by having no free
  // function.
  static NUK_ReturnStatus UnmarshalInPlace(const XeraExprAllocator*, XeraExprTokenizer* tokenizer,
                                           XeraExprToken* token, const ExprMshFieldDesc* field,
                                           void* record) {
    if (!token->IsValue(XeraExprValueType::kUuidArray)) {
      return UnexpectedValue(tokenizer);
    }
    XeraConfigUuidList list{};
    if (const uint32_t count = token->length / kUuidSize; count > 0) {
      // The cast drops const because the struct is shared with the owning form. The UUIDs still
      // belong to the input.
      list.uuids = static_cast<XeraUuid*>(const_cast<void*>(token->value.address));
      list.capacity = list.count = count;
    }
    Store(record, field, list);
    return NextToken(tokenizer, token);
  }

  static bool IsDefault(const ExprMshFieldDesc* field, const void* record) {
    return Load<XeraConfigUuidList>(record, field).count == 0;
  }

  static void Free(const XeraExprAllocator* allocator, const ExprMshFieldDesc* field, void* record) {
    if (const auto list = Load<XeraConfigUuidList>(record, field); list.uuids != nullptr) {
      allocator->Free(list.uuids);
    }
    // Emptying the list makes a second Free harmless and keeps the record from pointing at
    // released memory.
    Store(record, field, XeraConfigUuidList{});
  }
};

// Raid1ReadWeights: a list of up to `count` words, where the count going in is the number of mirrors.
struct Weights {
  static NUK_ReturnStatus Marshal(XeraExprBuilder* builder, const ExprMshFieldDesc* field,
                                  const void* record) {
    const auto weights = Load<Raid1ReadWeights>(record, field);
    NUK_ReturnStatus status = Added(XeraExprBuilder_OpenList(builder), kWeightsRoutine);
    for (uint32_t i = 0; status == NUK_OK && i < weights.count; ++i) {
      // A reader prepared for a list that never came holds the mirror count without weights.
      const uint32_t weight = weights.weights != nullptr ? weights.weights[i] : 0;
      status = Added(XeraExprBuilder_AddUint32(builder, weight), kWeightsRoutine);
    }
    if (status == NUK_OK) {
      status = Added(XeraExprBuilder_CloseList(builder), kWeightsRoutine);
    }
    return status;
  }

  // Expects the number of mirrors in the record's count before the call, so the caller must set it
  // and must not clear the field first. With 3 mirrors, [5, 7] is stored as 5, 7, 0 with a count
  // of 3, [] as no weights with a count of 0, and a list of four values is refused.
  static NUK_ReturnStatus Unmarshal(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                                    XeraExprToken* token, const ExprMshFieldDesc* field, void* record) {
    // Saved first, because the paths below overwrite the field.
    const uint32_t mirrors = Load<Raid1ReadWeights>(record, field).count;
    NUK_ReturnStatus status = Consume(tokenizer, token, TokenListBegin);
    if (status != NUK_OK) {
      return status;
    }
    if (token->type == TokenListEnd) {
      Store(record, field, Raid1ReadWeights{});
      return NextToken(tokenizer, token);
    }
    // There are weights but no mirrors to give them to. Refusing here also avoids asking the
    // allocator for zero bytes.
    if (mirrors == 0) {
      return TooManyWeights();
    }
    // Sized by the mirrors and not by the list, whose length is not known until its end is
    // reached.
    auto* weights = static_cast<uint32_t*>(allocator->Allocate(size_t{mirrors} * sizeof(uint32_t)));
    if (weights == nullptr) {
      Store(record, field, Raid1ReadWeights{});
      return NUK_NO_MEMORY;
    }
    uint32_t read = 0;
    while (status == NUK_OK && token->type != TokenListEnd) {
      // The bound is tested before read is used and advanced, so one weight too many is refused
      // without being written past the array.
      status = read < mirrors ? ReadValue<Uint32Codec>(tokenizer, token, &weights[read++]) : TooManyWeights();
    }
    if (status == NUK_OK) {
      status = NextToken(tokenizer, token);
    }
    // The array is not in the record yet, so this is the place that must free it, whether a
    // weight, the count or the final NextToken failed.
    if (status != NUK_OK) {
      allocator->Free(weights);
      Store(record, field, Raid1ReadWeights{});
      return status;
    }
    // Mirrors the list did not reach get weight 0, since the array's memory has not been set
    // there.
    std::fill(weights + read, weights + mirrors, 0);
    // Unlike the other owning readers, this one stores last, after the token has moved on; the
    // failure path above depends on that.
    Store(record, field, Raid1ReadWeights{mirrors, weights});
    return NUK_OK;
  }

  // Serves both a list with no mirrors at all and a list that runs past them.
  static NUK_ReturnStatus TooManyWeights() {
    Warning("exprmsh: RAID1 read weight list is larger than number of mirrors.");
    return NUK_BAD_PARAM;
  }

  // All-zero weights say nothing, so the list is dropped to its count of 0.
  static bool IsDefault(const ExprMshFieldDesc* field, const void* record) {
    const auto weights = Load<Raid1ReadWeights>(record, field);
    if (weights.count == 0) {
      return true;
    }
    // A count without an array is treated like zero weights, matching the zeros that Marshal would
    // write for it.
    if (weights.weights != nullptr && !std::all_of(weights.weights, weights.weights + weights.count,
                                                   [](uint32_t weight) { return weight == 0; })) {
      return false;
    }
    // This test changes the record despite the const, so the record must not lie in read-only
    // memory, and its mirror count is gone afterwards. The pointer is kept so that Free can still
    // release the array.
    Store(const_cast<void*>(record), field, Raid1ReadWeights{0, weights.weights});
    return true;
  }

  static void Free(const XeraExprAllocator* allocator, const ExprMshFieldDesc* field, void* record) {
    // Looks at the pointer and not at the count, because IsDefault may have set the count to 0
    // while the array is still held.
    if (const auto weights = Load<Raid1ReadWeights>(record, field); weights.weights != nullptr) {
      allocator->Free(weights.weights);
    }
    Store(record, field, Raid1ReadWeights{});
  }
};

// XeraUint8Array and its in-place form.
struct Bytes {
  static NUK_ReturnStatus Marshal(XeraExprBuilder* builder, const ExprMshFieldDesc* field,
                                  const void* record) {
    const auto bytes = Load<XeraUint8Array>(record, field);
    return Added(XeraExprBuilder_AddUint8Array(builder, bytes.bytes, bytes.length), kBytesRoutine);
  }

  static NUK_ReturnStatus Unmarshal(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                                    XeraExprToken* token, const ExprMshFieldDesc* field, void* record) {
    if (!token->IsValue(XeraExprValueType::kUint8Array)) {
      return UnexpectedValue(tokenizer);
    }
    // An empty array keeps the null pointer and allocates nothing.
    XeraUint8Array bytes{token->length, nullptr};
    if (bytes.length > 0) {
      bytes.bytes = static_cast<uint8_t*>(allocator->Allocate(bytes.length));
      if (bytes.bytes == nullptr) {
        // Clears the length too, so the record does not claim bytes that it has no array for.
        Store(record, field, XeraUint8Array{});
        return NUK_NO_MEMORY;
      }
      std::memcpy(bytes.bytes, token->value.address, bytes.length);
    }
    // As with UUID lists, the record takes over the memory before NextToken can fail.
    Store(record, field, bytes);
    return NextToken(tokenizer, token);
  }

  static NUK_ReturnStatus UnmarshalInPlace(const XeraExprAllocator*, XeraExprTokenizer* tokenizer,
                                           XeraExprToken* token, const ExprMshFieldDesc* field,
                                           void* record) {
    if (!token->IsValue(XeraExprValueType::kUint8Array)) {
      return UnexpectedValue(tokenizer);
    }
    // An empty array gives null and not an address in the input, so both readers leave the same
    // record for it.
    const void* payload = token->length > 0 ? token->value.address : nullptr;
    Store(record, field, XeraUint8Array{token->length, static_cast<uint8_t*>(const_cast<void*>(payload))});
    return NextToken(tokenizer, token);
  }

  // Judged by length alone, so an array of zero bytes with a length above 0 is not at its default
  // and is written.
  static bool IsDefault(const ExprMshFieldDesc* field, const void* record) {
    return Load<XeraUint8Array>(record, field).length == 0;
  }

  static void Free(const XeraExprAllocator* allocator, const ExprMshFieldDesc* field, void* record) {
    if (const auto bytes = Load<XeraUint8Array>(record, field); bytes.bytes != nullptr) {
      allocator->Free(bytes.bytes);
    }
    Store(record, field, XeraUint8Array{});
  }
};

// XeraString and its in-place form. The empty string and no string are one and the same: both are
// written as the empty string and read as null.
struct String {
  static constexpr uint32_t kEmptyLength = 1;  // The NUL alone.

  static NUK_ReturnStatus Marshal(XeraExprBuilder* builder, const ExprMshFieldDesc* field,
                                  const void* record) {
    const char* text = Load<const char*>(record, field);
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    // The largest 32-bit length is refused as well, because the NUL needs one more byte:
    // 4294967295 plus 1 would wrap to 0.
    if (length >= std::numeric_limits<uint32_t>::max()) {
      return NUK_LIMIT_EXCEEDED;
    }
    // The builder takes the length without the NUL, while a token's length includes it: "ab" is
    // added with 2 and read back with 3.
    return Added(
        XeraExprBuilder_AddString(builder, text != nullptr ? text : "", static_cast<uint32_t>(length)),
        kStringRoutine);
  }

  static NUK_ReturnStatus Unmarshal(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                                    XeraExprToken* token, const ExprMshFieldDesc* field, void* record) {
    if (!token->IsValue(XeraExprValueType::kString)) {
      return UnexpectedValue(tokenizer);
    }
    char* text = nullptr;
    // A lone NUL stays null here, so the empty string costs no allocation.
    if (token->length > kEmptyLength) {
      text = static_cast<char*>(allocator->Allocate(token->length));
      if (text == nullptr) {
        Store<char*>(record, field, nullptr);
        return NUK_NO_MEMORY;
      }
      // The token's length counts the NUL, so the copy is terminated without a further step.
      std::memcpy(text, token->value.address, token->length);
    }
    // The record owns the text from here on, even if NextToken fails.
    Store(record, field, text);
    return NextToken(tokenizer, token);
  }

  // The text stays in the input, NUL included, so it can be used as a C string for as long as the
  // input lives.
  static NUK_ReturnStatus UnmarshalInPlace(const XeraExprAllocator*, XeraExprTokenizer* tokenizer,
                                           XeraExprToken* token, const ExprMshFieldDesc* field,
                                           void* record) {
    if (!token->IsValue(XeraExprValueType::kString)) {
      return UnexpectedValue(tokenizer);
    }
    const char* text =
        token->length > kEmptyLength ? static_cast<const char*>(token->value.address) : nullptr;
    Store(record, field, text);
    return NextToken(tokenizer, token);
  }

  // Matches the two forms that Marshal writes as the empty string, so leaving either out loses
  // nothing: a reader would give null for both.
  static bool IsDefault(const ExprMshFieldDesc* field, const void* record) {
    const char* text = Load<const char*>(record, field);
    return text == nullptr || text[0] == '\0';
  }

  static void Free(const XeraExprAllocator* allocator, const ExprMshFieldDesc* field, void* record) {
    if (char* text = Load<char*>(record, field); text != nullptr) {
      allocator->Free(text);
    }
    Store<char*>(record, field, nullptr);
  }
};

// Takes the reader and writer from Ops, but the default test and free function by hand, since
// types built from the same template differ in them: Copy has a zero test for UUIDs and none for
// MAC addresses.
template <typename Ops>
constexpr ExprMshTypeOps Row(Type type, ExprMshIsDefaultFn isDefault = nullptr,
                             ExprMshFreeFn free = nullptr) {
  return {static_cast<uint32_t>(type), Ops::Unmarshal, Ops::Marshal, isDefault, free};
}

// The in-place forms of the owning types: the owning type's writer and default test, their own reader.
constexpr ExprMshTypeOps InPlaceRow(Type type, const ExprMshTypeOps& owning, ExprMshUnmarshalFn unmarshal) {
  // The free function is null because the value lies in the input; freeing it would hand the
  // allocator memory that it did not give out.
  return {static_cast<uint32_t>(type), unmarshal, owning.marshal, owning.isDefault, nullptr};
}

// These three rows have names so that the in-place rows can take over their writer and default
// test, which keeps both forms identical on the wire.
constexpr ExprMshTypeOps kUuidListRow = Row<UuidList>(Type::kUuidList, UuidList::IsDefault, UuidList::Free);
constexpr ExprMshTypeOps kBytesRow = Row<Bytes>(Type::kUint8Array, Bytes::IsDefault, Bytes::Free);
constexpr ExprMshTypeOps kStringRow = Row<String>(Type::kString, String::IsDefault, String::Free);

using Uint64Field = Copy<Uint64Codec, kUint64Routine>;
using Uint32Field = Copy<Uint32Codec, kUint32Routine>;
using Int64Field = Copy<Int64Codec, kInt64Routine>;
using Int32Field = Copy<Int32Codec, kInt32Routine>;

}  // namespace

// A row's position is its type number. The rows for IPv4, IPv6 and MAC addresses, in both forms,
// and for kUpitPba have no default test, so such a field is written even when it is zero.
constexpr ExprMshTypeOps kExprMshTypeOps[kExprMshTableTypes] = {
    Row<Uint64Field>(Type::kUint64, FieldIsZero<uint64_t>),
    Row<Uint32Field>(Type::kUint32, FieldIsZero<uint32_t>),
    Row<Bool>(Type::kBool, FieldIsZero<nuk_Bool>),
    kUuidListRow,
    Row<Copy<UuidCodec, kUuidRoutine>>(Type::kUuid, FieldIsZero<XeraUuid>),
    Row<Range<Uint64Codec, kUint64Routine, kUint64PairRoutine>>(Type::kUint64Range, FieldIsZero<uint64Range>),
    Row<Range<Uint32Codec, kUint32Routine, kUint32PairRoutine>>(Type::kUint32Range, FieldIsZero<uint32Range>),
    Row<Pair<Uint64Codec, kUint64PairRoutine>>(Type::kUint64Pair, FieldIsZero<Uint64Pair>),
    Row<Pair<Uint32Codec, kUint32PairRoutine>>(Type::kUint32Pair, FieldIsZero<Uint32Pair>),
    Row<Weights>(Type::kRaid1ReadWeights, Weights::IsDefault, Weights::Free),
    Row<Copy<IPv6Codec, kIPv6Routine>>(Type::kIPv6Addr),
    Row<Copy<IPv4Codec, kIPv4Routine>>(Type::kIPv4Addr),
    Row<Copy<MacCodec, kMacRoutine>>(Type::kMacAddr),
    Row<InPlace<Uint64Codec, kUint64PointerRoutine>>(Type::kUint64Pointer, PointeeIsZero<uint64_t>),
    Row<InPlace<Uint32Codec, kUint32PointerRoutine>>(Type::kUint32Pointer, PointeeIsZero<uint32_t>),
    InPlaceRow(Type::kUuidListPointer, kUuidListRow, UuidList::UnmarshalInPlace),
    Row<InPlace<UuidCodec, kUuidPointerRoutine>>(Type::kUuidPointer, PointeeIsZero<XeraUuid>),
    Row<InPlace<IPv6Codec, kIPv6PointerRoutine>>(Type::kIPv6AddrPointer),
    Row<InPlace<IPv4Codec, kIPv4PointerRoutine>>(Type::kIPv4AddrPointer),
    Row<InPlace<MacCodec, kMacPointerRoutine>>(Type::kMacAddrPointer),
    kBytesRow,
    InPlaceRow(Type::kUint8ArrayPointer, kBytesRow, Bytes::UnmarshalInPlace),
    kStringRow,
    InPlaceRow(Type::kStringPointer, kStringRow, String::UnmarshalInPlace),
    Row<Int64Field>(Type::kInt64, FieldIsZero<int64_t>),
    Row<InPlace<Int64Codec, kInt64PointerRoutine>>(Type::kInt64Pointer, PointeeIsZero<int64_t>),
    Row<Int32Field>(Type::kInt32, FieldIsZero<int32_t>),
    Row<InPlace<Int32Codec, kInt32PointerRoutine>>(Type::kInt32Pointer, PointeeIsZero<int32_t>),
    Row<Copy<UpitPbaCodec, kUpitPbaRoutine>>(Type::kUpitPba),
};

// Runs at compile time. It catches swapped rows and also a missing one: the array's size is fixed,
// so a row left out would move the later ones up and leave a zeroed row with type 0 at the end.
constexpr bool RowsInOrder() {
  for (uint32_t type = 0; type < kExprMshTableTypes; ++type) {
    if (kExprMshTypeOps[type].type != type) {
      return false;
    }
  }
  return true;
}
static_assert(RowsInOrder(), "a descriptor's type number indexes the table");

namespace ExprMsh {

namespace {

// Gives null for a number outside the table. kCustom is the first such number, so callers must
// deal with custom entries before they come here.
const ExprMshTypeOps* TableRow(const ExprMshFieldDesc* field) {
  const auto type = static_cast<uint32_t>(field->type);
  if (type >= kExprMshTableTypes) {
    return nullptr;
  }
  return &kExprMshTypeOps[type];
}

// An unknown type gets no default test, so its field counts as not default. The writer then goes
// on to MarshalField, which refuses it, and the bad entry is not silently left out.
ExprMshIsDefaultFn DefaultTestOf(const ExprMshFieldDesc* field) {
  if (field->type == Type::kCustom) {
    return field->isDefault;
  }
  const ExprMshTypeOps* row = TableRow(field);
  return row != nullptr ? row->isDefault : nullptr;
}

// FreeField and OwnsMemory both ask here, so they cannot disagree about which fields hold memory.
ExprMshFreeFn FreeOf(const ExprMshFieldDesc* field) {
  if (field->type == Type::kCustom) {
    return field->free;
  }
  const ExprMshTypeOps* row = TableRow(field);
  return row != nullptr ? row->free : nullptr;
}

}  // namespace

// Counts up to the first entry with a null name, so an array that starts with kExprMshEnd gives 0.
// Without that end entry the loop would run past the array.
uint32_t FieldCount(const ExprMshFieldDesc* desc) {
  uint32_t count = 0;
  while (!IsEnd(desc[count])) {
    ++count;
  }
  return count;
}

NUK_ReturnStatus MarshalField(XeraExprBuilder* builder, const ExprMshFieldDesc* field, const void* record) {
  if (field->type == Type::kCustom) {
    // A custom entry may lack a writer; using it to write is then refused and not a call through
    // null.
    return field->marshal != nullptr ? field->marshal(builder, field, record) : NUK_BAD_PARAM;
  }
  const ExprMshTypeOps* row = TableRow(field);
  return row != nullptr ? row->marshal(builder, field, record) : NUK_BAD_PARAM;
}

// Custom entries and table rows share one function signature, so a custom reader gets the same
// allocator, tokenizer and token, and has to leave the token behind its value just as the table's
// readers do.
NUK_ReturnStatus UnmarshalField(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                                XeraExprToken* token, const ExprMshFieldDesc* field, void* record) {
  if (field->type == Type::kCustom) {
    return field->unmarshal != nullptr ? field->unmarshal(allocator, tokenizer, token, field, record)
                                       : NUK_BAD_PARAM;
  }
  const ExprMshTypeOps* row = TableRow(field);
  return row != nullptr ? row->unmarshal(allocator, tokenizer, token, field, record) : NUK_BAD_PARAM;
}

bool IsDefaultField(const ExprMshFieldDesc* field, const void* record) {
  const ExprMshIsDefaultFn isDefault = DefaultTestOf(field);
  // No test means not default, so the field is written.
  return isDefault != nullptr && isDefault(field, record);
}

// Does nothing for a field without a free function: in-place pointers and plain values stay in the
// record as they are.
void FreeField(const XeraExprAllocator* allocator, const ExprMshFieldDesc* field, void* record) {
  if (const ExprMshFreeFn free = FreeOf(field); free != nullptr) {
    free(allocator, field, record);
  }
}

// Answers for the type and not for the record's present value, so it is true for a string field
// even while its pointer is null. A custom entry counts as owning as soon as it names a free
// function.
bool OwnsMemory(const ExprMshFieldDesc* field) { return FreeOf(field) != nullptr; }

}  // namespace ExprMsh
