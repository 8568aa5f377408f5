// `RefreshXeraSystem`: refreshes of the provider's cached state, coalesced and run on the thread pool.
// The call re-arms the idle monitor but does not count as use of the daemon.

#include <Python.h>

#include "entry_point.h"
#include "module_state.h"
#include "xeraplend/work_items.h"

namespace Xera::MoProvider {
namespace {

PyObject* PyRefreshXeraSystem(PyObject* /*module*/, PyObject* /*args*/) {
  return RunReleased({"PyRefreshXeraSystem", CallCounter::kRefreshXeraSystem, false}, [] {
    ModuleState& state = ModuleState::Get();
    const Lindrel::Ref<Plendsvc::XeraSystemProvider> provider = state.ProviderRef();
    state.Refreshes().Request(Provider(), [provider](const Lindrel::Functor<void()>& runner) {
      // The runner holds the provider, whose lock it takes.
      Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper([provider, runner] { runner(); });
    });
    state.ScheduleDravMonitor();
    return PyResult();
  });
}

constexpr MethodSpec kRefreshXeraSystem{14, "RefreshXeraSystem", Arguments::kNone,
                                        "Refresh cached XERA config", PyRefreshXeraSystem};
const MethodRegistration<kRefreshXeraSystem> registerRefreshXeraSystem;

}  // namespace
}  // namespace Xera::MoProvider
