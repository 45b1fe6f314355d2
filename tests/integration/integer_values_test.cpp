// The integer types (INTEGER, SMALLINT, TINYINT, BIGINT, BIT) through unixODBC against the
// embedded server, in both libraries: a value with a fraction keeps its whole part, truncated
// toward zero, on every road it takes (a literal, a text literal, a double, text or numeric
// parameter, a parameter array, a SetPos update, a bulk add, INSERT ... SELECT, UPDATE with an
// expression, CAST); what a fetch shows is what a comparison finds and what SUM adds; the
// parameter roads warn of the fractional truncation (01S07); a whole part out of the type's
// range is refused (22003); and a values-concurrency update finds such a row by what it showed.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/integration/cursor_fixture.h"

namespace {

using curtest::AllDiags;
using curtest::SetAttr;
using curtest::SetPtr;
using curtest::StateOf;
using itest::kLibs;
using itest::Lib;

constexpr SQLSMALLINT kSqlTypes[5] = {SQL_INTEGER, SQL_SMALLINT, SQL_TINYINT, SQL_BIGINT, SQL_BIT};

struct Session : curtest::Session {
    explicit Session(const Lib& l)
        : curtest::Session(l, "intvalues",
                           "create table t (id integer not null primary key, v varchar(20), i integer, s smallint,"
                           " y tinyint, b bigint, x bit)",
                           SQL_OV_ODBC3) {}

    // The text of the first row's columns of a query, space-separated ("null" for NULL).
    std::string Row(const std::string& query) {
        SQLHSTMT h = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
        EXPECT_EQ(ExecOn(h, query), SQL_SUCCESS) << query << ": " << AllDiags(h);
        SQLSMALLINT n = 0;
        SQLNumResultCols(h, &n);
        std::string out;
        if (SQLFetch(h) == SQL_SUCCESS) {
            for (SQLUSMALLINT c = 1; c <= n; ++c) {
                char text[64] = {};
                SQLLEN ind = 0;
                SQLGetData(h, c, SQL_C_CHAR, text, sizeof text, &ind);
                out += (c > 1 ? " " : "") + (ind == SQL_NULL_DATA ? std::string("null") : std::string(text));
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return out;
    }

    // Runs text on a statement of its own: its return code and the first diagnostic's state.
    std::pair<SQLRETURN, std::string> Try(const std::string& text) {
        SQLHSTMT h = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
        const SQLRETURN rc = ExecOn(h, text);
        std::pair<SQLRETURN, std::string> out{rc, StateOf(h)};
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return out;
    }

    // Inserts row id (v = road) with the five columns bound as parameters of the C type at
    // values[k] (each element elemSize bytes apart, a text's length SQL_NTS), a set for each
    // id. The return code and every diagnostic; the statuses into statuses when given.
    std::pair<SQLRETURN, std::string> InsertBound(const std::vector<SQLINTEGER>& ids, const char* road,
                                                  SQLSMALLINT ctype, void* const values[5], SQLLEN elemSize,
                                                  SQLUSMALLINT* statuses = nullptr) {
        SQLHSTMT h = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
        std::vector<SQLLEN> nts(ids.size(), SQL_NTS);
        SetAttr(h, SQL_ATTR_PARAMSET_SIZE, ids.size());
        if (statuses != nullptr)
            SetPtr(h, SQL_ATTR_PARAM_STATUS_PTR, statuses);
        SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, const_cast<SQLINTEGER*>(ids.data()),
                         0, nullptr);
        const bool text = ctype == SQL_C_CHAR;
        for (SQLUSMALLINT k = 0; k < 5; ++k)
            SQLBindParameter(h, static_cast<SQLUSMALLINT>(k + 2), SQL_PARAM_INPUT, ctype, kSqlTypes[k],
                             ctype == SQL_C_NUMERIC ? 10 : 0, ctype == SQL_C_NUMERIC ? 2 : 0, values[k],
                             text ? elemSize : 0, text ? nts.data() : nullptr);
        const SQLRETURN rc =
            ExecOn(h, std::string("insert into t (id, v, i, s, y, b, x) values (?, '") + road + "', ?, ?, ?, ?, ?)");
        std::pair<SQLRETURN, std::string> out{rc, AllDiags(h)};
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return out;
    }
};

// Five doubles, one a column, and the array of their addresses.
struct Doubles {
    double v[5];
    void* at[5] = {&v[0], &v[1], &v[2], &v[3], &v[4]};
    Doubles(double all, double bit) : v{all, all, all, all, bit} {}
};

// Every road into each integer type, then what the rows show, find and add up to.
TEST(IntegerValues, EveryRoadKeepsTheWholePartAndFetchComparisonAndSumAgree) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        std::map<int, std::string> shown;  // id: what each row must show, "i s y b x"
        auto run = [&](const std::string& sql) {
            const auto [rc, st] = s.Try(sql);
            EXPECT_EQ(rc, SQL_SUCCESS) << sql << ": " << st;
        };

