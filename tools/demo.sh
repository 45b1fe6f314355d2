#!/usr/bin/env bash
# Registers both drivers in a private unixODBC configuration under the build folder, creates
# the sample database through the driver, and shows what the driver does today.
set -euo pipefail
build=${1:-build}
build=$(cd "$build" && pwd)
conf="$build/demo"
mkdir -p "$conf"
cat > "$conf/odbcinst.ini" <<INI
[Tessaryn Vell for Progress 11 SQL-92 (Unicode)]
Description = Tessaryn ODBC driver, Unicode entry points
Driver = $build/libvarnodw.so

[Tessaryn Vell for Progress 11 SQL-92]
Description = Tessaryn ODBC driver, ANSI entry points
Driver = $build/libvarnod.so
INI
cat > "$conf/odbc.ini" <<INI
[ODBC Data Sources]
sample = Tessaryn Vell for Progress 11 SQL-92 (Unicode)
sample_ansi = Tessaryn Vell for Progress 11 SQL-92

[sample]
Driver = Tessaryn Vell for Progress 11 SQL-92 (Unicode)
DatabaseName = $conf/sample.db
CreateDatabase = yes

[sample_ansi]
Driver = Tessaryn Vell for Progress 11 SQL-92
DatabaseName = $conf/sample.db
CreateDatabase = yes
INI
export ODBCSYSINI="$conf" ODBCINI="$conf/odbc.ini"

# Each scene's title, and a line on what it shows.
scene_no=0
scene() {
    scene_no=$((scene_no + 1))
    echo "== [$scene_no] $1"
    echo "   shows: $2"
}
rm -f "$conf/sample.db" "$conf"/sample.db-* "$conf/trace.log"

scene "Drivers and data sources in the private configuration ($conf)" \
    "unixODBC finds both libraries (Unicode and ANSI) and the two data sources written for the demo."
odbcinst -q -d
odbcinst -q -s
echo
scene "isql and iusql connect to the data sources through unixODBC" \
    "a first connect by data source name; CreateDatabase=yes in odbc.ini makes the new database."
failed=()
for client in "isql sample_ansi" "iusql sample"; do
    set -- $client
    out=$(echo "quit" | "$1" -v "$2" 2>&1) || true
    if [[ "$out" == *"Connected!"* ]]; then
        echo "$1 $2: connected and disconnected"
    else
        echo "$1 $2: FAILED"
        sed 's/^/    /' <<<"$out"
        failed+=("$1 $2")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "demo failed: ${failed[*]} could not connect" >&2
    exit 1
fi
echo "the connect created the sample database: $(ls "$conf/sample.db")"
echo
scene "A mistyped database name is refused, not created" \
    "without CreateDatabase a missing database fails with 08004; the first record names the path and why."
/usr/bin/python3 - "$conf" <<'PY'
import os, sys, pyodbc
conf = sys.argv[1]
try:
    pyodbc.connect("DRIVER={Tessaryn Vell for Progress 11 SQL-92 (Unicode)};DATABASENAME=%s/sampel.db" % conf)
    raise SystemExit("FAILED: a database that does not exist was opened")
except pyodbc.Error as e:
    print("    %s %s" % (e.args[0], e.args[1].split("] ", 1)[-1]))
assert not os.path.exists(os.path.join(conf, "sampel.db")), "FAILED: the mistyped database was created"
print("    nothing was created")
PY
echo
scene "pyodbc connects with a connect string, with the driver's trace on (KVR_DEBUGFILE)" \
    "a DSN-less connect string, and the driver's trace file with the password masked."
KVR_DEBUGFILE="$conf/trace.log" /usr/bin/python3 - "$conf" <<'PY'
import sys, pyodbc
conf = sys.argv[1]
print("drivers seen by unixODBC:", [d for d in pyodbc.drivers() if d.startswith("Tessaryn")])
conn = pyodbc.connect("DRIVER={Tessaryn Vell for Progress 11 SQL-92 (Unicode)};DATABASENAME=%s/sample.db;"
                      "UID=demo;PWD=secret" % conf, autocommit=True)
