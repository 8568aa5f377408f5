"""The Python half of the bridge: the bases of the classes that the bridge makes from the type records.

The bridge runs this text in the module "pybrel" when it starts, after adding its native functions
(`_GetClass`, `_ClassesOf` ...) to the same module.
"""

import datetime as _datetime

# The native functions, which the bridge adds to the module before this text runs.
_GetClass = globals()["_GetClass"]
_DeclareClass = globals()["_DeclareClass"]
_DeclareDataType = globals()["_DeclareDataType"]
_DeclareEnumType = globals()["_DeclareEnumType"]
_DeclareManagedType = globals()["_DeclareManagedType"]


class _TypeClass(type):
    """The classes of API types find the types nested in them: `ScsiLun.DurableName`."""

    def __getattr__(cls, name):
        if name.startswith("__") or cls.__dict__.get("_typeName") is None:
            raise AttributeError(name)
        nested = _GetClass(f"{cls._typeName}.{name}")
        if nested is None:
            raise AttributeError(f"{cls._typeName} has no attribute or nested type '{name}'")
        setattr(cls, name, nested)
        return nested


class Long(int):
    """An integer that is an API long: it stays one on its way to the runtime and back."""

    __slots__ = ()

    def __repr__(self):
        return f"Long({int(self)})"


class Array(list, metaclass=_TypeClass):
    """A list of one API type; `Class.Array` is the class for arrays of `Class`."""

    _typeName = None

    def __repr__(self):
        return f"{self._typeName}({list.__repr__(self)})"


class DataObject(metaclass=_TypeClass):
    """A data object: every field is an attribute, None while unset; keyword arguments set fields."""

    _typeName = "ixdal.DynamicData"
    _wireName = "DynamicData"
    _fields = ()
    _fieldSet = frozenset()

    def __init__(self, **fields):
        values = dict.fromkeys(self._fields)
        for name, value in fields.items():
            if name not in self._fieldSet:
                raise TypeError(f"{self._typeName} has no field '{name}'")
            values[name] = value
        self.__dict__.update(values)

    def __setattr__(self, name, value):
        if name not in self._fieldSet and not name.startswith("_"):
            raise AttributeError(f"{self._typeName} has no field '{name}'")
        object.__setattr__(self, name, value)

    def __eq__(self, other):
        if type(self) is not type(other):
            return NotImplemented
        return all(getattr(self, name) == getattr(other, name) for name in self._fields)

    __hash__ = None

    def __repr__(self):
        shown = ", ".join(f"{name}={getattr(self, name)!r}" for name in self._fields
                          if getattr(self, name) is not None)
        return f"({self._typeName}) {{{shown}}}"


class MethodFault(DataObject, Exception):
    """A fault: a data object that is also an exception, so Python code raises and catches it."""

    _typeName = "ixdal.MethodFault"
    _wireName = "MethodFault"

    def __init__(self, **fields):
        Exception.__init__(self)
        DataObject.__init__(self, **fields)

    __hash__ = Exception.__hash__

    def __str__(self):
        return DataObject.__repr__(self)


class ManagedObject(metaclass=_TypeClass):
    """A managed object, or a reference to one: its type's class with the identifier `_moId`.

    Python managed objects derive from their type's class and define its methods, named as the type
    names them with the first letter upper-cased.
    """

    _typeName = "ixdal.ManagedObject"
    _wireName = "ManagedObject"

    def __init__(self, moId, serverGuid=None):
        self._moId = moId
        self._serverGuid = serverGuid

    def __eq__(self, other):
        if not isinstance(other, ManagedObject):
            return NotImplemented
        return (self._wireName, self._moId) == (other._wireName, other._moId)

    def __hash__(self):
        return hash((self._wireName, self._moId))

    def __repr__(self):
        return f"'{self._typeName}:{self._moId}'"


class Enum(str, metaclass=_TypeClass):
    """A value of an enumeration: a str that must be one of the type's values."""

    _typeName = None
    _values = ()

    def __new__(cls, value):
        if value not in cls._values:
            raise ValueError(f"'{value}' is no value of {cls._typeName}")
        return str.__new__(cls, value)


def _ArrayClass(typeName, itemClass):
    return type(typeName, (Array,), {"_typeName": typeName, "_itemClass": itemClass, "__slots__": ()})


DataObject.Array = _ArrayClass("ixdal.DynamicData[]", DataObject)
MethodFault.Array = _ArrayClass("ixdal.MethodFault[]", MethodFault)
ManagedObject.Array = _ArrayClass("ixdal.ManagedObject[]", ManagedObject)


def _MakeDataClass(typeName, wireName, base, fields):
    own = tuple(name for name in fields if name not in base._fieldSet)
    allFields = base._fields + own
    cls = type(typeName.rsplit(".", 1)[-1], (base,),
               {"_typeName": typeName, "_wireName": wireName, "_fields": allFields,
                "_fieldSet": frozenset(allFields), "__qualname__": typeName})
    cls.Array = _ArrayClass(typeName + "[]", cls)
    return cls


