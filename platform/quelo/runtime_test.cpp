// The runtime's own rules, on base types: loaders, lazy arrays, equality, enumerations, faults and
// the SOAP reader's refusals.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kiv/base_types.h"
#include "lindrel/xml.h"
#include "quelo/quelo.h"
#include "quelo/soap.h"
#include "quelo/soap_envelope.h"

namespace Quelo {
namespace {

using Kiv::Xera::Host::ClusterStatus;

// A namespace that arrives after the others, with one type, created by a callback that counts.
std::atomic<int> lateCalls{0};
const TypeInfo kLateInfo = {kKindData, "late.Thing", "LateThing", "ixdal.version.version0"};
const FieldInfo kNoFields[] = {{nullptr, nullptr, 0, nullptr, kFlagsEndOfList, nullptr}};
const DataTypeInfo kLateData = {&kLateInfo, &gIxdalDynamicDataTypeInfo, kNoFields, nullptr, nullptr, nullptr,
                                nullptr,    &ReflectNone::IsSet,        nullptr,   nullptr, nullptr, 0};
Type* lateTypes[1];

Type** RegisterLate(int32_t* count) {
  ++lateCalls;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets the other threads pile up
  Detail::StoreTypeSlot(&lateTypes[0], CreateDataObjectType(&kLateData));
  *count = 1;
  return lateTypes;
}

TEST(Loaders, LateLoaderRunsOnceWhateverThreadsAsk) {
  ResolveType(&gKivTaskTypeInfo);
  ASSERT_EQ(FindTypeByName("late.Thing"), nullptr);
  static TypeInfoLoader late("late", nullptr, &RegisterLate);
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  // By name, and as a class's type accessor reads its slot: neither sees the type missing while
  // another thread is still registering it.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const Type* type = i % 2 == 0 ? FindTypeByName("late.Thing") : Detail::LoadTypeSlot(&lateTypes[0]);
      found += type != nullptr ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(lateCalls.load(), 1);
  EXPECT_EQ(found.load(), 8);
  EXPECT_EQ(FindTypeByWireName("LateThing"), lateTypes[0]);
}

TEST(Loaders, VersionTablesLinkAcrossNamespaces) {
  ResolveType(&gKivTaskTypeInfo);
  const Version* kiv9 = FindVersionByIxdalName("kiv.version.version9");
  ASSERT_NE(kiv9, nullptr);
  EXPECT_STREQ(kiv9->GetLabel(), "9.0");
  EXPECT_TRUE(kiv9->Includes(FindVersionByIxdalName("ixdal.reflect.version.version2")));
  EXPECT_TRUE(kiv9->Includes(FindVersionByIxdalName("kiv.version.version1")));
  EXPECT_FALSE(kiv9->Includes(FindVersionByIxdalName("kiv.version.version10")));
  EXPECT_EQ(FindVersionByIxdalName("kiv.version.version14"), nullptr);
}

TEST(LazyArray, ConcurrentGettersShareOneArray) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 200; ++round) {
    Lindrel::Ref<ClusterStatus> status(new ClusterStatus());
    std::atomic<int> ready{0};
    std::vector<Array<std::string>*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kThreads) {
        }
        seen[i] = status->GetMemberUuid();
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    for (Array<std::string>* array : seen) {
      ASSERT_EQ(array, status->memberUuid.Get());
    }
    // The member holds the only reference: nothing leaked, nothing freed twice.
    EXPECT_EQ(status->memberUuid->GetRefCount(), 1);
  }
}

