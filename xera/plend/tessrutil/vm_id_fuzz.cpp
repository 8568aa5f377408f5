// Maps arbitrary text as a VM identifier. Any text is either refused with one of the mapping's faults
// or mapped to a home directory that is one path component, under one of the host's datastores.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/root.h"
#include "kiv/base_types.h"
#include "lindrel/logger.h"
#include "testing/support.h"
#include "vm_id_parse.h"

namespace {

const std::vector<std::string> kContainers = {"xera:5230aa1122bb33cc-44dd5566778899ee"};

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

Lindrel::Service::Logger& Log() {
  static Lindrel::Service::Logger* const log = new Lindrel::Service::Logger("TESSRUtil");
  return *log;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A datastore "ds" of the host's, and one "other" that is not, under a root of the fuzzer's own.
  static Testing::TempRoot root;
  const std::filesystem::path volumes = Platform::ResolvePath("/kdfs/volumes");
  std::filesystem::create_directories(volumes);
  std::filesystem::create_symlink(kContainers.front(), volumes / "ds");
  std::filesystem::create_symlink("xera:other", volumes / "other");
  Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kNone);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string vmId(reinterpret_cast<const char*>(data), size);
  std::string home;
  try {
    XeraTessrUtil::VmId::ParseVmIdPath(Log(), vmId, home, kContainers);
  } catch (const Quelo::Fault::InvalidArgument::Exception&) {
    return 0;
  } catch (const Kiv::Fault::InvalidDatastore::Exception&) {
    return 0;
  }
  Check(!home.empty() && home.find('/') == std::string::npos);
  Check(vmId.size() > 4 && vmId.ends_with(".tlx"));
  const bool byName = vmId.starts_with("[ds]");
  const bool byUrl =
      vmId.starts_with("[]") && vmId.find("/kdfs/volumes/" + kContainers.front() + "/") != std::string::npos;
  Check(byName || byUrl);
  try {
    XeraTessrUtil::VmId::ToHomeObjectUuid(Log(), vmId, kContainers);
  } catch (const Quelo::Fault::InvalidArgument::Exception&) {
  }
  return 0;
}
