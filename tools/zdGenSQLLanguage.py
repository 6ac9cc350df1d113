#!/usr/bin/env python3
"""Writes the files of the SQL language layer that are made from its sources.

The token table (engine/sql/language/zdSQLTok_Tokens.inc) is the one source of
the token codes and names. From it this script writes:

  dict OUTPUT        the fuzz dictionary of the SQL targets (tools/fuzz/zdSQL.dict)

With --check it writes nothing and fails when OUTPUT differs from what it would
write. Only the standard library is used, so that any python3 runs it.
"""

import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOKENS = os.path.join(ROOT, "engine", "sql", "language", "zdSQLTok_Tokens.inc")

TOKEN_COUNT = 327
FIRST_OPERATOR = 12
FIRST_WORD = 34


class Token:
    def __init__(self, code, ident, name):
        self.code = code
        self.ident = ident  # the constant is "zdtk" + ident
        self.name = name


def read_tokens(path=TOKENS):
    """The token table, in code order."""
    pattern = re.compile(r'^ZD_SQL_TOKEN\((\d+), (\w+), "((?:[^"\\]|\\.)*)"\)$')
    tokens = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("//"):
                continue
            m = pattern.match(line)
            if not m:
                sys.exit("%s:%d: not a token entry: %s" % (path, number, line))
            name = re.sub(r"\\(.)", r"\1", m.group(3))
            tokens.append(Token(int(m.group(1)), m.group(2), name))
    if [t.code for t in tokens] != list(range(TOKEN_COUNT)):
        sys.exit("%s: the codes must run from 0 to %d in order" % (path, TOKEN_COUNT - 1))
    return tokens


def dict_text(tokens):
    """libFuzzer's dictionary: every operator and word, and the units that open
    and close strings, names and comments."""
    def quote(s):
        out = []
        for ch in s:
            if ch in '\\"':
                out.append("\\" + ch)
            elif 32 <= ord(ch) < 127:
                out.append(ch)
            else:
                out.extend("\\x%02X" % b for b in ch.encode("utf-8"))
        return '"' + "".join(out) + '"'

    lines = ["# Made by tools/zdGenSQLLanguage.py from engine/sql/language/zdSQLTok_Tokens.inc:",
             "# do not edit. The operators and words of the SQL tokenizer, then the",
             "# units that open and close its other tokens."]
    for t in tokens[FIRST_OPERATOR:]:
        lines.append("t%d=%s" % (t.code, quote(t.name)))
    extras = ["'", "''", '"', '"<', '>"', "[", "]", "--", "//", "/*", "*/", "\r\n", "\n", "\r", "e+", ".5",
              "\u00e9", "\ufeff"]
    for i, s in enumerate(extras):
        lines.append("x%d=%s" % (i, quote(s)))
    return "\n".join(lines) + "\n"


def emit(what, output, text, check):
    """Writes text to output, or with check tells whether output holds it."""
    if check:
        try:
            with open(output, encoding="utf-8", newline="") as f:
                current = f.read()
        except OSError:
            current = None
        if current != text:
            sys.stderr.write("%s is not what the generator writes; run\n  python3 tools/zdGenSQLLanguage.py %s %s\n"
                             % (output, what, os.path.relpath(output, ROOT)))
            return 1
        return 0
    with open(output, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["dict"])
    parser.add_argument("--check", action="store_true", help="compare with OUTPUT instead of writing it")
    parser.add_argument("output")
    args = parser.parse_args()
    tokens = read_tokens()
    if args.what == "dict":
        text = dict_text(tokens)
    return emit(args.what, args.output, text, args.check)


if __name__ == "__main__":
    sys.exit(main())
