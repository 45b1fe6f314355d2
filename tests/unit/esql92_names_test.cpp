// Names on the SQLite back-end of the ESQL-92 client stand-in: a double-quoted token is a
// name in every statement and definition, a string never names a table, the authorizer alone
// keeps a definition's reads off the engine's tables, files whose schema holds SQLite's
// double-quoted strings still connect and read, the system catalog's table names stay the
// catalog's, and a copy of a query's rows (CREATE TABLE ... AS, SELECT ... INTO) gets the
// server's types of the query's columns.
#include <string>
#include <vector>

#include "tests/unit/esql92_fixture.h"

namespace {

using namespace esqltest;
using esql::lite::ApplicationSql;
using esql::lite::StatementForm;

const std::string kNotOurs = " is not part of this server's SQL";

struct Case {
    std::string sql;
    const char* state;     // "" : succeeds
    std::string message;   // a part of the failure's message
};

// Runs each case on c and checks its answer.
void RunCases(Conn& c, const std::vector<Case>& cases) {
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        const int rc = c.exec(k.sql);
        if (*k.state == '\0') {
            EXPECT_EQ(rc, 0) << message(c.ca);
            continue;
        }
        EXPECT_LT(rc, 0);
        EXPECT_EQ(state(c.ca), k.state) << message(c.ca);
        EXPECT_NE(message(c.ca).find(k.message), std::string::npos) << message(c.ca);
    }
}

class Esql92Names : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(c.rc, 0) << message(c.ca);
        ASSERT_EQ(c.exec("CREATE TABLE orders (id INTEGER, stat VARCHAR(10))"), 0) << message(c.ca);
        ASSERT_EQ(c.exec("INSERT INTO orders VALUES (1, 'open'), (2, 'closed'), (3, 'held')"), 0) << message(c.ca);
    }
    Rows Orders() { return c.query("SELECT id, stat FROM orders ORDER BY id"); }

    TempDb f;
    Conn c{f.target(), "names-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    const Rows kOrders{{"1", "open"}, {"2", "closed"}, {"3", "held"}};
};

// A double-quoted token names a column or answers as an unknown name does, in every
// statement and definition; nothing is written, made or deleted by one that names nothing.
TEST_F(Esql92Names, ADoubleQuotedTokenIsANameEverywhere) {
    RunCases(c, {
        {"DELETE FROM orders WHERE \"status\" <> 'closed'", "42S22", "Column not found: status"},
        {"UPDATE orders SET stat = \"stat_new\"", "42S22", "Column not found: stat_new"},
        {"SELECT \"nocol\" FROM orders", "42S22", "Column not found: nocol"},
        {"SELECT id FROM orders WHERE stat = \"open\"", "42S22", "Column not found: open"},
        {"INSERT INTO orders VALUES (4, \"four\")", "42S22", "Column not found: four"},
        {"CREATE TABLE d1 (a VARCHAR(5) DEFAULT \"nocol\")", "42000", "the name \"nocol\" as a DEFAULT" + kNotOurs},
        {"ALTER TABLE orders ADD COLUMN d2 VARCHAR(5) DEFAULT nocol", "42000", "the name nocol as a DEFAULT" + kNotOurs},
        {"CREATE TABLE d3 (a VARCHAR(5) CHECK (\"nocol\" <> ''))", "42S22", "Column not found: nocol"},
        {"CREATE INDEX ix1 ON orders (\"nocol\")", "42S22", "Column not found: nocol"},
        // A column's CHECK added by ALTER is read by SQLite only as the schema reloads.
        {"ALTER TABLE orders ADD z1 VARCHAR(5) CHECK (z1 <> \"nocol\")", "42S22", "Column not found: nocol"},
        {"ALTER TABLE orders ADD COLUMN z2 VARCHAR(5) DEFAULT 'a' CHECK (\"nocol\" = 'a')", "42S22",
         "Column not found: nocol"},
        {"CREATE VIEW v1 AS SELECT \"nocol\" FROM orders", "42000", "no such column: nocol"},
        // Names that are names work as before, quoted or not; a DEFAULT's niladic words stay.
        {"SELECT \"stat\" FROM orders WHERE \"id\" = 1", "", ""},
        {"CREATE TABLE d4 (a VARCHAR(5) DEFAULT 'x', u VARCHAR(32) DEFAULT USER, d DATE DEFAULT SYSDATE,"
         " n INTEGER DEFAULT NULL)",
         "", ""},
        // A trigger's body is read when it fires: a double-quoted name there answers then.
        {"CREATE TRIGGER tr1 AFTER INSERT ON orders BEGIN UPDATE orders SET stat = \"nocol\"; END", "", ""},
        {"INSERT INTO orders VALUES (4, 'four')", "42S22", "Column not found: nocol"},
        // Names the new column or the table's by any qualification work as before.
        {"ALTER TABLE orders ADD z3 VARCHAR(5) CHECK (orders.z3 <> 'x') CHECK (\"z3\" <> stat)", "", ""},
        {"ALTER TABLE PUB.orders ADD COLUMN z4 INTEGER CONSTRAINT c4 CHECK (orders.z4 > PUB.orders.id)", "", ""},
        {"UPDATE orders SET z3 = 'x' WHERE id = 1", "23000", "CHECK constraint violated"},
    });
    EXPECT_EQ(Orders(), kOrders);
    EXPECT_EQ(c.query("SELECT \"_File-Name\" FROM PUB.\"_File\" WHERE \"_File-Name\" IN ('d1', 'd3', 'v1')"), Rows{});
}

