#include "rollover_log_writer.h"

#include <algorithm>
#include <exception>
#include <string>

#include "lindrel/app.h"
#include "lindrel/date_time.h"
#include "lindrel/exception.h"
#include "lindrel/format.h"

namespace Lindrel::System {
namespace {

void WriteHeader(Writer* writer) {
  if (writer != nullptr) {
    writer->WriteText(Service::FormatLogHeader(GetLocalDateTime()));
  }
}

// The note a failed roll leaves in the file it could not leave.
std::string FailureNote(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Exception& runtime) {
    return Format("Failed to roll: %1", runtime);
  } catch (const std::exception& other) {
    std::string name = TypeName(typeid(other));
    if (name.starts_with('*')) {
      name.erase(0, 1);
    }
    return Format("Failed to roll: %1(%2)", name, other.what());
  } catch (...) {
    return "Failed to roll: unknown exception";
  }
}

}  // namespace

RolloverLogWriterImpl::RolloverLogWriterImpl(long maxSize, FileRoller* roller)
    : bytesLeft_(maxSize), maxSize_(maxSize), roller_(roller) {
  if (maxSize < 1) {
    // Nothing would ever fit, and every write would roll without end.
    throw InvalidArgumentException(Format("A log file must hold at least one byte, not %1", maxSize));
  }
  current_ = roller_->RollToNextWriter();
  WriteHeader(current_);
}

RolloverLogWriterImpl::~RolloverLogWriterImpl() = default;

void RolloverLogWriterImpl::Write(const char* data, int length) {
  if (current_ == nullptr) {
    throw InvalidStateException("The log writer is closed");
  }
  if (bytesLeft_ < length) {
    RollToNextFile();
  }
  if (length <= 0) {
    return;
  }
  // A text longer than a whole file fills files until its rest fits.
  while (length > bytesLeft_) {
    const int part = static_cast<int>(bytesLeft_);
    current_->Write(data, part);
    data += part;
    length -= part;
    RollToNextFile();
  }
  current_->Write(data, length);
  bytesLeft_ -= length;
}

void RolloverLogWriterImpl::RollToNextFile() {
  Ref<Writer> previous = std::move(current_);
  current_ = MakeRef<NullWriter>();
  bytesLeft_ = maxSize_;
  Ref<Writer> next;
  try {
    next = roller_->RollToNextWriter();
    WriteHeader(next);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (previous != nullptr) {
      try {
        previous->WriteText(FailureNote(failure));
      } catch (...) {
        // The roll's own failure is the one to raise.
      }
    }
    throw;
  }
  current_ = next;
  if (previous != nullptr) {
    previous->WriteText("Writer rotated...");
    previous->Close();
  }
}

void RolloverLogWriterImpl::Close() {
  if (current_ != nullptr) {
    current_->Close();
    current_ = nullptr;
  }
}

void SystemFactory::CreateRolloverLogWriter(const std::string& directory, const std::string& baseName,
                                            long maxSize, int fileCount, const std::string& currentLink,
                                            bool afresh, int permissions, Ref<Writer>& writer) {
  if (fileCount != -1 && fileCount < 2) {
    throw InvalidArgumentException(Format("At least two log files required. %1 specified", fileCount));
  }
  const int mode = afresh ? FileRoller::kNumbered | FileRoller::kAfresh : FileRoller::kNumbered;
  const Ref<FileRoller> roller = GetInstance().CreateFileRoller(directory, baseName, "-", ".log", currentLink,
                                                                fileCount, permissions, mode);
  writer = MakeRef<RolloverLogWriterImpl>(maxSize, roller);
}

}  // namespace Lindrel::System
