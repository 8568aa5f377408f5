#include "plendtesting/local_agent.h"

#include <sys/stat.h>

#include <random>
#include <stdexcept>
#include <string>

#include "base/root.h"
#include "connection_slot.h"
#include "lindrel/app.h"
#include "lindrel/config.h"

namespace PlendTesting {
namespace {

constexpr const char kUser[] = "xeramgmtd";
constexpr const char kUsersFile[] = "/etc/drumel/plend/users.json";
constexpr const char kPortKey[] = "plend/httpPort";

std::string MakePassword() {
  std::random_device device;
  return "pw-" + std::to_string(device()) + std::to_string(device());
}

}  // namespace

LocalAgent::LocalAgent() {
  const std::string password = MakePassword();
  SimPlend::AgentSettings settings;
  settings.passwords = {{kUser, password}};
  host_ = std::make_unique<SimPlend::AgentHost>(settings);

  // The users file must be the owner's alone, or the connection refuses to read it.
  Testing::WriteFile(kUsersFile, "{\"" + std::string(kUser) + "\": \"" + password + "\"}");
  if (chmod(Platform::ResolvePath(kUsersFile).c_str(), 0600) != 0) {
    throw std::runtime_error("cannot restrict the agent's users file");
  }

  const Lindrel::Ref<Lindrel::Service::Config> config = Lindrel::Service::CreateScratchConfig();
  config->GetRootView()->SetInt64(kPortKey, host_->GetPort());
  Lindrel::Service::InitApp(config);
}

// The pool's work ends first, then the connection that it may have called through, which the next agent's
// first call makes again.
LocalAgent::~LocalAgent() {
  Lindrel::Service::ShutdownApp();
  Lindrel::Ref<XeraMgmt::PlendConnection>& connection = XeraMgmt::PlendConnectionSlot();
  if (connection != nullptr) {
    connection->Disconnect();
    connection.Reset();
  }
}

std::vector<SimPlend::CallEntry> LocalAgent::TakeCalls() {
  std::vector<SimPlend::CallEntry> calls = GetAgent().Calls().Since(seen_);
  if (!calls.empty()) {
    seen_ = calls.back().sequence;
  }
  return calls;
}

}  // namespace PlendTesting