// A string is never a table's name: not after FROM or JOIN, nor in a FROM list, beside a
// schema, in a subquery, or in a copy's query; nor any other name. A string where a value
// stands stays a value.
TEST_F(Esql92Names, AStringNamesNoTable) {
    const std::string asName = " as a name" + kNotOurs;
    RunCases(c, {
        {"SELECT * FROM 'sqlite_master'", "42000", "the string 'sqlite_master'" + asName},
        {"SELECT * FROM 'orders'", "42000", "the string 'orders'" + asName},
        {"SELECT o.id FROM orders o, 'sqlite_schema' s", "42000", "the string 'sqlite_schema'" + asName},
        {"SELECT o.id FROM orders o JOIN 'orders' p ON o.id = p.id", "42000", "the string 'orders'" + asName},
        {"SELECT * FROM PUB.'sqlite_schema'", "42000", "the string 'sqlite_schema'" + asName},
        {"CREATE TABLE leak AS SELECT name, sql FROM 'sqlite_master'", "42000", "the string 'sqlite_master'" + asName},
        {"CREATE TABLE leak AS SELECT * FROM SYSPROGRESS.'sqlite_master'", "42000", "'sqlite_master'" + asName},
        {"CREATE TABLE leak AS SELECT * FROM 'sqlite_temp_master'", "42000", "'sqlite_temp_master'" + asName},
        {"CREATE TABLE leak AS SELECT id FROM orders WHERE id IN (SELECT rootpage FROM 'sqlite_master')", "42000",
         "'sqlite_master'" + asName},
        {"SELECT name INTO leak FROM 'sqlite_master'", "42000", "'sqlite_master'" + asName},
        {"INSERT INTO 'orders' VALUES (9, 'x')", "42000", "the string 'orders'" + asName},
        {"UPDATE 'orders' SET stat = 'x'", "42000", "the string 'orders'" + asName},
        {"SELECT 'sqlite_master', id FROM orders WHERE stat <> 'sqlite_master' AND id = 1", "", ""},
        // Nor a column's, an index's, a trigger's or a constraint's, wherever SQLite would read
        // one: a write to a column named by a string would land in the column.
        {"UPDATE orders SET 'stat' = 'x'", "42000", "the string 'stat'" + asName},
        {"UPDATE orders SET stat = 'x', 'id' = 7", "42000", "the string 'id'" + asName},
        {"INSERT INTO orders ('id', stat) VALUES (9, 'x')", "42000", "the string 'id'" + asName},
        {"INSERT INTO PUB.orders (id, 'stat') SELECT 9, 'x' FROM orders", "42000", "the string 'stat'" + asName},
        {"CREATE TABLE s1 ('a' INTEGER)", "42000", "the string 'a'" + asName},
        {"CREATE TABLE s2 (a INTEGER, CONSTRAINT 'pk' PRIMARY KEY (a))", "42000", "the string 'pk'" + asName},
        {"CREATE TABLE s3 (a INTEGER, UNIQUE ('a'))", "42000", "the string 'a'" + asName},
        {"CREATE TABLE s4 (a INTEGER REFERENCES orders ('id'))", "42000", "the string 'id'" + asName},
        {"CREATE VIEW s5 ('a') AS SELECT id FROM orders", "42000", "the string 'a'" + asName},
        {"CREATE INDEX s6 ON 'orders' (id)", "42000", "the string 'orders'" + asName},
        {"CREATE INDEX 's7' ON orders (id)", "42000", "the string 's7'" + asName},
        {"CREATE INDEX s8 ON orders ('stat')", "42000", "the string 'stat'" + asName},
        {"CREATE TRIGGER 's9' AFTER INSERT ON orders BEGIN DELETE FROM orders WHERE 1 = 0; END", "42000",
         "the string 's9'" + asName},
        {"CREATE TRIGGER s10 AFTER INSERT ON 'orders' BEGIN DELETE FROM orders WHERE 1 = 0; END", "42000",
         "the string 'orders'" + asName},
        {"CREATE TRIGGER s11 AFTER UPDATE OF id, 'stat' ON orders BEGIN DELETE FROM orders WHERE 1 = 0; END", "42000",
         "the string 'stat'" + asName},
        {"CREATE TRIGGER s12 AFTER INSERT ON orders BEGIN UPDATE orders SET 'stat' = 'x'; END", "42000",
         "the string 'stat'" + asName},
        {"ALTER TABLE orders ADD COLUMN 's13' INTEGER", "42000", "the string 's13'" + asName},
        {"ALTER TABLE orders ADD 's14' INTEGER", "42000", "the string 's14'" + asName},
        {"ALTER TABLE orders RENAME TO 's15'", "42000", "the string 's15'" + asName},
        {"ALTER TABLE orders RENAME COLUMN 'stat' TO s16", "42000", "the string 'stat'" + asName},
        {"WITH 's17' AS (SELECT 1 AS a FROM orders) SELECT a FROM s17", "42000", "the string 's17'" + asName},
        {"DROP INDEX 'ix'", "42000", "the string 'ix'" + asName},
        // Strings where values stand beside those places stay values.
        {"UPDATE orders SET stat = COALESCE(NULL, 'held'), id = id WHERE stat IN ('held', 'x')", "", ""},
        {"INSERT INTO orders (id, stat) VALUES (4, 'four')", "", ""},
        {"DELETE FROM orders WHERE stat = 'four'", "", ""},
        {"CREATE TABLE s18 (a VARCHAR(3) DEFAULT 'x' CHECK (a IN ('x', 'y')), CHECK (a <> 'z'))", "", ""},
        {"CREATE TRIGGER s19 AFTER UPDATE OF id, stat ON orders WHEN (new.stat <> 'x') BEGIN"
         " INSERT INTO s18 (a) VALUES ('y'); UPDATE s18 SET a = 'x', a = 'y' WHERE a = 'q'; END",
         "", ""},
    });
    EXPECT_EQ(Orders(), kOrders);
    EXPECT_EQ(c.query("SELECT \"_File-Name\" FROM PUB.\"_File\" WHERE \"_File-Name\" = 'leak'"), Rows{});
    EXPECT_EQ(c.query("SELECT \"_File-Name\" FROM PUB.\"_File\" WHERE \"_File-Name\" LIKE 's%'"
                      " AND \"_File-Name\" NOT LIKE 'SYS%' ORDER BY \"_File-Name\""),
              (Rows{{"s18"}}));
}

