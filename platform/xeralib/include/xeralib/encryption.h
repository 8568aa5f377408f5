#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Trunctl::Xera {

// One key management server. An empty text, and kUnset for a number, stand for no value.
struct KmsInfo {
  static constexpr int32_t kUnset = -1;

  std::string name;
  std::string kmsClusterId;
  std::string credential;  // Secret.
  std::string userName;
  std::string address;
  std::string protocol;
  std::string proxyAddress;
  int32_t port = 0;
  int32_t proxyPort = kUnset;
  int32_t retryCount = kUnset;
  int32_t bufferSize = kUnset;
  int32_t timeoutSeconds = kUnset;
  bool previous = false;  // It is of the cluster that the current one replaced.

  bool operator==(const KmsInfo&) const = default;
};

// How the host identifies itself to the key management servers.
struct KmsClientCredentials {
  std::string key;  // Secret.
  std::string certificate;

  bool operator==(const KmsClientCredentials&) const = default;
};

// Everything needed to fetch a key, read beforehand so that the fetch needs none of the caller's locks.
struct KeyLoadInput {
  std::vector<KmsInfo> servers;
  KmsClientCredentials client;
  KmsClientCredentials previousClient;
  std::vector<std::string> serverCertificates;
  std::vector<std::string> previousServerCertificates;
};

}  // namespace Trunctl::Xera
