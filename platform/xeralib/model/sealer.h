#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Keeps secrets out of the library's state file in the clear: each is sealed with AES-256-GCM under the
// host's sealing key, bound to what it is (its purpose), and stored as Base64 text. The sealing key stands in
// for the host's hardware key store: 32 random bytes in a file of its own, mode 0600, made once.
namespace Trunctl::Xera::Model {

class Sealer {
 public:
  // Reads the key at `keyPath`, or makes it there. Throws Lib::Xera::XeraCtlException when it can do
  // neither or the file is not a key.
  explicit Sealer(std::string keyPath);
  ~Sealer();
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;

  // An empty secret seals to the empty text, so that "no value" stays visible.
  std::string Seal(std::string_view purpose, std::string_view secret) const;
  // Throws Lib::Xera::XeraCtlException for a text that was not sealed under this key for this purpose.
  std::string Unseal(std::string_view purpose, std::string_view sealed) const;
  // HMAC-SHA256 of `data` under `key`: how a key server turns its secrets into key bytes.
  static std::vector<uint8_t> Derive(std::string_view key, std::string_view data);
  // The same under the sealing key, for a host that is its own key provider.
  std::vector<uint8_t> DeriveLocal(std::string_view data) const;

 private:
  std::array<uint8_t, 32> key_{};
};

}  // namespace Trunctl::Xera::Model
