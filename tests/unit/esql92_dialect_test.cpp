// The server's SQL dialect on the SQLite back-end of the ESQL-92 client stand-in: the scalar
// functions and DECODE that the driver's escape translation emits, convert(SQL_xxx, v), TOP n, OFFSET ... FETCH,
// NULLs sorting above every value, the date and time literal forms, and the agent's catalog
// queries over SYSPROGRESS and the PUB meta tables.
#include <ctime>

#include "platform/esql92/sqlite_internal.h"
#include "tests/unit/esql92_fixture.h"
#include "tests/unit/verb_cases.h"

namespace {

using namespace esqltest;

// Fixture for the dialect and catalog tests: each test gets its own temporary database file and
// one connection to it. Esql92Catalog builds on it, so its tests use the same connection and the
// same value() helper.
class Esql92Dialect : public ::testing::Test {
protected:
    // Only checks the connect made by the member initializer. A failed connect stops the test here
    // with the SQLCA text, before any case runs on a connection that has no database.
    void SetUp() override { ASSERT_EQ(c.rc, 0) << message(c.ca); }

    // The single value of a one-row, one-column query.
    std::string value(const std::string& expr) {
        // The expression goes into a SELECT with no FROM, so it must stand on its own as a select
        // list, e.g. "ucase('abc')" runs as "SELECT ucase('abc')".
        Rows r = c.query("SELECT " + expr);
        // A failure is returned as text instead of being asserted, so a case table compares it
        // with the expected value and a mismatch prints the SQLSTATE and message next to the
        // expression.
        if (c.rc != 0)
            return "error " + state(c.ca) + ": " + message(c.ca);
        // "?" stands for any shape other than one row of one column, e.g. no rows or two columns.
        // No case expects it, so such a result always fails its comparison.
        return r.size() == 1 && r[0].size() == 1 ? r[0][0] : "?";
    }

