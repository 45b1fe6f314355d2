// Names through unixODBC, both libraries, both roads (SQLExecDirect, SQLPrepare and
// SQLExecute): a double-quoted token is a name, a string never names a table, the system
// catalog's table names stay the catalog's, each answered with its SQLSTATE and leaving what
// a second connection reads as it was; and a copy of a query's rows (CREATE TABLE ... AS,
// SELECT ... INTO) is described by SQLColumns as its source and fetched as its source.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/odbc_session.h"

namespace {

using itest::Diag;

// Every connection in this file is opened with these attributes, so two connections given the same
// path share one database file.
std::string Attrs(const std::string& db) { return "CREATEDATABASE=1;DATABASENAME=" + db; }

// This check is non-fatal: a failed setup statement is reported with its SQL text and the
// statement's diagnostics, and the test carries on.
void Ok(itest::Connection& s, const std::string& sql) {
    EXPECT_TRUE(SQL_SUCCEEDED(s.Exec(sql))) << sql << ": " << Diag(SQL_HANDLE_STMT, s.stmt);
}

// What a reader sees of the database: the rows of orders and every column of PUB's tables.
std::vector<std::string> Seen(itest::Connection& s) {
    // Each row of orders comes back as "id:stat", so (1, 'open') gives "1:open". PUB's catalog
    // rows follow as "TBL.COL COLTYPE", so a changed row, a new table or an added column alters
    // the list.
    std::vector<std::string> seen = s.Column("SELECT id || ':' || stat FROM orders ORDER BY id");
    for (const std::string& col : s.Column("SELECT TBL || '.' || COL || ' ' || COLTYPE FROM SYSPROGRESS.SYSCOLUMNS"
                                           " WHERE OWNER = 'PUB' ORDER BY TBL, ID"))
        seen.push_back(col);
    return seen;
}

// The statement's answer on one road: "" when it succeeded, else its SQLSTATE.
std::string Answer(itest::Connection& s, const std::string& sql, bool prepared) {
    // On the prepared road SQLExecute runs only if SQLPrepare succeeded, so a refusal at prepare
    // time and one at execute time both come back as a SQLSTATE.
    SQLRETURN rc = prepared ? s.Prepare(sql) : s.Exec(sql);
    if (prepared && SQL_SUCCEEDED(rc))
        rc = SQLExecute(s.stmt);
    if (SQL_SUCCEEDED(rc)) {
        // Closing the cursor after a success frees the handle for the next statement, including a
        // SELECT whose rows were never fetched.
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return "";
    }
    return s.State();
}

// Every case runs on one connection, direct first and then prepared, and every case is expected to
// fail. The database is compared once, after all of them, through a second connection and through
// the one that ran them.
TEST(Names, EachStatementAnswersItsStateOnBothRoadsAndChangesNothing) {
    // 42S22 is expected where a double-quoted token must be read as a missing column. 42000 is
    // expected where a single-quoted string stands as a table or column name, and in the DEFAULT,
    // view and column-list cases. 42S01 is expected where the catalog already holds the name or
    // the table exists, and 22001 for a 2100-character value.
    struct Case {
        const char* sql;
        const char* state;
    } cases[] = {
        {"DELETE FROM orders WHERE \"status\" <> 'closed'", "42S22"},
        {"UPDATE orders SET stat = \"stat_new\"", "42S22"},
        {"SELECT \"nocol\" FROM orders", "42S22"},
        {"SELECT id FROM orders WHERE stat = \"open\"", "42S22"},
        {"INSERT INTO orders VALUES (4, \"four\")", "42S22"},
        {"CREATE TABLE d1 (a VARCHAR(5) DEFAULT \"nocol\")", "42000"},
        {"CREATE TABLE d2 (a VARCHAR(5) CHECK (\"nocol\" <> ''))", "42S22"},
        {"CREATE INDEX ix1 ON orders (\"nocol\")", "42S22"},
        {"ALTER TABLE orders ADD z VARCHAR(5) CHECK (z <> \"nocol\")", "42S22"},
        {"CREATE VIEW v1 AS SELECT \"nocol\" FROM orders", "42000"},
        {"SELECT * FROM 'sqlite_master'", "42000"},
        {"CREATE TABLE leak AS SELECT name, sql FROM 'sqlite_master'", "42000"},
        {"CREATE TABLE leak AS SELECT * FROM PUB.'sqlite_schema'", "42000"},
        {"CREATE TABLE leak AS SELECT * FROM SYSPROGRESS.'sqlite_master'", "42000"},
        {"CREATE TABLE leak AS SELECT * FROM 'sqlite_temp_master'", "42000"},
        {"CREATE TABLE leak AS SELECT id FROM orders WHERE id IN (SELECT rootpage FROM 'sqlite_master')", "42000"},
        {"SELECT name INTO leak FROM 'sqlite_master'", "42000"},
        {"UPDATE orders SET 'stat' = 'gone'", "42000"},
        {"INSERT INTO orders ('id', stat) VALUES (4, 'four')", "42000"},
        {"CREATE TABLE \"_File\" (a INTEGER)", "42S01"},
        {"CREATE VIEW PUB.\"_Field\" AS SELECT id FROM orders", "42S01"},
        {"CREATE TABLE systables (a INTEGER)", "42S01"},
        {"ALTER TABLE orders RENAME TO \"_Index\"", "42S01"},
        {"SELECT id INTO \"_File\" FROM orders", "42S01"},
        {"CREATE TABLE orders AS SELECT id FROM orders", "42S01"},
        {"CREATE TABLE bad (a, b) AS SELECT id FROM orders", "42000"},
        {"CREATE TABLE bad AS SELECT repeat('x', 2100) AS big FROM orders", "22001"},
    };
    // Each library gets its own database file name, so the narrow and wide runs never share a
    // database.
    for (const itest::Lib& lib : itest::kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        itest::OwnFile db(itest::DbBase(lib.wide ? "names-w" : "names-a") + ".db");
        itest::Connection s(lib.driver, lib.wide, Attrs(db.path));
        Ok(s, "CREATE TABLE orders (id INTEGER, stat VARCHAR(10))");
        Ok(s, "INSERT INTO orders VALUES (1, 'open'), (2, 'closed'), (3, 'held')");
        // other opens after the setup, so its baseline already includes the three orders rows.
        itest::Connection other(lib.driver, lib.wide, Attrs(db.path));
        const std::vector<std::string> before = Seen(other);
        // The baseline holds three orders rows plus at least orders' two columns, so an empty read
        // cannot make the final comparisons pass unchecked.
        ASSERT_GE(before.size(), 5u);
        for (const Case& c : cases)
            for (bool prepared : {false, true}) {
                SCOPED_TRACE(std::string(prepared ? "prepared: " : "direct: ") + c.sql);
                EXPECT_EQ(Answer(s, c.sql, prepared), c.state) << Diag(SQL_HANDLE_STMT, s.stmt);
            }
        // Reading from both connections means a change visible to only one of them still fails.
        EXPECT_EQ(Seen(other), before);
        EXPECT_EQ(Seen(s), before);
    }
}

// One row of SQLColumns: name, type, size, decimal digits, as text.
std::vector<std::string> Columns(itest::Connection& s, const std::string& table) {
    // This closes whatever the previous statement left open before the catalog call reuses the
    // handle.
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    // Catalog and schema are passed as null, so only the table name selects rows. The narrow call
    // casts away const because that entry point takes a non-const pointer.
    SQLRETURN rc = s.wide ? SQLColumnsW(s.stmt, nullptr, 0, nullptr, 0, itest::Wide(table).data(), SQL_NTS, nullptr, 0)
                          : SQLColumns(s.stmt, nullptr, 0, nullptr, 0,
                                       reinterpret_cast<SQLCHAR*>(const_cast<char*>(table.c_str())), SQL_NTS, nullptr, 0);
    std::vector<std::string> out;
    if (!SQL_SUCCEEDED(rc)) {
        ADD_FAILURE() << Diag(SQL_HANDLE_STMT, s.stmt);
        return out;
    }
    while (SQL_SUCCEEDED(SQLFetch(s.stmt))) {
        std::string row;
        // These are COLUMN_NAME, DATA_TYPE, TYPE_NAME, COLUMN_SIZE and DECIMAL_DIGITS of the
        // SQLColumns result. Each cell is followed by a space, so two tables describe alike only
        // when every cell matches in order.
        for (SQLUSMALLINT col : {4, 5, 6, 7, 9}) {
            // The buffer starts zeroed and SQLGetData's return is not checked, so an unwritten
            // cell reads as empty text.
            char buf[128] = {};
            SQLLEN ind = 0;
            SQLGetData(s.stmt, col, SQL_C_CHAR, buf, sizeof buf, &ind);
            row += (ind == SQL_NULL_DATA ? std::string("NULL") : std::string(buf)) + " ";
        }
        out.push_back(row);
    }
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    return out;
}

// src mixes six types. Its SQLColumns rows and its first row, read before any copy, are the
// reference every copy must match from both connections.
TEST(Names, ACopyIsDescribedAndFetchedAsItsSource) {
    for (const itest::Lib& lib : itest::kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        itest::OwnFile db(itest::DbBase(lib.wide ? "copies-w" : "copies-a") + ".db");
        itest::Connection s(lib.driver, lib.wide, Attrs(db.path));
        Ok(s, "CREATE TABLE src (id INTEGER, n NUMERIC(10,2), d DATE, ts TIMESTAMP, v VARCHAR(5), b BIGINT)");
        Ok(s, "INSERT INTO src VALUES (1, 12.5, '2020-01-02', '2020-01-02 03:04:05.678', 'abc', 9000000000)");
        Ok(s, "INSERT INTO src VALUES (2, NULL, '2021-12-31', NULL, 'de', -1)");
        const std::vector<std::string> described = Columns(s, "src");
        ASSERT_EQ(described.size(), 6u);
        // All six values are joined with '|' into one text cell, so one string comparison covers a
        // whole row.
        const std::string read = "SELECT id || '|' || n || '|' || d || '|' || ts || '|' || v || '|' || b FROM ";
        const std::vector<std::string> rows = s.Column(read + "src WHERE d = '2020-01-02'");
        // The WHERE picks the 2020-01-02 row, the one without NULLs, so exactly one string is
        // expected.
        ASSERT_EQ(rows.size(), 1u);
        // Each copy needs its own table name because every copy stays in the database. Each form
        // (CREATE TABLE ... AS and SELECT ... INTO) runs once per road, and cp4 lists its columns
        // instead of using *.
        struct Copy {
            const char* make;
            const char* table;
            bool prepared;
        } copies[] = {
            {"CREATE TABLE cp1 AS SELECT * FROM src", "cp1", false},
            {"CREATE TABLE cp2 AS SELECT * FROM src", "cp2", true},
            {"SELECT * INTO cp3 FROM src", "cp3", false},
            {"SELECT id, n, d, ts, v, b INTO cp4 FROM src", "cp4", true},
        };
        itest::Connection other(lib.driver, lib.wide, Attrs(db.path));
        for (const Copy& k : copies) {
            SCOPED_TRACE(k.make);
            // This check is fatal, because the later checks would only report a missing table.
            ASSERT_EQ(Answer(s, k.make, k.prepared), "") << Diag(SQL_HANDLE_STMT, s.stmt);
            const std::string table = k.table;
            EXPECT_EQ(Columns(s, table), described);
            EXPECT_EQ(Columns(other, table), described);
            EXPECT_EQ(s.Column(read + table + " WHERE d = '2020-01-02'"), rows);
            // A count of two means the row holding NULLs was copied too.
            EXPECT_EQ(other.Column("SELECT count(*) FROM " + table), (std::vector<std::string>{"2"}));
            // The copy must keep v's five-character limit: the 16-character value is refused with
            // 22001 on the same road that made the copy.
            EXPECT_EQ(Answer(s, "INSERT INTO " + table + " (id, v) VALUES (3, 'longer than five')", k.prepared),
                      "22001");
        }
    }
}

}  // namespace

