// Applying a wanted encryption configuration to the library, one setting at a time and only where it
// differs. No key passes here: keys are named by identifiers and the library fetches them itself. The client
// key is a credential and is handed on, never logged. Steps that succeeded stay done when a later one fails.

#include "kiv/base_types.h"
#include "xera/storage_host_types.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {

using Trunctl::Lib::Xera::XeraCtlException;

namespace {

constexpr int8_t kTrue = 1;
constexpr int8_t kFalse = 0;

// Runs a library step whose failure is logged before it passes on.
template <typename Step>
void Logged(const Lindrel::Service::Logger& logger, std::string_view failure, Step step) {
  try {
    step();
  } catch (const XeraCtlException& error) {
    logger.Error(failure, error.GetMessage());
    throw;
  }
}

}  // namespace

void ValidateEncryptionConfig(const XeraManagerImpl& bridge, const EncryptionInfoRecord& record) {
  if (record.enabled == kTrue && bridge.GetLibrary()->IsAutoClaimEnabled()) {
    throw XeraCtlException("Cannot turn on encryption when autoclaim is on");
  }
  if (record.kmsServers) {
    const std::vector<Trunctl::Xera::KmsInfo>& servers = *record.kmsServers;
    if (servers.empty()) {
      throw XeraCtlException("No KMS in the cluster");
    }
    if (servers.front().kmsClusterId.empty()) {
      throw XeraCtlException("Empty KMS cluster ID");
    }
    for (const Trunctl::Xera::KmsInfo& server : servers) {
      if (server.kmsClusterId != servers.front().kmsClusterId) {
        throw XeraCtlException("Found KMS from different clusters");
      }
    }
  }
  if (record.kekId && record.kekId->empty()) {
    throw XeraCtlException("Empty KEK ID");
  }
  if (record.hostKeyId && record.hostKeyId->empty()) {
    throw XeraCtlException("Empty host key ID");
  }
  if (record.kmsServerCerts) {
    for (const std::string& certificate : *record.kmsServerCerts) {
      if (certificate.empty()) {
        throw XeraCtlException("Empty KMS CA cert");
      }
    }
  }
}

void XeraManagerImpl::UpdateEncryptionConfig(const EncryptionInfoRecord* record, bool& kekRekeyed,
                                             bool& kmsReplaced, std::string& oldKekId,
                                             std::string& oldKmsClusterId) {
  if (record == nullptr) {
    return;
  }
  const std::shared_ptr<Trunctl::Xera::XeraInfo> library = GetLibrary();
  const int8_t wanted = record->enabled;
  const bool current = library->IsEncryptionEnabled();
  if (!current && wanted != kTrue) {
    logger_->Info("Encryption is not enabled, ignore update");
    return;
  }
  ValidateEncryptionConfig(*this, *record);
  const bool rekey = record->changing == kTrue;

  // The servers, their certificates and the client's credentials.
  oldKmsClusterId = library->GetKmsClusterId();
  bool replaceCluster = false;
  std::string newCluster;
  if (record->kmsServers) {
    newCluster = record->kmsServers->front().kmsClusterId;
    if (newCluster != oldKmsClusterId) {
      if (!oldKmsClusterId.empty()) {
        kmsReplaced = true;
        logger_->Info("Replace kms cluster %1", kmsReplaced);
      }
      replaceCluster = true;
    }
  }
  if (record->clientCert && record->clientKey) {
    Logged(*logger_, "Error updating client key and cert: %1",
           [&]() { library->SetClientCredentials(*record->clientKey, *record->clientCert, kmsReplaced); });
  }

  // The keys, by their identifiers.
  oldKekId = library->GetKekId();
  if (record->kekId && *record->kekId != oldKekId) {
    library->SetKekId(*record->kekId);
    if (!oldKekId.empty()) {
      kekRekeyed = true;
      logger_->Info("KEK %1 is rekeyed with KEK %2", oldKekId, *record->kekId);
    }
  }
  const std::string currentHostKey = library->GetHostKeyId();
  if (record->hostKeyId && *record->hostKeyId != currentHostKey) {
    library->SetHostKeyId(*record->hostKeyId);
    logger_->Info("HostKey %1 rekeyed with %2", currentHostKey, *record->hostKeyId);
  }
  if (record->kmsServerCerts) {
    Logged(*logger_, "Failed to update updating KMS certs: %1",
           [&]() { library->SetKmsCertificates(*record->kmsServerCerts, kmsReplaced); });
  }
  if (record->dekGeneration && record->dekGeneration != library->GetDekGeneration()) {
    library->SetDekGeneration(*record->dekGeneration);
  }
  if (record->kmsServers) {
    Logged(*logger_, "Error updating KMS: %1",
           [&]() { library->SetKmsServers(*record->kmsServers, kmsReplaced); });
  }

  // Switching. A wanted state without a value counts as on; turning off forgets the keys first.
  const bool unchanged = wanted == (current ? kTrue : kFalse);
  if (unchanged || wanted != kFalse) {
    library->SetEncryptionState(wanted != kFalse, rekey);
    const bool erase = record->eraseDisksBeforeUse == kTrue;
    if (library->GetEraseDisksBeforeUse() != erase) {
      library->SetEraseDisksBeforeUse(erase);
    }
    if (replaceCluster) {
      library->SetKmsClusterId(newCluster);
    }
  } else {
    library->CleanUpEncryption(rekey);
    library->SetEncryptionState(false, rekey);
  }
}

}  // namespace Xerasvc
