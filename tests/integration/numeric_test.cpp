// Exact numerics through unixODBC against the embedded server, in both libraries: NUMERIC
// values of 38 digits, with and without scale, written by literal, by SQL_C_CHAR and by
// SQL_C_NUMERIC parameters, read back as text and as the numeric structure, summed and
// averaged; values that do not fit are refused with nothing stored.
// Uses the private configuration that driver_manager_test.cpp writes for the process.
#include <cstring>
#include <string>
#include <vector>

#include "tests/integration/odbc_session.h"

namespace {

using itest::Diag;
using itest::kLibs;
using itest::Lib;

// Thirty-eight nines is the largest magnitude NUMERIC(38,0) holds; it is stored as both positive
// and negative below.
const std::string kNines38(38, '9');

// The numeric structure of a decimal digit string (at most 39 digits) at a scale.
SQL_NUMERIC_STRUCT Numeric(const std::string& digits, SQLSCHAR scale, bool negative) {
    // Per ODBC, sign is 1 for positive and 0 for negative. Precision is always 38, scale is stored
    // as given, and the digits form the unscaled integer.
    SQL_NUMERIC_STRUCT n{};
    n.precision = 38;
    n.scale = scale;
    n.sign = negative ? 0 : 1;
    // The digits accumulate in an unsigned 128-bit integer, a GCC and Clang extension; characters
    // are not checked to be digits.
    unsigned __int128 v = 0;
    for (char c : digits)
        v = v * 10 + static_cast<unsigned>(c - '0');
    // The value is stored low byte first across SQL_MAX_NUMERIC_LEN bytes. For example, "300" is
    // 0x012C, giving val[0] = 0x2C, val[1] = 0x01 and zeros after.
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i, v >>= 8)
        n.val[i] = static_cast<SQLCHAR>(v & 0xFF);
    return n;
}

