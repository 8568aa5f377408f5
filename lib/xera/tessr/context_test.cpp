// Contexts and their handles.

#include <cstdio>

#include "tessr_fixture.h"

namespace TessrTesting {
namespace {

class ContextTest : public DirectoryTest {};

TEST_F(ContextTest, HandsOutAtMost256HandlesAndTakesEachBackOnce) {
  std::vector<uint32_t> handles;
  for (int i = 0; i < 256; ++i) {
    handles.push_back(Open());
  }
  uint32_t handle = 0;
  EXPECT_EQ(TESSR_Initialize(1, nullptr, &handle), NUK_LIMIT_EXCEEDED);
  EXPECT_EQ(handle, 0xFFFFFFFF);

  // The numbers run on from wherever earlier contexts of the process left the counter.
  EXPECT_EQ(handles.back(), handles.front() + 255u);

  Testing::LogCapture log;
  Close(handles[10]);
  TESSR_Deinitialize(handles[10]);
  char doubleFree[64];
  std::snprintf(doubleFree, sizeof doubleFree, "Detected corrupt handle or double-free (%x)", handles[10]);
  EXPECT_TRUE(log.Contains(doubleFree));
  TESSR_Deinitialize(0xFFFFFFFF);
  EXPECT_TRUE(log.Contains("Invalid handle"));
  const uint32_t again = Open();
  EXPECT_EQ(again, handles[10] + 256u);
  EXPECT_EQ(TESSR_FindEntry(nullptr, 0, nullptr, 0), NUK_BAD_PARAM);
}

TEST_F(ContextTest, JoinsAnOpenContextOnlyWithThePollThread) {
  Open();
  Testing::LogCapture log;
  uint32_t handle;
  int32_t device;
  EXPECT_EQ(TESSR_Initialize(0, &device, &handle), NUK_BAD_PARAM);
  EXPECT_TRUE(log.Contains("Requested multiple init without poll thread"));
  EXPECT_EQ(TESSR_Initialize(0, nullptr, &handle), NUK_BAD_PARAM);
  EXPECT_EQ(TESSR_Initialize(1, nullptr, nullptr), NUK_BAD_PARAM);
  const uint32_t second = Open();
  EXPECT_NE(second, handles_.front());
}

TEST_F(ContextTest, OnlyAStartFlagOfOneStartsThePollThread) {
  uint32_t handle;
  EXPECT_EQ(TESSR_Initialize(2, nullptr, &handle), NUK_BAD_PARAM);
  int32_t device = -1;
  ASSERT_EQ(TESSR_Initialize(2, &device, &handle), NUK_OK);
  handles_.push_back(handle);
  EXPECT_GE(device, 0);
  // No thread runs, so the context cannot be joined.
  EXPECT_EQ(TESSR_Initialize(1, nullptr, &handle), NUK_BAD_PARAM);
}

TEST_F(ContextTest, PrivateContextsAreTheirOwn) {
  Put(Header(Self(), 4, Testing::Uuid(1), 5));
  TESSRContext* first = nullptr;
  TESSRContext* second = nullptr;
  uint32_t firstHandle;
  uint32_t secondHandle;
  EXPECT_EQ(TESSRMI_Initialize(1, nullptr, 1, nullptr, &firstHandle, nullptr), NUK_BAD_PARAM);
  ASSERT_EQ(TESSRMI_Initialize(1, nullptr, 1, nullptr, &firstHandle, &first), NUK_OK);
  ASSERT_EQ(TESSRMI_Initialize(1, nullptr, 1, directory_.SocketPath().c_str(), &secondHandle, &second),
            NUK_OK);
  EXPECT_NE(first, second);

  TESSRQuery query = Query(Self(), 4, Testing::Uuid(1), 0, 5);
  EXPECT_EQ(TESSRMI_FindEntry(first, &query, 0, nullptr, 0), NUK_OK);
  EXPECT_EQ(TESSR_FindEntry(&query, 0, nullptr, 0), NUK_NOT_INITIALIZED);
  TESSRMI_Deinitialize(first, firstHandle);
  EXPECT_EQ(TESSRMI_FindEntry(second, &query, 0, nullptr, 0), NUK_OK);
  TESSRMI_Deinitialize(second, secondHandle);
}

TEST_F(ContextTest, AForcedShutdownTakesEveryHandle) {
  Open();
  Open();
  TESSRContext* context = nullptr;
  uint32_t handle;
  ASSERT_EQ(TESSRMI_Initialize(1, nullptr, 0, nullptr, &handle, &context), NUK_OK);
  TESSRMI_DeinitializeEx(context, handle, 1);
  TESSRQuery query = Query(Self(), 4, Testing::Uuid(1), 0, 5);
  // The other handles went with it, so nothing passes the guard on the closed device.
  EXPECT_EQ(TESSR_FindEntry(&query, 0, nullptr, 0), NUK_NOT_INITIALIZED);
  handles_.clear();
}

TEST_F(ContextTest, ReportsADeviceThatCannotBeOpened) {
  Testing::LogCapture log;
  TESSRContext* context;
  uint32_t handle;
  EXPECT_EQ(TESSRMI_Initialize(1, nullptr, 1, "/dev/tessr-absent", &handle, &context), NUK_FAILURE);
  EXPECT_TRUE(log.Contains("open(/dev/tessr-absent): "));
}

}  // namespace
}  // namespace TessrTesting
