#include "xera_expr_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "expr_fixture.h"
#include "testing/support.h"

namespace {

using ExprTesting::Bytes;
using ExprTesting::Hex;
using ExprTesting::Steps;

void AddString(XeraExprBuilder* builder, std::string_view text) {
  XeraExprBuilder_AddString(builder, text.data(), static_cast<uint32_t>(text.size()));
}

struct Example {
  const char* name;
  Steps steps;
  const char* bytes;
};

const XeraUuid kUuid = *XeraUuid::Parse("00112233-4455-6677-8899-aabbccddeeff");
const XeraUuid kUuids[2] = {kUuid, Testing::Uuid(1)};
const uint8_t kArray[3] = {0xAB, 0xCD, 0xEF};
const XeraIPv4Addr kIPv4 = {{10, 0, 0, 1}};
const XeraIPv6Addr kIPv6 = {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
const uint64_t kPba = 0x0102030405060708;

const Example kExamples[] = {
    {"list of a number and a string",
     [](XeraExprBuilder* b) {
       XeraExprBuilder_OpenList(b);
       XeraExprBuilder_AddUint32(b, 1);
       AddString(b, "ab");
       XeraExprBuilder_CloseList(b);
     },
     "0E 03 02 00 01 00 00 00 | 0D 07 01 00 03 00 00 00 | 61 62 00 00 00 00 00 00"},
    {"list whose first operand is a list",
     [](XeraExprBuilder* b) {
       XeraExprBuilder_OpenList(b);
       XeraExprBuilder_OpenList(b);
       XeraExprBuilder_AddUint32(b, 5);
       XeraExprBuilder_CloseList(b);
       XeraExprBuilder_AddUint32(b, 7);
       XeraExprBuilder_CloseList(b);
     },
     "0E 0A 02 00 08 00 00 00 | 0E 03 01 00 05 00 00 00 | 0D 03 01 00 07 00 00 00"},
    {"empty list",
     [](XeraExprBuilder* b) {
       XeraExprBuilder_OpenList(b);
       XeraExprBuilder_CloseList(b);
     },
     "0E 0B 00 00 00 00 00 00"},
    {"list whose first operand is the empty list",
     [](XeraExprBuilder* b) {
       XeraExprBuilder_OpenList(b);
       XeraExprBuilder_OpenList(b);
       XeraExprBuilder_CloseList(b);
       XeraExprBuilder_AddUint32(b, 7);
       XeraExprBuilder_CloseList(b);
     },
     "0E 0A 02 00 08 00 00 00 | 0E 0B 00 00 00 00 00 00 | 0D 03 01 00 07 00 00 00"},
    {"three levels of first operands",
     [](XeraExprBuilder* b) {
       XeraExprBuilder_OpenList(b);
       XeraExprBuilder_OpenList(b);
       XeraExprBuilder_OpenList(b);
       XeraExprBuilder_AddUint32(b, 5);
       XeraExprBuilder_CloseList(b);
       XeraExprBuilder_CloseList(b);
       XeraExprBuilder_CloseList(b);
     },
     "0E 0A 01 00 10 00 00 00 | 0E 0A 01 00 08 00 00 00 | 0E 03 01 00 05 00 00 00"},
    {"binary operator",
     [](XeraExprBuilder* b) {
       XeraExprBuilder_AddOperator(b, 2);
       XeraExprBuilder_AddUint32(b, 1);
       AddString(b, "ab");
     },
     "02 03 02 00 01 00 00 00 | 0D 07 01 00 03 00 00 00 | 61 62 00 00 00 00 00 00"},
    {"operators close themselves, and their parents",
     [](XeraExprBuilder* b) {
       XeraExprBuilder_AddOperator(b, 1);
       XeraExprBuilder_AddOperator(b, 12);
       XeraExprBuilder_AddSymbol(b, 1);
       XeraExprBuilder_AddSymbol(b, 2);
       XeraExprBuilder_AddSymbol(b, 3);
     },
     "01 0A 01 00 18 00 00 00 | 0C 05 03 00 01 00 00 00 | 0D 05 01 00 02 00 00 00 | 0D 05 01 00 03 00 00 00"},
    {"unsigned 64-bit", [](XeraExprBuilder* b) { XeraExprBuilder_AddUint64(b, kPba); },
     "0D 01 01 00 00 00 00 00 | 08 07 06 05 04 03 02 01"},
    {"signed 64-bit", [](XeraExprBuilder* b) { XeraExprBuilder_AddInt64(b, -2); },
     "0D 02 01 00 00 00 00 00 | FE FF FF FF FF FF FF FF"},
    {"signed 32-bit", [](XeraExprBuilder* b) { XeraExprBuilder_AddInt32(b, -5); }, "0D 04 01 00 FB FF FF FF"},
    {"UUID", [](XeraExprBuilder* b) { XeraExprBuilder_AddUUID(b, &kUuid); },
     "0D 06 01 00 00 00 00 00 | 00 11 22 33 44 55 66 77 | 88 99 AA BB CC DD EE FF"},
    {"UUID array", [](XeraExprBuilder* b) { XeraExprBuilder_AddUUIDArray(b, kUuids, 1); },
     "0D 09 01 00 10 00 00 00 | 00 11 22 33 44 55 66 77 | 88 99 AA BB CC DD EE FF"},
    {"empty UUID array", [](XeraExprBuilder* b) { XeraExprBuilder_AddUUIDArray(b, nullptr, 0); },
     "0D 09 01 00 00 00 00 00"},
    {"byte array", [](XeraExprBuilder* b) { XeraExprBuilder_AddUint8Array(b, kArray, 3); },
     "0D 08 01 00 03 00 00 00 | AB CD EF 00 00 00 00 00"},
    {"empty string", [](XeraExprBuilder* b) { AddString(b, ""); },
     "0D 07 01 00 01 00 00 00 | 00 00 00 00 00 00 00 00"},
    {"string that fills its payload", [](XeraExprBuilder* b) { AddString(b, "abcdefg"); },
     "0D 07 01 00 08 00 00 00 | 61 62 63 64 65 66 67 00"},
    {"IPv4 address", [](XeraExprBuilder* b) { XeraExprBuilder_AddIPv4Addr(b, &kIPv4); },
     "0D 0C 01 00 0A 00 00 01"},
    {"IPv6 address", [](XeraExprBuilder* b) { XeraExprBuilder_AddIPv6Addr(b, &kIPv6); },
     "0D 0D 01 00 00 00 00 00 | FE 80 00 00 00 00 00 00 | 00 00 00 00 00 00 00 01"},
    {"UpitPba", [](XeraExprBuilder* b) { XeraExprBuilder_AddUpitPba(b, &kPba); },
     "0D 0E 01 00 00 00 00 00 | 08 07 06 05 04 03 02 01"},
};

TEST(ExprBuilder, WritesEachExampleExactlyAndMeasuresItWithoutABuffer) {
  for (const Example& example : kExamples) {
    SCOPED_TRACE(example.name);
    const Bytes expected = Hex(example.bytes);
    XeraExprBuilder builder;
    uint32_t length = 0;
    XeraExprBuilder_Init(&builder, nullptr, 0);
    example.steps(&builder);
    EXPECT_EQ(XeraExprBuilder_Finalize(&builder, &length), NUK_BUF_TOO_SMALL);
    EXPECT_EQ(length, expected.size());

    Bytes buffer(expected.size(), 0xEE);
    XeraExprBuilder_Init(&builder, buffer.data(), static_cast<uint32_t>(buffer.size()));
    example.steps(&builder);
    EXPECT_EQ(XeraExprBuilder_Finalize(&builder, &length), NUK_OK);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(buffer, expected);

    // Any smaller buffer still gives the full length.
    for (uint32_t size = 1; size < expected.size(); ++size) {
      Bytes small(size);
      XeraExprBuilder_Init(&builder, small.data(), size);
      example.steps(&builder);
      EXPECT_EQ(XeraExprBuilder_Finalize(&builder, &length), NUK_BUF_TOO_SMALL) << size;
      EXPECT_EQ(length, expected.size()) << size;
    }
  }
}

TEST(ExprBuilder, StopsWritingWhereTheBufferEndsButGoesOnCounting) {
  Bytes buffer(16, 0xEE);
  XeraExprBuilder builder;
  XeraExprBuilder_Init(&builder, buffer.data(), 16);
  EXPECT_EQ(XeraExprBuilder_OpenList(&builder), NUK_OK);
  EXPECT_EQ(XeraExprBuilder_AddUint32(&builder, 1), NUK_OK);
  EXPECT_EQ(XeraExprBuilder_AddString(&builder, "ab", 2), NUK_BUF_TOO_SMALL);
  EXPECT_EQ(XeraExprBuilder_CloseList(&builder), NUK_BUF_TOO_SMALL);
  uint32_t length = 0;
  EXPECT_EQ(XeraExprBuilder_Finalize(&builder, &length), NUK_BUF_TOO_SMALL);
  EXPECT_EQ(length, 24u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2), Hex("0E 03"));
  EXPECT_EQ(Bytes(buffer.begin() + 4, buffer.end()), Hex("01 00 00 00 | 00 00 00 00 00 00 00 00"));
}

// A hard failure sticks: later calls return it and do nothing, and the buffer is not to be used.
struct Failure {
  const char* name;
  Steps steps;  // The last step is the one that fails.
  NUK_ReturnStatus status;
};

NUK_ReturnStatus OpenLists(XeraExprBuilder* builder, int count) {
  NUK_ReturnStatus status = NUK_OK;
  for (int i = 0; i < count; ++i) {
    status = XeraExprBuilder_OpenList(builder);
  }
  return status;
}

const Failure kFailures[] = {
    {"a second expression at the top",
     [](XeraExprBuilder* b) {
       XeraExprBuilder_AddUint32(b, 1);
       XeraExprBuilder_AddUint32(b, 2);
     },
     NUK_BAD_PARAM_COUNT},
    {"a second list at the top",
     [](XeraExprBuilder* b) {
       XeraExprBuilder_AddUint32(b, 1);
       XeraExprBuilder_OpenList(b);
     },
     NUK_BAD_PARAM_COUNT},
    {"a second operand of a unary operator",
     [](XeraExprBuilder* b) {
       XeraExprBuilder_OpenList(b);
       XeraExprBuilder_AddOperator(b, 15);
       XeraExprBuilder_AddUint32(b, 1);
       XeraExprBuilder_CloseList(b);
       XeraExprBuilder_AddUint32(b, 2);
       XeraExprBuilder_CloseList(b);
       XeraExprBuilder_AddUint32(b, 3);
     },
     NUK_BAD_PARAM_COUNT},
    {"a list one operand too long",
     [](XeraExprBuilder* b) {
       XeraExprBuilder_OpenList(b);
       for (uint32_t i = 0; i <= kXeraExprMaxListLength; ++i) {
         XeraExprBuilder_AddUint32(b, i);
       }
     },
     NUK_BAD_PARAM_COUNT},
    {"a list nested one too deep", [](XeraExprBuilder* b) { OpenLists(b, kXeraExprMaxDepth + 1); },
     NUK_LIMIT_EXCEEDED},
    {"an operator nested one too deep",
     [](XeraExprBuilder* b) {
       OpenLists(b, kXeraExprMaxDepth);
       XeraExprBuilder_AddOperator(b, 1);
     },
     NUK_LIMIT_EXCEEDED},
    {"closing an operator as a list",
     [](XeraExprBuilder* b) {
       XeraExprBuilder_AddOperator(b, 2);
       XeraExprBuilder_CloseList(b);
     },
     NUK_NOT_READY},
    {"closing a list that is not open", [](XeraExprBuilder* b) { XeraExprBuilder_CloseList(b); },
     NUK_NOT_READY},
    {"operator 0", [](XeraExprBuilder* b) { XeraExprBuilder_AddOperator(b, 0); }, NUK_EOPNOTSUPP},
    {"operator 13, a plain value", [](XeraExprBuilder* b) { XeraExprBuilder_AddOperator(b, 13); },
     NUK_EOPNOTSUPP},
    {"operator 14, the list", [](XeraExprBuilder* b) { XeraExprBuilder_AddOperator(b, 14); }, NUK_EOPNOTSUPP},
    {"operator 16", [](XeraExprBuilder* b) { XeraExprBuilder_AddOperator(b, 16); }, NUK_EOPNOTSUPP},
    {"a byte array beyond 32 bits",
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUint8Array(b, nullptr, UINT32_MAX - 4); },
     NUK_LIMIT_EXCEEDED},
    {"a string beyond 32 bits", [](XeraExprBuilder* b) { XeraExprBuilder_AddString(b, nullptr, UINT32_MAX); },
     NUK_LIMIT_EXCEEDED},
    {"a UUID array beyond 32 bits",
     [](XeraExprBuilder* b) { XeraExprBuilder_AddUUIDArray(b, nullptr, UINT32_MAX / 16 + 1); },
     NUK_LIMIT_EXCEEDED},
    {"a list beyond 32 bits in all",
     [](XeraExprBuilder* b) {
       XeraExprBuilder_OpenList(b);
       XeraExprBuilder_AddUint8Array(b, nullptr, 3u << 30);
       XeraExprBuilder_AddUint8Array(b, nullptr, 1u << 30);
     },
     NUK_LIMIT_EXCEEDED},
};

