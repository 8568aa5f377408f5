/*
 * Checks the tokenizer through a compact text form: a buffer is read token by token and the stream
 * compared with a string such as "[ v3=1@0 ] eof eof". Accepted shapes come first, then malformed
 * buffers with the number of the token that fails and the reason logged. Later tests start from a
 * tokenizer that has read a given number of tokens and try the error description, the operand
 * count and the search by value type.
 */
#include "xera_expr_tokenizer.h"

#include <gtest/gtest.h>

#include <string>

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

// These types come back as the address of a payload in the buffer. The 64-bit integers also lie
// behind their header but are read into the token by value, so they print as numbers.
bool HoldsAddress(Type type) {
  return type == Type::kUuid || type == Type::kString || type == Type::kUint8Array ||
         type == Type::kUuidArray || type == Type::kIPv6Addr || type == Type::kUpitPba;
}

// One token as text: "[", "]", "op2", "eof", or a value as "v<type>=<number>@<element offset>" or
// "v<type>#<length>@<element offset>". Checks on the way that unused fields are 0 and that a
// payload's address is just behind its element's header.
std::string Describe(const XeraExprToken& token, const Bytes& buffer) {
  const bool value = token.type == TokenValue;
  EXPECT_EQ(token.op != 0, token.type == TokenOperator);
  EXPECT_EQ(token.element != nullptr, value);
  if (!value) {
    EXPECT_EQ(token.valueType | token.length, 0u);
    EXPECT_EQ(token.value.u64, 0u);
  }
  switch (token.type) {
    case TokenEof:
      return "eof";
    case TokenListBegin:
      return "[";
    case TokenListEnd:
      return "]";
    case TokenOperator:
      return "op" + std::to_string(token.op);
    case TokenValue:
      break;
    default:
      return "?";
  }
  const auto at = static_cast<const uint8_t*>(token.element) - buffer.data();
  const std::string prefix = "v" + std::to_string(token.valueType);
  if (!HoldsAddress(token.ValueType())) {
    // Both members are unsigned, so an int32 of -1 prints as 4294967295 and an int64 of -1 as
    // 18446744073709551615.
    return prefix + "=" + std::to_string(token.length == 4 ? token.value.u32 : token.value.u64) + "@" +
           std::to_string(at);
  }
  EXPECT_EQ(token.value.address, static_cast<const uint8_t*>(token.element) + 8);
  return prefix + "#" + std::to_string(token.length) + "@" + std::to_string(at);
}

struct Stream {
  std::string tokens;
  NUK_ReturnStatus status;
};

// The tokens up to a failure or the second TokenEof.
Stream Tokenize(const Bytes& buffer, uint32_t calls = 100) {
  XeraExprTokenizer tokenizer;
  XeraExprTokenizer_Init(buffer.data(), static_cast<uint32_t>(buffer.size()), &tokenizer);
  Stream stream{"", NUK_OK};
  int eofs = 0;
  // The second TokenEof shows that reading at the end repeats it; `calls` bounds the loop
  // otherwise.
  for (uint32_t i = 0; i < calls && eofs < 2; ++i) {
    XeraExprToken token;
    stream.status = XeraExprTokenizer_GetNextToken(&tokenizer, &token);
    // The count goes up on a failing call too, which lets DescribeError take it as the number of
    // the failing token.
    EXPECT_EQ(tokenizer.tokenCount, i + 1);
    if (stream.status != NUK_OK) {
      EXPECT_EQ(token.type, TokenUnknown);
      break;
    }
    stream.tokens += (stream.tokens.empty() ? "" : " ") + Describe(token, buffer);
    eofs += token.type == TokenEof;
  }
  return stream;
}

// strlen leaves the NUL out, yet "a" reads back as v7#2, so the builder counts the NUL in the
// length.
void AddString(XeraExprBuilder* builder, const char* text) {
  XeraExprBuilder_AddString(builder, text, static_cast<uint32_t>(strlen(text)));
}

