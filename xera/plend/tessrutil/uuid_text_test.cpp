// The text form of object UUIDs.

#include "xeraplend/uuid_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const XeraUuid kSample{
    {0x52, 0x0a, 0xb1, 0x3c, 0x00, 0x4d, 0xe5, 0xf6, 0x17, 0x28, 0x39, 0x4a, 0x5b, 0x6c, 0x7d, 0xff}};
constexpr char kSampleText[] = "520ab13c-004d-e5f6-1728-394a5b6c7dff";

TEST(UuidText, IsTheBytesInMemoryOrderAsLowerCaseHex) {
  EXPECT_EQ(XeraTessrUtil::FormatUuid(kSample), kSampleText);
  EXPECT_EQ(XeraTessrUtil::FormatUuid(XeraUuid{}), "00000000-0000-0000-0000-000000000000");
}

TEST(UuidText, ReadsHowManyBytesConvertAndTheRestIsIgnored) {
  struct Case {
    std::string text;
    size_t converted;
  };
  const Case cases[] = {
      {kSampleText, 16},
      {"520AB13C-004D-E5F6-1728-394A5B6C7DFF", 16},
      {std::string(kSampleText) + "/vm.tlx", 16},
      {std::string(kSampleText) + "0", 16},
      {"", 0},
      {"x20ab13c-004d-e5f6-1728-394a5b6c7dff", 0},
      {"520ab13c", 4},
      {"520ab13c004de5f61728394a5b6c7dff", 4},  // The dashes are required.
      {"520ab13c_004d-e5f6-1728-394a5b6c7dff", 4},
      {"520ab13c-004d-e5f6-1728-394a5b6c7df", 16},  // A byte may be one digit,
      {"520ab13c-004d-e5f6-1728-394a5b6c7d", 15},   // but must be there.
      {"520ab13c-004d-e5f6-1728-394a5b6c7dxf", 15},
      {"520ab13c-4d-e5f6-1728-394a5b6c7dff", 5},
  };
  for (const Case& test : cases) {
    XeraUuid uuid;
    EXPECT_EQ(XeraTessrUtil::ParseUuid(test.text, uuid), test.converted) << test.text;
  }
}

TEST(UuidText, ConvertedBytesAreKeptAndTheRestZeroed) {
  XeraUuid uuid = kSample;
  EXPECT_EQ(XeraTessrUtil::ParseUuid("ffeeddcc-bbaa", uuid), 6u);
  EXPECT_EQ(uuid, (XeraUuid{{0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa}}));

  // Three digits between dashes: the second byte has one.
  EXPECT_EQ(XeraTessrUtil::ParseUuid("520ab13c-f0d-e5f6-1728-394a5b6c7dff", uuid), 16u);
  EXPECT_EQ(uuid.bytes[4], 0xf0);
  EXPECT_EQ(uuid.bytes[5], 0x0d);
  EXPECT_EQ(uuid.bytes[15], 0xff);
}

}  // namespace
