#pragma once

// Arrays of scalars (`Array`) and of data objects or references (`DataArray`). An array is a value of
// its own, shared by counted reference; a clone copies the elements, and clones the objects in them.

#include <cstring>
#include <vector>

#include "quelo/any.h"
#include "quelo/value.h"

namespace Quelo {

class XERA_EXPORT ArrayBase : public Any {
 public:
  ~ArrayBase() override;

  virtual size_t GetSize() const = 0;
  // The element type.
  virtual const Type* GetElementType() const = 0;
};

// Scalars, texts, byte vectors or enumeration values.
class XERA_EXPORT ValueArrayBase : public ArrayBase {
 public:
  virtual uint64_t GetElementKind() const = 0;
  // Element access by kind: `value` points at the kind's C++ type (`int32_t` for enumerations).
  virtual void GetElement(size_t index, void* value) const = 0;
  virtual void AppendElement(const void* value) = 0;

  bool _IsEqual(const Any* other, bool lenient) const override;
  void _DiffProperties(const Any* other, const std::string& prefix, PropertyDiffSet& diffs) const override;
  std::string ToString() const override;
};

template <typename T>
class XERA_EXPORT Array final : public ValueArrayBase {
 public:
  Array() = default;
  explicit Array(std::vector<T> values) : values_(std::move(values)) {}

  std::vector<T>& GetValues() { return values_; }
  const std::vector<T>& GetValues() const { return values_; }
  void Append(T value) { values_.push_back(std::move(value)); }

  size_t GetSize() const override { return values_.size(); }
  const Type* GetElementType() const override { return TypeOfValue<T>(); }
  uint64_t GetElementKind() const override { return ValueTraits<T>::kKind; }

  void GetElement(size_t index, void* value) const override {
    if constexpr (std::is_enum_v<T>) {
      std::memcpy(value, &values_[index], sizeof(int32_t));
    } else {
      *static_cast<T*>(value) = values_[index];
    }
  }

  void AppendElement(const void* value) override {
    if constexpr (std::is_enum_v<T>) {
      T element;
      std::memcpy(&element, value, sizeof(int32_t));
      values_.push_back(element);
    } else {
      values_.push_back(*static_cast<const T*>(value));
    }
  }

  Type* _GetType() const override { return GetElementType()->GetArrayType(); }
  Any* _Clone() const override { return new Array(values_); }

 private:
  std::vector<T> values_;
};

extern template class QUELO_EXPORT_INSTANCE Array<std::string>;
extern template class QUELO_EXPORT_INSTANCE Array<bool>;
extern template class QUELO_EXPORT_INSTANCE Array<int32_t>;
extern template class QUELO_EXPORT_INSTANCE Array<int64_t>;
extern template class QUELO_EXPORT_INSTANCE Array<float>;
extern template class QUELO_EXPORT_INSTANCE Array<Lindrel::System::DateTime>;
extern template class QUELO_EXPORT_INSTANCE Array<Binary>;

// Data objects or managed-object references, held as `Any`. Elements are never null.
class XERA_EXPORT DataArrayBase : public ArrayBase {
 public:
  size_t GetSize() const override { return items_.size(); }
  Any* GetItem(size_t index) const { return items_[index].Get(); }

  // Appends an element; one that the array cannot hold throws `Lindrel::TypeMismatchException`.
  void AppendAny(Any* item);

  // Whether the array can hold this value.
  virtual bool Accepts(const Any* item) const = 0;

  bool _IsEqual(const Any* other, bool lenient) const override;
  void _DiffProperties(const Any* other, const std::string& prefix, PropertyDiffSet& diffs) const override;
  std::string ToString() const override;

 protected:
  DataArrayBase() = default;
  // Clones the elements of `other`; references to managed objects are shared.
  void CloneItemsOf(const DataArrayBase& other);

  std::vector<Lindrel::Ref<Any>> items_;
};

template <typename T>
class XERA_EXPORT DataArray final : public DataArrayBase {
 public:
  DataArray() = default;

  T* operator[](size_t index) const { return static_cast<T*>(items_[index].Get()); }
  T* Get(size_t index) const { return (*this)[index]; }
  void Append(T* item) { AppendAny(item); }

  const Type* GetElementType() const override { return ClassType(); }
  bool Accepts(const Any* item) const override { return dynamic_cast<const T*>(item) != nullptr; }
  Type* _GetType() const override { return ClassType()->GetArrayType(); }

  Any* _Clone() const override {
    auto* copy = new DataArray();
    copy->CloneItemsOf(*this);
    return copy;
  }

 private:
  static const Type* ClassType();
};

// A new empty array of elements of `element`: an `Array` for scalars and enumerations, a `DataArray`
// for data objects and references. Throws `Lindrel::InvalidArgumentException` for `any`.
XERA_EXPORT Lindrel::Ref<Any> CreateArrayOf(const Type* element);

// Lazy array members: the array, first made and published by compare-and-swap when it is null. Several
// threads may call it at once on one member; all get the same array.
template <typename A>
A* GetOrCreateArray(Lindrel::Ref<A>& member) {
  return member.GetOrCreate([] { return Lindrel::Ref<A>(new A()); });
}

}  // namespace Quelo

namespace Quelo {

template <typename T>
const Type* DataArray<T>::ClassType() {
  if constexpr (std::is_same_v<T, MoRef>) {
    return ResolveType(&gIxdalManagedObjectTypeInfo);
  } else {
    return GetDoType<T>();
  }
}

}  // namespace Quelo
