#pragma once

#include <array>
#include <exception>
#include <string>
#include <utility>

#include "lindrel/ref.h"

namespace Lindrel {
namespace System {

// The call stack of the thread that constructs it. Symbols are looked up only by `ToString`.
class XERA_EXPORT Backtrace : public ObjectImpl {
 public:
  Backtrace();

  // One line a frame, innermost first.
  std::string ToString() const override;

 private:
  static constexpr int kMaxFrames = 32;

  std::array<void*, kMaxFrames> frames_{};
  int depth_;
};

}  // namespace System

// A message and the place where it arose. Copies share the back-trace.
class XERA_EXPORT Throwable : public std::exception {
 public:
  explicit Throwable(std::string message);

  const char* what() const noexcept override;
  const std::string& GetMessage() const noexcept { return message_; }

  // Class name, message and back-trace, for a log.
  std::string Dump() const;

  // The call stack at construction; never null.
  System::Backtrace* Where() const noexcept { return backtrace_; }

 private:
  std::string message_;
  Ref<System::Backtrace> backtrace_;
};

// Base of every failure that the runtimes report. Derive through `ExceptionOf`.
class XERA_EXPORT Exception : public Throwable {
 public:
  using Throwable::Throwable;

  // A heap copy of the same dynamic type, which the caller owns.
  virtual Exception* Clone() const;

  // Throws a copy of the same dynamic type.
  [[noreturn]] virtual void Throw() const;
};

// Supplies `Clone` and `Throw` for the exception class `Derived`.
template <typename Derived, typename Base = Exception>
class XERA_EXPORT ExceptionOf : public Base {
 public:
  using Base::Base;

  Lindrel::Exception* Clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
  [[noreturn]] void Throw() const override { throw Derived(static_cast<const Derived&>(*this)); }
};

class XERA_EXPORT AlreadyExistsException : public ExceptionOf<AlreadyExistsException> {
 public:
  using ExceptionOf::ExceptionOf;
  ~AlreadyExistsException() override;
};

class XERA_EXPORT InvalidArgumentException : public ExceptionOf<InvalidArgumentException> {
 public:
  using ExceptionOf::ExceptionOf;
  ~InvalidArgumentException() override;
};

// The object cannot do this in its present state, for example after it was shut down.
class XERA_EXPORT InvalidStateException : public ExceptionOf<InvalidStateException> {
 public:
  using ExceptionOf::ExceptionOf;
  ~InvalidStateException() override;
};

class XERA_EXPORT NotFoundException : public ExceptionOf<NotFoundException> {
 public:
  using ExceptionOf::ExceptionOf;
  ~NotFoundException() override;
};

class XERA_EXPORT TypeMismatchException : public ExceptionOf<TypeMismatchException> {
 public:
  using ExceptionOf::ExceptionOf;
  ~TypeMismatchException() override;
};

// A file, socket or peer failed.
class XERA_EXPORT IOException : public ExceptionOf<IOException> {
 public:
  using ExceptionOf::ExceptionOf;
  ~IOException() override;
};

// The runtime makes these once, so that every library and module catches the same classes.
extern template class XERA_EXPORT_INSTANCE ExceptionOf<AlreadyExistsException>;
extern template class XERA_EXPORT_INSTANCE ExceptionOf<InvalidArgumentException>;
extern template class XERA_EXPORT_INSTANCE ExceptionOf<InvalidStateException>;
extern template class XERA_EXPORT_INSTANCE ExceptionOf<NotFoundException>;
extern template class XERA_EXPORT_INSTANCE ExceptionOf<TypeMismatchException>;
extern template class XERA_EXPORT_INSTANCE ExceptionOf<IOException>;

// Throws an `IOException` "<action>: <text of the error number>".
[[noreturn]] XERA_EXPORT void ThrowIOException(const std::string& action, int errorNumber);

}  // namespace Lindrel
