"""Comment stripping and tokenising of IDL source text.

Comments are replaced by blanks (newlines kept), so that every token keeps
the line and column it has in the file.
"""

from .errors import IdlError, warn

KEYWORDS = {
    "abstract", "any", "attribute", "boolean", "case", "char", "const",
    "context", "custom", "default", "double", "enum", "exception", "factory",
    "FALSE", "fixed", "float", "in", "inout", "interface", "local", "long",
    "module", "native", "Object", "octet", "oneway", "out", "private",
    "public", "raises", "readonly", "sequence", "short", "string", "struct",
    "supports", "switch", "TRUE", "truncatable", "typedef", "TypeCode",
    "union", "unsigned", "ValueBase", "valuetype", "void", "wchar", "wstring",
}

_KEYWORDS_LOWER = dict((k.lower(), k) for k in KEYWORDS)

# Longest first.
# The two-character comparison and logic operators serve #if only.
PUNCT = ["::", "<<", ">>", "&&", "||", "==", "!=", "<=", ">=", "!", "{", "}", "(", ")", "[", "]", "<", ">", ";", ",",
         ":", "=", "+", "-", "*", "/", "%", "~", "|", "^", "&"]


class Token(object):
    __slots__ = ("kind", "value", "file", "line", "col", "extra")

    def __init__(self, kind, value, file, line, col, extra=None):
        self.kind = kind      # ident kw int float fixed char wchar string wstring punct pragma incbegin incend eof
        self.value = value
        self.file = file
        self.line = line
        self.col = col
        self.extra = extra

    def __repr__(self):
        return "Token(%s, %r, %d:%d)" % (self.kind, self.value, self.line, self.col)


def strip_comments(text, file):
    """Returns text with comments blanked out; string and character
    literals are left alone."""
    out = []
    i = 0
    n = len(text)
    line = 1
    col = 1
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if c == "/" and i + 1 < n and text[i + 1] == "*":
            sl, sc = line, col
            out.append("  ")
            i += 2
            col += 2
            while True:
                if i >= n:
                    raise IdlError(file, sl, sc, "unterminated comment")
                if text[i] == "*" and i + 1 < n and text[i + 1] == "/":
                    out.append("  ")
                    i += 2
                    col += 2
                    break
                if text[i] == "\n":
                    out.append("\n")
                    line += 1
                    col = 1
                else:
                    out.append(" ")
                    col += 1
                i += 1
            continue
        if c in "\"'":
            q = c
            out.append(c)
            i += 1
            col += 1
            while i < n and text[i] != q and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] != "\n":
                    out.append(text[i])
                    i += 1
                    col += 1
                out.append(text[i])
                i += 1
                col += 1
            if i < n and text[i] == q:
                out.append(q)
                i += 1
                col += 1
            continue
        out.append(c)
        if c == "\n":
            line += 1
            col = 1
        else:
            col += 1
        i += 1
    return "".join(out)


_ESC = {"n": 10, "t": 9, "v": 11, "b": 8, "r": 13, "f": 12, "a": 7,
        "\\": 92, "?": 63, "'": 39, '"': 34}


def _escape(s, i, file, line, col):
    """Reads the escape sequence after the backslash at s[i]; returns
    (code point, next index)."""
    i += 1
    if i >= len(s):
        raise IdlError(file, line, col + i, "bad escape sequence")
    c = s[i]
    if c in _ESC:
        return _ESC[c], i + 1
    if c in "01234567":
        j = i
        while j < len(s) and j < i + 3 and s[j] in "01234567":
            j += 1
        return int(s[i:j], 8), j
    if c == "x":
        j = i + 1
        while j < len(s) and j < i + 3 and s[j] in "0123456789abcdefABCDEF":
            j += 1
        if j == i + 1:
            raise IdlError(file, line, col + i, "bad hexadecimal escape")
        return int(s[i + 1:j], 16), j
    if c == "u":
        j = i + 1
        while j < len(s) and j < i + 5 and s[j] in "0123456789abcdefABCDEF":
            j += 1
        if j == i + 1:
            raise IdlError(file, line, col + i, "bad unicode escape")
        return int(s[i + 1:j], 16), j
    raise IdlError(file, line, col + i - 1, "unknown escape sequence '\\%s'" % c)


