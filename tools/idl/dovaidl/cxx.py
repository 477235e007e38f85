"""C++ emission: the header and the source of one IDL file.

What each construct yields (names, placement, marshaller slots, Any
operators, the unit initialiser) follows the library's generated-module
pattern; interfaces also get the remote stub X_stub, the collocated stub
X_stub_clp and the skeleton POA_X (the last two only where the servant
bases exist: see SERVANT_GUARD).
"""

import decimal

from . import idlast as A
from .errors import IdlError
from .cxx_names import SERVANT_GUARD, Out, c_string, cat, cid, holds_local, is_variable, qual, tn
from .cxx_source import Source
from .cxx_value import ValueEmitter
from .typecode import hex_of


BASIC_CXX = {
    "short": "CORBA::Short", "long": "CORBA::Long", "longlong": "CORBA::LongLong",
    "ushort": "CORBA::UShort", "ulong": "CORBA::ULong", "ulonglong": "CORBA::ULongLong",
    "float": "CORBA::Float", "double": "CORBA::Double", "longdouble": "CORBA::LongDouble",
    "boolean": "CORBA::Boolean", "char": "CORBA::Char", "wchar": "CORBA::WChar",
    "octet": "CORBA::Octet", "any": "CORBA::Any", "TypeCode": "CORBA::TypeCode_ptr",
    "Object": "CORBA::Object_ptr", "ValueBase": "CORBA::ValueBase *", "void": "void",
}
# Natives the library gives a C++ type: scoped IDL name -> (forward
# declaration in the native's scope, C++ type).
NATIVE_TYPES = {
    "PortableServer::Servant": ("class ServantBase;", "ServantBase *"),
}

# Included IDL files whose C++ forms are the library's own headers
# (in layer-header mode) or come with <CORBA.h>.
LIBRARY_IDL = {
    "orb.idl": ["dova/object.h", "dova/timebase.h"],
    "TimeBase.idl": ["dova/timebase.h"],
}

# Declarations whose C++ forms (types and marshallers) the library has:
# a file that declares them, the Time Service's TimeBase.idl, uses those.
LIBRARY_TYPES = frozenset("IDL:omg.org/TimeBase/%s:1.0" % n for n in
                          ("TimeT", "InaccuracyT", "TdfT", "UtcT", "IntervalT"))


class Options(object):
    """How the output is shaped beyond the standard mapping."""

    def __init__(self, layer_headers=False, include_prefix="", extra_headers=(),
                 in_process=False, local_objref=False, closed_family=False,
                 boa_skel=False, boa_plain=(), skel_header=False):
        self.layer_headers = layer_headers
        # The collocated stubs and skeletons in a header of their own
        # (NAME_skel.h, over NAME.h and the servant bases), so that the
        # types and stubs of NAME.h need no object adapter.
        self.skel_header = skel_header
        # The BOA's X_skel classes beside the POA skeletons; those named in
        # boa_plain make their objects without an implementation definition.
        self.boa_skel = boa_skel
        self.boa_plain = set(boa_plain)
        self.include_prefix = include_prefix.rstrip("/")
        self.extra_headers = list(extra_headers)
        self.in_process = in_process
        # Local interfaces' TypeCodes of kind objref, as the library's own
        # modules have them (always so for in-process modules).
        self.local_objref = local_objref or in_process
        # Skeletons of a family of interfaces that stands apart from
        # CORBA::Object on the wire (the repository's), see --closed-family.
        self.closed_family = closed_family

    def header_ref(self, stem):
        """How generated code names the header of the IDL file stem."""
        if self.include_prefix:
            return "<%s/%s.h>" % (self.include_prefix, stem)
        return '"%s.h"' % stem


SEQ_KIND = {"boolean": 1, "char": 2, "octet": 3, "wchar": 4}


def enumerator_qual(e):
    # Enumerators are names of the enum's enclosing scope.
    return "::" + "::".join(cid(n) for n in e.enum.parent.scoped() + [e.name])


