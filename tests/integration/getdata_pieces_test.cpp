// SQLGetData pieces that an application joins: each cut piece fills the buffer before its
// terminator, even inside a character (half a surrogate pair, part of a UTF-8 sequence), so
// that an application taking each cut piece as the buffer less the terminator (as pyodbc
// does) gets the value exactly. Both libraries, SQL_C_WCHAR and SQL_C_CHAR (UTF-8 in the
// ANSI library in the C locale, ISO-8859-1 in the Unicode one, one byte a character).

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc_session.h"

namespace {

using itest::kLibs;
using itest::Lib;
using itest::Session;

// Text as code points, and its encodings.
using Points = std::u32string;

std::string Utf16Bytes(const Points& p) {
    std::u16string u;
    for (char32_t c : p) {
        if (c >= 0x10000) {
            u += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            u += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            u += static_cast<char16_t>(c);
        }
    }
    return std::string(reinterpret_cast<const char*>(u.data()), 2 * u.size());
}

std::string Utf8Bytes(const Points& p) {
    std::string s;
    for (char32_t c : p) {
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

std::string Latin1Bytes(const Points& p) {
    std::string s;
    for (char32_t c : p)
        s += c < 0x100 ? static_cast<char>(c) : '?';
    return s;
}

// What the value reads as in the C type through the library.
std::string Expected(const Points& p, SQLSMALLINT cType, const Lib& lib) {
    if (cType == SQL_C_WCHAR)
        return Utf16Bytes(p);
    return lib.wide ? Latin1Bytes(p) : Utf8Bytes(p);
}

const char32_t kChars[] = {U'\u00E9', U'\u263A', U'\U0001F600'};

// Rows 'a' * n + c + tail, numbered from 0, inserted as UTF-16 parameters.
std::vector<Points> Insert(Session& s, const std::vector<size_t>& ns, const Points& tail) {
    std::vector<Points> rows;
    for (char32_t c : kChars)
        for (size_t n : ns)
            rows.push_back(Points(n, U'a') + c + tail);
    EXPECT_EQ(s.Prepare("insert into t values (?, ?)"), SQL_SUCCESS) << s.State();
    for (size_t i = 0; i < rows.size(); ++i) {
        SQLINTEGER k = static_cast<SQLINTEGER>(i);
        std::string w = Utf16Bytes(rows[i]);
        SQLLEN wLen = static_cast<SQLLEN>(w.size());
        SQLLEN kLen = 0;
        SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, &kLen);
        SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 30000, 0, w.data(), wLen, &wLen);
        EXPECT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << itest::Diag(SQL_HANDLE_STMT, s.stmt);
    }
    SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
    return rows;
}

// Reads column 1 of the current row in pieces of a buffer of `buffer` bytes as pyodbc
// does: a cut piece is the buffer less the terminator, the last one its length. The first
// length is the whole value's. Never written past the buffer.
std::string ReadJoined(SQLHSTMT h, SQLSMALLINT cType, SQLLEN buffer, SQLLEN* firstLen) {
    const SQLLEN unit = cType == SQL_C_WCHAR ? 2 : 1;
    std::vector<char> buf(static_cast<size_t>(buffer) + 8);
    std::string joined;
    *firstLen = -9;
    for (int calls = 0; calls < 100000; ++calls) {
        std::memset(buf.data(), 0x5A, buf.size());
        SQLLEN len = -9;
        const SQLRETURN rc = SQLGetData(h, 1, cType, buf.data(), buffer, &len);
        for (size_t i = static_cast<size_t>(buffer); i < buf.size(); ++i)
            EXPECT_EQ(buf[i], 0x5A) << "written past the buffer";
        if (rc == SQL_NO_DATA)
            break;
        if (calls == 0)
            *firstLen = len;
        if (rc == SQL_SUCCESS) {
            EXPECT_GE(len, 0);
            EXPECT_LE(len + unit, buffer);
            joined.append(buf.data(), static_cast<size_t>(std::max<SQLLEN>(len, 0)));
            EXPECT_EQ(SQLGetData(h, 1, cType, buf.data(), buffer, &len), SQL_NO_DATA);
            break;
        }
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << itest::Diag(SQL_HANDLE_STMT, h);
        if (rc != SQL_SUCCESS_WITH_INFO)
            break;
        EXPECT_EQ(itest::Diag(SQL_HANDLE_STMT, h).substr(0, 5), "01004");
        const SQLLEN taken = (buffer / unit - 1) * unit;
        EXPECT_GT(len, taken);  // more than the piece remains
        EXPECT_EQ(std::string(buf.data() + taken, static_cast<size_t>(unit)), std::string(unit, '\0'));
        joined.append(buf.data(), static_cast<size_t>(taken));
    }
    return joined;
}

// Every row of "select s from t order by i" read in pieces of `buffer` bytes.
void CheckRows(Session& s, const std::vector<Points>& rows, SQLSMALLINT cType, SQLLEN buffer) {
    ASSERT_EQ(s.Exec("select s from t order by i"), SQL_SUCCESS) << s.State();
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS) << itest::Diag(SQL_HANDLE_STMT, s.stmt);
        const std::string want = Expected(rows[i], cType, s.lib);
        SCOPED_TRACE("row " + std::to_string(i) + " of " + std::to_string(rows[i].size()) + " characters");
        SQLLEN first = 0;
        const std::string got = ReadJoined(s.stmt, cType, buffer, &first);
        EXPECT_EQ(first, static_cast<SQLLEN>(want.size()));
        ASSERT_EQ(got, want);
    }
    SQLFreeStmt(s.stmt, SQL_CLOSE);
}

