/*
 * Compares, diffs and prints data objects through the field records of their type. Equality and
 * diffs first make sure that both objects have the very same type, then read each field of both by
 * its index in the type that declares it. Fields holding objects go on to the comparison of
 * objects; scalars are compared by value.
 */
#include "quelo/dynamic_data.h"

#include "lindrel/format.h"
#include "text_form.h"

namespace Quelo {
namespace {

bool AreFieldsEqual(const DynamicData& a, const DynamicData& b, const Field& field, bool lenient) {
  const FieldInfo& info = *field.info;
  const DataTypeInfo& owner = field.owner->GetDataInfo();
  const void* mine = owner.getPtr(&a, field.index);
  const void* theirs = owner.getPtr(&b, field.index);
  if (IsObjectValued(*info.type, info.flags)) {
    return AreEqualAnysInt(static_cast<const Any*>(mine), static_cast<const Any*>(theirs),
                           info.flags & kKindMask, lenient);
  }
  // Only optional scalars can be absent.
  if (mine == nullptr || theirs == nullptr) {
    // Leniency works one way: a value missing in `b` matches whatever `a` holds, but a value
    // missing in `a` never matches one present in `b`.
    return theirs == nullptr && (mine == nullptr || lenient);
  }
  return Values::AreEqual(info.type->kind, mine, theirs);
}

void DiffField(const DynamicData& a, const DynamicData& b, const Field& field, const std::string& prefix,
               PropertyDiffSet& diffs) {
  const FieldInfo& info = *field.info;
  const DataTypeInfo& owner = field.owner->GetDataInfo();
  const void* mine = owner.getPtr(&a, field.index);
  const void* theirs = owner.getPtr(&b, field.index);
  const std::string suffix = std::string(".") + info.name;
  if (IsObjectValued(*info.type, info.flags)) {
    DiffAnyPropertiesInt(static_cast<const Any*>(mine), static_cast<const Any*>(theirs), prefix, suffix,
                         info.flags & kKindMask, diffs);
    return;
  }
  // If either side is absent the pointers are compared, so two absent values are the same and one
  // absent value is a change.
  const bool same =
      mine == nullptr || theirs == nullptr ? mine == theirs : Values::AreEqual(info.type->kind, mine, theirs);
  if (!same) {
    diffs.Add(prefix + suffix);
  }
}

}  // namespace

template <>
DataType* GetDoType<DynamicData>() {
  return static_cast<DataType*>(ResolveType(&gIxdalDynamicDataTypeInfo));
}

template class QUELO_EXPORT_INSTANCE DataArray<DynamicData>;

Type* DynamicData::_GetType() const { return _GetDataType(); }

bool DynamicData::_IsEqual(const Any* other, bool lenient) const {
  const auto* that = dynamic_cast<const DynamicData*>(other);
  const DataType* type = _GetDataType();
  // The types must be identical; an object of a derived type is not equal to one of its base.
  if (that == nullptr || that->_GetDataType() != type) {
    return false;
  }
  for (const Field& field : type->GetAllFields()) {
    if (!AreFieldsEqual(*this, *that, field, lenient)) {
      return false;
    }
  }
  return true;
}

void DynamicData::_DiffProperties(const Any* other, const std::string& prefix, PropertyDiffSet& diffs) const {
  const auto* that = dynamic_cast<const DynamicData*>(other);
  const DataType* type = _GetDataType();
  if (that == nullptr || that->_GetDataType() != type) {
    // Nothing can be compared field by field here, so the whole object is reported as one change
    // under its prefix.
    diffs.Add(prefix);
    return;
  }
  for (const Field& field : type->GetAllFields()) {
    // Fields declared by fault types are left out of diffs, although _IsEqual compares them.
    if (!field.owner->IsFault()) {
      DiffField(*this, *that, field, prefix, diffs);
    }
  }
}

std::string DynamicData::ToString() const {
  std::string text;
  AppendTextForm(text, this, 0);
  return text;
}

void ThrowNoSuchField(const DynamicData& object, int index) {
  throw Lindrel::InvalidArgumentException(
      Lindrel::Format("%1 has no field %2 of its own", object._GetDataType()->GetName(), index));
}

}  // namespace Quelo
