// The host agent's binding as the runtime holds it: its two registrations in their order, the records
// behind its stubs and dispatchers, and the rules where its types leave the common pattern. Calls of
// every method, the task methods among them, in every form, are the method sweep's.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plend/agent_types.h"
#include "plend/perf_counter_types.h"

namespace Plend {
namespace {

using Quelo::ManagedType;

// Records the call that reaches it and answers with `answer`.
class Recorder final : public virtual Quelo::StubAdapter, public Lindrel::ObjectImpl {
 public:
  // Stands in for the remote side of a stub: it keeps the method and the arguments for Received
  // and hands the preset answer back through result. The target and the context are ignored, so a
  // test cannot learn from it which object was addressed.
  void Invoke(const Quelo::MoRef* /*target*/, const Quelo::ManagedMethod* method,
              const Quelo::ArgVector& arguments, Quelo::RequestContext* /*context*/,
              Lindrel::Ref<Quelo::Any>& result) override {
    const std::lock_guard lock(mutex_);
    called_ = method;
    received_ = arguments;
    result = answer;
  }

  // Copies both members under the lock, so the pair comes from one call and a later call does not
  // change it.
  std::pair<const Quelo::ManagedMethod*, Quelo::ArgVector> Received() const {
    const std::lock_guard lock(mutex_);
    return {called_, received_};
  }

  // Set by a test before the call, without the lock, and kept for later calls until it is
  // replaced. Left alone, it answers with null.
  Lindrel::Ref<Quelo::Any> answer;

