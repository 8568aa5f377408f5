#pragma once

// Values as elements of a larger SOAP document, for the envelopes. Internal to the runtime.

#include <memory>
#include <string>
#include <string_view>

#include "lindrel/xml.h"
#include "quelo/any.h"

namespace Quelo::SoapIo {

// Appends `value` as the element `name`, as a field of that type and flags holds it: an array (with
// `kFlagArray`) as its items repeated under `name`, anything else as one element with "xsi:type" where
// its type differs from `declared` (always when `declared` is null).
void AppendValue(std::string& text, std::string_view name, const Any* value, const TypeInfo* declared,
                 uint64_t flags);

// Whether an element is nil: "nil" of the XML Schema instance namespace, by whatever prefix is bound to
// it (or "xsi" where no declaration binds that), is "true" or "1". A nil value is absent. Throws
// `Lindrel::Xml::ParseException` for a value that is no XML Schema boolean.
bool IsNil(const Lindrel::Xml::Attributes& attributes);

// Whether each data object read must give its required scalar fields. A native object holds "" or 0
// for one that was never given, so what a served object is handed must not lack any.
enum class RequiredFields { kMayBeAbsent, kMustBeGiven };

// Reads one value element: fed the events of that element and of everything in it, it then holds the
// value, or null for a nil element. `expected` stands in for a missing "xsi:type". Throws as
// `DeserializeObjectFromSoap` does, and with `kMustBeGiven` also for a data object that lacks a required
// scalar field. A nil field is left out, so a required scalar sent as nil is lacking; a nil item of a
// list is no item.
class ValueReader final : public Lindrel::Xml::Handler {
 public:
  ValueReader(const Type* expected, RequiredFields required);
  ~ValueReader() override;

  void StartElement(std::string_view name, const Lindrel::Xml::Attributes& attributes) override;
  void EndElement(std::string_view name) override;
  void Text(std::string_view text) override;

  Lindrel::Ref<Any> TakeResult();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Quelo::SoapIo
