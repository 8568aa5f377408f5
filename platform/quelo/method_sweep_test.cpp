// Every method and property of every loaded managed type, through its generated dispatcher and stub:
// the dispatcher unboxes the arguments and calls the stub's operation, the stub boxes them again for
// its adapter, and the adapter's result travels back the same way. The asynchronous forms are driven
// likewise, and so are faults, thrown by the synchronous forms and delivered by the asynchronous ones.

#include <gtest/gtest.h>

#include <typeinfo>

#include "kiv/base_types.h"
#include "lindrel/xml.h"
#include "quelo/http.h"
#include "quelo/quelo.h"
#include "quelo/soap.h"
#include "quelo/soap_envelope.h"
#include "quelo/soap_stub_adapter.h"
#include "testing_calls.h"
#include "testing_values.h"

namespace Quelo {
namespace {

// Records the call that reaches it and answers with a value made for the method's result, or raises
// its fault.
class Responder final : public virtual StubAdapter, public Lindrel::ObjectImpl {
 public:
  void Invoke(const MoRef* /*target*/, const ManagedMethod* method, const ArgVector& arguments,
              RequestContext* /*context*/, Lindrel::Ref<Any>& result) override {
    called = method;
    received = arguments;
    if (fault != nullptr) {
      fault->Throw();
    }
    result = answer;
  }

  const ManagedMethod* called = nullptr;
  ArgVector received;
  Lindrel::Ref<Any> answer;
  Lindrel::Ref<MethodFault> fault;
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
    if (method->ReturnsTask()) {
      result = Carry(answer, gIxdalManagedObjectTypeInfo, 0);
    } else if (method->GetResultType() != nullptr) {
      result = Carry(answer, *method->GetResultType(), method->GetResultFlags());
    } else {
      result = answer;
    }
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

// Carries the whole call as a SOAP envelope and the answer or fault as a response envelope, as the
// adapter server and the SOAP stub adapter do, then hands the call on.
class EnvelopeRelay final : public virtual StubAdapter, public Lindrel::ObjectImpl {
 public:
  explicit EnvelopeRelay(StubAdapter* next) : next_(next) {}

  void Invoke(const MoRef* target, const ManagedMethod* method, const ArgVector& arguments,
              RequestContext* context, Lindrel::Ref<Any>& result) override {
    Soap::Call call{const_cast<MoRef*>(target), method, arguments, context};
    const Soap::Call read = Soap::ReadCall(Soap::WriteCall(call, nullptr));
    EXPECT_EQ(read.method, method);
    EXPECT_EQ(read.target->GetValue(), target->GetValue());
    Lindrel::Ref<Any> answer;
    std::string response;
    try {
      next_->Invoke(target, read.method, read.arguments, read.context, answer);
      response = Soap::WriteResult(*method, answer, nullptr);
    } catch (const MethodFault::Exception& fault) {
      response = Soap::WriteFault(Soap::kServerFaultCode, "fault", fault.GetFault());
    }
    Soap::Outcome outcome = Soap::ReadOutcome(response, *method);
    if (outcome.isFault) {
      ASSERT_NE(outcome.fault, nullptr) << response;
      outcome.fault->Throw();
    }
    result = outcome.result;
  }

