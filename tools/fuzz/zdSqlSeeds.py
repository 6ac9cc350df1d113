#!/usr/bin/env python3
"""Writes the seeds of zdSqlStatementFuzz from the SQL test scripts.

Each seed holds the statements and queries of one script in order (what
is skipped for this engine left out), separated by lines holding only ";"
as the harness splits them, cut into pieces of about 3 KB so that
libFuzzer's length limit stays near the size of a script's setup. A
piece after the first starts with the CREATE and INSERT statements of
the pieces before it (the INSERTs up to about 2 KB), so that its
statements find their tables.

    tools/fuzz/zdSqlSeeds.py tests/sqllogic/scripts tools/fuzz/corpus/zdSqlStatementFuzz
"""
import glob
import os
import re
import sys

ENGINE = "dorixdeze"
SEPARATOR = "\n;\n"
LIMIT = 3000
SETUP_LIMIT = 2000


def statements(text):
    for record in re.split(r"\n\s*\n", text):
        lines = [line for line in record.split("\n") if line and not line.startswith("#")]
        skipped = False
        while lines and lines[0].split()[0] in ("skipif", "onlyif"):
            condition, engine = (lines.pop(0).split() + [""])[:2]
            if (condition == "skipif") == (engine == ENGINE):
                skipped = True
        if skipped or not lines or lines[0].split()[0] not in ("statement", "query"):
            continue
        body = []
        for line in lines[1:]:
            if line == "----":
                break
            body.append(line)
        sql = "\n".join(body).strip()
        if sql:
            yield sql


def main(scripts, out):
    os.makedirs(out, exist_ok=True)
    count = 0
    for path in sorted(glob.glob(os.path.join(scripts, "**", "*.test"), recursive=True)):
        base = os.path.relpath(path, scripts)[: -len(".test")].replace(os.sep, "_")
        pieces, piece, own, setup = [], [], 0, []
        for sql in statements(open(path, encoding="utf-8").read()):
            if own > 0 and own + len(sql) > LIMIT:
                pieces.append(piece)
                piece, own = list(setup), 0
            piece.append(sql)
            own += len(sql) + len(SEPARATOR)
            # Every CREATE, and the INSERTs while the setup stays small.
            verb = sql.split(None, 1)[0].upper()
            if verb == "CREATE" or (verb == "INSERT" and sum(len(s) for s in setup) + len(sql) < SETUP_LIMIT):
                setup.append(sql)
        if piece:
            pieces.append(piece)
        for number, piece in enumerate(pieces):
            with open(os.path.join(out, "%s_%02d.sql" % (base, number)), "w", encoding="utf-8") as f:
                f.write(SEPARATOR.join(piece))
            count += 1
    print("%d seeds" % count)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
