"""The preprocessor: #include with search paths, object-like macros,
conditional sections and the IDL pragmas.

It turns a file into one token list.  Entering and leaving an included
file shows as 'incbegin' / 'incend' tokens and every #pragma as a
'pragma' token at its place, so the parser can scope #pragma prefix to
files and apply #pragma ID / version where they stand.
"""

import os
import re

from .errors import IdlError
from .lexer import Token, strip_comments, tokenize_line


# The pragmas that mean something here; the parser reads them.
KNOWN_PRAGMAS = ("prefix", "ID", "version")


class _Cond(object):
    __slots__ = ("active", "taken", "seen_else", "where", "parent_active")

    def __init__(self, parent_active, active, where):
        self.parent_active = parent_active
        self.active = parent_active and active
        self.taken = active
        self.seen_else = False
        self.where = where


class Preprocessor(object):
    def __init__(self, include_dirs=(), defines=None):
        self.include_dirs = list(include_dirs)
        self.macros = {}           # name -> list of tokens
        for k, v in (defines or {}).items():
            toks = []
            tokenize_line(v, "<command line>", 1, toks)
            self.macros[k] = toks
        self.once = set()
        self.stack = []            # files being read, for loops
        self.files = []            # every file read, in order

    # ------------------------------------------------------------ files

    def run(self, path):
        out = []
        self._file(os.path.normpath(path), out, None)
        last = out[-1] if out else None
        # The end of input sits just after the last token.
        line, col = 1, 1
        if last is not None:
            width = len(last.value) if last.kind in ("punct", "kw", "ident") else 1
            line, col = last.line, last.col + width
        out.append(Token("eof", None, path, line, col))
        return out

    def _read(self, path, where):
        try:
            with open(path, "r", encoding="utf-8", errors="surrogateescape") as f:
                return f.read()
        except OSError as e:
            if where is None:
                raise IdlError(path, 1, 1, "cannot read file: %s" % e.strerror)
            raise IdlError(where.file, where.line, where.col,
                           "cannot read '%s': %s" % (path, e.strerror))

    def _file(self, path, out, where):
        real = os.path.realpath(path)
        if real in self.once:
            return
        if real in self.stack:
            raise IdlError(where.file, where.line, where.col, "'%s' includes itself" % path)
        text = strip_comments(self._read(path, where), path)
        self.stack.append(real)
        self.files.append(path)
        lines = text.split("\n")
        conds = []
        i = 0
        while i < len(lines):
            lineno = i + 1
            s = lines[i]
            i += 1
            while s.endswith("\\") and i < len(lines):
                s = s[:-1] + " " + lines[i]
                i += 1
            st = s.lstrip()
            active = conds[-1].active if conds else True
            if st.startswith("#"):
                col = len(s) - len(st) + 1
                self._directive(s, st, col, path, lineno, conds, active, out)
                continue
            if not active:
                continue
            toks = []
            tokenize_line(s, path, lineno, toks)
            self._expand(toks, out, set())
        if conds:
            w = conds[-1].where
            raise IdlError(w.file, w.line, w.col, "unterminated conditional directive")
        self.stack.pop()

    def _find_include(self, name, angled, cur):
        dirs = [] if angled else [os.path.dirname(cur)]
        dirs += self.include_dirs
        for d in dirs:
            p = os.path.join(d, name)
            if os.path.isfile(p):
                return os.path.normpath(p)
        return None

    # ------------------------------------------------------- directives

    def _directive(self, s, st, col, path, lineno, conds, active, out):
        toks = []
        body_col = col + 1
        rest = st[1:]
        j = len(rest) - len(rest.lstrip())
        rest = rest.lstrip()
        name_end = 0
        while name_end < len(rest) and (rest[name_end].isalnum() or rest[name_end] == "_"):
            name_end += 1
        name = rest[:name_end]
        where = Token("punct", "#", path, lineno, col)
        arg_col = body_col + j + name_end
        arg = rest[name_end:]

        def arg_tokens():
            t = []
            tokenize_line(" " * (arg_col - 1) + arg, path, lineno, t)
            return t

        if name in ("ifdef", "ifndef"):
            parent = active
            t = arg_tokens() if parent else None
            val = False
            if parent:
                if len(t) != 1 or t[0].kind not in ("ident", "kw"):
                    raise IdlError(path, lineno, arg_col, "#%s needs one macro name" % name)
                val = t[0].value in self.macros
                if name == "ifndef":
                    val = not val
            conds.append(_Cond(parent, val, where))
            return
        if name == "if":
            parent = active
            val = self._eval(arg_tokens(), where) if parent else False
            conds.append(_Cond(parent, val, where))
            return
        if name == "elif":
            if not conds or conds[-1].seen_else:
                raise IdlError(path, lineno, col, "#elif without #if")
            c = conds[-1]
            if c.taken or not c.parent_active:
                c.active = False
            else:
                v = self._eval(arg_tokens(), where)
                c.active = v
                c.taken = v
            return
        if name == "else":
            if not conds or conds[-1].seen_else:
                raise IdlError(path, lineno, col, "#else without #if")
            c = conds[-1]
            c.seen_else = True
            c.active = c.parent_active and not c.taken
            c.taken = True
            return
        if name == "endif":
            if not conds:
                raise IdlError(path, lineno, col, "#endif without #if")
            conds.pop()
            return
        if not active:
            return
        if name == "define":
            t = arg_tokens()
            if not t or t[0].kind not in ("ident", "kw"):
                raise IdlError(path, lineno, arg_col, "#define needs a macro name")
            a = arg.lstrip()
            nm = t[0].value
            after = a[len(nm):] if a.startswith(nm) else ""
            if after.startswith("("):
                raise IdlError(t[0].file, t[0].line, t[0].col,
                               "function-like macro '%s' is not supported" % nm)
            self.macros[nm] = t[1:]
            return
        if name == "undef":
            t = arg_tokens()
            if len(t) != 1:
                raise IdlError(path, lineno, arg_col, "#undef needs one macro name")
            self.macros.pop(t[0].value, None)
            return
        if name == "include":
            a = arg.strip()
            if len(a) >= 2 and a[0] == '"' and a.find('"', 1) > 0:
                fname = a[1:a.find('"', 1)]
                angled = False
            elif len(a) >= 2 and a[0] == "<" and a.find(">") > 0:
                fname = a[1:a.find(">")]
                angled = True
            else:
                raise IdlError(path, lineno, arg_col, "#include needs \"file\" or <file>")
            found = self._find_include(fname, angled, path)
            if found is None:
                raise IdlError(path, lineno, col, "cannot find include file '%s'" % fname)
            out.append(Token("incbegin", found, path, lineno, col, extra=fname))
            self._file(found, out, where)
            out.append(Token("incend", found, path, lineno, col))
            return
        if name == "pragma":
            # Only the pragmas the compiler knows are tokenised: any other's
            # text is free-form (`#pragma hh #include "x.h"`) and ignored.
            m = re.match(r"\s*([A-Za-z_][A-Za-z0-9_]*)", arg)
            word = m.group(1) if m else ""
            if word == "once":
                self.once.add(self.stack[-1])
                return
            if word not in KNOWN_PRAGMAS:
                return
            out.append(Token("pragma", arg_tokens(), path, lineno, col, extra=arg.strip()))
            return
        if name == "error":
            raise IdlError(path, lineno, col, "#error%s" % arg.rstrip())
        if name in ("warning", "line", ""):
            return
        raise IdlError(path, lineno, col, "unknown directive '#%s'" % name)

    # ------------------------------------------------------------ macros

    def _expand(self, toks, out, busy):
        for t in toks:
            if t.kind == "ident" and t.value in self.macros and t.value not in busy:
                repl = []
                for r in self.macros[t.value]:
                    repl.append(Token(r.kind, r.value, t.file, t.line, t.col))
                self._expand(repl, out, busy | {t.value})
            else:
                out.append(t)

    def _eval(self, toks, where):
        """Evaluates the expression of #if / #elif: defined(), integers,
        macros; unknown names count as 0."""
        seq = []
        i = 0
        while i < len(toks):
            t = toks[i]
            if t.kind in ("ident", "kw") and t.value == "defined":
                if i + 1 < len(toks) and toks[i + 1].value == "(":
                    if i + 3 >= len(toks) or toks[i + 3].value != ")":
                        raise IdlError(t.file, t.line, t.col, "bad defined()")
                    nm = toks[i + 2].value
                    i += 4
                else:
                    if i + 1 >= len(toks):
                        raise IdlError(t.file, t.line, t.col, "bad defined")
                    nm = toks[i + 1].value
                    i += 2
                seq.append(Token("int", 1 if nm in self.macros else 0, t.file, t.line, t.col))
                continue
            seq.append(t)
            i += 1
        exp = []
        self._expand(seq, exp, set())
        vals = []
        for t in exp:
            if t.kind in ("ident", "kw"):
                if t.value in ("TRUE", "true"):
                    vals.append(Token("int", 1, t.file, t.line, t.col))
                else:
                    vals.append(Token("int", 0, t.file, t.line, t.col))
            else:
                vals.append(t)
        if not vals:
            raise IdlError(where.file, where.line, where.col, "#if needs an expression")
        p = _CondParser(vals, where)
        v = p.expr()
        if p.i != len(vals):
            t = vals[p.i]
            raise IdlError(t.file, t.line, t.col, "unexpected '%s' in #if" % t.value)
        return v != 0


