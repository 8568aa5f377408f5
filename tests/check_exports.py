"""Checks what each of the six deliverables links and exports.

usage: check_exports.py DELIVERABLE BUILD_DIR

The health library exports C names only and leaves the status texts to the program or module that loads
it, which supplies them from its one copy; the health bindings module and the provider module each carry
a copy. The type library exports every type's record, and its method texts and method-object arrays.
Exits with 77, which CTest counts as skipped, while the deliverable is not built.
"""

import dataclasses
import pathlib
import re
import subprocess
import sys

SKIPPED = 77
# An identifier that is not a mangled C++ name.
C_NAME = re.compile(r"(?!_Z)[A-Za-z_][A-Za-z0-9_]*")
UNDEFINED_KINDS = {"U", "w", "v"}
STATUS_FUNCTION = "NUK_ReturnStatusToString"
STATUS_TABLE = "returnStatusStrs"
STATUS_ROWS = 355
POINTER_SIZE = 8
# A row of the status table that nothing else prints: where it is, the table is.
TABLE_ROW = b"Opaque service console status\0"
RUNTIMES = ["liblindrel.so", "libquelo.so", "libkiv-types.so"]


@dataclasses.dataclass
class Deliverable:
    path: str
    links: list
    exports: list
    # "loaded": calls the status function, which whatever loads it supplies; "carried": defines both.
    status_texts: str = ""
    c_names_only: bool = False
    # Groups of defined names: (what, test of a demangled name, how many; None: at least one).
    counts: list = dataclasses.field(default_factory=list)


def starts_with(prefix):
    return lambda name: name.startswith(prefix)


HEALTH_LIBRARY_FAMILIES = [
    "XeraExprBuilder_", "XeraExprTokenizer_", "XeraExprScanner_", "ExprMsh_", "XERAZOB_", "TESSR_",
    "TESSRMI_", "Pxdb_", "PxdbFilter_", "PxdbSorter_", "XeraConfig_", "XERA_", "XeraCompliance_",
    "XeraHealthCompliance_", "XeraDp_", "QsnDump_"]

DELIVERABLES = {
    "xerahealthlib": Deliverable(
        "lib/libxerahealthlib.so", ["libpendra.so"],
        ["TESSR_FindEntry", "TESSR_Subscribe", "XeraCompliance_IsObjectAccessible", "ExprMsh_UmshSingleStructure",
         "XERAZOB_TraverseConfiguration", "Xera_GetCapacity", "Xera_GetCapacityIgnoreEntity",
         "Xera_GetCapacityWithCondition", "exprDefaultAlloc", "XeraConfig_EvaluateTree",
         "XeraConfig_EvalTreeReplConsolidation", "XeraConfig_PolicySanity", "XeraConfigBuilder_MathTester",
         "XeraHealthPolicy_Dealloc", "XeraDp_GetProtectionStatusIpc", "XERA_GetDefaultPolicy"],
        status_texts="loaded", c_names_only=True,
        counts=[(f"{family} function", starts_with(family), None) for family in HEALTH_LIBRARY_FAMILIES]),
    "xeramgmt-types": Deliverable(
        "lib/libxeramgmt-types.so", RUNTIMES,
        ["gKivClusterXeraClusterHealthGroupTypeInfo", "gKivHostXeraKmsHealthTypeInfo",
         "gKivHostXeraObjectHealthXeraObjectHealthStateTypeInfo", "gKivHostXeraSystemExMethodObjects",
         "gKivXeraMassCollectorMethodObjects",
         "Kiv::Host::XeraSystemEx::METHOD_GETZOBOBJECTS", "Kiv::XeraMassCollector::METHOD_RETRIEVELOOKUPTABLE",
         "Kiv::Cluster::XeraClusterHealthSystem::METHOD_QUERYADVCFGSYNC",
         "Kiv::Host::XeraZorvsaDeployerSystem::METHOD_ZORVSAGETBOOTSTRAPTASKS",
         "Kiv::Host::XeraUpdateManager::METHOD_XERAWUPSCAN",
         "Kiv::XERACOMPOSITECONSTRAINTCONJOINERENUM_AND",
         "Kiv::Host::XeraObjectHealth::XERAOBJECTHEALTHSTATE_INACCESSIBLE",
         "Kiv::Host::XERAARCHIVALACCESSIBILITYHEALTHSTATE_ARCHIVE_OK",
         "Kiv::Xera::XERASYNCREASON_REPAIR", "Kiv::Xera::XERASYNCREASON_MERGE_CONCAT",
         "Kiv::Cluster::XeraClusterHealthAction::XERACLUSTERHEALTHACTIONIDENUM_UPLOADHCLDB",
         "Quelo::ManagedType* Quelo::GetMoType<Kiv::Host::XeraSystemEx>()",
         "Kiv::Host::XeraSystemEx::_GetType() const", "typeinfo for Kiv::Host::XeraSystemEx"]),
    "libpy3XeraHealth": Deliverable(
        "python/libpy3XeraHealth.so", ["libxerahealthlib.so", "libpendra.so", "libquorl.so"],
        ["PyInit_pyXeraHealth"], status_texts="carried", c_names_only=True),
    "PyXeraMOProvider": Deliverable(
        "python/PyXeraMOProvider.so",
        ["libxeramgmt-types.so", "libxerahealthlib.so", "libpybrel.so", "libxeralib.so", "libxeranukctl.so",
         "libfennlib.so", *RUNTIMES],
        ["PyInit_PyXeraMOProvider",
         "Lindrel::System::RolloverLogWriterImpl::RolloverLogWriterImpl(long, Lindrel::System::FileRoller*)",
         "Lindrel::System::RolloverLogWriterImpl::Write(char const*, int)",
         "Lindrel::System::RolloverLogWriterImpl::RollToNextFile()",
         "Lindrel::System::RolloverLogWriterImpl::Close()",
         "vtable for Lindrel::NullWriter", "typeinfo for Lindrel::System::RolloverLogWriterImpl"],
        status_texts="carried",
        counts=[("rolling log writer factory", starts_with("Lindrel::System::SystemFactory::CreateRolloverLogWriter("), 1)]),
    "_XeraMgmtServer": Deliverable(
        "python/_XeraMgmtServer.so", ["libxeramgmt-types.so", "libpybrel.so", *RUNTIMES],
        ["PyInit__XeraMgmtServer"]),
    "XeraPerfQuery": Deliverable(
        "python/XeraPerfQuery.so",
        ["libxeramgmt-types.so", "libpybrel.so", "liblindrel.so", "libquelo.so", "libsqlite3.so.0"],
        ["PyInit_XeraPerfQuery"]),
}

