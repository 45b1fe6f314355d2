// The rowset arithmetic and the rowset fetch by cursor type on the library's working record,
// scrs/scs_scroll.h.
#include "scrs/scs_scroll.h"

#include <sqlext.h>

#include <algorithm>
#include <cassert>

#include "scrs/scs_cursor.h"
#include "scrs/ks_keyset.h"
#include "scrs/rvc_rowver.h"
#include "scrs/scs_stmt.h"
#include "scrs/ss_result.h"
#include "util/dataset.h"
#include "util/dsrow.h"
#include "util/errcode.h"
#include "util/log.h"

namespace {

int32_t Saturate32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

int32_t scs_p_RowsetClass(int64_t rowsetStart, int64_t newStart, int32_t rowsetSize, int32_t rowCount) {
    if (rowCount >= 0) {
        if (newStart > rowCount)
            return SCS_CLASS_AFTER_END;
        if (newStart > static_cast<int64_t>(rowCount) - rowsetSize + 1)
            return SCS_CLASS_LAST_PARTIAL;
    } else if (newStart > rowsetStart) {
        return SCS_CLASS_FORWARD;
    }
    if (newStart <= 1 - static_cast<int64_t>(rowsetSize))
        return SCS_CLASS_BEFORE_START;
    if (newStart < 1)
        return SCS_CLASS_OVERLAPS_START;
    return SCS_CLASS_INSIDE;
}

namespace {

// A move back by `back` rows that ends before row 1: the first rowset when the move is no
// longer than a rowset and did not start from the first rowset; else nothing (before the
// start).
int32_t BackOverTheStart(bool fromFirstRowset, int64_t back, int32_t rowsetSize) {
    return fromFirstRowset || back > rowsetSize ? SCS_CLASS_BEFORE_START : SCS_CLASS_OVERLAPS_START;
}

}  // namespace

int32_t scs_p_RowsetStart(uint16_t orientation, int32_t offset, int32_t rowsetStart, int32_t rowCount,
                          int32_t rowsetSize, int32_t lastRowsetSize, int32_t* target) {
    // 64 bits throughout: a start plus an offset of 2^31 - 1 must not wrap.
    const int64_t n = rowCount;
    const int64_t r = rowsetSize;
    const int64_t v = offset;
    const int64_t s = rowsetStart == SCS_POS_AFTER_END && rowCount >= 0 ? n + 1 : rowsetStart;
    int64_t next = 0;
    int32_t cls = SCS_CLASS_FORWARD;
    switch (orientation) {
    case SQL_FETCH_NEXT:
        next = s + lastRowsetSize;
        cls = scs_p_RowsetClass(s, next, rowsetSize, rowCount);
        break;
    case SQL_FETCH_FIRST:
        next = 1;
        cls = SCS_CLASS_INSIDE;
        break;
    case SQL_FETCH_LAST:
        // A rowset larger than the result starts at row 1, not before it.
        next = rowCount < 0 ? 0 : std::max<int64_t>(n - r + 1, 1);
        cls = SCS_CLASS_INSIDE;
        break;
    case SQL_FETCH_PRIOR:
        next = s - r;
        cls = next < 1 ? BackOverTheStart(s <= 1, r, rowsetSize) : scs_p_RowsetClass(s, next, rowsetSize, rowCount);
        break;
    case SQL_FETCH_ABSOLUTE:
        if (v == 0) {
            next = 0;
            cls = SCS_CLASS_BEFORE_START;
        } else if (v > 0) {
            next = v;
            cls = scs_p_RowsetClass(s, next, rowsetSize, rowCount);
        } else if (rowCount < 0) {
            next = v;
            cls = SCS_CLASS_FORWARD;
        } else {
            next = n + v + 1;
            // Counted from the end: only the distance counts, not where the cursor was.
            cls = next < 1 ? BackOverTheStart(false, -v, rowsetSize)
                           : scs_p_RowsetClass(s, next, rowsetSize, rowCount);
        }
        break;
    case SQL_FETCH_RELATIVE:
        next = s + v;
        cls = next < 1 ? BackOverTheStart(s <= 1, -v, rowsetSize) : scs_p_RowsetClass(s, next, rowsetSize, rowCount);
        break;
    default:
        break;
    }
    *target = Saturate32(next);
    return cls;
}

int64_t scs_TargetFirstRow(int64_t target, int64_t n, int64_t r, bool* clipped) {
    *clipped = false;
    if (target >= 1)
        return target;
    if (target == 0)
        return std::max<int64_t>(n - r, 0) + 1;
    const int64_t first = n + target + 1;
    if (first >= 1 || -target > r)
        return first;
    *clipped = true;
    return 1;
}

int32_t scs_p_RowsetSize(const SCS_STMT* cur) {
    assert(cur->opts != nullptr);  // set for the record's lifetime by its initialisation
    return std::max(cur->opts->rowsetSize, 1);
}

int scs_p_HoldRows(DS_ROWSET* rowset, int64_t rows) {
    return ds_RowsetAllocContents(rowset, static_cast<int32_t>(std::clamp<int64_t>(rows, 1, INT32_MAX)));
}

int scs_p_FillStatic(SCS_STMT* cur) {
    if ((cur->flags & SCS_RESULT_CACHED) != 0)
        return 0;
    if (cur->staticResult == nullptr) {
        SS_RESULT* made = nullptr;
        if (int rc = SS_Alloc(&made); rc != 0)
            return rc;
        cur->staticResult.reset(made);
    }
    int32_t rows = -1;
    // A cursor that writes rows back reads its keys with its rows, from a query of its own.
    const bool withKeys = KS_StaticWithKeys(cur);
    const int filled = withKeys ? KS_FillStaticWithKeys(cur, &rows)
                                : SS_GetRsltSet(cur->staticResult.get(), cur->agent->ops, cur->agentStmt, &rows);
    if (int rc = filled; rc != 0) {
        // A part of the result is no result: nothing is counted or served from it.
        SS_Close(cur->staticResult.get());
        cur->rowCount = -1;
        scs_CollectAuxErrors(cur);
        return rc;
    }
    cur->rowCount = rows;
    cur->rowsetStart = 0;
    cur->position = SCS_POS_BEFORE_START;
    // The snapshot is complete: the server cursor goes, through the agent's own close so
    // that the statement is not marked closed (a lock cursor keeps its locks open).
    if (cur->opts->concurrency != SCS_LOCK || withKeys) {
        if (int rc = cur->agent->ops->DRV_CloseCursor(cur->agentStmt); rc != 0) {
            scs_CollectAuxErrors(cur);
            return rc;
        }
    }
    cur->flags |= SCS_RESULT_CACHED;
    return 0;
}

int scs_p_StartRow(SCS_STMT* cur, int32_t row, int32_t r, int32_t* startOut) {
    const int64_t n = cur->rowCount;
    bool clipped = false;
    const int64_t a = scs_TargetFirstRow(row, n, r, &clipped) - 1;
    if (a < 0) {
        scs_SetPositionWithin(&cur->position, &cur->rowsetStart, r, SCS_POS_BEFORE_START);
        return ERR_ATTEMPT_TO_FETCH_BEFORE_START_OF;
    }
    if (a > n - 1) {
        scs_SetPositionWithin(&cur->position, &cur->rowsetStart, r, SCS_POS_AFTER_END);
        return ERR_ATTEMPT_TO_FETCH_BEYOND_END_OF;
    }
    *startOut = static_cast<int32_t>(a);
    cur->rowsetStart = static_cast<int32_t>(a + 1);
    cur->rowsetRows = r;
    return 0;
}

int scs_p_StaticFetch(SCS_STMT* cur, DS_ROWSET* rowset, int32_t row, int32_t size) {
    if (int rc = scs_p_FillStatic(cur); rc != 0)
        return rc;
    const int32_t r = size > 0 ? size : scs_p_RowsetSize(cur);
    int32_t a = 0;
    if (int rc = scs_p_StartRow(cur, row, r, &a); rc != 0)
        return rc;
    // The rows there are from a, not the size: a size far beyond the result costs nothing.
    if (int rc = scs_p_HoldRows(rowset, std::min<int64_t>(r, static_cast<int64_t>(cur->rowCount) - a)); rc != 0)
        return rc;
    if (int rc = SS_FetchRowset(cur->staticResult.get(), a, rowset->rowCount, &rowset->rows); rc != 0)
        return rc;
    if (int rc = KS_TakeHiddenColumns(cur, rowset->rows); rc != 0)
        return rc;
    const int32_t got = rowset->rows != nullptr ? rowset->rows->rowsUsed : 0;
    std::vector<int16_t>* kept = cur->hiddenCols != 0 && cur->keyset != nullptr ? &cur->keyset->rowStatus : nullptr;
    for (int32_t i = 0; i < got && i < rowset->rowCount; ++i) {
        // A snapshot row keeps its deletion by the cursor; its own update and a failed
        // operation are in the past once it is fetched again, so the row can be worked on.
        const size_t k = static_cast<size_t>(a + i);
        int16_t status = SQL_ROW_SUCCESS;
        if (kept != nullptr && k < kept->size()) {
            int16_t& held = (*kept)[k];
            if (held == KS_ROW_UPDATED || held == KS_ROW_ERROR)
                held = SQL_ROW_SUCCESS;
            status = held;
        }
        rowset->rowStatus[i] = status;
    }
    if (cur->opts->concurrency == SCS_LOCK && kept != nullptr) {
        if (int rc = scs_p_LockRows(cur, a, got); rc != 0)
            return rc;
    }
    // The block fetch cuts the agent's values to statement option 3; the copy cuts its own,
    // so both roads hand out the same values.
    const int32_t max = cur->maxLength != nullptr ? *cur->maxLength : 0;
    if (max > 0 && rowset->rows != nullptr)
        return ds_ApplyMaxLength(rowset->rows, static_cast<uint32_t>(max));
    return 0;
}

// ---- Dynamic and mixed cursors ------------------------------------------------------------

namespace {

// Reads the rowset of up to r rows at window row a (from 0), sized by the keys the window
// holds from there: the rowset's place in the window follows.
int ReadWindowRowset(SCS_STMT* cur, DS_ROWSET* rowset, int32_t r, int32_t a, int32_t* liveRows) {
    // Callers place the rowset inside the window they hold: a move past it is their error.
    assert(r >= 1);
    assert(a >= 0 && a < KS_WindowRows(cur));
    if (int rc = scs_p_HoldRows(rowset, std::min<int64_t>(r, static_cast<int64_t>(KS_WindowRows(cur)) - a)); rc != 0)
        return rc;
    cur->rowsetStart = a + 1;
    cur->rowsetRows = r;
    return KS_ReadRowsetAt(cur, rowset, a, liveRows);
}

int32_t RowsIn(const DS_ROWSET* rowset) { return rowset->rows != nullptr ? rowset->rows->rowsUsed : 0; }

// Rows others changed since the cursor last saw them read as updated: their digests are
// compared with the row-version table's.
int CheckVersions(SCS_STMT* cur, DS_ROWSET* rowset) {
    KSD* ks = cur->keyset.get();
    const int32_t n = std::min(KS_WindowRows(cur), RowsIn(rowset));
    if (n == 0 || ks->keys == nullptr || ks->keys->rows == nullptr)
        return 0;
    std::vector<int16_t> versions(static_cast<size_t>(n), RVC_ROW_UNCHANGED);
    const int rc = RVC_CheckRows(cur, *ks->keys->rows, *rowset->rows, n, versions.data());
    for (int32_t k = 0; k < n && k < rowset->rowCount; ++k) {
        rowset->rowStatus[k] = versions[static_cast<size_t>(k)];
        ks->rowStatus[static_cast<size_t>(k)] = versions[static_cast<size_t>(k)];
    }
    return rc;
}

void DropRows(DS_ROWSET* rowset) {
    if (rowset->rows != nullptr)
        ds_Free(rowset->rows);
}

}  // namespace

int scs_p_DynamicFetch(SCS_STMT* cur, uint16_t orientation, int32_t offset, DS_ROWSET* rowset) {
    const int32_t r = scs_p_RowsetSize(cur);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt starts empty: the rowset holds the rows of the one that succeeds.
        DropRows(rowset);
        const int rc = attempt == 0 ? KS_FetchBySeek(cur, orientation, offset, r)
                                    : KS_FetchBySeek(cur, KS_SEEK_RELATIVE, 0, r);
        if (rc != 0)
            return rc;
        int32_t live = 0;
        if (int rrc = ReadWindowRowset(cur, rowset, r, 0, &live); rrc != 0)
            return rrc;
        // A row deleted or moved between the seek and the read: the same place again.
        if (live == KS_WindowRows(cur))
            return cur->rowVersion.helper != nullptr ? CheckVersions(cur, rowset) : 0;
    }
    DropRows(rowset);
    LOG_MSG(LOG_ERR, "scs_p_DynamicFetch: the rows kept changing under the keyset");
    return ERR_TOO_MANY_UPDATES_BY_OTHER_USERS;
}

