// Writes the seed inputs and dictionaries of the runtime's fuzz targets from the type records, so that
// the targets start from documents that the readers take, of every loaded type, and not from random bytes
// that never pass the XML parser. Run by the build: `quelo_fuzz_seeds FOLDER` writes FOLDER/<target>/
// (one input a file) and FOLDER/<target>.dict for each target.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_types.h"
#include "lindrel/exception.h"
#include "quelo/method_fault.h"
#include "quelo/mo_ref.h"
#include "quelo/request_context.h"
#include "quelo/soap.h"
#include "quelo/soap_envelope.h"
#include "testing_values.h"

namespace Quelo {
namespace {

namespace fs = std::filesystem;

// What every SOAP document is made of.
const char* const kXmlWords[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">",
    "</soapenv:Envelope>",
    "<soapenv:Header>",
    "<soapenv:Body>",
    "</soapenv:Body>",
    "<soapenv:Fault>",
    "<faultcode>soapenv:ServerFaultCode</faultcode>",
    "<faultstring>",
    "<detail>",
    "<returnval>",
    "</returnval>",
    "<_this type=\"",
    "Response",
    "Fault",
    " xmlns=\"urn:",
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"",
    " xsi:type=\"",
    " xsi:nil=\"true\"",
    "xsd:string",
    "xsd:int",
    "xsd:long",
    "xsd:boolean",
    "xsd:dateTime",
    "xsd:base64Binary",
    "ManagedObjectReference",
    "ArrayOf",
    "<obj",
    "</obj>",
    "/>",
    "</",
    "<![CDATA[",
    "]]>",
    "<!--",
    "-->",
    "<!DOCTYPE",
    "&amp;",
    "&lt;",
    "&#x10FFFF;",
    "&#0;",
    "true",
    "false",
    "-2147483649",
    "2147483648",
    "9223372036854775808",
    "-9223372036854775809",
    "1e39",
    "NaN",
    "-INF",
    "1970-01-01T00:00:00Z",
    "9999-12-31T23:59:59.999+14:00",
    "AA==",
};

// What a form of the browser is made of.
const char* const kFormWords[] = {"&", "=", "+", "%", "%0A", "%0D%0A", "%3C", "%26", "%3D", "%25", "%00"};

// A dictionary entry: quoted, with quotation marks, backslashes and unprintable bytes escaped.
std::string Entry(std::string_view word) {
  std::string entry = "\"";
  for (const char c : word) {
    // Where char is signed, a byte from 0x80 up would be negative and print as eight hex digits;
    // as unsigned, 0xC3 gives \xC3.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || byte < 0x20 || byte >= 0x7F) {
      // A backslash, an x, two digits and the closing null make five.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      entry += escaped;
    } else {
      entry += c;
    }
  }
  return entry + "\"";
}

// Binary mode keeps the bytes as given. In text mode some platforms would change the line ends,
// which are part of the HTTP seeds.
void WriteFile(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Flushing brings a write error out here and not unseen in the stream's destructor. A file that
  // did not open fails here too, since the stream stays in its failed state.
  if (!out.flush()) {
    throw Lindrel::IOException("Cannot write " + path.string());
  }
}

// One target's seeds and dictionary.
class Target {
 public:
  Target(const fs::path& root, std::string name)
      : folder_(root / name), dictionary_(root / (name + ".dict")) {
    // Seeds are numbered from 1 in each run, so without this a shorter run would leave the higher
    // numbers of an earlier one behind. Creating the folder also creates the root.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }

  // The dictionary is written only here, when all words are in, so a target has to go out of scope
  // before its dictionary can be used.
  ~Target() {
    std::string text;
    for (const std::string& word : words_) {
      text += Entry(word) + "\n";
    }
    WriteFile(dictionary_, text);
  }

  void Seed(std::string_view content) { WriteFile(folder_ / std::to_string(++count_), content); }
  void Word(std::string_view word) {
    // An empty entry would give a fuzzer nothing to insert.
    if (!word.empty()) {
      words_.emplace(word);
    }
  }
  // N is deduced from the array, so the word tables need no count or end mark.
  template <size_t N>
  void Words(const char* const (&words)[N]) {
    for (const char* word : words) {
      Word(word);
    }
  }

 private:
  const fs::path folder_, dictionary_;
  // A set, so that words shared by several types or tables are written once, and in an order that
  // does not depend on who added them first.
  std::set<std::string> words_;
  int count_ = 0;
};

// The names that documents of the loaded types use: types, fields, methods, parameters and values.
std::set<std::string> TypeWords() {
  std::set<std::string> words;
  for (const Type* type : FuzzTypes::AllTypes()) {
    // Documents carry wire names, so those are taken here and for methods, not the names that
    // FindTypeByName knows. Types of a kind not handled below add just this one.
    words.emplace(type->GetWireName());
    if (const auto* data = dynamic_cast<const DataType*>(type)) {
      for (int i = 0; i < data->GetFieldCount(); ++i) {
        words.emplace(data->GetField(i).name);
      }
    } else if (const auto* enumeration = dynamic_cast<const EnumType*>(type)) {
      for (int32_t i = 0; i < enumeration->GetCount(); ++i) {
        words.emplace(enumeration->ToText(i));
      }
    } else if (const auto* managed = dynamic_cast<const ManagedType*>(type)) {
      for (const auto& method : managed->GetMethods()) {
        words.emplace(method->GetWireName());
        for (int i = 0; i < method->GetParamCount(); ++i) {
          words.emplace(method->GetParam(i).name);
        }
      }
    }
  }
  return words;
}

// A value of the type, or null where none can be made.
Lindrel::Ref<Any> ValueOf(const TypeInfo& info, uint64_t flags, int seed) {
  try {
    return Testing::MakeValue(info, flags, seed);
  } catch (const Lindrel::Exception&) {
    // One type that cannot be made must not stop the whole run, so the failure becomes null and
    // the callers decide. Exceptions from outside Lindrel still pass through.
    return nullptr;
  }
}

void ValueSeeds(Target& target) {
  for (const Type* type : FuzzTypes::AllTypes()) {
    // A managed type has no value to write, and arrays are made below from their element type with
    // kFlagArray.
    if (type->GetKind() == kKindManaged || dynamic_cast<const ArrayType*>(type) != nullptr) {
      continue;
    }
    // Up to two seeds for each type: a single value and an array of them.
    for (const uint64_t flags : {uint64_t{0}, uint64_t{kFlagArray}}) {
      if (const Lindrel::Ref<Any> value = ValueOf(type->GetInfo(), flags, 1)) {
        target.Seed(SerializeObjectToSoap(value, nullptr));
      }
    }
  }
}

// Arguments go by position, so an omitted one, or one that cannot be made, is null and keeps its
// place.
ArgVector ArgumentsFor(const ManagedMethod& method, int seed) {
  ArgVector arguments;
  for (int i = 0; i < method.GetParamCount(); ++i) {
    const ParamInfo& param = method.GetParam(i);
    // Seed 0 leaves out the optional parameters at 0, 2, 4 and so on, seed 1 those at 1, 3, 5. The
    // two seeds of CallSeeds thus try each optional parameter both left out and asked for.
    const bool omitted = (param.flags & kFlagOptional) != 0 && (seed + i) % 2 == 0;
    arguments.push_back(omitted ? nullptr : ValueOf(*param.type, param.flags, seed + i));
  }
  return arguments;
}

Lindrel::Ref<MoRef> TargetOf(const ManagedMethod& method) {
  return Lindrel::MakeRef<MoRef>(method.GetOwner()->GetWireName(), "object-1");
}

void CallSeeds(Target& target) {
  for (const ManagedMethod* method : FuzzTypes::AllMethods()) {
    for (int seed = 0; seed < 2; ++seed) {
      Soap::Call call{TargetOf(*method), method, ArgumentsFor(*method, seed), nullptr};
      // Only the second call has a context, so the seeds show calls both with and without an
      // operation id.
      if (seed == 1) {
        call.context = Lindrel::MakeRef<RequestContext>();
        call.context->values.emplace(std::string(kOperationIdKey), "op-1");
      }
      target.Seed(Soap::WriteCall(call, nullptr));
    }
  }
}

// The answer to `method` with `results` (elements named "returnval") in its response element.
std::string AnswerWith(const ManagedMethod& method, std::string_view results) {
  std::string answer = Soap::WriteResult(method, nullptr, nullptr);
  // For a method with the wire name Plot this is "</PlotResponse>". The empty answer must hold
  // that closing tag, because insert throws std::out_of_range when rfind finds none.
  const std::string end = std::string("</") + method.GetWireName() + "Response>";
  return answer.insert(answer.rfind(end), results);
}

// The result elements of an answer.
std::string_view ResultsOf(std::string_view answer) {
  // No ">" in the search, since attributes may follow the name. The span runs from the first
  // result to the end of the last, so an array's elements all come along: in
  // "<a><returnval>1</returnval><returnval>2</returnval></a>" it starts at 3 and is 48 long. The
  // view points into the answer and must not outlive it.
  const size_t start = answer.find("<returnval");
  const size_t end = answer.rfind("</returnval>");
  return start == std::string_view::npos || end == std::string_view::npos
             ? std::string_view()
             : answer.substr(start, end + std::string_view("</returnval>").size() - start);
}

// For each method: its result, no result, the result of the next method that has one (a result where none
// is declared, or one of another type), and a fault of each type that it declares (or the base fault).
void OutcomeSeeds(Target& target) {
  const auto& methods = FuzzTypes::AllMethods();
  for (size_t index = 0; index < methods.size(); ++index) {
    const ManagedMethod& method = *methods[index];
    // Goes before each seed of this method and picks it by its place in AllMethods.
    const std::string pick = FuzzTypes::Pick(index);
    Lindrel::Ref<Any> result;
    // Asked first, because such a method answers with a reference to the task and not with a value
    // of its result type.
    if (method.ReturnsTask()) {
      result = Lindrel::MakeRef<MoRef>("Task", "task-1");
    } else if (method.GetResultType() != nullptr) {
      result = ValueOf(*method.GetResultType(), method.GetResultFlags(), 1);
    }
    target.Seed(pick + Soap::WriteResult(method, result, nullptr));
    // With a null result the seed above is already the answer without one, and this would repeat
    // it.
    if (result != nullptr) {
      target.Seed(pick + Soap::WriteResult(method, nullptr, nullptr));
    }
    // Goes once round the other methods, starting with the next: of five methods, index 3 tries 4,
    // 0, 1 and 2. It stops at the first that gives a value; if none does, no such seed is written.
    for (size_t step = 1; step < methods.size(); ++step) {
      const ManagedMethod& other = *methods[(index + step) % methods.size()];
      // For a method without a result the last test lets any result type through, which gives the
      // result where none is declared.
      if (other.GetResultType() == nullptr || other.ReturnsTask() ||
          other.GetResultType() == method.GetResultType()) {
        continue;
      }
      if (const auto value = ValueOf(*other.GetResultType(), other.GetResultFlags(), 2)) {
        // ResultsOf returns a view into the temporary answer, which lives until this whole
        // statement is done.
        target.Seed(pick + AnswerWith(method, ResultsOf(Soap::WriteResult(other, value, nullptr))));
        break;
      }
    }
    // A property's fault list is not asked for. A method's list may be null, and otherwise ends
    // with a null pointer.
    const TypeInfo* const* faults = method.IsProperty() ? nullptr : method.GetMethodInfo()->faults;
    std::vector<const TypeInfo*> declared;
    for (size_t i = 0; faults != nullptr && faults[i] != nullptr; ++i) {
      declared.push_back(faults[i]);
    }
    if (declared.empty()) {
      declared.push_back(&gIxdalMethodFaultTypeInfo);
    }
    for (const TypeInfo* fault : declared) {
      const Lindrel::Ref<Any> value = ValueOf(*fault, 0, 1);
      // The cast gives null for a null value as well, so a fault that could not be made is passed
      // over.
      if (const auto* thrown = dynamic_cast<const MethodFault*>(value.Get())) {
        target.Seed(pick + Soap::WriteFault(Soap::kServerFaultCode, "It failed", thrown));
      }
    }
    // A fault with no fault object, for the path where the text and code are all there is.
    target.Seed(pick + Soap::WriteFault(Soap::kClientFaultCode, "Refused", nullptr));
  }
}

// "%41+b" for "A b", as a browser escapes a form.
std::string FormEscape(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // isalnum is undefined for negative values, hence the unsigned byte. Space becomes "+" and
    // other bytes two hex digits: "a b&" gives "a+b%26".
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      escaped += c;
    } else if (c == ' ') {
      escaped += '+';
    } else {
      escaped += '%';
      // The high half of the byte comes first: "&" is 0x26, so digits 2 and 6.
      escaped += kDigits[byte >> 4];
      escaped += kDigits[byte & 0xF];
    }
  }
  return escaped;
}

