// Failures of the device's calls: each is logged, reported and leaves nothing behind.

#include <functional>

#include "base/faults.h"
#include "recorder.h"
#include "tessr_fixture.h"

namespace TessrTesting {
namespace {

using Platform::Faults::Fail;

class FaultsTest : public DirectoryTest {};

TEST_F(FaultsTest, ARefusedRequestIsLoggedAndLeavesNoRecord) {
  const uint32_t handle = Open();
  Recorder heard;
  TESSREntryHeader entry = Header(kTessrLocalNodeUuid, 4, Testing::Uuid(1), 0);
  const TESSRQuery query = Query(Self(), 4, {}, 0x0A);
  uint8_t key[33] = {};
  struct Case {
    const char* point;
    std::function<NUK_ReturnStatus()> call;
    const char* warning;
  };
  const Case cases[] = {
      {"tessrdev.Control.SUBSCRIBE", [&] { return TESSR_Subscribe(&query, Recorder::Notify, &heard); },
       "ioctl(SUBSCRIBE) returned -1: "},
      {"tessrdev.Control.ADD_ENTRY", [&] { return TESSR_AddEntry(&entry, Recorder::Written, &heard); },
       "ioctl(ADD_ENTRY) returned -1: "},
      {"tessrdev.Control.ENTRY_DELETE", [&] { return TESSR_DeleteEntry(&entry, Recorder::Written, &heard); },
       "ioctl(ENTRY_DELETE) returned -1: "},
      {"tessrdev.Control.PROMOTE_NODE_VERSION",
       [&] { return TESSR_PromoteNodeVersion(1, Recorder::Requested, &heard); },
       "ioctl(PROMOTE_NODE_VERSION) returned -1: "},
      {"tessrdev.Control.NOTIFY_CONFIG_CHANGE",
       [&] { return TESSR_NotifyConfigChange(Recorder::Requested, &heard); },
       "ioctl(NOTIFY_CONFIG_CHANGE) returned -1: "},
      {"tessrdev.Control.FIND_ASYNC",
       [&] {
         return TESSR_FindEntryAsync(
             key, 0, [](void*, const TESSREntryHeader*, uint32_t, NUK_ReturnStatus) { ADD_FAILURE(); },
             nullptr);
       },
       "ioctl returned -1: "},
  };
  for (const Case& c : cases) {
    Testing::LogCapture log;
    Fail(c.point);
    EXPECT_EQ(c.call(), NUK_FAILURE) << c.point;
    EXPECT_TRUE(log.Contains(c.warning)) << c.point;
  }
  // Nothing is pending: the shutdown calls nobody back.
  Close(handle);
  EXPECT_TRUE(heard.All().empty());
}

TEST_F(FaultsTest, AWaitWhoseUnsubscriptionIsRefusedStillReturns) {
  Open();
  Put(Header(Self(), 4, Testing::Uuid(1), 0));
  const TESSRQuery present = Query(Self(), 4, Testing::Uuid(1), kTessrQueryAnyRevision);
  Testing::LogCapture log;
  Fail("tessrdev.Control.UNSUBSCRIBE");
  EXPECT_EQ(TESSR_WaitForEntry(&present, 0), NUK_OK);
  EXPECT_TRUE(log.Contains("ioctl(UNSUBSCRIBE) returned -1: "));
  // The detached record no longer counts as the same subscription, and hears nothing more.
  EXPECT_EQ(TESSR_WaitForEntry(&present, 0), NUK_OK);
  Put(Header(Self(), 4, Testing::Uuid(1), 0));
}

TEST_F(FaultsTest, AFailedGreetingLeavesTheContextClosedAndAFailedMappingLeavesItUnmapped) {
  Testing::LogCapture log;
  uint32_t handle;
  Fail("tessrdev.Control.HANDSHAKE");
  EXPECT_EQ(TESSR_Initialize(1, nullptr, &handle), NUK_FAILURE);
  EXPECT_TRUE(log.Contains("ioctl(HANDSHAKE) returned -1: "));
  EXPECT_TRUE(Testing::Eventually([&] { return Control().Statistics().devices == 0; }));

  Fail("tessrdev.Control.MAP_ARENA");
  Open();
  EXPECT_TRUE(log.Contains("ioctl(MAP_ARENA) returned -1: "));
  TESSRQuery query = Query(Self(), 4, Testing::Uuid(1), 0, 1);
  EXPECT_EQ(TESSR_FindEntry(&query, 0, nullptr, 0), NUK_SHUTTING_DOWN);
  uint32_t status = 0;
  ASSERT_EQ(TESSR_GetStatus(&status), NUK_OK);
  EXPECT_EQ(status, kTessrStatusActive);
  // The next status event that finds the directory active maps it.
  ASSERT_EQ(Control().Deactivate(), NUK_OK);
  ASSERT_EQ(Control().Activate(), NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return TESSR_FindEntry(&query, 0, nullptr, 0) == NUK_NOT_FOUND; }));
}

TEST_F(FaultsTest, TheDirectoryRefusingTheMappingLeavesTheContextOpenAndUnmapped) {
  struct Case {
    TESSROperation operation;
    NUK_ReturnStatus status;
    const char* warning;  // null: none, for an inactive directory's answer
  };
  const Case cases[] = {
      {TESSROperation::GET_SELF_UUID, NUK_NO_RESOURCES, "ioctl(GET_SELF_UUID) failed: "},
      {TESSROperation::GET_SELF_UUID, NUK_SHUTTING_DOWN, nullptr},
      {TESSROperation::MAP_ARENA, NUK_NO_RESOURCES, "ioctl(MAP_ARENA) failed: "},
      {TESSROperation::MAP_ARENA, NUK_SHUTTING_DOWN, nullptr},
  };
  TESSRQuery query = Query(Self(), 4, Testing::Uuid(1), 0, 1);
  for (const Case& c : cases) {
    const char* name = c.warning != nullptr ? c.warning : "quiet";
    Testing::LogCapture log;
    ASSERT_EQ(Control().InjectStatus(c.operation, SimTessr::InjectionStage::kRequest, c.status), NUK_OK);
    const uint32_t handle = Open();
    EXPECT_EQ(TESSR_FindEntry(&query, 0, nullptr, 0), NUK_SHUTTING_DOWN) << name;
    if (c.warning != nullptr) {
      EXPECT_TRUE(log.Contains(c.warning)) << name;
    } else {
      EXPECT_FALSE(log.Contains("ioctl(")) << name;
    }
    Close(handle);
  }

  Testing::LogCapture log;
  ASSERT_EQ(Control().InjectStatus(TESSROperation::HANDSHAKE, SimTessr::InjectionStage::kRequest,
                                   NUK_NOT_SUPPORTED),
            NUK_OK);
  uint32_t handle;
  EXPECT_EQ(TESSR_Initialize(1, nullptr, &handle), NUK_NOT_SUPPORTED);
  EXPECT_TRUE(log.Contains("ioctl(HANDSHAKE) failed: "));
  EXPECT_EQ(TESSR_FindEntry(&query, 0, nullptr, 0), NUK_NOT_INITIALIZED);
}

}  // namespace
}  // namespace TessrTesting
