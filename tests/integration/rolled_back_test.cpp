// Transactions the embedded server rolled back on its own, through unixODBC in both
// libraries: a file past the process's file-size limit (the engine's write fails) and a
// stopped write (a cancel, the query timeout), met by single statements and by parameter
// arrays, in manual commit and in autocommit. The call that met it says so (25S03); in
// manual commit nothing runs until the application ends the transaction (a commit fails
// and says the work was rolled back, a rollback ends it quietly); and an array's status
// array and processed count say exactly what the table holds, also when the array's
// autocommit commit failed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/odbc_session.h"

namespace {

using itest::AllDiags;
using itest::Diag;
using itest::LateCancel;
using itest::FileSizeLimit;
using itest::Lib;
using itest::Session;
using itest::SetAutocommit;

constexpr const char* kCreate = "CREATE TABLE t (a INTEGER, b VARCHAR(20000))";
// One row of 20,000 characters.
constexpr const char* kBigRow = "INSERT INTO t (a, b) VALUES (1, REPEAT('x', 20000))";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The transaction the server rolled back refuses every statement until it is ended.
void ExpectRefused(Session& s) {
    for (const char* sql : {"SELECT count(*) FROM t", "INSERT INTO t (a) VALUES (5)"}) {
        EXPECT_EQ(s.Exec(sql), SQL_ERROR) << sql;
        const std::string all = AllDiags(s.stmt);
        EXPECT_EQ(all.substr(0, 5), "25S03") << all;
        EXPECT_TRUE(Has(all, "transaction was rolled back") && Has(all, "no statement runs until it is ended"))
            << all;
    }
}

// The ways an application ends the transaction: SQLEndTran and the statements, committing
// (an error that says the work was rolled back) or rolling back (quietly).
struct Ending {
    const char* what;
    bool commit;
    bool statement;
};
const Ending kEndings[] = {
    {"SQLEndTran commit", true, false},
    {"COMMIT WORK", true, true},
    {"SQLEndTran rollback", false, false},
    {"ROLLBACK", false, true},
};

void End(Session& s, const Ending& e) {
    if (e.statement) {
        const SQLRETURN rc = s.Exec(e.commit ? "COMMIT WORK" : "ROLLBACK");
        const std::string all = AllDiags(s.stmt);
        if (e.commit) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(all.substr(0, 5), "25S03") << all;
            EXPECT_TRUE(Has(all, "nothing of it was committed")) << all;
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << all;
        }
        return;
    }
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, s.dbc, e.commit ? SQL_COMMIT : SQL_ROLLBACK);
    const std::string first = Diag(SQL_HANDLE_DBC, s.dbc);
    if (e.commit) {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(first.substr(0, 5), "25S03") << first;
        EXPECT_TRUE(Has(first, "nothing of it was committed")) << first;
    } else {
        EXPECT_EQ(rc, SQL_SUCCESS) << first;
    }
}

class RolledBack : public ::testing::TestWithParam<Lib> {};