        // Literals, text literals, INSERT ... SELECT, UPDATE with an expression, CAST.
        run("insert into t values (1, 'literal', 1.5, 1.5, 1.5, 1.5, 1.5)");
        shown[1] = "1 1 1 1 1";
        run("insert into t values (2, 'negative', -1.5, -1.5, -1.5, -1.5, 0.5)");
        shown[2] = "-1 -1 -1 -1 0";
        run("insert into t values (3, 'text', '1.5', '2.5', '3.5', '4.5', '1.5')");
        shown[3] = "1 2 3 4 1";
        run("insert into t select 4, 'select', i + 1.5, s + 1.5, y + 1.5, b + 1.5, x - 0.5 from t where id = 1");
        shown[4] = "2 2 2 2 0";
        run("insert into t values (5, 'update', 1, 1, 1, 1, 0)");
        run("update t set i = i + 0.5, s = s - 1.5, y = y * 2.5, b = b / 2, x = x + 1.5 where id = 5");
        shown[5] = "1 0 2 0 1";
        run("insert into t values (6, 'cast', CAST(1.5 AS INTEGER), CAST(-1.5 AS SMALLINT), CAST('2.5' AS TINYINT),"
            " CAST(3.5 AS BIGINT), CAST(1.5 AS BIT))");
        shown[6] = "1 -1 2 3 1";

