"""C++ emission of valuetypes: the abstract class V with its state
accessors, the OBV_ class that holds the state, the factory base V_init,
the marshaller and the Any operators.  The header part goes where the
valuetype is declared, the OBV_ classes after every module (they live in
their own namespaces), the source part into the generator's value_code."""

import re

from . import idlast as A
from .errors import IdlError
from .cxx_names import Out, cat, cid, qual


def obv_qual(d):
    parts = [cid(n) for n in d.scoped()]
    if len(parts) == 1:
        return "::OBV_" + parts[0]
    return "::OBV_" + parts[0] + "::" + "::".join(parts[1:])


def concrete_base(v):
    for b in v.bases:
        if not b.abstract:
            return b
    return None


def has_ops(v):
    """Operations of v, of any base or of a supported interface: then the
    OBV_ class stays abstract."""
    if any(isinstance(m, (A.Operation, A.Attribute)) for m in v.members):
        return True
    return any(has_ops(b) for b in v.bases + getattr(v, "supports", []))


def served(v):
    """The concrete interfaces v supports, itself or through a base: such a
    value is also a servant of them."""
    own = [i for i in v.supports if not i.abstract]
    for b in v.bases:
        own += [i for i in served(b) if i not in own]
    return own


def custom_chain(v):
    return v.custom or any(custom_chain(b) for b in v.bases)


def all_state(v):
    """State members of the concrete base chain, outermost first."""
    b = concrete_base(v)
    return (all_state(b) if b else []) + list(v.state)


