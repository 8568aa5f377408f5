// XeraPerfQuery: statements and queries over the statistics databases of the performance service.
//
// Every method reads its arguments with the interpreter lock held, gives the lock up for the module's
// critical section (module_state.h), where all database work and serialisation runs, and takes it back
// to build its result. Failures are Python errors: the query errors of query_error.h, or the fault that
// an exception of the native work converts to.

#include <Python.h>

#include <exception>
#include <optional>

#include "lindrel/app.h"
#include "module_state.h"
#include "pybrel/pybrel.h"
#include "python_io.h"
#include "query_error.h"
#include "soap_result.h"
#include "statements.h"

namespace Xera::PerfQuery {
namespace {

constexpr int kModuleApiVersion = 1013;
constexpr char kResultVersion[] = "kiv.version.version10";
constexpr size_t kMinDbFileBytes = 5;
constexpr size_t kMinSqlBytes = 12;

enum class ReturnType { kObjects = 1, kSoapText = 2, kSoapFile = 3 };

PerfQueryModule& Module() { return PerfQueryModule::Instance(); }
const Lindrel::Service::Logger& Log() { return Module().Logger(); }

// The bridge is readied here, under the interpreter lock, whenever this module may be the one to set the
// application up; it does so only once in the process.
bool ReadyBridge() { return Lindrel::Service::IsAppInitialized() || PybrelLib_Init(); }

// Runs `work` in the module's critical section with the interpreter lock given up. Nothing of the
// native work escapes: an exception becomes `failure`, a refused initialisation a false result.
template <typename Work>
bool RunReleased(Work&& work, std::exception_ptr& failure) {
  const bool bridgeReady = ReadyBridge();
  const Pybrel::GilRelease released;
  try {
    return Module().Run(bridgeReady, std::forward<Work>(work));
  } catch (...) {
    failure = std::current_exception();
    return true;
  }
}

// The Python error of a call's end, when it failed; null then, so that the method can return it.
PyObject* Failed(bool ran, const std::exception_ptr& failure) {
  if (failure) {
    Pybrel::SetPythonError(failure);
  } else if (!ran) {
    SetPerfQueryError(kFailedToInit, 0);
  }
  return nullptr;
}

PyObject* InvalidParameters(const char* warning) {
  PyErr_Clear();
  if (warning != nullptr) {
    Log().Warning(warning);
  }
  SetPerfQueryError(kInvalidParameters, 0);
  return nullptr;
}

const char* initKeywords[] = {"collectInterval", nullptr};
const char* normalQueryKeywords[] = {"dbFile", "sql", nullptr};
const char* entityQueryKeywords[] = {"querySpecDict", "returnType", "tmpFilePath", nullptr};
const char* statementKeywords[] = {"dbFile", "stmts", "isolated", nullptr};

PyObject* Init(PyObject* /*self*/, PyObject* args, PyObject* keywords) {
  // A second Init changes nothing, whatever it is given.
  bool initialized = false;
  {
    const Pybrel::GilRelease released;
    initialized = Module().WarnIfInitialized();
  }
  if (initialized) {
    Py_RETURN_NONE;
  }
  int interval = kDefaultInterval;
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "|i", const_cast<char**>(initKeywords), &interval)) {
    return InvalidParameters(nullptr);
  }
  const bool bridgeReady = ReadyBridge();
  PerfQueryModule::InitOutcome outcome;
  {
    const Pybrel::GilRelease released;
    outcome = Module().Init(interval, bridgeReady);
  }
  if (outcome == PerfQueryModule::InitOutcome::kFailed) {
    SetPerfQueryError(kFailedToInit, 0);
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* Deinit(PyObject* /*self*/, PyObject* /*unused*/) {
  {
    const Pybrel::GilRelease released;
    Module().Deinit();
  }
  Py_RETURN_NONE;
}

PyObject* ExecNormalQuery(PyObject* /*self*/, PyObject* args, PyObject* keywords) {
  const char* dbFile = nullptr;
  const char* sql = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "ss", const_cast<char**>(normalQueryKeywords), &dbFile,
                                   &sql)) {
    return InvalidParameters("No parameters provided");
  }
  const std::string path(dbFile);
  const std::string query(sql);
  if (path.size() < kMinDbFileBytes) {
    return InvalidParameters("No valid db file provided");
  }
  Log().Verbose("Read dbFile (%1) correctly", path);
  if (query.size() < kMinSqlBytes) {
    return InvalidParameters("No valid sql provided");
  }
  Log().Verbose("Read sql (%1) correctly", query);

  ColumnTexts columns;
  int code = 0;
  std::exception_ptr failure;
  const bool ran = RunReleased(
      [&](ModuleContext& module) {
        code = RunNormalQuery(module.databases, path, query, columns, module.logger);
      },
      failure);
  if (failure || !ran) {
    return Failed(ran, failure);
  }
  if (code != 0) {
    SetPerfQueryError(kFailedToExecuteQuery, code);
    return nullptr;
  }
  return BuildColumnTuples(columns);
}

