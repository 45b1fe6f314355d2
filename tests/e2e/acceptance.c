/* The scrollable-cursor acceptance, as a C application uses the driver through unixODBC with
 * the Driver Manager's cursor library out (SQL_CUR_USE_DRIVER): static, keyset-driven and
 * dynamic cursors scrolled in every direction, SQLSetPos, SQLBulkOperations, optimistic
 * concurrency and what the library refuses, while a second connection in autocommit plays
 * another user.
 *
 *   acceptance DRIVER DATABASE 2|3 column|row
 *
 * DRIVER is the library file, DATABASE a file the program may replace, 2 or 3 the ODBC
 * version the application declares (ODBC 2: SQLSetStmtOption and SQLExtendedFetch), and the
 * rowset of three rows is bound column-wise or row-wise. Prints one line per failed check
 * and exits 1 when any failed. */
#include <sql.h>
#include <sqlext.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Set to the chosen ODBC version in main before either connection is made, since the version must
   be declared on the environment before it can allocate connections. */
static SQLHENV env;
/* me is the application's connection and other the second user's. versioned is opened and closed
   inside rowVersions only, with an extra connection-string attribute. */
static SQLHDBC me, other, versioned;
/* st is the statement under test on me. ost, on the other connection, builds the tables and reads
   or changes rows behind st's open cursor. */
static SQLHSTMT st, ost;
/* odbc3 and rowWise come from argv and steer every helper between the two API generations and the
   two binding layouts; failures counts failed checks and decides the exit code. */
static int odbc3, rowWise, failures;
static const char* driver;
static const char* database;

/* The rowset: three rows of (id, v), bound one way or the other. */
struct Row {
    /* In row-wise binding, column 0 is bound at rows[0].mark with the stride sizeof(struct Row),
       so the driver writes row i's bookmark into rows[i].mark. */
    SQLLEN mark; /* the bookmark column, bound beside the row's own columns */
    SQLLEN markLen;
    SQLINTEGER k;
    SQLLEN kInd;
    SQLCHAR v[21];
    SQLLEN vInd;
};
/* Used only when rowWise. The col*, marks and markLen arrays serve the column-wise layout, while
   status and fetched are shared by both. */
static struct Row rows[3];
static SQLINTEGER colK[3];
static SQLLEN colKInd[3];
static SQLCHAR colV[3][21];
static SQLLEN colVInd[3];
/* One row status per rowset row. In ODBC 3 it and fetched are handed over through statement
   attributes in bindRowset; in ODBC 2 they are filled through SQLExtendedFetch's arguments in
   scroll. */
static SQLUSMALLINT status[3];
static SQLULEN fetched;
static SQLLEN marks[3];
static SQLLEN markLen[3];

/* The prefix names the line, the ODBC version and the binding, so failures from the four runs of
   the same source can be told apart. A failure is only counted and never stops the run. */
static void fail(int line, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    fprintf(stderr, "acceptance.c:%d (ODBC %d, %s-wise): ", line, odbc3 ? 3 : 2, rowWise ? "row" : "column");
    vfprintf(stderr, format, ap);
    fputc('\n', stderr);
    va_end(ap);
    ++failures;
}
/* The do-while(0) wrapper makes CHECK a single statement, so it can stand as the body of an
   unbraced if, as several checks below do. */
#define CHECK(cond, ...)                       \
    do {                                       \
        if (!(cond))                           \
            fail(__LINE__, __VA_ARGS__);       \
    } while (0)

/* The first diagnostic's SQLSTATE of a handle, and all of them for messages. */
static const char* stateOf(SQLSMALLINT type, SQLHANDLE h) {
    /* Static, so each call overwrites the text the previous call returned. Six bytes hold the
       five-character SQLSTATE and its NUL. */
    static SQLCHAR state[6];
    SQLINTEGER native;
    SQLSMALLINT len;
    /* Cleared first, so a handle with no diagnostic record yields "" instead of an older state. */
    state[0] = 0;
    SQLGetDiagRec(type, h, 1, state, &native, NULL, 0, &len);
    return (const char*)state;
}
static int hasState(SQLHSTMT h, const char* wanted) {
    SQLCHAR state[6];
    SQLINTEGER native;
    SQLSMALLINT i, len;
    /* Walks records 1, 2, … until SQLGetDiagRec stops succeeding, so a wanted state counts
       wherever it appears, not only as the first record. */
    for (i = 1; SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, h, i, state, &native, NULL, 0, &len)); ++i)
        if (strcmp((const char*)state, wanted) == 0)
            return 1;
    return 0;
}

/* Closes before executing so a cursor left open on h cannot block the execute, and closes after so
   the next user of h starts clean. A failed statement is a check failure, not an exit. */
