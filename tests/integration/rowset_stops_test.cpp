// A rowset operation is one call, through unixODBC in both libraries: SQLSetPos (SQL_UPDATE,
// SQL_DELETE, SQL_ADD) and SQLBulkOperations (SQL_ADD, SQL_UPDATE_BY_BOOKMARK) over a rowset
// of many rows, stopped part-way by SQLCancel, the query timeout, a guard trigger's
// RAISE(ROLLBACK), a file past the process's file-size limit or a lock another connection
// holds, in autocommit and in manual commit. The row status array, SQLRowCount and the records must say exactly what a second
// connection then reads from the file. The lock of SQL_CONCUR_LOCK writes no row and fires
// no trigger; a positioned update fires its trigger once a row.
#include <gtest/gtest.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/integration/cursor_fixture.h"

namespace {

using curtest::AllDiags;
using curtest::OtherUser;
using curtest::SetAttr;
using curtest::SetPtr;
using itest::kLibs;
using itest::LateCancel;
using itest::FileSizeLimit;
using itest::Lib;

constexpr int kRows = 40;       // rows of the rowset
constexpr int kGuardRow = 25;   // the row (from 1) whose value the guard refuses
constexpr SQLINTEGER kAddBase = 1000;  // added keys start past it and past the rows filled

enum class Op { SetPosUpdate, SetPosDelete, SetPosAdd, BulkAdd, BulkUpdate };
enum class Stop { Cancel, Timeout, Guard, Disk, Lock };

const char* Name(Op op) {
    switch (op) {
    case Op::SetPosUpdate: return "SQLSetPos(SQL_UPDATE)";
    case Op::SetPosDelete: return "SQLSetPos(SQL_DELETE)";
    case Op::SetPosAdd: return "SQLSetPos(SQL_ADD)";
    case Op::BulkAdd: return "SQLBulkOperations(SQL_ADD)";
    default: return "SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK)";
    }
}
bool Adds(Op op) { return op == Op::SetPosAdd || op == Op::BulkAdd; }

// The triggers of each stop: a slow one for the stops that must land part-way (a join of
// 600 x 600 rows a row written), a guard whose RAISE(ROLLBACK) ends the transaction at row
// kGuardRow, or 80 KB written into another table a row, more than the engine's page cache
// holds before the last row, to meet the file-size limit part-way.
std::vector<std::string> Schema(Stop stop) {
    std::vector<std::string> sql = {"CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(20))",
                                    "CREATE TABLE spin (n INTEGER)", "CREATE TABLE fill (b VARCHAR(20000))"};
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
        const std::string head = std::string(" ") + event + " ON t ";
        switch (stop) {
        case Stop::Cancel:
        case Stop::Timeout:
            sql.push_back("CREATE TRIGGER slow_" + std::string(event) + " AFTER" + head +
                          "BEGIN INSERT INTO fill (b) SELECT count(*) FROM spin a, spin b; END");
            break;
        case Stop::Guard: {
            const std::string when = std::string(event) == "DELETE" ? "OLD.id = 25" : "NEW.v = 'boom'";
            sql.push_back("CREATE TRIGGER guard_" + std::string(event) + " BEFORE" + head + "WHEN " + when +
                          " BEGIN SELECT RAISE(ROLLBACK, 'guard'); END");
            break;
        }
        case Stop::Disk:
            sql.push_back("CREATE TRIGGER fat_" + std::string(event) + " AFTER" + head +
                          "BEGIN INSERT INTO fill (b) SELECT REPEAT('x', 16000) FROM spin WHERE n <= 5; END");
            break;
        case Stop::Lock:
            break;
        }
    }
    return sql;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What one operation answered.
struct Outcome {
    SQLRETURN rc = 0;
    std::vector<SQLUSMALLINT> status;
    SQLLEN rowCount = -1;
    std::string diags;
    bool committed = true;  // manual commit: the application's commit after it succeeded
};

// The table t as id -> v, read by another connection.
std::map<int, std::string> FileRows(const curtest::Session& s) {
    OtherUser other(s);
    std::map<int, std::string> rows;
    EXPECT_EQ(curtest::ExecOn(s.lib.wide, other.stmt, "SELECT id, v FROM t"), SQL_SUCCESS) << AllDiags(other.stmt);
    SQLINTEGER id = 0;
    char v[21] = {};
    SQLLEN idInd = 0, vInd = 0;
    SQLBindCol(other.stmt, 1, SQL_C_SLONG, &id, 0, &idInd);
    SQLBindCol(other.stmt, 2, SQL_C_CHAR, v, sizeof v, &vInd);
    while (SQLFetch(other.stmt) == SQL_SUCCESS)
        rows[id] = vInd == SQL_NULL_DATA ? "null" : v;
    return rows;
}

// Runs op over a keyset-driven rowset of `rows` rows of a fresh table, stopped by stop, in
// the commit mode; in manual commit the application then commits. Without triggers the rows
// are short, and a stop finds the operation between two rows more often than inside one.
Outcome RunCase(const Lib& lib, Op op, Stop stop, bool autocommit, const std::string& stem, int rows = kRows,
                bool triggers = true, int cancelAfterMs = 300) {
    const int kRows = rows;
    std::vector<std::string> schema = Schema(stop);
    if (!triggers) {
        // A short trigger a row, far fewer steps than the server's stop checks come at.
        schema.resize(3);
        for (const char* event : {"INSERT", "UPDATE"})
            schema.push_back(std::string("CREATE TRIGGER short_") + event + " AFTER " + event +
                             " ON t BEGIN INSERT INTO fill (b) VALUES ('x'); END");
    }
    curtest::Session s(lib, stem, schema[0], SQL_OV_ODBC3, ";NRSSL=YES");
    for (size_t k = 1; k < schema.size(); ++k)
        s.Run(schema[k]);
    s.Fill(kRows);
    s.Run("INSERT INTO spin (n) SELECT n FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r "
          "WHERE n < 2000) SELECT n FROM r) x");
    if (!autocommit)
        itest::SetAutocommit(s, false);
    std::vector<SQLINTEGER> id(kRows);
    std::vector<SQLLEN> idInd(kRows), vInd(kRows), markInd(kRows);
    std::vector<char> v(static_cast<size_t>(kRows) * 21);
    std::vector<SQLULEN> marks(kRows);
    Outcome out;
    out.status.assign(kRows, 99);
    SQLBindCol(s.stmt, 1, SQL_C_SLONG, id.data(), 0, idInd.data());
    SQLBindCol(s.stmt, 2, SQL_C_CHAR, v.data(), 21, vInd.data());
    SetPtr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, out.status.data());
    if (op == Op::BulkUpdate) {
        SetAttr(s.stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
        SQLBindCol(s.stmt, 0, SQL_C_BOOKMARK, marks.data(), sizeof marks[0], markInd.data());
    }
    EXPECT_EQ(s.Open(SQL_CURSOR_KEYSET_DRIVEN, kRows, "SELECT id, v FROM t", SQL_CONCUR_VALUES), SQL_SUCCESS)
        << AllDiags(s.stmt);
    EXPECT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << AllDiags(s.stmt);
    for (int i = 0; i < kRows; ++i) {
        const bool guarded = stop == Stop::Guard && i + 1 == kGuardRow;
        std::snprintf(&v[static_cast<size_t>(i) * 21], 21, "%s", guarded ? "boom" : ("n" + std::to_string(i + 1)).c_str());
        vInd[i] = SQL_NTS;
        if (Adds(op))
            id[i] = kAddBase + kRows + i + 1;
        else
            idInd[i] = SQL_COLUMN_IGNORE;
    }
    if (stop == Stop::Timeout)
        SetAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, 1);
    auto run = [&] {
        switch (op) {
        case Op::SetPosUpdate: return SQLSetPos(s.stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        case Op::SetPosDelete: return SQLSetPos(s.stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE);
        case Op::SetPosAdd: return SQLSetPos(s.stmt, 0, SQL_ADD, SQL_LOCK_NO_CHANGE);
        case Op::BulkAdd: return SQLBulkOperations(s.stmt, SQL_ADD);
        default: return SQLBulkOperations(s.stmt, SQL_UPDATE_BY_BOOKMARK);
        }
    };
    if (stop == Stop::Cancel) {
        LateCancel cancel(s.stmt, cancelAfterMs);
        out.rc = run();
    } else if (stop == Stop::Lock) {
        // Another connection of the process holds the write lock: the server answers the
        // conflict (40001) at once rather than wait for a holder that cannot commit meanwhile.
        OtherUser holder(s);
        itest::SetAutocommit(holder, false);
        holder.Run("INSERT INTO fill (b) VALUES ('held')");
        out.rc = run();
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, holder.dbc, SQL_ROLLBACK), SQL_SUCCESS);
    } else if (stop == Stop::Disk) {
        FileSizeLimit limit(1 << 20);
        out.rc = run();
        if (!autocommit)
            out.committed = SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT) == SQL_SUCCESS;
    } else {
        out.rc = run();
    }
    out.diags = AllDiags(s.stmt);
    // After SQLCancel unixODBC takes the statement for one without a result and answers
    // SQLRowCount itself (HY010).
    const SQLRETURN counted = SQLRowCount(s.stmt, &out.rowCount);
    if (stop != Stop::Cancel) {
        EXPECT_EQ(counted, SQL_SUCCESS) << AllDiags(s.stmt);
    }
    if (!autocommit && stop != Stop::Disk)
        out.committed = SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT) == SQL_SUCCESS;
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    // What the file holds for each row, against what its status says.
    const std::map<int, std::string> file = FileRows(s);
    const SQLUSMALLINT done = op == Op::SetPosDelete ? SQL_ROW_DELETED : Adds(op) ? SQL_ROW_ADDED : SQL_ROW_UPDATED;
    const SQLUSMALLINT untouched = Adds(op) || op == Op::BulkUpdate ? SQL_ROW_NOROW : SQL_ROW_SUCCESS;
    SQLLEN stayed = 0;
    for (int i = 0; i < kRows; ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        const int key = Adds(op) ? kAddBase + kRows + i + 1 : i + 1;
        const auto at = file.find(key);
        const bool changed = op == Op::SetPosDelete ? at == file.end()
                                                    : at != file.end() && at->second == "n" + std::to_string(i + 1);
        const SQLUSMALLINT st = out.status[static_cast<size_t>(i)];
        EXPECT_TRUE(st == done || st == SQL_ROW_ERROR || st == untouched) << st;
        if (out.committed) {
            EXPECT_EQ(changed, st == done) << st << "\n" << out.diags;
        } else {
            EXPECT_FALSE(changed);
        }
        stayed += changed ? 1 : 0;
    }
    if (out.committed && counted == SQL_SUCCESS) {
        EXPECT_EQ(out.rowCount, stayed) << out.diags;
    }
    // 25S03 only when work was rolled back, and then nothing of the operation stays.
    if (Has(out.diags, "25S03")) {
        EXPECT_EQ(stayed, 0) << out.diags;
    }
    return out;
}

