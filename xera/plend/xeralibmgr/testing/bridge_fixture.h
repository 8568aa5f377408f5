#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/faults.h"
#include "lindrel/logger.h"
#include "testing/support.h"
#include "xeralib/xera_info.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc::Testing {

// A bridge over the process's storage-control library, started from `host` in a root of its own, with every
// log line collected. The library's calls are read back in order through their fault points.
class BridgeTest : public ::testing::Test {
 protected:
  explicit BridgeTest(std::string_view host) {
    ::Testing::WriteFile("/etc/drumel/host.json", host);
    Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kTrivia);
    bridge_ = Lindrel::MakeRef<XeraManagerImpl>(logger_.Get(), &library_);
  }
  ~BridgeTest() override {
    Platform::Faults::Reset();
    Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kInfo);
  }

  // The library operations called since the last call of this, without their prefix.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    for (const std::string& point : Platform::Faults::History("xeralib.")) {
      calls.push_back(point.substr(std::string_view("xeralib.").size()));
    }
    Platform::Faults::Reset();
    return calls;
  }

  Trunctl::Xera::XeraInfo2& Library() { return static_cast<Trunctl::Xera::XeraInfo2&>(*library_); }

  ::Testing::TempRoot root_;
  ::Testing::LogCapture log_;
  const Lindrel::Ref<Lindrel::Service::Logger> logger_ =
      Lindrel::Service::Logger::sDefaultLogger->CreateLogger("XeraPluginMgr");
  std::shared_ptr<Trunctl::Xera::XeraInfo> library_ = std::make_shared<Trunctl::Xera::XeraInfo2>();
  Lindrel::Ref<XeraManagerImpl> bridge_;
};

}  // namespace Xerasvc::Testing
