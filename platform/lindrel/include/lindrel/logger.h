#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "lindrel/format.h"
#include "lindrel/optional.h"
#include "lindrel/ref.h"

namespace Lindrel {
namespace Service {

// How much a line matters; a line is written when its level is at most the process's level.
enum class LogLevel : int {
  kNone = 0,  // as the process's level: nothing is written
  kError = 3,
  kWarning = 4,
  kInfo = 5,
  kVerbose = 6,
  kTrivia = 7,
};

// "error", "warning", "info", "verbose", "trivia" or "none".
XERA_EXPORT std::string_view LogLevelName(LogLevel level);
// Reads those names and the numbers 0 to 7; empty for anything else.
XERA_EXPORT Optional<LogLevel> ParseLogLevel(std::string_view text);

// The process's level; info until the application is initialised with "log/level".
XERA_EXPORT void SetLogLevel(LogLevel level);
XERA_EXPORT LogLevel GetLogLevel();

// The name that every line carries after the time and level, as a system log's tag; "lindrel" unless set.
XERA_EXPORT void SetLoggerIdentifier(std::string_view identifier);
XERA_EXPORT std::string GetLoggerIdentifier();

// On the fast path a log file is flushed when its buffer fills rather than after every line.
XERA_EXPORT void SetUsingLogFastPath(bool fast);

// A named source of log lines. A line reads
//   "2024-02-29T13:05:09.250Z warning xERA[4242]: [XeraSystem opID=Main] the message"
// with the time in UTC, the thread's log context after the logger's name, and one line per call.
// Lines go to the process's log sink when one is installed (tests), otherwise to the log file of the
// application's "log/directory", otherwise to the standard error stream. Thread-safe.
class XERA_EXPORT Logger : public ObjectImpl {
 public:
  // Exists from the time the library is loaded and is never destroyed.
  static Logger* const sDefaultLogger;

  explicit Logger(std::string name) : name_(std::move(name)) {}
  ~Logger() override;  // Out of line, so that the type's information lives in this library alone.

  // A logger that writes under `name`, for one part of the program.
  Ref<Logger> CreateLogger(std::string_view name) const;

  const std::string& GetName() const { return name_; }
  std::string ToString() const override { return name_; }

  static bool IsEnabled(LogLevel level);

  // The format takes "%1" placeholders (see `Format`); nothing is formatted for a level that is off.
  template <typename... Args>
  void Log(LogLevel level, std::string_view format, const Args&... args) const {
    if (IsEnabled(level)) {
      Write(level, Format(format, args...));
    }
  }
  template <typename... Args>
  void Error(std::string_view format, const Args&... args) const {
    Log(LogLevel::kError, format, args...);
  }
  template <typename... Args>
  void Warning(std::string_view format, const Args&... args) const {
    Log(LogLevel::kWarning, format, args...);
  }
  template <typename... Args>
  void Info(std::string_view format, const Args&... args) const {
    Log(LogLevel::kInfo, format, args...);
  }
  template <typename... Args>
  void Verbose(std::string_view format, const Args&... args) const {
    Log(LogLevel::kVerbose, format, args...);
  }
  template <typename... Args>
  void Trivia(std::string_view format, const Args&... args) const {
    Log(LogLevel::kTrivia, format, args...);
  }

  // Writes a finished message, whatever the process's level. A trailing line break is dropped.
  void Write(LogLevel level, std::string_view message) const;

 private:
  std::string name_;
};

// Sends lines to `path`, opened for appending, from now on; an empty path goes back to the standard
// error stream. Throws `IOException` when the file cannot be opened, and then changes nothing.
XERA_EXPORT void SetLogFile(const std::string& path);

}  // namespace Service

// For libraries that take a plain log function: writes the line at `level` (a `LogLevel` number) on
// the default logger.
XERA_EXPORT void BaseLogFunc(int level, std::string_view line);

}  // namespace Lindrel
