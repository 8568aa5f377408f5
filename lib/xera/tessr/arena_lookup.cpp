// The two lookups of the arena: an exact one, and the ordered scan that steps through wildcards. Both
// repeat every pass during which the kernel wrote, and give up only on a broken arena.

#include <algorithm>
#include <cstring>
#include <optional>

#include "arena.h"
#include "arena_reader.h"

using TessrArenaReader::ChainCopy;
using TessrArenaReader::OrderedUuid;
using TessrArenaReader::SearchKey;
using TessrArenaReader::TreeWalk;

namespace {

constexpr uint64_t kAllOnes = UINT64_MAX;

bool Has(const TESSRQuery& query, uint8_t flag) { return (query.flags & flag) != 0; }

uint8_t TypeOf(uint8_t typeByte) { return typeByte & kTessrEntryTypeMask; }

void SetType(TESSRQuery* query, uint8_t type) {
  query->type = static_cast<uint8_t>((query->type & ~kTessrEntryTypeMask) | type);
}

bool CanStepType(const TESSRQuery& query) {
  return Has(query, kTessrQueryAnyType) && TypeOf(query.type) < kTessrLastEntryType;
}

const TessrTree& TreeFor(const TessrArena& arena, TessrArenaSide side, const TESSRQuery& query) {
  const bool anyOwner = Has(query, kTessrQueryAnyOwner);
  const TESSRArenaIndex index =
      side == TessrArenaSide::kLocal
          ? (anyOwner ? TESSRArenaIndex::kTypeUuid : TESSRArenaIndex::kOwner)
          : (anyOwner ? TESSRArenaIndex::kRemoteTypeUuid : TESSRArenaIndex::kRemoteOwner);
  return arena.trees[static_cast<uint32_t>(index)];
}

// Within one generation a consistent arena needs a pass for each entry skipped and two for each type
// stepped to; more than this means its trees run in a circle.
uint64_t PassBound(const TessrArena& arena) {
  return 2 * (arena.size / sizeof(TESSRArenaEntryRecord) + kTessrLastEntryType + 2);
}

NUK_ReturnStatus ExactLookup(const TessrArena& arena, const TessrTree& tree, const TESSRQuery& query,
                             uint8_t* buffer, uint32_t length) {
  const SearchKey key = SearchKey::Of(query);
  for (;;) {
    const uint32_t generation = TessrArenaReader::AwaitConsistent(arena);
    TreeWalk walk(arena, tree);
    const uint32_t node = walk.Find(key);
    uint64_t copied = 0;
    uint64_t wanted = 0;
    if (node != kTessrNodeNone) {
      // Header and value in one walk of the chain: the header tells how much value follows.
      ChainCopy chain(arena, walk.HeaderOffset(node));
      copied = chain.Copy(buffer, sizeof(TESSREntryHeader));
      if (copied == sizeof(TESSREntryHeader)) {
        const uint32_t valueLength = reinterpret_cast<const TESSREntryHeader*>(buffer)->valueLength;
        wanted = std::min<uint64_t>(length, sizeof(TESSREntryHeader) + uint64_t{valueLength});
        copied += chain.Copy(buffer + copied, wanted - copied);
      }
    }
    if (!TessrArenaReader::StillAt(arena, generation)) {
      continue;
    }
    if (node == kTessrNodeNone || copied < sizeof(TESSREntryHeader)) {
      return NUK_NOT_FOUND;
    }
    // A buffer shorter than the entry gets its first part; the header tells the caller the whole length.
    return copied == wanted ? NUK_OK : NUK_NOT_FOUND;
  }
}

// One pass of a scan: what it decided about the entry that it found.
enum class Pass { kAccept, kAgain, kNotFound };

// Moves the query on to the next UUID, or failing that the next type, for a wanted revision that the
// found UUID lacks.
Pass PastMissingRevision(TESSRQuery* query) {
  OrderedUuid uuid = OrderedUuid::Of(query->uuid);
  if (Has(*query, kTessrQueryAnyUuid) && uuid.high != kAllOnes && uuid.low != kAllOnes) {
    uuid.low++;
    uuid.Store(&query->uuid);
    return Pass::kAgain;
  }
  if (CanStepType(*query)) {
    SetType(query, TypeOf(query->type) + 1);
    if (Has(*query, kTessrQueryAnyUuid)) {
      query->uuid = XeraUuid{};
    }
    return Pass::kAgain;
  }
  return Pass::kNotFound;
}

// Matches the found header against the query, writing the wildcard fields back as it goes.
Pass Judge(const TESSREntryHeader& found, TESSRQuery* query) {
  if (!Has(*query, kTessrQueryAnyOwner) && found.owner != query->owner) {
    return Pass::kNotFound;
  }
  if (Has(*query, kTessrQueryAnyType)) {
    SetType(query, TypeOf(found.type));
  } else if (TypeOf(found.type) != TypeOf(query->type)) {
    return Pass::kNotFound;
  }

  const OrderedUuid foundUuid = OrderedUuid::Of(found.uuid);
  const OrderedUuid wantedUuid = OrderedUuid::Of(query->uuid);
  if (Has(*query, kTessrQueryAnyUuid)) {
    query->uuid = found.uuid;
  } else if (foundUuid < wantedUuid) {
    if (Has(*query, kTessrQueryLatestFirst)) {
      query->revision = kTessrRevisionNewest;
    }
    return Pass::kAgain;
  } else if (foundUuid > wantedUuid) {
    if (!CanStepType(*query)) {
      return Pass::kNotFound;
    }
    SetType(query, TypeOf(query->type) + 1);
    if (Has(*query, kTessrQueryLatestFirst)) {
      query->revision = kTessrRevisionNewest;
    }
    return Pass::kAgain;
  }

  if (Has(*query, kTessrQueryLatestFirst)) {
    query->revision = found.revision;
    return Pass::kAccept;
  }
  if (Has(*query, kTessrQueryAnyRevision) || found.revision == query->revision) {
    return Pass::kAccept;
  }
  if (found.revision > query->revision) {
    return Pass::kAgain;
  }
  return PastMissingRevision(query);
}

class Scan {
 public:
  Scan(const TessrArena& arena, const TessrTree& tree, TESSRQuery* query, uint8_t* buffer, uint32_t length)
      : arena_(arena), tree_(tree), query_(query), buffer_(buffer), length_(length) {}

