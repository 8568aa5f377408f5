/*
 * Drives the simulated daemon through its real Unix socket and checks the bytes that come back. A
 * test builds a request with Text, sends it on a fresh connection with Exchange, and picks members
 * out of the JSON reply with Field. Identifiers that the daemon makes up in one reply are fed into
 * the next request, so the order of calls within a test matters. Between requests the tests change
 * the daemon from inside, through its protection state, its queue of misbehaving answers and the
 * fault points.
 */
#include "simdpd/daemon.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/faults.h"
#include "base/unique_fd.h"
#include "status/return_status.h"
#include "testing/support.h"

namespace {

// What came back, kept apart from what was announced. The numbers and the payload are filled in
// only when a whole header came, so a status of 0 alone does not prove that there was a reply; the
// size of `header` does.
struct Raw {
  std::vector<uint8_t> header;  // as many of the 12 bytes as came
  uint32_t status = 0;
  uint32_t length = 0;
  std::string payload;
};

// Bytes are widened before the shift, since a promoted signed int could overflow at 24 bits. The
// bytes 00 01 90 01 give 0x19001, which is 102401.
uint32_t BigEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

Platform::UniqueFd Connect(const std::string& path) {
  Platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte less than the array is copied into a zeroed address, so the path stays terminated
  // even when it is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// One request as the client frames it, and everything that comes back until the daemon closes.
Raw Exchange(const SimDpd::Daemon& daemon, uint32_t operation, const std::string& payload,
             uint16_t version = 0) {
  const Platform::UniqueFd fd = Connect(daemon.Path());
  // Operation 1 speaks version 2 and the others version 1. As 0 means "pick the right one", this
  // helper cannot send version 0.
  const uint16_t wireVersion = version != 0 ? version : operation == 1 ? 2 : 1;
  // Magic 1 and version in two bytes apiece, then operation and payload length in four. Operation
  // 7 with ten bytes at version 1 is 00 01 00 01, 00 00 00 07, 00 00 00 0a.
  const uint8_t header[12] = {0,
                              1,
                              static_cast<uint8_t>(wireVersion >> 8),
                              static_cast<uint8_t>(wireVersion),
                              static_cast<uint8_t>(operation >> 24),
                              static_cast<uint8_t>(operation >> 16),
                              static_cast<uint8_t>(operation >> 8),
                              static_cast<uint8_t>(operation),
                              static_cast<uint8_t>(payload.size() >> 24),
                              static_cast<uint8_t>(payload.size() >> 16),
                              static_cast<uint8_t>(payload.size() >> 8),
                              static_cast<uint8_t>(payload.size())};
  // MSG_NOSIGNAL turns a connection the daemon has already closed into a failed expectation
  // instead of a SIGPIPE that ends the test program.
  EXPECT_EQ(send(fd.Get(), header, sizeof header, MSG_NOSIGNAL), 12);
  if (!payload.empty()) {
    EXPECT_EQ(send(fd.Get(), payload.data(), payload.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(payload.size()));
  }
  std::string all;
  char chunk[4096];
  // Reads until the daemon closes or an error comes, with no time limit, so a kHang answer would
  // block here. The test of hanging therefore talks to the socket itself.
  for (ssize_t got; (got = recv(fd.Get(), chunk, sizeof chunk, 0)) > 0;) {
    all.append(chunk, static_cast<size_t>(got));
  }
  Raw raw;
  raw.header.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(all.size(), 12)));
  if (raw.header.size() == 12) {
    raw.status = BigEndian32(&raw.header[4]);
    raw.length = BigEndian32(&raw.header[8]);
    raw.payload = all.substr(12);
  }
  return raw;
}

// A request text with the given string members.
std::string Text(std::initializer_list<std::pair<const char*, std::string>> members) {
  json_t* object = json_object();
  for (const auto& [key, value] : members) {
    // The object takes over the new string, so releasing the object later frees its members too.
    json_object_set_new(object, key, json_string(value.c_str()));
  }
  char* dumped = json_dumps(object, 0);
  std::string text = dumped;
  free(dumped);
  json_decref(object);
  return text;
}

// Gives integers as decimal text so that they compare like strings. A missing key, another JSON
// type and a reply that is not JSON at all give "", so an empty result does not tell these apart.
std::string Field(const std::string& reply, const char* key) {
  json_t* root = json_loads(reply.c_str(), 0, nullptr);
  const json_t* value = json_object_get(root, key);
  std::string text = json_is_string(value)    ? json_string_value(value)
                     : json_is_integer(value) ? std::to_string(json_integer_value(value))
                                              : "";
  // `text` is a copy by now; the string that jansson returned belongs to the tree freed here.
  json_decref(root);
  return text;
}

TEST(SimDpd, ProtectsAnObjectThroughPrepareAndCommit) {
  SimDpd::Daemon daemon;
  const std::string object = Testing::Uuid(1).ToString();
  const std::string policy = R"([["hostFailuresToTolerate", 1]])";

  const Raw prepared =
      Exchange(daemon, 1, Text({{"xeraObjectId", object}, {"xeraConfigurationPolicy", policy}}));
  ASSERT_EQ(prepared.status, NUK_OK) << prepared.payload;
  EXPECT_EQ(prepared.length, prepared.payload.size());
  const std::string cg = Field(prepared.payload, "protectionCgUuid");
  const std::string txn = Field(prepared.payload, "prepareTransactionId");
  EXPECT_EQ(Field(prepared.payload, "isProtectionCgLeader"), "1");

  // Nothing is protected before the commit, and a commit must name the prepared transaction's group.
  EXPECT_EQ(Exchange(daemon, 7, Text({{"xeraObjectId", object}})).status, NUK_NOT_FOUND);
  // The refused commit must leave the transaction prepared, because the next one uses the same
  // `txn` with the right group.
  EXPECT_EQ(Exchange(daemon, 2,
                     Text({{"xeraObjectId", object},
                           {"prepareTransactionId", txn},
                           {"protectionCgUuid", Testing::Uuid(9).ToString()}}))
                .status,
            NUK_NOT_FOUND);
  const Raw committed = Exchange(
      daemon, 2, Text({{"xeraObjectId", object}, {"prepareTransactionId", txn}, {"protectionCgUuid", cg}}));
  ASSERT_EQ(committed.status, NUK_OK) << committed.payload;
  EXPECT_EQ(committed.length, 0u);

  const Raw status = Exchange(daemon, 7, Text({{"xeraObjectId", object}}));
  ASSERT_EQ(status.status, NUK_OK);
  EXPECT_EQ(Field(status.payload, "actualPolicy"), policy);
  EXPECT_EQ(Field(status.payload, "isCompliant"), "1");
  // Possible only after the commit, as a report for an object that is not protected is dropped.
  daemon.Protection().SetReport(*XeraUuid::Parse(object), {false, "[]", 600});
  const Raw reported = Exchange(daemon, 7, Text({{"xeraObjectId", object}}));
  EXPECT_EQ(Field(reported.payload, "isCompliant"), "0");
  EXPECT_EQ(Field(reported.payload, "actualPolicy"), "[]");
  EXPECT_EQ(Field(reported.payload, "incomplianceTime"), "600");

  daemon.Protection().SetUsage(*XeraUuid::Parse(object), {100, 40});
  // The transaction identifier serves as a well-formed identifier that names no group, so the
  // second record must come back as not found while the request as a whole succeeds.
  const Raw capacity = Exchange(daemon, 17, Text({{"consistencyGroups", cg + "," + txn}}));
  ASSERT_EQ(capacity.status, NUK_OK);
  json_t* root = json_loads(capacity.payload.c_str(), 0, nullptr);
  const json_t* groups = json_object_get(root, "capacityInfos");
  ASSERT_EQ(json_array_size(groups), 2u);
  const json_t* objects = json_object_get(json_array_get(groups, 0), "objectInfos");
  // These are borrowed pointers into `root` and end with the json_decref below.
  const json_t* location = json_array_get(json_object_get(json_array_get(objects, 0), "locationInfos"), 0);
  EXPECT_EQ(json_integer_value(json_object_get(location, "usedSpace")), 40);
  EXPECT_EQ(json_integer_value(json_object_get(json_array_get(groups, 1), "status")), NUK_NOT_FOUND);
  json_decref(root);
}

TEST(SimDpd, RefusesAWrongVersionAndPassesItsFaultPoint) {
  SimDpd::Daemon daemon;
  // Operation 9 expects version 1 and operation 1 expects version 2; both are sent with the
  // other's.
  EXPECT_EQ(Exchange(daemon, 9, "", 2).status, NUK_BAD_PARAM);
  EXPECT_EQ(Exchange(daemon, 1, "{\n\n}", 1).status, NUK_BAD_PARAM);
  Platform::Faults::Fail("dpd.RunGc", 1, NUK_NO_RESOURCES);
  EXPECT_EQ(Exchange(daemon, 9, "").status, NUK_NO_RESOURCES);
  EXPECT_EQ(Exchange(daemon, 9, "").status, NUK_OK);
  // Operation 9 went out three times, but the one with the wrong version was refused before the
  // fault point and does not count.
  EXPECT_EQ(Platform::Faults::Calls("dpd.RunGc"), 2u);
}

// Queued answers are used up in order, one for each connection, so the exchanges below must follow
// the order of the Queue calls.
TEST(SimDpd, MisbehavesAsQueued) {
  SimDpd::Daemon daemon;
  daemon.Queue({SimDpd::Misbehaviour::kBusy});
  daemon.Queue({SimDpd::Misbehaviour::kShortHeader});
  daemon.Queue({SimDpd::Misbehaviour::kShortPayload, 0, "{\"uptime\": 1}"});
  daemon.Queue({SimDpd::Misbehaviour::kOversized});
  daemon.Queue({SimDpd::Misbehaviour::kSilent});
  daemon.Queue({SimDpd::Misbehaviour::kScripted, NUK_EXISTS, ""});

  const Raw busy = Exchange(daemon, 10, "");
  EXPECT_EQ(busy.status, NUK_BUSY);
  EXPECT_EQ(busy.payload, "Busy");
  // Half of the 12 header bytes.
  EXPECT_EQ(Exchange(daemon, 10, "").header.size(), 6u);
  const Raw shortPayload = Exchange(daemon, 10, "");
  EXPECT_EQ(shortPayload.length, 2 * shortPayload.payload.size());
  const Raw oversized = Exchange(daemon, 10, "");
  EXPECT_EQ(oversized.length, 102401u);
  EXPECT_TRUE(oversized.payload.empty());
  EXPECT_TRUE(Exchange(daemon, 10, "").header.empty());
  const Raw scripted = Exchange(daemon, 10, "");
  EXPECT_EQ(scripted.status, NUK_EXISTS);
  EXPECT_EQ(scripted.length, 0u);
  // The queue is spent: served answers again.
  EXPECT_EQ(Exchange(daemon, 10, "").status, NUK_OK);
  // Six queued answers and one served: a request is recorded even when its answer is silence.
  EXPECT_EQ(daemon.Requests().size(), 7u);
}

// A client that waits on a hung answer does not keep the daemon from stopping.
TEST(SimDpd, StopsWhileAnAnswerHangs) {
  // Held in an optional so that the daemon can be destroyed in mid-test while the client's socket
  // stays open.
  std::optional<SimDpd::Daemon> daemon(std::in_place);
  daemon->Queue({SimDpd::Misbehaviour::kHang});
  const Platform::UniqueFd waiting = Connect(daemon->Path());
  const uint8_t header[12] = {0, 1, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0};
  ASSERT_EQ(send(waiting.Get(), header, sizeof header, MSG_NOSIGNAL), 12);
  // Without this wait the daemon could be destroyed before it had read the request, and no answer
  // would be hanging.
  ASSERT_TRUE(Testing::Eventually([&] { return daemon->Requests().size() == 1; }));
  daemon.reset();
  char byte = 0;
  // Zero means an orderly close by the daemon; an error would give -1.
  EXPECT_EQ(recv(waiting.Get(), &byte, 1, 0), 0);
}

}  // namespace
