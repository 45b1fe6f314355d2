// SQLGetData keeps what it worked out for a column and C type (its conversion) and where it
// stands in the last value across the rows of a result. What it kept must never serve a
// request it was not made for: another C type on the next row, SQL_ARD_TYPE after the
// record changed, a value left half read, a new result whose columns differ. Both
// libraries, row by row through the Driver Manager.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "odbc_session.h"

namespace {

using itest::kLibs;
using itest::Lib;
using itest::Session;

const char* kCreate = "create table t (i integer, s varchar(40), d date);";

// The three rows most tests read.
void Fill(Session& s) {
    for (const char* sql : {"insert into t values (1, 'first row text', '2024-02-29')",
                            "insert into t values (2, 'second', '1999-12-31')",
                            "insert into t values (3, 'the third row''s text', '2000-01-01')"})
        ASSERT_EQ(s.Exec(sql), SQL_SUCCESS) << sql << " " << s.State();
}

// The text of a value read as SQL_C_WCHAR, narrowed (every value here is ASCII).
std::string Narrow(const std::vector<SQLWCHAR>& w, SQLLEN bytes) {
    std::string s;
    for (SQLLEN k = 0; k < bytes / 2; ++k)
        s += static_cast<char>(w[static_cast<size_t>(k)]);
    return s;
}

// Column `column` of the current row as text through C type cType (SQL_C_CHAR,
// SQL_C_WCHAR, or an integer or date type shown as text), asked once with a large buffer.
std::string Read(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT cType) {
    SQLLEN len = -9;
    switch (cType) {
    case SQL_C_SLONG: {
        SQLINTEGER v = -1;
        EXPECT_EQ(SQLGetData(h, column, cType, &v, 0, &len), SQL_SUCCESS) << itest::Diag(SQL_HANDLE_STMT, h);
        return std::to_string(v);
    }
    case SQL_C_DOUBLE: {
        double v = -1;
        EXPECT_EQ(SQLGetData(h, column, cType, &v, 0, &len), SQL_SUCCESS) << itest::Diag(SQL_HANDLE_STMT, h);
        return std::to_string(static_cast<long>(v));
    }
    case SQL_C_TYPE_DATE: {
        SQL_DATE_STRUCT v{};
        EXPECT_EQ(SQLGetData(h, column, cType, &v, 0, &len), SQL_SUCCESS) << itest::Diag(SQL_HANDLE_STMT, h);
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", v.year, v.month, v.day);
        return text;
    }
    case SQL_C_WCHAR: {
        std::vector<SQLWCHAR> w(64);
        EXPECT_EQ(SQLGetData(h, column, cType, w.data(), 128, &len), SQL_SUCCESS) << itest::Diag(SQL_HANDLE_STMT, h);
        return Narrow(w, len);
    }
    default: {
        char buf[64] = {};
        EXPECT_EQ(SQLGetData(h, column, cType, buf, sizeof buf, &len), SQL_SUCCESS)
            << itest::Diag(SQL_HANDLE_STMT, h);
        return std::string(buf, static_cast<size_t>(std::max<SQLLEN>(len, 0)));
    }
    }
}

// The same column asked in another C type from one row to the next, and back.
TEST(GetDataReuse, AnotherCTypeOnTheNextRowIsServedInThatType) {
    const struct Ask {
        int row;
        SQLUSMALLINT column;
        SQLSMALLINT cType;
        const char* want;
    } asks[] = {
        {1, 1, SQL_C_SLONG, "1"},         {1, 2, SQL_C_CHAR, "first row text"}, {1, 3, SQL_C_TYPE_DATE, "2024-02-29"},
        {2, 1, SQL_C_CHAR, "2"},          {2, 2, SQL_C_WCHAR, "second"},        {2, 3, SQL_C_CHAR, "1999-12-31"},
        {3, 1, SQL_C_DOUBLE, "3"},        {3, 2, SQL_C_CHAR, "the third row's text"},
        {3, 3, SQL_C_TYPE_DATE, "2000-01-01"},
    };
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "getdata-types", kCreate);
        Fill(s);
        ASSERT_EQ(s.Exec("select i, s, d from t order by i"), SQL_SUCCESS) << s.State();
        int row = 0;
        for (const Ask& a : asks) {
            if (a.row != row) {
                ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS) << itest::Diag(SQL_HANDLE_STMT, s.stmt);
                row = a.row;
            }
            SCOPED_TRACE("row " + std::to_string(a.row) + " column " + std::to_string(a.column));
            EXPECT_EQ(Read(s.stmt, a.column, a.cType), a.want);
        }
    }
}

