"""C++ emission: golden output for one small file, and the constructs the
emitter refuses."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "idl"))

from dovaidl.cxx import Options, generate  # noqa: E402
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

    def test_refusals(self):
        cases = [
            ("local interface L {}; interface I { void f(in L l); };", 1, 49,
             "local interface 'L' cannot be marshalled"),
            ("valuetype V { public long x; }; struct S { V v; };", 1, 46,
             "cannot be marshalled yet"),
            ("struct S { fixed<5,2> f; };", 1, 23, "cannot be marshalled yet"),
        ]
        for text, line, col, msg in cases:
            with self.subTest(text=text):
                with self.assertRaises(IdlError) as cm:
                    emit(text)
                self.assertIn(msg, cm.exception.msg)
                self.assertEqual((cm.exception.line, cm.exception.col), (line, col))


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


if __name__ == "__main__":
    unittest.main()
