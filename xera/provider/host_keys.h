#pragma once

// The host's encryption keys and the key checker.

#include <cstdint>

#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class HostKeys {
 public:
  explicit HostKeys(XeraSystemNukProvider& provider);
  ~HostKeys();
  HostKeys(const HostKeys&) = delete;
  HostKeys& operator=(const HostKeys&) = delete;

  void SetupKeyChecker();

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
