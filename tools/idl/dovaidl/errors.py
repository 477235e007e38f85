"""Diagnostics: every error names the file, line and column it is about."""


class IdlError(Exception):
    def __init__(self, file, line, col, msg):
        Exception.__init__(self, msg)
        self.file = file
        self.line = line
        self.col = col
        self.msg = msg

    def __str__(self):
        return "%s:%d:%d: error: %s" % (self.file, self.line, self.col, self.msg)


def error_at(where, msg):
    """Raises an IdlError at a token or node (anything with file/line/col)."""
    raise IdlError(where.file, where.line, where.col, msg)
