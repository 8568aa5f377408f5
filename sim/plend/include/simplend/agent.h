#pragma once

// The simulated local host agent: the services that the storage cluster's provider and the management
// server call on the host (service content, sessions, tasks, the proxy service's endpoints, the internal
// service, the host's storage, network, datastores, keys and advanced options), on an adapter server of its
// own, reached over SOAP at "/sdk" or in-process.
//
// Every call passes the agent's validator, which records it (CallRecord) and refuses a caller without a
// login anything but the methods whose privilege is "System.Anonymous" (NotAuthenticated). A logged-in
// user may call everything. A call on an identifier that the agent does not serve, such as a task that
// has gone, gets ManagedObjectNotFound. Thread-safe; calls may run at once.

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "base/clock.h"
#include "quelo/adapter_server.h"
#include "quelo/http.h"
#include "quelo/quelo.h"
#include "simplend/call_record.h"
#include "simplend/sessions.h"

namespace SimPlend {

struct AgentSettings {
  // User name to password; nobody can log in without one.
  std::map<std::string, std::string> passwords;
  // How long a finished task stays, and how many finished tasks stay at most.
  Platform::Clock::duration taskRetention = std::chrono::minutes(10);
  size_t finishedTaskLimit = 200;
};

// Where the agent serves on a listener.
inline constexpr const char kSoapPath[] = "/sdk";
// GET with an optional "?since=N": the call record's entries after sequence N as JSON, a list of
// {"sequence", "targetType", "targetId", "method", "arguments", "context", "user", "refusal"}.
inline constexpr const char kCallRecordPath[] = "/sim/calls";
// POST: the host process's fault points, for tests in other processes (fault_control_http.h).
inline constexpr const char kFaultControlPath[] = "/sim/faults";

class Agent {
 public:
  explicit Agent(AgentSettings settings);
  Agent(const Agent&) = delete;
  // Withdraws the objects and ends every session. A listener that `Serve` was given must be stopped
  // first.
  ~Agent();

  // Serves SOAP and the call record on `listener`, which may be running.
  void Serve(Lindrel::Http::HttpListener* listener);

  // A new in-process connection: a caller with a session of its own, which a login attaches to. Once
  // the agent is gone, its calls find no object.
  Lindrel::Ref<Quelo::StubAdapter> Connect();

  Quelo::AdapterServer* GetServer() const;
  CallRecord& Calls();
  UserSessions& Sessions();

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace SimPlend
