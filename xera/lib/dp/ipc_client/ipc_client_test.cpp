/*
 * Drives each client call against a simulated daemon that lives as long as one test and checks the
 * bytes sent, the returned status, the out-arguments and the error text. A test queues the
 * daemon's behaviour, makes the call, then compares what came back and, where it matters, which
 * requests arrived. Many tests walk a table of cases, and preset their out-arguments to
 * recognisable values so that a written, cleared or untouched one can be told apart. Time-outs and
 * retries run on a frozen clock that the test moves itself, so long waits cost almost no real
 * time. Such a call needs a second thread, because the test must advance the clock while the call
 * blocks.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/faults.h"
#include "simdpd/daemon.h"
#include "status/return_status.h"
#include "testing/support.h"
#include "xera_dp_ipc.h"

namespace {

using SimDpd::Misbehaviour;
using std::chrono::milliseconds;

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

// An error out-argument that frees what it gets.
class Error {
 public:
  Error() = default;
  // A copy would hold the same pointer, and both destructors would free it.
  Error(const Error&) = delete;
  ~Error() { std::free(text_); }
  // For the next call: the text of the one before is let go.
  char** operator&() {
    // Because `&error` gives a char**, an Error is passed straight to a client call. The reset to
    // null matters as much as the free: a call that writes no text then leaves null, so IsNull()
    // speaks of the latest call alone, and the destructor cannot free the old text twice.
    std::free(text_);
    text_ = nullptr;
    return &text_;
  }
  // The placeholder lets a table of cases expect "no text" as an ordinary string, and keeps it
  // distinct from an empty text. It also avoids building a std::string from null.
  std::string Text() const { return text_ != nullptr ? text_ : "(null)"; }
  bool IsNull() const { return text_ == nullptr; }

 private:
  char* text_ = nullptr;
};

// Runs `call` with the clock frozen and ends each wait on the shared clock as soon as it begins. Gives
// the waits, in order.
std::vector<milliseconds> RunEndingWaits(const std::function<void()>& call) {
  // The clock must stand still before the caller starts; otherwise its first wait could begin on
  // running time and be recorded short.
  Platform::Clock::Freeze();
  // Written by the caller's thread and polled here, hence atomic. What `call` itself assigns, such
  // as a status, may be plain, since the tests read it only after the join below.
  std::atomic<bool> done{false};
  std::thread caller([&] {
    call();
    done = true;
  });
  std::vector<milliseconds> waits;
  while (!done) {
    const auto pending = Platform::Clock::PendingWaits();
    // Between waits nothing is pending, and a wait that was just ended may still be listed with no
    // time left. Both cases only yield; counting the second would record one wait twice.
    if (!pending.empty() && pending.front().count() > 0) {
      waits.push_back(std::chrono::duration_cast<milliseconds>(pending.front()));
      // Advancing by exactly what is pending ends this wait and leaves no surplus that would
      // shorten the next one.
      Platform::Clock::Advance(pending.front());
    } else {
      std::this_thread::yield();
    }
  }
  caller.join();
  return waits;
}

// Seconds({1, 2}) gives 1000 ms and 2000 ms, the form in which RunEndingWaits reports its waits.
std::vector<milliseconds> Seconds(std::initializer_list<int> seconds) {
  std::vector<milliseconds> waits;
  for (const int s : seconds) {
    waits.push_back(milliseconds(s * 1000));
  }
  return waits;
}

// Releases from the inside out, as each level's pointers are stored in the level above: locations,
// then objects, then groups. The final reset brings groupCount to 0, so freeing a zeroed or
// already freed result does nothing and the variable can be used for another call.
void Free(XeraDpGroupCapacityResult& result) {
  for (uint32_t g = 0; g < result.groupCount; ++g) {
    for (uint32_t o = 0; o < result.groups[g].objectCount; ++o) {
      std::free(result.groups[g].objects[o].locations);
    }
    std::free(result.groups[g].objects);
  }
  std::free(result.groups);
  result = {};
}

// Three different values, so that an exchanged argument shows up in a request's text or in an
// out-argument.
const XeraUuid kObject = Testing::Uuid(1);
const XeraUuid kGroup = Testing::Uuid(2);
const XeraUuid kTransaction = Testing::Uuid(3);

// The test framework builds a new fixture for each test, so neither queued answers nor protected
// objects nor recorded requests carry over from one test to the next.
class DpClient : public testing::Test {
 protected:
  SimDpd::Daemon daemon_;

  // Queues one reply with this status and payload, for the next request. Status 0 makes the
  // payload a result to parse; with another status the client hands the payload on as the error
  // text.
  void Answer(uint32_t status, const std::string& payload) {
    daemon_.Queue({Misbehaviour::kScripted, status, payload});
  }
  // The reference points into requests_, a copy taken at this call, so it outlives the temporary
  // list but is invalidated by the next Last(). At least one request must have arrived, since
  // back() on an empty vector is undefined.
  const SimDpd::Request& Last() {
    requests_ = daemon_.Requests();
    return requests_.back();
  }

 private:
  std::vector<SimDpd::Request> requests_;
};

// Each call's request as the daemon received it: operation, version and the exact JSON text.
TEST_F(DpClient, FramesEveryRequestExactly) {
  const std::string object = kObject.ToString();
  const std::string group = kGroup.ToString();
  const std::string txn = kTransaction.ToString();
  // The transaction's UUID serves here as a second group id: the request carries the ids joined by
  // a comma, in array order.
  const XeraUuid* groups[] = {&kGroup, &kTransaction};
  uint64_t uptime = 0;
  uint8_t threshold = 0;
  XeraDpHealthConfig config{};
  XeraDpGroupCapacityResult capacity{};
  struct Case {
    std::function<NUK_ReturnStatus(char**)> call;
    uint32_t operation;
    std::string payload;
  };
  // Three forms of payload appear: none at all for calls without arguments, "{\n\n}" for an
  // archival store given as null, and otherwise one member per line. Numbers and booleans travel
  // as quoted text, so 7 is sent as "7" and false as "false".
  const Case cases[] = {
      {[&](char** e) {
         return XeraDp_PrepareAddIpc(kObject, "vdisk", nullptr, "[]", "say \"hi\"\\\n\x01", nullptr, nullptr,
                                     nullptr, e);
       },
       1,
       "{\n\"xeraObjectId\" : \"" + object +
           "\",\n\"objectClass\" : \"vdisk\",\n\"xeraConfigurationPolicy\" : \"[]\",\n"
           "\"friendlyName\" : \"say \\\"hi\\\"\\\\\\n\\u0001\"\n}"},
      {[&](char** e) { return XeraDp_CommitAddIpc(kObject, kTransaction, kGroup, e); }, 2,
       "{\n\"xeraObjectId\" : \"" + object + "\",\n\"prepareTransactionId\" : \"" + txn +
           "\",\n\"protectionCgUuid\" : \"" + group + "\"\n}"},
      {[&](char** e) { return XeraDp_PrepareRemoveIpc(kObject, kGroup, nullptr, e); }, 3,
       "{\n\"xeraObjectId\" : \"" + object + "\",\n\"protectionCgUuid\" : \"" + group + "\"\n}"},
      {[&](char** e) { return XeraDp_CommitRemoveIpc(kObject, kTransaction, kGroup, e); }, 4,
       "{\n\"xeraObjectId\" : \"" + object + "\",\n\"prepareTransactionId\" : \"" + txn +
           "\",\n\"protectionCgUuid\" : \"" + group + "\"\n}"},
      {[&](char** e) { return XeraDp_UpdatePolicyIpc(kObject, kGroup, nullptr, e); }, 5,
       "{\n\"xeraObjectId\" : \"" + object + "\",\n\"protectionCgUuid\" : \"" + group + "\"\n}"},
      {[&](char** e) { return XeraDp_CancelPrepareIpc(kObject, kTransaction, kGroup, 1, e); }, 8,
       "{\n\"xeraObjectId\" : \"" + object + "\",\n\"prepareTransactionId\" : \"" + txn +
           "\",\n\"protectionCgUuid\" : \"" + group + "\",\n\"cancelType\" : \"PrepareRemove\"\n}"},
      {[&](char** e) { return XeraDp_RunGcIpc(e); }, 9, ""},
      {[&](char** e) { return XeraDp_SystemCheckIpc(&uptime, e); }, 10, ""},
      {[&](char** e) { return XeraDp_GetStorageUsageThresholdIpc(&threshold, e); }, 11, ""},
      {[&](char** e) { return XeraDp_SetStorageUsageThresholdIpc(7, e); }, 12,
       "{\n\"storageUsageThreshold\" : \"7\"\n}"},
      {[&](char** e) { return XeraDp_SetStorageUsageStatusIpc(false, e); }, 13,
       "{\n\"storageUsageStatus\" : \"false\"\n}"},
      {[&](char** e) { return XeraDp_RegisterArchivalStorageIpc(nullptr, e); }, 14, "{\n\n}"},
      {[&](char** e) { return XeraDp_UnregisterArchivalStorageIpc(e); }, 15, ""},
      {[&](char** e) { return XeraDp_GetDpdHealthConfigIpc(&config, e); }, 16, ""},
      {[&](char** e) { return XeraDp_GetGroupCapacityIpc(groups, 2, &capacity, e); }, 17,
       "{\n\"consistencyGroups\" : \"" + group + "," + txn + "\"\n}"},
      {[&](char** e) { return XeraDp_ReconfigureIpc(kGroup, e); }, 18,
       "{\n\"protectionCgUuid\" : \"" + group + "\"\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    Error error;
    // The returned status is ignored on purpose of this table: a commit for an unknown transaction
    // may well fail, but its request has still arrived and can be compared.
    c.call(&error);
    const SimDpd::Request& request = Last();
    EXPECT_EQ(request.magic, 1);
    // Operation 1 is the one sent with version 2; the others in the table carry version 1.
    EXPECT_EQ(request.version, c.operation == 1 ? 2 : 1);
    EXPECT_EQ(request.operation, c.operation);
    EXPECT_EQ(request.payload, c.payload);
  }
  // The row for operation 17 may have filled this result. Freeing it also zeroes it for the calls
  // further down.
  Free(capacity);
  // A cancel type that is neither step is refused before anything is sent.
  Error error;
  // Cancel type 1 was sent as "PrepareRemove" in the table; 2 lies outside the accepted values.
  EXPECT_EQ(XeraDp_CancelPrepareIpc(kObject, kTransaction, kGroup, 2, &error), NUK_BAD_PARAM);
  EXPECT_FALSE(error.IsNull());
  // The table has 16 rows, so a count of 16 shows both that each row sent one request, with no
  // retry, and that the refused cancel sent none.
  EXPECT_EQ(daemon_.Requests().size(), std::size(cases));
  // So is a group list with a hole, and a null result asks nothing at all.
  const XeraUuid* holed[] = {&kGroup, nullptr};
  EXPECT_EQ(XeraDp_GetGroupCapacityIpc(holed, 2, &capacity, &error), NUK_BAD_PARAM);
  EXPECT_EQ(XeraDp_GetGroupCapacityIpc(groups, 2, nullptr, &error), NUK_OK);
  // The refusal just before did leave a text, but taking the address for this call dropped it, so
  // null here belongs to the successful call.
  EXPECT_TRUE(error.IsNull());
  EXPECT_EQ(daemon_.Requests().size(), std::size(cases));
}

// The whole life of a protected object, against the daemon's own state.
TEST_F(DpClient, ProtectsAndReleasesAnObject) {
  Error error;
  XeraUuid txn{};
  XeraUuid cg = Testing::Uuid(99);
  // 7 differs from the expected answer, so reading 1 afterwards proves that the call wrote the
  // leader flag.
  uint32_t leader = 7;
  ASSERT_EQ(XeraDp_PrepareAddIpc(kObject, "vdisk", "/vol", "[]", "disk 1", &txn, &cg, &leader, &error),
            NUK_OK)
      << error.Text();
  EXPECT_TRUE(error.IsNull());
  EXPECT_FALSE(txn.IsNull());
  EXPECT_FALSE(cg.IsNull());
  EXPECT_EQ(leader, 1u);
  // The commit needs the transaction and group that the prepare returned; only after it does the
  // daemon count the object as protected.
  ASSERT_EQ(XeraDp_CommitAddIpc(kObject, txn, cg, &error), NUK_OK) << error.Text();
  EXPECT_TRUE(daemon_.Protection().IsProtected(kObject));

  // A second addition is the daemon's failure, with its own text.
  XeraUuid again = cg;
  EXPECT_EQ(XeraDp_PrepareAddIpc(kObject, nullptr, nullptr, nullptr, nullptr, &txn, &again, &leader, &error),
            NUK_EXISTS);
  // `again` held a valid group id before the call, so null shows that a refused prepare clears
  // this out-argument instead of leaving the old id.
  EXPECT_TRUE(again.IsNull());
  EXPECT_NE(error.Text().find("already protected"), std::string::npos);

  ASSERT_EQ(XeraDp_UpdatePolicyIpc(kObject, cg, "[[\"remoteRpo\", 5]]", &error), NUK_OK);
  EXPECT_EQ(daemon_.Protection().PolicyOf(kObject), "[[\"remoteRpo\", 5]]");
  EXPECT_EQ(XeraDp_ReconfigureIpc(cg, &error), NUK_OK);
  // The daemon made `cg` itself but has never heard of kGroup, so the status distinguishes the
  // two.
  EXPECT_EQ(XeraDp_ReconfigureIpc(kGroup, &error), NUK_NOT_FOUND);

  // The pair is total space, then used space; it comes back below as the 300 and 120 of the
  // object's single location.
  daemon_.Protection().SetUsage(kObject, {300, 120});
  const XeraUuid* groups[] = {&cg};
  XeraDpGroupCapacityResult capacity{};
  ASSERT_EQ(XeraDp_GetGroupCapacityIpc(groups, 1, &capacity, &error), NUK_OK) << error.Text();
  ASSERT_EQ(capacity.groupCount, 1u);
  EXPECT_EQ(capacity.groups[0].cgId, cg.ToString());
  ASSERT_EQ(capacity.groups[0].objectCount, 1u);
  EXPECT_EQ(capacity.groups[0].objects[0].objectId, kObject.ToString());
  ASSERT_EQ(capacity.groups[0].objects[0].locationCount, 1u);
  EXPECT_STREQ(capacity.groups[0].objects[0].locations[0].locationId, SimDpd::kLocalLocation);
  EXPECT_EQ(capacity.groups[0].objects[0].locations[0].totalSpace, 300u);
  EXPECT_EQ(capacity.groups[0].objects[0].locations[0].usedSpace, 120u);
  Free(capacity);

  // Cancelling has to release the prepared removal, or the second prepare would not succeed. The
  // second prepare overwrites `removal`, and it is that transaction which the commit ends.
  XeraUuid removal{};
  ASSERT_EQ(XeraDp_PrepareRemoveIpc(kObject, cg, &removal, &error), NUK_OK) << error.Text();
  EXPECT_EQ(XeraDp_CancelPrepareIpc(kObject, removal, cg, XERA_DP_CANCEL_PREPARE_REMOVE, &error), NUK_OK);
  ASSERT_EQ(XeraDp_PrepareRemoveIpc(kObject, cg, &removal, &error), NUK_OK);
  ASSERT_EQ(XeraDp_CommitRemoveIpc(kObject, removal, cg, &error), NUK_OK);
  EXPECT_FALSE(daemon_.Protection().IsProtected(kObject));
}

TEST_F(DpClient, ReadsTheDaemonsSettings) {
  Error error;
  ASSERT_EQ(XeraDp_SetStorageUsageThresholdIpc(65, &error), NUK_OK);
  ASSERT_EQ(XeraDp_SetStorageUsageStatusIpc(true, &error), NUK_OK);
  ASSERT_EQ(XeraDp_RegisterArchivalStorageIpc("ds-17", &error), NUK_OK);
  uint8_t threshold = 0;
  ASSERT_EQ(XeraDp_GetStorageUsageThresholdIpc(&threshold, &error), NUK_OK);
  EXPECT_EQ(threshold, 65);
  XeraDpHealthConfig config;
  // Filled with a non-zero pattern so that a field the client does not write cannot pass for a
  // zero, and so that the text compares equal only if it was terminated.
  std::memset(&config, 0xee, sizeof config);
  ASSERT_EQ(XeraDp_GetDpdHealthConfigIpc(&config, &error), NUK_OK) << error.Text();
  EXPECT_EQ(config.storageUsageThreshold, 65);
  EXPECT_STREQ(config.archiveDatastoreUuid, "ds-17");
  ASSERT_EQ(XeraDp_UnregisterArchivalStorageIpc(&error), NUK_OK);
  ASSERT_EQ(XeraDp_RunGcIpc(&error), NUK_OK);
  // 99 stands for "not written": the daemon was started for this test, so its uptime is expected
  // to be lower.
  uint64_t uptime = 99;
  ASSERT_EQ(XeraDp_SystemCheckIpc(&uptime, &error), NUK_OK);
  EXPECT_LT(uptime, 99u);
  EXPECT_TRUE(error.IsNull());
}

// 1, 2, 4, 8, then 10 s between attempts, at most the operation's attempts and within its time-out.
TEST_F(DpClient, AsksABusyDaemonAgainOnTheSharedClock) {
  // Three busy answers cost three waits, 1, 2 and 4 s; the fourth request gets a normal reply.
  daemon_.Queue({Misbehaviour::kBusy}, 3);
  NUK_ReturnStatus status = NUK_FAILURE;
  Error error;
  EXPECT_EQ(RunEndingWaits([&] { status = XeraDp_RunGcIpc(&error); }), Seconds({1, 2, 4}));
  EXPECT_EQ(status, NUK_OK);
  EXPECT_TRUE(error.IsNull());

  // Far more than this test uses up: 20 requests for the addition, 183 for the reconfiguration and
  // 1 for the protection status make 204. The daemon therefore stays busy to the end of the test.
  daemon_.Queue({Misbehaviour::kBusy}, 1000);
  const size_t before = daemon_.Requests().size();
  EXPECT_EQ(RunEndingWaits([&] {
              status = XeraDp_PrepareAddIpc(kObject, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, &error);
            }),
            Seconds({1, 2, 4, 8, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}));
  // 20 attempts have 19 waits between them, 15 s for the first four and 15 times 10 s after that,
  // 165 s in all. No wait follows the last attempt; its busy status is returned at once.
  EXPECT_EQ(status, NUK_BUSY);
  EXPECT_EQ(error.Text(), "Busy");
  EXPECT_EQ(daemon_.Requests().size() - before, 20u);

  // Reconfiguring may try 720 times, but not beyond its 1800 s.
  std::vector<milliseconds> waits = RunEndingWaits([&] { status = XeraDp_ReconfigureIpc(kGroup, &error); });
  EXPECT_EQ(status, NUK_BUSY);
  // The first four waits take 15 s and the other 178 take 10 s each, 15 + 1780 = 1795 s. One more
  // would reach 1805 s and pass the limit of 1800 s, so the time-out ends the retries long before
  // attempt 720.
  EXPECT_EQ(waits.size(), 182u);
  milliseconds total{0};
  for (const milliseconds wait : waits) {
    total += wait;
  }
  EXPECT_EQ(total, milliseconds(1795 * 1000));

  // The protection status is asked once.
  EXPECT_TRUE(RunEndingWaits([&] {
                uint8_t compliant = 0;
                XeraDataProtectionPolicy policy;
                uint64_t since = 0;
                uint32_t health = 0;
                status = XeraDp_GetProtectionStatusIpc(kObject, &compliant, &policy, &since, &health, &error);
              }).empty());
  EXPECT_EQ(status, NUK_BUSY);
}

// While the socket file is missing: a try a second, as many as the operation's attempts.
TEST_F(DpClient, TriesToConnectOnceASecondWhileTheSocketIsMissing) {
  struct Case {
    std::function<NUK_ReturnStatus(char**)> call;
    size_t tries;
  };
  uint64_t uptime = 0;
  const Case cases[] = {
      {[](char** e) { return XeraDp_ReconfigureIpc(kGroup, e); }, 720},
      {[](char** e) { return XeraDp_SetStorageUsageThresholdIpc(1, e); }, 20},
      {[&](char** e) { return XeraDp_SystemCheckIpc(&uptime, e); }, 1},
  };
  // The daemon keeps running, but its socket no longer has a name in the file system, so
  // connecting fails with ENOENT.
  unlink(daemon_.Path().c_str());
  for (const Case& c : cases) {
    Error error;
    NUK_ReturnStatus status = NUK_OK;
    const auto waits = RunEndingWaits([&] { status = c.call(&error); });
    // Waits lie between tries: 720 tries give 719 waits of one second, and a single try gives an
    // empty list. Unlike the waits for a busy daemon, these do not grow.
    EXPECT_EQ(waits, std::vector<milliseconds>(c.tries - 1, milliseconds(1000)));
    EXPECT_EQ(status, NUK_StatusFromErrno(ENOENT));
    // The space after the last quote is part of the message.
    EXPECT_EQ(error.Text(), "Connect error: 'No such file or directory'. Number of connection attempts: '" +
                                std::to_string(c.tries) + "' ");
  }
}

TEST_F(DpClient, RefusesRepliesThatGoWrong) {
  struct Case {
    SimDpd::Answer answer;
    NUK_ReturnStatus status;
    std::string text;
  };
  // The header is 12 bytes, of which the first case delivers half. In the second the payload's 13
  // bytes arrive while the header announces 26. 102400 is the largest payload accepted, so 102401
  // is refused by its announced size. A status other than 0 is returned as it is, with the payload
  // as its text, and an empty payload gives no text.
  const Case cases[] = {
      {{Misbehaviour::kShortHeader},
       NUK_FAILURE,
       "Error: Unable to receive full IPC response header. Received '6' of '12' bytes."},
      {{Misbehaviour::kShortPayload, 0, "{\"uptime\": 1}"},
       NUK_FAILURE,
       "Error: Unable to receive full IPC response payload. Received '13' of '26' bytes"},
      {{Misbehaviour::kOversized},
       NUK_LIMIT_EXCEEDED,
       "The response payload size '102401' is more than the maximum allowed size of '102400'"},
      {{Misbehaviour::kSilent}, NUK_ECONNRESET, "Error: IPC response header not received"},
      {{Misbehaviour::kScripted, NUK_NO_ACCESS, "not yours"}, NUK_NO_ACCESS, "not yours"},
      {{Misbehaviour::kScripted, NUK_NO_ACCESS, ""}, NUK_NO_ACCESS, "(null)"},
      // The reply's bytes end without a terminator on the wire; its text is printed whole and no further.
      {{Misbehaviour::kScripted, 0, "nonsense"},
       NUK_NOT_FOUND,
       "Unable to parse the Json buffer: 'nonsense'"},
      {{Misbehaviour::kScripted, 0, "[1]"}, NUK_NOT_FOUND, "Json buffer has no root object: '[1]'"},
      {{Misbehaviour::kScripted, 0, "{\"other\": 1}"}, NUK_FAILURE, "(null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    daemon_.Queue(c.answer);
    Error error;
    // A failed call must leave the uptime alone, whichever stage it failed at; 5 is checked after
    // each case.
    uint64_t uptime = 5;
    EXPECT_EQ(XeraDp_SystemCheckIpc(&uptime, &error), c.status);
    EXPECT_EQ(error.Text(), c.text);
    EXPECT_EQ(uptime, 5u);
  }
}

// A reply of status 0 without payload: the operations that read nothing succeed, and so do the prepares,
// whose out-arguments keep what they held; the others fail as for a reply that does not parse.
TEST_F(DpClient, TakesAnEmptyReplyAsNoReply) {
  uint64_t uptime = 0;
  uint8_t threshold = 0;
  XeraDpHealthConfig config{};
  XeraDpGroupCapacityResult capacity{};
  uint8_t compliant = 0;
  XeraDataProtectionPolicy policy{};
  uint64_t since = 0;
  uint32_t health = 0;
  // Recognisable values, so that the checks after the loop can tell "kept" from "cleared" or
  // "written".
  XeraUuid txn = Testing::Uuid(50);
  XeraUuid cg = Testing::Uuid(51);
  uint32_t leader = 52;
  const XeraUuid* groups[] = {&kGroup};
  struct Case {
    std::function<NUK_ReturnStatus(char**)> call;
    NUK_ReturnStatus status;
  };
  const Case cases[] = {
      {[&](char** e) {
         return XeraDp_PrepareAddIpc(kObject, nullptr, nullptr, nullptr, nullptr, &txn, &cg, &leader, e);
       },
       NUK_OK},
      {[&](char** e) { return XeraDp_PrepareRemoveIpc(kObject, kGroup, &txn, e); }, NUK_OK},
      {[&](char** e) { return XeraDp_CommitAddIpc(kObject, kTransaction, kGroup, e); }, NUK_OK},
      {[&](char** e) {
         return XeraDp_GetProtectionStatusIpc(kObject, &compliant, &policy, &since, &health, e);
       },
       NUK_NOT_FOUND},
      {[&](char** e) { return XeraDp_SystemCheckIpc(&uptime, e); }, NUK_NOT_FOUND},
      {[&](char** e) { return XeraDp_GetStorageUsageThresholdIpc(&threshold, e); }, NUK_NOT_FOUND},
      {[&](char** e) { return XeraDp_GetDpdHealthConfigIpc(&config, e); }, NUK_NOT_FOUND},
      {[&](char** e) { return XeraDp_GetGroupCapacityIpc(groups, 1, &capacity, e); }, NUK_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // One empty reply per case, queued just before its call, so each call consumes its own.
    Answer(NUK_OK, "");
    Error error;
    EXPECT_EQ(c.call(&error), c.status) << error.Text();
  }
  // The transaction id survives both prepares and the leader flag the addition. The group id does
  // not: the addition clears it before any reply is read. Health was 0 and ends as 1, the value
  // the protection status call sets when the reply supplies none.
  EXPECT_EQ(txn, Testing::Uuid(50));
  EXPECT_TRUE(cg.IsNull());
  EXPECT_EQ(leader, 52u);
  EXPECT_EQ(health, 1u);
}

// UUIDs and numbers are found by the start of their key, in the order the daemon wrote them.
TEST_F(DpClient, ReadsPrepareRepliesByKeyPrefix) {
  const std::string cg = kGroup.ToString();
  const std::string txn = kTransaction.ToString();
  struct Case {
    std::string reply;
    NUK_ReturnStatus status;
    XeraUuid cg;
    XeraUuid txn;
    uint32_t leader;
  };
  // In the first case both longer keys match by prefix, and the later exact "prepareTransactionId"
  // is ignored because the first match wins. The second shows that group and leader may be absent,
  // giving null and 0. In the third the group id is already stored when the transaction turns out
  // to be absent. A value that is no UUID gives NUK_BAD_PARAM, an absent transaction
  // NUK_NOT_FOUND.
  const Case cases[] = {
      {"{\"protectionCgUuidV2\": \"" + cg + "\", \"prepareTransactionIdX\": \"" + txn +
           "\", \"prepareTransactionId\": \"" + cg + "\", \"isProtectionCgLeaderFlag\": 1}",
       NUK_OK, kGroup, kTransaction, 1},
      {"{\"prepareTransactionId\": \"" + txn + "\"}", NUK_OK, {}, kTransaction, 0},
      {"{\"protectionCgUuid\": \"" + cg + "\"}", NUK_NOT_FOUND, kGroup, {}, 9},
      {"{\"protectionCgUuid\": \"not a uuid\", \"prepareTransactionId\": \"" + txn + "\"}",
       NUK_BAD_PARAM,
       {},
       {},
       9},
      {"{\"prepareTransactionId\": 17}", NUK_BAD_PARAM, {}, {}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Answer(NUK_OK, c.reply);
    // Non-null before the call, so the null expected in several cases proves that the call cleared
    // it.
    XeraUuid gotCg = Testing::Uuid(77);
    XeraUuid gotTxn{};
    // 9 remains wherever the reply failed on an id, as the leader flag is read after both of them.
    uint32_t leader = 9;
    Error error;
    EXPECT_EQ(
        XeraDp_PrepareAddIpc(kObject, nullptr, nullptr, nullptr, nullptr, &gotTxn, &gotCg, &leader, &error),
        c.status);
    EXPECT_EQ(gotCg, c.cg);
    EXPECT_EQ(gotTxn, c.txn);
    EXPECT_EQ(leader, c.leader);
    EXPECT_EQ(error.IsNull(), c.status == NUK_OK) << error.Text();
  }
  // The same reply failed in the table above. With a null transaction argument the field is not
  // looked for, so its absence is no error.
  Answer(NUK_OK, "{\"protectionCgUuid\": \"" + cg + "\"}");
  Error error;
  EXPECT_EQ(
      XeraDp_PrepareAddIpc(kObject, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &error),
      NUK_OK);
  Answer(NUK_OK, "{\"isProtectionCgLeader\": 1}");
  XeraUuid removal{};
  // A removal wants only the transaction id; the leader field in this reply does not stand in for
  // it.
  EXPECT_EQ(XeraDp_PrepareRemoveIpc(kObject, kGroup, &removal, &error), NUK_NOT_FOUND);
  EXPECT_EQ(error.Text(), "Field not found: 'prepareTransactionId'");
}

TEST_F(DpClient, ChecksTheHealthConfiguration) {
  struct Case {
    std::string reply;
    NUK_ReturnStatus status;
    std::string text;
  };
  // 255 is the largest threshold a byte holds and 17 characters the longest archive id accepted;
  // 256 and 18 characters are each one too many. The archive id may not be a number, and a reply
  // without a threshold is refused even if the archive id is good.
  const Case cases[] = {
      {R"({"storageUsageThreshold": 255, "archiveDatastoreUuid": "12345678901234567"})", NUK_OK, "(null)"},
      {R"({"storageUsageThreshold": 256})", NUK_FAILURE, "Storage usage threshold value 256 is invalid"},
      {R"({"storageUsageThreshold": 3, "archiveDatastoreUuid": 4})", NUK_FAILURE,
       "Archive datastore UUID is invalid"},
      {R"({"storageUsageThreshold": 3, "archiveDatastoreUuid": "123456789012345678"})", NUK_FAILURE,
       "Archive datastore UUID is invalid"},
      {R"({"archiveDatastoreUuid": "a"})", NUK_FAILURE,
       "Invalid response: storageUsageThreshold value missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Answer(NUK_OK, c.reply);
    XeraDpHealthConfig config;
    std::memset(&config, 0xee, sizeof config);
    Error error;
    EXPECT_EQ(XeraDp_GetDpdHealthConfigIpc(&config, &error), c.status);
    EXPECT_EQ(error.Text(), c.text);
    if (c.status == NUK_OK) {
      EXPECT_EQ(config.storageUsageThreshold, 255);
      EXPECT_STREQ(config.archiveDatastoreUuid, "12345678901234567");
    } else {
      // Zero even in the cases where the threshold 3 was valid and only the archive id was
      // refused: a failure leaves no half-filled configuration.
      EXPECT_EQ(config.storageUsageThreshold, 0);
      EXPECT_EQ(config.archiveDatastoreUuid[0], '\0');
    }
  }
}

// A threshold is a byte: one that does not fit is refused, not cut.
TEST_F(DpClient, RefusesAThresholdBeyondAByte) {
  struct Case {
    std::string reply;
    NUK_ReturnStatus status;
    std::string text;
    uint8_t threshold;
  };
  // Cut to a byte, 300 would read as 44 and -1 as 255, both plausible thresholds. The refusal
  // leaves the caller's 9 in place.
  const Case cases[] = {
      {R"({"storageUsageThreshold": 255})", NUK_OK, "(null)", 255},
      {R"({"storageUsageThreshold": 300})", NUK_FAILURE, "Storage usage threshold value 300 is invalid", 9},
      {R"({"storageUsageThreshold": -1})", NUK_FAILURE, "Storage usage threshold value -1 is invalid", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Answer(NUK_OK, c.reply);
    uint8_t threshold = 9;
    Error error;
    EXPECT_EQ(XeraDp_GetStorageUsageThresholdIpc(&threshold, &error), c.status);
    EXPECT_EQ(error.Text(), c.text);
    EXPECT_EQ(threshold, c.threshold);
  }
}

// A reply refused at any depth leaves nothing allocated and the result zero.
TEST_F(DpClient, RefusesGroupCapacityRepliesWhole) {
  const std::string location =
      R"({"locationId": "site-a", "locationType": 2, "totalSpace": 10, "usedSpace": 4})";
  // Builds a reply of two groups: g0 without objects, and g1 with one object at two locations. The
  // arguments go into g1, into its object and into the place of the second location, so faulty
  // parts come after sound ones and a refusal has something to undo. Text for the first two must
  // end in a comma, as further members follow it.
  const auto reply = [&](const std::string& group, const std::string& object, const std::string& place) {
    return R"({"status": 0, "capacityInfos": [{"cgId": "g0", "status": 0, "objectInfos": []}, {"cgId": "g1", )" +
           group + R"("status": 3, "objectInfos": [{"objectId": "o1", )" + object + R"("locationInfos": [)" +
           location + ", " + place + "]}]}]}";
  };
  struct Case {
    std::string reply;
    std::string text;
  };
  // Unknown keys are refused at each level here, and the message names the level. The insert at
  // position 1 puts a key just behind the opening brace. A location that is not even an object,
  // the 7, is blamed on the object that holds it. Text cut off in mid-JSON gives the short
  // "Invalid response".
  const Case cases[] = {
      {reply("", "", location), "(null)"},
      {reply("", "", location).insert(1, R"("extra": 1, )"),
       "Failure in deserializing json response for group capacity overall response"},
      {reply(R"("size": 1, )", "", location),
       "Failure in deserializing json response for group capacity info"},
      {reply("", R"("objectId2": "x", )", location),
       "Failure in deserializing json response for object capacity"},
      {reply("", "", R"({"locationId": "b", "usedSpace": -1})"),
       "Failure in deserializing json response for location capacity"},
      {reply("", "", R"({"locationId": 5})"), "Failure in deserializing json response for location capacity"},
      {reply("", "", "{\"locationId\": \"" + std::string(255, 'x') + "\"}"),
       "Failure in deserializing json response for location capacity"},
      {reply("", "", "7"), "Failure in deserializing json response for object capacity"},
      {"{\"status\": 0, ", "Invalid response"},
  };
  const XeraUuid* groups[] = {&kGroup};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Answer(NUK_OK, c.reply);
    XeraDpGroupCapacityResult result;
    // The group pointer starts as garbage, so the null expected after a refusal has to be written
    // by the call.
    std::memset(&result, 0xee, sizeof result);
    Error error;
    const NUK_ReturnStatus status = XeraDp_GetGroupCapacityIpc(groups, 1, &result, &error);
    EXPECT_EQ(error.Text(), c.text);
    if (c.text != "(null)") {
      EXPECT_NE(status, NUK_OK);
      EXPECT_EQ(result.groups, nullptr);
      EXPECT_EQ(result.groupCount, 0u);
      // A refused result owns no memory, so there is nothing to free on this path.
      continue;
    }
    ASSERT_EQ(status, NUK_OK);
    ASSERT_EQ(result.groupCount, 2u);
    // A group without objects has a null array, not an empty allocation.
    EXPECT_EQ(result.groups[0].objects, nullptr);
    EXPECT_STREQ(result.groups[1].cgId, "g1");
    // A group's own status is passed through as data; it does not turn the call's status into a
    // failure.
    EXPECT_EQ(result.groups[1].status, 3u);
    ASSERT_EQ(result.groups[1].objectCount, 1u);
    ASSERT_EQ(result.groups[1].objects[0].locationCount, 2u);
    EXPECT_STREQ(result.groups[1].objects[0].locations[1].locationId, "site-a");
    EXPECT_EQ(result.groups[1].objects[0].locations[1].locationType, 2u);
    EXPECT_EQ(result.groups[1].objects[0].locations[1].usedSpace, 4u);
    Free(result);
  }
}

// The actual policy comes back with its numbers and UUIDs; its tag is let go.
TEST_F(DpClient, ReadsTheProtectionStatusAndActualPolicy) {
  // The policy is a text of its own, not plain JSON: the UUID stands unquoted behind "uuid:".
  const std::string policyText =
      "[[\"hostFailuresToTolerate\", 1], [\"remoteRpo\", 15], [\"remotePolicyTag\", "
      "\"nightly\"], [\"targetSourceCgUuid\", uuid:" +
      kGroup.ToString() + "]]";
  Error error;
  XeraUuid txn{};
  XeraUuid cg{};
  // The leader out-argument is null here: a caller may leave out a value it does not need.
  ASSERT_EQ(XeraDp_PrepareAddIpc(kObject, nullptr, nullptr, policyText.c_str(), nullptr, &txn, &cg, nullptr,
                                 &error),
            NUK_OK);
  ASSERT_EQ(XeraDp_CommitAddIpc(kObject, txn, cg, &error), NUK_OK);
  daemon_.Protection().SetHealthState(kObject, 3);

  uint8_t compliant = 0;
  XeraDataProtectionPolicy policy;
  // The pattern shows that the call resets the whole policy: settings absent from the text, such
  // as localSnapshotFrequency, must come back as 0.
  std::memset(&policy, 0xee, sizeof policy);
  uint64_t since = 9;
  uint32_t health = 0;
  ASSERT_EQ(XeraDp_GetProtectionStatusIpc(kObject, &compliant, &policy, &since, &health, &error), NUK_OK)
      << error.Text();
  EXPECT_TRUE(error.IsNull());
  EXPECT_EQ(compliant, 1);
  EXPECT_EQ(since, 0u);
  EXPECT_EQ(health, 3u);
  EXPECT_EQ(policy.remoteRpo, 15u);
  // The flags tell a given setting from an absent one: bit 0 is set for remoteRpo, while the flags
  // of the snapshot frequency stay 0.
  EXPECT_EQ(policy.remoteRpoFlags & 1u, 1u);
  EXPECT_EQ(policy.targetSourceCgUuid, kGroup);
  EXPECT_EQ(policy.remotePolicyTag, nullptr);
  EXPECT_EQ(policy.localSnapshotFrequency, 0u);
  EXPECT_EQ(policy.localSnapshotFrequencyFlags, 0u);

  // Members are read in order and unknown ones passed over, until a policy fails.
  Answer(NUK_OK,
         R"({"dpHealthState": 2, "future": [1], "actualPolicy": "[[\"remoteRpo\", ", "isCompliant": 1})");
  EXPECT_NE(XeraDp_GetProtectionStatusIpc(kObject, &compliant, &policy, &since, &health, &error), NUK_OK);
  EXPECT_EQ(error.Text(), "Policy extraction from IPC response failed. Policy: '[[\"remoteRpo\", '");
  // The health state precedes the broken policy and is taken over; "isCompliant" follows it and is
  // not reached. `compliant` was 1 from the call before, so 0 shows that the out-arguments are
  // reset first, as does remoteRpo falling from 15 to 0.
  EXPECT_EQ(health, 2u);
  EXPECT_EQ(compliant, 0);
  EXPECT_EQ(policy.remoteRpo, 0u);
}

TEST_F(DpClient, RefusesAnActualPolicyThatIsNoText) {
  Answer(NUK_OK, R"({"isCompliant": 1, "actualPolicy": 12, "dpHealthState": 4})");
  uint8_t compliant = 0;
  XeraDataProtectionPolicy policy{};
  uint64_t since = 5;
  uint32_t health = 0;
  Error error;
  EXPECT_EQ(XeraDp_GetProtectionStatusIpc(kObject, &compliant, &policy, &since, &health, &error),
            NUK_BAD_PARAM);
  EXPECT_EQ(error.Text(), "Policy extraction from IPC response failed. Policy: '12'");
  // Reading stops at the policy. isCompliant came before it and is kept, the 4 after it is never
  // read, and health shows the preset 1. `since` went from 5 to the preset 0.
  EXPECT_EQ(compliant, 1);
  EXPECT_EQ(since, 0u);
  EXPECT_EQ(health, 1u);
}

// A value of another JSON type than its field's, or a number that the field cannot hold, makes the whole
// reply malformed: it never reads as a zero, or as another number, with success. A policy of another
// type is a policy that cannot be extracted.
TEST_F(DpClient, RefusesAReplyFieldOfTheWrongType) {
  uint64_t uptime = 0;
  uint8_t threshold = 0;
  XeraDpHealthConfig config{};
  uint8_t compliant = 0;
  XeraDataProtectionPolicy policy{};
  uint64_t since = 0;
  uint32_t health = 0;
  XeraUuid txn{};
  uint32_t leader = 0;
  XeraDpGroupCapacityResult capacity{};
  const XeraUuid* groups[] = {&kGroup};
  // Calls used by several rows have names; those needed once are written in the table.
  const std::function<NUK_ReturnStatus(char**)> systemCheck = [&](char** e) {
    return XeraDp_SystemCheckIpc(&uptime, e);
  };
  const std::function<NUK_ReturnStatus(char**)> protectionStatus = [&](char** e) {
    return XeraDp_GetProtectionStatusIpc(kObject, &compliant, &policy, &since, &health, e);
  };
  const std::function<NUK_ReturnStatus(char**)> groupCapacity = [&](char** e) {
    return XeraDp_GetGroupCapacityIpc(groups, 1, &capacity, e);
  };
  const std::string transaction = "\"prepareTransactionId\": \"" + kTransaction.ToString() + "\"";
  struct Case {
    std::function<NUK_ReturnStatus(char**)> call;
    std::string reply;
    std::string text;
    // The usual status for a malformed reply; only the rows with a policy of the wrong type name
    // another.
    NUK_ReturnStatus status = NUK_NOT_FOUND;
  };
  // The message quotes a string value without its quotes and any other value as compact JSON, so
  // [["remoteRpo", 15]] loses its space. 256 for isCompliant would read as 0 if cut to a byte. A
  // policy sent as a real JSON array is refused although its content would be valid, since a text
  // is required.
  const Case cases[] = {
      {systemCheck, R"({"uptime": "12"})", "Invalid value of field 'uptime': '12'"},
      {systemCheck, R"({"uptime": -1})", "Invalid value of field 'uptime': '-1'"},
      {systemCheck, R"({"uptime": 1.5})", "Invalid value of field 'uptime': '1.5'"},
      {[&](char** e) { return XeraDp_GetStorageUsageThresholdIpc(&threshold, e); },
       R"({"storageUsageThreshold": "80"})", "Invalid value of field 'storageUsageThreshold': '80'"},
      {[&](char** e) { return XeraDp_GetDpdHealthConfigIpc(&config, e); },
       R"({"storageUsageThreshold": null, "archiveDatastoreUuid": "ds"})",
       "Invalid value of field 'storageUsageThreshold': 'null'"},
      {protectionStatus, R"({"isCompliant": "1"})", "Invalid value of field 'isCompliant': '1'"},
      {protectionStatus, R"({"isCompliant": true})", "Invalid value of field 'isCompliant': 'true'"},
      {protectionStatus, R"({"isCompliant": 256})", "Invalid value of field 'isCompliant': '256'"},
      {protectionStatus, R"({"incomplianceTime": "600"})",
       "Invalid value of field 'incomplianceTime': '600'"},
      {protectionStatus, R"({"dpHealthState": [2]})", "Invalid value of field 'dpHealthState': '[2]'"},
      {protectionStatus, R"({"actualPolicy": null})",
       "Policy extraction from IPC response failed. Policy: 'null'", NUK_BAD_PARAM},
      {protectionStatus, R"({"actualPolicy": true})",
       "Policy extraction from IPC response failed. Policy: 'true'", NUK_BAD_PARAM},
      {protectionStatus, R"({"actualPolicy": {"remoteRpo": 15}})",
       "Policy extraction from IPC response failed. Policy: '{\"remoteRpo\":15}'", NUK_BAD_PARAM},
      {protectionStatus, R"({"actualPolicy": [["remoteRpo", 15]]})",
       "Policy extraction from IPC response failed. Policy: '[[\"remoteRpo\",15]]'", NUK_BAD_PARAM},
      {[&](char** e) {
         return XeraDp_PrepareAddIpc(kObject, nullptr, nullptr, nullptr, nullptr, &txn, nullptr, &leader, e);
       },
       "{" + transaction + R"(, "isProtectionCgLeader": "1"})",
       "Invalid value of field 'isProtectionCgLeader': '1'"},
      {groupCapacity, R"({"status": "0", "capacityInfos": []})",
       "Failure in deserializing json response for group capacity overall response"},
      {groupCapacity, R"({"status": 0, "capacityInfos": {}})",
       "Failure in deserializing json response for group capacity overall response"},
      {groupCapacity, R"({"status": 0, "capacityInfos": [{"cgId": "g", "status": false}]})",
       "Failure in deserializing json response for group capacity info"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Answer(NUK_OK, c.reply);
    Error error;
    EXPECT_EQ(c.call(&error), c.status);
    EXPECT_EQ(error.Text(), c.text);
  }
  // None of the refused values reached the caller, and the leader flag stayed 0 even though the
  // transaction id before it was valid.
  EXPECT_EQ(uptime, 0u);
  EXPECT_EQ(threshold, 0);
  EXPECT_EQ(leader, 0u);
  EXPECT_EQ(capacity.groups, nullptr);
}

// A daemon that hangs up before it has read the request costs the caller a status, not SIGPIPE.
TEST_F(DpClient, SurvivesADaemonThatHangsUp) {
  struct sigaction previous {};
  struct sigaction fatal {};
  // With the default action SIGPIPE ends the process. A test runner may have inherited or set it
  // as ignored, and then the test would prove nothing.
  fatal.sa_handler = SIG_DFL;
  ASSERT_EQ(sigaction(SIGPIPE, &fatal, &previous), 0);
  // 2 << 20 is 2097152 bytes, so much that the client is still sending the payload when the daemon
  // closes.
  const std::string name(2 << 20, 'n');
  Error error;
  const NUK_ReturnStatus status = XeraDp_PrepareAddIpc(kObject, nullptr, nullptr, nullptr, name.c_str(),
                                                       nullptr, nullptr, nullptr, &error);
  // Restored before the checks, so that later tests in this process do not run with the changed
  // signal action.
  sigaction(SIGPIPE, &previous, nullptr);
  // Which of the two errors the sender sees depends on how the close meets the data under way, so
  // both are accepted.
  EXPECT_TRUE(status == NUK_StatusFromErrno(EPIPE) || status == NUK_StatusFromErrno(ECONNRESET))
      << error.Text();
  // A result of 0 from rfind with start position 0 means that the text begins with this prefix.
  EXPECT_EQ(error.Text().rfind("Error sending IPC message payload: ", 0), 0u) << error.Text();
}

// A daemon that keeps the connection and never answers: the receive gives up once the operation's
// time-out has passed on the shared clock, and not before.
TEST_F(DpClient, GivesUpOnADaemonThatNeverAnswers) {
  daemon_.Queue({Misbehaviour::kHang});
  Platform::Clock::Freeze();
  std::atomic<bool> done{false};
  NUK_ReturnStatus status = NUK_OK;
  Error error;
  std::thread caller([&] {
    uint64_t uptime = 0;
    status = XeraDp_SystemCheckIpc(&uptime, &error);
    done = true;
  });
  // The clock may move only once the request has arrived; otherwise the time could pass while the
  // client is still connecting or sending.
  ASSERT_TRUE(Testing::Eventually([&] { return !daemon_.Requests().empty(); }));
  Platform::Clock::Advance(milliseconds(9900));
  // Real time, to give a client that gives up too early the chance to finish and be noticed. With
  // 9.9 s passed on the shared clock it must still be waiting.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(done);
  // Enough however late the client began to wait.
  Platform::Clock::Advance(std::chrono::seconds(10));
  EXPECT_TRUE(Testing::Eventually([&] { return done.load(); }, std::chrono::seconds(5)));
  // `status` and `error` are plain variables written by the other thread; joining first makes it
  // sound to read them.
  caller.join();
  EXPECT_EQ(status, NUK_StatusFromErrno(EAGAIN));
  EXPECT_EQ(error.Text(), "Error receiving IPC message header: Resource temporarily unavailable ");
}

// Calls share nothing: each thread's calls get their own answers.
TEST_F(DpClient, ServesCallersOnManyThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    // Failures are counted in an atomic and checked on the main thread after the joins. `t` is
    // captured by value because the loop goes on changing it while the threads run.
    callers.emplace_back([&wrong, t] {
      const XeraUuid* groups[] = {&kGroup};
      for (int i = 0; i < kCalls; ++i) {
        Error error;
        uint64_t uptime = UINT64_MAX;
        XeraDpGroupCapacityResult result{};
        // The order of the conditions matters: groups[0] is read only once groupCount is known to
        // be 1. The daemon does not know kGroup, so the call succeeds while the group's own status
        // is NUK_NOT_FOUND.
        if (XeraDp_SystemCheckIpc(&uptime, &error) != NUK_OK || uptime == UINT64_MAX || !error.IsNull() ||
            XeraDp_GetGroupCapacityIpc(groups, 1, &result, &error) != NUK_OK || result.groupCount != 1 ||
            result.groups[0].status != NUK_NOT_FOUND) {
          ++wrong;
        }
        Free(result);
        // One thread mixes in calls that are refused before sending, with 9 as the cancel type, to
        // show that they do not disturb the others.
        if (t == 0 && XeraDp_CancelPrepareIpc(kObject, kTransaction, kGroup, 9, &error) != NUK_BAD_PARAM) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& caller : callers) {
    caller.join();
  }
  EXPECT_EQ(wrong, 0);
  // 2 × 4 × 25 = 200: two requests per round, with none from the 25 refused cancels.
  EXPECT_EQ(daemon_.Requests().size(), size_t{2 * kThreads * kCalls});
}

TEST_F(DpClient, LeavesAnErrorTextOutWhenNoneIsWanted) {
  daemon_.Queue({Misbehaviour::kSilent});
  EXPECT_EQ(XeraDp_RunGcIpc(nullptr), NUK_ECONNRESET);
  // From here on formatting the text fails. The caller still gets the real status, with a null
  // text, and not an error about the formatting.
  Platform::Faults::Fail("pendra.Str_Asprintf");
  daemon_.Queue({Misbehaviour::kSilent});
  Error error;
  EXPECT_EQ(XeraDp_RunGcIpc(&error), NUK_ECONNRESET);
  EXPECT_TRUE(error.IsNull());
}

}  // namespace
