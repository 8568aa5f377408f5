// The provider's subscription table and the callbacks that the directory client runs on its poll thread.

#include "directory_subscriptions.h"

#include <exception>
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

struct Row {
  TESSREntryType type;
  bool ownedByThisNode;  // else every owner's entries
  Callback callback;
  const char* failure;  // the error line of a failed subscription
};

// Subscribed in this order. The local-object row, the last, is only for a stretched cluster.
const Row kRows[] = {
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
constexpr size_t kAlwaysRows = 7;
const Row& kLocalObjectRow = kRows[kAlwaysRows];

TESSRQuery QueryOf(const Row& row) {
  TESSRQuery query{};
  query.type = static_cast<uint8_t>(row.type);
  if (row.ownedByThisNode) {
    query.flags = kTessrQueryAnyUuid | kTessrQueryAnyRevision;
    query.owner = kTessrLocalNodeUuid;
  } else {
    query.flags = kTessrQueryAnyOwner | kTessrQueryAnyUuid | kTessrQueryAnyRevision;
  }
  return query;
}

// What every callback does around its body: the operation id, the mark that the object mutex checks,
// and no exception back into the directory client.
template <typename Body>
void RunCallback(const char* name, XeraSystemNukProvider& provider, Body body) {
  const std::string current = Pybrel::OpIdOnStack::GetOpId();
  const Pybrel::OpIdOnStack operation("", current.empty() ? name : current);
  const DirectoryCallbackScope callback;
  try {
    body();
  } catch (const std::exception& exception) {
    provider.GetLogger().Error("Directory callback %1 failed: %2", name, exception.what());
  }
}

XeraSystemNukProvider& ProviderIn(void* context) { return *static_cast<XeraSystemNukProvider*>(context); }

}  // namespace

DirectorySubscriptions::DirectorySubscriptions(XeraSystemNukProvider& provider) : provider_(provider) {}

DirectorySubscriptions::~DirectorySubscriptions() = default;

void DirectorySubscriptions::SubscribeTESSR() { SubscribeTESSRInt(); }

void DirectorySubscriptions::UnsubscribeTESSR() { UnsubscribeTESSRInt(); }

void DirectorySubscriptions::SubscribeTESSRInt() {
  const Lindrel::Service::Logger& logger = provider_.GetLogger();
  provider_.Config().RefreshHostConfigInfo(true);
  if (!provider_.Config().IsXeraEnabled()) {
    return;
  }
  const XeraTessrUtil::TessrUtil scope;
  for (size_t i = 0; i < kAlwaysRows; ++i) {
    const TESSRQuery query = QueryOf(kRows[i]);
    const NUK_ReturnStatus status = TESSR_Subscribe(&query, kRows[i].callback, &provider_);
    if (status != NUK_OK && status != NUK_EXISTS) {
      logger.Error(kRows[i].failure, NUK_ReturnStatusToString(status));
    }
  }

  const TESSRQuery localObjects = QueryOf(kLocalObjectRow);
  if (XeraUtil::IsInStretchedClusterModeQsn() && !XeraUtil::IsWitnessNode()) {
    const NUK_ReturnStatus status = TESSR_Subscribe(&localObjects, kLocalObjectRow.callback, &provider_);
    if (status == NUK_OK) {
      logger.Verbose("Scheduling scanning all local objects to initialize cache");
      provider_.Fitness().OnLocalObjectSubscription(true);
    } else if (status == NUK_EXISTS) {
      logger.Verbose("Skip scanning all local objects");
    } else {
      logger.Error(kLocalObjectRow.failure, NUK_ReturnStatusToString(status));
    }
  } else {
    TESSR_Unsubscribe(&localObjects, kLocalObjectRow.callback, &provider_);
    provider_.Fitness().OnLocalObjectSubscription(false);
  }
}

void DirectorySubscriptions::UnsubscribeTESSRInt() {
  {
    const XeraTessrUtil::TessrUtil scope;
    for (const Row& row : kRows) {
      const TESSRQuery query = QueryOf(row);
      TESSR_Unsubscribe(&query, row.callback, &provider_);
    }
  }
  provider_.Fitness().OnLocalObjectSubscription(false);
}

