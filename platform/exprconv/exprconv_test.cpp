/*
 * Tests the conversion between expression text and its binary encoding in both directions. Parse
 * and ParsePieces turn text into bytes, from memory or through a reader callback, and the Print
 * overloads turn bytes into text through TextOutput, whose chunk size and failures a test can set.
 * The table in Forms fixes the exact bytes for hand-written expressions and is shared by several
 * tests. RandomExpression builds its input with XeraExprBuilder instead, so the last test can
 * compare a print and a parse against bytes that came from neither.
 */
#include "exprconv/exprconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testing/support.h"
#include "xera_expr_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits at a time; the inner ++i steps over the second one, so "0d 03" gives the bytes
// 0x0d and 0x03. Blanks may stand between pairs but not inside one.
Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (size_t i = 0; i < hex.size(); ++i) {
    if (hex[i] != ' ') {
      bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
      ++i;
    }
  }
  return bytes;
}

// Parses with a buffer of `room` bytes; the result is cut to the length written.
NUK_ReturnStatus Parse(std::string_view text, Bytes* binary, uint32_t room = 1 << 16) {
  // The filler is not zero, so a padding byte that the parser left unwritten would differ from the
  // zeros in the expected bytes.
  binary->assign(room, 0xee);
  uint32_t length = room;
  NUK_ReturnStatus status =
      XeraExprConv_TextToBin(text.data(), static_cast<uint32_t>(text.size()), binary->data(), &length);
  // The length goes in as the room and comes out as the size written, but only on success; a
  // failure must leave it as it was.
  if (status == NUK_OK) {
    binary->resize(length);
  } else {
    EXPECT_EQ(length, room) << "a failure changed the length";
  }
  return status;
}

// Collects text in supplied chunks of `chunkSize` bytes, and can fail the nth call of either kind.
struct TextOutput {
  explicit TextOutput(uint32_t size) : chunkSize(size), chunk(size) {}

  static NUK_ReturnStatus Supply(void* context, char** chunk, uint32_t* size) {
    auto* self = static_cast<TextOutput*>(context);
    // The counter is raised before the comparison, so the first call is number 1 and the default
    // failSupply of 0 switches the failure off. Write counts in the same way.
    if (++self->supplies == self->failSupply) {
      return NUK_NO_RESOURCES;
    }
    *chunk = self->chunk.data();
    *size = self->chunkSize;
    return NUK_OK;
  }
  static NUK_ReturnStatus Write(void* context, uint32_t count) {
    auto* self = static_cast<TextOutput*>(context);
    if (++self->writes == self->failWrite) {
      return NUK_IO_ERROR;
    }
    // A write must announce at least one character and no more than the supplied chunk holds.
    EXPECT_TRUE(count > 0 && count <= self->chunkSize);
    self->text.append(self->chunk.data(), count);
    return NUK_OK;
  }

  uint32_t chunkSize;
  std::vector<char> chunk;
  std::string text;
  int supplies = 0;
  int writes = 0;
  int failSupply = 0;
  int failWrite = 0;
};

NUK_ReturnStatus Print(const Bytes& binary, TextOutput* output,
                       XeraExprConvFormat format = XeraExprConvFormat::kSpaced) {
  return XeraExprConv_BinToTextCB(binary.data(), static_cast<uint32_t>(binary.size()), format,
                                  &TextOutput::Supply, &TextOutput::Write, 0, output);
}

std::string Print(const Bytes& binary, XeraExprConvFormat format = XeraExprConvFormat::kSpaced) {
  TextOutput output(4096);
  EXPECT_EQ(Print(binary, &output, format), NUK_OK);
  return output.text;
}

// Hands out the text in the given pieces, then ends it as the reader of a dump file does (status
// NUK_WOULD_BLOCK) or as a policy file's does (a count of 0).
struct TextInput {
  static NUK_ReturnStatus Read(void* context, const char** chunk, uint32_t* count) {
    auto* self = static_cast<TextInput*>(context);
    // Once the pieces are used up, further calls give the same end again. The pieces themselves
    // must not be empty, because a count of 0 with NUK_OK already means the end of the text.
    if (self->next == self->pieces.size()) {
      *count = 0;
      return self->end;
    }
    const std::string& piece = self->pieces[self->next++];
    *chunk = piece.data();
    *count = static_cast<uint32_t>(piece.size());
    return NUK_OK;
  }

