// Dates through unixODBC and both libraries, written every way an application writes them
// (ISO literal, the server's form, escape, SQL_C_CHAR and SQL_C_TYPE_DATE parameters):
// equality, ranges, ORDER BY, DISTINCT and MAX see one value, and what is no date is
// refused at write.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/odbc_session.h"

namespace {

// Pairs a driver library path with the wide flag that Session hands to itest::Connection; each
// test runs its body once for each of the two pairs.
struct Lib {
    const char* path;
    bool wide;
};

using itest::Diag;

// Connects through the given library to the database named db, with CREATEDATABASE=1 in the
// connection string, since each test deletes the file before opening it.
class Session : public itest::Connection {
public:
    Session(const Lib& lib, const std::string& db)
        : itest::Connection(lib.path, lib.wide, "CREATEDATABASE=1;DATABASENAME=" + db) {}
};

// Eight rows hold four distinct dates. Ids 1, 2, 3, 6 and 8 all carry 2024-01-31 (ISO literal,
// escape, slashed text, bound text, bound structure), 4 is 2023-12-01, 5 is 2024-02-15 and 7 is
// 2024-01-05; every count below follows from that.
TEST(DriverManagerDates, MixedFormsAreOneValue) {
    for (const Lib& lib : {Lib{VARNO_LIB_A, false}, Lib{VARNO_LIB_W, true}}) {
        SCOPED_TRACE(lib.path);
        // The process id in the file name keeps concurrent runs of the test binary on separate
        // files.
        const std::string db = std::string(VARNO_ODBC_DIR) + "/dates-" + std::to_string(getpid()) + ".db";
        // Removing first keeps rows left by an earlier interrupted run out of the counts.
        std::filesystem::remove(db);
        {
            Session s(lib, db);
            ASSERT_EQ(s.Exec("create table d (id integer, d date)"), SQL_SUCCESS) << s.State();
            for (const char* sql : {"insert into d values (1, '2024-01-31')", "insert into d values (2, {d '2024-01-31'})",
                                    "insert into d values (3, '2024/01/31')", "insert into d values (4, '2023-12-01')",
                                    "insert into d values (5, {d '2024-02-15'})"})
                ASSERT_EQ(s.Exec(sql), SQL_SUCCESS) << sql << ": " << s.State();
            // Prepared once and executed three times; between executes only the bound values, and
            // once the binding of parameter 2, change.
            ASSERT_EQ(s.Prepare("insert into d values (?, ?)"), SQL_SUCCESS) << s.State();
            // ODBC reads bound buffers at SQLExecute, not at SQLBindParameter, so id, text and
            // textLen must stay alive and are changed in place between executes.
            SQLINTEGER id = 6;
            char text[16] = "2024-01-31";
            SQLLEN textLen = SQL_NTS;
            SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
            // A column size of 10 fits the YYYY-MM-DD spelling; SQL_NTS makes the length that of
            // the NUL-terminated text.
            SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, sizeof text, &textLen);
            ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << s.State();
            // Year, month, day: this row (id 7) is 2024-01-05.
            SQL_DATE_STRUCT date{2024, 1, 5};
            id = 7;
            // Only parameter 2 is rebound; parameter 1 still points at id, which now holds 7.
            SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &date, 0, nullptr);
            ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << s.State();
            // No rebind is needed: assigning the structure and id in place and executing again
            // stores row 8 as 2024-01-31.
            date = SQL_DATE_STRUCT{2024, 1, 31};
            id = 8;
            ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << s.State();

            // Five rows (ids 1, 2, 3, 6, 8) match whichever spelling the comparison uses, so all
            // five forms compare equal.
            EXPECT_EQ(s.Column("select count(*) from d where d = '2024-01-31'"), (std::vector<std::string>{"5"}));
            EXPECT_EQ(s.Column("select count(*) from d where d = {d '2024-01-31'}"), (std::vector<std::string>{"5"}));
            // The half-open range takes 2024-01-05 (id 7) plus the five 2024-01-31 rows, giving 6;
            // 2024-02-15 and 2023-12-01 fall outside.
            EXPECT_EQ(s.Column("select count(*) from d where d >= '2024-01-05' and d < {d '2024-02-01'}"),
                      (std::vector<std::string>{"6"}));
            // Ids 1 and 2 are the same date written two ways and sort together, between id 7's
            // 2024-01-05 and id 5's 2024-02-15.
            EXPECT_EQ(s.Column("select d from d where id in (1, 2, 4, 5, 7) order by d"),
                      (std::vector<std::string>{"2023-12-01", "2024-01-05", "2024-01-31", "2024-01-31", "2024-02-15"}));
            // The five spellings of 2024-01-31 collapse to one entry, leaving four.
            EXPECT_EQ(s.Column("select distinct d from d order by d desc"),
                      (std::vector<std::string>{"2024-02-15", "2024-01-31", "2024-01-05", "2023-12-01"}));
            EXPECT_EQ(s.Column("select count(distinct d) from d"), (std::vector<std::string>{"4"}));
            // Excluding id 5 removes 2024-02-15, so the maximum is 2024-01-31.
            EXPECT_EQ(s.Column("select max(d) from d where id <> 5"), (std::vector<std::string>{"2024-01-31"}));

            // What is no date is refused, and nothing of it is stored: text that is no date
            // at all as an invalid format (22007), a day the month lacks as a field overflow
            // (22008), which ODBC 3 keeps.
            const struct {
                const char* sql;
                const char* state;
            } refused[] = {{"insert into d values (9, 'garbage')", "22007"},
                           {"insert into d values (9, '2024-02-30')", "22008"},
                           {"insert into d values (9, {d '2023-02-29'})", "22008"},
                           {"update d set d = 'garbage' where id = 1", "22007"}};
            // 2023-02-29 is refused as an overflow because 2023 has no 29 February; the update is
            // expected to fail without touching row 1.
            for (const auto& r : refused) {
                EXPECT_EQ(s.Exec(r.sql), SQL_ERROR) << r.sql;
                EXPECT_EQ(s.State(), r.state) << r.sql;
            }
            // Matching id 9 or a NULL date catches both a stored insert and a value a failed
            // update might have cleared, so 0 means none of the four left a trace.
            EXPECT_EQ(s.Column("select count(*) from d where id = 9 or d is null"), (std::vector<std::string>{"0"}));
        }
        // Runs after s has left its scope, so the connection is closed before its file is deleted.
        std::filesystem::remove(db);
    }
}

