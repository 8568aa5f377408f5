#pragma once

// A record with one field of every field type, a counting allocator that can fail, and ways to build
// and hold expressions for the marshaller's tests and benchmark.

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/counting_allocator.h"
#include "xera_expr_builder.h"
#include "xera_expr_marshal.h"

namespace Fixture {

// One field of each type from 0 to 28, in type order, and a present flag for each.
struct AllTypes {
  uint64_t u64;
  uint32_t u32;
  nuk_Bool flag;
  XeraConfigUuidList uuids;
  XeraUuid uuid;
  uint64Range range64;
  uint32Range range32;
  Uint64Pair pair64;
  Uint32Pair pair32;
  Raid1ReadWeights weights;
  XeraIPv6Addr ipv6;
  XeraIPv4Addr ipv4;
  XeraMacAddr mac;
  const uint64_t* u64Ptr;
  const uint32_t* u32Ptr;
  XeraConfigUuidList uuidsInPlace;
  const XeraUuid* uuidPtr;
  const XeraIPv6Addr* ipv6Ptr;
  const XeraIPv4Addr* ipv4Ptr;
  const XeraMacAddr* macPtr;
  XeraUint8Array bytes;
  XeraUint8Array bytesInPlace;
  char* text;
  const char* textInPlace;
  int64_t i64;
  const int64_t* i64Ptr;
  int32_t i32;
  const int32_t* i32Ptr;
  uint64_t pba;
  uint8_t present[29];
};

inline constexpr uint32_t kFieldTypes = 29;

// Positional, without present flags; entry i has field type i.
extern const ExprMshFieldDesc kAllTypesDesc[kFieldTypes + 1];
// Attribute list, with present flags.
extern const ExprMshFieldDesc kAllTypesAttributes[kFieldTypes + 1];

// The entry of one field type alone, as a descriptor.
std::vector<ExprMshFieldDesc> SingleField(ExprMshFieldType type, bool withFlag = false);

// An expression in 8-aligned memory, as in-place fields require.
class Expression {
 public:
  Expression() = default;
  explicit Expression(uint32_t length) : words_((length + 7) / 8), length_(length) {}

  void* data() { return words_.data(); }
  const void* data() const { return words_.data(); }
  uint32_t length() const { return length_; }
  void Resize(uint32_t length) {
    words_.resize((length + 7) / 8);
    length_ = length;
  }
  const uint8_t* begin() const { return static_cast<const uint8_t*>(data()); }
  const uint8_t* end() const { return begin() + length_; }
  friend bool operator==(const Expression& a, const Expression& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::vector<uint64_t> words_;
  uint32_t length_ = 0;
};

// Builder calls that add one expression.
using Calls = std::function<void(XeraExprBuilder*)>;

// A list of the expressions that `elements` add.
Calls List(std::vector<Calls> elements);

// Runs the builder calls twice, to measure and to write. Fails the test if the builder does.
Expression Build(const std::function<void(XeraExprBuilder*)>& calls);

// The whole-buffer writers, through a size-only pass.
Expression WriteStructure(const ExprMshFieldDesc* desc, const void* record);
Expression WriteAttributeList(const ExprMshFieldDesc* desc, const void* record);

// The marshaller's own status for a whole-buffer write, with whatever was written.
NUK_ReturnStatus TryWriteStructure(const ExprMshFieldDesc* desc, const void* record, Expression* out);
NUK_ReturnStatus TryWriteAttributeList(const ExprMshFieldDesc* desc, const void* record, Expression* out);

using Testing::CountingAllocator;

// A record whose every field holds a random value, with the memory behind its pointers. The owning
// fields point into that memory too, so the record must only be written, never freed.
struct RandomRecord {
  AllTypes record{};
  std::vector<XeraUuid> uuids;
  std::vector<uint32_t> weights;
  std::vector<uint8_t> bytes;
  std::string text;
  uint64_t u64;
  uint32_t u32;
  XeraUuid uuid;
  XeraIPv6Addr ipv6;
  XeraIPv4Addr ipv4;
  XeraMacAddr mac;
  int64_t i64;
  int32_t i32;

  RandomRecord(const RandomRecord&) = delete;
  explicit RandomRecord(std::mt19937_64& random);
};

// A zeroed record prepared for reading: the weight list's capacity set as a configuration-tree
// reader would set the mirror count.
AllTypes ReadyToRead(uint32_t mirrors);

// Whether two records hold the same values, comparing what pointers point at, and taking a null
// pointer and an empty text or array as zero. Describes the first difference.
std::string Difference(const AllTypes& expected, const AllTypes& actual);

}  // namespace Fixture
