/*
 * Runs one context's event loop on a thread of its own. It first makes the process ignore SIGUSR1,
 * then takes the device descriptor and reports its start under the main lock, which OpenContext
 * waits for. From then on it polls the device, translates the result into readiness bits and calls
 * TESSRMI_ProcessEvents until that would block.
 */
#include "poll_thread.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <mutex>

#include "pendra/log.h"

namespace {

// Bounds how long an idle thread takes to notice a cleared running flag when no signal cuts the
// poll short.
constexpr int kPollTimeoutMilliseconds = 1000;

// The stop signal must not end the process; it only cuts a poll short where the system lets it.
void IgnoreStopSignal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGUSR1);
  if (sigaction(SIGUSR1, &action, nullptr) != 0) {
    Panic("Failed to install SIGUSR1 handler: %s\n", Err_Errno2String(errno));
  }
}

uint32_t ReadinessOf(short events) {
  return ((events & POLLIN) != 0 ? kTessrReadable : 0) | ((events & POLLOUT) != 0 ? kTessrWritable : 0) |
         ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0 ? kTessrPollError : 0);
}

// Processes events until none waits (true) or processing fails (false).
bool ProcessReadyEvents(TESSRContext* context, uint32_t readiness) {
  while (context->pollThreadRunning) {
    const NUK_ReturnStatus status = TESSRMI_ProcessEvents(context, &readiness);
    if (status == NUK_WOULD_BLOCK) {
      return true;
    }
    if (status != NUK_OK) {
      return false;
    }
  }
  // A cleared flag is no failure: the caller's own loop test ends the thread.
  return true;
}

}  // namespace

void TessrPollThread(TESSRContext* context) {
  IgnoreStopSignal();
  int device;
  {
    const std::lock_guard lock(*context->mainLock);
    device = context->device;
    context->pollThreadStarted = true;
    Sync_BroadcastCondVar(context->changed.get());
  }
  while (context->pollThreadRunning) {
    pollfd entry{device, POLLIN | POLLOUT, 0};
    const int ready = poll(&entry, 1, kPollTimeoutMilliseconds);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
      continue;
    }
    if (ready < 0) {
      Warning("Poll returned error: %s\n", Err_Errno2String(errno));
      return;
    }
    if (!ProcessReadyEvents(context, ReadinessOf(entry.revents))) {
      return;
    }
  }
}
