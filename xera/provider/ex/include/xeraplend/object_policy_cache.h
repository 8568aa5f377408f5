#pragma once

// The storage-policy profile of every object whose POLICY entry this node owns, kept current from the
// cluster directory.
//
// The first query fills the cache and subscribes to this node's POLICY entries; the subscription's
// callback, on the directory client's poll thread, keeps it in step from then on. A folded backlog of
// notifications (NUK_EOVERFLOW) makes the callback read every entry again. When the subscription ends
// (the directory went inactive), a fill cannot subscribe (there is no directory device, say) or read the
// directory to its end, or the host leaves the cluster (XeraObjProfCacheCleanup), the cache is
// uninitialised and the next query fills it again; sequence numbers never restart. A query whose fill
// failed answers from the empty cache.
//
// An object whose entry vanished while its ownership passes between nodes stays until the transfer is
// over: its removal is retried every 30 s on the thread pool.
//
// Locking: readers hold the lock shared and get copies; the fill, the callback, the retry and the
// clean-up hold it exclusively, and every directory read that decides what the cache holds is made under
// it, so an update and a removal of the same object cannot overtake each other. The lock ranks above the
// provider's locks, since a configuration update empties the cache while it holds them, and no provider
// lock is taken under it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lindrel/lockable.h"
#include "lindrel/ref.h"
#include "status/return_status.h"
#include "tessr_entry.h"

namespace Plendsvc {

// One cached object, shared by both maps. The sequence number is given when the item is made and kept
// for its life: it is the paging cursor of the associated-objects query.
struct XeraObjProfItem {
  uint32_t sequence = 0;
  std::string objectUuid;
  std::string profileId;
  int32_t generation = 0;
};

class XeraObjProfCache final : public Lindrel::System::RWLockableObjectImpl {
 public:
  // How often a removal is tried again while the object's ownership moves.
  static constexpr int64_t kRemovalRetryMicroseconds = 30'000'000;

  // The process's cache: made on first use and kept until the process ends, so that no late directory
  // callback or timer finds it gone.
  static Lindrel::Ref<XeraObjProfCache> Process();

  XeraObjProfCache();
  ~XeraObjProfCache() override;

  // Fills the cache unless it is initialised; takes the lock exclusively for that. A fill that fails, for
  // want of a directory too, is logged and leaves the cache empty.
  void EnsureFilled();

  // Copies of the items of these objects, in their order; empty for an object the cache does not hold.
  std::vector<std::optional<XeraObjProfItem>> FindObjects(const std::vector<std::string>& uuids) const;
  // Copies of at most `limit` items of the profile whose sequence number is at least `start`, in ascending
  // sequence number, less those of another generation when `generation` is set.
  std::vector<XeraObjProfItem> FindProfileItems(const std::string& profileId,
                                                std::optional<int32_t> generation, int32_t start,
                                                int32_t limit) const;

  // The initial fill; the caller holds the lock exclusively and calls it only while uninitialised.
  void XeraObjProfCacheInit();
  // Empties the cache and ends its subscription; the host has left the cluster.
  void XeraObjProfCacheCleanup();
  // Reads one POLICY entry again, by its header.
  void XeraObjProfUpdate(const TESSREntryHeader& header);
  // Drops an object whose POLICY entry vanished, once no other node is taking it over; with `retry`, the
  // timer's pass over the objects still pending, and `uuidText` is not used.
  void XeraObjProfRemove(const std::string& uuidText, bool retry);

  // For tests.
  bool IsInitialized() const;
  size_t PendingRemovals() const;

 private:
  struct Subscription;
  using ItemRef = std::shared_ptr<XeraObjProfItem>;
  using ProfileItems = std::map<uint32_t, ItemRef>;  // By sequence number.

  static void XeraObjProfCacheCallback(void* context, const TESSREntryHeader* header, uint32_t length,
                                       NUK_ReturnStatus status);
  void OnNotification(Subscription* subscription, const TESSREntryHeader* header, NUK_ReturnStatus status);

  // With the lock held exclusively.
  void UpdateLocked(const TESSREntryHeader& header);
  void RemoveLocked(const std::string& uuidText, bool retry);
  bool ScanEntriesLocked();
  void ClearLocked();
  // Uninitialised and empty, and its subscription ended.
  void AbandonLocked();
  void AddItemLocked(const std::string& uuid, const std::string& profileId, int32_t generation);
  void MoveItemLocked(const ItemRef& item, const std::string& profileId);
  void EraseItemLocked(const ItemRef& item);
  bool TryRemoveLocked(const std::string& uuidText);
  void ArmRetryLocked();

  // Guarded by the lock.
  bool initialized_ = false;
  uint32_t nextSequence_ = 0;
  std::map<std::string, ItemRef> itemsByObject_;
  std::map<std::string, ProfileItems> itemsByProfile_;
  std::set<std::string> pendingRemovals_;
  bool retryArmed_ = false;
  // The live subscription, which its last callback frees; null while there is none.
  Subscription* subscription_ = nullptr;
};

// Empties the process's cache after the host has left the cluster.
void XeraObjProfCacheCleanup();

}  // namespace Plendsvc
