#pragma once

// The pieces from which generated dispatchers and stubs are made: turning argument elements into
// parameters, results into boxes, and back. Each narrowing checks the dynamic type and throws
// `Lindrel::TypeMismatchException`; a missing required scalar throws
// `Lindrel::InvalidArgumentException` that names the method and the parameter. The dispatcher of
// dynamic types checks its calls with the same pieces.

#include <string>
#include <utility>

#include "lindrel/optional.h"
#include "quelo/array.h"
#include "quelo/managed_object.h"
#include "quelo/primitive.h"

namespace Quelo::Call {

[[noreturn]] XERA_EXPORT void ThrowMissing(const MethodInfo& method, int param);
[[noreturn]] XERA_EXPORT void ThrowMissingResult(const char* method);
[[noreturn]] XERA_EXPORT void ThrowBadIndex(const TypeInfo& type, int index);

// Throws unless there is one element per parameter and each required scalar parameter has one
// (`ThrowMissing`), before anything is called. An absent object or list passes on as null.
XERA_EXPORT void CheckArguments(const ArgVector& arguments, const MethodInfo& method);

// Throws `ThrowMissingResult` when `method` declares a required result and `result` is null, so that an
// implementation that answered nothing fails the call rather than answer with no value: a task method's
// task, a required scalar, object or reference. A list and an optional result may be null.
XERA_EXPORT void CheckResult(const ManagedMethod& method, const Lindrel::Ref<Any>& result);

// The method object of entry `index`, loading the types first if need be.
XERA_EXPORT const ManagedMethod* MethodObject(ManagedMethod* const* objects, int index);

// Dispatcher side.

template <typename T>
T ArgRequired(const ArgVector& arguments, int index, const MethodInfo& method) {
  Any* value = arguments[index].Get();
  if (value == nullptr) {
    ThrowMissing(method, index);
  }
  return Lindrel::NarrowToType<Primitive<T>>(value)->GetValue();
}

template <typename T>
Lindrel::Optional<T> ArgOptional(const ArgVector& arguments, int index) {
  Any* value = arguments[index].Get();
  if (value == nullptr) {
    return std::nullopt;
  }
  return Lindrel::NarrowToType<Primitive<T>>(value)->GetValue();
}

template <typename C>
C* ArgObject(const ArgVector& arguments, int index) {
  return Lindrel::NarrowToType<C>(arguments[index].Get());
}

// Boxing, for results and for stub arguments.

inline Lindrel::Ref<Any> Box(bool value) { return BoolFactory::Get(value); }

template <typename T>
Lindrel::Ref<Any> Box(T value) {
  return Lindrel::Ref<Any>(new Primitive<T>(std::move(value)));
}

template <typename T>
Lindrel::Ref<Any> Box(const Lindrel::Optional<T>& value) {
  return value.has_value() ? Box(*value) : nullptr;
}

template <typename C>
Lindrel::Ref<Any> Box(C* object) {
  return Lindrel::Ref<Any>(object);
}

template <typename C>
Lindrel::Ref<Any> Box(const Lindrel::Ref<C>& object) {
  return Lindrel::Ref<Any>(object.Get());
}

// Stub side.

template <typename T>
T ResultRequired(const Lindrel::Ref<Any>& result, const char* method) {
  if (result == nullptr) {
    ThrowMissingResult(method);
  }
  return Lindrel::NarrowToType<Primitive<T>>(result.Get())->GetValue();
}

template <typename T>
Lindrel::Optional<T> ResultOptional(const Lindrel::Ref<Any>& result) {
  if (result == nullptr) {
    return std::nullopt;
  }
  return Lindrel::NarrowToType<Primitive<T>>(result.Get())->GetValue();
}

template <typename C>
void ResultObject(const Lindrel::Ref<Any>& result, Lindrel::Ref<C>& out) {
  out = Lindrel::NarrowToType<C>(result.Get());
}

// An array result is never null: an absent one arrives as a new empty array.
template <typename C>
void ResultArray(const Lindrel::Ref<Any>& result, Lindrel::Ref<C>& out) {
  Lindrel::Ref<C> narrowed = Lindrel::NarrowToType<C>(result.Get());
  out = narrowed != nullptr ? narrowed : Lindrel::Ref<C>(new C());
}

}  // namespace Quelo::Call
