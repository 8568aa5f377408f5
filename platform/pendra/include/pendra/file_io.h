#pragma once

// Whole reads and writes of small files. Paths are resolved against the root. Open (also for
// Create), Read, Write, GetSize, Truncate and Close pass a fault point of their own name, such as
// "pendra.FileIO_Write"; a fault code that is a FileIOResult becomes the result, any other kError.
// A descriptor belongs to one thread at a time.

#include <cstddef>
#include <cstdint>

#include "base/export.h"
#include "base/unique_fd.h"

enum class FileIOResult : uint32_t {
  kSuccess = 0,
  kError = 2,
  kExists = 3,
  kEndOfFile = 5,
  kNotFound = 6,
  kNoPermission = 7,
  kNameTooLong = 8,
  kFileTooBig = 9,
  kNoSpace = 10,
};

inline constexpr uint32_t kFileIOAccessRead = 0x01;
inline constexpr uint32_t kFileIOAccessWrite = 0x02;
// Leave the file unlocked. This implementation never locks, so the bit changes nothing.
inline constexpr uint32_t kFileIOAccessUnlocked = 0x20;

enum class FileIOAction : uint32_t {
  kOpen = 0,         // The file must exist.
  kCreate = 2,       // Create it when absent.
  kCreateEmpty = 4,  // Create it when absent, empty it when present.
};

// Starts out invalid and closes its file when it goes away.
struct FileIODescriptor {
  Platform::UniqueFd fd;
};

// Makes the descriptor invalid, closing a file that it still holds.
XERA_EXPORT void FileIO_Invalidate(FileIODescriptor* file);
XERA_EXPORT bool FileIO_IsValid(const FileIODescriptor* file);

// A file that Open creates can be read and written by its owner alone.
XERA_EXPORT FileIOResult FileIO_Open(FileIODescriptor* file, const char* path, uint32_t access,
                                     FileIOAction action);
XERA_EXPORT FileIOResult FileIO_Create(FileIODescriptor* file, const char* path, uint32_t access,
                                       FileIOAction action, uint32_t mode);

// Transfer all `size` bytes or say why not: kEndOfFile for a short read. `done`, which may be null,
// gets the bytes transferred in either case.
XERA_EXPORT FileIOResult FileIO_Read(FileIODescriptor* file, void* buffer, size_t size, size_t* done);
XERA_EXPORT FileIOResult FileIO_Write(FileIODescriptor* file, const void* buffer, size_t size, size_t* done);

// -1 on failure.
XERA_EXPORT int64_t FileIO_GetSize(const FileIODescriptor* file);
XERA_EXPORT bool FileIO_Truncate(FileIODescriptor* file, uint64_t size);
// Leaves the descriptor invalid whatever the result.
XERA_EXPORT FileIOResult FileIO_Close(FileIODescriptor* file);

// Constant texts; the first is for users, the second for logs.
XERA_EXPORT const char* FileIO_MsgError(FileIOResult result);
XERA_EXPORT const char* FileIO_ErrorEnglish(FileIOResult result);
