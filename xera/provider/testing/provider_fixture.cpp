#include "provider_fixture.h"

#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/faults.h"
#include "lindrel/app.h"
#include "provider_slot.h"
#include "taskstesting/forget_task_monitor.h"
#include "tessr_handles_slot.h"
#include "tessr_lib.h"
#include "xeraplend/plend_connection.h"
#include "xeraplend/tessr_util.h"
#include "xeraplend/xera_lib_manager.h"

namespace ProviderTesting {

std::string DefaultHost() {
  return R"({"nodeUuid": ")" + SimTessr::EngineOptions::DefaultSelf().ToString() + R"(",
  "hostName": "host-1.example",
  "nics": [{"name": "vmk1", "address": "10.0.0.1"}],
  "disks": [
    {"name": "naa.ssd1", "ssd": true, "capacityBytes": 400000000000},
    {"name": "naa.ssd2", "ssd": true, "capacityBytes": 400000000000},
    {"name": "naa.hdd1", "capacityBytes": 4000000000000},
    {"name": "naa.hdd2", "capacityBytes": 4000000000000},
    {"name": "naa.hdd3", "capacityBytes": 4000000000000}]})";
}

namespace {

// What a test forgets of the process (its provider, its directory handles) stays reachable and is never
// destroyed, as in a host process, where it lives until the process ends.
template <typename Forgotten>
void Keep(Forgotten forgotten) {
  static auto& kept = *new std::vector<Forgotten>();
  kept.push_back(std::move(forgotten));
}

}  // namespace

ProviderTest::ProviderTest(const ProviderOptions& options) {
  Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kTrivia);
  // The agent's root is the test's from here on.
  Testing::WriteFile("/etc/drumel/host.json", options.host);
  SimTessr::EngineOptions engine;
  engine.active = options.directoryActive;
  directory_.emplace(engine);
  // The process's directory client, which the library publishes through.
  const XeraTessrUtil::TessrUtil scope;

  Lindrel::Ref<Plendsvc::XeraSystemProvider> created;
  Plendsvc::CreateXeraSystemNukProvider(Lindrel::Service::Logger::sDefaultLogger, options.accessUpdatePeriod,
                                        true, created);
  provider_ = Plendsvc::GetXeraSystemNukProvider();
  Platform::Clock::Freeze();
}

// The process's provider and its bridge are made once in a host process; here each test makes its own, so
// each is forgotten with its test: once the pool's work has ended, while the directory that it follows is
// still up.
ProviderTest::~ProviderTest() {
  Platform::Clock::Resume();
  Platform::Faults::Reset();  // What a test holds is let go, so that the pool's work can end.
  Lindrel::Service::ShutdownApp();
  TasksTesting::ForgetTaskMonitor();
  // The provider is forgotten, not destroyed: the directory client may still deliver the ends of the
  // subscriptions that it gave up, as it would in a host process, where the provider is never destroyed.
  provider_.Reset();
  Keep(Plendsvc::ProviderSlot().exchange(nullptr));
  Xerasvc::GetXeraManager().Reset();
  // The process's directory client and compliance library end with the directory they were started on.
  // What still holds the handles' address (a TessrUtil keeps no reference) finds them ended, not freed.
  Lindrel::Ref<XeraTessrUtil::TessrHandles>& installed = XeraTessrUtil::InstalledTessrHandles();
  if (installed != nullptr) {
    XeraCompliance_Deinit(&installed->complianceHandle);
    TESSR_Deinitialize(installed->directoryHandle);
    installed->directoryHandle = XeraTessrUtil::TessrHandles::kNoDirectoryHandle;
    Keep(installed);
    installed.Reset();
  }
  Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kInfo);
}

SimCluster::Cluster& ProviderTest::Cluster() {
  if (!cluster_) {
    cluster_.emplace(*directory_, Testing::Seed());
  }
  return *cluster_;
}

void ProviderTest::JoinCluster() { Library().JoinCluster(kClusterUuid, true, false); }

std::vector<SimPlend::CallEntry> ProviderTest::TakeAgentCalls() {
  std::vector<SimPlend::CallEntry> calls = agent_.TakeCalls();
  for (const SimPlend::CallEntry& call : calls) {
    if (call.targetId != XeraMgmt::kPlendsvcManagerId && call.targetId != XeraMgmt::kNetworkSystemId) {
      continue;
    }
    std::string push = call.method;
    if (const auto path = call.arguments.find("propertyPath"); path != call.arguments.end()) {
      // The text form of a string is quoted.
      const std::string& text = path->second;
      push += " " + (text.size() >= 2 && text.front() == '"' ? text.substr(1, text.size() - 2) : text);
    }
    pushes_.push_back(std::move(push));
  }
  return calls;
}

std::vector<std::string> ProviderTest::TakePushes() {
  (void)TakeAgentCalls();
  return std::exchange(pushes_, {});
}

std::vector<std::string> ProviderTest::AwaitPushes(size_t count, std::chrono::seconds deadline) {
  std::vector<std::string> taken;
  (void)Testing::Eventually(
      [&] {
        for (std::string& push : TakePushes()) {
          taken.push_back(std::move(push));
        }
        return taken.size() >= count;
      },
      deadline);
  return taken;
}

}  // namespace ProviderTesting
