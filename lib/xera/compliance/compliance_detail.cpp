// The compliance detail of one object: its expected policy, the actual policy that its configuration
// delivers, and why the two differ.
//
// The tree is evaluated up to four times: the active components alone, then the transient copies, then
// both (each kept when it tolerates more failures), and last the active components with those that are
// resynchronising, which tells whether work under way will mend what is missing.

#include <cstdlib>
#include <cstring>

#include "base/uuid_format.h"
#include "object_entries.h"
#include "pendra/hostinfo.h"
#include "pendra/log.h"
#include "xera_config_eval.h"
#include "xera_dp_ipc.h"
#include "xera_entry_payload_desc.h"
#include "xera_entry_payloads.h"
#include "xera_policy.h"

namespace {

// Objects of this class are never protected by the data-protection daemon.
inline constexpr uint32_t kObjClassUnprotected = 8;
inline constexpr int64_t kMicrosecondsPerSecond = 1'000'000;
// Given as the actual locality when the policy names one and the comparison did not mark it
// compliant.
inline constexpr char kNoLocality[] = "None";

// The four evaluations, in the order in which they run.
enum Work : uint32_t { kActive, kTransient, kTransientActive, kActiveResync, kWorkCount };

struct Evaluation {
  uint32_t acceptFlags;
  const char* failure;  // Takes the UUID and the status text.
};

// Indexed by Work, so the rows must stay in the order of its enumerators.
constexpr Evaluation kEvaluations[kWorkCount] = {
    {XERA_EVAL_ACTIVE,
     "Compliance check failed for active components for object " XERA_UUID_FORMAT " with status %s\n"},
    {XERA_EVAL_TRANSIENT_ONLY | XERA_EVAL_ACTIVE,
     "Compliance check failed for transient components for object " XERA_UUID_FORMAT " with status %s\n"},
    {XERA_EVAL_ACCEPT_TRANSIENT | XERA_EVAL_ACTIVE,
     "Compliance check failed for transient+active components for object " XERA_UUID_FORMAT
     " with status %s \n"},
    {XERA_EVAL_ACCEPT_RESYNC | XERA_EVAL_ACTIVE,
     "Compliance check failed for active+resync components for object " XERA_UUID_FORMAT " with status %s\n"},
};

// The data-protection attributes that the daemon reports and that are compared with the expected ones.
struct ProtectionAttribute {
  // Pointers to members let one loop in AskDataProtection copy and compare every attribute in the
  // table below.
  uint32_t XeraDataProtectionPolicy::*reported;
  uint32_t XeraDataProtectionPolicy::*reportedFlags;
  uint32_t XeraConfigurationPolicy::*value;
  uint32_t XeraConfigurationPolicy::*flags;
};

// Pastes one name into four member pointers, so an attribute can be listed only if both structures
// have a field of that name and a second one with the suffix Flags.
#define XERA_PROTECTION_ATTRIBUTE(name)                                                                      \
  ProtectionAttribute {                                                                                      \
    &XeraDataProtectionPolicy::name, &XeraDataProtectionPolicy::name##Flags, &XeraConfigurationPolicy::name, \
        &XeraConfigurationPolicy::name##Flags                                                                \
  }

constexpr ProtectionAttribute kProtectionAttributes[] = {
    XERA_PROTECTION_ATTRIBUTE(localSnapshotFrequency),
    XERA_PROTECTION_ATTRIBUTE(localQuiesceEveryMth),
    XERA_PROTECTION_ATTRIBUTE(localInstancesRetained),
    XERA_PROTECTION_ATTRIBUTE(archivalArchiveMth),
    XERA_PROTECTION_ATTRIBUTE(archivalArchiveOnlyQuiesced),
    XERA_PROTECTION_ATTRIBUTE(archivalRecentRestorePoints),
    XERA_PROTECTION_ATTRIBUTE(archivalHourlyRestorePoints),
    XERA_PROTECTION_ATTRIBUTE(archivalDailyRestorePoints),
    XERA_PROTECTION_ATTRIBUTE(archivalWeeklyRestorePoints),
    XERA_PROTECTION_ATTRIBUTE(archivalMonthlyRestorePoints),
};

#undef XERA_PROTECTION_ATTRIBUTE

// More host failures tolerated, or as many and more failures inside a fault domain.
bool ToleratesMore(const XeraConfigurationPolicy& a, const XeraConfigurationPolicy& b) {
  // Host failures decide first: 1 host and 0 inside beats 0 hosts and 3 inside. A tie gives false,
  // so an evaluation that is merely as good does not displace the active one.
  return a.hostFailuresToTolerate > b.hostFailuresToTolerate ||
         (a.hostFailuresToTolerate == b.hostFailuresToTolerate &&
          a.subFailuresToTolerate > b.subFailuresToTolerate);
}

// The same order as ToleratesMore, except that a tie passes. Against an expected 1 and 1, an
// actual 2 and 0 is enough, while 1 and 0 is not.
bool ToleratesAsMuch(const XeraConfigurationPolicy& actual, const XeraConfigurationPolicy& expected) {
  return actual.hostFailuresToTolerate > expected.hostFailuresToTolerate ||
         (actual.hostFailuresToTolerate == expected.hostFailuresToTolerate &&
          actual.subFailuresToTolerate >= expected.subFailuresToTolerate);
}

// Returns a copy with its terminator, or null when the allocation fails; the text itself must not
// be null. The copy comes from the allocator that also serves the unmarshalled policies, and it
// belongs to the policy it is stored in.
char* CopyText(const char* text) {
  const size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(exprDefaultAlloc.Allocate(length));
  if (copy != nullptr) {
    std::memcpy(copy, text, length);
  }
  return copy;
}

// Zeroing the structure afterwards drops the freed pointers, so a policy that is released twice is
// empty the second time. The destructor of DetailCall relies on this, because it releases every
// slot, used or not.
void Release(XeraConfigurationPolicy* policy) {
  XeraHealthPolicy_Dealloc(policy);
  *policy = {};
}

// How long the youngest absent, non-transient component has been absent, in seconds: the time since the
// object last had all it should. 0 when none is absent.
struct AbsenceWalk {
  uint64_t now;  // Seconds.
  uint64_t youngest;
};

// Visitor for YoungestAbsence. The leaf test comes first because the component part of a node is
// read only for leaves; nodes that do not matter return NUK_OK like the others, so they are passed
// over and not reported as errors.
NUK_ReturnStatus NoteAbsence(XeraZobConfigNode* node, uint32_t /*depth*/, void* argument) {
  if (!XeraConfig_IsLeafType(node->type)) {
    return NUK_OK;
  }
  const XeraComponentPolicy& component = node->component.policy;
  if (component.transient != 0 || component.componentState != kXeraComponentAbsent) {
    return NUK_OK;
  }
  auto* walk = static_cast<AbsenceWalk*>(argument);
  // A stamp at or beyond now, however far, is an absence that has only just begun.
  const uint64_t since = component.componentStateTS;
  // The comparison guards an unsigned subtraction: with now at 1000, a stamp of 940 gives 60, and
  // a stamp of 1005 gives 0 where the subtraction would wrap to a huge age.
  const uint64_t age = since < walk->now ? walk->now - since : 0;
  if (walk->youngest == 0 || age < walk->youngest) {
    walk->youngest = age;
  }
  return NUK_OK;
}

// The first three must not be null, which XeraCompliance_GetComplianceDetail checks. The other
// four are optional and are written through Put, which skips null.
struct Outputs {
  XeraConfigurationPolicy* expected;
  XeraConfigurationPolicy* actual;
  uint8_t* compliant;
  uint32_t* objectVersion;
  uint32_t* complianceType;
  uint32_t* dpHealthState;
  uint64_t* timeSinceInCompliance;
};

// Holds the state of one call. Run prepares the outputs and calls Detail, which reads the entries,
// classifies the object and fills the actual policy. Evaluations are built in work_, and the best
// one is moved out to the caller; whatever is still in work_ at the end is released by the
// destructor, on success and on failure alike.
class DetailCall {
 public:
  DetailCall(XeraComplianceContext* library, const XeraUuid& uuid, const Outputs& out)
      : library_(library), uuid_(uuid), out_(out) {}
  // A copy would share the pointers inside work_, and both destructors would release them.
  DetailCall(const DetailCall&) = delete;
  ~DetailCall() {
    for (XeraConfigurationPolicy& policy : work_) {
      Release(&policy);
    }
  }

