/*
 * Runs HostModel and Sealer against a temporary root: a test writes a host description, builds a
 * model over it, drives it through its calls, then compares the getters, the state file and the
 * volume folder. A restart is played by destroying the model and building a new one on the same
 * paths, so what comes back has been through the state file and the sealing key next to it.
 * Several tests set a second model, a raw file write or a group of threads on those files, to show
 * that foreign changes are merged, malformed ones refused and concurrent ones not lost.
 */
#include "host_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/support.h"
#include "xeralib/exceptions.h"

namespace Trunctl::Xera::Model {
namespace {

using Lib::Xera::XeraCtlException;
using Network::Ipv4Address;
using Network::Ipv6Address;

// The tests lean on these entries: vmk1 and vmk2 exist while vmk9 does not, the one peer is a
// witness, so a joined cluster has two members, and kms-a is listed as a key server while kms-gone
// is not.
constexpr const char* kHost = R"({
  "hostName": "host-1",
  "nics": [{"name": "vmk1", "address": "10.0.0.1"}, {"name": "vmk2", "address": "10.0.0.2"}],
  "peers": [{"nodeUuid": "5f0c2a3e-0000-4000-8000-000000000002", "hostName": "host-2", "witness": true}],
  "kms": [{"address": "kms-a", "port": 5696}]
})";

// Already in normal form, lower case with hyphens, so it can be compared directly with what the
// model returns. As a link target the same digits are regrouped:
// 52a1b2c3d4e54f60-8a7b8c9d0e1f2a3b.
constexpr const char* kCluster = "52a1b2c3-d4e5-4f60-8a7b-8c9d0e1f2a3b";
// Searched for word for word in the raw state file, so it has to be a text that nothing else in
// that file contains.
constexpr const char* kSecret = "client-key-that-must-not-leak";

class HostModelTest : public ::testing::Test {
 protected:
  // The description is written first, so that the model is never built without one.
  void SetUp() override {
    Testing::WriteFile(Root() + "/host.json", kHost);
    Start();
  }

  static std::string Root() { return Testing::RootPath(); }
  static std::string StatePath() { return Root() + "/state/host.json"; }
  static std::string Volumes() { return Root() + "/volumes"; }

  // Also what a restart of the daemon does.
  void Start() {
    // Without this reset the new model would be built while the old one still lived, since the
    // assignment destroys the old one last. It also leaves model_ null when the constructor
    // throws, so a test that expects that must not use model_ afterwards.
    model_.reset();
    // The callback captures the fixture and returns the list as it stands at the time of the call.
    model_ = std::make_unique<HostModel>(
        HostModel::Paths{Root() + "/host.json", StatePath(), Root() + "/state/sealing.key", Volumes()},
        [this]() { return cacheDisks_; });
  }

  // The port is a parameter so that a test can push it out of range or tell one store from
  // another. The last group is an empty IPv6 address, which has to survive the state file as well.
  static XeraNukNicConfig2 Nic(const std::string& name, bool xera, bool witness, int32_t agentPort = 23451) {
    return {name,
            XeraIpAddress(Ipv4Address("224.2.3.4")),
            XeraIpAddress(Ipv6Address("ff19::2:3:4")),
            XeraIpAddress(Ipv4Address("224.1.2.3")),
            XeraIpAddress(Ipv6Address("")),
            agentPort,
            12345,
            xera,
            witness};
  }

  // Servers given the same cluster are alternatives to each other. The password differs from
  // kSecret, so the sealing test can look for the two separately.
  static KmsInfo Server(const std::string& cluster, const std::string& address) {
    KmsInfo server;
    server.name = address;
    server.kmsClusterId = cluster;
    server.address = address;
    server.port = 5696;
    server.credential = "server-password";
    return server;
  }

  // Declared before model_ because members are destroyed in reverse order: the model goes while
  // its folder still exists.
  Testing::TempRoot root_;
  std::unique_ptr<HostModel> model_;
  std::vector<std::string> cacheDisks_{"naa.ssd1"};
};