class ValueEmitter(object):
    """Mixed into the Generator."""

    def value_code_out(self):
        if not hasattr(self, "value_code"):
            self.value_code = Out()
            self.obv = Out()
        return self.value_code

    # --------------------------------------------------- accessor forms

    def state_kind(self, m):
        t = m.type
        c = cat(t)
        if c in ("basic", "enum"):
            return "plain"
        if c in ("string", "wstring"):
            return c
        if c in ("objref", "typecode", "value"):
            return "ref"
        if c == "array":
            return "array"
        if c == "native":
            raise IdlError(m.file, m.line, m.col, "state member '%s' of a native type" % m.name)
        return "big"

    def accessor_sigs(self, m):
        """(C++ declarations without 'virtual'/'override', as (text) list)."""
        n = cid(m.name)
        k = self.state_kind(m)
        t = m.type
        if k == "plain":
            ty = self.cxx_type(t)
            return ["%s %s() const" % (ty, n), "void %s(%s v)" % (n, ty)]
        if k in ("string", "wstring"):
            ch = "char" if k == "string" else "CORBA::WChar"
            var = "CORBA::String_var" if k == "string" else "CORBA::WString_var"
            return ["const %s *%s() const" % (ch, n), "void %s(%s *v)" % (n, ch),
                    "void %s(const %s *v)" % (n, ch), "void %s(const %s &v)" % (n, var)]
        if k == "ref":
            ty = self.in_type(t)
            return ["%s%s%s() const" % (ty, "" if ty.endswith("*") else " ", n),
                    "void %s(%s%sv)" % (n, ty, "" if ty.endswith("*") else " ")]
        if k == "array":
            sl = self.slice_of(m)
            arg = "const %s *v" % sl if isinstance(t, A.ArrayT) else "const %s v" % qual(t)
            return ["const %s *%s() const" % (sl, n), "%s *%s()" % (sl, n),
                    "void %s(%s)" % (n, arg)]
        ty = self.holder_name(t)
        return ["const %s &%s() const" % (ty, n), "%s &%s()" % (ty, n),
                "void %s(const %s &v)" % (n, ty)]

    def accessor_bodies(self, m, f=None):
        f = f or "_v_" + m.name
        k = self.state_kind(m)
        sigs = self.accessor_sigs(m)
        if k == "plain":
            bodies = ["return %s;" % f, "%s = v;" % f]
        elif k in ("string", "wstring"):
            bodies = ["return %s.in();" % f, "%s = v;" % f, "%s = v;" % f, "%s = v;" % f]
        elif k == "ref":
            if cat(m.type) == "value":
                setter = "if (v)\n    v->_add_ref();\n%s = v;" % f
            else:
                setter = "%s = DOVA::var_detail::duplicate_ref(v);" % f
            bodies = ["return %s.in();" % f, setter]
        elif k == "array":
            bodies = ["return %s;" % f, "return %s;" % f, self.array_copy(m.type, f, "v")]
        else:
            bodies = ["return %s;" % f, "return %s;" % f, "%s = v;" % f]
        return list(zip(sigs, bodies))

    # ------------------------------------------------------ array state

    @staticmethod
    def slice_of(m):
        """The slice type of an array member: the value class's own
        _<member>_slice when the array type has no name."""
        if isinstance(m.type, A.ArrayT):
            return "_%s_slice" % m.name
        return qual(m.type) + "_slice"

    def slice_typedef(self, o, m):
        t = m.type
        if isinstance(t, A.ArrayT):
            o("typedef %s _%s_slice%s;" % (self.holder(t.elem), m.name,
                                           "".join("[%d]" % x for x in t.dims[1:])))

    def array_copy(self, t, to, frm):
        if not isinstance(t, A.ArrayT):
            return "%s_copy(%s, %s);" % (qual(t), to, frm)
        el = self.holder(t.elem)
        total = 1
        for x in t.dims:
            total *= x
        self.uses_algorithm = True
        return ("std::copy(reinterpret_cast<const %s *>(%s), reinterpret_cast<const %s *>(%s) + %d,\n"
                "          reinterpret_cast<%s *>(%s));" % (el, frm, el, frm, total, el, to))

    def state_in_type(self, m):
        if isinstance(m.type, A.ArrayT):
            return "const %s *" % self.slice_of(m)
        return self.in_type(m.type)

    def state_field(self, m, f):
        """The declaration of the field f that holds state member m."""
        t = m.type
        if isinstance(t, A.ArrayT):
            return "%s %s%s{};" % (self.holder(t.elem), f, "".join("[%d]" % x for x in t.dims))
        k = self.state_kind(m)
        ty = self.holder_name(t) if k in ("big", "array") else self.holder(t)
        return "%s %s%s;" % (ty, f, self.member_init(t))

    # ------------------------------------------------------------ header

    def valuetype(self, o, v, scope):
        self.value_code_out()
        n = cid(v.name)
        q = qual(v)
        serves = served(v)
        if serves and self.opt.in_process:
            raise IdlError(v.file, v.line, v.col,
                           "valuetype '%s' supports an interface: it needs the skeletons" % v.name)
        bl = ["public virtual %s" % qual(b) for b in v.bases]
        if v.custom and not any(custom_chain(b) for b in v.bases):
            bl.append("public virtual CORBA::CustomMarshal")
        if not bl:
            bl.append("public virtual CORBA::ValueBase")
        # A value that supports an interface is a servant of it, counted once
        # for both: holders of the value and of the servant share the count.
        bl += ["public virtual %s" % self.skel_name(i) for i in v.supports if not i.abstract]
        # A value supporting an abstract interface is one of its kind.
        bl += ["public virtual %s" % qual(i) for i in v.supports if i.abstract]
        if serves and not any(served(b) for b in v.bases):
            # First: g++ finds its _add_ref and _remove_ref, which stand for
            # the value's and the servant's, only when it is met first.
            bl.insert(0, "public virtual PortableServer::ValueRefCountBase")
        bases = ", ".join(bl)
        o("class %s;" % n)
        o("typedef ValueVar<%s> %s_var;" % (n, n))
        o("typedef %s *&%s_out;" % (n, n))
        head = o
        if serves:
            # The class needs the skeleton, which comes after every
            # declaration: it follows the skeletons.
            o = Out()
            saved_obv, self.obv = self.obv, Out()
        o("class %s : %s {" % (n, bases))
        o("public:")
        o.ind += 1
        o("static const char *const _repoid;")
        o("static %s *_downcast(CORBA::ValueBase *v);" % n)
        o("static %s *_downcast(CORBA::AbstractBase *a);" % n)
        if any(i.abstract for i in v.supports):
            o("CORBA::ValueBase *_to_value() override { return this; }")
        self.nested(o, v)
        for m in v.state:
            self.marshaller(m.type, m)
        for m in v.state:
            if m.public:
                self.slice_typedef(o, m)
                for s in self.accessor_sigs(m):
                    o("virtual %s = 0;" % s)
        for name, wire, res, params, op, setter in self.op_list(v):
            # Operations run where the value is; only their types must be known.
            for p in params:
                self.param_type(p)
        for name, wire, res, params, op, setter in self.op_list(v):
            o("virtual %s = 0;" % self.signature(name, res, params, op))
        o("")
        self.value_hooks_decl(o, None if v.abstract else "")
        self.cycle_hooks_decl(o, self.value_slots(v))
        o.ind -= 1
        o("")
        o("protected:")
        o.ind += 1
        o("%s() {}" % n)
        o("~%s() override {}" % n)
        for m in v.state:
            if not m.public:
                self.slice_typedef(o, m)
                for s in self.accessor_sigs(m):
                    o("virtual %s = 0;" % s)
        o.ind -= 1
        o("")
        o("private:")
        o("    void operator=(const %s &) = delete;" % n)
        o("};")
        self.tc_decl(head, v, scope)
        if not v.abstract:
            self.value_init_decl(o, v)
            self.obv_class(v)
        o("")
        if serves:
            if not hasattr(self, "served_values"):
                self.served_values = []
            self.served_values.append((v, o.lines, self.obv.lines))
            self.obv = saved_obv
        self.add_marshaller(v, "DOVA::TCValue<%s, &%s::_tc_%s>" % (
            q, "::".join([""] + [cid(x) for x in v.parent.scoped()]), v.name))
        self.any_decls.append("void operator<<=(CORBA::Any &a, %s *v);" % q)
        self.any_decls.append("void operator<<=(CORBA::Any &a, %s **v);" % q)
        self.any_decls.append("CORBA::Boolean operator>>=(const CORBA::Any &a, %s *&v);" % q)
        self.value_source(v)

    def served_value_decls(self):
        """The classes of the values that are servants too, after the
        skeletons they derive from."""
        h = self.h
        for v, lines, obv in getattr(self, "served_values", []):
            ns = [cid(x) for x in v.parent.scoped()]
            h("")
            for x in ns:
                h("namespace %s {" % x)
            h.lines += lines
            for x in reversed(ns):
                h("}  // namespace %s" % x)
            h("")
            h.lines += obv

    @staticmethod
    def value_hooks_decl(o, marshal):
        """The ValueBase operations a value class overrides; marshal is None
        for an abstract value (it has no marshalling of its own), else a
        line to put before the marshalling hooks."""
        o("void *_narrow_helper(const char *repoid) override;")
        o("CORBA::ValueDef_ptr get_value_def() override { return DOVA::lookup_value_def(_repoid); }")
        if marshal is None:
            return
        if marshal:
            o(marshal)
        o("void _get_marshal_info(std::vector<std::string> &repoids, "
          "CORBA::Boolean &chunked) override;")
        o("void _marshal_members(CORBA::DataEncoder &ec) override;")
        o("CORBA::Boolean _demarshal_members(CORBA::DataDecoder &dc) override;")

    def value_init_decl(self, o, v):
        n = cid(v.name)
        o("class %s_init : public virtual CORBA::ValueFactoryBase {" % n)
        o("public:")
        o.ind += 1
        o("static %s_init *_downcast(CORBA::ValueFactoryBase *f);" % n)
        for f in v.factories:
            args = ", ".join("%s%s%s" % (self.in_type(p.type),
                                         "" if self.in_type(p.type).endswith(("*", "&")) else " ",
                                         cid(p.name)) for p in f.params)
            o("virtual %s *%s(%s) = 0;" % (n, cid(f.name), args))
        if not has_ops(v) and not v.custom:
            o("// A new, empty %s of the OBV_ class." % n)
            o("CORBA::ValueBase *create_for_unmarshal() override;")
        o.ind -= 1
        o("};")

    def obv_class(self, v):
        """OBV_<module>::V: the state in members.  Concrete (counted by
        DefaultValueRefCountBase) when no operation is left to write."""
        ob = self.obv
        parts = [cid(x) for x in v.scoped()]
        ns = "OBV_" + parts[0] if len(parts) > 1 else None
        inner = parts[1:-1]
        n = parts[-1]
        opened = []
        if ns:
            ob("namespace %s {" % ns)
            opened.append(ns)
        for x in inner:
            ob("namespace %s {" % x)
            opened.append(x)
        b = concrete_base(v)
        bases = ["public virtual %s" % qual(v)]
        if b:
            bases.append("public virtual %s" % obv_qual(b))
        concrete = not has_ops(v) and not v.custom
        if concrete and not served(v):
            bases.append("public virtual CORBA::DefaultValueRefCountBase")
        ob("class %s : %s {" % (n if ns else "OBV_" + n, ", ".join(bases)))
        cls = n if ns else "OBV_" + n
        ob("public:")
        ob.ind += 1
        ob("%s() {}" % cls)
        st = all_state(v)
        if st:
            args = []
            for m in st:
                ty = self.state_in_type(m)
                args.append("%s%s%s_" % (ty, "" if ty.endswith(("*", "&")) else " ", cid(m.name)))
            ob("%s(%s)" % (cls, ", ".join(args)))
            ob("{")
            for m in st:
                ob("    this->%s(%s_);" % (cid(m.name), cid(m.name)))
            ob("}")
        ob("~%s() override {}" % cls)
        for pub in (True, False):
            if not pub:
                ob.ind -= 1
                ob("")
                ob("protected:")
                ob.ind += 1
            for m in v.state:
                if m.public != pub:
                    continue
                for sig, body in self.accessor_bodies(m):
                    ob("%s override" % sig)
                    ob("{")
                    for ln in body.split("\n"):
                        ob("    " + ln)
                    ob("}")
        ob.ind -= 1
        ob("")
        ob("private:")
        ob.ind += 1
        for m in v.state:
            ob(self.state_field(m, "_v_" + m.name))
        ob.ind -= 1
        ob("};")
        for x in reversed(opened):
            ob("}  // namespace %s" % x)
        ob("")

    # ------------------------------------------------------------ source

    def value_source(self, v):
        o = self.value_code
        q = qual(v)
        n = cid(v.name)
        o("const char *const %s::_repoid = \"%s\";" % (q, v.repo_id()))
        o("")
        self.downcast_defs(q)
        o("void *%s::_narrow_helper(const char *repoid)" % q)
        o("{")
        o("    if (repoid && std::strcmp(repoid, _repoid) == 0)")
        o("        return static_cast<%s *>(this);" % q)
        for b in v.bases:
            o("    if (void *p = %s::_narrow_helper(repoid))" % qual(b))
            o("        return p;")
        for i in v.supports:
            o("    if (void *p = %s::_narrow_helper(repoid))" % (
                qual(i) if i.abstract else self.skel_name(i)))
            o("        return p;")
        if v.custom and not any(custom_chain(b) for b in v.bases):
            o("    return CORBA::CustomMarshal::_narrow_helper(repoid);")
        else:
            o("    return nullptr;")
        o("}")
        o("")
        if v.abstract:
            return
        b = concrete_base(v)
        o("void %s::_get_marshal_info(std::vector<std::string> &repoids, "
          "CORBA::Boolean &chunked)" % q)
        o("{")
        o("    repoids.push_back(_repoid);")
        if v.truncatable and b:
            o("    // A receiver that knows only the base reads the base's part.")
            o("    %s::_get_marshal_info(repoids, chunked);" % qual(b))
            o("    chunked = CORBA::TRUE;")
        else:
            o("    chunked = %s;" % ("CORBA::TRUE" if v.custom or self.chunked_chain(v)
                                     else "CORBA::FALSE"))
        o("}")
        o("")
        if v.custom:
            self.custom_code(v)
        else:
            self.members_code(v, b)
        self.cycle_hooks_code(q, b, self.value_slots(v))
        if not has_ops(v) and not v.custom:
            o("CORBA::ValueBase *%s_init::create_for_unmarshal() { return new %s; }"
              % (q, obv_qual(v) if len(v.scoped()) > 1 else "::OBV_" + n))
            o("")
        o("%s_init *%s_init::_downcast(CORBA::ValueFactoryBase *f)" % (q, q))
        o("{")
        o("    return dynamic_cast<%s_init *>(f);" % q)
        o("}")
        o("")
        self.any_defs_value(v)

    def chunked_chain(self, v):
        b = concrete_base(v)
        while b is not None:
            if b.truncatable or b.custom:
                return True
            b = concrete_base(b)
        return v.truncatable

    def members_code(self, v, b):
        o = self.value_code
        q = qual(v)
        o("void %s::_marshal_members(CORBA::DataEncoder &ec)" % q)
        o("{")
        o.ind += 1
        if b:
            o("%s::_marshal_members(ec);" % qual(b))
        for m in v.state:
            k = self.state_kind(m)
            mar = self.marshaller(m.type, m)
            n = cid(m.name)
            if k in ("plain", "string", "wstring", "ref"):
                o("{")
                o("    auto t = this->%s();" % n)
                o("    %s->marshal(ec, const_cast<void *>(static_cast<const void *>(&t)));" % mar)
                o("}")
            elif k == "array":
                o("%s->marshal(ec, this->%s());" % (mar, n))
            else:
                o("%s->marshal(ec, &this->%s());" % (mar, n))
        o.ind -= 1
        o("}")
        o("")
        o("CORBA::Boolean %s::_demarshal_members(CORBA::DataDecoder &dc)" % q)
        o("{")
        o.ind += 1
        if b:
            o("if (!%s::_demarshal_members(dc))" % qual(b))
            o("    return CORBA::FALSE;")
        for m in v.state:
            k = self.state_kind(m)
            mar = self.marshaller(m.type, m)
            n = cid(m.name)
            if k == "plain":
                o("{")
                o("    %s t{};" % self.cxx_type(m.type))
                o("    if (!%s->demarshal(dc, &t))" % mar)
                o("        return CORBA::FALSE;")
                o("    this->%s(t);" % n)
                o("}")
            elif k in ("string", "wstring", "ref"):
                o("{")
                o("    %s t;" % self.holder(m.type))
                o("    if (!%s->demarshal(dc, &t._for_demarshal()))" % mar)
                o("        return CORBA::FALSE;")
                if k == "ref" and cat(m.type) == "value":
                    o("    this->%s(t.in());" % n)
                    o("    DOVA::release_passed_value(t._retn());")
                elif k == "ref":
                    o("    this->%s(t.in());" % n)
                else:
                    o("    this->%s(t._retn());" % n)
                o("}")
            elif k == "array":
                o("if (!%s->demarshal(dc, this->%s()))" % (mar, n))
                o("    return CORBA::FALSE;")
            else:
                o("if (!%s->demarshal(dc, &this->%s()))" % (mar, n))
                o("    return CORBA::FALSE;")
        o("return CORBA::TRUE;")
        o.ind -= 1
        o("}")
        o("")

    # -------------------------------------------------------- value boxes

    def valuebox(self, o, b, scope):
        """A box: one value of the boxed type, counted like any value.  Its
        factory is the library's, registered when the unit loads."""
        self.value_code_out()
        n = cid(b.name)
        q = qual(b)
        t = b.type
        fake = A.StateMember(b, "value", t, True)
        k = self.state_kind(fake)
        c = cat(t)
        self.marshaller(t, b)
        o("class %s;" % n)
        o("typedef ValueVar<%s> %s_var;" % (n, n))
        o("typedef %s *&%s_out;" % (n, n))
        o("class %s : public virtual CORBA::DefaultValueRefCountBase {" % n)
        o("public:")
        o.ind += 1
        o("static const char *const _repoid;")
        self.slice_typedef(o, fake)
        o("%s() {}" % n)
        setters = [sg for sg in self.accessor_sigs(fake) if sg.startswith("void ")]
        for sg in setters:
            arg = sg[sg.index("(") + 1:-1]
            o("%s%s(%s) { _value(v); }" % ("explicit " if len(setters) == 1 else "", n, arg))
            o("%s &operator=(%s)" % (n, arg))
            o("{")
            o("    _value(v);")
            o("    return *this;")
            o("}")
        o("%s(const %s &o)" % (n, n))
        o("    : CORBA::ServerlessObject(), CORBA::ValueBase(), CORBA::DefaultValueRefCountBase(),")
        if k == "array":
            # An array is copied element by element.
            o("      _v()")
            o("{")
            for ln in self.array_copy(t, "_v", "o._v").split("\n"):
                o("    " + ln)
            o("}")
        else:
            o("      _v(o._v)")
            o("{")
            o("}")
        for sig, body, out in self.box_accessors(b):
            if out:
                o(sig + ";")
                continue
            o(sig)
            o("{")
            for ln in body.split("\n"):
                o("    " + ln)
            o("}")
        hold = None if isinstance(t, A.ArrayT) else (
            self.holder(t) if k in ("plain", "string", "wstring", "ref") else self.holder_name(t))
        if k == "plain":
            o("%s _boxed_in() const { return _v; }" % hold)
            o("%s &_boxed_inout() { return _v; }" % hold)
            o("%s &_boxed_out() { return _v; }" % hold)
        elif k == "array":
            sl = self.slice_of(fake)
            o("const %s *_boxed_in() const { return _v; }" % sl)
            o("%s *_boxed_inout() { return _v; }" % sl)
            o("%s *_boxed_out() { return _v; }" % sl)
            o("%s &operator[](CORBA::ULong i) { return _v[i]; }" % sl)
            o("const %s &operator[](CORBA::ULong i) const { return _v[i]; }" % sl)
        elif k in ("string", "wstring", "ref"):
            ty = self.in_type(t) if k == "ref" else self.in_type(t)
            raw = self.ret_type(t)
            o("%s _boxed_in() const { return _v.in(); }" % ty)
            o("%s &_boxed_inout() { return _v.inout(); }" % raw)
            o("%s &_boxed_out() { return _v.out(); }" % raw)
            if k != "ref":
                ch = "char" if k == "string" else "CORBA::WChar"
                o("%s &operator[](CORBA::ULong i) { return _v[i]; }" % ch)
                o("%s operator[](CORBA::ULong i) const { return _v[i]; }" % ch)
        else:
            o("const %s &_boxed_in() const { return _v; }" % hold)
            o("%s &_boxed_inout() { return _v; }" % hold)
            o("%s &_boxed_out() { return _v; }" % hold)
            u = A.unalias(t)
            if isinstance(u, A.Struct):
                # A box of a struct reads and writes the struct's members.
                for m in u.fields:
                    if isinstance(m.type, A.ArrayT):
                        continue
                    for sig, body in self.accessor_bodies(m, "_v." + cid(m.name)):
                        o(sig)
                        o("{")
                        for ln in body.split("\n"):
                            o("    " + ln)
                        o("}")
            if isinstance(u, A.SequenceT):
                o("CORBA::ULong length() const { return _v.length(); }")
                o("void length(CORBA::ULong n) { _v.length(n); }")
                o("decltype(auto) operator[](CORBA::ULong i) { return _v[i]; }")
        o("")
        o("static %s *_downcast(CORBA::ValueBase *v);" % n)
        o("static %s *_downcast(CORBA::AbstractBase *a);" % n)
        self.value_hooks_decl(
            o, "CORBA::ValueBase *_copy_value() override { return new %s(*this); }" % n)
        self.cycle_hooks_decl(o, self.box_slots(b))
        o.ind -= 1
        o("")
        o("protected:")
        o("    ~%s() override {}" % n)
        o("")
        o("private:")
        o("    " + (self.state_field(fake, "_v") if k == "array" else
                     "%s _v%s;" % (hold, self.member_init(t))))
        o("};")
        self.tc_decl(o, b, scope)
        o("")
        self.add_marshaller(b, "DOVA::TCValueBox<%s, &%s::_tc_%s>" % (
            q, "::".join([""] + [cid(x) for x in b.parent.scoped()]), b.name))
        self.any_decls.append("void operator<<=(CORBA::Any &a, %s *v);" % q)
        self.any_decls.append("void operator<<=(CORBA::Any &a, %s **v);" % q)
        self.any_decls.append("CORBA::Boolean operator>>=(const CORBA::Any &a, %s *&v);" % q)
        self.init.append("DOVA::TCValueBox<%s, &%s::_tc_%s>::ensure();" % (
            q, "::".join([""] + [cid(x) for x in b.parent.scoped()]), b.name))
        self.valuebox_source(b, k)

    def box_accessors(self, b):
        """(signature, body, out of line) of a box's _value accessors.  The
        setter of a box of a value touches the value's class, which may be
        only declared ahead of the box: it goes out of line."""
        fake = A.StateMember(b, "value", b.type, True)
        res = []
        for sig, body in self.accessor_bodies(fake, "_v"):
            sig = re.sub(r"\bvalue\(", "_value(", sig, count=1)
            res.append((sig, body, cat(b.type) == "value" and sig.startswith("void ")))
        return res

    def valuebox_source(self, b, k):
        o = self.value_code
        q = qual(b)
        mar = self.marshaller(b.type, b)
        o("const char *const %s::_repoid = \"%s\";" % (q, b.repo_id()))
        o("")
        for sig, body, out in self.box_accessors(b):
            if not out:
                continue
            o(sig.replace("void ", "void %s::" % q, 1))
            o("{")
            for ln in body.split("\n"):
                o("    " + ln)
            o("}")
            o("")
        self.downcast_defs(q)
        o("void *%s::_narrow_helper(const char *repoid)" % q)
        o("{")
        o("    return repoid && std::strcmp(repoid, _repoid) == 0 ? static_cast<%s *>(this) : nullptr;" % q)
        o("}")
        o("")
        o("void %s::_get_marshal_info(std::vector<std::string> &repoids, "
          "CORBA::Boolean &chunked)" % q)
        o("{")
        o("    repoids.push_back(_repoid);")
        o("    chunked = CORBA::FALSE;")
        o("}")
        o("")
        dp, mp = self.slot_ptrs(b.type, "_v")
        o("void %s::_marshal_members(CORBA::DataEncoder &ec) { %s->marshal(ec, %s); }" % (q, mar, mp))
        o("")
        o("CORBA::Boolean %s::_demarshal_members(CORBA::DataDecoder &dc)" % q)
        o("{")
        o("    return %s->demarshal(dc, %s);" % (mar, dp))
        o("}")
        o("")
        self.cycle_hooks_code(q, None, self.box_slots(b))
        self.any_defs_value(b)

    def downcast_defs(self, q):
        o = self.value_code
        o("%s *%s::_downcast(CORBA::ValueBase *v)" % (q, q))
        o("{")
        o("    return v ? static_cast<%s *>(v->_narrow_helper(_repoid)) : nullptr;" % q)
        o("}")
        o("")
        o("%s *%s::_downcast(CORBA::AbstractBase *a)" % (q, q))
        o("{")
        o("    return a ? _downcast(a->_to_value()) : nullptr;")
        o("}")
        o("")

    def any_defs_value(self, v):
        o = self.value_code
        q = qual(v)
        m = "_marshaller_" + v.flat()
        o("void operator<<=(CORBA::Any &a, %s *v)" % q)
        o("{")
        o("    CORBA::StaticAny sa(%s, &v);" % m)
        o("    a.from_static_any(sa);")
        o("}")
        o("")
        o("void operator<<=(CORBA::Any &a, %s **v)" % q)
        o("{")
        o("    a <<= *v;")
        o("    if (*v)")
        o("        (*v)->_remove_ref();")
        o("}")
        o("")
        o("CORBA::Boolean operator>>=(const CORBA::Any &a, %s *&v)" % q)
        o("{")
        o("    void *p = nullptr;")
        o("    if (!a.to_static_any(%s, p))" % m)
        o("        return CORBA::FALSE;")
        o("    v = *static_cast<%s **>(p);" % q)
        o("    return CORBA::TRUE;")
        o("}")
        o("")


    def custom_code(self, v):
        """A custom value writes and reads its state itself, through the
        streams over the coders."""
        o = self.value_code
        q = qual(v)
        o("void %s::_marshal_members(CORBA::DataEncoder &ec)" % q)
        o("{")
        o("    ValueVar<CORBA::DataOutputStream_impl> os = new CORBA::DataOutputStream_impl(ec);")
        o("    marshal(os.in());")
        o("}")
        o("")
        o("CORBA::Boolean %s::_demarshal_members(CORBA::DataDecoder &dc)" % q)
        o("{")
        o("    ValueVar<CORBA::DataInputStream_impl> is = new CORBA::DataInputStream_impl(dc);")
        o("    unmarshal(is.in());")
        o("    return is->is_okay();")
        o("}")
        o("")


    # ------------------------------------------------- cycles of values

    def holds_values(self, t, seen=None):
        """True when data of type t holds references to values."""
        c = cat(t)
        if c == "value":
            return True
        u = A.unalias(t)
        seen = seen if seen is not None else set()
        if id(u) in seen:
            return False
        seen.add(id(u))
        if c == "struct":
            return any(self.holds_values(m.type, seen) for m in u.fields)
        if c == "union":
            return any(self.holds_values(x.type, seen) for x in u.cases)
        if c in ("seq", "array"):
            return self.holds_values(u.elem, seen)
        return False

    def value_slots(self, v):
        """The state members of v that hold values: (type, expression,
        statement that drops what it holds)."""
        if v.abstract:
            return []
        slots = []
        for m in v.state:
            if not self.holds_values(m.type):
                continue
            n = cid(m.name)
            k = self.state_kind(m)
            if k == "ref":
                drop = ["this->%s(nullptr);" % n]
            else:
                drop = self.values_drop(m.type, "this->%s()" % n)
            slots.append((m.type, "this->%s()" % n, drop))
        return slots

    def box_slots(self, b):
        if not self.holds_values(b.type):
            return []
        return [(b.type, "_v", self.values_drop(b.type, "_v"))]

    @staticmethod
    def cycle_hooks_decl(o, slots):
        """What a value class that holds other values adds for the cycle
        rule of its reference count."""
        if not slots:
            return
        o("CORBA::Long _count_refs(std::set<CORBA::ValueBase *> *visited = nullptr) override;")
        o("void _release_members() override;")
        o("void _get_value_members(std::vector<CORBA::ValueBase *> &members) override;")

    def cycle_hooks_code(self, q, base, slots):
        if not slots:
            return
        o = self.value_code
        o("CORBA::Long %s::_count_refs(std::set<CORBA::ValueBase *> *visited)" % q)
        o("{")
        o("    return _cycle_refs(visited);")
        o("}")
        o("")
        drops = [ln for t, e, drop in slots for ln in drop]
        lists = [ln for t, e, drop in slots for ln in self.values_list(t, e, 0)]
        self.value_list_helpers()
        # Each hook does the base's part first.
        for head, call, body in (("void %s::_release_members()", "_release_members()", drops),
                                 ("void %s::_get_value_members(std::vector<CORBA::ValueBase *> "
                                  "&members)", "_get_value_members(members)", lists)):
            o(head % q)
            o("{")
            o.ind += 1
            if base:
                o("%s::%s;" % (qual(base), call))
            for ln in body:
                o(ln)
            o.ind -= 1
            o("}")
            o("")

    def values_list_fields(self, u, e, depth, stack):
        """values_list over the members of a struct or (every branch, as
        each keeps what it was given) of a union."""
        out = []
        if isinstance(u, A.Struct):
            for m in u.fields:
                out += self.values_list(m.type, "%s.%s" % (e, cid(m.name)), depth, stack)
        else:
            for x in u.cases:
                out += self.values_list(x.type, "%s.%s()" % (e, cid(x.name)), depth, stack)
        return out

    def value_list_need(self, u):
        if not hasattr(self, "value_list_wanted"):
            self.value_list_wanted, self.value_list_done = [], set()
        if id(u) not in self.value_list_done and u not in self.value_list_wanted:
            self.value_list_wanted.append(u)

    def value_list_helpers(self):
        """A struct or union that holds itself (through a sequence) is
        listed by a function of its own, emitted ahead of its first use."""
        wanted = getattr(self, "value_list_wanted", [])
        if not wanted:
            return
        o = self.value_code
        todo, bodies = [], []
        while wanted:
            u = wanted.pop(0)
            if id(u) in self.value_list_done:
                continue
            self.value_list_done.add(id(u))
            todo.append(u)
            bodies.append(self.values_list_fields(u, "x", 0, (id(u),)))
        sig = "static void _dova_value_members(const %s &x, std::vector<CORBA::ValueBase *> &members)"
        for u in todo:
            o(sig % qual(u) + ";")
        o("")
        for u, body in zip(todo, bodies):
            o(sig % qual(u))
            o("{")
            for ln in body:
                o("    " + ln)
            o("}")
            o("")

    def values_drop(self, t, e, depth=0):
        """Statements that drop every value reference held in e (of type t)."""
        u = A.unalias(t)
        if isinstance(u, A.ArrayT):
            out, idx = [], ""
            for i, d in enumerate(u.dims):
                out.append("%sfor (CORBA::ULong i%d = 0; i%d < %dU; ++i%d)" % (
                    "    " * i, depth + i, depth + i, d, depth + i))
                idx += "[i%d]" % (depth + i)
            inner = self.values_drop(u.elem, e + idx, depth + len(u.dims))
            pre = "    " * len(u.dims)
            if len(inner) == 1:
                return out + [pre + inner[0]]
            return out + [pre[:-4] + "{"] + [pre + x for x in inner] + [pre[:-4] + "}"]
        return ["%s = %s();" % (e, self.holder(t))]

    def values_list(self, t, e, depth, stack=()):
        """Statements that append to 'members' every value held in e."""
        c = cat(t)
        u = A.unalias(t)
        if c == "value":
            return ["if (CORBA::ValueBase *p = %s)" % e, "    members.push_back(p);"]
        if not self.holds_values(t):
            return []
        if c in ("struct", "union"):
            if id(u) in stack:
                self.value_list_need(u)
                return ["_dova_value_members(%s, members);" % e]
            return self.values_list_fields(u, e, depth, stack + (id(u),))
        i = "i%d" % depth
        if c == "seq":
            inner = self.values_list(u.elem, "%s[%s]" % (e, i), depth + 1, stack)
            head = ["for (CORBA::ULong %s = 0; %s < %s.length(); ++%s) {" % (i, i, e, i)]
        else:
            idx = "".join("[i%d]" % (depth + k) for k in range(len(u.dims)))
            inner = self.values_list(u.elem, e + idx, depth + len(u.dims), stack)
            head = []
            for k, d in enumerate(u.dims):
                head.append("%sfor (CORBA::ULong i%d = 0; i%d < %dU; ++i%d)%s" % (
                    "    " * k, depth + k, depth + k, d, depth + k,
                    " {" if k == len(u.dims) - 1 else ""))
            pre = "    " * (len(u.dims) - 1)
            return head + [pre + "    " + x for x in inner] + [pre + "}"]
        return head + ["    " + x for x in inner] + ["}"]
