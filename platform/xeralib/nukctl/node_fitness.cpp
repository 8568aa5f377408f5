// The entries that this node's library keeps in the directory: its NODE_FITNESS entry, whose value is the
// NodeFitness record as it lies in memory (4 bytes), and which only a member of a cluster has.

#include <string>

#include "directory_write.h"
#include "fault_injection.h"
#include "lib_log.h"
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

using Trunctl::Directory::Written;

// A header of this node's fitness entry, given its owner: true, with the stored revision, when there is one.
bool FindFitnessEntry(TESSREntryHeader& header) {
  header.uuid = header.owner;
  header.type = static_cast<uint8_t>(TESSREntryType::NODE_FITNESS);
  TESSRQuery query{};
  query.owner = header.owner;
  query.uuid = header.uuid;
  query.type = header.type;
  query.flags = kTessrQueryLatestFirst;
  TESSREntryHeader existing{};
  if (TESSR_FindEntry(&query, 0, &existing, sizeof existing) != NUK_OK) {
    return false;
  }
  header.revision = existing.revision;
  return true;
}

}  // namespace

uint32_t XeraUtil::UpdateNodeFitnessEntry(const NodeFitness& fitness) {
  if (const uint32_t injected = Trunctl::PassNukCtlStatusPoint("UpdateNodeFitnessEntry"); injected != 0) {
    return injected;
  }
  FitnessEntry entry{};
  const NUK_ReturnStatus status = TESSR_GetSelfUUID(&entry.header.owner);
  if (status != NUK_OK) {
    return status;
  }
  const bool exists = FindFitnessEntry(entry.header);
  entry.header.valueLength = sizeof entry.value;
  entry.value = fitness;
  return Written([&](TESSRWriteCallback callback, void* context) {
    return exists ? TESSR_UpdateEntry(&entry.header, callback, context)
                  : TESSR_AddEntry(&entry.header, callback, context);
  });
}

// The information object reads the host again; a host that is no member of a cluster then keeps no fitness
// entry. Without a running directory client there is nothing to bring in line. A removal that fails is
// logged: the next refresh tries again.
void XeraUtil::OnXeraSystemRefresh() {
  Trunctl::PassNukCtlPoint("OnXeraSystemRefresh");
  Trunctl::Xera::XeraInfo2 info;
  info.Refresh();
  TESSREntryHeader header{};
  if (info.IsEnabled() || TESSR_GetSelfUUID(&header.owner) != NUK_OK || !FindFitnessEntry(header)) {
    return;
  }
  const NUK_ReturnStatus status = Written([&](TESSRWriteCallback callback, void* context) {
    return TESSR_DeleteEntry(&header, callback, context);
  });
  if (status != NUK_OK && status != NUK_NOT_FOUND) {
    Trunctl::LibLog::Write(
        Trunctl::LibLog::kWarning,
        std::string("Cannot remove this node's fitness entry: ") + NUK_ReturnStatusToString(status));
  }
}

}  // namespace NukCtl::Xera
