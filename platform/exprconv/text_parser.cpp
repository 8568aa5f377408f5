/*
 * Turns expression text into its binary form with a state machine that takes one character at a
 * time, so a value may break off in one Feed and go on in the next. Step hands each character to
 * the reader for the current state, and Structure deals with what stands between values. The stack
 * in frames_ tracks nesting and operand counts apart from the builder, so syntax is still checked
 * once outOfRoom_ has stopped the builder calls. A finished value goes through Build and then
 * CompleteItem. Finish comes after the last piece, since only it can end a trailing number or
 * word.
 */
#include "text_parser.h"

#include <arpa/inet.h>

#include <cstring>
#include <limits>
#include <optional>

namespace ExprConv {
namespace {

// The one status of text that is not an expression.
constexpr NUK_ReturnStatus kBadText = NUK_BAD_PARAM;

// A carriage return is not a blank, so text with CRLF line ends fails.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// Takes both cases, so 'b' and 'B' give 11. Callers use the negative result as the test for a
// character that is not a hex digit.
int HexValue(char c) {
  if (IsDigit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

// A null buffer counts as zero bytes whatever `size` says, so neither the builder nor the limit on
// kept payloads takes it for room.
TextParser::TextParser(void* buffer, uint32_t size) : capacity_(buffer == nullptr ? 0 : size) {
  XeraExprBuilder_Init(&builder_, buffer, capacity_);
}

NUK_ReturnStatus TextParser::Feed(std::string_view piece) {
  for (char c : piece) {
    if (!Step(c)) {
      return status_;
    }
  }
  // Running out of room does not show here: status_ stays NUK_OK and only Finish reports it, once
  // the whole text has proved good.
  return status_;
}

NUK_ReturnStatus TextParser::Finish(uint32_t* length) {
  // The end of the text ends a number or word as a blank would; a string or tag it cuts short.
  if (state_ == State::kNumber || state_ == State::kWord) {
    Step(' ');
  }
  if (state_ == State::kFailed) {
    return status_;
  }
  // This comes before the check for room, so an unclosed list in an output that is too small is
  // reported as bad text, not as a short buffer.
  if (depth_ != 0 || state_ != State::kAfterItem) {
    Fail();
    return status_;
  }
  if (outOfRoom_) {
    return NUK_BUF_TOO_SMALL;
  }
  uint32_t written = 0;
  NUK_ReturnStatus status = XeraExprBuilder_Finalize(&builder_, &written);
  if (status == NUK_OK) {
    *length = written;
  }
  return status;
}

// One character, by what it continues. A number or word ends at the first character that cannot
// belong to it, and that character then goes on to the structure around it.
bool TextParser::Step(char c) {
  switch (state_) {
    case State::kFailed:
      return false;
    case State::kNumber:
      // A minus sign belongs only at the very start of an i32 or i64 body. In "u64:-1" it ends a
      // number without digits, which EndNumber rejects; in "i32:1-2" it ends the 1 and then fails
      // in AfterItem.
      if (IsDigit(c) ||
          (c == '-' && digits_ == 0 && !negative_ && (kind_ == Kind::kI32 || kind_ == Kind::kI64))) {
        return NumberChar(c);
      }
      if (!(kind_ == Kind::kOperator ? EndOperatorNumber() : EndNumber())) {
        return false;
      }
      break;
    case State::kWord:
      if (WordChar(c)) {
        return true;
      }
      // WordChar returns false both for a character that ends the word and for one that breaks it.
      // Without the test for kFailed, a 16th character in an IPv4 address would let EndWord build
      // the first 15, and CompleteItem would overwrite the failure.
      if (state_ == State::kFailed || !EndWord()) {
        return false;
      }
      break;
    case State::kTag:
      return TagChar(c);
    case State::kString:
    case State::kStringEscape:
    case State::kStringHex:
      return StringChar(c);
    default:
      break;
  }
  return Structure(c);
}

bool TextParser::Structure(char c) {
  if (IsBlank(c)) {
    // Only AfterItem reads this flag, to tell operands apart; elsewhere blanks are skipped without
    // effect.
    separated_ = true;
    return true;
  }
  switch (state_) {
    case State::kItem:
      return StartItem(c);
    case State::kListFirst:
      // "]" is taken here for an empty list only. After a comma the state is kItem, where
      // StartItem rejects it, so "[1,]" fails.
      return c == ']' ? CloseList() : StartItem(c);
    case State::kOpFirst:
      if (!IsDigit(c)) {
        return Fail();
      }
      StartNumber(Kind::kOperator);
      return NumberChar(c);
    case State::kAfterItem:
      return AfterItem(c);
    default:
      return Fail();
  }
}

bool TextParser::AfterItem(char c) {
  if (depth_ == 0) {
    return Fail();  // Trailing text.
  }
  Frame& frame = Innermost();
  if (frame.op == kXeraExprOpList) {
    if (c == ',') {
      state_ = State::kItem;
      return true;
    }
    return c == ']' ? CloseList() : Fail();
  }
  if (c == ')') {
    // An operation must have exactly its operator's arity: too few operands fail here, and one too
    // many fails below before it is started.
    if (frame.operands != XeraExpr_OperatorArity(frame.op)) {
      return Fail();
    }
    // The builder closed the operation with its last operand.
    --depth_;
    CompleteItem();
    return true;
  }
  // Operands need a blank between them even where the text would be clear without one, so two
  // strings that touch are rejected.
  if (!separated_ || frame.operands == XeraExpr_OperatorArity(frame.op)) {
    return Fail();
  }
  return StartItem(c);
}

bool TextParser::StartItem(char c) {
  if (depth_ > 0 && Innermost().op == kXeraExprOpList && Innermost().operands == kXeraExprMaxListLength) {
    return Fail();
  }
  if (c == '[') {
    return OpenList();
  }
  if (c == '(') {
    if (depth_ == kXeraExprMaxDepth) {
      return Fail();
    }
    // The operator is still unknown, so the frame holds 0 until EndOperatorNumber fills it in. The
    // builder hears nothing of the operation before then.
    frames_[depth_++] = Frame{0, 0};
    state_ = State::kOpFirst;
    return true;
  }
  if (c == '"') {
    payload_.clear();
    state_ = State::kString;
    return true;
  }
  if (IsDigit(c)) {
    StartNumber(Kind::kU32);
    return NumberChar(c);
  }
  if (IsLower(c)) {
    tag_[0] = c;
    tagLength_ = 1;
    state_ = State::kTag;
    return true;
  }
  return Fail();
}

bool TextParser::OpenList() {
  if (depth_ == kXeraExprMaxDepth) {
    return Fail();
  }
  if (!Build([&] { return XeraExprBuilder_OpenList(&builder_); })) {
    return false;
  }
  frames_[depth_++] = Frame{kXeraExprOpList, 0};
  state_ = State::kListFirst;
  return true;
}

bool TextParser::CloseList() {
  if (!Build([&] { return XeraExprBuilder_CloseList(&builder_); })) {
    return false;
  }
  --depth_;
  // The depth must drop first, so that the closed list is counted as an operand of the frame
  // around it and not of itself.
  CompleteItem();
  return true;
}

void TextParser::CompleteItem() {
  if (depth_ > 0) {
    ++Innermost().operands;
  }
  state_ = State::kAfterItem;
  // Each operand uses up the blank before it; the next one needs its own.
  separated_ = false;
}

void TextParser::StartNumber(Kind kind) {
  kind_ = kind;
  negative_ = false;
  digits_ = 0;
  magnitude_ = 0;
  state_ = State::kNumber;
}

bool TextParser::NumberChar(char c) {
  if (c == '-') {
    negative_ = true;
    return true;
  }
  uint64_t digit = static_cast<uint64_t>(c - '0');
  // Tests before multiplying, as the product could wrap. With 1844674407370955161 read so far, a 5
  // gives the largest uint64_t and passes, while for a 6 the limit is 1844674407370955160 and the
  // number fails.
  if (magnitude_ > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
    return Fail();
  }
  magnitude_ = magnitude_ * 10 + digit;
  ++digits_;
  return true;
}

bool TextParser::EndNumber() {
  constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
  uint64_t m = magnitude_;
  // A negative bound is one more than the positive one.
  uint64_t bound = kU32Max;
  if (kind_ == Kind::kI32) {
    bound = static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) + (negative_ ? 1 : 0);
  } else if (kind_ == Kind::kI64) {
    bound = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative_ ? 1 : 0);
  } else if (kind_ == Kind::kU64 || kind_ == Kind::kPba) {
    bound = std::numeric_limits<uint64_t>::max();
  }
  // Only the type's own range is left to check here. "i32:-2147483648" has the bound 2147483648
  // and passes, its negation cut to 32 bits being 0x80000000; without the sign the bound is
  // 2147483647 and it fails. The digit count catches a tag with nothing after it, or with a lone
  // "-".
  if (digits_ == 0 || m > bound) {
    return Fail();
  }
  // Two's complement: the negation of the magnitude, cut to the type's width.
  uint64_t value = negative_ ? 0 - m : m;
  bool built = Build([&] {
    switch (kind_) {
      case Kind::kU32:
        return XeraExprBuilder_AddUint32(&builder_, static_cast<uint32_t>(value));
      case Kind::kSymbol:
        return XeraExprBuilder_AddSymbol(&builder_, static_cast<uint32_t>(value));
      case Kind::kI32:
        return XeraExprBuilder_AddInt32(&builder_, static_cast<int32_t>(value));
      case Kind::kI64:
        return XeraExprBuilder_AddInt64(&builder_, static_cast<int64_t>(value));
      case Kind::kU64:
        return XeraExprBuilder_AddUint64(&builder_, value);
      default:
        return XeraExprBuilder_AddUpitPba(&builder_, &value);
    }
  });
  if (!built) {
    return false;
  }
  CompleteItem();
  return true;
}

bool TextParser::EndOperatorNumber() {
  // A number above 255 becomes 0 before the lookup, because the frame keeps the operator in a
  // uint8_t, where 257 would turn into 1.
  uint32_t op = magnitude_ > 255 ? 0 : static_cast<uint32_t>(magnitude_);
  if (XeraExpr_OperatorArity(op) == 0) {
    return Fail();
  }
  if (!Build([&] { return XeraExprBuilder_AddOperator(&builder_, op); })) {
    return false;
  }
  Innermost().op = static_cast<uint8_t>(op);
  // The operator is not an operand, so this sets the state itself instead of calling CompleteItem,
  // which would add one to the count.
  state_ = State::kAfterItem;
  separated_ = false;
  return true;
}

bool TextParser::TagChar(char c) {
  struct Tag {
    std::string_view name;
    Kind kind;
  };
  constexpr Tag kTags[] = {
      {"i32", Kind::kI32},   {"u64", Kind::kU64},   {"i64", Kind::kI64},     {"sym", Kind::kSymbol},
      {"pba", Kind::kPba},   {"uuid", Kind::kUuid}, {"uuids", Kind::kUuids}, {"bytes", Kind::kBytes},
      {"ipv4", Kind::kIPv4}, {"ipv6", Kind::kIPv6},
  };
  if (c != ':') {
    // The length test keeps the write below inside tag_: a tag may fill its six characters, and a
    // seventh fails the parse.
    if ((!IsLower(c) && !IsDigit(c)) || tagLength_ == sizeof tag_) {
      return Fail();
    }
    tag_[tagLength_++] = c;
    return true;
  }
  std::string_view name(tag_, tagLength_);
  // Names are compared only at the ":", so "uuid" is not taken for a match while "uuids" is still
  // being read. There is no tag for unsigned 32-bit values, which are written bare.
  for (const Tag& tag : kTags) {
    if (tag.name == name) {
      return StartBody(tag.kind);
    }
  }
  return Fail();
}

bool TextParser::StartBody(Kind kind) {
  switch (kind) {
    case Kind::kI32:
    case Kind::kU64:
    case Kind::kI64:
    case Kind::kSymbol:
    case Kind::kPba:
      StartNumber(kind);
      return true;
    default:
      kind_ = kind;
      wordLength_ = 0;
      pendingNibble_ = -1;
      uuidCount_ = 0;
      payload_.clear();
      uuids_.clear();
      state_ = State::kWord;
      return true;
  }
}

// Whether `c` belongs to the word; a character that belongs but breaks it fails the parse.
bool TextParser::WordChar(char c) {
  bool belongs = false;
  // One place in word_ stays free for the terminator that EndWord adds.
  uint32_t limit = kWordCapacity - 1;
  switch (kind_) {
    case Kind::kUuid:
    case Kind::kUuids:
      if (c == '/' && kind_ == Kind::kUuids) {
        return EndUuidOfArray();
      }
      belongs = HexValue(c) >= 0 || c == '-';
      limit = 36;
      break;
    case Kind::kBytes:
      if (HexValue(c) < 0) {
        return false;
      }
      if (pendingNibble_ < 0) {
        pendingNibble_ = HexValue(c);
      } else {
        // The first digit is the high half: "0a" gives 0 << 4 | 10, which is 10. A digit left
        // without a partner is caught in EndWord.
        KeepPayloadByte(static_cast<uint8_t>(pendingNibble_ << 4 | HexValue(c)));
        pendingNibble_ = -1;
      }
      return true;
    case Kind::kIPv4:
      belongs = IsDigit(c) || c == '.';
      limit = 15;
      break;
    case Kind::kIPv6:
      belongs = HexValue(c) >= 0 || c == ':' || c == '.';
      break;
    default:
      break;
  }
  if (!belongs) {
    return false;
  }
  if (wordLength_ == limit) {
    Fail();
    return false;
  }
  word_[wordLength_++] = c;
  return true;
}

bool TextParser::EndUuidOfArray() {
  std::optional<XeraUuid> uuid = XeraUuid::Parse({word_, wordLength_});
  if (!uuid) {
    return Fail();
  }
  wordLength_ = 0;
  // Counts every UUID, kept or not. The count can exceed uuids_.size() only once outOfRoom_ is
  // set, and Build then skips the call that would read that many.
  ++uuidCount_;
  if (!outOfRoom_ && uuids_.size() * sizeof(XeraUuid) < capacity_) {
    uuids_.push_back(*uuid);
  } else {
    outOfRoom_ = true;
  }
  return true;
}

bool TextParser::EndWord() {
  // inet_pton reads up to a NUL, and an earlier, longer word may have left characters behind.
  word_[wordLength_] = '\0';
  bool built = false;
  switch (kind_) {
    case Kind::kUuid: {
      std::optional<XeraUuid> uuid = XeraUuid::Parse({word_, wordLength_});
      if (!uuid) {
        return Fail();
      }
      built = Build([&] { return XeraExprBuilder_AddUUID(&builder_, &*uuid); });
      break;
    }
    case Kind::kUuids:
      // No UUID at all is a valid empty array, but once a "/" has been read another UUID must
      // follow.
      if (wordLength_ == 0 ? uuidCount_ > 0 : !EndUuidOfArray()) {
        return Fail();  // A "/" with no UUID after it.
      }
      built = Build([&] {
        // An empty array still passes an address, as a copy of nothing wants one.
        static const XeraUuid kNone{};
        return XeraExprBuilder_AddUUIDArray(&builder_, uuids_.empty() ? &kNone : uuids_.data(), uuidCount_);
      });
      break;
    case Kind::kBytes:
      if (pendingNibble_ >= 0) {
        return Fail();
      }
      built = Build([&] {
        return XeraExprBuilder_AddUint8Array(&builder_, reinterpret_cast<const uint8_t*>(payload_.data()),
                                             static_cast<uint32_t>(payload_.size()));
      });
      break;
    case Kind::kIPv4: {
      XeraIPv4Addr address;
      if (inet_pton(AF_INET, word_, address.bytes) != 1) {
        return Fail();
      }
      built = Build([&] { return XeraExprBuilder_AddIPv4Addr(&builder_, &address); });
      break;
    }
    case Kind::kIPv6: {
      XeraIPv6Addr address;
      if (inet_pton(AF_INET6, word_, address.bytes) != 1) {
        return Fail();
      }
      built = Build([&] { return XeraExprBuilder_AddIPv6Addr(&builder_, &address); });
      break;
    }
    default:
      return Fail();
  }
  if (!built) {
    return false;
  }
  CompleteItem();
  return true;
}

bool TextParser::StringChar(char c) {
  if (state_ == State::kStringHex) {
    int digit = HexValue(c);
    if (digit < 0) {
      return Fail();
    }
    if (pendingNibble_ < 0) {
      pendingNibble_ = digit;
      return true;
    }
    KeepPayloadByte(static_cast<uint8_t>(pendingNibble_ << 4 | digit));
    state_ = State::kString;
    return true;
  }
  if (state_ == State::kStringEscape) {
    if (c == 'x') {
      // The escape before this one leaves its first digit behind, which would otherwise be paired
      // with the first digit of this one.
      pendingNibble_ = -1;
      state_ = State::kStringHex;
      return true;
    }
    if (c != '"' && c != '\\') {
      return Fail();
    }
    KeepPayloadByte(static_cast<uint8_t>(c));
    state_ = State::kString;
    return true;
  }
  if (c == '\\') {
    state_ = State::kStringEscape;
    return true;
  }
  if (c == '"') {
    if (!Build([&] {
          return XeraExprBuilder_AddString(&builder_, payload_.data(),
                                           static_cast<uint32_t>(payload_.size()));
        })) {
      return false;
    }
    CompleteItem();
    return true;
  }
  // Where char is signed, bytes above 0x7f are negative and fail the first test; where it is
  // unsigned, they fail the second. Tabs and line breaks must be written as \x escapes.
  if (c < 0x20 || c > 0x7e) {
    return Fail();
  }
  KeepPayloadByte(static_cast<uint8_t>(c));
  return true;
}

// A payload longer than the whole output cannot fit, so it is only checked from there on.
void TextParser::KeepPayloadByte(uint8_t byte) {
  // With a capacity of 4 the fifth byte sets the flag. Whether four bytes fit along with their
  // encoding is left to the builder.
  if (outOfRoom_ || payload_.size() >= capacity_) {
    outOfRoom_ = true;
    return;
  }
  payload_.push_back(static_cast<char>(byte));
}

bool TextParser::Fail() {
  // Keeps the first failure, so a status that came from the builder is not replaced by kBadText.
  if (state_ != State::kFailed) {
    status_ = kBadText;
    state_ = State::kFailed;
  }
  return false;
}

}  // namespace ExprConv
