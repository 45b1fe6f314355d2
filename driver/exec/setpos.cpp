// Positioned operations on the rowset (SQLSetPos): the checks against the
// cursor record, the row image built from the bound columns, the cursor
// library's slot 37 and the row statuses it hands back.
//
// The row image has one row per rowset row up to the last target row (row n at
// index n - 1: an operation on every row targets the rows fetched, an add the
// rowset size's rows) and one column per bound column the operation writes; only
// the target rows are filled, each cell read and converted as a parameter's is
// (appvalues). A cell the application marks SQL_COLUMN_IGNORE carries -4
// (DS_IND_IGNORE: its column is left out of that row); a row the row-operation
// array ignores carries it in every column, and a row all of whose cells carry it
// is left alone, statuses included. The image stays on the statement until the next operation,
// since the agent reads it while it asks for values given at execution.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "driver/exec/appvalues.h"
#include "driver/exec/convert/valtypes.h"
#include "driver/exec/execute.h"
#include "driver/exec/fetch.h"
#include "driver/objects/conn.h"
#include "driver/objects/desc.h"
#include "driver/objects/envr.h"
#include "driver/objects/param.h"
#include "driver/objects/stmt.h"
#include "driver/objects/cursor.h"
#include "driver/exec/scroll.h"
#include "util/dataset.h"
#include "util/dsrow.h"
#include "util/errcode.h"
#include "util/utheap.h"

