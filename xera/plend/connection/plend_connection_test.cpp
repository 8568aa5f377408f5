#include "xeraplend/plend_connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lindrel/app.h"
#include "lindrel/exception.h"
#include "plendtesting/local_agent.h"
#include "quelo/primitive.h"

namespace XeraMgmt {
namespace {

const std::map<std::string, std::string> kDaemonContext = {{"realUser", "xeramgmtd"}};

Quelo::MoRef* RefOf(Quelo::ManagedObject* stub) { return stub->_GetRef(); }

TEST(PlendConnectionTest, EachGetterMakesItsStubOnceForItsObject) {
  PlendTesting::LocalAgent agent;
  PlendConnection* connection = PlendConnection::GetInstance();
  struct Row {
    std::function<Quelo::ManagedObject*()> get;
    const char* id;
    const char* wireType;
  };
  const std::vector<Row> rows = {
      {[&] { return connection->GetPlendsvcManager(); }, "ha-internalsvc-plendsvcmgr",
       "PlendPlendsvcManager"},
      {[&] { return connection->GetNetworkSystem(); }, "networkSystem", "HostNetworkSystem"},
      {[&] { return connection->GetStorageSystem(); }, "storageSystem", "HostStorageSystem"},
      {[&] { return connection->GetOptionManager(); }, "ha-adv-options", "OptionManager"},
      {[&] { return connection->GetTaskManager(); }, "ha-taskmgr", "TaskManager"},
      {[&] { return connection->GetDatastoreSystem(); }, "ha-datastoresystem", "HostDatastoreSystem"},
      {[&] { return connection->GetCryptoManager(); }, "ha-crypto-manager", "CryptoManagerHost"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    Quelo::ManagedObject* stub = row.get();
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(row.get(), stub);
    EXPECT_EQ(RefOf(stub)->GetValue(), row.id);
    EXPECT_EQ(RefOf(stub)->GetTypeName(), row.wireType);
    const auto* impl = dynamic_cast<Quelo::StubImpl*>(stub);
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->_GetRequestContext()->values, kDaemonContext);
  }
  EXPECT_EQ(PlendConnection::GetInstance(), connection);
}

TEST(PlendConnectionTest, CallsReachTheAgentLoggedInAsTheDaemonForTheDaemon) {
  PlendTesting::LocalAgent agent;
  PlendConnection* connection = PlendConnection::GetInstance();
  Lindrel::Ref<Kiv::TaskInfo> info;
  connection->GetTaskManager()->CreateTask("XeraSystem.addDisks", info);
  connection->GetPlendsvcManager()->UpdateXeraProperty("xera.maintenance",
                                                       Lindrel::MakeRef<Quelo::Primitive<std::string>>("on"));

  std::vector<SimPlend::CallEntry> calls = agent.TakeCalls();
  // The login finds the session manager through the service instance first.
  std::erase_if(calls, [](const SimPlend::CallEntry& call) {
    return call.targetType == "ServiceInstance" || call.targetType == "SessionManager";
  });
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].method, "CreateTask");
  EXPECT_EQ(calls[1].method, "UpdateXeraProperty");
  for (const SimPlend::CallEntry& call : calls) {
    EXPECT_EQ(call.context, kDaemonContext) << call.method;
    EXPECT_EQ(call.user, "xeramgmtd") << call.method;
    EXPECT_EQ(call.refusal, "") << call.method;
  }
}

TEST(PlendConnectionTest, RacingFirstCallsShareOneConnection) {
  PlendTesting::LocalAgent agent;
  std::vector<PlendConnection*> seen(8);
  std::vector<std::thread> threads;
  for (PlendConnection*& slot : seen) {
    threads.emplace_back([&slot] { slot = PlendConnection::GetInstance(); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (PlendConnection* connection : seen) {
    EXPECT_EQ(connection, seen.front());
  }
}

TEST(PlendConnectionTest, AFailedConnectionInstallsNothingAndTheNextCallTriesAgain) {
  PlendTesting::LocalAgent agent;
  const Lindrel::Ref<Lindrel::Service::ConfigView> settings =
      Lindrel::Service::GetApp()->GetConfig()->GetRootView();
  const int64_t port = settings->GetInt64("plend/httpPort", 0);
  settings->SetInt64("plend/httpPort", 0);
  EXPECT_THROW(PlendConnection::GetInstance(), Lindrel::InvalidArgumentException);
  EXPECT_EQ(PlendConnection::GetExistingInstance(), nullptr);

  settings->SetInt64("plend/httpPort", port);
  Lindrel::Ref<Kiv::TaskInfo> info;
  PlendConnection::GetInstance()->GetTaskManager()->CreateTask("XeraSystem.addDisks", info);
  EXPECT_FALSE(info->key.empty());
  EXPECT_EQ(PlendConnection::GetExistingInstance(), PlendConnection::GetInstance());
}

TEST(PlendConnectionTest, AfterDisconnectCachedStubsStayAndNothingReconnects) {
  PlendTesting::LocalAgent agent;
  PlendConnection* connection = PlendConnection::GetInstance();
  Kiv::TaskManager* manager = connection->GetTaskManager();
  connection->Disconnect();
  connection->Disconnect();

  EXPECT_EQ(connection->GetTaskManager(), manager);
  EXPECT_EQ(PlendConnection::GetInstance(), connection);
  Lindrel::Ref<Kiv::TaskInfo> info;
  EXPECT_THROW(manager->CreateTask("XeraSystem.addDisks", info), Lindrel::InvalidStateException);
  EXPECT_THROW(connection->GetNetworkSystem(), Lindrel::InvalidStateException);
  std::vector<SimPlend::CallEntry> calls = agent.TakeCalls();
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace XeraMgmt
