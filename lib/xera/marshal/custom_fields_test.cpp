/*
 * Exercises the marshal functions that descriptors name for custom fields: move lists, network
 * records, interface address lists and owner lists. A round trip writes a record through a short
 * descriptor, reads the result back with Read and compares the two records; the list tests also
 * compare the written form with an expression built from the small steps Word, UuidOf, IPv4 and
 * IPv6. The refusal tests feed in expressions or counts that do not fit and check the status and
 * the captured log. The owner list tests also use the counting allocator to see what was allocated
 * and given back.
 */
#include <gtest/gtest.h>

#include <memory>

#include "marshal_fixture.h"
#include "testing/support.h"
#include "xera_expr_custom_fields.h"

namespace {

using namespace Fixture;
using Type = ExprMshFieldType;

// Returns a step to run later against a builder, not a value, so that List can nest steps and
// Build can replay them. The number is captured by value, since the step outlives this call.
Calls Word(uint32_t value) {
  return [value](XeraExprBuilder* b) { XeraExprBuilder_AddUint32(b, value); };
}

Calls UuidOf(uint64_t number) {
  return [number](XeraExprBuilder* b) {
    const XeraUuid uuid = Testing::Uuid(number);
    XeraExprBuilder_AddUUID(b, &uuid);
  };
}

// IPv4(1) adds 10.0.0.1.
Calls IPv4(uint8_t last) {
  return [last](XeraExprBuilder* b) {
    const XeraIPv4Addr address{{10, 0, 0, last}};
    XeraExprBuilder_AddIPv4Addr(b, &address);
  };
}

// IPv6(9) adds fe80::9. The bytes between the prefix and the last one are zero from the
// initializer.
Calls IPv6(uint8_t last) {
  return [last](XeraExprBuilder* b) {
    XeraIPv6Addr address{{0xfe, 0x80}};
    address.bytes[15] = last;
    XeraExprBuilder_AddIPv6Addr(b, &address);
  };
}

// Passes the record on as it stands, without clearing it, so a test can see which members a read
// left alone.
template <typename Record>
NUK_ReturnStatus Read(const CountingAllocator& allocator, const ExprMshFieldDesc* desc,
                      const Expression& input, Record* record) {
  return ExprMsh_UmshSingleStructure(allocator.get(), desc, input.data(), input.length(), "test", record);
}

// The count comes first because the list reader takes it from the record to bound the list. The
// custom entry starts at numComponents and not at components, so its functions reach both the
// count and the array from one offset.
const ExprMshFieldDesc kMovesDesc[] = {
    EXPRMSH_FIELD(XeraCompMoveRecord, numComponents),
    {Type::kCustom, offsetof(XeraCompMoveRecord, numComponents), 0, "components", ExprMsh_MshCompMoveState,
     ExprMsh_UmshCompMoveState},
    kExprMshEnd,
};

TEST(CustomFields, MoveListsRoundTripWithinTheirRoom) {
  auto moves = std::make_unique<XeraCompMoveRecord>();
  moves->numComponents = 3;
  for (uint32_t i = 0; i < 3; ++i) {
    moves->components[i] = {Testing::Uuid(i + 1), 10 + i};
  }
  const Expression written = WriteStructure(kMovesDesc, moves.get());
  // The moves lie flat in one list, UUID then state, so three moves make six values.
  EXPECT_EQ(written,
            Build(List({Word(3), List({UuidOf(1), Word(10), UuidOf(2), Word(11), UuidOf(3), Word(12)})})));

  CountingAllocator allocator;
  auto back = std::make_unique<XeraCompMoveRecord>();
  ASSERT_EQ(Read(allocator, kMovesDesc, written, back.get()), NUK_OK);
  EXPECT_EQ(back->numComponents, 3u);
  EXPECT_EQ(back->components[2].uuid, Testing::Uuid(3));
  EXPECT_EQ(back->components[2].state, 12u);

  // Fewer moves than the count leave the rest as they were.
  back->components[1].state = 77;
  // The count says 2 but one move follows: components[0] is replaced, and components[1] keeps the
  // 77 set above.
  ASSERT_EQ(Read(allocator, kMovesDesc, Build(List({Word(2), List({UuidOf(5), Word(1)})})), back.get()),
            NUK_OK);
  EXPECT_EQ(back->components[0].uuid, Testing::Uuid(5));
  EXPECT_EQ(back->components[1].state, 77u);

  // A count of 0 with an empty list is a valid record, not an error.
  EXPECT_EQ(Read(allocator, kMovesDesc, Build(List({Word(0), List({})})), back.get()), NUK_OK);
}

TEST(CustomFields, MoveListsLongerThanTheirCountOrRoomAreRefused) {
  const Testing::LogCapture log;
  auto moves = std::make_unique<XeraCompMoveRecord>();
  // One more than the array holds. The log line checked below puts this number at 251, so the room
  // is 250 moves.
  moves->numComponents = kXeraMaxCompMoves + 1;
  Expression out;
  EXPECT_EQ(TryWriteStructure(kMovesDesc, moves.get(), &out), NUK_BAD_PARAM);

  CountingAllocator allocator;
  auto back = std::make_unique<XeraCompMoveRecord>();
  // The count alone is enough for a refusal, although the list holds a single move.
  EXPECT_EQ(Read(allocator, kMovesDesc,
                 Build(List({Word(kXeraMaxCompMoves + 1), List({UuidOf(1), Word(1)})})), back.get()),
            NUK_BAD_PARAM);
  EXPECT_TRUE(log.Contains("exprmsh: Component move list of 251 entries"));
  // The second UUID stands where a count of 1 calls for the end of the list, hence the complaint
  // about the token type.
  EXPECT_EQ(Read(allocator, kMovesDesc,
                 Build(List({Word(1), List({UuidOf(1), Word(1), UuidOf(2), Word(2)})})), back.get()),
            NUK_BAD_PARAM);
  EXPECT_TRUE(log.Contains("Unexpected token type."));
  EXPECT_EQ(Read(allocator, kMovesDesc, Build(List({Word(0), List({UuidOf(1), Word(1)})})), back.get()),
            NUK_BAD_PARAM);
}

// No member uses Record. The parameter ties a case to the record type whose functions it names.
template <typename Record>
struct NetworkCase {
  const char* label;
  ExprMshMarshalFn marshal;
  ExprMshUnmarshalFn unmarshal;
  // The record's name as the log lines spell it, which differs from the label.
  const char* name;
  // How many addresses of one family the record holds; it sets how many bytes are filled and
  // compared.
  size_t addresses;
};

template <typename Record>
void CheckNetworkRecord(const NetworkCase<Record>& c) {
  SCOPED_TRACE(c.label);
  const ExprMshFieldDesc desc[] = {{Type::kCustom, 0, 0, c.label, c.marshal, c.unmarshal}, kExprMshEnd};
  for (const XeraAddressFamily family : {XeraAddressFamily::kIPv4, XeraAddressFamily::kIPv6}) {
    Record record{};
    record.family = family;
    // Both families are filled from the start of v6, so the test relies on the IPv4 addresses
    // starting at the same place.
    auto* bytes = reinterpret_cast<uint8_t*>(&record.v6);
    // Four addresses take 16 bytes for IPv4 and 64 for IPv6; three take 12 and 48.
    const size_t size = family == XeraAddressFamily::kIPv4 ? 4 * c.addresses : 16 * c.addresses;
    for (size_t i = 0; i < size; ++i) {
      // Counting from 1 gives distinct nonzero bytes, so a swapped, shifted or skipped address
      // shows up in the comparison.
      bytes[i] = static_cast<uint8_t>(i + 1);
    }
    const Expression written = WriteStructure(desc, &record);

    CountingAllocator allocator;
    Record back;
    std::memset(&back, 0xff, sizeof back);  // Addresses that the other family left behind.
    ASSERT_EQ(Read(allocator, desc, written, &back), NUK_OK);
    EXPECT_EQ(back.family, family);
    // Compares just the bytes of the family in use; for IPv4 the rest of the record is not
    // checked.
    EXPECT_EQ(std::memcmp(&back.v6, &record.v6, size), 0);
  }

  const Testing::LogCapture log;
  Record record{};
  // 3 is neither of the two families tried above, and both directions must name it in their log
  // line.
  record.family = static_cast<XeraAddressFamily>(3);
  Expression out;
  EXPECT_EQ(TryWriteStructure(desc, &record, &out), NUK_BAD_PARAM);
  EXPECT_TRUE(log.Contains(std::string("exprmsh: Unkown network type encountered during marshalling ") +
                           c.name + ": 3.\n"));
  CountingAllocator allocator;
  EXPECT_EQ(Read(allocator, desc, Build(List({Word(3), List({IPv4(1)})})), &record), NUK_BAD_PARAM);
  EXPECT_TRUE(log.Contains(std::string("exprmsh: Unkown network type encountered during unmarshalling ") +
                           c.name + ": 3.\n"));
  // An address in place of the family number fails on its value type, before there is a family to
  // judge.
  EXPECT_EQ(Read(allocator, desc, Build(List({IPv4(1), List({IPv4(1)})})), &record), NUK_BAD_PARAM);
  EXPECT_TRUE(log.Contains("Unexpected value type."));
}

TEST(CustomFields, NetworkRecordsCarryTheirFamilysAddresses) {
  CheckNetworkRecord<NetInterfaceEntry>(
      {"interface", ExprMsh_MshNetInterfaceEntry, ExprMsh_UmshNetInterfaceEntry, "NetInterfaceEntry", 4});
  CheckNetworkRecord<SubnetEntry>(
      {"subnet", ExprMsh_MshSubnetEntry, ExprMsh_UmshSubnetEntry, "SubnetEntry", 3});
}

const ExprMshFieldDesc kAddressesDesc[] = {
    {Type::kCustom, 0, 0, "addresses", ExprMsh_MshNetInterfaceEntryIpAddresses,
     ExprMsh_UmshNetInterfaceEntryIpAddresses},
    kExprMshEnd,
};

TEST(CustomFields, InterfaceAddressListsKeepTheirFirstEight) {
  XeraInterfaceAddressList list{};
  list.count = 2;
  // The twelve bytes after an IPv4 address are zero here, and the 16-byte comparison below expects
  // them to be zero after reading too.
  list.addresses[0] = {0, {10, 0, 0, 1}};
  list.addresses[1] = {1, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}};
  const Expression written = WriteStructure(kAddressesDesc, &list);
  // The outer list is the record and the inner one is the field, with addresses of both families
  // mixed in it.
  EXPECT_EQ(written, Build(List({List({IPv4(1), IPv6(9)})})));

