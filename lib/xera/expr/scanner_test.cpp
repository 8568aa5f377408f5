/*
 * Checks the scanner's measuring, validation, format-driven extraction and typed getters against
 * expressions written as hex or made with XeraExprBuilder. AllKinds supplies one list of thirteen
 * operands, and three of the tests address its elements by fixed byte offsets. Adding, removing or
 * resizing an operand there shifts the ones behind it, so the constants in those tests must move
 * with it.
 */
#include "xera_expr_scanner.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/uuid.h"
#include "expr_fixture.h"
#include "testing/support.h"

namespace {

using ExprTesting::Build;
using ExprTesting::Bytes;
using ExprTesting::Concat;
using ExprTesting::Element;
using ExprTesting::Hex;
using ExprTesting::Value;
using Type = XeraExprValueType;

constexpr uint8_t kList = kXeraExprOpList;

uint32_t Length(const Bytes& bytes) { return static_cast<uint32_t>(bytes.size()); }

// The length passed leaves out the NUL, yet the stored string has it: "text" goes in with 4 and is
// read back with 5.
void AddString(XeraExprBuilder* builder, const char* text) {
  XeraExprBuilder_AddString(builder, text, static_cast<uint32_t>(strlen(text)));
}

TEST(ExprScanner, MeasuresOneExpressionWithinItsBound) {
  // The list's header carries the 1 itself, in 8 bytes. The string is 3 bytes with its NUL, padded
  // to 8 behind a header of its own, so the whole is 8 + 16 = 24.
  const Bytes listOfTwo = Hex("0E 03 02 00 01 00 00 00 | 0D 07 01 00 03 00 00 00 | 61 62 00 00 00 00 00 00");
  // The outer header holds no value, only the count of two, which leaves one operand pending. The
  // inner list of one adds none; its 5 ends the first operand at 16, and the 7 then ends the
  // expression at 24.
  const Bytes nested = Hex("0E 0A 02 00 08 00 00 00 | 0E 03 01 00 05 00 00 00 | 0D 03 01 00 07 00 00 00");
  // Each operator shares a header with its first operand, so 8 bytes for the 1, 16 for the 2 and
  // 16 for "c" give 40.
  const Bytes ternary = Build([](XeraExprBuilder* b) {
    XeraExprBuilder_AddOperator(b, 12);
    XeraExprBuilder_AddUint32(b, 1);
    XeraExprBuilder_AddOperator(b, 15);
    XeraExprBuilder_AddUint64(b, 2);
    AddString(b, "c");
  });
  // The bounds of 8 and 20 fail at different checks: at 8 nothing is left for the second header,
  // at 20 that header fits but its 16-byte element exceeds the 12 bytes left. In the last case the
  // bound of 0 means none; 8 + 4294967287 bytes, padded to 4294967296, are more than 32 bits can
  // say, so the header alone is enough to refuse it and no payload is needed.
  const struct {
    const char* name;
    Bytes bytes;
    uint32_t bound;
    NUK_ReturnStatus status;
    uint32_t size;
  } cases[] = {
      {"a list", listOfTwo, Length(listOfTwo), NUK_OK, 24},
      {"a list without a bound", listOfTwo, kXeraExprNoBound, NUK_OK, 24},
      {"a nested first operand", nested, Length(nested), NUK_OK, 24},
      {"operators", ternary, Length(ternary), NUK_OK, 40},
      {"the empty list", Hex("0E 0B 00 00 00 00 00 00"), 8, NUK_OK, 8},
      {"the first of two values", Concat({Value(Type::kUint32, 1), Value(Type::kUint32, 2)}), 16, NUK_OK, 8},
      {"a bound below a header", listOfTwo, 7, NUK_BAD_PARAM, 0},
      {"a header past the bound", listOfTwo, 8, NUK_BAD_PARAM, 0},
      {"a payload past the bound", listOfTwo, 20, NUK_BAD_PARAM, 0},
      {"a string of no bytes", Value(Type::kString, 0), 8, NUK_BAD_PARAM, 0},
      {"a string without its NUL", Value(Type::kString, 2, {'a', 'b', 0, 0, 0, 0, 0, 0}), 16, NUK_BAD_PARAM,
       0},
      {"operator 0", Element(0, Type::kUint32, 1, 0), 8, NUK_BAD_PARAM, 0},
      {"operator 16", Element(16, Type::kUint32, 1, 0), 8, NUK_BAD_PARAM, 0},
      {"value type 0", Value(Type::kNone, 0), 8, NUK_BAD_PARAM, 0},
      {"value type 15", Value(static_cast<Type>(15), 0), 8, NUK_BAD_PARAM, 0},
      {"a list that would need more than 4 GiB", Element(kList, Type::kUint8Array, 2, UINT32_MAX - 8), 0,
       NUK_BAD_PARAM, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The size is stored only on success, so a failing case must leave this 0 in place.
    uint32_t size = 0;
    EXPECT_EQ(XeraExprScanner_GetExprSize(c.bytes.data(), c.bound, &size), c.status);
    EXPECT_EQ(size, c.size);
  }
  uint32_t size = 0;
  EXPECT_EQ(XeraExprScanner_GetExprSize(nullptr, 8, &size), NUK_BAD_PARAM);
}

TEST(ExprScanner, ValidatesExactlyOneExpression) {
  const Bytes list = Hex("0E 03 02 00 01 00 00 00 | 0D 03 01 00 02 00 00 00");
  // Measuring stops at 16 and never reads the zero bytes behind the list; it is the comparison of
  // 16 with the claimed 24 that fails.
  const Bytes longer = Concat({list, Bytes(8)});
  EXPECT_TRUE(XeraExprScanner_IsValidExpr(list.data(), 16));
  EXPECT_FALSE(XeraExprScanner_IsValidExpr(longer.data(), 24));
  EXPECT_FALSE(XeraExprScanner_IsValidExpr(list.data(), 8));
  // Length 0 is refused before measuring, where it would stand for no bound and let this list
  // pass.
  EXPECT_FALSE(XeraExprScanner_IsValidExpr(list.data(), 0));
  EXPECT_FALSE(XeraExprScanner_IsValidExpr(nullptr, 16));
}

// A record of every kind of value, and the list around it.
struct AllKinds {
  AllKinds()
      : bytes(Build([this](XeraExprBuilder* b) {
          // The operands start at offsets 0, 8, 16, 24, 32, 48, 64, 80, 104, 128, 144, 160 and
          // 200. The first sits in the list's own header, and the empty list ends the record at
          // 208.
          XeraExprBuilder_OpenList(b);
          XeraExprBuilder_AddUint32(b, 1);
          XeraExprBuilder_AddInt32(b, -2);
          XeraExprBuilder_AddSymbol(b, 3);
          XeraExprBuilder_AddIPv4Addr(b, &ipv4);
          XeraExprBuilder_AddUint64(b, 5);
          XeraExprBuilder_AddInt64(b, -6);
          XeraExprBuilder_AddUpitPba(b, &pba);
          XeraExprBuilder_AddUUID(b, &uuids[0]);
          XeraExprBuilder_AddIPv6Addr(b, &ipv6);
          AddString(b, "text");
          XeraExprBuilder_AddUint8Array(b, array, sizeof array);
          XeraExprBuilder_AddUUIDArray(b, uuids, 2);
          XeraExprBuilder_OpenList(b);
          XeraExprBuilder_CloseList(b);
          XeraExprBuilder_CloseList(b);
        })) {}

  const XeraIPv4Addr ipv4 = {{10, 1, 2, 3}};
  const XeraIPv6Addr ipv6 = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  const uint64_t pba = 7;
  const XeraUuid uuids[2] = {Testing::Uuid(8), Testing::Uuid(9)};
  const uint8_t array[3] = {1, 2, 3};
  // Members are initialized in the order of their declaration, so this one must stay last: the
  // callback given to Build reads the addresses, the PBA, the UUIDs and the array above.
  const Bytes bytes;
};

TEST(ExprScanner, ExtractsEveryKindOfOperand) {
  const AllKinds record;
  const uint8_t* base = record.bytes.data();
  uint32_t offset = 0;
  uint32_t count = 0;
  const void* first = nullptr;
  ASSERT_EQ(XeraExprScanner_GetArgs(base, &offset, "%E", &count, &first), NUK_OK);
  EXPECT_EQ(count, 13u);
  EXPECT_EQ(first, base);
  EXPECT_EQ(offset, record.bytes.size());

  uint32_t u32 = 0, i32 = 0, ipv4 = 0, stringLength = 0, arrayLength = 0, uuidCount = 0, emptyCount = 9;
  const uint32_t* symbol = nullptr;
  uint64_t u64 = 0, pba = 0;
  const uint64_t* i64 = nullptr;
  XeraUuid uuid{};
  XeraIPv6Addr ipv6{};
  const XeraIPv6Addr* ipv6Address = nullptr;
  const char* string = nullptr;
  const uint8_t* array = nullptr;
  const XeraUuid* uuids = nullptr;
  // Starts at a real address, as emptyCount starts at 9, so the null and the 0 expected below must
  // have been stored by %E.
  const void* empty = base;
  offset = 0;
  // The outputs must follow the format in order and type: the first nine conversions take one
  // each, while %s, %p, %U and %E take a length or count and then an address. Nothing opens the
  // list; %b at offset 0 reads the 1 in its header.
  ASSERT_EQ(XeraExprScanner_GetArgs(base, &offset, " %b %d\t%B %a4 %l %L %P %u %a6\n%s %p %U %E", &u32, &i32,
                                    &symbol, &ipv4, &u64, &i64, &pba, &uuid, &ipv6, &stringLength, &string,
                                    &arrayLength, &array, &uuidCount, &uuids, &emptyCount, &empty),
            NUK_OK);
  EXPECT_EQ(offset, record.bytes.size());
  EXPECT_EQ(u32, 1u);
  EXPECT_EQ(static_cast<int32_t>(i32), -2);
  // The inline value lies 4 bytes into an element, and the symbol's element starts at 16.
  EXPECT_EQ(symbol, reinterpret_cast<const uint32_t*>(base + 20));
  EXPECT_EQ(*symbol, 3u);
  EXPECT_EQ(std::memcmp(&ipv4, record.ipv4.bytes, 4), 0);
  EXPECT_EQ(u64, 5u);
  EXPECT_EQ(static_cast<int64_t>(*i64), -6);
  EXPECT_EQ(pba, 7u);
  EXPECT_EQ(uuid, record.uuids[0]);
  EXPECT_EQ(std::memcmp(ipv6.bytes, record.ipv6.bytes, 16), 0);
  EXPECT_EQ(stringLength, 5u);
  EXPECT_STREQ(string, "text");
  EXPECT_EQ(arrayLength, 3u);
  EXPECT_EQ(std::memcmp(array, record.array, 3), 0);
  EXPECT_EQ(uuidCount, 2u);
  EXPECT_EQ(uuids[1], record.uuids[1]);
  EXPECT_EQ(emptyCount, 0u);
  EXPECT_EQ(empty, nullptr);

  // The address forms point into the buffer.
  offset = 8 * 13;  // The IPv6 address.
  ASSERT_EQ(XeraExprScanner_GetArgs(base, &offset, "%A6", &ipv6Address), NUK_OK);
  EXPECT_EQ(std::memcmp(ipv6Address->bytes, record.ipv6.bytes, 16), 0);
  const uint32_t* symbolAddress = nullptr;
  const uint32_t* ipv4Address = nullptr;
  offset = 16;  // The symbol, then the IPv4 address.
  ASSERT_EQ(XeraExprScanner_GetArgs(base, &offset, "%D%A4", &symbolAddress, &ipv4Address), NUK_OK);
  EXPECT_EQ(symbolAddress, reinterpret_cast<const uint32_t*>(base + 20));
  EXPECT_EQ(ipv4Address, reinterpret_cast<const uint32_t*>(base + 28));
  EXPECT_EQ(offset, 32u);
}

TEST(ExprScanner, ExtractsOperatorsWithTheirOperands) {
  const Bytes binary = Build([](XeraExprBuilder* b) {
    XeraExprBuilder_AddOperator(b, 2);
    AddString(b, "a");
    AddString(b, "b");
  });
  uint32_t offset = 0, op = 0;
  Type firstType{}, secondType{};
  const void* first = nullptr;
  const void* second = nullptr;
  ASSERT_EQ(
      XeraExprScanner_GetArgs(binary.data(), &offset, "%o2", &op, &firstType, &first, &secondType, &second),
      NUK_OK);
  EXPECT_EQ(op, 2u);
  EXPECT_EQ(firstType, Type::kString);
  // The operator and its first operand share a header, so this address is the operator's own. "a"
  // takes 8 + 2 bytes, padded to 16, which is where the second operand starts.
  EXPECT_EQ(first, binary.data());
  EXPECT_EQ(secondType, Type::kString);
  EXPECT_EQ(second, binary.data() + 16);
  EXPECT_EQ(offset, 32u);
  offset = 0;
  // Operator 2 takes two operands, so formats for one and for three are refused, and the offset
  // stays where it was.
  EXPECT_EQ(XeraExprScanner_GetArgs(binary.data(), &offset, "%o1", &op, &firstType, &first), NUK_BAD_PARAM);
  EXPECT_EQ(XeraExprScanner_GetArgs(binary.data(), &offset, "%o3", &op, &firstType, &first), NUK_BAD_PARAM);
  EXPECT_EQ(offset, 0u);

  // Operands that are expressions: the first follows the operator's header, the second is taken whole.
  const Bytes nested = Build([](XeraExprBuilder* b) {
    XeraExprBuilder_AddOperator(b, 3);
    XeraExprBuilder_AddOperator(b, 1);
    XeraExprBuilder_AddUint32(b, 1);
    XeraExprBuilder_OpenList(b);
    XeraExprBuilder_AddUint32(b, 2);
    XeraExprBuilder_AddUint32(b, 3);
    XeraExprBuilder_CloseList(b);
  });
  ASSERT_EQ(
      XeraExprScanner_GetArgs(nested.data(), &offset, "%o2", &op, &firstType, &first, &secondType, &second),
      NUK_OK);
  EXPECT_EQ(op, 3u);
  EXPECT_EQ(firstType, Type::kNested);
  // Unlike a plain first operand, a nested one is handed back 8 bytes on, where its own header
  // begins.
  EXPECT_EQ(first, nested.data() + 8);
  EXPECT_EQ(secondType, Type::kUint32);  // The list's header carries its first operand.
  EXPECT_EQ(second, nested.data() + 16);
  EXPECT_EQ(offset, nested.size());
  offset = 8;
  ASSERT_EQ(XeraExprScanner_GetArgs(nested.data(), &offset, "%o1", &op, &firstType, &first), NUK_OK);
  EXPECT_EQ(op, 1u);
  EXPECT_EQ(offset, 16u);
}

TEST(ExprScanner, RejectsBadFormatsAndElementsOfAnotherKind) {
  const AllKinds record;
  // The cases that succeed store at most one 32-bit word. A new successful case with another
  // conversion needs outputs that match it.
  uint32_t word = 0, length = 0;
  const void* address = nullptr;
  // Offset 0 is the list's header with its uint32, which is no operator, so %o1 fails there; %E at
  // 8 fails because a plain value is no list. The other offsets pick a wrong kind for their
  // conversion: 32 a uint64, 64 the PBA, 80 a UUID, 144 the byte array and 160 the UUID array.
  const struct {
    const char* format;
    uint32_t offset;
    NUK_ReturnStatus status;
  } cases[] = {
      {"%b", 0, NUK_OK},          {"x,%b;", 0, NUK_OK},       {"", 0, NUK_OK},
      {"%", 0, NUK_BAD_PARAM},    {"%%", 0, NUK_BAD_PARAM},   {"% b", 0, NUK_BAD_PARAM},
      {"%x", 0, NUK_BAD_PARAM},   {"%a5", 0, NUK_BAD_PARAM},  {"%o4", 0, NUK_BAD_PARAM},
      {"b", 0, NUK_BAD_PARAM},    {"%b4", 0, NUK_BAD_PARAM},  {"%s", 0, NUK_BAD_PARAM},
      {"%l", 0, NUK_BAD_PARAM},   {"%E", 8, NUK_BAD_PARAM},   {"%o1", 0, NUK_BAD_PARAM},
      {"%b", 32, NUK_BAD_PARAM},  {"%P", 32, NUK_BAD_PARAM},  {"%u", 64, NUK_BAD_PARAM},
      {"%a4", 80, NUK_BAD_PARAM}, {"%U", 144, NUK_BAD_PARAM}, {"%p", 160, NUK_BAD_PARAM},
  };
  for (const auto& c : cases) {
    uint32_t offset = c.offset;
    EXPECT_EQ(XeraExprScanner_GetArgs(record.bytes.data(), &offset, c.format, &word, &length, &address),
              c.status)
        << c.format;
  }
}

TEST(ExprScanner, GettersServeTheirTypesOnly) {
  const AllKinds record;
  const uint8_t* base = record.bytes.data();
  const uint8_t* const symbol = base + 16;
  const uint8_t* const ipv4 = base + 24;
  const uint8_t* const u64 = base + 32;
  const uint8_t* const pba = base + 64;
  const uint8_t* const string = base + 128;
  const uint8_t* const uuids = base + 160;

  uint32_t word = 0;
  const uint32_t* wordAddress = &word;
  EXPECT_EQ(XeraExprScanner_GetInt32Value(symbol, Type::kSymbol, &word), NUK_OK);
  EXPECT_EQ(word, 3u);
  EXPECT_EQ(XeraExprScanner_GetInt32Value(ipv4, Type::kUint32, &word), NUK_OK);
  EXPECT_EQ(XeraExprScanner_GetInt32Ptr(symbol, Type::kInt32, &wordAddress), NUK_OK);
  EXPECT_EQ(*wordAddress, 3u);
  EXPECT_EQ(XeraExprScanner_GetInt32Value(symbol, Type::kIPv4Addr, &word), NUK_BAD_PARAM);
  EXPECT_EQ(XeraExprScanner_GetInt32Value(u64, Type::kUint32, &word), NUK_NOT_FOUND);
  EXPECT_EQ(XeraExprScanner_GetInt32Ptr(u64, Type::kUint32, &wordAddress), NUK_NOT_FOUND);
  EXPECT_EQ(wordAddress, nullptr);

  uint64_t value = 0;
  const uint64_t* valueAddress = &value;
  EXPECT_EQ(XeraExprScanner_GetInt64Value(u64, Type::kInt64, &value), NUK_OK);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(XeraExprScanner_GetInt64Ptr(u64, Type::kUint64, &valueAddress), NUK_OK);
  EXPECT_EQ(valueAddress, reinterpret_cast<const uint64_t*>(u64 + 8));
  EXPECT_EQ(XeraExprScanner_GetInt64Value(u64, Type::kUint32, &value), NUK_BAD_PARAM);
  EXPECT_EQ(XeraExprScanner_GetInt64Ptr(pba, Type::kUint64, &valueAddress), NUK_NOT_FOUND);
  EXPECT_EQ(valueAddress, nullptr);
  EXPECT_EQ(XeraExprScanner_GetUpitPbaValue(pba, Type::kUpitPba, &value), NUK_OK);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(XeraExprScanner_GetUpitPbaValue(pba, Type::kUint64, &value), NUK_BAD_PARAM);
  EXPECT_EQ(XeraExprScanner_GetUpitPbaValue(u64, Type::kUpitPba, &value), NUK_NOT_FOUND);

  uint32_t length = 0;
  const uint8_t* bytes = nullptr;
  EXPECT_EQ(XeraExprScanner_GetUint8Ptr(string, Type::kString, &length, &bytes), NUK_OK);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(bytes, string + 8);
  EXPECT_EQ(XeraExprScanner_GetUint8Ptr(uuids, Type::kUuidArray, &length, &bytes), NUK_OK);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(XeraExprScanner_GetUint8Ptr(uuids, Type::kUint8Array, &length, &bytes), NUK_OK);
  EXPECT_EQ(length, 32u);
  // This refusal leaves length at 32 and bytes at the UUIDs, so the 0 and null expected at the end
  // come from the miss on the symbol.
  EXPECT_EQ(XeraExprScanner_GetUint8Ptr(string, Type::kUint32, &length, &bytes), NUK_BAD_PARAM);
  // A 32-bit value has no payload, so its number must not pass for a length.
  EXPECT_EQ(XeraExprScanner_GetUint8Ptr(symbol, Type::kUint8Array, &length, &bytes), NUK_NOT_FOUND);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(bytes, nullptr);
}

}  // namespace
