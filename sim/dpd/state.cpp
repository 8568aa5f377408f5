/*
 * Answers data-protection requests from maps held in memory. State::Answer parses the request's
 * JSON, takes the lock and hands over to the handler for the operation. Protection changes in two
 * steps: a prepare parks a transaction in `prepared_`, and the matching commit uses it up and adds
 * the object to `objects_` or removes it. Status and capacity replies are worked out from
 * `objects_`, so a prepared object does not show in them. Handlers run with the lock held and must
 * not call the public accessors, which take the same non-recursive mutex.
 */
#include "simdpd/state.h"

#include <jansson.h>

#include <charconv>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include "status/return_status.h"

namespace SimDpd {
namespace {

using Json = std::unique_ptr<json_t, decltype(&json_decref)>;

// These numbers arrive in the request header and also index kOperationNames. There is no operation
// 6, which Answer refuses like other unlisted numbers.
enum Operation : uint32_t {
  kPrepareAdd = 1,
  kCommitAdd = 2,
  kPrepareRemove = 3,
  kCommitRemove = 4,
  kUpdatePolicy = 5,
  kProtectionStatus = 7,
  kCancelPrepare = 8,
  kRunGc = 9,
  kSystemCheck = 10,
  kGetThreshold = 11,
  kSetThreshold = 12,
  kSetUsageStatus = 13,
  kRegisterArchive = 14,
  kUnregisterArchive = 15,
  kHealthConfig = 16,
  kGroupCapacity = 17,
  kReconfigure = 18,
};

// The limit also keeps the value within the uint8_t that stores it.
constexpr unsigned kMaxThreshold = 100;

// Position is the operation number: a new operation needs its name at that very index, and gaps
// such as 0 and 6 hold "Unknown".
constexpr const char* kOperationNames[] = {
    "Unknown",           "PrepareAdd",   "CommitAdd",        "PrepareRemove",  "CommitRemove",
    "UpdatePolicy",      "Unknown",      "ProtectionStatus", "CancelPrepare",  "RunGc",
    "SystemCheck",       "GetThreshold", "SetThreshold",     "SetUsageStatus", "RegisterArchive",
    "UnregisterArchive", "HealthConfig", "GroupCapacity",    "Reconfigure",
};

Reply Failure(uint32_t status, std::string text) { return {status, std::move(text)}; }
// The text names the member at fault, or the request as a whole, such as "commit", where one of
// several members may be to blame.
Reply Malformed(std::string_view key) {
  return Failure(NUK_BAD_PARAM, "Missing or malformed " + std::string(key));
}

// The reply text of a JSON object, which the reply takes over.
Reply Success(json_t* object) {
  const Json owned(object, json_decref);
  char* text = json_dumps(owned.get(), JSON_COMPACT);
  // A std::string cannot be built from null, which json_dumps returns when it has nothing it can
  // encode.
  Reply reply{NUK_OK, text == nullptr ? "" : text};
  free(text);
  return reply;
}

}  // namespace

// Numbers past the table, from 19 on, share the first entry, so a caller gets a usable name for
// whatever a client sent.
const char* OperationName(uint32_t operation) {
  return operation < std::size(kOperationNames) ? kOperationNames[operation] : kOperationNames[0];
}

// A request's JSON object, whose members are all strings.
struct State::Request {
  // Stays null for an empty request text; the lookups below then find nothing.
  Json root{nullptr, json_decref};

