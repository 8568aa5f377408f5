#include <gtest/gtest.h>

#include <cstring>

#include "field_ops.h"
#include "marshal_fixture.h"
#include "testing/support.h"

namespace {

using namespace Fixture;
using Type = ExprMshFieldType;

const XeraUuid kUuids[2] = {Testing::Uuid(1), Testing::Uuid(2)};
const XeraUuid kUuid = Testing::Uuid(3);
const XeraIPv6Addr kIPv6 = {{0xfe, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}};
const XeraIPv4Addr kIPv4 = {{10, 0, 0, 1}};
const XeraMacAddr kMac = {{0, 0x50, 0x56, 1, 2, 3}};
const uint64_t kU64 = 0x1122334455667788;
const uint32_t kU32 = 0xdeadbeef;
const int64_t kI64 = -5;
const int32_t kI32 = -7;
uint32_t weights[2] = {4, 5};
uint8_t bytes[3] = {9, 8, 7};
char text[] = "ab";

Calls List(const Calls& elements) {
  return [elements](XeraExprBuilder* b) {
    XeraExprBuilder_OpenList(b);
    elements(b);
    XeraExprBuilder_CloseList(b);
  };
}

struct EncodingCase {
  const char* label;
  Type type;
  std::function<void(AllTypes&)> set;
  Calls value;  // As the one element of the record's list.
};

const EncodingCase kEncodings[] = {
    {"uint64", Type::kUint64, [](AllTypes& r) { r.u64 = kU64; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUint64(b, kU64); }},
    {"uint32", Type::kUint32, [](AllTypes& r) { r.u32 = kU32; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUint32(b, kU32); }},
    {"bool", Type::kBool, [](AllTypes& r) { r.flag = 0x40; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUint32(b, 1); }},
    {"uuid list", Type::kUuidList,
     [](AllTypes& r) {
       r.uuids = {const_cast<XeraUuid*>(kUuids), 2, 2};
     },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUUIDArray(b, kUuids, 2); }},
    {"uuid", Type::kUuid, [](AllTypes& r) { r.uuid = kUuid; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUUID(b, &kUuid); }},
    {"uint64 range of one", Type::kUint64Range,
     [](AllTypes& r) {
       r.range64 = {5, 5};
     },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUint64(b, 5); }},
    {"uint64 range", Type::kUint64Range,
     [](AllTypes& r) {
       r.range64 = {5, 9};
     },
     List([](XeraExprBuilder* b) {
       XeraExprBuilder_AddUint64(b, 5);
       XeraExprBuilder_AddUint64(b, 9);
     })},
    {"uint32 range of one", Type::kUint32Range,
     [](AllTypes& r) {
       r.range32 = {3, 3};
     },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUint32(b, 3); }},
    {"uint32 range", Type::kUint32Range,
     [](AllTypes& r) {
       r.range32 = {3, 4};
     },
     List([](XeraExprBuilder* b) {
       XeraExprBuilder_AddUint32(b, 3);
       XeraExprBuilder_AddUint32(b, 4);
     })},
    {"uint64 pair", Type::kUint64Pair,
     [](AllTypes& r) {
       r.pair64 = {2, 1};
     },
     List([](XeraExprBuilder* b) {
       XeraExprBuilder_AddUint64(b, 2);
       XeraExprBuilder_AddUint64(b, 1);
     })},
    {"uint32 pair", Type::kUint32Pair,
     [](AllTypes& r) {
       r.pair32 = {2, 1};
     },
     List([](XeraExprBuilder* b) {
       XeraExprBuilder_AddUint32(b, 2);
       XeraExprBuilder_AddUint32(b, 1);
     })},
    {"read weights", Type::kRaid1ReadWeights,
     [](AllTypes& r) {
       r.weights = {2, weights};
     },
     List([](XeraExprBuilder* b) {
       XeraExprBuilder_AddUint32(b, 4);
       XeraExprBuilder_AddUint32(b, 5);
     })},
    {"ipv6", Type::kIPv6Addr, [](AllTypes& r) { r.ipv6 = kIPv6; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddIPv6Addr(b, &kIPv6); }},
    {"ipv4", Type::kIPv4Addr, [](AllTypes& r) { r.ipv4 = kIPv4; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddIPv4Addr(b, &kIPv4); }},
    {"mac", Type::kMacAddr, [](AllTypes& r) { r.mac = kMac; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUint8Array(b, kMac.bytes, 6); }},
    {"uint64 pointer", Type::kUint64Pointer, [](AllTypes& r) { r.u64Ptr = &kU64; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUint64(b, kU64); }},
    {"null uint64 pointer", Type::kUint64Pointer, [](AllTypes&) {},
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUint64(b, 0); }},
    {"uint32 pointer", Type::kUint32Pointer, [](AllTypes& r) { r.u32Ptr = &kU32; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUint32(b, kU32); }},
    {"uuid list in place", Type::kUuidListPointer,
     [](AllTypes& r) {
       r.uuidsInPlace = {const_cast<XeraUuid*>(kUuids), 2, 2};
     },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUUIDArray(b, kUuids, 2); }},
    {"uuid pointer", Type::kUuidPointer, [](AllTypes& r) { r.uuidPtr = &kUuid; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUUID(b, &kUuid); }},
    {"null uuid pointer", Type::kUuidPointer, [](AllTypes&) {},
     [](XeraExprBuilder* b) {
       const XeraUuid zero{};
       XeraExprBuilder_AddUUID(b, &zero);
     }},
    {"ipv6 pointer", Type::kIPv6AddrPointer, [](AllTypes& r) { r.ipv6Ptr = &kIPv6; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddIPv6Addr(b, &kIPv6); }},
    {"ipv4 pointer", Type::kIPv4AddrPointer, [](AllTypes& r) { r.ipv4Ptr = &kIPv4; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddIPv4Addr(b, &kIPv4); }},
    {"null ipv4 pointer", Type::kIPv4AddrPointer, [](AllTypes&) {},
     [](XeraExprBuilder* b) {
       const XeraIPv4Addr zero{};
       XeraExprBuilder_AddIPv4Addr(b, &zero);
     }},
    {"mac pointer", Type::kMacAddrPointer, [](AllTypes& r) { r.macPtr = &kMac; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUint8Array(b, kMac.bytes, 6); }},
    {"null mac pointer", Type::kMacAddrPointer, [](AllTypes&) {},
     [](XeraExprBuilder* b) {
       const uint8_t zero[6] = {};
       XeraExprBuilder_AddUint8Array(b, zero, 6);
     }},
    {"bytes", Type::kUint8Array,
     [](AllTypes& r) {
       r.bytes = {3, bytes};
     },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUint8Array(b, bytes, 3); }},
    {"bytes in place", Type::kUint8ArrayPointer,
     [](AllTypes& r) {
       r.bytesInPlace = {3, bytes};
     },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUint8Array(b, bytes, 3); }},
    {"string", Type::kString, [](AllTypes& r) { r.text = text; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddString(b, "ab", 2); }},
    {"null string", Type::kString, [](AllTypes&) {},
     [](XeraExprBuilder* b) { XeraExprBuilder_AddString(b, "", 0); }},
    {"string in place", Type::kStringPointer, [](AllTypes& r) { r.textInPlace = "ab"; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddString(b, "ab", 2); }},
    {"int64", Type::kInt64, [](AllTypes& r) { r.i64 = kI64; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddInt64(b, kI64); }},
    {"int64 pointer", Type::kInt64Pointer, [](AllTypes& r) { r.i64Ptr = &kI64; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddInt64(b, kI64); }},
    {"int32", Type::kInt32, [](AllTypes& r) { r.i32 = kI32; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddInt32(b, kI32); }},
    {"int32 pointer", Type::kInt32Pointer, [](AllTypes& r) { r.i32Ptr = &kI32; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddInt32(b, kI32); }},
    {"upit pba", Type::kUpitPba, [](AllTypes& r) { r.pba = kU64; },
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUpitPba(b, &kU64); }},
};

