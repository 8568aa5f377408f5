/*
 * Turns SOAP XML into typed values with a stack of open elements. A start tag finds its place in
 * the parent and its type, then pushes a frame; text gathers in scalar and reference frames; an
 * end tag pops the frame, finishes the value and hands it to the parent, or keeps it as the result
 * when the stack is empty. DeserializeObjectFromSoap reads a whole document in this way, while
 * ValueReader offers the same steps to a caller that feeds it events. TakeResult comes last, and
 * input that the reader itself refuses ends in a ParseException.
 */
#include "lindrel/format.h"
#include "lindrel/xml.h"
#include "quelo/dynamic_data.h"
#include "quelo/mo_ref.h"
#include "quelo/soap.h"
#include "soap_value_io.h"

namespace Quelo {
namespace {

using Lindrel::Xml::ParseException;

constexpr std::string_view kReferenceWireName = "ManagedObjectReference";
constexpr std::string_view kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kBlanks = " \t\r\n";

bool IsBlank(std::string_view text) { return text.find_first_not_of(kBlanks) == std::string_view::npos; }

// Returns a view into the given text: for " 1\n", first and last are both index 1, so one
// character is returned. Text that is empty or all blanks gives an empty view, as `substr` would
// throw on npos.
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  return first == std::string_view::npos ? std::string_view()
                                         : text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// One element being read.
struct Frame {
  // `kNil`: an element that stands for no value and must hold nothing.
  enum class Form { kData, kValueArray, kDataArray, kScalar, kReference, kNil };

  Form form;
  const Type* type;
  std::string name;
  Lindrel::Ref<Any> value;  // the object or array being filled
  std::string text;         // of a scalar or reference
  std::string referenceType;
  // Where the result goes in the parent: a field of the parent's object, or null for an item.
  const Field* field = nullptr;
  // Whether the parent takes the result as an `Any`, so that a scalar is boxed.
  bool boxed = true;
  // Of a data object whose required scalars must be given: which of its fields were, in the order of
  // `DataType::GetAllFields`.
  std::vector<bool> given;
};

class SoapReader : public Lindrel::Xml::Handler {
 public:
  SoapReader(const Type* expected, SoapIo::RequiredFields required)
      : expected_(expected), required_(required) {}

  // Null for a nil element.
  Lindrel::Ref<Any> TakeResult() {
    // Tests `done_` and not `result_`, as a nil root is a finished value that is null. The result
    // is moved out, so it can be taken once.
    if (!done_) {
      throw ParseException("The document holds no value");
    }
    return std::move(result_);
  }

  void StartElement(std::string_view name, const Lindrel::Xml::Attributes& attributes) override {
    if (stack_.empty() && done_) {
      throw ParseException("The document holds more than one value");
    }
    // Checked before Place, whose default case would read the type of the nil parent, which may be
    // null.
    if (!stack_.empty() && stack_.back().form == Frame::Form::kNil) {
      throw ParseException(Lindrel::Format("The nil <%1> holds <%2>", stack_.back().name, name));
    }
    Frame frame;
    frame.name = name;
    const Type* declared = Place(name, frame);
    // Nil means absent: there is no value whose type would count.
    if (SoapIo::IsNil(attributes)) {
      frame.form = Frame::Form::kNil;
      frame.type = declared;
    } else {
      frame.type = ActualType(attributes, declared);
      Begin(frame, attributes);
    }
    stack_.push_back(std::move(frame));
  }

  void EndElement(std::string_view /*name*/) override {
    // The frame leaves the stack before Finish runs, so that Deliver finds the parent on top, or
    // an empty stack for the root.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    try {
      Finish(frame);
    } catch (const Lindrel::InvalidArgumentException& refusal) {
      throw ParseException(Lindrel::Format("<%1>: %2", frame.name, refusal.GetMessage()));
    } catch (const Lindrel::TypeMismatchException& refusal) {
      throw ParseException(Lindrel::Format("<%1>: %2", frame.name, refusal.GetMessage()));
    }
  }