  // Gives nothing for an absent member and for one that is not a string: a threshold sent as the
  // number 80 instead of "80" counts as missing.
  std::optional<std::string> Text(const char* key) const {
    const json_t* value = root ? json_object_get(root.get(), key) : nullptr;
    if (!json_is_string(value)) {
      return std::nullopt;
    }
    return std::string(json_string_value(value), json_string_length(value));
  }
  // Absent and unparsable identifiers look the same to the handlers, which answer both with
  // Malformed.
  std::optional<XeraUuid> Uuid(const char* key) const {
    const auto text = Text(key);
    return text ? XeraUuid::Parse(*text) : std::nullopt;
  }
};

State::State() : started_(Platform::Clock::now()) {}

Reply State::Answer(uint32_t operation, const std::string& text) {
  Request request;
  // Operations without members may come with no text at all. A handler that needs a member then
  // fails on its own check.
  if (!text.empty()) {
    json_error_t error;
    request.root.reset(json_loadb(text.data(), text.size(), 0, &error));
    // The test catches a parse failure, which leaves a null root, as well as valid JSON of another
    // kind, such as an array.
    if (!json_is_object(request.root.get())) {
      return Failure(NUK_BAD_PARAM, std::string("Malformed request: ") + error.text);
    }
  }
  // Held until the reply is built, so the accessors used by tests cannot change the maps halfway
  // through an operation.
  const std::lock_guard hold(lock_);
  switch (operation) {
    case kPrepareAdd:
      return PrepareAdd(request);
    case kCommitAdd:
      return Commit(request, Step::kAdd);
    case kPrepareRemove:
      return PrepareRemove(request);
    case kCommitRemove:
      return Commit(request, Step::kRemove);
    case kUpdatePolicy:
      return UpdatePolicy(request);
    case kProtectionStatus:
      return ProtectionStatus(request);
    case kCancelPrepare:
      return CancelPrepare(request);
    case kRunGc:
      // Drops prepared transactions of both kinds; committing one afterwards gives NUK_NOT_FOUND.
      prepared_.clear();
      return {};
    case kSystemCheck: {
      // Cut to whole seconds, so 1.9 seconds of running is reported as 1. The cast below is needed
      // because json_pack reads a json_int_t from its variable arguments for "I".
      const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(Platform::Clock::now() - started_);
      return Success(json_pack("{sI}", "uptime", static_cast<json_int_t>(uptime.count())));
    }
    case kGetThreshold:
      return Success(json_pack("{si}", "storageUsageThreshold", threshold_));
    case kSetThreshold:
      return SetThreshold(request);
    case kSetUsageStatus:
      return SetUsageStatus(request);
    case kRegisterArchive:
      return RegisterArchive(request);
    case kUnregisterArchive:
      archive_.clear();
      return {};
    case kHealthConfig:
      return HealthConfig();
    case kGroupCapacity:
      return GroupCapacity(request);
    case kReconfigure:
      return Reconfigure(request);
    default:
      return Failure(NUK_NOT_SUPPORTED, "Unsupported operation " + std::to_string(operation));
  }
}

// Every object starts a group of its own and leads it.
Reply State::PrepareAdd(const Request& request) {
  const auto object = request.Uuid("xeraObjectId");
  if (!object) {
    return Malformed("xeraObjectId");
  }
  // Looks at committed objects alone: preparing the same object again before a commit gives
  // another transaction.
  if (objects_.contains(*object)) {
    return Failure(NUK_EXISTS, "Object " + object->ToString() + " is already protected");
  }
  const XeraUuid txn = XeraUuid::Random();
  const XeraUuid cg = XeraUuid::Random();
  // Policy and name are optional. An absent policy is kept as empty text, which later makes the
  // object report as not compliant.
  prepared_[txn] = {Step::kAdd, *object, cg, request.Text("xeraConfigurationPolicy").value_or(""),
                    request.Text("friendlyName").value_or("")};
  // json_pack copies the strings, so the temporaries from ToString need to live no longer than
  // this statement.
  return Success(json_pack("{sssssi}", "protectionCgUuid", cg.ToString().c_str(), "prepareTransactionId",
                           txn.ToString().c_str(), "isProtectionCgLeader", 1));
}

// Finishes both kinds of prepare. `step` tells which one the caller means, so a removal cannot be
// committed with the operation for adding.
Reply State::Commit(const Request& request, Step step) {
  const auto object = request.Uuid("xeraObjectId");
  const auto txn = request.Uuid("prepareTransactionId");
  const auto cg = request.Uuid("protectionCgUuid");
  if (!object || !txn || !cg) {
    return Malformed("commit");
  }
  // Step, object and group must all match what was prepared. On a mismatch the transaction stays,
  // and a correct commit can still follow.
  const auto found = prepared_.find(*txn);
  if (found == prepared_.end() || found->second.step != step || found->second.object != *object ||
      found->second.cg != *cg) {
    return Failure(NUK_NOT_FOUND, "No such prepared transaction " + txn->ToString());
  }
  // Copied because the erase below destroys the entry. A transaction works once; repeating the
  // commit finds nothing.
  const Prepared prepared = found->second;
  prepared_.erase(found);
  if (step == Step::kAdd) {
    // Starts with zero usage, health state 0 and no report, so tests must set these after the
    // commit, not before it.
    objects_[*object] = {prepared.cg, prepared.policy, prepared.friendlyName, {}, 0, std::nullopt};
  } else {
    objects_.erase(*object);
  }
  return {};
}

Reply State::PrepareRemove(const Request& request) {
  const auto object = request.Uuid("xeraObjectId");
  const auto cg = request.Uuid("protectionCgUuid");
  if (!object || !cg) {
    return Malformed("remove");
  }
  const auto found = objects_.find(*object);
  if (found == objects_.end() || found->second.cg != *cg) {
    return Failure(NUK_NOT_FOUND, "Object " + object->ToString() + " is not protected in that group");
  }
  // The object stays protected, and visible in replies, until this transaction is committed.
  const XeraUuid txn = XeraUuid::Random();
  prepared_[txn] = {Step::kRemove, *object, *cg, {}, {}};
  return Success(json_pack("{ss}", "prepareTransactionId", txn.ToString().c_str()));
}

Reply State::UpdatePolicy(const Request& request) {
  const auto object = request.Uuid("xeraObjectId");
  const auto cg = request.Uuid("protectionCgUuid");
  if (!object || !cg) {
    return Malformed("update");
  }
  const auto found = objects_.find(*object);
  if (found == objects_.end() || found->second.cg != *cg) {
    return Failure(NUK_NOT_FOUND, "Object " + object->ToString() + " is not protected in that group");
  }
  // Takes effect at once, without a prepare. Leaving the policy out clears it, which makes the
  // object not compliant unless a report is set.
  found->second.policy = request.Text("xeraConfigurationPolicy").value_or("");
  return {};
}

// Unless a test says otherwise, an object is compliant once it has a policy, and its actual policy is the
// one it was given.
Reply State::ProtectionStatus(const Request& request) const {
  const auto object = request.Uuid("xeraObjectId");
  if (!object) {
    return Malformed("xeraObjectId");
  }
  const auto found = objects_.find(*object);
  if (found == objects_.end()) {
    return Failure(NUK_NOT_FOUND, "Object " + object->ToString() + " is not protected");
  }
  const Protected& state = found->second;
  // A report replaces compliance, policy and time together. Without one, a policy of "[]" gives
  // compliant with "[]", while an empty policy gives not compliant; the time is 0 in both cases.
  // The health state comes from the object either way.
  const ProtectionReport report =
      state.report.value_or(ProtectionReport{!state.policy.empty(), state.policy, 0});
  return Success(json_pack("{sisssIsi}", "isCompliant", report.compliant ? 1 : 0, "actualPolicy",
                           report.actualPolicy.c_str(), "incomplianceTime",
                           static_cast<json_int_t>(report.incomplianceTime), "dpHealthState",
                           static_cast<int>(state.healthState)));
}

Reply State::CancelPrepare(const Request& request) {
  const auto txn = request.Uuid("prepareTransactionId");
  const auto type = request.Text("cancelType");
  if (!txn || !type || (*type != "PrepareAdd" && *type != "PrepareRemove")) {
    return Malformed("cancel");
  }
  // The type must fit the transaction: "PrepareRemove" for a prepared addition gives NUK_NOT_FOUND
  // and leaves it in place.
  const Step step = *type == "PrepareAdd" ? Step::kAdd : Step::kRemove;
  const auto found = prepared_.find(*txn);
  if (found == prepared_.end() || found->second.step != step) {
    return Failure(NUK_NOT_FOUND, "No such prepared transaction " + txn->ToString());
  }
  prepared_.erase(found);
  return {};
}

Reply State::SetThreshold(const Request& request) {
  const auto text = request.Text("storageUsageThreshold");
  unsigned value = 0;
  // from_chars stops at the first character it cannot use, so "80%" ends before the text does and
  // is refused. An empty text ends where it starts and needs its own check; "101" fails on the
  // limit.
  if (!text ||
      std::from_chars(text->data(), text->data() + text->size(), value).ptr != text->data() + text->size() ||
      text->empty() || value > kMaxThreshold) {
    return Malformed("storageUsageThreshold");
  }
  threshold_ = static_cast<uint8_t>(value);
  return {};
}

Reply State::SetUsageStatus(const Request& request) {
  const auto text = request.Text("storageUsageStatus");
  // Exactly these two texts count: "True" or "1" is refused and the earlier setting stays.
  if (!text || (*text != "true" && *text != "false")) {
    return Malformed("storageUsageStatus");
  }
  usageStatus_ = *text == "true";
  return {};
}

Reply State::RegisterArchive(const Request& request) {
  const auto text = request.Text("datastoreId");
  // An empty identifier is refused because empty text is how HealthConfig shows that no datastore
  // is registered. Registering again replaces the earlier one.
  if (!text || text->empty()) {
    return Malformed("datastoreId");
  }
  archive_ = *text;
  return {};
}

Reply State::HealthConfig() const {
  return Success(
      json_pack("{siss}", "storageUsageThreshold", threshold_, "archiveDatastoreUuid", archive_.c_str()));
}

// One group record per identifier asked for, in the order asked; a group that the daemon does not know
// has status "not found" and no objects.
Reply State::GroupCapacity(const Request& request) const {
  const auto list = request.Text("consistencyGroups");
  if (!list) {
    return Malformed("consistencyGroups");
  }
  json_t* groups = json_array();
  std::string_view rest = *list;
  // Cuts one identifier off the front each time: "a,b" gives "a" with "b" left, then "b" with
  // nothing left. A trailing comma adds no record, while a leading one gives an empty identifier
  // that is not found. An empty list succeeds with no records.
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view id = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const auto cg = XeraUuid::Parse(id);
    json_t* objects = json_array();
    for (const auto& [object, state] : objects_) {
      // An identifier that does not parse matches no object and gets a "not found" record instead
      // of failing the whole request.
      if (cg && state.cg == *cg) {
        json_array_append_new(
            objects,
            json_pack("{sss[{sssisIsI}]}", "objectId", object.ToString().c_str(), "locationInfos",
                      "locationId", kLocalLocation, "locationType", 0, "totalSpace",
                      json_int_t{state.usage.totalSpace}, "usedSpace", json_int_t{state.usage.usedSpace}));
      }
    }
    const uint32_t status = cg && HasGroup(*cg) ? NUK_OK : NUK_NOT_FOUND;
    // `id` is a slice of the list without a terminator, so its length goes along through "s%". The
    // "o" hands `objects` over to the new record, and `groups` likewise to the reply below.
    json_array_append_new(groups, json_pack("{ss%sIso}", "cgId", id.data(), id.size(), "status",
                                            json_int_t{status}, "objectInfos", objects));
  }
  return Success(json_pack("{siso}", "status", 0, "capacityInfos", groups));
}

