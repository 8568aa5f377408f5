#pragma once

// Writes records as expressions and reads them back, driven by a descriptor (xera_expr_fields.h).
//
// A "structure" is the list of a record's values in descriptor order; a reader tolerates missing
// and extra trailing values. An "attribute list" is a list of [name, value] pairs without the
// fields that are at their default and not flagged present; a reader skips unknown names.
//
// Writers allocate nothing. `length` is the buffer's size going in, and coming out the bytes used
// or, with NUK_BUF_TOO_SMALL, needed. They leave the record alone, except that writing an attribute
// list sets the count of an all-zero Raid1ReadWeights to 0.
//
// Readers do not clear the record: zero it first. After success the caller frees what it holds with
// ExprMsh_DeallocStructure and the same allocator; after failure nothing is left allocated. They
// fail with NUK_BAD_PARAM or NUK_LIMIT_EXCEEDED for malformed input and with NUK_NO_MEMORY.
//
// `name` only appears in log lines.

#include <cstddef>
#include <cstdint>

#include "base/export.h"
#include "status/return_status.h"
#include "xera_expr_builder.h"
#include "xera_expr_fields.h"
#include "xera_expr_tokenizer.h"

struct XeraExprAllocator {
  void* (*allocate)(void* context, size_t size);
  void* (*allocateZeroed)(void* context, size_t size);
  void (*free)(void* context, void* memory);
  void* context;

  void* Allocate(size_t size) const { return allocate(context, size); }
  void* AllocateZeroed(size_t size) const { return allocateZeroed(context, size); }
  void Free(void* memory) const { free(context, memory); }
};

extern "C" {

// malloc, calloc and free.
XERA_EXPORT extern const XeraExprAllocator exprDefaultAlloc;

XERA_EXPORT NUK_ReturnStatus ExprMsh_MshSingleStructure(const ExprMshFieldDesc* desc, const char* name,
                                                        const void* record, uint32_t* length, void* buffer);
XERA_EXPORT NUK_ReturnStatus ExprMsh_MshSingleAttributeList(const ExprMshFieldDesc* desc, const char* name,
                                                            const void* record, uint32_t* length,
                                                            void* buffer);
XERA_EXPORT NUK_ReturnStatus ExprMsh_MshSingleStructureArray(const ExprMshFieldDesc* desc, uint64_t stride,
                                                             const void* array, uint32_t count,
                                                             uint32_t* length, void* buffer);

// The expression must fill the buffer.
XERA_EXPORT NUK_ReturnStatus ExprMsh_UmshSingleStructure(const XeraExprAllocator* allocator,
                                                         const ExprMshFieldDesc* desc, const void* buffer,
                                                         uint32_t length, const char* name, void* record);
XERA_EXPORT NUK_ReturnStatus ExprMsh_UmshSingleAttributeList(const XeraExprAllocator* allocator,
                                                             const ExprMshFieldDesc* desc, const void* buffer,
                                                             uint32_t length, const char* name, void* record);
// Zeroes each element before reading it. `count` is the array's capacity going in and the records
// read coming out (0 after a failure); NUK_BUF_TOO_SMALL when there are more records than that.
XERA_EXPORT NUK_ReturnStatus ExprMsh_UmshSingleStructureArray(const XeraExprAllocator* allocator,
                                                              const ExprMshFieldDesc* desc,
                                                              const void* buffer, uint32_t length,
                                                              uint64_t stride, void* array, uint32_t* count);

// Free and clear the owning fields; the records themselves stay the caller's. A null record or
// descriptor is ignored.
XERA_EXPORT void ExprMsh_DeallocStructure(const XeraExprAllocator* allocator, const ExprMshFieldDesc* desc,
                                          void* record);
XERA_EXPORT void ExprMsh_DeallocStructureArray(const XeraExprAllocator* allocator,
                                               const ExprMshFieldDesc* desc, uint64_t stride, void* array,
                                               uint32_t count);

}  // extern "C"

// Internal to the health library.

NUK_ReturnStatus ExprMsh_MshSingleAttributeListArray(const ExprMshFieldDesc* desc, uint64_t stride,
                                                     const void* array, uint32_t count, uint32_t* length,
                                                     void* buffer);
NUK_ReturnStatus ExprMsh_UmshSingleAttributeListArray(const XeraExprAllocator* allocator,
                                                      const ExprMshFieldDesc* desc, const void* buffer,
                                                      uint32_t length, uint64_t stride, void* array,
                                                      uint32_t* count);

// Append to an open builder. One that has merely run out of room counts as success.
NUK_ReturnStatus ExprMsh_MshStructure(const ExprMshFieldDesc* desc, XeraExprBuilder* builder,
                                      const void* record);
NUK_ReturnStatus ExprMsh_MshAttributeList(const ExprMshFieldDesc* desc, XeraExprBuilder* builder,
                                          const void* record);
NUK_ReturnStatus ExprMsh_MshStructureArray(const ExprMshFieldDesc* desc, XeraExprBuilder* builder,
                                           uint64_t stride, const void* array, uint32_t count);
NUK_ReturnStatus ExprMsh_MshAttributeListArray(const ExprMshFieldDesc* desc, XeraExprBuilder* builder,
                                               uint64_t stride, const void* array, uint32_t count);

// `token` is the list's TokenListBegin going in and the token after the list coming out.
NUK_ReturnStatus ExprMsh_UmshStructure(const XeraExprAllocator* allocator, const ExprMshFieldDesc* desc,
                                       XeraExprTokenizer* tokenizer, XeraExprToken* token, void* record);
NUK_ReturnStatus ExprMsh_UmshAttributeList(const XeraExprAllocator* allocator, const ExprMshFieldDesc* desc,
                                           XeraExprTokenizer* tokenizer, XeraExprToken* token, void* record);
NUK_ReturnStatus ExprMsh_UmshStructureArray(const XeraExprAllocator* allocator, const ExprMshFieldDesc* desc,
                                            XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                            uint64_t stride, void* array, uint32_t* count);
NUK_ReturnStatus ExprMsh_UmshAttributeListArray(const XeraExprAllocator* allocator,
                                                const ExprMshFieldDesc* desc, XeraExprTokenizer* tokenizer,
                                                XeraExprToken* token, uint64_t stride, void* array,
                                                uint32_t* count);
