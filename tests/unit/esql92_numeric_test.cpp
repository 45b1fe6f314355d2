// Exact numerics on the embedded server: NUMERIC values to their full precision through
// literals and parameters, the digits checked against precision and scale, comparisons,
// and SUM and AVG.
#include "tests/unit/esql92_fixture.h"

namespace {

using namespace esqltest;
using Rows = std::vector<std::vector<std::string>>;

const std::string kNines38(38, '9');

// One parameter row of VARCHAR or packed NUMERIC elements.
class ParamRow {
public:
    explicit ParamRow(uint32_t cols) : bufs_(cols), inds_(cols, 0) { da = PRO_SQLDA_Allocate(cols, ESQL_SQLDA_INPUT); }
    ~ParamRow() { PRO_SQLDA_Deallocate(da); }
    void text(uint32_t col, const std::string& v) {
        std::vector<char>& b = bufs_[col - 1];
        b.assign(v.begin(), v.end());
        b.resize(v.size() + 1, '\0');
        set(col, ESQL_VARCHAR, static_cast<uint32_t>(b.size()));
    }
    void numeric(uint32_t col, bool negative, int precision, int scale, const std::string& digits) {
        ESQL_NUMERIC_VALUE n{};
        n.sign = negative;
        n.precision = static_cast<uint8_t>(precision);
        n.scale = static_cast<uint8_t>(scale);
        n.ndigits = static_cast<uint8_t>(digits.size());
        for (size_t k = 0; k < digits.size(); ++k)
            n.digits[k / 2] |= static_cast<uint8_t>((digits[k] - '0') << (k % 2 == 0 ? 4 : 0));
        std::vector<char>& b = bufs_[col - 1];
        b.assign(reinterpret_cast<const char*>(&n), reinterpret_cast<const char*>(&n) + sizeof n);
        set(col, ESQL_NUMERIC, sizeof n);
    }
    void real(uint32_t col, double v) {
        std::vector<char>& b = bufs_[col - 1];
        b.assign(reinterpret_cast<const char*>(&v), reinterpret_cast<const char*>(&v) + sizeof v);
        set(col, ESQL_FLOAT, sizeof v);
    }
    PRO_SQLDA* da;

private:
    void set(uint32_t col, int32_t type, uint32_t len) {
        PRO_SQLDA_Set_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, col, type, nullptr);
        PRO_SQLDA_Set_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, col, len, nullptr);
        PRO_SQLDA_Set_Col_Attribute_void_p(da, ESQL_COL_DATA, col, bufs_[col - 1].data(), nullptr);
        PRO_SQLDA_Set_Col_Attribute_dh_i32_t_p(da, ESQL_COL_INDICATOR, col, &inds_[col - 1], nullptr);
    }
    std::vector<std::vector<char>> bufs_;
    std::vector<int32_t> inds_;
};

int execWith(Conn& c, const std::string& sql, ParamRow& p) {
    ESQL_CURHDL cur;
    if (c.prepare(sql, cur) < 0)
        return c.rc;
    return c.rc = tpe_sqlexecute(c.tm, c.db, cur, p.da, &c.ca);
}

// Each literal reaches its column with every digit: read back as fetched (the packed
// NUMERIC at the column's scale) and as the text the column holds.
TEST(Esql92Numeric, LiteralsKeepEveryDigit) {
    TempDb f;
    Conn c(f.target(), "numeric-literals");
    struct Case {
        const char* type;
        std::string literal;
        std::string fetched;
    } cases[] = {
        {"NUMERIC(38,0)", kNines38, kNines38},
        {"NUMERIC(38,0)", "-" + kNines38, "-" + kNines38},
        {"DECIMAL(29,0)", "12345678901234567890123456789", "12345678901234567890123456789"},
        {"NUMERIC(38,10)", "1234567890123456789012345678.0123456789", "1234567890123456789012345678.0123456789"},
        {"NUMERIC(38,10)", "-0.0000000001", "-0.0000000001"},
        {"NUMERIC(20,0)", "9223372036854775808", "9223372036854775808"},   // 2^63, past BIGINT
        {"NUMERIC(38,37)", "1.2345678901234567890123456789012345678", "1.2345678901234567890123456789012345678"},
    };
    int n = 0;
    for (const Case& k : cases) {
        std::string t = "t" + std::to_string(n++);
        ASSERT_EQ(c.exec("CREATE TABLE " + t + " (x " + k.type + ")"), 0) << message(c.ca);
        ASSERT_EQ(c.exec("INSERT INTO " + t + " VALUES (" + k.literal + ")"), 0) << k.literal << ": " << message(c.ca);
        EXPECT_EQ(c.query("SELECT x FROM " + t), (Rows{{k.fetched}})) << k.literal;
        EXPECT_EQ(c.query("SELECT count(*) FROM " + t + " WHERE x = " + k.literal), (Rows{{"1"}})) << k.literal;
    }
    // A literal in the select list and in a column default.
    EXPECT_EQ(c.query("SELECT 12345678901234567890123456789.5, -98765432109876543210.25 FROM t0"),
              (Rows{{"12345678901234567890123456789.5", "-98765432109876543210.25"}}));
    ASSERT_EQ(c.exec("CREATE TABLE d (k INTEGER, x NUMERIC(38,2) DEFAULT -123456789012345678901234567890.12)"), 0)
        << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO d (k) VALUES (1)"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT x FROM d"), (Rows{{"-123456789012345678901234567890.12"}}));
}