// A connection to a database of its own holding table n, and one statement.
struct Session : itest::Session {
    // The tests use table n right after construction, so the base class is given the statement
    // that creates it.
    explicit Session(const Lib& l)
        : itest::Session(l, "numeric", "create table n (k integer, a numeric(38,0), b numeric(38,10))") {}
    // Every row of the result as text cells.
    std::vector<std::vector<std::string>> Rows(const std::string& text) {
        std::vector<std::vector<std::string>> rows;
        // Only SQL_SUCCESS passes, so a success with info fails the check, though the rows are
        // still read.
        EXPECT_EQ(Exec(text), SQL_SUCCESS) << text << ": " << Diag(SQL_HANDLE_STMT, stmt);
        SQLSMALLINT cols = 0;
        SQLNumResultCols(stmt, &cols);
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            std::vector<std::string> row;
            for (SQLUSMALLINT c = 1; c <= cols; ++c) {
                char buf[128] = {};
                SQLLEN ind = 0;
                // 128 bytes hold the longest text here: 39 digits plus a sign and a decimal point.
                EXPECT_EQ(SQLGetData(stmt, c, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
                row.push_back(ind == SQL_NULL_DATA ? "NULL" : buf);
            }
            rows.push_back(row);
        }
        // Closing the cursor lets the caller run the next statement on the same handle.
        SQLFreeStmt(stmt, SQL_CLOSE);
        return rows;
    }
};

using Rows = std::vector<std::vector<std::string>>;

TEST(ExactNumeric, ThirtyEightDigitsByEveryWayOfWriting) {
    // This is 28 integer digits and 10 fraction digits, so b fills NUMERIC(38,10) exactly.
    const std::string b = "1234567890123456789012345678.0123456789";
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        ASSERT_EQ(s.Exec("insert into n values (1, " + kNines38 + ", " + b + ")"), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, s.stmt);

        // Rows 2 and 3 share this prepared insert. Row 2 sends negative text, with column size 38
        // and decimal digits 0 and 10 to match the columns.
        ASSERT_EQ(SQLPrepare(s.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("insert into n values (?, ?, ?)")),
                             SQL_NTS),
                  SQL_SUCCESS);
        SQLINTEGER k = 2;
        std::string ta = "-" + kNines38, tb = "-" + b;
        SQLLEN lenA = SQL_NTS, lenB = SQL_NTS;
        SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, nullptr);
        SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 38, 0, ta.data(), 0, &lenA);
        SQLBindParameter(s.stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 38, 10, tb.data(), 0, &lenB);
        ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s.stmt);

        // Parameter 1 stays bound to k, so changing k suffices; parameters 2 and 3 are rebound to
        // numeric structures.
        k = 3;
        SQL_NUMERIC_STRUCT na = Numeric(kNines38, 0, false);
        // At scale 10 these 38 digits mean 1234567890123456789012345678.0123456789, the same value
        // as b.
        SQL_NUMERIC_STRUCT nb = Numeric("12345678901234567890123456780123456789", 10, false);
        SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 38, 0, &na, 0, nullptr);
        SQLBindParameter(s.stmt, 3, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 38, 10, &nb, 0, nullptr);
        ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s.stmt);
        // This clears the bindings so later statements on the handle carry none.
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);

        // Row 3 matching row 1 shows the structure road stores the same value as the literal.
        EXPECT_EQ(s.Rows("select k, a, b from n order by k"),
                  (Rows{{"1", kNines38, b}, {"2", "-" + kNines38, "-" + b}, {"3", kNines38, b}}));
        // The literal comparison must match rows 1 and 3 exactly, and not the negative row 2.
        EXPECT_EQ(s.Rows("select k from n where b = " + b + " order by k"), (Rows{{"1"}, {"3"}}));
        // These are rows 1 and 3. Summing a gives 2 × (10^38 − 1) = 199…98, 39 digits, one beyond
        // the column's precision, yet it must return exact; avg(b) is b.
        EXPECT_EQ(s.Rows("select sum(b), avg(b), sum(a) from n where k <> 2"),
                  (Rows{{"2469135780246913578024691356.0246913578", b, "1" + std::string(37, '9') + "8"}}));
        // Rows 1 and 2 cancel: b + (−b) is zero at scale 10, and avg(a) is expected at that scale
        // too.
        EXPECT_EQ(s.Rows("select sum(b), avg(a) from n where k < 3"), (Rows{{"0.0000000000", "0.0000000000"}}));

        // Back as the numeric structure: every byte of the 128-bit value.
        ASSERT_EQ(s.Exec("select a from n where k = 1"), SQL_SUCCESS);
        ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
        SQL_NUMERIC_STRUCT got{};
        SQLLEN ind = 0;
        ASSERT_EQ(SQLGetData(s.stmt, 1, SQL_C_NUMERIC, &got, sizeof got, &ind), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, s.stmt);
        // want is built by the same helper as the sent value, so all 16 value bytes must match;
        // got's precision and scale are not compared.
        SQL_NUMERIC_STRUCT want = Numeric(kNines38, 0, false);
        EXPECT_EQ(got.sign, 1);
        EXPECT_EQ(std::memcmp(got.val, want.val, sizeof got.val), 0);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

TEST(ExactNumeric, ValuesThatDoNotFitAreRefused) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        // The insert is prepared once; each case rebinds parameter 1 and executes again.
        ASSERT_EQ(SQLPrepare(s.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("insert into n (k, a) values (1, ?)")),
                             SQL_NTS),
                  SQL_SUCCESS);
        // The server's 22003 reaches an ODBC 3 application as it is: HY019 names only
        // non-character data sent in pieces.
        struct Case {
            std::string text;
            const char* state;
        } cases[] = {{kNines38 + "9", "22003"}, {"twelve", "22018"}};
        for (const Case& c : cases) {
            SQLLEN len = SQL_NTS;
            SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 38, 0,
                             const_cast<char*>(c.text.c_str()), 0, &len);
            EXPECT_EQ(SQLExecute(s.stmt), SQL_ERROR) << c.text;
            EXPECT_EQ(s.State(), c.state) << Diag(SQL_HANDLE_STMT, s.stmt);
        }
        // These 39 digits exceed the 38-digit precision and are sent as a structure, so they must
        // be refused like the text form.
        SQL_NUMERIC_STRUCT big = Numeric("340282366920938463463374607431768211455", 0, false);
        SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 38, 0, &big, 0, nullptr);
        EXPECT_EQ(SQLExecute(s.stmt), SQL_ERROR);
        EXPECT_EQ(s.State(), "22003");
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
        // Every execute failed, so no row may exist.
        EXPECT_EQ(s.Rows("select count(*) from n"), (Rows{{"0"}}));
    }
}

