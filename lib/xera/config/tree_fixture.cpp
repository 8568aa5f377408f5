/*
 * Builds, writes, compares and counts the configuration trees that the tests work on. Trees come
 * either fixed from MirrorTree or random from RandomTree, and WriteTree turns them into bytes;
 * Encode does the same for Expr values, which can also describe malformed trees. TreeDifference
 * compares two trees in step and names the first place where they differ. CountingOps supplies the
 * callbacks of a read, records which nodes are live and which were reported parsed, and can make a
 * chosen call fail. Nodes must start out zeroed, because unset attributes count as defaults and
 * whole attribute areas are compared byte by byte.
 */
#include "tree_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "testing/support.h"
#include "xera_expr_builder.h"

namespace ConfigTesting {

namespace {

using enum XeraZobNodeType;
using Random = std::mt19937_64;

// Each attribute is left at its default now and then, so that writing leaves it out.
template <typename T>
T AnyNumber(Random& random) {
  // Zero in at least one draw of three; otherwise the 64 random bits are cut down to the width of
  // T.
  return random() % 3 == 0 ? T{} : static_cast<T>(random());
}

// Stays all zero, its default, in one draw of three; otherwise every byte gets a draw of its own.
XeraUuid AnyUuid(Random& random) {
  XeraUuid uuid{};
  if (random() % 3 != 0) {
    for (uint8_t& byte : uuid.bytes) {
      byte = static_cast<uint8_t>(random());
    }
  }
  return uuid;
}

// Draws two numbers and puts the smaller first, because the writer refuses a range whose bounds
// are reversed. Draws of 9 and 4 give {4, 9}.
template <typename T>
XeraRange<T> AnyRange(Random& random) {
  const T a = AnyNumber<T>(random);
  const T b = AnyNumber<T>(random);
  return {std::min(a, b), std::max(a, b)};
}

// A component attribute is either absent or present with a value, which may be its default.
template <typename T, typename Make>
void MaybePresent(Random& random, T& field, uint8_t& present, Make make) {
  // When absent, the field keeps its zero. A value without the mark would not be written and would
  // show up as a difference after reading back.
  if (random() % 2 == 0) {
    field = make(random);
    present = kExprMshPresent;
  }
}

// Derives the presence field from the name: ANY(capacity, make) fills policy.capacity and sets
// policy.capacityPresent. It expects variables called random and policy where it is used.
#define ANY(field, make) MaybePresent(random, policy.field, policy.field##Present, make)

// Expects a node fresh from NewNode, since attributes that are drawn as absent are not touched. A
// policy attribute added to the format should get a line here, or the random round trips will not
// cover it.
void FillComponent(Random& random, XeraZobConfigNode* node) {
  node->uuid = AnyUuid(random);
  node->component.diskUuid = AnyUuid(random);
  XeraComponentPolicy& policy = node->component.policy;
  const auto u32 = AnyNumber<uint32_t>;
  const auto u64 = AnyNumber<uint64_t>;
  // Only 0 and 1 are drawn, not arbitrary numbers as for the integer attributes.
  const auto boolean = [](Random& r) { return static_cast<nuk_Bool>(r() % 2); };
  ANY(readOPS, AnyRange<uint32_t>);
  ANY(writeOPS, AnyRange<uint32_t>);
  ANY(permissibleReadLatency, u64);
  ANY(permissibleWriteLatency, u64);
  ANY(readCacheReservation, u64);
  ANY(readCacheHitRate, u32);
  ANY(readThroughput, AnyRange<uint64_t>);
  ANY(writeThroughput, AnyRange<uint64_t>);
  ANY(capacity, AnyRange<uint64_t>);
  ANY(addressSpace, u64);
  ANY(delayedReservation, u32);
  ANY(componentState, u64);
  ANY(componentStateTS, u64);
  ANY(staleLsn, u64);
  ANY(staleCsn, u64);
  ANY(bytesToSync, u64);
  ANY(recoveryETA, u32);
  ANY(transient, boolean);
  ANY(isWitness, boolean);
  ANY(ownerId, AnyUuid);
  ANY(faultDomainId, AnyUuid);
  ANY(membershipState, u32);
  ANY(flags, u32);
  ANY(nVotes, u32);
  ANY(lastScrubbedOffset, u64);
  ANY(fullyProvisioned, u32);
  ANY(isFastCCPEnabled, boolean);
  ANY(subFaultDomainId, AnyUuid);
  ANY(objClass, u32);
  ANY(rLsn, u64);
}

#undef ANY

// These attributes have no presence marks: one at its default is left out when written and comes
// back as the default, so the round trip still agrees.
void FillConfiguration(Random& random, XeraZobConfigNode* node) {
  node->uuid = AnyUuid(random);
  node->objClass = AnyNumber<uint32_t>(random);
  node->objCapabilities = AnyNumber<uint32_t>(random);
  XeraConfigurationAttributes& a = node->configuration;
  a.CSN = AnyNumber<uint64_t>(random);
  a.SCSN = AnyNumber<uint64_t>(random);
  a.addressSpace = AnyNumber<uint64_t>(random);
  a.disableReadCache = AnyNumber<uint32_t>(random);
  a.nonComplianceAcceptable = AnyNumber<uint32_t>(random);
  a.scrubStartTime = AnyNumber<int64_t>(random);
  a.objectDeleted = AnyNumber<uint32_t>(random);
  a.objectVersion = AnyNumber<uint32_t>(random);
  a.checksumPolicy = AnyNumber<uint32_t>(random);
  a.highestDiskVersion = AnyNumber<uint32_t>(random);
  a.muxGroup = AnyNumber<uint64_t>(random);
  a.flags = AnyNumber<uint32_t>(random);
  a.groupUuid = AnyUuid(random);
  a.ESN = AnyNumber<uint64_t>(random);
  a.raidFact = AnyNumber<uint32_t>(random);
}

// Absent, or one weight a mirror of which one at least is set: a list of zeros is written as no list.
void MaybeWeights(Random& random, Raid1ReadWeights* list, uint32_t mirrors) {
  if (random() % 2 == 0) {
    return;
  }
  // The count is the number of children, because the reader fills shorter lists up to that length
  // and the comparison would then see different counts.
  list->count = mirrors;
  list->weights = static_cast<uint32_t*>(exprDefaultAlloc.Allocate(mirrors * sizeof(uint32_t)));
  for (uint32_t i = 0; i < mirrors; i++) {
    list->weights[i] = AnyNumber<uint32_t>(random);
  }
  // Sets the lowest bit after the loop, which would overwrite it otherwise. This needs at least
  // one mirror, and RandomSubtree makes one to three children.
  list->weights[0] |= 1;
}

// Has to run after the children are linked, because the length of a mirror's weight lists is taken
// from the number of its children.
void FillInterior(Random& random, XeraZobConfigNode* node) {
  switch (node->type) {
    case kConfiguration:
      FillConfiguration(random, node);
      break;
    case kRaid1:
      node->raid1.scope = AnyNumber<uint32_t>(random);
      MaybeWeights(random, &node->raid1.readWeightList, XeraConfig_CountChildren(&node->children));
      // Drawn separately from the read weights, so a mirror may have both lists, either one or
      // neither.
      MaybeWeights(random, &node->raid1.pointFixTargets, XeraConfig_CountChildren(&node->children));
      break;
    case kRaid0:
    case kRaid5:
    case kRaid6:
      node->stripe.stripeBlockSize = AnyNumber<uint64_t>(random);
      node->stripe.scope = AnyNumber<uint32_t>(random);
      break;
    case kRaidF:
      node->uuid = AnyUuid(random);
      node->raidF = {AnyNumber<uint64_t>(random), AnyNumber<uint64_t>(random), AnyNumber<uint64_t>(random),
                     AnyNumber<uint64_t>(random)};
      break;
    // Reached by a concatenation, which gets no attributes here.
    default:
      break;
  }
}

// Type 15 is left out: it reads back as type 2.
constexpr XeraZobNodeType kInteriorTypes[] = {kConfiguration, kRaid1, kRaid0, kConcatenation,
                                              kRaid5,         kRaid6, kRaidF};
constexpr XeraZobNodeType kLeafTypes[] = {kComponent, kWitness};

// Makes a node of the given type and, below an interior one, random children. The parameter levels
// counts the levels still allowed, this node included. At 2 or fewer every child is a leaf, which
// ends the recursion. With more levels left a child is still a leaf in one case of three, so
// branches differ in depth.
XeraZobConfigNode* RandomSubtree(Random& random, XeraZobNodeType type, XeraZobConfigNode* parent,
                                 uint32_t levels) {
  XeraZobConfigNode* node = NewNode(type, parent);
  if (XeraConfig_IsLeafType(type)) {
    FillComponent(random, node);
    return node;
  }
  // One to three children; the reader refuses an interior node that has none.
  const uint32_t children = 1 + random() % 3;
  for (uint32_t i = 0; i < children; i++) {
    const bool leaf = levels <= 2 || random() % 3 == 0;
    const XeraZobNodeType childType = leaf ? kLeafTypes[random() % std::size(kLeafTypes)]
                                           : kInteriorTypes[random() % std::size(kInteriorTypes)];
    RandomSubtree(random, childType, node, levels - 1);
  }
  FillInterior(random, node);
  return node;
}

std::string WeightsDifference(const Raid1ReadWeights& expected, const Raid1ReadWeights& actual) {
  // Equal counts must be established first, since the loop indexes both arrays by the expected
  // count.
  if (expected.count != actual.count) {
    return "weight count " + std::to_string(expected.count) + " != " + std::to_string(actual.count);
  }
  for (uint32_t i = 0; i < expected.count; i++) {
    if (expected.weights[i] != actual.weights[i]) {
      return "weight " + std::to_string(i);
    }
  }
  return {};
}

std::string AttributesDifference(const XeraZobConfigNode* expected, const XeraZobConfigNode* actual) {
  if (expected->uuid != actual->uuid) {
    return "uuid";
  }
  if (expected->objClass != actual->objClass || expected->objCapabilities != actual->objCapabilities) {
    return "objClass or objCapabilities";
  }
  // Mirrors hold pointers to their weights, which differ between equal trees, so they are compared
  // by value and not by their bytes.
  if (expected->type == kRaid1) {
    std::string difference = WeightsDifference(expected->raid1.readWeightList, actual->raid1.readWeightList);
    if (difference.empty()) {
      difference = WeightsDifference(expected->raid1.pointFixTargets, actual->raid1.pointFixTargets);
    }
    // The scope is reported only when the weights agree; otherwise the result is the weight
    // difference, or empty when everything matches.
    return difference.empty() && expected->raid1.scope != actual->raid1.scope ? "scope" : difference;
  }
  // Both nodes came zeroed from the heap, so their padding agrees too.
  if (std::memcmp(expected->attributeArea, actual->attributeArea, sizeof expected->attributeArea) != 0) {
    return "attributes";
  }
  return {};
}

// Goes through both trees in step and returns at the first difference. The path is passed by
// value, so each child extends its parent's path without disturbing that of its siblings.
std::string Difference(const XeraZobConfigNode* expected, const XeraZobConfigNode* actual, std::string path) {
  const char* name = XeraConfig_NodeTypeName(expected->type);
  path += "/";
  // The name is null for a type that has none.
  path += name != nullptr ? name : "?";
  // The type has to agree before the attributes are compared, because it decides how the attribute
  // area is to be understood.
  if (expected->type != actual->type) {
    return path + ": type " + std::to_string(static_cast<int>(actual->type));
  }
  if (std::string difference = AttributesDifference(expected, actual); !difference.empty()) {
    return path + ": " + difference;
  }
  // With equal counts the second tree has a sibling for every child that the loop below visits, so
  // other is never null when it is used.
  if (XeraConfig_CountChildren(&expected->children) != XeraConfig_CountChildren(&actual->children)) {
    return path + ": number of children";
  }
  const XeraZobConfigNode* other = XeraConfig_FirstChild(actual);
  for (const XeraZobConfigNode* child : XeraConfigChildren(expected)) {
    // A walk that climbs by parent links needs them right, and comparing attributes alone would
    // not notice a wrong one.
    if (other->parent != actual) {
      return path + ": parent link";
    }
    if (std::string difference = Difference(child, other, path); !difference.empty()) {
      return difference;
    }
    other = XeraConfig_NextSibling(other);
  }
  return {};
}

// Feeds the expression to the builder in order; a list opens, adds its items by recursion and
// closes again. Encode runs this twice over the same expression, so it must make the same calls
// each time.
void Add(XeraExprBuilder* builder, const Expr& expression) {
  switch (expression.kind) {
    case Expr::Kind::kUint32:
      XeraExprBuilder_AddUint32(builder, static_cast<uint32_t>(expression.number));
      break;
    case Expr::Kind::kUint64:
      XeraExprBuilder_AddUint64(builder, expression.number);
      break;
    case Expr::Kind::kString:
      XeraExprBuilder_AddString(builder, expression.text.data(), expression.text.size());
      break;
    case Expr::Kind::kUuid:
      XeraExprBuilder_AddUUID(builder, &expression.uuid);
      break;
    case Expr::Kind::kList:
      XeraExprBuilder_OpenList(builder);
      for (const Expr& item : expression.items) {
        Add(builder, item);
      }
      XeraExprBuilder_CloseList(builder);
      break;
  }
}

}  // namespace

// Returns a zeroed node. Given a parent, the node becomes its last child and belongs to that tree;
// without one it is a root that the caller owns.
XeraZobConfigNode* NewNode(XeraZobNodeType type, XeraZobConfigNode* parent) {
  auto* node = static_cast<XeraZobConfigNode*>(std::calloc(1, sizeof(XeraZobConfigNode)));
  XeraConfig_InitNode(node, type);
  if (parent != nullptr) {
    XeraConfig_LinkChild(parent, node);
  }
  return node;
}

// Needs a list that holds no weights yet, because the pointer is overwritten without releasing an
// earlier block. The number of weights should match the mirror's children for a tree that is to be
// compared after reading back.
void SetWeights(Raid1ReadWeights* list, std::initializer_list<uint32_t> weights) {
  list->count = static_cast<uint32_t>(weights.size());
  list->weights = static_cast<uint32_t*>(exprDefaultAlloc.Allocate(weights.size() * sizeof(uint32_t)));
  std::copy(weights.begin(), weights.end(), list->weights);
}

// A small tree with known values: a configuration over one mirror with two components, four nodes
// in all. Tests depend on this shape, on its single weight list and on readOPS being present, so
// changes here alter their expected counts.
XeraConfigTreePtr MirrorTree() {
  XeraConfigTreePtr root(NewNode(kConfiguration));
  root->uuid = Testing::Uuid(1);
  root->objClass = 3;
  root->objCapabilities = 5;
  root->configuration.CSN = 5;
  // Negative, to show that the sign survives writing and reading.
  root->configuration.scrubStartTime = -7;
  root->configuration.groupUuid = Testing::Uuid(2);
  root->configuration.raidFact = 2;

  XeraZobConfigNode* mirror = NewNode(kRaid1, root.get());
  SetWeights(&mirror->raid1.readWeightList, {10, 20});
  mirror->raid1.scope = 1;
  for (uint64_t i = 0; i < 2; i++) {
    XeraZobConfigNode* component = NewNode(kComponent, mirror);
    component->uuid = Testing::Uuid(10 + i);
    component->component.diskUuid = Testing::Uuid(20 + i);
    XeraComponentPolicy& policy = component->component.policy;
    // The upper bound is 200 for the first component and 201 for the second, so mixing them up
    // would show.
    policy.readOPS = {100, 200 + static_cast<uint32_t>(i)};
    policy.readOPSPresent = kExprMshPresent;
    policy.capacity = {1 << 30, 1 << 30};
    policy.capacityPresent = kExprMshPresent;
    policy.transient = 1;
    policy.transientPresent = kExprMshPresent;
    policy.ownerId = Testing::Uuid(30);
    policy.ownerIdPresent = kExprMshPresent;
    policy.componentStatePresent = kExprMshPresent;  // Present at its default.
  }
  return root;
}

XeraConfigTreePtr RandomTree(std::mt19937_64& random, uint32_t levels) {
  // At least two levels, because a configuration needs a child below it.
  return XeraConfigTreePtr(RandomSubtree(random, kConfiguration, nullptr, std::max(levels, 2U)));
}

std::string TreeDifference(const XeraZobConfigNode* expected, const XeraZobConfigNode* actual) {
  if (expected == nullptr || actual == nullptr) {
    // Two null trees are equal; a single null one is a difference.
    return expected == actual ? "" : "one tree is null";
  }
  return Difference(expected, actual, "");
}

// Asks for the length first and then writes into a buffer of exactly that size. Any other outcome,
// including a second length that differs from the first, gives an empty vector, which no valid
// tree encodes to.
std::vector<uint8_t> WriteTree(const XeraZobConfigNode* root) {
  uint32_t length = 0;
  if (XERAZOB_MshSingleConfiguration(root, &length, nullptr) != NUK_BUF_TOO_SMALL) {
    return {};
  }
  std::vector<uint8_t> bytes(length);
  if (XERAZOB_MshSingleConfiguration(root, &length, bytes.data()) != NUK_OK || length != bytes.size()) {
    return {};
  }
  return bytes;
}

Expr U32(uint32_t value) { return {Expr::Kind::kUint32, value}; }
Expr U64(uint64_t value) { return {Expr::Kind::kUint64, value}; }
Expr Str(std::string text) { return {Expr::Kind::kString, 0, std::move(text)}; }
Expr Id(const XeraUuid& uuid) { return {Expr::Kind::kUuid, 0, {}, uuid}; }
Expr List(std::initializer_list<Expr> items) { return {Expr::Kind::kList, 0, {}, {}, items}; }

// Builds the expression twice: the first pass has no buffer and serves only to learn the length,
// the second writes into a buffer of that size. It does not check that the expression is a valid
// tree, so tests can encode broken ones.
std::vector<uint8_t> Encode(const Expr& expression) {
  XeraExprBuilder builder;
  XeraExprBuilder_Init(&builder, nullptr, 0);
  Add(&builder, expression);
  uint32_t length = 0;
  XeraExprBuilder_Finalize(&builder, &length);
  std::vector<uint8_t> bytes(length);
  XeraExprBuilder_Init(&builder, bytes.data(), length);
  Add(&builder, expression);
  if (XeraExprBuilder_Finalize(&builder, &length) != NUK_OK) {
    return {};
  }
  return bytes;
}

// Component 3 gets UUID 3 and disk UUID 1003, so the two differ and neither repeats while the
// numbers stay below 1000.
Expr ComponentExpr(uint64_t number) {
  return List({Str("Component"), List(), Id(Testing::Uuid(number)), Id(Testing::Uuid(number + 1000))});
}

// Reads attributes_, so that member must be declared ahead of ops_ in the class: members are
// initialised in the order of their declaration.
CountingOps::CountingOps() : ops_{AllocNode, NodeParsed, NodeFreed, FreeNode, attributes_.get()} {}

NUK_ReturnStatus CountingOps::AllocNode(XeraZobNodeType /*type*/, void* arg, XeraZobConfigNode** node) {
  auto* self = static_cast<CountingOps*>(arg);
  // Counting comes before the comparison, so 1 stands for the first allocation, and the refused
  // one is counted too.
  if (++self->nodeAllocations_ == self->failNodeAt_) {
    return NUK_NO_MEMORY;
  }
  *node = static_cast<XeraZobConfigNode*>(std::calloc(1, sizeof(XeraZobConfigNode)));
  self->liveNodes_.insert(*node);
  return NUK_OK;
}

NUK_ReturnStatus CountingOps::NodeParsed(XeraZobConfigNode* node, uint32_t /*depth*/, void* arg) {
  auto* self = static_cast<CountingOps*>(arg);
  // A refused call is counted, but its node is not recorded as parsed. A later freed notification
  // for it would therefore be a mismatch.
  if (++self->parsedCalls_ == self->failParsedAt_) {
    return NUK_ABORTED;
  }
  self->parsed_.insert(node);
  return NUK_OK;
}

void CountingOps::NodeFreed(XeraZobConfigNode* node, uint32_t /*depth*/, void* arg) {
  auto* self = static_cast<CountingOps*>(arg);
  self->freedCalls_++;
  // Erasing finds the node only if it was reported parsed and not yet reported freed; anything
  // else is a mismatch.
  self->mismatches_ += self->parsed_.erase(node) == 1 ? 0 : 1;
}

NUK_ReturnStatus CountingOps::FreeNode(XeraZobConfigNode* node, uint32_t /*depth*/, void* arg) {
  auto* self = static_cast<CountingOps*>(arg);
  // The node leaves the set before its memory is released, as a later allocation may get the same
  // address. Freeing a node that AllocNode did not hand out counts as a mismatch.
  self->mismatches_ += self->liveNodes_.erase(node) == 1 ? 0 : 1;
  std::free(node);
  return NUK_OK;
}

}  // namespace ConfigTesting