  void Text(std::string_view text) override {
    if (stack_.empty()) {
      return;
    }
    Frame& frame = stack_.back();
    // Text may arrive in several pieces, so it is joined here, blanks included, and parsed only
    // when the element ends.
    if (frame.form == Frame::Form::kScalar || frame.form == Frame::Form::kReference) {
      frame.text += text;
    } else if (frame.form == Frame::Form::kNil) {
      if (!IsBlank(text)) {
        throw ParseException(Lindrel::Format("The nil <%1> holds text", frame.name));
      }
    } else if (!IsBlank(text)) {
      throw ParseException(Lindrel::Format("Text is not allowed in a %1", frame.type->GetName()));
    }
  }

 private:
  // Finds where the element goes and the type that it must have there.
  const Type* Place(std::string_view name, Frame& frame) {
    if (stack_.empty()) {
      return expected_;
    }
    const Frame& parent = stack_.back();
    switch (parent.form) {
      case Frame::Form::kData: {
        const auto* type = static_cast<const DataType*>(parent.type);
        const Field* field = type->FindField(Lindrel::Xml::LocalName(name));
        if (field == nullptr) {
          throw ParseException(Lindrel::Format("%1 has no field %2", type->GetName(), name));
        }
        frame.field = field;
        // An item of a scalar list field, such as one int of an int array, goes into a value array
        // as a raw scalar, so it must not be boxed even if the field as a whole holds an object.
        frame.boxed = IsObjectValued(*field->info->type, field->info->flags) &&
                      !((field->info->flags & kFlagArray) != 0 && IsScalarKind(field->info->type->kind));
        // For a list field this is the type of one item: the list is written as repeated elements
        // of the same name, and Deliver appends each.
        return ResolveType(field->info->type);
      }
      case Frame::Form::kDataArray:
        return static_cast<const ArrayType*>(parent.type)->GetElementType();
      case Frame::Form::kValueArray:
        frame.boxed = false;
        return static_cast<const ArrayType*>(parent.type)->GetElementType();
      default:
        throw ParseException(
            Lindrel::Format("A %1 holds no elements, but <%2> is in it", parent.type->GetName(), name));
    }
  }

  const Type* ActualType(const Lindrel::Xml::Attributes& attributes, const Type* declared) {
    const std::optional<std::string_view> wireName = attributes.FindPrefixed("type");
    if (!wireName) {
      if (declared == nullptr) {
        throw ParseException("The value names no type (xsi:type)");
      }
      // An `any` says nothing about its content, so a plain `type` attribute marks a reference and
      // everything else is read as a string.
      if (declared->GetKind() == kKindAny) {
        return attributes.Find("type") ? ResolveType(&gIxdalManagedObjectTypeInfo)
                                       : ResolveType(&gStringTypeInfo);
      }
      return declared;
    }
    // Names are tried in turn until one is found. For `xsd:int` these are `int`, then `xsd:int`;
    // for another prefix, as in `s:int`, they are the same two, so a built-in type is found
    // whatever prefix the document gave it.
    const Type* actual = *wireName == kReferenceWireName
                             ? ResolveType(&gIxdalManagedObjectTypeInfo)
                             : FindTypeByWireName(Lindrel::Xml::LocalName(*wireName));
    if (actual == nullptr && wireName->starts_with("xsd:")) {
      actual = FindTypeByWireName(*wireName);
    }
    if (actual == nullptr) {
      actual = FindTypeByWireName(std::string("xsd:") + std::string(Lindrel::Xml::LocalName(*wireName)));
    }
    if (actual == nullptr) {
      throw ParseException(Lindrel::Format("Unknown type %1", *wireName));
    }
    if (declared != nullptr && !actual->IsA(declared)) {
      throw ParseException(
          Lindrel::Format("A %1 cannot stand for a %2", actual->GetName(), declared->GetName()));
    }
    return actual;
  }

