// PybrelServer: the daemon's way to the SOAP service. It starts the listener and logs SOAP clients in;
// everything else of the service is the management server's.

#include <Python.h>

#include <string>

#include "pybrel/pybrel.h"
#include "pybrel/soap_service.h"

namespace {

using Pybrel::Guarded;

const char* startKeywords[] = {"port", "pipe", "path", nullptr};

// StartSoapListener(port=0, pipe=None, path="/sdk") -> the bound port, 0 for a socket.
PyObject* StartSoapListener(PyObject* /*self*/, PyObject* args, PyObject* keywords) {
  int port = 0;
  const char* pipe = nullptr;
  const char* path = "/sdk";
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "|izs", const_cast<char**>(startKeywords), &port, &pipe,
                                   &path)) {
    return nullptr;
  }
  if (port < 0 || port > 65535) {
    PyErr_SetString(PyExc_ValueError, "A port lies in 0..65535");
    return nullptr;
  }
  return Guarded([&] {
    const uint16_t bound =
        Pybrel::StartSoapListener(static_cast<uint16_t>(port), pipe != nullptr ? pipe : "", path);
    return PyLong_FromLong(bound);
  });
}

PyObject* StopSoapListener(PyObject* /*self*/, PyObject* /*unused*/) {
  return Guarded([] {
    Pybrel::StopSoapListener();
    Py_RETURN_NONE;
  });
}

// LoginSession(userName): from Python code serving a SOAP request, such as a session manager's login.
PyObject* LoginSession(PyObject* /*self*/, PyObject* args) {
  const char* user = nullptr;
  if (!PyArg_ParseTuple(args, "s", &user)) {
    return nullptr;
  }
  return Guarded([&] {
    Pybrel::LoginSoapSession(user);
    Py_RETURN_NONE;
  });
}

PyObject* LogoutSession(PyObject* /*self*/, PyObject* /*unused*/) {
  return Guarded([] {
    Pybrel::LogoutSoapSession();
    Py_RETURN_NONE;
  });
}

PyMethodDef functions[] = {
    {"StartSoapListener", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(StartSoapListener)),
     METH_VARARGS | METH_KEYWORDS, "Serve the adapter server over SOAP; returns the port."},
    {"StopSoapListener", StopSoapListener, METH_NOARGS, "Stop serving SOAP."},
    {"LoginSession", LoginSession, METH_VARARGS, "Log the caller of the current request in."},
    {"LogoutSession", LogoutSession, METH_NOARGS, "Log the caller of the current request out."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "PybrelServer", nullptr, -1, functions};

}  // namespace

PyMODINIT_FUNC PyInit_PybrelServer() {
  if (!PybrelLib_Init()) {
    PyErr_SetString(PyExc_RuntimeError, "Failed to init PybrelLib");
    return nullptr;
  }
  return PyModule_Create(&definition);
}
