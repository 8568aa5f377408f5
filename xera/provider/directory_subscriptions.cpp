// The provider's subscription table and the callbacks that the directory client runs on its poll thread.

#include "directory_subscriptions.h"

#include <chrono>
#include <exception>
#include <iterator>
#include <mutex>
#include <string>

#include "config_cache.h"
#include "disk_decom_tracker.h"
#include "node_fitness.h"
#include "notification_queue.h"
#include "pybrel/op_id.h"
#include "tessr_entry_ptr.h"
#include "tessr_lib.h"
#include "xera_entry_payload_desc.h"
#include "xera_expr_marshal.h"
#include "xeralib/nukctl.h"
#include "xeraplend/tessr_util.h"
#include "xeraplend/work_items.h"

namespace Plendsvc {

using Lindrel::Ref;
using NukCtl::Xera::XeraUtil;

namespace {

using Callback = TESSRSubscriptionCallback;

// A row's index in this table is the row number that Subscribe, Unsubscribe, NoteEnded and rows_
// share, so the table and that array must keep the same length.
struct Row {
  TESSREntryType type;
  bool ownedByThisNode;  // else every owner's entries
  Callback callback;
  const char* failure;  // the error line of a failed subscription
};

// Subscribed in this order. The local-object row, the last, is only for a stretched cluster.
constexpr Row kRows[] = {
    {TESSREntryType::SUB_CLUSTER_MEMBERSHIP, false, &DirectorySubscriptions::TESSRMembershipUpdate,
     "Error subscribing for membership updates: %1"},
    {TESSREntryType::NODE, false, &DirectorySubscriptions::TESSRNodeUpdate,
     "Error subscribing for node updates: %1"},
    {TESSREntryType::HOSTNAME, false, &DirectorySubscriptions::TESSRHostnameUpdate,
     "Error subscribing for hostname updates: %1"},
    {TESSREntryType::ACCESS_GENERATION, false, &DirectorySubscriptions::TESSRAccessUpdate,
     "Error subscribing for access generation updates: %1"},
    {TESSREntryType::DISK, false, &DirectorySubscriptions::TESSRDiskEntryUpdate,
     "Error subscribing for disk status updates: %1"},
    {TESSREntryType::DISK_DECOM_STATE, true, &DirectorySubscriptions::TESSRDiskDecomEntryUpdate,
     "Error subscribing for disk decommission state updates: %1"},
    {TESSREntryType::NODE_DECOM_STATE, false, &DirectorySubscriptions::TESSRNodeDecommEntryUpdate,
     "Error subscribing for node decommission state updates: %1"},
    {TESSREntryType::ZOB_OBJECT, true, &DirectorySubscriptions::TESSRLocalObjectEntryUpdate,
     "Error subscribing for local object status updates: %1"},
};
// Rows 0 to 6 are subscribed whenever the storage cluster is enabled, and row 7 is the
// local-object row behind them. A new unconditional row therefore goes before the last one and
// raises this count as well as kRowCount.
constexpr size_t kAlwaysRows = 7;
constexpr size_t kLocalObjectRow = kAlwaysRows;

// The row of a table callback.
constexpr size_t RowOf(Callback callback) {
  size_t row = 0;
  // The search has no end check, so the callback must be one of the table's.
  // RowOf(&TESSRDiskEntryUpdate), for instance, passes rows 0 to 3 and returns 4. A callback used
  // in two rows would always give the first, and the end of the second would be noted for the
  // wrong row.
  while (kRows[row].callback != callback) {
    ++row;
  }
  return row;
}

// How long a subscribe waits for the end of the row's previous subscription. It comes within moments
// unless the directory refused the unsubscribe.
constexpr auto kEndWait = std::chrono::seconds(30);

// Subscribe and Unsubscribe both build their query here, so that the two calls describe a row in
// the same way.
TESSRQuery QueryOf(const Row& row) {
  TESSRQuery query{};
  query.type = static_cast<uint8_t>(row.type);
  if (row.ownedByThisNode) {
    // With no any-owner flag the owner field counts, which narrows the row to this node's entries.
    // The other branch sets that flag and leaves the owner zeroed.
    query.flags = kTessrQueryAnyUuid | kTessrQueryAnyRevision;
    query.owner = kTessrLocalNodeUuid;
  } else {
    query.flags = kTessrQueryAnyOwner | kTessrQueryAnyUuid | kTessrQueryAnyRevision;
  }
  return query;
}

// The cast is unchecked: it relies on Subscribe passing &provider_, a pointer to exactly this
// type, as the context.
XeraSystemNukProvider& ProviderIn(void* context) { return *static_cast<XeraSystemNukProvider*>(context); }

}  // namespace

// What every callback does around its body: the operation id, the mark that the object mutex checks, the
// end of its row's subscription, and no exception back into the directory client.
template <typename Body>
void DirectorySubscriptions::RunCallback(const char* name, size_t row, void* context, NUK_ReturnStatus status,
                                         Body body) {
  XeraSystemNukProvider& provider = ProviderIn(context);
  // Read before the scope below installs an id of its own. A thread that already runs under
  // "op-caller" keeps that id in its log lines, while one without an id gets the callback's name.
  const std::string current = Pybrel::OpIdOnStack::GetOpId();
  const Pybrel::OpIdOnStack operation("", current.empty() ? name : current);
  const DirectoryCallbackScope callback;
  // The end is noted ahead of the body and outside the try block, so a body that throws cannot
  // leave a Subscribe waiting out its full 30 seconds. The body still runs with this status and
  // decides for itself what an ended subscription means.
  if (status == NUK_IS_DISABLED) {
    provider.Subscriptions().NoteEnded(row);
  }
  try {
    body(provider);
  } catch (const std::exception& exception) {
    provider.GetLogger().Error("Directory callback %1 failed: %2", name, exception.what());
  }
}

DirectorySubscriptions::DirectorySubscriptions(XeraSystemNukProvider& provider) : provider_(provider) {}

DirectorySubscriptions::~DirectorySubscriptions() = default;

void DirectorySubscriptions::SubscribeTESSR() { SubscribeTESSRInt(); }

void DirectorySubscriptions::UnsubscribeTESSR() { UnsubscribeTESSRInt(); }

// The configuration is refreshed first because the enabled check reads it. On a host where the
// cluster is disabled the method returns at once and leaves existing rows as they are; taking them
// down is left to UnsubscribeTESSR.
void DirectorySubscriptions::SubscribeTESSRInt() {
  const Lindrel::Service::Logger& logger = provider_.GetLogger();
  provider_.Config().RefreshHostConfigInfo(true);
  if (!provider_.Config().IsXeraEnabled()) {
    return;
  }
  const XeraTessrUtil::TessrUtil scope;
  for (size_t row = 0; row < kAlwaysRows; ++row) {
    const NUK_ReturnStatus status = Subscribe(row);
    // NUK_EXISTS means that the row is already in place, which is what a repeated subscribe
    // expects. After any other failure the loop goes on, so one refused row does not cost the
    // rest.
    if (status != NUK_OK && status != NUK_EXISTS) {
      logger.Error(kRows[row].failure, NUK_ReturnStatusToString(status));
    }
  }

  // Checked on each call, so a subscribe after the cluster mode or the node's role has changed
  // also adds or drops the local-object row.
  if (XeraUtil::IsInStretchedClusterModeQsn() && !XeraUtil::IsWitnessNode()) {
    const NUK_ReturnStatus status = Subscribe(kLocalObjectRow);
    // Only a new subscription starts the scan that fills the object cache. With NUK_EXISTS the
    // earlier subscription has been delivering changes all along, so the scan is skipped.
    if (status == NUK_OK) {
      logger.Verbose("Scheduling scanning all local objects to initialize cache");
      provider_.Fitness().OnLocalObjectSubscription(true);
    } else if (status == NUK_EXISTS) {
      logger.Verbose("Skip scanning all local objects");
    } else {
      logger.Error(kRows[kLocalObjectRow].failure, NUK_ReturnStatusToString(status));
    }
  } else {
    // This also runs when the row was never subscribed. Unsubscribe then leaves its state at
    // kNone, so a later subscribe has no end to wait for.
    Unsubscribe(kLocalObjectRow);
    provider_.Fitness().OnLocalObjectSubscription(false);
  }
}

void DirectorySubscriptions::UnsubscribeTESSRInt() {
  // The check sits in a member function because kRowCount is private to the class, while kRows is
  // visible only in this source file. It fails the build when a row is added to one and not the
  // other.
  static_assert(std::size(kRows) == kRowCount);
  {
    const XeraTessrUtil::TessrUtil scope;
    // Goes through all eight rows, whether or not each was subscribed, and does not wait for their
    // ends. A following Subscribe does that waiting, row by row.
    for (size_t row = 0; row < kRowCount; ++row) {
      Unsubscribe(row);
    }
  }
  provider_.Fitness().OnLocalObjectSubscription(false);
}

// Moves a row to kActive and then asks the directory for it. The caller may hold the object mutex
// during the wait, which works because the callback that reports the end needs only stateMutex_.
NUK_ReturnStatus DirectorySubscriptions::Subscribe(size_t row) {
  {
    std::unique_lock lock(stateMutex_);
    if (!ended_.WaitFor(lock, kEndWait, [&] { return rows_[row] != RowState::kEnding; })) {
      provider_.GetLogger().Warning(
          "The earlier subscription of entry type %1 has not ended; subscribing anyway",
          static_cast<unsigned>(kRows[row].type));
    }
    // Active before the directory can end it, so that an end at once is not overwritten.
    rows_[row] = RowState::kActive;
  }
  const TESSRQuery query = QueryOf(kRows[row]);
  const NUK_ReturnStatus status = TESSR_Subscribe(&query, kRows[row].callback, &provider_);
  // Without this reset the next Unsubscribe would turn the row to kEnding, and the Subscribe after
  // it would wait 30 seconds for an end that never comes, since there was no subscription.
  // NUK_EXISTS keeps the row active.
  if (status != NUK_OK && status != NUK_EXISTS) {
    const std::lock_guard lock(stateMutex_);
    rows_[row] = RowState::kNone;
  }
  return status;
}

void DirectorySubscriptions::Unsubscribe(size_t row) {
  {
    const std::lock_guard lock(stateMutex_);
    // Only an active row has an end to come, so kNone and kEnding stay as they are. The mark is
    // set before the directory call, so that an end reported during the call finds kEnding and
    // clears it.
    if (rows_[row] == RowState::kActive) {
      rows_[row] = RowState::kEnding;
    }
  }
  // The directory is called with stateMutex_ released, because NoteEnded takes it on the poll
  // thread.
  const TESSRQuery query = QueryOf(kRows[row]);
  TESSR_Unsubscribe(&query, kRows[row].callback, &provider_);
}

void DirectorySubscriptions::NoteEnded(size_t row) {
  const std::lock_guard lock(stateMutex_);
  rows_[row] = RowState::kNone;
  // All rows share one condition variable, so every waiter is woken and checks its own row again.
  ended_.NotifyAll();
}

void DirectorySubscriptions::TESSRMembershipUpdate(void* context, const TESSREntryHeader* /*entry*/,
                                                   uint32_t /*size*/, NUK_ReturnStatus status) {
  RunCallback(
      "TESSRMembershipUpdate", RowOf(&TESSRMembershipUpdate), context, status,
      [&](XeraSystemNukProvider& provider) { provider.Notifications().PostMembershipUpdate(status); });
}

void DirectorySubscriptions::TESSRNodeUpdate(void* context, const TESSREntryHeader* /*entry*/,
                                             uint32_t /*size*/, NUK_ReturnStatus status) {
  RunCallback("TESSRNodeUpdate", RowOf(&TESSRNodeUpdate), context, status,
              [&](XeraSystemNukProvider& provider) { provider.Notifications().PostNodeUpdate(status); });
}

void DirectorySubscriptions::TESSRHostnameUpdate(void* context, const TESSREntryHeader* /*entry*/,
                                                 uint32_t /*size*/, NUK_ReturnStatus status) {
  RunCallback("TESSRHostnameUpdate", RowOf(&TESSRHostnameUpdate), context, status,
              [&](XeraSystemNukProvider& provider) { provider.Notifications().PostHostnameUpdate(status); });
}

void DirectorySubscriptions::TESSRNodeDecommEntryUpdate(void* context, const TESSREntryHeader* entry,
                                                        uint32_t /*size*/, NUK_ReturnStatus status) {
  RunCallback("TESSRNodeDecommEntryUpdate", RowOf(&TESSRNodeDecommEntryUpdate), context, status,
              [&](XeraSystemNukProvider& provider) {
                // The update is posted only when an entry came along; a notification about the
                // subscription itself, with a null entry, is dropped whatever its status.
                if (entry != nullptr) {
                  provider.Notifications().PostNodeDecommEntryUpdate(status);
                }
              });
}

void DirectorySubscriptions::TESSRAccessUpdate(void* context, const TESSREntryHeader* /*entry*/,
                                               uint32_t /*size*/, NUK_ReturnStatus status) {
  RunCallback("TESSRAccessUpdate", RowOf(&TESSRAccessUpdate), context, status,
              [&](XeraSystemNukProvider& provider) {
                // A changed entry and a vanished one both count as a new access generation. Other
                // statuses, such as NUK_IS_ENABLED or NUK_EOVERFLOW, are dropped here.
                if (status != NUK_OK && status != NUK_NOT_FOUND) {
                  return;
                }
                // The batching takes the access mutex, which is not for this thread.
                const Ref<XeraSystemNukProvider> held(&provider);
                // The work item may run after this callback has returned, so it captures a counted
                // reference that keeps the provider alive until then.
                Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper(
                    [held] { held->Notifications().PostAccessGenerationUpdate(); });
              });
}

void DirectorySubscriptions::TESSRDiskEntryUpdate(void* context, const TESSREntryHeader* entry,
                                                  uint32_t /*size*/, NUK_ReturnStatus status) {
  RunCallback(
      "TESSRDiskEntryUpdate", RowOf(&TESSRDiskEntryUpdate), context, status,
      [&](XeraSystemNukProvider& provider) {
        // Comes before any look at the status, so on a witness node deletions and overflows are
        // ignored too.
        if (XeraUtil::IsWitnessNode()) {
          provider.GetLogger().Trivia("Witness node should do nothing for disk entry update.");
          return;
        }
        // Neither case leaves an entry to look up. A deletion still names its disk through the
        // header, while an overflow may come with no entry and then passes a null id, which makes
        // the tracker notify without waiting for a status entry.
        if (status == NUK_NOT_FOUND || status == NUK_EOVERFLOW) {
          provider.DiskDecom().PostCapacityChangeUpdate(status, entry != nullptr ? entry->uuid : XeraUuid{});
          return;
        }
        if (status != NUK_OK || entry == nullptr) {
          return;
        }
        TESSRQuery query{};
        query.type = static_cast<uint8_t>(TESSREntryType::DISK);
        query.flags = kTessrQueryAnyOwner | kTessrQueryAnyRevision;
        query.uuid = entry->uuid;
        TessrEntryPtr whole;
        // When the lookup fails the kind of disk is unknown, so the change is reported as if it
        // were a capacity disk's: a needless notification costs less than a missed one.
        if (Tessr_FindWholeEntry(query, &whole) != NUK_OK) {
          provider.DiskDecom().PostCapacityChangeUpdate(NUK_OK, entry->uuid);
          return;
        }
        TessrDiskEntry disk{};
        const auto* value = reinterpret_cast<const uint8_t*>(whole.get()) + sizeof(TESSREntryHeader);
        const NUK_ReturnStatus read = ExprMsh_UmshSingleStructure(
            &exprDefaultAlloc, kTessrDiskEntryDesc, value, whole->valueLength, kTessrDiskEntryName, &disk);
        whole.reset();
        // A record that cannot be read counts as no cache disk and is reported too. The flag is
        // copied to a local because the record is released on the next line.
        const bool cacheDisk = read == NUK_OK && disk.isSsd;
        ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrDiskEntryDesc, &disk);
        // A cache disk's entry says nothing about capacity.
        if (!cacheDisk) {
          provider.DiskDecom().PostCapacityChangeUpdate(NUK_OK, entry->uuid);
        }
      });
}

