// The syncing objects query: selecting the objects, walking each tree, and building the page and totals.

#include "syncing_objects_query.h"

#include <cxxabi.h>

#include <exception>
#include <map>
#include <optional>
#include <stdexcept>

#include "kiv/base_types.h"
#include "lindrel/format.h"
#include "lindrel/logger.h"
#include "tessr_entry_ptr.h"
#include "tessr_lib.h"
#include "xera/storage_types.h"
#include "xera_config_tree.h"
#include "xeraplend/tessr_faults.h"
#include "xeraplend/tessr_util.h"
#include "xeraplend/uuid_text.h"

namespace Plendsvc {
namespace {

using Kiv::Xera::XeraSyncReason;
using Kiv::Xera::Host::XeraComponentSyncState;
using Kiv::Xera::Host::XeraObjectSyncState;
using Kiv::Xera::Host::XeraSyncingObjectQueryResult;

// Finds the objects whose component trees still have bytes to copy and returns a page of them,
// with totals on request. QuerySyncingObjects checks the arguments, then one SyncingQuery takes
// the caller's list or the whole directory, and both routes pass through ProcessObject. That
// decodes an object's tree and has VisitComponent called for its nodes. Counters, page and disk
// owners build up over the call, while the per-object fields start afresh for each tree.
// NUK_LIMIT_EXCEEDED means a full page, NUK_IGNORE leaves a tree early, and exceptions become
// NUK_FAILURE before they can cross the library's walks.
constexpr int32_t kDefaultLimit = 100;
constexpr uint32_t kMaxLimit = 200;

// Component states that still copy data: absent and being reconfigured.
constexpr uint64_t kStateAbsent = 6;
constexpr uint64_t kStateReconfiguring = 10;

// The reasons of a component's flags, tested in this order.
struct ReasonBit {
  uint32_t bit;
  XeraSyncReason reason;
};
// This order is also the order of the texts in the answer. Two bits share kRepair, so flags of
// 0x90000 give that text twice.
constexpr ReasonBit kReasonBits[] = {
    {0x10000, XeraSyncReason::kRepair},       {0x20000, XeraSyncReason::kEvacuate},
    {0x40000, XeraSyncReason::kRebalance},    {0x80000, XeraSyncReason::kRepair},
    {0x100000, XeraSyncReason::kReconfigure}, {0x200000, XeraSyncReason::kDying_evacuate},
    {0x1000000, XeraSyncReason::kStale},      {0x4000000, XeraSyncReason::kMerge_concat},
};
// A flag that should carry a reason but has none of its own yet.
constexpr uint32_t kUnhandledReasonBit = 0x2000000;

// For a disk the owner is the very thing looked up, so it cannot be part of the query; objects are
// wanted from any node.
constexpr uint8_t kAnyOwnerAnyRevision = kTessrQueryAnyOwner | kTessrQueryAnyRevision;

const Lindrel::Service::Logger& Log() { return *Lindrel::Service::Logger::sDefaultLogger; }

// A failure inside one object's walk, which ends the whole query.
class ObjectFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Gives null, not an empty array, when none of the listed bits is set. Flags of 0x140000 give
// kRebalance, then kReconfigure.
Lindrel::Ref<Quelo::Array<std::string>> ReasonsOf(uint32_t flags) {
  Lindrel::Ref<Quelo::Array<std::string>> reasons;
  const Quelo::EnumType* type = Quelo::GetEnumType<XeraSyncReason>();
  for (const ReasonBit& each : kReasonBits) {
    if ((flags & each.bit) != 0) {
      if (reasons == nullptr) {
        reasons = Lindrel::MakeRef<Quelo::Array<std::string>>();
      }
      reasons->Append(type->ToText(static_cast<int32_t>(each.reason)));
    }
  }
  if (reasons == nullptr && (flags & kUnhandledReasonBit) != 0) {
    Log().Error("FIXME: Component flags(%1) are not handled properly!", flags);
  }
  return reasons;
}

// Holds the state of a single call. The start and limit must have passed the checks in
// QuerySyncingObjects, since they are cast to unsigned types here.
class SyncingQuery {
 public:
  SyncingQuery(int32_t start, int32_t limit, bool summary)
      : start_(start), limit_(limit), summary_(summary) {}

