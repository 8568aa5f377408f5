#include "qsn_values.h"

#include <fcntl.h>
#include <jansson.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/root.h"
#include "base/unique_fd.h"
#include "pendra/digest.h"
#include "pendra/qsn.h"

namespace SimHost {
namespace {

namespace fs = std::filesystem;

using Json = std::unique_ptr<json_t, decltype(&json_decref)>;

constexpr char kValueRoot[] = "/var/run/drumel/qsn";
constexpr char kSignatureFile[] = "signature";
constexpr char kDisksPath[] = "/nukModules/kril/disks/";
constexpr json_int_t kDefaultFormatVersion = 10;

[[noreturn]] void Refuse(const std::string& why) {
  // The description is named where it lies, under the root.
  throw std::runtime_error("invalid host description " + Platform::ResolvePath(kHostDescriptionPath) + ": " +
                           why);
}

bool IsPathPart(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string_view::npos &&
         part.find('\0') == std::string_view::npos;
}

std::vector<std::string> SplitTreePath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) {
      parts.push_back(path.substr(start, slash - start));
    }
    start = slash + 1;
  }
  return parts;
}

// "key value" lines of a record's fields, as the tree's stand-in reads them.
void AppendFields(const std::string& where, const std::string& key, json_t* value, std::string* lines) {
  if (json_is_object(value)) {
    const char* name = nullptr;
    json_t* member = nullptr;
    json_object_foreach(value, name, member) {
      const std::string_view text(name);
      if (text.empty() || text.find_first_of(". \t\r\n") != std::string_view::npos) {
        Refuse(where + " has no field \"" + name + "\"");
      }
      AppendFields(where, key.empty() ? text.data() : key + "." + name, member, lines);
    }
    return;
  }
  if (json_is_array(value)) {
    size_t index = 0;
    json_t* element = nullptr;
    json_array_foreach(value, index, element) {
      const std::string position = std::to_string(index);
      AppendFields(where, key.empty() ? position : key + "." + position, element, lines);
    }
    return;
  }
  if (key.empty()) {
    Refuse(where + " is not a record");
  }
  std::string text;
  if (json_is_integer(value)) {
    text = std::to_string(json_integer_value(value));
  } else if (json_is_boolean(value)) {
    text = json_is_true(value) ? "1" : "0";
  } else if (json_is_string(value)) {
    text = json_string_value(value);
    if (text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos) {
      Refuse(where + "." + key + " is a text of more than one line");
    }
  } else {
    Refuse(where + "." + key + " is neither a number, a flag nor a text");
  }
  *lines += key + " " + text + "\n";
}

struct NodeInfoReleaser {
  void operator()(QsnNodeInfo* info) const { QSN_NodeInfoRelease(info); }
};
using NodeInfoPtr = std::unique_ptr<QsnNodeInfo, NodeInfoReleaser>;

struct ParamListDestroyer {
  void operator()(QsnParamList* list) const { QSN_ParamListDestroy(list); }
};
using ParamListPtr = std::unique_ptr<QsnParamList, ParamListDestroyer>;

std::string StatusText(NUK_ReturnStatus status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(status));
  return text;
}

// Reads the node at a tree path through the tree, as any reader would, so that the description learns at
// once what the kernel would not have written: a path that is no node, or a value the node cannot hold.
void ReadBack(const std::string& treePath) {
  constexpr uint32_t kMostParams = 10;
  ParamListPtr params(QSN_ParamListCreate(kQsnParamListVersion, kMostParams));
  QsnNodeInfo* looked = nullptr;
  if (!params || QSN_NodeInfoLookup(kQsnRootNode, kQsnCoreModule, &looked) != NUK_OK) {
    throw std::runtime_error("cannot read the system-information tree");
  }
  NodeInfoPtr node(looked);
  QsnModuleId module = kQsnCoreModule;
  bool instanceTaken = false;
  for (const std::string& part : SplitTreePath(treePath)) {
    NUK_ReturnStatus status = NUK_OK;
    if (node->isModuleRoot) {
      status = QSN_GetModuleIDForModule(part.c_str(), &module);
      if (status == NUK_OK) {
        status = QSN_ParamListAddString(params.get(), part.c_str());
      }
      if (status == NUK_OK) {
        status = QSN_NodeInfoLookup(kQsnModuleRootNode, module, &looked);
      }
      instanceTaken = false;
    } else if (node->isInstance && !instanceTaken) {
      instanceTaken = true;
      if (QSN_ParamListAddString(params.get(), part.c_str()) != NUK_OK) {
        Refuse(treePath + " lies too deep");
      }
      continue;
    } else {
      status = QSN_ChildNodeLookup(node.get(), module, part.c_str(), &looked);
      instanceTaken = false;
    }
    if (status != NUK_OK) {
      Refuse(treePath + " is no node of the kernel (no \"" + part + "\")");
    }
    node.reset(looked);
  }
  if (node->dataSize == 0 || (node->isInstance && !instanceTaken)) {
    Refuse(treePath + " holds no value");
  }
  std::vector<uint8_t> data(node->dataSize);
  const NUK_ReturnStatus status = QSN_Get(node->node, params.get(), data.data(), data.size());
  if (status != NUK_OK) {
    Refuse("the kernel cannot hold the value of " + treePath + " (" + StatusText(status) + ")");
  }
}

