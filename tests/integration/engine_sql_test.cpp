// The embedded server takes its own SQL only, through unixODBC and both libraries: SQLite's
// own statements and functions (PRAGMA, ATTACH, DETACH, VACUUM, virtual tables, the engine's
// tables, fts3_tokenizer and its kin) and writes to the system catalog are refused with 42000
// when they are prepared, and leave the database as it was; the server's own SQL, DDL
// included, keeps working, and so does a read-only connection.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/odbc_session.h"

namespace {

struct Lib {
    const char* path;
    bool wide;
};

const Lib kLibs[] = {{VARNO_LIB_A, false}, {VARNO_LIB_W, true}};

using itest::Diag;

std::string DbPath(const std::string& stem, const Lib& lib) {
    return std::string(VARNO_ODBC_DIR) + "/" + stem + (lib.wide ? "-w-" : "-a-") + std::to_string(getpid()) + ".db";
}

// A database file of the test's own, with its WAL files, gone before and after.
struct File {
    std::string path;
    explicit File(std::string p) : path(std::move(p)) { Remove(); }
    ~File() { Remove(); }
    void Remove() const {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            std::filesystem::remove(path + suffix);
    }
    bool Exists() const { return std::filesystem::exists(path); }
};

class Session : public itest::Connection {
public:
    Session(const Lib& lib, const std::string& db, const std::string& more = "")
        : itest::Connection(lib.path, lib.wide, "CREATEDATABASE=1;DATABASENAME=" + db + more) {}

