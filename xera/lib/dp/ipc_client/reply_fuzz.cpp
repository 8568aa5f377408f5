// The readers of daemon replies over any text: whatever the bytes, a reader ends, leaves nothing
// allocated that the caller does not own, refuses a capacity reply whole, and hands out only terminated
// identifiers within their fields.
//
// Input: one byte choosing the reader, then the reply's payload.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "error_text.h"
#include "exchange.h"
#include "replies.h"
#include "testing/fuzz.h"
#include "xera_dp_ipc.h"

// libFuzzer's own mutator, declared by hand so that the custom mutator below can hand its work on
// to it.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// Replies of every kind that the daemon sends, so that the mutator mostly works on near misses.
const char* const kReplies[] = {
    "\x00{\"protectionCgUuid\": \"52000000-0000-0000-0000-000000000002\", \"prepareTransactionId\": "
    "\"52000000-0000-0000-0000-000000000003\", \"isProtectionCgLeader\": 1}",
    "\x01{\"prepareTransactionId\": \"52000000-0000-0000-0000-000000000003\"}",
    "\x02{\"isCompliant\": 1, \"actualPolicy\": \"[[\\\"remoteRpo\\\", 15], [\\\"remotePolicyTag\\\", "
    "\\\"x\\\"]]\", "
    "\"incomplianceTime\": 12, \"dpHealthState\": 3}",
    "\x03{\"uptime\": 1234}",
    "\x04{\"storageUsageThreshold\": 80}",
    "\x05{\"storageUsageThreshold\": 80, \"archiveDatastoreUuid\": \"ds-1\"}",
    "\x06{\"status\": 0, \"capacityInfos\": [{\"cgId\": \"g\", \"status\": 0, \"objectInfos\": "
    "[{\"objectId\": "
    "\"o\", \"locationInfos\": [{\"locationId\": \"l\", \"locationType\": 1, \"totalSpace\": 9, "
    "\"usedSpace\": "
    "3}]}]}]}",
};
// Seven templates, hence seven readers: the switch in LLVMFuzzerTestOneInput handles 0 to 5 by
// number and 6 by its default. A template added here needs a case there, or its bytes go to the
// capacity reader.
constexpr size_t kReaders = std::size(kReplies);

// memchr stays within `size` bytes, so a field without a terminator is reported rather than read
// past its end, as strlen would do.
bool Terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

// abort is what the fuzzer records as a crash, and unlike assert it also works in a build with
// NDEBUG.
void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void ReadGroupCapacity(const XeraDp::Reply& reply, XeraDp::ErrorText& error) {
  XeraDpGroupCapacityResult result{};
  if (XeraDp::ReadGroupCapacityReply(reply, result, error) != NUK_OK) {
    // After a refusal nothing may be left in the result, which is why this path returns without
    // freeing.
    Check(result.groups == nullptr && result.groupCount == 0 && result.status == 0);
    return;
  }
  for (uint32_t g = 0; g < result.groupCount; ++g) {
    const XeraDpGroupCapacity& group = result.groups[g];
    Check(Terminated(group.cgId, sizeof group.cgId));
    for (uint32_t o = 0; o < group.objectCount; ++o) {
      const XeraDpObjectCapacity& object = group.objects[o];
      Check(Terminated(object.objectId, sizeof object.objectId));
      for (uint32_t l = 0; l < object.locationCount; ++l) {
        Check(Terminated(object.locations[l].locationId, sizeof object.locations[l].locationId - 1));
      }
    }
  }
  // Freeing comes after the walk, since it zeroes the result and releases the arrays that the
  // loops read.
  XeraDp::FreeGroupCapacity(result);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::mt19937 random(seed);
  // About one input in eight starts over from a template; the others build on what the fuzzer
  // already has. Either way the bytes are mutated once more below.
  if (random() % 8 == 0) {
    // The length counts the reader byte plus the payload. For the uptime template that is 1 + 16 =
    // 17 bytes, without the literal's terminator.
    const size_t chosen = random() % kReaders;
    // The reader byte of the first template is 0, which strlen would not count.
    const size_t length = 1 + std::strlen(kReplies[chosen] + 1);
    size = Fuzzing::StartOver(data, size, maxSize, kReplies[chosen], length);
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no reader byte to choose with, and a payload longer than kMaxReplyLength is
  // left untried.
  if (size == 0 || size - 1 > XeraDp::kMaxReplyLength) {
    return 0;
  }
  XeraDp::Reply reply;
  reply.length = static_cast<uint32_t>(size - 1);
  // The buffer holds the payload and one terminator with no slack, so AddressSanitizer can catch a
  // read just past it. An input of 5 bytes gives a length of 4 and a terminator at index 4.
  reply.text.reset(static_cast<char*>(std::malloc(size)));
  std::memcpy(reply.text.get(), data + 1, size - 1);
  // ParseReply quotes the payload with '%s', which needs the terminator even though the parser
  // itself goes by length.
  reply.text.get()[size - 1] = '\0';

  char* text = nullptr;
  {
    XeraDp::ErrorText error(&text);
    // The remainder gives every byte value a reader: 9 % 7 is 2, the protection status.
    switch (data[0] % kReaders) {
      case 0: {
        XeraUuid txn{};
        XeraUuid cg{};
        uint32_t leader = 0;
        XeraDp::ReadPrepareAddReply(reply, &txn, &cg, &leader, error);
        break;
      }
      case 1: {
        XeraUuid txn{};
        XeraDp::ReadPrepareRemoveReply(reply, &txn, error);
        break;
      }
      case 2: {
        uint8_t compliant = 0;
        XeraDataProtectionPolicy policy{};
        uint64_t since = 0;
        uint32_t health = 0;
        XeraDp::ReadProtectionStatusReply(reply, compliant, policy, since, health, error);
        // Checked whatever the status was: a policy that was read has had its texts released, and
        // one that was refused was never copied out.
        Check(policy.remotePolicyTag == nullptr);
        break;
      }
      case 3: {
        uint64_t uptime = 0;
        XeraDp::ReadSystemCheckReply(reply, uptime, error);
        break;
      }
      case 4: {
        uint8_t threshold = 0;
        XeraDp::ReadStorageUsageThresholdReply(reply, threshold, error);
        break;
      }
      case 5: {
        XeraDpHealthConfig config{};
        if (XeraDp::ReadDpdHealthConfigReply(reply, config, error) == NUK_OK) {
          Check(Terminated(config.archiveDatastoreUuid, sizeof config.archiveDatastoreUuid));
        } else {
          // A refused reply must not leave one setting filled in and the other not.
          Check(config.storageUsageThreshold == 0 && config.archiveDatastoreUuid[0] == '\0');
        }
        break;
      }
      default:
        ReadGroupCapacity(reply, error);
    }
  }
  if (text != nullptr) {
    // The bound leaves room for a message that quotes the whole reply, with 256 bytes for the
    // words around it.
    Check(std::strlen(text) <= XeraDp::kMaxReplyLength + 256);
    std::free(text);
  }
  return 0;
}
