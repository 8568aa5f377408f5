// Types made at run time: their values in SOAP and over a real call, their refusals, and unloading them
// while values of them live.

#include <gtest/gtest.h>

#include "quelo/dynamic_types.h"
#include "quelo/soap.h"
#include "quelo/soap_stub_adapter.h"
#include "testing_server.h"

namespace Quelo {
namespace {

// The description that the tests here make their types from: one enum, three data types of which
// the last is a fault, and one managed type. Types are found by name for the whole process, so
// each test has to unload its set before the next can use the same names. The order within data
// counts as well, since a base must stand before its child.
DynamicTypeSpecs PlotterSpecs() {
  DynamicTypeSpecs specs;
  specs.enums.push_back({"dyn.Colour", "DynColour", {"red", "green"}, ""});
  // Of the flags after a field's type, the first makes it an array (tags is filled as one) and the
  // third makes it a secret (pin is masked in ToString).
  specs.data.push_back({"dyn.Point",
                        "DynPoint",
                        "",
                        false,
                        {{"x", "int"},
                         {"label", "string", false, true},
                         {"tags", "string", true, true},
                         {"colour", "dyn.Colour", false, true},
                         {"pin", "string", false, true, true}},
                        ""});
  // Lists only z; the other fields come from its base, dyn.Point.
  specs.data.push_back({"dyn.Point3", "DynPoint3", "dyn.Point", false, {{"z", "long"}}, ""});
  specs.data.push_back({"dyn.Oops", "DynOops", "", true, {{"reason", "string"}}, ""});
  DynamicMethodSpec plot{"plot",       "Plot", "System.Anonymous", {{"at", "dyn.Point"}}, {"", "dyn.Point3"},
                         {"dyn.Oops"}, ""};
  specs.managed.push_back(
      {"dyn.Plotter", "DynPlotter", "", {{"last", "dyn.Point", false, true}}, {plot}, ""});
  return specs;
}

// Sets a field by name, over the records, as any bridge does.
template <typename T>
void SetField(Any* object, std::string_view name, const T& value) {
  const auto* type = static_cast<const DataType*>(object->_GetType());
  const Field* field = type->FindField(name);
  ASSERT_NE(field, nullptr) << name;
  // The setter comes from the type that declares the field, with the index in that type: x of a
  // Point3 is set through dyn.Point. It gets only an address, so T must be the exact stored type:
  // int32_t for int and for an enum, int64_t for long, std::string for string.
  field->owner->GetDataInfo().set(static_cast<DynamicData*>(object), field->index, &value);
}

// Fills every field, inherited ones included. The types must be loaded, because the lookup gives
// null after Unload and Create is called on its result unchecked.
Lindrel::Ref<DynamicData> NewPoint3(int32_t x, int64_t z) {
  Lindrel::Ref<DynamicData> point = static_cast<const DataType*>(FindTypeByName("dyn.Point3"))->Create();
  SetField(point.Get(), "x", x);
  // The angle brackets make the SOAP round trip depend on escaping.
  SetField(point.Get(), "label", std::string("a <label>"));
  SetField(point.Get(), "z", z);
  // An enum is set by its position: 1 is the second of red and green, so SOAP shows green.
  SetField(point.Get(), "colour", int32_t{1});
  SetField(point.Get(), "pin", std::string("1234"));
  const auto* type = static_cast<const DataType*>(point->_GetType());
  // get hands out the point's own array, not a copy: the element appended below appears in the
  // point's SOAP without a set.
  Lindrel::Ref<Any> tags;
  const Field* field = type->FindField("tags");
  field->owner->GetDataInfo().get(point.Get(), field->index, &tags);
  // The cast gives the temporary string an address. It lives only until the end of this statement,
  // so the array has to copy it during the call.
  static_cast<ValueArrayBase*>(tags.Get())
      ->AppendElement(&static_cast<const std::string&>(std::string("t1")));
  return point;
}

TEST(DynamicTypes, ValuesTravelInSoapAsCompiledInOnesDo) {
  Lindrel::Ref<DynamicTypes> types;
  CreateDynamicTypes(nullptr, PlotterSpecs(), types);
  ASSERT_EQ(types->GetTypes().size(), 5U);
  // The managed type comes first, though it is described last.
  EXPECT_STREQ(types->GetTypes()[0]->GetName(), "dyn.Plotter");

  // 1 << 40 does not fit in 32 bits, so a long cut down to an int on the way would fail the
  // comparison below.
  const Lindrel::Ref<DynamicData> point = NewPoint3(7, 1LL << 40);
  const std::string soap = SerializeObjectToSoap(point.Get(), nullptr);
  EXPECT_NE(soap.find("<colour>green</colour>"), std::string::npos) << soap;
  EXPECT_NE(soap.find("<tags>t1</tags>"), std::string::npos) << soap;
  // Only text goes in, so the reader has to find the dynamic type by the name written there.
  const Lindrel::Ref<Any> back = DeserializeObjectFromSoap(soap);
  EXPECT_TRUE(back->_IsEqual(point.Get(), false)) << soap;
  EXPECT_TRUE(point->_GetType()->IsA(FindTypeByName("dyn.Point")));
  EXPECT_EQ(point->ToString().find("1234"), std::string::npos)
      << "the secret is masked: " << point->ToString();
  const Lindrel::Ref<Any> copy(point->_Clone());
  EXPECT_TRUE(copy->_IsEqual(point.Get(), false));
  types->Unload();
}

// Serves the dynamic managed type: plots a point one higher, and raises the dynamic fault for x < 0.
class Plotter final : public DynamicManagedObject, public Lindrel::ObjectImpl {
 public:
  // Looked up anew on each call, so the object has a type only while the set is loaded.
  ManagedType* _GetType() const override { return static_cast<ManagedType*>(FindTypeByName("dyn.Plotter")); }
  MoRef* _GetRef() const override { return reference_.Get(); }
  void _InvokeDynamic(const ManagedMethod* method, const ArgVector& arguments,
                      Lindrel::Ref<Any>& result) override {
    EXPECT_STREQ(method->GetName(), "plot");
    const auto* at = static_cast<const DynamicData*>(arguments.at(0).Get());
    const Field* x = static_cast<const DataType*>(at->_GetType())->FindField("x");
    int32_t value = 0;
    x->owner->GetDataInfo().get(at, x->index, &value);
    if (value < 0) {
      Lindrel::Ref<DynamicData> oops = static_cast<const DataType*>(FindTypeByName("dyn.Oops"))->Create();
      SetField(oops.Get(), "reason", std::string("below zero"));
      // Throw leaves the method, so result stays unset when x is negative. The cast holds because
      // dyn.Oops is described as a fault.
      static_cast<MethodFault*>(oops.Get())->Throw();
    }
    result = NewPoint3(value + 1, 3);
  }

