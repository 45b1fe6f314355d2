// Stopping calls through unixODBC in both libraries: SQLCancel from a second thread during
// an execution, a fetch, SQLGetData and a catalog call; a cancel that stops only the call it
// was made for; SQLCancel of an idle statement; the query timeout, for the whole call under
// every cursor type and for a parameter array; the connection timeout and the login timeout
// against a lock that another process holds; what a stopped write does to a manual-commit
// transaction; and every connection and statement attribute of ODBC 3.x set and read
// without IM001.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/integration/cursor_fixture.h"
#include "tests/integration/odbc_session.h"

namespace {

using itest::AllDiags;
using itest::LateCancel;
using itest::Lib;
using itest::Session;
using Clock = std::chrono::steady_clock;

// A count that never ends, as the server's own SQL, and one whose first row comes at once
// and whose second never does.
constexpr const char* kEndless =
    "SELECT count(*) FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r) SELECT n FROM r) x";
constexpr const char* kFirstRowOnly =
    "SELECT n FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r) SELECT n FROM r) x "
    "WHERE n = 1 OR n < 0";
constexpr const char* kCreate = "CREATE TABLE t (a INTEGER, b VARCHAR(4000))";

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// After a stop the connection runs a new statement, and the statement is free for it.
void StillUsable(Session& s) {
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO t (a) VALUES (-7)"))) << AllDiags(s.stmt);
    EXPECT_EQ(s.Column("SELECT count(*) FROM t WHERE a = -7"), std::vector<std::string>{"1"});
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("DELETE FROM t WHERE a = -7"))) << AllDiags(s.stmt);
}

class Stops : public ::testing::TestWithParam<Lib> {};

TEST_P(Stops, CancelFromAnotherThreadEndsExecuteAndFetchWithHY008) {
    Session s(GetParam(), "cancel-run", kCreate);
    // Forward-only, and static, whose execution reads the whole result through the cursor
    // library.
    for (SQLULEN type : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0)));
        const auto start = Clock::now();
        SQLRETURN rc;
        {
            LateCancel cancel(s.stmt);
            rc = s.Exec(kEndless);
        }
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(s.State(), "HY008") << AllDiags(s.stmt);
        EXPECT_LT(Seconds(start), 5.0);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0)));
    StillUsable(s);
    // A fetch whose next row never comes.
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec(kFirstRowOnly))) << AllDiags(s.stmt);
    {
        SQLRETURN rc;
        {
            LateCancel cancel(s.stmt);
            rc = SQLFetch(s.stmt);
        }
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(s.State(), "HY008") << AllDiags(s.stmt);
    }
    // The cursor is closed: a fetch is out of sequence (24000, or the Driver Manager's
    // HY010 after a cancelled call).
    EXPECT_EQ(SQLFetch(s.stmt), SQL_ERROR);
    EXPECT_TRUE(s.State() == "24000" || s.State() == "HY010") << AllDiags(s.stmt);
    StillUsable(s);
}

TEST_P(Stops, CancelDuringSQLGetDataClosesTheCursor) {
    Session s(GetParam(), "cancel-getdata", kCreate);
    // A static cursor, so that the loop reads the value again with a fetch alone.
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO t VALUES (1, '" + std::string(4000, 'x') + "')")));
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("SELECT b FROM t")));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt)));
    // Pieces of two bytes, read again and again, until the cancel lands: inside a call,
    // which then answers HY008, or between two, which closes the cursor (24000 next, or the
    // Driver Manager's HY010 for a statement it saw cancelled).
    SQLRETURN rc = SQL_SUCCESS;
    {
        LateCancel cancel(s.stmt, 100);
        const auto start = Clock::now();
        while (rc != SQL_ERROR && Seconds(start) < 5.0) {
            char piece[2];
            SQLLEN ind = 0;
            rc = SQLGetData(s.stmt, 1, SQL_C_CHAR, piece, sizeof piece, &ind);
            if (rc == SQL_NO_DATA)   // the value ran out: the row again
                rc = SQLFetchScroll(s.stmt, SQL_FETCH_FIRST, 0);
        }
    }
    EXPECT_EQ(rc, SQL_ERROR);
    const std::string last = s.State();
    EXPECT_TRUE(last == "HY008" || last == "24000" || last == "HY010") << last;
    EXPECT_EQ(SQLFetch(s.stmt), SQL_ERROR);
    StillUsable(s);
}

