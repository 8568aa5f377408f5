"""Reads library and schema files into a checked model of types.

Every refusal is a SchemaError whose message names the file and, where there is one, the type.
"""

import dataclasses
import glob
import os
import re

import yaml


class SchemaError(Exception):
    pass


def fail(path, type_name, text):
    where = f"{path}: {type_name}: " if type_name else f"{path}: "
    raise SchemaError(where + text)


# YAML reads "on", "no", "yes", "1.0" and dates as booleans, numbers and times. Here every scalar stays
# the text it is written as, and a key written twice is an error instead of a silent override.
class _TextLoader(yaml.SafeLoader):
    yaml_implicit_resolvers = {}

    def construct_mapping(self, node, deep=False):
        seen = set()
        for key_node, _ in node.value:
            key = self.construct_scalar(key_node) if isinstance(key_node, yaml.ScalarNode) else None
            if key in seen:
                raise SchemaError(f"line {key_node.start_mark.line + 1}: {key} is given twice")
            seen.add(key)
        return super().construct_mapping(node, deep)


_TextLoader.add_constructor(yaml.resolver.BaseResolver.DEFAULT_MAPPING_TAG, _TextLoader.construct_mapping)


def load_yaml(path):
    try:
        with open(path, encoding="utf-8") as stream:
            return yaml.load(stream, Loader=_TextLoader)  # noqa: S506 (a safe loader)
    except SchemaError as error:
        fail(path, None, str(error))
    except (OSError, yaml.YAMLError) as error:
        fail(path, None, str(error).replace("\n", " "))


def mapping(value, path, type_name, what):
    """A mapping, where an empty entry ("fields:") counts as an empty one."""
    if value in (None, ""):
        return {}
    if not isinstance(value, dict):
        fail(path, type_name, f"{what} must be a mapping")
    return value


def text_list(value, path, type_name, what):
    if value in (None, ""):
        return []
    if not isinstance(value, list) or not all(isinstance(item, str) for item in value):
        fail(path, type_name, f"{what} must be a list of names")
    return value


def check_keys(entry, allowed, required, path, type_name, what):
    if not isinstance(entry, dict):
        fail(path, type_name, f"{what} must be a mapping")
    for key in entry:
        if key not in allowed:
            fail(path, type_name, f"unknown key {key} in {what}")
    for key in required:
        if key not in entry or entry[key] in (None, ""):
            fail(path, type_name, f"{what} lacks {key}")


VERSION = re.compile(r"^([a-z][a-z.]*?)(\d+)$")


def version_id(short):
    """kiv9 is kiv.version.version9, ixdal.query4 is ixdal.query.version.version4."""
    match = VERSION.match(short or "")
    return f"{match.group(1)}.version.version{match.group(2)}" if match else None


# Field lines: "Type[]? attribute=value ... secret -- documentation".
LINE = re.compile(r"^\s*(?P<type>[A-Za-z_][\w.]*)(?P<array>\[\])?(?P<optional>\?)?(?P<rest>[^-]*?)\s*(--\s*(?P<doc>.*))?$")
ATTRIBUTE = re.compile(r"^(since|flags|privilege)=(\S+)$")


@dataclasses.dataclass(eq=False)
class Member:
    """A field, property, parameter or result."""

    name: str
    type_ref: str
    array: bool
    optional: bool
    since: str = None
    extra_flags: int = 0
    privilege: str = None
    secret: bool = False
    doc: str = ""
    type: object = None  # the resolved TypeDef

    @property
    def flags(self):
        return (0x1 if self.array else 0) | (0x2 if self.optional else 0) | self.extra_flags

    @property
    def is_secret(self):
        return self.secret or bool(self.extra_flags & 0x200)


def parse_member(name, line, path, type_name, what):
    if not isinstance(line, str):
        fail(path, type_name, f"{what} {name}: a line of the form 'Type[]? attributes -- text' is expected")
    match = LINE.match(line)
    if not match:
        fail(path, type_name, f"{what} {name}: cannot read '{line}'")
    member = Member(name, match["type"], bool(match["array"]), bool(match["optional"]), doc=match["doc"] or "")
    seen = set()
    for word in match["rest"].split():
        attribute = ATTRIBUTE.match(word)
        key = attribute.group(1) if attribute else word
        if key in seen:
            fail(path, type_name, f"{what} {name}: {key} is given twice")
        seen.add(key)
        if word == "secret":
            member.secret = True
        elif not attribute:
            fail(path, type_name, f"{what} {name}: unknown attribute {word}")
        elif key == "since":
            member.since = attribute.group(2)
        elif key == "privilege":
            member.privilege = attribute.group(2)
        else:
            try:
                member.extra_flags = int(attribute.group(2), 0)
            except ValueError:
                fail(path, type_name, f"{what} {name}: flags must be a number, not {attribute.group(2)}")
            if member.extra_flags & 0x3:
                fail(path, type_name, f"{what} {name}: write [] and ? for the flags 0x1 and 0x2")
    return member


