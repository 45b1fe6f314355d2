// Scroll positioning: the ODBC side's half of a scrollable fetch, on the statement's cursor
// record (STMT::cursor, driver/objects/cursor.h). It checks the orientation against the
// cursor type and the agent's fetch directions, works out the new rowset start of
// keyset-driven and static cursors (the arithmetic is the library's, scrs/scs_scroll.h),
// hands the request to the library's rowset fetch through the operation table (slot 41, or
// 36 without dynamic and mixed cursors), and keeps the position and the rowset the library
// hands back. The application's position lives here alone; the library's working record
// keeps where its own fetch stands (a mixed cursor's place in its window, say).
//
// Orientations are the ODBC ones (1 NEXT, 2 FIRST, 3 LAST, 4 PRIOR, 5 ABSOLUTE, 6 RELATIVE,
// 8 BOOKMARK); rows are numbered from 1. Results are internal codes: 0; ERR_NO_DATA_FOUND
// (IM907) no data; ERR_FETCH_TYPE_OUT_OF_RANGE (S1106) an orientation the cursor does not
// take; or a code passed on from the library or the agent.
#pragma once

#include <cstdint>

#include "driver/objects/cursor.h"

// Positions cur for the orientation and offset and fetches the rowset there. Assumes cur's
// holder, agent handles and sizes are set and the call holds the statement's connection.
// On success cur->rowset is the new rowset (the previous one freed), position 1 and rowset
// start the number of its first row (known from the row count the fetch reports once a
// target counted from the end is resolved); *rowsFetched the rows in it. The result is 0,
// or ERR_ATTEMPT_TO_FETCH_BEFORE_THE_RESULTSET (01S06) when the rowset asked for began
// before row 1 and the first rowset was fetched in its place (PRIOR, a backward RELATIVE, a
// negative ABSOLUTE): a success the caller reports with a warning. ERR_NO_DATA_FOUND with
// *rowsFetched 0, no rowset and the position before the start or after the end. Other
// failures leave the agent's messages on the agent statement for the caller to pull.
// Positions are worked out in 64 bits: no offset wraps past the end to the start or back.
int CursorScroll(APP_CURSOR* cur, uint16_t orientation, int32_t offset, uint32_t* rowsFetched);
// The call into the library's rowset fetch: slot 41 with the orientation when
// cur->hasDynMixCursors, else slot 36; the rowset goes to cur->rowset, the row count to
// cur->rowCount.
int CursorFetchRowset(APP_CURSOR* cur, uint16_t orientation, int32_t target, uint32_t* rowsFetched);
