// A statement of the embedded server that fails changes nothing, and touches nothing but
// its own work: the rows of a parameter array before a failing one stay done, the
// connection's other open cursors read on (also after a schema change in the transaction),
// and a failure of the back-end's own steps around the engine's write (the catalog's
// refresh, the check of a definition, the undo of a refused one, the look-up of a table's
// rowid) fails the statement, made to fail in turn through the back-end's test seam. When
// the engine rolls the whole transaction back with a failure (a full disk, a file past its
// size limit, a failed undo), the connection says so (25S03) and refuses every statement
// until the transaction is ended.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/esql92/sqlite_internal.h"
#include "tests/unit/esql92_fixture.h"

namespace {

using namespace esqltest;
using esql::lite::PostStep;

// Makes one step fail once, after letting `after` of them pass; none again at the end.
struct FailingStep {
    FailingStep(PostStep step, int after) {
        esql::lite::failingPostStep = step;
        esql::lite::failingPostStepAfter = after;
    }
    ~FailingStep() {
        esql::lite::failingPostStep = PostStep::None;
        esql::lite::failingPostStepAfter = 0;
    }
};

// An input area of INTEGER values, one row each.
struct IntRows {
    PRO_SQLDA* da = PRO_SQLDA_Allocate(1, ESQL_SQLDA_INPUT);
    std::vector<int32_t> values;
    std::vector<int32_t> ind;

    explicit IntRows(std::vector<int32_t> v) : values(std::move(v)), ind(values.size(), 0) {
        PRO_SQLDA_Set_DA_Attribute_dh_u32_t(da, ESQL_DA_ROWS, static_cast<uint32_t>(values.size()), nullptr);
        PRO_SQLDA_Set_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, 1, ESQL_INTEGER, nullptr);
        PRO_SQLDA_Set_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, 1, 4, nullptr);
        PRO_SQLDA_Set_Col_Attribute_void_p(da, ESQL_COL_DATA, 1, values.data(), nullptr);
        PRO_SQLDA_Set_Col_Attribute_dh_i32_t_p(da, ESQL_COL_INDICATOR, 1, ind.data(), nullptr);
    }
    ~IntRows() { PRO_SQLDA_Deallocate(da); }
    IntRows(const IntRows&) = delete;
    IntRows& operator=(const IntRows&) = delete;
};

// The SQLSTATEs of every message of the last failure, in order (the SQLCA shows the first;
// tpe_sqlc_clear brings each next one).
std::vector<std::string> states(Conn& c) {
    std::vector<std::string> out;
    while (c.ca.sqlcode != 0 && out.size() < 10) {
        out.push_back(state(c.ca));
        tpe_sqlc_clear(&c.ca);
    }
    return out;
}

