/*
 * Supplies the marshaller's tests with records, descriptors and comparisons. One macro list of
 * fields expands into a positional and an attribute descriptor table, so both describe the same
 * members in the same order. Expressions are made in two passes, a first one without a buffer to
 * learn the length and a second one into memory of that length; Build does this for raw builder
 * calls, TryWrite for the marshaller's writers. RandomRecord fills its own storage and then points
 * its record at it, and Difference compares a written record with one read back by value, not by
 * address.
 */
#include "marshal_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace Fixture {

// clang-format off
#define ALL_TYPES_FIELDS(X)                                                                              \
  X(u64, kUint64) X(u32, kUint32) X(flag, kBool) X(uuids, kUuidList) X(uuid, kUuid)                      \
  X(range64, kUint64Range) X(range32, kUint32Range) X(pair64, kUint64Pair) X(pair32, kUint32Pair)        \
  X(weights, kRaid1ReadWeights) X(ipv6, kIPv6Addr) X(ipv4, kIPv4Addr) X(mac, kMacAddr)                   \
  X(u64Ptr, kUint64Pointer) X(u32Ptr, kUint32Pointer) X(uuidsInPlace, kUuidListPointer)                  \
  X(uuidPtr, kUuidPointer) X(ipv6Ptr, kIPv6AddrPointer) X(ipv4Ptr, kIPv4AddrPointer)                     \
  X(macPtr, kMacAddrPointer) X(bytes, kUint8Array) X(bytesInPlace, kUint8ArrayPointer) X(text, kString)  \
  X(textInPlace, kStringPointer) X(i64, kInt64) X(i64Ptr, kInt64Pointer) X(i32, kInt32)                  \
  X(i32Ptr, kInt32Pointer) X(pba, kUpitPba)
// clang-format on

