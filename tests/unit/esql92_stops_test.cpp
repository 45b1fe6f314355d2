// Stopping statements of the embedded server: a cancel request from another thread, used up
// by the stop it causes and withdrawn when no statement used it; a deadline; a stopped write
// that takes its transaction with it; the limit on waits for another process's lock; the
// connect timeout; and a request for a connection that has gone.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/unit/esql92_fixture.h"

namespace {

using namespace esqltest;
using Clock = std::chrono::steady_clock;

constexpr const char* kEndless =
    "SELECT count(*) FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r) SELECT n FROM r) x";
// Long enough to be checked many times, short enough to end.
constexpr const char* kLong = "SELECT count(*) FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r "
                              "WHERE n < 200000) SELECT n FROM r) x";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Runs body in a child process, which writes a byte to the pipe it is given once it holds
// its lock.
template <typename Body>
pid_t HoldInChild(int (&fd)[2], Body body) {
    if (::pipe(fd) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fd[0]);
        ::_exit(body(fd[1]));
    }
    ::close(fd[1]);
    char c;
    if (::read(fd[0], &c, 1) != 1)
        return -1;
    return pid;
}

int ExitStatus(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Esql92Stops, AnInterruptFromAnotherThreadStopsTheStatementAndIsUsedUp) {
    TempDb f;
    Conn c(f.target(), "stops-interrupt");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    const auto start = Clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(tpe_sql_interrupt(c.db, 1, nullptr), 0);
    });
    EXPECT_EQ(c.exec(kEndless), ESQL_ERR_CANCELLED);
    canceller.join();
    EXPECT_EQ(state(c.ca), "HY008");
    EXPECT_EQ(message(c.ca), "the statement was cancelled");
    EXPECT_LT(Seconds(start), 5.0);
    // Used up: the next statement runs to its end.
    EXPECT_EQ(c.query(kLong), (Rows{{"200000"}})) << message(c.ca);
}

TEST(Esql92Stops, AWithdrawnRequestStopsNothingAndAStandingOneStopsTheNextStatement) {
    TempDb f;
    Conn c(f.target(), "stops-withdrawn");
    ASSERT_EQ(c.rc, 0);
    ASSERT_EQ(tpe_sql_interrupt(c.db, 1, nullptr), 0);
    ASSERT_EQ(tpe_sql_interrupt(c.db, 0, nullptr), 0);
    EXPECT_EQ(c.query(kLong), (Rows{{"200000"}})) << message(c.ca);
    ASSERT_EQ(tpe_sql_interrupt(c.db, 1, nullptr), 0);
    EXPECT_EQ(c.exec(kLong), ESQL_ERR_CANCELLED);
    EXPECT_EQ(c.query(kLong), (Rows{{"200000"}})) << message(c.ca);
}

TEST(Esql92Stops, ADeadlineStopsTheStatementsUntilItIsRemoved) {
    TempDb f;
    Conn c(f.target(), "stops-deadline");
    ASSERT_EQ(c.rc, 0);
    ASSERT_EQ(tpe_set_deadline(c.db, 300, &c.ca), 0);
    const auto start = Clock::now();
    EXPECT_EQ(c.exec(kEndless), ESQL_ERR_TIMEOUT);
    EXPECT_EQ(state(c.ca), "HYT00");
    EXPECT_LT(Seconds(start), 5.0);
    ASSERT_EQ(tpe_set_deadline(c.db, 0, &c.ca), 0);
    EXPECT_EQ(c.query(kLong), (Rows{{"200000"}})) << message(c.ca);
}

// The prepare of a long text is the call's work too: a deadline past, or a cancel standing,
// stops it (SQLite's compile of a text this long is watched: kWatchedCompileBytes), and the
// same text prepares once the stop is gone.
TEST(Esql92Stops, APrepareOfALongTextStops) {
    TempDb f;
    Conn c(f.target(), "stops-prepare");
    ASSERT_EQ(c.rc, 0);
    std::string text = "SELECT count(*) FROM (SELECT 1 AS n) x WHERE n IN (0";
    for (int i = 1; i < 100000; ++i)
        text += "," + std::to_string(i);
    text += ")";
    ESQL_CURHDL cur = nullptr;
    ASSERT_EQ(tpe_set_deadline(c.db, 1, &c.ca), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(c.prepare(text, cur), ESQL_ERR_TIMEOUT);
    EXPECT_EQ(state(c.ca), "HYT00") << message(c.ca);
    ASSERT_EQ(tpe_set_deadline(c.db, 0, &c.ca), 0);
    ASSERT_EQ(tpe_sql_interrupt(c.db, 1, nullptr), 0);
    EXPECT_EQ(c.prepare(text, cur), ESQL_ERR_CANCELLED);
    EXPECT_EQ(c.query(text), (Rows{{"1"}})) << message(c.ca);
}

// A cancel from another thread while a long text prepares stops it, wherever it lands
// (SQLite's compile included), or comes after it; either way the connection's next
// statements run, the interrupt of the compile left behind for none of them.
TEST(Esql92Stops, ACancelDuringALongPrepareLeavesTheNextStatementsAlone) {
    TempDb f;
    Conn c(f.target(), "stops-prepare-cancel");
    ASSERT_EQ(c.rc, 0);
    std::string text = "SELECT count(*) FROM (SELECT 1 AS n) x WHERE n IN (0";
    for (int i = 1; i < 400000; ++i)
        text += "," + std::to_string(i);
    text += ")";
    for (int delayMs : {0, 20, 80, 200}) {
        SCOPED_TRACE(delayMs);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            tpe_sql_interrupt(c.db, 1, nullptr);
        });
        ESQL_CURHDL cur = nullptr;
        const int rc = c.prepare(text, cur);
        canceller.join();
        EXPECT_TRUE(rc == 0 || rc == ESQL_ERR_CANCELLED) << message(c.ca);
        tpe_sql_interrupt(c.db, 0, nullptr);   // a request that came too late is withdrawn
        EXPECT_EQ(c.query(kLong), (Rows{{"200000"}})) << message(c.ca);
    }
}