    void Run(const std::string& sql) {
        EXPECT_TRUE(SQL_SUCCEEDED(Exec(sql))) << sql << ": " << Diag(SQL_HANDLE_STMT, stmt);
    }
};

// The tables every case below leaves as they were.
const char* const kSetUp[] = {
    "CREATE TABLE t (v VARCHAR(3), n INTEGER)",
    "INSERT INTO t VALUES ('abc', 1)",
    "CREATE INDEX t_n ON t (n)",
};

// What the schema of the database says, through the catalog: every table, view and column.
std::vector<std::string> Schema(Session& s) {
    return s.Column(R"(SELECT TBL || '.' || COL || ' ' || COLTYPE FROM SYSPROGRESS.SYSCOLUMNS
                       WHERE OWNER = 'PUB' ORDER BY TBL, ID)");
}

// Each statement is refused when it is prepared, with 42000 naming what was refused, and
// the database is as it was: the checks of its columns hold, no file was made, the schema and
// rows stand, the system catalog still answers.
TEST(EngineSql, WhatIsNotTheServersSqlIsRefusedAndChangesNothing) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        File db(DbPath("engine-sql", lib)), other(DbPath("engine-other", lib)), made(DbPath("engine-made", lib)),
            vacuumed(DbPath("engine-vacuum", lib));
        {
            Session o(lib, other.path);
            o.Run("CREATE TABLE secret (s VARCHAR(10))");
            o.Run("INSERT INTO secret VALUES ('hidden')");
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, o.dbc, SQL_COMMIT), SQL_SUCCESS);
        }
        Session s(lib, db.path);
        for (const char* sql : kSetUp)
            s.Run(sql);
        const std::vector<std::string> schema = Schema(s);
        ASSERT_FALSE(schema.empty());

        struct Case {
            std::string sql;
            std::string refused;   // the message: what it names, and why
        };
        auto notOurs = [](const char* what) { return std::string(what) + " is not part of this server's SQL"; };
        const Case cases[] = {
            {"SELECT hex(fts3_tokenizer('simple'))", notOurs("function fts3_tokenizer")},
            {"SELECT fts3_tokenizer('evil', X'4142434445464748')", notOurs("function fts3_tokenizer")},
            {"CREATE VIRTUAL TABLE f USING fts3(x, tokenize=evil)", notOurs("CREATE VIRTUAL TABLE")},
            {"CREATE VIRTUAL TABLE f USING fts3(x)", notOurs("CREATE VIRTUAL TABLE")},
            {"CREATE VIRTUAL TABLE f USING fts5(x)", notOurs("CREATE VIRTUAL TABLE")},
            {"CREATE VIRTUAL TABLE r USING rtree(id, a, b)", notOurs("CREATE VIRTUAL TABLE")},
            {"ATTACH DATABASE '" + other.path + "' AS o", notOurs("ATTACH")},
            {"ATTACH DATABASE '" + made.path + "' AS n", notOurs("ATTACH")},
            {"ATTACH ':memory:' AS m", notOurs("ATTACH")},
            {"DETACH DATABASE SYSPROGRESS", notOurs("DETACH")},
            {"PRAGMA ignore_check_constraints=1", notOurs("PRAGMA ignore_check_constraints")},
            {"PRAGMA writable_schema=1", notOurs("PRAGMA writable_schema")},
            {"PRAGMA synchronous=OFF", notOurs("PRAGMA synchronous")},
            {"PRAGMA PUB.synchronous=0", notOurs("PRAGMA synchronous")},
            {"PRAGMA table_info(t)", notOurs("PRAGMA table_info")},
            {"VACUUM", notOurs("VACUUM")},
            {"vacuum into '" + vacuumed.path + "'", notOurs("VACUUM")},
            {"ANALYZE", notOurs("ANALYZE")},
            {"REINDEX", notOurs("REINDEX")},
            {"SELECT sql FROM sqlite_master", notOurs("table sqlite_master")},
            {"SELECT count(*) FROM PUB.sqlite_schema", notOurs("table sqlite_schema")},
            {"SELECT * FROM sqlite_temp_master", notOurs("table sqlite_temp_master")},
            // SQLite refuses this one itself (writable_schema is refused above, and off).
            {"UPDATE sqlite_master SET sql = 'CREATE TABLE t (v, n)' WHERE name = 't'",
             "table sqlite_master may not be modified"},
            {"WITH m AS (SELECT name FROM sqlite_master) SELECT count(*) FROM m", notOurs("table sqlite_master")},
            {"SELECT v FROM t WHERE v IN (SELECT name FROM sqlite_master)", notOurs("table sqlite_master")},
            {"SELECT name FROM pragma_table_info('t')", notOurs("virtual table pragma_table_info")},
            {"SELECT count(*) FROM pragma_database_list", notOurs("virtual table pragma_database_list")},
            {"SELECT t.v FROM t, pragma_index_list('t') p", notOurs("virtual table pragma_index_list")},
            {"INSERT INTO t (v) SELECT name FROM pragma_table_info('t')", notOurs("virtual table pragma_table_info")},
            {"SELECT sqlite_version()", notOurs("function sqlite_version")},
            {"SELECT load_extension('libm.so.6')", notOurs("function load_extension")},
            {"SELECT rtreenode(2, X'00')", notOurs("function rtreenode")},
            {"EXPLAIN SELECT v FROM t", notOurs("EXPLAIN")},
            {"EXPLAIN QUERY PLAN SELECT v FROM t WHERE n = 1", notOurs("EXPLAIN")},
            {"INSERT INTO SYSPROGRESS.SYSTABLES (TBL) VALUES ('fake')", notOurs("a write to the system catalog table SYSTABLES")},
            {"DELETE FROM PUB.\"_File\"", notOurs("a write to the system catalog table _File")},
            {"UPDATE SYSPROGRESS.SYSCOLUMNS SET COLTYPE = 'x'", notOurs("a write to the system catalog table SYSCOLUMNS")},
            {"DROP TABLE SYSPROGRESS.SYSCALCTABLE", notOurs("a write to the system catalog table SYSCALCTABLE")},
            {"CREATE TABLE SYSPROGRESS.planted (a INTEGER)", notOurs("a write to the system catalog table planted")},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sql);
            EXPECT_EQ(s.Prepare(c.sql), SQL_ERROR);
            const std::string diag = Diag(SQL_HANDLE_STMT, s.stmt);
            EXPECT_EQ(diag.substr(0, 5), "42000") << diag;
            EXPECT_NE(diag.find(c.refused), std::string::npos) << diag;
            EXPECT_EQ(s.Exec(c.sql), SQL_ERROR);
            EXPECT_EQ(s.State(), "42000") << Diag(SQL_HANDLE_STMT, s.stmt);
        }

        // A view's query is refused when the view is made (at its execution, which the
        // prepare of its text cannot foresee), and the view is not made.
        EXPECT_EQ(s.Exec("CREATE VIEW engine_view AS SELECT name FROM sqlite_master"), SQL_ERROR);
        EXPECT_NE(Diag(SQL_HANDLE_STMT, s.stmt).find("42000 [Tessaryn][ODBC][Progress Server]" +
                                                     notOurs("table sqlite_master")),
                  std::string::npos)
            << Diag(SQL_HANDLE_STMT, s.stmt);

        // The two-argument form with the address as a bound parameter, which SQLite takes even
        // with its tokenizer switch off.
        unsigned char address[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
        SQLLEN len = sizeof address;
        ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, sizeof address, 0,
                                   address, sizeof address, &len),
                  SQL_SUCCESS);
        EXPECT_EQ(s.Exec("SELECT fts3_tokenizer('evil', ?)"), SQL_ERROR);
        EXPECT_NE(Diag(SQL_HANDLE_STMT, s.stmt).find("42000 "), std::string::npos) << Diag(SQL_HANDLE_STMT, s.stmt);
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);

        // Nothing changed: the checks hold, no file was made, the schema and the rows stand.
        EXPECT_EQ(s.Exec("INSERT INTO t VALUES ('abcdef', 2)"), SQL_ERROR);
        EXPECT_EQ(s.State(), "22001");
        EXPECT_EQ(s.Exec("INSERT INTO t VALUES ('x', 'x')"), SQL_ERROR);
        EXPECT_EQ(s.State(), "22018");
        EXPECT_FALSE(made.Exists());
        EXPECT_FALSE(vacuumed.Exists());
        EXPECT_EQ(Schema(s), schema);
        EXPECT_EQ(s.Column("SELECT v || ':' || n FROM t"), (std::vector<std::string>{"abc:1"}));
        EXPECT_EQ(s.Column("SELECT count(*) FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'fake'"),
                  (std::vector<std::string>{"0"}));
        EXPECT_EQ(s.Exec("SELECT s FROM o.secret"), SQL_ERROR);
        EXPECT_NE(s.State(), "");
    }
}

