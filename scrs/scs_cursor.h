// What the cursor library and the ODBC side share about cursors: the cursor types,
// concurrency values, positions and flag bits, the position rule, the bookmark check, row
// statuses of a rowset and the agent information query.
//
// The ODBC side keeps the application's cursor (APP_CURSOR, driver/objects/cursor.h); the
// library's working record of an agent statement (SCS_STMT, scrs/scs_stmt.h) keeps where
// its own fetch stands and reads the attributes where the agent keeps them (OA_CURSOROPTS,
// drv_pro9/oa_services.h).
//
// Results are internal codes (rows of util/errcode.h), 0 for success.
#pragma once

#include <cstdint>

#include "drv_pro9/oa_optable.h"

struct DS_ROWSET;

// Cursor types and concurrency values (the ODBC values).
constexpr int32_t SCS_FORWARD_ONLY = 0;
constexpr int32_t SCS_KEYSET = 1;   // mixed when the keyset size is above 0
constexpr int32_t SCS_DYNAMIC = 2;
constexpr int32_t SCS_STATIC = 3;
constexpr int32_t SCS_READ_ONLY = 1;
constexpr int32_t SCS_LOCK = 2;
constexpr int32_t SCS_ROWVER = 3;
constexpr int32_t SCS_VALUES = 4;

// Position values: before the start, after the end, the whole rowset (a positioned
// operation on every row); n >= 1 is the current row within the rowset.
constexpr int32_t SCS_POS_BEFORE_START = 0;
constexpr int32_t SCS_POS_AFTER_END = -3;
constexpr int32_t SCS_POS_WHOLE_ROWSET = -2;

// Bits of APP_CURSOR::flags (driver/objects/cursor.h) and SCS_STMT::flags.
constexpr uint16_t SCS_ROWSET_SIZE_CHANGED = 0x0001;  // since the key query was built / last fetch
constexpr uint16_t SCS_KEY_ORDER_ADDED = 0x0002;
constexpr uint16_t SCS_KEY_QUERY_PREPARED = 0x0004;
constexpr uint16_t SCS_PARAMS_KEPT = 0x0008;          // parameter values kept and joined to re-runs
constexpr uint16_t SCS_TYPE_SET = 0x0040;             // cursor type set since the last preparation
constexpr uint16_t SCS_RESULT_CACHED = 0x0080;        // a static cursor's cache is full
constexpr uint16_t SCS_KEYSET_SIZE_SET = 0x0100;
constexpr uint16_t SCS_ANALYSED = 0x0200;
constexpr uint16_t SCS_CLOSED = 0x0400;               // the next execute prepares the text again
// The cursor type or concurrency was changed (by the library, or by the agent at
// prepare): the next preparation gives the requested values back first.
constexpr uint16_t SCS_ATTRS_CHANGED = 0x0800;
constexpr uint16_t SCS_SELECT_REWRITTEN = 0x1000;     // select list rewritten with key columns
constexpr uint16_t SCS_THROUGH_LIBRARY = 0x8000;      // prepared or executed through the library

// 0 or -3: rowset start and position := value; -2: position := -2; any other value below 0, or
// above rowsetSize, gives ERR_ROW_VALUE_OUT_OF_RANGE (S1107) and changes nothing; else
// position := value.
int scs_SetPositionWithin(int32_t* position, int32_t* rowsetStart, int32_t rowsetSize, int32_t value);
// Whether a bookmark names a row of the rowset fetched at rowsetStart (from 1) with
// rowsetRows rows, in 64 bits: bookmarks are row numbers of the result. False without a
// rowset (a start below 1). The rows are those of the rowset fetched, not the rowset size
// set since, which for SQLBulkOperations counts the bookmarks.
bool scs_BookmarkInRowset(int64_t bookmark, int32_t rowsetStart, int32_t rowsetRows);
// Entry n-1 of the rowset's statuses; SQL_ROW_ERROR (5) without a rowset or for n < 1.
int16_t scs_GetRowStatus(const DS_ROWSET* rowset, int32_t n);
// Entry n-1 := value; nothing without a rowset or for n < 1.
void scs_SetRowStatus(DS_ROWSET* rowset, int32_t n, int16_t value);

// An ODBC information item from the agent, through the holder's slot 0. Integer items are
// asked as oa_InfoIntCode(item) and answered at their ODBC width (16 bits for 28, 85, 93 and
// 99, 32 bits for 8, 26, 43, 44, 72, 78, 79, 80, 82, 83, 92): a buffer length below that width
// gives 21 without asking. Text items (11, 17, 29, 47) as oa_InfoTextCode(item), read whole:
// cut to the buffer with a NUL, the full length out (at most 32767) and ERR_DATA_WAS_TRUNCATED
// (01004) when it does not fit (a null buffer or a length of 0 takes nothing). Other items
// ERR_OPTION_TYPE_OUT_OF_RANGE (S1092); no table or slot 43; an agent error is answered
// unchanged.
int scs_AgentGetInfo(const OA_OPHOLDER* holder, uint32_t agentConn, uint16_t info, void* buf, int16_t bufLen,
                     int16_t* outLen);
