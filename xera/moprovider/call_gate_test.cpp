// The door, and the liveness probe of a process whose interpreter has not started.

#include "call_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "module_setup.h"

namespace Xera::MoProvider {
namespace {

TEST(CallGateTest, ClosesOnlyWhenNoCallIsInsideAndThenRefusesWithoutCounting) {
  CallGate gate;
  ASSERT_TRUE(gate.TryEnter());
  ASSERT_TRUE(gate.TryEnter());
  EXPECT_EQ(gate.InFlight(), 2);
  EXPECT_FALSE(gate.CloseIfIdle());
  gate.Leave();
  EXPECT_FALSE(gate.CloseIfIdle());
  gate.Leave();
  EXPECT_TRUE(gate.CloseIfIdle());

  EXPECT_TRUE(gate.IsClosed());
  EXPECT_FALSE(gate.TryEnter());
  EXPECT_EQ(gate.InFlight(), 0);
  EXPECT_FALSE(gate.CloseIfIdle());

  gate.Open();
  EXPECT_TRUE(gate.TryEnter());
}

TEST(CallGateTest, CloseShutsTheDoorWhileCallsFinish) {
  CallGate gate;
  ASSERT_TRUE(gate.TryEnter());
  gate.Close();
  EXPECT_FALSE(gate.TryEnter());
  EXPECT_EQ(gate.InFlight(), 1);
  gate.Leave();
  EXPECT_EQ(gate.InFlight(), 0);
  EXPECT_TRUE(gate.IsClosed());
}

// No admitted call ever sees the door closed behind it, however calls and the closer interleave.
TEST(CallGateTest, AnAdmittedCallNeverRunsAfterTheDoorClosed) {
  CallGate gate;
  std::atomic<bool> violated{false};
  std::atomic<int> admitted{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      while (gate.TryEnter()) {
        admitted.fetch_add(1);
        if (gate.IsClosed()) {
          violated = true;
        }
        gate.Leave();
      }
    });
  }
  while (admitted.load() < 1000) {
    std::this_thread::yield();
  }
  while (!gate.CloseIfIdle()) {
  }
  for (std::thread& caller : callers) {
    caller.join();
  }
  EXPECT_FALSE(violated.load());
  EXPECT_EQ(gate.InFlight(), 0);
}

TEST(LivenessProbeTest, FailsBeforeTheInterpreterRuns) { EXPECT_FALSE(DoCheckPythonLiveness()); }

}  // namespace
}  // namespace Xera::MoProvider
