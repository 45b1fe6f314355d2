// What the embedded server stores: a value its column's type cannot take is refused at
// write with nothing stored; dates, times and timestamps are kept in the server's literal
// forms however they arrive, and compare by value; files written before those rules read
// as before.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "tests/unit/esql92_fixture.h"

namespace {

using namespace esqltest;

// One parameter of a single-row execution.
struct OneParam {
    PRO_SQLDA* da = PRO_SQLDA_Allocate(1, ESQL_SQLDA_INPUT);
    std::vector<char> data;
    int32_t ind = 0;

    OneParam(int32_t type, const void* bytes, uint32_t len) : data(static_cast<const char*>(bytes),
                                                                   static_cast<const char*>(bytes) + len) {
        PRO_SQLDA_Set_DA_Attribute_dh_u32_t(da, ESQL_DA_ROWS, 1, nullptr);
        PRO_SQLDA_Set_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, 1, type, nullptr);
        PRO_SQLDA_Set_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, 1, len, nullptr);
        PRO_SQLDA_Set_Col_Attribute_void_p(da, ESQL_COL_DATA, 1, data.data(), nullptr);
        PRO_SQLDA_Set_Col_Attribute_dh_i32_t_p(da, ESQL_COL_INDICATOR, 1, &ind, nullptr);
    }
    ~OneParam() { PRO_SQLDA_Deallocate(da); }
};

// Writes a database file as an earlier build left it: sql run on a plain SQLite connection
// with stand-ins for the collation and the functions its checks name (any stand-ins let the
// file be written; the back-end's own serve it when it is opened).
void WriteAsAnEarlierBuild(const std::string& path, std::initializer_list<const char*> functions, const char* sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    sqlite3_create_collation(raw, "ESQL_DATE", SQLITE_UTF8, nullptr,
                             [](void*, int an, const void* a, int bn, const void* b) {
                                 int c = std::memcmp(a, b, static_cast<size_t>(std::min(an, bn)));
                                 return c != 0 ? c : an - bn;
                             });
    for (const char* name : functions)
        sqlite3_create_function(
            raw, name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
            [](sqlite3_context* ctx, int, sqlite3_value** v) { sqlite3_result_value(ctx, v[0]); }, nullptr, nullptr);
    const int rc = sqlite3_exec(raw, sql, nullptr, nullptr, nullptr);
    const std::string error = sqlite3_errmsg(raw);
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK) << error;
}

int execWith(Conn& c, const std::string& sql, const OneParam& p) {
    ESQL_CURHDL cur = nullptr;
    if (c.prepare(sql, cur) < 0)
        return c.rc;
    return c.rc = tpe_sqlexecute(c.tm, c.db, cur, p.da, &c.ca);
}

// The way a value reaches its column.
enum class Way { Literal, TextParam, TypedParam, Cast };

