// Connections through unixODBC for the integration tests that take the private
// configuration driver_manager_test.cpp writes for the process: the two libraries by driver
// name, the first diagnostic of a handle and every one of a statement, a connection with one
// statement, and a session on
// a database of its own whose first connect creates its tables (INITSQL), whose calls take
// the library's width; a connection's autocommit set, and a cancel from another thread.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace itest {

struct Lib {
    const char* driver;
    bool wide;
};
inline const Lib kLibs[] = {{"Tessaryn Vell for Progress 11 SQL-92", false},
                            {"Tessaryn Vell for Progress 11 SQL-92 (Unicode)", true}};

// "STATE message" of the handle's first diagnostic record; "" when it has none.
inline std::string Diag(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {}, msg[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len)))
        return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(msg);
}

// Every diagnostic record of the statement as "STATE message", one a line.
inline std::string AllDiags(SQLHSTMT stmt) {
    std::string all;
    SQLCHAR state[6] = {}, msg[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    for (SQLSMALLINT n = 1;
         SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, n, state, &native, msg, sizeof msg, &len)); ++n)
        all += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(msg) + "\n";
    return all;
}

inline std::vector<SQLWCHAR> Wide(const std::string& text) {
    std::vector<SQLWCHAR> w(text.begin(), text.end());
    w.push_back(0);
    return w;
}

// An environment of the given ODBC version, a connection made with "DRIVER={driver};" and
// attrs in the library's width, and one statement on it.
struct Connection {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    bool wide;

    Connection(const char* driver, bool w, const std::string& attrs, SQLULEN odbcVersion = SQL_OV_ODBC3) : wide(w) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(odbcVersion), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        std::string in = std::string("DRIVER={") + driver + "};" + attrs;
        SQLRETURN rc = wide ? SQLDriverConnectW(dbc, nullptr, Wide(in).data(), SQL_NTS, nullptr, 0, nullptr,
                                                SQL_DRIVER_NOPROMPT)
                            : SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr,
                                               0, nullptr, SQL_DRIVER_NOPROMPT);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_DBC, dbc);
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc);
    }
    ~Connection() {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The state of the statement's first diagnostic record; "" when it has none.
    std::string State() { return Diag(SQL_HANDLE_STMT, stmt).substr(0, 5); }

    // Prepares, or executes directly, in the library's width; closes the statement's
    // cursor first.
    SQLRETURN Prepare(const std::string& text) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        if (!wide)
            return SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
        return SQLPrepareW(stmt, Wide(text).data(), SQL_NTS);
    }
    SQLRETURN Exec(const std::string& text) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        if (!wide)
            return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
        return SQLExecDirectW(stmt, Wide(text).data(), SQL_NTS);
    }
    // The first column of every row of a query as text (NULL as "NULL"); the cursor is
    // closed after.
    std::vector<std::string> Column(const std::string& sql) {
        std::vector<std::string> out;
        if (!SQL_SUCCEEDED(Exec(sql))) {
            ADD_FAILURE() << sql << ": " << Diag(SQL_HANDLE_STMT, stmt);
            return out;
        }
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            char buf[256] = {};
            SQLLEN ind = 0;
            SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
            out.push_back(ind == SQL_NULL_DATA ? "NULL" : buf);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
};

// Where a database file under the configuration folder starts; the connect that names it
// creates it.
inline std::string DbBase(const std::string& stem) {
    return std::string(VARNO_ODBC_DIR) + "/" + stem + "-" + std::to_string(getpid());
}

// A database file of the test's own: none at construction, before anything opens it, and
// none after. As the first base of a session it goes after the session's connection.
struct OwnFile {
    std::string path;
    explicit OwnFile(std::string p) : path(std::move(p)) { std::filesystem::remove(path); }
    ~OwnFile() { std::filesystem::remove(path); }
    OwnFile(const OwnFile&) = delete;
    OwnFile& operator=(const OwnFile&) = delete;
};

// A database "<stem>-<pid>.db" under the configuration folder, created by the connect with
// the statement create, and one statement; the file goes with the session.
struct Session : OwnFile, Connection {
    const std::string& db = path;
    const Lib& lib;

    // extra: further connect-string attributes, ";NAME=value..." (none by default).
    Session(const Lib& l, const std::string& stem, const std::string& create, SQLULEN odbcVersion = SQL_OV_ODBC3,
            const std::string& extra = "")
        : OwnFile(DbBase(stem) + ".db"),
          Connection(l.driver, l.wide,
                     "CREATEDATABASE=1;DATABASENAME=" + path + ";INITSQL=" + InitSql(DbBase(stem) + ".sql", create) +
                         extra,
                     odbcVersion),
          lib(l) {
        std::filesystem::remove(DbBase(stem) + ".sql");
    }

private:
    // Writes the initial SQL file and answers its path.
    static std::string InitSql(const std::string& path, const std::string& create) {
        std::ofstream(path) << create;
        return path;
    }
};

// Turns the connection's autocommit on or off; a refusal fails the test.
inline void SetAutocommit(Connection& s, bool on) {
    ASSERT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS)
        << Diag(SQL_HANDLE_DBC, s.dbc);
}

// Runs the text by SQLExecDirect, or by SQLPrepare then SQLExecute: the two roads an
// application's statement takes.
inline SQLRETURN RunText(Connection& s, const std::string& text, bool direct) {
    if (direct)
        return s.Exec(text);
    SQLRETURN rc = s.Prepare(text);
    return SQL_SUCCEEDED(rc) ? SQLExecute(s.stmt) : rc;
}

// While it lives no file of the process grows past `bytes`: a write past it fails (SIGXFSZ
// is ignored, so the write answers EFBIG instead of killing the process).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes = 1 << 20) {
        getrlimit(RLIMIT_FSIZE, &was_);
        old_ = signal(SIGXFSZ, SIG_IGN);
        rlimit small = was_;
        small.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &was_);
        signal(SIGXFSZ, old_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit was_{};
    sighandler_t old_ = SIG_DFL;
};

// Cancels the statement from another thread after a pause, while the caller's thread is in
// a call. Read the statement's diagnostics only once it is gone (out of scope): unixODBC
// 2.3.11's SQLCancel works on the statement's records under no lock that SQLGetDiagRec
// takes, a race of the Driver Manager's own (README) that ThreadSanitizer reports.
class LateCancel {
public:
    explicit LateCancel(SQLHSTMT stmt, int ms = 300)
        : thread_([stmt, ms] {
              std::this_thread::sleep_for(std::chrono::milliseconds(ms));
              EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(stmt)));
          }) {}
    ~LateCancel() { thread_.join(); }
    LateCancel(const LateCancel&) = delete;
    LateCancel& operator=(const LateCancel&) = delete;

private:
    std::thread thread_;
};

}  // namespace itest