static void run(SQLHSTMT h, const char* sql) {
    SQLRETURN rc;
    SQLFreeStmt(h, SQL_CLOSE);
    rc = SQLExecDirect(h, (SQLCHAR*)sql, SQL_NTS);
    CHECK(SQL_SUCCEEDED(rc), "%s: %d %s", sql, rc, stateOf(SQL_HANDLE_STMT, h));
    SQLFreeStmt(h, SQL_CLOSE);
}

/* Drops a table that may not be there: its failure is no fault. */
static void dropIfThere(SQLHSTMT h, const char* table) {
    char sql[128];
    snprintf(sql, sizeof sql, "drop table %s", table);
    SQLFreeStmt(h, SQL_CLOSE);
    /* The return code is ignored on purpose: the table may not exist. */
    SQLExecDirect(h, (SQLCHAR*)sql, SQL_NTS);
    SQLFreeStmt(h, SQL_CLOSE);
}

/* Connections exist only to run the tests, so any connection failure exits at once with 1. */
static SQLHDBC connectTo(const char* extra) {
    SQLHDBC dbc;
    char in[1024];
    SQLRETURN rc;
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    /* Set before connecting, because the Driver Manager reads the cursor-library choice when the
       connection is made. */
    SQLSetConnectAttr(dbc, SQL_ATTR_ODBC_CURSORS, (SQLPOINTER)SQL_CUR_USE_DRIVER, 0);
    /* extra is appended verbatim, so a caller's addition must begin with ";". CREATEDATABASE=1
       lets the first connection create the file that main removed. */
    snprintf(in, sizeof in, "DRIVER={%s};CREATEDATABASE=1;DATABASENAME=%s%s", driver, database, extra);
    rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        fprintf(stderr, "connect failed: %s\n", stateOf(SQL_HANDLE_DBC, dbc));
        exit(1);
    }
    return dbc;
}

/* ---- the application's statement ----------------------------------------------------- */

static void setOption(SQLINTEGER attr, SQLUSMALLINT option, SQLULEN value) {
    /* Callers pass both the ODBC 3 attribute and the ODBC 2 option for the same setting; the
       version picks which call is made. */
    if (odbc3)
        SQLSetStmtAttr(st, attr, (SQLPOINTER)value, 0);
    else
        SQLSetStmtOption(st, option, value);
}

static void bindRowset(void) {
    if (rowWise) {
        /* The struct size is the row stride: the driver finds row i at the bound address plus i ×
           sizeof(struct Row), starting from rows[0]'s members. */
        setOption(SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_TYPE, sizeof(struct Row));
        SQLBindCol(st, 1, SQL_C_SLONG, &rows[0].k, 0, &rows[0].kInd);
        SQLBindCol(st, 2, SQL_C_CHAR, rows[0].v, sizeof rows[0].v, &rows[0].vInd);
    } else {
        /* Column-wise binding takes each array's start address, with colV's element size of 21 as
           the buffer length of one value. */
        setOption(SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_TYPE, SQL_BIND_BY_COLUMN);
        SQLBindCol(st, 1, SQL_C_SLONG, colK, 0, colKInd);
        SQLBindCol(st, 2, SQL_C_CHAR, colV, sizeof colV[0], colVInd);
    }
    /* ODBC 2 has no such attributes; scroll passes status and a count to SQLExtendedFetch instead. */
    if (odbc3) {
        SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    }
}

/* The accessors hide the layout, so the tests read and write rowset row i (0-based) the same way
   in both modes. */
static SQLINTEGER* keyAt(int i) { return rowWise ? &rows[i].k : &colK[i]; }
static SQLLEN* keyLenAt(int i) { return rowWise ? &rows[i].kInd : &colKInd[i]; }
static SQLLEN* markAt(int i) { return rowWise ? &rows[i].mark : &marks[i]; }
/* SQLBulkOperations reads its bookmarks from the buffers bound to column 0. For example,
   setMarks(3, 1, 2) makes rowset row 0 address the row whose bookmark is 3, with each length set
   to sizeof(SQLLEN). */
static void setMarks(SQLLEN a, SQLLEN b, SQLLEN c) {
    SQLLEN values[3];
    int i;
    values[0] = a, values[1] = b, values[2] = c;
    for (i = 0; i < 3; ++i) {
        *markAt(i) = values[i];
        if (rowWise)
            rows[i].markLen = sizeof(SQLLEN);
        else
            markLen[i] = sizeof(SQLLEN);
    }
}
/* Whether the key column is written by SQLSetPos and SQLBulkOperations. */
static void writeKeys(int yes) {
    /* SQL_COLUMN_IGNORE in a length/indicator makes SQLSetPos and SQLBulkOperations leave that
       column out. A value of 0 puts the key back into play. */
    int i;
    for (i = 0; i < 3; ++i)
        *keyLenAt(i) = yes ? 0 : SQL_COLUMN_IGNORE;
}
static SQLCHAR* valueAt(int i) { return rowWise ? rows[i].v : colV[i]; }
static SQLLEN* valueLenAt(int i) { return rowWise ? &rows[i].vInd : &colVInd[i]; }

