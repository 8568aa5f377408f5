#include "host_disks.h"

#include <jansson.h>

#include <filesystem>
#include <memory>
#include <set>

#include "xeralib/exceptions.h"

namespace Trunctl::Xera::Model {
namespace {

using Json = std::unique_ptr<json_t, decltype(&json_decref)>;

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw Lib::Xera::XeraCtlException("Invalid host description " + path + ": " + why);
}

bool ReadFlag(const std::string& path, json_t* disk, const char* member, bool fallback) {
  json_t* value = json_object_get(disk, member);
  if (value == nullptr) {
    return fallback;
  }
  if (!json_is_boolean(value)) {
    Refuse(path, std::string("disk member \"") + member + "\" is not a boolean");
  }
  return json_is_true(value);
}

uint64_t ReadCount(const std::string& path, json_t* disk, const char* member, uint64_t fallback) {
  json_t* value = json_object_get(disk, member);
  if (value == nullptr) {
    return fallback;
  }
  if (!json_is_integer(value) || json_integer_value(value) < 0) {
    Refuse(path, std::string("disk member \"") + member + "\" is not a count");
  }
  return static_cast<uint64_t>(json_integer_value(value));
}

HostDisk ReadDisk(const std::string& path, json_t* disk) {
  if (!json_is_object(disk)) {
    Refuse(path, "a disk is not an object");
  }
  json_t* named = json_object_get(disk, "name");
  if (named != nullptr && !json_is_string(named)) {
    Refuse(path, "a disk's \"name\" is not a text");
  }
  const char* name = json_string_value(named);
  if (name == nullptr || *name == '\0') {
    Refuse(path, "a disk has no name");
  }
  HostDisk result;
  result.name = name;
  result.capacityFlash = ReadFlag(path, disk, "capacityFlash", false);
  result.isSsd = ReadFlag(path, disk, "ssd", result.capacityFlash);
  result.capacityBytes = ReadCount(path, disk, "capacityBytes", 0);
  const uint64_t sectorSize = ReadCount(path, disk, "sectorSize", 512);
  if (sectorSize == 0 || sectorSize > UINT32_MAX) {
    Refuse(path, "disk " + result.name + " has no valid sector size");
  }
  result.sectorSize = static_cast<uint32_t>(sectorSize);
  result.local = ReadFlag(path, disk, "local", true);
  result.usb = ReadFlag(path, disk, "usb", false);
  result.partitions = ReadFlag(path, disk, "partitions", false);
  result.boot = ReadFlag(path, disk, "boot", false);
  return result;
}

}  // namespace

std::vector<HostDisk> ReadHostDisks(const std::string& path) {
  std::error_code missing;
  if (!std::filesystem::exists(path, missing) && !missing) {
    return {};
  }
  json_error_t error;
  const Json root(json_load_file(path.c_str(), JSON_REJECT_DUPLICATES, &error), &json_decref);
  if (!root) {
    Refuse(path, error.text);
  }
  if (!json_is_object(root.get())) {
    Refuse(path, "it is not an object");
  }
  json_t* disks = json_object_get(root.get(), "disks");
  if (disks == nullptr) {
    return {};
  }
  if (!json_is_array(disks)) {
    Refuse(path, "\"disks\" is not an array");
  }
  std::vector<HostDisk> result;
  std::set<std::string> names;
  size_t index = 0;
  json_t* disk = nullptr;
  json_array_foreach(disks, index, disk) {
    result.push_back(ReadDisk(path, disk));
    if (!names.insert(result.back().name).second) {
      Refuse(path, "disk " + result.back().name + " is listed twice");
    }
  }
  return result;
}

}  // namespace Trunctl::Xera::Model
