// A definition the embedded server refuses, through unixODBC in both libraries, leaves the
// connection's other open cursor reading to its end: those refused before they are made (a
// view whose column list names another number of columns than its query gives, a trigger
// whose body writes another tool's table, which the server reads and never writes) and one
// refused only once it is made (a trigger whose body writes a view of that table, whose own
// trigger writes it, and a copy of a query's rows that fails part-way), in autocommit and in
// manual commit.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <string>

#include "tests/integration/odbc_session.h"

namespace {

using itest::AllDiags;
using itest::Lib;
using itest::Session;

// Rows wide enough that the driver's blocks hold a small part of them.
constexpr int kRows = 2000;

class FailedDefinition : public ::testing::TestWithParam<Lib> {};

// Executes directly on the statement in the library's width.
SQLRETURN ExecOn(SQLHSTMT stmt, bool wide, const std::string& sql) {
    if (!wide)
        return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    return SQLExecDirectW(stmt, itest::Wide(sql).data(), SQL_NTS);
}

TEST_P(FailedDefinition, AnOpenCursorReadsOnPastARefusedDefinition) {
    const struct {
        const char* sql;
        const char* state;
    } refused[] = {
        {"CREATE VIEW v (p, q, r) AS SELECT k, pad FROM big", "42000"},
        {"CREATE TRIGGER g AFTER INSERT ON big BEGIN INSERT INTO wr VALUES (NEW.k, 1); END", "42000"},
        {"CREATE TRIGGER g AFTER INSERT ON big BEGIN INSERT INTO vw VALUES (NEW.k); END", "42000"},
        {"ALTER TABLE big ADD z INTEGER CHECK (z <> \"nocol\")", "42S22"},
        // A copy made, whose rows then fail part-way: the table is taken back.
        {"CREATE TABLE cp AS SELECT 10 / (k - 1500) AS q FROM big", "22012"},
        {"SELECT 10 / (k - 1500) AS q INTO cp FROM big", "22012"},
    };
    for (bool autocommit : {true, false}) {
        for (const auto& [sql, state] : refused) {
            SCOPED_TRACE(std::string(sql) + (autocommit ? ", autocommit" : ", manual commit"));
            Session s(GetParam(), "failed-definition", "CREATE TABLE big (k INTEGER, pad VARCHAR(400))");
            {
                sqlite3* raw = nullptr;
                ASSERT_EQ(sqlite3_open(s.db.c_str(), &raw), SQLITE_OK);
                EXPECT_EQ(sqlite3_exec(raw,
                                       "CREATE TABLE wr (k INTEGER PRIMARY KEY, v INTEGER) WITHOUT ROWID;"
                                       "CREATE VIEW vw AS SELECT k FROM wr;"
                                       "CREATE TRIGGER vw_in INSTEAD OF INSERT ON vw BEGIN "
                                       "INSERT INTO wr VALUES (NEW.k, 1); END",
                                       nullptr, nullptr, nullptr),
                          SQLITE_OK)
                    << sqlite3_errmsg(raw);
                sqlite3_close(raw);
            }
            ASSERT_TRUE(SQL_SUCCEEDED(
                s.Exec("INSERT INTO big WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " +
                       std::to_string(kRows) + ") SELECT k, REPEAT('x', 400) FROM n")))
                << AllDiags(s.stmt);
            itest::SetAutocommit(s, autocommit);

            SQLHSTMT cur = nullptr;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &cur), SQL_SUCCESS);
            ASSERT_TRUE(SQL_SUCCEEDED(ExecOn(cur, s.wide, "SELECT k, pad FROM big"))) << AllDiags(cur);
            SQLINTEGER k = 0;
            SQLLEN ind = 0;
            ASSERT_EQ(SQLBindCol(cur, 1, SQL_C_SLONG, &k, 0, &ind), SQL_SUCCESS);
            int read = 0;
            for (; read < 10 && SQL_SUCCEEDED(SQLFetch(cur)); ++read)
                ASSERT_EQ(k, read + 1);

            EXPECT_EQ(s.Exec(sql), SQL_ERROR);
            EXPECT_EQ(s.State(), state) << AllDiags(s.stmt);

            SQLRETURN rc;
            while (SQL_SUCCEEDED(rc = SQLFetch(cur)))
                EXPECT_EQ(k, ++read);
            EXPECT_EQ(rc, SQL_NO_DATA) << AllDiags(cur);
            EXPECT_EQ(read, kRows);
            SQLFreeHandle(SQL_HANDLE_STMT, cur);
            if (!autocommit) {
                ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_SUCCESS);
            }
            // Nothing of the refused definition stayed.
            EXPECT_EQ(s.Column("SELECT count(*) FROM SYSPROGRESS.SYSTABLES WHERE TBL IN ('v', 'g', 'cp')"),
                      std::vector<std::string>{"0"});
            EXPECT_EQ(s.Column("SELECT count(*) FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'big'"),
                      std::vector<std::string>{"2"});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, FailedDefinition, ::testing::ValuesIn(itest::kLibs),
                         [](const ::testing::TestParamInfo<Lib>& p) { return p.param.wide ? "Unicode" : "Ansi"; });

}  // namespace
