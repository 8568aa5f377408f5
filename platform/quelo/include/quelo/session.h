#pragma once

// Sessions of the callers of this process's servers, found by a cookie.
//
// A session lives from the response that set its cookie until it is ended, or idles out. What a login
// attaches to it (`SessionAuthData`) and what else it keeps (`SessionObject`s) learn of its end once,
// through `OnSessionEnd`, on the thread that ends it. All classes here are thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "lindrel/object.h"
#include "lindrel/ref.h"

namespace Lindrel {

// Something kept in a session. `OnSessionEnd` runs once when the session ends; it must not throw.
class XERA_EXPORT SessionObject : public virtual Object {
 public:
  virtual void OnSessionEnd() {}
};

// What a login attached to a session; a session that holds one is authenticated.
class XERA_EXPORT SessionAuthData : public virtual SessionObject {
 public:
  virtual std::string GetUserName() const = 0;
};

namespace System {

// How a caller reached the server.
class XERA_EXPORT BindingInfo : public virtual Object {};

// A TCP peer, such as "127.0.0.1" port 53122.
class XERA_EXPORT TCPBindingInfo final : public BindingInfo, public ObjectImpl {
 public:
  TCPBindingInfo(std::string address, uint16_t port) : address_(std::move(address)), port_(port) {}
  const std::string& GetAddress() const { return address_; }
  uint16_t GetPort() const { return port_; }

 private:
  const std::string address_;
  const uint16_t port_;
};

// A peer on a Unix socket, known by the socket's path.
class XERA_EXPORT PipeBindingInfo final : public BindingInfo, public ObjectImpl {
 public:
  explicit PipeBindingInfo(std::string path) : path_(std::move(path)) {}
  const std::string& GetPath() const { return path_; }

 private:
  const std::string path_;
};

}  // namespace System

class XERA_EXPORT Session final : public ObjectImpl {
 public:
  Session(std::string id, std::string clientAddress, Ref<System::BindingInfo> binding);
  ~Session() override;

  // The cookie's value: 32 random hexadecimal digits.
  const std::string& GetId() const { return id_; }
  // The caller's address as the listener saw it; empty on a Unix socket.
  const std::string& GetClientAddress() const { return clientAddress_; }
  System::BindingInfo* GetBindingInfo() const { return binding_.Get(); }

  // Null until a login attaches one. Replacing or clearing the data does not end the old one: the
  // caller that detaches it owns its end.
  Ref<SessionAuthData> GetAuthData() const;
  void SetAuthData(SessionAuthData* data);
  bool IsAuthenticated() const { return GetAuthData() != nullptr; }

  // Values of the servers that use the session, such as a form token; ended with it.
  Ref<SessionObject> GetObject(std::string_view key) const;
  void SetObject(std::string key, SessionObject* object);

  // Whether `End` ran.
  bool IsEnded() const;

  // Ends the session once: the authentication data and the objects are told, outside the session's
  // lock, and dropped. Later calls do nothing.
  void End();

 private:
  const std::string id_;
  const std::string clientAddress_;
  const Ref<System::BindingInfo> binding_;

  mutable std::mutex mutex_;  // guards the members below
  Ref<SessionAuthData> authData_;
  std::map<std::string, Ref<SessionObject>, std::less<>> objects_;
  bool ended_ = false;
};

}  // namespace Lindrel

namespace Quelo {

// The sessions of one server, by cookie. Idle sessions end when `Expire` runs, which the server calls
// as requests arrive; the idle time runs on the shared clock.
class XERA_EXPORT SessionTable final : public Lindrel::ObjectImpl {
 public:
  static constexpr std::chrono::minutes kDefaultIdleTime{30};
  static constexpr size_t kDefaultMaxSessions = 1024;

  explicit SessionTable(Platform::Clock::duration idleTime = kDefaultIdleTime,
                        size_t maxSessions = kDefaultMaxSessions);
  ~SessionTable() override;

  // A new session. When the table is full, the session that idled longest ends to make room. A pinned
  // session, such as one that the process opens for itself, never idles out or makes room.
  Lindrel::Ref<Lindrel::Session> Create(std::string clientAddress, Lindrel::System::BindingInfo* binding,
                                        bool pinned = false);

  // The live session of that id, marked as used now; null for an unknown, ended or idled-out one.
  Lindrel::Ref<Lindrel::Session> Find(std::string_view id);

  // Ends and forgets the session; an unknown id does nothing.
  void End(std::string_view id);

  // Ends the sessions idle for longer than the idle time.
  void Expire();

  // Ends every session, as at shutdown.
  void EndAll();

  size_t GetCount() const;

 private:
  struct Entry {
    Lindrel::Ref<Lindrel::Session> session;
    Platform::Clock::time_point lastUse;
    bool pinned = false;

    bool IdleSince(Platform::Clock::time_point now, Platform::Clock::duration idleTime) const {
      return !pinned && now - lastUse > idleTime;
    }
  };
  void EndOutside(std::vector<Lindrel::Ref<Lindrel::Session>>& ended);

  const Platform::Clock::duration idleTime_;
  const size_t maxSessions_;

  mutable std::mutex mutex_;  // guards `sessions_`
  std::map<std::string, Entry, std::less<>> sessions_;
};

// The name of the cookie that carries the session of this runtime's servers.
inline constexpr std::string_view kSessionCookieName = "drumel_soap_session";

}  // namespace Quelo
