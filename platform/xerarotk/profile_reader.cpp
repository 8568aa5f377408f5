// Reads a profile document into a Profile, refusing anything that the form does not allow.

#include <charconv>
#include <limits>
#include <set>
#include <utility>

#include "lindrel/xml.h"
#include "profile.h"

namespace Rotk {
namespace {

namespace Xml = Lindrel::Xml;

// The expression that a profile becomes nests its values two deep (the attribute list and a rule's
// pair), and expressions nest at most 40 deep; nor may a list hold more items than an expression list.
constexpr size_t kMaxListDepth = 38;
constexpr size_t kMaxListItems = 65535;
// The attribute list also holds the profile's three naming attributes.
constexpr size_t kMaxRules = kMaxListItems - 3;

// Line breaks and tabs around a number or UUID are dropped, so "\n 18\t" reads as 18. Other
// blanks, such as a form feed, stay in the text and make the number fail.
constexpr std::string_view kWhiteSpace = " \t\r\n";

struct ValueElement {
  std::string_view name;
  ValueKind kind;
};

// Names are compared byte for byte, so <U32> is no value. A kind missing from this table cannot be
// read: OpenValue refuses its element.
constexpr ValueElement kValueElements[] = {
    {"u32", ValueKind::kU32},     {"i32", ValueKind::kI32},       {"u64", ValueKind::kU64},
    {"i64", ValueKind::kI64},     {"string", ValueKind::kString}, {"uuid", ValueKind::kUuid},
    {"uuids", ValueKind::kUuids}, {"list", ValueKind::kList},
};

std::optional<ValueKind> ValueKindOf(std::string_view name) {
  for (const ValueElement& element : kValueElements) {
    if (element.name == name) {
      return element.kind;
    }
  }
  return std::nullopt;
}

// Returns a view into the argument, which must outlive it. For "  7 " the first and last kept
// positions are both 2, so the length is 2 - 2 + 1 = 1.
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kWhiteSpace);
  // Text of blanks alone has to leave here, since substr throws when it starts at npos.
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Throws the parser's own exception type, so that one catch in ReadProfile covers malformed XML
// and broken rules of the form alike.
[[noreturn]] void Refuse(std::string what) { throw Xml::ParseException(std::move(what)); }

// The whole text as a number of type T, in decimal: digits, with a leading "-" for a signed type.
template <typename T>
T ParseNumber(std::string_view text, std::string_view element) {
  T number{};
  // from_chars skips no blanks and takes no "+". It stops at the first character that does not
  // fit: "1 0" yields 1 with end at the blank, which the comparison with the text's end refuses.
  // 4294967296 as a uint32_t comes back as an out-of-range error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    Refuse("<" + std::string(element) + "> holds no number of its type: \"" + std::string(text) + "\"");
  }
  return number;
}

XeraUuid ParseUuid(std::string_view text) {
  const std::optional<XeraUuid> uuid = XeraUuid::Parse(text);
  if (!uuid) {
    Refuse("<uuid> holds no UUID: \"" + std::string(text) + "\"");
  }
  return *uuid;
}

// Builds the profile as the elements open and close. Each open element is a frame; a value's frame
// collects its text or its items until it closes and is handed to its parent.
class ProfileReader : public Xml::Handler {
 public:
  // Moves the profile out, so call it once, after the parse has returned without throwing.
  Profile Take() { return std::move(profile_); }