print("connected; closing")
conn.close()
PY
echo "-- the driver's trace of the connect (passwords are written as ***):"
grep -A2 'SQLDriverConnectW hDbc' "$conf/trace.log" | head -3
grep 'SQLDriverConnectW: returning\|SQLDisconnect: returning' "$conf/trace.log" | head -2
# The ctypes steps the demo's programs share: libodbc, one ODBC 3 environment, connections
# that scroll with the driver's own cursors, statements; everything freed at exit.
cat > "$conf/demo_odbc.py" <<'PY'
import atexit
import ctypes

odbc = ctypes.CDLL("libodbc.so.2")
env = ctypes.c_void_p()
odbc.SQLAllocHandle(1, None, ctypes.byref(env))
odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)           # SQL_ATTR_ODBC_VERSION: 3
_connections = []


def connect(dsn, extra=b""):
    dbc = ctypes.c_void_p()
    odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
    text = b"DSN=" + dsn + (b";" + extra if extra else b"")
    assert odbc.SQLDriverConnect(dbc, None, text, -3, None, 0, None, 0) == 0, text
    odbc.SQLSetConnectAttr(dbc, 110, ctypes.c_void_p(2), 0)    # SQL_ATTR_ODBC_CURSORS: the driver's own
    _connections.append(dbc)
    return dbc


def statement(dbc):
    stmt = ctypes.c_void_p()
    odbc.SQLAllocHandle(3, dbc, ctypes.byref(stmt))
    return stmt


def run(dbc, sql):
    stmt = statement(dbc)
    assert odbc.SQLExecDirect(stmt, sql, -3) == 0, sql
    odbc.SQLFreeHandle(3, stmt)


@atexit.register
def _close():
    for dbc in _connections:
        odbc.SQLDisconnect(dbc)
        odbc.SQLFreeHandle(2, dbc)
    odbc.SQLFreeHandle(1, env)
PY
export PYTHONPATH="$conf"
echo
scene "Statements through unixODBC (ctypes on libodbc): prepare, describe, native SQL" \
    "SQLPrepare describes columns and parameters before running; SQLNativeSql rewrites ODBC escapes."
/usr/bin/python3 - <<'PY'
import ctypes
from demo_odbc import odbc, connect, statement
dbc = connect(b"sample_ansi")
stmt = statement(dbc)
cols, params = ctypes.c_short(), ctypes.c_short()
odbc.SQLPrepare(stmt, b"SELECT 1 AS one, 'x' AS two, ? AS three", -3)
odbc.SQLNumResultCols(stmt, ctypes.byref(cols))
odbc.SQLNumParams(stmt, ctypes.byref(params))
assert (cols.value, params.value) == (3, 1), (cols.value, params.value)
print("prepared a SELECT: %d result columns, %d parameter" % (cols.value, params.value))
out, outlen = ctypes.create_string_buffer(256), ctypes.c_int()
rc = odbc.SQLNativeSql(dbc, b"SELECT {fn UCASE('abc')}, {d '2026-12-10'}", -3, out, 256, ctypes.byref(outlen))
assert rc == 0, rc
print("native SQL of SELECT {fn UCASE('abc')}, {d '2026-12-10'}:", out.value.decode())
odbc.SQLFreeHandle(3, stmt)
PY
echo
scene "pyodbc creates the sample database through the driver: customers, products and orders" \
    "DDL, parameter arrays through one prepared statement, commit, row counts and rollback."
/usr/bin/python3 - <<'PY'
import datetime, decimal, pyodbc
conn = pyodbc.connect("DSN=sample", autocommit=False)
cur = conn.cursor()
cur.execute("create table customer (id integer primary key, name varchar(40), city varchar(30))")
cur.execute("create table product (id integer primary key, name varchar(40), price numeric(8,2))")
cur.execute("create table orders (id integer primary key, customer_id integer, product_id integer,"
            " quantity integer, ordered date)")
