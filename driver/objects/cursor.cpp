// The ODBC side's cursor record: set-up, position and bookmarks, driver/objects/cursor.h.
#include "driver/objects/cursor.h"

#include <algorithm>

#include "util/dsrow.h"
#include "util/errcode.h"

namespace {

constexpr int16_t kRowError = 5;  // SQL_ROW_ERROR

// The whole rowset (a positioned operation on every row) still holds its rows: their
// bookmarks stay readable, so that a refresh of every row can hand them back.
bool NoCurrentRow(int32_t position) {
    return position == SCS_POS_BEFORE_START || position == SCS_POS_AFTER_END;
}

// A keyset cursor whose keyset size is 0 counts here like a static cursor for bookmarks; one with
// a positive keyset size gives none.
bool IsPureKeyset(const APP_CURSOR* cur) { return cur->cursorType == SCS_KEYSET && cur->keysetSize == 0; }

}  // namespace

// Value-initialises every field, so nothing from an earlier use of the record survives, then
// stores the statement, connection, holder and owner; it always returns 0.
int CursorInit(APP_CURSOR* cur, uint32_t agentStmt, uint32_t agentConn, const OA_OPHOLDER* holder, void* owner) {
    *cur = APP_CURSOR{};
    cur->agentStmt = agentStmt;
    cur->agentConn = agentConn;
    cur->agent = holder;
    cur->owner = owner;
    return 0;
}

// With connDefaults null the cursor keeps CursorInit's defaults; otherwise it copies the
// connection's cursor attributes, and the requested type, requested concurrency and last fetch
// rowset size start equal to the copied values.
int CursorInitFromConn(APP_CURSOR* cur, uint32_t agentStmt, uint32_t agentConn, const OA_OPHOLDER* holder,
                       void* owner, const APP_CURSOR* connDefaults) {
    CursorInit(cur, agentStmt, agentConn, holder, owner);
    if (connDefaults != nullptr) {
        cur->concurrency = connDefaults->concurrency;
        cur->cursorType = connDefaults->cursorType;
        cur->keysetSize = connDefaults->keysetSize;
        cur->retrieveData = connDefaults->retrieveData;
        cur->rowsetSize = connDefaults->rowsetSize;
        cur->simulateCursor = connDefaults->simulateCursor;
        cur->useBookmarks = connDefaults->useBookmarks;
        cur->hasDynMixCursors = connDefaults->hasDynMixCursors;
        cur->requestedType = cur->cursorType;
        cur->requestedConcurrency = cur->concurrency;
        cur->lastFetchRowsetSize = cur->rowsetSize;
    }
    return 0;
}

int CursorSetPosition(APP_CURSOR* cur, int32_t value) {
    return scs_SetPositionWithin(&cur->position, &cur->rowsetStart, cur->rowsetSize, value);
}

void CursorReset(APP_CURSOR* cur) {
    cur->rowCount = -1;
    cur->bulkRowStatus = nullptr;
    CursorSetPosition(cur, SCS_POS_BEFORE_START);
}

void CursorFreeRowset(APP_CURSOR* cur) { ds_RowsetFree(&cur->rowset); }

// The argument checks come first, so *out is left untouched when they fail: with rowsetSize 10,
// rowIndex 10 gives ERR_INVALID_ARGUMENT_VALUE.
int CursorGetBookmark(const APP_CURSOR* cur, uint32_t rowIndex, int32_t* out) {
    if (out == nullptr || rowIndex >= static_cast<uint32_t>(cur->rowsetSize))
        return ERR_INVALID_ARGUMENT_VALUE;
    *out = 0;
    if (NoCurrentRow(cur->position))
        return ERR_INVALID_CURSOR_STATE;
    if (IsPureKeyset(cur) || cur->cursorType == SCS_STATIC)
        return CursorRowBookmark(cur, rowIndex, out);
    // Forward-only, dynamic and sized-keyset cursors are refused here, while CursorRowBookmark
    // answers them with 0.
    return ERR_DRIVER_NOT_CAPABLE;
}

// The bookmark is the rowset's start plus the row index: with rowsetStart 21 and rowIndex 3 it is
// 24.
int CursorRowBookmark(const APP_CURSOR* cur, uint32_t rowIndex, int32_t* out) {
    if (out == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    *out = 0;
    // These cursor types carry no bookmarks, so the call succeeds and *out stays 0.
    if (cur->cursorType == SCS_FORWARD_ONLY || cur->cursorType == SCS_DYNAMIC ||
        (cur->cursorType == SCS_KEYSET && cur->keysetSize > 0))
        return 0;
    if (rowIndex >= static_cast<uint32_t>(cur->rowsetSize))
        return ERR_INVALID_ARGUMENT_VALUE;
    if (NoCurrentRow(cur->position))
        return ERR_INVALID_CURSOR_STATE;
    // The rowset holds the rows fetched: a row past them is no row, not a row in error.
    const bool held = cur->rowset == nullptr || rowIndex < static_cast<uint32_t>(std::max(cur->rowset->rowCount, 0));
    // Row statuses are counted from 1, so rowIndex 0 asks for status 1.
    if (held && scs_GetRowStatus(cur->rowset, static_cast<int32_t>(rowIndex) + 1) == kRowError)
        return ERR_INVALID_CURSOR_POSITION;
    *out = cur->rowsetStart + static_cast<int32_t>(rowIndex);
    return 0;
}
