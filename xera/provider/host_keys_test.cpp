// The host key installed through the host agent's crypto manager, and the key checker.

#include "host_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/faults.h"
#include "config_cache.h"
#include "provider_fixture.h"
#include "xeralib/exceptions.h"

namespace Plendsvc {
namespace {

using namespace std::chrono_literals;

// The default host with one key server that answers.
ProviderTesting::ProviderOptions WithKeyServer() {
  ProviderTesting::ProviderOptions options;
  options.host.insert(1, R"("kms": [{"address": "127.0.0.1", "port": 5696}], )");
  return options;
}

class HostKeysTest : public ProviderTesting::ProviderTest {
 protected:
  HostKeysTest() : ProviderTest(WithKeyServer()) {}

  HostKeys& Keys() { return Provider().Keys(); }

  // The library's keys, from the server that answers unless told otherwise.
  void SetKeys(const std::string& hostKeyId, const std::string& address = "127.0.0.1") {
    Trunctl::Xera::XeraInfo& library = Library();
    library.SetKmsClusterId("kms-1");
    library.SetHostKeyId(hostKeyId);
    library.SetKekId("kek-1");
    Trunctl::Xera::KmsInfo server;
    server.name = "kms-a";
    server.kmsClusterId = "kms-1";
    server.address = address;
    server.port = 5696;
    library.SetKmsServers({server}, false);
    library.SetClientCredentials("client-key", "client-cert", false);
  }

