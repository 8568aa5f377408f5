#pragma once

// The daemon's Python managed objects, as the runtime sees them.
//
// Python code registers its managed objects with the manager of the Python module "pybrel"
// (`pybrel.GetMoManager().RegisterObjects([...])`). A Python managed object is an instance of a managed
// type's class (compiled-in or defined on the Python side, see type_manager.h) whose methods carry the
// names of the type's methods, first letter upper-cased ("QueryMobStatus"). The manager turns each into a
// `Quelo::ManagedObject` whose calls run the Python method under the interpreter lock: arguments and result
// are converted by the bridge, a raised fault fails the call with that fault, any other Python error with
// a runtime fault.
//
// All operations may be called with or without the interpreter lock and take it themselves; none may be
// called while holding a native lock.

#include <string>
#include <vector>

#include "pybrel/python_fwd.h"
#include "quelo/managed_object.h"

namespace Pybrel {

class XERA_EXPORT PyMoManager {
 public:
  // The process-wide manager; made on first use and never destroyed.
  static PyMoManager& Instance();

  // A managed object for each Python object registered with the manager, in registration order.
  // Throws `Lindrel::InvalidStateException` while Python cannot be used.
  std::vector<Lindrel::Ref<Quelo::ManagedObject>> GetObjects();

  // The managed object that serves the Python object `object`, which must be an instance of a managed
  // type's class with a non-empty `_moId`; a second call for the same object gives the same managed
  // object. Throws `Lindrel::InvalidArgumentException` for anything else.
  Lindrel::Ref<Quelo::ManagedObject> CreateManagedObject(PyObject* object);

  // The managed object of the Python object with that identifier (registered with the Python manager,
  // or made into a managed object before), or the type manager for its identifier. Throws
  // `Lindrel::NotFoundException` when there is none.
  void LookupManagedObject(const std::string& id, Lindrel::Ref<Quelo::ManagedObject>& out);

  // The stub adapter that delivers calls to the Python objects and to the type manager
  // (type_manager.h); it lives as long as the process.
  Quelo::StubAdapter* GetStub();
  // The server identity that references to those objects carry (`Quelo::MakeMoRef`).
  std::string GetServerIdentity() const;

 private:
  PyMoManager() = default;
};

}  // namespace Pybrel
