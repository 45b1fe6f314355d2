// A REAL column through unixODBC against the embedded server, in both libraries: a value
// reaches it as a literal, as text, as a double, as a float or as wide text, and reads back
// as the same single-precision value, which 0.1 in a query's text finds; a keyset-driven
// cursor under values concurrency then finds each unchanged row again by its fetched values
// and updates it.
#include <string>

#include "tests/integration/cursor_fixture.h"

namespace {

using curtest::AllDiags;
using curtest::SetAttr;
using itest::kLibs;
using itest::Lib;

struct Session : curtest::Session {
    explicit Session(const Lib& l)
        : curtest::Session(l, "realvalues", "create table t (id integer not null primary key, v varchar(20), r real)",
                           SQL_OV_ODBC3) {}
};

TEST(RealValues, EveryRoadStoresTheFloatAndValuesConcurrencyFindsTheRow) {
    const double widened = static_cast<double>(0.1f);
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        s.Run("insert into t values (1, 'literal', 0.1)");
        {
            SQLHSTMT h = nullptr;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &h), SQL_SUCCESS);
            char text[] = "0.1";
            double d = 0.1;
            float f = 0.1f;
            SQLWCHAR wide[] = {'0', '.', '1', 0};
            struct Road {
                int id;
                const char* v;
                SQLSMALLINT ctype;
                void* value;
            } roads[] = {{2, "char", SQL_C_CHAR, text}, {3, "double", SQL_C_DOUBLE, &d}, {4, "float", SQL_C_FLOAT, &f},
                           {5, "wchar", SQL_C_WCHAR, wide}};
            for (const Road& road : roads) {
                SQLINTEGER id = road.id;
                SQLLEN textInd = SQL_NTS;
                SQLFreeStmt(h, SQL_RESET_PARAMS);
                SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
                SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, const_cast<char*>(road.v), 0,
                                 &textInd);
                const bool isText = road.ctype == SQL_C_CHAR || road.ctype == SQL_C_WCHAR;
                SQLBindParameter(h, 3, SQL_PARAM_INPUT, road.ctype, SQL_REAL, 7, 0, road.value,
                                 road.ctype == SQL_C_CHAR ? sizeof text : road.ctype == SQL_C_WCHAR ? sizeof wide : 0,
                                 isText ? &textInd : nullptr);
                EXPECT_EQ(s.ExecOn(h, "insert into t values (?, ?, ?)"), SQL_SUCCESS) << road.v << ": " << AllDiags(h);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, h);
        }

        // Read back as float and as double: one value, 0.1f widened.
        ASSERT_EQ(s.Exec("select id, r, r from t order by id"), SQL_SUCCESS) << AllDiags(s.stmt);
        SQLINTEGER id = 0;
        float f = 0;
        double d = 0;
        SQLLEN ind[3] = {};
        SQLBindCol(s.stmt, 1, SQL_C_SLONG, &id, 0, &ind[0]);
        SQLBindCol(s.stmt, 2, SQL_C_FLOAT, &f, 0, &ind[1]);
        SQLBindCol(s.stmt, 3, SQL_C_DOUBLE, &d, 0, &ind[2]);
        int rows = 0;
        while (SQLFetch(s.stmt) == SQL_SUCCESS) {
            ++rows;
            EXPECT_EQ(f, 0.1f) << "row " << id;
            EXPECT_EQ(d, widened) << "row " << id;
        }
        EXPECT_EQ(rows, 5);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        SQLFreeStmt(s.stmt, SQL_UNBIND);

        // 0.1 in the text of a query finds them all: a REAL compares at its precision.
        ASSERT_EQ(s.Exec("select count(*) from t where r = 0.1"), SQL_SUCCESS) << AllDiags(s.stmt);
        SQLINTEGER count = 0;
        ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
        ASSERT_EQ(SQLGetData(s.stmt, 1, SQL_C_SLONG, &count, 0, nullptr), SQL_SUCCESS) << AllDiags(s.stmt);
        EXPECT_EQ(count, 5);
        SQLFreeStmt(s.stmt, SQL_CLOSE);

        // A keyset-driven cursor under values concurrency: every column of each unchanged
        // row compares equal to its fetched value, so the update finds the row.
        SQLINTEGER ids[5] = {};
        char vs[5][21] = {};
        float rs[5] = {};
        SQLLEN idInd[5] = {}, vInd[5] = {}, rInd[5] = {};
        SQLUSMALLINT status[5] = {};
        SetAttr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, reinterpret_cast<SQLULEN>(status));
        SQLBindCol(s.stmt, 1, SQL_C_SLONG, ids, 0, idInd);
        SQLBindCol(s.stmt, 2, SQL_C_CHAR, vs, sizeof vs[0], vInd);
        SQLBindCol(s.stmt, 3, SQL_C_FLOAT, rs, 0, rInd);
        ASSERT_EQ(s.Open(SQL_CURSOR_KEYSET_DRIVEN, 5, "select id, v, r from t order by id", SQL_CONCUR_VALUES),
                  SQL_SUCCESS)
            << AllDiags(s.stmt);
        ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
        for (SQLSETPOSIROW row = 1; row <= 5; ++row) {
            std::snprintf(vs[row - 1], sizeof vs[0], "upd%d", static_cast<int>(row));
            vInd[row - 1] = SQL_NTS;
            EXPECT_EQ(SQLSetPos(s.stmt, row, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << "row " << row << ": " << AllDiags(s.stmt);
            EXPECT_EQ(status[row - 1], SQL_ROW_UPDATED);
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        SetAttr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, 0);
        EXPECT_EQ(s.Table(), "1:upd1 2:upd2 3:upd3 4:upd4 5:upd5");
    }
}

}  // namespace
