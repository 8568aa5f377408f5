#include "qsn_values.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "base/root.h"
#include "base/unique_fd.h"

namespace Qsn {
namespace {

// A value text is a number or a short record; anything larger was not written by the host.
constexpr size_t kLargestValueText = 4096;

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
    text.remove_suffix(1);
  }
  return text;
}

// The whole text as one decimal number within [min, max].
bool ParseDecimal(std::string_view text, int64_t min, int64_t max, int64_t* value) {
  text = Trimmed(text);
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  return !text.empty() && error == std::errc() && stop == end && *value >= min && *value <= max;
}

// The bounds of an integer of `size` bytes, signed or not.
void IntegerBounds(uint32_t size, int64_t* min, int64_t* max) {
  const int bits = static_cast<int>(size) * 8;
  *min = bits >= 64 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (bits - 1));
  *max = bits >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << bits) - 1;
}

}  // namespace

NUK_ReturnStatus ReadValueText(const Place& place, std::string* text) {
  const std::string path = Platform::ResolvePath(place.valuePath);
  const Platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return errno == ENOENT || errno == ENOTDIR ? NUK_NOT_FOUND : NUK_IO_ERROR;
  }
  char buffer[kLargestValueText + 1];
  size_t used = 0;
  for (;;) {
    const ssize_t count = read(fd.Get(), buffer + used, sizeof buffer - used);
    if (count == 0) {
      break;
    }
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return NUK_IO_ERROR;
    }
    used += static_cast<size_t>(count);
    if (used > kLargestValueText) {
      return NUK_BAD_PARAM;
    }
  }
  text->assign(buffer, used);
  return NUK_OK;
}

NUK_ReturnStatus ReadInteger(const Node& node, const Place& place, std::span<uint8_t> data) {
  std::string text;
  const NUK_ReturnStatus status = ReadValueText(place, &text);
  std::memset(data.data(), 0, data.size());
  if (status == NUK_NOT_FOUND) {
    return NUK_OK;
  }
  if (status != NUK_OK) {
    return status;
  }
  int64_t min = 0;
  int64_t max = 0;
  IntegerBounds(node.type->size, &min, &max);
  int64_t value = 0;
  if (!ParseDecimal(text, min, max, &value)) {
    return NUK_BAD_PARAM;
  }
  // Little-endian, as the kernel hands its integers over.
  std::memcpy(data.data(), &value, std::min<size_t>(data.size(), sizeof value));
  return NUK_OK;
}

NUK_ReturnStatus ReadIntOption(const Node& /*node*/, const Place& place, std::span<uint8_t> data) {
  const IntOption* option = FindIntOption(place.instances.at(0), place.instances.at(1));
  if (option == nullptr) {
    return NUK_NOT_FOUND;
  }
  QsnConfigIntOption record{};
  record.min = option->min;
  record.max = option->max;
  record.defaultValue = option->defaultValue;
  record.value = option->defaultValue;
  std::strncpy(record.description, option->description, sizeof record.description - 1);

  std::string text;
  const NUK_ReturnStatus status = ReadValueText(place, &text);
  if (status == NUK_OK) {
    int64_t value = 0;
    if (!ParseDecimal(text, option->min, option->max, &value)) {
      return NUK_BAD_PARAM;
    }
    record.value = static_cast<int32_t>(value);
  } else if (status != NUK_NOT_FOUND) {
    return status;
  }
  std::memcpy(data.data(), &record, sizeof record);
  return NUK_OK;
}

NUK_ReturnStatus ListOptionGroups(const Node& /*node*/, const Place& /*place*/, QsnParamList* instances) {
  for (const IntOption& option : IntOptions()) {
    const bool listed = std::any_of(instances->params.begin(), instances->params.end(),
                                    [&](const QsnParam& param) { return param.text == option.group; });
    if (!listed) {
      instances->params.push_back({QsnParamType::kString, option.group});
    }
  }
  return NUK_OK;
}

NUK_ReturnStatus ListIntOptions(const Node& /*node*/, const Place& place, QsnParamList* instances) {
  for (const IntOption& option : IntOptions()) {
    if (place.instances.at(0) == option.group) {
      instances->params.push_back({QsnParamType::kString, option.name});
    }
  }
  return NUK_OK;
}

}  // namespace Qsn