TEST_F(HostModelTest, InterfacesKeepTheirSecondFormAndUuidAcrossARestart) {
  model_->StoreNuknic2(Nic("vmk1", true, true));
  // The UUID is taken after the first store, because both the second store and the restart below
  // must leave it alone.
  const std::string uuid = model_->GetNuknics().at(0).GetIfaceUuid();
  EXPECT_TRUE(XeraUuid::Parse(uuid));

  // The first form turns on xera traffic and keeps the IPv6 groups and the witness flag.
  model_->StoreNuknic(XeraNukNicConfig("vmk1", XeraIpAddress(Ipv4Address("224.9.9.9")),
                                       XeraIpAddress(Ipv4Address("224.1.2.3")), 1, 2, 12321, 5, ""));
  Start();
  const std::vector<XeraNukNicConfig2> nics = model_->GetNuknics();
  ASSERT_EQ(nics.size(), 1U);
  EXPECT_EQ(XeraIpAddressText(nics[0].GetAgentMulticastGroup()), "224.9.9.9");
  EXPECT_EQ(XeraIpAddressText(nics[0].GetAgentV6MulticastGroup()), "ff19::2:3:4");
  EXPECT_TRUE(nics[0].GetAgentV6MulticastGroup().isIpv6);
  // The 1 is the first number given in the first form above; it replaces the 23451 of the second
  // form.
  EXPECT_EQ(nics[0].GetAgentMulticastPort(), 1);
  EXPECT_TRUE(nics[0].xeraTraffic && nics[0].witnessTraffic);
  EXPECT_EQ(nics[0].GetIfaceUuid(), uuid);

  // Each kind of traffic goes by itself; the interface goes with the last.
  model_->RemoveNuknic("vmk1", false, kXeraTraffic);
  // Reading at(0) also proves that the interface is still stored, since at() throws on an empty
  // list. Witness traffic is what keeps it.
  EXPECT_FALSE(model_->GetNuknics().at(0).xeraTraffic);
  model_->RemoveNuknic("vmk1", false, kWitnessTraffic);
  EXPECT_TRUE(model_->GetNuknics().empty());
  model_->RemoveNuknic("vmk1", false, kWitnessTraffic);  // Not stored: no error.
  model_->StoreNuknic2(Nic("vmk2", true, true));
  // With true and no traffic type, one call takes the interface away with both its kinds of
  // traffic.
  model_->RemoveNuknic("vmk2", true, "");
  EXPECT_TRUE(model_->GetNuknics().empty());
}

TEST_F(HostModelTest, RefusesInterfacesThatTheHostLacksAndChangesNothing) {
  EXPECT_THROW(model_->StoreNuknic2(Nic("vmk9", true, false)), XeraCtlException);
  // vmk1 exists, so only the port, above 65535, can be what is refused.
  EXPECT_THROW(model_->StoreNuknic2(Nic("vmk1", true, false, 70000)), XeraCtlException);
  EXPECT_THROW(model_->RefreshNuknic("vmk1"), XeraCtlException);
  // vmk1 is not stored here, and with a known traffic type that would be no error. The refusal
  // therefore comes from the unknown type, whatever is stored.
  EXPECT_THROW(model_->RemoveNuknic("vmk1", false, "storage"), XeraCtlException);
  EXPECT_TRUE(model_->GetNuknics().empty());

  model_->StoreNuknic2(Nic("vmk1", true, false));
  model_->RefreshNuknic("vmk1");
  // The host loses the interface.
  Testing::WriteFile(Root() + "/host.json", R"({"nics": []})");
  Start();
  // Losing the interface does not stop the model from starting, nor does it drop the stored entry.
  // The loss shows when the interface is refreshed.
  EXPECT_THROW(model_->RefreshNuknic("vmk1"), XeraCtlException);
  EXPECT_EQ(model_->GetNuknics().size(), 1U);
}

