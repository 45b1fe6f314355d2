// How much memory one statement may take, through unixODBC in both libraries: a sort
// (GROUP BY) and a DISTINCT over three million generated rows spill to temporary files past
// the connection's bound (STATEMENTMEMORY, in megabytes), so the process's peak resident
// memory grows by no more than the bound and a fair slack, two sorts of one statement
// together too, and the rows open cursors keep for other statements' snapshots by the
// bound for each; the temporary files are gone after; a bound that is not a number of
// megabytes from 1 to 4096 refuses the connect; no value grows past the largest the server
// builds.
// Uses the private configuration that driver_manager_test.cpp writes for the process.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/odbc_session.h"
#include "tests/integration/peak_memory.h"

namespace {

using itest::Diag;
using itest::kLibs;

constexpr long kMb = 1024 * 1024;
// Beyond the bound: the page caches of the file and of each transient table (2 MB),
// the sorter's merge buffers, the allocator's slack.
constexpr long kSlack = 12 * kMb;

const char* const kRows = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3000000) ";

// The first column of a query's first row as text, the rest left unread; the cursor is
// closed after. A failure fails the test and answers "".
std::string FirstCell(itest::Connection& c, const std::string& sql) {
    if (!SQL_SUCCEEDED(c.Exec(sql)) || !SQL_SUCCEEDED(SQLFetch(c.stmt))) {
        ADD_FAILURE() << sql << ": " << Diag(SQL_HANDLE_STMT, c.stmt);
        return "";
    }
    char cell[32] = {};
    SQLLEN ind = 0;
    SQLGetData(c.stmt, 1, SQL_C_CHAR, cell, sizeof cell, &ind);
    SQLFreeStmt(c.stmt, SQL_CLOSE);
    return cell;
}

TEST(StatementMemory, SortsAndDistinctSpillPastTheBound) {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path temp = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    for (const auto& lib : kLibs) {
        itest::Session s(lib, "memory", "CREATE TABLE t (a INTEGER)");
        itest::Connection c(lib.driver, lib.wide, "DATABASENAME=" + s.db + ";STATEMENTMEMORY=4");
        const struct {
            const char* what;
            std::string sql;
            const char* answer;
        } cases[] = {
            {"GROUP BY", std::string("SELECT count(*) FROM (") + kRows + "SELECT n % 2999999 AS g FROM r GROUP BY g)",
             "2999999"},
            {"DISTINCT", std::string("SELECT count(*) FROM (") + kRows + "SELECT DISTINCT n * 7 FROM r)", "3000000"},
        };
        for (const auto& k : cases) {
            std::string answer;
            const long growth = itest::PeakGrowth([&] { answer = FirstCell(c, k.sql); });
            if (growth < 0)
                GTEST_SKIP() << "the kernel's peak of resident memory cannot be reset";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
            // The sanitizers keep freed memory in quarantine and shadow every byte: the
            // peak says nothing of the statement's bound there.
            EXPECT_EQ(answer, k.answer) << k.what;
            continue;
#endif
            EXPECT_EQ(answer, k.answer) << k.what;
            EXPECT_LT(growth, 4 * kMb + kSlack) << k.what << " on " << lib.driver;
        }
        // SQLite unlinks its temporary files as it opens them: none is left.
        if (std::filesystem::is_directory(temp) && std::getenv("TMPDIR") != nullptr) {
            for (const auto& e : std::filesystem::directory_iterator(temp))
                EXPECT_EQ(e.path().filename().string().rfind("etilqs_", 0), std::string::npos) << e.path();
        }
    }
}

