#!/usr/bin/env python3
"""Holds every #include <dova/...> of the library against its layers.

A file of a layer folder (orb/<layer>/, ir/, daemon/) belongs to that
layer; a public header belongs to the layer the table gives it
(cmake/DovaPublicHeaders.txt).  An include runs up when the header's layer
is neither the including file's own nor one it depends on (directly or
through the layers below); such an edge fails the check unless the
allow-list names it with a reason.  An allow-list entry that no longer
matches an include fails too, so the list only shrinks.

    include_layers.py --root SRC --layers GRAPH [--table T] [--allow A] [--list]

GRAPH is written by CMake (DovaLayers.cmake): a line per layer, its name,
its folder relative to SRC, then every layer it reaches.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](dova/[^>"]+|CORBA\.h)[>"]')
SUFFIXES = (".h", ".cc", ".inc")
# The umbrella header's layer: it sits above every other one.
UMBRELLA = "all"


def read_rows(path):
    """Lines of a table without comments and blank lines, with line numbers."""
    rows = []
    with open(path) as f:
        for no, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if text:
                rows.append((no, text, line))
    return rows


def read_graph(path):
    """{layer: (folder, set of reached layers)}."""
    graph = {}
    for _, text, _ in read_rows(path):
        words = text.split()
        graph[words[0]] = (words[1], set(words[2:]))
    return graph


def read_table(path, graph, errors):
    table = {}
    for no, text, _ in read_rows(path):
        words = text.split()
        if len(words) != 2:
            errors.append("%s:%d: want 'header layer'" % (path, no))
            continue
        header, layer = words
        if layer != UMBRELLA and layer not in graph:
            errors.append("%s:%d: %s: unknown layer %s" % (path, no, header, layer))
        if header in table:
            errors.append("%s:%d: %s listed twice" % (path, no, header))
        table[header] = layer
    return table


def read_allow(path, errors):
    """{(file, header): reason}; every entry must say why it is there."""
    allow = {}
    if not path:
        return allow
    with open(path) as f:
        for no, line in enumerate(f, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            words = line.split(None, 2)
            reason = words[2].strip() if len(words) == 3 else ""
            if not reason:
                errors.append("%s:%d: allowed edge without a reason" % (path, no))
                continue
            allow[(words[0], words[1])] = reason
    return allow


def layer_files(root, graph, table):
    """(path relative to root, layer) of every file the check reads."""
    for layer, (folder, _) in sorted(graph.items()):
        d = os.path.join(root, folder)
        for name in sorted(os.listdir(d)):
            if name.endswith(SUFFIXES) and os.path.isfile(os.path.join(d, name)):
                yield os.path.join(folder, name), layer
    for header, layer in sorted(table.items()):
        yield os.path.join("include", header), layer


def includes(path):
    with open(path, errors="replace") as f:
        for no, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield no, m.group(1)


def public_headers(root):
    top = os.path.join(root, "include")
    for d, _, names in os.walk(top):
        for name in names:
            if name.endswith(".h"):
                yield os.path.relpath(os.path.join(d, name), top)


def check(root, graph, table, allow):
    """(errors, upward edges as (file, line, header, from layer, to layer))."""
    errors = []
    for header in sorted(set(public_headers(root)) - set(table)):
        errors.append("include/%s: public header without a layer in the table" % header)
    for header in sorted(table):
        if not os.path.isfile(os.path.join(root, "include", header)):
            errors.append("include/%s: in the table but not in the tree" % header)
    upward = []
    seen = set()
    for rel, layer in layer_files(root, graph, table):
        path = os.path.join(root, rel)
        if not os.path.isfile(path):
            continue
        for no, header in includes(path):
            target = table.get(header)
            if target is None:
                errors.append("%s:%d: includes %s, which has no layer in the table"
                              % (rel, no, header))
                continue
            if layer == UMBRELLA or target == layer:
                continue
            if target != UMBRELLA and target in graph[layer][1]:
                continue
            upward.append((rel, no, header, layer, target))
            seen.add((rel, header))
            if (rel, header) not in allow:
                errors.append("%s:%d: includes %s (layer %s), above layer %s"
                              % (rel, no, header, target, layer))
    for (rel, header) in sorted(set(allow) - seen):
        errors.append("allowed edge %s -> %s no longer runs up (or is gone): "
                      "drop it from the list" % (rel, header))
    return errors, upward


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--layers", required=True)
    ap.add_argument("--table")
    ap.add_argument("--allow")
    ap.add_argument("--list", action="store_true", help="print every upward edge")
    a = ap.parse_args(argv)
    errors = []
    graph = read_graph(a.layers)
    table = read_table(a.table or os.path.join(a.root, "cmake", "DovaPublicHeaders.txt"),
                       graph, errors)
    allow = read_allow(a.allow, errors)
    more, upward = check(a.root, graph, table, allow)
    errors += more
    if a.list:
        for rel, no, header, layer, target in upward:
            print("%s:%d: %s (%s -> %s)" % (rel, no, header, layer, target))
    for e in errors:
        print(e, file=sys.stderr)
    print("%d upward include edges, %d allowed, %d errors"
          % (len(upward), len(allow), len(errors)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
