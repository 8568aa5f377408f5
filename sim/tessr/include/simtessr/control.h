#pragma once

// The control requests that the simulated directory takes on its socket from a connection opened with
// the control role (TessrWire::Role::kControl): what tests and the other stand-ins use to drive it. Each
// is one request message with the payload below; the reply's status is the result, and only kStatistics
// has output. Layouts are fixed and little-endian, like the device's own.

#include <cstdint>

#include "tessr_entry.h"
#include "tessrdev/wire.h"

namespace SimTessr {

enum class ControlOperation : uint32_t {
  // No payload. Activating sends every device a status event; deactivating sends it, then ends every
  // subscription with NUK_IS_DISABLED, in the order they were made, and every asynchronous find with
  // NUK_SHUTTING_DOWN. The host's cluster membership uses these two (TessrDev_SetActive).
  kActivate = TessrWire::kControlActivate,
  kDeactivate = TessrWire::kControlDeactivate,
  // A TESSREntryHeader, then its value (valueLength bytes). For any owner; the header is stored as
  // given (so it may be unhealthy or hidden), except for the local-node UUID, which stands for this
  // node, and a revision of 0, which takes the next one. Subscribers are notified as for a write.
  kPut = 0x103,
  // A ControlRemove. NUK_NOT_FOUND when absent.
  kRemove = 0x104,
  // No payload. While held, events wait in the directory instead of going to the devices (folding as
  // for a full pipe); the status event of a handshake is never held.
  kHoldEvents = 0x105,
  kReleaseEvents = 0x106,
  // A ControlInjection: the next `count` requests of the operation get the status (0 drops the rule).
  kInjectStatus = 0x107,
  // No payload; output ControlStatistics.
  kStatistics = 0x108,
};

struct ControlRemove {
  XeraUuid owner;
  XeraUuid uuid;
  uint8_t type;
  uint8_t unused[7];
};
static_assert(sizeof(ControlRemove) == 40);

enum class InjectionStage : uint32_t {
  kRequest = 1,  // the request is refused with the status and nothing happens
  // The request is accepted, changes nothing, and its outcome (a type 2, 3 or 4 event) carries the
  // status; for ADD_ENTRY, ENTRY_UPDATE, ENTRY_DELETE, PROMOTE_NODE_VERSION, NOTIFY_CONFIG_CHANGE and
  // FIND_ASYNC only.
  kOutcome = 2,
};

struct ControlInjection {
  uint32_t operation;  // TESSROperation
  uint32_t stage;      // InjectionStage
  uint32_t status;
  uint32_t count;
};
static_assert(sizeof(ControlInjection) == 16);

struct ControlStatistics {
  uint32_t active;
  uint32_t devices;  // connected, control connections not counted
  uint32_t subscriptions;
  uint32_t entries;
  uint32_t configChanges;
  uint32_t nodeVersion;
  uint64_t generation;
};
static_assert(sizeof(ControlStatistics) == 32);

}  // namespace SimTessr
