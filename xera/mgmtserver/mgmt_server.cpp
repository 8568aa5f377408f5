#include "mgmt_server.h"

#include "access_checker.h"
#include "base/root.h"
#include "kiv/base_types.h"
#include "lindrel/app.h"
#include "pybrel/fault.h"
#include "pybrel/soap_service.h"
#include "quelo/activation.h"
#include "quelo/adapter_server.h"
#include "session_auth_data.h"

namespace Xera {
namespace {

constexpr const char* kSslView = "ssl";

Lindrel::Ref<Lindrel::Service::ConfigView> AppView(std::string_view path) {
  if (!Lindrel::Service::IsAppInitialized()) {
    return nullptr;
  }
  return Lindrel::Service::GetApp()->GetConfig()->GetView(path);
}

// A SOAP login of this server's service: a record of the checker's type, so that every question about
// a session finds the one kind of record; it has no host-agent session to end.
Lindrel::Ref<Lindrel::SessionAuthData> SoapLoginRecord(const std::string& user, Lindrel::Session& session) {
  return Lindrel::Ref<Lindrel::SessionAuthData>(
      new XeraMgmtSessionAuthData(user, session.GetClientAddress(), "", "", Lindrel::System::DateTime()));
}

}  // namespace

XeraMgmtServer::XeraMgmtServer()
    : logger_(Lindrel::Service::Logger::sDefaultLogger->CreateLogger("XeraMgmtServer")) {}

XeraMgmtServer& XeraMgmtServer::GetInstance() {
  static XeraMgmtServer* const instance = [] {
    auto* made = new XeraMgmtServer();
    made->IncRef();
    return made;
  }();
  return *instance;
}

bool XeraMgmtServer::Init(int32_t hostAgentPort) {
  // A port that no connection could use fails here, before anything is set up, and not at each later call.
  Pybrel::SoapConnection::CheckPort(hostAgentPort);
  InstallAdapterServer();
  Pybrel::SetSoapLoginAuthData(SoapLoginRecord);
  hostAgentPort_.store(hostAgentPort, std::memory_order_release);
  LoadDynamicTypes();
  LoadManagedObjects();
  return InitSsl();
}

// A server of our own gets the checker. So does one that another module made without any validator,
// since the validator that the daemon registers would otherwise guard nothing; a validator that is there
// already stays.
void XeraMgmtServer::InstallAdapterServer() {
  XeraMgmtAccessChecker& checker = XeraMgmtAccessChecker::GetInstance();
  Lindrel::Ref<Quelo::AdapterServer> server = Quelo::GetAdapterServer();
  if (server == nullptr) {
    server = Quelo::CreateDefaultAdapterServer();
    server->SetActivationValidator(&checker);
    Quelo::SetAdapterServer(server);
    return;
  }
  if (server->GetActivationValidator() == nullptr) {
    server->SetActivationValidator(&checker);
  }
}

bool XeraMgmtServer::InitSsl() {
  Lindrel::Ssl::InitSSL("");
  Lindrel::Ssl::SetVerifySSLCertificates(0);
  const Lindrel::Ref<Lindrel::Service::ConfigView> view = AppView(kSslView);
  if (view == nullptr) {
    sslReady_.store(true, std::memory_order_release);
    logger_->Info("Initialized xERA management server.");
    return true;
  }
  const std::string certificate = view->GetString("certificate");
  const std::string privateKey = view->GetString("privateKey");
  {
    const std::lock_guard lock(stateMutex_);
    certificatePath_ = certificate;
    privateKeyPath_ = privateKey;
    sslContext_ = nullptr;
  }
  if (certificate.empty() || privateKey.empty()) {
    logger_->Error("Failed to create ssl context, cert or key filename is empty");
    sslReady_.store(false, std::memory_order_release);
    return false;
  }
  Lindrel::Ref<Lindrel::Ssl::SSLContext> context;
  try {
    const auto key = Lindrel::Crypto::CreatePrivateKey(privateKey, "");
    const auto cert = Lindrel::Crypto::CreateCertificate(certificate, "");
    const auto store = Lindrel::Crypto::CreateKeyStore(key, cert, {});
    context = Lindrel::Ssl::CreateSSLContext(store, true);
  } catch (const Lindrel::Exception& failure) {
    logger_->Error("Failed to create key store, cert: '%1', privateKey: '%2', Ex: %3", certificate,
                   privateKey, Pybrel::DescribeException(failure));
    sslReady_.store(false, std::memory_order_release);
    return false;
  }
  {
    const std::lock_guard lock(stateMutex_);
    sslContext_ = context;
  }
  sslReady_.store(true, std::memory_order_release);
  logger_->Verbose("Initialized ssl context, cert: '%1', privateKey: '%2'", certificate, privateKey);
  logger_->Info("Initialized xERA management server.");
  return true;
}

void XeraMgmtServer::Exit() {
  std::set<std::string> registered;
  {
    const std::unique_lock lock(lock_);
    registered.swap(registered_);
  }
  for (const std::string& id : registered) {
    UnregisterObject(id);
  }
  Lindrel::Ref<Quelo::DynamicTypes> types;
  Lindrel::Ref<Pybrel::SoapConnection> connection;
  {
    const std::lock_guard lock(stateMutex_);
    types = std::move(dynamicTypes_);
    connection = std::move(localConnection_);
  }
  if (types != nullptr) {
    types->Unload();
  }
  logger_->Info("Exited xERA management server.");
}

Lindrel::Ref<Pybrel::SoapConnection> XeraMgmtServer::GetLocalConnection() {
  {
    const std::lock_guard lock(stateMutex_);
    if (localConnection_ != nullptr) {
      return localConnection_;
    }
  }
  Lindrel::Ref<Pybrel::SoapConnection> made = Connect();
  const std::lock_guard lock(stateMutex_);
  if (localConnection_ == nullptr) {
    localConnection_ = made;
  }
  return localConnection_;
}

Lindrel::Ref<Pybrel::SoapConnection> XeraMgmtServer::Connect() {
  // The connection logs in as the daemon's own account before the first call that needs a login.
  return Pybrel::SoapConnection::ConnectToLocalKivService(logger_, GetHostAgentPort());
}

}  // namespace Xera
