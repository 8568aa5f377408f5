// Protecting an object: prepare and commit its addition or removal, cancel a prepared step, change its
// policy and reconfigure its group.

#include <string>

#include "call.h"
#include "replies.h"
#include "reply_json.h"
#include "xera_dp_ipc.h"

namespace XeraDp {
namespace {

// These keys serve both directions: the group and transaction keys are written into requests and
// also looked up in the prepare replies, so changing one changes both.
constexpr char kObjectKey[] = "xeraObjectId";
constexpr char kGroupKey[] = "protectionCgUuid";
constexpr char kTransactionKey[] = "prepareTransactionId";
constexpr char kPolicyKey[] = "xeraConfigurationPolicy";
// Only read, never sent; like the UUID members it is matched by prefix.
constexpr char kLeaderKey[] = "isProtectionCgLeader";

// Null stands for a number that is no cancel type, and the caller must test for it. The texts are
// literals, so nobody frees them.
const char* CancelTypeText(uint32_t cancelType) {
  switch (cancelType) {
    case XERA_DP_CANCEL_PREPARE_ADD:
      return "PrepareAdd";
    case XERA_DP_CANCEL_PREPARE_REMOVE:
      return "PrepareRemove";
    default:
      return nullptr;
  }
}

// A commit of either step, which reads nothing back.
NUK_ReturnStatus Commit(Operation operation, XeraUuid obj, XeraUuid txn, XeraUuid cg, char** error) {
  return Call(error, [&](ErrorText& text) {
    // The UUID texts are kept in locals because the request pairs hold bare pointers, which must
    // stay valid until Ask returns.
    const std::string object = obj.ToString();
    const std::string transaction = txn.ToString();
    const std::string group = cg.ToString();
    Reply reply;
    return Ask(
        operation,
        {{kObjectKey, object.c_str()}, {kTransactionKey, transaction.c_str()}, {kGroupKey, group.c_str()}},
        reply, text);
  });
}

}  // namespace

// Up to three members are read from one parse: the group may be missing, the transaction may not,
// and the leader falls back to 0. What was read before a failure stays written: with a valid group
// but no transaction, `cg` is set although NUK_NOT_FOUND is returned.
NUK_ReturnStatus ReadPrepareAddReply(const Reply& reply, XeraUuid* txn, XeraUuid* cg,
                                     uint32_t* isProtectionCgLeader, ErrorText& error) {
  // A reply without a payload is a success that writes nothing. ParseReply would refuse it, so
  // this test has to come first.
  if (!reply.text) {
    return NUK_OK;
  }
  Json root;
  if (const NUK_ReturnStatus parsed = ParseReply(reply, root, error); parsed != NUK_OK) {
    return parsed;
  }
  if (cg != nullptr) {
    // A daemon that put the object in no group says nothing of one.
    const NUK_ReturnStatus read = ReadUuidMember(root.get(), kGroupKey, *cg, error);
    // Only a missing group is forgiven; a group that is no UUID still fails with NUK_BAD_PARAM.
    // The text must be cleared, since a later lookup keeps one already set: a missing transaction
    // would otherwise be reported under the group's key.
    if (read == NUK_NOT_FOUND) {
      error.Clear();
    } else if (read != NUK_OK) {
      return read;
    }
  }
  if (txn != nullptr) {
    // Asked for, the transaction is required: a reply without it fails with NUK_NOT_FOUND.
    if (const NUK_ReturnStatus read = ReadUuidMember(root.get(), kTransactionKey, *txn, error);
        read != NUK_OK) {
      return read;
    }
  }
  if (isProtectionCgLeader != nullptr) {
    // A daemon that says nothing of leading the group does not lead it.
    const json_t* leader = FirstMemberWithPrefix(root.get(), kLeaderKey);
    // Only a missing member means 0. One that is present must be an integer that fits a uint32_t,
    // so -1, 4294967296, true and "1" all fail.
    if (leader == nullptr) {
      *isProtectionCgLeader = 0;
    } else if (const NUK_ReturnStatus read = ReadNumber(leader, kLeaderKey, *isProtectionCgLeader, error);
               read != NUK_OK) {
      return read;
    }
  }
  return NUK_OK;
}

NUK_ReturnStatus ReadPrepareRemoveReply(const Reply& reply, XeraUuid* txn, ErrorText& error) {
  // When the caller wants no transaction the payload is not even parsed, so its contents cannot
  // fail the call.
  if (txn == nullptr || !reply.text) {
    return NUK_OK;
  }
  Json root;
  if (const NUK_ReturnStatus parsed = ParseReply(reply, root, error); parsed != NUK_OK) {
    return parsed;
  }
  // No member is optional here, so the lookup's status and text go straight to the caller.
  return ReadUuidMember(root.get(), kTransactionKey, *txn, error);
}

}  // namespace XeraDp

using XeraDp::Ask;
using XeraDp::Call;
using XeraDp::ErrorText;
using XeraDp::Operation;
using XeraDp::Reply;

