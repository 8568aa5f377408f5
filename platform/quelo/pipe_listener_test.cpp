#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "quelo/http.h"
#include "testing/support.h"

namespace Lindrel::Http {
namespace {

bool IsSocket(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// A listener that stops after a successor took over its path leaves the successor's socket alone.
TEST(PipeListenerTest, StoppingRemovesOnlyTheSocketItBound) {
  const Testing::TempRoot root;
  const std::string path = Testing::RootPath() + "/browse-pipe";
  const Ref<HttpListener> first = CreatePipeListener(path);
  first->Start();
  const Ref<HttpListener> second = CreatePipeListener(path);
  second->Start();
  first->Stop();
  EXPECT_TRUE(IsSocket(path));
  second->Stop();
  EXPECT_FALSE(IsSocket(path));
}

}  // namespace
}  // namespace Lindrel::Http