cities = ["Lyon", "Porto", "Graz", "Turku", "Cork"]
customers = [(i, "Customer %02d" % i, cities[i % 5]) for i in range(1, 21)]
products = [(i, "Product %d" % i, decimal.Decimal("%d.50" % (i * 3))) for i in range(1, 11)]
orders = [(i, 1 + i % 20, 1 + i % 10, 1 + i % 4, datetime.date(2026, 1 + i % 12, 1 + i % 28)) for i in range(1, 71)]
# executemany sends each statement's rows through one prepared statement
cur.executemany("insert into customer values (?, ?, ?)", customers)
cur.executemany("insert into product values (?, ?, ?)", products)
cur.executemany("insert into orders values (?, ?, ?, ?, ?)", orders)
conn.commit()
print("inserted %d customers, %d products and %d orders in one transaction, committed"
      % (len(customers), len(products), len(orders)))
cur.execute("update orders set quantity = quantity + 1 where ordered >= ?", datetime.date(2026, 7, 1))
print("orders from July on, one more each:", cur.rowcount, "rows")
cur.execute("delete from orders where customer_id = ?", 20)
print("orders of customer 20 deleted:", cur.rowcount, "rows; rolled back")
conn.rollback()
cur.execute("update orders set quantity = quantity where customer_id = ?", 20)
print("after the rollback customer 20 still has", cur.rowcount, "orders")
conn.close()
PY
echo
scene "pyodbc queries it through the Unicode library: a join with a parameter, described and fetched" \
    "a join with a date parameter, column descriptions and fetching in blocks."
/usr/bin/python3 - <<'PY'
import datetime, pyodbc
conn = pyodbc.connect("DSN=sample")
cur = conn.cursor()
cur.execute("select c.name, p.name, o.quantity, p.price, o.ordered from orders o"
            " join customer c on c.id = o.customer_id join product p on p.id = o.product_id"
            " where o.ordered < ? order by o.ordered", datetime.date(2026, 2, 15))
print("columns:", ", ".join("%s (%s)" % (d[0], d[1].__name__) for d in cur.description))
for row in cur.fetchall():
    print("   ", tuple(row))
cur.execute("select name from customer order by id")
print("fetchmany(5) then fetchall: %d + %d customers" % (len(cur.fetchmany(5)), len(cur.fetchall())))
conn.close()
PY
echo
scene "isql runs statements on it through the ANSI library (each change reports its row count)" \
    "updates, inserts and deletes with their row counts, and an aggregate query, through the ANSI library."
out=$(printf '%s\n' "update customer set city = 'Lisboa' where city = 'Porto'" \
    "insert into product values (11, 'Product 11', 99.50)" "delete from product where id = 11" \
    "select c.city, count(*) as orders, sum(o.quantity * p.price) as total from customer c join orders o on o.customer_id = c.id join product p on p.id = o.product_id group by c.city order by total desc" |
    isql -b -v sample_ansi 2>&1)
sed 's/^/    /' <<<"$out"
# isql answers 0 whatever its statements did: its output tells.
if [[ "$out" == *ERROR* ]]; then
    echo "demo failed: isql could not run its statements" >&2
    exit 1
fi
echo
scene "Non-ASCII text through isql on the ANSI library (UTF-8, as isql's text is), read back by pyodbc" \
    "text outside ASCII (and outside the BMP) written through one library and read through the other."
out=$(printf '%s\n' "create table greeting (lang varchar(10), word varchar(20))" \
    "insert into greeting values ('de', 'Größe ☺ 😀')" "insert into greeting values ('pt', 'coração')" \
    "select lang, word from greeting order by lang" | isql -b -v sample_ansi 2>&1)
sed 's/^/    /' <<<"$out"
if [[ "$out" == *ERROR* || "$out" != *"Größe ☺ 😀"* ]]; then
    echo "demo failed: isql did not read back the text it wrote" >&2
    exit 1
