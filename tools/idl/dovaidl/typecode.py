"""TypeCodes in their stored form: the hex of a little-endian CDR
encapsulation of one TypeCode, every referenced type written out in full
(aliases kept), recursion through a sequence written as an indirection."""

import struct

from . import idlast as A
from .errors import IdlError

TK = {
    "null": 0, "void": 1, "short": 2, "long": 3, "ushort": 4, "ulong": 5, "float": 6,
    "double": 7, "boolean": 8, "char": 9, "octet": 10, "any": 11, "TypeCode": 12,
    "Principal": 13, "objref": 14, "struct": 15, "union": 16, "enum": 17, "string": 18,
    "sequence": 19, "array": 20, "alias": 21, "except": 22, "longlong": 23,
    "ulonglong": 24, "longdouble": 25, "wchar": 26, "wstring": 27, "fixed": 28,
    "value": 29, "value_box": 30, "native": 31, "abstract_interface": 32,
    "local_interface": 33,
}


class Writer(object):
    """CDR little-endian writer; alignment is relative to the innermost
    encapsulation."""

    local_kind = "local_interface"

    def __init__(self):
        self.buf = bytearray()
        self.bases = [0]

    def align(self, n):
        rel = len(self.buf) - self.bases[-1]
        pad = (-rel) % n
        self.buf += b"\0" * pad

    def octet(self, v):
        self.buf.append(v & 0xff)

    def ushort(self, v):
        self.align(2)
        self.buf += struct.pack("<H", v & 0xffff)

    def short(self, v):
        self.align(2)
        self.buf += struct.pack("<h", v)

    def ulong(self, v):
        self.align(4)
        self.buf += struct.pack("<I", v & 0xffffffff)

    def long(self, v):
        self.align(4)
        self.buf += struct.pack("<i", v)

    def longlong(self, v):
        self.align(8)
        self.buf += struct.pack("<q", v)

    def ulonglong(self, v):
        self.align(8)
        self.buf += struct.pack("<Q", v)

    def string(self, s):
        b = s.encode("latin-1") + b"\0"
        self.ulong(len(b))
        self.buf += b

    def begin_encaps(self):
        self.ulong(0)
        at = len(self.buf)
        self.bases.append(at)
        self.octet(1)
        return at

    def end_encaps(self, at):
        self.bases.pop()
        struct.pack_into("<I", self.buf, at - 4, len(self.buf) - at)


def encode(t, local_as_objref=False):
    """The stored form of the TypeCode of t: an encapsulation (byte-order
    octet 01 and padding, then the TypeCode).  local_as_objref gives local
    interfaces the kind objref, as the library's in-process modules have."""
    w = Writer()
    w.local_kind = "objref" if local_as_objref else "local_interface"
    w.octet(1)
    _tc(w, t, [])
    return w.buf


def hex_of(t, local_as_objref=False):
    return encode(t, local_as_objref).hex()