bool has(const std::vector<std::string>& v, const char* s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// d's default is given its stored form when the table is made; the trigger writes a second
// table in the same step, and the guard refuses a log row of 3 after both writes.
const char* const kSetUp[] = {
    "CREATE TABLE d (id INTEGER, day DATE DEFAULT '2024-1-5', amount NUMERIC(10,2))",
    "CREATE TABLE log (id INTEGER)",
    "CREATE TRIGGER d_log AFTER INSERT ON d BEGIN INSERT INTO log VALUES (NEW.id); END",
    "CREATE TRIGGER log_guard AFTER INSERT ON log WHEN NEW.id = 3 BEGIN SELECT RAISE(ABORT, 'no 3'); END",
    "INSERT INTO d (id, day, amount) VALUES (1, '2024/01/01', 1.5)",
};

const Rows kBefore = {{"1", "2024-01-01", "1.50"}};

// Another tool's table, which the server reads and never writes, and its view, which writes
// it through a trigger: a trigger whose body writes the view is refused only once it is
// made (its compile shows the write the view's trigger makes).
const char* const kForeignTable =
    "CREATE TABLE wr (k INTEGER PRIMARY KEY, v INTEGER) WITHOUT ROWID;"
    "CREATE VIEW vw AS SELECT k FROM wr;"
    "CREATE TRIGGER vw_in INSTEAD OF INSERT ON vw BEGIN INSERT INTO wr VALUES (NEW.k, 1); END";

// Each step the back-end takes around a write, made to fail: the statement fails and leaves
// nothing, and the transaction goes on (manual commit) unless the failure put it in doubt.
TEST(Esql92FailedStatement, EachStepAroundTheWriteFailsAndNothingStays) {
    struct Case {
        PostStep step;
        const char* sql;
        bool rollsBack;   // the transaction was in doubt and is rolled back (25S03)
    };
    const Case cases[] = {
        {PostStep::Catalog, "INSERT INTO d (id) SELECT 2 FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'd'", false},
        {PostStep::RowidLookup, "INSERT INTO d (id) VALUES (2)", false},
        {PostStep::DefinitionRead, "CREATE TABLE made (k INTEGER DEFAULT 7)", false},
        {PostStep::DefinitionRead, "CREATE TRIGGER made AFTER DELETE ON d BEGIN DELETE FROM log; END", false},
        // Refused after its step (its body writes another tool's table), and its undo fails.
        {PostStep::Undo, "CREATE TRIGGER made AFTER DELETE ON d BEGIN INSERT INTO vw VALUES (OLD.id); END", true},
    };
    for (bool commitAtOnce : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.sql) + (commitAtOnce ? ", committed at once" : ", manual commit"));
            TempDb f;
            Conn conn(f.target(), "failed-statement");
            ASSERT_EQ(conn.rc, 0) << message(conn.ca);
            RawSql(f.path(), kForeignTable);
            for (const char* sql : kSetUp)
                ASSERT_EQ(conn.exec(sql), 0) << sql << ": " << message(conn.ca);
            ASSERT_EQ(conn.commit(), 0) << message(conn.ca);
            // Without the failure the statement is made (the undo's: refused).
            const int clean = conn.exec(c.sql);
            EXPECT_EQ(clean < 0, c.step == PostStep::Undo) << message(conn.ca);
            ASSERT_EQ(conn.rollback(), 0) << message(conn.ca);

            if (!commitAtOnce) {
                ASSERT_EQ(conn.exec("INSERT INTO log VALUES (7)"), 0) << message(conn.ca);
            }
            {
                FailingStep failing(c.step, 0);
                EXPECT_LT(conn.exec(c.sql), 0);
                EXPECT_EQ(esql::lite::failingPostStep, PostStep::None) << "the step was never reached";
            }
            EXPECT_EQ(has(states(conn), "25S03"), c.rollsBack);
            if (c.rollsBack) {
                // The transaction is gone: nothing runs until it is ended.
                EXPECT_EQ(conn.exec("INSERT INTO log VALUES (8)"), ESQL_ERR_ROLLED_BACK) << message(conn.ca);
                ASSERT_EQ(conn.rollback(), 0) << message(conn.ca);
            } else {
                if (!commitAtOnce) {
                    ASSERT_EQ(conn.exec("INSERT INTO log VALUES (8)"), 0) << message(conn.ca);
                }
                ASSERT_EQ(conn.commit(), 0) << message(conn.ca);
            }
            EXPECT_EQ(conn.query("SELECT id, day, amount FROM d ORDER BY id"), kBefore) << message(conn.ca);
            const Rows logged = commitAtOnce || c.rollsBack ? Rows{{"1"}} : Rows{{"1"}, {"7"}, {"8"}};
            EXPECT_EQ(conn.query("SELECT id FROM log ORDER BY id"), logged) << message(conn.ca);
            EXPECT_EQ(conn.query("SELECT count(*) FROM PUB.\"_File\" WHERE \"_File-Name\" = 'made'"), (Rows{{"0"}}));
        }
    }
}

// The undo that fails names the transaction's end with 25S03 among its messages.
TEST(Esql92FailedStatement, AFailedUndoRollsTheTransactionBack) {
    TempDb f;
    Conn conn(f.target(), "failed-undo");
    ASSERT_EQ(conn.rc, 0) << message(conn.ca);
    RawSql(f.path(), kForeignTable);
    ASSERT_EQ(conn.exec("CREATE TABLE t (a INTEGER)"), 0) << message(conn.ca);
    ASSERT_EQ(conn.commit(), 0) << message(conn.ca);
    ASSERT_EQ(conn.exec("INSERT INTO t VALUES (1)"), 0) << message(conn.ca);
    {
        FailingStep failing(PostStep::Undo, 0);
        EXPECT_LT(conn.exec("CREATE TRIGGER g AFTER INSERT ON t BEGIN INSERT INTO vw VALUES (NEW.a); END"), 0);
    }
    EXPECT_EQ(states(conn), (std::vector<std::string>{"42000", "HY000", "25S03"}));
    EXPECT_EQ(conn.commit(), ESQL_ERR_ROLLED_BACK) << "nothing of the transaction was committed";
    EXPECT_EQ(conn.query("SELECT count(*) FROM t"), (Rows{{"0"}}));
}

