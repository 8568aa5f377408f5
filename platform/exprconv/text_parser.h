#pragma once

// Parses the text form of one expression into the binary encoding, fed a piece at a time; a value
// may be split across pieces anywhere. README.md gives the syntax.
//
// The text is checked to its end even when the output has run out of room, so that bad text is
// always NUK_BAD_PARAM and NUK_BUF_TOO_SMALL means good text that does not fit. Nesting is capped at
// kXeraExprMaxDepth and the fixed state is 1.5 KB, most of it the builder. Only the payload of the
// value being read (a string, byte or UUID array) is held on the heap, and never more of it than the
// output can take.
// One parser reads one text, on one thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "status/return_status.h"
#include "xera_expr.h"
#include "xera_expr_builder.h"

namespace ExprConv {

class TextParser {
 public:
  // Writes into the `size` bytes at `buffer`; a null buffer only checks the text.
  TextParser(void* buffer, uint32_t size);
  TextParser(const TextParser&) = delete;
  TextParser& operator=(const TextParser&) = delete;

  // Takes the next piece of text. A failure is final: every later call returns it again.
  // Throws std::bad_alloc.
  NUK_ReturnStatus Feed(std::string_view piece);

  // Ends the text. NUK_OK and the expression's length; NUK_BAD_PARAM for text that is empty, cut
  // short or bad; NUK_BUF_TOO_SMALL for good text that does not fit.
  NUK_ReturnStatus Finish(uint32_t* length);

 private:
  // What the characters being read make up.
  enum class State : uint8_t {
    kItem,       // An item must come: at the start, and after a comma.
    kListFirst,  // After "[": an item or "]".
    kOpFirst,    // After "(": the operator number.
    kAfterItem,  // Within a list "," or "]"; within an operation a blank and the next operand, or ")".
    kNumber,     // The digits of an integer or operator number.
    kTag,        // The letters of a tag, up to its ":".
    kWord,       // The body of a UUID, UUID array, byte array or address.
    kString,
    kStringEscape,
    kStringHex,  // The two digits of a \xHH escape.
    kFailed,
  };

  // The kinds of tagged item; kU32 is the bare decimal and kOperator the number after "(".
  enum class Kind : uint8_t {
    kU32,
    kI32,
    kU64,
    kI64,
    kSymbol,
    kPba,
    kUuid,
    kUuids,
    kBytes,
    kIPv4,
    kIPv6,
    kOperator
  };

  // An open list (operator kXeraExprOpList) or operation, and the operands it has so far.
  struct Frame {
    uint8_t op;
    uint32_t operands;
  };

  // The longest body that kWord collects before decoding it: an IPv6 address in full.
  static constexpr uint32_t kWordCapacity = 46;

  bool Step(char c);
  bool Structure(char c);
  bool AfterItem(char c);
  bool StartItem(char c);
  bool OpenList();
  bool CloseList();
  void CompleteItem();

  void StartNumber(Kind kind);
  bool NumberChar(char c);
  bool EndNumber();
  bool EndOperatorNumber();
  bool TagChar(char c);
  bool StartBody(Kind kind);
  bool WordChar(char c);
  bool EndWord();
  bool EndUuidOfArray();
  bool StringChar(char c);

  void KeepPayloadByte(uint8_t byte);
  bool Fail();

  // Makes one builder call, unless the output has run out: from then on the builder is left alone,
  // because the payloads it would need are no longer kept. False when the call failed otherwise.
  template <typename Call>
  bool Build(Call call) {
    if (outOfRoom_) {
      return true;
    }
    NUK_ReturnStatus status = call();
    if (status == NUK_BUF_TOO_SMALL) {
      outOfRoom_ = true;
    } else if (status != NUK_OK) {
      status_ = status;
      state_ = State::kFailed;
      return false;
    }
    return true;
  }

  Frame& Innermost() { return frames_[depth_ - 1]; }

  XeraExprBuilder builder_;
  uint32_t capacity_;
  NUK_ReturnStatus status_ = NUK_OK;
  // The output ran out: the rest of the text is only checked.
  bool outOfRoom_ = false;

  State state_ = State::kItem;
  // A blank came since the last operand of an operation.
  bool separated_ = false;
  uint32_t depth_ = 0;
  Frame frames_[kXeraExprMaxDepth] = {};

  // The item being read.
  Kind kind_ = Kind::kU32;
  bool negative_ = false;
  uint32_t digits_ = 0;
  uint64_t magnitude_ = 0;
  char tag_[6] = {};
  uint32_t tagLength_ = 0;
  char word_[kWordCapacity] = {};
  uint32_t wordLength_ = 0;
  int pendingNibble_ = -1;  // The first digit of a hex pair, or -1.
  uint32_t uuidCount_ = 0;
  std::string payload_;
  std::vector<XeraUuid> uuids_;
};

}  // namespace ExprConv
