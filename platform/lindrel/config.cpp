#include "lindrel/config.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "lindrel/exception.h"
#include "lindrel/logger.h"

namespace Lindrel::Service {
namespace {

void CheckKey(std::string_view key) {
  const bool empty =
      key.empty() || key.front() == '/' || key.back() == '/' || key.find("//") != std::string_view::npos;
  if (empty) {
    throw InvalidArgumentException(Format("Bad configuration key '%1': a name is empty", key));
  }
}

std::string Join(std::string_view path, std::string_view key) {
  CheckKey(key);
  return path.empty() ? std::string(key) : std::string(path).append("/").append(key);
}

template <typename T>
T NotOfType(std::string_view key, std::string_view text, std::string_view type, T otherwise) {
  Logger::sDefaultLogger->Warning("Configuration key %1 holds '%2', which is not %3; using %4", key, text,
                                  type, otherwise);
  return otherwise;
}

template <typename Number>
Number ReadNumber(std::string_view key, const std::string& text, Number otherwise) {
  Number number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) {
    return NotOfType(key, text,
                     Format("a number from %1 to %2", std::numeric_limits<Number>::min(),
                            std::numeric_limits<Number>::max()),
                     otherwise);
  }
  return number;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Ref<ConfigView> Config::GetRootView() { return MakeRef<ConfigView>(this, std::string()); }

Ref<ConfigView> Config::GetView(std::string_view path) { return GetRootView()->GetView(path); }

void Config::SetDefaults(Ref<ConfigView> defaults) {
  for (ConfigView* link = defaults; link != nullptr; link = link->GetConfig()->GetDefaults()) {
    if (link->GetConfig() == this) {
      throw InvalidArgumentException("A configuration cannot be its own defaults");
    }
  }
  const std::lock_guard lock(mutex_);
  defaults_ = std::move(defaults);
}

Ref<ConfigView> Config::GetDefaults() const {
  const std::shared_lock lock(mutex_);
  return defaults_;
}

Optional<std::string> Config::FindOwn(std::string_view key) const {
  const std::shared_lock lock(mutex_);
  const auto value = values_.find(key);
  return value == values_.end() ? Optional<std::string>() : value->second;
}

bool Config::HasOwnSection(std::string_view path) const {
  const std::string inside = std::string(path) + "/";
  const std::shared_lock lock(mutex_);
  const auto firstInside = values_.lower_bound(inside);
  return values_.contains(path) || (firstInside != values_.end() && firstInside->first.starts_with(inside));
}

void Config::Set(std::string_view key, std::string_view value) {
  CheckKey(key);
  const std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::string(value));
}

void Config::ReplaceAll(std::map<std::string, std::string, std::less<>> values) {
  const std::lock_guard lock(mutex_);
  values_.swap(values);
}

std::string ConfigView::Whole(std::string_view key) const { return Join(path_, key); }

Ref<ConfigView> ConfigView::GetView(std::string_view path) const {
  const std::string whole = Whole(path);
  const Ref<ConfigView> defaults = config_->GetDefaults();
  const bool exists = config_->HasOwnSection(whole) || (defaults && defaults->GetView(whole));
  // Even when only the defaults have the section, the view writes into its own configuration.
  return exists ? MakeRef<ConfigView>(config_, whole) : nullptr;
}

bool ConfigView::Has(std::string_view key) const { return Find(key).has_value(); }

Optional<std::string> ConfigView::Find(std::string_view key) const {
  const std::string whole = Whole(key);
  if (Optional<std::string> own = config_->FindOwn(whole)) {
    return own;
  }
  const Ref<ConfigView> defaults = config_->GetDefaults();
  return defaults ? defaults->Find(whole) : std::nullopt;
}

std::string ConfigView::GetString(std::string_view key, std::string_view otherwise) const {
  return Find(key).value_or(std::string(otherwise));
}

bool ConfigView::GetBool(std::string_view key, bool otherwise) const {
  const Optional<std::string> text = Find(key);
  if (!text) {
    return otherwise;
  }
  if (EqualsIgnoringCase(*text, "true") || *text == "1") {
    return true;
  }
  if (EqualsIgnoringCase(*text, "false") || *text == "0") {
    return false;
  }
  return NotOfType(Whole(key), *text, "a boolean", otherwise);
}

int32_t ConfigView::GetInt32(std::string_view key, int32_t otherwise) const {
  const Optional<std::string> text = Find(key);
  return text ? ReadNumber(Whole(key), *text, otherwise) : otherwise;
}

int64_t ConfigView::GetInt64(std::string_view key, int64_t otherwise) const {
  const Optional<std::string> text = Find(key);
  return text ? ReadNumber(Whole(key), *text, otherwise) : otherwise;
}

void ConfigView::SetString(std::string_view key, std::string_view value) { config_->Set(Whole(key), value); }

void ConfigView::SetBool(std::string_view key, bool value) { SetString(key, value ? "true" : "false"); }

void ConfigView::SetInt64(std::string_view key, int64_t value) { SetString(key, std::to_string(value)); }

Ref<Config> CreateScratchConfig() { return MakeRef<Config>(); }

void SetConfigDefaults(Config* config, Ref<ConfigView> defaults) { config->SetDefaults(std::move(defaults)); }

}  // namespace Lindrel::Service
