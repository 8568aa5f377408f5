// The host model's state file: JSON, with every secret sealed.

#include <jansson.h>

#include <memory>

#include "base/uuid.h"
#include "host_checks.h"
#include "host_model.h"
#include "xeralib/exceptions.h"

namespace Trunctl::Xera::Model {
namespace {

using Json = std::unique_ptr<json_t, decltype(&json_decref)>;

// Serialize and the readers below must pass the same purpose for the same secret. The current and
// the previous client key have one each, so the two are not interchangeable by name.
constexpr std::string_view kClientKeyPurpose = "client key";
constexpr std::string_view kPreviousClientKeyPurpose = "previous client key";
constexpr std::string_view kCredentialPurpose = "kms credential";

// Passes the length, so the text is not cut at a zero byte. The result is a new reference; the
// callers hand it to json_pack's "o" or to an _append_new call, which take it over.
json_t* Text(const std::string& text) { return json_stringn(text.data(), text.size()); }

// An unset value is written as null and not left out, because Reader::OptionalBool refuses a
// missing member.
json_t* OptionalBool(const std::optional<bool>& value) { return value ? json_boolean(*value) : json_null(); }

json_t* Texts(const std::vector<std::string>& texts) {
  json_t* array = json_array();
  for (const std::string& text : texts) {
    json_array_append_new(array, Text(text));
  }
  return array;
}

// The family is stored beside the text because an empty text alone would not tell an empty IPv6
// address from a group that was never given.
json_t* Address(const XeraIpAddress& address) {
  return json_pack("{s:b, s:o}", "v6", address.isIpv6, "text", Text(XeraIpAddressText(address)));
}

// Reads members of one object, refusing what is missing or of another type.
class Reader {
 public:
  // Both the path and the JSON object are borrowed: no reference is counted, so the parsed root
  // and the path string must outlive the reader. Array items are passed in unchecked, and this
  // test for an object is what refuses a number or a text among them.
  Reader(const std::string& path, json_t* object) : path_(path), object_(object) {
    if (!json_is_object(object_)) {
      Refuse();
    }
  }

  // Being noreturn, it lets callers go on without a return value of their own, as Address does
  // after its catch.
  [[noreturn]] void Refuse() const { throw Lib::Xera::XeraCtlException("Malformed host state " + path_); }

  // A value passes the check that the model applies when it is given one; the refusal names the file.
  template <typename Check>
  auto Checked(Check check) const {
    // Runs the check as it stands and passes its result on, if it has one. Only the model's own
    // exception type is caught; another kind goes through unchanged.
    try {
      return check();
    } catch (const Lib::Xera::XeraCtlException& refused) {
      throw Lib::Xera::XeraCtlException("Malformed host state " + path_ + ": " + refused.GetMessage());
    }
  }
  std::string Uuid(const char* member, const char* what) const {
    // Returns the normal form rather than the text in the file, so a UUID written in upper case
    // compares equal to the same one in lower case afterwards.
    return Checked([&] { return NormalUuid(Text(member), what); });
  }
  std::string DatastoreName(const char* member) const {
    std::string name = Text(member);
    // The name is checked but not altered, and what is returned is exactly what the file holds.
    Checked([&] { CheckDatastoreName(name); });
    return name;
  }

