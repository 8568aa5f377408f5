#include "compliance_fixture.h"

#include <algorithm>
#include <ostream>

#include "xera_entry_payloads.h"

namespace ComplianceTesting {

void PrintTo(const Heard& heard, std::ostream* out) {
  *out << heard.uuid.ToString() << " {";
  for (const uint8_t value : heard.values) {
    *out << ' ' << static_cast<int>(value);
  }
  *out << " }";
}

void Recorder::Callback(const XeraUuid* uuid, uint8_t compliant, uint8_t accessible, uint8_t deleted,
                        uint8_t gone, uint8_t bit6, void* argument) {
  auto* self = static_cast<Recorder*>(argument);
  const std::lock_guard lock(self->mutex_);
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

ComplianceTest::ComplianceTest() : cluster_(directory_, Testing::Seed()) {
  cluster_.Populate({.nodes = 3, .mirroredObjects = 1});
  object_ = cluster_.Objects().front().uuid;
  EXPECT_EQ(XeraCompliance_Init(&library_), NUK_OK);
  EXPECT_TRUE(AwaitActive(true));
}

ComplianceTest::~ComplianceTest() { XeraCompliance_Deinit(&library_); }

void ComplianceTest::SetState(uint32_t state, uint8_t flags) {
  const SimCluster::ObjectSpec& object = *cluster_.FindObject(object_);
  XeraConfigurationPolicyState record = *object.policyState;
  record.state = state;
  cluster_.PutRecord(object.owner, TESSREntryType::CONFIG_STATUS, object_, &record, flags);
}

bool ComplianceTest::AwaitActive(bool active) {
  // The library reports through the log; the accessibility answer tells whether it sees the directory.
  return Testing::Eventually([&] {
    uint8_t accessible = 0;
    const NUK_ReturnStatus status = XeraCompliance_IsObjectAccessible(library_, object_, &accessible);
    return active ? status != NUK_NOT_INITIALIZED : status == NUK_NOT_INITIALIZED;
  });
}

}  // namespace ComplianceTesting