void DirectorySubscriptions::TESSRMembershipUpdate(void* context, const TESSREntryHeader* /*entry*/,
                                                   uint32_t /*size*/, NUK_ReturnStatus status) {
  XeraSystemNukProvider& provider = ProviderIn(context);
  RunCallback("TESSRMembershipUpdate", provider,
              [&] { provider.Notifications().PostMembershipUpdate(status); });
}

void DirectorySubscriptions::TESSRNodeUpdate(void* context, const TESSREntryHeader* /*entry*/,
                                             uint32_t /*size*/, NUK_ReturnStatus status) {
  XeraSystemNukProvider& provider = ProviderIn(context);
  RunCallback("TESSRNodeUpdate", provider, [&] { provider.Notifications().PostNodeUpdate(status); });
}

void DirectorySubscriptions::TESSRHostnameUpdate(void* context, const TESSREntryHeader* /*entry*/,
                                                 uint32_t /*size*/, NUK_ReturnStatus status) {
  XeraSystemNukProvider& provider = ProviderIn(context);
  RunCallback("TESSRHostnameUpdate", provider, [&] { provider.Notifications().PostHostnameUpdate(status); });
}

void DirectorySubscriptions::TESSRNodeDecommEntryUpdate(void* context, const TESSREntryHeader* entry,
                                                        uint32_t /*size*/, NUK_ReturnStatus status) {
  XeraSystemNukProvider& provider = ProviderIn(context);
  RunCallback("TESSRNodeDecommEntryUpdate", provider, [&] {
    if (entry != nullptr) {
      provider.Notifications().PostNodeDecommEntryUpdate(status);
    }
  });
}

void DirectorySubscriptions::TESSRAccessUpdate(void* context, const TESSREntryHeader* /*entry*/,
                                               uint32_t /*size*/, NUK_ReturnStatus status) {
  XeraSystemNukProvider& provider = ProviderIn(context);
  RunCallback("TESSRAccessUpdate", provider, [&] {
    if (status != NUK_OK && status != NUK_NOT_FOUND) {
      return;
    }
    // The batching takes the access mutex, which is not for this thread.
    const Ref<XeraSystemNukProvider> held(&provider);
    Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper(
        [held] { held->Notifications().PostAccessGenerationUpdate(); });
  });
}

void DirectorySubscriptions::TESSRDiskEntryUpdate(void* context, const TESSREntryHeader* entry,
                                                  uint32_t /*size*/, NUK_ReturnStatus status) {
  XeraSystemNukProvider& provider = ProviderIn(context);
  RunCallback("TESSRDiskEntryUpdate", provider, [&] {
    if (XeraUtil::IsWitnessNode()) {
      provider.GetLogger().Trivia("Witness node should do nothing for disk entry update.");
      return;
    }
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
    if (Tessr_FindWholeEntry(query, &whole) != NUK_OK) {
      provider.DiskDecom().PostCapacityChangeUpdate(NUK_OK, entry->uuid);
      return;
    }
    TessrDiskEntry disk{};
    const auto* value = reinterpret_cast<const uint8_t*>(whole.get()) + sizeof(TESSREntryHeader);
    const NUK_ReturnStatus read = ExprMsh_UmshSingleStructure(&exprDefaultAlloc, kTessrDiskEntryDesc, value,
                                                              whole->valueLength, kTessrDiskEntryName, &disk);
    whole.reset();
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
  XeraSystemNukProvider& provider = ProviderIn(context);
  RunCallback("TESSRDiskDecomEntryUpdate", provider, [&] {
    if (entry != nullptr) {
      provider.DiskDecom().RearmDiskDecomAbortTimer(status);
    }
  });
}

void DirectorySubscriptions::TESSRLocalObjectEntryUpdate(void* context, const TESSREntryHeader* entry,
                                                         uint32_t /*size*/, NUK_ReturnStatus status) {
  XeraSystemNukProvider& provider = ProviderIn(context);
  RunCallback("TESSRLocalObjectEntryUpdate", provider, [&] {
    provider.Fitness().LocalObjectEntryUpdated(entry, status);
    provider.GetLogger().Trivia("Updated status code %1", NUK_ReturnStatusToString(status));
  });
}

}  // namespace Plendsvc
