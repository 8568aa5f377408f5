#include "qsn_values.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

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

bool IsText(const QsnType& type) {
  return type.kind == QsnTypeKind::kArray && type.element != nullptr &&
         type.element->kind == QsnTypeKind::kInteger && type.element->format != nullptr &&
         std::string_view(type.element->format).starts_with("%s");
}

// Where a record's key lands: the type it names and its offset in the record.
bool Locate(const QsnType& record, std::string_view key, const QsnType** type, size_t* offset) {
  *type = &record;
  *offset = 0;
  while (!key.empty()) {
    const std::string_view part = key.substr(0, key.find('.'));
    key.remove_prefix(std::min(key.size(), part.size() + 1));
    const QsnType& at = **type;
    if (at.kind == QsnTypeKind::kStructure) {
      const QsnField* field = std::find_if(at.fields, at.fields + at.fieldCount,
                                           [&](const QsnField& candidate) { return candidate.name == part; });
      if (field == at.fields + at.fieldCount) {
        return false;
      }
      *offset += field->offset;
      *type = field->type;
    } else if (at.kind == QsnTypeKind::kArray && !IsText(at)) {
      size_t index = 0;
      const auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), index);
      if (error != std::errc() || stop != part.data() + part.size() || part.empty() ||
          index >= at.size / at.element->size) {
        return false;
      }
      *offset += index * at.element->size;
      *type = at.element;
    } else {
      return false;
    }
  }
  return true;
}

// A decimal or 0x-prefixed hexadecimal number that fits `size` bytes, signed or not, in its low bytes.
bool ParseNumber(std::string_view text, uint32_t size, uint64_t* bits) {
  const bool negative = text.starts_with('-');
  std::string_view digits = negative ? text.substr(1) : text;
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  uint64_t magnitude = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, magnitude, base);
  if (digits.empty() || error != std::errc() || stop != end) {
    return false;
  }
  const int width = static_cast<int>(size) * 8;
  const uint64_t unsignedMax = width >= 64 ? UINT64_MAX : (uint64_t{1} << width) - 1;
  const uint64_t negativeMax = uint64_t{1} << (width - 1);
  if (negative ? magnitude > negativeMax : magnitude > unsignedMax) {
    return false;
  }
  *bits = negative ? ~magnitude + 1 : magnitude;
  return true;
}

NUK_ReturnStatus SetLine(const QsnType& record, std::string_view line, std::span<uint8_t> data) {
  const size_t blank = line.find_first_of(" \t");
  const std::string_view key = line.substr(0, blank);
  const std::string_view value = blank == std::string_view::npos ? "" : Trimmed(line.substr(blank));
  const QsnType* type = nullptr;
  size_t offset = 0;
  if (!Locate(record, key, &type, &offset) || offset + type->size > data.size()) {
    return NUK_BAD_PARAM;
  }
  uint8_t* field = data.data() + offset;
  if (IsText(*type)) {
    std::memset(field, 0, type->size);
    std::memcpy(field, value.data(), std::min<size_t>(value.size(), type->size - 1));
    return NUK_OK;
  }
  uint64_t bits = 0;
  const bool number = type->kind == QsnTypeKind::kInteger || type->kind == QsnTypeKind::kNumber32;
  if (!number || type->size == 0 || type->size > sizeof bits || !ParseNumber(value, type->size, &bits)) {
    return NUK_BAD_PARAM;
  }
  // Little-endian, as the kernel hands its integers over.
  std::memcpy(field, &bits, type->size);
  return NUK_OK;
}

// The names of the folders below the place, sorted.
std::vector<std::string> FolderNames(const Place& place) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator folder(Platform::ResolvePath(place.valuePath), error);
  for (; !error && folder != std::filesystem::directory_iterator(); folder.increment(error)) {
    if (folder->is_directory(error)) {
      names.push_back(folder->path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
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

NUK_ReturnStatus ReadRecord(const Node& node, const Place& place, std::span<uint8_t> data) {
  std::string text;
  const NUK_ReturnStatus status = ReadValueText(place, &text);
  std::memset(data.data(), 0, data.size());
  if (status == NUK_NOT_FOUND) {
    return NUK_OK;
  }
  if (status != NUK_OK) {
    return status;
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = Trimmed(rest.substr(0, rest.find('\n')));
    rest.remove_prefix(
        std::min(rest.size(), rest.find('\n') == std::string_view::npos ? rest.size() : rest.find('\n') + 1));
    if (line.empty()) {
      continue;
    }
    if (const NUK_ReturnStatus set = SetLine(*node.type, line, data); set != NUK_OK) {
      return set;
    }
  }
  return NUK_OK;
}

NUK_ReturnStatus ListFolders(const Node& /*node*/, const Place& place, QsnParamList* instances) {
  for (std::string& name : FolderNames(place)) {
    instances->params.push_back({QsnParamType::kString, std::move(name)});
  }
  return NUK_OK;
}

NUK_ReturnStatus ListNumberedFolders(const Node& /*node*/, const Place& place, QsnParamList* instances) {
  std::vector<int64_t> numbers;
  for (const std::string& name : FolderNames(place)) {
    int64_t number = 0;
    if (ParseDecimal(name, 0, std::numeric_limits<int64_t>::max(), &number) &&
        name == std::to_string(number)) {
      numbers.push_back(number);
    }
  }
  std::sort(numbers.begin(), numbers.end());
  for (const int64_t number : numbers) {
    instances->params.push_back({QsnParamType::kInt, {}, number});
  }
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