TEST_P(Stops, QueryTimeoutEndsExecuteAndFetchWithHYT00) {
    Session s(GetParam(), "query-timeout", kCreate);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS)
        << AllDiags(s.stmt);
    SQLULEN timeout = 0;
    ASSERT_EQ(SQLGetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(timeout, 1u);
    // Plain SQL-92 too: four copies of a thousand rows joined.
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO t (a) SELECT n FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL "
                                     "SELECT n+1 FROM r WHERE n < 1000) SELECT n FROM r) x")))
        << AllDiags(s.stmt);
    for (const char* endless : {kEndless, "SELECT COUNT(*) FROM t a, t b, t c, t d"}) {
        SCOPED_TRACE(endless);
        const auto start = Clock::now();
        EXPECT_EQ(s.Exec(endless), SQL_ERROR);
        EXPECT_EQ(s.State(), "HYT00") << AllDiags(s.stmt);
        EXPECT_LT(Seconds(start), 8.0);
    }
    StillUsable(s);
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec(kFirstRowOnly))) << AllDiags(s.stmt);
    EXPECT_EQ(SQLFetch(s.stmt), SQL_ERROR);
    EXPECT_EQ(s.State(), "HYT00") << AllDiags(s.stmt);
    // A statement of the connection without a timeout is not bounded by this one's.
    SQLHSTMT other = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &other), SQL_SUCCESS);
    SQLULEN none = 9;
    SQLGetStmtAttr(other, SQL_ATTR_QUERY_TIMEOUT, &none, 0, nullptr);
    EXPECT_EQ(none, 0u);
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

// A thousand rows in t.a.
void FillThousand(Session& s) {
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO t (a) SELECT n FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL "
                                     "SELECT n+1 FROM r WHERE n < 1000) SELECT n FROM r) x")))
        << AllDiags(s.stmt);
}

// The driver's own SQLCancel for a statement of a connection made through unixODBC, so that
// a test may cancel from any thread at any moment: unixODBC 2.3.11's SQLCancel itself
// aborts the process when it races a call on the same statement (see the README).
struct DriverCancel {
    using Fn = SQLRETURN (*)(SQLHSTMT);
    Fn fn = nullptr;
    SQLHSTMT driverStmt = nullptr;

    DriverCancel(const Lib& lib, SQLHDBC dbc, SQLHSTMT stmt) {
        void* so = dlopen(lib.wide ? VARNO_LIB_W : VARNO_LIB_A, RTLD_NOW | RTLD_NOLOAD);
        if (so != nullptr) {
            fn = reinterpret_cast<Fn>(dlsym(so, "SQLCancel"));
            dlclose(so);   // unixODBC keeps its own reference
        }
        SQLHANDLE h = stmt;
        if (SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HSTMT, &h, sizeof h, nullptr)))
            driverStmt = h;
    }
    bool ok() const { return fn != nullptr && driverStmt != nullptr; }
    SQLRETURN operator()() const { return fn(driverStmt); }
};

// A cancel of statement A made while A runs nothing the server could stop (a prepare, a
// description, an attribute), or one that lands as such a call ends, stops nothing: the
// long queries that statement B of the same connection runs meanwhile all finish.
TEST_P(Stops, ACancelStopsOnlyTheCallItWasMadeFor) {
    Session s(GetParam(), "cancel-target", kCreate);
    FillThousand(s);
    SQLHSTMT a = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &a), SQL_SUCCESS);
    const DriverCancel cancelA(GetParam(), s.dbc, a);
    ASSERT_TRUE(cancelA.ok());
    const std::string text = "SELECT a, b FROM t WHERE a > ?";
    std::atomic<bool> done{false};
    std::thread caller([&] {
        for (int i = 0; !done; ++i) {
            if (s.wide)
                SQLPrepareW(a, itest::Wide(text).data(), SQL_NTS);
            else
                SQLPrepare(a, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
            SQLSMALLINT cols = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLNumResultCols(a, &cols);
            SQLDescribeCol(a, 1, nullptr, 0, nullptr, &type, &size, &digits, &nullable);
            SQLSetStmtAttr(a, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(i % 7)), 0);
            SQLULEN rows = 0;
            SQLGetStmtAttr(a, SQL_ATTR_MAX_ROWS, &rows, 0, nullptr);
        }
    });
    std::thread canceller([&] {
        while (!done)
            cancelA();
    });
    // A call on B that finds A's call running is refused before it starts (HY010): it is
    // made again until it runs.
    auto onB = [&](auto call) {
        SQLRETURN rc = SQL_ERROR;
        for (int tries = 0; tries < 100000; ++tries) {
            rc = call();
            if (rc != SQL_ERROR || s.State() != "HY010")
                break;
            std::this_thread::yield();
        }
        return rc;
    };
    for (int round = 0; round < 10; ++round) {
        for (const char* longQuery : {"SELECT COUNT(*) FROM t x, t y WHERE x.a + y.a > 3",
                                      "SELECT MAX(x.a * y.a) FROM t x, t y"}) {
            const SQLRETURN rc = onB([&] {
                return s.wide ? SQLExecDirectW(s.stmt, itest::Wide(longQuery).data(), SQL_NTS)
                              : SQLExecDirect(s.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(longQuery)),
                                              SQL_NTS);
            });
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << round << ", " << longQuery << ": " << AllDiags(s.stmt);
            EXPECT_EQ(onB([&] { return SQLFreeStmt(s.stmt, SQL_CLOSE); }), SQL_SUCCESS) << AllDiags(s.stmt);
        }
    }
    done = true;
    caller.join();
    canceller.join();
    SQLFreeHandle(SQL_HANDLE_STMT, a);
}