TEST(ExprBuilder, FailuresStick) {
  for (const Failure& failure : kFailures) {
    SCOPED_TRACE(failure.name);
    // Measuring only, so that the big values need no memory.
    XeraExprBuilder builder;
    XeraExprBuilder_Init(&builder, nullptr, 0);
    failure.steps(&builder);
    EXPECT_EQ(builder.status, failure.status);
    const XeraExprBuilderFrame innermost = builder.frames[builder.depth];
    const uint32_t depth = builder.depth;
    EXPECT_EQ(XeraExprBuilder_AddUint32(&builder, 1), failure.status);
    EXPECT_EQ(XeraExprBuilder_OpenList(&builder), failure.status);
    EXPECT_EQ(XeraExprBuilder_CloseList(&builder), failure.status);
    EXPECT_EQ(XeraExprBuilder_AddOperator(&builder, 0), failure.status);
    uint32_t length = 7;
    EXPECT_EQ(XeraExprBuilder_Finalize(&builder, &length), failure.status);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(builder.depth, depth);
    EXPECT_EQ(builder.frames[builder.depth].size, innermost.size);
  }
}

TEST(ExprBuilder, NestsFortyDeep) {
  const Bytes bytes = ExprTesting::Build([](XeraExprBuilder* b) {
    EXPECT_FALSE(XeraExprBuilder_Failed(OpenLists(b, kXeraExprMaxDepth)));
    XeraExprBuilder_AddUint32(b, 1);
    for (uint32_t i = 0; i < kXeraExprMaxDepth; ++i) {
      XeraExprBuilder_CloseList(b);
    }
  });
  EXPECT_EQ(bytes.size(), 8 * kXeraExprMaxDepth);
}

