// Functions for record parts that no field type covers: the move list of a disk's outgoing job, the
// two network records and the interface address lists.

#include <algorithm>
#include <cstring>

#include "field_ops.h"
#include "marshal/token_steps.h"
#include "pendra/log.h"
#include "xera_expr_custom_fields.h"

using namespace ExprMsh;

namespace {

// The move list sits at fixed places of its record, which the directory entry's own record type
// shares; it is reached through bytes so that any such record will do.
constexpr size_t kMoveCountOffset = offsetof(XeraCompMoveRecord, numComponents);
constexpr size_t kMovesOffset = offsetof(XeraCompMoveRecord, components);

uint32_t MoveCount(const void* record) {
  uint32_t count;
  std::memcpy(&count, static_cast<const uint8_t*>(record) + kMoveCountOffset, sizeof count);
  return count;
}

uint8_t* MoveAt(void* record, uint32_t index) {
  return static_cast<uint8_t*>(record) + kMovesOffset + size_t{index} * sizeof(XeraCompMoveState);
}

// The carrying record has room for so many moves and no more.
bool MoveCountFits(uint32_t count) {
  if (count <= kXeraMaxCompMoves) {
    return true;
  }
  Warning("exprmsh: Component move list of %u entries exceeds its room for %u.\n", count, kXeraMaxCompMoves);
  return false;
}

// Addresses that are either family, as the interface lists hold them.
NUK_ReturnStatus AddAddress(XeraExprBuilder* builder, const XeraIpAddress& address) {
  if (address.isIPv6 != 0) {
    XeraIPv6Addr v6;
    std::memcpy(v6.bytes, address.bytes, sizeof v6.bytes);
    return XeraExprBuilder_AddIPv6Addr(builder, &v6);
  }
  XeraIPv4Addr v4;
  std::memcpy(v4.bytes, address.bytes, sizeof v4.bytes);
  return XeraExprBuilder_AddIPv4Addr(builder, &v4);
}

NUK_ReturnStatus TakeAddress(XeraExprTokenizer* tokenizer, XeraExprToken* token, XeraIpAddress* address) {
  *address = {};
  if (token->IsValue(XeraExprValueType::kIPv4Addr)) {
    std::memcpy(address->bytes, &token->value.u32, sizeof(XeraIPv4Addr));
  } else if (token->IsValue(XeraExprValueType::kIPv6Addr)) {
    address->isIPv6 = 1;
    std::memcpy(address->bytes, token->value.address, sizeof(XeraIPv6Addr));
  } else {
    return UnexpectedAddress(tokenizer);
  }
  return NextToken(tokenizer, token);
}

using InterfaceV4 = XeraNetInterfaceAddresses<XeraIPv4Addr>;
using InterfaceV6 = XeraNetInterfaceAddresses<XeraIPv6Addr>;
using SubnetV4 = XeraSubnetAddresses<XeraIPv4Addr>;
using SubnetV6 = XeraSubnetAddresses<XeraIPv6Addr>;

struct NetInterfaceForm {
  using Record = NetInterfaceEntry;
  static constexpr char kName[] = "NetInterfaceEntry";
  static constexpr char kRoutine[] = "ExprMsh_MshNetInterfaceEntry";
  static constexpr ExprMshFieldDesc kIPv4Desc[] = {
      EXPRMSH_FIELD(InterfaceV4, addr),
      EXPRMSH_FIELD(InterfaceV4, subnetMask),
      EXPRMSH_FIELD(InterfaceV4, agentGroup),
      EXPRMSH_FIELD(InterfaceV4, masterGroup),
      kExprMshEnd,
  };
  static constexpr ExprMshFieldDesc kIPv6Desc[] = {
      EXPRMSH_FIELD(InterfaceV6, addr),
      EXPRMSH_FIELD(InterfaceV6, subnetMask),
      EXPRMSH_FIELD(InterfaceV6, agentGroup),
      EXPRMSH_FIELD(InterfaceV6, masterGroup),
      kExprMshEnd,
  };
  static constexpr size_t kIPv4Size = sizeof(InterfaceV4);
  static constexpr size_t kIPv6Size = sizeof(InterfaceV6);
};

struct SubnetForm {
  using Record = SubnetEntry;
  static constexpr char kName[] = "SubnetEntry";
  static constexpr char kRoutine[] = "ExprMsh_MshSubnetEntry";
  static constexpr ExprMshFieldDesc kIPv4Desc[] = {
      EXPRMSH_FIELD(SubnetV4, base),
      EXPRMSH_FIELD(SubnetV4, mask),
      EXPRMSH_FIELD(SubnetV4, broadcast),
      kExprMshEnd,
  };
  static constexpr ExprMshFieldDesc kIPv6Desc[] = {
      EXPRMSH_FIELD(SubnetV6, base),
      EXPRMSH_FIELD(SubnetV6, mask),
      EXPRMSH_FIELD(SubnetV6, broadcast),
      kExprMshEnd,
  };
  static constexpr size_t kIPv4Size = sizeof(SubnetV4);
  static constexpr size_t kIPv6Size = sizeof(SubnetV6);
};

// The two network records: the address family, then the positional list of that family's addresses.
template <typename Form>
struct NetworkRecord {
  using Record = typename Form::Record;

