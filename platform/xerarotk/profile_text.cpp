// Writes a profile as expression text and as a policy filter, in the syntax of the expression text form.

#include <cstdio>

#include "profile.h"

namespace Rotk {
namespace {

// Printable ASCII stands for itself, apart from the quote and the backslash; every other byte is \xHH.
void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // Where char is signed, a byte such as 0xc3 would be negative and print as ffffffc3; the cast
    // keeps it at two digits.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      // Room for the backslash, the x, two digits and the closing NUL.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    }
  }
  out += '"';
}

// A u32 is written bare, while the other number kinds carry a prefix that keeps them apart: 2
// against i64:2. Lists recurse, no deeper than the reader let them nest.
void AppendValue(std::string& out, const Value& value) {
  switch (value.kind) {
    case ValueKind::kU32:
      out += std::to_string(value.unsignedNumber);
      return;
    case ValueKind::kI32:
      out += "i32:" + std::to_string(value.signedNumber);
      return;
    case ValueKind::kU64:
      out += "u64:" + std::to_string(value.unsignedNumber);
      return;
    case ValueKind::kI64:
      out += "i64:" + std::to_string(value.signedNumber);
      return;
    case ValueKind::kString:
      AppendString(out, value.text);
      return;
    case ValueKind::kUuid:
      // Needs one UUID in the value, which the reader ensures when <uuid> closes.
      out += "uuid:" + value.uuids.front().ToString();
      return;
    case ValueKind::kUuids:
      // An empty set is the prefix alone; otherwise "/" goes between UUIDs, with none at the end.
      out += "uuids:";
      for (size_t i = 0; i < value.uuids.size(); ++i) {
        out += (i == 0 ? "" : "/") + value.uuids[i].ToString();
      }
      return;
    case ValueKind::kList:
      out += '[';
      for (size_t i = 0; i < value.items.size(); ++i) {
        out += i == 0 ? "" : ", ";
        AppendValue(out, value.items[i]);
      }
      out += ']';
      return;
  }
}

Value StringValue(const std::string& text) {
  Value value;
  value.kind = ValueKind::kString;
  value.text = text;
  return value;
}

Value SignedValue(int64_t number) {
  Value value;
  value.kind = ValueKind::kI64;
  value.signedNumber = number;
  return value;
}

// The naming attributes first, then the rules in the document's order.
std::vector<Rule> Attributes(const Profile& profile) {
  std::vector<Rule> attributes;
  if (profile.id) {
    attributes.push_back({kProfileIdAttribute, StringValue(*profile.id)});
  }
  if (profile.name) {
    attributes.push_back({kProfileNameAttribute, StringValue(*profile.name)});
  }
  if (profile.generation) {
    attributes.push_back({kProfileGenerationAttribute, SignedValue(*profile.generation)});
  }
  attributes.insert(attributes.end(), profile.rules.begin(), profile.rules.end());
  return attributes;
}

}  // namespace

// Writes a list of pairs. A profile with the id p-1 and one u32 rule gives [["rotkProfileId",
// "p-1"], ["stripeWidth", 2]]; an empty profile gives [].
std::string ExpressionText(const Profile& profile) {
  std::string out = "[";
  const std::vector<Rule> attributes = Attributes(profile);
  for (size_t i = 0; i < attributes.size(); ++i) {
    out += i == 0 ? "[" : ", [";
    AppendString(out, attributes[i].capability);
    out += ", ";
    AppendValue(out, attributes[i].value);
    out += ']';
  }
  out += ']';
  return out;
}

// Joins the rules with "&&", leaving out the profile's id, name and generation, which are not
// conditions here.
std::string FilterText(const Profile& profile) {
  // Without rules nothing is demanded, and the loop would leave an empty text, so the filter is
  // "true".
  if (profile.rules.empty()) {
    return "true";
  }
  std::string out;
  for (const Rule& rule : profile.rules) {
    // An empty out marks the first rule. This holds because each rule adds at least its quotes.
    out += out.empty() ? "" : " && ";
    AppendString(out, rule.capability);
    out += " == ";
    AppendValue(out, rule.value);
  }
  return out;
}

}  // namespace Rotk
