#pragma once

// The base of every data object, and the reflection that generated classes plug into it.
//
// A generated class names its members and maps a field index to a `FieldSlot`; everything else
// (the eight reflection functions of its record, equality, differences, the text form, SOAP) is
// written once, here and in the runtime, over the records.

#include <string>
#include <type_traits>

#include "lindrel/optional.h"
#include "quelo/any.h"
#include "quelo/array.h"
#include "quelo/primitive.h"

namespace Quelo {

class XERA_EXPORT DynamicData : public Any {
 public:
  Type* _GetType() const final;
  virtual DataType* _GetDataType() const = 0;

  // Field by field over the type and its bases, by the rules of the field records: scalars by value
  // (with `lenient`, an optional that `other` leaves unset matches), nested values through
  // `AreEqualAnysInt`. An object of another type is not equal.
  bool _IsEqual(const Any* other, bool lenient) const override;

  // Every field of the type and its bases that differs, without leniency. A fault's own fields are
  // left out: faults are compared by type and by the fields of their non-fault bases.
  void _DiffProperties(const Any* other, const std::string& prefix, PropertyDiffSet& diffs) const override;

  // The type's name and its fields; secrets are masked.
  std::string ToString() const override;

 protected:
  DynamicData() = default;
  DynamicData(const DynamicData&) = default;
};

template <>
XERA_EXPORT DataType* GetDoType<DynamicData>();

// Data objects of any type.
extern template class QUELO_EXPORT_INSTANCE DataArray<DynamicData>;

// One member as generic code sees it: its address and the operations of its C++ type.
struct FieldOps {
  void (*get)(void* member, void* out);
  const void* (*getPtr)(const void* member);
  void (*set)(void* member, const void* in);
  void (*swap)(void* member, void* inOut);
  bool (*isSet)(const void* member);
  void (*clear)(void* member);
};

struct FieldSlot {
  void* member;
  const FieldOps* ops;
};

namespace Detail {

template <typename T>
inline constexpr bool kIsRef = false;
template <typename T>
inline constexpr bool kIsRef<Lindrel::Ref<T>> = true;
template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<Lindrel::Optional<T>> = true;

template <typename T>
void CopyScalar(void* out, const T& value) {
  if constexpr (std::is_enum_v<T>) {
    std::memcpy(out, &value, sizeof(int32_t));
  } else {
    *static_cast<T*>(out) = value;
  }
}

template <typename T>
T ReadScalar(const void* in) {
  if constexpr (std::is_enum_v<T>) {
    T value;
    std::memcpy(&value, in, sizeof(int32_t));
    return value;
  } else {
    return *static_cast<const T*>(in);
  }
}

// Scalars, texts, byte vectors and enumerations, required.
template <typename T>
struct ScalarOps {
  static void Get(void* member, void* out) { CopyScalar(out, *static_cast<T*>(member)); }
  static const void* GetPtr(const void* member) { return member; }
  static void Set(void* member, const void* in) { *static_cast<T*>(member) = ReadScalar<T>(in); }
  static void Swap(void* member, void* inOut) {
    T held = ReadScalar<T>(inOut);
    CopyScalar(inOut, *static_cast<T*>(member));
    *static_cast<T*>(member) = std::move(held);
  }
  static bool IsSet(const void* /*member*/) { return true; }
  static constexpr FieldOps kOps = {&Get, &GetPtr, &Set, &Swap, &IsSet, nullptr};
};

template <typename T>
struct OptionalOps {
  using O = Lindrel::Optional<T>;
  static void Get(void* member, void* out) {
    const O& held = *static_cast<O*>(member);
    CopyScalar(out, held.has_value() ? *held : T{});
  }
  static const void* GetPtr(const void* member) {
    const O& held = *static_cast<const O*>(member);
    return held.has_value() ? &*held : nullptr;
  }
  static void Set(void* member, const void* in) { *static_cast<O*>(member) = ReadScalar<T>(in); }
  static void Swap(void* member, void* inOut) {
    std::swap(*static_cast<O*>(member), *static_cast<O*>(inOut));
  }
  static bool IsSet(const void* member) { return static_cast<const O*>(member)->has_value(); }
  static void Clear(void* member) { static_cast<O*>(member)->reset(); }
  static constexpr FieldOps kOps = {&Get, &GetPtr, &Set, &Swap, &IsSet, &Clear};
};

// Objects, references and arrays, held as `Lindrel::Ref<C>` and passed as `Lindrel::Ref<Any>`.
template <typename C>
struct RefOps {
  using R = Lindrel::Ref<C>;
  static constexpr bool kArray = std::is_base_of_v<ArrayBase, C>;

