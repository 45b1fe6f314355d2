// SQLSetPos through unixODBC against the embedded server, in both libraries,
// the Driver Manager's cursor library out, on a keyset-driven cursor and on a
// static cursor under values concurrency over a keyed table: update, delete,
// add, refresh and position of one row and of every row, the row-operation
// array, the statuses and the row count; another user's change met by our
// update, and seen by a refresh; values given at execution; and the refusals in
// the order they are checked. Uses the private configuration that
// driver_manager_test.cpp writes for the process.
#include <cstring>
#include <string>
#include <vector>

#include "tests/integration/cursor_fixture.h"

namespace {

using curtest::AllDiags;
using curtest::OtherUser;
using curtest::Diag;
using curtest::ExecOn;
using curtest::GetAttr;
using curtest::Rowset3;
using curtest::SetAttr;
using curtest::SetPtr;
using curtest::SetValue;
using curtest::StateOf;
using itest::kLibs;
using itest::Lib;

struct Session : curtest::Session {
    explicit Session(const Lib& l, SQLULEN version = SQL_OV_ODBC3)
        : curtest::Session(l, "setpos", "create table t (id integer not null primary key, v varchar(20))", version) {}

};

// Another user: a second connection to the session's database file, in
// autocommit.
struct Cursor {
    const char* name;
    SQLULEN type;
};
constexpr Cursor kCursors[] = {{"keyset", SQL_CURSOR_KEYSET_DRIVEN}, {"static", SQL_CURSOR_STATIC}};

// The cursor over rows 1..n under values concurrency, its first rowset of three
// in r: by SQLFetchScroll for ODBC 3, by SQLExtendedFetch (statuses in r) for
// ODBC 2.
void OpenOnFirstRowset(Session& s, Rowset3& r, SQLULEN type, SQLULEN odbcVersion = SQL_OV_ODBC3,
                       SQLULEN concurrency = SQL_CONCUR_VALUES) {
    r.Bind(s.stmt, odbcVersion == SQL_OV_ODBC3);
    ASSERT_EQ(s.Open(type, 3, "select id, v from t order by id", concurrency), SQL_SUCCESS) << AllDiags(s.stmt);
    ASSERT_EQ(GetAttr(s.stmt, SQL_ATTR_CONCURRENCY), concurrency);
    r.Clear();
    if (odbcVersion == SQL_OV_ODBC3) {
        ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
    } else {
        SQLULEN fetched = 0;
        ASSERT_EQ(SQLExtendedFetch(s.stmt, SQL_FETCH_NEXT, 0, &fetched, r.status), SQL_SUCCESS) << AllDiags(s.stmt);
    }
    ASSERT_EQ(r.Keys(), "1 2 3");
}

// Text holding a NUL would read back cut at it: a row whose cell holds one (its length
// given) is refused with 22018, alone or among every row, and the table keeps its rows.
TEST(SetPos, ACellHoldingANulIsRefusedAndNothingIsWritten) {
    for (const Lib& lib : kLibs) {
        for (const Cursor& cursor : kCursors) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name);
            Session s(lib);
            s.Fill(3);
            Rowset3 r;
            OpenOnFirstRowset(s, r, cursor.type);
            SetValue(r, 0, "a1");
            std::memcpy(r.v[1], "a\0b", 4);
            r.vInd[1] = 3;
            EXPECT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            EXPECT_EQ(StateOf(s.stmt), "22018") << AllDiags(s.stmt);
            EXPECT_EQ(SQLSetPos(s.stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            EXPECT_EQ(StateOf(s.stmt), "22018") << AllDiags(s.stmt);
            EXPECT_EQ(s.Table(), "1:v1 2:v2 3:v3");
        }
    }
}

// Update, delete, add and refresh of one row and of every row, the
// row-operation array keeping a row out, with the statuses and the rows
// counted.
TEST(SetPos, UpdateDeleteAddAndRefreshOnOneRowAndOnEveryRow) {
    for (const Lib& lib : kLibs) {
        for (const Cursor& cursor : kCursors) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name);
            Session s(lib);
            s.Fill(6);
            Rowset3 r;
            OpenOnFirstRowset(s, r, cursor.type);

            // One row, then the same row again: its values as fetched are now ours.
            SetValue(r, 1, "u2");
            ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.Statuses(), "020");
            EXPECT_EQ(s.RowCount(), 1);
            SetValue(r, 1, "w2");
            ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(s.Table(), "1:v1 2:w2 3:v3 4:v4 5:v5 6:v6");

