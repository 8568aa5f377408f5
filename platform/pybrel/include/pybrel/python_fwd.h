#pragma once

// The interpreter's object type, declared as the interpreter declares it, so that the bridge's headers
// can be included before or without <Python.h>.
typedef struct _object PyObject;  // NOLINT(modernize-use-using): must match the interpreter's typedef
