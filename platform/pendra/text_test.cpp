// UUID texts and message lists.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/faults.h"
#include "base/uuid.h"
#include "pendra/mem_pool.h"
#include "pendra/msg_list.h"
#include "pendra/uuid_text.h"

namespace {

TEST(UuidText, PacksAnySpacingIntoTheCanonicalForm) {
  const char* const canonical = "521f3a00-0000-4bcd-9ac4-0000000000ef";
  const char* const cases[] = {
      "52 1f 3a 00 00 00 4b cd-9a c4 00 00 00 00 00 ef",
      "521F3A00-0000-4BCD-9AC4-0000000000EF",
      "521f3a0000004bcd9ac40000000000ef",
      "  52-1f3a00 00004bcd9ac40000000000ef  ",
  };
  for (const char* text : cases) {
    char packed[37];
    ASSERT_TRUE(UUID_PackText(text, packed, sizeof packed)) << text;
    EXPECT_STREQ(packed, canonical);
  }

  char inPlace[64] = "52 1f 3a 00 00 00 4b cd-9a c4 00 00 00 00 00 ef";
  ASSERT_TRUE(UUID_PackText(inPlace, inPlace, sizeof inPlace));
  EXPECT_STREQ(inPlace, canonical);
}

TEST(UuidText, RefusesWhatIsNoUuidAndWritesNothing) {
  const std::pair<const char*, size_t> cases[] = {
      {"521f3a0000004bcd9ac40000000000e", 37},    // 31 digits
      {"521f3a0000004bcd9ac40000000000eff", 37},  // 33 digits
      {"521f3a0000004bcd9ac40000000000eg", 37},   // not hex
      {"521f3a00:0000-4bcd-9ac4-0000000000ef", 37}, {"", 37},
      {"521f3a0000004bcd9ac40000000000ef", 36},  // no room for the NUL
  };
  for (const auto& [text, size] : cases) {
    char packed[37] = "untouched";
    EXPECT_FALSE(UUID_PackText(text, packed, size)) << text;
    EXPECT_STREQ(packed, "untouched");
  }
}

TEST(UuidText, RandomTextsPackToDistinctUuids) {
  const StdHeapPtr<char> first(UUID_CreateRandom());
  const StdHeapPtr<char> second(UUID_CreateRandom());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::strlen(first.get()), 47u);
  char packed[37];
  ASSERT_TRUE(UUID_PackText(first.get(), packed, sizeof packed));
  EXPECT_TRUE(XeraUuid::Parse(packed));
  EXPECT_STRNE(first.get(), second.get());

  Platform::Faults::Fail("pendra.UUID_CreateRandom");
  EXPECT_EQ(UUID_CreateRandom(), nullptr);
}

TEST(MsgList, CollectsLinesInOrder) {
  EXPECT_EQ(MsgList_ToEnglishString(nullptr), nullptr);
  MsgList* list = nullptr;
  MsgList_Append(&list, "Error creating socket: %s", "Permission denied");
  MsgList_Append(&list, "attempt %d", 2);
  const StdHeapPtr<char> text(MsgList_ToEnglishString(list));
  EXPECT_STREQ(text.get(), "Error creating socket: Permission denied\nattempt 2");
  MsgList_Free(list);
  MsgList_Free(nullptr);
}

}  // namespace
