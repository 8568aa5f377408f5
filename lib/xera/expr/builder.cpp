// The builder writes each element once, in document order. A list or operator shares its opening
// header with its first operand, so the header is written when the frame opens and completed by
// whatever comes first inside it; counts and nested lengths are patched in as frames close.

#include <cstring>

#include "element.h"
#include "xera_expr_builder.h"

namespace {

using XeraExpr::kHeaderSize;
using Frame = XeraExprBuilderFrame;

constexpr uint16_t kRootOperands = 1;

bool Writing(const XeraExprBuilder& builder) { return builder.status == NUK_OK; }

Frame& Innermost(XeraExprBuilder& builder) { return builder.frames[builder.depth]; }

NUK_ReturnStatus Fail(XeraExprBuilder& builder, NUK_ReturnStatus status) {
  builder.status = status;
  return status;
}

XeraExprElementHeader* HeaderAt(uint8_t* at) { return reinterpret_cast<XeraExprElementHeader*>(at); }

// The bytes of the expression so far. While writing they are all in the buffer; once out of room they
// are spread over the open frames, which fold into their parents as they close.
uint64_t BytesCounted(const XeraExprBuilder& builder) {
  if (Writing(builder)) {
    return builder.written;
  }
  uint64_t total = 0;
  for (uint32_t i = 0; i <= builder.depth; ++i) {
    total += builder.frames[i].size;
  }
  return total;
}

// Makes room for `bytes` more. An expression that 32 bits cannot measure is a hard failure; a
// buffer that is merely too small stops the writing and leaves the counting to go on.
NUK_ReturnStatus Claim(XeraExprBuilder& builder, uint64_t bytes) {
  if (BytesCounted(builder) + bytes > UINT32_MAX) {
    return Fail(builder, NUK_LIMIT_EXCEEDED);
  }
  if (Writing(builder) && bytes > builder.size - builder.written) {
    builder.status = NUK_BUF_TOO_SMALL;
  }
  return builder.status;
}

// Counts `bytes` of the innermost frame that are now final, moving on past them if they were written.
void Advance(XeraExprBuilder& builder, uint32_t bytes) {
  Innermost(builder).size += bytes;
  if (Writing(builder)) {
    builder.written += bytes;
    builder.position += bytes;
  }
}

// The frame's header still waits for its first operand.
bool SharesHeader(const XeraExprBuilder& builder, const Frame& frame) {
  return builder.depth > 0 && frame.seen == 0;
}

// Operator frames close by themselves after their last operand, and so may their parents.
NUK_ReturnStatus XeraExprBuilderCloseFrames(XeraExprBuilder& builder) {
  for (;;) {
    const Frame closed = builder.frames[builder.depth--];
    Frame& parent = Innermost(builder);
    parent.size += closed.size;
    --parent.remaining;  // Never 0 here: the frame was opened only if the parent had room for it.
    ++parent.seen;
    if (builder.depth == 0) {
      return builder.status;
    }
    if (parent.header != nullptr) {
      XeraExprElementHeader* header = HeaderAt(parent.header);
      if (++header->operandCount == 1) {
        header->inlineValue = closed.size;  // The nested first operand's length.
      }
    }
    if (parent.op == kXeraExprOpList || parent.remaining > 0) {
      return builder.status;
    }
  }
}

NUK_ReturnStatus XeraExprBuilderOpenFrame(XeraExprBuilder& builder, uint8_t op, uint16_t operands) {
  if (XeraExprBuilder_Failed(builder.status)) {
    return builder.status;
  }
  if (builder.depth >= kXeraExprMaxDepth) {
    return Fail(builder, NUK_LIMIT_EXCEEDED);
  }
  Frame& parent = Innermost(builder);
  if (parent.remaining == 0) {
    return Fail(builder, NUK_BAD_PARAM_COUNT);
  }
  if (SharesHeader(builder, parent)) {
    // The new expression is the parent's first operand, so the parent's header announces a nested
    // expression, and the new header follows it.
    if (XeraExprBuilder_Failed(Claim(builder, kHeaderSize))) {
      return builder.status;
    }
    if (Writing(builder)) {
      HeaderAt(builder.position)->valueType = XeraExprValueType::kNested;
    }
    Advance(builder, kHeaderSize);
  }
  if (Writing(builder) && builder.size - builder.written < kHeaderSize) {
    builder.status = NUK_BUF_TOO_SMALL;
  }
  uint8_t* header = nullptr;
  if (Writing(builder)) {
    // Written now and counted with the first operand, which completes it.
    header = builder.position;
    HeaderAt(header)->op = op;
  }
  builder.frames[++builder.depth] = {0, operands, 0, op, header};
  return builder.status;
}

struct Payload {
  const void* bytes;
  uint64_t length;
  bool terminated;  // A NUL follows the bytes and counts in the inline value.
};

void WriteValue(XeraExprBuilder& builder, const Frame& frame, XeraExprValueType type, uint32_t inlineValue,
                const Payload& payload) {
  XeraExprElementHeader* header = HeaderAt(builder.position);
  if (!SharesHeader(builder, frame)) {
    header->op = kXeraExprOpValue;
    header->operandCount = 1;
  }
  header->valueType = type;
  header->inlineValue = inlineValue;
  uint8_t* body = builder.position + kHeaderSize;
  if (payload.length > 0) {
    std::memcpy(body, payload.bytes, payload.length);
  }
  if (payload.terminated) {
    body[payload.length] = '\0';
  }
}

NUK_ReturnStatus XeraExprBuilderAppendValue(XeraExprBuilder& builder, XeraExprValueType type,
                                            uint32_t inlineValue,
                                            const Payload& payload = {nullptr, 0, false}) {
  if (XeraExprBuilder_Failed(builder.status)) {
    return builder.status;
  }
  Frame& frame = Innermost(builder);
  if (frame.remaining == 0) {
    return Fail(builder, NUK_BAD_PARAM_COUNT);
  }
  const uint64_t size = kHeaderSize + XeraExpr::Padded(payload.length + (payload.terminated ? 1 : 0));
  if (XeraExprBuilder_Failed(Claim(builder, size))) {
    return builder.status;
  }
  if (Writing(builder)) {
    WriteValue(builder, frame, type, inlineValue, payload);
  }
  --frame.remaining;
  ++frame.seen;
  if (frame.header != nullptr) {
    ++HeaderAt(frame.header)->operandCount;
  }
  Advance(builder, static_cast<uint32_t>(size));
  if (builder.depth > 0 && frame.op != kXeraExprOpList && frame.remaining == 0) {
    return XeraExprBuilderCloseFrames(builder);
  }
  return builder.status;
}

Payload Bytes(const void* bytes, uint64_t length) { return {bytes, length, false}; }

}  // namespace

