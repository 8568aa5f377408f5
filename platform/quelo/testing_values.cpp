#include "testing_values.h"

namespace Quelo::Testing {
namespace {

void MakeScalar(uint64_t kind, const Type* type, int seed, ScalarValue& value) {
  switch (kind) {
    case kKindString:
      value.text = "text <" + std::to_string(seed) + "> & more";
      break;
    case kKindBoolean:
      value.flag = seed % 2 == 1;
      break;
    case kKindInt:
      value.number = seed * 7 - 3;
      break;
    case kKindLong:
      value.wide = int64_t{seed} << 33;
      break;
    case kKindFloat:
      value.real = static_cast<float>(seed) + 0.25f;
      break;
    case kKindDateTime:
      value.time = Lindrel::System::DateTime(int64_t{seed} * 1'000'123);
      break;
    case kKindBinary:
      value.bytes = {static_cast<uint8_t>(seed), 0, 0xff};
      break;
    default:
      value.number = seed % static_cast<const EnumType*>(type)->GetCount();
      break;
  }
}

Lindrel::Ref<Any> MakeElement(const Type* type, int seed, int depth) {
  switch (type->GetKind()) {
    case kKindAny:
      return new Primitive<int32_t>(seed);
    case kKindManaged:
      return new MoRef(type->GetWireName(), "object-" + std::to_string(seed));
    case kKindData:
    case kKindFault: {
      if (depth <= 0) {
        return nullptr;
      }
      const auto* data = static_cast<const DataType*>(type);
      if (data->GetDataInfo().create == nullptr) {
        // Where any data object may stand, a fault is one.
        data = static_cast<const DataType*>(ResolveType(&gIxdalMethodFaultTypeInfo));
      }
      Lindrel::Ref<DynamicData> object = data->Create();
      Fill(*object, seed + 1, depth - 1);
      return object.Get();
    }
    default: {
      ScalarValue value;
      MakeScalar(type->GetKind(), type, seed, value);
      return Values::Box(type->GetKind(), value, type);
    }
  }
}

}  // namespace

Lindrel::Ref<Any> MakeValue(const TypeInfo& info, uint64_t flags, int seed, int depth) {
  const Type* type = ResolveType(&info);
  if ((flags & kFlagArray) == 0) {
    return MakeElement(type, seed, depth);
  }
  Lindrel::Ref<Any> array = CreateArrayOf(type);
  for (int i = 0; i < 2; ++i) {
    Lindrel::Ref<Any> element = MakeElement(type, seed + i, depth);
    if (auto* objects = dynamic_cast<DataArrayBase*>(array.Get())) {
      if (element != nullptr) {
        objects->AppendAny(element.Get());
      }
    } else {
      const auto& box = dynamic_cast<const PrimitiveBase&>(*element);
      static_cast<ValueArrayBase*>(array.Get())->AppendElement(box.GetValueAddress());
    }
  }
  return array;
}

void SetField(DynamicData& object, const Field& field, int seed, int depth) {
  const FieldInfo& info = *field.info;
  const DataTypeInfo& owner = field.owner->GetDataInfo();
  Lindrel::Ref<Any> value = MakeValue(*info.type, info.flags, seed, depth);
  if (IsObjectValued(*info.type, info.flags)) {
    owner.set(&object, field.index, &value);
  } else {
    const auto& box = dynamic_cast<const PrimitiveBase&>(*value);
    owner.set(&object, field.index, box.GetValueAddress());
  }
}

void Fill(DynamicData& object, int seed, int depth) {
  int offset = 0;
  for (const Field& field : object._GetDataType()->GetAllFields()) {
    SetField(object, field, seed + offset++, depth);
  }
}

}  // namespace Quelo::Testing