TEST_F(HostModelTest, MembershipShowsItsDatastoresAsLinks) {
  // The host has its own UUID before it joins anything, while its list of members stays empty.
  EXPECT_EQ(model_->GetClusterState().members.size(), 0U);
  EXPECT_TRUE(XeraUuid::Parse(model_->GetClusterState().nodeUuid));
  EXPECT_THROW(model_->JoinCluster("not-a-uuid", true, false), XeraCtlException);

  model_->JoinCluster(kCluster, true, false);
  model_->AddDatastore({"11111111-2222-4333-8444-555555555555", "archive", false});
  const XeraClusterState cluster = model_->GetClusterState();
  EXPECT_TRUE(cluster.enabled);
  EXPECT_EQ(cluster.clusterUuid, kCluster);
  // One member is this host, which comes first, and the other is the peer from the description.
  ASSERT_EQ(cluster.members.size(), 2U);
  EXPECT_EQ(cluster.members[0].hostName, "host-1");
  EXPECT_EQ(model_->GetWitnessNodeUuids(), std::set<std::string>{"5f0c2a3e-0000-4000-8000-000000000002"});
  // A valid UUID, so the refusal is because the host already belongs to another cluster.
  EXPECT_THROW(model_->JoinCluster("52a1b2c3-d4e5-4f60-8a7b-000000000000", true, false), XeraCtlException);

  namespace fs = std::filesystem;
  // read_symlink returns the text of the link without following it, so this checks the target's
  // spelling and not whether the target exists.
  EXPECT_EQ(fs::read_symlink(Volumes() + "/xeraDatastore").string(),
            "xera:52a1b2c3d4e54f60-8a7b8c9d0e1f2a3b");
  // is_directory follows links, so this one needs a real folder behind the name. The file written
  // below goes through it.
  EXPECT_TRUE(fs::is_directory(Volumes() + "/archive"));
  // These would mean no name, the folder itself, its parent, a nested path, and a name that looks
  // like a container's.
  for (const char* name : {"", ".", "..", "a/b", "xera:x"}) {
    EXPECT_THROW(model_->RenameDatastore(kCluster, name), XeraCtlException) << name;
  }
  model_->RenameDatastore(kCluster, "shared");
  // symlink_status looks at the link itself. A plain exists() follows it and would also say false
  // for a dangling link that had been left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Volumes() + "/xeraDatastore")));
  Testing::WriteFile(Volumes() + "/archive/vm-1/disk.vmdk", "data");
  // Refused because the datastore now holds a file and the flag is false.
  EXPECT_THROW(model_->RemoveDatastore("11111111-2222-4333-8444-555555555555", false), XeraCtlException);
  // The cluster's own datastore is not removed this way even with the flag true; it goes when the
  // host leaves the cluster.
  EXPECT_THROW(model_->RemoveDatastore(kCluster, true), XeraCtlException);

  Start();
  EXPECT_EQ(model_->GetDatastores().size(), 2U);
  // With false, leaving takes away the cluster's datastore and its link but keeps archive. With
  // true, archive goes too, and the call is accepted although the host has already left.
  model_->LeaveCluster(false);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Volumes() + "/shared")));
  EXPECT_EQ(model_->GetDatastores().size(), 1U);
  model_->LeaveCluster(true);
  EXPECT_TRUE(model_->GetDatastores().empty());
}

