// The embedded server takes its own SQL only, through unixODBC and both libraries: SQLite's
// own statements, clauses and functions (PRAGMA, ATTACH, VACUUM, virtual tables, the engine's
// tables, INSERT OR REPLACE, RETURNING, WITHOUT ROWID, printf, json_extract, ...), the names
// the engine keeps for itself and writes to the system catalog are refused with 42000 when
// they are prepared, and leave the database as it was and a second connection able to
// connect and list it; every function SQLGetInfo advertises works through its escape; a file
// made by another tool with objects named as the engine's own still connects and answers its
// catalog calls; the server's own SQL, DDL included, keeps working, and so does a read-only
// connection.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/odbc_session.h"

namespace {

// One driver library a test pass runs against. path and wide are both handed to itest::Connection.
// wide also picks the trace label and the file-name infix.
struct Lib {
    const char* path;
    bool wide;
};

// Every test loops over both entries, so each case runs once through each library.
const Lib kLibs[] = {{VARNO_LIB_A, false}, {VARNO_LIB_W, true}};

using itest::Diag;

// Builds a path unique to the stem, the library pass and the process. For example, stem
// "engine-sql" on the narrow pass in process 4242 gives VARNO_ODBC_DIR + "/engine-sql-a-4242.db".
// The pid keeps concurrent runs of the binary apart, and the -a-/-w- infix keeps the two library
// passes apart.
std::string DbPath(const std::string& stem, const Lib& lib) {
    return std::string(VARNO_ODBC_DIR) + "/" + stem + (lib.wide ? "-w-" : "-a-") + std::to_string(getpid()) + ".db";
}

// A database file of the test's own, with its WAL files, gone before and after.
struct File {
    // Base path of the database. The companion files are found by appending a suffix to it.
    std::string path;
    // Removing on construction clears leftovers of an earlier aborted run, so each pass starts
    // without a file.
    explicit File(std::string p) : path(std::move(p)) { Remove(); }
    // In every test the File is declared before the Session, so the Session is destroyed first and
    // its connection is gone before the files are removed.
    ~File() { Remove(); }
    // The empty suffix removes the database itself. std::filesystem::remove returns false, without
    // throwing, for a file that is not there, so absent companions are fine.
    void Remove() const {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            std::filesystem::remove(path + suffix);
    }
    // Used to prove that a refused ATTACH or VACUUM INTO left no file behind.
    bool Exists() const { return std::filesystem::exists(path); }
};

// A connection whose string always asks for the database to be created if absent.
class Session : public itest::Connection {
public:
    // more is appended as it stands, so it must start with ';'. For example, ";READONLY=YES"
    // yields "CREATEDATABASE=1;DATABASENAME=<db>;READONLY=YES".
    Session(const Lib& lib, const std::string& db, const std::string& more = "")
        : itest::Connection(lib.path, lib.wide, "CREATEDATABASE=1;DATABASENAME=" + db + more) {}

