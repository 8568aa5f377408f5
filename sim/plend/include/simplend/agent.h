#pragma once

// The simulated local host agent: the services that the storage cluster's provider and the management
// server call on the host (service content, sessions, tasks, the proxy service's endpoints, the internal
// service), behind one entry through which every call passes, in-process or over SOAP.
//
// That entry records the call (CallRecord), refuses a caller without a session anything but the methods
// whose privilege is "System.Anonymous" (NotAuthenticated), and answers a call on an identifier that the
// agent does not serve, such as a task that has gone, with ManagedObjectNotFound. A logged-in user may
// call everything. Thread-safe; calls may run at once.

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "base/clock.h"
#include "quelo/quelo.h"
#include "simplend/call_record.h"
#include "simplend/caller.h"
#include "simplend/sessions.h"

namespace SimPlend {

struct AgentSettings {
  // User name to password; nobody can log in without one.
  std::map<std::string, std::string> passwords;
  // How long a finished task stays, and how many finished tasks stay at most.
  Platform::Clock::duration taskRetention = std::chrono::minutes(10);
  size_t finishedTaskLimit = 200;
};

class Agent {
 public:
  explicit Agent(AgentSettings settings);
  Agent(const Agent&) = delete;
  ~Agent();

  // A new in-process connection, with a binding of its own that a login can tie to a session. It must
  // not be used after the agent is gone.
  Lindrel::Ref<Quelo::StubAdapter> Connect();

  // Serves one call: stores its result, or throws the call's fault (`Quelo::MethodFault::Exception`) or
  // the runtime's failure for a call that does not fit its method.
  void Dispatch(const Caller& caller, const Quelo::MoRef* target, const Quelo::ManagedMethod* method,
                const Quelo::ArgVector& arguments, Lindrel::Ref<Quelo::Any>& result);

  CallRecord& Calls();
  SessionTable& Sessions();

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace SimPlend
