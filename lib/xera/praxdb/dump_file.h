#pragma once

// The file side of the dump: a descriptor with the result of its last failing operation, and the chunk
// through which the text converter reads and writes it. Internal to the database.

#include <cstdint>

#include "pendra/file_io.h"
#include "status/return_status.h"

namespace Pxdb {

inline constexpr uint32_t kDumpChunkSize = 4096;

struct DumpFile {
  FileIODescriptor fd;
  FileIOResult result = FileIOResult::kSuccess;  // Of the last file operation that did not succeed.
  uint32_t bytesRead = 0;                        // By the last read.
  char chunk[kDumpChunkSize];

  // The file layer's text of the recorded result, or the empty text.
  const char* ResultText() const {
    return result == FileIOResult::kSuccess ? "" : FileIO_ErrorEnglish(result);
  }
};

// Logs the dump's one failure line: its message, the file layer's text and the status text.
struct DumpFailure {
  const char* message = nullptr;
  NUK_ReturnStatus status = NUK_OK;

  NUK_ReturnStatus Set(const char* what, NUK_ReturnStatus why) {
    message = what;
    status = why;
    return why;
  }
};

}  // namespace Pxdb
