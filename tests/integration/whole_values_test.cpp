// Every value arrives whole or the call says it did not, through unixODBC in both libraries:
// a table of roads (bound column, block fetch, SQLGetData in pieces, static and keyset
// cursors, SQLSetPos REFRESH, a buffer of the described size) by statements whose column
// joins several values (UNION, CASE, a parameter), casts, and a table an earlier version
// made whose value is longer than its description.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/integration/odbc_session.h"

namespace {

using itest::AllDiags;
using itest::kLibs;
using itest::Lib;
using itest::Session;

constexpr char kTable[] = "CREATE TABLE v (k INTEGER, a VARCHAR(3), b VARCHAR(5))";

// The rows of v, and a table an earlier version made (no check of its lengths) holding
// the rows given.
void Fill(Session& s, const char* oldRows) {
    ASSERT_EQ(s.Exec("INSERT INTO v VALUES (1, 'abc', 'defgh')"), SQL_SUCCESS) << AllDiags(s.stmt);
    ASSERT_EQ(s.Exec("INSERT INTO v VALUES (2, 'xy', 'z')"), SQL_SUCCESS) << AllDiags(s.stmt);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(s.db.c_str(), &raw), SQLITE_OK);
    const std::string sql = std::string("CREATE TABLE old (k INTEGER, a VARCHAR(3)); INSERT INTO old VALUES ") + oldRows;
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
}

// 13 characters of two bytes: a value that a cut by bytes would split.
const std::string kAccents = [] {
    std::string s;
    for (int i = 0; i < 13; ++i)
        s += "\xC3\xA9";
    return s;
}();

// UTF-16 units as UTF-8 (the test's values are in the BMP).
std::string Utf8(const SQLWCHAR* w, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        unsigned u = w[i];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// What a road read: the values in order, and the state of the first call that did not
// answer SQL_SUCCESS ("" when none; reading stops at an error).
struct Read {
    std::vector<std::string> values;
    std::string state;
};

// Text in the library's width: SQL_C_CHAR (UTF-8) for the narrow library, SQL_C_WCHAR for
// the wide one, whose SQL_C_CHAR is ISO-8859-1 in the C locale.
struct TextBuffer {
    bool wide;
    size_t bytes;
    std::vector<char> data;
    TextBuffer(bool w, size_t b, size_t rows = 1) : wide(w), bytes(b), data(b * rows) {}
    SQLSMALLINT cType() const { return wide ? SQL_C_WCHAR : SQL_C_CHAR; }
    char* at(size_t row) { return data.data() + row * bytes; }
    std::string text(size_t row, SQLLEN ind) {
        const size_t room = bytes - (wide ? 2 : 1);
        size_t n = ind == SQL_NO_TOTAL ? room : std::min(static_cast<size_t>(ind), room);
        if (wide)
            return Utf8(reinterpret_cast<const SQLWCHAR*>(at(row)), n / 2);
        return std::string(at(row), n);
    }
};

constexpr size_t kLarge = 100 * 1024;

// UTF-8 text (characters of up to three bytes) as UTF-16 units and a NUL.
std::vector<SQLWCHAR> Utf16(const std::string& text) {
    std::vector<SQLWCHAR> w;
    for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0xE0 && i + 2 < text.size()) {
            w.push_back(static_cast<SQLWCHAR>(((b & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F)));
            i += 2;
        } else if (b >= 0xC0 && i + 1 < text.size()) {
            w.push_back(static_cast<SQLWCHAR>(((b & 0x1F) << 6) | (text[i + 1] & 0x3F)));
            i += 1;
        } else {
            w.push_back(b);
        }
    }
    w.push_back(0);
    return w;
}

void Note(Read& r, SQLRETURN rc, Session& s) {
    if (rc != SQL_SUCCESS && rc != SQL_NO_DATA && r.state.empty())
        r.state = s.State();
}

// Runs the statement (its parameter bound when given) with the cursor type asked for.
SQLRETURN Run(Session& s, const std::string& sql, const std::string* param, SQLULEN cursor, SQLULEN rowset) {
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    SQLFreeStmt(s.stmt, SQL_UNBIND);
    SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor), 0);
    SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
    static SQLLEN paramLen;
    if (param) {
        paramLen = static_cast<SQLLEN>(param->size());
        SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, param->size(), 0,
                         const_cast<char*>(param->data()), paramLen, &paramLen);
    }
    if (!s.wide)
        return s.Exec(sql);
    return SQLExecDirectW(s.stmt, Utf16(sql).data(), SQL_NTS);
}

using Road = std::function<Read(Session&, const std::string&, const std::string*)>;

// Bound column, one row a fetch, into a buffer of `bytes`.
Read BoundInto(Session& s, const std::string& sql, const std::string* param, size_t bytes) {
    Read r;
    SQLRETURN rc = Run(s, sql, param, SQL_CURSOR_FORWARD_ONLY, 1);
    Note(r, rc, s);
    if (!SQL_SUCCEEDED(rc))
        return r;
    TextBuffer buf(s.wide, bytes);
    SQLLEN ind = 0;
    SQLBindCol(s.stmt, 1, buf.cType(), buf.at(0), static_cast<SQLLEN>(bytes), &ind);
    while (SQL_SUCCEEDED(rc = SQLFetch(s.stmt))) {
        Note(r, rc, s);
        r.values.push_back(buf.text(0, ind));
    }
    Note(r, rc, s);
    return r;
}