struct Case {
    Op op;
    bool autocommit;
};
std::vector<Case> Cases() {
    std::vector<Case> all;
    for (Op op : {Op::SetPosUpdate, Op::SetPosDelete, Op::SetPosAdd, Op::BulkAdd, Op::BulkUpdate})
        for (bool autocommit : {true, false})
            all.push_back({op, autocommit});
    return all;
}

std::string Trace(const Case& c) { return std::string(Name(c.op)) + (c.autocommit ? " autocommit" : " manual commit"); }

class RowsetStops : public ::testing::TestWithParam<Lib> {};

// A cancel 0.3 s into an operation whose rows take a slow trigger each, or its query timeout
// of 1 s: the call ends with HY008 or HYT00; in autocommit no row of it stays (its rows are
// one transaction); in manual commit the statuses name the rows that stayed.
TEST_P(RowsetStops, CancelAndTimeoutStopTheWholeOperation) {
    for (Stop stop : {Stop::Cancel, Stop::Timeout}) {
        for (const Case& c : Cases()) {
            SCOPED_TRACE(Trace(c) + (stop == Stop::Cancel ? " cancel" : " timeout"));
            const Outcome o = RunCase(GetParam(), c.op, stop, c.autocommit, "rowset-stop");
            EXPECT_EQ(o.rc, SQL_ERROR) << o.diags;
            const std::string state = stop == Stop::Cancel ? "HY008" : "HYT00";
            EXPECT_EQ(o.diags.substr(0, 5), state) << o.diags;
            // One record of the stop.
            size_t records = 0;
            for (size_t at = 0; (at = o.diags.find(state + " ", at)) != std::string::npos; ++at)
                records += at == 0 || o.diags[at - 1] == '\n' ? 1 : 0;
            EXPECT_EQ(records, 1u) << o.diags;
            // The stop ended the rows: the last rows were never tried.
            const SQLUSMALLINT last = o.status.back();
            EXPECT_TRUE(last == SQL_ROW_NOROW || last == SQL_ROW_SUCCESS) << last;
            if (c.autocommit && stop == Stop::Timeout) {
                EXPECT_EQ(o.rowCount, 0) << o.diags;
            }
        }
    }
}