// The authorizer alone, without the text's vetting: a definition's compile that holds a query
// (CREATE TABLE ... AS as SQLite runs it) is refused, whatever it reads, while SQLite's own
// reads and edits of its schema for CREATE, ALTER and DROP go through.
TEST(Esql92NamesEngine, TheAuthorizerAloneKeepsADefinitionsReadsOffTheEngine) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    esql::lite::Vetting v;
    std::string error;
    ASSERT_TRUE(esql::lite::lockDown(db, &v, error)) << error;
    // "" when the statement compiled and ran; else the refusal or SQLite's message.
    auto run = [&](StatementForm form, const char* sql) -> std::string {
        sqlite3_stmt* s = nullptr;
        int rc;
        {
            ApplicationSql app(v, ApplicationSql::Phase::Compile, form);
            rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        }
        std::string out = esql::lite::refusal(db, v, rc == SQLITE_OK ? s : nullptr);
        if (out.empty() && rc != SQLITE_OK)
            out = sqlite3_errmsg(db);
        if (out.empty()) {
            ApplicationSql app(v, ApplicationSql::Phase::Run, form);
            rc = sqlite3_step(s);
            if (rc != SQLITE_DONE)
                out = v.refused.empty() ? sqlite3_errmsg(db) : v.refused;
        }
        sqlite3_finalize(s);
        return out;
    };
    const std::string within = "a query within a definition" + kNotOurs;
    struct Step {
        StatementForm form;
        const char* sql;
        std::string answer;
    } steps[] = {
        {StatementForm::CreateTable, "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT UNIQUE, CHECK (a > 0))", ""},
        {StatementForm::CreateTable, "CREATE TABLE leak AS SELECT name, sql FROM 'sqlite_master'", within},
        {StatementForm::CreateTable, "CREATE TABLE leak AS SELECT * FROM sqlite_temp_master", within},
        {StatementForm::CreateTable, "CREATE TABLE leak AS SELECT a FROM t WHERE a IN (SELECT rootpage FROM sqlite_schema)",
         within},
        {StatementForm::CreateTable, "CREATE TABLE leak AS SELECT a FROM t", within},
        {StatementForm::Query, "SELECT name FROM 'sqlite_master'", "table sqlite_master" + kNotOurs},
        {StatementForm::CreateView, "CREATE VIEW w AS SELECT a FROM t", ""},
        {StatementForm::CreateIndex, "CREATE INDEX tb ON t (b)", ""},
        {StatementForm::CreateTrigger, "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END", ""},
        {StatementForm::AlterTable, "ALTER TABLE t ADD COLUMN z INTEGER DEFAULT 3", ""},
        {StatementForm::AlterTable, "ALTER TABLE t RENAME TO u", ""},
        {StatementForm::Drop, "DROP VIEW w", ""},
        {StatementForm::Drop, "DROP TABLE u", ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.sql);
        EXPECT_EQ(run(s.form, s.sql), s.answer);
    }
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'leak'", -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// A file whose schema another tool (or an earlier build) wrote with SQLite's double-quoted
// strings connects and reads: its tables' DEFAULTs and CHECKs keep the strings SQLite read
// them as when it loaded the schema; a view or trigger body, read when used, takes a
// double-quoted token for a name and answers 42S22 until it is made again.
TEST(Esql92NamesFiles, AFileWithDoubleQuotedStringsConnectsAndReads) {
    TempDb f;
    RawSql(f.path(),
           "CREATE TABLE old (id INTEGER, v VARCHAR(10) DEFAULT \"dflt\" CHECK (v <> \"bad\"));"
           "CREATE INDEX old_v ON old (v, \"x\");"
           "INSERT INTO old VALUES (1, 'a');"
           "CREATE VIEW oldv AS SELECT id, \"lit\" AS l FROM old;"
           "CREATE TABLE gone (s VARCHAR(10));"
           "CREATE TRIGGER oldtr AFTER DELETE ON old BEGIN INSERT INTO gone VALUES (\"gone\"); END;");
    Conn c(f.target(), "names-old-file");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    RunCases(c, {
        {"INSERT INTO old (id) VALUES (2)", "", ""},
        {"INSERT INTO old VALUES (3, 'bad')", "23000", ""},
        {"SELECT * FROM oldv", "42S22", "Column not found: lit"},
        {"DELETE FROM old WHERE id = 1", "42S22", "Column not found: gone"},
    });
    EXPECT_EQ(c.query("SELECT id, v FROM old ORDER BY id"), (Rows{{"1", "a"}, {"2", "dflt"}})) << message(c.ca);
    EXPECT_EQ(c.query("SELECT \"_File-Name\" FROM PUB.\"_File\" WHERE \"_File-Name\" IN ('old', 'oldv') ORDER BY 1"),
              (Rows{{"old"}, {"oldv"}}))
        << message(c.ca);
    RunCases(c, {
        {"DROP TRIGGER oldtr", "", ""},
        {"DROP VIEW oldv", "", ""},
        {"CREATE VIEW oldv AS SELECT id, 'lit' AS l FROM old", "", ""},
        {"DELETE FROM old WHERE id = 1", "", ""},
    });
    EXPECT_EQ(c.query("SELECT id, l FROM oldv"), (Rows{{"2", "lit"}})) << message(c.ca);
}

