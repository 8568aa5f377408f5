#include "xerarotk_testing/install.h"

#include <filesystem>

#include "base/root.h"
#include "xerarotk/xerarotk.h"

namespace XeraRotkTesting {
namespace {

const char* BuiltPath(Library library) {
  switch (library) {
    case Library::kReal:
      return XERAROTK_REAL_PATH;
    case Library::kQuirks:
      return XERAROTK_QUIRKS_PATH;
    case Library::kFilterOnly:
      return XERAROTK_FILTER_ONLY_PATH;
  }
  return XERAROTK_REAL_PATH;
}

}  // namespace

std::string InstalledPath() { return Platform::ResolvePath(kXeraRotkLibraryPath); }

void Install(Library library) {
  const std::filesystem::path target = InstalledPath();
  std::filesystem::create_directories(target.parent_path());
  // A fresh file, never a rewrite of one that a process may have mapped.
  std::filesystem::remove(target);
  std::filesystem::copy_file(BuiltPath(library), target);
}

void Uninstall() { std::filesystem::remove(InstalledPath()); }

}  // namespace XeraRotkTesting