 private:
  mutable std::mutex mutex_;
  const Quelo::ManagedMethod* called_ = nullptr;
  Quelo::ArgVector received_;
};

// The dot belongs to the prefix, so a longer first word that merely starts with the same letters
// does not count.
bool IsBinding(const std::string& name) { return name.starts_with("plend."); }

// The cast is unchecked: the name must be that of a registered managed type, not of a data object
// or an enumeration.
const ManagedType* Managed(const char* name) {
  return static_cast<const ManagedType*>(Quelo::FindTypeByName(name));
}

// Filters the process-wide type list down to the binding's names and remembers their positions,
// which shows both the order within each registration and that the agent's types come before the
// counters.
TEST(PlendBinding, EachFileRegistersItsTypesInItsOrder) {
  const std::vector<std::string> agent = {"plend.DVPortgroupInfo",      "plend.LogsvcManager.LogInfo",
                                          "plend.DebugManager",         "plend.QsrInternalSystem",
                                          "plend.PlendsvcDebugManager", "plend.PlendsvcManager",
                                          "plend.LogsvcManager",        "plend.PerfCounterManager",
                                          "plend.ServiceInstance",      "plend.TarlixManager"};
  const std::vector<std::string> counters = {
      "plend.perfCounter.Metadata",        "plend.perfCounter.Query.Info",
      "plend.perfCounter.Query.NamesInfo", "plend.perfCounter.Query.RegexInfo",
      "plend.perfCounter.QueryResult",     "plend.perfCounter.CounterType",
      "plend.perfCounter.Query",           "plend.perfCounter.Registry"};

  // Each callback creates its own types one after another, in the order given.
  std::vector<std::string> created;
  // Positions in the whole list, foreign types included; the gap check at the end needs them.
  std::vector<size_t> places;
  const std::vector<Quelo::Type*> all = Quelo::GetAllTypes();
  for (size_t i = 0; i < all.size(); ++i) {
    if (IsBinding(all[i]->GetName())) {
      created.push_back(all[i]->GetName());
      places.push_back(i);
    }
  }
  std::vector<std::string> expected = agent;
  expected.insert(expected.end(), counters.begin(), counters.end());
  EXPECT_EQ(created, expected);
  // Stops the test here on a wrong count, since front and back below need a vector that is not
  // empty.
  ASSERT_EQ(places.size(), expected.size());
  // Holds only when no foreign type sits between the binding's own: 18 types that start at
  // position 40 must end at 57, and 57 - 40 + 1 is 18.
  EXPECT_EQ(places.back() - places.front() + 1, places.size());

  // The accessors read the slots that the callbacks filled.
  EXPECT_STREQ(Quelo::GetDoType<DVPortgroupInfo>()->GetName(), "plend.DVPortgroupInfo");
  EXPECT_STREQ(Quelo::GetDoType<LogsvcManager::LogInfo>()->GetName(), "plend.LogsvcManager.LogInfo");
  EXPECT_STREQ(Quelo::GetMoType<TarlixManager>()->GetName(), "plend.TarlixManager");
  EXPECT_STREQ(Quelo::GetDoType<PerfCounter::Query::RegexInfo>()->GetName(),
               "plend.perfCounter.Query.RegexInfo");
  EXPECT_STREQ(Quelo::GetEnumType<PerfCounter::CounterType>()->GetName(), "plend.perfCounter.CounterType");
  EXPECT_STREQ(Quelo::GetMoType<PerfCounter::Registry>()->GetName(), "plend.perfCounter.Registry");
}

// Methods and properties of each managed type; every one has the asynchronous forms.
TEST(PlendBinding, ManagedTypesHaveTheirMethodsAndProperties) {
  // The first number of a pair counts methods, the second properties; both kinds come from the
  // same GetMethods list.
  const std::map<std::string, std::pair<int, int>> expected = {
      {"plend.DebugManager", {15, 0}},        {"plend.QsrInternalSystem", {2, 0}},
      {"plend.PlendsvcDebugManager", {1, 0}}, {"plend.PlendsvcManager", {7, 0}},
      {"plend.LogsvcManager", {2, 0}},        {"plend.PerfCounterManager", {1, 1}},
      {"plend.ServiceInstance", {2, 6}},      {"plend.TarlixManager", {5, 0}},
      {"plend.perfCounter.Query", {2, 1}},    {"plend.perfCounter.Registry", {3, 1}}};
  std::map<std::string, std::pair<int, int>> counted;
  for (const Quelo::Type* type : Quelo::GetAllTypes()) {
    const auto* managed = dynamic_cast<const ManagedType*>(type);
    if (managed == nullptr || !IsBinding(type->GetName())) {
      continue;
    }
    // The lookup creates the entry with two zeros, so a managed type without methods would still
    // appear in the comparison below.
    auto& [methods, properties] = counted[type->GetName()];
    for (const auto& method : managed->GetMethods()) {
      // The conditional yields one of the two counters itself, not a copy, so the increment lands
      // in the map.
      ++(method->IsProperty() ? properties : methods);
    }
    EXPECT_NE(Quelo::GetStartInvoke(managed), nullptr) << type->GetName();
  }
  // Comparing whole maps also catches a managed type that is missing or was added without an entry
  // above.
  EXPECT_EQ(counted, expected);
  EXPECT_STREQ(PlendsvcManager::METHOD_UPDATEXERAPROPERTY, "plend.PlendsvcManager.updateXeraProperty");
  EXPECT_STREQ(PerfCounter::Registry::METHOD_CREATEREGEXQUERY, "plend.perfCounter.Registry.createRegexQuery");
}

// The binding defines no version of its own. A result records "ixdal.version.version0" unless it is
// one of the binding's own types.
TEST(PlendBinding, VersionsAreTheBaseLibrarys) {
  for (const Quelo::Type* type : Quelo::GetAllTypes()) {
    if (!IsBinding(type->GetName())) {
      continue;
    }
    SCOPED_TRACE(type->GetName());
    EXPECT_TRUE(std::string(type->GetVersion()).starts_with("kiv.version.version"));
    const auto* managed = dynamic_cast<const ManagedType*>(type);
    if (managed == nullptr) {
      continue;
    }
    for (const auto& method : managed->GetMethods()) {
      if (method->IsProperty()) {
        // Properties are left out because the check dereferences the method's record, which the
        // next test allows to be null.
        continue;
      }
      const Quelo::ParamInfo& result = method->GetMethodInfo()->result;
      // A method without a result has a null type and so falls under the base version, as does one
      // that returns a type from outside the binding.
      const bool own = result.type != nullptr && IsBinding(result.type->name);
      EXPECT_STREQ(result.version, own ? "kiv.version.version1" : "ixdal.version.version0")
          << method->GetName();
    }
  }
}

// The tracing manager's methods start tasks of the agent: the records keep the declared results, while
// the operations hand back the task.
TEST(PlendBinding, TaskMethodsHandBackTheAgentsTask) {
  // Counted so that the checks in the branch below cannot pass merely because no method reached
  // them.
  int tasks = 0;
  for (const Quelo::Type* type : Quelo::GetAllTypes()) {
    const auto* managed = dynamic_cast<const ManagedType*>(type);
    if (managed == nullptr || !IsBinding(type->GetName())) {
      continue;
    }
    for (const auto& method : managed->GetMethods()) {
      // Compares type objects by address, which works because the accessor returns the very object
      // that the list holds.
      const bool tracing = type == Quelo::GetMoType<TarlixManager>();
      EXPECT_EQ(method->ReturnsTask(), tracing) << method->GetName();
      if (!tracing) {
        // A null record counts as flags 0, so entries without one pass this check instead of being
        // dereferenced.
        EXPECT_EQ(method->GetMethodInfo() == nullptr ? 0 : method->GetMethodInfo()->flags, 0u);
        continue;
      }
      ++tasks;
      const Quelo::MethodInfo& info = *method->GetMethodInfo();
      EXPECT_EQ(info.flags, 0x1u);
      EXPECT_TRUE(std::string(info.wireName).ends_with("_Task"));
      EXPECT_STREQ(info.privilege, "Global.ZORVServer");
      // The record keeps the declared result and not the task: none for the method at index 0, a
      // text for the others.
      EXPECT_EQ(info.result.type, method->GetIndex() == 0 ? nullptr : &Quelo::gStringTypeInfo);
      // Asserted before the names are read, as a list that ended early would have a null here. The
      // null at index 3 then marks the end after three faults.
      ASSERT_NE(info.faults[2], nullptr);
      EXPECT_STREQ(info.faults[0]->name, "kiv.fault.TaskInProgress");
      EXPECT_STREQ(info.faults[1]->name, "kiv.fault.InvalidState");
      EXPECT_STREQ(info.faults[2]->name, "kiv.fault.NotFound");
      EXPECT_EQ(info.faults[3], nullptr);
    }
  }
  // Agrees with the five methods that the count above expects of plend.TarlixManager.
  EXPECT_EQ(tasks, 5);

  // The stub narrows the answer to a reference; anything else is refused and leaves the holder alone.
  Lindrel::Ref<Recorder> agent(new Recorder());
  TarlixManagerStub stub(new Quelo::MoRef("PlendTarlixManager", "ha-tarlix"), agent, nullptr);
  Lindrel::Ref<Quelo::MoRef> vm(new Quelo::MoRef("VirtualMachine", "vm-7"));
  Lindrel::Ref<Quelo::MoRef> task;
  // A reference, as a started task would be answered; the stub has to pass it on through task.
  agent->answer = new Quelo::MoRef("Task", "task-9");
  stub.LoadTarlix(vm, "probe", task);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->GetValue(), "task-9");
  // A text cannot be narrowed to a reference, so the call throws before it assigns, and task still
  // holds task-9 from the call before.
  agent->answer = new Quelo::Primitive<std::string>("done");
  EXPECT_THROW(stub.GetTarlixVersion(vm, task), Lindrel::TypeMismatchException);
  EXPECT_EQ(task->GetValue(), "task-9");
}

// What the VM object monitor sends to announce itself: the path and an empty entry.
TEST(PlendBinding, APropertyWithoutValueTravelsAsAnEmptyEntry) {
  Lindrel::Ref<Recorder> agent(new Recorder());
  Lindrel::Ref<PlendsvcManagerStub> stub(new PlendsvcManagerStub(
      new Quelo::MoRef("PlendPlendsvcManager", "ha-internalsvc-plendsvcmgr"), agent, nullptr));
  // The recorder's answer stays null here, which the stub must accept for this call.
  stub->UpdateXeraProperty("vm.objectMonitor.init", nullptr);
  const auto [method, arguments] = agent->Received();
  ASSERT_NE(method, nullptr);
  EXPECT_STREQ(method->GetWireName(), "UpdateXeraProperty");
  // Asserted before the entries are indexed. A missing value still takes up its place, so the
  // array has two entries and not one.
  ASSERT_EQ(arguments.size(), 2u);
  EXPECT_EQ(Lindrel::NarrowToType<Quelo::Primitive<std::string>>(arguments[0].Get())->GetValue(),
            "vm.objectMonitor.init");
  EXPECT_EQ(arguments[1], nullptr);
}

// The lookup gives the property's place among its type's properties, or -1. The refused names
// cover one letter too many, a mere beginning, the empty name and a property that belongs to
// another type.
TEST(PlendBinding, PropertiesAreFoundByTheirWholeName) {
  struct Case {
    const char* type;
    const char* property;
    int index;
  };
  const Case cases[] = {
      {"plend.ServiceInstance", "debugManager", 0},  {"plend.ServiceInstance", "plendsvcManager", 2},
      {"plend.ServiceInstance", "logsvcManager", 4}, {"plend.ServiceInstance", "tarlixManager", 5},
      {"plend.ServiceInstance", "registry", -1},     {"plend.ServiceInstance", "debugManagers", -1},
      {"plend.ServiceInstance", "debug", -1},        {"plend.ServiceInstance", "", -1},
      {"plend.PerfCounterManager", "registry", 0},   {"plend.perfCounter.Query", "info", 0},
      {"plend.perfCounter.Registry", "query", 0},    {"plend.perfCounter.Registry", "info", -1},
  };
  for (const Case& each : cases) {
    const auto find = Managed(each.type)->GetManagedInfo().findProperty;
    // The pointer can be null, as the check after the loop shows for a type without properties, so
    // it is asserted before the call.
    ASSERT_NE(find, nullptr);
    // The lookup takes a pointer and a length, so the length is measured here: "debug" is passed
    // with 5 and must not match "debugManager", which has 12.
    EXPECT_EQ(find(each.property, std::char_traits<char>::length(each.property)), each.index)
        << each.type << " " << each.property;
  }
  EXPECT_EQ(Managed("plend.DebugManager")->GetManagedInfo().findProperty, nullptr);
  // Methods come before properties in the list: the registry has three methods at 0 to 2, so its
  // only property stands at index 3.
  EXPECT_EQ(Managed("plend.perfCounter.Registry")->GetMethods()[3]->GetPropertyInfo()->flags, 0x5u);
}

// Returns the paths at which b differs from a. The prefix is empty, so a path starts with the dot,
// as in ".numPorts".
std::vector<std::string> Diff(const Quelo::Any& a, const Quelo::Any& b) {
  Quelo::PropertyDiffSet diffs;
  a._DiffProperties(&b, "", diffs);
  return diffs.GetChanged();
}

// Each part starts from an equal clone and changes one field at a time, so that a failed
// comparison or an extra path points to that field.
TEST(PlendBinding, DataObjectsCompareAndDiffByTheirOwnFields) {
  Lindrel::Ref<DVPortgroupInfo> portgroup(new DVPortgroupInfo());
  portgroup->portgroupKey = "dvportgroup-12";
  Lindrel::Ref<DVPortgroupInfo> copy(static_cast<DVPortgroupInfo*>(portgroup->_Clone()));
  EXPECT_TRUE(portgroup->_IsEqual(copy, false));
  // The clone was equal until now, so this shows that an unset number differs from one set to 0.
  copy->numPorts = 0;
  EXPECT_FALSE(portgroup->_IsEqual(copy, false));
  EXPECT_EQ(Diff(*portgroup, *copy), std::vector<std::string>{".numPorts"});
  copy->portgroupKey = "dvportgroup-13";
  // Paths follow the order of the fields and not of the changes: numPorts was changed first but is
  // listed second.
  EXPECT_EQ(Diff(*portgroup, *copy), (std::vector<std::string>{".portgroupKey", ".numPorts"}));

  // The counter's kind is a field of the enumeration itself.
  PerfCounter::Metadata counter;
  Lindrel::Ref<PerfCounter::Metadata> gauge(static_cast<PerfCounter::Metadata*>(counter._Clone()));
  gauge->type = PerfCounter::CounterType::kGauge64;
  EXPECT_FALSE(counter._IsEqual(gauge, false));
  EXPECT_EQ(Diff(counter, *gauge), std::vector<std::string>{".type"});
  // Starts at a value that the read must replace, so the 1 below can only come from the getter.
  int32_t kind = -1;
  // Reads field 1, the type, through the generic record as a plain 32-bit number; kGauge64 is
  // stored as 1, the same number that "gauge64" parses to below.
  Quelo::GetDoType<PerfCounter::Metadata>()->GetDataInfo().get(gauge, 1, &kind);
  EXPECT_EQ(kind, 1);
  EXPECT_STREQ(PerfCounter::COUNTERTYPE_COUNTER64, "counter64");
  EXPECT_EQ(Quelo::GetEnumType<PerfCounter::CounterType>()->FromText("gauge64"), 1);

  // A selection without fields is equal to any other of its type; a names selection is set once it
  // names a counter, not merely once its array exists.
  PerfCounter::Query::Info info;
  // Two separate objects are compared, so the equality cannot come from their being the same
  // instance.
  EXPECT_TRUE(info._IsEqual(Lindrel::Ref<PerfCounter::Query::Info>(new PerfCounter::Query::Info()), false));
  PerfCounter::Query::NamesInfo names;
  const auto& glue = Quelo::GetDoType<PerfCounter::Query::NamesInfo>()->GetDataInfo();
  EXPECT_FALSE(glue.isSet(&names, 0));
  // Called only for its effect: the accessor creates the empty array on first use, and the field
  // must still count as unset.
  names.GetNames();
  EXPECT_FALSE(glue.isSet(&names, 0));
  // The pointer follows the same rule as isSet: it is null for an empty array although the array
  // exists.
  EXPECT_EQ(glue.getPtr(&names, 0), nullptr);
  // One name is enough to turn the same field from unset to set.
  names.GetNames()->Append("cpu.load");
  EXPECT_TRUE(glue.isSet(&names, 0));
  // This type's record has no clear function at all, so code that works through the record has to
  // test the pointer before calling it.
  EXPECT_EQ(Quelo::GetDoType<PerfCounter::Query::RegexInfo>()->GetDataInfo().clear, nullptr);
}

}  // namespace
}  // namespace Plend
