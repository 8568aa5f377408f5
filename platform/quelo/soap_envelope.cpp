#include "quelo/soap_envelope.h"

#include "lindrel/format.h"
#include "lindrel/xml.h"
#include "quelo/dynamic_data.h"
#include "quelo/invoke.h"
#include "quelo/mo_ref.h"
#include "quelo/primitive.h"
#include "quelo/request_context.h"
#include "quelo/runtime_fault.h"
#include "soap_value_io.h"

namespace Quelo::Soap {
namespace {

using Lindrel::Xml::LocalName;
using Lindrel::Xml::ParseException;

constexpr std::string_view kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
constexpr std::string_view kEnvelopeEnd = "</soapenv:Envelope>";
constexpr std::string_view kThisElement = "_this";
constexpr std::string_view kResultElement = "returnval";
constexpr std::string_view kResponseSuffix = "Response";

std::string WireNamespace(const ManagedMethod& method, const Version* version) {
  if (version == nullptr) {
    version = FindVersionByIxdalName(method.GetOwner()->GetVersion());
  }
  return version != nullptr ? Lindrel::Format("urn:%1", version->GetWireNamespace())
                            : std::string("urn:ixdal");
}

void AppendTag(std::string& text, std::string_view name, std::string_view content) {
  text += '<';
  text += name;
  text += '>';
  Lindrel::Xml::AppendEscaped(text, content);
  text += "</";
  text += name;
  text += '>';
}

// The method or property of that wire name, of the type or one of its bases.
const ManagedMethod* FindMethod(const ManagedType* type, std::string_view wireName) {
  while (type != nullptr) {
    if (const ManagedMethod* method = type->FindMethodByWireName(wireName)) {
      return method;
    }
    const TypeInfo* base = type->GetManagedInfo().base;
    // The root of managed types is the runtime's reference type, which has no methods.
    type = base != nullptr ? dynamic_cast<const ManagedType*>(ResolveType(base)) : nullptr;
  }
  return nullptr;
}

// What a value of the result of `method` is read as: its type and flags.
std::pair<const TypeInfo*, uint64_t> ResultShape(const ManagedMethod& method) {
  if (method.ReturnsTask()) {
    return {&gIxdalManagedObjectTypeInfo, 0};
  }
  return {method.GetResultType(), method.GetResultFlags()};
}

// The managed type that the references of an answer to `method` must name: the task type of its
// version for a method that hands back a task (whatever result its record declares), else its declared
// result's where that is managed. Null where nothing is to be checked.
const Type* ReferencedType(const ManagedMethod& method) {
  if (method.ReturnsTask()) {
    const Version* version = FindVersionByIxdalName(method.GetOwner()->GetVersion());
    const char* task = version != nullptr ? version->GetTaskType() : nullptr;
    return task != nullptr ? FindTypeByName(task) : nullptr;
  }
  const TypeInfo* declared = method.GetResultType();
  return declared != nullptr && declared->kind == kKindManaged ? ResolveType(declared) : nullptr;
}

// Throws unless each reference in `result` names the managed type that `ReferencedType` gives, or one
// that this process does not know (a peer may know more types).
void CheckReferences(const ManagedMethod& method, const Any* result) {
  const Type* type = result != nullptr ? ReferencedType(method) : nullptr;
  if (type == nullptr) {
    return;
  }
  const auto check = [type](const Any* item) {
    const auto* reference = dynamic_cast<const MoRef*>(item);
    const Type* named = reference != nullptr ? FindTypeByWireName(reference->GetTypeName()) : nullptr;
    if (named != nullptr && !named->IsA(type)) {
      throw ParseException(
          Lindrel::Format("A reference to a %1 cannot stand for a %2", named->GetName(), type->GetName()));
    }
  };
  if (const auto* items = dynamic_cast<const DataArrayBase*>(result)) {
    for (size_t i = 0; i < items->GetSize(); ++i) {
      check(items->GetItem(i));
    }
  } else {
    check(result);
  }
}

// Reads repeated elements into an array of `element`, or one element as a value. `type` is null where
// no value may come (the result of a method without one).
class Slot {
 public:
  Slot(const TypeInfo* type, uint64_t flags) : type_(type), array_((flags & kFlagArray) != 0) {}