// In the hand-written rows a header is the operator, the value type, two bytes of operand count
// and four of inline value or length. A list header also carries its first operand: 0E 03 02 00 01
// 00 00 00 opens a list of two and holds the uint32 1, so "[" and v3=1@0 both come from offset 0.
// The three string bytes behind the next header are padded to eight.
TEST(ExprTokenizer, ReadsEachShapeAsItsTokens) {
  const uint64_t pba = 3;
  const XeraUuid uuid = Testing::Uuid(1);
  const XeraIPv4Addr ipv4 = {{1, 0, 0, 0}};
  const XeraIPv6Addr ipv6 = {};
  const std::pair<Bytes, std::string> cases[] = {
      {Hex("0E 03 02 00 01 00 00 00 | 0D 07 01 00 03 00 00 00 | 61 62 00 00 00 00 00 00"),
       "[ v3=1@0 v7#3@8 ] eof eof"},
      {Build([](XeraExprBuilder* b) { XeraExprBuilder_AddUint64(b, 5); }), "v1=5@0 eof eof"},
      {Build([](XeraExprBuilder* b) {
         // No closing call is needed, as the list ends after the operator's two operands. Each
         // string takes 8 bytes of header and 8 of padded payload, so the second starts at 16.
         XeraExprBuilder_AddOperator(b, 2);
         AddString(b, "a");
         AddString(b, "b");
       }),
       "[ op2 v7#2@0 v7#2@16 ] eof eof"},
      {Hex("0E 0A 02 00 08 00 00 00 | 0E 03 01 00 05 00 00 00 | 0D 03 01 00 07 00 00 00"),
       "[ [ v3=5@8 ] v3=7@16 ] eof eof"},
      {Hex("0E 0B 00 00 00 00 00 00"), "[ ] eof eof"},
      {Hex("0E 0A 02 00 08 00 00 00 | 0E 0B 00 00 00 00 00 00 | 0D 03 01 00 07 00 00 00"),
       "[ [ ] v3=7@16 ] eof eof"},
      {Hex("0E 0A 01 00 10 00 00 00 | 0E 0A 01 00 08 00 00 00 | 0E 03 01 00 05 00 00 00"),
       "[ [ [ v3=5@16 ] ] ] eof eof"},
      {Build([](XeraExprBuilder* b) {
         // Operator 1 takes one operand and operator 12 three, so both lists end with the symbol.
         // The outer header fills bytes 0 to 7, which puts the -1 at 8.
         XeraExprBuilder_AddOperator(b, 1);
         XeraExprBuilder_AddOperator(b, 12);
         XeraExprBuilder_AddInt32(b, -1);
         XeraExprBuilder_OpenList(b);
         XeraExprBuilder_CloseList(b);
         XeraExprBuilder_AddSymbol(b, 9);
       }),
       "[ op1 [ op12 v4=4294967295@8 [ ] v5=9@24 ] ] eof eof"},
      // Values one after another at the top each stand alone.
      {Concat({Value(Type::kUint32, 1), Value(Type::kUint32, 2)}), "v3=1@0 v3=2@8 eof eof"},
      {Build([&](XeraExprBuilder* b) {
         // Payloads set the offsets: 8 bytes behind the first header put the UUID at 16, and its
         // own 16 bytes put the array at 40. A lone UUID reports length 0, an array of one reports
         // 16. The IPv4 bytes 1, 0, 0, 0 are inline and read as the number 1.
         XeraExprBuilder_OpenList(b);
         XeraExprBuilder_AddUpitPba(b, &pba);
         XeraExprBuilder_AddUUID(b, &uuid);
         XeraExprBuilder_AddUUIDArray(b, &uuid, 1);
         XeraExprBuilder_AddUint8Array(b, nullptr, 0);
         XeraExprBuilder_AddIPv4Addr(b, &ipv4);
         XeraExprBuilder_AddIPv6Addr(b, &ipv6);
         XeraExprBuilder_AddInt64(b, -1);
         XeraExprBuilder_CloseList(b);
       }),
       "[ v14#8@0 v6#0@16 v9#16@40 v8#0@64 v12=1@72 v13#16@80 v2=18446744073709551615@104 ] eof eof"},
  };
  for (const auto& [bytes, tokens] : cases) {
    const Stream stream = Tokenize(bytes);
    EXPECT_EQ(stream.status, NUK_OK);
    EXPECT_EQ(stream.tokens, tokens);
    EXPECT_TRUE(XeraExprTokenizer_IsValidExpression(bytes.data(), static_cast<uint32_t>(bytes.size())));
  }
}

