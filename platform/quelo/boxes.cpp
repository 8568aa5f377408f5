/*
 * Implements the boxes that hold values as Any: single values, arrays and object references, with
 * their comparison, diff and text. Values are told apart by kind at run time, so code that reads
 * one through an address must first know that both sides have the same kind. Box and CreateArrayOf
 * go the other way and pick the C++ class from a kind.
 */
#include "lindrel/format.h"
#include "quelo/array.h"
#include "quelo/method_fault.h"
#include "quelo/mo_ref.h"
#include "quelo/primitive.h"
#include "text_form.h"

namespace Quelo {

// These seven value types are the ones that Box and CreateArrayOf name in their cases; enums go
// through functions of their EnumType instead.
template class QUELO_EXPORT_INSTANCE Primitive<std::string>;
template class QUELO_EXPORT_INSTANCE Primitive<bool>;
template class QUELO_EXPORT_INSTANCE Primitive<int32_t>;
template class QUELO_EXPORT_INSTANCE Primitive<int64_t>;
template class QUELO_EXPORT_INSTANCE Primitive<float>;
template class QUELO_EXPORT_INSTANCE Primitive<Lindrel::System::DateTime>;
template class QUELO_EXPORT_INSTANCE Primitive<Binary>;

template class QUELO_EXPORT_INSTANCE Array<std::string>;
template class QUELO_EXPORT_INSTANCE Array<bool>;
template class QUELO_EXPORT_INSTANCE Array<int32_t>;
template class QUELO_EXPORT_INSTANCE Array<int64_t>;
template class QUELO_EXPORT_INSTANCE Array<float>;
template class QUELO_EXPORT_INSTANCE Array<Lindrel::System::DateTime>;
template class QUELO_EXPORT_INSTANCE Array<Binary>;

template class QUELO_EXPORT_INSTANCE DataArray<MoRef>;
template class QUELO_EXPORT_INSTANCE DataArray<MethodFault>;

namespace {

// Held for the life of the process.
Primitive<bool>* MakeShared(bool value) {
  // The extra count is never given back, so the box outlives whatever references come and go.
  auto* box = new Primitive<bool>(value);
  box->IncRef();
  return box;
}

}  // namespace

Primitive<bool>* const BoolFactory::sTrue = MakeShared(true);
Primitive<bool>* const BoolFactory::sFalse = MakeShared(false);

// The kinds are compared before the values because AreEqual reads both addresses as the one kind
// it is given. A box of int 1 and a box of long 1 are therefore unequal.
bool PrimitiveBase::_IsEqual(const Any* other, bool /*lenient*/) const {
  const auto* box = dynamic_cast<const PrimitiveBase*>(other);
  return box != nullptr && box->GetValueKind() == GetValueKind() &&
         Values::AreEqual(GetValueKind(), GetValueAddress(), box->GetValueAddress());
}

void PrimitiveBase::_DiffProperties(const Any* other, const std::string& prefix,
                                    PropertyDiffSet& diffs) const {
  if (!_IsEqual(other, false)) {
    diffs.Add(prefix);
  }
}

std::string PrimitiveBase::ToString() const {
  std::string text;
  AppendTextForm(text, this, 0);
  return text;
}

ArrayBase::~ArrayBase() = default;

// Kind and size must match before the loop: both sides are read with this array's element kind and
// up to this array's size.
bool ValueArrayBase::_IsEqual(const Any* other, bool /*lenient*/) const {
  const auto* array = dynamic_cast<const ValueArrayBase*>(other);
  if (array == nullptr || array->GetElementKind() != GetElementKind() || array->GetSize() != GetSize()) {
    return false;
  }
  // One pair of scratch values serves the whole loop; each GetElement call writes element `i` into
  // the member for `kind`.
  ScalarValue mine;
  ScalarValue theirs;
  const uint64_t kind = GetElementKind();
  for (size_t i = 0; i < GetSize(); ++i) {
    GetElement(i, mine.Address(kind));
    array->GetElement(i, theirs.Address(kind));
    if (!Values::AreEqual(kind, mine.Address(kind), theirs.Address(kind))) {
      return false;
    }
  }
  return true;
}

// Reports the array as a whole: a change to one element adds the path of the array, without an
// index.
void ValueArrayBase::_DiffProperties(const Any* other, const std::string& prefix,
                                     PropertyDiffSet& diffs) const {
  if (!_IsEqual(other, false)) {
    diffs.Add(prefix);
  }
}

std::string ValueArrayBase::ToString() const {
  std::string text;
  AppendTextForm(text, this, 0);
  return text;
}

// Keeps the rule that items are non-null and of an accepted type. Null is refused first, since the
// other message asks the item for its type.
void DataArrayBase::AppendAny(Any* item) {
  if (item == nullptr) {
    throw Lindrel::InvalidArgumentException(
        Lindrel::Format("An array of %1 cannot hold null", GetElementType()->GetName()));
  }
  if (!Accepts(item)) {
    throw Lindrel::TypeMismatchException(Lindrel::Format(
        "An array of %1 cannot hold a %2", GetElementType()->GetName(), item->_GetType()->GetName()));
  }
  items_.emplace_back(item);
}

// Appends to the items already here and does not clear them. The items come from an array that has
// checked them, so they are not checked again.
void DataArrayBase::CloneItemsOf(const DataArrayBase& other) {
  items_.reserve(other.items_.size());
  for (const Lindrel::Ref<Any>& item : other.items_) {
    // References name objects; they are shared, not copied.
    items_.emplace_back(dynamic_cast<const MoRef*>(item.Get()) != nullptr ? item.Get() : item->_Clone());
  }
}

// Order matters: the same items in another order are unequal. The element types are not compared
// here, so two empty data arrays are equal whatever they may hold.
bool DataArrayBase::_IsEqual(const Any* other, bool lenient) const {
  const auto* array = dynamic_cast<const DataArrayBase*>(other);
  if (array == nullptr || array->GetSize() != GetSize()) {
    return false;
  }
  for (size_t i = 0; i < GetSize(); ++i) {
    // Kind 0 carries neither the array nor the optional flag, so an item that is an empty array is
    // not taken for absent; `lenient` still reaches the fields inside the items.
    if (!AreEqualAnysInt(GetItem(i), array->GetItem(i), 0, lenient)) {
      return false;
    }
  }
  return true;
}

void DataArrayBase::_DiffProperties(const Any* other, const std::string& prefix,
                                    PropertyDiffSet& diffs) const {
  // The comparison is strict, so an optional field set on one side only makes the array differ.
  if (!_IsEqual(other, false)) {
    diffs.Add(prefix);
  }
}

std::string DataArrayBase::ToString() const {
  std::string text;
  AppendTextForm(text, this, 0);
  return text;
}

// Throws for a kind without arrays, and for a data or fault type that has no createArray function.
Lindrel::Ref<Any> CreateArrayOf(const Type* element) {
  switch (element->GetKind()) {
    case kKindString:
      return new Array<std::string>();
    case kKindBoolean:
      return new Array<bool>();
    case kKindInt:
      return new Array<int32_t>();
    case kKindLong:
      return new Array<int64_t>();
    case kKindFloat:
      return new Array<float>();
    case kKindDateTime:
      return new Array<Lindrel::System::DateTime>();
    case kKindBinary:
      return new Array<Binary>();
    case kKindEnum:
      return static_cast<const EnumType*>(element)->GetFuncs().createArray();
    case kKindData:
    case kKindFault: {
      // The kind decides the casts: data and fault kinds both belong to a DataType, so they share
      // this branch.
      const auto create = static_cast<const DataType*>(element)->GetDataInfo().createArray;
      if (create != nullptr) {
        return create();
      }
      break;
    }
    // An array of managed objects holds references to them, not the objects.
    case kKindManaged:
      return new DataArray<MoRef>();
    default:
      break;
  }
  throw Lindrel::InvalidArgumentException(Lindrel::Format("There are no arrays of %1", element->GetName()));
}

// The same type for every reference, whatever `type_` says; that is why `_IsEqual` compares
// `type_` itself.
Type* MoRef::_GetType() const { return ResolveType(&gIxdalManagedObjectTypeInfo); }

bool MoRef::_IsEqual(const Any* other, bool /*lenient*/) const {
  const auto* reference = dynamic_cast<const MoRef*>(other);
  return reference != nullptr && reference->type_ == type_ && reference->value_ == value_;
}

void MoRef::_DiffProperties(const Any* other, const std::string& prefix, PropertyDiffSet& diffs) const {
  if (!_IsEqual(other, false)) {
    diffs.Add(prefix);
  }
}

// Type "Task" and value "task-1" give 'Task:task-1', quotes included.
std::string MoRef::ToString() const { return "'" + type_ + ":" + value_ + "'"; }

// Strings and bytes are moved out, so `value` must not be read for them afterwards. A boolean
// yields a shared box, not a new one.
Lindrel::Ref<Any> Values::Box(uint64_t kind, ScalarValue& value, const Type* type) {
  switch (kind) {
    case kKindString:
      return new Primitive<std::string>(std::move(value.text));
    case kKindBoolean:
      return BoolFactory::Get(value.flag);
    case kKindInt:
      return new Primitive<int32_t>(value.number);
    case kKindLong:
      return new Primitive<int64_t>(value.wide);
    case kKindFloat:
      return new Primitive<float>(value.real);
    case kKindDateTime:
      return new Primitive<Lindrel::System::DateTime>(value.time);
    case kKindBinary:
      return new Primitive<Binary>(std::move(value.bytes));
    default:
      // Any other kind is taken for an enum, whose number is in `value.number`. Only here is
      // `type` used, and it must then be an EnumType.
      return static_cast<const EnumType*>(type)->GetFuncs().box(value.number);
  }
}

}  // namespace Quelo
