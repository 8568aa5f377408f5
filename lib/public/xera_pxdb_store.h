#pragma once

// The store of the placement database: one map from object UUID to object per handle, guarded by the
// handle's read-write lock, with queries over it and a dump file that carries its objects.
//
// The store owns its objects and frees each one when it is deleted, replaced or destroyed. Operations
// whose name ends in NoLock, and Pxdb_RetrieveEntryReadOnly, expect the caller to hold the lock (the write
// lock for those that change the store) whenever another thread may use the store; the others take it
// themselves. The lock is Pxdb_Lock of xera_pxdb_handle.h. A stored object is only read under the read lock:
// nothing that runs under it (queries, clones, dumps, visits) writes into a stored object or its tree.
//
// A null handle, and a null argument that an operation requires, stops the process with
// "<operation>: Condition violated: <condition>".

#include <cstdint>

#include "base/export.h"
#include "base/uuid.h"
#include "pendra/mem_pool.h"
#include "status/return_status.h"
#include "xera_expr_builder.h"
#include "xera_expr_fields.h"
#include "xera_pxdb.h"

struct PxdbHandle;
struct PxdbFilterStats;
struct PxdbFilterEntry;

// Called when the handle's last subscription record is gone. May be null.
using PxdbAllGoneFn = void (*)(void* context);
// The subscribers' view of a change: a copy of the object (or null) that the database frees after the
// call, a PxdbChange code and the subscriber's context. Called without the lock.
using PxdbNotifyFn = void (*)(PxdbObject* object, uint32_t change, void* context);

// `mode` of Pxdb_Create.
inline constexpr uint8_t kPxdbHandleOnDeliveringThread = 0;  // Notifications run where they arrive.
inline constexpr uint8_t kPxdbHandleOnPollLoop = 1;          // Each is handed to the process's poll loop.

// The name and rank of every handle's lock.
inline constexpr char kPxdbLockName[] = "praxDBLock";
inline constexpr uint32_t kPxdbLockRank = 0xFF000000;
// The size for which a store's map is created.
inline constexpr uint32_t kPxdbMapEntries = 4096;

// Visits get the key, the address of the stored object pointer and their context.
using PxdbForEachFn = void (*)(const XeraUuid* key, PxdbObject** object, void* context);
// Runs under the read lock on the stored object: it may change only what no concurrent reader relies on.
using PxdbTestAndSetFn = void (*)(void* argument, PxdbObject* object);

// A filter keeps the object by answering true. It runs under the query's read lock, so it reads other
// objects through Pxdb_RetrieveEntryReadOnly and writes no stored object. `stats` may be null.
using PxdbFilterFn = bool (*)(PxdbHandle* handle, const PxdbObject* object, void* argument,
                              PxdbFilterStats* stats, const PxdbFilterEntry* entry);
// A comparison for the standard library's sort: the addresses of two `const PxdbObject*`, and a result
// below, at or above 0.
using PxdbSorterFn = int (*)(const void* a, const void* b);

struct PxdbFilterEntry {
  uint8_t on;  // Entries that were removed stay in the array with 0.
  PxdbFilterFn filter;
  void* argument;
};

// Lives in its pool, which also holds its filter array and the query's result array.
struct PxdbQuery {
  PxdbFilterEntry* filters;
  uint32_t count;       // Entries in use.
  uint32_t capacity;    // Entries allocated.
  PxdbSorterFn sorter;  // Null for the map's order.
  MemPool* mp;
  PxdbFilterStats* stats;  // Given to every filter; may be null.
};

// The filter array grows by this many entries when it is full.
inline constexpr uint32_t kPxdbQueryFilterGrowth = 16;
// A query's list of matches grows by this many pointers at a time.
inline constexpr uint32_t kPxdbQueryMatchGrowth = 128;

// The dump file. Its binary form is limited to this size both ways.
inline constexpr char kPxdbDumpHeader[] = "PRAX Database Dump v1.0";
inline constexpr uint32_t kPxdbDumpMaxSize = 5 * 1024 * 1024;

// What a dump's fill function works with: it appends to the open builder and leaves its first failure in
// `status`, which is NUK_OK on entry.
struct PxdbDumpFillContext {
  NUK_ReturnStatus status;
  XeraExprBuilder* builder;
};
// The fill function's result is not used; `status` is.
using PxdbDumpFillFn = NUK_ReturnStatus (*)(void* argument, PxdbDumpFillContext* context);

