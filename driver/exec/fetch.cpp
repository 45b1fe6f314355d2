// Forward fetching and SQLGetData.
#include "driver/exec/fetch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "driver/exec/coldeliver.h"
#include "driver/exec/convert/valtypes.h"
#include "driver/frame/dispatch.h"
#include "driver/objects/desc.h"
#include "driver/objects/envr.h"
#include "driver/objects/stmt.h"
#include "driver/exec/scroll.h"
#include "util/errcode.h"

namespace {

// Whether the statement holds an executed result: prepared (or a catalog result) and run.
bool Executed(const STMT* stmt) {
    return stmt->state == STMT_STATE_PREPARED && (stmt->flags & STMT_FLAG_CURSOR_OPEN) != 0;
}

// Bytes from one row's element of a bound column to the next: row-wise, the row size;
// column-wise, the C type's size (its buffer length for the variable kinds).
struct Strides {
    SQLLEN data;
    SQLLEN length;
};

Strides StridesOf(STMT* stmt, const BINDCOL& bc) {
    if (stmt->bindType != 0)
        return {stmt->bindType, stmt->bindType};
    int32_t cType = bc.cType;
    if (cType == SQL_C_DEFAULT && bc.bufferLength == 0) {
        const COLDESC* d = bc.column >= 1 && bc.column <= stmt->resultDescs.count
                               ? &stmt->resultDescs.items[bc.column - 1]
                               : nullptr;
        cType = DefaultCType(d != nullptr ? d->sqlType : 0, static_cast<int32_t>(stmt->conn->envr->odbcVersion));
    }
    const SQLLEN fixed = CTypeOctetLength(cType);
    return {fixed != 0 ? fixed : bc.bufferLength, static_cast<SQLLEN>(sizeof(SQLLEN))};
}

template <class T>
T* Shift(T* p, SQLLEN bytes) {
    return p == nullptr ? nullptr : reinterpret_cast<T*>(reinterpret_cast<char*>(p) + bytes);
}

// A bound column's binding for one row, its addresses shifted by the given bytes.
BINDING BindingAt(const BINDCOL& bc, SQLLEN dataShift, SQLLEN lengthShift) {
    BINDING b;
    b.column = bc.column;
    b.cType = bc.cType;
    b.data = Shift(bc.data, dataShift);
    b.bufferLength = bc.bufferLength;
    b.octetLength = Shift(bc.octetLength, lengthShift);
    b.indicator = Shift(bc.indicator, lengthShift);
    return b;
}

// What holds for a bound column through a whole rowset: its strides and its plan. A
// rowset of many rows works them out once rather than once a value.
struct BoundRoad {
    Strides strides;
    COL_PLAN plan;
};

// The roads of every bound column, in the order of stmt->boundCols; the block holds rows.
std::vector<BoundRoad> PlanRowset(STMT* stmt) {
    std::vector<BoundRoad> roads(stmt->boundCols.size());
    const DATASET* ds = StmtCurrentRowset(stmt).ds;
    for (size_t c = 0; c < roads.size(); ++c) {
        const BINDCOL& bc = stmt->boundCols[c];
        roads[c].strides = StridesOf(stmt, bc);
        PlanColumn(stmt, BindingAt(bc, 0, 0), ds, &roads[c].plan);
    }
    return roads;
}

// The plan of bound column bc (its binding at this row: b) for a fetch of one row, made at
// the first such fetch of a result and kept on the binding: an application fetching row by
// row would otherwise plan every column again at every call. A plan that is not ready
// reports something, and one that reads ARD fields may change between fetches: those are
// made every time.
const COL_PLAN& KeptPlan(STMT* stmt, BINDCOL& bc, const BINDING& b, COL_PLAN* scratch) {
    const uint32_t load = stmt->resultDescsLoads;
    if (bc.plan.forLoad == load && load != 0 && stmt->resultDescsLoaded)
        return bc.plan;
    PlanColumn(stmt, b, StmtCurrentRowset(stmt).ds, scratch);
    if (!scratch->ready || bc.cType == SQL_ARD_TYPE || bc.cType == SQL_C_NUMERIC)
        return *scratch;
    bc.plan = *scratch;
    bc.plan.forLoad = load;
    return bc.plan;
}

// Moves row `row` of the block into element k of every bound column, at the ARD's bind
// offset as it reads now. roads (PlanRowset) may be null when k is 0: each column then
// takes its kept plan (KeptPlan). An ODBC 3 fetch skips the bookmark column (a forward-only
// cursor has none). An indicator left at SQL_COLUMN_IGNORE by SQLSetPos or
// SQLBulkOperations says nothing to a fetch: every bound column is written. A failing
// column stops the row. SQL_SUCCESS, SQL_SUCCESS_WITH_INFO or SQL_ERROR.
SQLRETURN TransferRow(STMT* stmt, int32_t row, SQLULEN k, const BoundRoad* roads, bool odbc3) {
    const DESC* ard = stmt->ard;
    const SQLLEN offset = ard != nullptr && ard->bindOffset != nullptr ? *ard->bindOffset : 0;
    // The converters answer SQL_SUCCESS_WITH_INFO while the pending code is a truncation: an
    // earlier row's warning must not mark this one. A clean row leaves the code as it was,
    // so that the rowset still reports that warning.
    int& err = stmt->diag.errCode;
    const int pending = err;
    if (err == ERR_DATA_WAS_TRUNCATED)
        err = 0;
    const DATASET* ds = StmtCurrentRowset(stmt).ds;
    SQLRETURN result = SQL_SUCCESS;
    for (size_t c = 0; c < stmt->boundCols.size(); ++c) {
        BINDCOL& bc = stmt->boundCols[c];
        if (odbc3 && bc.column == 0)
            continue;
        SQLLEN dataShift = offset;
        SQLLEN lengthShift = offset;
        if (k != 0) {
            dataShift += static_cast<SQLLEN>(k) * roads[c].strides.data;
            lengthShift += static_cast<SQLLEN>(k) * roads[c].strides.length;
        }
        const BINDING b = BindingAt(bc, dataShift, lengthShift);
        COL_PLAN single;
        const COL_PLAN& plan = roads != nullptr ? roads[c].plan : KeptPlan(stmt, bc, b, &single);
        const SQLRETURN rc = GetBoundColumn(stmt, row, b, plan, ds);
        if (rc == SQL_ERROR) {
            result = SQL_ERROR;
            break;
        }
        if (rc == SQL_SUCCESS_WITH_INFO)
            result = SQL_SUCCESS_WITH_INFO;
    }
    if (result == SQL_SUCCESS)
        err = pending;
    // A bound column's value stays whole for SQLGetData.
    stmt->getData.forget();
    return result;
}

// Rows an agent fetch brings for rowsets of n rows: a whole number of rowsets, so that
// a rowset lies in one block and SQLGetData can still reach its first row.
uint16_t BlockRowsFor(const STMT* stmt, SQLULEN n) {
    const uint16_t perFetch = std::max<uint16_t>(stmt->rowsPerFetch, 1);
    if (n <= 1)
        return perFetch;
    if (n >= perFetch)
        return static_cast<uint16_t>(std::min<SQLULEN>(n, 65535));
    return static_cast<uint16_t>(perFetch / n * n);
}

// Whether a rowset may move its values column by column (DeliverColumnRows): every
// column it transfers is planned and none holds long values, whose pieces the agent hands
// out in the order they are asked for.
bool ColumnWiseSafe(const STMT* stmt, const std::vector<BoundRoad>& roads) {
    const DATASET* ds = StmtCurrentRowset(stmt).ds;
    for (size_t c = 0; c < roads.size(); ++c) {
        const uint16_t column = stmt->boundCols[c].column;
        if (column == 0)
            continue;  // the ODBC 3 fetch skips the bookmark column
        if (!roads[c].plan.ready || ds_IsRefType(ds->cols[column - 1].type))
            return false;
    }
    return true;
}

// Moves count rows of the block from `row` into elements k.. of every bound column,
// column by column, at the ARD's bind offset as it reads now; rows[j] takes the outcome
// of row + j, as TransferRow would have answered it.
void TransferRowsByColumn(STMT* stmt, int32_t row, SQLULEN k, SQLULEN count, const std::vector<BoundRoad>& roads,
                          ROW_OUTCOME* rows) {
    const DESC* ard = stmt->ard;
    const SQLLEN offset = ard != nullptr && ard->bindOffset != nullptr ? *ard->bindOffset : 0;
    std::fill(rows, rows + count, ROW_OUTCOME{});
    const DATASET* ds = StmtCurrentRowset(stmt).ds;
    for (size_t c = 0; c < roads.size(); ++c) {
        const BINDCOL& bc = stmt->boundCols[c];
        if (bc.column == 0)
            continue;
        BOUND_COLUMN column;
        column.binding = BindingAt(bc, offset, offset);
        column.dataStride = roads[c].strides.data;
        column.lengthStride = roads[c].strides.length;
        column.plan = roads[c].plan;
        DeliverColumnRows(stmt, column, row, k, count, ds, rows);
    }
}

// A row block set aside while the agent fills another; freed unless taken back.
struct BlockAside {
    DATASET ds;
    BlockAside() = default;
    BlockAside(const BlockAside&) = delete;
    BlockAside& operator=(const BlockAside&) = delete;
    ~BlockAside() { ds_Free(&ds); }
};

// What a forward fetch asks for: rowsets of n rows, their statuses (or null) in the ODBC 3
// set or SQLExtendedFetch's ODBC 2 one, and whether values move into bound columns
// (SQL_ATTR_RETRIEVE_DATA).
struct ForwardRequest {
    SQLULEN n;
    SQLUSMALLINT* status;
    bool extended;
    bool transfer;
};

// How a forward rowset moves its bound columns: the roads planned at its first row, once
// the block (and with it the descriptions) is there. A rowset of many rows moves the rows
// of each block column by column: a column's values then run through one loop of its lane.
struct ForwardRoads {
    std::vector<BoundRoad> roads;
    bool planned = false;
    bool byColumn = false;
    std::vector<ROW_OUTCOME> outcomes;
};

// The rows a forward rowset has taken: how many, how many failed and the code of the last
// that did, and the result so far. Kept apart from the roads, which calls reach, so that
// the compiler may hold it in registers.
struct ForwardTally {
    SQLULEN got = 0;
    SQLULEN failed = 0;
    int rowError = 0;
    SQLRETURN result = SQL_SUCCESS;
};

enum class Refill : uint8_t { Rows, End, Failed };

// Asks the agent for the next block of a rowset that has taken k rows. The rows it took
// stay aside meanwhile: when the result has ended they are its last rows, and SQLGetData
// and SQLSetPos still read them in their block.
Refill RefillBlock(STMT* stmt, SQLULEN n, SQLULEN k) {
    BlockAside taken;
    if (k != 0)
        taken.ds = std::exchange(stmt->rowBlock, DATASET{});
    const bool failed = StmtFetchRowset(stmt, n) != 0;
    const bool more = !failed && stmt->rowBlock.rowsUsed != 0;
    if (k != 0 && !more) {
        ds_Free(&stmt->rowBlock);
        stmt->rowBlock = std::exchange(taken.ds, DATASET{});
        stmt->blockPos = static_cast<uint16_t>(stmt->rowBlock.rowsUsed);
    }
    if (failed)
        return Refill::Failed;
    return more ? Refill::Rows : Refill::End;
}

// Moves the block's rows from `row` into elements k.. of the bound columns: as many as the
// block holds and the rowset still takes when they go column by column, else one. Each
// row is counted and its status written. Answers the rows moved.
SQLULEN MoveBlockRows(STMT* stmt, const ForwardRequest& req, ForwardRoads& r, ForwardTally& t, int32_t row,
                      SQLULEN k) {
    const bool byColumn = req.transfer && r.byColumn;
    SQLULEN count = 1;
    if (byColumn) {
        count = std::min<SQLULEN>(req.n - k, static_cast<SQLULEN>(stmt->rowBlock.rowsUsed - row));
        r.outcomes.resize(count);
        TransferRowsByColumn(stmt, row, k, count, r.roads, r.outcomes.data());
    }
    const ROW_OUTCOME* const outcomes = r.outcomes.data();
    const BoundRoad* const roads = r.planned ? r.roads.data() : nullptr;
    for (SQLULEN j = 0; j < count; ++j) {
        SQLRETURN rc = SQL_SUCCESS;
        if (byColumn) {
            // Row by row, a row that answers more than success leaves its code.
            rc = outcomes[j].rc;
            if (rc != SQL_SUCCESS)
                stmt->diag.errCode = outcomes[j].err;
        } else if (req.transfer && !stmt->boundCols.empty()) {
            // Without bound columns (an application reading by SQLGetData) a row has
            // nothing to move: SQLGetData's place was forgotten when the fetch began.
            rc = TransferRow(stmt, row, k, roads, true);
        }
        ++stmt->blockPos;
        ++t.got;
        if (rc == SQL_ERROR) {
            ++t.failed;
            t.rowError = stmt->diag.errCode;
        } else if (rc == SQL_SUCCESS_WITH_INFO && t.result == SQL_SUCCESS) {
            t.result = SQL_SUCCESS_WITH_INFO;
        }
        if (req.status != nullptr)
            req.status[k + j] = rc == SQL_ERROR                              ? SQL_ROW_ERROR
                                : rc == SQL_SUCCESS_WITH_INFO && !req.extended ? SQL_ROW_SUCCESS_WITH_INFO
                                                                               : SQL_ROW_SUCCESS;
    }
    return count;
}

// Records the rowset the tally counts, whose first row was row `start` of its block (when
// it lay in one block), and answers the fetch.
SQLRETURN FinishForward(STMT* stmt, const ForwardTally& t, int32_t start, bool oneBlock, SQLULEN* rowsFetched) {
    if (t.got == 0)
        return SQL_NO_DATA;
    stmt->rowsetStart = oneBlock ? start : STMT_ROWSET_SPANNED_BLOCKS;
    stmt->rowsetRows = static_cast<int32_t>(t.got);
    stmt->rowsetPos = 0;
    stmt->rowNumber += t.got;
    if (rowsFetched != nullptr)
        *rowsFetched = t.got;
    if (t.result == SQL_ERROR)
        return t.result;
    if (t.failed != 0) {
        // The row's error outranks a truncation that a later row reported.
        stmt->diag.errCode = t.rowError;
        return t.failed == t.got ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
    }
    return t.result;
}

// The next rowset of n rows from the block, refilled as needed: statuses (from the ODBC 3
// set when extended is false; SQLExtendedFetch's ODBC 2 values otherwise) and the count
// of rows go to the given pointers. Row errors leave SQL_ROW_ERROR and make the result
// SQL_SUCCESS_WITH_INFO, SQL_ERROR when every row failed.
SQLRETURN FetchForward(STMT* stmt, SQLULEN n, SQLULEN* rowsFetched, SQLUSMALLINT* status, bool extended) {
    if (status != nullptr)
        std::fill(status, status + n, static_cast<SQLUSMALLINT>(SQL_ROW_NOROW));
    if (rowsFetched != nullptr)
        *rowsFetched = 0;
    stmt->getData.forget();
    stmt->rowsetStart = -1;
    const ForwardRequest req{n, status, extended, stmt->cursor.retrieveData != SQL_RD_OFF};
    ForwardRoads roads;
    ForwardTally tally;
    int32_t start = -1;
    bool oneBlock = true;
    for (SQLULEN k = 0; k < n;) {
        if (stmt->blockPos >= stmt->rowBlock.rowsUsed) {
            const Refill refill = RefillBlock(stmt, n, k);
            if (refill == Refill::Failed) {
                if (tally.got == 0)
                    return SQL_ERROR;
                // The rows handed out stay; the failure is the result.
                tally.result = SQL_ERROR;
                break;
            }
            if (refill == Refill::End)
                break;
            oneBlock = k == 0;
        }
        const int32_t row = stmt->blockPos;
        if (k == 0)
            start = row;
        if (req.transfer && n > 1 && !roads.planned) {
            roads.roads = PlanRowset(stmt);
            roads.planned = true;
            roads.byColumn = ColumnWiseSafe(stmt, roads.roads);
        }
        k += MoveBlockRows(stmt, req, roads, tally, row, k);
    }
    return FinishForward(stmt, tally, start, oneBlock, rowsFetched);
}

// The cursor library's status of rowset row k (0-based); rows past the ones it holds have
// none.
int16_t StatusOf(const DS_ROWSET* rs, SQLULEN k) {
    return k < static_cast<SQLULEN>(std::max(rs->rowCount, 0)) ? rs->rowStatus[k] : SQL_ROW_NOROW;
}

// What each row of a rowset the cursor library filled takes: nothing (ignored, no row, a
// row in error), its bookmark alone (deleted, or data not retrieved), or every bound column.
enum class Take : uint8_t { Nothing, Bookmark, All };

// The rows FillRowset works on, [first, end) of the rowset, with what each takes and what
// its values answered (both indexed from first), and the rows the library returned and
// reported in error.
struct RowsetFill {
    SQLULEN first = 0;
    SQLULEN end = 0;
    std::vector<Take> take;
    std::vector<ROW_OUTCOME> outcomes;
    SQLULEN returned = 0;
    SQLULEN libraryErrors = 0;
    bool anyAll = false;
};

// The rows of the library's rowset a fill works on: the whole rowset, or row rowNumber
// (from 1) alone. The work is sized by the rows the library holds, not by the rowset size
// the application may have set far beyond its result: rows past them are no rows, and
// their statuses (rowStatus up to *asked) say so. False: rowNumber is past the rowset.
bool SpanOfFill(const STMT* stmt, SQLUSMALLINT* rowStatus, int32_t rowNumber, const SQLUSMALLINT* operations,
                RowsetFill* fill) {
    const DS_ROWSET* rs = stmt->cursor.rowset;
    const SQLULEN size = std::max<SQLULEN>(static_cast<uint32_t>(std::max(stmt->cursor.rowsetSize, 1)), 1);
    SQLULEN asked = size;
    if (rowNumber > 0) {
        if (static_cast<SQLULEN>(rowNumber) > size)
            return false;
        fill->first = static_cast<SQLULEN>(rowNumber) - 1;
        asked = fill->first + 1;
    }
    const SQLULEN held = std::min<SQLULEN>(size, static_cast<SQLULEN>(std::max(rs->rowCount, 0)));
    fill->end = std::max(fill->first, std::min(asked, held));
    if (rowStatus != nullptr) {
        for (SQLULEN k = fill->end; k < asked; ++k)
            if (operations == nullptr || operations[k] != SQL_ROW_IGNORE)
                rowStatus[k] = SQL_ROW_NOROW;
    }
    fill->take.assign(fill->end - fill->first, Take::Nothing);
    fill->outcomes.assign(fill->end - fill->first, ROW_OUTCOME{});
    return true;
}

// What each row takes, by the library's status of it (copied to rowStatus) and the row
// operation array; counts the rows returned and in error.
void ChooseTakes(const STMT* stmt, SQLUSMALLINT* rowStatus, const SQLUSMALLINT* operations, RowsetFill* fill) {
    const DS_ROWSET* rs = stmt->cursor.rowset;
    const bool retrieve = stmt->cursor.retrieveData != SQL_RD_OFF;
    for (SQLULEN k = fill->first; k < fill->end; ++k) {
        if (operations != nullptr && operations[k] == SQL_ROW_IGNORE)
            continue;
        const int16_t s = StatusOf(rs, k);
        if (rowStatus != nullptr)
            rowStatus[k] = static_cast<SQLUSMALLINT>(s);
        if (s == SQL_ROW_NOROW)
            continue;
        ++fill->returned;
        if (s == SQL_ROW_ERROR) {
            ++fill->libraryErrors;
            continue;
        }
        Take& take = fill->take[k - fill->first];
        take = s != SQL_ROW_DELETED && retrieve ? Take::All : Take::Bookmark;
        fill->anyAll = fill->anyAll || take == Take::All;
    }
}

// The data columns of the rows that take them: runs of whole rows column by column when
// the columns allow it, else row by row.
void FillDataColumns(STMT* stmt, RowsetFill* fill) {
    bool dataColumns = false;
    for (const BINDCOL& bc : stmt->boundCols)
        dataColumns = dataColumns || bc.column != 0;
    if (!fill->anyAll || !dataColumns)
        return;
    const std::vector<BoundRoad> roads = PlanRowset(stmt);
    const bool byColumn = ColumnWiseSafe(stmt, roads);
    int& err = stmt->diag.errCode;
    const SQLULEN first = fill->first;
    for (SQLULEN k = first; k < fill->end;) {
        if (fill->take[k - first] != Take::All) {
            ++k;
            continue;
        }
        if (byColumn) {
            SQLULEN run = k + 1;
            while (run < fill->end && fill->take[run - first] == Take::All)
                ++run;
            TransferRowsByColumn(stmt, static_cast<int32_t>(k), k, run - k, roads, &fill->outcomes[k - first]);
            k = run;
            continue;
        }
        const int pending = err;
        const SQLRETURN rc = TransferRow(stmt, static_cast<int32_t>(k), k, roads.data(), true);
        fill->outcomes[k - first] = ROW_OUTCOME{rc, rc != SQL_SUCCESS ? err : 0};
        err = pending;
        ++k;
    }
}

// The bookmark column, row by row, in every row that takes anything and did not fail: its
// value is the row's number in the result.
void FillBookmarks(STMT* stmt, RowsetFill* fill) {
    const BINDCOL* bc = StmtGetBoundCol(stmt, 0);
    if (bc == nullptr)
        return;
    const Strides strides = StridesOf(stmt, *bc);
    const DESC* ard = stmt->ard;
    const SQLLEN offset = ard != nullptr && ard->bindOffset != nullptr ? *ard->bindOffset : 0;
    const DATASET* ds = stmt->cursor.rowset->rows;
    int& err = stmt->diag.errCode;
    for (SQLULEN k = fill->first; k < fill->end; ++k) {
        ROW_OUTCOME& o = fill->outcomes[k - fill->first];
        if (fill->take[k - fill->first] == Take::Nothing || o.rc == SQL_ERROR)
            continue;
        const auto kk = static_cast<SQLLEN>(k);
        // An indicator left at SQL_COLUMN_IGNORE by SQLSetPos or SQLBulkOperations says
        // nothing to a fetch: the bookmark is written like any bound column.
        const BINDING b = BindingAt(*bc, offset + kk * strides.data, offset + kk * strides.length);
        const int pending = err;
        err = 0;
        const SQLRETURN rc = GetColumn(stmt, static_cast<int32_t>(k), b, ds);
        if (rc == SQL_ERROR || (rc == SQL_SUCCESS_WITH_INFO && o.rc == SQL_SUCCESS))
            o = ROW_OUTCOME{rc, err};
        err = pending;
    }
}

// The rowset's answer from its rows': a row whose column failed is in error and the rows
// after it go on; a row that warned makes the rowset warn (and, with odbc3, says so in its
// status). A refresh shows updated and added rows as plain successes.
SQLRETURN AnswerOfFill(STMT* stmt, SQLUSMALLINT* rowStatus, int32_t operation, bool odbc3,
                       const RowsetFill& fill) {
    SQLRETURN result = SQL_SUCCESS;
    int warning = 0;
    int rowError = 0;
    SQLULEN failed = 0;
    for (SQLULEN k = fill.first; k < fill.end; ++k) {
        const ROW_OUTCOME& o = fill.outcomes[k - fill.first];
        if (o.rc == SQL_ERROR) {
            ++failed;
            if (rowError == 0)
                rowError = o.err;
            if (rowStatus != nullptr)
                rowStatus[k] = SQL_ROW_ERROR;
        } else if (o.rc == SQL_SUCCESS_WITH_INFO) {
            result = SQL_SUCCESS_WITH_INFO;
            if (warning == 0)
                warning = o.err;
            if (rowStatus != nullptr && odbc3 && rowStatus[k] == SQL_ROW_SUCCESS)
                rowStatus[k] = SQL_ROW_SUCCESS_WITH_INFO;
        }
        if (operation == SQL_REFRESH && rowStatus != nullptr && fill.take[k - fill.first] != Take::Nothing &&
            (rowStatus[k] == SQL_ROW_UPDATED || rowStatus[k] == SQL_ROW_ADDED))
            rowStatus[k] = SQL_ROW_SUCCESS;
    }
    const SQLULEN errors = failed + fill.libraryErrors;
    if (errors == 0) {
        if (result != SQL_SUCCESS)
            stmt->diag.errCode = warning;
        return result;
    }
    stmt->diag.errCode = failed != 0 ? rowError : ERR_GENERAL_ERROR;
    return errors == fill.returned ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
}

// The rowset of the cursor library into the bound columns (see StmtFillRowset); odbc3 lets
// a row that only warned say so in its status.
SQLRETURN FillRowset(STMT* stmt, SQLUSMALLINT* rowStatus, int32_t rowNumber, int32_t operation, bool odbc3) {
    stmt->getData.forget();
    const DS_ROWSET* rs = stmt->cursor.rowset;
    if (rs == nullptr || rs->rows == nullptr)
        return SQL_SUCCESS;
    const DESC* ard = stmt->ard;
    // Rows fetched by bookmark stand in the bookmarks' order: the bookmark column holds the
    // application's bookmarks, and no row-operation entry applies.
    const bool byBookmark = operation == SQL_FETCH_BY_BOOKMARK;
    const SQLUSMALLINT* operations = operation != -1 && !byBookmark && ard != nullptr ? ard->arrayStatus : nullptr;
    RowsetFill fill;
    if (!SpanOfFill(stmt, rowStatus, rowNumber, operations, &fill))
        return StmtFail(stmt, ERR_ROW_VALUE_OUT_OF_RANGE);
    ChooseTakes(stmt, rowStatus, operations, &fill);
    FillDataColumns(stmt, &fill);
    if (!byBookmark)
        FillBookmarks(stmt, &fill);
    stmt->getData.forget();
    return AnswerOfFill(stmt, rowStatus, operation, odbc3, fill);
}

// A catalog call's result on a static cursor scrolls as a query's does. On a keyset-driven or
// dynamic one the library serves it static while this side still holds the type asked for,
// whose positioning would not match: it is read forward.
bool Scrollable(const STMT* stmt) {
    const int32_t type = stmt->cursor.cursorType;
    return type == SQL_CURSOR_STATIC || (type != SQL_CURSOR_FORWARD_ONLY && (stmt->flags & STMT_FLAG_PREPARED) != 0);
}

bool MixedCursor(const APP_CURSOR& cur) { return cur.cursorType == SQL_CURSOR_KEYSET_DRIVEN && cur.keysetSize != 0; }

// a + b, held at the ends of the 64-bit range instead of wrapping.
SQLLEN SaturatedSum(int64_t a, SQLLEN b) {
    SQLLEN sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<SQLLEN>::max() : std::numeric_limits<SQLLEN>::min();
}

// Whether a bookmark names a row of the cursor's result: bookmarks are row numbers from 1,
// in 32 bits, and within the row count once it is known.
bool NamesRow(const APP_CURSOR& cur, int64_t bookmark) {
    return bookmark >= 1 && bookmark <= INT32_MAX && (cur.rowCount < 0 || bookmark <= cur.rowCount);
}

// The bookmark SQL_ATTR_FETCH_BOOKMARK_PTR points at, read at the width of the
// application's bookmarks: 8 bytes for variable ones (SQL_UB_VARIABLE, the SQLLEN values
// column 0 hands out), 4 for fixed ones. Nothing without a pointer.
std::optional<int64_t> FetchBookmark(const STMT* stmt) {
    if (stmt->fetchBookmark == nullptr)
        return std::nullopt;
    if (stmt->cursor.useBookmarks == SQL_UB_VARIABLE) {
        int64_t wide = 0;
        std::memcpy(&wide, stmt->fetchBookmark, sizeof wide);
        return wide;
    }
    int32_t fixed = 0;
    std::memcpy(&fixed, stmt->fetchBookmark, sizeof fixed);
    return fixed;
}

// The rowset fetch of the cursor library for a scrollable cursor. For SQL_FETCH_BOOKMARK
// the row is the offset from the bookmark's row, and bookmark the application's bookmark
// (none: no bookmark given).
SQLRETURN ScrollFetch(STMT* stmt, SQLUSMALLINT orientation, SQLLEN row, SQLULEN* rowsFetched,
                      SQLUSMALLINT* rowStatus, bool odbc3, std::optional<int64_t> bookmark = std::nullopt) {
    APP_CURSOR& cur = stmt->cursor;
    if (stmt->conn->cn_hasScrlCurs == 0)
        return StmtFail(stmt, ERR_DRIVER_DOES_NOT_SUPPORT_THIS_FUNCTION);
    cur.appRowStatus = reinterpret_cast<uint16_t*>(rowStatus);
    if (stmt->paramSetSize > 1 && orientation != SQL_FETCH_NEXT)
        return StmtFail(stmt, ERR_PARAMETER_ARRAYS_ARE_NOT_SUPPORTED_WITH);
    if ((cur.cursorType == SQL_CURSOR_DYNAMIC || MixedCursor(cur)) &&
        (orientation == SQL_FETCH_BOOKMARK || orientation == SQL_FETCH_ABSOLUTE))
        return StmtFail(stmt, ERR_FETCH_TYPE_OUT_OF_RANGE);
    if (MixedCursor(cur) && cur.keysetSize < cur.rowsetSize)
        return StmtFail(stmt, ERR_ROW_VALUE_OUT_OF_RANGE);
    if (orientation == SQL_FETCH_ABSOLUTE && row == 0) {
        CursorSetPosition(&cur, SCS_POS_BEFORE_START);
        return SQL_NO_DATA;
    }
    if (!Executed(stmt))
        return StmtFail(stmt, ERR_INVALID_CURSOR_STATE);
    if (orientation == SQL_FETCH_BOOKMARK) {
        // The offset counts from the bookmark's row; a bookmark that names no row is refused
        // before anything moves.
        if (!bookmark || !NamesRow(cur, *bookmark))
            return StmtFail(stmt, ERR_INVALID_BOOKMARK_VALUE);
        row = SaturatedSum(*bookmark, row);
    }
    // Rows the ODBC 2 fetch took from the block would be lost to the rowsets.
    if (stmt->fetchRoad == STMT_ROAD_BLOCK)
        return StmtFail(stmt, ERR_FUNCTION_SEQUENCE_ERROR);
    if (StmtGetResultDescs(stmt) == nullptr)
        return SQL_ERROR;
    StmtFreeRowBuffer(stmt);
    CursorFreeRowset(&cur);
    stmt->fetchRoad = STMT_ROAD_ROWSET;
    // The library counts rows in 32 bits: an offset beyond that reaches past any result.
    const auto offset = static_cast<int32_t>(std::clamp<SQLLEN>(row, INT32_MIN, INT32_MAX));
    uint32_t count = 0;
    const int rc = CursorScroll(&cur, orientation, offset, &count);
    if (rc == ERR_NO_DATA_FOUND) {
        if (rowsFetched != nullptr)
            *rowsFetched = 0;
        return SQL_NO_DATA;
    }
    // The rowset asked for began before row 1: the first rowset came in its place.
    const bool clipped = rc == ERR_ATTEMPT_TO_FETCH_BEFORE_THE_RESULTSET;
    if (rc != 0 && !clipped) {
        StmtGetAgentErrors(stmt);
        return StmtFail(stmt, rc);
    }
    if (rowsFetched != nullptr)
        *rowsFetched = count;
    const SQLRETURN r = FillRowset(stmt, rowStatus, 0, -1, odbc3);
    if (clipped && r == SQL_SUCCESS) {
        stmt->diag.errCode = ERR_ATTEMPT_TO_FETCH_BEFORE_THE_RESULTSET;
        return SQL_SUCCESS_WITH_INFO;
    }
    return r;
}

}  // namespace