/* Sentinels: key -1, value "-", status 9 and fetched 99. A buffer the next fetch does not write
   keeps its sentinel, and keys() prints "-" for it. */
static void clearRowset(void) {
    int i;
    for (i = 0; i < 3; ++i) {
        *keyAt(i) = -1;
        strcpy((char*)valueAt(i), "-");
        status[i] = 9;
    }
    fetched = 99;
}

/* "k1 k2 k3": "-" for a row the fetch left alone, "k=value" when the value is not "v<k>". */
static const char* keys(void) {
    /* Static, so each call rebuilds the same text. For example, keys 4, a row left alone, and 6
       holding "theirs" give "4 - 6=theirs". The longest entry, "%d=%s" with an 11-character int
       and a 20-character value, takes 32 bytes, so three entries and two blanks fit in 128. */
    static char out[128];
    int i;
    out[0] = 0;
    for (i = 0; i < 3; ++i) {
        char one[96], expect[24];
        /* -1 is still clearRowset's sentinel, so the fetch did not write this row. */
        if (*keyAt(i) == -1) {
            snprintf(one, sizeof one, "-");
        } else {
            snprintf(expect, sizeof expect, "v%d", (int)*keyAt(i));
            if (strcmp(expect, (const char*)valueAt(i)) == 0)
                snprintf(one, sizeof one, "%d", (int)*keyAt(i));
            else
                snprintf(one, sizeof one, "%d=%s", (int)*keyAt(i), (const char*)valueAt(i));
        }
        strcat(out, i ? " " : "");
        strcat(out, one);
    }
    return out;
}
/* Each status becomes one digit using the ODBC values: 0 success, 1 deleted, 2 updated, 3 no row,
   4 added, 5 error. So "252" reads updated, error, updated. */
static const char* statuses(void) {
    static char out[4];
    int i;
    for (i = 0; i < 3; ++i)
        out[i] = (char)('0' + status[i]);
    out[3] = 0;
    return out;
}

/* The rowset is cleared before every fetch, so each check sees only what this fetch wrote. */
static SQLRETURN scroll(SQLSMALLINT orientation, SQLLEN offset) {
    clearRowset();
    if (odbc3)
        return SQLFetchScroll(st, orientation, offset);
    {
        /* The count is copied to fetched even when the call returns SQL_NO_DATA, so in ODBC 2
           fetched can fall to 0 there. */
        SQLULEN got = 0;
        SQLRETURN rc = SQLExtendedFetch(st, orientation, offset, &got, status);
        fetched = got;
        return rc;
    }
}

/* The table t afresh: rows 1..n with v = "v<id>". */
static void fillTable(int n) {
    char sql[128];
    int i;
    dropIfThere(ost, "t");
    run(ost, "create table t (id integer not null primary key, v varchar(20))");
    for (i = 1; i <= n; ++i) {
        snprintf(sql, sizeof sql, "insert into t values (%d, 'v%d')", i, i);
        run(ost, sql);
    }
}

/* A cursor of the type and concurrency over t with the rowset bound. */
static SQLRETURN openCursor(SQLULEN type, SQLULEN concurrency, int bookmarks) {
    /* Closing and unbinding first keeps the previous test's bindings, column 0 included, from
       carrying over. The options take effect at the following SQLExecDirect. */
    SQLFreeStmt(st, SQL_CLOSE);
    SQLFreeStmt(st, SQL_UNBIND);
    setOption(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_TYPE, type);
    setOption(SQL_ATTR_CONCURRENCY, SQL_CONCURRENCY, concurrency);
    setOption(SQL_ATTR_ROW_ARRAY_SIZE, SQL_ROWSET_SIZE, 3);
    /* Bookmarks are variable-length in ODBC 3 (SQL_UB_VARIABLE with SQL_C_VARBOOKMARK) and fixed
       in ODBC 2 (SQL_UB_ON with SQL_C_BOOKMARK). */
    setOption(SQL_ATTR_USE_BOOKMARKS, SQL_USE_BOOKMARKS,
              bookmarks ? (odbc3 ? SQL_UB_VARIABLE : SQL_UB_ON) : SQL_UB_OFF);
    bindRowset();
    if (bookmarks) {
        SQLSMALLINT type = odbc3 ? SQL_C_VARBOOKMARK : SQL_C_BOOKMARK;
        if (rowWise)
            SQLBindCol(st, 0, type, &rows[0].mark, sizeof rows[0].mark, &rows[0].markLen);
        else
            SQLBindCol(st, 0, type, marks, sizeof marks[0], markLen);
    }
    /* The order by id makes rowset positions follow the keys, which every expected keys string
       relies on. */
    return SQLExecDirect(st, (SQLCHAR*)"select id, v from t order by id", SQL_NTS);
}

