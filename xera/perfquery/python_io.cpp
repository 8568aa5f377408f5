/*
 * Converts between Python objects and the module's C++ types, and sets its Python errors. The
 * readers copy dicts, lists and strings into plain C++ values, so that the work can go on without
 * the interpreter lock; bad input is logged with its index and gives an empty optional, with no
 * Python error set. BuildColumnTuples goes the other way and returns a new reference, or null with
 * an error set. All of these functions that touch Python objects need the interpreter lock.
 */
#include "python_io.h"

#include <Python.h>

#include <limits>

#include "entity_record.h"
#include "query_error.h"

namespace Xera::PerfQuery {
namespace {

constexpr char kSqlListKey[] = "sqlList";
constexpr char kGroupKey[] = "group";
constexpr char kIntervalKey[] = "interval";

// The UTF-8 form of a str (or subclass); empty for anything else, and for a text without one (lone
// surrogates), whose error is cleared.
std::optional<std::string> TextOf(PyObject* object) {
  if (!PyUnicode_Check(object)) {
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (text == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  // The buffer belongs to the str, so its bytes are copied; the explicit size keeps embedded null
  // characters.
  return std::string(text, static_cast<size_t>(size));
}

int32_t ReadInterval(const std::string& text) {
  const int64_t value = ParseLeadingInteger(text);
  constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
  constexpr int64_t kSmallest = std::numeric_limits<int32_t>::min();
  // Clamps rather than letting the cast wrap: 5000000000 becomes 2147483647, where a plain cast
  // would give 705032704.
  return static_cast<int32_t>(value > kLargest ? kLargest : value < kSmallest ? kSmallest : value);
}

// Pairs read before a bad one stay in `spec`; ReadQuerySpecs then drops the whole result.
bool ReadSqlList(PyObject* value, EntityQuerySpec& spec, const Lindrel::Service::Logger& logger) {
  if (!PyList_Check(value)) {
    logger.Warning("Invalid value for sqlList");
    return false;
  }
  const Py_ssize_t size = PyList_GET_SIZE(value);
  logger.Verbose("Get list size %1", static_cast<int64_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* pair = PyList_GET_ITEM(value, i);
    std::optional<std::string> path;
    std::optional<std::string> sql;
    // The GET macros check no types, so the tuple test must come first. Anything but a pair leaves
    // both optionals empty and meets the same refusal as a member that is not a string.
    if (PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) == 2) {
      path = TextOf(PyTuple_GET_ITEM(pair, 0));
      sql = TextOf(PyTuple_GET_ITEM(pair, 1));
    }
    if (!path || !sql) {
      logger.Warning("Invalid tuple at %1", static_cast<int64_t>(i));
      return false;
    }
    spec.queries.emplace_back(std::move(*path), std::move(*sql));
  }
  return true;
}

bool ReadSpecEntries(PyObject* inner, EntityQuerySpec& spec, const Lindrel::Service::Logger& logger) {
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  for (int64_t index = 0; PyDict_Next(inner, &position, &key, &value) != 0; ++index) {
    const std::optional<std::string> name = TextOf(key);
    if (!name) {
      logger.Warning("Invalid inner key at %1", index);
      return false;
    }
    // Handled before the value is read as text, since this is the one key whose value is a list.
    if (*name == kSqlListKey) {
      if (!ReadSqlList(value, spec, logger)) {
        return false;
      }
      continue;
    }
    const std::optional<std::string> text = TextOf(value);
    if (!text) {
      logger.Warning("Invalid inner value at %1", index);
      return false;
    }
    logger.Verbose("Get key %1, value %2 at %3", *name, *text, index);
    if (*name == kGroupKey) {
      spec.group = *text;
    } else if (*name == kIntervalKey) {
      spec.interval = ReadInterval(*text);
    } else {
      // An unknown key is skipped with a warning, but only once its value has passed as a string;
      // {"x": 1} fails the whole read.
      logger.Warning("Unsupported key %1, value %2", *name, *text);
    }
  }
  return true;
}

// A tuple of the pieces of `text` between commas, or null with a Python error.
PyObject* SplitAtCommas(const std::string& text) {
  // One piece more than there are commas: "a,,b" gives "a", "" and "b", and an empty text gives
  // one empty piece. Cutting by bytes works in UTF-8, where the comma's byte is never part of a
  // longer character.
  Py_ssize_t count = 1;
  for (const char c : text) {
    count += c == ',' ? 1 : 0;
  }
  PyObject* tuple = PyTuple_New(count);
  if (tuple == nullptr) {
    return nullptr;
  }
  size_t start = 0;
  for (Py_ssize_t i = 0; i < count; ++i) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    // A null error mode means strict decoding, so bytes that are not UTF-8 fail the conversion.
    PyObject* piece =
        PyUnicode_DecodeUTF8(text.data() + start, static_cast<Py_ssize_t>(end - start), nullptr);
    if (piece == nullptr) {
      Py_DECREF(tuple);
      return nullptr;
    }
    // Hands the reference over to the tuple, so `piece` needs no release of its own, and dropping
    // the tuple after a later failure releases it.
    PyTuple_SET_ITEM(tuple, i, piece);
    start = end + 1;
  }
  return tuple;
}

// Names come as a vector, not joined, so one that holds a comma stays whole.
PyObject* NamesTuple(const std::vector<std::string>& names) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(names.size()));
  if (tuple == nullptr) {
    return nullptr;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    PyObject* name = PyUnicode_DecodeUTF8(names[i].data(), static_cast<Py_ssize_t>(names[i].size()), nullptr);
    if (name == nullptr) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), name);
  }
  return tuple;
}

}  // namespace

