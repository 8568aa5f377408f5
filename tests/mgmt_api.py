"""The methods of managed types as their schemas declare them, for tests that walk a type's methods."""

import pathlib

import yaml

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCHEMAS = {"kiv": ROOT / "platform/kivtypes/sessions.yaml", "kiv.xera": ROOT / "api/xera/debug.yaml"}


def members(namespace, type_name):
    """[(wire name, privilege)] of the type's methods and properties; a property is called by its name."""
    schema = yaml.safe_load(SCHEMAS[namespace].read_text())
    declared = schema["types"][type_name]
    found = [(method["wire"], method.get("privilege", "")) for method in declared.get("methods", {}).values()]
    for name, text in declared.get("properties", {}).items():
        words = str(text).split(" -- ")[0].split()
        privilege = next((word.split("=", 1)[1] for word in words if word.startswith("privilege=")), "")
        found.append((name, privilege))
    return found
