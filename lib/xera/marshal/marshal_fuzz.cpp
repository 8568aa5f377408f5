// Reads any bytes as every kind of record that the marshaller knows. A read gives a status, never a
// crash, and leaves behind nothing that the record does not own.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/log_sink.h"
#include "marshal_fixture.h"
#include "xera_expr_custom_fields.h"

namespace {

using Fixture::AllTypes;
using Fixture::CountingAllocator;
using Reader = NUK_ReturnStatus (*)(const XeraExprAllocator*, const ExprMshFieldDesc*, const void*, uint32_t,
                                    const char*, void*);

const ExprMshFieldDesc kMovesDesc[] = {
    EXPRMSH_FIELD(XeraCompMoveRecord, numComponents),
    {ExprMshFieldType::kCustom, offsetof(XeraCompMoveRecord, numComponents), 0, "components",
     ExprMsh_MshCompMoveState, ExprMsh_UmshCompMoveState},
    kExprMshEnd,
};

const ExprMshFieldDesc kOwnersDesc[] = {
    {ExprMshFieldType::kCustom, 0, 0, "owners", ExprMsh_MshCgOwnerInterfaceList,
     ExprMsh_UmshCgOwnerInterfaceList, nullptr, ExprMsh_DeallocCgOwnerInterfaceList},
    kExprMshEnd,
};

template <typename Record>
void Check(Reader read, const ExprMshFieldDesc* desc, const Fixture::Expression& input, Record* record) {
  CountingAllocator allocator;
  if (read(allocator.get(), desc, input.data(), input.length(), "fuzz", record) == NUK_OK) {
    ExprMsh_DeallocStructure(allocator.get(), desc, record);
  }
  if (allocator.Live() != 0) {
    std::abort();
  }
}

}  // namespace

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
  // In-place fields want the input 8-aligned, as a directory entry's value is. The first byte picks
  // the mirror count of the weight list.
  Fixture::Expression input(static_cast<uint32_t>(size - 1));
  if (size > 1) {
    std::memcpy(input.data(), data + 1, size - 1);
  }
  const uint32_t mirrors = data[0] % 5;

  for (const Reader read : {ExprMsh_UmshSingleStructure, ExprMsh_UmshSingleAttributeList}) {
    AllTypes record = Fixture::ReadyToRead(mirrors);
    Check(read, Fixture::kAllTypesDesc, input, &record);
    record = Fixture::ReadyToRead(mirrors);
    Check(read, Fixture::kAllTypesAttributes, input, &record);
  }
  auto moves = std::make_unique<XeraCompMoveRecord>();
  Check(ExprMsh_UmshSingleStructure, kMovesDesc, input, moves.get());
  XeraCgOwnerInterfaceList owners{};
  Check(ExprMsh_UmshSingleStructure, kOwnersDesc, input, &owners);
  return 0;
}