// SQLCancel of a statement no call runs on closes its cursor. The driver answers
// SQL_SUCCESS_WITH_INFO with 01S05; unixODBC turns that answer into SQL_SUCCESS and keeps
// no record, which is what the application sees.
TEST_P(Stops, CancelOfAnIdleStatementClosesItsCursor) {
    Session s(GetParam(), "cancel-idle", kCreate);
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO t (a) VALUES (1)")));
    EXPECT_EQ(SQLCancel(s.stmt), SQL_SUCCESS);
    EXPECT_EQ(s.State(), "");
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("SELECT a FROM t"))) << AllDiags(s.stmt);
    EXPECT_EQ(SQLCancel(s.stmt), SQL_SUCCESS);
    EXPECT_EQ(s.State(), "");
    EXPECT_EQ(SQLFetch(s.stmt), SQL_ERROR);
    const std::string state = s.State();
    EXPECT_TRUE(state == "24000" || state == "HY010") << AllDiags(s.stmt);
    StillUsable(s);
}

// The query timeout bounds the whole ODBC call, not each of the server calls made inside
// it: a forward-only execution, the fill of a static or keyset-driven cursor and a dynamic
// cursor's reads (at its execution, or at a fetch of the last rowset when the execution
// reads no further than its first) all stop with HYT00, and the cursor's files go with them.
TEST_P(Stops, QueryTimeoutBoundsTheWholeCallUnderEveryCursorType) {
    Session s(GetParam(), "call-timeout", kCreate);
    FillThousand(s);
    constexpr const char* kEndlessRows =
        "SELECT n FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r) SELECT n FROM r) x";
    constexpr const char* kCross = "SELECT a.a, b.a, c.a FROM t a, t b, t c";
    const struct {
        SQLULEN type;
        const char* text;
    } cases[] = {
        {SQL_CURSOR_FORWARD_ONLY, kEndless}, {SQL_CURSOR_STATIC, kEndlessRows},  {SQL_CURSOR_STATIC, kCross},
        {SQL_CURSOR_KEYSET_DRIVEN, kCross},  {SQL_CURSOR_DYNAMIC, kEndlessRows}, {SQL_CURSOR_DYNAMIC, kCross},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cursor type " << c.type << ": " << c.text);
        curtest::OwnTempFolder tmp("call-timeout-tmp", "");
        SQLHSTMT h = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &h), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS)
            << AllDiags(h);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(c.type), 0)))
            << AllDiags(h);
        const auto start = Clock::now();
        SQLRETURN rc = curtest::ExecOn(s.wide, h, c.text);
        if (SQL_SUCCEEDED(rc))   // a cursor that reads no further than its first rowset
            rc = SQLFetchScroll(h, SQL_FETCH_LAST, 0);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(itest::Diag(SQL_HANDLE_STMT, h).substr(0, 5), "HYT00") << AllDiags(h);
        EXPECT_LT(Seconds(start), 60.0);   // a guard against a call that never ends
        EXPECT_EQ(tmp.OpenNameless(), 0);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    // The deadline went with the calls: a statement without a timeout runs a long query.
    EXPECT_EQ(s.Column("SELECT COUNT(*) FROM t a, t b"), std::vector<std::string>{"1000000"});
    StillUsable(s);
}