  static const ExprMshFieldDesc* DescOf(XeraAddressFamily family) {
    switch (family) {
      case XeraAddressFamily::kIPv4:
        return Form::kIPv4Desc;
      case XeraAddressFamily::kIPv6:
        return Form::kIPv6Desc;
    }
    return nullptr;
  }

  static NUK_ReturnStatus Marshal(XeraExprBuilder* builder, const void* record) {
    const auto* network = static_cast<const Record*>(record);
    const ExprMshFieldDesc* desc = DescOf(network->family);
    if (desc == nullptr) {
      Log("exprmsh: Unkown network type encountered during marshalling %s: %d.\n", Form::kName,
          static_cast<int>(network->family));
      return NUK_BAD_PARAM;
    }
    const NUK_ReturnStatus status =
        Added(XeraExprBuilder_AddUint32(builder, static_cast<uint32_t>(network->family)), Form::kRoutine);
    return status == NUK_OK ? ExprMsh_MshStructure(desc, builder, &network->v6) : status;
  }

  static NUK_ReturnStatus Unmarshal(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                                    XeraExprToken* token, void* record) {
    auto* network = static_cast<Record*>(record);
    uint32_t family = 0;
    NUK_ReturnStatus status = TakeUint32(tokenizer, token, &family);
    if (status != NUK_OK) {
      return status;
    }
    network->family = static_cast<XeraAddressFamily>(family);
    const ExprMshFieldDesc* desc = DescOf(network->family);
    if (desc == nullptr) {
      Log("exprmsh: Unkown network type encountered during unmarshalling %s: %d.\n", Form::kName,
          static_cast<int>(family));
      return NUK_BAD_PARAM;
    }
    std::memset(&network->v6, 0, desc == Form::kIPv4Desc ? Form::kIPv4Size : Form::kIPv6Size);
    return ExprMsh_UmshStructure(allocator, desc, tokenizer, token, &network->v6);
  }
};

constexpr char kMshCompMoveState[] = "ExprMsh_MshCompMoveState";
constexpr char kMshIpAddresses[] = "ExprMsh_MshNetInterfaceEntryIpAddresses";
constexpr char kMshCgOwnerInterfaceList[] = "ExprMsh_MshCgOwnerInterfaceList";

// The least input that one owner interface takes: an IPv4 address and a 32-bit value.
constexpr uint32_t kMinOwnerInterfaceBytes = 2 * sizeof(XeraExprElementHeader);

uint32_t InputLeft(const XeraExprTokenizer* tokenizer) {
  return tokenizer->position < tokenizer->length ? tokenizer->length - tokenizer->position : 0;
}

// The pairs of an owner interface list, into an array that has room for `count`.
NUK_ReturnStatus TakeOwnerInterfaces(XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                     XeraCgOwnerInterface* interfaces, uint32_t count) {
  NUK_ReturnStatus status = NUK_OK;
  for (uint32_t i = 0; status == NUK_OK && i < count && token->type != TokenListEnd; ++i) {
    status = TakeAddress(tokenizer, token, &interfaces[i].address);
    if (status == NUK_OK) {
      status = TakeUint32(tokenizer, token, &interfaces[i].value);
    }
  }
  return status == NUK_OK ? Consume(tokenizer, token, TokenListEnd) : status;
}

}  // namespace

