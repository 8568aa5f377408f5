/*
 * Turns log calls into single lines and delivers them. `Write` formats the line with time, level,
 * identifier, process id and thread context, offers it to the platform's sink, and falls back to
 * the log file or standard error when the sink does not take it. The level and the fast-path flag
 * are process-wide atomics, while the identifier and the file share the mutex in `Output`.
 */
#include "lindrel/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "base/log_sink.h"
#include "lindrel/date_time.h"
#include "lindrel/exception.h"
#include "lindrel/log_context.h"

namespace Lindrel {
namespace Service {
namespace {

struct LevelName {
  LogLevel level;
  std::string_view name;
};
constexpr std::array<LevelName, 6> kLevelNames = {{
    {LogLevel::kNone, "none"},
    {LogLevel::kError, "error"},
    {LogLevel::kWarning, "warning"},
    {LogLevel::kInfo, "info"},
    {LogLevel::kVerbose, "verbose"},
    {LogLevel::kTrivia, "trivia"},
}};
constexpr int kMostDetailedLevel = static_cast<int>(LogLevel::kTrivia);

std::atomic<LogLevel> processLevel{LogLevel::kInfo};
std::atomic<bool> fastPath{false};

// Where lines go when no sink takes them. Never destroyed: lines are logged while the process exits.
struct Output {
  std::mutex mutex;
  std::string identifier = "lindrel";
  FILE* file = nullptr;  // null: the standard error stream
};

Output& TheOutput() {
  static auto& output = *new Output;
  return output;
}

// Returns a copy, so the mutex is free again when the line is written. `WriteToOutput` takes the
// same non-recursive mutex, so a line must be fully formatted before that call.
std::string Identifier() {
  const std::lock_guard lock(TheOutput().mutex);
  return TheOutput().identifier;
}

std::string FormatLine(LogLevel level, std::string_view logger, std::string_view message) {
  return Format("%1 %2 %3[%4]: [%5%6] %7", System::GetUtcDateTime().ToShortString(), LogLevelName(level),
                Identifier(), getpid(), logger, FormatLogContext(), message);
}

void WriteToOutput(const std::string& line) {
  Output& output = TheOutput();
  const std::lock_guard lock(output.mutex);
  // Chosen under the lock and used under it, so `SetLogFile` cannot close the file during a write.
  FILE* const target = output.file != nullptr ? output.file : stderr;
  std::fwrite(line.data(), 1, line.size(), target);
  std::fputc('\n', target);
  // On the fast path, lines for a file stay in the stdio buffer until it fills or the file is
  // closed or flushed; standard error is flushed after every line.
  if (target == stderr || !fastPath.load(std::memory_order_relaxed)) {
    std::fflush(target);
  }
}

Logger* NewDefaultLogger() {
  auto* logger = new Logger("Default");
  // A new object has count 0, so without this the first `Ref` to the logger that goes away would
  // delete it.
  logger->IncRef();  // for the life of the process
  return logger;
}

}  // namespace

Logger::~Logger() = default;

Logger* const Logger::sDefaultLogger = NewDefaultLogger();

std::string_view LogLevelName(LogLevel level) {
  for (const LevelName& entry : kLevelNames) {
    if (entry.level == level) {
      return entry.name;
    }
  }
  return "unknown";
}

Optional<LogLevel> ParseLogLevel(std::string_view text) {
  for (const LevelName& entry : kLevelNames) {
    if (entry.name == text) {
      return entry.level;
    }
  }
  int number = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be a number in range: "4x" stops before the end, and "" is a conversion
  // error. A number in range is accepted without checking that it has a name.
  if (error != std::errc() || end != text.data() + text.size() || number < 0 || number > kMostDetailedLevel) {
    return std::nullopt;
  }
  return static_cast<LogLevel>(number);
}

void SetLogLevel(LogLevel level) { processLevel = level; }

LogLevel GetLogLevel() { return processLevel; }

void SetLoggerIdentifier(std::string_view identifier) {
  const std::lock_guard lock(TheOutput().mutex);
  TheOutput().identifier = identifier;
}

std::string GetLoggerIdentifier() { return Identifier(); }

void SetUsingLogFastPath(bool fast) { fastPath = fast; }

void SetLogFile(const std::string& path) {
  FILE* file = nullptr;
  if (!path.empty()) {
    // Opened before the lock is taken and the old file closed, so a failure throws with the
    // previous output still in use. An empty path skips this and leaves null, which selects
    // standard error.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      ThrowIOException("Cannot open the log file " + path, errno);
    }
    file = fdopen(fd, "a");
    if (file == nullptr) {
      // Saved first because `close` may overwrite `errno`.
      const int error = errno;
      close(fd);
      ThrowIOException("Cannot open the log file " + path, error);
    }
  }
  Output& output = TheOutput();
  const std::lock_guard lock(output.mutex);
  if (output.file != nullptr) {
    std::fclose(output.file);
  }
  output.file = file;
}

Ref<Logger> Logger::CreateLogger(std::string_view name) const { return MakeRef<Logger>(std::string(name)); }

bool Logger::IsEnabled(LogLevel level) {
  const LogLevel threshold = processLevel.load(std::memory_order_relaxed);
  // A higher number means more detail, so a line passes when its level is at most the threshold.
  // `kNone` is only a threshold; a line at that level is refused even when everything else is
  // shown.
  return level != LogLevel::kNone && static_cast<int>(level) <= static_cast<int>(threshold);
}

void Logger::Write(LogLevel level, std::string_view message) const {
  // The output adds its own line end, so one trailing newline is dropped; "second\n" gives one
  // line, not a blank one after it.
  if (message.ends_with('\n')) {
    message.remove_suffix(1);
  }
  const std::string line = FormatLine(level, name_, message);
  if (!Platform::OfferLogLine(line)) {
    WriteToOutput(line);
  }
}

}  // namespace Service

void BaseLogFunc(int level, std::string_view line) {
  // Levels beyond the named ones count as the nearest named one.
  const int known =
      std::clamp(level, static_cast<int>(Service::LogLevel::kError), Service::kMostDetailedLevel);
  // The text is passed as an argument, so a "%1" inside it is not read as a placeholder. The lower
  // bound `kError` also keeps `kNone` out, which `IsEnabled` would refuse.
  Service::Logger::sDefaultLogger->Log(static_cast<Service::LogLevel>(known), "%1", line);
}

}  // namespace Lindrel
