// Positioned writes of the cursor library through unixODBC against the embedded server, in
// both libraries: no lost update under values concurrency when another user changed a row
// of the rowset (SQLSetPos and SQLBulkOperations, every cursor type, and two processes
// incrementing the same counters); a static cursor under lock concurrency in manual commit;
// table and key names with doubled quotes. Uses the private configuration that
// driver_manager_test.cpp writes for the process.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

#include "tests/integration/cursor_fixture.h"

namespace {

using curtest::AllDiags;
using curtest::GetAttr;
using curtest::OtherUser;
using curtest::Rowset3;
using curtest::SetAttr;
using curtest::SetPtr;
using curtest::SetValue;
using curtest::StateOf;
using itest::kLibs;
using itest::Lib;

struct Session : curtest::Session {
    explicit Session(const Lib& l, SQLULEN version = SQL_OV_ODBC3,
                     const std::string& create = "create table t (id integer not null primary key, v varchar(20))")
        : curtest::Session(l, "setposw", create, version) {}
};

struct Kind {
    const char* name;
    SQLULEN type;
    SQLULEN keysetSize;
};
constexpr Kind kKinds[] = {{"keyset", SQL_CURSOR_KEYSET_DRIVEN, 0},
                           {"mixed", SQL_CURSOR_KEYSET_DRIVEN, 3},
                           {"dynamic", SQL_CURSOR_DYNAMIC, 0},
                           {"static", SQL_CURSOR_STATIC, 0}};

// The cursor over t under values concurrency, that stays of its kind, on its first rowset
// of three (SQLExtendedFetch with the statuses in r for ODBC 2).
void OpenValues(Session& s, Rowset3& r, const Kind& kind, SQLULEN version) {
    r.Bind(s.stmt, version == SQL_OV_ODBC3);
    SetAttr(s.stmt, SQL_ATTR_KEYSET_SIZE, kind.keysetSize);
    ASSERT_EQ(s.Open(kind.type, 3, "select id, v from t order by id", SQL_CONCUR_VALUES), SQL_SUCCESS)
        << AllDiags(s.stmt);
    ASSERT_EQ(GetAttr(s.stmt, SQL_ATTR_CURSOR_TYPE), kind.type);
    ASSERT_EQ(GetAttr(s.stmt, SQL_ATTR_CONCURRENCY), SQLULEN{SQL_CONCUR_VALUES});
    r.Clear();
    if (version == SQL_OV_ODBC3) {
        ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
    } else {
        SQLULEN fetched = 0;
        ASSERT_EQ(SQLExtendedFetch(s.stmt, SQL_FETCH_NEXT, 0, &fetched, r.status), SQL_SUCCESS) << AllDiags(s.stmt);
    }
    ASSERT_EQ(r.Keys(), "1 2 3");
}

// Another user changes row 2 after our fetch. Our update of row 1 must not make the cursor
// take row 2's new value as the one it fetched: the update of row 2 from its stale buffer
// then fails (01001, 01S03 in ODBC 2) and writes nothing, while row 1, whose values the
// cursor wrote itself, takes a second update.
TEST(SetPosWrites, UpdateOfOneRowDoesNotAdoptAnotherUsersChangeOfTheNext) {
    const struct {
        SQLULEN version;
        const char* state;
    } versions[] = {{SQL_OV_ODBC3, "01001"}, {SQL_OV_ODBC2, "01S03"}};
    for (const Lib& lib : kLibs) {
        for (const Kind& kind : kKinds) {
            for (const auto& ver : versions) {
                SCOPED_TRACE(testing::Message() << lib.driver << ", " << kind.name << ", ODBC " << ver.version);
                Session s(lib, ver.version);
                s.Fill(4);
                Rowset3 r;
                ASSERT_NO_FATAL_FAILURE(OpenValues(s, r, kind, ver.version));
                OtherUser other(s);
                other.Run("update t set v = '100' where id = 2");

                SetValue(r, 0, "m1");
                ASSERT_EQ(SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
                SetValue(r, 1, "m2");
                EXPECT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
                EXPECT_EQ(StateOf(s.stmt), ver.state) << AllDiags(s.stmt);
                EXPECT_EQ(r.status[1], SQL_ROW_ERROR);
                EXPECT_EQ(s.Table(), "1:m1 2:100 3:v3 4:v4");

                SetValue(r, 0, "n1");
                ASSERT_EQ(SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
                EXPECT_EQ(s.Table(), "1:n1 2:100 3:v3 4:v4");
            }
        }
    }
}

// A refresh of row 2 shows the application row 2's new values alone: row 3, changed by
// another user meanwhile, keeps its stale buffer, and an update from it fails. Refreshed, row
// 3 takes the update.
TEST(SetPosWrites, RefreshOfOneRowDoesNotAdoptAnotherUsersChangeOfTheNext) {
    for (const Lib& lib : kLibs) {
        for (const Kind& kind : {kKinds[0], kKinds[1], kKinds[2]}) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", " << kind.name);
            Session s(lib);
            s.Fill(4);
            Rowset3 r;
            ASSERT_NO_FATAL_FAILURE(OpenValues(s, r, kind, SQL_OV_ODBC3));
            OtherUser other(s);
            other.Run("update t set v = 'o2' where id = 2");
            other.Run("update t set v = 'o3' where id = 3");
            ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.Keys(), "1 2=o2 3");
            SetValue(r, 2, "m3");
            EXPECT_EQ(SQLSetPos(s.stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            EXPECT_EQ(StateOf(s.stmt), "01001") << AllDiags(s.stmt);
            EXPECT_EQ(s.Table(), "1:v1 2:o2 3:o3 4:v4");
            SetValue(r, 1, "m2");
            ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.Keys(), "1 2=m2 3=o3");
            SetValue(r, 2, "m3");
            ASSERT_EQ(SQLSetPos(s.stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(s.Table(), "1:v1 2:m2 3:m3 4:v4");
        }
    }
}

// The same through SQLBulkOperations: an update by bookmarks of rows 1 and 3 while another
// user changed row 2 leaves row 2 as fetched for the cursor, whose later update of it from
// the stale buffer fails.
TEST(SetPosWrites, BulkUpdateDoesNotAdoptAnotherUsersChangeOfARowItDidNotWrite) {
    for (const Lib& lib : kLibs) {
        for (SQLULEN type : {SQLULEN{SQL_CURSOR_KEYSET_DRIVEN}, SQLULEN{SQL_CURSOR_STATIC}}) {
            SCOPED_TRACE(testing::Message() << lib.driver << (type == SQL_CURSOR_STATIC ? " static" : " keyset"));
            Session s(lib);
            s.Fill(4);
            Rowset3 r;
            SQLULEN marks[3] = {};
            SQLLEN markInd[3] = {};
            r.Bind(s.stmt);
            SetAttr(s.stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
            SQLBindCol(s.stmt, 0, SQL_C_BOOKMARK, marks, sizeof marks[0], markInd);
            ASSERT_EQ(s.Open(type, 3, "select id, v from t order by id", SQL_CONCUR_VALUES), SQL_SUCCESS)
                << AllDiags(s.stmt);
            ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << AllDiags(s.stmt);
            OtherUser other(s);
            other.Run("update t set v = '100' where id = 2");

            // Rows 1 and 3 (3 named twice: its second update meets the cursor's own first).
            marks[0] = 1;
            marks[1] = 3;
            marks[2] = 3;
            for (SQLLEN& ind : r.kInd)
                ind = SQL_COLUMN_IGNORE;  // the keys stay; only v is written
            SetValue(r, 0, "m1");
            SetValue(r, 1, "m3");
            SetValue(r, 2, "n3");
            ASSERT_EQ(SQLBulkOperations(s.stmt, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(s.Table(), "1:m1 2:100 3:n3 4:v4");

            // Row 2 from its stale buffer.
            r.kInd[1] = SQL_COLUMN_IGNORE;
            SetValue(r, 1, "m2");
            const SQLRETURN rc = SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
            EXPECT_EQ(rc, SQL_ERROR) << AllDiags(s.stmt);
            EXPECT_EQ(s.Table(), "1:m1 2:100 3:n3 4:v4");
        }
    }
}

// Under values concurrency in autocommit a row that wrote fewer columns than the others
// (a cell marked SQL_COLUMN_IGNORE) is read again by the columns it wrote itself: its second
// update, without a fetch between, finds it as the cursor left it. Over (id, v, w): the key
// and v written with v ignored in row 2, and v and w written with w ignored in row 2; then
// row 2 alone, then every row again.
TEST(SetPosWrites, ARowThatWroteFewerColumnsTakesASecondUpdate) {
    const struct {
        const char* what;
        bool keyWritten;  // else the keys are ignored in every row
        bool wWritten;    // else w is ignored in every row
        const char* afterFirst;
        const char* afterSecond;
        const char* afterThird;
    } cases[] = {
        {"id and v written, v ignored in row 2", true, false, "1:a1:w1 2:v2:w2 3:a3:w3", "1:a1:w1 2:b2:w2 3:a3:w3",
         "1:c1:w1 2:c2:w2 3:c3:w3"},
        {"v and w written, w ignored in row 2", false, true, "1:a1:x1 2:a2:w2 3:a3:x3", "1:a1:x1 2:b2:y2 3:a3:x3",
         "1:c1:z1 2:c2:z2 3:c3:z3"},
    };
    for (const Lib& lib : kLibs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", " << c.what);
            Session s(lib, SQL_OV_ODBC3,
                      "create table t (id integer not null primary key, v varchar(20), w varchar(20))");
            s.Run("insert into t values (1, 'v1', 'w1')");
            s.Run("insert into t values (2, 'v2', 'w2')");
            s.Run("insert into t values (3, 'v3', 'w3')");
            SQLINTEGER k[3] = {};
            char v[3][21] = {}, w[3][21] = {};
            SQLLEN kInd[3] = {}, vInd[3] = {}, wInd[3] = {};
            SQLBindCol(s.stmt, 1, SQL_C_SLONG, k, 0, kInd);
            SQLBindCol(s.stmt, 2, SQL_C_CHAR, v, sizeof v[0], vInd);
            SQLBindCol(s.stmt, 3, SQL_C_CHAR, w, sizeof w[0], wInd);
            ASSERT_EQ(s.Open(SQL_CURSOR_KEYSET_DRIVEN, 3, "select id, v, w from t order by id", SQL_CONCUR_VALUES),
                      SQL_SUCCESS)
                << AllDiags(s.stmt);
            ASSERT_EQ(GetAttr(s.stmt, SQL_ATTR_CONCURRENCY), SQLULEN{SQL_CONCUR_VALUES});
            ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
            auto table = [&] {
                SQLHSTMT h = nullptr;
                EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &h), SQL_SUCCESS);
                EXPECT_EQ(s.ExecOn(h, "select id, v, w from t order by id"), SQL_SUCCESS) << AllDiags(h);
                SQLINTEGER id = 0;
                char tv[21] = {}, tw[21] = {};
                SQLLEN idInd = 0, tvInd = 0, twInd = 0;
                SQLBindCol(h, 1, SQL_C_SLONG, &id, 0, &idInd);
                SQLBindCol(h, 2, SQL_C_CHAR, tv, sizeof tv, &tvInd);
                SQLBindCol(h, 3, SQL_C_CHAR, tw, sizeof tw, &twInd);
                std::string out;
                while (SQLFetch(h) == SQL_SUCCESS)
                    out += (out.empty() ? "" : " ") + std::to_string(id) + ":" + tv + ":" + tw;
                SQLFreeHandle(SQL_HANDLE_STMT, h);
                return out;
            };
            // The cells of row i: v and w as given (nullptr: w as fetched), the columns not
            // written ignored.
            auto set = [&](int i, const char* nv, const char* nw) {
                std::strcpy(v[i], nv);
                vInd[i] = SQL_NTS;
                if (nw != nullptr)
                    std::strcpy(w[i], nw);
                wInd[i] = c.wWritten ? SQL_NTS : SQL_COLUMN_IGNORE;
                kInd[i] = c.keyWritten ? SQLLEN{sizeof(SQLINTEGER)} : SQL_COLUMN_IGNORE;
            };
            set(0, "a1", "x1");
            set(1, "a2", "x2");
            set(2, "a3", "x3");
            if (c.wWritten)
                wInd[1] = SQL_COLUMN_IGNORE;
            else
                vInd[1] = SQL_COLUMN_IGNORE;
            ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(table(), c.afterFirst);

            set(1, "b2", "y2");
            ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(table(), c.afterSecond);

            set(0, "c1", "z1");
            set(1, "c2", "z2");
            set(2, "c3", "z3");
            ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(table(), c.afterThird);
        }
    }
}

// A value the server stores otherwise than written (a double rounded into NUMERIC(5,2)): in
// manual commit our transaction holds the row, which is read again by key and takes a second
// update. In autocommit the row is read by the values written, does not match and is left
// stale: its second update fails (01001) until it is read again.
TEST(SetPosWrites, ValueStoredOtherwiseThanWritten) {
    for (const Lib& lib : kLibs) {
        for (const bool autocommit : {false, true}) {
            SCOPED_TRACE(testing::Message() << lib.driver << (autocommit ? ", autocommit" : ", manual commit"));
            Session s(lib, SQL_OV_ODBC3, "create table t (id integer not null primary key, n numeric(5,2))");
            s.Run("insert into t values (1, 0)");
            if (!autocommit) {
                ASSERT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT,
                                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                          SQL_SUCCESS);
            }
            SQLINTEGER id = 0;
            double n = 0;
            SQLLEN idInd = 0, nInd = 0;
            SQLBindCol(s.stmt, 1, SQL_C_SLONG, &id, 0, &idInd);
            SQLBindCol(s.stmt, 2, SQL_C_DOUBLE, &n, 0, &nInd);
            ASSERT_EQ(s.Open(SQL_CURSOR_KEYSET_DRIVEN, 1, "select id, n from t", SQL_CONCUR_VALUES), SQL_SUCCESS)
                << AllDiags(s.stmt);
            ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
            n = 1.005;
            ASSERT_EQ(SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            n = 2;
            if (autocommit) {
                ASSERT_EQ(SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
                EXPECT_EQ(StateOf(s.stmt), "01001") << AllDiags(s.stmt);
                ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
                EXPECT_NE(n, 2.0);
                n = 2;
            }
            ASSERT_EQ(SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            n = 3;
            ASSERT_EQ(SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            if (!autocommit) {
                ASSERT_EQ(SQLFreeStmt(s.stmt, SQL_CLOSE), SQL_SUCCESS);
                ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_SUCCESS);
            }
        }
    }
}

// The read that follows each update under values concurrency goes by the key in manual
// commit and by the key and the values written in autocommit: one cursor switching between
// the two keeps taking further updates of the same and of other rows, every kind alike.
TEST(SetPosWrites, UpdatesGoOnWhenTheCommitModeChangesBetweenThem) {
    for (const Lib& lib : kLibs) {
        for (const Kind& kind : kKinds) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", " << kind.name);
            Session s(lib);
            s.Fill(4);
            Rowset3 r;
            ASSERT_NO_FATAL_FAILURE(OpenValues(s, r, kind, SQL_OV_ODBC3));
            for (SQLLEN& ind : r.kInd)
                ind = SQL_COLUMN_IGNORE;
            const struct {
                SQLULEN autocommit;
                int row;
                const char* value;
            } steps[] = {{SQL_AUTOCOMMIT_OFF, 1, "a1"}, {SQL_AUTOCOMMIT_ON, 1, "b1"}, {SQL_AUTOCOMMIT_ON, 2, "b2"},
                         {SQL_AUTOCOMMIT_OFF, 2, "c2"}, {SQL_AUTOCOMMIT_OFF, 1, "c1"}, {SQL_AUTOCOMMIT_ON, 3, "d3"}};
            for (const auto& step : steps) {
                SCOPED_TRACE(testing::Message() << "row " << step.row << " = " << step.value);
                ASSERT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(step.autocommit),
                                            0),
                          SQL_SUCCESS);
                SetValue(r, step.row - 1, step.value);
                ASSERT_EQ(SQLSetPos(s.stmt, static_cast<SQLSETPOSIROW>(step.row), SQL_UPDATE, SQL_LOCK_NO_CHANGE),
                          SQL_SUCCESS)
                    << AllDiags(s.stmt);
            }
            EXPECT_EQ(s.Table(), "1:c1 2:c2 3:d3 4:v4");
        }
    }
}