  // The required outputs are cleared before anything can fail, so the caller finds empty policies
  // after an early error too. Their old contents are overwritten without being freed, so they must
  // own nothing on entry. After success the caller owns both policies.
  NUK_ReturnStatus Run() {
    *out_.expected = {};
    *out_.actual = {};
    *out_.compliant = 0;
    if (!Compliance_IsUsable(library_)) {
      return NUK_NOT_INITIALIZED;
    }
    if (!MemPool_InitOnStdHeap(&pool_)) {
      Warning("Failed to init workitem heap\n");
      return NUK_NO_MEMORY;
    }
    const NUK_ReturnStatus status = Detail();
    // On failure neither policy keeps any memory for the caller to free. The three outputs below
    // are written only on success, whereas the object version is already out once the tree has
    // been read.
    if (status != NUK_OK) {
      Release(out_.expected);
      Release(out_.actual);
      return status;
    }
    Put(out_.complianceType, type_);
    Put(out_.dpHealthState, dpHealthState_);
    Put(out_.timeSinceInCompliance, timeSinceInCompliance_);
    return NUK_OK;
  }

 private:
  // The order matters: ReadTree supplies the tree and the owner, ReadExpectedPolicy the policy to
  // compare with, and Classify needs all three. FinishActual then fills the actual policy, which
  // AskDataProtection amends.
  NUK_ReturnStatus Detail() {
    NUK_ReturnStatus status = XeraCompliance_IsObjectAccessible(library_, uuid_, out_.compliant);
    if (status != NUK_OK) {
      Warning("Object " XERA_UUID_FORMAT " not accessible with error %s ", XERA_UUID_ARGS(uuid_),
              NUK_ReturnStatusToString(status));
      return status;
    }
    // Up to here the compliant output holds the accessible flag; Classify overwrites it later. For
    // an inaccessible object it stays 0, the call succeeds, and both policies stay empty.
    if (*out_.compliant == 0) {
      type_ = XeraComplianceType::INACCESSIBLE;
      return NUK_OK;
    }
    if ((status = ReadTree()) != NUK_OK || (status = ReadExpectedPolicy()) != NUK_OK ||
        (status = ReadStatus()) != NUK_OK) {
      return status;
    }
    // Walking a tree that its reader accepted cannot fail.
    (void)Compliance_PruneMembers(&pool_, tree_.get());
    if ((status = Classify()) != NUK_OK || (status = FinishActual()) != NUK_OK) {
      return status;
    }
    return AskDataProtection();
  }

