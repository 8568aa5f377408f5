#include "text_form.h"

#include "quelo/dynamic_data.h"
#include "quelo/managed_object.h"
#include "quelo/mo_ref.h"

namespace Quelo {
namespace {

constexpr std::string_view kSecret = "(secret)";

void Indent(std::string& out, int indent) { out.append(static_cast<size_t>(indent) * 3, ' '); }

void AppendScalar(std::string& out, uint64_t kind, const void* value, const Type* type) {
  if (kind == kKindString) {
    out += '"';
    out += *static_cast<const std::string*>(value);
    out += '"';
  } else {
    Values::AppendText(out, kind, value, type);
  }
}

void AppendField(std::string& out, const DynamicData& object, const Field& field, int indent) {
  const FieldInfo& info = *field.info;
  const DataTypeInfo& owner = field.owner->GetDataInfo();
  Indent(out, indent);
  out += info.name;
  out += " = ";
  if (IsSecret(info)) {
    out += kSecret;
    return;
  }
  const void* value = owner.getPtr(&object, field.index);
  if (IsObjectValued(*info.type, info.flags)) {
    AppendTextForm(out, static_cast<const Any*>(value), indent);
  } else if (value == nullptr) {
    out += "<unset>";
  } else {
    AppendScalar(out, info.type->kind, value,
                 info.type->kind == kKindEnum ? ResolveType(info.type) : nullptr);
  }
}

void AppendData(std::string& out, const DynamicData& object, int indent) {
  const DataType* type = object._GetDataType();
  out += '(';
  out += type->GetName();
  out += ") {";
  const std::vector<Field>& fields = type->GetAllFields();
  for (size_t i = 0; i < fields.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    AppendField(out, object, fields[i], indent + 1);
  }
  out += '\n';
  Indent(out, indent);
  out += '}';
}

void AppendArray(std::string& out, const ArrayBase& array, int indent) {
  out += '(';
  out += array.GetElementType()->GetName();
  out += ") [";
  const auto* values = dynamic_cast<const ValueArrayBase*>(&array);
  const auto* objects = dynamic_cast<const DataArrayBase*>(&array);
  for (size_t i = 0; i < array.GetSize(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    Indent(out, indent + 1);
    if (objects != nullptr) {
      AppendTextForm(out, objects->GetItem(i), indent + 1);
    } else {
      ScalarValue element;
      void* slot = element.Address(values->GetElementKind());
      values->GetElement(i, slot);
      AppendScalar(out, values->GetElementKind(), slot, array.GetElementType());
    }
  }
  out += array.GetSize() == 0 ? "]" : "\n";
  if (array.GetSize() != 0) {
    Indent(out, indent);
    out += ']';
  }
}

}  // namespace

void AppendTextForm(std::string& out, const Any* value, int indent) {
  if (value == nullptr) {
    out += "<unset>";
  } else if (const auto* data = dynamic_cast<const DynamicData*>(value)) {
    AppendData(out, *data, indent);
  } else if (const auto* array = dynamic_cast<const ArrayBase*>(value)) {
    AppendArray(out, *array, indent);
  } else if (const auto* primitive = dynamic_cast<const PrimitiveBase*>(value)) {
    AppendScalar(out, primitive->GetValueKind(), primitive->GetValueAddress(), primitive->_GetType());
  } else if (const auto* reference = dynamic_cast<const MoRef*>(value)) {
    out += "'" + reference->GetTypeName() + ":" + reference->GetValue() + "'";
  } else {
    out += value->ToString();
  }
}

std::string ArgumentsToString(const ManagedMethod& method, const ArgVector& arguments) {
  std::string text = method.GetName();
  text += '(';
  for (size_t i = 0; i < arguments.size(); ++i) {
    text += i == 0 ? "" : ", ";
    const bool known = static_cast<int>(i) < method.GetParamCount();
    text += known ? method.GetParam(static_cast<int>(i)).name : "?";
    text += " = ";
    if (known && IsSecret(method.GetParam(static_cast<int>(i)))) {
      text += kSecret;
    } else {
      AppendTextForm(text, arguments[i].Get(), 0);
    }
  }
  text += ')';
  return text;
}

}  // namespace Quelo
