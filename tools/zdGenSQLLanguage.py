#!/usr/bin/env python3
"""Writes the files of the SQL language layer that are made from its sources.

The token table (engine/sql/language/zdSQLTok_Tokens.inc) is the one source of
the token codes and names, the grammar (engine/sql/language/zdSQLParse_Grammar.txt)
that of the SQL language. From them this script writes:

  dict OUTPUT        the fuzz dictionary of the SQL targets (tools/fuzz/zdSQL.dict)
  recognizer OUTPUT  the recogniser (engine/sql/language/zdSQLParse_Recognizer.cpp)

With --check it writes nothing and fails when OUTPUT differs from what it would
write. Only the standard library is used, so that any python3 runs it.
"""

import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOKENS = os.path.join(ROOT, "engine", "sql", "language", "zdSQLTok_Tokens.inc")
GRAMMAR = os.path.join(ROOT, "engine", "sql", "language", "zdSQLParse_Grammar.txt")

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


# ---------------------------------------------------------------------------
# The grammar
#
# A production is one line, "name ::= body", in the notation of the grammar
# file's head. Bodies become trees of tuples:
#   ("tok", ident)          a token, ident of the token table
#   ("nonreserved",)        any non-reserved word
#   ("ref", name)           another production
#   ("seq", [nodes])        a sequence
#   ("alt", [nodes])        ordered alternatives
#   ("opt", node)           [ X ]
#   ("rep", node, plus)     { X } or { X }+
#   ("list", x, s)          X { S X }, a separated list
#   ("optlist", x, s)       [ X { S X } ]


class Grammar:
    def __init__(self):
        self.order = []        # production names in the file's order
        self.bodies = {}       # name -> tree
        self.texts = {}        # name -> body as written
        self.memo = []         # productions kept per token index
        self.limits = {}       # production -> (most items of its repetition, message)
        self.tests = set()     # productions that are one test of the current token


def lex(text, where):
    pattern = re.compile(r'\s*(::=|\}\+|[\[\]{}()|]|"[^"]+"|<\w+>|[A-Za-z_#][A-Za-z0-9_#]*)')
    items, pos = [], 0
    text = text.rstrip()
    while pos < len(text):
        m = pattern.match(text, pos)
        if not m:
            sys.exit("%s: cannot read %r" % (where, text[pos:pos + 20]))
        items.append(m.group(1))
        pos = m.end()
    return items


class BodyReader:
    def __init__(self, items, tokens_by_name, where):
        self.items, self.at, self.tokens, self.where = items, 0, tokens_by_name, where

    def peek(self):
        return self.items[self.at] if self.at < len(self.items) else None

    def take(self, expected=None):
        item = self.peek()
        if item is None or (expected is not None and item not in expected):
            sys.exit("%s: %s expected, found %s" % (self.where, expected, item))
        self.at += 1
        return item

    def alternatives(self):
        alts = [self.sequence()]
        while self.peek() == "|":
            self.take()
            alts.append(self.sequence())
        return alts[0] if len(alts) == 1 else ("alt", alts)

    def sequence(self):
        elems = []
        while self.peek() not in (None, "|", "]", "}", "}+", ")"):
            elems.append(self.element())
        if not elems:
            sys.exit("%s: empty sequence" % self.where)
        return elems[0] if len(elems) == 1 else ("seq", elems)

    def element(self):
        item = self.take()
        if item == "[":
            node = self.alternatives()
            self.take(["]"])
            return ("opt", node)
        if item == "{":
            node = self.alternatives()
            return ("rep", node, self.take(["}", "}+"]) == "}+")
        if item == "(":
            node = self.alternatives()
            self.take([")"])
            return node
        if item == "<non_reserved_word>":
            return ("nonreserved",)
        if item.startswith('"'):
            return ("tok", self.token(item[1:-1]))
        if item.startswith("<") or item[0].isupper() or item[0] == "#":
            return ("tok", self.token(item))
        return ("ref", item)

    def token(self, name):
        if name not in self.tokens:
            sys.exit("%s: %s is no token of the token table" % (self.where, name))
        return self.tokens[name]