// A static cursor under lock concurrency in manual commit locks the rows of each rowset from
// its snapshot's keys as it fetches them; the fetch, an update through SQLSetPos and the
// commit all work, and the other user sees the update once committed.
TEST(SetPosWrites, StaticCursorUnderLockConcurrencyInManualCommit) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        s.Fill(4);
        ASSERT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
        Rowset3 r;
        r.Bind(s.stmt);
        ASSERT_EQ(s.Open(SQL_CURSOR_STATIC, 3, "select id, v from t order by id", SQL_CONCUR_LOCK), SQL_SUCCESS)
            << AllDiags(s.stmt);
        ASSERT_EQ(GetAttr(s.stmt, SQL_ATTR_CURSOR_TYPE), SQLULEN{SQL_CURSOR_STATIC});
        ASSERT_EQ(GetAttr(s.stmt, SQL_ATTR_CONCURRENCY), SQLULEN{SQL_CONCUR_LOCK});
        r.Clear();
        ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
        EXPECT_EQ(r.Keys(), "1 2 3");
        SetValue(r, 1, "locked");
        ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
        r.Clear();
        ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
        EXPECT_EQ(r.Keys(), "4 - -");
        ASSERT_EQ(SQLFreeStmt(s.stmt, SQL_CLOSE), SQL_SUCCESS);
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_SUCCESS) << itest::Diag(SQL_HANDLE_DBC, s.dbc);
        OtherUser other(s);
        ASSERT_EQ(curtest::ExecOn(lib.wide, other.stmt, "select v from t where id = 2"), SQL_SUCCESS)
            << AllDiags(other.stmt);
        char v[21] = {};
        SQLLEN ind = 0;
        ASSERT_EQ(SQLFetch(other.stmt), SQL_SUCCESS) << AllDiags(other.stmt);
        ASSERT_EQ(SQLGetData(other.stmt, 1, SQL_C_CHAR, v, sizeof v, &ind), SQL_SUCCESS) << AllDiags(other.stmt);
        EXPECT_STREQ(v, "locked");
    }
}