// The server's own SQL goes on as before, DDL included (SQLite edits its own tables on behalf
// of CREATE, ALTER and DROP), and so do views, checks and defaults that call the server's
// functions, which SQLite runs from an untrusted schema only when they are harmless.
TEST(EngineSql, TheServersOwnSqlKeepsWorking) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        File db(DbPath("engine-own", lib));
        Session s(lib, db.path);
        for (const char* sql : {
                 "CREATE TABLE p (id INTEGER PRIMARY KEY, name VARCHAR(10) NOT NULL, price NUMERIC(8,2),"
                 " day DATE, at TIMESTAMP, r REAL)",
                 "CREATE UNIQUE INDEX p_name ON p (name)",
                 "INSERT INTO p VALUES (1, 'a', 1.5, {d '2024-02-29'}, {ts '2024-02-29 10:11:12'}, 0.1)",
                 "INSERT INTO p VALUES (2, 'b', 2.25, '2024/03/01', NULL, 2)",
                 "ALTER TABLE p ADD note VARCHAR(5)",
                 "UPDATE p SET note = ucase('x') WHERE id = 1",
                 "CREATE VIEW pv AS SELECT ucase(name) AS up, sum(price) AS total, count(*) AS n,"
                 " year(day) AS y, rand() AS rnd, sysdate() AS today, user() AS who FROM p GROUP BY name, day",
                 "CREATE TABLE q (id INTEGER, p_id INTEGER REFERENCES p (id))",
                 "INSERT INTO q SELECT id, id FROM p",
                 "DROP INDEX p_name",
                 "CREATE INDEX p_day ON p (day)",
             })
            s.Run(sql);
        EXPECT_EQ(s.Column("SELECT up || ' ' || total || ' ' || n || ' ' || y FROM pv ORDER BY up"),
                  (std::vector<std::string>{"A 1.5 1 2024", "B 2.25 1 2024"}));
        EXPECT_EQ(s.Column("SELECT {fn ucase(name)} || {fn concat('-', note)} FROM p WHERE id = 1"),
                  (std::vector<std::string>{"A-X"}));
        EXPECT_EQ(s.Column("SELECT count(*) FROM PUB.\"_Field\" f, PUB.\"_File\" t"
                           " WHERE f.\"_File-recid\" = t.rowid AND t.\"_File-Name\" = 'p'"),
                  (std::vector<std::string>{"7"}));
        EXPECT_EQ(s.Column("SELECT 1 + 1 FROM SYSPROGRESS.SYSCALCTABLE"), (std::vector<std::string>{"2"}));
        EXPECT_EQ(s.Exec("INSERT INTO p (id, name, price) VALUES (3, 'c', 'x')"), SQL_ERROR);
        EXPECT_EQ(s.State(), "22018");
        s.Run("DROP VIEW pv");
        s.Run("DROP TABLE q");
        s.Run("DROP TABLE p");
        EXPECT_EQ(s.Column("SELECT count(*) FROM SYSPROGRESS.SYSTABLES WHERE OWNER = 'PUB' AND TBLTYPE <> 'S'"),
                  (std::vector<std::string>{"0"}));
    }
}

// A read-only connection refuses what it refused before, and the engine's SQL besides.
TEST(EngineSql, AReadOnlyConnectionRefusesAsBefore) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        File db(DbPath("engine-ro", lib));
        {
            Session w(lib, db.path);
            w.Run("CREATE TABLE t (v VARCHAR(3))");
            w.Run("INSERT INTO t VALUES ('abc')");
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, w.dbc, SQL_COMMIT), SQL_SUCCESS);
        }
        Session s(lib, db.path, ";READONLY=YES");
        EXPECT_EQ(s.Column("SELECT v FROM t"), (std::vector<std::string>{"abc"}));
        for (const char* sql : {"INSERT INTO t VALUES ('x')", "PRAGMA synchronous=OFF", "ATTACH ':memory:' AS m",
                                "SELECT hex(fts3_tokenizer('simple'))", "SELECT sql FROM sqlite_master"}) {
            SCOPED_TRACE(sql);
            EXPECT_EQ(s.Exec(sql), SQL_ERROR);
            EXPECT_NE(s.State(), "");
        }
        EXPECT_EQ(s.Column("SELECT v FROM t"), (std::vector<std::string>{"abc"}));
    }
}

}  // namespace
