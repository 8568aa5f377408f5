#pragma once

// The managed-object browser, run on demand: a debug-browse adapter on a loopback port or a pipe, whose
// logins are logins at the local host agent ("root" only), published through the agent's proxy service.
// Objects that live at the agent (the tasks that methods start there) are shown through the user's own
// session at the agent.
//
// Start and stop are serialised by the server's mutex, which is never held while waiting for the
// browser's workers: a stop marks the browser as stopping under the mutex and stops the adapter outside
// it. A start or stop that comes meanwhile waits until that stop has ended, then goes on. Until then the
// browser counts as started. One of the stopping browser's own workers cannot wait, as the stop waits
// for it: its stop returns at once and its start is refused with `Lindrel::InvalidStateException`.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "kiv/base_types.h"
#include "lindrel/config.h"
#include "lindrel/logger.h"
#include "quelo/debug_browse_adapter.h"

namespace Xera {

class XeraMobServer final : public Lindrel::ObjectImpl {
 public:
  // Made on first use with the view "XeraMobServer" of the application's configuration; never destroyed.
  static XeraMobServer& GetInstance();

  // Starts the browser when enabled by the configuration or `force`; nothing when it runs. A failure
  // leaves it stopped, so a retry starts afresh.
  void Start(bool force);
  // Returns once the browser has stopped, but on one of its own workers, which the stop waits for: the
  // stop is then finished on a thread of the pool once that worker is done (when the pool refuses the
  // work, its failure is thrown and the browser runs on).
  void Stop();
  // Never waits: true from the end of a start to the end of a stop.
  bool IsStarted() const { return started_.load(std::memory_order_acquire); }

  // The adapter's callbacks.
  bool Login(const std::string& user, const std::string& password);
  void Logout(Lindrel::Session* session);
  bool LookupManagedObject(const std::string& id, Lindrel::Ref<Quelo::ManagedObject>& out);
  // An object that this process does not serve, such as a task that a method started at the host
  // agent: a stub that reaches it at the agent in the browser user's login. False without a login or
  // for a reference that names no managed type.
  bool LookupReference(const Quelo::MoRef& reference, Lindrel::Ref<Quelo::ManagedObject>& out);
  bool IsAuthenticated(Lindrel::Session* session);

  // The only user that may log in to the browser.
  static constexpr const char* kBrowserUser = "root";

 private:
  explicit XeraMobServer(Lindrel::Ref<Lindrel::Service::ConfigView> view);

  struct Settings {
    bool enable = false;
    std::string serviceName = "/xera/mob";
    int32_t port = -1;
    std::string pipeName = "xera-mob-pipe";
  };
  Settings ReadSettings() const;
  Lindrel::Ref<Lindrel::Http::HttpListener> MakeListener(const Settings& settings);
  void StartAdapter(const Settings& settings, Lindrel::Http::HttpListener* listener);
  bool AwaitStopEnd(std::unique_lock<std::mutex>& lock);
  void FinishStop(Quelo::DebugBrowseAdapter& adapter);

  const Lindrel::Ref<Lindrel::Service::Logger> logger_;
  const Lindrel::Ref<Lindrel::Service::ConfigView> view_;
  const Lindrel::Ref<Quelo::BrowsePages> pages_;
  std::atomic<bool> started_{false};

  std::mutex mutex_;  // serialises start and stop; guards the members below
  std::condition_variable stopEnded_;
  Lindrel::Ref<Quelo::DebugBrowseAdapter> adapter_;     // set while started
  Lindrel::Ref<Lindrel::Http::HttpListener> listener_;  // the adapter's, until its stop has ended
  Lindrel::Ref<Kiv::ProxyService::EndpointSpec> endpoint_;
  bool stopping_ = false;
};

}  // namespace Xera