// Digits are counted exactly against precision and scale; a refused value leaves nothing
// stored, and the edge values are taken.
TEST(Esql92Numeric, ValuesThatDoNotFitAreRefused) {
    TempDb f;
    Conn c(f.target(), "numeric-refused");
    ASSERT_EQ(c.exec("CREATE TABLE w (x NUMERIC(38,0))"), 0);
    ASSERT_EQ(c.exec("CREATE TABLE m (x NUMERIC(5,2))"), 0);
    struct Case {
        const char* table;
        std::string value;
        const char* state;   // "" when taken
    } cases[] = {
        {"w", kNines38 + "9", "22003"},
        {"w", "-1" + std::string(38, '0'), "22003"},
        {"w", "'" + kNines38 + "9'", "22003"},
        {"w", "'1e38'", "22003"},
        {"m", "999.995", "22003"},   // rounds to 1000.00
        {"m", "1000", "22003"},
        {"m", "'abc'", "22018"},
        {"m", "'12x'", "22018"},
        {"m", "x'01'", "22018"},
        {"w", "'1e37'", ""},
        {"m", "999.994", ""},
        {"m", "-999.99", ""},
        {"m", "'  12.5 '", ""},
    };
    for (const Case& k : cases) {
        std::string t = k.table;
        ASSERT_EQ(c.exec(std::string("DELETE FROM ") + t), 0);
        int rc = c.exec("INSERT INTO " + t + " VALUES (" + k.value + ")");
        if (*k.state == '\0') {
            EXPECT_EQ(rc, 0) << k.value << ": " << message(c.ca);
            EXPECT_EQ(c.query("SELECT count(*) FROM " + t), (Rows{{"1"}})) << k.value;
            continue;
        }
        EXPECT_LT(rc, 0) << k.value;
        EXPECT_EQ(state(c.ca), k.state) << k.value << ": " << message(c.ca);
        EXPECT_NE(message(c.ca).find("column x"), std::string::npos) << message(c.ca);
        EXPECT_EQ(c.query("SELECT count(*) FROM " + t), (Rows{{"0"}})) << k.value;
    }
    // An update is held to the same digits.
    ASSERT_EQ(c.exec("DELETE FROM m"), 0);
    ASSERT_EQ(c.exec("INSERT INTO m VALUES (1.5)"), 0);
    EXPECT_LT(c.exec("UPDATE m SET x = x * 1000"), 0);
    EXPECT_EQ(state(c.ca), "22003");
    EXPECT_EQ(c.query("SELECT x FROM m"), (Rows{{"1.50"}}));
}

