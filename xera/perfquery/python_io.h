#pragma once

// What the module reads from and builds in Python. Every function needs the interpreter lock.

#include <optional>
#include <string>
#include <vector>

#include "entity_query.h"
#include "normal_query.h"
#include "pybrel/python_fwd.h"

namespace Xera::PerfQuery {

// Raises RuntimeError with the query error's text (query_error.h), replacing any pending error.
void SetPerfQueryError(const char* message, int code);

// The texts of a statement list; empty, with its warning logged, when an item is not a text.
std::optional<std::vector<std::string>> ReadStatements(PyObject* list,
                                                       const Lindrel::Service::Logger& logger);

// The specs of a query specification dictionary, in its order; empty, with the offending entry's warning
// logged, when one is malformed.
std::optional<std::vector<EntityQuerySpec>> ReadQuerySpecs(PyObject* dict,
                                                           const Lindrel::Service::Logger& logger);

// [names tuple, one tuple a column of the texts split at ","], or null with the query error raised.
PyObject* BuildColumnTuples(const ColumnTexts& columns);

}  // namespace Xera::PerfQuery
