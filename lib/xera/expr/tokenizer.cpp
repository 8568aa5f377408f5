// Each element is read by a small machine: open (a list or operator begins), operator, value, close
// (lists end). A call runs steps until one produces a token, so one header can yield a list begin,
// an operator and a value on three calls. Every element is checked against the buffer before it is
// read, and against the operand counts of the lists around it.

#include "element.h"
#include "exprconv/hooks.h"
#include "pendra/log.h"
#include "xera_expr_tokenizer.h"

namespace {

using XeraExpr::kHeaderSize;
using Step = XeraExprTokenizer::Step;
using Type = XeraExprValueType;

// The reasons of a failure, which reach the converter's error hook while a failure is being described.
constexpr const char* kTooDeep = "Max. expression nesting depth exceeded";
constexpr const char* kPastEnd = "Token extends pasts end of XeraExpression";
constexpr const char* kUnterminated = "Unterminated nesting expression(s)";
constexpr const char* kFixedSize = "Size specified for fixed-size entry.";
constexpr const char* kNotTerminated = "String not NUL terminated.";
constexpr const char* kUuidArraySize = "UUID array size not a multiple of single UUID size.";
constexpr const char* kInvalidType = "Invalid token type";
constexpr const char* kValuePastEnd = "Value extends past expression buffer.";
constexpr const char* kInvalidOperator = "Invalid operator.";
constexpr const char* kOperandCount = "Operand count does not fit the operator.";
constexpr const char* kMisplacedEmptyList = "Empty list outside a list header.";
constexpr const char* kMisplacedNested = "Nested expression outside an operator or list header.";
constexpr const char* kNoBuffer = "No expression buffer.";

constexpr uint32_t kLegacyIPv6Length = 16;

NUK_ReturnStatus Reject(const XeraExprTokenizer& tokenizer, NUK_ReturnStatus status,
                        XeraExprTokenType expected, const char* reason) {
  if (tokenizer.reportErrors != 0) {
    XeraExprConv_LogError(&tokenizer, expected, reason);
  }
  return status;
}

NUK_ReturnStatus Malformed(const XeraExprTokenizer& tokenizer, const char* reason,
                           XeraExprTokenType expected = TokenUnknown) {
  return Reject(tokenizer, NUK_BAD_PARAM, expected, reason);
}

const uint8_t* Element(const XeraExprTokenizer& tokenizer) { return tokenizer.buffer + tokenizer.position; }

XeraExprElementHeader Header(const XeraExprTokenizer& tokenizer) {
  return XeraExpr::ReadHeader(Element(tokenizer));
}

NUK_ReturnStatus StartElement(XeraExprTokenizer& tokenizer, XeraExprToken& token) {
  if (tokenizer.position == tokenizer.length) {
    if (tokenizer.depth >= 0) {
      return Malformed(tokenizer, kUnterminated, TokenListEnd);
    }
    token.type = TokenEof;
    return NUK_OK;
  }
  // Every reader of whole buffers starts here, so this one check keeps them all from reading through a
  // missing buffer whose length says it holds bytes. A missing empty one is merely empty.
  if (tokenizer.buffer == nullptr) {
    return Malformed(tokenizer, kNoBuffer);
  }
  if (tokenizer.length - tokenizer.position < kHeaderSize) {
    return Malformed(tokenizer, kPastEnd);
  }
  tokenizer.step = Header(tokenizer).op == kXeraExprOpValue ? Step::kValue : Step::kOpen;
  return NUK_OK;
}

// A list says how many operands it has, and only an empty one has none; an operator's count is its
// arity. Other counts would let the reader and the scanner disagree about where an expression ends.
bool OperandCountFits(const XeraExprElementHeader& header) {
  if (header.op == kXeraExprOpList) {
    return (header.operandCount == 0) == (header.valueType == Type::kEmptyList);
  }
  return header.operandCount == XeraExpr_OperatorArity(header.op);
}

NUK_ReturnStatus Open(XeraExprTokenizer& tokenizer, XeraExprToken& token) {
  const XeraExprElementHeader header = Header(tokenizer);
  // The depth comes first: whatever else is wrong with a header, one too deep is a nesting failure.
  if (tokenizer.depth + 1 >= static_cast<int32_t>(kXeraExprMaxDepth)) {
    return Reject(tokenizer, NUK_LIMIT_EXCEEDED, TokenUnknown, kTooDeep);
  }
  if (header.op != kXeraExprOpList && XeraExpr_OperatorArity(header.op) == 0) {
    return Malformed(tokenizer, kInvalidOperator);
  }
  if (!OperandCountFits(header)) {
    return Malformed(tokenizer, kOperandCount);
  }
  tokenizer.remaining[++tokenizer.depth] = header.operandCount;
  token.type = TokenListBegin;
  tokenizer.step = header.op == kXeraExprOpList ? Step::kValue : Step::kOperator;
  return NUK_OK;
}

NUK_ReturnStatus Operator(XeraExprTokenizer& tokenizer, XeraExprToken& token) {
  token.type = TokenOperator;
  token.op = Header(tokenizer).op;
  tokenizer.step = Step::kValue;
  return NUK_OK;
}

NUK_ReturnStatus CheckFixedSize(const XeraExprTokenizer& tokenizer, const XeraExprElementHeader& header) {
  return header.inlineValue == 0 ? NUK_OK : Malformed(tokenizer, kFixedSize, TokenValue);
}

NUK_ReturnStatus CheckLength(const XeraExprTokenizer& tokenizer, const XeraExprElementHeader& header) {
  switch (header.valueType) {
    case Type::kUint64:
    case Type::kInt64:
    case Type::kUpitPba:
    case Type::kUuid:
      return CheckFixedSize(tokenizer, header);
    case Type::kUuidArray:
      if (header.inlineValue % XeraExpr::kUuidSize != 0) {
        return Malformed(tokenizer, kUuidArraySize, TokenValue);
      }
      return NUK_OK;
    case Type::kIPv6Addr:
      return header.inlineValue == kLegacyIPv6Length ? NUK_OK : CheckFixedSize(tokenizer, header);
    default:
      return XeraExpr::IsValueType(header.valueType) ? NUK_OK
                                                     : Malformed(tokenizer, kInvalidType, TokenValue);
  }
}

NUK_ReturnStatus CheckValue(const XeraExprTokenizer& tokenizer, const XeraExprElementHeader& header) {
  if (const NUK_ReturnStatus status = CheckLength(tokenizer, header); status != NUK_OK) {
    return status;
  }
  const uint64_t payload = XeraExpr::PayloadLength(header.valueType, header.inlineValue);
  if (kHeaderSize + payload > tokenizer.length - tokenizer.position) {
    return Malformed(tokenizer, kValuePastEnd, TokenValue);
  }
  if (header.valueType == Type::kString &&
      (payload == 0 || XeraExpr::Payload(Element(tokenizer))[payload - 1] != '\0')) {
    return Malformed(tokenizer, kNotTerminated, TokenValue);
  }
  if (header.valueType == Type::kIPv6Addr && header.inlineValue == kLegacyIPv6Length) {
    Warning("Handling legacy IPv6 entry");
  }
  return NUK_OK;
}

void FillValue(const XeraExprTokenizer& tokenizer, const XeraExprElementHeader& header,
               XeraExprToken& token) {
  const uint8_t* element = Element(tokenizer);
  token.type = TokenValue;
  token.valueType = static_cast<uint32_t>(header.valueType);
  token.element = element;
  switch (header.valueType) {
    case Type::kUint64:
    case Type::kInt64:
      token.length = 8;
      token.value.u64 = XeraExpr::ReadPayload64(element);
      break;
    case Type::kUint32:
    case Type::kInt32:
    case Type::kSymbol:
    case Type::kIPv4Addr:
      token.length = 4;
      token.value.u32 = header.inlineValue;
      break;
    case Type::kUuid:  // Whose inline value is 0.
    case Type::kString:
    case Type::kUint8Array:
    case Type::kUuidArray:
      token.length = header.inlineValue;
      token.value.address = XeraExpr::Payload(element);
      break;
    default:
      token.length = static_cast<uint32_t>(XeraExpr::PayloadLength(header.valueType, header.inlineValue));
      token.value.address = XeraExpr::Payload(element);
      break;
  }
}

NUK_ReturnStatus Value(XeraExprTokenizer& tokenizer, XeraExprToken& token) {
  const XeraExprElementHeader header = Header(tokenizer);
  tokenizer.step = Step::kClose;
  if (header.valueType == Type::kNested) {
    // The operand is the expression after this header, which must be one that opens.
    return header.op != kXeraExprOpValue ? NUK_OK : Malformed(tokenizer, kMisplacedNested);
  }
  if (header.valueType == Type::kEmptyList) {
    return header.op == kXeraExprOpList ? NUK_OK : Malformed(tokenizer, kMisplacedEmptyList);
  }
  if (tokenizer.depth >= 0) {
    --tokenizer.remaining[tokenizer.depth];  // Not 0: the count was checked when the list opened.
  }
  if (const NUK_ReturnStatus status = CheckValue(tokenizer, header); status != NUK_OK) {
    return status;
  }
  FillValue(tokenizer, header, token);
  return NUK_OK;
}

// Moves past the element at the position, or only past its header when a nested expression follows.
NUK_ReturnStatus FinishElement(XeraExprTokenizer& tokenizer) {
  const XeraExprElementHeader header = Header(tokenizer);
  const uint64_t size = header.valueType == Type::kNested ? kHeaderSize : XeraExpr::ElementSize(header);
  if (size > tokenizer.length - tokenizer.position) {
    return Malformed(tokenizer, kPastEnd);
  }
  tokenizer.position += static_cast<uint32_t>(size);
  tokenizer.step = Step::kNone;
  return NUK_OK;
}

NUK_ReturnStatus Close(XeraExprTokenizer& tokenizer, XeraExprToken& token) {
  if (tokenizer.depth < 0 || tokenizer.remaining[tokenizer.depth] > 0) {
    return FinishElement(tokenizer);
  }
  token.type = TokenListEnd;
  if (--tokenizer.depth >= 0) {
    // The list was an operand of the one around it, which may now end as well.
    --tokenizer.remaining[tokenizer.depth];
    return NUK_OK;
  }
  return FinishElement(tokenizer);
}

NUK_ReturnStatus RunStep(XeraExprTokenizer& tokenizer, XeraExprToken& token) {
  switch (tokenizer.step) {
    case Step::kNone:
      return StartElement(tokenizer, token);
    case Step::kOpen:
      return Open(tokenizer, token);
    case Step::kOperator:
      return Operator(tokenizer, token);
    case Step::kValue:
      return Value(tokenizer, token);
    case Step::kClose:
      return Close(tokenizer, token);
  }
  return NUK_BAD_PARAM;  // A tokenizer record that Init did not set up.
}

}  // namespace

