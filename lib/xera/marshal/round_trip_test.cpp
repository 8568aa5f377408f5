/*
 * Checks that records survive being written and read, and that reads which fail give back their
 * memory. Random records go through both forms singly and through the positional form as an array;
 * further tests overwrite bytes of valid expressions and make allocations fail one after the
 * other. Each read uses a fresh counting allocator, whose count of live blocks must be zero once a
 * successful result has been freed or a read has failed. The tests add different offsets to the
 * common seed, so they don't repeat each other's records.
 */
#include <gtest/gtest.h>

#include <random>

#include "marshal_fixture.h"
#include "testing/support.h"
#include "xera_expr_custom_fields.h"

namespace {

using namespace Fixture;

TEST(RoundTrip, RandomRecordsComeBackInBothForms) {
  std::mt19937_64 random(Testing::Seed());
  for (int i = 0; i < 500; ++i) {
    SCOPED_TRACE(i);
    RandomRecord written(random);
    // The reader has to be told how many weights to expect, so the written count is carried over
    // to the record that is read into.
    const uint32_t mirrors = written.record.weights.count;
    for (const bool attributes : {false, true}) {
      const ExprMshFieldDesc* desc = attributes ? kAllTypesAttributes : kAllTypesDesc;
      const auto read = attributes ? ExprMsh_UmshSingleAttributeList : ExprMsh_UmshSingleStructure;
      const Expression expression =
          attributes ? WriteAttributeList(desc, &written.record) : WriteStructure(desc, &written.record);
      // Checks the writer's output by itself first, so that a malformed expression isn't mistaken
      // for a reader's error.
      ASSERT_TRUE(XeraExprTokenizer_IsValidExpression(expression.data(), expression.length()));

      CountingAllocator allocator;
      AllTypes back = ReadyToRead(mirrors);
      ASSERT_EQ(read(allocator.get(), desc, expression.data(), expression.length(), "AllTypes", &back),
                NUK_OK);
      // Must come before the record is freed, since it follows the pointers that the read has set.
      // The expression is still alive here too, for the fields that are read in place.
      EXPECT_EQ(Difference(written.record, back), "") << (attributes ? "attribute list" : "structure");
      ExprMsh_DeallocStructure(allocator.get(), desc, &back);
      EXPECT_EQ(allocator.Live(), 0u);
    }
  }
}

// The records are shallow copies whose pointers lead into `sources`, so `sources` has to live
// until the last comparison. It holds pointers because a RandomRecord can't be copied and must
// keep its address while the vector grows.
TEST(RoundTrip, RandomArraysComeBack) {
  std::mt19937_64 random(Testing::Seed() + 1);
  std::vector<std::unique_ptr<RandomRecord>> sources;
  std::vector<AllTypes> records;
  for (int i = 0; i < 20; ++i) {
    sources.push_back(std::make_unique<RandomRecord>(random));
    records.push_back(sources.back()->record);
    // The array reader zeroes each element, so no weight list has a mirror count to be read into.
    records.back().weights = {};
  }
  const auto count = static_cast<uint32_t>(records.size());
  uint32_t length = 0;
  ASSERT_EQ(ExprMsh_MshSingleStructureArray(kAllTypesDesc, sizeof(AllTypes), records.data(), count, &length,
                                            nullptr),
            NUK_BUF_TOO_SMALL);
  Expression expression(length);
  ASSERT_EQ(ExprMsh_MshSingleStructureArray(kAllTypesDesc, sizeof(AllTypes), records.data(), count, &length,
                                            expression.data()),
            NUK_OK);

  CountingAllocator allocator;
  // One element more than was written, so that the reader has to lower the count itself: 21 goes
  // in as the capacity and 20 must come out.
  std::vector<AllTypes> back(count + 1);
  uint32_t read = count + 1;
  ASSERT_EQ(ExprMsh_UmshSingleStructureArray(allocator.get(), kAllTypesDesc, expression.data(),
                                             expression.length(), sizeof(AllTypes), back.data(), &read),
            NUK_OK);
  ASSERT_EQ(read, count);
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(Difference(records[i], back[i]), "") << i;
  }
  // Frees as many elements as were read, leaving out the spare one.
  ExprMsh_DeallocStructureArray(allocator.get(), kAllTypesDesc, sizeof(AllTypes), back.data(), read);
  EXPECT_EQ(allocator.Live(), 0u);
}

