/*
 * Carries out file operations through the POSIX calls on a descriptor that owns its file, and
 * reports each failure as a result code, false or -1. Opening is creating with a fixed mode, and
 * it first gives up whatever file the descriptor held. Reading and writing share one loop, which
 * goes on after short transfers and interruptions. A fault point is asked before the system call,
 * so a test can make an operation fail without touching the file.
 */
#include "pendra/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/faults.h"
#include "base/root.h"

namespace {

constexpr uint32_t kOwnerOnly = 0600;

bool Faulted(const char* point) { return Platform::Faults::Pass(point) != 0; }

// The codes are listed because the enum has gaps: 4 can be cast to it, but matches no case and
// gives false.
bool IsFailure(uint32_t code) {
  switch (static_cast<FileIOResult>(code)) {
    case FileIOResult::kError:
    case FileIOResult::kExists:
    case FileIOResult::kEndOfFile:
    case FileIOResult::kNotFound:
    case FileIOResult::kNoPermission:
    case FileIOResult::kNameTooLong:
    case FileIOResult::kFileTooBig:
    case FileIOResult::kNoSpace:
      return true;
    case FileIOResult::kSuccess:
      break;
  }
  return false;
}

// A test fails an operation with the result that it names, or with kError.
FileIOResult Injected(const char* point) {
  // A code of 7 comes back as kNoPermission, while 12345 names no failure and becomes kError, so
  // an armed fault never looks like success.
  const uint32_t code = Platform::Faults::Pass(point);
  if (code == 0) {
    return FileIOResult::kSuccess;
  }
  return IsFailure(code) ? static_cast<FileIOResult>(code) : FileIOResult::kError;
}

FileIOResult ResultOfErrno() {
  switch (errno) {
    case EEXIST:
      return FileIOResult::kExists;
    case ENOENT:
    // A path that goes on below a regular file gives ENOTDIR; to the caller that is a missing file
    // too.
    case ENOTDIR:
      return FileIOResult::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return FileIOResult::kNoPermission;
    case ENAMETOOLONG:
      return FileIOResult::kNameTooLong;
    case EFBIG:
      return FileIOResult::kFileTooBig;
    case ENOSPC:
    case EDQUOT:
      return FileIOResult::kNoSpace;
    default:
      return FileIOResult::kError;
  }
}

int OpenFlags(uint32_t access, FileIOAction action) {
  int flags = O_CLOEXEC;
  // Read access alone adds no flag, since O_RDONLY is 0; 0x03 gives O_RDWR and 0x02 gives
  // O_WRONLY.
  if ((access & kFileIOAccessWrite) != 0) {
    flags |= (access & kFileIOAccessRead) != 0 ? O_RDWR : O_WRONLY;
  }
  // Without O_EXCL or O_TRUNC, kCreate opens a file that is already there and keeps its content.
  if (action != FileIOAction::kOpen) {
    flags |= O_CREAT;
  }
  if (action == FileIOAction::kCreateEmpty) {
    flags |= O_TRUNC;
  }
  return flags;
}

// Repeats `step(offset)`, a read or a write, until `size` bytes have passed.
template <typename Step>
FileIOResult Transfer(const char* point, size_t size, size_t* done, FileIOResult whenStuck, Step step) {
  // An injected failure skips the loop, so no bytes pass and `done` gets 0. A size of 0 succeeds
  // without a step.
  FileIOResult result = Injected(point);
  size_t total = 0;
  while (result == FileIOResult::kSuccess && total < size) {
    // A step that fails with EINTR matches no branch below, so the loop tries the same offset
    // again.
    const ssize_t count = step(total);
    if (count > 0) {
      total += static_cast<size_t>(count);
    } else if (count == 0) {
      // Reading 4096 bytes where 1808 are left takes two steps: the first returns 1808, the second
      // 0, which ends the loop with kEndOfFile.
      result = whenStuck;
    } else if (errno != EINTR) {
      result = ResultOfErrno();
    }
  }
  if (done != nullptr) {
    *done = total;
  }
  return result;
}

}  // namespace

void FileIO_Invalidate(FileIODescriptor* file) { file->fd.Reset(); }

bool FileIO_IsValid(const FileIODescriptor* file) { return static_cast<bool>(file->fd); }

FileIOResult FileIO_Open(FileIODescriptor* file, const char* path, uint32_t access, FileIOAction action) {
  return FileIO_Create(file, path, access, action, kOwnerOnly);
}

FileIOResult FileIO_Create(FileIODescriptor* file, const char* path, uint32_t access, FileIOAction action,
                           uint32_t mode) {
  // Comes before the fault point, so that even an injected failure leaves the descriptor invalid.
  FileIO_Invalidate(file);
  if (const FileIOResult injected = Injected("pendra.FileIO_Open"); injected != FileIOResult::kSuccess) {
    return injected;
  }
  const std::string resolved = Platform::ResolvePath(path);
  // The mode counts only when the file is created, and the process umask is taken off it.
  file->fd.Reset(open(resolved.c_str(), OpenFlags(access, action), mode));
  return file->fd ? FileIOResult::kSuccess : ResultOfErrno();
}

FileIOResult FileIO_Read(FileIODescriptor* file, void* buffer, size_t size, size_t* done) {
  return Transfer("pendra.FileIO_Read", size, done, FileIOResult::kEndOfFile, [&](size_t offset) {
    return read(file->fd.Get(), static_cast<char*>(buffer) + offset, size - offset);
  });
}

FileIOResult FileIO_Write(FileIODescriptor* file, const void* buffer, size_t size, size_t* done) {
  return Transfer("pendra.FileIO_Write", size, done, FileIOResult::kError, [&](size_t offset) {
    return write(file->fd.Get(), static_cast<const char*>(buffer) + offset, size - offset);
  });
}

int64_t FileIO_GetSize(const FileIODescriptor* file) {
  struct stat status {};
  return !Faulted("pendra.FileIO_GetSize") && fstat(file->fd.Get(), &status) == 0 ? status.st_size : -1;
}

bool FileIO_Truncate(FileIODescriptor* file, uint64_t size) {
  return !Faulted("pendra.FileIO_Truncate") && ftruncate(file->fd.Get(), static_cast<off_t>(size)) == 0;
}

FileIOResult FileIO_Close(FileIODescriptor* file) {
  // The file is closed even when a fault is injected, and a real error from close() takes
  // precedence over the injected one.
  const FileIOResult injected = Injected("pendra.FileIO_Close");
  // Release() gives up ownership first, so that the descriptor's destructor does not close the
  // same number again.
  if (close(file->fd.Release()) != 0) {
    return ResultOfErrno();
  }
  return injected;
}

const char* FileIO_MsgError(FileIOResult result) { return FileIO_ErrorEnglish(result); }

const char* FileIO_ErrorEnglish(FileIOResult result) {
  switch (result) {
    case FileIOResult::kSuccess:
      return "Success";
    case FileIOResult::kExists:
      return "File exists";
    case FileIOResult::kEndOfFile:
      return "End of file";
    case FileIOResult::kNotFound:
      return "No such file or directory";
    case FileIOResult::kNoPermission:
      return "Permission denied";
    case FileIOResult::kNameTooLong:
      return "File name too long";
    case FileIOResult::kFileTooBig:
      return "File too large";
    case FileIOResult::kNoSpace:
      return "No space left on device";
    // A value outside the enum also ends at the text below.
    case FileIOResult::kError:
      break;
  }
  return "Input/output error";
}