TEST(ExprTokenizer, AcceptsTheLegacyIPv6LengthWithAWarning) {
  const Testing::LogCapture log;
  // A header that states the 16 bytes is still accepted, whereas a length of 4 is refused in the
  // table below. The warning appears in a plain read, unlike the reason for a failure.
  const Bytes legacy = Value(Type::kIPv6Addr, 16, Bytes(16, 1));
  EXPECT_EQ(Tokenize(legacy).tokens, "v13#16@0 eof eof");
  EXPECT_TRUE(log.Contains("Handling legacy IPv6 entry"));
}

struct Malformed {
  const char* name;
  Bytes bytes;
  uint32_t failingToken;
  NUK_ReturnStatus status;
  const char* reason;
};

// `lists` lists, each the first operand of the one before, around `innermost`.
Bytes Nested(int lists, const Bytes& innermost = Element(kList, Type::kEmptyList, 0, 0)) {
  Bytes bytes;
  for (int i = 0; i < lists; ++i) {
    bytes = Concat({bytes, Element(kList, Type::kNested, 1, 0)});
  }
  return Concat({bytes, innermost});
}

// As a string of length 2 this lacks its NUL, although zeros follow as padding; as one of length 9
// it is a byte longer than the payload.
const Bytes kString = Bytes{'a', 'b', 0, 0, 0, 0, 0, 0};

// The token number shows where a failure comes to light. A list of two that holds one operand
// yields "[" and the value, then fails on token 3. A string without its padding is itself read,
// and token 2 fails. With 40 lists around an operator 0, token 41 reports the depth, so the depth
// is checked before the operator.
const Malformed kMalformed[] = {
    {"a list cut short", Concat({Element(kList, Type::kUint32, 2, 1)}), 3, NUK_BAD_PARAM,
     "Unterminated nesting expression(s)"},
    {"lists nested 41 deep", Nested(41), 41, NUK_LIMIT_EXCEEDED, "Max. expression nesting depth exceeded"},
    {"a bad operator one too deep", Nested(40, Element(0, Type::kUint32, 1, 0)), 41, NUK_LIMIT_EXCEEDED,
     "Max. expression nesting depth exceeded"},
    {"a header cut short", Bytes{13, 3, 1, 0}, 1, NUK_BAD_PARAM, "Token extends pasts end of XeraExpression"},
    {"padding past the end", Value(Type::kString, 3, {'a', 'b', 0}), 2, NUK_BAD_PARAM,
     "Token extends pasts end of XeraExpression"},
    {"a string of no bytes", Value(Type::kString, 0), 1, NUK_BAD_PARAM, "String not NUL terminated."},
    {"a string without its NUL", Value(Type::kString, 2, kString), 1, NUK_BAD_PARAM,
     "String not NUL terminated."},
    {"a string past the end", Value(Type::kString, 9, kString), 1, NUK_BAD_PARAM,
     "Value extends past expression buffer."},
    {"a 64-bit value past the end", Value(Type::kUint64, 0), 1, NUK_BAD_PARAM,
     "Value extends past expression buffer."},
    {"a 64-bit value with a length", Value(Type::kInt64, 8, Bytes(8)), 1, NUK_BAD_PARAM,
     "Size specified for fixed-size entry."},
    {"a UpitPba with a length", Value(Type::kUpitPba, 8, Bytes(8)), 1, NUK_BAD_PARAM,
     "Size specified for fixed-size entry."},
    {"a UUID with a length", Value(Type::kUuid, 16, Bytes(16)), 1, NUK_BAD_PARAM,
     "Size specified for fixed-size entry."},
    {"an IPv6 address with a length of 4", Value(Type::kIPv6Addr, 4, Bytes(16)), 1, NUK_BAD_PARAM,
     "Size specified for fixed-size entry."},
    {"a UUID array of 17 bytes", Value(Type::kUuidArray, 17, Bytes(24)), 1, NUK_BAD_PARAM,
     "UUID array size not a multiple of single UUID size."},
    {"value type 0", Value(Type::kNone, 0), 1, NUK_BAD_PARAM, "Invalid token type"},
    {"value type 15", Value(static_cast<Type>(15), 0), 1, NUK_BAD_PARAM, "Invalid token type"},
    {"a bad value inside a list", Concat({Element(kList, Type::kUint32, 2, 1), Value(Type::kString, 0)}), 3,
     NUK_BAD_PARAM, "String not NUL terminated."},
    {"operator 0", Element(0, Type::kUint32, 1, 0), 1, NUK_BAD_PARAM, "Invalid operator."},
    {"operator 16", Element(16, Type::kUint32, 1, 0), 1, NUK_BAD_PARAM, "Invalid operator."},
    {"a binary operator with one operand", Element(2, Type::kUint32, 1, 0), 1, NUK_BAD_PARAM,
     "Operand count does not fit the operator."},
    {"a list of no operands that has one", Element(kList, Type::kUint32, 0, 0), 1, NUK_BAD_PARAM,
     "Operand count does not fit the operator."},
    {"an empty list with operands", Concat({Element(kList, Type::kEmptyList, 1, 0), Value(Type::kUint32, 0)}),
     1, NUK_BAD_PARAM, "Operand count does not fit the operator."},
    {"an empty list as a plain value", Value(Type::kEmptyList, 0), 1, NUK_BAD_PARAM,
     "Empty list outside a list header."},
    {"a nested expression as a plain value", Concat({Value(Type::kNested, 8), Value(Type::kUint32, 1)}), 1,
     NUK_BAD_PARAM, "Nested expression outside an operator or list header."},
    {"an empty list as an operator's operand", Concat({Element(1, Type::kEmptyList, 1, 0)}), 3, NUK_BAD_PARAM,
     "Empty list outside a list header."},
};

