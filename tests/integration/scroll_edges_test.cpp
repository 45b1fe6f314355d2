// Scrolling at the edges of a result through unixODBC against the embedded server, in both
// libraries, on static and keyset-driven cursors: rowsets that begin before row 1 (clipped
// to the first rowset with 01S06, or before the start), offsets and bookmarks far beyond
// 32 bits, bookmarks that name no row (HY111) and the width a bookmark is read at; a row
// whose operation failed fetched again clean; a rowset size far beyond the result costing
// only the rows read; rows of a rowset past 65,535 read in pieces; and an operation by
// bookmark after the rowset size was lowered.
// Uses the private configuration that driver_manager_test.cpp writes for the process.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tests/integration/cursor_fixture.h"

namespace {

using curtest::AllDiags;
using curtest::GetAttr;
using curtest::OtherUser;
using curtest::Rowset3;
using curtest::SetAttr;
using curtest::SetPtr;
using curtest::StateOf;
using itest::kLibs;
using itest::Lib;

constexpr const char* kKeyed = "create table t (id integer not null primary key, v varchar(20))";

struct Session : curtest::Session {
    explicit Session(const Lib& l, SQLULEN version = SQL_OV_ODBC3) : curtest::Session(l, "edges", kKeyed, version) {}
};

struct Cursor {
    const char* name;
    SQLULEN type;
};
constexpr Cursor kCursors[] = {{"static", SQL_CURSOR_STATIC}, {"keyset", SQL_CURSOR_KEYSET_DRIVEN}};

constexpr SQLLEN kBeforeStart = 0;  // a start position: the cursor as the execution left it
constexpr SQLLEN kAfterEnd = -1;    // a start position: after the end, reached by ABSOLUTE N + 1
constexpr int64_t kNoPointer = std::numeric_limits<int64_t>::min();  // no fetch-bookmark pointer
constexpr SQLINTEGER kNone = -1;    // no row fetched (the key buffer untouched)
constexpr SQLINTEGER kUnchecked = -2;
constexpr SQLLEN kMax64 = std::numeric_limits<SQLLEN>::max();
constexpr SQLLEN kMin64 = std::numeric_limits<SQLLEN>::min();
constexpr SQLLEN kMax32 = INT32_MAX;
constexpr SQLLEN kMin32 = INT32_MIN;

// One scroll from a start position over the first `rows` rows of t with a rowset of
// `rowset`, and what it answers: return code, SQLSTATE ("" for none), rows fetched, the key
// of the first row; then what a NEXT answers from where it left the cursor (kNone for
// SQL_NO_DATA), which tells before the start from after the end.
struct Case {
    const char* what;
    int rows;
    SQLULEN rowset;
    SQLLEN start;  // kBeforeStart, kAfterEnd, or a row reached by ABSOLUTE first
    SQLSMALLINT orientation;
    SQLLEN offset;
    int64_t bookmark;  // SQL_FETCH_BOOKMARK: the 8-byte value at the fetch-bookmark pointer
    SQLRETURN rc;
    const char* state;
    SQLULEN fetched;
    SQLINTEGER first;
    SQLINTEGER nextFirst;
};

constexpr SQLSMALLINT kRel = SQL_FETCH_RELATIVE, kAbs = SQL_FETCH_ABSOLUTE, kPrior = SQL_FETCH_PRIOR,
                      kBm = SQL_FETCH_BOOKMARK;
constexpr SQLRETURN kOk = SQL_SUCCESS, kInfo = SQL_SUCCESS_WITH_INFO, kNoData = SQL_NO_DATA, kErr = SQL_ERROR;

const Case kCases[] = {
    // Back over row 1: by no more than a rowset from a rowset that did not begin at row 1,
    // the first rowset with 01S06; otherwise before the start.
    {"FIRST, then RELATIVE -1", 10, 3, 1, kRel, -1, 0, kNoData, "", 0, kNone, 1},
    {"RELATIVE -3 from row 3", 10, 3, 3, kRel, -3, 0, kInfo, "01S06", 3, 1, 4},
    {"RELATIVE -2 from row 2", 10, 3, 2, kRel, -2, 0, kInfo, "01S06", 3, 1, 4},
    {"RELATIVE -4 from row 3", 10, 3, 3, kRel, -4, 0, kNoData, "", 0, kNone, 1},
    {"RELATIVE -1 from row 2", 10, 3, 2, kRel, -1, 0, kOk, "", 3, 1, 4},
    {"PRIOR from row 2", 10, 3, 2, kPrior, 0, 0, kInfo, "01S06", 3, 1, 4},
    {"PRIOR from row 1", 10, 3, 1, kPrior, 0, 0, kNoData, "", 0, kNone, 1},
    {"PRIOR from row 4", 10, 3, 4, kPrior, 0, 0, kOk, "", 3, 1, 4},
    {"PRIOR after the end of 2 rows, rowset 3", 2, 3, kAfterEnd, kPrior, 0, 0, kInfo, "01S06", 2, 1, kNone},
    {"PRIOR after the end of 10 rows", 10, 3, kAfterEnd, kPrior, 0, 0, kOk, "", 3, 8, kNone},
    {"ABSOLUTE -4 of 3 rows, rowset 5, first fetch", 3, 5, kBeforeStart, kAbs, -4, 0, kInfo, "01S06", 3, 1, kNone},
    {"ABSOLUTE -4 of 3 rows, rowset 5", 3, 5, 1, kAbs, -4, 0, kInfo, "01S06", 3, 1, kNone},
    {"ABSOLUTE -6 of 3 rows, rowset 5", 3, 5, kBeforeStart, kAbs, -6, 0, kNoData, "", 0, kNone, 1},
    {"ABSOLUTE -11 of 10 rows", 10, 3, 5, kAbs, -11, 0, kNoData, "", 0, kNone, 1},
    {"ABSOLUTE -10 of 10 rows", 10, 3, 5, kAbs, -10, 0, kOk, "", 3, 1, 4},
    // Offsets at and beyond 32 bits: past the end stays past the end, before the start
    // before it.
    {"RELATIVE 2^31-1 from row 5", 10, 3, 5, kRel, kMax32, 0, kNoData, "", 0, kNone, kNone},
    {"RELATIVE 2^31 from row 5", 10, 3, 5, kRel, kMax32 + 1, 0, kNoData, "", 0, kNone, kNone},
    {"RELATIVE 2^63-1 from row 5", 10, 3, 5, kRel, kMax64, 0, kNoData, "", 0, kNone, kNone},
    {"RELATIVE -2^31-1 from row 5", 10, 3, 5, kRel, kMin32 - 1, 0, kNoData, "", 0, kNone, 1},
    {"RELATIVE -2^63 from row 5", 10, 3, 5, kRel, kMin64, 0, kNoData, "", 0, kNone, 1},
    {"RELATIVE 2^31-1 from before the start", 10, 3, kBeforeStart, kRel, kMax32, 0, kNoData, "", 0, kNone, kNone},
    {"RELATIVE -2^31 from after the end", 10, 3, kAfterEnd, kRel, kMin32, 0, kNoData, "", 0, kNone, 1},
    {"ABSOLUTE 2^31-1", 10, 3, 5, kAbs, kMax32, 0, kNoData, "", 0, kNone, kNone},
    {"ABSOLUTE 2^63-1", 10, 3, 5, kAbs, kMax64, 0, kNoData, "", 0, kNone, kNone},
    {"ABSOLUTE -2^63", 10, 3, 5, kAbs, kMin64, 0, kNoData, "", 0, kNone, 1},
    {"ABSOLUTE -2^31 as the first fetch", 10, 3, kBeforeStart, kAbs, kMin32, 0, kNoData, "", 0, kNone, 1},
    // Bookmarks: the offset counts from the bookmark's row; a bookmark that names no row is
    // refused and the cursor stays where it was.
    {"BOOKMARK 5", 10, 3, 1, kBm, 0, 5, kOk, "", 3, 5, 8},
    {"BOOKMARK 5, offset -2", 10, 3, 1, kBm, -2, 5, kOk, "", 3, 3, 6},
    {"BOOKMARK 10", 10, 3, 1, kBm, 0, 10, kOk, "", 1, 10, kNone},
    {"BOOKMARK 5, offset -5", 10, 3, 4, kBm, -5, 5, kNoData, "", 0, kNone, 1},
    {"BOOKMARK 5, offset 6", 10, 3, 1, kBm, 6, 5, kNoData, "", 0, kNone, kNone},
    {"BOOKMARK 5, offset 2^31-1", 10, 3, 1, kBm, kMax32, 5, kNoData, "", 0, kNone, kNone},
    {"BOOKMARK 5, offset 2^63-1", 10, 3, 1, kBm, kMax64, 5, kNoData, "", 0, kNone, kNone},
    {"BOOKMARK 5, offset -2^63", 10, 3, 4, kBm, kMin64, 5, kNoData, "", 0, kNone, 1},
    {"BOOKMARK 2^32+5", 10, 3, 1, kBm, 0, (int64_t{1} << 32) + 5, kErr, "HY111", 0, kNone, 4},
    {"BOOKMARK 0", 10, 3, 1, kBm, 3, 0, kErr, "HY111", 0, kNone, 4},
    {"BOOKMARK -1", 10, 3, 1, kBm, 3, -1, kErr, "HY111", 0, kNone, 4},
    {"BOOKMARK 11 of 10 rows", 10, 3, 1, kBm, -5, 11, kErr, "HY111", 0, kNone, 4},
    {"BOOKMARK without a pointer", 10, 3, 1, kBm, 2, kNoPointer, kErr, "HY111", 0, kNone, 4},
};

// Keys of a rowset of up to eight rows bound column-wise, with the rows fetched.
struct Keys8 {
    SQLINTEGER k[8];
    SQLLEN ind[8];
    SQLULEN fetched;

