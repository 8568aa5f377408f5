#pragma once

// The compliance library: answers about single distributed objects (is it accessible, does it meet its
// policy and why not, what space it takes) and object monitors that hear when an object's policy state
// changes.
//
// The first XeraCompliance_Init of the process starts a directory client with its own poll thread and a
// placement database of the library's own; later calls share them through a reference count, and the
// last XeraCompliance_Deinit stops them. The handle is the address of the running library context; a
// library started again gets another address, so an old handle never comes back to life.
//
// An operation takes only the running context as a handle: a null one, one that was never started, and one
// kept past the last XeraCompliance_Deinit give NUK_NOT_INITIALIZED, and nothing is read or written
// through them. A holder gives its handle back only once its own calls with it have returned. Any thread
// may call any operation; the compliance detail and the space figures take no lock of their own and block for
// directory reads and, when asked, the data-protection daemon.
//
// Monitor callbacks run on the directory client's poll thread with the library's lock held, and must
// return quickly. From one, XeraCompliance_IsObjectAccessible, the compliance detail, the space figures
// and XeraCompliance_GetDatabase (and their XeraHealthCompliance_ forms) answer as from any thread: they
// take neither of the library's locks, and accept only the running library's handle, as ever. It may not
// register or release a monitor (XeraCompliance_Monitor and XeraCompliance_Release give
// NUK_NOT_PERMITTED and change nothing) nor stop the library (XeraCompliance_Deinit warns and leaves the
// handle as it is). XeraCompliance_Init gives it one more reference to the running library, to be given
// back once the callback has returned; while the last XeraCompliance_Deinit waits for the callback, it
// gives NUK_NOT_PERMITTED and null instead of waiting for that end. The directory client's own calls
// are open to a monitor callback as to one of the client's notifications (tessr_lib.h).

#include <cstdint>

#include "base/export.h"
#include "base/uuid.h"
#include "status/return_status.h"
#include "xera_policy_record.h"

struct XeraComplianceContext;
struct PxdbHandle;

// Why an object is or is not compliant, as the compliance type output gives it. The names are those under
// which the health bindings show them.
enum class XeraComplianceType : uint32_t {
  HEALTHY = 1,
  INACCESSIBLE = 2,
  // Fewer failures tolerated than the policy asks, and the resynchronising components would mend it.
  REDUCED_AVAILABILITY_WITH_ACTIVE_REBUILD = 3,
  // Fewer failures tolerated, and nothing under way mends it: see `timeSinceInCompliance`.
  REDUCED_AVAILABILITY_WITH_NO_REBUILD = 4,
  // The failures tolerated suffice but another attribute falls short; a reconfiguration would mend it.
  NON_HFT_RELATED_INCOMPLIANCE_WITH_RECONFIG = 5,
  DATA_MOVE = 6,  // Never given by this library.
  NON_HFT_RELATED_INCOMPLIANCE = 7,
};

constexpr uint32_t XeraCompliance_TypeCode(XeraComplianceType type) { return static_cast<uint32_t>(type); }

// The data-protection health states that the library gives itself; any other comes from the daemon.
inline constexpr uint32_t kXeraDpHealthNotApplicable = 2;
inline constexpr uint32_t kXeraDpHealthUnknown = 4;

// What one object occupies, in bytes: its data (one copy), the redundancy that the policy it meets asks
// for on top of that (witnesses included), what its components hold beyond both, and its address space
// across copies.
struct XeraObjectSpaceUsage {
  uint64_t used;
  uint64_t adjustedUsed;  // Without reserved space that was never written.
  uint64_t reserved;
  uint64_t overheadUsed;
  uint64_t overheadAdjustedUsed;
  uint64_t overheadReserved;
  uint64_t excessUsed;
  uint64_t excessAdjustedUsed;
  uint64_t excessReserved;
  uint64_t totalAddressSpace;
};
static_assert(sizeof(XeraObjectSpaceUsage) == 80);

// A monitor's callback: the object's UUID and five values.
//   policy state changed to s:        s == 7, (s & 3) == 3, 0, bit 5 of s, bit 6 of s
//   the object's entry was removed:   0, 0, 1, 1, 0
//   removed as unhealthy (owner gone): 0, 0, 0, 1, 0
using XeraComplianceStatusCb = void (*)(const XeraUuid* uuid, uint8_t compliant, uint8_t accessible,
                                        uint8_t deleted, uint8_t gone, uint8_t bit6, void* argument);

