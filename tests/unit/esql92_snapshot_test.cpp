// A cursor left open part-way does not hold its connection's snapshot: the connection's next
// statements see what other connections committed and may write, and the cursor still
// delivers exactly the rows it had left.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/unit/esql92_fixture.h"

namespace {

using namespace esqltest;

// An open query of a connection, fetched `block` rows at a time.
class OpenQuery {
public:
    OpenQuery(Conn& c, const std::string& sql, uint32_t block) : c_(c) {
        if (c_.prepare(sql, cur_) < 0)
            return;
        da_ = c_.describe(cur_);
        cols_ = c_.bind(da_, block);
        if ((c_.rc = tpe_sqldeclare(c_.tm, c_.db, cur_, nullptr, &c_.ca)) >= 0)
            c_.rc = tpe_sqlopen(c_.tm, c_.db, cur_, nullptr, &c_.ca);
    }
    ~OpenQuery() {
        if (cur_ != nullptr)
            tpe_sqlclose(c_.tm, c_.db, cur_, &c_.ca);
        PRO_SQLDA_Deallocate(da_);
    }
    // One fetch: the first column of each row it gave (with the end or a failure too); its
    // code in rc.
    std::vector<std::string> fetch() {
        std::vector<std::string> out;
        rc = tpe_sqlfetch(c_.tm, c_.db, cur_, da_, &c_.ca);
        for (int64_t r = 0; r < c_.ca.sqlrows; ++r)
            out.push_back(render(cols_[0], static_cast<size_t>(r)));
        return out;
    }
    // One fetch: every column of each row it gave.
    Rows fetchRows() {
        Rows out;
        rc = tpe_sqlfetch(c_.tm, c_.db, cur_, da_, &c_.ca);
        for (int64_t r = 0; r < c_.ca.sqlrows; ++r) {
            out.emplace_back();
            for (const Bound& b : cols_)
                out.back().push_back(render(b, static_cast<size_t>(r)));
        }
        return out;
    }
    // Every row left, fetch after fetch, until the end or a failure (rc).
    std::vector<std::string> rest() {
        std::vector<std::string> all;
        do {
            for (std::string& v : fetch())
                all.push_back(std::move(v));
        } while (rc == 0);
        return all;
    }
    int rc = 0;

private:
    Conn& c_;
    ESQL_CURHDL cur_ = nullptr;
    PRO_SQLDA* da_ = nullptr;
    std::vector<Bound> cols_;
};

using Values = std::vector<std::string>;

struct SnapshotCase {
    const char* what;
    int level;              // isolation level of the reading connection
    bool endedBefore;       // the cursor's transaction ended before the next statement
    bool freshSnapshot;     // the next statement sees the other connection's commit
    bool writeFirst;        // the next statement writes, the one after reads
};

class Esql92Snapshot : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(Esql92Snapshot, AnOpenCursorLeavesTheNextStatementsTheirOwnSnapshot) {
    const SnapshotCase& p = GetParam();
    TempDb f;
    Conn a(f.target(), "snap-reader");
    Conn b(f.target(), "snap-writer");
    ASSERT_EQ(a.rc, 0) << message(a.ca);
    ASSERT_EQ(b.rc, 0) << message(b.ca);
    ASSERT_EQ(a.exec("CREATE TABLE t (id INTEGER)"), 0) << message(a.ca);
    ASSERT_EQ(a.exec("INSERT INTO t VALUES (1), (2), (3)"), 0) << message(a.ca);
    ASSERT_EQ(a.commit(), 0) << message(a.ca);
    ASSERT_EQ(tpe_sql_setconnection(a.name().c_str(), &a.ca), 0);
    ASSERT_EQ(tpe_tm_set_level(p.level, &a.ca), 0) << message(a.ca);

    OpenQuery first(a, "SELECT id FROM t ORDER BY id", 1);
    ASSERT_EQ(a.rc, 0) << message(a.ca);
    EXPECT_EQ(first.fetch(), (Values{"1"}));
    if (p.endedBefore) {
        ASSERT_EQ(a.commit(), 0) << message(a.ca);
    }
    ASSERT_EQ(b.exec("INSERT INTO t VALUES (4)"), 0) << message(b.ca);
    ASSERT_EQ(b.commit(), 0) << message(b.ca);

