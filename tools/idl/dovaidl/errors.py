"""Diagnostics: every error and warning names the file, line and column it
is about."""

import sys


class IdlError(Exception):
    def __init__(self, file, line, col, msg):
        Exception.__init__(self, msg)
        self.file = file
        self.line = line
        self.col = col
        self.msg = msg

    def __str__(self):
        return "%s:%d:%d: error: %s" % (self.file, self.line, self.col, self.msg)


class IdlErrors(IdlError):
    """Several errors of one run; it stands for the first of them."""

    def __init__(self, errors):
        first = errors[0]
        IdlError.__init__(self, first.file, first.line, first.col, first.msg)
        self.errors = list(errors)

    def __str__(self):
        return "\n".join(IdlError.__str__(e) for e in self.errors)


def error_at(where, msg):
    """Raises an IdlError at a token or node (anything with file/line/col)."""
    raise IdlError(where.file, where.line, where.col, msg)


def warn(file, line, col, msg):
    sys.stderr.write("%s:%d:%d: warning: %s\n" % (file, line, col, msg))