    void Bind(SQLHSTMT stmt) {
        SQLBindCol(stmt, 1, SQL_C_SLONG, k, 0, ind);
        SetPtr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
    }
    void Clear() {
        for (SQLINTEGER& key : k)
            key = kNone;
        fetched = 99;
    }
};

TEST(ScrollEdges, EdgesOfTheResultFollowTheCursorPositioningRules) {
    for (const Lib& lib : kLibs) {
        for (const Cursor& cursor : kCursors) {
            Session s(lib);
            s.Fill(10);
            Keys8 keys;
            keys.Bind(s.stmt);
            ASSERT_EQ(SetAttr(s.stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), SQL_SUCCESS) << AllDiags(s.stmt);
            for (const Case& c : kCases) {
                SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name << ": " << c.what);
                const std::string text = "select id from t where id <= " + std::to_string(c.rows) + " order by id";
                ASSERT_EQ(s.Open(cursor.type, c.rowset, text), SQL_SUCCESS) << AllDiags(s.stmt);
                if (c.start == kAfterEnd) {
                    ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_ABSOLUTE, c.rows + 1), SQL_NO_DATA) << AllDiags(s.stmt);
                } else if (c.start != kBeforeStart) {
                    ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_ABSOLUTE, c.start), SQL_SUCCESS) << AllDiags(s.stmt);
                }
                SQLLEN bookmark = static_cast<SQLLEN>(c.bookmark);
                SetPtr(s.stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, c.bookmark == kNoPointer ? nullptr : &bookmark);
                keys.Clear();
                const SQLRETURN rc = SQLFetchScroll(s.stmt, c.orientation, c.offset);
                EXPECT_EQ(rc, c.rc) << AllDiags(s.stmt);
                EXPECT_EQ(rc == SQL_SUCCESS || rc == SQL_NO_DATA ? std::string() : StateOf(s.stmt), c.state);
                if (rc != SQL_ERROR) {
                    EXPECT_EQ(keys.fetched, c.fetched);
                }
                EXPECT_EQ(keys.k[0], c.first);
                if (c.nextFirst != kUnchecked) {
                    keys.Clear();
                    const SQLRETURN next = SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0);
                    EXPECT_EQ(next, c.nextFirst == kNone ? SQL_NO_DATA : SQL_SUCCESS) << "NEXT: " << AllDiags(s.stmt);
                    EXPECT_EQ(keys.k[0], c.nextFirst) << "NEXT";
                }
            }
        }
    }
}

