/*
 * Checks the status-to-text function at the edges of its ranges and ties it to the table behind
 * it. A plain number and the failure base plus that number lead to the same row, except for row 0,
 * while the system-call range gives one text at both its ends.
 */
#include "status/return_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <utility>

namespace {

TEST(ReturnStatus, EachRangeHasItsText) {
  // The bare failure base reads as unknown although row 0 holds "Success"; row 354 is the last one
  // on both paths.
  const std::pair<NUK_ReturnStatus, const char*> cases[] = {
      {NUK_OK, "Success"},
      {3, "Not found"},
      {354, "Generic service console error"},
      {355, "Unknown status"},
      {kNukFailureBase, "Unknown status"},
      {NUK_FAILURE, "Failure"},
      {NUK_NO_ACCESS, "Permission denied"},
      {NUK_BUF_TOO_SMALL, "Buffer too small to complete the operation"},
      {NUK_IGNORE, "Ignore"},
      {kNukFailureBase + 354, "Generic service console error"},
      {kNukFailureBase + 355, "Unknown status"},
      {0x1BAD0007, "Unknown status"},
      {kNukErrnoBase - 1, "Unknown status"},
      {kNukErrnoBase, "Opaque service console status"},
      {UINT32_MAX, "Opaque service console status"},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_STREQ(NUK_ReturnStatusToString(status), text) << std::hex << status;
  }
}

// Other programs index the table directly, so no row may be missing, and the function must hand out the
// table's own texts.
TEST(ReturnStatus, EveryRowHasAText) {
  static_assert(std::size(returnStatusStrs) == 355);
  for (NUK_ReturnStatus row = 0; row < kReturnStatusCount; ++row) {
    ASSERT_NE(returnStatusStrs[row], nullptr) << row;
    EXPECT_GT(std::strlen(returnStatusStrs[row]), 0u) << row;
    // On char pointers this compares addresses, so an equal copy of the text would fail.
    EXPECT_EQ(NUK_ReturnStatusToString(row), returnStatusStrs[row]);
    if (row > 0) {
      EXPECT_EQ(NUK_ReturnStatusToString(kNukFailureBase + row), returnStatusStrs[row]);
    }
  }
}

}  // namespace
