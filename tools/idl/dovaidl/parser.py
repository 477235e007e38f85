"""Recursive-descent parser: tokens to the type model, with name
resolution, constant evaluation and repository ids."""

import decimal
import re

from .errors import IdlError, IdlErrors
from . import idlast as A

INT_RANGES = {
    "short": (-2 ** 15, 2 ** 15 - 1), "ushort": (0, 2 ** 16 - 1),
    "long": (-2 ** 31, 2 ** 31 - 1), "ulong": (0, 2 ** 32 - 1),
    "longlong": (-2 ** 63, 2 ** 63 - 1), "ulonglong": (0, 2 ** 64 - 1),
    "octet": (0, 255),
}


# A run stops after this many errors.
MAX_ERRORS = 20

# The pseudo-types orb.idl stands for in the CORBA module.
PSEUDO_TYPES = ("TypeCode", "Object", "ValueBase")


class Parser(object):
    def __init__(self, tokens):
        self.toks = tokens
        self.i = 0
        self.root = A.Root(tokens[0], None, None)
        self.depth = 0             # include depth: 0 is the main file
        self.prefix = ""
        self.prefix_stack = []
        self.includes = []         # include names written in the main file
        self.order = []            # definitions in order of appearance
        self.anon_seqs = []        # anonymous sequence types, first use order
        self.used = None           # names used unqualified in the member list being read

    # ------------------------------------------------------------ tokens

    def peek(self, k=0):
        self._pseudo()
        j = self.i
        n = k
        while True:
            t = self.toks[j]
            if t.kind in ("pragma", "incbegin", "incend"):
                j += 1
                continue
            if n == 0:
                return t
            n -= 1
            j += 1

    def _pseudo(self):
        while self.toks[self.i].kind in ("pragma", "incbegin", "incend"):
            t = self.toks[self.i]
            self.i += 1
            if t.kind == "incbegin":
                if self.depth == 0:
                    self.includes.append(t.extra)
                self.depth += 1
                self.prefix_stack.append(self.prefix)
                self.prefix = ""
            elif t.kind == "incend":
                self.depth -= 1
                self.prefix = self.prefix_stack.pop()
            else:
                self._pragma(t)

    def next(self):
        t = self.peek()
        self.i += 1
        return t

    def is_(self, value, k=0):
        t = self.peek(k)
        return t.kind in ("punct", "kw") and t.value == value

    def accept(self, value):
        if self.is_(value):
            return self.next()
        return None

    def expect(self, value):
        t = self.peek()
        if t.kind in ("punct", "kw") and t.value == value:
            return self.next()
        raise IdlError(t.file, t.line, t.col, "expected '%s', found %s" % (value, describe(t)))

    def ident(self):
        t = self.peek()
        if t.kind != "ident":
            raise IdlError(t.file, t.line, t.col, "expected an identifier, found %s" % describe(t))
        return self.next()

    # ------------------------------------------------------------ pragmas

    def _pragma(self, t):
        toks = t.value
        if not toks:
            return
        name = toks[0].value
        if name == "prefix":
            if len(toks) != 2 or toks[1].kind != "string":
                raise IdlError(t.file, t.line, t.col, "#pragma prefix needs one string")
            self.prefix = "".join(chr(c) for c in toks[1].value)
        elif name == "ID":
            if len(toks) < 3 or toks[-1].kind != "string":
                raise IdlError(t.file, t.line, t.col, "#pragma ID needs a name and a string")
            d = self._pragma_target(toks[1:-1], t)
            d.explicit_id = "".join(chr(c) for c in toks[-1].value)
        elif name == "version":
            m = re.match(r"version\s+([A-Za-z_:][A-Za-z0-9_:]*)\s+(\d+)\.(\d+)\s*$", t.extra)
            if not m:
                raise IdlError(t.file, t.line, t.col, "#pragma version needs a name and major.minor")
            parts = m.group(1)
            names = [x for x in parts.split("::") if x]
            d = self.lookup(self.cur, names, parts.startswith("::"), t)
            if d.explicit_id:
                raise IdlError(t.file, t.line, t.col, "#pragma version after #pragma ID of '%s'" % d.name)
            d.version = "%d.%d" % (int(m.group(2)), int(m.group(3)))
        # Other pragmas are ignored, as compilers do.

    def _pragma_target(self, toks, t):
        parts = []
        absolute = False
        for x in toks:
            if x.kind == "punct" and x.value == "::":
                if not parts:
                    absolute = True
                continue
            if x.kind != "ident":
                raise IdlError(x.file, x.line, x.col, "bad name in #pragma")
            parts.append(x.value)
        if not parts:
            raise IdlError(t.file, t.line, t.col, "#pragma needs a name")
        return self.lookup(self.cur, parts, absolute, t)

    # ------------------------------------------------------------ scopes

    def declare(self, scope, d, where):
        d.main = self.depth == 0
        d.prefix = self.prefix
        low = d.name.lower()
        for k, old in scope.symbols.items():
            if k.lower() == low and k != d.name:
                raise IdlError(where.file, where.line, where.col,
                               "'%s' differs only in case from '%s' (%s)" % (d.name, k, old.where()))
        old = scope.symbols.get(d.name)
        if old is not None:
            raise IdlError(where.file, where.line, where.col,
                           "'%s' is already declared at %s" % (d.name, old.where()))
        scope.symbols[d.name] = d
        scope.members.append(d)

    def find_in(self, scope, name, seen=None):
        d = scope.symbols.get(name)
        if d is not None:
            return d
        seen = seen or set()
        for b in scope.bases_for_lookup():
            if id(b) in seen:
                continue
            seen.add(id(b))
            d = self.find_in(b, name, seen)
            if d is not None:
                return d
        return None

    def lookup(self, scope, parts, absolute, where):
        if absolute:
            d = self.root.symbols.get(parts[0])
        else:
            s = scope
            d = None
            while s is not None:
                d = self.find_in(s, parts[0])
                if d is not None:
                    break
                s = s.parent
        for p in parts[1:]:
            if d is None:
                break
            if not isinstance(d, A.Scope):
                raise IdlError(where.file, where.line, where.col,
                               "'%s' is not a scope" % d.name)
            d = self.find_in(d, p)
        if d is None:
            raise IdlError(where.file, where.line, where.col,
                           "'%s' is not declared" % (("::" if absolute else "") + "::".join(parts)))
        return d

    def scoped_name(self):
        t = self.peek()
        absolute = False
        if self.accept("::"):
            absolute = True
        first = self.ident()
        parts = [first.value]
        if not absolute and self.used is not None:
            self.used.append(first)
        while self.is_("::"):
            self.next()
            n = self.peek()
            if parts == ["CORBA"] and n.kind == "kw" and n.value in PSEUDO_TYPES:
                parts.append(self.next().value)
                break
            parts.append(self.ident().value)
        return parts, absolute, t

    # -------------------------------------------------------- definitions

    def parse(self):
        self.cur = self.root
        self.errors = []
        while self.peek().kind != "eof":
            self.definition_or_skip()
        self._pseudo()
        if self.errors:
            raise self.errors[0] if len(self.errors) == 1 else IdlErrors(self.errors)
        self.check_forwards(self.root)
        return self.root

    def definition_or_skip(self):
        """One definition; one that fails is noted and skipped, so that a
        run reports the errors of the later ones too."""
        start, cur, used, prefix = self.i, self.cur, self.used, self.prefix
        try:
            self.definition()
        except IdlError as e:
            self.errors.append(e)
            if len(self.errors) >= MAX_ERRORS:
                raise IdlErrors(self.errors)
            self.cur, self.used, self.prefix = cur, used, prefix
            self.skip_definition(start)

    def skip_definition(self, start):
        # The definition ends after the first ';' outside its braces, or
        # before a '}' that closes the scope around it.
        depth = 0
        end = start
        while True:
            t = self.toks[end]
            if t.kind == "eof":
                break
            if t.kind == "punct" and t.value == "{":
                depth += 1
            elif t.kind == "punct" and t.value == "}":
                if depth == 0:
                    break
                depth -= 1
            elif t.kind == "punct" and t.value == ";" and depth == 0:
                end += 1
                break
            end += 1
        if end == start and self.toks[end].kind != "eof" and self.cur is self.root:
            end += 1   # a stray '}' outside any scope
        while self.i < end and self.peek().kind != "eof":
            self.next()

    def check_forwards(self, scope):
        for d in scope.members:
            if isinstance(d, (A.Struct, A.Union)) and not d.defined and d.main:
                raise IdlError(d.file, d.line, d.col, "'%s' is declared but never defined" % d.name)
            if isinstance(d, A.Scope):
                self.check_forwards(d)

    def record(self, d):
        if not isinstance(d, (A.Module,)):
            self.order.append(d)

    def definition(self):
        t = self.peek()
        if t.kind == "kw":
            v = t.value
            if v == "module":
                return self.module()
            if v in ("interface", "abstract", "local") and (v == "interface" or self.is_("interface", 1)):
                return self.interface()
            if v in ("valuetype", "custom") or (v == "abstract" and self.is_("valuetype", 1)):
                return self.valuetype()
            if v in ("struct", "union", "enum", "typedef", "native"):
                self.type_dcl()
                self.expect(";")
                return
            if v == "const":
                self.const_dcl()
                self.expect(";")
                return
            if v == "exception":
                self.except_dcl()
                self.expect(";")
                return
        raise IdlError(t.file, t.line, t.col, "expected a definition, found %s" % describe(t))

    def module(self):
        self.expect("module")
        n = self.ident()
        old = self.cur.symbols.get(n.value)
        if isinstance(old, A.Module):
            m = old
            if self.depth == 0:
                m.main = True
        else:
            m = A.Module(n, n.value, self.cur)
            self.declare(self.cur, m, n)
        self.expect("{")
        saved = self.cur
        # A prefix set inside the scope ends with it.
        saved_prefix = self.prefix
        self.cur = m
        if self.is_("}"):
            t = self.peek()
            raise IdlError(t.file, t.line, t.col, "module '%s' is empty" % n.value)
        while not self.is_("}"):
            if self.peek().kind == "eof":
                self.expect("}")
            self.definition_or_skip()
        self.expect("}")
        self.expect(";")
        self.cur = saved
        self.prefix = saved_prefix

    def interface(self):
        local = bool(self.accept("local"))
        abstract = bool(self.accept("abstract"))
        self.expect("interface")
        n = self.ident()
        old = self.cur.symbols.get(n.value)
        if self.is_(";"):
            self.next()
            if isinstance(old, A.Interface):
                return
            i = A.Interface(n, n.value, self.cur)
            i.local = local
            i.abstract = abstract
            self.declare(self.cur, i, n)
            self.record(("forward", i))
            return
        if isinstance(old, A.Interface) and not old.defined:
            i = old
            if i.local != local or i.abstract != abstract:
                raise IdlError(n.file, n.line, n.col,
                               "'%s' is defined differently from its forward declaration" % n.value)
            i.main = self.depth == 0
            i.file, i.line, i.col = n.file, n.line, n.col
            i.prefix = self.prefix
            # Move it to its place of definition.
            self.cur.members.remove(i)
            self.cur.members.append(i)
        else:
            i = A.Interface(n, n.value, self.cur)
            i.local = local
            i.abstract = abstract
            self.declare(self.cur, i, n)
        if self.accept(":"):
            while True:
                parts, absolute, t = self.scoped_name()
                b = self.lookup(self.cur, parts, absolute, t)
                if not isinstance(b, A.Interface):
                    raise IdlError(t.file, t.line, t.col, "'%s' is not an interface" % "::".join(parts))
                if not b.defined:
                    raise IdlError(t.file, t.line, t.col,
                                   "base interface '%s' is only forward-declared" % b.name)
                if b in i.bases:
                    raise IdlError(t.file, t.line, t.col, "'%s' is listed twice as a base" % b.name)
                if b.local and not i.local:
                    raise IdlError(t.file, t.line, t.col,
                                   "unconstrained interface '%s' cannot derive from local interface '%s'"
                                   % (i.name, b.name))
                i.bases.append(b)
                if not self.accept(","):
                    break
        self.expect("{")
        i.defined = True
        saved = self.cur
        # A prefix set inside the scope ends with it.
        saved_prefix = self.prefix
        self.cur = i
        while not self.is_("}"):
            self.export(i)
        self.expect("}")
        self.expect(";")
        self.cur = saved
        self.prefix = saved_prefix
        self.record(i)

    def export(self, i):
        t = self.peek()
        if t.kind == "kw":
            v = t.value
            if v in ("struct", "union", "enum", "typedef", "native"):
                self.type_dcl()
                self.expect(";")
                return
            if v == "const":
                self.const_dcl()
                self.expect(";")
                return
            if v == "exception":
                self.except_dcl()
                self.expect(";")
                return
            if v in ("readonly", "attribute"):
                self.attribute(i)
                self.expect(";")
                return
        self.operation(i)
        self.expect(";")

    def _check_inherited(self, i, n):
        if isinstance(i, A.Interface):
            for b in i.ancestors():
                d = b.symbols.get(n.value)
                if isinstance(d, (A.Operation, A.Attribute)):
                    raise IdlError(n.file, n.line, n.col,
                                   "'%s' is already an operation of base interface '%s'" % (n.value, b.name))

    def attribute(self, i):
        ro = bool(self.accept("readonly"))
        self.expect("attribute")
        ty = self.param_type()
        while True:
            n = self.ident()
            self._check_inherited(i, n)
            a = A.Attribute(n, n.value, self.cur, ty, ro)
            self.declare(self.cur, a, n)
            if self.is_(",") and self.peek(1).kind == "ident":
                self.next()
                continue
            break
        # getraises / setraises (one declarator only, as the grammar says)
        while self.peek().kind == "ident" and self.peek().value in ("getraises", "setraises"):
            w = self.next()
            lst = self.exception_list()
            if w.value == "getraises":
                a.get_raises = lst
            else:
                if ro:
                    raise IdlError(w.file, w.line, w.col, "a readonly attribute has no setraises")
                a.set_raises = lst
        if self.is_("raises"):
            w = self.next()
            if not ro:
                raise IdlError(w.file, w.line, w.col, "only a readonly attribute takes raises")
            a.get_raises = self.exception_list()

    def exception_list(self):
        self.expect("(")
        out = []
        while True:
            parts, absolute, t = self.scoped_name()
            e = self.lookup(self.cur, parts, absolute, t)
            if not isinstance(e, A.Exception_):
                raise IdlError(t.file, t.line, t.col, "'%s' is not an exception" % "::".join(parts))
            out.append(e)
            if not self.accept(","):
                break
        self.expect(")")
        return out

    def operation(self, i):
        oneway = self.accept("oneway")
        if self.accept("void"):
            res = A.Basic("void")
        else:
            res = self.param_type()
        n = self.ident()
        self._check_inherited(i, n)
        op = A.Operation(n, n.value, self.cur)
        op.oneway = bool(oneway)
        op.result = res
        self.expect("(")
        names = set()
        saved_used = self.begin_names()
        toks = []
        if not self.is_(")"):
            while True:
                t = self.peek()
                if t.kind == "kw" and t.value in ("in", "out", "inout"):
                    d = self.next().value
                else:
                    raise IdlError(t.file, t.line, t.col,
                                   "expected 'in', 'out' or 'inout', found %s" % describe(t))
                ty = self.param_type()
                pn = self.ident()
                if pn.value in names:
                    raise IdlError(pn.file, pn.line, pn.col, "parameter '%s' appears twice" % pn.value)
                names.add(pn.value)
                toks.append(pn)
                op.params.append(A.Param(pn, d, ty, pn.value))
                if not self.accept(","):
                    break
        self.expect(")")
        # Parameters are checked among themselves only: `in Policy policy`
        # is common and what C++ makes of it is sound.
        self.end_names(saved_used, None, toks, uses=False)
        if self.is_("raises"):
            self.next()
            op.raises = self.exception_list()
        if self.is_("context"):
            self.next()
            self.expect("(")
            while True:
                t = self.peek()
                if t.kind != "string":
                    raise IdlError(t.file, t.line, t.col, "expected a string, found %s" % describe(t))
                op.contexts.append("".join(chr(c) for c in self.next().value))
                if not self.accept(","):
                    break
            self.expect(")")
        if op.oneway:
            if not (isinstance(res, A.Basic) and res.name == "void"):
                raise IdlError(n.file, n.line, n.col, "oneway operation '%s' must return void" % n.value)
            for p in op.params:
                if p.direction != "in":
                    raise IdlError(p.file, p.line, p.col,
                                   "oneway operation '%s' takes in parameters only" % n.value)
            if op.raises:
                raise IdlError(n.file, n.line, n.col, "oneway operation '%s' cannot raise" % n.value)
        self.declare(self.cur, op, n)

    def valuetype(self):
        custom = bool(self.accept("custom"))
        abstract = bool(self.accept("abstract"))
        self.expect("valuetype")
        n = self.ident()
        old = self.cur.symbols.get(n.value)
        if self.is_(";"):
            self.next()
            if isinstance(old, A.ValueType):
                return
            v = A.ValueType(n, n.value, self.cur)
            v.abstract = abstract
            self.declare(self.cur, v, n)
            self.record(("forward", v))
            return
        if not self.is_("{") and not self.is_(":") and not self.is_("supports"):
            # A value box.
            if custom or abstract:
                raise IdlError(n.file, n.line, n.col, "a value box cannot be custom or abstract")
            ty = self.type_spec()
            # A box of an anonymous array: valuetype AB long[3];
            dims = []
            while self.accept("["):
                dims.append(self.positive_int())
                self.expect("]")
            b = A.ValueBox(n, n.value, self.cur, A.ArrayT(ty, dims) if dims else ty)
            self.declare(self.cur, b, n)
            self.expect(";")
            self.record(b)
            return
        if isinstance(old, A.ValueType) and not old.defined:
            v = old
            v.main = self.depth == 0
            self.cur.members.remove(v)
            self.cur.members.append(v)
        else:
            v = A.ValueType(n, n.value, self.cur)
            self.declare(self.cur, v, n)
        v.abstract = abstract
        v.custom = custom
        if self.accept(":"):
            if self.accept("truncatable"):
                v.truncatable = True
            while True:
                parts, absolute, t = self.scoped_name()
                b = self.lookup(self.cur, parts, absolute, t)
                if not isinstance(b, A.ValueType):
                    raise IdlError(t.file, t.line, t.col, "'%s' is not a valuetype" % "::".join(parts))
                v.bases.append(b)
                if not self.accept(","):
                    break
        if self.accept("supports"):
            while True:
                parts, absolute, t = self.scoped_name()
                b = self.lookup(self.cur, parts, absolute, t)
                if not isinstance(b, A.Interface):
                    raise IdlError(t.file, t.line, t.col, "'%s' is not an interface" % "::".join(parts))
                v.supports.append(b)
                if not self.accept(","):
                    break
        self.expect("{")
        v.defined = True
        saved = self.cur
        # A prefix set inside the scope ends with it.
        saved_prefix = self.prefix
        self.cur = v
        while not self.is_("}"):
            t = self.peek()
            if t.kind == "kw" and t.value in ("public", "private"):
                pub = self.next().value == "public"
                ty = self.type_spec()
                for dn, dims in self.declarators():
                    mt = A.ArrayT(ty, dims) if dims else ty
                    v.state.append(A.StateMember(dn, dn.value, mt, pub))
                self.expect(";")
            elif t.kind == "kw" and t.value == "factory":
                self.next()
                fn = self.ident()
                f = A.Factory(fn, fn.value, v)
                self.expect("(")
                if not self.is_(")"):
                    while True:
                        self.expect("in")
                        ty = self.param_type()
                        pn = self.ident()
                        f.params.append(A.Param(pn, "in", ty, pn.value))
                        if not self.accept(","):
                            break
                self.expect(")")
                if self.is_("raises"):
                    self.next()
                    f.raises = self.exception_list()
                self.expect(";")
                v.factories.append(f)
            else:
                self.export(v)
        self.expect("}")
        self.expect(";")
        self.cur = saved
        self.prefix = saved_prefix
        self.record(v)

    # ------------------------------------------------------------- types

    def type_dcl(self):
        t = self.peek()
        if t.value == "typedef":
            self.next()
            ty = self.type_spec()
            for dn, dims in self.declarators():
                mt = A.ArrayT(ty, dims) if dims else ty
                d = A.Typedef(dn, dn.value, self.cur, mt)
                self.declare(self.cur, d, dn)
                self.record(d)
            return
        if t.value == "native":
            self.next()
            n = self.ident()
            d = A.Native(n, n.value, self.cur)
            self.declare(self.cur, d, n)
            self.record(d)
            return
        self.constr_type()

    def constr_type(self):
        t = self.peek()
        if t.value == "struct":
            return self.struct_type()
        if t.value == "union":
            return self.union_type()
        if t.value == "enum":
            return self.enum_type()
        raise IdlError(t.file, t.line, t.col, "expected a type, found %s" % describe(t))

    def struct_type(self):
        self.expect("struct")
        n = self.ident()
        old = self.cur.symbols.get(n.value)
        if self.is_(";"):
            if isinstance(old, A.Struct):
                return old
            s = A.Struct(n, n.value, self.cur)
            self.declare(self.cur, s, n)
            self.record(("forward", s))
            return s
        if isinstance(old, A.Struct) and not old.defined:
            s = old
            s.main = self.depth == 0
            self.cur.members.remove(s)
            self.cur.members.append(s)
        else:
            s = A.Struct(n, n.value, self.cur)
            self.declare(self.cur, s, n)
        self.expect("{")
        saved = self.cur
        # A prefix set inside the scope ends with it.
        saved_prefix = self.prefix
        self.cur = s
        if self.is_("}"):
            t = self.peek()
            raise IdlError(t.file, t.line, t.col, "struct '%s' has no members" % n.value)
        self.member_list(s, s.fields)
        self.expect("}")
        self.cur = saved
        self.prefix = saved_prefix
        s.defined = True
        self.record(s)
        return s

    # Names that differ only in case may not share a scope: the members and
    # parameters themselves, the types declared there and the names used
    # there unqualified (`Color color` is refused).
    def begin_names(self):
        saved = self.used
        self.used = []
        return saved

    def end_names(self, saved, scope, names, uses=True):
        """names: the member or parameter tokens, in order."""
        used, self.used = self.used, saved
        if saved is not None:
            saved.extend(used)
        seen = {}
        for n in names:
            low = n.value.lower()
            old = seen.setdefault(low, n)
            if old.value != n.value:
                self.case_clash(n, old, "declared")
            for k, d in (scope.symbols.items() if scope is not None else ()):
                if k.lower() == low and k != n.value:
                    raise IdlError(n.file, n.line, n.col, "'%s' differs only in case from '%s' (declared at %s)"
                                   % (n.value, k, d.where()))
        for u in used if uses else ():
            old = seen.get(u.value.lower())
            if old is not None and old.value != u.value:
                # Reported where the second of the two appears.
                if old.file == u.file and (u.line, u.col) < (old.line, old.col):
                    self.case_clash(old, u, "used")
                self.case_clash(u, old, "declared")

    @staticmethod
    def case_clash(n, old, how):
        raise IdlError(n.file, n.line, n.col, "'%s' differs only in case from '%s' (%s at %s:%d:%d)"
                       % (n.value, old.value, how, old.file, old.line, old.col))

    def member_list(self, scope, fields):
        names = set()
        saved = self.begin_names()
        toks = []
        while not self.is_("}"):
            ty = self.type_spec()
            for dn, dims in self.declarators():
                if dn.value in names:
                    raise IdlError(dn.file, dn.line, dn.col, "member '%s' appears twice" % dn.value)
                names.add(dn.value)
                toks.append(dn)
                self.check_complete(ty, dn)
                fields.append(A.Member(dn, dn.value, A.ArrayT(ty, dims) if dims else ty))
            self.expect(";")
        self.end_names(saved, scope, toks)

    def check_complete(self, ty, where):
        """A struct or union still being defined may only appear inside a
        sequence (recursion)."""
        u = A.unalias(ty)
        if isinstance(u, (A.Struct, A.Union)) and not u.defined:
            raise IdlError(where.file, where.line, where.col,
                           "'%s' is incomplete here (recursion needs a sequence)" % u.name)

    def except_dcl(self):
        self.expect("exception")
        n = self.ident()
        e = A.Exception_(n, n.value, self.cur)
        self.declare(self.cur, e, n)
        self.expect("{")
        saved = self.cur
        # A prefix set inside the scope ends with it.
        saved_prefix = self.prefix
        self.cur = e
        self.member_list(e, e.fields)
        self.expect("}")
        self.cur = saved
        self.prefix = saved_prefix
        self.record(e)

    def union_type(self):
        self.expect("union")
        n = self.ident()
        old = self.cur.symbols.get(n.value)
        if self.is_(";"):
            if isinstance(old, A.Union):
                return old
            u = A.Union(n, n.value, self.cur)
            self.declare(self.cur, u, n)
            self.record(("forward", u))
            return u
        if isinstance(old, A.Union) and not old.defined:
            u = old
            u.main = self.depth == 0
            self.cur.members.remove(u)
            self.cur.members.append(u)
        else:
            u = A.Union(n, n.value, self.cur)
            self.declare(self.cur, u, n)
        self.expect("switch")
        self.expect("(")
        saved = self.cur
        # A prefix set inside the scope ends with it.
        saved_prefix = self.prefix
        self.cur = u
        saved_used = self.begin_names()
        toks = []
        t = self.peek()
        if self.is_("enum"):
            dt = self.enum_type()
        else:
            dt = self.simple_type()
        ud = A.unalias(dt)
        ok = (isinstance(ud, A.Basic) and ud.name in ("short", "long", "longlong", "ushort", "ulong",
                                                      "ulonglong", "char", "wchar", "boolean", "octet")) \
            or isinstance(ud, A.Enum)
        if not ok:
            raise IdlError(t.file, t.line, t.col, "bad union discriminator type")
        u.disc = dt
        self.expect(")")
        self.expect("{")
        seen = {}
        names = set()
        have_default = False
        while not self.is_("}"):
            labels = []
            lt = self.peek()
            while self.is_("case") or self.is_("default"):
                w = self.next()
                if w.value == "default":
                    if have_default:
                        raise IdlError(w.file, w.line, w.col, "union '%s' has two default labels" % n.value)
                    have_default = True
                    labels.append(None)
                else:
                    v = self.coerce(self.const_exp(), dt, w)
                    key = self.label_key(v)
                    if key in seen:
                        raise IdlError(w.file, w.line, w.col, "case label repeated (first at %s)" % seen[key])
                    seen[key] = "%s:%d:%d" % (w.file, w.line, w.col)
                    labels.append(v)
                self.expect(":")
            if not labels:
                raise IdlError(lt.file, lt.line, lt.col, "expected 'case' or 'default', found %s" % describe(lt))
            ty = self.type_spec()
            dn, dims = self.declarator()
            if dn.value in names:
                raise IdlError(dn.file, dn.line, dn.col, "member '%s' appears twice" % dn.value)
            names.add(dn.value)
            toks.append(dn)
            self.check_complete(ty, dn)
            u.cases.append(A.UnionCase(dn, labels, dn.value, A.ArrayT(ty, dims) if dims else ty))
            self.expect(";")
        if not u.cases:
            t = self.peek()
            raise IdlError(t.file, t.line, t.col, "union '%s' has no members" % n.value)
        self.end_names(saved_used, u, toks)
        self.expect("}")
        self.cur = saved
        self.prefix = saved_prefix
        u.defined = True
        u.default_value = self.free_label(u, seen)
        if have_default and u.default_value is None:
            raise IdlError(n.file, n.line, n.col, "the labels of '%s' leave no value for default" % n.value)
        self.record(u)
        return u

    def label_key(self, v):
        if v.kind == "enum":
            return ("enum", v.value.value)
        return (v.kind, v.value)

    def free_label(self, u, seen):
        """A discriminator value that no case label names, or None."""
        d = A.unalias(u.disc)
        used = set(k[1] for k in seen)
        if isinstance(d, A.Enum):
            for e in d.enumerators:
                if e.value not in used:
                    return A.ConstVal("enum", e)
            return None
        if d.name == "boolean":
            for b in (False, True):
                if b not in used:
                    return A.ConstVal("bool", b)
            return None
        lo, hi = INT_RANGES.get(d.name, (0, 255 if d.name == "char" else 0xffff))
        v = 0 if lo <= 0 <= hi else lo
        while v in used and v <= hi:
            v += 1
        if v > hi:
            return None
        return A.ConstVal("char" if d.name == "char" else ("wchar" if d.name == "wchar" else "int"), v)

    def enum_type(self):
        self.expect("enum")
        n = self.ident()
        e = A.Enum(n, n.value, self.cur)
        self.declare(self.cur, e, n)
        self.expect("{")
        while True:
            en = self.ident()
            # Enumerators are names of the enclosing scope.
            x = A.Enumerator(en, en.value, self.cur, e, len(e.enumerators))
            self.declare(self.cur, x, en)
            self.cur.members.remove(x)
            e.enumerators.append(x)
            if not self.accept(","):
                break
        self.expect("}")
        self.record(e)
        return e

    def declarators(self):
        out = [self.declarator()]
        while self.accept(","):
            out.append(self.declarator())
        return out

    def declarator(self):
        n = self.ident()
        dims = []
        while self.accept("["):
            dims.append(self.positive_int())
            self.expect("]")
        return n, dims

    def positive_int(self):
        t = self.peek()
        v = self.const_exp()
        if v.kind != "int" or v.value <= 0 or v.value > 2 ** 32 - 1:
            raise IdlError(t.file, t.line, t.col, "expected a positive integer constant")
        return v.value

    def type_spec(self):
        t = self.peek()
        if t.kind == "kw" and t.value in ("struct", "union", "enum"):
            return self.constr_type()
        return self.simple_type()

    def param_type(self):
        t = self.peek()
        if t.kind == "kw" and t.value == "sequence":
            # Anonymous sequences are deprecated as parameters but common.
            return self.simple_type()
        return self.simple_type()

    def simple_type(self):
        t = self.peek()
        if t.kind == "kw":
            v = t.value
            if v == "sequence":
                self.next()
                self.expect("<")
                el = self.simple_type()
                self.check_complete_seq(el)
                bound = 0
                if self.accept(","):
                    bound = self.positive_int()
                self.expect_close_angle()
                s = A.SequenceT(el, bound)
                self.anon_seqs.append(s)
                return s
            if v in ("string", "wstring"):
                self.next()
                bound = 0
                if self.accept("<"):
                    bound = self.positive_int()
                    self.expect_close_angle()
                return A.StringT(bound, v == "wstring")
            if v == "fixed":
                self.next()
                self.expect("<")
                d = self.positive_int()
                self.expect(",")
                st = self.peek()
                sc = self.const_exp()
                if sc.kind != "int" or sc.value < 0 or sc.value > d:
                    raise IdlError(st.file, st.line, st.col, "bad fixed scale")
                if d > 31:
                    raise IdlError(t.file, t.line, t.col, "fixed types hold at most 31 digits")
                self.expect_close_angle()
                return A.FixedT(d, sc.value)
            b = self.base_type()
            if b is not None:
                return b
            raise IdlError(t.file, t.line, t.col, "expected a type, found %s" % describe(t))
        if t.kind == "ident" or (t.kind == "punct" and t.value == "::"):
            parts, absolute, w = self.scoped_name()
            b = self.corba_pseudo(parts)
            if b is not None:
                return b
            d = self.lookup(self.cur, parts, absolute, w)
            if isinstance(d, (A.Struct, A.Union, A.Enum, A.Typedef, A.Interface, A.Native,
                              A.ValueBox, A.ValueType)):
                return d
            raise IdlError(w.file, w.line, w.col, "'%s' is not a type" % "::".join(parts))
        raise IdlError(t.file, t.line, t.col, "expected a type, found %s" % describe(t))

    @staticmethod
    def corba_pseudo(parts):
        """CORBA::TypeCode and its kind: the types of the keywords.  Real
        files write them with or without including orb.idl."""
        if len(parts) == 2 and parts[0] == "CORBA" and parts[1] in PSEUDO_TYPES:
            return A.Basic(parts[1])
        return None

    def check_complete_seq(self, el):
        pass

    def expect_close_angle(self):
        t = self.peek()
        if t.kind == "punct" and t.value == ">>":
            # sequence<sequence<long>> : split the shift token.
            self.toks[self.i:self.i + 1] = [
                type(t)("punct", ">", t.file, t.line, t.col),
                type(t)("punct", ">", t.file, t.line, t.col + 1)]
        self.expect(">")

    def base_type(self):
        t = self.peek()
        v = t.value
        simple = {"float": "float", "double": "double", "short": "short", "char": "char",
                  "wchar": "wchar", "boolean": "boolean", "octet": "octet", "any": "any",
                  "Object": "Object", "ValueBase": "ValueBase", "TypeCode": "TypeCode"}
        if v in simple:
            self.next()
            return A.Basic(simple[v])
        if v == "long":
            self.next()
            if self.accept("long"):
                return A.Basic("longlong")
            if self.accept("double"):
                return A.Basic("longdouble")
            return A.Basic("long")
        if v == "unsigned":
            self.next()
            if self.accept("short"):
                return A.Basic("ushort")
            self.expect("long")
            if self.accept("long"):
                return A.Basic("ulonglong")
            return A.Basic("ulong")
        return None

    # --------------------------------------------------------- constants

    def const_dcl(self):
        self.expect("const")
        t = self.peek()
        ty = self.simple_type()
        u = A.unalias(ty)
        ok = isinstance(u, (A.StringT, A.FixedT, A.Enum)) or \
            (isinstance(u, A.Basic) and u.name not in ("any", "Object", "ValueBase", "TypeCode", "void"))
        if not ok:
            raise IdlError(t.file, t.line, t.col, "bad constant type")
        n = self.ident()
        self.expect("=")
        et = self.peek()
        v = self.coerce(self.const_exp(), ty, et)
        c = A.Const(n, n.value, self.cur, ty, v)
        self.declare(self.cur, c, n)
        self.record(c)

    def coerce(self, v, ty, where):
        """Checks a constant value against the type it is given to."""
        u = A.unalias(ty)

        def bad(msg):
            raise IdlError(where.file, where.line, where.col, msg)

        if isinstance(u, A.Enum):
            if v.kind != "enum" or v.value.enum is not u:
                bad("expected an enumerator of '%s'" % u.name)
            return v
        if isinstance(u, A.StringT):
            want = "wstring" if u.wide else "string"
            if v.kind != want:
                bad("expected a %s constant" % want)
            if u.bound and len(v.value) > u.bound:
                bad("string constant longer than its bound %d" % u.bound)
            return v
        if isinstance(u, A.FixedT):
            if v.kind == "int":
                v = A.ConstVal("fixed", decimal.Decimal(v.value))
            if v.kind != "fixed":
                bad("expected a fixed-point constant")
            return v
        n = u.name
        if n in INT_RANGES:
            if v.kind != "int":
                bad("expected an integer constant")
            lo, hi = INT_RANGES[n]
            if not lo <= v.value <= hi:
                bad("value %d is out of range for %s" % (v.value, describe_type(n)))
            return v
        if n in ("float", "double", "longdouble"):
            if v.kind == "int":
                v = A.ConstVal("float", float(v.value))
            if v.kind != "float":
                bad("expected a floating-point constant")
            if n == "float" and abs(v.value) > 3.4028234663852886e38 and v.value != float("inf"):
                bad("value out of range for float")
            return v
        if n == "boolean":
            if v.kind != "bool":
                bad("expected TRUE or FALSE")
            return v
        if n == "char":
            if v.kind != "char":
                bad("expected a character constant")
            return v
        if n == "wchar":
            if v.kind not in ("wchar", "char"):
                bad("expected a wide character constant")
            return A.ConstVal("wchar", v.value)
        bad("bad constant type")

    def const_exp(self):
        return self.or_exp()

    def _binary(self, sub, ops):
        v = sub()
        while self.peek().kind == "punct" and self.peek().value in ops:
            t = self.next()
            r = sub()
            v = self.apply(t, v, r)
        return v

    def or_exp(self):
        return self._binary(self.xor_exp, ("|",))

    def xor_exp(self):
        return self._binary(self.and_exp, ("^",))

    def and_exp(self):
        return self._binary(self.shift_exp, ("&",))

    def shift_exp(self):
        return self._binary(self.add_exp, ("<<", ">>"))

    def add_exp(self):
        return self._binary(self.mul_exp, ("+", "-"))

    def mul_exp(self):
        return self._binary(self.unary_exp, ("*", "/", "%"))

    def apply(self, t, a, b):
        op = t.value

        def bad(msg):
            raise IdlError(t.file, t.line, t.col, msg)

        if a.kind == "int" and b.kind == "int":
            x, y = a.value, b.value
            if op in ("/", "%") and y == 0:
                bad("division by zero")
            if op in ("<<", ">>") and not 0 <= y < 64:
                bad("shift count out of range")
            r = {"|": lambda: x | y, "^": lambda: x ^ y, "&": lambda: x & y,
                 "<<": lambda: x << y, ">>": lambda: x >> y, "+": lambda: x + y,
                 "-": lambda: x - y, "*": lambda: x * y,
                 "/": lambda: abs(x) // abs(y) * (1 if (x >= 0) == (y >= 0) else -1),
                 "%": lambda: x - y * (abs(x) // abs(y) * (1 if (x >= 0) == (y >= 0) else -1))}[op]()
            if op == "<<":
                r &= 2 ** 64 - 1
            if not -2 ** 63 <= r <= 2 ** 64 - 1:
                bad("integer constant overflows")
            return A.ConstVal("int", r)
        nums = ("int", "float")
        if a.kind in nums and b.kind in nums and op in ("+", "-", "*", "/"):
            x, y = float(a.value), float(b.value)
            if op == "/" and y == 0:
                bad("division by zero")
            return A.ConstVal("float", {"+": x + y, "-": x - y, "*": x * y, "/": x / y if y else 0}[op])
        fx = ("int", "fixed")
        if a.kind in fx and b.kind in fx and op in ("+", "-", "*", "/"):
            x, y = decimal.Decimal(a.value), decimal.Decimal(b.value)
            if op == "/" and y == 0:
                bad("division by zero")
            with decimal.localcontext() as ctx:
                ctx.prec = 31
                return A.ConstVal("fixed", {"+": x + y, "-": x - y, "*": x * y, "/": x / y if y else 0}[op])
        bad("operator '%s' does not apply to these operands" % op)

    def unary_exp(self):
        t = self.peek()
        if t.kind == "punct" and t.value in ("-", "+", "~"):
            self.next()
            v = self.unary_exp()
            if v.kind == "int":
                if t.value == "-":
                    return A.ConstVal("int", -v.value)
                if t.value == "~":
                    return A.ConstVal("int", ~v.value)
                return v
            if v.kind in ("float", "fixed") and t.value != "~":
                return A.ConstVal(v.kind, -v.value if t.value == "-" else v.value)
            raise IdlError(t.file, t.line, t.col, "operator '%s' does not apply here" % t.value)
        return self.primary_exp()

    def primary_exp(self):
        t = self.peek()
        if t.kind == "int":
            self.next()
            return A.ConstVal("int", t.value)
        if t.kind == "float":
            self.next()
            return A.ConstVal("float", t.value)
        if t.kind == "fixed":
            self.next()
            return A.ConstVal("fixed", decimal.Decimal(t.value))
        if t.kind in ("char", "wchar"):
            self.next()
            return A.ConstVal(t.kind, t.value)
        if t.kind in ("string", "wstring"):
            self.next()
            chars = list(t.value)
            kind = t.kind
            while self.peek().kind in ("string", "wstring"):
                x = self.next()
                if x.kind == "wstring":
                    kind = "wstring"
                chars += x.value
            return A.ConstVal(kind, chars)
        if t.kind == "kw" and t.value in ("TRUE", "FALSE"):
            self.next()
            return A.ConstVal("bool", t.value == "TRUE")
        if t.kind == "punct" and t.value == "(":
            self.next()
            v = self.const_exp()
            self.expect(")")
            return v
        if t.kind == "ident" or (t.kind == "punct" and t.value == "::"):
            parts, absolute, w = self.scoped_name()
            d = self.lookup(self.cur, parts, absolute, w)
            if isinstance(d, A.Const):
                return d.value
            if isinstance(d, A.Enumerator):
                return A.ConstVal("enum", d)
            raise IdlError(w.file, w.line, w.col, "'%s' is not a constant" % "::".join(parts))
        raise IdlError(t.file, t.line, t.col, "expected a constant expression, found %s" % describe(t))


def describe(t):
    if t.kind == "eof":
        return "end of file"
    if t.kind in ("string", "wstring"):
        return "a string literal"
    if t.kind in ("int", "float", "fixed", "char", "wchar"):
        return "a %s literal" % {"int": "integer", "float": "floating-point", "fixed": "fixed-point",
                                  "char": "character", "wchar": "wide character"}[t.kind]
    return "'%s'" % t.value


def describe_type(n):
    return {"ushort": "unsigned short", "ulong": "unsigned long", "longlong": "long long",
            "ulonglong": "unsigned long long"}.get(n, n)


# The compiler's own IDL files (orb.idl), searched after the user's
# directories.
BUILTIN_DIR = __import__("os").path.join(__import__("os").path.dirname(__file__), "include")


def parse_file(path, include_dirs=(), defines=None):
    from .preproc import Preprocessor
    pp = Preprocessor(list(include_dirs) + [BUILTIN_DIR], defines)
    toks = pp.run(path)
    p = Parser(toks)
    p.parse()
    p.files = list(pp.files)
    return p
