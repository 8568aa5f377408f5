// Host status, runtime information and the resynchronisation rate over the simulated host, outside a
// cluster and as a member with a peer and a witness.

#include "runtime_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/faults.h"
#include "provider_fixture.h"
#include "xera/storage_types.h"

namespace Plendsvc {
namespace {

namespace Host = Kiv::Xera::Host;
using Strings = std::vector<std::string>;

constexpr char kPeer[] = "6a000000-0000-4000-8000-000000000002";
constexpr char kWitness[] = "6a000000-0000-4000-8000-000000000003";

// Describes a host with one ordinary peer and one witness, splicing the identifiers between raw
// string pieces. The host is not among its own peers, yet it comes first in the member list once
// it has joined.
std::string HostWithPeers() {
  return R"({"nodeUuid": ")" + SimTessr::EngineOptions::DefaultSelf().ToString() + R"(",
    "hostName": "host-1.example", "features": [15],
    "peers": [{"nodeUuid": ")" +
         std::string(kPeer) + R"(", "hostName": "host-2.example"},
              {"nodeUuid": ")" +
         std::string(kWitness) + R"(", "hostName": "witness.example", "witness": true}]})";
}

class RuntimeInfoTest : public ProviderTesting::ProviderTest {
 protected:
  RuntimeInfoTest() : ProviderTest({.host = HostWithPeers()}) {}
  // Clears any fault that a test has set. A derived destructor runs before that of its base, so
  // the fixture's own teardown no longer meets the fault, and neither does the next test.
  ~RuntimeInfoTest() override { Platform::Faults::Reset(); }

  // A fault from the query passes straight through this helper, which the test of library failures
  // relies on with `EXPECT_THROW`.
  Lindrel::Ref<Host::ClusterStatus> Status() {
    Lindrel::Ref<Host::ClusterStatus> status;
    Provider().QueryHostStatus(status);
    return status;
  }
  Lindrel::Ref<Host::XeraRuntimeInfo> Runtime() {
    Lindrel::Ref<Host::XeraRuntimeInfo> info;
    Provider().GetXeraRuntimeInfo(info);
    return info;
  }
  // Gives one "uuid hostname" text per member, in list order. The list must be set, so a test that
  // expects a failed membership read checks the pointer instead of calling this.
  static Strings Members(const Host::XeraRuntimeInfo& info) {
    Strings members;
    for (size_t i = 0; i < info.membershipList->GetSize(); ++i) {
      members.push_back(info.membershipList->Get(i)->nodeUuid + " " + info.membershipList->Get(i)->hostname);
    }
    return members;
  }
};

TEST_F(RuntimeInfoTest, OutsideAClusterNothingButTheStateIsKnown) {
  const auto status = Status();
  EXPECT_FALSE(status->uuid.has_value());
  EXPECT_FALSE(status->nodeUuid.has_value());
  EXPECT_EQ(status->health, Host::HEALTHSTATE_UNKNOWN);
  EXPECT_EQ(status->nodeState->state, Host::NODESTATE_DISABLED);
  // The field is read directly because `GetMemberUuid()` would create the missing list and hide
  // that it was unset.
  EXPECT_EQ(status->memberUuid, nullptr);

  const auto info = Runtime();
  // The membership is present but empty here, in contrast to the null that a failed library read
  // leaves. The `ASSERT` guards the dereference on the next line.
  ASSERT_NE(info->membershipList, nullptr);
  EXPECT_EQ(info->membershipList->GetSize(), 0u);
  ASSERT_NE(info->diskIssues, nullptr);
  EXPECT_EQ(info->diskIssues->GetSize(), 0u);
  EXPECT_EQ(info->accessGenNo, 0);
}

TEST_F(RuntimeInfoTest, AMemberListsItsPeersAndLeavesWitnessesOutOfTheMembership) {
  JoinCluster();
  const auto status = Status();
  EXPECT_EQ(status->uuid, ProviderTesting::kClusterUuid);
  EXPECT_EQ(status->nodeUuid, SimTessr::EngineOptions::DefaultSelf().ToString());
  EXPECT_EQ(status->health, Host::HEALTHSTATE_HEALTHY);
  EXPECT_EQ(status->nodeState->state, Host::NODESTATE_AGENT);
  const std::string self = SimTessr::EngineOptions::DefaultSelf().ToString();
  // The host itself comes first, then the peers in the order of the host description. The witness
  // counts as a member in the status, which is why the log line below gives a node count of 3.
  EXPECT_EQ(status->GetMemberUuid()->GetValues(), (Strings{self, kPeer, kWitness}));
  EXPECT_TRUE(log_.Contains("Complete, nodeCount: 3, status: "));

  // The same three members give two entries here, because the runtime information leaves out those
  // found in the witness set.
  EXPECT_EQ(Members(*Runtime()), (Strings{self + " host-1.example", std::string(kPeer) + " host-2.example"}));
  // The one witness makes the set non-empty, so the warning about missing witness information must
  // not appear.
  EXPECT_FALSE(log_.Contains("Unable to retrieve witness host info"));

  Lindrel::Ref<Kiv::Xera::ResyncIopsInfo> rate;
  Provider().GetResyncIops(rate);
  ASSERT_NE(rate, nullptr);
  // Compared with what the library reports rather than with a fixed number, so the test does not
  // depend on the simulated default rate.
  EXPECT_EQ(rate->resyncIops, Library().GetResyncBandwidth());
}

