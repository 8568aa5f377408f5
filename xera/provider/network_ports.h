#pragma once

// The storage network: ports, interfaces and the pushes of them to the host agent.

#include <cstdint>

#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class NetworkPorts {
 public:
  explicit NetworkPorts(XeraSystemNukProvider& provider);
  ~NetworkPorts();
  NetworkPorts(const NetworkPorts&) = delete;
  NetworkPorts& operator=(const NetworkPorts&) = delete;

  void PushNicConfigs();

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