TEST(Reflection, PresenceOfArraysAndOptionals) {
  Lindrel::Ref<ClusterStatus> status(new ClusterStatus());
  const DataTypeInfo& info = status->_GetDataType()->GetDataInfo();
  const int memberUuid = 4;
  ASSERT_STREQ(info.fields[memberUuid].name, "memberUuid");
  EXPECT_FALSE(info.isSet(status, memberUuid));
  Lindrel::Ref<Any> array;
  info.get(status, memberUuid, &array);  // made on first use, and still absent
  EXPECT_EQ(ArrayLength(array), 0);
  EXPECT_FALSE(info.isSet(status, memberUuid));
  EXPECT_EQ(info.getPtr(status, memberUuid), nullptr);
  EXPECT_TRUE(info.isSet(status, 2));  // a required text, empty
  EXPECT_TRUE(info.isSet(status, 99));

  // `set` and `swap` narrow, and leave the field as it was on a mismatch.
  Lindrel::Ref<Any> wrong(new Primitive<int32_t>(3));
  EXPECT_THROW(info.set(status, memberUuid, &wrong), Lindrel::TypeMismatchException);
  EXPECT_THROW(info.swap(status, memberUuid, &wrong), Lindrel::TypeMismatchException);
  EXPECT_EQ(wrong->_GetType()->GetKind(), kKindInt);
  EXPECT_EQ(status->memberUuid.Get(), array.Get());
  EXPECT_THROW(info.get(status, 99, &array), Lindrel::InvalidArgumentException);

  Lindrel::Optional<std::string> uuid = "u-1";
  info.swap(status, 0, &uuid);
  EXPECT_EQ(status->uuid, "u-1");
  EXPECT_FALSE(uuid.has_value());
  info.clear(status, 0);
  EXPECT_FALSE(status->uuid.has_value());
}

TEST(Equality, UnsetLenientAndEmpty) {
  Lindrel::Ref<ClusterStatus> a(new ClusterStatus());
  Lindrel::Ref<ClusterStatus> b(new ClusterStatus());
  a->uuid = "u-1";
  // Lenient: what the other leaves unset matches; the other way round it does not.
  EXPECT_TRUE(a->_IsEqual(b, true));
  EXPECT_FALSE(b->_IsEqual(a, true));
  EXPECT_FALSE(a->_IsEqual(b, false));

  // Unset and the empty text differ, and the difference is reported once.
  b->uuid = "";
  a->uuid.reset();
  EXPECT_FALSE(AreEqualAnysInt(a, b, 0, false));
  PropertyDiffSet diffs;
  a->_DiffProperties(b, "status", diffs);
  ASSERT_EQ(diffs.GetChanged().size(), 1u);
  EXPECT_EQ(diffs.GetChanged()[0], "status.uuid");

  // A null and an empty array are equal.
  b->uuid.reset();
  b->GetMemberUuid();
  EXPECT_TRUE(AreEqualAnysInt(a, b, 0, false));

  // Nested values of different types are unequal without being asked to compare.
  Lindrel::Ref<Any> text(new Primitive<std::string>("1"));
  Lindrel::Ref<Any> number(new Primitive<int32_t>(1));
  EXPECT_FALSE(AreEqualAnysInt(text, number, 0, false));
  diffs = {};
  DiffAnyPropertiesInt(text, number, "value", "", 0, diffs);
  EXPECT_EQ(diffs.GetChanged().size(), 1u);
}

TEST(Enumerations, ConversionsAndRefusals) {
  using State = Kiv::TaskInfo::State;
  EnumType* type = GetEnumType<State>();
  ASSERT_NE(type, nullptr);
  const EnumFuncs& funcs = type->GetFuncs();
  Lindrel::Ref<Any> boxed(funcs.box(2));
  EXPECT_EQ(funcs.unbox(boxed), 2);
  EXPECT_STREQ(Kiv::TaskInfo::STATE_SUCCESS, "success");
  EXPECT_STREQ(type->ToText(2), "success");

  Lindrel::Ref<Array<std::string>> texts(new Array<std::string>({"error", "queued"}));
  Lindrel::Ref<Any> values(funcs.fromStringArray(texts, type));
  const auto& states = dynamic_cast<const Array<State>&>(*values).GetValues();
  EXPECT_EQ(states, (std::vector<State>{State::kError, State::kQueued}));
  Lindrel::Ref<Any> back;
  funcs.toStringArray(values, type, back);
  EXPECT_EQ(dynamic_cast<Array<std::string>&>(*back).GetValues(), texts->GetValues());

  Lindrel::Ref<Array<std::string>> unknown(new Array<std::string>({"queued", "lost"}));
  EXPECT_THROW(funcs.fromStringArray(unknown, type), Lindrel::InvalidArgumentException);
  EXPECT_THROW(type->ToText(4), Lindrel::InvalidArgumentException);
  Lindrel::Ref<Any> other(new Primitive<int32_t>(1));
  EXPECT_THROW(funcs.unbox(other), Lindrel::TypeMismatchException);
  Lindrel::Ref<Any> kept;
  EXPECT_THROW(funcs.toStringArray(other, type, kept), Lindrel::TypeMismatchException);
  EXPECT_EQ(kept, nullptr);
  // No value is refused too, rather than read through.
  EXPECT_THROW(funcs.unbox(nullptr), Lindrel::InvalidArgumentException);
  EXPECT_THROW(funcs.toStringArray(nullptr, type, kept), Lindrel::InvalidArgumentException);
  EXPECT_EQ(kept, nullptr);
  EXPECT_THROW(funcs.fromStringArray(nullptr, type), Lindrel::InvalidArgumentException);
}