  NUK_ReturnStatus ReadTree() {
    ComplianceEntryPtr entry;
    NUK_ReturnStatus status = Compliance_FindObjectEntry(uuid_, TESSREntryType::ZOB_OBJECT, &entry);
    if (status != NUK_OK) {
      Warning("Could not find zob object " XERA_UUID_FORMAT " \n", XERA_UUID_ARGS(uuid_));
      return status;
    }
    if (!Compliance_IsHealthy(entry.get())) {
      Warning("Zob object " XERA_UUID_FORMAT " unhealthy  \n", XERA_UUID_ARGS(uuid_));
      // An entry that exists but is unhealthy is reported as not found, unlike in
      // XeraCompliance_IsObjectAccessible, where it is a successful 0.
      return NUK_NOT_FOUND;
    }
    // Kept because the entry is let go as soon as the tree is decoded, while Compare needs the
    // owner later for the locality check.
    owner_ = entry->owner;
    status = Compliance_ReadTree(entry.get(), &tree_);
    entry.reset();
    if (status != NUK_OK) {
      Warning("Could not unmarshal configuration for object " XERA_UUID_FORMAT " with status %s \n",
              XERA_UUID_ARGS(uuid_), NUK_ReturnStatusToString(status));
      return status;
    }
    Put(out_.objectVersion, tree_->configuration.objectVersion);
    return NUK_OK;
  }

