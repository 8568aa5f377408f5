#include "device_file.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/root.h"

namespace Quorl {
namespace {

constexpr char kDevicesPath[] = "/var/run/drumel/quorl/devices";
constexpr std::string_view kUnreadable = "unreadable";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool ParseNumber(std::string_view text, int32_t* number) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *number);
  return error == std::errc() && stop == end;
}

// One "parameter.field value" line into the bundle; false for one that names nothing or holds no number.
bool ApplyLine(std::string_view line, SmartParamBundle* bundle) {
  const size_t space = line.find_first_of(" \t");
  if (space == std::string_view::npos) {
    return false;
  }
  const std::string_view key = line.substr(0, space);
  const size_t dot = key.find('.');
  if (dot == std::string_view::npos) {
    return false;
  }
  const std::string_view name = key.substr(0, dot);
  const std::string_view field = key.substr(dot + 1);
  int32_t number = 0;
  if (!ParseNumber(Trim(line.substr(space)), &number)) {
    return false;
  }
  for (uint32_t index = 0; index < kSmartParamCount; ++index) {
    if (name != kSmartParamNames[index]) {
      continue;
    }
    SmartParam& param = bundle->params[index];
    if (field == "value") {
      param.value = number;
      param.flags |= kSmartValueValid;
    } else if (field == "worst") {
      param.worst = number;
      param.flags |= kSmartWorstValid;
    } else if (field == "threshold") {
      param.threshold = number;
      param.flags |= kSmartThresholdValid;
    } else {
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace

std::string DeviceFilePath(std::string_view device) {
  if (device.starts_with('/')) {
    device.remove_prefix(1);
  }
  if (device.empty()) {
    return {};
  }
  std::string_view rest = device;
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") {
      return {};
    }
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  return Platform::ResolvePath(std::string(kDevicesPath) + "/" + std::string(device));
}

int ReadDeviceFile(const std::string& path, SmartParamBundle* bundle) {
  std::ifstream file(path);
  if (!file) {
    return errno == ENOENT ? ENODEV : EIO;
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) {
    return EIO;
  }
  SmartParamBundle read{};
  std::istringstream lines(content.str());
  std::string line;
  while (std::getline(lines, line)) {
    const std::string_view text = Trim(line);
    if (text.empty()) {
      continue;
    }
    if (text == kUnreadable || !ApplyLine(text, &read)) {
      return EIO;
    }
  }
  *bundle = read;
  return 0;
}

}  // namespace Quorl