// A parameter array runs as one call, and the query timeout bounds all of it, not each
// slice the driver sends.
TEST_P(Stops, QueryTimeoutBoundsAWholeParameterArray) {
    Session s(GetParam(), "array-timeout", "CREATE TABLE log (id INTEGER, v INTEGER)");
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("CREATE TABLE small (s VARCHAR(20))"))) << AllDiags(s.stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO small (s) SELECT 'row ' || n FROM (WITH RECURSIVE r(n) AS "
                                     "(SELECT 1 UNION ALL SELECT n+1 FROM r WHERE n < 300) SELECT n FROM r) x")))
        << AllDiags(s.stmt);
    constexpr SQLULEN kSets = 300000;
    std::vector<SQLINTEGER> ids(kSets);
    for (SQLULEN i = 0; i < kSets; ++i)
        ids[i] = static_cast<SQLINTEGER>(i);
    std::vector<SQLUSMALLINT> statuses(kSets);
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, nullptr),
              SQL_SUCCESS);
    const auto start = Clock::now();
    EXPECT_EQ(s.Exec("INSERT INTO log (id, v) SELECT ?, COUNT(*) FROM small WHERE s > 'row 5'"), SQL_ERROR);
    EXPECT_EQ(s.State(), "HYT00") << AllDiags(s.stmt);
    EXPECT_LT(Seconds(start), 60.0);   // a guard against a call that never ends
}

// A write stopped inside a manual-commit transaction takes the whole transaction with it
// (the engine's rule), the diagnostics say so, and nothing runs until the application ends
// the transaction; a query stopped there takes nothing.
TEST_P(Stops, AStoppedWriteRollsBackItsTransactionAndSaysSo) {
    Session s(GetParam(), "cancel-txn", kCreate);
    ASSERT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO t (a) VALUES (1)")));
    {
        SQLRETURN rc;
        {
            LateCancel cancel(s.stmt);
            rc = s.Exec(kEndless);
        }
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(s.State(), "HY008");
    }
    EXPECT_EQ(s.Column("SELECT count(*) FROM t"), std::vector<std::string>{"1"}) << "a stopped query kept the insert";
    {
        SQLRETURN rc;
        {
            LateCancel cancel(s.stmt);
            rc = s.Exec(std::string("INSERT INTO t (a) ") + kEndless);
        }
        EXPECT_EQ(rc, SQL_ERROR);
        const std::string all = AllDiags(s.stmt);
        EXPECT_EQ(all.substr(0, 5), "HY008") << all;
        EXPECT_NE(all.find("25S03"), std::string::npos) << all;
        EXPECT_NE(all.find("transaction was rolled back"), std::string::npos) << all;
    }
    EXPECT_EQ(s.Exec("SELECT count(*) FROM t"), SQL_ERROR);
    EXPECT_EQ(s.State(), "25S03") << AllDiags(s.stmt);
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(s.Column("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO t (a) VALUES (2)")));
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(s.Column("SELECT a FROM t"), std::vector<std::string>{"2"});
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_SUCCESS);
}

// Another process that holds a lock on the file: a python3 child with SQLite, which
// prints a line once the lock is taken, holds it for seconds and writes nothing.
class LockHolder {
public:
    LockHolder(const std::string& db, const std::string& lockSql, int seconds) {
        const std::string cmd = "/usr/bin/python3 -c \"import sqlite3, sys, time\n"
                                "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)\n"
                                "c.execute(sys.argv[2])\n"
                                "print('held', flush=True); time.sleep(" +
                                std::to_string(seconds) + ")\" '" + db + "' '" + lockSql + "'";
        pipe_ = popen(cmd.c_str(), "r");
        char line[16] = {};
        ok_ = pipe_ != nullptr && fgets(line, sizeof line, pipe_) != nullptr && std::string(line) == "held\n";
    }
    ~LockHolder() {
        if (pipe_ != nullptr)
            pclose(pipe_);
    }
    bool ok() const { return ok_; }

private:
    FILE* pipe_ = nullptr;
    bool ok_ = false;
};

