"""Names, mapping categories and text helpers that both halves of the C++
emission (cxx.py: the header, cxx_source.py: the source) use."""

from . import idlast as A


# The POA's public header defines this once PortableServer::ServantBase,
# StaticImplementation and StubBase exist; skeletons and collocated stubs
# are compiled only then.
SERVANT_GUARD = "DOVA_HAVE_SERVANT_BASE"

CXX_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch
char char16_t char32_t class compl const constexpr const_cast continue decltype default delete
do double dynamic_cast else enum explicit export extern false float for friend goto if inline
int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected
public register reinterpret_cast return short signed sizeof static static_assert static_cast
struct switch template this thread_local throw true try typedef typeid typename union unsigned
using virtual void volatile wchar_t while xor xor_eq""".split())

# Categories passed as a pointer the callee or caller takes over: strings,
# references, TypeCodes and values (see in_type and out_type).
REF_LIKE = ("string", "wstring", "objref", "typecode", "value")

NUMERIC = ("short", "long", "longlong", "ushort", "ulong", "ulonglong", "float", "double",
           "longdouble", "boolean", "char", "wchar", "octet")


def cid(name):
    """An IDL identifier as a C++ identifier."""
    return "_cxx_" + name if name in CXX_KEYWORDS else name


def qual(d):
    """Fully qualified C++ name of a declaration."""
    return "::" + "::".join(cid(n) for n in d.scoped())


class Out(object):
    def __init__(self):
        self.lines = []
        self.ind = 0

    def __call__(self, text=""):
        for ln in text.split("\n") if text else [""]:
            self.lines.append(("    " * self.ind + ln) if ln else "")

    def text(self):
        return "\n".join(self.lines) + "\n"


# The category of each other kind of declaration, in the order they are
# tried; anything else is a value type.
_CATEGORIES = ((A.SequenceT, "seq"), (A.ArrayT, "array"), (A.FixedT, "fixed"), (A.Enum, "enum"),
               (A.Struct, "struct"), (A.Union, "union"), (A.Interface, "objref"),
               (A.Native, "native"))


def cat(t):
    """The mapping category of a type."""
    u = A.unalias(t)
    if isinstance(u, A.Basic):
        if u.name in NUMERIC:
            return "basic"
        return {"any": "any", "TypeCode": "typecode", "Object": "objref",
                "ValueBase": "value", "void": "void"}[u.name]
    if isinstance(u, A.StringT):
        return "wstring" if u.wide else "string"
    for kind, c in _CATEGORIES:
        if isinstance(u, kind):
            return c
    return "value"


def is_variable(t, seen=None):
    c = cat(t)
    if c in ("string", "wstring", "any", "typecode", "objref", "seq", "value"):
        return True
    u = A.unalias(t)
    seen = seen or set()
    if id(u) in seen:
        return True
    seen.add(id(u))
    if c == "struct":
        return any(is_variable(m.type, seen) for m in u.fields)
    if c == "union":
        return any(is_variable(x.type, seen) for x in u.cases)
    if c == "array":
        return is_variable(u.elem, seen)
    return False


def holds_local(t, seen=None):
    """True when values of t hold references to local interfaces: such
    values never leave the process, so they get a TypeCode but no
    marshaller and no Any operators."""
    u = A.unalias(t)
    if isinstance(u, A.Interface):
        return u.local
    if isinstance(u, (A.SequenceT, A.ArrayT)):
        return holds_local(u.elem, seen)
    seen = seen or set()
    if id(u) in seen:
        return False
    seen.add(id(u))
    if isinstance(u, (A.Struct, A.Exception_)):
        return any(holds_local(m.type, seen) for m in u.fields)
    if isinstance(u, A.Union):
        return any(holds_local(c.type, seen) for c in u.cases)
    if isinstance(u, A.ValueBox):
        return holds_local(u.type, seen)
    return False


def tn(ty, name):
    """A declaration of name with type ty: no blank after * or &."""
    return ty + name if ty.endswith(("*", "&")) else "%s %s" % (ty, name)


def c_string(chars):
    out = ['"']
    for c in chars:
        if c == 34:
            out.append('\\"')
        elif c == 92:
            out.append("\\\\")
        elif 32 <= c < 127 and c != 63:
            out.append(chr(c))
        else:
            out.append("\\%03o" % c)
    out.append('"')
    return "".join(out)