class Writer {
 public:
  explicit Writer(std::string root) : root_(std::move(root)) {}

  // Writes a node's value file, whole and renamed into place, and reads it back.
  void Write(const std::string& treePath, const std::string& text) {
    if (!written_.insert(treePath).second) {
      Refuse(treePath + " is given twice");
    }
    // The kernel's signature is no node, and the description never replaces it.
    const std::vector<std::string> parts = SplitTreePath(treePath);
    if (parts.empty() || parts.front() == kSignatureFile) {
      Refuse(treePath + " is no node of the kernel");
    }
    const fs::path path = fs::path(root_) / treePath.substr(1);
    fs::create_directories(path.parent_path());
    const fs::path scratch = path.string() + ".new";
    {
      const Platform::UniqueFd fd(open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      if (!fd) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + scratch.string());
      }
      size_t done = 0;
      while (done < text.size()) {
        const ssize_t count = write(fd.Get(), text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
          continue;
        }
        if (count <= 0) {
          throw std::system_error(errno, std::generic_category(), "cannot write " + scratch.string());
        }
        done += static_cast<size_t>(count);
      }
    }
    fs::rename(scratch, path);
    ReadBack(treePath);
  }

  // An instance list that is present even when it lists nothing, as the kernel's lists are.
  void List(const std::string& treePath) { fs::create_directories(fs::path(root_) / treePath.substr(1)); }

 private:
  std::string root_;
  std::set<std::string> written_;
};

json_t* Member(json_t* object, const char* name, const std::string& where, bool (*isKind)(const json_t*),
               const char* kind) {
  json_t* value = json_object_get(object, name);
  if (value != nullptr && !isKind(value)) {
    Refuse(where + " member \"" + name + "\" is not " + kind);
  }
  return value;
}

bool IsObject(const json_t* value) { return json_is_object(value); }
bool IsArray(const json_t* value) { return json_is_array(value); }
bool IsString(const json_t* value) { return json_is_string(value); }
bool IsBoolean(const json_t* value) { return json_is_boolean(value); }
bool IsInteger(const json_t* value) { return json_is_integer(value); }

bool Flag(json_t* object, const char* name, const std::string& where, bool fallback) {
  json_t* value = Member(object, name, where, IsBoolean, "a boolean");
  return value != nullptr ? json_is_true(value) : fallback;
}

// A name-based UUID, so that a disk keeps its UUID from one start to the next.
std::string UuidOfName(const std::string& name) {
  MD5Digest bytes = MD5_Digest(name.data(), name.size());
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x30);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  std::string text;
  char pair[3];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// The components of one list below a disk; a recovered component's own fields are nested in its record.
void WriteComponents(Writer& writer, const std::string& diskPath, json_t* store, const char* list,
                     bool recovered, const std::string& where) {
  const std::string listPath = diskPath + "/" + list;
  writer.List(listPath);
  json_t* components = Member(store, list, where, IsArray, "an array");
  size_t index = 0;
  json_t* component = nullptr;
  json_array_foreach(components, index, component) {
    const std::string at = where + " " + list + "[" + std::to_string(index) + "]";
    if (!json_is_object(component)) {
      Refuse(at + " is not an object");
    }
    const char* uuid = json_string_value(json_object_get(component, "uuid"));
    if (uuid == nullptr || !IsPathPart(uuid)) {
      Refuse(at + " has no UUID that can name it");
    }
    Json record(json_object(), &json_decref);
    Json own(json_object(), &json_decref);
    const char* name = nullptr;
    json_t* value = nullptr;
    json_object_foreach(component, name, value) {
      const std::string_view field(name);
      const bool recovery = field == "recoveredAt" || field == "logSequence";
      json_object_set(recovered && !recovery ? own.get() : record.get(), name, value);
    }
    if (recovered) {
      json_object_set(record.get(), "component", own.get());
    }
    std::string lines;
    AppendFields(at, "", record.get(), &lines);
    writer.Write(listPath + "/" + uuid + "/info", lines);
  }
}