TEST(Faults, ThrowCarriesTheFault) {
  Lindrel::Ref<Kiv::Fault::DuplicateDisks> fault(new Kiv::Fault::DuplicateDisks());
  fault->device = "naa.1";
  try {
    fault->ThrowInternal();
    FAIL() << "did not throw";
  } catch (const Kiv::Fault::XeraDiskFault::Exception& caught) {
    EXPECT_STREQ(caught.what(), "Fault cause: kiv.fault.DuplicateDisks\n");
    EXPECT_EQ(caught.GetFault(), fault.Get());
    EXPECT_EQ(fault->GetRefCount(), 2);
    try {
      caught.Throw();
    } catch (const MethodFault::Exception& again) {
      EXPECT_EQ(again.GetFault(), fault.Get());
      EXPECT_NE(dynamic_cast<const Kiv::Fault::DuplicateDisks::Exception*>(&again), nullptr);
    }
  }
  EXPECT_EQ(fault->GetRefCount(), 1);
  std::unique_ptr<Lindrel::Exception> made(fault->CreateException());
  EXPECT_NE(dynamic_cast<Kiv::Fault::KivFault::Exception*>(made.get()), nullptr);
}

// Each refusal is a ParseException that names what is wrong and where.
TEST(SoapReader, Refusals) {
  ResolveType(&gKivTaskTypeInfo);
  const std::string ns = "<obj xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ";
  // Values that hold values, legal at every level but too deep.
  std::string deep = ns + "xsi:type=\"KeyAnyValue\">";
  for (int i = 0; i < 70; ++i) {
    deep += "<value xsi:type=\"KeyAnyValue\">";
  }
  struct Case {
    const char* what;
    std::string document;
    const char* message;
  };
  const Case cases[] = {
      {"malformed", ns + "xsi:type=\"XeraHostIpConfig\"><upstreamIpAddress>", "Malformed XML"},
      {"doctype", "<!DOCTYPE obj [<!ENTITY e \"x\">]><obj/>", "DOCTYPE"},
      {"deep", deep, "nested deeper than 64"},
      {"unknown type", ns + "xsi:type=\"NoSuchType\"></obj>", "Unknown type NoSuchType"},
      {"no type", "<obj></obj>", "names no type"},
      {"unknown field", ns + "xsi:type=\"XeraHostIpConfig\"><colour>red</colour></obj>",
       "has no field colour"},
      {"wrong type", ns + "xsi:type=\"XeraHostDiskMapInfo\"><mapping xsi:type=\"XeraHostIpConfig\"/></obj>",
       "cannot stand for"},
      {"int out of range",
       ns + "xsi:type=\"XeraHostXeraDiskInfo\"><formatVersion>2147483648</formatVersion></obj>",
       "out of the range of an int"},
      {"not a number", ns + "xsi:type=\"XeraHostXeraDiskInfo\"><formatVersion>7x</formatVersion></obj>",
       "is not an int"},
      {"padding inside Base64", ns + "xsi:type=\"xsd:base64Binary\">AA=A</obj>", "is not Base64"},
      {"only padding", ns + "xsi:type=\"xsd:base64Binary\">====</obj>", "is not Base64"},
      {"unknown enumeration text", ns + "xsi:type=\"TaskInfo\"><state>lost</state></obj>", "no value of"},
      {"text in an object", ns + "xsi:type=\"XeraHostIpConfig\">stray</obj>", "Text is not allowed"},
      {"two roots", ns + "xsi:type=\"xsd:int\">1</obj>" + ns + "xsi:type=\"xsd:int\">2</obj>",
       "Malformed XML"},
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.what);
    try {
      DeserializeObjectFromSoap(refused.document);
      ADD_FAILURE() << "accepted";
    } catch (const Lindrel::Xml::ParseException& refusal) {
      const std::string message = refusal.GetMessage();
      EXPECT_NE(message.find(refused.message), std::string::npos) << message;
      EXPECT_NE(message.find("line "), std::string::npos) << message;
    }
  }
}

