// The wrapper and the common steps inside an interpreter of the test's own: whatever an
// implementation throws becomes a Python error, and a call refused while going down runs nothing.

#include <Python.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "entry_point.h"
#include "kiv/base_types.h"
#include "lindrel/exception.h"
#include "method_table.h"
#include "module_state.h"
#include "pybrel/fault.h"
#include "pybrel/pybrel.h"
#include "quelo/runtime_fault.h"
#include "xeralib/exceptions.h"
#include "xeraplend/xera_system_ex.h"

// The interpreter keeps what it allocated until the process ends, as it does in the daemon.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace Xera::MoProvider {
namespace {

// The interpreter is left without its lock between tests, so that nothing at exit waits for a native
// lock while holding it; each test takes the lock as the daemon's Python thread holds it.
class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    Py_InitializeEx(0);
    ASSERT_TRUE(PybrelLib_Init());
    PyEval_SaveThread();
  }
};
const ::testing::Environment* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

// The pending Python error as the fault that a SOAP caller would get: "<type>: <message>".
std::string TakeFault() {
  Lindrel::Ref<Quelo::MethodFault> fault;
  if (!Pybrel_GetFault(fault)) {
    return "no error";
  }
  const auto* runtime = dynamic_cast<const Quelo::RuntimeFault*>(fault.Get());
  return std::string(fault->_GetType()->GetName()) + ": " + (runtime != nullptr ? runtime->message : "");
}

int calls = 0;

PyObject* Throws(int kind) {
  return RunReleased({"PyTest", std::nullopt}, [kind]() -> PyResult {
    ++calls;
    switch (kind) {
      case 0:
        throw Quelo::Fault::NotImplemented::Exception(Lindrel::MakeRef<Quelo::Fault::NotImplemented>());
      case 1:
        throw Lindrel::NotFoundException("no such disk");
      case 2:
        throw Trunctl::Lib::Xera::XeraCtlException("library refused");
      case 3:
        throw std::logic_error("not built");
      default:
        throw 42;
    }
  });
}

TEST(CallWrapperTest, WhateverTheWorkThrowsBecomesAPythonError) {
  const Pybrel::GilLock locked;
  const char* const expected[] = {
      "ixdal.fault.NotImplemented: ",
      "ixdal.RuntimeFault: Lindrel::NotFoundException: no such disk",
      "ixdal.RuntimeFault: Trunctl::Lib::Xera::XeraCtlException: library refused",
      "ixdal.RuntimeFault: std::logic_error: not built",
      "ixdal.RuntimeFault: unknown exception",
  };
  for (int kind = 0; kind < 5; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Throws(kind), nullptr);
    EXPECT_EQ(TakeFault(), expected[kind]);
  }
}

TEST(CallWrapperTest, APendingPythonErrorStandsUnlessAMethodFaultReplacesIt) {
  const Pybrel::GilLock locked;
  for (int kind = 0; kind < 5; ++kind) {
    SCOPED_TRACE(kind);
    PyErr_SetString(PyExc_ValueError, "bad list");
    EXPECT_EQ(Throws(kind), nullptr);
    EXPECT_EQ(TakeFault(),
              kind == 0 ? "ixdal.fault.NotImplemented: " : "ixdal.RuntimeFault: ValueError: bad list");
  }
}

// The spins of the Python thread of `WorkRunsWithoutTheInterpreterLock`, read without running Python.
long Spins() {
  PyObject* spins = PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), "spins");
  return spins != nullptr ? PyLong_AsLong(PyList_GetItem(spins, 0)) : -1;
}

TEST(CallWrapperTest, WorkRunsWithoutTheInterpreterLock) {
  const Pybrel::GilLock locked;
  ASSERT_EQ(PyRun_SimpleString("import threading\n"
                               "spins, stop = [0], False\n"
                               "def spin():\n"
                               "    while not stop:\n"
                               "        spins[0] += 1\n"
                               "spinner = threading.Thread(target=spin)\n"
                               "spinner.start()\n"),
            0);
  const long before = Spins();
  PyObject* result = RunReleased({"PyTest", std::nullopt}, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return PyResult();
  });
  const long after = Spins();
  EXPECT_EQ(result, Py_None);
  Py_XDECREF(result);
  ASSERT_EQ(PyRun_SimpleString("stop = True\nspinner.join()\n"), 0);
  EXPECT_GT(after, before);
}