TEST(FieldTypes, EachTypeWritesItsEncodingAndReadsItBack) {
  for (const EncodingCase& c : kEncodings) {
    SCOPED_TRACE(c.label);
    const auto desc = SingleField(c.type);
    AllTypes record{};
    c.set(record);

    const Expression written = WriteStructure(desc.data(), &record);
    EXPECT_EQ(written, Build(List(c.value)));

    CountingAllocator allocator;
    AllTypes back = ReadyToRead(record.weights.count);
    ASSERT_EQ(ExprMsh_UmshSingleStructure(allocator.get(), desc.data(), written.data(), written.length(),
                                          "test", &back),
              NUK_OK);
    EXPECT_EQ(Difference(record, back), "");
    ExprMsh_DeallocStructure(allocator.get(), desc.data(), &back);
    EXPECT_EQ(allocator.Live(), 0u);
  }
}

TEST(FieldTypes, EveryTypeIsCovered) {
  bool covered[kFieldTypes] = {};
  for (const EncodingCase& c : kEncodings) {
    covered[static_cast<uint32_t>(c.type)] = true;
  }
  for (uint32_t type = 0; type < kFieldTypes; ++type) {
    EXPECT_TRUE(covered[type]) << "type " << type;
  }
}

struct RefusalCase {
  Type type;
  Calls value;
  const char* hookText;  // Null when the refusal has no text.
};

