// Positioned refresh, update, delete and add of the cursor library, by generated SQL.
#include "scrs/scs_setpos.h"

#include <sqlext.h>

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "drv_pro9/oa_services.h"
#include "scrs/ks_keyset.h"
#include "scrs/rvc_rowver.h"
#include "scrs/scs_cursor.h"
#include "scrs/scs_desc.h"
#include "scrs/scs_catalog.h"
#include "scrs/scs_owned.h"
#include "scrs/scs_prepare.h"
#include "scrs/scs_scroll.h"
#include "scrs/scs_stmt.h"
#include "scrs/ss_result.h"
#include "sqlparse/ptree.h"
#include "util/dataset.h"
#include "util/dsrow.h"
#include "util/errcode.h"
#include "util/log.h"
#include "util/utarray.h"
#include "util/utheap.h"

namespace {

// A column that the operation writes: where its value is in the row image, its base name
// and the description of its parameter.
struct Written {
    int imageCol;
    std::string name;
    PARAM_DESC desc;
};

// One cell: column col of row `row` of a dataset.
struct Cell {
    const DATASET* from;
    int col;
    int32_t row;
};

// The buffers an update or delete builds each row's text and parameters in, lent to each
// operation in turn so that a row at a time allocates nothing once they have grown.
struct RowBuffers {
    std::vector<Written> written;  // the columns the row writes
    std::string text;
    std::vector<int> nonNull;      // the compared columns that are not NULL
    std::vector<Cell> cells;       // the parameter cells
    std::vector<bool> server;      // which of them the server gave
    std::string base, where;
    std::vector<const SCS_COLDESC*> compared;
    void Swap(RowBuffers& other) noexcept {
        written.swap(other.written);
        text.swap(other.text);
        nonNull.swap(other.nonNull);
        cells.swap(other.cells);
        server.swap(other.server);
        base.swap(other.base);
        where.swap(other.where);
        compared.swap(other.compared);
    }
};

// A text this module prepared on an auxiliary statement and the DDL count then: while the
// statement still holds that text and no DDL ran since, it is run without a new prepare.
struct PreparedText {
    std::string text;
    uint64_t ddlRuns = 0;
};

}  // namespace

struct SCS_SETPOS_CACHE {
    // The written columns of the column set last asked for.
    bool haveWritten = false;
    std::vector<int16_t> columns;
    std::vector<Written> written;
    PreparedText aux1, aux2;
    // The read of a written row: its text for the terms that find the row, by cursor kind,
    // and the block its row is fetched into (the agent reuses a block that fits).
    std::string readTerms, readText;
    bool readStatic = false;
    DatasetPtr readBlock;
    RowBuffers rows;
};

void SetPosCacheDeleter::operator()(SCS_SETPOS_CACHE* cache) const { delete cache; }

namespace {

constexpr int32_t kEveryRow = -2;

SCS_SETPOS_CACHE* CacheOf(SCS_STMT* cur) {
    if (cur->setPosCache == nullptr)
        cur->setPosCache.reset(new (std::nothrow) SCS_SETPOS_CACHE);
    return cur->setPosCache.get();
}

// Prepares text on auxiliary statement stmt (aux1 or aux2) unless the statement already
// holds it from our own prepare and no DDL ran since.
int PrepareOnce(SCS_STMT* cur, uint32_t stmt, const std::string& text) {
    SCS_SETPOS_CACHE* cache = CacheOf(cur);
    if (cache == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    PreparedText& mine = stmt == cur->aux2 ? cache->aux2 : cache->aux1;
    const char* held = oa_StmtText(stmt);
    const uint64_t ddl = scs_DdlRuns();
    if (held != nullptr && mine.ddlRuns == ddl && mine.text == text && text == held)
        return 0;
    mine.text.clear();
    if (int rc = cur->agent->ops->DRV_Prepare(stmt, text.c_str()); rc != 0)
        return rc;
    try {
        mine.text = text;
        mine.ddlRuns = ddl;
    } catch (const std::bad_alloc&) {
        mine.text.clear();  // prepared again next time
    }
    return 0;
}

const OA_OPTABLE& AgentOf(const SCS_STMT* cur) { return *cur->agent->ops; }

uint32_t KeyColCount(const SCS_STMT* cur) {
    return cur->keyset != nullptr && cur->keyset->keyCols != nullptr ? cur->keyset->keyCols->count : 0;
}
const SCS_COLDESC* KeyCols(const SCS_STMT* cur) {
    return static_cast<const SCS_COLDESC*>(cur->keyset->keyCols->elements);
}
bool IsStatic(const SCS_STMT* cur) { return cur->opts->cursorType == SCS_STATIC; }
int32_t RowsetSize(const SCS_STMT* cur) { return std::max(cur->opts->rowsetSize, 1); }
// The rows of the rowset fetched that the keys (or the seek window) hold from its start: an
// operation on every row works on them, whatever size was set since, and never sizes its
// work by a size far beyond the result.
int32_t FetchedRows(const SCS_STMT* cur) {
    const int64_t there = cur->keyset != nullptr
                              ? static_cast<int64_t>(cur->keyset->rowStatus.size()) - std::max(cur->rowsetStart - 1, 0)
                              : 0;
    return static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(cur->rowsetRows, there), 0, INT32_MAX));
}

// The table the positioned statements change: the first FROM table, with its owner.
std::string TableName(const SCS_STMT* cur) {
    const auto* t = static_cast<const SCR_TABLEREF*>(cur->fromTables->elements);
    std::string name;
    if (t->schema != nullptr && t->schema[0] != '\0')
        name = std::string(t->schema) + ".";
    return name + (t->table != nullptr ? t->table : "");
}

