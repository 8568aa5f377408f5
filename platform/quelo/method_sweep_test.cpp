// Every method and property of every loaded managed type, through its generated dispatcher and stub:
// the dispatcher unboxes the arguments and calls the stub's operation, the stub boxes them again for
// its adapter, and the adapter's result travels back the same way.

#include <gtest/gtest.h>

#include "kiv/base_types.h"
#include "quelo/quelo.h"
#include "quelo/soap.h"
#include "testing_values.h"

namespace Quelo {
namespace {

// Records the call that reaches it and answers with a value made for the method's result.
class Responder final : public virtual StubAdapter, public Lindrel::ObjectImpl {
 public:
  void Invoke(const MoRef* /*target*/, const ManagedMethod* method, const ArgVector& arguments,
              RequestContext* /*context*/, Lindrel::Ref<Any>& result) override {
    called = method;
    received = arguments;
    result = answer;
  }

  const ManagedMethod* called = nullptr;
  ArgVector received;
  Lindrel::Ref<Any> answer;
};

// Carries each argument and the result as SOAP text, as a client and a server would, then hands the call
// on.
class SoapRelay final : public virtual StubAdapter, public Lindrel::ObjectImpl {
 public:
  explicit SoapRelay(StubAdapter* next) : next_(next) {}

  void Invoke(const MoRef* target, const ManagedMethod* method, const ArgVector& arguments,
              RequestContext* context, Lindrel::Ref<Any>& result) override {
    ArgVector carried;
    for (int i = 0; i < static_cast<int>(arguments.size()); ++i) {
      const ParamInfo& param = method->GetParam(i);
      carried.push_back(Carry(arguments[i], *param.type, param.flags));
    }
    Lindrel::Ref<Any> answer;
    next_->Invoke(target, method, carried, context, answer);
    result = method->GetResultType() == nullptr
                 ? answer
                 : Carry(answer, *method->GetResultType(), method->GetResultFlags());
  }

 private:
  static Lindrel::Ref<Any> Carry(const Lindrel::Ref<Any>& value, const TypeInfo& type, uint64_t flags) {
    if (value == nullptr) {
      return nullptr;
    }
    const Type* declared = ResolveType(&type);
    if ((flags & kFlagArray) != 0) {
      declared = declared->GetArrayType();
    }
    return DeserializeObjectFromSoap(SerializeObjectToSoap(value, nullptr), declared);
  }