  std::vector<std::string> pieces;
  NUK_ReturnStatus end = NUK_OK;
  size_t next = 0;
};

// Unlike Parse, this leaves the binary empty after a failure. The default room equals the buffer
// in RandomExpression::Make, so whatever is built there also fits here.
NUK_ReturnStatus ParsePieces(TextInput* input, Bytes* binary, uint32_t room = 1 << 20) {
  binary->assign(room, 0);
  uint32_t length = room;
  NUK_ReturnStatus status = XeraExprConv_TextToBinCB(&TextInput::Read, input, binary->data(), &length);
  binary->resize(status == NUK_OK ? length : 0);
  return status;
}

constexpr std::string_view kUuidText = "00112233-4455-6677-8899-aabbccddeeff";
constexpr std::string_view kUuidHex = "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";

struct Form {
  std::string text;  // As it is printed in the spaced format.
  std::string hex;
};

// Each value type, and the forms of lists and operations, against the bytes of the encoding.
const std::vector<Form>& Forms() {
  // The text must be the printer's own spelling, as it is compared with printed output too. Other
  // tests pick entries 0, 20 and 21 by index, so a new form belongs at the end of the table.
  static const std::vector<Form> forms = {
      {"5", "0d 03 01 00 05 00 00 00"},
      {"4294967295", "0d 03 01 00 ff ff ff ff"},
      {"i32:-5", "0d 04 01 00 fb ff ff ff"},
      {"i32:-2147483648", "0d 04 01 00 00 00 00 80"},
      {"u64:18446744073709551615", "0d 01 01 00 00 00 00 00 ff ff ff ff ff ff ff ff"},
      {"i64:-9223372036854775808", "0d 02 01 00 00 00 00 00 00 00 00 00 00 00 00 80"},
      {"i64:5", "0d 02 01 00 00 00 00 00 05 00 00 00 00 00 00 00"},
      {"sym:7", "0d 05 01 00 07 00 00 00"},
      {"pba:9", "0d 0e 01 00 00 00 00 00 09 00 00 00 00 00 00 00"},
      {"uuid:" + std::string(kUuidText), "0d 06 01 00 00 00 00 00 " + std::string(kUuidHex)},
      {"uuids:", "0d 09 01 00 00 00 00 00"},
      {"uuids:" + std::string(kUuidText) + "/00000000-0000-0000-0000-000000000001",
       "0d 09 01 00 20 00 00 00 " + std::string(kUuidHex) +
           " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},
      {"\"ab\"", "0d 07 01 00 03 00 00 00 61 62 00 00 00 00 00 00"},
      {"\"\"", "0d 07 01 00 01 00 00 00 00 00 00 00 00 00 00 00"},
      {R"("\"\\\x00\x7f~ ")", "0d 07 01 00 07 00 00 00 22 5c 00 7f 7e 20 00 00"},
      {"bytes:", "0d 08 01 00 00 00 00 00"},
      {"bytes:00ff10", "0d 08 01 00 03 00 00 00 00 ff 10 00 00 00 00 00"},
      {"ipv4:10.0.0.1", "0d 0c 01 00 0a 00 00 01"},
      {"ipv6:fe80::1", "0d 0d 01 00 00 00 00 00 fe 80 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},
      {"ipv6:::ffff:1.2.3.4", "0d 0d 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ff ff 01 02 03 04"},
      {"[1, \"ab\"]", "0e 03 02 00 01 00 00 00 0d 07 01 00 03 00 00 00 61 62 00 00 00 00 00 00"},
      {"[[5], 7]", "0e 0a 02 00 08 00 00 00 0e 03 01 00 05 00 00 00 0d 03 01 00 07 00 00 00"},
      {"[]", "0e 0b 00 00 00 00 00 00"},
      {"[[], []]", "0e 0a 02 00 08 00 00 00 0e 0b 00 00 00 00 00 00 0e 0b 00 00 00 00 00 00"},
      {"(2 \"a\" \"b\")",
       "02 07 02 00 02 00 00 00 61 00 00 00 00 00 00 00 0d 07 01 00 02 00 00 00 "
       "62 00 00 00 00 00 00 00"},
      {"(1 [])", "01 0a 01 00 08 00 00 00 0e 0b 00 00 00 00 00 00"},
      {"(15 u64:1)", "0f 01 01 00 00 00 00 00 01 00 00 00 00 00 00 00"},
      {"(12 1 (3 2 3) [4])",
       "0c 03 03 00 01 00 00 00 03 03 02 00 02 00 00 00 0d 03 01 00 03 00 00 00 "
       "0e 03 01 00 04 00 00 00"},
  };
  return forms;
}

TEST(ExprConvTest, EachFormParsesToItsBytesAndPrintsBack) {
  for (const Form& form : Forms()) {
    SCOPED_TRACE(form.text);
    Bytes binary;
    ASSERT_EQ(Parse(form.text, &binary), NUK_OK);
    EXPECT_EQ(binary, FromHex(form.hex));
    // Printing starts from the bytes of the table and not from the parsed ones, so each direction
    // is checked on its own and two matching errors cannot cancel out.
    EXPECT_EQ(Print(FromHex(form.hex)), form.text);
  }
}

TEST(ExprConvTest, CompactFormatLeavesOutTheBlankAfterCommas) {
  // Entry 20 is [1, "ab"], whose spaced spelling the table itself holds.
  EXPECT_EQ(Print(FromHex(Forms()[20].hex), XeraExprConvFormat::kCompact), "[1,\"ab\"]");
  Bytes binary;
  // The other direction: text without the blank gives the bytes of entry 21, which is printed as
  // [[5], 7] in the spaced format.
  ASSERT_EQ(Parse("[[5],7]", &binary), NUK_OK);
  EXPECT_EQ(binary, FromHex(Forms()[21].hex));
}

// Other spellings that mean the same bytes: blanks, tabs and newlines between items, upper-case hex,
// leading zeros, IPv6 addresses in full.
TEST(ExprConvTest, AcceptsOtherSpellingsOfTheSameExpression) {
  const std::pair<std::string, std::string> spellings[] = {
      {" \t[ 1 ,\n\"ab\"\n]\n", "[1, \"ab\"]"},
      {"[ [ 5 ] , 7 ]", "[[5], 7]"},
      {"[ ]", "[]"},
      {"(\t2  \"a\"\n\"b\" )", "(2 \"a\" \"b\")"},
      {"(15 u64:0001)", "(15 u64:1)"},
      {"ipv6:FE80:0:0:0:0:0:0:1", "ipv6:fe80::1"},
      {"uuid:00112233-4455-6677-8899-AABBCCDDEEFF", "uuid:" + std::string(kUuidText)},
      {"bytes:00FF10", "bytes:00ff10"},
      {R"("\x61\x7E")", "\"a~\""},
  };
  for (const auto& [text, canonical] : spellings) {
    SCOPED_TRACE(text);
    Bytes binary;
    ASSERT_EQ(Parse(text, &binary), NUK_OK);
    Bytes expected;
    // The expected bytes come from the parser as well, so this shows that two spellings agree, not
    // that their bytes are right.
    ASSERT_EQ(Parse(canonical, &expected), NUK_OK);
    EXPECT_EQ(binary, expected);
  }
}

// Nested(2) is "[[]]": the innermost list is empty, and the depth counts the lists.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ExprConvTest, RefusesTextThatIsNoExpression) {
  // The entries run from text that is cut short, through wrong separators, operand counts and
  // operator numbers, to numbers out of range, malformed values and strings, and nesting that is
  // too deep. Many lie right beside an accepted form: 4294967296 is one more than the largest
  // plain number, and (2 1 2 3) has one operand more than operator 2 takes.
  const std::string refused[] = {
      "",
      " \n",
      "[",
      "[1,",
      "[1, 2",
      "\"ab",
      "(2 1",
      "u64",
      "ipv4",
      "[1] 2",
      "5 5",
      "[1]]",
      "[1,]",
      "[,1]",
      "[1 2]",
      "(2 1)",
      "(2 1 2 3)",
      "(1)",
      "()",
      "(13 1)",
      "(14 1)",
      "(0 1)",
      "(16 1)",
      "(256 1)",
      "(2 1,2)",
      "(2\"a\" \"b\")",
      "(2 [1][2])",
      "[5x]",
      "4294967296",
      "99999999999999999999",
      "i32:2147483648",
      "i32:-2147483649",
      "i64:9223372036854775808",
      "u64:18446744073709551616",
      "u64:-1",
      "sym:-1",
      "i32:--1",
      "i32:-",
      "u64:",
      "i32:+1",
      "-5",
      "U64:5",
      "u32:5",
      "nope:5",
      "uuid:",
      "uuid:0011",
      "uuid:" + std::string(kUuidText) + "0",
      "uuid:00112233445566778899aabbccddeeff",
      "uuids:/",
      "uuids:" + std::string(kUuidText) + "/",
      "uuids:" + std::string(kUuidText) + "//",
      "bytes:abc",
      "bytes:zz",
      "ipv4:1.2.3",
      "ipv4:256.0.0.1",
      "ipv4:01.2.3.4",
      "ipv6:1::2::3",
      "ipv6:fe80::1%1",
      "\"a\nb\"",
      "\"a\tb\"",
      R"("\n")",
      R"("\x4")",
      R"("\xg0")",
      R"("\X41")",
      "\"\xc3\xa9\"",
      "\x01",
      "[1]\x80",
      "<policy/>",
      "'a'",
      Nested(41),
      "[" + Nested(40) + "]",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    Bytes binary;
    EXPECT_EQ(Parse(text, &binary), NUK_BAD_PARAM);
  }
  Bytes binary;
  // One level less than the refused nesting must parse, which shows that those entries fail for
  // their depth and not for their shape.
  EXPECT_EQ(Parse(Nested(40), &binary), NUK_OK);
}

TEST(ExprConvTest, ListsHoldAtMost65535Items) {
  // The first item is already in the text, so the loop starts at 1 and adds 65534 more.
  std::string text = "[0";
  for (int i = 1; i < 65535; ++i) {
    text += ",0";
  }
  Bytes binary;
  // A small number takes 8 bytes, so 65535 of them need 524280 and would overrun the default room
  // of 65536. With 1 << 20 bytes there is space for the extra item too, and the refusal below can
  // only come from the item count.
  EXPECT_EQ(Parse(text + "]", &binary, 1 << 20), NUK_OK);
  EXPECT_EQ(Parse(text + ",0]", &binary, 1 << 20), NUK_BAD_PARAM);
}

TEST(ExprConvTest, LackOfRoomIsReportedOnlyForGoodText) {
  const std::string good = "[\"abcdefghijklmnop\", bytes:0011, uuids:" + std::string(kUuidText) + ", 7]";
  Bytes binary;
  ASSERT_EQ(Parse(good, &binary), NUK_OK);
  const uint32_t size = static_cast<uint32_t>(binary.size());
  for (uint32_t room = 0; room < size; room += 4) {
    SCOPED_TRACE(room);
    // Each room below the full size is too small for the good text, including a room of 0.
    EXPECT_EQ(Parse(good, &binary, room), NUK_BUF_TOO_SMALL);
    // The error is the very last character, far behind the point where a small buffer is full. The
    // parser therefore has to read on to the end after it runs out of room, and bad text takes
    // precedence over the lack of space.
    EXPECT_EQ(Parse(good + ",", &binary, room), NUK_BAD_PARAM);
    EXPECT_EQ(Parse(good.substr(0, good.size() - 1), &binary, room), NUK_BAD_PARAM);
    EXPECT_EQ(Parse("[\"abcdefghijklmnop\", bytes:001]", &binary, room), NUK_BAD_PARAM);
  }
  // The exact size is enough; no spare byte is needed.
  EXPECT_EQ(Parse(good, &binary, size), NUK_OK);

  // Without a buffer the text is only checked.
  uint32_t length = 0;
  EXPECT_EQ(XeraExprConv_TextToBin(good.data(), static_cast<uint32_t>(good.size()), nullptr, &length),
            NUK_BUF_TOO_SMALL);
  EXPECT_EQ(XeraExprConv_TextToBin("[1,", 3, nullptr, &length), NUK_BAD_PARAM);
  // With a null buffer the length must be 0. Claiming 8 bytes of room makes the call itself wrong,
  // so even good text gives NUK_BAD_PARAM here and not NUK_BUF_TOO_SMALL.
  length = 8;
  EXPECT_EQ(XeraExprConv_TextToBin("1", 1, nullptr, &length), NUK_BAD_PARAM);
}

TEST(ExprConvTest, TextInMemoryEndsAtItsLengthOrANul) {
  Bytes expected = FromHex(Forms()[0].hex);
  Bytes binary(64);
  uint32_t length = 64;
  // An open bracket after the 5 would be refused, so success shows that reading stopped at the NUL
  // although the length covers all three characters.
  ASSERT_EQ(XeraExprConv_TextToBin("5\0[", 3, binary.data(), &length), NUK_OK);
  EXPECT_EQ(Bytes(binary.begin(), binary.begin() + length), expected);
  length = 64;
  // Here the length of 1 hides the bracket, with no NUL in front of it.
  EXPECT_EQ(XeraExprConv_TextToBin("5 [", 1, binary.data(), &length), NUK_OK);
  // No text at all counts as empty text, which is no expression.
  EXPECT_EQ(XeraExprConv_TextToBin(nullptr, 0, binary.data(), &length), NUK_BAD_PARAM);
}

TEST(ExprConvTest, InputEndsAtACountOfZeroOrAtWouldBlock) {
  for (NUK_ReturnStatus end : {NUK_OK, NUK_WOULD_BLOCK}) {
    SCOPED_TRACE(end);
    // The first cut falls inside the quoted string, so a token has to carry on from one piece into
    // the next.
    TextInput input{{"[1, \"a", "b\"", "]"}, end};
    Bytes binary;
    ASSERT_EQ(ParsePieces(&input, &binary), NUK_OK);
    EXPECT_EQ(binary, FromHex(Forms()[20].hex));

    // Without the closing bracket the list is still open when the input ends, and neither way of
    // ending may turn that into a success.
    TextInput cut{{"[1, \"a", "b\""}, end};
    EXPECT_EQ(ParsePieces(&cut, &binary), NUK_BAD_PARAM);
    TextInput empty{{}, end};
    EXPECT_EQ(ParsePieces(&empty, &binary), NUK_BAD_PARAM);
  }
  // Any other status of the reader ends the parse and is returned.
  TextInput failing{{"[1, "}, NUK_IO_ERROR};
  Bytes binary;
  EXPECT_EQ(ParsePieces(&failing, &binary), NUK_IO_ERROR);
}

TEST(ExprConvTest, MalformedExpressionsWriteNothing) {
  const std::string malformed[] = {
      Forms()[0].hex + " 00",                             // a byte after the expression
      "0d 07 01 00 03 00 00 00 61 62 63 00 00 00 00 00",  // a string without its NUL
      "0e 03 02 00 01 00 00 00",                          // a list cut short
      "0d 0f 01 00 00 00 00 00",                          // no such value type
      // [1, (2 2), (2 3 4 5)]: the sizes add up, but the tokenizer meets the first operation with one
      // operand only after the text of the list's first item.
      "0e 03 03 00 01 00 00 00 02 03 01 00 02 00 00 00 02 03 03 00 03 00 00 00 0d 03 01 00 04 00 00 00 "
      "0d 03 01 00 05 00 00 00",
  };
  for (const std::string& hex : malformed) {
    SCOPED_TRACE(hex);
    // With chunks of a single character, the first character printed would already need a
    // callback. Zero calls therefore show that the whole expression was checked before the output
    // began.
    TextOutput output(1);
    EXPECT_EQ(Print(FromHex(hex), &output), NUK_BAD_PARAM);
    EXPECT_EQ(output.supplies + output.writes, 0);
  }
  TextOutput output(8);
  Bytes good = FromHex(Forms()[0].hex);
  // The remaining calls pass a good expression with one wrong argument each: a format of 2, a 1 in
  // the parameter before the context, and a length of 0.
  EXPECT_EQ(XeraExprConv_BinToTextCB(good.data(), 8, XeraExprConvFormat{2}, &TextOutput::Supply,
                                     &TextOutput::Write, 0, &output),
            NUK_BAD_PARAM);
  EXPECT_EQ(XeraExprConv_BinToTextCB(good.data(), 8, XeraExprConvFormat::kSpaced, &TextOutput::Supply,
                                     &TextOutput::Write, 1, &output),
            NUK_BAD_PARAM);
  EXPECT_EQ(XeraExprConv_BinToTextCB(good.data(), 0, XeraExprConvFormat::kSpaced, &TextOutput::Supply,
                                     &TextOutput::Write, 0, &output),
            NUK_BAD_PARAM);
}

TEST(ExprConvTest, ACallbackFailureEndsTheRendering) {
  Bytes binary = FromHex(Forms()[20].hex);  // [1, "ab"]: nine characters, in chunks of two.
  // Nine characters in chunks of two take five writes, the last one with a single character, so n
  // reaches each write once and the first five supplies.
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    TextOutput failingWrite(2);
    failingWrite.failWrite = n;
    EXPECT_EQ(Print(binary, &failingWrite), NUK_IO_ERROR);
    // The count stays at n, so the callback is not tried again after its failure, and its own
    // status comes back to the caller.
    EXPECT_EQ(failingWrite.writes, n);
    TextOutput failingSupply(2);
    failingSupply.failSupply = n;
    EXPECT_EQ(Print(binary, &failingSupply), NUK_NO_RESOURCES);
    EXPECT_EQ(failingSupply.supplies, n);
  }
  TextOutput empty(0);
  // A chunk without room can never take a character, so a supplied size of 0 has to be refused.
  EXPECT_EQ(Print(binary, &empty), NUK_BAD_PARAM);
}

