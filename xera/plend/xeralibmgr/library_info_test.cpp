// The library information that the bridge passes through: encryption information, the encryption state
// sync after a key change, and the cluster part of the configuration information.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/bridge_fixture.h"

namespace Xerasvc {
namespace {

using Strings = std::vector<std::string>;

class LibraryInfoTest : public Testing::BridgeTest {
 protected:
  LibraryInfoTest() : BridgeTest(R"({"kms": [{"address": "kms-a", "port": 5696}]})") {}

  // Encryption on under the key-encryption key `kek` of the key servers "c1".
  void Encrypt(const std::string& kek) {
    Trunctl::Xera::KmsInfo server;
    server.name = "kms-a";
    server.kmsClusterId = "c1";
    server.address = "kms-a";
    server.port = 5696;
    Library().SetKmsServers({server}, false);
    Library().SetClientCredentials("client-key", "client-cert", false);
    Library().SetKmsCertificates({"ca-cert"}, false);
    Library().SetKmsClusterId("c1");
    Library().SetEncryptionState(true, false);
    Library().SetKekId(kek);
    Library().SetHostKeyId("host-1");
    Calls();
  }
};

TEST_F(LibraryInfoTest, EncryptionInformationHasTheLibrarysValuesOrNone) {
  EncryptionInfoRecord record;
  bridge_->GetEncryptionInfo(record, false);
  EXPECT_EQ(record.enabled, -1);
  EXPECT_EQ(record.eraseDisksBeforeUse, -1);
  EXPECT_EQ(record.dekGeneration, std::nullopt);
  EXPECT_EQ(record.kekId, std::nullopt);
  EXPECT_EQ(record.clientKey, std::nullopt);
  EXPECT_EQ(record.kmsServers, std::nullopt);
  EXPECT_EQ(Calls().front(), "GetEncryptionEnabled") << "no refresh unless asked";

  Encrypt("k1");
  Library().SetEraseDisksBeforeUse(false);
  Library().SetDekGeneration(3);
  Calls();
  bridge_->GetEncryptionInfo(record, true);
  EXPECT_EQ(Calls().front(), "Refresh");
  EXPECT_EQ(record.enabled, 1);
  EXPECT_EQ(record.changing, 0);
  EXPECT_EQ(record.eraseDisksBeforeUse, 0);
  EXPECT_EQ(record.dekGeneration, 3);
  EXPECT_EQ(record.kekId, "k1");
  EXPECT_EQ(record.hostKeyId, "host-1");
  EXPECT_EQ(record.clientCert, "client-cert");
  EXPECT_EQ(record.clientKey, "client-key");
  ASSERT_TRUE(record.kmsServers.has_value());
  EXPECT_EQ(record.kmsServers->at(0).address, "kms-a");
  EXPECT_EQ(record.kmsServerCerts, Strings{"ca-cert"});
  EXPECT_FALSE(log_.Contains("client-key"));
}

TEST_F(LibraryInfoTest, SyncAfterAKeyChangeRekeysFromTheOldKeyAndCommits) {
  Encrypt("k1");
  Library().SetKekId("k2");
  Calls();
  std::vector<std::string> stale;
  ASSERT_TRUE(Library().CheckEncryptionState(stale, false)) << "the disks are under the old key";
  Calls();

  // The first key id is the old key-encryption key, the second the old key servers' cluster.
  bridge_->SyncEncryptionState(true, false, "k1", "c1");
  EXPECT_EQ(Calls(), (Strings{"CheckEncryptionState", "MakeKeyText", "RekeyDisks", "CommitKeyChange"}));
  EXPECT_FALSE(Library().CheckEncryptionState(stale, false));

  // Nothing changed: the check loads the key itself, and there is nothing to commit.
  Calls();
  bridge_->SyncEncryptionState(false, false, "", "");
  EXPECT_EQ(Calls(), Strings{"CheckEncryptionState"});
}

TEST_F(LibraryInfoTest, ClusterInformationIsEmptyOutsideACluster) {
  auto config = Lindrel::MakeRef<Kiv::Xera::Host::ConfigInfoEx>();
  MarshalClusterInfo(Library(), config.Get());
  EXPECT_EQ(config->enabled, false);
  ASSERT_NE(config->clusterInfo, nullptr);
  EXPECT_EQ(config->clusterInfo->uuid, "");
  EXPECT_EQ(config->clusterInfo->nodeUuid, "");

  Library().JoinCluster("52a1b2c3-d4e5-4f60-8a7b-8c9d0e1f2a3b", true, false);
  MarshalClusterInfo(Library(), config.Get());
  EXPECT_EQ(config->enabled, true);
  EXPECT_EQ(config->clusterInfo->uuid, "52a1b2c3-d4e5-4f60-8a7b-8c9d0e1f2a3b");
  EXPECT_EQ(config->clusterInfo->nodeUuid, Library().GetClusterState().nodeUuid);
  EXPECT_NE(config->clusterInfo->nodeUuid, "");
}

}  // namespace
}  // namespace Xerasvc