  void Begin(Frame& frame, const Lindrel::Xml::Attributes& attributes) {
    const Type* type = frame.type;
    switch (type->GetKind()) {
      case kKindData:
      case kKindFault:
        frame.form = Frame::Form::kData;
        try {
          frame.value = static_cast<const DataType*>(type)->Create();
        } catch (const Lindrel::InvalidStateException& refusal) {
          throw ParseException(refusal.GetMessage());
        }
        // `given` stays empty when fields may be absent, which also turns off the marking in
        // Deliver and the check in RequireGivenScalars.
        if (required_ == SoapIo::RequiredFields::kMustBeGiven) {
          frame.given.assign(static_cast<const DataType*>(type)->GetAllFields().size(), false);
        }
        return;
      case kKindArray:
        try {
          frame.value = CreateArrayOf(static_cast<const ArrayType*>(type)->GetElementType());
        } catch (const Lindrel::InvalidArgumentException& refusal) {
          throw ParseException(refusal.GetMessage());
        }
        // What was created decides how items are added: AppendAny takes objects, AppendElement
        // takes raw scalars. Place and Deliver follow this form.
        frame.form = dynamic_cast<DataArrayBase*>(frame.value.Get()) != nullptr ? Frame::Form::kDataArray
                                                                                : Frame::Form::kValueArray;
        return;
      case kKindManaged: {
        frame.form = Frame::Form::kReference;
        const std::optional<std::string_view> referenceType = attributes.Find("type");
        if (!referenceType) {
          throw ParseException("A managed-object reference lacks its type");
        }
        frame.referenceType = *referenceType;
        return;
      }
      case kKindAny:
        // Gets here only when xsi:type itself names `any`, since ActualType turns an `any` without
        // it into a string or reference.
        throw ParseException("A value of type any must name its type");
      default:
        frame.form = Frame::Form::kScalar;
        return;
    }
  }

  void Finish(Frame& frame) {
    // The frame is already popped, so an empty stack means that the root was nil: `done_` is set
    // while `result_` stays null.
    if (frame.form == Frame::Form::kNil) {
      // Left out where it stands: a field stays unset (and not given), a list gets no item, and a value
      // on its own is null.
      done_ = done_ || stack_.empty();
      return;
    }
    if (frame.form == Frame::Form::kScalar) {
      const uint64_t kind = frame.type->GetKind();
      ScalarValue value;
      Values::ParseText(frame.text, kind, value.Address(kind), frame.type);
      if (frame.boxed) {
        Deliver(frame, Values::Box(kind, value, frame.type), nullptr);
      } else {
        // `value` is local, so this pointer holds only during the call; the parent must take its
        // copy before Deliver returns.
        Deliver(frame, nullptr, value.Address(kind));
      }
      return;
    }
    if (frame.form == Frame::Form::kReference) {
      Deliver(frame, new MoRef(std::move(frame.referenceType), std::move(frame.text)), nullptr);
      return;
    }
    if (frame.form == Frame::Form::kData) {
      // Has to wait for the end tag, as only then is it known which fields came.
      RequireGivenScalars(frame);
    }
    Deliver(frame, std::move(frame.value), nullptr);
  }

  // Objects and lists may be absent; a required scalar may not, where its fields are followed.
  static void RequireGivenScalars(const Frame& frame) {
    const std::vector<Field>& fields = static_cast<const DataType*>(frame.type)->GetAllFields();
    for (size_t i = 0; i < frame.given.size(); ++i) {
      if (!frame.given[i] && IsRequiredScalar(*fields[i].info->type, fields[i].info->flags)) {
        throw Lindrel::InvalidArgumentException(
            Lindrel::Format("%1 lacks its required field %2", frame.type->GetName(), fields[i].info->name));
      }
    }
  }

