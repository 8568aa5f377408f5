#pragma once

// The SOAP form of API values, written and read over the type records.
//
// A value is an element whose "xsi:type" names its type by wire name, so a reader needs no hint and
// keeps subclasses: `<obj xmlns:xsd=".." xmlns:xsi=".." xsi:type="XeraDiskInfo"><xeraUuid>..</xeraUuid>
// </obj>`. Fields come in declaration order, the base's first; an unset optional is left out, an empty
// text is an empty element; an array is its elements repeated under the field's name. Secrets go as
// they are. No field is dropped for a version. A reader takes an element with "xsi:nil" true (under
// any prefix bound to the XML Schema instance namespace) as absent: a nil field is unset, a nil item of
// a list is no item.

#include <string>
#include <string_view>

#include "lindrel/writer.h"
#include "quelo/any.h"

namespace Quelo {

// Writes `value` (a data object, an array or a boxed value; not null) as one element named `obj`,
// with no XML declaration and nothing after it; never self-closing. Both forms give the same bytes.
// `version` may be null.
XERA_EXPORT std::string SerializeObjectToSoap(const Any* value, const Version* version);
XERA_EXPORT void SerializeObjectToSoap(const Any* value, const Version* version, Lindrel::Writer& writer);

// Reads a document whose root element is a value as `SerializeObjectToSoap` writes it. `expected`,
// when given, is the type that the root must be, and stands in for a missing "xsi:type". Throws
// `Lindrel::Xml::ParseException` that says what is wrong and where: malformed XML, a DOCTYPE, nesting
// deeper than 64, an unknown type or field, a value of the wrong type, a number out of range, a nil
// element that holds anything, and a root that is nil.
XERA_EXPORT Lindrel::Ref<Any> DeserializeObjectFromSoap(std::string_view document,
                                                        const Type* expected = nullptr);

}  // namespace Quelo
