#include "quelo/ssl.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "base/root.h"
#include "lindrel/exception.h"
#include "lindrel/format.h"

namespace Lindrel {
namespace {

std::atomic<int> gVerify{1};

// The text of the newest error of the SSL library, which is then cleared.
std::string LastError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "no detail";
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

std::unique_ptr<FILE, FileCloser> Open(const std::string& path) {
  std::unique_ptr<FILE, FileCloser> file(fopen(Platform::ResolvePath(path).c_str(), "r"));
  if (file == nullptr) {
    throw IOException(Format("Cannot open '%1'", path));
  }
  return file;
}

// Hands the pass phrase to the PEM reader.
int PassPhrase(char* buffer, int size, int /*writing*/, void* phrase) {
  const auto* text = static_cast<const std::string*>(phrase);
  if (text->size() > static_cast<size_t>(size)) {
    return -1;
  }
  text->copy(buffer, text->size());
  return static_cast<int>(text->size());
}

class Key final : public Crypto::PrivateKey, public ObjectImpl {
 public:
  explicit Key(EVP_PKEY* key) : key(key) {}
  ~Key() override { EVP_PKEY_free(key); }
  EVP_PKEY* const key;
};

class Cert final : public Crypto::Certificate, public ObjectImpl {
 public:
  explicit Cert(X509* certificate) : certificate(certificate) {}
  ~Cert() override { X509_free(certificate); }
  X509* const certificate;
};

class Store final : public Crypto::KeyStore, public ObjectImpl {
 public:
  Store(Ref<Key> key, Ref<Cert> certificate, std::vector<Ref<Cert>> chain)
      : key(std::move(key)), certificate(std::move(certificate)), chain(std::move(chain)) {}
  const Ref<Key> key;
  const Ref<Cert> certificate;
  const std::vector<Ref<Cert>> chain;
};

class Context final : public Ssl::SSLContext, public ObjectImpl {
 public:
  explicit Context(SSL_CTX* context) : context(context) {}
  ~Context() override { SSL_CTX_free(context); }
  SSL_CTX* const context;
};

}  // namespace

namespace Crypto {

Ref<PrivateKey> CreatePrivateKey(const std::string& path, const std::string& passPhrase) {
  const auto file = Open(path);
  EVP_PKEY* key =
      PEM_read_PrivateKey(file.get(), nullptr, &PassPhrase, const_cast<std::string*>(&passPhrase));
  if (key == nullptr) {
    throw IOException(Format("'%1' holds no private key that opens: %2", path, LastError()));
  }
  return MakeRef<Key>(key);
}

Ref<Certificate> CreateCertificate(const std::string& path, const std::string& passPhrase) {
  const auto file = Open(path);
  X509* certificate = PEM_read_X509(file.get(), nullptr, &PassPhrase, const_cast<std::string*>(&passPhrase));
  if (certificate == nullptr) {
    throw IOException(Format("'%1' holds no certificate: %2", path, LastError()));
  }
  return MakeRef<Cert>(certificate);
}

Ref<KeyStore> CreateKeyStore(PrivateKey* key, Certificate* certificate,
                             const std::vector<Ref<Certificate>>& chain) {
  auto* ownKey = dynamic_cast<Key*>(key);
  auto* ownCertificate = dynamic_cast<Cert*>(certificate);
  if (ownKey == nullptr || ownCertificate == nullptr) {
    throw InvalidArgumentException("A key store needs a key and a certificate of this runtime");
  }
  if (X509_check_private_key(ownCertificate->certificate, ownKey->key) != 1) {
    throw InvalidArgumentException(Format("The private key does not match the certificate: %1", LastError()));
  }
  std::vector<Ref<Cert>> links;
  for (const auto& link : chain) {
    auto* own = dynamic_cast<Cert*>(link.Get());
    if (own == nullptr) {
      throw InvalidArgumentException("A chain certificate is not of this runtime");
    }
    links.emplace_back(own);
  }
  return MakeRef<Store>(Ref<Key>(ownKey), Ref<Cert>(ownCertificate), std::move(links));
}

}  // namespace Crypto

namespace Ssl {

void InitSSL(const std::string& /*arguments*/) { OPENSSL_init_ssl(0, nullptr); }

void SetVerifySSLCertificates(int setting) { gVerify.store(setting, std::memory_order_release); }
int GetVerifySSLCertificates() { return gVerify.load(std::memory_order_acquire); }

Ref<SSLContext> CreateSSLContext(Crypto::KeyStore* store, bool serverSide) {
  auto* own = dynamic_cast<Store*>(store);
  if (own == nullptr) {
    throw InvalidArgumentException("An SSL context needs a key store of this runtime");
  }
  InitSSL({});
  SSL_CTX* context = SSL_CTX_new(serverSide ? TLS_server_method() : TLS_client_method());
  if (context == nullptr) {
    throw IOException(Format("Cannot make an SSL context: %1", LastError()));
  }
  auto made = MakeRef<Context>(context);
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate(context, own->certificate->certificate) != 1 ||
      SSL_CTX_use_PrivateKey(context, own->key->key) != 1 || SSL_CTX_check_private_key(context) != 1) {
    throw InvalidArgumentException(Format("The key store does not make an SSL context: %1", LastError()));
  }
  for (const auto& link : own->chain) {
    X509_up_ref(link->certificate);
    if (SSL_CTX_add_extra_chain_cert(context, link->certificate) != 1) {
      X509_free(link->certificate);
      throw InvalidArgumentException(Format("A chain certificate does not fit: %1", LastError()));
    }
  }
  SSL_CTX_set_verify(context, GetVerifySSLCertificates() != 0 ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  return made;
}

}  // namespace Ssl
}  // namespace Lindrel
