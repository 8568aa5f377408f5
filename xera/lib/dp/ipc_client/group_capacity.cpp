// The space that the objects of consistency groups take at each of their locations.
//
// The reply nests four levels: the overall object, its groups, their objects and their locations. Each
// level knows its keys and refuses any other, and an identifier that is no string or too long for its
// field, rather than cut it into another one.

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "call.h"
#include "replies.h"
#include "reply_json.h"
#include "xera_dp_ipc.h"

namespace XeraDp {
namespace {

constexpr char kOverallFailure[] =
    "Failure in deserializing json response for group capacity overall response";
constexpr char kGroupFailure[] = "Failure in deserializing json response for group capacity info";
constexpr char kObjectFailure[] = "Failure in deserializing json response for object capacity";
// One byte short of the field.
constexpr size_t kLocationIdLimit = kXeraDpLocationIdSize - 1;

constexpr char kLocationFailure[] = "Failure in deserializing json response for location capacity";

// `failure` is the text of the level whose record was refused.
NUK_ReturnStatus Refuse(const char* failure, ErrorText& error) {
  error.Set("%s", failure);
  return NUK_BAD_PARAM;
}

bool ReadU32(const json_t* value, uint32_t& number) {
  if (!json_is_integer(value) || json_integer_value(value) < 0 || json_integer_value(value) > UINT32_MAX) {
    return false;
  }
  number = static_cast<uint32_t>(json_integer_value(value));
  return true;
}

// A copy of at most `limit` bytes, terminator included.
template <size_t size>
bool ReadIdentifier(const json_t* value, char (&field)[size], size_t limit = size) {
  if (!json_is_string(value) || json_string_length(value) >= limit ||
      std::strlen(json_string_value(value)) != json_string_length(value)) {
    return false;
  }
  std::memcpy(field, json_string_value(value), json_string_length(value) + 1);
  return true;
}

// An array of as many zeroed records as `value` has elements, each read by `read`.
template <typename Record, typename ReadOne>
NUK_ReturnStatus ReadArray(const json_t* value, const char* failure, Record*& records, uint32_t& count,
                           ErrorText& error, ReadOne readOne) {
  if (!json_is_array(value) || json_array_size(value) > UINT32_MAX) {
    return Refuse(failure, error);
  }
  const size_t size = json_array_size(value);
  if (size == 0) {
    return NUK_OK;
  }
  records = static_cast<Record*>(std::calloc(size, sizeof(Record)));
  if (records == nullptr) {
    error.Set("Unable to allocate memory for the response");
    return NUK_NO_MEMORY;
  }
  count = static_cast<uint32_t>(size);
  for (size_t i = 0; i < size; ++i) {
    const json_t* element = json_array_get(value, i);
    if (!json_is_object(element)) {
      return Refuse(failure, error);
    }
    if (const NUK_ReturnStatus read = readOne(element, records[i]); read != NUK_OK) {
      return read;
    }
  }
  return NUK_OK;
}

NUK_ReturnStatus ReadLocation(const json_t* object, XeraDpLocationCapacity& location, ErrorText& error) {
  const char* key = nullptr;
  json_t* value = nullptr;
  json_object_foreach(const_cast<json_t*>(object), key, value) {
    const std::string_view name(key);
    const bool read = name == "locationId"     ? ReadIdentifier(value, location.locationId, kLocationIdLimit)
                      : name == "locationType" ? ReadU32(value, location.locationType)
                      : name == "totalSpace"   ? ReadU32(value, location.totalSpace)
                      : name == "usedSpace"    ? ReadU32(value, location.usedSpace)
                                               : false;
    if (!read) {
      return Refuse(kLocationFailure, error);
    }
  }
  return NUK_OK;
}

NUK_ReturnStatus ReadObject(const json_t* object, XeraDpObjectCapacity& record, ErrorText& error) {
  const char* key = nullptr;
  json_t* value = nullptr;
  json_object_foreach(const_cast<json_t*>(object), key, value) {
    const std::string_view name(key);
    if (name == "locationInfos") {
      const NUK_ReturnStatus read =
          ReadArray(value, kObjectFailure, record.locations, record.locationCount, error,
                    [&](const json_t* element, XeraDpLocationCapacity& location) {
                      return ReadLocation(element, location, error);
                    });
      if (read != NUK_OK) {
        return read;
      }
    } else if (name != "objectId" || !ReadIdentifier(value, record.objectId)) {
      return Refuse(kObjectFailure, error);
    }
  }
  return NUK_OK;
}

NUK_ReturnStatus ReadGroup(const json_t* object, XeraDpGroupCapacity& group, ErrorText& error) {
  const char* key = nullptr;
  json_t* value = nullptr;
  json_object_foreach(const_cast<json_t*>(object), key, value) {
    const std::string_view name(key);
    if (name == "objectInfos") {
      const NUK_ReturnStatus read = ReadArray(value, kGroupFailure, group.objects, group.objectCount, error,
                                              [&](const json_t* element, XeraDpObjectCapacity& record) {
                                                return ReadObject(element, record, error);
                                              });
      if (read != NUK_OK) {
        return read;
      }
    } else if (!(name == "cgId"     ? ReadIdentifier(value, group.cgId)
                 : name == "status" ? ReadU32(value, group.status)
                                    : false)) {
      return Refuse(kGroupFailure, error);
    }
  }
  return NUK_OK;
}

}  // namespace

void FreeGroupCapacity(XeraDpGroupCapacityResult& result) {
  for (uint32_t g = 0; g < result.groupCount; ++g) {
    XeraDpGroupCapacity& group = result.groups[g];
    for (uint32_t o = 0; o < group.objectCount; ++o) {
      std::free(group.objects[o].locations);
    }
    std::free(group.objects);
  }
  std::free(result.groups);
  result = {};
}

NUK_ReturnStatus ReadGroupCapacityReply(const Reply& reply, XeraDpGroupCapacityResult& result,
                                        ErrorText& error) {
  const Json root(reply.text ? json_loadb(reply.text.get(), reply.length, 0, nullptr) : nullptr);
  if (!json_is_object(root.get())) {
    error.Set("Invalid response");
    return NUK_NOT_FOUND;
  }
  NUK_ReturnStatus status = NUK_OK;
  const char* key = nullptr;
  json_t* value = nullptr;
  json_object_foreach(root.get(), key, value) {
    const std::string_view name(key);
    if (name == "status") {
      status = ReadU32(value, result.status) ? NUK_OK : Refuse(kOverallFailure, error);
    } else if (name == "capacityInfos") {
      status = ReadArray(value, kOverallFailure, result.groups, result.groupCount, error,
                         [&](const json_t* element, XeraDpGroupCapacity& group) {
                           return ReadGroup(element, group, error);
                         });
    } else {
      status = Refuse(kOverallFailure, error);
    }
    if (status != NUK_OK) {
      FreeGroupCapacity(result);
      return status;
    }
  }
  return NUK_OK;
}

}  // namespace XeraDp

extern "C" NUK_ReturnStatus XeraDp_GetGroupCapacityIpc(const XeraUuid* const* cgs, uint32_t count,
                                                       XeraDpGroupCapacityResult* result, char** error) {
  return XeraDp::Call(error, [&](XeraDp::ErrorText& text) {
    if (result == nullptr) {
      return NUK_OK;
    }
    *result = {};
    std::string groups;
    for (uint32_t i = 0; i < count; ++i) {
      if (cgs == nullptr || cgs[i] == nullptr) {
        text.Set("Invalid argument: consistency group %u is null", i);
        return NUK_BAD_PARAM;
      }
      if (i > 0) {
        groups += ',';
      }
      groups += cgs[i]->ToString();
    }
    XeraDp::Reply reply;
    const NUK_ReturnStatus status = XeraDp::Ask(XeraDp::Operation::kGetGroupCapacity,
                                                {{"consistencyGroups", groups.c_str()}}, reply, text);
    if (status != NUK_OK) {
      return status;
    }
    return XeraDp::ReadGroupCapacityReply(reply, *result, text);
  });
}