  // Every object of the directory, in its order.
  void QueryAll() {
    TESSRQuery query{};
    query.type = static_cast<uint8_t>(TESSREntryType::ZOB_OBJECT);
    query.flags = kAnyOwnerAnyRevision | kTessrQueryAnyUuid;
    TESSREntryHeader header{};
    const NUK_ReturnStatus status = TESSR_ForEachEntry(&query, VisitEntry, this, 0, &header, sizeof header);
    // NUK_LIMIT_EXCEEDED comes from WalkObject when the page is full and is a normal end. A failed
    // object arrives here as NUK_FAILURE and fails the whole query.
    if (status != NUK_OK && status != NUK_LIMIT_EXCEEDED) {
      XeraTessrUtil::ThrowSystemError(
          Lindrel::Format("Failed to query syncing objects: %1", NUK_ReturnStatusToString(status)));
    }
  }

  // The listed objects, in the list's order; all are parsed before the directory is read.
  void QueryListed(const std::vector<std::string>& texts) {
    // Parsing into a list of its own first means that a malformed uuid at the end is reported
    // before any object has been walked.
    std::vector<XeraUuid> uuids(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      if (XeraTessrUtil::ParseUuid(texts[i], uuids[i]) != XeraTessrUtil::kUuidBytes) {
        XeraTessrUtil::ThrowInvalidArgument("uuid: " + texts[i]);
      }
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      TESSRQuery query{};
      query.uuid = uuids[i];
      query.type = static_cast<uint8_t>(TESSREntryType::ZOB_OBJECT);
      query.flags = kAnyOwnerAnyRevision;
      TESSREntryHeader header{};
      NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header);
      if (status == NUK_OK) {
        // From here on, status is either the lookup's or the walk's. The checks below treat both
        // alike: a full page stops, an unknown object is skipped, and anything else but success
        // throws.
        status = ProcessObject(header);
      }
      if (status == NUK_LIMIT_EXCEEDED) {
        return;
      }
      if (status != NUK_OK && status != NUK_NOT_FOUND) {
        XeraTessrUtil::ThrowSystemError(Lindrel::Format("Failed to query object: %1, status: %2", texts[i],
                                                        NUK_ReturnStatusToString(status)));
      }
    }
  }

  Lindrel::Ref<XeraSyncingObjectQueryResult> Result() const {
    auto result = Lindrel::MakeRef<XeraSyncingObjectQueryResult>();
    // With nothing on the page, objects stays unset rather than becoming an empty array.
    if (objects_->GetSize() > 0) {
      result->objects = objects_;
    }
    if (summary_) {
      result->totalObjectsToSync = syncingCount_;
      result->totalBytesToSync = static_cast<int64_t>(totalBytesToSync_);
      result->totalRecoveryETA = largestRecoveryEta_;
    }
    return result;
  }

 private:
  static NUK_ReturnStatus VisitEntry(void* context, void* entry, uint32_t /*length*/, uint32_t /*reserved*/) {
    return static_cast<SyncingQuery*>(context)->ProcessObject(*static_cast<const TESSREntryHeader*>(entry));
  }

  // Returns to the tree walk what VisitComponent decided. A failure is returned as NUK_FAILURE
  // with its text in failure_, which WalkObject tests before it looks at the status.
  static NUK_ReturnStatus VisitNode(XeraZobConfigNode* node, uint32_t /*depth*/, void* arg) {
    auto* self = static_cast<SyncingQuery*>(arg);
    // Nothing may unwind through the tree walk; the failure is kept for the object's processing.
    try {
      return self->VisitComponent(*node);
    } catch (const std::exception& failure) {
      self->failure_ = failure.what();
    } catch (abi::__forced_unwind&) {
      // Thread cancellation unwinds with this type and has to go on; a catch (...) that swallowed
      // it would end the process.
      throw;
    } catch (...) {
      self->failure_ = "unknown exception";
    }
    return NUK_FAILURE;
  }

  // The status ends the walk of the directory when it is not 0.
  NUK_ReturnStatus ProcessObject(const TESSREntryHeader& header) {
    try {
      return WalkObject(header);
    } catch (const std::exception& failure) {
      Log().Warning("Unexpected exception in QuerySyncingXeraObject: %1", failure.what());
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      Log().Warning("Unexpected exception in QuerySyncingXeraObject: %1", "unknown exception");
    }
    // The reason is only in the log; the caller sees this status and puts it into the error it
    // throws.
    return NUK_FAILURE;
  }