// A served object acts on every field of what it is handed, so a call refuses a data object, at any
// depth, that leaves out a required scalar, which would read as "" or 0. Objects, lists and optionals may
// be left out, and a value read on its own keeps a missing scalar at its default.
TEST(SoapReader, ACallsDataObjectsGiveTheirRequiredScalars) {
  ResolveType(&gKivTaskTypeInfo);
  const auto* type = static_cast<const ManagedType*>(FindTypeByName("kiv.host.XeraSystem"));
  Lindrel::Ref<Kiv::Host::ScsiDisk> disk(new Kiv::Host::ScsiDisk());
  disk->deviceName = "sda";
  disk->uuid = "0100";
  disk->capacity = new Kiv::Host::DiskDimensions::Lba();
  disk->capacity->blockSize = 512;
  Lindrel::Ref<DataArray<Kiv::Host::ScsiDisk>> disks(new DataArray<Kiv::Host::ScsiDisk>());
  disks->Append(disk);
  const Soap::Call call{
      new MoRef("HostXeraSystem", "xeraSystem"), type->FindMethod("addDisks"), {disks}, nullptr};
  const std::string whole = Soap::WriteCall(call, nullptr);
  EXPECT_EQ(Lindrel::NarrowToType<DataArray<Kiv::Host::ScsiDisk>>(Soap::ReadCall(whole).arguments[0].Get())
                ->GetSize(),
            1U);

  struct Case {
    const char* left;
    const char* message;
  };
  const Case cases[] = {
      {"<uuid>0100</uuid>", "<disk>: kiv.host.ScsiDisk lacks its required field uuid"},
      {"<deviceType></deviceType>", "kiv.host.ScsiDisk lacks its required field deviceType"},
      {"<blockSize>512</blockSize>",
       "<capacity>: kiv.host.DiskDimensions.Lba lacks its required field blockSize"},
  };
  for (const Case& lacking : cases) {
    SCOPED_TRACE(lacking.left);
    std::string document = whole;
    const size_t at = document.find(lacking.left);
    ASSERT_NE(at, std::string::npos) << document;
    document.erase(at, std::string_view(lacking.left).size());
    try {
      Soap::ReadCall(document);
      ADD_FAILURE() << "accepted";
    } catch (const Lindrel::Xml::ParseException& refusal) {
      EXPECT_NE(refusal.GetMessage().find(lacking.message), std::string::npos) << refusal.GetMessage();
    }
  }
  std::string value = SerializeObjectToSoap(disk, nullptr);
  value.erase(value.find("<uuid>0100</uuid>"), std::string_view("<uuid>0100</uuid>").size());
  EXPECT_EQ(Lindrel::NarrowToType<Kiv::Host::ScsiDisk>(DeserializeObjectFromSoap(value).Get())->uuid, "");
}

// The disks of an AddDisks_Task call whose one disk argument is `disk`; `within` goes into the method's
// element in place of the argument.
Lindrel::Ref<DataArray<Kiv::Host::ScsiDisk>> ReadDisks(const std::string& within) {
  const std::string document =
      "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><e:Body><AddDisks_Task xmlns=\"urn:kiv\">"
      "<_this type=\"HostXeraSystem\">xeraSystem</_this>" +
      within + "</AddDisks_Task></e:Body></e:Envelope>";
  return Lindrel::NarrowToType<DataArray<Kiv::Host::ScsiDisk>>(Soap::ReadCall(document).arguments[0].Get());
}

constexpr const char* kDisk =
    "<deviceName>sda</deviceName><deviceType>disk</deviceType><uuid>0100</uuid><lunType>disk</lunType>";

std::string Disk(const std::string& more) { return std::string("<disk>") + kDisk + more + "</disk>"; }

