#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/bridge_fixture.h"
#include "xeralib/fault_points.h"

namespace Xerasvc {
namespace {

using Trunctl::Lib::Xera::XeraCtlException;
using Trunctl::Xera::KmsInfo;
using Strings = std::vector<std::string>;

constexpr const char* kClientKey = "client-key-4c1f";

class EncryptionConfigTest : public Testing::BridgeTest {
 protected:
  EncryptionConfigTest() : BridgeTest(R"({"kms": [{"address": "kms-a", "port": 5696}]})") {}

  static KmsInfo Server(const std::string& cluster, const std::string& address = "kms-a") {
    KmsInfo server;
    server.name = address;
    server.kmsClusterId = cluster;
    server.address = address;
    server.port = 5696;
    return server;
  }

  // Turns encryption on with the servers of `cluster`, a KEK and a host key.
  static EncryptionInfoRecord Wanted(const std::string& cluster, const std::string& kek) {
    EncryptionInfoRecord record;
    record.enabled = 1;
    record.kekId = kek;
    record.hostKeyId = "host-key-1";
    record.clientCert = "client-cert";
    record.clientKey = kClientKey;
    record.kmsServers = std::vector<KmsInfo>{Server(cluster)};
    record.kmsServerCerts = Strings{"ca-cert"};
    return record;
  }

  // The out values of one update, which start as the provider starts them.
  struct Outcome {
    bool kekRekeyed = false;
    bool kmsReplaced = false;
    std::string oldKekId = "untouched";
    std::string oldKmsClusterId = "untouched";
  };
  Outcome Update(const EncryptionInfoRecord& record) {
    Outcome outcome;
    bridge_->UpdateEncryptionConfig(&record, outcome.kekRekeyed, outcome.kmsReplaced, outcome.oldKekId,
                                    outcome.oldKmsClusterId);
    return outcome;
  }

  static std::string Refusal(const std::function<void()>& update) {
    try {
      update();
    } catch (const XeraCtlException& error) {
      return error.GetMessage();
    }
    return "accepted";
  }

  static bool IsSetter(const std::string& call) {
    return call.rfind("Set", 0) == 0 || call.rfind("CleanUp", 0) == 0;
  }
};

TEST_F(EncryptionConfigTest, AnUpdateWhileEncryptionIsOffAndNotTurnedOnChangesNothing) {
  for (const int8_t enabled : {int8_t{-1}, int8_t{0}}) {
    EncryptionInfoRecord record = Wanted("kms-1", "kek-1");
    record.enabled = enabled;
    record.kekId = "";  // Would be refused if it were looked at.
    const Outcome outcome = Update(record);
    EXPECT_EQ(Calls(), Strings{"IsEncryptionEnabled"});
    EXPECT_EQ(outcome.oldKekId, "untouched");
    EXPECT_EQ(outcome.oldKmsClusterId, "untouched");
  }
  EXPECT_EQ(log_.Count("Encryption is not enabled, ignore update"), 2U);
  Outcome untouched;
  bridge_->UpdateEncryptionConfig(nullptr, untouched.kekRekeyed, untouched.kmsReplaced, untouched.oldKekId,
                                  untouched.oldKmsClusterId);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(untouched.oldKekId, "untouched");
}

TEST_F(EncryptionConfigTest, ValidationRefusesBeforeAnythingChanges) {
  struct Case {
    const char* why;
    std::function<void(EncryptionInfoRecord&)> spoil;
  };
  const Case cases[] = {
      {"No KMS in the cluster", [](EncryptionInfoRecord& r) { r.kmsServers->clear(); }},
      {"Empty KMS cluster ID",
       [](EncryptionInfoRecord& r) { r.kmsServers = std::vector<KmsInfo>{Server("")}; }},
      {"Found KMS from different clusters",
       [](EncryptionInfoRecord& r) { r.kmsServers->push_back(Server("kms-2", "kms-b")); }},
      {"Empty KEK ID", [](EncryptionInfoRecord& r) { r.kekId = ""; }},
      {"Empty host key ID", [](EncryptionInfoRecord& r) { r.hostKeyId = ""; }},
      {"Empty KMS CA cert", [](EncryptionInfoRecord& r) { r.kmsServerCerts->push_back(""); }},
  };
  for (const Case& test : cases) {
    EncryptionInfoRecord record = Wanted("kms-1", "kek-1");
    test.spoil(record);
    EXPECT_EQ(Refusal([&]() { Update(record); }), test.why);
    for (const std::string& call : Calls()) {
      EXPECT_FALSE(IsSetter(call)) << test.why << ": " << call;
    }
  }
  EncryptionInfoRecord record = Wanted("kms-1", "kek-1");
  record.kmsServerCerts = Strings{};
  EXPECT_EQ(Refusal([&]() { Update(record); }), "accepted");

  // Automatic claiming rules encryption out, even when it is on already.
  Library().SetAutoClaim(true);
  EXPECT_EQ(Refusal([&]() { Update(Wanted("kms-1", "kek-1")); }),
            "Cannot turn on encryption when autoclaim is on");
  record.enabled = -1;
  EXPECT_EQ(Refusal([&]() { Update(record); }), "accepted");
}

TEST_F(EncryptionConfigTest, AFirstConfigurationSetsTheClusterLastAndALaterOneReplacesIt) {
  Outcome outcome = Update(Wanted("kms-1", "kek-1"));
  EXPECT_FALSE(outcome.kmsReplaced);
  EXPECT_FALSE(outcome.kekRekeyed);  // No KEK was set before.
  EXPECT_EQ(outcome.oldKmsClusterId, "");
  EXPECT_EQ(outcome.oldKekId, "");
  const Strings calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "SetKmsClusterId");
  EXPECT_TRUE(Library().IsEncryptionEnabled());
  EXPECT_EQ(Library().GetKmsClusterId(), "kms-1");
  EXPECT_EQ(Library().GetClientCredentials().key, kClientKey);
  EXPECT_EQ(Library().GetEraseDisksBeforeUse(), false);