fi
/usr/bin/python3 - "$conf/sample.db" <<'PY'
import sqlite3, sys, pyodbc
conn = pyodbc.connect("DSN=sample", autocommit=True)
for lang, word in conn.execute("select lang, word from greeting order by lang").fetchall():
    print("    pyodbc through the Unicode library: %s %s" % (lang, word))
stored = sqlite3.connect(sys.argv[1]).execute("select word from greeting where lang = 'de'").fetchone()[0]
print("    the database file holds it once, as UTF-8:", stored.encode("utf-8").hex(" "))
conn.execute("drop table greeting")
conn.close()
PY
echo
scene "The embedded server keeps values right: one form for dates, exact numerics, refusals" \
    "dates stored in one form whatever way they arrive, exact NUMERIC sums, and bad dates refused."
/usr/bin/python3 - <<'PY'
import datetime, decimal, pyodbc
conn = pyodbc.connect("DSN=sample_ansi", autocommit=True)
cur = conn.cursor()
cur.execute("create table ledger (entry varchar(20), booked date, amount numeric(38,2))")
cur.execute("insert into ledger values ('ISO literal', '2026-12-10', 12345678901234567890123456789012.345)")
cur.execute("insert into ledger values ('escape', {d '2026-12-10'}, 0.005)")
cur.execute("insert into ledger values (?, ?, ?)", "date parameter", datetime.date(2026, 12, 10),
            decimal.Decimal("-0.01"))
cur.execute("insert into ledger values (?, ?, ?)", "text parameter", "2026-12-10", "1")
for entry, stored in cur.execute("select entry, cast(booked as varchar(10)) from ledger").fetchall():
    print("    %-15s stored as %s" % (entry, stored))
print("    rows on 2026-12-10:", cur.execute("select count(*) from ledger where booked = '2026-12-10'").fetchone()[0])
print("    exact sum:", cur.execute("select sum(amount) from ledger").fetchone()[0])
for bad in ("'2026-02-30'", "'someday'"):
    try:
        cur.execute("insert into ledger (entry, booked) values ('bad', %s)" % bad)
    except pyodbc.Error as e:
        print("    %s refused: %s" % (bad, e.args[1].split("]")[-1].split(" (")[0]))
cur.execute("drop table ledger")
conn.close()
PY
echo
scene "A static cursor scrolls the customers (ctypes on libodbc, the ANSI library): rowsets of 3" \
    "scrolling a cached result in every direction with rowsets of three rows."
/usr/bin/python3 - <<'PY'
import ctypes
from demo_odbc import odbc, connect, statement
stmt = statement(connect(b"sample_ansi"))
odbc.SQLSetStmtAttr(stmt, 6, ctypes.c_void_p(3), 0)            # SQL_ATTR_CURSOR_TYPE: static
odbc.SQLSetStmtAttr(stmt, 27, ctypes.c_void_p(3), 0)           # SQL_ATTR_ROW_ARRAY_SIZE: 3
ids, idlen = (ctypes.c_int * 3)(), (ctypes.c_long * 3)()
names, namelen = ctypes.create_string_buffer(41 * 3), (ctypes.c_long * 3)()
status, fetched = (ctypes.c_ushort * 3)(), ctypes.c_ulong()
odbc.SQLSetStmtAttr(stmt, 25, status, 0)                       # SQL_ATTR_ROW_STATUS_PTR
odbc.SQLSetStmtAttr(stmt, 26, ctypes.byref(fetched), 0)        # SQL_ATTR_ROWS_FETCHED_PTR
odbc.SQLBindCol(stmt, 1, 4, ids, 4, idlen)                     # SQL_C_SLONG
odbc.SQLBindCol(stmt, 2, 1, names, 41, namelen)                # SQL_C_CHAR
assert odbc.SQLExecDirect(stmt, b"select id, name from customer order by id", -3) == 0
count = ctypes.c_long()
odbc.SQLRowCount(stmt, ctypes.byref(count))
print("executed: the whole result is in the cursor's cache, SQLRowCount says %d rows" % count.value)
for label, orientation, offset in [("LAST", 3, 0), ("PRIOR", 4, 0), ("ABSOLUTE 7", 5, 7),
                                   ("RELATIVE -5", 6, -5), ("FIRST", 2, 0), ("ABSOLUTE -1", 5, -1)]:
    rc = odbc.SQLFetchScroll(stmt, orientation, ctypes.c_long(offset))
    assert rc in (0, 1), (label, rc)
    rows = [(ids[i], names.raw[41 * i:41 * i + namelen[i]].decode()) for i in range(fetched.value)]
    print("    %-12s %d rows: %s" % (label, fetched.value, rows))
