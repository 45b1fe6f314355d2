// The forms of the server's SQL that SQLite has no syntax for, on the SQLite back-end:
// quantified comparisons with SQL-92's three-valued answer, the outer-join marker the agent
// writes for {oj A RIGHT OUTER JOIN B ON ...}, CONVERT and TRANSLATE ... USING, WITH CHECK
// OPTION, CREATE INDEX on a PUB-qualified table; TRUNCATE and TRANSLATE; LIKE by the
// collation of its operand; TIMESTAMP WITH TIME ZONE; the description of scalar subqueries.
#include <string>
#include <vector>

#include "tests/unit/esql92_fixture.h"

namespace {

using namespace esqltest;
using Rows = std::vector<std::vector<std::string>>;

class Esql92Forms : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(c.rc, 0) << message(c.ca); }

    void run(const std::string& sql) { ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca); }

    // The rows of a query, or "error STATE: message" as the one cell of one row.
    Rows rows(const std::string& sql) {
        Rows r = c.query(sql);
        if (c.rc < 0)
            return {{"error " + state(c.ca) + ": " + message(c.ca)}};
        return r;
    }
    std::string value(const std::string& expr) {
        Rows r = rows("SELECT " + expr + " FROM SYSPROGRESS.SYSCALCTABLE");
        return r.size() == 1 && r[0].size() == 1 ? r[0][0] : "?";
    }
    // The type and precision the cursor of sql describes for its column n (from 1).
    std::pair<int32_t, uint32_t> described(const std::string& sql, uint32_t n) {
        ESQL_CURHDL cur = nullptr;
        EXPECT_EQ(c.prepare(sql, cur), 0) << message(c.ca);
        PRO_SQLDA* da = c.describe(cur);
        int32_t type = 0;
        uint32_t precision = 0;
        PRO_SQLDA_Get_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, n, &type, nullptr);
        PRO_SQLDA_Get_Col_Attribute_dh_u32_t(da, ESQL_COL_PRECISION, n, &precision, nullptr);
        PRO_SQLDA_Deallocate(da);
        return {type, precision};
    }

    TempDb f;
    Conn c{f.target(), "forms-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// Every quantifier and operator against an empty set, decided sets and sets whose NULL leaves
// the answer unknown, with x NULL too. T, F and U are read through both the predicate and its
// NOT, so an unknown is neither.
TEST_F(Esql92Forms, QuantifiedComparisonsAnswerInThreeValues) {
    run("CREATE TABLE q (g INTEGER, v INTEGER)");
    // Sets: 1 {1, 2}, 2 {1, NULL}, 3 {3, NULL}, 4 {NULL}, 5 {2, 2}, 0 none.
    run("INSERT INTO q VALUES (1, 1), (1, 2), (2, 1), (2, NULL), (3, 3), (3, NULL), (4, NULL), (5, 2), (5, 2)");
    struct Case {
        const char* x;
        const char* op;
        int set;
        const char* want;
    } cases[] = {
        {"2", "> ANY", 0, "F"},    {"2", "> ALL", 0, "T"},     {"NULL", "> ANY", 0, "F"}, {"NULL", "< ALL", 0, "T"},
        {"2", "> ANY", 1, "T"},    {"2", "> ALL", 1, "F"},     {"2", ">= ALL", 1, "T"},   {"2", "= SOME", 1, "T"},
        {"2", "> ANY", 2, "T"},    {"2", "> ALL", 2, "U"},     {"0", "> ALL", 2, "F"},    {"0", "> ANY", 2, "U"},
        {"2", "> ANY", 3, "U"},    {"2", "> ALL", 3, "F"},     {"2", "<= ANY", 3, "T"},   {"2", "< ALL", 3, "U"},
        {"2", "= SOME", 4, "U"},   {"2", "<> ALL", 4, "U"},    {"2", "= ALL", 5, "T"},    {"2", "<> ANY", 5, "F"},
        {"2", "!= ALL", 1, "F"},   {"3", "<> ALL", 1, "T"},    {"NULL", "> ANY", 1, "U"}, {"NULL", "= ALL", 5, "U"},
    };
    for (const Case& k : cases) {
        const std::string pred = std::string(k.x) + " " + k.op + " (SELECT v FROM q WHERE g = " +
                                 std::to_string(k.set) + ")";
        SCOPED_TRACE(pred);
        EXPECT_EQ(value("CASE WHEN " + pred + " THEN 'T' WHEN NOT (" + pred + ") THEN 'F' ELSE 'U' END"), k.want);
    }
    // In a WHERE, correlated, nested, and with the operand an expression of columns.
    run("CREATE TABLE t (id INTEGER, a INTEGER)");
    run("INSERT INTO t VALUES (1, 5), (2, NULL), (3, 1)");
    EXPECT_EQ(rows("SELECT id FROM t WHERE a > ALL (SELECT v FROM q WHERE g = t.id) ORDER BY id"), (Rows{{"1"}}));
    EXPECT_EQ(rows("SELECT id FROM t WHERE NOT (a + 1 > ANY (SELECT v FROM q WHERE g = 3)) ORDER BY id"),
              (Rows{}));
    EXPECT_EQ(rows("SELECT id FROM t WHERE a >= ALL (SELECT v FROM q WHERE v = SOME (SELECT a FROM t)) ORDER BY id"),
              (Rows{{"1"}, {"3"}}));
}

// The agent writes {oj A RIGHT OUTER JOIN B ON c} as A, B WHERE ( c with A's columns marked ):
// it runs as that join, the WHERE keeping its other conditions; a marker the server cannot
// read as a join of two items of the FROM list is still refused.
TEST_F(Esql92Forms, OuterJoinMarkerRunsAsTheJoin) {
    run("CREATE TABLE a (k INTEGER, x INTEGER)");
    run("CREATE TABLE b (k INTEGER, j INTEGER)");
    run("INSERT INTO a VALUES (1, 10), (2, 20)");
    run("INSERT INTO b VALUES (1, 7), (3, 8)");
    const struct {
        const char* sql;
        Rows want;
    } cases[] = {
        {"SELECT b.k, a.x FROM a, b WHERE ( a.k (+) = b.k ) ORDER BY 1", {{"1", "10"}, {"3", "NULL"}}},
        {"SELECT b.k, a.x FROM a, b WHERE ( b.k = a.k (+) AND a.x (+) = 10 ) AND ( b.j > 7 OR a.x = 10 ) ORDER BY 1",
         {{"1", "10"}, {"3", "NULL"}}},
        {"SELECT COUNT(*) FROM PUB.a e, b d WHERE ( d.k = e.k (+) ) ", {{"2"}}},
        {"SELECT * FROM a, b WHERE ( a.k (+) = b.k ) ORDER BY 3", {{"1", "10", "1", "7"}, {"NULL", "NULL", "3", "8"}}},
        {"SELECT b.k, a.x FROM b, a WHERE b.k = a.k (+) ORDER BY 1", {{"1", "10"}, {"3", "NULL"}}},
        {"SELECT COUNT(*) FROM a a0, a, b WHERE ( a.k (+) = b.k ) ", {{"4"}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        EXPECT_EQ(rows(k.sql), k.want);
    }
    for (const char* refused : {"SELECT * FROM a WHERE a.k (+) = 1", "SELECT a.k (+) FROM a, b",
                                "SELECT * FROM a, b WHERE a.k (+) = b.k (+)"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(rows(refused)[0][0].substr(0, 12), "error 42000:");
        EXPECT_NE(rows(refused)[0][0].find("(+)"), std::string::npos);
    }
}

TEST_F(Esql92Forms, UsingFormsCheckOptionAndQualifiedIndexTable) {
    run("CREATE TABLE t (id INTEGER, s VARCHAR(10))");
    run("INSERT INTO t VALUES (1, 'h\xC3\xA9')");
    EXPECT_EQ(rows("SELECT CONVERT(s USING UTF8) || TRANSLATE(s USING \"UTF-8\"), CONVERT(CONVERT(s USING utf_8) "
                   "USING utf8) FROM t"),
              (Rows{{"h\xC3\xA9h\xC3\xA9", "h\xC3\xA9"}}));
    EXPECT_EQ(rows("SELECT CONVERT(s USING latin1) FROM t"),
              (Rows{{"error 42000: the conversion latin1 of CONVERT ... USING is not part of this server's SQL"}}));
    // A write through a view needs an INSTEAD OF trigger, which a view WITH CHECK OPTION
    // takes none of: no row outside it is written through it.
    run("CREATE VIEW v AS SELECT id, s FROM t WHERE id > 0 WITH CASCADED CHECK OPTION");
    run("CREATE VIEW w AS SELECT id FROM t WITH CHECK OPTION");
    run("CREATE VIEW x AS SELECT id FROM t WHERE id > 0");
    EXPECT_EQ(rows("SELECT id FROM v"), (Rows{{"1"}}));
    for (const char* write : {"INSERT INTO v VALUES (0, 'x')", "UPDATE v SET id = 0", "DELETE FROM w",
                              "CREATE TRIGGER tv INSTEAD OF INSERT ON PUB.V BEGIN INSERT INTO t (id) VALUES (0); END",
                              "CREATE TRIGGER tw INSTEAD OF DELETE ON w BEGIN DELETE FROM t; END"}) {
        SCOPED_TRACE(write);
        EXPECT_LT(c.exec(write), 0);
        EXPECT_EQ(state(c.ca), "42000");
    }
    EXPECT_NE(message(c.ca).find("a view made WITH CHECK OPTION"), std::string::npos) << message(c.ca);
    run("CREATE TRIGGER tx INSTEAD OF INSERT ON x BEGIN INSERT INTO t (id) VALUES (new.id); END");
    run("INSERT INTO x VALUES (0)");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM t"), (Rows{{"2"}}));
    run("CREATE INDEX ix ON PUB.t (s)");
    run("CREATE UNIQUE INDEX PUB.iy ON PUB.t (id)");
    EXPECT_EQ(rows("SELECT IDXNAME FROM SYSPROGRESS.SYSINDEXES WHERE TBL = 't' ORDER BY 1"), (Rows{{"ix"}, {"iy"}}));
}

TEST_F(Esql92Forms, TruncateAndTranslate) {
    run("CREATE TABLE n (d NUMERIC(10, 2), f FLOAT, r REAL, i INTEGER)");
    run("INSERT INTO n VALUES (-123.45, 2.675, 2.3, -17)");
    const struct {
        const char* expr;
        const char* want;
    } cases[] = {
        {"truncate(d, 1) FROM n", "-123.40"},   // exact, as NUMERIC(10, 2)
        {"truncate(d, -2) FROM n", "-100.00"},
        {"truncate(123456789012345678.123456789012, 5) FROM n", "123456789012345678.123450000000"},   // no double
        {"truncate(f, 2) FROM n", "2.67"},
        {"truncate(r, 1) FROM n", "2.3"},
        {"truncate(i, -1) FROM n", "-10"},
        {"truncate(i, 3) FROM n", "-17"},
        {"truncate(NULL, 1) FROM n", "NULL"},
        {"translate('bob', 'bo', 'xy') FROM n", "xyx"},
        {"translate('h\xC3\xA9h', '\xC3\xA9h', 'E') FROM n", "hEh"},   // past the end of to: kept
        {"translate('abc', NULL, 'x') FROM n", "NULL"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.expr);
        Rows r = rows(std::string("SELECT ") + k.expr);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0][0], k.want);
    }
    EXPECT_EQ(rows("SELECT truncate('x', 1) FROM n")[0][0].substr(0, 12), "error 22018:");
}

// name LIKE 'BOB' finds what name = 'BOB' finds, on every collation: binary VARCHAR, blank-
// padded CHARACTER, the catalog's case-blind names, an expression.
TEST_F(Esql92Forms, LikeComparesByTheCollationOfItsOperand) {
    run("CREATE TABLE p (id INTEGER, v VARCHAR(10), c CHARACTER(5))");
    run("INSERT INTO p VALUES (1, 'bob', 'bob'), (2, 'BOB', 'BOB'), (3, 'a%b', 'a_b'), (4, NULL, NULL), "
        "(5, 'h\xC3\xA9h', 'h')");
    const struct {
        const char* where;
        Rows want;
    } cases[] = {
        {"v LIKE 'BOB'", {{"2"}}},
        {"v = 'BOB'", {{"2"}}},
        {"c LIKE 'b_b'", {{"1"}}},
        {"v NOT LIKE 'b%'", {{"2"}, {"3"}, {"5"}}},
        {"upper(v) LIKE 'BOB'", {{"1"}, {"2"}}},
        {"v LIKE 'a\\%b' ESCAPE '\\'", {{"3"}}},
        {"v LIKE '%' || 'b'", {{"1"}, {"3"}}},
        {"v LIKE NULL", {}},
        {"v LIKE 'b%' ESCAPE NULL", {}},   // a NULL escape character: unknown, NOT too
        {"v NOT LIKE 'b%' ESCAPE NULL", {}},
        {"v NOT LIKE 'b!%' ESCAPE (SELECT MAX('!') FROM p)", {{"1"}, {"2"}, {"3"}, {"5"}}},
        {"v LIKE 'h_h'", {{"5"}}},   // one character of two bytes
        {"v LIKE '%\xC3\xA9%'", {{"5"}}},
        {"EXISTS (SELECT * FROM SYSPROGRESS.SYSTABLES WHERE TBL LIKE 'P' AND TBL = 'P') AND id = 1", {{"1"}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.where);
        EXPECT_EQ(rows(std::string("SELECT id FROM p WHERE ") + k.where + " ORDER BY id"), k.want);
    }
    EXPECT_EQ(rows("SELECT id FROM p WHERE v LIKE 'a' ESCAPE 'xy'")[0][0].substr(0, 12), "error 22019:");
}

TEST_F(Esql92Forms, TimestampWithTimeZoneIsACharacterColumnOfItsName) {
    run("CREATE TABLE z (id INTEGER, a TIMESTAMP WITH TIME ZONE, b timestamp with timezone)");
    run("INSERT INTO z VALUES (1, '2024-02-29 13:45:30.123+05:30', '2024-02-29 13:45:30 -08:00')");
    for (const char* bad : {"'2024-02-30 13:45:30+05:30'", "'2024-02-29 13:45:30'", "'2024-02-29 13:45:30+15:00'"}) {
        SCOPED_TRACE(bad);
        EXPECT_LT(c.exec(std::string("INSERT INTO z (id, a) VALUES (2, ") + bad + ")"), 0);
        EXPECT_EQ(state(c.ca), "22007");
    }
    EXPECT_EQ(rows("SELECT COLTYPE, WIDTH FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'z' AND COL <> 'id' ORDER BY 1"),
              (Rows{{"timestamp with timezone", "2000"}, {"timestamp with timezone", "2000"}}));
    EXPECT_EQ(described("SELECT a FROM z", 1), (std::pair<int32_t, uint32_t>{ESQL_CHARACTER, 2000}));
    EXPECT_EQ(rows("SELECT id FROM z WHERE a = '2024-02-29 13:45:30.123+05:30'"), (Rows{{"1"}}));
}

// A scalar subquery is described by its type, an aggregate's and a correlated one's too; so
// are the rewritten predicates.
TEST_F(Esql92Forms, SubqueriesAndRewrittenPredicatesAreDescribedByTheirType) {
    run("CREATE TABLE s (id INTEGER, n NUMERIC(10, 2), d DATE)");
    const struct {
        const char* item;
        int32_t type;
    } cases[] = {
        {"(SELECT MAX(id) FROM s)", ESQL_INTEGER},
        {"(SELECT COUNT(*) FROM s)", ESQL_INTEGER},
        {"(SELECT MIN(d) FROM s)", ESQL_DATE},
        {"(SELECT SUM(n) FROM s)", ESQL_NUMERIC},
        {"(SELECT MAX(u.id) FROM s u WHERE u.id < s.id)", ESQL_INTEGER},
        {"(SELECT (SELECT MAX(d) FROM s) FROM s u WHERE u.id = s.id)", ESQL_DATE},
        {"id > ALL (SELECT id FROM s)", ESQL_INTEGER},
        {"d LIKE '2%'", ESQL_INTEGER},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.item);
        EXPECT_EQ(described(std::string("SELECT ") + k.item + " FROM s", 1).first, k.type);
    }
}

}  // namespace

namespace {

// convert(SQL_<text type>, v), as the agent writes {fn CONVERT}: a date, time or timestamp of
// a table's or a view's column, of a function or of a conversion in ODBC's form, bytes as
// hexadecimal digits, anything else as its text.
TEST_F(Esql92Forms, ConversionsToTextAreInOdbcForm) {
    run("CREATE TABLE w (id INTEGER, d DATE, tm TIME, ts TIMESTAMP, b VARBINARY(4), s VARCHAR(12))");
    run("INSERT INTO w VALUES (1, '2024-02-29', '13:45:30', '2024-02-29 13:45:30.5', '0aff', '2024/02/29')");
    run("CREATE VIEW wv AS SELECT d AS day, ts FROM w");
    const struct {
        const char* expr;
        const char* want;
    } cases[] = {
        {"convert(SQL_CHAR, d) FROM w", "2024-02-29"},
        {"convert(SQL_WVARCHAR, w.ts) FROM w", "2024-02-29 13:45:30.500"},
        {"convert(SQL_LONGVARCHAR, tm) FROM w", "13:45:30"},
        {"convert(SQL_VARCHAR, day) FROM wv", "2024-02-29"},
        {"convert(SQL_WCHAR, convert(SQL_TIMESTAMP, '2024-01-02 03:04:05')) FROM w", "2024-01-02 03:04:05.000"},
        {"convert(SQL_CHAR, b) FROM w", "0AFF"},
        {"convert(SQL_CHAR, s) FROM w", "2024/02/29"},   // a text that looks like a date stays
        {"convert(SQL_CHAR, id) FROM w", "1"},
        {"convert(SQL_BIGINT, 2.5) FROM w", "2"},
        {"convert(SQL_BIGINT, -123.45) FROM w", "-123"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.expr);
        Rows r = rows(std::string("SELECT ") + k.expr);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0][0], k.want);
    }
}

}  // namespace