// Rows of 20,000 characters inserted one by one in manual commit until the file reaches the
// limit: the insert that meets it fails with the engine's error and 25S03; nothing runs
// until the transaction is ended, however it is ended; the rows inserted before are gone,
// and the connection goes on.
TEST_P(RolledBack, ManualCommitPastTheFileSizeLimit) {
    for (const Ending& e : kEndings) {
        SCOPED_TRACE(e.what);
        Session s(GetParam(), "rolled-back-fsize", kCreate);
        SetAutocommit(s, false);
        int inserted = 0;
        std::string failure;
        {
            FileSizeLimit limit;
            while (inserted < 1000 && SQL_SUCCEEDED(s.Exec(kBigRow)))
                ++inserted;
            failure = AllDiags(s.stmt);
        }
        ASSERT_GT(inserted, 0) << failure;
        ASSERT_LT(inserted, 1000) << "the limit was never reached";
        EXPECT_NE(failure.substr(0, 5), "25S03") << "the engine's error comes first: " << failure;
        EXPECT_TRUE(Has(failure, "25S03 ") && Has(failure, "its whole transaction was rolled back")) << failure;
        ExpectRefused(s);
        End(s, e);
        EXPECT_EQ(s.Column("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
        ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO t (a) VALUES (7)"))) << AllDiags(s.stmt);
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, s.dbc);
        EXPECT_EQ(s.Column("SELECT a FROM t"), std::vector<std::string>{"7"});
    }
}

// A parameter array whose transaction the server rolled back part-way: the sets that ran
// are errors (one record says they were rolled back), the rest unused, none is counted as
// processed, and the table holds none of them. In autocommit the array was the whole
// transaction and the connection goes on; in manual commit the rows inserted before the
// array are gone too and nothing runs until the transaction is ended.
TEST_P(RolledBack, AnArraySaysExactlyWhatStayed) {
    enum class Cause { FileSize, Cancel, Timeout };
    struct Case {
        const char* what;
        Cause cause;
        const char* state;   // the first record's
    } cases[] = {
        {"file-size limit", Cause::FileSize, nullptr},
        {"cancel", Cause::Cancel, "HY008"},
        {"query timeout", Cause::Timeout, "HYT00"},
    };
    // Past 1000 sets the array goes in slices; the stop meets set 1948 at the latest, which
    // never ends, or sooner under a loaded machine.
    constexpr size_t kSets = 2500;
    constexpr size_t kEndless = 1948;
    for (const Case& c : cases) {
        for (bool autocommit : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (autocommit ? ", autocommit" : ", manual commit"));
            Session s(GetParam(), "rolled-back-array", kCreate);
            SetAutocommit(s, autocommit);
            if (!autocommit) {
                ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO t (a) VALUES (-1)"))) << AllDiags(s.stmt);
            }
            const char* sql =
                c.cause == Cause::FileSize
                    ? "INSERT INTO t (a, b) VALUES (?, REPEAT('x', ?))"
                    : "INSERT INTO t (a) SELECT max(n) FROM (WITH RECURSIVE r(n) AS (SELECT CAST(? AS INTEGER) "
                      "UNION ALL SELECT n+1 FROM r WHERE n < CAST(? AS INTEGER)) SELECT n FROM r) x";
            ASSERT_EQ(s.Prepare(sql), SQL_SUCCESS) << AllDiags(s.stmt);
            std::vector<SQLINTEGER> a(kSets), second(kSets);
            std::vector<SQLUSMALLINT> status(kSets, 99);
            SQLULEN processed = 99;
            for (size_t k = 0; k < kSets; ++k) {
                a[k] = static_cast<SQLINTEGER>(k);
                second[k] = c.cause == Cause::FileSize ? 20000 : k == kEndless ? 2000000000 : static_cast<SQLINTEGER>(k);
            }
            SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
            SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
            SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
            ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, a.data(), 0,
                                       nullptr),
                      SQL_SUCCESS);
            ASSERT_EQ(SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, second.data(), 0,
                                       nullptr),
                      SQL_SUCCESS);
            if (c.cause == Cause::Timeout) {
                ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0),
                          SQL_SUCCESS);
            }
            SQLRETURN rc;
            if (c.cause == Cause::FileSize) {
                FileSizeLimit limit;
                rc = SQLExecute(s.stmt);
            } else if (c.cause == Cause::Cancel) {
                LateCancel cancel(s.stmt, 500);
                rc = SQLExecute(s.stmt);
            } else {
                rc = SQLExecute(s.stmt);
            }
            const std::string all = AllDiags(s.stmt);
            EXPECT_EQ(rc, SQL_ERROR) << all;
            if (c.state != nullptr) {
                EXPECT_EQ(all.substr(0, 5), c.state) << all;
            }
            EXPECT_TRUE(Has(all, "25S03 ") && Has(all, "its whole transaction was rolled back")) << all;

            // The sets that ran, the failing one last, are errors; the rest never ran.
            size_t ran = 0;
            while (ran < kSets && status[ran] == SQL_PARAM_ERROR)
                ++ran;
            ASSERT_GT(ran, 1u) << "the failure met the first set";
            for (size_t k = ran; k < kSets; ++k)
                ASSERT_EQ(status[k], SQL_PARAM_UNUSED) << "set " << k;
            if (c.cause != Cause::FileSize) {
                EXPECT_LE(ran, kEndless + 1);
            }
            EXPECT_EQ(processed, 0u);
            EXPECT_TRUE(Has(all, "25S03 [Tessaryn][ODBC][Driver]The " + std::to_string(ran - 1) +
                                     " parameter sets before the failing one took effect and were rolled back with "
                                     "the transaction"))
                << all;
            SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
            SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
            SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
            SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
            SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
            if (!autocommit) {
                ExpectRefused(s);
                ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, s.dbc);
            }
            // What the status array says stayed is what the table holds: nothing.
            EXPECT_EQ(s.Column("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
            // The connection goes on, in either mode.
            ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO t (a) VALUES (7)"))) << AllDiags(s.stmt);
            if (!autocommit) {
                ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, s.dbc);
            }
            EXPECT_EQ(s.Column("SELECT a FROM t"), std::vector<std::string>{"7"});
        }
    }
}

