#pragma once

#include <cstddef>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "lindrel/object.h"

namespace Lindrel {

// A counted reference to an `Object`, the size of a pointer. It converts to and from `T*`.
//
// Like a pointer, one `Ref` must not be written while another thread uses it. The exception is a
// holder that is filled once: `Load` and `InstallIfNull` may race with each other.
template <typename T>
class Ref {
 public:
  constexpr Ref() noexcept = default;
  constexpr Ref(std::nullptr_t) noexcept {}

  Ref(T* object) noexcept : object_(object) {
    if (object_ != nullptr) {
      object_->IncRef();
    }
  }

  Ref(const Ref& other) noexcept : Ref(other.object_) {}
  Ref(Ref&& other) noexcept : object_(other.Detach()) {}

  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& other) noexcept : Ref(other.Get()) {}

  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(Ref<U>&& other) noexcept : object_(other.Detach()) {}

  ~Ref() {
    if (object_ != nullptr) {
      object_->DecRef();
    }
  }

  Ref& operator=(Ref other) noexcept {
    Swap(other);
    return *this;
  }

  T* Get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  operator T*() const noexcept { return object_; }

  void Reset() noexcept { Ref().Swap(*this); }
  void Swap(Ref& other) noexcept { std::swap(object_, other.object_); }

  // Reads a holder that another thread may be filling with `InstallIfNull`.
  T* Load() const noexcept { return __atomic_load_n(&object_, __ATOMIC_ACQUIRE); }

  // Fills an empty holder by compare-and-swap and returns what it holds afterwards.
  // A candidate that loses the race is released.
  T* InstallIfNull(Ref candidate) noexcept {
    T* installed = nullptr;
    if (__atomic_compare_exchange_n(&object_, &installed, candidate.object_, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      return candidate.Detach();
    }
    return installed;
  }

  // The held object; an empty holder is first filled from `make()`, which may run on several
  // threads at once and may throw.
  template <typename Make>
  T* GetOrCreate(Make&& make) {
    T* installed = Load();
    return installed != nullptr ? installed : InstallIfNull(std::forward<Make>(make)());
  }

 private:
  template <typename U>
  friend class Ref;

  T* Detach() noexcept { return std::exchange(object_, nullptr); }

  T* object_ = nullptr;
};

template <typename T, typename... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// Throws a `TypeMismatchException` that names both classes.
[[noreturn]] XERA_EXPORT void ThrowTypeMismatchException(const std::type_info& expected,
                                                         const std::type_info& actual);

// Checked downcast: null stays null, an object of another class throws `TypeMismatchException`.
template <typename T, typename U>
T* NarrowToType(U* object) {
  if (object == nullptr) {
    return nullptr;
  }
  T* narrowed = dynamic_cast<T*>(object);
  if (narrowed == nullptr) {
    ThrowTypeMismatchException(typeid(T), typeid(*object));
  }
  return narrowed;
}

template <typename T, typename U>
Ref<T> NarrowToType(const Ref<U>& object) {
  return NarrowToType<T>(object.Get());
}

}  // namespace Lindrel
