#pragma once

// A scalar, text, date-time, byte vector or enumeration value boxed as an `Any`.

#include <cstring>
#include <utility>

#include "quelo/any.h"
#include "quelo/value.h"

namespace Quelo {

class XERA_EXPORT PrimitiveBase : public Any {
 public:
  // The value's kind and address; an enumeration's value is read as `int32_t`.
  virtual uint64_t GetValueKind() const = 0;
  virtual const void* GetValueAddress() const = 0;

  bool _IsEqual(const Any* other, bool lenient) const override;
  void _DiffProperties(const Any* other, const std::string& prefix, PropertyDiffSet& diffs) const override;
  std::string ToString() const override;
};

template <typename T>
class Primitive;

// The two shared boxed booleans. They are never freed.
struct XERA_EXPORT BoolFactory {
  static Primitive<bool>* const sTrue;
  static Primitive<bool>* const sFalse;
  static Primitive<bool>* Get(bool value) { return value ? sTrue : sFalse; }
};

struct NoFactory {};

template <typename T>
class XERA_EXPORT Primitive final : public PrimitiveBase {
 public:
  using Factory = std::conditional_t<std::is_same_v<T, bool>, BoolFactory, NoFactory>;

  Primitive() = default;
  explicit Primitive(T value) : value_(std::move(value)) {}

  const T& GetValue() const { return value_; }
  T& GetValue() { return value_; }

  Type* _GetType() const override { return const_cast<Type*>(TypeOfValue<T>()); }
  Any* _Clone() const override { return new Primitive(value_); }
  uint64_t GetValueKind() const override { return ValueTraits<T>::kKind; }
  const void* GetValueAddress() const override { return &value_; }

 private:
  T value_{};
};

// Boxes for every scalar type are instantiated once, in the runtime.
extern template class QUELO_EXPORT_INSTANCE Primitive<std::string>;
extern template class QUELO_EXPORT_INSTANCE Primitive<bool>;
extern template class QUELO_EXPORT_INSTANCE Primitive<int32_t>;
extern template class QUELO_EXPORT_INSTANCE Primitive<int64_t>;
extern template class QUELO_EXPORT_INSTANCE Primitive<float>;
extern template class QUELO_EXPORT_INSTANCE Primitive<Lindrel::System::DateTime>;
extern template class QUELO_EXPORT_INSTANCE Primitive<Binary>;

namespace Values {

// The box of the scalar of `kind` in `value`, which gives up its text or bytes to it. `type` is needed for
// enumerations only.
XERA_EXPORT Lindrel::Ref<Any> Box(uint64_t kind, ScalarValue& value, const Type* type);

}  // namespace Values

}  // namespace Quelo