  // The innermost open frame decides what may open here. With no frame open, the element must be
  // the document's root.
  void StartElement(std::string_view name, const Xml::Attributes& attributes) override {
    if (open_.empty()) {
      OpenProfile(name, attributes);
      return;
    }
    Frame& parent = open_.back();
    // Refuses words that stand before a child element; EndElement catches those after the last
    // child.
    RefuseText(parent);
    switch (parent.role) {
      case Role::kProfile:
        OpenRule(name, attributes);
        return;
      case Role::kRule:
        if (parent.ruleHasValue) {
          Refuse("The rule for " + profile_.rules.back().capability + " holds more than one value");
        }
        // Set before OpenValue, which pushes onto open_ and may move the frames, leaving parent
        // dangling.
        parent.ruleHasValue = true;
        OpenValue(name, attributes);
        return;
      case Role::kValue:
        // Hand relies on this check: it takes the first UUID of whatever closes inside <uuids>.
        if (parent.value.kind == ValueKind::kUuids && name != "uuid") {
          Refuse("<uuids> holds <" + std::string(name) + ">, not <uuid>");
        }
        if (parent.value.kind != ValueKind::kList && parent.value.kind != ValueKind::kUuids) {
          Refuse("<" + std::string(name) + "> inside a plain value");
        }
        OpenValue(name, attributes);
        return;
    }
  }

  void EndElement(std::string_view /*name*/) override {
    // The frame leaves the stack before its value is handed on, so that open_.back() is then its
    // parent.
    Frame done = std::move(open_.back());
    open_.pop_back();
    switch (done.role) {
      case Role::kProfile:
      case Role::kRule:
        RefuseText(done);
        if (done.role == Role::kRule && !done.ruleHasValue) {
          Refuse("The rule for " + profile_.rules.back().capability + " holds no value");
        }
        return;
      case Role::kValue:
        CloseValue(std::move(done));
        return;
    }
  }

  // Appends, so text that arrives in several pieces counts as one run. It needs an open frame.
  void Text(std::string_view text) override { open_.back().text += text; }

 private:
  enum class Role { kProfile, kRule, kValue };

  // The role decides which fields count: ruleHasValue belongs to rules, value and listDepth to
  // values. All roles collect text, if only to refuse it.
  struct Frame {
    Role role;
    std::string text;
    bool ruleHasValue = false;
    Value value;
    size_t listDepth = 0;  // Of a list value: 1 for a rule's own list.
  };

  // The caller passes how many attributes it recognised. With owner="x" alone on the root, none is
  // recognised but one is counted, so the element is refused.
  static void RequireAttributes(std::string_view element, const Xml::Attributes& attributes, size_t known) {
    if (attributes.Count() != known) {
      Refuse("<" + std::string(element) + "> has attributes that the form does not know");
    }
  }

  static void RefuseText(const Frame& frame) {
    if (!Trimmed(frame.text).empty()) {
      Refuse("Text \"" + std::string(Trimmed(frame.text)) + "\" outside a value");
    }
  }

  void OpenProfile(std::string_view name, const Xml::Attributes& attributes) {
    if (name != "storageProfile") {
      Refuse("The document is <" + std::string(name) + ">, not <storageProfile>");
    }
    const std::optional<std::string_view> id = attributes.Find("id");
    const std::optional<std::string_view> profileName = attributes.Find("name");
    const std::optional<std::string_view> generation = attributes.Find("generation");
    RequireAttributes(name, attributes, (id ? 1 : 0) + (profileName ? 1 : 0) + (generation ? 1 : 0));
    if (id) {
      profile_.id.emplace(*id);
      // Claiming the naming attributes keeps a later rule from using the same name as its
      // capability.
      Claim(kProfileIdAttribute);
    }
    if (profileName) {
      profile_.name.emplace(*profileName);
      Claim(kProfileNameAttribute);
    }
    if (generation) {
      profile_.generation = ParseNumber<int64_t>(Trimmed(*generation), "storageProfile generation");
      Claim(kProfileGenerationAttribute);
    }
    open_.push_back({Role::kProfile});
  }

  void OpenRule(std::string_view name, const Xml::Attributes& attributes) {
    if (name != "rule") {
      Refuse("<storageProfile> holds <" + std::string(name) + ">, not <rule>");
    }
    const std::optional<std::string_view> capability = attributes.Find("capability");
    if (!capability || capability->empty()) {
      Refuse("A rule names no capability");
    }
    RequireAttributes(name, attributes, 1);
    // Tested before the push, so 65532 rules pass and the next one is refused. With the three
    // naming attributes that makes 65535 items.
    if (profile_.rules.size() == kMaxRules) {
      Refuse("The profile has more than " + std::to_string(kMaxRules) + " rules");
    }
    Claim(*capability);
    // The rule starts with an empty value, which Hand replaces when the value's element closes.
    profile_.rules.push_back({std::string(*capability), {}});
    open_.push_back({Role::kRule});
  }

