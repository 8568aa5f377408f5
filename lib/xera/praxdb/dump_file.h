#pragma once

// The file side of the dump: a descriptor with the result of its last failing operation, and the chunk
// through which the text converter reads and writes it. Internal to the database.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "pendra/file_io.h"
#include "status/return_status.h"
#include "xera_pxdb_store.h"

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

// What one load or dump works with: the file and a buffer for the largest dump. The buffer is null when it
// could not be allocated. Leaving closes the file if it is open and frees the buffer, on every path.
struct DumpScratch {
  std::unique_ptr<DumpFile> file = std::make_unique<DumpFile>();
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(kPxdbDumpMaxSize));

  DumpScratch() = default;
  DumpScratch(const DumpScratch&) = delete;
  DumpScratch& operator=(const DumpScratch&) = delete;
  ~DumpScratch() {
    if (FileIO_IsValid(&file->fd)) {
      FileIO_Close(&file->fd);
    }
    std::free(buffer);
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
