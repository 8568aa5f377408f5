#pragma once

// Functions for kCustom descriptor entries. Each works on the record declared beside it and ignores
// the entry's offset.

#include <cstddef>
#include <cstdint>

#include "base/export.h"
#include "base/uuid.h"
#include "xera_expr_fields.h"

inline constexpr uint32_t kXeraMaxCompMoves = 250;

struct XeraCompMoveState {
  XeraUuid uuid;
  uint32_t state;
};
static_assert(sizeof(XeraCompMoveState) == 24);

// The disk-outgoing directory entry as far as its move list is concerned: one flat list
// [uuid, state, ...]. The count is an ordinary field that comes earlier in the descriptor.
struct XeraCompMoveRecord {
  uint8_t job[44];
  uint32_t numComponents;
  XeraCompMoveState components[kXeraMaxCompMoves];
};
static_assert(offsetof(XeraCompMoveRecord, components) == 48);

enum class XeraAddressFamily : uint32_t { kIPv4 = 1, kIPv6 = 2 };

template <typename Address>
struct XeraNetInterfaceAddresses {
  Address addr;
  Address subnetMask;
  Address agentGroup;
  Address masterGroup;
};

template <typename Address>
struct XeraSubnetAddresses {
  Address base;
  Address mask;
  Address broadcast;
};

// Written as two elements: the family, then the list of that family's addresses.
template <template <typename> class Addresses>
struct XeraNetworkRecord {
  XeraAddressFamily family;
  union {
    Addresses<XeraIPv6Addr> v6;
    Addresses<XeraIPv4Addr> v4;
  };
};
using NetInterfaceEntry = XeraNetworkRecord<XeraNetInterfaceAddresses>;
using SubnetEntry = XeraNetworkRecord<XeraSubnetAddresses>;
static_assert(sizeof(NetInterfaceEntry) == 4 + 64 && sizeof(SubnetEntry) == 4 + 48);

struct alignas(4) XeraIpAddress {
  nuk_Bool isIPv6;
  alignas(4) uint8_t bytes[16];  // An IPv4 address takes the first four.
};
static_assert(sizeof(XeraIpAddress) == 20);

inline constexpr uint32_t kXeraMaxInterfaceAddresses = 8;

// Written as a list of addresses; a reader drops those that do not fit.
struct XeraInterfaceAddressList {
  uint32_t count;
  XeraIpAddress addresses[kXeraMaxInterfaceAddresses];
};

struct XeraCgOwnerInterface {
  XeraIpAddress address;
  uint32_t value;
};
static_assert(sizeof(XeraCgOwnerInterface) == 24);

// Written as [count, [address, value, ...]]. Owns its array.
struct XeraCgOwnerInterfaceList {
  uint32_t count;
  XeraCgOwnerInterface* interfaces;
};

extern "C" {

XERA_EXPORT NUK_ReturnStatus ExprMsh_MshCompMoveState(XeraExprBuilder* builder, const ExprMshFieldDesc* field,
                                                      const void* record);
XERA_EXPORT NUK_ReturnStatus ExprMsh_UmshCompMoveState(const XeraExprAllocator* allocator,
                                                       XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                                       const ExprMshFieldDesc* field, void* record);

XERA_EXPORT NUK_ReturnStatus ExprMsh_MshNetInterfaceEntry(XeraExprBuilder* builder,
                                                          const ExprMshFieldDesc* field, const void* record);
XERA_EXPORT NUK_ReturnStatus ExprMsh_UmshNetInterfaceEntry(const XeraExprAllocator* allocator,
                                                           XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                                           const ExprMshFieldDesc* field, void* record);

XERA_EXPORT NUK_ReturnStatus ExprMsh_MshSubnetEntry(XeraExprBuilder* builder, const ExprMshFieldDesc* field,
                                                    const void* record);
XERA_EXPORT NUK_ReturnStatus ExprMsh_UmshSubnetEntry(const XeraExprAllocator* allocator,
                                                     XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                                     const ExprMshFieldDesc* field, void* record);

XERA_EXPORT NUK_ReturnStatus ExprMsh_MshNetInterfaceEntryIpAddresses(XeraExprBuilder* builder,
                                                                     const ExprMshFieldDesc* field,
                                                                     const void* record);
XERA_EXPORT NUK_ReturnStatus ExprMsh_UmshNetInterfaceEntryIpAddresses(const XeraExprAllocator* allocator,
                                                                      XeraExprTokenizer* tokenizer,
                                                                      XeraExprToken* token,
                                                                      const ExprMshFieldDesc* field,
                                                                      void* record);

XERA_EXPORT NUK_ReturnStatus ExprMsh_MshCgOwnerInterfaceList(XeraExprBuilder* builder,
                                                             const ExprMshFieldDesc* field,
                                                             const void* record);
XERA_EXPORT NUK_ReturnStatus ExprMsh_UmshCgOwnerInterfaceList(const XeraExprAllocator* allocator,
                                                              XeraExprTokenizer* tokenizer,
                                                              XeraExprToken* token,
                                                              const ExprMshFieldDesc* field, void* record);

XERA_EXPORT void ExprMsh_DeallocCgOwnerInterfaceList(const XeraExprAllocator* allocator,
                                                     const ExprMshFieldDesc* field, void* record);

}  // extern "C"
