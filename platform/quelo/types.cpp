#include "quelo/types.h"

#include <cctype>

#include "lindrel/format.h"
#include "quelo/dynamic_data.h"
#include "quelo/enum_ops.h"

namespace Quelo {

constexpr const char* kIxdal0 = "ixdal.version.version0";

const TypeInfo gStringTypeInfo = {kKindString, "string", "xsd:string", kIxdal0};
const TypeInfo gBoolTypeInfo = {kKindBoolean, "boolean", "xsd:boolean", kIxdal0};
const TypeInfo gIntTypeInfo = {kKindInt, "int", "xsd:int", kIxdal0};
const TypeInfo gLongTypeInfo = {kKindLong, "long", "xsd:long", kIxdal0};
const TypeInfo gFloatTypeInfo = {kKindFloat, "float", "xsd:float", kIxdal0};
const TypeInfo gDateTimeTypeInfo = {kKindDateTime, "dateTime", "xsd:dateTime", kIxdal0};
const TypeInfo gBinaryTypeInfo = {kKindBinary, "binary", "xsd:base64Binary", kIxdal0};
const TypeInfo gAnyTypeInfo = {kKindAny, "any", "xsd:anyType", kIxdal0};
const TypeInfo gIxdalDynamicDataTypeInfo = {kKindData, "ixdal.DynamicData", "DynamicData", kIxdal0};
const TypeInfo gIxdalMethodFaultTypeInfo = {kKindFault, "ixdal.MethodFault", "MethodFault", kIxdal0};
const TypeInfo gIxdalManagedObjectTypeInfo = {kKindManaged, "ixdal.ManagedObject", "ManagedObject", kIxdal0};

Type::~Type() { delete arrayType_.load(std::memory_order_relaxed); }

ArrayType* Type::GetArrayType() const {
  ArrayType* array = arrayType_.load(std::memory_order_acquire);
  if (array != nullptr) {
    return array;
  }
  auto made = std::make_unique<ArrayType>(this);
  if (arrayType_.compare_exchange_strong(array, made.get(), std::memory_order_acq_rel)) {
    return made.release();
  }
  return array;
}

namespace {

// "xsd:string" gives "String", "XeraDiskInfo" stays.
std::string ArrayWireName(const char* elementWireName) {
  std::string_view name = elementWireName;
  if (name.starts_with("xsd:")) {
    name.remove_prefix(4);
  }
  std::string wire = "ArrayOf" + std::string(name);
  wire[7] = static_cast<char>(std::toupper(static_cast<unsigned char>(wire[7])));
  return wire;
}

}  // namespace

ArrayType::ArrayType(const Type* element)
    : Type(&ownInfo_),
      name_(std::string(element->GetName()) + "[]"),
      wireName_(ArrayWireName(element->GetWireName())),
      ownInfo_{kKindArray, name_.c_str(), wireName_.c_str(), element->GetVersion()},
      element_(element) {}

bool ArrayType::IsA(const Type* other) const {
  if (Type::IsA(other)) {
    return true;
  }
  // Arrays of references hold `MoRef`s whatever type they name; other arrays are of one class.
  const auto* array = dynamic_cast<const ArrayType*>(other);
  return array != nullptr && element_->GetKind() == kKindManaged &&
         array->element_->GetKind() == kKindManaged;
}

bool BuiltinType::IsA(const Type* other) const {
  return Type::IsA(other) || (GetKind() == kKindManaged && other->GetKind() == kKindManaged);
}

EnumType::EnumType(const EnumTypeInfo* info, const EnumFuncs& funcs) : Type(info->type), funcs_(funcs) {
  for (const char* const* value = info->values; *value != nullptr; ++value) {
    values_.push_back(*value);
  }
}

EnumType::~EnumType() = default;

const char* EnumType::ToText(int32_t value) const {
  if (value < 0 || value >= GetCount()) {
    throw Lindrel::InvalidArgumentException(Lindrel::Format("%1 is no value of %2", value, GetName()));
  }
  return values_[value];
}

int32_t EnumType::FromText(std::string_view text) const {
  for (int32_t value = 0; value < GetCount(); ++value) {
    if (text == values_[value]) {
      return value;
    }
  }
  throw Lindrel::InvalidArgumentException(Lindrel::Format("\"%1\" is no value of %2", text, GetName()));
}

void ThrowNoEnumValue(const EnumType* type) {
  throw Lindrel::InvalidArgumentException(
      Lindrel::Format("No value to convert for %1", type != nullptr ? type->GetName() : "an enumeration"));
}

DataType::DataType(const DataTypeInfo* info) : Type(info->type), data_(info) {
  while (info->fields[fieldCount_].name != nullptr) {
    ++fieldCount_;
  }
}

const DataType* DataType::GetBase() const {
  if (data_->base == nullptr) {
    return nullptr;
  }
  const DataType* base = base_.load(std::memory_order_acquire);
  if (base == nullptr) {
    base = dynamic_cast<const DataType*>(ResolveType(data_->base));
    if (base == nullptr) {
      throw Lindrel::TypeMismatchException(
          Lindrel::Format("The base %1 of %2 is not a data type", data_->base->name, GetName()));
    }
    base_.store(base, std::memory_order_release);
  }
  return base;
}

bool DataType::IsA(const Type* other) const {
  if (other->GetKind() == kKindAny) {
    return true;
  }
  for (const DataType* type = this; type != nullptr; type = type->GetBase()) {
    if (type == other) {
      return true;
    }
  }
  return false;
}

const DataType::Layout& DataType::GetLayout() const {
  Layout* layout = layout_.load(std::memory_order_acquire);
  if (layout != nullptr) {
    return *layout;
  }
  auto made = std::make_unique<Layout>();
  if (const DataType* base = GetBase()) {
    made->fields = base->GetAllFields();
  }
  for (int index = 0; index < fieldCount_; ++index) {
    made->fields.push_back({&data_->fields[index], this, index});
  }
  for (size_t i = 0; i < made->fields.size(); ++i) {
    made->byName[made->fields[i].info->name] = i;
  }
  // Types live for the process, so a layout that lost the race is simply dropped.
  if (layout_.compare_exchange_strong(layout, made.get(), std::memory_order_acq_rel)) {
    return *made.release();
  }
  return *layout;
}

const std::vector<Field>& DataType::GetAllFields() const { return GetLayout().fields; }

const Field* DataType::FindField(std::string_view name) const {
  const Layout& layout = GetLayout();
  const auto found = layout.byName.find(name);
  return found == layout.byName.end() ? nullptr : &layout.fields[found->second];
}

Lindrel::Ref<DynamicData> DataType::Create() const {
  if (data_->create == nullptr) {
    throw Lindrel::InvalidStateException(Lindrel::Format("%1 cannot be instantiated", GetName()));
  }
  return data_->create();
}

ManagedMethod::ManagedMethod(const ManagedType* owner, int index, const MethodInfo* method)
    : owner_(owner), index_(index), method_(method), name_(method->name), wireName_(method->wireName) {
  while (method->params[paramCount_].name != nullptr) {
    ++paramCount_;
  }
}

ManagedMethod::ManagedMethod(const ManagedType* owner, int index, const FieldInfo* property)
    : owner_(owner), index_(index), property_(property), name_(property->name), wireName_(property->name) {}

DataType::~DataType() { delete layout_.load(std::memory_order_acquire); }

bool ManagedMethod::ReturnsTask() const { return method_ != nullptr && IsTaskMethod(*method_); }

const TypeInfo* ManagedMethod::GetResultType() const {
  return property_ != nullptr ? property_->type : method_->result.type;
}

uint64_t ManagedMethod::GetResultFlags() const {
  return property_ != nullptr ? property_->flags : method_->result.flags;
}

ManagedType::ManagedType(const ManagedTypeInfo* info) : Type(info->type), managed_(info) {
  int index = 0;
  for (const MethodInfo* method = info->methods; method->name != nullptr; ++method) {
    methods_.push_back(std::make_unique<ManagedMethod>(this, index++, method));
  }
  for (const FieldInfo* property = info->properties; property->name != nullptr; ++property) {
    methods_.push_back(std::make_unique<ManagedMethod>(this, index++, property));
  }
  for (const auto& method : methods_) {
    __atomic_store_n(&info->methodObjects[method->GetIndex()], method.get(), __ATOMIC_RELEASE);
  }
}

const ManagedMethod* ManagedType::FindMethod(std::string_view name) const {
  for (const auto& method : methods_) {
    if (name == method->GetName()) {
      return method.get();
    }
  }
  return nullptr;
}

const ManagedMethod* ManagedType::FindMethodByWireName(std::string_view wireName) const {
  for (const auto& method : methods_) {
    if (wireName == method->GetWireName()) {
      return method.get();
    }
  }
  return nullptr;
}

bool ManagedType::IsA(const Type* other) const {
  return other == this || other->GetKind() == kKindAny || &other->GetInfo() == &gIxdalManagedObjectTypeInfo;
}

bool DerivesFrom(const ManagedType* type, const ManagedType* owner) {
  while (type != nullptr) {
    if (type == owner) {
      return true;
    }
    const TypeInfo* base = type->GetManagedInfo().base;
    // The root of managed types is the runtime's reference type, which has no methods.
    type = base != nullptr ? dynamic_cast<const ManagedType*>(ResolveType(base)) : nullptr;
  }
  return false;
}

bool Version::Includes(const Version* other) const {
  if (other == this) {
    return true;
  }
  for (const Version* included : includes_) {
    if (included->Includes(other)) {
      return true;
    }
  }
  return false;
}

}  // namespace Quelo
