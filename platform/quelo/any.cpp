/*
 * Compares two boxed values, or lists the paths at which they differ, for callers that know a
 * field's kind flags. Both functions first settle the cases of absent values and differing types,
 * and only then call the value's own virtual method.
 */
#include "quelo/any.h"

#include "quelo/array.h"
#include "quelo/types.h"

namespace Quelo {
namespace {

// An empty array counts as absent, like null. A value that is no array has length -1 and so is
// present.
bool IsAbsent(const Any* value, bool isArray) {
  return value == nullptr || (isArray && ArrayLength(value) == 0);
}

}  // namespace

Any::~Any() = default;

long ArrayLength(const Any* value) {
  const auto* array = dynamic_cast<const ArrayBase*>(value);
  return array == nullptr ? -1 : static_cast<long>(array->GetSize());
}

// Leniency works one way: with an optional kind, a present `a` equals an absent `b`, but an absent
// `a` never equals a present `b`.
bool AreEqualAnysInt(const Any* a, const Any* b, uint64_t kind, bool lenient) {
  const bool isArray = (kind & kFlagArray) != 0;
  const bool isOptional = (kind & kFlagOptional) != 0;
  const bool aAbsent = IsAbsent(a, isArray);
  const bool bAbsent = IsAbsent(b, isArray);
  if (bAbsent && (aAbsent || (lenient && isOptional))) {
    return true;
  }
  if (aAbsent || bAbsent) {
    return false;
  }
  if (a == b) {
    return true;
  }
  // `_IsEqual` takes the other value as one of its own type, so that is checked first.
  return a->_GetType() == b->_GetType() && a->_IsEqual(b, lenient);
}

void DiffAnyPropertiesInt(const Any* a, const Any* b, const std::string& prefix, std::string_view suffix,
                          uint64_t kind, PropertyDiffSet& diffs) {
  const bool isArray = (kind & kFlagArray) != 0;
  const bool aAbsent = IsAbsent(a, isArray);
  const bool bAbsent = IsAbsent(b, isArray);
  if (aAbsent && bAbsent) {
    return;
  }
  std::string path = prefix;
  path += suffix;
  // Without two values of one type there is nothing to descend into, so the whole path is
  // reported, such as "config.name" for prefix "config" and suffix ".name".
  if (aAbsent || bAbsent || a->_GetType() != b->_GetType()) {
    diffs.Add(std::move(path));
    return;
  }
  if (a != b) {
    a->_DiffProperties(b, path, diffs);
  }
}

}  // namespace Quelo