int scs_p_DynamicScroll(SCS_STMT* cur, int32_t offset, uint16_t orientation, DS_ROWSET* rowset) {
    const int32_t r = scs_p_RowsetSize(cur);
    auto fetch = [&](uint16_t o, int32_t v) {
        const int rc = scs_p_DynamicFetch(cur, o, v, rowset);
        return rc == ERR_NO_DATA_FOUND ? 0 : rc;
    };
    auto beforeStart = [&] {
        DropRows(rowset);
        cur->position = SCS_POS_BEFORE_START;
        return ERR_ATTEMPT_TO_FETCH_BEFORE_START_OF;
    };
    auto afterEnd = [&] {
        DropRows(rowset);
        cur->position = SCS_POS_AFTER_END;
        return ERR_ATTEMPT_TO_FETCH_BEYOND_END_OF;
    };
    auto first = [&] {
        DropRows(rowset);
        cur->shortAtEnd = false;
        return fetch(KS_SEEK_FIRST, 0);
    };
    switch (orientation) {
    case KS_SEEK_NEXT: {
        if (int rc = fetch(orientation, 0); rc != 0)
            return rc;
        if (RowsIn(rowset) == 0)
            return afterEnd();
        cur->shortAtEnd = RowsIn(rowset) < r;
        return 0;
    }
    case KS_SEEK_FIRST:
    case KS_SEEK_LAST: {
        if (int rc = fetch(orientation, 0); rc != 0)
            return rc;
        cur->shortAtEnd = false;
        if (RowsIn(rowset) == 0)
            return afterEnd();
        // One window holds the whole result.
        if (RowsIn(rowset) < r)
            cur->rowCount = RowsIn(rowset);
        return 0;
    }
    case KS_SEEK_PRIOR: {
        if (int rc = fetch(orientation, 0); rc != 0)
            return rc;
        cur->shortAtEnd = false;
        if (RowsIn(rowset) == 0)
            return beforeStart();
        return RowsIn(rowset) < r ? first() : 0;
    }
    case KS_SEEK_RELATIVE: {
        const int32_t held = KS_WindowRows(cur);
        const bool wasShortAtEnd = cur->shortAtEnd;
        if (int rc = fetch(orientation, offset); rc != 0)
            return rc;
        const int32_t got = RowsIn(rowset);
        if (got == 0)
            return offset < 0 ? beforeStart() : afterEnd();
        if (got >= r) {
            cur->shortAtEnd = false;
            return 0;
        }
        if (offset >= 0) {
            cur->shortAtEnd = true;
            return 0;
        }
        // Backwards and short: the start was reached, unless the window was short at the
        // end already and the move stays inside the result.
        const int32_t n = cur->rowCount;
        const int64_t back = -static_cast<int64_t>(offset);
        if (!wasShortAtEnd || ((n >= r || n < 0) && back >= r - 1) || (n >= 0 && n < r && n < held + back))
            return first();
        return 0;
    }
    default:
        return ERR_FETCH_TYPE_OUT_OF_RANGE;
    }
}

