#pragma once

// What goes into the head of a message that this runtime writes. Internal to the runtime.

#include <string_view>

namespace Lindrel::Http {

// The protocol version of every request and answer, as the HTTP library numbers it: 1.1.
constexpr int kHttpVersion = 11;

// Whether a field of that name and value can be written as it stands: a name of token characters and a
// value without line breaks or NUL, so that nothing given to a header can start a header or a message of
// its own.
bool IsWritableField(std::string_view name, std::string_view value);

}  // namespace Lindrel::Http
