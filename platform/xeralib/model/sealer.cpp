/*
 * Seals short secrets into Base64 text and opens them again, with one 32-byte key kept in a file.
 * The constructor settles the key first, by reading the file or by making it, and the other
 * methods then only read it. Seal lays out nonce, ciphertext and tag in one buffer and encodes it;
 * Unseal decodes the text and cuts it at the same offsets, so the two must change together.
 * Failures surface as XeraCtlException.
 */
#include "sealer.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/unique_fd.h"
#include "durable_file.h"
#include "xeralib/exceptions.h"

namespace Trunctl::Xera::Model {
namespace {

using Lib::Xera::XeraCtlException;
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The GCM default nonce length, which is why neither direction sets a length on the cipher
// context.
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

std::string Base64(const std::vector<uint8_t>& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 29 bytes need 40 + 1. The resize below drops the NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

std::vector<uint8_t> FromBase64(std::string_view text) {
  if (text.size() % 4 != 0) {
    throw XeraCtlException("A sealed value is not Base64");
  }
  // Room for the padded length: 40 characters give 30 bytes, and a single '=' at the end brings
  // the result down to 29.
  std::vector<uint8_t> bytes(text.size() / 4 * 3);
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) {
    throw XeraCtlException("A sealed value is not Base64");
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = 0;
  for (size_t index = text.size(); index > 0 && text[index - 1] == '='; --index) {
    ++padding;
  }
  // Capped at two, the most that a Base64 text can carry; a text of nothing but '=' could
  // otherwise subtract more than was decoded and wrap the size.
  bytes.resize(static_cast<size_t>(length) - std::min<size_t>(padding, 2));
  return bytes;
}

void ReadKey(const std::string& path, std::array<uint8_t, 32>& key) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The checks
  // below use the open descriptor, so they describe the very file that is read.
  const Platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat status {};
  if (!fd || fstat(fd.Get(), &status) != 0) {
    throw XeraCtlException("Cannot read the sealing key " + path + ": " + std::strerror(errno));
  }
  // Refuses any permission for group or others: 0640 & 077 leaves 040, while 0600 leaves 0. The
  // size must match exactly, so a longer file is refused rather than cut to its first 32 bytes.
  if (!S_ISREG(status.st_mode) || (status.st_mode & 077) != 0 ||
      static_cast<size_t>(status.st_size) != key.size() ||
      read(fd.Get(), key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
    throw XeraCtlException("The sealing key " + path + " is not a key of this host");
  }
}

// Uses lstat, so a dangling symbolic link counts as present and goes to ReadKey, which refuses it,
// instead of to MakeKey.
bool KeyExists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

// Linked into place rather than renamed, so that two processes that start together keep the same key.
bool MakeKey(const std::string& path, std::array<uint8_t, 32>& key) {
  DurableFile file(path);
  int error = file.Create();
  if (error != 0) {
    throw XeraCtlException("Cannot make the sealing key " + path + ": " + std::strerror(error));
  }
  // The key is written in full before Link gives it its name, so another process never finds a
  // partly written key at the path.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    error = errno;
  } else if (error = file.Write({reinterpret_cast<const char*>(key.data()), key.size()}); error == 0) {
    error = file.Link();
    if (error == 0) {
      return true;
    }
    if (error == EEXIST) {
      // Another process made the key first. This one is wiped and false sends the constructor on
      // to read the key that won.
      OPENSSL_cleanse(key.data(), key.size());
      return false;
    }
  }
  OPENSSL_cleanse(key.data(), key.size());
  throw XeraCtlException("Cannot make the sealing key " + path + ": " + std::strerror(error));
}

}  // namespace

Sealer::Sealer(std::string keyPath) {
  // MakeKey returns true only when `key_` already holds the key now in the file; an existing file
  // or a lost race falls through to ReadKey.
  if (!KeyExists(keyPath) && MakeKey(keyPath, key_)) {
    return;
  }
  ReadKey(keyPath, key_);
}

// OPENSSL_cleanse rather than memset, which the compiler may drop for memory that is about to go
// away.
Sealer::~Sealer() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::string Sealer::Seal(std::string_view purpose, std::string_view secret) const {
  if (secret.empty()) {
    return {};
  }
  // GCM ciphertext is as long as its plaintext, so a 5-byte secret takes 12 + 5 + 16 = 33 bytes,
  // or 44 characters once encoded.
  std::vector<uint8_t> sealed(kNonceBytes + secret.size() + kTagBytes);
  uint8_t* nonce = sealed.data();
  uint8_t* body = nonce + kNonceBytes;
  uint8_t* tag = body + secret.size();
  const Cipher cipher(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  // The steps run in order and stop at the first failure. Each call draws a new nonce, since GCM
  // must not reuse one under the same key. The update without an output buffer feeds in the
  // purpose as authenticated data: it is not stored, so Unseal must be given the same one. The tag
  // can be fetched only after the final step.
  const bool sealedWell =
      cipher && RAND_bytes(nonce, kNonceBytes) == 1 &&
      EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) == 1 &&
      EVP_EncryptUpdate(cipher.get(), nullptr, &length, reinterpret_cast<const uint8_t*>(purpose.data()),
                        static_cast<int>(purpose.size())) == 1 &&
      EVP_EncryptUpdate(cipher.get(), body, &length, reinterpret_cast<const uint8_t*>(secret.data()),
                        static_cast<int>(secret.size())) == 1 &&
      EVP_EncryptFinal_ex(cipher.get(), body + length, &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
  if (!sealedWell) {
    throw XeraCtlException("Cannot seal a secret");
  }
  return Base64(sealed);
}

std::string Sealer::Unseal(std::string_view purpose, std::string_view sealed) const {
  if (sealed.empty()) {
    return {};
  }
  std::vector<uint8_t> bytes = FromBase64(sealed);
  // Equality is refused too: 28 bytes would mean an empty body, which Seal never produces.
  if (bytes.size() <= kNonceBytes + kTagBytes) {
    throw XeraCtlException("A sealed value is cut short");
  }
  const size_t bodySize = bytes.size() - kNonceBytes - kTagBytes;
  uint8_t* nonce = bytes.data();
  uint8_t* body = nonce + kNonceBytes;
  uint8_t* tag = body + bodySize;
  std::string secret(bodySize, '\0');
  auto* out = reinterpret_cast<uint8_t*>(secret.data());
  const Cipher cipher(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  // The tag has to be set before the final step, which is where it is checked. Until that
  // succeeds, `secret` holds unverified plaintext, and a wrong key, a wrong purpose and altered
  // bytes all end in the same failure.
  const bool opened =
      cipher && EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) == 1 &&
      EVP_DecryptUpdate(cipher.get(), nullptr, &length, reinterpret_cast<const uint8_t*>(purpose.data()),
                        static_cast<int>(purpose.size())) == 1 &&
      EVP_DecryptUpdate(cipher.get(), out, &length, body, static_cast<int>(bodySize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
      EVP_DecryptFinal_ex(cipher.get(), out + length, &length) == 1;
  if (!opened) {
    OPENSSL_cleanse(secret.data(), secret.size());
    throw XeraCtlException("A sealed value does not open under this host's key");
  }
  return secret;
}

std::vector<uint8_t> Sealer::Derive(std::string_view key, std::string_view data) {
  // Sized for the largest digest OpenSSL offers, then trimmed to the 32 bytes that SHA-256 yields.
  std::vector<uint8_t> bytes(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const uint8_t*>(data.data()), data.size(), bytes.data(), &length) == nullptr) {
    throw XeraCtlException("Cannot derive a key");
  }
  bytes.resize(length);
  return bytes;
}

std::vector<uint8_t> Sealer::DeriveLocal(std::string_view data) const {
  // The view carries an explicit length, so a zero byte within the key does not end it early.
  return Derive({reinterpret_cast<const char*>(key_.data()), key_.size()}, data);
}

}  // namespace Trunctl::Xera::Model
