// The member shares of stripes, concatenations and parity groups.

#include "builder/shares.h"

#include <algorithm>
#include <limits>

namespace {

constexpr uint64_t kSectorSize = 512;
constexpr uint64_t kPercent = 100;

// Products of a size and a percentage can pass 64 bits.
using Wide = unsigned __int128;

uint64_t Clamped(Wide value) {
  return static_cast<uint64_t>(std::min<Wide>(value, std::numeric_limits<uint64_t>::max()));
}

Wide CeilDiv(Wide dividend, Wide divisor) { return dividend / divisor + (dividend % divisor != 0 ? 1 : 0); }

// What member `position` holds of a last stripe of `bytes` that is not full.
uint64_t PartialStripeShare(uint64_t bytes, uint64_t blockSize, uint64_t position) {
  const uint64_t wholeBlocks = bytes / blockSize;
  if (position == wholeBlocks) {
    return bytes % blockSize;
  }
  return position < wholeBlocks ? blockSize : 0;
}

}  // namespace

uint64_t XeraConfig_StripeShare(uint64_t size, uint64_t blockSize, uint32_t count, uint32_t position) {
  // Two divisions, because the length of a whole stripe need not fit in 64 bits.
  const uint64_t base = size / blockSize / count * blockSize;
  return base + PartialStripeShare(size - base * count, blockSize, position);
}

uint64_t XeraConfig_StripeShareMiB(uint64_t size, uint32_t count, uint32_t position) {
  return XeraConfig_StripeShare(size, kXeraStripeBlockSize, count, position);
}

uint64_t XeraConfig_ConcatShare(uint64_t size, uint32_t count, uint32_t position) {
  const uint64_t share = size / kSectorSize / count * kSectorSize;
  return position + 1 < count ? share : size - share * (count - 1);
}

uint64_t XeraConfig_ParityShare(uint64_t size, uint32_t blockSize, uint32_t count, uint32_t parityCount,
                                uint32_t position) {
  const uint64_t dataCount = count - parityCount;
  const uint64_t stripes = size / (dataCount * blockSize);
  const uint64_t rest = size % (dataCount * blockSize);
  const uint64_t role = (stripes + position) % count;
  return stripes * blockSize +
         (role < dataCount ? PartialStripeShare(rest, blockSize, role) : std::min<uint64_t>(blockSize, rest));
}

uint64_t XeraConfig_ShareOfBound(uint64_t bound, uint64_t size, uint64_t share) {
  if (size == 0) {
    return 0;
  }
  const Wide percent = CeilDiv(Wide{bound} * kPercent, size);
  // A percentage that large comes only with a bound far above the size, and the share of it is far
  // above 64 bits anyway.
  if (share != 0 && percent > std::numeric_limits<Wide>::max() / share) {
    return std::numeric_limits<uint64_t>::max();
  }
  return Clamped(CeilDiv(percent * share, kPercent));
}

uint64_t XeraConfig_PercentOf(uint64_t percent, uint64_t size) {
  return Clamped(CeilDiv(Wide{percent} * size, kPercent));
}