// é, ☺ and 😀 at every offset of a short value, in pieces of 2 to 9 units or bytes.
TEST(GetDataPieces, JoinedPiecesGiveTheValueForEveryBufferAndOffset) {
    for (const Lib& lib : kLibs) {
        Session s(lib, "pieces-grid", "create table t (i integer, s varchar(100));");
        const std::vector<Points> rows = Insert(s, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, U"bc\u263Ad");
        for (SQLSMALLINT cType : {SQL_C_WCHAR, SQL_C_CHAR}) {
            const SQLLEN unit = cType == SQL_C_WCHAR ? 2 : 1;
            for (SQLLEN units = 2; units <= 9; ++units) {
                SCOPED_TRACE(std::string(lib.driver) + (cType == SQL_C_WCHAR ? " SQL_C_WCHAR" : " SQL_C_CHAR") +
                             ", buffer of " + std::to_string(units) + " units");
                CheckRows(s, rows, cType, units * unit);
            }
        }
    }
}

// A buffer with room for the terminator alone takes nothing: the value is all there for
// the next call.
TEST(GetDataPieces, ABufferForTheTerminatorAloneTakesNothing) {
    for (const Lib& lib : kLibs) {
        Session s(lib, "pieces-one", "create table t (i integer, s varchar(100));");
        const std::vector<Points> rows = Insert(s, {1}, U"b");
        for (SQLSMALLINT cType : {SQL_C_WCHAR, SQL_C_CHAR}) {
            SCOPED_TRACE(std::string(lib.driver) + (cType == SQL_C_WCHAR ? " SQL_C_WCHAR" : " SQL_C_CHAR"));
            const SQLLEN unit = cType == SQL_C_WCHAR ? 2 : 1;
            ASSERT_EQ(s.Exec("select s from t order by i"), SQL_SUCCESS) << s.State();
            ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
            const std::string want = Expected(rows.front(), cType, lib);
            char buf[64];
            SQLLEN len = 0;
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(SQLGetData(s.stmt, 1, cType, buf, unit, &len), SQL_SUCCESS_WITH_INFO);
                EXPECT_EQ(len, static_cast<SQLLEN>(want.size()));
            }
            EXPECT_EQ(SQLGetData(s.stmt, 1, cType, buf, sizeof buf, &len), SQL_SUCCESS);
            EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), want);
            SQLFreeStmt(s.stmt, SQL_CLOSE);
        }
    }
}

// pyodbc's first buffer of 4096 bytes over 'a' * n + c + 'b' * 3000 in a VARCHAR(30000),
// for n around each boundary of a piece of 4096 bytes or 2048 units.
TEST(GetDataPieces, ALongValueJoinsExactlyAroundAPieceOf4096Bytes) {
    std::vector<size_t> ns;
    for (size_t n : {1021u, 2045u, 4093u})
        for (size_t k = 0; k < 5; ++k)
            ns.push_back(n + k);
    for (const Lib& lib : kLibs) {
        Session s(lib, "pieces-long", "create table t (i integer, s varchar(30000));");
        const std::vector<Points> rows = Insert(s, ns, Points(3000, U'b'));
        for (SQLSMALLINT cType : {SQL_C_WCHAR, SQL_C_CHAR}) {
            SCOPED_TRACE(std::string(lib.driver) + (cType == SQL_C_WCHAR ? " SQL_C_WCHAR" : " SQL_C_CHAR"));
            CheckRows(s, rows, cType, 4096);
        }
    }
}

}  // namespace
