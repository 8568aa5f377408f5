#pragma once

// How the bytes of an interior node are dealt to its members, and how a reservation follows a member's
// share. Counts and block sizes must not be 0, and a position lies below the count.

#include <cstdint>

inline constexpr uint64_t kXeraStripeBlockSize = 1 << 20;

// Blocks are dealt to the members in turn.
uint64_t XeraConfig_StripeShare(uint64_t size, uint64_t blockSize, uint32_t count, uint32_t position);
uint64_t XeraConfig_StripeShareMiB(uint64_t size, uint32_t count, uint32_t position);

// Equal numbers of whole sectors; the last member takes what is left.
uint64_t XeraConfig_ConcatShare(uint64_t size, uint32_t count, uint32_t position);

// Data and parity of one member of a group whose parity rotates. `count` must exceed `parityCount`.
uint64_t XeraConfig_ParityShare(uint64_t size, uint32_t blockSize, uint32_t count, uint32_t parityCount,
                                uint32_t position);

// The part of `bound` that a member of `share` bytes out of `size` carries: the whole percentage, rounded
// up, of the share, rounded up again. 0 when `size` is 0; UINT64_MAX when it does not fit.
uint64_t XeraConfig_ShareOfBound(uint64_t bound, uint64_t size, uint64_t share);

// ceil(percent * size / 100), UINT64_MAX when it does not fit.
uint64_t XeraConfig_PercentOf(uint64_t percent, uint64_t size);