// A file whose views and triggers, made by another tool, read the engine's schema, its
// pragma tables or its functions: each use is refused by what it reads, in the server's
// words, and a copy of such a view makes nothing.
TEST(Esql92NamesFiles, AnotherToolsViewsOfTheEngineAreRefusedWhenUsed) {
    TempDb f;
    RawSql(f.path(),
           "CREATE TABLE a (id INTEGER);"
           "CREATE VIEW leakv AS SELECT name, sql FROM sqlite_master;"
           "CREATE VIEW leakp AS SELECT * FROM pragma_table_info('a');"
           "CREATE VIEW leakf AS SELECT sqlite_version() AS v;"
           "CREATE TABLE lg (x VARCHAR(100));"
           "CREATE TRIGGER tr AFTER INSERT ON a BEGIN INSERT INTO lg SELECT name FROM sqlite_master; END;");
    Conn c(f.target(), "names-engine-views");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    RunCases(c, {
        {"SELECT * FROM leakv", "42000", "table sqlite_master" + kNotOurs},
        {"SELECT * FROM leakp", "42000", "virtual table pragma_table_info" + kNotOurs},
        {"SELECT * FROM leakf", "42000", "function sqlite_version" + kNotOurs},
        {"CREATE TABLE cp AS SELECT * FROM leakv", "42000", "table sqlite_master" + kNotOurs},
        {"SELECT * INTO cp FROM leakp", "42000", "virtual table pragma_table_info" + kNotOurs},
        {"INSERT INTO a VALUES (1)", "42000", "table sqlite_master" + kNotOurs},
    });
    EXPECT_EQ(c.query("SELECT count(*) FROM lg"), (Rows{{"0"}}));
    EXPECT_EQ(c.query("SELECT count(*) FROM a"), (Rows{{"0"}}));
    EXPECT_EQ(c.query("SELECT count(*) FROM PUB.\"_File\" WHERE \"_File-Name\" = 'cp'"), (Rows{{"0"}}));
}