// Bound columns read by rowsets of `rows` through a cursor of the type.
Read Rowsets(Session& s, const std::string& sql, const std::string* param, SQLULEN cursor, SQLULEN rows) {
    Read r;
    SQLRETURN rc = Run(s, sql, param, cursor, rows);
    if (rc == SQL_SUCCESS_WITH_INFO && s.State() == "01S02")
        rc = SQL_SUCCESS;   // another cursor type took its place
    Note(r, rc, s);
    if (!SQL_SUCCEEDED(rc))
        return r;
    TextBuffer buf(s.wide, kLarge, rows);
    std::vector<SQLLEN> ind(rows);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(s.stmt, 1, buf.cType(), buf.at(0), static_cast<SQLLEN>(kLarge), ind.data());
    while (SQL_SUCCEEDED(rc = SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0))) {
        Note(r, rc, s);
        for (SQLULEN i = 0; i < fetched; ++i)
            r.values.push_back(buf.text(i, ind[i]));
    }
    Note(r, rc, s);
    SQLSetStmtAttr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    return r;
}

// SQLGetData in pieces of a few characters, joined.
Read Pieces(Session& s, const std::string& sql, const std::string* param) {
    Read r;
    SQLRETURN rc = Run(s, sql, param, SQL_CURSOR_FORWARD_ONLY, 1);
    Note(r, rc, s);
    if (!SQL_SUCCEEDED(rc))
        return r;
    while (SQL_SUCCEEDED(rc = SQLFetch(s.stmt))) {
        std::string joined;
        TextBuffer piece(s.wide, s.wide ? 10 : 5);
        SQLLEN ind = 0;
        SQLRETURN got;
        while (SQL_SUCCEEDED(got = SQLGetData(s.stmt, 1, piece.cType(), piece.at(0),
                                              static_cast<SQLLEN>(piece.bytes), &ind))) {
            // A piece that was cut (01004) fills the buffer; the last one is its indicator's.
            joined += piece.text(0, got == SQL_SUCCESS ? ind : SQL_NO_TOTAL);
            if (got == SQL_SUCCESS)
                break;
        }
        if (!SQL_SUCCEEDED(got) && got != SQL_NO_DATA) {
            Note(r, got, s);
            return r;
        }
        r.values.push_back(joined);
    }
    Note(r, rc, s);
    return r;
}

// A static cursor read a row at a time, each row refreshed by SQLSetPos before it is read.
Read Refreshed(Session& s, const std::string& sql, const std::string* param) {
    Read r;
    SQLRETURN rc = Run(s, sql, param, SQL_CURSOR_STATIC, 1);
    Note(r, rc, s);
    if (!SQL_SUCCEEDED(rc))
        return r;
    TextBuffer buf(s.wide, kLarge);
    SQLLEN ind = 0;
    SQLBindCol(s.stmt, 1, buf.cType(), buf.at(0), static_cast<SQLLEN>(kLarge), &ind);
    while (SQL_SUCCEEDED(rc = SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0))) {
        Note(r, rc, s);
        std::fill(buf.data.begin(), buf.data.end(), '\0');
        SQLRETURN refreshed = SQLSetPos(s.stmt, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
        Note(r, refreshed, s);
        if (!SQL_SUCCEEDED(refreshed))
            return r;
        r.values.push_back(buf.text(0, ind));
    }
    Note(r, rc, s);
    return r;
}

struct NamedRoad {
    const char* name;
    Road road;
};
const NamedRoad kRoads[] = {
    {"bound column", [](Session& s, const std::string& q, const std::string* p) { return BoundInto(s, q, p, kLarge); }},
    {"block fetch", [](Session& s, const std::string& q, const std::string* p) {
         return Rowsets(s, q, p, SQL_CURSOR_FORWARD_ONLY, 3);
     }},
    {"SQLGetData in pieces", Pieces},
    {"static cursor", [](Session& s, const std::string& q, const std::string* p) {
         return Rowsets(s, q, p, SQL_CURSOR_STATIC, 2);
     }},
    {"keyset cursor", [](Session& s, const std::string& q, const std::string* p) {
         return Rowsets(s, q, p, SQL_CURSOR_KEYSET_DRIVEN, 2);
     }},
    {"SQLSetPos REFRESH", Refreshed},
};

struct Case {
    const char* what;
    std::string sql;
    std::vector<std::string> values;   // what every road reads, in order
    std::string state;                 // "" or the failure every road meets ("22001")
    const std::string* param = nullptr;
};

