// The daemon's own state: garbage collection, its uptime, the storage-usage threshold and status, the
// archival datastore and its health configuration.

#include <cstring>
#include <string>

#include "call.h"
#include "replies.h"
#include "reply_json.h"
#include "xera_dp_ipc.h"

namespace XeraDp {
namespace {

constexpr char kUptimeKey[] = "uptime";
constexpr char kThresholdKey[] = "storageUsageThreshold";
constexpr char kArchiveKey[] = "archiveDatastoreUuid";
constexpr json_int_t kMaxThreshold = UINT8_MAX;

// A threshold that does not fit its byte is refused rather than cut to another one.
NUK_ReturnStatus ReadThreshold(const json_t* value, uint8_t& threshold, ErrorText& error) {
  json_int_t number = 0;
  if (const NUK_ReturnStatus read = ReadNumber(value, kThresholdKey, number, error); read != NUK_OK) {
    return read;
  }
  if (number < 0 || number > kMaxThreshold) {
    error.Set("Storage usage threshold value %lld is invalid", static_cast<long long>(number));
    return NUK_FAILURE;
  }
  threshold = static_cast<uint8_t>(number);
  return NUK_OK;
}

}  // namespace

NUK_ReturnStatus ReadSystemCheckReply(const Reply& reply, uint64_t& uptime, ErrorText& error) {
  Json root;
  if (const NUK_ReturnStatus parsed = ParseReply(reply, root, error); parsed != NUK_OK) {
    return parsed;
  }
  const json_t* value = json_object_get(root.get(), kUptimeKey);
  if (value == nullptr) {
    return NUK_FAILURE;
  }
  return ReadNumber(value, kUptimeKey, uptime, error);
}

NUK_ReturnStatus ReadStorageUsageThresholdReply(const Reply& reply, uint8_t& threshold, ErrorText& error) {
  Json root;
  if (const NUK_ReturnStatus parsed = ParseReply(reply, root, error); parsed != NUK_OK) {
    return parsed;
  }
  const json_t* value = json_object_get(root.get(), kThresholdKey);
  if (value == nullptr) {
    return NUK_FAILURE;
  }
  return ReadThreshold(value, threshold, error);
}

NUK_ReturnStatus ReadDpdHealthConfigReply(const Reply& reply, XeraDpHealthConfig& config, ErrorText& error) {
  Json root;
  if (const NUK_ReturnStatus parsed = ParseReply(reply, root, error); parsed != NUK_OK) {
    return parsed;
  }
  const json_t* threshold = json_object_get(root.get(), kThresholdKey);
  if (threshold == nullptr) {
    error.Set("Invalid response: %s value missing", kThresholdKey);
    return NUK_FAILURE;
  }
  if (const NUK_ReturnStatus read = ReadThreshold(threshold, config.storageUsageThreshold, error);
      read != NUK_OK) {
    return read;
  }
  if (const json_t* archive = json_object_get(root.get(), kArchiveKey); archive != nullptr) {
    // An identifier that does not fit is refused rather than cut to another one.
    if (!json_is_string(archive) || json_string_length(archive) >= sizeof config.archiveDatastoreUuid ||
        std::strlen(json_string_value(archive)) != json_string_length(archive)) {
      config = {};
      error.Set("Archive datastore UUID is invalid");
      return NUK_FAILURE;
    }
    std::memcpy(config.archiveDatastoreUuid, json_string_value(archive), json_string_length(archive) + 1);
  }
  return NUK_OK;
}

}  // namespace XeraDp

using XeraDp::Ask;
using XeraDp::Call;
using XeraDp::ErrorText;
using XeraDp::Operation;
using XeraDp::Reply;

extern "C" {

NUK_ReturnStatus XeraDp_RunGcIpc(char** error) {
  return Call(error, [&](ErrorText& text) {
    Reply reply;
    return Ask(Operation::kRunGc, {}, reply, text);
  });
}

NUK_ReturnStatus XeraDp_SystemCheckIpc(uint64_t* uptime, char** error) {
  return Call(error, [&](ErrorText& text) {
    if (uptime == nullptr) {
      return XeraDp::MissingArgument("uptime", text);
    }
    Reply reply;
    const NUK_ReturnStatus status = Ask(Operation::kSystemCheck, {}, reply, text);
    return status != NUK_OK ? status : XeraDp::ReadSystemCheckReply(reply, *uptime, text);
  });
}

NUK_ReturnStatus XeraDp_GetStorageUsageThresholdIpc(uint8_t* threshold, char** error) {
  return Call(error, [&](ErrorText& text) {
    if (threshold == nullptr) {
      return XeraDp::MissingArgument("threshold", text);
    }
    Reply reply;
    const NUK_ReturnStatus status = Ask(Operation::kGetStorageUsageThreshold, {}, reply, text);
    return status != NUK_OK ? status : XeraDp::ReadStorageUsageThresholdReply(reply, *threshold, text);
  });
}

NUK_ReturnStatus XeraDp_SetStorageUsageThresholdIpc(uint8_t threshold, char** error) {
  return Call(error, [&](ErrorText& text) {
    const std::string value = std::to_string(threshold);
    Reply reply;
    return Ask(Operation::kSetStorageUsageThreshold, {{XeraDp::kThresholdKey, value.c_str()}}, reply, text);
  });
}

NUK_ReturnStatus XeraDp_SetStorageUsageStatusIpc(bool status, char** error) {
  return Call(error, [&](ErrorText& text) {
    Reply reply;
    return Ask(Operation::kSetStorageUsageStatus, {{"storageUsageStatus", status ? "true" : "false"}}, reply,
               text);
  });
}

NUK_ReturnStatus XeraDp_RegisterArchivalStorageIpc(const char* datastoreId, char** error) {
  return Call(error, [&](ErrorText& text) {
    Reply reply;
    return Ask(Operation::kRegisterArchivalStorage, {{"datastoreId", datastoreId}}, reply, text);
  });
}

NUK_ReturnStatus XeraDp_UnregisterArchivalStorageIpc(char** error) {
  return Call(error, [&](ErrorText& text) {
    Reply reply;
    return Ask(Operation::kUnregisterArchivalStorage, {}, reply, text);
  });
}

NUK_ReturnStatus XeraDp_GetDpdHealthConfigIpc(XeraDpHealthConfig* config, char** error) {
  return Call(error, [&](ErrorText& text) {
    if (config == nullptr) {
      return XeraDp::MissingArgument("config", text);
    }
    *config = {};
    Reply reply;
    const NUK_ReturnStatus status = Ask(Operation::kGetDpdHealthConfig, {}, reply, text);
    return status != NUK_OK ? status : XeraDp::ReadDpdHealthConfigReply(reply, *config, text);
  });
}

}  // extern "C"