// A parameter array whose second row fails in its step (its trigger's guard, after both
// writes): the first row took effect, the second left nothing (neither its row nor its
// trigger's), the third never ran.
TEST(Esql92FailedStatement, AnArrayKeepsTheRowsBeforeTheFailingOne) {
    TempDb f;
    Conn conn(f.target(), "failed-array");
    ASSERT_EQ(conn.rc, 0) << message(conn.ca);
    for (const char* sql : kSetUp)
        ASSERT_EQ(conn.exec(sql), 0) << sql << ": " << message(conn.ca);
    ASSERT_EQ(conn.commit(), 0) << message(conn.ca);

    ESQL_CURHDL cur = nullptr;
    ASSERT_EQ(conn.prepare("INSERT INTO d (id) VALUES (?)", cur), 0) << message(conn.ca);
    IntRows rows({2, 3, 4});
    EXPECT_LT(tpe_sqlexecute(conn.tm, conn.db, cur, rows.da, &conn.ca), 0);
    EXPECT_NE(message(conn.ca).find("no 3"), std::string::npos) << message(conn.ca);
    ASSERT_EQ(conn.commit(), 0) << message(conn.ca);
    EXPECT_EQ(conn.query("SELECT id, day FROM d ORDER BY id"), (Rows{{"1", "2024-01-01"}, {"2", "2024-01-05"}}))
        << message(conn.ca);
    EXPECT_EQ(conn.query("SELECT id FROM log ORDER BY id"), (Rows{{"1"}, {"2"}})) << message(conn.ca);
}

// The engine rolls the whole transaction back after some failures (a full disk, a file past
// its size limit): the failing call says so after its own message, the rows before the
// failing one are not said to stay, and until the transaction is ended every statement is
// refused; a commit then fails and ends it, a rollback ends it quietly.
TEST(Esql92FailedStatement, ATransactionTheEngineRolledBackIsRefusedUntilItIsEnded) {
    // Each cause is set on a connection whose transaction already holds a row, and undone.
    struct Cause {
        const char* what;
        std::function<void(Conn&)> set;
        std::function<void()> undo;
    };
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    const Cause causes[] = {
        {"a full disk",
         [](Conn& c) {
             sqlite3* db = esql::lite::engineForTests(c.db);
             ASSERT_NE(db, nullptr);
             ASSERT_EQ(sqlite3_exec(db, "PRAGMA PUB.max_page_count = 40", nullptr, nullptr, nullptr), SQLITE_OK)
                 << sqlite3_errmsg(db);
         },
         [] {}},
        {"a file-size limit",
         [&](Conn&) {
             signal(SIGXFSZ, SIG_IGN);
             rlimit small = was;
             small.rlim_cur = 1 << 20;
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
         },
         [&] {
             setrlimit(RLIMIT_FSIZE, &was);
             signal(SIGXFSZ, SIG_DFL);
         }},
    };
    for (const Cause& cause : causes) {
        for (bool commit : {true, false}) {
            SCOPED_TRACE(std::string(cause.what) + (commit ? ", ended by a commit" : ", ended by a rollback"));
            TempDb f;
            Conn conn(f.target(), "engine-rolled-back");
            ASSERT_EQ(conn.rc, 0) << message(conn.ca);
            ASSERT_EQ(conn.exec("CREATE TABLE t (a INTEGER, b VARCHAR(20000))"), 0) << message(conn.ca);
            ASSERT_EQ(conn.commit(), 0) << message(conn.ca);
            ASSERT_EQ(conn.exec("INSERT INTO t (a) VALUES (0)"), 0) << message(conn.ca);
            ESQL_CURHDL cur = nullptr;
            ASSERT_EQ(conn.prepare("INSERT INTO t (a, b) VALUES (?, REPEAT('x', 20000))", cur), 0) << message(conn.ca);
            std::vector<int32_t> values(400);
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<int32_t>(i + 1);
            IntRows rows(values);
            cause.set(conn);
            const int rc = tpe_sqlexecute(conn.tm, conn.db, cur, rows.da, &conn.ca);
            cause.undo();
            ASSERT_LT(rc, 0) << "the cause never met the statement";
            EXPECT_NE(rc, ESQL_ERR_ROLLED_BACK) << "the cause comes first: " << message(conn.ca);
            tpe_sqlc_clear(&conn.ca);
            EXPECT_NE(message(conn.ca).find("the rows before it were rolled back with the transaction"),
                      std::string::npos)
                << message(conn.ca);
            tpe_sqlc_clear(&conn.ca);
            EXPECT_EQ(conn.ca.sqlcode, ESQL_ERR_ROLLED_BACK) << message(conn.ca);
            EXPECT_EQ(state(conn.ca), "25S03");
            EXPECT_EQ(message(conn.ca), "the statement failed: its whole transaction was rolled back, and every "
                                        "change made since the transaction began is undone");
            tpe_sqlc_clear(&conn.ca);

            // Nothing runs in a transaction the caller did not begin: queries and writes alike.
            for (const char* sql : {"SELECT count(*) FROM t", "INSERT INTO t (a) VALUES (9)"}) {
                EXPECT_EQ(conn.exec(sql), ESQL_ERR_ROLLED_BACK) << sql;
                EXPECT_EQ(state(conn.ca), "25S03");
                EXPECT_NE(message(conn.ca).find("no statement runs until it is ended"), std::string::npos)
                    << message(conn.ca);
            }
            if (commit) {
                EXPECT_EQ(conn.commit(), ESQL_ERR_ROLLED_BACK);
                EXPECT_EQ(state(conn.ca), "25S03");
                EXPECT_NE(message(conn.ca).find("nothing of it was committed"), std::string::npos)
                    << message(conn.ca);
            } else {
                EXPECT_EQ(conn.rollback(), 0) << message(conn.ca);
            }
            // Ended: the next transaction runs, and the one rolled back left nothing.
            EXPECT_EQ(conn.query("SELECT count(*) FROM t"), (Rows{{"0"}})) << message(conn.ca);
            EXPECT_EQ(conn.exec("INSERT INTO t (a) VALUES (1)"), 0) << message(conn.ca);
            EXPECT_EQ(conn.commit(), 0) << message(conn.ca);
            EXPECT_EQ(conn.query("SELECT a FROM t"), (Rows{{"1"}})) << message(conn.ca);
        }
    }
}

