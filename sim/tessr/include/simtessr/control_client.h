#pragma once

// A control connection to the simulated directory (control.h). One request at a time; thread-safe.
// Transport failures throw std::system_error; the directory's own answers are returned as statuses.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "simtessr/control.h"
#include "status/return_status.h"
#include "tessr_protocol.h"

namespace SimTessr {

class ControlClient {
 public:
  // Empty: DevicePath().
  explicit ControlClient(const std::string& socketPath = "");

  NUK_ReturnStatus Activate();
  NUK_ReturnStatus Deactivate();
  // Stores the header as given (owner, flags, state); a revision of 0 takes the next one.
  NUK_ReturnStatus Put(const TESSREntryHeader& header, std::span<const uint8_t> value = {});
  NUK_ReturnStatus Remove(const XeraUuid& owner, uint8_t type, const XeraUuid& uuid);
  NUK_ReturnStatus HoldEvents();
  NUK_ReturnStatus ReleaseEvents();
  NUK_ReturnStatus InjectStatus(TESSROperation operation, InjectionStage stage, NUK_ReturnStatus status,
                                uint32_t count = 1);
  ControlStatistics Statistics();

  // A healthy header for a put: the value length is filled in by Put.
  static TESSREntryHeader Header(const XeraUuid& owner, TESSREntryType type, const XeraUuid& uuid);

 private:
  NUK_ReturnStatus Call(ControlOperation operation, std::span<const uint8_t> payload,
                        std::vector<uint8_t>* output = nullptr);

  std::mutex mutex_;
  Platform::UniqueFd socket_;
};

}  // namespace SimTessr
