// The embedded server's column types: a CREATE TABLE or ALTER TABLE ADD names one of the
// server's types (or SQL-92's spelling of one), never a type SQLite would make up; and a
// binary column keeps what a text written into it means, read as hexadecimal.
#include <sqlite3.h>
#include "tests/unit/esql92_fixture.h"

namespace {

// A binary literal of n zero bytes.
std::string zeros(size_t n) { return "X'" + std::string(2 * n, '0') + "'"; }

using namespace esqltest;

TEST(Esql92TypeNames, OnlyTheServersTypesMakeAColumn) {
    struct Case {
        const char* type;
        bool accepted;
    } cases[] = {
        {"CHARACTER(3)", true},     {"CHAR(3)", true},           {"char", true},
        {"VARCHAR(10)", true},      {"CHARACTER VARYING(10)", true}, {"CHAR VARYING(4)", true},
        {"NUMERIC(10,2)", true},    {"DECIMAL(5)", true},        {"DEC", true},
        {"INTEGER", true},          {"INT", true},               {"SMALLINT", true},
        {"TINYINT", true},          {"BIGINT", true},            {"BIT", true},
        {"REAL", true},             {"FLOAT", true},             {"FLOAT(53)", true},
        {"DOUBLE PRECISION", true}, {"DATE", true},              {"TIME", true},
        {"TIMESTAMP", true},        {"BINARY(8)", true},         {"VARBINARY(200)", true},
        {"IMAGE", false},           {"longtext", false},         {"TEXT", false},
        {"BLOB", false},            {"CLOB", false},             {"DATETIME", false},
        {"BOOLEAN", false},         {"NVARCHAR(10)", false},     {"VARCHAR2(10)", false},
        {"NUMBER(5)", false},       {"DOUBLE", false},           {"INTEGER UNSIGNED", false},
        {"CHARACTER LARGE OBJECT", false}, {"LVARBINARY", false}, {"MONEY(10,2)", false},
        {"\"VARCHAR\"(40000)", false},     {"\"TEXT\"", false},         {"'BLOB'", false},
        {"DOUBLE \"PRECISION\"", false},
    };
    TempDb f;
    Conn c(f.target(), "type-names");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    ASSERT_EQ(c.exec("CREATE TABLE base (k INTEGER)"), 0) << message(c.ca);
    int n = 0;
    for (const Case& k : cases) {
        std::string table = "t" + std::to_string(++n), column = "c" + std::to_string(n);
        std::string create = "CREATE TABLE " + table + " (k INTEGER NOT NULL, " + column + " " + k.type + ")";
        std::string alter = "ALTER TABLE base ADD COLUMN " + column + " " + k.type + " DEFAULT NULL";
        for (const std::string& sql : {create, alter}) {
            int rc = c.exec(sql);
            if (k.accepted) {
                EXPECT_EQ(rc, 0) << sql << ": " << message(c.ca);
                continue;
            }
            EXPECT_LT(rc, 0) << sql;
            EXPECT_EQ(state(c.ca), "42000") << sql;
            EXPECT_NE(message(c.ca).find(k.type), std::string::npos) << sql << ": " << message(c.ca);
            EXPECT_NE(message(c.ca).find(column), std::string::npos) << sql << ": " << message(c.ca);
        }
    }
    // Nothing of a refused statement was made.
    EXPECT_LT(c.exec("SELECT * FROM t25"), 0);   // IMAGE's table
    EXPECT_EQ(state(c.ca), "42S02") << message(c.ca);
    // A column without a type is refused by name; a table made from a query and the table
    // constraints stay as they were.
    EXPECT_LT(c.exec("CREATE TABLE loose (a, b INTEGER, PRIMARY KEY (b), UNIQUE (a), CHECK (b > 0))"), 0);
    EXPECT_EQ(message(c.ca), "a column without a type (a) is not part of this server's SQL");
    EXPECT_EQ(c.exec("CREATE TABLE bound (a CHAR, b INTEGER, PRIMARY KEY (b), UNIQUE (a), CHECK (b > 0))"), 0)
        << message(c.ca);
    EXPECT_EQ(c.exec("CREATE TABLE copy AS SELECT k FROM base"), 0) << message(c.ca);
}

// A file whose tables were made with other type names (by an older stand-in, or by SQLite
// itself) keeps working: only new definitions are checked.
TEST(Esql92TypeNames, TablesOfAnOlderFileKeepTheirTypes) {
    TempDb f;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(f.path().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE old (k INTEGER, pic IMAGE, note longtext);"
                                "INSERT INTO old VALUES (1, 7, 'seven')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    Conn c(f.target(), "type-names-old-file");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    EXPECT_EQ(c.exec("INSERT INTO old VALUES (2, 8, 'eight')"), 0) << message(c.ca);
    EXPECT_EQ(c.exec("UPDATE old SET note = 'EIGHT' WHERE k = 2"), 0) << message(c.ca);
    EXPECT_EQ(c.exec("ALTER TABLE old ADD COLUMN extra VARCHAR(5)"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT k, note FROM old ORDER BY k"), (Rows{{"1", "seven"}, {"2", "EIGHT"}}))
        << message(c.ca);
}

// A length is a whole number from 1 to 31,982, the largest column size the type catalog
// lists and every description gives: anything else is refused at CREATE TABLE and ALTER
// TABLE ADD with 42000, naming the type as written, the column and the limit.
TEST(Esql92TypeNames, LengthsStayWithinTheLargestDescribedSize) {
    struct Case {
        const char* type;
        bool accepted;
    } cases[] = {
        {"VARCHAR(31982)", true},          {"VARCHAR(31983)", false},      {"VARCHAR(1)", true},
        {"VARCHAR(0)", false},             {"VARCHAR(007)", true},         {"VARCHAR(0000031983)", false},
        {"VARCHAR(99999999999999999999)", false}, {"VARCHAR(+5)", false},  {"VARCHAR(-5)", false},
        {"VARCHAR(2.5)", false},           {"VARCHAR(1e3)", false},        {"VARCHAR(5, 2)", false},
        {"CHARACTER VARYING(31982)", true}, {"CHARACTER VARYING(40000)", false}, {"CHAR VARYING(0)", false},
        {"CHAR(31982)", true},             {"CHARACTER(31983)", false},    {"CHAR(0)", false},
        {"BINARY(31982)", true},           {"BINARY(31983)", false},       {"BINARY(0)", false},
        {"VARBINARY(31982)", true},        {"VARBINARY(31983)", false},    {"VARBINARY(0)", false},
        {"VARCHAR", true},                 {"CHAR", true},                 {"VARBINARY", true},
        {"NUMERIC(40000)", true},          {"FLOAT(53)", true},
    };
    TempDb f;
    Conn c(f.target(), "type-lengths");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    ASSERT_EQ(c.exec("CREATE TABLE base (k INTEGER)"), 0) << message(c.ca);
    int n = 0;
    for (const Case& k : cases) {
        std::string table = "t" + std::to_string(++n), column = "c" + std::to_string(n);
        std::string create = "CREATE TABLE " + table + " (k INTEGER, " + column + " " + k.type + " NOT NULL)";
        std::string alter = "ALTER TABLE base ADD " + column + " " + k.type;
        for (const std::string& sql : {create, alter}) {
            int rc = c.exec(sql);
            if (k.accepted) {
                EXPECT_EQ(rc, 0) << sql << ": " << message(c.ca);
                continue;
            }
            EXPECT_LT(rc, 0) << sql;
            EXPECT_EQ(state(c.ca), "42000") << sql;
            EXPECT_EQ(message(c.ca), std::string("data type ") + k.type + " of column " + column +
                                         " has a length outside 1 to 31982")
                << sql;
        }
    }
}

// A VARCHAR or VARBINARY declared without a length keeps the length its description gives
// (2,000 and 31,982), so every value it takes reads back whole into a buffer of that size.
TEST(Esql92TypeNames, ALengthLeftOutIsTheOneTheDescriptionGives) {
    TempDb f;
    Conn c(f.target(), "type-lengths-left-out");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    ASSERT_EQ(c.exec("CREATE TABLE t (k INTEGER, v VARCHAR, w CHARACTER VARYING, b VARBINARY)"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("ALTER TABLE t ADD u VARCHAR"), 0) << message(c.ca);
    const std::string longest(2000, 'v');
    struct Case {
        std::string sql;
        const char* state;   // "" when the value is taken
    } cases[] = {
        {"INSERT INTO t (k, v, w, u) VALUES (1, '" + longest + "', '" + longest + "', '" + longest + "')", ""},
        {"INSERT INTO t (k, b) VALUES (2, " + zeros(31982) + ")", ""},
        {"INSERT INTO t (k, v) VALUES (9, '" + longest + "v')", "22001"},
        {"INSERT INTO t (k, w) VALUES (9, '" + longest + "w')", "22001"},
        {"INSERT INTO t (k, u) VALUES (9, '" + longest + "u')", "22001"},
        {"INSERT INTO t (k, b) VALUES (9, " + zeros(31983) + ")", "22001"},
    };
    for (const Case& k : cases) {
        const int rc = c.exec(k.sql);
        EXPECT_EQ(rc < 0 ? state(c.ca) : "", k.state) << k.sql.substr(0, 40) << ": " << message(c.ca);
    }
    EXPECT_EQ(c.query("SELECT k, length(v), length(w), length(u), length(b) FROM t ORDER BY k"),
              (Rows{{"1", "2000", "2000", "2000", "NULL"}, {"2", "NULL", "NULL", "NULL", "31982"}}))
        << message(c.ca);
}

// A table an older file made with a longer length keeps it: it is read and written as
// before and described with the largest size; a text value fits its element (four bytes a
// character) whole, a longer binary value is handed out cut and marked truncated.
TEST(Esql92TypeNames, LongerLengthsOfAnOlderFileKeepWorking) {
    TempDb f;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(f.path().c_str(), &raw), SQLITE_OK);
    const std::string longText(40000, 't');
    const std::string create =
        "CREATE TABLE old (v VARCHAR(40000) CHECK (length(v) <= 40000), b VARBINARY BLOB(40000));"
        "INSERT INTO old VALUES ('" + longText + "', " + zeros(33000) + ")";
    ASSERT_EQ(sqlite3_exec(raw, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
    Conn c(f.target(), "type-lengths-old-file");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    EXPECT_EQ(c.exec("INSERT INTO old (v) VALUES ('" + longText + "')"), 0) << message(c.ca);

    ESQL_CURHDL cur = nullptr;
    ASSERT_EQ(c.prepare("SELECT v, b FROM old", cur), 0) << message(c.ca);
    PRO_SQLDA* da = c.describe(cur);
    uint32_t precision[2] = {};
    for (uint32_t col = 1; col <= 2; ++col)
        PRO_SQLDA_Get_Col_Attribute_dh_u32_t(da, ESQL_COL_PRECISION, col, &precision[col - 1], &c.ca);
    EXPECT_EQ(precision[0], 31982u);
    EXPECT_EQ(precision[1], 31982u);
    std::vector<Bound> cols = c.bind(da, 1);
    ASSERT_EQ(tpe_sqldeclare(c.tm, c.db, cur, nullptr, &c.ca), 0) << message(c.ca);
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0) << message(c.ca);
    EXPECT_GE(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), 0) << message(c.ca);
    EXPECT_EQ(state(c.ca), "01004");
    EXPECT_EQ(cols[0].text(0), longText);
    EXPECT_EQ(cols[1].ind[0], 33000);
    PRO_SQLDA_Deallocate(da);
}

// A text written into a binary column is read as hexadecimal digits, two a byte, as a
// character parameter bound to such a column is; a text that is no such digits is refused
// with 22018 and nothing is stored. Bytes written as bytes are kept as they are.
TEST(Esql92BinaryText, ATextLiteralStoresTheBytesItsDigitsName) {
    TempDb f;
    Conn c(f.target(), "binary-text");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    ASSERT_EQ(c.exec("CREATE TABLE b (k INTEGER, v VARBINARY(5), f BINARY(4), u VARBINARY, d DATE)"), 0)
        << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO b VALUES (1, '0123456789', '0a0B', 'ff', '2024/01/02')"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO b VALUES (2, x'00ff', x'01', '', NULL)"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO b (k, v) VALUES (3, 'abcd')"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("UPDATE b SET v = 'CAFE' WHERE k = 3"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT k, v, f, u, length(v) FROM b ORDER BY k"),
              (Rows{{"1", "0123456789", "0A0B0000", "FF", "5"},
                    {"2", "00FF", "01000000", "", "2"},
                    {"3", "CAFE", "NULL", "NULL", "2"}}))
        << message(c.ca);

    struct Case {
        const char* sql;
        const char* state;
    } refused[] = {
        {"INSERT INTO b (k, v) VALUES (9, 'xyz0')", "22018"},       // no hexadecimal digits
        {"INSERT INTO b (k, v) VALUES (9, '012')", "22018"},        // half a byte
        {"INSERT INTO b (k, v) VALUES (9, '01 2')", "22018"},
        {"UPDATE b SET u = 'g0' WHERE k = 1", "22018"},
        {"INSERT INTO b (k, v) VALUES (9, '010203040506')", "22001"},   // six bytes into five
        {"INSERT INTO b (k, f) VALUES (9, '0102030405')", "22001"},
    };
    for (const Case& k : refused) {
        EXPECT_LT(c.exec(k.sql), 0) << k.sql;
        EXPECT_EQ(state(c.ca), k.state) << k.sql << ": " << message(c.ca);
    }
    EXPECT_EQ(c.query("SELECT count(*) FROM b WHERE k = 9 OR u = x'00'"), (Rows{{"0"}})) << message(c.ca);
}

}  // namespace