    // f is declared before c and members are built in declaration order, so the file's target
    // exists when c connects. Swapping the two lines would connect through a TempDb not yet
    // constructed.
    TempDb f;
    // The connection name carries the running test's name, e.g. "dialect-ScalarFunctions", so each
    // test's connection gets its own name.
    Conn c{f.target(), "dialect-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// Each case is an expression and the text value() must give back. A null result reads as the text
// "NULL", as in concat('ab', NULL) and year(NULL).
TEST_F(Esql92Dialect, ScalarFunctions) {
    // expr is a std::string, not a literal, because the db_name() case is built at run time from
    // the base name of the temporary file's path.
    struct Case {
        std::string expr;
        const char* expect;
    } cases[] = {
        {"ucase('abc')", "ABC"},
        {"lcase('AbC')", "abc"},
        {"repeat(' ', (3)) || '|'", "   |"},
        {"repeat('ab', 3)", "ababab"},
        {"concat('ab', 'cd')", "abcd"},
        {"concat('ab', NULL)", "NULL"},
        {"left('h\xC3\xA9llo', 2)", "h\xC3\xA9"},
        {"right('hello', 3)", "llo"},
        {"right('hello', 9)", "hello"},
        {"insert('abcdef', 2, 3, 'XY')", "aXYef"},
        {"locate('l', 'hello')", "3"},
        {"locate('l', 'hello', 4)", "4"},
        {"locate('z', 'hello')", "0"},
        {"ascii('A')", "65"},
        {"char(65)", "A"},
        {"length('h\xC3\xA9llo')", "5"},
        {"substr('hello', 2, 3)", "ell"},
        {"ltrim('  a') || rtrim('b  ') || '|'", "ab|"},
        {"replace('aXa', 'X', 'b')", "aba"},
        {"abs(-3)", "3"},
        {"mod(7, 3)", "1"},
        {"power(2, 10)", "1024"},
        {"sqrt(16)", "4"},
        {"round(2.567, 2)", "2.570"},   // the type of its argument
        {"floor(2.5)", "2"},
        {"ceiling(2.1)", "3"},
        {"sign(-4)", "-1"},
        {"pi()", "3.14159265358979"},
        {"log10(1000)", "3"},
        {"exp(0)", "1"},
        {"degrees(pi())", "180"},
        {"ifnull(NULL, 5)", "5"},
        {"rand(1) < 1", "1"},
        {"year('2012/03/04')", "2012"},
        {"month('2012-03-04')", "3"},
        {"dayofmonth('2012/03/04 05:06:07:000')", "4"},
        {"dayofweek('2012/03/04')", "1"},
        {"dayname('2012/03/04')", "Sunday"},
        {"monthname('2012/03/04')", "March"},
        {"dayofyear('2012/03/04')", "64"},
        {"week('2012/03/04')", "10"},
        {"week('2011/01/01')", "1"},
        {"quarter('2012/08/01')", "3"},
        {"hour('05:06:07')", "5"},
        {"minute('2012/03/04 05:06:07:000')", "6"},
        {"second('05:06:07')", "7"},
        {"year(NULL)", "NULL"},
        {"user()", "alice"},
        {"db_name() = '" + f.path().substr(f.path().rfind('/') + 1) + "'", "1"},
        {"length(systimestamp) = 23 AND length(now()) = 23", "1"},
        {"length(systime) = 8 AND length(curtime()) = 8", "1"},
        {"CAST(curdate() AS VARCHAR(10)) LIKE '____/__/__'", "1"},
        {"CAST(CURRENT_DATE AS VARCHAR(10)) LIKE '____/__/__'", "1"},
    };
    // EXPECT_EQ does not stop the loop, so every case runs. The streamed expression names each
    // case that fails.
    for (const Case& k : cases)
        EXPECT_EQ(value(k.expr), k.expect) << k.expr;

    // Today, in the server's form.
    std::time_t now = std::time(nullptr);
    // localtime_r fills lt with the local calendar date, which is the date the server's sysdate is
    // expected to give in this process.
    std::tm lt;
    localtime_r(&now, &lt);
    // "%Y-%m-%d" gives 10 characters plus the NUL for any four-digit year, so 16 bytes leave room
    // to spare.
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &lt);
    // sysdate is read once, between the two clock reads, so the second read below can only be
    // later than the server's answer.
    std::string got = value("sysdate");
    // If the dates differ, the clock is read again. For example, a first read at 23:59:59 on
    // 2012-03-04 gives "2012-03-04"; if the server answers "2012-03-05", the second read also
    // gives "2012-03-05" and the test passes. A real mismatch still fails.
    if (got != today) {   // a test run across midnight
        now = std::time(nullptr);
        localtime_r(&now, &lt);
        std::strftime(today, sizeof today, "%Y-%m-%d", &lt);
    }
    // Selected alone, sysdate reads in the dashed form. Cast to VARCHAR on the next line, it takes
    // the slash form that each underscore of the LIKE pattern matches one character of.
    EXPECT_EQ(got, today);
    EXPECT_EQ(value("CAST(sysdate AS VARCHAR(10)) LIKE '____/__/__'"), "1");
}

// DECODE returns the result that follows the first matching search value, else the trailing
// default. With no default left over, as in DECODE(9, 1, 'a'), it gives NULL. The text '5' matches
// the number 5.
TEST_F(Esql92Dialect, DecodeConvertAndTop) {
    // These are plain literals, unlike ScalarFunctions, where one case is built at run time.
    struct Case {
        const char* expr;
        const char* expect;
    } cases[] = {
        {"DECODE(2, 1, 'a', 2, 'b', 'c')", "b"},
        {"DECODE(9, 1, 'a', 2, 'b', 'c')", "c"},
        {"DECODE(9, 1, 'a')", "NULL"},
        {"DECODE(NULL, NULL, 'n', 'x')", "n"},
        {"DECODE('5', 5, 'y', 'n')", "y"},
        {"DECODE('U ', 'U ', 0, 'D ', 1)", "0"},
        {"convert(SQL_CHAR, 12)", "12"},
        {"convert(SQL_VARCHAR, 1.5)", "1.5"},
        {"convert(SQL_INTEGER, '42')", "42"},
        {"convert(SQL_SMALLINT, convert(SQL_CHAR, 7))", "7"},
        {"convert(SQL_DATE, '2012/03/04 05:06:07:000')", "2012-03-04"},
        {"convert(SQL_TIME, '2012/03/04 05:06:07:000')", "05:06:07"},
        {"convert(SQL_TIMESTAMP, '2012/03/04')", "2012-03-04 00:00:00.000"},
        {"convert(SQL_VARBINARY, 'ab')", "6162"},
        {"convert(SQL_DOUBLE, '2.5')", "2.5"},
        {"convert(SQL_DECIMAL, '1.5')", "1.5000000000"},
    };
    // The convert cases show each target type's reading: SQL_VARBINARY of 'ab' reads as the hex
    // "6162", SQL_DECIMAL keeps ten decimals, and SQL_TIMESTAMP of a bare date adds a zero time.
    for (const Case& k : cases)
        EXPECT_EQ(value(k.expr), k.expect) << k.expr;

    // The ids 1 to 4 carry a, b, b, c. The repeated 'b' gives DISTINCT something to remove, and
    // the order by id is fixed for OFFSET.
    ASSERT_EQ(c.exec("CREATE TABLE t (id INTEGER, v VARCHAR(5))"), 0);
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'b'), (4, 'c')"), 0);
    // TOP 2 with a descending order keeps the two highest ids, 4 then 3, so the limit applies
    // after the ORDER BY.
    EXPECT_EQ(c.query("SELECT TOP 2 id FROM t ORDER BY id DESC"), (Rows{{"4"}, {"3"}}));
    // DISTINCT stands before TOP in the select list. The distinct values a, b, c are ordered and
    // cut to two.
    EXPECT_EQ(c.query("SELECT DISTINCT TOP 2 v FROM t ORDER BY v"), (Rows{{"a"}, {"b"}}));
    // TOP inside a derived table limits only that subquery. The outer query reads its single row,
    // id 1 with 'a'.
    EXPECT_EQ(c.query("SELECT * FROM (SELECT TOP 1 id, v FROM t ORDER BY id) x"), (Rows{{"1", "a"}}));
    // A TOP in an IN subquery, and a trailing semicolon, are both taken. Ids 1, 2 and 3 are kept,
    // and all three match, so the count is 3.
    EXPECT_EQ(c.query("SELECT count(*) FROM t WHERE id IN (SELECT TOP 3 id FROM t ORDER BY id);"), (Rows{{"3"}}));
    // The descending order is 4, 3, 2, 1. OFFSET 1 skips the 4, and FETCH NEXT 2 takes 3 and 2.
    EXPECT_EQ(c.query("SELECT id FROM t ORDER BY id DESC OFFSET 1 ROWS FETCH NEXT 2 ROWS ONLY"), (Rows{{"3"}, {"2"}}));
    // ROW and FIRST are taken as well as ROWS and NEXT. Ordering by v then id gives 1, 2, 3, 4;
    // skipping three leaves 4.
    EXPECT_EQ(c.query("SELECT id FROM t ORDER BY v, id OFFSET 3 ROW FETCH FIRST 1 ROW ONLY"), (Rows{{"4"}}));
    // An offset past the four rows gives an empty result, not an error.
    EXPECT_EQ(c.query("SELECT id FROM t ORDER BY id OFFSET 9 ROWS FETCH NEXT 2 ROWS ONLY"), (Rows{}));
}

// NULLs sort above every value, as the agent reports: each ORDER BY item gets NULLS LAST
// ascending and NULLS FIRST descending, wherever the clause stands and however it ends.
TEST(Esql92Translate, OrderByItemsSortNullsHigh) {
    // Only text is compared here: each statement goes through the translation alone, with no
    // database. Each expected string is exactly what must be sent on.
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT a FROM t ORDER BY a", "SELECT a FROM t ORDER BY a NULLS LAST"},
        {"SELECT a FROM t ORDER BY a ASC;", "SELECT a FROM t ORDER BY a ASC NULLS LAST;"},
        {"SELECT a FROM t order by a desc", "SELECT a FROM t order by a desc NULLS FIRST"},
        {"SELECT a FROM t ORDER BY a, b DESC, coalesce(c, d) ASC",
         "SELECT a FROM t ORDER BY a NULLS LAST, b DESC NULLS FIRST, coalesce(c, d) ASC NULLS LAST"},
        {"SELECT v FROM t ORDER BY v COLLATE NOCASE DESC, w COLLATE NOCASE",
         "SELECT v FROM t ORDER BY v COLLATE NOCASE DESC NULLS FIRST, w COLLATE NOCASE NULLS LAST"},
        {"SELECT a, b FROM t ORDER BY 2 DESC, 1", "SELECT a, b FROM t ORDER BY 2 DESC NULLS FIRST, 1 NULLS LAST"},
        {"SELECT a FROM t ORDER BY CASE WHEN a > 0 THEN 1 ELSE 0 END DESC",
         "SELECT a FROM t ORDER BY CASE WHEN a > 0 THEN 1 ELSE 0 END DESC NULLS FIRST"},
        // The words follow the parenthesis the translation adds around a CAST.
        {"SELECT d FROM t ORDER BY CAST(d AS DATE)", "SELECT d FROM t ORDER BY esql_date(CAST(d AS DATE TEXT)) NULLS LAST"},
        {"SELECT * FROM (SELECT a FROM t ORDER BY a DESC) x ORDER BY a",
         "SELECT * FROM (SELECT a FROM t ORDER BY a DESC NULLS FIRST) x ORDER BY a NULLS LAST"},
        {"SELECT count(*) FROM t WHERE a IN (SELECT a FROM u ORDER BY b, c DESC ) AND b > 0",
         "SELECT count(*) FROM t WHERE a IN (SELECT a FROM u ORDER BY b NULLS LAST, c DESC NULLS FIRST ) AND b > 0"},
        {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 DESC",
         "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 DESC NULLS FIRST"},
        // TOP's LIMIT lands after the words, at the end or before the closing parenthesis.
        {"SELECT TOP 5 a FROM t ORDER BY a", "SELECT  a FROM t ORDER BY a NULLS LAST LIMIT 5"},
        {"SELECT TOP 5 a FROM t ORDER BY a DESC;", "SELECT  a FROM t ORDER BY a DESC NULLS FIRST LIMIT 5;"},
        {"SELECT * FROM (SELECT TOP 1 a FROM t ORDER BY a DESC) x",
         "SELECT * FROM (SELECT  a FROM t ORDER BY a DESC NULLS FIRST LIMIT 1) x"},
        // The clause ends at LIMIT, OFFSET and FOR; an item naming its NULLS keeps them.
        {"SELECT a FROM t ORDER BY a LIMIT 3 OFFSET 1", "SELECT a FROM t ORDER BY a NULLS LAST LIMIT 3 OFFSET 1"},
        {"SELECT a FROM t ORDER BY a DESC FOR UPDATE", "SELECT a FROM t ORDER BY a DESC NULLS FIRST FOR UPDATE"},
        {"SELECT a FROM t ORDER BY a NULLS FIRST, b DESC NULLS LAST, c",
         "SELECT a FROM t ORDER BY a NULLS FIRST, b DESC NULLS LAST, c NULLS LAST"},
        // Windows: the clause ends at the window's parenthesis or its frame.
        {"SELECT row_number() OVER (PARTITION BY a ORDER BY b DESC) FROM t",
         "SELECT row_number() OVER (PARTITION BY a ORDER BY b DESC NULLS FIRST) FROM t"},
        {"SELECT sum(a) OVER (ORDER BY b ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) FROM t",
         "SELECT sum(a) OVER (ORDER BY b NULLS LAST ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) FROM t"},
        {"SELECT a FROM t ORDER BY rows", "SELECT a FROM t ORDER BY rows NULLS LAST"},
        // Nothing that only looks like the clause.
        {"SELECT 'ORDER BY a' FROM t WHERE \"ORDER\" = 1", "SELECT 'ORDER BY a' FROM t WHERE \"ORDER\" = 1"},
    };
    // A fresh Translation and Outcome for each case, so nothing from one statement carries into
    // the next.
    for (const Case& k : cases) {
        esql::lite::Translation tr;
        esql::Outcome o;
        // translate must report success for every case. The rewritten text is then read from
        // tr.sql.
        ASSERT_TRUE(esql::lite::translate(k.sql, tr, o, 32)) << k.sql;
        // The comparison is exact to the character. The double blank left where "TOP n" was taken
        // out is part of what each TOP case expects.
        EXPECT_EQ(tr.sql, k.want) << k.sql;
    }
}