namespace {

// A mixed fetch's view of its cursor: rowset size, window (keyset) size, the current rowset's
// first row, and whether the window it holds can be read from.
struct MixedFetch {
    SCS_STMT* cur;
    int32_t r;
    int32_t k;
    int32_t s;
    bool valid;

    int32_t Window() const { return KS_WindowRows(cur); }
    // Moves the window; ERR_NO_DATA_FOUND when no row is there.
    int Seek(uint16_t orientation, int32_t offset) const { return KS_FetchBySeek(cur, orientation, offset, k); }
    SCS_MIXED_STATE& State() const { return cur->mixedState; }
};

// Where the new rowset begins in the window (0-based), after the seek the move needed. A
// final step's rc is the fetch's answer as it stands: no rowset is read.
struct MixedStep {
    int rc = 0;
    int32_t start = 0;
    bool final = false;
};

MixedStep MixedNext(const MixedFetch& m) {
    if (m.valid && m.Window() >= m.s + 2 * m.r - 1)
        return {0, m.s + m.r - 1};
    const int rc = m.Seek(KS_SEEK_RELATIVE, m.s + m.r - 1);
    if (rc == ERR_NO_DATA_FOUND) {
        m.State() = SCS_MIXED_STATE::PAST_END;
        return {rc, 0, true};
    }
    m.State() = SCS_MIXED_STATE::INSIDE;
    return {rc, 0};
}

MixedStep MixedFirst(const MixedFetch& m) {
    const SCS_MIXED_STATE state = m.State();
    const bool holdsFirst = state == SCS_MIXED_STATE::AT_FIRST_ROW ||
                            (state == SCS_MIXED_STATE::AT_LAST_ROW && m.Window() < m.k);
    if (m.valid && holdsFirst)
        return {0, 0};
    const int rc = m.Seek(KS_SEEK_FIRST, 0);
    m.State() = SCS_MIXED_STATE::AT_FIRST_ROW;
    return {rc, 0};
}

MixedStep MixedLast(const MixedFetch& m) {
    int rc = 0;
    if (!(m.valid && m.State() == SCS_MIXED_STATE::AT_LAST_ROW)) {
        rc = m.Seek(KS_SEEK_LAST, 0);
        m.State() = SCS_MIXED_STATE::AT_LAST_ROW;
    }
    return {rc, std::max(m.Window() - m.r, 0)};
}

MixedStep MixedPrior(const MixedFetch& m) {
    if (m.State() == SCS_MIXED_STATE::PAST_END)
        return MixedLast(MixedFetch{m.cur, m.r, m.k, m.s, false});
    const int32_t a = m.s - m.r - 1;
    if (m.valid && a >= 0)
        return {0, a};
    if (m.valid && m.State() == SCS_MIXED_STATE::AT_FIRST_ROW) {
        if (a > -m.r)
            return {0, 0};
        m.cur->position = SCS_POS_BEFORE_START;
        return {ERR_ATTEMPT_TO_FETCH_BEFORE_START_OF, 0, true};
    }
    int rc = m.Seek(KS_SEEK_RELATIVE, m.s - m.k - 1);
    m.State() = SCS_MIXED_STATE::INSIDE;
    int32_t start = m.Window() - m.r;
    if (rc == 0 && m.Window() < m.k) {
        // Fewer rows than a window before the old one: the first window.
        m.State() = SCS_MIXED_STATE::AT_FIRST_ROW;
        rc = m.Seek(KS_SEEK_FIRST, 0);
        start = std::max(start, 0);
    }
    return {rc, start};
}

MixedStep MixedRelative(const MixedFetch& m, int32_t offset) {
    const int64_t target = static_cast<int64_t>(offset) + m.s - 1;
    if (m.valid && target >= 0 && target + m.r <= m.Window())
        return {0, static_cast<int32_t>(target)};
    const int32_t before = m.Window();
    int rc = m.Seek(KS_SEEK_RELATIVE, static_cast<int32_t>(std::clamp<int64_t>(target, INT32_MIN + 1, INT32_MAX)));
    m.State() = SCS_MIXED_STATE::INSIDE;
    const bool backPastTheStart = offset < 0 && (-static_cast<int64_t>(offset) > m.r || m.Window() < before);
    if (rc == 0 && m.Window() < m.r && backPastTheStart) {
        m.State() = SCS_MIXED_STATE::AT_FIRST_ROW;
        rc = m.Seek(KS_SEEK_FIRST, 0);
    }
    return {rc, 0};
}

// The rowset at the step's place in the window, or the fetch's error: a seek that found no
// row is a move before the start or past the end, as the move's direction says.
int ReadMixedRowset(const MixedFetch& m, const MixedStep& step, uint16_t orientation, int32_t offset,
                    DS_ROWSET* rowset) {
    SCS_STMT* cur = m.cur;
    if (step.rc == ERR_NO_DATA_FOUND) {
        const bool backwards = orientation == KS_SEEK_PRIOR || (orientation == KS_SEEK_RELATIVE && offset < 0);
        m.State() = SCS_MIXED_STATE::NO_WINDOW;
        cur->position = backwards ? SCS_POS_BEFORE_START : SCS_POS_AFTER_END;
        return backwards ? ERR_ATTEMPT_TO_FETCH_BEFORE_START_OF : ERR_ATTEMPT_TO_FETCH_BEYOND_END_OF;
    }
    if (step.rc != 0)
        return step.rc;
    if (step.start >= m.Window()) {
        cur->position = SCS_POS_AFTER_END;
        return ERR_ATTEMPT_TO_FETCH_BEYOND_END_OF;
    }
    if (int frc = ReadWindowRowset(cur, rowset, m.r, step.start, nullptr); frc != 0)
        return frc;
    // The count is known once one window holds the whole result: it begins at the first row
    // and ends before the keyset size is reached. A short rowset alone says nothing of the
    // rows before the window.
    const SCS_MIXED_STATE state = m.State();
    const bool atAnEnd = state == SCS_MIXED_STATE::AT_FIRST_ROW || state == SCS_MIXED_STATE::AT_LAST_ROW;
    if (cur->rowCount < 0 && m.Window() < m.k && atAnEnd)
        cur->rowCount = m.Window();
    return 0;
}

}  // namespace