// 100,000 short rows updated in manual commit and cancelled 0.1 s in: each row runs far
// fewer steps than the server's stop checks come at, so the cancel is seen between rows.
// The rows that ran stay, and the statuses and SQLRowCount say exactly which.
TEST_P(RowsetStops, ACancelEndsShortRowsBetweenThem) {
    const Outcome o = RunCase(GetParam(), Op::SetPosUpdate, Stop::Cancel, false, "rowset-short", 100000, false, 100);
    EXPECT_EQ(o.rc, SQL_ERROR) << o.diags;
    EXPECT_EQ(o.diags.substr(0, 5), "HY008") << o.diags;
    EXPECT_EQ(o.status.back(), SQL_ROW_SUCCESS);
}

// A guard trigger's RAISE(ROLLBACK) at row 25, or a file that reaches the process's
// file-size limit part-way: as a parameter array, SQL_ERROR with 25S03, no row counted, every
// row that ran SQL_ROW_ERROR.
TEST_P(RowsetStops, AnEngineRollbackKeepsNothingAndSaysSo) {
    for (Stop stop : {Stop::Guard, Stop::Disk}) {
        for (const Case& c : Cases()) {
            SCOPED_TRACE(Trace(c) + (stop == Stop::Guard ? " guard" : " file-size limit"));
            const Outcome o = RunCase(GetParam(), c.op, stop, c.autocommit, "rowset-rollback");
            EXPECT_EQ(o.rc, SQL_ERROR) << o.diags;
            EXPECT_TRUE(Has(o.diags, "25S03")) << o.diags;
            EXPECT_EQ(o.rowCount, 0) << o.diags;
            for (int i = 0; i < kRows; ++i)
                EXPECT_NE(o.status[static_cast<size_t>(i)], Adds(c.op) ? SQL_ROW_ADDED : SQL_ROW_UPDATED) << i;
        }
    }
}