class _CondParser(object):
    """Operator-precedence evaluation of #if expressions."""

    BIN = [("||",), ("&&",), ("|",), ("^",), ("&",), ("==", "!="),
           ("<", ">", "<=", ">="), ("<<", ">>"), ("+", "-"), ("*", "/", "%")]

    def __init__(self, toks, where):
        joined = toks
        self.toks = joined
        self.i = 0
        self.where = where

    def _peek(self):
        return self.toks[self.i].value if self.i < len(self.toks) and \
            self.toks[self.i].kind == "punct" else None

    def expr(self, level=0):
        if level == len(self.BIN):
            return self.unary()
        v = self.expr(level + 1)
        while self._peek() in self.BIN[level]:
            op = self._peek()
            self.i += 1
            r = self.expr(level + 1)
            if op in ("/", "%") and r == 0:
                raise IdlError(self.where.file, self.where.line, self.where.col,
                               "division by zero in #if")
            v = {"||": lambda a, b: int(bool(a or b)), "&&": lambda a, b: int(bool(a and b)),
                 "|": lambda a, b: a | b, "^": lambda a, b: a ^ b, "&": lambda a, b: a & b,
                 "==": lambda a, b: int(a == b), "!=": lambda a, b: int(a != b),
                 "<": lambda a, b: int(a < b), ">": lambda a, b: int(a > b),
                 "<=": lambda a, b: int(a <= b), ">=": lambda a, b: int(a >= b),
                 "<<": lambda a, b: a << b, ">>": lambda a, b: a >> b,
                 "+": lambda a, b: a + b, "-": lambda a, b: a - b,
                 "*": lambda a, b: a * b, "/": lambda a, b: int(a / b),
                 "%": lambda a, b: a % b}[op](v, r)
        return v

    def unary(self):
        if self.i >= len(self.toks):
            raise IdlError(self.where.file, self.where.line, self.where.col,
                           "#if expression ends too early")
        t = self.toks[self.i]
        if t.kind == "punct" and t.value in ("-", "+", "~", "!"):
            self.i += 1
            v = self.unary()
            return {"-": -v, "+": v, "~": ~v, "!": int(not v)}[t.value]
        if t.kind == "punct" and t.value == "(":
            self.i += 1
            v = self.expr()
            if self._peek() != ")":
                raise IdlError(t.file, t.line, t.col, "missing ')' in #if")
            self.i += 1
            return v
        if t.kind == "int":
            self.i += 1
            return t.value
        raise IdlError(t.file, t.line, t.col, "unexpected '%s' in #if" % (t.value,))
