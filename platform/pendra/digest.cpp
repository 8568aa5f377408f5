#include "pendra/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdlib>

#include "base/faults.h"
#include "pendra/log.h"

namespace {

// OpenSSL's state serves every thread of the process, and some of them outlive the exit handlers: the
// pool's, and the interpreter's daemon threads, whose own OpenSSL clean-up runs whenever they end. So the
// state is kept for the life of the process, as the process's other singletons are, rather than torn
// down at exit under them. The first initialisation in the process decides, and this library is loaded
// before the others of the system that use OpenSSL.
[[gnu::constructor]] void KeepOpenSslForTheProcess() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace

MD5Digest MD5_Digest(const void* data, size_t size) {
  MD5Digest digest{};
  Verify(EVP_Digest(data, size, digest.data(), nullptr, EVP_md5(), nullptr) == 1);
  return digest;
}

bool Base64_EasyEncode(const void* data, size_t size, char** text) {
  constexpr size_t kLargestInput = INT_MAX / 4 * 3;
  *text = nullptr;
  if (Platform::Faults::Pass("pendra.Base64_EasyEncode") != 0 || size > kLargestInput) {
    return false;
  }
  auto* encoded = static_cast<unsigned char*>(std::malloc((size + 2) / 3 * 4 + 1));
  if (encoded == nullptr) {
    return false;
  }
  EVP_EncodeBlock(encoded, static_cast<const unsigned char*>(data), static_cast<int>(size));
  *text = reinterpret_cast<char*>(encoded);
  return true;
}