// The server finds a statement's verb past comments and parentheses, where its vetting
// gives the statement its form and where the translation classifies it.
TEST(Esql92Translate, VerbPastCommentsAndParentheses) {
    // Each case in kVerbCases gives a statement text and whether it is a query. Two separate paths
    // must agree with it: the form vetText sets, and the kind translate sets.
    for (const verbtest::VerbCase& c : verbtest::kVerbCases) {
        // form starts at None, so a text that vetText leaves unclassified does not count as a
        // query.
        esql::lite::StatementForm form = esql::lite::StatementForm::None;
        // The return value of vetText is not looked at. Only the form it sets is checked, with
        // default Vetting options.
        esql::lite::vetText(c.text, form, esql::lite::Vetting{});
        EXPECT_EQ(form == esql::lite::StatementForm::Query, c.select) << c.text;
        esql::lite::Translation tr;
        esql::Outcome o;
        ASSERT_TRUE(esql::lite::translate(c.text, tr, o, 32)) << c.text;
        EXPECT_EQ(tr.kind == esql::lite::StatementKind::Query, c.select) << c.text;
    }
}

// SQLite takes no parentheses around a whole query nor around the queries a set operation
// joins: a plain query loses them, any other becomes a query of its own in FROM, wherever
// the query expression stands.
TEST(Esql92Translate, ParenthesizedQueriesOfSetOperations) {
    // A parenthesis that is dropped becomes a blank, e.g. "((SELECT a FROM t));" gives "  SELECT a
    // FROM t  ;" of the same length. A query that cannot lose its parentheses is wrapped as
    // "SELECT * FROM (...)" instead.
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"(SELECT a FROM t)", " SELECT a FROM t "},
        {"((SELECT a FROM t));", "  SELECT a FROM t  ;"},
        {"(SELECT a FROM t) UNION (SELECT b FROM u)", " SELECT a FROM t  UNION  SELECT b FROM u "},
        {"/* x */ (SELECT a FROM t) UNION ALL(SELECT b FROM u) ORDER BY 1",
         "/* x */  SELECT a FROM t  UNION ALL SELECT b FROM u  ORDER BY 1 NULLS LAST"},
        {"SELECT a FROM t EXCEPT (SELECT b FROM u UNION SELECT c FROM v)",
         "SELECT a FROM t EXCEPT SELECT * FROM (SELECT b FROM u UNION SELECT c FROM v)"},
        {"((SELECT a FROM t) UNION (SELECT b FROM u)) INTERSECT (SELECT c FROM v ORDER BY c)",
         "SELECT * FROM ( SELECT a FROM t  UNION  SELECT b FROM u ) INTERSECT SELECT * FROM (SELECT c FROM v ORDER "
         "BY c NULLS LAST)"},
        // TOP limits its own query, not the whole.
        {"(SELECT TOP 1 a FROM t) UNION (SELECT b FROM u)", "SELECT * FROM (SELECT  a FROM t LIMIT 1) UNION  SELECT b FROM u "},
        // A scalar subquery stays one, and so does a parenthesis that holds no query.
        {"SELECT (SELECT 1) UNION SELECT 2", "SELECT (SELECT 1) UNION SELECT 2"},
        {"SELECT a FROM t WHERE a IN (SELECT b FROM u)", "SELECT a FROM t WHERE a IN (SELECT b FROM u)"},
        {"SELECT 1 UNION (2)", "SELECT 1 UNION (2)"},
        // Wherever a query may stand: a subquery, a derived table, a view's query, an INSERT's.
        {"SELECT a FROM t WHERE a IN ((SELECT b FROM u) UNION (SELECT c FROM v))",
         "SELECT a FROM t WHERE a IN ( SELECT b FROM u  UNION  SELECT c FROM v )"},
        {"SELECT x.a FROM ((SELECT a FROM t) EXCEPT (SELECT b FROM u ORDER BY b)) x",
         "SELECT x.a FROM ( SELECT a FROM t  EXCEPT SELECT * FROM (SELECT b FROM u ORDER BY b NULLS LAST)) x"},
        {"CREATE VIEW pv AS (SELECT TOP 1 a FROM t) UNION (SELECT b FROM u)",
         "CREATE VIEW pv AS SELECT * FROM (SELECT  a FROM t LIMIT 1) UNION  SELECT b FROM u "},
        {"INSERT INTO u (k) (SELECT a FROM t) UNION (SELECT b FROM u)",
         "INSERT INTO u (k)  SELECT a FROM t  UNION  SELECT b FROM u "},
        {"CREATE TABLE c AS (SELECT a FROM t) UNION (SELECT b FROM u)",
         "CREATE TABLE c AS  SELECT a FROM t  UNION  SELECT b FROM u "},
        {"WITH w AS ((SELECT a FROM t)) SELECT a FROM w WHERE EXISTS ((SELECT 1 FROM u))",
         "WITH w AS ( SELECT a FROM t ) SELECT a FROM w WHERE EXISTS ( SELECT 1 FROM u )"},
        // A subquery in an expression or a list keeps its parentheses.
        {"SELECT coalesce((SELECT 1), 2), ((SELECT 1) || 'x') FROM t WHERE a IN ((1), (2))",
         "SELECT coalesce((SELECT 1), 2), ((SELECT 1) || 'x') FROM t WHERE a IN ((1), (2))"},
    };
    // Same check as the ORDER BY cases: translation alone, exact text. The ORDER BY items in these
    // cases still gain their NULLS words.
    for (const Case& k : cases) {
        esql::lite::Translation tr;
        esql::Outcome o;
        ASSERT_TRUE(esql::lite::translate(k.sql, tr, o, 32)) << k.sql;
        EXPECT_EQ(tr.sql, k.want) << k.sql;
    }
}

// Arithmetic that may be exact becomes the exact functions, by precedence; integer
// literals alone, and operands bound tighter by ||, % or COLLATE, stay SQLite's.
TEST(Esql92Translate, ArithmeticBecomesExactFunctions) {
    // The expected texts show precedence in the nesting: a + b * c - d / 2 becomes
    // esql_sub(esql_add(a, esql_mul(b, c)), esql_div(d, 2)). Decimal literals are wrapped as
    // esql_exact strings, and float literals like 3e0 are left alone.
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT a + 1 FROM t", "SELECT esql_add(a , 1) FROM t"},
        {"SELECT a + b * c - d / 2 FROM t", "SELECT esql_sub(esql_add(a , esql_mul(b , c)) , esql_div(d , 2)) FROM t"},
        {"SELECT a - b - c FROM t", "SELECT esql_sub(esql_sub(a , b) , c) FROM t"},
        // No blank between an operand and its operator: each side closes before the comma.
        {"SELECT ?+?*?-?/-a FROM t", "SELECT esql_sub(esql_add(?,esql_mul(?,?)),esql_div(?,esql_neg(a))) FROM t"},
        {"SELECT a*b*c*d FROM t", "SELECT esql_mul(esql_mul(esql_mul(a,b),c),d) FROM t"},
        {"SELECT (a + b) * -c FROM t", "SELECT esql_mul((esql_add(a , b)) , esql_neg(c)) FROM t"},
        {"SELECT -a, - 1.5, 1 + 1, 2 * 3e0 FROM t", "SELECT esql_neg(a), - 1.5, 1 + 1, 2 * 3e0 FROM t"},
        {"SELECT 0.1 + 0.2, a - -0.01 FROM t",
         "SELECT esql_add(esql_exact('0.1') , esql_exact('0.2')), esql_sub(a , esql_exact('-0.01')) FROM t"},
        {"SELECT abs(a * 2) + t.b FROM t", "SELECT esql_add(abs(esql_mul(a , 2)) , t.b) FROM t"},
        {"UPDATE t SET n = n + ? WHERE k = ? - 1", "UPDATE t SET n = esql_add(n , ?) WHERE k = esql_sub(? , 1)"},
        {"SELECT CAST(n + 1 AS NUMERIC(38,4)), CAST(n AS DECIMAL) FROM t",
         "SELECT esql_cast_numeric(esql_add(n , 1) , 38, 4), esql_cast_numeric(n ) FROM t"},
        {"SELECT a || b + c, a % b + c, a + b % c, a COLLATE x + 1 FROM t",
         "SELECT a || b + c, a % b + c, a + b % c, a COLLATE x + 1 FROM t"},
        {"SELECT CASE WHEN a > 0 THEN a * 2 END + 1 FROM t",
         "SELECT CASE WHEN a > 0 THEN esql_mul(a , 2) END + 1 FROM t"},
        {"SELECT a FROM t ORDER BY a + 1 DESC", "SELECT a FROM t ORDER BY esql_add(a , 1) DESC NULLS FIRST"},
        {"SELECT CAST(d AS DATE) + 1 FROM t", "SELECT esql_add(esql_date(CAST(d AS DATE TEXT)) , 1) FROM t"},
        {"CREATE TABLE t (a INTEGER DEFAULT 1.5 + 1)",
         "CREATE TABLE t (a INTEGER DEFAULT 1.5 + 1, CONSTRAINT esql_guard CHECK (esql_guard('#<id> I', a)))"},
    };
    // The same translation check as above, with one extra step for the random guard id.
    for (const Case& k : cases) {
        esql::lite::Translation tr;
        esql::Outcome o;
        ASSERT_TRUE(esql::lite::translate(k.sql, tr, o, 32)) << k.sql;
        // A guard's id is drawn at random.
        const size_t id = tr.sql.find("esql_guard('#");
        // Only statements that carry a guard have an id to mask. For all others the text is
        // compared unchanged.
        if (id != std::string::npos)
            tr.sql.replace(id + 13, 12, "<id>");
        EXPECT_EQ(tr.sql, k.want) << k.sql;
    }
}