void XeraExprBuilder_Init(XeraExprBuilder* builder, void* buffer, uint32_t size) {
  *builder = {};
  if (buffer != nullptr && size > 0) {
    std::memset(buffer, 0, size);  // Which makes every padding byte zero.
    builder->buffer = builder->position = static_cast<uint8_t*>(buffer);
    builder->size = size;
  }
  builder->frames[0] = {0, kRootOperands, 0, 0, nullptr};
}

NUK_ReturnStatus XeraExprBuilder_Finalize(XeraExprBuilder* builder, uint32_t* length) {
  if (XeraExprBuilder_Failed(builder->status)) {
    return builder->status;
  }
  const Frame& root = builder->frames[0];
  if (builder->depth > 0 || root.seen == 0) {
    return Fail(*builder, NUK_BAD_PARAM_COUNT);
  }
  *length = root.size;
  return builder->status;
}

NUK_ReturnStatus XeraExprBuilder_AddOperator(XeraExprBuilder* builder, uint32_t op) {
  if (XeraExprBuilder_Failed(builder->status)) {
    return builder->status;
  }
  const uint32_t arity = XeraExpr_OperatorArity(op);
  if (arity == 0) {
    return Fail(*builder, NUK_EOPNOTSUPP);
  }
  return XeraExprBuilderOpenFrame(*builder, static_cast<uint8_t>(op), static_cast<uint16_t>(arity));
}

NUK_ReturnStatus XeraExprBuilder_OpenList(XeraExprBuilder* builder) {
  return XeraExprBuilderOpenFrame(*builder, kXeraExprOpList, kXeraExprMaxListLength);
}

