#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/mutex.h"
#include "lindrel/optional.h"
#include "lindrel/ref.h"

// Configuration: a tree of named sections whose leaves hold texts, addressed by paths such as
// "log/level". A view is the part of a configuration under one section; a configuration may have a
// view of another as its defaults, which answers whatever it does not hold itself.
//
// Keys and paths are names joined by "/"; an empty name is refused with `InvalidArgumentException`.
// Everything here is thread-safe.
namespace Lindrel::Service {

class ConfigView;

class XERA_EXPORT Config : public ObjectImpl {
 public:
  Ref<ConfigView> GetRootView();

  // The section at `path`, or null when neither this configuration nor its defaults have it.
  Ref<ConfigView> GetView(std::string_view path);

  // Null for none. Throws `InvalidArgumentException` when the view would answer for itself.
  void SetDefaults(Ref<ConfigView> defaults);
  Ref<ConfigView> GetDefaults() const;

  // This configuration's own values, without its defaults.
  Optional<std::string> FindOwn(std::string_view key) const;
  bool HasOwnSection(std::string_view path) const;
  void Set(std::string_view key, std::string_view value);

 protected:
  // Replaces every value at once.
  void ReplaceAll(std::map<std::string, std::string, std::less<>> values);

 private:
  mutable Platform::SharedMutex mutex_{"config"};
  std::map<std::string, std::string, std::less<>> values_;  // by whole key
  Ref<ConfigView> defaults_;
};

class XERA_EXPORT ConfigView : public ObjectImpl {
 public:
  ConfigView(Ref<Config> config, std::string path) : config_(std::move(config)), path_(std::move(path)) {}

  // "" for the root view.
  const std::string& GetPath() const { return path_; }
  Config* GetConfig() const { return config_; }

  Ref<ConfigView> GetView(std::string_view path) const;
  bool Has(std::string_view key) const;

  Optional<std::string> Find(std::string_view key) const;

  // These return `otherwise` when the key is absent. A value that is not of the type is logged as a
  // warning on the default logger and also gives `otherwise`. Booleans read "true", "false", "1" and
  // "0" in any case; numbers are decimal.
  std::string GetString(std::string_view key, std::string_view otherwise = {}) const;
  bool GetBool(std::string_view key, bool otherwise) const;
  int32_t GetInt32(std::string_view key, int32_t otherwise) const;
  int64_t GetInt64(std::string_view key, int64_t otherwise) const;

  // Into the view's own configuration, never into its defaults.
  void SetString(std::string_view key, std::string_view value);
  void SetBool(std::string_view key, bool value);
  void SetInt64(std::string_view key, int64_t value);

 private:
  std::string Whole(std::string_view key) const;

  Ref<Config> config_;
  std::string path_;
};

// A configuration that only holds what the program sets.
XERA_EXPORT Ref<Config> CreateScratchConfig();

// A configuration read from an XML file:
//   <config><log><level>info</level></log></config>
// The root element may have any name; each element below it is a section, and an element without
// elements inside is a key whose value is its text, without surrounding white space.
class XERA_EXPORT XmlFileConfig : public Config {
 public:
  explicit XmlFileConfig(std::string path) : path_(std::move(path)) {}

  // The path as given; a host path is resolved when the file is read.
  const std::string& GetPath() const { return path_; }

  // Reads the file and replaces every value. Throws `IOException` when it cannot be read and
  // `Xml::ParseException` when it is not such a document (a key given twice, an element with both
  // text and elements, attributes below the root); the values are then unchanged.
  void Load();

 private:
  std::string path_;
};

// Only `mode` -1 and `flags` 0, the plain reading, are known; others throw `InvalidArgumentException`.
// The file is read by `Load`.
XERA_EXPORT Ref<XmlFileConfig> CreateXmlFileConfig(const std::string& path, int mode, int flags);

XERA_EXPORT void SetConfigDefaults(Config* config, Ref<ConfigView> defaults);

}  // namespace Lindrel::Service
