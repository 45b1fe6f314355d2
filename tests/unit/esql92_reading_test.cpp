// A statement is read once: the prepare of an application's statement splits its text into
// tokens one time, whatever steps (vetting, names, copies, translation, forming, the
// compile's checks, the description) ask its form; the text each later rewrite makes is
// read once as well.
#include <gtest/gtest.h>

#include <string>

#include "esql92_fixture.h"

namespace {

using esqltest::Conn;
using esqltest::TempDb;
using esql::lite::TokenReadings;
using esql::lite::tokenReadings;

class Esql92Reading : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(c.rc, 0) << esqltest::message(c.ca);
        ASSERT_EQ(c.exec("CREATE TABLE t (id INTEGER, n NUMERIC(9,2), d DATE, s VARCHAR(20), r REAL)"), 0)
            << esqltest::message(c.ca);
        ASSERT_EQ(c.exec("CREATE TABLE log (id INTEGER, n NUMERIC(9,2))"), 0) << esqltest::message(c.ca);
        ASSERT_EQ(c.exec("CREATE VIEW tv AS SELECT id, n FROM t"), 0) << esqltest::message(c.ca);
    }
    void TearDown() override { tokenReadings().watched.clear(); }

    // How many times the prepare of sql read sql itself into tokens, and the readings of
    // every text (its rewrites too) it made.
    struct Prepared {
        uint64_t ofText = 0;
        uint64_t all = 0;
    };
    Prepared prepare(const std::string& sql) {
        TokenReadings& r = tokenReadings();
        r.watched = sql;
        r.watchedCalls = 0;
        const uint64_t before = r.calls;
        ESQL_CURHDL cur = nullptr;
        EXPECT_EQ(c.prepare(sql, cur), 0) << sql << ": " << esqltest::message(c.ca);
        Prepared p{r.watchedCalls, r.calls - before};
        r.watched.clear();
        return p;
    }

    TempDb file;
    Conn c{file.target(), "reading"};
};

// Each form whose steps once read the text again by themselves: the vetting, the names and
// the copies (definitions), the translation and the server's forms, REAL comparisons, the
// written values (markers, a trigger's body), DEFAULTs, the views' depth and the sorts.
TEST_F(Esql92Reading, ThePrepareReadsTheApplicationsTextOnce) {
    const char* const cases[] = {
        "INSERT INTO t (id, n, d, s) VALUES (?, ?, ?, ?)",
        "INSERT INTO t (id, n) SELECT id, n FROM log WHERE id > 1",
        "UPDATE t SET n = ?, s = 'x' WHERE r = 1.5",
        "SELECT id, n, s FROM t WHERE id > 0 AND s LIKE 'a%' ORDER BY n",
        "SELECT id FROM tv WHERE n = ANY (SELECT n FROM log)",
        "SELECT DISTINCT s FROM t UNION SELECT s FROM t",
        "DELETE FROM t WHERE d = '2020-01-02'",
        "CREATE TABLE u (id INTEGER PRIMARY KEY, n NUMERIC(9,2) DEFAULT 1.5, d DATE DEFAULT '2020-01-02')",
        "CREATE TABLE copy AS SELECT id, n FROM t",
        "CREATE VIEW v2 (a, b) AS SELECT id, n FROM tv",
        "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO log VALUES (NEW.id, NEW.n); "
        "UPDATE log SET n = NEW.n WHERE id = NEW.id; END",
        "CREATE INDEX ix ON t (s)",
        "ALTER TABLE log ADD z DATE DEFAULT '2021-03-04'",
    };
    for (const char* sql : cases) {
        const Prepared p = prepare(sql);
        EXPECT_EQ(p.ofText, 1u) << sql;
        EXPECT_GE(p.all, p.ofText) << sql;
    }
}

// What the translation and forming rewrite is read once more, by each rewrite: a query
// left as written but for its ORDER BY reads two texts, an INSERT its own and the wrapped
// one, a CREATE TRIGGER its own, each statement of its body (apart, to wrap its writes) and
// the wrapped result. Each is prepared once before, so that the column types the forming
// reads once a schema version are read already.
TEST_F(Esql92Reading, EachRewrittenTextIsReadOnce) {
    const struct {
        const char* sql;
        uint64_t readings;
    } cases[] = {
        {"SELECT id, s FROM t WHERE id > 0 ORDER BY n", 2},
        {"INSERT INTO t (id, n, s) VALUES (?, NULL, 'x')", 2},
        {"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO log (id) VALUES (NEW.id); END", 3},
    };
    for (const auto& k : cases) {
        prepare(k.sql);
        EXPECT_EQ(prepare(k.sql).all, k.readings) << k.sql;
    }
}

// The readings a prepared definition keeps serve its execution: a CREATE VIEW or TABLE
// checked when made reads no statement text again.
TEST_F(Esql92Reading, TheExecutionOfADefinitionTakesThePreparedReading) {
    for (const char* sql : {"CREATE VIEW v3 (a, b) AS SELECT id, n FROM tv", "CREATE TABLE w (id INTEGER, s VARCHAR(4))"}) {
        ESQL_CURHDL cur = nullptr;
        ASSERT_EQ(c.prepare(sql, cur), 0) << esqltest::message(c.ca);
        const uint64_t before = tokenReadings().calls;
        ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, nullptr, &c.ca), 0) << sql << ": " << esqltest::message(c.ca);
        EXPECT_EQ(tokenReadings().calls - before, 0u) << sql;
    }
}

}  // namespace
