#include "fault_control_http.h"

#include <charconv>
#include <cstdint>
#include <sstream>
#include <string>

#include "base/faults.h"

namespace SimPlend {
namespace {

constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr int kMethodNotAllowed = 405;

bool ParseCount(const std::string& text, uint64_t& count) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  return error == std::errc() && end == text.data() + text.size() && count > 0;
}

// The answer's text, or false for a command that is not one.
bool Run(const std::string& command, std::string& answer) {
  std::istringstream words(command);
  std::string verb;
  std::string prefix;
  std::string nth;
  std::string extra;
  words >> verb >> prefix >> nth >> extra;
  if (!extra.empty()) {
    return false;
  }
  uint64_t count = 0;
  if ((verb == "fail" || verb == "block") && ParseCount(nth, count)) {
    if (verb == "fail") {
      Platform::Faults::Fail(prefix, count);
    } else {
      Platform::Faults::Block(prefix, count);
    }
  } else if ((verb == "release" || verb == "reset") && prefix.empty()) {
    if (verb == "release") {
      Platform::Faults::Release();
    } else {
      Platform::Faults::Reset();
    }
  } else if (verb == "calls" && nth.empty()) {
    answer = std::to_string(Platform::Faults::Calls(prefix));
  } else if (verb == "history" && nth.empty()) {
    for (const std::string& point : Platform::Faults::History(prefix)) {
      answer += point + "\n";
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

Lindrel::Http::HttpHandler MakeFaultControlHandler() {
  return [](const Lindrel::Http::HttpRequest& request, Lindrel::Http::HttpResponse& response) {
    response.headers.Add("Content-Type", "text/plain");
    if (request.method != "POST") {
      response.status = kMethodNotAllowed;
      response.headers.Add("Allow", "POST");
      return;
    }
    std::string answer;
    if (!Run(request.body, answer)) {
      response.status = kBadRequest;
      response.body = "fail|block <prefix> <nth>, release, reset, calls|history <prefix>\n";
      return;
    }
    response.status = kOk;
    response.body = answer;
  };
}

}  // namespace SimPlend