extern "C" {

// NUK_OK and the running context; on failure the status (NUK_NO_MEMORY, NUK_FAILURE, or what starting
// the database or the directory client gave) and null, with nothing left running. NUK_NOT_PERMITTED and
// null from a monitor callback that the library's end waits for.
XERA_EXPORT NUK_ReturnStatus XeraCompliance_Init(XeraComplianceContext** handle);
// Gives a reference back and sets the handle to null; the last one stops the library, waiting until every
// monitor's subscription has ended. A null handle, or one that is not the running context, does nothing.
XERA_EXPORT void XeraCompliance_Deinit(XeraComplianceContext** handle);

// Registers a monitor of one object (or, with a zero UUID, of every entry of the type); the same UUID,
// entry type (low byte), callback and argument again only counts another reference. The monitor is
// subscribed at once while the directory is active, else as soon as it becomes so. NUK_NO_MEMORY, or the
// subscription's failure.
XERA_EXPORT NUK_ReturnStatus XeraCompliance_Monitor(XeraComplianceContext* handle, XeraUuid uuid,
                                                    uint32_t entryType, XeraComplianceStatusCb callback,
                                                    void* argument);
// Gives one reference of the matching monitor back; the last removes it. NUK_NOT_FOUND when none matches.
XERA_EXPORT NUK_ReturnStatus XeraCompliance_Release(XeraComplianceContext* handle, XeraUuid uuid,
                                                    uint32_t entryType, XeraComplianceStatusCb callback,
                                                    void* argument);

// `*accessible` 1 when the object's CONFIG_STATUS entry is healthy and both bits of its state are set.
// An unhealthy entry gives 0 and NUK_OK; a missing one the find's status; an inactive directory
// NUK_NOT_INITIALIZED.
XERA_EXPORT NUK_ReturnStatus XeraCompliance_IsObjectAccessible(XeraComplianceContext* handle, XeraUuid uuid,
                                                               uint8_t* accessible);

// The compliance detail of one object: its expected policy (its POLICY entry), the actual policy that its
// configuration delivers, with kXeraPolicyCompliant set on each attribute that meets the expected one,
// whether it complies as a whole, and why not (a XeraComplianceType). With a data-protection output the
// daemon is asked about an object whose expected policy names a consistency group, and its answer counts
// towards `compliant`; without one the daemon is not asked.
//
// The two policies and `compliant` are required (NUK_BAD_PARAM); the other outputs may be null. On success
// the caller releases both policies (XeraHealthPolicy_Dealloc). An inaccessible object is no failure: type
// INACCESSIBLE, data-protection state kXeraDpHealthUnknown, both policies zero and the
// version not written. `timeSinceInCompliance` is the age in seconds of the youngest absent component,
// and 0 unless the type is REDUCED_AVAILABILITY_WITH_NO_REBUILD.
//
// On failure (the status of the read, evaluation or daemon call that failed, each warned of) both policies
// are zero and own nothing, and the type, data-protection and time outputs are not written; `compliant`
// and the version keep what was written before the failure.
XERA_EXPORT NUK_ReturnStatus XeraCompliance_GetComplianceDetail(
    XeraComplianceContext* handle, XeraUuid uuid, XeraConfigurationPolicy* expected,
    XeraConfigurationPolicy* actual, uint8_t* compliant, uint32_t* objectVersion, uint32_t* complianceType,
    uint32_t* dpHealthState, uint64_t* timeSinceInCompliance);
XERA_EXPORT NUK_ReturnStatus XeraCompliance_GetComplianceDetail_Extended(
    XeraComplianceContext* handle, XeraUuid uuid, XeraConfigurationPolicy* expected,
    XeraConfigurationPolicy* actual, uint8_t* compliant, uint32_t* objectVersion, uint32_t* complianceType,
    uint32_t* dpHealthState, uint64_t* timeSinceInCompliance);

// The compliance detail above, with `complianceType` required, and the object's space figures. An
// inaccessible object has all figures 0. The figures follow the smaller of the expected and actual
// failures tolerated; only components on healthy disks whose disk, cache device and host are not
// decommissioning count towards what the components hold. `usage` is required (NUK_BAD_PARAM).
//
// A failure of the compliance detail leaves both policies zero; a later failure (reading or walking the
// tree, a disk's host or cache device missing from the database) leaves them with the caller, to release
// as after success, and the figures zero.
XERA_EXPORT NUK_ReturnStatus XeraCompliance_GetSpaceUsageAndCompliance(
    XeraComplianceContext* handle, XeraUuid uuid, XeraConfigurationPolicy* expected,
    XeraConfigurationPolicy* actual, uint8_t* compliant, uint32_t* objectVersion, uint32_t* complianceType,
    uint32_t* dpHealthState, uint64_t* timeSinceInCompliance, XeraObjectSpaceUsage* usage);

// The placement database that the running library keeps current: every node and disk, and the objects
// that monitors follow. It stays the library's and lives until the last XeraCompliance_Deinit.
// NUK_NOT_INITIALIZED for a handle that is not running.
XERA_EXPORT NUK_ReturnStatus XeraCompliance_GetDatabase(XeraComplianceContext* handle, PxdbHandle** database);

// The same for the host's scripting layer.
XERA_EXPORT NUK_ReturnStatus XeraHealthCompliance_Init(XeraComplianceContext** handle);
XERA_EXPORT void XeraHealthCompliance_Deinit(XeraComplianceContext** handle);
XERA_EXPORT NUK_ReturnStatus XeraHealthCompliance_IsObjectAccessible(XeraComplianceContext* handle,
                                                                     XeraUuid uuid, uint8_t* accessible);
// The compliance detail without the type, the data-protection state or the time, and without asking the
// daemon.
XERA_EXPORT NUK_ReturnStatus XeraHealthCompliance_GetComplianceDetail(
    XeraComplianceContext* handle, XeraUuid uuid, XeraConfigurationPolicy* expected,
    XeraConfigurationPolicy* actual, uint8_t* compliant, uint32_t* objectVersion);
// With the type and the time, still without asking the daemon.
XERA_EXPORT NUK_ReturnStatus XeraHealthCompliance_GetComplianceDetail_Extended(
    XeraComplianceContext* handle, XeraUuid uuid, XeraConfigurationPolicy* expected,
    XeraConfigurationPolicy* actual, uint8_t* compliant, uint32_t* objectVersion, uint32_t* complianceType,
    uint64_t* timeSinceInCompliance);

}  // extern "C"
