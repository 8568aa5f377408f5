#pragma once

// The users of the simulated host and their passwords, kept in the host agent's users file, a JSON
// object of user name to password such as {"root": "..."}. None is built in: the caller writes the file
// before the host starts, or the host makes random passwords for the default users and writes them.
// The host's own services (the management daemon, "xeramgmtd") take the password of their login from
// there too, so the file may be read by its owner only.

#include <map>
#include <string>

namespace SimHost {

using Passwords = std::map<std::string, std::string>;

// The users that a host gets when the caller gave none.
inline constexpr const char* kDefaultUsers[] = {"root", "xeramgmtd"};

// The host agent's users file, a path of the host.
inline constexpr const char kUsersPath[] = "/etc/drumel/plend/users.json";

// Reads the users file, resolved through the root, or makes one (mode 0600) when there is none.
// Throws std::runtime_error or std::system_error saying what is wrong: a file that others may read or
// that is a link, one that is not such an object, an empty name or password, or no users.
Passwords LoadOrMakeUsers();

}  // namespace SimHost
