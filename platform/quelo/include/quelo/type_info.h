#pragma once

// The constant records that a type library hands the runtime: one per type, field, method and
// parameter, and the version tables. Generated code defines them; the runtime only reads them. Their
// layouts are a contract between the two, so each is pinned below.

#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"
#include "lindrel/ref.h"

// Explicit instantiations of the runtime's class templates, exported once by the library that makes them.
#define QUELO_EXPORT_INSTANCE XERA_EXPORT_INSTANCE

namespace Quelo {

class Any;
class DynamicData;
class ManagedObject;
class ManagedMethod;
class MoRef;
class StubAdapter;
class RequestContext;
class Type;
class EnumType;
template <typename T>
class Array;

using ArgVector = std::vector<Lindrel::Ref<Any>>;

// The first word of a type record.
enum TypeKind : uint64_t {
  kKindString = 0x01,
  kKindBoolean = 0x02,
  kKindInt = 0x03,
  kKindLong = 0x04,
  kKindFloat = 0x05,
  kKindDateTime = 0x06,
  kKindBinary = 0x07,
  kKindAny = 0x08,
  kKindEnum = 0x0F,
  kKindData = 0x10,
  kKindFault = 0x11,
  kKindManaged = 0x12,
  kKindArray = 0x20,  // made by the runtime, never in a record
};

// Flags of fields, properties, parameters and results.
enum FieldFlag : uint64_t {
  kFlagArray = 0x1,
  kFlagOptional = 0x2,
  kFlagSecret = 0x200,
  // The flags word of the record that ends a field or parameter list.
  kFlagsEndOfList = 0xFFFFFFFF,
};

// How equality and differences treat a nested value: the flags masked with 0x3.
inline constexpr uint64_t kKindMask = kFlagArray | kFlagOptional;

struct TypeInfo {
  uint64_t kind;
  const char* name;      // "kiv.XeraComparator"
  const char* wireName;  // "XeraComparator"
  const char* version;   // "xera.version.version7"
};
static_assert(sizeof(TypeInfo) == 4 * 8);

struct FieldInfo {
  const char* name;
  const char* privilege;  // set for properties only
  uintptr_t reserved;
  const TypeInfo* type;
  uint64_t flags;
  const char* version;
};
static_assert(sizeof(FieldInfo) == 6 * 8);

struct ParamInfo {
  const char* name;
  const char* privilege;
  const TypeInfo* type;  // null for the result of a void method
  uint64_t flags;
  const char* version;
};
static_assert(sizeof(ParamInfo) == 5 * 8);

struct MethodInfo {
  const char* name;
  const char* wireName;
  const char* privilege;
  uintptr_t reserved;
  ParamInfo result;
  const ParamInfo* params;
  const TypeInfo* const* faults;  // ends with null
  uint64_t flags;
  const char* version;
};
static_assert(sizeof(MethodInfo) == 13 * 8);

// The reflection slots of a data type. A value pointer points at the field's value type: the text
// for strings, the scalar (an enumeration as `int32_t`) or the byte vector, and `Lindrel::Ref<Any>`
// for objects, references and arrays. `swap` of an optional field exchanges a `Lindrel::Optional`.
struct DataTypeInfo {
  using GetFn = void (*)(const DynamicData* object, int index, void* out);
  using GetPtrFn = const void* (*)(const DynamicData* object, int index);
  using SetFn = void (*)(DynamicData* object, int index, const void* in);
  using SwapFn = void (*)(DynamicData* object, int index, void* inOut);
  using IsSetFn = bool (*)(const DynamicData* object, int index);
  using ClearFn = void (*)(DynamicData* object, int index);
  using CreateFn = DynamicData* (*)();
  using CreateArrayFn = Any* (*)();

