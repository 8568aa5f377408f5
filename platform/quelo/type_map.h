#pragma once

// The process's one map of types and versions. Internal to the runtime.

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quelo/types.h"

namespace Quelo {

namespace Detail {
// The records of the runtime's own data types: the root fault, the fault for failures that are no
// declared fault, and the message types that faults carry.
extern const DataTypeInfo kMethodFaultInfo;
extern const DataTypeInfo kRuntimeFaultInfo;
extern const DataTypeInfo kKeyAnyValueInfo;
extern const DataTypeInfo kLocalizableMessageInfo;
}  // namespace Detail

class TypeMap {
 public:
  // Made on first use and never destroyed, so static destructors may still use types.
  static TypeMap& Get();

  void AddLoader(const char* ns, const IxdalVersions* versions, RegistrationCallback callback);
  void RunLoaders();

  // Takes ownership; throws `Lindrel::AlreadyExistsException` for a record or name seen before.
  template <typename T>
  T* Add(std::unique_ptr<T> type) {
    T* added = type.get();
    Register(std::move(type));
    return added;
  }

  // Takes a type out of the look-ups by name and wire name and out of `All`, and hands it back; it is
  // still found by its record until `Forget`. Null when the map does not hold it.
  std::unique_ptr<Type> Unlist(const Type* type);
  // Forgets a record that `Unlist` left, before the record goes.
  void Forget(const TypeInfo* info);

  Type* Find(const TypeInfo* info);
  Type* FindByName(std::string_view name);
  Type* FindByWireName(std::string_view wireName);
  const Version* FindVersion(std::string_view id);
  std::vector<Type*> All();

  // What the schemas say of records beyond their words: a secret field or parameter, a task method.
  enum Mark : uint32_t { kMarkSecret = 1, kMarkTask = 2 };
  void AddMark(const void* record, Mark mark);
  bool HasMark(const void* record, Mark mark);

 private:
  struct Loader {
    const char* ns;
    const IxdalVersions* versions;
    RegistrationCallback callback;
  };

  TypeMap();
  void Register(std::unique_ptr<Type> type);
  void AddVersions(const IxdalVersions& table);
  void LinkVersions();

  std::recursive_mutex mutex_;
  std::atomic<bool> hasPending_{false};
  std::vector<Loader> pending_;
  std::vector<std::unique_ptr<Type>> types_;
  std::unordered_map<const TypeInfo*, Type*> byInfo_;
  std::unordered_map<std::string_view, Type*> byName_;
  std::unordered_map<std::string_view, Type*> byWireName_;
  // Wire names that two namespaces gave to different types; neither is found by that name.
  std::unordered_set<std::string_view> ambiguousWireNames_;
  std::unordered_map<std::string_view, std::unique_ptr<Version>> versions_;
  std::vector<VersionInclude> unlinked_;
  std::unordered_map<const void*, uint32_t> marks_;
};

}  // namespace Quelo