// Builds random expressions of every value type, with lists and operators, down to the deepest
// nesting.
class RandomExpression {
 public:
  // Everything random comes from this one generator, including the numbers a test draws through
  // Pick between two expressions. A seed therefore repeats a run only as long as the order of the
  // calls stays the same.
  explicit RandomExpression(uint64_t seed) : random_(seed) {}

  // The deepest nesting of the expression made last.
  uint32_t Depth() const { return depth_; }

  Bytes Make() {
    // Add only ever raises the depth, so it has to start from 0 for each expression.
    depth_ = 0;
    Bytes binary(1 << 20);
    XeraExprBuilder builder;
    XeraExprBuilder_Init(&builder, binary.data(), static_cast<uint32_t>(binary.size()));
    // One expression in four gets a spine. Elsewhere a branch goes on with a chance of only one in
    // three per level, so the deepest level would hardly ever be reached by luck.
    Add(&builder, 0, Pick(4) == 0);
    uint32_t length = 0;
    EXPECT_EQ(XeraExprBuilder_Finalize(&builder, &length), NUK_OK);
    binary.resize(length);
    return binary;
  }

  // Gives 0 to n - 1. n must be at least 1, because for 0 the upper bound would wrap around to
  // 4294967295.
  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }

 private:
  // On the spine one operand goes on down to the deepest level.
  void Add(XeraExprBuilder* builder, uint32_t depth, bool spine) {
    depth_ = std::max(depth_, depth);
    // The depth limit also holds for the spine: at kXeraExprMaxDepth there is always a plain
    // value, which ends the recursion.
    bool deeper = depth < kXeraExprMaxDepth && (spine || Pick(3) == 0);
    if (!deeper) {
      AddValue(builder);
      return;
    }
    uint32_t operands = 0;
    bool list = Pick(2) == 0;
    if (list) {
      XeraExprBuilder_OpenList(builder);
      // A list off the spine has 0 to 4 items and may be empty; on the spine it has 1 to 5, as the
      // spine needs an item to go on through.
      operands = Pick(5) + (spine ? 1 : 0);
    } else {
      // 13 and 14 are left out because the parser refuses them as operators. The argument of Pick
      // below must match the number of entries.
      constexpr uint32_t kOperators[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15};
      uint32_t op = kOperators[Pick(13)];
      XeraExprBuilder_AddOperator(builder, op);
      operands = XeraExpr_OperatorArity(op);
    }
    // Without a spine this is set to the operand count, which i never reaches in the loop, so no
    // child continues one.
    uint32_t spineAt = spine && operands > 0 ? Pick(operands) : operands;
    for (uint32_t i = 0; i < operands; ++i) {
      Add(builder, depth + 1, i == spineAt);
    }
    // Only a list needs closing. An operator is complete once it has the number of operands that
    // its arity asks for.
    if (list) {
      XeraExprBuilder_CloseList(builder);
    }
  }

  XeraUuid MakeUuid() {
    XeraUuid uuid;
    for (uint8_t& byte : uuid.bytes) {
      byte = static_cast<uint8_t>(Pick(256));
    }
    return uuid;
  }

  // Prepares material for the different value types first and then adds just one of twelve, chosen
  // by the switch; the default branch stands for the number 11.
  void AddValue(XeraExprBuilder* builder) {
    uint64_t number = random_();
    uint8_t bytes[20];
    // 0 to 20 bytes: the + 1 allows the full array, and empty strings and byte arrays come up too.
    const uint32_t length = Pick(sizeof bytes + 1);
    for (uint8_t& byte : bytes) {
      // Three bytes in four are printable, from 0x20 to 0x7e (32 + 94); the rest can be anything.
      // Strings thus mix plain characters with ones that must be escaped, NUL among them.
      byte = static_cast<uint8_t>(Pick(4) == 0 ? Pick(256) : ' ' + Pick(95));
    }
    XeraUuid uuids[2] = {MakeUuid(), MakeUuid()};
    XeraUuid uuid = MakeUuid();
    XeraIPv4Addr ipv4;
    std::memcpy(ipv4.bytes, &number, sizeof ipv4.bytes);
    // Runs of zero groups, which print shortened.
    XeraIPv6Addr ipv6;
    for (uint32_t group = 0; group < 8; ++group) {
      bool zero = Pick(2) == 0;
      ipv6.bytes[2 * group] = zero ? 0 : static_cast<uint8_t>(Pick(256));
      ipv6.bytes[2 * group + 1] = zero ? 0 : static_cast<uint8_t>(Pick(256));
    }
    switch (Pick(12)) {
      case 0:
        XeraExprBuilder_AddUint64(builder, number);
        break;
      case 1:
        XeraExprBuilder_AddInt64(builder, static_cast<int64_t>(number));
        break;
      case 2:
        XeraExprBuilder_AddUint32(builder, static_cast<uint32_t>(number >> Pick(32)));
        break;
      case 3:
        XeraExprBuilder_AddInt32(builder, static_cast<int32_t>(number));
        break;
      case 4:
        XeraExprBuilder_AddSymbol(builder, static_cast<uint32_t>(number));
        break;
      case 5:
        XeraExprBuilder_AddUUID(builder, &uuid);
        break;
      case 6:
        XeraExprBuilder_AddString(builder, reinterpret_cast<const char*>(bytes), length);
        break;
      case 7:
        XeraExprBuilder_AddUint8Array(builder, bytes, length);
        break;
      case 8:
        // Takes none, one or both of the UUIDs, so the empty array is drawn as well.
        XeraExprBuilder_AddUUIDArray(builder, uuids, Pick(3));
        break;
      case 9:
        XeraExprBuilder_AddIPv4Addr(builder, &ipv4);
        break;
      case 10:
        XeraExprBuilder_AddIPv6Addr(builder, &ipv6);
        break;
      default:
        XeraExprBuilder_AddUpitPba(builder, &number);
        break;
    }
  }

  std::mt19937_64 random_;
  uint32_t depth_ = 0;
};

