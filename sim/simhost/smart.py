"""The SMART data of the simulated host's disks, in the files that the SMART library's stand-in reads.

A disk of the host description that says "smart" is a device that answers SMART commands: its object maps
parameter names to the fields that the device reports ("value", "worst", "threshold"), and "unreadable":
true makes it a device that does not answer. A disk without "smart" cannot be opened.

    {"disks": [{"name": "naa.1", "smart": {"smartdrivetemperature": {"value": 38, "threshold": 70}}}]}
"""

import os
import pathlib

DEVICES = "var/run/drumel/quorl/devices"
PARAMETERS = (
    "smarthealthstatus", "smartmediawearoutindicator", "smartwriteerrorcount", "smartreaderrorcount",
    "smartpoweronhours", "smartpowercyclecount", "smartreallocatedsectorct", "smartrawreaderrorrate",
    "smartdrivetemperature", "smartdriveratedmaxtemperature", "smartwritesectorstotct",
    "smartreadsectorstotct", "smartinitialbadblockcount",
)
FIELDS = ("value", "worst", "threshold")


def device_text(smart):
    """The device file of one disk's "smart" object; ValueError for what a device cannot report."""
    lines = []
    for name, fields in smart.items():
        if name == "unreadable":
            if fields is True:
                lines.append("unreadable")
            continue
        if name not in PARAMETERS or not isinstance(fields, dict):
            raise ValueError(f"no SMART parameter {name!r}")
        for field, value in fields.items():
            if field not in FIELDS or isinstance(value, bool) or not isinstance(value, int) \
                    or not -2**31 <= value < 2**31:
                raise ValueError(f"{name}.{field} cannot be {value!r}")
            lines.append(f"{name}.{field} {value}")
    return "".join(line + "\n" for line in lines)


def write_devices(root, description):
    """Writes the device file of each disk that says "smart", and removes those of disks that no longer do."""
    devices = pathlib.Path(root) / DEVICES
    wanted = {}
    for disk in description.get("disks", []):
        if "smart" in disk:
            name = disk["name"].lstrip("/")
            if not name or any(part in ("", ".", "..") for part in name.split("/")):
                raise ValueError(f"no device name {disk['name']!r}")
            wanted[name] = device_text(disk["smart"])
    if devices.is_dir():
        for path in devices.rglob("*"):
            if path.is_file() and str(path.relative_to(devices)) not in wanted:
                path.unlink()
    for name, text in wanted.items():
        path = devices / name
        path.parent.mkdir(parents=True, exist_ok=True)
        scratch = path.with_name(path.name + ".new")
        scratch.write_text(text)
        os.replace(scratch, path)