// Fixed bookmarks are 32 bits: the fetch-bookmark pointer is read at 4 bytes, whatever
// follows them. SQLExtendedFetch names the bookmark as its row: one that names no row is
// S1111 to an ODBC 2 application.
TEST(ScrollEdges, FixedBookmarksAreReadAtTheirWidth) {
    for (const Lib& lib : kLibs) {
        for (const Cursor& cursor : kCursors) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name);
            {
                Session s(lib);
                s.Fill(10);
                Keys8 keys;
                keys.Bind(s.stmt);
                ASSERT_EQ(SetAttr(s.stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON), SQL_SUCCESS) << AllDiags(s.stmt);
                ASSERT_EQ(s.Open(cursor.type, 3, "select id from t order by id"), SQL_SUCCESS) << AllDiags(s.stmt);
                const struct {
                    int32_t bookmark;
                    int32_t after;
                } fixed = {5, 1};
                SetPtr(s.stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, const_cast<void*>(static_cast<const void*>(&fixed)));
                keys.Clear();
                ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_BOOKMARK, 1), SQL_SUCCESS) << AllDiags(s.stmt);
                EXPECT_EQ(keys.k[0], 6);
            }
            Session s(lib, SQL_OV_ODBC2);
            s.Fill(10);
            Keys8 keys;
            SQLBindCol(s.stmt, 1, SQL_C_SLONG, keys.k, 0, keys.ind);
            ASSERT_EQ(SQLSetStmtOption(s.stmt, SQL_CURSOR_TYPE, cursor.type), SQL_SUCCESS) << AllDiags(s.stmt);
            ASSERT_EQ(SQLSetStmtOption(s.stmt, SQL_ROWSET_SIZE, 3), SQL_SUCCESS) << AllDiags(s.stmt);
            ASSERT_EQ(SQLSetStmtOption(s.stmt, SQL_USE_BOOKMARKS, SQL_UB_ON), SQL_SUCCESS) << AllDiags(s.stmt);
            ASSERT_EQ(s.Exec("select id from t order by id"), SQL_SUCCESS) << AllDiags(s.stmt);
            SQLULEN fetched = 0;
            SQLUSMALLINT status[3] = {};
            ASSERT_EQ(SQLExtendedFetch(s.stmt, SQL_FETCH_BOOKMARK, 4, &fetched, status), SQL_SUCCESS)
                << AllDiags(s.stmt);
            EXPECT_EQ(keys.k[0], 4);
            for (SQLLEN bad : {SQLLEN{0}, SQLLEN{11}, (SQLLEN{1} << 32) + 4}) {
                SCOPED_TRACE(bad);
                EXPECT_EQ(SQLExtendedFetch(s.stmt, SQL_FETCH_BOOKMARK, bad, &fetched, status), SQL_ERROR);
                EXPECT_EQ(StateOf(s.stmt), "S1111") << AllDiags(s.stmt);
            }
        }
    }
}

