#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>

#include "lindrel/app.h"
#include "lindrel/exception.h"
#include "lindrel/logger.h"
#include "panic_name.h"

namespace Lindrel::System {
namespace {

constexpr std::array<int, 4> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kMaxFrames = 64;

// Read by the signal handler, so a plain buffer.
std::array<char, 64> panicName{};
std::array<struct sigaction, 32> previousActions{};
std::terminate_handler previousTerminate = nullptr;

std::string_view ProcessName() {
  const std::string_view name(panicName.data());
  return name.empty() ? std::string_view("the process") : name;
}

void WriteRaw(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

// With the back-trace of the throw where the runtime has one, else of the caller.
std::string DescribeCurrentException() {
  const std::exception_ptr current = std::current_exception();
  if (!current) {
    return Format("without an exception\n%1", Backtrace());
  }
  try {
    std::rethrow_exception(current);
  } catch (const Throwable& failure) {
    return "on " + failure.Dump();
  } catch (const std::exception& failure) {
    return Format("on %1: %2\n%3", TypeName(typeid(failure)), failure.what(), Backtrace());
  } catch (...) {
    return Format("on an exception of unknown type\n%1", Backtrace());
  }
}

[[noreturn]] void OnTerminate() {
  Service::Logger::sDefaultLogger->Error("Fatal error in %1: terminating %2", ProcessName(),
                                         DescribeCurrentException());
  (previousTerminate != nullptr ? previousTerminate : &std::abort)();
  std::abort();
}

// Only calls that are safe in a signal handler.
void OnFatalSignal(int signal) {
  WriteRaw("Fatal signal ");
  WriteRaw(sigdescr_np(signal) != nullptr ? sigdescr_np(signal) : "?");
  WriteRaw(" in ");
  WriteRaw(ProcessName());
  WriteRaw("\n");
  std::array<void*, kMaxFrames> frames{};
  backtrace_symbols_fd(frames.data(), backtrace(frames.data(), kMaxFrames), STDERR_FILENO);
  // The previous handler, or the default action, takes it from here.
  sigaction(signal, &previousActions[signal], nullptr);
  raise(signal);
}

void Install() {
  previousTerminate = std::set_terminate(&OnTerminate);
  // backtrace() loads its unwinder on first use, which a signal handler must not do.
  std::array<void*, 1> warmUp{};
  backtrace(warmUp.data(), 1);
  struct sigaction action {};
  action.sa_handler = &OnFatalSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : kFatalSignals) {
    sigaction(signal, &action, &previousActions[signal]);
  }
}

}  // namespace

void SetPanicName(std::string_view name) {
  const size_t length = std::min(name.size(), panicName.size() - 1);
  std::memcpy(panicName.data(), name.data(), length);
  panicName[length] = '\0';
}

void InstallErrorHandlers() {
  static std::once_flag installed;
  std::call_once(installed, &Install);
}

}  // namespace Lindrel::System