void AddText(XeraExprBuilder* b) { XeraExprBuilder_AddString(b, "x", 1); }
void AddWord(XeraExprBuilder* b) { XeraExprBuilder_AddUint32(b, 1); }
void AddSigned64(XeraExprBuilder* b) { XeraExprBuilder_AddInt64(b, 1); }
void AddUnsigned64(XeraExprBuilder* b) { XeraExprBuilder_AddUint64(b, 1); }
void AddShortMac(XeraExprBuilder* b) { XeraExprBuilder_AddUint8Array(b, kMac.bytes, 5); }

constexpr char kValueText[] = "Unexpected value type.";
constexpr char kTokenText[] = "Unexpected token type.";

const RefusalCase kRefusals[] = {
    {Type::kUint64, AddText, kValueText},
    {Type::kUint64, AddSigned64, kValueText},
    {Type::kUint32, AddText, kValueText},
    {Type::kBool, AddText, kValueText},
    {Type::kUuidList, AddText, kValueText},
    {Type::kUuid, AddText, kValueText},
    {Type::kUint64Range, AddText, kValueText},
    {Type::kUint32Range, AddText, kValueText},
    {Type::kUint64Pair, AddText, kTokenText},
    {Type::kUint64Pair, List(AddWord), kValueText},
    {Type::kUint32Pair, AddText, kTokenText},
    {Type::kRaid1ReadWeights, AddText, kTokenText},
    {Type::kIPv6Addr, AddText, kValueText},
    {Type::kIPv4Addr, AddText, kValueText},
    {Type::kMacAddr, AddText, kValueText},
    {Type::kMacAddr, AddShortMac, nullptr},
    {Type::kUint64Pointer, AddSigned64, kValueText},
    {Type::kUint32Pointer, AddText, kValueText},
    {Type::kUuidListPointer, AddText, kValueText},
    {Type::kUuidPointer, AddText, kValueText},
    {Type::kIPv6AddrPointer, AddText, kValueText},
    {Type::kIPv4AddrPointer, AddText, kValueText},
    {Type::kMacAddrPointer, AddShortMac, nullptr},
    {Type::kUint8Array, AddText, kValueText},
    {Type::kUint8ArrayPointer, AddText, kValueText},
    {Type::kString, AddWord, kValueText},
    {Type::kStringPointer, AddWord, kValueText},
    {Type::kInt64, AddUnsigned64, kValueText},
    {Type::kInt64Pointer, AddUnsigned64, kValueText},
    {Type::kInt32, AddWord, kValueText},
    {Type::kInt32Pointer, AddWord, kValueText},
    {Type::kUpitPba, AddUnsigned64, kValueText},
};

