// The encryption settings and keys of the host model. Keys are derived where a key server would hand them
// out, and held in memory only; the state file keeps identifiers and sealed credentials.

#include <algorithm>

#include "host_model.h"
#include "xeralib/exceptions.h"

namespace Trunctl::Xera::Model {
namespace {

using Lib::Xera::XeraCtlException;

// Each server is checked by itself and against the first one's cluster, so a stored list names a
// single cluster. An empty list passes: the loop body does not run, and front() is not reached.
// Port 0 is accepted.
void CheckServers(const std::vector<KmsInfo>& servers) {
  for (const KmsInfo& server : servers) {
    if (server.address.empty() || server.port < 0 || server.port > kMaxPort) {
      throw XeraCtlException("Key management server " + server.name + " has no valid address and port");
    }
    if (server.kmsClusterId != servers.front().kmsClusterId) {
      throw XeraCtlException("Key management servers of different clusters given");
    }
  }
}

}  // namespace

// An empty optional means that nothing is stored, which differs from a stored false. Code here
// that needs a plain answer takes value_or(false).
std::optional<bool> HostModel::GetEncryptionEnabled() const {
  return Query<std::optional<bool>>([](const State& state) { return state.encryption.enabled; });
}

std::optional<bool> HostModel::GetEncryptionChanging() const {
  return Query<std::optional<bool>>([](const State& state) { return state.encryption.changing; });
}

void HostModel::SetEncryptionState(bool enabled, bool changing) {
  Update([&](State& state) {
    state.encryption.enabled = enabled;
    state.encryption.changing = changing;
    // An empty diskKeyText means that no disk group waits for a rekey, so switching encryption off
    // also ends a pending one.
    if (!enabled) {
      state.encryption.diskKeyText.clear();
    }
  });
}

// The key identifiers go in either case. With changing set, the servers, credentials and
// certificates stay, including the previous ones. The enabled, changing and erase settings are not
// touched.
void HostModel::CleanUpEncryption(bool changing) {
  Update([&](State& state) {
    Encryption& keys = state.encryption;
    keys.kekId.clear();
    keys.hostKeyId.clear();
    keys.dekGeneration.reset();
    keys.diskKeyText.clear();
    if (!changing) {
      keys.kmsClusterId.clear();
      keys.servers.clear();
      keys.client = {};
      keys.certificates.clear();
      keys.previousServers.reset();
      keys.previousClient.reset();
      keys.previousCertificates.reset();
    }
  });
  // Update has released mutex_ by now, so it can be taken again. If saving throws, this is not
  // reached and the loaded key stays recorded along with the old state.
  const std::lock_guard lock(mutex_);
  loadedKek_.clear();
}

std::optional<bool> HostModel::GetEraseDisksBeforeUse() const {
  return Query<std::optional<bool>>([](const State& state) { return state.encryption.erase; });
}

void HostModel::SetEraseDisksBeforeUse(bool erase) {
  Update([&](State& state) { state.encryption.erase = erase; });
}

std::optional<int32_t> HostModel::GetDekGeneration() const {
  return Query<std::optional<int32_t>>([](const State& state) { return state.encryption.dekGeneration; });
}

void HostModel::SetDekGeneration(int32_t generation) {
  // Zero is a valid generation; having none is the empty optional that CleanUpEncryption leaves.
  if (generation < 0) {
    throw XeraCtlException("Invalid data encryption key generation " + std::to_string(generation));
  }
  Update([&](State& state) { state.encryption.dekGeneration = generation; });
}

std::string HostModel::GetKeyId(KeyId which) const {
  return Query<std::string>([&](const State& state) {
    switch (which) {
      case KeyId::kKek:
        return state.encryption.kekId;
      case KeyId::kHostKey:
        return state.encryption.hostKeyId;
      case KeyId::kKmsCluster:
        break;
    }
    return state.encryption.kmsClusterId;
  });
}

// While encryption is on, the disk groups stay under the key that they had until they are rekeyed.
void HostModel::SetKeyId(KeyId which, const std::string& id) {
  // Checked before Update, so a bad identifier neither waits for other writers nor touches the
  // state file.
  if (id.find('\0') != std::string::npos) {
    throw XeraCtlException("Invalid key identifier");
  }
  Update([&](State& state) {
    Encryption& keys = state.encryption;
    // Taken before the switch overwrites an identifier, since it names the key that the disks are
    // under now.
    const std::string before = MakeKeyText(keys.kmsClusterId, keys.kekId);
    // Disks count as keyed only if encryption is on and a key identifier was set. Setting the
    // cluster for the first time does not count as leaving a key, whereas a new key identifier
    // counts even with an empty cluster.
    const bool keyed = keys.enabled.value_or(false) && !keys.kekId.empty() &&
                       (which == KeyId::kKek || !keys.kmsClusterId.empty());
    switch (which) {
      case KeyId::kKek:
        keys.kekId = id;
        break;
      case KeyId::kHostKey:
        keys.hostKeyId = id;
        // Leaves only the lambda, so Update still saves. The host key is not part of the key text,
        // and the disks are unaffected.
        return;
      case KeyId::kKmsCluster:
        keys.kmsClusterId = id;
        break;
    }
    // Only the first change records the old key. With cluster c, going from k1 to k2 stores
    // "c:k1", and going on to k3 keeps "c:k1", because the disks have not been rekeyed in between.
    if (keyed && keys.diskKeyText.empty()) {
      keys.diskKeyText = before;
    }
    // Going back to the key that the disks are still under, k1 in that case, leaves nothing to
    // rekey. An empty diskKeyText never matches, as a key text holds at least the colon.
    if (keys.diskKeyText == MakeKeyText(keys.kmsClusterId, keys.kekId)) {
      keys.diskKeyText.clear();
    }
  });
}

std::vector<KmsInfo> HostModel::GetKmsServers() const {
  // Current servers come first, then those kept from a key change. The previous flag is set on the
  // returned copies, which is how a caller tells them apart.
  return Query<std::vector<KmsInfo>>([](const State& state) {
    std::vector<KmsInfo> servers = state.encryption.servers;
    for (const KmsInfo& server : state.encryption.previousServers.value_or(std::vector<KmsInfo>{})) {
      servers.push_back(server);
      servers.back().previous = true;
    }
    return servers;
  });
}

void HostModel::SetKmsServers(const std::vector<KmsInfo>& servers, bool keepPrevious) {
  CheckServers(servers);
  Update([&](State& state) {
    Encryption& keys = state.encryption;
    // Only the first replaced list is kept: after A, B and C are set in turn with keepPrevious,
    // the previous list is still A until CommitKeyChange drops it. Without keepPrevious, a list
    // kept earlier stays.
    if (keepPrevious && !keys.previousServers && !keys.servers.empty()) {
      keys.previousServers = keys.servers;
    }
    keys.servers = servers;
    for (KmsInfo& server : keys.servers) {
      server.previous = false;
    }
  });
}

KmsClientCredentials HostModel::GetClientCredentials(bool previous) const {
  return Query<KmsClientCredentials>([&](const State& state) {
    return previous ? state.encryption.previousClient.value_or(KmsClientCredentials{})
                    : state.encryption.client;
  });
}

void HostModel::SetClientCredentials(const std::string& key, const std::string& certificate,
                                     bool keepPrevious) {
  Update([&](State& state) {
    Encryption& keys = state.encryption;
    // A non-empty key is what marks credentials as present; a certificate alone is not kept as
    // previous.
    if (keepPrevious && !keys.previousClient && !keys.client.key.empty()) {
      keys.previousClient = keys.client;
    }
    keys.client = {key, certificate};
  });
}

std::vector<std::string> HostModel::GetKmsCertificates(bool previous) const {
  return Query<std::vector<std::string>>([&](const State& state) {
    return previous ? state.encryption.previousCertificates.value_or(std::vector<std::string>{})
                    : state.encryption.certificates;
  });
}

void HostModel::SetKmsCertificates(const std::vector<std::string>& certificates, bool keepPrevious) {
  // One empty entry rejects the whole list, while an empty list is accepted and removes the
  // current certificates.
  if (std::any_of(certificates.begin(), certificates.end(), [](const std::string& c) { return c.empty(); })) {
    throw XeraCtlException("An empty certificate given");
  }
  Update([&](State& state) {
    Encryption& keys = state.encryption;
    if (keepPrevious && !keys.previousCertificates && !keys.certificates.empty()) {
      keys.previousCertificates = keys.certificates;
    }
    keys.certificates = certificates;
  });
}

// Keys.

std::string HostModel::MakeKeyText(const std::string& kmsClusterId, const std::string& kekId) {
  return kmsClusterId + ":" + kekId;
}

bool HostModel::Answers(const KmsInfo& server) const {
  // A lookup of the address and port pair in the host description; no connection is made.
  return description_.kms.count({server.address, server.port}) != 0;
}

// A key server hands out the key that it derives from the client's credential and the key's name.
std::vector<uint8_t> HostModel::FetchKey(const std::vector<KmsInfo>& servers,
                                         const KmsClientCredentials& client, const std::string& kmsClusterId,
                                         const std::string& keyId) const {
  const std::string name = kmsClusterId + "/" + keyId;
  // A local provider needs neither credentials nor servers, so it is asked before either is
  // checked.
  if (description_.localKeyProvider) {
    return sealer_.DeriveLocal(name);
  }
  if (client.key.empty()) {
    throw XeraCtlException("No client credentials for the key management servers");
  }
  // Which matching server answers makes no difference to the key, since it depends only on the
  // client key and the name. The servers decide only whether it can be had.
  for (const KmsInfo& server : servers) {
    if (server.kmsClusterId == kmsClusterId && Answers(server)) {
      return Sealer::Derive(client.key, name);
    }
  }
  throw XeraCtlException("No key management server of cluster " + kmsClusterId + " answers");
}

std::vector<uint8_t> HostModel::GetHostKey() const {
  const std::lock_guard lock(mutex_);
  const Encryption& keys = state_.encryption;
  if (keys.hostKeyId.empty()) {
    throw XeraCtlException("No host key is set");
  }
  // The "host/" prefix keeps this key apart from a key-encryption key with the same identifier: in
  // cluster c, identifier 1 gives "c/host/1" here and "c/kek/1" in LoadKeyLocked.
  return FetchKey(keys.servers, keys.client, keys.kmsClusterId, "host/" + keys.hostKeyId);
}

// The caller holds mutex_. The fetched bytes are dropped; success is recorded as the key text in
// loadedKek_. `changed` is only ever raised here, so the caller sets it to false first.
bool HostModel::LoadKeyLocked(const std::string& kmsClusterId, const std::string& kekId,
                              const std::vector<KmsInfo>& servers, const KmsClientCredentials& client,
                              bool& changed) {
  const std::string text = MakeKeyText(kmsClusterId, kekId);
  if (kekId.empty()) {
    return false;
  }
  try {
    FetchKey(servers, client, kmsClusterId, "kek/" + kekId);
  } catch (const XeraCtlException&) {
    // When the fetch fails, a key that was loaded earlier still counts as loaded, so an
    // unreachable server does not take it away.
    return loadedKek_ == text;
  }
  changed = changed || loadedKek_ != text;
  loadedKek_ = text;
  return true;
}

bool HostModel::LoadKeys(const std::string& kmsClusterId, const std::string& kekId, const KeyLoadInput& input,
                         bool& changed) {
  changed = false;
  const std::lock_guard lock(mutex_);
  // The previous credentials are tried only if the current ones fail and only if they hold a key.
  // Both attempts use the servers given in the input, not the stored ones.
  return LoadKeyLocked(kmsClusterId, kekId, input.servers, input.client, changed) ||
         (!input.previousClient.key.empty() &&
          LoadKeyLocked(kmsClusterId, kekId, input.servers, input.previousClient, changed));
}

bool HostModel::CheckEncryptionState(std::vector<std::string>& staleDisks, bool loadKey) {
  staleDisks.clear();
  // The callback runs before mutex_ is taken, so it may call back into this model without
  // deadlocking on the non-recursive mutex.
  const std::vector<std::string> cacheDisks = cacheDisks_ ? cacheDisks_() : std::vector<std::string>{};
  const std::lock_guard lock(mutex_);
  const Encryption& keys = state_.encryption;
  if (loadKey) {
    bool changed = false;
    // The result is ignored: a failed load does not alter the answer, which comes from the stored
    // state alone.
    LoadKeyLocked(keys.kmsClusterId, keys.kekId, keys.servers, keys.client, changed);
  }
  if (keys.enabled.value_or(false) && !keys.diskKeyText.empty()) {
    staleDisks = cacheDisks;
  }
  // True while a key change is unfinished. The optionals are tested for presence, so a kept but
  // empty list counts too.
  return !keys.diskKeyText.empty() || keys.previousServers || keys.previousClient ||
         keys.previousCertificates;
}

void HostModel::RekeyDisks(const std::string& oldKeyText) {
  Update([&](State& state) {
    Encryption& keys = state.encryption;
    // Nothing to do when no rekey is pending or the disks are under a key other than the one
    // named, so repeating a finished call is harmless.
    if (keys.diskKeyText.empty() || keys.diskKeyText != oldKeyText) {
      return;
    }
    bool changed = false;
    // Update already holds mutex_, hence the locked variant; LoadKeys would deadlock. A throw
    // abandons the copied state before it is saved, so the rekey stays pending.
    if (!LoadKeyLocked(keys.kmsClusterId, keys.kekId, keys.servers, keys.client, changed)) {
      throw XeraCtlException("Cannot load the key-encryption key " + keys.kekId);
    }
    keys.diskKeyText.clear();
  });
}

void HostModel::CommitKeyChange() {
  Update([&](State& state) {
    Encryption& keys = state.encryption;
    bool changed = false;
    // The new key has to load only if disks still wait for it. Otherwise the change is committed
    // without a key server, and the previous settings are dropped.
    if (!keys.diskKeyText.empty() &&
        !LoadKeyLocked(keys.kmsClusterId, keys.kekId, keys.servers, keys.client, changed)) {
      throw XeraCtlException("Cannot load the key-encryption key " + keys.kekId);
    }
    keys.diskKeyText.clear();
    keys.previousServers.reset();
    keys.previousClient.reset();
    keys.previousCertificates.reset();
  });
}

}  // namespace Trunctl::Xera::Model
