#pragma once

// How a program of this system waits to be stopped.

#include <signal.h>

namespace Platform {

// Blocks SIGINT, SIGTERM and SIGPIPE in the calling thread and in the threads it starts afterwards, so that
// a closed connection ends nobody and only `sigwait` takes a stop. Returns the set to wait on: SIGINT and
// SIGTERM. Call it before the first thread starts.
inline sigset_t BlockStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  sigdelset(&stops, SIGPIPE);
  return stops;
}

}  // namespace Platform