        // Parameters: a double, text, a numeric, each with a fraction, warn 01S07.
        {
            Doubles d(1.5, 1.5);
            const auto [rc, diags] = s.InsertBound({7}, "double", SQL_C_DOUBLE, d.at, sizeof(double));
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << diags;
            EXPECT_EQ(diags.substr(0, 5), "01S07") << diags;
            shown[7] = "1 1 1 1 1";
            Doubles n(-2.5, 0.5);
            const auto [rc2, diags2] = s.InsertBound({8}, "negative double", SQL_C_DOUBLE, n.at, sizeof(double));
            EXPECT_EQ(rc2, SQL_SUCCESS_WITH_INFO) << diags2;
            EXPECT_EQ(diags2.substr(0, 5), "01S07") << diags2;
            shown[8] = "-2 -2 -2 -2 0";
        }
        {
            char text[5][8] = {"1.5", "-1.5", "2.75", "-3.5", "1.5"};
            void* at[5] = {text[0], text[1], text[2], text[3], text[4]};
            const auto [rc, diags] = s.InsertBound({9}, "char", SQL_C_CHAR, at, sizeof text[0]);
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << diags;
            EXPECT_EQ(diags.substr(0, 5), "01S07") << diags;
            shown[9] = "1 -1 2 -3 1";
        }
        {
            SQL_NUMERIC_STRUCT n[5] = {};
            void* at[5];
            for (int k = 0; k < 5; ++k) {
                n[k].precision = 10;
                n[k].scale = 2;
                n[k].sign = 1;
                n[k].val[0] = 150;  // 1.50
                at[k] = &n[k];
            }
            const auto [rc, diags] = s.InsertBound({10}, "numeric", SQL_C_NUMERIC, at, sizeof n[0]);
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << diags;
            EXPECT_EQ(diags.substr(0, 5), "01S07") << diags;
            shown[10] = "1 1 1 1 1";
        }
        // A whole double warns of nothing.
        {
            Doubles d(3, 1);
            const auto [rc, diags] = s.InsertBound({11}, "whole double", SQL_C_DOUBLE, d.at, sizeof(double));
            EXPECT_EQ(rc, SQL_SUCCESS) << diags;
            shown[11] = "3 3 3 3 1";
        }
        // A parameter array: the sets that lost a fraction say so in the status array.
        {
            double v[5][3] = {{1.5, 2, -2.5}, {1.5, 2, -2.5}, {1.5, 2, -2.5}, {1.5, 2, -2.5}, {1.5, 1, 0.5}};
            void* at[5] = {v[0], v[1], v[2], v[3], v[4]};
            SQLUSMALLINT statuses[3] = {};
            const auto [rc, diags] =
                s.InsertBound({12, 13, 14}, "array", SQL_C_DOUBLE, at, sizeof(double), statuses);
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << diags;
            EXPECT_EQ(diags.substr(0, 5), "01S07") << diags;
            EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS_WITH_INFO);
            EXPECT_EQ(statuses[1], SQL_PARAM_SUCCESS);
            EXPECT_EQ(statuses[2], SQL_PARAM_SUCCESS_WITH_INFO);
            shown[12] = "1 1 1 1 1";
            shown[13] = "2 2 2 2 1";
            shown[14] = "-2 -2 -2 -2 0";
        }

        // A values-concurrency cursor over the literal row: its values, bound as doubles,
        // find it; the update writes 2.5 (1.5 for the BIT) and warns. A bulk add then adds
        // a row of fractions the same way.
        {
            SQLINTEGER id = 0;
            char v[21] = {};
            double d[5] = {};
            SQLLEN idInd = 0, vInd = 0, dInd[5] = {};
            SQLBindCol(s.stmt, 1, SQL_C_SLONG, &id, 0, &idInd);
            SQLBindCol(s.stmt, 2, SQL_C_CHAR, v, sizeof v, &vInd);
            for (SQLUSMALLINT k = 0; k < 5; ++k)
                SQLBindCol(s.stmt, static_cast<SQLUSMALLINT>(k + 3), SQL_C_DOUBLE, &d[k], 0, &dInd[k]);
            ASSERT_EQ(s.Open(SQL_CURSOR_KEYSET_DRIVEN, 1, "select id, v, i, s, y, b, x from t where id = 1",
                             SQL_CONCUR_VALUES),
                      SQL_SUCCESS)
                << AllDiags(s.stmt);
            ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(d[0], 1.0);
            std::strcpy(v, "setpos");
            vInd = SQL_NTS;
            for (double& x : d)
                x = 2.5;
            d[4] = 1.5;
            EXPECT_EQ(SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO)
                << AllDiags(s.stmt);
            EXPECT_EQ(StateOf(s.stmt), "01S07") << AllDiags(s.stmt);
            shown[1] = "2 2 2 2 1";

            id = 15;
            std::strcpy(v, "bulk");
            vInd = SQL_NTS;
            for (double& x : d)
                x = -1.5;
            d[4] = 1.5;
            EXPECT_EQ(SQLBulkOperations(s.stmt, SQL_ADD), SQL_SUCCESS_WITH_INFO) << AllDiags(s.stmt);
            EXPECT_EQ(StateOf(s.stmt), "01S07") << AllDiags(s.stmt);
            shown[15] = "-1 -1 -1 -1 1";
            SQLFreeStmt(s.stmt, SQL_CLOSE);
            SQLFreeStmt(s.stmt, SQL_UNBIND);
        }

