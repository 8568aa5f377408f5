// Reads any bytes as a directory entry's value: the first byte picks the payload record, the rest is the
// value. A read gives a status, never a crash, and whatever it allocated goes back with the record.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/log_sink.h"
#include "records/payload_catalogue.h"
#include "records_fixture.h"
#include "testing/counting_allocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > UINT32_MAX) {
    return 0;
  }
  // Refusals are logged, and the log would cost more than the reading.
  static const bool quiet = [] {
    Platform::SetLogSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;

  const auto records = XeraPayload_Records();
  const XeraPayloadRecord& kind = records[data[0] % records.size()];
  // Entry values lie 8-aligned in the directory, as in-place texts need.
  const RecordsTesting::Aligned value(data + 1, size - 1);
  RecordsTesting::Aligned record(kind.size);
  Testing::CountingAllocator allocator;
  if (RecordsTesting::Read(kind, allocator.get(), value, record.data()) == NUK_OK) {
    ExprMsh_DeallocStructure(allocator.get(), kind.desc, record.data());
  }
  if (allocator.Live() != 0) {
    std::abort();
  }
  return 0;
}
