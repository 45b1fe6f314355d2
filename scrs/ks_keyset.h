// Keyset-driven cursors: the keyset descriptor, the keyset query that reads the key of every
// row of a result at execute, and the rowset fetch that reads the rows of a rowset's keys.
//
// The keyset query is the application's query with its select list replaced by the key
// columns and the key columns added to its ORDER BY; it runs on the first auxiliary
// statement and its rows fill the keyset (an SS_RESULT: in memory up to 5,000 keys, then
// spilled to the dataset cache's files). A rowset is read by the rowset query on the
// cursor's rowset statement: the application's query without TOP, its select list followed
// by hidden columns (the compared columns under values concurrency, then the key columns)
// and a key predicate at the head of its WHERE clause: "( k >= ? AND k <= ? )" in one
// execution when the key is one integer column and the rowset's keys lie close together,
// else "( k = ? OR ... )", one key tuple per key of a block (as many as the agent's
// parameters allow beside the application's). Each fetched row is placed by the value of its
// hidden key columns, never by arrival order (a range's rows that are no key of the rowset
// stay out); a key whose row is gone gives an all-NULL row marked deleted. The hidden columns leave the rowset: the
// compared ones become the optimistic values.
//
// The application's markers keep their values: generated parameters go where the key
// predicate stands in the text (after the markers of the select list and the FROM list), and
// the values of markers a query drops (the select list of the keyset query) are left out.
//
// Results are internal codes (rows of util/errcode.h), 0 for success.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drv_pro9/oa_optable.h"
#include "scrs/ss_result.h"
#include "util/dataset.h"
#include "sqlparse/scr_analyse.h"

struct DATASET;
struct DS_ROWSET;
struct SCS_STMT;
struct UT_ARRAY;

// Statuses of the keys (kept across fetches; a fetch reports them in the rowset).
constexpr int16_t KS_ROW_SUCCESS = 0;
constexpr int16_t KS_ROW_DELETED = 1;
constexpr int16_t KS_ROW_UPDATED = 2;
constexpr int16_t KS_ROW_ERROR = 5;

// A prepared seek query. Its text is fixed by its shape (direction, whether the bound row is
// taken too, which ordering columns of the bound row are NULL); the bound row only gives the
// values of its parameters.
struct KS_SEEK_STMT {
    std::string shape;  // empty: nothing prepared
    uint32_t stmt = 0;  // the agent statement, 0 none
    std::vector<int> paramCols;  // bound-row columns of the generated parameters
    std::vector<PARAM_DESC> paramDescs;
    uint64_t lastUse = 0;
};

// The keyset descriptor: what a keyset-driven, mixed or dynamic cursor knows of its keys.
struct KSD {
    UT_ARRAY* keyCols = nullptr;  // SCS_COLDESC, one per key column in the order found (owned)
    uint8_t fromTableCount = 0;   // names are qualified with their table when above 1
    SS_RESULT* keys = nullptr;    // the keys of the result, in keyset order (owned)
    std::vector<int16_t> rowStatus;  // one KS_ROW_* per key
    // A seek window's rows, each with its key columns and then the ordering columns that are
    // no key: the rows a seek starts from (dynamic and mixed cursors). Null without a window.
    DatasetPtr boundRows;
    // Seek statements prepared once and executed with each window's bound values, one per
    // shape of seek query (KS_SEEK_STMT). KS_ClearKeyCols forgets their queries; the agent
    // statements stay until KS_FreeSeekStmts.
    std::vector<KS_SEEK_STMT> seeks;
    uint64_t seekUses = 0;
    bool noServerSkip = false;  // the server refused OFFSET ... FETCH: long moves read every row
    // A refresh of one rowset row reads the whole rowset again while the application sees
    // the new values of that row alone: the next read of the rowset at keptStart gives the
    // other rows back the compared values they had (those of the application's buffers),
    // where their keys are the same. Null when no such read is pending.
    DatasetPtr keptCompared;
    int32_t keptStart = -1;
    int32_t keptRow = -1;  // the refreshed rowset row, from 0
};

// Owner of a descriptor (SCS_STMT::keyset): frees its key columns and keys with it.
struct KsdDeleter {
    void operator()(KSD* keyset) const;
};
using KsdPtr = std::unique_ptr<KSD, KsdDeleter>;

// Keeps the cursor's current compared values for the next read of the rowset at start, but
// for rowset row `row` (from 0); see KSD::keptCompared. Nothing without compared values.
int KS_KeepComparedBut(SCS_STMT* cur, int32_t start, int32_t row);

// Empties the keys and their statuses (the key columns stay). Null is ignored.
void KS_Close(KSD* keyset);

// The columns values concurrency compares (and reads beside each row): none under another
// concurrency; with option 1050 = 2 the plain columns of the select list, else every
// column of the tables but the long ones.
std::vector<const SCS_COLDESC*> KS_ComparedColumns(const SCS_STMT* cur);
// The key columns as the generated SQL names them, joined by ", ".
std::string KS_KeyList(const SCS_STMT* cur);
// "( k1 = ? AND k2 = ? OR ... )" for n key tuples; empty for n 0 or no key columns.
std::string KS_KeyPredicate(const SCS_STMT* cur, uint32_t n);
// The hidden columns the rowset query and a static snapshot read after the application's:
// the compared columns, then the key columns, joined by ", ".
std::string KS_HiddenColumnList(const SCS_STMT* cur);
// A one-row parameter dataset of values read from the server made fit for the agent: in
// the Unicode library its narrow text columns become wide text.
int KS_WidenTextParams(const SCS_STMT* cur, DATASET* row);
// The same for the columns serverCols marks (a row that mixes the server's values with the
// application's, whose text the agent takes as it is).
int KS_WidenTextParams(const SCS_STMT* cur, DATASET* row, const std::vector<bool>& serverCols);
// Adds to the analysis' ORDER BY every key column it does not name (key order), while the
// server's maximum ORDER BY columns allows.
int KS_AddKeyOrderBy(SCR_STMTINFO* analysis, const SCS_STMT* cur);