int StmtFetchRowset(STMT* stmt, SQLULEN rowsetSize) {
    const COLDESC_ARRAY* descs = StmtGetResultDescs(stmt);
    if (descs == nullptr)
        return -1;
    if (descs->count == 0) {
        stmt->diag.errCode = ERR_INVALID_CURSOR_STATE;
        return -1;
    }
    const uint16_t rows = BlockRowsFor(stmt, rowsetSize);
    stmt->getData.forget();
    stmt->blockPos = 0;
    stmt->rowsetStart = -1;
    // The block keeps its arrays: the agent refills a block of the same shape in place.
    stmt->rowBlock.rowsUsed = 0;
    const int rc = CallSlot(stmt->conn->holder.ops, &OA_OPTABLE::DRV_Fetch, stmt->agentStmt, rows, &stmt->rowBlock);
    if (rc != 0) {
        stmt->rowBlock.rowsUsed = 0;
        StmtGetAgentErrors(stmt);
        stmt->diag.errCode = rc;
        return -1;
    }
    return 0;
}

SQLRETURN StmtFetchBound(STMT* stmt) {
    if (!Executed(stmt))
        return StmtFail(stmt, ERR_FUNCTION_SEQUENCE_ERROR);
    // A scrollable cursor's result read by rowsets has no row block to go on with.
    if (Scrollable(stmt)) {
        if (stmt->fetchRoad == STMT_ROAD_ROWSET)
            return StmtFail(stmt, ERR_FUNCTION_SEQUENCE_ERROR);
        stmt->fetchRoad = STMT_ROAD_BLOCK;
    }
    stmt->getData.forget();
    stmt->rowsetStart = -1;
    if (stmt->blockPos >= stmt->rowBlock.rowsUsed) {
        if (StmtFetchRowset(stmt, 1) != 0)
            return SQL_ERROR;
        if (stmt->rowBlock.rowsUsed == 0)
            return SQL_NO_DATA;
    }
    const int32_t row = stmt->blockPos++;
    stmt->rowsetStart = row;
    stmt->rowsetRows = 1;
    stmt->rowsetPos = 0;
    return TransferRow(stmt, row, 0, nullptr, false);
}

