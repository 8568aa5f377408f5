/*
 * Checks the functions around the library bridge from the outside: disk name parsing, SOAP text
 * for results and faults, fault merging, exception conversion, the timed operation lock, creation
 * of the manager, the system session and node counts. The first helpers build faults with known
 * message keys and read those keys back, so that merging and serializing can be compared as plain
 * string lists. Several cases touch state that belongs to the whole process, namely the log level,
 * the clock, the adapter server and the manager. The first three are put back at the end of the
 * case that changes them, while a manager once made stays.
 */
#include "xeraplend/xera_lib_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/clock.h"
#include "quelo/authorization.h"
#include "quelo/soap.h"
#include "testing/support.h"
#include "xeralib/xera_info.h"

namespace Xerasvc {
namespace {

using Lindrel::Ref;
using namespace Trunctl::Lib::Xera;

const Lindrel::Service::Logger& Log() { return *Lindrel::Service::Logger::sDefaultLogger; }

// Appends to the very fault it is given and returns the same reference, so a fault can be made and
// filled in one expression.
Ref<Quelo::MethodFault> WithMessages(Ref<Quelo::MethodFault> fault, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    fault->GetFaultMessage()->Append(MakeFaultMessage(key));
  }
  return fault;
}

std::vector<std::string> MessageKeys(const Quelo::MethodFault& fault) {
  std::vector<std::string> keys;
  // The null test sits in the loop condition and runs before GetSize, so a fault that never got a
  // message list gives an empty vector.
  for (size_t i = 0; fault.faultMessage != nullptr && i < fault.faultMessage->GetSize(); ++i) {
    keys.push_back(fault.faultMessage->Get(i)->key);
  }
  return keys;
}

TEST(XeraLibManagerTest, LostDiskNamesGiveTheirUuidOnlyAtFullLength) {
  const std::string uuid = "52a1f9a0-1b2c-4d5e-8f90-0123456789ab";
  EXPECT_TRUE(IsXeraUuidName("xera:" + uuid));
  EXPECT_EQ(XeraUuidFromName("xera:" + uuid), uuid);
  // The UUID has 36 characters. Dropping the first leaves 35 and the extra "0" below makes 37;
  // both must give an empty string, not a shortened or partly matched UUID.
  EXPECT_EQ(XeraUuidFromName("xera:" + uuid.substr(1)), "");
  EXPECT_EQ(XeraUuidFromName("xera:" + uuid + "0"), "");
  EXPECT_FALSE(IsXeraUuidName("naa.5000c500a1b2c3d4"));
  EXPECT_EQ(XeraUuidFromName("naa.5000c500a1b2c3d4"), "");
}

TEST(XeraLibManagerTest, ResultAndFaultAreAppendedAsSoapTextAndAbsentOnesOnlyLogged) {
  const Testing::LogCapture log;
  // Starts non-empty to show that an absent result leaves the caller's text as it was instead of
  // clearing it.
  std::string resultText = "kept";
  std::string faultText;
  SerializeResultAndFault(Log(), resultText, faultText, nullptr, nullptr);
  EXPECT_EQ(resultText, "kept");
  EXPECT_EQ(faultText, "");
  EXPECT_TRUE(log.Contains("No result. Operation failed."));
  EXPECT_TRUE(log.Contains("No fault. Operation completed successfully"));

  Ref<Kiv::Xera::Host::DiskMapping> mapping = Lindrel::MakeRef<Kiv::Xera::Host::DiskMapping>();
  mapping->ssd = Lindrel::MakeRef<Kiv::Host::ScsiDisk>();
  mapping->ssd->canonicalName = "naa.ssd1";
  const Ref<Quelo::MethodFault> fault = WithMessages(Lindrel::MakeRef<Kiv::Fault::XeraFault>(), {"a.b"});
  // Emptied first, because text left in front of the SOAP document would stop it from being
  // decoded.
  resultText.clear();
  SerializeResultAndFault(Log(), resultText, faultText, mapping, fault);
  EXPECT_EQ(DecodeDiskMapping(resultText)->ssd->canonicalName, "naa.ssd1");
  const Ref<Quelo::Any> decoded = Quelo::DeserializeObjectFromSoap(faultText);
  // A fatal check, since the unchecked cast in the next statement relies on a decoded object that
  // is not null and is a fault.
  ASSERT_NE(dynamic_cast<Kiv::Fault::XeraFault*>(decoded.Get()), nullptr);
  EXPECT_EQ(MessageKeys(static_cast<Quelo::MethodFault&>(*decoded)), std::vector<std::string>{"a.b"});
}

TEST(XeraLibManagerTest, MergingKeepsOneFaultAndFoldsSeveralIntoAXeraFaultWithAllMessages) {
  Ref<Quelo::MethodFault> accumulated;
  const Ref<Quelo::MethodFault> first = WithMessages(Lindrel::MakeRef<Kiv::Fault::DiskIsUSB>(), {"one"});
  MergeFault(first, accumulated);
  // Compares pointers: a single fault is handed on as the same object, with its own type, and is
  // not wrapped or copied.
  EXPECT_EQ(accumulated.Get(), first.Get());

  // This fault carries no message of its own, so it adds nothing to the key list, yet it still
  // counts as a second fault and forces the fold.
  MergeFault(Lindrel::MakeRef<Quelo::Fault::InvalidArgument>(), accumulated);
  MergeFault(WithMessages(Lindrel::MakeRef<Kiv::Fault::XeraFault>(), {"two", "three"}), accumulated);
  ASSERT_EQ(accumulated->_GetType()->GetName(), std::string("kiv.fault.XeraFault"));
  EXPECT_EQ(MessageKeys(*accumulated), (std::vector<std::string>{"one", "two", "three"}));
  // The fold has to build a new object. Appending to the accumulated fault in place would also
  // change `first`, which is the same object after the first merge and still belongs to the
  // caller.
  EXPECT_EQ(MessageKeys(*first), std::vector<std::string>{"one"});
}

TEST(XeraLibManagerTest, LibraryExceptionsBecomeTheirDiskFaults) {
  // One row of the table. `raise` throws the concrete exception, so that the handler below catches
  // it by its base class and the conversion has to tell the types apart by itself.
  struct Case {
    std::function<void()> raise;
    const char* fault;
    const char* device;  // null for a SystemError, whose reason is the message
  };
  // In the rows for plain XeraDiskFault the device field is expected to hold the exception's
  // message and not its device, so the rescan error gives "gone" and not "naa.3". The rows for the
  // more specific faults expect the device name. A general storage exception ends as a SystemError
  // even though it names a device.
  const std::vector<Case> cases = {
      {[] { throw XeraExceptionHasPartition("has partitions", "naa.1"); }, "kiv.fault.DiskHasPartitions",
       "naa.1"},
      {[] { throw XeraExceptionLastRemainingHDD("last", "naa.2"); }, "kiv.fault.DiskIsLastRemainingNonSSD",
       "naa.2"},
      {[] { throw XeraExceptionRescanError("gone", "naa.3"); }, "kiv.fault.XeraDiskFault", "gone"},
      {[] { throw XeraExceptionRemoveMappingAutoModeEnabled("auto", "naa.4"); }, "kiv.fault.XeraDiskFault",
       "auto"},
      {[] { throw XeraExceptionRemoveDiskAutoModeEnabled("auto 2", "naa.5"); }, "kiv.fault.XeraDiskFault",
       "auto 2"},
      {[] { throw XeraExceptionIncompatibleDiskMapping("kind", "naa.6"); },
       "kiv.fault.XeraIncompatibleDiskMapping", "naa.6"},
      {[] { throw XeraStorageException("other disk failure", "naa.7"); }, "ixdal.fault.SystemError", nullptr},
      {[] { throw XeraCtlException("refused"); }, "ixdal.fault.SystemError", nullptr},
  };
  for (const Case& each : cases) {
    // Begins as a fault that no row expects, so a conversion that leaves its output untouched
    // fails the type check.
    Ref<Quelo::MethodFault> fault = Lindrel::MakeRef<Quelo::Fault::NotImplemented>();
    try {
      each.raise();
    } catch (const XeraCtlException& exception) {
      ConvertXeraCtlException(exception, fault);
      SCOPED_TRACE(exception.GetMessage());
      // Fatal on purpose: the casts below are unchecked and are valid only when the type name has
      // matched.
      ASSERT_EQ(fault->_GetType()->GetName(), std::string(each.fault));
      if (each.device != nullptr) {
        EXPECT_EQ(static_cast<Kiv::Fault::XeraDiskFault&>(*fault).device, each.device);
      } else {
        EXPECT_EQ(static_cast<Quelo::Fault::SystemError&>(*fault).reason, exception.GetMessage());
      }
    }
  }
}

TEST(XeraLibManagerTest, TheOperationLockTimesOutAfter240SecondsAndIsFreedOnEveryExit) {
  // The level holds for the whole process, so the last line of this test sets it to kInfo again.
  Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kTrivia);
  const Testing::LogCapture log;
  Platform::TimedMutex lock("test.operation");
  {
    XeraSynchronized held(lock, Log(), kOperationLockSeconds);
    // The second attempt needs a thread of its own, because the holder's thread would be refused
    // at once instead of waiting. The future is declared after `held`, so it is destroyed first,
    // and its destructor waits for the thread; the waiter therefore cannot outlive the lock that
    // it refers to.
    std::future<std::string> waiter = std::async(std::launch::async, [&] {
      try {
        XeraSynchronized second(lock, Log(), kOperationLockSeconds);
        return std::string("taken");
      } catch (const Kiv::Fault::Timedout::Exception&) {
        return std::string("timed out");
      }
    });
    // With the clock frozen and moved by hand, the full timeout passes without the test really
    // waiting for it.
    Platform::Clock::Freeze();
    ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(kOperationLockSeconds)));
    // Returns only when the waiter has ended, so the log line checked below has been written by
    // then.
    EXPECT_EQ(waiter.get(), "timed out");
    Platform::Clock::Resume();
    EXPECT_TRUE(log.Contains("Exit XeraSynchronized timeout"));
  }
  EXPECT_FALSE(lock.IsLocked());

  try {
    XeraSynchronized held(lock, Log(), kOperationLockSeconds);
    // Unwinding destroys `held` before the handler runs, so the lock must already be free there
    // and the original exception must arrive unchanged.
    throw XeraCtlException("failed inside");
  } catch (const XeraCtlException& failure) {
    EXPECT_EQ(failure.GetMessage(), "failed inside");
  }
  EXPECT_FALSE(lock.IsLocked());

  // After the explicit release the destructor still runs at the end of the test. It must not try
  // to unlock again and throw, since an exception leaving a destructor ends the process.
  XeraSynchronized released(lock, Log(), kOperationLockSeconds);
  released.Release();
  EXPECT_FALSE(lock.IsLocked());
  try {
    released.Release();
    ADD_FAILURE() << "a second release went through";
  } catch (const XeraCtlException& failure) {
    EXPECT_EQ(failure.GetMessage(), "pthread_mutex_unlock failed");
  }
  Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kInfo);
}

