// Whole-buffer operations: one record, or one array of records, as exactly one expression; and
// giving back what reading allocated.

#include <cstdlib>

#include "field_ops.h"
#include "marshal/token_steps.h"
#include "pendra/log.h"

using namespace ExprMsh;

namespace {

void* HeapAllocate(void*, size_t size) { return std::malloc(size); }
void* HeapAllocateZeroed(void*, size_t size) { return std::calloc(1, size); }
void HeapFree(void*, void* memory) { std::free(memory); }

// How one whole-buffer writer writes and what its log lines say.
struct Writing {
  const char* writeFailure;  // With the name, if any, and the status message.
  const char* buildFailure;
  const char* name;
};

constexpr char kStructureWriteFailure[] = "exprmsh: Error marshalling structure %s: %s\n";
constexpr char kAttributeListWriteFailure[] = "exprmsh: Error marshalling attribute list for %s: %s\n";
constexpr char kArrayWriteFailure[] = "exprmsh: Error marshalling array: %s\n";
constexpr char kBuildFailure[] = "exprmsh: Error building expression for %s: %s\n";
constexpr char kArrayBuildFailure[] = "exprmsh: Error building expression: %s\n";

void LogFailure(const char* format, const char* name, NUK_ReturnStatus status) {
  if (name != nullptr) {
    Log(format, name, NUK_ReturnStatusToString(status));
  } else {
    Log(format, NUK_ReturnStatusToString(status));
  }
}

// Runs `write` over a builder on the caller's buffer, or over none for a size-only pass.
template <typename Write>
NUK_ReturnStatus WriteBuffer(const Writing& writing, uint32_t* length, void* buffer, Write write) {
  if (length == nullptr) {
    return NUK_BAD_PARAM;
  }
  XeraExprBuilder builder;
  XeraExprBuilder_Init(&builder, buffer, *length);
  NUK_ReturnStatus status = write(&builder);
  if (status != NUK_OK) {
    LogFailure(writing.writeFailure, writing.name, status);
    return status;
  }
  status = XeraExprBuilder_Finalize(&builder, length);
  if (status != NUK_OK) {
    LogFailure(writing.buildFailure, writing.name, status);
  }
  return status;
}

// How one whole-buffer reader reads and what its log lines say.
struct Reading {
  const char* firstTokenFailure;
  const char* readFailure;
  const char* trailingToken;
  const char* name;
};

// Runs `read` from the buffer's first token; the expression must end where the buffer does. On
// failure `release` gives back what was read.
template <typename Read, typename Release>
NUK_ReturnStatus ReadBuffer(const Reading& reading, const void* buffer, uint32_t length, Read read,
                            Release release) {
  XeraExprTokenizer tokenizer;
  XeraExprTokenizer_Init(buffer, length, &tokenizer);
  XeraExprToken token;
  NUK_ReturnStatus status = XeraExprTokenizer_GetNextToken(&tokenizer, &token);
  if (status != NUK_OK) {
    LogFailure(reading.firstTokenFailure, reading.name, status);
    return status;
  }
  status = read(&tokenizer, &token);
  if (status != NUK_OK) {
    LogFailure(reading.readFailure, reading.name, status);
    return status;
  }
  if (token.type != TokenEof) {
    if (reading.name != nullptr) {
      Log(reading.trailingToken, static_cast<int>(token.type), reading.name);
    } else {
      Log(reading.trailingToken, static_cast<int>(token.type));
    }
    release();
    return NUK_BAD_PARAM;
  }
  return NUK_OK;
}

constexpr char kFirstTokenFailure[] = "exprmsh: Error retrieving first token for %s: %s\n";
constexpr char kArrayFirstTokenFailure[] = "exprmsh: Error retrieving first token: %s\n";
constexpr char kTrailingToken[] = "exprmsh: Extra token of type %d found at end of input for %s.\n";
constexpr char kArrayTrailingToken[] = "exprmsh: Extra token of type %d found at end of input.\n";

// Names are for log lines only; a caller without one still gets readable lines.
const char* NameOr(const char* name) { return name != nullptr ? name : "(unnamed)"; }

template <typename UnmarshalArray>
NUK_ReturnStatus ReadArray(UnmarshalArray unmarshal, const XeraExprAllocator* allocator,
                           const ExprMshFieldDesc* desc, const void* buffer, uint32_t length, uint64_t stride,
                           void* array, uint32_t* count) {
  if (allocator == nullptr || desc == nullptr || count == nullptr || (array == nullptr && *count > 0)) {
    return NUK_BAD_PARAM;
  }
  const Reading reading{kArrayFirstTokenFailure, "exprmsh: Error unmarshaling array: %s\n",
                        kArrayTrailingToken, nullptr};
  return ReadBuffer(
      reading, buffer, length,
      [&](XeraExprTokenizer* tokenizer, XeraExprToken* token) {
        return unmarshal(allocator, desc, tokenizer, token, stride, array, count);
      },
      [&] {
        ExprMsh_DeallocStructureArray(allocator, desc, stride, array, *count);
        *count = 0;
      });
}

template <typename MarshalArray>
NUK_ReturnStatus WriteArray(MarshalArray marshal, const ExprMshFieldDesc* desc, uint64_t stride,
                            const void* array, uint32_t count, uint32_t* length, void* buffer) {
  if (desc == nullptr || (array == nullptr && count > 0)) {
    return NUK_BAD_PARAM;
  }
  return WriteBuffer({kArrayWriteFailure, kArrayBuildFailure, nullptr}, length, buffer,
                     [&](XeraExprBuilder* builder) { return marshal(desc, builder, stride, array, count); });
}

}  // namespace