SQLRETURN StmtFetchScroll(STMT* stmt, SQLSMALLINT orientation, SQLLEN offset) {
    if (!Executed(stmt))
        return StmtFail(stmt, ERR_FUNCTION_SEQUENCE_ERROR);
    const SQLULEN rowsetSize = std::max<SQLULEN>(static_cast<uint32_t>(stmt->cursor.rowsetSize), 1);
    const DESC* ird = stmt->ird;
    SQLUSMALLINT* status = ird != nullptr ? ird->arrayStatus : nullptr;
    if (!Scrollable(stmt)) {
        if (orientation != SQL_FETCH_NEXT)
            return StmtFail(stmt, ERR_FETCH_TYPE_OUT_OF_RANGE);
        return FetchForward(stmt, rowsetSize, stmt->rowsFetched, status, false);
    }
    SQLULEN localCount = 0;
    SQLULEN* rowsFetched = stmt->rowsFetched != nullptr ? stmt->rowsFetched : &localCount;
    // Without the application's row-status array the statuses stay in the library's rowset,
    // where SQLSetPos and SQLGetData read them: no array of the rowset size is made for them.
    std::optional<int64_t> bookmark;
    if (orientation == SQL_FETCH_BOOKMARK)
        bookmark = FetchBookmark(stmt);
    return ScrollFetch(stmt, static_cast<SQLUSMALLINT>(orientation), offset, rowsFetched, status, true, bookmark);
}

