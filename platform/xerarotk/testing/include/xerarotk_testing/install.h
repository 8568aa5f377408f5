#pragma once

// Puts a conversion library where its users look for it: /lib64/libxerarotk.so under the test's root.

#include <string>

namespace XeraRotkTesting {

enum class Library {
  kReal,
  kQuirks,      // Answers as platform/xerarotk/testing/quirks.cpp says.
  kFilterOnly,  // The quirks, without the expression text's entry point.
};

// Copies the library into place, replacing what is there. Throws on failure.
void Install(Library library);
void Uninstall();

// The installed library's path.
std::string InstalledPath();

}  // namespace XeraRotkTesting
