#include "call_record_http.h"

#include <jansson.h>

#include <charconv>
#include <memory>
#include <optional>
#include <string_view>

namespace SimPlend {
namespace {

constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr int kMethodNotAllowed = 405;
constexpr std::string_view kSince = "since=";

struct JsonFree {
  void operator()(json_t* value) const { json_decref(value); }
};
using Json = std::unique_ptr<json_t, JsonFree>;

struct TextFree {
  void operator()(char* text) const { free(text); }  // NOLINT(cppcoreguidelines-no-malloc): Jansson's
};

json_t* Strings(const std::map<std::string, std::string>& values) {
  json_t* object = json_object();
  for (const auto& [key, value] : values) {
    json_object_set_new(object, key.c_str(), json_stringn(value.data(), value.size()));
  }
  return object;
}

std::string ToJson(const std::vector<CallEntry>& entries) {
  const Json list(json_array());
  for (const CallEntry& entry : entries) {
    json_t* call = json_object();
    json_object_set_new(call, "sequence", json_integer(static_cast<json_int_t>(entry.sequence)));
    json_object_set_new(call, "targetType", json_string(entry.targetType.c_str()));
    json_object_set_new(call, "targetId", json_string(entry.targetId.c_str()));
    json_object_set_new(call, "method", json_string(entry.method.c_str()));
    json_object_set_new(call, "arguments", Strings(entry.arguments));
    json_object_set_new(call, "context", Strings(entry.context));
    json_object_set_new(call, "user", json_string(entry.user.c_str()));
    json_object_set_new(call, "refusal", json_string(entry.refusal.c_str()));
    json_array_append_new(list.get(), call);
  }
  const std::unique_ptr<char, TextFree> text(json_dumps(list.get(), JSON_COMPACT));
  return text != nullptr ? std::string(text.get()) : std::string("[]");
}

// The sequence after which to answer: 0 without a query; empty for a query that names none.
std::optional<uint64_t> SinceOf(std::string_view target) {
  const size_t mark = target.find('?');
  if (mark == std::string_view::npos) {
    return 0;
  }
  std::string_view query = target.substr(mark + 1);
  if (query.substr(0, kSince.size()) != kSince) {
    return std::nullopt;
  }
  query.remove_prefix(kSince.size());
  uint64_t since = 0;
  const auto [end, error] = std::from_chars(query.data(), query.data() + query.size(), since);
  if (error != std::errc() || end != query.data() + query.size() || query.empty()) {
    return std::nullopt;
  }
  return since;
}

}  // namespace

Lindrel::Http::HttpHandler MakeCallRecordHandler(const CallRecord& calls) {
  return [&calls](const Lindrel::Http::HttpRequest& request, Lindrel::Http::HttpResponse& response) {
    if (request.method != "GET") {
      response.status = kMethodNotAllowed;
      response.headers.Add("Allow", "GET");
      return;
    }
    const std::optional<uint64_t> since = SinceOf(request.target);
    if (!since.has_value()) {
      response.status = kBadRequest;
      response.headers.Add("Content-Type", "text/plain");
      response.body = "the query is since=<sequence>\n";
      return;
    }
    response.status = kOk;
    response.headers.Add("Content-Type", "application/json");
    response.body = ToJson(calls.Since(*since));
  };
}

}  // namespace SimPlend
