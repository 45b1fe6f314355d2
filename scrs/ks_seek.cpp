// Seek windows of dynamic and mixed cursors: the keys of the next, prior, first, last or
// relative window, found by a predicate on the ordering columns of the current window's
// first or last row (scrs/ks_keyset.h).
#include <sqlext.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "drv_pro9/oa_services.h"
#include "scrs/ks_keyset.h"
#include "scrs/scs_catalog.h"
#include "scrs/scs_cursor.h"
#include "scrs/scs_desc.h"
#include "scrs/scs_stmt.h"
#include "sqlparse/ptree.h"
#include "util/dataset.h"
#include "util/dsrow.h"
#include "util/errcode.h"
#include "util/log.h"
#include "util/utarray.h"
#include "util/utheap.h"

namespace {

const OA_OPTABLE& AgentOf(const SCS_STMT* cur) { return *cur->agent->ops; }

// A failed seek's errors go where the cursor collects its auxiliary statements' errors.
void MoveErrors(const SCS_STMT* cur, uint32_t stmt) {
    oa_ErrClearOf(cur->aux1);
    oa_ErrMove(cur->aux1, stmt);
}

// One place of the seek sequence: an ORDER BY item, or a key column the ORDER BY does not
// name; `column` is its column in the bound rows.
struct SeekPlace {
    std::string text;          // as the query names it
    const SCS_COLDESC* desc;   // type of its parameter
    bool keyColumn;            // never NULL
    bool descending;
    int column;
};

uint32_t KeyCount(const SCS_STMT* cur) {
    return cur->keyset != nullptr && cur->keyset->keyCols != nullptr ? cur->keyset->keyCols->count : 0;
}
const SCS_COLDESC* Keys(const SCS_STMT* cur) {
    return static_cast<const SCS_COLDESC*>(cur->keyset->keyCols->elements);
}
uint32_t ItemCount(const SCS_STMT* cur) { return cur->orderBy != nullptr ? cur->orderBy->count : 0; }
const SCS_SELCOLDESC* Items(const SCS_STMT* cur) {
    return static_cast<const SCS_SELCOLDESC*>(cur->orderBy->elements);
}

// The ORDER BY items before the ordering is total (at most the ordering column count).
uint32_t UsedItems(const SCS_STMT* cur) { return std::min<uint32_t>(ItemCount(cur), cur->orderingColCount); }

// The key column an ORDER BY item names: the key that took the item's place, else (an item
// repeated) the key of the same name.
int KeyOfItem(const SCS_STMT* cur, uint32_t item) {
    const SCS_COLDESC* keys = Keys(cur);
    for (uint32_t k = 0; k < KeyCount(cur); ++k)
        if (keys[k].orderPosition == static_cast<int32_t>(item + 1))
            return static_cast<int>(k);
    const SCS_COLDESC& col = Items(cur)[item].col;
    for (uint32_t k = 0; k < KeyCount(cur); ++k)
        if (std::strcmp(keys[k].column, col.column) == 0)
            return static_cast<int>(k);
    return -1;
}

// The ordering columns in seek order: the ORDER BY items, then the key columns it does not
// name (key order, ascending). Bound rows hold the key columns, then the items that are no
// key, in item order.
std::vector<SeekPlace> SeekSequence(const SCS_STMT* cur) {
    std::vector<SeekPlace> seq;
    const uint32_t keyCount = KeyCount(cur);
    const uint8_t tables = cur->keyset->fromTableCount;
    int nonKey = static_cast<int>(keyCount);
    for (uint32_t i = 0; i < UsedItems(cur); ++i) {
        const SCS_SELCOLDESC& item = Items(cur)[i];
        const std::string text = item.col.text != nullptr ? item.col.text : scs_QualifiedColName(tables, item.col);
        const int key = item.isKey != 0 ? KeyOfItem(cur, i) : -1;
        if (key >= 0)
            seq.push_back({text, &Keys(cur)[key], true, item.descending != 0, key});
        else
            seq.push_back({text, &item.col, false, item.descending != 0, nonKey++});
    }
    for (uint32_t k = 0; k < keyCount; ++k) {
        if (Keys(cur)[k].orderPosition == 0)
            seq.push_back({scs_QualifiedColName(tables, Keys(cur)[k]), &Keys(cur)[k], true, false, static_cast<int>(k)});
    }
    // The order is total once every key column has been compared: later places add nothing.
    if (cur->orderingColCount != 0 && seq.size() > cur->orderingColCount)
        seq.resize(cur->orderingColCount);
    return seq;
}

// The select list of a seek: the key columns, then the ORDER BY items that are no key.
std::string SeekSelectList(const SCS_STMT* cur) {
    std::string list = KS_KeyList(cur);
    for (uint32_t i = 0; i < UsedItems(cur); ++i) {
        const SCS_SELCOLDESC& item = Items(cur)[i];
        if (item.isKey != 0 && KeyOfItem(cur, i) >= 0)
            continue;
        list += ", ";
        list += item.col.text != nullptr ? item.col.text : scs_QualifiedColName(cur->keyset->fromTableCount, item.col);
    }
    return list;
}

// Do NULLs come after every value in the scan direction?
bool NullsAfter(uint16_t orientation, bool descending, uint16_t collation) {
    bool after;
    if (collation == SQL_NC_HIGH)
        after = !descending;
    else if (collation == SQL_NC_LOW)
        after = descending;
    else
        after = collation != SQL_NC_START;  // at the end
    return orientation == KS_SEEK_PRIOR ? !after : after;
}

// The comparison of a place: past the bound value in the scan direction, or up to and
// including it.
std::string SeekOperator(uint16_t orientation, bool descending, bool inclusive) {
    bool greater = !descending;
    if (orientation == KS_SEEK_PRIOR)
        greater = !greater;
    std::string op = greater ? ">" : "<";
    if (inclusive)
        op += "=";
    return op;
}

// The bound row a seek in the mode starts from.
int32_t BoundRow(const DATASET& window, uint16_t orientation, KS_SEEK_MODE mode) {
    const bool inside = mode == KS_SEEK_MODE::INSIDE_WINDOW || mode == KS_SEEK_MODE::INSIDE_WINDOW_INCLUSIVE;
    const int32_t last = window.rowsUsed - 1;
    if (orientation == KS_SEEK_NEXT)
        return inside ? 0 : last;
    return inside ? last : 0;
}

bool IsNull(const DATASET& rows, int column, int32_t row) {
    const DATASET_COL& c = rows.cols[column];
    return c.indicators != nullptr && c.indicators[row] == DS_IND_NULL;
}

// The predicate: one term per place e, places before e equal to the bound row's, place e
// past it. A term whose comparison would be with a NULL that sorts last is left out (no row
// is past it). Only the last place (always a key column) includes the bound row itself in
// the inclusive modes: an earlier inclusive place would take rows before the bound row.
int BuildPredicate(const SCS_STMT* cur, uint16_t orientation, KS_SEEK_MODE mode, int32_t r, std::string* text,
                   std::vector<int>* paramCols, std::vector<const SCS_COLDESC*>* paramDescs) {
    const DATASET* bounds = cur->keyset->boundRows.get();
    if (bounds == nullptr || r < 0 || r >= bounds->rowsUsed)
        return ERR_GENERAL_ERROR;
    if (orientation != KS_SEEK_NEXT && orientation != KS_SEEK_PRIOR)
        return ERR_GENERAL_ERROR;
    const std::vector<SeekPlace> seq = SeekSequence(cur);
    assert(seq.empty() || seq.back().keyColumn);  // the ordering is total at its last place
    const bool inclusive = mode == KS_SEEK_MODE::PAST_WINDOW_INCLUSIVE || mode == KS_SEEK_MODE::INSIDE_WINDOW_INCLUSIVE;
    std::string out = "( ";
    bool anyTerm = false;
    for (size_t e = 0; e < seq.size(); ++e) {
        std::string term;
        std::vector<int> cols;
        std::vector<const SCS_COLDESC*> descs;
        bool dropped = false;
        for (size_t p = 0; p <= e && !dropped; ++p) {
            const SeekPlace& place = seq[p];
            const bool null = !place.keyColumn && IsNull(*bounds, place.column, r);
            if (p < e) {
                if (null) {
                    term += place.text + " IS NULL AND ";
                } else {
                    term += place.text + " = ? AND ";
                    cols.push_back(place.column);
                    descs.push_back(place.desc);
                }
                continue;
            }
            const std::string op = SeekOperator(orientation, place.descending, inclusive && e + 1 == seq.size());
            const bool nullsAfter = NullsAfter(orientation, place.descending, cur->nullCollation);
            if (null) {
                if (nullsAfter)
                    dropped = true;  // nothing sorts past a NULL that sorts last
                else
                    term += place.text + " IS NOT NULL ";
                continue;
            }
            if (!place.keyColumn && nullsAfter)
                term += "(" + place.text + " " + op + " ? OR " + place.text + " IS NULL) ";
            else
                term += place.text + " " + op + " ? ";
            cols.push_back(place.column);
            descs.push_back(place.desc);
        }
        if (dropped)
            continue;
        if (anyTerm)
            out += " OR ";
        out += term;
        anyTerm = true;
        paramCols->insert(paramCols->end(), cols.begin(), cols.end());
        paramDescs->insert(paramDescs->end(), descs.begin(), descs.end());
    }
    out += " )";
    *text = out;
    return 0;
}

// A one-row dataset of the bound row's columns in the given order (repeats allowed).
int ParamRow(const DATASET& bounds, int32_t row, const std::vector<int>& cols, DATASET** out) {
    // The seek sequence and the seek's select list place the columns alike.
    assert(row >= 0 && row < bounds.rowsUsed);
    assert(std::all_of(cols.begin(), cols.end(), [&](int c) { return c >= 0 && c < bounds.colsUsed; }));
    *out = nullptr;
    DatasetPtr acc;
    // ds_JoinColumns puts the given columns in front: the row is built from the back.
    for (size_t i = cols.size(); i-- > 0;) {
        DATASET* one = nullptr;
        if (int rc = ds_CloneLayout(&one, &bounds, 1); rc != 0)
            return rc;
        DatasetPtr cell(one);
        if (int rc = ds_CopyRow(one, const_cast<DATASET*>(&bounds), 0, row, 0); rc != 0)
            return rc;
        for (int c = one->colsUsed - 1; c > cols[i]; --c)
            ds_DropColumn(one, c);
        for (int c = 0; c < cols[i]; ++c)
            ds_DropColumn(one, 0);
        if (acc == nullptr)
            acc = std::move(cell);
        else if (int rc = ds_JoinColumns(acc.get(), cell.get()); rc != 0)
            return rc;
    }
    *out = acc.release();
    return 0;
}

// Rows of the executed seek, up to want.
int FetchUpTo(SCS_STMT* cur, uint32_t stmt, int32_t want, DatasetPtr* out) {
    const OA_OPTABLE& agent = AgentOf(cur);
    DatasetPtr rows(static_cast<DATASET*>(uh_Calloc(1, sizeof(DATASET))));
    if (rows == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    while (rows->rowsUsed < want) {
        const int32_t ask = std::min<int32_t>(want - rows->rowsUsed, 0xFFFF);
        DATASET block{};
        int rc = agent.DRV_Fetch(stmt, static_cast<uint16_t>(ask), &block);
        const int32_t got = rc == 0 ? block.rowsUsed : 0;
        if (rc == 0 && rows->rowsUsed == 0 && rows->colsUsed == 0) {
            ds_Free(rows.get());
            *rows = block;  // the block moves over whole
        } else {
            if (rc == 0 && got > 0)
                rc = ds_Append(rows.get(), &block);
            ds_Free(&block);
        }
        if (rc != 0)
            return rc;
        if (got < ask)
            break;
    }
    *out = std::move(rows);
    return 0;
}

// Keeps rows [from, from + count) of rows (clipped).
int KeepRows(DatasetPtr* rows, int32_t from, int32_t count) {
    DATASET* all = rows->get();
    from = std::clamp<int32_t>(from, 0, all->rowsUsed);
    count = std::clamp<int32_t>(count, 0, all->rowsUsed - from);
    if (from == 0 && count == all->rowsUsed)
        return 0;
    DATASET* kept = nullptr;
    if (int rc = ds_CloneLayout(&kept, all, std::max(count, 1)); rc != 0)
        return rc;
    DatasetPtr hold(kept);
    for (int32_t i = 0; i < count; ++i)
        if (int rc = ds_CopyRow(kept, all, i, from + i, 0); rc != 0)
            return rc;
    *rows = std::move(hold);
    return 0;
}

// The seek rows of a window: each of its rows with every column (a seek can start from any
// of them); the window's keys keep the key columns alone.
int TakeBoundRows(SCS_STMT* cur, DatasetPtr* window) {
    KSD* ks = cur->keyset.get();
    ks->boundRows.reset();
    if ((*window)->rowsUsed == 0)
        return 0;
    DATASET* keys = nullptr;
    if (int rc = ds_Clone(&keys, window->get()); rc != 0)
        return rc;
    ks->boundRows = std::move(*window);
    window->reset(keys);
    for (int c = keys->colsUsed - 1; c >= static_cast<int>(KeyCount(cur)); --c)
        ds_DropColumn(keys, c);
    // The seek's select list begins with the key columns: the keys are exactly those.
    assert(keys->colsUsed == static_cast<int>(KeyCount(cur)));
    return 0;
}

// ---- The steps of KS_FetchBySeek ----------------------------------------------------------

// What one seek asks for: the direction it reads in, the bound row it starts from, how many
// rows it reads and which of them a relative move keeps.
struct SeekPlan {
    uint16_t orientation;  // FIRST, LAST, NEXT or PRIOR: a RELATIVE move becomes NEXT or PRIOR
    int32_t offset;        // the relative move still to apply to the rows read; 0 none
    int32_t from = -1;     // the window row the seek starts from; -1 its edge (BoundRow)
    int32_t want;          // rows to read
    KS_SEEK_MODE mode = KS_SEEK_MODE::PAST_WINDOW;
    int64_t skip = 0;      // rows the server passes over before the rows read

    bool Seeks() const { return orientation == KS_SEEK_NEXT || orientation == KS_SEEK_PRIOR; }
    bool ReadsBackwards() const { return orientation == KS_SEEK_PRIOR || orientation == KS_SEEK_LAST; }
};

// Turns the caller's move into a seek. A RELATIVE move inside the window seeks from its edge
// and reads the rows up to the target; a longer one seeks past the window.
SeekPlan PlanSeek(const SCS_STMT* cur, uint16_t orientation, int32_t offset, int32_t windowSize, int32_t held) {
    SeekPlan plan{orientation, orientation == KS_SEEK_RELATIVE ? offset : 0, -1, windowSize};
    if (orientation != KS_SEEK_RELATIVE)
        return plan;
    const int32_t v = offset;
    const int64_t a = std::llabs(static_cast<int64_t>(v));
    if (v != 0)
        plan.want = static_cast<int32_t>(std::min<int64_t>(a < windowSize ? windowSize + a - 1 : a, INT32_MAX));
    plan.orientation = v < 0 ? KS_SEEK_PRIOR : KS_SEEK_NEXT;
    if (v == 0)
        plan.mode = KS_SEEK_MODE::INSIDE_WINDOW_INCLUSIVE;
    else if (a < windowSize)
        plan.mode = v < 0 && held < windowSize ? KS_SEEK_MODE::INSIDE_WINDOW_INCLUSIVE : KS_SEEK_MODE::INSIDE_WINDOW;
    // Forward to a row the window holds: the seek starts at that row itself, so that rows
    // others deleted inside the window do not shift the move.
    if (v > 0 && v < held && cur->keyset->boundRows != nullptr) {
        plan.from = v;
        plan.mode = KS_SEEK_MODE::INSIDE_WINDOW_INCLUSIVE;
        plan.want = windowSize;
        plan.offset = 0;
    }
    // A long move past the window: the server passes over the rows before the target
    // (OFFSET ... FETCH) instead of handing every one of them over, when they are more than
    // the rows kept (below that, reading them costs less than preparing the query).
    if (plan.mode == KS_SEEK_MODE::PAST_WINDOW && a - windowSize > windowSize && !cur->keyset->noServerSkip) {
        plan.skip = a - windowSize;
        plan.want = windowSize;
        plan.offset = 0;
    }
    assert(plan.want >= 1);
    return plan;
}

// The seek's statement in q: the cursor's query with the key columns added to its ORDER BY,
// the seek's select list, the predicate from the bound row at plan.from (its parameters in
// seek->paramCols and paramDescs), and the ordering turned for a backward read.
int BuildSeekQuery(SCS_STMT* cur, const SeekPlan& plan, SCR_STMTINFO* q, KS_SEEK_STMT* seek) {
    int rc = SCR_AnalyseSQL(q, cur->text.c_str(), 0, cur->noCatalogs == 0 ? 1 : 0);
    if (rc == 0)
        rc = KS_AddKeyOrderBy(q, cur);
    if (rc == 0)
        rc = SCR_SelListSet(q, SeekSelectList(cur).c_str());
    if (rc == 0 && plan.Seeks()) {
        std::string predicate;
        std::vector<const SCS_COLDESC*> descs;
        rc = BuildPredicate(cur, plan.orientation, plan.mode, plan.from, &predicate, &seek->paramCols, &descs);
        for (const SCS_COLDESC* d : descs)
            seek->paramDescs.push_back(scs_ParamDescFromColDesc(*d));
        if (rc == 0)
            rc = SCR_WhereAdd(q, predicate.c_str());
    }
    if (rc == 0 && plan.ReadsBackwards()) {
        // The key columns were added as text: analysed again, every item turns.
        const char* built = PT_NodeText(q->root);
        std::string again;
        try {
            again = built != nullptr ? built : "";
        } catch (const std::bad_alloc&) {
            return ERR_MEMORY_ALLOCATION_FAILURE;
        }
        rc = SCR_AnalyseSQL(q, again.c_str(), 0, cur->noCatalogs == 0 ? 1 : 0);
        if (rc == 0)
            rc = SCR_OrderByReverse(q);
    }
    if (rc != 0)
        LOG_MSG(LOG_DEBUG, "SCR_AnalyseSQL failed: %s", cur->text.c_str());
    return rc;
}

// What fixes a seek query's text: the direction, whether the bound row itself is taken, and
// which ordering columns of the bound row are NULL (a NULL is compared by IS NULL, not by a
// parameter). The bound row's values are parameters.
std::string SeekShape(const SCS_STMT* cur, const SeekPlan& plan) {
    std::string shape(1, static_cast<char>('0' + plan.orientation));
    if (!plan.Seeks())
        return shape;
    const bool inclusive =
        plan.mode == KS_SEEK_MODE::PAST_WINDOW_INCLUSIVE || plan.mode == KS_SEEK_MODE::INSIDE_WINDOW_INCLUSIVE;
    shape += inclusive ? 'i' : 'x';
    if (plan.skip > 0)
        shape += "+" + std::to_string(plan.skip) + ":" + std::to_string(plan.want);
    const DATASET& bounds = *cur->keyset->boundRows;
    // Columns after the key columns are the ordering columns that are no key: they alone can be NULL.
    for (int c = static_cast<int>(KeyCount(cur)); c < bounds.colsUsed; ++c)
        shape += IsNull(bounds, c, plan.from) ? 'n' : 'v';
    return shape;
}

// Seek statements kept per cursor: a walk alternates NEXT, PRIOR, FIRST, LAST and the inside
// seeks of RELATIVE moves; the least recently used is prepared again for a new shape.
constexpr size_t kSeekStmts = 6;

// PreparedSeek's answer when the server refused to pass over rows: the move reads them.
constexpr int kNoServerSkip = -1;

// The prepared statement of the plan's seek (plan.from fixed): kept from an earlier seek of
// the same shape, else built and prepared on a kept statement.
int PreparedSeek(SCS_STMT* cur, const SeekPlan& plan, KS_SEEK_STMT** out) {
    KSD* ks = cur->keyset.get();
    std::string shape;
    try {
        shape = SeekShape(cur, plan);
        for (KS_SEEK_STMT& seek : ks->seeks) {
            if (seek.shape == shape) {
                seek.lastUse = ++ks->seekUses;
                *out = &seek;
                return 0;
            }
        }
        if (ks->seeks.size() < kSeekStmts)
            ks->seeks.emplace_back();
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    KS_SEEK_STMT* seek = &*std::min_element(ks->seeks.begin(), ks->seeks.end(),
                                            [](const KS_SEEK_STMT& a, const KS_SEEK_STMT& b) {
                                                return a.lastUse < b.lastUse;
                                            });
    seek->shape.clear();
    seek->paramCols.clear();
    seek->paramDescs.clear();
    seek->lastUse = ++ks->seekUses;
    const OA_OPTABLE& agent = AgentOf(cur);
    if (seek->stmt == 0) {
        uint32_t stmt = 0;
        if (agent.DRV_AllocStmt == nullptr || agent.DRV_AllocStmt(cur->agentConn, &stmt) != 0 || stmt == 0)
            return ERR_GENERAL_ERROR;
        seek->stmt = stmt;
    }
    SCR_STMTINFO& q = cur->analysis2;
    if (int rc = BuildSeekQuery(cur, plan, &q, seek); rc != 0)
        return rc;
    oa_ErrClearOf(seek->stmt);
    if (plan.skip > 0) {
        const char* built = PT_NodeText(q.root);
        std::string text;
        try {
            text = std::string(built != nullptr ? built : "") + " OFFSET " + std::to_string(plan.skip) +
                   " ROWS FETCH NEXT " + std::to_string(plan.want) + " ROWS ONLY";
        } catch (const std::bad_alloc&) {
            return ERR_MEMORY_ALLOCATION_FAILURE;
        }
        if (agent.DRV_Prepare(seek->stmt, text.c_str()) != 0) {
            oa_ErrClearOf(seek->stmt);
            return kNoServerSkip;
        }
    } else if (int rc = agent.DRV_Prepare(seek->stmt, PT_NodeText(q.root)); rc != 0) {
        MoveErrors(cur, seek->stmt);
        return rc;
    }
    seek->shape = std::move(shape);
    *out = seek;
    return 0;
}

// Runs the prepared seek with the bound row's values (joined with the application's) and reads
// up to plan.want rows into *window; the cursor is closed again.
int RunSeek(SCS_STMT* cur, const SeekPlan& plan, const KS_SEEK_STMT& seek, DatasetPtr* window) {
    DatasetPtr generated;
    if (!seek.paramCols.empty()) {
        DATASET* made = nullptr;
        int rc = ParamRow(*cur->keyset->boundRows, plan.from, seek.paramCols, &made);
        generated.reset(made);
        if (rc == 0)
            rc = KS_WidenTextParams(cur, generated.get());
        if (rc != 0)
            return rc;
    }
    const OA_OPTABLE& agent = AgentOf(cur);
    DATASET* values = nullptr;
    std::vector<PARAM_DESC> descs;
    if (int rc = KS_JoinParams(cur, generated.get(), seek.paramDescs, false, &values, &descs); rc != 0)
        return rc;
    oa_ErrClearOf(seek.stmt);
    int rc = 0;
    if (values != nullptr)
        rc = agent.DRV_SetParamValues(seek.stmt, DatasetPtr(values), nullptr);  // taken whatever the answer
    if (rc == 0 && cur->needParamDescs != 0 && !descs.empty())
        rc = agent.DRV_SetParamDescs(seek.stmt, static_cast<uint16_t>(descs.size()), descs.data());
    if (rc == 0)
        rc = agent.DRV_Execute(seek.stmt);
    if (rc == 0) {
        rc = FetchUpTo(cur, seek.stmt, plan.want, window);
        agent.DRV_CloseCursor(seek.stmt);
    }
    if (rc != 0)
        MoveErrors(cur, seek.stmt);
    return rc;
}

// A relative move keeps the rows of its target among those read; a backward read is turned
// into ascending order.
int KeepTargetRows(const SeekPlan& plan, int32_t held, int32_t windowSize, DatasetPtr* window) {
    if (plan.offset != 0) {
        const int64_t a = std::llabs(static_cast<int64_t>(plan.offset));
        const int64_t first = plan.mode == KS_SEEK_MODE::PAST_WINDOW     ? a - windowSize
                              : plan.mode == KS_SEEK_MODE::INSIDE_WINDOW ? a - 1
                                                                         : std::max<int64_t>(0, held + a - windowSize);
        const int64_t count = plan.mode == KS_SEEK_MODE::INSIDE_WINDOW_INCLUSIVE
                                  ? std::min<int64_t>(windowSize, held + a)
                                  : windowSize;
        if (int rc = KeepRows(window, static_cast<int32_t>(std::min<int64_t>(first, INT32_MAX)),
                              static_cast<int32_t>(count));
            rc != 0)
            return rc;
    }
    if (plan.ReadsBackwards()) {
        DATASET* w = window->release();
        int rc = ds_Reverse(&w);
        window->reset(w);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// The rows read become the window: the old one closed, the rows kept as bound rows, their key
// columns as the keyset with one KS_ROW_SUCCESS status each. ERR_NO_DATA_FOUND for none.
int InstallWindow(SCS_STMT* cur, DatasetPtr* window) {
    assert(*window != nullptr);  // FetchUpTo hands over a dataset whenever it succeeds
    KSD* ks = cur->keyset.get();
    KS_Close(ks);
    const int32_t got = (*window)->rowsUsed;
    if (got == 0)
        return ERR_NO_DATA_FOUND;
    if (int rc = TakeBoundRows(cur, window); rc != 0)
        return rc;
    if (ks->keys == nullptr) {
        if (int rc = SS_Alloc(&ks->keys); rc != 0)
            return rc;
    }
    try {
        ks->rowStatus.assign(static_cast<size_t>(got), KS_ROW_SUCCESS);
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    return SS_Adopt(ks->keys, window->release());
}

}  // namespace

int32_t KS_WindowRows(const SCS_STMT* cur) {
    const KSD* ks = cur->keyset.get();
    return ks != nullptr ? static_cast<int32_t>(ks->rowStatus.size()) : 0;
}

int KS_SeekPredicate(const SCS_STMT* cur, uint16_t orientation, KS_SEEK_MODE mode, std::string* text,
                     std::vector<int>* paramCols) {
    std::vector<const SCS_COLDESC*> descs;
    paramCols->clear();
    if (cur->keyset == nullptr || KeyCount(cur) == 0 || cur->keyset->boundRows == nullptr)
        return ERR_GENERAL_ERROR;
    return BuildPredicate(cur, orientation, mode, BoundRow(*cur->keyset->boundRows, orientation, mode), text,
                          paramCols, &descs);
}

int KS_FetchBySeek(SCS_STMT* cur, uint16_t orientation, int32_t offset, int32_t windowSize) {
    KSD* ks = cur->keyset.get();
    if (ks == nullptr || KeyCount(cur) == 0 || windowSize < 1)
        return ERR_GENERAL_ERROR;
    if (int rc = scs_EnsureAux1(cur); rc != 0)
        return rc;
    const int32_t held = KS_WindowRows(cur);
    SeekPlan plan = PlanSeek(cur, orientation, offset, windowSize, held);
    if (plan.Seeks() && ks->boundRows == nullptr)
        return ERR_NO_DATA_FOUND;  // no window to move from

    if (plan.Seeks() && plan.from < 0)
        plan.from = BoundRow(*ks->boundRows, plan.orientation, plan.mode);
    KS_SEEK_STMT* seek = nullptr;
    int prc = PreparedSeek(cur, plan, &seek);
    if (prc == kNoServerSkip) {
        LOG_MSG(LOG_DEBUG, "the server refused OFFSET ... FETCH: long moves read every row");
        ks->noServerSkip = true;
        plan = PlanSeek(cur, orientation, offset, windowSize, held);
        if (plan.Seeks() && plan.from < 0)
            plan.from = BoundRow(*ks->boundRows, plan.orientation, plan.mode);
        prc = PreparedSeek(cur, plan, &seek);
    }
    if (prc != 0)
        return prc;
    DatasetPtr window;
    if (int rc = RunSeek(cur, plan, *seek, &window); rc != 0)
        return rc;
    if (int rc = KeepTargetRows(plan, held, windowSize, &window); rc != 0)
        return rc;
    return InstallWindow(cur, &window);
}

void KS_FreeSeekStmts(SCS_STMT* cur) {
    KSD* ks = cur->keyset.get();
    if (ks == nullptr)
        return;
    const OA_OPTABLE* ops = cur->agent != nullptr ? cur->agent->ops : nullptr;
    for (KS_SEEK_STMT& seek : ks->seeks) {
        if (seek.stmt != 0 && ops != nullptr && ops->DRV_FreeStmt != nullptr)
            ops->DRV_FreeStmt(seek.stmt);
    }
    ks->seeks.clear();
}
