#include "lindrel/exception.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include "lindrel/format.h"

namespace Lindrel {

System::Backtrace::Backtrace() : depth_(backtrace(frames_.data(), kMaxFrames)) {}

std::string System::Backtrace::ToString() const {
  const std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames_.data(), depth_),
                                                             &std::free);
  std::string text;
  for (int frame = 0; symbols && frame < depth_; ++frame) {
    text += Format("#%1 %2\n", frame, symbols.get()[frame]);
  }
  return text;
}

Throwable::Throwable(std::string message)
    : message_(std::move(message)), backtrace_(MakeRef<System::Backtrace>()) {}

const char* Throwable::what() const noexcept { return message_.c_str(); }

std::string Throwable::Dump() const {
  return Format("%1: %2\n%3", TypeName(typeid(*this)), message_, backtrace_);
}

Exception* Exception::Clone() const { return new Exception(*this); }

void Exception::Throw() const { throw Exception(*this); }

template class XERA_EXPORT_INSTANCE ExceptionOf<AlreadyExistsException>;
template class XERA_EXPORT_INSTANCE ExceptionOf<InvalidArgumentException>;
template class XERA_EXPORT_INSTANCE ExceptionOf<InvalidStateException>;
template class XERA_EXPORT_INSTANCE ExceptionOf<NotFoundException>;
template class XERA_EXPORT_INSTANCE ExceptionOf<TypeMismatchException>;
template class XERA_EXPORT_INSTANCE ExceptionOf<IOException>;

AlreadyExistsException::~AlreadyExistsException() = default;
InvalidArgumentException::~InvalidArgumentException() = default;
InvalidStateException::~InvalidStateException() = default;
NotFoundException::~NotFoundException() = default;
TypeMismatchException::~TypeMismatchException() = default;
IOException::~IOException() = default;

void ThrowTypeMismatchException(const std::type_info& expected, const std::type_info& actual) {
  throw TypeMismatchException(
      Format("Type mismatch: expected %1, found %2", TypeName(expected), TypeName(actual)));
}

void ThrowIOException(const std::string& action, int errorNumber) {
  throw IOException(Format("%1: %2", action, std::generic_category().message(errorNumber)));
}

}  // namespace Lindrel