# What the type library holds in all: its types, their methods, and the managed types among them, each
# of which has a method-object array, a type accessor and a stub.
TYPE_RECORDS = 360
METHOD_TEXTS = 343
MANAGED_TYPES = 32
DELIVERABLES["xeramgmt-types"].counts = [
    ("type record", lambda name: re.fullmatch(r"gKiv[A-Za-z0-9]*TypeInfo", name), TYPE_RECORDS),
    ("method text", lambda name: re.fullmatch(r"Kiv::[A-Za-z0-9:]*::METHOD_[A-Z0-9_]+", name), METHOD_TEXTS),
    ("method-object array", lambda name: re.fullmatch(r"gKiv[A-Za-z0-9]*MethodObjects", name), MANAGED_TYPES),
    ("managed type accessor", starts_with("Quelo::ManagedType* Quelo::GetMoType<Kiv::"), MANAGED_TYPES),
]


@dataclasses.dataclass
class Symbol:
    name: str
    readable: str
    kind: str
    size: int


def dynamic_symbols(library):
    """Each entry of the dynamic symbol table, by its mangled name and by its demangled one."""
    listing = subprocess.run(["nm", "--dynamic", "--format=posix", "--print-size", str(library)],
                             capture_output=True, text=True, check=True).stdout
    # Posix lines are: name kind [value [size]]; mangled names hold no spaces.
    rows = [line.split() for line in listing.splitlines()]
    names = [row[0].split("@")[0] for row in rows]
    demangled = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                               check=True).stdout.splitlines()
    return [Symbol(name, readable, row[1], int(row[3], 16) if len(row) > 3 else 0)
            for name, readable, row in zip(names, demangled, rows)]


def needed(library):
    listing = subprocess.run(["readelf", "--dynamic", str(library)], capture_output=True, text=True,
                             check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", listing)


def problems(deliverable, library):
    table = dynamic_symbols(library)
    defined = {symbol.readable: symbol for symbol in table if symbol.kind not in UNDEFINED_KINDS}
    undefined = {symbol.readable for symbol in table if symbol.kind in UNDEFINED_KINDS}
    found = []

    links = needed(library)
    found += [f"does not link {name}" for name in deliverable.links if name not in links]

    found += [f"does not export {name}" for name in deliverable.exports if name not in defined]
    if deliverable.c_names_only:
        found += [f"exports {symbol.name}, which is no C name" for symbol in defined.values()
                  if not C_NAME.fullmatch(symbol.name)]

    for what, belongs, wanted in deliverable.counts:
        count = sum(1 for name in defined if belongs(name))
        if wanted is None and not count:
            found.append(f"exports no {what}")
        elif wanted is not None and count != wanted:
            found.append(f"exports {count} of {what}, not {wanted}")

    holds_table = TABLE_ROW in library.read_bytes()
    if deliverable.status_texts == "carried":
        found += [f"does not export {name}" for name in (STATUS_FUNCTION, STATUS_TABLE) if name not in defined]
        rows = defined.get(STATUS_TABLE)
        if rows and rows.size != STATUS_ROWS * POINTER_SIZE:
            found.append(f"exports a status table of {rows.size // POINTER_SIZE} rows, not {STATUS_ROWS}")
        if not holds_table:
            found.append("holds no copy of the status texts")
    else:
        found += [f"defines {name}" for name in (STATUS_FUNCTION, STATUS_TABLE) if name in defined]
        if holds_table:
            found.append("holds a copy of the status texts")
    if deliverable.status_texts == "loaded" and STATUS_FUNCTION not in undefined:
        found.append(f"does not call {STATUS_FUNCTION}")
    return found


def main(name, build):
    deliverable = DELIVERABLES[name]
    library = build / deliverable.path
    if not library.exists():
        print(f"{library.name} is not built yet: nothing to check")
        return SKIPPED
    found = problems(deliverable, library)
    for problem in found:
        print(f"{library.name} {problem}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], pathlib.Path(sys.argv[2])))
