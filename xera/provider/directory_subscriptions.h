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

#include <cstdint>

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
  void SubscribeTESSRInt();
  void UnsubscribeTESSRInt();

  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