// The bound holds for a statement, not for each of its sorts: a GROUP BY whose groups are
// then ordered (two sorters) over a join read from the file (its page cache) grows the
// process by about the bound, not by the bound for each of them.
TEST(StatementMemory, TwoSortsOfOneStatementShareTheBound) {
    const auto& lib = kLibs[0];   // the server's bound, the same under both libraries
    itest::Session s(lib, "memtwosorts", "CREATE TABLE a (id INTEGER)");
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("CREATE TABLE b (id INTEGER)"))) << Diag(SQL_HANDLE_STMT, s.stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec(std::string(kRows) + "INSERT INTO a SELECT n FROM r WHERE n <= 30000")))
        << Diag(SQL_HANDLE_STMT, s.stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec(std::string(kRows) + "INSERT INTO b SELECT n FROM r WHERE n <= 100")))
        << Diag(SQL_HANDLE_STMT, s.stmt);
    itest::Connection c(lib.driver, lib.wide, "DATABASENAME=" + s.db + ";STATEMENTMEMORY=24");
    std::string first;
    const long growth = itest::PeakGrowth(
        [&] { first = FirstCell(c, "SELECT a.id * 100 + b.id AS g, count(*) FROM a, b GROUP BY g ORDER BY 2, 1 DESC"); });
    EXPECT_EQ(first, "3000100");
    if (growth < 0)
        GTEST_SKIP() << "the kernel's peak of resident memory cannot be reset";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(growth, 24 * kMb + kSlack);
#endif
}

// Sorted cursors left open one after another on one connection: each statement's snapshot
// makes the cursors before it keep the rows they have left, which past the bound go to a
// temporary file of each cursor's own; every row comes back, in order.
TEST(StatementMemory, RowsKeptForOpenCursorsSpillPastTheBound) {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path temp = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    constexpr long kEach = 300000;
    const std::string sql = std::string("SELECT n, 'row ' || n FROM (") + kRows +
                            "SELECT n FROM r WHERE n <= " + std::to_string(kEach) + ") x ORDER BY n DESC";
    for (const auto& lib : kLibs) {
        itest::Session s(lib, "memkept", "CREATE TABLE t (a INTEGER)");
        itest::Connection c(lib.driver, lib.wide, "DATABASENAME=" + s.db + ";STATEMENTMEMORY=2");
        std::vector<SQLHSTMT> cursors(4);
        long wrong = 0;
        const long growth = itest::PeakGrowth([&] {
            for (SQLHSTMT& st : cursors) {
                SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &st);
                if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                                 SQL_NTS)) ||
                    !SQL_SUCCEEDED(SQLFetch(st)))
                    ADD_FAILURE() << Diag(SQL_HANDLE_STMT, st);
            }
            for (SQLHSTMT st : cursors) {
                SQLINTEGER n = 0;
                char text[32] = {};
                SQLLEN ind = 0, textInd = 0;
                SQLBindCol(st, 1, SQL_C_SLONG, &n, 0, &ind);
                SQLBindCol(st, 2, SQL_C_CHAR, text, sizeof text, &textInd);
                for (long want = kEach - 1; want >= 1; --want)
                    if (!SQL_SUCCEEDED(SQLFetch(st)) || n != want || std::string(text) != "row " + std::to_string(want))
                        ++wrong;
                EXPECT_EQ(SQLFetch(st), SQL_NO_DATA);
            }
        });
        for (SQLHSTMT st : cursors)
            SQLFreeHandle(SQL_HANDLE_STMT, st);
        EXPECT_EQ(wrong, 0) << lib.driver;
        if (growth < 0)
            GTEST_SKIP() << "the kernel's peak of resident memory cannot be reset";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Three cursors keep their rows, each within the bound, while the fourth sorts.
        EXPECT_LT(growth, 4 * 2 * kMb + kSlack) << lib.driver;
#endif
        // The cursors' files were unlinked as they were made: none is left.
        if (std::filesystem::is_directory(temp) && std::getenv("TMPDIR") != nullptr) {
            for (const auto& e : std::filesystem::directory_iterator(temp))
                EXPECT_EQ(e.path().filename().string().rfind("esql92-rows-", 0), std::string::npos) << e.path();
        }
    }
}

