"""C++ emission: golden output for one small file, and the constructs the
emitter refuses."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "idl"))

from dovaidl.cxx import Options, generate, generate_all  # noqa: E402
from dovaidl.errors import IdlError  # noqa: E402
from dovaidl.parser import parse_file  # noqa: E402
from test_frontend import Files  # noqa: E402

GOLDEN = os.path.join(HERE, "golden")


def emit(text, options=None):
    fs = Files({"t.idl": text})
    try:
        return generate(parse_file(fs.path("t.idl")), "t", options=options)
    finally:
        fs.close()


class Golden(unittest.TestCase):
    def test_small_file(self):
        # Set DOVA_IDL_UPDATE_GOLDEN=1 to rewrite the expected files.
        h, cc = generate(parse_file(os.path.join(GOLDEN, "small.idl")), "small")
        for name, text in (("small.h", h), ("small.cc", cc)):
            path = os.path.join(GOLDEN, name)
            if os.environ.get("DOVA_IDL_UPDATE_GOLDEN"):
                with open(path, "w") as f:
                    f.write(text)
            with open(path) as f:
                self.assertEqual(f.read(), text, name)

    def test_command_line_writes_header_and_source(self):
        with tempfile.TemporaryDirectory() as out:
            prog = os.path.join(ROOT, "tools", "idl", "dova-idl")
            r = subprocess.run([sys.executable, prog, "-o", out, "--depfile",
                                os.path.join(out, "small.d"), os.path.join(GOLDEN, "small.idl")],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(os.listdir(out)), ["small.cc", "small.d", "small.h"])
            with open(os.path.join(out, "small.d")) as f:
                self.assertIn("small.idl", f.read())
            r = subprocess.run([sys.executable, prog, "-o", out, "/nonexistent/x.idl"],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertIn("x.idl:1:1: error:", r.stderr)


class Shapes(unittest.TestCase):
    def test_names_and_placement(self):
        h, cc = emit("""
            module M { interface I { exception X { long a; }; enum E { a1 }; };
                       typedef sequence<I> ISeq; };
            """)
        self.assertIn("static CORBA::TypeCodeConst _tc_X;", h)
        self.assertIn("class _Marshaller_M_I_X : public CORBA::StaticTypeInfo", cc)
        self.assertIn("extern CORBA::StaticTypeInfo *_marshaller__seq_M_I;", h)
        self.assertIn("enum E : CORBA::ULong {", h)
        self.assertIn("class M_I_stub", h.replace("class I_stub", "class M_I_stub"))
        self.assertIn("class __tc_init_T {", cc)
        # Nested types come before their interface in the initialiser.
        self.assertLess(cc.index("M::I::_tc_X = "), cc.index("M::_tc_I = "))

    def test_anonymous_sequence_classes_stay_in_their_unit(self):
        # Two units using one anonymous sequence each write a class for it;
        # bodies that differ must not meet at link time.
        h, cc = emit("""
            struct P { long x; };
            struct S { sequence<P> ps; };
            """)
        cls = cc.index("class _Marshaller__seq_P : public CORBA::StaticTypeInfo")
        opened = cc.rfind("namespace {", 0, cls)
        self.assertNotEqual(-1, opened)
        self.assertEqual(-1, cc.find("}  // namespace", opened, cls))
        # The pointer is shared: the linker keeps one.
        self.assertIn("CORBA::StaticTypeInfo *_marshaller__seq_P __attribute__((weak));", cc)

    def test_fixed_maps_to_the_fixed_class(self):
        h, cc = emit("""
            typedef fixed<5,2> Money;
            struct S { fixed<9,3> f; Money m; };
            interface I { Money f(in Money a, out fixed<5,2> b, inout Money c); };
            """)
        self.assertIn("typedef CORBA::Fixed Money;", h)
        self.assertIn("CORBA::Fixed f;", h)
        self.assertIn("virtual ::Money f(const ::Money &a, CORBA::Fixed &b, ::Money &c) = 0;", h)
        # One marshaller per (digits, scale).
        self.assertEqual(1, cc.count("= new DOVA::TCFixed<5, 2>;"))
        self.assertEqual(1, cc.count("= new DOVA::TCFixed<9, 3>;"))

    def test_arrays_map_to_slices(self):
        h, cc = emit("""
            typedef string Names[2];
            typedef sequence<Names> NamesSeq;
            union U switch (long) { case 1: Names n; case 2: long row[3]; };
            interface I { Names f(in Names a); };
            """)
        self.assertIn("typedef CORBA::String_var Names_slice;", h)
        for f in ("Names_slice *Names_alloc()", "void Names_free(Names_slice *v)",
                  "void Names_copy(Names_slice *to, const Names_slice *from)",
                  "Names_slice *Names_dup(const Names_slice *v)"):
            self.assertIn("inline " + f, h)
        self.assertIn("typedef SequenceTmpl<::Names_elem, 0> NamesSeq;", h)
        self.assertIn("void n(const ::Names_slice *v) { _disc = 1; ::Names_copy(_m_n, v); }", h)
        self.assertIn("const _row_slice *row() const { return _m_row; }", h)
        self.assertIn("virtual ::Names_slice *f(const ::Names a) = 0;", h)
        self.assertIn("#include <algorithm>", h)

    def test_arrays_have_forany_holders_with_any_operators(self):
        h, cc = emit("""
            typedef long Row[3];
            typedef Row Row2;
            interface I { typedef short Pair[2]; };
            local interface L {};
            typedef L Ls[2];
            """)
        self.assertIn("typedef TArrayForAny<Row_slice, Row_free> Row_forany;", h)
        self.assertIn("void operator<<=(CORBA::Any &a, const ::Row_forany &v);", h)
        self.assertIn("CORBA::Boolean operator>>=(const CORBA::Any &a, ::Row_forany &v);", h)
        self.assertIn("a.to_static_any(_marshaller_Row, p)", cc)
        # another name of an array shares its slice, holder and functions
        self.assertIn("typedef ::Row_forany Row2_forany;", h)
        self.assertIn("inline Row2_slice *Row2_alloc() { return ::Row_alloc(); }", h)
        # inside a class the functions are static, so the holder can name one
        self.assertIn("static void Pair_free(Pair_slice *v)", h)
        self.assertIn("typedef TArrayForAny<Pair_slice, Pair_free> Pair_forany;", h)
        self.assertIn("void operator<<=(CORBA::Any &a, const ::I::Pair_forany &v);", h)
        # arrays of local references never go into an Any
        self.assertIn("Ls_forany;", h)
        self.assertNotIn("::Ls_forany &v", h)

    def test_unchecked_narrow_never_asks_the_object(self):
        h, cc = emit("interface I { void f(); }; local interface L {};")
        for n in ("I", "L"):
            self.assertIn("static %s_ptr _unchecked_narrow(CORBA::Object_ptr obj);" % n, h)
        body = cc[cc.index("auto ::I::_unchecked_narrow(CORBA::Object_ptr obj)"):]
        body = body[:body.index("\n}\n")]
        self.assertIn("new ::I_stub", body)
        self.assertNotIn("_is_a", body)
        local = cc[cc.index("auto ::L::_unchecked_narrow(CORBA::Object_ptr obj)"):]
        self.assertNotIn("_stub", local[:local.index("\n}\n")])

    def test_value_aliases_have_vars(self):
        h, cc = emit("module M { valuetype V { public long a; }; valuetype B string;"
                     " typedef V R; typedef R R2; typedef B RB; };")
        for line in ("typedef ::M::V_var R_var;", "typedef ::M::R_var R2_var;",
                     "typedef ::M::B_var RB_var;"):
            self.assertIn(line, h)

    def test_values_holding_values_list_and_release_them(self):
        h, cc = emit("module M { valuetype V; typedef sequence<V> VS;"
                     " struct S { V one; sequence<S> more; };"
                     " valuetype V { public long n; public V next; private VS all; public S s; };"
                     " valuetype P { public long n; }; valuetype D : V { public P p; };"
                     " valuetype B VS; valuetype L long; };")
        for name in ("V", "D", "B"):
            self.assertIn("CORBA::Long ::M::%s::_count_refs(" % name, cc)
            self.assertIn("void ::M::%s::_release_members()" % name, cc)
        for name in ("P", "L"):
            self.assertNotIn("::M::%s::_count_refs" % name, cc, "nothing to walk")
        # A derived value lists its base's members first; a struct that
        # holds itself is listed by a function of its own.
        d = cc[cc.index("void ::M::D::_get_value_members"):]
        self.assertIn("::M::V::_get_value_members(members);", d[:d.index("\n}\n")])
        self.assertIn("static void _dova_value_members(const ::M::S &x,", cc)
        # Members read from the wire are handed over without a cycle test.
        self.assertIn("DOVA::release_passed_value(t._retn());", cc)
        self.assertIn("get_value_def() override { return DOVA::lookup_value_def(_repoid); }", h)

    def test_box_of_a_value_declared_ahead_sets_out_of_line(self):
        # Before V's definition the header knows only its name: the setter,
        # which adds a reference, is written where V is complete.
        h, cc = emit("module M { valuetype V; valuetype VB V; valuetype V { public long n; };"
                     " valuetype SB string; };")
        box = h[h.index("class VB : "):]
        box = box[:box.index("\n};\n")]
        self.assertIn("void _value(::M::V *v);", box)
        self.assertNotIn("_add_ref", box)
        self.assertLess(h.index("class VB : "), h.index("class V : "))
        self.assertIn("void ::M::VB::_value(::M::V *v)\n{", cc)
        self.assertNotIn("void ::M::SB::_value(", cc, "a box of a string keeps its setters inline")

    def test_refusals(self):
        cases = [
            ("local interface L {}; interface I { void f(in L l); };", 1, 49,
             "local interface 'L' cannot be marshalled"),
            ("interface I {}; valuetype V supports I { public long x; };", 1, 27,
             "it needs the skeletons", Options(in_process=True)),
        ]
        for text, line, col, msg, *opts in cases:
            with self.subTest(text=text):
                with self.assertRaises(IdlError) as cm:
                    emit(text, options=opts[0] if opts else None)
                self.assertIn(msg, cm.exception.msg)
                self.assertEqual((cm.exception.line, cm.exception.col), (line, col))

    def test_value_supporting_an_interface_is_its_servant(self):
        h, cc = emit("""
            module M {
              interface I { long f(); };
              interface E {};
              valuetype V supports I { public long n; };
              valuetype W : V { public short m; };
              valuetype P supports E { public long n; };
            };""")
        guard = h.index("#ifdef DOVA_HAVE_SERVANT_BASE\n\nnamespace POA_M")
        skel = h.index("class I : public virtual PortableServer::StaticImplementation")
        cls = h.index("class V : public virtual PortableServer::ValueRefCountBase, "
                      "public virtual CORBA::ValueBase, public virtual ::POA_M::I {")
        # Declared early, defined after the skeleton it derives from.
        self.assertLess(h.index("typedef ValueVar<V> V_var;"), guard)
        self.assertLess(skel, cls)
        self.assertLess(cls, h.index("#endif  // DOVA_HAVE_SERVANT_BASE", cls))
        self.assertIn("class W : public virtual ::M::V {", h)
        # The state class of a value with I's operations to write stays
        # abstract; without any, it is counted as the servant part says.
        obv_v = h[h.index("class V : public virtual ::M::V"):]
        self.assertNotIn("RefCountBase", obv_v[:obv_v.index("{")])
        self.assertIn("class P : public virtual ::M::P {", h)
        self.assertIn("CORBA::ValueBase *::M::P_init::create_for_unmarshal() { return new ::OBV_M::P; }", cc)
        self.assertNotIn("::M::V_init::create_for_unmarshal", cc)
        # The value answers for the interface too.
        nh = cc[cc.index("void *::M::V::_narrow_helper(const char *repoid)"):]
        self.assertIn("if (void *p = ::POA_M::I::_narrow_helper(repoid))", nh[:nh.index("\n}\n")])

    def test_abstract_interfaces(self):
        h, cc = emit("""
            abstract interface A { long f(); };
            interface I : A {};
            valuetype V supports A { public long n; };
            """)
        self.assertIn("class A : public virtual CORBA::AbstractBase {", h)
        self.assertIn("class I : public virtual ::A, public virtual CORBA::Object {", h)
        self.assertIn("class A_stub : public virtual A, public virtual CORBA::Object {", h)
        self.assertIn("class V : public virtual CORBA::ValueBase, public virtual ::A {", h)
        # Each says which of the two it is.
        for cls in ("I", "A_stub", "I_stub"):
            body = h[h.index("class %s : " % cls):]
            self.assertIn("CORBA::Object_ptr _to_object() override { return this; }",
                          body[:body.index("\n};")], cls)
        v = h[h.index("class V : "):]
        self.assertIn("CORBA::ValueBase *_to_value() override { return this; }", v[:v.index("\n};")])
        # On the wire: the union of a reference and a value.
        m = cc[cc.index("class _Marshaller_A : public CORBA::StaticTypeInfo"):]
        m = m[:m.index("\n};")]
        self.assertIn("CORBA::AbstractBase::_marshal(ec, *static_cast<::A_ptr *>(v));", m)
        self.assertIn("if (!CORBA::AbstractBase::_demarshal(dc, ab)) {", m)
        self.assertNotIn("_stc_Object", m)
        # A value answers a narrow to the abstract interface.
        n = cc[cc.index("auto ::A::_narrow(CORBA::AbstractBase *ab)"):]
        self.assertIn('val->_narrow_helper("IDL:A:1.0")', n[:n.index("\n}\n")])

    def test_anonymous_arrays_in_values(self):
        h, cc = emit("""
            valuetype G { public long a[4]; private string s[2][3]; };
            valuetype B long[3];
            """)
        g = h[h.index("class G : public virtual CORBA::ValueBase"):]
        g = g[:g.index("\n};")]
        pub, prot = g[:g.index("protected:")], g[g.index("protected:"):]
        for line in ("typedef CORBA::Long _a_slice;", "virtual const _a_slice *a() const = 0;",
                     "virtual _a_slice *a() = 0;", "virtual void a(const _a_slice *v) = 0;"):
            self.assertIn(line, pub)
        self.assertIn("typedef CORBA::String_var _s_slice[3];", prot)
        self.assertIn("virtual void s(const _s_slice *v) = 0;", prot)
        self.assertIn("G(const _a_slice *a_, const _s_slice *s_)", h)
        self.assertIn("CORBA::Long _v_a[4]{};", h)
        self.assertIn("CORBA::String_var _v_s[2][3]{};", h)
        b = h[h.index("class B : public virtual CORBA::DefaultValueRefCountBase"):]
        b = b[:b.index("\n};")]
        for line in ("typedef CORBA::Long _value_slice;", "explicit B(const _value_slice *v)",
                     "_value_slice &operator[](CORBA::ULong i) { return _v[i]; }",
                     "const _value_slice *_boxed_in() const { return _v; }",
                     "_value_slice *_boxed_out() { return _v; }", "CORBA::Long _v[3]{};"):
            self.assertIn(line, b)

    def test_anonymous_array_classes_stay_in_their_unit(self):
        # Every unit numbers its anonymous arrays from one.
        h, cc = emit("struct S { long a[2]; };")
        cls = cc.index("class _Dova_arr_1 : public CORBA::StaticTypeInfo")
        opened = cc.rfind("namespace {", 0, cls)
        self.assertNotEqual(-1, opened)
        self.assertEqual(-1, cc.find("}  // namespace", opened, cls))


class LocalValues(unittest.TestCase):
    """Values that hold local references never leave the process."""

    TEXT = """
        local interface L {};
        struct S { string n; L lo; };
        typedef sequence<L> LSeq;
        typedef sequence<S> SSeq;
        union U switch (long) { case 1: L lo; case 2: long x; };
        typedef L LArr[2];
        exception X { L lo; };
        struct Plain { long a; };
        """

    def test_typecode_only(self):
        h, cc = emit(self.TEXT)
        for name in ("S", "LSeq", "SSeq", "U", "LArr", "X", "Plain"):
            with self.subTest(name=name):
                self.assertIn("_tc_text_%s[] =" % name, cc)
        for name in ("S", "U", "LArr", "X", "_seq_L", "_seq_S"):
            with self.subTest(name=name):
                self.assertNotIn("_marshaller_%s" % name, h + cc)
        self.assertIn("_marshaller_Plain", h)
        self.assertNotIn("const ::S &v", h)          # no Any operators
        self.assertNotIn("friend class ::_Marshaller_U", h)
        self.assertIn("typedef IfaceSequenceTmpl<ObjVar<::L>, ::L_ptr> LSeq;", h)
        self.assertIn("ObjVar<::L> lo;", h)
        # the exception cannot be written into a reply or an Any
        enc = cc[cc.index("void ::X::_encode(CORBA::DataEncoder &) const"):]
        self.assertIn("throw CORBA::MARSHAL(DOVA::Minor::LocalObjectMarshal", enc[:enc.index("}")])
        enc = cc[cc.index("void ::X::_encode_any(CORBA::Any &) const"):]
        self.assertIn("throw CORBA::MARSHAL(DOVA::Minor::LocalObjectMarshal", enc[:enc.index("}")])

    def test_remote_operations_refuse_them(self):
        cases = [
            ("interface I { void f(in S s); };", 10, 35, "values of 'S' hold local interfaces"),
            ("interface I { LSeq f(); };", 10, 28, "values of 'LSeq' hold local interfaces"),
            ("interface I { void f(in L l); };", 10, 35, "local interface 'L' cannot be marshalled"),
        ]
        for text, line, col, msg in cases:
            with self.subTest(text=text):
                with self.assertRaises(IdlError) as cm:
                    emit(self.TEXT + "        " + text)
                self.assertIn(msg, cm.exception.msg)
                self.assertEqual((cm.exception.line, cm.exception.col), (line, col))
        # a local interface's operations may take them
        emit(self.TEXT + "local interface M { S f(in LSeq s, in U u); };")

    def test_local_typecode_kind(self):
        for opt, kind in ((None, "21000000"), (Options(local_objref=True), "0e000000"),
                          (Options(in_process=True), "0e000000")):
            with self.subTest(opt=opt and vars(opt)):
                h, cc = emit("local interface L {};", opt)
                self.assertIn("_tc_text_L[] =\n    \"01000000%s" % kind, cc)


class Mapping(unittest.TestCase):
    """Parameter and result forms of the standard mapping."""

    def test_values_are_pointers(self):
        h, _ = emit("valuetype V { public long x; };\n"
                    "local interface I { ValueBase f(in ValueBase a, out ValueBase b,"
                    " inout ValueBase c); V g(in V v); };")
        self.assertIn("virtual CORBA::ValueBase *f(CORBA::ValueBase *a, CORBA::ValueBase *&b, "
                      "CORBA::ValueBase *&c) = 0;", h)
        self.assertIn("virtual ::V *g(::V *v) = 0;", h)

    def test_out_parameters(self):
        decls = ("interface I {}; struct V { string s; }; struct F { long a; };"
                 " union W switch (long) { case 1: string s; }; typedef sequence<long> LS;"
                 " typedef V V2; typedef LS LS2;\n")
        cases = [
            ("string", "CORBA::String_out"), ("wstring", "CORBA::WString_out"),
            ("I", "::I_out"), ("Object", "CORBA::Object_out"),
            ("TypeCode", "CORBA::TypeCode_out"), ("any", "CORBA::Any_out"),
            ("V", "::V_out"), ("W", "::W_out"), ("LS", "::LS_out"),
            ("V2", "TVarOut<::V2>"), ("LS2", "TSeqOut<::LS2>"),
            ("sequence<string>", "TSeqOut<StringSequenceTmpl<CORBA::String_var>>"),
            # fixed-length types stay references
            ("F", "::F &"), ("long", "CORBA::Long &"),
        ]
        for ty, want in cases:
            with self.subTest(ty=ty):
                h, _ = emit(decls + "local interface L { void f(out %s p, inout %s q); };"
                            % (ty, ty))
                self.assertIn("void f(%s%sp, " % (want, "" if want.endswith("&") else " "), h)
                self.assertNotIn("_out q", h)
        h, _ = emit(decls)
        for line in ("typedef TVarOut<V> V_out;", "typedef F &F_out;", "typedef TVarOut<W> W_out;",
                     "typedef TSeqOut<LS> LS_out;"):
            self.assertIn(line, h)

    def test_context_names_travel_with_the_request(self):
        h, cc = emit('interface I { void f(in long a) context("app_*", "x\\"y"); };')
        self.assertIn("virtual void f(CORBA::Long a, CORBA::Context_ptr _ctx) = 0;", h)
        stub = cc[cc.index("void ::I_stub::f("):]
        stub = stub[:stub.index("_req.invoke();")]
        for ln in ('_req.set_context(_ctx);', '_cl->add("app_*");', '_cl->add("x\\"y");',
                   "_req.set_context_list(_cl);"):
            self.assertIn(ln, stub)

    def test_bounded_sequences_are_their_own_types(self):
        h, cc = emit("interface I {}; struct S { long a; };\n"
                     "typedef sequence<long, 3> L3; typedef sequence<string, 2> S2;"
                     " typedef sequence<wstring, 2> W2; typedef sequence<I, 4> I4;"
                     " typedef sequence<S, 5> SS5;")
        for decl in ("BoundedSequenceTmpl<CORBA::Long, 0, 3U> L3;",
                     "BoundedStringSequenceTmpl<CORBA::String_var, 2U> S2;",
                     "BoundedWStringSequenceTmpl<CORBA::WString_var, 2U> W2;",
                     "BoundedIfaceSequenceTmpl<ObjVar<::I>, ::I_ptr, 4U> I4;",
                     "BoundedSequenceTmpl<::S, 0, 5U> SS5;"):
            self.assertIn("typedef " + decl, h)
        for key, ty in (("_bseq_long_3", "BoundedSequenceTmpl<CORBA::Long, 0, 3U>"),
                        ("_bseq_S_5", "BoundedSequenceTmpl<::S, 0, 5U>")):
            with self.subTest(key=key):
                self.assertIn("extern CORBA::StaticTypeInfo *_marshaller_%s;" % key, h)
                self.assertIn("CORBA::Boolean operator>>=(const CORBA::Any &a, %s &v);" % ty, h)
                dm = cc[cc.index("class _Marshaller_%s " % key):]
                self.assertIn("if (n > %s)" % key.rsplit("_", 1)[1], dm[:dm.index("s.length(n);")])

    def test_sequence_marshallers_are_created_in_order_of_first_use(self):
        # A typedef only names its sequence; an operation or member uses it.
        # A sequence used nowhere comes where its typedef names it.
        _, cc = emit("struct A { long x; }; struct B { long x; }; struct C { long x; };"
                     " struct D { long x; };\n"
                     "typedef sequence<A> AS; typedef sequence<B> BS;\n"
                     "interface I { BS f(); };\n"
                     "typedef sequence<C> CS; typedef sequence<D> DS;\n"
                     "struct U { DS d; AS a; };")
        init = cc[cc.index("class __tc_init_T {"):]
        order = [init.index("_marshaller__seq_%s = new" % e) for e in "BCDA"]
        self.assertEqual(sorted(order), order)

    def test_orb_idl_kinds_and_abstract_base(self):
        h, _ = emit("#include <orb.idl>\nlocal interface I { CORBA::TCKind k();"
                    " void a(in CORBA::AbstractBase b); };")
        self.assertIn("virtual ::CORBA::TCKind k() = 0;", h)
        self.assertIn("virtual void a(::CORBA::AbstractBase_ptr b) = 0;", h)
        self.assertNotIn("enum TCKind", h)   # the library's own

    def test_exception_extraction_checks_the_id(self):
        _, cc = emit("exception E {}; struct S { long a; };")
        ext = cc[cc.index("CORBA::Boolean operator>>=(const CORBA::Any &a, ::E &v)"):]
        self.assertIn('if (!_dova_holds_exception(a, "IDL:E:1.0"))', ext[:ext.index("}")])
        ext = cc[cc.index("CORBA::Boolean operator>>=(const CORBA::Any &a, const ::E *&v)"):]
        self.assertIn('if (!_dova_holds_exception(a, "IDL:E:1.0"))', ext[:ext.index("}")])
        ext = cc[cc.index("CORBA::Boolean operator>>=(const CORBA::Any &a, ::S &v)"):]
        self.assertNotIn("_dova_holds_exception", ext[:ext.index("}")])


class LibraryModules(unittest.TestCase):
    """The forms of the library's own modules (tools/regen.py)."""

    def test_layer_headers_and_include_prefix(self):
        opt = Options(layer_headers=True, include_prefix="dova/gen", extra_headers=["dova/policy.h"])
        h, cc = emit("#include <orb.idl>\nexception X { long a; };\n"
                     "interface P : CORBA::Policy {};", opt)
        self.assertNotIn("<CORBA.h>", h)
        for inc in ("<dova/types.h>", "<dova/except.h>", "<dova/object.h>", "<dova/policy.h>"):
            self.assertIn("#include " + inc, h)
        # orb.idl stands for the library's declarations: no header of its own
        self.assertNotIn("orb.h", h)
        self.assertIn("#include <dova/gen/t.h>", cc)
        self.assertIn("#include <dova/static.h>", cc)
        plain, _ = emit("struct S { long a; };")
        self.assertIn("#include <CORBA.h>", plain)

    def test_skeleton_header(self):
        # The collocated stubs and skeletons move to t_skel.h, over t.h, the
        # servant bases and the skeleton headers of the files t.idl includes;
        # t.h keeps the types and stubs and needs no object adapter.
        fs = Files({"base.idl": "module M { interface B { void f(); }; };",
                    "t.idl": '#include "base.idl"\n'
                             "module M { interface I : B { long g(); }; };"})
        try:
            opt = Options(layer_headers=True, include_prefix="dova/gen", skel_header=True)
            h, cc, skel = generate_all(parse_file(fs.path("t.idl")), "t", options=opt)
            plain = generate_all(parse_file(fs.path("t.idl")), "t",
                                 options=Options(layer_headers=True))[2]
        finally:
            fs.close()
        self.assertIsNone(plain)
        self.assertIn("class I_stub : ", h)
        self.assertIn("#include <dova/gen/base.h>", h)
        for absent in ("servant_base", "_stub_clp", "POA_", "_skel.h"):
            self.assertNotIn(absent, h)
        for inc in ("<dova/gen/t.h>", "<dova/servant_base.h>", "<dova/gen/base_skel.h>"):
            self.assertIn("#include " + inc, skel)
        self.assertIn("#ifndef DOVA_IDL_DOVA_GEN_T_SKEL_H", skel)
        self.assertIn("namespace M {\n#ifdef DOVA_HAVE_SERVANT_BASE", skel)
        self.assertIn("class I_stub_clp : public virtual I_stub, public virtual ::M::B_stub_clp {",
                      skel)
        self.assertIn("namespace POA_M {", skel)
        self.assertIn("class I : public virtual ::POA_M::B {", skel)
        self.assertEqual(cc.splitlines()[1], "#include <dova/gen/t_skel.h>")

    def test_builtin_policy_and_current(self):
        h, cc = emit('#include <orb.idl>\ninterface T : CORBA::Policy {};\n'
                     'interface C : CORBA::Current {};')
        self.assertIn("class T : public virtual ::CORBA::Policy {", h)
        self.assertIn("class C : public virtual ::CORBA::Current {", h)
        self.assertIn("::CORBA::Policy::_narrow_helper(repoid)", cc)
        # the built-ins themselves are the library's
        self.assertNotIn("class Policy ", h)

    def test_in_process_departures(self):
        text = ("native Servant; interface I { void f(in Servant s); };\n"
                "typedef sequence<I> ISeq; exception E {}; local interface L {};")
        h, cc = emit(text, Options(in_process=True))
        self.assertNotIn("I_stub", h + cc)
        self.assertNotIn("POA_I", h + cc)
        self.assertNotIn("_is_a_remote", cc)
        self.assertIn("_marshaller_I", h)       # the interface keeps its marshaller
        enc = cc[cc.index("void ::E::_encode"):]
        self.assertIn("::dova_assert(__FILE__, __LINE__);", enc[:enc.index("}")])
        seq = cc[cc.index("class _Marshaller__seq_I "):]
        self.assertIn("::dova_assert", seq[:seq.index("typecode()")])
        # local interfaces are of kind objref (14) in these modules
        self.assertIn("_tc_text_L[] =\n    \"010000000e000000", cc)
        # without the switch a native parameter of a remote interface is refused
        with self.assertRaises(IdlError):
            emit(text)

    def test_servant_native(self):
        h, _ = emit("module PortableServer { native Servant; };")
        self.assertIn("class ServantBase;", h)
        self.assertIn("typedef ServantBase *Servant;", h)
        h, _ = emit("module M { native Cookie; };")
        self.assertIn("typedef void *Cookie;", h)