  // Null when nothing was given, or nil.
  Lindrel::Ref<Any> Take() { return std::move(value_); }

  const Type* ElementType() const { return type_ != nullptr ? ResolveType(type_) : nullptr; }

  // `item` is null for a nil element: an absent value, or no item of a list.
  void Put(Lindrel::Ref<Any> item, std::string_view name) {
    if (!array_) {
      if (given_) {
        throw ParseException(Lindrel::Format("<%1> is given twice", name));
      }
      given_ = true;
      value_ = std::move(item);
      return;
    }
    if (item == nullptr) {
      return;
    }
    if (value_ == nullptr) {
      value_ = CreateArrayOf(ElementType());
    }
    if (auto* objects = dynamic_cast<DataArrayBase*>(value_.Get())) {
      objects->AppendAny(item.Get());
    } else {
      const auto* primitive = dynamic_cast<const PrimitiveBase*>(item.Get());
      if (primitive == nullptr) {
        throw ParseException(Lindrel::Format("<%1> holds no %2", name, ElementType()->GetName()));
      }
      static_cast<ValueArrayBase*>(value_.Get())->AppendElement(primitive->GetValueAddress());
    }
  }

 private:
  const TypeInfo* type_;
  bool array_;
  bool given_ = false;
  Lindrel::Ref<Any> value_;
};

// Walks an envelope: Envelope, then Header or Body, then the body's one element, whose children are
// read as values by `ValueReader`s.
class EnvelopeHandler : public Lindrel::Xml::Handler {
 public:
  explicit EnvelopeHandler(SoapIo::RequiredFields required) : required_(required) {}

  void StartElement(std::string_view name, const Lindrel::Xml::Attributes& attributes) final {
    ++depth_;
    if (skipDepth_ != 0) {
      return;
    }
    if (value_ != nullptr) {
      value_->StartElement(name, attributes);
      return;
    }
    const std::string_view local = LocalName(name);
    switch (depth_) {
      case 1:
        Expect(local == "Envelope", "The document is no SOAP envelope");
        return;
      case 2:
        Expect(local == "Header" || local == "Body",
               Lindrel::Format("Unexpected <%1> in the envelope", name));
        inHeader_ = local == "Header";
        sawBody_ = sawBody_ || !inHeader_;
        return;
      case 3:
        if (inHeader_) {
          headerName_ = local;
          headerText_.clear();
          return;
        }
        Expect(!sawPayload_, "The body holds more than one element");
        sawPayload_ = true;
        BeginPayload(local);
        return;
      default:
        if (inHeader_) {
          throw ParseException(Lindrel::Format("The header element <%1> is not plain text", headerName_));
        }
        if (SkipValue(local)) {
          skipDepth_ = depth_;
          return;
        }
        elementName_ = local;
        value_ = std::make_unique<SoapIo::ValueReader>(BeginValue(local, attributes), required_);
        value_->StartElement(name, attributes);
        return;
    }
  }

  void EndElement(std::string_view name) final {
    --depth_;
    if (skipDepth_ != 0) {
      skipDepth_ = depth_ < skipDepth_ ? 0 : skipDepth_;
      return;
    }
    if (value_ != nullptr) {
      value_->EndElement(name);
      if (depth_ == 3) {
        EndValue(elementName_, value_->TakeResult());
        value_.reset();
      }
      return;
    }
    if (depth_ == 2 && inHeader_) {
      HeaderValue(headerName_, std::move(headerText_));
    } else if (depth_ == 2 && !inHeader_) {
      EndPayload();
    }
  }

  void Text(std::string_view text) final {
    if (skipDepth_ != 0) {
      return;
    }
    if (value_ != nullptr) {
      value_->Text(text);
    } else if (depth_ == 3 && inHeader_) {
      headerText_ += text;
    } else if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      throw ParseException("Text is not allowed here in an envelope");
    }
  }

