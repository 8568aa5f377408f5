#pragma once

// The process's task monitor watches for the module as long as it runs. A test program forgets what
// each test left watched (the items, their callbacks over the test's objects, the mark of a pass that the
// pool dropped as it shut down), so that the next test starts with a monitor that watches nothing. Call
// it once the application's pool is down.
namespace TasksTesting {

void ForgetTaskMonitor();

}  // namespace TasksTesting
