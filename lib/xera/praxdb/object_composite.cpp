// Composites: a separate record of the object's configuration tree, policy and policy state, with the
// values that the database keeps for its users.

#include <cstdlib>

#include "object_ops.h"
#include "object_parts.h"
#include "pendra/log.h"
#include "xera_entry_payload_desc.h"
#include "xera_policy.h"
#include "xera_policy_desc.h"

namespace {

// The users' values, written as one positional list after the policy state.
constexpr ExprMshFieldDesc kUserValuesDesc[] = {
    EXPRMSH_FIELD(PxdbCompositeInfo, pendingCsn),
    EXPRMSH_FIELD(PxdbCompositeInfo, proCSN),
    EXPRMSH_FIELD(PxdbCompositeInfo, proSCSN),
    EXPRMSH_FIELD(PxdbCompositeInfo, backoff),
    EXPRMSH_FIELD(PxdbCompositeInfo, userWord),
    EXPRMSH_FIELD(PxdbCompositeInfo, userValue),
    kExprMshEnd,
};

// Zeroes the same six fields that kUserValuesDesc lists, so a field added there belongs here too.
// UmshComposite calls it before it reads the list and again when the reading fails, so that a list
// broken off after, say, proCSN does not leave two values set and four at zero.
void ClearUserValues(PxdbCompositeInfo* info) {
  info->pendingCsn = 0;
  info->proCSN = 0;
  info->proSCSN = 0;
  info->backoff = 0;
  info->userWord = 0;
  info->userValue = 0;
}

// The record must start zeroed: FreeComposite and UmshComposite take a null config to mean that
// there is no tree yet, and an object may be freed before its parts have been read.
NUK_ReturnStatus AllocComposite(PxdbObject* object) {
  object->info.composite = static_cast<PxdbCompositeInfo*>(std::calloc(1, sizeof(PxdbCompositeInfo)));
  return object->info.composite != nullptr ? NUK_OK : NUK_NO_MEMORY;
}

// Accepts an object whose record was never allocated. What the record owns goes first, then the
// record itself, and the pointer is cleared so that a second call does nothing.
void FreeComposite(PxdbObject* object) {
  PxdbCompositeInfo* info = object->info.composite;
  if (info == nullptr) {
    return;
  }
  Pxdb_FreeTree(info->config);
  info->config = nullptr;
  XeraHealthPolicy_Dealloc(&info->policy);
  Pxdb::FreeRecord(kXeraConfigurationPolicyStateDesc, &info->prevPolicyState);
  Pxdb::FreeRecord(kXeraConfigurationPolicyStateDesc, &info->policyState);
  std::free(info);
  object->info.composite = nullptr;
}

// Writes the tree, the policy, the policy state and the users' values, in the order in which
// UmshComposite reads them; the two must change together. prevPolicyState and memberCount are not
// written, so an object that is read back has no previous state, and its count is made anew.
NUK_ReturnStatus MshComposite(XeraExprBuilder* builder, const PxdbObject* object) {
  const PxdbCompositeInfo& info = *object->info.composite;
  if (info.config == nullptr) {
    // Without its tree the object's form could not be read back.
    return Pxdb::Added(NUK_BAD_PARAM, __func__);
  }
  XeraZobWalkState walk;
  NUK_ReturnStatus status = Pxdb::Added(XERAZOB_MshConfiguration(&walk, info.config, builder), __func__);
  if (status == NUK_OK) {
    status = Pxdb::AddAttributeList(builder, kXeraConfigurationPolicyDesc, &info.policy, __func__);
  }
  if (status == NUK_OK) {
    status = Pxdb::AddAttributeList(builder, kXeraConfigurationPolicyStateDesc, &info.policyState, __func__);
  }
  if (status == NUK_OK) {
    status = Pxdb::AddStructure(builder, kUserValuesDesc, &info, __func__);
  }
  return status;
}

// Expects the zeroed record from AllocComposite and stops at the first part that fails. Parts
// already read stay in the record, and the caller releases them by freeing the object.
NUK_ReturnStatus UmshComposite(XeraExprTokenizer* tokenizer, XeraExprToken* token, PxdbObject* object) {
  PxdbCompositeInfo& info = *object->info.composite;
  XeraZobWalkState walk;
  NUK_ReturnStatus status =
      XERAZOB_UmshConfiguration(&walk, &kPxdbTreeOps, nullptr, tokenizer, token, &info.config);
  if (status == NUK_OK) {
    // The count is not part of the marshalled form, so it is derived from the tree as soon as that
    // has been read.
    info.memberCount = Pxdb_CountMembers(info.config);
    status = Pxdb::ReadAttributeList(tokenizer, token, kXeraConfigurationPolicyDesc, &info.policy);
  }
  if (status == NUK_OK) {
    status = Pxdb::ReadAttributeList(tokenizer, token, kXeraConfigurationPolicyStateDesc, &info.policyState);
  }
  if (status == NUK_OK) {
    ClearUserValues(&info);
    status = ExprMsh_UmshStructure(&exprDefaultAlloc, kUserValuesDesc, tokenizer, token, &info);
    if (status != NUK_OK) {
      ClearUserValues(&info);
    }
  }
  return status;
}

// The tree is copied through a scratch buffer of just the size of its expression, measured first, and
// never more than kXeraZobScratchSize: a larger tree cannot be copied, as when it is written into a buffer
// of the whole limit.
NUK_ReturnStatus CloneTree(const XeraZobConfigNode* source, XeraZobConfigNode** copy) {
  *copy = nullptr;
  // No tree is a valid source here and gives a null copy with NUK_OK, although MshComposite
  // refuses to write such a composite.
  if (source == nullptr) {
    return NUK_OK;
  }
  uint32_t length = 0;
  NUK_ReturnStatus status = XERAZOB_MshSingleConfiguration(source, &length, nullptr);
  // The first call passes no buffer and only measures, so NUK_BUF_TOO_SMALL is the expected answer
  // and is turned into success. For a length above the limit the status stays as it is, and is
  // logged and returned below.
  if (status == NUK_BUF_TOO_SMALL && length <= kXeraZobScratchSize) {
    status = NUK_OK;
  }
  if (status != NUK_OK) {
    Log("Configuration marshalling failed: %s\n", NUK_ReturnStatusToString(status));
    return status;
  }
  void* scratch = std::malloc(length);
  if (scratch == nullptr) {
    return NUK_NO_MEMORY;
  }
  status = XERAZOB_MshSingleConfiguration(source, &length, scratch);
  if (status != NUK_OK) {
    Log("Configuration marshalling failed: %s\n", NUK_ReturnStatusToString(status));
  } else {
    status = XERAZOB_UmshSingleConfiguration(&kPxdbTreeOps, nullptr, scratch, length, copy);
  }
  std::free(scratch);
  return status;
}

}  // namespace