// On real data: ascending puts NULLs last, descending first, in every place a clause can be.
TEST_F(Esql92Dialect, NullsSortAboveEveryValue) {
    // The two NULLs sit at ids 2 and 4, between the values 'b', 'a' and 'c', so only the sort can
    // bring them together at one end.
    ASSERT_EQ(c.exec("CREATE TABLE n (id INTEGER, v VARCHAR(5))"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO n VALUES (1, 'b'), (2, NULL), (3, 'a'), (4, NULL), (5, 'c')"), 0) << message(c.ca);
    // up is the ascending order and down its reverse. The queries below are grouped by which one
    // they must give.
    const Rows up{{"a"}, {"b"}, {"c"}, {"NULL"}, {"NULL"}};
    const Rows down{{"NULL"}, {"NULL"}, {"c"}, {"b"}, {"a"}};
    EXPECT_EQ(c.query("SELECT v FROM n ORDER BY v"), up);
    EXPECT_EQ(c.query("SELECT v FROM n ORDER BY 1 ASC"), up);
    // COLLATE between the item and DESC still leaves the NULLs first.
    EXPECT_EQ(c.query("SELECT v FROM n ORDER BY v COLLATE NOCASE DESC"), down);
    // The NULLs lead whatever the secondary key. Both NULL rows have v NULL, so the output is the
    // same whichever comes first.
    EXPECT_EQ(c.query("SELECT v FROM n ORDER BY v DESC, id"), down);
    // With id descending as the tie-break, the two NULL rows come as 4 then 2.
    EXPECT_EQ(c.query("SELECT v, id FROM n ORDER BY v DESC, id DESC"),
              (Rows{{"NULL", "4"}, {"NULL", "2"}, {"c", "5"}, {"b", "1"}, {"a", "3"}}));
    // The limit is applied after the NULL ordering: the first two rows of v DESC, id are the NULL
    // rows, ids 2 then 4.
    EXPECT_EQ(c.query("SELECT TOP 2 id FROM n ORDER BY v DESC, id"), (Rows{{"2"}, {"4"}}));
    // Ascending, the NULLs come last, so a limit of four takes a, b, c and only one NULL.
    EXPECT_EQ(c.query("SELECT * FROM (SELECT TOP 4 v FROM n ORDER BY v) x"), (Rows{{"a"}, {"b"}, {"c"}, {"NULL"}}));
    // An ORDER BY after UNION ALL sorts the combined rows, with the NULLs from both halves placed
    // last.
    EXPECT_EQ(c.query("SELECT v FROM n WHERE id < 3 UNION ALL SELECT v FROM n WHERE id >= 3 ORDER BY 1"), up);
    // The order of NULLs is the server's: SQLite's NULLS FIRST and LAST are not its SQL.
    EXPECT_LT(c.exec("SELECT v FROM n ORDER BY v NULLS FIRST, id"), 0);
    // The whole message text is compared, not only a fragment.
    EXPECT_EQ(message(c.ca), "NULLS FIRST is not part of this server's SQL");
}

// Dates written with slashes, and timestamps with a colon before the milliseconds, are taken in.
// They read back dashed, with a period before the milliseconds.
TEST_F(Esql92Dialect, DateAndTimeLiteralForms) {
    ASSERT_EQ(c.exec("CREATE TABLE e (d DATE, t TIME, ts TIMESTAMP, created DATE DEFAULT CURRENT_DATE)"), 0)
        << message(c.ca);
    // created is left out of the column list, so both rows take the CURRENT_DATE default.
    ASSERT_EQ(c.exec("INSERT INTO e (d, t, ts) VALUES ('2012/03/04', '05:06:07', '2012/03/04 05:06:07:250'),"
                     " ('2011/12/31', '23:59:59', '2011/12/31 23:59:59:999')"),
              0);
    EXPECT_EQ(c.query("SELECT d FROM e WHERE d = '2012/03/04'"), (Rows{{"2012-03-04"}}));
    EXPECT_EQ(c.query("SELECT t FROM e WHERE d > '2012/01/01'"), (Rows{{"05:06:07"}}));
    // The bound 05:06:07:251 is one millisecond past the first row, so the comparison keeps
    // milliseconds and both rows qualify.
    EXPECT_EQ(c.query("SELECT ts FROM e WHERE ts < '2012/03/04 05:06:07:251' ORDER BY ts"),
              (Rows{{"2011-12-31 23:59:59.999"}, {"2012-03-04 05:06:07.250"}}));
    // Both rows got the default, and cast to VARCHAR it has the slash form, so the count is 2.
    EXPECT_EQ(c.query("SELECT count(*) FROM e WHERE CAST(created AS VARCHAR(10)) LIKE '____/__/__'"), (Rows{{"2"}}));
    // dayname works on a timestamp column: 2011-12-31 is a Saturday and 2012-03-04 a Sunday.
    EXPECT_EQ(c.query("SELECT year(d), dayname(ts) FROM e ORDER BY d"), (Rows{{"2011", "Saturday"}, {"2012", "Sunday"}}));
}

// The literal forms written for date and time parameters: every field at its fixed width,
// zero-padded, and a field wider than its width (never a checked value) as printf gives it.
TEST(Esql92Values, DateTimeTextIsTheServersLiteralForm) {
    using esql::DateTime;
    using esql::DtKind;
    // The DateTime fields are year, month, day, hour, minute, second and millisecond, in that
    // order. For example, {2012, 3, 4, 5, 6, 7, 250} as a Timestamp gives "2012/03/04
    // 05:06:07:250".
    struct Case {
        DateTime v;
        DtKind kind;
        const char* text;
    };
    // A Date ignores the time fields and a Time ignores the milliseconds: {0, 0, 0, 23, 59, 59,
    // 999} gives "23:59:59". Year -5 gives "-005", where the sign takes one of the four places. A
    // millisecond of 1000 prints all four digits.
    const Case cases[] = {
        {{2012, 3, 4, 0, 0, 0, 0}, DtKind::Date, "2012/03/04"},
        {{1, 1, 1, 0, 0, 0, 0}, DtKind::Date, "0001/01/01"},
        {{9999, 12, 31, 0, 0, 0, 0}, DtKind::Date, "9999/12/31"},
        {{0, 0, 0, 5, 6, 7, 0}, DtKind::Time, "05:06:07"},
        {{0, 0, 0, 23, 59, 59, 999}, DtKind::Time, "23:59:59"},
        {{2012, 3, 4, 5, 6, 7, 250}, DtKind::Timestamp, "2012/03/04 05:06:07:250"},
        {{2000, 10, 20, 0, 0, 0, 5}, DtKind::Timestamp, "2000/10/20 00:00:00:005"},
        {{12345, 1, 2, 0, 0, 0, 0}, DtKind::Date, "12345/01/02"},
        {{-5, 1, 2, 3, 4, 5, 1000}, DtKind::Timestamp, "-005/01/02 03:04:05:1000"},
    };
    for (const Case& k : cases) {
        // out is sized by kDateTimeTextMax, the bound the buffer form writes within.
        char out[esql::kDateTimeTextMax];
        // The string is built from out and the returned length n, so the test does not rely on a
        // terminating NUL.
        const size_t n = esql::formatDateTime(k.v, k.kind, out);
        EXPECT_EQ(std::string(out, n), k.text);
        // The form that returns a string must give the same text as the buffer form.
        EXPECT_EQ(esql::formatDateTime(k.v, k.kind), k.text);
    }
}

// The agent's catalog queries, with their optional parts settled for the names given.
class Esql92Catalog : public Esql92Dialect {
protected:
    // The base SetUp runs first, so the connection is checked before any schema is made.
    void SetUp() override {
        Esql92Dialect::SetUp();
        // The objects give the catalog queries something to report: a primary key, a NOT NULL
        // UNIQUE column, a numeric default, a foreign key, a descending index and a view.
        for (const char* sql : {
                 "CREATE TABLE customer (id INTEGER PRIMARY KEY, name VARCHAR(30) NOT NULL UNIQUE,"
                 " balance NUMERIC(10,2) DEFAULT 0)",
                 "CREATE TABLE orders (id INTEGER, cust INTEGER REFERENCES customer (id), placed DATE,"
                 " PRIMARY KEY (id))",
                 "CREATE INDEX ix_placed ON orders (placed DESC)",
                 "CREATE VIEW big AS SELECT * FROM customer WHERE balance > 1000",
             })
            ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
        // The commit makes this schema permanent, so a rollback inside a test, as in
        // FollowsTheSchemaWithoutRebuildingForNothing, takes back only that test's changes.
        ASSERT_EQ(c.commit(), 0);
    }

    // Types of the described result columns.
    std::vector<int32_t> types(const std::string& sql) {
        ESQL_CURHDL cur;
        std::vector<int32_t> out;
        // A failed prepare returns an empty vector, so a failure shows up as a mismatch against
        // the expected types.
        if (c.prepare(sql, cur) < 0)
            return out;
        PRO_SQLDA* da = c.describe(cur);
        // n starts at 0, so a count that cannot be read gives no types, not garbage.
        uint32_t n = 0;
        PRO_SQLDA_Get_DA_Attribute_dh_u32_t(da, ESQL_DA_COUNT, &n, nullptr);
        // Columns of the SQLDA are numbered from 1, so k runs from 1 to n inclusive.
        for (uint32_t k = 1; k <= n; ++k) {
            int32_t t = 0;
            PRO_SQLDA_Get_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, k, &t, nullptr);
            out.push_back(t);
        }
        PRO_SQLDA_Deallocate(da);
        return out;
    }
};

// The agent's column listing for the table customer, kept in one raw string so it reaches the
// server exactly as written. It goes through DECODE, CAST and the PUB meta tables in a single
// statement.
const char kColumns[] =
    R"( SELECT CAST (NULL AS VARCHAR) "TABLE_CAT", c2."_Owner" "TABLE_SCHEM", c2."_File-Name" "TABLE_NAME", c1."_Field-Name" "COLUMN_NAME", DECODE (c1."_Extent", 0, CAST (DECODE (c1."_Data-Type", 'recid', 4, "_dtype") AS SMALLINT),1) "DATA_TYPE", c1."_Fetch-type" "TYPE_NAME", c1."_Width" "COLUMN_SIZE", c1."_Width" "BUFFER_LENGTH", CAST (c1."_Decimals" AS SMALLINT) "DECIMAL_DIGITS", CAST (10 AS SMALLINT) "NUM_PREC_RADIX", CAST (DECODE ("_Mandatory", 1, 0, 0, 1) AS SMALLINT) "NULLABLE", CAST (NULL AS VARCHAR) "REMARKS", c1."_Initial" "COLUMN_DEF", CAST (0 AS SMALLINT) "SQL_DATA_TYPE", CAST (0 AS SMALLINT) "SQL_DATETIME_SUB", DECODE (c1."_Fetch-type", 'character', c1."_Width", 'char', c1."_Width", 'varchar', c1."_Width", cast (NULL as integer)) "CHAR_OCTET_LENGTH", c1."_field-rpos" "ORDINAL_POSITION", rtrim (DECODE (c1."_Mandatory", 1, 'NO', 'YES')) "IS_NULLABLE" FROM pub."_Field" c1, pub."_File" c2 WHERE c2."_File-Name" = 'customer' AND c2.rowid = c1."_File-recid" ORDER BY 2, 3, c1."_field-rpos" )";

// The rows give DATA_TYPE 4, 1 and 5 for integer, varchar and numeric. NULLABLE 0 comes from a
// mandatory column. CHAR_OCTET_LENGTH is only set for the varchar: 30 for name and NULL for the
// others.
TEST_F(Esql92Catalog, ColumnsOfATable) {
    EXPECT_EQ(c.query(kColumns),
              (Rows{{"NULL", "PUB", "customer", "id", "4", "integer", "10", "10", "0", "10", "0", "NULL", "NULL", "0",
                     "0", "NULL", "2", "NO"},
                    {"NULL", "PUB", "customer", "name", "1", "varchar", "30", "30", "0", "10", "0", "NULL", "NULL",
                     "0", "0", "30", "3", "NO"},
                    // The default, given its stored form when the table was made.
                    {"NULL", "PUB", "customer", "balance", "5", "numeric", "10", "10", "2", "10", "1", "NULL",
                     "'0.00'", "0", "0", "NULL", "4", "YES"}}))
        << message(c.ca);
    // The agent replaces these descriptions by its own (DATA_TYPE becomes SMALLINT); the
    // integer columns then arrive as wide as the elements it binds.
    EXPECT_EQ(types(kColumns),
              (std::vector<int32_t>{ESQL_VARCHAR, ESQL_VARCHAR, ESQL_VARCHAR, ESQL_VARCHAR, ESQL_INTEGER, ESQL_VARCHAR,
                                    ESQL_INTEGER, ESQL_INTEGER, ESQL_SMALLINT, ESQL_SMALLINT, ESQL_SMALLINT,
                                    ESQL_VARCHAR, ESQL_VARCHAR, ESQL_SMALLINT, ESQL_SMALLINT, ESQL_INTEGER,
                                    ESQL_INTEGER, ESQL_VARCHAR}));
    // The same query is prepared again to fetch DATA_TYPE through an element narrower than its
    // described type.
    ESQL_CURHDL cur;
    ASSERT_EQ(c.prepare(kColumns, cur), 0);
    PRO_SQLDA* da = c.describe(cur);
    // The three result rows fit in the four bound rows, so one fetch brings them all.
    auto cols = bindAll(da, 4);
    // Four int16_t elements, matching the four rows bound, zeroed so an element left unwritten
    // reads 0 and fails its check.
    int16_t dataTypes[4] = {};
    // Column 5 is DATA_TYPE. A length of 2 per element makes it an int16_t, not the four-byte
    // INTEGER the description gave, so 4, 1 and 5 must each land in two bytes.
    PRO_SQLDA_Set_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, 5, 2, nullptr);
    PRO_SQLDA_Set_Col_Attribute_void_p(da, ESQL_COL_DATA, 5, dataTypes, nullptr);
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0);
    // The fetch answers ESQL_NOT_FOUND, yet the elements hold all three values. The rows and the
    // end of the result arrive in one call.
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), ESQL_NOT_FOUND);
    EXPECT_EQ(dataTypes[0], 4);
    EXPECT_EQ(dataTypes[1], 1);
    EXPECT_EQ(dataTypes[2], 5);
    PRO_SQLDA_Deallocate(da);
}

