/*
 * Walks the tokens of a binary expression once and writes the text to the sink as it goes. Print
 * passes each token to Take, which calls the method for its type; frames_ holds the open lists and
 * operations, and the item counts there decide separators and arity. The opening bracket is held
 * back in opening_ until the next token shows which kind it is, so each method that handles a
 * token has to settle that flag first.
 */
#include "text_printer.h"

#include <string>

#include "exprconv/value_text.h"
#include "xera_expr_tokenizer.h"

namespace ExprConv {
namespace {

constexpr NUK_ReturnStatus kBadExpression = NUK_BAD_PARAM;

// An open list or operation. An operation's operator counts as its first item.
struct Frame {
  uint32_t op;  // kXeraExprOpList, or the operator.
  uint32_t items;
};

class Printer {
 public:
  Printer(XeraExprConvFormat format, ChunkSink* sink)
      : listSeparator_(format == XeraExprConvFormat::kSpaced ? ", " : ","), sink_(sink) {}

  NUK_ReturnStatus Print(const void* expression, uint32_t length) {
    XeraExprTokenizer tokenizer;
    XeraExprTokenizer_Init(expression, length, &tokenizer);
    XeraExprToken token;
    NUK_ReturnStatus status = NUK_OK;
    do {
      if (XeraExprTokenizer_GetNextToken(&tokenizer, &token) != NUK_OK) {
        return kBadExpression;
      }
      // The end token goes through Take as well, which is where an empty or unclosed expression is
      // found.
      status = Take(token);
    } while (status == NUK_OK && token.type != TokenEof);
    return status;
  }

 private:
  NUK_ReturnStatus Take(const XeraExprToken& token) {
    switch (token.type) {
      case TokenEof:
        return depth_ == 0 && topItems_ == 1 && !opening_ ? NUK_OK : kBadExpression;
      case TokenListBegin:
        return Open();
      case TokenOperator:
        return Operator(token.op);
      case TokenValue:
        return Value(token);
      case TokenListEnd:
        return Close();
      default:
        return kBadExpression;
    }
  }

  // Whether the innermost frame is a list or an operation shows only with the token after it.
  NUK_ReturnStatus Open() {
    // This has to precede the push: it prints the "[" of an enclosing list that is still pending
    // and counts the new item in that frame, not in its own.
    NUK_ReturnStatus status = BeginItem();
    if (status != NUK_OK) {
      return status;
    }
    if (depth_ == kXeraExprMaxDepth) {
      return kBadExpression;
    }
    frames_[depth_++] = Frame{kXeraExprOpList, 0};
    opening_ = true;
    return NUK_OK;
  }

  NUK_ReturnStatus Operator(uint32_t op) {
    // An operator is valid only as the first token after a begin.
    if (!opening_ || XeraExpr_OperatorArity(op) == 0) {
      return kBadExpression;
    }
    opening_ = false;
    // Starting at 1 puts a blank before the first operand too. With an arity of 2 the count runs
    // from 1 to 3, the arity + 1 that Close asks for.
    frames_[depth_ - 1] = Frame{op, 1};
    return Put("(" + std::to_string(op));
  }

  NUK_ReturnStatus Value(const XeraExprToken& token) {
    NUK_ReturnStatus status = BeginItem();
    if (status != NUK_OK) {
      return status;
    }
    text_.clear();
    if (!XeraExprConv_FormatValue(token, text_)) {
      return kBadExpression;
    }
    return Put(text_);
  }

  NUK_ReturnStatus Close() {
    if (depth_ == 0) {
      return kBadExpression;
    }
    Frame frame = frames_[--depth_];
    // Nothing has been printed yet for a list that ends at once, so both brackets go out together.
    if (opening_) {
      opening_ = false;
      return Put("[]");
    }
    if (frame.op == kXeraExprOpList) {
      return Put("]");
    }
    return frame.items == XeraExpr_OperatorArity(frame.op) + 1 ? Put(")") : kBadExpression;
  }

  // Opens a pending list and puts the separator before an item of the innermost frame.
  NUK_ReturnStatus BeginItem() {
    if (opening_) {
      opening_ = false;
      NUK_ReturnStatus status = Put("[");
      if (status != NUK_OK) {
        return status;
      }
    }
    if (depth_ == 0) {
      // A second item at the top level is an error, as the input must hold one expression.
      return ++topItems_ == 1 ? NUK_OK : kBadExpression;
    }
    Frame& frame = frames_[depth_ - 1];
    // Refuses an operand beyond the arity before its separator is written.
    if (frame.op != kXeraExprOpList && frame.items == XeraExpr_OperatorArity(frame.op) + 1) {
      return kBadExpression;
    }
    bool first = frame.items++ == 0;
    if (first) {
      return NUK_OK;
    }
    return Put(frame.op == kXeraExprOpList ? listSeparator_ : " ");
  }

  NUK_ReturnStatus Put(std::string_view text) { return sink_->Put(text); }

  const std::string_view listSeparator_;
  ChunkSink* sink_;
  Frame frames_[kXeraExprMaxDepth] = {};
  uint32_t depth_ = 0;
  uint32_t topItems_ = 0;
  // A list has begun and its first token is still to come.
  bool opening_ = false;
  std::string text_;
};

}  // namespace

NUK_ReturnStatus PrintExpression(const void* expression, uint32_t length, XeraExprConvFormat format,
                                 ChunkSink* sink) {
  return Printer(format, sink).Print(expression, length);
}

}  // namespace ExprConv