// SQL_ARD_TYPE reads the ARD record at every call: a record changed between rows changes
// the C type of the next value.
TEST(GetDataReuse, ArdTypeFollowsTheRecordFromRowToRow) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "getdata-ard", kCreate);
        Fill(s);
        SQLHDESC ard = nullptr;
        ASSERT_EQ(SQLGetStmtAttr(s.stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(s.Exec("select i from t order by i"), SQL_SUCCESS) << s.State();
        const SQLSMALLINT types[] = {SQL_C_SLONG, SQL_C_CHAR, SQL_C_SLONG};
        for (int row = 0; row < 3; ++row) {
            ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
            ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(types[row]), 0),
                      SQL_SUCCESS)
                << itest::Diag(SQL_HANDLE_DESC, ard);
            char buf[16];
            std::memset(buf, 0x5A, sizeof buf);
            SQLLEN len = -9;
            ASSERT_EQ(SQLGetData(s.stmt, 1, SQL_ARD_TYPE, buf, sizeof buf, &len), SQL_SUCCESS)
                << itest::Diag(SQL_HANDLE_STMT, s.stmt);
            if (types[row] == SQL_C_SLONG) {
                SQLINTEGER v = 0;
                std::memcpy(&v, buf, sizeof v);
                EXPECT_EQ(v, row + 1);
                EXPECT_EQ(len, static_cast<SQLLEN>(sizeof v));
            } else {
                EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), std::to_string(row + 1));
            }
        }
    }
}

// A value left half read, on the next row: the next value starts whole, in every form the
// place can take (a cut text in the block, a text the Unicode library converted whole to
// cut it, a long value whose pieces the server hands out).
TEST(GetDataReuse, AValueLeftHalfReadDoesNotReachTheNextRow) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "getdata-half", "create table t (i integer, s varchar(40), l varchar(20000));");
        const std::string longA(9000, 'a');
        const std::string longB = std::string(8000, 'b') + "end";
        // Row 2's text is not ASCII (é in UTF-8): read as SQL_C_CHAR by the Unicode library
        // it is converted whole before it is cut.
        const std::string rows[][2] = {{"abcdefghij", longA}, {"caf\xc3\xa9 cr\xc3\xa8me", longB}, {"xyz", "short"}};
        ASSERT_EQ(s.Prepare("insert into t values (?, ?, ?)"), SQL_SUCCESS) << s.State();
        for (int i = 0; i < 3; ++i) {
            SQLINTEGER k = i;
            std::vector<SQLWCHAR> text, longText;
            // As UTF-16 from UTF-8 (two-byte sequences only here).
            for (const std::string* src : {&rows[i][0], &rows[i][1]}) {
                std::vector<SQLWCHAR>& w = src == &rows[i][0] ? text : longText;
                for (size_t p = 0; p < src->size(); ++p) {
                    const auto c = static_cast<unsigned char>((*src)[p]);
                    if (c >= 0xC0) {
                        w.push_back(static_cast<SQLWCHAR>(((c & 0x1F) << 6) | ((*src)[p + 1] & 0x3F)));
                        ++p;
                    } else {
                        w.push_back(c);
                    }
                }
            }
            SQLLEN kLen = 0, tLen = static_cast<SQLLEN>(2 * text.size()), lLen = static_cast<SQLLEN>(2 * longText.size());
            SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, &kLen);
            SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, text.data(), tLen, &tLen);
            SQLBindParameter(s.stmt, 3, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20000, 0, longText.data(), lLen,
                             &lLen);
            ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << itest::Diag(SQL_HANDLE_STMT, s.stmt);
        }
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
        // What SQL_C_CHAR reads of row 2's text: ISO-8859-1 in the Unicode library.
        const std::string cafe = lib.wide ? std::string("caf\xe9 cr\xe8me") : rows[1][0];

        for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
            SCOPED_TRACE(cType == SQL_C_CHAR ? "SQL_C_CHAR" : "SQL_C_WCHAR");
            const SQLLEN unit = cType == SQL_C_WCHAR ? 2 : 1;
            ASSERT_EQ(s.Exec("select s, l from t order by i"), SQL_SUCCESS) << s.State();
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS) << itest::Diag(SQL_HANDLE_STMT, s.stmt);
                const std::string want[2] = {i == 1 && cType == SQL_C_CHAR ? cafe : rows[i][0], rows[i][1]};
                for (SQLUSMALLINT column : {1, 2}) {
                    SCOPED_TRACE("row " + std::to_string(i) + " column " + std::to_string(column));
                    // The whole value first, then a piece of it left half read for the next row.
                    std::vector<char> buf(static_cast<size_t>(unit) * (want[column - 1].size() + 1) + 16);
                    SQLLEN len = -9;
                    ASSERT_EQ(SQLGetData(s.stmt, column, cType, buf.data(), static_cast<SQLLEN>(buf.size()), &len),
                              SQL_SUCCESS)
                        << itest::Diag(SQL_HANDLE_STMT, s.stmt);
                    std::string got(buf.data(), static_cast<size_t>(len));
                    if (cType == SQL_C_WCHAR) {
                        std::string narrow;
                        for (SQLLEN k = 0; k < len; k += 2)
                            narrow += static_cast<char>(static_cast<unsigned char>(got[static_cast<size_t>(k)]));
                        got = narrow;
                        // Row 2 has é and è: compare as ISO-8859-1.
                        EXPECT_EQ(got, i == 1 && column == 1 ? std::string("caf\xe9 cr\xe8me") : want[column - 1]);
                    } else {
                        EXPECT_EQ(got, want[column - 1]);
                    }
                    EXPECT_EQ(SQLGetData(s.stmt, column, cType, buf.data(), static_cast<SQLLEN>(buf.size()), &len),
                              SQL_NO_DATA);
                }
                // Now a piece of each (row 2's text converted whole first in the Unicode
                // library, the long value from the server), left unfinished for the fetch to
                // forget.
                char piece[8];
                SQLLEN len = 0;
                for (SQLUSMALLINT column : {1, 2})
                    EXPECT_EQ(SQLGetData(s.stmt, column, cType, piece, 3 * unit, &len), SQL_SUCCESS_WITH_INFO)
                        << "row " << i << " column " << column << " " << itest::Diag(SQL_HANDLE_STMT, s.stmt);
            }
            EXPECT_EQ(SQLFetch(s.stmt), SQL_NO_DATA);
        }
    }
}