PyObject* ExecStatement(PyObject* /*self*/, PyObject* args, PyObject* keywords) {
  const char* dbFile = nullptr;
  PyObject* list = nullptr;
  int isolated = 0;
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "sOi", const_cast<char**>(statementKeywords), &dbFile,
                                   &list, &isolated)) {
    return InvalidParameters("No parameters provided");
  }
  if (!PyList_Check(list)) {
    return InvalidParameters("Invalid statements provided");
  }
  const std::optional<std::vector<std::string>> statements = ReadStatements(list, Log());
  if (!statements) {
    return InvalidParameters(nullptr);
  }
  const std::string path(dbFile);

  int code = 0;
  std::exception_ptr failure;
  const bool ran = RunReleased(
      [&](ModuleContext& module) {
        code = ExecStatements(module.databases, path, *statements, isolated, module.logger);
      },
      failure);
  if (failure || !ran) {
    return Failed(ran, failure);
  }
  if (code != 0) {
    SetPerfQueryError(kFailedToExecuteStatements, code);
    return nullptr;
  }
  return PyLong_FromLong(0);
}

// The records of a run in the form that the return type asks for: the array, or its SOAP text, or the
// path of the file that holds that text.
struct EntityAnswer {
  Lindrel::Ref<EntityRecords> records;
  std::string text;
};

void AnswerEntityQuery(ModuleContext& module, const std::vector<EntityQuerySpec>& specs, ReturnType type,
                       const std::optional<std::string>& folder, int& code, EntityAnswer& answer) {
  answer.records = new EntityRecords();
  code = RunEntityQueries(module.databases, specs, module.defaultInterval, *answer.records, module.logger);
  if (code != 0) {
    answer.records.Reset();  // no partial result
    return;
  }
  const Quelo::Version* version = Quelo::FindVersionByIxdalName(kResultVersion);
  if (type == ReturnType::kSoapText) {
    answer.text = TakeRecordsAsSoapText(answer.records, version, module.logger);
  } else if (type == ReturnType::kSoapFile) {
    if (!folder) {
      module.logger.Warning("No temp folder specified, use %1", kDefaultResultFolder);
    }
    answer.text = TakeRecordsIntoFile(answer.records, version, folder.value_or(kDefaultResultFolder),
                                      module.random, module.logger);
  }
}

PyObject* EntityAnswerToPython(ReturnType type, const EntityAnswer& answer) {
  if (type == ReturnType::kObjects) {
    return PyObject_FromQueloAny(answer.records);
  }
  PyObject* text = PyObject_FromQueloPrimitive<std::string>(answer.text);
  if (text != nullptr) {
    Log().Info("Python string created");
  }
  return text;
}

PyObject* ExecEntityQuery(PyObject* /*self*/, PyObject* args, PyObject* keywords) {
  PyObject* dict = nullptr;
  int returnType = 0;
  const char* tmpFilePath = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "Oi|s", const_cast<char**>(entityQueryKeywords), &dict,
                                   &returnType, &tmpFilePath)) {
    return InvalidParameters("No parameters provided");
  }
  Log().Verbose("Read query parameters correctly, return type: %1", returnType);
  if (returnType < static_cast<int>(ReturnType::kObjects) ||
      returnType > static_cast<int>(ReturnType::kSoapFile)) {
    Log().Warning("Invalid return type %1 received", returnType);
    return InvalidParameters(nullptr);
  }
  if (!PyDict_Check(dict)) {
    return InvalidParameters("No valid querySpecDict provided");
  }
  const std::optional<std::vector<EntityQuerySpec>> specs = ReadQuerySpecs(dict, Log());
  if (!specs) {
    return InvalidParameters("Invalid querySpecDict received");
  }
  Log().Verbose("Got %1 query spec", specs->size());
  const auto type = static_cast<ReturnType>(returnType);
  const std::optional<std::string> folder =
      tmpFilePath != nullptr ? std::optional<std::string>(tmpFilePath) : std::nullopt;

  int code = 0;
  EntityAnswer answer;
  std::exception_ptr failure;
  const bool ran = RunReleased(
      [&](ModuleContext& module) { AnswerEntityQuery(module, *specs, type, folder, code, answer); }, failure);
  if (failure || !ran) {
    return Failed(ran, failure);
  }
  if (code != 0) {
    SetPerfQueryError(kUnableToExecuteQuery, code);
    return nullptr;
  }
  return EntityAnswerToPython(type, answer);
}

PyCFunction WithKeywords(PyObject* (*function)(PyObject*, PyObject*, PyObject*)) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef methods[] = {
    {"Init", WithKeywords(Init), METH_VARARGS | METH_KEYWORDS, "Initialize perfsvc query module"},
    {"Deinit", Deinit, METH_NOARGS, "Exit perfsvc query module"},
    {"ExecNormalQuery", WithKeywords(ExecNormalQuery), METH_VARARGS | METH_KEYWORDS,
     "Query normal tables to return string separated with comma"},
    {"ExecEntityQuery", WithKeywords(ExecEntityQuery), METH_VARARGS | METH_KEYWORDS,
     "Query entities to return soap string or IXDAL object"},
    {"ExecStatement", WithKeywords(ExecStatement), METH_VARARGS | METH_KEYWORDS,
     "Execute statements to perfsvc statsdb"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "XeraPerfQuery", nullptr, 0, methods};

}  // namespace
}  // namespace Xera::PerfQuery

PyMODINIT_FUNC PyInit_XeraPerfQuery() {
  return PyModule_Create2(&Xera::PerfQuery::definition, Xera::PerfQuery::kModuleApiVersion);
}