class RealFiles(unittest.TestCase):
    """What the IDL of real services needs from the emitter."""

    def test_interfaces_outside_modules_get_prefixed_skeletons(self):
        h, cc = emit("interface Top { void f(); }; interface D : Top {};")
        # The skeleton cannot share the interface's name in the same scope.
        self.assertIn("class POA_Top : public virtual PortableServer::StaticImplementation {", h)
        self.assertIn("class POA_D : public virtual ::POA_Top {", h)
        self.assertIn("    ~POA_Top() override;", h)
        self.assertIn("::POA_Top::~POA_Top() {}", cc)
        self.assertEqual(h.count("class Top :"), 1)

    def test_dispatch_without_operations_names_no_request(self):
        _, cc = emit("interface Bare {}; interface Op { void f(); }; interface Sub : Bare {};")
        self.assertIn("bool ::POA_Bare::_dispatch(CORBA::StaticServerRequest *)\n", cc)
        self.assertIn("bool ::POA_Op::_dispatch(CORBA::StaticServerRequest *req)\n", cc)
        self.assertIn("bool ::POA_Sub::_dispatch(CORBA::StaticServerRequest *req)\n", cc)

    def test_typedefs_of_reference_pseudo_types_name_ptr_and_var(self):
        h, _ = emit("module M { typedef Object O; typedef O O2; typedef TypeCode T; };")
        for line in ("typedef CORBA::Object O;", "typedef CORBA::Object_ptr O_ptr;",
                     "typedef CORBA::Object_var O_var;", "typedef ::M::O_ptr O2_ptr;",
                     "typedef ::M::O_var O2_var;", "typedef CORBA::TypeCode T;",
                     "typedef CORBA::TypeCode_ptr T_ptr;", "typedef CORBA::TypeCode_var T_var;"):
            self.assertIn(line, h)

    def test_time_base_is_the_librarys(self):
        tb = ("#pragma prefix \"omg.org\"\n"
              "module TimeBase { typedef unsigned long long TimeT; typedef TimeT InaccuracyT;\n"
              "  typedef short TdfT;\n"
              "  struct UtcT { TimeT time; unsigned long inacclo; unsigned short inacchi;\n"
              "                TdfT tdf; };\n"
              "  struct IntervalT { TimeT lower_bound; TimeT upper_bound; }; };\n")
        fs = Files({"TimeBase.idl": tb,
                    "t.idl": '#include "TimeBase.idl"\n'
                             "interface Clock { TimeBase::UtcT now(); };\n"})
        try:
            h, cc = generate(parse_file(fs.path("TimeBase.idl")), "TimeBase")
            th, tcc = generate(parse_file(fs.path("t.idl")), "t")
        finally:
            fs.close()
        # <CORBA.h> has the types and their marshallers already.
        for name in ("TimeT", "UtcT", "IntervalT", "_tc_UtcT", "_marshaller_TimeBase_UtcT"):
            self.assertNotIn(name, h + cc)
        self.assertNotIn("TimeBase.h", th)
        self.assertIn("_marshaller_TimeBase_UtcT", tcc)

    def test_header_guards_keep_apart_from_the_librarys(self):
        # A user's poa.idl must not take the guard of <dova/gen/poa.h>.
        gen = os.path.join(ROOT, "include", "dova", "gen")
        stems = sorted(f[:-2] for f in os.listdir(gen) if f.endswith(".h"))
        self.assertIn("poa", stems)
        for stem in stems:
            with self.subTest(stem=stem):
                with open(os.path.join(gen, stem + ".h")) as f:
                    lib_guard = [ln for ln in f if ln.startswith("#ifndef ")][0]
                fs = Files({stem + ".idl": "typedef long T;\n"})
                try:
                    h, _ = generate(parse_file(fs.path(stem + ".idl")), stem)
                finally:
                    fs.close()
                self.assertIn("#ifndef ", h)
                self.assertNotIn(lib_guard, h)

    def test_command_line(self):
        prog = os.path.join(ROOT, "tools", "idl", "dova-idl")

        def run(*argv):
            return subprocess.run([sys.executable, prog] + list(argv), capture_output=True, text=True)

        with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
            version = re.search(r"project\(dova VERSION (\S+)", f.read()).group(1)
        r = run("--version")
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "dova-idl " + version))
        fs = Files({"bad.idl": "struct S { Foo a; };\ntypedef Bar B;\n", "good.idl": "typedef long T;\n"})
        try:
            out = os.path.join(fs.dir.name, "new", "gen")
            # -o makes its folder; a file with errors does not stop the next.
            r = run("-o", out, fs.path("bad.idl"), fs.path("good.idl"))
            self.assertEqual(r.returncode, 1)
            self.assertEqual(sorted(os.listdir(out)), ["good.cc", "good.h"])
            self.assertIn("bad.idl:1:12: error: 'Foo' is not declared", r.stderr)
            self.assertIn("bad.idl:2:9: error: 'Bar' is not declared", r.stderr)
        finally:
            fs.close()


if __name__ == "__main__":
    unittest.main()
