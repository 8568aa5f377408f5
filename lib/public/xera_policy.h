#pragma once

// Policy classes and their default policies. A policy in a buffer is the attribute list of a
// XeraConfigurationPolicy; an in/out `length` is the buffer's size going in and the bytes written coming out.
// Nothing here locks, and writers of one class's file are not coordinated with each other or with readers.

#include <cstdint>

#include "base/export.h"
#include "status/return_status.h"
#include "xera_policy_desc.h"
#include "xera_policy_record.h"

enum class XeraPolicyClass : int32_t {
  kUnknown = 0,
  kCluster = 1,
  kVdisk = 2,
  kVmNamespace = 3,
  kVmSwap = 4,
  kVmem = 5,
};

extern "C" {

// A constant text; "unknown" for a number that is no class.
XERA_EXPORT const char* XERA_PolicyClassToString(XeraPolicyClass policyClass);
// kUnknown unless `text` is exactly a class's name.
XERA_EXPORT XeraPolicyClass XERA_StringToPolicyClass(const char* text);

// Rewrites the class's file with the policy's text form. A malformed policy gives the converter's status
// (NUK_BAD_PARAM) and leaves the file alone; NUK_FAILURE when the file cannot be written, which may leave it
// cut short.
XERA_EXPORT NUK_ReturnStatus XERA_SetDefaultPolicy(XeraPolicyClass policyClass, uint32_t length,
                                                   const void* policy);
// Leaves the class's file existing and empty.
XERA_EXPORT NUK_ReturnStatus XERA_ClearDefaultPolicy(XeraPolicyClass policyClass);
// The policy in the class's file. When that is missing, empty, unreadable or too big for the buffer, the
// result is that of XERA_CreateFakePolicy with the buffer's whole size.
XERA_EXPORT NUK_ReturnStatus XERA_GetDefaultPolicy(XeraPolicyClass policyClass, uint32_t* length,
                                                   void* buffer);
// The built-in policy: one host failure tolerated, and forced provisioning for swap and memory objects.
XERA_EXPORT NUK_ReturnStatus XERA_CreateFakePolicy(XeraPolicyClass policyClass, uint32_t* length,
                                                   void* buffer);

// Frees the record's texts and lists with exprDefaultAlloc. The record itself stays the caller's.
XERA_EXPORT void XeraHealthPolicy_Dealloc(XeraConfigurationPolicy* policy);

}  // extern "C"
