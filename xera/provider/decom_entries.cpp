// This node's decommission entry: finding, decoding, writing, and waiting for the placement daemon
// through a subscription.

#include "decom_entries.h"

#include <cstring>
#include <exception>

#include "config_cache.h"
#include "decom_faults.h"
#include "node_decommission.h"
#include "pybrel/op_id.h"
#include "tessr_lib.h"
#include "xera_entry_payload_desc.h"
#include "xera_expr_marshal.h"
#include "xeraplend/work_items.h"

namespace Plendsvc {

namespace {

constexpr uint8_t kNodeDecomType = static_cast<uint8_t>(TESSREntryType::NODE_DECOM_STATE);
constexpr uint32_t kUpdateRetries = 10;
constexpr int64_t kUpdateRetryDelay = 3'000'000;  // µs
// Room for the fixed part of a marshalled record and its report, and for each affected object.
constexpr uint32_t kDecomRecordRoom = 656;
constexpr uint32_t kDecomRoomPerObject = 24;

const char* Text(NUK_ReturnStatus status) { return NUK_ReturnStatusToString(status); }

// Kept by the writer in its own frame for the whole wait; the completion and its retries use it.
struct UpdateCallbackContext {
  uint32_t retryCount = 0;
  TESSRContext* context = nullptr;
  const Lindrel::Service::Logger* logger = nullptr;
};

void TESSRDecomEntryUpdated(void* callbackContext, TESSREntryHeader* entry, uint32_t size,
                            NUK_ReturnStatus status);

void RetryDecomEntryUpdate(TESSREntryHeader* entry, UpdateCallbackContext* update) {
  ++update->retryCount;
  const NUK_ReturnStatus status = TESSR_UpdateEntry(entry, &TESSRDecomEntryUpdated, update);
  if (status != NUK_OK) {
    update->logger->Error("Failed to call update entry in retry: %1", Text(status));
    update->context->Complete(status);
  }
}

void TESSRDecomEntryUpdated(void* callbackContext, TESSREntryHeader* entry, uint32_t,
                            NUK_ReturnStatus status) {
  const std::string current = Pybrel::OpIdOnStack::GetOpId();
  const Pybrel::OpIdOnStack opId("", current.empty() ? "TESSRDecomEntryUpdated" : current);
  const DirectoryCallbackScope onPollThread;
  auto* update = static_cast<UpdateCallbackContext*>(callbackContext);
  if (status == NUK_EXISTS && update->retryCount < kUpdateRetries) {
    update->logger->Warning("Receiving status: %1, schedule retry %2", Text(status), update->retryCount);
    Lindrel::Ref<Lindrel::System::ScheduledItem> item;
    Xera::PyXeraCommonUtil::ScheduleTimerWrapper([entry, update] { RetryDecomEntryUpdate(entry, update); },
                                                 kUpdateRetryDelay, item);
    return;
  }
  update->context->Complete(status);
}

// The job type that a mode writes; -1 for a mode out of range.
int32_t JobTypeOfMode(int32_t mode) {
  switch (mode) {
    case XeraSystemProvider::kModeNone:
    case XeraSystemProvider::kModeNoAction:
      return 0;
    case XeraSystemProvider::kModeEnsureAccessibility:
      return 1;
    case XeraSystemProvider::kModeEvacuateAllData:
      return 2;
    default:
      return -1;
  }
}

NUK_ReturnStatus Unmarshal(const TESSREntryHeader& entry, TessrDecomStateEntry& record) {
  record = {};
  return ExprMsh_UmshSingleStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc, &entry + 1,
                                     entry.valueLength, kTessrDecomStateEntryName, &record);
}

}  // namespace

FoundDecomEntry::~FoundDecomEntry() {
  if (decoded) {
    ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc, &record);
  }
}

