#pragma once

// XeraConfigurationPolicy: a read-only view of one cluster object's policy state. The type's constructor
// makes a zero-filled instance; code outside this module fills the data area in place, so its layout is
// fixed. Reading an attribute other than those of the table in policy_object.cpp raises a RuntimeError,
// the interpreter's special names included.

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "xera_policy_record.h"

namespace Xera::HealthBindings {

struct PolicyObject {
  PyObject_HEAD XeraConfigurationPolicy actualPolicy;
  XeraConfigurationPolicy expectedPolicy;
  uint8_t compliant;         // Non-zero for true.
  uint8_t objectAccessible;  // Non-zero for true.
  uint8_t reserved[2];
  uint32_t objectVersion;
  uint32_t complianceType;  // kComplianceTypes in policy_object.cpp; 0 is none.
  uint32_t reserved2;
  int64_t timeSinceInCompliance;
};
static_assert(sizeof(PyObject) == 16 && sizeof(PolicyObject) == 1384);
static_assert(offsetof(PolicyObject, actualPolicy) == 16 &&
              offsetof(PolicyObject, expectedPolicy) == 16 + 672);
static_assert(offsetof(PolicyObject, compliant) == 16 + 1344 &&
              offsetof(PolicyObject, objectAccessible) == 16 + 1345);
static_assert(offsetof(PolicyObject, objectVersion) == 16 + 1348 &&
              offsetof(PolicyObject, complianceType) == 16 + 1352);
static_assert(offsetof(PolicyObject, timeSinceInCompliance) == 16 + 1360);

// The policy attributes that the view reads, where the filler writes them.
static_assert(offsetof(XeraConfigurationPolicy, stripeWidth) == 24 &&
              offsetof(XeraConfigurationPolicy, cacheReservation) == 32 &&
              offsetof(XeraConfigurationPolicy, proportionalCapacity) == 188 &&
              offsetof(XeraConfigurationPolicy, hostFailuresToTolerate) == 200 &&
              offsetof(XeraConfigurationPolicy, forceProvisioning) == 260);

// The type, made ready on the first call; null with a Python error when it cannot be.
PyTypeObject* ReadyPolicyType();

}  // namespace Xera::HealthBindings
