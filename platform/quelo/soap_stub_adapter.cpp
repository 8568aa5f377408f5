#include "quelo/soap_stub_adapter.h"

#include "lindrel/format.h"
#include "lindrel/xml.h"
#include "quelo/mo_ref.h"
#include "quelo/runtime_fault.h"
#include "quelo/soap_envelope.h"

namespace Quelo {
namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusFault = 500;

class SoapAdapter final : public SoapStubAdapter, public Lindrel::ObjectImpl {
 public:
  SoapAdapter(Lindrel::Http::HttpUserAgent* agent, std::string path, const Version* version,
              Lindrel::Service::Logger* logger, const SoapStubSettings& settings)
      : agent_(agent),
        path_(std::move(path)),
        version_(version),
        logger_(logger),
        retries_(settings.retries.value_or(0)) {}

  void Invoke(const MoRef* target, const ManagedMethod* method, const ArgVector& arguments,
              RequestContext* context, Lindrel::Ref<Any>& result) override {
    Soap::Call call;
    call.target = const_cast<MoRef*>(target);
    call.method = method;
    call.arguments = arguments;
    call.context = context;
    Lindrel::Http::HttpRequest request;
    request.method = "POST";
    request.target = path_;
    request.headers.Add("Content-Type", "text/xml; charset=utf-8");
    request.headers.Add("SOAPAction",
                        Lindrel::Format("\"urn:%1\"", version_ != nullptr ? version_->GetId() : ""));
    request.body = Soap::WriteCall(call, version_);
    const Lindrel::Http::HttpResponse response = Send(request, *method);
    Deliver(response, *method, result);
  }

  std::string GetServerIdentity() const override {
    const Lindrel::Http::ConnectionSpec* spec = agent_->GetConnectionSpec();
    return spec->GetPipePath().empty() ? Lindrel::Format("%1:%2%3", spec->GetHost(), spec->GetPort(), path_)
                                       : Lindrel::Format("%1%2", spec->GetPipePath(), path_);
  }

  Lindrel::Http::HttpUserAgent* GetUserAgent() const override { return agent_.Get(); }

 private:
  Lindrel::Http::HttpResponse Send(const Lindrel::Http::HttpRequest& request, const ManagedMethod& method) {
    for (int attempt = 0;; ++attempt) {
      try {
        return agent_->Send(request);
      } catch (const Lindrel::IOException& failure) {
        if (attempt >= retries_) {
          if (logger_ != nullptr) {
            logger_->Warning("SOAP call %1 to %2 failed: %3", method.GetName(), GetServerIdentity(),
                             failure.GetMessage());
          }
          throw;
        }
      }
    }
  }

  void Deliver(const Lindrel::Http::HttpResponse& response, const ManagedMethod& method,
               Lindrel::Ref<Any>& result) const {
    if (response.status != kStatusOk && response.status != kStatusFault) {
      throw Lindrel::IOException(Lindrel::Format("%1 answered HTTP %2 to %3", GetServerIdentity(),
                                                 response.status, method.GetName()));
    }
    Soap::Outcome outcome;
    try {
      outcome = Soap::ReadOutcome(response.body, method);
    } catch (const Lindrel::Xml::ParseException& refusal) {
      throw Lindrel::IOException(Lindrel::Format("%1 answered no SOAP to %2: %3", GetServerIdentity(),
                                                 method.GetName(), refusal.GetMessage()));
    }
    if (outcome.isFault) {
      if (outcome.fault == nullptr) {
        outcome.fault = Lindrel::MakeRef<RuntimeFault>(outcome.faultString);
      }
      outcome.fault->Throw();
    }
    result = std::move(outcome.result);
  }

  const Lindrel::Ref<Lindrel::Http::HttpUserAgent> agent_;
  const std::string path_;
  const Version* const version_;
  const Lindrel::Ref<Lindrel::Service::Logger> logger_;
  const int retries_;
};

}  // namespace

Lindrel::Ref<SoapStubAdapter> CreateSoapStubAdapter(Lindrel::Http::HttpUserAgent* agent, std::string path,
                                                    const Version* version, Lindrel::Service::Logger* logger,
                                                    const SoapStubSettings& settings) {
  if (agent == nullptr || path.empty() || path.front() != '/') {
    throw Lindrel::InvalidArgumentException("A SOAP stub adapter needs a user agent and a path from '/'");
  }
  return Lindrel::MakeRef<SoapAdapter>(agent, std::move(path), version, logger, settings);
}

Lindrel::Ref<MoRef> MakeMoRef(const ManagedType* type, std::string id) {
  if (type == nullptr) {
    throw Lindrel::InvalidArgumentException("A reference needs a managed type");
  }
  return Lindrel::MakeRef<MoRef>(type->GetWireName(), std::move(id));
}

Lindrel::Ref<MoRef> MakeMoRef(const ManagedType* type, std::string id, std::string_view serverIdentity) {
  if (serverIdentity.empty()) {
    throw Lindrel::InvalidArgumentException("A reference's server identity is empty");
  }
  return MakeMoRef(type, std::move(id));
}

}  // namespace Quelo