// One parameter row of `tuples` key tuples from rows [first, first + keys) of keyRows, the
// last key repeated to fill the tuples. ERR_GENERAL_ERROR for no rows, 0 tuples or keys, or
// tuples < keys.
int KS_KeysToParams(const DATASET& keyRows, int32_t first, uint32_t tuples, uint32_t keys, DATASET** out);
// The parameter row and descriptions of a generated query: the application's kept values
// (those of its select list only when keepSelectList) around the generated ones, which go
// after the markers of the select list and the FROM list. generated may be null (none).
// *out is a new dataset (the caller's), or null when there are no parameters at all.
int KS_JoinParams(const SCS_STMT* cur, const DATASET* generated, const std::vector<PARAM_DESC>& generatedDescs,
                  bool keepSelectList, DATASET** out, std::vector<PARAM_DESC>* descs);

// Builds the keyset at execute: runs the keyset query and reads every key; the cursor's row
// count becomes the number of keys, every status KS_ROW_SUCCESS. The rowset query is built
// again at the next fetch.
int KS_GetKeySet_KSD(SCS_STMT* cur);
// The rowset of a pure keyset-driven cursor that starts at row (1.. from the start, 0 the
// last rowset, negative from the end): ERR_ATTEMPT_TO_FETCH_BEFORE_START_OF (IM910) before the
// start and ERR_ATTEMPT_TO_FETCH_BEYOND_END_OF (IM911) past the end, with the position set;
// else the rows of the rowset's keys placed by key, deleted ones empty, statuses from the
// keyset, optimistic values read under values concurrency and the rows locked under lock
// concurrency (manual commit only).
int scs_p_KeysetFetch(SCS_STMT* cur, DS_ROWSET* rowset, int32_t row);
// The rows of keys [start, start + rowset size) of the keyset (or seek window) into the
// rowset, placed by key: the rowset query's part of scs_p_KeysetFetch, with no position
// checks. *liveRows (when given) := the keys whose row was found.
int KS_ReadRowsetAt(SCS_STMT* cur, DS_ROWSET* rowset, int32_t start, int32_t* liveRows);

// ---- Seek windows (dynamic and mixed cursors) ---------------------------------------------
// A window of keys is found by a seek on the ordering columns (the ORDER BY items, then the
// key columns it does not name) from the first or last row of the current window: "( a > ?
// OR a = ? AND k > ? )" and its kin, NULLs placed as the server's null collation says.
constexpr uint16_t KS_SEEK_NEXT = 1;
constexpr uint16_t KS_SEEK_FIRST = 2;
constexpr uint16_t KS_SEEK_LAST = 3;
constexpr uint16_t KS_SEEK_PRIOR = 4;
constexpr uint16_t KS_SEEK_RELATIVE = 6;
// Replaces the window by the keys of `windowSize` rows: the first or last rows of the result,
// the rows after or before the current window (NEXT, PRIOR), or the window moved by offset
// rows (RELATIVE; 0 reads it again from its first row). The keys go to the keyset (in
// memory, ascending), one KS_ROW_SUCCESS status each, and the bound rows are taken again.
// ERR_NO_DATA_FOUND (IM907) when no row is there (the window is then empty).
int KS_FetchBySeek(SCS_STMT* cur, uint16_t orientation, int32_t offset, int32_t windowSize);
// The rows in the current window (0 without one).
int32_t KS_WindowRows(const SCS_STMT* cur);
// Frees the agent statements of the prepared seeks (the cursor goes).
void KS_FreeSeekStmts(SCS_STMT* cur);
// Where a NEXT or PRIOR seek starts: past the current window (NEXT from its last row,
// PRIOR from its first) or from inside it (NEXT from its first row, PRIOR from its last).
// The inclusive modes take the bound row itself too.
enum class KS_SEEK_MODE : int {
    PAST_WINDOW = 0,
    INSIDE_WINDOW = 1,
    PAST_WINDOW_INCLUSIVE = 2,
    INSIDE_WINDOW_INCLUSIVE = 3,
};
// For tests: the seek predicate and its parameter columns (indexes into the bound rows) for
// the orientation (NEXT or PRIOR) and mode.
int KS_SeekPredicate(const SCS_STMT* cur, uint16_t orientation, KS_SEEK_MODE mode, std::string* text,
                     std::vector<int>* paramCols);
// A static cursor that writes rows back (lock or values concurrency on an updatable query)
// reads its snapshot once, with the hidden columns after the application's: the keys (and
// compared values) come from the rows themselves. The snapshot's rows are the keyset.
bool KS_StaticWithKeys(const SCS_STMT* cur);
int KS_FillStaticWithKeys(SCS_STMT* cur, int32_t* rowCount);
// Takes the hidden columns out of rows fetched from the snapshot: under values
// concurrency they become the optimistic values.
int KS_TakeHiddenColumns(SCS_STMT* cur, DATASET* rows);

// Locks the rows of a fetch (count rows from keyset row first) when the agent locks by
// update and the connection is not in autocommit (where a lock would end at once): an UPDATE
// of the table that changes no row takes the server's write lock, which holds the whole file
// until the transaction ends, without writing a row or firing a trigger. ERR_ERROR_IN_ROW
// (01S01) when the lock could not be taken. Defined in scs_setpos.cpp beside the positioned
// writes, whose second auxiliary statement it uses.
int scs_p_LockRows(SCS_STMT* cur, int32_t first, int32_t count);