def _MakeEnumClass(typeName, wireName, values):
    cls = type(typeName.rsplit(".", 1)[-1], (Enum,),
               {"_typeName": typeName, "_wireName": wireName, "_values": frozenset(values),
                "__qualname__": typeName, "__slots__": ()})
    for value in values:
        if value.isidentifier() and not hasattr(str, value):
            setattr(cls, value, cls(value))
    cls.Array = _ArrayClass(typeName + "[]", cls)
    return cls


def _MakeManagedClass(typeName, wireName, base, methods):
    cls = type(typeName.rsplit(".", 1)[-1], (base,),
               {"_typeName": typeName, "_wireName": wireName, "_methods": tuple(methods),
                "__qualname__": typeName})
    cls.Array = _ArrayClass(typeName + "[]", cls)
    return cls


def _MakeReference(cls, moId):
    reference = cls.__new__(cls)
    reference._moId = moId
    reference._serverGuid = None
    return reference


class _Namespace:
    """`pybrel.types.kiv.host.ScsiDisk`: a type by the parts of its name."""

    def __init__(self, path):
        self._path = path

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        full = f"{self._path}.{name}" if self._path else name
        cls = _GetClass(full)
        if cls is not None:
            setattr(self, name, cls)
            return cls
        return _Namespace(full)

    def __repr__(self):
        return f"<API namespace {self._path or '(root)'}>"


types = _Namespace("")


def GetType(name):
    """The class of the API type `name` ("kiv.host.ScsiDisk"); KeyError when no such type is known."""
    cls = _GetClass(name)
    if cls is None:
        raise KeyError(f"No API type {name}")
    return cls


def ArrayOf(item):
    """The class of arrays of `item`: a class of this module or a type name, "long" and "string" too."""
    return _GetClass((item if isinstance(item, str) else item._typeName) + "[]")


UTC = _datetime.timezone.utc


class MoManager:
    """The daemon's managed objects, by identifier, which the bridge serves to the runtime."""

    def __init__(self):
        self._objects = {}

    def RegisterObjects(self, objects):
        for managed in objects:
            if not isinstance(managed, ManagedObject) or not managed._moId:
                raise TypeError(f"{managed!r} is no managed object with an identifier")
            self._objects[managed._moId] = managed

    def UnregisterObjects(self, objects):
        for managed in objects:
            self._objects.pop(managed if isinstance(managed, str) else managed._moId, None)

    def LookupObject(self, moId):
        return self._objects.get(moId)

    def GetObjects(self):
        return list(self._objects.values())


_moManager = MoManager()


def GetMoManager():
    return _moManager


def _LookupRegistered(moId):
    return _moManager.LookupObject(moId)


def _RegisteredObjects():
    return _moManager.GetObjects()


# Types that the Python side defines. A field or parameter is (name, type) or (name, type, "secret"); the
# type is written as in the schemas: "kiv.host.ScsiDisk[]?" is an optional array.

def _ParseField(spec, privilege=""):
    name, typeText, *flags = spec
    optional = typeText.endswith("?")
    typeText = typeText.rstrip("?")
    array = typeText.endswith("[]")
    return (name, typeText[:-2] if array else typeText, array, optional, "secret" in flags, privilege)


def CreateDataType(name, wireName, version, base=None, fields=(), fault=False):
    """Declares a data type (a fault type with `fault` or a fault base) and returns its class."""
    baseClass = GetType(base) if base else (MethodFault if fault else DataObject)
    fault = fault or issubclass(baseClass, MethodFault)
    parsed = [_ParseField(field) for field in fields]
    _DeclareDataType(name, wireName, version, base, fault, parsed)
    cls = _MakeDataClass(name, wireName, baseClass, tuple(field[0] for field in parsed))
    _DeclareClass(name, cls)
    return cls


def CreateEnumType(name, wireName, version, values):
    """Declares an enumeration and returns its class."""
    _DeclareEnumType(name, wireName, version, list(values))
    cls = _MakeEnumClass(name, wireName, tuple(values))
    _DeclareClass(name, cls)
    return cls


def CreateManagedType(name, wireName, version, base=None, properties=(), methods=()):
    """Declares a managed type and returns its class.

    `properties`: (name, type, privilege); `methods`: (name, wireName, privilege, params, result, faults),
    with params as fields, result a type or None and faults a list of fault type names.
    """
    baseClass = GetType(base) if base else ManagedObject
    parsedProperties = [_ParseField((prop[0], prop[1]), prop[2] if len(prop) > 2 else "") for prop in properties]
    parsedMethods = [(method[0], method[1], method[2], [_ParseField(param) for param in method[3]],
                      _ParseField(("result", method[4])) if method[4] else None, list(method[5]))
                     for method in methods]
    _DeclareManagedType(name, wireName, version, base, parsedProperties, parsedMethods)
    cls = _MakeManagedClass(name, wireName, baseClass, tuple(method[0] for method in methods))
    _DeclareClass(name, cls)
    return cls
