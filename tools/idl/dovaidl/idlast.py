"""The type model: declarations, scopes and type references."""


class Node(object):
    def __init__(self, where):
        self.file = where.file
        self.line = where.line
        self.col = where.col

    def where(self):
        return "%s:%d:%d" % (self.file, self.line, self.col)


# ----------------------------------------------------------------- types

BASIC_NAMES = ("short", "long", "longlong", "ushort", "ulong", "ulonglong",
               "float", "double", "longdouble", "boolean", "char", "wchar",
               "octet", "any", "TypeCode", "Object", "ValueBase", "void")


class Basic(object):
    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return "Basic(%s)" % self.name


class StringT(object):
    def __init__(self, bound, wide):
        self.bound = bound
        self.wide = wide


class SequenceT(object):
    def __init__(self, elem, bound):
        self.elem = elem
        self.bound = bound


class ArrayT(object):
    def __init__(self, elem, dims):
        self.elem = elem
        self.dims = dims


class FixedT(object):
    def __init__(self, digits, scale):
        self.digits = digits
        self.scale = scale


# ------------------------------------------------------------ declarations

class Decl(Node):
    kind = "decl"

    def __init__(self, where, name, parent):
        Node.__init__(self, where)
        self.name = name
        self.parent = parent
        self.main = False
        self.prefix = ""
        self.version = "1.0"
        self.explicit_id = None

    def scoped(self):
        out = []
        d = self
        while d is not None and d.name is not None:
            out.append(d.name)
            d = d.parent
        return list(reversed(out))

    def flat(self):
        return "_".join(self.scoped())

    def cxx(self):
        return "::".join(self.scoped())

    def repo_id(self):
        if self.explicit_id:
            return self.explicit_id
        body = "/".join(self.scoped())
        if self.prefix:
            body = self.prefix + "/" + body
        return "IDL:%s:%s" % (body, self.version)


class Scope(Decl):
    kind = "scope"

    def __init__(self, where, name, parent):
        Decl.__init__(self, where, name, parent)
        self.members = []
        self.symbols = {}

    def bases_for_lookup(self):
        return []


class Root(Scope):
    kind = "root"


class Module(Scope):
    kind = "module"


class Interface(Scope):
    kind = "interface"

    def __init__(self, where, name, parent):
        Scope.__init__(self, where, name, parent)
        self.bases = []
        self.local = False
        self.abstract = False
        self.defined = False

    def bases_for_lookup(self):
        return self.bases

    def ancestors(self):
        """Every base, transitively, each once, nearest first."""
        out = []
        todo = list(self.bases)
        while todo:
            b = todo.pop(0)
            if b not in out:
                out.append(b)
                todo.extend(b.bases)
        return out

    def operations(self):
        return [m for m in self.members if isinstance(m, (Operation, Attribute))]


class Member(Node):
    def __init__(self, where, name, type_):
        Node.__init__(self, where)
        self.name = name
        self.type = type_


class Struct(Scope):
    kind = "struct"

    def __init__(self, where, name, parent):
        Scope.__init__(self, where, name, parent)
        self.fields = []
        self.defined = False


class Exception_(Scope):
    kind = "exception"

    def __init__(self, where, name, parent):
        Scope.__init__(self, where, name, parent)
        self.fields = []


class UnionCase(Node):
    def __init__(self, where, labels, name, type_):
        Node.__init__(self, where)
        self.labels = labels      # ConstVal or None for default
        self.name = name
        self.type = type_

    @property
    def is_default(self):
        return any(l is None for l in self.labels)


class Union(Scope):
    kind = "union"

    def __init__(self, where, name, parent):
        Scope.__init__(self, where, name, parent)
        self.disc = None
        self.cases = []
        self.defined = False
        self.default_value = None   # discriminator value that selects no label (or default)

    def entries(self):
        """The member entries of the union's TypeCode: one per label, in
        order, as (label or None for default, case)."""
        return [(l, c) for c in self.cases for l in c.labels]

    def default_index(self):
        """The entry of the default label (a case with several labels has
        an entry for each), -1 when there is none."""
        for i, (l, _) in enumerate(self.entries()):
            if l is None:
                return i
        return -1


class Enumerator(Decl):
    kind = "enumerator"

    def __init__(self, where, name, parent, enum, value):
        Decl.__init__(self, where, name, parent)
        self.enum = enum
        self.value = value


class Enum(Decl):
    kind = "enum"

    def __init__(self, where, name, parent):
        Decl.__init__(self, where, name, parent)
        self.enumerators = []


class Typedef(Decl):
    kind = "typedef"

    def __init__(self, where, name, parent, type_):
        Decl.__init__(self, where, name, parent)
        self.type = type_


class Const(Decl):
    kind = "const"

    def __init__(self, where, name, parent, type_, value):
        Decl.__init__(self, where, name, parent)
        self.type = type_
        self.value = value


class Native(Decl):
    kind = "native"


class ValueBox(Decl):
    kind = "valuebox"

    def __init__(self, where, name, parent, type_):
        Decl.__init__(self, where, name, parent)
        self.type = type_


class StateMember(Member):
    def __init__(self, where, name, type_, public):
        Member.__init__(self, where, name, type_)
        self.public = public


class ValueType(Scope):
    kind = "valuetype"

    def __init__(self, where, name, parent):
        Scope.__init__(self, where, name, parent)
        self.bases = []
        self.supports = []
        self.abstract = False
        self.custom = False
        self.truncatable = False
        self.state = []
        self.factories = []
        self.defined = False

    def bases_for_lookup(self):
        return self.bases + self.supports


class Param(Node):
    def __init__(self, where, direction, type_, name):
        Node.__init__(self, where)
        self.direction = direction
        self.type = type_
        self.name = name


class Operation(Decl):
    kind = "operation"

    def __init__(self, where, name, parent):
        Decl.__init__(self, where, name, parent)
        self.result = Basic("void")
        self.params = []
        self.oneway = False
        self.raises = []
        self.contexts = []


class Attribute(Decl):
    kind = "attribute"

    def __init__(self, where, name, parent, type_, readonly):
        Decl.__init__(self, where, name, parent)
        self.type = type_
        self.readonly = readonly
        self.get_raises = []
        self.set_raises = []


class Factory(Decl):
    kind = "factory"

    def __init__(self, where, name, parent):
        Decl.__init__(self, where, name, parent)
        self.params = []
        self.raises = []


class ConstVal(object):
    """A constant's value: kind is int, float, fixed, bool, char, wchar,
    string, wstring or enum (value an Enumerator)."""

    def __init__(self, kind, value):
        self.kind = kind
        self.value = value

    def __repr__(self):
        return "ConstVal(%s, %r)" % (self.kind, self.value)


def unalias(t):
    """The type behind any chain of typedefs."""
    while isinstance(t, Typedef):
        t = t.type
    return t
