#pragma once

// The dump's text on its way out: a buffer that is written to a descriptor each time it passes its flush
// mark, or, in string mode, grows until the whole text is in it. A piece always goes out whole. After the
// first failed write or growth nothing more is taken, and Status() tells which it was.

#include <cstddef>
#include <string_view>

#include "pendra/mem_pool.h"
#include "status/return_status.h"

namespace QsnDump {

inline constexpr size_t kFirstBufferSize = 64 * 1024;
inline constexpr size_t kFlushMark = 32 * 1024;
inline constexpr size_t kGrowthStep = 512 * 1024;
inline constexpr int kStringMode = -1;

class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  // Takes the first buffer; false when there is none. `fd` is the target, or kStringMode.
  bool Start(int fd);

  void Text(std::string_view text);
  [[gnu::format(printf, 2, 3)]] void Format(const char* format, ...);
  // A JSON string: quotation marks, with quotation marks, backslashes, control and non-ASCII bytes escaped.
  void Quoted(std::string_view text);

  // Descriptor mode: writes what is left. NUK_OK, NUK_FAILURE after a failed write, NUK_NO_MEMORY after a
  // failed growth.
  NUK_ReturnStatus Finish();
  // String mode, after a successful Finish: the NUL-terminated text, which the caller frees with free().
  char* Release();

  // The descriptor written to, or kStringMode.
  int Target() const { return fd_; }

 private:
  void Append(const char* bytes, size_t count);
  bool MakeRoom(size_t count);
  bool Grow(size_t atLeast);
  bool Flush();
  bool WriteAll(const char* bytes, size_t count);

  MemPool pool_{};
  char* buffer_ = nullptr;
  size_t size_ = 0;
  size_t used_ = 0;
  size_t flushMark_ = kFlushMark;
  int fd_ = kStringMode;
  NUK_ReturnStatus failure_ = NUK_OK;
};

}  // namespace QsnDump