  Lindrel::Ref<StubAdapter> next_;
};

std::vector<const ManagedType*> ManagedTypes() {
  ResolveType(&gKivTaskTypeInfo);
  std::vector<const ManagedType*> types;
  for (Type* type : GetAllTypes()) {
    if (const auto* managed = dynamic_cast<const ManagedType*>(type)) {
      types.push_back(managed);
    }
  }
  return types;
}

ArgVector ArgumentsFor(const ManagedMethod& method, int seed) {
  ArgVector arguments;
  for (int i = 0; i < method.GetParamCount(); ++i) {
    const ParamInfo& param = method.GetParam(i);
    // Every other optional parameter is left out.
    const bool omitted = (param.flags & kFlagOptional) != 0 && (seed + i) % 2 == 0;
    arguments.push_back(omitted ? nullptr : Testing::MakeValue(*param.type, param.flags, seed + i));
  }
  return arguments;
}

Lindrel::Ref<Any> Call(const ManagedMethod& method, StubAdapter& adapter, const ArgVector& arguments) {
  const ManagedTypeInfo& info = method.GetOwner()->GetManagedInfo();
  Lindrel::Ref<MoRef> reference(new MoRef(method.GetOwner()->GetWireName(), "object-1"));
  Lindrel::Ref<ManagedObject> stub = CreateStub(method.GetOwner(), reference, &adapter, nullptr);
  EXPECT_EQ(stub->_GetType(), method.GetOwner());
  Lindrel::Ref<Any> result;
  info.invoke(stub, method.GetIndex(), arguments, result);
  return result;
}

void SweepAllMethods(bool overSoap) {
  int methods = 0;
  for (const ManagedType* type : ManagedTypes()) {
    for (const auto& method : type->GetMethods()) {
      SCOPED_TRACE(std::string(type->GetName()) + "." + method->GetName());
      ++methods;
      for (int seed = 0; seed < 2; ++seed) {
        Lindrel::Ref<Responder> responder(new Responder());
        if (method->ReturnsTask()) {
          responder->answer = new MoRef("Task", "task-" + std::to_string(seed));
        } else if (method->GetResultType() != nullptr) {
          responder->answer = Testing::MakeValue(*method->GetResultType(), method->GetResultFlags(), seed);
        }
        const ArgVector arguments = ArgumentsFor(*method, seed);
        Lindrel::Ref<StubAdapter> adapter = responder.Get();
        if (overSoap) {
          adapter = new SoapRelay(responder);
        }
        Lindrel::Ref<Any> result = Call(*method, *adapter, arguments);
        ASSERT_EQ(responder->called, method.get());
        ASSERT_EQ(responder->received.size(), arguments.size());
        for (size_t i = 0; i < arguments.size(); ++i) {
          EXPECT_TRUE(AreEqualAnysInt(responder->received[i], arguments[i], 0, false)) << "argument " << i;
          if (arguments[i] != nullptr && arguments[i]->_GetType()->GetKind() == kKindBoolean) {
            EXPECT_TRUE(responder->received[i] == BoolFactory::sTrue ||
                        responder->received[i] == BoolFactory::sFalse);
          }
        }
        EXPECT_TRUE(AreEqualAnysInt(result, responder->answer,
                                    method->ReturnsTask() ? 0 : method->GetResultFlags() & kKindMask, false));
      }
    }
  }
  EXPECT_GT(methods, 10);
}

TEST(MethodSweep, ArgumentsAndResultsPassUnchanged) { SweepAllMethods(false); }

TEST(MethodSweep, ArgumentsAndResultsSurviveSoap) { SweepAllMethods(true); }

// A null array result reaches the caller as an empty array, a null object or optional scalar stays
// null, and a missing required scalar is an error rather than a made-up value.
TEST(MethodSweep, AbsentResults) {
  for (const ManagedType* type : ManagedTypes()) {
    for (const auto& method : type->GetMethods()) {
      const TypeInfo* result = method->GetResultType();
      if (result == nullptr || method->ReturnsTask()) {
        continue;
      }
      SCOPED_TRACE(std::string(type->GetName()) + "." + method->GetName());
      Lindrel::Ref<Responder> responder(new Responder());
      const uint64_t flags = method->GetResultFlags();
      if (!IsObjectValued(*result, flags) && (flags & kFlagOptional) == 0) {
        EXPECT_THROW(Call(*method, *responder, ArgumentsFor(*method, 1)), Lindrel::InvalidArgumentException);
        continue;
      }
      Lindrel::Ref<Any> value = Call(*method, *responder, ArgumentsFor(*method, 1));
      if ((flags & kFlagArray) != 0) {
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(ArrayLength(value), 0);
      } else {
        EXPECT_EQ(value, nullptr);
      }
    }
  }
}

const ManagedMethod& Method(const char* type, const char* name) {
  ResolveType(&gKivTaskTypeInfo);
  return *static_cast<const ManagedType*>(FindTypeByName(type))->FindMethod(name);
}

TEST(MethodSweep, RefusedCalls) {
  Lindrel::Ref<Responder> responder(new Responder());
  const ManagedMethod& login = Method("kiv.SessionManager", "login");
  const ManagedTypeInfo& info = login.GetOwner()->GetManagedInfo();
  Lindrel::Ref<ManagedObject> stub = CreateStub(
      login.GetOwner(), Lindrel::Ref<MoRef>(new MoRef("SessionManager", "sm")), responder, nullptr);
  Lindrel::Ref<Any> result;

  // A required text that is missing, an argument of another type, a count that does not fit, and a
  // method index that the type lacks: each throws before anything is called.
  ArgVector missing{nullptr, new Primitive<std::string>("secret"), nullptr};
  EXPECT_THROW(info.invoke(stub, login.GetIndex(), missing, result), Lindrel::InvalidArgumentException);
  ArgVector mistyped{new Primitive<int32_t>(1), new Primitive<std::string>("secret"), nullptr};
  EXPECT_THROW(info.invoke(stub, login.GetIndex(), mistyped, result), Lindrel::TypeMismatchException);
  ArgVector shortened{new Primitive<std::string>("root")};
  EXPECT_THROW(info.invoke(stub, login.GetIndex(), shortened, result), Lindrel::InvalidArgumentException);
  EXPECT_THROW(info.invoke(stub, 99, {}, result), Lindrel::InvalidArgumentException);
  EXPECT_EQ(responder->called, nullptr);
}

TEST(MethodSweep, LocalAdapterReachesRegisteredObjects) {
  // A stub whose adapter is local dispatches to the object registered under the reference.
  const ManagedMethod& refresh = Method("kiv.host.NetworkSystem", "refresh");
  Lindrel::Ref<Responder> responder(new Responder());
  Lindrel::Ref<MoRef> reference(new MoRef("HostNetworkSystem", "networkSystem"));
  Lindrel::Ref<ManagedObject> target = CreateStub(refresh.GetOwner(), reference, responder, nullptr);
  Lindrel::Ref<LocalAdapter> local(new LocalAdapter());
  local->Register(target);
  Lindrel::Ref<ManagedObject> client = CreateStub(refresh.GetOwner(), reference, local, nullptr);
  Lindrel::Ref<Any> result;
  refresh.GetOwner()->GetManagedInfo().invoke(client, refresh.GetIndex(), {}, result);
  EXPECT_EQ(responder->called, &refresh);

  Lindrel::Ref<MoRef> unknown(new MoRef("HostNetworkSystem", "other"));
  Lindrel::Ref<ManagedObject> stray = CreateStub(refresh.GetOwner(), unknown, local, nullptr);
  EXPECT_THROW(refresh.GetOwner()->GetManagedInfo().invoke(stray, refresh.GetIndex(), {}, result),
               Lindrel::NotFoundException);
}

}  // namespace
}  // namespace Quelo
