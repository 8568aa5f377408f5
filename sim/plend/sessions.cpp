#include "simplend/sessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <mutex>
#include <stdexcept>

namespace SimPlend {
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

}  // namespace

SessionTable::SessionTable(std::map<std::string, std::string> passwords) : passwords_(std::move(passwords)) {}

std::optional<UserSessionRecord> SessionTable::Login(std::string_view binding, std::string_view userName,
                                                     std::string_view password) {
  const auto user = passwords_.find(std::string(userName));
  if (binding.empty() || user == passwords_.end() || !SamePassword(password, user->second)) {
    return std::nullopt;
  }
  Session session{{NewKey(), user->first, Lindrel::System::GetUtcDateTime()}, std::string(binding)};
  const std::lock_guard lock(mutex_);
  const auto previous = keyOfBinding_.find(binding);
  if (previous != keyOfBinding_.end()) {
    byKey_.erase(previous->second);
    keyOfBinding_.erase(previous);
  }
  keyOfBinding_.emplace(session.binding, session.record.key);
  const UserSessionRecord record = session.record;
  byKey_.emplace(record.key, std::move(session));
  return record;
}

bool SessionTable::Logout(std::string_view binding) {
  const std::lock_guard lock(mutex_);
  const auto found = keyOfBinding_.find(binding);
  if (found == keyOfBinding_.end()) {
    return false;
  }
  byKey_.erase(found->second);
  keyOfBinding_.erase(found);
  return true;
}

bool SessionTable::Terminate(const std::vector<std::string>& keys) {
  const std::lock_guard lock(mutex_);
  for (const std::string& key : keys) {
    if (byKey_.find(key) == byKey_.end()) {
      return false;
    }
  }
  for (const std::string& key : keys) {
    const auto found = byKey_.find(key);
    if (found != byKey_.end()) {  // a key given twice is gone the second time
      keyOfBinding_.erase(found->second.binding);
      byKey_.erase(found);
    }
  }
  return true;
}

std::optional<std::string> SessionTable::UserOf(std::string_view binding) const {
  const std::lock_guard lock(mutex_);
  const auto found = keyOfBinding_.find(binding);
  if (found == keyOfBinding_.end()) {
    return std::nullopt;
  }
  return byKey_.find(found->second)->second.record.userName;
}

size_t SessionTable::Count() const {
  const std::lock_guard lock(mutex_);
  return byKey_.size();
}

}  // namespace SimPlend