  void Finish() { Expect(sawBody_ && sawPayload_, "The envelope holds no body element"); }

 protected:
  static void Expect(bool condition, std::string_view what) {
    if (!condition) {
      throw ParseException(std::string(what));
    }
  }

  virtual void HeaderValue(const std::string& /*name*/, std::string /*text*/) {}
  // Whether a child element of the payload is passed over unread.
  virtual bool SkipValue(std::string_view /*name*/) { return false; }
  virtual void BeginPayload(std::string_view name) = 0;
  // The type that a child element of the payload is read as, when it names none.
  virtual const Type* BeginValue(std::string_view name, const Lindrel::Xml::Attributes& attributes) = 0;
  virtual void EndValue(std::string_view name, Lindrel::Ref<Any> value) = 0;
  virtual void EndPayload() {}

 private:
  const SoapIo::RequiredFields required_;
  int depth_ = 0;
  int skipDepth_ = 0;  // the depth of the element being passed over, or 0
  bool inHeader_ = false;
  bool sawBody_ = false;
  bool sawPayload_ = false;
  std::string headerName_, headerText_, elementName_;
  std::unique_ptr<SoapIo::ValueReader> value_;
};

class CallReader final : public EnvelopeHandler {
 public:
  // The arguments are handed to the object served, which acts on every field that they hold.
  CallReader() : EnvelopeHandler(SoapIo::RequiredFields::kMustBeGiven) {
    call_.context = CreateRequestContext();
  }

  Call TakeCall() {
    Expect(call_.target != nullptr, "The call names no object (_this)");
    call_.arguments.resize(slots_.size());
    for (size_t i = 0; i < slots_.size(); ++i) {
      call_.arguments[i] = slots_[i].Take();
    }
    return std::move(call_);
  }

 private:
  void HeaderValue(const std::string& name, std::string text) override {
    call_.context->values[name] = std::move(text);
  }

  void BeginPayload(std::string_view name) override { methodName_ = name; }

  const Type* BeginValue(std::string_view name, const Lindrel::Xml::Attributes& /*attributes*/) override {
    if (name == kThisElement) {
      Expect(call_.target == nullptr, "The call names its object twice");
      return ResolveType(&gIxdalManagedObjectTypeInfo);
    }
    Expect(call_.method != nullptr, "The object (_this) must come first in a call");
    const int index = ParamIndex(name);
    current_ = index;
    return slots_[index].ElementType();
  }

  void EndValue(std::string_view name, Lindrel::Ref<Any> value) override {
    if (name == kThisElement) {
      BindTarget(std::move(value));
      return;
    }
    try {
      slots_[current_].Put(std::move(value), name);
    } catch (const Lindrel::TypeMismatchException& refusal) {
      throw Lindrel::InvalidArgumentException(Lindrel::Format("<%1>: %2", name, refusal.GetMessage()));
    }
  }

  void BindTarget(Lindrel::Ref<Any> value) {
    Expect(value != nullptr, "The call names no object (_this)");
    call_.target = Lindrel::NarrowToType<MoRef>(value.Get());
    Type* type = FindTypeByWireName(call_.target->GetTypeName());
    if (type == nullptr || type->GetKind() != kKindManaged) {
      throw Lindrel::NotFoundException(
          Lindrel::Format("Unknown managed type %1", call_.target->GetTypeName()));
    }
    call_.method = FindMethod(static_cast<const ManagedType*>(type), methodName_);
    if (call_.method == nullptr) {
      throw Lindrel::NotFoundException(
          Lindrel::Format("%1 has no method %2", call_.target->GetTypeName(), methodName_));
    }
    for (int i = 0; i < call_.method->GetParamCount(); ++i) {
      const ParamInfo& param = call_.method->GetParam(i);
      slots_.emplace_back(param.type, param.flags);
    }
  }

