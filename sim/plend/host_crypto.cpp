#include <mutex>

#include "base/faults.h"
#include "lindrel/format.h"
#include "services.h"

namespace SimPlend {
namespace {

constexpr char kChangeKeyTask[] = "CryptoManagerHost.changeKey";
// Fails a key change's task: the host keeps its key.
constexpr char kChangeKeyTaskPoint[] = "plend.changeKeyTask";

// A key is named and carries material.
void CheckKey(const Kiv::Encryption::CryptoKeyPlain* key, const char* parameter) {
  if (key == nullptr || !key->keyId || key->keyId->keyId.empty() || key->keyData.empty()) {
    ThrowInvalidArgument(parameter);
  }
}

Lindrel::Ref<Kiv::Encryption::CryptoKeyId> CopyOf(const Kiv::Encryption::CryptoKeyId& key) {
  return Lindrel::Ref<Kiv::Encryption::CryptoKeyId>(static_cast<Kiv::Encryption::CryptoKeyId*>(key._Clone()));
}

}  // namespace

HostCrypto::State HostCrypto::Get() const {
  const std::lock_guard lock(mutex_);
  return state_;
}

void HostCrypto::Change(const std::function<void(State&)>& change) {
  const std::lock_guard lock(mutex_);
  change(state_);
}

HostSystemImpl::HostSystemImpl(HostCrypto& crypto) : Served(kHostSystemId), crypto_(crypto) {}

void HostSystemImpl::GetRuntime(Lindrel::Ref<Kiv::Host::RuntimeInfo>& result) {
  const HostCrypto::State state = crypto_.Get();
  result = Lindrel::MakeRef<Kiv::Host::RuntimeInfo>();
  switch (state.state) {
    case Kiv::HostSystem::CryptoState::kIncapable:
      result->cryptoState = Kiv::HostSystem::CRYPTOSTATE_INCAPABLE;
      break;
    case Kiv::HostSystem::CryptoState::kPrepared:
      result->cryptoState = Kiv::HostSystem::CRYPTOSTATE_PREPARED;
      break;
    case Kiv::HostSystem::CryptoState::kSafe:
      result->cryptoState = Kiv::HostSystem::CRYPTOSTATE_SAFE;
      break;
  }
  if (state.key) {
    result->cryptoKeyId = CopyOf(*state.key);
  }
}

CryptoManagerHostImpl::CryptoManagerHostImpl(HostCrypto& crypto, TaskStore& tasks)
    : Served(kCryptoManagerId), crypto_(crypto), tasks_(tasks) {}

void CryptoManagerHostImpl::Prepare() {
  crypto_.Change([](HostCrypto::State& state) {
    if (state.state != Kiv::HostSystem::CryptoState::kIncapable) {
      ThrowFault<Kiv::Fault::InvalidState>();
    }
    state.state = Kiv::HostSystem::CryptoState::kPrepared;
  });
}

void CryptoManagerHostImpl::Enable(Kiv::Encryption::CryptoKeyPlain* initialKey) {
  CheckKey(initialKey, "initialKey");
  crypto_.Change([&](HostCrypto::State& state) {
    if (state.state == Kiv::HostSystem::CryptoState::kSafe) {
      ThrowFault<Kiv::Fault::AlreadyExists>();
    }
    if (state.state == Kiv::HostSystem::CryptoState::kIncapable) {
      ThrowFault<Kiv::Fault::InvalidState>();
    }
    state = {Kiv::HostSystem::CryptoState::kSafe, CopyOf(*initialKey->keyId)};
  });
}

void CryptoManagerHostImpl::ChangeKey(Kiv::Encryption::CryptoKeyPlain* newKey,
                                      Lindrel::Ref<Quelo::MoRef>& result) {
  CheckKey(newKey, "newKey");
  // Asked before the lock, so that a test that holds the point holds no lock.
  const uint32_t code = Platform::Faults::Pass(kChangeKeyTaskPoint);
  crypto_.Change([&](HostCrypto::State& state) {
    if (state.state != Kiv::HostSystem::CryptoState::kSafe) {
      ThrowFault<Kiv::Fault::InvalidState>();
    }
    if (code == 0) {
      state.key = CopyOf(*newKey->keyId);
    }
  });
  const Lindrel::Ref<TaskImpl> task = tasks_.Create(kChangeKeyTask);
  if (code != 0) {
    const Lindrel::Ref<Quelo::Fault::SystemError> fault(new Quelo::Fault::SystemError());
    fault->reason = Lindrel::Format("The key change failed with code %1, as a test asked", code);
    task->SetState(Kiv::TaskInfo::State::kError, nullptr, fault.Get());
  } else {
    task->SetState(Kiv::TaskInfo::State::kSuccess, nullptr, nullptr);
  }
  result = Lindrel::Ref<Quelo::MoRef>(static_cast<Quelo::MoRef*>(task->_GetRef()->_Clone()));
}

}  // namespace SimPlend