  NUK_ReturnStatus WalkObject(const TESSREntryHeader& header) {
    TESSREntryHeader* found = nullptr;
    // An entry that can no longer be fetched, or not be decoded below, is passed over with NUK_OK,
    // so one such object does not end the query for the rest.
    if (TESSR_FindFullEntryByHeader(&header, 0, &exprDefaultAlloc, 1, &found) != NUK_OK) {
      return NUK_OK;
    }
    const TessrEntryPtr entry(found);
    XeraZobConfigNode* root = nullptr;
    if (XERAZOB_UmshSingleConfiguration(&kXeraZobEvalNodeOps, nullptr, entry.get() + 1, entry->valueLength,
                                        &root) != NUK_OK) {
      return NUK_OK;
    }
    // Owns the tree from here on, so that every return and throw below releases it.
    const XeraConfigTreePtr tree(root, XeraConfigTreeDeleter{&kXeraZobEvalNodeOps, nullptr});
    // An inaccessible object is left out of the totals as well as of the page.
    if (!scope_.IsObjectAccessible(header.uuid)) {
      return NUK_OK;
    }

    // What the previous object left must go, or its result would count for this one. components_
    // needs no reset, being emptied when it is moved to the page or when a walk fails.
    objectSyncing_ = false;
    failure_.reset();
    XeraZobWalkState state;
    NUK_ReturnStatus status =
        XERAZOB_TraverseConfiguration(&state, root, XeraZobWalkOrder::kDepthFirst, VisitNode, nullptr, this);
    // Checked before anything is counted or added, so that a partly read object never reaches the
    // page.
    if (failure_) {
      components_.Reset();
      throw ObjectFailure(*failure_);
    }
    // Counted once an object, after its walk. During the walk syncingCount_ is therefore the
    // object's index among the syncing ones, starting at 0.
    if (objectSyncing_) {
      ++syncingCount_;
    }
    // Here NUK_IGNORE only said that the rest of this tree was not needed. Passed on, it would end
    // the walk of the directory.
    if (status == NUK_IGNORE) {
      status = NUK_OK;
    }
    if (components_ != nullptr) {
      auto object = Lindrel::MakeRef<XeraObjectSyncState>();
      object->uuid = XeraTessrUtil::FormatUuid(header.uuid);
      object->components = std::move(components_);
      objects_->Append(object.Get());
      // Only without a summary may the query stop at a full page; the totals need the objects
      // after it too. With start 2, limit 3 and ten syncing objects, it stops after the fifth,
      // while a summary goes on and reports ten.
      if (!summary_ && objects_->GetSize() == static_cast<size_t>(limit_)) {
        status = NUK_LIMIT_EXCEEDED;
      }
    }
    return status;
  }

  // Decides for one node whether it makes its object a syncing one. Only leaves count, in one of
  // the two copying states and with a known, nonzero number of bytes left.
  NUK_ReturnStatus VisitComponent(const XeraZobConfigNode& node) {
    if (!XeraConfig_IsLeafType(node.type)) {
      return NUK_OK;
    }
    const XeraComponentPolicy& policy = node.component.policy;
    const bool copying =
        policy.componentState == kStateAbsent || policy.componentState == kStateReconfiguring;
    if (!copying || !policy.bytesToSyncPresent || policy.bytesToSync == 0) {
      return NUK_OK;
    }
    objectSyncing_ = true;
    if (summary_) {
      // Added before the page is considered, so the totals cover the syncing components of all
      // objects walked, not just those returned.
      totalBytesToSync_ += policy.bytesToSync;
      if (policy.recoveryETAPresent && policy.recoveryETA > largestRecoveryEta_) {
        largestRecoveryEta_ = policy.recoveryETA;
      }
      // Before the page, or the page is full: counted only.
      if (static_cast<uint32_t>(start_) > syncingCount_ ||
          objects_->GetSize() >= static_cast<size_t>(limit_)) {
        return NUK_OK;
      }
    } else if (syncingCount_ < static_cast<uint32_t>(start_)) {
      // Before the page: the object counts, and the rest of its tree need not be read.
      return NUK_IGNORE;
    }
    AppendComponent(node);
    return NUK_OK;
  }