def tokenize_line(s, file, line, out):
    """Appends the tokens of one source line (comments already blanked)."""
    i = 0
    n = len(s)
    while i < n:
        c = s[i]
        col = i + 1
        if c in " \t\r\f\v":
            i += 1
            continue
        wide = False
        if c == "L" and i + 1 < n and s[i + 1] in "\"'":
            wide = True
            i += 1
            c = s[i]
        if c == "'":
            j = i + 1
            if j < n and s[j] == "\\":
                v, j = _escape(s, j, file, line, 1)
            elif j < n and s[j] != "'":
                v = ord(s[j])
                j += 1
            else:
                raise IdlError(file, line, col, "empty character literal")
            if j >= n or s[j] != "'":
                raise IdlError(file, line, col, "unterminated character literal")
            if not wide and v > 255:
                raise IdlError(file, line, col, "character literal out of range")
            out.append(Token("wchar" if wide else "char", v, file, line, col))
            i = j + 1
            continue
        if c == '"':
            j = i + 1
            chars = []
            while True:
                if j >= n:
                    raise IdlError(file, line, col, "unterminated string literal")
                if s[j] == '"':
                    break
                if s[j] == "\\":
                    v, j = _escape(s, j, file, line, 1)
                    chars.append(v)
                else:
                    chars.append(ord(s[j]))
                    j += 1
            if 0 in chars:
                raise IdlError(file, line, col, "string literal holds a zero character")
            if not wide and any(v > 255 for v in chars):
                raise IdlError(file, line, col, "string literal character out of range")
            out.append(Token("wstring" if wide else "string", chars, file, line, col))
            i = j + 1
            continue
        if c.isalpha() or c == "_":
            j = i
            while j < n and (s[j].isalnum() or s[j] == "_"):
                j += 1
            word = s[i:j]
            if word.startswith("_"):
                # An escaped identifier: never a keyword.
                out.append(Token("ident", word[1:], file, line, col))
            elif word in KEYWORDS:
                out.append(Token("kw", word, file, line, col))
            else:
                # Real IDL spells names like keywords in another case
                # (Factory, ValueType); other compilers accept them too.
                kw = _KEYWORDS_LOWER.get(word.lower())
                if kw is not None:
                    warn(file, line, col, "identifier '%s' differs only in case from keyword '%s'"
                         % (word, kw))
                out.append(Token("ident", word, file, line, col))
            i = j
            continue
        if c.isdigit() or (c == "." and i + 1 < n and s[i + 1].isdigit()):
            i = _number(s, i, file, line, out)
            continue
        for p in PUNCT:
            if s.startswith(p, i):
                out.append(Token("punct", p, file, line, col))
                i += len(p)
                break
        else:
            raise IdlError(file, line, col, "unexpected character '%s'" % c)


def _number(s, i, file, line, out):
    col = i + 1
    n = len(s)
    if s.startswith(("0x", "0X"), i):
        j = i + 2
        while j < n and s[j] in "0123456789abcdefABCDEF":
            j += 1
        if j == i + 2:
            raise IdlError(file, line, col, "bad hexadecimal literal")
        out.append(Token("int", int(s[i + 2:j], 16), file, line, col))
        _no_suffix(s, j, file, line)
        return j
    j = i
    while j < n and s[j].isdigit():
        j += 1
    is_float = False
    if j < n and s[j] == ".":
        is_float = True
        j += 1
        while j < n and s[j].isdigit():
            j += 1
    if j < n and s[j] in "dD":
        text = s[i:j]
        out.append(Token("fixed", text, file, line, col))
        j += 1
        _no_suffix(s, j, file, line)
        return j
    if j < n and s[j] in "eE":
        k = j + 1
        if k < n and s[k] in "+-":
            k += 1
        if k < n and s[k].isdigit():
            is_float = True
            j = k
            while j < n and s[j].isdigit():
                j += 1
        else:
            raise IdlError(file, line, col, "bad floating-point exponent")
    text = s[i:j]
    if is_float:
        out.append(Token("float", float(text), file, line, col))
    elif len(text) > 1 and text[0] == "0":
        if any(ch in "89" for ch in text):
            raise IdlError(file, line, col, "bad octal literal '%s'" % text)
        out.append(Token("int", int(text, 8), file, line, col))
    else:
        out.append(Token("int", int(text), file, line, col))
    _no_suffix(s, j, file, line)
    return j


def _no_suffix(s, j, file, line):
    if j < len(s) and (s[j].isalnum() or s[j] == "_"):
        raise IdlError(file, line, j + 1, "bad suffix on number")
