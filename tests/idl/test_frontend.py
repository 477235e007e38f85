"""The compiler's front end: preprocessor, lexer and parser, on a table of
IDL snippets, errors included (each names file:line:col)."""

import contextlib
import io
import os
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "idl"))

from dovaidl.errors import IdlError, IdlErrors  # noqa: E402
from dovaidl.parser import parse_file  # noqa: E402
from dovaidl import idlast as A  # noqa: E402


class Files(object):
    """A temporary directory of IDL files."""

    def __init__(self, files):
        self.dir = tempfile.TemporaryDirectory()
        for name, text in files.items():
            p = os.path.join(self.dir.name, name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w") as f:
                f.write(textwrap.dedent(text))

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def close(self):
        self.dir.cleanup()


def parse(text, extra=None, include_dirs=(), defines=None):
    files = {"t.idl": text}
    files.update(extra or {})
    fs = Files(files)
    try:
        return parse_file(fs.path("t.idl"), [fs.path(d) for d in include_dirs], defines)
    finally:
        fs.close()


def find(p, scoped):
    d = p.root
    for n in scoped.split("::"):
        d = d.symbols[n]
    return d


class Accepted(unittest.TestCase):
    def test_constant_expressions(self):
        cases = [
            ("const long X = 1 + 2 * 3;", "X", 7),
            ("const long X = (1 + 2) * 3;", "X", 9),
            ("const long X = -7 / 2;", "X", -3),
            ("const long X = -7 % 2;", "X", -1),
            ("const unsigned long X = 0xffffffff;", "X", 0xffffffff),
            ("const long X = 010;", "X", 8),
            ("const long X = 1 << 4 | 1;", "X", 17),
            ("const long X = ~0;", "X", -1),
            ("const short A = 3; const long X = A * A;", "X", 9),
            ("const long long X = 0x7fffffffffffffff;", "X", 2 ** 63 - 1),
            ("const double X = 1.5e2;", "X", 150.0),
            ("const double X = 1 / 2.0;", "X", 0.5),
            ("const boolean X = TRUE;", "X", True),
            ("const char X = '\\x41';", "X", 65),
            ("const string X = \"a\" \"b\";", "X", [97, 98]),
            ("const wchar X = L'\\u263a';", "X", 0x263a),
            ("#define TWO 2\nconst long X = TWO * TWO;", "X", 4),
        ]
        for text, name, want in cases:
            with self.subTest(text=text):
                p = parse(text)
                self.assertEqual(find(p, name).value.value, want)

    def test_enum_constant_and_fixed(self):
        p = parse("enum E { a, b }; const E X = b; const fixed<5,2> F = 1.25d * 2;")
        self.assertIs(find(p, "X").value.value, find(p, "b"))
        self.assertEqual(str(find(p, "F").value.value), "2.50")

    def test_repository_ids(self):
        p = parse("""
            #pragma prefix "acme.com"
            module M {
              interface I {};
              struct S { long a; };
              #pragma ID S "IDL:other/S:3.1"
              #pragma version I 2.4
              exception E {};
            };
            """)
        self.assertEqual(find(p, "M::I").repo_id(), "IDL:acme.com/M/I:2.4")
        self.assertEqual(find(p, "M::S").repo_id(), "IDL:other/S:3.1")
        self.assertEqual(find(p, "M::E").repo_id(), "IDL:acme.com/M/E:1.0")

    def test_prefix_is_scoped_to_its_file(self):
        p = parse('#pragma prefix "outer"\n#include "inc.idl"\nstruct B { long x; };',
                  {"inc.idl": "struct A { long x; };"})
        self.assertEqual(find(p, "A").repo_id(), "IDL:A:1.0")
        self.assertEqual(find(p, "B").repo_id(), "IDL:outer/B:1.0")

    def test_prefix_set_in_a_scope_ends_with_it(self):
        p = parse("""
            #pragma prefix "outer"
            module M {
              struct Before { long a; };
              #pragma prefix "inner"
              struct After { long a; };
              interface I {
                #pragma prefix "deep"
                exception X {};
              };
              struct AfterI { long a; };
            };
            struct Top { long a; };
            module M { struct Reopened { long a; }; };
            """)
        cases = [("M", "IDL:outer/M:1.0"), ("M::Before", "IDL:outer/M/Before:1.0"),
                 ("M::After", "IDL:inner/M/After:1.0"), ("M::I", "IDL:inner/M/I:1.0"),
                 ("M::I::X", "IDL:deep/M/I/X:1.0"), ("M::AfterI", "IDL:inner/M/AfterI:1.0"),
                 ("Top", "IDL:outer/Top:1.0"), ("M::Reopened", "IDL:outer/M/Reopened:1.0")]
        for name, rid in cases:
            with self.subTest(name=name):
                self.assertEqual(find(p, name).repo_id(), rid)

    def test_include_guards_search_path_and_main_flag(self):
        inc = "#ifndef INC\n#define INC\nmodule Inc { typedef long T; };\n#endif\n"
        p = parse('#include <inc.idl>\n#include "inc.idl"\nmodule M { typedef Inc::T U; };',
                  {"sub/inc.idl": inc}, include_dirs=["sub"])
        self.assertFalse(find(p, "Inc::T").main)
        self.assertTrue(find(p, "M::U").main)
        self.assertIs(find(p, "M::U").type, find(p, "Inc::T"))

    def test_conditionals(self):
        text = """
            #define A 2
            #if A > 1 && !defined(B)
            const long X = 1;
            #elif A
            const long X = 2;
            #else
            const long X = 3;
            #endif
            #ifdef B
            const long Y = 1;
            #else
            const long Y = 2;
            #endif
            """
        p = parse(text)
        self.assertEqual(find(p, "X").value.value, 1)
        self.assertEqual(find(p, "Y").value.value, 2)
        p = parse(text, defines={"B": "1"})
        self.assertEqual(find(p, "X").value.value, 2)
        self.assertEqual(find(p, "Y").value.value, 1)

    def test_interfaces(self):
        p = parse("""
            module M {
              interface F;
              exception E { string why; };
              interface B { void ping(); };
              interface F : B {
                readonly attribute long ra;
                attribute string rw, rw2;
                long op(in long a, out string b, inout F c) raises (E) context ("x", "y*");
                oneway void fire(in long n);
              };
              local interface L : F {};
              abstract interface AB { void f(); };
            };
            """)
        f = find(p, "M::F")
        self.assertTrue(f.defined)
        self.assertEqual([b.name for b in f.bases], ["B"])
        ops = f.operations()
        self.assertEqual([o.name for o in ops], ["ra", "rw", "rw2", "op", "fire"])
        self.assertTrue(ops[0].readonly)
        op = ops[3]
        self.assertEqual([x.direction for x in op.params], ["in", "out", "inout"])
        self.assertEqual(op.contexts, ["x", "y*"])
        self.assertEqual([e.name for e in op.raises], ["E"])
        self.assertTrue(ops[4].oneway)
        self.assertTrue(find(p, "M::L").local)
        self.assertTrue(find(p, "M::AB").abstract)

    def test_types(self):
        p = parse("""
            struct S { long a[2][3]; sequence<sequence<long>> b; string<5> c; wstring d;
                       fixed<10,2> e; any f; TypeCode g; Object h; long double i; };
            struct Node; struct Node { sequence<Node> kids; };
            union U switch (char) { case 'a': case 'b': long x; default: string y; };
            valuetype VB sequence<long>;
            valuetype V { public long x; private string y; factory make(in long x); };
            native N;
            """)
        s = find(p, "S")
        a = s.fields[0].type
        self.assertIsInstance(a, A.ArrayT)
        self.assertEqual(a.dims, [2, 3])
        self.assertIsInstance(s.fields[1].type.elem, A.SequenceT)
        self.assertEqual(s.fields[2].type.bound, 5)
        self.assertTrue(s.fields[3].type.wide)
        self.assertEqual((s.fields[4].type.digits, s.fields[4].type.scale), (10, 2))
        self.assertEqual(s.fields[8].type.name, "longdouble")
        u = find(p, "U")
        self.assertEqual(u.default_index(), 2)  # an entry per label: a, b, default
        self.assertEqual(u.default_value.value, 0)
        self.assertEqual(len(find(p, "V").state), 2)


class RealFiles(unittest.TestCase):
    """What the IDL files of real services write."""

    def test_pragmas_the_compiler_does_not_know_are_ignored(self):
        # Whatever their text: it is not IDL.
        for line in ['#pragma hh #include "COS_sysdep.h"',
                     '#pragma javaPackage "com.att.research"',
                     "#pragma $ 'unterminated \"x",
                     "#pragma"]:
            with self.subTest(line=line):
                p = parse(line + "\ntypedef long T;\n")
                self.assertEqual(find(p, "T").name, "T")

    def test_orb_idl_names_and_a_second_include(self):
        p = parse('#include <orb.idl>\n#include "a.idl"\n'
                  "struct S { CORBA::TypeCode t; ::CORBA::Object o; CORBA::ValueBase v;\n"
                  "           CORBA::PolicyType pt; };\n",
                  {"a.idl": "#include <orb.idl>\ntypedef CORBA::TypeCode TC;\n"})
        self.assertEqual([f.type.name for f in find(p, "S").fields[:3]],
                         ["TypeCode", "Object", "ValueBase"])
        self.assertIsInstance(find(p, "TC").type, A.Basic)
        # Stock IDL names CORBA::TypeCode without including orb.idl too.
        self.assertEqual(find(parse("typedef CORBA::TypeCode T;"), "T").type.name, "TypeCode")

    def test_names_that_differ_from_a_keyword_only_in_case_warn(self):
        cases = [
            ("interface Interface {};", 1, 11, "'Interface' differs only in case from keyword 'interface'"),
            ("interface Factory { void f(); };", 1, 11, "'Factory' differs only in case from keyword 'factory'"),
            ("typedef long ValueType;", 1, 14, "'ValueType' differs only in case from keyword 'valuetype'"),
        ]
        for text, line, col, msg in cases:
            with self.subTest(text=text):
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    p = parse(text)
                name = msg.split("'")[1]
                self.assertIn(name, p.root.symbols)
                self.assertRegex(err.getvalue(), r"t\.idl:%d:%d: warning: identifier %s" % (line, col, msg))


class Refused(unittest.TestCase):
    """Each snippet fails with its message at its line and column."""

    def test_errors(self):
        cases = [
            ("struct S { long a; }", 1, 21, "expected ';'"),
            ("struct S { long a; long a; };", 1, 25, "member 'a' appears twice"),
            ("struct S { Foo a; };", 1, 12, "'Foo' is not declared"),
            ("module M {\n  interface I { void f(in long x, in long x); };\n};", 2, 43,
             "parameter 'x' appears twice"),
            ("const short X = 40000;", 1, 17, "out of range for short"),
            ("const long X = 1 / 0;", 1, 18, "division by zero"),
            ("const string X = 5;", 1, 18, "expected a string constant"),
            ("typedef long T;\ntypedef short T;", 2, 15, "'T' is already declared at"),
            ("typedef long T;\ntypedef short t;", 2, 15, "differs only in case"),
            ("interface I;\ninterface J : I {};", 2, 15, "only forward-declared"),
            ("local interface L {};\ninterface I : L {};", 2, 15, "cannot derive from local"),
            ("interface B { void f(); };\ninterface I : B { void f(); };", 2, 24,
             "already an operation of base interface 'B'"),
            ("interface I { oneway long f(); };", 1, 27, "must return void"),
            ("interface I { oneway void f(out long x); };", 1, 38, "in parameters only"),
            ("union U switch (float) { case 1: long x; };", 1, 17, "bad union discriminator"),
            ("union U switch (long) { case 1: long x; case 1: long y; };", 1, 41, "case label repeated"),
            ("union U switch (boolean) { case TRUE: long x; case FALSE: long y; default: long z; };",
             1, 7, "leave no value for default"),
            ("struct S { S s; };", 1, 14, "incomplete here"),
            ("struct S;", 1, 8, "declared but never defined"),
            ("/* open", 1, 1, "unterminated comment"),
            ("const string X = \"abc;", 1, 18, "unterminated string literal"),
            ("const long X = 09;", 1, 16, "bad octal literal"),
            ("const long X = 12ab;", 1, 18, "bad suffix"),
            ("#include \"missing.idl\"", 1, 1, "cannot find include file 'missing.idl'"),
            ("#ifdef X\nconst long A = 1;", 1, 1, "unterminated conditional"),
            ("#endif", 1, 1, "#endif without #if"),
            ("#define F(x) x", 1, 9, "function-like macro"),
            ("#error stop here", 1, 1, "#error stop here"),
            ("#frobnicate", 1, 1, "unknown directive"),
            ("x $", 1, 3, "unexpected character '$'"),
            ("module M {};", 1, 11, "module 'M' is empty"),
            ("struct S { sequence<long, 0> x; };", 1, 27, "positive integer"),
            ("typedef long A[0];", 1, 16, "positive integer"),
        ]
        # Names in one scope that differ only in case: members, the types
        # declared beside them, the names they use, parameters.
        e = "enum Color { red };\n"
        cases += [
            (e + "struct S { Color color; };", 2, 18, "'color' differs only in case from 'Color' (used at"),
            (e + "struct S { long color; Color c; };", 2, 24, "'Color' differs only in case from 'color'"),
            ("struct S { long a; long A; };", 1, 25, "'A' differs only in case from 'a' (declared at"),
            (e + "exception X { Color color; };", 2, 21, "differs only in case from 'Color'"),
            (e + "union U switch (Color) { case red: long Red; };", 2, 41,
             "'Red' differs only in case from 'red' (used at "),
            (e + "union U switch (long) { case 1: ::Color color; case 2: Color c; };", 2, 56,
             "'Color' differs only in case from 'color'"),
            ("struct S { struct B { long x; } b; };", 1, 33, "'b' differs only in case from 'B'"),
            ("interface I { void f(in long x, in long X); };", 1, 41, "'X' differs only in case from 'x'"),
        ]
        for text, line, col, msg in cases:
            with self.subTest(text=text):
                with self.assertRaises(IdlError) as cm:
                    parse(text)
                e = cm.exception
                self.assertIn(msg, e.msg)
                self.assertEqual((e.line, e.col), (line, col), str(e))
                self.assertTrue(e.file.endswith("t.idl"))
                self.assertRegex(str(e), r"t\.idl:%d:%d: error: " % (line, col))

    def test_names_that_differ_only_in_case_elsewhere_are_kept(self):
        # The same spelling twice is no clash; a qualified name introduces
        # nothing; parameters may take a name like their type's.
        parse("enum Color { red };\n"
              "struct S { Color Color; };\n"
              "struct T { ::Color color; };\n"
              "interface I { void f(in Color color); };\n")

    def test_later_definitions_report_their_errors_too(self):
        # A failed definition is skipped to its end; the next one is read.
        text = ("module M {\n"
                "  struct S { Foo a; };\n"
                "  interface I { void f(in Bar b); };\n"
                "  const long X = 1 / 0;\n"
                "};\n"
                "typedef Baz Q;\n"
                "}\n"
                "const short Y = 40000;\n")
        with self.assertRaises(IdlErrors) as cm:
            parse(text)
        got = [(e.line, e.col, e.msg) for e in cm.exception.errors]
        self.assertEqual(got, [
            (2, 14, "'Foo' is not declared"),
            (3, 27, "'Bar' is not declared"),
            (4, 20, "division by zero"),
            (6, 9, "'Baz' is not declared"),
            (7, 1, "expected a definition, found '}'"),
            (8, 17, "value 40000 is out of range for short"),
        ])
        self.assertEqual(len(str(cm.exception).splitlines()), 6)

    def test_error_in_included_file_names_that_file(self):
        with self.assertRaises(IdlError) as cm:
            parse('#include "inc.idl"\n', {"inc.idl": "\n\n  struct X { long; };\n"})
        self.assertTrue(cm.exception.file.endswith("inc.idl"))
        self.assertEqual((cm.exception.line, cm.exception.col), (3, 16))


if __name__ == "__main__":
    unittest.main()
