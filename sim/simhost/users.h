#pragma once

// The users of the simulated host and their passwords. None is built in: they are read from a file
// that the caller gives, or made at start and written to a file that only the owner can read.

#include <map>
#include <string>

namespace SimHost {

using Passwords = std::map<std::string, std::string>;

// The users whom a host has when the caller names none.
inline constexpr const char* kDefaultUsers[] = {"root", "xeramgmtd"};

// Where made passwords are written, a path of the host: the host agent's users file, from which the
// host's own services (such as the management daemon, "xeramgmtd") take the password of their login.
inline constexpr const char kUsersPath[] = "/etc/drumel/plend/users.json";

// Reads a JSON object of user name to password, such as {"root": "..."}. Throws std::runtime_error
// saying what is wrong: a file that cannot be read, no such object, an empty name or password.
Passwords ReadUsers(const std::string& path);

// Random passwords for the default users, written as `ReadUsers` reads them to `path` (resolved
// through the root), mode 0600, replacing what was there. Throws std::system_error or
// std::runtime_error when that fails.
Passwords MakeUsers(const std::string& path);

}  // namespace SimHost