// A row whose update failed (another user changed it under values concurrency) is in error
// for that operation only: fetching the rowset again shows it clean, its values can be read,
// and the cursor works on it again (the update is tried, not refused as a row in error).
TEST(ScrollEdges, AFailedRowOfAStaticCursorIsFetchedAgainClean) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        s.Fill(4);
        Rowset3 r;
        r.Bind(s.stmt);
        ASSERT_EQ(s.Open(SQL_CURSOR_STATIC, 3, "select id, v from t order by id", SQL_CONCUR_VALUES), SQL_SUCCESS)
            << AllDiags(s.stmt);
        ASSERT_EQ(GetAttr(s.stmt, SQL_ATTR_CONCURRENCY), SQLULEN{SQL_CONCUR_VALUES});
        ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
        OtherUser other(s);
        other.Run("update t set v = 'other' where id = 2");
        std::strcpy(r.v[1], "mine");
        r.vInd[1] = SQL_NTS;
        ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(StateOf(s.stmt), "01001") << AllDiags(s.stmt);
        EXPECT_EQ(r.status[1], SQL_ROW_ERROR);

        for (SQLSMALLINT again : {SQLSMALLINT{SQL_FETCH_RELATIVE}, SQLSMALLINT{SQL_FETCH_FIRST}}) {
            SCOPED_TRACE(again);
            r.Clear();
            ASSERT_EQ(SQLFetchScroll(s.stmt, again, 0), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.Statuses(), "000");
            EXPECT_EQ(r.Keys(), "1 2 3");  // the snapshot's values
        }
        ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
        char v[21] = {};
        SQLLEN vInd = 0;
        ASSERT_EQ(SQLGetData(s.stmt, 2, SQL_C_CHAR, v, sizeof v, &vInd), SQL_SUCCESS) << AllDiags(s.stmt);
        EXPECT_STREQ(v, "v2");
        // The snapshot still holds the values the other user changed: tried again, the
        // update meets the change again; once the row is as the snapshot has it, it goes in.
        std::strcpy(r.v[1], "mine");
        r.vInd[1] = SQL_NTS;
        ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(StateOf(s.stmt), "01001") << AllDiags(s.stmt);
        ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_RELATIVE, 0), SQL_SUCCESS) << AllDiags(s.stmt);
        other.Run("update t set v = 'v2' where id = 2");
        std::strcpy(r.v[1], "mine");
        r.vInd[1] = SQL_NTS;
        ASSERT_EQ(SQLSetPos(s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
        EXPECT_EQ(r.status[1], SQL_ROW_UPDATED);
        EXPECT_EQ(s.Table(), "1:v1 2:mine 3:v3 4:v4");
    }
}