            // A refresh of that row writes its buffers alone, and reports it as
            // fetched.
            SetValue(r, 0, "x");
            SetValue(r, 1, "x");
            ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(std::string(r.v[0]) + " " + r.v[1], "x w2");
            EXPECT_EQ(r.Statuses(), "000");

            // Every row, the third ignored: its buffers, status and table row stay.
            SQLUSMALLINT ops[3] = {SQL_ROW_PROCEED, SQL_ROW_PROCEED, SQL_ROW_IGNORE};
            ASSERT_EQ(SetPtr(s.stmt, SQL_ATTR_ROW_OPERATION_PTR, ops), SQL_SUCCESS) << AllDiags(s.stmt);
            SetValue(r, 0, "a1");
            SetValue(r, 1, "a2");
            SetValue(r, 2, "a3");
            r.status[2] = 9;
            ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.Statuses(), "229");
            EXPECT_EQ(s.RowCount(), 2);
            EXPECT_EQ(s.Table(), "1:a1 2:a2 3:v3 4:v4 5:v5 6:v6");

            // One row deleted; then every row: the deleted one is passed over, the
            // ignored one kept.
            ASSERT_EQ(SQLSetPos(s.stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.Statuses(), "129");
            EXPECT_EQ(s.RowCount(), 1);
            ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.Statuses(), "119");
            EXPECT_EQ(s.RowCount(), 1);
            EXPECT_EQ(s.Table(), "3:v3 4:v4 5:v5 6:v6");

            // A positioned row is the one SQLGetData reads.
            ASSERT_EQ(SQLSetPos(s.stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            char got[21] = {};
            SQLLEN gotLen = 0;
            ASSERT_EQ(SQLGetData(s.stmt, 2, SQL_C_CHAR, got, sizeof got, &gotLen), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_STREQ(got, "v3");

            // An add from the first bound row, seen by the next execution.
            SetPtr(s.stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr);
            r.k[0] = 7;
            r.kInd[0] = sizeof(SQLINTEGER);
            SetValue(r, 0, "n7");
            ASSERT_EQ(SQLSetPos(s.stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.status[0], SQL_ROW_ADDED);
            EXPECT_EQ(s.RowCount(), 1);
            // The same key again: the row is refused and marked in error.
            EXPECT_EQ(SQLSetPos(s.stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            EXPECT_EQ(r.status[0], SQL_ROW_ERROR);
            EXPECT_EQ(s.RowCount(), 0);
            ASSERT_EQ(s.Exec("select id, v from t order by id"), SQL_SUCCESS) << AllDiags(s.stmt);
            r.Clear();
            ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.Keys(), "5 6 7=n7");
        }
    }
}

// SQL_COLUMN_IGNORE speaks for its own row: over every row an ignore in row 2 alone leaves
// that row's column as it was and writes rows 1 and 3, an ignore in row 1 alone drops the
// column from row 1 only; a row all of whose written columns are ignored is left alone,
// status and all, and is no failure, alone or among others. The next fetch writes every
// bound column, ignored or not; an added row's ignored column takes its default.
TEST(SetPos, ColumnIgnoredInOneRowLeavesThatRowsColumnAlone) {
    for (const Lib& lib : kLibs) {
        for (const Cursor& cursor : kCursors) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name);
            Session s(lib);
            s.Fill(3);
            Rowset3 r;
            OpenOnFirstRowset(s, r, cursor.type);

            SetValue(r, 0, "a1");
            SetValue(r, 1, "a2");
            SetValue(r, 2, "a3");
            r.vInd[1] = SQL_COLUMN_IGNORE;
            ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(s.Table(), "1:a1 2:v2 3:a3");
            EXPECT_EQ(r.Statuses(), "222");

            SetValue(r, 0, "b1");
            SetValue(r, 1, "b2");
            SetValue(r, 2, "b3");
            r.vInd[0] = SQL_COLUMN_IGNORE;
            ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(s.Table(), "1:a1 2:b2 3:b3");

            // Row 2 writes nothing: left alone, its status as the application had it.
            SetValue(r, 0, "c1");
            SetValue(r, 2, "c3");
            r.kInd[1] = r.vInd[1] = SQL_COLUMN_IGNORE;
            r.status[1] = 9;
            ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.Statuses(), "292");
            EXPECT_EQ(s.RowCount(), 2);
            EXPECT_EQ(s.Table(), "1:c1 2:b2 3:c3");
            ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.status[1], 9);
            EXPECT_EQ(s.RowCount(), 0);

            // A fetch writes the columns whose indicators still say SQL_COLUMN_IGNORE.
            r.Clear();
            r.vInd[0] = r.kInd[1] = r.vInd[1] = SQL_COLUMN_IGNORE;
            ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.Keys(), "1=c1 2=b2 3=c3");
            EXPECT_EQ(std::to_string(r.vInd[0]) + " " + std::to_string(r.kInd[1]) + " " + std::to_string(r.vInd[1]),
                      "2 4 2");

            // An added row's ignored column takes its default.
            r.k[0] = 7;
            r.kInd[0] = sizeof(SQLINTEGER);
            SetValue(r, 0, "n7");
            r.vInd[0] = SQL_COLUMN_IGNORE;
            ASSERT_EQ(SQLSetPos(s.stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.status[0], SQL_ROW_ADDED);
            EXPECT_EQ(s.Table(), "1:c1 2:b2 3:c3 7:null");
        }
    }
}