// Dates, times and timestamps as text given at execution, as PHP's pdo_odbc sends every
// string: each piece is read as the column's type, and what is stored is the value the same
// text bound directly stores. A text that is no date is refused as bound text is.
TEST(DriverManagerDates, TextGivenAtExecutionIsStoredAsBoundText) {
    for (const Lib& lib : {Lib{VARNO_LIB_A, false}, Lib{VARNO_LIB_W, true}}) {
        SCOPED_TRACE(lib.path);
        const std::string db = std::string(VARNO_ODBC_DIR) + "/datesdae-" + std::to_string(getpid()) + ".db";
        std::filesystem::remove(db);
        {
            Session s(lib, db);
            // One column of each of the three types, each filled by one case below.
            ASSERT_EQ(s.Exec("create table d (id integer, d date, t time, ts timestamp)"), SQL_SUCCESS) << s.State();
            // size is the column size given to SQLBindParameter: 10 for a date, 8 for a time, 23
            // for a timestamp with three fractional digits.
            const struct {
                const char* column;
                SQLSMALLINT sqlType;
                SQLULEN size;
                const char* text;
                const char* readBack;
            } cases[] = {{"d", SQL_TYPE_DATE, 10, "2026-03-01", "2026-03-01"},
                         {"t", SQL_TYPE_TIME, 8, "10:11:12", "10:11:12"},
                         {"ts", SQL_TYPE_TIMESTAMP, 23, "2026-03-01 10:11:12.123", "2026-03-01 10:11:12.123"}};
            // Incremented per case, so the three cases write and read back rows 1, 2 and 3.
            SQLINTEGER id = 0;
            for (const auto& c : cases) {
                SCOPED_TRACE(c.column);
                ++id;
                ASSERT_EQ(s.Prepare(std::string("insert into d (id, ") + c.column + ") values (?, ?)"), SQL_SUCCESS)
                    << s.State();
                const std::string text = c.text;
                // Marks the parameter as supplied at execution with a total length of 10, 8 or 23
                // bytes, the exact lengths of the three texts.
                SQLLEN len = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(text.size()));
                SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
                // For a data-at-execution parameter the value pointer is not read as a buffer;
                // ODBC returns it from SQLParamData as the token, here 2.
                SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, c.size, 3,
                                 reinterpret_cast<SQLPOINTER>(2), 0, &len);
                // Parameter 1 is an ordinary bound value, so the driver needs only parameter 2's
                // data and answers SQL_NEED_DATA.
                ASSERT_EQ(SQLExecute(s.stmt), SQL_NEED_DATA) << s.State();
                SQLPOINTER token = nullptr;
                // The first SQLParamData names the parameter whose data is due and still returns
                // SQL_NEED_DATA.
                ASSERT_EQ(SQLParamData(s.stmt, &token), SQL_NEED_DATA) << s.State();
                // The whole text goes in a single piece with its exact byte count, no terminator.
                ASSERT_EQ(SQLPutData(s.stmt, const_cast<char*>(text.data()), static_cast<SQLLEN>(text.size())),
                          SQL_SUCCESS)
                    << s.State();
                // With all data sent, this SQLParamData runs the insert.
                ASSERT_EQ(SQLParamData(s.stmt, &token), SQL_SUCCESS) << s.State();
                EXPECT_EQ(s.Column(std::string("select ") + c.column + " from d where id = " + std::to_string(id)),
                          (std::vector<std::string>{c.readBack}));
            }

            // A single marker, so the date is parameter 1 and the id is a literal 9.
            ASSERT_EQ(s.Prepare("insert into d (id, d) values (9, ?)"), SQL_SUCCESS) << s.State();
            const std::string garbage = "garbage";
            SQLLEN len = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(garbage.size()));
            SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0,
                             reinterpret_cast<SQLPOINTER>(1), 0, &len);
            ASSERT_EQ(SQLExecute(s.stmt), SQL_NEED_DATA) << s.State();
            SQLPOINTER token = nullptr;
            ASSERT_EQ(SQLParamData(s.stmt, &token), SQL_NEED_DATA) << s.State();
            // SQL_NTS is valid here because std::string::data() is NUL-terminated.
            const SQLRETURN put = SQLPutData(s.stmt, const_cast<char*>(garbage.data()), SQL_NTS);
            // The refusal may come from SQLPutData or from the closing SQLParamData; whichever
            // call first answers is checked.
            const SQLRETURN done = put == SQL_SUCCESS ? SQLParamData(s.stmt, &token) : put;
            EXPECT_EQ(done, SQL_ERROR);
            EXPECT_EQ(s.State(), "22007");
            // Without the cancel the statement stays in the data exchange and the next query on it
            // would fail.
            SQLCancel(s.stmt);  // a refused piece leaves the exchange open
            EXPECT_EQ(s.Column("select count(*) from d where id = 9"), (std::vector<std::string>{"0"}));
        }
        std::filesystem::remove(db);
    }
}