DecomEntries::DecomEntries(XeraSystemNukProvider& provider)
    : provider_(provider),
      nodeDecomContext_(Lindrel::MakeRef<TESSRContext>(&provider, provider.GetLogger())),
      subscriptionContext_(Lindrel::MakeRef<TESSRContext>(&provider, provider.GetLogger())) {}

DecomEntries::~DecomEntries() = default;

Lindrel::Ref<TESSRContext> DecomEntries::MakeTemporaryContext() const {
  return Lindrel::MakeRef<TESSRContext>(&provider_, Log());
}

void DecomEntries::ResetContexts() {
  nodeDecomContext_->Reset();
  subscriptionContext_->Reset();
}

NUK_ReturnStatus DecomEntries::SetPendingAndUpdate(TESSREntryHeader* entry, TESSRContext& context) {
  NUK_ReturnStatus status = context.SetPending();
  if (status != NUK_OK) {
    Log().Error("Cannot set pending for tessrCtx: %1", Text(status));
    return status;
  }
  UpdateCallbackContext update{0, &context, &Log()};
  status = TESSR_UpdateEntry(entry, &TESSRDecomEntryUpdated, &update);
  if (status != NUK_OK) {
    Log().Error("Failed to call update entry: %1", Text(status));
    context.ClearPending();
    return status;
  }
  return context.WaitForCompletion();
}

TESSRQuery DecomEntries::MakeNodeDecomQuery() {
  TESSRQuery query{};
  query.owner = kTessrLocalNodeUuid;
  query.uuid = kTessrLocalNodeUuid;
  query.type = kNodeDecomType;
  query.flags = kTessrQueryAnyRevision;
  return query;
}

NUK_ReturnStatus DecomEntries::SubscribeDecomEntry(const TESSRQuery& query, bool& subscribed) {
  subscribed = false;
  const Lindrel::Ref<TESSRContext> context = subscriptionContext_;
  NUK_ReturnStatus status = context->SetPending(TESSRContext::Operation::kSubscribe);
  if (status != NUK_OK) {
    return status;
  }
  status = TESSR_Subscribe(&query, &DecomEntries::TESSRDecomEntryModified, context.Get());
  if (status != NUK_OK) {
    context->ClearPending();
    return status;
  }
  subscribed = true;
  return context->WaitForCompletion();
}

NUK_ReturnStatus DecomEntries::UnsubscribeDecomEntry(const TESSRQuery& query) {
  const Lindrel::Ref<TESSRContext> context = subscriptionContext_;
  const NUK_ReturnStatus status = context->SetPending(TESSRContext::Operation::kUnsubscribe);
  if (status != NUK_OK) {
    return status;
  }
  // The directory client always ends a subscription in place with NUK_IS_DISABLED, which completes the
  // wait; one that ended already was refused above.
  TESSR_Unsubscribe(&query, &DecomEntries::TESSRDecomEntryModified, context.Get());
  return context->WaitForCompletion();
}

NUK_ReturnStatus DecomEntries::SubscribeNodeDecomEntry(bool& subscribed) {
  return SubscribeDecomEntry(MakeNodeDecomQuery(), subscribed);
}

NUK_ReturnStatus DecomEntries::UnsubscribeNodeDecomEntry() {
  return UnsubscribeDecomEntry(MakeNodeDecomQuery());
}

NUK_ReturnStatus DecomEntries::WaitForDecomCompletion() {
  bool subscribed = false;
  const NUK_ReturnStatus status = SubscribeNodeDecomEntry(subscribed);
  // A refused subscription has nothing to end, and no end would come to wait for.
  if (subscribed && status != NUK_IS_DISABLED) {
    const NUK_ReturnStatus ended = UnsubscribeNodeDecomEntry();
    if (ended != NUK_IS_DISABLED) {
      Log().Warning("Warning: TESSRUnsubscribeDecomEntry returned unexpected error: %1", Text(ended));
    }
  }
  Log().Info("Complete. Status: %1", Text(status));
  return status;
}