// The bookmark column is a bound column like any other: an indicator an update left at
// SQL_COLUMN_IGNORE says nothing to the next fetch, which writes the bookmarks and their
// lengths.
TEST(SetPos, AFetchWritesTheBookmarkColumnAnUpdateIgnored) {
    for (const Lib& lib : kLibs) {
        for (const Cursor& cursor : kCursors) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name);
            Session s(lib);
            s.Fill(6);
            Rowset3 r;
            SQLLEN marks[3] = {};
            SQLLEN markLen[3] = {};
            ASSERT_EQ(SetAttr(s.stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), SQL_SUCCESS) << AllDiags(s.stmt);
            ASSERT_EQ(SQLBindCol(s.stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markLen), SQL_SUCCESS)
                << AllDiags(s.stmt);
            OpenOnFirstRowset(s, r, cursor.type);
            SetValue(r, 1, "u2");
            for (SQLLEN& len : markLen)
                len = SQL_COLUMN_IGNORE;
            ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            for (SQLSMALLINT orientation : {SQLSMALLINT{SQL_FETCH_NEXT}, SQLSMALLINT{SQL_FETCH_FIRST}}) {
                SCOPED_TRACE(orientation);
                for (int i = 0; i < 3; ++i) {
                    marks[i] = 0;
                    markLen[i] = SQL_COLUMN_IGNORE;
                }
                ASSERT_EQ(SQLFetchScroll(s.stmt, orientation, 0), SQL_SUCCESS) << AllDiags(s.stmt);
                const SQLLEN first = orientation == SQL_FETCH_NEXT ? 4 : 1;
                for (int i = 0; i < 3; ++i) {
                    EXPECT_EQ(marks[i], first + i) << i;
                    EXPECT_EQ(markLen[i], SQLLEN{sizeof(SQLLEN)}) << i;
                }
            }
        }
    }
}

