/*
 * Keeps sessions under random ids and ends them on request, when idle, when room is needed or when
 * the table goes away. A Session guards its login data and keyed objects with its own mutex, and
 * SessionTable guards the map of sessions with another. Both end things in two steps: they move
 * what must end into a local under the lock, then notify it after the lock is released, so slow
 * callbacks don't block other callers.
 */
#include "quelo/session.h"

#include <openssl/rand.h>

#include <algorithm>

#include "lindrel/exception.h"

namespace Lindrel {

Session::Session(std::string id, std::string clientAddress, Ref<System::BindingInfo> binding)
    : id_(std::move(id)), clientAddress_(std::move(clientAddress)), binding_(std::move(binding)) {}

// A session dropped without an explicit End still notifies its data and objects; after an earlier
// End this does nothing.
Session::~Session() { End(); }

// Returns a counted reference, so the data stays alive for the caller even if End drops the
// session's own reference meanwhile.
Ref<SessionAuthData> Session::GetAuthData() const {
  const std::lock_guard lock(mutex_);
  return authData_;
}

void Session::SetAuthData(SessionAuthData* data) {
  const std::lock_guard lock(mutex_);
  authData_ = data;
}

Ref<SessionObject> Session::GetObject(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  const auto found = objects_.find(key);
  return found == objects_.end() ? nullptr : found->second;
}

void Session::SetObject(std::string key, SessionObject* object) {
  const std::lock_guard lock(mutex_);
  objects_[std::move(key)] = object;
}

bool Session::IsEnded() const {
  const std::lock_guard lock(mutex_);
  return ended_;
}

// The flag is tested and set under one lock, so of several concurrent callers only the first
// notifies anyone. Login data is told before the objects, which follow in key order. By then the
// session's own members are already empty, so a callback that looks there finds nothing.
void Session::End() {
  Ref<SessionAuthData> authData;
  std::map<std::string, Ref<SessionObject>, std::less<>> objects;
  {
    const std::lock_guard lock(mutex_);
    if (ended_) {
      return;
    }
    ended_ = true;
    authData = std::move(authData_);
    objects.swap(objects_);
  }
  // Told outside the lock: ending a login may call out to another server.
  if (authData != nullptr) {
    authData->OnSessionEnd();
  }
  for (auto& entry : objects) {
    entry.second->OnSessionEnd();
  }
}

}  // namespace Lindrel

namespace Quelo {
namespace {

constexpr size_t kSessionIdBytes = 16;

std::string NewSessionId() {
  unsigned char bytes[kSessionIdBytes];
  // RAND_bytes returns 1 only on success. Any other result must stop here, since the buffer could
  // then hold predictable bytes.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw Lindrel::IOException("No random bytes for a session id");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(2 * sizeof bytes);
  for (const unsigned char byte : bytes) {
    // High half first, so byte 0xA7 becomes "a7", and 16 bytes give an id of 32 digits.
    id += kDigits[byte >> 4];
    id += kDigits[byte & 0xF];
  }
  return id;
}

}  // namespace

// A limit of 0 is raised to 1, so the table can hold the session it has just created.
SessionTable::SessionTable(Platform::Clock::duration idleTime, size_t maxSessions)
    : idleTime_(idleTime), maxSessions_(std::max<size_t>(maxSessions, 1)) {}

SessionTable::~SessionTable() { EndAll(); }

Lindrel::Ref<Lindrel::Session> SessionTable::Create(std::string clientAddress,
                                                    Lindrel::System::BindingInfo* binding, bool pinned) {
  auto session = Lindrel::MakeRef<Lindrel::Session>(NewSessionId(), std::move(clientAddress),
                                                    Lindrel::Ref<Lindrel::System::BindingInfo>(binding));
  std::vector<Lindrel::Ref<Lindrel::Session>> ended;
  {
    const std::lock_guard lock(mutex_);
    // A full table gives up its least recently used unpinned session: of two last used at 5 and 9,
    // the one at 5 goes. If all are pinned, nothing is removed and the table grows past its limit.
    if (sessions_.size() >= maxSessions_) {
      auto oldest = sessions_.end();
      for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (!it->second.pinned &&
            (oldest == sessions_.end() || it->second.lastUse < oldest->second.lastUse)) {
          oldest = it;
        }
      }
      if (oldest != sessions_.end()) {
        ended.push_back(oldest->second.session);
        sessions_.erase(oldest);
      }
    }
    sessions_.emplace(session->GetId(), Entry{session, Platform::Clock::now(), pinned});
  }
  EndOutside(ended);
  return session;
}

// A successful lookup counts as use and restarts the idle time. A session that is idle too long,
// or was ended directly rather than through the table, is removed here and reported as null, like
// an unknown id.
Lindrel::Ref<Lindrel::Session> SessionTable::Find(std::string_view id) {
  std::vector<Lindrel::Ref<Lindrel::Session>> ended;
  Lindrel::Ref<Lindrel::Session> session;
  {
    const std::lock_guard lock(mutex_);
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) {
      return nullptr;
    }
    const auto now = Platform::Clock::now();
    if (found->second.IdleSince(now, idleTime_) || found->second.session->IsEnded()) {
      // The reference is taken before the erase, which destroys the entry and the table's own
      // reference with it.
      ended.push_back(found->second.session);
      sessions_.erase(found);
    } else {
      found->second.lastUse = now;
      session = found->second.session;
    }
  }
  EndOutside(ended);
  return session;
}

void SessionTable::End(std::string_view id) {
  std::vector<Lindrel::Ref<Lindrel::Session>> ended;
  {
    const std::lock_guard lock(mutex_);
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) {
      return;
    }
    ended.push_back(found->second.session);
    sessions_.erase(found);
  }
  EndOutside(ended);
}

void SessionTable::Expire() {
  std::vector<Lindrel::Ref<Lindrel::Session>> ended;
  {
    const std::lock_guard lock(mutex_);
    const auto now = Platform::Clock::now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (it->second.IdleSince(now, idleTime_)) {
        ended.push_back(it->second.session);
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  EndOutside(ended);
}

void SessionTable::EndAll() {
  std::vector<Lindrel::Ref<Lindrel::Session>> ended;
  {
    const std::lock_guard lock(mutex_);
    for (auto& entry : sessions_) {
      ended.push_back(entry.second.session);
    }
    sessions_.clear();
  }
  EndOutside(ended);
}

// Includes sessions that are already idle or ended but not yet removed by Find or Expire.
size_t SessionTable::GetCount() const {
  const std::lock_guard lock(mutex_);
  return sessions_.size();
}

// Must be called with the table's mutex released. The caller's vector keeps each session alive
// through its callbacks, and a session that has already ended is passed over by its own flag.
void SessionTable::EndOutside(std::vector<Lindrel::Ref<Lindrel::Session>>& ended) {
  for (auto& session : ended) {
    session->End();
  }
}

}  // namespace Quelo
