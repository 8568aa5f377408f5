// The VM object monitor over a simulated directory and a host agent: watched objects' changes reach the
// agent and then the hand-off, in the order they came, in batches.

#include "moprovider/vm_object_monitor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/faults.h"
#include "directory_fixture.h"
#include "kiv/base_types.h"
#include "plendtesting/local_agent.h"
#include "xeraplend/tessr_util.h"

namespace TessrUtilTesting {
namespace {

using Xera::PyTessrUtil::ObjectStatusBatch;
using Xera::PyTessrUtil::PyXeraVmObjectMonitor;

constexpr char kStatusProperty[] = "\"vm.objectMonitor.objStatusChanged\"";

// What the hand-off was given: one line an element, "<uuid> ctadp" with each flag as 1 or 0.
struct Heard {
  std::mutex mutex;
  std::vector<std::vector<std::string>> batches;

  static Heard& Get() {
    static Heard heard;
    return heard;
  }
  static void HandOff(const Lindrel::Ref<ObjectStatusBatch>& batch) {
    std::vector<std::string> lines;
    for (size_t index = 0; index < batch->GetSize(); ++index) {
      const Quelo::KeyAnyValue& element = *batch->Get(index);
      std::string flags;
      for (const bool flag : static_cast<Quelo::Array<bool>*>(element.value.Get())->GetValues()) {
        flags += flag ? '1' : '0';
      }
      lines.push_back(element.key + " " + flags);
    }
    Heard& heard = Get();
    const std::lock_guard lock(heard.mutex);
    heard.batches.push_back(lines);
  }
  std::vector<std::string> Elements() {
    const std::lock_guard lock(mutex);
    std::vector<std::string> all;
    for (const auto& batch : batches) {
      all.insert(all.end(), batch.begin(), batch.end());
    }
    return all;
  }
  size_t Batches() {
    const std::lock_guard lock(mutex);
    return batches.size();
  }
  void Clear() {
    const std::lock_guard lock(mutex);
    batches.clear();
  }
};

class VmObjectMonitorTest : public DirectoryTest {
 protected:
  VmObjectMonitorTest() {
    Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kTrivia);
    Heard::Get().Clear();  // What earlier tests handed off.
    PyXeraVmObjectMonitor::SetStatusHandOff(&Heard::HandOff);
    Xera::PyTessrUtil::CreatePyXeraVmObjectMonitor(*Lindrel::Service::Logger::sDefaultLogger, monitor_);
  }
  ~VmObjectMonitorTest() override {
    Platform::Faults::Reset();
    PyXeraVmObjectMonitor::SetStatusHandOff(nullptr);
  }

  size_t Pushes(const std::vector<SimPlend::CallEntry>& calls, const std::string& property) {
    size_t count = 0;
    for (const SimPlend::CallEntry& call : calls) {
      count += call.method == "UpdateXeraProperty" && call.arguments.at("propertyPath") == property ? 1 : 0;
    }
    return count;
  }

