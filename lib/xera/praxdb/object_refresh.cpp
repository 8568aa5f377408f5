// Reading a composite or a disk again from the directory. Each step finds the newest entry of its type
// under the object's UUID, whatever its owner, reads it and releases it at once; a failing step ends the
// refresh and keeps what the steps before it replaced.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "object_ops.h"
#include "object_parts.h"
#include "pendra/log.h"
#include "tessr_entry_ptr.h"
#include "tessr_lib.h"
#include "uuid_log.h"
#include "xera_entry_payload_desc.h"
#include "xera_expr_marshal.h"
#include "xera_policy.h"
#include "xera_policy_desc.h"

namespace {

using EntryPtr = TessrEntryPtr;

NUK_ReturnStatus FindNewest(TESSREntryType type, const XeraUuid& uuid, EntryPtr* found) {
  TESSRQuery query{};
  query.uuid = uuid;
  query.type = static_cast<uint8_t>(type);
  query.flags = kTessrQueryAnyOwner | kTessrQueryAnyRevision;
  return Tessr_FindWholeEntry(query, found);
}

const void* ValueOf(const EntryPtr& entry) { return entry.get() + 1; }

// Reads the entry's value into a fresh record, which replaces `target` only when the read succeeds.
template <typename Record>
NUK_ReturnStatus Replace(const EntryPtr& entry, const ExprMshFieldDesc* desc, const char* name,
                         bool attributes, Record* target) {
  Record fresh{};
  const NUK_ReturnStatus status =
      attributes ? ExprMsh_UmshSingleAttributeList(&exprDefaultAlloc, desc, ValueOf(entry),
                                                   entry->valueLength, name, &fresh)
                 : ExprMsh_UmshSingleStructure(&exprDefaultAlloc, desc, ValueOf(entry), entry->valueLength,
                                               name, &fresh);
  if (status != NUK_OK) {
    return status;
  }
  Pxdb::FreeRecord(desc, target);
  std::memcpy(static_cast<void*>(target), &fresh, sizeof fresh);
  return NUK_OK;
}

// The newest entry of that type for a composite; a failed lookup is logged under the entry's name.
NUK_ReturnStatus FindCompositeEntry(TESSREntryType type, const char* name, const PxdbObject& object,
                                    EntryPtr* entry) {
  const NUK_ReturnStatus status = FindNewest(type, object.header.uuid, entry);
  if (status != NUK_OK) {
    Log("Failed to lookup %s entry in TESSR: %s\n", name, NUK_ReturnStatusToString(status));
  }
  return status;
}

NUK_ReturnStatus RefreshTree(PxdbObject* object) {
  PxdbCompositeInfo& info = *object->info.composite;
  EntryPtr entry;
  NUK_ReturnStatus status = FindCompositeEntry(TESSREntryType::ZOB_OBJECT, "ZOB_OBJECT", *object, &entry);
  if (status != NUK_OK) {
    return status;
  }
  object->header.owner = entry->owner;
  Pxdb_FreeTree(info.config);
  info.config = nullptr;
  status = XERAZOB_UmshSingleConfiguration(&kPxdbTreeOps, nullptr, ValueOf(entry), entry->valueLength,
                                           &info.config);
  if (status != NUK_OK) {
    Log("Cannot unmarshal configuration for object " PXDB_UUID_FORMAT " %s\n",
        PXDB_UUID_ARGS(object->header.uuid), NUK_ReturnStatusToString(status));
    return status;
  }
  info.memberCount = Pxdb_CountMembers(info.config);
  return NUK_OK;
}

NUK_ReturnStatus RefreshPolicyState(PxdbObject* object) {
  PxdbCompositeInfo& info = *object->info.composite;
  EntryPtr entry;
  NUK_ReturnStatus status =
      FindCompositeEntry(TESSREntryType::CONFIG_STATUS, "CONFIG_STATUS", *object, &entry);
  if (status != NUK_OK) {
    return status;
  }
  info.prevPolicyState = info.policyState;
  status = Replace(entry, kXeraConfigurationPolicyStateDesc, kXeraConfigurationPolicyStateName, true,
                   &info.policyState);
  if (status != NUK_OK) {
    Log("Cannot unmarshal config_status for object " PXDB_UUID_FORMAT " %s\n",
        PXDB_UUID_ARGS(object->header.uuid), NUK_ReturnStatusToString(status));
  }
  return status;
}

NUK_ReturnStatus RefreshPolicy(PxdbObject* object) {
  PxdbCompositeInfo& info = *object->info.composite;
  EntryPtr entry;
  NUK_ReturnStatus status = FindCompositeEntry(TESSREntryType::POLICY, "ZOB_POLICY", *object, &entry);
  if (status != NUK_OK) {
    return status;
  }
  XeraConfigurationPolicy fresh{};
  status = ExprMsh_UmshSingleAttributeList(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, ValueOf(entry),
                                           entry->valueLength, kXeraConfigurationPolicyName, &fresh);
  if (status != NUK_OK) {
    Log("Cannot unmarshal policy for object " PXDB_UUID_FORMAT " %s\n", PXDB_UUID_ARGS(object->header.uuid),
        NUK_ReturnStatusToString(status));
    return status;
  }
  XeraHealthPolicy_Dealloc(&info.policy);
  info.policy = fresh;
  return NUK_OK;
}

// One of the disk's entries that must be there.
struct DiskPart {
  TESSREntryType type;
  const char* what;  // Follows the UUID in "Failed to find TESSR entry for disk <uuid>".
  const char* readFailure;
};

template <typename Record>
NUK_ReturnStatus RefreshRequiredPart(PxdbObject* object, const DiskPart& part, const ExprMshFieldDesc* desc,
                                     const char* name, Record* target, uint64_t* revision) {
  const XeraUuid& uuid = object->header.uuid;
  EntryPtr entry;
  NUK_ReturnStatus status = FindNewest(part.type, uuid, &entry);
  if (status != NUK_OK) {
    Log("Failed to find TESSR entry for disk " PXDB_UUID_FORMAT "%s %s\n", PXDB_UUID_ARGS(uuid), part.what,
        NUK_ReturnStatusToString(status));
    return status;
  }
  status = Replace(entry, desc, name, false, target);
  if (status != NUK_OK) {
    Log("%s" PXDB_UUID_FORMAT " %s\n", part.readFailure, PXDB_UUID_ARGS(uuid),
        NUK_ReturnStatusToString(status));
    return status;
  }
  *revision = entry->revision;
  return NUK_OK;
}

// One that may be absent, which ends the refresh without a failure.
template <typename Record>
NUK_ReturnStatus RefreshOptionalPart(PxdbObject* object, TESSREntryType type, const char* lookupFailure,
                                     const char* readFailure, const ExprMshFieldDesc* desc, const char* name,
                                     Record* target, uint64_t* revision, bool* absent) {
  const XeraUuid& uuid = object->header.uuid;
  EntryPtr entry;
  NUK_ReturnStatus status = FindNewest(type, uuid, &entry);
  if (status == NUK_NOT_FOUND) {
    *absent = true;
    return NUK_OK;
  }
  if (status != NUK_OK) {
    Log("%s" PXDB_UUID_FORMAT " %s\n", lookupFailure, PXDB_UUID_ARGS(uuid), NUK_ReturnStatusToString(status));
    return status;
  }
  status = Replace(entry, desc, name, false, target);
  if (status != NUK_OK) {
    Log("%s" PXDB_UUID_FORMAT " %s\n", readFailure, PXDB_UUID_ARGS(uuid), NUK_ReturnStatusToString(status));
    return status;
  }
  *revision = entry->revision;
  return NUK_OK;
}

constexpr DiskPart kDiskEntryPart{TESSREntryType::DISK, "", "Cannot unmarshal configuration for disk "};
constexpr DiskPart kDiskUsagePart{TESSREntryType::DISK_USAGE, " usage",
                                  "Cannot unmarshal usage entry for disk "};
constexpr DiskPart kDiskStatusPart{TESSREntryType::DISK_STATUS, " status",
                                   "Cannot unmarshal status entry for disk "};

}  // namespace