  int ParamIndex(std::string_view name) const {
    for (int i = 0; i < call_.method->GetParamCount(); ++i) {
      if (name == call_.method->GetParam(i).name) {
        return i;
      }
    }
    throw Lindrel::InvalidArgumentException(
        Lindrel::Format("%1 has no parameter %2", call_.method->GetName(), name));
  }

  Call call_;
  std::string methodName_;
  std::vector<Slot> slots_;
  int current_ = 0;
};

class OutcomeReader final : public EnvelopeHandler {
 public:
  explicit OutcomeReader(const ManagedMethod& method)
      : EnvelopeHandler(SoapIo::RequiredFields::kMayBeAbsent),
        method_(method),
        result_(ResultShape(method).first, ResultShape(method).second) {}

  Outcome TakeOutcome() {
    if (!outcome_.isFault) {
      outcome_.result = result_.Take();
    }
    return std::move(outcome_);
  }

 private:
  void BeginPayload(std::string_view name) override {
    outcome_.isFault = name == "Fault";
    if (!outcome_.isFault) {
      Expect(name == Lindrel::Format("%1%2", method_.GetWireName(), kResponseSuffix),
             Lindrel::Format("<%1> is no response to %2", name, method_.GetWireName()));
    }
  }

  bool SkipValue(std::string_view name) override {
    return outcome_.isFault && name != "faultcode" && name != "faultstring";
  }

  const Type* BeginValue(std::string_view name, const Lindrel::Xml::Attributes& attributes) override {
    if (!outcome_.isFault) {
      Expect(name == kResultElement, Lindrel::Format("Unexpected <%1> in a response", name));
      if (const Type* type = result_.ElementType()) {
        return type;
      }
      // A nil result is no result, as a method without one answers; it is read as no value at all.
      Expect(SoapIo::IsNil(attributes), "A result arrived for a method without one");
      return ResolveType(&gAnyTypeInfo);
    }
    // The fault's parts are read as texts; the detail as the fault inside it.
    return ResolveType(&gStringTypeInfo);
  }

  void EndValue(std::string_view name, Lindrel::Ref<Any> value) override {
    if (!outcome_.isFault) {
      result_.Put(std::move(value), name);
      return;
    }
    const auto* text = dynamic_cast<const Primitive<std::string>*>(value.Get());
    if (name == "faultcode" && text != nullptr) {
      outcome_.faultCode = LocalName(text->GetValue());
    } else if (name == "faultstring" && text != nullptr) {
      outcome_.faultString = text->GetValue();
    }
  }

  const ManagedMethod& method_;
  Slot result_;
  Outcome outcome_;
};

// A fault's detail is read by a reader of its own, since its element holds the fault and not a text.
class FaultDetailReader final : public Lindrel::Xml::Handler {
 public:
  Lindrel::Ref<MethodFault> Take() { return std::move(fault_); }

  void StartElement(std::string_view name, const Lindrel::Xml::Attributes& attributes) override {
    ++depth_;
    if (depth_ == 4 && LocalName(name) == "detail") {
      inDetail_ = true;
      return;
    }
    if (inDetail_ && depth_ == 5 && fault_ == nullptr && reader_ == nullptr) {
      reader_ = std::make_unique<SoapIo::ValueReader>(ResolveType(&gIxdalMethodFaultTypeInfo),
                                                      SoapIo::RequiredFields::kMayBeAbsent);
    }
    if (reader_ != nullptr) {
      reader_->StartElement(name, attributes);
    }
  }

  void EndElement(std::string_view name) override {
    --depth_;
    if (reader_ != nullptr) {
      reader_->EndElement(name);
      if (depth_ == 4) {
        fault_ = Lindrel::NarrowToType<MethodFault>(reader_->TakeResult().Get());
        reader_.reset();
      }
    } else if (depth_ == 3) {
      inDetail_ = false;
    }
  }

  void Text(std::string_view text) override {
    if (reader_ != nullptr) {
      reader_->Text(text);
    }
  }

 private:
  int depth_ = 0;
  bool inDetail_ = false;
  std::unique_ptr<SoapIo::ValueReader> reader_;
  Lindrel::Ref<MethodFault> fault_;
};

}  // namespace