// + - * /, unary minus and CAST on a NUMERIC(38,2) are exact and described with their scale;
// UPDATE stores the exact sum; a DOUBLE operand keeps double arithmetic.
TEST(ExactNumeric, ArithmeticIsExact) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        ASSERT_EQ(s.Exec("create table m (big numeric(38,2), d double precision)"), SQL_SUCCESS);
        ASSERT_EQ(s.Exec("insert into m values (12345678901234567890.12, 0.5)"), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, s.stmt);
        // big / 3 is 4115226300411522630.04, shown with 10 decimals; the other results keep scale
        // 2, or 4 for the CAST.
        EXPECT_EQ(s.Rows("select big + 1, big * 2, big - 0.01, big / 3, -big, cast(big as numeric(38,4)) from m"),
                  (Rows{{"12345678901234567891.12", "24691357802469135780.24", "12345678901234567890.11",
                         "4115226300411522630.0400000000", "-12345678901234567890.12", "12345678901234567890.1200"}}));

        // This runs again, unfetched, to read each column's description. The third shape's scale
        // is never checked because that column must be floating point.
        ASSERT_EQ(s.Exec("select big + 1, big / 3, big + d from m"), SQL_SUCCESS);
        struct Shape {
            SQLSMALLINT scale;
            bool exact;
        } shapes[] = {{2, true}, {10, true}, {0, false}};
        for (SQLUSMALLINT c = 1; c <= 3; ++c) {
            SQLSMALLINT type = 0, digits = -1, nullable = 0;
            SQLULEN size = 0;
            ASSERT_EQ(SQLDescribeCol(s.stmt, c, nullptr, 0, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS);
            if (shapes[c - 1].exact) {
                EXPECT_TRUE(type == SQL_NUMERIC || type == SQL_DECIMAL) << c << ": " << type;
                EXPECT_EQ(digits, shapes[c - 1].scale) << c;
            } else {
                EXPECT_TRUE(type == SQL_DOUBLE || type == SQL_FLOAT) << c << ": " << type;
            }
        }
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt)));
        double sum = 0;
        SQLLEN ind = 0;
        ASSERT_EQ(SQLGetData(s.stmt, 3, SQL_C_DOUBLE, &sum, sizeof sum, &ind), SQL_SUCCESS);
        // Exact equality with the C++ double sum means the third column must be a double addition
        // of the two values, not an exact decimal one.
        EXPECT_EQ(sum, 12345678901234567890.12 + 0.5);
        SQLFreeStmt(s.stmt, SQL_CLOSE);

        ASSERT_EQ(s.Exec("update m set big = big + 1"), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s.stmt);
        EXPECT_EQ(s.Rows("select big from m"), (Rows{{"12345678901234567891.12"}}));
        // Dividing an exact value by zero is an error with 22012, not a NULL.
        EXPECT_EQ(s.Exec("select big / 0 from m"), SQL_ERROR);
        EXPECT_EQ(s.State(), "22012");
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