// The state file may have been written by anyone: a value that the model would refuse from a caller is
// refused from the file too, before anything is made from it, and the file is kept as it stands.
TEST_F(HostModelTest, AStateFileIsReadWithTheChecksOfItsWriter) {
  constexpr const char* kArchive = "11111111-2222-4333-8444-555555555555";
  model_->JoinCluster(kCluster, true, false);
  model_->AddDatastore({kArchive, "archive", false});
  model_->StoreNuknic2(Nic("vmk1", true, false));
  // A valid file to start from. Each malformed text below is this one with one or two
  // replacements, so a refusal can be laid to those.
  const std::string written = Testing::ReadFile(StatePath());
  // Replaces the first match only. Members are written in sorted order, so for the quoted cluster
  // UUID that is clusterUuid, which precedes datastores, and for "enabled" it is the host's own,
  // which precedes the one inside encryption. A text that is not found is reported, since the case
  // would otherwise test the unchanged file.
  const auto edit = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const auto with = [&](const std::string& from, const std::string& to) { return edit(written, from, to); };

  namespace fs = std::filesystem;
  // The quotes make the search match a whole JSON string and not a part of a longer one.
  const std::string kQuotedCluster = std::string("\"") + kCluster + "\"";
  const std::string kQuotedArchive = std::string("\"") + kArchive + "\"";
  // The numbers sit just past their limits: 65536 against 65535, 256 against 255, -1 against 0.
  // The last case needs two edits: a host that is no member may have an empty cluster UUID, but
  // one that is present must still be well formed.
  const struct {
    const char* what;
    std::string text;
  } kMalformed[] = {
      {"a short cluster UUID", with(kQuotedCluster, R"("52a1b2c3")")},
      {"a member without a cluster", with(kQuotedCluster, R"("")")},
      {"a cluster UUID of other digits", with(kQuotedCluster, R"("52a1b2c3-d4e5-4f60-8a7b-8c9d0e1f2a3g")")},
      {"a short datastore UUID", with(kQuotedArchive, R"("11111111-2222")")},
      {"a datastore UUID without hyphens", with(kQuotedArchive, R"("11111111222243338444555555555555")")},
      {"a datastore name that leaves the folder", with(R"("archive")", R"("../escaped")")},
      {"a datastore name with a folder", with(R"("archive")", R"("a/b")")},
      {"the parent folder as a datastore name", with(R"("archive")", R"("..")")},
      {"an empty datastore name", with(R"("archive")", R"("")")},
      {"a container's name as a datastore name",
       with(R"("archive")", R"("xera:1111111122224333-8444555555555555")")},
      {"a default datastore name that leaves the folder", with(R"("xeraDatastore")", R"("../escaped")")},
      {"an interface port out of range", with(R"("agentPort": 23451)", R"("agentPort": 65536)")},
      {"a negative interface port", with(R"("hostUnicastPort": 12321)", R"("hostUnicastPort": -1)")},
      {"a multicast TTL out of range", with(R"("multicastTtl": 5)", R"("multicastTtl": 256)")},
      {"a cluster UUID of a host that is no member",
       edit(with(R"("enabled": true)", R"("enabled": false)"), kQuotedCluster, R"("52a1b2c3")")},
  };
  for (const auto& state : kMalformed) {
    SCOPED_TRACE(state.what);
    Testing::WriteFile(StatePath(), state.text);
    // Another writer's file, met by a running model, leaves its state as it was.
    EXPECT_THROW(model_->Refresh(), XeraCtlException);
    // Two are the cluster's own datastore and archive; a refused refresh must not have replaced or
    // emptied them.
    EXPECT_EQ(model_->GetDatastores().size(), 2U);
    // And a new model refuses to start from it.
    std::unique_ptr<HostModel> restarted;
    // Built into a separate pointer because Start() would destroy model_, which the next round
    // still needs as the running model.
    EXPECT_THROW(
        restarted = std::make_unique<HostModel>(
            HostModel::Paths{Root() + "/host.json", StatePath(), Root() + "/state/sealing.key", Volumes()},
            HostModel::CacheDisks{}),
        XeraCtlException);
    EXPECT_EQ(Testing::ReadFile(StatePath()), state.text);
    // The volumes folder lies directly under the root, so a link named "../escaped" would have
    // appeared here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Root() + "/escaped")));
  }

  // What the model would take from a caller it takes from the file.
  Testing::WriteFile(StatePath(), with(R"("archive")", R"("..archive")"));
  // "..archive" begins with dots but is neither the parent folder nor a path, so the name check
  // lets it through.
  Start();
  EXPECT_EQ(fs::read_symlink(Volumes() + "/..archive").string(), "xera:1111111122224333-8444555555555555");
  Testing::WriteFile(StatePath(), with(kQuotedCluster, R"("52A1B2C3-D4E5-4F60-8A7B-8C9D0E1F2A3B")"));
  Start();
  // The file held the UUID in upper case. The model brings it to lower case when reading, so it
  // equals kCluster and the link below is spelled as before.
  EXPECT_EQ(model_->GetClusterState().clusterUuid, kCluster);
  EXPECT_EQ(fs::read_symlink(Volumes() + "/xeraDatastore").string(),
            "xera:52a1b2c3d4e54f60-8a7b8c9d0e1f2a3b");
  model_->LeaveCluster(true);
  const std::string left = Testing::ReadFile(StatePath());
  Start();
  EXPECT_FALSE(model_->IsEnabled());
  // Starting without a cluster accepts the empty cluster UUID and does not rewrite the file.
  EXPECT_EQ(Testing::ReadFile(StatePath()), left);
}