// Writes `value` into column v of a one-column table of the given type, by way; answers the
// SQLSTATE and, when it succeeded, what is stored (typeof and text).
std::string writeOne(Conn& c, const std::string& type, const std::string& value, Way way, std::string& stored) {
    c.exec("DROP TABLE w");
    EXPECT_EQ(c.exec("CREATE TABLE w (v " + type + ")"), 0) << message(c.ca);
    switch (way) {
    case Way::Literal: c.exec("INSERT INTO w VALUES (" + value + ")"); break;
    case Way::Cast: c.exec("INSERT INTO w VALUES (CAST(" + value + " AS " + type + "))"); break;
    case Way::TextParam: {
        OneParam p(ESQL_VARCHAR, value.c_str(), static_cast<uint32_t>(value.size() + 1));
        execWith(c, "INSERT INTO w VALUES (?)", p);
        break;
    }
    case Way::TypedParam: {
        // value is "y m d", "h m s" or "y m d h m s ms".
        int f[7] = {};
        std::sscanf(value.c_str(), "%d %d %d %d %d %d %d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
        if (type == "DATE") {
            ESQL_DATE_VALUE d{static_cast<int16_t>(f[0]), static_cast<uint8_t>(f[1]), static_cast<uint8_t>(f[2])};
            execWith(c, "INSERT INTO w VALUES (?)", OneParam(ESQL_DATE, &d, sizeof d));
        } else if (type == "TIME") {
            ESQL_TIME_VALUE t{static_cast<uint8_t>(f[0]), static_cast<uint8_t>(f[1]), static_cast<uint8_t>(f[2]), {}};
            execWith(c, "INSERT INTO w VALUES (?)", OneParam(ESQL_TIME, &t, sizeof t));
        } else {
            ESQL_TIMESTAMP_VALUE t{static_cast<int16_t>(f[0]), static_cast<uint8_t>(f[1]), static_cast<uint8_t>(f[2]),
                                   static_cast<uint8_t>(f[3]), static_cast<uint8_t>(f[4]), static_cast<uint8_t>(f[5]),
                                   0, static_cast<uint16_t>(f[6])};
            execWith(c, "INSERT INTO w VALUES (?)", OneParam(ESQL_TIMESTAMP, &t, sizeof t));
        }
        break;
    }
    }
    std::string st = c.rc < 0 ? state(c.ca) : "00000";
    Rows rows = engineQuery(c, "SELECT typeof(v) || ' ' || CAST(v AS VARCHAR(40)) FROM w");
    stored = rows.empty() ? "" : rows[0][0];
    if (st != "00000") {
        EXPECT_TRUE(rows.empty()) << type << " " << value << ": a refused value was stored as " << stored;
    }
    return st;
}

TEST(Esql92StoredForm, EachTypeTakesWhatFitsInOneForm) {
    TempDb f;
    Conn c(f.target(), "stored-form-table");
    struct Case {
        const char* type;
        const char* value;
        Way way;
        const char* state;
        const char* stored;
    } cases[] = {
        // Numbers: a text that is no number, a value out of range.
        {"INTEGER", "'abc'", Way::Literal, "22018", ""},
        {"INTEGER", "abc", Way::TextParam, "22018", ""},
        {"INTEGER", "'42'", Way::Literal, "00000", "integer 42"},
        {"INTEGER", "3000000000", Way::Literal, "22003", ""},
        {"SMALLINT", "'x1'", Way::Literal, "22018", ""},
        {"TINYINT", "x'01'", Way::Literal, "22018", ""},
        {"BIT", "2", Way::Literal, "22003", ""},
        {"BIGINT", "'abc'", Way::Literal, "22018", ""},
        {"BIGINT", "9223372036854775807", Way::Literal, "00000", "integer 9223372036854775807"},
        {"BIGINT", "9223372036854775808", Way::Literal, "22003", ""},
        {"BIGINT", "9223372036854775808", Way::TextParam, "22003", ""},
        {"BIGINT", "-9223372036854775808", Way::Literal, "00000", "integer -9223372036854775808"},
        {"BIGINT", "-9223372036854775808", Way::TextParam, "00000", "integer -9223372036854775808"},
        {"BIGINT", "-9223372036854775809", Way::Literal, "22003", ""},   // rounds onto -2^63 as a REAL
        {"BIGINT", "-9223372036854775809", Way::TextParam, "22003", ""},
        // The integer types keep a number's whole part, truncated toward zero, whatever way
        // it came; the range is that of the whole part.
        {"INTEGER", "1.5", Way::Literal, "00000", "integer 1"},
        {"INTEGER", "1.5", Way::TextParam, "00000", "integer 1"},
        {"INTEGER", "'1.5'", Way::Literal, "00000", "integer 1"},
        {"INTEGER", "-1.5", Way::Literal, "00000", "integer -1"},
        {"INTEGER", "-0.5", Way::Literal, "00000", "integer 0"},
        {"INTEGER", "2147483647.9", Way::Literal, "00000", "integer 2147483647"},
        {"INTEGER", "-2147483648.9", Way::Literal, "00000", "integer -2147483648"},
        {"INTEGER", "-2147483649.5", Way::Literal, "22003", ""},
        {"INTEGER", "2147483648", Way::TextParam, "22003", ""},
        {"SMALLINT", "-32768.5", Way::TextParam, "00000", "integer -32768"},
        {"SMALLINT", "32768.5", Way::Literal, "22003", ""},
        {"TINYINT", "127.9", Way::Literal, "00000", "integer 127"},
        {"TINYINT", "1.5e1", Way::Literal, "00000", "integer 15"},
        {"BIGINT", "1.5", Way::TextParam, "00000", "integer 1"},
        {"BIGINT", "-4503599627370495.5", Way::Literal, "00000", "integer -4503599627370495"},
        {"BIT", "1.5", Way::Literal, "00000", "integer 1"},
        {"BIT", "0.5", Way::TextParam, "00000", "integer 0"},
        {"BIT", "-0.5", Way::Literal, "22003", ""},
        {"BIT", "1.5", Way::Cast, "00000", "integer 1"},
        {"SMALLINT", "-1.5", Way::Cast, "00000", "integer -1"},
        {"REAL", "1e39", Way::Literal, "22003", ""},
        {"REAL", "'1.5'", Way::Literal, "00000", "real 1.5"},
        {"REAL", "'1.5x'", Way::Literal, "22018", ""},
        {"FLOAT", "1e309", Way::Literal, "22003", ""},
        {"DOUBLE PRECISION", "'nan'", Way::Literal, "22018", ""},
        // Dates, times and timestamps: every way gives the server's literal form.
        {"DATE", "'2024-01-31'", Way::Literal, "00000", "text 2024/01/31"},
        {"DATE", "'2024/01/31'", Way::Literal, "00000", "text 2024/01/31"},
        {"DATE", "2024-01-31", Way::TextParam, "00000", "text 2024/01/31"},
        {"DATE", "2024 1 31", Way::TypedParam, "00000", "text 2024/01/31"},
        {"DATE", "'2024-01-31 10:11:12'", Way::Cast, "00000", "text 2024/01/31"},
        {"DATE", "'garbage'", Way::Literal, "22007", ""},
        {"DATE", "garbage", Way::TextParam, "22007", ""},
        {"DATE", "20240131", Way::Literal, "22007", ""},
        {"DATE", "'2024-02-30'", Way::Literal, "22008", ""},
        {"DATE", "'2023/02/29'", Way::Literal, "22008", ""},
        {"DATE", "'2024-02-30'", Way::Cast, "22008", ""},
        {"DATE", "'garbage'", Way::Cast, "22007", ""},
        {"TIME", "'7:05:09'", Way::Literal, "00000", "text 07:05:09"},
        {"TIME", "07:05", Way::TextParam, "00000", "text 07:05:00"},
        {"TIME", "7 5 9", Way::TypedParam, "00000", "text 07:05:09"},
        {"TIME", "'24:00:00'", Way::Literal, "22008", ""},
        {"TIME", "'noon'", Way::Literal, "22007", ""},
        {"TIMESTAMP", "'2024-01-31 10:11:12.5'", Way::Literal, "00000", "text 2024/01/31 10:11:12:500"},
        {"TIMESTAMP", "2024-01-31T10:11:12", Way::TextParam, "00000", "text 2024/01/31 10:11:12:000"},
        {"TIMESTAMP", "2024 1 31 10 11 12 7", Way::TypedParam, "00000", "text 2024/01/31 10:11:12:007"},
        {"TIMESTAMP", "'2024-01-31'", Way::Cast, "00000", "text 2024/01/31 00:00:00:000"},
        {"TIMESTAMP", "'2024-01-31 10:60:00'", Way::Literal, "22008", ""},
        {"TIMESTAMP", "NULL", Way::Literal, "00000", "NULL"},
    };
    for (const Case& k : cases) {
        std::string stored;
        std::string st = writeOne(c, k.type, k.value, k.way, stored);
        SCOPED_TRACE(std::string(k.type) + " " + k.value + " way " + std::to_string(static_cast<int>(k.way)));
        EXPECT_EQ(st, k.state) << message(c.ca);
        if (st == "00000") {
            EXPECT_EQ(stored, k.stored);
        }
    }
}

// Updates are held to the same rules, on a column added later as on one created with its
// table; a statement whose last row fails leaves none of its rows behind.
TEST(Esql92StoredForm, UpdatesAddedColumnsAndWholeStatements) {
    TempDb f;
    Conn c(f.target(), "stored-form-update");
    ASSERT_EQ(c.exec("CREATE TABLE t (id INTEGER, d DATE)"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("ALTER TABLE t ADD COLUMN ts TIMESTAMP"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (1, '2024-01-31', '2024-01-31 10:00:00')"), 0) << message(c.ca);
    EXPECT_LT(c.exec("UPDATE t SET d = '2024-02-30'"), 0);
    EXPECT_EQ(state(c.ca), "22008");
    ASSERT_EQ(c.exec("UPDATE t SET d = '2024-03-01', ts = '2024-03-01 08:09:10.25'"), 0) << message(c.ca);
    EXPECT_LT(c.exec("INSERT INTO t VALUES (2, '2024-01-01', NULL), (3, 'garbage', NULL)"), 0);
    EXPECT_EQ(state(c.ca), "22007");
    EXPECT_EQ(c.query("SELECT id, CAST(d AS VARCHAR(10)), CAST(ts AS VARCHAR(23)) FROM t"),
              (Rows{{"1", "2024/03/01", "2024/03/01 08:09:10:250"}}));

    // A date column can still be dropped, and the table keeps working.
    ASSERT_EQ(c.exec("ALTER TABLE t DROP COLUMN d"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (4, '2024-05-06')"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT count(*) FROM t WHERE ts = '2024/05/06 00:00:00:000'"), (Rows{{"1"}}));
    ASSERT_EQ(c.commit(), 0);
}

// Values compare by value: equality with a literal in another form, ranges, ORDER BY,
// DISTINCT, COUNT(DISTINCT), MIN and MAX, GROUP BY, a UNIQUE index.
TEST(Esql92StoredForm, DatesCompareByValue) {
    TempDb f;
    Conn c(f.target(), "stored-form-compare");
    ASSERT_EQ(c.exec("CREATE TABLE t (d DATE UNIQUE, tm TIME, ts TIMESTAMP)"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO t VALUES ('2024-01-31', '9:00:00', '2024-01-31 09:00:00'),"
                     " ('2023/12/01', '10:00:00', '2023-12-01 23:59:59.999'), ('2024-1-5', '08:30', '2024/01/05')"),
              0)
        << message(c.ca);
    EXPECT_LT(c.exec("INSERT INTO t (d) VALUES ('2024-01-31')"), 0);
    EXPECT_EQ(state(c.ca), "23000");
    EXPECT_EQ(c.query("SELECT count(*) FROM t WHERE d = '2024-01-31'"), (Rows{{"1"}}));
    EXPECT_EQ(c.query("SELECT count(*) FROM t WHERE d IN ('2024-01-05', '1999-01-01')"), (Rows{{"1"}}));
    EXPECT_EQ(c.query("SELECT count(*) FROM t WHERE d BETWEEN '2024-01-01' AND '2024-1-31'"), (Rows{{"2"}}));
    EXPECT_EQ(c.query("SELECT count(*) FROM t WHERE ts >= '2024-01-05' AND tm < '9:30'"), (Rows{{"2"}}));
    EXPECT_EQ(c.query("SELECT d FROM t ORDER BY d DESC"), (Rows{{"2024-01-31"}, {"2024-01-05"}, {"2023-12-01"}}));
    EXPECT_EQ(c.query("SELECT tm FROM t ORDER BY tm"), (Rows{{"08:30:00"}, {"09:00:00"}, {"10:00:00"}}));
    EXPECT_EQ(c.query("SELECT min(d), max(ts), count(DISTINCT d) FROM t"),
              (Rows{{"2023-12-01", "2024-01-31 09:00:00.000", "3"}}));
    ASSERT_EQ(c.exec("INSERT INTO t (tm) VALUES ('08:30:00'), ('8:30')"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT DISTINCT tm FROM t WHERE tm < '9:00' ORDER BY tm"), (Rows{{"08:30:00"}}));
    EXPECT_EQ(c.query("SELECT tm, count(*) FROM t GROUP BY tm HAVING count(*) > 1"), (Rows{{"08:30:00", "3"}}));
    // CAST and convert give the stored form, and are described as what they give.
    EXPECT_EQ(c.query("SELECT CAST(CAST('2024-02-03' AS DATE) AS VARCHAR(10)),"
                      " CAST(convert(SQL_TIMESTAMP, '2024-02-03 04:05:06') AS VARCHAR(23))"),
              (Rows{{"2024/02/03", "2024/02/03 04:05:06:000"}}));
    EXPECT_EQ(c.query("SELECT CAST('2024-02-03' AS DATE), convert(SQL_TIME, '4:05:06')"),
              (Rows{{"2024-02-03", "04:05:06"}}));
}

// A date, time or timestamp written as text in any spelling the server takes is stored in
// its one form by the statement itself, on every road an INSERT or UPDATE writes values
// (VALUES, a text parameter, INSERT ... SELECT, UPDATE ... SET, a qualified table, columns in
// any order): no row is written twice, which a user's UPDATE trigger would see. The roads
// that are not wrapped (WITH ... INSERT, a trigger's INSERT, a default) still store the one
// form, and a temporary table of the same name keeps its own column types.
TEST(Esql92StoredForm, TextDatesAreStoredFormedByTheirOwnWrite) {
    TempDb f;
    Conn c(f.target(), "stored-form-written");
    for (const char* sql : {"CREATE TABLE t (k INTEGER, d DATE, tm TIME, ts TIMESTAMP)", "CREATE TABLE updates (k INTEGER)",
                            "CREATE TRIGGER t_updated AFTER UPDATE ON t BEGIN INSERT INTO updates VALUES (NEW.k); END"})
        ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    const std::string d = "2024-1-5", tm = "7:05", ts = "2024-02-29T23:59:59.5";
    const OneParam dText(ESQL_VARCHAR, d.c_str(), static_cast<uint32_t>(d.size() + 1));
    const OneParam tmText(ESQL_VARCHAR, tm.c_str(), static_cast<uint32_t>(tm.size() + 1));
    const OneParam tsText(ESQL_VARCHAR, ts.c_str(), static_cast<uint32_t>(ts.size() + 1));
    struct Road {
        const char* sql;
        const OneParam* param;
    } roads[] = {
        {"INSERT INTO t VALUES (1, '2024-01-31', '23:59:59', '2024-01-31 10:11:12.25')", nullptr},
        {"INSERT INTO t VALUES (2, ' 2024/1/31 ', '7:5:9', '2024/01/31 10:11:12:250'),"
         " (3, '2024-12-31', '00:00', '2024-12-31 00:00')", nullptr},
        {"INSERT INTO t (d, k) VALUES (?, 4)", &dText},
        {"INSERT INTO \"PUB\".t (k, tm) VALUES (5, ?)", &tmText},
        {"INSERT INTO t (ts, k) VALUES (?, 6)", &tsText},
        {"INSERT INTO t (k, d, tm, ts) SELECT k + 10, '2024-3-4', '1:02:03', '2024-03-04' FROM t WHERE k <= 2", nullptr},
        {"UPDATE t SET d = '2025-6-7', ts = '2025-06-07 8:09' WHERE k = 3", nullptr},
        {"UPDATE t SET tm = ? WHERE k = 6", &tmText},
    };
    for (const Road& r : roads)
        ASSERT_EQ(r.param ? execWith(c, r.sql, *r.param) : c.exec(r.sql), 0) << r.sql << ": " << message(c.ca);
    // Each UPDATE's own row once; no INSERT's row rewritten.
    EXPECT_EQ(c.query("SELECT k FROM updates ORDER BY k"), (Rows{{"3"}, {"6"}}));
    const char* read = "SELECT k, typeof(d), CAST(d AS VARCHAR(10)), CAST(tm AS VARCHAR(8)), CAST(ts AS VARCHAR(23))"
                       " FROM t WHERE k = ";
    struct Stored {
        const char* k;
        std::vector<std::string> row;
    } stored[] = {
        {"1", {"1", "text", "2024/01/31", "23:59:59", "2024/01/31 10:11:12:250"}},
        {"2", {"2", "text", "2024/01/31", "07:05:09", "2024/01/31 10:11:12:250"}},
        {"3", {"3", "text", "2025/06/07", "00:00:00", "2025/06/07 08:09:00:000"}},
        {"4", {"4", "text", "2024/01/05", "NULL", "NULL"}},
        {"5", {"5", "null", "NULL", "07:05:00", "NULL"}},
        {"6", {"6", "null", "NULL", "07:05:00", "2024/02/29 23:59:59:500"}},
        {"11", {"11", "text", "2024/03/04", "01:02:03", "2024/03/04 00:00:00:000"}},
        {"12", {"12", "text", "2024/03/04", "01:02:03", "2024/03/04 00:00:00:000"}},
    };
    for (const Stored& s : stored)
        EXPECT_EQ(engineQuery(c, read + std::string(s.k)), (Rows{s.row}));

    // The roads left to the rewrite of the row.
    for (const char* sql : {"CREATE TABLE src (k INTEGER, v VARCHAR(30))",
                            "CREATE TRIGGER src_copied AFTER INSERT ON src BEGIN"
                            " INSERT INTO t (k, d) VALUES (NEW.k, NEW.v); END",
                            "INSERT INTO src VALUES (20, '2024-8-9')",
                            "WITH w (k, d) AS (SELECT 21, '2024-8-10') INSERT INTO t (k, d) SELECT k, d FROM w",
                            "CREATE TABLE dflt (k INTEGER, d DATE DEFAULT '2024-8-11')",
                            "INSERT INTO dflt (k) VALUES (22)"})
        ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    EXPECT_EQ(c.query("SELECT k, CAST(d AS VARCHAR(10)) FROM t WHERE k >= 20 UNION ALL"
                      " SELECT k, CAST(d AS VARCHAR(10)) FROM dflt ORDER BY 1"),
              (Rows{{"20", "2024/08/09"}, {"21", "2024/08/10"}, {"22", "2024/08/11"}}));

    // No temporary table of SQLite's can stand in for the permanent one: the server has none.
    EXPECT_LT(c.exec("CREATE TEMP TABLE t (k INTEGER, d VARCHAR(20))"), 0);
    EXPECT_EQ(state(c.ca), "42000") << message(c.ca);
    ASSERT_EQ(c.commit(), 0);
}

// An INSERT fires its INSERT triggers once a row and no UPDATE trigger, an UPDATE its UPDATE
// triggers once a row, and each trigger sees the value as stored: every value needing a
// form of its column's (NUMERIC, DATE, TIMESTAMP, a fraction into INTEGER), as a literal and
// as a text parameter, under BEFORE and AFTER triggers. A guard on UPDATE stops no INSERT.
TEST(Esql92StoredForm, TriggersSeeOneWriteOfTheStoredValue) {
    struct Case {
        const char* type;
        const char* inserted;   // as text: a literal's body and a parameter's value
        const char* updated;
        const char* storedInsert;   // as the trigger sees it, CAST to VARCHAR
        const char* storedUpdate;
    } cases[] = {
        {"NUMERIC(10,2)", "5.5", "7.5", "5.50", "7.50"},
        {"DATE", "2024-1-5", "2024-2-6", "2024/01/05", "2024/02/06"},
        {"TIMESTAMP", "2024-01-05 10:11:12.5", "2024-2-6 1:02", "2024/01/05 10:11:12:500", "2024/02/06 01:02:00:000"},
        {"INTEGER", "2.75", "-3.5", "2", "-3"},
    };
    TempDb f;
    Conn c(f.target(), "stored-form-triggers");
    for (const char* timing : {"BEFORE", "AFTER"}) {
        for (const Case& k : cases) {
            for (bool asParam : {false, true}) {
                SCOPED_TRACE(std::string(timing) + " " + k.type + (asParam ? " parameter" : " literal"));
                for (const char* sql : {"DROP TABLE acct", "DROP TABLE audit"})   // none the first time
                    c.exec(sql);
                const std::string t = timing;
                for (const std::string& sql :
                     {"CREATE TABLE acct (id INTEGER, v " + std::string(k.type) + ")",
                      std::string("CREATE TABLE audit (op VARCHAR(10), id INTEGER, seen VARCHAR(40))"),
                      "CREATE TRIGGER a_ins " + t + " INSERT ON acct FOR EACH ROW BEGIN INSERT INTO audit VALUES"
                          " ('insert', NEW.id, CAST(NEW.v AS VARCHAR(40))); END",
                      "CREATE TRIGGER a_upd " + t + " UPDATE ON acct FOR EACH ROW BEGIN INSERT INTO audit VALUES"
                          " ('update', NEW.id, CAST(NEW.v AS VARCHAR(40))); END",
                      std::string("CREATE TRIGGER a_guard BEFORE UPDATE ON acct FOR EACH ROW WHEN NEW.id = 1 BEGIN"
                                  " SELECT RAISE(ABORT, 'no update of row 1'); END")})
                    ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
                const std::string ins = k.inserted, upd = k.updated;
                const OneParam insParam(ESQL_VARCHAR, ins.c_str(), static_cast<uint32_t>(ins.size() + 1));
                const OneParam updParam(ESQL_VARCHAR, upd.c_str(), static_cast<uint32_t>(upd.size() + 1));
                ASSERT_EQ(asParam ? execWith(c, "INSERT INTO acct VALUES (1, ?)", insParam)
                                  : c.exec("INSERT INTO acct VALUES (1, '" + ins + "')"),
                          0)
                    << message(c.ca);
                ASSERT_EQ(c.exec("INSERT INTO acct SELECT 2, v FROM acct"), 0) << message(c.ca);
                EXPECT_EQ(c.query("SELECT op, id, seen FROM audit ORDER BY id"),
                          (Rows{{"insert", "1", k.storedInsert}, {"insert", "2", k.storedInsert}}));
                EXPECT_EQ(engineQuery(c, "SELECT CAST(v AS VARCHAR(40)) FROM acct ORDER BY id"),
                          (Rows{{k.storedInsert}, {k.storedInsert}}));
                ASSERT_EQ(c.exec("DELETE FROM audit"), 0) << message(c.ca);
                ASSERT_EQ(asParam ? execWith(c, "UPDATE acct SET v = ? WHERE id = 2", updParam)
                                  : c.exec("UPDATE acct SET v = '" + upd + "' WHERE id = 2"),
                          0)
                    << message(c.ca);
                EXPECT_EQ(c.query("SELECT op, id, seen FROM audit"), (Rows{{"update", "2", k.storedUpdate}}));
                EXPECT_EQ(engineQuery(c, "SELECT CAST(v AS VARCHAR(40)) FROM acct WHERE id = 2"),
                          (Rows{{k.storedUpdate}}));
            }
        }
    }
    ASSERT_EQ(c.commit(), 0);
}

// A road that gives no value its form (here an UPDATE of row values from a query, which no
// wrapping follows) meets the column's check, which refuses a value of the type in another
// spelling with 0A000 rather than store it so; a value in its stored form passes, and row
// values written as a list are given their form.
TEST(Esql92StoredForm, AValueNotInItsStoredFormIsRefusedWhereNoWriteFormsIt) {
    TempDb f;
    Conn c(f.target(), "stored-form-net");
    ASSERT_EQ(c.exec("CREATE TABLE t (k INTEGER, d DATE, n NUMERIC(6,2), i INTEGER)"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (1, NULL, NULL, NULL)"), 0) << message(c.ca);
    for (const char* sql : {"UPDATE t SET (d, k) = (SELECT '2024-1-5', 1)", "UPDATE t SET (n, k) = (SELECT '1.5', 1)",
                            "UPDATE t SET (i, k) = (SELECT 2.5, 1)"}) {
        EXPECT_LT(c.exec(sql), 0) << sql;
        EXPECT_EQ(state(c.ca), "0A000") << sql << ": " << message(c.ca);
    }
    EXPECT_NE(message(c.ca).find("2.5 is not in the stored form of an integer column"), std::string::npos)
        << message(c.ca);
    ASSERT_EQ(c.exec("UPDATE t SET (d, n, i) = (SELECT '2024/01/05', '1.50', 2)"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT d, n, i FROM t"), (Rows{{"2024-01-05", "1.50", "2"}}));
    ASSERT_EQ(c.exec("UPDATE t SET (d, k) = ('2024-2-6', 1), (n, i) = (2.5, 3.75)"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT d, n, i FROM t"), (Rows{{"2024-02-06", "2.50", "3"}}));
    ASSERT_EQ(c.commit(), 0);
}

// What is no date, time or timestamp is refused on every road as it always was: the same
// SQLSTATE and the same text, with nothing stored. A text that reads as a number is made one
// by the column before its check sees it, and is named as that number.
TEST(Esql92StoredForm, RefusedDatesKeepTheirStateAndText) {
    TempDb f;
    Conn c(f.target(), "stored-form-refused");
    ASSERT_EQ(c.exec("CREATE TABLE t (k INTEGER, d DATE, tm TIME, ts TIMESTAMP)"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO t (k) VALUES (1)"), 0) << message(c.ca);
    struct Case {
        const char* column;
        const char* value;   // as text
        const char* state;
        const char* text;
    } cases[] = {
        {"d", "garbage", "22007", "'garbage' is not a valid date"},
        {"d", "2024-02-30", "22008", "datetime field overflow: '2024-02-30' is not a valid date"},
        {"d", "2023/02/29", "22008", "datetime field overflow: '2023/02/29' is not a valid date"},
        {"d", "20240131", "22007", "20240131 is not a valid date"},
        {"d", "10:00:00", "22007", "'10:00:00' is not a valid date"},
        {"tm", "24:00:00", "22008", "datetime field overflow: '24:00:00' is not a valid time"},
        {"tm", "noon", "22007", "'noon' is not a valid time"},
        {"tm", "7.5", "22007", "7.5 is not a valid time"},
        {"ts", "2024-01-31 10:60:00", "22008", "datetime field overflow: '2024-01-31 10:60:00' is not a valid timestamp"},
        {"ts", "2024-01-31 10:00:00:1234", "22007", "'2024-01-31 10:00:00:1234' is not a valid timestamp"},
    };
    for (const Case& k : cases) {
        const std::string literal = std::string("'") + k.value + "'";
        const std::string col = k.column;
        const OneParam text(ESQL_VARCHAR, k.value, static_cast<uint32_t>(std::strlen(k.value) + 1));
        const struct {
            std::string sql;
            const OneParam* param;
        } roads[] = {
            {"INSERT INTO t (k, " + col + ") VALUES (2, " + literal + ")", nullptr},
            {"INSERT INTO t (k, " + col + ") VALUES (2, ?)", &text},
            {"INSERT INTO t (k, " + col + ") SELECT 2, " + literal, nullptr},
            {"UPDATE t SET " + col + " = ? WHERE k = 1", &text},
        };
        for (const auto& r : roads) {
            SCOPED_TRACE(r.sql + " with " + k.value);
            EXPECT_LT(r.param ? execWith(c, r.sql, *r.param) : c.exec(r.sql), 0);
            EXPECT_EQ(state(c.ca), k.state);
            EXPECT_NE(message(c.ca).find(k.text), std::string::npos) << message(c.ca);
        }
    }
    EXPECT_EQ(c.query("SELECT count(*) FROM t WHERE k = 2 OR d IS NOT NULL OR tm IS NOT NULL OR ts IS NOT NULL"),
              (Rows{{"0"}}));
}

// A number written into a REAL column and hexadecimal text into a binary one are stored in
// their one form by their own write too (no UPDATE trigger sees an INSERT), with the values
// and the refusals of before.
TEST(Esql92StoredForm, RealsAndBinaryTextAreStoredFormedByTheirOwnWrite) {
    TempDb f;
    Conn c(f.target(), "stored-form-written-real");
    for (const char* sql : {"CREATE TABLE t (k INTEGER, r REAL, b VARBINARY(4))", "CREATE TABLE updates (k INTEGER)",
                            "CREATE TRIGGER t_updated AFTER UPDATE ON t BEGIN INSERT INTO updates VALUES (NEW.k); END"})
        ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    const double d01 = 0.1;
    const OneParam asDouble(ESQL_FLOAT, &d01, sizeof d01);
    const std::string hex = "cafe";
    const OneParam hexText(ESQL_VARCHAR, hex.c_str(), static_cast<uint32_t>(hex.size() + 1));
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (1, 0.1, '0102'), (2, ' 1e3 ', ''), (3, 16777217, x'ff')"), 0)
        << message(c.ca);
    ASSERT_EQ(execWith(c, "INSERT INTO t (k, r) VALUES (4, ?)", asDouble), 0) << message(c.ca);
    ASSERT_EQ(execWith(c, "INSERT INTO t (b, k) VALUES (?, 5)", hexText), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO t (k, r, b) SELECT k + 10, r * 3, b FROM t WHERE k = 1"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("UPDATE t SET r = '2.2', b = '00' WHERE k = 5"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT k FROM updates"), (Rows{{"5"}}));
    // printf('%.17g') of SQLite gives 16 significant digits at most.
    EXPECT_EQ(engineQuery(c, "SELECT k, typeof(r), printf('%.17g', r), typeof(b), hex(b) FROM t ORDER BY k"),
              (Rows{{"1", "real", "0.1000000014901161", "blob", "0102"},
                    {"2", "real", "1000", "blob", ""},
                    {"3", "real", "16777216", "blob", "FF"},
                    {"4", "real", "0.1000000014901161", "null", ""},
                    {"5", "real", "2.200000047683715", "blob", "00"},
                    {"11", "real", "0.3000000119209289", "blob", "0102"}}));

    struct Case {
        const char* sql;
        const char* state;
        const char* text;
    } refused[] = {
        {"INSERT INTO t (k, r) VALUES (9, 1e39)", "22003", "value out of range for column r"},
        {"INSERT INTO t (k, r) VALUES (9, '3.5e38')", "22003", "value out of range for column r"},
        {"INSERT INTO t (k, r) VALUES (9, 'abc')", "22018", "'abc' is not a number"},
        {"INSERT INTO t (k, b) VALUES (9, 'xyz0')", "22018", "'xyz0' is no hexadecimal value of a binary column"},
        {"UPDATE t SET b = '0102030405' WHERE k = 1", "22001", "value too long for column b"},
        {"INSERT INTO t (k, b) SELECT 9, '012'", "22018", "'012' is no hexadecimal value of a binary column"},
    };
    for (const Case& k : refused) {
        EXPECT_LT(c.exec(k.sql), 0) << k.sql;
        EXPECT_EQ(state(c.ca), k.state) << k.sql;
        EXPECT_NE(message(c.ca).find(k.text), std::string::npos) << k.sql << ": " << message(c.ca);
    }
    EXPECT_EQ(c.query("SELECT count(*) FROM t WHERE k = 9"), (Rows{{"0"}}));
}

// Integers with a fraction are written whole by their own INSERT or UPDATE, parameters
// included (here a raw double): no row is written twice, so no UPDATE trigger sees an
// INSERT, and a UNIQUE or PRIMARY KEY column refuses the whole value's duplicate and keeps
// none of the statement.
TEST(Esql92StoredForm, IntegersAreStoredWholeByTheirOwnWrite) {
    TempDb f;
    Conn c(f.target(), "stored-form-written-integer");
    for (const char* sql : {"CREATE TABLE t (k INTEGER PRIMARY KEY, i INTEGER UNIQUE, x BIT)",
                            "CREATE TABLE updates (k INTEGER)",
                            "CREATE TRIGGER t_updated AFTER UPDATE ON t BEGIN INSERT INTO updates VALUES (NEW.k); END"})
        ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    const double d = -2.5;
    const OneParam asDouble(ESQL_FLOAT, &d, sizeof d);
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (1.5, 1.5, 0.5), (2, '-7.9', '1.5')"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO t SELECT k + 10.5, i * 3.5, x + 0.5 FROM t"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("UPDATE t SET i = i + 0.75 WHERE k = 1"), 0) << message(c.ca);
    ASSERT_EQ(execWith(c, "INSERT INTO t (k, i) VALUES (3, ?)", asDouble), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT k FROM updates ORDER BY k"), (Rows{{"1"}}));
    EXPECT_EQ(engineQuery(c, "SELECT k, typeof(i), i, typeof(x), x FROM t ORDER BY k"),
              (Rows{{"1", "integer", "1", "integer", "0"},
                    {"2", "integer", "-7", "integer", "1"},
                    {"3", "integer", "-2", "null", "NULL"},
                    {"11", "integer", "3", "integer", "0"},
                    {"12", "integer", "-24", "integer", "1"}}));
    for (const char* sql : {"INSERT INTO t VALUES (4, 1.25, 0)", "INSERT INTO t VALUES (1.75, 4, 0)",
                            "UPDATE t SET i = i + 2.5 WHERE k = 1"}) {
        EXPECT_LT(c.exec(sql), 0) << sql;
        EXPECT_EQ(state(c.ca), "23000") << sql;
    }
    EXPECT_EQ(c.query("SELECT count(*), sum(i), sum(x) FROM t"), (Rows{{"5", "-29", "2"}}));
    ASSERT_EQ(c.commit(), 0);
}

// A file the stand-in wrote before dates were kept in one form: its columns have no
// collation and no checks, its dates are in both forms, and a value its type cannot
// take may be stored. It reads as it did: the values come back, the bad ones fail only
// where they are fetched, and writes into it are as free as they were.
TEST(Esql92StoredForm, FilesWrittenBeforeReadAsBefore) {
    TempDb f;
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(f.path().c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                               "PRAGMA journal_mode=WAL;"
                               "CREATE TABLE old (d DATE, k BIGINT);"
                               "INSERT INTO old VALUES ('2024-01-31', 1), ('2024/01/31', 2), ('2023/12/01', 3);"
                               "CREATE TABLE bad (d DATE, k BIGINT);"
                               "INSERT INTO bad VALUES ('2012/02/30', 'abc');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    Conn c(f.target(), "stored-form-old");
    EXPECT_EQ(c.query("SELECT d, k FROM old ORDER BY k"),
              (Rows{{"2024-01-31", "1"}, {"2024-01-31", "2"}, {"2023-12-01", "3"}}));
    EXPECT_EQ(c.query("SELECT count(*) FROM old WHERE d = '2024/01/31'"), (Rows{{"1"}}));
    ASSERT_EQ(c.exec("INSERT INTO old VALUES ('2025-01-01', 4)"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT CAST(d AS VARCHAR(10)) FROM old WHERE k = 4"), (Rows{{"2025-01-01"}}));

    c.query("SELECT d FROM bad");
    EXPECT_EQ(state(c.ca), "22007");
    c.query("SELECT k FROM bad");
    EXPECT_EQ(state(c.ca), "22018");
    EXPECT_EQ(c.query("SELECT count(*) FROM bad"), (Rows{{"1"}}));
}

// A table whose date check was written in the earlier form (a stored form computed and
// compared, then marked) keeps its rules: files made by earlier builds hold that check.
TEST(Esql92StoredForm, TablesWithTheEarlierDateCheckKeepItsRules) {
    TempDb f;
    ASSERT_NO_FATAL_FAILURE(WriteAsAnEarlierBuild(
        f.path(), {"esql_mark", "esql_date"},
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE early (k INTEGER, d DATE COLLATE ESQL_DATE CONSTRAINT \"esql_form:d\""
        " CHECK (esql_mark(esql_date(d) COLLATE BINARY IS NOT d)));"));
    Conn c(f.target(), "stored-form-early");
    ASSERT_EQ(c.exec("INSERT INTO early VALUES (1, '2024-01-31'), (2, '2024/02/01'), (3, NULL)"), 0) << message(c.ca);
    EXPECT_LT(c.exec("INSERT INTO early VALUES (4, 'garbage')"), 0);
    EXPECT_EQ(state(c.ca), "22007");
    EXPECT_EQ(c.query("SELECT k, CAST(d AS VARCHAR(10)) FROM early ORDER BY k"),
              (Rows{{"1", "2024/01/31"}, {"2", "2024/02/01"}, {"3", "NULL"}}));
}

// A REAL holds single precision whatever road the value takes, so that a fetched float,
// widened to a double and sent back, finds its row; DOUBLE PRECISION and FLOAT keep double
// precision, and a REAL beyond its range is still refused.
TEST(Esql92StoredForm, RealKeepsSinglePrecisionOnEveryRoad) {
    TempDb f;
    Conn c(f.target(), "stored-form-real");
    ASSERT_EQ(c.exec("CREATE TABLE w (k INTEGER, v REAL, d DOUBLE PRECISION, x FLOAT)"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO w (k, d, x) VALUES (1, 0.1, 0.1)"), 0) << message(c.ca);
    const double d01 = 0.1;
    const float f01 = 0.1f;
    const double widenedValue = static_cast<double>(f01);
    const std::string text01 = "0.1";
    const OneParam asText(ESQL_VARCHAR, text01.c_str(), static_cast<uint32_t>(text01.size() + 1));
    const OneParam asDouble(ESQL_FLOAT, &d01, sizeof d01);
    const OneParam asFloat(ESQL_REAL, &f01, sizeof f01);
    const OneParam asWidened(ESQL_FLOAT, &widenedValue, sizeof widenedValue);
    // printf('%.17g') of SQLite gives 16 significant digits at most.
    const char* widened = "0.1000000014901161";   // 0.1f
    const char* tripled = "0.3000000119209289";   // 0.1f * 3 rounded to a float
    struct Road {
        const char* name;
        const char* sql;
        const OneParam* param;
        int k;                  // the row whose v is read back
        const char* stored;     // v printed with 17 digits
    } roads[] = {
        {"literal", "UPDATE w SET v = 0.1 WHERE k = 1", nullptr, 1, widened},
        {"text literal", "UPDATE w SET v = '0.1' WHERE k = 1", nullptr, 1, widened},
        {"text parameter", "UPDATE w SET v = ? WHERE k = 1", &asText, 1, widened},
        {"double parameter", "UPDATE w SET v = ? WHERE k = 1", &asDouble, 1, widened},
        {"float parameter", "UPDATE w SET v = ? WHERE k = 1", &asFloat, 1, widened},
        {"expression of the column", "UPDATE w SET v = v * 3 WHERE k = 1", nullptr, 1, tripled},
        {"from a double column", "UPDATE w SET v = d WHERE k = 1", nullptr, 1, widened},
        {"cast to double", "UPDATE w SET v = CAST('0.3' AS DOUBLE PRECISION) WHERE k = 1", nullptr, 1, tripled},
        {"integer", "UPDATE w SET v = 16777217 WHERE k = 1", nullptr, 1, "16777216"},
        {"insert values", "INSERT INTO w (k, v) VALUES (2, 0.1)", nullptr, 2, widened},
        {"insert parameter", "INSERT INTO w (k, v) VALUES (3, ?)", &asDouble, 3, widened},
        {"insert select", "INSERT INTO w (k, v) SELECT 4, d FROM w WHERE k = 1", nullptr, 4, widened},
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.param ? execWith(c, r.sql, *r.param) : c.exec(r.sql), 0) << message(c.ca);
        EXPECT_EQ(engineQuery(c, "SELECT printf('%.17g', v) FROM w WHERE k = " + std::to_string(r.k)), (Rows{{r.stored}}));
    }
    // The double columns keep double precision; CAST to REAL and convert give single.
    EXPECT_EQ(engineQuery(c, "SELECT printf('%.17g', d), printf('%.17g', x) FROM w WHERE k = 1"),
              (Rows{{"0.1", "0.1"}}));
    EXPECT_EQ(engineQuery(c, "SELECT printf('%.17g', CAST(0.1 AS REAL)), printf('%.17g', convert(SQL_REAL, 0.1))"),
              (Rows{{widened, widened}}));
    EXPECT_EQ(c.query("SELECT CAST(0.1 AS REAL)"), (Rows{{"0.1"}}));   // still described as REAL

    // The value a fetch gives, as a float or widened to a double, finds every row.
    ASSERT_EQ(c.exec("UPDATE w SET v = 0.1"), 0) << message(c.ca);
    for (const OneParam* p : {&asFloat, &asWidened}) {
        ASSERT_EQ(execWith(c, "UPDATE w SET k = k WHERE v = ?", *p), 0) << message(c.ca);
        EXPECT_EQ(c.ca.sqlrows, 4);
    }

    // Beyond the range is refused as before, and so is a text that is no number; the
    // largest float is taken.
    EXPECT_LT(c.exec("UPDATE w SET v = 3.5e38"), 0);
    EXPECT_EQ(state(c.ca), "22003");
    EXPECT_LT(c.exec("UPDATE w SET v = 'x'"), 0);
    EXPECT_EQ(state(c.ca), "22018");
    ASSERT_EQ(c.exec("UPDATE w SET v = 3.4028234663852886e38 WHERE k = 2"), 0) << message(c.ca);
    EXPECT_EQ(engineQuery(c, "SELECT printf('%.9g', v) FROM w WHERE k = 2"), (Rows{{"3.40282347e+38"}}));
    // So is FLT_MAX as it is printed, a little above it, as a literal and as text: it rounds
    // to the largest float. What rounds to infinity is out of range.
    const double printedMax = 3.4028235e38;
    const OneParam asPrintedMax(ESQL_FLOAT, &printedMax, sizeof printedMax);
    for (const char* set : {"UPDATE w SET v = 3.4028235e38 WHERE k = 3", "UPDATE w SET v = '-3.4028235e38' WHERE k = 3",
                            "UPDATE w SET v = ? WHERE k = 3"}) {
        ASSERT_EQ(std::strchr(set, '?') ? execWith(c, set, asPrintedMax) : c.exec(set), 0)
            << set << ": " << message(c.ca);
        EXPECT_EQ(engineQuery(c, "SELECT printf('%.9g', abs(v)) FROM w WHERE k = 3"), (Rows{{"3.40282347e+38"}})) << set;
    }
    EXPECT_LT(c.exec("UPDATE w SET v = 3.4028236e38"), 0);
    EXPECT_EQ(state(c.ca), "22003");
    ASSERT_EQ(c.commit(), 0);
}

// A REAL column compared with a number, a text or a parameter compares at its own
// precision: 0.1 however it is written finds the 0.1 the column holds; a double column
// keeps comparing at double precision, and a column of the same name that is no REAL in
// another table of the statement leaves the comparison as written.
TEST(Esql92StoredForm, RealComparesAtItsPrecision) {
    TempDb f;
    Conn c(f.target(), "stored-form-real-compare");
    ASSERT_EQ(c.exec("CREATE TABLE w (k INTEGER, v REAL, d DOUBLE PRECISION)"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("CREATE TABLE o (k INTEGER, v DOUBLE PRECISION)"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO w VALUES (1, 0.1, 0.1), (2, 0.5, 0.5), (3, NULL, NULL)"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO o VALUES (1, 0.1)"), 0) << message(c.ca);
    const double d01 = 0.1, widened = static_cast<double>(0.1f);
    const float f01 = 0.1f;
    const std::string text01 = "0.1";
    const OneParam asText(ESQL_VARCHAR, text01.c_str(), static_cast<uint32_t>(text01.size() + 1));
    const OneParam asDouble(ESQL_FLOAT, &d01, sizeof d01);
    const OneParam asWidened(ESQL_FLOAT, &widened, sizeof widened);
    const OneParam asFloat(ESQL_REAL, &f01, sizeof f01);
    struct Case {
        const char* where;
        const OneParam* param;
        int64_t rows;
    } cases[] = {
        {"v = 0.1", nullptr, 1},
        {"0.1 = v", nullptr, 1},
        {"w.v = 0.1", nullptr, 1},
        {"v = '0.1'", nullptr, 1},
        {"v = 1e-1 AND k = 1", nullptr, 1},
        {"v <> 0.1", nullptr, 1},
        {"v > 0.1", nullptr, 1},
        {"v >= 0.1", nullptr, 2},
        {"v < -0.1", nullptr, 0},
        {"v = ?", &asText, 1},
        {"v = ?", &asDouble, 1},
        {"v = ?", &asWidened, 1},
        {"v = ?", &asFloat, 1},
        {"(v = ? OR k = 2)", &asDouble, 2},
        {"d = 0.1", nullptr, 1},
        {"d = ?", &asWidened, 0},
        {"d = ?", &asDouble, 1},
        {"v = 'abc'", nullptr, 0},
        // Another table's v is a double: the statement's v may be either, and stays as written.
        {"v = 0.1 AND EXISTS (SELECT 1 FROM o)", nullptr, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.where);
        const std::string sql = std::string("UPDATE w SET k = k WHERE ") + k.where;
        ASSERT_EQ(k.param ? execWith(c, sql, *k.param) : c.exec(sql), 0) << message(c.ca);
        EXPECT_EQ(c.ca.sqlrows, k.rows);
    }
    EXPECT_EQ(c.query("SELECT k FROM w WHERE v = 0.1"), (Rows{{"1"}}));
    EXPECT_EQ(c.query("SELECT k FROM o WHERE v = 0.1"), (Rows{{"1"}}));
    ASSERT_EQ(c.commit(), 0);
}

// A REAL column of a file written before REALs were kept at single precision holds doubles:
// they compare as written, and find what they found before.
TEST(Esql92StoredForm, RealsOfFilesWrittenBeforeCompareAsWritten) {
    TempDb f;
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(f.path().c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, "PRAGMA journal_mode=WAL; CREATE TABLE old (k INTEGER, v REAL);"
                                    "INSERT INTO old VALUES (1, 0.1);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    Conn c(f.target(), "stored-form-real-old");
    EXPECT_EQ(c.query("SELECT k FROM old WHERE v = 0.1"), (Rows{{"1"}}));
    EXPECT_EQ(c.query("SELECT k FROM old WHERE v = CAST(0.1 AS REAL)"), Rows{});
}

// Integer columns of files made before they were kept whole have no check that marks a
// fraction: they keep what is written, and a row rewritten for another column's stored form
// leaves them as they are; their range stays that of the value.
TEST(Esql92StoredForm, IntegersOfFilesWrittenBeforeKeepWhatTheyHold) {
    TempDb f;
    ASSERT_NO_FATAL_FAILURE(WriteAsAnEarlierBuild(
        f.path(), {"esql_number", "esql_date_formed"},
        "PRAGMA journal_mode=WAL; CREATE TABLE old (i INTEGER CONSTRAINT \"esql_range:i\" CHECK"
        " (i BETWEEN -2147483648 AND 2147483647 OR esql_number(i)), d DATE COLLATE ESQL_DATE"
        " CONSTRAINT \"esql_form:d\" CHECK (esql_date_formed(d)));"));
    Conn c(f.target(), "stored-form-integer-old");
    ASSERT_EQ(c.exec("INSERT INTO old VALUES (2.5, '2024-01-31')"), 0) << message(c.ca);
    EXPECT_EQ(engineQuery(c, "SELECT typeof(i), CAST(d AS VARCHAR(10)) FROM old WHERE i = 2.5"),
              (Rows{{"real", "2024/01/31"}}));
    EXPECT_LT(c.exec("INSERT INTO old VALUES (2147483647.5, NULL)"), 0);
    EXPECT_EQ(state(c.ca), "22003");
    ASSERT_EQ(c.commit(), 0);
}

// The columns of every type with a length, a range or a stored form, as the edge cases
// below use them.
constexpr const char kEdgeColumns[] =
    "(k INTEGER, c3 CHAR(3), v3 VARCHAR(3), i INTEGER, s SMALLINT, t TINYINT, bi BIGINT, n52 NUMERIC(5,2),"
    " n NUMERIC, r REAL, f FLOAT, d DATE, tm TIME, ts TIMESTAMP, b2 BINARY(2), vb2 VARBINARY(2))";

// The definition those columns had in files made before the checks were made cheaper; such
// files keep it, and its checks must take and refuse what the current ones do.
constexpr const char kEarlierEdgeColumns[] =
    "(k INTEGER CONSTRAINT \"esql_range:k\" CHECK (k BETWEEN -2147483648 AND 2147483647 OR "
    "esql_number(k)), c3 CHAR(3) COLLATE RTRIM CONSTRAINT \"esql_len:c3\" CHECK (length(CAST(rtrim(c3, "
    "' ') AS BLOB)) <= 3 OR (length(rtrim(c3, ' ')) <= 3 AND instr(rtrim(c3, ' '), char(0)) = 0)), v3 "
    "VARCHAR(3) CONSTRAINT \"esql_len:v3\" CHECK (length(CAST(v3 AS BLOB)) <= 3 OR (length(v3) <= 3 AND "
    "instr(v3, char(0)) = 0)), i INTEGER CONSTRAINT \"esql_range:i\" CHECK (i BETWEEN -2147483648 AND "
    "2147483647 OR esql_number(i)), s SMALLINT CONSTRAINT \"esql_range:s\" CHECK (s BETWEEN -32768 AND "
    "32767 OR esql_number(s)), t TINYINT CONSTRAINT \"esql_range:t\" CHECK (t BETWEEN -128 AND 127 OR "
    "esql_number(t)), bi BIGINT CONSTRAINT \"esql_range:bi\" CHECK (bi BETWEEN -9223372036854775808 AND "
    "9223372036854775807 OR esql_number(bi)), n52 NUMERIC TEXT(5,2) COLLATE ESQL_DECIMAL CONSTRAINT "
    "\"esql_range:n52\" CHECK (esql_numeric_check(n52, 5, 2, 'n52')) CONSTRAINT \"esql_form:n52\" CHECK "
    "(esql_mark(esql_numeric(n52, 5, 2) COLLATE BINARY IS NOT n52)), n NUMERIC TEXT COLLATE "
    "ESQL_DECIMAL CONSTRAINT \"esql_range:n\" CHECK (esql_numeric_check(n, 32, 10, 'n')) CONSTRAINT "
    "\"esql_form:n\" CHECK (esql_mark(esql_numeric(n, 32, 10) COLLATE BINARY IS NOT n)), r REAL "
    "CONSTRAINT \"esql_range:r\" CHECK (r BETWEEN -3.4028235677973362e38 AND 3.4028235677973362e38 OR "
    "esql_number(r)) CONSTRAINT \"esql_form:r\" CHECK (esql_mark(esql_real(r) IS NOT r)), f FLOAT "
    "CONSTRAINT \"esql_range:f\" CHECK (f BETWEEN -1.7976931348623157e308 AND 1.7976931348623157e308 OR "
    "esql_number(f)), d DATE COLLATE ESQL_DATE CONSTRAINT \"esql_form:d\" CHECK (esql_date_formed(d)), "
    "tm TIME COLLATE ESQL_TIME CONSTRAINT \"esql_form:tm\" CHECK (esql_time_formed(tm)), ts TIMESTAMP "
    "COLLATE ESQL_TIMESTAMP CONSTRAINT \"esql_form:ts\" CHECK (esql_timestamp_formed(ts)), b2 BINARY "
    "BLOB(2) CONSTRAINT \"esql_len:b2\" CHECK (length(CAST(b2 AS BLOB)) <= 2 OR (typeof(b2) = 'text' "
    "AND length(esql_binary(b2)) <= 2)) CONSTRAINT \"esql_form:b2\" CHECK (esql_mark(typeof(b2) = "
    "'text' AND esql_binary(b2) IS NOT NULL)), vb2 VARBINARY BLOB(2) CONSTRAINT \"esql_len:vb2\" CHECK "
    "(length(CAST(vb2 AS BLOB)) <= 2 OR (typeof(vb2) = 'text' AND length(esql_binary(vb2)) <= 2)) "
    "CONSTRAINT \"esql_form:vb2\" CHECK (esql_mark(typeof(vb2) = 'text' AND esql_binary(vb2) IS NOT "
    "NULL)))";

// Values at the edges of every column's checks, written by every road into a table made now
// and into one with the earlier checks: both take and refuse alike, with the same SQLSTATE
// and text, and store the same value.
TEST(Esql92StoredForm, ChecksTakeAndRefuseEdgeValuesAlikeInTablesOfEveryAge) {
    TempDb f;
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(f.path().c_str(), &raw), SQLITE_OK);
        // Any stand-ins for the stand-in's functions and collations let the file be written.
        for (const char* name : {"ESQL_DECIMAL", "ESQL_DATE", "ESQL_TIME", "ESQL_TIMESTAMP"})
            sqlite3_create_collation(raw, name, SQLITE_UTF8, nullptr,
                                     [](void*, int an, const void* a, int bn, const void* b) {
                                         int c = std::memcmp(a, b, static_cast<size_t>(std::min(an, bn)));
                                         return c != 0 ? c : an - bn;
                                     });
        for (const char* name : {"esql_number", "esql_numeric_check", "esql_mark", "esql_numeric", "esql_real",
                                 "esql_date_formed", "esql_time_formed", "esql_timestamp_formed", "esql_binary"})
            sqlite3_create_function(
                raw, name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                [](sqlite3_context* ctx, int, sqlite3_value** v) { sqlite3_result_value(ctx, v[0]); }, nullptr,
                nullptr);
        const std::string sql = std::string("PRAGMA journal_mode=WAL; CREATE TABLE o ") + kEarlierEdgeColumns + ";";
        ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        sqlite3_close(raw);
    }
    Conn c(f.target(), "edge-checks");
    ASSERT_EQ(c.exec(std::string("CREATE TABLE e ") + kEdgeColumns), 0) << message(c.ca);
    struct Case {
        const char* column;
        const char* value;   // as SQL
        const char* state;
    } cases[] = {
        // Lengths in characters: n-1, n, n+1 in ASCII and in two- and three-byte characters,
        // trailing spaces of CHAR, a NUL in a value longer than n bytes.
        {"c3", "'ab'", "00000"}, {"c3", "'abc'", "00000"}, {"c3", "'abcd'", "22001"},
        {"c3", "'abc   '", "00000"}, {"c3", "'ab   d'", "22001"}, {"c3", "'\xc3\xa9\xc3\xa9'", "00000"},
        {"c3", "'\xc3\xa9\xc3\xa9\xc3\xa9'", "00000"}, {"c3", "'\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9'", "22001"},
        {"c3", "'\xc3\xa9\xc3\xa9\xc3\xa9  '", "00000"}, {"c3", "CAST(x'61006263' AS VARCHAR(4))", "22001"},
        {"c3", "x'616263'", "00000"}, {"c3", "x'61626364'", "22001"}, {"c3", "1234", "22001"}, {"c3", "123", "00000"},
        {"v3", "'abc'", "00000"}, {"v3", "'abcd'", "22001"}, {"v3", "'abc '", "22001"},
        {"v3", "'\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e'", "00000"},
        {"v3", "'\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9ex'", "22001"}, {"v3", "CAST(x'6100' AS VARCHAR(2))", "00000"},
        {"v3", "CAST(x'61006263' AS VARCHAR(4))", "22001"},
        // Integer ranges, a text that is a number, one that is not, a blob.
        {"i", "2147483647", "00000"}, {"i", "2147483648", "22003"}, {"i", "-2147483648", "00000"},
        {"i", "-2147483649", "22003"}, {"i", "'12'", "00000"}, {"i", "'12x'", "22018"}, {"i", "x'01'", "22018"},
        {"s", "32767", "00000"}, {"s", "-32769", "22003"}, {"t", "-128", "00000"},
        {"t", "128", "22003"}, {"bi", "9223372036854775807", "00000"}, {"bi", "9223372036854775808", "22003"},
        {"bi", "-9223372036854775808", "00000"}, {"bi", "'abc'", "22018"},
        // NUMERIC precision and scale: the largest value, one rounding past it, too many
        // digits, rounding to the scale, no number.
        {"n52", "999.99", "00000"}, {"n52", "'999.994'", "00000"}, {"n52", "'999.995'", "22003"},
        {"n52", "1000", "22003"}, {"n52", "-999.99", "00000"}, {"n52", "'0.005'", "00000"},
        {"n52", "'-0.001'", "00000"}, {"n52", "'abc'", "22018"}, {"n52", "x'31'", "22018"}, {"n52", "1e3", "22003"},
        {"n", "'1234567890123456789012.1234567891'", "00000"}, {"n", "'12345678901234567890123'", "22003"},
        // REAL and FLOAT ranges and texts.
        {"r", "3.4028235e38", "00000"}, {"r", "3.5e38", "22003"}, {"r", "'0.1'", "00000"}, {"r", "'x'", "22018"},
        {"r", "-1e-50", "00000"}, {"f", "1e308", "00000"}, {"f", "'1e309'", "22003"}, {"f", "'abc'", "22018"},
        // Dates, times and timestamps: stored form, another form, leap days, overflow, no
        // date, a number, a blob.
        {"d", "'2024/02/29'", "00000"}, {"d", "'2024-02-29'", "00000"}, {"d", "'2023-02-29'", "22008"},
        {"d", "'2023/02/29'", "22008"}, {"d", "'9999/12/31'", "00000"}, {"d", "'2024/1/5'", "00000"},
        {"d", "'garbage'", "22007"}, {"d", "20240131", "22007"}, {"d", "x'3230'", "22007"}, {"d", "''", "22007"},
        {"tm", "'23:59:59'", "00000"}, {"tm", "'24:00:00'", "22008"}, {"tm", "'7:5'", "00000"},
        {"tm", "7.5", "22007"}, {"ts", "'2024/01/31 10:11:12:999'", "00000"},
        {"ts", "'2024-01-31 10:11:12.5'", "00000"}, {"ts", "'2024-01-31 10:60:00'", "22008"},
        {"ts", "'2024-01-31 10:00:00:1234'", "22007"},
        // Binary lengths in bytes, hexadecimal text, text that is none.
        {"b2", "x'0102'", "00000"}, {"b2", "x'010203'", "22001"}, {"b2", "'0a0B'", "00000"},
        {"b2", "'010203'", "22001"}, {"b2", "'zz'", "22018"}, {"b2", "'0'", "22018"}, {"b2", "12", "00000"},
        {"vb2", "x''", "00000"}, {"vb2", "x'010203'", "22001"}, {"vb2", "'ff'", "00000"}, {"vb2", "'ffffff'", "22001"},
        {"vb2", "'fg'", "22018"},
    };
    for (const char* t : {"e", "o"})
        ASSERT_EQ(c.exec(std::string("INSERT INTO ") + t + " (k) VALUES (0)"), 0) << message(c.ca);
    for (const Case& k : cases) {
        const std::string col = k.column;
        std::string outcome[2];
        for (int age = 0; age < 2; ++age) {
            const std::string t = age == 0 ? "e" : "o";
            const std::string roads[] = {
                "INSERT INTO " + t + " (k, " + col + ") VALUES (1, " + k.value + ")",
                "INSERT INTO " + t + " (k, " + col + ") SELECT 2, " + k.value + " FROM " + t + " WHERE k = 0",
                "UPDATE " + t + " SET " + col + " = " + k.value + " WHERE k = 0",
            };
            for (const std::string& sql : roads) {
                SCOPED_TRACE(sql);
                const int rc = c.exec(sql);
                const std::string st = rc < 0 ? state(c.ca) : "00000";
                EXPECT_EQ(st, k.state) << message(c.ca);
                outcome[age] += st + " " + (rc < 0 ? message(c.ca) : "") + "\n";
            }
            const Rows rows = engineQuery(c, "SELECT k, typeof(" + col + "), hex(" + col + ") FROM " + t + " ORDER BY k");
            for (const auto& row : rows)
                outcome[age] += row[0] + " " + row[1] + " " + row[2] + "\n";
            ASSERT_EQ(c.exec("DELETE FROM " + t + " WHERE k > 0"), 0) << message(c.ca);
            ASSERT_EQ(c.exec("UPDATE " + t + " SET " + col + " = NULL"), 0) << message(c.ca);
        }
        EXPECT_EQ(outcome[0], outcome[1]) << col << " = " << k.value;
    }
    ASSERT_EQ(c.commit(), 0);
}
// A column's default is written by no statement's values, so only the checks' marks give it
// its stored form: the net under every road the write itself does not form.
TEST(Esql92StoredForm, DefaultsAreStoredFormed) {
    TempDb f;
    Conn c(f.target(), "stored-form-defaults");
    // One column a table: a mark on one column's value gives the whole row its form.
    const struct {
        const char* column;
        const char* shown;   // the stored value as SELECT typeof(v), CAST(v AS BLOB) gives it
        const char* stored;
    } cases[] = {
        {"REAL DEFAULT 0.1", "real", "0.100000001490116"},
        {"NUMERIC(5,2) DEFAULT '1.5'", "text", "1.50"},
        {"DATE DEFAULT '2024-1-31'", "text", "2024/01/31"},
        {"VARBINARY(2) DEFAULT '0a0B'", "blob", "\x0a\x0b"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.column);
        c.exec("DROP TABLE w");
        ASSERT_EQ(c.exec(std::string("CREATE TABLE w (k INTEGER, v ") + k.column + ")"), 0) << message(c.ca);
        ASSERT_EQ(c.exec("INSERT INTO w (k) VALUES (1)"), 0) << message(c.ca);
        EXPECT_EQ(engineQuery(c, "SELECT typeof(v), CAST(CAST(v AS BLOB) AS VARCHAR(40)) FROM w"),
                  (Rows{{k.shown, k.stored}}));
    }
    ASSERT_EQ(c.commit(), 0);
}

}  // namespace
