"""Stored TypeCodes: the little-endian hex text, fully expanded."""

import os
import re
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "idl"))

from dovaidl import idlast as A  # noqa: E402
from dovaidl.parser import parse_file  # noqa: E402
from dovaidl.typecode import encode, hex_of  # noqa: E402
from test_frontend import parse, find  # noqa: E402


def library_texts(name="iop_typecodes.txt"):
    """The stored TypeCodes of a unit as the library carried them when that
    unit was written by hand."""
    out = {}
    with open(os.path.join(HERE, "golden", name)) as f:
        for ln in f:
            if ln.strip() and not ln.startswith("#"):
                name, text = ln.split()
                out[name] = text
    return out


class StoredForm(unittest.TestCase):
    def test_matches_the_former_hand_written_iop_unit(self):
        texts = library_texts()
        p = parse_file(os.path.join(ROOT, "idl", "iop.idl"))
        checked = 0
        for d in p.order:
            if isinstance(d, A.Decl) and d.flat() in texts:
                with self.subTest(type=d.cxx()):
                    self.assertEqual(hex_of(d), texts[d.flat()])
                    checked += 1
        for el in ("ServiceContext", "TaggedProfile", "TaggedComponent"):
            with self.subTest(seq=el):
                self.assertEqual(hex_of(A.SequenceT(find(p, "IOP::" + el), 0)),
                                 texts["tcs_seq_" + el])
        self.assertEqual(checked, 17)

    def test_matches_the_former_hand_written_policy_unit(self):
        texts = library_texts("policy_typecodes.txt")
        p = parse_file(os.path.join(ROOT, "idl", "policy.idl"))
        checked = 0
        for d in p.order:
            if isinstance(d, A.Decl) and d.flat() in texts:
                with self.subTest(type=d.cxx()):
                    self.assertEqual(hex_of(d), texts[d.flat()])
                    checked += 1
        self.assertEqual(checked, 5)

    def test_objref_worked_example(self):
        p = parse('#pragma prefix "omg.org"\nmodule PortableServer { interface POA {}; };')
        b = encode(find(p, "PortableServer::POA"))
        self.assertEqual(len(b), 64)
        self.assertEqual(b[:16].hex(), "010000000e00000034000000" "01000000")
        self.assertEqual(b[20:55], b"IDL:omg.org/PortableServer/POA:1.0\0")
        self.assertEqual(b[56:], b"\x04\0\0\0POA\0")

    def test_kinds_and_parameters(self):
        p = parse("""
            struct S { string<7> s; wstring w; fixed<9,3> f; long a[2][3]; any x; TypeCode t;
                       Object o; long double ld; };
            local interface L {}; abstract interface AB {};
            """)
        b = encode(find(p, "S"))
        # string<7>: kind 18, bound 7
        self.assertIn(struct.pack("<II", 18, 7), b)
        # fixed<9,3>: kind 28, digits 9, scale 3
        self.assertIn(struct.pack("<IHh", 28, 9, 3), b)
        # the outer array: kind 20, holding an array of 3 longs, length 2
        inner = struct.pack("<II", 20, 12) + b"\x01\0\0\0" + struct.pack("<III", 3, 3, 0)[:8]
        self.assertIn(inner, b)
        self.assertIn(b"IDL:omg.org/CORBA/Object:1.0\0", b)
        self.assertEqual(encode(find(p, "L"))[4], 33)
        self.assertEqual(encode(find(p, "AB"))[4], 32)

    def test_supported_interface_is_not_in_the_value_typecode(self):
        p = parse("""
            interface I {}; abstract interface A {};
            valuetype V supports I { public long x; };
            valuetype W supports A { public long x; };
            valuetype X { public long x; };
            """)
        plain = encode(find(p, "X"))
        for name in ("V", "W"):
            with self.subTest(value=name):
                self.assertEqual(encode(find(p, name)), plain.replace(b"X", name.encode()))

    def test_union_labels_and_default(self):
        p = parse("union U switch (short) { case -2: long a; case 5: case 6: string b; default: char c; };")
        b = encode(find(p, "U"))
        self.assertEqual(b[4], 16)
        body = bytes(b)
        # discriminator kind short, default index 3 (an entry per label),
        # four member entries
        self.assertIn(struct.pack("<I", 2) + struct.pack("<i", 3) + struct.pack("<I", 4), body)
        # the first label, coded as a short
        self.assertIn(struct.pack("<h", -2) + b"\0\0" + struct.pack("<I", 2) + b"a\0", body)
        # the default label: the short zero, not a lone octet
        self.assertIn(struct.pack("<h", 0) + b"\0\0" + struct.pack("<I", 2) + b"c\0", body)

    def test_recursion_is_an_indirection_to_the_struct(self):
        p = parse("struct Node { long v; sequence<Node> kids; };")
        b = encode(find(p, "Node"))
        at = b.index(struct.pack("<I", 0xffffffff))
        (off,) = struct.unpack_from("<i", b, at + 4)
        # The offset, counted from its own position, lands on the struct's kind.
        self.assertEqual(at + 4 + off, 4)
        self.assertEqual(struct.unpack_from("<I", b, 4)[0], 15)


if __name__ == "__main__":
    unittest.main()
