#pragma once

// Types made at run time from a description, such as those that only a Python service defines.
//
// They behave as compiled-in types: the type map finds them, SOAP, the text form and the bridges read
// and write their values over the same records. `Unload` takes them out of the type map, so their
// names may be made again; values and stubs that still live keep the types they were made of, which
// stay valid until the last of them is gone.

#include <string>
#include <vector>

#include "lindrel/logger.h"
#include "quelo/managed_object.h"
#include "quelo/types.h"

namespace Quelo {

// A field, property or parameter. `type` is a type's name ("string", "int", "kiv.Foo",
// "ixdal.ManagedObject"); `version` is the owner's when empty.
struct DynamicFieldSpec {
  std::string name;
  std::string type;
  bool array = false;
  bool optional = false;
  bool secret = false;
  std::string privilege;  // properties only
  std::string version;
};

struct DynamicMethodSpec {
  std::string name;
  std::string wireName;  // the name when empty
  std::string privilege;
  std::vector<DynamicFieldSpec> params;
  DynamicFieldSpec result;  // no result when its type is empty
  std::vector<std::string> faults;
  std::string version;
};

struct DynamicDataTypeSpec {
  std::string name;
  std::string wireName;
  std::string base;  // a data or fault type; none when empty
  bool fault = false;
  std::vector<DynamicFieldSpec> fields;
  std::string version;
};

struct DynamicEnumTypeSpec {
  std::string name;
  std::string wireName;
  std::vector<std::string> values;
  std::string version;
};

struct DynamicManagedTypeSpec {
  std::string name;
  std::string wireName;
  std::string base;  // none when empty
  std::vector<DynamicFieldSpec> properties;
  std::vector<DynamicMethodSpec> methods;
  std::string version;
};

struct DynamicTypeSpecs {
  std::vector<DynamicManagedTypeSpec> managed;
  std::vector<DynamicEnumTypeSpec> enums;
  std::vector<DynamicDataTypeSpec> data;
};

// A managed object whose type is dynamic: the type's dispatcher hands it each call.
class XERA_EXPORT DynamicManagedObject : public virtual ManagedObject {
 public:
  virtual void _InvokeDynamic(const ManagedMethod* method, const ArgVector& arguments,
                              Lindrel::Ref<Any>& result) = 0;
};

// The types made by one `CreateDynamicTypes`.
class XERA_EXPORT DynamicTypes : public virtual Lindrel::Object {
 public:
  // In the order of the description: managed, enumeration, data.
  virtual std::vector<Type*> GetTypes() const = 0;
  // Takes the types out of the type map; idempotent. Values of them stay valid.
  virtual void Unload() = 0;
};

// Makes the described types, all or none: a name that the type map knows already throws
// `Lindrel::AlreadyExistsException`; a type that names an unknown type (one of the description or
// of the map), an unknown version or a field twice throws `Lindrel::InvalidArgumentException`, and
// nothing is made. Types of one description may name each other in any order. `logger` may be null.
XERA_EXPORT void CreateDynamicTypes(Lindrel::Service::Logger* logger, const DynamicTypeSpecs& specs,
                                    Lindrel::Ref<DynamicTypes>& out);

}  // namespace Quelo