  void AppendComponent(const XeraZobConfigNode& node) {
    const XeraComponentPolicy& policy = node.component.policy;
    auto component = Lindrel::MakeRef<XeraComponentSyncState>();
    component->uuid = XeraTessrUtil::FormatUuid(node.uuid);
    component->diskUuid = XeraTessrUtil::FormatUuid(node.component.diskUuid);
    // DiskOwner uses the disk's text as its key, so diskUuid has to be set first.
    component->hostUuid = DiskOwner(node.component.diskUuid, component->diskUuid);
    component->bytesToSync = static_cast<int64_t>(policy.bytesToSync);
    // The time left and the reasons are optional in the policy and stay unset when it does not
    // carry them.
    if (policy.recoveryETAPresent) {
      component->recoveryETA = policy.recoveryETA;
    }
    if (policy.flagsPresent) {
      component->reasons = ReasonsOf(policy.flags);
    }
    if (components_ == nullptr) {
      components_ = Lindrel::MakeRef<Quelo::DataArray<XeraComponentSyncState>>();
    }
    components_->Append(component.Get());
  }

  // The host that owns the disk, looked up once a call.
  const std::string& DiskOwner(const XeraUuid& disk, const std::string& diskText) {
    if (const auto known = diskOwners_.find(diskText); known != diskOwners_.end()) {
      return known->second;
    }
    TESSRQuery query{};
    query.uuid = disk;
    query.type = static_cast<uint8_t>(TESSREntryType::DISK);
    query.flags = kAnyOwnerAnyRevision;
    TESSREntryHeader header{};
    if (const NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header);
        status != NUK_OK) {
      throw ObjectFailure(Lindrel::Format("Failed to get disk owner, DiskId: %1, Status: %2", diskText,
                                          NUK_ReturnStatusToString(status)));
    }
    return diskOwners_.emplace(diskText, XeraTessrUtil::FormatUuid(header.owner)).first->second;
  }

  uint32_t syncingCount_ = 0;
  const int32_t start_;
  const int32_t limit_;
  const bool summary_;
  bool objectSyncing_ = false;
  uint64_t totalBytesToSync_ = 0;
  // Starts at 0, so a summary in which no component gave an estimate reports 0.
  int64_t largestRecoveryEta_ = 0;
  // Keeps the directory client in use for as long as the query lives; a client that cannot start
  // makes the constructor throw.
  const XeraTessrUtil::TessrUtil scope_;
  const Lindrel::Ref<Quelo::DataArray<XeraObjectSyncState>> objects_ =
      Lindrel::MakeRef<Quelo::DataArray<XeraObjectSyncState>>();
  // Null until the current object has a component for the page, which is how WalkObject knows
  // whether to add the object.
  Lindrel::Ref<Quelo::DataArray<XeraComponentSyncState>> components_;
  std::map<std::string, std::string> diskOwners_;
  std::optional<std::string> failure_;
};

}  // namespace

Lindrel::Ref<XeraSyncingObjectQueryResult> QuerySyncingObjects(
    const Quelo::Array<std::string>* uuids, const Lindrel::Optional<int32_t>& start,
    const Lindrel::Optional<int32_t>& limit, const Lindrel::Optional<bool>& includeSummary) {
  const int32_t first = start.value_or(0);
  const int32_t most = limit.value_or(kDefaultLimit);
  const bool summary = includeSummary.value_or(true);
  if (first < 0) {
    XeraTessrUtil::ThrowInvalidArgument("start");
  }
  // The cast turns a negative limit into a huge one, so -1 becomes 4294967295 and fails the same
  // test as 201. A limit of 0 asks for totals only and makes no sense without a summary.
  if (static_cast<uint32_t>(most) > kMaxLimit || (most == 0 && !summary)) {
    XeraTessrUtil::ThrowInvalidArgument("limit");
  }
  // Built only after the checks, so bad arguments are reported without starting the directory
  // client.
  SyncingQuery query(first, most, summary);
  // An empty list means the same as none: all objects.
  if (uuids != nullptr && uuids->GetSize() > 0) {
    query.QueryListed(uuids->GetValues());
  } else {
    query.QueryAll();
  }
  return query.Result();
}

}  // namespace Plendsvc
