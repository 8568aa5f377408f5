"""Turns a linked library into C++ sources through the Jinja2 templates beside this file."""

import os

import jinja2

from cxx import Names, cap, split_name
from schema import fail, version_id

TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "templates")


def c_string(text):
    if text is None:
        return "nullptr"
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def comment(text):
    """Documentation as one comment line: line ends would leave the comment, and a trailing backslash
    would carry it onto the next line of code."""
    return " ".join((text or "").split()).rstrip("\\ ")


def outputs(library):
    """The files that `emit` writes, relative to the output folder."""
    files = []
    for registration in library.registrations:
        files += [registration.header, source_name(registration)]
    return files + [loaders_name(library)]


def source_name(registration):
    return os.path.splitext(registration.header)[0] + ".cpp"


# The parameters that the asynchronous form of a stub method takes after the method's own.
ASYNC_TAIL = ("completion", "item")


def loaders_name(library):
    return f"{library.name}_loaders.cpp"


class Emitter:
    def __init__(self, world):
        self.world = world
        self.library = world.library
        self.names = Names(world)
        self.env = jinja2.Environment(loader=jinja2.FileSystemLoader(TEMPLATES), trim_blocks=True,
                                      lstrip_blocks=True, keep_trailing_newline=True, undefined=jinja2.StrictUndefined)
        self.env.filters["c_string"] = c_string

    def emit(self, out):
        headers = self.header_includes()
        for registration in self.library.registrations:
            model = self.registration_model(registration, headers[registration.callback])
            self.write(out, registration.header, "header.h.j2", model)
            self.write(out, source_name(registration), "source.cpp.j2", model)
        self.write(out, loaders_name(self.library), "loaders.cpp.j2", self.loaders_model())

    def write(self, out, name, template, model):
        text = self.env.get_template(template).render(**model)
        if out is None:
            return
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # An unchanged file keeps its time, so that nothing recompiles for nothing.
        if os.path.exists(path):
            with open(path, encoding="utf-8") as existing:
                if existing.read() == text:
                    return
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(text)

    # What each registration's header must include, and what it only declares.

    def members_of(self, type_def):
        members = list(type_def.fields) + list(type_def.properties)
        for method in type_def.methods:
            members += method.params + ([method.result] if method.result else [])
        return members

    def header_includes(self):
        needs = {}
        for registration in self.library.registrations:
            wanted = set()
            for type_def in registration.types:
                complete = [type_def.base] if type_def.base else []
                for member in self.members_of(type_def):
                    if member.type.kind == "enum" or member.type.outer is not None:
                        complete.append(member.type)
                for needed in complete:
                    if needed.registration is not registration and needed.header != "quelo/quelo.h":
                        wanted.add(needed.registration)
            needs[registration.callback] = wanted
        # Headers must not include each other in a circle.
        state = {}

        def visit(registration, trail):
            if state.get(registration.callback) == "done":
                return
            if state.get(registration.callback) == "open":
                fail(self.library.path, registration.callback,
                     "the headers of " + " and ".join(r.callback for r in trail) + " need each other")
            state[registration.callback] = "open"
            for needed in needs.get(registration.callback, ()):
                visit(needed, trail + [needed])
            state[registration.callback] = "done"

        for registration in self.library.registrations:
            visit(registration, [registration])
        return {callback: sorted(r.header for r in wanted) for callback, wanted in needs.items()}

    # The model of one registration.

    def registration_model(self, registration, includes):
        types = registration.types
        mine = set(types)
        classes = self.class_order(registration)
        referenced = set()
        forwards = set()
        for type_def in types:
            for member in self.members_of(type_def):
                target = member.type
                if target.is_class and target.kind != "builtin" and not target.cxx_class:
                    referenced.add(target)
                    if target.outer is None and target not in mine and target.kind != "managed":
                        forwards.add(target)
            for method in type_def.methods:
                referenced.update(method.faults)
            if type_def.base is not None:
                referenced.add(type_def.base)
        for type_def in types:
            if type_def.outer is None and type_def.kind in ("data", "fault", "managed"):
                forwards.add(type_def)
        source_includes = sorted({t.registration.header for t in referenced
                                  if t.registration is not None and t.registration is not registration})
        order = registration.order_types
        slots = {type_def.name: index for index, type_def in enumerate(order)}
        return {
            "registration": registration,
            "header": registration.header,
            "includes": includes,
            "source_includes": source_includes,
            "forwards": [self.forward(t) for t in sorted(forwards, key=lambda t: t.name)],
            "enums": [self.enum_model(t, slots[t.name]) for t in sorted(types, key=lambda t: t.name)
                      if t.kind == "enum" and t.outer is None],
            "classes": [self.class_model(t, slots[t.name]) for t in classes],
            "order": [self.slot_model(t) for t in order],
            "secrets": self.secrets(registration),
            "tasks": [f"&kMethods{self.names.ident(t)}[{i}]" for t in types for i, m in enumerate(t.methods) if m.task],
            "count": len(order),
            "asynchronous": self.library.asynchronous,
        }

    def forward(self, type_def):
        ns, path = split_name(type_def.name)
        return {"namespace": self.names.namespace(ns), "name": path[-1]}

    def class_order(self, registration):
        """Classes in an order that C++ accepts: bases, enclosing types and the enclosing types of
        nested types that members name come first."""
        classes = [t for t in sorted(registration.types, key=lambda t: t.name) if t.is_class]
        mine = set(classes)

        def deps(type_def):
            found = []
            if type_def.base in mine:
                found.append(type_def.base)
            if type_def.outer in mine:
                found.append(type_def.outer)
            for member in self.members_of(type_def):
                if member.type.outer in mine and member.type.outer is not type_def:
                    found.append(member.type.outer)
            return found

        ordered, state = [], {}

        def visit(type_def, trail):
            if state.get(type_def.name) == "done":
                return
            if state.get(type_def.name) == "open":
                fail(type_def.path, type_def.name, "its class needs itself: " + " -> ".join(t.name for t in trail))
            state[type_def.name] = "open"
            for dep in deps(type_def):
                visit(dep, trail + [dep])
            state[type_def.name] = "done"
            ordered.append(type_def)

        for type_def in classes:
            visit(type_def, [type_def])
        return ordered

    def nested(self, type_def):
        return [t for t in sorted(type_def.registration.types, key=lambda t: t.name) if t.outer is type_def]

    def enum_model(self, type_def, slot):
        n = self.names
        short = n.short(type_def)
        scope = n.cls(type_def.outer) if type_def.outer else "::" + n.ns_of(type_def)
        return {
            "name": short,
            "cls": n.cls(type_def),
            "ident": n.ident(type_def),
            "record": n.record(type_def),
            "record_name": n.record_name(type_def),
            "namespace": n.ns_of(type_def),
            "enumerators": ["k" + cap(value) for value in type_def.values],
            "texts": [{"text": value, "constant": f"{short.upper()}_{value.upper()}",
                        "qualified": f"{scope}::{short.upper()}_{value.upper()}"} for value in type_def.values],
            "slot": slot,
            "info": self.type_info(type_def),
        }

    def type_info(self, type_def):
        kind = {"enum": "0x0F", "data": "0x10", "fault": "0x11", "managed": "0x12"}[type_def.kind]
        return f"{{{kind}, {c_string(type_def.name)}, {c_string(type_def.wire)}, {c_string(version_id(type_def.since))}}}"

    def member_model(self, member):
        n = self.names
        return {
            "name": member.name,
            "member": n.member(member.name),
            "cxx": n.field_type(member),
            "default": n.field_default(member),
            "holder": n.holder(member) if n.object_valued(member) else None,
            "array": member.array,
            "getter": "Get" + cap(member.name),
            "copy": n.object_valued(member),
            "record": n.record(member.type),
            "flags": f"0x{member.flags:X}",
            "version": c_string(version_id(member.since)),
            "privilege": c_string(member.privilege),
            "doc": comment(member.doc),
            "secret": member.is_secret,
        }

    def class_model(self, type_def, slot):
        n = self.names
        ns, path = split_name(type_def.name)
        model = {
            "kind": type_def.kind,
            "name": path[-1],
            "declared_name": "::".join(path),  # Outer::Inner for a nested class
            "namespace": n.namespace(ns),
            "cls": n.cls(type_def),
            "ident": n.ident(type_def),
            "record": n.record(type_def),
            "record_name": n.record_name(type_def),
            "doc": comment(type_def.doc),
            "slot": slot,
            "info": self.type_info(type_def),
            "nested_enums": [self.enum_model(t, t.registration.order_types.index(t)) for t in self.nested(type_def)
                             if t.kind == "enum"],
            "nested_classes": [n.short(t) for t in self.nested(type_def) if t.is_class],
        }
        if type_def.kind in ("data", "fault"):
            fields = [self.member_model(f) for f in type_def.fields]
            model.update({
                "base": n.cls(type_def.base),
                "base_record": n.record(type_def.base),
                "fields": fields,
                "has_optional": any(f.optional for f in type_def.fields),
            })
        else:
            model.update(self.managed_model(type_def))
        return model

    def managed_model(self, type_def):
        n = self.names
        cls = n.cls(type_def)
        methods = []
        for index, method in enumerate(type_def.methods):
            methods.append(self.method_model(type_def, method, index))
        properties = []
        for index, prop in enumerate(type_def.properties):
            model = self.member_model(prop)
            returns, out = n.result_type(prop)
            model.update({"index": len(methods) + index, "returns": returns, "out": out,
                          "result": self.result_model(prop, c_string(f"{type_def.name}.{prop.name}"))})
            properties.append(model)
        return {"methods": methods, "properties": properties, "stub": cls + "Stub",
                "stub_name": n.short(type_def) + "Stub",
                "objects": f"g{n.ident(type_def)}MethodObjects", "object_count": len(methods) + len(properties) + 1}

    def result_model(self, member, label):
        n = self.names
        if member is None:
            return {"form": "void"}
        if n.object_valued(member):
            return {"form": "array" if member.array else "object", "holder": n.holder(member)}
        value = n.value(member.type)
        return {"form": "optional" if member.optional else "required", "value": value, "label": label}

    def method_model(self, type_def, method, index):
        n = self.names
        params = []
        for j, param in enumerate(method.params):
            if self.library.asynchronous and n.member(param.name) in ASYNC_TAIL:
                fail(type_def.path, type_def.name,
                     f"method {method.name}: parameter {param.name} is named as the asynchronous forms' own")
            model = self.member_model(param)
            model["param"] = n.param_type(param)
            model["cname"] = n.member(param.name)
            if n.object_valued(param):
                model["arg"] = f"::Quelo::Call::ArgObject<{n.holder(param)}>(arguments, {j})"
            elif param.optional:
                model["arg"] = f"::Quelo::Call::ArgOptional<{n.value(param.type)}>(arguments, {j})"
            else:
                model["arg"] = (f"::Quelo::Call::ArgRequired<{n.value(param.type)}>(arguments, {j}, "
                                f"kMethods{n.ident(type_def)}[{index}])")
            params.append(model)
        result = method.result
        if method.task:
            # The record keeps the declared result; the code hands back the task that runs the call.
            returns, out = "void", "::Lindrel::Ref<::Quelo::MoRef>& result"
            code_result = {"form": "object", "holder": "::Quelo::MoRef"}
        else:
            returns, out = n.result_type(result)
            code_result = self.result_model(result, c_string(f"{type_def.name}.{method.name}"))
        return {
            "name": method.name,
            "cxx": cap(method.name),
            "wire": method.wire,
            "index": index,
            "constant": "METHOD_" + method.name.upper(),
            "text": f"{type_def.name}.{method.name}",
            "privilege": c_string(method.privilege),
            "flags": f"0x{method.flags:X}",
            "version": c_string(version_id(method.since)),
            "params": params,
            "returns": returns,
            "out": out,
            "result": code_result,
            "result_info": (f"{{\"result\", nullptr, &{n.record(result.type)}, 0x{result.flags:X}, "
                            f"{c_string(version_id(result.since))}}}") if result else
                           "{\"result\", nullptr, nullptr, 0, \"ixdal.version.version0\"}",
            "faults": [n.record(f) for f in method.faults],
            "doc": comment(method.doc),
        }

    def slot_model(self, type_def):
        n = self.names
        create = {"enum": "enum", "managed": "managed"}.get(type_def.kind, "data")
        return {"ident": n.ident(type_def), "create": create}

    def secrets(self, registration):
        marked = []
        for type_def in registration.types:
            ident = self.names.ident(type_def)
            for index, field in enumerate(type_def.fields):
                if field.secret:
                    marked.append(f"&kFields{ident}[{index}]")
            for m_index, method in enumerate(type_def.methods):
                for p_index, param in enumerate(method.params):
                    if param.secret:
                        marked.append(f"&kParams{ident}_{m_index}[{p_index}]")
            for index, prop in enumerate(type_def.properties):
                if prop.secret:
                    marked.append(f"&kProperties{ident}[{index}]")
        return marked

    # The loaders.

    def loaders_model(self):
        tables = []
        for ns, table in self.library.tables.items():
            versions, includes = [], []
            for short, (label, included) in table["versions"].items():
                versions.append({"id": version_id(short), "label": label})
                for each in included:
                    if each not in self.world.versions:
                        fail(self.library.path, None, f"version {short} includes the unknown version {each}")
                    includes.append((version_id(short), version_id(each)))
            tables.append({"ns": ns, "ident": ns.replace(".", "_"), "wire": table["wire"], "task": table["task"],
                           "uses": table["uses"], "versions": versions, "includes": includes})
        return {"library": self.library, "registrations": self.library.registrations, "tables": tables}
