#pragma once

// The core runtime's rolling log writer, which this module provides to the process: text goes into a
// series of files of bounded size, each starting with a header line, and moves on to the next file
// when a write would overflow the current one. A text no longer than a file's size is never split.
// The file roller names the files and keeps the newest; the writer decides when to roll. No lock: the
// user serialises the calls.

#include <cstdint>

#include "lindrel/system_factory.h"
#include "lindrel/writer.h"

namespace Lindrel {

// Discards what is written; stands in while a file is changed, and after a roll that failed.
class XERA_EXPORT NullWriter : public virtual Writer, public ObjectImpl {
 public:
  void Write(const char* /*data*/, int /*length*/) override {}
  void Close() override {}
  void Flush() override {}
};

namespace System {

class XERA_EXPORT RolloverLogWriterImpl : public virtual Writer, public ObjectImpl {
 public:
  // Opens the first file and writes its header. Throws what the roller throws, and
  // `InvalidArgumentException` for a size below 1.
  RolloverLogWriterImpl(long maxSize, FileRoller* roller);
  // Writes nothing and does not close the current file.
  ~RolloverLogWriterImpl() override;

  // Throws the failure of a roll, after noting it at the end of the file it left, and
  // `InvalidStateException` after `Close`.
  void Write(const char* data, int length) override;
  void Close() override;
  void Flush() override {}

  // Closes the current file and opens the next one.
  void RollToNextFile();

 private:
  int64_t bytesLeft_;
  const int64_t maxSize_;
  Ref<Writer> current_;
  const Ref<FileRoller> roller_;
};

}  // namespace System
}  // namespace Lindrel