// Names with doubled quotes: a table "we""ird tab" keyed by "k""ey". Keyset, dynamic and
// static cursors under values concurrency stay of their type, and fetch, update, delete and
// add through SQLSetPos.
TEST(SetPosWrites, QuotesInsideTableAndKeyNames) {
    constexpr const char* kCreate =
        "create table \"we\"\"ird tab\" (\"k\"\"ey\" integer not null primary key, v varchar(20))";
    const struct {
        Kind kind;
        SQLULEN concurrency;
    } cases[] = {{kKinds[0], SQL_CONCUR_VALUES}, {kKinds[2], SQL_CONCUR_VALUES}, {kKinds[3], SQL_CONCUR_VALUES},
                 {kKinds[0], SQL_CONCUR_LOCK}, {kKinds[3], SQL_CONCUR_LOCK}};
    for (const Lib& lib : kLibs) {
        for (const auto& [kind, concurrency] : cases) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", " << kind.name << ", concurrency " << concurrency);
            Session s(lib, SQL_OV_ODBC3, kCreate);
            for (int i = 1; i <= 4; ++i)
                s.Run("insert into \"we\"\"ird tab\" values (" + std::to_string(i) + ", 'v" + std::to_string(i) +
                      "')");
            Rowset3 r;
            r.Bind(s.stmt);
            // Lock concurrency locks each rowset by an UPDATE of its keys: in manual commit.
            if (concurrency == SQL_CONCUR_LOCK) {
                ASSERT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT,
                                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                          SQL_SUCCESS);
            }
            const SQLRETURN rc = s.Open(kind.type, 3, "select \"k\"\"ey\", v from \"we\"\"ird tab\" order by 1",
                                        concurrency);
            ASSERT_EQ(rc, SQL_SUCCESS) << AllDiags(s.stmt);  // no 01S02: the cursor stays as asked
            ASSERT_EQ(GetAttr(s.stmt, SQL_ATTR_CURSOR_TYPE), kind.type);
            ASSERT_EQ(GetAttr(s.stmt, SQL_ATTR_CONCURRENCY), concurrency);
            // Scrolling away and back seeks by the key on a dynamic cursor.
            for (const auto& [orientation, keys] : {std::pair{SQL_FETCH_NEXT, "1 2 3"}, std::pair{SQL_FETCH_NEXT, "4 - -"},
                                                    std::pair{SQL_FETCH_PRIOR, "1 2 3"}}) {
                r.Clear();
                ASSERT_EQ(SQLFetchScroll(s.stmt, orientation, 0), SQL_SUCCESS) << AllDiags(s.stmt);
                ASSERT_EQ(r.Keys(), keys);
            }

            SetValue(r, 1, "u2");
            ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            SetValue(r, 1, "w2");
            ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            ASSERT_EQ(SQLSetPos(s.stmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            r.k[0] = 7;
            r.kInd[0] = sizeof(SQLINTEGER);
            SetValue(r, 0, "n7");
            ASSERT_EQ(SQLSetPos(s.stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);

            ASSERT_EQ(s.Exec("select \"k\"\"ey\", v from \"we\"\"ird tab\" order by 1"), SQL_SUCCESS)
                << AllDiags(s.stmt);
            std::string table;
            SQLINTEGER k = 0;
            char v[21] = {};
            SQLLEN kInd = 0, vInd = 0;
            SQLBindCol(s.stmt, 1, SQL_C_SLONG, &k, 0, &kInd);
            SQLBindCol(s.stmt, 2, SQL_C_CHAR, v, sizeof v, &vInd);
            SetAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, 1);
            while (SQLFetch(s.stmt) == SQL_SUCCESS)
                table += (table.empty() ? "" : " ") + std::to_string(k) + ":" + v;
            EXPECT_EQ(table, "1:v1 2:w2 4:v4 7:n7");
        }
    }
}

