#!/usr/bin/env bash
# pyodbc writes 'a' * n + c + 'b' * 3000 into a VARCHAR(30000) and reads it back exactly, for
# c in é, ☺ and 😀 and every n around the ends of pyodbc's pieces (its first buffer holds
# 4096 bytes: 2047 units of SQL_C_WCHAR before the terminator), through both libraries.
# Usage: pieces.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/varno-pieces.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat > "$work/odbcinst.ini" <<INI
[Pieces Unicode]
Driver = $build/libvarnodw.so

[Pieces ANSI]
Driver = $build/libvarnod.so
INI
export ODBCSYSINI="$work"
/usr/bin/python3 - "$work" <<'PY'
import os, sys, pyodbc
work = sys.argv[1]
bad = []
ns = [n for b in (1023, 2047, 4095) for n in range(b - 3, b + 3)]
for driver in ("Pieces Unicode", "Pieces ANSI"):
    db = os.path.join(work, driver.replace(" ", "-") + ".db")
    conn = pyodbc.connect("DRIVER={%s};CREATEDATABASE=1;DATABASENAME=%s" % (driver, db), autocommit=True)
    cur = conn.cursor()
    cur.execute("create table t (i integer, s varchar(30000))")
    for c in ("\u00e9", "\u263a", "\U0001F600"):
        for n in ns:
            v = "a" * n + c + "b" * 3000
            cur.execute("delete from t")
            cur.execute("insert into t values (1, ?)", v)
            got = cur.execute("select s from t").fetchone()[0]
            if got != v:
                at = next((k for k in range(min(len(got), len(v))) if got[k] != v[k]), min(len(got), len(v)))
                bad.append("%s: U+%04X after %d 'a': %d characters read, %d written, first difference at %d: %r"
                           % (driver, ord(c), n, len(got), len(v), at, got[max(at - 2, 0):at + 3]))
    conn.close()
for b in bad:
    print("FAILED:", b)
print("%d values checked, %d wrong" % (2 * 3 * len(ns), len(bad)))
sys.exit(1 if bad else 0)
PY
