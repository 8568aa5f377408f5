/*
 * Answers SOAP posts for an adapter server. A request body is read into a call, the call gets the
 * session named by the caller's cookie or a new one, and both go to the server as an Activation,
 * which afterwards holds a fault or a result to write out. MakeSoapHandler wraps this in a
 * function for HTTP requests. Sessions live in the server's table, and one made for a call lasts
 * only if that call logged in.
 */
#include "soap_service.h"

#include "lindrel/format.h"
#include "lindrel/xml.h"
#include "quelo/runtime_fault.h"
#include "quelo/soap_envelope.h"

namespace Quelo {
namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusFault = 500;
constexpr int kStatusMethodNotAllowed = 405;
constexpr std::string_view kContentType = "text/xml; charset=utf-8";
constexpr std::string_view kInvalidArgumentFaultName = "ixdal.fault.InvalidArgument";

// The fault string of a fault: a runtime fault's text, or the fault's type.
std::string FaultText(const MethodFault& fault) {
  if (const auto* runtime = dynamic_cast<const RuntimeFault*>(&fault)) {
    return runtime->message;
  }
  return fault._GetType()->GetName();
}

// The API's fault for a bad argument when its library is loaded.
Lindrel::Ref<MethodFault> InvalidArgumentFault() {
  // An unknown name gives null, on which dynamic_cast yields null too; the answer then goes out
  // without a fault object.
  if (const auto* type = dynamic_cast<const DataType*>(FindTypeByName(kInvalidArgumentFaultName))) {
    Lindrel::Ref<DynamicData> fault = type->Create();
    return dynamic_cast<MethodFault*>(fault.Get());
  }
  return nullptr;
}

void AnswerFault(Lindrel::Http::HttpResponse& response, std::string_view code, std::string_view text,
                 const MethodFault* fault) {
  response.status = kStatusFault;
  response.headers.Add("Content-Type", std::string(kContentType));
  response.body = Soap::WriteFault(code, text, fault);
}

class SoapService {
 public:
  SoapService(AdapterServer* server, const Version* version, Lindrel::Service::Logger* logger)
      : server_(server), version_(version), logger_(logger) {}

  void Serve(const Lindrel::Http::HttpRequest& request, Lindrel::Http::HttpResponse& response) const {
    if (request.method != "POST") {
      response.status = kStatusMethodNotAllowed;
      response.headers.Add("Allow", "POST");
      return;
    }
    Soap::Call call;
    try {
      // The body is read before a session is looked up, so an unreadable request leaves the
      // session table untouched. Only a bad argument gets the API's own fault; other refusals
      // carry just the text.
      call = Soap::ReadCall(request.body);
    } catch (const Lindrel::InvalidArgumentException& refusal) {
      const Lindrel::Ref<MethodFault> fault = InvalidArgumentFault();
      AnswerFault(response, Soap::kClientFaultCode, refusal.GetMessage(), fault.Get());
      return;
    } catch (const Lindrel::Exception& refusal) {
      AnswerFault(response, Soap::kClientFaultCode, refusal.GetMessage(), nullptr);
      return;
    }
    bool madeSession = false;
    const Lindrel::Ref<Lindrel::Session> session = SessionOf(request, madeSession);
    // The arguments are moved away, but `call.method` is needed again for writing the result.
    const auto activation = Lindrel::MakeRef<Activation>(call.target, call.method, std::move(call.arguments),
                                                         call.context, session);
    server_->Dispatch(activation.Get());
    // Runs before the fault branch, so that a failed login also loses its session. A cookie set
    // here stays in a fault answer, as AnswerFault only adds headers.
    KeepSession(*session, madeSession, response);
    if (const MethodFault* fault = activation->GetFault()) {
      AnswerFault(response, Soap::kServerFaultCode, FaultText(*fault), fault);
      return;
    }
    response.status = kStatusOk;
    response.headers.Add("Content-Type", std::string(kContentType));
    response.body = Soap::WriteResult(*call.method, activation->GetResult(), version_);
  }

 private:
  // The caller's session by cookie, or a new one.
  Lindrel::Ref<Lindrel::Session> SessionOf(const Lindrel::Http::HttpRequest& request, bool& made) const {
    // Logins that idled out end now, also those whose callers never come back.
    server_->GetSessions()->Expire();
    // Expire has run, so the cookie of an idled-out login finds nothing; like an unknown cookie it
    // leads to a new session.
    if (const auto cookie = request.FindCookie(kSessionCookieName)) {
      if (Lindrel::Ref<Lindrel::Session> session = server_->GetSessions()->Find(*cookie)) {
        return session;
      }
    }
    made = true;
    return server_->GetSessions()->Create(request.clientAddress, request.binding.Get());
  }

  // A session made for this call stays only when the call logged in; it then gets its cookie.
  void KeepSession(Lindrel::Session& session, bool made, Lindrel::Http::HttpResponse& response) const {
    // A session found by cookie is left alone here, even if this call logged out.
    if (!made) {
      return;
    }
    if (!session.IsAuthenticated()) {
      server_->GetSessions()->End(session.GetId());
      return;
    }
    response.headers.Add("Set-Cookie",
                         Lindrel::Format("%1=%2; Path=/; HttpOnly", kSessionCookieName, session.GetId()));
    logger_->Verbose("A session of %1 logged in", session.GetClientAddress());
  }

  const Lindrel::Ref<AdapterServer> server_;
  // A raw pointer beside two owning references: the version must outlive the handler.
  const Version* const version_;
  const Lindrel::Ref<Lindrel::Service::Logger> logger_;
};

}  // namespace

Lindrel::Http::HttpHandler MakeSoapHandler(AdapterServer* server, const Version* version,
                                           Lindrel::Service::Logger* logger) {
  auto service = std::make_shared<const SoapService>(server, version, logger);
  // Copies of the handler share one service through the pointer, and Serve is const, so calls
  // leave its members unchanged.
  return [service](const Lindrel::Http::HttpRequest& request, Lindrel::Http::HttpResponse& response) {
    service->Serve(request, response);
  };
}

}  // namespace Quelo
