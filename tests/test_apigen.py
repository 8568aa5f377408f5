"""The schema generator refuses faulty schemas with the file and the type, and keeps YAML's words as text."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tools" / "apigen"))

import emit  # noqa: E402
import resolve  # noqa: E402
import schema  # noqa: E402

LIBRARY = """library: sample
loader: s
registrations:
  - callback: RegisterSample
    header: s/sample.h
    files: [types*.yaml]
    {order}
tables:
  s:
    wire: s
    versions:
      s1: {{label: "1.0"}}
"""

GOOD = """namespace: s
types:
  Disk:
    kind: data
    doc: A disk.
    wire: SDisk
    since: s1
    fields:
      name: string
      size: long? since=s1 -- In bytes.
"""


def generate(tmp_path, types, extra=None, order=""):
    (tmp_path / "library.yaml").write_text(LIBRARY.format(order=order))
    (tmp_path / "types.yaml").write_text(types)
    if extra:
        (tmp_path / "types2.yaml").write_text(extra)
    library = schema.read_library(str(tmp_path / "library.yaml"))
    world = resolve.link(library)
    emitter = emit.Emitter(world)
    emitter.emit(str(tmp_path / "out"))
    return tmp_path / "out"


def field(line):
    return GOOD + f"      extra: {line}\n"


CASES = [
    ("unknown type", field("Nope"), None, "types.yaml: s.Disk: unknown type Nope"),
    ("unknown version", GOOD.replace("since: s1", "since: s9"), None, "types.yaml: s.Disk: since: unknown version s9"),
    ("unknown field version", field("string since=s2"), None, "types.yaml: s.Disk: field extra: unknown version s2"),
    ("duplicate type", GOOD, GOOD, "s.Disk: declared again"),
    ("duplicate field", field("string") + "      extra: long\n", None, "types.yaml: line 12: extra is given twice"),
    ("unknown type key", GOOD + "    colour: red\n", None, "types.yaml: s.Disk: unknown key colour in the type"),
    ("unknown attribute", field("string sine=s1"), None, "types.yaml: s.Disk: field extra: unknown attribute sine=s1"),
    ("unknown kind", GOOD.replace("kind: data", "kind: record"), None, "types.yaml: s.Disk: kind must be one of"),
    ("missing wire name", GOOD.replace("    wire: SDisk\n", ""), None, "types.yaml: s.Disk: the type lacks wire"),
    ("flags of ? and []", field("string flags=0x2"), None, "s.Disk: field extra: write [] and ?"),
    ("base of another kind", GOOD.replace("    since: s1\n", "    since: s1\n    base: ixdal.MethodFault\n", 1),
     None, "s.Disk: the base ixdal.MethodFault is not a data type"),
    ("nested without its type", GOOD.replace("  Disk:", "  Pool.Disk:"), None,
     "s.Pool.Disk: the enclosing type s.Pool is not declared"),
    ("bad enumeration value", GOOD + "  Mode:\n    kind: enum\n    doc: x\n    wire: SMode\n    since: s1\n"
     "    values: [fast, slow-ish]\n", None, "s.Mode: value slow-ish is not made of"),
    ("same wire name", GOOD, GOOD.replace("  Disk:", "  Other:"), "wire name SDisk is that of"),
    ("unknown method key", GOOD + "  Store:\n    kind: managed\n    doc: x\n    wire: SStore\n    since: s1\n"
     "    methods:\n      put:\n        doc: x\n        wire: Put\n        privilege: P\n        colour: red\n", None,
     "s.Store: unknown key colour in method put"),
    ("fault that is no fault", GOOD + "  Store:\n    kind: managed\n    doc: x\n    wire: SStore\n    since: s1\n"
     "    methods:\n      put:\n        doc: x\n        wire: Put\n        privilege: P\n        faults: [Disk]\n", None,
     "s.Store: method put: s.Disk is not a fault"),
]


@pytest.mark.parametrize("name,types,extra,message", CASES, ids=[case[0] for case in CASES])
def test_refusal_names_file_and_type(tmp_path, name, types, extra, message):
    with pytest.raises(schema.SchemaError) as refusal:
        generate(tmp_path, types, extra)
    assert message in str(refusal.value)
    assert str(tmp_path) in str(refusal.value)


def test_order_must_name_every_type(tmp_path):
    with pytest.raises(schema.SchemaError, match="order must name each type"):
        generate(tmp_path, GOOD, order="order: [s.Nope]")


def test_words_that_yaml_reads_as_booleans_stay_text(tmp_path):
    types = GOOD + ("  Switch:\n    kind: enum\n    doc: Words that YAML 1.1 would read otherwise.\n    wire: SSwitch\n"
                    "    since: s1\n    values: [on, off, yes, no, 1]\n")
    out = generate(tmp_path, types.replace("values: [on, off, yes, no, 1]", "values: [on, off, yes, no, null]"))
    source = (out / "s" / "sample.cpp").read_text()
    for word in ("on", "off", "yes", "no", "null"):
        assert f'= "{word}";' in source


def test_documentation_over_several_lines_stays_in_its_comment(tmp_path):
    # A literal block keeps its line ends, and a backslash at the end of a comment would swallow the next
    # line of code.
    types = GOOD.replace("    doc: A disk.\n", "    doc: |\n      A disk,\n      as the host sees it. C:\\\n")
    types = types.replace("-- In bytes.", "-- In bytes \\")
    header = (generate(tmp_path, types) / "s" / "sample.h").read_text()
    assert "// A disk, as the host sees it. C:\n" in header
    assert "  // In bytes\n" in header


def test_unchanged_output_keeps_its_time(tmp_path):
    out = generate(tmp_path, GOOD)
    header = out / "s" / "sample.h"
    before = header.stat().st_mtime_ns
    generate(tmp_path, GOOD)
    assert header.stat().st_mtime_ns == before


ORDERED = """namespace: s
types:
  Store:
    kind: managed
    doc: x
    wire: SStore
    since: s1
  Mode:
    kind: enum
    doc: x
    wire: SMode
    since: s1
    values: [a, b]
  Resource:
    kind: data
    doc: x
    wire: SResource
    since: s1
  Composite:
    kind: data
    doc: Sorts before its base, so it is held back.
    wire: SComposite
    since: s1
    base: Resource
  Plain:
    kind: data
    doc: x
    wire: SPlain
    since: s1
