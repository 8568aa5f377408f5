/*
 * Translates between policy classes and their names through one table, so both directions agree.
 * Each lookup scans it from the top and returns at the first match.
 */
#include <cstring>

#include "xera_policy.h"

namespace {

struct ClassName {
  XeraPolicyClass policyClass;
  const char* name;
};

// In the order in which a name is matched.
constexpr ClassName kClassNames[] = {
    {XeraPolicyClass::kCluster, "cluster"},
    {XeraPolicyClass::kVdisk, "vdisk"},
    {XeraPolicyClass::kVmNamespace, "vmnamespace"},
    {XeraPolicyClass::kVmSwap, "vmswap"},
    {XeraPolicyClass::kVmem, "vmem"},
};

constexpr char kUnknownClass[] = "unknown";

}  // namespace

const char* XERA_PolicyClassToString(XeraPolicyClass policyClass) {
  for (const ClassName& entry : kClassNames) {
    if (entry.policyClass == policyClass) {
      return entry.name;
    }
  }
  return kUnknownClass;
}

XeraPolicyClass XERA_StringToPolicyClass(const char* text) {
  if (text == nullptr) {
    return XeraPolicyClass::kUnknown;
  }
  for (const ClassName& entry : kClassNames) {
    // The match is exact, including case: "vmswap" is found, "VmSwap" is not. "unknown" has no
    // entry either and ends up as kUnknown below.
    if (std::strcmp(entry.name, text) == 0) {
      return entry.policyClass;
    }
  }
  return XeraPolicyClass::kUnknown;
}
