#pragma once

// The host's SMART library (libquorl): the health parameters that disk devices report.
//
// The library is initialised once for the process (smart_init) and released again (smart_cleanup); it
// counts nothing, so a second smart_init while initialised changes nothing, and one smart_cleanup ends the
// initialisation for every caller. A device is opened by name and closed again; a handle opened before the
// library was released can no longer be read, only closed.
//
// Results are 0 or an errno value. Every call passes a fault point of its own name ("quorl.smart_open"),
// whose code becomes the call's result.
//
// Devices are files under "/var/run/drumel/quorl/devices", which the simulated host writes: a device's name,
// its leading "/" dropped, is its path there ("naa.5000c5" or "/dev/disks/naa.5000c5"); a name with an
// empty, "." or ".." part names no device. The file holds "key value" lines, the key a parameter's name
// joined by a dot to "value", "worst" or "threshold" (`smartdrivetemperature.value 38`), the value a decimal
// 32-bit signed number; a field without a line is not valid. The line "unreadable" makes every read of the
// device fail, as a device does that does not answer SMART commands.

#include <cstdint>

#include "base/export.h"

inline constexpr uint32_t kSmartParamCount = 13;

// The parameters' names, in the order of the bundle's entries, as the device files write them.
inline constexpr const char* kSmartParamNames[kSmartParamCount] = {
    "smarthealthstatus",         "smartmediawearoutindicator",
    "smartwriteerrorcount",      "smartreaderrorcount",
    "smartpoweronhours",         "smartpowercyclecount",
    "smartreallocatedsectorct",  "smartrawreaderrorrate",
    "smartdrivetemperature",     "smartdriveratedmaxtemperature",
    "smartwritesectorstotct",    "smartreadsectorstotct",
    "smartinitialbadblockcount",
};

// The bits of an entry's flag word: which of its fields the device reported.
inline constexpr uint32_t kSmartValueValid = 0x1;
inline constexpr uint32_t kSmartWorstValid = 0x2;
inline constexpr uint32_t kSmartThresholdValid = 0x4;

struct SmartParam {
  int32_t value;
  int32_t worst;
  int32_t threshold;
  uint32_t flags;
};

struct SmartParamBundle {
  SmartParam params[kSmartParamCount];
};
static_assert(sizeof(SmartParam) == 16 && sizeof(SmartParamBundle) == 208);

struct SmartDevice;

extern "C" {

// EALREADY when the library is initialised already.
XERA_EXPORT int smart_init();
// Does nothing when the library is not initialised.
XERA_EXPORT void smart_cleanup();

// A handle for the device, which smart_close frees. ENXIO when the library is not initialised; EINVAL for
// a null or malformed name; ENODEV when there is no such device.
XERA_EXPORT int smart_open(const char* device, SmartDevice** handle);
// Frees the handle, also after smart_cleanup and when it fails; EINVAL for null.
XERA_EXPORT int smart_close(SmartDevice* handle);

// Fills the whole bundle; on failure it is left as it was. ENXIO when the library is not initialised or
// has been released since the device was opened; EINVAL for a null argument; ENODEV when the device has
// gone; EIO when the device does not answer or answers with a malformed record.
XERA_EXPORT int smart_get_param_bundle(SmartDevice* handle, SmartParamBundle* bundle);

}  // extern "C"
