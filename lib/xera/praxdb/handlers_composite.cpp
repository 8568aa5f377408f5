// The ZOB_OBJECT entry's handler: a composite's configuration tree, with the backoff that holds off
// placement while a configuration changes only in its sequence numbers.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "directory_reads.h"
#include "entry_handlers.h"
#include "handler_trace.h"
#include "pendra/log.h"
#include "status/return_status.h"
#include "tessr_describe.h"
#include "xera_pxdb_tessr.h"

namespace {

using enum TESSREntryType;

inline constexpr uint32_t kMinBackoff = 5;
inline constexpr uint32_t kMaxBackoff = 3600;

// The buffers come from malloc, so they must go back through free rather than delete.
struct FreeBuffer {
  void operator()(void* buffer) const { std::free(buffer); }
};
using Buffer = std::unique_ptr<void, FreeBuffer>;

// The pointer is null when the allocation fails, and callers check for that before use.
Buffer Scratch() { return Buffer(std::malloc(kXeraZobScratchSize)); }

// True when only the sequence numbers changed.
bool OnlySequenceNumbersChanged(XeraZobConfigNode* kept, const XeraZobConfigNode* fresh) {
  const XeraConfigurationAttributes& before = kept->configuration;
  const XeraConfigurationAttributes& after = fresh->configuration;
  // With both numbers equal there is no sequence number change to report, and the costlier
  // comparison is skipped.
  if (before.CSN == after.CSN && before.SCSN == after.SCSN) {
    return false;
  }
  uint8_t differs = 1;
  // This call overwrites the sequence numbers in kept, so they have to be examined before it, and
  // kept must be a tree that can be altered.
  const NUK_ReturnStatus status = Pxdb_CompareConfigurations(kept, fresh, &differs);
  if (status != NUK_OK) {
    Log("Failed to compare the new configuration with the existingone : %s\n",
        NUK_ReturnStatusToString(status));
    // A comparison that fails counts as a real change, which makes UpdateBackoff reset the
    // backoff.
    return false;
  }
  return differs == 0;
}

// Expects composite.config to be the new tree already. A pendingCsn of 0 means none is pending,
// and one equal to the new CSN is left pending.
void UpdateBackoff(PxdbCompositeInfo& composite, bool same) {
  if (!same) {
    composite.backoff = 0;
  }
  const uint64_t csn = composite.config->configuration.CSN;
  if (composite.pendingCsn != 0 && composite.pendingCsn != csn) {
    composite.pendingCsn = 0;
    if (same) {
      // Doubles from a floor of 5 up to the cap: starting at 0, repeated rounds give 10, 20, 40
      // and so on to 2560, then 3600. For example, pendingCsn 7 and a new CSN of 8 with the same
      // content take one such step.
      composite.backoff = std::min(std::max(composite.backoff, kMinBackoff) * 2, kMaxBackoff);
    }
  }
}

}  // namespace

NUK_ReturnStatus PxdbHandle_Composite(PxdbHandle* handle, const TESSREntryHeader* entry, PxdbObject* object,
                                      uint8_t* changed, uint8_t isNew) {
  const PxdbHandlerTrace trace("composite");
  if (object->header.type != PxdbObjectComposite) {
    return NUK_BAD_PARAM;
  }
  PxdbCompositeInfo& composite = *object->info.composite;
  XeraZobWalkState walk;
  XeraConfigTreePtr kept;
  // The old tree is about to be freed, so it is cloned for the later comparison. A new composite
  // has none, which leaves kept null and counts as a change.
  if (isNew == 0 && composite.config != nullptr) {
    const Buffer scratch = Scratch();
    if (scratch == nullptr) {
      Log("Failed to allocate buffer \n");
      return NUK_NO_MEMORY;
    }
    XeraZobConfigNode* copy = nullptr;
    const NUK_ReturnStatus status = XERAZOB_CloneConfiguration(&walk, &copy, composite.config,
                                                               &kXeraZobEvalNodeOps, scratch.get(), nullptr);
    // Returning here leaves the composite with its old tree, as nothing has been freed yet.
    if (status != NUK_OK) {
      return status;
    }
    kept.reset(copy);
  }
  Pxdb_FreeTree(composite.config);
  // Cleared so that the freed tree is not left reachable if unmarshalling fails.
  composite.config = nullptr;

  const NUK_ReturnStatus status = XERAZOB_UmshSingleConfiguration(
      &kXeraZobEvalNodeOps, nullptr, Pxdb_EntryValue(entry), entry->valueLength, &composite.config);
  if (status != NUK_OK) {
    Log("Cannot unmarshal configuration for object %s valueLength=%u: %s\n",
        Pxdb_DescribeEntry(entry).c_str(), entry->valueLength, NUK_ReturnStatusToString(status));
    return status;
  }
  // Writing the tree must leave it as stored, since readers write it under the read lock.
  Pxdb_SettleTree(composite.config);
  *changed = 1;
  composite.memberCount = Pxdb_CountMembers(composite.config);
  // Runs only after the new tree is in place, since it reads the new CSN from it.
  UpdateBackoff(composite, kept != nullptr && OnlySequenceNumbersChanged(kept.get(), composite.config));

  if (isNew != 0) {
    // The bits are set before the two reads because the handlers clear them on success; the other
    // order would mark parts that were read as missing.
    composite.inCom |= kPxdbIncompleteNoPolicy | kPxdbIncompleteNoConfigStatus;
    // A part that cannot be read stays missing, as its incompleteness bit says.
    (void)Pxdb_ApplyIfPresent(handle, object, POLICY, PxdbHandle_Policy);
    (void)Pxdb_ApplyIfPresent(handle, object, CONFIG_STATUS, PxdbHandle_PolicyState);
  }
  return NUK_OK;
}

// Compares by marshalling both trees and matching the bytes, after giving them the same sequence
// numbers. That changes a, so a caller that needs its numbers must pass a copy. The result in
// differs is written only when NUK_OK is returned.
NUK_ReturnStatus Pxdb_CompareConfigurations(XeraZobConfigNode* a, const XeraZobConfigNode* b,
                                            uint8_t* differs) {
  const Buffer first = Scratch();
  const Buffer second = Scratch();
  if (first == nullptr || second == nullptr) {
    return NUK_NO_MEMORY;
  }
  a->configuration.CSN = b->configuration.CSN;
  a->configuration.SCSN = b->configuration.SCSN;
  // Each length goes in as the buffer's size and comes back as the number of bytes written, which
  // is what the comparison uses.
  uint32_t firstLength = kXeraZobScratchSize;
  uint32_t secondLength = kXeraZobScratchSize;
  NUK_ReturnStatus status = XERAZOB_MshSingleConfiguration(a, &firstLength, first.get());
  if (status == NUK_OK) {
    status = XERAZOB_MshSingleConfiguration(b, &secondLength, second.get());
  }
  if (status != NUK_OK) {
    return status;
  }
  *differs = firstLength != secondLength || std::memcmp(first.get(), second.get(), firstLength) != 0 ? 1 : 0;
  return NUK_OK;
}