def separated_lists(node):
    """Finds X { S X } in every sequence (bottom up) and makes it one construct."""
    kind = node[0]
    if kind == "seq":
        elems = [separated_lists(e) for e in node[1]]
        out = []
        for e in elems:
            if (out and e[0] == "rep" and not e[2] and e[1][0] == "seq" and len(e[1][1]) == 2
                    and e[1][1][1] == out[-1]):
                out[-1] = ("list", out[-1], e[1][1][0])
            else:
                out.append(e)
        return out[0] if len(out) == 1 else ("seq", out)
    if kind == "alt":
        return ("alt", [separated_lists(e) for e in node[1]])
    if kind == "opt":
        inner = separated_lists(node[1])
        return ("optlist", inner[1], inner[2]) if inner[0] == "list" else ("opt", inner)
    if kind == "rep":
        return ("rep", separated_lists(node[1]), node[2])
    return node


def read_grammar(tokens, path=GRAMMAR):
    by_name = {t.name: t.ident for t in tokens}
    g = Grammar()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            where = "%s:%d" % (os.path.relpath(path, ROOT), number)
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("//"):
                continue
            if line.startswith("%"):
                words = line.split(None, 3)
                if words[0] == "%memo":
                    g.memo.extend(words[1:] if len(words) < 4 else words[1:3] + words[3].split())
                elif words[0] == "%limit" and len(words) == 4 and words[3].startswith('"'):
                    g.limits[words[1]] = (int(words[2]), words[3].strip('"'))
                elif words[0] == "%test" and len(words) == 2:
                    g.tests.add(words[1])
                else:
                    sys.exit("%s: unknown directive: %s" % (where, line))
                continue
            m = re.match(r"^([a-z_]+) ::= (.+)$", line)
            if not m:
                sys.exit("%s: not a production: %s" % (where, line))
            name, body = m.group(1), m.group(2)
            if name in g.bodies:
                sys.exit("%s: %s is defined twice" % (where, name))
            reader = BodyReader(lex(body, where), by_name, where)
            tree = reader.alternatives()
            if reader.peek() is not None:
                sys.exit("%s: %s left over" % (where, reader.peek()))
            g.order.append(name)
            g.bodies[name] = separated_lists(tree)
            g.texts[name] = body
    check_grammar(g)
    return g


def refs(node):
    """The productions node names."""
    return (n[1] for n in walk(node) if n[0] == "ref")


def check_grammar(g):
    for name in g.order:
        for r in refs(g.bodies[name]):
            if r not in g.bodies:
                sys.exit("%s: %s is no production" % (name, r))
    reached, todo = set(), [g.order[0]]
    while todo:
        name = todo.pop()
        if name not in reached:
            reached.add(name)
            todo.extend(refs(g.bodies[name]))
    unused = [n for n in g.order if n not in reached]
    if unused:
        sys.exit("productions not reached from %s: %s" % (g.order[0], ", ".join(unused)))
    for name in g.memo + list(g.limits) + list(g.tests):
        if name not in g.bodies:
            sys.exit("directive names no production: %s" % name)
    for name in g.limits:
        if sum(1 for n in walk(g.bodies[name]) if n[0] == "rep") != 1:
            sys.exit("%limit %s: the production must hold one repetition" % name)


def walk(node):
    yield node
    kind = node[0]
    if kind in ("seq", "alt"):
        for e in node[1]:
            yield from walk(e)
    elif kind in ("opt", "rep"):
        yield from walk(node[1])
    elif kind in ("list", "optlist"):
        yield from walk(node[1])
        yield from walk(node[2])