  PlendTesting::LocalAgent agent_;
  Lindrel::Ref<PyXeraVmObjectMonitor> monitor_;
  const XeraTessrUtil::TessrUtil scope_;
};

TEST_F(VmObjectMonitorTest, ChangesReachTheAgentAndThenTheHandOffInOrderAndInBatches) {
  const XeraUuid up = AddObject();
  const XeraUuid down = AddObject();
  SetState(down, 0);
  ASSERT_TRUE(
      Testing::Eventually([&] { return scope_.IsObjectAccessible(up) && !scope_.IsObjectAccessible(down); }));
  std::vector<SimPlend::CallEntry> calls;
  ASSERT_TRUE(Testing::Eventually([&] {
    const auto more = agent_.TakeCalls();
    calls.insert(calls.end(), more.begin(), more.end());
    return Pushes(calls, "\"vm.objectMonitor.init\"") == 1;
  }));

  PyXeraVmObjectMonitor::VmMonitorWatchObjects({up.ToString(), "junk", up.ToString()});
  ASSERT_TRUE(Testing::Eventually([&] { return Heard::Get().Elements().size() == 1; }));
  PyXeraVmObjectMonitor::VmMonitorWatchObjects({down.ToString()});
  ASSERT_TRUE(Testing::Eventually([&] { return Heard::Get().Elements().size() == 2; }));
  SetState(up, 0);
  ASSERT_TRUE(Testing::Eventually([&] { return Heard::Get().Elements().size() == 3; }));
  // Registered: the library's first report. An object that is down already gets the monitor's own
  // report, since the library reports changes only.
  EXPECT_EQ(Heard::Get().Elements(),
            (std::vector<std::string>{up.ToString() + " 01000", down.ToString() + " 00010",
                                      up.ToString() + " 00000"}));
  EXPECT_TRUE(log_.Contains("Ignoring invalid XERA object UUID: 'junk'"));
  EXPECT_TRUE(log_.Contains("Skip already monitored object '" + up.ToString() + "'."));

  // While a push waits at the agent, what comes meanwhile queues up for one batch behind it.
  Platform::Faults::Block("plend.UpdateXeraProperty");
  const size_t before = Heard::Get().Batches();
  std::vector<std::string> burst;
  for (uint8_t index = 0; index < 5; ++index) {
    const XeraUuid object = Testing::Uuid(100 + index);
    Xera::PyTessrUtil::VmMonitorCallback(&object, index & 1, 1, 0, 0, index == 4, nullptr);
    burst.push_back(object.ToString() + ((index & 1) != 0 ? " 11" : " 01") + (index == 4 ? "001" : "000"));
    if (index == 0) {
      ASSERT_TRUE(Testing::Eventually([] { return Platform::Faults::Fired() == 1; }));
    }
  }
  Platform::Faults::Release();
  ASSERT_TRUE(Testing::Eventually([&] { return Heard::Get().Elements().size() == 3 + burst.size(); }));
  EXPECT_EQ(Heard::Get().Batches(), before + 2);
  const std::vector<std::string> heard = Heard::Get().Elements();
  EXPECT_EQ(std::vector<std::string>(heard.begin() + 3, heard.end()), burst);

  // One push to the agent a batch, before its hand-off.
  ASSERT_TRUE(Testing::Eventually([&] {
    const auto more = agent_.TakeCalls();
    calls.insert(calls.end(), more.begin(), more.end());
    return Pushes(calls, kStatusProperty) == Heard::Get().Batches();
  }));
}

TEST_F(VmObjectMonitorTest, UnwatchingReleasesTheLibrarysMonitorAndIgnoresWhatIsNotWatched) {
  const XeraUuid object = AddObject();
  ASSERT_TRUE(Testing::Eventually([&] { return scope_.IsObjectAccessible(object); }));
  PyXeraVmObjectMonitor::VmMonitorWatchObjects({object.ToString()});
  EXPECT_TRUE(PyXeraVmObjectMonitor::IsWatched(object));
  PyXeraVmObjectMonitor::VmMonitorWatchObjects({});
  PyXeraVmObjectMonitor::VmMonitorUnwatchObjects({object.ToString(), Cluster().NewUuid().ToString(), "x"});
  EXPECT_FALSE(PyXeraVmObjectMonitor::IsWatched(object));
  EXPECT_TRUE(log_.Contains("Unregistered monitor for object '" + object.ToString() + "'"));
  EXPECT_TRUE(log_.Contains("Ignore unmonitored object"));
  // The library holds no registration of it any more.
  EXPECT_EQ(scope_.ReleaseObject(object, 13, &Xera::PyTessrUtil::VmMonitorCallback, nullptr), NUK_NOT_FOUND);
  // Watching it again registers it again.
  PyXeraVmObjectMonitor::VmMonitorWatchObjects({object.ToString()});
  EXPECT_TRUE(PyXeraVmObjectMonitor::IsWatched(object));
  PyXeraVmObjectMonitor::VmMonitorUnwatchObjects({object.ToString()});
}

TEST_F(VmObjectMonitorTest, AFailedRegistrationLeavesTheObjectUnwatchedAndStopsTheList) {
  const XeraUuid refused = AddObject();
  const XeraUuid after = AddObject();
  ASSERT_EQ(Directory().Control().InjectStatus(TESSROperation::SUBSCRIBE, SimTessr::InjectionStage::kRequest,
                                               NUK_NO_MEMORY),
            NUK_OK);
  try {
    PyXeraVmObjectMonitor::VmMonitorWatchObjects({refused.ToString(), after.ToString()});
    ADD_FAILURE() << "the refusal was not reported";
  } catch (const Quelo::Fault::SystemError::Exception& failure) {
    EXPECT_TRUE(
        failure.GetFault()->reason.starts_with("Failed to register xERA object " + refused.ToString() + ": "))
        << failure.GetFault()->reason;
  }
  EXPECT_FALSE(PyXeraVmObjectMonitor::IsWatched(refused));
  EXPECT_FALSE(PyXeraVmObjectMonitor::IsWatched(after));
  EXPECT_TRUE(log_.Contains("Failed to register with Object Compliance library to monitor object '" +
                            refused.ToString() + "'"));
  // A later watch registers it.
  PyXeraVmObjectMonitor::VmMonitorWatchObjects({refused.ToString()});
  EXPECT_TRUE(PyXeraVmObjectMonitor::IsWatched(refused));
  PyXeraVmObjectMonitor::VmMonitorUnwatchObjects({refused.ToString()});
}

TEST_F(VmObjectMonitorTest, ADeletionDuringAnOwnerTransferIsNoLossAndNoHandOffIsLogged) {
  const XeraUuid moving = Cluster().NewUuid();
  Cluster().PutValue(Cluster().Nodes()[1].uuid, TESSREntryType::ZOB_OWNER_CANDIDATE, moving, {});
  const XeraUuid gone = Cluster().NewUuid();
  Xera::PyTessrUtil::VmMonitorCallback(&moving, 0, 0, 1, 1, 0, nullptr);
  Xera::PyTessrUtil::VmMonitorCallback(&gone, 0, 0, 1, 1, 0, nullptr);
  ASSERT_TRUE(Testing::Eventually([&] { return Heard::Get().Elements().size() == 2; }));
  EXPECT_EQ(Heard::Get().Elements(),
            (std::vector<std::string>{moving.ToString() + " 11000", gone.ToString() + " 00110"}));
  EXPECT_TRUE(
      log_.Contains("ZOB owner transfer detected for object " + moving.ToString() + ", clearing APD state."));

  PyXeraVmObjectMonitor::SetStatusHandOff(nullptr);
  Xera::PyTessrUtil::VmMonitorCallback(&gone, 0, 0, 0, 1, 0, nullptr);
  EXPECT_TRUE(Testing::Eventually(
      [&] { return log_.Contains("Object changed callback is not registered, skipped."); }));
  Cluster().Remove(Cluster().Nodes()[1].uuid, TESSREntryType::ZOB_OWNER_CANDIDATE, moving);
}

}  // namespace
}  // namespace TessrUtilTesting