// SQLite rolls the whole transaction back for a stopped write; the failure says so in a
// second message, and the connection runs nothing until the transaction is ended. A stopped
// query leaves the transaction as it was.
TEST(Esql92Stops, AStoppedWriteRollsItsTransactionBackAndSaysSo) {
    TempDb f;
    Conn c(f.target(), "stops-write");
    ASSERT_EQ(c.rc, 0);
    ASSERT_EQ(c.exec("CREATE TABLE t (a INTEGER)"), 0);
    ASSERT_EQ(c.commit(), 0);
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (1)"), 0);
    ASSERT_EQ(tpe_set_deadline(c.db, 200, &c.ca), 0);
    EXPECT_EQ(c.exec(kEndless), ESQL_ERR_TIMEOUT);
    tpe_sqlc_clear(&c.ca);
    EXPECT_EQ(c.ca.sqlcode, 0) << "a stopped query rolls nothing back";
    ASSERT_EQ(tpe_set_deadline(c.db, 200, &c.ca), 0);
    EXPECT_EQ(c.exec(std::string("INSERT INTO t ") + kEndless), ESQL_ERR_TIMEOUT);
    tpe_sqlc_clear(&c.ca);
    EXPECT_EQ(c.ca.sqlcode, ESQL_ERR_ROLLED_BACK);
    EXPECT_EQ(state(c.ca), "25S03");
    EXPECT_EQ(message(c.ca), "the statement was stopped while it wrote: its whole transaction was rolled back, and "
                             "every change made since the transaction began is undone");
    ASSERT_EQ(tpe_set_deadline(c.db, 0, &c.ca), 0);
    EXPECT_EQ(c.exec("SELECT count(*) FROM t"), ESQL_ERR_ROLLED_BACK);
    EXPECT_NE(message(c.ca).find("(the statement ran past its timeout)"), std::string::npos) << message(c.ca);
    EXPECT_EQ(c.rollback(), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT count(*) FROM t"), (Rows{{"0"}}));
    EXPECT_EQ(c.commit(), 0) << message(c.ca);
}

TEST(Esql92Stops, TheWaitLimitEndsAWaitForAnotherProcessesLock) {
    TempDb f;
    {
        Conn setUp(f.target(), "stops-wait-setup");
        ASSERT_EQ(setUp.exec("CREATE TABLE t (a INTEGER)"), 0);
        ASSERT_EQ(setUp.commit(), 0);
    }
    int fd[2];
    pid_t child = HoldInChild(fd, [&](int signal) {
        Conn c(f.target(), "stops-wait-child");
        if (c.rc != 0 || c.exec("INSERT INTO t VALUES (1)") != 0)
            return 1;
        if (::write(signal, "h", 1) != 1)
            return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return c.commit() == 0 ? 0 : 2;
    });
    ASSERT_GT(child, 0);
    Conn c(f.target(), "stops-wait");
    ASSERT_EQ(tpe_set_wait_limit(c.db, 200, &c.ca), 0);
    const auto start = Clock::now();
    EXPECT_EQ(c.exec("INSERT INTO t VALUES (2)"), ESQL_ERR_WAIT_TIMEOUT);
    EXPECT_EQ(state(c.ca), "HYT01");
    EXPECT_LT(Seconds(start), 1.2);
    ::close(fd[0]);
    EXPECT_EQ(ExitStatus(child), 0);
}

TEST(Esql92Stops, AConnectPastItsTimeoutFailsAndLeavesNothingOpen) {
    TempDb f;
    int fd[2];
    // A file in the rollback journal that another process holds exclusively.
    pid_t child = HoldInChild(fd, [&](int signal) {
        sqlite3* db = nullptr;
        if (sqlite3_open(f.path().c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return 1;
        if (::write(signal, "h", 1) != 1)
            return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sqlite3_close(db);
        return 0;
    });
    ASSERT_GT(child, 0);
    ESQL_SQLCA ca{};
    tpe_set_connect_timeout(300);
    const auto start = Clock::now();
    EXPECT_EQ(tpe_sqlconnect(f.target().c_str(), "stops-connect", nullptr, nullptr, nullptr, &ca), ESQL_ERR_TIMEOUT);
    tpe_set_connect_timeout(0);
    EXPECT_EQ(state(ca), "HYT00");
    EXPECT_NE(message(ca).find("ran past its timeout"), std::string::npos) << message(ca);
    EXPECT_LT(Seconds(start), 1.2);
    EXPECT_EQ(tpe_sql_setconnection("stops-connect", &ca), ESQL_ERR_NO_CONNECTION);
    ::close(fd[0]);
    EXPECT_EQ(ExitStatus(child), 0);
}

TEST(Esql92Stops, AnInterruptForAConnectionThatHasGoneIsRefused) {
    TempDb f;
    ESQL_DBHDL gone = nullptr;
    {
        Conn c(f.target(), "stops-gone");
        ASSERT_EQ(c.rc, 0);
        gone = c.db;
    }
    ESQL_SQLCA ca{};
    EXPECT_EQ(tpe_sql_interrupt(gone, 1, &ca), ESQL_ERR_NO_CONNECTION);
    EXPECT_EQ(tpe_sql_interrupt(nullptr, 1, &ca), ESQL_ERR_NO_CONNECTION);
}

}  // namespace
