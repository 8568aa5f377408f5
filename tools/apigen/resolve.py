"""Links the types of a library: references, bases, nesting, versions and creation order."""

from schema import BUILTIN_KINDS, fail, runtime_types, version_id

# The versions that the runtime itself defines, for types that it owns.
RUNTIME_VERSIONS = {"ixdal0"}


def all_libraries(library, out=None):
    out = [] if out is None else out
    for used in library.uses:
        all_libraries(used, out)
    if library not in out:
        out.append(library)
    return out


class World:
    """Everything that one library's schemas may name."""

    def __init__(self, library):
        self.library = library
        self.libraries = all_libraries(library)
        self.types = runtime_types()
        self.versions = set(RUNTIME_VERSIONS)
        for each in self.libraries:
            for name, type_def in each.types.items():
                if name in self.types:
                    fail(type_def.path, name, f"declared again; first in {self.types[name].path}")
                self.types[name] = type_def
            for table in each.tables.values():
                self.versions.update(table["versions"])

    def lookup(self, ref, scope_type, path):
        """Finds a referenced name as C++ would: in the enclosing types, then the enclosing namespaces."""
        if ref in BUILTIN_KINDS:
            return self.types[ref]
        parts = scope_type.name.split(".")
        for length in range(len(parts), -1, -1):
            candidate = ".".join(parts[:length] + [ref])
            if candidate in self.types:
                return self.types[candidate]
        fail(path, scope_type.name, f"unknown type {ref}")

    def check_version(self, short, path, type_name, what):
        if short not in self.versions:
            fail(path, type_name, f"{what}: unknown version {short}")
        return version_id(short)


def link(library):
    world = World(library)
    # The used libraries are linked too: headers of this one need their nesting and bases.
    for each in world.libraries:
        for type_def in each.types.values():
            link_type(world, type_def)
        check_wire_names(each)
        for registration in each.registrations:
            registration.order_types = creation_order(registration)
    return world


def link_type(world, type_def):
    path, name = type_def.path, type_def.name
    world.check_version(type_def.since, path, name, "since")
    link_outer(world, type_def)
    if type_def.kind in ("data", "fault"):
        default_base = "ixdal.DynamicData" if type_def.kind == "data" else "ixdal.MethodFault"
        base = world.lookup(type_def.base_ref, type_def, path) if type_def.base_ref else world.types[default_base]
        wanted = {"data": ("data",), "fault": ("fault",)}[type_def.kind]
        if base.kind not in wanted:
            fail(path, name, f"the base {base.name} is not a {type_def.kind} type")
        type_def.base = base
    elif type_def.base_ref:
        fail(path, name, "only data and fault types have a base")
    inherited = field_names(type_def.base) if type_def.base else set()
    for field in type_def.fields:
        link_member(world, type_def, field, type_def.since, "field")
        if field.name in inherited:
            fail(path, name, f"field {field.name} is declared by a base already")
    for prop in type_def.properties:
        link_member(world, type_def, prop, type_def.since, "property")
    wires = set()
    for method in type_def.methods:
        what = f"method {method.name}"
        method.since = method.since or type_def.since
        world.check_version(method.since, path, name, what)
        if method.wire in wires:
            fail(path, name, f"{what}: wire name {method.wire} is used twice")
        wires.add(method.wire)
        for param in method.params:
            link_member(world, type_def, param, method.since, f"{what} parameter")
        if method.result:
            link_member(world, type_def, method.result, None, what)
        method.faults = []
        for ref in method.fault_refs:
            fault = world.lookup(ref, type_def, path)
            if fault.kind != "fault":
                fail(path, name, f"{what}: {fault.name} is not a fault")
            method.faults.append(fault)


def link_outer(world, type_def):
    """A dotted name whose last-but-one segment is a type nests in that type."""
    parts = type_def.name.split(".")
    if len(parts) < 2 or not parts[-2][:1].isupper():
        return
    outer_name = ".".join(parts[:-1])
    outer = world.types.get(outer_name)
    if outer is None or not outer.is_class or outer.kind == "builtin":
        fail(type_def.path, type_def.name, f"the enclosing type {outer_name} is not declared as a data or managed type")
    if outer.registration is not type_def.registration:
        fail(type_def.path, type_def.name, f"the enclosing type {outer_name} is registered by another callback")
    type_def.outer = outer


def field_names(type_def):
    names = set()
    while type_def is not None:
        names.update(field.name for field in type_def.fields)
        type_def = type_def.base
    return names


def link_member(world, type_def, member, default_since, what):
    path, name = type_def.path, type_def.name
    member.type = world.lookup(member.type_ref, type_def, path)
    if member.type.kind == "builtin" and member.type.name == "any" and member.array:
        fail(path, name, f"{what} {member.name}: arrays of any are not supported")
    if member.type.name == "ixdal.DynamicData" and not member.array:
        fail(path, name, f"{what} {member.name}: name a concrete data type, or an array of any (ixdal.DynamicData[])")
    if member.since is None:
        member.since = default_since if default_since else member.type.since
    world.check_version(member.since, path, name, f"{what} {member.name}")


def check_wire_names(library):
    seen = {}
    for type_def in library.types.values():
        if type_def.wire in seen:
            fail(type_def.path, type_def.name, f"wire name {type_def.wire} is that of {seen[type_def.wire]} too")
        seen[type_def.wire] = type_def.name


def creation_order(registration):
    """Data and faults by name with held-back subtypes last, then enumerations, then managed types."""
    types = registration.types
    if registration.order:
        names = {type_def.name: type_def for type_def in types}
        listed = registration.order
        unknown = [name for name in listed if name not in names]
        missing = [name for name in names if name not in listed]
        if unknown or missing or len(set(listed)) != len(listed):
            fail(registration.library.path, registration.callback,
                 f"order must name each type of the callback once (unknown: {unknown}, missing: {missing})")
        return [names[name] for name in listed]
    mine = {type_def.name for type_def in types}

    def by_name(kinds):
        return sorted((t for t in types if t.kind in kinds), key=lambda t: t.name.encode())

    data = by_name(("data", "fault"))
    held = [t for t in data if t.base and t.base.name in mine and t.base.name.encode() > t.name.encode()]
    first = [t for t in data if t not in held]
    return first + held + by_name(("enum",)) + by_name(("managed",))
