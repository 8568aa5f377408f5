#include "host_keys.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "config_cache.h"
#include "notification_queue.h"
#include "pendra/digest.h"
#include "provider_faults.h"
#include "xeralib/exceptions.h"
#include "xeraplend/async_task.h"
#include "xeraplend/plend_connection.h"
#include "xeraplend/work_items.h"

namespace Plendsvc {
namespace {

using Trunctl::Lib::Xera::XeraCtlException;

constexpr char kHostSystemId[] = "ha-host";
constexpr char kHostKeyAlgorithm[] = "AES-256";

bool IsIncapable(const Kiv::Host::RuntimeInfo* runtime) {
  return runtime == nullptr || !runtime->cryptoState ||
         *runtime->cryptoState == Kiv::HostSystem::CRYPTOSTATE_INCAPABLE;
}

Lindrel::Ref<Kiv::Host::RuntimeInfo> ReadRuntime(Kiv::HostSystem& host) {
  Lindrel::Ref<Kiv::Host::RuntimeInfo> runtime;
  host.GetRuntime(runtime);
  return runtime;
}

// The text of a task's error: its first message, else the fault's own text.
std::string FaultText(const Quelo::MethodFault* fault) {
  if (fault == nullptr) {
    return "";
  }
  if (fault->faultMessage && fault->faultMessage->GetSize() > 0) {
    const Quelo::LocalizableMessage* message = fault->faultMessage->Get(0);
    if (message != nullptr && message->message) {
      return *message->message;
    }
  }
  return fault->ToString();
}

// The key record that carries the material, Base64-encoded; the encoder's buffer goes at once.
Lindrel::Ref<Kiv::Encryption::CryptoKeyPlain> MakePlainKey(const Kiv::Encryption::CryptoKeyId& keyId,
                                                           const std::vector<uint8_t>& material) {
  char* encoded = nullptr;
  if (!Base64_EasyEncode(material.data(), material.size(), &encoded)) {
    throw XeraCtlException("Unable to encode the host key");
  }
  const std::unique_ptr<char, decltype(&std::free)> owned(encoded, &std::free);
  auto key = Lindrel::MakeRef<Kiv::Encryption::CryptoKeyPlain>();
  key->keyId = Lindrel::MakeRef<Kiv::Encryption::CryptoKeyId>(keyId);
  key->algorithm = kHostKeyAlgorithm;
  key->keyData = owned.get();
  return key;
}

// Changes the key of a host that is safe already, and follows the change's task until it ends.
void ChangeHostKey(Kiv::Encryption::CryptoManagerHost& crypto, Kiv::Encryption::CryptoKeyPlain& key,
                   const Kiv::Encryption::CryptoKeyId& wanted, const Lindrel::Service::Logger& log) {
  Lindrel::Ref<Quelo::MoRef> taskRef;
  try {
    crypto.ChangeKey(&key, taskRef);
  } catch (const Kiv::Fault::InvalidState::Exception& fault) {
    log.Warning("Failed to change host key: %1", fault.GetMessage());
    return;
  }
  const auto task =
      Lindrel::MakeRef<Xera::PyXeraMOProviderUtil::XeraAsyncTask>(taskRef ? taskRef->GetValue() : "");
  for (int reading = 1; reading <= kKeyChangePolls; ++reading) {
    Lindrel::Ref<Kiv::TaskInfo> info;
    task->GetInfo(info, true);
    // An unreadable task counts as one still running.
    if (info && info->state == Kiv::TaskInfo::State::kSuccess) {
      log.Info("Host key changed to keyId:%1 (KmsClusterId:%2)", wanted.keyId, wanted.providerId->id);
      return;
    }
    if (info && info->state == Kiv::TaskInfo::State::kError) {
      log.Warning("Failed to change host key with error: %1", FaultText(info->error.Get()));
      return;
    }
    if (reading < kKeyChangePolls) {
      Platform::Clock::SleepFor(std::chrono::seconds(kKeyChangePollSeconds));
    }
  }
  ThrowSystemError("ChangeKey task timed out");
}

}  // namespace

HostKeys::HostKeys(XeraSystemNukProvider& provider) : provider_(provider) {}
HostKeys::~HostKeys() {
  const std::lock_guard lock(timerMutex_);
  if (keyCheckTimer_) {
    keyCheckTimer_->Cancel();
  }
}

void HostKeys::UpdateEncryptionConfig(const Xerasvc::EncryptionInfoRecord& record, bool& kekRekeyed,
                                      bool& kmsReplaced, std::string& oldKekId,
                                      std::string& oldKmsClusterId) {
  try {
    provider_.Bridge().UpdateEncryptionConfig(&record, kekRekeyed, kmsReplaced, oldKekId, oldKmsClusterId);
  } catch (const XeraCtlException& error) {
    provider_.GetLogger().Error("Error updating XERA encryption config: %1", error.GetMessage());
    ThrowSystemError(error.GetMessage());
  }
}

void HostKeys::EncryptionPostCheck(bool kekRekeyed, bool kmsReplaced, const std::string& oldKekId,
                                   const std::string& oldKmsClusterId) {
  try {
    provider_.Bridge().SyncEncryptionState(kekRekeyed, kmsReplaced, oldKekId, oldKmsClusterId);
  } catch (const XeraCtlException& error) {
    provider_.GetLogger().Error("Error doing encryption post check: %1", error.GetMessage());
    ThrowSystemError(error.GetMessage());
  }
}

void HostKeys::PrepareHostCryptoState() {
  const Lindrel::Service::Logger& log = provider_.GetLogger();
  Trunctl::Xera::XeraInfo& library = *provider_.Library();
  if (library.IsCoreDumpEncryptionDisabled()) {
    log.Info("Core dump encryption is disabled in TQC");
    return;
  }
  const bool keyOnly = library.UsesLocalKeyProvider();
  Kiv::Encryption::CryptoKeyId wanted;
  wanted.keyId = library.GetHostKeyId();
  wanted.providerId = Lindrel::MakeRef<Kiv::Encryption::KeyProviderId>();
  wanted.providerId->id = library.GetKmsClusterId();
  const std::string& kmsClusterId = wanted.providerId->id;
  if (wanted.keyId.empty() || (!keyOnly && kmsClusterId.empty())) {
    throw XeraCtlException("Host key not valid");
  }

  XeraMgmt::PlendConnection* connection = XeraMgmt::PlendConnection::GetInstance();
  const Lindrel::Ref<Kiv::HostSystem> host = Lindrel::NarrowToType<Kiv::HostSystem>(
      connection->CreateAgentStub(Quelo::GetMoType<Kiv::HostSystem>(), kHostSystemId));
  Kiv::Encryption::CryptoManagerHost* crypto = connection->GetCryptoManager();

  Lindrel::Ref<Kiv::Host::RuntimeInfo> runtime = ReadRuntime(*host);
  if (IsIncapable(runtime.Get())) {
    try {
      crypto->Prepare();
    } catch (const Kiv::Fault::InvalidState::Exception&) {
      log.Info("Failed to prepare host crypto state");
    }
    runtime = ReadRuntime(*host);
    if (IsIncapable(runtime.Get())) {
      throw XeraCtlException("Cannot prepare host crypto state");
    }
  }
  const bool safe = *runtime->cryptoState == Kiv::HostSystem::CRYPTOSTATE_SAFE;
  const Kiv::Encryption::CryptoKeyId* current = runtime->cryptoKeyId.Get();
  const bool sameKey = current != nullptr && current->keyId == wanted.keyId && current->providerId &&
                       current->providerId->id == kmsClusterId;
  if (sameKey && safe) {
    log.Info("Host is already safe with the same key (keyId:%1 KmsClusterId:%2)", wanted.keyId, kmsClusterId);
    return;
  }

  std::vector<uint8_t> material;
  try {
    material = library.GetHostKey();
  } catch (const XeraCtlException& error) {
    log.Warning("Failed to retrieve host key from KMS: %1", error.GetMessage());
    // A safe host keeps its key whatever happens to the change; one that is not safe needs this one.
    if (!safe) {
      throw;
    }
  }
  const Lindrel::Ref<Kiv::Encryption::CryptoKeyPlain> key = MakePlainKey(wanted, material);
  material.assign(material.size(), 0);

  if (!safe) {
    try {
      crypto->Enable(key.Get());
      log.Info("Initial host key set to keyId:%1 (KmsClusterId:%2)", wanted.keyId, kmsClusterId);
    } catch (const Kiv::Fault::AlreadyExists::Exception& fault) {
      log.Warning("Host is already in crypto safe state with a different host key: %1", fault.GetMessage());
    }
    return;
  }

  ChangeHostKey(*crypto, *key, wanted, log);
}

void HostKeys::SetupKeyChecker() {
  const Lindrel::Service::Logger& log = provider_.GetLogger();
  log.Info("SetupEncryptionKeyChecker");
  {
    const std::lock_guard lock(timerMutex_);
    if (keyCheckTimer_) {
      log.Info("CheckAndLoadKeys is already scheduled");
      return;
    }
  }
  ScheduleKeyCheck();
  log.Info("CheckAndLoadKeys is scheduled");
}

void HostKeys::ScheduleKeyCheck() {
  const Lindrel::Ref<XeraSystemNukProvider> provider(&provider_);
  Lindrel::Ref<Lindrel::System::ScheduledItem> item;
  Xera::PyXeraCommonUtil::ScheduleTimerWrapper([provider]() { provider->Keys().CheckAndLoadKeys(); },
                                               kKeyCheckIntervalMicroseconds, item);
  const std::lock_guard lock(timerMutex_);
  keyCheckTimer_ = item;
}

void HostKeys::CheckAndLoadKeys() {
  const Lindrel::Service::Logger& log = provider_.GetLogger();
  log.Info("CheckAndLoadKeys");
  bool loaded = false;
  std::unique_lock lock(provider_);
  try {
    Trunctl::Xera::XeraInfo& library = *provider_.Library();
    const bool enabled = provider_.Config().IsXeraEnabled();
    const bool witness = library.IsWitnessNode();
    const bool encrypted = library.IsEncryptionEnabled();
    if (witness || !enabled || !encrypted) {
      log.Info("No need to load keys,xeraEnabled: %1, witness: %2, encryption: %3", enabled, witness,
               encrypted);
      // The checker stops for good; its handle stays with the run that ended it.
      return;
    }
    Trunctl::Xera::KeyLoadInput input;
    input.servers = library.GetKmsServers();
    input.client = library.GetClientCredentials();
    input.previousClient = library.GetPreviousClientCredentials();
    input.serverCertificates = library.GetKmsCertificates();
    input.previousServerCertificates = library.GetPreviousKmsCertificates();
    lock.unlock();

    log.Info("Ensure host crypto safe before load KEK");
    PrepareHostCryptoState();
    bool changed = false;
    loaded = library.LoadKeys(library.GetKmsClusterId(), library.GetKekId(), input, changed);
    if (changed) {
      provider_.Config().InvalidateStorageInfo();
      provider_.Notifications().RefreshXeraDatastore();
    }
  } catch (const XeraCtlException& error) {
    log.Error("Failed to check and load keys: %1", error.GetMessage());
    loaded = false;
  } catch (const Lindrel::Exception& error) {
    log.Error("Exception happened while running CheckAndLoadKeys: %1", error.GetMessage());
    loaded = false;
  }
  if (lock.owns_lock()) {
    lock.unlock();
  }
  if (!loaded) {
    log.Info("KEK unavailable, schedule again");
    ScheduleKeyCheck();
    return;
  }
  log.Info("KEK retrieval done");
  const std::lock_guard timerLock(timerMutex_);
  keyCheckTimer_.Reset();
}

}  // namespace Plendsvc