NUK_ReturnStatus Pxdb_RefreshComposite(PxdbObject* object) {
  NUK_ReturnStatus status = RefreshTree(object);
  if (status == NUK_OK) {
    status = RefreshPolicyState(object);
  }
  if (status == NUK_OK) {
    status = RefreshPolicy(object);
  }
  return status;
}

NUK_ReturnStatus Pxdb_RefreshDisk(PxdbObject* object) {
  PxdbDiskInfo& disk = *object->info.disk;
  NUK_ReturnStatus status = RefreshRequiredPart(object, kDiskEntryPart, kTessrDiskEntryDesc,
                                                kTessrDiskEntryName, &disk.entry, &disk.eRev);
  if (status == NUK_OK) {
    status = RefreshRequiredPart(object, kDiskUsagePart, kTessrDiskUsageDesc, kTessrDiskUsageName,
                                 &disk.usage, &disk.uRev);
  }
  if (status == NUK_OK) {
    status = RefreshRequiredPart(object, kDiskStatusPart, kTessrDiskStatusDesc, kTessrDiskStatusName,
                                 &disk.status, &disk.sRev);
  }
  bool absent = false;
  if (status == NUK_OK) {
    status =
        RefreshOptionalPart(object, TESSREntryType::DISK_INCOMING, "Failed to find incoming entry for disk ",
                            "Cannot unmarshal incoming entry for disk ", kTessrDiskIncomingDesc,
                            kTessrDiskIncomingName, &disk.incoming, &disk.iRev, &absent);
  }
  if (status == NUK_OK && !absent) {
    status =
        RefreshOptionalPart(object, TESSREntryType::DISK_OUTGOING, "Failed to find outgoing entry for disk ",
                            "Cannot unmarshal outgoing entry for disk ", kTessrDiskOutgoingDesc,
                            kTessrDiskOutgoingName, &disk.outgoing, &disk.oRev, &absent);
  }
  return status;
}