// A new result, from another statement text on the same handle or a prepared statement
// prepared again, plans its columns afresh: the column that was an integer is now text and
// the other way round, asked in the same C types.
TEST(GetDataReuse, ANewResultWithOtherColumnsIsPlannedAfresh) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "getdata-result", kCreate);
        Fill(s);
        for (bool prepared : {false, true}) {
            SCOPED_TRACE(prepared ? "prepared" : "direct");
            const auto run = [&](const char* sql) {
                SQLFreeStmt(s.stmt, SQL_CLOSE);
                if (!prepared)
                    return s.Exec(sql);
                const SQLRETURN rc = s.Prepare(sql);
                return rc == SQL_SUCCESS ? SQLExecute(s.stmt) : rc;
            };
            ASSERT_EQ(run("select i, s, d from t order by i"), SQL_SUCCESS) << s.State();
            ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
            EXPECT_EQ(Read(s.stmt, 1, SQL_C_CHAR), "1");
            EXPECT_EQ(Read(s.stmt, 2, SQL_C_CHAR), "first row text");
            EXPECT_EQ(Read(s.stmt, 3, SQL_C_CHAR), "2024-02-29");

            ASSERT_EQ(run("select s, d, i from t order by i desc"), SQL_SUCCESS) << s.State();
            ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
            EXPECT_EQ(Read(s.stmt, 1, SQL_C_CHAR), "the third row's text");
            EXPECT_EQ(Read(s.stmt, 2, SQL_C_CHAR), "2000-01-01");
            EXPECT_EQ(Read(s.stmt, 3, SQL_C_CHAR), "3");
            // On the next row the integer column in an integer type, and the text column in
            // the type the first result's integer column took: it is text, not a number.
            ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
            EXPECT_EQ(Read(s.stmt, 3, SQL_C_SLONG), "2");
            SQLINTEGER v = 0;
            SQLLEN len = 0;
            EXPECT_EQ(SQLGetData(s.stmt, 1, SQL_C_SLONG, &v, 0, &len), SQL_ERROR);
            EXPECT_EQ(itest::Diag(SQL_HANDLE_STMT, s.stmt).substr(0, 5), "22018");
        }
    }
}

}  // namespace