  // The crypto manager's methods that the host agent was asked for since the last call.
  std::vector<std::string> CryptoCalls() {
    std::vector<std::string> calls;
    for (const SimPlend::CallEntry& call : TakeAgentCalls()) {
      if (call.targetId == "ha-crypto-manager") {
        calls.push_back(call.method);
      }
    }
    return calls;
  }
};

TEST_F(HostKeysTest, AnIncapableHostIsPreparedAndKeyedAndASafeOneChangesItsKeyByATask) {
  SetKeys("host-key-1");
  Keys().PrepareHostCryptoState();
  EXPECT_EQ(CryptoCalls(), (std::vector<std::string>{"PrepareHostCrypto", "EnableHostCrypto"}));
  EXPECT_EQ(log_.Count("Initial host key set to keyId:host-key-1 (KmsClusterId:kms-1)"), 1U);
  // The key's material travels in the request only: the record shows it masked.
  for (const std::string& line : log_.Lines()) {
    EXPECT_EQ(line.find("client-key"), std::string::npos) << line;
  }

  // The same key again: nothing to do.
  Keys().PrepareHostCryptoState();
  EXPECT_TRUE(CryptoCalls().empty());
  EXPECT_EQ(log_.Count("Host is already safe with the same key (keyId:host-key-1 KmsClusterId:kms-1)"), 1U);

  // Another key replaces it by a change task, while the configuration query still answers.
  SetKeys("host-key-2");
  Platform::Faults::Block("plend.ChangeHostKey_Task");
  auto change = std::async(std::launch::async, [&] { Keys().PrepareHostCryptoState(); });
  ASSERT_TRUE(Testing::Eventually([] { return Platform::Faults::Fired() == 1; }));
  Lindrel::Ref<Kiv::Xera::Host::ConfigInfo> config;
  Provider().GetConfig(config, false, true);
  EXPECT_TRUE(config);
  Platform::Faults::Release();
  ASSERT_EQ(change.wait_for(30s), std::future_status::ready);
  change.get();
  Platform::Faults::Reset();
  EXPECT_EQ(log_.Count("Host key changed to keyId:host-key-2 (KmsClusterId:kms-1)"), 1U);
}

TEST_F(HostKeysTest, AKeyChangeThatFailsKeepsTheKeyAndOneThatNeverEndsTimesOut) {
  SetKeys("host-key-1");
  Keys().PrepareHostCryptoState();
  ASSERT_EQ(CryptoCalls(), (std::vector<std::string>{"PrepareHostCrypto", "EnableHostCrypto"}));

  // A change task that ends in error is a warning; the host keeps its key.
  SetKeys("host-key-2");
  Platform::Faults::Fail("plend.changeKeyTask");
  Keys().PrepareHostCryptoState();
  Platform::Faults::Reset();
  EXPECT_EQ(log_.Count("Failed to change host key with error: "), 1U);
  EXPECT_EQ(log_.Count("Host key changed to"), 0U);
  SetKeys("host-key-1");
  Keys().PrepareHostCryptoState();
  EXPECT_EQ(log_.Count("Host is already safe with the same key (keyId:host-key-1 KmsClusterId:kms-1)"), 1U);

  // A task whose state never reads as final is read 41 times, 3 s apart, and then given up.
  SetKeys("host-key-2");
  Platform::Faults::Fail("plend.info", 1, 1, Platform::Faults::kForever);
  auto change = std::async(std::launch::async, [&] { Keys().PrepareHostCryptoState(); });
  for (int sleep = 1; sleep < kKeyChangePolls; ++sleep) {
    ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(kKeyChangePollSeconds))) << sleep;
  }
  ASSERT_EQ(change.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(Platform::Faults::Calls("plend.info"), static_cast<uint64_t>(kKeyChangePolls));
  Platform::Faults::Reset();
  try {
    change.get();
    FAIL() << "no fault";
  } catch (const Quelo::Fault::SystemError::Exception& error) {
    EXPECT_EQ(error.GetFault()->reason, "ChangeKey task timed out");
  }
}

TEST_F(HostKeysTest, KeysThatCannotBeUsedAreRefusedBeforeTheCryptoManagerIsAsked) {
  // No host key at all.
  try {
    Keys().PrepareHostCryptoState();
    FAIL() << "no exception";
  } catch (const Trunctl::Lib::Xera::XeraCtlException& error) {
    EXPECT_EQ(error.GetMessage(), "Host key not valid");
  }
  EXPECT_TRUE(CryptoCalls().empty());

  // A host that is not safe needs the key's material, which no server hands out.
  SetKeys("host-key-1", "127.0.0.2");
  EXPECT_THROW(Keys().PrepareHostCryptoState(), Trunctl::Lib::Xera::XeraCtlException);
  EXPECT_EQ(
      log_.Count("Failed to retrieve host key from KMS: No key management server of cluster kms-1 answers"),
      1U);
  EXPECT_EQ(CryptoCalls(), (std::vector<std::string>{"PrepareHostCrypto"}));
}

TEST_F(HostKeysTest, TheKeyCheckerStopsWhenNoKeysAreNeededAndRetriesUntilTheKekLoads) {
  // Outside a cluster nothing needs keys, and the checker is not scheduled again.
  Keys().CheckAndLoadKeys();
  EXPECT_EQ(log_.Count("No need to load keys,xeraEnabled: false, witness: false, encryption: false"), 1U);
  EXPECT_EQ(log_.Count("KEK unavailable, schedule again"), 0U);

  // An encrypted member whose server does not answer tries every 120 s.
  JoinCluster();
  Provider().Config().InvalidateHostConfig();
  Library().SetEncryptionState(true, false);
  SetKeys("host-key-1", "127.0.0.2");
  Keys().CheckAndLoadKeys();
  EXPECT_EQ(log_.Count("Ensure host crypto safe before load KEK"), 1U);
  EXPECT_EQ(log_.Count("Failed to check and load keys: No key management server of cluster kms-1 answers"),
            1U);
  EXPECT_EQ(log_.Count("KEK unavailable, schedule again"), 1U);

  // Once it answers, the next run loads the key and the checker ends.
  SetKeys("host-key-1");
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(120s));
  ASSERT_TRUE(Testing::Eventually([&] { return log_.Count("KEK retrieval done") == 1; }));
  EXPECT_EQ(log_.Count("KEK unavailable, schedule again"), 1U);
  EXPECT_EQ(CryptoCalls(), (std::vector<std::string>{"PrepareHostCrypto", "EnableHostCrypto"}));
}

}  // namespace
}  // namespace Plendsvc