// An autocommit array whose commit fails (the file was deleted under the connection) is
// rolled back whole: no set stays, and the status array says so.
TEST_P(RolledBack, AnArrayWhoseCommitFailedKeepsNothing) {
    Session s(GetParam(), "rolled-back-commit", kCreate);
    ASSERT_EQ(s.Prepare("INSERT INTO t (a) VALUES (?)"), SQL_SUCCESS) << AllDiags(s.stmt);
    SQLINTEGER a[4] = {1, 2, 3, 4};
    SQLUSMALLINT status[4] = {99, 99, 99, 99};
    SQLULEN processed = 99;
    SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(4), 0);
    SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, a, 0, nullptr), SQL_SUCCESS);
    std::filesystem::remove(s.db);
    EXPECT_EQ(SQLExecute(s.stmt), SQL_ERROR);
    const std::string all = AllDiags(s.stmt);
    EXPECT_EQ(all.substr(0, 5), "08S01") << all;
    EXPECT_TRUE(Has(all, "25S03 ") && Has(all, "the commit failed: its whole transaction was rolled back")) << all;
    // Every set ran: none is named as failing, all four are counted as rolled back.
    EXPECT_TRUE(Has(all, "All 4 parameter sets took effect and were rolled back")) << all;
    EXPECT_FALSE(Has(all, "before the failing one")) << all;
    for (SQLUSMALLINT st : status)
        EXPECT_EQ(st, SQL_PARAM_ERROR);
    EXPECT_EQ(processed, 0u);
    SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
    // What the connection still reads of the deleted file holds none of them.
    EXPECT_EQ(s.Column("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
}

// The row count of an array the server rolled back (stopped past its timeout in a set that
// never ends) is 0, not the rows of the sets that ran before the stop. unixODBC answers
// SQLRowCount after a failed execution only on a handle whose last statement ran and was
// not closed: the array is sent so.
TEST_P(RolledBack, ARolledBackArrayCountsNoRow) {
    Session s(GetParam(), "rolled-back-count", kCreate);
    constexpr size_t kSets = 2500;
    constexpr size_t kEndless = 1948;
    std::vector<SQLINTEGER> a(kSets), last(kSets);
    for (size_t k = 0; k < kSets; ++k) {
        a[k] = static_cast<SQLINTEGER>(k);
        last[k] = k == kEndless ? 2000000000 : a[k];
    }
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO t (a) VALUES (-1)"))) << AllDiags(s.stmt);
    SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
    SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
    ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, a.data(), 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, last.data(), 0, nullptr),
              SQL_SUCCESS);
    const SQLRETURN rc = SQLExecDirect(
        s.stmt,
        (SQLCHAR*)"INSERT INTO t (a) SELECT max(n) FROM (WITH RECURSIVE r(n) AS (SELECT CAST(? AS INTEGER) "
                  "UNION ALL SELECT n+1 FROM r WHERE n < CAST(? AS INTEGER)) SELECT n FROM r) x",
        SQL_NTS);
    const std::string all = AllDiags(s.stmt);
    ASSERT_EQ(rc, SQL_ERROR) << all;
    ASSERT_TRUE(Has(all, "25S03 ")) << all;
    SQLLEN count = -7;
    ASSERT_EQ(SQLRowCount(s.stmt, &count), SQL_SUCCESS) << AllDiags(s.stmt);
    EXPECT_EQ(count, 0);
}

// An array of one-row writes stopped by its timeout says exactly what stayed, wherever the
// stop falls: also when SQLite meets it as a set's write ends (that set then took effect and
// the array goes on to be stopped in a later set). Either the server rolled the array back
// (25S03, no set stays) or the sets before the failing one stayed, and the table holds just
// those. Several runs, as where the stop falls is a matter of timing.
TEST_P(RolledBack, AnArrayStoppedByItsTimeoutKeepsWhatItSays) {
    constexpr size_t kSets = 3000000;
    std::vector<SQLINTEGER> a(kSets);
    for (size_t k = 0; k < kSets; ++k)
        a[k] = static_cast<SQLINTEGER>(k);
    std::vector<SQLUSMALLINT> status(kSets);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Session s(GetParam(), "rolled-back-timeout-" + std::to_string(run), "CREATE TABLE t (a INTEGER)");
        SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
        SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
        SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
        ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, a.data(), 0, nullptr),
                  SQL_SUCCESS);
        const SQLRETURN rc = s.Exec("INSERT INTO t (a) VALUES (?)");
        const std::string all = AllDiags(s.stmt);
        size_t kept = 0;
        while (kept < kSets && status[kept] == SQL_PARAM_SUCCESS)
            ++kept;
        if (rc == SQL_ERROR) {
            EXPECT_EQ(all.substr(0, 5), "HYT00") << all;
            EXPECT_EQ(kept == 0, Has(all, "25S03 ")) << all;
        }
        SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
        EXPECT_EQ(s.Column("SELECT count(*) FROM t"), std::vector<std::string>{std::to_string(kept)}) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, RolledBack, ::testing::ValuesIn(itest::kLibs),
                         [](const ::testing::TestParamInfo<Lib>& info) {
                             return std::string(info.param.wide ? "Unicode" : "Ansi");
                         });

}  // namespace
