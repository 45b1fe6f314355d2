// A static or keyset-driven cursor whose result outgrows the memory cache: through
// unixODBC in both libraries, a TMPDIR that is no usable folder gives way to /tmp, and a
// folder that cannot take the rows names itself and the system's reason, not a bare
// "General error".
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/integration/cursor_fixture.h"

namespace {

using curtest::AllDiags;
using itest::kLibs;
using itest::Lib;

struct Session : curtest::Session {
    explicit Session(const Lib& l)
        : curtest::Session(l, "cachefiles", "create table t (k integer, v varchar(20))", SQL_OV_ODBC3) {}
};

// TMPDIR set to a path for the test's time.
struct TempDirAs {
    std::optional<std::string> saved;
    explicit TempDirAs(const std::string& path) {
        if (const char* old = std::getenv("TMPDIR"); old != nullptr)
            saved = old;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~TempDirAs() {
        if (saved)
            setenv("TMPDIR", saved->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};

// TMPDIR naming no folder the process may write in (missing, or under a regular file):
// the files go to /tmp, as every temporary file of the server does, and the cursor opens.
// (A folder that cannot take the files is named with the reason: DscCacheAgent.)
TEST(CacheFiles, ATmpdirThatCannotTakeTheFilesGivesWayToTmp) {
    const std::string file = itest::DbBase("cachefiles") + ".notadir";
    std::ofstream(file) << "x";
    const std::string folders[] = {itest::DbBase("cachefiles") + "-missing", file + "/sub", file};
    for (const Lib& lib : kLibs) {
        Session s(lib);
        s.Fill(6000);
        for (const std::string& folder : folders) {
            for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
                SCOPED_TRACE(testing::Message() << lib.driver << ", " << folder << ", cursor type " << type);
                TempDirAs tmp(folder);
                SQLFreeStmt(s.stmt, SQL_CLOSE);
                // (The keyless table makes the keyset cursor static: 01S02.)
                EXPECT_TRUE(SQL_SUCCEEDED(s.Open(type, 3, "select k, v from t order by k"))) << AllDiags(s.stmt);
            }
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
    std::filesystem::remove(file);
}

// Files may not grow beyond 16 KiB for the test's time, as in a full folder: a write past
// that fails with EFBIG instead of a signal.
struct FileSizeLimit {
    rlimit saved{};
    void (*handler)(int) = nullptr;
    FileSizeLimit() {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 16 * 1024;
        handler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
    }
};

TEST(CacheFiles, AFolderThatCannotTakeTheRowsIsNamedWithTheReason) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        s.Fill(6000);
        curtest::OwnTempFolder tmp("cachefull", "kvrtmp");
        {
            FileSizeLimit limit;
            ASSERT_EQ(s.Open(SQL_CURSOR_STATIC, 3, "select k, v from t order by k"), SQL_ERROR);
        }
        const std::string diags = AllDiags(s.stmt);
        EXPECT_EQ(diags.substr(0, 5), "HY000") << diags;
        EXPECT_NE(diags.find("cannot write a temporary file in " + tmp.path + " (" + std::strerror(EFBIG) + ")"),
                  std::string::npos)
            << diags;
        EXPECT_EQ(tmp.OpenNameless(), 0);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        EXPECT_EQ(s.Open(SQL_CURSOR_STATIC, 3, "select k, v from t order by k"), SQL_SUCCESS) << AllDiags(s.stmt);
    }
}

}  // namespace