 private:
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

// Answers the method as its adapter would: a task reference for a task method, else a value of the
// declared result.
Lindrel::Ref<Responder> ResponderFor(const ManagedMethod& method, int seed) {
  Lindrel::Ref<Responder> responder(new Responder());
  if (method.ReturnsTask()) {
    responder->answer = new MoRef("Task", "task-" + std::to_string(seed));
  } else if (method.GetResultType() != nullptr) {
    responder->answer = Testing::MakeValue(*method.GetResultType(), method.GetResultFlags(), seed);
  }
  return responder;
}

// The arguments arrived as they were given; booleans as the two shared boxes.
void ExpectReceived(const Responder& responder, const ManagedMethod& method, const ArgVector& arguments) {
  ASSERT_EQ(responder.called, &method);
  ASSERT_EQ(responder.received.size(), arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_TRUE(AreEqualAnysInt(responder.received[i], arguments[i], 0, false)) << "argument " << i;
    if (arguments[i] != nullptr && arguments[i]->_GetType()->GetKind() == kKindBoolean) {
      EXPECT_TRUE(responder.received[i] == BoolFactory::sTrue ||
                  responder.received[i] == BoolFactory::sFalse);
    }
  }
}

enum class Carrier { kNone, kValues, kEnvelopes };

void SweepAllMethods(Carrier carrier) {
  int methods = 0;
  for (const ManagedType* type : ManagedTypes()) {
    for (const auto& method : type->GetMethods()) {
      SCOPED_TRACE(std::string(type->GetName()) + "." + method->GetName());
      ++methods;
      for (int seed = 0; seed < 2; ++seed) {
        Lindrel::Ref<Responder> responder = ResponderFor(*method, seed);
        const ArgVector arguments = ArgumentsFor(*method, seed);
        Lindrel::Ref<StubAdapter> adapter = responder.Get();
        if (carrier == Carrier::kValues) {
          adapter = new SoapRelay(responder);
        } else if (carrier == Carrier::kEnvelopes) {
          adapter = new EnvelopeRelay(responder);
        }
        Lindrel::Ref<Any> result = Call(*method, *adapter, arguments);
        ExpectReceived(*responder, *method, arguments);
        EXPECT_TRUE(AreEqualAnysInt(result, responder->answer,
                                    method->ReturnsTask() ? 0 : method->GetResultFlags() & kKindMask, false));
      }
    }
  }
  EXPECT_GT(methods, 10);
}

TEST(MethodSweep, ArgumentsAndResultsPassUnchanged) { SweepAllMethods(Carrier::kNone); }

TEST(MethodSweep, ArgumentsAndResultsSurviveSoap) { SweepAllMethods(Carrier::kValues); }

TEST(MethodSweep, CallsAndResultsSurviveEnvelopes) { SweepAllMethods(Carrier::kEnvelopes); }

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

// A peer that answers every request with `body`, handed over as the HTTP user agent would.
class CannedPeer final : public Lindrel::Http::HttpUserAgent, public Lindrel::ObjectImpl {
 public:
  Lindrel::Http::HttpResponse Send(const Lindrel::Http::HttpRequest& /*request*/) override {
    Lindrel::Http::HttpResponse response;
    response.body = body;
    return response;
  }
  Lindrel::Http::CookieStore* GetCookieStore() const override { return cookies_.Get(); }
  Lindrel::Http::ConnectionSpec* GetConnectionSpec() const override { return spec_.Get(); }
  void CloseIdle() override {}

  std::string body;