namespace {

// The initial SQL of a connect is an application's statement like any other: a copy of the
// engine's schema is refused there too, and a SELECT ... INTO makes its table.
TEST(Names, InitialSqlCopiesAsAnyStatementDoes) {
    for (const itest::Lib& lib : itest::kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        // This is passed as the Session's initial SQL; table made must afterwards hold exactly one
        // row, "one".
        const std::string made = "SELECT 'one' AS word INTO made FROM SYSPROGRESS.SYSCALCTABLE";
        itest::Session s(lib, lib.wide ? "names-init-w" : "names-init-a", made);
        EXPECT_EQ(s.Column("SELECT word FROM made"), (std::vector<std::string>{"one"}));
        // The statement goes through an INITSQL file. The connection lives only inside the braces
        // and whether it opens is not checked; only what it leaves behind is.
        const std::string initSql = itest::DbBase("names-leak") + ".sql";
        std::ofstream(initSql) << "CREATE TABLE leak AS SELECT name, sql FROM 'sqlite_master'";
        { itest::Connection leak(lib.driver, lib.wide, Attrs(s.db) + ";INITSQL=" + initSql); }
        std::filesystem::remove(initSql);
        // No PUB."_File" row named leak means the initial SQL created no table.
        EXPECT_EQ(s.Column("SELECT count(*) FROM PUB.\"_File\" WHERE \"_File-Name\" = 'leak'"),
                  (std::vector<std::string>{"0"}));
    }
}

}  // namespace

