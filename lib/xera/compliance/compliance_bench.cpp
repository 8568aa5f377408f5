// Accessibility is one exact find in the mapped arena and one small read: it costs about the same among
// 100,000 objects as among 1,000.

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/figures.h"
#include "simcluster/cluster.h"
#include "simtessr/test_directory.h"
#include "testing/support.h"
#include "xera_compliance.h"
#include "xera_entry_payloads.h"

namespace {

const Bench::Ratio kAccessibility("Compliance: accessibility of one object among 100,000 over among 1,000",
                                  "BM_IsObjectAccessible/100000", "BM_IsObjectAccessible/1000", 2.0);

// A directory holding the CONFIG_STATUS entries of `count` objects, grown as the benchmarks ask, and the
// library started over it.
class Objects {
 public:
  Objects() : directory_(Options()), cluster_(directory_, Testing::Seed()) {
    if (XeraCompliance_Init(&library_) != NUK_OK) {
      std::abort();
    }
  }
  ~Objects() { XeraCompliance_Deinit(&library_); }

  void GrowTo(size_t count) {
    XeraConfigurationPolicyState state{};
    state.state = kXeraObjectAccessible;
    state.statePresent = 1;
    while (uuids_.size() < count) {
      const XeraUuid uuid = cluster_.NewUuid();
      cluster_.PutRecord(cluster_.Self(), TESSREntryType::CONFIG_STATUS, uuid, &state);
      uuids_.push_back(uuid);
    }
  }

  XeraComplianceContext* Library() const { return library_; }
  const std::vector<XeraUuid>& Uuids() const { return uuids_; }

 private:
  static SimTessr::EngineOptions Options() {
    SimTessr::EngineOptions options;
    options.arenaSize = 256ull << 20;
    return options;
  }

  SimTessr::TestDirectory directory_;
  SimCluster::Cluster cluster_;
  XeraComplianceContext* library_ = nullptr;
  std::vector<XeraUuid> uuids_;
};

Objects& Populated(size_t count) {
  static Objects objects;
  objects.GrowTo(count);
  return objects;
}

void BM_IsObjectAccessible(benchmark::State& state) {
  const Objects& objects = Populated(static_cast<size_t>(state.range(0)));
  const std::vector<XeraUuid>& uuids = objects.Uuids();
  size_t next = 0;
  for (auto _ : state) {
    uint8_t accessible = 0;
    // Spread over every object, so that the larger arena shows its cache misses.
    const NUK_ReturnStatus status =
        XeraCompliance_IsObjectAccessible(objects.Library(), uuids[next], &accessible);
    if (status != NUK_OK || accessible != 1) {
      state.SkipWithError("an object was not accessible");
      break;
    }
    next = (next + 7919) % uuids.size();
  }
}
BENCHMARK(BM_IsObjectAccessible)->Arg(1000)->Arg(100000);

}  // namespace
