#pragma once

// The provider's standing subscriptions to the cluster directory and their callbacks.
//
// While the storage cluster is enabled on the host, the provider follows one fixed table of entry types:
// membership, nodes, host names, access generations, disks, this node's disk decommission entries, node
// decommission entries and, in a stretched cluster on a node that is no witness, this node's objects. The
// directory client runs the callbacks on its poll thread. They never take the object mutex: each hands its
// event to a collaborator, which queues a push or posts a work item, and only the disk callback does a
// directory lookup of its own. A subscription that fails is logged and skipped until the next subscribe;
// repeating a subscribe is harmless.

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/mutex.h"
#include "status/return_status.h"
#include "tessr_entry.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class DirectorySubscriptions {
 public:
  explicit DirectorySubscriptions(XeraSystemNukProvider& provider);
  ~DirectorySubscriptions();
  DirectorySubscriptions(const DirectorySubscriptions&) = delete;
  DirectorySubscriptions& operator=(const DirectorySubscriptions&) = delete;

  // Refreshes the host configuration and, when the storage cluster is enabled, installs the table. Runs
  // on the caller's thread, which may hold the object mutex.
  void SubscribeTESSR();
  // Removes every subscription of the table and marks the object cache not ready.
  void UnsubscribeTESSR();

  // The callbacks; the context is the provider. Each runs under the thread's operation id, or its own
  // name when there is none, and never lets an exception out to the directory client.
  static void TESSRMembershipUpdate(void* context, const TESSREntryHeader* entry, uint32_t size,
                                    NUK_ReturnStatus status);
  static void TESSRNodeUpdate(void* context, const TESSREntryHeader* entry, uint32_t size,
                              NUK_ReturnStatus status);
  static void TESSRHostnameUpdate(void* context, const TESSREntryHeader* entry, uint32_t size,
                                  NUK_ReturnStatus status);
  static void TESSRAccessUpdate(void* context, const TESSREntryHeader* entry, uint32_t size,
                                NUK_ReturnStatus status);
  static void TESSRDiskEntryUpdate(void* context, const TESSREntryHeader* entry, uint32_t size,
                                   NUK_ReturnStatus status);
  static void TESSRDiskDecomEntryUpdate(void* context, const TESSREntryHeader* entry, uint32_t size,
                                        NUK_ReturnStatus status);
  static void TESSRNodeDecommEntryUpdate(void* context, const TESSREntryHeader* entry, uint32_t size,
                                         NUK_ReturnStatus status);
  static void TESSRLocalObjectEntryUpdate(void* context, const TESSREntryHeader* entry, uint32_t size,
                                          NUK_ReturnStatus status);

 private:
  // How far each row's subscription is. The directory client ends one with NUK_IS_DISABLED some time after
  // it is unsubscribed, and until then answers a new subscribe of it with NUK_EXISTS: a subscribe waits
  // for that end first, or it would take the ending subscription for one in place.
  enum class RowState : uint8_t { kNone, kActive, kEnding };
  static constexpr size_t kRowCount = 8;

  void SubscribeTESSRInt();
  void UnsubscribeTESSRInt();
  NUK_ReturnStatus Subscribe(size_t row);
  void Unsubscribe(size_t row);
  // A callback of `row` was told that its subscription has ended.
  void NoteEnded(size_t row);

  template <typename Body>
  static void RunCallback(const char* name, size_t row, void* context, NUK_ReturnStatus status, Body body);

  XeraSystemNukProvider& provider_;
  // Taken with the object mutex held and on the poll thread, with nothing else taken under it.
  Platform::Mutex stateMutex_{"DirectorySubscriptions.state", ProviderLockRank::kSubscriptionState};
  Platform::CondVar ended_;
  std::array<RowState, kRowCount> rows_{};  // Guarded by stateMutex_.
};

}  // namespace Plendsvc
