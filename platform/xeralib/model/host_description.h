#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// What the host description says of the host beyond its disks: who it is, its network interfaces, the
// peers of its cluster, its features and the key management servers that it can reach. The library's own
// settings are not here: they are the host model's state.
namespace Trunctl::Xera::Model {

// The highest TCP or UDP port number.
inline constexpr int32_t kMaxPort = 65535;

struct HostNic {
  std::string name;
  std::string address;  // The interface's current address, any family.
};

struct HostPeer {
  std::string nodeUuid;
  std::string hostName;
  bool witness = false;
  uint32_t diskVersion = 0;  // The highest on-disk format among its disks.
};

struct KmsEndpoint {
  std::string address;
  int32_t port = 0;

  bool operator<(const KmsEndpoint& other) const {
    return std::tie(address, port) < std::tie(other.address, other.port);
  }
};

struct HostDescription {
  std::string nodeUuid;  // Empty: the library makes one and keeps it.
  std::string hostName = "localhost";
  bool witness = false;  // Built as a witness appliance.
  bool stretched = false;
  bool coreDumpEncryptionDisabled = false;
  bool localKeyProvider = false;
  bool autoRestoreDecomStateDisabled = false;
  std::vector<HostNic> nics;
  std::vector<HostPeer> peers;
  std::set<uint32_t> features;
  std::set<KmsEndpoint> kms;  // The servers that answer.
};

// The description at `path`; a missing file describes a bare host. Throws Lib::Xera::XeraCtlException,
// naming the file and the fault, for one that is not JSON or has a member of the wrong type, a malformed
// UUID or a name twice.
HostDescription ReadHostDescription(const std::string& path);

}  // namespace Trunctl::Xera::Model