static SQLLEN rowCount(void) {
    /* -2 shows up in a message when SQLRowCount did not write n. */
    SQLLEN n = -2;
    SQLRowCount(st, &n);
    return n;
}

/* The value the other user reads for a key, "" when the row is gone. */
static const char* otherReads(int id) {
    /* Static: each call overwrites the previous result. The checks that call it twice finish the
       first strcmp before the second call. */
    static SQLCHAR v[21];
    SQLLEN ind = 0;
    char sql[64];
    snprintf(sql, sizeof sql, "select v from t where id = %d", id);
    SQLFreeStmt(ost, SQL_CLOSE);
    SQLExecDirect(ost, (SQLCHAR*)sql, SQL_NTS);
    SQLBindCol(ost, 1, SQL_C_CHAR, v, sizeof v, &ind);
    /* Anything but SQL_SUCCESS, including no row, returns "". */
    if (SQLFetch(ost) != SQL_SUCCESS)
        v[0] = 0;
    SQLFreeStmt(ost, SQL_CLOSE);
    /* Unbinding keeps ost's later statements from writing into v. */
    SQLFreeStmt(ost, SQL_UNBIND);
    return (const char*)v;
}

static void setValue(int i, const char* value) {
    /* SQL_NTS makes the driver take the length from the NUL; the value must fit in 20 characters. */
    strcpy((char*)valueAt(i), value);
    *valueLenAt(i) = SQL_NTS;
}

/* ---- 1. every orientation on static and keyset-driven cursors --------------------------- */

struct Step {
    /* One fetch with the return code, rows-fetched count and keys string it must produce. */
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    SQLULEN fetched;
    const char* keys;
};

static void scrollTenRows(SQLULEN type) {
    /* Traced with a rowset of 3 over 10 rows: PRIOR from row 8 starts at 5; ABSOLUTE -2 starts at
       row 9 and leaves the third slot empty with 2 fetched; RELATIVE -2 from row 9 starts at 7;
       ABSOLUTE 0 and 11 and PRIOR from the first rowset give no data; NEXT after that starts again
       at row 1. */
    static const struct Step steps[] = {
        {SQL_FETCH_LAST, 0, SQL_SUCCESS, 3, "8 9 10"}, /* as the first call */
        {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 3, "1 2 3"},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 3, "4 5 6"},
        {SQL_FETCH_LAST, 0, SQL_SUCCESS, 3, "8 9 10"},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 3, "5 6 7"},
        {SQL_FETCH_ABSOLUTE, 5, SQL_SUCCESS, 3, "5 6 7"},
        {SQL_FETCH_ABSOLUTE, -2, SQL_SUCCESS, 2, "9 10 -"},
        {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, 3, "7 8 9"},
        {SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0, "- - -"},
        {SQL_FETCH_ABSOLUTE, 11, SQL_NO_DATA, 0, "- - -"},
        {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 3, "1 2 3"},
        {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, "- - -"},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 3, "1 2 3"},
    };
    size_t i;
    SQLRETURN rc;
    fillTable(10);
    rc = openCursor(type, SQL_CONCUR_READ_ONLY, 1);
    CHECK(rc == SQL_SUCCESS, "open type %d: %d %s", (int)type, rc, stateOf(SQL_HANDLE_STMT, st));
    for (i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const struct Step* s = &steps[i];
        rc = scroll(s->orientation, s->offset);
        CHECK(rc == s->rc, "type %d step %d: rc %d", (int)type, (int)i, rc);
        CHECK(strcmp(keys(), s->keys) == 0, "type %d step %d: rows %s, not %s", (int)type, (int)i, keys(), s->keys);
        /* Without rows the rows-fetched buffer is left as it was. */
        if (rc != SQL_NO_DATA)
            CHECK(fetched == s->fetched, "type %d step %d: %lu fetched", (int)type, (int)i, (unsigned long)fetched);
        /* Only a partial rowset reports its unused third row as SQL_ROW_NOROW. */
        if (s->fetched == 2)
            CHECK(status[2] == SQL_ROW_NOROW, "type %d step %d: status %s", (int)type, (int)i, statuses());
    }
    /* By bookmark: the bookmark of row 4 from column 0, and an offset of 1. */
    rc = scroll(SQL_FETCH_ABSOLUTE, 4);
    /* The check expects the bookmark of row 4 to be 4. */
    CHECK(rc == SQL_SUCCESS && *markAt(0) == 4, "bookmark of row 4: %ld", (long)*markAt(0));
    if (odbc3) {
        /* ODBC 3 fetches at the bookmark given through FETCH_BOOKMARK_PTR plus offset 1, and ODBC
           2 takes row 5's own bookmark as the offset. Both should land on 5 6 7. */
        SQLLEN mark = *markAt(0);
        SQLSetStmtAttr(st, SQL_ATTR_FETCH_BOOKMARK_PTR, &mark, 0);
        rc = scroll(SQL_FETCH_BOOKMARK, 1);
    } else {
        rc = scroll(SQL_FETCH_BOOKMARK, *markAt(1));
    }
    CHECK(rc == SQL_SUCCESS && strcmp(keys(), "5 6 7") == 0, "by bookmark: %d %s", rc, keys());
    /* A keyset cursor's row count is expected to be the size of its keyset, here the 10 rows. */
    if (type == SQL_CURSOR_KEYSET_DRIVEN)
        CHECK(rowCount() == 10, "keyset row count %ld", (long)rowCount());
}

