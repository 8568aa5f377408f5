#pragma once

#include <functional>

namespace Lindrel {

// A copyable callable, such as `Functor<void()>`.
template <typename Signature>
using Functor = std::function<Signature>;

}  // namespace Lindrel
