/*
 * Starts a simulated cluster with the compliance library over it, and gives tests ways to wait for
 * what the library learns in its own time. The base constructor fills the directory before it
 * starts the library, then polls until the library answers. DetailTest builds on that: it indexes
 * hosts and disks by position, then waits until the library's database shows them healthy. The
 * waits poll through Testing::Eventually, so each try reads fresh state. Recorder guards its list
 * of calls with a mutex, so a callback may arrive while a test is polling.
 */
#include "compliance_fixture.h"

#include <algorithm>
#include <chrono>
#include <ostream>

#include "library_context.h"
#include "xera_entry_payloads.h"
#include "xera_pxdb_store.h"

namespace ComplianceTesting {

void PrintTo(const Heard& heard, std::ostream* out) {
  *out << heard.uuid.ToString() << " {";
  // Without the cast to int a uint8_t would be streamed as a character, not as a number.
  for (const uint8_t value : heard.values) {
    *out << ' ' << static_cast<int>(value);
  }
  *out << " }";
}

void Recorder::Callback(const XeraUuid* uuid, uint8_t compliant, uint8_t accessible, uint8_t deleted,
                        uint8_t gone, uint8_t bit6, void* argument) {
  // The argument has to be the address of a Recorder that outlives the monitor.
  auto* self = static_cast<Recorder*>(argument);
  const std::lock_guard lock(self->mutex_);
  // The UUID is copied out of the pointer. The bytes keep the parameter order, so values[2] is
  // deleted, and a Heard to compare with must list them the same way.
  self->calls_.push_back({*uuid, {compliant, accessible, deleted, gone, bit6}});
}

std::vector<Heard> Recorder::Calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

size_t Recorder::Count() const {
  const std::lock_guard lock(mutex_);
  return calls_.size();
}

bool Recorder::Await(size_t count) const {
  return Testing::Eventually([&] { return Count() >= count; });
}

// Each change in the number of calls restarts the quiet time. If polls first notice calls at 0 ms
// and 200 ms, the answer is true at about 500 ms at the earliest; with no calls at all it is never
// true.
bool Recorder::AwaitSettled(const Heard& last) const {
  constexpr auto kQuiet = std::chrono::milliseconds(300);
  size_t seen = 0;
  auto since = std::chrono::steady_clock::now();
  return Testing::Eventually([&] {
    const std::vector<Heard> calls = Calls();
    const auto now = std::chrono::steady_clock::now();
    if (calls.size() != seen) {
      seen = calls.size();
      since = now;
    }
    return !calls.empty() && calls.back() == last && now - since >= kQuiet;
  });
}

// directory_ is declared before cluster_, so it exists when cluster_ is built on it. object_ must
// be set before AwaitActive, which asks about it.
ComplianceTest::ComplianceTest() : cluster_(directory_, Testing::Seed()) {
  cluster_.Populate({.nodes = 3, .mirroredObjects = 1});
  object_ = cluster_.Objects().front().uuid;
  EXPECT_EQ(XeraCompliance_Init(&library_), NUK_OK);
  EXPECT_TRUE(AwaitActive(true));
}

// Runs before directory_ and cluster_ are destroyed, but after the members of a derived fixture,
// such as daemon_, are gone.
ComplianceTest::~ComplianceTest() { XeraCompliance_Deinit(&library_); }

// Changes only the state in a copy of the object's record. The object must be known to the cluster
// and have a policyState, as both are dereferenced unchecked.
void ComplianceTest::SetStateOf(const XeraUuid& uuid, uint32_t state, uint8_t flags) {
  const SimCluster::ObjectSpec& object = *cluster_.FindObject(uuid);
  XeraConfigurationPolicyState record = *object.policyState;
  record.state = state;
  cluster_.PutRecord(object.owner, TESSREntryType::CONFIG_STATUS, uuid, &record, flags);
}

bool ComplianceTest::AwaitActive(bool active) {
  // The library reports through the log; the accessibility answer tells whether it sees the directory.
  return Testing::Eventually([&] {
    uint8_t accessible = 0;
    const NUK_ReturnStatus status = XeraCompliance_IsObjectAccessible(library_, object_, &accessible);
    // Any other status counts as active, even an error; the accessible byte is ignored.
    return active ? status != NUK_NOT_INITIALIZED : status == NUK_NOT_INITIALIZED;
  });
}

// Padding and pointers count too, so a policy passes only if its whole storage was zeroed.
bool IsZero(const XeraConfigurationPolicy& policy) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&policy);
  return std::all_of(bytes, bytes + sizeof policy, [](uint8_t byte) { return byte == 0; });
}