void DecomEntries::TESSRDecomEntryModified(void* context, const TESSREntryHeader* entry, uint32_t size,
                                           NUK_ReturnStatus status) {
  const std::string current = Pybrel::OpIdOnStack::GetOpId();
  const Pybrel::OpIdOnStack opId("", current.empty() ? "TESSRDecomEntryModified" : current);
  const DirectoryCallbackScope onPollThread;
  auto* tessrContext = static_cast<TESSRContext*>(context);
  tessrContext->Owner()->DecomEntryStore().DecomEntryStatusUpdate(entry, size, status, *tessrContext);
}

uint32_t DecomEntries::DecomEntryStatusUpdate(const TESSREntryHeader* entry, uint32_t size, uint32_t status) {
  return DecomEntryStatusUpdate(entry, size, status, *subscriptionContext_);
}

uint32_t DecomEntries::DecomEntryStatusUpdate(const TESSREntryHeader*, uint32_t, uint32_t status,
                                              TESSRContext& context) {
  NUK_ReturnStatus outcome = NUK_OK;
  switch (status) {
    case NUK_OK:
    case NUK_IS_ENABLED:
    case NUK_EOVERFLOW: {
      TessrDecomStateEntry record{};
      if (ReadNodeDecomEntry(record) != NUK_OK) {
        outcome = NUK_NOT_FOUND;
        break;
      }
      // The heartbeat needs the object mutex, which this thread never takes. One that cannot be posted
      // is only missed (the abort timer allows for many), and the code below still ends the wait.
      const Lindrel::Ref<XeraSystemNukProvider> provider(&provider_);
      try {
        Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper(
            [provider] { provider->NodeDecom().OnDecomProgress(); });
      } catch (const std::exception& failure) {
        Log().Warning("Failed to post the decommission heartbeat: %1", failure.what());
      }
      switch (record.decomState) {
        case kTessrDecomDone:
          outcome = NUK_OK;
          break;
        case kTessrDecomFailed:
        case kTessrDecomCancelCleaning:
          // A failure without its own error must not read as success.
          outcome = record.errorCode != NUK_OK               ? record.errorCode
                    : record.decomState == kTessrDecomFailed ? NUK_FAILURE
                                                             : NUK_ABORTED;
          break;
        case kTessrDecomNone:
        case kTessrDecomCancelRequested:
          outcome = NUK_ABORTED;
          break;
        default:
          if (record.decomState > kTessrDecomLastCode) {
            outcome = NUK_BAD_PARAM;
            break;
          }
          return 0;  // still under way
      }
      break;
    }
    case NUK_NOT_FOUND:
      outcome = NUK_NOT_FOUND;
      break;
    case NUK_IS_DISABLED:
      outcome = NUK_IS_DISABLED;
      break;
    default:
      Log().Error("Unexpected status update from TESSR: %1", Text(status));
      outcome = NUK_FAILURE;
      break;
  }
  Log().Info("TESSR Decommission Status Update: tessrStatus: %1 decomOpStatus: %2", Text(status),
             Text(outcome));
  context.CompleteSubscription(outcome);
  return 0;
}

NUK_ReturnStatus DecomEntries::FindNodeDecomEntry(FoundDecomEntry& found) const {
  // One find of the whole entry: a header found first could belong to an older revision than the value.
  NUK_ReturnStatus status = Tessr_FindWholeEntry(MakeNodeDecomQuery(), &found.raw);
  if (status != NUK_OK) {
    Log().Error("Failed to get decommission state entry: %1", Text(status));
    return status;
  }
  status = Unmarshal(*found.raw, found.record);
  if (status != NUK_OK) {
    Log().Error("Failed to unmarshal TESSR decommission state entry: %1", Text(status));
    found.raw.reset();
    return status;
  }
  found.decoded = true;
  return NUK_OK;
}

