#pragma once

// This node's decommission entry in the cluster directory, and the blocking directory operations on it.
//
// Directory writes and subscriptions complete later, on the directory's poll thread. A TESSRContext
// turns one of them into a blocking call: mark it pending, start the operation, wait until the
// completion callback hands it a status. A context carries one operation at a time; a second is
// refused with NUK_EALREADY instead of queueing. Nothing here takes the provider's object mutex, which
// the waiters of entry writes may hold.

#include <cstdint>
#include <vector>

#include "base/mutex.h"
#include "lindrel/logger.h"
#include "lindrel/object.h"
#include "status/return_status.h"
#include "tessr_entry.h"
#include "tessr_entry_ptr.h"
#include "xera_entry_payloads.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class TESSRContext : public Lindrel::ObjectImpl {
 public:
  // What the pending operation is: an unsubscribe ends only with the subscription's end.
  enum class Operation { kUpdate, kSubscribe, kUnsubscribe };

  // The owner receives the subscription's notifications.
  TESSRContext(XeraSystemNukProvider* owner, const Lindrel::Service::Logger& logger);

  // NUK_EALREADY, logged, when an operation is pending already. An unsubscribe from a subscription that
  // has ended already gives NUK_IS_DISABLED at once.
  NUK_ReturnStatus SetPending(Operation operation = Operation::kUpdate);
  void ClearPending();
  // Until the pending operation completes; its status.
  NUK_ReturnStatus WaitForCompletion();
  // Stores the status and wakes the waiter, who owns the context from then on: the caller must not
  // touch it afterwards. Without a pending operation it logs "No waiters" and changes nothing.
  void Complete(NUK_ReturnStatus status);
  // A subscription notification's outcome: while an unsubscribe is pending, only the subscription's
  // end (NUK_IS_DISABLED) completes it, so that a late entry update cannot end the wait early.
  void CompleteSubscription(NUK_ReturnStatus status);
  // Idle with status 0, whatever was pending.
  void Reset();

  bool IsPending() const;
  XeraSystemNukProvider* Owner() const { return owner_; }

 private:
  void CompleteLocked(NUK_ReturnStatus status);

  XeraSystemNukProvider* const owner_;
  const Lindrel::Service::Logger& logger_;
  mutable Platform::Mutex mutex_;
  Platform::CondVar condition_;
  // Guarded by mutex_.
  bool pending_ = false;
  NUK_ReturnStatus status_ = NUK_OK;
  Operation operation_ = Operation::kUpdate;
  bool ended_ = false;  // the last subscription has had its end (NUK_IS_DISABLED)
};

// A decommission entry as found: the whole entry and its record, whose list and report point into
// memory that the record owns. Frees both.
struct FoundDecomEntry {
  FoundDecomEntry() = default;
  FoundDecomEntry(const FoundDecomEntry&) = delete;
  FoundDecomEntry& operator=(const FoundDecomEntry&) = delete;
  ~FoundDecomEntry();

  TessrEntryPtr raw;
  TessrDecomStateEntry record{};
  bool decoded = false;
};

class DecomEntries {
 public:
  using Mode = XeraSystemProvider::HostDecommissionMode;
  using State = XeraSystemProvider::HostDecommissionState;

  explicit DecomEntries(XeraSystemNukProvider& provider);
  ~DecomEntries();
  DecomEntries(const DecomEntries&) = delete;
  DecomEntries& operator=(const DecomEntries&) = delete;

  // The two contexts of the provider: every write of this node's entry goes through the first, the
  // per-decommission subscription through the second.
  TESSRContext& NodeDecomContext() const { return *nodeDecomContext_; }
  TESSRContext& SubscriptionContext() const { return *subscriptionContext_; }
  // A context of its own for a timer or cancel path, while the node decommission context may be busy.
  Lindrel::Ref<TESSRContext> MakeTemporaryContext() const;
  void ResetContexts();

  // Publishes an update of `entry` (header and value, which stay valid until this returns) and waits
  // for its outcome. An update answered NUK_EXISTS is tried again every 3 s, ten times at most.
  NUK_ReturnStatus SetPendingAndUpdate(TESSREntryHeader* entry, TESSRContext& context);

  // The query of this node's decommission entry.
  static TESSRQuery MakeNodeDecomQuery();
  // Subscribes to this node's entry and waits for the decommission's outcome: 0 when it is done, the
  // placement daemon's error, NUK_ABORTED when it was ended or cancelled.
  NUK_ReturnStatus WaitForDecomCompletion();
  // A notification of the per-decommission subscription, on the directory's poll thread.
  uint32_t DecomEntryStatusUpdate(const TESSREntryHeader* entry, uint32_t size, uint32_t status);
  uint32_t DecomEntryStatusUpdate(const TESSREntryHeader* entry, uint32_t size, uint32_t status,
                                  TESSRContext& context);
  // The subscription's callback; its context is the subscription context of the process's provider.
  static void TESSRDecomEntryModified(void* context, const TESSREntryHeader* entry, uint32_t size,
                                      NUK_ReturnStatus status);

  // This node's entry, whole and decoded; logged on failure.
  NUK_ReturnStatus FindNodeDecomEntry(FoundDecomEntry& found) const;
  // The scalar fields, not the UUID, the list, updateNum or the report.
  static void CopyDecomEntry(const TessrDecomStateEntry& from, TessrDecomStateEntry& to);
  // This node's entry's scalar fields.
  NUK_ReturnStatus ReadNodeDecomEntry(TessrDecomStateEntry& record) const;
  // The first entry of any node whose code is active.
  bool FindActiveClusterDecomEntry(TessrDecomStateEntry& record) const;

  // Writes this node's entry through the node decommission context.
  NUK_ReturnStatus UpdateDecomEntry(uint32_t code, int32_t mode, uint32_t version);
  // A cancel request (code 9) amends the entry that the placement daemon wrote; any other code writes a
  // new record with the mode's job type.
  NUK_ReturnStatus UpdateDecomEntryInt(uint32_t code, int32_t mode, uint32_t version, TESSRContext& context);
  NUK_ReturnStatus WriteDecomEntry(const TessrDecomStateEntry& record, TESSRContext& context);

  // Leaves the outputs alone when the storage cluster is not enabled; a missing entry reads as not
  // decommissioned. Throws the fault of a failed read.
  void GetDecomStateInt(State& state, Mode* mode, uint32_t* version);
  // Not decommissioned unless some node's decommission is under way.
  void GetClusterDecomState(State& state);
  // NUK_BAD_PARAM for a code above 10 or an unknown job type.
  static NUK_ReturnStatus DecomEntryToState(const TessrDecomStateEntry& record, State& state, Mode* mode,
                                            uint32_t* version);

 private:
  // Through the subscription context. `subscribed` says whether the directory took the request, so
  // that only a subscription in place is ended.
  NUK_ReturnStatus SubscribeDecomEntry(const TESSRQuery& query, bool& subscribed);
  NUK_ReturnStatus UnsubscribeDecomEntry(const TESSRQuery& query);
  // The same for this node's entry.
  NUK_ReturnStatus SubscribeNodeDecomEntry(bool& subscribed);
  NUK_ReturnStatus UnsubscribeNodeDecomEntry();
  const Lindrel::Service::Logger& Log() const { return provider_.GetLogger(); }

  XeraSystemNukProvider& provider_;
  const Lindrel::Ref<TESSRContext> nodeDecomContext_;
  const Lindrel::Ref<TESSRContext> subscriptionContext_;
};

}  // namespace Plendsvc