// Another user changed a row since it was fetched: our update finds no row as
// fetched and fails, the row in error (01S03, 01001 in ODBC 3); over every row
// the others still change and the operation warns (01S04, 01001 in ODBC 3).
TEST(SetPos, UpdateUnderValuesConcurrencyMeetsAnotherUsersChange) {
    const struct {
        SQLULEN version;
        const char* oneRow;
        const char* someRows;
    } versions[] = {{SQL_OV_ODBC3, "01001", "01001"}, {SQL_OV_ODBC2, "01S03", "01S04"}};
    for (const Lib& lib : kLibs) {
        for (const Cursor& cursor : kCursors) {
            for (const auto& ver : versions) {
                SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name << ", ODBC " << ver.version);
                Session s(lib, ver.version);
                s.Fill(4);
                Rowset3 r;
                OpenOnFirstRowset(s, r, cursor.type, ver.version);
                OtherUser other(s);
                other.Run("update t set v = 'other' where id = 2");
                SetValue(r, 1, "mine");
                ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
                EXPECT_EQ(StateOf(s.stmt), ver.oneRow) << AllDiags(s.stmt);
                EXPECT_EQ(r.status[1], SQL_ROW_ERROR);
                EXPECT_EQ(s.RowCount(), 0);

                other.Run("update t set v = 'other' where id = 3");
                SetValue(r, 0, "m1");
                SetValue(r, 2, "m3");
                ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
                EXPECT_EQ(StateOf(s.stmt), ver.someRows) << AllDiags(s.stmt);
                EXPECT_EQ(r.Statuses(), "255");
                EXPECT_EQ(s.RowCount(), 1);
                EXPECT_EQ(s.Table(), "1:m1 2:other 3:other 4:v4");
            }
        }
    }
}

// A refresh of a keyset-driven cursor reads the server's rows again: another
// user's update reaches the buffers and their delete the status; the bookmarks
// come with every row.
TEST(SetPos, RefreshShowsAnotherUsersChanges) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        s.Fill(4);
        Rowset3 r;
        SQLLEN marks[3] = {}, markLen[3] = {};
        ASSERT_EQ(SetAttr(s.stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), SQL_SUCCESS) << AllDiags(s.stmt);
        ASSERT_EQ(SQLBindCol(s.stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markLen), SQL_SUCCESS);
        OpenOnFirstRowset(s, r, SQL_CURSOR_KEYSET_DRIVEN);
        OtherUser other(s);
        other.Run("update t set v = 'other' where id = 2");
        other.Run("delete from t where id = 3");

        ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
        EXPECT_STREQ(r.v[1], "other");
        marks[0] = marks[1] = marks[2] = 0;
        ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
        EXPECT_EQ(r.Statuses(), "001");
        EXPECT_EQ(std::to_string(marks[0]) + " " + std::to_string(marks[1]) + " " + std::to_string(marks[2]), "1 2 3");
        // The deleted row is refused alone.
        EXPECT_EQ(SQLSetPos(s.stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(StateOf(s.stmt), "HY109");
    }
}

