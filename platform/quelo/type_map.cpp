#include "type_map.h"

#include <algorithm>

#include "base/scope_guard.h"
#include "lindrel/format.h"
#include "quelo/dynamic_data.h"
#include "quelo/method_fault.h"

namespace Quelo {
namespace {

// The root data type cannot be made, but arrays of it hold data objects of any type.
Any* CreateDataArray() { return new DataArray<DynamicData>(); }
const FieldInfo kNoFields[] = {{nullptr, nullptr, 0, nullptr, kFlagsEndOfList, nullptr}};

const DataTypeInfo kDynamicDataInfo = {
    &gIxdalDynamicDataTypeInfo, nullptr, kNoFields, nullptr,          nullptr, nullptr, nullptr,
    &ReflectNone::IsSet,        nullptr, nullptr,   &CreateDataArray, 0};
}  // namespace

TypeMap& TypeMap::Get() {
  static TypeMap* const map = new TypeMap();
  return *map;
}

TypeMap::TypeMap() {
  for (const TypeInfo* info :
       {&gStringTypeInfo, &gBoolTypeInfo, &gIntTypeInfo, &gLongTypeInfo, &gFloatTypeInfo, &gDateTimeTypeInfo,
        &gBinaryTypeInfo, &gAnyTypeInfo, &gIxdalManagedObjectTypeInfo}) {
    Register(std::make_unique<BuiltinType>(info));
  }
  Register(std::make_unique<DataType>(&kDynamicDataInfo));
  Register(std::make_unique<DataType>(&Detail::kKeyAnyValueInfo));
  Register(std::make_unique<DataType>(&Detail::kLocalizableMessageInfo));
  Register(std::make_unique<DataType>(&Detail::kMethodFaultInfo));
  Register(std::make_unique<DataType>(&Detail::kRuntimeFaultInfo));
}

void TypeMap::AddLoader(const char* ns, const IxdalVersions* versions, RegistrationCallback callback) {
  const std::lock_guard lock(mutex_);
  pending_.push_back({ns, versions, callback});
  hasPending_.store(true, std::memory_order_release);
}

void TypeMap::RunLoaders() {
  if (!hasPending_.load(std::memory_order_acquire)) {
    return;
  }
  const std::lock_guard lock(mutex_);
  // The flag stays up until every callback has returned: a type accessor that finds its slot empty
  // must wait here for the callback that is filling it, not return null.
  const Platform::ScopeGuard lowerFlag(
      [this] { hasPending_.store(!pending_.empty(), std::memory_order_release); });
  // Each loader leaves the list before its callback runs, so a callback runs once even when it throws
  // or looks types up itself.
  while (!pending_.empty()) {
    const Loader loader = pending_.front();
    pending_.erase(pending_.begin());
    if (loader.versions != nullptr) {
      AddVersions(*loader.versions);
    }
    if (loader.callback != nullptr) {
      int32_t count = 0;
      loader.callback(&count);
    }
  }
  LinkVersions();
}

void TypeMap::Register(std::unique_ptr<Type> type) {
  const std::lock_guard lock(mutex_);
  const TypeInfo& info = type->GetInfo();
  if (byInfo_.contains(&info) || byName_.contains(info.name)) {
    throw Lindrel::AlreadyExistsException(Lindrel::Format("Type %1 is registered twice", info.name));
  }
  byInfo_[&info] = type.get();
  byName_[info.name] = type.get();
  if (ambiguousWireNames_.contains(info.wireName)) {
    // Stays ambiguous.
  } else if (const auto [seen, added] = byWireName_.try_emplace(info.wireName, type.get()); !added) {
    byWireName_.erase(seen);
    ambiguousWireNames_.insert(info.wireName);
  }
  types_.push_back(std::move(type));
}

std::unique_ptr<Type> TypeMap::Unlist(const Type* type) {
  const std::lock_guard lock(mutex_);
  const auto held =
      std::find_if(types_.begin(), types_.end(), [type](const auto& each) { return each.get() == type; });
  if (held == types_.end()) {
    return nullptr;
  }
  const TypeInfo& info = type->GetInfo();
  if (const auto named = byName_.find(info.name); named != byName_.end() && named->second == type) {
    byName_.erase(named);
  }
  if (const auto wired = byWireName_.find(info.wireName);
      wired != byWireName_.end() && wired->second == type) {
    byWireName_.erase(wired);
  }
  std::unique_ptr<Type> taken = std::move(*held);
  types_.erase(held);
  return taken;
}

void TypeMap::Forget(const TypeInfo* info) {
  const std::lock_guard lock(mutex_);
  byInfo_.erase(info);
}

Type* TypeMap::Find(const TypeInfo* info) {
  RunLoaders();
  const std::lock_guard lock(mutex_);
  const auto found = byInfo_.find(info);
  return found == byInfo_.end() ? nullptr : found->second;
}

Type* TypeMap::FindByName(std::string_view name) {
  RunLoaders();
  const std::lock_guard lock(mutex_);
  const auto found = byName_.find(name);
  return found == byName_.end() ? nullptr : found->second;
}

Type* TypeMap::FindByWireName(std::string_view wireName) {
  RunLoaders();
  {
    const std::lock_guard lock(mutex_);
    const auto found = byWireName_.find(wireName);
    if (found != byWireName_.end()) {
      return found->second;
    }
  }
  // "ArrayOfString" is the array of "xsd:string", "ArrayOfXeraDiskInfo" that of "XeraDiskInfo".
  constexpr std::string_view kArrayOf = "ArrayOf";
  if (!wireName.starts_with(kArrayOf) || wireName.size() == kArrayOf.size()) {
    return nullptr;
  }
  const std::string_view element = wireName.substr(kArrayOf.size());
  Type* elementType = FindByWireName(element);
  if (elementType == nullptr) {
    std::string builtin = "xsd:" + std::string(element);
    builtin[4] = static_cast<char>(std::tolower(static_cast<unsigned char>(builtin[4])));
    elementType = FindByWireName(builtin);
  }
  return elementType == nullptr ? nullptr : elementType->GetArrayType();
}

const Version* TypeMap::FindVersion(std::string_view id) {
  RunLoaders();
  const std::lock_guard lock(mutex_);
  const auto found = versions_.find(id);
  return found == versions_.end() ? nullptr : found->second.get();
}

std::vector<Type*> TypeMap::All() {
  RunLoaders();
  const std::lock_guard lock(mutex_);
  std::vector<Type*> all;
  for (const auto& type : types_) {
    all.push_back(type.get());
  }
  return all;
}

void TypeMap::AddVersions(const IxdalVersions& table) {
  for (uint64_t i = 0; i < table.versionCount; ++i) {
    const VersionInfo& info = table.versions[i];
    if (!versions_.try_emplace(info.id, std::make_unique<Version>(&info)).second) {
      throw Lindrel::AlreadyExistsException(Lindrel::Format("Version %1 is registered twice", info.id));
    }
  }
  unlinked_.insert(unlinked_.end(), table.includes, table.includes + table.includeCount);
}

// Includes may name versions of tables that arrive later; they are linked as soon as both exist.
void TypeMap::LinkVersions() {
  std::vector<VersionInclude> waiting;
  for (const VersionInclude& include : unlinked_) {
    const auto version = versions_.find(include.version);
    const auto included = versions_.find(include.included);
    if (version == versions_.end() || included == versions_.end()) {
      waiting.push_back(include);
    } else {
      version->second->includes_.push_back(included->second.get());
    }
  }
  unlinked_ = std::move(waiting);
}

void TypeMap::AddMark(const void* record, Mark mark) {
  const std::lock_guard lock(mutex_);
  marks_[record] |= mark;
}

bool TypeMap::HasMark(const void* record, Mark mark) {
  const std::lock_guard lock(mutex_);
  const auto found = marks_.find(record);
  return found != marks_.end() && (found->second & mark) != 0;
}

// The public face of the map.

TypeInfoLoader::TypeInfoLoader(const char* ns, const IxdalVersions* versions, RegistrationCallback callback) {
  TypeMap::Get().AddLoader(ns, versions, callback);
}

DataType* CreateDataObjectType(const DataTypeInfo* info) {
  return TypeMap::Get().Add(std::make_unique<DataType>(info));
}

EnumType* CreateEnumTypeImpl(const EnumTypeInfo* info, const EnumFuncs* funcs) {
  return TypeMap::Get().Add(std::make_unique<EnumType>(info, *funcs));
}

ManagedType* CreateManagedObjectType(const ManagedTypeInfo* info) {
  return TypeMap::Get().Add(std::make_unique<ManagedType>(info));
}

void MarkSecret(const FieldInfo* field) { TypeMap::Get().AddMark(field, TypeMap::kMarkSecret); }
void MarkSecret(const ParamInfo* param) { TypeMap::Get().AddMark(param, TypeMap::kMarkSecret); }

bool IsSecret(const FieldInfo& field) {
  return (field.flags & kFlagSecret) != 0 || TypeMap::Get().HasMark(&field, TypeMap::kMarkSecret);
}

bool IsSecret(const ParamInfo& param) {
  return (param.flags & kFlagSecret) != 0 || TypeMap::Get().HasMark(&param, TypeMap::kMarkSecret);
}

void MarkTaskMethod(const MethodInfo* method) { TypeMap::Get().AddMark(method, TypeMap::kMarkTask); }
bool IsTaskMethod(const MethodInfo& method) { return TypeMap::Get().HasMark(&method, TypeMap::kMarkTask); }

Type* GetType(const TypeInfo* info) { return TypeMap::Get().Find(info); }
Type* FindTypeByName(std::string_view name) { return TypeMap::Get().FindByName(name); }
Type* FindTypeByWireName(std::string_view wireName) { return TypeMap::Get().FindByWireName(wireName); }
const Version* FindVersionByIxdalName(std::string_view id) { return TypeMap::Get().FindVersion(id); }
void LoadTypes() { TypeMap::Get().RunLoaders(); }
std::vector<Type*> GetAllTypes() { return TypeMap::Get().All(); }

Type* ResolveType(const TypeInfo* info) {
  if (info == nullptr) {
    throw Lindrel::InvalidArgumentException("No type record is given");
  }
  Type* type = GetType(info);
  if (type == nullptr) {
    throw Lindrel::NotFoundException(Lindrel::Format("Type %1 is not registered", info->name));
  }
  return type;
}

Type* Detail::LoadTypeSlot(Type* const* slot) {
  Type* type = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (type == nullptr) {
    LoadTypes();
    type = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  }
  return type;
}

}  // namespace Quelo