  // The same again changes nothing that has an identifier.
  outcome = Update(Wanted("kms-1", "kek-1"));
  for (const std::string& call : Calls()) {
    EXPECT_NE(call, "SetKekId");
    EXPECT_NE(call, "SetHostKeyId");
    EXPECT_NE(call, "SetKmsClusterId");
  }
  EXPECT_FALSE(outcome.kekRekeyed || outcome.kmsReplaced);

  // Another cluster with a new KEK: both reported, the replaced values kept for the key change.
  EncryptionInfoRecord record = Wanted("kms-2", "kek-2");
  record.changing = 1;
  record.kmsServers = std::vector<KmsInfo>{Server("kms-2", "kms-b")};
  outcome = Update(record);
  EXPECT_TRUE(outcome.kmsReplaced);
  EXPECT_TRUE(outcome.kekRekeyed);
  EXPECT_EQ(outcome.oldKmsClusterId, "kms-1");
  EXPECT_EQ(outcome.oldKekId, "kek-1");
  EXPECT_TRUE(log_.Contains("Replace kms cluster true"));
  EXPECT_TRUE(log_.Contains("KEK kek-1 is rekeyed with KEK kek-2"));
  EXPECT_EQ(Library().GetKmsClusterId(), "kms-2");
  EXPECT_EQ(Library().GetEncryptionChanging(), true);
  EXPECT_EQ(Library().GetPreviousClientCredentials().key, kClientKey);
  const std::vector<KmsInfo> servers = Library().GetKmsServers();
  ASSERT_EQ(servers.size(), 2U);
  EXPECT_TRUE(servers[1].previous);

  EXPECT_FALSE(log_.Contains(kClientKey));
}

TEST_F(EncryptionConfigTest, TurningOffCleansUpFirstAndLeavesEraseAndClusterAlone) {
  EncryptionInfoRecord record = Wanted("kms-1", "kek-1");
  record.eraseDisksBeforeUse = 1;
  Update(record);
  Calls();

  EncryptionInfoRecord off;
  off.enabled = 0;
  off.eraseDisksBeforeUse = 0;
  off.kmsServers = std::vector<KmsInfo>{Server("kms-2")};
  Update(off);
  Strings setters;
  for (const std::string& call : Calls()) {
    if (IsSetter(call)) {
      setters.push_back(call);
    }
  }
  EXPECT_EQ(setters, (Strings{"SetKmsServers", "CleanUpEncryption", "SetEncryptionState"}));
  EXPECT_FALSE(Library().IsEncryptionEnabled());
  EXPECT_EQ(Library().GetEraseDisksBeforeUse(), true);
  EXPECT_EQ(Library().GetKmsClusterId(), "");  // Forgotten by the clean-up, never set to kms-2.
  EXPECT_TRUE(Library().GetKekId().empty());
}

TEST_F(EncryptionConfigTest, ALibraryFailureIsLoggedAndPassedOnWithEarlierStepsKept) {
  struct Case {
    const char* point;
    const char* line;
  };
  const Case cases[] = {
      {"SetClientCredentials", "Error updating client key and cert: "},
      {"SetKmsCertificates", "Failed to update updating KMS certs: "},
      {"SetKmsServers", "Error updating KMS: "},
  };
  for (const Case& test : cases) {
    Platform::Faults::Fail(std::string("xeralib.") + test.point, 1, Trunctl::kInjectXeraCtlException);
    EXPECT_EQ(Refusal([&]() { Update(Wanted("kms-1", "kek-1")); }),
              std::string("Injected failure of xeralib.") + test.point);
    EXPECT_TRUE(log_.Contains(std::string(test.line) + "Injected failure of xeralib." + test.point))
        << test.point;
  }
  // The last failure came after the KEK was set, and encryption was never switched on.
  EXPECT_EQ(Library().GetKekId(), "kek-1");
  EXPECT_FALSE(Library().IsEncryptionEnabled());

  // Other failures pass unlogged.
  Platform::Faults::Fail("xeralib.SetKekId", 1, Trunctl::kInjectXeraCtlException);
  EncryptionInfoRecord record = Wanted("kms-1", "kek-3");
  EXPECT_EQ(Refusal([&]() { Update(record); }), "Injected failure of xeralib.SetKekId");
  EXPECT_EQ(log_.Count("Injected failure of xeralib.SetKekId"), 0U);
  EXPECT_FALSE(log_.Contains(kClientKey));
}

}  // namespace
}  // namespace Xerasvc
