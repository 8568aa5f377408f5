#include "evaluation/shares.h"

#include <algorithm>

namespace {

constexpr uint64_t kSectorSize = 512;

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
  // Two divisions, because the stripe's length need not fit in 64 bits.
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
