// Calls that a callback makes back into the client: those that could only wait for the callback itself
// are refused, and the context goes on as before.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "tessr_fixture.h"
#include "tessr_protocol.h"

namespace TessrTesting {
namespace {

class CallbackCallsTest : public DirectoryTest {};

constexpr uint32_t kNoHandle = 0xFFFFFFFF;

// What a callback got back from the calls it made, published whole once it has made them all.
class CallResults {
 public:
  void Publish(std::vector<NUK_ReturnStatus> results) {
    const std::lock_guard lock(mutex_);
    results_ = std::move(results);
  }
  std::optional<std::vector<NUK_ReturnStatus>> Results() {
    const std::lock_guard lock(mutex_);
    return results_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::vector<NUK_ReturnStatus>> results_;
};

// What a status callback got back from each call it made, once for every status it was told.
struct StatusProbe {
  struct Round {
    uint32_t told;
    NUK_ReturnStatus getStatus;
    uint32_t read;
    NUK_ReturnStatus registration;
    NUK_ReturnStatus arenaWait;
    NUK_ReturnStatus deinitialize;
  };

  uint32_t handle = kNoHandle;
  std::mutex mutex;
  std::vector<Round> rounds;

  static void Other(void* /*context*/, uint32_t /*status*/) {}

  static void Callback(void* context, uint32_t status) {
    auto* self = static_cast<StatusProbe*>(context);
    Round round{status, NUK_FAILURE, 0, NUK_FAILURE, NUK_FAILURE, NUK_FAILURE};
    round.getStatus = TESSR_GetStatus(&round.read);
    round.registration = TESSR_RegisterStatusCallback(Other, nullptr);
    // Refused as well, so this callback hears the next change too.
    TESSR_DeregisterStatusCallback(Callback, self);
    round.arenaWait = TESSR_WaitForArenaMapping(0);
    round.deinitialize = TESSR_Deinitialize(self->handle);
    const std::lock_guard lock(self->mutex);
    self->rounds.push_back(round);
  }

  size_t Count() {
    const std::lock_guard lock(mutex);
    return rounds.size();
  }
};

TEST_F(CallbackCallsTest, AStatusCallbackReadsTheStatusAndIsRefusedWhatWouldWaitForItself) {
  StatusProbe probe;
  probe.handle = Open();
  // Its first call comes on this thread, during the registration; the next ones on the poll thread.
  ASSERT_EQ(TESSR_RegisterStatusCallback(StatusProbe::Callback, &probe), NUK_OK);
  ASSERT_EQ(Control().Deactivate(), NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return probe.Count() >= 2; }, std::chrono::seconds(20)));
  ASSERT_EQ(Control().Activate(), NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return probe.Count() >= 3; }, std::chrono::seconds(20)));

  const uint32_t mapped = kTessrStatusActive | kTessrStatusArenaMapped;
  const std::vector<uint32_t> told{mapped, kTessrStatusArenaMapped, mapped};
  for (size_t i = 0; i < told.size(); ++i) {
    SCOPED_TRACE(i);
    const StatusProbe::Round& round = probe.rounds[i];
    EXPECT_EQ(round.told, told[i]);
    EXPECT_EQ(round.getStatus, NUK_OK);
    EXPECT_EQ(round.read, told[i]);
    EXPECT_EQ(round.registration, NUK_NOT_PERMITTED);
    EXPECT_EQ(round.arenaWait, NUK_NOT_PERMITTED);
    EXPECT_EQ(round.deinitialize, NUK_NOT_PERMITTED);
  }
  // The handle survived every try, and the context still works.
  TESSRQuery query = Query(Self(), 4, {}, 0x0A);
  EXPECT_EQ(TESSR_FindEntry(&query, 0, nullptr, 0), NUK_NOT_FOUND);
  TESSR_DeregisterStatusCallback(StatusProbe::Callback, &probe);
}