  void OpenValue(std::string_view name, const Xml::Attributes& attributes) {
    const std::optional<ValueKind> kind = ValueKindOf(name);
    if (!kind) {
      Refuse("<" + std::string(name) + "> is no value");
    }
    RequireAttributes(name, attributes, 0);
    Frame frame{Role::kValue};
    frame.value.kind = *kind;
    if (*kind == ValueKind::kList) {
      const Frame& parent = open_.back();
      // A list whose parent is a value sits in another list, because <uuids> takes nothing but
      // <uuid>. Depth thus grows by one per list, and the 39th is refused as it opens.
      frame.listDepth = parent.role == Role::kValue ? parent.listDepth + 1 : 1;
      if (frame.listDepth > kMaxListDepth) {
        Refuse("Lists nest deeper than " + std::to_string(kMaxListDepth));
      }
    }
    open_.push_back(std::move(frame));
  }

  void CloseValue(Frame done) {
    Value& value = done.value;
    // A view into done.text, so it must not be used once the string case has moved that text away.
    const std::string_view text = Trimmed(done.text);
    switch (value.kind) {
      case ValueKind::kU32:
        value.unsignedNumber = ParseNumber<uint32_t>(text, "u32");
        break;
      case ValueKind::kI32:
        value.signedNumber = ParseNumber<int32_t>(text, "i32");
        break;
      case ValueKind::kU64:
        value.unsignedNumber = ParseNumber<uint64_t>(text, "u64");
        break;
      case ValueKind::kI64:
        value.signedNumber = ParseNumber<int64_t>(text, "i64");
        break;
      case ValueKind::kString:
        value.text = std::move(done.text);  // Blanks count inside a text.
        break;
      case ValueKind::kUuid:
        // A <uuid> value holds exactly one entry; Hand and AppendValue both read it with front().
        value.uuids.push_back(ParseUuid(text));
        break;
      case ValueKind::kUuids:
      case ValueKind::kList:
        RefuseText(done);
        break;
    }
    Hand(std::move(value));
  }

  // Gives a closed value to the rule or the container that holds it.
  void Hand(Value value) {
    // There is a parent for each value, since the root opens as a profile and a profile holds
    // nothing but rules.
    Frame& parent = open_.back();
    if (parent.role == Role::kRule) {
      profile_.rules.back().value = std::move(value);
    } else if (parent.value.kind == ValueKind::kUuids) {
      // UUIDs are gathered in one flat vector rather than kept as nested values.
      parent.value.uuids.push_back(value.uuids.front());
    } else {
      if (parent.value.items.size() == kMaxListItems) {
        Refuse("A list holds more than " + std::to_string(kMaxListItems) + " items");
      }
      parent.value.items.push_back(std::move(value));
    }
  }

  // Each policy attribute comes from one place in the profile.
  void Claim(std::string_view attribute) {
    // The set refuses a duplicate by returning false, whether the name came from a rule or from
    // the root's attributes.
    if (!claimed_.emplace(attribute).second) {
      Refuse("The profile gives " + std::string(attribute) + " twice");
    }
  }

  // The open elements, outermost first: the profile, then a rule, then its value and any values
  // nested in that.
  std::vector<Frame> open_;
  std::set<std::string, std::less<>> claimed_;
  Profile profile_;
};

}  // namespace

// A refusal surfaces as ProfileError and the half-built profile is dropped with the reader. Other
// exceptions, such as std::bad_alloc, pass through to the caller.
Profile ReadProfile(std::string_view document) {
  ProfileReader reader;
  try {
    Xml::Parse(document, reader);
  } catch (const Xml::ParseException& refusal) {
    throw ProfileError(refusal.GetMessage());
  }
  return reader.Take();
}

}  // namespace Rotk
