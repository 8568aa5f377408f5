// Keys, certificates and the SSL context from PEM files made for the test by the SSL library itself.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "lindrel/exception.h"
#include "quelo/ssl.h"
#include "testing/support.h"

namespace Lindrel {
namespace {

// Writes a fresh key and a self-signed certificate for it.
void WriteKeyAndCertificate(const std::string& keyPath, const std::string& certificatePath) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* certificate = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                             -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  ASSERT_GT(X509_sign(certificate, key, EVP_sha256()), 0);
  FILE* file = fopen(keyPath.c_str(), "w");
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(file);
  file = fopen(certificatePath.c_str(), "w");
  PEM_write_X509(file, certificate);
  fclose(file);
  X509_free(certificate);
  EVP_PKEY_free(key);
}

TEST(Ssl, BuildsAServerContextFromAMatchingKeyAndCertificate) {
  ::Testing::TempRoot root;
  const std::string dir = ::Testing::RootPath();
  WriteKeyAndCertificate(dir + "/a.key", dir + "/a.pem");
  WriteKeyAndCertificate(dir + "/b.key", dir + "/b.pem");
  Ssl::InitSSL("");
  Ssl::SetVerifySSLCertificates(0);
  EXPECT_EQ(Ssl::GetVerifySSLCertificates(), 0);

  const auto key = Crypto::CreatePrivateKey(dir + "/a.key", "");
  const auto certificate = Crypto::CreateCertificate(dir + "/a.pem", "");
  const auto store = Crypto::CreateKeyStore(key.Get(), certificate.Get(), {});
  EXPECT_NE(Ssl::CreateSSLContext(store.Get(), true), nullptr);

  const auto otherKey = Crypto::CreatePrivateKey(dir + "/b.key", "");
  EXPECT_THROW(Crypto::CreateKeyStore(otherKey.Get(), certificate.Get(), {}), InvalidArgumentException);
  EXPECT_THROW(Crypto::CreatePrivateKey(dir + "/missing.key", ""), IOException);
  EXPECT_THROW(Crypto::CreatePrivateKey(dir + "/a.pem", ""), IOException) << "a certificate is no key";
  EXPECT_THROW(Crypto::CreateCertificate(dir + "/a.key", ""), IOException) << "a key is no certificate";
}

}  // namespace
}  // namespace Lindrel
