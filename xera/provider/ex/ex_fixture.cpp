#include "ex_fixture.h"

#include <atomic>

#include "lindrel/app.h"
#include "lindrel/config.h"
#include "lindrel/logger.h"

namespace XeraSystemExTesting {
namespace {

class AppEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    const Lindrel::Ref<Lindrel::Service::Config> config = Lindrel::Service::CreateScratchConfig();
    config->GetRootView()->SetBool("lindrel/threadPool/catchWorkItemExceptions", true);
    Lindrel::Service::InitApp(config);
    // The cache says what it does at the detail levels.
    Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kTrivia);
  }
  void TearDown() override { Lindrel::Service::ShutdownApp(); }
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace

std::string ExTest::NewProfileId() {
  static std::atomic<int> next{0};
  return "profile-" + std::to_string(++next);
}

XeraUuid ExTest::AddPolicyObject(const std::string& profileId, int64_t generation) {
  const XeraUuid object = AddObject();
  SetPolicy(object, profileId, generation);
  return object;
}

void ExTest::SetPolicy(const XeraUuid& object, const std::string& profileId, int64_t generation) {
  const XeraConfigurationPolicy policy = PolicyRecord(profileId, generation);
  Cluster().PutRecord(Cluster().FindObject(object)->owner, TESSREntryType::POLICY, object, &policy);
}

void ExTest::PutPolicy(const XeraUuid& uuid, const std::string& profileId, int64_t generation) {
  const XeraConfigurationPolicy policy = PolicyRecord(profileId, generation);
  Cluster().PutRecord(Cluster().Self(), TESSREntryType::POLICY, uuid, &policy);
}

void ExTest::RemovePolicy(const XeraUuid& object) {
  Cluster().Remove(Cluster().FindObject(object)->owner, TESSREntryType::POLICY, object);
}

}  // namespace XeraSystemExTesting