  const TypeInfo* type;
  const TypeInfo* base;
  const FieldInfo* fields;
  GetFn get;
  GetPtrFn getPtr;
  SetFn set;
  SwapFn swap;
  IsSetFn isSet;
  ClearFn clear;
  CreateFn create;
  CreateArrayFn createArray;
  uintptr_t reserved;
};
static_assert(sizeof(DataTypeInfo) == 12 * 8);

struct ManagedTypeInfo {
  using FindPropertyFn = int (*)(const char* name, size_t length);
  using InvokeFn = void (*)(ManagedObject* object, int index, const ArgVector& arguments,
                            Lindrel::Ref<Any>& result);
  using CreateStubFn = ManagedObject* (*)(MoRef* reference, StubAdapter* adapter, RequestContext* context);

  const TypeInfo* type;
  const TypeInfo* base;
  const FieldInfo* properties;
  const MethodInfo* methods;
  FindPropertyFn findProperty;
  InvokeFn invoke;
  CreateStubFn createStub;
  ManagedMethod** methodObjects;  // one a method, one a property, one more; filled at creation
};
static_assert(sizeof(ManagedTypeInfo) == 8 * 8);

struct EnumTypeInfo {
  const TypeInfo* type;
  const char* const* values;  // ends with null
};
static_assert(sizeof(EnumTypeInfo) == 2 * 8);

struct EnumFuncs {
  int32_t (*unbox)(const Any* value);
  Any* (*box)(int32_t value);
  void (*toStringArray)(const Any* value, const EnumType* type, Lindrel::Ref<Any>& out);
  Any* (*fromStringArray)(const Array<std::string>* texts, const EnumType* type);
  Any* (*createArray)();
};
static_assert(sizeof(EnumFuncs) == 5 * 8);

struct VersionInfo {
  const char* id;             // "xera.version.version3"
  const char* ns;             // "xera"
  const char* label;          // a short release text
  const char* taskType;       // "kiv.Task"
  const char* wireNamespace;  // "xera"
  uintptr_t reserved;
};
static_assert(sizeof(VersionInfo) == 6 * 8);

struct VersionInclude {
  const char* version;
  const char* included;
};
static_assert(sizeof(VersionInclude) == 2 * 8);

struct IxdalVersions {
  const char* const* namespaces;
  uint64_t namespaceCount;
  const VersionInfo* versions;
  uint64_t versionCount;
  const VersionInclude* includes;
  uint64_t includeCount;
};
static_assert(sizeof(IxdalVersions) == 6 * 8);

// The records of the runtime's own types.
XERA_EXPORT extern const TypeInfo gStringTypeInfo;
XERA_EXPORT extern const TypeInfo gBoolTypeInfo;
XERA_EXPORT extern const TypeInfo gIntTypeInfo;
XERA_EXPORT extern const TypeInfo gLongTypeInfo;
XERA_EXPORT extern const TypeInfo gFloatTypeInfo;
XERA_EXPORT extern const TypeInfo gDateTimeTypeInfo;
XERA_EXPORT extern const TypeInfo gBinaryTypeInfo;
XERA_EXPORT extern const TypeInfo gAnyTypeInfo;
XERA_EXPORT extern const TypeInfo gIxdalDynamicDataTypeInfo;
XERA_EXPORT extern const TypeInfo gIxdalMethodFaultTypeInfo;
XERA_EXPORT extern const TypeInfo gIxdalManagedObjectTypeInfo;

// Whether values of a kind are scalars: texts, numbers, date-times, bytes and enumeration values.
constexpr bool IsScalarKind(uint64_t kind) { return kind <= kKindBinary || kind == kKindEnum; }

// Whether a record names an object, reference or array, which reflection passes as `Ref<Any>`.
constexpr bool IsObjectValued(const TypeInfo& type, uint64_t flags) {
  return (flags & kFlagArray) != 0 || !IsScalarKind(type.kind);
}

// Whether a field, parameter or result must be given. A list never must: on the wire an empty one and
// an absent one look alike.
constexpr bool IsRequired(uint64_t flags) { return (flags & (kFlagOptional | kFlagArray)) == 0; }

// Whether a record names a required scalar. A native object holds some value for each, so only the
// wire or Python can tell that one was never given, and a made-up "" or 0 must not stand in for it.
constexpr bool IsRequiredScalar(const TypeInfo& type, uint64_t flags) {
  return IsRequired(flags) && !IsObjectValued(type, flags);
}

}  // namespace Quelo