// The process's peak resident memory in kB since the last reset; the reset is Linux's
// /proc/self/clear_refs.
long PeakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A rowset size far beyond the result (granted by NRSSL) costs the rows read, not the size:
// the 20 rows come back into arrays of 20 without the application's row-status array, and
// the peak memory of the fetch stays far below what arrays of the size would take.
TEST(ScrollEdges, AHugeRowsetSizeCostsTheRowsRead) {
    constexpr long kLimitKb = 50 * 1024;
    for (const Lib& lib : kLibs) {
        Session s(lib);
        s.Fill(20);
        itest::Connection big(lib.driver, lib.wide, "CREATEDATABASE=1;DATABASENAME=" + s.db + ";NRSSL=TRUE");
        const Cursor types[] = {kCursors[0], kCursors[1], {"forward-only", SQL_CURSOR_FORWARD_ONLY}};
        for (const Cursor& cursor : types) {
            for (SQLULEN size : {SQLULEN{10'000'000}, SQLULEN{INT32_MAX}}) {
                SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name << ", rowset " << size);
                SQLFreeStmt(big.stmt, SQL_CLOSE);
                SQLINTEGER k[20] = {};
                SQLLEN ind[20] = {};
                SQLULEN fetched = 0;
                SQLBindCol(big.stmt, 1, SQL_C_SLONG, k, 0, ind);
                SetPtr(big.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
                ASSERT_EQ(SetAttr(big.stmt, SQL_ATTR_CURSOR_TYPE, cursor.type), SQL_SUCCESS) << AllDiags(big.stmt);
                ASSERT_EQ(SetAttr(big.stmt, SQL_ATTR_ROW_ARRAY_SIZE, size), SQL_SUCCESS) << AllDiags(big.stmt);
                ASSERT_EQ(GetAttr(big.stmt, SQL_ATTR_ROW_ARRAY_SIZE), size);
                ASSERT_EQ(curtest::ExecOn(lib.wide, big.stmt, "select id from t order by id"), SQL_SUCCESS)
                    << AllDiags(big.stmt);
                ResetPeak();
                const long before = PeakKb();
                ASSERT_EQ(SQLFetchScroll(big.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(big.stmt);
                const long grown = PeakKb() - before;
                EXPECT_LT(grown, kLimitKb);
                EXPECT_EQ(fetched, 20u);
                EXPECT_EQ(k[0], 1);
                EXPECT_EQ(k[19], 20);
                EXPECT_EQ(SQLFetchScroll(big.stmt, SQL_FETCH_NEXT, 0), SQL_NO_DATA) << AllDiags(big.stmt);
            }
        }
    }
}

// Positioned operations on a rowset whose size is far beyond the result (granted by NRSSL)
// work on the 20 rows fetched, costing those rows and not the size: a refresh, an update and
// a delete of every row, and of one row.
TEST(ScrollEdges, PositionedOperationsOnAHugeRowsetCostTheRowsRead) {
    constexpr long kLimitKb = 50 * 1024;
    for (const Lib& lib : kLibs) {
        for (const Cursor& cursor : kCursors) {
            for (SQLULEN size : {SQLULEN{10'000'000}, SQLULEN{INT32_MAX}}) {
                SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name << ", rowset " << size);
                Session s(lib);
                s.Fill(20);
                itest::Connection big(lib.driver, lib.wide, "CREATEDATABASE=1;DATABASENAME=" + s.db + ";NRSSL=TRUE");
                SQLINTEGER k[20] = {};
                SQLLEN kInd[20] = {};
                char v[20][21] = {};
                SQLLEN vInd[20] = {};
                SQLULEN fetched = 0;
                SQLBindCol(big.stmt, 1, SQL_C_SLONG, k, 0, kInd);
                SQLBindCol(big.stmt, 2, SQL_C_CHAR, v, sizeof v[0], vInd);
                SetPtr(big.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
                ASSERT_EQ(SetAttr(big.stmt, SQL_ATTR_CURSOR_TYPE, cursor.type), SQL_SUCCESS) << AllDiags(big.stmt);
                ASSERT_EQ(SetAttr(big.stmt, SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES), SQL_SUCCESS)
                    << AllDiags(big.stmt);
                ASSERT_EQ(SetAttr(big.stmt, SQL_ATTR_ROW_ARRAY_SIZE, size), SQL_SUCCESS) << AllDiags(big.stmt);
                ASSERT_EQ(curtest::ExecOn(lib.wide, big.stmt, "select id, v from t order by id"), SQL_SUCCESS)
                    << AllDiags(big.stmt);
                ASSERT_EQ(GetAttr(big.stmt, SQL_ATTR_CONCURRENCY), SQLULEN{SQL_CONCUR_VALUES});
                ASSERT_EQ(SQLFetchScroll(big.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(big.stmt);
                ASSERT_EQ(fetched, 20u);
                ResetPeak();
                const long before = PeakKb();
                EXPECT_EQ(SQLSetPos(big.stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(big.stmt);
                EXPECT_EQ(k[19], 20);
                for (int i = 0; i < 20; ++i) {
                    std::snprintf(v[i], sizeof v[i], "u%d", i + 1);
                    vInd[i] = SQL_NTS;
                }
                EXPECT_EQ(SQLSetPos(big.stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(big.stmt);
                std::strcpy(v[4], "w5");
                EXPECT_EQ(SQLSetPos(big.stmt, 5, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(big.stmt);
                EXPECT_EQ(SQLSetPos(big.stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(big.stmt);
                EXPECT_EQ(SQLSetPos(big.stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                    << AllDiags(big.stmt);
                EXPECT_LT(PeakKb() - before, kLimitKb);
                EXPECT_EQ(s.Table(), "");
            }
        }
    }
}

// Changing the rowset size after a fetch leaves the rowset fetched in place for SQLSetPos
// (ODBC: it takes the new size only after the next fetch) and SQLBulkOperations: an update of
// every row writes the three rows fetched, a refresh reads them into the application's
// three-row arrays and no further, whether the size went down or up, and a fetch by the
// bookmark of the last of them reads it.
TEST(ScrollEdges, OperationsAfterTheRowsetSizeChangedWorkOnTheRowsFetched) {
    for (const Lib& lib : kLibs) {
        for (SQLULEN newSize : {SQLULEN{1}, SQLULEN{50}}) {
            for (const Cursor& cursor : kCursors) {
                SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name << ", size " << newSize);
                Session s(lib);
                s.Fill(6);
                Rowset3 r;
                r.Bind(s.stmt);
                SQLLEN marks[3] = {};
                SQLLEN markLen[3] = {};
                ASSERT_EQ(SetAttr(s.stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), SQL_SUCCESS) << AllDiags(s.stmt);
                ASSERT_EQ(SQLBindCol(s.stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markLen), SQL_SUCCESS)
                    << AllDiags(s.stmt);
                ASSERT_EQ(s.Open(cursor.type, 3, "select id, v from t order by id", SQL_CONCUR_VALUES), SQL_SUCCESS)
                    << AllDiags(s.stmt);
                ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
                ASSERT_EQ(SetAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, newSize), SQL_SUCCESS) << AllDiags(s.stmt);
                for (int i = 0; i < 3; ++i) {
                    std::snprintf(r.v[i], sizeof r.v[i], "u%d", i + 1);
                    r.vInd[i] = SQL_NTS;
                }
                ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
                EXPECT_EQ(r.Statuses(), "222");
                EXPECT_EQ(s.Table(), "1:u1 2:u2 3:u3 4:v4 5:v5 6:v6");

                OtherUser(s).Run("update t set v = 'o3' where id = 3");
                r.Clear();
                ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
                EXPECT_EQ(r.Keys(), cursor.type == SQL_CURSOR_STATIC ? "1=u1 2=u2 3=u3" : "1=u1 2=u2 3=o3");
                EXPECT_EQ(r.Statuses(), "000");
                if (newSize != 1)
                    continue;  // a bulk fetch reads as many bookmarks as the size now says

                r.Clear();
                marks[0] = 3;
                ASSERT_EQ(SQLBulkOperations(s.stmt, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS) << AllDiags(s.stmt);
                EXPECT_EQ(r.k[0], 3);
                EXPECT_EQ(r.status[0], SQL_ROW_SUCCESS);
            }
        }
    }
}

// A refresh after the rowset size was lowered reads the rowset fetched again; the next
// fetch then moves on from it by the size now set.
TEST(ScrollEdges, RefreshAfterTheRowsetSizeWasLoweredKeepsTheRowsetFetched) {
    for (const Lib& lib : kLibs) {
        for (const Cursor& cursor : kCursors) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name);
            Session s(lib);
            s.Fill(6);
            Rowset3 r;
            r.Bind(s.stmt);
            ASSERT_EQ(s.Open(cursor.type, 3, "select id, v from t order by id", SQL_CONCUR_VALUES), SQL_SUCCESS)
                << AllDiags(s.stmt);
            ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
            ASSERT_EQ(SetAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, 1), SQL_SUCCESS) << AllDiags(s.stmt);
            r.Clear();
            ASSERT_EQ(SQLSetPos(s.stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.Keys(), "1 2 3");
            EXPECT_EQ(GetAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE), 1u);
            r.Clear();
            ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.Keys(), "4 - -");
            r.Clear();
            ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.Keys(), "5 - -");
        }
    }
}

// Rowsets larger than 65535 rows (granted by NRSSL) hold the whole rowset on every cursor
// type: walked by NEXT, every key of the result comes back once, in order, each rowset full
// but the last.
TEST(ScrollEdges, RowsetsAboveSixteenBitsSkipNoRow) {
    constexpr int kRows = 200'000;
    constexpr SQLULEN kRowset = 70'000;
    for (const Lib& lib : kLibs) {
        Session s(lib);
        s.Fill(kRows);
        itest::Connection big(lib.driver, lib.wide, "CREATEDATABASE=1;DATABASENAME=" + s.db + ";NRSSL=TRUE");
        const Cursor types[] = {kCursors[0], kCursors[1], {"dynamic", SQL_CURSOR_DYNAMIC},
                                {"forward-only", SQL_CURSOR_FORWARD_ONLY}};
        for (const Cursor& cursor : types) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name);
            SQLFreeStmt(big.stmt, SQL_CLOSE);
            std::vector<SQLINTEGER> k(kRowset);
            std::vector<SQLLEN> ind(kRowset);
            SQLULEN fetched = 0;
            SQLBindCol(big.stmt, 1, SQL_C_SLONG, k.data(), 0, ind.data());
            SetPtr(big.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
            ASSERT_EQ(SetAttr(big.stmt, SQL_ATTR_CURSOR_TYPE, cursor.type), SQL_SUCCESS) << AllDiags(big.stmt);
            ASSERT_EQ(SetAttr(big.stmt, SQL_ATTR_ROW_ARRAY_SIZE, kRowset), SQL_SUCCESS) << AllDiags(big.stmt);
            ASSERT_EQ(curtest::ExecOn(lib.wide, big.stmt, "select id from t order by id"), SQL_SUCCESS)
                << AllDiags(big.stmt);
            ASSERT_EQ(GetAttr(big.stmt, SQL_ATTR_CURSOR_TYPE), cursor.type);
            SQLINTEGER expected = 1;
            int rowsets = 0;
            SQLRETURN rc = SQL_SUCCESS;
            while ((rc = SQLFetchScroll(big.stmt, SQL_FETCH_NEXT, 0)) == SQL_SUCCESS && rowsets < 10) {
                ++rowsets;
                const SQLULEN full = std::min<SQLULEN>(kRowset, static_cast<SQLULEN>(kRows - expected + 1));
                ASSERT_EQ(fetched, full) << "rowset " << rowsets;
                for (SQLULEN i = 0; i < fetched; ++i, ++expected)
                    ASSERT_EQ(k[i], expected) << "rowset " << rowsets << ", row " << i;
            }
            EXPECT_EQ(rc, SQL_NO_DATA) << AllDiags(big.stmt);
            EXPECT_EQ(expected, kRows + 1);
            EXPECT_EQ(rowsets, 3);
        }
    }
}

// A row of a static cursor's rowset past 65,535 (granted by NRSSL), positioned by SQLSetPos
// and read by SQLGetData in 10-byte pieces: each piece follows the last and the value ends
// with SQL_NO_DATA (a client that reads until then stops), and row 65,537 is its own row,
// not row 1.
TEST(ScrollEdges, GetDataInPiecesReachesEveryRowOfARowsetAboveSixteenBits) {
    constexpr int kRows = 70'000;
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        {
            // v = "value of row 000123" (19 characters): two full pieces and a short one.
            SQLHSTMT h = nullptr;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &h), SQL_SUCCESS);
            std::vector<SQLINTEGER> keys(kRows);
            std::vector<char> values(static_cast<size_t>(kRows) * 21);
            for (int i = 0; i < kRows; ++i) {
                keys[i] = i + 1;
                std::snprintf(&values[static_cast<size_t>(i) * 21], 21, "value of row %06d", i + 1);
            }
            SetAttr(h, SQL_ATTR_PARAMSET_SIZE, static_cast<SQLULEN>(kRows));
            SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys.data(), 0, nullptr);
            SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, values.data(), 21, nullptr);
            ASSERT_EQ(s.ExecOn(h, "insert into t values (?, ?)"), SQL_SUCCESS) << AllDiags(h);
            SQLFreeHandle(SQL_HANDLE_STMT, h);
        }
        itest::Connection big(lib.driver, lib.wide, "CREATEDATABASE=1;DATABASENAME=" + s.db + ";NRSSL=TRUE");
        ASSERT_EQ(SetAttr(big.stmt, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS) << AllDiags(big.stmt);
        ASSERT_EQ(SetAttr(big.stmt, SQL_ATTR_ROW_ARRAY_SIZE, kRows), SQL_SUCCESS) << AllDiags(big.stmt);
        ASSERT_EQ(curtest::ExecOn(lib.wide, big.stmt, "select id, v from t order by id"), SQL_SUCCESS)
            << AllDiags(big.stmt);
        SQLULEN fetched = 0;
        SetPtr(big.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
        ASSERT_EQ(SQLFetchScroll(big.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << AllDiags(big.stmt);
        ASSERT_EQ(fetched, static_cast<SQLULEN>(kRows));
        for (SQLSETPOSIROW row : {SQLSETPOSIROW{1}, SQLSETPOSIROW{65'535}, SQLSETPOSIROW{65'536}, SQLSETPOSIROW{65'537},
                                  SQLSETPOSIROW{65'538}, SQLSETPOSIROW{kRows}}) {
            SCOPED_TRACE(testing::Message() << "row " << row);
            ASSERT_EQ(SQLSetPos(big.stmt, row, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << AllDiags(big.stmt);
            std::string value;
            std::vector<SQLRETURN> answers;
            SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
            // At most a few more calls than the value has pieces: a value read from its start
            // again and again would go on forever.
            for (int call = 0; call < 6 && rc != SQL_NO_DATA && rc != SQL_ERROR; ++call) {
                char piece[10] = {};
                SQLLEN ind = 0;
                rc = SQLGetData(big.stmt, 2, SQL_C_CHAR, piece, sizeof piece, &ind);
                answers.push_back(rc);
                if (SQL_SUCCEEDED(rc))
                    value += piece;
            }
            char want[21];
            std::snprintf(want, sizeof want, "value of row %06d", static_cast<int>(row));
            EXPECT_EQ(value, want);
            EXPECT_EQ(answers, (std::vector<SQLRETURN>{SQL_SUCCESS_WITH_INFO, SQL_SUCCESS_WITH_INFO, SQL_SUCCESS,
                                                       SQL_NO_DATA}))
                << AllDiags(big.stmt);
        }
    }
}

// Lowering the rowset size after a fetch (for SQLBulkOperations, where it counts the
// bookmarks) leaves the rowset fetched in place: a bookmark of its last row still names it.
TEST(ScrollEdges, DeleteByBookmarkAfterTheRowsetSizeWasLowered) {
    for (const Lib& lib : kLibs) {
        for (const Cursor& cursor : kCursors) {
            SCOPED_TRACE(testing::Message() << lib.driver << ", " << cursor.name);
            Session s(lib);
            s.Fill(6);
            Rowset3 r;
            r.Bind(s.stmt);
            SQLULEN marks[3] = {};
            SQLLEN markInd[3] = {};
            SetAttr(s.stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
            SQLBindCol(s.stmt, 0, SQL_C_BOOKMARK, marks, sizeof marks[0], markInd);
            ASSERT_EQ(s.Open(cursor.type, 3, "select id, v from t order by id", SQL_CONCUR_LOCK), SQL_SUCCESS)
                << AllDiags(s.stmt);
            ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_ABSOLUTE, 4), SQL_SUCCESS) << AllDiags(s.stmt);
            ASSERT_EQ(r.Keys(), "4 5 6");
            ASSERT_EQ(SetAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, 1), SQL_SUCCESS) << AllDiags(s.stmt);
            marks[0] = 6;
            ASSERT_EQ(SQLBulkOperations(s.stmt, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(r.status[0], SQL_ROW_DELETED);
            EXPECT_EQ(s.Table(), "1:v1 2:v2 3:v3 4:v4 5:v5");
        }
    }
}

}  // namespace
