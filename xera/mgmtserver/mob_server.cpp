#include "mob_server.h"

#include <unistd.h>

#include <filesystem>

#include "access_checker.h"
#include "base/root.h"
#include "base/scope_guard.h"
#include "lindrel/app.h"
#include "mgmt_server.h"
#include "pybrel/fault.h"
#include "pybrel/mo_manager.h"
#include "quelo/html_browse_pages.h"
#include "quelo/soap_stub_adapter.h"
#include "xera/storage_types.h"

namespace Xera {
namespace {

constexpr const char* kViewName = "XeraMobServer";
constexpr const char* kPipeDirectory = "/var/run/drumel/";
constexpr const char* kBrowserVersion = "xera.version.version10";
constexpr const char* kRootId = "xeraDebugSystem";

Lindrel::Ref<Lindrel::Service::ConfigView> BrowserView() {
  if (!Lindrel::Service::IsAppInitialized()) {
    return nullptr;
  }
  return Lindrel::Service::GetApp()->GetConfig()->GetView(kViewName);
}

}  // namespace

XeraMobServer::XeraMobServer(Lindrel::Ref<Lindrel::Service::ConfigView> view)
    : logger_(Lindrel::Service::Logger::sDefaultLogger->CreateLogger("XeraMobServer")),
      view_(std::move(view)),
      pages_(Quelo::CreateHtmlBrowsePages()) {}

XeraMobServer& XeraMobServer::GetInstance() {
  static XeraMobServer* const instance = [] {
    auto* made = new XeraMobServer(BrowserView());
    made->IncRef();
    return made;
  }();
  return *instance;
}

XeraMobServer::Settings XeraMobServer::ReadSettings() const {
  Settings settings;
  if (view_ != nullptr) {
    settings.enable = view_->GetBool("enable", settings.enable);
    settings.serviceName = view_->GetString("svcName", settings.serviceName);
    settings.port = view_->GetInt32("port", settings.port);
    settings.pipeName = view_->GetString("pipeName", settings.pipeName);
  }
  return settings;
}

// The listener, and the endpoint that publishes it, in `endpoint_`.
Lindrel::Ref<Lindrel::Http::HttpListener> XeraMobServer::MakeListener(const Settings& settings) {
  Lindrel::Ref<Lindrel::Http::HttpListener> listener;
  if (settings.port >= 1) {
    if (settings.port > UINT16_MAX) {
      throw Lindrel::InvalidArgumentException(
          Lindrel::Format("The browser's port %1 lies beyond 65535", settings.port));
    }
    listener = Lindrel::Http::CreateTCPListener(static_cast<uint16_t>(settings.port));
    const auto endpoint = Lindrel::MakeRef<Kiv::ProxyService::LocalServiceSpec>();
    endpoint->port = settings.port;
    endpoint_ = endpoint;
  } else {
    // The pipe's host path; the platform puts it under the root.
    const std::string path = kPipeDirectory + settings.pipeName;
    const std::string resolved = Platform::ResolvePath(path);
    // A socket left by an earlier run would refuse the bind.
    if (access(resolved.c_str(), F_OK) == 0) {
      unlink(resolved.c_str());
    }
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(resolved).parent_path(), ignored);
    listener = Lindrel::Http::CreatePipeListener(path);
    const auto endpoint = Lindrel::MakeRef<Kiv::ProxyService::NamedPipeServiceSpec>();
    endpoint->pipeName = path;
    endpoint_ = endpoint;
  }
  endpoint_->accessMode = Kiv::ProxyService::ACCESSMODE_HTTPSWITHREDIRECT;
  endpoint_->serviceNamespace = settings.serviceName;
  return listener;
}