// The names of the system catalog's tables are the catalog's: no table or view of the
// application takes one (42S01, as for a name in use), qualified by PUB or not, in any case.
// A file whose table another tool named "_File" connects, that table reads by its name, and
// the catalog describes PUB."_File" once, by its own columns.
TEST(Esql92NamesFiles, TheCatalogsTableNamesAreTheCatalogs) {
    TempDb f;
    RawSql(f.path(), "CREATE TABLE \"_File\" (a INTEGER); INSERT INTO \"_File\" VALUES (7)");
    Conn c(f.target(), "names-catalog");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    ASSERT_EQ(c.exec("CREATE TABLE t (a INTEGER)"), 0) << message(c.ca);
    const char* exists = "Table/View/Synonym already exists: ";
    RunCases(c, {
        {"CREATE TABLE \"_Field\" (a INTEGER)", "42S01", std::string(exists) + "PUB._Field"},
        {"CREATE TABLE PUB.\"_index\" (a INTEGER)", "42S01", std::string(exists) + "PUB._index"},
        {"CREATE TABLE \"_Index-Field\" (a INTEGER)", "42S01", std::string(exists) + "PUB._Index-Field"},
        {"CREATE TABLE systables (a INTEGER)", "42S01", std::string(exists) + "SYSPROGRESS.systables"},
        {"CREATE VIEW SYSCOLUMNS AS SELECT a FROM t", "42S01", std::string(exists) + "SYSPROGRESS.SYSCOLUMNS"},
        {"ALTER TABLE t RENAME TO \"_Field\"", "42S01", std::string(exists) + "PUB._Field"},
        {"CREATE TABLE \"_Field\" AS SELECT a FROM t", "42S01", std::string(exists) + "PUB._Field"},
        {"SELECT a INTO \"_Field\" FROM t", "42S01", std::string(exists) + "PUB._Field"},
        {"CREATE TABLE \"_Fields\" (a INTEGER)", "", ""},
    });
    EXPECT_EQ(c.query("SELECT a FROM \"_File\""), (Rows{{"7"}})) << message(c.ca);
    EXPECT_EQ(c.query("SELECT count(*) FROM PUB.\"_File\" WHERE \"_File-Name\" = '_File'"), (Rows{{"1"}}));
    EXPECT_EQ(c.query("SELECT count(*) FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = '_File' AND COL = 'a'"), (Rows{{"0"}}));
    EXPECT_EQ(c.query("SELECT count(*) FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = '_File' AND COL = '_File-Name'"),
              (Rows{{"1"}}));
}