    if (p.writeFirst) {
        // A write that meets the other connection's commit moves the snapshot, or in one
        // snapshot for the transaction is the lock conflict.
        if (p.freshSnapshot) {
            EXPECT_EQ(a.exec("INSERT INTO t VALUES (5)"), 0) << message(a.ca);
            EXPECT_EQ(a.query("SELECT count(*) FROM t"), (Rows{{"5"}})) << message(a.ca);
        } else {
            EXPECT_LT(a.exec("INSERT INTO t VALUES (5)"), 0);
            EXPECT_EQ(state(a.ca), "40001") << message(a.ca);
        }
    } else {
        EXPECT_EQ(a.query("SELECT count(*) FROM t"), (Rows{{p.freshSnapshot ? "4" : "3"}})) << message(a.ca);
        // Its own write is no lock conflict either.
        if (p.freshSnapshot) {
            EXPECT_EQ(a.exec("INSERT INTO t VALUES (5)"), 0) << message(a.ca);
        }
    }
    if (p.freshSnapshot) {
        EXPECT_EQ(a.commit(), 0) << message(a.ca);
        EXPECT_EQ(b.query("SELECT count(*) FROM t"), (Rows{{"5"}})) << message(b.ca);
    }
    // The open cursor goes on in the snapshot it started with: no row lost, none repeated.
    EXPECT_EQ(first.rest(), (Values{"2", "3"}));
    EXPECT_EQ(first.rc, ESQL_NOT_FOUND) << message(a.ca);
    EXPECT_EQ(first.fetch(), Values{});
    EXPECT_EQ(first.rc, ESQL_NOT_FOUND);
    EXPECT_EQ(a.commit(), 0) << message(a.ca);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, Esql92Snapshot,
    ::testing::Values(SnapshotCase{"ReadCommittedInItsTransaction", 1, false, true, false},
                      SnapshotCase{"ReadCommittedAfterItsTransaction", 1, true, true, false},
                      SnapshotCase{"ReadUncommittedInItsTransaction", 0, false, true, false},
                      SnapshotCase{"ReadCommittedWritesInItsTransaction", 1, false, true, true},
                      SnapshotCase{"ReadCommittedWritesAfterItsTransaction", 1, true, true, true},
                      // One transaction at a higher level keeps one snapshot...
                      SnapshotCase{"SerializableInItsTransaction", 3, false, false, false},
                      SnapshotCase{"SerializableWritesInItsTransaction", 3, false, false, true},
                      // ... and the next transaction starts with a new one.
                      SnapshotCase{"SerializableAfterItsTransaction", 3, true, true, false},
                      SnapshotCase{"SerializableWritesAfterItsTransaction", 3, true, true, true}),
    [](const ::testing::TestParamInfo<SnapshotCase>& i) { return std::string(i.param.what); });

// A transaction that wrote keeps its snapshot: the open cursor reads on as before.
TEST(Esql92SnapshotKept, AfterAWriteTheTransactionKeepsItsSnapshot) {
    TempDb f;
    Conn a(f.target(), "snap-wrote");
    ASSERT_EQ(a.rc, 0) << message(a.ca);
    ASSERT_EQ(a.exec("CREATE TABLE t (id INTEGER)"), 0) << message(a.ca);
    ASSERT_EQ(a.exec("INSERT INTO t VALUES (1), (2), (3)"), 0) << message(a.ca);
    ASSERT_EQ(a.commit(), 0) << message(a.ca);
    OpenQuery first(a, "SELECT id FROM t ORDER BY id", 2);
    EXPECT_EQ(first.fetch(), (Values{"1", "2"}));
    ASSERT_EQ(a.exec("INSERT INTO t VALUES (9)"), 0) << message(a.ca);
    EXPECT_EQ(a.query("SELECT count(*) FROM t"), (Rows{{"4"}}));
    EXPECT_EQ(first.rest(), (Values{"3"}));
    EXPECT_EQ(a.rollback(), 0) << message(a.ca);
    EXPECT_EQ(a.query("SELECT count(*) FROM t"), (Rows{{"3"}}));
}

// The rows kept for the cursor come in blocks as its statement's would, and a failure met
// while keeping them comes after the rows before it.
TEST(Esql92SnapshotKept, KeptRowsComeInBlocksAndAFailureAfterThem) {
    TempDb f;
    Conn a(f.target(), "snap-blocks");
    Conn b(f.target(), "snap-blocks-other");
    ASSERT_EQ(a.rc, 0) << message(a.ca);
    ASSERT_EQ(b.rc, 0) << message(b.ca);
    ASSERT_EQ(b.exec("CREATE TABLE other (i INTEGER)"), 0) << message(b.ca);
    ASSERT_EQ(b.commit(), 0) << message(b.ca);
    ASSERT_EQ(tpe_sql_setconnection(a.name().c_str(), &a.ca), 0);
    ASSERT_EQ(a.exec("CREATE TABLE t (id INTEGER, v VARCHAR(20))"), 0) << message(a.ca);
    ASSERT_EQ(a.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9)"
                     " INSERT INTO t SELECT i, 'v' || i FROM n"),
              0)
        << message(a.ca);
    ASSERT_EQ(a.commit(), 0) << message(a.ca);

    OpenQuery whole(a, "SELECT v FROM t ORDER BY id", 4);
    EXPECT_EQ(whole.fetch(), (Values{"v1", "v2", "v3", "v4"}));
    OpenQuery failing(a, "SELECT abs(CASE WHEN id = 7 THEN -9223372036854775807 - 1 ELSE id END)"
                         " FROM t", 4);   // in rowid order, each value made as its row is read
    ASSERT_EQ(a.rc, 0) << message(a.ca);
    EXPECT_EQ(failing.fetch(), (Values{"1", "2", "3", "4"}));
    // After another connection's commit, the next statement makes both cursors keep their rows.
    ASSERT_EQ(b.exec("INSERT INTO other VALUES (1)"), 0) << message(b.ca);
    ASSERT_EQ(b.commit(), 0) << message(b.ca);
    ASSERT_EQ(tpe_sql_setconnection(a.name().c_str(), &a.ca), 0);
    EXPECT_EQ(a.query("SELECT count(*) FROM t"), (Rows{{"9"}})) << message(a.ca);
    EXPECT_EQ(whole.fetch(), (Values{"v5", "v6", "v7", "v8"}));
    EXPECT_EQ(whole.fetch(), (Values{"v9"}));
    EXPECT_EQ(whole.rc, ESQL_NOT_FOUND);
    EXPECT_EQ(failing.fetch(), (Values{"5", "6"}));
    EXPECT_LT(failing.rc, 0);
    EXPECT_NE(message(a.ca).find("overflow"), std::string::npos) << message(a.ca);
}