// ---- Two processes, one counter table ------------------------------------------------------

constexpr int kCounters = 200;
constexpr SQLULEN kLoadRowset = 10;
constexpr int kPasses = 3;       // over every counter, by each process
constexpr int kMaxTries = 2000;  // per counter: the test stops by itself

// One pass of a worker over the open cursor: each counter of each rowset incremented once.
// A write that meets the other process's change (01001) or its lock (40001) reads the
// rowset again (the server's values into the buffers and the cursor's compared values) and
// retries.
void IncrementEveryCounter(SQLHSTMT stmt, SQLINTEGER* n, const SQLINTEGER* id, const SQLULEN& fetched, int* done) {
    for (;;) {
        const SQLRETURN frc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
        if (frc == SQL_NO_DATA)
            return;
        ASSERT_EQ(frc, SQL_SUCCESS) << AllDiags(stmt);
        for (SQLULEN i = 0; i < fetched; ++i) {
            for (int tries = 0;; ++tries) {
                ASSERT_LT(tries, kMaxTries) << "counter " << id[i] << ": " << AllDiags(stmt);
                const SQLINTEGER was = n[i];
                n[i] = was + 1;
                if (SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(i + 1), SQL_UPDATE, SQL_LOCK_NO_CHANGE) == SQL_SUCCESS)
                    break;
                const std::string state = StateOf(stmt);
                ASSERT_TRUE(state == "01001" || state == "40001") << AllDiags(stmt);
                n[i] = was;
                for (int again = 0; !SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)); ++again)
                    ASSERT_LT(again, kMaxTries) << AllDiags(stmt);
            }
            ++*done;
        }
    }
}

