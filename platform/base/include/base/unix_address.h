#pragma once

#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace Platform {

// The address of the Unix socket at `path`; false with errno ENAMETOOLONG when the path does not fit.
inline bool UnixAddress(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace Platform
