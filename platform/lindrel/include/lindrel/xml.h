#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lindrel/exception.h"

namespace Lindrel::Xml {

// Elements may nest this deep, the root included.
inline constexpr int kMaxDepth = 64;

// The document was refused. The message ends with the line and column.
class XERA_EXPORT ParseException : public ExceptionOf<ParseException> {
 public:
  using ExceptionOf::ExceptionOf;
  ~ParseException() override;
};

}  // namespace Lindrel::Xml

namespace Lindrel {
extern template class XERA_EXPORT_INSTANCE ExceptionOf<Xml::ParseException>;
}  // namespace Lindrel

namespace Lindrel::Xml {

// A name without its prefix: "Body" for "soapenv:Body".
constexpr std::string_view LocalName(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The namespaces that prefixes are bound to where an element is: by its own declarations ("xmlns:p")
// and by those of the elements around it.
class XERA_EXPORT NamespaceScope {
 public:
  virtual ~NamespaceScope();
  // The namespace that `prefix` is bound to, or nothing where it is unbound.
  virtual std::optional<std::string_view> Find(std::string_view prefix) const = 0;
};

// The attributes of one start tag; valid during the `StartElement` call only.
class XERA_EXPORT Attributes {
 public:
  // Without a scope, only the tag's own declarations bind prefixes.
  explicit Attributes(const char* const* pairs, const NamespaceScope* scope = nullptr)
      : pairs_(pairs), scope_(scope) {}

  bool IsEmpty() const { return *pairs_ == nullptr; }
  size_t Count() const;

  // The value of the attribute with exactly this name.
  std::optional<std::string_view> Find(std::string_view name) const;

  // The value of "<any prefix>:localName", such as "xsi:type". Namespace declarations do not count.
  std::optional<std::string_view> FindPrefixed(std::string_view localName) const;

  // The value of the attribute `localName` of namespace `ns`, under whichever prefix is bound to `ns`
  // here. An attribute without a prefix is in no namespace, so it never matches.
  std::optional<std::string_view> FindQualified(std::string_view ns, std::string_view localName) const;

  // The namespace that `prefix` is bound to at this tag, or nothing where it is unbound.
  std::optional<std::string_view> NamespaceOf(std::string_view prefix) const;

 private:
  const char* const* pairs_;
  const NamespaceScope* scope_;
};

// Receives a document piece by piece. Names come as written, with their prefixes.
//
// A handler refuses the document by throwing. A `ParseException` gets the position added to its
// message; any other exception reaches the caller of `Parse` unchanged.
class XERA_EXPORT Handler {
 public:
  virtual ~Handler();

  virtual void StartElement(std::string_view name, const Attributes& attributes) = 0;
  virtual void EndElement(std::string_view name) = 0;

  // Character data in UTF-8, entities resolved. One run of text may arrive in several calls.
  virtual void Text(std::string_view text) = 0;
};

// Parses a whole document. Throws `ParseException` when it is not well-formed, has a DOCTYPE or
// nests deeper than `kMaxDepth`.
XERA_EXPORT void Parse(std::string_view document, Handler& handler);

// Appends `text` so that it is safe as content or as a quoted attribute value of XML and HTML.
// What XML cannot carry (control characters, bytes that are not UTF-8) becomes U+FFFD.
XERA_EXPORT void AppendEscaped(std::string& out, std::string_view text);

XERA_EXPORT std::string Escape(std::string_view text);

}  // namespace Lindrel::Xml