def _tc(w, t, stack):
    """Writes the TypeCode of t; stack holds the (decl, position of kind)
    of the structs and unions being written, for recursion."""
    if isinstance(t, A.Basic):
        if t.name == "Object":
            return _objref(w, "objref", "IDL:omg.org/CORBA/Object:1.0", "Object")
        if t.name == "ValueBase":
            w.ulong(TK["value"])
            at = w.begin_encaps()
            w.string("IDL:omg.org/CORBA/ValueBase:1.0")
            w.string("ValueBase")
            w.short(0)
            w.ulong(TK["null"])
            w.ulong(0)
            w.end_encaps(at)
            return
        w.ulong(TK[t.name])
        return
    if isinstance(t, A.StringT):
        w.ulong(TK["wstring" if t.wide else "string"])
        w.ulong(t.bound)
        return
    if isinstance(t, A.FixedT):
        w.ulong(TK["fixed"])
        w.ushort(t.digits)
        w.short(t.scale)
        return
    if isinstance(t, A.SequenceT):
        w.ulong(TK["sequence"])
        at = w.begin_encaps()
        _tc(w, t.elem, stack)
        w.ulong(t.bound)
        w.end_encaps(at)
        return
    if isinstance(t, A.ArrayT):
        _array(w, t.elem, t.dims, stack)
        return
    for d, pos in stack:
        if d is t:
            # Recursion: an indirection to the enclosing TypeCode's kind.
            w.ulong(0xffffffff)
            w.align(4)
            w.long(pos - len(w.buf))
            return
    if isinstance(t, A.Interface):
        kind = w.local_kind if t.local else ("abstract_interface" if t.abstract else "objref")
        return _objref(w, kind, t.repo_id(), t.name)
    if isinstance(t, A.Typedef):
        w.ulong(TK["alias"])
        at = w.begin_encaps()
        w.string(t.repo_id())
        w.string(t.name)
        _tc(w, t.type, stack)
        w.end_encaps(at)
        return
    if isinstance(t, (A.Struct, A.Exception_)):
        w.ulong(TK["struct" if isinstance(t, A.Struct) else "except"])
        stack = stack + [(t, len(w.buf) - 4)]
        at = w.begin_encaps()
        w.string(t.repo_id())
        w.string(t.name)
        w.ulong(len(t.fields))
        for m in t.fields:
            w.string(m.name)
            _tc(w, m.type, stack)
        w.end_encaps(at)
        return
    if isinstance(t, A.Union):
        w.ulong(TK["union"])
        stack = stack + [(t, len(w.buf) - 4)]
        at = w.begin_encaps()
        w.string(t.repo_id())
        w.string(t.name)
        _tc(w, t.disc, stack)
        w.long(t.default_index())
        entries = t.entries()
        w.ulong(len(entries))
        for l, c in entries:
            label(w, t.disc, l)
            w.string(c.name)
            _tc(w, c.type, stack)
        w.end_encaps(at)
        return
    if isinstance(t, A.Enum):
        w.ulong(TK["enum"])
        at = w.begin_encaps()
        w.string(t.repo_id())
        w.string(t.name)
        w.ulong(len(t.enumerators))
        for e in t.enumerators:
            w.string(e.name)
        w.end_encaps(at)
        return
    if isinstance(t, A.Native):
        return _objref(w, "native", t.repo_id(), t.name)
    if isinstance(t, A.ValueBox):
        w.ulong(TK["value_box"])
        at = w.begin_encaps()
        w.string(t.repo_id())
        w.string(t.name)
        _tc(w, t.type, stack)
        w.end_encaps(at)
        return
    if isinstance(t, A.ValueType):
        if not t.defined:
            raise IdlError(t.file, t.line, t.col, "valuetype '%s' is never defined" % t.name)
        w.ulong(TK["value"])
        stack = stack + [(t, len(w.buf) - 4)]
        at = w.begin_encaps()
        w.string(t.repo_id())
        w.string(t.name)
        w.short(2 if t.abstract else (1 if t.custom else (3 if t.truncatable else 0)))
        concrete = [b for b in t.bases if not b.abstract]
        if concrete:
            _tc(w, concrete[0], stack)
        else:
            w.ulong(TK["null"])
        w.ulong(len(t.state))
        for m in t.state:
            w.string(m.name)
            _tc(w, m.type, stack)
            w.short(1 if m.public else 0)
        w.end_encaps(at)
        return
    raise AssertionError("no TypeCode for %r" % (t,))


def _objref(w, kind, rid, name):
    w.ulong(TK[kind])
    at = w.begin_encaps()
    w.string(rid)
    w.string(name)
    w.end_encaps(at)


def _array(w, elem, dims, stack):
    w.ulong(TK["array"])
    at = w.begin_encaps()
    if len(dims) > 1:
        _array(w, elem, dims[1:], stack)
    else:
        _tc(w, elem, stack)
    w.ulong(dims[0])
    w.end_encaps(at)


def label(w, disc, v):
    """A union label, coded as the discriminator type; the default label
    (None) as that type's zero, whose value means nothing."""
    d = A.unalias(disc)
    if isinstance(d, A.Enum):
        w.ulong(0 if v is None else v.value.value)
        return
    n = d.name
    x = 0 if v is None else v.value
    if n == "boolean":
        w.octet(1 if x else 0)
    elif n in ("char", "octet"):
        w.octet(x)
    elif n == "wchar":
        # UTF-16 units without alignment, as the library's own coder writes
        # a wide character when no code set has been negotiated.
        if x > 0xffff:
            x -= 0x10000
            w.buf += struct.pack("<HH", 0xd800 + (x >> 10), 0xdc00 + (x & 0x3ff))
        else:
            w.buf += struct.pack("<H", x)
    elif n == "short":
        w.short(x)
    elif n == "ushort":
        w.ushort(x)
    elif n == "long":
        w.long(x)
    elif n == "ulong":
        w.ulong(x)
    elif n == "longlong":
        w.longlong(x)
    elif n == "ulonglong":
        w.ulonglong(x)
    else:
        raise AssertionError(n)