  NUK_ReturnStatus Run() {
    const uint64_t bound = PassBound(arena_);
    uint32_t lastGeneration = 0;  // even: none yet
    uint64_t passes = 0;
    for (;;) {
      std::memcpy(saved_, query_, sizeof saved_);
      const uint32_t generation = TessrArenaReader::AwaitConsistent(arena_);
      passes = generation == lastGeneration ? passes + 1 : 0;
      lastGeneration = generation;
      if (passes > bound) {
        return NUK_NOT_FOUND;
      }
      const std::optional<NUK_ReturnStatus> result = OnePass(generation);
      if (result) {
        return *result;
      }
    }
  }

 private:
  // A result, or none for another pass.
  std::optional<NUK_ReturnStatus> OnePass(uint32_t generation) {
    TreeWalk walk(arena_, tree_);
    const uint32_t node = walk.Ceiling(SearchKey::Of(*query_));
    if (node == kTessrNodeNone) {
      return Settled(generation, NUK_NOT_FOUND);
    }
    ChainCopy chain(arena_, walk.HeaderOffset(node));
    const uint64_t copied = chain.Copy(buffer_, sizeof(TESSREntryHeader));
    if (!TessrArenaReader::StillAt(arena_, generation)) {
      return std::nullopt;
    }
    if (copied < sizeof(TESSREntryHeader)) {
      return NUK_NOT_FOUND;
    }
    const TESSREntryHeader found = *reinterpret_cast<const TESSREntryHeader*>(buffer_);
    switch (Judge(found, query_)) {
      case Pass::kNotFound:
        return NUK_NOT_FOUND;
      case Pass::kAgain:
        return std::nullopt;
      case Pass::kAccept:
        break;
    }
    return CopyValue(chain, found.valueLength, generation);
  }

  // The value only now that the entry is accepted.
  std::optional<NUK_ReturnStatus> CopyValue(ChainCopy& chain, uint32_t valueLength, uint32_t generation) {
    const uint64_t wanted = std::min<uint64_t>(length_ - sizeof(TESSREntryHeader), valueLength);
    if (wanted == 0) {
      return NUK_OK;
    }
    const uint64_t copied = chain.Copy(buffer_ + sizeof(TESSREntryHeader), wanted);
    if (!TessrArenaReader::StillAt(arena_, generation)) {
      std::memcpy(query_, saved_, sizeof saved_);
      return std::nullopt;
    }
    return copied == wanted ? NUK_OK : NUK_NOT_FOUND;
  }

  // Nothing found counts only when the arena stood still meanwhile.
  std::optional<NUK_ReturnStatus> Settled(uint32_t generation, NUK_ReturnStatus status) {
    if (!TessrArenaReader::StillAt(arena_, generation)) {
      return std::nullopt;
    }
    return status;
  }

  const TessrArena& arena_;
  const TessrTree& tree_;
  TESSRQuery* query_;
  uint8_t* buffer_;
  uint32_t length_;
  uint8_t saved_[kTessrQuerySignificantBytes];
};

}  // namespace

NUK_ReturnStatus TessrArena_Lookup(const TessrArena* arena, TessrArenaSide side, TESSRQuery* query,
                                   void* buffer, uint32_t length) {
  TESSREntryHeader privateBuffer;
  if (buffer == nullptr) {
    buffer = &privateBuffer;
    length = sizeof privateBuffer;
  }
  if (arena == nullptr || !arena->IsAttached() || query == nullptr || length < sizeof(TESSREntryHeader)) {
    return NUK_BAD_PARAM;
  }
  if (std::memcmp(arena->base, kTessrArenaMagic, sizeof kTessrArenaMagic) != 0) {
    return NUK_FAILURE;
  }
  const TessrTree& tree = TreeFor(*arena, side, *query);
  auto* bytes = static_cast<uint8_t*>(buffer);
  if ((query->flags & kTessrQueryScanFlags) == 0) {
    return ExactLookup(*arena, tree, *query, bytes, length);
  }
  return Scan(*arena, tree, query, bytes, length).Run();
}

uint64_t TessrArena_CopyOut(const TessrArena* arena, uint64_t offset, void* destination, uint64_t count) {
  return ChainCopy(*arena, offset).Copy(destination, count);
}