// The temporary files of the rows kept for cursors that this process holds open: unlinked
// at once, they are seen only through /proc/self/fd.
int keptRowFiles() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        n += !ec && target.find("/esql92-rows-") != std::string::npos;
    }
    return n;
}

// Past the statement memory, the rows a cursor keeps go to a temporary file of its own,
// unlinked as it is made (no name is left in TMPDIR), and come back as they were, every
// storage class and NULL in order; the file goes with the cursor's rows.
TEST(Esql92SnapshotKept, RowsPastTheStatementMemoryGoToAFileOfTheCursorsOwn) {
    TempDb f;
    Conn a(f.target(), "snap-spill");
    Conn b(f.target(), "snap-spill-other");
    ASSERT_EQ(a.rc, 0) << message(a.ca);
    ASSERT_EQ(b.rc, 0) << message(b.ca);
    ASSERT_EQ(b.exec("CREATE TABLE other (i INTEGER)"), 0) << message(b.ca);
    ASSERT_EQ(b.commit(), 0) << message(b.ca);
    // The rows are kept only once another connection committed.
    auto otherCommits = [&] {
        ASSERT_EQ(b.exec("INSERT INTO other VALUES (1)"), 0) << message(b.ca);
        ASSERT_EQ(b.commit(), 0) << message(b.ca);
        ASSERT_EQ(tpe_sql_setconnection(a.name().c_str(), &a.ca), 0);
    };
    ASSERT_EQ(tpe_sql_setconnection(a.name().c_str(), &a.ca), 0);
    ASSERT_EQ(tpe_set_statement_memory(1, &a.ca), 0) << message(a.ca);
    ASSERT_EQ(a.exec("CREATE TABLE t (id INTEGER, b VARBINARY(8))"), 0) << message(a.ca);
    ASSERT_EQ(a.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                     " INSERT INTO t SELECT i, CASE MOD(i, 3) WHEN 0 THEN x'00FF10' WHEN 1 THEN x'' END FROM n"),
              0)
        << message(a.ca);
    ASSERT_EQ(a.commit(), 0) << message(a.ca);
    // About 2 MB of rows, twice the bound.
    const std::string sql = "SELECT id, id * 0.5, 'row ' || CAST(id AS VARCHAR(10)) || repeat('x', 80),"
                            " CASE WHEN MOD(id, 3) = 0 THEN NULL ELSE id END, b FROM t ORDER BY id DESC";
    const Rows whole = a.query(sql, 500);
    ASSERT_EQ(whole.size(), 20000u) << message(a.ca);
    // id 20000, 19999, 19998: NULL, an empty blob, three bytes.
    EXPECT_EQ(whole[0][4], "NULL");
    EXPECT_EQ(whole[1][4], "");
    EXPECT_EQ(whole[2][4], "00FF10");
    const int filesBefore = keptRowFiles();
    {
        OpenQuery open(a, sql, 500);
        ASSERT_EQ(a.rc, 0) << message(a.ca);
        Rows got = open.fetchRows();
        // The next statement makes the cursor keep the rest.
        otherCommits();
        EXPECT_EQ(a.query("SELECT count(*) FROM t"), (Rows{{"20000"}})) << message(a.ca);
        EXPECT_EQ(keptRowFiles(), filesBefore + 1);
        while (open.rc == 0)
            for (auto& row : open.fetchRows())
                got.push_back(std::move(row));
        EXPECT_EQ(open.rc, ESQL_NOT_FOUND) << message(a.ca);
        EXPECT_TRUE(got == whole) << got.size() << " rows";
        EXPECT_EQ(keptRowFiles(), filesBefore);
    }
    // Rows within the bound stay in memory; a cursor closed with rows kept gives its file up.
    {
        OpenQuery small(a, "SELECT id FROM t WHERE id <= 100 ORDER BY id", 10);
        EXPECT_EQ(small.fetch().size(), 10u);
        otherCommits();
        EXPECT_EQ(a.query("SELECT count(*) FROM t"), (Rows{{"20000"}})) << message(a.ca);
        EXPECT_EQ(keptRowFiles(), filesBefore);
        OpenQuery big(a, sql, 10);
        EXPECT_EQ(big.fetch().size(), 10u);
        otherCommits();
        EXPECT_EQ(a.query("SELECT count(*) FROM t"), (Rows{{"20000"}})) << message(a.ca);
        EXPECT_EQ(keptRowFiles(), filesBefore + 1);
        EXPECT_EQ(small.rest().size(), 90u);
    }
    EXPECT_EQ(keptRowFiles(), filesBefore);
}