// A lock another connection holds fails the first row (40001), and every further row would
// wait for the same lock: the rows end there, as a parameter array's sets do, with one
// record naming row 1; the rows after it are never tried and nothing of the operation stays.
TEST_P(RowsetStops, ALockHeldElsewhereEndsTheRowsAtTheFirst) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(Trace(c));
        const Outcome o = RunCase(GetParam(), c.op, Stop::Lock, c.autocommit, "rowset-locked");
        // A failed row, as a CHECK's: an add answers SQL_SUCCESS_WITH_INFO, a change with no
        // row changed SQL_ERROR.
        EXPECT_EQ(o.rc, Adds(c.op) ? SQL_SUCCESS_WITH_INFO : SQL_ERROR) << o.diags;
        EXPECT_EQ(o.diags.substr(0, 5), "40001") << o.diags;
        EXPECT_EQ(o.diags.find("\n40001"), std::string::npos) << o.diags;
        EXPECT_EQ(o.status[0], SQL_ROW_ERROR);
        const SQLUSMALLINT untried = Adds(c.op) || c.op == Op::BulkUpdate ? SQL_ROW_NOROW : SQL_ROW_SUCCESS;
        for (int i = 1; i < kRows; ++i)
            EXPECT_EQ(o.status[static_cast<size_t>(i)], untried) << "row " << i + 1;
    }
}