NUK_ReturnStatus ExprMsh_MshCompMoveState(XeraExprBuilder* builder, const ExprMshFieldDesc*,
                                          const void* record) {
  const uint32_t count = MoveCount(record);
  if (!MoveCountFits(count)) {
    return NUK_BAD_PARAM;
  }
  NUK_ReturnStatus status = Added(XeraExprBuilder_OpenList(builder), kMshCompMoveState);
  for (uint32_t i = 0; status == NUK_OK && i < count; ++i) {
    XeraCompMoveState move;
    std::memcpy(&move, MoveAt(const_cast<void*>(record), i), sizeof move);
    status = Added(XeraExprBuilder_AddUUID(builder, &move.uuid), kMshCompMoveState);
    if (status == NUK_OK) {
      status = Added(XeraExprBuilder_AddUint32(builder, move.state), kMshCompMoveState);
    }
  }
  return status == NUK_OK ? Added(XeraExprBuilder_CloseList(builder), kMshCompMoveState) : status;
}

NUK_ReturnStatus ExprMsh_UmshCompMoveState(const XeraExprAllocator*, XeraExprTokenizer* tokenizer,
                                           XeraExprToken* token, const ExprMshFieldDesc*, void* record) {
  NUK_ReturnStatus status = Consume(tokenizer, token, TokenListBegin);
  if (status != NUK_OK) {
    return status;
  }
  const uint32_t count = MoveCount(record);
  if (!MoveCountFits(count)) {
    return NUK_BAD_PARAM;
  }
  for (uint32_t i = 0; status == NUK_OK && i < count && token->type != TokenListEnd; ++i) {
    XeraCompMoveState move{};
    status = TakeUuid(tokenizer, token, &move.uuid);
    if (status == NUK_OK) {
      status = TakeUint32(tokenizer, token, &move.state);
    }
    if (status == NUK_OK) {
      std::memcpy(MoveAt(record, i), &move, sizeof move);
    }
  }
  return status == NUK_OK ? Consume(tokenizer, token, TokenListEnd) : status;
}

NUK_ReturnStatus ExprMsh_MshNetInterfaceEntry(XeraExprBuilder* builder, const ExprMshFieldDesc*,
                                              const void* record) {
  return NetworkRecord<NetInterfaceForm>::Marshal(builder, record);
}

NUK_ReturnStatus ExprMsh_UmshNetInterfaceEntry(const XeraExprAllocator* allocator,
                                               XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                               const ExprMshFieldDesc*, void* record) {
  return NetworkRecord<NetInterfaceForm>::Unmarshal(allocator, tokenizer, token, record);
}

NUK_ReturnStatus ExprMsh_MshSubnetEntry(XeraExprBuilder* builder, const ExprMshFieldDesc*,
                                        const void* record) {
  return NetworkRecord<SubnetForm>::Marshal(builder, record);
}

NUK_ReturnStatus ExprMsh_UmshSubnetEntry(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                                         XeraExprToken* token, const ExprMshFieldDesc*, void* record) {
  return NetworkRecord<SubnetForm>::Unmarshal(allocator, tokenizer, token, record);
}

NUK_ReturnStatus ExprMsh_MshNetInterfaceEntryIpAddresses(XeraExprBuilder* builder, const ExprMshFieldDesc*,
                                                         const void* record) {
  const auto* list = static_cast<const XeraInterfaceAddressList*>(record);
  if (list->count > kXeraMaxInterfaceAddresses) {
    return NUK_BAD_PARAM;
  }
  NUK_ReturnStatus status = Added(XeraExprBuilder_OpenList(builder), kMshIpAddresses);
  for (uint32_t i = 0; status == NUK_OK && i < list->count; ++i) {
    status = Added(AddAddress(builder, list->addresses[i]), kMshIpAddresses);
  }
  return status == NUK_OK ? Added(XeraExprBuilder_CloseList(builder), kMshIpAddresses) : status;
}