const XeraExprAllocator exprDefaultAlloc = {HeapAllocate, HeapAllocateZeroed, HeapFree, nullptr};

NUK_ReturnStatus ExprMsh_MshSingleStructure(const ExprMshFieldDesc* desc, const char* name,
                                            const void* record, uint32_t* length, void* buffer) {
  if (desc == nullptr || record == nullptr) {
    return NUK_BAD_PARAM;
  }
  return WriteBuffer({kStructureWriteFailure, kBuildFailure, NameOr(name)}, length, buffer,
                     [&](XeraExprBuilder* builder) { return ExprMsh_MshStructure(desc, builder, record); });
}

NUK_ReturnStatus ExprMsh_MshSingleAttributeList(const ExprMshFieldDesc* desc, const char* name,
                                                const void* record, uint32_t* length, void* buffer) {
  if (desc == nullptr || record == nullptr) {
    return NUK_BAD_PARAM;
  }
  return WriteBuffer(
      {kAttributeListWriteFailure, kBuildFailure, NameOr(name)}, length, buffer,
      [&](XeraExprBuilder* builder) { return ExprMsh_MshAttributeList(desc, builder, record); });
}

NUK_ReturnStatus ExprMsh_MshSingleStructureArray(const ExprMshFieldDesc* desc, uint64_t stride,
                                                 const void* array, uint32_t count, uint32_t* length,
                                                 void* buffer) {
  return WriteArray(ExprMsh_MshStructureArray, desc, stride, array, count, length, buffer);
}

NUK_ReturnStatus ExprMsh_MshSingleAttributeListArray(const ExprMshFieldDesc* desc, uint64_t stride,
                                                     const void* array, uint32_t count, uint32_t* length,
                                                     void* buffer) {
  return WriteArray(ExprMsh_MshAttributeListArray, desc, stride, array, count, length, buffer);
}

NUK_ReturnStatus ExprMsh_UmshSingleStructure(const XeraExprAllocator* allocator, const ExprMshFieldDesc* desc,
                                             const void* buffer, uint32_t length, const char* name,
                                             void* record) {
  if (allocator == nullptr || desc == nullptr || record == nullptr) {
    return NUK_BAD_PARAM;
  }
  const Reading reading{kFirstTokenFailure, "exprmsh: Error unmarshaling structure %s: %s\n", kTrailingToken,
                        NameOr(name)};
  return ReadBuffer(
      reading, buffer, length,
      [&](XeraExprTokenizer* tokenizer, XeraExprToken* token) {
        return ExprMsh_UmshStructure(allocator, desc, tokenizer, token, record);
      },
      [&] { ExprMsh_DeallocStructure(allocator, desc, record); });
}

NUK_ReturnStatus ExprMsh_UmshSingleAttributeList(const XeraExprAllocator* allocator,
                                                 const ExprMshFieldDesc* desc, const void* buffer,
                                                 uint32_t length, const char* name, void* record) {
  if (allocator == nullptr || desc == nullptr || record == nullptr) {
    return NUK_BAD_PARAM;
  }
  const Reading reading{kFirstTokenFailure, "exprmsh: Error unmarshaling attribute list for %s: %s\n",
                        kTrailingToken, NameOr(name)};
  return ReadBuffer(
      reading, buffer, length,
      [&](XeraExprTokenizer* tokenizer, XeraExprToken* token) {
        return ExprMsh_UmshAttributeList(allocator, desc, tokenizer, token, record);
      },
      [&] { ExprMsh_DeallocStructure(allocator, desc, record); });
}

NUK_ReturnStatus ExprMsh_UmshSingleStructureArray(const XeraExprAllocator* allocator,
                                                  const ExprMshFieldDesc* desc, const void* buffer,
                                                  uint32_t length, uint64_t stride, void* array,
                                                  uint32_t* count) {
  return ReadArray(ExprMsh_UmshStructureArray, allocator, desc, buffer, length, stride, array, count);
}

NUK_ReturnStatus ExprMsh_UmshSingleAttributeListArray(const XeraExprAllocator* allocator,
                                                      const ExprMshFieldDesc* desc, const void* buffer,
                                                      uint32_t length, uint64_t stride, void* array,
                                                      uint32_t* count) {
  return ReadArray(ExprMsh_UmshAttributeListArray, allocator, desc, buffer, length, stride, array, count);
}

void ExprMsh_DeallocStructure(const XeraExprAllocator* allocator, const ExprMshFieldDesc* desc,
                              void* record) {
  if (allocator == nullptr || desc == nullptr || record == nullptr) {
    return;
  }
  for (const ExprMshFieldDesc* field = desc; !IsEnd(*field); ++field) {
    FreeField(allocator, field, record);
  }
}

void ExprMsh_DeallocStructureArray(const XeraExprAllocator* allocator, const ExprMshFieldDesc* desc,
                                   uint64_t stride, void* array, uint32_t count) {
  if (array == nullptr) {
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ExprMsh_DeallocStructure(allocator, desc, static_cast<uint8_t*>(array) + stride * i);
  }
}