odbc.SQLFreeHandle(3, stmt)
PY
echo
scene "A keyset-driven cursor sees another user's update and delete, not their insert; writes and reads by bookmark" \
    "another user's changes seen through the keyset, a positioned update, and fetching by bookmark."
/usr/bin/python3 - <<'PY'
import ctypes
from demo_odbc import odbc, connect, statement, run
me, other = connect(b"sample"), connect(b"sample")
run(me, b"create table stock (id integer not null primary key, item varchar(20))")
for i, item in enumerate([b"bolts", b"nuts", b"washers", b"screws"], 1):
    run(me, b"insert into stock values (%d, '%s')" % (i, item))
stmt = statement(me)
odbc.SQLSetStmtAttr(stmt, 6, ctypes.c_void_p(1), 0)            # SQL_ATTR_CURSOR_TYPE: keyset-driven
odbc.SQLSetStmtAttr(stmt, 7, ctypes.c_void_p(4), 0)            # SQL_ATTR_CONCURRENCY: by values
odbc.SQLSetStmtAttr(stmt, 27, ctypes.c_void_p(4), 0)           # SQL_ATTR_ROW_ARRAY_SIZE: 4
ids, idlen = (ctypes.c_int * 4)(), (ctypes.c_long * 4)()
items, itemlen = ctypes.create_string_buffer(21 * 4), (ctypes.c_long * 4)()
status, fetched = (ctypes.c_ushort * 4)(), ctypes.c_ulong()
odbc.SQLSetStmtAttr(stmt, 25, status, 0)
odbc.SQLSetStmtAttr(stmt, 26, ctypes.byref(fetched), 0)
odbc.SQLBindCol(stmt, 1, 4, ids, 4, idlen)
odbc.SQLBindCol(stmt, 2, 1, items, 21, itemlen)
assert odbc.SQLExecDirect(stmt, b"select id, item from stock order by id", -3) == 0
def show(label):
    assert odbc.SQLFetchScroll(stmt, 2, ctypes.c_long(0)) == 0     # SQL_FETCH_FIRST
    rows = ["%d %s" % (ids[i], items.raw[21 * i:21 * i + itemlen[i]].decode()) if status[i] != 1 else "(deleted)"
            for i in range(fetched.value)]
    print("    %-38s %s" % (label, "; ".join(rows)))