extern "C" {

// Handles.

// NUK_OK and an empty store; NUK_NO_MEMORY when the handle or its map cannot be allocated; NUK_FAILURE
// when the lock cannot be created. Nothing stays allocated on failure and `*handle` is then null.
XERA_EXPORT NUK_ReturnStatus Pxdb_Create(PxdbHandle** handle, uint8_t mode, PxdbAllGoneFn allGone,
                                         void* allGoneContext, PxdbNotifyFn notify, void* notifyContext);
// Frees every object, the map and the handle. Ignores null. The handle's subscriptions must be gone.
XERA_EXPORT void Pxdb_Destroy(PxdbHandle* handle);

// Whole stores.

// Copies every object whose Pxdb_TypeBit is in `typeMask` into `dest`, which no other thread may use yet,
// and gives `dest` the source's deduplication group count. Stops at, and returns, the first failure.
XERA_EXPORT NUK_ReturnStatus Pxdb_Clone(PxdbHandle* source, PxdbHandle* dest, uint32_t typeMask);
// Moves every object of `source` into `dest`, where an object of the same UUID is replaced (a node or disk
// carrying the replaced one's decommissioning state as its `prevDecomState`), then destroys `source`.
// Stops moving at the first failure and returns it; the objects not moved are freed with the source.
XERA_EXPORT NUK_ReturnStatus Pxdb_UpdateTable(PxdbHandle* dest, PxdbHandle* source);
XERA_EXPORT uint32_t Pxdb_CountEntries(PxdbHandle* handle);
// In the map's order. The callback must not add or delete objects.
XERA_EXPORT void Pxdb_ForEachEntry(PxdbHandle* handle, PxdbForEachFn callback, void* context);
XERA_EXPORT void Pxdb_ForEachEntryNoLock(PxdbHandle* handle, PxdbForEachFn callback, void* context);

// Objects.

// NUK_OK and a copy that the caller frees with Pxdb_FreePxdbObject; NUK_NOT_FOUND and null when absent; or
// the copy's failure and null.
XERA_EXPORT NUK_ReturnStatus Pxdb_RetrieveEntry(PxdbHandle* handle, const XeraUuid* uuid,
                                                PxdbObject** result);
XERA_EXPORT NUK_ReturnStatus Pxdb_RetrieveEntryNoLock(PxdbHandle* handle, const XeraUuid* uuid,
                                                      PxdbObject** result);
// The stored object itself, valid while the caller holds the lock; NUK_NOT_FOUND and null when absent.
XERA_EXPORT NUK_ReturnStatus Pxdb_RetrieveEntryReadOnly(PxdbHandle* handle, const XeraUuid* uuid,
                                                        const PxdbObject** result);
// Calls `function(argument, stored object)` under the read lock; NUK_NOT_FOUND when absent.
XERA_EXPORT NUK_ReturnStatus Pxdb_TestAndSetEntry(PxdbHandle* handle, const XeraUuid* uuid,
                                                  PxdbTestAndSetFn function, void* argument);
// Stores the object under its UUID and takes it over; an object stored under that UUID before is freed.
// NUK_NO_MEMORY when the map cannot grow: nothing changes and the object stays the caller's.
XERA_EXPORT NUK_ReturnStatus Pxdb_AddEntry(PxdbHandle* handle, PxdbObject* object);
XERA_EXPORT NUK_ReturnStatus Pxdb_AddEntryNoLock(PxdbHandle* handle, PxdbObject* object);
// Removes and frees the object; NUK_NOT_FOUND when absent.
XERA_EXPORT NUK_ReturnStatus Pxdb_DeleteEntry(PxdbHandle* handle, const XeraUuid* uuid);
XERA_EXPORT NUK_ReturnStatus Pxdb_DeleteEntryNoLock(PxdbHandle* handle, const XeraUuid* uuid);
// Replaces the stored object of the same UUID with `object`, which the store takes over. NUK_NOT_FOUND
// when none was stored: nothing is stored and the object stays the caller's. The locked form holds the
// write lock once for the removal and the addition, so no reader finds the object absent meanwhile.
XERA_EXPORT NUK_ReturnStatus Pxdb_UpdateEntry(PxdbHandle* handle, PxdbObject* object);
XERA_EXPORT NUK_ReturnStatus Pxdb_UpdateEntryNoLock(PxdbHandle* handle, PxdbObject* object);
// Re-reads the object from the directory (composites and disks; other types are stored again unchanged)
// and replaces the stored one. Takes the lock itself; call it without the lock.
XERA_EXPORT NUK_ReturnStatus Pxdb_RefreshEntry(PxdbHandle* handle, const XeraUuid* uuid);

// Queries.

// NUK_OK and an empty query in `mp`; NUK_NO_MEMORY when the pool cannot allocate it.
XERA_EXPORT NUK_ReturnStatus Pxdb_QueryInit(MemPool* mp, PxdbSorterFn sorter, PxdbFilterStats* stats,
                                            PxdbQuery** query);
// Appends an active filter; NUK_NO_MEMORY, and the query unchanged, when the array cannot grow.
XERA_EXPORT NUK_ReturnStatus Pxdb_QueryAppendFilter(PxdbQuery* query, PxdbFilterFn filter, void* argument);
// Deactivates every entry with this filter and argument.
XERA_EXPORT void Pxdb_QueryRemoveFilter(PxdbQuery* query, PxdbFilterFn filter, void* argument);
// Ignores null. The results stay in the pool.
XERA_EXPORT void Pxdb_QueryRelease(PxdbQuery* query);
// The UUIDs of the objects that pass every active filter, in the sorter's order, in an array from the
// query's pool; capacity and count are the number of matches, and with none the array is null. Takes the
// read lock for the whole run. NUK_NO_MEMORY when the matches or their array cannot be allocated; when
// only the matches ran short, `*result` holds those found before, in the map's order.
XERA_EXPORT NUK_ReturnStatus Pxdb_Query(PxdbHandle* handle, PxdbQuery* query, XeraConfigUuidList* result);

// Process-wide switches and counters.

// Turns the entry handlers' trace records on; off at start.
XERA_EXPORT void Pxdb_EnableTrace();
XERA_EXPORT void Pxdb_DisableTrace();
XERA_EXPORT bool Pxdb_IsTraceEnabled();
// Logs the directory update counters and sets them to 0.
XERA_EXPORT void Pxdb_DumpTessrStats();

// Deduplication groups: cache disks of disk groups with deduplication across the group.
XERA_EXPORT bool Pxdb_IsDedupEnabled(PxdbHandle* handle);
XERA_EXPORT void Pxdb_IncrementDedupDgCount(PxdbHandle* handle);
// Stays at 0.
XERA_EXPORT void Pxdb_DecrementDedupDgCount(PxdbHandle* handle);

// Dump files.

// Writes the expression that `fill` builds, inside a list that opens with kPxdbDumpHeader, to `path` in
// the converter's text form. The file is opened only once the expression is complete. Logs a failure once
// and returns it: NUK_NO_MEMORY, a builder's status (NUK_BUF_TOO_SMALL beyond kPxdbDumpMaxSize), the fill's
// status, or NUK_IO_ERROR. A partly written file is left as it is.
XERA_EXPORT NUK_ReturnStatus Pxdb_DumpToFile(const char* path, PxdbDumpFillFn fill, void* argument);
// The fill function for one store (`handle` is its PxdbHandle): every object but components, under the
// store's read lock.
XERA_EXPORT NUK_ReturnStatus Pxdb_DumpTableToFile(void* handle, PxdbDumpFillContext* context);
// Adds the objects of a dump file to the store; logs a failure once and returns it.
XERA_EXPORT NUK_ReturnStatus Pxdb_LoadFromFile(PxdbHandle* handle, const char* path);
// Adds the objects of a dump's binary form to the store under its write lock, each replacing (and
// freeing) a stored object of its UUID. NUK_BAD_PARAM for anything but a list that opens with the header
// string and holds only objects; the objects read before a malformed one stay in the store.
XERA_EXPORT NUK_ReturnStatus Pxdb_Load(PxdbHandle* handle, const void* buffer, uint32_t length);

}  // extern "C"

// Internal to the health library: what advances the counters of Pxdb_DumpTessrStats.

// One directory notification handled, in `processingMicros` microseconds.
void Pxdb_CountTessrUpdate(uint64_t processingMicros);
// One subscription that lost notifications.
void Pxdb_CountTessrOverflow();