 private:
  const Lindrel::Ref<Lindrel::Http::CookieStore> cookies_ = Lindrel::Http::CreateCookieStore();
  const Lindrel::Ref<Lindrel::Http::ConnectionSpec> spec_ =
      Lindrel::Http::CreateTCPConnectionSpec("localhost", 1);
};

// The response to `method` that holds `content`.
std::string Response(const ManagedMethod& method, std::string_view content) {
  std::string text = Soap::WriteResult(method, nullptr, nullptr);
  text.insert(text.find("</" + std::string(method.GetWireName()) + "Response>"), content);
  return text;
}

struct Answer {
  std::string content;
  const char* refusal;  // a part of the reader's error, or null where the answer fits
};

// Answers of each way to disagree with `method`, and the answers that fit it without a value.
std::vector<Answer> AnswersWithoutItsValue(const ManagedMethod& method) {
  constexpr const char* kNil = "<returnval xsi:nil=\"true\"/>";
  if (!method.ReturnsTask() && method.GetResultType() == nullptr) {
    constexpr const char* kNone = "A result arrived for a method without one";
    return {{"<returnval>x</returnval>", kNone},
            {"<returnval xsi:type=\"xsd:int\">1</returnval>", kNone},
            {"<returnval type=\"Task\">task-1</returnval>", kNone},
            {"<returnval xsi:nil=\"false\"></returnval>", kNone},
            {"", nullptr},
            {kNil, nullptr}};
  }
  std::vector<Answer> answers;
  const bool required = method.ReturnsTask() || IsRequired(method.GetResultFlags());
  const char* missing = required ? "the required result is missing" : nullptr;
  answers.push_back({"", missing});
  answers.push_back({kNil, missing});
  const uint64_t kind = method.ReturnsTask() ? kKindManaged : method.GetResultType()->kind;
  if (kind == kKindManaged) {
    answers.push_back({"<returnval xsi:type=\"xsd:int\">1</returnval>", "cannot stand for"});
    // A reference to an object of another managed type than the declared one, or than a task where the
    // method hands back a task (whose record may declare the task's own result instead).
    const TypeInfo* result = method.ReturnsTask() ? &gKivTaskTypeInfo : method.GetResultType();
    const Type* declared = result != nullptr && result->kind == kKindManaged ? ResolveType(result) : nullptr;
    for (const ManagedType* other :
         declared != nullptr ? ManagedTypes() : std::vector<const ManagedType*>()) {
      if (!other->IsA(declared) && FindTypeByWireName(other->GetWireName()) == other) {
        answers.push_back({"<returnval type=\"" + std::string(other->GetWireName()) + "\">x-1</returnval>",
                           "cannot stand for"});
        break;
      }
    }
  } else if (kind != kKindAny) {
    answers.push_back({"<returnval xsi:type=\"ManagedObjectReference\" type=\"Task\">task-1</returnval>",
                       "cannot stand for"});
  }
  return answers;
}

// Whatever a peer answers, the caller gets a value that fits the method or the reader's error, which the
// SOAP stub adapter throws as its I/O exception: a result to a method without one, none to a method with
// a required one, or one of another type. A nil result is no result.
TEST(MethodSweep, AnswersThatDoNotFitTheMethodAreRefused) {
  const Lindrel::Ref<CannedPeer> peer(new CannedPeer());
  const Lindrel::Ref<SoapStubAdapter> adapter = CreateSoapStubAdapter(peer.Get(), "/sdk", nullptr, nullptr);
  for (const ManagedType* type : ManagedTypes()) {
    for (const auto& method : type->GetMethods()) {
      for (const Answer& answer : AnswersWithoutItsValue(*method)) {
        SCOPED_TRACE(std::string(type->GetName()) + "." + method->GetName() + " answered " + answer.content);
        peer->body = Response(*method, answer.content);
        const ArgVector arguments = ArgumentsFor(*method, 0);
        if (answer.refusal == nullptr) {
          EXPECT_EQ(Soap::ReadOutcome(peer->body, *method).result, nullptr);
          Call(*method, *adapter, arguments);
          continue;
        }
        try {
          Soap::ReadOutcome(peer->body, *method);
          ADD_FAILURE() << "read";
        } catch (const Lindrel::Xml::ParseException& refusal) {
          EXPECT_NE(refusal.GetMessage().find(answer.refusal), std::string::npos) << refusal.GetMessage();
        }
        try {
          Call(*method, *adapter, arguments);
          ADD_FAILURE() << "called";
        } catch (const Lindrel::IOException& refusal) {
          EXPECT_NE(refusal.GetMessage().find(answer.refusal), std::string::npos) << refusal.GetMessage();
        }
      }
    }
  }
}

// How a sweep starts an asynchronous call.
enum class Start {
  kTypedForm,  // the stub's own asynchronous form, where its type has them; else `_StartInvoke_Task`
  kChecked,    // `_StartInvoke`
};

// Starts one call on a new stub and waits for its report, which must name the call's item.
void StartAndWait(const ManagedMethod& method, StubAdapter& adapter, const ArgVector& arguments, Start start,
                  Testing::CallOutcome& outcome) {
  Lindrel::Ref<MoRef> reference(new MoRef(method.GetOwner()->GetWireName(), "object-1"));
  Lindrel::Ref<ManagedObject> stub = CreateStub(method.GetOwner(), reference, &adapter, nullptr);
  auto* impl = Lindrel::NarrowToType<StubImpl>(stub.Get());
  Lindrel::Ref<Lindrel::System::ScheduledItem> item;
  const StartInvokeFn typed = GetStartInvoke(method.GetOwner());
  if (start == Start::kChecked) {
    impl->_StartInvoke(&method, arguments, outcome.Completion(), item);
  } else if (typed != nullptr) {
    typed(stub, method.GetIndex(), arguments, outcome.Completion(), item);
  } else {
    impl->_StartInvoke_Task(&method, arguments, outcome.Completion(), item);
  }
  ASSERT_NE(item, nullptr);
  // The stub may go before its call ends.
  stub.Reset();
  ASSERT_TRUE(outcome.Wait());
  EXPECT_EQ(outcome.Reports(), 1);
  EXPECT_EQ(outcome.Item(), item.Get());
}

// The asynchronous forms carry the same arguments, and hand over the result exactly as the adapter
// answered it: nothing is narrowed, an absent array stays absent, a task method's result is its task.
TEST(MethodSweep, AsynchronousFormsCarryArgumentsAndResults) {
  const Testing::ScopedApp app;
  for (const ManagedType* type : ManagedTypes()) {
    for (const auto& method : type->GetMethods()) {
      SCOPED_TRACE(std::string(type->GetName()) + "." + method->GetName());
      for (int seed = 0; seed < 2; ++seed) {
        for (const Start start : {Start::kTypedForm, Start::kChecked}) {
          Lindrel::Ref<Responder> responder = ResponderFor(*method, seed);
          const ArgVector arguments = ArgumentsFor(*method, seed);
          Testing::CallOutcome outcome;
          StartAndWait(*method, *responder, arguments, start, outcome);
          ExpectReceived(*responder, *method, arguments);
          EXPECT_EQ(outcome.Failure(), nullptr);
          EXPECT_EQ(outcome.Result(), responder->answer);
        }
      }
    }
  }
}

// A fault of the first type that the method declares, or of the base type.
Lindrel::Ref<MethodFault> FaultFor(const ManagedMethod& method) {
  const TypeInfo* const* declared = method.IsProperty() ? nullptr : method.GetMethodInfo()->faults;
  if (declared == nullptr || declared[0] == nullptr) {
    return new MethodFault();
  }
  Lindrel::Ref<DynamicData> fault = static_cast<DataType*>(ResolveType(declared[0]))->Create();
  return Lindrel::NarrowToType<MethodFault>(fault.Get());
}

// A fault the method declares (or the base fault for a method that declares none) reaches the caller
// unchanged: thrown by the synchronous form, and delivered by the asynchronous ones, of the same class
// and holding the same fault, with no result.
TEST(MethodSweep, FaultsAreThrownOrDelivered) {
  const Testing::ScopedApp app;
  for (const ManagedType* type : ManagedTypes()) {
    for (const auto& method : type->GetMethods()) {
      SCOPED_TRACE(std::string(type->GetName()) + "." + method->GetName());
      Lindrel::Ref<Responder> responder = ResponderFor(*method, 0);
      responder->fault = FaultFor(*method);
      const ArgVector arguments = ArgumentsFor(*method, 0);

      const std::type_info* thrown = nullptr;
      try {
        Call(*method, *responder, arguments);
      } catch (const MethodFault::Exception& fault) {
        thrown = &typeid(fault);
        EXPECT_EQ(fault.GetFault(), responder->fault);
      }
      ASSERT_NE(thrown, nullptr);
      // Through envelopes the fault arrives as a copy of its own class.
      const Lindrel::Ref<EnvelopeRelay> relay(new EnvelopeRelay(responder));
      try {
        Call(*method, *relay, arguments);
        ADD_FAILURE() << "no fault through envelopes";
      } catch (const MethodFault::Exception& fault) {
        EXPECT_EQ(typeid(fault), *thrown);
        EXPECT_TRUE(AreEqualAnysInt(fault.GetFault(), responder->fault, 0, false));
      }

      for (const Start start : {Start::kTypedForm, Start::kChecked}) {
        Testing::CallOutcome outcome;
        StartAndWait(*method, *responder, arguments, start, outcome);
        const auto* delivered = dynamic_cast<const MethodFault::Exception*>(outcome.Failure());
        ASSERT_NE(delivered, nullptr);
        EXPECT_EQ(typeid(*delivered), *thrown);
        EXPECT_EQ(delivered->GetFault(), responder->fault);
        EXPECT_EQ(outcome.Result(), nullptr);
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

// An absent required scalar is refused before the object is called; an absent object or list, required
// or not, passes on as null.
TEST(MethodSweep, AbsentArguments) {
  struct Case {
    const char* type;
    const char* method;
    bool refused;
  };
  const Case cases[] = {
      {"kiv.host.XeraSystem", "evacuateNode", true},  // an integer
      {"kiv.host.XeraSystem", "updateXera", false},   // a data object
      {"kiv.SessionManager", "terminate", false},     // a list of texts
      {"kiv.host.XeraSystem", "addDisks", false},     // a list of data objects
  };
  for (const Case& absent : cases) {
    SCOPED_TRACE(absent.method);
    const ManagedMethod& method = Method(absent.type, absent.method);
    Lindrel::Ref<Responder> responder(new Responder());
    Lindrel::Ref<ManagedObject> stub = CreateStub(
        method.GetOwner(), Lindrel::Ref<MoRef>(new MoRef(method.GetOwner()->GetWireName(), "object-1")),
        responder, nullptr);
    const ArgVector arguments(method.GetParamCount());
    Lindrel::Ref<Any> result;
    const auto invoke = [&] {
      method.GetOwner()->GetManagedInfo().invoke(stub, method.GetIndex(), arguments, result);
    };
    if (absent.refused) {
      EXPECT_THROW(invoke(), Lindrel::InvalidArgumentException);
      EXPECT_EQ(responder->called, nullptr);
    } else {
      invoke();
      EXPECT_EQ(responder->called, &method);
    }
  }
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