// Nil means absent, at any depth: an optional field is unset, an object or list null or empty, a list
// item is left out, and a whole argument is null. The prefix is any that names the XML Schema instance
// namespace, and nil is "true" or "1" as XML Schema has it.
TEST(SoapReader, NilIsAbsent) {
  ResolveType(&gKivTaskTypeInfo);
  const auto nils = ReadDisks(
      Disk("<canonicalName xsi:nil=\"true\"/><durableName xsi:nil=\"1\"/><alternateName xsi:nil=\"true\"/>"
           "<operationalState>ok</operationalState><operationalState xsi:nil=\" true \"/>"
           "<capacity xsi:nil=\"true\"></capacity>"));
  ASSERT_EQ(nils->GetSize(), 1U);
  const Kiv::Host::ScsiDisk& disk = *nils->Get(0);
  EXPECT_FALSE(disk.canonicalName.has_value());
  EXPECT_EQ(disk.durableName, nullptr);
  EXPECT_EQ(disk.alternateName, nullptr);
  EXPECT_EQ(ArrayLength(disk.operationalState), 1);
  EXPECT_EQ(disk.capacity, nullptr);

  struct Case {
    const char* what;
    std::string within;
    std::optional<std::string> canonicalName;  // of the one disk read
  };
  const Case cases[] = {
      {"another prefix, bound by the element around",
       "<disk xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">" + std::string(kDisk) +
           "<canonicalName i:nil=\"true\"/></disk>",
       std::nullopt},
      {"a prefix bound by an element that has ended",
       Disk("<displayName xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" i:nil=\"true\"/>"
            "<canonicalName i:nil=\"true\">c</canonicalName>"),
       "c"},
      {"a prefix of another namespace",
       Disk("<canonicalName xmlns:xsi=\"urn:other\" xsi:nil=\"true\">c</canonicalName>"), "c"},
      {"nil false", Disk("<canonicalName xsi:nil=\"false\">c</canonicalName>"), "c"},
      {"nil 0", Disk("<canonicalName xsi:nil=\"0\"></canonicalName>"), ""},
      {"a nil item of the list", Disk("") + "<disk xsi:nil=\"true\"/>", std::nullopt},
  };
  for (const Case& read : cases) {
    SCOPED_TRACE(read.what);
    const auto disks = ReadDisks(read.within);
    ASSERT_EQ(ArrayLength(disks), 1);
    EXPECT_EQ(disks->Get(0)->canonicalName, read.canonicalName);
  }
  EXPECT_EQ(ReadDisks("<disk xsi:nil=\"true\"/>"), nullptr);

  // On its own, a value whose root is nil is none; a fragment may leave the usual prefix undeclared.
  std::string value = SerializeObjectToSoap(&disk, nullptr);
  EXPECT_THROW(DeserializeObjectFromSoap("<obj xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                         "xsi:nil=\"true\"/>",
                                         disk._GetType()),
               Lindrel::Xml::ParseException);
  value.insert(value.rfind("</obj>"), "<canonicalName xsi:nil=\"true\"/>");
  value.erase(value.find(" xmlns:xsi="), value.find("xsi:type") - value.find(" xmlns:xsi=") - 1);
  EXPECT_FALSE(Lindrel::NarrowToType<Kiv::Host::ScsiDisk>(DeserializeObjectFromSoap(value).Get())
                   ->canonicalName.has_value());
}

// A required scalar sent as nil is lacking, and a nil element holds nothing.
TEST(SoapReader, NilRefusals) {
  ResolveType(&gKivTaskTypeInfo);
  std::string noUuid = Disk("");
  noUuid.replace(noUuid.find("<uuid>0100</uuid>"), 17, "<uuid xsi:nil=\"true\"/>");
  struct Case {
    std::string within;
    const char* message;
  };
  const Case cases[] = {
      {noUuid, "kiv.host.ScsiDisk lacks its required field uuid"},
      {Disk("<canonicalName xsi:nil=\"true\">c</canonicalName>"), "The nil <canonicalName> holds text"},
      {Disk("<durableName xsi:nil=\"true\"><scheme>x</scheme></durableName>"),
       "The nil <durableName> holds <scheme>"},
      {Disk("<canonicalName xsi:nil=\"yes\"/>"), "true or false, not \"yes\""},
      {Disk("<colour xsi:nil=\"true\"/>"), "has no field colour"},
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.within);
    try {
      ReadDisks(refused.within);
      ADD_FAILURE() << "accepted";
    } catch (const Lindrel::Xml::ParseException& refusal) {
      EXPECT_NE(refusal.GetMessage().find(refused.message), std::string::npos) << refusal.GetMessage();
    }
  }
  EXPECT_THROW(Soap::ReadCall("<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><e:Body><Logout>"
                              "<_this xsi:nil=\"true\"/></Logout></e:Body></e:Envelope>"),
               Lindrel::Xml::ParseException);
}