// Row `row` of src as a new one-row dataset holding the columns whose indexes keep()
// accepts; null when it accepts none.
template <class Keep>
int RowColumns(const DATASET& src, int32_t row, Keep keep, DatasetPtr* out) {
    out->reset();
    // A view of the kept columns (src's own arrays, only read): the row is copied from it,
    // so no column is copied only to be dropped.
    std::vector<DATASET_COL> kept;
    try {
        for (int c = 0; c < src.colsUsed; ++c)
            if (keep(c))
                kept.push_back(src.cols[c]);
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    if (kept.empty())
        return 0;
    DATASET view = src;
    view.cols = kept.data();
    view.colsUsed = view.colsAllocated = static_cast<uint16_t>(kept.size());
    DATASET* one = nullptr;
    if (int rc = ds_CloneLayout(&one, &view, 1); rc != 0)
        return rc;
    DatasetPtr held(one);
    if (int rc = ds_CopyRow(one, &view, 0, row, 0); rc != 0)
        return rc;
    out->reset(held.release());
    return 0;
}

// The cells, in their order, as a new one-row dataset; null when there are none. The row is
// copied in one go from a view whose columns start at each cell's row.
int CellsRow(const std::vector<Cell>& cells, DatasetPtr* out) {
    out->reset();
    if (cells.empty())
        return 0;
    if (cells.size() > UINT16_MAX)
        return ERR_GENERAL_ERROR;
    std::vector<DATASET_COL> view;
    try {
        view.reserve(cells.size());
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    for (const Cell& c : cells) {
        if (c.from == nullptr || c.col < 0 || c.col >= c.from->colsUsed || c.row < 0 || c.row >= c.from->rowsUsed)
            return ERR_GENERAL_ERROR;
        DATASET_COL col = c.from->cols[c.col];
        if (col.data == nullptr || col.indicators == nullptr)
            return ERR_GENERAL_ERROR;
        col.data += static_cast<size_t>(c.row) * col.width;
        col.indicators += c.row;
        view.push_back(col);
    }
    DATASET one{};
    one.cols = view.data();
    one.colsUsed = one.colsAllocated = static_cast<uint16_t>(view.size());
    one.rowsUsed = one.rowsAllocated = 1;
    DATASET* made = nullptr;
    if (int rc = ds_CloneLayout(&made, &one, 1); rc != 0)
        return rc;
    DatasetPtr held(made);
    if (int rc = ds_CopyRow(made, &one, 0, 0, 0); rc != 0)
        return rc;
    *out = std::move(held);
    return 0;
}

// An array of SCS_COLDESC the caller made for itself.
struct ColDescArrayDeleter {
    void operator()(UT_ARRAY* array) const { ut_ArrayFree(&array, SCR_ColDescFree); }
};
using ColDescArrayPtr = std::unique_ptr<UT_ARRAY, ColDescArrayDeleter>;

// The result columns of the list that have a base column. Expressions are read-only.
int ReadWrittenColumns(SCS_STMT* cur, const std::vector<int16_t>& columns, std::vector<Written>* out) {
    out->clear();
    if (int rc = scs_LoadResultColDescs(cur); rc != 0)
        return rc;
    // The record's select list, or one read for this call when the record has none.
    ColDescArrayPtr own;
    const UT_ARRAY* items = cur->selectCols;
    if (items == nullptr) {
        own.reset(ut_ArrayNew(sizeof(SCS_COLDESC)));
        if (own == nullptr)
            return ERR_MEMORY_ALLOCATION_FAILURE;
        if (int rc = scs_p_SelectColsGet(cur, own.get(), nullptr); rc != 0)
            return rc;
        items = own.get();
    }
    int rc = 0;
    const auto* item = static_cast<const SCS_COLDESC*>(items->elements);
    try {
        for (size_t j = 0; j < columns.size(); ++j) {
            const int c = columns[j];
            if (c < 1 || c > cur->resultCols.size() || static_cast<uint32_t>(c) > items->count) {
                rc = ERR_INVALID_ARGUMENT_VALUE;
                break;
            }
            const SCS_COLDESC& base = item[c - 1];
            if (base.itemKind != SCS_ITEM_COLUMN || base.column[0] == '\0')
                continue;
            const COLDESC& result = cur->resultCols[c - 1];
            SCS_COLDESC typed{};
            typed.sqlType = result.sqlType;
            typed.columnSize = result.columnSize;
            typed.decimalDigits = result.decimalDigits;
            out->push_back({static_cast<int>(j),
                            scs_p_IdentNormalize(base.column, cur->identQuote, cur->quotedIdentCase, cur->identCase,
                                                 cur->wide != 0, true),
                            scs_ParamDescFromColDesc(typed)});
        }
    } catch (const std::bad_alloc&) {
        rc = ERR_MEMORY_ALLOCATION_FAILURE;
    }
    return rc;
}

// ReadWrittenColumns, read once for a column set and kept until the cursor is prepared again.
int WrittenColumns(SCS_STMT* cur, const std::vector<int16_t>& columns, std::vector<Written>* out) {
    SCS_SETPOS_CACHE* cache = CacheOf(cur);
    if (cache == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    try {
        if (cache->haveWritten && cache->columns == columns) {
            *out = cache->written;
            return 0;
        }
        cache->haveWritten = false;
        if (int rc = ReadWrittenColumns(cur, columns, out); rc != 0)
            return rc;
        cache->columns = columns;
        cache->written = *out;
        cache->haveWritten = true;
    } catch (const std::bad_alloc&) {
        cache->haveWritten = false;
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    return 0;
}

// Whether image row `row` writes w's column: a cell the application marked SQL_COLUMN_IGNORE
// leaves its column out of that row alone.
bool WritesColumn(const DATASET* image, int32_t row, const Written& w) {
    const int16_t* ind = image != nullptr && w.imageCol < image->colsUsed && row < image->rowsUsed
                             ? image->cols[w.imageCol].indicators
                             : nullptr;
    return ind == nullptr || ind[row] != DS_IND_IGNORE;
}

// The written columns that image row `row` writes.
std::vector<Written> WrittenIn(const DATASET* image, int32_t row, const std::vector<Written>& written) {
    std::vector<Written> out;
    for (const Written& w : written)
        if (WritesColumn(image, row, w))
            out.push_back(w);
    return out;
}

// Whether image row `row` is left alone: every cell left out (or the row-operation array
// ignores it), or, for an update or an add, no column it writes is left (the cells it keeps
// are read-only ones). Such a row is not changed and keeps its status.
bool LeftAlone(const DATASET* image, int32_t row, const std::vector<Written>* written) {
    if (ds_RowLeftOut(image, row))
        return true;
    return written != nullptr && !written->empty() &&
           std::none_of(written->begin(), written->end(), [&](const Written& w) { return WritesColumn(image, row, w); });
}

// Prepared text, parameter values (handed to the agent, whatever it answers) and
// descriptions, execution and the rows it touched.
int RunRow(SCS_STMT* cur, DatasetPtr values, int32_t* touched) {
    const OA_OPTABLE& agent = AgentOf(cur);
    *touched = 0;
    if (values != nullptr) {
        if (int rc = agent.DRV_SetParamValues(cur->aux1, std::move(values), nullptr); rc != 0)
            return rc;
    }
    if (cur->needParamDescs != 0 && !cur->paramDescs.empty()) {
        const auto n = static_cast<uint16_t>(cur->paramDescs.size());
        if (int rc = agent.DRV_SetParamDescs(cur->aux1, n, cur->paramDescs.data()); rc != 0)
            return rc;
    }
    if (int rc = agent.DRV_Execute(cur->aux1); rc != 0)
        return rc;
    int32_t got = 0;
    return agent.DRV_GetProperty(cur->aux1, OA_PROP_ROW_COUNT, touched, sizeof *touched, &got);
}

// What an update or delete finds its rows by: the key rows of the rowset (the snapshot rows
// of a static cursor, whose trailing columns are the compared values and the keys) and the
// optimistic values. Rows are rowset rows (from 0); keys may hold only the rows from keysRow0
// on (an operation on one row reads that row alone), and rows counts the rowset rows up to
// the last one read.
struct RowSource {
    DatasetPtr keys;
    int keyFirst = 0;
    DATASET* compared = nullptr;  // the cursor's optimistic values, or (static) the keys' rows
    int comparedFirst = 0;
    int32_t rows = 0;
    int32_t keysRow0 = 0;
    int32_t comparedRow0 = 0;
    // Rowset row i's row in keys and in compared.
    int32_t KeyAt(int32_t i) const { return i - keysRow0; }
    int32_t ComparedAt(int32_t i) const { return i - comparedRow0; }
};

// The key rows of the rowset at start0, or of its row only (from 0) alone when only >= 0.
int LoadRowSource(SCS_STMT* cur, int32_t start0, int32_t only, RowSource* src) {
    DATASET* rows = nullptr;
    SS_RESULT* from = IsStatic(cur) ? cur->staticResult.get() : cur->keyset->keys;
    if (from == nullptr)
        return ERR_GENERAL_ERROR;
    // The rows of the rowset fetched: the size set since may count bookmarks instead.
    const int32_t fetched = std::max(FetchedRows(cur), 1);
    int32_t first = 0, count = fetched;
    if (only >= 0) {
        if (only >= fetched)
            return 0;  // past the rows fetched: no row
        first = only;
        count = 1;
    }
    if (int rc = SS_FetchRowset(from, start0 + first, count, &rows); rc != 0)
        return rc;
    src->keys.reset(rows);
    const int32_t got = rows != nullptr ? rows->rowsUsed : 0;
    src->rows = first + got;
    src->keysRow0 = first;
    if (got == 0)
        return 0;
    const int keyCols = static_cast<int>(KeyColCount(cur));
    src->keyFirst = rows->colsUsed - keyCols;
    if (IsStatic(cur)) {
        src->compared = rows;
        src->comparedFirst = rows->colsUsed - cur->hiddenCols;
        src->comparedRow0 = first;
    } else {
        src->compared = cur->optValues.get();
        src->comparedFirst = 0;
    }
    return src->keyFirst >= 0 ? 0 : ERR_GENERAL_ERROR;
}

// The messages of the generated statements become the application statement's.
void HandOverErrors(SCS_STMT* cur) {
    scs_KeepStmtErrors(cur->aux1, 0);
    oa_ErrClearOf(cur->agentStmt);
    oa_ErrMove(cur->agentStmt, cur->aux1);
}

// What an update or delete of rowset rows shares: the rows' keys and compared values, and
// the text up to its compared columns.
struct Change {
    bool update = false;
    const DATASET* image = nullptr;
    const std::vector<Written>* written = nullptr;
    RowSource src;
    // compared: the compared columns; base: "UPDATE t SET " or "DELETE FROM t"; where:
    // " WHERE" and the keys; then the row's own buffers. Borrowed from the cursor's cache
    // (when it has one) and given back at the end.
    RowBuffers buf;
    std::vector<const SCS_COLDESC*>& compared = buf.compared;
    std::string& base = buf.base;
    std::string& where = buf.where;
    SCS_SETPOS_CACHE* lender = nullptr;
    int runRc = 0;  // the last row's execution: 0, or the code it failed with

    Change() = default;
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    ~Change() {
        if (lender != nullptr)
            lender->rows.Swap(buf);
    }
};

// only: the rowset row (from 0) the change is made to, or -1 when it may be any.
int StartChange(SCS_STMT* cur, bool update, const DATASET* image, const std::vector<Written>& written, int32_t only,
                Change* c) {
    c->update = update;
    c->image = image;
    c->written = &written;
    if (c->lender == nullptr && (c->lender = CacheOf(cur)) != nullptr)
        c->lender->rows.Swap(c->buf);
    if (int rc = LoadRowSource(cur, cur->rowsetStart - 1, only, &c->src); rc != 0)
        return rc;
    try {
        c->compared = KS_ComparedColumns(cur);
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    const uint32_t keyCols = KeyColCount(cur);
    const SCS_COLDESC* keys = KeyCols(cur);
    if (written.size() + keyCols + c->compared.size() > static_cast<size_t>(std::max(cur->maxParams, 0))) {
        LOG_MSG(LOG_ERR, "scs_p_SetPosOp: more parameters than the agent takes");
        return ERR_GENERAL_ERROR;
    }
    try {
        c->base = update ? "UPDATE " + TableName(cur) + " SET " : "DELETE FROM " + TableName(cur);
        c->where = " WHERE ";
        for (uint32_t k = 0; k < keyCols; ++k)
            c->where += (k != 0 ? " AND " : "") + std::string(keys[k].column) + " = ?";
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    return 0;
}

// A row whose compared values are marked stale: this cursor no longer knows what the row
// holds, so it must not be changed until it is read again.
bool ComparedStale(const DATASET& compared, int first, int32_t row) {
    return first < compared.colsUsed && row < compared.rowsUsed && compared.cols[first].indicators != nullptr &&
           compared.cols[first].indicators[row] == DS_IND_IGNORE;
}

void MarkStale(DATASET* compared, int first, int32_t row) {
    if (compared != nullptr && first < compared->colsUsed && row >= 0 && row < compared->rowsUsed &&
        compared->cols[first].indicators != nullptr)
        compared->cols[first].indicators[row] = DS_IND_IGNORE;
}

bool SameLayout(const DATASET& a, const DATASET& b) {
    if (a.colsUsed != b.colsUsed)
        return false;
    for (int c = 0; c < a.colsUsed; ++c)
        if (a.cols[c].type != b.cols[c].type || a.cols[c].width != b.cols[c].width)
            return false;
    return true;
}

// The terms and parameters that find row i as our update of it left it: its key, then each
// compared column at the value written into it or, when not written, at its value as read.
// The parameter cells in text order go to cells (server marks those the server gave).
int WrittenRowFilter(SCS_STMT* cur, const Change& c, const std::vector<Written>& written, int32_t i, int32_t imageRow,
                     bool keyAlone, std::string* terms, std::vector<Cell>* cells, std::vector<bool>* server,
                     std::vector<PARAM_DESC>* descs) {
    const RowSource& src = c.src;
    const uint32_t keyCols = KeyColCount(cur);
    const SCS_COLDESC* keys = KeyCols(cur);
    auto take = [&](const DATASET& from, int32_t row, int col, bool serverValue, const PARAM_DESC& desc) {
        cells->push_back({&from, col, row});
        server->push_back(serverValue);
        descs->push_back(desc);
    };
    for (uint32_t k = 0; k < keyCols; ++k) {
        *terms += (k != 0 ? " AND " : "") + std::string(keys[k].column) + " = ?";
        take(*src.keys, src.KeyAt(i), src.keyFirst + static_cast<int>(k), true, scs_ParamDescFromColDesc(keys[k]));
    }
    for (size_t k = 0; !keyAlone && k < c.compared.size(); ++k) {
        const SCS_COLDESC& col = *c.compared[k];
        const Written* w = nullptr;
        for (const Written& each : written)
            if (scs_p_IdentEqual(each.name, col.column, cur->identQuote, cur->quotedIdentCase, cur->identCase,
                                 cur->wide != 0))
                w = &each;
        const DATASET& from = w != nullptr ? *c.image : *src.compared;
        const int at = w != nullptr ? w->imageCol : src.comparedFirst + static_cast<int>(k);
        const int32_t row = w != nullptr ? imageRow : src.ComparedAt(i);
        if (at >= from.colsUsed || row < 0 || row >= from.rowsUsed)
            return ERR_GENERAL_ERROR;
        const int16_t ind = from.cols[at].indicators != nullptr ? from.cols[at].indicators[row] : 0;
        if (ind < 0 && ind != DS_IND_NULL)
            return ERR_GENERAL_ERROR;  // a value this cursor cannot name
        *terms += " AND " + std::string(col.column) + (ind == DS_IND_NULL ? " IS NULL" : " = ?");
        if (ind == DS_IND_NULL)
            continue;
        take(from, row, at, w == nullptr, w != nullptr ? w->desc : scs_ParamDescFromColDesc(col));
    }
    return 0;
}

// The second auxiliary statement, made the first time it is needed.
int EnsureAux2(SCS_STMT* cur) {
    if (cur->aux2 != 0)
        return 0;
    uint32_t made = 0;
    if (AgentOf(cur).DRV_AllocStmt(cur->agentConn, &made) != 0 || made == 0)
        return ERR_GENERAL_ERROR;
    cur->aux2 = made;
    return 0;
}

// Runs text on the second auxiliary statement with the parameters and fetches at most two
// rows into the block the cache keeps for it (*fresh, owned by the cache).
int ReadOnAux2(SCS_STMT* cur, const std::string& text, DatasetPtr owned, const std::vector<PARAM_DESC>& descs,
               DATASET** fresh) {
    *fresh = nullptr;
    const OA_OPTABLE& agent = AgentOf(cur);
    SCS_SETPOS_CACHE* cache = CacheOf(cur);
    if (cache == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    if (int rc = EnsureAux2(cur); rc != 0)
        return rc;
    if (int rc = PrepareOnce(cur, cur->aux2, text); rc != 0)
        return rc;
    if (owned != nullptr) {
        if (int rc = agent.DRV_SetParamValues(cur->aux2, std::move(owned), nullptr); rc != 0)
            return rc;
    }
    if (cur->needParamDescs != 0 && !descs.empty()) {
        if (int rc = agent.DRV_SetParamDescs(cur->aux2, static_cast<uint16_t>(descs.size()), descs.data()); rc != 0)
            return rc;
    }
    if (int rc = agent.DRV_Execute(cur->aux2); rc != 0)
        return rc;
    if (cache->readBlock == nullptr) {
        cache->readBlock.reset(static_cast<DATASET*>(uh_Calloc(1, sizeof(DATASET))));
        if (cache->readBlock == nullptr) {
            agent.DRV_CloseCursor(cur->aux2);
            return ERR_MEMORY_ALLOCATION_FAILURE;
        }
    }
    const int rc = agent.DRV_Fetch(cur->aux2, 2, cache->readBlock.get());
    agent.DRV_CloseCursor(cur->aux2);
    if (rc == 0)
        *fresh = cache->readBlock.get();
    return rc;
}

// Whether the connection is in manual commit: our UPDATE's transaction is still open, and
// with it the lock on the row it wrote.
bool InTransaction(SCS_STMT* cur) {
    int32_t autocommit = 1, got = 0;
    return AgentOf(cur).DRV_GetProperty(cur->agentConn, OA_PROP_AUTOCOMMIT, &autocommit, sizeof autocommit, &got) ==
               0 &&
           autocommit == 0;
}

// After this cursor's update of rowset row i under values concurrency, the row's compared
// values must become what the server now holds, or the row's next update would fail against
// our own change. In manual commit our transaction still holds the row: it is read by key.
// In autocommit another user may commit a change between our UPDATE and this read: the row
// is read by key AND by the values it must hold after our update, and when it does not match
// (that change, or a written value the server stored otherwise, rounded say) it is marked
// stale, so that its next update fails (01001) until it is read again, rather than
// overwrite a change the application never saw. Only the written row is read: the other
// rows keep the values they were fetched with, the ones the application's buffers show. A
// static cursor reads the snapshot row (its visible columns too) through its own query.
void AdoptWrittenRow(SCS_STMT* cur, Change& c, const std::vector<Written>& written, int32_t i, int32_t imageRow) {
    RowSource& src = c.src;
    std::string terms;
    std::vector<PARAM_DESC> descs;
    DATASET* fresh = nullptr;
    SS_RESULT* ss = IsStatic(cur) ? cur->staticResult.get() : nullptr;
    const int32_t at = ss != nullptr ? cur->rowsetStart - 1 + i - ss->firstInMemory : i;
    int rc = 0;
    try {
        std::vector<Cell>& cells = c.buf.cells;
        std::vector<bool>& server = c.buf.server;
        cells.clear();
        server.clear();
        rc = WrittenRowFilter(cur, c, written, i, imageRow, InTransaction(cur), &terms, &cells, &server, &descs);
        DatasetPtr generated;
        if (rc == 0)
            rc = CellsRow(cells, &generated);
        if (rc == 0)
            rc = KS_WidenTextParams(cur, generated.get(), server);
        // The read's text, made once for the form of its terms: a keyset cursor reads the
        // table by the terms, a static one its own query narrowed to the row.
        SCS_SETPOS_CACHE* cache = rc == 0 ? CacheOf(cur) : nullptr;
        if (rc == 0 && cache == nullptr)
            rc = ERR_MEMORY_ALLOCATION_FAILURE;
        std::string text;
        if (rc == 0 && !cache->readText.empty() && cache->readStatic == (ss != nullptr) && cache->readTerms == terms) {
            text = cache->readText;
        } else if (rc == 0) {
            cache->readText.clear();
            if (ss == nullptr) {
                text = "SELECT " + KS_HiddenColumnList(cur) + " FROM " + TableName(cur) + " WHERE " + terms;
            } else {
                SCR_STMTINFO q{};
                rc = SCR_AnalyseSQL(&q, cur->text.c_str(), 0, cur->noCatalogs == 0 ? 1 : 0);
                if (rc == 0)
                    rc = SCR_SelListAppend(&q, KS_HiddenColumnList(cur).c_str());
                if (rc == 0)
                    rc = SCR_WhereAdd(&q, ("( " + terms + " )").c_str());
                text = rc == 0 ? PT_NodeText(q.root) : "";
                SCR_StmtInfoFree(&q);
            }
            if (rc == 0) {
                cache->readTerms = terms;
                cache->readStatic = ss != nullptr;
                cache->readText = text;
            }
        }
        if (rc == 0 && ss == nullptr) {
            rc = ReadOnAux2(cur, text, std::move(generated), descs, &fresh);
        } else if (rc == 0) {
            DATASET* values = nullptr;
            std::vector<PARAM_DESC> all;
            if (rc == 0)
                rc = KS_JoinParams(cur, generated.get(), descs, true, &values, &all);
            if (rc == 0)
                rc = ReadOnAux2(cur, text, DatasetPtr(values), all, &fresh);
        }
    } catch (const std::bad_alloc&) {
        rc = ERR_MEMORY_ALLOCATION_FAILURE;
    }
    bool adopted = false;
    if (rc == 0 && fresh != nullptr && fresh->rowsUsed == 1 && SameLayout(*fresh, *src.compared) &&
        ds_CopyRow(src.compared, fresh, src.ComparedAt(i), 0, 0) == 0) {
        adopted = ss == nullptr;
        if (ss != nullptr && ss->firstInMemory >= 0 && ss->rows != nullptr && at >= 0 && at < ss->rows->rowsUsed &&
            SameLayout(*fresh, *ss->rows))
            adopted = ds_CopyRow(ss->rows, fresh, at, 0, 0) == 0;
    }
    if (rc != 0)
        oa_ErrClearOf(cur->aux2);
    if (adopted)
        return;
    MarkStale(src.compared, src.comparedFirst, src.ComparedAt(i));
    if (ss != nullptr && ss->firstInMemory >= 0 && ss->rows != nullptr && at >= 0 && at < ss->rows->rowsUsed)
        MarkStale(ss->rows, src.comparedFirst, at);
}

// The text of the change to one row, into c.buf.text: the base, for an update the columns
// image row imageRow writes (into c.buf.written), the keys, and under values concurrency
// each compared column by its value as fetched, at row ci of the compared values: a NULL
// value is compared with IS NULL and takes no parameter, the others go to c.buf.nonNull.
// Assumes the compared values hold row ci.
int ChangeText(Change& c, int32_t ci, int32_t imageRow) {
    const RowSource& src = c.src;
    std::vector<Written>& written = c.buf.written;
    std::string& text = c.buf.text;
    std::vector<int>& nonNull = c.buf.nonNull;
    written.clear();
    nonNull.clear();
    try {
        if (c.update) {
            for (const Written& w : *c.written)
                if (WritesColumn(c.image, imageRow, w))
                    written.push_back(w);
        }
        text = c.base;
        for (size_t w = 0; w < written.size(); ++w)
            text.append(w != 0 ? ", " : "").append(written[w].name).append(" = ?");
        text += c.where;
        for (size_t k = 0; k < c.compared.size(); ++k) {
            const int col = src.comparedFirst + static_cast<int>(k);
            const bool null = src.compared->cols[col].indicators[ci] == DS_IND_NULL;
            text.append(" AND ").append(c.compared[k]->column).append(null ? " IS NULL" : " = ?");
            if (!null)
                nonNull.push_back(col);
        }
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    return 0;
}

// The parameters of the change to rowset row i, in text order: the values written (from
// image row imageRow), the key, the compared values. Those read from the server are made
// fit for the agent; the application's go as they are.
int ChangeParams(SCS_STMT* cur, Change& c, int32_t i, int32_t imageRow, DatasetPtr* params) {
    const uint32_t keyCols = KeyColCount(cur);
    const RowSource& src = c.src;
    std::vector<Cell>& cells = c.buf.cells;
    std::vector<bool>& server = c.buf.server;
    try {
        cells.clear();
        server.clear();
        for (const Written& w : c.buf.written) {
            cells.push_back({c.image, w.imageCol, imageRow});
            server.push_back(false);
        }
        for (uint32_t kc = 0; kc < keyCols; ++kc) {
            cells.push_back({src.keys.get(), src.keyFirst + static_cast<int>(kc), src.KeyAt(i)});
            server.push_back(true);
        }
        for (int col : c.buf.nonNull) {
            cells.push_back({src.compared, col, src.ComparedAt(i)});
            server.push_back(true);
        }
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    int rc = CellsRow(cells, params);
    if (rc == 0)
        rc = KS_WidenTextParams(cur, params->get(), server);
    return rc;
}

// The descriptions of the change's parameters, in the same order, into cur->paramDescs.
int ChangeParamDescs(SCS_STMT* cur, const Change& c) {
    const uint32_t keyCols = KeyColCount(cur);
    const SCS_COLDESC* keys = KeyCols(cur);
    try {
        cur->paramDescs.clear();
        for (const Written& w : c.buf.written)
            cur->paramDescs.push_back(w.desc);
        for (uint32_t kc = 0; kc < keyCols; ++kc)
            cur->paramDescs.push_back(scs_ParamDescFromColDesc(keys[kc]));
        for (int col : c.buf.nonNull)
            cur->paramDescs.push_back(
                scs_ParamDescFromColDesc(*c.compared[static_cast<size_t>(col - c.src.comparedFirst)]));
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    return 0;
}

// Changes rowset row i (from 0) with the values of image row imageRow: its new status, and
// a code that ends the whole operation (a text the agent cannot prepare) or 0. An update
// sets the columns that image row writes (the text is built for the row). Its text and
// parameters are built in the change's buffers, kept from row to row.
int ChangeRow(SCS_STMT* cur, Change& c, int32_t i, int32_t imageRow, int16_t* status) {
    const RowSource& src = c.src;
    const int32_t ci = src.ComparedAt(i);
    // Under values concurrency the row is found by its values as fetched.
    if (!c.compared.empty()) {
        // A row without compared values, or one that changed after this cursor last read
        // it: nothing is written.
        if (src.compared == nullptr || ci < 0 || ci >= src.compared->rowsUsed ||
            ComparedStale(*src.compared, src.comparedFirst, ci)) {
            *status = KS_ROW_ERROR;
            return 0;
        }
    }
    int rc = ChangeText(c, ci, imageRow);
    DatasetPtr params;
    if (rc == 0 && c.update && imageRow >= c.image->rowsUsed)
        rc = ERR_INVALID_ARGUMENT_VALUE;
    if (rc == 0)
        rc = ChangeParams(cur, c, i, imageRow, &params);
    if (rc == 0)
        rc = ChangeParamDescs(cur, c);
    if (rc == 0) {
        // A text that cannot be prepared fails every row alike: the operation ends.
        if (int prc = PrepareOnce(cur, cur->aux1, c.buf.text); prc != 0) {
            *status = KS_ROW_ERROR;
            return prc;
        }
    }
    int32_t touched = 0;
    if (rc == 0)
        rc = RunRow(cur, std::move(params), &touched);
    c.runRc = rc;
    *status = rc == 0 && touched > 0 ? (c.update ? KS_ROW_UPDATED : KS_ROW_DELETED) : KS_ROW_ERROR;
    if (*status == KS_ROW_UPDATED && !c.compared.empty())
        AdoptWrittenRow(cur, c, c.buf.written, i, imageRow);
    return 0;
}

// The operation's outcome from the rows changed of those tried.
int ChangeOutcome(SCS_STMT* cur, int32_t changed, int32_t tried, bool many) {
    cur->affectedRows = changed;
    if (changed == 0)
        return ERR_NO_ROWS_UPDATED_OR_DELETED;
    if (many && changed < tried)
        return ERR_MORE_THAN_ONE_ROW_UPDATED_OR;
    return 0;
}

// ---- One operation over many rows is one call ---------------------------------------------
//
// A positioned operation over a rowset runs a statement a row, but it is one ODBC call: a
// cancel or the call's deadline ends it between rows as well as inside one (the server's
// stop reaches only the statement it stops, and a short statement may end before the
// server looks), and in autocommit its rows are one transaction, whose commits the agent
// holds until the last row. What ends the rows early:
//   - a stop: the rows not yet tried keep their statuses; in autocommit the transaction is
//     rolled back, so no row of the operation stays; in manual commit the rows that ran stay,
//     unless the server rolled the transaction back with the stopped statement;
//   - a failure the server answered by rolling the whole transaction back (a guard trigger's
//     RAISE(ROLLBACK), a full disk), or a held commit that failed: no row that ran stays;
//   - a lock another transaction holds (40001): every further row would wait for it again
//     (up to the busy timeout a row), so the rows end there as a parameter array's sets do;
//     the rows that ran stay, as at any other row's failure.
// Every row that ran and did not stay is an error, and none is counted.
class RowsetRun {
public:
    explicit RowsetRun(SCS_STMT* cur) : cur_(cur) {
        const int32_t hold = 1;
        held_ = !InTransaction(cur) && AgentOf(cur).DRV_SetProperty(cur->aux1, OA_PROP_HOLD_COMMITS, &hold) == 0;
    }
    RowsetRun(const RowsetRun&) = delete;
    RowsetRun& operator=(const RowsetRun&) = delete;
    ~RowsetRun() { Lift(false); }

    // Before each row: whether a stop is due, which then ends the rows.
    bool StopDue() {
        int32_t due = 0, got = 0;
        if (stop_ == 0 &&
            AgentOf(cur_).DRV_GetProperty(cur_->agentConn, OA_PROP_STOP_DUE, &due, sizeof due, &got) == 0 && due != 0) {
            stop_ = due;
            stoppedBetween_ = true;
        }
        return stop_ != 0;
    }
    // After a row that failed with rc: whether the failure ends the rows (a stop, the
    // server rolled the transaction back, or a lock another transaction holds).
    bool Ends(int rc) {
        if (rc == 0)
            return false;
        int32_t rolled = 0, got = 0;
        if (AgentOf(cur_).DRV_GetProperty(cur_->aux1, OA_PROP_ROLLED_BACK, &rolled, sizeof rolled, &got) == 0 &&
            rolled != 0) {
            rolledBack_ = true;
            failure_ = rc;
            return true;
        }
        if (IsStop(rc)) {
            stop_ = rc;
            return true;
        }
        return oa_ErrLastIs(cur_->aux1, "40001") == 1;
    }
    bool Ended() const { return stop_ != 0 || rolledBack_; }
    // A row that took effect: status slot `out` of the statuses handed out, and the kept
    // status `kept` had before (null: none kept), given back when the row does not stay.
    int Ran(int32_t out, int16_t* kept, int16_t was) {
        try {
            ran_.push_back({out, kept, was});
        } catch (const std::bad_alloc&) {
            return ERR_MEMORY_ALLOCATION_FAILURE;
        }
        return 0;
    }

    // Ends the operation whose rows answered rc: commits or rolls back what autocommit
    // held; when the rows that ran did not stay, makes each an error and counts none, and
    // says how many were lost. The operation's code.
    int Finish(int rc, uint16_t* statuses) {
        const bool keep = stop_ == 0 && !rolledBack_;
        if (const int lift = Lift(keep); lift != 0 && keep) {
            rolledBack_ = true;
            failure_ = lift;
        }
        // A stop seen between rows has no message of the server's: its own comes first.
        if (!rolledBack_ && stop_ != 0 && stoppedBetween_)
            oa_ErrPostOn(cur_->aux1,
                         stop_ == ERR_OPERATION_CANCELLED ? "The operation was cancelled"
                                                          : "The operation ran past its timeout",
                         stop_ == ERR_OPERATION_CANCELLED ? "HY008" : "HYT00");
        const bool undone = rolledBack_ || (stop_ != 0 && held_);
        if (undone) {
            for (const RanRow& r : ran_) {
                statuses[r.out] = KS_ROW_ERROR;
                if (r.kept != nullptr)
                    *r.kept = r.was;
            }
            cur_->affectedRows = 0;
            if (!ran_.empty()) {
                const std::string n = std::to_string(ran_.size());
                const bool one = ran_.size() == 1;
                const std::string text =
                    "The " + n + (one ? " row" : " rows") + " the operation changed before " +
                    (IsStop(rolledBack_ ? failure_ : stop_) ? "it was stopped" : "the failure") +
                    (one ? " was" : " were") + " rolled back with the transaction; none of them stays";
                oa_ErrPostOn(cur_->aux1, text.c_str(), "25S03");
            }
        } else if (stop_ != 0) {
            cur_->affectedRows = static_cast<int32_t>(ran_.size());
        }
        return rolledBack_ ? failure_ : stop_ != 0 ? stop_ : rc;
    }

private:
    static bool IsStop(int rc) {
        return rc == ERR_OPERATION_CANCELLED || rc == ERR_TIMEOUT_EXPIRED || rc == ERR_CONNECTION_TIMEOUT_EXPIRED;
    }
    struct RanRow {
        int32_t out;
        int16_t* kept;
        int16_t was;
    };
    // Lifts the hold: commits what it held, or rolls it back. The commit's code.
    int Lift(bool commit) {
        if (!held_ || lifted_)
            return 0;
        lifted_ = true;
        const int32_t step = commit ? 0 : 2;
        return AgentOf(cur_).DRV_SetProperty(cur_->aux1, OA_PROP_HOLD_COMMITS, &step);
    }

    SCS_STMT* cur_;
    bool held_ = false;
    bool lifted_ = false;
    int stop_ = 0;
    bool stoppedBetween_ = false;
    bool rolledBack_ = false;
    int failure_ = 0;
    std::vector<RanRow> ran_;
};

// Update (with the written columns) or delete of one row or every row of the rowset.
int UpdateOrDelete(SCS_STMT* cur, int32_t row, bool update, const DATASET* image, const std::vector<Written>& written,
                   uint16_t* statuses, RowsetRun* run) {
    Change c;
    if (int rc = StartChange(cur, update, image, written, row == kEveryRow ? -1 : row - 1, &c); rc != 0)
        return rc;
    const int32_t start0 = cur->rowsetStart - 1;
    const int32_t first = row == kEveryRow ? 0 : row - 1;
    const int32_t last = row == kEveryRow ? c.src.rows : row;
    std::vector<int16_t>& kept = cur->keyset->rowStatus;
    int32_t tried = 0, changed = 0, alone = 0;
    for (int32_t i = first; i < last; ++i) {
        const size_t o = row == kEveryRow ? static_cast<size_t>(i) : 0;
        const size_t k = static_cast<size_t>(start0 + i);
        if (i >= c.src.rows || k >= kept.size())
            return ERR_INVALID_CURSOR_POSITION;  // only a single row can lie past the keys
        int16_t& status = kept[k];
        if (status == KS_ROW_DELETED || status == KS_ROW_ERROR) {
            if (row != kEveryRow)
                return ERR_INVALID_CURSOR_POSITION;
            statuses[o] = static_cast<uint16_t>(status);
            continue;
        }
        if (LeftAlone(image, i, update ? &written : nullptr)) {
            statuses[o] = static_cast<uint16_t>(status);
            ++alone;
            continue;
        }
        // Rows never tried keep their statuses.
        if (run->StopDue()) {
            for (int32_t j = i; j < last && static_cast<size_t>(start0 + j) < kept.size(); ++j)
                statuses[row == kEveryRow ? static_cast<size_t>(j) : 0] = static_cast<uint16_t>(kept[start0 + j]);
            break;
        }
        ++tried;
        const int16_t was = status;
        const int rc = ChangeRow(cur, c, i, i, &status);
        statuses[o] = static_cast<uint16_t>(status);
        if (status == KS_ROW_ERROR)
            oa_ErrTagRow(cur->aux1, i + 1);
        if (rc != 0)
            return rc;
        if (status != KS_ROW_ERROR) {
            ++changed;
            if (int rrc = run->Ran(static_cast<int32_t>(o), &status, was); rrc != 0)
                return rrc;
        } else if (run->Ends(c.runRc)) {
            status = was;  // the failed row is unchanged: an error in this call alone
            for (int32_t j = i + 1; j < last && static_cast<size_t>(start0 + j) < kept.size(); ++j)
                statuses[row == kEveryRow ? static_cast<size_t>(j) : 0] = static_cast<uint16_t>(kept[start0 + j]);
            break;
        }
    }
    // Rows the application left alone, and nothing else tried: nothing to change, no failure.
    if (tried == 0 && alone > 0) {
        cur->affectedRows = 0;
        return 0;
    }
    return ChangeOutcome(cur, changed, tried, row == kEveryRow);
}

int Insert(SCS_STMT* cur, int32_t row, const DATASET* image, const std::vector<Written>& written,
           uint16_t* statuses, RowsetRun* run) {
    if (written.size() > static_cast<size_t>(std::max(cur->maxParams, 0))) {
        LOG_MSG(LOG_ERR, "scs_p_SetPosOp: more parameters than the agent takes");
        return ERR_GENERAL_ERROR;
    }
    // Each row inserts the columns it writes (a column it marks ignored takes its default);
    // the text is prepared again only when it changes.
    std::vector<Written> own;
    const int32_t first = row == kEveryRow ? 0 : row - 1;
    const int32_t last = row == kEveryRow ? RowsetSize(cur) : row;
    int32_t tried = 0, added = 0;
    for (int32_t i = first; i < last && i < image->rowsUsed; ++i) {
        const size_t o = row == kEveryRow ? static_cast<size_t>(i) : 0;
        if (LeftAlone(image, i, &written))
            continue;  // stays no row
        if (run->StopDue())
            break;  // the rows never tried stay no row
        ++tried;
        std::string text;
        try {
            own = WrittenIn(image, i, written);
            std::string names, marks;
            cur->paramDescs.clear();
            for (size_t w = 0; w < own.size(); ++w) {
                names += (w != 0 ? ", " : "") + own[w].name;
                marks += w != 0 ? ", ?" : "?";
                cur->paramDescs.push_back(own[w].desc);
            }
            text = "INSERT INTO " + TableName(cur) + " ( " + names + " ) VALUES ( " + marks + " )";
        } catch (const std::bad_alloc&) {
            return ERR_MEMORY_ALLOCATION_FAILURE;
        }
        if (int rc = PrepareOnce(cur, cur->aux1, text); rc != 0)
            return rc;
        const auto keep = [&](int c) {
            return std::any_of(own.begin(), own.end(), [c](const Written& w) { return w.imageCol == c; });
        };
        DatasetPtr params;
        int rc = RowColumns(*image, i, keep, &params);
        int32_t touched = 0;
        if (rc == 0)
            rc = RunRow(cur, std::move(params), &touched);
        statuses[o] = static_cast<uint16_t>(rc == 0 ? SQL_ROW_ADDED : KS_ROW_ERROR);
        if (rc != 0)
            oa_ErrTagRow(cur->aux1, i + 1);
        if (rc == 0) {
            ++added;
            if (int rrc = run->Ran(static_cast<int32_t>(o), nullptr, 0); rrc != 0)
                return rrc;
        } else if (run->Ends(rc)) {
            break;
        }
    }
    cur->affectedRows = added;
    return added < tried ? ERR_ERROR_IN_ROW : 0;
}

// Refresh: a keyset-driven cursor reads its rowset again by key (rows gone become deleted,
// the optimistic values are the server's); a static cursor's rows are its snapshot.
int Refresh(SCS_STMT* cur, int32_t row, uint16_t* statuses) {
    const int32_t start0 = cur->rowsetStart - 1;
    if (!IsStatic(cur)) {
        // A refresh of one row gives the application that row's values alone: the other rows
        // keep the compared values of their buffers, in this read and in the caller's read of
        // the rowset that follows, or their next update would overwrite what the application
        // never saw.
        if (row != kEveryRow) {
            if (int rc = KS_KeepComparedBut(cur, start0, row - 1); rc != 0)
                return rc;
        }
        RowsetPtr rs;
        if (int rc = scs_NewRowset(std::max(FetchedRows(cur), 1), &rs); rc != 0)
            return rc;
        if (int rc = KS_ReadRowsetAt(cur, rs.get(), cur->rowsetStart - 1, nullptr); rc != 0)
            return rc;
        if (row != kEveryRow) {
            if (int krc = KS_KeepComparedBut(cur, start0, row - 1); krc != 0)
                return krc;
        }
    }
    const std::vector<int16_t>& kept = cur->keyset->rowStatus;
    const int32_t first = row == kEveryRow ? 0 : row - 1;
    const int32_t last = row == kEveryRow ? FetchedRows(cur) : row;
    for (int32_t i = first; i < last; ++i) {
        const size_t k = static_cast<size_t>(start0 + i);
        if (start0 + i < 0 || k >= kept.size() || (cur->rowCount >= 0 && start0 + i >= cur->rowCount))
            break;
        statuses[row == kEveryRow ? static_cast<size_t>(i) : 0] = static_cast<uint16_t>(kept[k]);
    }
    return 0;
}

// The statement that takes the lock: an UPDATE of the table whose condition holds for no
// row. Compiling a write makes the engine take the database's write lock (the reserved
// lock of SQLite's locking, for the whole file) when it runs, and with no row to change it
// writes nothing and fires no trigger; the lock stays until the transaction ends.
std::string LockText(const SCS_COLDESC& key) {
    const std::string table = key.owner[0] != '\0' ? std::string(key.owner) + "." + key.table : key.table;
    return "UPDATE " + table + " SET " + key.column + " = " + key.column + " WHERE 1 = 0";
}

}  // namespace

int scs_p_LockRows(SCS_STMT* cur, int32_t /*first*/, int32_t count) {
    KSD* ks = cur->keyset.get();
    if (cur->lockByUpdate == 0 || ks == nullptr || count <= 0)
        return 0;
    // In autocommit a lock would end with its own statement: it would hold nothing.
    if (!InTransaction(cur))
        return 0;
    // One table: the key columns name it (a lock on a join is not taken).
    if (ks->fromTableCount != 1 || KeyColCount(cur) == 0)
        return 0;
    std::string text;
    try {
        text = LockText(KeyCols(cur)[0]);
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    // The text stays prepared on the second auxiliary statement, which lock concurrency
    // leaves to it, and runs once a fetch: the lock is the transaction's after the first.
    if (int rc = EnsureAux2(cur); rc != 0)
        return rc;
    if (int rc = PrepareOnce(cur, cur->aux2, text); rc != 0)
        return rc;
    if (AgentOf(cur).DRV_Execute(cur->aux2) != 0) {
        LOG_MSG(LOG_ERR, "scs_p_LockRows: Couldn't acquire row lock(s).");
        return ERR_ERROR_IN_ROW;
    }
    return 0;
}

bool scs_SetPosSupported(const SCS_STMT* cur) {
    if (cur == nullptr || cur->keyset == nullptr || KeyColCount(cur) == 0 || cur->fromTables == nullptr ||
        cur->fromTables->count == 0)
        return false;
    // Keyset-driven, mixed and dynamic cursors address the rowset's rows by their keys.
    if (cur->opts->cursorType == SCS_KEYSET || cur->opts->cursorType == SCS_DYNAMIC)
        return cur->analysis.rootKind == PTK_QUERY;
    return IsStatic(cur) && KS_StaticWithKeys(cur) && cur->hiddenCols != 0 &&
           (cur->opts->concurrency == SCS_LOCK || cur->opts->concurrency == SCS_VALUES);
}

namespace {

// After the cursor's own update on a row-versioning dynamic cursor: the updated rows are read
// again as a fetch reads them and their new versions recorded, so that the next fetch does
// not report the cursor's own change as another user's. The fetch's digest and this one come
// from the same rowset row.
int RecordOwnVersions(SCS_STMT* cur, int32_t row, uint16_t* statuses, int32_t n) {
    const int32_t start0 = cur->rowsetStart - 1;
    const int32_t size = std::max(FetchedRows(cur), 1);
    std::vector<int16_t>& kept = cur->keyset->rowStatus;
    const std::vector<int16_t> saved = kept;
    RowsetPtr rs;
    if (int rc = scs_NewRowset(size, &rs); rc != 0)
        return rc;
    // The read must not touch the optimistic values: those of the rows not written are the
    // ones the application fetched, and those of the written rows were read by our values.
    DatasetPtr optimistic = std::move(cur->optValues);
    int rc = KS_ReadRowsetAt(cur, rs.get(), start0, nullptr);
    cur->optValues = std::move(optimistic);
    kept = saved;  // the statuses the update gave stay
    DatasetPtr keys;
    if (rc == 0) {
        DATASET* got = nullptr;
        rc = SS_FetchRowset(cur->keyset->keys, start0, size, &got);
        keys.reset(got);
    }
    std::vector<RVC_DIGEST> keyDigests(static_cast<size_t>(size)), rowDigests(static_cast<size_t>(size));
    std::vector<int16_t> versions(static_cast<size_t>(size), RVC_ROW_UNCHANGED);
    const int32_t live = rc == 0 && rs->rows != nullptr && keys != nullptr ? std::min(rs->rows->rowsUsed, keys->rowsUsed) : 0;
    for (int32_t i = 0; rc == 0 && i < n; ++i) {
        const int32_t at = row == kEveryRow ? i : row - 1;
        if (statuses[i] != KS_ROW_UPDATED || at >= live)
            continue;
        if (RVC_RowDigest(*keys, at, &keyDigests[static_cast<size_t>(at)]) != 0 ||
            RVC_RowDigest(*rs->rows, at, &rowDigests[static_cast<size_t>(at)]) != 0) {
            statuses[i] = KS_ROW_ERROR;
            continue;
        }
        versions[static_cast<size_t>(at)] = RVC_ROW_UPDATED;
    }
    rs.reset();
    if (rc != 0)
        return rc;
    rc = RVC_UpdateRows(cur, keyDigests, rowDigests, versions.data(), live);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t at = row == kEveryRow ? i : row - 1;
        if (at < live && versions[static_cast<size_t>(at)] == RVC_ROW_ERROR) {
            statuses[i] = KS_ROW_ERROR;
            if (start0 + at >= 0 && static_cast<size_t>(start0 + at) < kept.size())
                kept[static_cast<size_t>(start0 + at)] = KS_ROW_ERROR;
        }
    }
    return rc;
}

}  // namespace

int scs_p_SetPosOp(SCS_STMT* cur, int32_t row, uint16_t operation, uint16_t** outRowStatus, int32_t* outRowCount,
                   const DATASET* rowImage, const std::vector<int16_t>& columns) {
    if (operation != SQL_REFRESH && operation != SQL_UPDATE && operation != SQL_DELETE && operation != SQL_ADD)
        return 0;
    if (outRowStatus == nullptr || outRowCount == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    *outRowStatus = nullptr;
    *outRowCount = 0;
    if ((operation == SQL_UPDATE || operation == SQL_ADD) && (rowImage == nullptr || columns.empty()))
        return ERR_INVALID_ARGUMENT_VALUE;
    if (row != kEveryRow && (row < 1 || row > RowsetSize(cur)))
        return ERR_ROW_VALUE_OUT_OF_RANGE;
    if (operation != SQL_REFRESH) {
        if (cur->keyset != nullptr)
            cur->keyset->keptCompared.reset();  // only the read right after a refresh keeps them
        if (int rc = scs_CheckUpdatable(cur->clauseFlags); rc != 0)
            return rc;
        if (operation != SQL_ADD && cur->opts->concurrency == SCS_READ_ONLY)
            return ERR_INVALID_ARGUMENT_VALUE;
    }
    // Every row: the rows added are those of the image, the rows changed those fetched.
    int32_t n = 1;
    if (row == kEveryRow)
        n = operation == SQL_ADD ? std::min(RowsetSize(cur), rowImage->rowsUsed) : FetchedRows(cur);
    n = std::max(n, 0);
    // No row unless written.
    StatusArray statuses;
    if (int rc = scs_NewStatuses(static_cast<size_t>(n), SQL_ROW_NOROW, &statuses); rc != 0)
        return rc;
    cur->affectedRows = 0;
    std::vector<Written> written;
    int rc = 0;
    bool ended = false;  // a stop or a rollback ended the rows: the statuses say what stayed
    if (operation == SQL_UPDATE || operation == SQL_ADD) {
        rc = WrittenColumns(cur, columns, &written);
        if (rc == 0 && written.empty())
            rc = ERR_INVALID_ARGUMENT_VALUE;  // nothing but read-only columns
    }
    if (rc == 0 && operation != SQL_REFRESH) {
        rc = scs_EnsureAux1(cur);
        if (rc == 0) {
            oa_ErrClearOf(cur->aux1);
            scs_KeepStmtErrors(cur->aux1, 1);
            RowsetRun run(cur);
            rc = operation == SQL_ADD ? Insert(cur, row, rowImage, written, statuses.get(), &run)
                                      : UpdateOrDelete(cur, row, operation == SQL_UPDATE, rowImage, written, statuses.get(),
                                                       &run);
            ended = run.Ended();
            rc = run.Finish(rc, statuses.get());
            ended = ended || run.Ended();
            HandOverErrors(cur);
            const bool updated = rc == 0 || rc == ERR_MORE_THAN_ONE_ROW_UPDATED_OR || rc == ERR_ERROR_IN_ROW;
            if (operation == SQL_UPDATE && updated && cur->rowVersion.helper != nullptr) {
                if (int vrc = RecordOwnVersions(cur, row, statuses.get(), n); vrc != 0)
                    rc = vrc;
            }
        }
    } else if (rc == 0) {
        rc = Refresh(cur, row, statuses.get());
    }
    // Statuses go out with the warnings that describe them, not with a failure.
    const bool handOut = rc == 0 || rc == ERR_NO_ROWS_UPDATED_OR_DELETED || rc == ERR_MORE_THAN_ONE_ROW_UPDATED_OR ||
                         rc == ERR_ERROR_IN_ROW || ended;
    if (handOut) {
        *outRowStatus = statuses.release();
        *outRowCount = n;
    }
    return rc;
}

namespace {

// Whether a bulk request is whole: an update, delete or fetch by bookmark with bookmarks, an update with new
// values and the columns they carry, a fetch with somewhere to put the rows.
bool BulkRequestComplete(uint16_t operation, const int32_t* bookmarks, uint32_t count, const DATASET* rowImage,
                         const std::vector<int16_t>& columns, DS_ROWSET** outRowset) {
    if (operation < SQL_UPDATE_BY_BOOKMARK || operation > SQL_FETCH_BY_BOOKMARK || bookmarks == nullptr || count == 0 ||
        count > static_cast<uint32_t>(INT32_MAX))
        return false;
    if (operation == SQL_UPDATE_BY_BOOKMARK && (rowImage == nullptr || columns.empty()))
        return false;
    return operation != SQL_FETCH_BY_BOOKMARK || outRowset != nullptr;
}

// A bookmark is a row of the result; the operations serve the rows of the current rowset,
// the one fetched whatever the size set since. 0, or ERR_BOOKMARK_REFERS_TO_ROW_OUTSIDE_THE
// (IM925) when a bookmark names a row outside it or the cursor stands on no rowset.
int CheckBookmarksInRowset(const SCS_STMT* cur, const int32_t* bookmarks, uint32_t count) {
    const int32_t start = cur->rowsetStart;
    if (start < 1 || cur->position == SCS_POS_BEFORE_START || cur->position == SCS_POS_AFTER_END)
        return ERR_BOOKMARK_REFERS_TO_ROW_OUTSIDE_THE;
    for (uint32_t i = 0; i < count; ++i)
        if (!scs_BookmarkInRowset(bookmarks[i], start, cur->rowsetRows))
            return ERR_BOOKMARK_REFERS_TO_ROW_OUTSIDE_THE;
    return 0;
}

// The current rowset, `size` rows at `start`, read again: a keyset cursor's by key, a static
// one's from its snapshot.
int ReadCurrentRowset(SCS_STMT* cur, int32_t start, int32_t size, RowsetPtr* current) {
    if (int rc = scs_NewRowset(std::max(FetchedRows(cur), 1), current); rc != 0)
        return rc;
    if (IsStatic(cur))
        return scs_p_StaticFetch(cur, current->get(), start, size);
    return KS_ReadRowsetAt(cur, current->get(), start - 1, nullptr);
}

// The rows of the current rowset in the bookmarks' order, each as often as it is named:
// row and status i of *out are bookmark i's, and statuses[i] too. A row without values
// (deleted, or past the result) stays all NULL. *fetched counts the rows handed out with
// values that are not deleted.
int RowsInBookmarkOrder(const DS_ROWSET& current, int32_t start, const int32_t* bookmarks, int32_t n,
                        uint16_t* statuses, RowsetPtr* out, int32_t* fetched) {
    RowsetPtr ordered;
    int rc = scs_NewRowset(n, &ordered);
    if (rc == 0 && current.rows != nullptr)
        rc = ds_CloneLayout(&ordered->rows, current.rows, n);
    *fetched = 0;
    for (int32_t i = 0; rc == 0 && i < n; ++i) {
        const int32_t k = bookmarks[i] - start;
        statuses[i] = static_cast<uint16_t>(k < current.rowCount ? current.rowStatus[k] : SQL_ROW_NOROW);
        if (current.rows != nullptr && k < current.rows->rowsUsed && ordered->rows != nullptr) {
            rc = ds_CopyRow(ordered->rows, current.rows, i, k, 0);
            *fetched += statuses[i] != KS_ROW_DELETED ? 1 : 0;
        }
        ordered->rowStatus[i] = static_cast<int16_t>(statuses[i]);
    }
    if (rc != 0)
        return rc;
    if (ordered->rows != nullptr)
        ordered->rows->rowsUsed = n;
    *out = std::move(ordered);
    return 0;
}

// Whether an update or delete by bookmark can run: an updatable query on a cursor that
// writes rows back, for an update at least one writable column (into *written), and the
// first auxiliary statement. 0, or the code that refuses it before anything is written.
int ReadyToChange(SCS_STMT* cur, bool update, const std::vector<int16_t>& columns, std::vector<Written>* written) {
    if (int rc = scs_CheckUpdatable(cur->clauseFlags); rc != 0)
        return rc;
    if (cur->opts->concurrency == SCS_READ_ONLY || !scs_SetPosSupported(cur))
        return ERR_INVALID_ARGUMENT_VALUE;
    if (update) {
        if (int rc = WrittenColumns(cur, columns, written); rc != 0)
            return rc;
        if (written->empty())
            return ERR_INVALID_ARGUMENT_VALUE;  // nothing but read-only columns
    }
    return scs_EnsureAux1(cur);
}

// Each bookmark's row changed by its key, in the bookmarks' order (a row named twice is
// changed twice): an update with image row i for bookmark i, or a delete. statuses[i]
// becomes bookmark i's status, the keyset keeps each changed row's, *changed counts the rows
// changed. The generated statements' messages go to the statement. The outcome as
// ChangeOutcome, 0 when the application left every row alone, or the code that ended the
// operation.
int ChangeBookmarkedRows(SCS_STMT* cur, bool update, const int32_t* bookmarks, int32_t n, const DATASET* rowImage,
                         const std::vector<Written>& written, uint16_t* statuses, int32_t* changed, bool* ended) {
    oa_ErrClearOf(cur->aux1);
    scs_KeepStmtErrors(cur->aux1, 1);
    const int32_t start = cur->rowsetStart;
    Change c;
    RowsetRun run(cur);
    int rc = StartChange(cur, update, rowImage, written, -1, &c);
    std::vector<int16_t>& kept = cur->keyset->rowStatus;
    *changed = 0;
    int32_t alone = 0;
    for (int32_t i = 0; rc == 0 && i < n; ++i) {
        // A row never tried is no row of this operation's.
        if (run.StopDue()) {
            for (int32_t j = i; j < n; ++j)
                statuses[j] = SQL_ROW_NOROW;
            break;
        }
        const int32_t k = bookmarks[i] - start;
        const size_t at = static_cast<size_t>(start - 1 + k);
        if (k >= c.src.rows || at >= kept.size()) {
            statuses[i] = SQL_ROW_NOROW;
            continue;
        }
        if (LeftAlone(rowImage, i, update ? &written : nullptr)) {  // nothing of the row written
            statuses[i] = static_cast<uint16_t>(kept[at]);
            ++alone;
            continue;
        }
        int16_t status = KS_ROW_ERROR;
        rc = ChangeRow(cur, c, k, i, &status);
        statuses[i] = static_cast<uint16_t>(status);
        if (status == KS_ROW_ERROR) {
            oa_ErrTagRow(cur->aux1, i + 1);
            if (rc == 0 && run.Ends(c.runRc)) {
                for (int32_t j = i + 1; j < n; ++j)
                    statuses[j] = SQL_ROW_NOROW;
                break;
            }
            continue;
        }
        if (int rrc = run.Ran(i, &kept[at], kept[at]); rrc != 0 && rc == 0)
            rc = rrc;
        kept[at] = status;
        ++*changed;
    }
    if (rc == 0)
        rc = alone == n ? (cur->affectedRows = 0, 0) : ChangeOutcome(cur, *changed, n - alone, n > 1);
    *ended = run.Ended();
    rc = run.Finish(rc, statuses);
    *ended = *ended || run.Ended();
    if (*ended)
        *changed = cur->affectedRows;
    HandOverErrors(cur);
    return rc;
}

}  // namespace

int scs_p_BulkByBookmark(SCS_STMT* cur, uint16_t operation, const int32_t* bookmarks, uint32_t count,
                         const DATASET* rowImage, const std::vector<int16_t>& columns, uint16_t** outRowStatus,
                         uint32_t* outCount, DS_ROWSET** outRowset) {
    *outRowStatus = nullptr;
    if (outCount != nullptr)
        *outCount = 0;
    if (outRowset != nullptr)
        *outRowset = nullptr;
    if (!BulkRequestComplete(operation, bookmarks, count, rowImage, columns, outRowset))
        return ERR_GENERAL_ERROR;
    if (cur->keyset != nullptr)
        cur->keyset->keptCompared.reset();
    if (int rc = CheckBookmarksInRowset(cur, bookmarks, count); rc != 0)
        return rc;
    const auto n = static_cast<int32_t>(count);
    StatusArray statuses;
    if (int rc = scs_NewStatuses(count, KS_ROW_ERROR, &statuses); rc != 0)
        return rc;
    int32_t done = 0;  // rows fetched, or changed
    int rc = 0;
    if (operation == SQL_FETCH_BY_BOOKMARK) {
        // The bookmarks name rows of the rowset as it stands now, whatever the read moves.
        const int32_t start = cur->rowsetStart;
        RowsetPtr current, ordered;
        rc = ReadCurrentRowset(cur, start, cur->rowsetRows, &current);
        if (rc == 0)
            rc = RowsInBookmarkOrder(*current, start, bookmarks, n, statuses.get(), &ordered, &done);
        if (rc != 0)
            return rc;
        *outRowset = ordered.release();
    } else {
        std::vector<Written> written;
        const bool update = operation == SQL_UPDATE_BY_BOOKMARK;
        rc = ReadyToChange(cur, update, columns, &written);
        bool ended = false;
        if (rc == 0)
            rc = ChangeBookmarkedRows(cur, update, bookmarks, n, rowImage, written, statuses.get(), &done, &ended);
        // Statuses go out with the warnings that describe them, and with a stop or a rollback
        // that ended the rows, not with another failure.
        if (rc != 0 && rc != ERR_NO_ROWS_UPDATED_OR_DELETED && rc != ERR_MORE_THAN_ONE_ROW_UPDATED_OR && !ended)
            return rc;
    }
    *outRowStatus = statuses.release();
    if (outCount != nullptr)
        *outCount = static_cast<uint32_t>(done);
    return rc;
}