DetailTest::DetailTest() {
  uint32_t host = 0;
  for (const SimCluster::NodeSpec& node : cluster_.Nodes()) {
    hosts_[host++] = node.uuid;
  }
  uint32_t slots[kHosts] = {};
  for (const SimCluster::DiskSpec& disk : cluster_.Disks()) {
    // A disk's index is the position of its host in hosts_, so that array must be filled first.
    // The second capacity disk listed for host 1 lands in disks_[1][1].
    const auto index = static_cast<uint32_t>(std::find(hosts_, hosts_ + kHosts, disk.node) - hosts_);
    if (disk.entry.isSsd != 0) {
      cacheDisks_[index] = disk.uuid;
    } else {
      disks_[index][slots[index]++] = disk.uuid;
    }
  }
  // Every disk healthy, on a host that is not decommissioning.
  for (const SimCluster::DiskSpec& disk : cluster_.Disks()) {
    EXPECT_TRUE(
        AwaitObject(disk.uuid, [](const PxdbObject& object) { return object.health.healthFlags == 0; }));
  }
  for (const XeraUuid& node : hosts_) {
    EXPECT_TRUE(AwaitObject(
        node, [](const PxdbObject& object) { return object.info.node.decomState.decomState == 0; }));
  }
}

SimCluster::Layout DetailTest::Component(uint32_t host, uint32_t slot, uint64_t size) const {
  return SimCluster::Component(Disk(host, slot), size);
}

SimCluster::Layout DetailTest::Witness(uint32_t host, uint32_t slot) const {
  return SimCluster::Witness(Disk(host, slot));
}

// The three parts sit on three hosts, so the loss of any one host leaves two of them.
SimCluster::ObjectSpec DetailTest::Mirror(uint64_t size) const {
  SimCluster::ObjectSpec spec;
  spec.layout = SimCluster::Raid1({Component(0, 0, size), Component(1, 0, size)});
  spec.witnesses = {Witness(2, 0)};
  return spec;
}

XeraConfigurationPolicy DetailTest::Policy(uint32_t hostFailuresToTolerate) {
  XeraConfigurationPolicy policy{};
  policy.hostFailuresToTolerate = hostFailuresToTolerate;
  policy.hostFailuresToTolerateFlags = kXeraPolicyPresent;
  return policy;
}

// The object is freed right after `ready` returns, so the predicate must not keep a reference to
// it. A failed retrieval just means another try.
bool DetailTest::AwaitObject(const XeraUuid& uuid, const std::function<bool(const PxdbObject&)>& ready) {
  return Testing::Eventually([&] {
    PxdbObject* object = nullptr;
    if (Pxdb_RetrieveEntry(library_->database, &uuid, &object) != NUK_OK) {
      return false;
    }
    const bool done = ready(*object);
    Pxdb_FreePxdbObject(object);
    return done;
  });
}

// Only NUK_NOT_FOUND ends the wait; any other failure keeps it polling.
bool DetailTest::AwaitGone(const XeraUuid& uuid) {
  return Testing::Eventually([&] {
    PxdbObject* object = nullptr;
    const NUK_ReturnStatus status = Pxdb_RetrieveEntry(library_->database, &uuid, &object);
    Pxdb_FreePxdbObject(object);
    return status == NUK_NOT_FOUND;
  });
}

// A null state pointer is how a caller says that it does not want the data-protection state.
void DetailTest::GetDetail(const XeraUuid& uuid, Detail* detail, bool askDataProtection) {
  detail->status = XeraCompliance_GetComplianceDetail(
      library_, uuid, &detail->expected, &detail->actual, &detail->compliant, &detail->version, &detail->type,
      askDataProtection ? &detail->dpHealthState : nullptr, &detail->timeSinceInCompliance);
}

void DetailTest::GetSpaceUsage(const XeraUuid& uuid, Detail* detail) {
  detail->status = XeraCompliance_GetSpaceUsageAndCompliance(
      library_, uuid, &detail->expected, &detail->actual, &detail->compliant, &detail->version, &detail->type,
      &detail->dpHealthState, &detail->timeSinceInCompliance, &detail->usage);
}

}  // namespace ComplianceTesting
