// GetSmartStats: the SMART parameters of a list of devices, one list of 13 dictionaries a device.
//
// The caller's list is copied before the interpreter lock is given up, so that other threads may change
// it meanwhile. The SMART library is one state for the process, which one call's clean-up ends for every
// caller, so the calls of all threads take turns from its initialisation to its clean-up. The devices are
// read with the lock given up and their results built into Python objects afterwards.

#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dict_item.h"
#include "gil.h"
#include "health_methods.h"
#include "quorl/smart.h"

namespace Xera::HealthBindings {
namespace {

constexpr char kCannotOpen[] = "CANNOT open device";
constexpr char kCannotRead[] = "GET SMART parameters error";

enum class Outcome { kCannotOpen, kCannotRead, kRead };

// One item of the caller's list: the item itself, which keys the result, and its device name. An item
// that is no text, or no text that UTF-8 can carry, names no device and reads as one that cannot be opened.
struct Device {
  PyObject* item;  // A reference of its own.
  std::optional<std::string> name;
  Outcome outcome = Outcome::kCannotOpen;
  SmartParamBundle bundle{};
};

class Snapshot {
 public:
  Snapshot() = default;
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  ~Snapshot() {
    for (Device& device : devices_) {
      Py_DECREF(device.item);
    }
  }

  // False with a Python error when memory runs out; what was taken is released with the snapshot.
  bool Take(PyObject* list) {
    try {
      const Py_ssize_t size = PyList_GET_SIZE(list);
      devices_.reserve(static_cast<size_t>(size));
      for (Py_ssize_t index = 0; index < size; ++index) {
        PyObject* item = PyList_GET_ITEM(list, index);
        std::optional<std::string> name = NameOf(item);
        Py_INCREF(item);
        devices_.push_back(Device{item, std::move(name)});  // Reserved, so it cannot throw.
      }
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return false;
    }
    return true;
  }

  std::vector<Device>& Devices() { return devices_; }

 private:
  static std::optional<std::string> NameOf(PyObject* item) {
    if (!PyUnicode_Check(item)) {
      return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item, &size);
    if (text == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
    return std::string(text, static_cast<size_t>(size));
  }

  std::vector<Device> devices_;
};

std::mutex libraryTurn;

void ReadDevice(Device& device) {
  device.bundle = SmartParamBundle{};
  SmartDevice* handle = nullptr;
  // A name with a NUL in it would name another device.
  if (!device.name || device.name->find('\0') != std::string::npos ||
      smart_open(device.name->c_str(), &handle) != 0) {
    device.outcome = Outcome::kCannotOpen;
    return;
  }
  const bool read = smart_get_param_bundle(handle, &device.bundle) == 0;
  smart_close(handle);
  device.outcome = read ? Outcome::kRead : Outcome::kCannotRead;
}

// Needs the interpreter lock given up.
void ReadDevices(std::vector<Device>& devices) {
  const std::lock_guard turn(libraryTurn);
  smart_init();
  for (Device& device : devices) {
    ReadDevice(device);
  }
  smart_cleanup();
}

PyObject* ParamDict(const char* name, const SmartParam& param) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) {
    return nullptr;
  }
  bool built = PutItem(dict, "Parameter", PyUnicode_FromString(name));
  if (built && (param.flags & kSmartValueValid) != 0) {
    built = PutItem(dict, "Value", PyLong_FromLong(param.value));
  }
  if (built && (param.flags & kSmartThresholdValid) != 0) {
    built = PutItem(dict, "Threshold", PyLong_FromLong(param.threshold));
  }
  if (built && (param.flags & kSmartWorstValid) != 0) {
    built = PutItem(dict, "Worst", PyLong_FromLong(param.worst));
  }
  if (!built) {
    Py_DECREF(dict);
    return nullptr;
  }
  return dict;
}

PyObject* ParamList(const SmartParamBundle& bundle) {
  PyObject* list = PyList_New(kSmartParamCount);
  if (list == nullptr) {
    return nullptr;
  }
  for (uint32_t index = 0; index < kSmartParamCount; ++index) {
    PyObject* param = ParamDict(kSmartParamNames[index], bundle.params[index]);
    if (param == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, index, param);
  }
  return list;
}

PyObject* DeviceValue(const Device& device) {
  switch (device.outcome) {
    case Outcome::kCannotOpen:
      return PyUnicode_FromString(kCannotOpen);
    case Outcome::kCannotRead:
      return PyUnicode_FromString(kCannotRead);
    case Outcome::kRead:
      break;
  }
  return ParamList(device.bundle);
}

PyObject* RuntimeError(const char* text) {
  PyErr_SetString(PyExc_RuntimeError, text);
  return nullptr;
}

}  // namespace

PyObject* GetSmartStats(PyObject* /*self*/, PyObject* args) {
  PyObject* list = nullptr;
  if (!PyArg_ParseTuple(args, "O!", &PyList_Type, &list)) {
    PyErr_Clear();
    return RuntimeError("Unable to parse input disks name list");
  }
  if (PyList_GET_SIZE(list) == 0) {
    return RuntimeError("The input disks name list is empty");
  }
  PyObject* result = PyDict_New();
  if (result == nullptr) {
    return nullptr;
  }
  Snapshot snapshot;
  if (!snapshot.Take(list)) {
    Py_DECREF(result);
    return nullptr;
  }
  {
    const GilRelease released;
    ReadDevices(snapshot.Devices());
  }
  // A name listed twice keeps its last value.
  for (const Device& device : snapshot.Devices()) {
    PyObject* value = DeviceValue(device);
    if (value == nullptr || PyDict_SetItem(result, device.item, value) != 0) {
      Py_XDECREF(value);
      Py_DECREF(result);
      return nullptr;
    }
    Py_DECREF(value);
  }
  return result;
}

}  // namespace Xera::HealthBindings