TEST(FieldTypes, WrongValuesAreRefused) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const auto desc = SingleField(c.type);
    const Expression input = Build(List(c.value));
    const Testing::LogCapture log;
    CountingAllocator allocator;
    AllTypes back = ReadyToRead(2);
    EXPECT_EQ(ExprMsh_UmshSingleStructure(allocator.get(), desc.data(), input.data(), input.length(), "test",
                                          &back),
              NUK_BAD_PARAM);
    if (c.hookText != nullptr) {
      EXPECT_TRUE(log.Contains(c.hookText));
    } else {
      EXPECT_FALSE(log.Contains("Unexpected"));
    }
    EXPECT_EQ(allocator.Live(), 0u);
  }
}

TEST(FieldTypes, RangesKeepTheirOrder) {
  for (const Type type : {Type::kUint64Range, Type::kUint32Range}) {
    const auto desc = SingleField(type);
    AllTypes record{};
    record.range64 = {9, 5};
    record.range32 = {9, 5};
    const Testing::LogCapture log;
    Expression out;
    EXPECT_EQ(TryWriteStructure(desc.data(), &record, &out), NUK_BAD_PARAM);
    EXPECT_TRUE(log.Contains("exprmsh:  Property range"));
    EXPECT_TRUE(log.Contains(": lower bounds of range larger than upper bounds."));

    const Expression reversed = Build(List(List([type](XeraExprBuilder* b) {
      for (const uint32_t value : {9u, 5u}) {
        type == Type::kUint64Range ? XeraExprBuilder_AddUint64(b, value)
                                   : XeraExprBuilder_AddUint32(b, value);
      }
    })));
    AllTypes back{};
    EXPECT_EQ(ExprMsh_UmshSingleStructure(&exprDefaultAlloc, desc.data(), reversed.data(), reversed.length(),
                                          "test", &back),
              NUK_BAD_PARAM);
    EXPECT_TRUE(log.Contains("exprmsh:  Upper bound of range lower than lower range for property range"));
  }
}

TEST(FieldTypes, EmptyAndNullStringsAreOneAndTheSame) {
  for (char* value : {static_cast<char*>(nullptr), const_cast<char*>("")}) {
    const auto desc = SingleField(Type::kString);
    AllTypes record{};
    record.text = value;
    const Expression written = WriteStructure(desc.data(), &record);
    EXPECT_EQ(written.length(), 16u);  // The list's header carries the string, whose payload is the NUL.

    CountingAllocator allocator;
    AllTypes back{};
    back.text = text;  // A value that the input replaces.
    ASSERT_EQ(ExprMsh_UmshSingleStructure(allocator.get(), desc.data(), written.data(), written.length(),
                                          "test", &back),
              NUK_OK);
    EXPECT_EQ(back.text, nullptr);
    EXPECT_EQ(allocator.Calls(), 0u);
  }
}

Expression WeightList(std::initializer_list<uint32_t> values) {
  return Build(List(List([values](XeraExprBuilder* b) {
    for (const uint32_t value : values) {
      XeraExprBuilder_AddUint32(b, value);
    }
  })));
}