TEST(ExprTokenizer, RejectsMalformedElementsAndExplainsWhy) {
  for (const Malformed& malformed : kMalformed) {
    SCOPED_TRACE(malformed.name);
    const Stream stream = Tokenize(malformed.bytes);
    EXPECT_EQ(stream.status, malformed.status);
    EXPECT_FALSE(XeraExprTokenizer_IsValidExpression(malformed.bytes.data(),
                                                     static_cast<uint32_t>(malformed.bytes.size())));

    XeraExprTokenizer tokenizer;
    XeraExprTokenizer_Init(malformed.bytes.data(), static_cast<uint32_t>(malformed.bytes.size()), &tokenizer);
    XeraExprToken token;
    // Draining the input leaves tokenCount at the failing token, which DescribeError takes as its
    // target. A row has to fail, since the loop has no other way out.
    while (XeraExprTokenizer_GetNextToken(&tokenizer, &token) == NUK_OK) {
    }
    EXPECT_EQ(tokenizer.tokenCount, malformed.failingToken);
    // Capturing starts after the first pass, so a matching line can come from the description
    // alone.
    const Testing::LogCapture log;
    char text[1024];
    EXPECT_EQ(XeraExprTokenizer_DescribeError(&tokenizer, TokenUnknown, nullptr, text, sizeof text),
              malformed.status);
    EXPECT_TRUE(log.Contains(malformed.reason));
    EXPECT_EQ(tokenizer.reportErrors, 0u);
  }
}

