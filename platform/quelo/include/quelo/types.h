#pragma once

// The runtime's type objects, the type map and the loaders that fill it.
//
// Type objects live as long as the process and are never removed. Libraries announce their types
// through static `TypeInfoLoader`s; the callbacks run once each, under the map's lock, the first time
// any type is looked up after they were announced, so a library loaded late is picked up on the next
// look-up. Types that a record names are resolved when first used, so namespaces may refer to each
// other in any order. All functions here are thread-safe.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lindrel/exception.h"
#include "quelo/type_info.h"

namespace Quelo {

class ArrayType;
class DataType;
class ManagedType;

class XERA_EXPORT Type {
 public:
  explicit Type(const TypeInfo* info) : info_(info) {}
  Type(const Type&) = delete;
  virtual ~Type();

  const TypeInfo& GetInfo() const { return *info_; }
  uint64_t GetKind() const { return info_->kind; }
  const char* GetName() const { return info_->name; }
  const char* GetWireName() const { return info_->wireName; }
  const char* GetVersion() const { return info_->version; }

  // The type of arrays of this type, made once on first use.
  ArrayType* GetArrayType() const;

  // Whether a value of this type may stand where `other` is expected: the same type, a subtype, or any
  // type for `any`.
  virtual bool IsA(const Type* other) const { return other == this || other->GetKind() == kKindAny; }

 private:
  const TypeInfo* info_;
  mutable std::atomic<ArrayType*> arrayType_{nullptr};
};

class XERA_EXPORT ArrayType final : public Type {
 public:
  explicit ArrayType(const Type* element);
  const Type* GetElementType() const { return element_; }

  // An array of references stands for an array of references of any managed type.
  bool IsA(const Type* other) const override;

 private:
  std::string name_, wireName_;
  TypeInfo ownInfo_;
  const Type* element_;
};

class XERA_EXPORT EnumType final : public Type {
 public:
  EnumType(const EnumTypeInfo* info, const EnumFuncs& funcs);
  ~EnumType() override;

  const EnumFuncs& GetFuncs() const { return funcs_; }
  int32_t GetCount() const { return static_cast<int32_t>(values_.size()); }

  // The text of a value. Throws `Lindrel::InvalidArgumentException` for a value out of range.
  const char* ToText(int32_t value) const;

  // The value of a text. Throws `Lindrel::InvalidArgumentException` for a text that is no value's.
  int32_t FromText(std::string_view text) const;

 private:
  EnumFuncs funcs_;
  std::vector<const char*> values_;
};

// A field as the runtime uses it: its record, its place in the owner's own list, and its owner.
struct Field {
  const FieldInfo* info;
  const DataType* owner;
  int index;
};

class XERA_EXPORT DataType final : public Type {
 public:
  explicit DataType(const DataTypeInfo* info);
  ~DataType() override;

  const DataTypeInfo& GetDataInfo() const { return *data_; }
  bool IsFault() const { return GetKind() == kKindFault; }

  // The base type; null for the root of all data types. Throws `Lindrel::NotFoundException` when
  // the base's library has not been loaded.
  const DataType* GetBase() const;

  bool IsA(const Type* other) const override;

  // Own fields, in declaration order.
  int GetFieldCount() const { return fieldCount_; }
  const FieldInfo& GetField(int index) const { return data_->fields[index]; }

  // Every field, the base's first. Made once.
  const std::vector<Field>& GetAllFields() const;

  // The field of that name, own or inherited, or null.
  const Field* FindField(std::string_view name) const;

  // A new object; throws `Lindrel::InvalidStateException` for a type that cannot be made.
  Lindrel::Ref<DynamicData> Create() const;

 private:
  struct Layout {
    std::vector<Field> fields;
    std::unordered_map<std::string_view, size_t> byName;
  };
  const Layout& GetLayout() const;

  const DataTypeInfo* data_;
  int fieldCount_ = 0;
  mutable std::atomic<const DataType*> base_{nullptr};
  mutable std::atomic<Layout*> layout_{nullptr};
};

// A method or property of a managed type.
class XERA_EXPORT ManagedMethod {
 public:
  ManagedMethod(const ManagedType* owner, int index, const MethodInfo* method);
  ManagedMethod(const ManagedType* owner, int index, const FieldInfo* property);

  const ManagedType* GetOwner() const { return owner_; }
  // Methods first, then properties: the index that the dispatcher takes.
  int GetIndex() const { return index_; }
  const char* GetName() const { return name_; }
  const char* GetWireName() const { return wireName_; }
  bool IsProperty() const { return property_ != nullptr; }
  const MethodInfo* GetMethodInfo() const { return method_; }
  const FieldInfo* GetPropertyInfo() const { return property_; }

  // Whether the call hands back a task reference in place of the declared result.
  bool ReturnsTask() const;

  // Parameters (none for a property), and the declared result's type record and flags.
  int GetParamCount() const { return paramCount_; }
  const ParamInfo& GetParam(int index) const { return method_->params[index]; }
  const TypeInfo* GetResultType() const;
  uint64_t GetResultFlags() const;