        // What each row shows is what it holds: the comparison with the shown values finds
        // it, and the sums are those of the shown values.
        long long sums[5] = {};
        for (const auto& [id, values] : shown) {
            SCOPED_TRACE("row " + std::to_string(id));
            EXPECT_EQ(s.Row("select i, s, y, b, x from t where id = " + std::to_string(id)), values);
            long long n[5] = {};
            std::sscanf(values.c_str(), "%lld %lld %lld %lld %lld", &n[0], &n[1], &n[2], &n[3], &n[4]);
            std::string where = "id = " + std::to_string(id);
            const char* cols[5] = {"i", "s", "y", "b", "x"};
            for (int k = 0; k < 5; ++k) {
                where += std::string(" and ") + cols[k] + " = " + std::to_string(n[k]);
                sums[k] += n[k];
            }
            EXPECT_EQ(s.Row("select count(*) from t where " + where), "1");
        }
        std::string expected;
        for (long long sum : sums)
            expected += (expected.empty() ? "" : " ") + std::to_string(sum);
        EXPECT_EQ(s.Row("select sum(i), sum(s), sum(y), sum(b), sum(x) from t"), expected);
        // Rows showing 1, 2 and 3 average 2 and add up to 6.
        EXPECT_EQ(s.Row("select sum(i), avg(i) from t where id in (6, 11, 13)"), "6 2");
    }
}

// Values given at execution: the agent collects them, and the fraction cut from another
// value of the same row still answers 01S07 when the last piece completes the execution or
// the SetPos update.
TEST(IntegerValues, AFractionCutBesideValuesGivenAtExecutionStillWarns) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        SQLINTEGER id = 1;
        double d = 2.5;
        SQLLEN dae = SQL_DATA_AT_EXEC, dInd = 0;
        SQLUSMALLINT status = 99;
        SQLHSTMT h = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &h), SQL_SUCCESS);
        SetPtr(h, SQL_ATTR_PARAM_STATUS_PTR, &status);
        SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
        SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, reinterpret_cast<SQLPOINTER>(2), 0,
                         &dae);
        SQLBindParameter(h, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_INTEGER, 0, 0, &d, 0, &dInd);
        ASSERT_EQ(s.ExecOn(h, "insert into t (id, v, i) values (?, ?, ?)"), SQL_NEED_DATA) << AllDiags(h);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(h, &token), SQL_NEED_DATA) << AllDiags(h);
        ASSERT_EQ(SQLPutData(h, const_cast<char*>("dae"), SQL_NTS), SQL_SUCCESS) << AllDiags(h);
        EXPECT_EQ(SQLParamData(h, &token), SQL_SUCCESS_WITH_INFO) << AllDiags(h);
        EXPECT_EQ(StateOf(h), "01S07") << AllDiags(h);
        EXPECT_EQ(status, SQL_PARAM_SUCCESS_WITH_INFO);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        EXPECT_EQ(s.Row("select v, i from t where id = 1"), "dae 2");

        // A SetPos update whose text column is given at execution and whose integer column
        // takes 3.5.
        SQLINTEGER key = 0;
        char v[21] = {};
        SQLLEN keyInd = 0, vInd = 0;
        SQLBindCol(s.stmt, 1, SQL_C_SLONG, &key, 0, &keyInd);
        SQLBindCol(s.stmt, 2, SQL_C_CHAR, v, sizeof v, &vInd);
        SQLBindCol(s.stmt, 3, SQL_C_DOUBLE, &d, 0, &dInd);
        ASSERT_EQ(s.Open(SQL_CURSOR_KEYSET_DRIVEN, 1, "select id, v, i from t where id = 1", SQL_CONCUR_VALUES),
                  SQL_SUCCESS)
            << AllDiags(s.stmt);
        ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
        d = 3.5;
        vInd = SQL_DATA_AT_EXEC;
        ASSERT_EQ(SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << AllDiags(s.stmt);
        ASSERT_EQ(SQLParamData(s.stmt, &token), SQL_NEED_DATA) << AllDiags(s.stmt);
        ASSERT_EQ(SQLPutData(s.stmt, const_cast<char*>("later"), SQL_NTS), SQL_SUCCESS) << AllDiags(s.stmt);
        EXPECT_EQ(SQLParamData(s.stmt, &token), SQL_SUCCESS_WITH_INFO) << AllDiags(s.stmt);
        EXPECT_EQ(StateOf(s.stmt), "01S07") << AllDiags(s.stmt);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        SQLFreeStmt(s.stmt, SQL_UNBIND);
        EXPECT_EQ(s.Row("select v, i from t where id = 1"), "later 3");
    }
}

