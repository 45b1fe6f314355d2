// The cursor record's accessors: positions, bookmarks, row statuses, and the agent
// information query over a scripted slot 0.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/objects/cursor.h"
#include "util/dsrow.h"
#include "util/errcode.h"

namespace {

// A cursor of the given type on a rowset of 3 rows starting at row 11, its second row
// current; the rowset's statuses are success but for the row given as failed (index).
struct CursorFixture {
    APP_CURSOR cur;
    // failedRow is a 0-based index into the rowset and -1 marks no row; keysetSize stays 0 unless
    // a case needs one, as the "mixed" bookmark cases do. With rowsetStart 11 the Bookmarks cases
    // expect the rows' bookmarks to be 11, 12 and 13, which is rowsetStart plus the row's 0-based
    // index.
    explicit CursorFixture(int32_t type, int32_t keysetSize = 0, int failedRow = -1) {
        // CursorInit runs first so that the fields set below override whatever it writes.
        CursorInit(&cur, 1, 2, nullptr, nullptr);
        cur.cursorType = type;
        cur.keysetSize = keysetSize;
        cur.rowsetSize = 3;
        cur.rowsetStart = 11;
        cur.position = 2;
        // Three status slots, one per row of the rowset, filled in just below.
        EXPECT_EQ(ds_RowsetNew(&cur.rowset, 3), 0);
        // Row numbers passed to scs_SetRowStatus are 1-based, so row n fails when n - 1 equals
        // failedRow. For example, failedRow 1 gives the second row status 5 and the other two rows
        // status 0.
        for (int32_t n = 1; n <= 3; ++n)
            scs_SetRowStatus(cur.rowset, n, n - 1 == failedRow ? 5 : 0);
    }
    // The Bookmarks test frees the rowset early, and CursorFreeRowset leaves the pointer null
    // there, so this call then finds no rowset.
    ~CursorFixture() { CursorFreeRowset(&cur); }
};

// CursorInit alone gives comparedColumns 1 and rowCount -1. CursorInitFromConn then copies the
// connection's cursor options into a statement cursor, while the statement's own state starts
// fresh.
TEST(AppCursor, InitAndInitFromConnTakeTheConnectionsCursorOptions) {
    APP_CURSOR conn;
    CursorInit(&conn, 0, 0, nullptr, nullptr);
    EXPECT_EQ(conn.comparedColumns, 1);
    EXPECT_EQ(conn.rowCount, -1);
    conn.cursorType = SCS_STATIC;
    conn.concurrency = SCS_VALUES;
    conn.keysetSize = 9;
    conn.rowsetSize = 4;
    conn.simulateCursor = 1;
    conn.useBookmarks = 2;
    conn.retrieveData = 0;
    conn.comparedColumns = 2;  // not a connection's option: the statement starts from 1
    OA_OPHOLDER holder{};
    int owner = 0;
    APP_CURSOR stmt;
    // The two numbers become the statement's agent statement and connection handles, and the
    // holder and owner pointers are stored as the same pointers.
    EXPECT_EQ(CursorInitFromConn(&stmt, 7, 8, &holder, &owner, &conn), 0);
    EXPECT_EQ(stmt.agentStmt, 7u);
    EXPECT_EQ(stmt.agentConn, 8u);
    EXPECT_EQ(stmt.agent, &holder);
    EXPECT_EQ(stmt.owner, &owner);
    EXPECT_EQ(stmt.cursorType, SCS_STATIC);
    // The requested type and concurrency start equal to the effective ones taken from the
    // connection.
    EXPECT_EQ(stmt.requestedType, SCS_STATIC);
    EXPECT_EQ(stmt.concurrency, SCS_VALUES);
    EXPECT_EQ(stmt.requestedConcurrency, SCS_VALUES);
    EXPECT_EQ(stmt.keysetSize, 9);
    EXPECT_EQ(stmt.rowsetSize, 4);
    // lastFetchRowsetSize starts at the connection's rowset size, 4.
    EXPECT_EQ(stmt.lastFetchRowsetSize, 4);
    EXPECT_EQ(stmt.simulateCursor, 1);
    EXPECT_EQ(stmt.useBookmarks, 2);
    EXPECT_EQ(stmt.retrieveData, 0);
    EXPECT_EQ(stmt.comparedColumns, 1);
    // The statement starts without a rowset even though the options give it a rowset size.
    EXPECT_EQ(stmt.rowset, nullptr);
}

// A row of the rowset is bounded by the rowset's size, whatever the result's row count.
TEST(AppCursor, SetPosition) {
    // value is what is passed to CursorSetPosition, and the last three fields are the expected
    // return code, position and rowset start. A refused value leaves position 2 and start 7 as
    // they were. The values 0 and -3 are accepted and are also copied into rowsetStart, while -2
    // and 1 to 3 leave the start at 7.
    struct Case {
        int32_t value;
        int32_t rowCount;
        int rc;
        int32_t position;
        int32_t rowsetStart;
    } cases[] = {
        {0, -1, 0, 0, 0},
        {-3, -1, 0, -3, -3},
        {-2, -1, 0, -2, 7},  // the rowset start stays
        {3, -1, 0, 3, 7},
        {1, 10, 0, 1, 7},
        {5, -1, ERR_ROW_VALUE_OUT_OF_RANGE, 2, 7},  // beyond a rowset of 3
        {5, 10, ERR_ROW_VALUE_OUT_OF_RANGE, 2, 7},  // inside the result, not the rowset
        {4, 3, ERR_ROW_VALUE_OUT_OF_RANGE, 2, 7},
        {-1, -1, ERR_ROW_VALUE_OUT_OF_RANGE, 2, 7},
        {-4, -1, ERR_ROW_VALUE_OUT_OF_RANGE, 2, 7},
    };
    // Each case gets a fresh cursor with a 3-row rowset starting at 7, positioned on row 2. A case
    // expecting position 2 and start 7 is therefore one where the call changed nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " count " << c.rowCount);
        APP_CURSOR cur;
        CursorInit(&cur, 0, 0, nullptr, nullptr);
        cur.rowsetSize = 3;
        cur.rowCount = c.rowCount;
        cur.rowsetStart = 7;
        cur.position = 2;
        EXPECT_EQ(CursorSetPosition(&cur, c.value), c.rc);
        EXPECT_EQ(cur.position, c.position);
        EXPECT_EQ(cur.rowsetStart, c.rowsetStart);
    }
    // Each of the three fields starts away from the value CursorReset should give it.
    APP_CURSOR cur;
    cur.rowCount = 12;
    cur.position = 2;
    cur.rowsetStart = 7;
    CursorReset(&cur);
    EXPECT_EQ(cur.rowCount, -1);
    EXPECT_EQ(cur.position, SCS_POS_BEFORE_START);
    EXPECT_EQ(cur.rowsetStart, 0);
}