extern "C" {

NUK_ReturnStatus XeraDp_PrepareAddIpc(XeraUuid obj, const char* objectClass, const char* namespacePath,
                                      const char* policy, const char* friendlyName, XeraUuid* txn,
                                      XeraUuid* cg, uint32_t* isProtectionCgLeader, char** error) {
  return Call(error, [&](ErrorText& text) {
    // Cleared before the exchange, so that a zero UUID means no group was named, whether the reply
    // left it out or the call failed earlier.
    if (cg != nullptr) {
      *cg = XeraUuid{};
    }
    const std::string object = obj.ToString();
    Reply reply;
    // The optional texts may be null, which leaves their pairs out of the request. The third value
    // marks the policy, so that running out of memory while writing it is reported as the policy's
    // failure.
    const NUK_ReturnStatus status = Ask(Operation::kPrepareAdd,
                                        {{XeraDp::kObjectKey, object.c_str()},
                                         {"objectClass", objectClass},
                                         {"namespacePath", namespacePath},
                                         {XeraDp::kPolicyKey, policy, true},
                                         {"friendlyName", friendlyName}},
                                        reply, text);
    // After a failed exchange the reply is not looked at, and `txn` and `isProtectionCgLeader`
    // keep what the caller had in them.
    if (status != NUK_OK) {
      return status;
    }
    return XeraDp::ReadPrepareAddReply(reply, txn, cg, isProtectionCgLeader, text);
  });
}

// The transaction goes out under the same key that ReadPrepareAddReply looks it up by.
NUK_ReturnStatus XeraDp_CommitAddIpc(XeraUuid obj, XeraUuid txn, XeraUuid cg, char** error) {
  return XeraDp::Commit(Operation::kCommitAdd, obj, txn, cg, error);
}

// The group is an input here and is sent with the object, whereas XeraDp_PrepareAddIpc gets it
// from the reply.
NUK_ReturnStatus XeraDp_PrepareRemoveIpc(XeraUuid obj, XeraUuid cg, XeraUuid* txn, char** error) {
  return Call(error, [&](ErrorText& text) {
    const std::string object = obj.ToString();
    const std::string group = cg.ToString();
    Reply reply;
    const NUK_ReturnStatus status =
        Ask(Operation::kPrepareRemove,
            {{XeraDp::kObjectKey, object.c_str()}, {XeraDp::kGroupKey, group.c_str()}}, reply, text);
    // `txn` is written only after a successful exchange whose reply holds a valid UUID; otherwise
    // it is left alone.
    if (status != NUK_OK) {
      return status;
    }
    return XeraDp::ReadPrepareRemoveReply(reply, txn, text);
  });
}

NUK_ReturnStatus XeraDp_CommitRemoveIpc(XeraUuid obj, XeraUuid txn, XeraUuid cg, char** error) {
  return XeraDp::Commit(Operation::kCommitRemove, obj, txn, cg, error);
}

// A single exchange without a transaction, so there is nothing to commit or cancel afterwards.
NUK_ReturnStatus XeraDp_UpdatePolicyIpc(XeraUuid obj, XeraUuid cg, const char* policy, char** error) {
  return Call(error, [&](ErrorText& text) {
    const std::string object = obj.ToString();
    const std::string group = cg.ToString();
    Reply reply;
    // The reply is received but not read: the status of the exchange is the whole result.
    return Ask(Operation::kUpdatePolicy,
               {{XeraDp::kObjectKey, object.c_str()},
                {XeraDp::kGroupKey, group.c_str()},
                {XeraDp::kPolicyKey, policy, true}},
               reply, text);
  });
}

NUK_ReturnStatus XeraDp_CancelPrepareIpc(XeraUuid obj, XeraUuid txn, XeraUuid cg, uint32_t cancelType,
                                         char** error) {
  return Call(error, [&](ErrorText& text) {
    const char* type = XeraDp::CancelTypeText(cancelType);
    // An unknown type is refused before anything is sent, with the number in the text. Passed on
    // as null, it would merely drop its pair from the request.
    if (type == nullptr) {
      text.Set("Invalid cancel type: '%u'", cancelType);
      return NUK_BAD_PARAM;
    }
    const std::string object = obj.ToString();
    const std::string transaction = txn.ToString();
    const std::string group = cg.ToString();
    Reply reply;
    return Ask(Operation::kCancelPrepare,
               {{XeraDp::kObjectKey, object.c_str()},
                {XeraDp::kTransactionKey, transaction.c_str()},
                {XeraDp::kGroupKey, group.c_str()},
                {"cancelType", type}},
               reply, text);
  });
}

// Works on the group as a whole, so the request names no object and no transaction.
NUK_ReturnStatus XeraDp_ReconfigureIpc(XeraUuid cg, char** error) {
  return Call(error, [&](ErrorText& text) {
    const std::string group = cg.ToString();
    Reply reply;
    return Ask(Operation::kReconfigure, {{XeraDp::kGroupKey, group.c_str()}}, reply, text);
  });
}

}  // extern "C"
