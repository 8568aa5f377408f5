#pragma once

#include <cstdint>
#include <string>

// The checks of the host model's values, which it applies both to what a caller gives it and to what it
// reads back from its state file, since another writer may have put anything there.
namespace Trunctl::Xera::Model {

// Containers are named by this and their digits, and nothing else in the volumes folder is.
inline constexpr std::string_view kContainerPrefix = "xera:";

// The UUID in its 8-4-4-4-12 form in lower case; throws Lib::Xera::XeraCtlException, naming `what`, for
// any other text.
std::string NormalUuid(const std::string& text, const char* what);

// A datastore's name becomes a link in the volumes folder, so it must be one plain path part that no
// container's name could be; throws Lib::Xera::XeraCtlException otherwise.
void CheckDatastoreName(const std::string& name);

// An interface's ports and multicast TTL; throw Lib::Xera::XeraCtlException for a value out of range.
void CheckPort(int32_t port, int32_t low);
void CheckMulticastTtl(int32_t ttl);

}  // namespace Trunctl::Xera::Model