class Generator(ValueEmitter):
    def __init__(self, parser, base, unit=None, init_priority=None, options=None):
        self.p = parser
        self.opt = options or Options()
        self.base = base
        self.unit = unit or "".join(ch if ch.isalnum() else "_" for ch in base).upper()
        self.prio = init_priority
        self.h = Out()
        self.c = Out()
        self.anon = []          # (key, SequenceT) generated anonymous sequences, first-use order
        self.anon_keys = set()
        # Where each anonymous sequence first occurs (a count of sequence
        # occurrences): used by an operation, attribute or member, or only
        # named by a typedef.  The initialiser creates their marshallers in
        # the order of first use, a sequence never used where it is named.
        self.anon_seen = 0
        self.anon_use = {}
        self.anon_named = {}
        self.in_typedef = False
        self.helpers = []       # (name, C++ type, new-expression) unit-local marshallers
        self.helper_keys = {}
        self.arrays = []        # (name, ArrayT, text name or None) anonymous array marshallers
        self.array_keys = {}
        self.texts = []         # (C++ name, hex) stored TypeCodes
        self.tc_defs = []       # C++ names of TypeCodeConst definitions
        self.init = []          # lines of the unit initialiser, in order
        self.marshallers = []   # named marshaller globals
        self.any_decls = []     # declarations of Any operators
        self.namespaces = set() # top-level module names touched
        self.skeletons = []     # interfaces that get skeletons
        self.friends = []       # union marshaller classes (friends of the unions)
        self.declared = set()   # interfaces whose _ptr typedefs exist
        self.uses_fixed = False
        self.uses_algorithm = False   # std::copy in the array functions

    # ------------------------------------------------------------ names

    def cxx_type(self, t):
        """The C++ type naming values of t (in and fixed forms)."""
        if isinstance(t, A.Basic):
            return BASIC_CXX[t.name]
        if isinstance(t, A.StringT):
            return "CORBA::WChar *" if t.wide else "char *"
        if isinstance(t, A.SequenceT):
            return self.seq_cxx(t)
        if isinstance(t, A.FixedT):
            self.uses_fixed = True
            return "CORBA::Fixed"
        if isinstance(t, A.Interface):
            return qual(t) + "_ptr"
        if isinstance(t, A.ArrayT):
            raise AssertionError("anonymous array")
        return qual(t)

    def holder(self, t):
        """The C++ type of a struct member or sequence element."""
        c = cat(t)
        u = A.unalias(t)
        if c == "string":
            return "CORBA::String_var"
        if c == "wstring":
            return "CORBA::WString_var"
        if c == "typecode":
            return "CORBA::TypeCode_var"
        if c == "objref":
            if isinstance(u, A.Interface):
                return "ObjVar<%s>" % qual(u)
            return "CORBA::Object_var"
        if c == "value":
            if isinstance(u, A.Basic):
                return "ValueVar<CORBA::ValueBase>"
            return "ValueVar<%s>" % qual(u)
        if isinstance(t, A.Basic):
            return BASIC_CXX[t.name]
        if isinstance(t, A.SequenceT):
            return self.seq_cxx(t)
        if isinstance(t, A.FixedT):
            self.uses_fixed = True
            return "CORBA::Fixed"
        if isinstance(t, A.ArrayT):
            raise AssertionError("anonymous array")
        return qual(t)

    def seq_cxx(self, s):
        e = s.elem
        c = cat(e)
        u = A.unalias(e)
        if isinstance(u, A.ArrayT):
            # Only a typedef names an array element type.
            pre = "Bounded" if s.bound else ""
            post = ", %dU" % s.bound if s.bound else ""
            return "%sSequenceTmpl<%s_elem, 0%s>" % (pre, qual(e), post)
        # A bounded sequence is its own type: its maximum is the bound.
        b = s.bound
        pre = "Bounded" if b else ""
        post = ", %dU" % b if b else ""
        if c == "basic" and isinstance(u, A.Basic):
            return "%sSequenceTmpl<%s, %d%s>" % (pre, BASIC_CXX[u.name], SEQ_KIND.get(u.name, 0), post)
        if c == "string":
            return "%sStringSequenceTmpl<CORBA::String_var%s>" % (pre, post)
        if c == "wstring":
            return "%sWStringSequenceTmpl<CORBA::WString_var%s>" % (pre, post)
        if c == "objref":
            if isinstance(u, A.Interface):
                return "%sIfaceSequenceTmpl<ObjVar<%s>, %s_ptr%s>" % (pre, qual(u), qual(u), post)
            return "%sIfaceSequenceTmpl<CORBA::Object_var, CORBA::Object_ptr%s>" % (pre, post)
        return "%sSequenceTmpl<%s, 0%s>" % (pre, self.holder(e), post)

    def elem_flat(self, t):
        u = A.unalias(t) if not isinstance(A.unalias(t), A.ArrayT) else t
        if isinstance(u, A.Basic):
            return u.name
        if isinstance(u, A.StringT):
            n = "wstring" if u.wide else "string"
            return "%s_%d" % (n, u.bound) if u.bound else n
        if isinstance(u, A.SequenceT):
            return ("_bseq_%s_%d" % (self.elem_flat(u.elem), u.bound)) if u.bound else \
                "_seq_" + self.elem_flat(u.elem)
        if isinstance(u, A.FixedT):
            return "fixed_%d_%d" % (u.digits, u.scale)
        return u.flat()

    # ------------------------------------------------------- marshallers

    def marshaller(self, t, where=None):
        """An expression giving the StaticTypeInfo of t."""
        if holds_local(t):
            w = where or t
            u = A.unalias(t)
            if isinstance(u, A.Interface):
                msg = "local interface '%s' cannot be marshalled" % u.name
            else:
                msg = "values of '%s' hold local interfaces and cannot be marshalled" % (
                    getattr(t, "name", None) or "sequence")
            raise IdlError(w.file, w.line, w.col, msg)
        if isinstance(t, A.Typedef):
            if isinstance(A.unalias(t), A.ArrayT) and isinstance(t.type, A.ArrayT):
                return "_marshaller_" + t.flat()
            return self.marshaller(t.type, where)
        if isinstance(t, A.Basic):
            if t.name == "void":
                return "CORBA::_stc_void"
            return "CORBA::_stc_" + t.name
        if isinstance(t, A.StringT):
            if not t.bound:
                return "CORBA::_stc_wstring" if t.wide else "CORBA::_stc_string"
            cls = "DOVA::TCWString" if t.wide else "DOVA::TCString"
            return self.helper("_dova_%s_%d" % ("wstr" if t.wide else "str", t.bound),
                               "new %s(%d)" % (cls, t.bound))
        if isinstance(t, A.SequenceT):
            u = A.unalias(t.elem)
            c = cat(t.elem)
            if not t.bound:
                if isinstance(u, A.Basic) and u.name == "TypeCode":
                    return "_marshaller__seq_TypeCode"
                if isinstance(u, A.Basic) and u.name != "ValueBase" or c in ("string", "wstring") \
                        and not u.bound:
                    n = u.name if isinstance(u, A.Basic) else ("wstring" if u.wide else "string")
                    return "CORBA::_stcseq_" + n
            self.note_seq(t)
            return "_marshaller_" + self.elem_flat(t)
        if isinstance(t, A.ArrayT):
            return self.anon_array(t)
        if isinstance(t, A.FixedT):
            return self.helper("_dova_fixed_%d_%d" % (t.digits, t.scale),
                               "new DOVA::TCFixed<%d, %d>" % (t.digits, t.scale))
        if isinstance(t, (A.Enum, A.Struct, A.Union, A.Interface, A.Exception_, A.ValueType,
                          A.ValueBox)):
            return "_marshaller_" + t.flat()
        w = where or t
        raise IdlError(w.file, w.line, w.col,
                       "values of '%s' cannot be marshalled yet" % type_name(t))

    def helper(self, name, expr):
        if name not in self.helper_keys:
            self.helper_keys[name] = expr
            self.helpers.append((name, expr))
        return name

    def note_seq(self, s):
        key = self.elem_flat(s)
        self.anon_seen += 1
        (self.anon_named if self.in_typedef else self.anon_use).setdefault(key, self.anon_seen)
        if key in self.anon_keys:
            return
        self.anon_keys.add(key)
        self.marshaller(s.elem)   # nested sequences first get their own
        self.anon.append((key, s))

    def anon_array(self, a):
        key = "%s_%s" % (self.elem_flat(a.elem), "_".join(str(d) for d in a.dims))
        if key not in self.array_keys:
            name = "_dova_arr_%d" % (len(self.arrays) + 1)
            self.array_keys[key] = name
            self.marshaller(a.elem)
            self.arrays.append((name, a))
        return self.array_keys[key]

    def slot_ptrs(self, t, lv):
        """(demarshal pointer, marshal pointer) of the value lv of type t."""
        c = cat(t)
        if c in ("string", "wstring", "typecode", "objref", "value"):
            return "&%s._for_demarshal()" % lv, "&%s.inout()" % lv
        if c == "array":
            return "%s" % lv, "%s" % lv
        return "&%s" % lv, "&%s" % lv

    # --------------------------------------------------------- top level

    def run(self):
        p = self.p
        h = self.h
        # Named after the header's include path, so that a user's poa.idl
        # and the library's <dova/gen/poa.h> keep apart.
        path = "%s/%s" % (self.opt.include_prefix, self.base) if self.opt.include_prefix else self.base
        guard = self.guard(path)
        body = Out()
        self.skel = Out()
        self.cur_ns = []
        for entry in p.order:
            if isinstance(entry, tuple):
                d = entry[1]
                if not d.main or not isinstance(d.parent, (A.Module, A.Root)):
                    continue
                self.open_ns(body, d.parent)
                self.forward(body, d)
                continue
            d = entry
            if not d.main or not isinstance(d.parent, (A.Module, A.Root)):
                continue
            if d.repo_id() in LIBRARY_TYPES:
                continue
            self.open_ns(body, d.parent)
            self.decl(body, d, d.parent)
        self.open_ns(body, None)
        self.collect_interfaces()

        h("// Generated by dova-idl from %s.idl; do not edit." % self.base)
        h("#ifndef %s" % guard)
        h("#define %s" % guard)
        h("")
        header = self.h
        for ln in self.header_includes():
            h(ln)
        h("")
        if self.friends:
            for f in self.friends:
                h("class %s;" % f)
            h("")
        self.h.lines += body.lines
        if getattr(self, "obv", None) and self.obv.lines:
            h("")
            h("// The state classes of the valuetypes.")
            self.h.lines += self.obv.lines
        # Marshallers and Any operators, global namespace.
        h("")
        h("// Marshallers, set while the unit loads; never destroyed.")
        for m in self.marshallers:
            h("extern CORBA::StaticTypeInfo *%s;" % m)
        for key, s in self.anon:
            h("extern CORBA::StaticTypeInfo *_marshaller_%s;" % key)
        if self.any_decls:
            h("")
            h("// Any operators.")
            for ln in self.any_decls:
                h(ln)
        if self.namespaces:
            h("")
            h("// Argument-dependent lookup finds the operators from any scope.")
            for ns in sorted(self.namespaces):
                h("namespace %s {" % ns)
                h("using ::operator<<=;")
                h("using ::operator>>=;")
                h("}  // namespace %s" % ns)
        if self.opt.skel_header:
            h("")
            h("#endif  // %s" % guard)
            self.h = self.skel_header_head(path)
            h = self.h
        if self.skeletons or getattr(self, "served_values", None):
            h("")
            h("#ifdef %s" % SERVANT_GUARD)
            for i in self.skeletons:
                self.skeleton_decl(i)
                if self.opt.boa_skel:
                    self.boa_skeleton_decl(i)
            self.served_value_decls()
            h("#endif  // %s" % SERVANT_GUARD)
        h("")
        if self.opt.skel_header:
            h("#endif  // %s" % self.guard(path + "_skel"))
            self.skel_text = h.text()
            return header.text(), self.source()
        h("#endif  // %s" % guard)
        return self.h.text(), self.source()

    @staticmethod
    def guard(path):
        return "DOVA_IDL_%s_H" % "".join(ch if ch.isalnum() else "_" for ch in path).upper()

    def skel_header_head(self, path):
        """The start of NAME_skel.h up to its collocated stubs, which the
        body put aside; the skeletons follow."""
        h = Out()
        guard = self.guard(path + "_skel")
        h("// Generated by dova-idl from %s.idl; do not edit." % self.base)
        h("// The collocated stubs and skeletons of %s.h." % self.base)
        h("#ifndef %s" % guard)
        h("#define %s" % guard)
        h("")
        h("#include %s" % self.opt.header_ref(self.base))
        if self.opt.layer_headers:
            h("#include <dova/servant_base.h>")
        # The included files' skeletons are the bases of these.
        for stem in self.included_stems():
            h("#include %s" % self.opt.header_ref(stem + "_skel"))
        if self.skel.lines:
            h("")
            h.lines += self.skel.lines
        return h

    def in_scope(self, o, d, emit):
        """emit() inside the namespaces of d's scope."""
        ns = [cid(x) for x in d.parent.scoped()]
        for x in ns:
            o("namespace %s {" % x)
        emit()
        for x in reversed(ns):
            o("}  // namespace %s" % x)
        if ns:
            o("")

    def header_includes(self):
        out = []
        if self.opt.layer_headers:
            names = ["dova/types.h", "dova/string.h", "dova/sequence.h", "dova/template.h",
                     "dova/typecode.h", "dova/any.h"]
            if self.uses_fixed:
                names.append("dova/fixed.h")
            if getattr(self, "struct_marshallers", None) and any(
                    isinstance(d, A.Exception_) for d in self.struct_marshallers):
                names.append("dova/except.h")
            if getattr(self, "interfaces", None):
                names.append("dova/object.h")
            for inc in self.p.includes:
                names += LIBRARY_IDL.get(inc, [])
            names += self.opt.extra_headers
            seen = set()
            for n in names:
                if n not in seen:
                    seen.add(n)
                    out.append("#include <%s>" % n)
        else:
            out.append("#include <CORBA.h>")
            for n in self.opt.extra_headers:
                out.append("#include <%s>" % n)
        if self.uses_algorithm:
            out.append("#include <algorithm>")
        for stem in self.included_stems():
            out.append("#include %s" % self.opt.header_ref(stem))
        if self.opt.layer_headers:
            out.append("")
            out.append("namespace CORBA {")
            out.append("class StaticTypeInfo;")
            out.append("}")
        return out

    def included_stems(self):
        """The stems of the IDL files this one includes that have headers of
        their own (not the library's), in order."""
        out = []
        for inc in self.p.includes:
            stem = inc[:-4] if inc.endswith(".idl") else inc
            if inc not in LIBRARY_IDL and stem not in out:
                out.append(stem)
        return out

    def open_ns(self, o, scope):
        want = []
        s = scope
        while s is not None and s.name is not None:
            want.insert(0, s)
            s = s.parent
        while self.cur_ns and (len(self.cur_ns) > len(want) or
                               self.cur_ns[len(self.cur_ns) - 1] is not want[len(self.cur_ns) - 1]):
            m = self.cur_ns.pop()
            o("}  // namespace %s" % cid(m.name))
            o("")
        while len(self.cur_ns) < len(want):
            m = want[len(self.cur_ns)]
            o("namespace %s {" % cid(m.name))
            o("")
            self.cur_ns.append(m)
            if len(self.cur_ns) == 1:
                self.namespaces.add(cid(m.name))

    def in_class(self, scope):
        return not isinstance(scope, (A.Module, A.Root))

    def tc_decl(self, o, d, scope):
        name = "_tc_" + d.name
        if self.in_class(scope):
            o("static CORBA::TypeCodeConst %s;" % name)
        else:
            o("extern CORBA::TypeCodeConst %s;" % name)
        full = "%s::_tc_%s" % ("::".join(cid(n) for n in scope.scoped()), d.name) \
            if scope.name else "_tc_" + d.name
        text = "_tc_text_" + d.flat()
        self.texts.append((text, hex_of(d, self.opt.local_objref)))
        self.tc_defs.append(full)
        self.init.append("%s = %s;" % (full, text))
        return full

    def add_marshaller(self, d, cls):
        m = "_marshaller_" + d.flat()
        self.marshallers.append(m)
        self.init.append("%s = new %s;" % (m, cls))

    def forward(self, o, d):
        if isinstance(d, A.Interface):
            self.iface_typedefs(o, d)
        elif isinstance(d, A.Struct):
            o("struct %s;" % cid(d.name))
        elif isinstance(d, A.Union):
            o("class %s;" % cid(d.name))
        elif isinstance(d, A.ValueType):
            o("class %s;" % cid(d.name))
        o("")

    def iface_typedefs(self, o, d):
        if d in self.declared:
            return
        self.declared.add(d)
        n = cid(d.name)
        o("class %s;" % n)
        o("typedef %s *%s_ptr;" % (n, n))
        o("typedef ObjVar<%s> %s_var;" % (n, n))
        o("typedef ObjOut<%s> %s_out;" % (n, n))

    # -------------------------------------------------------- declarations

    def decl(self, o, d, scope):
        if isinstance(d, A.Typedef):
            return self.typedef(o, d, scope)
        if isinstance(d, A.Enum):
            return self.enum(o, d, scope)
        if isinstance(d, A.Struct):
            return self.struct(o, d, scope)
        if isinstance(d, A.Union):
            return self.union(o, d, scope)
        if isinstance(d, A.Exception_):
            return self.exception(o, d, scope)
        if isinstance(d, A.Const):
            return self.const(o, d, scope)
        if isinstance(d, A.Interface):
            return self.interface(o, d)
        if isinstance(d, A.Native):
            known = NATIVE_TYPES.get(d.cxx())
            if known:
                o(known[0])
                o("typedef %s%s;" % (known[1], cid(d.name)))
            else:
                o("// native %s: an opaque pointer." % d.name)
                o("typedef void *%s;" % cid(d.name))
            o("")
            return
        if isinstance(d, A.ValueType):
            return self.valuetype(o, d, scope)
        if isinstance(d, A.ValueBox):
            return self.valuebox(o, d, scope)
        raise AssertionError(d)

    def nested(self, o, d):
        """The types declared inside a struct, union, exception or interface."""
        for m in d.members:
            if isinstance(m, (A.Typedef, A.Enum, A.Struct, A.Union, A.Exception_, A.Const, A.Native)):
                if isinstance(m, A.Struct) and not m.defined:
                    o("struct %s;" % cid(m.name))
                    continue
                self.decl(o, m, d)

    def typedef(self, o, d, scope):
        n = cid(d.name)
        t = d.type
        if isinstance(t, A.ArrayT):
            el = self.holder(t.elem)
            dims = "".join("[%d]" % x for x in t.dims)
            o("typedef %s %s%s;" % (el, n, dims))
            o("typedef %s %s_slice%s;" % (el, n, "".join("[%d]" % x for x in t.dims[1:])))
            self.array_functions(o, n, t, self.in_class(scope))
            o("typedef TArrayForAny<%s_slice, %s_free> %s_forany;" % (n, n, n))
            self.tc_decl(o, d, scope)
            if not holds_local(t):
                self.array_marshaller_later(d)  # after its TypeCode constant
                self.any_ops_array(qual(d), "_marshaller_" + d.flat())
            o("")
            return
        if isinstance(t, A.Typedef) and isinstance(A.unalias(t), A.ArrayT):
            # Another name of an array: the same slice, holder and functions.
            q = qual(t)
            fn = "static" if self.in_class(scope) else "inline"
            o("typedef %s %s;" % (q, n))
            o("typedef %s_slice %s_slice;" % (q, n))
            o("typedef %s_forany %s_forany;" % (q, n))
            o("%s %s_slice *%s_alloc() { return %s_alloc(); }" % (fn, n, n, q))
            o("%s void %s_free(%s_slice *v) { %s_free(v); }" % (fn, n, n, q))
            o("%s void %s_copy(%s_slice *to, const %s_slice *from) { %s_copy(to, from); }"
              % (fn, n, n, n, q))
            o("%s %s_slice *%s_dup(const %s_slice *v) { return %s_dup(v); }" % (fn, n, n, n, q))
            self.tc_decl(o, d, scope)
            o("")
            return
        c = cat(t)
        if isinstance(t, A.SequenceT):
            o("typedef %s %s;" % (self.seq_cxx(t), n))
            o("typedef TSeqVar<%s> %s_var;" % (n, n))
            o("typedef TSeqOut<%s> %s_out;" % (n, n))
            if not holds_local(t):
                # Naming a sequence type is no use of it (see anon_seen).
                self.in_typedef = True
                try:
                    self.marshaller(t, d)
                    if self.seq_has_any_ops(t):
                        self.any_ops_struct(self.seq_cxx(t), "_marshaller_" + self.elem_flat(t),
                                            dedupe=True)
                finally:
                    self.in_typedef = False
        elif c in ("string", "wstring") and not isinstance(t, A.Typedef):
            o("typedef %s%s;" % (self.cxx_type(t), n))
            o("typedef %s %s_var;" % ("CORBA::WString_var" if c == "wstring" else "CORBA::String_var", n))
        elif isinstance(t, A.Interface) or (c == "objref" and isinstance(t, A.Typedef)):
            o("typedef %s %s;" % (qual(t), n))
            o("typedef %s_ptr %s_ptr;" % (qual(t), n))
            o("typedef %s_var %s_var;" % (qual(t), n))
        elif isinstance(t, (A.Struct, A.Union, A.ValueType, A.ValueBox)):
            o("typedef %s %s;" % (qual(t), n))
            o("typedef %s_var %s_var;" % (qual(t), n))
        elif isinstance(t, A.Basic) and c in ("objref", "typecode"):
            # Names of a reference type come in threes, as an interface's do.
            base = "CORBA::Object" if c == "objref" else "CORBA::TypeCode"
            o("typedef %s %s;" % (base, n))
            o("typedef %s_ptr %s_ptr;" % (base, n))
            o("typedef %s_var %s_var;" % (base, n))
        elif isinstance(t, A.Typedef):
            o("typedef %s %s;" % (qual(t), n))
            if c in ("string", "wstring", "seq", "struct", "union", "value") and not (
                    c == "value" and isinstance(A.unalias(t), A.Basic)):
                o("typedef %s_var %s_var;" % (qual(t), n))
            if c == "objref" or c == "typecode":
                o("typedef %s_ptr %s_ptr;" % (qual(t), n))
                o("typedef %s_var %s_var;" % (qual(t), n))
        else:
            o("typedef %s %s;" % (self.cxx_type(t), n))
        self.tc_decl(o, d, scope)
        o("")

    @staticmethod
    def in_class(scope):
        return isinstance(scope, (A.Interface, A.Struct, A.Union, A.Exception_, A.ValueType))

    def array_functions(self, o, n, t, in_class=False):
        """The mapping's _alloc, _dup, _free and _copy of array n, and the
        holder that lets a sequence keep arrays as elements.  Inside a class
        they are static members."""
        fn = "static" if in_class else "inline"
        el = self.holder(t.elem)
        total = 1
        for x in t.dims:
            total *= x
        flat = "reinterpret_cast<%s *>" % el
        cflat = "reinterpret_cast<const %s *>" % el
        o("%s %s_slice *%s_alloc() { return new %s_slice[%d]; }" % (fn, n, n, n, t.dims[0]))
        o("%s void %s_free(%s_slice *v) { delete[] v; }" % (fn, n, n))
        o("%s void %s_copy(%s_slice *to, const %s_slice *from)" % (fn, n, n, n))
        o("{")
        o("    std::copy(%s(from), %s(from) + %d, %s(to));" % (cflat, cflat, total, flat))
        o("}")
        o("%s %s_slice *%s_dup(const %s_slice *v)" % (fn, n, n, n))
        o("{")
        o("    %s_slice *r = %s_alloc();" % (n, n))
        o("    %s_copy(r, v);" % n)
        o("    return r;")
        o("}")
        o("// An element of a sequence of %s: indexes and converts like the array." % n)
        o("struct %s_elem {" % n)
        o("    %s v;" % n)
        o("    %s_elem() : v() {}" % n)
        o("    %s_elem(const %s_elem &o) : v() { %s_copy(v, o.v); }" % (n, n, n))
        o("    %s_elem &operator=(const %s_elem &o)" % (n, n))
        o("    {")
        o("        %s_copy(v, o.v);" % n)
        o("        return *this;")
        o("    }")
        o("    %s_elem &operator=(const %s_slice *o)" % (n, n))
        o("    {")
        o("        %s_copy(v, o);" % n)
        o("        return *this;")
        o("    }")
        o("    operator %s_slice *() { return v; }" % n)
        o("    operator const %s_slice *() const { return v; }" % n)
        o("};")
        self.uses_algorithm = True

    def seq_has_any_ops(self, s):
        # Unbounded basic sequences have the library's operators.
        m = self.marshaller(s)
        return m.startswith("_marshaller_") and m != "_marshaller__seq_TypeCode"

    def enum(self, o, d, scope):
        n = cid(d.name)
        o("enum %s : CORBA::ULong {" % n)
        for i, e in enumerate(d.enumerators):
            o("    %s%s" % (cid(e.name), "," if i + 1 < len(d.enumerators) else ""))
        o("};")
        self.tc_decl(o, d, scope)
        if not self.in_class(scope):
            pass
        o("")
        q = qual(d)
        self.add_marshaller(d, "_Marshaller_" + d.flat())
        m = "_marshaller_" + d.flat()
        self.any_decls.append("void operator<<=(CORBA::Any &a, const %s &v);" % q)
        self.any_decls.append("CORBA::Boolean operator>>=(const CORBA::Any &a, %s &v);" % q)
        self.emit_enum_marshaller(d)
        self.any_defs_enum(q, m)

    def member_decl(self, m):
        if isinstance(m.type, A.ArrayT):
            init = "{}" if cat(m.type.elem) in ("basic", "enum") else ""
            return "%s %s%s%s;" % (self.holder(m.type.elem), cid(m.name),
                                   "".join("[%d]" % x for x in m.type.dims), init)
        return "%s %s%s;" % (self.holder(m.type), cid(m.name), self.member_init(m.type))

    @staticmethod
    def member_init(t):
        """A default-constructed struct never holds an indeterminate number
        or a null string: numbers and enums start at zero, strings empty."""
        c = cat(t)
        if c in ("basic", "enum", "array"):
            # An array named by a typedef too: its numbers start at zero.
            return "{}"
        if c == "string":
            # The shared empty string: no allocation per member.
            return "{DOVA::empty_string()}"
        if c == "wstring":
            return "{DOVA::empty_wstring()}"
        return ""

    def struct(self, o, d, scope):
        n = cid(d.name)
        o("struct %s {" % n)
        o.ind += 1
        self.nested(o, d)
        for m in d.fields:
            o(self.member_decl(m))
        o.ind -= 1
        o("};")
        o("typedef TVarVar<%s> %s_var;" % (n, n))
        self.out_typedef(o, d)
        self.tc_decl(o, d, scope)
        o("")
        if holds_local(d):
            return
        for m in d.fields:
            self.marshaller(m.type, m)
        self.add_marshaller(d, "_Marshaller_" + d.flat())
        self.emit_struct_marshaller(d)
        self.any_ops_struct(qual(d), "_marshaller_" + d.flat())

    def out_typedef(self, o, d):
        # A variable-length value comes back on the heap, a fixed-length one
        # in the caller's own variable.
        n = cid(d.name)
        if is_variable(d):
            o("typedef TVarOut<%s> %s_out;" % (n, n))
        else:
            o("typedef %s &%s_out;" % (n, n))

    def exception(self, o, d, scope):
        n = cid(d.name)
        q = qual(d)
        o("class %s : public CORBA::UserException {" % n)
        o("public:")
        o.ind += 1
        self.nested(o, d)
        for m in d.fields:
            o(self.member_decl(m))
        o("")
        o("%s();" % n)
        if d.fields:
            o("%s(%s);" % ("explicit " + n if len(d.fields) == 1 else n,
                           ", ".join(tn(self.in_type(m.type), cid(m.name) + "_") for m in d.fields)))
        o("%s(const %s &) = default;" % (n, n))
        o("%s &operator=(const %s &) = default;" % (n, n))
        o("~%s() override;" % n)
        o("")
        o("void _encode(CORBA::DataEncoder &ec) const override;")
        o("void _encode_any(CORBA::Any &a) const override;")
        o("const char *_repoid() const override;")
        o("CORBA::Exception *_clone() const override;")
        o("void _throwit() const override;")
        o("static %s *_downcast(CORBA::Exception *ex);" % n)
        o("static const %s *_downcast(const CORBA::Exception *ex);" % n)
        o.ind -= 1
        o("};")
        self.tc_decl(o, d, scope)
        o("")
        self.emit_exception_code(d)
        if holds_local(d):
            return
        for m in d.fields:
            self.marshaller(m.type, m)
        self.add_marshaller(d, "_Marshaller_" + d.flat())
        self.any_ops_struct(q, "_marshaller_" + d.flat(), repoid=d.repo_id())

    # ---------------------------------------------------------- unions

    def label_expr(self, u, v):
        d = A.unalias(u.disc)
        if v.kind == "enum":
            return enumerator_qual(v.value)
        if v.kind == "bool":
            return "CORBA::Boolean(%d)" % (1 if v.value else 0)
        if v.kind in ("char", "wchar"):
            return "%s(%d)" % (self.cxx_type(d), v.value)
        return int_literal(v.value, d.name)

    def union(self, o, d, scope):
        n = cid(d.name)
        dt = self.cxx_type(d.disc)
        o("class %s {" % n)
        o("public:")
        o.ind += 1
        self.nested(o, d)
        first = d.cases[0]
        init = self.case_disc(d, first)
        o("%s() : _disc(%s) {}" % (n, init))
        o("")
        o("void _d(%s v) { _disc = v; }" % dt)
        o("%s _d() const { return _disc; }" % dt)
        for c in d.cases:
            self.union_accessors(o, d, c)
        if d.default_value is not None and d.default_index() < 0:
            o("// No member: a discriminator value no label names.")
            o("void _default() { _disc = %s; }" % self.label_expr(d, d.default_value))
        o.ind -= 1
        o("")
        o("private:")
        o.ind += 1
        fr = "_Marshaller_" + d.flat()
        local = holds_local(d)
        if not local:
            self.friends.append(fr)
            o("friend class ::%s;" % fr)
        o("%s _disc;" % dt)
        # Numbers, booleans and enums of the branches start at zero: a
        # default union is read (and sent) before any branch is set.
        for c in d.cases:
            if isinstance(c.type, A.ArrayT):
                o("%s _m_%s%s{};" % (self.holder(c.type.elem), c.name,
                                     "".join("[%d]" % x for x in c.type.dims)))
            else:
                init = "{}" if cat(c.type) in ("basic", "enum", "array") else ""
                o("%s _m_%s%s;" % (self.holder(c.type), c.name, init))
        o.ind -= 1
        o("};")
        o("typedef TVarVar<%s> %s_var;" % (n, n))
        self.out_typedef(o, d)
        self.tc_decl(o, d, scope)
        o("")
        if local:
            return
        self.marshaller(d.disc, d)
        for c in d.cases:
            self.marshaller(c.type, c)
        self.add_marshaller(d, fr)
        self.emit_union_marshaller(d)
        self.any_ops_struct(qual(d), "_marshaller_" + d.flat())

    def case_disc(self, u, c):
        for l in c.labels:
            if l is not None:
                return self.label_expr(u, l)
        return self.label_expr(u, u.default_value)

    def union_accessors(self, o, u, c):
        m = cid(c.name)
        f = "_m_" + c.name
        set_d = "_disc = %s; " % self.case_disc(u, c)
        k = cat(c.type)
        t = c.type
        if k == "array":
            # Set from a slice (copied); read as a slice of the union's own.
            if isinstance(t, A.ArrayT):
                sl = "_%s_slice" % c.name
                el = self.holder(t.elem)
                total = 1
                for x in t.dims:
                    total *= x
                o("typedef %s %s%s;" % (el, sl, "".join("[%d]" % x for x in t.dims[1:])))
                o("void %s(const %s *v)" % (m, sl))
                o("{")
                o("    %s" % set_d.strip())
                o("    std::copy(reinterpret_cast<const %s *>(v), reinterpret_cast<const %s *>(v) + %d," % (el, el, total))
                o("              reinterpret_cast<%s *>(%s));" % (el, f))
                o("}")
                self.uses_algorithm = True
            else:
                sl = qual(t) + "_slice"
                o("void %s(const %s *v) { %s%s_copy(%s, v); }" % (m, sl, set_d, qual(t), f))
            o("const %s *%s() const { return %s; }" % (sl, m, f))
            o("%s *%s() { return %s; }" % (sl, m, f))
            return
        if k in ("basic", "enum"):
            ty = self.cxx_type(t)
            o("void %s(%s v) { %s%s = v; }" % (m, ty, set_d, f))
            o("%s %s() const { return %s; }" % (ty, m, f))
        elif k in ("string", "wstring"):
            ch = "CORBA::WChar" if k == "wstring" else "char"
            var = "CORBA::WString_var" if k == "wstring" else "CORBA::String_var"
            o("void %s(%s *v) { %s%s = v; }" % (m, ch, set_d, f))
            o("void %s(const %s *v) { %s%s = v; }" % (m, ch, set_d, f))
            o("void %s(const %s &v) { %s%s = v; }" % (m, var, set_d, f))
            o("const %s *%s() const { return %s.in(); }" % (ch, m, f))
        elif k in ("objref", "typecode"):
            ty = self.cxx_type(A.unalias(t)) if k == "objref" else "CORBA::TypeCode_ptr"
            dup = ("%s::_duplicate" % qual(A.unalias(t))) if isinstance(A.unalias(t), A.Interface) \
                else ("CORBA::Object::_duplicate" if k == "objref" else "CORBA::TypeCode::_duplicate")
            o("void %s(%s v) { %s%s = %s(v); }" % (m, ty, set_d, f, dup))
            o("%s %s() const { return %s.in(); }" % (ty, m, f))
        else:
            ty = self.holder(t)
            o("void %s(const %s &v) { %s%s = v; }" % (m, ty, set_d, f))
            o("const %s &%s() const { return %s; }" % (ty, m, f))
            o("%s &%s() { return %s; }" % (ty, m, f))

    # --------------------------------------------------------- constants

    def const(self, o, d, scope):
        n = cid(d.name)
        v = d.value
        u = A.unalias(d.type)
        st = "static constexpr " if self.in_class(scope) else "const "
        if isinstance(u, A.StringT):
            if u.wide:
                arr = ", ".join(["0x%x" % x for x in v.value] + ["0"])
                if self.in_class(scope):
                    o("static constexpr CORBA::WChar %s[] = {%s};" % (n, arr))
                else:
                    o("const CORBA::WChar %s[] = {%s};" % (n, arr))
            else:
                o("%sconst char *const %s = %s;" % ("static constexpr " if self.in_class(scope) else "",
                                                   n, c_string(v.value)))
        elif isinstance(u, A.FixedT):
            if self.in_class(scope):
                raise IdlError(d.file, d.line, d.col, "fixed constants inside interfaces are not supported")
            o('const FixedBase %s("%s");' % (n, v.value))
        elif isinstance(u, A.Enum):
            o("%s%s %s = %s;" % (st, qual(u), n, enumerator_qual(v.value)))
        else:
            ty = BASIC_CXX[u.name]
            if u.name in ("float", "double", "longdouble"):
                lit = repr(float(v.value))
                if "inf" in lit or "nan" in lit:
                    raise IdlError(d.file, d.line, d.col, "constant is not finite")
                if "e" not in lit and "." not in lit:
                    lit += ".0"
                lit += {"float": "F", "double": "", "longdouble": "L"}[u.name]
            elif u.name == "boolean":
                lit = "1" if v.value else "0"
            elif u.name in ("char", "wchar"):
                lit = "%s(%d)" % (ty, v.value)
            else:
                lit = int_literal(v.value, u.name)
            o("%s%s %s = %s;" % (st, ty, n, lit))
        o("")

    # -------------------------------------------------------- parameters

    def in_type(self, t):
        c = cat(t)
        if c in ("basic", "enum"):
            return self.cxx_type(t)
        if c == "string":
            return "const char *"
        if c == "wstring":
            return "const CORBA::WChar *"
        if c == "objref":
            return self.ref_type(t)
        if c == "typecode":
            return "CORBA::TypeCode_ptr"
        if c == "array":
            return "const %s" % qual(t)
        if c == "native":
            return qual(t)
        if c == "value":
            return self.value_ptr(t)
        return "const %s &" % self.holder_name(t)

    def value_ptr(self, t):
        """The pointer type of a value type, value box or ValueBase."""
        u = A.unalias(t)
        if isinstance(u, A.Basic):
            return "CORBA::ValueBase *"
        return (qual(t) if isinstance(t, A.Typedef) else qual(u)) + " *"

    def holder_name(self, t):
        """The type name used for parameters: keeps typedef names."""
        if isinstance(t, A.Typedef):
            return qual(t)
        return self.holder(t)

    def ref_type(self, t):
        u = A.unalias(t)
        if isinstance(t, A.Typedef):
            return qual(t) + "_ptr"
        if isinstance(u, A.Interface):
            return qual(u) + "_ptr"
        return "CORBA::Object_ptr"

    def out_type(self, t, inout):
        c = cat(t)
        if c in ("basic", "enum"):
            return self.cxx_type(t) + " &"
        if not inout:
            out = self.out_class(t)
            if out:
                return out
        if c == "string":
            return "char *&"
        if c == "wstring":
            return "CORBA::WChar *&"
        if c == "objref":
            return self.ref_type(t) + " &"
        if c == "typecode":
            return "CORBA::TypeCode_ptr &"
        if c == "array":
            return qual(t)
        if c == "native":
            return qual(t) + " &"
        if c == "value":
            return self.value_ptr(t) + "&"
        if not inout and is_variable(t):
            return self.holder_name(t) + " *&"
        return self.holder_name(t) + " &"

    def out_class(self, t):
        """The _out adaptor of an out parameter of type t, or None where the
        parameter is a plain reference (fixed-length types, natives) or
        another form (arrays, values)."""
        c = cat(t)
        u = A.unalias(t)
        if c == "string":
            return "CORBA::String_out"
        if c == "wstring":
            return "CORBA::WString_out"
        if c == "objref":
            return qual(u) + "_out" if isinstance(u, A.Interface) else "CORBA::Object_out"
        if c == "typecode":
            return "CORBA::TypeCode_out"
        if c == "any":
            return "CORBA::Any_out"
        if c in ("seq", "struct", "union") and is_variable(t):
            if isinstance(t, (A.Struct, A.Union)) or (
                    isinstance(t, A.Typedef) and isinstance(t.type, A.SequenceT)):
                return qual(t) + "_out"
            tmpl = "TSeqOut" if c == "seq" else "TVarOut"
            return "%s<%s>" % (tmpl, self.holder_name(t))
        return None

    def ret_type(self, t):
        c = cat(t)
        if c == "void":
            return "void"
        if c in ("basic", "enum"):
            return self.cxx_type(t)
        if c == "string":
            return "char *"
        if c == "wstring":
            return "CORBA::WChar *"
        if c == "objref":
            return self.ref_type(t)
        if c == "typecode":
            return "CORBA::TypeCode_ptr"
        if c == "native":
            return qual(t)
        if c == "array":
            return qual(t) + "_slice *"
        if c == "value":
            return self.value_ptr(t)
        if is_variable(t):
            return self.holder_name(t) + " *"
        return self.holder_name(t)

    def param_type(self, p):
        if p.direction == "in":
            return self.in_type(p.type)
        return self.out_type(p.type, p.direction == "inout")

    def op_list(self, i):
        """(C++ name, wire name, result type, [params], op, is_setter) of the
        own operations and attribute accessors, setter before getter."""
        out = []
        for m in i.members:
            if isinstance(m, A.Operation):
                out.append((cid(m.name), m.name, m.result, m.params, m, False))
            elif isinstance(m, A.Attribute):
                if not m.readonly:
                    out.append((cid(m.name), "_set_" + m.name, A.Basic("void"),
                                [A.Param(m, "in", m.type, "value")], m, True))
                out.append((cid(m.name), "_get_" + m.name, m.type, [], m, False))
        return out

    def signature(self, name, res, params, op, prefix=""):
        args = []
        for p in params:
            args.append(tn(self.param_type(p), cid(p.name)))
        if isinstance(op, A.Operation) and op.contexts:
            args.append("CORBA::Context_ptr _ctx")
        r = self.ret_type(res)
        return "%s%s%s(%s)" % (r + (" " if not r.endswith("*") else ""), prefix, name, ", ".join(args))

    def check_params(self, i):
        if self.opt.in_process:
            # No stub or skeleton marshals the arguments.
            return
        for name, wire, res, params, op, setter in self.op_list(i):
            for p in params:
                for t in (p.type,):
                    if cat(t) == "native" and not i.local:
                        raise IdlError(p.file, p.line, p.col,
                                       "native parameter in an unconstrained interface")
                    if not i.local:
                        self.marshaller(t, p)
            if not i.local and cat(res) != "void":
                self.marshaller(res, op)
            if isinstance(op, A.Operation):
                for e in op.raises:
                    if e.parent is not None:
                        pass

    # -------------------------------------------------------- interfaces

    def interface(self, o, i):
        n = cid(i.name)
        self.iface_typedefs(o, i)
        if i.bases:
            bases = ", ".join("public virtual %s" % qual(b) for b in i.bases)
            if i.local and not any(self.derives_local(b) for b in i.bases):
                bases += ", public virtual CORBA::LocalObject"
            elif not i.local and not i.abstract and all(b.abstract for b in i.bases):
                # Only abstract bases: the object part comes from here.
                bases += ", public virtual CORBA::Object"
        elif i.abstract:
            # An object reference or a value, decided at run time.
            bases = "public virtual CORBA::AbstractBase"
        else:
            bases = "public virtual CORBA::LocalObject" if i.local else "public virtual CORBA::Object"
        o("class %s : %s {" % (n, bases))
        o("public:")
        o.ind += 1
        self.nested(o, i)
        for m in i.members:
            if isinstance(m, A.Interface):
                pass
        o("static %s_ptr _narrow(CORBA::Object_ptr obj);" % n)
        o("static %s_ptr _narrow(CORBA::AbstractBase *ab);" % n)
        o("// As _narrow, but the object is never asked: the caller vouches for its type.")
        o("static %s_ptr _unchecked_narrow(CORBA::Object_ptr obj);" % n)
        o("static %s_ptr _unchecked_narrow(CORBA::AbstractBase *ab);" % n)
        o("static %s_ptr _duplicate(%s_ptr p)" % (n, n))
        o("{")
        if i.abstract:
            o("    CORBA::AbstractBase::_duplicate(p);")
        else:
            o("    if (p)")
            o("        p->_ref();")
        o("    return p;")
        o("}")
        o("static %s_ptr _nil() { return nullptr; }" % n)
        o("void *_narrow_helper(const char *repoid) override;")
        if self.abstract_object(i):
            o("CORBA::Object_ptr _to_object() override { return this; }")
        o("~%s() override;" % n)
        o("")
        self.check_params(i)
        for name, wire, res, params, op, setter in self.op_list(i):
            o("virtual %s = 0;" % self.signature(name, res, params, op))
        o.ind -= 1
        o("")
        o("protected:")
        o("    %s() {}" % n)
        o("")
        o("private:")
        o("    %s(const %s &) = delete;" % (n, n))
        o("    %s &operator=(const %s &) = delete;" % (n, n))
        o("};")
        self.tc_decl(o, i, i.parent)
        o("")
        if not i.local:
            if not self.opt.in_process:
                self.stub_decl(o, i)
                if self.opt.skel_header:
                    self.in_scope(self.skel, i, lambda: self.clp_decl(self.skel, i))
                else:
                    self.clp_decl(o, i)
            self.add_marshaller(i, "_Marshaller_" + i.flat())
            q = qual(i)
            self.any_decls.append("void operator<<=(CORBA::Any &a, %s_ptr v);" % q)
            self.any_decls.append("void operator<<=(CORBA::Any &a, %s_ptr *v);" % q)
            self.any_decls.append("CORBA::Boolean operator>>=(const CORBA::Any &a, %s_ptr &v);" % q)
            if not self.opt.in_process:
                self.skeletons.append(i)
        self.emit_interface_code(i)

    def derives_local(self, b):
        return b.local or any(self.derives_local(x) for x in b.bases)

    @staticmethod
    def abstract_object(i):
        """An object reference with abstract ancestors: it says it is one."""
        return not i.abstract and not i.local and any(a.abstract for a in i.ancestors())

    # A stub declares only its own interface's operations; the bases' come
    # by inheritance, and no inherited one is restated.  Every base of a
    # stub is virtual (as of the interface classes), and an operation is
    # overridden in its own interface's stub and collocated stub only, the
    # latter derived from the former: in any derived stub that chain gives
    # each operation one final overrider, however often its interface is
    # reached (the repository's IRObject through Container, Contained and
    # IDLType), and name lookup finds the stub's declaration over the
    # interface's through the shared base.  One name from two unrelated
    # interfaces is two functions, each with its own chain; a derived
    # interface cannot redeclare an inherited name (the parser refuses it),
    # so no overload hides an inherited operation.  A restated one would be
    # a second overrider beside the chain: every stub deriving from it and
    # from another road to the same interface would then have to restate it
    # too, which is why none is.
    def stub_decl(self, o, i):
        n = cid(i.name)
        bases = ["public virtual %s" % n] + ["public virtual %s_stub" % qual(b) for b in i.bases]
        if i.abstract and not i.bases:
            bases.append("public virtual CORBA::Object")
        o("// Remote stub: each call is one static request.")
        o("class %s_stub : %s {" % (n, ", ".join(bases)))
        o("public:")
        o.ind += 1
        o("%s_stub() {}" % n)
        o("~%s_stub() override;" % n)
        o("void *_narrow_helper(const char *repoid) override;")
        if i.abstract or any(a.abstract for a in i.ancestors()):
            o("CORBA::Object_ptr _to_object() override { return this; }")
        for name, wire, res, params, op, setter in self.op_list(i):
            o("%s override;" % self.signature(name, res, params, op))
        o.ind -= 1
        o("};")
        o("")

    def clp_decl(self, o, i):
        n = cid(i.name)
        bases = ["public virtual %s_stub" % n] + ["public virtual %s_stub_clp" % qual(b) for b in i.bases]
        if not i.bases:
            bases.append("public virtual PortableServer::StubBase")
        o("#ifdef %s" % SERVANT_GUARD)
        o("// Collocated stub: calls the servant directly while the POA has it,")
        o("// else takes the remote road.")
        o("class %s_stub_clp : %s {" % (n, ", ".join(bases)))
        o("public:")
        o.ind += 1
        o("%s_stub_clp(PortableServer::POA *poa, CORBA::Object_ptr obj);" % n)
        o("~%s_stub_clp() override;" % n)
        o("void *_narrow_helper(const char *repoid) override;")
        for name, wire, res, params, op, setter in self.op_list(i):
            o("%s override;" % self.signature(name, res, params, op))
        o.ind -= 1
        o("")
        o("protected:")
        o("    %s_stub_clp() {}" % n)
        o("};")
        o("#endif  // %s" % SERVANT_GUARD)
        o("")

    def collect_interfaces(self):
        pass

    def skeleton_decl(self, i):
        h = self.h
        ns = i.parent.scoped()
        poa_ns = "POA_" + "::".join(cid(x) for x in ns) if ns else None
        n = self.skel_class(i)
        h("")
        if poa_ns:
            # POA_M::N for nested modules: the first scope carries the prefix.
            first = "POA_" + cid(ns[0])
            rest = [cid(x) for x in ns[1:]]
            h("namespace %s {" % first)
            for r in rest:
                h("namespace %s {" % r)
        if i.bases:
            bases = ", ".join("public virtual %s" % self.skel_name(b) for b in i.bases)
        else:
            bases = "public virtual PortableServer::StaticImplementation"
        h("// Skeleton: derive the servant from it and implement the operations.")
        h("class %s : %s {" % (n, bases))
        h("public:")
        h.ind += 1
        h("~%s() override;" % n)
        h("%s_ptr _this();" % qual(i))
        h("void *_narrow_helper(const char *repoid) override;")
        h("static %s *_narrow(PortableServer::ServantBase *servant);" % n)
        h("CORBA::Boolean _is_a(const char *repoid) override;")
        h("CORBA::InterfaceDef_ptr _get_interface() override;")
        h("char *_primary_interface(const PortableServer::ObjectId &oid, PortableServer::POA *poa) override;")
        h("CORBA::Object_ptr _make_stub(PortableServer::POA *poa, CORBA::Object_ptr obj) override;")
        h("void invoke(CORBA::StaticServerRequest *req) override;")
        h("// True when the operation is one of this interface's (or its bases').")
        h("bool _dispatch(CORBA::StaticServerRequest *req);")
        h("")
        for name, wire, res, params, op, setter in self.op_list(i):
            h("virtual %s = 0;" % self.signature(name, res, params, op))
        h.ind -= 1
        h("")
        h("protected:")
        h("    %s() {}" % n)
        h("};")
        if poa_ns:
            for r in reversed(ns[1:]):
                h("}  // namespace %s" % cid(r))
            h("}  // namespace POA_%s" % cid(ns[0]))

    @staticmethod
    def skel_class(i):
        """The skeleton's class name in its scope: outside any module the
        prefix goes on the class (POA_X), else on the outer namespace."""
        return cid(i.name) if i.parent.scoped() else "POA_" + cid(i.name)

    def boa_skeleton_decl(self, i):
        h = self.h
        if i.bases:
            raise IdlError(i.file, i.line, i.col,
                           "no BOA skeleton for '%s': it has base interfaces" % i.name)
        ns = [cid(x) for x in i.parent.scoped()]
        n = cid(i.name)
        h("")
        for x in ns:
            h("namespace %s {" % x)
        h("// BOA skeleton: object and servant in one; derive and implement the")
        h("// operations.  Its reference is made on construction.")
        h("class %s_skel : public virtual CORBA::StaticMethodDispatcher, public virtual %s {" % (n, qual(i)))
        h("public:")
        h.ind += 1
        h("explicit %s_skel(const CORBA::ObjectTag &tag = CORBA::ObjectTag());" % n)
        h("// Brings back an object saved before.")
        h("explicit %s_skel(CORBA::Object_ptr obj);" % n)
        h("~%s_skel() override;" % n)
        h("%s_ptr _this();" % qual(i))
        h("// True when the operation is one of this interface's.")
        h("bool dispatch(CORBA::StaticServerRequest *req, CORBA::Environment &env);")
        h.ind -= 1
        h("};")
        for x in reversed(ns):
            h("}  // namespace %s" % x)

    def skel_name(self, i):
        ns = i.parent.scoped()
        if not ns:
            return "::POA_" + cid(i.name)
        return "::POA_" + "::".join(cid(x) for x in ns) + "::" + cid(i.name)

    def array_marshaller_later(self, d):
        self.marshaller(d.type.elem, d)
        self.add_marshaller(d, "_Marshaller_" + d.flat())
        self.pending_arrays = getattr(self, "pending_arrays", [])
        self.pending_arrays.append(d)

    # ------------------------------------------------------------ Any ops

    def any_ops_struct(self, q, m, dedupe=False, repoid=None):
        key = ("any", q)
        if dedupe:
            if key in self.anon_keys:
                return
            self.anon_keys.add(key)
        self.any_decls.append("void operator<<=(CORBA::Any &a, const %s &v);" % q)
        self.any_decls.append("void operator<<=(CORBA::Any &a, %s *v);" % q)
        self.any_decls.append("CORBA::Boolean operator>>=(const CORBA::Any &a, %s &v);" % q)
        self.any_decls.append("CORBA::Boolean operator>>=(const CORBA::Any &a, const %s *&v);" % q)
        self.any_struct_defs = getattr(self, "any_struct_defs", [])
        self.any_struct_defs.append((q, m, dedupe, repoid))

    def any_ops_array(self, q, m):
        self.any_decls.append("void operator<<=(CORBA::Any &a, const %s_forany &v);" % q)
        self.any_decls.append("CORBA::Boolean operator>>=(const CORBA::Any &a, %s_forany &v);" % q)
        self.any_array_defs = getattr(self, "any_array_defs", [])
        self.any_array_defs.append((q, m))

    def any_defs_enum(self, q, m):
        self.any_enum_defs = getattr(self, "any_enum_defs", [])
        self.any_enum_defs.append((q, m))

    def emit_enum_marshaller(self, d):
        self.enum_marshallers = getattr(self, "enum_marshallers", [])
        self.enum_marshallers.append(d)

    def emit_struct_marshaller(self, d):
        self.struct_marshallers = getattr(self, "struct_marshallers", [])
        self.struct_marshallers.append(d)

    def emit_union_marshaller(self, d):
        self.struct_marshallers = getattr(self, "struct_marshallers", [])
        self.struct_marshallers.append(d)

    def emit_exception_code(self, d):
        self.struct_marshallers = getattr(self, "struct_marshallers", [])
        self.struct_marshallers.append(d)

    def emit_interface_code(self, i):
        self.interfaces = getattr(self, "interfaces", [])
        self.interfaces.append(i)

    # ------------------------------------------------------------- source

    def source(self):
        return Source(self).text()