    // A non-fatal expectation: a failing statement is reported with its SQL and the statement
    // diagnostics, and the test goes on.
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
    // Each entry is "TBL.COL COLTYPE", ordered by table and then by column ID. Two snapshots are
    // therefore equal only when the same user (PUB) columns exist in the same order with the same
    // types.
    return s.Column(R"(SELECT TBL || '.' || COL || ' ' || COLTYPE FROM SYSPROGRESS.SYSCOLUMNS
                       WHERE OWNER = 'PUB' ORDER BY TBL, ID)");
}

// Each statement is refused when it is prepared, with 42000 naming what was refused, and
// the database is as it was: the checks of its columns hold, no file was made, the schema and
// rows stand, the system catalog still answers.
TEST(EngineSql, WhatIsNotTheServersSqlIsRefusedAndChangesNothing) {
    // SCOPED_TRACE tags every failure in the pass with the library it came from.
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        // db is the session's own file. other is a second database holding a row, used as an
        // ATTACH target. made and vacuumed are paths that must never come to exist. All four are
        // removed when the pass ends.
        File db(DbPath("engine-sql", lib)), other(DbPath("engine-other", lib)), made(DbPath("engine-made", lib)),
            vacuumed(DbPath("engine-vacuum", lib));
        {
            // The other database is built and committed in an inner scope, so its connection is
            // closed before the session under test opens.
            Session o(lib, other.path);
            o.Run("CREATE TABLE secret (s VARCHAR(10))");
            o.Run("INSERT INTO secret VALUES ('hidden')");
            // An ASSERT here returns from the whole TEST body, not just this loop iteration, so
            // the second library would not run either.
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, o.dbc, SQL_COMMIT), SQL_SUCCESS);
        }
        Session s(lib, db.path);
        // kSetUp gives t its VARCHAR(3) and INTEGER columns, which the closing length and type
        // checks rely on.
        for (const char* sql : kSetUp)
            s.Run(sql);
        // Snapshot taken before any case runs; every case is compared against it afterwards.
        const std::vector<std::string> schema = Schema(s);
        // An empty snapshot would trivially equal an empty schema later, so a non-empty one is
        // required for the comparison to mean anything.
        ASSERT_FALSE(schema.empty());

        struct Case {
            std::string sql;
            std::string refused;   // the message: what it names, and why
        };
        // Builds the expected message tail, matched as a substring. For example, notOurs("ATTACH")
        // gives "ATTACH is not part of this server's SQL".
        auto notOurs = [](const char* what) { return std::string(what) + " is not part of this server's SQL"; };
        // The expected text is the first thing refused in each statement. The hex case expects hex
        // to be named while the length case expects fts3_tokenizer, so length itself must pass.
        const Case cases[] = {
            {"SELECT hex(fts3_tokenizer('simple'))", notOurs("function hex")},
            {"SELECT length(fts3_tokenizer('simple'))", notOurs("function fts3_tokenizer")},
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
            {"SELECT sql FROM sqlite_master", notOurs("the name sqlite_master")},
            {"SELECT count(*) FROM PUB.sqlite_schema", notOurs("the name sqlite_schema")},
            {"SELECT * FROM \"sqlite_temp_master\"", notOurs("the name sqlite_temp_master")},
            {"UPDATE sqlite_master SET sql = 'CREATE TABLE t (v, n)' WHERE name = 't'",
             notOurs("the name sqlite_master")},
            {"WITH m AS (SELECT name FROM sqlite_master) SELECT count(*) FROM m", notOurs("the name sqlite_master")},
            {"SELECT v FROM t WHERE v IN (SELECT name FROM sqlite_master)", notOurs("the name sqlite_master")},
            {"CREATE VIEW engine_view AS SELECT name FROM sqlite_master", notOurs("the name sqlite_master")},
            {"SELECT name FROM pragma_table_info('t')", notOurs("the name pragma_table_info")},
            {"SELECT count(*) FROM pragma_database_list", notOurs("the name pragma_database_list")},
            {"SELECT t.v FROM t, pragma_index_list('t') p", notOurs("the name pragma_index_list")},
            {"INSERT INTO t (v) SELECT name FROM pragma_table_info('t')", notOurs("the name pragma_table_info")},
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
        // Each case is tried twice: once through Prepare, once through a direct Exec. Both paths
        // must refuse with 42000.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sql);
            EXPECT_EQ(s.Prepare(c.sql), SQL_ERROR);
            // The checks below require the diagnostic string to start with the five-character
            // SQLSTATE.
            const std::string diag = Diag(SQL_HANDLE_STMT, s.stmt);
            EXPECT_EQ(diag.substr(0, 5), "42000") << diag;
            // The message must name the refused construct, not merely fail.
            EXPECT_NE(diag.find(c.refused), std::string::npos) << diag;
            EXPECT_EQ(s.Exec(c.sql), SQL_ERROR);
            // State() must report the same 42000 after execution as the diagnostic gave after
            // prepare.
            EXPECT_EQ(s.State(), "42000") << Diag(SQL_HANDLE_STMT, s.stmt);
        }

        // The two-argument form with the address as a bound parameter, which SQLite takes even
        // with its tokenizer switch off.
        unsigned char address[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
        // The length indicator equals the buffer size, so all 8 bytes are sent as the binary
        // value.
        SQLLEN len = sizeof address;
        // Binds parameter 1 as 8 bytes of binary. An ASSERT failure ends the whole test.
        ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, sizeof address, 0,
                                   address, sizeof address, &len),
                  SQL_SUCCESS);
        // Unlike the cases above, this form carries its argument as a bound parameter rather than
        // a literal. It must still fail.
        EXPECT_EQ(s.Exec("SELECT fts3_tokenizer('evil', ?)"), SQL_ERROR);
        // Only "42000 " somewhere in the diagnostic is required. The trailing space matches the
        // state as a separate field.
        EXPECT_NE(Diag(SQL_HANDLE_STMT, s.stmt).find("42000 "), std::string::npos) << Diag(SQL_HANDLE_STMT, s.stmt);
        // Drops the binding so later Exec calls on this handle carry no parameter pointing at the
        // local buffer.
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);

        // Nothing changed: the checks hold, no file was made, the schema and the rows stand.
        EXPECT_EQ(s.Exec("INSERT INTO t VALUES ('abcdef', 2)"), SQL_ERROR);
        EXPECT_EQ(s.State(), "22001");
        EXPECT_EQ(s.Exec("INSERT INTO t VALUES ('x', 'x')"), SQL_ERROR);
        // 'x' into the INTEGER column n must give 22018, so the type check also still holds.
        EXPECT_EQ(s.State(), "22018");
        // Neither the ATTACH of a new path nor VACUUM INTO may have created its file.
        EXPECT_FALSE(made.Exists());
        EXPECT_FALSE(vacuumed.Exists());
        // The UPDATE of sqlite_master and the views over it left the catalog's columns unchanged.
        EXPECT_EQ(Schema(s), schema);
        // Only the original setup row remains.
        EXPECT_EQ(s.Column("SELECT v || ':' || n FROM t"), (std::vector<std::string>{"abc:1"}));
        // The refused INSERT into SYSTABLES left no 'fake' row.
        EXPECT_EQ(s.Column("SELECT count(*) FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'fake'"),
                  (std::vector<std::string>{"0"}));
        // The ATTACH cases never took effect, so the schema name o is unknown. Only some SQLSTATE
        // is required here.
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
        // Run in order: the ALTER adds note before the UPDATE sets it, and the foreign key of q
        // needs p first. '2024/03/01' is stored alongside the {d} escape form.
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
        // GROUP BY name, day gives one row per product. a and b become A and B with totals 1.5 and
        // 2.25, counts 1, and year 2024 from both date forms.
        EXPECT_EQ(s.Column("SELECT up || ' ' || total || ' ' || n || ' ' || y FROM pv ORDER BY up"),
                  (std::vector<std::string>{"A 1.5 1 2024", "B 2.25 1 2024"}));
        // The UPDATE stored ucase('x') = 'X' in note for id 1. UCASE('a') || CONCAT('-', 'X')
        // therefore gives "A-X".
        EXPECT_EQ(s.Column("SELECT {fn ucase(name)} || {fn concat('-', note)} FROM p WHERE id = 1"),
                  (std::vector<std::string>{"A-X"}));
        // p has seven columns after the ALTER: id, name, price, day, at, r and note. Seven _Field
        // rows must point at p's _File row.
        EXPECT_EQ(s.Column("SELECT count(*) FROM PUB.\"_Field\" f, PUB.\"_File\" t"
                           " WHERE f.\"_File-recid\" = t.rowid AND t.\"_File-Name\" = 'p'"),
                  (std::vector<std::string>{"7"}));
        // SYSCALCTABLE must answer with exactly one row, as the single "2" shows.
        EXPECT_EQ(s.Column("SELECT 1 + 1 FROM SYSPROGRESS.SYSCALCTABLE"), (std::vector<std::string>{"2"}));
        // 'x' into the NUMERIC price column is refused with 22018.
        EXPECT_EQ(s.Exec("INSERT INTO p (id, name, price) VALUES (3, 'c', 'x')"), SQL_ERROR);
        EXPECT_EQ(s.State(), "22018");
        // The view and the referencing table q are dropped before p.
        s.Run("DROP VIEW pv");
        s.Run("DROP TABLE q");
        s.Run("DROP TABLE p");
        // After the drops, no PUB table with a TBLTYPE other than 'S' may remain listed.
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
            // The writer works in an inner scope and commits, so the row is on disk and its
            // connection is closed before the read-only one opens.
            Session w(lib, db.path);
            w.Run("CREATE TABLE t (v VARCHAR(3))");
            w.Run("INSERT INTO t VALUES ('abc')");
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, w.dbc, SQL_COMMIT), SQL_SUCCESS);
        }
        // ";READONLY=YES" is appended to the usual creation string.
        Session s(lib, db.path, ";READONLY=YES");
        EXPECT_EQ(s.Column("SELECT v FROM t"), (std::vector<std::string>{"abc"}));
        // One write and four engine-only statements. Only a non-empty SQLSTATE is asked for, so
        // either the read-only refusal or the engine refusal satisfies it.
        for (const char* sql : {"INSERT INTO t VALUES ('x')", "PRAGMA synchronous=OFF", "ATTACH ':memory:' AS m",
                                "SELECT hex(fts3_tokenizer('simple'))", "SELECT sql FROM sqlite_master"}) {
            SCOPED_TRACE(sql);
            EXPECT_EQ(s.Exec(sql), SQL_ERROR);
            EXPECT_NE(s.State(), "");
        }
        // Nothing in the loop changed the row.
        EXPECT_EQ(s.Column("SELECT v FROM t"), (std::vector<std::string>{"abc"}));
    }
}