// Every value is stored rounded to its column's scale, in one text whatever way it came:
// equality then finds what a fetch shows.
TEST(Esql92Numeric, StoredRoundedToTheScale) {
    TempDb f;
    Conn c(f.target(), "numeric-stored");
    ASSERT_EQ(c.exec("CREATE TABLE t (k INTEGER, x NUMERIC(10,2), z NUMERIC(38,0))"), 0);
    struct Case {
        const char* value;
        const char* stored;
    } cases[] = {
        {"123.456", "123.46"}, {"-123.455", "-123.46"}, {"'1e2'", "100.00"}, {"5", "5.00"},
        {"0.1 + 0.2", "0.30"}, {"' +7.1 '", "7.10"}, {"-0.001", "0.00"}, {"'0012.50'", "12.50"},
    };
    int k = 0;
    for (const Case& x : cases) {
        ASSERT_EQ(c.exec("INSERT INTO t (k, x) VALUES (" + std::to_string(++k) + ", " + x.value + ")"), 0)
            << x.value << ": " << message(c.ca);
        EXPECT_EQ(c.query("SELECT CAST(x AS VARCHAR(20)) FROM t WHERE k = " + std::to_string(k)), (Rows{{x.stored}}))
            << x.value;
        EXPECT_EQ(c.query("SELECT count(*) FROM t WHERE k = " + std::to_string(k) + " AND x = " + x.stored),
                  (Rows{{"1"}}))
            << x.value;
    }
    ParamRow p(1);
    p.text(1, "2.005");
    ASSERT_EQ(execWith(c, "UPDATE t SET x = ?, z = 12345678901234567890123456789.5 WHERE k = 1", p), 0)
        << message(c.ca);
    EXPECT_EQ(c.query("SELECT CAST(x AS VARCHAR(20)), CAST(z AS VARCHAR(40)) FROM t WHERE k = 1"),
              (Rows{{"2.01", "12345678901234567890123456790"}}));
    ASSERT_EQ(c.exec("INSERT INTO t (k, x) VALUES (20, 1.001), (21, '1.004'), (22, 0.999)"), 0);
    EXPECT_EQ(c.query("SELECT count(DISTINCT x) FROM t WHERE k >= 20"), (Rows{{"1"}}));
}

// Values that a double cannot tell apart are compared, ordered and found by their digits.
TEST(Esql92Numeric, ComparisonsAndOrderAreExact) {
    TempDb f;
    Conn c(f.target(), "numeric-compare");
    ASSERT_EQ(c.exec("CREATE TABLE t (k INTEGER, x NUMERIC(38,1))"), 0);
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (1, 12345678901234567890123456789.3), (2, 12345678901234567890123456789.1),"
                     " (3, -12345678901234567890123456789.2), (4, 12345678901234567890123456789.2)"),
              0)
        << message(c.ca);
    EXPECT_EQ(c.query("SELECT k FROM t ORDER BY x"), (Rows{{"3"}, {"2"}, {"4"}, {"1"}}));
    EXPECT_EQ(c.query("SELECT k FROM t WHERE x = 12345678901234567890123456789.2"), (Rows{{"4"}}));
    EXPECT_EQ(c.query("SELECT k FROM t WHERE x > 12345678901234567890123456789.15 ORDER BY k"), (Rows{{"1"}, {"4"}}));
    EXPECT_EQ(c.query("SELECT k FROM t WHERE x = -12345678901234567890123456789.2"), (Rows{{"3"}}));
    EXPECT_EQ(c.query("SELECT k FROM t WHERE x < 0 - 1 AND x BETWEEN -12345678901234567890123456789.3 AND 0"),
              (Rows{{"3"}}));
    EXPECT_EQ(c.query("SELECT max(x), min(x) FROM t"),
              (Rows{{"12345678901234567890123456789.3", "-12345678901234567890123456789.2"}}));
}

// VARCHAR and packed NUMERIC parameters keep every digit, in a write and in a comparison.
TEST(Esql92Numeric, ParametersKeepEveryDigit) {
    TempDb f;
    Conn c(f.target(), "numeric-params");
    ASSERT_EQ(c.exec("CREATE TABLE t (k INTEGER, x NUMERIC(38,10))"), 0);
    ParamRow text(2);
    text.text(1, "1");
    text.text(2, "-1234567890123456789012345678.0123456789");
    ASSERT_EQ(execWith(c, "INSERT INTO t VALUES (?, ?)", text), 0) << message(c.ca);
    ParamRow packed(2);
    packed.text(1, "2");
    packed.numeric(2, false, 38, 10, "12345678901234567890123456780123456789");
    ASSERT_EQ(execWith(c, "INSERT INTO t VALUES (?, ?)", packed), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT k, x FROM t ORDER BY k"),
              (Rows{{"1", "-1234567890123456789012345678.0123456789"},
                    {"2", "1234567890123456789012345678.0123456789"}}));
    ParamRow probe(1);
    probe.numeric(1, false, 38, 10, "12345678901234567890123456780123456789");
    ESQL_CURHDL cur;
    ASSERT_EQ(c.prepare("DELETE FROM t WHERE x = ?", cur), 0);
    ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, probe.da, &c.ca), 0) << message(c.ca);
    EXPECT_EQ(c.ca.sqlrows, 1);
    ParamRow bad(2);
    bad.text(1, "3");
    bad.text(2, "twelve");
    EXPECT_LT(execWith(c, "INSERT INTO t VALUES (?, ?)", bad), 0);
    EXPECT_EQ(state(c.ca), "22018");
}