SQLRETURN StmtExtendedFetch(STMT* stmt, SQLUSMALLINT orientation, SQLLEN row, SQLULEN* rowsFetched,
                            SQLUSMALLINT* rowStatus) {
    // SQLExtendedFetch names the bookmark itself as the row.
    if (Scrollable(stmt) && orientation == SQL_FETCH_BOOKMARK)
        return ScrollFetch(stmt, orientation, 0, rowsFetched, rowStatus, false, row);
    if (Scrollable(stmt))
        return ScrollFetch(stmt, orientation, row, rowsFetched, rowStatus, false);
    if (orientation != SQL_FETCH_NEXT)
        return StmtFail(stmt, ERR_FETCH_TYPE_OUT_OF_RANGE);
    if (!Executed(stmt))
        return StmtFail(stmt, ERR_INVALID_CURSOR_STATE);
    return FetchForward(stmt, std::max<SQLULEN>(static_cast<uint32_t>(stmt->cursor.rowsetSize), 1), rowsFetched,
                        rowStatus, true);
}

SQLRETURN StmtFillRowset(STMT* stmt, SQLUSMALLINT* rowStatus, int32_t rowNumber, int32_t operation) {
    return FillRowset(stmt, rowStatus, rowNumber, operation, false);
}

SQLRETURN StmtGetData(STMT* stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                      SQLLEN* indicator) {
    if (!Executed(stmt))
        return StmtFail(stmt, ERR_FUNCTION_SEQUENCE_ERROR);
    if (bufferLength < 0)
        return StmtFail(stmt, ERR_INVALID_STRING_OR_BUFFER_LENGTH);
    const STMT_ROWSET current = StmtCurrentRowset(stmt);
    if (current.row == STMT_ROWSET_SPANNED_BLOCKS)
        return StmtFail(stmt, ERR_DRIVER_NOT_CAPABLE);
    if (current.row < 0)
        return StmtFail(stmt, ERR_INVALID_CURSOR_STATE);
    if (const DS_ROWSET* rs = stmt->cursor.rowset; rs != nullptr && rs->rows == current.ds) {
        const int16_t s = scs_GetRowStatus(rs, current.row + 1);
        if (s == SQL_ROW_DELETED || s == SQL_ROW_ERROR)
            return StmtFail(stmt, ERR_INVALID_CURSOR_POSITION);
    }
    BINDING b;
    b.column = column;
    b.mode = DeliveryMode::GetData;
    b.cType = cType;
    b.data = value;
    b.bufferLength = bufferLength;
    b.octetLength = indicator;
    b.indicator = indicator;
    if (const int rc = GetWholeByLane(stmt, current.row, b, current.ds); rc >= 0)
        return static_cast<SQLRETURN>(rc);
    // Anything else may reach the agent: the descriptions, a long value's pieces.
    DbLockOnDemand();
    return GetColumn(stmt, current.row, b, current.ds);
}