/* ---- 2. another user's changes ------------------------------------------------------------ */

static void otherUsersChanges(void) {
    /* The keyset cursor should show the deleted row 5 as a hole left untouched with a deleted
       status, show row 6's new value, and miss the inserted row 11. The dynamic cursor should show
       row 4's delete-and-reinsert and the new row 0 ahead of it. */
    SQLRETURN rc;
    fillTable(10);
    rc = openCursor(SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, 0);
    CHECK(rc == SQL_SUCCESS, "open keyset: %s", stateOf(SQL_HANDLE_STMT, st));
    CHECK(rowCount() == 10, "keyset row count %ld", (long)rowCount());
    run(ost, "delete from t where id = 5");
    run(ost, "update t set v = 'theirs' where id = 6");
    run(ost, "insert into t values (11, 'v11')");
    rc = scroll(SQL_FETCH_ABSOLUTE, 4);
    CHECK(rc == SQL_SUCCESS, "keyset absolute 4: %d", rc);
    CHECK(strcmp(keys(), "4 - 6=theirs") == 0, "keyset sees %s", keys());
    CHECK(status[1] == SQL_ROW_DELETED, "deleted row status %s", statuses());
    rc = scroll(SQL_FETCH_LAST, 0);
    CHECK(strcmp(keys(), "8 9 10") == 0, "keyset LAST %s: the insert is not seen", keys());

    fillTable(10);
    rc = openCursor(SQL_CURSOR_DYNAMIC, SQL_CONCUR_READ_ONLY, 0);
    CHECK(rc == SQL_SUCCESS, "open dynamic: %s", stateOf(SQL_HANDLE_STMT, st));
    rc = scroll(SQL_FETCH_NEXT, 0);
    CHECK(strcmp(keys(), "1 2 3") == 0, "dynamic first %s", keys());
    run(ost, "delete from t where id = 4");
    run(ost, "insert into t values (0, 'v0')");
    run(ost, "insert into t values (4, 'back')");
    rc = scroll(SQL_FETCH_NEXT, 0);
    CHECK(rc == SQL_SUCCESS && strcmp(keys(), "4=back 5 6") == 0, "dynamic NEXT sees %s", keys());
    rc = scroll(SQL_FETCH_FIRST, 0);
    CHECK(strcmp(keys(), "0 1 2") == 0, "dynamic FIRST sees %s", keys());
}

/* ---- 3. SQLSetPos -------------------------------------------------------------------------- */

