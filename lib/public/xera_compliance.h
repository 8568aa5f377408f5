#pragma once

// The compliance library: answers about single distributed objects (is it accessible) and object
// monitors that hear when an object's policy state changes.
//
// The first XeraCompliance_Init of the process starts a directory client with its own poll thread and a
// placement database of the library's own; later calls share them through a reference count, and the
// last XeraCompliance_Deinit stops them. The handle is the address of the running library context.
//
// Operations on a null handle, or one that was never started, give NUK_NOT_INITIALIZED. Any thread may
// call any operation. Monitor callbacks run on the directory client's poll thread with the library's
// lock held: they must return quickly and must not call XeraCompliance_Monitor, XeraCompliance_Release
// or XeraCompliance_Deinit.

#include <cstdint>

#include "base/export.h"
#include "base/uuid.h"
#include "status/return_status.h"

struct XeraComplianceContext;
struct PxdbHandle;

// A monitor's callback: the object's UUID and five values.
//   policy state changed to s:        s == 7, (s & 3) == 3, 0, bit 5 of s, bit 6 of s
//   the object's entry was removed:   0, 0, 1, 1, 0
//   removed as unhealthy (owner gone): 0, 0, 0, 1, 0
using XeraComplianceStatusCb = void (*)(const XeraUuid* uuid, uint8_t compliant, uint8_t accessible,
                                        uint8_t deleted, uint8_t gone, uint8_t bit6, void* argument);

extern "C" {

// NUK_OK and the running context; on failure the status (NUK_NO_MEMORY, NUK_FAILURE, or what starting
// the database or the directory client gave) and null, with nothing left running.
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

// The placement database that the running library keeps current: every node and disk, and the objects
// that monitors follow. It stays the library's and lives until the last XeraCompliance_Deinit.
// NUK_NOT_INITIALIZED for a handle that is not running.
XERA_EXPORT NUK_ReturnStatus XeraCompliance_GetDatabase(XeraComplianceContext* handle, PxdbHandle** database);

// The same for the host's scripting layer.
XERA_EXPORT NUK_ReturnStatus XeraHealthCompliance_Init(XeraComplianceContext** handle);
XERA_EXPORT void XeraHealthCompliance_Deinit(XeraComplianceContext** handle);
XERA_EXPORT NUK_ReturnStatus XeraHealthCompliance_IsObjectAccessible(XeraComplianceContext* handle,
                                                                     XeraUuid uuid, uint8_t* accessible);

}  // extern "C"