void DecomEntries::CopyDecomEntry(const TessrDecomStateEntry& from, TessrDecomStateEntry& to) {
  to.decomJobType = from.decomJobType;
  to.decomState = from.decomState;
  to.progress = from.progress;
  to.errorCode = from.errorCode;
  to.majorVersion = from.majorVersion;
  to.numObjectsEvacuated = from.numObjectsEvacuated;
  to.totalObjectstoEvacuate = from.totalObjectstoEvacuate;
  to.bytesToSyncRemaining = from.bytesToSyncRemaining;
  to.totalBytesToSync = from.totalBytesToSync;
}

NUK_ReturnStatus DecomEntries::ReadNodeDecomEntry(TessrDecomStateEntry& record) const {
  FoundDecomEntry found;
  const NUK_ReturnStatus status = FindNodeDecomEntry(found);
  if (status != NUK_OK) {
    Log().Error("Failed to find decom state entry: %1", Text(status));
    return status;
  }
  CopyDecomEntry(found.record, record);
  return NUK_OK;
}

bool DecomEntries::FindActiveClusterDecomEntry(TessrDecomStateEntry& record) const {
  TESSRQuery query{};
  query.type = kNodeDecomType;
  query.flags = kTessrQueryAnyOwner | kTessrQueryAnyUuid | kTessrQueryAnyRevision;
  for (uint32_t flags = 0;; flags = kTessrFindNext) {
    TESSREntryHeader* raw = nullptr;
    if (TESSR_FindFullEntryByQuery(&query, flags, &exprDefaultAlloc, &raw) != NUK_OK) {
      return false;
    }
    FoundDecomEntry found;
    found.raw.reset(raw);
    const NUK_ReturnStatus status = Unmarshal(*found.raw, found.record);
    if (status != NUK_OK) {
      Log().Error("Failed to unmarshal TESSR decommission state entry: %1", Text(status));
      return false;
    }
    found.decoded = true;
    Log().Info("Decom state: '%1'", found.record.decomState);
    if (TessrDecomIsActive(found.record.decomState)) {
      CopyDecomEntry(found.record, record);
      return true;
    }
  }
}

NUK_ReturnStatus DecomEntries::UpdateDecomEntry(uint32_t code, int32_t mode, uint32_t version) {
  return UpdateDecomEntryInt(code, mode, version, *nodeDecomContext_);
}

NUK_ReturnStatus DecomEntries::UpdateDecomEntryInt(uint32_t code, int32_t mode, uint32_t version,
                                                   TESSRContext& context) {
  FoundDecomEntry found;
  const bool present = FindNodeDecomEntry(found) == NUK_OK;
  NUK_ReturnStatus status = NUK_OK;
  if (present && code == kTessrDecomCancelRequested) {
    // The cancel keeps everything that the placement daemon wrote.
    Log().Info("Node decommission state: %1", found.record.decomState);
    Log().Info("AffObj cnt: %1", found.record.affObjList.count);
    found.record.decomState = code;
    status = WriteDecomEntry(found.record, context);
  } else {
    const int32_t jobType = JobTypeOfMode(mode);
    if (jobType < 0) {
      Log().Error("Failed to unmarshal decommission entry: %1", Text(NUK_BAD_PARAM));
      return NUK_BAD_PARAM;
    }
    TessrDecomStateEntry record{};
    record.decomState = code;
    record.majorVersion = version;
    record.decomJobType = static_cast<uint32_t>(jobType);
    status = WriteDecomEntry(record, context);
  }
  if (status != NUK_OK) {
    Log().Error("Failed to update decommission state: %1", Text(status));
  }
  return status;
}

