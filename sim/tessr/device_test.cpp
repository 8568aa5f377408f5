// The directory device itself: its descriptor, its transport failures and fault points, and the
// directory served by another process.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/faults.h"
#include "raw_device.h"
#include "simtessr/test_directory.h"
#include "testing/support.h"

extern char** environ;

namespace SimTessr {
namespace {

// A poll that must find nothing waits this whole time, while one that finds an event returns at
// once.
constexpr int kQuietMilliseconds = 50;

// Neither readable nor writable, nor hung up: a poll thread that asks for both sleeps.
void ExpectIdle(int fd) {
  // A result of 0 rules out a hang-up or error too, because poll reports POLLHUP and POLLERR even
  // when they are not asked for.
  pollfd polled{fd, POLLIN | POLLOUT, 0};
  EXPECT_EQ(poll(&polled, 1, kQuietMilliseconds), 0) << "revents " << polled.revents;
}

TEST(Device, ItsDescriptorIsAPipeThatIsNeverWritableNorHungUp) {
  // Held in an optional so that the directory can be destroyed halfway through while the device
  // stays open.
  std::optional<TestDirectory> directory(std::in_place);
  RawDevice device;
  ASSERT_GE(device.Fd(), 0);
  ExpectIdle(device.Fd());
  ASSERT_EQ(device.Handshake(), NUK_OK);
  pollfd polled{device.Fd(), POLLIN | POLLOUT, 0};
  ASSERT_EQ(poll(&polled, 1, kQuietMilliseconds), 1);
  // Equality, not a bit test: POLLOUT or POLLHUP beside POLLIN would fail here.
  EXPECT_EQ(polled.revents, POLLIN);
  ASSERT_TRUE(device.Read().has_value());
  ExpectIdle(device.Fd());
  directory.reset();
  ExpectIdle(device.Fd());
  EXPECT_EQ(device.Handshake(), NUK_FAILURE) << "the directory has gone";
  EXPECT_EQ(errno, EPIPE);
}

TEST(Device, TransportFailuresGiveMinusOneAndErrno) {
  // Cleared first so that the ENOENT below can come only from this open.
  errno = 0;
  EXPECT_EQ(TessrDev_Open("/dev/tessr", O_RDWR | O_NONBLOCK), -1) << "nothing serves it";
  EXPECT_EQ(errno, ENOENT);
  TestDirectory directory;
  EXPECT_EQ(TessrDev_Open("/dev/tessr", O_RDONLY), -1);
  EXPECT_EQ(errno, EINVAL);
  RawDevice device;
  TESSRRequest request{static_cast<uint32_t>(TESSROperation::UNMAP_ARENA), NUK_NOT_INITIALIZED, 0, 0};
  EXPECT_EQ(TessrDev_Control(device.Fd() + 100, kTessrRequestCode, &request), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(TessrDev_Control(device.Fd(), kTessrRequestCode + 1, &request), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(TessrDev_Control(device.Fd(), kTessrRequestCode, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  // The device operations run from 1 to 13, so 14 is the first number past them.
  request.operation = 14;
  EXPECT_EQ(TessrDev_Control(device.Fd(), kTessrRequestCode, &request), -1);
  EXPECT_EQ(errno, EINVAL);
  // Declares 60 bytes of payload at a null address.
  request = {static_cast<uint32_t>(TESSROperation::SUBSCRIBE), NUK_NOT_INITIALIZED, 60, 0};
  EXPECT_EQ(TessrDev_Control(device.Fd(), kTessrRequestCode, &request), -1) << "no payload";
  EXPECT_EQ(errno, EFAULT);
  // A failed transport call reports through errno alone; the status keeps the value that the
  // caller put there.
  EXPECT_EQ(request.status, NUK_NOT_INITIALIZED) << "untouched";
  EXPECT_EQ(TessrDev_Close(device.Fd() + 100), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(Device, EachCallPassesANamedFaultPoint) {
  TestDirectory directory;
  // The fault must be used up by this one open, since RawDevice opens the same path next and has
  // to succeed.
  Platform::Faults::Fail("tessrdev.Open", 1, EACCES);
  EXPECT_EQ(TessrDev_Open("/dev/tessr", O_RDWR), -1);
  EXPECT_EQ(errno, EACCES);
  RawDevice device;
  ASSERT_EQ(device.Handshake(), NUK_OK);
  ASSERT_TRUE(device.Read().has_value());
  // The point's name includes the operation, so the handshake and the read before it are
  // unaffected.
  Platform::Faults::Fail("tessrdev.Control.SUBSCRIBE", 1, EIO);
  EXPECT_EQ(device.Subscribe(1, QueryOf({}, TESSREntryType::DISK, {}, kTessrQueryAnyOwner)), NUK_FAILURE);
  EXPECT_EQ(errno, EIO);
  // A subscription that had reached the directory would have queued NUK_IS_ENABLED for this
  // device.
  EXPECT_FALSE(device.Next(std::chrono::milliseconds(kQuietMilliseconds)).has_value())
      << "the directory never saw it";
  // Calls are counted at a point even when no fault was set there.
  EXPECT_EQ(Platform::Faults::Calls("tessrdev.Control.HANDSHAKE"), 1u);
  Platform::Faults::Fail("tessrdev.Close", 1, EINTR);
  EXPECT_EQ(TessrDev_Close(device.Fd()), -1);
  EXPECT_EQ(errno, EINTR);
}

TEST(Device, TheDirectoryServesThePathThatTessrChardevNames) {
  // Set before the directory is built, because DevicePath reads the variable when the engine
  // chooses its socket.
  setenv("TESSR_CHARDEV", "/var/run/drumel/tessr", 1);
  TestDirectory directory;
  EXPECT_EQ(directory.SocketPath(), Testing::RootPath() + "/var/run/drumel/tessr");
  const int fd = TessrDev_Open("/var/run/drumel/tessr", O_RDWR | O_NONBLOCK);
  // Cleared before the assertion, so that a failed open cannot leave the variable set for the
  // tests that follow.
  unsetenv("TESSR_CHARDEV");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(TessrDev_Close(fd), 0);
}

// The program serves another process's devices and stops on SIGTERM.
TEST(Device, TheDirectoryProgramServesOtherProcesses) {
  // The link leads to the running test binary; the program is expected in the same directory.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tessr-sim";
  const std::string socket = Testing::RootPath() + "/dev/tessr";
  const std::string self = "5e1f0000-0000-4000-8000-0000000000bb";
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  const char* argv[] = {program.c_str(), "--socket", socket.c_str(), "--self", self.c_str(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, a child that dies without printing makes the
  // read below return 0 instead of blocking for good.
  close(output[1]);
  char ready[256] = {};
  // Blocks until the child reports that it is ready, so the device below does not open too early.
  // One byte is left out of the read to keep the text terminated.
  ASSERT_GT(read(output[0], ready, sizeof ready - 1), 0);
  close(output[0]);
  EXPECT_EQ(std::string(ready), "ready " + socket + "\n");

  RawDevice device;
  ASSERT_EQ(device.Handshake(), NUK_OK);
  ASSERT_TRUE(device.Read().has_value());
  TESSRSelfUuidPayload found{};
  ASSERT_EQ(device.Call(TESSROperation::GET_SELF_UUID, found), NUK_OK);
  EXPECT_EQ(XeraUuid(*XeraUuid::Parse(self)), XeraUuid(*reinterpret_cast<const XeraUuid*>(found.uuid)));
  ControlClient control(socket);
  EXPECT_EQ(control.Put(ControlClient::Header(Testing::Uuid(1), TESSREntryType::NODE, Testing::Uuid(2))),
            NUK_OK);
  EXPECT_EQ(control.Statistics().entries, 1u);

  ASSERT_EQ(kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Tells a handled SIGTERM from the default action, which would end the child by the signal and
  // make WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket goes with the program";
}

}  // namespace
}  // namespace SimTessr
