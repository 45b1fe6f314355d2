// The binding end to end against the SQLite back-end of the ESQL client: a table with every
// server type is filled through bound parameters of the internal types and read back
// through described and bound result columns into datasets, in narrow and wide mode.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "drv_pro9/db_bind.h"
#include "drv_pro9/oa_err.h"
#include "tests/unit/agent_conv_support.h"
#include "tests/unit/dataset_fixture.h"
#include "tests/unit/esql92_fixture.h"
#include "util/errcode.h"

namespace {

using namespace convtest;
using esqltest::Conn;
using esqltest::TempDb;

// Each test gets its own fixture, so a fresh temporary SQLite file and connection. The members are
// built in declaration order, which is why file is declared before conn: conn's constructor reads
// file.target().
class SqliteBinding : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed connect leaves a nonzero conn.rc, and the client's message is in
        // conn.ca.sqlerrmc. Nothing after this point can work without the connection.
        ASSERT_EQ(conn.rc, 0) << conn.ca.sqlerrmc;
        // The fifteen columns, one per server type, are in the same order as the dataset columns
        // in the first test, because Insert binds dataset column i to parameter i + 1 with no
        // names involved.
        ASSERT_EQ(conn.exec("CREATE TABLE t (k INTEGER, c CHARACTER(5), v VARCHAR(20), n NUMERIC(12,3), "
                            "s SMALLINT, r REAL, f FLOAT, d DATE, tm TIME, ts TIMESTAMP, b BINARY(4), "
                            "vb VARBINARY(10), ti TINYINT, bt BIT, bi BIGINT)"),
                  0)
            << conn.ca.sqlerrmc;
    }

    // Runs an INSERT of the dataset's rows, its column i bound to parameter i + 1.
    int Insert(DATASET* values) {
        ESQL_CURHDL cur = nullptr;
        // Fifteen markers, one per table column, so a dataset of fewer columns leaves the later
        // markers unbound.
        EXPECT_EQ(conn.prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", cur), 0);
        DB_SQLDABIND b;
        b.sqlca = &conn.ca;
        b.errors = &errors;
        // The input area is sized for the fifteen markers. The statement must be described into it
        // before db_BindAllocParams creates the parameter slots that db_BindInParam fills.
        b.input = PRO_SQLDA_Allocate(15, ESQL_SQLDA_INPUT);
        EXPECT_EQ(tpe_sqldescribe_input(conn.tm, conn.db, cur, b.input, &conn.ca), 0);
        EXPECT_EQ(db_BindAllocParams(&b, 15), 0);
        // Each column is bound for all of its rows at once, from row 0 for rowsUsed rows, so one
        // execution inserts every row as an array. The first refusal returns before
        // tpe_sqlexecute, so a refused set never reaches the server.
        for (uint16_t p = 0; p < values->colsUsed; ++p) {
            int rc = db_BindInParam(&b, 0, p + 1u, &values->cols[p], 0, values->rowsUsed);
            if (rc != 0)
                return rc;
        }
        int rc = tpe_sqlexecute(conn.tm, conn.db, cur, b.input, &conn.ca);
        EXPECT_EQ(rc, 0) << conn.ca.sqlerrmc;
        // sqlrows after the execution is the number of rows stored: three for the dataset of the
        // first test.
        EXPECT_EQ(conn.ca.sqlrows, values->rowsUsed);
        return rc;
    }

    // Reads the query through the binding, `block` rows per fetch; NULL as "NULL".
    std::vector<std::vector<std::string>> Select(const char* sql, bool wide, int32_t block,
                                                 std::vector<COLDESC>* descsOut = nullptr) {
        std::vector<std::vector<std::string>> rows;
        ESQL_CURHDL cur = nullptr;
        EXPECT_EQ(conn.prepare(sql, cur), 0) << conn.ca.sqlerrmc;
        DB_SQLDABIND b;
        b.sqlca = &conn.ca;
        b.errors = &errors;
        // conn.describe returns the output area, and its DA count is the number of result columns
        // that the slots, descriptions and dataset are sized by.
        b.output = conn.describe(cur);
        uint32_t count = 0;
        PRO_SQLDA_Get_DA_Attribute_dh_u32_t(b.output, ESQL_DA_COUNT, &count, &conn.ca);
        // Slots come before descriptions, because db_DescribeCol fills slot c from the area.
        // Column numbers are 1-based, while descs is indexed from 0.
        EXPECT_EQ(db_BindAllocCols(&b, static_cast<uint16_t>(count)), 0);
        std::vector<COLDESC> descs(count);
        for (uint32_t c = 1; c <= count; ++c)
            EXPECT_EQ(db_DescribeCol(&b, true, c, wide, SQL_OV_ODBC3, &descs[c - 1], nullptr), 0);
        DATASET ds{};
        // The dataset gets its columns' types and widths from the descriptions but no rows yet.
        // Rows are allocated per fetch in the loop.
        EXPECT_EQ(ds_InitFromColDescs(descs.data(), static_cast<uint16_t>(count), 0, &ds), 0);
        EXPECT_EQ(tpe_sqldeclare(conn.tm, conn.db, cur, nullptr, &conn.ca), 0);
        EXPECT_EQ(tpe_sqlopen(conn.tm, conn.db, cur, nullptr, &conn.ca), 0) << conn.ca.sqlerrmc;
        // The loop runs while a fetch returns 0. A positive code, the end of the result, still has
        // its delivered rows converted before the loop ends. A negative one breaks at once.
        for (int rc = 0; rc == 0;) {
            // Rows are allocated again for each block and the result columns bound again, so the
            // output area points at the buffers the next fetch fills.
            EXPECT_EQ(ds_AllocRows(&ds, block), 0);
            EXPECT_EQ(db_BindResultCols(&b, &ds), 0);
            rc = tpe_sqlfetch(conn.tm, conn.db, cur, b.output, &conn.ca);
            EXPECT_GE(rc, 0) << conn.ca.sqlerrmc;
            if (rc < 0)
                break;
            // sqlrows is what this fetch delivered, which can be fewer than block. Three rows in
            // blocks of 2 arrive as 2 and then 1.
            auto n = static_cast<int32_t>(conn.ca.sqlrows);
            // Each column is converted from what the fetch left in the binding's buffers into the
            // dataset's internal type. This has to happen before the dataset's values and
            // indicators are read.
            for (uint16_t c = 0; c < ds.colsUsed; ++c)
                EXPECT_EQ(db_ConvFetchedRows(&b, &ds, c, n), 0);
            for (int32_t r = 0; r < n; ++r) {
                std::vector<std::string> row;
                for (uint16_t c = 0; c < ds.colsUsed; ++c)
                    row.push_back(ds.cols[c].indicators[r] < 0 ? "NULL" : RenderDs(&ds.cols[c], r));
                rows.push_back(row);
            }
        }
        tpe_sqlclose(conn.tm, conn.db, cur, &conn.ca);
        ds_Free(&ds);
        // The descriptions are handed out only after the rows are read, for the tests that check
        // column types and names.
        if (descsOut != nullptr)
            *descsOut = descs;
        return rows;
    }

    TempDb file;
    Conn conn{file.target(), "BindingE2E"};
    // The list that the binding posts its messages to, read by the refusal tests through
    // errors.head.
    OA_ERRLIST errors;
};