  CountingAllocator allocator;
  XeraInterfaceAddressList back{};
  ASSERT_EQ(Read(allocator, kAddressesDesc, written, &back), NUK_OK);
  ASSERT_EQ(back.count, 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(back.addresses[i].isIPv6, list.addresses[i].isIPv6);
    EXPECT_EQ(std::memcmp(back.addresses[i].bytes, list.addresses[i].bytes, 16), 0);
  }

  std::vector<Calls> ten;
  for (uint8_t i = 0; i < 10; ++i) {
    ten.push_back(i % 2 == 0 ? IPv4(i) : IPv6(i));
  }
  // Reading ten addresses succeeds and drops the last two. Index 7 is odd, so the last one kept is
  // IPv6(7).
  ASSERT_EQ(Read(allocator, kAddressesDesc, Build(List({List(ten)})), &back), NUK_OK);
  EXPECT_EQ(back.count, kXeraMaxInterfaceAddresses);
  EXPECT_EQ(back.addresses[7].isIPv6, 1);
  EXPECT_EQ(back.addresses[7].bytes[15], 7);

  const Testing::LogCapture log;
  EXPECT_EQ(Read(allocator, kAddressesDesc, Build(List({List({IPv4(1), Word(1)})})), &back), NUK_BAD_PARAM);
  EXPECT_TRUE(log.Contains(": Unexpected value type\n"));
  // Writing is stricter than reading: a count above the room is refused, not cut short.
  list.count = kXeraMaxInterfaceAddresses + 1;
  Expression out;
  EXPECT_EQ(TryWriteStructure(kAddressesDesc, &list, &out), NUK_BAD_PARAM);
}