  // Hands a finished value to the parent: `any` when boxed, else the scalar at `scalar`.
  void Deliver(const Frame& frame, Lindrel::Ref<Any> any, const void* scalar) {
    if (stack_.empty()) {
      result_ = std::move(any);
      done_ = true;
      return;
    }
    Frame& parent = stack_.back();
    if (parent.form == Frame::Form::kDataArray) {
      static_cast<DataArrayBase*>(parent.value.Get())->AppendAny(any.Get());
      return;
    }
    if (parent.form == Frame::Form::kValueArray) {
      static_cast<ValueArrayBase*>(parent.value.Get())->AppendElement(scalar);
      return;
    }
    auto* object = static_cast<DynamicData*>(parent.value.Get());
    const Field& field = *frame.field;
    if (!parent.given.empty()) {
      const std::vector<Field>& fields = static_cast<const DataType*>(parent.type)->GetAllFields();
      // The position in the list is the distance between addresses, 2 for the third field, so
      // FindField has to return a pointer into this same vector.
      parent.given[static_cast<size_t>(&field - fields.data())] = true;
    }
    const DataTypeInfo& owner = field.owner->GetDataInfo();
    if ((field.info->flags & kFlagArray) == 0) {
      // The setter gets the address of a reference for an object and of the raw value for a
      // scalar, so `boxed` must agree with the field's type.
      owner.set(object, field.index, any != nullptr ? static_cast<const void*>(&any) : scalar);
      return;
    }
    Lindrel::Ref<Any> array;
    // The item is appended to the array that `get` hands out and nothing is set back, so this must
    // be the object's own array, also for the first item.
    owner.get(object, field.index, &array);
    if (auto* objects = dynamic_cast<DataArrayBase*>(array.Get())) {
      objects->AppendAny(any.Get());
    } else {
      static_cast<ValueArrayBase*>(array.Get())->AppendElement(scalar);
    }
  }

  const Type* expected_;
  const SoapIo::RequiredFields required_;
  std::vector<Frame> stack_;
  Lindrel::Ref<Any> result_;
  bool done_ = false;
};

}  // namespace

namespace SoapIo {

// Looks the attribute up by namespace, whatever its prefix. A literal `xsi:nil` counts only while
// the prefix `xsi` is undeclared; bound to another namespace, it is a different attribute and is
// ignored.
bool IsNil(const Lindrel::Xml::Attributes& attributes) {
  std::optional<std::string_view> nil = attributes.FindQualified(kSchemaInstance, "nil");
  if (!nil && !attributes.NamespaceOf("xsi")) {
    nil = attributes.Find("xsi:nil");  // the usual prefix, which a fragment may leave undeclared
  }
  if (!nil) {
    return false;
  }
  const std::string_view value = Trimmed(*nil);
  // Blanks around the value are allowed, but case counts: " true " is nil, while "TRUE" is refused
  // below.
  if (value == "true" || value == "1") {
    return true;
  }
  if (value == "false" || value == "0") {
    return false;
  }
  throw ParseException(Lindrel::Format("A nil attribute is true or false, not \"%1\"", *nil));
}

class ValueReader::Impl final : public SoapReader {
 public:
  using SoapReader::SoapReader;
};

ValueReader::ValueReader(const Type* expected, RequiredFields required)
    : impl_(std::make_unique<Impl>(expected, required)) {}
// Defined here, where Impl is complete, as the unique_ptr needs that to delete it.
ValueReader::~ValueReader() = default;

void ValueReader::StartElement(std::string_view name, const Lindrel::Xml::Attributes& attributes) {
  impl_->StartElement(name, attributes);
}
void ValueReader::EndElement(std::string_view name) { impl_->EndElement(name); }
void ValueReader::Text(std::string_view text) { impl_->Text(text); }
Lindrel::Ref<Any> ValueReader::TakeResult() { return impl_->TakeResult(); }

}  // namespace SoapIo

// Accepts a data object without its required scalars. A nil root is refused here, whereas
// ValueReader returns it as null, so callers need no null check.
Lindrel::Ref<Any> DeserializeObjectFromSoap(std::string_view document, const Type* expected) {
  SoapReader reader(expected, SoapIo::RequiredFields::kMayBeAbsent);
  Lindrel::Xml::Parse(document, reader);
  Lindrel::Ref<Any> value = reader.TakeResult();
  if (value == nullptr) {
    throw ParseException("The document's value is nil");
  }
  return value;
}

}  // namespace Quelo