// A double written into a NUMERIC column keeps all its digits (the shortest text that
// reads back as it), rounded to the scale, whichever way it comes: a double parameter in
// INSERT (by position and by a column list) and in UPDATE, an E literal, INSERT ... SELECT
// of a DOUBLE column. Too many digits for the column stay 22003.
TEST(Esql92Numeric, DoublesKeepEveryDigitOnEveryRoad) {
    TempDb f;
    Conn c(f.target(), "numeric-doubles");
    ASSERT_EQ(c.exec("CREATE TABLE src (k INTEGER, d DOUBLE PRECISION)"), 0) << message(c.ca);
    struct Case {
        double value;
        const char* literal;
        const char* stored;
    } cases[] = {
        {9007199254740992.0, "9007199254740992E0", "9007199254740992.0000"},
        {1234567890123456.0, "1234567890123456E0", "1234567890123456.0000"},
        {123456789012.3456, "123456789012.3456E0", "123456789012.3456"},
        {0.1, "1E-1", "0.1000"},
        {-1e-5, "-1E-5", "0.0000"},
        {-2.00005, "-2.00005E0", "-2.0001"},
    };
    const char* roads[] = {"INSERT INTO t VALUES (1, ?, 0)", "INSERT INTO t (k, n, d) VALUES (2, 0, 0), (6, ?, 1)",
                           "INSERT INTO t (d, n, k) VALUES (0, ?, 3)", "INSERT INTO t (k, n) VALUES (4, %)",
                           "INSERT INTO t SELECT 5, d, d FROM src", "INSERT INTO PUB.\"T\" (k, \"N\") VALUES (7, ?)"};
    for (const Case& x : cases) {
        SCOPED_TRACE(x.literal);
        ASSERT_EQ(c.exec("CREATE TABLE t (k INTEGER, n NUMERIC(38,4), d DOUBLE PRECISION)"), 0) << message(c.ca);
        ASSERT_EQ(c.exec("DELETE FROM src"), 0);
        ParamRow p(1);
        p.real(1, x.value);
        ASSERT_EQ(execWith(c, "INSERT INTO src VALUES (1, ?)", p), 0) << message(c.ca);
        for (std::string road : roads) {
            if (size_t at = road.find('%'); at != std::string::npos)
                road.replace(at, 1, x.literal);
            int rc = road.find('?') == std::string::npos ? c.exec(road) : execWith(c, road, p);
            ASSERT_EQ(rc, 0) << road << ": " << message(c.ca);
        }
        ASSERT_EQ(execWith(c, "UPDATE t SET d = 0, n = ? WHERE k = 2", p), 0) << message(c.ca);
        EXPECT_EQ(c.query("SELECT DISTINCT n FROM t"), (Rows{{x.stored}}));
        EXPECT_EQ(c.query("SELECT count(*) FROM t WHERE n = " + std::string(x.stored)), (Rows{{"7"}}));
        // The double finds what it stored, as a parameter and as a literal (unless it was
        // rounded).
        const size_t found = std::stod(x.stored) == x.value ? 7 : 0;
        ESQL_CURHDL cur;
        ASSERT_EQ(c.prepare("UPDATE t SET d = 7 WHERE ? = n", cur), 0);
        ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, p.da, &c.ca), 0) << message(c.ca);
        EXPECT_EQ(c.ca.sqlrows, found);
        ASSERT_EQ(c.exec("UPDATE t SET d = 8 WHERE n = " + std::string(x.literal)), 0) << message(c.ca);
        EXPECT_EQ(c.ca.sqlrows, found);
        ASSERT_EQ(c.exec("DROP TABLE t"), 0);
    }
    // A DOUBLE column beside it keeps its double as it was.
    ASSERT_EQ(c.exec("CREATE TABLE t (k INTEGER, n NUMERIC(38,4), d DOUBLE PRECISION)"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO t SELECT k, d, d FROM src"), 0) << message(c.ca);
    EXPECT_EQ(engineQuery(c, "SELECT typeof(d) FROM t"), (Rows{{"real"}}));

    // Forms around the values still run as written: a subquery, a join's ON, row values, a
    // query of the wrong width (SQLite's own message, naming the table).
    for (const char* sql : {"UPDATE t SET n = (SELECT max(d) FROM src), d = 1 WHERE k IN (SELECT k FROM src)",
                            "INSERT INTO t (n, k) SELECT a.d, b.k FROM src a JOIN src b ON a.k = b.k ORDER BY 2",
                            "UPDATE t SET (n, d) = (2.5E0, 3) WHERE d = 1"})
        EXPECT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    EXPECT_EQ(c.query("SELECT n FROM t ORDER BY n"), (Rows{{"-2.0001"}, {"2.5000"}}));
    EXPECT_LT(c.exec("INSERT INTO t SELECT k, d FROM src"), 0);
    EXPECT_EQ(message(c.ca).find("esql_"), std::string::npos) << message(c.ca);

    ParamRow big(1);
    big.real(1, 1e300);
    EXPECT_LT(execWith(c, "INSERT INTO t (k, n) VALUES (9, ?)", big), 0);
    EXPECT_EQ(state(c.ca), "22003");
    EXPECT_LT(c.exec("INSERT INTO t (k, n) VALUES (9, 1E300)"), 0);
    EXPECT_EQ(state(c.ca), "22003");
    EXPECT_EQ(c.query("SELECT count(*) FROM t WHERE k = 9"), (Rows{{"0"}}));
}

// SUM and AVG of exact numerics add their digits exactly, past 38 digits too; integers and
// reals keep SQLite's storage classes and its integer overflow.
TEST(Esql92Numeric, SumAndAvgAreExact) {
    TempDb f;
    Conn c(f.target(), "numeric-sum");
    ASSERT_EQ(c.exec("CREATE TABLE t (g INTEGER, x NUMERIC(12,2), i INTEGER, r FLOAT)"), 0);
    for (int k = 0; k < 10; ++k)
        ASSERT_EQ(c.exec("INSERT INTO t VALUES (" + std::to_string(k % 2) + ", 0.10, 3, 0.5)"), 0);
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (2, 100001234.49, NULL, NULL), (2, 0.00, NULL, NULL)"), 0);
    // Ten times 0.10 in doubles is 0.9999999999999999.
    EXPECT_EQ(c.query("SELECT sum(x), avg(x) FROM t WHERE g < 2"), (Rows{{"1.00", "0.1000000000"}}));
    EXPECT_EQ(c.query("SELECT avg(x) FROM t WHERE g = 2"), (Rows{{"50000617.2450000000"}}));
    EXPECT_EQ(c.query("SELECT g, sum(x) FROM t GROUP BY g HAVING sum(x) > 0.4 ORDER BY g"),
              (Rows{{"0", "0.50"}, {"1", "0.50"}, {"2", "100001234.49"}}));
    EXPECT_EQ(engineQuery(c, "SELECT typeof(sum(i)), sum(i), typeof(sum(r)), typeof(avg(i)) FROM t"),
              (Rows{{"integer", "30", "real", "real"}}));
    EXPECT_EQ(c.query("SELECT avg(i) FROM t"), (Rows{{"3"}}));
    EXPECT_EQ(c.query("SELECT sum(x) FROM t WHERE g > 5"), (Rows{{"NULL"}}));

    ASSERT_EQ(c.exec("CREATE TABLE b (k INTEGER, x NUMERIC(38,0), i BIGINT)"), 0);
    ASSERT_EQ(c.exec("INSERT INTO b VALUES (1, " + kNines38 + ", 9223372036854775807), (2, " + kNines38 +
                     ", 1), (3, -1, 0)"),
              0)
        << message(c.ca);
    // Beyond 128 bits, and rounded half away from zero at the tenth digit.
    EXPECT_EQ(c.query("SELECT CAST(sum(x) AS VARCHAR(60)), CAST(avg(x) AS VARCHAR(60)) FROM b"),
              (Rows{{"199999999999999999999999999999999999997", "66666666666666666666666666666666666665.6666666667"}}));
    EXPECT_EQ(c.query("SELECT CAST(sum(x) AS VARCHAR(60)) FROM b WHERE k > 1"), (Rows{{std::string(37, '9') + "8"}}));
    c.query("SELECT sum(i) FROM b");
    EXPECT_LT(c.rc, 0);
    EXPECT_EQ(state(c.ca), "22003");
    // Window functions are not the server's SQL.
    EXPECT_LT(c.exec("SELECT CAST(sum(x) OVER (ORDER BY k ROWS BETWEEN 1 PRECEDING AND CURRENT ROW)"
                     " AS VARCHAR(60)) FROM b ORDER BY k"),
              0);
    EXPECT_EQ(message(c.ca), "a window function (OVER) is not part of this server's SQL");
}

}  // namespace

