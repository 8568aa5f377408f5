/*
 * Wraps one device descriptor: requests go out through Call, which the typed helpers fill payloads
 * for, and events come back through Read and Next. Nothing is sent on opening, so a test makes its
 * own Handshake call when it wants one. Replies are returned as statuses and a missing event as an
 * empty optional.
 */
#pragma once

// For tests: the directory device driven by hand, request by request and event by event, without the
// directory client.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "status/return_status.h"
#include "tessr_protocol.h"
#include "tessrdev/tessrdev.h"

namespace SimTessr {

class RawDevice {
 public:
  // Non-blocking, so that Read returns at once on an empty pipe. A negative descriptor does not
  // throw here; a test can check Fd().
  RawDevice() : fd_(TessrDev_Open("/dev/tessr", O_RDWR | O_NONBLOCK)) {}
  RawDevice(const RawDevice&) = delete;
  ~RawDevice() {
    if (fd_ >= 0) {
      TessrDev_Close(fd_);
    }
  }

  int Fd() const { return fd_; }

  // The directory's status, or NUK_FAILURE on a transport failure.
  NUK_ReturnStatus Call(TESSROperation operation, void* payload = nullptr, uint32_t length = 0) {
    TESSRRequest request{static_cast<uint32_t>(operation), NUK_NOT_INITIALIZED, length,
                         reinterpret_cast<uintptr_t>(payload)};
    return TessrDev_Control(fd_, kTessrRequestCode, &request) == 0 ? request.status : NUK_FAILURE;
  }
  template <typename Payload>
  NUK_ReturnStatus Call(TESSROperation operation, Payload& payload) {
    // Sends the bytes of the object itself, so Payload has to be a flat struct; data of variable
    // length goes through the pointer overload, as in Write.
    return Call(operation, &payload, sizeof payload);
  }

  NUK_ReturnStatus Handshake() {
    TESSRHandshakePayload words{kTessrHandshakeFlags, kTessrProtocolVersion};
    return Call(TESSROperation::HANDSHAKE, words);
  }

  NUK_ReturnStatus Subscribe(uint64_t cookie, const TESSRQuery& query, uint32_t extra = 0,
                             TESSROperation operation = TESSROperation::SUBSCRIBE) {
    TESSRSubscribePayload payload{};
    payload.cookie = cookie;
    std::memcpy(payload.query, &query, sizeof payload.query);
    payload.extra = extra;
    return Call(operation, payload);
  }
  NUK_ReturnStatus Unsubscribe(uint64_t cookie, const TESSRQuery& query) {
    return Subscribe(cookie, query, 0, TESSROperation::UNSUBSCRIBE);
  }

  NUK_ReturnStatus Write(TESSROperation operation, uint64_t cookie, const TESSREntryHeader& header,
                         const std::vector<uint8_t>& value = {}) {
    std::vector<uint8_t> payload(sizeof(TESSRWritePayload) + value.size());
    TESSRWritePayload head{cookie, header};
    // Set on the local copy, overriding the caller's length: a value of 3 bytes gives valueLength
    // 3 and a payload of sizeof(TESSRWritePayload) + 3, with the value right behind the head.
    head.header.valueLength = static_cast<uint32_t>(value.size());
    std::memcpy(payload.data(), &head, sizeof head);
    std::copy(value.begin(), value.end(), payload.begin() + sizeof head);
    return Call(operation, payload.data(), static_cast<uint32_t>(payload.size()));
  }

  // The next waiting event, without waiting.
  std::optional<TESSREvent> Read() {
    TESSREvent event;
    const ssize_t got = read(fd_, &event, sizeof event);
    // An empty pipe, a closed one, an error and a short read all end up here and look the same to
    // the caller.
    if (got != static_cast<ssize_t>(sizeof event)) {
      return std::nullopt;
    }
    return event;
  }

  // The next event, waiting up to the time-out for it.
  std::optional<TESSREvent> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    pollfd polled{fd_, POLLIN, 0};
    // Zero is a time-out and a negative result a failure, such as an interrupting signal, so an
    // empty result can come before the time is up.
    if (poll(&polled, 1, static_cast<int>(timeout.count())) <= 0) {
      return std::nullopt;
    }
    return Read();
  }

 private:
  int fd_;
};

inline TESSRQuery QueryOf(const XeraUuid& owner, TESSREntryType type, const XeraUuid& uuid, uint8_t flags) {
  TESSRQuery query{};
  query.owner = owner;
  query.uuid = uuid;
  query.type = static_cast<uint8_t>(type);
  query.flags = flags;
  return query;
}

}  // namespace SimTessr