// An endless sort (a recursive query without end, ordered) grows its temporary files, not
// the process: stopped by its query timeout (HYT00), its peak stayed within the bound, and
// the connection goes on.
TEST(StatementMemory, AnEndlessSortStoppedByItsTimeoutStayedWithinTheBound) {
    const char* endless = "SELECT n FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)"
                          " SELECT n FROM r) x ORDER BY n DESC";
    for (const auto& lib : kLibs) {
        itest::Session s(lib, "memendless", "CREATE TABLE t (a INTEGER)");
        itest::Connection c(lib.driver, lib.wide, "DATABASENAME=" + s.db + ";STATEMENTMEMORY=4");
        ASSERT_EQ(SQLSetStmtAttr(c.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, c.stmt);
        SQLRETURN rc = SQL_SUCCESS;
        const long growth = itest::PeakGrowth([&] {
            rc = c.Exec(endless);
            if (SQL_SUCCEEDED(rc))
                rc = SQLFetch(c.stmt);
        });
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(c.State(), "HYT00") << Diag(SQL_HANDLE_STMT, c.stmt);
        SQLFreeStmt(c.stmt, SQL_CLOSE);
        EXPECT_EQ(c.Column("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
        if (growth < 0)
            GTEST_SKIP() << "the kernel's peak of resident memory cannot be reset";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LT(growth, 4 * kMb + kSlack) << lib.driver;
#endif
    }
}

// The largest value the server builds is 16 MB: one just within it is built, one past it,
// by the server's functions or SQLite's operators, fails with 22001.
TEST(StatementMemory, ValuesStopAtTheLargestTheServerBuilds) {
    for (const auto& lib : kLibs) {
        itest::Session s(lib, "memvalue", "CREATE TABLE t (a INTEGER)");
        ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO t VALUES (1)"))) << Diag(SQL_HANDLE_STMT, s.stmt);
        EXPECT_EQ(s.Column("SELECT length(repeat('x', 16000000)) FROM t"), std::vector<std::string>{"16000000"});
        for (const char* sql : {"SELECT length(repeat('x', 17000000)) FROM t",
                                "SELECT length(repeat('ab', 5000000) || repeat('ab', 5000000)) FROM t"}) {
            SQLRETURN rc = s.Exec(sql);
            if (SQL_SUCCEEDED(rc))
                rc = SQLFetch(s.stmt);
            EXPECT_EQ(rc, SQL_ERROR) << sql;
            EXPECT_EQ(s.State(), "22001") << sql << ": " << Diag(SQL_HANDLE_STMT, s.stmt);
        }
    }
}

TEST(StatementMemory, ABoundOutsideItsRangeRefusesTheConnect) {
    for (const auto& lib : kLibs) {
        itest::Session s(lib, "membound", "CREATE TABLE t (a INTEGER)");
        for (const char* bad : {"0", "4097", "abc", "-5", "99999999999"}) {
            SQLHENV env = nullptr;
            SQLHDBC dbc = nullptr;
            SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
            SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
            std::string in = std::string("DRIVER={") + lib.driver + "};DATABASENAME=" + s.db + ";STATEMENTMEMORY=" + bad;
            SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr, 0,
                                            nullptr, SQL_DRIVER_NOPROMPT);
            EXPECT_EQ(rc, SQL_ERROR) << bad;
            const std::string diag = Diag(SQL_HANDLE_DBC, dbc);
            EXPECT_NE(diag.find("must be a number of megabytes from 1 to 4096"), std::string::npos) << bad << ": " << diag;
            if (SQL_SUCCEEDED(rc))
                SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            SQLFreeHandle(SQL_HANDLE_ENV, env);
        }
        itest::Connection ok(lib.driver, lib.wide, "DATABASENAME=" + s.db + ";STATEMENTMEMORY=4096");
        EXPECT_EQ(ok.Column("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
    }
}

}  // namespace
