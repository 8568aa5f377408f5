/*
 * Helpers for tests: a temporary root published through XERA_ROOT, file access below it, waiting
 * on real or shared time, repeatable seeds and UUIDs, and log capture.
 */
#include "testing/support.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "base/log_sink.h"
#include "base/root.h"

namespace Testing {

namespace fs = std::filesystem;

TempRoot::TempRoot() : path_(fs::temp_directory_path() / "xera-XXXXXX") {
  // Replaces the X characters inside path_ itself, so path_ names the real folder afterwards.
  if (mkdtemp(path_.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), path_);
  }
  for (const char* folder : {"/etc/drumel/xera", "/var/run/drumel", "/dev", "/lib64", "/kdfs", "/scratch"}) {
    fs::create_directories(path_ + folder);
  }
  if (const char* previous = std::getenv("XERA_ROOT")) {
    // Copied into a string, since setenv may invalidate the pointer from getenv.
    previous_ = previous;
  }
  setenv("XERA_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
  if (previous_) {
    setenv("XERA_ROOT", previous_->c_str(), 1);
  } else {
    unsetenv("XERA_ROOT");
  }
}

std::string RootPath() { return std::getenv("XERA_ROOT"); }

void WriteFile(std::string_view path, std::string_view content) {
  const fs::path resolved = Platform::ResolvePath(path);
  fs::create_directories(resolved.parent_path());
  // The flush brings a late write error into this test; the stream's destructor would swallow it.
  if (!(std::ofstream(resolved, std::ios::binary) << content << std::flush)) {
    throw std::runtime_error("cannot write " + resolved.string());
  }
}

std::string ReadFile(std::string_view path) {
  const std::ifstream file(Platform::ResolvePath(path), std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read " + std::string(path));
  }
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

bool Eventually(const std::function<bool()>& condition, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before the deadline, so it is tried at least once even with a zero
  // deadline.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool AdvanceWhenWaiting(std::chrono::nanoseconds time) {
  const bool waiting = Eventually([time] {
    const auto waits = Platform::Clock::PendingWaits();
    // With a time of 10 s, a wait with 5 s left counts and one with 20 s left does not.
    return std::any_of(waits.begin(), waits.end(),
                       [time](auto left) { return left.count() > 0 && left <= time; });
  });
  // The clock advances even when no such wait appeared; only the result tells.
  Platform::Clock::Advance(time);
  return waiting;
}

uint64_t Seed() {
  const char* chosen = std::getenv("XERA_SEED");
  // Base 0 also accepts hexadecimal, so 0x10 gives 16; text that is no number gives 0.
  const uint64_t seed = chosen != nullptr ? std::strtoull(chosen, nullptr, 0) : 1;
  std::printf("XERA_SEED=%" PRIu64 "\n", seed);
  return seed;
}

XeraUuid Uuid(uint64_t number) {
  XeraUuid uuid{{0x52}};
  // Fills from the last byte backwards, so 0x1234 ends in 12 34. The leading 0x52 keeps number 0
  // from giving a null UUID.
  for (size_t i = sizeof uuid.bytes; number != 0; number >>= 8) {
    uuid.bytes[--i] = static_cast<uint8_t>(number);
  }
  return uuid;
}

LogCapture::LogCapture() {
  Platform::SetLogSink([this](std::string_view line) {
    const std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

// The sink captures this object, so it is removed before lines_ and mutex_ are destroyed.
LogCapture::~LogCapture() { Platform::SetLogSink(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

size_t LogCapture::Count(std::string_view text) const {
  const std::lock_guard lock(mutex_);
  return std::count_if(lines_.begin(), lines_.end(),
                       [text](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace Testing