static void setPos(void) {
    /* SQLSetPos numbers rowset rows from 1 while valueAt counts from 0, so SQLSetPos row 2 is
       valueAt(1) and status[1]. Row number 0 means every row. */
    SQLRETURN rc;
    SQLCHAR v[21];
    SQLLEN ind;
    SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED};
    fillTable(10);
    rc = openCursor(SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0);
    CHECK(rc == SQL_SUCCESS, "open keyset lock: %s", stateOf(SQL_HANDLE_STMT, st));
    rc = scroll(SQL_FETCH_FIRST, 0);
    rc = SQLSetPos(st, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE);
    CHECK(rc == SQL_SUCCESS, "position 2: %s", stateOf(SQL_HANDLE_STMT, st));
    rc = SQLGetData(st, 2, SQL_C_CHAR, v, sizeof v, &ind);
    CHECK(rc == SQL_SUCCESS && strcmp((const char*)v, "v2") == 0, "SQLGetData on row 2: %d %s", rc, v);

    setValue(1, "mine");
    rc = SQLSetPos(st, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    CHECK(rc == SQL_SUCCESS, "update 2: %s", stateOf(SQL_HANDLE_STMT, st));
    CHECK(status[1] == SQL_ROW_UPDATED, "update 2 status %s", statuses());
    CHECK(strcmp(otherReads(2), "mine") == 0, "the other reads %s", otherReads(2));

    run(ost, "update t set v = 'theirs' where id = 2");
    rc = SQLSetPos(st, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
    CHECK(rc == SQL_SUCCESS && strcmp((const char*)valueAt(1), "theirs") == 0, "refresh 2: %d %s", rc,
          (const char*)valueAt(1));

    rc = SQLSetPos(st, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE);
    CHECK(rc == SQL_SUCCESS && status[2] == SQL_ROW_DELETED, "delete 3: %d %s", rc, statuses());
    CHECK(otherReads(3)[0] == 0, "row 3 still there");

    /* SQL_ATTR_ROW_OPERATION_PTR is set only in ODBC 3 and is reset to NULL afterwards, so later
       SQLSetPos calls on st act on every row again. */
    if (odbc3) {
        /* Every row, with row 2 ignored: rows 1 (and 3, deleted) pass, row 2 stays. */
        SQLSetStmtAttr(st, SQL_ATTR_ROW_OPERATION_PTR, operations, 0);
        setValue(0, "all");
        setValue(1, "ignored");
        rc = SQLSetPos(st, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        CHECK(SQL_SUCCEEDED(rc), "update every row: %d %s", rc, stateOf(SQL_HANDLE_STMT, st));
        CHECK(strcmp(otherReads(1), "all") == 0 && strcmp(otherReads(2), "theirs") == 0, "row 2 touched: %s",
              otherReads(2));
        SQLSetStmtAttr(st, SQL_ATTR_ROW_OPERATION_PTR, NULL, 0);
    }
}

/* ---- 4. SQLBulkOperations ------------------------------------------------------------------ */

static void bulkOperations(void) {
    /* Called only in ODBC 3. SQL_ADD inserts the three buffered rows as keys 20..22, and reopening
       should show a keyset of 10 + 3 = 13. */
    SQLRETURN rc;
    int i;
    fillTable(10);
    rc = openCursor(SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 1);
    CHECK(rc == SQL_SUCCESS, "open for bulk: %s", stateOf(SQL_HANDLE_STMT, st));
    rc = scroll(SQL_FETCH_FIRST, 0);
    for (i = 0; i < 3; ++i) {
        *keyAt(i) = 20 + i;
        setValue(i, "added");
    }
    rc = SQLBulkOperations(st, SQL_ADD);
    CHECK(rc == SQL_SUCCESS, "SQL_ADD: %d %s", rc, stateOf(SQL_HANDLE_STMT, st));
    CHECK(strcmp(statuses(), "444") == 0, "SQL_ADD statuses %s", statuses());
    rc = openCursor(SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 1);
    CHECK(rowCount() == 13, "after the add %ld rows", (long)rowCount());

    /* Update and delete by bookmarks 3, 1, 2 of rows 1-3; the key column is not written. */
    rc = scroll(SQL_FETCH_FIRST, 0);
    /* Rowset row i carries bookmark marks[i] and value "for…", so "for3" must reach the row with
       bookmark 3. The keys are ignored so the ids stay as they are. */
    setMarks(3, 1, 2);
    writeKeys(0);
    setValue(0, "for3");
    setValue(1, "for1");
    setValue(2, "for2");
    rc = SQLBulkOperations(st, SQL_UPDATE_BY_BOOKMARK);
    CHECK(rc == SQL_SUCCESS && strcmp(statuses(), "222") == 0, "update by bookmark: %d %s %s", rc, statuses(),
          stateOf(SQL_HANDLE_STMT, st));
    CHECK(strcmp(otherReads(3), "for3") == 0 && strcmp(otherReads(1), "for1") == 0, "updated rows read %s %s",
          otherReads(3), otherReads(1));

    rc = scroll(SQL_FETCH_ABSOLUTE, 4);
    /* The buffers still ignore the keys from the update. The rows with bookmarks 6, 4 and 5 go,
       and each status should read 1. */
    setMarks(6, 4, 5);
    rc = SQLBulkOperations(st, SQL_DELETE_BY_BOOKMARK);
    CHECK(rc == SQL_SUCCESS && strcmp(statuses(), "111") == 0, "delete by bookmark: %d %s", rc, statuses());
    CHECK(otherReads(4)[0] == 0 && otherReads(6)[0] == 0, "deleted rows still there");

    /* Fetch by bookmark: in the bookmarks' order, a row the other deleted marked deleted. */
    rc = scroll(SQL_FETCH_ABSOLUTE, 7);
    run(ost, "delete from t where id = 8");
    setMarks(9, 7, 8);
    /* The key indicators are set back from SQL_COLUMN_IGNORE before fetching. Rows come back in
       bookmark order 9, 7, 8, with 8 marked deleted after the other's delete. */
    writeKeys(1);
    clearRowset();
    rc = SQLBulkOperations(st, SQL_FETCH_BY_BOOKMARK);
    CHECK(rc == SQL_SUCCESS, "fetch by bookmark: %d %s", rc, stateOf(SQL_HANDLE_STMT, st));
    CHECK(strcmp(keys(), "9 7 -") == 0 && strcmp(statuses(), "001") == 0, "fetch by bookmark %s %s", keys(),
          statuses());
}

/* ---- 5. optimistic concurrency and row versions -------------------------------------------- */

static void valuesConcurrency(void) {
    SQLRETURN rc;
    /* The update-conflict SQLSTATE the checks expect differs by ODBC version. */
    const char* conflict = odbc3 ? "01001" : "01S03";
    fillTable(10);
    rc = openCursor(SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 1);
    CHECK(rc == SQL_SUCCESS, "open values: %s", stateOf(SQL_HANDLE_STMT, st));
    rc = scroll(SQL_FETCH_FIRST, 0);
    run(ost, "update t set v = 'theirs' where id = 2");
    setValue(1, "mine");
    rc = SQLSetPos(st, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    CHECK(rc == SQL_ERROR && hasState(st, conflict), "conflict on row 2: %d %s", rc, stateOf(SQL_HANDLE_STMT, st));
    CHECK(status[1] == SQL_ROW_ERROR, "row 2 status %s", statuses());
    CHECK(strcmp(otherReads(2), "theirs") == 0, "row 2 changed to %s", otherReads(2));

    /* Every row, after a new fetch: row 2 changed under it again. */
    rc = scroll(SQL_FETCH_FIRST, 0);
    run(ost, "update t set v = 'again' where id = 2");
    setValue(0, "mine");
    setValue(1, "mine");
    setValue(2, "mine");
    /* Row number 0 updates every row, and only row 2 changed since the fetch. The check expects
       success with info, row 2 in error and the others updated. */
    rc = SQLSetPos(st, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    /* Some rows of many changed: ODBC 2 names that (01S04), ODBC 3 the conflict. */
    CHECK(rc == SQL_SUCCESS_WITH_INFO && hasState(st, odbc3 ? "01001" : "01S04"), "every row: %d %s", rc,
          stateOf(SQL_HANDLE_STMT, st));
    CHECK(strcmp(statuses(), "252") == 0, "every row statuses %s", statuses());

    /* The bulk-update conflict is tested only in ODBC 3: bookmarks 4, 5, 6, with row 5 changed by
       the other after the fetch. */
    if (odbc3) {
        int i;
        rc = scroll(SQL_FETCH_ABSOLUTE, 4);
        run(ost, "update t set v = 'theirs' where id = 5");
        setMarks(4, 5, 6);
        writeKeys(0);
        for (i = 0; i < 3; ++i)
            setValue(i, "bybm");
        rc = SQLBulkOperations(st, SQL_UPDATE_BY_BOOKMARK);
        CHECK(rc == SQL_SUCCESS_WITH_INFO && strcmp(statuses(), "252") == 0, "conflict by bookmark: %d %s", rc,
              statuses());
        CHECK(strcmp(otherReads(5), "theirs") == 0, "row 5 changed to %s", otherReads(5));
    }
}

static void rowVersions(void) {
    SQLHSTMT vs;
    SQLRETURN rc;
    SQLINTEGER k[3];
    SQLLEN kInd[3];
    /* Table t is refilled here and later queried by refusals. */
    fillTable(10);
    dropIfThere(ost, "KVRRVC");
    /* No unique index: the other user can put a second line beside one of ours. */
    run(ost, "create table KVRRVC (HCONN char(8) not null, HCURS char(8) not null, "
             "KEYVER char(32) not null, ROWVER char(32) not null)");
    /* A third connection with its own connection-string addition, freed at the end of this test. */
    versioned = connectTo(";DYN_CURS_SENSITIVITY=HIGH");
    SQLAllocHandle(SQL_HANDLE_STMT, versioned, &vs);
    if (odbc3) {
        SQLSetStmtAttr(vs, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0);
        SQLSetStmtAttr(vs, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0);
    } else {
        SQLSetStmtOption(vs, SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC);
        SQLSetStmtOption(vs, SQL_ROWSET_SIZE, 3);
    }
    SQLBindCol(vs, 1, SQL_C_SLONG, k, 0, kInd);
    rc = SQLExecDirect(vs, (SQLCHAR*)"select id from t order by id", SQL_NTS);
    CHECK(rc == SQL_SUCCESS, "open versioned: %s", stateOf(SQL_HANDLE_STMT, vs));
    /* The ODBC 2 fetch passes NULL for both the count and the status array. */
    rc = odbc3 ? SQLFetchScroll(vs, SQL_FETCH_FIRST, 0) : SQLExtendedFetch(vs, SQL_FETCH_FIRST, 0, NULL, NULL);
    CHECK(rc == SQL_SUCCESS, "first versioned fetch: %d %s", rc, stateOf(SQL_HANDLE_STMT, vs));
    /* The other user doubles every line of KVRRVC. A RELATIVE 0 fetch re-reads the same rowset and
       is expected to fail with a general error. */
    run(ost, "insert into KVRRVC select * from KVRRVC");
    rc = odbc3 ? SQLFetchScroll(vs, SQL_FETCH_RELATIVE, 0) : SQLExtendedFetch(vs, SQL_FETCH_RELATIVE, 0, NULL, NULL);
    CHECK(rc == SQL_ERROR && hasState(vs, odbc3 ? "HY000" : "S1000"), "duplicated line: %d %s", rc,
          stateOf(SQL_HANDLE_STMT, vs));
    /* The statement is freed before its connection is disconnected, as the handles require. */
    SQLFreeHandle(SQL_HANDLE_STMT, vs);
    SQLDisconnect(versioned);
    SQLFreeHandle(SQL_HANDLE_DBC, versioned);
}

/* ---- 6. what the library cannot key --------------------------------------------------------- */

static void refusals(void) {
    SQLRETURN rc;
    /* Starts at 0, so a get that writes nothing fails the check. */
    SQLULEN type = 0;
    dropIfThere(ost, "nokey");
    run(ost, "create table nokey (a integer, b varchar(10))");
    run(ost, "insert into nokey values (1, 'x')");
    SQLFreeStmt(st, SQL_CLOSE);
    SQLFreeStmt(st, SQL_UNBIND);
    setOption(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    setOption(SQL_ATTR_CONCURRENCY, SQL_CONCURRENCY, SQL_CONCUR_READ_ONLY);
    setOption(SQL_ATTR_USE_BOOKMARKS, SQL_USE_BOOKMARKS, SQL_UB_OFF);
    rc = SQLExecDirect(st, (SQLCHAR*)"select a, b from nokey", SQL_NTS);
    /* A keyset cursor over the key-less table nokey is expected to open with a warning that an
       option changed (01S02) and to read back as static. */
    CHECK(rc == SQL_SUCCESS_WITH_INFO && hasState(st, "01S02"), "key-less keyset: %d %s", rc,
          stateOf(SQL_HANDLE_STMT, st));
    if (odbc3)
        SQLGetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, &type, 0, NULL);
    else
        SQLGetStmtOption(st, SQL_CURSOR_TYPE, &type);
    CHECK(type == SQL_CURSOR_STATIC, "key-less keyset became %lu", (unsigned long)type);

    SQLFreeStmt(st, SQL_CLOSE);
    /* The cursor type is set again because the previous open changed it to static. */
    setOption(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    rc = SQLExecDirect(st, (SQLCHAR*)"select v, count(*) from t group by v", SQL_NTS);
    CHECK(rc == SQL_ERROR && hasState(st, "IM913"), "keyset over GROUP BY: %d %s", rc, stateOf(SQL_HANDLE_STMT, st));
}

int main(int argc, char** argv) {
    /* A usage error exits 2, apart from the 1 that means failed checks. */
    if (argc != 5) {
        fprintf(stderr, "usage: acceptance DRIVER DATABASE 2|3 column|row\n");
        return 2;
    }
    driver = argv[1];
    database = argv[2];
    /* Anything but "3" means ODBC 2, and anything but "row" means column-wise. */
    odbc3 = strcmp(argv[3], "3") == 0;
    rowWise = strcmp(argv[4], "row") == 0;
    /* Removes the database file so every run starts on an empty database; connectTo's
       CREATEDATABASE=1 makes it anew. */
    remove(database);
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(odbc3 ? SQL_OV_ODBC3 : SQL_OV_ODBC2), 0);
    me = connectTo("");
    other = connectTo("");
    SQLAllocHandle(SQL_HANDLE_STMT, me, &st);
    SQLAllocHandle(SQL_HANDLE_STMT, other, &ost);

    /* Each test rebuilds the tables it reads, so one test's changes do not carry into the next. */
    scrollTenRows(SQL_CURSOR_STATIC);
    scrollTenRows(SQL_CURSOR_KEYSET_DRIVEN);
    otherUsersChanges();
    setPos();
    if (odbc3)
        bulkOperations();
    valuesConcurrency();
    rowVersions();
    refusals();

    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLFreeHandle(SQL_HANDLE_STMT, ost);
    SQLDisconnect(me);
    SQLDisconnect(other);
    SQLFreeHandle(SQL_HANDLE_DBC, me);
    SQLFreeHandle(SQL_HANDLE_DBC, other);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    printf("%s: %d failures\n", failures == 0 ? "ok" : "FAILED", failures);
    return failures == 0 ? 0 : 1;
}