#define POSITIONAL(member, type) \
  ExprMshFieldDesc{ExprMshFieldType::type, offsetof(AllTypes, member), 0, #member},
// The flag's offset is the start of `present` plus the type's number, so type 4 uses present[4].
// This holds as long as `present` has one byte for each field type.
#define ATTRIBUTE(member, type)                                        \
  ExprMshFieldDesc{ExprMshFieldType::type, offsetof(AllTypes, member), \
                   offsetof(AllTypes, present) + static_cast<uint32_t>(ExprMshFieldType::type), #member},

// The position of an entry must equal its type's number, because SingleField indexes the tables by
// type. The end marker takes the extra element: 29 fields fill entries 0 to 28 and entry 29 stops
// a walk over the table.
const ExprMshFieldDesc kAllTypesDesc[kFieldTypes + 1] = {ALL_TYPES_FIELDS(POSITIONAL) kExprMshEnd};
const ExprMshFieldDesc kAllTypesAttributes[kFieldTypes + 1] = {ALL_TYPES_FIELDS(ATTRIBUTE) kExprMshEnd};

// The copied entry keeps its offset into AllTypes, so the short descriptor still has to be used
// with an AllTypes record, not with a bare value of the field's type.
std::vector<ExprMshFieldDesc> SingleField(ExprMshFieldType type, bool withFlag) {
  const ExprMshFieldDesc* table = withFlag ? kAllTypesAttributes : kAllTypesDesc;
  return {table[static_cast<uint32_t>(type)], kExprMshEnd};
}

// Since `calls` runs twice, it must add the same elements both times and must not use up its own
// state.
Expression Build(const std::function<void(XeraExprBuilder*)>& calls) {
  XeraExprBuilder builder;
  XeraExprBuilder_Init(&builder, nullptr, 0);
  calls(&builder);
  uint32_t length = 0;
  // With no buffer, NUK_BUF_TOO_SMALL is the good outcome and brings the needed length. Any other
  // status means that there is nothing to measure.
  if (XeraExprBuilder_Finalize(&builder, &length) != NUK_BUF_TOO_SMALL) {
    throw std::runtime_error("the builder refused a test expression");
  }
  Expression expression(length);
  XeraExprBuilder_Init(&builder, expression.data(), length);
  calls(&builder);
  // The length is compared as well as the status, because calls that add less on the second run
  // would still fit the buffer.
  if (XeraExprBuilder_Finalize(&builder, &length) != NUK_OK || length != expression.length()) {
    throw std::runtime_error("the builder wrote a test expression differently the second time");
  }
  return expression;
}

namespace {

using Writer = NUK_ReturnStatus (*)(const ExprMshFieldDesc*, const char*, const void*, uint32_t*, void*);

// Returns the first pass's status unless it is NUK_BUF_TOO_SMALL, and then leaves `out` as it was.
// A refused record is thus reported without a buffer having been sized for it.
NUK_ReturnStatus TryWrite(Writer write, const ExprMshFieldDesc* desc, const void* record, Expression* out) {
  uint32_t length = 0;
  NUK_ReturnStatus status = write(desc, "AllTypes", record, &length, nullptr);
  if (status != NUK_BUF_TOO_SMALL) {
    return status;
  }
  out->Resize(length);
  status = write(desc, "AllTypes", record, &length, out->data());
  // Takes over the length that the second call reported, so that `out` doesn't claim bytes beyond
  // it.
  out->Resize(length);
  return status;
}

Expression Write(Writer write, const ExprMshFieldDesc* desc, const void* record) {
  Expression expression;
  if (TryWrite(write, desc, record, &expression) != NUK_OK) {
    throw std::runtime_error("the marshaller refused a test record");
  }
  return expression;
}

}  // namespace

NUK_ReturnStatus TryWriteStructure(const ExprMshFieldDesc* desc, const void* record, Expression* out) {
  return TryWrite(ExprMsh_MshSingleStructure, desc, record, out);
}

NUK_ReturnStatus TryWriteAttributeList(const ExprMshFieldDesc* desc, const void* record, Expression* out) {
  return TryWrite(ExprMsh_MshSingleAttributeList, desc, record, out);
}

Expression WriteStructure(const ExprMshFieldDesc* desc, const void* record) {
  return Write(ExprMsh_MshSingleStructure, desc, record);
}

Expression WriteAttributeList(const ExprMshFieldDesc* desc, const void* record) {
  return Write(ExprMsh_MshSingleAttributeList, desc, record);
}

namespace {

// Overwrites the whole object, padding included, so T must be a plain type for which any byte
// pattern is a usable value.
template <typename T>
T RandomBytes(std::mt19937_64& random) {
  T value;
  auto* bytes = reinterpret_cast<uint8_t*>(&value);
  for (size_t i = 0; i < sizeof value; ++i) {
    bytes[i] = static_cast<uint8_t>(random());
  }
  return value;
}

template <typename T>
XeraRange<T> RandomRange(std::mt19937_64& random) {
  // The smaller draw goes first, so a range is never reversed. In about a third of the cases both
  // ends are equal, which covers ranges of a single value.
  T a = static_cast<T>(random());
  T b = random() % 3 == 0 ? a : static_cast<T>(random());
  return {std::min(a, b), std::max(a, b)};
}

// Fields are left at zero now and then, which the attribute-list writer leaves out.
template <typename T>
T Sometimes(std::mt19937_64& random, T value) {
  // For a pointer type T{} is null, so about one pointer in four is left unset.
  return random() % 4 == 0 ? T{} : value;
}

}  // namespace

// The storage is filled before the record is built, because the record keeps raw pointers into the
// vectors and the string. Resizing one of them later could leave those pointers dangling. The
// small moduli make empty lists, arrays and texts turn up regularly: `uuids`, for instance, has 0
// to 4 entries.
RandomRecord::RandomRecord(std::mt19937_64& random) {
  uuids.resize(random() % 5);
  std::generate(uuids.begin(), uuids.end(), [&] { return RandomBytes<XeraUuid>(random); });
  weights.resize(random() % 4);
  std::generate(weights.begin(), weights.end(), [&] { return static_cast<uint32_t>(random() % 1000); });
  bytes.resize(random() % 40);
  std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<uint8_t>(random()); });
  text.resize(random() % 24);
  // Adds 0 to 94 to the space character, which in ASCII gives 32 to 126. A zero byte can't occur,
  // so the text as a C string is as long as `text` itself.
  std::generate(text.begin(), text.end(), [&] { return static_cast<char>(' ' + random() % 95); });
  u64 = random();
  u32 = static_cast<uint32_t>(random());
  uuid = RandomBytes<XeraUuid>(random);
  ipv6 = RandomBytes<XeraIPv6Addr>(random);
  ipv4 = RandomBytes<XeraIPv4Addr>(random);
  mac = RandomBytes<XeraMacAddr>(random);
  i64 = static_cast<int64_t>(random());
  i32 = static_cast<int32_t>(random());

  AllTypes& r = record;
  r.u64 = Sometimes(random, random());
  r.u32 = Sometimes(random, static_cast<uint32_t>(random()));
  r.flag = static_cast<nuk_Bool>(random() % 2);
  r.uuids = {uuids.data(), static_cast<uint32_t>(uuids.size()), static_cast<uint32_t>(uuids.size())};
  r.uuid = Sometimes(random, RandomBytes<XeraUuid>(random));
  r.range64 = Sometimes(random, RandomRange<uint64_t>(random));
  r.range32 = Sometimes(random, RandomRange<uint32_t>(random));
  // Braces evaluate their elements from left to right, so the same seed gives the same pair with
  // any compiler.
  r.pair64 = Sometimes(random, Uint64Pair{random(), random()});
  r.pair32 = Sometimes(random, Uint32Pair{static_cast<uint32_t>(random()), static_cast<uint32_t>(random())});
  r.weights = {static_cast<uint32_t>(weights.size()), weights.data()};
  r.ipv6 = RandomBytes<XeraIPv6Addr>(random);
  r.ipv4 = RandomBytes<XeraIPv4Addr>(random);
  r.mac = RandomBytes<XeraMacAddr>(random);
  r.u64Ptr = Sometimes(random, &u64);
  r.u32Ptr = Sometimes(random, &u32);
  // Both lists share one array, as do `bytes` and `bytesInPlace` below. Freeing the record would
  // therefore release memory twice that it doesn't own.
  r.uuidsInPlace = r.uuids;
  r.uuidPtr = Sometimes(random, &uuid);
  r.ipv6Ptr = Sometimes(random, &ipv6);
  r.ipv4Ptr = Sometimes(random, &ipv4);
  r.macPtr = Sometimes(random, &mac);
  r.bytes = {static_cast<uint32_t>(bytes.size()), bytes.data()};
  r.bytesInPlace = r.bytes;
  // An empty string still gives a valid pointer to a terminator, so both null and empty texts
  // occur. Difference treats them as equal.
  r.text = Sometimes(random, text.data());
  r.textInPlace = Sometimes(random, text.c_str());
  r.i64 = Sometimes(random, static_cast<int64_t>(random()));
  r.i64Ptr = Sometimes(random, &i64);
  r.i32 = Sometimes(random, static_cast<int32_t>(random()));
  r.i32Ptr = Sometimes(random, &i32);
  r.pba = random();
}