PyObject* Counted(PyObject* /*module*/, PyObject* /*args*/) {
  ++calls;
  EXPECT_EQ(ModuleState::Get().Gate().InFlight(), 1);
  Py_RETURN_NONE;
}

PyObject* ThrowsItself(PyObject* /*module*/, PyObject* /*args*/) {
  ++calls;
  throw std::runtime_error("outside the common steps");
}

TEST(CallWrapperTest, TheWrapperCountsTheCallInFlightAndRefusesItWhileGoingDown) {
  const Pybrel::GilLock locked;
  CallGate& gate = ModuleState::Get().Gate();
  calls = 0;
  PyObject* result = PyCallWrapper("Counted", Counted, nullptr, nullptr);
  EXPECT_EQ(result, Py_None);
  Py_XDECREF(result);
  EXPECT_EQ(PyCallWrapper("ThrowsItself", ThrowsItself, nullptr, nullptr), nullptr);
  EXPECT_EQ(TakeFault(), "ixdal.RuntimeFault: std::runtime_error: outside the common steps");
  EXPECT_EQ(gate.InFlight(), 0);
  EXPECT_EQ(calls, 2);

  gate.Close();
  EXPECT_EQ(PyCallWrapper("Counted", Counted, nullptr, nullptr), nullptr);
  EXPECT_EQ(TakeFault(), "ixdal.RuntimeFault: DRAV is going down");
  EXPECT_EQ(gate.InFlight(), 0);
  EXPECT_EQ(calls, 2);
  gate.Open();
}

// Calls of the extended system object work on while the exit clean-up releases the module's reference.
TEST(CallWrapperTest, ACallKeepsTheExtendedSystemObjectThatTheCleanupReleases) {
  ModuleState& state = ModuleState::Get();
  std::atomic<bool> done{false};
  std::atomic<int> served{0};
  std::thread call([&] {
    while (!done) {
      if (const Lindrel::Ref<Kiv::Host::XeraSystemEx> systemEx = state.SystemEx()) {
        std::this_thread::yield();
        // Served by the Python side; the object itself refuses it.
        EXPECT_THROW(systemEx->RefreshXeraSystem(), Quelo::MethodFault::Exception);
        ++served;
      }
    }
  });
  // At least 200 rounds, and on until the caller has been served once, which a busy machine may delay.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0; round < 200 || (served == 0 && std::chrono::steady_clock::now() < deadline); ++round) {
    state.SetSystemEx(Lindrel::MakeRef<Plendsvc::XeraSystemExImpl>("xeraSystemEx"));
    std::this_thread::yield();
    state.TakeSystemEx();
  }
  done = true;
  call.join();
  EXPECT_EQ(state.SystemEx(), nullptr);
  EXPECT_GT(served.load(), 0);
}

PyObject* Unused(PyObject* /*module*/, PyObject* /*args*/) { Py_RETURN_NONE; }

constexpr MethodSpec kLater{7, "Later", Arguments::kPositional, "registered first", Unused};
constexpr MethodSpec kEarlier{2, "Earlier", Arguments::kNone, "registered second", Unused};
const MethodRegistration<kLater> registerLater;
const MethodRegistration<kEarlier> registerEarlier;

TEST(CallWrapperTest, TheTableListsTheRowsOfEveryFileInIndexOrder) {
  std::string problem;
  const PyMethodDef* table = GetMethodTable(problem);
  ASSERT_NE(table, nullptr) << problem;
  EXPECT_STREQ(table[0].ml_name, "Earlier");
  EXPECT_EQ(table[0].ml_flags, METH_NOARGS);
  EXPECT_STREQ(table[1].ml_name, "Later");
  EXPECT_EQ(table[1].ml_flags, METH_VARARGS);
  EXPECT_STREQ(table[1].ml_doc, "registered first");
  EXPECT_EQ(table[2].ml_name, nullptr);
}

}  // namespace
}  // namespace Xera::MoProvider
