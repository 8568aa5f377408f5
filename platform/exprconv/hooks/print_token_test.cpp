/*
 * Checks what the printing and logging hooks make of tokens built by hand, without running the
 * tokenizer. Value makes a token that refers to its payload by address, so the payload must stay
 * alive as long as the token is used. Number and Number32 start from it and store the number in
 * the token itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exprconv/hooks.h"
#include "exprconv/value_text.h"
#include "testing/support.h"

namespace {

XeraExprToken Value(XeraExprValueType type, uint32_t length, const void* address) {
  XeraExprToken token{};
  token.type = TokenValue;
  token.valueType = static_cast<uint32_t>(type);
  token.length = length;
  token.value.address = address;
  return token;
}

XeraExprToken Number(XeraExprValueType type, uint64_t value) {
  XeraExprToken token = Value(type, 8, nullptr);
  token.value.u64 = value;
  return token;
}

XeraExprToken Number32(XeraExprValueType type, uint32_t value) {
  XeraExprToken token = Value(type, 4, nullptr);
  token.value.u64 = 0;
  token.value.u32 = value;
  return token;
}

std::string Print(const XeraExprToken& token) {
  // Starts as an empty string because the call appends behind the first NUL. The blank it puts in
  // front is why the expected texts below begin with one.
  char text[256] = "";
  EXPECT_EQ(XeraExprConv_PrintToken(&token, text, sizeof text), NUK_OK);
  return text;
}

TEST(ExprConvPrintToken, EachTokenHasItsText) {
  using enum XeraExprValueType;
  const uint64_t pba = 9;
  const XeraUuid first = Testing::Uuid(1), second = Testing::Uuid(2);
  XeraUuid pair[2] = {first, second};
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  // sizeof string counts the closing NUL, which the printed text leaves out. The ~ is 0x7e, the
  // last byte printed as it is; 0x7f beside it is escaped.
  const char string[] = "a\"b\\c\n\x7f\x80~";
  const uint8_t ipv6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  XeraExprToken ipv4 = Number32(kIPv4Addr, 0);
  const uint8_t ipv4Bytes[4] = {10, 0, 0, 1};
  std::memcpy(&ipv4.value.u32, ipv4Bytes, sizeof ipv4Bytes);
  XeraExprToken list{}, end{}, op{}, eof{};
  list.type = TokenListBegin;
  end.type = TokenListEnd;
  op.type = TokenOperator;
  op.op = 12;
  // The end of the input has an empty text, so only the blank is appended.
  eof.type = TokenEof;

  const std::pair<XeraExprToken, std::string> cases[] = {
      {Number(kUint64, UINT64_MAX), " u64:18446744073709551615"},
      {Number(kInt64, static_cast<uint64_t>(-5)), " i64:-5"},
      {Number32(kUint32, 5), " 5"},
      {Number32(kInt32, static_cast<uint32_t>(-5)), " i32:-5"},
      {Number32(kSymbol, 7), " sym:7"},
      {Value(kUpitPba, 8, &pba), " pba:9"},
      {Value(kUuid, 0, &first), " uuid:" + first.ToString()},
      {Value(kUuidArray, 32, pair), " uuids:" + first.ToString() + "/" + second.ToString()},
      {Value(kUuidArray, 0, pair), " uuids:"},
      {Value(kString, sizeof string, string), R"( "a\"b\\c\x0a\x7f\x80~")"},
      {Value(kString, 1, ""), R"( "")"},
      {Value(kUint8Array, sizeof bytes, bytes), " bytes:00ab7f"},
      {Value(kUint8Array, 0, bytes), " bytes:"},
      {ipv4, " ipv4:10.0.0.1"},
      {Value(kIPv6Addr, 16, ipv6), " ipv6:fe80::1"},
      {list, " ["},
      {end, " ]"},
      {op, " (12"},
      {eof, " "},
  };
  for (const auto& [token, text] : cases) {
    EXPECT_EQ(Print(token), text) << token.valueType;
  }
}

TEST(ExprConvPrintToken, StructureAndUnknownTokensHaveNoValueText) {
  std::string text = "kept";
  EXPECT_FALSE(XeraExprConv_FormatValue(Value(XeraExprValueType::kNested, 0, nullptr), text));
  EXPECT_FALSE(XeraExprConv_FormatValue(Value(XeraExprValueType::kEmptyList, 0, nullptr), text));
  XeraExprToken unknown{};
  EXPECT_FALSE(XeraExprConv_FormatValue(unknown, text));
  EXPECT_EQ(text, "kept");
  char buffer[8] = "";
  EXPECT_EQ(XeraExprConv_PrintToken(&unknown, buffer, sizeof buffer), NUK_BAD_PARAM);
}

TEST(ExprConvPrintToken, AppendsOnlyWhatFitsWithItsTerminator) {
  const XeraExprToken five = Number32(XeraExprValueType::kSymbol, 5);  // " sym:5" is 6 characters.
  char text[10] = "ab";
  // An exact fit: 2 characters, 6 more and the terminator make 9, although the array has 10.
  EXPECT_EQ(XeraExprConv_PrintToken(&five, text, 9), NUK_OK);
  EXPECT_STREQ(text, "ab sym:5");
  // Now 8 characters are in place and 15 bytes would be needed, so the text must stay as it was.
  EXPECT_EQ(XeraExprConv_PrintToken(&five, text, sizeof text), NUK_BUF_TOO_SMALL);
  EXPECT_STREQ(text, "ab sym:5");
  // No NUL lies within the four bytes, so there is no end to append to.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(XeraExprConv_PrintToken(&five, unterminated, sizeof unterminated), NUK_BUF_TOO_SMALL);
}

TEST(ExprConvLogError, LogsTheTokenTheExpectationAndTheReason) {
  const Testing::LogCapture log;
  XeraExprTokenizer tokenizer{};
  tokenizer.tokenCount = 7;
  XeraExprConv_LogError(&tokenizer, TokenValue, "String not NUL terminated.");
  XeraExprConv_LogError(&tokenizer, TokenUnknown, nullptr);
  EXPECT_TRUE(log.Contains("at token 7, expected TokenValue: String not NUL terminated."));
  // The null message leaves nothing between the colon's blank and the newline.
  EXPECT_TRUE(log.Contains("at token 7: \n")) << log.Lines().back();
}

}  // namespace