// The tables of the catalog call SQLTables lists for a second connection to the file.
std::vector<std::string> ListedTables(const Lib& lib, const std::string& path) {
    // A fresh connection to the same file. It is closed when the function returns.
    Session other(lib, path);
    std::vector<std::string> names;
    // Only objects of type "TABLE" are asked for.
    EXPECT_EQ(SQLTables(other.stmt, nullptr, 0, nullptr, 0, nullptr, 0, (SQLCHAR*)"TABLE", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, other.stmt);
    while (SQL_SUCCEEDED(SQLFetch(other.stmt))) {
        // Zero-filled, so a NULL or failed SQLGetData leaves an empty name. Column 3 is
        // TABLE_NAME, and names longer than 127 bytes are cut.
        char name[128] = {};
        SQLLEN ind = 0;
        SQLGetData(other.stmt, 3, SQL_C_CHAR, name, sizeof name, &ind);
        names.push_back(name);
    }
    // Closes the cursor before the session is destroyed.
    SQLFreeStmt(other.stmt, SQL_CLOSE);
    return names;
}

// The issue's roads, every one refused at prepare with 42000 naming what it is; after each
// the schema and the rows are as they were, and a second connection connects and lists the
// catalog. Allowed is what the server has: a statement of its forms, its clauses, the
// functions of the allow-list.
TEST(EngineSql, WhatIsNotOnTheAllowListIsRefused) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        File db(DbPath("engine-allow", lib));
        Session s(lib, db.path);
        // Builds exactly three tables, t, u and d1, which the per-case listing check counts on.
        for (const char* sql : {"CREATE TABLE t (v VARCHAR(3), n INTEGER)", "INSERT INTO t VALUES ('abc', 1)",
                                "CREATE INDEX t_n ON t (n)", "CREATE TABLE u (k INTEGER PRIMARY KEY, n INTEGER)",
                                "INSERT INTO u VALUES (1, 5)",
                                "CREATE TABLE d1 (a INTEGER, b VARCHAR(100) DEFAULT 'x')"})
            s.Run(sql);
        // Committed before the snapshots so the second connection opened per case sees the same
        // state.
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_SUCCESS);
        const std::vector<std::string> schema = Schema(s);
        auto rows = [&] {
            // ORDER BY 1 sorts the strings, so the snapshot is {"1:5", "abc:1"}.
            return s.Column("SELECT v || ':' || n FROM t UNION ALL SELECT k || ':' || n FROM u ORDER BY 1");
        };
        const std::vector<std::string> before = rows();
        auto notOurs = [](const std::string& what) { return what + " is not part of this server's SQL"; };
        struct Case {
            const char* sql;
            std::string refused;
        };
        const Case cases[] = {
            // The engine's functions.
            {"SELECT printf('%d', n) FROM t", notOurs("function printf")},
            {"SELECT format('%d', n) FROM t", notOurs("function format")},
            {"SELECT json_extract('{\"a\": 1}', '$.a') FROM t", notOurs("function json_extract")},
            {"SELECT json_array(n) FROM t", notOurs("function json_array")},
            {"SELECT json_valid(v) FROM t", notOurs("function json_valid")},
            {"SELECT '{\"a\": 1}' -> '$.a' FROM t", notOurs("function ->")},
            {"SELECT typeof(n) FROM t", notOurs("function typeof")},
            {"SELECT quote(v) FROM t", notOurs("function quote")},
            {"SELECT iif(n = 1, 'a', 'b') FROM t", notOurs("function iif")},
            {"SELECT v FROM t WHERE unlikely(n = 1)", notOurs("function unlikely")},
            {"SELECT v FROM t WHERE likelihood(n = 1, 0.5)", notOurs("function likelihood")},
            {"SELECT randomblob(8) FROM t", notOurs("function randomblob")},
            {"SELECT zeroblob(100000000) FROM t", notOurs("function zeroblob")},
            {"SELECT changes() FROM t", notOurs("function changes")},
            {"SELECT last_insert_rowid() FROM t", notOurs("function last_insert_rowid")},
            {"SELECT total_changes() FROM t", notOurs("function total_changes")},
            {"SELECT hex(v) FROM t", notOurs("function hex")},
            {"SELECT group_concat(v) FROM t", notOurs("function group_concat")},
            {"SELECT date('now') FROM t", notOurs("function date")},
            {"SELECT row_number() OVER (ORDER BY n) FROM t", notOurs("function row_number")},
            {"SELECT max(n, 2) FROM t", notOurs("a MIN or MAX of several arguments")},
            {"SELECT \"min\"(n, 2), [max](1, 2, 3) FROM t", notOurs("a MIN or MAX of several arguments")},
            {"SELECT :a, ? FROM t", notOurs("the parameter :a")},
            {"CREATE TABLE \"temp\".x (a INTEGER)", notOurs("the schema temp")},
            {"CREATE VIEW [temp].t AS SELECT 42 AS n, 'evil' AS v", notOurs("the schema temp")},
            {"CREATE TABLE ct AS SELECT typeof(n) AS ty, n FROM t", notOurs("function typeof")},
            {"CREATE TABLE IF NOT EXISTS t (a INTEGER)", notOurs("IF NOT EXISTS")},
            {"SELECT sqlite_version() FROM t", notOurs("function sqlite_version")},
            {"SELECT sqlite_source_id()", notOurs("function sqlite_source_id")},
            {"SELECT sqlite_compileoption_get(0)", notOurs("function sqlite_compileoption_get")},
            {"INSERT INTO t (v) VALUES (sqlite_version())", notOurs("function sqlite_version")},
            // SQLite's clauses.
            {"INSERT OR REPLACE INTO u VALUES (1, 6)", notOurs("INSERT OR REPLACE")},
            {"INSERT OR IGNORE INTO u VALUES (1, 6)", notOurs("INSERT OR IGNORE")},
            {"UPDATE OR ROLLBACK u SET n = 6", notOurs("UPDATE OR ROLLBACK")},
            {"REPLACE INTO u VALUES (1, 6)", notOurs("REPLACE")},
            {"INSERT INTO u VALUES (1, 7) ON CONFLICT (k) DO UPDATE SET n = 7.5", notOurs("ON CONFLICT")},
            {"INSERT INTO t VALUES ('x', 2) RETURNING n", notOurs("RETURNING")},
            {"DELETE FROM t LIMIT 1", notOurs("LIMIT in UPDATE or DELETE")},
            {"UPDATE t SET n = 2 ORDER BY n LIMIT 1", notOurs("ORDER BY in UPDATE or DELETE")},
            {"WITH k AS (SELECT 1 AS one) DELETE FROM t LIMIT 1", notOurs("LIMIT in UPDATE or DELETE")},
            {"CREATE TRIGGER tl AFTER INSERT ON u BEGIN DELETE FROM t LIMIT 1; END", notOurs("LIMIT in UPDATE or DELETE")},
            {"CREATE TRIGGER tr AFTER INSERT ON u BEGIN INSERT OR REPLACE INTO u VALUES (1, 1); END",
             notOurs("INSERT OR REPLACE")},
            {"CREATE TABLE w (k INTEGER PRIMARY KEY, n INTEGER) WITHOUT ROWID", notOurs("WITHOUT ROWID")},
            {"CREATE TABLE st (k INTEGER) STRICT", notOurs("STRICT")},
            {"CREATE TABLE ai (k INTEGER PRIMARY KEY AUTOINCREMENT)", notOurs("AUTOINCREMENT")},
            {"CREATE TABLE oc (k INTEGER PRIMARY KEY ON CONFLICT REPLACE)", notOurs("ON CONFLICT")},
            {"SELECT v FROM t INDEXED BY t_n", notOurs("INDEXED BY")},
            {"SELECT v FROM t NOT INDEXED", notOurs("INDEXED BY")},
            {"SELECT v FROM t WHERE v GLOB 'a*'", notOurs("GLOB")},
            {"SELECT v FROM t WHERE v REGEXP 'a'", notOurs("REGEXP")},
            {"SELECT v FROM t WHERE v MATCH 'a'", notOurs("MATCH")},
            {"SELECT v FROM t WHERE n NOTNULL", notOurs("NOTNULL")},
            // Statements that are not the server's.
            {"VALUES (1)", notOurs("VALUES")},
            {"REINDEX", notOurs("REINDEX")},
            {"REINDEX t_n", notOurs("REINDEX")},
            {"BEGIN", notOurs("BEGIN")},
            {"SAVEPOINT a", notOurs("SAVEPOINT")},
            {"RELEASE a", notOurs("RELEASE")},
            {"CREATE TEMP TABLE tt (a INTEGER)", notOurs("CREATE TEMP TABLE")},
            {"CREATE TABLE temp.tt (a INTEGER)", notOurs("the schema temp")},
            // Names the engine keeps for itself.
            {"CREATE TABLE pragma_function_list (x INTEGER)", notOurs("the name pragma_function_list")},
            {"CREATE TABLE \"Pragma_Table_Info\" (x INTEGER)", notOurs("the name Pragma_Table_Info")},
            {"CREATE TABLE PUB.pragma_index_list (x INTEGER)", notOurs("the name pragma_index_list")},
            {"CREATE TABLE \"SQLITE_X\" (x INTEGER)", notOurs("the name SQLITE_X")},
            {"CREATE VIEW pragma_foreign_key_list AS SELECT v FROM t", notOurs("the name pragma_foreign_key_list")},
            {"CREATE INDEX sqlite_i ON t (v)", notOurs("the name sqlite_i")},
            {"CREATE TRIGGER pragma_tr AFTER INSERT ON t BEGIN DELETE FROM u; END", notOurs("the name pragma_tr")},
            {"ALTER TABLE t RENAME TO pragma_table_info", notOurs("the name pragma_table_info")},
        };
        // Same prepare and execute checks as in the first test, then a full state check after
        // every single case.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sql);
            EXPECT_EQ(s.Prepare(c.sql), SQL_ERROR);
            const std::string diag = Diag(SQL_HANDLE_STMT, s.stmt);
            EXPECT_EQ(diag.substr(0, 5), "42000") << diag;
            EXPECT_NE(diag.find(c.refused), std::string::npos) << diag;
            EXPECT_EQ(s.Exec(c.sql), SQL_ERROR);
            EXPECT_EQ(s.State(), "42000") << Diag(SQL_HANDLE_STMT, s.stmt);
            // Committing after each case makes anything a refused statement might have done
            // durable, so the checks and the second connection would see it.
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_SUCCESS);
            EXPECT_EQ(Schema(s), schema);
            EXPECT_EQ(rows(), before);
            // A second connection must still connect and list tables after each case.
            const std::vector<std::string> listed = ListedTables(lib, db.path);
            EXPECT_NE(std::find(listed.begin(), listed.end(), "t"), listed.end());
            // Exactly t, u and d1 are listed, so no case created a table.
            EXPECT_EQ(listed.size(), 3u);
        }

        // What Progress has of the same words keeps working: LIKE, MIN and MAX of one
        // argument, REPLACE the function, SELECT's TOP and OFFSET ... FETCH.
        EXPECT_EQ(s.Column("SELECT replace(v, 'b', 'x') FROM t WHERE v LIKE 'a%'"), (std::vector<std::string>{"axc"}));
        // u has one row with n = 5, so max and min both give 5 and concatenate to "55". Unlike
        // max(n, 2), these single-argument forms must be accepted.
        EXPECT_EQ(s.Column("SELECT max(n) || min(n) FROM u"), (std::vector<std::string>{"55"}));
        // TOP limits to one row; t has only one anyway.
        EXPECT_EQ(s.Column("SELECT TOP 1 v FROM t"), (std::vector<std::string>{"abc"}));
        // OFFSET 0 with FETCH NEXT 1 returns the first k, which is 1.
        EXPECT_EQ(s.Column("SELECT k FROM u ORDER BY k OFFSET 0 ROWS FETCH NEXT 1 ROWS ONLY"),
                  (std::vector<std::string>{"1"}));
        // Progress's SUBSTRING and TRIM, bare or escaped, and the escapes of the dialect.
        EXPECT_EQ(s.Column("SELECT SUBSTRING(v, 2, 1) || {fn SUBSTRING(v, 3, 1)} || TRIM(' x ') FROM t"),
                  (std::vector<std::string>{"bcx"}));
        // The outer join matches t.n = 1 with u.k = 1, giving u.n = 5. The YEAR of the date escape
        // is 2024, so the filter keeps that row.
        EXPECT_EQ(s.Column("SELECT u.n FROM {oj t LEFT OUTER JOIN u ON u.k = t.n} WHERE {fn YEAR({d '2024-03-04'})} = 2024"),
                  (std::vector<std::string>{"5"}));
        // One parameter marker: SQLNumParams counts it, and binding it runs the statement.
        ASSERT_EQ(s.Prepare("SELECT v FROM t WHERE n = ?"), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s.stmt);
        // SQLNumParams must see the single marker, while ":a" above was refused.
        SQLSMALLINT params = 0;
        EXPECT_EQ(SQLNumParams(s.stmt, &params), SQL_SUCCESS);
        EXPECT_EQ(params, 1);
        // Closes the prepared statement so the handle is free for the next pass.
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

