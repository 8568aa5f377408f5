#pragma once

// The writer through which the SOAP text of a result array reaches its file without its enclosing
// element, so that the file holds exactly the text that a caller receives as a string.

#include <cstddef>

#include "lindrel/logger.h"
#include "lindrel/writer.h"

namespace Xera::PerfQuery {

// Drops everything up to and including the first ">" of the stream (the enclosing start tag) and its
// last kTailBytes bytes (the closing tag "</obj>"), and hands the rest to `target`. It cannot know
// which chunk is the last, so it always holds back the newest kTailBytes bytes; at most kBufferBytes of
// the stream are held at any time, and the target receives pieces of kBufferBytes - kTailBytes bytes.
// A stream with fewer than kTailBytes bytes after the start tag is logged as "Invalid stream" and
// writes nothing. Failures of the target propagate. Not thread-safe.
class XeraFileWriter final : public virtual Lindrel::Writer, public Lindrel::ObjectImpl {
 public:
  static constexpr size_t kBufferBytes = 4102;
  static constexpr size_t kTailBytes = 6;

  // The target is held, never closed by the destructor; the logger must outlive the writer.
  XeraFileWriter(Lindrel::Ref<Lindrel::Writer> target, const Lindrel::Service::Logger& logger)
      : target_(std::move(target)), logger_(logger) {}

  void Write(const char* data, int length) override;
  // The first call writes what the stream holds, less its tail, and closes the target; later calls do
  // nothing.
  void Close() override;
  // Writes what it can without the tail, then flushes the target.
  void Flush() override;

 private:
  // Writes all but the last kTailBytes bytes held; with `keepTail` those stay, otherwise they are dropped.
  void WriteHeld(bool keepTail);

  char buffer_[kBufferBytes];
  size_t fill_ = 0;
  bool headerSkipped_ = false;
  bool closed_ = false;
  Lindrel::Ref<Lindrel::Writer> target_;
  const Lindrel::Service::Logger& logger_;
};

}  // namespace Xera::PerfQuery