// The PUB system tables _Field, _File, _Index and _Index-Field are listed with type S next to the
// user's tables. The expected order puts names starting with an underscore before lowercase ones,
// as byte order does.
TEST_F(Esql92Catalog, TablesSchemasAndTypes) {
    EXPECT_EQ(c.query(R"( SELECT cast (null as varchar) TABLE_CAT, "_Owner" TABLE_SCHEM, "_File-Name" TABLE_NAME, rtrim (decode("_Tbl-Type", 'S', 'SYSTEM TABLE', 'T', 'TABLE', 'V', 'VIEW')) TABLE_TYPE, cast (null as varchar) REMARKS FROM PUB."_File" WHERE "_Owner" = 'PUB' AND "_Tbl-Type" IN ('T','V','S') ORDER BY 2, 3 )"),
              (Rows{{"NULL", "PUB", "_Field", "SYSTEM TABLE", "NULL"},
                    {"NULL", "PUB", "_File", "SYSTEM TABLE", "NULL"},
                    {"NULL", "PUB", "_Index", "SYSTEM TABLE", "NULL"},
                    {"NULL", "PUB", "_Index-Field", "SYSTEM TABLE", "NULL"},
                    {"NULL", "PUB", "big", "VIEW", "NULL"},
                    {"NULL", "PUB", "customer", "TABLE", "NULL"},
                    {"NULL", "PUB", "orders", "TABLE", "NULL"}}))
        << message(c.ca);
    // There are two distinct owners: PUB, and SYSPROGRESS from the system tables it owns, such as
    // SYSCALCTABLE.
    EXPECT_EQ(c.query(R"( SELECT DISTINCT cast (null as varchar) TABLE_CAT, "_Owner" TABLE_SCHEM, cast (null as varchar) TABLE_NAME, cast (null as varchar) TABLE_TYPE, cast (null as varchar) REMARKS FROM PUB."_File" WHERE "_Tbl-Type" IN ('T','V','S') ORDER BY 2 )"),
              (Rows{{"NULL", "PUB", "NULL", "NULL", "NULL"}, {"NULL", "SYSPROGRESS", "NULL", "NULL", "NULL"}}));
    // One row per table type: DISTINCT removes repeats and the order is alphabetical on the
    // decoded text.
    EXPECT_EQ(c.query(R"( SELECT DISTINCT cast (null as varchar) TABLE_CAT, cast (null as varchar) TABLE_SCHEM, cast (null as varchar) TABLE_NAME, decode("_Tbl-Type", 'T', 'TABLE', 'S', 'SYSTEM TABLE', 'V', 'VIEW') TABLE_TYPE, cast (null as varchar) REMARKS FROM PUB."_File" WHERE "_Tbl-Type" IN ('T', 'V', 'S') ORDER BY 4 )"),
              (Rows{{"NULL", "NULL", "NULL", "SYSTEM TABLE", "NULL"},
                    {"NULL", "NULL", "NULL", "TABLE", "NULL"},
                    {"NULL", "NULL", "NULL", "VIEW", "NULL"}}));
    // A table created later shows at once.
    ASSERT_EQ(c.exec("CREATE TABLE later (x INTEGER)"), 0);
    // The table was created without a commit, on the same connection, and the catalog already
    // lists it.
    EXPECT_EQ(c.query("SELECT TBL, TBLTYPE FROM SYSPROGRESS.SYSTABLES WHERE OWNER = 'PUB' AND TBL LIKE 'l%'"),
              (Rows{{"later", "T"}}));
}