def show(node, tokens_by_ident):
    """The node in the grammar's notation."""
    kind = node[0]
    if kind == "tok":
        name = tokens_by_ident[node[1]]
        return name if name.startswith("<") or name[0].isupper() or name[0] == "#" else '"%s"' % name
    if kind == "nonreserved":
        return "<non_reserved_word>"
    if kind == "ref":
        return node[1]
    if kind == "seq":
        return " ".join(group(e, tokens_by_ident) for e in node[1])
    if kind == "alt":
        return " | ".join(show(e, tokens_by_ident) for e in node[1])
    if kind == "opt":
        return "[ %s ]" % show(node[1], tokens_by_ident)
    if kind == "rep":
        return "{ %s }%s" % (show(node[1], tokens_by_ident), "+" if node[2] else "")
    x, s = group(node[1], tokens_by_ident), group(node[2], tokens_by_ident)
    text = "%s { %s %s }" % (x, s, x)
    return "[ %s ]" % text if kind == "optlist" else text


def group(node, tokens_by_ident):
    text = show(node, tokens_by_ident)
    return "( %s )" % text if node[0] in ("seq", "alt") else text


# ---------------------------------------------------------------------------
# First tokens. A construct that cannot match the empty text fails at a token
# that none of its first tests takes, and then only after the same tests at
# that one token whatever the token is: the frames it stood and the index it
# noted are known in advance. The recogniser checks the token against the
# construct's first set before it enters one, and when the token is not in
# it, does what the failed read would have done (note the index, raise the
# peak of frames) without reading.

FIRST_NON_RESERVED = 239
LAST_NON_RESERVED = TOKEN_COUNT - 1


class FirstSets:
    def __init__(self, grammar, token_codes):
        self.g = grammar
        self.codes = token_codes   # ident -> code
        self.prod_first = {n: frozenset() for n in grammar.order}
        self.prod_nullable = {n: False for n in grammar.order}
        self.frames_of = {}
        changed = True
        while changed:
            changed = False
            for name in grammar.order:
                first, nullable = self.first(grammar.bodies[name])
                if first != self.prod_first[name] or nullable != self.prod_nullable[name]:
                    self.prod_first[name], self.prod_nullable[name] = first, nullable
                    changed = True

    def first(self, node):
        """(the tokens node's first test may take, whether it may match the empty text)"""
        kind = node[0]
        if kind == "tok":
            return frozenset([self.codes[node[1]]]), False
        if kind == "nonreserved":
            return frozenset(range(FIRST_NON_RESERVED, LAST_NON_RESERVED + 1)), False
        if kind == "ref":
            return self.prod_first[node[1]], self.prod_nullable[node[1]]
        if kind == "seq":
            out = frozenset()
            for e in node[1]:
                f, n = self.first(e)
                out |= f
                if not n:
                    return out, False
            return out, True
        if kind == "alt":
            out, nullable = frozenset(), False
            for e in node[1]:
                f, n = self.first(e)
                out |= f
                nullable = nullable or n
            return out, nullable
        if kind == "opt":
            return self.first(node[1])[0], True
        if kind == "rep":
            f, n = self.first(node[1])
            return f, n or not node[2]
        if kind in ("list", "optlist"):
            f, n = self.first(node[1])
            if n:
                f = f | self.first(node[2])[0]
            return f, n or kind == "optlist"
        raise ValueError(kind)

    def production_frames(self, name):
        if name not in self.frames_of:
            self.frames_of[name] = self.production_frames_read(name)
        return self.frames_of[name]

    def production_frames_read(self, name):
        """The most frames a production stands when it fails at its first token
        (or, when it may match the empty text, matches it there)."""
        node = self.g.bodies[name]
        if name in self.g.tests or node[0] in ("tok", "ref"):
            return 0 if name in self.g.tests or node[0] == "tok" else self.production_frames(node[1])
        return self.frames(node)

    def frames(self, node):
        """The same for a construct or part, as the recogniser reads it: a
        construct's own frame and the deepest of the parts tried at the token."""
        kind = node[0]
        if kind in ("tok", "nonreserved"):
            return 0
        if kind == "ref":
            return self.production_frames(node[1])
        if kind == "seq":
            deepest = 0
            for e in node[1]:
                deepest = max(deepest, self.frames(e))
                if not self.first(e)[1]:
                    break
            return 1 + deepest
        if kind == "alt":
            deepest = 0
            for e in node[1]:
                deepest = max(deepest, self.frames(e))
                if self.first(e)[1]:
                    break
            return 1 + deepest
        if kind in ("opt", "rep"):
            return 1 + self.frames(node[1])
        if kind in ("list", "optlist"):
            deepest = self.frames(node[1])
            if self.first(node[1])[1]:
                sys.exit("a separated list whose item may be empty: %r" % (node,))
            return 1 + deepest
        raise ValueError(kind)