// Every operation writes the row status array (SQLBulkOperations(SQL_ADD) too, with no fetch
// before it), and each failed row's records name the row (SQL_DIAG_ROW_NUMBER): a CHECK
// refuses row 3 of 5; the others stay.
TEST_P(RowsetStops, StatusesAndRowNumbersOfEveryOperation) {
    constexpr int kFive = 5;
    for (Op op : {Op::SetPosUpdate, Op::SetPosAdd, Op::BulkAdd, Op::BulkUpdate}) {
        SCOPED_TRACE(Name(op));
        curtest::Session s(GetParam(), "rowset-rownumber",
                           "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(20) CHECK (v <> 'bad'))",
                           SQL_OV_ODBC3);
        s.Fill(kFive);
        SQLINTEGER id[kFive] = {};
        SQLLEN idInd[kFive] = {}, vInd[kFive] = {}, markInd[kFive] = {};
        char v[kFive][21] = {};
        SQLULEN marks[kFive] = {};
        SQLUSMALLINT status[kFive] = {};
        SQLBindCol(s.stmt, 1, SQL_C_SLONG, id, 0, idInd);
        SQLBindCol(s.stmt, 2, SQL_C_CHAR, v, sizeof v[0], vInd);
        SetAttr(s.stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
        SQLBindCol(s.stmt, 0, SQL_C_BOOKMARK, marks, sizeof marks[0], markInd);
        SetPtr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, status);
        ASSERT_EQ(s.Open(SQL_CURSOR_KEYSET_DRIVEN, kFive, "SELECT id, v FROM t ORDER BY id", SQL_CONCUR_VALUES),
                  SQL_SUCCESS)
            << AllDiags(s.stmt);
        if (op != Op::BulkAdd) {
            ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << AllDiags(s.stmt);
        }
        for (SQLUSMALLINT& st : status)
            st = 99;
        for (int i = 0; i < kFive; ++i) {
            std::snprintf(v[i], sizeof v[i], "%s", i == 2 ? "bad" : "ok");
            vInd[i] = SQL_NTS;
            id[i] = kAddBase + i;
            idInd[i] = Adds(op) ? 0 : SQL_COLUMN_IGNORE;
        }
        const SQLRETURN rc = op == Op::SetPosUpdate ? SQLSetPos(s.stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)
                             : op == Op::SetPosAdd  ? SQLSetPos(s.stmt, 0, SQL_ADD, SQL_LOCK_NO_CHANGE)
                             : op == Op::BulkAdd    ? SQLBulkOperations(s.stmt, SQL_ADD)
                                                    : SQLBulkOperations(s.stmt, SQL_UPDATE_BY_BOOKMARK);
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << AllDiags(s.stmt);
        const SQLUSMALLINT done = Adds(op) ? SQL_ROW_ADDED : SQL_ROW_UPDATED;
        EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + kFive),
                  (std::vector<SQLUSMALLINT>{done, done, SQL_ROW_ERROR, done, done}));
        // The CHECK's record names row 3; the warning that sums up names none.
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        SQLCHAR msg[512] = {};
        bool named = false;
        for (SQLSMALLINT n = 1; SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s.stmt, n, state, &native, msg, sizeof msg, &len));
             ++n) {
            SQLLEN row = 0;
            ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, n, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
            if (std::string(reinterpret_cast<char*>(state)) == "23000") {
                EXPECT_EQ(row, 3) << msg;
                named = true;
            } else {
                EXPECT_EQ(row, SQL_ROW_NUMBER_UNKNOWN) << state << " " << msg;
            }
        }
        EXPECT_TRUE(named) << AllDiags(s.stmt);
        EXPECT_EQ(s.RowCount(), 4);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        const std::map<int, std::string> file = FileRows(s);
        EXPECT_EQ(file.size(), Adds(op) ? size_t{kFive + 4} : size_t{kFive});
        EXPECT_EQ(std::count_if(file.begin(), file.end(), [](const auto& r) { return r.second == "ok"; }), 4);
    }
}