// Values given at execution for an update, the agent asking for them: one row,
// and every row, where each asked value names its own row's buffer.
TEST(SetPos, UpdateWithValuesGivenAtExecution) {
    for (const Lib& lib : kLibs) {
        for (const Cursor& cursor : kCursors) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name);
            Session s(lib);
            s.Fill(3);
            Rowset3 r;
            OpenOnFirstRowset(s, r, cursor.type);
            r.vInd[1] = SQL_LEN_DATA_AT_EXEC(0);
            ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << AllDiags(s.stmt);
            SQLPOINTER token = nullptr;
            ASSERT_EQ(SQLParamData(s.stmt, &token), SQL_NEED_DATA) << AllDiags(s.stmt);
            EXPECT_EQ(token, static_cast<SQLPOINTER>(r.v[1]));
            ASSERT_EQ(SQLPutData(s.stmt, const_cast<char*>("da"), 2), SQL_SUCCESS) << AllDiags(s.stmt);
            ASSERT_EQ(SQLPutData(s.stmt, const_cast<char*>("e2"), 2), SQL_SUCCESS) << AllDiags(s.stmt);
            ASSERT_EQ(SQLParamData(s.stmt, &token), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.Statuses(), "020");
            EXPECT_EQ(s.Table(), "1:v1 2:dae2 3:v3");

            SetValue(r, 1, "b2");
            r.vInd[0] = r.vInd[2] = SQL_DATA_AT_EXEC;
            ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << AllDiags(s.stmt);
            std::vector<SQLPOINTER> asked;
            SQLRETURN rc = SQL_NEED_DATA;
            for (int n = 0; (rc = SQLParamData(s.stmt, &token)) == SQL_NEED_DATA && n < 5; ++n) {
                asked.push_back(token);
                const std::string v = token == r.v[0] ? "b1" : "b3";
                ASSERT_EQ(SQLPutData(s.stmt, const_cast<char*>(v.c_str()), SQL_NTS), SQL_SUCCESS) << AllDiags(s.stmt);
            }
            ASSERT_EQ(rc, SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(asked, (std::vector<SQLPOINTER>{r.v[0], r.v[2]}));
            EXPECT_EQ(s.Table(), "1:b1 2:b2 3:b3");
        }
    }
}

// Each refusal on a cursor that also breaks every later check, so that the
// order shows.
TEST(SetPos, RefusalsInTheOrderTheyAreChecked) {
    enum Setup { Open, ReadOnly, ForwardOnly, NotFetched, RowDeleted, Unbound };
    const struct {
        const char* name;
        Setup setup;
        SQLSETPOSIROW row;
        SQLUSMALLINT operation, lock;
        const char* odbc3;
        const char* odbc2;
    } cases[] = {
        {"a lock asked for", ForwardOnly, 9, SQL_UPDATE, SQL_LOCK_EXCLUSIVE, "HYC00", "S1C00"},
        {"forward-only", ForwardOnly, 9, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HY109", "S1109"},
        {"read-only concurrency", ReadOnly, 9, SQL_DELETE, SQL_LOCK_NO_CHANGE, "HY092", "S1092"},
        {"no rowset fetched", NotFetched, 9, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "24000", "24000"},
        {"a row past the rowset", RowDeleted, 4, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HY107", "S1107"},
        {"a deleted row", RowDeleted, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HY109", "S1109"},
        {"a deleted row refreshed", RowDeleted, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE, "HY109", "S1109"},
        {"no column bound", Unbound, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "21S02", "21S02"},
    };
    for (const Lib& lib : kLibs) {
        for (SQLULEN version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << lib.driver << ", ODBC " << version << ", " << c.name);
                Session s(lib, version);
                s.Fill(4);
                Rowset3 r;
                if (c.setup == ForwardOnly || c.setup == NotFetched) {
                    r.Bind(s.stmt, version == SQL_OV_ODBC3);
                    const SQLULEN type = c.setup == ForwardOnly ? SQL_CURSOR_FORWARD_ONLY : SQL_CURSOR_KEYSET_DRIVEN;
                    ASSERT_EQ(s.Open(type, 3, "select id, v from t order by id", SQL_CONCUR_READ_ONLY), SQL_SUCCESS)
                        << AllDiags(s.stmt);
                    if (c.setup == ForwardOnly) {
                        ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS) << AllDiags(s.stmt);
                    }
                } else {
                    OpenOnFirstRowset(s, r, SQL_CURSOR_KEYSET_DRIVEN, version,
                                      c.setup == ReadOnly ? SQL_CONCUR_READ_ONLY : SQL_CONCUR_VALUES);
                }
                if (c.setup == RowDeleted) {
                    ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
                }
                if (c.setup == Unbound) {
                    ASSERT_EQ(SQLFreeStmt(s.stmt, SQL_UNBIND), SQL_SUCCESS);
                }
                EXPECT_EQ(SQLSetPos(s.stmt, c.row, c.operation, c.lock), SQL_ERROR);
                EXPECT_EQ(StateOf(s.stmt), version == SQL_OV_ODBC3 ? c.odbc3 : c.odbc2) << AllDiags(s.stmt);
            }
        }
    }
}