  NUK_ReturnStatus ReadExpectedPolicy() {
    ComplianceEntryPtr entry;
    NUK_ReturnStatus status = Compliance_FindObjectEntry(uuid_, TESSREntryType::POLICY, &entry);
    if (status != NUK_OK) {
      Warning("Could not find policy for object " XERA_UUID_FORMAT " with status %s \n",
              XERA_UUID_ARGS(uuid_), NUK_ReturnStatusToString(status));
      return status;
    }
    if (!Compliance_IsHealthy(entry.get())) {
      Warning("Zob policy unhealthy for object " XERA_UUID_FORMAT " \n", XERA_UUID_ARGS(uuid_));
      return NUK_NOT_FOUND;
    }
    // Decodes straight into the caller's structure; if this or a later step fails, Run releases
    // what was filled in.
    status = ExprMsh_UmshSingleAttributeList(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, entry.get() + 1,
                                             entry->valueLength, kXeraConfigurationPolicyName, out_.expected);
    if (status != NUK_OK) {
      Warning("Could not unmarshal policy for object " XERA_UUID_FORMAT " with status %s \n",
              XERA_UUID_ARGS(uuid_), NUK_ReturnStatusToString(status));
    }
    return status;
  }

  // The object must have a readable policy state, though nothing here uses it.
  NUK_ReturnStatus ReadStatus() {
    ComplianceEntryPtr entry;
    NUK_ReturnStatus status = Compliance_FindObjectEntry(uuid_, TESSREntryType::CONFIG_STATUS, &entry);
    if (status != NUK_OK) {
      Warning("Could not find status entry for object " XERA_UUID_FORMAT " with status %s \n",
              XERA_UUID_ARGS(uuid_), NUK_ReturnStatusToString(status));
      return status;
    }
    if (!Compliance_IsHealthy(entry.get())) {
      Warning("Status entry unhealthy for object " XERA_UUID_FORMAT "\n", XERA_UUID_ARGS(uuid_));
      return NUK_NOT_FOUND;
    }
    XeraConfigurationPolicyState state{};
    status =
        ExprMsh_UmshSingleAttributeList(&exprDefaultAlloc, kXeraConfigurationPolicyStateDesc, entry.get() + 1,
                                        entry->valueLength, kXeraConfigurationPolicyStateName, &state);
    if (status != NUK_OK) {
      Warning("Could not unmarshal status for object " XERA_UUID_FORMAT " with status %s\n",
              XERA_UUID_ARGS(uuid_), NUK_ReturnStatusToString(status));
    }
    return status;
  }

  // Keeps the best evaluation so far in the kActive slot and stops looking as soon as it is
  // compliant. Only when none of the first three is enough does the resynchronising evaluation
  // run, and it serves to choose the type, not to become the actual policy.
  NUK_ReturnStatus Classify() {
    NUK_ReturnStatus status = Evaluate(kActive);
    if (status != NUK_OK) {
      return status;
    }
    *out_.compliant = Compare(&work_[kActive]);
    // A transient copy may stand in for what the active components lack.
    for (const Work better : {kTransient, kTransientActive}) {
      // Tested before each round, so a transient evaluation that already complies saves the
      // combined one.
      if (*out_.compliant != 0) {
        break;
      }
      if ((status = Evaluate(better)) != NUK_OK) {
        return status;
      }
      if (ToleratesMore(work_[better], work_[kActive])) {
        // Ownership moves between slots: the old policy is freed before it is overwritten, and the
        // source is emptied after the copy, so that only one slot owns the pointers. The
        // comparison is then repeated, because its flags belong to the policy now in the slot.
        Release(&work_[kActive]);
        work_[kActive] = work_[better];
        work_[better] = {};
        *out_.compliant = Compare(&work_[kActive]);
      }
    }
    if (*out_.compliant != 0) {
      type_ = XeraComplianceType::HEALTHY;
      return NUK_OK;
    }
    if ((status = Evaluate(kActiveResync)) != NUK_OK) {
      return status;
    }
    const bool resyncMends = Compare(&work_[kActiveResync]) != 0;
    // With 1 host failure expected, a best evaluation that tolerates 1 but has too few stripes is
    // a NON_HFT type, while one that tolerates 0 is a REDUCED_AVAILABILITY type. Whether the
    // resynchronising components would comply picks the variant within each pair.
    if (ToleratesAsMuch(work_[kActive], *out_.expected)) {
      type_ = resyncMends ? XeraComplianceType::NON_HFT_RELATED_INCOMPLIANCE_WITH_RECONFIG
                          : XeraComplianceType::NON_HFT_RELATED_INCOMPLIANCE;
    } else if (resyncMends) {
      type_ = XeraComplianceType::REDUCED_AVAILABILITY_WITH_ACTIVE_REBUILD;
    } else {
      type_ = XeraComplianceType::REDUCED_AVAILABILITY_WITH_NO_REBUILD;
      // The only outcome that sets this time; for every other type the caller reads 0.
      timeSinceInCompliance_ = YoungestAbsence();
    }
    return NUK_OK;
  }

