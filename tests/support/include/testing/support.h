#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"

// Every test starts with an empty root of its own, no fault rules and a running clock.
namespace Testing {

// A temporary folder that is XERA_ROOT while this object lives, with the host's fixed folders in it; the
// root before it is XERA_ROOT again after it.
class TempRoot {
 public:
  TempRoot();
  TempRoot(const TempRoot&) = delete;
  ~TempRoot();

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

// The current root, which is also the place for a test's scratch files.
std::string RootPath();

// Whole files; a host path is resolved first. Writing creates the folders, and both throw on failure.
void WriteFile(std::string_view path, std::string_view content);
std::string ReadFile(std::string_view path);

// Polls until `condition` holds. The deadline is real time, whatever the shared clock does.
[[nodiscard]] bool Eventually(const std::function<bool()>& condition,
                              std::chrono::seconds deadline = std::chrono::seconds(60));

// Waits for a timed wait on the shared clock that `time` would end, then advances the clock by `time`.
[[nodiscard]] bool AdvanceWhenWaiting(std::chrono::nanoseconds time);

// The seed for anything random: XERA_SEED if set, a fixed one otherwise. It is printed.
uint64_t Seed();

// A distinct, non-null UUID for each number, ordered as the numbers are.
XeraUuid Uuid(uint64_t number);

// Collects the log lines of all stand-in libraries while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();

  std::vector<std::string> Lines() const;
  // How many lines contain `text`.
  size_t Count(std::string_view text) const;
  bool Contains(std::string_view text) const { return Count(text) > 0; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace Testing