// A forward-only cursor fetching blocks of ten is positioned on each row of its rowset,
// and SQLGetData reads that row, text and integer alike: an application reading long
// columns row by row after a block fetch (as the odbc package of Node.js does) relies on
// it. A row past the rowset, or one the fetch found no row for, is refused; the cursor
// still refreshes and writes nothing; positioned on the whole rowset no one row is read.
// The forward-only attributes claim what that serves and no more.
TEST(SetPos, PositionWithinAForwardOnlyBlock) {
    const struct {
        SQLULEN version;
        const char* pastRowset;
        const char* noRow;
        const char* noOneRow;
    } versions[] = {{SQL_OV_ODBC3, "HY107", "HY109", "24000"}, {SQL_OV_ODBC2, "S1107", "S1109", "24000"}};
    for (const Lib& lib : kLibs) {
        for (const auto& ver : versions) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", ODBC " << ver.version);
            Session s(lib, ver.version);
            s.Fill(12);
            SQLULEN fetched = 0;
            SQLUSMALLINT status[10] = {};
            const auto fetch = [&] {
                return ver.version == SQL_OV_ODBC3 ? SQLFetch(s.stmt)
                                                   : SQLExtendedFetch(s.stmt, SQL_FETCH_NEXT, 0, &fetched, status);
            };
            if (ver.version == SQL_OV_ODBC3) {
                SetPtr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
                ASSERT_EQ(s.Open(SQL_CURSOR_FORWARD_ONLY, 10, "select id, v from t order by id"), SQL_SUCCESS)
                    << AllDiags(s.stmt);
            } else {
                ASSERT_EQ(SQLSetStmtOption(s.stmt, SQL_ROWSET_SIZE, 10), SQL_SUCCESS) << AllDiags(s.stmt);
                ASSERT_EQ(s.Exec("select id, v from t order by id"), SQL_SUCCESS) << AllDiags(s.stmt);
            }
            const auto rowAt = [&](SQLSETPOSIROW k) {
                SQLINTEGER id = 0;
                char v[21] = {};
                SQLLEN idLen = 0, vLen = 0;
                EXPECT_EQ(SQLSetPos(s.stmt, k, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
                EXPECT_EQ(SQLGetData(s.stmt, 2, SQL_C_CHAR, v, sizeof v, &vLen), SQL_SUCCESS) << AllDiags(s.stmt);
                EXPECT_EQ(SQLGetData(s.stmt, 1, SQL_C_SLONG, &id, 0, &idLen), SQL_SUCCESS) << AllDiags(s.stmt);
                return std::to_string(id) + ":" + v;
            };
            ASSERT_EQ(fetch(), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(fetched, 10u);
            for (SQLSETPOSIROW k : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 4, 1})
                EXPECT_EQ(rowAt(k), std::to_string(k) + ":v" + std::to_string(k)) << "row " << k;
            EXPECT_EQ(SQLSetPos(s.stmt, 11, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            EXPECT_EQ(StateOf(s.stmt), ver.pastRowset) << AllDiags(s.stmt);
            EXPECT_EQ(rowAt(10), "10:v10");  // a refusal leaves the position
            for (SQLUSMALLINT op : {SQL_REFRESH, SQL_UPDATE, SQL_DELETE}) {
                EXPECT_EQ(SQLSetPos(s.stmt, 1, op, SQL_LOCK_NO_CHANGE), SQL_ERROR) << op;
                EXPECT_EQ(StateOf(s.stmt), ver.noRow) << op << ": " << AllDiags(s.stmt);
            }
            EXPECT_EQ(SQLSetPos(s.stmt, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            SQLINTEGER id = 0;
            EXPECT_EQ(SQLGetData(s.stmt, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_ERROR);
            EXPECT_EQ(StateOf(s.stmt), ver.noOneRow) << AllDiags(s.stmt);

            // The last rowset holds two rows: a fetch stands on its first, the third has none.
            ASSERT_EQ(fetch(), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(fetched, 2u);
            EXPECT_EQ(SQLGetData(s.stmt, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(id, 11);
            EXPECT_EQ(rowAt(2), "12:v12");
            EXPECT_EQ(SQLSetPos(s.stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            EXPECT_EQ(StateOf(s.stmt), ver.noRow) << AllDiags(s.stmt);
            EXPECT_EQ(fetch(), SQL_NO_DATA);
            EXPECT_EQ(SQLSetPos(s.stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            EXPECT_EQ(StateOf(s.stmt), "24000") << AllDiags(s.stmt);
        }
    }
}

// What the information answers claim of positioning is what is served: a forward-only cursor
// fetches forward and is positioned without a lock change, SQLGetData reads a row of a
// block, and SQLSetPos takes SQL_LOCK_NO_CHANGE.
TEST(SetPos, PositioningInformationClaimsWhatIsServed) {
    const struct {
        SQLUSMALLINT info;
        SQLUINTEGER mask;
        SQLUINTEGER bits;
    } cases[] = {
        {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, ~SQLUINTEGER{0},
         SQL_CA1_NEXT | SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_POSITION},
        {SQL_GETDATA_EXTENSIONS, SQL_GD_BLOCK, SQL_GD_BLOCK},
        {SQL_LOCK_TYPES, ~SQLUINTEGER{0}, SQL_LCK_NO_CHANGE},
        {SQL_POS_OPERATIONS, SQL_POS_POSITION, SQL_POS_POSITION},
    };
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        for (const auto& c : cases) {
            SQLUINTEGER bits = 0;
            ASSERT_EQ(SQLGetInfo(s.dbc, c.info, &bits, sizeof bits, nullptr), SQL_SUCCESS) << c.info;
            EXPECT_EQ(bits & c.mask, c.bits) << c.info;
        }
    }
}

// SQLCancel while an update through SQLSetPos waits for a value given at execution ends
// that update alone, before any value came or after some: the cursor stays open on its
// rowset, the next rowset comes, the table is as it was, and the next update runs.
TEST(SetPos, CancelDuringValuesGivenAtExecutionEndsTheUpdateAlone) {
    for (const Lib& lib : kLibs) {
        for (const Cursor& cursor : kCursors) {
            for (bool someGiven : {false, true}) {
                SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name
                                                << (someGiven ? ", a value given" : ""));
                Session s(lib);
                s.Fill(6);
                Rowset3 r;
                OpenOnFirstRowset(s, r, cursor.type);
                r.vInd[1] = SQL_LEN_DATA_AT_EXEC(0);
                ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << AllDiags(s.stmt);
                if (someGiven) {
                    SQLPOINTER token = nullptr;
                    ASSERT_EQ(SQLParamData(s.stmt, &token), SQL_NEED_DATA) << AllDiags(s.stmt);
                    ASSERT_EQ(SQLPutData(s.stmt, const_cast<char*>("gone"), 4), SQL_SUCCESS) << AllDiags(s.stmt);
                }
                ASSERT_EQ(SQLCancel(s.stmt), SQL_SUCCESS) << AllDiags(s.stmt);
                r.Clear();
                ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
                EXPECT_EQ(r.Keys(), "4 5 6");
                EXPECT_EQ(s.Table(), "1:v1 2:v2 3:v3 4:v4 5:v5 6:v6");
                SetValue(r, 0, "after");
                ASSERT_EQ(SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
                EXPECT_EQ(s.Table(), "1:v1 2:v2 3:v3 4:after 5:v5 6:v6");
            }
        }
    }
}

// A read-only cursor changes no rows: update, delete and add of a static or keyset-driven
// cursor under SQL_CONCUR_READ_ONLY are refused as an operation the cursor does not offer
// (HY092, S1092 for ODBC 2), and the table stays as it was.
TEST(SetPos, WritesOnAReadOnlyCursorAreRefusedAsAnInvalidOption) {
    for (const Lib& lib : kLibs) {
        for (const Cursor& cursor : kCursors) {
            for (SQLULEN version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
                SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name << ", ODBC " << version);
                Session s(lib, version);
                s.Fill(3);
                Rowset3 r;
                OpenOnFirstRowset(s, r, cursor.type, version, SQL_CONCUR_READ_ONLY);
                SetValue(r, 0, "ro");
                for (SQLUSMALLINT op : {SQL_UPDATE, SQL_DELETE, SQL_ADD}) {
                    EXPECT_EQ(SQLSetPos(s.stmt, 1, op, SQL_LOCK_NO_CHANGE), SQL_ERROR) << op;
                    EXPECT_EQ(StateOf(s.stmt), version == SQL_OV_ODBC3 ? "HY092" : "S1092") << op;
                }
                EXPECT_EQ(s.Table(), "1:v1 2:v2 3:v3");
            }
        }
    }
}

// The positioned operations served are announced for both cursor kinds.
TEST(SetPos, CursorAttributesAnnounceThePositionedOperations) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        constexpr SQLUINTEGER kServed = SQL_CA1_POS_POSITION | SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE |
                                        SQL_CA1_POS_REFRESH | SQL_CA1_LOCK_NO_CHANGE;
        for (SQLUSMALLINT info : {SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES1}) {
            SQLUINTEGER bits = 0;
            ASSERT_EQ(SQLGetInfo(s.dbc, info, &bits, sizeof bits, nullptr), SQL_SUCCESS);
            EXPECT_EQ(bits & (kServed | SQL_CA1_LOCK_EXCLUSIVE | SQL_CA1_LOCK_UNLOCK), kServed) << info;
        }
    }
}

}  // namespace

// A value the fetch cut keeps its whole length in its length buffer: written back as it
// stands it would carry the application's memory past the buffer into the row. The length
// is refused (HY090) and nothing is written; a length the buffer holds, or the column
// ignored, writes as asked.
TEST(SetPos, ALengthPastTheBoundBufferIsRefused) {
    for (const Lib& lib : kLibs) {
        for (const Cursor& cursor : kCursors) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name);
            Session s(lib);
            s.Fill(3);
            s.Run("update t set v = 'abcdefghijklmnop' where id = 2");
            struct {
                char v[3][6];
                char guard[16];
            } buf;
            std::memset(&buf, 'Z', sizeof buf);
            SQLINTEGER k[3] = {};
            SQLLEN kInd[3] = {}, vInd[3] = {};
            SQLBindCol(s.stmt, 1, SQL_C_SLONG, k, 0, kInd);
            SQLBindCol(s.stmt, 2, SQL_C_CHAR, buf.v, sizeof buf.v[0], vInd);
            ASSERT_EQ(s.Open(cursor.type, 3, "select id, v from t order by id", SQL_CONCUR_VALUES), SQL_SUCCESS)
                << AllDiags(s.stmt);
            ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS_WITH_INFO);
            ASSERT_EQ(vInd[1], 16);
            ASSERT_STREQ(buf.v[1], "abcde");

            for (SQLLEN length : {SQLLEN{16}, SQLLEN{7}, SQLLEN{1} << 30}) {
                vInd[1] = length;
                EXPECT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR) << length;
                EXPECT_EQ(StateOf(s.stmt), "HY090") << length;
            }
            EXPECT_EQ(s.Table(), "1:v1 2:abcdefghijklmnop 3:v3");
            vInd[1] = 6;  // the whole buffer, no terminator needed
            std::memcpy(buf.v[1], "uvwxyz", 6);
            ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(s.Table(), "1:v1 2:uvwxyz 3:v3");
        }
    }
}