// Damaged input gives a status, never a crash, and a failed read leaves nothing behind.
TEST(RoundTrip, DamagedRecordsFailCleanly) {
  // Holds the log during the 2000 reads, many of which are refused with a message.
  const Testing::LogCapture quiet;
  std::mt19937_64 random(Testing::Seed() + 3);
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE(i);
    RandomRecord written(random);
    const bool attributes = i % 2 == 1;
    const ExprMshFieldDesc* desc = attributes ? kAllTypesAttributes : kAllTypesDesc;
    const auto read = attributes ? ExprMsh_UmshSingleAttributeList : ExprMsh_UmshSingleStructure;
    Expression expression =
        attributes ? WriteAttributeList(desc, &written.record) : WriteStructure(desc, &written.record);
    auto* bytes = static_cast<uint8_t*>(expression.data());
    // Overwrites one to three bytes. A position can be hit twice and a new byte can equal the old
    // one, so some expressions stay readable.
    for (uint64_t damage = 1 + random() % 3; damage > 0; --damage) {
      bytes[random() % expression.length()] = static_cast<uint8_t>(random());
    }

    CountingAllocator allocator;
    // The mirror count is drawn anew, from 0 to 3, so it often disagrees with the weights that
    // were written.
    AllTypes back = ReadyToRead(static_cast<uint32_t>(random() % 4));
    // Success is allowed, and then the record has to be freed here. After a failure nothing is
    // freed here, so the check below shows whether the reader did it.
    if (read(allocator.get(), desc, expression.data(), expression.length(), "AllTypes", &back) == NUK_OK) {
      ExprMsh_DeallocStructure(allocator.get(), desc, &back);
    }
    EXPECT_EQ(allocator.Live(), 0u);
  }
}