@dataclasses.dataclass(eq=False)
class Method:
    name: str
    wire: str
    since: str
    privilege: str
    flags: int
    params: list
    result: Member
    fault_refs: list
    doc: str
    task: bool = False
    faults: list = dataclasses.field(default_factory=list)


BUILTIN_KINDS = {"string", "boolean", "int", "long", "float", "dateTime", "binary", "any"}


@dataclasses.dataclass(eq=False)
class TypeDef:
    name: str  # full schema name
    kind: str  # data, fault, enum, managed, or builtin for the scalars and any
    path: str
    wire: str = None
    since: str = None
    doc: str = ""
    base_ref: str = None
    fields: list = dataclasses.field(default_factory=list)
    values: list = dataclasses.field(default_factory=list)
    properties: list = dataclasses.field(default_factory=list)
    methods: list = dataclasses.field(default_factory=list)
    base: object = None
    outer: object = None  # the enclosing type of a nested one
    library: object = None
    registration: object = None
    # For the runtime's own types: their C++ class and record.
    cxx_class: str = None
    cxx_record: str = None
    header: str = None

    @property
    def is_class(self):
        return self.kind in ("data", "fault", "managed")


def runtime_types():
    """The types that the runtime defines itself."""
    scalars = {
        "string": "String", "boolean": "Bool", "int": "Int", "long": "Long", "float": "Float",
        "dateTime": "DateTime", "binary": "Binary", "any": "Any",
    }
    types = {name: TypeDef(name, "builtin", "<runtime>", since="ixdal0", cxx_record=f"Quelo::g{record}TypeInfo")
             for name, record in scalars.items()}
    for name, kind, cxx in (("ixdal.DynamicData", "data", "Quelo::DynamicData"),
                            ("ixdal.KeyAnyValue", "data", "Quelo::KeyAnyValue"),
                            ("ixdal.LocalizableMessage", "data", "Quelo::LocalizableMessage"),
                            ("ixdal.MethodFault", "fault", "Quelo::MethodFault"),
                            ("ixdal.ManagedObject", "managed", "Quelo::ManagedObject")):
        short = name.split(".")[-1]
        types[name] = TypeDef(name, kind, "<runtime>", wire=short, since="ixdal0", cxx_class=cxx,
                              cxx_record=f"Quelo::gIxdal{short}TypeInfo", header="quelo/quelo.h")
    return types


TYPE_KEYS = {
    "data": ({"kind", "doc", "wire", "since", "base", "fields"}, {"kind", "doc", "wire", "since"}),
    "fault": ({"kind", "doc", "wire", "since", "base", "fields"}, {"kind", "doc", "wire", "since"}),
    "enum": ({"kind", "doc", "wire", "since", "values"}, {"kind", "doc", "wire", "since", "values"}),
    "managed": ({"kind", "doc", "wire", "since", "properties", "methods"}, {"kind", "doc", "wire", "since"}),
}
METHOD_KEYS = {"doc", "wire", "since", "privilege", "flags", "params", "result", "faults", "task"}
IDENTIFIER = re.compile(r"^[A-Za-z_]\w*$")
VALUE = re.compile(r"^\w+$")


def read_type(namespace, key, entry, path):
    if not isinstance(key, str) or not all(IDENTIFIER.match(part) for part in key.split(".")):
        fail(path, key, "a type name is made of identifiers joined by points")
    name = f"{namespace}.{key}"
    if not isinstance(entry, dict) or entry.get("kind") not in TYPE_KEYS:
        fail(path, name, "kind must be one of data, fault, enum, managed")
    allowed, required = TYPE_KEYS[entry["kind"]]
    check_keys(entry, allowed, required, path, name, "the type")
    type_def = TypeDef(name, entry["kind"], path, wire=entry["wire"], since=entry["since"], doc=entry["doc"],
                       base_ref=entry.get("base"))
    for field_name, line in mapping(entry.get("fields"), path, name, "fields").items():
        type_def.fields.append(parse_member(field_name, line, path, name, "field"))
    type_def.values = text_list(entry.get("values"), path, name, "values")
    for value in type_def.values:
        if not VALUE.match(value):
            fail(path, name, f"value {value} is not made of letters, digits and underscores")
    if len(set(type_def.values)) != len(type_def.values):
        fail(path, name, "a value is listed twice")
    for property_name, line in mapping(entry.get("properties"), path, name, "properties").items():
        type_def.properties.append(parse_member(property_name, line, path, name, "property"))
    for method_name, method in mapping(entry.get("methods"), path, name, "methods").items():
        type_def.methods.append(read_method(method_name, method, path, name))
    return type_def


