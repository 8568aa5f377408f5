// Reading a dump file back into a store: the text is parsed into its binary form, whose objects are
// then added one by one.

#include <cstring>
#include <mutex>

#include "dump_file.h"
#include "exprconv/exprconv.h"
#include "exprconv/hooks.h"
#include "object_parts.h"
#include "pendra/log.h"
#include "require.h"
#include "xera_pxdb_handle.h"

namespace {

// The end of the file ends the text: the converter takes NUK_WOULD_BLOCK for that.
NUK_ReturnStatus PxdbReadBufCb(void* context, const char** chunk, uint32_t* count) {
  // The context is the DumpFile that Pxdb_LoadFromFile hands to the converter.
  auto& file = *static_cast<Pxdb::DumpFile*>(context);
  size_t read = 0;
  const FileIOResult result = FileIO_Read(&file.fd, file.chunk, Pxdb::kDumpChunkSize, &read);
  // Reaching the end is no failure and is not recorded, so the failure line does not blame the
  // file for a mere syntax error.
  if (result != FileIOResult::kSuccess && result != FileIOResult::kEndOfFile) {
    file.result = result;
  }
  file.bytesRead = static_cast<uint32_t>(read);
  *chunk = file.chunk;
  *count = file.bytesRead;
  // A read may deliver its last bytes together with the end of the file. Those bytes are passed on
  // first, and the next call, which reads nothing, reports the end.
  if (result == FileIOResult::kSuccess || (result == FileIOResult::kEndOfFile && read > 0)) {
    return NUK_OK;
  }
  return result == FileIOResult::kEndOfFile ? NUK_WOULD_BLOCK : NUK_IO_ERROR;
}

// The header string must be the whole of kPxdbDumpHeader: its length is tested before its bytes.
bool IsDumpHeader(const XeraExprToken& token) {
  // sizeof counts the closing NUL, and so does the length of a string token: 24 for the 23
  // characters of the header. Testing the length first also keeps memcmp inside a shorter token.
  return token.length == sizeof kPxdbDumpHeader &&
         std::memcmp(token.value.address, kPxdbDumpHeader, sizeof kPxdbDumpHeader) == 0;
}

// On success the token is the one after the header: the start of the first object, or the end of
// the list in an empty dump.
NUK_ReturnStatus ReadHeader(XeraExprTokenizer* tokenizer, XeraExprToken* token) {
  if (const NUK_ReturnStatus status = XeraExprTokenizer_GetNextToken(tokenizer, token); status != NUK_OK) {
    Log("praxDB: database load failed. Error retrieving first token: %s\n", NUK_ReturnStatusToString(status));
    return status;
  }
  NUK_ReturnStatus status = Pxdb::Consume(tokenizer, token, TokenListBegin);
  if (status != NUK_OK) {
    return status;
  }
  if (!token->IsValue(XeraExprValueType::kString)) {
    return Pxdb::UnexpectedValue(tokenizer);
  }
  if (!IsDumpHeader(*token)) {
    Log("praxDB: database load failed: Not a valid praxDB dump.\n");
    return NUK_BAD_PARAM;
  }
  return Pxdb::NextToken(tokenizer, token);
}

// Objects read before a malformed one stay in the store.
NUK_ReturnStatus ReadObjects(PxdbHandle* handle, XeraExprTokenizer* tokenizer, XeraExprToken* token) {
  // Held over the whole loop, so other threads see none of the objects until the loop is done.
  // This is why the entries go in through Pxdb_AddEntryNoLock.
  const std::lock_guard writing(Pxdb_Lock(handle));
  // Stops at any token that does not open a list. Whether that token may stand there is left to
  // Pxdb_Load.
  while (token->type == TokenListBegin) {
    PxdbObject* object = nullptr;
    if (const NUK_ReturnStatus status = Pxdb_UmshPxdbObject(tokenizer, token, &object); status != NUK_OK) {
      Log("praxDB: database load failed: Syntax error.\n");
      return status;
    }
    if (const NUK_ReturnStatus status = Pxdb_AddEntryNoLock(handle, object); status != NUK_OK) {
      // The store owns an object only once it has been added, so a refused one is freed here.
      Pxdb_FreePxdbObject(object);
      return status;
    }
  }
  return NUK_OK;
}

}  // namespace

NUK_ReturnStatus Pxdb_Load(PxdbHandle* handle, const void* buffer, uint32_t length) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  XeraExprTokenizer tokenizer;
  XeraExprTokenizer_Init(buffer, length, &tokenizer);
  XeraExprToken token{};
  if (const NUK_ReturnStatus status = ReadHeader(&tokenizer, &token); status != NUK_OK) {
    return status;
  }
  // This status is held back until the frame has been checked. If the list does not close here, or
  // something follows it, that error is returned instead.
  const NUK_ReturnStatus objects = ReadObjects(handle, &tokenizer, &token);
  if (const NUK_ReturnStatus status = Pxdb::Consume(&tokenizer, &token, TokenListEnd); status != NUK_OK) {
    return status;
  }
  if (token.type != TokenEof) {
    return Pxdb::UnexpectedToken(&tokenizer, TokenEof);
  }
  return objects;
}

// The steps form one chain, so the first failure skips the rest and a single line reports it.
// scratch must outlive that line, which reads the file's result text.
NUK_ReturnStatus Pxdb_LoadFromFile(PxdbHandle* handle, const char* path) {
  Pxdb::DumpFailure failure;
  const Pxdb::DumpScratch scratch;
  Pxdb::DumpFile* const file = scratch.file.get();
  uint8_t* const buffer = scratch.buffer;
  // Goes into the converter as the size of the buffer and comes back as the length of the binary
  // form.
  uint32_t length = kPxdbDumpMaxSize;
  if (buffer == nullptr) {
    failure.Set("Cannot allocate buffer", NUK_NO_MEMORY);
  } else if (const FileIOResult opened = FileIO_Open(&file->fd, path, kFileIOAccessRead, FileIOAction::kOpen);
             opened != FileIOResult::kSuccess) {
    file->result = opened;
    failure.Set("Cannot open file.", NUK_IO_ERROR);
  } else if (const NUK_ReturnStatus parsed = XeraExprConv_TextToBinCB(PxdbReadBufCb, file, buffer, &length);
             parsed != NUK_OK) {
    failure.Set("Cannot load prax database from file", parsed);
  } else if (const NUK_ReturnStatus loaded = Pxdb_Load(handle, buffer, length); loaded != NUK_OK) {
    failure.Set("Cannot extract database entries.", loaded);
  }
  if (failure.status != NUK_OK) {
    Log("praxDB: Failed to read prax database from file %s: %s %s (%s)\n", path, failure.message,
        file->ResultText(), NUK_ReturnStatusToString(failure.status));
  }
  return failure.status;
}