TEST_F(Esql92Catalog, KeysIndexesAndPrivileges) {
    // The second half of the UNION only gives rows when SYS_KEYCOL_USAGE has none for the table,
    // because of its NOT EXISTS. Here it has rows for the primary key and for the unique name's
    // index, so both come back with KEY_SEQ 1, that is COLPOSITION 0 plus 1.
    EXPECT_EQ(c.query(R"( SELECT CAST (NULL AS VARCHAR) "TABLE_CAT", OWNER "TABLE_SCHEM", TBLNAME "TABLE_NAME", COLNAME "COLUMN_NAME", CAST (COLPOSITION + 1 AS SMALLINT) "KEY_SEQ", CNSTRNAME "PK_NAME" FROM SYSPROGRESS.SYS_KEYCOL_USAGE WHERE TBLNAME = 'customer' AND 1 = 1 UNION SELECT CAST (NULL AS VARCHAR) "TABLE_CAT", "_Owner" "TABLE_SCHEM", "_File-Name" "TABLE_NAME", "_Field-Name" "COLUMN_NAME", CAST ("_Index-Seq" AS SMALLINT) "KEY_SEQ", "_Index-Name" "PK_NAME" FROM PUB."_File", PUB."_Index-Field", PUB."_Field", PUB."_Index" WHERE "_File-name" = 'customer' AND "_Index".rowid = "_File"."_Prime-Index" AND cast("_Index-field"."_Index-Recid" as int) = cast ("_File"."_Prime-Index" as int) AND "_Field".rowid ="_Index-field"."_Field-Recid" AND length("_Field"."_Field-Name") > 0 AND NOT EXISTS (SELECT * FROM SYSPROGRESS.SYS_KEYCOL_USAGE Owner WHERE TBLNAME = 'customer' AND 1 = 1) ORDER BY 2,3,5 )"),
              (Rows{{"NULL", "PUB", "customer", "id", "1", "pk_customer"},
                    {"NULL", "PUB", "customer", "name", "1", "sqlite_autoindex_customer_1"}}))
        << message(c.ca);   // every key constraint's columns: the agent keeps the primary key's
    // orders.cust refers to customer.id. KEY_SEQ is FK.COLPOSITION as stored, 0, because this
    // query does not add 1 the way the key query does.
    EXPECT_EQ(c.query(R"( SELECT CAST (NULL AS VARCHAR) "PKTABLE_CAT", RC.REFOWNER "PKTABLE_SCHEM", RC.REFTBLNAME "PKTABLE_NAME", PK.COLNAME "PKCOLUMN_NAME", CAST (NULL AS VARCHAR) "FKTABLE_CAT", RC.OWNER "FKTABLE_SCHEM", RC.TBLNAME "FKTABLE_NAME", FK.COLNAME "FKCOLUMN_NAME", CAST (FK.COLPOSITION AS SMALLINT) "KEY_SEQ", CAST (3 AS SMALLINT) "UPDATE_RULE", CAST (3 AS SMALLINT) "DELETE_RULE", RC.CNSTRNAME "FK_NAME", RC.REFCNSTRNAME "PK_NAME", CAST (0 AS SMALLINT) "DEFERRABILITY" FROM SYSPROGRESS.SYS_REF_CONSTRS RC, SYSPROGRESS.SYS_KEYCOL_USAGE PK, SYSPROGRESS.SYS_KEYCOL_USAGE FK WHERE RC.REFTBLNAME = 'customer' AND PK.OWNER = RC.REFOWNER AND PK.TBLNAME = RC.REFTBLNAME AND PK.CNSTRNAME = RC.REFCNSTRNAME AND FK.OWNER = RC.OWNER AND FK.TBLNAME = RC.TBLNAME AND FK.CNSTRNAME = RC.CNSTRNAME ORDER BY 5,6,7,9 )"),
              (Rows{{"NULL", "PUB", "customer", "id", "NULL", "PUB", "orders", "cust", "0", "3", "3", "fk_orders_0",
                     "pk_customer", "0"}}))
        << message(c.ca);
    // DECODE turns the padded IDXTYPE codes into NON_UNIQUE: pk_orders is 'U ' and gives 0,
    // ix_placed gives 1. The DESC of its definition shows as ASC_OR_DESC 'D'.
    EXPECT_EQ(c.query(R"( SELECT CAST (NULL AS VARCHAR) "TABLE_CAT", SI.TBLOWNER "TABLE_SCHEM", SI.TBL "TABLE_NAME", CAST (DECODE (SI.IDXTYPE, 'U ', 0, 'D ', 1) AS SMALLINT) "NON_UNIQUE", SI.IDXOWNER "INDEX_QUALIFIER", SI.IDXNAME "INDEX_NAME", CAST (3 AS SMALLINT) "TYPE", CAST (SI.IDXSEQ + 1 AS SMALLINT) "ORDINAL_POSITION", SI.COLNAME "COLUMN_NAME", RTRIM (SI.IDXORDER) "ASC_OR_DESC", CAST (NULL AS INTEGER) "CARDINALITY", CAST (NULL AS INTEGER) "PAGES", CAST (NULL AS VARCHAR) "FILTER_CONDITION" FROM SYSPROGRESS.SYSINDEXES SI WHERE SI.TBL = 'orders' AND SI.IDXNAME <> 'default' ORDER BY 4,7,5,6,8 )"),
              (Rows{{"NULL", "PUB", "orders", "0", "PUB", "pk_orders", "3", "1", "id", "A", "NULL", "NULL", "NULL"},
                    {"NULL", "PUB", "orders", "1", "PUB", "ix_placed", "3", "1", "placed", "D", "NULL", "NULL",
                     "NULL"}}))
        << message(c.ca);
    // Only the unique B-tree indexes of customer qualify, each with its one column. SEQ_IN_INDEX
    // is IDXSEQ as stored, 0.
    EXPECT_EQ(c.query(R"( SELECT CAST (0 AS SMALLINT) "SCOPE", SI.COLNAME "COLUMN_NAME", CAST (DECODE (SC.COLTYPE, 'varchar', 1, 'date', 2, 'bit', 3, 'integer', 4, 'numeric', 5, 'varbinary', 8, 'tinyint', 21, 'smallint', 22, 'real', 24, 'float', 25, 'character', 31, 'bigint', 32, 'time', 33, 'timestamp', 34, 'binary', 35, CAST (NULL AS SMALLINT)) AS SMALLINT) "DATA_TYPE", SC.COLTYPE "TYPE_NAME", SC.WIDTH "COLUMN_SIZE", SC.WIDTH "BUFFER_LENGTH", CAST (SC.SCALE AS SMALLINT) "DECIMAL_DIGITS", 1 "PSEUDO_COLUMN", SI.IDXSEQ "SEQ_IN_INDEX", SI.TBLOWNER "TABLE_SCHEM", SI.TBL "TABLE_NAME", SI.IDXNAME "INDEX_NAME" FROM SYSPROGRESS.SYSCOLUMNS SC, SYSPROGRESS.SYSINDEXES SI WHERE SI.IDXTYPE like 'U%' AND SI.IDXMETHOD = 'B' AND SI.TBL = SC.TBL AND SI.TBLOWNER = SC.OWNER AND SI.COLNAME = SC.COL AND SI.TBL = 'customer' ORDER BY SI.IDXNAME )"),
              (Rows{{"0", "id", "4", "integer", "10", "10", "0", "1", "0", "PUB", "customer", "pk_customer"},
                    {"0", "name", "1", "varchar", "30", "30", "0", "1", "0", "PUB", "customer",
                     "sqlite_autoindex_customer_1"}}))
        << message(c.ca);
    // Two halves, one for REFERENCES and one for SELECT, each kept only where the column holds 'y'
    // or 'g'. 'g' decodes to IS_GRANTABLE 'YES'.
    Rows privileges = c.query(R"( SELECT CAST (NULL AS VARCHAR) "TABLE_CAT", TBLOWNER "TABLE_SCHEM", TBL "TABLE_NAME", GRANTOR, GRANTEE, 'REFERENCES' "PRIVILEGE", RTRIM ( DECODE (REF, 'y', 'NO', 'g', 'YES', CAST (NULL AS VARCHAR)) ) "IS_GRANTABLE" FROM SYSPROGRESS.SYSTABAUTH WHERE TBL = 'customer' AND (REF = 'y' OR REF = 'g') UNION ALL SELECT CAST (NULL AS VARCHAR) "TABLE_CAT", TBLOWNER "TABLE_SCHEM", TBL "TABLE_NAME", GRANTOR, GRANTEE, 'SELECT' "PRIVILEGE", RTRIM ( DECODE (SEL, 'y', 'NO', 'g', 'YES', CAST (NULL AS VARCHAR)) ) "IS_GRANTABLE" FROM SYSPROGRESS.SYSTABAUTH WHERE TBL = 'customer' AND (SEL = 'y' OR SEL = 'g') ORDER BY 2, 3, 6 )");
    // Without grants the owner holds every privilege, with grant option.
    EXPECT_EQ(privileges, (Rows{{"NULL", "PUB", "customer", "PUB", "PUB", "REFERENCES", "YES"},
                                {"NULL", "PUB", "customer", "PUB", "PUB", "SELECT", "YES"}}))
        << message(c.ca);
    // The catalog the server keeps empty here: procedures.
    EXPECT_EQ(c.query("SELECT count(*) FROM SYSPROGRESS.SYSPROCEDURES"), (Rows{{"0"}}));
}

