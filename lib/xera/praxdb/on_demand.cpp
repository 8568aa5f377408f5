// Reads that go to the directory on demand, for objects that no subscription brings.

#include <memory>

#include "directory_reads.h"
#include "entry_handlers.h"
#include "pendra/log.h"
#include "require.h"
#include "subscription.h"
#include "tessr_describe.h"
#include "xera_pxdb_tessr.h"

namespace {

using enum TESSREntryType;

// Any owner, any revision, as the kernel side would look.
inline constexpr uint8_t kNonSubscribedFetchFlags = kPxdbFetchAnyRevision | kTessrQueryKernelOnly;

// A missing UUID counts as null.
bool Xera_UUIDIsNull(const XeraUuid* uuid) { return uuid == nullptr || uuid->IsNull(); }

// Frees through the type's own operation, so that an early return also releases what hangs off a
// half-built object.
struct FreeObject {
  void operator()(PxdbObject* object) const { Pxdb_FreePxdbObject(object); }
};
using ObjectPtr = std::unique_ptr<PxdbObject, FreeObject>;

}  // namespace

// Answers from the store when it can, and otherwise builds an object from the directory, one entry
// per subscription row of the type. An object built this way is not added to the store; the caller
// owns it. On failure after the store lookup, `*result` stays null.
NUK_ReturnStatus Pxdb_RetrieveNonSubscribedEntry(PxdbHandle* handle, uint32_t type, const XeraUuid* uuid,
                                                 PxdbObject** result) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(result != nullptr, "result != NULL");
  REQUIRE_CONDITION(type < PxdbObjectMax);
  REQUIRE_CONDITION(!Xera_UUIDIsNull(uuid));
  *result = nullptr;
  {
    // The shared lock ends with this block, so the directory reads below do not hold up writers. A
    // status other than NUK_NOT_FOUND, success included, is final.
    const std::shared_lock lock(Pxdb_Lock(handle));
    const NUK_ReturnStatus status = Pxdb_RetrieveEntryNoLock(handle, uuid, result);
    if (status != NUK_NOT_FOUND) {
      return status;
    }
  }
  const auto objectType = static_cast<PxdbObjectType>(type);
  const PxdbSubscriptionRow* rows[kPxdbMaxRowsPerObject];
  uint32_t rowCount = 0;
  if (!PxdbRows_ForObjectType(objectType, rows, &rowCount)) {
    return NUK_BAD_PARAM;
  }
  PxdbObject* allocated = nullptr;
  NUK_ReturnStatus status = Pxdb_AllocPxdbObject(objectType, &allocated);
  if (status != NUK_OK) {
    return status;
  }
  ObjectPtr object(allocated);
  for (uint32_t i = 0; i < rowCount; ++i) {
    const PxdbSubscriptionRow& row = *rows[i];
    PxdbEntryPtr entry;
    // One entry that cannot be fetched fails the whole call, even when earlier rows have already
    // filled part of the object.
    status = Pxdb_FetchEntry(row.entryType, *uuid, nullptr, kNonSubscribedFetchFlags, &entry);
    if (status != NUK_OK) {
      return status;
    }
    uint8_t changed = 0;
    if (i == 0) {
      // The object is not stored, so it counts in none of the handle's totals.
      status = row.update(nullptr, entry.get(), object.get(), &changed, 1);
    } else {
      // Later rows are handed the real handle, so their update runs under the write lock. The
      // first row passes a null handle and needs none.
      const PxdbWriteLock lock(Pxdb_Lock(handle));
      status = row.update(handle, entry.get(), object.get(), &changed, 0);
    }
    if (status != NUK_OK) {
      Log("Failed to construct PxdbObject: %s\n", NUK_ReturnStatusToString(status));
      return status;
    }
    // Set after each row, so with several rows the owner that remains is that of the last row's
    // entry.
    object->header.type = objectType;
    object->header.uuid = entry->uuid;
    object->header.owner = entry->owner;
  }
  *result = object.release();
  return NUK_OK;
}

// Returns at once when the store already has the UUID. Otherwise the composite is assembled from
// its directory entries without holding the lock across the whole work, and the lock is taken for
// the final add.
NUK_ReturnStatus Pxdb_AddComposite(XeraUuid uuid, PxdbHandle* handle) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  {
    const std::shared_lock lock(Pxdb_Lock(handle));
    const PxdbObject* cached = nullptr;
    const NUK_ReturnStatus status = Pxdb_RetrieveEntryReadOnly(handle, &uuid, &cached);
    if (status != NUK_NOT_FOUND) {
      return status;
    }
  }
  PxdbEntryPtr entry;
  NUK_ReturnStatus status =
      Pxdb_FetchEntry(static_cast<uint8_t>(ZOB_OBJECT), uuid, nullptr, kPxdbFetchLatest, &entry);
  if (status != NUK_OK) {
    Log("Failed to lookup ZOB_OBJECT tableEntry in TESSR: %s\n", NUK_ReturnStatusToString(status));
    return status;
  }
  PxdbObject* allocated = nullptr;
  if ((status = Pxdb_AllocPxdbObject(PxdbObjectComposite, &allocated)) != NUK_OK) {
    return status;
  }
  ObjectPtr composite(allocated);
  composite->header.uuid = entry->uuid;
  composite->header.owner = entry->owner;
  PxdbCompositeInfo& info = *composite->info.composite;
  status = XERAZOB_UmshSingleConfiguration(&kXeraZobEvalNodeOps, nullptr, Pxdb_EntryValue(entry.get()),
                                           entry->valueLength, &info.config);
  if (status != NUK_OK) {
    Log("Cannot unmarshal configuration for object %svalueLength=%u: %s\n",
        Pxdb_DescribeEntry(entry.get()).c_str(), entry->valueLength, NUK_ReturnStatusToString(status));
    return status;
  }
  Pxdb_SettleTree(info.config);
  // As the subscription's handler counts them, so both ways of adding a composite agree.
  info.memberCount = Pxdb_CountMembers(info.config);
  // Both parts start out marked as missing. The results of the two lookups are ignored, so a
  // composite that has no policy or status entry is still added.
  info.inCom = kPxdbIncompleteNoPolicy | kPxdbIncompleteNoConfigStatus;
  (void)Pxdb_ApplyIfPresent(handle, composite.get(), POLICY, PxdbHandle_Policy);
  info.policyState = XeraConfigurationPolicyState{};
  (void)Pxdb_ApplyIfPresent(handle, composite.get(), CONFIG_STATUS, PxdbHandle_PolicyState);

  // Declared after `composite`, so if the add fails the lock is released first and the object is
  // freed outside it.
  const PxdbWriteLock lock(Pxdb_Lock(handle));
  if ((status = Pxdb_AddEntryNoLock(handle, composite.get())) == NUK_OK) {
    // A stored composite belongs to the store, so the smart pointer must let go of it or it would
    // be freed twice.
    composite.release();
  }
  return status;
}