  // The type test is a function pointer because jansson's json_is_* tests are macros, which cannot
  // be passed themselves; the callers wrap them in lambdas that capture nothing. The returned
  // value still belongs to the object.
  json_t* Get(const char* member, bool (*is)(const json_t*)) const {
    json_t* value = json_object_get(object_, member);
    if (value == nullptr || !is(value)) {
      Refuse();
    }
    return value;
  }
  std::string Text(const char* member) const {
    json_t* value = Get(member, [](const json_t* v) { return json_is_string(v); });
    // Built with its length, to match how Text writes it.
    return {json_string_value(value), json_string_length(value)};
  }
  bool Bool(const char* member) const {
    return json_is_true(Get(member, [](const json_t* v) { return json_is_boolean(v); }));
  }
  int64_t Integer(const char* member, int64_t low, int64_t high) const {
    const json_int_t value =
        json_integer_value(Get(member, [](const json_t* v) { return json_is_integer(v); }));
    // Both bounds are allowed values. Callers pass the limits of the type they cast to, so the
    // cast that follows cannot cut anything off: 2147483648 is refused for an int32_t member. A
    // number such as 5.0 is a real to jansson and fails the type test before this.
    if (value < low || value > high) {
      Refuse();
    }
    return value;
  }
  std::optional<bool> OptionalBool(const char* member) const {
    // Null means unset, but the member has to be there.
    json_t* value = Get(member, [](const json_t* v) { return json_is_boolean(v) || json_is_null(v); });
    return json_is_null(value) ? std::nullopt : std::optional<bool>(json_is_true(value));
  }
  json_t* Array(const char* member) const {
    return Get(member, [](const json_t* v) { return json_is_array(v); });
  }
  Reader Object(const char* member) const {
    return {path_, Get(member, [](const json_t* v) { return json_is_object(v); })};
  }
  // A member that holds null counts as present, and the typed read that follows then refuses it.
  // An optional part must be left out altogether.
  bool Has(const char* member) const { return json_object_get(object_, member) != nullptr; }
  std::vector<std::string> Texts(const char* member) const {
    std::vector<std::string> texts;
    size_t index = 0;
    json_t* item = nullptr;
    // The macro evaluates its array argument again on every step, so the member is looked up each
    // time. That is harmless here, as the lookup changes nothing.
    json_array_foreach(Array(member), index, item) {
      if (!json_is_string(item)) {
        Refuse();
      }
      texts.emplace_back(json_string_value(item), json_string_length(item));
    }
    return texts;
  }
  XeraIpAddress Address(const char* member) const {
    const Reader address = Object(member);
    const std::string text = address.Text("text");
    const bool v6 = address.Bool("v6");
    // An empty text is accepted without parsing for IPv4 only; an empty IPv6 text goes to the
    // Ipv6Address constructor below.
    if (!v6 && text.empty()) {
      return {};  // A group that was never given.
    }
    // Only the address parser's exception is turned into a refusal that names the file.
    try {
      return v6 ? XeraIpAddress(Network::Ipv6Address(text)) : XeraIpAddress(Network::Ipv4Address(text));
    } catch (const Lib::InvalidAddressException&) {
      Refuse();
    }
  }
  const std::string& Path() const { return path_; }