TEST(XeraLibManagerTest, AThreadThatHoldsTheLockIsRefusedAtOnce) {
  Platform::TimedMutex lock("test.operation");
  XeraSynchronized held(lock, Log(), kOperationLockSeconds);
  try {
    // Same thread, same lock: the attempt must fail with a library exception and not a timeout.
    // The clock is not frozen in this test, so an attempt that waited would hold it up for the
    // full period.
    XeraSynchronized again(lock, Log(), kOperationLockSeconds);
    ADD_FAILURE() << "the lock was taken twice";
  } catch (const XeraCtlException& failure) {
    EXPECT_EQ(failure.GetMessage(), "pthread_mutex_timedlock failed");
  }
  // The refused attempt must not free the lock on its way out, since the first holder still owns
  // it.
  EXPECT_TRUE(lock.IsLocked());
}

TEST(XeraLibManagerTest, TheBridgeIsMadeOnceAndASecondCreationStopsTheProcess) {
  const Testing::LogCapture log;
  std::shared_ptr<Trunctl::Xera::XeraInfo> library = std::make_shared<Trunctl::Xera::XeraInfo2>();
  // Holds only while nothing earlier in the process has made the manager, so another test that
  // creates it must not run before this one.
  EXPECT_EQ(GetXeraManager(), nullptr);
  // A null library pointer is answered with false and leaves no half-made manager, so the proper
  // creation below still counts as the first.
  EXPECT_FALSE(InitXeraManager(nullptr));
  EXPECT_EQ(GetXeraManager(), nullptr);
  ASSERT_TRUE(InitXeraManager(&library));
  ASSERT_NE(GetXeraManager(), nullptr);
  EXPECT_EQ(GetXeraManager()->GetLibrary(), library);
  EXPECT_EQ(GetXeraManager()->GetLogger().GetName(), "XeraPluginMgr");
  EXPECT_TRUE(log.Contains("CreateXeraManagerImpl instantiated nukernel provider."));
  // The death test runs its statement in a child process, so the abort there leaves this process
  // and its manager alone. The pattern is matched against what the child writes to standard error.
  EXPECT_DEATH(InitXeraManager(&library), "VERIFY .*xera_lib_manager.cpp");
}

