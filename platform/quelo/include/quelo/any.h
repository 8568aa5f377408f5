#pragma once

// The root of every API value: data objects, boxed scalars, arrays and managed-object references.

#include <string>
#include <string_view>
#include <vector>

#include "lindrel/object.h"
#include "quelo/type_info.h"

namespace Quelo {

class PropertyDiffSet;

// Shared by counted reference (`Lindrel::Ref`); not locked, so one writer at a time.
class XERA_EXPORT Any : public virtual Lindrel::Object {
 public:
  // Out of line, so that the type information of `Any` is made by the runtime alone.
  ~Any() override;

  // The registered type; never null once the type's library is loaded.
  virtual Type* _GetType() const = 0;

  // A deep copy, with count 0.
  virtual Any* _Clone() const = 0;

  // `other` is of the same type; `lenient`: a value left unset in `other` matches anything.
  virtual bool _IsEqual(const Any* other, bool lenient) const = 0;

  // Appends the paths, each `prefix` + "." + field, in which `other` differs.
  virtual void _DiffProperties(const Any* other, const std::string& prefix, PropertyDiffSet& diffs) const = 0;
};

// The paths at which two values differ, in the order found.
class XERA_EXPORT PropertyDiffSet {
 public:
  void Add(std::string path) { changed_.push_back(std::move(path)); }
  const std::vector<std::string>& GetChanged() const { return changed_; }
  bool IsEmpty() const { return changed_.empty(); }

 private:
  std::vector<std::string> changed_;
};

// Compares two nested values. `kind` is the field's flags masked with 0x3 (bit 0 array, bit 1
// optional). A null and an empty array are equal; values of different dynamic types are not; with
// `lenient`, an optional value that `b` leaves unset matches anything.
XERA_EXPORT bool AreEqualAnysInt(const Any* a, const Any* b, uint64_t kind, bool lenient);

// Whether two values are equal in every field, as two required values of a field are compared.
inline bool AreEqualAnys(const Any* a, const Any* b) { return AreEqualAnysInt(a, b, 0, false); }

// Appends `prefix` + `suffix` when two nested values differ, or the paths inside two data objects of
// one type that differ.
XERA_EXPORT void DiffAnyPropertiesInt(const Any* a, const Any* b, const std::string& prefix,
                                      std::string_view suffix, uint64_t kind, PropertyDiffSet& diffs);

// The number of elements of an array value, or -1 for a value that is not an array.
XERA_EXPORT long ArrayLength(const Any* value);

}  // namespace Quelo