def read_method(method_name, entry, path, type_name):
    what = f"method {method_name}"
    check_keys(entry, METHOD_KEYS, {"doc", "wire"}, path, type_name, what)
    if entry.get("task", "false") not in ("true", "false"):
        fail(path, type_name, f"{what}: task is true or false")
    try:
        flags = int(entry.get("flags", "0"), 0)
    except (TypeError, ValueError):
        fail(path, type_name, f"{what}: flags must be a number")
    params = [parse_member(name, line, path, type_name, f"{what} parameter")
              for name, line in mapping(entry.get("params"), path, type_name, f"{what} params").items()]
    result = entry.get("result")
    result = parse_member("result", result, path, type_name, f"{what}") if result not in (None, "") else None
    return Method(method_name, entry["wire"], entry.get("since"), entry.get("privilege"), flags, params, result,
                  text_list(entry.get("faults"), path, type_name, f"{what} faults"), entry["doc"],
                  task=entry.get("task") == "true")


@dataclasses.dataclass(eq=False)
class Registration:
    callback: str
    header: str
    paths: list
    order: list
    patterns: list = dataclasses.field(default_factory=list)
    library: object = None
    types: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass(eq=False)
class Library:
    name: str
    path: str
    loader: str
    registrations: list
    tables: dict
    scopes: dict
    uses: list
    types: dict = dataclasses.field(default_factory=dict)  # own types by name
    asynchronous: bool = False  # stubs have asynchronous forms too


LIBRARY_KEYS = {"library", "uses", "loader", "registrations", "tables", "scopes", "asynchronous"}
REGISTRATION_KEYS = {"callback", "header", "files", "order"}
TABLE_KEYS = {"wire", "task", "uses", "versions"}


def read_library(path, seen=None):
    """Reads a library file, the libraries it uses, and the schema files of its registrations."""
    seen = {} if seen is None else seen
    path = os.path.normpath(path)
    if path in seen:
        return seen[path]
    entry = load_yaml(path)
    check_keys(entry, LIBRARY_KEYS, {"library", "loader", "registrations"}, path, None, "the library")
    folder = os.path.dirname(path)
    uses = [read_library(os.path.join(folder, used), seen) for used in text_list(entry.get("uses"), path, None, "uses")]
    registrations = []
    for item in entry["registrations"] if isinstance(entry["registrations"], list) else fail(path, None, "registrations must be a list"):
        check_keys(item, REGISTRATION_KEYS, {"callback", "header", "files"}, path, None, "a registration")
        files = []
        patterns = [os.path.join(folder, pattern) for pattern in text_list(item["files"], path, None, "files")]
        for pattern in patterns:
            files += sorted(glob.glob(pattern))
        registrations.append(Registration(item["callback"], item["header"], sorted(set(map(os.path.normpath, files))),
                                          text_list(item.get("order"), path, None, "order"), patterns))
    tables = {}
    for ns, table in mapping(entry.get("tables"), path, None, "tables").items():
        check_keys(table, TABLE_KEYS, {"wire", "versions"}, path, None, f"table {ns}")
        versions = {}
        for short, version in mapping(table["versions"], path, None, f"table {ns}").items():
            check_keys(version, {"label", "includes"}, {"label"}, path, None, f"version {short}")
            match = VERSION.match(short)
            if not match or match.group(1) != ns:
                fail(path, None, f"version {short} is not one of namespace {ns}")
            versions[short] = (version["label"], text_list(version.get("includes"), path, None, f"version {short}"))
        tables[ns] = {"wire": table["wire"], "task": table.get("task"), "uses": text_list(table.get("uses"), path, None, "uses"),
                      "versions": versions}
    if entry.get("asynchronous", "false") not in ("true", "false"):
        fail(path, None, "asynchronous is true or false")
    library = Library(entry["library"], path, entry["loader"], registrations, tables,
                      mapping(entry.get("scopes"), path, None, "scopes"), uses,
                      asynchronous=entry.get("asynchronous") == "true")
    seen[path] = library
    for registration in registrations:
        registration.library = library
        for schema_path in registration.paths:
            read_schema(schema_path, library, registration)
    return library


def read_schema(path, library, registration):
    entry = load_yaml(path)
    check_keys(entry, {"namespace", "types"}, {"namespace"}, path, None, "the file")
    namespace = entry["namespace"]
    for key, value in mapping(entry.get("types"), path, None, "types").items():
        type_def = read_type(namespace, key, value, path)
        if type_def.name in library.types:
            fail(path, type_def.name, f"declared again; first in {library.types[type_def.name].path}")
        type_def.library = library
        type_def.registration = registration
        library.types[type_def.name] = type_def
        registration.types.append(type_def)
