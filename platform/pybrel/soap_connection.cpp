#include "pybrel/soap_connection.h"

#include <mutex>

#include "kiv/base_types.h"
#include "lindrel/app.h"
#include "lindrel/exception.h"
#include "quelo/http.h"
#include "quelo/soap_stub_adapter.h"
#include "service_login.h"

namespace Pybrel {
namespace {

constexpr const char* kPath = "/sdk";
constexpr const char* kVersion = "kiv.version.version13";
constexpr const char* kServiceInstanceId = "ServiceInstance";
constexpr const char* kPortKey = "plend/httpPort";
constexpr int32_t kDefaultPort = 80;
constexpr int kMaxPort = 65535;

}  // namespace

struct SoapConnection::Impl {
  std::mutex mutex;  // guards `adapter`; a leaf, never held while calling out
  Lindrel::Ref<Quelo::SoapStubAdapter> adapter;
};

SoapConnection::SoapConnection(std::string host, int port, Lindrel::Service::Logger* logger)
    : impl_(nullptr) {
  CheckPort(port);
  impl_ = new Impl();
  const Quelo::Version* version = Quelo::FindVersionByIxdalName(kVersion);
  if (version == nullptr) {
    delete impl_;
    throw Lindrel::InvalidStateException("The host agent's API version is not loaded");
  }
  try {
    // A cookie store of its own, so a login through this connection stays with it.
    Lindrel::Ref<Lindrel::Http::HttpUserAgent> agent = Lindrel::Http::CreateHttpUserAgent(
        Lindrel::Http::CreateTCPConnectionSpec(host.empty() ? "localhost" : host,
                                               static_cast<uint16_t>(port)),
        Lindrel::Http::CreateCookieStore());
    impl_->adapter = Lindrel::MakeRef<ServiceLoginAdapter>(
        Quelo::CreateSoapStubAdapter(agent, kPath, version, logger), logger);
  } catch (...) {
    delete impl_;
    throw;
  }
}

SoapConnection::~SoapConnection() { delete impl_; }

Lindrel::Ref<SoapConnection> SoapConnection::ConnectToLocalPlend(const std::string& host,
                                                                 Lindrel::Service::Logger* logger) {
  int32_t port = kDefaultPort;
  if (Lindrel::Service::IsAppInitialized()) {
    port = Lindrel::Service::GetApp()->GetConfig()->GetRootView()->GetInt32(kPortKey, kDefaultPort);
  }
  return Lindrel::Ref<SoapConnection>(new SoapConnection(host, port, logger));
}

Lindrel::Ref<SoapConnection> SoapConnection::ConnectToLocalKivService(Lindrel::Service::Logger* logger,
                                                                      int port) {
  return Lindrel::Ref<SoapConnection>(new SoapConnection("", port, logger));
}

void SoapConnection::CheckPort(int port) {
  if (port < 1 || port > kMaxPort) {
    throw Lindrel::InvalidArgumentException("The host agent's port must lie in 1..65535");
  }
}

Lindrel::Ref<Quelo::StubAdapter> SoapConnection::GetStubAdapter() const {
  std::lock_guard lock(impl_->mutex);
  return Lindrel::Ref<Quelo::StubAdapter>(impl_->adapter.Get());
}

Lindrel::Ref<Quelo::ManagedObject> SoapConnection::GetServiceInstance() const {
  Lindrel::Ref<Quelo::StubAdapter> adapter = GetStubAdapter();
  if (adapter == nullptr) {
    throw Lindrel::InvalidStateException("The connection to the host agent is closed");
  }
  Quelo::ManagedType* type = Quelo::GetMoType<Kiv::ServiceInstance>();
  return Quelo::CreateStub(type, Quelo::MakeMoRef(type, kServiceInstanceId), adapter, nullptr);
}

void SoapConnection::Disconnect() {
  Lindrel::Ref<Quelo::SoapStubAdapter> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    dropped = std::move(impl_->adapter);
  }
  if (dropped != nullptr) {
    // Stubs hold the adapter too; closing it makes their calls fail as well.
    Lindrel::NarrowToType<ServiceLoginAdapter>(dropped.Get())->Close();
    dropped->GetUserAgent()->CloseIdle();
  }
}

}  // namespace Pybrel
