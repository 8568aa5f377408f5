// Writing a dump file: the whole expression is built in memory first, so that a store too big to dump
// never touches the file, and only then rendered as text into it.

#include <shared_mutex>

#include "dump_file.h"
#include "exprconv/exprconv.h"
#include "pendra/log.h"
#include "require.h"
#include "xera_pxdb_handle.h"

namespace {

// The builder's failures at the frame's three steps, named by their place in the dump.
enum class FrameStep : int { kOpen = 901, kHeader = 902, kClose = 909 };

NUK_ReturnStatus FrameAdded(NUK_ReturnStatus status, FrameStep step) {
  if (!XeraExprBuilder_Failed(status)) {
    return NUK_OK;
  }
  Warning("praxDB: Error adding expression at %s %d: %d\n", "PxdbDump", static_cast<int>(step),
          static_cast<int>(status));
  return status;
}

NUK_ReturnStatus PxdbGetBufCb(void* context, char** txt, uint32_t* bufLen) {
  PXDB_REQUIRE(txt != nullptr, "txt != NULL");
  PXDB_REQUIRE(bufLen != nullptr, "bufLen != NULL");
  auto& file = *static_cast<Pxdb::DumpFile*>(context);
  *txt = file.chunk;
  *bufLen = Pxdb::kDumpChunkSize;
  return NUK_OK;
}

// After one failed write every later one fails at once, so the converter stops at the first.
NUK_ReturnStatus PxdbWriteBufCb(void* context, uint32_t count) {
  auto& file = *static_cast<Pxdb::DumpFile*>(context);
  if (file.result != FileIOResult::kSuccess) {
    return NUK_IO_ERROR;
  }
  const char* next = file.chunk;
  size_t remaining = count;
  while (remaining > 0) {
    size_t written = 0;
    if (const FileIOResult result = FileIO_Write(&file.fd, next, remaining, &written);
        result != FileIOResult::kSuccess) {
      file.result = result;
      return NUK_IO_ERROR;
    }
    next += written;
    remaining -= written;
  }
  return NUK_OK;
}

// Builds [header, fill's elements...] in `buffer` and gives its length.
NUK_ReturnStatus Linearize(PxdbDumpFillFn fill, void* argument, uint8_t* buffer, uint32_t* length) {
  XeraExprBuilder builder;
  XeraExprBuilder_Init(&builder, buffer, kPxdbDumpMaxSize);
  NUK_ReturnStatus status = FrameAdded(XeraExprBuilder_OpenList(&builder), FrameStep::kOpen);
  if (status == NUK_OK) {
    status = FrameAdded(XeraExprBuilder_AddString(&builder, kPxdbDumpHeader, sizeof kPxdbDumpHeader - 1),
                        FrameStep::kHeader);
  }
  if (status != NUK_OK) {
    return status;
  }
  PxdbDumpFillContext context{NUK_OK, &builder};
  fill(argument, &context);
  if (context.status != NUK_OK) {
    return context.status;
  }
  if (status = FrameAdded(XeraExprBuilder_CloseList(&builder), FrameStep::kClose); status != NUK_OK) {
    return status;
  }
  return XeraExprBuilder_Finalize(&builder, length);
}

NUK_ReturnStatus WriteText(const char* path, const uint8_t* expression, uint32_t length, Pxdb::DumpFile* file,
                           Pxdb::DumpFailure* failure) {
  if (const FileIOResult result =
          FileIO_Open(&file->fd, path, kFileIOAccessWrite, FileIOAction::kCreateEmpty);
      result != FileIOResult::kSuccess) {
    file->result = result;
    return failure->Set("Cannot open/create destination file.", NUK_IO_ERROR);
  }
  if (const NUK_ReturnStatus status = XeraExprConv_BinToTextCB(
          expression, length, XeraExprConvFormat::kSpaced, PxdbGetBufCb, PxdbWriteBufCb, 0, file);
      status != NUK_OK) {
    return failure->Set("Cannot write to destination file.", status);
  }
  return NUK_OK;
}

}  // namespace

NUK_ReturnStatus Pxdb_DumpToFile(const char* path, PxdbDumpFillFn fill, void* argument) {
  Pxdb::DumpFailure failure;
  const Pxdb::DumpScratch scratch;
  Pxdb::DumpFile* const file = scratch.file.get();
  uint8_t* const buffer = scratch.buffer;
  if (buffer == nullptr) {
    failure.Set("Out of memory.", NUK_NO_MEMORY);
  } else if (uint32_t length = 0;
             const NUK_ReturnStatus status = Linearize(fill, argument, buffer, &length)) {
    failure.Set("Cannot linearize database.", status);
  } else {
    WriteText(path, buffer, length, file, &failure);
  }
  if (failure.status != NUK_OK) {
    Log("praxDB: Failed to dump prax database to file %s: %s %s (%s)\n", path, failure.message,
        file->ResultText(), NUK_ReturnStatusToString(failure.status));
  }
  return failure.status;
}

// Stored trees are settled, so marshalling them under the read lock writes nothing into them.
NUK_ReturnStatus Pxdb_DumpTableToFile(void* handle, PxdbDumpFillContext* context) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  auto* store = static_cast<PxdbHandle*>(handle);
  const std::shared_lock reading(Pxdb_Lock(store));
  Pxdb_ForEachEntryNoLock(
      store,
      [](const XeraUuid* /*key*/, PxdbObject** object, void* fillContext) {
        auto* fill = static_cast<PxdbDumpFillContext*>(fillContext);
        if (fill->status == NUK_OK && (*object)->header.type != PxdbObjectComponent) {
          fill->status = Pxdb_MshPxdbObject(fill->builder, *object);
        }
      },
      context);
  return context->status;
}
