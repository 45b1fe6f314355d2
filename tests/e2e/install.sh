#!/usr/bin/env bash
# make install, twice, into a scratch DESTDIR, registered in a private ODBCSYSINI: isql and
# pyodbc connect by data source name through the installed libraries; one make uninstall
# then leaves no file and no driver section behind.
# Usage: install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/varno-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
dest="$work/dest"
mkdir -p "$work/sysini"
export ODBCSYSINI="$work/sysini" ODBCINI="$work/odbc.ini"
# The release build is kept in the build folder, so that a later run only relinks.
make_args=(-C "$src" --no-print-directory DESTDIR="$dest" ODBCSYSINI="$ODBCSYSINI"
           RELEASE_BUILD="$build/install-release" JOBS=4)
if [ -n "${CCACHE_DIR:-}" ] && command -v ccache >/dev/null; then
    make_args+=(RELEASE_FLAGS="-DCMAKE_CXX_FLAGS=-Wno-restrict -DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
fi

fail() { echo "FAILED: $*"; exit 1; }

make "${make_args[@]}" install > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "make install"; }
make "${make_args[@]}" install > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "make install again"; }
if grep -q "Entering directory" "$work/install.log"; then cat "$work/install.log"; fail "make install prints make's noise"; fi
sections=$(grep -c "^\[Tessaryn" "$ODBCSYSINI/odbcinst.ini")
[ "$sections" = 2 ] || fail "$sections driver sections after two installs"
if grep -q "^UsageCount *= *[2-9]" "$ODBCSYSINI/odbcinst.ini"; then
    cat "$ODBCSYSINI/odbcinst.ini"
    fail "a second install counted a second registration"
fi
libdir=$(find "$dest" -name libvarnodw.so -printf '%h\n')
[ -n "$libdir" ] || fail "libvarnodw.so is not installed"
case "$libdir" in "$dest"/usr/lib/*/odbc) ;; *) fail "installed in $libdir, not the ODBC driver folder";; esac
for lib in libvarnodw.so libvarnod.so; do
    [ -f "$libdir/$lib" ] || fail "$lib is not installed"
    nm "$libdir/$lib" 2>&1 | grep "no symbols" > /dev/null || fail "$lib is not stripped"
done
grep -q "^Driver *= *$libdir/libvarnodw.so" "$ODBCSYSINI/odbcinst.ini" || fail "the Unicode driver is not registered"
echo "ok: installed twice in $libdir and registered once"

cat > "$ODBCINI" <<INI
[wide]
Driver = Tessaryn Vell for Progress 11 SQL-92 (Unicode)
DatabaseName = $work/wide.db
CreateDatabase = 1

[narrow]
Driver = Tessaryn Vell for Progress 11 SQL-92
DatabaseName = $work/narrow.db
CreateDatabase = 1
INI
out=$(echo "select 1 from sysprogress.syscalctable" | isql -v -b narrow 2>&1) || { echo "$out"; fail "isql narrow"; }
out=$(echo "select 1 from sysprogress.syscalctable" | iusql -v -b wide 2>&1) || { echo "$out"; fail "iusql wide"; }
[ -f "$work/narrow.db" ] && [ -f "$work/wide.db" ] || fail "isql did not reach the databases"
echo "ok: isql and iusql connect by DSN"

/usr/bin/python3 - "$libdir" <<'PY' || fail "pyodbc"
import sys, pyodbc
libdir = sys.argv[1]
for dsn in ("wide", "narrow"):
    conn = pyodbc.connect("DSN=%s" % dsn, autocommit=True)
    assert conn.getinfo(pyodbc.SQL_DRIVER_NAME) in ("libvarnodw.so", "libvarnod.so")
    cur = conn.cursor()
    cur.execute("create table t (n integer)")
    cur.execute("insert into t values (42)")
    assert cur.execute("select n from t").fetchone()[0] == 42
    conn.close()
# The libraries in use are the installed ones.
maps = open("/proc/self/maps").read()
assert libdir + "/libvarnodw.so" in maps and libdir + "/libvarnod.so" in maps, "not the installed libraries"
PY
echo "ok: pyodbc connects by DSN through the installed libraries"

make "${make_args[@]}" uninstall > "$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log"; fail "make uninstall"; }
left=$(find "$dest" -mindepth 1 2>/dev/null || true)
[ -z "$left" ] || fail "left behind: $left"
if grep -q "Tessaryn" "$ODBCSYSINI/odbcinst.ini" 2>/dev/null; then
    cat "$ODBCSYSINI/odbcinst.ini"
    fail "a driver section is left in odbcinst.ini"
fi
echo "ok: uninstall leaves nothing behind"
echo "1 passed, 0 failed"