TEST(WholeValues, EveryRoadDeliversTheWholeValueOrSaysItDidNot) {
    const std::string longParam = "a parameter far longer than three";
    const std::vector<Case> cases = {
        {"UNION, narrow text", "SELECT a FROM v UNION ALL SELECT 'longer than three' FROM v ORDER BY 1",
         {"abc", "longer than three", "longer than three", "xy"}, ""},
        {"UNION, wide text", "SELECT a FROM v WHERE k = 1 UNION ALL SELECT '" + kAccents + "' FROM v WHERE k = 1",
         {"abc", kAccents}, ""},
        {"EXCEPT of three queries", "SELECT a FROM v UNION SELECT b FROM v EXCEPT SELECT 'z' FROM v ORDER BY 1",
         {"abc", "defgh", "xy"}, ""},
        {"CASE", "SELECT CASE WHEN k = 1 THEN a ELSE 'a longer text' END FROM v ORDER BY k",
         {"abc", "a longer text"}, ""},
        {"CASE, wide text", "SELECT CASE WHEN k = 1 THEN a ELSE '" + kAccents + "' END FROM v ORDER BY k",
         {"abc", kAccents}, ""},
        {"COALESCE", "SELECT COALESCE(NULLIF(a, 'xy'), b) FROM v ORDER BY k", {"abc", "z"}, ""},
        {"CAST that fits", "SELECT CAST(b AS VARCHAR(5)) FROM v ORDER BY k", {"defgh", "z"}, ""},
        {"CAST of a longer text", "SELECT CAST(b AS VARCHAR(2)) FROM v", {}, "22001"},
        {"CAST of a wide text that fits", "SELECT CAST('" + kAccents + "' AS VARCHAR(13)) FROM v WHERE k = 1",
         {kAccents}, ""},
        {"CAST of a longer wide text", "SELECT CAST('" + kAccents + "' AS VARCHAR(12)) FROM v WHERE k = 1", {}, "22001"},
        {"CAST of a longer number", "SELECT CAST(12345 AS CHAR(2)) FROM v", {}, "22001"},
        {"parameter", "SELECT a FROM v WHERE k = 1 UNION ALL SELECT ? FROM v WHERE k = 1", {"abc", longParam}, "",
         &longParam},
        {"earlier version's table, value within its element", "SELECT a FROM old WHERE k = 1", {"abcdefgh"}, ""},
        {"earlier version's table, value past its element", "SELECT a FROM old WHERE k = 2", {}, "22001"},
    };
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "whole-values", kTable);
        Fill(s, "(1, 'abcdefgh'), (2, 'longer than three')");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            for (const NamedRoad& road : kRoads) {
                SCOPED_TRACE(road.name);
                const Read r = road.road(s, c.sql, c.param);
                // A keyset cursor needs the keys of one table: a UNION is refused.
                if (r.state == "IM914" && c.sql.find("UNION") != std::string::npos)
                    continue;
                EXPECT_EQ(r.state, c.state) << AllDiags(s.stmt);
                if (c.state.empty()) {
                    EXPECT_EQ(r.values, c.values);
                }
            }
        }
    }
}

// A buffer of the size the description gives holds each value of a joined column whole; a
// value of an earlier version's table longer than its description (within what its element
// holds) is cut there with 01004 and its full length in the indicator.
TEST(WholeValues, ABufferOfTheDescribedSizeHoldsTheValueOrWarns) {
    struct Sized {
        std::string sql;
        size_t size;        // the column size described
        std::string state;  // of the fetch of the second row
        SQLLEN length;      // its indicator, in bytes of the narrow library
    };
    const std::vector<Sized> cases = {
        {"SELECT a FROM v WHERE k = 1 UNION ALL SELECT 'longer than three' FROM v WHERE k = 1", 17, "", 17},
        {"SELECT a FROM old ORDER BY k", 3, "01004", 8},
    };
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "whole-sized", kTable);
        Fill(s, "(1, 'abcdefgh'), (0, 'ab')");
        for (const Sized& c : cases) {
            SCOPED_TRACE(c.sql);
            ASSERT_EQ(s.Prepare(c.sql), SQL_SUCCESS) << AllDiags(s.stmt);
            SQLULEN size = 0;
            SQLSMALLINT type = 0, digits = 0, nullable = 0;
            ASSERT_EQ(SQLDescribeCol(s.stmt, 1, nullptr, 0, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS);
            EXPECT_EQ(size, c.size);
            // The described size and the NUL.
            TextBuffer buf(s.wide, s.wide ? 2 * (size + 1) : size + 1);
            SQLLEN ind = 0;
            ASSERT_EQ(SQLBindCol(s.stmt, 1, buf.cType(), buf.at(0), static_cast<SQLLEN>(buf.bytes), &ind),
                      SQL_SUCCESS);
            ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << AllDiags(s.stmt);
            ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS) << AllDiags(s.stmt);
            SQLRETURN rc = SQLFetch(s.stmt);
            if (c.state.empty()) {
                EXPECT_EQ(rc, SQL_SUCCESS) << AllDiags(s.stmt);
                EXPECT_EQ(ind, s.wide ? 2 * static_cast<SQLLEN>(c.size) : c.length);
            } else {
                EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
                EXPECT_EQ(s.State(), c.state);
                EXPECT_EQ(ind, s.wide ? 2 * c.length : c.length);
            }
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

}  // namespace