// Checks that the group exists and changes nothing.
Reply State::Reconfigure(const Request& request) const {
  const auto cg = request.Uuid("protectionCgUuid");
  if (!cg) {
    return Malformed("protectionCgUuid");
  }
  if (!HasGroup(*cg)) {
    return Failure(NUK_NOT_FOUND, "No such group " + cg->ToString());
  }
  return {};
}

// A group exists only through its objects: it appears with the first commit and goes when its last
// object is removed. The caller holds `lock_`.
bool State::HasGroup(const XeraUuid& cg) const {
  for (const auto& entry : objects_) {
    if (entry.second.cg == cg) {
      return true;
    }
  }
  return false;
}

void State::SetUsage(const XeraUuid& object, Usage usage) {
  const std::lock_guard hold(lock_);
  // An object that is not protected is ignored without a sign, here and in the two setters below.
  if (const auto found = objects_.find(object); found != objects_.end()) {
    found->second.usage = usage;
  }
}

void State::SetHealthState(const XeraUuid& object, uint32_t dpHealthState) {
  const std::lock_guard hold(lock_);
  if (const auto found = objects_.find(object); found != objects_.end()) {
    found->second.healthState = dpHealthState;
  }
}

void State::SetReport(const XeraUuid& object, ProtectionReport report) {
  const std::lock_guard hold(lock_);
  if (const auto found = objects_.find(object); found != objects_.end()) {
    // Outweighs the policy from now on, even after UpdatePolicy, until another report is set or
    // the object is removed.
    found->second.report = std::move(report);
  }
}

bool State::IsProtected(const XeraUuid& object) const {
  const std::lock_guard hold(lock_);
  return objects_.contains(object);
}

// Empty text may mean an unknown object or an empty policy; IsProtected tells them apart.
std::string State::PolicyOf(const XeraUuid& object) const {
  const std::lock_guard hold(lock_);
  const auto found = objects_.find(object);
  return found == objects_.end() ? std::string() : found->second.policy;
}

}  // namespace SimDpd