// True for an empty string as well, so the caller has to check for that itself.
bool IsPrintable(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

TEST(ExprConvTest, RandomExpressionsRoundTripThroughTextInAnyChunks) {
  RandomExpression generator(Testing::Seed());
  int deepest = 0;
  for (int i = 0; i < 300; ++i) {
    Bytes binary = generator.Make();
    auto format = generator.Pick(2) == 0 ? XeraExprConvFormat::kCompact : XeraExprConvFormat::kSpaced;
    // Even rounds use chunks of 1 to 8 characters, which cut through most longer items; odd rounds
    // go up to 300.
    TextOutput output(1 + generator.Pick(i % 2 == 0 ? 8 : 300));
    ASSERT_EQ(Print(binary, &output, format), NUK_OK);
    const std::string& text = output.text;
    ASSERT_TRUE(IsPrintable(text) && !text.empty() && text[0] != '<') << text;
    deepest += generator.Depth() == kXeraExprMaxDepth ? 1 : 0;

    TextInput input;
    input.end = generator.Pick(2) == 0 ? NUK_OK : NUK_WOULD_BLOCK;
    for (size_t at = 0; at < text.size();) {
      // A piece has at least one character, since an empty one would end the input early. The last
      // may ask for more than is left: substr cuts it short, and `at` then passes the end and
      // stops the loop.
      size_t piece = 1 + generator.Pick(12);
      input.pieces.push_back(text.substr(at, piece));
      at += piece;
    }
    Bytes parsed;
    ASSERT_EQ(ParsePieces(&input, &parsed), NUK_OK) << text;
    // Equal bytes are required, not just an equal meaning, so padding and value types have to
    // survive the way through text.
    ASSERT_EQ(parsed, binary) << text;
  }
  // Guards the generator: if it no longer reached the limit, the round trips would still pass
  // without having tried it.
  EXPECT_GT(deepest, 0) << "no expression reached the deepest nesting";
}

}  // namespace