void SetPerfQueryError(const char* message, int code) {
  // Replaces an error already pending, such as the decoding error behind a failed conversion.
  PyErr_SetString(PyExc_RuntimeError, FormatQueryError(message, code).c_str());
}

std::optional<std::vector<std::string>> ReadStatements(PyObject* list,
                                                       const Lindrel::Service::Logger& logger) {
  // The caller must have checked that `list` is a list, as the macro does not.
  const Py_ssize_t size = PyList_GET_SIZE(list);
  logger.Verbose("Get list size %1", static_cast<int64_t>(size));
  std::vector<std::string> statements;
  statements.reserve(static_cast<size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    std::optional<std::string> text = TextOf(PyList_GET_ITEM(list, i));
    if (!text) {
      logger.Warning("Invalid string at %1", static_cast<int64_t>(i));
      return std::nullopt;
    }
    logger.Verbose("Get string %1", *text);
    statements.push_back(std::move(*text));
  }
  return statements;
}

std::optional<std::vector<EntityQuerySpec>> ReadQuerySpecs(PyObject* dict,
                                                           const Lindrel::Service::Logger& logger) {
  std::vector<EntityQuerySpec> specs;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  for (int64_t index = 0; PyDict_Next(dict, &position, &key, &value) != 0; ++index) {
    std::optional<std::string> entity = TextOf(key);
    if (!entity) {
      logger.Warning("Invalid key at %1", index);
      return std::nullopt;
    }
    logger.Verbose("Get entity %1 at %2", *entity, index);
    if (!PyDict_Check(value)) {
      logger.Warning("Invalid value at %1", index);
      return std::nullopt;
    }
    // The reference holds until the next emplace_back, which may move the elements, so it is used
    // within this round only.
    EntityQuerySpec& spec = specs.emplace_back();
    spec.entityRefId = std::move(*entity);
    if (!ReadSpecEntries(value, spec, logger)) {
      return std::nullopt;
    }
  }
  return specs;
}

PyObject* BuildColumnTuples(const ColumnTexts& columns) {
  // Slot 0 takes the names and slot i + 1 column i: names k and v with texts "1,2" and "x,y" give
  // [("k", "v"), ("1", "2"), ("x", "y")].
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(columns.texts.size() + 1));
  if (list == nullptr) {
    SetPerfQueryError(kFailedToAllocMemory, 0);
    return nullptr;
  }
  PyObject* names = NamesTuple(columns.names);
  bool built = names != nullptr;
  if (built) {
    PyList_SET_ITEM(list, 0, names);
  }
  for (size_t i = 0; built && i < columns.texts.size(); ++i) {
    PyObject* values = SplitAtCommas(columns.texts[i]);
    built = values != nullptr;
    if (built) {
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i + 1), values);
    }
  }
  if (!built) {
    Py_DECREF(list);
    SetPerfQueryError(kFailedToConvertResult, 0);
    return nullptr;
  }
  return list;
}

}  // namespace Xera::PerfQuery
