// The cursor record of the ODBC side and its accessors.
//
// APP_CURSOR lives in two places: in each connection (the defaults of the statement
// attributes that govern cursors, set up by CursorInit) and in each statement (set up
// from the connection's by CursorInitFromConn), where it is the one owner of the
// application's position: the rowset start and the current row, the current rowset handed
// back by the cursor library and the application's row-status array. The positioning that
// moves it is driver/exec/scroll.h; the cursor library reads none of it.
//
// Results are internal codes (rows of util/errcode.h), 0 for success.
#pragma once

#include <cstdint>

#include "drv_pro9/oa_optable.h"
#include "scrs/scs_cursor.h"

struct DS_ROWSET;

struct APP_CURSOR {
    // Statement attributes that govern cursors.
    int32_t rowsetSize = 1;
    int32_t keysetSize = 0;             // 0: keyset over the whole result; n: mixed cursor
    int32_t rowCount = -1;              // rows in the result or keyset; -1 unknown
    int32_t cursorType = SCS_FORWARD_ONLY;
    int32_t requestedType = SCS_FORWARD_ONLY;          // given back at the next preparation
    int32_t concurrency = SCS_READ_ONLY;
    int32_t requestedConcurrency = SCS_READ_ONLY;
    int32_t simulateCursor = 0;         // SQL_SIMULATE_CURSOR
    int32_t useBookmarks = 0;           // SQL_USE_BOOKMARKS
    int32_t retrieveData = 1;           // SQL_RETRIEVE_DATA
    uint32_t agentConn = 0;
    uint32_t agentStmt = 0;
    int32_t position = SCS_POS_BEFORE_START;
    int32_t rowsetStart = 0;            // number (from 1) of the current rowset's first row
    const OA_OPHOLDER* agent = nullptr; // the holder the library reaches the agent through
    void* owner = nullptr;              // the record that embeds this one
    int32_t comparedColumns = 1;        // driver option 1050: 1 every column, 2 the select list
    uint32_t keyRequest1052 = 0;        // driver options 1052 and 1054
    uint32_t keyRequest1054 = 0;
    uint32_t rowVersioning = 0;
    uint16_t flags = 0;                 // SCS_* bits
    // The statement's instance only.
    DS_ROWSET* rowset = nullptr;        // the current rowset (owned)
    uint16_t* appRowStatus = nullptr;   // the application's row-status array
    // While SQLBulkOperations(SQL_ADD) runs: the row-status array it writes (the IRD's, as
    // set now, whether or not a fetch gave one), in place of appRowStatus.
    uint16_t* bulkRowStatus = nullptr;
    uint32_t setPosRow = 0;             // row of the pending positioned operation
    uint16_t setPosOperation = 0;
    uint32_t fetchDirections = 0;       // SQLGetInfo 8, asked once; 0 not yet
    int32_t lastFetchRowsetSize = 1;    // rowset size of the current rowset
    int32_t hasDynMixCursors = 0;       // the connection's cn_hasDynMixCurs: fetch through slot 41
};

// Base defaults (above), the two handles, the holder and the owner, which may be 0 and
// null (a connection's defaults record). 0.
int CursorInit(APP_CURSOR* cur, uint32_t agentStmt, uint32_t agentConn, const OA_OPHOLDER* holder, void* owner);
// CursorInit, then no rowset, row-status array or fetch directions, and from the
// connection's record (when given) the concurrency, cursor type, keyset size,
// retrieve-data, rowset size, simulate-cursor and use-bookmarks values. 0.
int CursorInitFromConn(APP_CURSOR* cur, uint32_t agentStmt, uint32_t agentConn, const OA_OPHOLDER* holder,
                       void* owner, const APP_CURSOR* connDefaults);

// scs_SetPositionWithin on the record, bounded by its rowset size.
int CursorSetPosition(APP_CURSOR* cur, int32_t value);
// Row count unknown, position before the start (rowset start 0), no bulk add running.
void CursorReset(APP_CURSOR* cur);
// Frees the current rowset and nulls it.
void CursorFreeRowset(APP_CURSOR* cur);

// The bookmark of row index (0-based within the rowset): ERR_INVALID_ARGUMENT_VALUE (S1009)
// without an out or for an index not below the rowset size; ERR_INVALID_CURSOR_STATE
// (24000) before the start or after the end; a pure keyset or static cursor answers
// CursorRowBookmark; any other type ERR_DRIVER_NOT_CAPABLE (S1C00).
int CursorGetBookmark(const APP_CURSOR* cur, uint32_t rowIndex, int32_t* out);
// 0 with bookmark 0 for forward-only, dynamic and mixed cursors; ERR_INVALID_ARGUMENT_VALUE
// for a null out or an index not below the rowset size; ERR_INVALID_CURSOR_STATE without a
// position; ERR_INVALID_CURSOR_POSITION (S1109) when the row's status is SQL_ROW_ERROR;
// else rowset start + index.
int CursorRowBookmark(const APP_CURSOR* cur, uint32_t rowIndex, int32_t* out);