 private:
  const std::string& path_;
  json_t* object_;
};

HostModel::Settings ReadSettings(const Reader& settings) {
  const int64_t mode = settings.Integer("dataEfficiency", 0, 2);
  // The range above lets 1 through, which is not a mode that the model takes, so it is singled out
  // before the cast.
  if (mode != 0 && mode != 2) {
    settings.Refuse();
  }
  // The values are matched to the fields by position, so a field added to Settings has to be added
  // here at the same place.
  return {static_cast<DataEfficiencyMode>(mode),
          static_cast<int32_t>(settings.Integer("resyncIopsLimit", 0, INT32_MAX)),
          static_cast<uint32_t>(settings.Integer("objectRepairMinutes", 0, UINT32_MAX)),
          settings.Bool("siteReadLocality"),
          settings.Bool("customizedSwapObject"),
          settings.Bool("largeScaleCluster"),
          settings.Bool("unmap"),
          settings.Text("archivalTarget"),
          static_cast<int32_t>(settings.Integer("usageThreshold", 0, 100))};
}

HostModel::Nic ReadNic(const Reader& nic) {
  const auto port = [&](const char* name) {
    // Read over the whole int32_t range on purpose, so that the model's own check makes the
    // refusal and its message reaches the caller: -1 passes here and is refused on the next line.
    const auto value = static_cast<int32_t>(nic.Integer(name, INT32_MIN, INT32_MAX));
    nic.Checked([&] { CheckPort(value, 0); });
    return value;
  };
  // As with the ports: 256 fits the integer and is then refused by the check that callers meet.
  const auto ttl = static_cast<int32_t>(nic.Integer("multicastTtl", INT32_MIN, INT32_MAX));
  nic.Checked([&] { CheckMulticastTtl(ttl); });
  return {nic.Text("name"),
          nic.Address("agent"),
          nic.Address("agentV6"),
          nic.Address("master"),
          nic.Address("masterV6"),
          port("agentPort"),
          port("masterPort"),
          port("hostUnicastPort"),
          ttl,
          nic.Text("uuid"),
          nic.Bool("xera"),
          nic.Bool("witness"),
          nic.Text("publishedAddress")};
}

std::vector<KmsInfo> ReadServers(const Reader& keys, const char* member, const Sealer& sealer) {
  std::vector<KmsInfo> servers;
  size_t index = 0;
  json_t* object = nullptr;
  json_array_foreach(keys.Array(member), index, object) {
    // Constructing the reader is also the test that this element is an object.
    const Reader server(keys.Path(), object);
    const auto number = [&](const char* name) {
      return static_cast<int32_t>(server.Integer(name, INT32_MIN, INT32_MAX));
    };
    KmsInfo info;
    info.name = server.Text("name");
    info.kmsClusterId = server.Text("kmsClusterId");
    // A credential sealed under another key throws here, which abandons the whole parse rather
    // than leaving one server without its password.
    info.credential = sealer.Unseal(kCredentialPurpose, server.Text("credential"));
    info.userName = server.Text("userName");
    info.address = server.Text("address");
    info.protocol = server.Text("protocol");
    info.proxyAddress = server.Text("proxyAddress");
    info.port = number("port");
    info.proxyPort = number("proxyPort");
    info.retryCount = number("retryCount");
    info.bufferSize = number("bufferSize");
    info.timeoutSeconds = number("timeoutSeconds");
    info.previous = server.Bool("previous");
    servers.push_back(std::move(info));
  }
  return servers;
}

// The purpose is passed in because the same layout serves the current and the previous
// credentials, which are sealed under different ones.
KmsClientCredentials ReadClient(const Reader& keys, const char* member, std::string_view purpose,
                                const Sealer& sealer) {
  const Reader client = keys.Object(member);
  return {sealer.Unseal(purpose, client.Text("key")), client.Text("certificate")};
}

HostModel::Encryption ReadEncryption(const Reader& keys, const Sealer& sealer) {
  HostModel::Encryption encryption;
  encryption.enabled = keys.OptionalBool("enabled");
  encryption.changing = keys.OptionalBool("changing");
  encryption.erase = keys.OptionalBool("erase");
  // The type test accepts null for a generation that was never set. Integer would refuse it, so it
  // is called only once the value is known to be a number.
  json_t* generation =
      keys.Get("dekGeneration", [](const json_t* v) { return json_is_integer(v) || json_is_null(v); });
  if (json_is_integer(generation)) {
    encryption.dekGeneration = static_cast<int32_t>(keys.Integer("dekGeneration", INT32_MIN, INT32_MAX));
  }
  encryption.kekId = keys.Text("kekId");
  encryption.hostKeyId = keys.Text("hostKeyId");
  encryption.kmsClusterId = keys.Text("kmsClusterId");
  encryption.servers = ReadServers(keys, "servers", sealer);
  encryption.client = ReadClient(keys, "client", kClientKeyPurpose, sealer);
  encryption.certificates = keys.Texts("certificates");
  encryption.diskKeyText = keys.Text("diskKeyText");
  // The previous parts exist only while a key change keeps them. A missing member leaves the
  // optional unset, while an empty array gives a set but empty list, so the two cases stay apart.
  if (keys.Has("previousServers")) {
    encryption.previousServers = ReadServers(keys, "previousServers", sealer);
  }
  if (keys.Has("previousClient")) {
    encryption.previousClient = ReadClient(keys, "previousClient", kPreviousClientKeyPurpose, sealer);
  }
  if (keys.Has("previousCertificates")) {
    encryption.previousCertificates = keys.Texts("previousCertificates");
  }
  return encryption;
}

}  // namespace

// Builds the JSON from the inside out and returns it as text; it writes no file. Each finished
// part is handed to its parent with "o" or a _new call, so in the end the root owns the whole
// tree. The member names must match those that Parse asks for.
std::string HostModel::Serialize(const State& state) const {
  const Encryption& keys = state.encryption;
  const auto serverJson = [&](const std::vector<KmsInfo>& servers) {
    json_t* array = json_array();
    for (const KmsInfo& server : servers) {
      json_array_append_new(
          array,
          json_pack("{s:o, s:o, s:o, s:o, s:o, s:o, s:o, s:i, s:i, s:i, s:i, s:i, s:b}", "name",
                    Text(server.name), "kmsClusterId", Text(server.kmsClusterId), "credential",
                    Text(sealer_.Seal(kCredentialPurpose, server.credential)), "userName",
                    Text(server.userName), "address", Text(server.address), "protocol", Text(server.protocol),
                    "proxyAddress", Text(server.proxyAddress), "port", server.port, "proxyPort",
                    server.proxyPort, "retryCount", server.retryCount, "bufferSize", server.bufferSize,
                    "timeoutSeconds", server.timeoutSeconds, "previous", server.previous));
    }
    return array;
  };
  // The certificate is stored as plain text; the key alone is sealed, under the caller's purpose.
  const auto clientJson = [&](const KmsClientCredentials& client, std::string_view purpose) {
    return json_pack("{s:o, s:o}", "key", Text(sealer_.Seal(purpose, client.key)), "certificate",
                     Text(client.certificate));
  };

  json_t* nics = json_array();
  for (const Nic& nic : state.nics) {
    json_array_append_new(
        nics, json_pack("{s:o, s:o, s:o, s:o, s:o, s:i, s:i, s:i, s:i, s:o, s:b, s:b, s:o}", "name",
                        Text(nic.name), "agent", Address(nic.agent), "agentV6", Address(nic.agentV6),
                        "master", Address(nic.master), "masterV6", Address(nic.masterV6), "agentPort",
                        nic.agentPort, "masterPort", nic.masterPort, "hostUnicastPort", nic.hostUnicastPort,
                        "multicastTtl", nic.multicastTtl, "uuid", Text(nic.uuid), "xera", nic.xera, "witness",
                        nic.witness, "publishedAddress", Text(nic.publishedAddress)));
  }
  json_t* datastores = json_array();
  for (const XeraDatastore& datastore : state.datastores) {
    // Only the UUID and the name are kept. The third field of a datastore is not written, and
    // Parse sets it to false.
    json_array_append_new(
        datastores, json_pack("{s:o, s:o}", "uuid", Text(datastore.uuid), "name", Text(datastore.name)));
  }
  const Settings& settings = state.settings;
  json_t* encryption = json_pack(
      "{s:o, s:o, s:o, s:o, s:o, s:o, s:o, s:o, s:o, s:o, s:o}", "enabled", OptionalBool(keys.enabled),
      "changing", OptionalBool(keys.changing), "erase", OptionalBool(keys.erase), "dekGeneration",
      keys.dekGeneration ? json_integer(*keys.dekGeneration) : json_null(), "kekId", Text(keys.kekId),
      "hostKeyId", Text(keys.hostKeyId), "kmsClusterId", Text(keys.kmsClusterId), "servers",
      serverJson(keys.servers), "client", clientJson(keys.client, kClientKeyPurpose), "certificates",
      Texts(keys.certificates), "diskKeyText", Text(keys.diskKeyText));
  // An unset previous part is left out instead of written as null, since ReadEncryption decides by
  // presence.
  if (keys.previousServers) {
    json_object_set_new(encryption, "previousServers", serverJson(*keys.previousServers));
  }
  if (keys.previousClient) {
    json_object_set_new(encryption, "previousClient",
                        clientJson(*keys.previousClient, kPreviousClientKeyPurpose));
  }
  if (keys.previousCertificates) {
    json_object_set_new(encryption, "previousCertificates", Texts(*keys.previousCertificates));
  }
  // From here the root owns nics, datastores and encryption, and json_decref releases them all
  // with it, also when an exception is thrown below.
  const Json root(
      json_pack(
          "{s:o, s:b, s:o, s:b, s:b, s:o, s:{s:i, s:i, s:i}, s:o, s:o, s:o, s:o, s:o}", "nodeUuid",
          Text(state.nodeUuid), "enabled", state.enabled, "clusterUuid", Text(state.clusterUuid), "persist",
          state.persist, "asWitness", state.asWitness, "faultDomain", Text(state.faultDomain), "decom",
          "decommissioned", static_cast<json_int_t>(state.decom.decommissioned), "mode",
          static_cast<json_int_t>(state.decom.mode), "version", static_cast<json_int_t>(state.decom.version),
          "defaultDatastoreName", Text(state.defaultDatastoreName), "datastores", datastores, "settings",
          json_pack("{s:i, s:i, s:I, s:b, s:b, s:b, s:b, s:o, s:i}", "dataEfficiency",
                    static_cast<int>(settings.dataEfficiency), "resyncIopsLimit", settings.resyncIopsLimit,
                    "objectRepairMinutes", static_cast<json_int_t>(settings.objectRepairMinutes),
                    "siteReadLocality", settings.siteReadLocality, "customizedSwapObject",
                    settings.customizedSwapObject, "largeScaleCluster", settings.largeScaleCluster, "unmap",
                    settings.unmap, "archivalTarget", Text(settings.archivalTarget), "usageThreshold",
                    settings.usageThreshold),
          "nics", nics, "encryption", encryption),
      &json_decref);
  // Sorting makes the order of members independent of how the tree was built. A root that could
  // not be packed takes the same path as a failed dump and throws, so no partial text is returned.
  char* text = root ? json_dumps(root.get(), JSON_INDENT(2) | JSON_SORT_KEYS) : nullptr;
  if (text == nullptr) {
    throw Lib::Xera::XeraCtlException("Cannot write the host state " + paths_.state);
  }
  // Copied before the buffer is freed, as the caller gets a string that owns its text.
  std::string result(text);
  free(text);  // NOLINT(cppcoreguidelines-no-malloc): jansson's allocation
  return result;
}

// Builds a separate State and returns it only when the whole text has passed, so a refusal halfway
// leaves the model's own state untouched. Apart from the previous parts of a key change, a missing
// member is refused; one added later as required would therefore make files written earlier
// unreadable, unless it is guarded with Has().
HostModel::State HostModel::Parse(const std::string& text) const {
  json_error_t error;
  // Without this flag jansson would quietly keep the last of two members with the same name. With
  // it such a file is refused.
  const Json root(json_loadb(text.data(), text.size(), JSON_REJECT_DUPLICATES, &error), &json_decref);
  if (!root) {
    throw Lib::Xera::XeraCtlException("Cannot read the host state " + paths_.state + ": " + error.text);
  }
  // The reader keeps a reference to paths_.state, a member of the model, which outlives this call.
  const Reader top(paths_.state, root.get());
  State state;
  state.nodeUuid = top.Text("nodeUuid");
  // The UUID is tested for form only and kept as written, unlike the cluster and datastore UUIDs,
  // which are normalised.
  if (!XeraUuid::Parse(state.nodeUuid)) {
    top.Refuse();
  }
  state.enabled = top.Bool("enabled");
  // A host that is no member has no cluster.
  if (state.enabled || !top.Text("clusterUuid").empty()) {
    // Reached for each member host, so an empty UUID is refused there. A host that is no member
    // comes here only with a non-empty text: "" is skipped and leaves the field empty, while
    // "52a1b2c3" is refused.
    state.clusterUuid = top.Uuid("clusterUuid", "cluster");
  }
  state.persist = top.Bool("persist");
  state.asWitness = top.Bool("asWitness");
  state.faultDomain = top.Text("faultDomain");
  const Reader decom = top.Object("decom");
  state.decom = {static_cast<uint32_t>(decom.Integer("decommissioned", 0, UINT32_MAX)),
                 static_cast<uint32_t>(decom.Integer("mode", 0, UINT32_MAX)),
                 static_cast<uint32_t>(decom.Integer("version", 0, UINT32_MAX))};
  // Checked whether or not the host is a member, because this name can later become a link in the
  // volumes folder.
  state.defaultDatastoreName = top.DatastoreName("defaultDatastoreName");
  size_t index = 0;
  json_t* item = nullptr;
  json_array_foreach(top.Array("datastores"), index, item) {
    const Reader datastore(paths_.state, item);
    // Both values are checked before the entry is added, so a name such as "../escaped" never gets
    // into the state.
    state.datastores.push_back({datastore.Uuid("uuid", "datastore"), datastore.DatastoreName("name"), false});
  }
  state.settings = ReadSettings(top.Object("settings"));
  // The loop sets the index back to 0 itself, so the two variables can be used again after the
  // datastores.
  json_array_foreach(top.Array("nics"), index, item) {
    state.nics.push_back(ReadNic(Reader(paths_.state, item)));
  }
  // The sealer must already hold its key at this point, since the secrets are opened while
  // reading.
  state.encryption = ReadEncryption(top.Object("encryption"), sealer_);
  return state;
}

}  // namespace Trunctl::Xera::Model
