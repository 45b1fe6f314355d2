// Scroll positioning on the ODBC side's cursor record, driver/exec/scroll.h.
#include "driver/exec/scroll.h"

#include <algorithm>
#include <optional>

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

// A scroll request as it is worked out: the orientation (translated as the position
// asks), its offset, the target handed to the fetch and what the answer must say.
struct ScrollMove {
    uint16_t orientation;
    int32_t offset;
    bool forwardOnly;
    bool dynMix;  // a dynamic or mixed cursor: no rows are numbered
    // PRIOR from after the end of a result shorter than the rowset lands on row 1 with less
    // than a rowset behind it: the application hears that the rowset was clipped.
    bool priorFromEnd = false;
    int32_t target = 0;
    bool clipped = false;  // the rowset asked for began before row 1
};

// Whether the cursor takes the orientation: 0 or ERR_FETCH_TYPE_OUT_OF_RANGE, or the
// agent's code when its fetch directions cannot be asked.
int CheckOrientation(APP_CURSOR* cur, const ScrollMove& m) {
    if (m.forwardOnly && m.orientation != SQL_FETCH_NEXT)
        return ERR_FETCH_TYPE_OUT_OF_RANGE;
    if (cur->fetchDirections == 0) {
        // Asked once per statement; the caller's database lock serialises the agent call.
        uint32_t mask = 0;
        if (int rc = scs_AgentGetInfo(cur->agent, cur->agentConn, SQL_FETCH_DIRECTION, &mask, sizeof mask, nullptr);
            rc != 0)
            return rc;
        cur->fetchDirections = mask;
    }
    if ((cur->fetchDirections & DirectionBit(m.orientation)) == 0)
        return ERR_FETCH_TYPE_OUT_OF_RANGE;
    if (cur->rowsetStart == -1 && !m.forwardOnly && !m.dynMix && m.orientation != SQL_FETCH_FIRST &&
        m.orientation != SQL_FETCH_LAST && m.orientation != SQL_FETCH_ABSOLUTE && m.orientation != SQL_FETCH_BOOKMARK)
        return ERR_FETCH_TYPE_OUT_OF_RANGE;
    return 0;
}

// Translates the orientation from where the cursor stands (NEXT before the start is FIRST,
// PRIOR after the end LAST, ...). The result when the move ends here, with no fetch.
std::optional<int> TranslateOrientation(APP_CURSOR* cur, ScrollMove& m, uint32_t* rowsFetched) {
    const int32_t pos = cur->position;
    const int32_t offset = m.offset;
    switch (m.orientation) {
    case SQL_FETCH_NEXT:
        if (pos == SCS_POS_BEFORE_START)
            m.orientation = SQL_FETCH_FIRST;
        break;
    case SQL_FETCH_PRIOR:
        if (pos == SCS_POS_AFTER_END) {
            m.orientation = SQL_FETCH_LAST;
            m.priorFromEnd = true;
        }
        break;
    case SQL_FETCH_RELATIVE:
        if ((pos == SCS_POS_AFTER_END && offset < 0) || (pos == SCS_POS_BEFORE_START && offset > 0)) {
            if (m.dynMix)
                return ERR_FETCH_TYPE_OUT_OF_RANGE;
            m.orientation = SQL_FETCH_ABSOLUTE;
        } else if ((pos == SCS_POS_AFTER_END && offset > 0) || (pos == SCS_POS_BEFORE_START && offset < 0)) {
            *rowsFetched = 0;
            return ERR_NO_DATA_FOUND;
        }
        break;
    case SQL_FETCH_BOOKMARK:
        if (m.dynMix)
            return ERR_FETCH_TYPE_OUT_OF_RANGE;
        // The bookmark's row plus the offset, checked and summed by the caller.
        if (offset <= 0)
            return NoData(cur, SCS_POS_BEFORE_START, rowsFetched);
        m.orientation = SQL_FETCH_ABSOLUTE;
        break;
    case SQL_FETCH_ABSOLUTE:
        if (m.dynMix)
            return ERR_FETCH_TYPE_OUT_OF_RANGE;
        if (offset == 0)
            return NoData(cur, SCS_POS_BEFORE_START, rowsFetched);
        break;
    default:
        break;
    }
    return std::nullopt;
}