TEST(AppCursor, Bookmarks) {
    // Get calls CursorGetBookmark and Row calls CursorRowBookmark, both with the same cursor and
    // index.
    enum Call { Get, Row };
    // CursorGetBookmark refuses dynamic, forward-only and keyset cursors with a keysetSize as not
    // capable. CursorRowBookmark answers those types with 0 before looking at index or position;
    // forward-only by row passes index 7 at position 0. Get writes 0 on every refusal except an
    // index at the rowset size, which leaves *out alone.
    struct Case {
        const char* name;
        int32_t type;
        int32_t keysetSize;
        int32_t position;
        int failedRow;
        Call call;
        uint32_t index;
        int rc;
        int32_t bookmark;  // what *out holds afterwards
    } cases[] = {
        {"keyset", SCS_KEYSET, 0, 2, -1, Get, 2, 0, 13},
        {"static", SCS_STATIC, 0, 1, -1, Get, 0, 0, 11},
        {"keyset by row", SCS_KEYSET, 0, 2, -1, Row, 1, 0, 12},
        {"index = rowset size", SCS_KEYSET, 0, 2, -1, Get, 3, ERR_INVALID_ARGUMENT_VALUE, 99},
        {"index = rowset size by row", SCS_STATIC, 0, 2, -1, Row, 3, ERR_INVALID_ARGUMENT_VALUE, 0},
        {"dynamic", SCS_DYNAMIC, 0, 2, -1, Get, 0, ERR_DRIVER_NOT_CAPABLE, 0},
        {"mixed", SCS_KEYSET, 5, 2, -1, Get, 0, ERR_DRIVER_NOT_CAPABLE, 0},
        {"forward-only", SCS_FORWARD_ONLY, 0, 2, -1, Get, 0, ERR_DRIVER_NOT_CAPABLE, 0},
        {"dynamic by row", SCS_DYNAMIC, 0, 2, -1, Row, 0, 0, 0},
        {"mixed by row", SCS_KEYSET, 5, 2, -1, Row, 0, 0, 0},
        {"forward-only by row", SCS_FORWARD_ONLY, 0, 0, -1, Row, 7, 0, 0},
        {"before the start", SCS_KEYSET, 0, SCS_POS_BEFORE_START, -1, Get, 0, ERR_INVALID_CURSOR_STATE, 0},
        {"whole rowset", SCS_KEYSET, 0, SCS_POS_WHOLE_ROWSET, -1, Get, 1, 0, 12},
        {"after the end", SCS_STATIC, 0, SCS_POS_AFTER_END, -1, Row, 0, ERR_INVALID_CURSOR_STATE, 0},
        {"row in error", SCS_KEYSET, 0, 2, 1, Get, 1, ERR_INVALID_CURSOR_POSITION, 0},
        {"row in error by row", SCS_STATIC, 0, 2, 2, Row, 2, ERR_INVALID_CURSOR_POSITION, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CursorFixture f(c.type, c.keysetSize, c.failedRow);
        f.cur.position = c.position;
        // 99 is no row's bookmark here. A case expecting 99 shows the call left *out alone, and
        // one expecting 0 shows it wrote 0.
        int32_t out = 99;
        EXPECT_EQ(c.call == Get ? CursorGetBookmark(&f.cur, c.index, &out) : CursorRowBookmark(&f.cur, c.index, &out),
                  c.rc);
        EXPECT_EQ(out, c.bookmark);
    }
    // A null out pointer is refused by both calls, even on a keyset cursor that would otherwise
    // answer.
    CursorFixture f(SCS_KEYSET);
    EXPECT_EQ(CursorGetBookmark(&f.cur, 0, nullptr), ERR_INVALID_ARGUMENT_VALUE);
    EXPECT_EQ(CursorRowBookmark(&f.cur, 0, nullptr), ERR_INVALID_ARGUMENT_VALUE);
    // Without a rowset no row has a status to vouch for it.
    CursorFreeRowset(&f.cur);
    EXPECT_EQ(f.cur.rowset, nullptr);
    int32_t out = 99;
    // With the rowset in place, this same call at position 2 on a keyset cursor would succeed.
    EXPECT_EQ(CursorGetBookmark(&f.cur, 0, &out), ERR_INVALID_CURSOR_POSITION);
}

// The fixture marks the second row failed with status 5. Any row outside 1 to 3, and a null
// rowset, read back as that same status.
TEST(ScsCursor, RowStatuses) {
    CursorFixture f(SCS_KEYSET, 0, 1);
    EXPECT_EQ(scs_GetRowStatus(f.cur.rowset, 1), 0);
    EXPECT_EQ(scs_GetRowStatus(f.cur.rowset, 2), 5);
    for (int32_t n : {0, -1, 4})
        EXPECT_EQ(scs_GetRowStatus(f.cur.rowset, n), 5) << n;
    EXPECT_EQ(scs_GetRowStatus(nullptr, 1), 5);
    scs_SetRowStatus(f.cur.rowset, 3, 2);
    EXPECT_EQ(scs_GetRowStatus(f.cur.rowset, 3), 2);
    scs_SetRowStatus(f.cur.rowset, 0, 2);  // nothing
    scs_SetRowStatus(f.cur.rowset, 4, 2);
    scs_SetRowStatus(nullptr, 1, 2);
    // rowStatus is a 0-based int16_t array, so row n sits at index n - 1. The writes to row 0, row
    // 4 and a null rowset left it alone, and only row 3's change shows.
    EXPECT_EQ(std::vector<int16_t>(f.cur.rowset->rowStatus, f.cur.rowset->rowStatus + 3),
              (std::vector<int16_t>{0, 5, 2}));
}

// ---- the agent information query ----

struct InfoAgent {
    // Codes answered as numbers, keyed by oa_InfoIntCode values rather than ODBC item numbers.
    std::map<uint32_t, int32_t> numbers;
    // Codes answered as text, keyed by oa_InfoTextCode values. A code present here is answered as
    // text even if it is also among the numbers.
    std::map<uint32_t, std::string> texts;
    // When non-zero, every call returns it right after recording the code.
    int failWith = 0;
    // Every code passed to the agent, in order, including calls that failed.
    std::vector<uint32_t> asked;
};
// The slot is a plain function pointer, so the agent's state is reached through this global, which
// SetUp sets and TearDown clears.
InfoAgent* g_info = nullptr;

// As the agent's slot 0: a number in 4 bytes, a text cut to the buffer with its full length.
int InfoGetProperty(uint32_t conn, uint32_t code, void* buf, int32_t bufLen, int32_t* outLen) {
    // 0x77 is the connection handle Ask passes, checked to show that the handle arrives unchanged.
    EXPECT_EQ(conn, 0x77u);
    g_info->asked.push_back(code);
    if (g_info->failWith != 0)
        return g_info->failWith;
    if (auto t = g_info->texts.find(code); t != g_info->texts.end()) {
        const std::string& text = t->second;
        // At most bufLen - 1 bytes are copied, plus a terminator. For example, "ABCD" into a
        // 4-byte buffer leaves "ABC", while *outLen still reports the full 4.
        if (buf != nullptr && bufLen > 0) {
            const size_t n = std::min(text.size(), static_cast<size_t>(bufLen) - 1);
            std::memcpy(buf, text.data(), n);
            static_cast<char*>(buf)[n] = '\0';
        }
        *outLen = static_cast<int32_t>(text.size());
        return 0;
    }
    auto n = g_info->numbers.find(code);
    // An unknown code reaches the library as this error.
    if (n == g_info->numbers.end())
        return ERR_DRIVER_DOES_NOT_SUPPORT_THIS_FUNCTION;
    // Numbers always go out as 4 bytes, so the agent must be given room for 4 even for the 2-byte
    // items the tests ask with.
    EXPECT_GE(bufLen, 4);
    std::memcpy(buf, &n->second, sizeof n->second);
    *outLen = 4;
    return 0;
}

class ScsAgentInfo : public ::testing::Test {
protected:
    // The agent's state and the op table are fixture members, so each test starts with an empty
    // agent and a table whose other slots are null.
    void SetUp() override {
        g_info = &agent;
        table.DRV_GetProperty = InfoGetProperty;
        holder.ops = &table;
    }
    void TearDown() override { g_info = nullptr; }
    // Every query goes through holder with connection 0x77, using the application's 16-bit buffer
    // length and output length.
    int Ask(uint16_t item, void* buf, int16_t len, int16_t* outLen) {
        return scs_AgentGetInfo(&holder, 0x77, item, buf, len, outLen);
    }
    InfoAgent agent;
    OA_OPTABLE table{};
    OA_OPHOLDER holder{};
};

// Each integer item at its ODBC width: nothing written beyond it.
TEST_F(ScsAgentInfo, IntegerItemsAtTheirWidths) {
    // item is the ODBC item number, and width is the number of bytes the query must write for it.
    struct Case {
        uint16_t item;
        int width;
    } cases[] = {{28, 2}, {85, 2}, {93, 2}, {99, 2}, {8, 4},  {26, 4}, {43, 4}, {44, 4},
                 {72, 4}, {78, 4}, {79, 4}, {80, 4}, {82, 4}, {83, 4}, {92, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // 0x12345678 differs in every byte, so a 2-byte item shows the number narrowed to 16 bits,
        // 0x5678.
        agent.numbers[oa_InfoIntCode(c.item)] = 0x12345678;
        std::array<unsigned char, 8> buf;
        // 0xAB marks bytes never written, and the loop below checks that none past the width
        // changed.
        buf.fill(0xAB);
        int16_t len = -1;
        ASSERT_EQ(Ask(c.item, buf.data(), static_cast<int16_t>(c.width), &len), 0);
        EXPECT_EQ(len, c.width);
        if (c.width == 2) {
            uint16_t v = 0;
            std::memcpy(&v, buf.data(), 2);
            EXPECT_EQ(v, 0x5678);
        } else {
            uint32_t v = 0;
            std::memcpy(&v, buf.data(), 4);
            EXPECT_EQ(v, 0x12345678u);
        }
        for (size_t i = static_cast<size_t>(c.width); i < buf.size(); ++i)
            EXPECT_EQ(buf[i], 0xAB) << "byte " << i;
        // A buffer shorter than the width is refused before the agent is asked.
        agent.asked.clear();
        EXPECT_EQ(Ask(c.item, buf.data(), static_cast<int16_t>(c.width - 1), &len), ERR_INVALID_ARGUMENT_VALUE);
        EXPECT_TRUE(agent.asked.empty());
    }
    // No buffer: the length alone.
    int16_t len = -1;
    EXPECT_EQ(Ask(28, nullptr, 2, &len), 0);
    EXPECT_EQ(len, 2);
}

TEST_F(ScsAgentInfo, TextItemsAreCutToTheBuffer) {
    agent.texts[oa_InfoTextCode(17)] = "ABCD";
    agent.texts[oa_InfoTextCode(29)] = "";
    agent.texts[oa_InfoTextCode(47)] = std::string(300, 'u');  // longer than a first read
    // rc is ERR_DATA_WAS_TRUNCATED whenever the text does not fit with its terminator, and also
    // whenever no buffer is given for a non-empty text. length is always the full text length. A
    // 257-byte buffer holds 256 of the 300 characters, and a 1-byte buffer only the terminator.
    struct Case {
        uint16_t item;
        bool withBuffer;
        int16_t bufLen;
        int rc;
        int16_t length;
        std::string text;  // what the buffer holds ("~" untouched)
    } cases[] = {
        {17, true, 4, ERR_DATA_WAS_TRUNCATED, 4, "ABC"},
        {17, true, 5, 0, 4, "ABCD"},
        {17, true, 1, ERR_DATA_WAS_TRUNCATED, 4, ""},
        {17, true, 0, ERR_DATA_WAS_TRUNCATED, 4, "~"},
        {17, false, 10, ERR_DATA_WAS_TRUNCATED, 4, "~"},
        {29, false, 0, 0, 0, "~"},
        {29, true, 2, 0, 0, ""},
        {47, true, 400, 0, 300, std::string(300, 'u')},
        {47, true, 257, ERR_DATA_WAS_TRUNCATED, 300, std::string(256, 'u')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.item << " into " << c.bufLen);
        // The buffer is 512 tildes with a final terminator, so reading it as a C string stays
        // inside it even when nothing was written.
        std::vector<char> buf(512, '~');
        buf.back() = '\0';
        int16_t len = -1;
        EXPECT_EQ(Ask(c.item, c.withBuffer ? buf.data() : nullptr, c.bufLen, &len), c.rc);
        EXPECT_EQ(len, c.length);
        // Whether the buffer is untouched is judged by its first byte only.
        if (c.text == "~")
            EXPECT_EQ(buf[0], '~');
        else
            EXPECT_EQ(std::string(buf.data()), c.text);
    }
}

// Items 12, 27 and 300 are refused before the agent is asked, so asked stays empty.
TEST_F(ScsAgentInfo, UnknownItemsAgentErrorsAndAMissingSlot) {
    int32_t v = 0;
    int16_t len = -1;
    for (uint16_t item : {uint16_t{12}, uint16_t{27}, uint16_t{300}})
        EXPECT_EQ(Ask(item, &v, 4, &len), ERR_OPTION_TYPE_OUT_OF_RANGE) << item;
    EXPECT_TRUE(agent.asked.empty());
    // An agent error passes through unchanged for a number item and a text item alike. Each call
    // asks the agent once, under its int or text code.
    agent.failWith = ERR_GENERAL_ERROR;
    EXPECT_EQ(Ask(82, &v, 4, &len), ERR_GENERAL_ERROR);
    char text[8];
    EXPECT_EQ(Ask(11, text, sizeof text, &len), ERR_GENERAL_ERROR);
    EXPECT_EQ(agent.asked, (std::vector<uint32_t>{oa_InfoIntCode(82), oa_InfoTextCode(11)}));
    // Without the property slot, or without a holder at all, the query answers not capable.
    table.DRV_GetProperty = nullptr;
    EXPECT_EQ(Ask(82, &v, 4, &len), ERR_DRIVER_NOT_CAPABLE);
    EXPECT_EQ(scs_AgentGetInfo(nullptr, 0x77, 82, &v, 4, &len), ERR_DRIVER_NOT_CAPABLE);
}

}  // namespace