// Needs a copy whose own record is already allocated and holds nothing yet, since the assignment
// overwrites it without freeing.
NUK_ReturnStatus PxdbCopyCompositeInfo(PxdbObject* copy, const PxdbObject* source) {
  const PxdbCompositeInfo& from = *source->info.composite;
  PxdbCompositeInfo& to = *copy->info.composite;
  // The assignment brings over the plain values, memberCount among them, which stays right because
  // the tree is cloned unchanged. It also brings the source's pointers, so config and policy are
  // emptied before anything can fail; otherwise freeing a half-made copy would free the source's
  // tree and policy.
  to = from;
  to.config = nullptr;
  to.policy = {};
  NUK_ReturnStatus status = XeraConfig_ClonePolicy(&to.policy, &from.policy, &exprDefaultAlloc);
  if (status == NUK_OK) {
    status = CloneTree(from.config, &to.config);
  }
  return status;
}

// Counts the leaves below a node whose membershipState is 1 or 2, going down through the inner
// nodes. An inner node adds nothing itself: one with leaves in states 1, 2 and 0 gives 1 + 1 + 0 =
// 2. A null tree gives 0.
uint32_t Pxdb_CountMembers(const XeraZobConfigNode* node) {
  if (node == nullptr) {
    return 0;
  }
  if (XeraConfig_IsLeafType(node->type)) {
    const uint32_t state = node->component.policy.membershipState;
    return state == 1 || state == 2 ? 1 : 0;
  }
  uint32_t members = 0;
  for (const XeraZobConfigNode* child : XeraConfigChildren(node)) {
    members += Pxdb_CountMembers(child);
  }
  return members;
}

const PxdbObjectTypeOps kPxdbCompositeOps = {
    .alloc = AllocComposite,
    .free = FreeComposite,
    .copy = PxdbCopyCompositeInfo,
    .msh = MshComposite,
    .umsh = UmshComposite,
    .refresh = Pxdb_RefreshComposite,
};
