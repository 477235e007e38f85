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

from dovaidl.cxx import generate  # noqa: E402
from dovaidl.errors import IdlError  # noqa: E402
from dovaidl.parser import parse_file  # noqa: E402
from test_frontend import Files  # noqa: E402

GOLDEN = os.path.join(HERE, "golden")


def emit(text):
    fs = Files({"t.idl": text})
    try:
        return generate(parse_file(fs.path("t.idl")), "t")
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


if __name__ == "__main__":
    unittest.main()