TEST(ExprBuilder, FinalizeWantsOneWholeExpression) {
  XeraExprBuilder builder;
  uint32_t length = 0;
  XeraExprBuilder_Init(&builder, nullptr, 0);
  EXPECT_EQ(XeraExprBuilder_Finalize(&builder, &length), NUK_BAD_PARAM_COUNT);

  XeraExprBuilder_Init(&builder, nullptr, 0);
  XeraExprBuilder_OpenList(&builder);
  XeraExprBuilder_AddUint32(&builder, 1);
  EXPECT_EQ(XeraExprBuilder_Finalize(&builder, &length), NUK_BAD_PARAM_COUNT);

  XeraExprBuilder_Init(&builder, nullptr, 0);
  XeraExprBuilder_AddOperator(&builder, 2);
  XeraExprBuilder_AddUint32(&builder, 1);
  EXPECT_EQ(XeraExprBuilder_Finalize(&builder, &length), NUK_BAD_PARAM_COUNT);
}

TEST(ExprBuilder, InitClearsTheWholeBufferAndTreatsSizeZeroAsMeasuring) {
  Bytes buffer(64, 0xEE);
  XeraExprBuilder builder;
  XeraExprBuilder_Init(&builder, buffer.data(), 64);
  EXPECT_EQ(buffer, Bytes(64, 0));

  buffer.assign(64, 0xEE);
  XeraExprBuilder_Init(&builder, buffer.data(), 0);
  EXPECT_EQ(XeraExprBuilder_AddUint32(&builder, 1), NUK_BUF_TOO_SMALL);
  uint32_t length = 0;
  EXPECT_EQ(XeraExprBuilder_Finalize(&builder, &length), NUK_BUF_TOO_SMALL);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(buffer, Bytes(64, 0xEE));
}

}  // namespace