// A write that sorts and meets another connection's commit after the snapshot an open
// cursor holds runs again in a fresh one, as any write does: its step's failure
// (SQLITE_BUSY_SNAPSHOT) is read before anything else runs.
TEST(Esql92SnapshotKept, ASortingWriteMovesTheSnapshotToo) {
    TempDb f;
    Conn a(f.target(), "snap-sorting-write");
    Conn b(f.target(), "snap-sorting-other");
    ASSERT_EQ(a.rc, 0) << message(a.ca);
    ASSERT_EQ(b.rc, 0) << message(b.ca);
    ASSERT_EQ(a.exec("CREATE TABLE t (id INTEGER)"), 0) << message(a.ca);
    ASSERT_EQ(a.exec("INSERT INTO t VALUES (1), (2), (3)"), 0) << message(a.ca);
    ASSERT_EQ(a.commit(), 0) << message(a.ca);
    ASSERT_EQ(tpe_sql_setconnection(a.name().c_str(), &a.ca), 0);
    OpenQuery first(a, "SELECT id FROM t ORDER BY id", 1);
    EXPECT_EQ(first.fetch(), (Values{"1"}));
    ASSERT_EQ(b.exec("INSERT INTO t VALUES (4)"), 0) << message(b.ca);
    ASSERT_EQ(b.commit(), 0) << message(b.ca);
    EXPECT_EQ(a.exec("INSERT INTO t SELECT id + 10 FROM t WHERE id >= 3 ORDER BY id"), 0) << message(a.ca);
    EXPECT_EQ(a.commit(), 0) << message(a.ca);
    EXPECT_EQ(b.query("SELECT id FROM t WHERE id > 10 ORDER BY id"), (Rows{{"13"}, {"14"}})) << message(b.ca);
    EXPECT_EQ(first.rest(), (Values{"2", "3"}));
}


