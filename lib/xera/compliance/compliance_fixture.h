#pragma once

// A simulated three-host cluster with one mirrored object in a simulated directory, and the compliance
// library started over it, for the library's tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "simcluster/cluster.h"
#include "simdpd/daemon.h"
#include "simtessr/test_directory.h"
#include "testing/support.h"
#include "xera_compliance.h"
#include "xera_policy.h"
#include "xera_pxdb.h"

namespace ComplianceTesting {

// One call of a monitor's callback.
struct Heard {
  XeraUuid uuid;
  uint8_t values[5];

  friend bool operator==(const Heard& a, const Heard& b) {
    return a.uuid == b.uuid && std::equal(a.values, a.values + 5, b.values);
  }
};
void PrintTo(const Heard& heard, std::ostream* out);

// What a monitor's callback heard; its address is the callback argument.
class Recorder {
 public:
  static void Callback(const XeraUuid* uuid, uint8_t compliant, uint8_t accessible, uint8_t deleted,
                       uint8_t gone, uint8_t bit6, void* argument);
  std::vector<Heard> Calls() const;
  size_t Count() const;
  // Waits until at least `count` calls have come.
  bool Await(size_t count) const;
  // Waits until the last call is `last` and no further call came for a while (real time): the state that
  // a burst of changes leaves.
  bool AwaitSettled(const Heard& last) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Heard> calls_;
};

class ComplianceTest : public testing::Test {
 protected:
  ComplianceTest();
  ~ComplianceTest() override;

  // Writes the object's CONFIG_STATUS with this state (and the tree's sequence numbers).
  void SetState(uint32_t state, uint8_t flags = kTessrEntryHealthy) { SetStateOf(object_, state, flags); }
  void SetStateOf(const XeraUuid& object, uint32_t state, uint8_t flags = kTessrEntryHealthy);
  // Waits until the library sees the directory as active (or not).
  bool AwaitActive(bool active);

  Testing::LogCapture log_;
  SimTessr::TestDirectory directory_;
  SimCluster::Cluster cluster_;
  XeraUuid object_;
  XeraComplianceContext* library_ = nullptr;
};

constexpr uint32_t Code(XeraComplianceType type) { return XeraCompliance_TypeCode(type); }

// What one call of the compliance detail gave; every output starts as a pattern that no call writes.
struct Detail {
  Detail() = default;
  Detail(const Detail&) = delete;
  ~Detail() {
    XeraHealthPolicy_Dealloc(&expected);
    XeraHealthPolicy_Dealloc(&actual);
  }

  NUK_ReturnStatus status = NUK_OK;
  XeraConfigurationPolicy expected{};
  XeraConfigurationPolicy actual{};
  uint8_t compliant = 0xEE;
  uint32_t version = kUnwritten;
  uint32_t type = kUnwritten;
  uint32_t dpHealthState = kUnwritten;
  uint64_t timeSinceInCompliance = kUnwritten;
  XeraObjectSpaceUsage usage{};

  static constexpr uint32_t kUnwritten = 0xEEEEEEEE;
};

// True when the policy holds nothing: all its bytes are zero.
bool IsZero(const XeraConfigurationPolicy& policy);

inline constexpr uint32_t kHosts = 3;
inline constexpr uint32_t kDisksPerHost = 2;

// The compliance library over three hosts, each with a cache disk and two capacity disks of 1 TiB, once
// its database holds every host and disk as healthy; a stand-in data-protection daemon beside it. Objects
// are added by each test.
class DetailTest : public ComplianceTest {
 protected:
  DetailTest();

  const XeraUuid& Host(uint32_t host) const { return hosts_[host]; }
  // Capacity disk `slot` of a host.
  const XeraUuid& Disk(uint32_t host, uint32_t slot) const { return disks_[host][slot]; }
  const XeraUuid& CacheDisk(uint32_t host) const { return cacheDisks_[host]; }

  // A component or witness on capacity disk `slot` of `host`.
  SimCluster::Layout Component(uint32_t host, uint32_t slot, uint64_t size = 10 * SimCluster::kGiB) const;
  SimCluster::Layout Witness(uint32_t host, uint32_t slot) const;
  // A mirror of two components on hosts 0 and 1 with a witness on host 2.
  SimCluster::ObjectSpec Mirror(uint64_t size = 10 * SimCluster::kGiB) const;
  // A policy that asks for one host failure tolerated, as the cluster writes by default.
  static XeraConfigurationPolicy Policy(uint32_t hostFailuresToTolerate = 1);

  // Waits until the library's database holds what `ready` wants of the object of this UUID.
  bool AwaitObject(const XeraUuid& uuid, const std::function<bool(const PxdbObject&)>& ready);
  // Waits until the library's database no longer holds it.
  bool AwaitGone(const XeraUuid& uuid);

  void GetDetail(const XeraUuid& uuid, Detail* detail, bool askDataProtection = false);
  void GetSpaceUsage(const XeraUuid& uuid, Detail* detail);

  SimDpd::Daemon daemon_;

 private:
  XeraUuid hosts_[kHosts];
  XeraUuid cacheDisks_[kHosts];
  XeraUuid disks_[kHosts][kDisksPerHost];
};

}  // namespace ComplianceTesting
