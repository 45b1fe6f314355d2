// The rowset arithmetic and the rowset fetch by cursor type.
//
// The arithmetic (the classes of a new rowset start, the first row a target names) is
// shared with the ODBC side's positioning (driver/exec/scroll.h), which keeps the
// application's position and hands each request to the library through slot 41 (or 36).
// The fetch works on the library's working record of the agent statement (SCS_STMT) and
// produces the rowset of a static, keyset-driven (scs_p_KeysetFetch, scrs/ks_keyset.h),
// dynamic or mixed cursor.
//
// Orientations are the ODBC ones (1 NEXT, 2 FIRST, 3 LAST, 4 PRIOR, 5 ABSOLUTE, 6 RELATIVE, 8
// BOOKMARK); rows are numbered from 1. Results are internal codes: 0; ERR_NO_DATA_FOUND
// (IM907) no data; ERR_FETCH_TYPE_OUT_OF_RANGE (S1106) an orientation the cursor does not
// take; ERR_ATTEMPT_TO_FETCH_BEFORE_START_OF (IM910) / ERR_ATTEMPT_TO_FETCH_BEYOND_END_OF
// (IM911) a fetch before the start / past the end (the positioning half turns both into
// ERR_NO_DATA_FOUND); or a code passed on from the agent or the cache.
#pragma once

#include <cstdint>

struct SCS_STMT;
struct DS_ROWSET;

// Classes of a new rowset start (scs_p_RowsetClass).
constexpr int32_t SCS_CLASS_FORWARD = 0;        // forward into rows not counted yet
constexpr int32_t SCS_CLASS_BEFORE_START = 1;   // wholly before the first row
constexpr int32_t SCS_CLASS_OVERLAPS_START = 2; // begins before row 1: the first rowset instead
constexpr int32_t SCS_CLASS_INSIDE = 3;
constexpr int32_t SCS_CLASS_LAST_PARTIAL = 4;   // runs past the last row
constexpr int32_t SCS_CLASS_AFTER_END = 5;

// The rowset arithmetic of keyset-driven and static cursors: the new start for the
// orientation from rowset start S (-3, after the end, counts as N + 1) with row count N (-1
// unknown), rowset size R and the previous fetch's size lastR, into *target; the class is
// returned. LAST starts at max(N - R + 1, 1). A move back over row 1 (PRIOR, RELATIVE -v,
// ABSOLUTE -v with v > N) clips to the first rowset (class 2) when v <= R and S > 1;
// otherwise, and from the first rowset, it lies before the start (class 1). A target
// counted from the end while N is unknown (class 0) is handed on as it is; the library
// resolves it (scs_TargetFirstRow).
int32_t scs_p_RowsetStart(uint16_t orientation, int32_t offset, int32_t rowsetStart, int32_t rowCount,
                          int32_t rowsetSize, int32_t lastRowsetSize, int32_t* target);
int32_t scs_p_RowsetClass(int64_t rowsetStart, int64_t newStart, int32_t rowsetSize, int32_t rowCount);

// The first row (from 1) of the rowset of r rows that a fetch target names over n rows:
// target >= 1 is the row itself, 0 the last rowset (max(n - r, 0) + 1), a negative target
// counts from the end (n + target + 1). A negative target that reaches before row 1 by no
// more than the rowset (-target <= r) gives row 1 with *clipped set; further back the
// answer is below 1 (before the start). One rule for the library's fetch and for the
// start the positioning keeps.
int64_t scs_TargetFirstRow(int64_t target, int64_t n, int64_t r, bool* clipped);

// ---- Fetch (the library's record) -----------------------------------------------------------

// The rowset size the application set, at least 1. A rowset is sized by the rows it can
// hold (scs_p_HoldRows), never by this alone: the size may reach 2^31 - 1.
int32_t scs_p_RowsetSize(const SCS_STMT* cur);
// Gives the rowset room for rows statuses (at least one), its rows emptied: a fetch sizes its
// rowset by the rows the result can serve from where it starts. 0 or
// ERR_MEMORY_ALLOCATION_FAILURE (S1001).
int scs_p_HoldRows(DS_ROWSET* rowset, int64_t rows);

// The first row (from 0) of the rowset of r rows that row names (scs_TargetFirstRow) over
// the cursor's row count: ERR_ATTEMPT_TO_FETCH_BEFORE_START_OF (IM910) before the start and
// ERR_ATTEMPT_TO_FETCH_BEYOND_END_OF (IM911) past the end, the position set to match. On
// success the rowset's place is kept: rowset start *startOut + 1 and rowset rows r, which the
// operations by bookmark check against.
int scs_p_StartRow(SCS_STMT* cur, int32_t row, int32_t r, int32_t* startOut);

// The static cursor's rowset at target row r (from 1; negative counts from the end; 0 the last
// rowset): the result filled on the first fetch (SS_GetRsltSet, then the agent's cursor
// closed), then rows [a, a + R) copied into rowset->rows, R the rowset size (size, when above
// 0: the rowset fetched read again); the rowset is sized by the rows there are from a. Each
// row's status is the one the cursor's own operations left (deleted stays deleted); updated
// and in error are reset to success as the row is fetched again.
// ERR_ATTEMPT_TO_FETCH_BEFORE_START_OF for a before the first row,
// ERR_ATTEMPT_TO_FETCH_BEYOND_END_OF past the last.
int scs_p_StaticFetch(SCS_STMT* cur, DS_ROWSET* rowset, int32_t row, int32_t size = 0);
// Fills the static result set of the statement unless it is cached: SS_GetRsltSet, the
// agent's cursor closed unless the concurrency is lock, SCS_RESULT_CACHED set, the row
// count kept. Shared by the execution, the block fetch and the rowset fetch.
int scs_p_FillStatic(SCS_STMT* cur);
// A dynamic cursor's rowset: the window of R keys found by a seek from the current one (NEXT,
// FIRST, LAST, PRIOR, RELATIVE; other orientations 38), then its rows read by key. A rowset
// whose rows changed under the seek is read again from the same place, at most three times
// (then ERR_TOO_MANY_UPDATES_BY_OTHER_USERS, IM920). A PRIOR or backward RELATIVE move that
// reaches the start reads the first rowset; ERR_ATTEMPT_TO_FETCH_BEFORE_START_OF before the
// start and ERR_ATTEMPT_TO_FETCH_BEYOND_END_OF past the end, the position set to match.
int scs_p_DynamicScroll(SCS_STMT* cur, int32_t offset, uint16_t orientation, DS_ROWSET* rowset);
// One dynamic fetch: the seek and the keyed read, retried as above.
int scs_p_DynamicFetch(SCS_STMT* cur, uint16_t orientation, int32_t offset, DS_ROWSET* rowset);
// A mixed cursor's rowset: inside its window of keyset-size keys while the rowset fits,
// else the window moved by a seek first (cur->mixedState, SCS_MIXED_STATE, says where the
// window stands). The row count becomes known only when one window holds the
// whole result.
int scs_p_MixedFetch(SCS_STMT* cur, int32_t offset, uint16_t orientation, DS_ROWSET* rowset);
