// What SQLGetInfo's capability masks claim, the embedded server does, through unixODBC and
// both libraries: each claimed bit of the function masks, the SQL-92 predicates, value
// expressions and joins, the subqueries, the DDL, schema usage and insert forms runs a
// statement that uses exactly it and gives the value asked; each SQL_CONVERT_* bit converts a
// column of its source type into a value of the target type (its SQL type and its value). A
// bit the server refuses on purpose answers 42000. Bits that are not claimed are skipped.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/integration/odbc_session.h"

namespace {

using namespace itest;
using Values = std::vector<std::string>;

// The test fixture: a database file plus an ODBC connection to it, seeded with small tables that
// every check below reads. OwnFile is listed before Connection, so it is built first, and its path
// is already set when the Connection initializer puts it into the connection string. Reordering
// the bases would hand Connection an unset path.
struct Fixture : OwnFile, Connection {
    // The file name takes "w" or "a" from lib.wide, so the wide and narrow runs each create their
    // own database instead of sharing one.
    explicit Fixture(const Lib& lib)
        : OwnFile(DbBase(std::string("claims-") + (lib.wide ? "w" : "a")) + ".db"),
          Connection(lib.driver, lib.wide, "CREATEDATABASE=1;DATABASENAME=" + path) {
        // Seeds the data the expectations depend on. In t, row 2 has a NULL a and an upper-case
        // name, so IS NULL, IFNULL, COALESCE and LIKE 'B%' each pick out one row. In u, id 1
        // matches t and id 3 does not, which gives outer joins a NULL side. Table c has one row
        // with one column per conversion source type, so First reads exactly that row. A failing
        // statement is reported with EXPECT and the rest still run.
        for (const char* sql : {
                 "CREATE TABLE t (id INTEGER, a INTEGER, name VARCHAR(20), n NUMERIC(10, 2), d DATE, "
                 "ts TIMESTAMP, tm TIME)",
                 "INSERT INTO t VALUES (1, 5, 'bob', 123.45, '2024-02-29', '2024-02-29 13:45:30.123', '13:45:30')",
                 "INSERT INTO t VALUES (2, NULL, 'BOB', -2.5, '2024-03-01', '2024-03-01 01:02:03', '01:02:03')",
                 "CREATE TABLE u (id INTEGER, b INTEGER)",
                 "INSERT INTO u VALUES (1, 3)",
                 "INSERT INTO u VALUES (3, NULL)",
                 // One column of each source type of the conversions.
                 "CREATE TABLE c (bi BIGINT, bt BIT, ch CHARACTER(4), n NUMERIC(10, 2), f FLOAT, i INTEGER, "
                 "r REAL, si SMALLINT, ti TINYINT, vc VARCHAR(10), ts TIMESTAMP, bn BINARY(2), vb VARBINARY(4))",
                 "INSERT INTO c VALUES (42, 1, '42', 42.75, 42.75, 42, 42.75, 42, 42, '42.75', "
                 "'2024-02-29 13:45:30.123', '4142', '4142')",
             })
            EXPECT_TRUE(SQL_SUCCEEDED(Exec(sql))) << sql << ": " << Diag(SQL_HANDLE_STMT, stmt);
    }
    // Reads one SQLGetInfo bitmask, such as SQL_NUMERIC_FUNCTIONS, into a 32-bit integer.
    SQLUINTEGER Mask(SQLUSMALLINT info) {
        // Starting at 0 means a failed call leaves no bit set, so every entry of that info type is
        // then skipped rather than tested against garbage.
        SQLUINTEGER mask = 0;
        EXPECT_EQ(SQLGetInfo(dbc, info, &mask, sizeof mask, nullptr), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc);
        return mask;
    }
    // The SQL type of the first result column of sql and its first value as text.
    std::pair<SQLSMALLINT, std::string> First(const std::string& sql) {
        // On failure, the type is 0 and the value is the diagnostic text. Neither can match any
        // expected type or value, so the caller's checks fail and show the error.
        if (!SQL_SUCCEEDED(Exec(sql)))
            return {0, "error " + Diag(SQL_HANDLE_STMT, stmt)};
        SQLSMALLINT type = 0;
        // Only the SQL type of column 1 is wanted; all other outputs are passed as null. If the
        // call fails, type stays 0.
        SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
        // Values longer than 255 bytes come back cut short. SQLGetData then returns
        // SQL_SUCCESS_WITH_INFO, which still counts as succeeded.
        char buf[256] = {};
        SQLLEN ind = 0;
        // Stays "no row" when the fetch or the read fails, which tells an empty result apart from
        // a NULL value.
        std::string value = "no row";
        // A SQL NULL is turned into the text "NULL". That is the form the expected values use for
        // null cells.
        if (SQL_SUCCEEDED(SQLFetch(stmt)) && SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind)))
            value = ind == SQL_NULL_DATA ? "NULL" : buf;
        // Closes the cursor so the shared statement handle can run the next statement. Leaving a
        // result set open would make the next execute fail with an invalid cursor state.
        SQLFreeStmt(stmt, SQL_CLOSE);
        return {type, value};
    }
};

// One claim checked by a query. If info's mask has bit set, running sql must give want, compared
// row by row against the first column. Single-row checks filter with WHERE id = 1 on u, whose ids
// are 1 and 3, so exactly one row comes back. Multi-row checks fix their order with ORDER BY.
// Computed reals are scaled by 1000 and cast to INTEGER, so ACOS(0), about 1.5708, is expected as
// 1570.
struct Claim {
    // The SQLGetInfo info type whose mask holds the claim.
    SQLUSMALLINT info;
    // The single bit of that mask the statement uses.
    SQLUINTEGER bit;
    const char* sql;
    // Empty in the refused table, where only the error state is checked.
    Values want;   // the first column of every row
};