// The cursor's rows as numbers, for the long generated cursors below.
std::vector<long long> numbers(const Values& v) {
    std::vector<long long> out;
    for (const std::string& s : v)
        out.push_back(std::stoll(s));
    return out;
}

std::vector<long long> counting(long long from, long long n) {
    std::vector<long long> out;
    for (long long i = 0; i < n; ++i)
        out.push_back(from + i);
    return out;
}

// The rows of an open cursor are kept for the connection's next query only when another
// connection committed since the cursor's snapshot; the keeping is that query's work,
// bounded by its deadline and its cancel, and a stop leaves the cursor its place: no row of
// it lost or repeated, and the next query keeps the rest.
enum class KeepStop { None, Timeout, Cancel };
struct KeepCase {
    const char* what;
    bool otherCommits;
    KeepStop stop;
    const char* state;   // of the query that keeps; "" for success
};

class Esql92KeptStop : public ::testing::TestWithParam<KeepCase> {};

TEST_P(Esql92KeptStop, TheQueryThatKeepsBoundsTheKeepingAndTheCursorKeepsItsPlace) {
    const KeepCase& p = GetParam();
    constexpr long long kRows = 1000000;
    TempDb f;
    Conn a(f.target(), "kept-stop-reader");
    Conn b(f.target(), "kept-stop-writer");
    ASSERT_EQ(a.rc, 0) << message(a.ca);
    ASSERT_EQ(b.rc, 0) << message(b.ca);
    ASSERT_EQ(b.exec("CREATE TABLE other (i INTEGER)"), 0) << message(b.ca);
    ASSERT_EQ(b.commit(), 0) << message(b.ca);
    ASSERT_EQ(tpe_sql_setconnection(a.name().c_str(), &a.ca), 0);
    ASSERT_EQ(tpe_set_statement_memory(1, &a.ca), 0) << message(a.ca);
    const int filesBefore = keptRowFiles();
    OpenQuery gen(a, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                         std::to_string(kRows) + ") SELECT i FROM n",
                  1000);
    ASSERT_EQ(a.rc, 0) << message(a.ca);
    EXPECT_EQ(numbers(gen.fetch()), counting(1, 1000));
    if (p.otherCommits) {
        ASSERT_EQ(b.exec("INSERT INTO other VALUES (1)"), 0) << message(b.ca);
        ASSERT_EQ(b.commit(), 0) << message(b.ca);
    }
    ASSERT_EQ(tpe_sql_setconnection(a.name().c_str(), &a.ca), 0);
    std::thread canceller;
    if (p.stop == KeepStop::Timeout) {
        ASSERT_EQ(tpe_set_deadline(a.db, 20, &a.ca), 0) << message(a.ca);
    }
    if (p.stop == KeepStop::Cancel)
        canceller = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ESQL_SQLCA ca{};
            tpe_sql_interrupt(a.db, 1, &ca);
        });
    const Rows counted = a.query("SELECT count(*) FROM other");
    const std::string stateOfQuery = state(a.ca), messageOfQuery = message(a.ca);
    if (canceller.joinable())
        canceller.join();
    ASSERT_EQ(tpe_set_deadline(a.db, 0, &a.ca), 0) << message(a.ca);
    if (*p.state == '\0') {
        EXPECT_EQ(counted, (Rows{{p.otherCommits ? "1" : "0"}})) << messageOfQuery;
        // Kept past the statement memory in a file, or not kept at all.
        EXPECT_EQ(keptRowFiles(), filesBefore + (p.otherCommits ? 1 : 0));
    } else {
        EXPECT_TRUE(counted.empty());
        EXPECT_EQ(stateOfQuery, p.state) << messageOfQuery;
        // The next query keeps the rest and sees the commit.
        EXPECT_EQ(a.query("SELECT count(*) FROM other"), (Rows{{"1"}})) << message(a.ca);
    }
    EXPECT_EQ(numbers(gen.fetch()), counting(1001, 1000)) << message(a.ca);
    long long n = 2000;
    for (long long next = 2001; gen.rc == 0;) {
        const std::vector<long long> got = numbers(gen.fetch());
        if (!got.empty() && (got.front() != next || got.back() != next + static_cast<long long>(got.size()) - 1)) {
            ADD_FAILURE() << "rows out of order at " << next << ": " << got.front();
            break;
        }
        next += static_cast<long long>(got.size());
        n += static_cast<long long>(got.size());
    }
    EXPECT_EQ(gen.rc, ESQL_NOT_FOUND) << message(a.ca);
    EXPECT_EQ(n, kRows);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, Esql92KeptStop,
    ::testing::Values(KeepCase{"NobodyCommitted", false, KeepStop::None, ""},
                      KeepCase{"NobodyCommittedUnderADeadline", false, KeepStop::Timeout, ""},
                      KeepCase{"AnotherCommitted", true, KeepStop::None, ""},
                      KeepCase{"AnotherCommittedTimeout", true, KeepStop::Timeout, "HYT00"},
                      KeepCase{"AnotherCommittedCancel", true, KeepStop::Cancel, "HY008"}),
    [](const ::testing::TestParamInfo<KeepCase>& i) { return std::string(i.param.what); });