TEST(FieldTypes, ReadWeightsFillUpToTheMirrorCount) {
  const auto desc = SingleField(Type::kRaid1ReadWeights);
  CountingAllocator allocator;

  AllTypes back = ReadyToRead(3);
  const Expression one = WeightList({7});
  ASSERT_EQ(
      ExprMsh_UmshSingleStructure(allocator.get(), desc.data(), one.data(), one.length(), "test", &back),
      NUK_OK);
  ASSERT_EQ(back.weights.count, 3u);
  EXPECT_EQ(std::vector<uint32_t>(back.weights.weights, back.weights.weights + 3),
            (std::vector<uint32_t>{7, 0, 0}));
  ExprMsh_DeallocStructure(allocator.get(), desc.data(), &back);

  back = ReadyToRead(3);
  const Expression none = WeightList({});
  ASSERT_EQ(
      ExprMsh_UmshSingleStructure(allocator.get(), desc.data(), none.data(), none.length(), "test", &back),
      NUK_OK);
  EXPECT_EQ(back.weights.count, 0u);
  EXPECT_EQ(back.weights.weights, nullptr);

  for (const uint32_t mirrors : {0u, 1u}) {
    const Testing::LogCapture log;
    back = ReadyToRead(mirrors);
    const Expression two = WeightList({1, 2});
    EXPECT_EQ(
        ExprMsh_UmshSingleStructure(allocator.get(), desc.data(), two.data(), two.length(), "test", &back),
        NUK_BAD_PARAM);
    EXPECT_TRUE(log.Contains("exprmsh: RAID1 read weight list is larger than number of mirrors."));
  }
  EXPECT_EQ(allocator.Live(), 0u);
}

// A count without weights, as a record prepared for a read that never came holds, counts as zeros.
TEST(FieldTypes, AllZeroWeightsAreDefaultAndLoseTheirCount) {
  const auto desc = SingleField(Type::kRaid1ReadWeights, true);
  uint32_t zeros[2] = {};
  for (uint32_t* weights : {zeros, static_cast<uint32_t*>(nullptr)}) {
    SCOPED_TRACE(weights != nullptr ? "zeros" : "no weights");
    AllTypes record{};
    record.weights = {2, weights};
    EXPECT_EQ(WriteStructure(desc.data(), &record), WeightList({0, 0}));
    const Expression written = WriteAttributeList(desc.data(), &record);
    EXPECT_EQ(written.length(), 8u);
    EXPECT_EQ(record.weights.count, 0u);
    EXPECT_EQ(record.weights.weights, weights);  // Still the owner's to free.
  }
}

TEST(FieldTypes, InPlaceFieldsPointIntoTheInputAndOwnNothing) {
  AllTypes record{};
  record.u64Ptr = &kU64;
  record.u32Ptr = &kU32;
  record.uuidsInPlace = {const_cast<XeraUuid*>(kUuids), 2, 2};
  record.uuidPtr = &kUuid;
  record.ipv6Ptr = &kIPv6;
  record.ipv4Ptr = &kIPv4;
  record.macPtr = &kMac;
  record.bytesInPlace = {3, bytes};
  record.textInPlace = "ab";
  record.i64Ptr = &kI64;
  record.i32Ptr = &kI32;
  const Expression written = WriteStructure(kAllTypesDesc, &record);

  CountingAllocator allocator;
  AllTypes back = ReadyToRead(0);
  ASSERT_EQ(ExprMsh_UmshSingleStructure(allocator.get(), kAllTypesDesc, written.data(), written.length(),
                                        "test", &back),
            NUK_OK);
  EXPECT_EQ(Difference(record, back), "");
  const auto inside = [&written](const void* address) {
    return address >= written.begin() && address < written.end();
  };
  for (const void* address :
       {static_cast<const void*>(back.u64Ptr), static_cast<const void*>(back.u32Ptr),
        static_cast<const void*>(back.uuidsInPlace.uuids), static_cast<const void*>(back.uuidPtr),
        static_cast<const void*>(back.ipv6Ptr), static_cast<const void*>(back.ipv4Ptr),
        static_cast<const void*>(back.macPtr), static_cast<const void*>(back.bytesInPlace.bytes),
        static_cast<const void*>(back.textInPlace), static_cast<const void*>(back.i64Ptr),
        static_cast<const void*>(back.i32Ptr)}) {
    EXPECT_TRUE(inside(address));
  }
  ExprMsh_DeallocStructure(allocator.get(), kAllTypesDesc, &back);
  EXPECT_EQ(allocator.Calls(), 0u);
}

