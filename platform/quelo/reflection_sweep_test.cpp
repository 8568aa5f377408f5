// Every data type of every loaded library, by reflection: fill, clone, compare, diff, text form and the
// SOAP round trip. A fault here is a fault of the generator or of the runtime, whichever type shows it.

#include <gtest/gtest.h>

#include "kiv/base_types.h"
#include "lindrel/writer.h"
#include "quelo/quelo.h"
#include "quelo/soap.h"
#include "testing_values.h"

namespace Quelo {
namespace {

std::vector<const DataType*> CreatableDataTypes() {
  // Naming a record keeps the base library linked, and with it its loaders.
  ResolveType(&gKivTaskInfoTypeInfo);
  std::vector<const DataType*> types;
  for (Type* type : GetAllTypes()) {
    const auto* data = dynamic_cast<const DataType*>(type);
    if (data != nullptr && data->GetDataInfo().create != nullptr) {
      types.push_back(data);
    }
  }
  return types;
}

bool ContainsPath(const PropertyDiffSet& diffs, const std::string& path) {
  for (const std::string& changed : diffs.GetChanged()) {
    if (changed == path || changed.starts_with(path + ".")) {
      return true;
    }
  }
  return false;
}

// Whether a field can hold two values that differ: not for an enumeration of one value or a type
// without fields.
bool CanChange(const FieldInfo& field) {
  const Type* type = ResolveType(field.type);
  if (const auto* enumeration = dynamic_cast<const EnumType*>(type)) {
    return enumeration->GetCount() > 1;
  }
  if (const auto* data = dynamic_cast<const DataType*>(type)) {
    return !data->GetAllFields().empty();
  }
  return true;
}

TEST(ReflectionSweep, CoversTheBaseLibrary) {
  // Every base type with fields is reached, so an empty sweep cannot pass.
  EXPECT_GT(CreatableDataTypes().size(), 60u);
  EXPECT_NE(FindTypeByName("kiv.TaskInfo"), nullptr);
}

// A new object: required scalars at zero, false, empty or 1970, optionals unset, objects and arrays
// absent. `swap` narrows as `set` does: a value of another class throws and changes nothing.
TEST(ReflectionSweep, NewObjectsStartEmptyAndSwapNarrows) {
  ScalarValue zero;
  for (const DataType* type : CreatableDataTypes()) {
    Lindrel::Ref<DynamicData> object = type->Create();
    for (const Field& field : type->GetAllFields()) {
      SCOPED_TRACE(std::string(type->GetName()) + "." + field.info->name);
      const FieldInfo& info = *field.info;
      const DataTypeInfo& owner = field.owner->GetDataInfo();
      if (!IsObjectValued(*info.type, info.flags)) {
        const bool optional = (info.flags & kFlagOptional) != 0;
        EXPECT_EQ(owner.isSet(object, field.index), !optional);
        if (!optional) {
          ScalarValue value;
          owner.get(object, field.index, value.Address(info.type->kind));
          EXPECT_TRUE(Values::AreEqual(info.type->kind, value.Address(info.type->kind),
                                       zero.Address(info.type->kind)));
        }
        continue;
      }
      EXPECT_EQ(owner.getPtr(object, field.index), nullptr);
      EXPECT_FALSE(owner.isSet(object, field.index));
      Lindrel::Ref<Any> value = Testing::MakeValue(*info.type, info.flags, 4);
      Lindrel::Ref<Any> held = value;
      owner.swap(object, field.index, &held);
      EXPECT_EQ(held.Get(), nullptr);
      if (info.type->kind == kKindAny) {
        continue;  // anything may stand there
      }
      Lindrel::Ref<Any> wrong(new Primitive<int32_t>(7));
      Lindrel::Ref<Any> offered = wrong;
      EXPECT_THROW(owner.swap(object, field.index, &offered), Lindrel::TypeMismatchException);
      EXPECT_EQ(offered.Get(), wrong.Get());
      Lindrel::Ref<Any> kept;
      owner.get(object, field.index, &kept);
      EXPECT_EQ(kept.Get(), value.Get());
    }
  }
}

TEST(ReflectionSweep, CloneIsEqualAndSharesNothing) {
  for (const DataType* type : CreatableDataTypes()) {
    SCOPED_TRACE(type->GetName());
    Lindrel::Ref<DynamicData> object = type->Create();
    Testing::Fill(*object, 5);
    Lindrel::Ref<Any> copy(object->_Clone());
    EXPECT_EQ(copy->_GetType(), type);
    EXPECT_TRUE(AreEqualAnysInt(object, copy, 0, false));
    PropertyDiffSet diffs;
    object->_DiffProperties(copy, "obj", diffs);
    EXPECT_TRUE(diffs.IsEmpty()) << diffs.GetChanged().front();
    for (const Field& field : type->GetAllFields()) {
      if (IsObjectValued(*field.info->type, field.info->flags)) {
        const void* mine = field.owner->GetDataInfo().getPtr(object, field.index);
        const void* theirs =
            field.owner->GetDataInfo().getPtr(static_cast<DynamicData*>(copy.Get()), field.index);
        if (mine != nullptr && field.info->type->kind != kKindManaged) {
          EXPECT_NE(mine, theirs) << field.info->name << " is shared with the copy";
        }
      }
    }
  }
}

TEST(ReflectionSweep, EachChangedFieldIsUnequalAndReported) {
  for (const DataType* type : CreatableDataTypes()) {
    Lindrel::Ref<DynamicData> object = type->Create();
    Testing::Fill(*object, 5);
    int seed = 5;  // as `Fill` gives them, so that an odd step flips every boolean
    for (const Field& field : type->GetAllFields()) {
      SCOPED_TRACE(std::string(type->GetName()) + "." + field.info->name);
      if (!CanChange(*field.info)) {
        ++seed;
        continue;
      }
      Lindrel::Ref<DynamicData> changed(static_cast<DynamicData*>(object->_Clone()));
      Testing::SetField(*changed, field, 1001 + seed++);
      EXPECT_FALSE(AreEqualAnysInt(object, changed, 0, false));
      PropertyDiffSet diffs;
      object->_DiffProperties(changed, "obj", diffs);
      // A fault's own fields are left out of its differences, so a fault changed within its type
      // shows none either.
      const bool holdsFault = field.info->type->kind == kKindFault && (field.info->flags & kFlagArray) == 0;
      EXPECT_EQ(ContainsPath(diffs, std::string("obj.") + field.info->name),
                !field.owner->IsFault() && !holdsFault);
    }
  }
}

TEST(ReflectionSweep, SoapRoundTripKeepsEveryValue) {
  for (const DataType* type : CreatableDataTypes()) {
    SCOPED_TRACE(type->GetName());
    Lindrel::Ref<DynamicData> object = type->Create();
    Testing::Fill(*object, 9);
    const std::string text = SerializeObjectToSoap(object, nullptr);
    Lindrel::StringWriter streamed;
    SerializeObjectToSoap(object, nullptr, streamed);
    EXPECT_EQ(streamed.GetText(), text);
    ASSERT_TRUE(text.starts_with("<obj ") && text.ends_with("</obj>")) << text;
    Lindrel::Ref<Any> back = DeserializeObjectFromSoap(text);
    EXPECT_EQ(back->_GetType(), type);
    EXPECT_TRUE(AreEqualAnysInt(object, back, 0, false)) << text;
    // An empty object reads back as one.
    Lindrel::Ref<DynamicData> empty = type->Create();
    EXPECT_TRUE(
        AreEqualAnysInt(empty, DeserializeObjectFromSoap(SerializeObjectToSoap(empty, nullptr)), 0, false));
  }
}

TEST(ReflectionSweep, TextFormNamesTheTypeAndMasksSecrets) {
  int secrets = 0;
  for (const DataType* type : CreatableDataTypes()) {
    SCOPED_TRACE(type->GetName());
    Lindrel::Ref<DynamicData> object = type->Create();
    Testing::Fill(*object, 3);
    auto isSecretText = [](const FieldInfo& field) {
      return IsSecret(field) && field.type->kind == kKindString && (field.flags & kFlagArray) == 0;
    };
    for (int index = 0; index < type->GetFieldCount(); ++index) {
      if (isSecretText(type->GetField(index))) {
        const std::string value = std::string("secret-") + type->GetField(index).name;
        type->GetDataInfo().set(object, index, &value);
      }
    }
    const std::string text = object->ToString();
    const std::string soap = SerializeObjectToSoap(object, nullptr);
    EXPECT_NE(text.find(type->GetName()), std::string::npos);
    for (int index = 0; index < type->GetFieldCount(); ++index) {
      const FieldInfo& field = type->GetField(index);
      if (isSecretText(field)) {
        ++secrets;
        const std::string value = std::string("secret-") + field.name;
        EXPECT_EQ(text.find(value), std::string::npos) << field.name << " shows in " << text;
        EXPECT_NE(text.find(std::string(field.name) + " = (secret)"), std::string::npos);
        EXPECT_NE(soap.find(value), std::string::npos) << "SOAP carries the secret as it is";
      }
    }
  }
  EXPECT_GT(secrets, 0);
}

}  // namespace
}  // namespace Quelo
