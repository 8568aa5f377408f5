#include "lindrel/format.h"
#include "lindrel/xml.h"
#include "quelo/dynamic_data.h"
#include "quelo/mo_ref.h"
#include "quelo/soap.h"
#include "soap_value_io.h"

namespace Quelo {
namespace {

constexpr std::string_view kNamespaces =
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

// Collects the text; with a writer it hands it on in pieces, so that the bytes are the same either way.
class Output {
 public:
  explicit Output(std::string& text, Lindrel::Writer* writer = nullptr) : text_(text), writer_(writer) {}

  std::string& Text() { return text_; }

  void MaybeFlush() {
    if (writer_ != nullptr && text_.size() >= kFlushBytes) {
      Flush();
    }
  }

  void Flush() {
    if (writer_ != nullptr && !text_.empty()) {
      writer_->WriteText(text_);
      text_.clear();
    }
  }

 private:
  static constexpr size_t kFlushBytes = 64 * 1024;
  std::string& text_;
  Lindrel::Writer* writer_;
};

// The element name of an array's items: the element type's wire name without its prefix.
std::string_view ItemName(const Type* element) {
  return element->GetKind() == kKindManaged ? "ManagedObjectReference"
                                            : Lindrel::Xml::LocalName(element->GetWireName());
}

class SoapWriter {
 public:
  explicit SoapWriter(Output& out) : out_(out), text_(out.Text()) {}

  // One element; `declared` is the type that the reader expects there, so "xsi:type" is written only
  // when the value's own type differs. `attributes` goes into the start tag.
  void WriteElement(std::string_view name, const Any* value, const Type* declared,
                    std::string_view attributes = {}) {
    const Type* type = value->_GetType();
    text_ += '<';
    text_ += name;
    text_ += attributes;
    if (const auto* reference = dynamic_cast<const MoRef*>(value)) {
      text_ += " type=\"";
      Lindrel::Xml::AppendEscaped(text_, reference->GetTypeName());
      text_ += '"';
      if (declared == nullptr || declared->GetKind() == kKindAny) {
        text_ += " xsi:type=\"ManagedObjectReference\"";
      }
      text_ += '>';
      Lindrel::Xml::AppendEscaped(text_, reference->GetValue());
    } else {
      if (type != declared) {
        text_ += " xsi:type=\"";
        text_ += type->GetWireName();
        text_ += '"';
      }
      text_ += '>';
      WriteContent(value);
    }
    text_ += "</";
    text_ += name;
    text_ += '>';
    out_.MaybeFlush();
  }

  // The items of an array, each an element named `name`.
  void WriteRepeated(std::string_view name, const Any* array, const Type* declaredElement) {
    if (const auto* objects = dynamic_cast<const DataArrayBase*>(array)) {
      for (size_t i = 0; i < objects->GetSize(); ++i) {
        WriteElement(name, objects->GetItem(i), declaredElement);
      }
    } else if (const auto* values = dynamic_cast<const ValueArrayBase*>(array)) {
      WriteValueItems(name, *values);
    } else {
      throw Lindrel::InvalidArgumentException(
          Lindrel::Format("A %1 is no array", Lindrel::TypeName(typeid(*array))));
    }
  }

 private:
  void WriteContent(const Any* value) {
    if (const auto* data = dynamic_cast<const DynamicData*>(value)) {
      WriteFields(*data);
    } else if (const auto* primitive = dynamic_cast<const PrimitiveBase*>(value)) {
      WriteScalar(primitive->GetValueKind(), primitive->GetValueAddress(), primitive->_GetType());
    } else if (const auto* objects = dynamic_cast<const DataArrayBase*>(value)) {
      const Type* element = objects->GetElementType();
      for (size_t i = 0; i < objects->GetSize(); ++i) {
        WriteElement(ItemName(element), objects->GetItem(i), element);
      }
    } else if (const auto* values = dynamic_cast<const ValueArrayBase*>(value)) {
      WriteValueItems(ItemName(values->GetElementType()), *values);
    } else {
      throw Lindrel::InvalidArgumentException(
          Lindrel::Format("A %1 has no SOAP form", Lindrel::TypeName(typeid(*value))));
    }
  }

  void WriteScalar(uint64_t kind, const void* value, const Type* type) {
    if (kind == kKindString) {
      Lindrel::Xml::AppendEscaped(text_, *static_cast<const std::string*>(value));
    } else {
      Values::AppendText(text_, kind, value, type);
    }
  }

  void WriteScalarElement(std::string_view name, uint64_t kind, const void* value, const Type* type) {
    text_ += '<';
    text_ += name;
    text_ += '>';
    WriteScalar(kind, value, type);
    text_ += "</";
    text_ += name;
    text_ += '>';
  }

  void WriteValueItems(std::string_view name, const ValueArrayBase& array) {
    const uint64_t kind = array.GetElementKind();
    const Type* element = array.GetElementType();
    for (size_t i = 0; i < array.GetSize(); ++i) {
      array.GetElement(i, scratch_.Address(kind));
      WriteScalarElement(name, kind, scratch_.Address(kind), element);
      out_.MaybeFlush();
    }
  }

  void WriteFields(const DynamicData& object) {
    for (const Field& field : object._GetDataType()->GetAllFields()) {
      const FieldInfo& info = *field.info;
      const DataTypeInfo& owner = field.owner->GetDataInfo();
      const void* value = owner.getPtr(&object, field.index);
      if (value == nullptr) {
        continue;  // unset, null or empty
      }
      if (!IsObjectValued(*info.type, info.flags)) {
        WriteScalarElement(info.name, info.type->kind, value,
                           info.type->kind == kKindEnum ? ResolveType(info.type) : nullptr);
        continue;
      }
      const auto* any = static_cast<const Any*>(value);
      const Type* declared = ResolveType(info.type);
      if ((info.flags & kFlagArray) == 0) {
        WriteElement(info.name, any, declared);
      } else {
        WriteRepeated(info.name, any, declared);
      }
    }
  }

  Output& out_;
  std::string& text_;
  ScalarValue scratch_;
};

void Serialize(const Any* value, Output& out) {
  if (value == nullptr) {
    throw Lindrel::InvalidArgumentException("There is no SOAP form of a null value");
  }
  SoapWriter(out).WriteElement("obj", value, nullptr, kNamespaces);
  out.Flush();
}

}  // namespace

namespace SoapIo {

void AppendValue(std::string& text, std::string_view name, const Any* value, const TypeInfo* declared,
                 uint64_t flags) {
  Output out(text);
  SoapWriter writer(out);
  const Type* type = declared != nullptr ? ResolveType(declared) : nullptr;
  if ((flags & kFlagArray) != 0) {
    writer.WriteRepeated(name, value, type);
  } else {
    writer.WriteElement(name, value, type);
  }
}

}  // namespace SoapIo

std::string SerializeObjectToSoap(const Any* value, const Version* /*version*/) {
  std::string text;
  Output out(text);
  Serialize(value, out);
  return text;
}

void SerializeObjectToSoap(const Any* value, const Version* /*version*/, Lindrel::Writer& writer) {
  std::string buffer;
  Output out(buffer, &writer);
  Serialize(value, out);
}

}  // namespace Quelo