TEST_F(SqliteBinding, EveryServerTypeRoundTripsThroughParametersAndResults) {
    // One internal type per column, as the execution layer hands parameter sets over.
    auto ds = dsfix::Make({{DS_SLONG, 4},
                           {DS_LONGCHAR, 16},
                           {DS_WCHARZ, 42},
                           {DS_CHARZ, 16},
                           {DS_SSHORT, 2},
                           {DS_FLOAT, 4},
                           {DS_DOUBLE, 8},
                           {DS_DATE, 6},
                           {DS_TIME, 6},
                           {DS_TIMESTAMP, 16},
                           {DS_BINARY, 4},
                           {DS_LONGBINARY, 16},
                           {DS_STINYINT, 1},
                           {DS_BIT, 1},
                           {DS_ULONG, 4}},
                          3, 3);
    DATASET_COL* c = ds->cols;
    Put(&c[0], 0, Bytes(int32_t{1}));
    // Two bytes by reference into CHARACTER(5): the expected row has them padded with three
    // blanks, "ab   ".
    PutRef(&c[1], 0, "ab", 2);
    Put(&c[2], 0, U16(kHello));
    // Text bound into NUMERIC(12,3) comes back with the column's three decimals, "-12.500".
    Put(&c[3], 0, "-12.5");
    Put(&c[4], 0, Bytes(int16_t{-3}));
    Put(&c[5], 0, Bytes(1.5f));
    Put(&c[6], 0, Bytes(2.25));
    Put(&c[7], 0, Bytes(SQL_DATE_STRUCT{2012, 3, 4}));
    Put(&c[8], 0, Bytes(SQL_TIME_STRUCT{13, 14, 15}));
    // Of the 123456789 nanoseconds, the expected row keeps 123000000.
    Put(&c[9], 0, Bytes(SQL_TIMESTAMP_STRUCT{2012, 3, 4, 13, 14, 15, 123456789}));
    Put(&c[10], 0, "\x01\x02\x03\x04");
    PutRef(&c[11], 0, "\xab\xcd", 2);
    Put(&c[12], 0, "\x9c");
    Put(&c[13], 0, "\x01");
    // 4000000000 does not fit a signed 32-bit value. It goes to the BIGINT column, which the
    // checks below describe as SQL_BIGINT, and comes back unchanged.
    Put(&c[14], 0, Bytes(uint32_t{4000000000u}));
    Put(&c[0], 1, Bytes(int32_t{2}));   // every other value of row 1 is NULL
    Put(&c[0], 2, Bytes(int32_t{3}));
    PutRef(&c[1], 2, "abcde", 5);
    Put(&c[2], 2, "");
    Put(&c[3], 2, "999999999.999");
    Put(&c[4], 2, Bytes(int16_t{32767}));
    Put(&c[5], 2, Bytes(-0.25f));
    Put(&c[6], 2, Bytes(1e300));
    Put(&c[7], 2, Bytes(SQL_DATE_STRUCT{1999, 12, 31}));
    Put(&c[8], 2, Bytes(SQL_TIME_STRUCT{23, 59, 59}));
    Put(&c[9], 2, Bytes(SQL_TIMESTAMP_STRUCT{1999, 12, 31, 23, 59, 59, 999000000}));
    // The explicit length keeps the three leading NUL bytes, which a C string would end at.
    Put(&c[10], 2, std::string("\0\0\0\x01", 4));
    PutRef(&c[11], 2, std::string(), 0);  // an empty VARBINARY: SQLite hands it back as a null pointer
    Put(&c[12], 2, "\x7f");
    Put(&c[13], 2, "\x00");
    Put(&c[14], 2, Bytes(uint32_t{0}));
    ASSERT_EQ(Insert(ds.get()), 0);
    // Committed before the reads, which go through a separate prepared cursor.
    ASSERT_EQ(conn.commit(), 0);

    // Row 1 is its key followed by fourteen NULLs, one for each column left unset.
    const std::vector<std::string> nulls(14, "NULL");
    std::vector<std::string> row1 = {"2"};
    row1.insert(row1.end(), nulls.begin(), nulls.end());
    const std::vector<std::vector<std::string>> expected = {
        {"1", "ab   ", kHello, "-12.500", "-3", "1.5", "2.25", "2012-3-4", "13:14:15", "2012-3-4 13:14:15.123000000",
         "4:01020304", "2:abcd", "-100", "1", "4000000000"},
        row1,
        {"3", "abcde", "", "999999999.999", "32767", "-0.25", "1e+300", "1999-12-31", "23:59:59",
         "1999-12-31 23:59:59.999000000", "4:00000001", "0:", "127", "0", "0"},
    };
    // Every mode is combined with every block size. Block 1 gives one row per fetch, block 2 ends
    // with a partial block (2 + 1), and block 4 is larger than the three rows. All of them must
    // yield the same rows.
    for (bool wide : {false, true}) {
        for (int32_t block : {1, 2, 4}) {
            SCOPED_TRACE(std::string(wide ? "wide" : "narrow") + " block " + std::to_string(block));
            std::vector<COLDESC> descs;
            EXPECT_EQ(Select("SELECT * FROM t ORDER BY k", wide, block, &descs), expected);
            ASSERT_EQ(descs.size(), 15u);
            // Of the checked columns, only the VARCHAR's type depends on the mode. The BIGINT
            // column is SQL_BIGINT in both.
            EXPECT_EQ(descs[2].sqlType, wide ? SQL_WVARCHAR : SQL_VARCHAR);
            EXPECT_EQ(descs[14].sqlType, SQL_BIGINT);
        }
    }
}

