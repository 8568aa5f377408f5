#pragma once

#include <cstdint>

namespace Trunctl {

// Each operation of XeraInfo and XeraPlugin first passes the fault point "xeralib.<operation>", and each of
// XeraUtil "xeranukctl.<operation>", with no lock held. One that returns a kernel status returns the injected
// code. The others throw what the code selects, with the message "Injected failure of <point>".
enum InjectedFailure : uint32_t {
  kInjectXeraCtlException = 1,  // Also for any code that is not listed.
  kInjectStorageException,
  kInjectRescanError,
  kInjectTrunctlException,
  kInjectRuntimeError,  // std::runtime_error
};

}  // namespace Trunctl