TEST(XeraLibManagerTest, TheSystemSessionIsOneLocalLoginOfTheProcessAdapterServer) {
  Ref<Lindrel::Session> session;
  try {
    // No adapter server is registered yet, so the call must fail with a SystemError instead of
    // returning an empty session.
    GetSystemSession(session);
    ADD_FAILURE() << "a session without an adapter server";
  } catch (const Quelo::Fault::SystemError::Exception& failure) {
    EXPECT_EQ(failure.GetFault()->reason, "Failed to get authorized instance.");
  }
  const Ref<Quelo::AdapterServer> server = Quelo::CreateDefaultAdapterServer();
  Quelo::SetAdapterServer(server);
  GetSystemSession(session);
  ASSERT_NE(session, nullptr);
  const auto* login = dynamic_cast<Quelo::AuthorizedConnection*>(session->GetAuthData().Get());
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->GetUserName(), "System");
  EXPECT_TRUE(login->IsLocal());
  EXPECT_EQ(login->GetToken(), "");

  Platform::Clock::Freeze();
  // Two hours of idle time followed by an expiry run must not remove the system session. The
  // second request then has to return the same session and not log in anew.
  Platform::Clock::Advance(std::chrono::hours(2));
  server->GetSessions()->Expire();
  Ref<Lindrel::Session> again;
  GetSystemSession(again);
  EXPECT_EQ(again, session);
  EXPECT_EQ(server->GetSessions()->Find(session->GetId()), session);
  Platform::Clock::Resume();
  // Unregisters the server so that later tests in the process start without one.
  Quelo::SetAdapterServer(nullptr);
}

TEST(XeraLibManagerTest, NodeCountsReadTheMemberListsAndZeroWithoutThem) {
  EXPECT_EQ(RuntimeInfoNodeCount(nullptr), 0);
  EXPECT_EQ(HostStatusNodeCount(nullptr), 0);
  Ref<Kiv::Xera::Host::XeraRuntimeInfo> info = Lindrel::MakeRef<Kiv::Xera::Host::XeraRuntimeInfo>();
  // The object exists but its member list has not been filled, which counts as zero just like a
  // null object.
  EXPECT_EQ(RuntimeInfoNodeCount(info), 0);
  info->GetMembershipList()->Append(Lindrel::MakeRef<Kiv::Xera::Host::MembershipInfo>());
  info->GetMembershipList()->Append(Lindrel::MakeRef<Kiv::Xera::Host::MembershipInfo>());
  EXPECT_EQ(RuntimeInfoNodeCount(info), 2);
  Ref<Kiv::Xera::Host::ClusterStatus> status = Lindrel::MakeRef<Kiv::Xera::Host::ClusterStatus>();
  status->GetMemberUuid()->Append("a");
  EXPECT_EQ(HostStatusNodeCount(status), 1);
}

}  // namespace
}  // namespace Xerasvc
