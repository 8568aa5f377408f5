/*
 * Runs the tests with a listener that gives each one a new temporary root and, after it, resets
 * faults, clock and host state before removing that root.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/clock.h"
#include "base/faults.h"
#include "base/root.h"
#include "testing/support.h"

namespace {

class FreshHost : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { root_.emplace(); }
  void OnTestEnd(const testing::TestInfo&) override {
    Platform::Faults::Reset();
    Platform::Clock::Resume();
    Platform::ForgetHostState();
    root_.reset();
  }

  std::optional<Testing::TempRoot> root_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // GoogleTest's listener list takes ownership and deletes it.
  testing::UnitTest::GetInstance()->listeners().Append(new FreshHost);
  return RUN_ALL_TESTS();
}