// Dates, times and timestamps as an application sends them, through both libraries: text
// in several spellings the server takes, named SQL_VARCHAR, SQL_WVARCHAR or the column's own
// type, and the C structures. Each is stored in the server's one form and reads back as the
// same value; an UPDATE trigger sees only the application's own UPDATE; text that is no
// value of its column is refused as before.
TEST(DriverManagerDates, TextAndStructuresAreStoredInOneForm) {
    for (const Lib& lib : {Lib{VARNO_LIB_A, false}, Lib{VARNO_LIB_W, true}}) {
        SCOPED_TRACE(lib.path);
        const std::string db = std::string(VARNO_ODBC_DIR) + "/datesform-" + std::to_string(getpid()) + ".db";
        std::filesystem::remove(db);
        {
            Session s(lib, db);
            // The trigger writes the id of each updated row into updates, so the check after the
            // inserts can tell which statements fired it.
            for (const char* sql : {"create table w (id integer, d date, t time, ts timestamp)",
                                    "create table updates (id integer)",
                                    "create trigger w_updated after update on w begin"
                                    " insert into updates values (new.id); end"})
                ASSERT_EQ(s.Exec(sql), SQL_SUCCESS) << sql << ": " << s.State();
            struct Text {
                SQLSMALLINT sqlType[3];   // of d, t and ts
                const char* value[3];
            } texts[] = {
                {{SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR}, {"2024-1-5", "7:05", "2024-02-29T23:59:59.5"}},
                {{SQL_WVARCHAR, SQL_WVARCHAR, SQL_WVARCHAR}, {"2024/01/05", "07:05:00", "2024/02/29 23:59:59:500"}},
                {{SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP}, {"2024-01-05", "07:05:00", "2024-02-29 23:59:59.5"}},
            };
            // Bound once as parameter 1 and shared by every execute: rows 1 to 3 come from the
            // texts, row 4 from the structures.
            SQLINTEGER id = 0;
            ASSERT_EQ(s.Prepare("insert into w values (?, ?, ?, ?)"), SQL_SUCCESS) << s.State();
            SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
            for (const Text& x : texts) {
                ++id;
                // buf and len live only for this iteration; the execute runs within it, and
                // parameters 2 to 4 are rebound to the structures before the next SQLExecute
                // outside the loop.
                char buf[3][32] = {};
                SQLLEN len[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
                for (int k = 0; k < 3; ++k) {
                    std::snprintf(buf[k], sizeof buf[k], "%s", x.value[k]);
                    // The same column size 23 and three decimal digits are given for all three
                    // columns whatever the declared type.
                    SQLBindParameter(s.stmt, static_cast<SQLUSMALLINT>(k + 2), SQL_PARAM_INPUT, SQL_C_CHAR,
                                     x.sqlType[k], 23, 3, buf[k], sizeof buf[k], &len[k]);
                }
                ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << id << ": " << s.State();
            }
            ++id;
            SQL_DATE_STRUCT d{2024, 1, 5};
            SQL_TIME_STRUCT t{7, 5, 0};
            // The fraction is in nanoseconds: 500000000 is half a second, read back as .500.
            SQL_TIMESTAMP_STRUCT ts{2024, 2, 29, 23, 59, 59, 500000000};
            SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &d, 0, nullptr);
            SQLBindParameter(s.stmt, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, &t, 0, nullptr);
            SQLBindParameter(s.stmt, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &ts, 0,
                             nullptr);
            ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << s.State();
            // Rewrites row 4 with its own values in other spellings, so the values stay the same
            // and the trigger fires once, for id 4.
            ASSERT_EQ(s.Exec("update w set d = '2024-01-05', ts = '2024-2-29 23:59:59.500' where id = 4"),
                      SQL_SUCCESS)
                << s.State();

            // Returns one string per row in id order, four in all.
            auto all = [&](const char* expr) {
                return s.Column(std::string("select ") + expr + " from w order by id");
            };
            EXPECT_EQ(all("d"), std::vector<std::string>(4, "2024-01-05"));
            EXPECT_EQ(all("t"), std::vector<std::string>(4, "07:05:00"));
            EXPECT_EQ(all("ts"), std::vector<std::string>(4, "2024-02-29 23:59:59.500"));
            // Cast to text, the stored values show the server's own spelling, identical on all
            // four rows whichever form wrote them, while the plain reads above come back in ISO
            // form.
            EXPECT_EQ(all("cast(d as varchar(10)) || ' ' || cast(t as varchar(8)) || ' ' || cast(ts as varchar(23))"),
                      std::vector<std::string>(4, "2024/01/05 07:05:00 2024/02/29 23:59:59:500"));
            // Only the explicit UPDATE appears; the inserts, and the storing of text in the
            // server's form, fire no update trigger.
            EXPECT_EQ(s.Column("select id from updates"), (std::vector<std::string>{"4"}));

            ASSERT_EQ(s.Prepare("insert into w (id, d) values (9, ?)"), SQL_SUCCESS) << s.State();
            const struct {
                SQLSMALLINT sqlType;
                const char* value;
                const char* state;
            } refused[] = {{SQL_VARCHAR, "2024-02-30", "22008"},
                           {SQL_WVARCHAR, "garbage", "22007"},
                           {SQL_VARCHAR, "20240105", "22007"}};
            // 2024-02-30 is a day the month lacks (22008); "garbage" and the unseparated 20240105
            // are not date text at all (22007).
            for (const auto& r : refused) {
                char buf[32] = {};
                std::snprintf(buf, sizeof buf, "%s", r.value);
                SQLLEN len = SQL_NTS;
                SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, r.sqlType, 20, 0, buf, sizeof buf, &len);
                EXPECT_EQ(SQLExecute(s.stmt), SQL_ERROR) << r.value;
                EXPECT_EQ(s.State(), r.state) << r.value;
            }
            // None of the three refusals stored a row.
            EXPECT_EQ(s.Column("select count(*) from w where id = 9"), (std::vector<std::string>{"0"}));
        }
        std::filesystem::remove(db);
    }
}

