// Scroll positioning on the ODBC side's cursor record, driver/exec/scroll.h.
#include "driver/exec/scroll.h"

#include <algorithm>

#include <sql.h>
#include <sqlext.h>

#include "driver/objects/conn.h"  // CallSlot
#include "scrs/scs_cursor.h"
#include "scrs/scs_scroll.h"
#include "util/dsrow.h"
#include "util/errcode.h"

namespace {

// The orientation's SQL_FETCH_DIRECTION bit; 0 for an orientation no cursor takes.
uint32_t DirectionBit(uint16_t orientation) {
    if ((orientation >= SQL_FETCH_NEXT && orientation <= SQL_FETCH_RELATIVE) || orientation == SQL_FETCH_BOOKMARK)
        return 1u << (orientation - 1);
    return 0;
}

bool IsDynamicOrMixed(const APP_CURSOR* cur) {
    return cur->cursorType == SCS_DYNAMIC || (cur->cursorType == SCS_KEYSET && cur->keysetSize > 0);
}

// No rows and no rowset, and the position (and rowset start) before the start or after
// the end.
int NoData(APP_CURSOR* cur, int32_t position, uint32_t* rowsFetched) {
    *rowsFetched = 0;
    CursorFreeRowset(cur);
    CursorSetPosition(cur, position);
    return ERR_NO_DATA_FOUND;
}

int32_t Saturate32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

int CursorScroll(APP_CURSOR* cur, uint16_t orientation, int32_t offset, uint32_t* rowsFetched) {
    uint32_t localRows = 0;
    if (rowsFetched == nullptr)
        rowsFetched = &localRows;
    *rowsFetched = 0;
    CursorFreeRowset(cur);
    // The attribute setter saved the size of the current rowset in lastFetchRowsetSize when
    // it changed the size: NEXT moves by the rows the application has seen.
    if ((cur->flags & SCS_ROWSET_SIZE_CHANGED) == 0)
        cur->lastFetchRowsetSize = cur->rowsetSize;

    const bool forwardOnly = cur->cursorType == SCS_FORWARD_ONLY;
    const bool dynMix = IsDynamicOrMixed(cur);
    if (forwardOnly && orientation != SQL_FETCH_NEXT)
        return ERR_FETCH_TYPE_OUT_OF_RANGE;
    if (cur->fetchDirections == 0) {
        // Asked once per statement; the caller's database lock serialises the agent call.
        uint32_t mask = 0;
        if (int rc = scs_AgentGetInfo(cur->agent, cur->agentConn, SQL_FETCH_DIRECTION, &mask, sizeof mask, nullptr);
            rc != 0)
            return rc;
        cur->fetchDirections = mask;
    }
    if ((cur->fetchDirections & DirectionBit(orientation)) == 0)
        return ERR_FETCH_TYPE_OUT_OF_RANGE;
    if (cur->rowsetStart == -1 && !forwardOnly && !dynMix && orientation != SQL_FETCH_FIRST &&
        orientation != SQL_FETCH_LAST && orientation != SQL_FETCH_ABSOLUTE && orientation != SQL_FETCH_BOOKMARK)
        return ERR_FETCH_TYPE_OUT_OF_RANGE;

    const int32_t pos = cur->position;
    // PRIOR from after the end of a result shorter than the rowset lands on row 1 with less
    // than a rowset behind it: the application hears that the rowset was clipped.
    bool priorFromEnd = false;
    switch (orientation) {
    case SQL_FETCH_NEXT:
        if (pos == SCS_POS_BEFORE_START)
            orientation = SQL_FETCH_FIRST;
        break;
    case SQL_FETCH_PRIOR:
        if (pos == SCS_POS_AFTER_END) {
            orientation = SQL_FETCH_LAST;
            priorFromEnd = true;
        }
        break;
    case SQL_FETCH_RELATIVE:
        if ((pos == SCS_POS_AFTER_END && offset < 0) || (pos == SCS_POS_BEFORE_START && offset > 0)) {
            if (dynMix)
                return ERR_FETCH_TYPE_OUT_OF_RANGE;
            orientation = SQL_FETCH_ABSOLUTE;
        } else if ((pos == SCS_POS_AFTER_END && offset > 0) || (pos == SCS_POS_BEFORE_START && offset < 0)) {
            *rowsFetched = 0;
            return ERR_NO_DATA_FOUND;
        }
        break;
    case SQL_FETCH_BOOKMARK:
        if (dynMix)
            return ERR_FETCH_TYPE_OUT_OF_RANGE;
        // The bookmark's row plus the offset, checked and summed by the caller.
        if (offset <= 0)
            return NoData(cur, SCS_POS_BEFORE_START, rowsFetched);
        orientation = SQL_FETCH_ABSOLUTE;
        break;
    case SQL_FETCH_ABSOLUTE:
        if (dynMix)
            return ERR_FETCH_TYPE_OUT_OF_RANGE;
        if (offset == 0)
            return NoData(cur, SCS_POS_BEFORE_START, rowsFetched);
        break;
    default:
        break;
    }

    int32_t target = 0;
    bool clipped = false;
    if (forwardOnly) {
        target = Saturate32(static_cast<int64_t>(cur->rowsetStart) + cur->lastFetchRowsetSize);
    } else if (dynMix) {
        target = offset;
    } else {
        const int32_t cls = scs_p_RowsetStart(orientation, offset, cur->rowsetStart, cur->rowCount, cur->rowsetSize,
                                              cur->lastFetchRowsetSize, &target);
        if (cls == SCS_CLASS_BEFORE_START)
            return NoData(cur, SCS_POS_BEFORE_START, rowsFetched);
        if (cls == SCS_CLASS_AFTER_END)
            return NoData(cur, SCS_POS_AFTER_END, rowsFetched);
        if (cls == SCS_CLASS_OVERLAPS_START) {
            target = 1;
            orientation = SQL_FETCH_FIRST;
            clipped = true;
        }
    }
    cur->flags &= static_cast<uint16_t>(~SCS_ROWSET_SIZE_CHANGED);

    const int rc = CursorFetchRowset(cur, orientation, target, rowsFetched);
    if (rc == ERR_ATTEMPT_TO_FETCH_BEFORE_START_OF)
        return NoData(cur, SCS_POS_BEFORE_START, rowsFetched);
    // No rows at all: the cursor is past the end.
    if (rc == ERR_ATTEMPT_TO_FETCH_BEYOND_END_OF || rc == ERR_NO_DATA_FOUND)
        return NoData(cur, SCS_POS_AFTER_END, rowsFetched);
    if (rc != 0)
        return rc;
    cur->position = 1;
    cur->lastFetchRowsetSize = cur->rowsetSize;
    if (dynMix) {
        cur->rowsetStart = -1;
    } else if (target > 0 || forwardOnly) {
        cur->rowsetStart = target;
    } else if (cur->rowCount >= 0) {
        // A target counted from the end, resolved by the fetch now that the count is known:
        // the start the library served, so that NEXT and bookmarks go on from real rows.
        bool fromEndClipped = false;
        const int64_t first = scs_TargetFirstRow(target, cur->rowCount, cur->rowsetSize, &fromEndClipped);
        cur->rowsetStart = Saturate32(std::max<int64_t>(first, 1));
        clipped = clipped || fromEndClipped;
    } else {
        cur->rowsetStart = -1;  // no absolute numbering known: only absolute moves are allowed
    }
    if (priorFromEnd && cur->rowCount >= 0 && cur->rowCount < cur->rowsetSize)
        clipped = true;
    return clipped ? ERR_ATTEMPT_TO_FETCH_BEFORE_THE_RESULTSET : 0;
}

int CursorFetchRowset(APP_CURSOR* cur, uint16_t orientation, int32_t target, uint32_t* rowsFetched) {
    uint32_t localRows = 0;
    if (rowsFetched == nullptr)
        rowsFetched = &localRows;
    *rowsFetched = 0;
    const OA_OPTABLE* ops = cur->agent != nullptr ? cur->agent->ops : nullptr;
    if (cur->hasDynMixCursors != 0)
        return CallSlot(ops, &OA_OPTABLE::DRV_ExtendedFetch, cur->agentStmt, &cur->rowset, target, rowsFetched,
                        &cur->rowCount, static_cast<int16_t>(orientation));
    return CallSlot(ops, &OA_OPTABLE::DRV_ScrollFetch, cur->agentStmt, &cur->rowset, target, rowsFetched,
                    &cur->rowCount);
}

