#pragma once

// Waiting for the outcome of one write to the cluster directory, for the stand-ins that keep entries there.

#include <condition_variable>
#include <mutex>

#include "tessr_entry.h"
#include "tessr_lib.h"

namespace Trunctl::Directory {

// The outcome of one write, which the directory client's thread reports.
struct Outcome {
  std::mutex mutex;
  std::condition_variable done;
  bool reported = false;
  NUK_ReturnStatus status = NUK_OK;

  static void Report(void* context, TESSREntryHeader* /*entry*/, uint32_t /*length*/,
                     NUK_ReturnStatus status) {
    auto* outcome = static_cast<Outcome*>(context);
    const std::lock_guard lock(outcome->mutex);
    outcome->status = status;
    outcome->reported = true;
    outcome->done.notify_all();
  }
};

// Waits for the outcome of an accepted write; the client reports every one, at the latest with
// NUK_NOT_INITIALIZED when it shuts down.
template <typename Write>
NUK_ReturnStatus Written(Write write) {
  Outcome outcome;
  const NUK_ReturnStatus status = write(&Outcome::Report, &outcome);
  if (status != NUK_OK) {
    return status;
  }
  std::unique_lock lock(outcome.mutex);
  outcome.done.wait(lock, [&]() { return outcome.reported; });
  return outcome.status;
}

}  // namespace Trunctl::Directory