TEST_F(SqliteBinding, ComputedColumnsAndLongNames) {
    // Stored by plain SQL, not through the binding, so only the read side is under test here.
    ASSERT_EQ(conn.exec("INSERT INTO t (k, n, bi) VALUES (1, 12345678.5, -9223372036854775807)"), 0);
    std::vector<COLDESC> descs;
    // Wide mode, with a block of 3 for a result of one row.
    auto rows = Select("SELECT k + 1, n, bi AS a_column_alias_that_is_much_longer_than_the_record_holds "
                       "FROM t",
                       true, 3, &descs);
    ASSERT_EQ(descs.size(), 3u);
    // A computed column with no name gets EXPR_ followed by its column number, here 1.
    EXPECT_STREQ(descs[0].name, "EXPR_1");
    // The alias is kept to its first 47 bytes.
    EXPECT_EQ(std::string(descs[2].name), std::string("a_column_alias_that_is_much_longer_than_the_rec"));
    // NUMERIC(12,3) renders 12345678.5 with three decimals, and the BIGINT keeps all nineteen
    // digits.
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"2", "12345678.500", "-9223372036854775807"}}));
}

TEST_F(SqliteBinding, RefusedParametersNeverReachTheServer) {
    // A date of zeros in the eighth parameter: the statement is not run, nothing is stored.
    auto ds = dsfix::Make({{DS_SLONG, 4}, {DS_CHARZ, 1}, {DS_CHARZ, 1}, {DS_CHARZ, 1}, {DS_CHARZ, 1},
                           {DS_CHARZ, 1}, {DS_CHARZ, 1}, {DS_DATE, 6}},
                          1, 1);
    // Only the key and the date are set. Parameter 8 is where Insert's loop stops.
    Put(&ds->cols[0], 0, Bytes(int32_t{9}));
    Put(&ds->cols[7], 0, Bytes(SQL_DATE_STRUCT{0, 0, 0}));
    // Insert returns the binding's code before executing, so tpe_sqlexecute is never called.
    EXPECT_EQ(Insert(ds.get()), ERR_INVALID_DATETIME_FORMAT);
    ASSERT_NE(errors.head, nullptr);
    EXPECT_STREQ(errors.head->sqlstate, "22007");
    // The table stays empty, so no earlier parameter or row was sent on its own.
    EXPECT_EQ(conn.query("SELECT COUNT(*) FROM t"), (esqltest::Rows{{"0"}}));
}