  // Fills work_[which] and nothing else. A failure ends the whole call, even when an earlier
  // evaluation has already given a usable policy.
  NUK_ReturnStatus Evaluate(Work which) {
    const Evaluation& evaluation = kEvaluations[which];
    const NUK_ReturnStatus status = XeraConfig_EvaluateTree(
        library_->database, &pool_, kXeraEvalGoneAtOnce, evaluation.acceptFlags, tree_.get(), true,
        &work_[which], nullptr, nullptr, nullptr, nullptr, nullptr);
    if (status != NUK_OK) {
      Warning(evaluation.failure, XERA_UUID_ARGS(uuid_), NUK_ReturnStatusToString(status));
    }
    return status;
  }

  // This is more than a question: it sets and clears the compliant bits in *actual and can set its
  // checksumDisabled, so a policy has to pass through here before it is handed out.
  uint8_t Compare(XeraConfigurationPolicy* actual) {
    return XeraCompliance_ComparePolicies(library_->database, out_.expected, actual, tree_.get(), owner_);
  }

  uint64_t YoungestAbsence() {
    // The division drops the fraction, so 5,999,999 microseconds are 5 seconds. A clock at or
    // below zero is taken as 0, which makes every age 0.
    const int64_t now = Hostinfo_GetTimeOfDay() / kMicrosecondsPerSecond;
    AbsenceWalk walk{now > 0 ? static_cast<uint64_t>(now) : 0, 0};
    XeraZobWalkState state;
    (void)XERAZOB_TraverseConfiguration(&state, tree_.get(), XeraZobWalkOrder::kDepthFirst, NoteAbsence,
                                        nullptr, &walk);
    return walk.youngest;
  }

  // The best evaluation becomes the actual policy, with the expected texts that evaluation cannot tell.
  NUK_ReturnStatus FinishActual() {
    XeraConfigurationPolicy& actual = *out_.actual;
    const XeraConfigurationPolicy& expected = *out_.expected;
    // The structure copy hands over its pointers, and clearing the slot keeps the destructor from
    // freeing what the caller now owns.
    actual = work_[kActive];
    work_[kActive] = {};
    if (expected.replicaPreference != nullptr &&
        (actual.replicaPreference = CopyText(expected.replicaPreference)) == nullptr) {
      return NUK_NO_MEMORY;
    }
    if (expected.locality != nullptr && actual.locality == nullptr) {
      // Reads the bit that the last comparison left on this policy: when it is set the expected
      // text is repeated, otherwise "None" is given. A text that the evaluation supplied itself is
      // kept.
      const bool local = (actual.localityFlags & kXeraPolicyCompliant) != 0;
      if ((actual.locality = CopyText(local ? expected.locality : kNoLocality)) == nullptr) {
        return NUK_NO_MEMORY;
      }
    }
    return NUK_OK;
  }

