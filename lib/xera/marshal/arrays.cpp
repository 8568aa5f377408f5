// Arrays of records: a list whose elements are the records' positional or attribute lists.

#include <cstring>
#include <limits>

#include "field_ops.h"
#include "marshal/token_steps.h"

using namespace ExprMsh;

namespace {

using ElementWriter = NUK_ReturnStatus (*)(const ExprMshFieldDesc*, XeraExprBuilder*, const void*);
using ElementReader = NUK_ReturnStatus (*)(const XeraExprAllocator*, const ExprMshFieldDesc*,
                                           XeraExprTokenizer*, XeraExprToken*, void*);

// Whether `count` elements `stride` bytes apart can be addressed without wrapping.
bool Addressable(uint64_t stride, uint32_t count) {
  // Dividing the limit keeps the test itself from overflowing, and the check for 0 comes first
  // because it guards that division. With 64-bit addresses and a count of 2, a stride of up to
  // 2^63 - 1 passes.
  return count == 0 || stride <= std::numeric_limits<uintptr_t>::max() / count;
}

uint8_t* ElementAt(void* array, uint64_t stride, uint32_t index) {
  return static_cast<uint8_t*>(array) + stride * index;
}

NUK_ReturnStatus MarshalArray(ElementWriter write, const char* routine, const ExprMshFieldDesc* desc,
                              XeraExprBuilder* builder, uint64_t stride, const void* array, uint32_t count) {
  if (!Addressable(stride, count)) {
    return NUK_BAD_PARAM;
  }
  // A count of 0 writes an empty list without touching `array`. The first failure ends the loop
  // and skips the close, so the builder is then left with the list open.
  NUK_ReturnStatus status = Added(XeraExprBuilder_OpenList(builder), routine);
  for (uint32_t i = 0; status == NUK_OK && i < count; ++i) {
    // The cast lets ElementAt serve both directions; the writer takes the element as const again.
    status = write(desc, builder, ElementAt(const_cast<void*>(array), stride, i));
  }
  return status == NUK_OK ? Added(XeraExprBuilder_CloseList(builder), routine) : status;
}

// Reads elements up to the list's end or the array's capacity, whichever comes first.
NUK_ReturnStatus UnmarshalElements(ElementReader read, const XeraExprAllocator* allocator,
                                   const ExprMshFieldDesc* desc, XeraExprTokenizer* tokenizer,
                                   XeraExprToken* token, uint64_t stride, void* array, uint32_t capacity,
                                   uint32_t* count) {
  NUK_ReturnStatus status = Consume(tokenizer, token, TokenListBegin);
  // The token is one ahead: `read` gets the "[" of its element and has to leave the token behind
  // that element, which is what this condition looks at next.
  while (status == NUK_OK && token->type == TokenListBegin && *count < capacity) {
    uint8_t* element = ElementAt(array, stride, *count);
    // Clearing first means that the reader does not meet stale bytes in the caller's array. The
    // count goes up only after a success, so it covers finished elements alone.
    std::memset(element, 0, stride);
    status = read(allocator, desc, tokenizer, token, element);
    if (status == NUK_OK) {
      ++*count;
    }
  }
  if (status != NUK_OK) {
    return status;
  }
  // The end is looked for before the capacity is judged, so an exactly full array succeeds. With a
  // capacity of 2, a "]" after two elements is consumed, a further "[" gives NUK_BUF_TOO_SMALL and
  // another token is reported as unexpected.
  if (token->type == TokenListEnd) {
    return NextToken(tokenizer, token);
  }
  return token->type == TokenListBegin ? NUK_BUF_TOO_SMALL : UnexpectedToken(tokenizer, TokenListEnd);
}

NUK_ReturnStatus UnmarshalArray(ElementReader read, const XeraExprAllocator* allocator,
                                const ExprMshFieldDesc* desc, XeraExprTokenizer* tokenizer,
                                XeraExprToken* token, uint64_t stride, void* array, uint32_t* count) {
  // The count is the capacity on entry and the number read on return. It is saved and zeroed
  // before the first check, so the early return reports 0 as well.
  const uint32_t capacity = *count;
  *count = 0;
  if (!Addressable(stride, capacity)) {
    return NUK_BAD_PARAM;
  }
  const NUK_ReturnStatus status =
      UnmarshalElements(read, allocator, desc, tokenizer, token, stride, array, capacity, count);
  if (status != NUK_OK) {
    // Elements already read are released on failure, also when the array was merely too small.
    // This needs the partial count, so it must come before the reset to 0.
    ExprMsh_DeallocStructureArray(allocator, desc, stride, array, *count);
    *count = 0;
  }
  return status;
}

}  // namespace

NUK_ReturnStatus ExprMsh_MshStructureArray(const ExprMshFieldDesc* desc, XeraExprBuilder* builder,
                                           uint64_t stride, const void* array, uint32_t count) {
  return MarshalArray(ExprMsh_MshStructure, "ExprMsh_MshStructureArray", desc, builder, stride, array, count);
}

NUK_ReturnStatus ExprMsh_MshAttributeListArray(const ExprMshFieldDesc* desc, XeraExprBuilder* builder,
                                               uint64_t stride, const void* array, uint32_t count) {
  return MarshalArray(ExprMsh_MshAttributeList, "ExprMsh_MshAttributeListArray", desc, builder, stride, array,
                      count);
}

// On success `token` is the one behind the array's closing "]", ready for the caller's next field.
NUK_ReturnStatus ExprMsh_UmshStructureArray(const XeraExprAllocator* allocator, const ExprMshFieldDesc* desc,
                                            XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                            uint64_t stride, void* array, uint32_t* count) {
  return UnmarshalArray(ExprMsh_UmshStructure, allocator, desc, tokenizer, token, stride, array, count);
}

NUK_ReturnStatus ExprMsh_UmshAttributeListArray(const XeraExprAllocator* allocator,
                                                const ExprMshFieldDesc* desc, XeraExprTokenizer* tokenizer,
                                                XeraExprToken* token, uint64_t stride, void* array,
                                                uint32_t* count) {
  return UnmarshalArray(ExprMsh_UmshAttributeList, allocator, desc, tokenizer, token, stride, array, count);
}