// A builder that has failed for good makes every writer log its routine's name.
TEST(FieldTypes, WritersNameTheirRoutineWhenTheBuilderFails) {
  const std::pair<Type, const char*> kRoutines[] = {
      {Type::kUint64, "ExprMshuint64"},
      {Type::kUint32, "ExprMshuint32"},
      {Type::kBool, "ExprMshnuk_Bool"},
      {Type::kUuidList, "ExprMshXeraConfigUuidList"},
      {Type::kUuid, "ExprMshXeraUuid"},
      {Type::kUint64Range, "ExprMshuint64"},
      {Type::kUint32Range, "ExprMshuint32"},
      {Type::kUint64Pair, "ExprMshUint64Pair"},
      {Type::kUint32Pair, "ExprMshUint32Pair"},
      {Type::kRaid1ReadWeights, "ExprMshRaid1ReadWeights"},
      {Type::kIPv6Addr, "ExprMshXeraIPv6Addr"},
      {Type::kIPv4Addr, "ExprMshXeraIPv4Addr"},
      {Type::kMacAddr, "ExprMshXeraMacAddr"},
      {Type::kUint64Pointer, "ExprMshuint64Pointer"},
      {Type::kUint32Pointer, "ExprMshuint32Pointer"},
      {Type::kUuidListPointer, "ExprMshXeraConfigUuidList"},
      {Type::kUuidPointer, "ExprMshXeraUuidPointer"},
      {Type::kIPv6AddrPointer, "ExprMshXeraIPv6AddrPointer"},
      {Type::kIPv4AddrPointer, "ExprMshXeraIPv4AddrPointer"},
      {Type::kMacAddrPointer, "ExprMshXeraMacAddrPointer"},
      {Type::kUint8Array, "ExprMshXeraUint8Array"},
      {Type::kUint8ArrayPointer, "ExprMshXeraUint8Array"},
      {Type::kString, "ExprMshXeraString"},
      {Type::kStringPointer, "ExprMshXeraString"},
      {Type::kInt64, "ExprMshint64"},
      {Type::kInt64Pointer, "ExprMshint64Pointer"},
      {Type::kInt32, "ExprMshint32"},
      {Type::kInt32Pointer, "ExprMshint32Pointer"},
      {Type::kUpitPba, "ExprMshUpitPba"},
  };
  AllTypes record{};
  record.range64 = {1, 1};
  for (const auto& [type, routine] : kRoutines) {
    SCOPED_TRACE(routine);
    XeraExprBuilder builder;
    XeraExprBuilder_Init(&builder, nullptr, 0);
    XeraExprBuilder_AddUint32(&builder, 1);
    ASSERT_EQ(XeraExprBuilder_AddUint32(&builder, 2), NUK_BAD_PARAM_COUNT);  // Sticky from now on.

    const Testing::LogCapture log;
    const auto desc = SingleField(type);
    EXPECT_EQ(ExprMsh::MarshalField(&builder, desc.data(), &record), NUK_BAD_PARAM_COUNT);
    EXPECT_TRUE(log.Contains(std::string("exprmsh: Error adding expression at ") + routine + " "));
  }
}

TEST(FieldTypes, UnknownTypesAndIncompleteCustomEntriesAreRefused) {
  AllTypes record{};
  for (const ExprMshFieldDesc field : {ExprMshFieldDesc{static_cast<Type>(30), 0, 0, "bad"},
                                       ExprMshFieldDesc{Type::kCustom, 0, 0, "custom"}}) {
    const ExprMshFieldDesc desc[] = {field, kExprMshEnd};
    Expression out;
    EXPECT_EQ(TryWriteStructure(desc, &record, &out), NUK_BAD_PARAM);
    const Expression input = Build(List(AddWord));
    EXPECT_EQ(
        ExprMsh_UmshSingleStructure(&exprDefaultAlloc, desc, input.data(), input.length(), "test", &record),
        NUK_BAD_PARAM);
  }
}

}  // namespace