// A statement that fails leaves the connection's other open cursors reading on: in manual
// commit after the transaction changed a schema (an index refused by the rows, a view over
// a missing table), and committed at once (a view refused by what it reads). A definition
// refused by what it made (a view's column list of another length, a trigger whose body
// writes a table the server never writes) leaves them reading too, whichever way it is
// decided.
TEST(Esql92FailedStatement, OtherCursorsReadOnAfterAFailedStatement) {
    constexpr int kRows = 2000;
    struct Case {
        bool commitAtOnce;
        std::vector<const char*> before;   // run after the cursor's first row
        const char* failing;
    };
    const char* const refusedDefinitions[] = {
        "CREATE VIEW v (p, q) AS SELECT k FROM big",
        "CREATE VIEW v (p) AS SELECT k, g FROM big",
        "CREATE TRIGGER v AFTER INSERT ON big BEGIN INSERT INTO wr VALUES (NEW.k, 1); END",
        "CREATE TRIGGER v AFTER INSERT ON big BEGIN INSERT INTO vw VALUES (NEW.k); END",
        "CREATE TRIGGER v AFTER DELETE ON big BEGIN UPDATE wr SET v = 2 WHERE k = OLD.k; END",
    };
    std::vector<Case> cases = {
        {false, {"CREATE TABLE w (a INTEGER)"}, "CREATE UNIQUE INDEX dup ON big (g)"},
        {false, {"CREATE TABLE w (a INTEGER)"}, "CREATE VIEW v AS SELECT * FROM missing"},
        {false, {"CREATE TABLE w (a INTEGER)"}, "INSERT INTO w VALUES ('x')"},
        {true, {}, "CREATE VIEW v AS SELECT name FROM sqlite_master"},
        {true, {}, "CREATE VIEW v AS SELECT * FROM missing"},
        {true, {}, "CREATE UNIQUE INDEX dup ON big (g)"},
    };
    for (const char* sql : refusedDefinitions) {
        cases.push_back({true, {}, sql});
        cases.push_back({false, {"CREATE TABLE w (a INTEGER)"}, sql});
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.failing) + (k.commitAtOnce ? ", committed at once" : ", manual commit"));
        TempDb f;
        Conn conn(f.target(), "other-cursors");
        ASSERT_EQ(conn.rc, 0) << message(conn.ca);
        RawSql(f.path(), kForeignTable);
        ASSERT_EQ(conn.exec("CREATE TABLE big (k INTEGER, g INTEGER)"), 0) << message(conn.ca);
        ASSERT_EQ(conn.exec("INSERT INTO big WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " +
                            std::to_string(kRows) + ") SELECT k, k % 7 FROM n"),
                  0)
            << message(conn.ca);
        ASSERT_EQ(conn.commit(), 0) << message(conn.ca);

        ESQL_CURHDL cur = nullptr;
        ASSERT_EQ(conn.prepare("SELECT k FROM big", cur), 0) << message(conn.ca);
        PRO_SQLDA* da = conn.describe(cur);
        std::vector<Bound> cols = conn.bind(da, 1);
        ASSERT_EQ(tpe_sqldeclare(conn.tm, conn.db, cur, nullptr, &conn.ca), 0) << message(conn.ca);
        ASSERT_EQ(tpe_sqlopen(conn.tm, conn.db, cur, nullptr, &conn.ca), 0) << message(conn.ca);
        ASSERT_EQ(tpe_sqlfetch(conn.tm, conn.db, cur, da, &conn.ca), 0) << message(conn.ca);
        for (const char* sql : k.before)
            ASSERT_EQ(conn.exec(sql), 0) << sql << ": " << message(conn.ca);
        EXPECT_LT(conn.exec(k.failing), 0);
        if (k.commitAtOnce) {
            ASSERT_EQ(conn.commit(), 0) << message(conn.ca);
        }
        int read = 1;
        int rc;
        do {
            rc = tpe_sqlfetch(conn.tm, conn.db, cur, da, &conn.ca);
            if (rc >= 0 && conn.ca.sqlrows == 1) {
                EXPECT_EQ(render(cols[0], 0), std::to_string(++read));
            }
        } while (rc == 0);
        EXPECT_EQ(rc, ESQL_NOT_FOUND) << message(conn.ca);
        EXPECT_EQ(read, kRows);
        tpe_sqlclose(conn.tm, conn.db, cur, &conn.ca);
        PRO_SQLDA_Deallocate(da);
        ASSERT_EQ(conn.commit(), 0) << message(conn.ca);
        // The failed statements left nothing, and the one before them stayed.
        EXPECT_EQ(conn.query("SELECT \"_File-Name\" FROM PUB.\"_File\" WHERE \"_File-Name\" IN ('v', 'w')"),
                  k.before.empty() ? Rows{} : Rows{{"w"}});
    }
}