def int_literal(v, tname):
    if tname in ("longlong",):
        if v == -2 ** 63:
            return "(-9223372036854775807LL - 1)"
        return "%dLL" % v
    if tname == "ulonglong":
        return "%dULL" % v
    if tname == "long" and v == -2 ** 31:
        return "(-2147483647 - 1)"
    if tname in ("ulong",):
        return "%dU" % v
    return "%d" % v


def type_name(t):
    """How a diagnostic names a type: its IDL spelling."""
    if isinstance(t, A.Basic):
        return {"ushort": "unsigned short", "ulong": "unsigned long", "longlong": "long long",
                "ulonglong": "unsigned long long", "longdouble": "long double"}.get(t.name, t.name)
    if isinstance(t, A.StringT):
        n = "wstring" if t.wide else "string"
        return "%s<%d>" % (n, t.bound) if t.bound else n
    if isinstance(t, A.SequenceT):
        e = type_name(t.elem)
        return "sequence<%s, %d>" % (e, t.bound) if t.bound else "sequence<%s>" % e
    if isinstance(t, A.ArrayT):
        return type_name(t.elem) + "".join("[%d]" % x for x in t.dims)
    if isinstance(t, A.FixedT):
        return "fixed<%d,%d>" % (t.digits, t.scale)
    if isinstance(t, A.Decl):
        return "::".join(t.scoped())
    return "?"


def s_where(t):
    return getattr(t, "file", "<idl>")


def generate(parser, base, unit=None, init_priority=None, options=None):
    return generate_all(parser, base, unit, init_priority, options)[:2]


def generate_all(parser, base, unit=None, init_priority=None, options=None):
    """(header, source, skeleton header or None without skel_header)."""
    g = Generator(parser, base, unit, init_priority, options)
    h, cc = g.run()
    return h, cc, getattr(g, "skel_text", None)
