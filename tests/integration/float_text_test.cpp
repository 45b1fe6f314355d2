// Floating-point values through unixODBC against the embedded server, in both libraries: a
// double or real read as text is the shortest text that reads back to the same value;
// FLT_MAX as printed fits a REAL; and a double of up to 17 significant digits stored into a
// NUMERIC column reads back as the same double, at the column's scale, when the parameter
// names a NUMERIC or DECIMAL.
// Uses the private configuration that driver_manager_test.cpp writes for the process.
#include <cmath>
#include <cstring>
#include <string>

#include "tests/integration/odbc_session.h"

namespace {

using itest::Diag;
using itest::kLibs;
using itest::Lib;

struct Session : itest::Session {
    explicit Session(const Lib& l)
        : itest::Session(l, "floattext",
                         "create table f (k integer, d double precision, r real, n numeric(38,4), z numeric(20,4))") {}
    // The first column of the first row as text; "NULL" for NULL, the SQLSTATE when it fails.
    std::string Text(const std::string& query) {
        if (Exec(query) != SQL_SUCCESS)
            return Diag(SQL_HANDLE_STMT, stmt).substr(0, 5);
        char buf[64] = {};
        SQLLEN ind = 0;
        std::string out = "no row";
        if (SQLFetch(stmt) == SQL_SUCCESS) {
            if (!SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind)))
                out = Diag(SQL_HANDLE_STMT, stmt).substr(0, 5);
            else
                out = ind == SQL_NULL_DATA ? "NULL" : buf;
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
    SQLRETURN InsertDouble(SQLSMALLINT sqlType, const char* column, double value) {
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        const bool exact = sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL;
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, sqlType, exact ? 38 : 15, exact ? 4 : 0, &value, 0,
                         nullptr);
        const SQLRETURN rc = Exec(std::string("insert into f (") + column + ") values (?)");
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        return rc;
    }
    double Double(const std::string& query) {
        double d = NAN;
        SQLLEN ind = 0;
        EXPECT_EQ(Exec(query), SQL_SUCCESS) << query << ": " << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << query;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_DOUBLE, &d, 0, &ind)));
        SQLFreeStmt(stmt, SQL_CLOSE);
        return d;
    }
};

TEST(FloatText, DoublesAndRealsReadAsTheirShortestText) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        struct Case {
            double value;
            const char* doubleText;
            const char* realText;
        } cases[] = {
            {0.1, "0.1", "0.1"},
            {1.0 / 3, "0.3333333333333333", "0.33333334"},
            {3.4028234663852886e38, "3.4028234663852886e+38", "3.4028235e+38"},
            {-1.2345678901234568e-300, "-1.2345678901234568e-300", nullptr},
            {4.9406564584124654e-324, "5e-324", nullptr},
            {1.401298464324817e-45, "1.401298464324817e-45", "1e-45"},
            {123456789012.3456, "123456789012.3456", "1.2345679e+11"},
        };
        int k = 0;
        for (const Case& c : cases) {
            ++k;
            SCOPED_TRACE(c.doubleText);
            double d = c.value;
            float r = static_cast<float>(c.value);
            SQLINTEGER key = k;
            SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
            SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
            SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &d, 0, nullptr);
            SQLLEN rind = c.realText == nullptr ? SQL_NULL_DATA : 0;
            SQLBindParameter(s.stmt, 3, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_REAL, 7, 0, &r, 0, &rind);
            ASSERT_EQ(s.Exec("insert into f (k, d, r) values (?, ?, ?)"), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, s.stmt);
            SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
            const std::string key_ = std::to_string(k);
            EXPECT_EQ(s.Text("select d from f where k = " + key_), c.doubleText);
            if (c.realText != nullptr) {
                EXPECT_EQ(s.Text("select r from f where k = " + key_), c.realText);
            }
        }
        // A negative zero the server computes keeps its sign (a column stores it as 0).
        EXPECT_EQ(s.Text("select d * -0e0 from f where k = 1"), "-0");  // approximate: IEEE signs its zero
    }
}

TEST(FloatText, FltMaxAsPrintedFitsAReal) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        ASSERT_EQ(s.Exec("insert into f (k) values (0)"), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s.stmt);
        EXPECT_EQ(s.Exec("insert into f (k, r) values (1, '3.4028235e38')"), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, s.stmt);
        EXPECT_EQ(s.Exec("insert into f (k, r) values (2, 3.4028235e38)"), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, s.stmt);
        EXPECT_EQ(s.Text("select r from f where k = 1"), "3.4028235e+38");
        EXPECT_EQ(s.Text("select r from f where k = 2"), "3.4028235e+38");
        // Beyond the largest float by more than its rounding stays out of range.
        EXPECT_EQ(s.Exec("insert into f (k, r) values (3, '3.41e38')"), SQL_ERROR);
        EXPECT_EQ(s.State(), "22003");
    }
}

TEST(FloatText, DoublesForANumericKeepEverySignificantDigit) {
    const double values[] = {1234567890123456.0, 9007199254740992.0, 123456789012.3456, -98765432109.8765,
                             0.1, 1.5e-3, 12345678901234567.0, 0.00005, -1.5e-300};
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        for (SQLSMALLINT type : {SQL_NUMERIC, SQL_DECIMAL}) {
            for (double v : values) {
                SCOPED_TRACE(std::to_string(type) + " " + std::to_string(v));
                s.Exec("delete from f");
                ASSERT_EQ(s.InsertDouble(type, "n", v), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s.stmt);
                // The same double, at the column's scale of 4.
                EXPECT_EQ(s.Double("select n from f"), std::round(v * 1e4) / 1e4);
            }
        }
        struct Case {
            const char* column;
            double value;
            const char* text;
        } cases[] = {
            {"z", 1234567890123456.0, "1234567890123456.0000"},
            {"n", 9007199254740992.0, "9007199254740992.0000"},
            {"n", 123456789012.3456, "123456789012.3456"},
            {"n", 0.00005, "0.0001"},  // rounded to the scale
        };
        for (const Case& c : cases) {
            s.Exec("delete from f");
            ASSERT_EQ(s.InsertDouble(SQL_NUMERIC, c.column, c.value), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s.stmt);
            EXPECT_EQ(s.Text(std::string("select ") + c.column + " from f"), c.text);
        }
        // A float for a NUMERIC is the float's own digits.
        s.Exec("delete from f");
        float f = 0.1f;
        SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_DECIMAL, 38, 4, &f, 0, nullptr);
        ASSERT_EQ(s.Exec("insert into f (n) values (?)"), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s.stmt);
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
        EXPECT_EQ(s.Text("select n from f"), "0.1000");
        // A NULL stays NULL.
        s.Exec("delete from f");
        double none = 1;
        SQLLEN nullInd = SQL_NULL_DATA;
        SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_NUMERIC, 38, 4, &none, 0, &nullInd);
        ASSERT_EQ(s.Exec("insert into f (n) values (?)"), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s.stmt);
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
        EXPECT_EQ(s.Text("select n from f"), "NULL");
        // Too many whole digits for NUMERIC(20,4) stay out of range, nothing stored.
        s.Exec("delete from f");
        double big = 1.0e17;
        SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_NUMERIC, 38, 4, &big, 0, nullptr);
        EXPECT_EQ(s.Exec("insert into f (z) values (?)"), SQL_ERROR);
        EXPECT_EQ(s.State(), "22003");
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
        EXPECT_EQ(s.Text("select count(*) from f"), "0");
    }
}

}  // namespace
