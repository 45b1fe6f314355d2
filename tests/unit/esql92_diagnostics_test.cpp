// Each failure of the embedded server answers the class of what happened, at the call that
// met it: one table of cases, each a scenario and the SQLSTATE and message fragment of the
// call it ends with.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/unit/esql92_fixture.h"

namespace {

using namespace esqltest;
using esql::lite::PostStep;

// Makes the process unable to open another file while it lives: the limit of open files
// set just above the highest open descriptor, and every lower one taken.
class NoMoreFiles {
public:
    NoMoreFiles() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (fcntl(fd, F_GETFD) != -1)
                highest = fd;
        rlimit low = saved_;
        low.rlim_cur = static_cast<rlim_t>(highest + 1);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken_.push_back(fd);
    }
    ~NoMoreFiles() {
        for (int fd : taken_)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    NoMoreFiles(const NoMoreFiles&) = delete;
    NoMoreFiles& operator=(const NoMoreFiles&) = delete;

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

struct Scenario {
    TempDb f;
    Conn a{f.target(), "diag-a"};
    Conn b{f.target(), "diag-b"};
    bool ready() {
        return a.rc == 0 && b.rc == 0 && b.exec("CREATE TABLE t (id INTEGER, v VARCHAR(100))") == 0 &&
               b.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                      " INSERT INTO t SELECT i, repeat('v', 90) FROM n") == 0 &&
               b.commit() == 0 && tpe_sql_setconnection(a.name().c_str(), &a.ca) == 0;
    }
    // b commits, and a is the current connection again.
    void otherCommits() {
        b.exec("INSERT INTO t VALUES (0, 'b')");
        b.commit();
        tpe_sql_setconnection(a.name().c_str(), &a.ca);
    }
};

struct DiagCase {
    const char* what;
    // Runs the scenario; its last call's SQLCA is a.ca.
    std::function<void(Scenario&)> run;
    const char* state;
    const char* fragment;
};

// An open cursor of a, 10 of its rows fetched.
struct OpenCursor {
    ESQL_CURHDL cur = nullptr;
    PRO_SQLDA* da = nullptr;
    std::vector<Bound> cols;
    OpenCursor(Conn& c, const std::string& sql) {
        c.prepare(sql, cur);
        da = c.describe(cur);
        cols = c.bind(da, 10);
        tpe_sqldeclare(c.tm, c.db, cur, nullptr, &c.ca);
        tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca);
        tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca);
    }
    ~OpenCursor() { PRO_SQLDA_Deallocate(da); }
};

const DiagCase kCases[] = {
    {"the rows a cursor keeps past the statement memory find no file: the query that needed them fails",
     [](Scenario& s) {
         tpe_set_statement_memory(1, &s.a.ca);
         OpenCursor open(s.a, "SELECT id, v FROM t ORDER BY id");
         s.otherCommits();
         NoMoreFiles none;
         s.a.query("SELECT count(*) FROM t");
     },
     "HY000", "the rows kept for another statement could not be written in a temporary file in"},
    {"a look-up of whether the written table has a rowid that the engine fails is the engine's failure",
     [](Scenario& s) {
         esql::lite::failingPostStep = PostStep::RowidLookup;
         esql::lite::failingPostStepAfter = 0;
         s.a.exec("DELETE FROM t");
         esql::lite::failingPostStep = PostStep::None;
     },
     "HY000", "has a rowid could not be read: disk I/O error"},
    {"an empty binary value is fetched as such", [](Scenario& s) { s.a.query("SELECT X'' t FROM t WHERE id = 1"); },
     "00000", ""},
};

TEST(Esql92Diagnostics, EachFailureAnswersTheClassOfWhatHappened) {
    for (const DiagCase& c : kCases) {
        SCOPED_TRACE(c.what);
        Scenario s;
        ASSERT_TRUE(s.ready()) << message(s.a.ca) << message(s.b.ca);
        c.run(s);
        EXPECT_EQ(state(s.a.ca), c.state) << message(s.a.ca);
        EXPECT_NE(message(s.a.ca).find(c.fragment), std::string::npos) << message(s.a.ca);
    }
}

// A cursor whose rows found no file to be kept in keeps its place: once files can be made,
// the next query keeps them and the cursor delivers every row once.
TEST(Esql92Diagnostics, ACursorWhoseRowsFoundNoFileLosesNone) {
    Scenario s;
    ASSERT_TRUE(s.ready()) << message(s.a.ca) << message(s.b.ca);
    ASSERT_EQ(tpe_set_statement_memory(1, &s.a.ca), 0);
    OpenCursor open(s.a, "SELECT id, v FROM t WHERE id > 0 ORDER BY id");   // 2 MB
    ASSERT_EQ(s.a.ca.sqlrows, 10);
    s.otherCommits();
    {
        NoMoreFiles none;
        EXPECT_TRUE(s.a.query("SELECT count(*) FROM t").empty());
    }
    EXPECT_EQ(s.a.query("SELECT count(*) FROM t"), (Rows{{"20001"}})) << message(s.a.ca);
    long long next = 11, n = 10;
    int rc = 0;
    while (rc == 0) {
        rc = tpe_sqlfetch(s.a.tm, s.a.db, open.cur, open.da, &s.a.ca);
        for (int64_t r = 0; r < s.a.ca.sqlrows; ++r, ++next, ++n)
            ASSERT_EQ(render(open.cols[0], static_cast<size_t>(r)), std::to_string(next));
    }
    EXPECT_EQ(rc, ESQL_NOT_FOUND) << message(s.a.ca);
    EXPECT_EQ(n, 20000);
}

// A connect that fails after CreateDatabase made its file leaves no file behind; one that
// succeeds keeps it.
TEST(Esql92Diagnostics, AFailedConnectLeavesNoFileItsCreateMade) {
    TempDb taken, fresh;
    Conn first(taken.target(), "diag-name-taken");
    ASSERT_EQ(first.rc, 0) << message(first.ca);
    ESQL_SQLCA ca{};
    ASSERT_EQ(tpe_create_database(fresh.target().c_str(), &ca), 0) << message(ca);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.path().c_str(), &st), 0);
    EXPECT_LT(tpe_sqlconnect(fresh.target().c_str(), "diag-name-taken", "alice", "secret", nullptr, &ca), 0);
    EXPECT_NE(::stat(fresh.path().c_str(), &st), 0) << "the failed connect left " << fresh.path();
    Conn second(fresh.target(), "diag-name-free");
    EXPECT_EQ(second.rc, 0) << message(second.ca);
    EXPECT_EQ(::stat(fresh.path().c_str(), &st), 0);
}

}  // namespace
