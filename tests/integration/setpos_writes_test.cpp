// Positioned writes of the cursor library through unixODBC against the embedded server, in
// both libraries: no lost update under values concurrency when another user changed a row
// of the rowset (SQLSetPos and SQLBulkOperations, every cursor type, and two processes
// incrementing the same counters); a static cursor under lock concurrency in manual commit;
// table and key names with doubled quotes. Uses the private configuration that
// driver_manager_test.cpp writes for the process.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/integration/cursor_fixture.h"

namespace {

using curtest::AllDiags;
using curtest::GetAttr;
using curtest::OtherUser;
using curtest::Rowset3;
using curtest::SetAttr;
using curtest::SetPtr;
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

void SetValue(Rowset3& r, int i, const char* v) {
    std::strcpy(r.v[i], v);
    r.vInd[i] = SQL_NTS;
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
            r.kInd[0] = SQL_COLUMN_IGNORE;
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

}  // namespace
