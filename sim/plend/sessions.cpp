#include "simplend/sessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <mutex>
#include <stdexcept>

#include "base/mutex.h"

namespace SimPlend {

// The live logins by key, each with the session it is attached to. Shared with the logins, which
// take themselves out when their session ends.
class LoginKeys final : public Lindrel::ObjectImpl {
 public:
  void Add(const std::string& key, Lindrel::Session* session) {
    const std::lock_guard lock(mutex_);
    byKey_[key] = session;
  }

  void Forget(const std::string& key) {
    Lindrel::Ref<Lindrel::Session> session;  // dropped after the lock
    const std::lock_guard lock(mutex_);
    const auto found = byKey_.find(key);
    if (found != byKey_.end()) {
      session = found->second;
      byKey_.erase(found);
    }
  }

  // The sessions of all the keys, taken out; nothing is taken when a key is unknown.
  std::optional<std::vector<Lindrel::Ref<Lindrel::Session>>> TakeAll(const std::vector<std::string>& keys) {
    const std::lock_guard lock(mutex_);
    for (const std::string& key : keys) {
      if (!byKey_.contains(key)) {
        return std::nullopt;
      }
    }
    std::vector<Lindrel::Ref<Lindrel::Session>> taken;
    for (const std::string& key : keys) {
      const auto found = byKey_.find(key);
      if (found != byKey_.end()) {  // a key given twice is gone the second time
        taken.push_back(found->second);
        byKey_.erase(found);
      }
    }
    return taken;
  }

  size_t Count() const {
    const std::lock_guard lock(mutex_);
    return byKey_.size();
  }

 private:
  mutable Platform::Mutex mutex_{"simplend.logins"};
  std::map<std::string, Lindrel::Ref<Lindrel::Session>, std::less<>> byKey_;
};

namespace {

constexpr size_t kKeyBytes = 16;

// A session key that cannot be guessed from the others.
std::string NewKey() {
  std::array<unsigned char, kKeyBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for a session key");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char byte : bytes) {
    key += kDigits[byte >> 4];
    key += kDigits[byte & 0xF];
  }
  return key;
}

// Compares in time that does not depend on where the texts differ.
bool SamePassword(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// A login, attached to its session.
class Login final : public Lindrel::SessionAuthData, public Lindrel::ObjectImpl {
 public:
  Login(UserSessionRecord record, LoginKeys* keys) : record_(std::move(record)), keys_(keys) {}

  std::string GetUserName() const override { return record_.userName; }
  const std::string& GetKey() const { return record_.key; }

  void OnSessionEnd() override { keys_->Forget(record_.key); }

 private:
  const UserSessionRecord record_;
  const Lindrel::Ref<LoginKeys> keys_;
};

}  // namespace

UserSessions::UserSessions(std::map<std::string, std::string> passwords, Quelo::SessionTable* sessions)
    : passwords_(std::move(passwords)), sessions_(sessions), keys_(new LoginKeys()) {}

UserSessions::~UserSessions() = default;

std::optional<UserSessionRecord> UserSessions::Login(Lindrel::Session* session, std::string_view userName,
                                                     std::string_view password) {
  const auto user = passwords_.find(std::string(userName));
  if (session == nullptr || user == passwords_.end() || !SamePassword(password, user->second)) {
    return std::nullopt;
  }
  // One login or logout of a session at a time, so a session's login and its key are always one pair.
  const std::lock_guard lock(loginMutex_);
  LogoutLocked(session);
  UserSessionRecord record{NewKey(), user->first, Lindrel::System::GetUtcDateTime()};
  keys_->Add(record.key, session);
  session->SetAuthData(Lindrel::MakeRef<SimPlend::Login>(record, keys_.Get()));
  if (session->IsEnded()) {
    // It ended meanwhile and told nobody of this login.
    keys_->Forget(record.key);
  }
  return record;
}

bool UserSessions::Logout(Lindrel::Session* session) {
  const std::lock_guard lock(loginMutex_);
  return LogoutLocked(session);
}

bool UserSessions::LogoutLocked(Lindrel::Session* session) {
  const Lindrel::Ref<Lindrel::SessionAuthData> data = session->GetAuthData();
  const auto* login = dynamic_cast<const SimPlend::Login*>(data.Get());
  if (login == nullptr) {
    return false;
  }
  session->SetAuthData(nullptr);
  keys_->Forget(login->GetKey());
  return true;
}

bool UserSessions::Terminate(const std::vector<std::string>& keys) {
  const auto taken = keys_->TakeAll(keys);
  if (!taken.has_value()) {
    return false;
  }
  for (const Lindrel::Ref<Lindrel::Session>& session : *taken) {
    sessions_->End(session->GetId());
  }
  return true;
}

size_t UserSessions::Count() const { return keys_->Count(); }

}  // namespace SimPlend