// Out of range is the whole part's range: past it the value is refused (22003) on every
// road, with no truncation warning; up to it the fraction alone goes. CAST in a select list
// truncates toward zero too.
TEST(IntegerValues, WholePartsPastTheRangeAreRefused) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        for (const char* sql : {"insert into t (id, i) values (1, 2147483648)",
                                "insert into t (id, i) values (1, 2147483648.5)",
                                "insert into t (id, i) values (1, -2147483649.5)",
                                "insert into t (id, b) values (1, 9223372036854775808)",
                                "insert into t (id, s) values (1, '32768.5')",
                                "insert into t (id, x) values (1, -0.5)",
                                "insert into t (id, x) values (1, 2)"}) {
            const auto [rc, st] = s.Try(sql);
            EXPECT_EQ(rc, SQL_ERROR) << sql;
            EXPECT_EQ(st, "22003") << sql;
        }
        const struct {
            double value;
            double bit;
        } refused[] = {{2147483648.0, 1}, {-2147483649.5, 1}, {1, -0.5}, {1, 2.5}};
        for (const auto& r : refused) {
            SCOPED_TRACE(std::to_string(r.value) + " " + std::to_string(r.bit));
            Doubles d(r.value, r.bit);
            const auto [rc, diags] = s.InsertBound({2}, "refused", SQL_C_DOUBLE, d.at, sizeof(double));
            EXPECT_EQ(rc, SQL_ERROR) << diags;
            EXPECT_EQ(diags.substr(0, 5), "22003") << diags;
            EXPECT_EQ(diags.find("01S07"), std::string::npos) << diags;
        }
        EXPECT_EQ(s.Row("select count(*) from t"), "0");

        // The edges of INTEGER's range, from a literal and from a double.
        const auto [rc, st] = s.Try("insert into t (id, i) values (3, -2147483648.5)");
        EXPECT_EQ(rc, SQL_SUCCESS) << st;
        Doubles wide(2147483647.5, 1);
        const auto [rc2, diags] = s.InsertBound({4}, "edge", SQL_C_DOUBLE, wide.at, sizeof(double));
        EXPECT_EQ(rc2, SQL_ERROR) << diags;   // SMALLINT and TINYINT cannot take it
        Doubles narrow(127.5, 1);
        const auto [rc3, diags3] = s.InsertBound({4}, "edge", SQL_C_DOUBLE, narrow.at, sizeof(double));
        EXPECT_EQ(rc3, SQL_SUCCESS_WITH_INFO) << diags3;
        EXPECT_EQ(s.Row("select i from t where id = 3"), "-2147483648");
        EXPECT_EQ(s.Row("select i, s, y, b, x from t where id = 4"), "127 127 127 127 1");

        EXPECT_EQ(s.Row("select CAST(1.5 AS INTEGER), CAST(-1.5 AS SMALLINT), CAST('2.7' AS BIGINT),"
                        " CAST(1.5 AS BIT), {fn CONVERT(1.5, SQL_BIT)} from t where id = 3"),
                  "1 -1 2 1 1");
        const auto [rc4, st4] = s.Try("insert into t (id, x) values (5, {fn CONVERT(1.5, SQL_BIT)})");
        EXPECT_EQ(rc4, SQL_SUCCESS) << st4;
        EXPECT_EQ(s.Row("select x from t where id = 5 and x = 1"), "1");
    }
}

