#pragma once

// The UUID of a named fault domain, which the directory entries and the utility library both give: every
// host that names the same fault domain gives it the same UUID, a name-based one (version 5 layout) of the
// name alone.

#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/uuid.h"

namespace Trunctl::Xera {

// Empty only when the digest cannot be computed.
inline std::optional<XeraUuid> FaultDomainUuid(const std::string& name) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const std::string input = "xera fault domain:" + name;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  XeraUuid uuid{};
  std::copy(digest, digest + sizeof uuid.bytes, uuid.bytes);
  uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0f) | 0x50);
  uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3f) | 0x80);
  return uuid;
}

}  // namespace Trunctl::Xera