// A double reaches a NUMERIC(38,4) column with all its digits, rounded to the scale, as a
// parameter named SQL_DOUBLE, SQL_FLOAT or SQL_NUMERIC and as an E literal, and reads back
// as the same double; 1e300 has too many digits for the column on every road.
TEST(ExactNumeric, DoublesKeepEveryDigit) {
    // value is what a parameter sends and literal is the same number as E text. text is the
    // expected stored text at scale 4, and back is the double read back. −1e-5 rounds to "0.0000",
    // without a minus sign, and reads back as 0.0.
    struct Case {
        double value;
        const char* literal;
        const char* text;
        double back;
    } cases[] = {
        {9007199254740992.0, "9007199254740992E0", "9007199254740992.0000", 9007199254740992.0},
        {1234567890123456.0, "1234567890123456E0", "1234567890123456.0000", 1234567890123456.0},
        {123456789012.3456, "123456789012.3456E0", "123456789012.3456", 123456789012.3456},
        {0.1, "1E-1", "0.1000", 0.1},
        {-1e-5, "-1E-5", "0.0000", 0.0},
    };
    const SQLSMALLINT named[] = {SQL_DOUBLE, SQL_FLOAT, SQL_NUMERIC, 0};   // 0: the literal
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        ASSERT_EQ(s.Exec("create table d (k integer, n numeric(38,4))"), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s.stmt);
        // Keys count up from 1 per case and road, so no stored row uses key 0, the key the refused
        // inserts try.
        int k = 0;
        for (const Case& c : cases) {
            for (SQLSMALLINT type : named) {
                SCOPED_TRACE(std::string(c.literal) + " as " + std::to_string(type));
                std::string key = std::to_string(++k);
                double v = c.value;
                if (type == 0) {
                    ASSERT_EQ(s.Exec("insert into d values (" + key + ", " + c.literal + ")"), SQL_SUCCESS)
                        << Diag(SQL_HANDLE_STMT, s.stmt);
                } else {
                    // SQL_DOUBLE and SQL_FLOAT are declared with column size 15, and SQL_NUMERIC
                    // with the column's own 38 and 4.
                    SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, type, type == SQL_NUMERIC ? 38 : 15,
                                     type == SQL_NUMERIC ? 4 : 0, &v, 0, nullptr);
                    ASSERT_EQ(s.Exec("insert into d values (" + key + ", ?)"), SQL_SUCCESS)
                        << Diag(SQL_HANDLE_STMT, s.stmt);
                    // Resetting here keeps the bound parameter from reaching the reads and the
                    // next insert.
                    SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
                }
                EXPECT_EQ(s.Rows("select n from d where k = " + key), (Rows{{c.text}}));
                ASSERT_EQ(s.Exec("select n from d where k = " + key), SQL_SUCCESS);
                ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
                // back starts at 1 so a read that wrote nothing cannot pass the 0.0 case.
                double back = 1;
                SQLLEN ind = 0;
                ASSERT_EQ(SQLGetData(s.stmt, 1, SQL_C_DOUBLE, &back, sizeof back, &ind), SQL_SUCCESS);
                EXPECT_EQ(back, c.back);
                SQLFreeStmt(s.stmt, SQL_CLOSE);
            }
        }
        // 1e300 has 301 integer digits, far beyond 38, so every road must refuse it with 22003.
        double big = 1e300;
        for (SQLSMALLINT type : named) {
            SCOPED_TRACE(type);
            if (type == 0) {
                EXPECT_EQ(s.Exec("insert into d values (0, 1E300)"), SQL_ERROR);
            } else {
                SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, type, type == SQL_NUMERIC ? 38 : 15,
                                 type == SQL_NUMERIC ? 4 : 0, &big, 0, nullptr);
                EXPECT_EQ(s.Exec("insert into d values (0, ?)"), SQL_ERROR);
            }
            EXPECT_EQ(s.State(), "22003") << Diag(SQL_HANDLE_STMT, s.stmt);
            SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
        }
        // No refused insert may leave a row behind.
        EXPECT_EQ(s.Rows("select count(*) from d where k = 0"), (Rows{{"0"}}));
    }
}

}  // namespace
