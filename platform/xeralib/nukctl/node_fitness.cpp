// This node's NODE_FITNESS entry: its value is the NodeFitness record as it lies in memory (4 bytes).

#include <condition_variable>
#include <mutex>

#include "fault_injection.h"
#include "tessr_entry.h"
#include "tessr_lib.h"
#include "xeralib/nukctl.h"

namespace NukCtl::Xera {
namespace {

static_assert(sizeof(NodeFitness) == 4);

struct FitnessEntry {
  TESSREntryHeader header;
  NodeFitness value;
};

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

}  // namespace

uint32_t XeraUtil::UpdateNodeFitnessEntry(const NodeFitness& fitness) {
  if (const uint32_t injected = Trunctl::PassNukCtlStatusPoint("UpdateNodeFitnessEntry"); injected != 0) {
    return injected;
  }
  FitnessEntry entry{};
  NUK_ReturnStatus status = TESSR_GetSelfUUID(&entry.header.owner);
  if (status != NUK_OK) {
    return status;
  }
  entry.header.uuid = entry.header.owner;
  entry.header.type = static_cast<uint8_t>(TESSREntryType::NODE_FITNESS);
  entry.header.valueLength = sizeof entry.value;
  entry.value = fitness;

  TESSRQuery query{};
  query.owner = entry.header.owner;
  query.uuid = entry.header.uuid;
  query.type = entry.header.type;
  query.flags = kTessrQueryLatestFirst;
  TESSREntryHeader existing{};
  const bool exists = TESSR_FindEntry(&query, 0, &existing, sizeof existing) == NUK_OK;
  if (exists) {
    entry.header.revision = existing.revision;
  }

  // An accepted write always reports, at the latest with NUK_NOT_INITIALIZED when the client shuts down.
  Outcome outcome;
  status = exists ? TESSR_UpdateEntry(&entry.header, &Outcome::Report, &outcome)
                  : TESSR_AddEntry(&entry.header, &Outcome::Report, &outcome);
  if (status != NUK_OK) {
    return status;
  }
  std::unique_lock lock(outcome.mutex);
  outcome.done.wait(lock, [&]() { return outcome.reported; });
  return outcome.status;
}

}  // namespace NukCtl::Xera