// A trigger's writes are given their stored form by its own body (rewritten when it is
// made): its integers are whole, each statement writes its rows once, and the counts are
// right.
TEST(Esql92FailedStatement, ATriggersWritesAreStoredFormedOnce) {
    TempDb f;
    Conn conn(f.target(), "rewritten-once");
    ASSERT_EQ(conn.rc, 0) << message(conn.ca);
    for (const char* sql : {"CREATE TABLE a (x FLOAT, t VARCHAR(10))", "CREATE TABLE b (y INTEGER, s SMALLINT)",
                            "CREATE TRIGGER a_b AFTER INSERT ON a BEGIN INSERT INTO b VALUES (NEW.x, NEW.t); END",
                            "CREATE TRIGGER a_upd AFTER UPDATE ON a BEGIN INSERT INTO b VALUES (NEW.x, 0); END"})
        ASSERT_EQ(conn.exec(sql), 0) << sql << ": " << message(conn.ca);
    struct Step {
        const char* sql;
        int64_t rows;
    };
    const Step steps[] = {
        {"INSERT INTO a VALUES (2.5, '3.75')", 1},
        {"INSERT INTO a SELECT x + 1, '-1.5' FROM a", 1},
        {"UPDATE a SET x = x * 3", 2},
    };
    for (const Step& st : steps) {
        ASSERT_EQ(conn.exec(st.sql), 0) << st.sql << ": " << message(conn.ca);
        EXPECT_EQ(conn.ca.sqlrows, st.rows) << st.sql;
    }
    ASSERT_EQ(conn.commit(), 0) << message(conn.ca);
    EXPECT_EQ(engineQuery(conn, "SELECT y, typeof(y), s, typeof(s) FROM b ORDER BY y, s"),
              (Rows{{"2", "integer", "3", "integer"},
                    {"3", "integer", "-1", "integer"},
                    {"7", "integer", "0", "integer"},
                    {"10", "integer", "0", "integer"}}))
        << message(conn.ca);
}