AllTypes ReadyToRead(uint32_t mirrors) {
  AllTypes record{};
  record.weights.count = mirrors;
  return record;
}

namespace {

// Makes null equal to a pointer to zero, so a value that was left out when written doesn't count
// as a difference.
template <typename T>
T ValueOf(const T* pointer) {
  return pointer != nullptr ? *pointer : T{};
}

// With length 0 the pointer isn't used and may be null.
std::string BytesOf(const void* data, size_t length) {
  return length > 0 ? std::string(static_cast<const char*>(data), length) : std::string();
}

// Compares padding as well, if T has any, so it suits types whose bytes are all data.
template <typename T>
std::string BytesOf(const T& value) {
  return BytesOf(&value, sizeof value);
}

std::string UuidsOf(const XeraConfigUuidList& list) {
  // Widening the count first makes the multiplication run in size_t rather than in a narrower
  // type.
  return BytesOf(list.uuids, size_t{list.count} * sizeof(XeraUuid));
}

// All-zero weights carry no information: the attribute-list writer drops them.
std::vector<uint32_t> WeightsOf(const Raid1ReadWeights& weights) {
  // Starts from zeros so that a count without an array reads as that many zero weights. A count of
  // 3 with a null array and the weights {0, 0, 0} both end up empty, while {0, 7, 0} keeps its
  // three entries.
  std::vector<uint32_t> values(weights.count, 0);
  if (weights.weights != nullptr) {
    std::copy(weights.weights, weights.weights + weights.count, values.begin());
  }
  if (std::all_of(values.begin(), values.end(), [](uint32_t value) { return value == 0; })) {
    values.clear();
  }
  return values;
}

std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// Returns an empty string when the records match, which is what the tests compare with.
std::string Difference(const AllTypes& e, const AllTypes& a) {
  std::ostringstream out;
  const auto check = [&out](bool same, const char* field) {
    // The stream's position is 0 until the first mismatch is written, so later mismatches add
    // nothing.
    if (!same && out.tellp() == 0) {
      out << "field " << field << " differs";
    }
  };
  check(e.u64 == a.u64, "u64");
  check(e.u32 == a.u32, "u32");
  // Compares truth, not the stored number: 1 and 2 are the same flag.
  check((e.flag != 0) == (a.flag != 0), "flag");
  check(UuidsOf(e.uuids) == UuidsOf(a.uuids), "uuids");
  check(e.uuid == a.uuid, "uuid");
  check(e.range64 == a.range64, "range64");
  check(e.range32 == a.range32, "range32");
  check(e.pair64 == a.pair64, "pair64");
  check(e.pair32 == a.pair32, "pair32");
  check(WeightsOf(e.weights) == WeightsOf(a.weights), "weights");
  check(BytesOf(e.ipv6) == BytesOf(a.ipv6), "ipv6");
  check(BytesOf(e.ipv4) == BytesOf(a.ipv4), "ipv4");
  check(BytesOf(e.mac) == BytesOf(a.mac), "mac");
  check(ValueOf(e.u64Ptr) == ValueOf(a.u64Ptr), "u64Ptr");
  check(ValueOf(e.u32Ptr) == ValueOf(a.u32Ptr), "u32Ptr");
  check(UuidsOf(e.uuidsInPlace) == UuidsOf(a.uuidsInPlace), "uuidsInPlace");
  check(ValueOf(e.uuidPtr) == ValueOf(a.uuidPtr), "uuidPtr");
  check(BytesOf(ValueOf(e.ipv6Ptr)) == BytesOf(ValueOf(a.ipv6Ptr)), "ipv6Ptr");
  check(BytesOf(ValueOf(e.ipv4Ptr)) == BytesOf(ValueOf(a.ipv4Ptr)), "ipv4Ptr");
  check(BytesOf(ValueOf(e.macPtr)) == BytesOf(ValueOf(a.macPtr)), "macPtr");
  check(BytesOf(e.bytes.bytes, e.bytes.length) == BytesOf(a.bytes.bytes, a.bytes.length), "bytes");
  check(BytesOf(e.bytesInPlace.bytes, e.bytesInPlace.length) ==
            BytesOf(a.bytesInPlace.bytes, a.bytesInPlace.length),
        "bytesInPlace");
  check(TextOf(e.text) == TextOf(a.text), "text");
  check(TextOf(e.textInPlace) == TextOf(a.textInPlace), "textInPlace");
  check(e.i64 == a.i64, "i64");
  check(ValueOf(e.i64Ptr) == ValueOf(a.i64Ptr), "i64Ptr");
  check(e.i32 == a.i32, "i32");
  check(ValueOf(e.i32Ptr) == ValueOf(a.i32Ptr), "i32Ptr");
  check(e.pba == a.pba, "pba");
  return out.str();
}

// The callable holds its own copy of the elements, so it can outlive the argument and run more
// than once, as Build needs. The elements run in order between the opening and the closing call;
// an element may itself be a List, and no elements give an empty list.
Calls List(std::vector<Calls> elements) {
  return [elements](XeraExprBuilder* b) {
    XeraExprBuilder_OpenList(b);
    for (const Calls& element : elements) {
      element(b);
    }
    XeraExprBuilder_CloseList(b);
  };
}

}  // namespace Fixture