TEST(ExprTokenizer, ReportsAFailureOnlyWhileDescribingIt) {
  const Testing::LogCapture log;
  EXPECT_EQ(Tokenize(Value(Type::kString, 0)).status, NUK_BAD_PARAM);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(ExprTokenizer, WarnsOfAnEmptyBuffer) {
  const Testing::LogCapture log;
  const uint8_t byte = 0;
  // A null buffer with a length and a real one without both count as empty, hence the two warnings
  // expected.
  EXPECT_FALSE(XeraExprTokenizer_IsValidExpression(nullptr, 8));
  EXPECT_FALSE(XeraExprTokenizer_IsValidExpression(&byte, 0));
  EXPECT_EQ(log.Count("Zero length expression.\n"), 2u);
}

// A missing buffer that claims bytes is refused rather than read; one of no bytes is merely empty.
TEST(ExprTokenizer, RefusesAMissingBufferThatClaimsALength) {
  for (const uint32_t length : {0u, 8u}) {
    SCOPED_TRACE(length);
    XeraExprTokenizer tokenizer;
    XeraExprTokenizer_Init(nullptr, length, &tokenizer);
    XeraExprToken token;
    EXPECT_EQ(XeraExprTokenizer_GetNextToken(&tokenizer, &token), length == 0 ? NUK_OK : NUK_BAD_PARAM);
    EXPECT_EQ(token.type, length == 0 ? TokenEof : TokenUnknown);
  }
}

// 24 values in a list: token 1 begins the list, tokens 2 to 25 are the values 0 to 23.
Bytes LongList() {
  // Value n is token n + 2, token 26 closes the list and later reads give TokenEof; the expected
  // texts below rest on this numbering.
  return Build([](XeraExprBuilder* b) {
    XeraExprBuilder_OpenList(b);
    for (uint32_t i = 0; i < 24; ++i) {
      XeraExprBuilder_AddUint32(b, i);
    }
    XeraExprBuilder_CloseList(b);
  });
}

// Statuses are ignored, so `count` may run past the end and still be the resulting tokenCount. The
// returned tokenizer points into `bytes`, which must outlive it.
XeraExprTokenizer ReadTokens(const Bytes& bytes, uint32_t count) {
  XeraExprTokenizer tokenizer;
  XeraExprTokenizer_Init(bytes.data(), static_cast<uint32_t>(bytes.size()), &tokenizer);
  XeraExprToken token;
  for (uint32_t i = 0; i < count; ++i) {
    XeraExprTokenizer_GetNextToken(&tokenizer, &token);
  }
  return tokenizer;
}

TEST(ExprTokenizer, DescribesAFailureWithTheTokensBeforeIt) {
  const Bytes bytes = LongList();
  char text[512];

  // Token 3 itself was read without a failure, as when a caller finds a token it did not want, so
  // the replay prints it too: "[", 0 and 1.
  XeraExprTokenizer tokenizer = ReadTokens(bytes, 3);
  EXPECT_EQ(XeraExprTokenizer_DescribeError(&tokenizer, TokenListEnd, "Wanted the end.", text, sizeof text),
            NUK_OK);
  EXPECT_STREQ(
      text,
      "Parse error at token 3. Expected Token type: TokenListEnd. Message: Wanted the end. Expression up "
      "to error:  [ 0 1");
  EXPECT_EQ(tokenizer.tokenCount, 3u);

  // With ten tokens before the failing one nothing is left out; with eleven the first is.
  tokenizer = ReadTokens(bytes, 11);
  // TokenUnknown yields no type name, so the part about the expected type drops out.
  EXPECT_EQ(XeraExprTokenizer_DescribeError(&tokenizer, TokenUnknown, nullptr, text, sizeof text), NUK_OK);
  EXPECT_STREQ(text, "Parse error at token 11. Message:  Expression up to error:  [ 0 1 2 3 4 5 6 7 8 9");
  tokenizer = ReadTokens(bytes, 12);
  // Token 1 is skipped because 1 + 10 < 12, so the dots stand for the "[".
  EXPECT_EQ(XeraExprTokenizer_DescribeError(&tokenizer, TokenUnknown, nullptr, text, sizeof text), NUK_OK);
  EXPECT_STREQ(text, "Parse error at token 12. Message:  Expression up to error: ... 0 1 2 3 4 5 6 7 8 9 10");

  tokenizer = ReadTokens(bytes, 20);
  EXPECT_EQ(XeraExprTokenizer_DescribeError(&tokenizer, TokenUnknown, nullptr, text, sizeof text), NUK_OK);
  EXPECT_STREQ(
      text, "Parse error at token 20. Message:  Expression up to error: ... 8 9 10 11 12 13 14 15 16 17 18");

  // Reading stops at the end of the input, and where the text is full.
  tokenizer = ReadTokens(bytes, 30);
  // Tokens 20 to 26 are printed, from the value 18 to the "]". Token 27 is TokenEof, which ends
  // the replay with NUK_OK short of 30.
  EXPECT_EQ(XeraExprTokenizer_DescribeError(&tokenizer, TokenEof, "", text, sizeof text), NUK_OK);
  EXPECT_STREQ(
      text,
      "Parse error at token 30. Expected Token type: TokenEof. Message:  Expression up to error: ... 18 19 "
      "20 21 22 23 ]");
  tokenizer = ReadTokens(bytes, 20);
  // The description with its dots has 62 characters, " 8 9 10" makes 69 and the NUL fills the 70
  // bytes. The value 11 finds no room, which cuts the context short but still counts as success.
  EXPECT_EQ(XeraExprTokenizer_DescribeError(&tokenizer, TokenUnknown, nullptr, text, 70), NUK_OK);
  EXPECT_STREQ(text, "Parse error at token 20. Message:  Expression up to error: ... 8 9 10");
}

TEST(ExprTokenizer, DescribesNothingWithoutRoomForTheDescription) {
  const Bytes bytes = LongList();
  XeraExprTokenizer tokenizer = ReadTokens(bytes, 3);
  const std::string description = "Parse error at token 3. Message: m Expression up to error: ";
  char text[128];
  // The description has 59 characters, so 60 bytes would hold it with its NUL, but a spare byte is
  // required as well. The refusal comes before the rewind, so the tokenizer is not moved.
  EXPECT_EQ(XeraExprTokenizer_DescribeError(&tokenizer, TokenMax, "m", text,
                                            static_cast<uint32_t>(description.size() + 1)),
            NUK_BAD_PARAM);
  EXPECT_EQ(tokenizer.tokenCount, 3u);
  // 61 bytes pass the check but leave one spare, too few for the first token, " [", so the text
  // stays the bare description.
  EXPECT_EQ(XeraExprTokenizer_DescribeError(&tokenizer, TokenMax, "m", text,
                                            static_cast<uint32_t>(description.size() + 2)),
            NUK_OK);
  EXPECT_EQ(text, description);
  EXPECT_EQ(XeraExprTokenizer_DescribeError(&tokenizer, TokenMax, "m", nullptr, 0), NUK_BAD_PARAM);
}

TEST(ExprTokenizer, CountsTheOperandsStillToCome) {
  const Bytes bytes = LongList();
  uint32_t count = 0;
  XeraExprTokenizer tokenizer = ReadTokens(bytes, 0);
  EXPECT_EQ(XeraExprTokenizer_RemainingOperands(&tokenizer, &count), NUK_BAD_PARAM);
  tokenizer = ReadTokens(bytes, 1);
  // The value in the list's header counts as still to come until its own token is read: 24, not
  // 23.
  EXPECT_EQ(XeraExprTokenizer_RemainingOperands(&tokenizer, &count), NUK_OK);
  EXPECT_EQ(count, 24u);
  tokenizer = ReadTokens(bytes, 25);
  // After the last value the list stays open until its "]" is read, so the count is 0 rather than
  // an error.
  EXPECT_EQ(XeraExprTokenizer_RemainingOperands(&tokenizer, &count), NUK_OK);
  EXPECT_EQ(count, 0u);
}

TEST(ExprTokenizer, FindsAValueTypeAndCanComeBack) {
  const Bytes bytes = Build([](XeraExprBuilder* b) {
    XeraExprBuilder_OpenList(b);
    XeraExprBuilder_AddUint32(b, 1);
    XeraExprBuilder_AddSymbol(b, 2);
    XeraExprBuilder_AddUint32(b, 3);
    XeraExprBuilder_CloseList(b);
  });
  XeraExprTokenizer tokenizer = ReadTokens(bytes, 1);
  XeraExprToken token;
  // With true the search returns to where it began: it passes the 1, finds the symbol and puts
  // tokenCount back, so the next read gives the 1.
  EXPECT_EQ(XeraExprTokenizer_FindValueType(&tokenizer, true, Type::kSymbol, &token), NUK_OK);
  EXPECT_TRUE(token.IsValue(Type::kSymbol));
  EXPECT_EQ(token.value.u32, 2u);
  EXPECT_EQ(tokenizer.tokenCount, 1u);
  EXPECT_EQ(XeraExprTokenizer_GetNextToken(&tokenizer, &token), NUK_OK);
  EXPECT_EQ(token.value.u32, 1u);

  // With false the tokenizer stays behind the match: the search passes the symbol and stops at the
  // 3, which is token 4.
  EXPECT_EQ(XeraExprTokenizer_FindValueType(&tokenizer, false, Type::kUint32, &token), NUK_OK);
  EXPECT_EQ(token.value.u32, 3u);
  EXPECT_EQ(tokenizer.tokenCount, 4u);
  // A type that does not occur is no error, so a caller must look at the token as well as the
  // status.
  EXPECT_EQ(XeraExprTokenizer_FindValueType(&tokenizer, false, Type::kUuid, &token), NUK_OK);
  EXPECT_EQ(token.type, TokenEof);

  // The second operand is a string of no bytes, so the search fails on token 3 before it can
  // match, and the position is restored all the same.
  const Bytes broken = Concat({Element(kList, Type::kUint32, 2, 1), Value(Type::kString, 0)});
  tokenizer = ReadTokens(broken, 0);
  EXPECT_EQ(XeraExprTokenizer_FindValueType(&tokenizer, true, Type::kString, &token), NUK_BAD_PARAM);
  EXPECT_EQ(tokenizer.tokenCount, 0u);
}

}  // namespace