show("the keyset, read at execute:")
run(other, b"update stock set item = 'hex bolts' where id = 1")
run(other, b"delete from stock where id = 3")
run(other, b"insert into stock values (5, 'rivets')")
show("after the other user's changes:")
# SQLSetPos writes row 4 back through the cursor: the library updates it by its key.
item = b"wing nuts"
ctypes.memmove(ctypes.addressof(items) + 21 * 3, item + b"\0", len(item) + 1)
itemlen[3] = len(item)
assert odbc.SQLSetPos(stmt, 4, 2, 0) == 0                      # SQL_UPDATE, SQL_LOCK_NO_CHANGE
show("after SQLSetPos(4, SQL_UPDATE):")
odbc.SQLFreeHandle(3, stmt)
# SQLBulkOperations: the rows named by the bookmarks of column 0, in their order.
stmt = statement(me)
odbc.SQLSetStmtAttr(stmt, 6, ctypes.c_void_p(1), 0)            # keyset-driven
odbc.SQLSetStmtAttr(stmt, 7, ctypes.c_void_p(2), 0)            # SQL_CONCUR_LOCK
odbc.SQLSetStmtAttr(stmt, 12, ctypes.c_void_p(2), 0)           # SQL_ATTR_USE_BOOKMARKS: variable
odbc.SQLSetStmtAttr(stmt, 27, ctypes.c_void_p(4), 0)
marks, marklen = (ctypes.c_longlong * 4)(), (ctypes.c_long * 4)()
odbc.SQLSetStmtAttr(stmt, 25, status, 0)
odbc.SQLSetStmtAttr(stmt, 26, ctypes.byref(fetched), 0)
odbc.SQLBindCol(stmt, 0, -2, marks, 8, marklen)                # SQL_C_VARBOOKMARK
odbc.SQLBindCol(stmt, 1, 4, ids, 4, idlen)
odbc.SQLBindCol(stmt, 2, 1, items, 21, itemlen)
assert odbc.SQLExecDirect(stmt, b"select id, item from stock order by id", -3) == 0
assert odbc.SQLFetchScroll(stmt, 2, ctypes.c_long(0)) == 0
order = [3, 1, 2, 3]
for i, b in enumerate(order):
    marks[i], marklen[i] = b, 8
assert odbc.SQLBulkOperations(stmt, 7) == 0                    # SQL_FETCH_BY_BOOKMARK
print("    %-38s %s" % ("SQLBulkOperations by bookmarks %s:" % order,
      "; ".join("%d %s" % (ids[i], items.raw[21 * i:21 * i + itemlen[i]].decode()) for i in range(4))))
odbc.SQLFreeHandle(3, stmt)
run(me, b"drop table stock")
PY
echo
scene "A dynamic cursor sees another user's insert at its next move, and with row versions their update" \
    "a cursor that sees inserts and, with row versions, updates made after it was opened."
/usr/bin/python3 - <<'PY'
import ctypes
from demo_odbc import odbc, connect, statement, run
# DYN_CURS_SENSITIVITY=HIGH: the cursor keeps a version of each row it read in KVRRVC.
me = connect(b"sample", b"DYN_CURS_SENSITIVITY=HIGH")
other = connect(b"sample")
run(other, b"create table queue (id integer not null primary key, job varchar(20))")
run(other, b"create table KVRRVC (HCONN char(8) not null, HCURS char(8) not null, "
           b"KEYVER char(32) not null, ROWVER char(32) not null)")
run(other, b"create unique index KVRRVC_KEY on KVRRVC (HCONN, HCURS, KEYVER)")
for i, job in [(10, b"print"), (20, b"mail"), (30, b"backup"), (40, b"report")]:
    run(other, b"insert into queue values (%d, '%s')" % (i, job))
stmt = statement(me)
odbc.SQLSetStmtAttr(stmt, 6, ctypes.c_void_p(2), 0)            # SQL_ATTR_CURSOR_TYPE: dynamic
odbc.SQLSetStmtAttr(stmt, 27, ctypes.c_void_p(2), 0)           # SQL_ATTR_ROW_ARRAY_SIZE: 2
ids, idlen = (ctypes.c_int * 2)(), (ctypes.c_long * 2)()
jobs, joblen = ctypes.create_string_buffer(21 * 2), (ctypes.c_long * 2)()
status, fetched = (ctypes.c_ushort * 2)(), ctypes.c_ulong()
odbc.SQLSetStmtAttr(stmt, 25, status, 0)
odbc.SQLSetStmtAttr(stmt, 26, ctypes.byref(fetched), 0)
odbc.SQLBindCol(stmt, 1, 4, ids, 4, idlen)
odbc.SQLBindCol(stmt, 2, 1, jobs, 21, joblen)
assert odbc.SQLExecDirect(stmt, b"select id, job from queue order by id", -3) == 0
def move(label, orientation, offset=0):
    assert odbc.SQLFetchScroll(stmt, orientation, ctypes.c_long(offset)) == 0, label
    names = {0: "", 2: " (updated)"}
    rows = ["%d %s%s" % (ids[i], jobs.raw[21 * i:21 * i + joblen[i]].decode(), names.get(status[i], ""))
            for i in range(fetched.value)]
    print("    %-46s %s" % (label, "; ".join(rows)))