// Interfaces with more addresses than the record holds keep their first ones.
NUK_ReturnStatus ExprMsh_UmshNetInterfaceEntryIpAddresses(const XeraExprAllocator*,
                                                          XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                                          const ExprMshFieldDesc*, void* record) {
  auto* list = static_cast<XeraInterfaceAddressList*>(record);
  NUK_ReturnStatus status = Consume(tokenizer, token, TokenListBegin);
  list->count = 0;
  while (status == NUK_OK && token->type != TokenListEnd) {
    XeraIpAddress address;
    status = TakeAddress(tokenizer, token, &address);
    if (status == NUK_OK && list->count < kXeraMaxInterfaceAddresses) {
      list->addresses[list->count++] = address;
    }
  }
  return status == NUK_OK ? NextToken(tokenizer, token) : status;
}

NUK_ReturnStatus ExprMsh_MshCgOwnerInterfaceList(XeraExprBuilder* builder, const ExprMshFieldDesc*,
                                                 const void* record) {
  const auto* list = static_cast<const XeraCgOwnerInterfaceList*>(record);
  NUK_ReturnStatus status = Added(XeraExprBuilder_OpenList(builder), kMshCgOwnerInterfaceList);
  if (status == NUK_OK) {
    status = Added(XeraExprBuilder_AddUint32(builder, list->count), kMshCgOwnerInterfaceList);
  }
  if (status == NUK_OK) {
    status = Added(XeraExprBuilder_OpenList(builder), kMshCgOwnerInterfaceList);
  }
  for (uint32_t i = 0; status == NUK_OK && i < list->count; ++i) {
    status = Added(AddAddress(builder, list->interfaces[i].address), kMshCgOwnerInterfaceList);
    if (status == NUK_OK) {
      status = Added(XeraExprBuilder_AddUint32(builder, list->interfaces[i].value), kMshCgOwnerInterfaceList);
    }
  }
  for (int level = 0; status == NUK_OK && level < 2; ++level) {
    status = Added(XeraExprBuilder_CloseList(builder), kMshCgOwnerInterfaceList);
  }
  return status;
}

NUK_ReturnStatus ExprMsh_UmshCgOwnerInterfaceList(const XeraExprAllocator* allocator,
                                                  XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                                  const ExprMshFieldDesc* field, void* record) {
  auto* list = static_cast<XeraCgOwnerInterfaceList*>(record);
  uint32_t count = 0;
  NUK_ReturnStatus status = Consume(tokenizer, token, TokenListBegin);
  if (status == NUK_OK) {
    status = TakeUint32(tokenizer, token, &count);
  }
  if (status == NUK_OK && token->type != TokenListBegin) {
    status = UnexpectedToken(tokenizer, TokenListBegin);
  }
  // A count that the input cannot hold is refused before anything is allocated for it.
  if (status == NUK_OK && count > InputLeft(tokenizer) / kMinOwnerInterfaceBytes) {
    Warning("exprmsh: Owner interface list of %u entries is longer than its input.\n", count);
    status = NUK_BAD_PARAM;
  }
  if (status == NUK_OK) {
    status = NextToken(tokenizer, token);
  }
  if (status != NUK_OK) {
    return status;
  }
  *list = {};
  if (count > 0) {
    list->interfaces =
        static_cast<XeraCgOwnerInterface*>(allocator->Allocate(size_t{count} * sizeof(XeraCgOwnerInterface)));
    if (list->interfaces == nullptr) {
      return NUK_NO_MEMORY;
    }
    // A list that ends early leaves its last interfaces zero rather than undefined.
    std::fill(list->interfaces, list->interfaces + count, XeraCgOwnerInterface{});
    list->count = count;
  }
  status = TakeOwnerInterfaces(tokenizer, token, list->interfaces, count);
  if (status == NUK_OK) {
    status = Consume(tokenizer, token, TokenListEnd);
  }
  if (status != NUK_OK) {
    ExprMsh_DeallocCgOwnerInterfaceList(allocator, field, record);
  }
  return status;
}

void ExprMsh_DeallocCgOwnerInterfaceList(const XeraExprAllocator* allocator, const ExprMshFieldDesc*,
                                         void* record) {
  auto* list = static_cast<XeraCgOwnerInterfaceList*>(record);
  if (list->count != 0 && list->interfaces != nullptr) {
    allocator->Free(list->interfaces);
  }
  *list = {};
}
