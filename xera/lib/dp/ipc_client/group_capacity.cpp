// The space that the objects of consistency groups take at each of their locations.
//
// The reply nests four levels: the overall object, its groups, their objects and their locations. Each
// level knows its keys and refuses any other (NUK_BAD_PARAM), a value of the wrong JSON type
// (NUK_NOT_FOUND, as any malformed reply), and an identifier too long for its field (NUK_BAD_PARAM),
// rather than cut it into another one.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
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
constexpr char kLocationFailure[] = "Failure in deserializing json response for location capacity";
// One byte short of the field.
constexpr size_t kLocationIdLimit = kXeraDpLocationIdSize - 1;

// How a level refuses a member: `failure` is the text of the level, `status` why.
NUK_ReturnStatus Refuse(const char* failure, NUK_ReturnStatus status, ErrorText& error) {
  error.Set("%s", failure);
  return status;
}

NUK_ReturnStatus ReadU32(const json_t* value, uint32_t& number) {
  const std::optional<uint32_t> read = NumberOf<uint32_t>(value);
  if (!read) {
    return NUK_NOT_FOUND;
  }
  number = *read;
  return NUK_OK;
}

// A copy of at most `limit` bytes, terminator included.
template <size_t size>
NUK_ReturnStatus ReadIdentifier(const json_t* value, char (&field)[size], size_t limit = size) {
  if (!json_is_string(value)) {
    return NUK_NOT_FOUND;
  }
  if (json_string_length(value) >= limit ||
      std::strlen(json_string_value(value)) != json_string_length(value)) {
    return NUK_BAD_PARAM;
  }
  std::memcpy(field, json_string_value(value), json_string_length(value) + 1);
  return NUK_OK;
}

// An array of as many zeroed records as `value` has elements, each read by `readOne`.
template <typename Record, typename ReadOne>
NUK_ReturnStatus ReadArray(const json_t* value, const char* failure, Record*& records, uint32_t& count,
                           ErrorText& error, ReadOne readOne) {
  if (!json_is_array(value) || json_array_size(value) > UINT32_MAX) {
    return Refuse(failure, NUK_NOT_FOUND, error);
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
      return Refuse(failure, NUK_NOT_FOUND, error);
    }
    if (const NUK_ReturnStatus read = readOne(element, records[i], error); read != NUK_OK) {
      return read;
    }
  }
  return NUK_OK;
}

// The member of a level that holds the records of the next one, and how it is read.
struct Nested {
  std::string_view key;
  std::function<NUK_ReturnStatus(const json_t*)> read;
};

// Every member of a level's object is the nested array or a field that `readField` reads; any other
// member fails with NUK_BAD_PARAM, and a field that `readField` refuses with its status, each with the
// level's `failure`.
template <typename ReadField>
NUK_ReturnStatus ReadLevel(const json_t* object, const char* failure, ErrorText& error, ReadField readField,
                           const Nested& nested = {}) {
  const char* key = nullptr;
  json_t* value = nullptr;
  json_object_foreach(const_cast<json_t*>(object), key, value) {
    const std::string_view name(key);
    if (nested.read && name == nested.key) {
      if (const NUK_ReturnStatus read = nested.read(value); read != NUK_OK) {
        return read;
      }
    } else if (const NUK_ReturnStatus read = readField(name, value); read != NUK_OK) {
      return Refuse(failure, read, error);
    }
  }
  return NUK_OK;
}

NUK_ReturnStatus ReadLocation(const json_t* object, XeraDpLocationCapacity& location, ErrorText& error) {
  return ReadLevel(object, kLocationFailure, error, [&](std::string_view name, const json_t* value) {
    return name == "locationId"     ? ReadIdentifier(value, location.locationId, kLocationIdLimit)
           : name == "locationType" ? ReadU32(value, location.locationType)
           : name == "totalSpace"   ? ReadU32(value, location.totalSpace)
           : name == "usedSpace"    ? ReadU32(value, location.usedSpace)
                                    : NUK_BAD_PARAM;
  });
}

NUK_ReturnStatus ReadObject(const json_t* object, XeraDpObjectCapacity& record, ErrorText& error) {
  return ReadLevel(object, kObjectFailure, error,
                   [&](std::string_view name, const json_t* value) {
                     return name == "objectId" ? ReadIdentifier(value, record.objectId) : NUK_BAD_PARAM;
                   },
                   {"locationInfos", [&](const json_t* value) {
                      return ReadArray(value, kObjectFailure, record.locations, record.locationCount, error,
                                       ReadLocation);
                    }});
}

NUK_ReturnStatus ReadGroup(const json_t* object, XeraDpGroupCapacity& group, ErrorText& error) {
  return ReadLevel(object, kGroupFailure, error,
                   [&](std::string_view name, const json_t* value) {
                     return name == "cgId"     ? ReadIdentifier(value, group.cgId)
                            : name == "status" ? ReadU32(value, group.status)
                                               : NUK_BAD_PARAM;
                   },
                   {"objectInfos", [&](const json_t* value) {
                      return ReadArray(value, kGroupFailure, group.objects, group.objectCount, error,
                                       ReadObject);
                    }});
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
  const NUK_ReturnStatus status = ReadLevel(
      root.get(), kOverallFailure, error,
      [&](std::string_view name, const json_t* value) {
        return name == "status" ? ReadU32(value, result.status) : NUK_BAD_PARAM;
      },
      {"capacityInfos", [&](const json_t* value) {
         return ReadArray(value, kOverallFailure, result.groups, result.groupCount, error, ReadGroup);
       }});
  if (status != NUK_OK) {
    FreeGroupCapacity(result);
  }
  return status;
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