// CAST and CONVERT to an integer or approximate type read a text whole and refuse what is no
// number (22018) and what no 64-bit integer holds (22003), where the engine alone would read a
// text's leading digits ('1e3' as 1, 'abc' as 0) and clamp 1e20 to a bound. A value that ends
// in a parenthesis or a cast of its own right before the type keeps its closing.
TEST(IntegerValues, CastReadsATextWholeAndRefusesWhatItsTypeCannotHold) {
    const struct {
        const char* expr;
        const char* shown;   // the value's text, or "!" and the SQLSTATE
    } cases[] = {
        {"CAST('1e3' AS BIGINT)", "1000"},
        {"CAST(' 7 ' AS SMALLINT)", "7"},
        {"CAST('-2.9' AS INTEGER)", "-2"},
        {"CAST(9.2e18 AS BIGINT)", "9200000000000000000"},
        {"CAST(NULL AS INTEGER)", "null"},
        {"CAST('0.5e1' AS FLOAT)", "5"},
        {"{fn CONVERT('1e3', SQL_INTEGER)}", "1000"},
        {"CAST('abc' AS INTEGER)", "!22018"},
        {"CAST('12abc' AS BIGINT)", "!22018"},
        {"CAST('x' AS FLOAT)", "!22018"},
        {"{fn CONVERT('abc', SQL_DOUBLE)}", "!22018"},
        {"CAST(1e20 AS BIGINT)", "!22003"},
        {"CAST(-1e20 AS INTEGER)", "!22003"},
        {"CAST('99999999999999999999' AS BIGINT)", "!22003"},
        {"CAST('-9223372036854776500' AS BIGINT)", "!22003"},   // reads as -2^63, past the bound
        {"CAST('-9223372036854775808' AS BIGINT)", "-9223372036854775808"},
        {"{fn CONVERT(1e19, SQL_INTEGER)}", "!22003"},
        {"CAST((i)AS INTEGER)", "41"},
        {"CAST(i+(1)AS SMALLINT)", "42"},
        {"{fn CONVERT(i+1, SQL_INTEGER)}", "42"},
        {"{fn CONVERT(CAST('2012-03-04' AS DATE), SQL_DATE)}", "2012-03-04"},
    };
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        ASSERT_EQ(s.Try("insert into t (id, i) values (1, 41)").first, SQL_SUCCESS);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.expr);
            SQLHSTMT h = nullptr;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &h), SQL_SUCCESS);
            std::string shown;
            SQLRETURN rc = s.ExecOn(h, std::string("select ") + c.expr + " from t where id = 1");
            if (SQL_SUCCEEDED(rc))
                rc = SQLFetch(h);
            if (rc == SQL_SUCCESS) {
                char text[64] = {};
                SQLLEN ind = 0;
                rc = SQLGetData(h, 1, SQL_C_CHAR, text, sizeof text, &ind);
                shown = ind == SQL_NULL_DATA ? "null" : text;
            }
            if (!SQL_SUCCEEDED(rc))
                shown = "!" + StateOf(h);
            EXPECT_EQ(shown, c.shown) << AllDiags(h);
            SQLFreeHandle(SQL_HANDLE_STMT, h);
        }
        // Written, a checked cast stores what it reads, and a refused one stores nothing.
        EXPECT_EQ(s.Try("insert into t (id, b) values (2, CAST('1e3' AS BIGINT))").first, SQL_SUCCESS);
        EXPECT_EQ(s.Try("insert into t (id, b) select 3, CAST('1e20' AS BIGINT) from t where id = 1").second, "22003");
        EXPECT_EQ(s.Row("select count(*), sum(b) from t"), "2 1000");
    }
}

}  // namespace
