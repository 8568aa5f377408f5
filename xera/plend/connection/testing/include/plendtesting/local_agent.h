#pragma once

// A host agent on a loopback port that the daemon's connection finds as it would on a host: a root of
// its own with the agent's users file (the daemon's user and a password made for this run), and the
// application configured with the agent's port. For tests of code that reaches the agent through
// `XeraMgmt::PlendConnection`.
//
// The connection is process-wide and keeps the port it was made with; the agent's end shuts the
// application down and closes and forgets the connection, so that the next agent's first call connects
// to it.

#include <memory>
#include <vector>

#include "simplend/agent_host.h"
#include "simplend/call_record.h"
#include "testing/support.h"

namespace PlendTesting {

class LocalAgent {
 public:
  // Throws when the agent cannot be started or the application is initialised already.
  LocalAgent();
  LocalAgent(const LocalAgent&) = delete;
  // Shuts the application down and forgets the process's connection before the agent goes.
  ~LocalAgent();

  SimPlend::Agent& GetAgent() { return host_->GetAgent(); }
  // The calls that reached the agent's objects since the last `TakeCalls`, oldest first.
  std::vector<SimPlend::CallEntry> TakeCalls();

 private:
  Testing::TempRoot root_;
  std::unique_ptr<SimPlend::AgentHost> host_;
  uint64_t seen_ = 0;
};

}  // namespace PlendTesting