// The text of a scalar as the browser's field holds it: the content of its SOAP element, unescaped.
std::string ScalarText(const Any& value) {
  const std::string soap = SerializeObjectToSoap(&value, nullptr);
  // The first ">" ends the opening tag and the last "</" starts the closing one, so the SOAP text
  // has to begin with the value's element.
  const size_t start = soap.find('>') + 1;
  const size_t end = soap.rfind("</");
  std::string text;
  // One pass over the text, never looking again at what it has put out, so "&amp;lt;" becomes
  // "&lt;" and not "<".
  for (size_t i = start; i < end; ++i) {
    bool replaced = false;
    for (const auto& [entity, plain] :
         {std::pair{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}}) {
      if (std::string_view(soap).substr(i).starts_with(entity)) {
        text += plain;
        // One less than the entity's length, since the loop adds one itself.
        i += std::string_view(entity).size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      text += soap[i];
    }
  }
  return text;
}

// A field of the browser's method form: a reference's identifier, a scalar's text, the elements of an
// array one a line, or a data object as SOAP.
std::string FieldText(const ParamInfo& param, int seed) {
  const Type* type = ResolveType(param.type);
  const auto element = [&](int each) -> std::string {
    // The identifier is enough here; the type is known from the parameter.
    if (type->GetKind() == kKindManaged) {
      return "object-" + std::to_string(each);
    }
    const Lindrel::Ref<Any> value = ValueOf(*param.type, 0, each);
    // The field stays in the form with an empty value.
    if (value == nullptr) {
      return "";
    }
    return IsScalarKind(type->GetKind()) ? ScalarText(*value) : SerializeObjectToSoap(value, nullptr);
  };
  // Two elements from neighbouring seeds: for references and seed 1, object-1 and object-2.
  // FormEscape later turns the line break between them into %0A.
  if ((param.flags & kFlagArray) != 0) {
    return element(seed) + "\n" + element(seed + 1);
  }
  return element(seed);
}

void FormSeeds(Target& target) {
  const auto& methods = FuzzTypes::AllMethods();
  for (size_t index = 0; index < methods.size(); ++index) {
    const ManagedMethod& method = *methods[index];
    // Skipped, but still counted by index, so that the picks below stay those of the full method
    // list.
    if (method.IsProperty()) {
      continue;
    }
    for (int seed = 0; seed < 2; ++seed) {
      std::string form;
      for (int i = 0; i < method.GetParamCount(); ++i) {
        const ParamInfo& param = method.GetParam(i);
        // The same alternation as in ArgumentsFor, except that an omitted parameter is absent from
        // the form and not sent as null.
        if ((param.flags & kFlagOptional) != 0 && (seed + i) % 2 == 0) {
          continue;
        }
        // The "&" depends on the form being empty and not on i, so a form whose first parameter is
        // left out does not begin with one.
        form +=
            (form.empty() ? "" : "&") + FormEscape(param.name) + "=" + FormEscape(FieldText(param, seed + i));
      }
      // Without any fields the seed is just the pick.
      target.Seed(FuzzTypes::Pick(index) + form);
    }
  }
}

// HTTP/1.1 as the listener and the user agent read it.
const char* const kHttpWords[] = {
    "\r\n",
    "\r\n\r\n",
    "HTTP/1.1 ",
    "HTTP/1.0 ",
    "GET ",
    "POST ",
    "HEAD ",
    "Content-Length: ",
    "Transfer-Encoding: chunked",
    "Connection: close",
    "Connection: keep-alive",
    "Set-Cookie: ",
    "Cookie: ",
    "Host: ",
    "Expect: 100-continue",
    "Content-Type: text/xml; charset=utf-8",
    "SOAPAction: \"urn:ixdal/2.0\"",
    "; Path=/",
    "; HttpOnly",
    "0\r\n\r\n",
    "ffffffffffffffff",
    "18446744073709551616",
    " 200 OK",
    " 100 Continue",
    " 204 ",
    " 304 ",
    " 500 ",
    "/sdk",
    "/sdk/",
    "?id=",
    ":",
    "\t",
    " ",
};

void HttpRequestSeeds(Target& target) {
  target.Seed("GET /sdk HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // Content-Length is the exact size of "hello", so the body ends where the seed does.
  target.Seed(
      "POST /sdk HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\nContent-Length: 5\r\n"
      "Cookie: a=1; b=2\r\n\r\nhello");
  // Two requests on one connection: the reader has to stop right after the zero chunk for the
  // second to begin in the right place.
  target.Seed(
      "POST /sdk/x?id=1 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
      "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  // HTTP/1.0 does not require a Host header.
  target.Seed("GET /other HTTP/1.0\r\n\r\n");
}

void HttpResponseSeeds(Target& target) {
  target.Seed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: session=\"abc\"; Path=/\r\n\r\nhello");
  // Neither a length nor chunks: the body ends when the connection closes.
  target.Seed(
      "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n<x/>");
  target.Seed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  // A status that has no body, and a second cookie without "=".
  target.Seed("HTTP/1.0 204 No Content\r\nSet-Cookie: a=1\r\nSet-Cookie: b\r\n\r\n");
}

int Main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quelo_fuzz_seeds FOLDER\n");
    return 2;
  }
  const fs::path root = argv[1];
  // Two bytes count from 0 to 65535, so exactly 0x10000 methods still fit. Checked before any
  // target is made, as making one clears its folder.
  if (FuzzTypes::AllMethods().size() > 0x10000) {
    std::fprintf(stderr, "quelo_fuzz_seeds: more methods than two bytes pick\n");
    return 1;
  }
  // Collected once, for the four targets that read documents or forms.
  const std::set<std::string> names = TypeWords();
  {
    // Each target has a block of its own, because leaving it is what writes the dictionary.
    Target values(root, "quelo_soap_fuzz");
    ValueSeeds(values);
    values.Words(kXmlWords);
    for (const std::string& name : names) {
      values.Word(name);
    }
  }
  {
    Target calls(root, "quelo_envelope_fuzz");
    CallSeeds(calls);
    calls.Words(kXmlWords);
    for (const std::string& name : names) {
      calls.Word(name);
    }
  }
  {
    Target outcomes(root, "quelo_outcome_fuzz");
    OutcomeSeeds(outcomes);
    outcomes.Words(kXmlWords);
    for (const std::string& name : names) {
      outcomes.Word(name);
    }
  }
  {
    Target forms(root, "quelo_browse_form_fuzz");
    FormSeeds(forms);
    forms.Words(kFormWords);
    forms.Words(kXmlWords);
    for (const std::string& name : names) {
      // With "=" the name starts a field of the form; bare, it serves inside the SOAP that a field
      // may hold.
      forms.Word(name + "=");
      forms.Word(name);
    }
  }
  {
    // The HTTP targets get no type names, as their seeds do not depend on the loaded types.
    Target requests(root, "quelo_http_request_fuzz");
    HttpRequestSeeds(requests);
    requests.Words(kHttpWords);
  }
  {
    Target responses(root, "quelo_http_response_fuzz");
    HttpResponseSeeds(responses);
    responses.Words(kHttpWords);
  }
  return 0;
}

}  // namespace
}  // namespace Quelo

int main(int argc, char** argv) {
  try {
    // A usage error returns 2 from Main. A thrown failure, such as a folder that cannot be
    // cleared, becomes a message and 1, so that the build step fails.
    return Quelo::Main(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "quelo_fuzz_seeds: %s\n", failure.what());
    return 1;
  }
}