 private:
  const ManagedType* owner_;
  int index_;
  const MethodInfo* method_ = nullptr;
  const FieldInfo* property_ = nullptr;
  const char* name_;
  const char* wireName_;
  int paramCount_ = 0;
};

class XERA_EXPORT ManagedType final : public Type {
 public:
  explicit ManagedType(const ManagedTypeInfo* info);

  const ManagedTypeInfo& GetManagedInfo() const { return *managed_; }
  const std::vector<std::unique_ptr<ManagedMethod>>& GetMethods() const { return methods_; }
  const ManagedMethod* FindMethod(std::string_view name) const;
  const ManagedMethod* FindMethodByWireName(std::string_view wireName) const;

  bool IsA(const Type* other) const override;

 private:
  const ManagedTypeInfo* managed_;
  std::vector<std::unique_ptr<ManagedMethod>> methods_;
};

// A type of the runtime itself: strings, numbers, `any` and the roots.
class XERA_EXPORT BuiltinType final : public Type {
 public:
  using Type::Type;

  // A reference read without its managed type stands for a reference to any managed type: SOAP
  // carries the type of a reference by name, and that is checked where it is used.
  bool IsA(const Type* other) const override;
};

// One version of an API namespace.
class XERA_EXPORT Version {
 public:
  explicit Version(const VersionInfo* info) : info_(info) {}

  const char* GetId() const { return info_->id; }
  const char* GetNamespace() const { return info_->ns; }
  const char* GetLabel() const { return info_->label; }
  const char* GetWireNamespace() const { return info_->wireNamespace; }
  // The name of the managed type of the tasks that task methods hand back, such as "kiv.Task".
  const char* GetTaskType() const { return info_->taskType; }

  // Versions included directly, in table order.
  const std::vector<const Version*>& GetIncludes() const { return includes_; }
  // Whether `other` is this version or one that it includes, directly or not.
  bool Includes(const Version* other) const;

 private:
  friend class TypeMap;
  const VersionInfo* info_;
  std::vector<const Version*> includes_;
};

// The registration callback of one generated source: creates its types and reports how many.
using RegistrationCallback = Type** (*)(int32_t* count);

// Hands a namespace's version table or registration callback to the runtime. Construction only
// records the arguments, so it is safe during static initialisation.
class XERA_EXPORT TypeInfoLoader {
 public:
  TypeInfoLoader(const char* ns, const IxdalVersions* versions, RegistrationCallback callback);
  TypeInfoLoader(const TypeInfoLoader&) = delete;
};

// Creation, for registration callbacks. A name or record registered twice throws
// `Lindrel::AlreadyExistsException`.
XERA_EXPORT DataType* CreateDataObjectType(const DataTypeInfo* info);
XERA_EXPORT EnumType* CreateEnumTypeImpl(const EnumTypeInfo* info, const EnumFuncs* funcs);
XERA_EXPORT ManagedType* CreateManagedObjectType(const ManagedTypeInfo* info);

// Values that the text forms mask. Flag 0x200 marks a secret too.
XERA_EXPORT void MarkSecret(const FieldInfo* field);
XERA_EXPORT void MarkSecret(const ParamInfo* param);
XERA_EXPORT bool IsSecret(const FieldInfo& field);
XERA_EXPORT bool IsSecret(const ParamInfo& param);

// Methods whose call hands back the task that runs it, a reference, whatever result the record declares.
XERA_EXPORT void MarkTaskMethod(const MethodInfo* method);
XERA_EXPORT bool IsTaskMethod(const MethodInfo& method);

// Look-ups; each first runs the loaders that have not run yet. Null when nothing matches.
XERA_EXPORT Type* GetType(const TypeInfo* info);
XERA_EXPORT Type* FindTypeByName(std::string_view name);
// Wire names of data, enumeration and managed types, and the runtime's "xsd:int" and the like.
XERA_EXPORT Type* FindTypeByWireName(std::string_view wireName);
XERA_EXPORT const Version* FindVersionByIxdalName(std::string_view id);

// Runs the loaders that have not run yet.
XERA_EXPORT void LoadTypes();

// Every registered type, the runtime's own first, then in creation order.
XERA_EXPORT std::vector<Type*> GetAllTypes();

// The type that a record names; throws `Lindrel::NotFoundException` naming it when it is unknown, and
// `Lindrel::InvalidArgumentException` for no record (the result of a method without one).
XERA_EXPORT Type* ResolveType(const TypeInfo* info);

// Whether the managed type `type` is `owner` or derives from it; false for a null `type`.
XERA_EXPORT bool DerivesFrom(const ManagedType* type, const ManagedType* owner);

// The types of C++ classes; generated code specialises them. Null only if the class's library never
// registered it.
template <typename T>
DataType* GetDoType();
template <typename T>
EnumType* GetEnumType();
template <typename T>
ManagedType* GetMoType();

namespace Detail {

// Reads one slot of a registration's static type array, loading types first when it is still empty.
XERA_EXPORT Type* LoadTypeSlot(Type* const* slot);

// Stores a created type in its slot of a static type array.
inline void StoreTypeSlot(Type** slot, Type* type) { __atomic_store_n(slot, type, __ATOMIC_RELEASE); }

}  // namespace Detail

}  // namespace Quelo