std::string WriteCall(const Call& call, const Version* version) {
  const ManagedMethod& method = *call.method;
  std::string text(kEnvelopeStart);
  if (call.context != nullptr && !call.context->values.empty()) {
    text += "<soapenv:Header>";
    for (const auto& [name, value] : call.context->values) {
      AppendTag(text, name, value);
    }
    text += "</soapenv:Header>";
  }
  text += "<soapenv:Body><";
  text += method.GetWireName();
  text += " xmlns=\"";
  Lindrel::Xml::AppendEscaped(text, WireNamespace(method, version));
  text += "\">";
  SoapIo::AppendValue(text, kThisElement, call.target.Get(), &gIxdalManagedObjectTypeInfo, 0);
  for (int i = 0; i < method.GetParamCount(); ++i) {
    const Any* argument = i < static_cast<int>(call.arguments.size()) ? call.arguments[i].Get() : nullptr;
    if (argument != nullptr) {
      const ParamInfo& param = method.GetParam(i);
      SoapIo::AppendValue(text, param.name, argument, param.type, param.flags);
    }
  }
  text += "</";
  text += method.GetWireName();
  text += "></soapenv:Body>";
  text += kEnvelopeEnd;
  return text;
}

Call ReadCall(std::string_view document) {
  CallReader reader;
  Lindrel::Xml::Parse(document, reader);
  reader.Finish();
  return reader.TakeCall();
}

std::string WriteResult(const ManagedMethod& method, const Any* result, const Version* version) {
  std::string text(kEnvelopeStart);
  text += "<soapenv:Body><";
  text += method.GetWireName();
  text += kResponseSuffix;
  text += " xmlns=\"";
  Lindrel::Xml::AppendEscaped(text, WireNamespace(method, version));
  text += "\">";
  if (result != nullptr) {
    const auto [type, flags] = ResultShape(method);
    SoapIo::AppendValue(text, kResultElement, result, type, flags);
  }
  text += "</";
  text += method.GetWireName();
  text += kResponseSuffix;
  text += "></soapenv:Body>";
  text += kEnvelopeEnd;
  return text;
}

std::string WriteFault(std::string_view code, std::string_view text, const MethodFault* fault) {
  std::string document(kEnvelopeStart);
  document += "<soapenv:Body><soapenv:Fault>";
  AppendTag(document, "faultcode", Lindrel::Format("soapenv:%1", code));
  AppendTag(document, "faultstring", text);
  if (fault != nullptr) {
    document += "<detail>";
    SoapIo::AppendValue(document, Lindrel::Format("%1Fault", fault->_GetType()->GetWireName()), fault,
                        nullptr, 0);
    document += "</detail>";
  }
  document += "</soapenv:Fault></soapenv:Body>";
  document += kEnvelopeEnd;
  return document;
}

Outcome ReadOutcome(std::string_view document, const ManagedMethod& method) {
  // The detail is read apart from the rest, so that a fault of a type this process does not know
  // still gives its code and text.
  OutcomeReader reader(method);
  Outcome outcome;
  try {
    Lindrel::Xml::Parse(document, reader);
    reader.Finish();
    outcome = reader.TakeOutcome();
    if (!outcome.isFault) {
      Quelo::Call::CheckResult(method, outcome.result);
      CheckReferences(method, outcome.result);
    }
  } catch (const ParseException&) {
    throw;
  } catch (const Lindrel::Exception& refusal) {
    // An answer that does not fit the method it answers is no answer to it.
    throw ParseException(refusal.GetMessage());
  }
  if (outcome.isFault) {
    FaultDetailReader detail;
    try {
      Lindrel::Xml::Parse(document, detail);
      outcome.fault = detail.Take();
    } catch (const Lindrel::Exception&) {
      outcome.fault = nullptr;  // a detail of an unknown type: the code and text stand alone
    }
  }
  return outcome;
}

}  // namespace Quelo::Soap