move("NEXT:", 1)
run(other, b"insert into queue values (25, 'archive')")
run(other, b"update queue set job = 'mail all' where id = 20")
move("the other user inserts 25 and updates 20; NEXT:", 1)
move("PRIOR:", 4)
move("RELATIVE 0 (read again):", 6, 0)
odbc.SQLFreeHandle(3, stmt)
run(other, b"drop table queue")
run(other, b"drop table KVRRVC")
PY
echo
scene "The cursor library at prepare: key columns on request, and what a keyset cursor cannot serve" \
    "key columns added on request, and the error for a cursor type a query cannot support."
/usr/bin/python3 - <<'PY'
import ctypes
from demo_odbc import odbc, connect, statement
dbc = connect(b"sample_ansi")
stmt = statement(dbc)
odbc.SQLSetStmtAttr(stmt, 1054, ctypes.c_void_p(1), 0)         # add the key columns a select list lacks
assert odbc.SQLPrepare(stmt, b"select name from customer", -3) == 0
cols = ctypes.c_short()
odbc.SQLNumResultCols(stmt, ctypes.byref(cols))
described = []
for n in range(1, cols.value + 1):
    name, key = ctypes.create_string_buffer(64), ctypes.c_long()
    odbc.SQLColAttribute(stmt, n, 1011, name, 64, None, None)  # SQL_DESC_NAME
    odbc.SQLColAttribute(stmt, n, 1053, None, 0, None, ctypes.byref(key))
    described.append("%s%s" % (name.value.decode(), " (key)" if key.value else ""))
print("    'select name from customer' with option 1054 returns: " + ", ".join(described))
odbc.SQLFreeHandle(3, stmt)
stmt = statement(dbc)
odbc.SQLSetStmtAttr(stmt, 6, ctypes.c_void_p(1), 0)            # SQL_ATTR_CURSOR_TYPE: keyset-driven
rc = odbc.SQLPrepare(stmt, b"select city, count(*) from customer group by city", -3)
state, native, text = ctypes.create_string_buffer(6), ctypes.c_int(), ctypes.create_string_buffer(256)
odbc.SQLGetDiagRec(3, stmt, 1, state, ctypes.byref(native), text, 256, None)
assert rc == -1 and state.value == b"IM913", (rc, state.value)
print("    a keyset-driven cursor over GROUP BY: %s %s" % (state.value.decode(), text.value.decode()))
odbc.SQLFreeHandle(3, stmt)
PY
echo
scene "iusql lists the tables through the catalog (SQLTables, isql's 'help')" \
    "the catalog functions (SQLTables) behind isql's 'help'."
out=$(echo help | iusql -b -c -d'|' sample 2>&1)
cut -d'|' -f2-4 <<<"$out" | sed 's/^/    /'
if [[ "$out" == *ERROR* ]]; then
    echo "demo failed: iusql could not list the tables" >&2
    exit 1
fi
echo
echo "== What works today: both libraries with every ODBC entry point, environments, connections"
echo "   (SQLDriverConnect, SQLConnect, transactions), configuration from connect strings, odbc.ini"
echo "   and File DSNs, SQLGetInfo, SQLGetTypeInfo and connection attributes, diagnostics and the"
echo "   trace; statements prepared, described and executed with parameters (arrays, data at"
echo "   execution), forward-only fetching into bound columns and with SQLGetData, the catalog"
echo "   calls, descriptors and native SQL, static, keyset-driven, mixed and dynamic cursors scrolled in every"
echo "   direction with rows written back by SQLSetPos, and cursor requests decided at prepare"
echo "   with the tables' key columns found through the catalog."
