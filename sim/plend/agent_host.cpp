/*
 * Puts an Agent behind a TCP listener and makes SOAP connections to it on localhost, each with a
 * cookie store of its own so that a login stays with its connection.
 */
#include "simplend/agent_host.h"

#include "quelo/soap_stub_adapter.h"

namespace SimPlend {
namespace {

constexpr const char kPeerVersion[] = "kiv.version.version13";

}  // namespace

AgentHost::AgentHost(AgentSettings settings, uint16_t port)
    : agent_(std::move(settings)), listener_(Lindrel::Http::CreateTCPListener(port)) {
  // The handlers are in place before the listener starts to take requests.
  agent_.Serve(listener_);
  // A constructor that throws gets no destructor call, so the listener has to be stopped here.
  try {
    listener_->Start();
  } catch (...) {
    listener_->Stop();
    throw;
  }
}

AgentHost::~AgentHost() { listener_->Stop(); }

Lindrel::Ref<Quelo::StubAdapter> AgentHost::ConnectOverSoap() const {
  const Lindrel::Ref<Lindrel::Http::HttpUserAgent> userAgent = Lindrel::Http::CreateHttpUserAgent(
      Lindrel::Http::CreateTCPConnectionSpec("localhost", GetPort()), Lindrel::Http::CreateCookieStore());
  return Lindrel::Ref<Quelo::StubAdapter>(
      Quelo::CreateSoapStubAdapter(userAgent, kSoapPath, Quelo::FindVersionByIxdalName(kPeerVersion), nullptr)
          .Get());
}

}  // namespace SimPlend