  static void Get(void* member, void* out) {
    R& held = *static_cast<R*>(member);
    if constexpr (kArray) {
      *static_cast<Lindrel::Ref<Any>*>(out) = GetOrCreateArray(held);
    } else {
      *static_cast<Lindrel::Ref<Any>*>(out) = held.Get();
    }
  }
  static const void* GetPtr(const void* member) {
    const C* held = static_cast<const R*>(member)->Get();
    if constexpr (kArray) {
      if (held != nullptr && held->GetSize() == 0) {
        return nullptr;
      }
    }
    return static_cast<const Any*>(held);
  }
  static void Set(void* member, const void* in) {
    *static_cast<R*>(member) = Lindrel::NarrowToType<C>(static_cast<const Lindrel::Ref<Any>*>(in)->Get());
  }
  static void Swap(void* member, void* inOut) {
    auto& value = *static_cast<Lindrel::Ref<Any>*>(inOut);
    R incoming = Lindrel::NarrowToType<C>(value.Get());
    R& held = *static_cast<R*>(member);
    value = held.Get();
    held = std::move(incoming);
  }
  static bool IsSet(const void* member) {
    const C* held = static_cast<const R*>(member)->Get();
    if constexpr (kArray) {
      return held != nullptr && held->GetSize() != 0;
    } else {
      return held != nullptr;
    }
  }
  static void Clear(void* member) { static_cast<R*>(member)->Reset(); }
  static constexpr FieldOps kOps = {&Get, &GetPtr, &Set, &Swap, &IsSet, &Clear};
};

template <typename M>
constexpr const FieldOps* OpsOf() {
  if constexpr (kIsRef<M>) {
    return &RefOps<std::remove_pointer_t<decltype(std::declval<M>().Get())>>::kOps;
  } else if constexpr (kIsOptional<M>) {
    return &OptionalOps<typename M::value_type>::kOps;
  } else {
    return &ScalarOps<M>::kOps;
  }
}

}  // namespace Detail

template <typename M>
FieldSlot MakeSlot(M& member) {
  return {&member, Detail::OpsOf<M>()};
}

// Throws `Lindrel::InvalidArgumentException` for a field index that the object's type lacks.
[[noreturn]] XERA_EXPORT void ThrowNoSuchField(const DynamicData& object, int index);

// The reflection functions of a record, over a class's slot function.
template <typename C, FieldSlot (*SlotOf)(C& object, int index)>
struct Reflect {
  static C& Self(const DynamicData* object) { return *static_cast<C*>(const_cast<DynamicData*>(object)); }
  // A slot that exists; an index outside the type's own fields throws.
  static FieldSlot At(const DynamicData* object, int index) {
    const FieldSlot slot = SlotOf(Self(object), index);
    if (slot.member == nullptr) {
      ThrowNoSuchField(*object, index);
    }
    return slot;
  }
  static void Get(const DynamicData* object, int index, void* out) {
    const FieldSlot slot = At(object, index);
    slot.ops->get(slot.member, out);
  }
  static const void* GetPtr(const DynamicData* object, int index) {
    const FieldSlot slot = At(object, index);
    return slot.ops->getPtr(slot.member);
  }
  static void Set(DynamicData* object, int index, const void* in) {
    const FieldSlot slot = At(object, index);
    slot.ops->set(slot.member, in);
  }
  static void Swap(DynamicData* object, int index, void* inOut) {
    const FieldSlot slot = At(object, index);
    slot.ops->swap(slot.member, inOut);
  }
  static bool IsSet(const DynamicData* object, int index) {
    const FieldSlot slot = SlotOf(Self(object), index);
    return slot.member == nullptr || slot.ops->isSet(slot.member);
  }
  // Only for optional fields and objects; a required scalar is left as it is.
  static void Clear(DynamicData* object, int index) {
    const FieldSlot slot = At(object, index);
    if (slot.ops->clear != nullptr) {
      slot.ops->clear(slot.member);
    }
  }
};

// Slots of types without fields, and creation.
struct ReflectNone {
  static bool IsSet(const DynamicData* /*object*/, int /*index*/) { return true; }
};

template <typename C>
struct Factory {
  static DynamicData* Create() { return new C(); }
  static Any* CreateArray() { return new DataArray<C>(); }
};

// Member copies for copy constructors: objects and arrays are cloned, everything else copied.
template <typename T>
const T& CopyMember(const T& value) {
  return value;
}

template <typename C>
Lindrel::Ref<C> CopyMember(const Lindrel::Ref<C>& value) {
  if (value == nullptr) {
    return nullptr;
  }
  return Lindrel::Ref<C>(static_cast<C*>(value->_Clone()));
}

}  // namespace Quelo
