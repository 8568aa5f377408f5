/*
 * Builds database objects with random or fixed contents, compares two of them, and takes them to
 * their marshalled bytes and back. Make allocates an object of the wanted type and fills it from
 * the one generator inside filler_, so the seed and the order of the calls decide the contents.
 * Difference checks the header, then the health, then the part that belongs to the type, and names
 * the first field that differs. Unmarshal reads what Marshal writes, so a round trip can be judged
 * by Difference with Compare::kMarshalled.
 */
#include "pxdb_fixture.h"

#include <cstring>

#include "tree_fixture.h"
#include "xera_entry_payload_desc.h"
#include "xera_policy_desc.h"

namespace PxdbTesting {

namespace {

template <typename Record>
std::string RecordDifference(const char* part, const ExprMshFieldDesc* desc, const Record& expected,
                             const Record& actual) {
  std::string difference = RecordsTesting::Difference(desc, &expected, &actual);
  // Equal records must stay an empty string without the prefix, because First takes any text at
  // all for a difference.
  return difference.empty() ? difference : std::string(part) + "." + difference;
}

// The first non-empty text.
std::string First(std::initializer_list<std::string> differences) {
  // The caller's braces build every string before this loop starts, so each comparison in the list
  // has already run; their order decides only which one is reported.
  for (const std::string& difference : differences) {
    if (!difference.empty()) {
      return difference;
    }
  }
  return "";
}

// Both numbers are widened to 64 bits, so one helper serves fields of different widths: a backoff
// of 3 against 5 reads "backoff: 3 != 5".
std::string Values(const char* what, uint64_t expected, uint64_t actual) {
  return expected == actual
             ? ""
             : std::string(what) + ": " + std::to_string(expected) + " != " + std::to_string(actual);
}

// Looks at the same fields under either scope, which is why it takes none. prevPolicyState, reb
// and inCom are not compared, although FillComposite gives them random values, so two composites
// that differ only there count as equal.
std::string CompositeDifference(const PxdbCompositeInfo& a, const PxdbCompositeInfo& b) {
  return First({
      ConfigTesting::TreeDifference(a.config, b.config),
      RecordDifference("policy", kXeraConfigurationPolicyDesc, a.policy, b.policy),
      RecordDifference("policyState", kXeraConfigurationPolicyStateDesc, a.policyState, b.policyState),
      Values("pendingCsn", a.pendingCsn, b.pendingCsn),
      Values("proCSN", a.proCSN, b.proCSN),
      Values("proSCSN", a.proSCSN, b.proSCSN),
      Values("backoff", a.backoff, b.backoff),
      Values("userWord", a.userWord, b.userWord),
      Values("userValue", a.userValue, b.userValue),
      Values("memberCount", a.memberCount, b.memberCount),
  });
}

std::string DiskDifference(const PxdbDiskInfo& a, const PxdbDiskInfo& b, Compare scope) {
  std::string difference = First({
      RecordDifference("entry", kTessrDiskEntryDesc, a.entry, b.entry),
      RecordDifference("usage", kTessrDiskUsageDesc, a.usage, b.usage),
      RecordDifference("status", kTessrDiskStatusDesc, a.status, b.status),
      RecordDifference("incoming", kTessrDiskIncomingDesc, a.incoming, b.incoming),
      RecordDifference("decomState", kTessrDecomStateEntryDesc, a.decomState, b.decomState),
  });
  // A difference found so far is reported under both scopes. Only when there is none and the scope
  // is kEverything do the outgoing record, the revisions and the other fields below count.
  if (!difference.empty() || scope == Compare::kMarshalled) {
    return difference;
  }
  return First({
      RecordDifference("outgoing", kTessrDiskOutgoingDesc, a.outgoing, b.outgoing),
      Values("eRev", a.eRev, b.eRev),
      Values("uRev", a.uRev, b.uRev),
      Values("sRev", a.sRev, b.sRev),
      Values("iRev", a.iRev, b.iRev),
      Values("oRev", a.oRev, b.oRev),
      Values("formatVersion", a.formatVersion, b.formatVersion),
      Values("prevDecomState", a.prevDecomState, b.prevDecomState),
      Values("lastDecomUpdateNum", a.lastDecomUpdateNum, b.lastDecomUpdateNum),
  });
}

std::string NodeDifference(const PxdbNodeInfo& a, const PxdbNodeInfo& b, Compare scope) {
  std::string difference = First({
      RecordDifference("usage", kTessrNodeUsageDesc, a.usage, b.usage),
      RecordDifference("decomState", kTessrDecomStateEntryDesc, a.decomState, b.decomState),
      RecordDifference("faultDomain", kTessrNodeFaultDomainDesc, a.faultDomain, b.faultDomain),
      RecordDifference("entry", kTessrNodeEntryDesc, a.entry, b.entry),
  });
  // As for a disk, the three counters below are compared only under kEverything; a node read back
  // from its marshalled form may differ in them.
  if (!difference.empty() || scope == Compare::kMarshalled) {
    return difference;
  }
  return First({
      Values("prevDecomState", a.prevDecomState, b.prevDecomState),
      Values("nDisks", a.nDisks, b.nDisks),
      Values("lastDecomUpdateNum", a.lastDecomUpdateNum, b.lastDecomUpdateNum),
  });
}

// Picks the member by the type of `a` alone and reads `b` through the same one, so the types must
// already be known to match; Difference checks that first. Composite and disk infos sit behind
// pointers, the others inside the object.
std::string InfoDifference(const PxdbObject& a, const PxdbObject& b, Compare scope) {
  switch (a.header.type) {
    case PxdbObjectComponent:
      return RecordDifference("component", kTessrKRILObjectEntryDesc, a.info.component, b.info.component);
    case PxdbObjectComposite:
      return CompositeDifference(*a.info.composite, *b.info.composite);
    case PxdbObjectDisk:
      return DiskDifference(*a.info.disk, *b.info.disk, scope);
    case PxdbObjectNode:
      return NodeDifference(a.info.node, b.info.node, scope);
    case PxdbTimeReference:
      return First(
          {Values("timeReference", a.info.timeReference.timeReference, b.info.timeReference.timeReference),
           Values("wallClock", a.info.timeReference.wallClock, b.info.timeReference.wallClock)});
    case PxdbDiscardedComp:
      return RecordDifference("discarded", kTessrDiscardedComponentsEntryDesc, a.info.discarded,
                              b.info.discarded);
    default:
      return "";
  }
}

// A random tree read back into the database's nodes.
XeraZobConfigNode* RandomEvalTree(std::mt19937_64& random, uint32_t levels) {
  // The random tree is of another type than the database's nodes, so it is written out as bytes
  // and unmarshalled with kPxdbTreeOps, which builds the nodes wanted. The source tree is freed on
  // return; the new root passes to the caller.
  const XeraConfigTreePtr tree = ConfigTesting::RandomTree(random, levels);
  const std::vector<uint8_t> bytes = ConfigTesting::WriteTree(tree.get());
  XeraZobConfigNode* root = nullptr;
  XERAZOB_UmshSingleConfiguration(&kPxdbTreeOps, nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                  &root);
  return root;
}

}  // namespace

StorePtr NewStore() {
  PxdbHandle* handle = nullptr;
  Pxdb_Create(&handle, kPxdbHandleOnDeliveringThread, nullptr, nullptr, nullptr, nullptr);
  return StorePtr(handle);
}

XeraUuid ObjectMaker::NextUuid() {
  XeraUuid uuid;
  for (uint8_t& byte : uuid.bytes) {
    // One draw per byte, of which the low 8 bits are kept. An added or dropped draw shifts every
    // value drawn after it from the same seed.
    byte = static_cast<uint8_t>(Random()());
  }
  return uuid;
}

void ObjectMaker::FillComposite(PxdbCompositeInfo* info) {
  info->config = RandomEvalTree(Random(), treeLevels_);
  // Counted from the tree rather than drawn, so that the count agrees with the configuration it
  // describes.
  info->memberCount = Pxdb_CountMembers(info->config);
  filler_.Fill(kXeraConfigurationPolicyDesc, &info->policy);
  filler_.Fill(kXeraConfigurationPolicyStateDesc, &info->policyState);
  filler_.Fill(kXeraConfigurationPolicyStateDesc, &info->prevPolicyState);
  info->pendingCsn = Random()();
  info->proCSN = Random()();
  info->proSCSN = Random()();
  info->backoff = static_cast<uint32_t>(Random()());
  info->reb = static_cast<uint8_t>(Random()());
  // Kept to 0 through 3, unlike its neighbours, which take the full range of their types.
  info->inCom = static_cast<uint32_t>(Random()() % 4);
  info->userWord = static_cast<uint32_t>(Random()());
  info->userValue = Random()();
}

void ObjectMaker::FillDisk(PxdbDiskInfo* disk) {
  filler_.Fill(kTessrDiskEntryDesc, &disk->entry);
  filler_.Fill(kTessrDiskUsageDesc, &disk->usage);
  filler_.Fill(kTessrDiskStatusDesc, &disk->status);
  filler_.Fill(kTessrDiskIncomingDesc, &disk->incoming);
  filler_.Fill(kTessrDecomStateEntryDesc, &disk->decomState);
  // Has to follow the Fill, which writes the record that is handed over here.
  Pxdb_KeepDecomStateText(&disk->decomState);
  filler_.Fill(kTessrDiskOutgoingDesc, &disk->outgoing);
  // Copied, not drawn, so that the disk and its entry agree on the version; the entry must be
  // filled before this.
  disk->formatVersion = disk->entry.formatVersion;
  disk->eRev = Random()();
  disk->uRev = Random()();
  disk->sRev = Random()();
  disk->iRev = Random()();
  disk->oRev = Random()();
  disk->prevDecomState = static_cast<uint32_t>(Random()());
  disk->lastDecomUpdateNum = static_cast<uint32_t>(Random()());
}

void ObjectMaker::FillNode(PxdbNodeInfo* node) {
  filler_.Fill(kTessrNodeEntryDesc, &node->entry);
  filler_.Fill(kTessrNodeUsageDesc, &node->usage);
  filler_.Fill(kTessrNodeFaultDomainDesc, &node->faultDomain);
  Pxdb_KeepFaultDomainText(&node->faultDomain);
  filler_.Fill(kTessrDecomStateEntryDesc, &node->decomState);
  Pxdb_KeepDecomStateText(&node->decomState);
  node->prevDecomState = static_cast<uint32_t>(Random()());
  node->nDisks = static_cast<uint32_t>(Random()());
  node->lastDecomUpdateNum = static_cast<uint32_t>(Random()());
}

ObjectPtr ObjectMaker::Make(PxdbObjectType type, const XeraUuid& uuid) {
  PxdbObject* raw = nullptr;
  if (Pxdb_AllocPxdbObject(type, &raw) != NUK_OK) {
    // A failed allocation gives a null pointer, and the generator has not been touched by this
    // function yet.
    return nullptr;
  }
  ObjectPtr object(raw);
  object->header.uuid = uuid;
  object->header.owner = NextUuid();
  filler_.Fill(kTessrHealthStatusEntryDesc, &object->health);
  // Both flags start out equal. A caller that changes health.healthFlags afterwards leaves this
  // one at the filled value.
  object->initialHealthFlags = object->health.healthFlags;
  switch (type) {
    case PxdbObjectComponent:
      filler_.Fill(kTessrKRILObjectEntryDesc, &object->info.component);
      break;
    case PxdbObjectComposite:
      FillComposite(object->info.composite);
      break;
    case PxdbObjectDisk:
      FillDisk(object->info.disk);
      break;
    case PxdbObjectNode:
      FillNode(&object->info.node);
      break;
    case PxdbTimeReference:
      // Braces evaluate their elements from left to right, so the order of these two draws is
      // fixed, as it would not be for function arguments.
      object->info.timeReference = {Random()(), Random()()};
      break;
    case PxdbDiscardedComp:
      filler_.Fill(kTessrDiscardedComponentsEntryDesc, &object->info.discarded);
      break;
    default:
      break;
  }
  return object;
}

// With 3 mirrors and zeroWeights false, the weights are 1, 2 and 3, the components' first UUID
// bytes are 1, 2 and 3, and the policy tolerates 2 host failures.
ObjectPtr MirrorComposite(const XeraUuid& uuid, uint32_t mirrors, bool zeroWeights) {
  PxdbObject* raw = nullptr;
  Pxdb_AllocPxdbObject(PxdbObjectComposite, &raw);
  ObjectPtr object(raw);
  object->header.uuid = uuid;
  PxdbCompositeInfo& info = *object->info.composite;
  XeraZobConfigNode* root = nullptr;
  XeraConfig_AllocEvalNode(XeraZobNodeType::kConfiguration, nullptr, &root);
  XeraConfig_InitNode(root, XeraZobNodeType::kConfiguration);
  root->uuid = uuid;
  root->configuration.CSN = 7;
  XeraZobConfigNode* mirror = nullptr;
  XeraConfig_AllocEvalNode(XeraZobNodeType::kRaid1, nullptr, &mirror);
  XeraConfig_InitNode(mirror, XeraZobNodeType::kRaid1);
  XeraConfig_LinkChild(root, mirror);
  // Zeroed memory is already the zeroWeights case, so the loop below is then skipped entirely. The
  // array is handed to the RAID_1 node and not freed here.
  auto* weights = static_cast<uint32_t*>(std::calloc(mirrors, sizeof(uint32_t)));
  for (uint32_t i = 0; i < mirrors && !zeroWeights; ++i) {
    weights[i] = i + 1;
  }
  mirror->raid1.readWeightList = {mirrors, weights};
  for (uint32_t i = 0; i < mirrors; ++i) {
    XeraZobConfigNode* component = nullptr;
    XeraConfig_AllocEvalNode(XeraZobNodeType::kComponent, nullptr, &component);
    XeraConfig_InitNode(component, XeraZobNodeType::kComponent);
    // The number is cut to one byte, so component UUIDs are distinct only up to 256 mirrors: the
    // 257th would get 1 again, like the first.
    component->uuid.bytes[0] = static_cast<uint8_t>(i + 1);
    component->component.diskUuid.bytes[1] = static_cast<uint8_t>(i + 1);
    component->component.policy.membershipState = 1;
    component->component.policy.membershipStatePresent = 1;
    XeraConfig_LinkChild(mirror, component);
  }
  info.config = root;
  info.memberCount = mirrors;
  // Needs at least one mirror, as 0 - 1 wraps round to 4294967295 in 32 bits.
  info.policy.hostFailuresToTolerate = mirrors - 1;
  info.policy.hostFailuresToTolerateFlags = kXeraPolicyPresent;
  return object;
}

std::string Difference(const PxdbObject* expected, const PxdbObject* actual, Compare scope) {
  // The type comes first because InfoDifference reads both objects by the type of the first.
  if (expected->header.type != actual->header.type) {
    return Values("type", expected->header.type, actual->header.type);
  }
  if (expected->header.uuid != actual->header.uuid) {
    return "uuid";
  }
  if (expected->header.owner != actual->header.owner) {
    return "owner";
  }
  return First({RecordDifference("health", kTessrHealthStatusEntryDesc, expected->health, actual->health),
                InfoDifference(*expected, *actual, scope)});
}

std::vector<uint8_t> Marshal(const PxdbObject* object) {
  XeraExprBuilder builder;
  // With no buffer, this pass only adds up the length. The second writes into a buffer of exactly
  // that length, so the object must not change in between.
  XeraExprBuilder_Init(&builder, nullptr, 0);
  Pxdb_MshPxdbObject(&builder, object);
  uint32_t length = 0;
  XeraExprBuilder_Finalize(&builder, &length);
  std::vector<uint8_t> bytes(length);
  XeraExprBuilder_Init(&builder, bytes.data(), length);
  Pxdb_MshPxdbObject(&builder, object);
  XeraExprBuilder_Finalize(&builder, &length);
  return bytes;
}

NUK_ReturnStatus Unmarshal(const std::vector<uint8_t>& bytes, ObjectPtr* object) {
  XeraExprTokenizer tokenizer;
  XeraExprTokenizer_Init(bytes.data(), static_cast<uint32_t>(bytes.size()), &tokenizer);
  XeraExprToken token{};
  // The unmarshaller expects the object's first token to be read already, and leaves in `token`
  // the one that follows the object.
  NUK_ReturnStatus status = XeraExprTokenizer_GetNextToken(&tokenizer, &token);
  PxdbObject* raw = nullptr;
  if (status == NUK_OK) {
    status = Pxdb_UmshPxdbObject(&tokenizer, &token, &raw);
  }
  // Done whatever the status, so the caller's earlier object is freed even on failure; if no first
  // token could be read, the pointer ends up null.
  object->reset(raw);
  // Anything but the end after the object means trailing bytes, which fail with NUK_BAD_PARAM. The
  // object read before them still stays with the caller.
  if (status == NUK_OK && token.type != TokenEof) {
    status = NUK_BAD_PARAM;
  }
  return status;
}

}  // namespace PxdbTesting