// One process's share of the load test, run only in the processes the test starts (the
// database, library and start pipes come in the environment): every counter of table c
// incremented kPasses times through SQLSetPos on a keyset cursor under values concurrency.
TEST(SetPosWritesLoad, DISABLED_Worker) {
    const char* db = std::getenv("VARNO_LOAD_DB");
    const char* which = std::getenv("VARNO_LOAD_LIB");
    ASSERT_TRUE(db != nullptr && which != nullptr) << "run by SetPosWritesLoad.TwoProcessesIncrementEveryCounter";
    const Lib& lib = kLibs[std::atoi(which)];
    itest::Connection c(lib.driver, lib.wide, std::string("CREATEDATABASE=1;DATABASENAME=") + db);
    SQLINTEGER id[kLoadRowset] = {}, n[kLoadRowset] = {};
    SQLLEN idInd[kLoadRowset] = {}, nInd[kLoadRowset] = {};
    SQLULEN fetched = 0;
    SetAttr(c.stmt, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    SetAttr(c.stmt, SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES);
    SetAttr(c.stmt, SQL_ATTR_ROW_ARRAY_SIZE, kLoadRowset);
    SetPtr(c.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
    SQLBindCol(c.stmt, 1, SQL_C_SLONG, id, 0, idInd);
    SQLBindCol(c.stmt, 2, SQL_C_SLONG, n, 0, nInd);
    ASSERT_EQ(curtest::ExecOn(lib.wide, c.stmt, "select id, n from c order by id"), SQL_SUCCESS) << AllDiags(c.stmt);
    ASSERT_EQ(GetAttr(c.stmt, SQL_ATTR_CURSOR_TYPE), SQLULEN{SQL_CURSOR_KEYSET_DRIVEN});
    // Both processes start together, so that they meet on the same counters.
    if (const char* ready = std::getenv("VARNO_LOAD_READY_FD"), *go = std::getenv("VARNO_LOAD_GO_FD");
        ready != nullptr && go != nullptr) {
        char byte = 'r';
        ASSERT_EQ(write(std::atoi(ready), &byte, 1), 1);
        close(std::atoi(ready));  // the test sees the end once every worker is ready or gone
        ASSERT_EQ(read(std::atoi(go), &byte, 1), 1);
    }
    int done = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        if (pass != 0) {
            ASSERT_EQ(curtest::ExecOn(lib.wide, c.stmt, "select id, n from c order by id"), SQL_SUCCESS)
                << AllDiags(c.stmt);
        }
        ASSERT_NO_FATAL_FAILURE(IncrementEveryCounter(c.stmt, n, id, fetched, &done));
    }
    EXPECT_EQ(done, kPasses * kCounters);
}

// Two processes increment each of 200 counters three times through SQLSetPos under values
// concurrency, meeting each other's changes all along: every increment counts.
TEST(SetPosWritesLoad, TwoProcessesIncrementEveryCounter) {
    for (int which = 0; which < 2; ++which) {
        const Lib& lib = kLibs[which];
        SCOPED_TRACE(lib.driver);
        Session s(lib, SQL_OV_ODBC3, "create table c (id integer not null primary key, n integer)");
        s.Run("insert into c (id, n) values (1, 0)");
        for (int filled = 1; filled < kCounters; filled *= 2)
            s.Run("insert into c (id, n) select id + " + std::to_string(filled) + ", 0 from c where id + " +
                  std::to_string(filled) + " <= " + std::to_string(kCounters));

        int ready[2] = {-1, -1}, go[2] = {-1, -1};
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
        std::vector<std::string> vars = {"VARNO_LOAD_DB=" + s.db, "VARNO_LOAD_LIB=" + std::to_string(which),
                                         "VARNO_LOAD_READY_FD=" + std::to_string(ready[1]),
                                         "VARNO_LOAD_GO_FD=" + std::to_string(go[0])};
        for (char** e = environ; *e != nullptr; ++e)
            vars.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe", filter[] = "--gtest_filter=SetPosWritesLoad.DISABLED_Worker",
             disabled[] = "--gtest_also_run_disabled_tests";
        char* argv[] = {self, filter, disabled, nullptr};
        pid_t pids[2] = {};
        for (pid_t& pid : pids) {
            pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The worker keeps its two ends, the test's ends close with the exec.
                fcntl(ready[1], F_SETFD, 0);
                fcntl(go[0], F_SETFD, 0);
                execve(self, argv, envp.data());
                _exit(127);
            }
        }
        // Each worker says when its cursor is open; then both are let go at once. A worker
        // that fails before that closes its end, which ends the wait.
        close(ready[1]);
        close(go[0]);
        char byte = 0;
        for (int n = 0; n < 2 && read(ready[0], &byte, 1) == 1; ++n) {
        }
        const char both[2] = {'g', 'g'};
        EXPECT_EQ(write(go[1], both, 2), 2);
        close(ready[0]);
        close(go[1]);
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
        }

        SQLINTEGER sum = -1, low = -1, high = -1;
        SQLLEN ind = 0;
        ASSERT_EQ(s.Exec("select sum(n), min(n), max(n) from c"), SQL_SUCCESS) << AllDiags(s.stmt);
        SQLBindCol(s.stmt, 1, SQL_C_SLONG, &sum, 0, &ind);
        SQLBindCol(s.stmt, 2, SQL_C_SLONG, &low, 0, &ind);
        SQLBindCol(s.stmt, 3, SQL_C_SLONG, &high, 0, &ind);
        ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS) << AllDiags(s.stmt);
        EXPECT_EQ(sum, 2 * kPasses * kCounters);
        EXPECT_EQ(low, 2 * kPasses);
        EXPECT_EQ(high, 2 * kPasses);
    }
}

}  // namespace