// "INSERT INTO u VALUES (?, ?)" prepared on c and its two markers bound for a client whose
// narrow text is ISO-8859-1 (the Unicode library so told).
struct Latin1Insert {
    // Each Latin1Insert has its own error list, binding and cursor, so every form in the tests
    // below starts from unbound slots.
    OA_ERRLIST errors;
    DB_SQLDABIND b;
    ESQL_CURHDL cur = nullptr;

    void Open(Conn& c) {
        ASSERT_EQ(c.prepare("INSERT INTO u VALUES (?, ?)", cur), 0);
        b.sqlca = &c.ca;
        b.errors = &errors;
        // With narrowFromLatin1 set, narrow text is treated as ISO-8859-1 and sent as UTF-8, which
        // is what the two tests below check in the stored values.
        b.narrowFromLatin1 = true;
        // Two markers: the key and the text.
        b.input = PRO_SQLDA_Allocate(2, ESQL_SQLDA_INPUT);
        ASSERT_EQ(tpe_sqldescribe_input(c.tm, c.db, cur, b.input, &c.ca), 0);
        ASSERT_EQ(db_BindAllocParams(&b, 2), 0);
    }
};

// Counted narrow text of a client whose narrow text is ISO-8859-1 (the Unicode library so
// told) is stored whole: the length it tells the server is that of its UTF-8 form, which
// is longer by a byte for each character above 0x7F.
TEST(SqliteBindingLatin1, CountedTextIsStoredWhole) {
    TempDb f;
    Conn c(f.target(), "binding-latin1-counted");
    ASSERT_EQ(c.exec("CREATE TABLE u (k INTEGER, v VARCHAR(20))"), 0) << c.ca.sqlerrmc;
    // The fourth value holds a NUL, kept by the explicit length of 3.
    const std::vector<std::string> latin1 = {"\xE9" "abc", "abc", "a\xE9\xFF", std::string("a\0\xE9", 3)};
    // A form is one way to lay out counted narrow text in a dataset column: its internal type and
    // its width.
    struct Form {
        const char* what;
        int32_t type;
        uint32_t width;
    } forms[] = {{"1-byte count", DS_VARCHAR8, 8},
                 {"4-byte count", DS_VARCHAR32, 12},
                 {"by reference", DS_LONGCHAR, 16}};
    // Keys keep rising across forms, so ORDER BY k is insertion order. The table is emptied before
    // each form.
    int32_t key = 0;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        ASSERT_EQ(c.exec("DELETE FROM u"), 0);
        Latin1Insert ins;
        ASSERT_NO_FATAL_FAILURE(ins.Open(c));
        DB_SQLDABIND& b = ins.b;
        ESQL_CURHDL cur = ins.cur;
        const auto rows = static_cast<int32_t>(latin1.size());
        auto ds = dsfix::Make({{DS_SLONG, 4}, {form.type, form.width}}, rows);
        for (int32_t r = 0; r < rows; ++r) {
            Put(&ds->cols[0], r, Bytes(++key));
            const std::string& t = latin1[static_cast<size_t>(r)];
            // By reference the length is given beside the data. The other two forms put the count
            // in front of the text, in one byte or in a 32-bit integer.
            if (form.type == DS_LONGCHAR)
                PutRef(&ds->cols[1], r, t, static_cast<uint32_t>(t.size()));
            else if (form.type == DS_VARCHAR8)
                Put(&ds->cols[1], r, Prefixed(static_cast<uint8_t>(t.size()), t));
            else
                Put(&ds->cols[1], r, Prefixed(static_cast<int32_t>(t.size()), t));
        }
        for (uint32_t p = 0; p < 2; ++p)
            ASSERT_EQ(db_BindInParam(&b, 0, p + 1, &ds->cols[p], 0, rows), 0);
        // All four rows go in one execution. The expected rows show the first three stored and the
        // fourth refused.
        const int rc = tpe_sqlexecute(c.tm, c.db, cur, b.input, &c.ca);
        // A NUL inside counted text is refused, the rows before it stored.
        EXPECT_EQ(rc, ESQL_ERR_BAD_TEXT) << c.ca.sqlerrmc;
        // Each character above 0x7F is stored as its two UTF-8 bytes, which is why the length sent
        // has to be that of the UTF-8 form.
        EXPECT_EQ(c.query("SELECT v FROM u ORDER BY k"),
                  (std::vector<std::vector<std::string>>{{"\xC3\xA9" "abc"}, {"abc"}, {"a\xC3\xA9\xC3\xBF"}}));
    }
}