TEST_P(Stops, ConnectionTimeoutBoundsAWaitForAnotherProcessesLock) {
    Session s(GetParam(), "wait-limit", kCreate);
    ASSERT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS)
        << itest::Diag(SQL_HANDLE_DBC, s.dbc);
    SQLUINTEGER timeout = 0;
    ASSERT_EQ(SQLGetConnectAttr(s.dbc, SQL_ATTR_CONNECTION_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(timeout, 1u);
    LockHolder other(s.db, "BEGIN IMMEDIATE", 3);
    ASSERT_TRUE(other.ok());
    const auto start = Clock::now();
    EXPECT_EQ(s.Exec("INSERT INTO t (a) VALUES (1)"), SQL_ERROR);
    EXPECT_EQ(s.State(), "HYT01") << AllDiags(s.stmt);
    EXPECT_LT(Seconds(start), 3.5);
}

TEST_P(Stops, LoginTimeoutBoundsTheConnect) {
    // A file in the rollback journal that another process holds exclusively: the connect
    // cannot switch it to WAL until that process lets go.
    itest::OwnFile file(itest::DbBase("login-timeout") + ".db");
    const Lib& lib = GetParam();
    LockHolder other(file.path, "BEGIN EXCLUSIVE", 3);
    ASSERT_TRUE(other.ok());
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    std::string in = std::string("DRIVER={") + lib.driver + "};DATABASENAME=" + file.path;
    const auto start = Clock::now();
    SQLRETURN rc = lib.wide ? SQLDriverConnectW(dbc, nullptr, itest::Wide(in).data(), SQL_NTS, nullptr, 0, nullptr,
                                                SQL_DRIVER_NOPROMPT)
                            : SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr,
                                               0, nullptr, SQL_DRIVER_NOPROMPT);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(itest::Diag(SQL_HANDLE_DBC, dbc).substr(0, 5), "HYT00") << itest::Diag(SQL_HANDLE_DBC, dbc);
    EXPECT_LT(Seconds(start), 4.0);
    if (SQL_SUCCEEDED(rc))
        SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// Every attribute of ODBC 3.x is supported, substituted (01S02) or refused as a feature
// not offered (HYC00); the read-only ones refuse a set as ODBC says (HY092, HY017 for the
// implementation descriptors). IM001, the Driver Manager's state for a missing function,
// answers none.
struct AttrCase {
    SQLINTEGER attr;
    SQLULEN value;            // set as a number (pointer-sized)
    const char* setStates;    // states a failed or warned set may answer, separated by '|'
};

std::string StateOf(SQLSMALLINT type, SQLHANDLE h) {
    return itest::Diag(type, h).substr(0, 5);
}

void Check(SQLSMALLINT type, SQLHANDLE h, SQLRETURN rc, const char* allowed, const std::string& what) {
    if (rc == SQL_SUCCESS)
        return;
    const std::string state = StateOf(type, h);
    EXPECT_NE(state, "IM001") << what;
    EXPECT_NE(std::string(allowed).find(state), std::string::npos) << what << ": " << rc << " " << state;
}

TEST_P(Stops, EveryAttributeIsSupportedSubstitutedOrRefusedWithoutIM001) {
    Session s(GetParam(), "attrs", kCreate);
    const AttrCase conn[] = {
        {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE, ""},
        {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, ""},
        {SQL_ATTR_AUTO_IPD, SQL_FALSE, "HYC00"},
        {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, ""},
        {SQL_ATTR_CONNECTION_DEAD, SQL_CD_FALSE, "HY092"},   // read only
        {SQL_ATTR_CONNECTION_TIMEOUT, 30, ""},
        {SQL_ATTR_DISCONNECT_BEHAVIOR, 0, "HYC00"},
        {SQL_ATTR_ENLIST_IN_DTC, 0, "HYC00"},
        {SQL_ATTR_ENLIST_IN_XA, 0, "HYC00"},
        {SQL_ATTR_LOGIN_TIMEOUT, 30, "HY011|08002"},
        {SQL_ATTR_METADATA_ID, SQL_FALSE, ""},
        {SQL_ATTR_ODBC_CURSORS, SQL_CUR_USE_DRIVER, "HY011|08002"},   // the Driver Manager's
        {SQL_ATTR_PACKET_SIZE, 4096, "HY011"},   // the Driver Manager's, once connected
        {SQL_ATTR_QUIET_MODE, 0, ""},
        {SQL_ATTR_TRACE, SQL_OPT_TRACE_OFF, ""},
        {SQL_ATTR_TRANSLATE_OPTION, 0, ""},
        {SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, ""},
        {SQL_ATTR_ANSI_APP, SQL_AA_TRUE, "HYC00"},
        {SQL_ATTR_RESET_CONNECTION, SQL_RESET_CONNECTION_YES, "HYC00"},
        {SQL_ATTR_ASYNC_DBC_FUNCTIONS_ENABLE, SQL_ASYNC_DBC_ENABLE_OFF, "HYC00"},
    };
    for (const AttrCase& c : conn) {
        const std::string what = "connection attribute " + std::to_string(c.attr);
        Check(SQL_HANDLE_DBC, s.dbc,
              SQLSetConnectAttr(s.dbc, c.attr, reinterpret_cast<SQLPOINTER>(c.value), SQL_IS_UINTEGER), c.setStates,
              what + " set");
        SQLULEN got = 0;
        SQLINTEGER len = 0;
        Check(SQL_HANDLE_DBC, s.dbc, SQLGetConnectAttr(s.dbc, c.attr, &got, sizeof got, &len), "HYC00",
              what + " read");
    }
    const AttrCase stmt[] = {
        {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, ""},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, ""},
        {SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE, ""},
        {SQL_ATTR_CURSOR_SENSITIVITY, SQL_UNSPECIFIED, ""},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, ""},
        {SQL_ATTR_ENABLE_AUTO_IPD, SQL_FALSE, ""},
        {SQL_ATTR_FETCH_BOOKMARK_PTR, 0, ""},
        {SQL_ATTR_IMP_PARAM_DESC, 0, "HY017"},   // read only
        {SQL_ATTR_IMP_ROW_DESC, 0, "HY017"},
        {SQL_ATTR_KEYSET_SIZE, 0, "01S02"},
        {SQL_ATTR_MAX_LENGTH, 0, ""},
        {SQL_ATTR_MAX_ROWS, 0, ""},
        {SQL_ATTR_METADATA_ID, SQL_FALSE, ""},
        {SQL_ATTR_NOSCAN, SQL_NOSCAN_OFF, ""},
        {SQL_ATTR_PARAM_BIND_OFFSET_PTR, 0, ""},
        {SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN, ""},
        {SQL_ATTR_PARAM_OPERATION_PTR, 0, ""},
        {SQL_ATTR_PARAM_STATUS_PTR, 0, ""},
        {SQL_ATTR_PARAMS_PROCESSED_PTR, 0, ""},
        {SQL_ATTR_PARAMSET_SIZE, 1, ""},
        {SQL_ATTR_QUERY_TIMEOUT, 5, ""},
        {SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON, ""},
        {SQL_ATTR_ROW_ARRAY_SIZE, 1, ""},
        {SQL_ATTR_ROW_BIND_OFFSET_PTR, 0, ""},
        {SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN, ""},
        {SQL_ATTR_ROW_NUMBER, 0, "HY092"},   // read only; no cursor to read it of
        {SQL_ATTR_ROW_OPERATION_PTR, 0, ""},
        {SQL_ATTR_ROW_STATUS_PTR, 0, ""},
        {SQL_ATTR_ROWS_FETCHED_PTR, 0, ""},
        {SQL_ATTR_SIMULATE_CURSOR, SQL_SC_NON_UNIQUE, "01S02"},
        {SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF, ""},
        {SQL_ATTR_APP_ROW_DESC, 0, ""},
        {SQL_ATTR_APP_PARAM_DESC, 0, ""},
    };
    for (const AttrCase& c : stmt) {
        const std::string what = "statement attribute " + std::to_string(c.attr);
        Check(SQL_HANDLE_STMT, s.stmt, SQLSetStmtAttr(s.stmt, c.attr, reinterpret_cast<SQLPOINTER>(c.value), 0),
              c.setStates, what + " set");
        SQLULEN got = 0;
        SQLINTEGER len = 0;
        Check(SQL_HANDLE_STMT, s.stmt, SQLGetStmtAttr(s.stmt, c.attr, &got, sizeof got, &len), "HYC00|24000",
              what + " read");
    }
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, Stops, ::testing::ValuesIn(itest::kLibs),
                         [](const ::testing::TestParamInfo<Lib>& p) { return p.param.wide ? "Unicode" : "Ansi"; });

}  // namespace
