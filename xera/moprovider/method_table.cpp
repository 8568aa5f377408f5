#include "method_table.h"

#include <Python.h>

#include <algorithm>
#include <vector>

#include "entry_point.h"
#include "lindrel/format.h"

namespace Xera::MoProvider {
namespace {

struct Row {
  const MethodSpec* spec;
  Detail::Trampoline trampoline;
};

// Filled while the library loads, before anything reads it.
std::vector<Row>& Rows() {
  static std::vector<Row> rows;
  return rows;
}

int FlagsOf(Arguments arguments) { return arguments == Arguments::kNone ? METH_NOARGS : METH_VARARGS; }

}  // namespace

namespace Detail {

void AddMethodRow(const MethodSpec& spec, Trampoline trampoline) noexcept {
  // A vector that cannot grow by one row at load has no sound way on; the process could not import
  // the module anyway.
  Rows().push_back({&spec, trampoline});
}

}  // namespace Detail

PyMethodDef* GetMethodTable(std::string& problem) {
  static std::vector<PyMethodDef> table;
  if (!table.empty()) {
    return table.data();
  }
  std::vector<Row> rows = Rows();
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return a.spec->index < b.spec->index; });
  std::vector<PyMethodDef> built;
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (rows[j].spec->index == rows[i].spec->index ||
          std::string(rows[j].spec->name) == rows[i].spec->name) {
        problem =
            Lindrel::Format("Methods %1 (%2) and %3 (%4) collide in the method table", rows[j].spec->name,
                            rows[j].spec->index, rows[i].spec->name, rows[i].spec->index);
        return nullptr;
      }
    }
    built.push_back(
        {rows[i].spec->name, rows[i].trampoline, FlagsOf(rows[i].spec->arguments), rows[i].spec->doc});
  }
  built.push_back({nullptr, nullptr, 0, nullptr});
  table = std::move(built);
  return table.data();
}

}  // namespace Xera::MoProvider