// The target the fetch is handed: the next rowset's start for a forward-only cursor, the
// offset for dynamic and mixed ones, else the new rowset start by the library's arithmetic
// (a rowset that would begin before row 1 is the first, clipped). The result when the
// move ends here, with no fetch.
std::optional<int> PlaceTarget(APP_CURSOR* cur, ScrollMove& m, uint32_t* rowsFetched) {
    if (m.forwardOnly) {
        m.target = Saturate32(static_cast<int64_t>(cur->rowsetStart) + cur->lastFetchRowsetSize);
        return std::nullopt;
    }
    if (m.dynMix) {
        m.target = m.offset;
        return std::nullopt;
    }
    const int32_t cls = scs_p_RowsetStart(m.orientation, m.offset, cur->rowsetStart, cur->rowCount, cur->rowsetSize,
                                          cur->lastFetchRowsetSize, &m.target);
    if (cls == SCS_CLASS_BEFORE_START)
        return NoData(cur, SCS_POS_BEFORE_START, rowsFetched);
    if (cls == SCS_CLASS_AFTER_END)
        return NoData(cur, SCS_POS_AFTER_END, rowsFetched);
    if (cls == SCS_CLASS_OVERLAPS_START) {
        m.target = 1;
        m.orientation = SQL_FETCH_FIRST;
        m.clipped = true;
    }
    return std::nullopt;
}

// Keeps what the fetch of the move answered rc: the position and the rowset start, or no
// data before the start or after the end.
int KeepFetched(APP_CURSOR* cur, const ScrollMove& m, int rc, uint32_t* rowsFetched) {
    if (rc == ERR_ATTEMPT_TO_FETCH_BEFORE_START_OF)
        return NoData(cur, SCS_POS_BEFORE_START, rowsFetched);
    // No rows at all: the cursor is past the end.
    if (rc == ERR_ATTEMPT_TO_FETCH_BEYOND_END_OF || rc == ERR_NO_DATA_FOUND)
        return NoData(cur, SCS_POS_AFTER_END, rowsFetched);
    if (rc != 0)
        return rc;
    cur->position = 1;
    cur->lastFetchRowsetSize = cur->rowsetSize;
    bool clipped = m.clipped;
    if (m.dynMix) {
        cur->rowsetStart = -1;
    } else if (m.target > 0 || m.forwardOnly) {
        cur->rowsetStart = m.target;
    } else if (cur->rowCount >= 0) {
        // A target counted from the end, resolved by the fetch now that the count is known:
        // the start the library served, so that NEXT and bookmarks go on from real rows.
        bool fromEndClipped = false;
        const int64_t first = scs_TargetFirstRow(m.target, cur->rowCount, cur->rowsetSize, &fromEndClipped);
        cur->rowsetStart = Saturate32(std::max<int64_t>(first, 1));
        clipped = clipped || fromEndClipped;
    } else {
        cur->rowsetStart = -1;  // no absolute numbering known: only absolute moves are allowed
    }
    if (m.priorFromEnd && cur->rowCount >= 0 && cur->rowCount < cur->rowsetSize)
        clipped = true;
    return clipped ? ERR_ATTEMPT_TO_FETCH_BEFORE_THE_RESULTSET : 0;
}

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

    ScrollMove m{orientation, offset, cur->cursorType == SCS_FORWARD_ONLY, IsDynamicOrMixed(cur)};
    if (int rc = CheckOrientation(cur, m); rc != 0)
        return rc;
    if (const std::optional<int> end = TranslateOrientation(cur, m, rowsFetched))
        return *end;
    if (const std::optional<int> end = PlaceTarget(cur, m, rowsFetched))
        return *end;
    cur->flags &= static_cast<uint16_t>(~SCS_ROWSET_SIZE_CHANGED);
    return KeepFetched(cur, m, CursorFetchRowset(cur, m.orientation, m.target, rowsFetched), rowsFetched);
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

