#include "host_description.h"

#include <jansson.h>

#include <filesystem>
#include <memory>

#include "base/uuid.h"
#include "xeralib/exceptions.h"

namespace Trunctl::Xera::Model {
namespace {

using Json = std::unique_ptr<json_t, decltype(&json_decref)>;

class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}

  [[noreturn]] void Refuse(const std::string& why) const {
    throw Lib::Xera::XeraCtlException("Invalid host description " + path_ + ": " + why);
  }

  bool Flag(json_t* object, const char* member, bool fallback) const {
    json_t* value = json_object_get(object, member);
    if (value == nullptr) {
      return fallback;
    }
    if (!json_is_boolean(value)) {
      Refuse(std::string("\"") + member + "\" is not a boolean");
    }
    return json_is_true(value);
  }

  std::string Text(json_t* object, const char* member, const std::string& fallback) const {
    json_t* value = json_object_get(object, member);
    if (value == nullptr) {
      return fallback;
    }
    if (!json_is_string(value) || json_string_length(value) == 0) {
      Refuse(std::string("\"") + member + "\" is not a text");
    }
    return {json_string_value(value), json_string_length(value)};
  }

  int64_t Count(json_t* value, const char* member, int64_t limit) const {
    if (!json_is_integer(value) || json_integer_value(value) < 0 || json_integer_value(value) > limit) {
      Refuse(std::string("\"") + member + "\" is not a number from 0 to " + std::to_string(limit));
    }
    return json_integer_value(value);
  }

  std::string Uuid(json_t* object, const char* member) const {
    std::string text = Text(object, member, "");
    if (!text.empty() && !XeraUuid::Parse(text)) {
      Refuse(std::string("\"") + member + "\" is not a UUID");
    }
    return text.empty() ? text : XeraUuid::Parse(text)->ToString();
  }

  json_t* Array(json_t* root, const char* member) const {
    json_t* value = json_object_get(root, member);
    if (value != nullptr && !json_is_array(value)) {
      Refuse(std::string("\"") + member + "\" is not an array");
    }
    return value;
  }

  json_t* Object(json_t* value, const char* what) const {
    if (!json_is_object(value)) {
      Refuse(std::string("a member of \"") + what + "\" is not an object");
    }
    return value;
  }

 private:
  std::string path_;
};

}  // namespace

HostDescription ReadHostDescription(const std::string& path) {
  HostDescription host;
  std::error_code missing;
  if (!std::filesystem::exists(path, missing) && !missing) {
    return host;
  }
  const Reader reader(path);
  json_error_t error;
  const Json root(json_load_file(path.c_str(), JSON_REJECT_DUPLICATES, &error), &json_decref);
  if (!root) {
    reader.Refuse(error.text);
  }
  if (!json_is_object(root.get())) {
    reader.Refuse("it is not an object");
  }
  host.nodeUuid = reader.Uuid(root.get(), "nodeUuid");
  host.hostName = reader.Text(root.get(), "hostName", host.hostName);
  host.witness = reader.Flag(root.get(), "witness", false);
  host.stretched = reader.Flag(root.get(), "stretched", false);
  host.coreDumpEncryptionDisabled = reader.Flag(root.get(), "coreDumpEncryptionDisabled", false);
  host.localKeyProvider = reader.Flag(root.get(), "localKeyProvider", false);
  host.autoRestoreDecomStateDisabled = reader.Flag(root.get(), "autoRestoreDecomStateDisabled", false);

  size_t index = 0;
  json_t* item = nullptr;
  std::set<std::string> names;
  json_array_foreach(reader.Array(root.get(), "nics"), index, item) {
    HostNic nic{reader.Text(reader.Object(item, "nics"), "name", ""), reader.Text(item, "address", "")};
    if (nic.name.empty() || !names.insert(nic.name).second) {
      reader.Refuse("a network interface has no name, or one that another has");
    }
    host.nics.push_back(std::move(nic));
  }
  names.clear();
  json_array_foreach(reader.Array(root.get(), "peers"), index, item) {
    HostPeer peer;
    peer.nodeUuid = reader.Uuid(reader.Object(item, "peers"), "nodeUuid");
    peer.hostName = reader.Text(item, "hostName", "");
    peer.witness = reader.Flag(item, "witness", false);
    json_t* version = json_object_get(item, "diskVersion");
    peer.diskVersion =
        version == nullptr ? 0 : static_cast<uint32_t>(reader.Count(version, "diskVersion", 255));
    if (peer.nodeUuid.empty() || !names.insert(peer.nodeUuid).second) {
      reader.Refuse("a peer has no node UUID, or one that another has");
    }
    host.peers.push_back(std::move(peer));
  }
  json_array_foreach(reader.Array(root.get(), "features"), index, item) {
    host.features.insert(static_cast<uint32_t>(reader.Count(item, "features", UINT32_MAX)));
  }
  json_array_foreach(reader.Array(root.get(), "kms"), index, item) {
    KmsEndpoint endpoint{reader.Text(reader.Object(item, "kms"), "address", ""), 0};
    json_t* port = json_object_get(item, "port");
    if (endpoint.address.empty() || port == nullptr) {
      reader.Refuse("a key management server has no address or port");
    }
    endpoint.port = static_cast<int32_t>(reader.Count(port, "port", kMaxPort));
    host.kms.insert(std::move(endpoint));
  }
  return host;
}

}  // namespace Trunctl::Xera::Model
