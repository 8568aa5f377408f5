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
  adapter->SetReferenceLookup([this](const Quelo::MoRef& reference, Lindrel::Ref<Quelo::ManagedObject>& out) {
    return LookupReference(reference, out);
  });
  adapter->Start();
  rollback.Dismiss();
  adapter_ = adapter;
}

// Waits with `lock` held until no stop is under way. False on one of the stopping browser's own
// workers, whose wait would never end: the stop waits for that worker.
bool XeraMobServer::AwaitStopEnd(std::unique_lock<std::mutex>& lock) {
  if (stopping_ && listener_->IsWorkerThread()) {
    return false;
  }
  stopEnded_.wait(lock, [this] { return !stopping_; });
  return true;
}

void XeraMobServer::Start(bool force) {
  std::unique_lock lock(mutex_);
  if (!AwaitStopEnd(lock)) {
    throw Lindrel::InvalidStateException(
        "The managed object browser is stopping and waits for this call; start it again once it has "
        "stopped");
  }
  if (adapter_ != nullptr) {
    return;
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
  listener_ = listener;
  started_.store(true, std::memory_order_release);
  XeraMgmtServer::GetInstance().RegisterService(endpoint_);
}

void XeraMobServer::Stop() {
  Lindrel::Ref<Quelo::DebugBrowseAdapter> adapter;
  bool onOwnWorker = false;
  {
    std::unique_lock lock(mutex_);
    if (!AwaitStopEnd(lock) || adapter_ == nullptr) {
      return;
    }
    // On one of the browser's workers the stop would wait for itself, so a pool thread finishes it once
    // this worker is done. Queued first, so that a pool that refuses it leaves the browser as it was.
    onOwnWorker = listener_->IsWorkerThread();
    if (onOwnWorker) {
      const Lindrel::Ref<Lindrel::System::ThreadPool> pool = Lindrel::Service::GetApp()->GetThreadPool();
      pool->QueueWorkItem([this, pool, running = adapter_] {
        const Lindrel::System::BlockingCall blocking(*pool);
        FinishStop(*running);
      });
    }
    if (endpoint_ != nullptr) {
      XeraMgmtServer::GetInstance().UnregisterService(endpoint_);
    }
    endpoint_ = nullptr;
    adapter = std::move(adapter_);
    stopping_ = true;
  }
  // Outside the mutex: stopping waits for the browser's workers, which may be asking for this very
  // server.
  if (!onOwnWorker) {
    FinishStop(*adapter);
  }
}

void XeraMobServer::FinishStop(Quelo::DebugBrowseAdapter& adapter) {
  const Platform::ScopeGuard ended([this] {
    {
      const std::lock_guard lock(mutex_);
      listener_ = nullptr;
      stopping_ = false;
      started_.store(false, std::memory_order_release);
    }
    stopEnded_.notify_all();
  });
  adapter.Stop();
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

bool XeraMobServer::LookupReference(const Quelo::MoRef& reference, Lindrel::Ref<Quelo::ManagedObject>& out) {
  auto* type = dynamic_cast<Quelo::ManagedType*>(Quelo::FindTypeByWireName(reference.GetTypeName()));
  if (type == nullptr) {
    return false;
  }
  const Lindrel::Ref<Quelo::StubAdapter> agent = XeraMgmtAccessChecker::GetInstance().GetCallerAgentAdapter();
  if (agent == nullptr) {
    return false;
  }
  out = Quelo::CreateStub(type, Lindrel::MakeRef<Quelo::MoRef>(reference.GetTypeName(), reference.GetValue()),
                          agent, nullptr);
  return out != nullptr;
}

}  // namespace Xera
