#pragma once

// Keys, certificates and the server's SSL context, from PEM files.
//
// The context is built and checked (the key must match the certificate); the listeners of this
// runtime speak plain HTTP on loopback and do not take it.

#include <string>
#include <vector>

#include "lindrel/object.h"
#include "lindrel/ref.h"

namespace Lindrel::Crypto {

class XERA_EXPORT PrivateKey : public virtual Object {};
class XERA_EXPORT Certificate : public virtual Object {};
class XERA_EXPORT KeyStore : public virtual Object {};

// Read from PEM files. A file that is missing or holds no key or certificate throws `IOException`
// that names the file; a wrong pass phrase likewise.
XERA_EXPORT Ref<PrivateKey> CreatePrivateKey(const std::string& path, const std::string& passPhrase);
XERA_EXPORT Ref<Certificate> CreateCertificate(const std::string& path, const std::string& passPhrase);
// A key with its certificate; `chain` may be empty. A key that does not match the certificate throws
// `InvalidArgumentException`.
XERA_EXPORT Ref<KeyStore> CreateKeyStore(PrivateKey* key, Certificate* certificate,
                                         const std::vector<Ref<Certificate>>& chain);

}  // namespace Lindrel::Crypto

namespace Lindrel::Ssl {

class XERA_EXPORT SSLContext : public virtual Object {};

// Sets up the SSL library; idempotent. `arguments` is not used.
XERA_EXPORT void InitSSL(const std::string& arguments);
// 0: peers' certificates are not verified; 1: they are.
XERA_EXPORT void SetVerifySSLCertificates(int setting);
XERA_EXPORT int GetVerifySSLCertificates();

// A server context for `store`. `serverSide` false makes a client context.
XERA_EXPORT Ref<SSLContext> CreateSSLContext(Crypto::KeyStore* store, bool serverSide);

}  // namespace Lindrel::Ssl
