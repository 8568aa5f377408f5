// RotkToXeraExpressionString: a central policy profile as expression text or as a policy filter, through
// the conversion library that the host keeps at /lib64/libxerarotk.so. The library is loaded on the first
// call and kept; a call that finds an entry point missing lets it go, so that the next call loads it anew.
// The interpreter lock guards the handle and is held throughout, the conversion included.

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/root.h"
#include "health_methods.h"
#include "xerarotk/xerarotk.h"

namespace Xera::HealthBindings {
namespace {

void* rotkLibrary = nullptr;  // Guarded by the interpreter lock.

struct FreeText {
  void operator()(char* text) const { std::free(text); }
};

std::string LoaderError() {
  const char* error = dlerror();
  return error != nullptr ? error : "no reason given";
}

bool LoadLibrary() {
  if (rotkLibrary != nullptr) {
    return true;
  }
  rotkLibrary = dlopen(Platform::ResolvePath(kXeraRotkLibraryPath).c_str(), kXeraRotkLoadFlags);
  if (rotkLibrary == nullptr) {
    PyErr_Format(PyExc_RuntimeError, "Cannot load the policy conversion library: %s", LoaderError().c_str());
    return false;
  }
  return true;
}

// The entry point, or null with the library let go and the error set. An address of null counts as
// missing too: it could only be called to crash.
XeraRotkConvertFn LookUp(const char* name) {
  dlerror();
  auto* entry = reinterpret_cast<XeraRotkConvertFn>(dlsym(rotkLibrary, name));
  const char* error = dlerror();
  if (error == nullptr && entry != nullptr) {
    return entry;
  }
  PyErr_Format(PyExc_RuntimeError, "The policy conversion library has no %s: %s", name,
               error != nullptr ? error : "its address is null");
  dlclose(rotkLibrary);
  rotkLibrary = nullptr;
  return nullptr;
}

// The converted text as a Python text. Text that is not UTF-8 is a failed conversion too, raised as the
// others are, with the decoder's reason.
PyObject* ToPythonText(const char* text) {
  PyObject* converted = PyUnicode_FromString(text);
  if (converted != nullptr || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
    return converted;
  }
  PyObject* type = nullptr;
  PyObject* reason = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &reason, &traceback);
  PyErr_NormalizeException(&type, &reason, &traceback);
  PyErr_Format(PyExc_RuntimeError, "Policy conversion failed: the text that came back is not UTF-8: %S",
               reason);
  Py_XDECREF(type);
  Py_XDECREF(reason);
  Py_XDECREF(traceback);
  return nullptr;
}

}  // namespace

PyObject* RotkToXeraExpressionString(PyObject* /*self*/, PyObject* args) {
  const char* profile = nullptr;
  PyObject* selector = Py_False;
  if (!PyArg_ParseTuple(args, "s|O", &profile, &selector)) {
    return nullptr;
  }
  const size_t length = std::strlen(profile);
  if (length > UINT32_MAX) {
    PyErr_SetString(PyExc_RuntimeError, "The policy is too long to convert");
    return nullptr;
  }
  if (!LoadLibrary()) {
    return nullptr;
  }
  // Only False itself asks for expression text; every other object, None and 0 included, for a filter.
  const XeraRotkConvertFn convert =
      LookUp(selector == Py_False ? kXeraRotkExpressionEntry : kXeraRotkFilterEntry);
  if (convert == nullptr) {
    return nullptr;
  }
  char* output = nullptr;
  uint32_t outputLength = 0;
  const NUK_ReturnStatus status = convert(profile, static_cast<uint32_t>(length), &output, &outputLength);
  const std::unique_ptr<char, FreeText> text(output);  // Whatever came back, on failure too.
  if (status != NUK_OK || text == nullptr) {
    PyErr_Format(PyExc_RuntimeError, "Policy conversion failed: %s",
                 status != NUK_OK ? NUK_ReturnStatusToString(status) : "no text came back");
    return nullptr;
  }
  return ToPythonText(text.get());
}

}  // namespace Xera::HealthBindings
