// The simulated host as one program: the host agent, serving SOAP at "/sdk" and its call record on a
// loopback port, beside the kernel directory on the device path, the data-protection daemon on its
// socket and the placement daemon's answers to decommissioning, all under the root (XERA_ROOT). It first
// writes the kernel's values from the host description (qsn_values.h), and refuses to start on a description
// that the host's libraries would refuse, that the kernel could not have, or whose advanced options the
// agent could not serve (simplend/advanced_options.h).
//   host-sim [--port N] [--task-retention SECONDS] [--decommissions answer|hold]
// With "hold" the placement daemon stops every decommission before its end, so that it runs until the
// provider cancels it.
// The users and their passwords come from the agent's users file (users.h), which it makes when the
// caller wrote none. Once both serve it prints where they are, one "name value" line each:
//   agent 127.0.0.1 <port>
//   directory <socket path>
//   dpd <socket path>
//   users <users file>
//   ready
// and runs until SIGINT or SIGTERM, then stops them and exits 0.

#include <signal.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/root.h"
#include "base/stop_signals.h"
#include "host_description.h"
#include "host_disks.h"
#include "qsn_values.h"
#include "simdpd/daemon.h"
#include "simoptions/options.h"
#include "simplacementd/daemon.h"
#include "simplend/advanced_options.h"
#include "simplend/agent_host.h"
#include "simtessr/engine.h"
#include "users.h"

namespace {

constexpr int kUsage = 2;
constexpr long kMaxPort = 65535;

struct Options {
  uint16_t port = 0;
  std::optional<std::chrono::seconds> taskRetention;
  bool holdDecommissions = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  return SimOptions::ForEachOption(argc, argv, [&](std::string_view option, const char* value) {
    long number = 0;
    if (option == "--port" && SimOptions::ParseNumber(value, kMaxPort, number)) {
      options.port = static_cast<uint16_t>(number);
    } else if (option == "--task-retention" && SimOptions::ParseNumber(value, LONG_MAX, number)) {
      options.taskRetention = std::chrono::seconds(number);
    } else if (option == "--decommissions" &&
               (std::string_view(value) == "answer" || std::string_view(value) == "hold")) {
      options.holdDecommissions = std::string_view(value) == "hold";
    } else {
      return false;
    }
    return true;
  });
}

// Reads the description as the host's libraries do, so that what they would refuse at each later call
// keeps the host from starting instead: a disk without a name that is a text, a capacity that is no count,
// a malformed node UUID.
void CheckDescription() {
  const std::string path = Platform::ResolvePath(SimHost::kHostDescriptionPath);
  Trunctl::Xera::Model::ReadHostDescription(path);
  Trunctl::Xera::Model::ReadHostDisks(path);
}

int Run(const Options& options, const sigset_t& stops) {
  // A fresh root has no /dev yet.
  std::filesystem::create_directories(std::filesystem::path(SimTessr::DevicePath()).parent_path());
  CheckDescription();
  SimHost::WriteQsnValues();
  SimPlend::ReadAdvancedOptions();
  const SimTessr::Engine directory;
  const SimDpd::Daemon protection;
  // Answers this node's and its disks' decommissioning, as the cluster's placement daemon would.
  SimPlacement::Daemon placement;
  if (options.holdDecommissions) {
    SimPlacement::Plan held;
    held.hold = true;
    placement.SetPlan(held);
  }

  SimPlend::AgentSettings settings;
  settings.passwords = SimHost::LoadOrMakeUsers();
  if (options.taskRetention.has_value()) {
    settings.taskRetention = *options.taskRetention;
  }
  const SimPlend::AgentHost agent(std::move(settings), options.port);

  std::printf("agent 127.0.0.1 %u\ndirectory %s\ndpd %s\nusers %s\nready\n", agent.GetPort(),
              directory.SocketPath().c_str(), protection.Path().c_str(),
              Platform::ResolvePath(SimHost::kUsersPath).c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stops, &received);
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--port N] [--task-retention SECONDS] [--decommissions answer|hold]\n",
                 argv[0]);
    return kUsage;
  }
  const sigset_t stops = Platform::BlockStopSignals();
  try {
    return Run(options, stops);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "host-sim: %s\n", failure.what());
    return EXIT_FAILURE;
  }
}