// This entry names a free function, because reading it allocates the interface array. The null
// before it means that the field has no default test.
const ExprMshFieldDesc kOwnersDesc[] = {
    {Type::kCustom, 0, 0, "owners", ExprMsh_MshCgOwnerInterfaceList, ExprMsh_UmshCgOwnerInterfaceList,
     nullptr, ExprMsh_DeallocCgOwnerInterfaceList},
    kExprMshEnd,
};

TEST(CustomFields, OwnerInterfaceListsOwnTheirArray) {
  XeraCgOwnerInterface owners[2] = {{{0, {10, 0, 0, 1}}, 5},
                                    {{1, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}}, 6}};
  XeraCgOwnerInterfaceList list{2, owners};
  const Expression written = WriteStructure(kOwnersDesc, &list);
  // Three levels: the record, the field with its count, and the flat list of address and value
  // pairs.
  EXPECT_EQ(written, Build(List({List({Word(2), List({IPv4(1), Word(5), IPv6(9), Word(6)})})})));

  CountingAllocator allocator;
  XeraCgOwnerInterfaceList back{};
  ASSERT_EQ(Read(allocator, kOwnersDesc, written, &back), NUK_OK);
  ASSERT_EQ(back.count, 2u);
  EXPECT_TRUE(allocator.Owns(back.interfaces));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(back.interfaces[i].address.isIPv6, owners[i].address.isIPv6);
    EXPECT_EQ(std::memcmp(back.interfaces[i].address.bytes, owners[i].address.bytes, 16), 0);
    EXPECT_EQ(back.interfaces[i].value, owners[i].value);
  }
  // Freeing must also clear the pointer, so the record can be read into again below.
  ExprMsh_DeallocStructure(allocator.get(), kOwnersDesc, &back);
  EXPECT_EQ(back.interfaces, nullptr);
  EXPECT_EQ(allocator.Live(), 0u);

  // A list that ends before its count leaves the missing interfaces zero. The record's later values
  // give the input room enough for the count.
  const Calls later = [](XeraExprBuilder* b) { XeraExprBuilder_AddString(b, "a later field", 13); };
  ASSERT_EQ(
      Read(allocator, kOwnersDesc, Build(List({List({Word(2), List({IPv4(1), Word(5)})}), later})), &back),
      NUK_OK);
  ASSERT_EQ(back.count, 2u);
  EXPECT_EQ(back.interfaces[1].value, 0u);
  ExprMsh_DeallocStructure(allocator.get(), kOwnersDesc, &back);
}

