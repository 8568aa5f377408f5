#pragma once

// The protection state of the stand-in daemon and the answers it gives from it. Each operation takes the
// request's JSON text and gives a status with a JSON reply (status 0) or an error text. Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/uuid.h"

namespace SimDpd {

// Where a reply comes from: status 0 with a JSON object or nothing, or a failure with its text.
struct Reply {
  uint32_t status = 0;
  std::string payload;
};

// The space that one protected object takes at the daemon's one location.
struct Usage {
  uint32_t totalSpace = 0;
  uint32_t usedSpace = 0;
};

inline constexpr char kLocalLocation[] = "local";

// What the daemon says of an object's protection in place of what follows from its policy.
struct ProtectionReport {
  bool compliant = false;
  std::string actualPolicy;
  uint64_t incomplianceTime = 0;
};

// The name of an operation in its fault point, such as "PrepareAdd"; "Unknown" for a number that is none.
const char* OperationName(uint32_t operation);

class State {
 public:
  State();

  Reply Answer(uint32_t operation, const std::string& request);

  // For tests: what the daemon holds.
  void SetUsage(const XeraUuid& object, Usage usage);
  void SetHealthState(const XeraUuid& object, uint32_t dpHealthState);
  void SetReport(const XeraUuid& object, ProtectionReport report);
  bool IsProtected(const XeraUuid& object) const;
  std::string PolicyOf(const XeraUuid& object) const;

 private:
  struct Protected {
    XeraUuid cg;
    std::string policy;
    std::string friendlyName;
    Usage usage;
    uint32_t healthState = 0;
    std::optional<ProtectionReport> report;
  };
  enum class Step { kAdd, kRemove };
  struct Prepared {
    Step step;
    XeraUuid object;
    XeraUuid cg;
    std::string policy;
    std::string friendlyName;
  };
  struct Request;

  Reply PrepareAdd(const Request& request);
  Reply Commit(const Request& request, Step step);
  Reply PrepareRemove(const Request& request);
  Reply UpdatePolicy(const Request& request);
  Reply ProtectionStatus(const Request& request) const;
  Reply CancelPrepare(const Request& request);
  Reply SetThreshold(const Request& request);
  Reply SetUsageStatus(const Request& request);
  Reply RegisterArchive(const Request& request);
  Reply HealthConfig() const;
  Reply GroupCapacity(const Request& request) const;
  Reply Reconfigure(const Request& request) const;
  bool HasGroup(const XeraUuid& cg) const;

  mutable std::mutex lock_;
  Platform::Clock::time_point started_;
  std::map<XeraUuid, Protected> objects_;
  std::map<XeraUuid, Prepared> prepared_;
  uint8_t threshold_ = 80;
  bool usageStatus_ = false;
  std::string archive_;
};

}  // namespace SimDpd