// Tries, from a notification, to shut down the context that delivers it.
struct ShutdownProbe : CallResults {
  uint32_t last = kNoHandle;
  uint32_t other = kNoHandle;
  TESSRContext* context = nullptr;
  TESSRQuery query{};

  static void Notify(void* context, const TESSREntryHeader* /*header*/, uint32_t /*length*/,
                     NUK_ReturnStatus status) {
    auto* self = static_cast<ShutdownProbe*>(context);
    if (status != NUK_IS_ENABLED) {
      return;
    }
    std::vector<NUK_ReturnStatus> results;
    TESSRQuery absent = Query(self->query.owner, 4, Testing::Uuid(99), 0);
    results.push_back(TESSR_WaitForEntry(&absent, 0));
    if (self->other != kNoHandle) {
      results.push_back(TESSRMI_DeinitializeEx(self->context, self->other, 1));
      // Only another handle goes: the context stays open.
      results.push_back(TESSR_Deinitialize(self->other));
    }
    results.push_back(TESSR_Deinitialize(self->last));
    self->Publish(std::move(results));
  }
};

TEST_F(CallbackCallsTest, APollThreadCallbackCannotShutItsOwnContextDown) {
  ShutdownProbe probe;
  probe.last = Open();
  // A second handle, and the process-wide context for the forced shutdown.
  ASSERT_EQ(TESSRMI_Initialize(1, nullptr, 0, nullptr, &probe.other, &probe.context), NUK_OK);
  probe.query = Query(Self(), 4, {}, 0x0A);
  ASSERT_EQ(TESSR_Subscribe(&probe.query, ShutdownProbe::Notify, &probe), NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return probe.Results().has_value(); }, std::chrono::seconds(20)));
  EXPECT_EQ(*probe.Results(),
            (std::vector<NUK_ReturnStatus>{NUK_NOT_PERMITTED, NUK_NOT_PERMITTED, NUK_OK, NUK_NOT_PERMITTED}));

  // The last handle is still good; given back from here it shuts the context down, and a new one opens.
  TESSRQuery query = probe.query;
  EXPECT_EQ(TESSR_FindEntry(&query, 0, nullptr, 0), NUK_NOT_FOUND);
  handles_.clear();
  EXPECT_EQ(TESSR_Deinitialize(probe.last), NUK_OK);
  EXPECT_EQ(TESSR_FindEntry(&query, 0, nullptr, 0), NUK_NOT_INITIALIZED);
  Open();
  Put(Header(Self(), 4, Testing::Uuid(1), 0));
  query = probe.query;
  EXPECT_EQ(TESSR_FindEntry(&query, 0, nullptr, 0), NUK_OK);
}