// A row the cursor takes long to reach is stopped inside, shortly after the stop fell due:
// the call answers the stop, and the cursor's rows end with a failure that says why.
TEST(Esql92SnapshotKept, ARowTooLongToReachIsStoppedInsideAndTheCursorSaysSo) {
    TempDb f;
    Conn a(f.target(), "kept-slow-reader");
    Conn b(f.target(), "kept-slow-writer");
    ASSERT_EQ(a.rc, 0) << message(a.ca);
    ASSERT_EQ(b.rc, 0) << message(b.ca);
    ASSERT_EQ(b.exec("CREATE TABLE other (i INTEGER)"), 0) << message(b.ca);
    ASSERT_EQ(b.commit(), 0) << message(b.ca);
    ASSERT_EQ(tpe_sql_setconnection(a.name().c_str(), &a.ca), 0);
    OpenQuery sparse(a, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000000)"
                        " SELECT i FROM n WHERE i <= 2 OR MOD(i, 1000000000) = 0",
                     1);
    ASSERT_EQ(a.rc, 0) << message(a.ca);
    EXPECT_EQ(sparse.fetch(), (Values{"1"}));
    ASSERT_EQ(b.exec("INSERT INTO other VALUES (1)"), 0) << message(b.ca);
    ASSERT_EQ(b.commit(), 0) << message(b.ca);
    ASSERT_EQ(tpe_sql_setconnection(a.name().c_str(), &a.ca), 0);
    ASSERT_EQ(tpe_set_deadline(a.db, 20, &a.ca), 0) << message(a.ca);
    EXPECT_TRUE(a.query("SELECT count(*) FROM other").empty());
    EXPECT_EQ(state(a.ca), "HYT00") << message(a.ca);
    ASSERT_EQ(tpe_set_deadline(a.db, 0, &a.ca), 0) << message(a.ca);
    EXPECT_EQ(a.query("SELECT count(*) FROM other"), (Rows{{"1"}})) << message(a.ca);
    EXPECT_EQ(sparse.fetch(), (Values{"2"}));
    EXPECT_EQ(sparse.fetch(), Values{});
    EXPECT_EQ(state(a.ca), "HY008") << message(a.ca);
    EXPECT_NE(message(a.ca).find("were lost when the statement that kept them was stopped"), std::string::npos)
        << message(a.ca);
}

}  // namespace