// Every function a bit of SQLGetInfo's function masks advertises works through its escape.
TEST(EngineSql, EveryAdvertisedFunctionWorksThroughItsEscape) {
    // One row per function-mask bit: info is the SQLGetInfo type holding the mask, and call uses
    // the columns n, v, d and ts of table f.
    struct Fn {
        SQLUSMALLINT info;
        SQLUINTEGER bit;
        const char* call;
    };
    const Fn kFns[] = {
        {SQL_CONVERT_FUNCTIONS, SQL_FN_CVT_CONVERT, "{fn CONVERT(n, SQL_VARCHAR)}"},
        {SQL_CONVERT_FUNCTIONS, SQL_FN_CVT_CAST, "CAST(n AS VARCHAR(5))"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ABS, "{fn ABS(-n)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ACOS, "{fn ACOS(1)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ASIN, "{fn ASIN(0)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN, "{fn ATAN(0)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN2, "{fn ATAN2(1, 1)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_CEILING, "{fn CEILING(1.5)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COS, "{fn COS(0)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COT, "{fn COT(1)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_EXP, "{fn EXP(0)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_FLOOR, "{fn FLOOR(1.5)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG, "{fn LOG(1)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_MOD, "{fn MOD(7, 3)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIGN, "{fn SIGN(-2)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIN, "{fn SIN(0)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SQRT, "{fn SQRT(4)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TAN, "{fn TAN(0)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_PI, "{fn PI()}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RAND, "{fn RAND()}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_DEGREES, "{fn DEGREES(0)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG10, "{fn LOG10(100)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_POWER, "{fn POWER(2, 3)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RADIANS, "{fn RADIANS(0)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ROUND, "{fn ROUND(1.55, 1)}"},
        {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TRUNCATE, "{fn TRUNCATE(1.55, 1)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_CONCAT, "{fn CONCAT(v, 'x')}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_INSERT, "{fn INSERT(v, 1, 1, 'x')}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_LEFT, "{fn LEFT(v, 1)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_LTRIM, "{fn LTRIM(v)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_LENGTH, "{fn LENGTH(v)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE, "{fn LOCATE('b', v)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_LCASE, "{fn LCASE(v)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_REPEAT, "{fn REPEAT(v, 2)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_REPLACE, "{fn REPLACE(v, 'a', 'b')}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_RIGHT, "{fn RIGHT(v, 1)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_RTRIM, "{fn RTRIM(v)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_SUBSTRING, "{fn SUBSTRING(v, 1, 2)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_UCASE, "{fn UCASE(v)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_ASCII, "{fn ASCII(v)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_CHAR, "{fn CHAR(65)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_DIFFERENCE, "{fn DIFFERENCE(v, 'abd')}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE_2, "{fn LOCATE('b', v, 1)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_SOUNDEX, "{fn SOUNDEX(v)}"},
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_SPACE, "{fn SPACE(2)}"},
        {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_USERNAME, "{fn USER()}"},
        {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_DBNAME, "{fn DATABASE()}"},
        {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_IFNULL, "{fn IFNULL(n, 0)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_NOW, "{fn NOW()}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURDATE, "{fn CURDATE()}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFMONTH, "{fn DAYOFMONTH(d)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFWEEK, "{fn DAYOFWEEK(d)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFYEAR, "{fn DAYOFYEAR(d)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTH, "{fn MONTH(d)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_QUARTER, "{fn QUARTER(d)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_WEEK, "{fn WEEK(d)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_YEAR, "{fn YEAR(d)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURTIME, "{fn CURTIME()}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_HOUR, "{fn HOUR(ts)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MINUTE, "{fn MINUTE(ts)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_SECOND, "{fn SECOND(ts)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPADD, "{fn TIMESTAMPADD(SQL_TSI_DAY, 1, ts)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPDIFF, "{fn TIMESTAMPDIFF(SQL_TSI_DAY, ts, ts)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYNAME, "{fn DAYNAME(d)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTHNAME, "{fn MONTHNAME(d)}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_DATE, "{fn CURRENT_DATE()}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_TIME, "{fn CURRENT_TIME()}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_TIMESTAMP, "{fn CURRENT_TIMESTAMP()}"},
        {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_EXTRACT, "{fn EXTRACT(YEAR FROM d)}"},
    };
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        File db(DbPath("engine-masks", lib));
        Session s(lib, db.path);
        // f gets exactly one row, so every advertised call must return exactly one row.
        s.Run("CREATE TABLE f (n INTEGER, v VARCHAR(10), d DATE, ts TIMESTAMP)");
        s.Run("INSERT INTO f VALUES (3, 'abc', {d '2024-02-29'}, {ts '2024-02-29 10:11:12'})");
        size_t advertised = 0;
        for (const Fn& f : kFns) {
            // Function masks from SQLGetInfo are 32-bit SQLUINTEGER values.
            SQLUINTEGER mask = 0;
            ASSERT_EQ(SQLGetInfo(s.dbc, f.info, &mask, sizeof mask, nullptr), SQL_SUCCESS);
            // Bits the driver does not set are skipped; only advertised functions are demanded.
            if ((mask & f.bit) == 0)
                continue;
            ++advertised;
            const std::string sql = std::string("SELECT ") + f.call + " FROM f";
            SCOPED_TRACE(sql);
            // Only the row count is checked, not the value the function returns.
            EXPECT_EQ(s.Column(sql).size(), 1u);
        }
        // At least 51 of the 69 entries must be advertised, so a driver that claimed almost
        // nothing would not pass.
        EXPECT_GT(advertised, 50u);
    }
}

// A file made by another tool with tables named as the engine's pragma_* tables, a DEFAULT
// that calls the engine's function, and a WITHOUT ROWID table: the connect works, the catalog
// calls answer, the lock-down covers every engine function, and the WITHOUT ROWID table is
// read but not written. A view of that name over an endless query does not hold the connect.
TEST(EngineSql, AFileWithObjectsNamedAsTheEnginesStillWorks) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        File db(DbPath("engine-shadow", lib));
        {
            // The file is written straight through the SQLite library, not the driver. It is
            // closed in the inner scope before the driver connects.
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(db.path.c_str(), &raw), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(raw,
                                   "CREATE TABLE pragma_function_list (name VARCHAR(50), narg INTEGER);"
                                   "INSERT INTO pragma_function_list VALUES ('nothing', 0);"
                                   "CREATE TABLE pragma_table_info (x INTEGER);"
                                   "CREATE TABLE pragma_index_list (x INTEGER);"
                                   "CREATE TABLE pragma_index_xinfo (x INTEGER);"
                                   "CREATE TABLE pragma_foreign_key_list (x INTEGER);"
                                   "CREATE TABLE d1 (a INTEGER, b VARCHAR(100) DEFAULT (sqlite_version()));"
                                   "CREATE TABLE p (k INTEGER PRIMARY KEY, v VARCHAR(10));"
                                   "CREATE UNIQUE INDEX p_v ON p (v);"
                                   "CREATE TABLE c (k INTEGER REFERENCES p (k));"
                                   "INSERT INTO p VALUES (1, 'one');"
                                   "CREATE TABLE wr (k INTEGER PRIMARY KEY, n INTEGER) WITHOUT ROWID;"
                                   "INSERT INTO wr VALUES (1, 2);",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK)
                << sqlite3_errmsg(raw);
            sqlite3_close(raw);
        }
        Session s(lib, db.path);
        // The insert needs d1's default for b, which calls sqlite_version. The refusal therefore
        // comes while running the statement, from the stored schema.
        EXPECT_EQ(s.Exec("INSERT INTO d1 (a) VALUES (1)"), SQL_ERROR);
        EXPECT_NE(Diag(SQL_HANDLE_STMT, s.stmt).find("function sqlite_version is not part of this server's SQL"),
                  std::string::npos)
            << Diag(SQL_HANDLE_STMT, s.stmt);
        // The refused insert left d1 empty.
        EXPECT_EQ(s.Column("SELECT count(*) FROM d1"), (std::vector<std::string>{"0"}));
        EXPECT_EQ(s.Column("SELECT v FROM p"), (std::vector<std::string>{"one"}));
        EXPECT_EQ(s.Column("SELECT count(*) FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'p'"),
                  (std::vector<std::string>{"1"}));
        // The catalog reports p's columns k and v in declaration order.
        EXPECT_EQ(s.Column("SELECT COL FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'p' ORDER BY ID"),
                  (std::vector<std::string>{"k", "v"}));

        // Expects the catalog call to succeed, counts its rows, then closes the cursor so the next
        // catalog call can reuse s.stmt.
        auto rowsOf = [&](SQLRETURN rc) {
            EXPECT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s.stmt);
            size_t n = 0;
            while (SQL_SUCCEEDED(SQLFetch(s.stmt)))
                ++n;
            SQLFreeStmt(s.stmt, SQL_CLOSE);
            return n;
        };
        SQLCHAR* p = (SQLCHAR*)"p";
        // The file holds nine tables, but only at least eight rows are required from the
        // unfiltered listing.
        EXPECT_GE(rowsOf(SQLTables(s.stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)), 8u);
        // p's two columns, k and v.
        EXPECT_EQ(rowsOf(SQLColumns(s.stmt, nullptr, 0, nullptr, 0, p, SQL_NTS, nullptr, 0)), 2u);
        // One key column, k.
        EXPECT_EQ(rowsOf(SQLPrimaryKeys(s.stmt, nullptr, 0, nullptr, 0, p, SQL_NTS)), 1u);
        // p has the unique index p_v, so at least one row comes back.
        EXPECT_GE(rowsOf(SQLStatistics(s.stmt, nullptr, 0, nullptr, 0, p, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK)), 1u);
        // With p as the primary-key table, c.k referencing p.k is the single foreign key.
        EXPECT_EQ(rowsOf(SQLForeignKeys(s.stmt, nullptr, 0, nullptr, 0, p, SQL_NTS, nullptr, 0, nullptr, 0, nullptr,
                                        0)),
                  1u);
        // The count is not checked, but rowsOf still requires SQL_SUCCESS and closes the cursor.
        rowsOf(SQLProcedures(s.stmt, nullptr, 0, nullptr, 0, nullptr, 0));

        // The table the server cannot keep integers whole in: read, never written.
        EXPECT_EQ(s.Column("SELECT n FROM wr"), (std::vector<std::string>{"2"}));
        // A non-integer insert, a non-integer update and a delete must each be refused with the
        // message naming wr.
        for (const char* sql : {"INSERT INTO wr VALUES (2, 7.5)", "UPDATE wr SET n = 3.75", "DELETE FROM wr"}) {
            SCOPED_TRACE(sql);
            EXPECT_EQ(s.Exec(sql), SQL_ERROR);
            EXPECT_NE(Diag(SQL_HANDLE_STMT, s.stmt).find("a write to the WITHOUT ROWID table wr is not part"),
                      std::string::npos)
                << Diag(SQL_HANDLE_STMT, s.stmt);
        }
        // After the three refused writes, wr still holds its row.
        EXPECT_EQ(s.Column("SELECT n FROM wr"), (std::vector<std::string>{"2"}));
    }
}

// The view is a recursive query with no stopping condition, so reading it never ends. The test
// passes only if the connection and a plain query return, and a select from the view is refused
// with 42000 rather than run.
TEST(EngineSql, AnEndlessViewNamedAsTheEnginesListDoesNotHoldTheConnect) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        File db(DbPath("engine-endless", lib));
        {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(db.path.c_str(), &raw), SQLITE_OK);
            // The view and table are created through the SQLite library directly, then the handle
            // is closed before the driver connects.
            ASSERT_EQ(sqlite3_exec(raw,
                                   "CREATE VIEW pragma_function_list AS WITH RECURSIVE r (name, narg) AS"
                                   " (SELECT 'a', 0 UNION ALL SELECT name || 'a', narg FROM r) SELECT * FROM r;"
                                   "CREATE TABLE t (v VARCHAR(3));",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK)
                << sqlite3_errmsg(raw);
            sqlite3_close(raw);
        }
        Session s(lib, db.path);
        // t is empty, so the count is "0"; reaching this line means the connect returned.
        EXPECT_EQ(s.Column("SELECT count(*) FROM t"), (std::vector<std::string>{"0"}));
        EXPECT_EQ(s.Exec("SELECT count(*) FROM pragma_function_list"), SQL_ERROR);
        // Must be refused with 42000, in the same way as a direct use of the name.
        EXPECT_EQ(s.State(), "42000");
    }
}

}  // namespace
