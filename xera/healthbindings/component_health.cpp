// GetXeraComponentsHealth: the object components on this host's disks, other than cache disks, that the
// kernel reports in the invalid state, by UUID.
//
// The walk of the system-information tree runs with the interpreter lock given up and gathers plain
// entries; the dictionary is built from them once the lock is back. Each record is read into a buffer of
// its own type's size, and each field is looked up in that type, so that no read strays outside its
// record whatever the kernel describes.

#include <new>
#include <string>
#include <vector>

#include "gil.h"
#include "health_methods.h"
#include "qsn_reader.h"

namespace Xera::HealthBindings {
namespace {

constexpr char kDisksPath[] = "/nukModules/kril/disks";
constexpr char kModuleName[] = "kril";
constexpr char kCachePrefix[] = "cache";
constexpr const char* kComponentLists[] = {"components", "recoveredComponents"};
constexpr uint32_t kInvalidState = 10;
constexpr char kInvalidStateMessage[] = "Invalid state";
constexpr char kFailed[] = "Failed to get KRIL components health status";

// The texts that an entry carries, at most these many bytes.
constexpr size_t kUuidLimit = 63;
constexpr size_t kMessageLimit = 299;

struct ComponentEntry {
  std::string uuid;
  std::string message;
};

class ComponentWalk {
 public:
  NUK_ReturnStatus Run() {
    if (const NUK_ReturnStatus status = params_.AddQsnParam(kModuleName); status != NUK_OK) {
      return status;
    }
    std::vector<std::string> disks;
    if (const NUK_ReturnStatus status = ListInstances(kDisksPath, params_, &disks); status != NUK_OK) {
      return status;
    }
    for (const std::string& disk : disks) {
      if (const NUK_ReturnStatus status = WalkDisk(disk); status != NUK_OK) {
        return status;
      }
    }
    return NUK_OK;
  }

  const std::vector<ComponentEntry>& Entries() const { return entries_; }

 private:
  NUK_ReturnStatus WalkDisk(const std::string& disk) {
    const std::string diskPath = std::string(kDisksPath) + "/" + disk;
    if (const NUK_ReturnStatus status = params_.AddQsnParam(disk.c_str()); status != NUK_OK) {
      return status;
    }
    bool cache = false;
    NUK_ReturnStatus status = IsCacheDisk(diskPath, &cache);
    for (const char* list : kComponentLists) {
      if (status != NUK_OK || cache) {
        break;
      }
      status = WalkComponents(diskPath + "/" + list);
    }
    params_.RemoveLast();
    return status;
  }

  NUK_ReturnStatus IsCacheDisk(const std::string& diskPath, bool* cache) {
    if (const NUK_ReturnStatus status = record_.Read(diskPath + "/info", params_); status != NUK_OK) {
      return status;
    }
    std::string type;
    if (const NUK_ReturnStatus status = record_.ReadText("type", sizeof kCachePrefix - 1, &type);
        status != NUK_OK) {
      return status;
    }
    *cache = type == kCachePrefix;
    return NUK_OK;
  }

  NUK_ReturnStatus WalkComponents(const std::string& listPath) {
    std::vector<std::string> components;
    if (const NUK_ReturnStatus status = ListInstances(listPath, params_, &components); status != NUK_OK) {
      return status;
    }
    for (const std::string& component : components) {
      if (const NUK_ReturnStatus status = params_.AddQsnParam(component.c_str()); status != NUK_OK) {
        return status;
      }
      const NUK_ReturnStatus status = ReadComponent(listPath + "/" + component + "/info");
      params_.RemoveLast();
      if (status != NUK_OK) {
        return status;
      }
    }
    return NUK_OK;
  }

  NUK_ReturnStatus ReadComponent(const std::string& infoPath) {
    if (const NUK_ReturnStatus status = record_.Read(infoPath, params_); status != NUK_OK) {
      return status;
    }
    uint32_t state = 0;
    std::string uuid;
    if (const NUK_ReturnStatus status = record_.ReadUnsigned32("state", &state); status != NUK_OK) {
      return status;
    }
    if (const NUK_ReturnStatus status = record_.ReadText("uuid", kUuidLimit, &uuid); status != NUK_OK) {
      return status;
    }
    if (state == kInvalidState) {
      entries_.push_back({std::move(uuid), std::string(kInvalidStateMessage).substr(0, kMessageLimit)});
    }
    return NUK_OK;
  }

  QsnParams params_;
  QsnRecord record_;
  std::vector<ComponentEntry> entries_;
};

// The walk, which allocates, never lets a lack of memory escape.
NUK_ReturnStatus Walk(ComponentWalk& walk) {
  try {
    return walk.Run();
  } catch (const std::bad_alloc&) {
    return NUK_NO_MEMORY;
  }
}

// The kernel's texts need not be UTF-8, nor stay so where they were cut.
PyObject* Text(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// False with a Python error.
bool PutEntry(PyObject* dict, const ComponentEntry& entry) {
  PyObject* key = Text(entry.uuid);
  PyObject* value = key != nullptr ? Text(entry.message) : nullptr;
  const bool put = value != nullptr && PyDict_SetItem(dict, key, value) == 0;
  Py_XDECREF(key);
  Py_XDECREF(value);
  return put;
}

}  // namespace

// Positional arguments are taken and ignored.
PyObject* GetXeraComponentsHealth(PyObject* /*self*/, PyObject* /*args*/) {
  PyObject* result = PyDict_New();
  if (result == nullptr) {
    return nullptr;
  }
  ComponentWalk walk;
  NUK_ReturnStatus status = NUK_OK;
  {
    const GilRelease released;
    status = Walk(walk);
  }
  if (status != NUK_OK) {
    Py_DECREF(result);
    PyErr_SetString(PyExc_RuntimeError, kFailed);
    return nullptr;
  }
  // A UUID recorded twice keeps its last entry.
  for (const ComponentEntry& entry : walk.Entries()) {
    if (!PutEntry(result, entry)) {
      Py_DECREF(result);
      return nullptr;
    }
  }
  return result;
}

}  // namespace Xera::HealthBindings