// DECODE: any number of pairs, NULL matching NULL, the server's padded codes matching
// without their trailing blanks.
TEST_F(Esql92Dialect, DecodeMatchesNullsAndPaddedCodes) {
    // 'U ' matches 'U' and, on the next line, 'D' matches 'D ', so trailing blanks are ignored on
    // either side of the comparison.
    EXPECT_EQ(value("decode('U ', 'U', 'unique', 'D', 'dup', 'other')"), "unique");
    EXPECT_EQ(value("decode('D', 'U ', 0, 'D ', 1)"), "1");
    // The first NULL search value matches, and 1 does not, so the result is 'null', not the
    // default.
    EXPECT_EQ(value("decode(NULL, 1, 'one', NULL, 'null', 'other')"), "null");
    // With four pairs, the third pair's value 3 is the first match.
    EXPECT_EQ(value("decode(3, 1, 'a', 2, 'b', 3, 'c', 4, 'd', 'e')"), "c");
    // 'x ' matches no search value and there is no default, so the result is NULL.
    EXPECT_EQ(value("decode('x ', 'y', 1)"), "NULL");
}

// The catalog follows the file's schema: rebuilt after a change (also another
// connection's), not on a repeated query, and forgotten with a rollback that takes a
// change back. It is never written into the user's file.
TEST_F(Esql92Catalog, FollowsTheSchemaWithoutRebuildingForNothing) {
    // Only type 'T' rows are listed, so the views and system tables stay out and the list changes
    // only with user tables.
    const std::string tables = R"(SELECT "_File-Name" FROM PUB."_File" WHERE "_Tbl-Type" = 'T' ORDER BY 1)";
    EXPECT_EQ(c.query(tables), (Rows{{"customer"}, {"orders"}}));
    // catalogBuilds() counts catalog builds. The repeated query must leave the count unchanged.
    uint64_t builds = esql::lite::catalogBuilds();
    EXPECT_EQ(c.query(tables), (Rows{{"customer"}, {"orders"}}));
    EXPECT_EQ(esql::lite::catalogBuilds(), builds);

    // The commit first means the rollback below takes back the CREATE of draft and nothing from
    // before it.
    ASSERT_EQ(c.commit(), 0);
    ASSERT_EQ(c.exec("CREATE TABLE draft (x INTEGER)"), 0);
    EXPECT_EQ(c.query(tables), (Rows{{"customer"}, {"draft"}, {"orders"}}));
    ASSERT_EQ(c.rollback(), 0);
    // After the rollback, draft is gone from the catalog as well, without a new query being needed
    // to drop it.
    EXPECT_EQ(c.query(tables), (Rows{{"customer"}, {"orders"}}));
    // The same schema version again, with another table.
    ASSERT_EQ(c.exec("CREATE TABLE other (y INTEGER)"), 0);
    // The catalog shows other, not draft, even though the schema version may be the same as when
    // draft existed.
    EXPECT_EQ(c.query(tables), (Rows{{"customer"}, {"orders"}, {"other"}}));
    ASSERT_EQ(c.commit(), 0);

    // A second connection changes the schema. Once it commits, c's next query must reflect the
    // drop.
    Conn d(f.target(), "dialect-second");
    ASSERT_EQ(d.exec("DROP TABLE other"), 0);
    ASSERT_EQ(d.commit(), 0);
    EXPECT_EQ(c.query(tables), (Rows{{"customer"}, {"orders"}}));
    // Ends c's read transaction before the file is opened directly.
    ASSERT_EQ(c.commit(), 0);

    // Nothing of the catalog in the file (read by SQLite itself: the server refuses its tables).
    sqlite3* raw = nullptr;
    // Opened read-only by SQLite itself, so nothing the server does to its own queries takes part.
    ASSERT_EQ(sqlite3_open_v2(f.path().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    // In LIKE, an unescaped underscore matches any character, so the ESCAPE makes '\_%' mean names
    // that start with an underscore. 'SYS%' covers the SYSPROGRESS-style names. A count of 0 means
    // no such table or index is in sqlite_schema.
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_schema WHERE name LIKE '\\_%' ESCAPE '\\' OR name LIKE 'SYS%'",
                                 -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 0);
    // The statement is finalized before sqlite3_close, which refuses to close while prepared
    // statements remain.
    sqlite3_finalize(s);
    sqlite3_close(raw);
    // rowid answers on the catalog's tables, which the joins of the catalog queries need.
    EXPECT_EQ(c.query(R"(SELECT count(*) FROM PUB."_File" WHERE rowid IS NULL)"), (Rows{{"0"}}));
}

// A view whose table was dropped is still listed, as the server keeps an invalid view, but
// without columns; every other object of the file reads as before, and the catalog builds
// again once the view goes.
TEST_F(Esql92Catalog, AViewLeftInvalidBreaksNothingElse) {
    // The table is dropped after two views were built on it, which leaves both views referring to
    // a missing table.
    for (const char* sql : {"CREATE TABLE gone (x INTEGER, y INTEGER)", "CREATE VIEW orphan AS SELECT x FROM gone",
                            "CREATE VIEW zombie AS SELECT y FROM gone", "DROP TABLE gone"})
        ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    ASSERT_EQ(c.commit(), 0);
    // Both orphan and zombie are still listed as views next to big.
    EXPECT_EQ(c.query(R"(SELECT "_File-Name", "_Tbl-Type" FROM PUB."_File" WHERE "_Owner" = 'PUB' AND "_Tbl-Type" <> 'S' ORDER BY 1)"),
              (Rows{{"big", "V"}, {"customer", "T"}, {"orders", "T"}, {"orphan", "V"}, {"zombie", "V"}}))
        << message(c.ca);
    // Only big, customer and orders have columns, three each. The broken views have none. The
    // ESCAPE clause keeps out the underscore-named system tables.
    EXPECT_EQ(c.query("SELECT TBL, count(*) FROM SYSPROGRESS.SYSCOLUMNS WHERE OWNER = 'PUB' AND TBL NOT LIKE '\\_%' ESCAPE '\\' GROUP BY TBL ORDER BY 1"),
              (Rows{{"big", "3"}, {"customer", "3"}, {"orders", "3"}}))
        << message(c.ca);
    // The indexes of orders still read: the primary key's column id and ix_placed's column placed.
    EXPECT_EQ(c.query("SELECT TBL, COLNAME FROM SYSPROGRESS.SYSINDEXES WHERE TBL = 'orders' ORDER BY 1, 2"),
              (Rows{{"orders", "id"}, {"orders", "placed"}}))
        << message(c.ca);
    // The view itself still fails when read, with what is missing named.
    EXPECT_LT(c.exec("SELECT * FROM orphan"), 0);
    // Reading a broken view gives 42S02, and the message names the missing table gone.
    EXPECT_EQ(state(c.ca), "42S02");
    EXPECT_NE(message(c.ca).find("gone"), std::string::npos) << message(c.ca);
    // A rollback after the failed statement, before the views are dropped.
    ASSERT_EQ(c.rollback(), 0);
    // Once both views are dropped, only big remains with type 'V', which shows the catalog builds
    // again.
    for (const char* sql : {"DROP VIEW orphan", "DROP VIEW zombie"})
        ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    EXPECT_EQ(c.query(R"(SELECT count(*) FROM PUB."_File" WHERE "_Tbl-Type" = 'V')"), (Rows{{"1"}})) << message(c.ca);
}

// SYSPROGRESS.SYSCALCTABLE: one row to select expressions from, listed as a system table,
// and still one row after the catalog was built again.
TEST_F(Esql92Catalog, CalcTableHasOneRow) {
    // 6 * 7 is evaluated once, because the table has a single row, whose FLD holds 'X'.
    EXPECT_EQ(c.query("SELECT 6 * 7, FLD FROM SYSPROGRESS.SYSCALCTABLE"), (Rows{{"42", "X"}})) << message(c.ca);
    EXPECT_EQ(c.query(R"(SELECT "_Owner", "_Tbl-Type" FROM PUB."_File" WHERE "_File-Name" = 'SYSCALCTABLE')"),
              (Rows{{"SYSPROGRESS", "S"}}))
        << message(c.ca);
    // The table's single column, FLD, is listed as a varchar of width 1.
    EXPECT_EQ(c.query("SELECT COL, COLTYPE, WIDTH FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'SYSCALCTABLE'"),
              (Rows{{"FLD", "varchar", "1"}}));
    // Creating a table changes the schema, so the next catalog query builds the catalog again.
    ASSERT_EQ(c.exec("CREATE TABLE later (x INTEGER)"), 0);
    EXPECT_EQ(c.query("SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'later'"), (Rows{{"later"}}));
    // After that rebuild, the count must still be 1, not 2.
    EXPECT_EQ(c.query("SELECT count(*) FROM SYSPROGRESS.SYSCALCTABLE"), (Rows{{"1"}}));
}

// What SQLite's schema gives the catalog beyond tables and columns: remarks from comments,
// keys of several columns (a foreign key's columns taking the positions of the key columns
// they refer to), unique constraints, the primary index, names without regard to case.
TEST_F(Esql92Catalog, KeysRemarksAndPrimaryIndexes) {
    // The -- comments become remarks: the one after the table name becomes the table's, and each
    // one after a column becomes that column's. The key of head has two columns, and line's
    // foreign key lists them in the other order.
    for (const char* sql : {
             "CREATE TABLE head -- the order heads\n (a INTEGER NOT NULL, -- first half of the key\n"
             " b VARCHAR(10) NOT NULL, -- second half\n note VARCHAR(20), PRIMARY KEY (a, b))",
             "CREATE TABLE line (n INTEGER, hb VARCHAR(10), ha INTEGER, FOREIGN KEY (hb, ha) REFERENCES head (b, a))",
             "CREATE TABLE tag (code VARCHAR(5), CONSTRAINT tag_code UNIQUE (code))",
         })
        ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    // 'HEAD' finds the table created as head, so names are compared without regard to case.
    EXPECT_EQ(c.query(R"(SELECT "_Desc" FROM PUB."_File" WHERE "_File-Name" = 'HEAD')"), (Rows{{"the order heads"}}));
    // note has no comment, so its remark reads NULL. The ORDER BY on _Order gives the columns in
    // the order they were declared.
    EXPECT_EQ(c.query(R"(SELECT f."_Field-Name", f."_Desc" FROM PUB."_Field" f, PUB."_File" t WHERE t.rowid = f."_File-recid" AND t."_File-Name" = 'head' ORDER BY f."_Order")"),
              (Rows{{"a", "first half of the key"}, {"b", "second half"}, {"note", "NULL"}}));
    // hb refers to b, position 1 of head's key, and ha to a, position 0. So line's rows come as ha
    // at 0 and then hb at 1.
    EXPECT_EQ(c.query("SELECT TBLNAME, CNSTRNAME, COLNAME, COLPOSITION FROM SYSPROGRESS.SYS_KEYCOL_USAGE"
                      " WHERE TBLNAME IN ('head', 'line', 'tag') ORDER BY 1, 4"),
              (Rows{{"head", "pk_head", "a", "0"},
                    {"head", "pk_head", "b", "1"},
                    {"line", "fk_line_0", "ha", "0"},
                    {"line", "fk_line_0", "hb", "1"},
                    {"tag", "sqlite_autoindex_tag_1", "code", "0"}}));
    // One constraint per table: P for head's key, F for line's foreign key and U for tag's unique
    // constraint.
    EXPECT_EQ(c.query("SELECT TBLNAME, CNSTRTYPE FROM SYSPROGRESS.SYS_TBL_CONSTRS WHERE TBLNAME IN ('head', 'line', 'tag') ORDER BY 1"),
              (Rows{{"head", "P"}, {"line", "F"}, {"tag", "U"}}));
    // The primary index: the key's, else the first unique index.
    EXPECT_EQ(c.query(R"(SELECT t."_File-Name", i."_Index-Name" FROM PUB."_File" t LEFT JOIN PUB."_Index" i ON i.rowid = t."_Prime-Index" WHERE t."_File-Name" IN ('head', 'line', 'tag') ORDER BY 1)"),
              (Rows{{"head", "pk_head"}, {"line", "NULL"}, {"tag", "sqlite_autoindex_tag_1"}}));
    // The stored code is padded, 'U ', yet it equals 'U' in the WHERE. The appended '|' shows the
    // trailing blank.
    EXPECT_EQ(c.query("SELECT IDXTYPE || '|' FROM SYSPROGRESS.SYSINDEXES WHERE TBL = 'tag' AND IDXTYPE = 'U'"),
              (Rows{{"U |"}}));
}

// CREATE INDEX names its table with its owner, as any statement may; the index is made on
// that table. An index name of another owner is refused.
TEST_F(Esql92Dialect, AnIndexOnATableNamedWithItsOwner) {
    // The table is created without an owner, so it belongs to PUB.
    ASSERT_EQ(c.exec("CREATE TABLE t (id INTEGER, v VARCHAR(5))"), 0) << message(c.ca);
    // The table is named with its owner, quoted with owner and table, and with an owner on both
    // the index and the table, using a lowercase pub.
    for (const char* sql : {"CREATE INDEX ix1 ON PUB.t (id)", "CREATE UNIQUE INDEX ix2 ON \"PUB\".\"t\" (v, id)",
                            "CREATE INDEX PUB.ix3 ON pub.t (v DESC)"})
        EXPECT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    // DISTINCT, because SYSINDEXES has a row per column and ix2 has two.
    EXPECT_EQ(c.query("SELECT DISTINCT IDXNAME FROM SYSPROGRESS.SYSINDEXES WHERE TBL = 't' ORDER BY 1"),
              (Rows{{"ix1"}, {"ix2"}, {"ix3"}}));
    // An index name owned by SYSPROGRESS is refused, even though the table is PUB's.
    EXPECT_LT(c.exec("CREATE INDEX SYSPROGRESS.ix4 ON PUB.t (id)"), 0);
    // A table that does not exist is refused. Only this second failure's SQLSTATE is checked:
    // 42S02.
    EXPECT_LT(c.exec("CREATE INDEX ix5 ON PUB.nosuch (id)"), 0);
    EXPECT_EQ(state(c.ca), "42S02") << message(c.ca);
}

}  // namespace
