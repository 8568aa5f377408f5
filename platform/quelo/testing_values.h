#pragma once

// Values for any field, parameter or result, made from the type records alone, for the sweeps that
// exercise every generated type without naming one.

#include <string>

#include "quelo/quelo.h"

namespace Quelo::Testing {

// A value of the record's type and flags, as reflection passes it: boxed for scalars. Nested data
// objects are filled to `depth` levels; `seed` varies every value.
Lindrel::Ref<Any> MakeValue(const TypeInfo& type, uint64_t flags, int seed, int depth = 2);

// Sets every field of `object`, its bases' too.
void Fill(DynamicData& object, int seed, int depth = 2);

// Sets one field to a value made from `seed`.
void SetField(DynamicData& object, const Field& field, int seed, int depth = 2);

}  // namespace Quelo::Testing
