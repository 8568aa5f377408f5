/*
 * Tests the whole-buffer calls on a small record with one field that needs an allocation. Expected
 * expressions come from builder calls, not from the marshaller, so reader and writer are each
 * checked against an independent source. The tests cover lists shorter and longer than the
 * descriptor, failed reads, the measure-then-write protocol, arrays with their capacity, missing
 * arguments and freeing. Records that are read into start with a null name, because a failed
 * structure read frees the descriptor's fields whether or not it had reached them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "marshal_fixture.h"
#include "testing/support.h"

namespace {

using namespace Fixture;

// `name` is the field that a read allocates, so it is what the checks for live memory are about.
struct Small {
  uint32_t id;
  char* name;
  uint64_t size;
};

// The order of the entries sets the order of values in the positional form.
const ExprMshFieldDesc kSmallDesc[] = {
    EXPRMSH_FIELD(Small, id),
    EXPRMSH_FIELD(Small, name),
    EXPRMSH_FIELD(Small, size),
    kExprMshEnd,
};

// These three add the values of the record {1, "disk", 5}, so List({Id, Name, Size}) is its
// positional form.
void Id(XeraExprBuilder* b) { XeraExprBuilder_AddUint32(b, 1); }
// The length of 4 leaves out the terminator, yet the text is read back as a terminated string.
void Name(XeraExprBuilder* b) { XeraExprBuilder_AddString(b, "disk", 4); }
void Size(XeraExprBuilder* b) { XeraExprBuilder_AddUint64(b, 5); }

// Another descriptor can be passed to read the same input with fewer fields, down to none.
NUK_ReturnStatus Read(const CountingAllocator& allocator, const Expression& input, Small* record,
                      const ExprMshFieldDesc* desc = kSmallDesc) {
  return ExprMsh_UmshSingleStructure(allocator.get(), desc, input.data(), input.length(), "Small", record);
}

TEST(Structure, ListsMayHoldFewerOrMoreValuesThanTheRecord) {
  struct Case {
    const char* label;
    Calls input;
    uint64_t size;  // The caller's 77 where the input has no size.
  };
  // With one value short, the reader meets the end of the list after `name` and leaves `size` at
  // 77. With extras, the descriptor ends after `size` and the rest is skipped up to the list's own
  // end, nested lists included.
  const Case cases[] = {
      {"all", List({Id, Name, Size}), 5},
      {"one short", List({Id, Name}), 77},
      {"extras", List({Id, Name, Size, Id, List({Name, List({Size})})}), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CountingAllocator allocator;
    Small record{0, nullptr, 77};
    ASSERT_EQ(Read(allocator, Build(c.input), &record), NUK_OK);
    EXPECT_EQ(record.id, 1u);
    EXPECT_STREQ(record.name, "disk");
    EXPECT_EQ(record.size, c.size);
    ExprMsh_DeallocStructure(allocator.get(), kSmallDesc, &record);
    EXPECT_EQ(allocator.Live(), 0u);
  }

  CountingAllocator allocator;
  Small record{9, nullptr, 77};
  ASSERT_EQ(Read(allocator, Build(List({})), &record), NUK_OK);
  // An empty list ends before the first field is read, so the caller's 9 stays.
  EXPECT_EQ(record.id, 9u);
  // Without fields, the whole list is skipped.
  ASSERT_EQ(Read(allocator, Build(List({Id, List({Name})})), &record, &kExprMshEnd), NUK_OK);
  EXPECT_EQ(record.id, 9u);
}

TEST(Structure, FailedReadsLeaveNothingAllocated) {
  // Puts two complete expressions one after the other in a buffer. The first length is saved
  // before resizing because it is the offset of the second, and data() is called after resizing
  // because the memory may have moved.
  Expression trailing = Build(List({Id, Name, Size}));
  const Expression extra = Build(Id);
  const uint32_t recordLength = trailing.length();
  trailing.Resize(recordLength + extra.length());
  std::memcpy(static_cast<uint8_t*>(trailing.data()) + recordLength, extra.data(), extra.length());

  struct Case {
    const char* label;
    Expression input;
    const char* logged;
  };
  // In the first two cases `name` has already been read when the error appears, so there is memory
  // to give back. The last two fail before any field is read.
  const Case cases[] = {
      {"trailing element", trailing, "exprmsh: Extra token of type 5 found at end of input for Small.\n"},
      {"bad last field", Build(List({Id, Name, Name})), "exprmsh: Error unmarshaling structure Small: "},
      {"not a list", Build(Id), "exprmsh: Error unmarshaling structure Small: "},
      {"empty input", Expression(), "exprmsh: Error unmarshaling structure Small: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Testing::LogCapture log;
    CountingAllocator allocator;
    // Must be zeroed: the reader's cleanup after "not a list" covers `name` too, and would
    // otherwise free an arbitrary pointer.
    Small record{};
    EXPECT_EQ(Read(allocator, c.input, &record), NUK_BAD_PARAM);
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_EQ(allocator.Live(), 0u);
    // Cleanup also clears the pointer, so a caller that frees the record again does no harm.
    EXPECT_EQ(record.name, nullptr);
  }

  // A cut input is the tokenizer's to refuse.
  const Testing::LogCapture log;
  Expression cut = Build(List({Id, Name, Size}));
  cut.Resize(cut.length() - 8);
  CountingAllocator allocator;
  Small record{};
  // Asks for no particular status, just for a failure.
  EXPECT_NE(Read(allocator, cut, &record), NUK_OK);
  EXPECT_EQ(allocator.Live(), 0u);
}

TEST(Structure, WritersMeasureFirstAndThenWriteExactly) {
  char name[] = "disk";
  const Small record{1, name, 5};
  uint32_t length = 0;
  const Testing::LogCapture log;
  ASSERT_EQ(ExprMsh_MshSingleStructure(kSmallDesc, "Small", &record, &length, nullptr), NUK_BUF_TOO_SMALL);
  // Even the measuring call logs an error, although its result is the expected one. The capture
  // above keeps it out of the test's output.
  EXPECT_TRUE(log.Contains("exprmsh: Error building expression for Small: "));
  const Expression expected = Build(List({Id, Name, Size}));
  EXPECT_EQ(length, expected.length());

  Expression written(length);
  // `length` works both ways: it goes in as the size of the buffer and comes back as the length of
  // the expression.
  ASSERT_EQ(ExprMsh_MshSingleStructure(kSmallDesc, "Small", &record, &length, written.data()), NUK_OK);
  EXPECT_EQ(length, expected.length());
  EXPECT_EQ(written, expected);

  Expression shortBuffer(expected.length() - 8);
  length = shortBuffer.length();
  EXPECT_EQ(ExprMsh_MshSingleStructure(kSmallDesc, "Small", &record, &length, shortBuffer.data()),
            NUK_BUF_TOO_SMALL);
  // A short buffer still yields the full length, not the capacity passed in, so the caller can
  // allocate that much and try again.
  EXPECT_EQ(length, expected.length());
}

TEST(Structure, ArraysHoldNoMoreThanTheirCapacity) {
  char names[3][8] = {"a", "b", "c"};
  const Small records[3] = {{1, names[0], 10}, {2, names[1], 20}, {3, names[2], 30}};
  for (const bool attributes : {false, true}) {
    SCOPED_TRACE(attributes ? "attribute lists" : "structures");
    // Both forms have the same signatures, so one body tests them with the same descriptor.
    const auto write = attributes ? ExprMsh_MshSingleAttributeListArray : ExprMsh_MshSingleStructureArray;
    const auto read = attributes ? ExprMsh_UmshSingleAttributeListArray : ExprMsh_UmshSingleStructureArray;
    uint32_t length = 0;
    ASSERT_EQ(write(kSmallDesc, sizeof(Small), records, 3, &length, nullptr), NUK_BUF_TOO_SMALL);
    Expression written(length);
    ASSERT_EQ(write(kSmallDesc, sizeof(Small), records, 3, &length, written.data()), NUK_OK);

    CountingAllocator allocator;
    Small back[3] = {};
    uint32_t count = 3;
    ASSERT_EQ(
        read(allocator.get(), kSmallDesc, written.data(), written.length(), sizeof(Small), back, &count),
        NUK_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(back[2].size, 30u);
    EXPECT_STREQ(back[1].name, "b");
    ExprMsh_DeallocStructureArray(allocator.get(), kSmallDesc, sizeof(Small), back, count);
    EXPECT_EQ(allocator.Live(), 0u);

    // Room for two of the three records. The reader doesn't hand over a partial result: the count
    // comes back as 0, not 2.
    count = 2;
    EXPECT_EQ(
        read(allocator.get(), kSmallDesc, written.data(), written.length(), sizeof(Small), back, &count),
        NUK_BUF_TOO_SMALL);
    EXPECT_EQ(count, 0u);
    // The allocator is shared with the read above, which made 3 allocations for the names; the 2
    // records that fitted now add 2, hence 5.
    EXPECT_GE(allocator.Calls(), 5u);  // The two records that fitted were read, then given back.
    EXPECT_EQ(allocator.Live(), 0u);

    // A stride that wraps around the address space.
    count = 3;
    // Three strides of 2^63 - 1 bytes come to more than 64 bits can hold, so the extent of the
    // array can't be computed. The writer below has to refuse the same stride.
    EXPECT_EQ(
        read(allocator.get(), kSmallDesc, written.data(), written.length(), UINT64_MAX / 2, back, &count),
        NUK_BAD_PARAM);
    EXPECT_EQ(write(kSmallDesc, UINT64_MAX / 2, records, 3, &length, nullptr), NUK_BAD_PARAM);
  }

  // The first element is a valid record with only an id, the second is a bare number. One bad
  // element makes the whole read fail, with a count of 0.
  const Expression notRecords = Build(List({List({Id}), Id}));
  CountingAllocator allocator;
  Small back[3] = {};
  uint32_t count = 3;
  EXPECT_EQ(ExprMsh_UmshSingleStructureArray(allocator.get(), kSmallDesc, notRecords.data(),
                                             notRecords.length(), sizeof(Small), back, &count),
            NUK_BAD_PARAM);
  EXPECT_EQ(count, 0u);
}

TEST(Structure, WholeBufferOperationsRefuseMissingArguments) {
  Small record{};
  Small array[1] = {};
  uint32_t length = 0;
  uint32_t count = 1;
  const Expression input = Build(List({List({Id})}));
  const CountingAllocator allocator;
  // The statuses are gathered first and checked in a loop, so a failure prints the position of the
  // call in this list.
  const NUK_ReturnStatus statuses[] = {
      ExprMsh_MshSingleStructure(nullptr, "Small", &record, &length, nullptr),
      ExprMsh_MshSingleStructure(kSmallDesc, "Small", nullptr, &length, nullptr),
      ExprMsh_MshSingleStructure(kSmallDesc, "Small", &record, nullptr, nullptr),
      ExprMsh_MshSingleAttributeList(nullptr, "Small", &record, &length, nullptr),
      ExprMsh_MshSingleAttributeList(kSmallDesc, "Small", nullptr, &length, nullptr),
      ExprMsh_MshSingleStructureArray(nullptr, sizeof(Small), array, 1, &length, nullptr),
      ExprMsh_MshSingleStructureArray(kSmallDesc, sizeof(Small), nullptr, 1, &length, nullptr),
      ExprMsh_UmshSingleStructure(nullptr, kSmallDesc, input.data(), input.length(), "Small", &record),
      ExprMsh_UmshSingleStructure(allocator.get(), nullptr, input.data(), input.length(), "Small", &record),
      ExprMsh_UmshSingleStructure(allocator.get(), kSmallDesc, input.data(), input.length(), "Small",
                                  nullptr),
      ExprMsh_UmshSingleAttributeList(nullptr, kSmallDesc, input.data(), input.length(), "Small", &record),
      ExprMsh_UmshSingleStructureArray(nullptr, kSmallDesc, input.data(), input.length(), sizeof(Small),
                                       array, &count),
      ExprMsh_UmshSingleStructureArray(allocator.get(), kSmallDesc, input.data(), input.length(),
                                       sizeof(Small), nullptr, &count),
      ExprMsh_UmshSingleStructureArray(allocator.get(), kSmallDesc, input.data(), input.length(),
                                       sizeof(Small), array, nullptr),
      // A buffer that is not there, though its length says it holds the input.
      ExprMsh_UmshSingleStructure(allocator.get(), kSmallDesc, nullptr, input.length(), "Small", &record),
      ExprMsh_UmshSingleAttributeList(allocator.get(), kSmallDesc, nullptr, input.length(), "Small", &record),
      ExprMsh_UmshSingleStructureArray(allocator.get(), kSmallDesc, nullptr, input.length(), sizeof(Small),
                                       array, &count),
  };
  for (size_t i = 0; i < std::size(statuses); ++i) {
    EXPECT_EQ(statuses[i], NUK_BAD_PARAM) << i;
  }
  // The calls must be refused before they allocate anything, not cleaned up afterwards.
  EXPECT_EQ(allocator.Calls(), 0u);
}

// The first four calls pass by not crashing: no descriptor, no record, a descriptor without
// fields, and a count of 3 with no array.
TEST(Structure, DeallocIgnoresWhatIsNotThere) {
  Small record{};
  ExprMsh_DeallocStructure(&exprDefaultAlloc, nullptr, &record);
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kSmallDesc, nullptr);
  ExprMsh_DeallocStructure(&exprDefaultAlloc, &kExprMshEnd, &record);
  ExprMsh_DeallocStructureArray(&exprDefaultAlloc, kSmallDesc, sizeof(Small), nullptr, 3);

  // The default allocator is the heap's, so that callers may free with it.
  record.name = static_cast<char*>(exprDefaultAlloc.Allocate(4));
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kSmallDesc, &record);
  EXPECT_EQ(record.name, nullptr);
}

}  // namespace