// Fixed narrow text of such a client goes to the server as it stands while it is all ASCII
// and as its UTF-8 copy when it is not, execution after execution of one binding.
TEST(SqliteBindingLatin1, FixedTextIsStoredRightWhetherCopiedOrNot) {
    TempDb f;
    Conn c(f.target(), "binding-latin1-fixed");
    ASSERT_EQ(c.exec("CREATE TABLE u (k INTEGER, v VARCHAR(20))"), 0) << c.ca.sqlerrmc;
    // One binding and one cursor serve all four executions, so values that were converted in one
    // run must not leak into the next.
    Latin1Insert ins;
    ASSERT_NO_FATAL_FAILURE(ins.Open(c));
    DB_SQLDABIND& b = ins.b;
    ESQL_CURHDL cur = ins.cur;
    // An ASCII run, a run with characters above 0x7F, a run with a NULL, and one that mixes ASCII
    // with a character above 0x7F.
    const std::vector<std::vector<const char*>> runs = {
        {"abc", "defghijkl"}, {"\xE9t\xE9", "x"}, {"plain", nullptr}, {"a", "\xFF"}};
    int32_t key = 0;
    for (const auto& run : runs) {
        const auto rows = static_cast<int32_t>(run.size());
        auto ds = dsfix::Make({{DS_SLONG, 4}, {DS_CHAR, 12}}, rows);
        for (int32_t r = 0; r < rows; ++r) {
            Put(&ds->cols[0], r, Bytes(++key));
            // A null entry in runs becomes a NULL through the indicator alone, with no value
            // stored.
            if (run[static_cast<size_t>(r)] == nullptr)
                ds->cols[1].indicators[r] = DS_IND_NULL;
            else
                Put(&ds->cols[1], r, run[static_cast<size_t>(r)]);
        }
        for (uint32_t p = 0; p < 2; ++p)
            ASSERT_EQ(db_BindInParam(&b, 0, p + 1, &ds->cols[p], 0, rows), 0);
        ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, b.input, &c.ca), 0) << c.ca.sqlerrmc;
    }
    // Eight rows in key order: the NULL of the third run and the UTF-8 forms of the converted
    // values.
    EXPECT_EQ(c.query("SELECT v FROM u ORDER BY k"),
              (std::vector<std::vector<std::string>>{{"abc"}, {"defghijkl"}, {"\xC3\xA9t\xC3\xA9"}, {"x"},
                                                     {"plain"}, {"NULL"}, {"a"}, {"\xC3\xBF"}}));
}

}  // namespace