XeraExprTokenizer* XeraExprTokenizer_Init(const void* buffer, uint32_t length, XeraExprTokenizer* tokenizer) {
  *tokenizer = {};
  tokenizer->buffer = static_cast<const uint8_t*>(buffer);
  tokenizer->length = length;
  tokenizer->depth = -1;
  return tokenizer;
}

NUK_ReturnStatus XeraExprTokenizer_GetNextToken(XeraExprTokenizer* tokenizer, XeraExprToken* token) {
  ++tokenizer->tokenCount;
  *token = {};
  while (token->type == TokenUnknown) {
    if (const NUK_ReturnStatus status = RunStep(*tokenizer, *token); status != NUK_OK) {
      *token = {};
      return status;
    }
  }
  return NUK_OK;
}

bool XeraExprTokenizer_IsValidExpression(const void* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) {
    Warning("Zero length expression.\n");
    return false;
  }
  XeraExprTokenizer tokenizer;
  XeraExprTokenizer_Init(buffer, length, &tokenizer);
  XeraExprToken token;
  do {
    if (XeraExprTokenizer_GetNextToken(&tokenizer, &token) != NUK_OK) {
      return false;
    }
  } while (token.type != TokenEof);
  return true;
}

NUK_ReturnStatus XeraExprTokenizer_RemainingOperands(const XeraExprTokenizer* tokenizer, uint32_t* count) {
  if (tokenizer->depth < 0) {
    return NUK_BAD_PARAM;
  }
  *count = tokenizer->remaining[tokenizer->depth];
  return NUK_OK;
}

NUK_ReturnStatus XeraExprTokenizer_FindValueType(XeraExprTokenizer* tokenizer, bool rewind,
                                                 XeraExprValueType valueType, XeraExprToken* token) {
  // The record owns nothing, so a copy of it is the place to come back to.
  const XeraExprTokenizer start = *tokenizer;
  NUK_ReturnStatus status;
  do {
    status = XeraExprTokenizer_GetNextToken(tokenizer, token);
  } while (status == NUK_OK && token->type != TokenEof && !token->IsValue(valueType));
  if (rewind) {
    *tokenizer = start;
  }
  return status;
}