TEST_F(CallbackCallsTest, ACallerDrivenCallbackCannotShutItsOwnContextDown) {
  uint32_t handle;
  int32_t device = -1;
  ASSERT_EQ(TESSR_Initialize(0, &device, &handle), NUK_OK);
  ShutdownProbe probe;
  probe.last = handle;
  probe.query = Query(Self(), 4, {}, 0x0A);
  ASSERT_EQ(TESSR_Subscribe(&probe.query, ShutdownProbe::Notify, &probe), NUK_OK);
  pollfd ready{device, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  uint32_t readiness = kTessrReadable;
  EXPECT_EQ(TESSR_ProcessEvents(&readiness), NUK_OK);
  ASSERT_TRUE(probe.Results().has_value());
  EXPECT_EQ(*probe.Results(), (std::vector<NUK_ReturnStatus>{NUK_NOT_PERMITTED, NUK_NOT_PERMITTED}));

  // Out of the callback the same call goes through.
  EXPECT_EQ(TESSR_Deinitialize(handle), NUK_OK);
  EXPECT_EQ(TESSR_ProcessEvents(&readiness), NUK_NOT_INITIALIZED);
  EXPECT_EQ(TESSR_Deinitialize(handle), NUK_BAD_PARAM);
}

// Tries to open the context again from its callbacks while it shuts down: from a notification that the
// shutdown holds up on the poll thread, and from the subscription's end, which the shutdown delivers
// itself. Either would wait for the shutdown that waits for it.
struct ReopenProbe {
  std::mutex mutex;
  bool entered = false;
  std::optional<NUK_ReturnStatus> duringShutdown;
  std::optional<NUK_ReturnStatus> atTheEnd;

  static void Notify(void* context, const TESSREntryHeader* /*header*/, uint32_t /*length*/,
                     NUK_ReturnStatus status) {
    auto* self = static_cast<ReopenProbe*>(context);
    uint32_t handle = kNoHandle;
    if (status == NUK_IS_ENABLED) {
      {
        const std::lock_guard lock(self->mutex);
        self->entered = true;
      }
      // The shutdown has begun once the context takes no calls.
      TESSRQuery query = Query(XeraUuid{}, 4, {}, 0x0A);
      (void)Testing::Eventually([&] { return TESSR_FindEntry(&query, 0, nullptr, 0) == NUK_NOT_INITIALIZED; },
                                std::chrono::seconds(20));
      const NUK_ReturnStatus reopened = TESSR_Initialize(1, nullptr, &handle);
      const std::lock_guard lock(self->mutex);
      self->duringShutdown = reopened;
    } else if (status == NUK_IS_DISABLED) {
      const NUK_ReturnStatus reopened = TESSR_Initialize(1, nullptr, &handle);
      const std::lock_guard lock(self->mutex);
      self->atTheEnd = reopened;
    }
  }

  bool Entered() {
    const std::lock_guard lock(mutex);
    return entered;
  }
};

TEST_F(CallbackCallsTest, ACallbackCannotReopenItsContextWhileItShutsDown) {
  ReopenProbe probe;
  const uint32_t handle = Open();
  handles_.clear();
  TESSRQuery query = Query(Self(), 4, {}, 0x0A);
  ASSERT_EQ(TESSR_Subscribe(&query, ReopenProbe::Notify, &probe), NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return probe.Entered(); }, std::chrono::seconds(20)));
  EXPECT_EQ(TESSR_Deinitialize(handle), NUK_OK);
  EXPECT_EQ(probe.duringShutdown, NUK_NOT_PERMITTED);
  EXPECT_EQ(probe.atTheEnd, NUK_NOT_PERMITTED);

  // Once the shutdown is over the context opens as ever.
  Open();
  Put(Header(Self(), 4, Testing::Uuid(1), 0));
  query = Query(Self(), 4, {}, 0x0A);
  EXPECT_EQ(TESSR_FindEntry(&query, 0, nullptr, 0), NUK_OK);
}

// A private context whose notification, once a status callback of the process-wide context has begun,
// calls into the process-wide context or waits without a time-out, while that status callback tries to
// shut the private context down. The shutdown would wait for the notification, which waits for the
// status callback or for an entry that nobody writes while the test waits for the shutdown.
struct CrossProbe {
  enum class Call { kReadStatus, kWaitThroughTheProcessContext, kWaitThroughItsOwn };

  Call call = Call::kReadStatus;
  TESSRContext* context = nullptr;
  uint32_t handle = kNoHandle;
  TESSRQuery awaited{};
  std::atomic<bool> entered{false};
  std::atomic<bool> armed{false};
  std::atomic<bool> statusBegun{false};
  std::mutex mutex;
  std::optional<NUK_ReturnStatus> shutdown;
  std::optional<NUK_ReturnStatus> called;

  static void Notify(void* context, const TESSREntryHeader* /*header*/, uint32_t /*length*/,
                     NUK_ReturnStatus status) {
    if (status != NUK_IS_ENABLED) {
      return;
    }
    auto* self = static_cast<CrossProbe*>(context);
    self->entered = true;
    (void)Testing::Eventually([self] { return self->statusBegun.load(); }, std::chrono::seconds(20));
    uint32_t word = 0;
    NUK_ReturnStatus result = NUK_FAILURE;
    switch (self->call) {
      case Call::kReadStatus:
        result = TESSR_GetStatus(&word);
        break;
      case Call::kWaitThroughTheProcessContext:
        result = TESSR_WaitForEntry(&self->awaited, 0);
        break;
      case Call::kWaitThroughItsOwn:
        result = TESSRMI_WaitForEntry(self->context, &self->awaited, 0);
        break;
    }
    const std::lock_guard lock(self->mutex);
    self->called = result;
  }

