#pragma once

// A simulated three-host cluster with one mirrored object in a simulated directory, and the compliance
// library started over it, for the library's tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "simcluster/cluster.h"
#include "simtessr/test_directory.h"
#include "testing/support.h"
#include "xera_compliance.h"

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

 private:
  mutable std::mutex mutex_;
  std::vector<Heard> calls_;
};

class ComplianceTest : public testing::Test {
 protected:
  ComplianceTest();
  ~ComplianceTest() override;

  // Writes the object's CONFIG_STATUS with this state (and the tree's sequence numbers).
  void SetState(uint32_t state, uint8_t flags = kTessrEntryHealthy);
  // Waits until the library sees the directory as active (or not).
  bool AwaitActive(bool active);

  Testing::LogCapture log_;
  SimTessr::TestDirectory directory_;
  SimCluster::Cluster cluster_;
  XeraUuid object_;
  XeraComplianceContext* library_ = nullptr;
};

}  // namespace ComplianceTesting