// Every read that allocates, failed at each of its allocations in turn.
TEST(RoundTrip, EveryFailedAllocationLeavesNothingAllocated) {
  std::mt19937_64 random(Testing::Seed() + 2);
  RandomRecord source(random);
  // The random record can have empty lists, which would change the number of allocations. Fixed,
  // non-empty contents for the text, weights, bytes and UUIDs make the counts in the cases below
  // exact.
  AllTypes& full = source.record;
  std::string text = "a text";
  uint32_t weights[3] = {1, 2, 3};
  uint8_t bytes[2] = {4, 5};
  full.text = text.data();
  full.weights = {3, weights};
  full.bytes = {2, bytes};
  XeraUuid uuids[2] = {Testing::Uuid(1), Testing::Uuid(2)};
  full.uuids = {uuids, 2, 2};
  AllTypes arrayElement = full;
  arrayElement.weights = {};  // The array reader zeroes each element, mirror count included.
  const AllTypes array[2] = {arrayElement, arrayElement};

  XeraCgOwnerInterface owners[2] = {{{0, {10, 0, 0, 1}}, 5}, {{0, {10, 0, 0, 2}}, 6}};
  XeraCgOwnerInterfaceList ownerList{2, owners};
  // The field lies at offset 0, so the owner list itself serves as the record.
  const ExprMshFieldDesc ownersOnly[] = {
      {ExprMshFieldType::kCustom, 0, 0, "owners", ExprMsh_MshCgOwnerInterfaceList,
       ExprMsh_UmshCgOwnerInterfaceList, nullptr, ExprMsh_DeallocCgOwnerInterfaceList},
      kExprMshEnd,
  };

  const Expression structure = WriteStructure(kAllTypesDesc, &full);
  const Expression attributes = WriteAttributeList(kAllTypesAttributes, &full);
  uint32_t length = 0;
  ExprMsh_MshSingleStructureArray(kAllTypesDesc, sizeof(AllTypes), array, 2, &length, nullptr);
  Expression arrayExpression(length);
  ASSERT_EQ(ExprMsh_MshSingleStructureArray(kAllTypesDesc, sizeof(AllTypes), array, 2, &length,
                                            arrayExpression.data()),
            NUK_OK);
  const Expression owned = WriteStructure(ownersOnly, &ownerList);

  using Reader = std::function<NUK_ReturnStatus(const XeraExprAllocator*)>;
  // `allocations` is how many a complete read makes. A single record needs 4, for its UUIDs,
  // weights, bytes and text. The array's two elements have no weights and need 3 each, which makes
  // 6.
  struct Case {
    const char* label;
    Reader read;
    uint64_t allocations;
  };
  const Case cases[] = {
      {"structure",
       [&](const XeraExprAllocator* allocator) {
         // Three mirrors, to match the three weights written above.
         AllTypes record = ReadyToRead(3);
         const NUK_ReturnStatus status = ExprMsh_UmshSingleStructure(
             allocator, kAllTypesDesc, structure.data(), structure.length(), "AllTypes", &record);
         // Only a successful read is freed here; freeing after a failure would hide what the
         // reader had left behind.
         if (status == NUK_OK) {
           ExprMsh_DeallocStructure(allocator, kAllTypesDesc, &record);
         }
         return status;
       },
       4},
      {"attribute list",
       [&](const XeraExprAllocator* allocator) {
         AllTypes record = ReadyToRead(3);
         const NUK_ReturnStatus status = ExprMsh_UmshSingleAttributeList(
             allocator, kAllTypesAttributes, attributes.data(), attributes.length(), "AllTypes", &record);
         if (status == NUK_OK) {
           ExprMsh_DeallocStructure(allocator, kAllTypesAttributes, &record);
         }
         return status;
       },
       4},
      {"array",
       [&](const XeraExprAllocator* allocator) {
         // Needs no initial values, because the array reader zeroes the elements before it fills
         // them.
         AllTypes records[2];
         uint32_t count = 2;
         const NUK_ReturnStatus status =
             ExprMsh_UmshSingleStructureArray(allocator, kAllTypesDesc, arrayExpression.data(),
                                              arrayExpression.length(), sizeof(AllTypes), records, &count);
         if (status == NUK_OK) {
           ExprMsh_DeallocStructureArray(allocator, kAllTypesDesc, sizeof(AllTypes), records, count);
         }
         return status;
       },
       6},
      {"owner interfaces",
       [&](const XeraExprAllocator* allocator) {
         XeraCgOwnerInterfaceList record{};
         const NUK_ReturnStatus status = ExprMsh_UmshSingleStructure(allocator, ownersOnly, owned.data(),
                                                                     owned.length(), "owners", &record);
         if (status == NUK_OK) {
           ExprMsh_DeallocStructure(allocator, ownersOnly, &record);
         }
         return status;
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Fails allocation n and moves on to the next until a read finishes before reaching it. For
    // the single structure, n from 1 to 4 must give NUK_NO_MEMORY; at 5 nothing is left to fail,
    // the read succeeds and the loop ends.
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      CountingAllocator allocator(n);
      // A successful read was given back above: whatever is left, a failed read left behind.
      const NUK_ReturnStatus status = c.read(allocator.get());
      EXPECT_EQ(allocator.Live(), 0u);
      if (!allocator.Fired()) {
        EXPECT_EQ(status, NUK_OK);
        // Pins the exact number, so an allocation added to or dropped from a read shows up here.
        EXPECT_EQ(n, c.allocations + 1);
        break;
      }
      EXPECT_EQ(status, NUK_NO_MEMORY);
    }
  }
}

}  // namespace