namespace {

// The rows of a catalog call (SQLTables with its schema and table, or SQLColumns of a table):
// the table's name, and for SQLColumns each column's, as "table.column".
std::vector<std::string> Catalog(itest::Connection& s, const char* schema, const char* table, bool columns) {
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    SQLRETURN rc;
    // A null schema reaches both roads as a null pointer. The wide road converts an empty string
    // only to have a buffer, and passes that buffer only when a schema was given.
    if (s.wide) {
        std::vector<SQLWCHAR> sc = itest::Wide(schema ? schema : ""), tb = itest::Wide(table);
        SQLWCHAR* scp = schema ? sc.data() : nullptr;
        rc = columns ? SQLColumnsW(s.stmt, nullptr, 0, scp, SQL_NTS, tb.data(), SQL_NTS, nullptr, 0)
                     : SQLTablesW(s.stmt, nullptr, 0, scp, SQL_NTS, tb.data(), SQL_NTS, nullptr, 0);
    } else {
        auto* scp = reinterpret_cast<SQLCHAR*>(const_cast<char*>(schema));
        auto* tb = reinterpret_cast<SQLCHAR*>(const_cast<char*>(table));
        rc = columns ? SQLColumns(s.stmt, nullptr, 0, scp, SQL_NTS, tb, SQL_NTS, nullptr, 0)
                     : SQLTables(s.stmt, nullptr, 0, scp, SQL_NTS, tb, SQL_NTS, nullptr, 0);
    }
    std::vector<std::string> out;
    if (!SQL_SUCCEEDED(rc)) {
        ADD_FAILURE() << Diag(SQL_HANDLE_STMT, s.stmt);
        return out;
    }
    while (SQL_SUCCEEDED(SQLFetch(s.stmt))) {
        // Columns 2 and 3 are TABLE_SCHEM and TABLE_NAME in both result sets, and 4 is COLUMN_NAME
        // for SQLColumns. The zeroed buffers make an unwritten cell empty.
        char owner[128] = {}, name[128] = {}, column[128] = {};
        SQLLEN ind = 0;
        SQLGetData(s.stmt, 2, SQL_C_CHAR, owner, sizeof owner, &ind);
        SQLGetData(s.stmt, 3, SQL_C_CHAR, name, sizeof name, &ind);
        if (columns)
            SQLGetData(s.stmt, 4, SQL_C_CHAR, column, sizeof column, &ind);
        // This yields e.g. "PUB._File" from SQLTables and "PUB._File._File-Name" from SQLColumns.
        out.push_back(std::string(owner) + "." + name + (columns ? std::string(".") + column : std::string()));
    }
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    return out;
}

// A file whose table another tool named "_File" connects; the catalog calls list PUB."_File"
// once, described by the catalog's own columns, and the table reads by its name.
TEST(Names, CatalogCallsNeverMixATableNamedAsTheCatalogs) {
    // SQLite writes the table before any ODBC connection opens the file, so the driver first meets
    // it as an existing table named like the catalog's.
    for (const itest::Lib& lib : itest::kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        itest::OwnFile db(itest::DbBase(lib.wide ? "names-cat-w" : "names-cat-a") + ".db");
        {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(db.path.c_str(), &raw), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE \"_File\" (a INTEGER); INSERT INTO \"_File\" VALUES (7)", nullptr,
                                   nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(raw);
        }
        itest::Connection s(lib.driver, lib.wide, Attrs(db.path));
        // Exactly one row is expected: the file's table and the catalog's must not both be listed.
        EXPECT_EQ(Catalog(s, "PUB", "_File", false), (std::vector<std::string>{"PUB._File"}));
        // No schema is given. The columns must be the catalog's: "_File-Name" present and the
        // file's own column a absent.
        const std::vector<std::string> columns = Catalog(s, nullptr, "_File", true);
        EXPECT_NE(std::find(columns.begin(), columns.end(), "PUB._File._File-Name"), columns.end());
        EXPECT_EQ(std::find(columns.begin(), columns.end(), "PUB._File.a"), columns.end());
        // A query by that name still reads the file's own table, whose single row holds 7.
        EXPECT_EQ(s.Column("SELECT a FROM \"_File\""), (std::vector<std::string>{"7"}));
    }
}

}  // namespace
