#pragma once

// The host agent served on a loopback port for as long as this object lives: what the simulated host
// program runs, and what a test in any folder starts to have a host agent to talk to over SOAP. The
// listener is stopped, every connection closed, before the agent goes.

#include <cstdint>
#include <string>

#include "simplend/agent.h"

namespace SimPlend {

class AgentHost {
 public:
  // Port 0 takes a free one. Throws `Lindrel::IOException` when the port cannot be bound.
  explicit AgentHost(AgentSettings settings, uint16_t port = 0);
  AgentHost(const AgentHost&) = delete;
  ~AgentHost();

  Agent& GetAgent() { return agent_; }
  uint16_t GetPort() const { return listener_->GetPort(); }

  // A new SOAP connection to the agent at "/sdk" for API version "kiv.version.version13", with a
  // cookie store of its own, as the agent's peers make one.
  Lindrel::Ref<Quelo::StubAdapter> ConnectOverSoap() const;

 private:
  Agent agent_;
  const Lindrel::Ref<Lindrel::Http::HttpListener> listener_;
};

}  // namespace SimPlend