TEST_F(RuntimeInfoTest, LibraryFailuresFailTheStatusButNotTheRuntimeInformation) {
  JoinCluster();
  // The fault covers two reads of the cluster state in a row: `Status()` uses up the first and
  // `Runtime()` the second. One setting thus shows both reactions to the same failure.
  Platform::Faults::Fail("xeralib.GetClusterState", 1, 1, 2);
  EXPECT_THROW(Status(), Quelo::Fault::SystemError::Exception);
  EXPECT_TRUE(log_.Contains("Error querying host status: "));
  const auto info = Runtime();
  EXPECT_EQ(info->membershipList, nullptr);
  EXPECT_TRUE(log_.Contains("Error retrieving membership list: "));
  ASSERT_NE(info->diskIssues, nullptr);
  // Only presence is checked: the number comes from the notification queue and not from the
  // library, so it must be there despite the failed read.
  EXPECT_TRUE(info->accessGenNo.has_value());
}

// On a witness node the membership is set and empty, though the cluster has a member that is no witness.
TEST_F(RuntimeInfoTest, AWitnessNodeListsNoMembers) {
  Library().JoinCluster(ProviderTesting::kClusterUuid, true, true);
  const auto info = Runtime();
  // The list must be set: null would mean that the library could not be read, not that a witness
  // node lists nobody.
  ASSERT_NE(info->membershipList, nullptr);
  EXPECT_EQ(info->membershipList->GetSize(), 0u);
}

// The default host: no peers, so no witness either, and no resynchronisation limit.
class LoneHostTest : public ProviderTesting::ProviderTest {
 protected:
  Lindrel::Ref<Host::XeraRuntimeInfo> Runtime() {
    Lindrel::Ref<Host::XeraRuntimeInfo> info;
    Provider().GetXeraRuntimeInfo(info);
    return info;
  }
};

TEST_F(LoneHostTest, WithoutResyncLimitTheRateIsLeftUnset) {
  Lindrel::Ref<Kiv::Xera::ResyncIopsInfo> rate;
  Provider().GetResyncIops(rate);
  // The reference starts out null and the call returns before assigning it, so null here means
  // that the caller's value was left alone.
  EXPECT_EQ(rate, nullptr);
}

TEST_F(LoneHostTest, AnEmptyWitnessSetIsReportedAndOmitsNobody) {
  JoinCluster();
  const auto info = Runtime();
  ASSERT_NE(info->membershipList, nullptr);
  // An `ASSERT`, because `Get(0)` on the next line needs an entry. The host is its own sole
  // member.
  ASSERT_EQ(info->membershipList->GetSize(), 1u);
  EXPECT_EQ(info->membershipList->Get(0)->nodeUuid, SimTessr::EngineOptions::DefaultSelf().ToString());
  // The message is split into literals at other places than in the code that logs it; adjacent
  // literals are joined, so the two texts are equal.
  EXPECT_TRUE(
      log_.Contains("Unable to retrieve witness host info from TESSR. NODE entry may not pop up "
                    "completely if it is a stretched cluster"));
}

// A plain `TEST` without the fixture is enough, since both functions depend on nothing but the
// state passed in.
TEST(ClusterStatusOf, HealthAndNodeStateAreKnownOnlyInACluster) {
  struct Case {
    bool inCluster;
    const char* nodeState;
    const char* health;
    const char* expectedNodeState;
    const char* expectedHealth;
  };
  // Each row sets both texts, but the two results are worked out separately: "Master" with
  // "HEALTHY" gives an error state and good health. "healthy" and "Master" show that case matters,
  // the empty texts stand for values that match nothing, and the last row shows that being outside
  // a cluster overrides texts that would otherwise be recognised.
  const Case cases[] = {
      {true, "DISCOVERY", "HEALTHY", Host::NODESTATE_STARTING, Host::HEALTHSTATE_HEALTHY},
      {true, "JOINING", "UNHEALTHY", Host::NODESTATE_STARTING, Host::HEALTHSTATE_UNHEALTHY},
      {true, "AGENT", "UNKNOWN", Host::NODESTATE_AGENT, Host::HEALTHSTATE_UNKNOWN},
      {true, "MASTER", "healthy", Host::NODESTATE_MASTER, Host::HEALTHSTATE_UNKNOWN},
      {true, "BACKUP", "", Host::NODESTATE_BACKUP, Host::HEALTHSTATE_UNKNOWN},
      {true, "STANDALONE", "HEALTHY", Host::NODESTATE_STOPPING, Host::HEALTHSTATE_HEALTHY},
      {true, "Master", "HEALTHY", Host::NODESTATE_ERROR, Host::HEALTHSTATE_HEALTHY},
      {true, "", "HEALTHY", Host::NODESTATE_ERROR, Host::HEALTHSTATE_HEALTHY},
      {false, "MASTER", "HEALTHY", Host::NODESTATE_DISABLED, Host::HEALTHSTATE_UNKNOWN},
  };
  for (const Case& c : cases) {
    Trunctl::Xera::XeraClusterState state;
    state.enabled = c.inCluster;
    state.nodeState = c.nodeState;
    state.health = c.health;
    // `EXPECT_STREQ` compares the characters, not the pointers. The streamed inputs tell which row
    // failed, as the loop gives no other hint.
    EXPECT_STREQ(ClusterNodeStateOf(state), c.expectedNodeState) << c.inCluster << " " << c.nodeState;
    EXPECT_STREQ(ClusterHealthOf(state), c.expectedHealth) << c.inCluster << " " << c.health;
  }
}

}  // namespace
}  // namespace Plendsvc
