"""The include check itself, on small trees: two layers, low and high
(high depends on low), a public header of each."""
import os
import shutil
import tempfile
import unittest

import include_layers as il

GRAPH = "low lib/low\nhigh lib/high low\n"
TABLE = "# public headers\nCORBA.h all\ndova/low.h low\ndova/high.h high\n"


class IncludeCheck(unittest.TestCase):
    def tree(self, files, allow=""):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        base = {"include/CORBA.h": "#include <dova/high.h>\n",
                "include/dova/low.h": "", "include/dova/high.h": "#include <dova/low.h>\n",
                "lib/low/a.cc": "", "lib/high/b.cc": ""}
        base.update(files)
        for rel, text in list(base.items()) + [("graph", GRAPH), ("table", TABLE),
                                               ("allow", allow)]:
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        errors = []
        graph = il.read_graph(os.path.join(root, "graph"))
        table = il.read_table(os.path.join(root, "table"), graph, errors)
        allow = il.read_allow(os.path.join(root, "allow"), errors)
        more, upward = il.check(root, graph, table, allow)
        return [e.replace(root + os.sep, "") for e in errors + more], upward

    def test_cases(self):
        # files, allow-list, expected error or errors (None: the check passes).
        cases = [
            ({}, "", None),
            ({"lib/high/b.cc": '#include "dova/low.h"\n'}, "", None),
            ({"lib/low/a.cc": "#include <dova/high.h>\n"}, "",
             "lib/low/a.cc:1: includes dova/high.h (layer high), above layer low"),
            ({"lib/low/a.h": "\n  #  include <CORBA.h>\n"}, "",
             "lib/low/a.h:2: includes CORBA.h (layer all), above layer low"),
            ({"include/dova/low.h": "#include <dova/high.h>\n"}, "",
             "include/dova/low.h:1: includes dova/high.h (layer high), above layer low"),
            ({"lib/low/a.cc": "#include <dova/high.h>\n"},
             "lib/low/a.cc dova/high.h the low layer needs it\n", None),
            # Without its reason the entry does not count: the edge is reported too.
            ({"lib/low/a.cc": "#include <dova/high.h>\n"}, "lib/low/a.cc dova/high.h\n",
             ["allow:1: allowed edge without a reason",
              "lib/low/a.cc:1: includes dova/high.h (layer high), above layer low"]),
            ({}, "lib/low/a.cc dova/high.h it was needed once\n",
             "allowed edge lib/low/a.cc -> dova/high.h no longer runs up (or is gone): "
             "drop it from the list"),
            ({"include/dova/extra.h": ""}, "",
             "include/dova/extra.h: public header without a layer in the table"),
            ({"lib/high/b.cc": "#include <dova/none.h>\n"}, "",
             "lib/high/b.cc:1: includes dova/none.h, which has no layer in the table"),
        ]
        for files, allow, want in cases:
            with self.subTest(files=files, allow=allow):
                errors, _ = self.tree(files, allow)
                if want is None:
                    want = []
                elif isinstance(want, str):
                    want = [want]
                self.assertEqual(errors, want)

    def test_lists_allowed_edges_too(self):
        _, upward = self.tree({"lib/low/a.cc": "#include <dova/high.h>\n"},
                              "lib/low/a.cc dova/high.h the low layer needs it\n")
        self.assertEqual(upward, [("lib/low/a.cc", 1, "dova/high.h", "low", "high")])


if __name__ == "__main__":
    unittest.main()
