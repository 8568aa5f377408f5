#include "builder/shares.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
constexpr uint64_t kGiB = 1024 * kMiB;

std::vector<uint64_t> Shares(uint32_t count, uint64_t (*share)(uint32_t position)) {
  std::vector<uint64_t> shares;
  for (uint32_t i = 0; i < count; i++) {
    shares.push_back(share(i));
  }
  return shares;
}

TEST(MemberShares, StripesDealWholeBlocksInTurn) {
  EXPECT_EQ(Shares(3, [](uint32_t i) { return XeraConfig_StripeShareMiB(10 * kMiB, 3, i); }),
            (std::vector<uint64_t>{4 * kMiB, 3 * kMiB, 3 * kMiB}));
  // The block that is cut short goes to the member after the whole ones.
  EXPECT_EQ(Shares(3, [](uint32_t i) { return XeraConfig_StripeShareMiB(4 * kMiB + 100, 3, i); }),
            (std::vector<uint64_t>{2 * kMiB, kMiB + 100, kMiB}));
  // A whole stripe of the largest blocks does not fit in 64 bits.
  EXPECT_EQ(XeraConfig_StripeShare(UINT64_MAX, uint64_t{1} << 62, 8, 2), uint64_t{1} << 62);
  EXPECT_EQ(XeraConfig_StripeShare(UINT64_MAX, uint64_t{1} << 62, 8, 3), (uint64_t{1} << 62) - 1);
  EXPECT_EQ(XeraConfig_StripeShare(UINT64_MAX, uint64_t{1} << 62, 8, 4), 0U);
}

TEST(MemberShares, ConcatenationsGiveTheLastMemberWhatIsLeft) {
  EXPECT_EQ(Shares(3, [](uint32_t i) { return XeraConfig_ConcatShare(3 * kKiB + 100, 3, i); }),
            (std::vector<uint64_t>{1024, 1024, 1124}));
  EXPECT_EQ(Shares(3, [](uint32_t i) { return XeraConfig_ConcatShare(8 * 512 + 7, 3, i); }),
            (std::vector<uint64_t>{1024, 1024, 4 * 512 + 7}));
}

TEST(MemberShares, ParityOfTheLastStripeRotates) {
  // Member 2 holds the partial stripe's parity and member 3 its data.
  EXPECT_EQ(
      Shares(4, [](uint32_t i) { return XeraConfig_ParityShare(3 * kMiB + 512 * kKiB, kMiB, 4, 1, i); }),
      (std::vector<uint64_t>{kMiB, kMiB, kMiB + 512 * kKiB, kMiB + 512 * kKiB}));
  EXPECT_EQ(
      Shares(6, [](uint32_t i) { return XeraConfig_ParityShare(4 * kMiB * 5 + 3 * kMiB, kMiB, 6, 2, i); }),
      (std::vector<uint64_t>{6 * kMiB, 6 * kMiB, 6 * kMiB, 6 * kMiB, 5 * kMiB, 6 * kMiB}));
}

TEST(MemberShares, ReservationsFollowTheShareRoundedUpTwice) {
  // 50 % of 10 MiB for a 4 MiB member; 1 byte of 3 bytes is 34 %, of which a 100-byte member carries 34.
  EXPECT_EQ(XeraConfig_ShareOfBound(5 * kMiB, 10 * kMiB, 4 * kMiB), 2 * kMiB);
  EXPECT_EQ(XeraConfig_ShareOfBound(1, 3, 100), 34U);
  EXPECT_EQ(XeraConfig_ShareOfBound(1, 3, 1), 1U);
  EXPECT_EQ(XeraConfig_ShareOfBound(5, 0, 4), 0U);
  EXPECT_EQ(XeraConfig_ShareOfBound(UINT64_MAX, 1, UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(XeraConfig_ShareOfBound(100 * kGiB, 200 * kGiB, 100 * kGiB), 50 * kGiB);

  EXPECT_EQ(XeraConfig_PercentOf(50, 10 * kGiB), 5 * kGiB);
  EXPECT_EQ(XeraConfig_PercentOf(1, 1), 1U);
  EXPECT_EQ(XeraConfig_PercentOf(100, UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(XeraConfig_PercentOf(200, UINT64_MAX), UINT64_MAX);
}

}  // namespace