TEST(SoapReader, AnyValuesReferencesAndSubclasses) {
  ResolveType(&gKivTaskTypeInfo);
  Lindrel::Ref<Kiv::TaskInfo> info(new Kiv::TaskInfo());
  info->result = new Primitive<int64_t>(1LL << 40);
  info->task = new MoRef("Task", "task-7");
  Lindrel::Ref<Kiv::Fault::DuplicateDisks> fault(new Kiv::Fault::DuplicateDisks());
  fault->device = "";
  info->error = fault.Get();  // a subclass where a MethodFault is declared
  Lindrel::Ref<Any> back = DeserializeObjectFromSoap(SerializeObjectToSoap(info, nullptr));
  auto& read = dynamic_cast<Kiv::TaskInfo&>(*back);
  EXPECT_EQ(dynamic_cast<Primitive<int64_t>&>(*read.result).GetValue(), 1LL << 40);
  EXPECT_EQ(dynamic_cast<MoRef&>(*read.task).GetValue(), "task-7");
  auto& readFault = dynamic_cast<Kiv::Fault::DuplicateDisks&>(*read.error);
  EXPECT_EQ(readFault.device, "");  // set to the empty text, not unset

  // An array at the root, as the callers that cut the records out of `<obj>` write it.
  Lindrel::Ref<DataArray<Kiv::KeyValue>> array(new DataArray<Kiv::KeyValue>());
  array->Append(new Kiv::KeyValue());
  const std::string text = SerializeObjectToSoap(array, nullptr);
  EXPECT_EQ(text.substr(text.find('>') + 1), "<KeyValue><key></key><value></value></KeyValue></obj>");
  EXPECT_TRUE(AreEqualAnysInt(array, DeserializeObjectFromSoap(text), 1, false));
}

}  // namespace
}  // namespace Quelo

namespace Quelo {
namespace {

// The schema marks secrets apart from the flags; flag 0x200 marks one too.
TEST(Secrets, MarkedFieldsAndParameters) {
  ResolveType(&gKivTaskTypeInfo);
  const auto* sessions = static_cast<const ManagedType*>(FindTypeByName("kiv.SessionManager"));
  const ManagedMethod* login = sessions->FindMethod("login");
  EXPECT_FALSE(IsSecret(login->GetParam(0)));
  EXPECT_TRUE(IsSecret(login->GetParam(1)));
  EXPECT_EQ(login->GetParam(1).flags & kFlagSecret, 0u);
  const auto* session = static_cast<const DataType*>(FindTypeByName("kiv.UserSession"));
  EXPECT_TRUE(IsSecret(session->GetField(0)));
  EXPECT_FALSE(IsSecret(session->GetField(1)));
  const FieldInfo flagged = {"token", nullptr, 0, &gStringTypeInfo, kFlagSecret, "ixdal.version.version0"};
  EXPECT_TRUE(IsSecret(flagged));

  // The text form of a call masks secret arguments, and secrets inside the objects passed.
  const ArgVector arguments{new Primitive<std::string>("root"), new Primitive<std::string>("hunter2"),
                            nullptr};
  EXPECT_EQ(ArgumentsToString(*login, arguments),
            "login(userName = \"root\", password = (secret), locale = <unset>)");
  Lindrel::Ref<Kiv::UserSession> user(new Kiv::UserSession());
  user->key = "session-key";
  const std::string shown = ArgumentsToString(*login, {user.Get()});
  EXPECT_EQ(shown.find("session-key"), std::string::npos) << shown;
}

}  // namespace
}  // namespace Quelo
