#pragma once

// The values that travel with a call: the SOAP header's elements, such as the caller's "operationID".
//
// A stub adapter sends each value of its context as a header element; the server reads them into the
// activation's context, where `GetRequestContextValue` finds them.

#include <string>
#include <string_view>

#include "lindrel/optional.h"
#include "quelo/managed_object.h"

namespace Quelo {

// The key under which a caller names the operation that a call belongs to, for the logs.
inline constexpr std::string_view kOperationIdKey = "operationID";

// A new, empty context.
XERA_EXPORT Lindrel::Ref<RequestContext> CreateRequestContext();

// The value of `key` in the context of the call that the calling thread serves; unset when the thread
// serves no call or the call carried no such value.
XERA_EXPORT Lindrel::Optional<std::string> GetRequestContextValue(std::string_view key);

}  // namespace Quelo