"""


def creation_order(out):
    source = (out / "s" / "sample.cpp").read_text()
    callback = source[source.index("RegisterSample(int32_t* count)"):]
    return [line.split("(&k")[1].split(")")[0].split(",")[0] for line in callback.splitlines() if "(&k" in line]


def test_creation_order_holds_back_subtypes_that_sort_before_their_base(tmp_path):
    out = generate(tmp_path, ORDERED)
    assert creation_order(out) == ["DataSPlain", "DataSResource", "DataSComposite", "EnumSMode", "ManagedSStore"]


def test_an_explicit_order_replaces_it(tmp_path):
    out = generate(tmp_path, ORDERED, order="order: [s.Mode, s.Store, s.Composite, s.Resource, s.Plain]")
    assert creation_order(out) == ["EnumSMode", "ManagedSStore", "DataSComposite", "DataSResource", "DataSPlain"]


STORE = GOOD + """  Store:
    kind: managed
    doc: x
    wire: SStore
    since: s1
    methods:
      put:
        doc: x
        wire: Put
        params:
          {param}: string
"""


def generate_asynchronous(folder, flag, param="name"):
    folder.mkdir()
    (folder / "library.yaml").write_text(LIBRARY.format(order="") + f"asynchronous: {flag}\n")
    (folder / "types.yaml").write_text(STORE.format(param=param))
    emit.Emitter(resolve.link(schema.read_library(str(folder / "library.yaml")))).emit(str(folder / "out"))
    return folder / "out" / "s"


def test_a_library_asks_for_the_asynchronous_forms(tmp_path):
    forms = generate_asynchronous(tmp_path / "forms", "true")
    assert ("void Put(const std::string& name, const ::Quelo::InvokeCompletion& completion, "
            "::Lindrel::Ref<::Lindrel::System::ScheduledItem>& item);") in (forms / "sample.h").read_text()
    assert "::Quelo::SetStartInvoke(&kManagedSStore, &StartInvokeSStore);" in (forms / "sample.cpp").read_text()

    plain = generate_asynchronous(tmp_path / "plain", "false")
    assert "InvokeCompletion" not in (plain / "sample.h").read_text() + (plain / "sample.cpp").read_text()

    with pytest.raises(schema.SchemaError, match="s.Store: method put: parameter item is named as"):
        generate_asynchronous(tmp_path / "clash", "true", param="item")
    with pytest.raises(schema.SchemaError, match="asynchronous is true or false"):
        generate_asynchronous(tmp_path / "word", "yes")