// How the server describes each column of a query: type, precision, scale.
std::vector<std::string> Described(Conn& c, const std::string& sql) {
    std::vector<std::string> out;
    ESQL_CURHDL cur = nullptr;
    if (c.prepare(sql, cur) < 0)
        return {"error " + message(c.ca)};
    PRO_SQLDA* da = c.describe(cur);
    uint32_t count = 0;
    PRO_SQLDA_Get_DA_Attribute_dh_u32_t(da, ESQL_DA_COUNT, &count, &c.ca);
    for (uint32_t col = 1; col <= count; ++col) {
        int32_t type = 0;
        uint32_t precision = 0;
        int16_t scale = 0;
        PRO_SQLDA_Get_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, col, &type, &c.ca);
        PRO_SQLDA_Get_Col_Attribute_dh_u32_t(da, ESQL_COL_PRECISION, col, &precision, &c.ca);
        PRO_SQLDA_Get_Col_Attribute_dh_i16_t(da, ESQL_COL_SCALE, col, &scale, &c.ca);
        out.push_back(std::to_string(type) + "(" + std::to_string(precision) + "," + std::to_string(scale) + ")");
    }
    PRO_SQLDA_Deallocate(da);
    return out;
}

class Esql92Copies : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(c.rc, 0) << message(c.ca);
        ASSERT_EQ(c.exec("CREATE TABLE src (id INTEGER, n NUMERIC(10,2), d DATE, ts TIMESTAMP, v VARCHAR(5),"
                         " ch CHARACTER(3), r REAL, b BIGINT, t TIME, bin VARBINARY(4))"),
                  0)
            << message(c.ca);
        ASSERT_EQ(c.exec("INSERT INTO src VALUES (1, 12.5, '2020-01-02', '2020-01-02 03:04:05.678', 'abc', 'x',"
                         " 0.5, 9000000000, '10:11:12', '0A0B')"),
                  0)
            << message(c.ca);
        ASSERT_EQ(c.exec("INSERT INTO src VALUES (2, NULL, '2021/12/31', NULL, 'de', NULL, NULL, -1, NULL, NULL)"), 0)
            << message(c.ca);
    }

    TempDb f;
    Conn c{f.target(), "copies-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// Every shape of copy makes a table described as its source, whose rows read back as the
// source's, found by a date in any spelling, and whose columns keep their types' checks.
TEST_F(Esql92Copies, ACopyTakesTheServersTypesOfItsSource) {
    const std::vector<std::string> source = Described(c, "SELECT * FROM src");
    const Rows rows = c.query("SELECT * FROM src ORDER BY id");
    ASSERT_EQ(rows.size(), 2u) << message(c.ca);
    const Rows catalog = c.query("SELECT \"_Field-Name\", \"_Data-Type\", \"_Width\", \"_Decimals\" FROM PUB.\"_Field\""
                                 " f, PUB.\"_File\" t WHERE f.\"_File-recid\" = t.rowid AND \"_File-Name\" = 'src'"
                                 " ORDER BY \"_Order\"");
    ASSERT_EQ(catalog.size(), 10u) << message(c.ca);
    struct Copy {
        const char* make;
        const char* table;
    } copies[] = {
        {"CREATE TABLE cp1 AS SELECT * FROM src", "cp1"},
        {"SELECT * INTO cp2 FROM src", "cp2"},
        {"CREATE TABLE PUB.cp3 (id, n, d, ts, v, ch, r, b, t, bin) AS SELECT id, n, d, ts, v, ch, r, b, t, bin FROM src",
         "cp3"},
        {"SELECT id, n, d, ts, v, ch, r, b, t, bin INTO PUB.cp4 FROM src WHERE id > 0", "cp4"},
    };
    for (const Copy& k : copies) {
        SCOPED_TRACE(k.make);
        ASSERT_EQ(c.exec(k.make), 0) << message(c.ca);
        EXPECT_EQ(c.ca.sqlrows, 2) << "the rows copied";
        const std::string table = k.table;
        EXPECT_EQ(Described(c, "SELECT * FROM " + table), source);
        EXPECT_EQ(c.query("SELECT * FROM " + table + " ORDER BY id"), rows) << message(c.ca);
        EXPECT_EQ(c.query("SELECT \"_Field-Name\", \"_Data-Type\", \"_Width\", \"_Decimals\" FROM PUB.\"_Field\" f,"
                          " PUB.\"_File\" t WHERE f.\"_File-recid\" = t.rowid AND \"_File-Name\" = '" +
                          table + "' ORDER BY \"_Order\""),
                  catalog);
        EXPECT_EQ(c.query("SELECT id FROM " + table + " WHERE d = '2020-01-02'"), (Rows{{"1"}})) << message(c.ca);
        EXPECT_EQ(c.query("SELECT id FROM " + table + " WHERE d = '2021-12-31' AND n IS NULL"), (Rows{{"2"}}));
        EXPECT_LT(c.exec("INSERT INTO " + table + " (id, v) VALUES (3, 'longer than five')"), 0)
            << message(c.ca);
        EXPECT_EQ(state(c.ca), "22001") << message(c.ca);
        EXPECT_EQ(c.exec("INSERT INTO " + table + " (id, n) VALUES (3, 1.239)"), 0) << message(c.ca);
        EXPECT_EQ(c.query("SELECT n FROM " + table + " WHERE id = 3"), (Rows{{"1.24"}}));
    }
}

// A computed column takes the type its description gives; a column list names the copy's
// columns.
TEST_F(Esql92Copies, AComputedColumnTakesTheTypeItsDescriptionGives) {
    const std::string query = "SELECT id + 1 AS k, n * 2 AS m, upper(v) AS u, count(*) AS c FROM src GROUP BY id, n, v";
    const std::vector<std::string> described = Described(c, query);
    ASSERT_EQ(c.exec("CREATE TABLE calc AS " + query), 0) << message(c.ca);
    EXPECT_EQ(Described(c, "SELECT * FROM calc"), described);
    EXPECT_EQ(c.query("SELECT k, m, u, c FROM calc ORDER BY k"), (Rows{{"2", "25.00", "ABC", "1"}, {"3", "NULL", "DE", "1"}}))
        << message(c.ca);
    ASSERT_EQ(c.exec("CREATE TABLE named (x, y) AS SELECT id, v FROM src"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT x, y FROM named ORDER BY x"), (Rows{{"1", "abc"}, {"2", "de"}})) << message(c.ca);
    // A copy of the catalog reads the catalog as the run finds it.
    ASSERT_EQ(c.exec("SELECT TBL, COL INTO cat FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'named'"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT TBL, COL FROM cat ORDER BY COL"), (Rows{{"named", "x"}, {"named", "y"}}))
        << message(c.ca);
}

// A copy that cannot be made leaves nothing: no table, whether it fails when prepared or
// when its rows are written.
TEST_F(Esql92Copies, ACopyThatFailsLeavesNoTable) {
    ASSERT_EQ(c.exec("CREATE TABLE cp (a INTEGER)"), 0) << message(c.ca);
    RunCases(c, {
        {"CREATE TABLE cp AS SELECT id FROM src", "42S01", "already exists: cp"},
        {"SELECT id INTO cp FROM src", "42S01", "already exists: cp"},
        {"CREATE TABLE bad1 (a, b) AS SELECT id FROM src", "42000", "names 2 columns and its query gives 1"},
        {"CREATE TABLE bad2 AS SELECT nocol FROM src", "42S22", "Column not found: nocol"},
        {"CREATE TABLE bad3 AS SELECT id FROM missing", "42S02", "not found: missing"},
        {"CREATE TABLE bad4 AS SELECT id, id FROM src", "42S21", "Column already exists"},
        // Described VARCHAR(2000), the value longer: the rows fail as they are written.
        {"CREATE TABLE bad5 AS SELECT repeat('x', 2100) AS big FROM src", "22001", "big"},
        {"CREATE TABLE bad6 AS DELETE FROM src", "42000", ""},
        {"CREATE TABLE bad7 AS SELECT id FROM src WHERE id = ?", "42000",
         "a parameter marker in the query of a copy" + kNotOurs},
    });
    EXPECT_EQ(c.query("SELECT \"_File-Name\" FROM PUB.\"_File\" WHERE \"_File-Name\" LIKE 'bad%'"), Rows{});
    EXPECT_EQ(c.query("SELECT count(*) FROM src"), (Rows{{"2"}}));
    // A prepared copy runs once; its second run finds the table made.
    ESQL_CURHDL cur = nullptr;
    ASSERT_EQ(c.prepare("CREATE TABLE twice AS SELECT id FROM src", cur), 0) << message(c.ca);
    EXPECT_EQ(tpe_sqlexecute(c.tm, c.db, cur, nullptr, &c.ca), 0) << message(c.ca);
    EXPECT_LT(tpe_sqlexecute(c.tm, c.db, cur, nullptr, &c.ca), 0);
    EXPECT_EQ(state(c.ca), "42S01") << message(c.ca);
    EXPECT_EQ(c.query("SELECT count(*) FROM twice"), (Rows{{"2"}}));
}

}  // namespace