  static void Status(void* context, uint32_t /*status*/) {
    auto* self = static_cast<CrossProbe*>(context);
    if (!self->armed.exchange(false)) {
      return;
    }
    self->statusBegun = true;
    const NUK_ReturnStatus result = TESSRMI_Deinitialize(self->context, self->handle);
    const std::lock_guard lock(self->mutex);
    self->shutdown = result;
  }

  std::optional<NUK_ReturnStatus> Called() {
    const std::lock_guard lock(mutex);
    return called;
  }
};

TEST_F(CallbackCallsTest, AnotherContextsCallbackCannotShutAContextDown) {
  Open();
  const CrossProbe::Call calls[] = {CrossProbe::Call::kReadStatus,
                                    CrossProbe::Call::kWaitThroughTheProcessContext,
                                    CrossProbe::Call::kWaitThroughItsOwn};
  uint64_t number = 1;
  for (const CrossProbe::Call call : calls) {
    SCOPED_TRACE(static_cast<int>(call));
    CrossProbe probe;
    probe.call = call;
    const TESSREntryHeader awaited = Header(Self(), 4, Testing::Uuid(number++));
    probe.awaited = Query(awaited.owner, awaited.type, awaited.uuid, kTessrQueryAnyRevision);
    ASSERT_EQ(TESSRMI_Initialize(1, nullptr, 1, nullptr, &probe.handle, &probe.context), NUK_OK);
    const TESSRQuery followed = Query(Self(), 4, {}, 0x0A);
    ASSERT_EQ(TESSRMI_Subscribe(probe.context, &followed, CrossProbe::Notify, &probe, 0), NUK_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return probe.entered.load(); }, std::chrono::seconds(20)));
    // Called at once, under the process-wide context's status lock.
    probe.armed = true;
    ASSERT_EQ(TESSR_RegisterStatusCallback(CrossProbe::Status, &probe), NUK_OK);
    EXPECT_EQ(probe.shutdown, NUK_NOT_PERMITTED);

    // Both contexts go on: the notification's call returns, and each context finds what is written.
    Put(awaited);
    ASSERT_TRUE(Testing::Eventually([&] { return probe.Called().has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(probe.Called(), NUK_OK);
    TESSRQuery query = probe.awaited;
    EXPECT_EQ(TESSRMI_FindEntry(probe.context, &query, 0, nullptr, 0), NUK_OK);
    query = probe.awaited;
    EXPECT_EQ(TESSR_FindEntry(&query, 0, nullptr, 0), NUK_OK);
    TESSR_DeregisterStatusCallback(CrossProbe::Status, &probe);
    EXPECT_EQ(TESSRMI_Deinitialize(probe.context, probe.handle), NUK_OK);
  }
}

// A notification that waits, through its own context and without a time-out, for an entry that never
// comes: the shutdown of that context from another thread ends the wait before it waits for the thread.
struct OwnWaitProbe {
  TESSRContext* context = nullptr;
  TESSRQuery absent{};
  std::atomic<bool> entered{false};
  std::mutex mutex;
  std::optional<NUK_ReturnStatus> waited;

  static void Notify(void* context, const TESSREntryHeader* /*header*/, uint32_t /*length*/,
                     NUK_ReturnStatus status) {
    if (status != NUK_IS_ENABLED) {
      return;
    }
    auto* self = static_cast<OwnWaitProbe*>(context);
    self->entered = true;
    const NUK_ReturnStatus result = TESSRMI_WaitForEntry(self->context, &self->absent, 0);
    const std::lock_guard lock(self->mutex);
    self->waited = result;
  }
};

TEST_F(CallbackCallsTest, AShutdownEndsAWaitOfItsOwnCallbackBeforeItStopsTheThread) {
  Open();
  OwnWaitProbe probe;
  probe.absent = Query(Self(), 4, Testing::Uuid(1), kTessrQueryAnyRevision);
  uint32_t handle = kNoHandle;
  ASSERT_EQ(TESSRMI_Initialize(1, nullptr, 1, nullptr, &handle, &probe.context), NUK_OK);
  const TESSRQuery followed = Query(Self(), 4, {}, 0x0A);
  ASSERT_EQ(TESSRMI_Subscribe(probe.context, &followed, OwnWaitProbe::Notify, &probe, 0), NUK_OK);
  // The context's own subscription and the wait's.
  ASSERT_TRUE(Testing::Eventually([&] { return Control().Statistics().subscriptions == 2; }));
  EXPECT_EQ(TESSRMI_Deinitialize(probe.context, handle), NUK_OK);
  EXPECT_EQ(probe.waited, NUK_IS_DISABLED);
}

// What the callbacks of two contexts got back from calls into their own running context and the other.
struct CallsProbe {
  TESSRContext* context = nullptr;  // the private one, driven by the test
  std::mutex mutex;
  std::vector<NUK_ReturnStatus> ofTheProcessContext;
  std::vector<NUK_ReturnStatus> ofThePrivateContext;

  // A callback of the process-wide context opens it again while it runs, and calls the private one.
  static void ProcessNotify(void* context, const TESSREntryHeader* /*header*/, uint32_t /*length*/,
                            NUK_ReturnStatus status) {
    if (status != NUK_IS_ENABLED) {
      return;
    }
    auto* self = static_cast<CallsProbe*>(context);
    std::vector<NUK_ReturnStatus> results;
    uint32_t handle = kNoHandle;
    results.push_back(TESSR_Initialize(1, nullptr, &handle));
    results.push_back(TESSR_Deinitialize(handle));
    TESSRQuery query = Query(XeraUuid{}, 4, Testing::Uuid(1), kTessrQueryAnyOwner | kTessrQueryAnyRevision);
    results.push_back(TESSRMI_FindEntry(self->context, &query, 0, nullptr, 0));
    const std::lock_guard lock(self->mutex);
    self->ofTheProcessContext = results;
  }

  // A callback of the private context opens, reads, waits on and subscribes to the process-wide one.
  static void PrivateNotify(void* context, const TESSREntryHeader* /*header*/, uint32_t /*length*/,
                            NUK_ReturnStatus status) {
    if (status != NUK_IS_ENABLED) {
      return;
    }
    auto* self = static_cast<CallsProbe*>(context);
    std::vector<NUK_ReturnStatus> results;
    uint32_t handle = kNoHandle;
    results.push_back(TESSR_Initialize(1, nullptr, &handle));
    results.push_back(TESSR_Deinitialize(handle));
    uint32_t word = 0;
    results.push_back(TESSR_GetStatus(&word));
    results.push_back(TESSR_WaitForArenaMapping(0));
    const TESSRQuery present =
        Query(XeraUuid{}, 4, Testing::Uuid(1), kTessrQueryAnyOwner | kTessrQueryAnyRevision);
    results.push_back(TESSR_WaitForEntry(&present, 0));
    const std::lock_guard lock(self->mutex);
    self->ofThePrivateContext = results;
  }
};

TEST_F(CallbackCallsTest, ACallbackOpensItsRunningContextAndCallsIntoAnother) {
  const uint32_t last = Open();
  Put(Header(Self(), 4, Testing::Uuid(1)));
  CallsProbe probe;
  uint32_t handle = kNoHandle;
  ASSERT_EQ(TESSRMI_Initialize(1, nullptr, 1, nullptr, &handle, &probe.context), NUK_OK);
  const TESSRQuery followed = Query(Self(), 4, {}, 0x0A);
  ASSERT_EQ(TESSR_Subscribe(&followed, CallsProbe::ProcessNotify, &probe), NUK_OK);
  ASSERT_EQ(TESSRMI_Subscribe(probe.context, &followed, CallsProbe::PrivateNotify, &probe, 0), NUK_OK);
  const auto heard = [&] {
    const std::lock_guard lock(probe.mutex);
    return !probe.ofTheProcessContext.empty() && !probe.ofThePrivateContext.empty();
  };
  ASSERT_TRUE(Testing::Eventually(heard, std::chrono::seconds(20)));
  EXPECT_EQ(probe.ofTheProcessContext, (std::vector<NUK_ReturnStatus>{NUK_OK, NUK_OK, NUK_OK}));
  EXPECT_EQ(probe.ofThePrivateContext, (std::vector<NUK_ReturnStatus>(5, NUK_OK)));

  TESSR_Unsubscribe(&followed, CallsProbe::ProcessNotify, &probe);
  EXPECT_EQ(TESSRMI_Deinitialize(probe.context, handle), NUK_OK);
  // Every handle that the callbacks opened went back: the test's is the last.
  handles_.clear();
  EXPECT_EQ(TESSR_Deinitialize(last), NUK_OK);
  TESSRQuery query = followed;
  EXPECT_EQ(TESSR_FindEntry(&query, 0, nullptr, 0), NUK_NOT_INITIALIZED);
}

// A callback whose own calls run further callbacks, each in a scope of its own inside the first: once
// they have returned it is still the first callback, and still refused what it was refused before.
struct NestedProbe : CallResults {
  TESSRContext* context = nullptr;  // driven by this probe's callback

  static void Other(void* /*context*/, uint32_t /*status*/) {}
  static void Inner(void* /*context*/, const TESSREntryHeader* /*header*/, uint32_t /*length*/,
                    NUK_ReturnStatus /*status*/) {}

  static void Notify(void* context, const TESSREntryHeader* /*header*/, uint32_t /*length*/,
                     NUK_ReturnStatus status) {
    if (status != NUK_IS_ENABLED) {
      return;
    }
    auto* self = static_cast<NestedProbe*>(context);
    std::vector<NUK_ReturnStatus> results;
    // A status callback, called at once in its own scope.
    results.push_back(TESSR_RegisterStatusCallback(Other, nullptr));
    results.push_back(TESSR_WaitForArenaMapping(0));
    TESSR_DeregisterStatusCallback(Other, nullptr);
    // Another context's notification, dispatched here.
    uint32_t readiness = kTessrReadable;
    results.push_back(TESSRMI_ProcessEvents(self->context, &readiness));
    results.push_back(TESSR_WaitForArenaMapping(0));
    self->Publish(std::move(results));
  }
};

TEST_F(CallbackCallsTest, ACallIsStillRefusedOnceTheCallbacksWithinACallbackHaveReturned) {
  Open();
  NestedProbe probe;
  uint32_t handle = kNoHandle;
  int32_t device = -1;
  ASSERT_EQ(TESSRMI_Initialize(0, &device, 1, nullptr, &handle, &probe.context), NUK_OK);
  const TESSRQuery followed = Query(Self(), 4, {}, 0x0A);
  // Its first notification waits on the device of the context without a poll thread.
  ASSERT_EQ(TESSRMI_Subscribe(probe.context, &followed, NestedProbe::Inner, nullptr, 0), NUK_OK);
  pollfd ready{device, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  ASSERT_EQ(TESSR_Subscribe(&followed, NestedProbe::Notify, &probe), NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return probe.Results().has_value(); }, std::chrono::seconds(20)));
  EXPECT_EQ(*probe.Results(),
            (std::vector<NUK_ReturnStatus>{NUK_OK, NUK_NOT_PERMITTED, NUK_OK, NUK_NOT_PERMITTED}));
  TESSR_Unsubscribe(&followed, NestedProbe::Notify, &probe);
  EXPECT_EQ(TESSRMI_Deinitialize(probe.context, handle), NUK_OK);
}

}  // namespace
}  // namespace TessrTesting
