/*
 * Gives `std::optional` a name in this namespace; both are the same type.
 */
#pragma once

#include <optional>

namespace Lindrel {

template <typename T>
using Optional = std::optional<T>;

}  // namespace Lindrel
