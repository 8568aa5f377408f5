#pragma once

// A storage policy profile as read from its XML document (README.md gives the form).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"

namespace Rotk {

enum class ValueKind { kU32, kI32, kU64, kI64, kString, kUuid, kUuids, kList };

struct Value {
  ValueKind kind = ValueKind::kU32;
  uint64_t unsignedNumber = 0;  // kU32, kU64
  int64_t signedNumber = 0;     // kI32, kI64
  std::string text;             // kString: UTF-8, as the document holds it
  std::vector<XeraUuid> uuids;  // kUuid (one), kUuids
  std::vector<Value> items;     // kList
};

// One requirement of the profile: a policy attribute and the value it must have.
struct Rule {
  std::string capability;
  Value value;
};

struct Profile {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<int64_t> generation;
  std::vector<Rule> rules;  // In document order, each capability once.
};

// The profile in `document`. Throws ProfileError when it is not a well-formed profile.
Profile ReadProfile(std::string_view document);

class ProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The policy attributes that name the profile a policy came from.
inline constexpr char kProfileIdAttribute[] = "rotkProfileId";
inline constexpr char kProfileNameAttribute[] = "rotkProfileName";
inline constexpr char kProfileGenerationAttribute[] = "rotkProfileGenerationNumber";

// The two results. Both throw std::bad_alloc only.
std::string ExpressionText(const Profile& profile);
std::string FilterText(const Profile& profile);

}  // namespace Rotk