TEST(CustomFields, OwnerInterfaceListsLongerThanTheirInputOrCountAreRefused) {
  const Testing::LogCapture log;
  CountingAllocator allocator;
  XeraCgOwnerInterfaceList back{};
  // A count of a million with one interface behind it must be refused before memory is asked for,
  // so the allocator sees no call.
  EXPECT_EQ(
      Read(allocator, kOwnersDesc, Build(List({List({Word(1'000'000), List({IPv4(1), Word(5)})})})), &back),
      NUK_BAD_PARAM);
  EXPECT_EQ(allocator.Calls(), 0u);
  EXPECT_TRUE(log.Contains("exprmsh: Owner interface list of 1000000 entries"));

  // Here the count is believable but a second interface follows it.
  EXPECT_EQ(Read(allocator, kOwnersDesc,
                 Build(List({List({Word(1), List({IPv4(1), Word(5), IPv4(2), Word(6)})})})), &back),
            NUK_BAD_PARAM);
  EXPECT_EQ(Read(allocator, kOwnersDesc, Build(List({List({Word(1), List({Word(5), Word(5)})})})), &back),
            NUK_BAD_PARAM);
  EXPECT_TRUE(log.Contains(": Unexpected value type\n"));
  EXPECT_EQ(Read(allocator, kOwnersDesc, Build(List({List({IPv4(1), List({})})})), &back), NUK_BAD_PARAM);
  // Whatever the refused reads had allocated is given back, and the record is left without a
  // pointer to it.
  EXPECT_EQ(allocator.Live(), 0u);
  EXPECT_EQ(back.interfaces, nullptr);
}

}  // namespace