NUK_ReturnStatus XeraExprBuilder_CloseList(XeraExprBuilder* builder) {
  if (XeraExprBuilder_Failed(builder->status)) {
    return builder->status;
  }
  const Frame& list = Innermost(*builder);
  if (builder->depth == 0 || list.op != kXeraExprOpList) {
    return Fail(*builder, NUK_NOT_READY);
  }
  if (list.seen == 0) {
    // The empty list is its opening header alone, marked as such; its count stays 0.
    if (XeraExprBuilder_Failed(Claim(*builder, kHeaderSize))) {
      return builder->status;
    }
    if (Writing(*builder)) {
      HeaderAt(builder->position)->valueType = XeraExprValueType::kEmptyList;
    }
    Advance(*builder, kHeaderSize);
  }
  return XeraExprBuilderCloseFrames(*builder);
}

NUK_ReturnStatus XeraExprBuilder_AddUint32(XeraExprBuilder* builder, uint32_t value) {
  return XeraExprBuilderAppendValue(*builder, XeraExprValueType::kUint32, value);
}

NUK_ReturnStatus XeraExprBuilder_AddInt32(XeraExprBuilder* builder, int32_t value) {
  return XeraExprBuilderAppendValue(*builder, XeraExprValueType::kInt32, static_cast<uint32_t>(value));
}

NUK_ReturnStatus XeraExprBuilder_AddUint64(XeraExprBuilder* builder, uint64_t value) {
  return XeraExprBuilderAppendValue(*builder, XeraExprValueType::kUint64, 0, Bytes(&value, sizeof value));
}

NUK_ReturnStatus XeraExprBuilder_AddInt64(XeraExprBuilder* builder, int64_t value) {
  return XeraExprBuilderAppendValue(*builder, XeraExprValueType::kInt64, 0, Bytes(&value, sizeof value));
}

NUK_ReturnStatus XeraExprBuilder_AddSymbol(XeraExprBuilder* builder, uint32_t symbol) {
  return XeraExprBuilderAppendValue(*builder, XeraExprValueType::kSymbol, symbol);
}

NUK_ReturnStatus XeraExprBuilder_AddUUID(XeraExprBuilder* builder, const XeraUuid* uuid) {
  return XeraExprBuilderAppendValue(*builder, XeraExprValueType::kUuid, 0,
                                    Bytes(uuid->bytes, sizeof uuid->bytes));
}

NUK_ReturnStatus XeraExprBuilder_AddUUIDArray(XeraExprBuilder* builder, const XeraUuid* uuids,
                                              uint32_t count) {
  const uint64_t length = uint64_t{count} * XeraExpr::kUuidSize;
  return XeraExprBuilderAppendValue(*builder, XeraExprValueType::kUuidArray, static_cast<uint32_t>(length),
                                    Bytes(uuids, length));
}

NUK_ReturnStatus XeraExprBuilder_AddUint8Array(XeraExprBuilder* builder, const uint8_t* bytes,
                                               uint32_t length) {
  return XeraExprBuilderAppendValue(*builder, XeraExprValueType::kUint8Array, length, Bytes(bytes, length));
}

NUK_ReturnStatus XeraExprBuilder_AddString(XeraExprBuilder* builder, const char* text, uint32_t length) {
  return XeraExprBuilderAppendValue(*builder, XeraExprValueType::kString, length + 1, {text, length, true});
}

NUK_ReturnStatus XeraExprBuilder_AddIPv4Addr(XeraExprBuilder* builder, const XeraIPv4Addr* address) {
  uint32_t word;
  std::memcpy(&word, address->bytes, sizeof word);
  return XeraExprBuilderAppendValue(*builder, XeraExprValueType::kIPv4Addr, word);
}

NUK_ReturnStatus XeraExprBuilder_AddIPv6Addr(XeraExprBuilder* builder, const XeraIPv6Addr* address) {
  return XeraExprBuilderAppendValue(*builder, XeraExprValueType::kIPv6Addr, 0,
                                    Bytes(address->bytes, sizeof address->bytes));
}

NUK_ReturnStatus XeraExprBuilder_AddUpitPba(XeraExprBuilder* builder, const uint64_t* value) {
  return XeraExprBuilderAppendValue(*builder, XeraExprValueType::kUpitPba, 0, Bytes(value, sizeof *value));
}