namespace {

SQLULEN RowsetSize(const STMT* stmt) {
    return std::max<SQLULEN>(static_cast<uint32_t>(std::max(stmt->cursor.rowsetSize, 1)), 1);
}

SQLLEN BindOffset(const STMT* stmt) {
    const DESC* ard = stmt->ard;
    return ard != nullptr && ard->bindOffset != nullptr ? *ard->bindOffset : 0;
}

// A bulk update by bookmark writes every row of the bound arrays; the row-operation array
// plays no part in it.
bool BulkUpdate(const STMT* stmt) { return stmt->cursor.setPosOperation == SQL_UPDATE_BY_BOOKMARK; }

// Whether the row-operation array marks rowset row index k ignored.
bool RowIgnored(const STMT* stmt, SQLULEN k) {
    const DESC* ard = stmt->ard;
    return !BulkUpdate(stmt) && ard != nullptr && ard->arrayStatus != nullptr && ard->arrayStatus[k] == SQL_ROW_IGNORE;
}

// The status of rowset row n (from 1); a row past those fetched is no row.
int16_t StatusOfRow(const STMT* stmt, SQLULEN n) {
    const DS_ROWSET* rs = stmt->cursor.rowset;
    if (rs == nullptr || n < 1 || n > static_cast<SQLULEN>(std::max(rs->rowCount, 0)))
        return SQL_ROW_NOROW;
    return scs_GetRowStatus(rs, static_cast<int32_t>(n));
}

// The rows of the rowset fetched, which the cursor library holds: fewer than the rowset size
// at the end of the result, and the rowset still after the size was changed.
SQLULEN RowsFetched(const STMT* stmt) {
    const DS_ROWSET* rs = stmt->cursor.rowset;
    return rs != nullptr ? static_cast<SQLULEN>(std::max(rs->rowCount, 0)) : 0;
}

// The rowset rows (indexes from 0) an operation on row (0: every row) touches: an add
// writes the rowset size's rows of the bound arrays, the others work on the rows fetched,
// so that neither the image nor the statuses are sized by a size far beyond the result.
struct RowSpan {
    SQLULEN first;
    SQLULEN end;
};
RowSpan TargetRows(const STMT* stmt) {
    if (BulkUpdate(stmt))
        return RowSpan{0, stmt->bulkRows};
    const uint32_t row = stmt->cursor.setPosRow;
    if (row != 0)
        return RowSpan{row - 1, row};
    return RowSpan{0, stmt->cursor.setPosOperation == SQL_ADD ? RowsetSize(stmt) : RowsFetched(stmt)};
}

// The C type a bound column converts with: SQL_C_DEFAULT resolved from its
// column.
int16_t BoundCType(STMT* stmt, const BINDCOL& bc) {
    if (bc.cType != SQL_C_DEFAULT)
        return bc.cType;
    const COLDESC* d = StmtGetColDesc(stmt, bc.column);
    return DefaultCType(d != nullptr ? d->sqlType : 0, static_cast<int32_t>(stmt->conn->envr->odbcVersion));
}

// One bound row's value of a bound column as the application left it (the bookmark
// column's, and the lengths the values given at execution are found by).
struct BoundValue {
    const char* data = nullptr;  // null: no data buffer
    SQLLEN octet = 0;            // octet-length value (the buffer length without a buffer)
};

BoundValue ValueAt(const STMT* stmt, const BINDCOL& bc, int16_t cType, SQLULEN k) {
    const SQLLEN offset = BindOffset(stmt);
    const SQLLEN fixed = CTypeOctetLength(cType);
    const auto kk = static_cast<SQLLEN>(k);
    const SQLLEN dataStride = stmt->bindType != 0 ? stmt->bindType : fixed != 0 ? fixed : bc.bufferLength;
    const SQLLEN lenStride = stmt->bindType != 0 ? stmt->bindType : static_cast<SQLLEN>(sizeof(SQLLEN));
    BoundValue v;
    if (bc.data != nullptr)
        v.data = static_cast<const char*>(bc.data) + offset + kk * dataStride;
    // Read through memcpy: the application's offset and stride may leave it unaligned.
    v.octet = bc.bufferLength;
    if (bc.octetLength != nullptr)
        std::memcpy(&v.octet, reinterpret_cast<const char*>(bc.octetLength) + offset + kk * lenStride, sizeof v.octet);
    return v;
}

// Where the rowset rows of bound column bc lie, for the column d it writes: the ARD's bind
// offset, and the row bind type or, column-wise, the C type's size or the buffer length a
// row. Without a length buffer text runs to its NUL and binary data fills its buffer; SQL_NTS
// text is measured no further than its buffer, and a length past the buffer is refused (a
// value the fetch cut keeps its whole length in the buffer). Fills r field by field (see
// APP_BUFFER).
void SetRowBuffer(APP_BUFFER* r, const STMT* stmt, const BINDCOL& bc, int16_t cType, const COLDESC& d,
                  DaeRoad road) {
    const SQLLEN fixed = CTypeOctetLength(cType);
    const SQLLEN buffer = std::max<SQLLEN>(bc.bufferLength, 0);
    r->cType = cType;
    r->sqlType = static_cast<int16_t>(d.sqlType);
    r->source = AppSource::Row;
    r->road = road;
    r->data = bc.data;
    r->indicator = bc.indicator;
    r->octetLength = bc.octetLength;
    r->absentLength = fixed != 0 ? fixed : cType == SQL_C_BINARY ? buffer : SQL_NTS;
    r->pieces = &bc.pieces;
    r->offset = BindOffset(stmt);
    r->dataStride = static_cast<size_t>(stmt->bindType != 0 ? stmt->bindType : fixed != 0 ? fixed : buffer);
    r->lengthStride = stmt->bindType != 0 ? static_cast<size_t>(stmt->bindType) : sizeof(SQLLEN);
    r->fixed = fixed;
    r->textLimit = static_cast<size_t>(buffer);
}

// The row image of the target rows from the bound columns: the column list (result column
// numbers) and, for the agent's exchange, each image column's bound position. Every
// writable bound column is a column of the image; its cells are read, planned and written
// as parameters are (appvalues), each row on its own: SQL_COLUMN_IGNORE leaves that cell's
// column out of that row alone (DS_IND_IGNORE), and a row all of whose cells are left out
// is left alone as a whole, as a row the row-operation array ignores (every cell
// DS_IND_IGNORE, without being read).
// The last row image again, emptied, when it has the columns the plan asks for and room for
// rows: SQLSetPos on one row after another builds the same image each time, and its arrays
// cost more than filling them.
DatasetPtr ReusedImage(DatasetPtr old, const std::vector<APP_COLUMN>& cols, int32_t rows) {
    if (old == nullptr || old->colsUsed != cols.size() || old->rowsAllocated < rows)
        return nullptr;
    for (size_t j = 0; j < cols.size(); ++j)
        if (old->cols[j].type != cols[j].type || old->cols[j].width != std::max<uint32_t>(cols[j].width, 1))
            return nullptr;
    ds_ClearRows(old.get());
    return old;
}

// *fractionCut: whether a value lost a fraction going to an integer column (01S07).
int BuildRowImage(STMT* stmt, bool agentRoad, bool* fractionCut) {
    *fractionCut = false;
    DatasetPtr spare = std::move(stmt->setPosImage);
    stmt->setPosColumns.clear();
    stmt->columnMap.clear();
    const RowSpan span = TargetRows(stmt);
    const DaeRoad road = agentRoad ? DaeRoad::Agent : DaeRoad::Driver;
    std::vector<size_t> order;
    std::vector<uint32_t> read;
    std::vector<APP_COLUMN> cols;
    std::vector<size_t> pos;
    std::vector<APP_CELL> cells;
    try {
        for (size_t i = 0; i < stmt->boundCols.size(); ++i)
            if (stmt->boundCols[i].column != 0)
                order.push_back(i);
        std::sort(order.begin(), order.end(),
                  [stmt](size_t a, size_t b) { return stmt->boundCols[a].column < stmt->boundCols[b].column; });
        for (SQLULEN k = span.first; k < span.end; ++k)
            if (!RowIgnored(stmt, k))
                read.push_back(static_cast<uint32_t>(k));
        const APP_ROWS rows{read.data(), read.size()};
        cols.reserve(order.size());
        for (size_t p : order) {
            const BINDCOL& bc = stmt->boundCols[p];
            const COLDESC* d = StmtGetColDesc(stmt, bc.column);
            if (d == nullptr)
                return ERR_GENERAL_ERROR;
            if (((d->flags >> 4) & 0xF) == 1)
                continue;  // read-only: nothing to write
            APP_COLUMN& c = cols.emplace_back();
            SetRowBuffer(&c.in, stmt, bc, BoundCType(stmt, bc), *d, road);
            if (int rc = PlanAppColumn(rows, stmt->conn->cn_hasParamOp != 0, true, &c, &cells); rc != 0)
                return rc;
            *fractionCut = *fractionCut || !c.cut.empty();
            pos.push_back(p);
        }
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    // Row n of the image is rowset row n: it reaches the last target row.
    const auto rows = static_cast<int32_t>(std::min<SQLULEN>(span.end, INT32_MAX));
    DatasetPtr image = ReusedImage(std::move(spare), cols, rows);
    if (image == nullptr) {
        image.reset(static_cast<DATASET*>(uh_Calloc(1, sizeof(DATASET))));
        if (image == nullptr || ds_Init(image.get(), static_cast<uint16_t>(cols.size())) != 0)
            return ERR_MEMORY_ALLOCATION_FAILURE;
        image->colsUsed = static_cast<uint16_t>(cols.size());
        for (size_t j = 0; j < cols.size(); ++j) {
            image->cols[j].type = cols[j].type;
            image->cols[j].width = std::max<uint32_t>(cols[j].width, 1);
        }
        if (!cols.empty() && ds_AllocRows(image.get(), rows) != 0)
            return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    image->rowsUsed = rows;
    if (!cols.empty()) {
        for (SQLULEN k = span.first; k < span.end; ++k) {
            if (!RowIgnored(stmt, k))
                continue;
            for (size_t j = 0; j < cols.size(); ++j)
                image->cols[j].indicators[k] = DS_IND_IGNORE;
        }
    }
    for (size_t j = 0; j < cols.size(); ++j) {
        const APP_COLUMN& plan = cols[j];
        for (size_t i = 0; i < read.size(); ++i) {
            APP_CELL c;
            int rc = 0;
            if (plan.cells != kNoAppCells)
                c = cells[plan.cells + i];
            else
                rc = ReadAppCell(plan.in, read[i], &c);
            if (rc == 0)
                rc = PutAppCell(plan, c, &image->cols[j], static_cast<int32_t>(read[i]));
            if (rc != 0)
                return rc;
        }
    }
    if (stmt->conn->narrowWidePieces != 0) {
        if (int rc = ds_WideToAnsi(image.get(), stmt->conn->narrow); rc != 0)
            return rc;
    }
    try {
        for (size_t p : pos) {
            stmt->setPosColumns.push_back(stmt->boundCols[p].column);
            stmt->columnMap.push_back(static_cast<uint16_t>(p + 1));
        }
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    stmt->setPosImage = std::move(image);
    return 0;
}

// A delete's image: one column whose rows say which rows the row-operation
// array ignores.
int BuildRowFlags(STMT* stmt) {
    stmt->setPosImage.reset();
    stmt->setPosColumns.clear();
    DatasetPtr flags(static_cast<DATASET*>(uh_Calloc(1, sizeof(DATASET))));
    if (flags == nullptr || ds_Init(flags.get(), 1) != 0)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    flags->colsUsed = 1;
    flags->cols[0].type = DS_BIT;
    flags->cols[0].width = 1;
    const auto rows = static_cast<int32_t>(std::min<SQLULEN>(TargetRows(stmt).end, INT32_MAX));
    if (ds_AllocRows(flags.get(), std::max(rows, 1)) != 0)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    flags->rowsUsed = rows;
    for (int32_t r = 0; r < rows; ++r)
        flags->cols[0].indicators[r] = RowIgnored(stmt, static_cast<SQLULEN>(r)) ? DS_IND_IGNORE : DS_IND_NULL;
    stmt->setPosImage = std::move(flags);
    return 0;
}

int32_t Target(const STMT* stmt) {
    return stmt->cursor.setPosRow != 0 ? static_cast<int32_t>(stmt->cursor.setPosRow) : SCS_POS_WHOLE_ROWSET;
}

int CallSetPos(STMT* stmt, uint16_t operation, uint16_t** status, int32_t* count) {
    *status = nullptr;
    *count = 0;
    DATASET* image = stmt->setPosImage.get();
    const auto n = static_cast<uint16_t>(stmt->setPosColumns.size());
    return CallSlot(stmt->conn->holder.ops, &OA_OPTABLE::DRV_SetPos, stmt->agentStmt, Target(stmt), operation,
                    uint16_t{0}, status, count, image, n != 0 ? stmt->setPosColumns.data() : nullptr, n);
}

// The failure of a call that hands back no statuses: the agent's messages, else
// the code.
SQLRETURN FailWith(STMT* stmt, int rc) {
    StmtGetAgentErrors(stmt);
    return StmtFail(stmt, rc);
}

// Whether image row k is left alone: the row-operation array ignores it, or every cell
// of it was SQL_COLUMN_IGNORE.
bool LeftAlone(const STMT* stmt, SQLULEN k) {
    return ds_RowLeftOut(stmt->setPosImage.get(), static_cast<int64_t>(k));
}

// The agent's statuses into the cursor's rowset and the application's
// row-status array (a row left alone keeps both as they were).
void WriteStatuses(STMT* stmt, const uint16_t* status, int32_t count) {
    APP_CURSOR& cur = stmt->cursor;
    const RowSpan span = TargetRows(stmt);
    uint16_t* app = cur.bulkRowStatus != nullptr ? cur.bulkRowStatus : cur.appRowStatus;
    for (SQLULEN k = span.first; k < span.end && static_cast<int64_t>(k - span.first) < count; ++k) {
        if (LeftAlone(stmt, k))
            continue;
        const uint16_t s = status[k - span.first];
        scs_SetRowStatus(cur.rowset, static_cast<int32_t>(k + 1), static_cast<int16_t>(s));
        if (app != nullptr && !RowIgnored(stmt, k))
            app[k] = s;
    }
}

// SQLBulkOperations(SQL_ADD) that reached the library without statuses back (a failure
// before its rows, or that ended them all): each row it wrote is an error.
void WriteBulkAddFailed(STMT* stmt) {
    uint16_t* app = stmt->cursor.bulkRowStatus;
    const RowSpan span = TargetRows(stmt);
    for (SQLULEN k = span.first; app != nullptr && k < span.end; ++k)
        if (!LeftAlone(stmt, k))
            app[k] = SQL_ROW_ERROR;
}

// Sets the agent statement's rowset size (the cursor library's rowsets).
int SendRowsetSize(STMT* stmt, int32_t size) {
    return CallSlot(stmt->conn->holder.ops, &OA_OPTABLE::DRV_SetProperty, stmt->agentStmt, OA_PROP_ROWSET_SIZE,
                    static_cast<const void*>(&size));
}

// A rowset size set since the fetch counts from the next fetch: while it lives, the rowset
// fetched is read again at the size it was fetched with; then the size set is back, and the
// next relative fetch still counts from the rowset fetched.
class FetchedSize {
public:
    explicit FetchedSize(STMT* stmt) : stmt_(stmt), set_(stmt->cursor.rowsetSize) {
        const APP_CURSOR& cur = stmt->cursor;
        changed_ = (cur.flags & SCS_ROWSET_SIZE_CHANGED) != 0 && cur.lastFetchRowsetSize != set_ &&
                   SendRowsetSize(stmt, cur.lastFetchRowsetSize) == 0;
        if (changed_)
            stmt->cursor.rowsetSize = cur.lastFetchRowsetSize;
    }
    ~FetchedSize() {
        if (!changed_)
            return;
        APP_CURSOR& cur = stmt_->cursor;
        SendRowsetSize(stmt_, set_);
        cur.lastFetchRowsetSize = cur.rowsetSize;
        cur.rowsetSize = set_;
        cur.flags |= SCS_ROWSET_SIZE_CHANGED;
    }
    FetchedSize(const FetchedSize&) = delete;
    FetchedSize& operator=(const FetchedSize&) = delete;

private:
    STMT* stmt_;
    int32_t set_;
    bool changed_ = false;
};

// The refresh: the library brings its statuses and optimistic values up to
// date, then the rowset is read again at its start so that the bound buffers
// get the server's values. A cursor the library changes no rows on is read
// again all the same.
SQLRETURN Refresh(STMT* stmt) {
    APP_CURSOR& cur = stmt->cursor;
    const FetchedSize fetchedSize(stmt);
    uint16_t* status = nullptr;
    int32_t count = 0;
    stmt->setPosImage.reset();
    stmt->setPosColumns.clear();
    int rc = CallSetPos(stmt, SQL_REFRESH, &status, &count);
    uh_Free(status);
    if (rc != 0 && rc != ERR_DRIVER_NOT_CAPABLE)
        return FailWith(stmt, rc);
    const int32_t start = cur.rowsetStart;
    CursorFreeRowset(&cur);
    uint32_t fetched = 0;
    // Dynamic and mixed cursors number no rows: they read the same place again.
    const bool numbered = start >= 1;
    rc = CursorScroll(&cur, numbered ? SQL_FETCH_ABSOLUTE : SQL_FETCH_RELATIVE, numbered ? start : 0, &fetched);
    if (rc != 0)
        return FailWith(stmt, rc);
    if (int prc = CursorSetPosition(&cur, Target(stmt)); prc != 0)
        return StmtFail(stmt, prc);
    return StmtFillRowset(stmt, reinterpret_cast<SQLUSMALLINT*>(cur.appRowStatus), static_cast<int32_t>(cur.setPosRow),
                          SQL_REFRESH);
}

// A row operation that succeeded with values that lost a fraction going to an integer
// column: fractional truncation (01S07) beside what it posted.
SQLRETURN WarnFractionCut(STMT* stmt, SQLRETURN rc, bool fractionCut) {
    if (!fractionCut || !SQL_SUCCEEDED(rc))
        return rc;
    StmtPostFractionCut(stmt);
    return SQL_SUCCESS_WITH_INFO;
}

// Update or add once every value is at hand (or the agent asks for the rest).
SQLRETURN RunRowOperation(STMT* stmt, bool agentRoad) {
    stmt->daeState = STMT_DAE_NONE;
    bool fractionCut = false;
    if (int rc = BuildRowImage(stmt, agentRoad, &fractionCut); rc != 0)
        return StmtFail(stmt, rc);
    uint16_t* status = nullptr;
    int32_t count = 0;
    const int rc = CallSetPos(stmt, stmt->cursor.setPosOperation, &status, &count);
    if (agentRoad && rc == ERR_AGENT_NEEDS_DATA_AT_EXEC_DATA) {
        uh_Free(status);
        stmt->dae = STMT_DAE{};
        stmt->dae.operation = stmt->cursor.setPosOperation;
        stmt->daeState = STMT_DAE_SETPOS;
        stmt->agentRowCut = fractionCut;
        return SQL_NEED_DATA;
    }
    return WarnFractionCut(stmt, StmtSetPosComplete(stmt, rc, status, count), fractionCut);
}

bool HasDataColumn(const STMT* stmt) {
    return std::any_of(stmt->boundCols.begin(), stmt->boundCols.end(),
                       [](const BINDCOL& bc) { return bc.column != 0; });
}

// SQL_POSITION on a forward-only cursor: its rowset lies in the row block, so the row
// SQLGetData reads is chosen here, without the cursor library. Row 0 leaves no one row
// current, as on a scrollable cursor.
SQLRETURN PositionInBlock(STMT* stmt, SQLSETPOSIROW row) {
    // Not executed, before the first rowset, or after the last.
    if (stmt->state != STMT_STATE_PREPARED || (stmt->flags & STMT_FLAG_CURSOR_OPEN) == 0 ||
        (stmt->rowsetStart < 0 && stmt->rowsetStart != STMT_ROWSET_SPANNED_BLOCKS))
        return StmtFail(stmt, ERR_INVALID_CURSOR_STATE);
    if (row > RowsetSize(stmt))
        return StmtFail(stmt, ERR_ROW_VALUE_OUT_OF_RANGE);
    // A rowset that began in an earlier block has rows the block no longer holds, which
    // SQLGetData cannot read either.
    if (stmt->rowsetStart == STMT_ROWSET_SPANNED_BLOCKS)
        return StmtFail(stmt, ERR_DRIVER_NOT_CAPABLE);
    // A row of the rowset that the fetch found no row for.
    if (row > static_cast<SQLULEN>(std::max(stmt->rowsetRows, 0)))
        return StmtFail(stmt, ERR_INVALID_CURSOR_POSITION);
    stmt->getData.forget();
    stmt->rowsetPos = row != 0 ? static_cast<int32_t>(row - 1) : -1;
    return SQL_SUCCESS;
}

}  // namespace

SQLRETURN StmtSetPos(STMT* stmt, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
    APP_CURSOR& cur = stmt->cursor;
    if (lock != SQL_LOCK_NO_CHANGE)
        return StmtFail(stmt, ERR_DRIVER_NOT_CAPABLE);
    if (stmt->daeState != STMT_DAE_NONE)
        return StmtFail(stmt, ERR_FUNCTION_SEQUENCE_ERROR);
    // A forward-only cursor is positioned within its rowset, which needs no scrollable
    // cursors; it refreshes and writes nothing.
    if (cur.cursorType == SQL_CURSOR_FORWARD_ONLY && operation == SQL_POSITION)
        return PositionInBlock(stmt, row);
    if (stmt->conn->cn_hasScrlCurs == 0)
        return StmtFail(stmt, ERR_DRIVER_DOES_NOT_SUPPORT_THIS_FUNCTION);
    if (cur.cursorType == SQL_CURSOR_FORWARD_ONLY)
        return StmtFail(stmt, ERR_INVALID_CURSOR_POSITION);
    const bool writes = operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_ADD;
    if (cur.concurrency == SQL_CONCUR_READ_ONLY && writes)
        return StmtFail(stmt, ERR_OPTION_TYPE_OUT_OF_RANGE);
    if (stmt->state != STMT_STATE_PREPARED || (stmt->flags & STMT_FLAG_CURSOR_OPEN) == 0)
        return StmtFail(stmt, ERR_INVALID_CURSOR_STATE);
    const SQLULEN size = RowsetSize(stmt);
    if (operation != SQL_ADD) {
        if (cur.position == SCS_POS_BEFORE_START || cur.position == SCS_POS_AFTER_END)
            return StmtFail(stmt, ERR_INVALID_CURSOR_STATE);
        if (row > size)
            return StmtFail(stmt, ERR_ROW_VALUE_OUT_OF_RANGE);
        // Only a row named alone is refused; an operation on every row passes over
        // rows that are gone, in error or missing and keeps their statuses.
        if (row != 0) {
            const int16_t s = StatusOfRow(stmt, row);
            const bool touches = operation == SQL_REFRESH || operation == SQL_UPDATE || operation == SQL_DELETE;
            if (s == SQL_ROW_NOROW || (touches && (s == SQL_ROW_DELETED || s == SQL_ROW_ERROR)))
                return StmtFail(stmt, ERR_INVALID_CURSOR_POSITION);
        }
    }
    if (operation > SQL_ADD)
        return StmtFail(stmt, ERR_DRIVER_NOT_CAPABLE);
    if ((operation == SQL_UPDATE || operation == SQL_ADD) && !HasDataColumn(stmt))
        return StmtFail(stmt, ERR_DEGREE_OF_DERIVED_TABLE_DOES_NOT);
    if (operation != SQL_ADD) {
        if (int rc = CursorSetPosition(&cur, row != 0 ? static_cast<int32_t>(row) : SCS_POS_WHOLE_ROWSET); rc != 0)
            return StmtFail(stmt, rc);
    }
    cur.setPosRow = static_cast<uint32_t>(row);
    cur.setPosOperation = operation;

    switch (operation) {
    case SQL_POSITION: {
        stmt->setPosImage.reset();
        stmt->setPosColumns.clear();
        uint16_t* status = nullptr;
        int32_t count = 0;
        const int rc = CallSetPos(stmt, SQL_POSITION, &status, &count);
        uh_Free(status);
        // A cursor the library changes no rows on still takes the position.
        if (rc != 0 && rc != ERR_DRIVER_NOT_CAPABLE)
            return FailWith(stmt, rc);
        return SQL_SUCCESS;
    }
    case SQL_REFRESH:
        return Refresh(stmt);
    case SQL_DELETE: {
        if (int rc = BuildRowFlags(stmt); rc != 0)
            return StmtFail(stmt, rc);
        uint16_t* status = nullptr;
        int32_t count = 0;
        const int rc = CallSetPos(stmt, SQL_DELETE, &status, &count);
        return StmtSetPosComplete(stmt, rc, status, count);
    }
    default:
        break;
    }
    if (stmt->conn->cn_hasV2DAE != 0)
        return RunRowOperation(stmt, true);
    // The driver's road: values given at execution are collected before the image
    // is built.
    for (BINDCOL& bc : stmt->boundCols)
        PIECES().swap(bc.pieces);
    stmt->dae = STMT_DAE{};
    stmt->dae.operation = operation;
    if (StmtCheckDataAtExec(stmt)) {
        stmt->daeState = STMT_DAE_SETPOS;
        return SQL_NEED_DATA;
    }
    return RunRowOperation(stmt, false);
}

bool StmtCheckDataAtExec(STMT* stmt) {
    STMT_DAE& dae = stmt->dae;
    const RowSpan span = TargetRows(stmt);
    for (SQLULEN k = std::max<SQLULEN>(dae.nextRow, span.first); k < span.end; ++k) {
        if (RowIgnored(stmt, k))
            continue;
        for (size_t i = k == dae.nextRow ? dae.nextPos : 0; i < stmt->boundCols.size(); ++i) {
            const BINDCOL& bc = stmt->boundCols[i];
            if (bc.column == 0 || bc.octetLength == nullptr)
                continue;
            if (IsDataAtExecLength(ValueAt(stmt, bc, BoundCType(stmt, bc), k).octet)) {
                dae.nextPos = static_cast<uint16_t>(i);
                dae.nextRow = static_cast<uint32_t>(k);
                return true;
            }
        }
    }
    dae.nextPos = 0;
    dae.nextRow = 0;
    return false;
}

SQLRETURN StmtSetPosLocal(STMT* stmt, SQLSETPOSIROW row, SQLUSMALLINT operation) {
    stmt->cursor.setPosRow = static_cast<uint32_t>(row);
    stmt->cursor.setPosOperation = operation;
    return RunRowOperation(stmt, false);
}

SQLRETURN StmtSetPosAfterAgentData(STMT* stmt, int rc, uint16_t* rowStatus, int32_t count) {
    const bool cut = std::exchange(stmt->agentRowCut, false);
    return WarnFractionCut(stmt, StmtSetPosComplete(stmt, rc, rowStatus, count), cut);
}

SQLRETURN StmtSetPosComplete(STMT* stmt, int rc, uint16_t* status, int32_t count) {
    if (rc != 0)
        StmtGetAgentErrors(stmt);
    // The library hands statuses out with its warnings, and with a stop or a rollback that
    // ended the rows part-way: then they say which rows ran and which stayed.
    if (status != nullptr)
        WriteStatuses(stmt, status, count);
    else if (rc != 0)
        WriteBulkAddFailed(stmt);
    uh_Free(status);
    stmt->cursor.bulkRowStatus = nullptr;
    if (rc == 0)
        return SQL_SUCCESS;
    stmt->diag.errCode = rc;
    // Some rows of many changed and some did not: the operation warns. A row
    // named alone that did not change, or no row changed at all: it failed.
    const bool someRows =
        rc == ERR_MORE_THAN_ONE_ROW_UPDATED_OR || (rc == ERR_ERROR_IN_ROW && stmt->cursor.setPosRow == 0);
    return someRows ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
}

// ---- SQLBulkOperations --------------------------------------------------------------------

namespace {

// The bookmarks of rows [0, n) of the bound bookmark column, read at its C type and stride.
int ReadBookmarks(STMT* stmt, SQLULEN n, std::vector<int32_t>* out) {
    const BINDCOL* bc = StmtGetBoundCol(stmt, 0);
    if (bc == nullptr || bc->data == nullptr)
        return ERR_OPTION_TYPE_OUT_OF_RANGE;
    const int16_t cType = bc->cType == SQL_C_DEFAULT ? SQL_C_BOOKMARK : bc->cType;
    size_t width = 0;
    switch (cType) {
    case SQL_C_SLONG:
    case SQL_C_ULONG:
        width = 4;
        break;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
        width = 8;
        break;
    case SQL_C_BINARY:  // SQL_C_VARBOOKMARK: as many bytes of the 8-byte bookmark as it holds
        width = static_cast<size_t>(std::clamp<SQLLEN>(bc->bufferLength, 0, 8));
        break;
    default:
        return ERR_RESTRICTED_DATATYPE_ATTRIBUTE_VIOLATION;
    }
    try {
        out->assign(n, 0);
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    for (SQLULEN k = 0; k < n; ++k) {
        const BoundValue v = ValueAt(stmt, *bc, cType, k);
        size_t bytes = width;
        if (cType == SQL_C_BINARY && bc->octetLength != nullptr && v.octet >= 0)
            bytes = std::min<size_t>(bytes, static_cast<size_t>(v.octet));
        uint64_t value = 0;
        std::memcpy(&value, v.data, bytes);  // little-endian: the low bytes first
        const bool negative = (cType == SQL_C_SLONG && static_cast<int32_t>(value) < 0) ||
                              (cType == SQL_C_SBIGINT && static_cast<int64_t>(value) < 0);
        // A bookmark the driver never gave out names no row.
        (*out)[k] = negative || value > static_cast<uint64_t>(INT32_MAX) ? 0 : static_cast<int32_t>(value);
    }
    return 0;
}

// Every bookmark names a row of the current rowset: there is none after a bulk operation
// until the next fetch.
int CheckBookmarks(const STMT* stmt, const std::vector<int32_t>& bookmarks) {
    const APP_CURSOR& cur = stmt->cursor;
    if (cur.rowset == nullptr)
        return ERR_BOOKMARK_REFERS_TO_ROW_OUTSIDE_THE;
    for (int32_t b : bookmarks)
        if (!scs_BookmarkInRowset(b, cur.rowsetStart, cur.lastFetchRowsetSize))
            return ERR_BOOKMARK_REFERS_TO_ROW_OUTSIDE_THE;
    return 0;
}

// Slot 42 and what follows it: statuses to the IRD, counts, the fetched rows to the bound
// columns; no current rowset afterwards.
SQLRETURN RunBulk(STMT* stmt, SQLUSMALLINT operation, DATASET* image, const std::vector<uint16_t>& columns) {
    APP_CURSOR& cur = stmt->cursor;
    const std::vector<int32_t>& bookmarks = stmt->bulkBookmarks;
    const auto n = static_cast<uint32_t>(bookmarks.size());
    uint16_t* status = nullptr;
    uint32_t count = 0;
    DS_ROWSET* fetched = nullptr;
    const bool fetch = operation == SQL_FETCH_BY_BOOKMARK;
    const auto ncols = static_cast<uint16_t>(columns.size());
    const int rc = CallSlot(stmt->conn->holder.ops, &OA_OPTABLE::DRV_BulkOperations, stmt->agentStmt,
                            static_cast<uint16_t>(operation), bookmarks.data(), n, image,
                            ncols != 0 ? columns.data() : nullptr, ncols, &status, &count,
                            fetch ? &fetched : static_cast<DS_ROWSET**>(nullptr));
    SQLRETURN result = SQL_SUCCESS;
    if (rc != 0) {
        StmtGetAgentErrors(stmt);
        stmt->diag.errCode = rc;
        result = rc == ERR_MORE_THAN_ONE_ROW_UPDATED_OR ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
    }
    if (fetch && fetched != nullptr) {
        StmtFreeRowBuffer(stmt);
        CursorFreeRowset(&cur);
        cur.rowset = fetched;
        result = StmtFillRowset(stmt, nullptr, 0, SQL_FETCH_BY_BOOKMARK);
    }
    const DESC* ird = stmt->ird;
    if (ird != nullptr && ird->arrayStatus != nullptr)
        for (uint32_t i = 0; i < n; ++i)
            ird->arrayStatus[i] = status != nullptr ? status[i] : static_cast<SQLUSMALLINT>(SQL_ROW_ERROR);
    if (ird != nullptr && ird->rowsProcessed != nullptr)
        *ird->rowsProcessed = n;
    if (stmt->rowsFetched != nullptr)
        *stmt->rowsFetched = n;
    uh_Free(status);
    stmt->bulkBookmarks.clear();
    stmt->setPosImage.reset();
    stmt->setPosColumns.clear();
    cur.setPosOperation = 0;
    // The rows the bookmarks named are no longer the rowset the cursor stands on.
    cur.rowsetStart = -1;
    return result;
}

}  // namespace

SQLRETURN StmtBulkOperations(STMT* stmt, SQLUSMALLINT operation) {
    APP_CURSOR& cur = stmt->cursor;
    if (operation < SQL_ADD || operation > SQL_FETCH_BY_BOOKMARK)
        return StmtFail(stmt, ERR_OPTION_TYPE_OUT_OF_RANGE);
    if (stmt->daeState != STMT_DAE_NONE)
        return StmtFail(stmt, ERR_FUNCTION_SEQUENCE_ERROR);
    if (stmt->conn->cn_hasScrlCurs == 0)
        return StmtFail(stmt, ERR_DRIVER_DOES_NOT_SUPPORT_THIS_FUNCTION);
    const bool keyset = cur.cursorType == SQL_CURSOR_KEYSET_DRIVEN && cur.keysetSize == 0;
    if (cur.cursorType != SQL_CURSOR_STATIC && !keyset)
        return StmtFail(stmt, ERR_BULK_OPERATIONS_ARE_NOT_SUPPORTED_ON);
    if (stmt->state != STMT_STATE_PREPARED || (stmt->flags & STMT_FLAG_CURSOR_OPEN) == 0)
        return StmtFail(stmt, ERR_INVALID_CURSOR_STATE);
    const SQLULEN rows = stmt->ard != nullptr ? stmt->ard->arraySize : 1;
    if (rows == 0)
        return SQL_SUCCESS;
    if (rows > RowsetSize(stmt) && operation != SQL_ADD)
        return StmtFail(stmt, ERR_ROW_VALUE_OUT_OF_RANGE);
    if (operation == SQL_ADD) {
        // The statuses go to the row-status array as set now, and the rows processed count
        // the rows the arrays hold, as for the other bulk operations.
        const DESC* ird = stmt->ird;
        cur.bulkRowStatus = ird != nullptr ? reinterpret_cast<uint16_t*>(ird->arrayStatus) : nullptr;
        const SQLRETURN added = StmtSetPos(stmt, 0, SQL_ADD, SQL_LOCK_NO_CHANGE);
        if (added != SQL_NEED_DATA)
            cur.bulkRowStatus = nullptr;
        if (added != SQL_NEED_DATA && ird != nullptr && ird->rowsProcessed != nullptr)
            *ird->rowsProcessed = rows;
        return added;
    }
    if (cur.useBookmarks == SQL_UB_OFF)
        return StmtFail(stmt, ERR_OPTION_TYPE_OUT_OF_RANGE);
    if (int rc = ReadBookmarks(stmt, rows, &stmt->bulkBookmarks); rc != 0)
        return StmtFail(stmt, rc);
    if (int rc = CheckBookmarks(stmt, stmt->bulkBookmarks); rc != 0) {
        stmt->bulkBookmarks.clear();
        return StmtFail(stmt, rc);
    }
    // A read-only cursor changes no rows: the operation is not one it offers.
    if (operation != SQL_FETCH_BY_BOOKMARK && cur.concurrency == SQL_CONCUR_READ_ONLY) {
        stmt->bulkBookmarks.clear();
        return StmtFail(stmt, ERR_OPTION_TYPE_OUT_OF_RANGE);
    }
    if (operation != SQL_UPDATE_BY_BOOKMARK)
        return RunBulk(stmt, operation, nullptr, {});
    if (!HasDataColumn(stmt))
        return StmtFail(stmt, ERR_DEGREE_OF_DERIVED_TABLE_DOES_NOT);
    // The driver collects the values given at execution of every row first, whichever road
    // the connection's parameters take.
    cur.setPosOperation = SQL_UPDATE_BY_BOOKMARK;
    stmt->bulkRows = static_cast<uint32_t>(rows);
    for (BINDCOL& bc : stmt->boundCols)
        PIECES().swap(bc.pieces);
    stmt->dae = STMT_DAE{};
    stmt->dae.operation = SQL_UPDATE_BY_BOOKMARK;
    if (StmtCheckDataAtExec(stmt)) {
        stmt->daeState = STMT_DAE_BULK;
        return SQL_NEED_DATA;
    }
    return StmtBulkUpdateCollected(stmt);
}

SQLRETURN StmtBulkUpdateCollected(STMT* stmt) {
    stmt->daeState = STMT_DAE_NONE;
    bool fractionCut = false;
    if (int rc = BuildRowImage(stmt, false, &fractionCut); rc != 0) {
        stmt->bulkBookmarks.clear();
        stmt->cursor.setPosOperation = 0;
        return StmtFail(stmt, rc);
    }
    return WarnFractionCut(stmt, RunBulk(stmt, SQL_UPDATE_BY_BOOKMARK, stmt->setPosImage.get(), stmt->setPosColumns),
                           fractionCut);
}

