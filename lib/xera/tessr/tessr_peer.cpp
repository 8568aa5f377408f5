// A second process on the same directory, for the tests: adds an entry, updates it and deletes it,
// waiting for each outcome. The value is the list [sequence, "revision <sequence>"]. After the add and
// the update it waits until the other side has read them: it answers with a SYMBOL entry of the same UUID
// whose revision is the sequence.
//
// usage: tessr_peer DEVICE-PATH ENTRY-UUID

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/mutex.h"
#include "tessr_lib.h"
#include "xera_expr_builder.h"

namespace {

// How long each write and each answer of the other side may take.
constexpr uint32_t kWriteSeconds = 20;
constexpr uint32_t kReaderSeconds = 20;

struct Outcome {
  std::mutex mutex;
  Platform::CondVar done;
  bool heard = false;
  NUK_ReturnStatus status = NUK_NOT_INITIALIZED;

  static void Written(void* context, TESSREntryHeader* /*entry*/, uint32_t /*length*/,
                      NUK_ReturnStatus status) {
    auto* self = static_cast<Outcome*>(context);
    const std::lock_guard lock(self->mutex);
    self->heard = true;
    self->status = status;
    self->done.NotifyAll();
  }
  NUK_ReturnStatus Await() {
    std::unique_lock lock(mutex);
    done.WaitFor(lock, std::chrono::seconds(kWriteSeconds), [this] { return heard; });
    return heard ? status : NUK_TIMEOUT;
  }
};

struct Entry {
  TESSREntryHeader header;
  uint8_t value[256];
};

bool Fill(Entry* entry, uint64_t sequence) {
  const std::string text = "revision " + std::to_string(sequence);
  XeraExprBuilder builder;
  XeraExprBuilder_Init(&builder, entry->value, sizeof entry->value);
  XeraExprBuilder_OpenList(&builder);
  XeraExprBuilder_AddUint64(&builder, sequence);
  XeraExprBuilder_AddString(&builder, text.c_str(), static_cast<uint32_t>(text.size()));
  XeraExprBuilder_CloseList(&builder);
  return XeraExprBuilder_Finalize(&builder, &entry->header.valueLength) == NUK_OK;
}

using WriteFunction = NUK_ReturnStatus (*)(TESSRContext*, TESSREntryHeader*, TESSRWriteCallback, void*);

bool Write(TESSRContext* context, WriteFunction write, Entry* entry, uint64_t sequence, bool awaitsReader) {
  if (!Fill(entry, sequence)) {
    return false;
  }
  Outcome outcome;
  const NUK_ReturnStatus sent = write(context, &entry->header, Outcome::Written, &outcome);
  const NUK_ReturnStatus result = sent == NUK_OK ? outcome.Await() : sent;
  if (result != NUK_OK) {
    std::fprintf(stderr, "write %lu failed: 0x%x\n", sequence, result);
    return false;
  }
  if (!awaitsReader) {
    return true;
  }
  TESSRQuery read{};
  read.uuid = entry->header.uuid;
  read.type = static_cast<uint8_t>(TESSREntryType::SYMBOL);
  read.revision = sequence;
  read.flags = kTessrQueryAnyOwner;
  const NUK_ReturnStatus answered = TESSRMI_WaitForEntry(context, &read, kReaderSeconds);
  if (answered != NUK_OK) {
    std::fprintf(stderr, "no answer to %lu: 0x%x\n", sequence, answered);
  }
  return answered == NUK_OK;
}

}  // namespace

int main(int argc, char** argv) {
  const auto uuid = argc == 3 ? XeraUuid::Parse(argv[2]) : std::nullopt;
  if (!uuid) {
    std::fprintf(stderr, "usage: tessr_peer DEVICE-PATH ENTRY-UUID\n");
    return 2;
  }
  TESSRContext* context = nullptr;
  uint32_t handle = 0;
  if (TESSRMI_Initialize(1, nullptr, 0, argv[1], &handle, &context) != NUK_OK) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  Entry entry{};
  entry.header.owner = kTessrLocalNodeUuid;
  entry.header.uuid = *uuid;
  entry.header.type = static_cast<uint8_t>(TESSREntryType::TEST_SYMBOL);
  const bool written = Write(context, TESSRMI_AddEntry, &entry, 1, true) &&
                       Write(context, TESSRMI_UpdateEntry, &entry, 2, true) &&
                       Write(context, TESSRMI_DeleteEntry, &entry, 3, false);
  TESSRMI_Deinitialize(context, handle);
  return written ? 0 : 1;
}