// What a CREATE makes is checked as its use would check it, and a refusal leaves nothing
// of it; what the server's SQL allows is made as before.
TEST(Esql92FailedStatement, DefinitionsAreCheckedWhenMade) {
    TempDb f;
    Conn conn(f.target(), "definitions");
    ASSERT_EQ(conn.rc, 0) << message(conn.ca);
    ASSERT_EQ(conn.exec("CREATE TABLE t (a INTEGER, b VARCHAR(10))"), 0) << message(conn.ca);
    ASSERT_EQ(conn.commit(), 0) << message(conn.ca);
    // Another tool's table, which the server reads and never writes.
    RawSql(f.path(), kForeignTable);
    const std::string notOurs = " is not part of this server's SQL";
    struct Case {
        const char* sql;
        std::string refused;   // empty: made
    };
    const Case cases[] = {
        {"CREATE VIEW v1 AS SELECT name FROM sqlite_master", "the name sqlite_master" + notOurs},
        {"CREATE VIEW v2 AS SELECT sqlite_version() AS s FROM t", "function sqlite_version" + notOurs},
        {"CREATE VIEW v3 AS SELECT * FROM pragma_database_list", "the name pragma_database_list" + notOurs},
        {"CREATE VIEW v4 AS SELECT * FROM missing", "no such table: missing"},
        {"CREATE VIEW PUB.v5 (p, q) AS SELECT a FROM t", "expected 2 columns for 'v5' but got 1"},
        {"CREATE TRIGGER g1 AFTER INSERT ON t BEGIN SELECT name FROM sqlite_master; END",
         "the name sqlite_master" + notOurs},
        {"CREATE TRIGGER g2 AFTER UPDATE OF b ON t BEGIN INSERT INTO t SELECT 1, file FROM pragma_database_list; END",
         "the name pragma_database_list" + notOurs},
        // Only the trigger's compile shows what its body writes.
        {"CREATE TRIGGER g4 AFTER INSERT ON t BEGIN INSERT INTO wr VALUES (NEW.a, 1); END",
         "a write to the WITHOUT ROWID table wr" + notOurs},
        {"CREATE TRIGGER g5 AFTER INSERT ON t BEGIN INSERT INTO vw VALUES (NEW.a); END",
         "a write to the WITHOUT ROWID table wr" + notOurs},
        {"CREATE TRIGGER g6 AFTER INSERT ON wr BEGIN DELETE FROM t; END", "a write to the WITHOUT ROWID table wr" + notOurs},
        {"CREATE TEMP TRIGGER g3 BEFORE DELETE ON t BEGIN SELECT sqlite_source_id(); END",
         "CREATE TEMP TRIGGER" + notOurs},
        {"CREATE TABLE u (a INTEGER, b VARCHAR(80) DEFAULT (sqlite_version()))", "function sqlite_version" + notOurs},
        {"ALTER TABLE t ADD c VARCHAR(80) DEFAULT (sqlite_source_id())", "function sqlite_source_id" + notOurs},
        {"CREATE TABLE pragma_table_info (x INTEGER)",
         "the name pragma_table_info" + notOurs},
        {"CREATE TABLE w (k INTEGER PRIMARY KEY, v INTEGER) WITHOUT ROWID", "WITHOUT ROWID" + notOurs},
        {"CREATE VIEW ok_view AS SELECT a, upper(b) AS ub FROM t", ""},
        {"CREATE TRIGGER ok_trigger AFTER INSERT ON t BEGIN UPDATE t SET b = 'x' WHERE a = NEW.a; END", ""},
        {"CREATE TABLE ok_table (a INTEGER DEFAULT 5, d DATE DEFAULT '2024/01/02')", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        if (c.refused.empty()) {
            EXPECT_EQ(conn.exec(c.sql), 0) << message(conn.ca);
            continue;
        }
        EXPECT_LT(conn.exec(c.sql), 0);
        EXPECT_EQ(state(conn.ca), "42000");
        EXPECT_NE(message(conn.ca).find(c.refused), std::string::npos) << message(conn.ca);
    }
    ASSERT_EQ(conn.commit(), 0) << message(conn.ca);
    EXPECT_EQ(conn.query("SELECT \"_File-Name\" FROM PUB.\"_File\" WHERE \"_File-Name\" IN ('t', 'u', 'v1', 'v2',"
                         " 'v3', 'v4', 'w', 'pragma_table_info', 'ok_table', 'ok_view') ORDER BY 1"),
              (Rows{{"ok_table"}, {"ok_view"}, {"t"}}))
        << message(conn.ca);
    // Nothing left behind stops a later ALTER TABLE.
    EXPECT_EQ(conn.exec("ALTER TABLE t RENAME COLUMN b TO bb"), 0) << message(conn.ca);
    EXPECT_EQ(conn.exec("INSERT INTO t VALUES (1, 'y')"), 0) << message(conn.ca);
    EXPECT_EQ(conn.query("SELECT a, bb FROM t"), (Rows{{"1", "x"}})) << message(conn.ca);
}

// A table another tool made with what would keep part of a failed statement (a conflict
// clause that replaces, ignores or stops part-way; a trigger that does) is read and never
// written, also by a trigger another statement fires; the rest of the file is written as
// before.
TEST(Esql92FailedStatement, AForeignTableThatWouldKeepPartOfAFailureIsNeverWritten) {
    TempDb f;
    Conn conn(f.target(), "foreign-conflicts");
    ASSERT_EQ(conn.rc, 0) << message(conn.ca);
    RawSql(f.path(),
           "CREATE TABLE pk (k INTEGER PRIMARY KEY ON CONFLICT REPLACE, v INTEGER);"
           "CREATE TABLE un (k INTEGER, v INTEGER, CONSTRAINT u1 UNIQUE (k) ON CONFLICT IGNORE);"
           "CREATE TABLE nn (k INTEGER NOT NULL ON CONFLICT FAIL);"
           "CREATE TABLE ab (k INTEGER UNIQUE ON CONFLICT ABORT, v VARCHAR(20));"
           "CREATE TABLE tf (k INTEGER);"
           "CREATE TRIGGER tf_guard BEFORE INSERT ON tf WHEN NEW.k = 2 BEGIN SELECT RAISE(FAIL, 'no 2'); END;"
           "CREATE TABLE ti (k INTEGER);"
           "CREATE TRIGGER ti_skip BEFORE UPDATE ON ti BEGIN SELECT RAISE(IGNORE); END;"
           "CREATE TABLE tr (k INTEGER);"
           "CREATE TRIGGER tr_copy AFTER INSERT ON tr BEGIN INSERT OR REPLACE INTO ab VALUES (NEW.k, 'r'); END;"
           "CREATE TABLE tp (k INTEGER);"
           "CREATE TRIGGER tp_copy AFTER DELETE ON tp BEGIN REPLACE INTO ab VALUES (OLD.k, 'p'); END;"
           "CREATE TABLE fires (k INTEGER);"
           "CREATE TRIGGER fires_tf AFTER INSERT ON fires BEGIN INSERT INTO tf VALUES (NEW.k); END;"
           "CREATE TABLE plain (k INTEGER, v VARCHAR(20));"
           "CREATE TRIGGER plain_guard BEFORE INSERT ON plain WHEN NEW.k < 0 BEGIN SELECT RAISE(ABORT, 'neg'); END;"
           "CREATE TRIGGER plain_fix AFTER INSERT ON plain BEGIN UPDATE plain SET v = replace(v, 'a', 'b'); END;"
           "INSERT INTO pk VALUES (1, 1); INSERT INTO un VALUES (1, 1); INSERT INTO nn VALUES (1);"
           "INSERT INTO tf VALUES (1); INSERT INTO ti VALUES (1); INSERT INTO tp VALUES (1);");
    const std::string notOurs = " is not part of this server's SQL";
    struct Case {
        const char* sql;
        std::string refused;   // empty: runs
    };
    const Case cases[] = {
        {"INSERT INTO pk VALUES (1, 9)", "a write to the table pk with ON CONFLICT REPLACE" + notOurs},
        {"UPDATE un SET v = 2", "a write to the table un with ON CONFLICT IGNORE" + notOurs},
        {"DELETE FROM nn", "a write to the table nn with ON CONFLICT FAIL" + notOurs},
        {"INSERT INTO tf VALUES (2)", "a write to the table tf with RAISE(FAIL) in its trigger tf_guard" + notOurs},
        {"UPDATE ti SET k = 5", "a write to the table ti with RAISE(IGNORE) in its trigger ti_skip" + notOurs},
        {"INSERT INTO tr VALUES (1)", "a write to the table tr with INSERT OR REPLACE in its trigger tr_copy" + notOurs},
        {"DELETE FROM tp", "a write to the table tp with REPLACE in its trigger tp_copy" + notOurs},
        // The trigger of another table that the statement fires.
        {"INSERT INTO fires VALUES (2)", "a write to the table tf with RAISE(FAIL) in its trigger tf_guard" + notOurs},
        {"CREATE TRIGGER mine AFTER INSERT ON plain BEGIN DELETE FROM un; END",
         "a write to the table un with ON CONFLICT IGNORE" + notOurs},
        // ON CONFLICT ABORT and RAISE(ABORT) undo the whole statement; replace() is a function.
        {"INSERT INTO ab VALUES (1, 'x')", ""},
        {"INSERT INTO plain VALUES (1, 'a')", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        if (c.refused.empty()) {
            EXPECT_EQ(conn.exec(c.sql), 0) << message(conn.ca);
            continue;
        }
        EXPECT_LT(conn.exec(c.sql), 0);
        EXPECT_EQ(state(conn.ca), "42000");
        EXPECT_EQ(message(conn.ca), c.refused);
    }
    ASSERT_EQ(conn.commit(), 0) << message(conn.ca);
    // Read as before, and nothing refused wrote anything.
    EXPECT_EQ(conn.query("SELECT k, v FROM pk"), (Rows{{"1", "1"}})) << message(conn.ca);
    EXPECT_EQ(conn.query("SELECT k, v FROM un"), (Rows{{"1", "1"}})) << message(conn.ca);
    EXPECT_EQ(conn.query("SELECT count(*) FROM nn"), (Rows{{"1"}})) << message(conn.ca);
    EXPECT_EQ(conn.query("SELECT k FROM tf"), (Rows{{"1"}})) << message(conn.ca);
    EXPECT_EQ(conn.query("SELECT count(*) FROM tr"), (Rows{{"0"}})) << message(conn.ca);
    EXPECT_EQ(conn.query("SELECT count(*) FROM fires"), (Rows{{"0"}})) << message(conn.ca);
    EXPECT_EQ(conn.query("SELECT k, v FROM ab"), (Rows{{"1", "x"}})) << message(conn.ca);
    EXPECT_EQ(conn.query("SELECT k, v FROM plain"), (Rows{{"1", "b"}})) << message(conn.ca);
}

// A statement whose trigger refuses its second row leaves nothing of the first, neither its
// row nor what the row's own trigger wrote, as another connection sees the file: committed
// at once, and in manual commit after the transaction's COMMIT (which keeps the statement
// before it). A guard that would keep the first row (RAISE(FAIL)) cannot be made.
TEST(Esql92FailedStatement, ARowRefusedByATriggerLeavesNothingOfTheStatement) {
    struct Case {
        const char* sql;
        Rows rbt;   // what rbt holds before and after
    };
    const Case cases[] = {
        {"INSERT INTO rbt SELECT a FROM rb", {}},
        {"INSERT INTO rbt VALUES (1), (2), (3)", {}},
        {"UPDATE rbt SET a = a * 10", {{"1"}, {"3"}, {"5"}}},
    };
    for (bool commitAtOnce : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.sql) + (commitAtOnce ? ", committed at once" : ", manual commit"));
            TempDb f;
            Conn conn(f.target(), "raise-abort");
            ASSERT_EQ(conn.rc, 0) << message(conn.ca);
            for (const char* sql :
                 {"CREATE TABLE rb (a INTEGER)", "INSERT INTO rb VALUES (1), (2), (3)", "CREATE TABLE rbt (a INTEGER)",
                  "CREATE TABLE log (a INTEGER)", "CREATE TABLE other (a INTEGER)",
                  "CREATE TRIGGER rbt_log AFTER INSERT ON rbt BEGIN INSERT INTO log VALUES (NEW.a); END",
                  "CREATE TRIGGER rbt_ulog AFTER UPDATE ON rbt BEGIN INSERT INTO log VALUES (NEW.a); END",
                  "CREATE TRIGGER rbt_guard BEFORE INSERT ON rbt WHEN NEW.a = 2 BEGIN SELECT RAISE(ABORT, 'row 2'); END",
                  "CREATE TRIGGER rbt_uguard BEFORE UPDATE ON rbt WHEN NEW.a = 30 BEGIN SELECT RAISE(ABORT, 'row 2'); "
                  "END"})
                ASSERT_EQ(conn.exec(sql), 0) << sql << ": " << message(conn.ca);
            for (const auto& row : c.rbt)
                ASSERT_EQ(conn.exec("INSERT INTO rbt VALUES (" + row[0] + ")"), 0) << message(conn.ca);
            ASSERT_EQ(conn.exec("DELETE FROM log"), 0) << message(conn.ca);
            EXPECT_LT(conn.exec("CREATE TRIGGER keeps BEFORE DELETE ON rbt BEGIN SELECT RAISE(FAIL, 'x'); END"), 0);
            EXPECT_EQ(state(conn.ca), "42000") << message(conn.ca);
            ASSERT_EQ(conn.commit(), 0) << message(conn.ca);

            if (!commitAtOnce) {
                ASSERT_EQ(conn.exec("INSERT INTO other VALUES (7)"), 0) << message(conn.ca);
            }
            EXPECT_LT(conn.exec(c.sql), 0);
            EXPECT_NE(message(conn.ca).find("row 2"), std::string::npos) << message(conn.ca);
            // The transaction goes on: its own reads see nothing of the statement either.
            EXPECT_EQ(conn.query("SELECT a FROM rbt ORDER BY a"), c.rbt) << message(conn.ca);
            ASSERT_EQ(conn.commit(), 0) << message(conn.ca);

            Conn reader(f.target(), "raise-abort-reader");
            ASSERT_EQ(reader.rc, 0) << message(reader.ca);
            EXPECT_EQ(reader.query("SELECT a FROM rbt ORDER BY a"), c.rbt) << message(reader.ca);
            EXPECT_EQ(reader.query("SELECT count(*) FROM log"), (Rows{{"0"}})) << message(reader.ca);
            EXPECT_EQ(reader.query("SELECT a FROM other"), commitAtOnce ? Rows{} : Rows{{"7"}}) << message(reader.ca);
        }
    }
}

}  // namespace