// Statements that use exactly one claimed bit each, against the fixture's t and u.
const Claim kClaims[] = {
    {SQL_CONVERT_FUNCTIONS, SQL_FN_CVT_CONVERT, "SELECT {fn CONVERT(n, SQL_INTEGER)} FROM t ORDER BY id", {"123", "-2"}},
    {SQL_CONVERT_FUNCTIONS, SQL_FN_CVT_CAST, "SELECT CAST(n AS VARCHAR(10)) FROM t ORDER BY id", {"123.45", "-2.50"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ABS, "SELECT {fn ABS(n)} FROM t ORDER BY id", {"123.45", "2.50"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ACOS, "SELECT CAST({fn ACOS(0)} * 1000 AS INTEGER) FROM u WHERE id = 1", {"1570"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ASIN, "SELECT CAST({fn ASIN(1)} * 1000 AS INTEGER) FROM u WHERE id = 1", {"1570"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN, "SELECT CAST({fn ATAN(1)} * 1000 AS INTEGER) FROM u WHERE id = 1", {"785"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN2, "SELECT CAST({fn ATAN2(1, 1)} * 1000 AS INTEGER) FROM u WHERE id = 1",
     {"785"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_CEILING, "SELECT {fn CEILING(n)} FROM t ORDER BY id", {"124", "-2"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COS, "SELECT CAST({fn COS(0)} AS INTEGER) FROM u WHERE id = 1", {"1"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COT, "SELECT CAST({fn COT(1)} * 1000 AS INTEGER) FROM u WHERE id = 1", {"642"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_EXP, "SELECT CAST({fn EXP(1)} * 1000 AS INTEGER) FROM u WHERE id = 1", {"2718"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_FLOOR, "SELECT {fn FLOOR(n)} FROM t ORDER BY id", {"123", "-3"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG, "SELECT CAST({fn LOG(10)} * 1000 AS INTEGER) FROM u WHERE id = 1", {"2302"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_MOD, "SELECT {fn MOD(a, 3)} FROM t WHERE id = 1", {"2"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIGN, "SELECT {fn SIGN(n)} FROM t ORDER BY id", {"1", "-1"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIN, "SELECT CAST({fn SIN(0)} AS INTEGER) FROM u WHERE id = 1", {"0"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SQRT, "SELECT CAST({fn SQRT(16)} AS INTEGER) FROM u WHERE id = 1", {"4"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TAN, "SELECT CAST({fn TAN(1)} * 1000 AS INTEGER) FROM u WHERE id = 1", {"1557"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_PI, "SELECT CAST({fn PI()} * 1000 AS INTEGER) FROM u WHERE id = 1", {"3141"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RAND, "SELECT COUNT(*) FROM u WHERE {fn RAND()} >= 0 AND {fn RAND()} < 1",
     {"2"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_DEGREES, "SELECT CAST({fn DEGREES({fn PI()})} AS INTEGER) FROM u WHERE id = 1",
     {"180"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG10, "SELECT CAST({fn LOG10(1000)} AS INTEGER) FROM u WHERE id = 1", {"3"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_POWER, "SELECT CAST({fn POWER(2, 10)} AS INTEGER) FROM u WHERE id = 1", {"1024"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RADIANS, "SELECT CAST({fn RADIANS(180)} * 1000 AS INTEGER) FROM u WHERE id = 1",
     {"3141"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ROUND, "SELECT {fn ROUND(n, 1)} FROM t ORDER BY id", {"123.50", "-2.50"}},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TRUNCATE, "SELECT {fn TRUNCATE(n, 1)} FROM t ORDER BY id", {"123.40", "-2.50"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CONCAT, "SELECT {fn CONCAT(name, 'x')} FROM t ORDER BY id", {"bobx", "BOBx"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_INSERT, "SELECT {fn INSERT(name, 2, 1, 'xy')} FROM t WHERE id = 1", {"bxyb"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LEFT, "SELECT {fn LEFT(name, 2)} FROM t WHERE id = 1", {"bo"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LTRIM, "SELECT {fn LTRIM('  x')} FROM t WHERE id = 1", {"x"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LENGTH, "SELECT {fn LENGTH(name)} FROM t WHERE id = 1", {"3"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE, "SELECT {fn LOCATE('o', name)} FROM t ORDER BY id", {"2", "0"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LCASE, "SELECT {fn LCASE(name)} FROM t WHERE id = 2", {"bob"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_REPEAT, "SELECT {fn REPEAT(name, 2)} FROM t WHERE id = 1", {"bobbob"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_REPLACE, "SELECT {fn REPLACE(name, 'b', 'c')} FROM t WHERE id = 1", {"coc"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_RIGHT, "SELECT {fn RIGHT(name, 2)} FROM t WHERE id = 1", {"ob"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_RTRIM, "SELECT {fn RTRIM('x  ')} || '|' FROM t WHERE id = 1", {"x|"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_SUBSTRING, "SELECT {fn SUBSTRING(name, 2, 2)} FROM t WHERE id = 1", {"ob"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_UCASE, "SELECT {fn UCASE(name)} FROM t WHERE id = 1", {"BOB"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_ASCII, "SELECT {fn ASCII(name)} FROM t WHERE id = 1", {"98"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CHAR, "SELECT {fn CHAR(66)} FROM t WHERE id = 1", {"B"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE_2, "SELECT {fn LOCATE('b', name, 2)} FROM t WHERE id = 1", {"3"}},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_SPACE, "SELECT '|' || {fn SPACE(2)} || '|' FROM t WHERE id = 1", {"|  |"}},
    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_IFNULL, "SELECT {fn IFNULL(a, 0)} FROM t ORDER BY id", {"5", "0"}},
    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_DBNAME, "SELECT COUNT(*) FROM t WHERE {fn DATABASE()} <> ''", {"2"}},
    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_USERNAME, "SELECT COUNT(*) FROM t WHERE {fn USER()} IS NOT NULL", {"2"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_NOW, "SELECT COUNT(*) FROM t WHERE {fn NOW()} > ts", {"2"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURDATE, "SELECT COUNT(*) FROM t WHERE {fn CURDATE()} > d", {"2"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURTIME, "SELECT COUNT(*) FROM t WHERE {fn CURTIME()} IS NOT NULL", {"2"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFMONTH, "SELECT {fn DAYOFMONTH(d)} FROM t ORDER BY id", {"29", "1"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFWEEK, "SELECT {fn DAYOFWEEK(d)} FROM t ORDER BY id", {"5", "6"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFYEAR, "SELECT {fn DAYOFYEAR(d)} FROM t ORDER BY id", {"60", "61"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTH, "SELECT {fn MONTH(d)} FROM t ORDER BY id", {"2", "3"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_QUARTER, "SELECT {fn QUARTER(d)} FROM t ORDER BY id", {"1", "1"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_WEEK, "SELECT {fn WEEK(d)} FROM t ORDER BY id", {"9", "9"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_YEAR, "SELECT {fn YEAR(d)} FROM t WHERE id = 1", {"2024"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_HOUR, "SELECT {fn HOUR(ts)} FROM t ORDER BY id", {"13", "1"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MINUTE, "SELECT {fn MINUTE(ts)} FROM t ORDER BY id", {"45", "2"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_SECOND, "SELECT {fn SECOND(tm)} FROM t ORDER BY id", {"30", "3"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYNAME, "SELECT {fn DAYNAME(d)} FROM t WHERE id = 1", {"Thursday"}},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTHNAME, "SELECT {fn MONTHNAME(d)} FROM t WHERE id = 1", {"February"}},
    {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_CONVERT, "SELECT CONVERT(name USING UTF8) FROM t WHERE id = 1", {"bob"}},
    {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_LOWER, "SELECT LOWER(name) FROM t WHERE id = 2", {"bob"}},
    {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_UPPER, "SELECT UPPER(name) FROM t WHERE id = 1", {"BOB"}},
    {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_TRANSLATE, "SELECT TRANSLATE(name USING UTF8) FROM t WHERE id = 1", {"bob"}},
    {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_TRANSLATE, "SELECT TRANSLATE(name, 'bo', 'pa') FROM t WHERE id = 1", {"pap"}},
    {SQL_SQL92_PREDICATES, SQL_SP_EXISTS, "SELECT id FROM t WHERE EXISTS (SELECT * FROM u WHERE u.id = t.id)", {"1"}},
    {SQL_SQL92_PREDICATES, SQL_SP_ISNOTNULL, "SELECT id FROM t WHERE a IS NOT NULL", {"1"}},
    {SQL_SQL92_PREDICATES, SQL_SP_ISNULL, "SELECT id FROM t WHERE a IS NULL", {"2"}},
    {SQL_SQL92_PREDICATES, SQL_SP_LIKE, "SELECT id FROM t WHERE name LIKE 'B%'", {"2"}},
    {SQL_SQL92_PREDICATES, SQL_SP_IN, "SELECT id FROM t WHERE id IN (2, 3)", {"2"}},
    {SQL_SQL92_PREDICATES, SQL_SP_BETWEEN, "SELECT id FROM t WHERE n BETWEEN 0 AND 200", {"1"}},
    {SQL_SQL92_PREDICATES, SQL_SP_COMPARISON, "SELECT id FROM t WHERE name = 'BOB'", {"2"}},
    {SQL_SQL92_PREDICATES, SQL_SP_QUANTIFIED_COMPARISON, "SELECT id FROM t WHERE id >= ALL (SELECT id FROM t)", {"2"}},
    {SQL_SQL92_VALUE_EXPRESSIONS, SQL_SVE_CASE, "SELECT CASE WHEN a > 1 THEN 'y' ELSE 'n' END FROM t ORDER BY id",
     {"y", "n"}},
    {SQL_SQL92_VALUE_EXPRESSIONS, SQL_SVE_CAST, "SELECT CAST(a AS SMALLINT) FROM t WHERE id = 1", {"5"}},
    {SQL_SQL92_VALUE_EXPRESSIONS, SQL_SVE_COALESCE, "SELECT COALESCE(a, id) FROM t ORDER BY id", {"5", "2"}},
    {SQL_SQL92_VALUE_EXPRESSIONS, SQL_SVE_NULLIF, "SELECT NULLIF(id, 1) FROM t ORDER BY id", {"NULL", "2"}},
    {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SRJO_CROSS_JOIN, "SELECT COUNT(*) FROM t CROSS JOIN u", {"4"}},
    {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SRJO_INNER_JOIN, "SELECT u.b FROM t INNER JOIN u ON t.id = u.id", {"3"}},
    {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SRJO_LEFT_OUTER_JOIN,
     "SELECT u.b FROM t LEFT OUTER JOIN u ON t.id = u.id ORDER BY t.id", {"3", "NULL"}},
    {SQL_OJ_CAPABILITIES, SQL_OJ_LEFT, "SELECT u.b FROM {oj t LEFT OUTER JOIN u ON t.id = u.id} ORDER BY t.id",
     {"3", "NULL"}},
    {SQL_OJ_CAPABILITIES, SQL_OJ_RIGHT, "SELECT t.name FROM {oj t RIGHT OUTER JOIN u ON t.id = u.id} ORDER BY u.id",
     {"bob", "NULL"}},
    {SQL_OJ_CAPABILITIES, SQL_OJ_NOT_ORDERED, "SELECT u.b FROM {oj u LEFT OUTER JOIN t ON t.id = u.id} ORDER BY u.id",
     {"3", "NULL"}},
    {SQL_OJ_CAPABILITIES, SQL_OJ_INNER, "SELECT u.b FROM {oj t INNER JOIN u ON t.id = u.id}", {"3"}},
    {SQL_SUBQUERIES, SQL_SQ_COMPARISON, "SELECT id FROM t WHERE id = (SELECT MAX(id) FROM u) - 1", {"2"}},
    {SQL_SUBQUERIES, SQL_SQ_EXISTS, "SELECT id FROM t WHERE NOT EXISTS (SELECT * FROM u WHERE u.id = t.id)", {"2"}},
    {SQL_SUBQUERIES, SQL_SQ_IN, "SELECT id FROM t WHERE id IN (SELECT id FROM u)", {"1"}},
    {SQL_SUBQUERIES, SQL_SQ_QUANTIFIED, "SELECT id FROM t WHERE id < ANY (SELECT b FROM u)", {"1", "2"}},
    {SQL_SUBQUERIES, SQL_SQ_CORRELATED_SUBQUERIES,
     "SELECT (SELECT u.b FROM u WHERE u.id = t.id) FROM t ORDER BY id", {"3", "NULL"}},
    {SQL_UNION, SQL_U_UNION, "SELECT id FROM t UNION SELECT id FROM u ORDER BY 1", {"1", "2", "3"}},
    {SQL_UNION, SQL_U_UNION_ALL, "SELECT COUNT(*) FROM (SELECT id FROM t UNION ALL SELECT id FROM u) x", {"4"}},
    {SQL_AGGREGATE_FUNCTIONS, SQL_AF_ALL, "SELECT COUNT(ALL a) FROM t", {"1"}},
};

// DDL, schema usage and insert forms: statements whose success is the claim, then a query.
struct Ddl {
    // As in Claim: the info type whose mask is read.
    SQLUSMALLINT info;
    // The claimed bit. When it is clear, the whole entry is skipped.
    SQLUINTEGER bit;
    // Run in order, and each must succeed. A drop entry therefore creates its own object first.
    // The test traces the first statement, so the list must not be empty.
    std::vector<const char*> run;
    // A query run after the statements. Its first column shows what they did; for a drop, a
    // catalog count of 0.
    const char* check;
    Values want;
};

// All entries run against one fixture, so every table, view and index has its own name (k1 to k8,
// v1 to v3, i1 to i4). Reusing a name would make a later CREATE fail whenever an earlier claim had
// run. The UPDATE sets b = b, so u keeps b = 3 and the check expects "3".
const Ddl kDdl[] = {
    {SQL_CREATE_TABLE, SQL_CT_CREATE_TABLE, {"CREATE TABLE k1 (x INTEGER)"}, "SELECT COUNT(*) FROM k1", {"0"}},
    {SQL_CREATE_TABLE, SQL_CT_COLUMN_CONSTRAINT, {"CREATE TABLE k2 (x INTEGER NOT NULL UNIQUE)"},
     "SELECT COUNT(*) FROM k2", {"0"}},
    {SQL_CREATE_TABLE, SQL_CT_TABLE_CONSTRAINT, {"CREATE TABLE k3 (x INTEGER, y INTEGER, PRIMARY KEY (x, y))"},
     "SELECT COUNT(*) FROM k3", {"0"}},
    {SQL_CREATE_TABLE, SQL_CT_CONSTRAINT_NAME_DEFINITION,
     {"CREATE TABLE k4 (x INTEGER, CONSTRAINT k4_pk PRIMARY KEY (x))"}, "SELECT COUNT(*) FROM k4", {"0"}},
    {SQL_CREATE_VIEW, SQL_CV_CREATE_VIEW, {"CREATE VIEW v1 AS SELECT id FROM t WHERE id = 1"}, "SELECT id FROM v1",
     {"1"}},
    {SQL_CREATE_VIEW, SQL_CV_CHECK_OPTION, {"CREATE VIEW v2 AS SELECT id FROM t WHERE id = 2 WITH CHECK OPTION"},
     "SELECT id FROM v2", {"2"}},
    {SQL_DROP_TABLE, SQL_DT_DROP_TABLE, {"CREATE TABLE k5 (x INTEGER)", "DROP TABLE k5"},
     "SELECT COUNT(*) FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'k5'", {"0"}},
    {SQL_DROP_VIEW, SQL_DV_DROP_VIEW, {"CREATE VIEW v3 AS SELECT id FROM t", "DROP VIEW v3"},
     "SELECT COUNT(*) FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'v3'", {"0"}},
    {SQL_DDL_INDEX, SQL_DI_CREATE_INDEX, {"CREATE INDEX i1 ON t (name)"},
     "SELECT COUNT(*) FROM SYSPROGRESS.SYSINDEXES WHERE IDXNAME = 'i1'", {"1"}},
    {SQL_DDL_INDEX, SQL_DI_DROP_INDEX, {"CREATE INDEX i2 ON t (a)", "DROP INDEX i2"},
     "SELECT COUNT(*) FROM SYSPROGRESS.SYSINDEXES WHERE IDXNAME = 'i2'", {"0"}},
    {SQL_SCHEMA_USAGE, SQL_SU_DML_STATEMENTS, {"UPDATE PUB.u SET b = b WHERE id = 1"}, "SELECT b FROM PUB.u WHERE id = 1",
     {"3"}},
    {SQL_SCHEMA_USAGE, SQL_SU_TABLE_DEFINITION, {"CREATE TABLE PUB.k6 (x INTEGER)"}, "SELECT COUNT(*) FROM k6", {"0"}},
    {SQL_SCHEMA_USAGE, SQL_SU_INDEX_DEFINITION, {"CREATE INDEX i3 ON PUB.t (n)", "CREATE INDEX PUB.i4 ON t (d)"},
     "SELECT COUNT(*) FROM SYSPROGRESS.SYSINDEXES WHERE IDXNAME IN ('i3', 'i4')", {"2"}},
    {SQL_INSERT_STATEMENT, SQL_IS_INSERT_LITERALS, {"CREATE TABLE k7 (x INTEGER)", "INSERT INTO k7 VALUES (7)"},
     "SELECT x FROM k7", {"7"}},
    {SQL_INSERT_STATEMENT, SQL_IS_INSERT_SEARCHED, {"CREATE TABLE k8 (x INTEGER)", "INSERT INTO k8 SELECT id FROM u"},
     "SELECT x FROM k8 ORDER BY x", {"1", "3"}},
};

// Claimed, and refused on purpose: the server keeps no users, privileges nor procedures.
const Claim kRefused[] = {
    {SQL_SQL92_GRANT, SQL_SG_SELECT_TABLE, "GRANT SELECT ON t TO PUBLIC", {}},
    {SQL_SQL92_GRANT, SQL_SG_DELETE_TABLE, "GRANT DELETE ON t TO PUBLIC", {}},
    {SQL_SQL92_GRANT, SQL_SG_INSERT_TABLE, "GRANT INSERT ON t TO PUBLIC", {}},
    {SQL_SQL92_GRANT, SQL_SG_REFERENCES_TABLE, "GRANT REFERENCES ON t TO PUBLIC", {}},
    {SQL_SQL92_GRANT, SQL_SG_UPDATE_TABLE, "GRANT UPDATE ON t TO PUBLIC", {}},
    {SQL_SQL92_GRANT, SQL_SG_UPDATE_COLUMN, "GRANT UPDATE (a) ON t TO PUBLIC", {}},
    {SQL_SQL92_GRANT, SQL_SG_WITH_GRANT_OPTION, "GRANT SELECT ON t TO bob WITH GRANT OPTION", {}},
    {SQL_SQL92_REVOKE, SQL_SR_SELECT_TABLE, "REVOKE SELECT ON t FROM PUBLIC", {}},
    {SQL_SQL92_REVOKE, SQL_SR_DELETE_TABLE, "REVOKE DELETE ON t FROM PUBLIC", {}},
    {SQL_SQL92_REVOKE, SQL_SR_INSERT_TABLE, "REVOKE INSERT ON t FROM PUBLIC", {}},
    {SQL_SQL92_REVOKE, SQL_SR_REFERENCES_TABLE, "REVOKE REFERENCES ON t FROM PUBLIC", {}},
    {SQL_SQL92_REVOKE, SQL_SR_REFERENCES_COLUMN, "REVOKE REFERENCES (a) ON t FROM PUBLIC", {}},
    {SQL_SQL92_REVOKE, SQL_SR_UPDATE_TABLE, "REVOKE UPDATE ON t FROM PUBLIC", {}},
    {SQL_SQL92_REVOKE, SQL_SR_UPDATE_COLUMN, "REVOKE UPDATE (a) ON t FROM PUBLIC", {}},
    {SQL_SQL92_REVOKE, SQL_SR_GRANT_OPTION_FOR, "REVOKE GRANT OPTION FOR SELECT ON t FROM bob", {}},
    {SQL_SQL92_REVOKE, SQL_SR_CASCADE, "REVOKE SELECT ON t FROM bob CASCADE", {}},
    {SQL_SQL92_REVOKE, SQL_SR_RESTRICT, "REVOKE SELECT ON t FROM bob RESTRICT", {}},
    {SQL_SCHEMA_USAGE, SQL_SU_PRIVILEGE_DEFINITION, "GRANT SELECT ON PUB.t TO PUBLIC", {}},
    {SQL_SCHEMA_USAGE, SQL_SU_PROCEDURE_INVOCATION, "{call PUB.p}", {}},
};

// Every claim runs for both libraries, in a fresh database each time.
TEST(Claims, EveryClaimedBitDoesWhatItClaims) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        Fixture s(lib);
        // Query claims run first, on the seeded data, before any DDL entry adds tables, views or
        // indexes.
        for (const Claim& c : kClaims) {
            // An unclaimed bit is skipped, not failed. The test therefore only holds the server to
            // what it advertises.
            if ((s.Mask(c.info) & c.bit) == 0)
                continue;
            SCOPED_TRACE(c.sql);
            EXPECT_EQ(s.Column(c.sql), c.want);
        }
        // The DDL entries run after the queries. Their objects are new tables or indexes, so the
        // rows of t and u that later checks read are unchanged. The one UPDATE writes b back
        // unchanged.
        for (const Ddl& c : kDdl) {
            if ((s.Mask(c.info) & c.bit) == 0)
                continue;
            SCOPED_TRACE(c.run[0]);
            // Each statement is checked on its own, so the report names the one that failed.
            for (const char* sql : c.run)
                EXPECT_TRUE(SQL_SUCCEEDED(s.Exec(sql))) << sql << ": " << Diag(SQL_HANDLE_STMT, s.stmt);
            EXPECT_EQ(s.Column(c.check), c.want);
        }
        // Refused claims run last. Each must fail with SQL_ERROR, and SQLSTATE 42000 shows a
        // deliberate refusal rather than some other failure.
        for (const Claim& c : kRefused) {
            if ((s.Mask(c.info) & c.bit) == 0)
                continue;
            SCOPED_TRACE(c.sql);
            EXPECT_EQ(s.Exec(c.sql), SQL_ERROR);
            // Diag is streamed only when the state differs, to show the server's message.
            EXPECT_EQ(s.State(), "42000") << Diag(SQL_HANDLE_STMT, s.stmt);
        }
    }
}

// The SQL types a conversion's result may be described as, by target.
struct Target {
    // The bit of a SQL_CONVERT_* mask that claims conversion to this target.
    SQLUINTEGER bit;
    // The ODBC type keyword spliced into {fn CONVERT(column, name)}.
    const char* name;
    // Every SQL type the result column may be described as. Described types this close are
    // accepted as equal, for example NUMERIC and DECIMAL.
    std::vector<SQLSMALLINT> types;
    // Picks how Expected derives the wanted text and whether the test compares it as a number or
    // as text.
    enum { Whole, Bit, Number, Text, Date, Time, Timestamp, Bytes } value;
};

// A text target passes when described as any character type, narrow or wide, of any length class.
const std::vector<SQLSMALLINT> kTextTypes = {SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR, SQL_WCHAR, SQL_WVARCHAR,
                                             SQL_WLONGVARCHAR};

// One row per conversion target. The test crosses each source with each target whose bit the
// source's mask sets.
const Target kTargets[] = {
    {SQL_CVT_CHAR, "SQL_CHAR", kTextTypes, Target::Text},
    {SQL_CVT_VARCHAR, "SQL_VARCHAR", kTextTypes, Target::Text},
    {SQL_CVT_LONGVARCHAR, "SQL_LONGVARCHAR", kTextTypes, Target::Text},
    {SQL_CVT_WCHAR, "SQL_WCHAR", kTextTypes, Target::Text},
    {SQL_CVT_WVARCHAR, "SQL_WVARCHAR", kTextTypes, Target::Text},
    {SQL_CVT_WLONGVARCHAR, "SQL_WLONGVARCHAR", kTextTypes, Target::Text},
    {SQL_CVT_NUMERIC, "SQL_NUMERIC", {SQL_NUMERIC, SQL_DECIMAL}, Target::Number},
    {SQL_CVT_DECIMAL, "SQL_DECIMAL", {SQL_NUMERIC, SQL_DECIMAL}, Target::Number},
    {SQL_CVT_INTEGER, "SQL_INTEGER", {SQL_INTEGER}, Target::Whole},
    {SQL_CVT_SMALLINT, "SQL_SMALLINT", {SQL_SMALLINT}, Target::Whole},
    {SQL_CVT_TINYINT, "SQL_TINYINT", {SQL_TINYINT}, Target::Whole},
    {SQL_CVT_BIGINT, "SQL_BIGINT", {SQL_BIGINT}, Target::Whole},
    {SQL_CVT_BIT, "SQL_BIT", {SQL_BIT}, Target::Bit},
    {SQL_CVT_FLOAT, "SQL_FLOAT", {SQL_FLOAT, SQL_DOUBLE}, Target::Number},
    {SQL_CVT_DOUBLE, "SQL_DOUBLE", {SQL_FLOAT, SQL_DOUBLE}, Target::Number},
    {SQL_CVT_REAL, "SQL_REAL", {SQL_REAL}, Target::Number},
    {SQL_CVT_DATE, "SQL_DATE", {SQL_TYPE_DATE}, Target::Date},
    {SQL_CVT_TIME, "SQL_TIME", {SQL_TYPE_TIME}, Target::Time},
    {SQL_CVT_TIMESTAMP, "SQL_TIMESTAMP", {SQL_TYPE_TIMESTAMP}, Target::Timestamp},
    {SQL_CVT_BINARY, "SQL_BINARY", {SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY}, Target::Bytes},
    {SQL_CVT_VARBINARY, "SQL_VARBINARY", {SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY}, Target::Bytes},
    {SQL_CVT_LONGVARBINARY, "SQL_LONGVARBINARY", {SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY}, Target::Bytes},
};

// A column of the source type and its value as text: every target's value follows from it.
struct Source {
    // The SQL_CONVERT_* info type whose mask lists the targets this source converts to.
    SQLUSMALLINT info;
    // A column of table c, which has one row.
    const char* column;
    // The inserted value of that column as text. Expected derives every target's wanted text from
    // it.
    const char* value;
};

// Several info types share a column because c has one column per stored type. DOUBLE and FLOAT
// both read f, the wide character sources read ch and vc, and DATE and TIME read ts.
const Source kSources[] = {
    {SQL_CONVERT_BIGINT, "bi", "42"},        {SQL_CONVERT_BIT, "bt", "1"},
    {SQL_CONVERT_CHAR, "ch", "42"},          {SQL_CONVERT_DECIMAL, "n", "42.75"},
    {SQL_CONVERT_DOUBLE, "f", "42.75"},      {SQL_CONVERT_FLOAT, "f", "42.75"},
    {SQL_CONVERT_INTEGER, "i", "42"},        {SQL_CONVERT_LONGVARCHAR, "vc", "42.75"},
    {SQL_CONVERT_NUMERIC, "n", "42.75"},     {SQL_CONVERT_REAL, "r", "42.75"},
    {SQL_CONVERT_SMALLINT, "si", "42"},      {SQL_CONVERT_TINYINT, "ti", "42"},
    {SQL_CONVERT_VARCHAR, "vc", "42.75"},    {SQL_CONVERT_WCHAR, "ch", "42"},
    {SQL_CONVERT_WLONGVARCHAR, "vc", "42.75"}, {SQL_CONVERT_WVARCHAR, "vc", "42.75"},
    {SQL_CONVERT_TIMESTAMP, "ts", "2024-02-29 13:45:30.123"},
    {SQL_CONVERT_BINARY, "bn", "4142"},      {SQL_CONVERT_VARBINARY, "vb", "4142"},
    {SQL_CONVERT_LONGVARBINARY, "vb", "4142"},
    {SQL_CONVERT_DATE, "ts", ""},            {SQL_CONVERT_TIME, "ts", ""},
};

// What converting the value gives, as text; empty when the pair has no defined value here.
std::string Expected(const Source& s, const Target& t) {
    // Worked through with the sources' values below, for example "42.75" or "2024-02-29
    // 13:45:30.123".
    const std::string v = s.value;
    switch (t.value) {
    // Text, bytes and numbers expect the source text unchanged. Numbers are compared as doubles
    // later, so "42.75" also matches "42.750".
    case Target::Text: case Target::Bytes: case Target::Number: return v;
    // Whole-number targets truncate toward zero: "42.75" parses to 42.75, std::trunc gives 42, and
    // the wanted text is "42".
    case Target::Whole: return std::to_string(static_cast<long long>(std::trunc(std::strtod(v.c_str(), nullptr))));
    // Any nonzero value becomes "1", so both "42" and "42.75" expect "1".
    case Target::Bit: return std::strtod(v.c_str(), nullptr) != 0 ? "1" : "0";
    // Keeps the date part of a timestamp: "2024-02-29 13:45:30.123" gives "2024-02-29".
    case Target::Date: return v.substr(0, 10);
    // Skips the 11 characters "YYYY-MM-DD " and keeps 8, so the same timestamp gives "13:45:30".
    case Target::Time: return v.substr(11, 8);
    case Target::Timestamp: return v;
    }
    // Reached only if value holds none of the enum's values.
    return "";
}

// Every source, crossed with every target its mask claims, runs one CONVERT over table c. The
// result must be described as an accepted type and carry the value Expected derives.
TEST(Claims, EveryClaimedConversionGivesTheTargetTypesValue) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        Fixture s(lib);
        // Counts the conversions checked, so a server that claims none cannot pass without testing
        // anything.
        size_t claimed = 0;
        for (const Source& src : kSources) {
            // Read once per source and reused for all of its targets.
            const SQLUINTEGER mask = s.Mask(src.info);
            for (const Target& t : kTargets) {
                if ((mask & t.bit) == 0)
                    continue;
                ++claimed;
                // For example, source i with target SQL_BIGINT gives SELECT {fn CONVERT(i,
                // SQL_BIGINT)} FROM c.
                const std::string sql =
                    std::string("SELECT {fn CONVERT(") + src.column + ", " + t.name + ")} FROM c";
                SCOPED_TRACE(sql);
                const auto [type, value] = s.First(sql);
                // A type of 0 from a failed First is in no list, so a failed statement fails here
                // too.
                EXPECT_NE(std::find(t.types.begin(), t.types.end(), type), t.types.end()) << "SQL type " << type;
                const std::string want = Expected(src, t);
                // Floating results are compared numerically, so the number of trailing digits the
                // server prints doesn't matter.
                if (t.value == Target::Number)
                    EXPECT_DOUBLE_EQ(std::strtod(value.c_str(), nullptr), std::strtod(want.c_str(), nullptr))
                        << value;
                else
                    EXPECT_EQ(value, want);
            }
        }
        // At least one conversion, over all sources and targets, must have been claimed in each
        // library's run.
        EXPECT_GT(claimed, 0u);
    }
}

}  // namespace

namespace {

// A quantified comparison moves its query before its operand, and LIKE writes its operand
// twice: the parameters keep their places and their count either way.
TEST(Claims, RewrittenFormsKeepTheirParameters) {
    // Each library gets its own fresh fixture, as in the other tests.
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        Fixture s(lib);
        // Prepares sql, checks it reports exactly as many parameters as values, binds each value
        // as text and runs it. It returns the first column of every row. values and lens outlive
        // SQLExecute, which reads the bound buffers at that point; they must not be freed or
        // resized between binding and executing.
        auto rows = [&](const std::string& sql, std::vector<const char*> values) {
            EXPECT_EQ(s.Prepare(sql), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s.stmt);
            SQLSMALLINT count = 0;
            // If the server's rewrite of the statement dropped or repeated a marker, this count
            // would differ from the number of markers written.
            SQLNumParams(s.stmt, &count);
            EXPECT_EQ(count, static_cast<SQLSMALLINT>(values.size()));
            // SQL_NTS marks each bound value as null-terminated, so no lengths are passed.
            std::vector<SQLLEN> lens(values.size(), SQL_NTS);
            for (size_t k = 0; k < values.size(); ++k)
                SQLBindParameter(s.stmt, static_cast<SQLUSMALLINT>(k + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                 20, 0, const_cast<char*>(values[k]), 0, &lens[k]);
            Values out;
            EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(s.stmt))) << Diag(SQL_HANDLE_STMT, s.stmt);
            while (SQL_SUCCEEDED(SQLFetch(s.stmt))) {
                char buf[64] = {};
                SQLLEN ind = 0;
                SQLGetData(s.stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
                out.push_back(buf);
            }
            // Closes the cursor, then unbinds the parameters, so the next call starts with no
            // bindings left over from this one.
            SQLFreeStmt(s.stmt, SQL_CLOSE);
            SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
            return out;
        };
        // Two markers, one before ALL and one inside its subquery. Binding them in order shows
        // whether each kept its place.
        const char* quantified = "SELECT id FROM t WHERE CAST(? AS INTEGER) > ALL (SELECT b FROM u WHERE b < "
                                 "CAST(? AS INTEGER)) ORDER BY id";
        // The subquery keeps b < 4, which is only b = 3, since the NULL b fails the comparison. 2
        // > ALL {3} is false, so no row is returned. Swapped parameters would give 4 > ALL over
        // the empty set {b < 2}, which is true, and return rows.
        EXPECT_EQ(rows(quantified, {"2", "4"}), Values{});
        // 4 > 3 holds, so every row of t is returned, in id order.
        EXPECT_EQ(rows(quantified, {"4", "4"}), (Values{"1", "2"}));
        // 'BOB' LIKE name matches only row 2, whose name is upper case. id < 9 holds for it, so
        // the result is {"2"}. If the parameters traded places, the comparison would be 9 LIKE
        // name, which matches no row.
        EXPECT_EQ(rows("SELECT id FROM t WHERE ? LIKE name AND id < ?", {"BOB", "9"}), Values{"2"});
    }
}

}  // namespace

namespace {

// Every type SQLGetTypeInfo lists makes a column in CREATE TABLE (with its CREATE_PARAMS
// given), which SQLColumns names by that TYPE_NAME and one of the DATA_TYPEs listed for it,
// and whose value a fetch reads back in a column described so.
TEST(Claims, EveryListedTypeMakesAColumnThatReadsBackAsIt) {
    // One row of SQLGetTypeInfo: TYPE_NAME, CREATE_PARAMS (empty when NULL) and DATA_TYPE.
    struct Listed {
        std::string name, params;
        SQLSMALLINT type;
    };
    // A literal of each listed type, what a fetch of it as text gives, and the name SQLColumns
    // gives its column: DOUBLE PRECISION is FLOAT, the server's one double type.
    struct Literal {
        // Matched against the listed TYPE_NAME.
        const char* name;
        // Inserted as is into a one-column table of that type.
        const char* literal;
        // The text a fetch must give, after trailing blanks are trimmed.
        const char* value;
        // The TYPE_NAME SQLColumns must give for the column.
        const char* column;
    };
    // Each listed type must have a row here, or the test stops for that library.
    const Literal literals[] = {
        {"character", "'ab'", "ab", "character"},
        {"varchar", "'ab'", "ab", "varchar"},
        {"bit", "1", "1", "bit"},
        {"tinyint", "7", "7", "tinyint"},
        {"smallint", "7", "7", "smallint"},
        {"integer", "7", "7", "integer"},
        {"bigint", "7", "7", "bigint"},
        {"real", "1.5", "1.5", "real"},
        {"float", "1.5", "1.5", "float"},
        {"double precision", "1.5", "1.5", "float"},
        {"binary", "'4142'", "41420000000000000000", "binary"},   // BINARY(10): padded with zero bytes
        {"varbinary", "'4142'", "4142", "varbinary"},
        {"date", "'2024-02-29'", "2024-02-29", "date"},
        {"time", "'13:45:30'", "13:45:30", "time"},
        {"timestamp", "'2024-02-29 13:45:30'", "2024-02-29 13:45:30.000", "timestamp"},
        {"numeric", "1.5", "1.50", "numeric"},
        {"timestamp with timezone", "'2024-02-29 13:45:30+01:00'", "2024-02-29 13:45:30+01:00",
         "timestamp with timezone"},
    };
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.wide ? "wide" : "narrow");
        Fixture s(lib);
        std::vector<Listed> listed;
        // SQL_ALL_TYPES lists every type. A type listed under several DATA_TYPEs shows up as
        // several rows with the same name.
        ASSERT_EQ(SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s.stmt);
        while (SQL_SUCCEEDED(SQLFetch(s.stmt))) {
            char name[64] = {}, params[64] = {};
            SQLSMALLINT type = 0;
            SQLLEN ind = 0;
            SQLGetData(s.stmt, 1, SQL_C_CHAR, name, sizeof name, &ind);
            SQLGetData(s.stmt, 2, SQL_C_SSHORT, &type, 0, &ind);
            // ind is reused for each column, so the null check below applies to CREATE_PARAMS, the
            // last one read.
            SQLGetData(s.stmt, 6, SQL_C_CHAR, params, sizeof params, &ind);
            listed.push_back({name, ind == SQL_NULL_DATA ? "" : params, type});
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        // An empty list would make the loop below check nothing.
        ASSERT_FALSE(listed.empty());
        int n = 0;
        for (const Listed& l : listed) {
            SCOPED_TRACE(l.name);
            const Literal* lit = std::find_if(std::begin(literals), std::end(literals),
                                              [&](const Literal& x) { return l.name == x.name; });
            ASSERT_NE(lit, std::end(literals)) << "a listed type without a case here";
            // Accepts any DATA_TYPE listed under this name or under the name SQLColumns reports.
            // For example, "double precision" also accepts the types listed for "float".
            const std::vector<SQLSMALLINT> types = [&] {
                std::vector<SQLSMALLINT> v;
                for (const Listed& o : listed)
                    if (o.name == l.name || o.name == lit->column)
                        v.push_back(o.type);
                return v;
            }();
            // A fresh table per listed row, ty1, ty2 and so on, so a name listed twice never
            // collides with an earlier table.
            const std::string table = "ty" + std::to_string(++n);
            // "precision,scale" gives "(10, 2)", any other CREATE_PARAMS gives "(10)", and none
            // gives no arguments. So numeric becomes NUMERIC(10, 2), which reads 1.5 back as
            // "1.50", and binary becomes BINARY(10).
            const std::string args = l.params == "precision,scale" ? "(10, 2)" : l.params.empty() ? "" : "(10)";
            ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("CREATE TABLE " + table + " (c " + l.name + args + ")")))
                << Diag(SQL_HANDLE_STMT, s.stmt);
            ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO " + table + " VALUES (" + lit->literal + ")")))
                << Diag(SQL_HANDLE_STMT, s.stmt);
            // Looks up the columns by table name only. The table has one column, so the first row
            // describes c.
            ASSERT_EQ(SQLColumns(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)table.c_str(), SQL_NTS, nullptr, 0),
                      SQL_SUCCESS);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt))) << Diag(SQL_HANDLE_STMT, s.stmt);
            SQLSMALLINT dataType = 0;
            char typeName[64] = {};
            SQLLEN ind = 0;
            // Column 5 of SQLColumns is DATA_TYPE and column 6 is TYPE_NAME.
            SQLGetData(s.stmt, 5, SQL_C_SSHORT, &dataType, 0, &ind);
            SQLGetData(s.stmt, 6, SQL_C_CHAR, typeName, sizeof typeName, &ind);
            // Closes the catalog cursor before the handle is reused for the SELECT.
            SQLFreeStmt(s.stmt, SQL_CLOSE);
            EXPECT_EQ(std::string(typeName), lit->column);
            EXPECT_NE(std::find(types.begin(), types.end(), dataType), types.end()) << "DATA_TYPE " << dataType;
            // Reads the stored value back, along with the type the fetch describes it as.
            const auto [described, value] = s.First("SELECT c FROM " + table);
            // The value check after this trims trailing blanks: "ab" in CHARACTER(10) reads "ab"
            // followed by 8 blanks, which trims to "ab". An all-blank value trims to empty,
            // because npos plus 1 wraps to 0.
            EXPECT_NE(std::find(types.begin(), types.end(), described), types.end()) << "described " << described;
            // CHARACTER(n) is blank-padded to its length.
            EXPECT_EQ(value.substr(0, value.find_last_not_of(' ') + 1), lit->value);
        }
    }
}

}  // namespace