void WriteDisk(Writer& writer, json_t* disk, size_t index, std::set<std::string>& uuids) {
  const std::string where = "disk " + std::to_string(index);
  if (!json_is_object(disk)) {
    Refuse(where + " is not an object");
  }
  json_t* store = Member(disk, "store", where, IsObject, "an object");
  if (store == nullptr) {
    return;
  }
  const char* name = json_string_value(json_object_get(disk, "name"));
  if (name == nullptr || *name == '\0') {
    Refuse(where + " has no name");
  }
  const bool capacityFlash = Flag(disk, "capacityFlash", where, false);
  const bool ssd = Flag(disk, "ssd", where, capacityFlash);
  json_t* capacity = Member(disk, "capacityBytes", where, IsInteger, "a count");
  if (capacity != nullptr && json_integer_value(capacity) < 0) {
    Refuse(where + " member \"capacityBytes\" is not a count");
  }

  json_t* uuidValue = Member(store, "uuid", where, IsString, "a text");
  const std::string uuid = uuidValue != nullptr ? json_string_value(uuidValue) : UuidOfName(name);
  if (!IsPathPart(uuid) || !uuids.insert(uuid).second) {
    Refuse(where + " has a UUID that cannot name it or that another disk has");
  }
  json_t* type = Member(store, "type", where, IsString, "a text");
  json_t* version = Member(store, "formatVersion", where, IsInteger, "a number");

  Json record(json_object(), &json_decref);
  json_object_set_new(record.get(), "name", json_string(name));
  json_object_set_new(record.get(), "capacity",
                      json_integer(capacity != nullptr ? json_integer_value(capacity) : 0));
  json_object_set_new(record.get(), "isSsd", json_boolean(ssd));
  json_object_set_new(
      record.get(), "type",
      type != nullptr ? json_incref(type) : json_string(ssd && !capacityFlash ? "cache" : "data"));
  json_object_set_new(record.get(), "formatVersion",
                      version != nullptr ? json_incref(version) : json_integer(kDefaultFormatVersion));
  json_object_set_new(record.get(), "mounted", json_boolean(Flag(store, "mounted", where, true)));
  json_object_set_new(record.get(), "unusable", json_boolean(Flag(store, "unusable", where, false)));
  std::string lines;
  AppendFields(where, "", record.get(), &lines);

  const std::string diskPath = kDisksPath + uuid;
  writer.Write(diskPath + "/info", lines);
  WriteComponents(writer, diskPath, store, "components", false, where);
  WriteComponents(writer, diskPath, store, "recoveredComponents", true, where);
}

void WriteKernel(Writer& writer, json_t* kernel) {
  json_t* groups = Member(kernel, "options", "\"kernel\"", IsObject, "an object");
  const char* group = nullptr;
  json_t* options = nullptr;
  json_object_foreach(groups, group, options) {
    if (!IsPathPart(group) || !json_is_object(options)) {
      Refuse(std::string("option group \"") + group + "\" is not an object of options");
    }
    const char* option = nullptr;
    json_t* value = nullptr;
    json_object_foreach(options, option, value) {
      if (!IsPathPart(option) || !json_is_integer(value)) {
        Refuse(std::string("option ") + group + "." + option + " is not an integer option");
      }
      writer.Write(std::string("/config/") + group + "/intOpts/" + option,
                   std::to_string(json_integer_value(value)) + "\n");
    }
  }
  if (json_t* enforce = Member(kernel, "enforceEncryptedPlacement", "\"kernel\"", IsBoolean, "a boolean")) {
    writer.Write("/nukModules/xerautil/EnforceEncryptedPlacement", json_is_true(enforce) ? "1\n" : "0\n");
  }
  json_t* statistics = Member(kernel, "statistics", "\"kernel\"", IsObject, "an object");
  const char* path = nullptr;
  json_t* record = nullptr;
  json_object_foreach(statistics, path, record) {
    const std::vector<std::string> parts = SplitTreePath(path);
    if (*path != '/' || parts.empty() ||
        std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return !IsPathPart(part); })) {
      Refuse(std::string("statistics path \"") + path + "\" is no path of the tree");
    }
    std::string lines;
    AppendFields(path, "", record, &lines);
    std::string canonical;
    for (const std::string& part : parts) {
      canonical += "/" + part;
    }
    writer.Write(canonical, lines);
  }
}

// Empties the value folder but for the kernel's signature, which says what build the kernel is of.
void ClearValues(const fs::path& root) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    if (entry.path().filename() != kSignatureFile) {
      fs::remove_all(entry.path());
    }
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    throw std::system_error(error, "cannot clear " + root.string());
  }
  fs::create_directories(root);
}

}  // namespace

void WriteQsnValues() {
  const std::string descriptionPath = Platform::ResolvePath(kHostDescriptionPath);
  Json description(nullptr, &json_decref);
  std::error_code missing;
  if (fs::exists(descriptionPath, missing)) {
    json_error_t error;
    description.reset(json_load_file(descriptionPath.c_str(), JSON_REJECT_DUPLICATES, &error));
    if (!description) {
      Refuse(error.text);
    }
    if (!json_is_object(description.get())) {
      Refuse("it is not an object");
    }
  } else if (missing) {
    throw std::system_error(missing, "cannot read " + descriptionPath);
  }

  const std::string root = Platform::ResolvePath(kValueRoot);
  ClearValues(root);
  if (!description) {
    return;
  }
  Writer writer(root);
  if (json_t* kernel = Member(description.get(), "kernel", "the description", IsObject, "an object")) {
    WriteKernel(writer, kernel);
  }
  json_t* disks = Member(description.get(), "disks", "the description", IsArray, "an array");
  std::set<std::string> uuids;
  size_t index = 0;
  json_t* disk = nullptr;
  json_array_foreach(disks, index, disk) { WriteDisk(writer, disk, index, uuids); }
}

}  // namespace SimHost