namespace {

// + - * / and unary minus on NUMERIC columns and decimal literals are exact, with the sum's
// larger scale, the product's sum of scales and the quotient's scale of an average; a
// double operand keeps double arithmetic, and integers stay integers.
TEST(Esql92Numeric, ArithmeticIsExact) {
    TempDb f;
    Conn c(f.target(), "numeric-arith");
    ASSERT_EQ(c.exec("CREATE TABLE t (k INTEGER, big NUMERIC(38,2), s NUMERIC(10,3), i INTEGER, d DOUBLE PRECISION)"),
              0);
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (1, 12345678901234567890.12, 0.125, 7, 0.5)"), 0) << message(c.ca);
    struct Case {
        const char* expr;
        const char* value;
    };
    const Case cases[] = {
        {"big + 1", "12345678901234567891.12"},
        {"big - 0.01", "12345678901234567890.11"},
        {"big * 2", "24691357802469135780.24"},
        {"big / 3", "4115226300411522630.0400000000"},
        {"-big", "-12345678901234567890.12"},
        {"- -big", "12345678901234567890.12"},
        {"big + s * 2", "12345678901234567890.370"},
        {"(big + s) * 2", "24691357802469135780.490"},
        {"big * s", "1543209862654320986.26500"},
        {"big - big", "0.00"},
        {"s / 3", "0.0416666667"},
        {"0.1 + 0.2", "0.3"},
        {"s + 0.1 + 0.2", "0.425"},
        {"i / 2", "3"},
        {"i * 3 - 1", "20"},
        {"1 + 1", "2"},
        {"CAST(big AS NUMERIC(38,4))", "12345678901234567890.1200"},
        {"CAST(s AS NUMERIC(10,2))", "0.13"},
        {"CAST(-s AS DECIMAL(10,2))", "-0.13"},
        {"CAST(big + 1 AS NUMERIC(38,0))", "12345678901234567891"},
        {"convert(SQL_DECIMAL, big) + 1", "12345678901234567891.12"},
    };
    for (const Case& x : cases)
        EXPECT_EQ(c.query(std::string("SELECT ") + x.expr + " FROM t"), (Rows{{x.value}})) << x.expr << ": "
                                                                                        << message(c.ca);
    // Integers keep SQLite's integer arithmetic; a double operand makes a double.
    // A text too far from the point for any NUMERIC is taken as a double, not expanded.
    EXPECT_EQ(engineQuery(c, "SELECT typeof(i + 1), typeof(i / 2), typeof(d + big), typeof(big + 1),"
                      " typeof(CAST('1e200' AS VARCHAR(10)) * big) FROM t"),
              (Rows{{"integer", "integer", "real", "text", "real"}}));
    EXPECT_EQ(c.query("SELECT d * s FROM t"), (Rows{{"0.0625"}}));
    // Integer literals alone divide as SQLite does; a decimal one exactly, at AVG's scale.
    EXPECT_EQ(c.query("SELECT 7 / 2, 7.0 / 2 FROM t"), (Rows{{"3", "3.5000000000"}}));
    EXPECT_EQ(engineQuery(c, "SELECT typeof(7 / 2) FROM t"), (Rows{{"integer"}}));
    // Comparisons with numbers keep working on short exact results.
    EXPECT_EQ(c.query("SELECT k FROM t WHERE s * 2 = 0.25 AND s + 1 > 1"), (Rows{{"1"}}));
    // Division by zero, exact or not, and between literals alone.
    for (const char* e : {"big / 0", "big / (s - s)", "i / 0", "d / 0", "1 / 0", "1.0 / 0", "0e0 / 0"}) {
        c.query(std::string("SELECT ") + e + " FROM t");
        EXPECT_EQ(state(c.ca), "22012") << e;
    }
    // Stored exactly.
    ASSERT_EQ(c.exec("UPDATE t SET big = big + 1, s = -s * 2"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT big, s FROM t"), (Rows{{"12345678901234567891.12", "-0.250"}}));
    ASSERT_EQ(c.exec("UPDATE t SET big = big * 10"), 0);
    c.exec("UPDATE t SET big = big * 1000000000000000000");
    EXPECT_EQ(state(c.ca), "22003");
    EXPECT_EQ(c.query("SELECT big FROM t"), (Rows{{"123456789012345678911.20"}}));
}

}  // namespace