NUK_ReturnStatus DecomEntries::WriteDecomEntry(const TessrDecomStateEntry& record, TESSRContext& context) {
  uint32_t room = kDecomRoomPerObject * record.affObjList.count + kDecomRecordRoom;
  Log().Verbose("Decom entry length : %1", room);
  std::vector<uint64_t> words;
  uint32_t length = 0;
  NUK_ReturnStatus status = NUK_OK;
  for (int attempt = 0; attempt < 2; ++attempt) {
    words.assign((sizeof(TESSREntryHeader) + room + 7) / 8, 0);
    length = room;
    status =
        ExprMsh_MshSingleStructure(kTessrDecomStateEntryDesc, kTessrDecomStateEntryName, &record, &length,
                                   reinterpret_cast<uint8_t*>(words.data()) + sizeof(TESSREntryHeader));
    if (status != NUK_BUF_TOO_SMALL) {
      break;
    }
    room = length;  // a long audit report: take what the marshaller asks for
  }
  if (status != NUK_OK) {
    Log().Error("Failed to marshal TESSR decommission state entry: %1", Text(status));
    return status;
  }
  auto* header = reinterpret_cast<TESSREntryHeader*>(words.data());
  header->uuid = kTessrLocalNodeUuid;
  header->owner = kTessrLocalNodeUuid;
  header->revision = 0;
  header->type = kNodeDecomType;
  header->valueLength = length;
  status = SetPendingAndUpdate(header, context);
  if (status != NUK_OK) {
    Log().Error("Failed to update decommission state entry in TESSR: %1.", Text(status));
  }
  return status;
}

NUK_ReturnStatus DecomEntries::DecomEntryToState(const TessrDecomStateEntry& record, State& state, Mode* mode,
                                                 uint32_t* version) {
  switch (record.decomState) {
    case kTessrDecomNone:
    case kTessrDecomFailed:
      state = XeraSystemProvider::kStateNotDecommissioned;
      break;
    case kTessrDecomDone:
      state = XeraSystemProvider::kStateDecommissioned;
      break;
    case kTessrDecomCancelRequested:
    case kTessrDecomCancelCleaning:
      state = XeraSystemProvider::kStateCancellingOrCleaning;
      break;
    default:
      if (record.decomState > kTessrDecomLastCode) {
        return NUK_BAD_PARAM;
      }
      state = XeraSystemProvider::kStateInProgress;
      break;
  }
  if (version != nullptr) {
    *version = record.majorVersion;
  }
  if (mode != nullptr) {
    if (state == XeraSystemProvider::kStateNotDecommissioned) {
      *mode = XeraSystemProvider::kModeNone;
    } else if (record.decomJobType <= 2) {
      *mode = static_cast<Mode>(record.decomJobType + 1);
    } else {
      return NUK_BAD_PARAM;
    }
  }
  return NUK_OK;
}

void DecomEntries::GetDecomStateInt(State& state, Mode* mode, uint32_t* version) {
  if (!provider_.Config().IsXeraEnabled()) {
    return;
  }
  TessrDecomStateEntry record{};
  NUK_ReturnStatus status = ReadNodeDecomEntry(record);
  if (status == NUK_OK) {
    status = DecomEntryToState(record, state, mode, version);
  } else if (status == NUK_NOT_FOUND) {
    state = XeraSystemProvider::kStateNotDecommissioned;
    if (mode != nullptr) {
      *mode = XeraSystemProvider::kModeNone;
    }
    if (version != nullptr) {
      *version = 0;
    }
    status = NUK_OK;
  }
  if (status != NUK_OK) {
    Log().Error("Failed to get decommission state: %1", Text(status));
    MakeDecomFault(status)->Throw();
  }
  Log().Info("curState: %1 curMode: %2 curVersion: %3", HostDecommissionStateToString(state),
             mode != nullptr ? HostDecommissionModeToString(*mode) : "", version != nullptr ? *version : 0);
}

void DecomEntries::GetClusterDecomState(State& state) {
  if (!provider_.Config().IsXeraEnabled()) {
    return;
  }
  TessrDecomStateEntry record{};
  if (!FindActiveClusterDecomEntry(record)) {
    state = XeraSystemProvider::kStateNotDecommissioned;
    return;
  }
  const NUK_ReturnStatus status = DecomEntryToState(record, state, nullptr, nullptr);
  if (status != NUK_OK) {
    MakeDecomFault(status)->Throw();
  }
}

}  // namespace Plendsvc