// The server has no date arithmetic: every arithmetic operator on a DATE, TIME or TIMESTAMP
// value is refused with 42000, never computed on the number its text starts with (a date
// plus 1 gave the year plus 1). Arithmetic on numbers next to them stays as it was.
TEST(DriverManagerDates, ArithmeticOnDatesAndTimesIsRefused) {
    for (const Lib& lib : {Lib{VARNO_LIB_A, false}, Lib{VARNO_LIB_W, true}}) {
        SCOPED_TRACE(lib.path);
        const std::string db = std::string(VARNO_ODBC_DIR) + "/date-arith-" + std::to_string(getpid()) + ".db";
        std::filesystem::remove(db);
        {
            Session s(lib, db);
            // One row: a date, a time, a timestamp and the number 5.
            ASSERT_EQ(s.Exec("create table p (born date, t time, ts timestamp, n integer)"), SQL_SUCCESS);
            ASSERT_EQ(s.Exec("insert into p values ({d '1990-05-17'}, {t '12:30:00'}, "
                             "{ts '2020-01-02 03:04:05.678'}, 5)"),
                      SQL_SUCCESS)
                << s.State();
            // The expressions cover each operator, a date or timestamp on either side, a unary
            // minus, a date escape beside a column, and a date buried in a parenthesized term of
            // numeric arithmetic.
            for (const char* expr : {"born + 1", "born - born", "1 + ts", "ts - 1", "t * 2", "t / 2", "-born",
                                     "{d '1990-05-17'} + n", "n + (born - 1)"}) {
                SCOPED_TRACE(expr);
                // The refusal may come at execute or only at fetch, when the value is computed;
                // either way the last call must return SQL_ERROR.
                SQLRETURN rc = s.Exec(std::string("select ") + expr + " from p");
                if (SQL_SUCCEEDED(rc))
                    rc = SQLFetch(s.stmt);
                EXPECT_EQ(rc, SQL_ERROR);
                // The diagnostic text is expected to begin with the five-character SQLSTATE and
                // contain the refusal message.
                const std::string diag = Diag(SQL_HANDLE_STMT, s.stmt);
                EXPECT_EQ(diag.substr(0, 5), "42000") << diag;
                EXPECT_NE(diag.find("arithmetic on a DATE, TIME or TIMESTAMP value is not supported"),
                          std::string::npos)
                    << diag;
            }
            // Plain integer arithmetic still works: 5 + 1 gives 6.
            EXPECT_EQ(s.Column("select n + 1 from p"), std::vector<std::string>{"6"});
            // Comparing dates is not arithmetic and still filters normally.
            EXPECT_EQ(s.Column("select born from p where born > {d '1990-01-01'}"),
                      std::vector<std::string>{"1990-05-17"});
            // A NULL date has nothing to refuse.
            ASSERT_EQ(s.Exec("update p set born = NULL"), SQL_SUCCESS);
            // With born NULL the addition yields NULL, which Column returns as the string "NULL".
            EXPECT_EQ(s.Column("select born + 1 from p"), std::vector<std::string>{"NULL"});
        }
        std::filesystem::remove(db);
    }
}

}  // namespace
