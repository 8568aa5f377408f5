"""C++ names and spellings of schema types and members."""

KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield
decltype default delete do double dynamic_cast else enum explicit export extern false float for friend goto if
inline int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public
register reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch
template this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq""".split())

SCALARS = {
    "string": "std::string", "boolean": "bool", "int": "int32_t", "long": "int64_t", "float": "float",
    "dateTime": "::Lindrel::System::DateTime", "binary": "::Quelo::Binary",
}


def cap(word):
    return word[:1].upper() + word[1:]


def split_name(name):
    """("kiv.host", ["ScsiLun", "DurableName"]) for kiv.host.ScsiLun.DurableName."""
    parts = name.split(".")
    first = next(i for i, part in enumerate(parts) if part[:1].isupper())
    return ".".join(parts[:first]), parts[first:]


class Names:
    def __init__(self, world):
        self.scopes = {}
        for library in world.libraries:
            self.scopes.update(library.scopes)

    def namespace(self, ns):
        parts = ns.split(".")
        for length in range(len(parts), 0, -1):
            prefix = ".".join(parts[:length])
            if prefix in self.scopes:
                return "::".join([self.scopes[prefix]] + [cap(part) for part in parts[length:]])
        return "::".join(cap(part) for part in parts)

    def cls(self, type_def):
        """The fully qualified class (or enumeration) of a type."""
        if type_def.cxx_class:
            return "::" + type_def.cxx_class
        ns, path = split_name(type_def.name)
        return "::" + self.namespace(ns) + "::" + "::".join(path)

    def ns_of(self, type_def):
        return self.namespace(split_name(type_def.name)[0])

    @staticmethod
    def short(type_def):
        return type_def.name.split(".")[-1]

    def record(self, type_def):
        if type_def.cxx_record:
            return "::" + type_def.cxx_record
        return "::" + self.record_name(type_def)

    @staticmethod
    def record_name(type_def):
        return "g" + "".join(cap(part) for part in type_def.name.split(".")) + "TypeInfo"

    @staticmethod
    def ident(type_def):
        """A unique identifier for file-local helpers."""
        return "".join(cap(part) for part in type_def.name.split("."))

    # Members.

    @staticmethod
    def member(name):
        return name + "_" if name in KEYWORDS else name

    @staticmethod
    def is_scalar(type_def):
        return type_def.kind == "enum" or type_def.name in SCALARS

    def value(self, type_def):
        return SCALARS.get(type_def.name) or self.cls(type_def)

    def object(self, type_def):
        if type_def.kind == "managed":
            return "::Quelo::MoRef"
        if type_def.name == "any":
            return "::Quelo::Any"
        return self.cls(type_def)

    def holder(self, member):
        """The class that a counted reference holds for an object-valued member."""
        if member.array:
            if self.is_scalar(member.type):
                return f"::Quelo::Array<{self.value(member.type)}>"
            return f"::Quelo::DataArray<{self.object(member.type)}>"
        return self.object(member.type)

    def object_valued(self, member):
        return member.array or not self.is_scalar(member.type)

    def field_type(self, member):
        if self.object_valued(member):
            return f"::Lindrel::Ref<{self.holder(member)}>"
        value = self.value(member.type)
        return f"::Lindrel::Optional<{value}>" if member.optional else value

    def field_default(self, member):
        if self.object_valued(member) or member.optional:
            return ""
        if member.type.kind == "enum":
            return "{}"
        return {"boolean": " = false", "int": " = 0", "long": " = 0", "float": " = 0"}.get(member.type.name, "")

    def param_type(self, member):
        if self.object_valued(member):
            return f"{self.holder(member)}*"
        value = self.value(member.type)
        if member.optional:
            return f"const ::Lindrel::Optional<{value}>&"
        return f"const {value}&" if member.type.name in ("string", "binary") else value

    def result_type(self, member):
        """(return type, trailing out parameter or None)."""
        if member is None:
            return "void", None
        if self.object_valued(member):
            return "void", f"::Lindrel::Ref<{self.holder(member)}>& result"
        value = self.value(member.type)
        return (f"::Lindrel::Optional<{value}>" if member.optional else value), None