# ---------------------------------------------------------------------------
# The recogniser: one function per production and per group, option,
# repetition and list inside one, each calling only the parser runtime's
# operations. A construct holds one frame while it runs (a list one at a
# time); a production whose body is one token or one other production
# holds none, nor does a production made one test (%test).

class Emitter:
    def __init__(self, grammar, tokens):
        self.g = grammar
        self.names = {t.ident: t.name for t in tokens}
        self.functions = []    # (name, comment, expression it returns)
        self.counter = {}
        self.first = FirstSets(grammar, {t.ident: t.code for t in tokens})
        self.first_sets = {}   # first set -> its number
        self.guards = {}       # routine -> its guarded routine

    def guarded(self, node, production):
        """The routine that reads node where it may fail at its first token (an
        alternative, or the item of an option, repetition or list): node's
        routine behind the check of its first tokens, or the routine alone
        when a check would not save a test (a token, a one-test production)
        or could not decide (node may match the empty text)."""
        routine = self.routine(node, production)
        first, nullable = self.first.first(node)
        if nullable or node[0] == "tok" or (node[0] == "ref" and node[1] in self.g.tests):
            return routine
        if routine not in self.guards:
            number = self.first_sets.setdefault(first, len(self.first_sets))
            name = "%s_first" % routine.replace("<", "_").replace(">", "")
            self.guards[routine] = name
            comment = "%s, entered only at one of its first tokens" % show(node, self.names)
            self.functions.append((name, comment, "p.Starts(kFirst_%d, %d) && %s(p)"
                                   % (number, self.first.frames(node), routine)))
        return self.guards[routine]

    def new_name(self, production):
        self.counter[production] = self.counter.get(production, 0) + 1
        return "%s_%d" % (production, self.counter[production])

    def routine(self, node, production):
        """The routine that reads node: a token's, a production's, or a new
        function of its own for a construct."""
        kind = node[0]
        if kind == "tok":
            return "zdParseToken<zdtk%s>" % node[1]
        if kind == "ref":
            return node[1]
        if kind == "nonreserved":
            sys.exit("%s: <non_reserved_word> stands only in a %%test production" % production)
        name = self.new_name(production)
        self.construct(name, node, production, show(node, self.names))
        return name

    def construct(self, name, node, production, comment):
        slot = len(self.functions)
        self.functions.append(None)
        kind = node[0]
        if kind == "seq":
            call = "zdParseSeq<%s>(p)" % ", ".join(self.routine(e, production) for e in node[1])
        elif kind == "alt":
            call = "zdParseAlt<%s>(p)" % ", ".join(self.guarded(e, production) for e in node[1])
        elif kind == "opt":
            call = "zdParseOpt<%s>(p)" % self.guarded(node[1], production)
        elif kind == "rep":
            item = self.guarded(node[1], production)
            least = 1 if node[2] else 0
            limit = self.g.limits.get(production)
            if limit is None:
                call = "zdParseRep<%s%s>(p)" % (item, ", 1" if least else "")
            else:
                call = 'zdParseRep<%s, %d, %d>(p, u"%s")' % (item, least, limit[0], limit[1])
        elif kind in ("list", "optlist"):
            item = self.guarded(node[1], production)
            separator = self.routine(node[2], production)
            call = "zdParseList<%s, %s%s>(p)" % (item, separator, ", true" if kind == "optlist" else "")
        else:
            raise ValueError(kind)
        self.functions[slot] = (name, comment, call)

    def production(self, name):
        node = self.g.bodies[name]
        comment = "%s ::= %s" % (name, self.g.texts[name])
        if name in self.g.tests:
            # One test of the current token: tests that note nothing first,
            # so that only a token that is not taken is noted as expected.
            if node[0] != "alt" or any(e[0] not in ("tok", "nonreserved") for e in node[1]):
                sys.exit("%%test %s: the body must be alternative tokens" % name)
            tests = []
            for e in sorted(node[1], key=lambda e: e[0] != "nonreserved"):
                tests.append("p.ExpectRange(kzdSQLFirstNonReservedWord, kzdSQLLastNonReservedWord)"
                             if e[0] == "nonreserved" else "p.Expect(zdtk%s)" % e[1])
            self.functions.append((name, comment, " || ".join(tests)))
        elif name in self.g.memo:
            self.functions.append((name, comment, "p.Memoized(kMemo_%s, %s_0)" % (name, name)))
            self.body(name + "_0", node, name, show(node, self.names))
        else:
            self.body(name, node, name, comment)

    def body(self, name, node, production, comment):
        """A production's body: a construct, or one token or production,
        which holds no frame."""
        if node[0] == "tok":
            self.functions.append((name, comment, "p.Expect(zdtk%s)" % node[1]))
        elif node[0] == "ref":
            self.functions.append((name, comment, "%s(p)" % node[1]))
        else:
            self.construct(name, node, production, comment)

    def text(self):
        for name in self.g.order:
            self.production(name)
        out = ["// Made by tools/zdGenSQLLanguage.py from engine/sql/language/zdSQLParse_Grammar.txt:",
               "// do not edit; change the grammar and run",
               "//   python3 tools/zdGenSQLLanguage.py recognizer engine/sql/language/zdSQLParse_Recognizer.cpp",
               "//",
               "// The recogniser of the SQL grammar: one function per production and",
               "// per group, option, repetition and separated list inside one, each an",
               "// instance of the runtime's constructs (CocoaBaseW.h) over the functions",
               "// of its parts. What each construct writes and how many frames it holds",
               "// is the runtime's contract with the compile pass; the grammar file's",
               "// head states it.",
               "#include \"engine/sql/language/zdSQLParse.h\"",
               "",
               "namespace {",
               "",
               "using P = TBaseParser;",
               ""]
        for i, name in enumerate(self.g.memo):
            out.append("constexpr int32_t kMemo_%s = %d;" % (name, i))
        out.append("")
        out.append("// The first tokens of the constructs checked before they are read, one bit")
        out.append("// per token code (TBaseParser::Starts).")
        words = (TOKEN_COUNT + 63) // 64
        for first, number in sorted(self.first_sets.items(), key=lambda item: item[1]):
            bits = [0] * words
            for code in first:
                bits[code // 64] |= 1 << (code % 64)
            out.append("constexpr uint64_t kFirst_%d[%d] = {%s};"
                       % (number, words, ", ".join("0x%016xu" % b for b in bits)))
        out.append("")
        for name, _, _ in self.functions:
            out.append("bool %s(P& p);" % name)
        for name, comment, call in self.functions:
            out += ["", "// " + comment, "bool %s(P& p) {" % name, "  return %s;" % call, "}"]
        out += ["", "}  // namespace", "",
                "bool zdSQLRecogniseScript(TBaseParser& aParser) { return %s(aParser); }" % self.g.order[0], ""]
        return "\n".join(out)


def recognizer_text(tokens):
    return Emitter(read_grammar(tokens), tokens).text()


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
    parser.add_argument("what", choices=["dict", "recognizer"])
    parser.add_argument("--check", action="store_true", help="compare with OUTPUT instead of writing it")
    parser.add_argument("output")
    args = parser.parse_args()
    tokens = read_tokens()
    if args.what == "dict":
        text = dict_text(tokens)
    else:
        text = recognizer_text(tokens)
    return emit(args.what, args.output, text, args.check)


if __name__ == "__main__":
    sys.exit(main())
