/*
 * Runs XeraConfig_PolicySanity over a table of policies and checks the returned status together
 * with the exact set of attributes marked invalid. Each case edits a fresh base policy that passes
 * as it stands, so the marks that appear come from the edit. Marked turns the flag words into
 * names, which lets a failed comparison show which rule fired or stayed quiet. Two further tests
 * cover a null policy and an allocation failure, where marks made before the failure must stay.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/faults.h"
#include "pendra/mem_pool.h"
#include "testing/support.h"
#include "xera_config_eval.h"
#include "xera_policy.h"

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
using Policy = XeraConfigurationPolicy;

// The attributes that the check can refuse, by name.
const std::vector<std::pair<const char*, uint32_t Policy::*>> kCheckedFlags = {
    {"capacity", &Policy::capacityFlags},
    {"proportionalCapacity", &Policy::proportionalCapacityFlags},
    {"cacheReservation", &Policy::cacheReservationFlags},
    {"averageReadSize", &Policy::averageReadSizeFlags},
    {"averageWriteSize", &Policy::averageWriteSizeFlags},
    {"readLatency", &Policy::readLatencyFlags},
    {"writeLatency", &Policy::writeLatencyFlags},
    {"affinity", &Policy::affinityFlags},
    {"antiAffinity", &Policy::antiAffinityFlags},
    {"hostFailuresToTolerate", &Policy::hostFailuresToTolerateFlags},
    {"subFailuresToTolerate", &Policy::subFailuresToTolerateFlags},
    {"locality", &Policy::localityFlags},
    {"storageType", &Policy::storageTypeFlags},
    {"stripeWidth", &Policy::stripeWidthFlags},
    {"objectVersion", &Policy::objectVersionFlags},
    {"testConfiguration", &Policy::testConfigurationFlags},
};

// Names come out in the order of kCheckedFlags, and the vectors are compared element by element,
// so a case that expects two marks must list them in that order: "hostFailuresToTolerate" before
// "locality". Only the invalid bit is looked at; a present bit that a case sets does not count as
// a mark.
std::vector<std::string> Marked(const Policy& policy) {
  std::vector<std::string> marked;
  for (const auto& [name, flags] : kCheckedFlags) {
    if ((policy.*flags & kXeraPolicyInvalid) != 0) {
      marked.emplace_back(name);
    }
  }
  return marked;
}

// Texts and lists from the heap, as a policy read with exprDefaultAlloc holds them.
char* Text(const char* text) { return strdup(text); }

// Starts from the zeroed list of a fresh policy: realloc of a null pointer allocates, and later
// calls grow the array by one entry.
void AddUuid(XeraConfigUuidList* list, const XeraUuid& uuid) {
  list->uuids = static_cast<XeraUuid*>(realloc(list->uuids, sizeof(XeraUuid) * (list->count + 1)));
  list->uuids[list->count++] = uuid;
  list->capacity = list->count;
}

// `edit` changes the base policy in place. An empty `marked` also means that NUK_OK is expected,
// any other NUK_BAD_PARAM.
struct SanityCase {
  const char* name;
  std::function<void(Policy&)> edit;
  std::vector<std::string> marked;
};

TEST(PolicySanity, MarksEachAttributeThatAnObjectCannotHave) {
  // Has to equal an entry of the check's reserved UUIDs, or the affinity case would pass unmarked.
  const XeraUuid localHost = *XeraUuid::Parse("00000002-0000-0000-0000-000000000000");
  const std::vector<SanityCase> cases = {
      {"valid", [](Policy&) {}, {}},
      {"capacity above the size",
       [](Policy& p) {
         // The low bound fits, but 10 GiB is above the 8 GiB object that the loop passes in.
         p.capacity = {kGiB, 10 * kGiB};
       },
       {"capacity"}},
      {"capacity high below low",
       [](Policy& p) {
         // Both bounds fit in 8 GiB, so only their order is wrong.
         p.capacity = {2 * kGiB, kGiB};
       },
       {"capacity"}},
      {"proportional 50/40",
       [](Policy& p) {
         p.proportionalCapacity = {50, 40};
       },
       {"proportionalCapacity"}},
      {"proportional 101",
       [](Policy& p) {
         p.proportionalCapacity = {0, 101};
       },
       {"proportionalCapacity"}},
      {"cache without a cache",
       [](Policy& p) {
         // With the read cache disabled the limit of 1000000 does not apply; even a reservation of
         // 1 is refused.
         p.disableReadCache = 1;
         p.cacheReservation = 1;
       },
       {"cacheReservation"}},
      {"all of the cache", [](Policy& p) { p.cacheReservation = 1000000; }, {}},
      {"more than all of the cache", [](Policy& p) { p.cacheReservation = 1000001; }, {"cacheReservation"}},
      {"read size present",
       [](Policy& p) { p.averageReadSizeFlags = kXeraPolicyPresent; },
       {"averageReadSize"}},
      {"write size", [](Policy& p) { p.averageWriteSize = 4096; }, {"averageWriteSize"}},
      {"read latency",
       [](Policy& p) {
         // One non-zero end of the range is enough, without the present bit.
         p.readLatency = {0, 5};
       },
       {"readLatency"}},
      {"write latency present",
       [](Policy& p) { p.writeLatencyFlags = kXeraPolicyPresent; },
       {"writeLatency"}},
      {"affinity to the local host", [&](Policy& p) { AddUuid(&p.affinity, localHost); }, {"affinity"}},
      {"anti-affinity to nil", [](Policy& p) { AddUuid(&p.antiAffinity, XeraUuid{}); }, {"antiAffinity"}},
      {"anti-affinity to a disk", [](Policy& p) { AddUuid(&p.antiAffinity, Testing::Uuid(7)); }, {}},
      {"four host failures", [](Policy& p) { p.hostFailuresToTolerate = 4; }, {"hostFailuresToTolerate"}},
      {"three failures for capacity",
       [](Policy& p) {
         // The lower-case text still names "Capacity", which drops the limit from 3 to 2 for both
         // failure counts, so 3 is refused twice.
         p.replicaPreference = Text("capacity");
         p.replicaPreferenceFlags = kXeraPolicyPresent;
         p.hostFailuresToTolerate = 3;
         p.subFailuresToTolerate = 3;
       },
       {"hostFailuresToTolerate", "subFailuresToTolerate"}},
      {"three failures for a preference that is not present",
       [](Policy& p) {
         // Without the present bit the preference is ignored, the limit stays 3, and 3 does not
         // exceed it.
         p.replicaPreference = Text("Capacity");
         p.hostFailuresToTolerate = 3;
       },
       {}},
      {"host failures on a preferred host",
       [](Policy& p) {
         // "Preferred" is an accepted word, so the locality itself is not marked; it pins the
         // object to a host, and that rules out any host failure count but 0.
         p.locality = Text("Preferred");
         p.localityFlags = kXeraPolicyPresent;
         p.hostFailuresToTolerate = 1;
       },
       {"hostFailuresToTolerate"}},
      {"host failures without locality",
       [](Policy& p) {
         p.locality = Text("none");
         p.localityFlags = kXeraPolicyPresent;
         p.hostFailuresToTolerate = 1;
       },
       {}},
      {"an unknown locality",
       [](Policy& p) {
         // An unknown text also counts as pinning the object. The base policy's count of 1 would
         // add a second mark, so it is set to 0 here.
         p.locality = Text("Anywhere");
         p.localityFlags = kXeraPolicyPresent;
         p.hostFailuresToTolerate = 0;
       },
       {"locality"}},
      {"a locality that is not present",
       [](Policy& p) {
         // The pinning rule looks at the text even when the present bit is missing, hence two
         // marks from one text.
         p.locality = Text("HostLocal");
         p.hostFailuresToTolerate = 1;
       },
       {"hostFailuresToTolerate", "locality"}},
      // An empty text reads as null: present, it names no word; it holds no text for the host failures.
      {"an empty locality",
       [](Policy& p) {
         p.localityFlags = kXeraPolicyPresent;
         p.hostFailuresToTolerate = 1;
       },
       {"locality"}},
      {"a longer storage type",
       [](Policy& p) {
         // Only the eight characters of "AllFlash" are compared, so the trailing X goes unnoticed.
         p.storageType = Text("allflashX");
         p.storageTypeFlags = kXeraPolicyPresent;
       },
       {}},
      {"an unknown storage type",
       [](Policy& p) {
         p.storageType = Text("Tape");
         p.storageTypeFlags = kXeraPolicyPresent;
       },
       {"storageType"}},
      {"an empty storage type", [](Policy& p) { p.storageTypeFlags = kXeraPolicyPresent; }, {"storageType"}},
      {"257 stripes", [](Policy& p) { p.stripeWidth = 257; }, {"stripeWidth"}},
      {"version 8", [](Policy& p) { p.objectVersion = 8; }, {"objectVersion"}},
      {"a test configuration that is no expression",
       [](Policy& p) { p.testConfiguration = Text("[\"RAID_1\""); },
       {"testConfiguration"}},
      {"a test configuration that is no tree",
       [](Policy& p) { p.testConfiguration = Text("[\"RAID_7\", []]"); },
       {"testConfiguration"}},
      {"a test configuration",
       [](Policy& p) {
         // Passes both stages, the conversion from text to binary and the reading of the binary as
         // a tree. The two cases above each stop at one of them.
         p.testConfiguration = Text(R"(["Configuration", [], ["RAID_1", [],)"
                                    R"( ["Component", [], uuid:00000000-0000-0000-0000-000000000011,)"
                                    R"( uuid:00000000-0000-0000-0000-000000000012]]])");
       },
       {}},
  };
  for (const SanityCase& c : cases) {
    SCOPED_TRACE(c.name);
    Policy policy{};
    // The upper ends sit exactly on their limits, 8 GiB of 8 GiB and 100 percent, which shows that
    // the limits themselves are allowed.
    policy.capacity = {kGiB, 8 * kGiB};
    policy.proportionalCapacity = {0, 100};
    policy.hostFailuresToTolerate = 1;
    c.edit(policy);
    // A null pool makes the check set up a heap pool of its own.
    EXPECT_EQ(XeraConfig_PolicySanity(nullptr, 8 * kGiB, &policy), c.marked.empty() ? NUK_OK : NUK_BAD_PARAM);
    EXPECT_EQ(Marked(policy), c.marked);
    XeraHealthPolicy_Dealloc(&policy);
  }
}

TEST(PolicySanity, RefusesAMissingPolicy) {
  // The null test comes before any rule reads the policy.
  EXPECT_EQ(XeraConfig_PolicySanity(nullptr, kGiB, nullptr), NUK_BAD_PARAM);
}

TEST(PolicySanity, ScratchMemoryThatCannotBeHadLeavesTheEarlierMarks) {
  Platform::Faults::Reset();
  MemPool pool{};
  ASSERT_TRUE(MemPool_InitOnStdHeap(&pool));
  Policy policy{};
  // 300 is above the limit of 256, and this rule runs before the test configuration asks for
  // memory.
  policy.stripeWidth = 300;
  // This text would be marked if it were parsed, so the missing mark shows that the check stopped
  // before parsing.
  policy.testConfiguration = Text("[\"RAID_1\"");
  // The first allocation is the walk state and the second the scratch buffer, so the failure comes
  // with one block already held.
  Platform::Faults::Fail("pendra.MemPool.allocate", 2);
  EXPECT_EQ(XeraConfig_PolicySanity(&pool, kGiB, &policy), NUK_NO_MEMORY);
  EXPECT_EQ(Marked(policy), std::vector<std::string>{"stripeWidth"});
  Platform::Faults::Reset();
  XeraHealthPolicy_Dealloc(&policy);
}

}  // namespace