int scs_p_MixedFetch(SCS_STMT* cur, int32_t offset, uint16_t orientation, DS_ROWSET* rowset) {
    const int32_t r = scs_p_RowsetSize(cur);
    const int32_t k = cur->opts->keysetSize;
    if (k < r)
        return ERR_ROW_VALUE_OUT_OF_RANGE;
    if ((cur->flags & SCS_KEYSET_SIZE_SET) != 0) {
        cur->mixedState = SCS_MIXED_STATE::NO_WINDOW;
        cur->flags &= static_cast<uint16_t>(~SCS_KEYSET_SIZE_SET);
    }
    const bool valid = cur->mixedState != SCS_MIXED_STATE::NO_WINDOW && KS_WindowRows(cur) > 0;
    const MixedFetch m{cur, r, k, std::max(cur->rowsetStart, 1), valid};
    MixedStep step;
    switch (orientation) {
    case KS_SEEK_NEXT: step = MixedNext(m); break;
    case KS_SEEK_FIRST: step = MixedFirst(m); break;
    case KS_SEEK_LAST: step = MixedLast(m); break;
    case KS_SEEK_PRIOR: step = MixedPrior(m); break;
    case KS_SEEK_RELATIVE: step = MixedRelative(m, offset); break;
    default: return ERR_FETCH_TYPE_OUT_OF_RANGE;
    }
    if (step.final)
        return step.rc;
    return ReadMixedRowset(m, step, orientation, offset, rowset);
}