 private:
  // The same wire name and identifier as the client's reference, which is how the call finds this
  // object.
  const Lindrel::Ref<MoRef> reference_ = Lindrel::MakeRef<MoRef>("DynPlotter", "plotter");
};

TEST(DynamicTypes, ADynamicObjectAnswersCallsOverSoap) {
  Lindrel::Ref<DynamicTypes> types;
  CreateDynamicTypes(nullptr, PlotterSpecs(), types);
  Testing::SoapServer soap;
  soap.Server()->RegisterObject(Lindrel::MakeRef<Plotter>().Get());
  auto agent = Lindrel::Http::CreateHttpUserAgent(
      Lindrel::Http::CreateTCPConnectionSpec("localhost", soap.Port()).Get(), nullptr);
  auto adapter = CreateSoapStubAdapter(agent.Get(), "/sdk", nullptr, nullptr);
  const auto* plotter = static_cast<const ManagedType*>(FindTypeByName("dyn.Plotter"));
  const Lindrel::Ref<ManagedObject> stub =
      CreateStub(plotter, MakeMoRef(plotter, "plotter").Get(), adapter.Get(), nullptr);
  // No C++ class declares plot, so the test calls the stub's generic _Invoke with the method's
  // record.
  auto* call = dynamic_cast<StubImpl*>(stub.Get());
  ASSERT_NE(call, nullptr);

  ArgVector arguments{NewPoint3(41, 0)};
  Lindrel::Ref<Any> result;
  call->_Invoke(plotter->FindMethod("plot"), arguments, result);
  ASSERT_NE(result, nullptr);
  // x goes from 41 to 42 and z from 0 to 3, so the echoed argument would not pass.
  EXPECT_TRUE(result->_IsEqual(NewPoint3(42, 3).Get(), false));

  arguments[0] = NewPoint3(-1, 0);
  try {
    call->_Invoke(plotter->FindMethod("plot"), arguments, result);
    FAIL() << "no fault";
  } catch (const MethodFault::Exception& fault) {
    // With no C++ class for the fault either, it is caught as the base exception and told apart by
    // its type's name.
    EXPECT_STREQ(fault.GetFault()->_GetType()->GetName(), "dyn.Oops");
  }
  // Comes before Unload, while the type's record can still be used to make the reference.
  soap.Server()->UnregisterObject(MakeMoRef(plotter, "plotter").Get());
  types->Unload();
}

TEST(DynamicTypes, UnloadingLeavesLiveValuesWhole) {
  Lindrel::Ref<DynamicTypes> types;
  CreateDynamicTypes(nullptr, PlotterSpecs(), types);
  Lindrel::Ref<DynamicData> kept = NewPoint3(1, 2);
  const std::string before = SerializeObjectToSoap(kept.Get(), nullptr);
  types->Unload();
  // A second Unload must do no harm, nor must dropping the holder after it.
  types->Unload();
  types.Reset();
  EXPECT_EQ(FindTypeByName("dyn.Point3"), nullptr);
  EXPECT_EQ(FindTypeByWireName("DynPoint3"), nullptr);
  EXPECT_EQ(SerializeObjectToSoap(kept.Get(), nullptr), before) << "the value still knows its type";

  // The names may be made again, and many times over: the records of dropped types are freed.
  for (int round = 0; round < 300; ++round) {
    Lindrel::Ref<DynamicTypes> again;
    CreateDynamicTypes(nullptr, PlotterSpecs(), again);
    // The same name does not make the same type: kept still descends from the first dyn.Point, not
    // from this round's.
    EXPECT_FALSE(kept->_GetType()->IsA(FindTypeByName("dyn.Point")));
    // Without this the next round would be refused, as its names would still be taken.
    again->Unload();
  }
  EXPECT_STREQ(kept->_GetType()->GetName(), "dyn.Point3");
}

TEST(DynamicTypes, RefusesABadDescriptionWholly) {
  struct Case {
    const char* name;
    void (*spoil)(DynamicTypeSpecs&);
    // True where the name is taken by a type already loaded, which raises another exception than a
    // description wrong in itself.
    bool exists;
  };
  // data[0] is dyn.Point, data[1] dyn.Point3 and data[2] dyn.Oops. "A type twice" counts as a bad
  // argument, not as an existing type, because the clash lies within the description.
  const Case cases[] = {
      {"a known name", [](DynamicTypeSpecs& s) { s.data[0].name = "ixdal.MethodFault"; }, true},
      {"an unknown field type", [](DynamicTypeSpecs& s) { s.data[0].fields[0].type = "dyn.Nothing"; }, false},
      {"a field twice", [](DynamicTypeSpecs& s) { s.data[0].fields[1].name = "x"; }, false},
      {"a base after its child", [](DynamicTypeSpecs& s) { std::swap(s.data[0], s.data[1]); }, false},
      {"a compiled-in base with fields", [](DynamicTypeSpecs& s) { s.data[2].base = "ixdal.RuntimeFault"; },
       false},
      {"a data type from a fault", [](DynamicTypeSpecs& s) { s.data[1].base = "dyn.Oops"; }, false},
      {"an unknown version", [](DynamicTypeSpecs& s) { s.enums[0].version = "dyn.version.none"; }, false},
      {"a type twice", [](DynamicTypeSpecs& s) { s.data[1].name = "dyn.Point"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DynamicTypeSpecs specs = PlotterSpecs();
    c.spoil(specs);
    Lindrel::Ref<DynamicTypes> types;
    if (c.exists) {
      EXPECT_THROW(CreateDynamicTypes(nullptr, specs, types), Lindrel::AlreadyExistsException);
    } else {
      EXPECT_THROW(CreateDynamicTypes(nullptr, specs, types), Lindrel::InvalidArgumentException);
    }
    EXPECT_EQ(types, nullptr);
    // Even where the enum itself is described well, it must not stay behind when a later type is
    // refused.
    EXPECT_EQ(FindTypeByName("dyn.Colour"), nullptr) << "nothing was made";
  }
  // The unspoilt description is still accepted, so the refusals left none of its names taken.
  Lindrel::Ref<DynamicTypes> types;
  CreateDynamicTypes(nullptr, PlotterSpecs(), types);
  types->Unload();
}

}  // namespace
}  // namespace Quelo
