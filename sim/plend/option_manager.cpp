#include <jansson.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "base/root.h"
#include "quelo/primitive.h"
#include "services.h"
#include "simplend/advanced_options.h"

namespace SimPlend {
namespace {

using Json = std::unique_ptr<json_t, decltype(&json_decref)>;

[[noreturn]] void Refuse(const std::string& why) {
  // The description is named where it lies, under the root.
  throw std::runtime_error("invalid host description " + Platform::ResolvePath(kHostDescriptionPath) + ": " +
                           why);
}

Lindrel::Ref<Quelo::Any> Box(const char* key, json_t* value) {
  if (json_is_string(value)) {
    return Lindrel::MakeRef<Quelo::Primitive<std::string>>(
        std::string(json_string_value(value), json_string_length(value)));
  }
  if (json_is_integer(value)) {
    return Lindrel::MakeRef<Quelo::Primitive<int64_t>>(static_cast<int64_t>(json_integer_value(value)));
  }
  if (json_is_boolean(value)) {
    return Lindrel::Ref<Quelo::Any>(Quelo::BoolFactory::Get(json_is_true(value)));
  }
  if (json_is_null(value)) {
    return {};
  }
  Refuse(std::string("advanced option \"") + key + "\" is neither a text, an integer, a boolean nor null");
}

}  // namespace

std::map<std::string, Lindrel::Ref<Quelo::Any>> ReadAdvancedOptions() {
  const std::string path = Platform::ResolvePath(kHostDescriptionPath);
  std::error_code missing;
  if (!std::filesystem::exists(path, missing) && !missing) {
    return {};
  }
  json_error_t error;
  const Json root(json_load_file(path.c_str(), JSON_REJECT_DUPLICATES, &error), &json_decref);
  if (!root) {
    Refuse(error.text);
  }
  if (!json_is_object(root.get())) {
    Refuse("it is not an object");
  }
  json_t* options = json_object_get(root.get(), "advancedOptions");
  if (options == nullptr) {
    return {};
  }
  if (!json_is_object(options)) {
    Refuse("\"advancedOptions\" is not an object");
  }
  std::map<std::string, Lindrel::Ref<Quelo::Any>> result;
  const char* key = nullptr;
  json_t* value = nullptr;
  json_object_foreach(options, key, value) {
    if (*key == '\0') {
      Refuse("an advanced option has an empty key");
    }
    result.emplace(key, Box(key, value));
  }
  return result;
}

namespace {

// The options of the description; one that cannot be read is a SystemError that names it.
std::map<std::string, Lindrel::Ref<Quelo::Any>> DescribedOptions() {
  try {
    return ReadAdvancedOptions();
  } catch (const std::exception& failure) {
    Lindrel::Ref<Quelo::Fault::SystemError> fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
    fault->reason = failure.what();
    fault->Throw();
  }
}

Lindrel::Ref<Kiv::Option::OptionValue> OptionOf(const std::string& key,
                                                const Lindrel::Ref<Quelo::Any>& value) {
  Lindrel::Ref<Kiv::Option::OptionValue> option = Lindrel::MakeRef<Kiv::Option::OptionValue>();
  option->key = key;
  option->value = value;
  return option;
}

}  // namespace

OptionManagerImpl::OptionManagerImpl() : Served(kOptionManagerId) {}

void OptionManagerImpl::QueryOptions(const Lindrel::Optional<std::string>& name,
                                     Lindrel::Ref<Quelo::DataArray<Kiv::Option::OptionValue>>& result) {
  const std::map<std::string, Lindrel::Ref<Quelo::Any>> options = DescribedOptions();
  auto found = Lindrel::MakeRef<Quelo::DataArray<Kiv::Option::OptionValue>>();
  if (!name.has_value()) {
    for (const auto& [key, value] : options) {
      found->Append(OptionOf(key, value));
    }
  } else if (const auto option = options.find(*name); option != options.end()) {
    found->Append(OptionOf(option->first, option->second));
  } else {
    ThrowFault<Kiv::Fault::NotFound>();
  }
  result = found;
}

}  // namespace SimPlend