TEST_F(HostModelTest, SecretsAreSealedOnDiskAndComeBackAfterARestart) {
  model_->SetKmsServers({Server("kms-1", "kms-a")}, false);
  model_->SetClientCredentials(kSecret, "client-cert", false);
  const std::string state = Testing::ReadFile(StatePath());
  // Looks at the raw text, so a secret written in the clear under whatever member would be found.
  EXPECT_EQ(state.find(kSecret), std::string::npos);
  EXPECT_EQ(state.find("server-password"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(StatePath()).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);

  Start();
  EXPECT_EQ(model_->GetClientCredentials(false).key, kSecret);
  EXPECT_EQ(model_->GetKmsServers().at(0).credential, "server-password");

  // A state file sealed under another key is refused, and not overwritten.
  std::filesystem::remove(Root() + "/state/sealing.key");
  // The sealed texts no longer open once their key is gone. The constructor throws and model_ is
  // null from here on, which is why only the file is checked.
  EXPECT_THROW(Start(), XeraCtlException);
  EXPECT_EQ(Testing::ReadFile(StatePath()), state);
}

TEST_F(HostModelTest, ProcessesThatStartTogetherShareOneSealingKey) {
  // Each round starts from no key, as a host's first start does.
  for (int round = 0; round < 20; ++round) {
    const std::string path = Root() + "/keys/sealing-" + std::to_string(round) + ".key";
    // Sized before any thread starts: each thread writes through a reference to its own slot, and
    // growing the vector would move the slots.
    std::vector<std::unique_ptr<Sealer>> sealers(4);
    std::vector<std::thread> threads;
    for (std::unique_ptr<Sealer>& sealer : sealers) {
      threads.emplace_back([&sealer, &path]() {
        try {
          sealer = std::make_unique<Sealer>(path);
        } catch (const XeraCtlException& error) {
          // An exception that left the thread's function would end the whole test program, so it
          // is recorded as a failure instead.
          ADD_FAILURE() << error.GetMessage();
        }
      });
    }
    // Joining comes before the slots are read; until then a thread may still be writing its own.
    for (std::thread& thread : threads) {
      thread.join();
    }
    for (const std::unique_ptr<Sealer>& sealer : sealers) {
      ASSERT_NE(sealer, nullptr);
      // The first sealer seals and each one unseals, which works only if they ended up with the
      // same key. The first pass has already checked that front() is not null.
      EXPECT_EQ(sealer->Unseal("test", sealers.front()->Seal("test", kSecret)), kSecret);
    }
  }
}

TEST_F(HostModelTest, KeysComeFromAServerThatAnswers) {
  // The server that does not answer is put first, so getting a key shows that the model went on to
  // the second.
  model_->SetKmsServers({Server("kms-1", "kms-gone"), Server("kms-1", "kms-a")}, false);
  model_->SetKeyId(HostModel::KeyId::kKmsCluster, "kms-1");
  model_->SetKeyId(HostModel::KeyId::kHostKey, "host-key-1");
  EXPECT_THROW(model_->GetHostKey(), XeraCtlException);  // No client credentials yet.
  model_->SetClientCredentials(kSecret, "cert", false);
  const std::vector<uint8_t> key = model_->GetHostKey();
  EXPECT_EQ(key.size(), 32U);
  model_->SetKeyId(HostModel::KeyId::kHostKey, "host-key-2");
  EXPECT_NE(model_->GetHostKey(), key);

  KeyLoadInput input{model_->GetKmsServers(), model_->GetClientCredentials(false), {}, {}, {}};
  bool changed = false;
  EXPECT_TRUE(model_->LoadKeys("kms-1", "kek-1", input, changed));
  // The flag tells a new key from one already loaded: the first load sets it, and the same load
  // again succeeds but clears it.
  EXPECT_TRUE(changed);
  EXPECT_TRUE(model_->LoadKeys("kms-1", "kek-1", input, changed));
  EXPECT_FALSE(changed);
  input.servers = {Server("kms-1", "kms-gone")};
  // Where no server answers, LoadKeys returns false, unlike GetHostKey, which throws when it
  // cannot get a key.
  EXPECT_FALSE(model_->LoadKeys("kms-1", "kek-2", input, changed));
  EXPECT_FALSE(model_->LoadKeys("kms-1", "", input, changed));
}

TEST_F(HostModelTest, AKeyChangeKeepsTheDisksUnderTheOldKeyUntilItIsCommitted) {
  model_->SetKmsServers({Server("kms-1", "kms-a")}, false);
  model_->SetClientCredentials(kSecret, "cert", false);
  model_->SetKeyId(HostModel::KeyId::kKek, "kek-1");
  model_->SetEncryptionState(true, false);
  model_->SetKeyId(HostModel::KeyId::kKmsCluster, "kms-1");
  // Filled beforehand to show that the check empties the caller's list rather than adding to it.
  std::vector<std::string> stale{"left over"};
  EXPECT_FALSE(model_->CheckEncryptionState(stale, true));
  EXPECT_TRUE(stale.empty());

  // A new KEK and new credentials, the old ones kept.
  model_->SetClientCredentials("client-key-2", "cert-2", true);
  model_->SetKeyId(HostModel::KeyId::kKek, "kek-2");
  Start();
  EXPECT_TRUE(model_->CheckEncryptionState(stale, false));
  // The KEK is now kek-2 while the disks are still under kek-1, so every cache disk is reported.
  EXPECT_EQ(stale, cacheDisks_);
  EXPECT_EQ(model_->GetClientCredentials(true).key, kSecret);

  // The text names the key that the disks are leaving, not the one they move to.
  model_->RekeyDisks(HostModel::MakeKeyText("kms-1", "kek-1"));
  EXPECT_TRUE(model_->CheckEncryptionState(stale, false));  // The previous credentials wait for the commit.
  EXPECT_TRUE(stale.empty());
  // Rekeying emptied the list of disks, yet a change was still reported. The commit ends it by
  // dropping the previous credentials.
  model_->CommitKeyChange();
  EXPECT_FALSE(model_->CheckEncryptionState(stale, false));
  EXPECT_TRUE(model_->GetClientCredentials(true).key.empty());

  // With true the KEK goes and the key cluster stays; with false the servers and the client
  // credentials go as well.
  model_->CleanUpEncryption(true);
  EXPECT_TRUE(model_->GetKeyId(HostModel::KeyId::kKek).empty());
  EXPECT_EQ(model_->GetKeyId(HostModel::KeyId::kKmsCluster), "kms-1");
  model_->CleanUpEncryption(false);
  EXPECT_TRUE(model_->GetKmsServers().empty());
  EXPECT_TRUE(model_->GetClientCredentials(false).key.empty());
}

TEST_F(HostModelTest, RefreshTakesAnotherWritersState) {
  EXPECT_FALSE(model_->Refresh());
  HostModel other({Root() + "/host.json", StatePath(), Root() + "/state/sealing.key", Volumes()}, {});
  other.SetResyncIopsLimit(400);
  // Getters answer from the model's own copy; the other writer's 400 shows up only after
  // Refresh().
  EXPECT_EQ(model_->GetResyncIopsLimit(), 0);
  EXPECT_TRUE(model_->Refresh());
  EXPECT_EQ(model_->GetResyncIopsLimit(), 400);
  EXPECT_EQ(model_->GetResyncBandwidth(), 100);
  EXPECT_FALSE(model_->Refresh());

  // A change made here after another writer's keeps theirs, and the next refresh still reports it.
  other.SetUsageThreshold(80);
  model_->SetObjectRepairTimer(30);
  // The setter took in the file's current state before adding its own change, so 80 is visible
  // without a refresh. The refresh below must still return true, or a caller waiting for foreign
  // changes would miss this one.
  EXPECT_EQ(model_->GetUsageThreshold(), 80);
  EXPECT_TRUE(model_->Refresh());
  EXPECT_FALSE(model_->Refresh());
  EXPECT_TRUE(other.Refresh());
  EXPECT_EQ(other.GetObjectRepairTimer(), 30U);
  EXPECT_EQ(other.GetUsageThreshold(), 80);
}

TEST_F(HostModelTest, SettingsRefuseValuesOutOfRange) {
  EXPECT_THROW(model_->SetResyncIopsLimit(-1), XeraCtlException);
  EXPECT_THROW(model_->SetUsageThreshold(101), XeraCtlException);
  EXPECT_THROW(model_->SetObjectRepairTimer(0), XeraCtlException);
  // The accepted modes are 0 and 2, so 1 lies inside the range and still has to be refused.
  EXPECT_THROW(model_->SetDataEfficiencyMode(static_cast<DataEfficiencyMode>(1)), XeraCtlException);
  EXPECT_THROW(model_->SetDekGeneration(-1), XeraCtlException);
  model_->SetArchivalTarget("ds:///kdfs/volumes/archive/");
  model_->SetUsageThreshold(90);
  model_->CleanUpDataProtection();
  EXPECT_EQ(model_->GetArchivalTarget(), "");
  // The clean-up puts the threshold back to 70 instead of keeping the 90 set above.
  EXPECT_EQ(model_->GetUsageThreshold(), 70);
}

// Two processes changing different settings at once: the file is never torn and neither loses a change.
TEST_F(HostModelTest, TwoWritersOfOneStateFileNeverTearItNorLoseAChange) {
  HostModel other({Root() + "/host.json", StatePath(), Root() + "/state/sealing.key", Volumes()}, {});
  std::vector<std::thread> writers;
  for (HostModel* model : {model_.get(), &other}) {
    // Each thread changes a setting that the other never touches. A writer that saved a stale copy
    // of the whole state would undo the other's last value, and the totals below would show it.
    writers.emplace_back([model, setsRepairTimer = model == &other]() {
      for (int32_t round = 0; round < 100; ++round) {
        try {
          if (setsRepairTimer) {
            model->SetObjectRepairTimer(static_cast<uint32_t>(round + 1));
          } else {
            model->SetResyncIopsLimit(round);
          }
        } catch (const XeraCtlException& error) {
          ADD_FAILURE() << error.GetMessage();
        }
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  // A new model parses the file from the start, so a half-written one would throw here.
  EXPECT_NO_THROW(Start());
  EXPECT_EQ(model_->GetResyncIopsLimit(), 99);
  EXPECT_EQ(model_->GetObjectRepairTimer(), 100U);
  // Nothing but the state and the key may remain, so any helper file used while writing has to be
  // gone.
  for (const auto& entry : std::filesystem::directory_iterator(Root() + "/state")) {
    EXPECT_TRUE(entry.path().filename() == "host.json" || entry.path().filename() == "sealing.key")
        << entry.path();
  }
}

TEST_F(HostModelTest, ChangesFromManyThreadsEachLandWhole) {
  std::vector<std::thread> threads;
  for (const char* name : {"vmk1", "vmk2"}) {
    // The name is captured by value, because the loop variable moves on while the thread runs.
    threads.emplace_back([this, name]() {
      for (int round = 0; round < 50; ++round) {
        model_->StoreNuknic2(Nic(name, true, round % 2 == 0, 1000 + round));
        model_->RemoveNuknic(name, false, kWitnessTraffic);
      }
    });
  }
  threads.emplace_back([this]() {
    for (int round = 0; round < 50; ++round) {
      for (const XeraNukNicConfig2& nic : model_->GetNuknics()) {
        // The threads store with xera traffic on and remove witness traffic alone, so a reader
        // that saw it off would have caught a change half made.
        EXPECT_TRUE(nic.xeraTraffic);
      }
      model_->SetResyncIopsLimit(round);
    }
  });
  for (std::thread& thread : threads) {
    thread.join();
  }
  Start();
  const std::vector<XeraNukNicConfig2> nics = model_->GetNuknics();
  ASSERT_EQ(nics.size(), 2U);
  // The last round is 49, which gives port 1000 + 49. Both interfaces end on it, so their order
  // does not matter.
  EXPECT_EQ(nics[0].GetAgentMulticastPort(), 1049);
  EXPECT_EQ(model_->GetResyncIopsLimit(), 49);
}

}  // namespace
}  // namespace Trunctl::Xera::Model