  // Only an object whose policy names a consistency group is protected, and only a caller who asks for the
  // state hears of it.
  NUK_ReturnStatus AskDataProtection() {
    // Replaces the initial unknown state, which therefore remains only for objects that never get
    // this far, such as inaccessible ones.
    dpHealthState_ = kXeraDpHealthNotApplicable;
    if (out_.dpHealthState == nullptr || !XeraPolicy_IsPresent(out_.expected->protectionCgUuidFlags) ||
        tree_->objClass == kObjClassUnprotected) {
      return NUK_OK;
    }
    uint8_t protectionCompliant = 0;
    XeraDataProtectionPolicy reported{};
    uint64_t incomplianceTime = 0;
    char* error = nullptr;
    const NUK_ReturnStatus status = XeraDp_GetProtectionStatusIpc(uuid_, &protectionCompliant, &reported,
                                                                  &incomplianceTime, &dpHealthState_, &error);
    // A daemon that cannot answer fails the whole call, and Run then releases the policies that
    // were already complete.
    if (status != NUK_OK) {
      Warning("Unable to get protection health status for object " XERA_UUID_FORMAT
              " return code:  %s, error: %s\n",
              XERA_UUID_ARGS(uuid_), NUK_ReturnStatusToString(status), error != nullptr ? error : "");
      std::free(error);
      return status;
    }
    *out_.compliant = *out_.compliant != 0 && protectionCompliant != 0 ? 1 : 0;
    XeraConfigurationPolicy& actual = *out_.actual;
    for (const ProtectionAttribute& attribute : kProtectionAttributes) {
      // Attributes that the daemon does not report keep the value and flags that the evaluation
      // gave them.
      if (!XeraPolicy_IsPresent(reported.*attribute.reportedFlags)) {
        continue;
      }
      const uint32_t value = reported.*attribute.reported;
      actual.*attribute.value = value;
      uint32_t& flags = actual.*attribute.flags;
      flags |= kXeraPolicyPresent;
      // Only the attribute's own flag depends on this: with 4 expected, a reported 4 sets the bit
      // and a 3 clears it. The overall answer has already been combined with the daemon's verdict
      // above and does not change here.
      if (value == out_.expected->*attribute.value) {
        flags |= kXeraPolicyCompliant;
      } else {
        flags &= ~kXeraPolicyCompliant;
      }
    }
    // The group is copied and marked present, but it is not compared, so its compliant bit is left
    // as it was.
    if (XeraPolicy_IsPresent(reported.protectionCgUuidFlags)) {
      actual.protectionCgUuid = reported.protectionCgUuid;
      actual.protectionCgUuidFlags |= kXeraPolicyPresent;
    }
    return NUK_OK;
  }

  // The cast is what lets the scoped XeraComplianceType go out through a plain uint32_t pointer.
  template <typename T, typename V>
  static void Put(T* output, V value) {
    if (output != nullptr) {
      *output = static_cast<T>(value);
    }
  }

  XeraComplianceContext* library_;
  XeraUuid uuid_;
  Outputs out_;
  MemPool pool_{};
  XeraConfigTreePtr tree_;
  XeraUuid owner_{};
  // One slot for each evaluation; kActive also carries the best policy found until FinishActual
  // moves it out.
  XeraConfigurationPolicy work_[kWorkCount]{};
  XeraComplianceType type_{};
  uint32_t dpHealthState_ = kXeraDpHealthUnknown;
  uint64_t timeSinceInCompliance_ = 0;
};

}  // namespace

NUK_ReturnStatus XeraCompliance_GetComplianceDetail(XeraComplianceContext* handle, XeraUuid uuid,
                                                    XeraConfigurationPolicy* expected,
                                                    XeraConfigurationPolicy* actual, uint8_t* compliant,
                                                    uint32_t* objectVersion, uint32_t* complianceType,
                                                    uint32_t* dpHealthState,
                                                    uint64_t* timeSinceInCompliance) {
  // Refused before DetailCall exists, so nothing has been written to any output when this error
  // comes back.
  if (expected == nullptr || actual == nullptr || compliant == nullptr) {
    return NUK_BAD_PARAM;
  }
  // The braces fill Outputs by position. Three neighbouring members are all uint32_t pointers, so
  // swapping them would still compile and would send values to the wrong outputs.
  DetailCall call(
      handle, uuid,
      {expected, actual, compliant, objectVersion, complianceType, dpHealthState, timeSinceInCompliance});
  return call.Run();
}

// Forwards every argument unchanged, so a change to the function above changes this one as well.
NUK_ReturnStatus XeraCompliance_GetComplianceDetail_Extended(
    XeraComplianceContext* handle, XeraUuid uuid, XeraConfigurationPolicy* expected,
    XeraConfigurationPolicy* actual, uint8_t* compliant, uint32_t* objectVersion, uint32_t* complianceType,
    uint32_t* dpHealthState, uint64_t* timeSinceInCompliance) {
  return XeraCompliance_GetComplianceDetail(handle, uuid, expected, actual, compliant, objectVersion,
                                            complianceType, dpHealthState, timeSinceInCompliance);
}