void DirectorySubscriptions::TESSRDiskDecomEntryUpdate(void* context, const TESSREntryHeader* entry,
                                                       uint32_t /*size*/, NUK_ReturnStatus status) {
  RunCallback("TESSRDiskDecomEntryUpdate", RowOf(&TESSRDiskDecomEntryUpdate), context, status,
              [&](XeraSystemNukProvider& provider) {
                // The stuck-decommission timer follows entries only. The start or end of the
                // subscription, arriving without an entry, neither restarts nor stops it.
                if (entry != nullptr) {
                  provider.DiskDecom().RearmDiskDecomAbortTimer(status);
                }
              });
}

void DirectorySubscriptions::TESSRLocalObjectEntryUpdate(void* context, const TESSREntryHeader* entry,
                                                         uint32_t /*size*/, NUK_ReturnStatus status) {
  RunCallback("TESSRLocalObjectEntryUpdate", RowOf(&TESSRLocalObjectEntryUpdate), context, status,
              [&](XeraSystemNukProvider& provider) {
                // The entry is handed over even when it is null, so the receiver has to judge by
                // the status as well.
                provider.Fitness().LocalObjectEntryUpdated(entry, status);
                provider.GetLogger().Trivia("Updated status code %1", NUK_ReturnStatusToString(status));
              });
}

}  // namespace Plendsvc