void XeraMobServer::StartAdapter(const Settings& settings, Lindrel::Http::HttpListener* listener) {
  const Lindrel::Ref<Quelo::DebugBrowseAdapter> adapter =
      Quelo::CreateDebugBrowseAdapter(logger_, Quelo::GetAdapterServer(), listener,
                                      Quelo::FindVersionByIxdalName(kBrowserVersion), settings.serviceName);
  // A start that fails once the adapter exists stops it again, so the browser does not count as
  // started and the next start begins afresh.
  adapter->SetPages(pages_);
  Platform::ScopeGuard rollback([&] {
    try {
      adapter->Stop();
    } catch (const std::exception& failure) {
      logger_->Warning("Failed to stop the browser after a failed start: %1", failure.what());
    }
  });
  Quelo::ManagedType* rootType = Quelo::GetMoType<Kiv::Xera::XeraDebugSystem>();
  adapter->Configure(
      {Quelo::MakeMoRef(rootType, kRootId)},
      [this](const std::string& user, const std::string& password) { return Login(user, password); },
      [this](Lindrel::Session* session) { Logout(session); },
      [this](const std::string& id, Lindrel::Ref<Quelo::ManagedObject>& out) {
        return LookupManagedObject(id, out);
      },
      [this](Lindrel::Session* session) { return IsAuthenticated(session); });
  adapter->Start();
  rollback.Dismiss();
  adapter_ = adapter;
}

void XeraMobServer::Start(bool force) {
  const std::lock_guard lock(mutex_);
  if (adapter_ != nullptr) {
    return;
  }
  if (stopping_) {
    throw Lindrel::InvalidStateException(
        "The managed object browser is still stopping; start it again later");
  }
  Settings settings = ReadSettings();
  if (force) {
    settings.enable = true;
  }
  if (!settings.enable) {
    return;
  }
  const Lindrel::Ref<Lindrel::Http::HttpListener> listener = MakeListener(settings);
  StartAdapter(settings, listener);
  started_.store(true, std::memory_order_release);
  XeraMgmtServer::GetInstance().RegisterService(endpoint_);
}

void XeraMobServer::Stop() {
  Lindrel::Ref<Quelo::DebugBrowseAdapter> adapter;
  {
    const std::lock_guard lock(mutex_);
    if (adapter_ == nullptr) {
      return;
    }
    started_.store(false, std::memory_order_release);
    if (endpoint_ != nullptr) {
      XeraMgmtServer::GetInstance().UnregisterService(endpoint_);
    }
    endpoint_ = nullptr;
    adapter = std::move(adapter_);
    stopping_ = true;
  }
  // Outside the mutex: stopping waits for the browser's workers, which may be asking for this very
  // server (a stop from one of them returns at once and the adapter finishes on a thread of its own).
  const Platform::ScopeGuard done([this] {
    const std::lock_guard lock(mutex_);
    stopping_ = false;
  });
  adapter->Stop();
}

bool XeraMobServer::Login(const std::string& user, const std::string& password) {
  if (user != kBrowserUser) {
    logger_->Warning("User '%1' is forbidden!", user);
    return false;
  }
  return XeraMgmtAccessChecker::GetInstance().Authenticate(user, password);
}

void XeraMobServer::Logout(Lindrel::Session* session) {
  XeraMgmtAccessChecker::GetInstance().Logout(session);
}

bool XeraMobServer::IsAuthenticated(Lindrel::Session* session) {
  return session != nullptr && session->IsAuthenticated();
}

bool XeraMobServer::LookupManagedObject(const std::string& id, Lindrel::Ref<Quelo::ManagedObject>& out) {
  if (XeraMgmtServer::GetInstance().LookupManagedObject(id, out)) {
    return true;
  }
  try {
    Pybrel::PyMoManager::Instance().LookupManagedObject(id, out);
    return true;
  } catch (const Lindrel::NotFoundException&) {
    return false;
  } catch (const Lindrel::Exception& failure) {
    logger_->Warning("Failed to lookup managed object from Python MoManager: %1",
                     Pybrel::DescribeException(failure));
    return false;
  }
}

}  // namespace Xera