// SQL_CONCUR_LOCK in manual commit: fetching a rowset of a table with an audit trigger writes
// nothing and fires nothing, whatever the cursor type; the lock holds (another connection's
// write waits past its connection timeout); a positioned update of one row fires its trigger
// once.
TEST_P(RowsetStops, ALockWritesNoRowAndFiresNoTrigger) {
    for (SQLULEN type : {SQLULEN{SQL_CURSOR_STATIC}, SQLULEN{SQL_CURSOR_KEYSET_DRIVEN}, SQLULEN{SQL_CURSOR_DYNAMIC}}) {
        SCOPED_TRACE(type);
        curtest::Session s(GetParam(), "rowset-lock", "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(20))",
                           SQL_OV_ODBC3);
        s.Run("CREATE TABLE audit (id INTEGER, was VARCHAR(20))");
        s.Run("CREATE TRIGGER audit_u AFTER UPDATE ON t BEGIN INSERT INTO audit (id, was) VALUES (OLD.id, OLD.v); END");
        s.Fill(4);
        itest::SetAutocommit(s, false);
        SQLINTEGER id[2] = {};
        SQLLEN idInd[2] = {}, vInd[2] = {};
        char v[2][21] = {};
        SQLBindCol(s.stmt, 1, SQL_C_SLONG, id, 0, idInd);
        SQLBindCol(s.stmt, 2, SQL_C_CHAR, v, sizeof v[0], vInd);
        ASSERT_EQ(s.Open(type, 2, "SELECT id, v FROM t", SQL_CONCUR_LOCK), SQL_SUCCESS) << AllDiags(s.stmt);
        ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << AllDiags(s.stmt);
        {
            OtherUser other(s);
            SetAttr(other.stmt, SQL_ATTR_QUERY_TIMEOUT, 1);
            EXPECT_EQ(curtest::ExecOn(s.lib.wide, other.stmt, "SELECT count(*) FROM audit"), SQL_SUCCESS);
            SQLINTEGER n = -1;
            SQLBindCol(other.stmt, 1, SQL_C_SLONG, &n, 0, nullptr);
            EXPECT_EQ(SQLFetch(other.stmt), SQL_SUCCESS);
            SQLFreeStmt(other.stmt, SQL_CLOSE);
            EXPECT_EQ(n, 0);
            // The lock: another connection's write waits for it.
            SQLSetConnectAttr(other.dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
            EXPECT_EQ(curtest::ExecOn(s.lib.wide, other.stmt, "UPDATE t SET v = 'other' WHERE id = 1"), SQL_ERROR);
        }
        std::snprintf(v[0], sizeof v[0], "new");
        vInd[0] = SQL_NTS;
        idInd[0] = SQL_COLUMN_IGNORE;
        ASSERT_EQ(SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_SUCCESS);
        SQLFreeStmt(s.stmt, SQL_UNBIND);
        EXPECT_EQ(s.Column("SELECT count(*) FROM audit"), std::vector<std::string>{"1"});
        EXPECT_EQ(s.Column("SELECT was FROM audit"), std::vector<std::string>{"v" + std::to_string(id[0])});
    }
}

// SQLSetPos of one row whose trigger never ends, stopped by its query timeout or a cancel:
// one record of the stop; the same row again, with a value the trigger lets by, succeeds
// with no record left over.
TEST_P(RowsetStops, AStoppedSetPosHasOneRecordAndItsRetryNone) {
    for (Stop stop : {Stop::Timeout, Stop::Cancel}) {
        SCOPED_TRACE(stop == Stop::Cancel ? "cancel" : "timeout");
        curtest::Session s(GetParam(), "rowset-retry", "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(20))",
                           SQL_OV_ODBC3);
        s.Run("CREATE TABLE spin (n INTEGER)");
        s.Run("INSERT INTO spin (n) SELECT n FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r "
              "WHERE n < 3000) SELECT n FROM r) x");
        s.Run("CREATE TABLE sink (n INTEGER)");
        s.Run("CREATE TRIGGER endless AFTER UPDATE ON t WHEN NEW.v = 'slow' BEGIN "
              "INSERT INTO sink (n) SELECT count(*) FROM spin a, spin b, spin c; END");
        s.Fill(3);
        SQLINTEGER id[3] = {};
        SQLLEN idInd[3] = {}, vInd[3] = {};
        char v[3][21] = {};
        SQLUSMALLINT status[3] = {};
        SQLBindCol(s.stmt, 1, SQL_C_SLONG, id, 0, idInd);
        SQLBindCol(s.stmt, 2, SQL_C_CHAR, v, sizeof v[0], vInd);
        SetPtr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, status);
        ASSERT_EQ(s.Open(SQL_CURSOR_KEYSET_DRIVEN, 3, "SELECT id, v FROM t ORDER BY id", SQL_CONCUR_VALUES),
                  SQL_SUCCESS)
            << AllDiags(s.stmt);
        ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << AllDiags(s.stmt);
        idInd[1] = SQL_COLUMN_IGNORE;
        std::snprintf(v[1], sizeof v[1], "slow");
        vInd[1] = SQL_NTS;
        SQLRETURN rc;
        if (stop == Stop::Cancel) {
            LateCancel cancel(s.stmt, 300);
            rc = SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        } else {
            SetAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, 1);
            rc = SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        }
        EXPECT_EQ(rc, SQL_ERROR);
        const std::string first = AllDiags(s.stmt);
        const std::string state = stop == Stop::Cancel ? "HY008" : "HYT00";
        EXPECT_EQ(first.substr(0, 5), state) << first;
        EXPECT_EQ(first.find("\n" + state), std::string::npos) << first;
        EXPECT_EQ(status[1], SQL_ROW_ERROR);

        // The stop closed the cursor: opened again, the row updates.
        SetAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, 0);
        ASSERT_EQ(s.Open(SQL_CURSOR_KEYSET_DRIVEN, 3, "SELECT id, v FROM t ORDER BY id", SQL_CONCUR_VALUES),
                  SQL_SUCCESS)
            << AllDiags(s.stmt);
        ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << AllDiags(s.stmt);
        idInd[1] = SQL_COLUMN_IGNORE;
        std::snprintf(v[1], sizeof v[1], "fast");
        vInd[1] = SQL_NTS;
        EXPECT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
        EXPECT_EQ(AllDiags(s.stmt), "");
        EXPECT_EQ(status[1], SQL_ROW_UPDATED);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, RowsetStops, ::testing::ValuesIn(kLibs),
                         [](const ::testing::TestParamInfo<Lib>& info) {
                             return std::string(info.param.wide ? "Unicode" : "Ansi");
                         });

}  // namespace
