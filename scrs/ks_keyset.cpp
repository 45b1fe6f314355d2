// Keyset-driven cursors: the keyset query at execute, the rowset query by keys at each
// fetch, the placement of fetched rows by key value, and row locking.
#include "scrs/ks_keyset.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "scrs/scs_catalog.h"
#include "scrs/scs_cursor.h"
#include "scrs/scs_desc.h"
#include "scrs/scs_scroll.h"
#include "scrs/scs_stmt.h"
#include "sqlparse/ptree.h"
#include "util/dataset.h"
#include "util/charset.h"
#include "util/dsrow.h"
#include "util/errcode.h"
#include "util/log.h"
#include "util/utarray.h"
#include "util/utheap.h"

namespace {

constexpr uint16_t kRowsetQueryPrepared = 0x10;  // OA_CURSOROPTS::auxFlags: a rowset size change clears it

constexpr int32_t kKeyWindowRows = 1000;  // keys read back at a time from a spilled keyset

const OA_OPTABLE& AgentOf(const SCS_STMT* cur) { return *cur->agent->ops; }

uint32_t KeyColCount(const SCS_STMT* cur) {
    return cur->keyset != nullptr && cur->keyset->keyCols != nullptr ? cur->keyset->keyCols->count : 0;
}
const SCS_COLDESC* KeyCols(const SCS_STMT* cur) {
    return static_cast<const SCS_COLDESC*>(cur->keyset->keyCols->elements);
}

// Fills a dataset slot through a call that gives out a new dataset.
template <class Make>
int Into(DatasetPtr* slot, Make make) {
    DATASET* made = nullptr;
    const int rc = make(&made);
    slot->reset(made);
    return rc;
}

// An empty heap dataset, as DatasetDeleter frees it.
DATASET* NewDataset() { return static_cast<DATASET*>(uh_Calloc(1, sizeof(DATASET))); }

// A new dataset holding a copy of row `row` of src.
int RowOf(const DATASET& src, int32_t row, DATASET** out) {
    *out = nullptr;
    DATASET* one = nullptr;
    if (int rc = ds_CloneLayout(&one, &src, 1); rc != 0)
        return rc;
    if (int rc = ds_CopyRow(one, const_cast<DATASET*>(&src), 0, row, 0); rc != 0) {
        DatasetDeleter{}(one);
        return rc;
    }
    *out = one;
    return 0;
}

// Columns [from, to) of a one-row dataset, as a new dataset.
int ColumnsOf(const DATASET& src, int from, int to, DATASET** out) {
    *out = nullptr;
    if (from >= to)
        return 0;
    DATASET* copy = nullptr;
    if (int rc = RowOf(src, 0, &copy); rc != 0)
        return rc;
    for (int c = src.colsUsed - 1; c >= to; --c)
        ds_DropColumn(copy, c);
    for (int c = 0; c < from; ++c)
        ds_DropColumn(copy, 0);
    *out = copy;
    return 0;
}

bool IsNarrowText(int32_t type) {
    return type == DS_CHAR || type == DS_CHARZ || type == DS_VARCHAR8 || type == DS_VARCHAR16 || type == DS_VARCHAR32;
}

// Key values read from the server are UTF-8 in the Unicode library, where the agent reads
// narrow parameters in the application's narrow code set (ISO-8859-1 in the C locale): text
// keys go back as wide text, which it reads the same in every code set.
int WidenTextColumns(const SCS_STMT* cur, DATASET* row, const std::vector<bool>* only = nullptr) {
    if (cur->wide == 0 || row == nullptr || row->rowsUsed != 1)
        return 0;
    for (int c = 0; c < row->colsUsed; ++c) {
        if (!IsNarrowText(row->cols[c].type) || (only != nullptr && (static_cast<size_t>(c) >= only->size() ||
                                                                     !(*only)[static_cast<size_t>(c)])))
            continue;
        std::string text;
        bool null = false;
        if (int rc = scs_CatalogText(*row, c, 0, &text, &null); rc != 0)
            return rc;
        std::vector<SQLWCHAR> units(text.size() + 1, 0);
        const SQLLEN n = null ? 0 : ut_Utf8DecodeN(text.data(), static_cast<SQLLEN>(text.size()), units.data(),
                                                    static_cast<SQLLEN>(text.size()));
        const uint32_t width = static_cast<uint32_t>((std::max<SQLLEN>(n, 0) + 1) * 2);
        if (int rc = ds_InsertColumn(row, c + 1, DS_WCHARZ, width); rc != 0)
            return rc;
        DATASET_COL& w = row->cols[c + 1];
        if (null) {
            w.indicators[0] = DS_IND_NULL;
        } else {
            std::memset(w.data, 0, width);
            std::memcpy(w.data, units.data(), static_cast<size_t>(std::max<SQLLEN>(n, 0)) * 2);
            w.indicators[0] = static_cast<int16_t>(std::min<SQLLEN>(n * 2, INT16_MAX));
        }
        if (int rc = ds_DropColumn(row, c); rc != 0)
            return rc;
    }
    return 0;
}

// The parameters of generated SQL, prepared on stmt: values (taken, whatever the answer)
// and descriptions, then the execution.
int RunWithParams(SCS_STMT* cur, uint32_t stmt, DatasetPtr values, const std::vector<PARAM_DESC>& descs) {
    const OA_OPTABLE& agent = AgentOf(cur);
    if (values != nullptr) {
        if (int rc = agent.DRV_SetParamValues(stmt, std::move(values), nullptr); rc != 0)
            return rc;
    }
    if (cur->needParamDescs != 0 && !descs.empty()) {
        if (int rc = agent.DRV_SetParamDescs(stmt, static_cast<uint16_t>(descs.size()), descs.data()); rc != 0)
            return rc;
    }
    return agent.DRV_Execute(stmt);
}

int EnsureStmt(SCS_STMT* cur, uint32_t* stmt) {
    if (*stmt != 0)
        return 0;
    uint32_t made = 0;
    if (AgentOf(cur).DRV_AllocStmt(cur->agentConn, &made) != 0 || made == 0)
        return ERR_GENERAL_ERROR;
    *stmt = made;
    return 0;
}

// The bytes that identify a row's key: each key column's indicator, length and value.
std::string KeyBytes(const DATASET& rows, int firstCol, uint32_t keyCols, int32_t row) {
    std::string key;
    for (uint32_t k = 0; k < keyCols; ++k) {
        const DATASET_COL& c = rows.cols[firstCol + static_cast<int>(k)];
        const int16_t ind = c.indicators != nullptr ? c.indicators[row] : 0;
        if (ind == DS_IND_NULL) {
            key += '\0';
            continue;
        }
        char value[4096];
        size_t length = sizeof value;
        if (ds_GetValue(&rows, firstCol + static_cast<int>(k), row, value, &length) != 0)
            length = 0;
        key += '\1';
        key.append(reinterpret_cast<const char*>(&length), sizeof length);
        key.append(value, length);
    }
    return key;
}

// "( k >= ? AND k <= ? )" over the one key column.
std::string KeyRangePredicate(const SCS_STMT* cur) {
    const std::string k = scs_QualifiedColName(cur->keyset->fromTableCount, KeyCols(cur)[0]);
    return "( " + k + " >= ? AND " + k + " <= ? )";
}

// Whether row aRow of a (key columns from aFirst) and row bRow of b (from bFirst) hold one key.
bool SameKey(const DATASET& a, int aFirst, int32_t aRow, const DATASET& b, int bFirst, int32_t bRow,
             uint32_t keyCols);

// The hidden columns of the rowset query: the compared columns, then the key columns.
std::string HiddenColumns(const SCS_STMT* cur) {
    std::string list;
    for (const SCS_COLDESC* col : KS_ComparedColumns(cur)) {
        list += scs_QualifiedColName(cur->keyset->fromTableCount, *col);
        list += ", ";
    }
    list += KS_KeyList(cur);
    return list;
}

// rowsetTuples of the rowset query that takes a key range, "( k >= ? AND k <= ? )".
constexpr uint32_t kRangeQuery = UINT32_MAX;

// The integer value of a key cell; false for a NULL or a type that is no integer.
bool IntegerKey(const DATASET& rows, int col, int32_t row, int64_t* value) {
    bool isNull = false;
    return scs_CatalogInt(rows, col, row, value, &isNull) == 0 && !isNull;
}

bool SameKey(const DATASET& a, int aFirst, int32_t aRow, const DATASET& b, int bFirst, int32_t bRow,
             uint32_t keyCols) {
    for (uint32_t k = 0; k < keyCols; ++k) {
        int64_t x = 0, y = 0;
        if (!IntegerKey(a, aFirst + static_cast<int>(k), aRow, &x) ||
            !IntegerKey(b, bFirst + static_cast<int>(k), bRow, &y))
            return KeyBytes(a, aFirst, keyCols, aRow) == KeyBytes(b, bFirst, keyCols, bRow);
        if (x != y)
            return false;
    }
    return true;
}

// The rows of the smallest and largest of the first m keys, and *span := the values from one
// to the other, when the key is one integer column and the two lie close: one query over that
// range reads every row the keys name and at most span rows in all, since a key is unique.
// NULL keys are passed over (an equality never finds their rows either). False otherwise.
bool NarrowKeyRange(const SCS_STMT* cur, const DATASET& keyRows, int32_t m, int32_t* loRow, int32_t* hiRow,
                    int64_t* span) {
    if (KeyColCount(cur) != 1 || keyRows.colsUsed < 1 || m <= 0)
        return false;
    const DATASET_COL& col = keyRows.cols[0];
    int64_t lo = 0, hi = 0;
    bool any = false;
    for (int32_t k = 0; k < m; ++k) {
        int64_t v = 0;
        if (!IntegerKey(keyRows, 0, k, &v)) {
            if (col.indicators != nullptr && col.indicators[k] < 0)
                continue;
            return false;
        }
        if (!any || v < lo) {
            lo = v;
            *loRow = k;
        }
        if (!any || v > hi) {
            hi = v;
            *hiRow = k;
        }
        any = true;
    }
    if (!any)
        return false;
    // Rows in the range that are no key of the rowset (inserted since, or keys of other
    // rowsets) are read and left: worth it while they are few beside the executions saved.
    const uint64_t width = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    const uint64_t most = 2 * static_cast<uint64_t>(m) + 64;
    if (width >= most || width >= UINT16_MAX - 1)  // one fetch must be able to tell that more came
        return false;
    *span = static_cast<int64_t>(width) + 1;
    return true;
}

// Prepares the rowset query for `tuples` key tuples (kRangeQuery: a key range) on the rowset
// statement.
int PrepareRowsetQuery(SCS_STMT* cur, uint32_t tuples) {
    if (int rc = EnsureStmt(cur, &cur->rowsetStmt); rc != 0)
        return rc;
    SCR_STMTINFO& q = cur->valuesAnalysis;
    int rc = SCR_AnalyseSQL(&q, cur->text.c_str(), 0, cur->noCatalogs == 0 ? 1 : 0);
    if (rc == 0)
        rc = SCR_TopDrop(&q);
    if (rc == 0)
        rc = SCR_SelListAppend(&q, HiddenColumns(cur).c_str());
    if (rc == 0)
        rc = SCR_WhereAdd(&q, tuples == kRangeQuery ? KeyRangePredicate(cur).c_str()
                                                     : KS_KeyPredicate(cur, tuples).c_str());
    if (rc != 0) {
        LOG_MSG(LOG_DEBUG, "SCR_AnalyseSQL failed: %s", cur->text.c_str());
        return rc;
    }
    if (rc = AgentOf(cur).DRV_Prepare(cur->rowsetStmt, PT_NodeText(q.root)); rc != 0)
        return rc;
    cur->rowsetTuples = tuples;
    cur->opts->auxFlags |= kRowsetQueryPrepared;
    return 0;
}

// One execution of the prepared rowset query with the generated parameters: its rows (at
// most `limit`) appended to *fetched (a new dataset when null).
int RunRowsetQuery(SCS_STMT* cur, const DATASET* generated, const std::vector<PARAM_DESC>& generatedDescs,
                   uint16_t limit, DATASET** fetched) {
    const OA_OPTABLE& agent = AgentOf(cur);
    DATASET* values = nullptr;
    std::vector<PARAM_DESC> descs;
    if (int rc = KS_JoinParams(cur, generated, generatedDescs, true, &values, &descs); rc != 0)
        return rc;
    if (int rc = RunWithParams(cur, cur->rowsetStmt, DatasetPtr(values), descs); rc != 0)
        return rc;
    DATASET block{};
    int rc = agent.DRV_Fetch(cur->rowsetStmt, limit, &block);
    if (rc == 0) {
        if (*fetched == nullptr) {
            *fetched = NewDataset();
            if (*fetched != nullptr) {
                **fetched = block;  // the block's arrays move over
            } else {
                ds_Free(&block);
                rc = ERR_MEMORY_ALLOCATION_FAILURE;
            }
        } else if (block.rowsUsed > 0) {
            rc = ds_Append(*fetched, &block);
            ds_Free(&block);
        } else {
            ds_Free(&block);
        }
    } else {
        ds_Free(&block);
    }
    agent.DRV_CloseCursor(cur->rowsetStmt);
    return rc;
}

// Reads the rows of keys [0, m) of keyRows in blocks of `tuples` keys into *fetched.
int FetchByKeys(SCS_STMT* cur, const DATASET& keyRows, int32_t m, uint32_t tuples, DATASET** fetched) {
    std::vector<PARAM_DESC> keyDescs;
    for (uint32_t t = 0; t < tuples; ++t)
        for (uint32_t k = 0; k < KeyColCount(cur); ++k)
            keyDescs.push_back(scs_ParamDescFromColDesc(KeyCols(cur)[k]));
    for (int32_t first = 0; first < m; first += static_cast<int32_t>(tuples)) {
        const uint32_t keys = static_cast<uint32_t>(std::min<int32_t>(static_cast<int32_t>(tuples), m - first));
        DatasetPtr generated;
        const auto make = [&](DATASET** o) { return KS_KeysToParams(keyRows, first, tuples, keys, o); };
        if (int rc = Into(&generated, make); rc != 0)
            return rc;
        if (int rc = WidenTextColumns(cur, generated.get()); rc != 0)
            return rc;
        if (int rc = RunRowsetQuery(cur, generated.get(), keyDescs, static_cast<uint16_t>(tuples), fetched); rc != 0)
            return rc;
    }
    return 0;
}

// Reads the rows of the key range [key of loRow, key of hiRow] of keyRows into *fetched, on
// the range query. *complete := false when more than span rows came (a key that is not
// unique): the caller reads the keys again by their values.
int FetchByRange(SCS_STMT* cur, const DATASET& keyRows, int32_t loRow, int32_t hiRow, int64_t span,
                 DATASET** fetched, bool* complete) {
    *complete = false;
    DatasetPtr lo, hi;
    if (int rc = Into(&lo, [&](DATASET** o) { return RowOf(keyRows, loRow, o); }); rc != 0)
        return rc;
    if (int rc = Into(&hi, [&](DATASET** o) { return RowOf(keyRows, hiRow, o); }); rc != 0)
        return rc;
    while (lo->colsUsed > 1)
        ds_DropColumn(lo.get(), lo->colsUsed - 1);
    while (hi->colsUsed > 1)
        ds_DropColumn(hi.get(), hi->colsUsed - 1);
    // ds_JoinColumns puts the given columns in front: low, then high.
    if (int rc = ds_JoinColumns(hi.get(), lo.get()); rc != 0)
        return rc;
    const PARAM_DESC desc = scs_ParamDescFromColDesc(KeyCols(cur)[0]);
    const uint16_t limit = static_cast<uint16_t>(std::min<int64_t>(span + 1, UINT16_MAX));
    if (int rc = RunRowsetQuery(cur, hi.get(), {desc, desc}, limit, fetched); rc != 0)
        return rc;
    *complete = *fetched == nullptr || (*fetched)->rowsUsed <= span;
    return 0;
}

// Gives the rows of values but `except` the compared values they had in kept, where the two
// hold the same layout and the row the same key (the key columns follow the compared ones).
void RestoreCompared(const DATASET& kept, int32_t except, int compared, uint32_t keyCols, DATASET* values) {
    if (kept.colsUsed != values->colsUsed || kept.colsUsed != compared + static_cast<int>(keyCols))
        return;
    for (int c = 0; c < kept.colsUsed; ++c)
        if (kept.cols[c].type != values->cols[c].type || kept.cols[c].width != values->cols[c].width)
            return;
    for (int32_t r = 0; r < kept.rowsUsed && r < values->rowsUsed; ++r) {
        if (r != except && KeyBytes(kept, compared, keyCols, r) == KeyBytes(*values, compared, keyCols, r))
            ds_CopyRow(values, const_cast<DATASET*>(&kept), r, r, 0);
    }
}

}  // namespace

int KS_KeepComparedBut(SCS_STMT* cur, int32_t start, int32_t row) {
    KSD* ks = cur->keyset.get();
    if (ks == nullptr)
        return 0;
    ks->keptCompared.reset();
    if (cur->optValues == nullptr || cur->optValues->rowsUsed == 0)
        return 0;
    DATASET* copy = nullptr;
    if (int rc = ds_Clone(&copy, cur->optValues.get()); rc != 0)
        return rc;
    ks->keptCompared.reset(copy);
    ks->keptStart = start;
    ks->keptRow = row;
    return 0;
}

int KS_WidenTextParams(const SCS_STMT* cur, DATASET* row) { return WidenTextColumns(cur, row); }

int KS_WidenTextParams(const SCS_STMT* cur, DATASET* row, const std::vector<bool>& serverCols) {
    return WidenTextColumns(cur, row, &serverCols);
}

std::string KS_HiddenColumnList(const SCS_STMT* cur) { return HiddenColumns(cur); }

std::vector<const SCS_COLDESC*> KS_ComparedColumns(const SCS_STMT* cur) {
    std::vector<const SCS_COLDESC*> out;
    if (cur->opts->concurrency != SCS_VALUES)
        return out;
    // Option 1050: 2 the plain columns of the select list, else every column of the tables.
    const bool selectList = cur->opts->comparedColumns == 2;
    const UT_ARRAY* from = selectList ? cur->selectCols : cur->tableCols;
    for (uint32_t i = 0; from != nullptr && i < from->count; ++i) {
        const SCS_COLDESC& col = static_cast<const SCS_COLDESC*>(from->elements)[i];
        if (!selectList || col.itemKind == SCS_ITEM_COLUMN)
            out.push_back(&col);
    }
    return out;
}

void KS_Close(KSD* keyset) {
    if (keyset == nullptr)
        return;
    SS_Close(keyset->keys);
    keyset->boundRows.reset();
    keyset->rowStatus.clear();
    keyset->rowStatus.shrink_to_fit();
}

std::string KS_KeyList(const SCS_STMT* cur) {
    std::string list;
    for (uint32_t k = 0; k < KeyColCount(cur); ++k) {
        if (k != 0)
            list += ", ";
        list += scs_QualifiedColName(cur->keyset->fromTableCount, KeyCols(cur)[k]);
    }
    return list;
}

std::string KS_KeyPredicate(const SCS_STMT* cur, uint32_t n) {
    const uint32_t keyCols = KeyColCount(cur);
    if (n == 0 || keyCols == 0)
        return {};
    std::string tuple;
    for (uint32_t k = 0; k < keyCols; ++k) {
        if (k != 0)
            tuple += " AND ";
        tuple += scs_QualifiedColName(cur->keyset->fromTableCount, KeyCols(cur)[k]);
        tuple += " = ?";
    }
    std::string out = "( ";
    for (uint32_t i = 0; i < n; ++i) {
        if (i != 0)
            out += " OR ";
        out += tuple;
    }
    out += " )";
    return out;
}

int KS_AddKeyOrderBy(SCR_STMTINFO* analysis, const SCS_STMT* cur) {
    if (cur->keyset == nullptr)
        return ERR_GENERAL_ERROR;
    uint32_t items = cur->orderBy != nullptr ? cur->orderBy->count : 0;
    std::string list;
    for (uint32_t k = 0; k < KeyColCount(cur); ++k) {
        const SCS_COLDESC& key = KeyCols(cur)[k];
        if (key.orderPosition != 0)
            continue;
        // The server orders by at most its maximum columns: the keys beyond it are left out.
        if (cur->maxOrderByCols != 0 && items >= cur->maxOrderByCols)
            break;
        if (!list.empty())
            list += ", ";
        list += scs_QualifiedColName(cur->keyset->fromTableCount, key);
        ++items;
    }
    return list.empty() ? 0 : SCR_OrderByAdd(analysis, list.c_str());
}

int KS_KeysToParams(const DATASET& keyRows, int32_t first, uint32_t tuples, uint32_t keys, DATASET** out) {
    *out = nullptr;
    if (keyRows.rowsUsed == 0 || tuples == 0 || keys == 0 || tuples < keys || first < 0 ||
        first + static_cast<int32_t>(keys) > keyRows.rowsUsed)
        return ERR_GENERAL_ERROR;
    // Tuples are joined last first: each join puts the new columns in front.
    DatasetPtr row;
    for (uint32_t t = tuples; t-- > 0;) {
        const int32_t r = first + static_cast<int32_t>(std::min(t, keys - 1));
        DatasetPtr tuple;
        if (int rc = Into(&tuple, [&](DATASET** o) { return RowOf(keyRows, r, o); }); rc != 0)
            return rc;
        if (row == nullptr) {
            row.reset(tuple.release());
        } else if (int rc = ds_JoinColumns(row.get(), tuple.get()); rc != 0) {
            return rc;
        }
    }
    *out = row.release();
    return 0;
}

int KS_JoinParams(const SCS_STMT* cur, const DATASET* generated, const std::vector<PARAM_DESC>& generatedDescs,
                  bool keepSelectList, DATASET** out, std::vector<PARAM_DESC>* descs) {
    *out = nullptr;
    descs->clear();
    const SCR_MARKERS& m = cur->markers;
    const DATASET* kept = (cur->flags & SCS_PARAMS_KEPT) != 0 ? cur->keptParams.get() : nullptr;
    const int head = static_cast<int>(m.inSelectList + m.inFrom);
    const int dropped = keepSelectList ? 0 : static_cast<int>(m.inSelectList);
    try {
        // Descriptions follow the values: the application's around the generated ones.
        const std::vector<PARAM_DESC>& user = cur->userParamDescs;
        auto userRange = [&](int from, int to) {
            for (int i = from; i < to && i < static_cast<int>(user.size()); ++i)
                descs->push_back(user[static_cast<size_t>(i)]);
        };
        userRange(dropped, head);
        descs->insert(descs->end(), generatedDescs.begin(), generatedDescs.end());
        userRange(head, static_cast<int>(user.size()));
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    DatasetPtr acc, gen, before, after;
    if (generated != nullptr) {
        if (int rc = Into(&gen, [&](DATASET** o) { return RowOf(*generated, 0, o); }); rc != 0)
            return rc;
    }
    if (kept != nullptr && kept->rowsUsed > 0 && kept->colsUsed > 0) {
        const int split = std::min<int>(head, kept->colsUsed);
        const auto head = [&](DATASET** o) { return ColumnsOf(*kept, std::min(dropped, split), split, o); };
        if (int rc = Into(&before, head); rc != 0)
            return rc;
        if (int rc = Into(&after, [&](DATASET** o) { return ColumnsOf(*kept, split, kept->colsUsed, o); }); rc != 0)
            return rc;
    }
    // ds_JoinColumns puts the given columns in front of the dataset's own: the parts go in
    // from the back.
    for (DatasetPtr* part : {&after, &gen, &before}) {
        if (*part == nullptr)
            continue;
        if (acc == nullptr)
            acc.reset(part->release());
        else if (int rc = ds_JoinColumns(acc.get(), part->get()); rc != 0)
            return rc;
    }
    *out = acc.release();
    return 0;
}

int KS_GetKeySet_KSD(SCS_STMT* cur) {
    KSD* ks = cur->keyset.get();
    if (ks == nullptr || KeyColCount(cur) == 0)
        return ERR_GENERAL_ERROR;
    if (int rc = scs_EnsureAux1(cur); rc != 0)
        return rc;
    SCR_STMTINFO& q = cur->analysis2;
    int rc = SCR_AnalyseSQL(&q, cur->text.c_str(), 0, cur->noCatalogs == 0 ? 1 : 0);
    if (rc == 0)
        rc = KS_AddKeyOrderBy(&q, cur);
    if (rc == 0)
        rc = SCR_SelListSet(&q, KS_KeyList(cur).c_str());
    if (rc != 0) {
        LOG_MSG(LOG_DEBUG, "SCR_AnalyseSQL failed: %s", cur->text.c_str());
        return rc;
    }
    const OA_OPTABLE& agent = AgentOf(cur);
    if (rc = agent.DRV_Prepare(cur->aux1, PT_NodeText(q.root)); rc != 0)
        return rc;
    DATASET* values = nullptr;
    std::vector<PARAM_DESC> descs;
    if (rc = KS_JoinParams(cur, nullptr, {}, false, &values, &descs); rc != 0)
        return rc;
    if (rc = RunWithParams(cur, cur->aux1, DatasetPtr(values), descs); rc != 0)
        return rc;
    if (ks->keys == nullptr) {
        if (rc = SS_Alloc(&ks->keys); rc != 0)
            return rc;
        // A spilled keyset is read back a window at a time around each rowset: a jump far
        // away pays for the whole window, while a walk reads each key about twice whatever
        // its size.
        ks->keys->cache.windowRows = kKeyWindowRows;
    }
    KS_Close(ks);
    ks->keptCompared.reset();
    int32_t count = 0;
    rc = SS_GetRsltSet(ks->keys, &agent, cur->aux1, &count);
    agent.DRV_CloseCursor(cur->aux1);
    if (rc != 0) {
        LOG_MSG(LOG_ERR, "KS_GetKeySet_KSD: Could not fill dataset cache");
        KS_Close(ks);
        return rc;
    }
    try {
        ks->rowStatus.assign(static_cast<size_t>(count), KS_ROW_SUCCESS);
    } catch (const std::bad_alloc&) {
        KS_Close(ks);
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    cur->rowCount = count;
    return 0;
}

int scs_p_KeysetFetch(SCS_STMT* cur, DS_ROWSET* rowset, int32_t row) {
    KSD* ks = cur->keyset.get();
    if (ks == nullptr || ks->keys == nullptr || KeyColCount(cur) == 0 ||
        ks->rowStatus.size() < static_cast<size_t>(std::max(cur->rowCount, 0)))
        return ERR_GENERAL_ERROR;
    int32_t start = 0;
    if (int rc = scs_p_StartRow(cur, row, scs_p_RowsetSize(cur), &start); rc != 0)
        return rc;
    cur->rowsetStart = start + 1;
    // The keys there are from start, not the size: a size far beyond the result costs nothing.
    if (int rc = scs_p_HoldRows(rowset, std::min<int64_t>(cur->rowsetRows, static_cast<int64_t>(cur->rowCount) - start));
        rc != 0)
        return rc;
    return KS_ReadRowsetAt(cur, rowset, start, nullptr);
}

int KS_ReadRowsetAt(SCS_STMT* cur, DS_ROWSET* rowset, int32_t start, int32_t* liveRows) {
    KSD* ks = cur->keyset.get();
    if (liveRows != nullptr)
        *liveRows = 0;
    if (ks == nullptr || ks->keys == nullptr || KeyColCount(cur) == 0 || start < 0)
        return ERR_GENERAL_ERROR;
    const int32_t r = rowset->rowCount;
    DatasetPtr keyRows;
    if (int rc = Into(&keyRows, [&](DATASET** o) { return SS_FetchRowset(ks->keys, start, r, o); }); rc != 0)
        return rc;
    const int32_t statuses = static_cast<int32_t>(ks->rowStatus.size()) - start;
    const int32_t m = keyRows != nullptr ? std::clamp<int32_t>(keyRows->rowsUsed, 0, std::max(statuses, 0)) : 0;
    int32_t blocks = 0, inLast = 0, perBlock = 0;
    if (int rc = scs_KeyBlockGeometry(cur, static_cast<uint16_t>(KeyColCount(cur)), &blocks, &inLast, &perBlock);
        rc != 0)
        return rc;
    const uint32_t compared = static_cast<uint32_t>(KS_ComparedColumns(cur).size());
    const auto prepare = [&](uint32_t tuples) {
        if ((cur->opts->auxFlags & kRowsetQueryPrepared) != 0 && cur->rowsetTuples == tuples)
            return 0;
        return PrepareRowsetQuery(cur, tuples);
    };
    // Keys that lie close together are read by one query over their range, else in blocks
    // of as many key tuples as the agent's parameters allow.
    DatasetPtr fetched;
    int32_t loRow = 0, hiRow = 0;
    int64_t span = 0;
    bool read = false;
    if (m > 0 && NarrowKeyRange(cur, *keyRows, m, &loRow, &hiRow, &span)) {
        if (int rc = prepare(kRangeQuery); rc != 0)
            return rc;
        const auto make = [&](DATASET** o) { return FetchByRange(cur, *keyRows, loRow, hiRow, span, o, &read); };
        if (int rc = Into(&fetched, make); rc != 0)
            return rc;
        if (!read)
            fetched.reset();
    }
    if (!read) {
        const uint32_t tuples = static_cast<uint32_t>(perBlock);
        if (int rc = prepare(tuples); rc != 0)
            return rc;
        if (m > 0) {
            const auto make = [&](DATASET** o) { return FetchByKeys(cur, *keyRows, m, tuples, o); };
            if (int rc = Into(&fetched, make); rc != 0)
                return rc;
        }
    }
    const uint32_t keyCols = KeyColCount(cur);
    const int hidden = static_cast<int>(compared + keyCols);
    const int visible = fetched != nullptr ? fetched->colsUsed - hidden : 0;

    // Mostly every key's row came, in keyset order: the fetched rows are the rowset as they are.
    const int keyAt = visible + static_cast<int>(compared);
    bool inOrder = fetched != nullptr && fetched->rowsUsed == m;
    for (int32_t k = 0; inOrder && k < m; ++k)
        inOrder = SameKey(*keyRows, 0, k, *fetched, keyAt, k, keyCols);

    // Else each fetched row by its key; a key repeated to fill a block brings its row once.
    std::unordered_map<std::string, int32_t> byKey;
    for (int32_t f = 0; !inOrder && fetched != nullptr && f < fetched->rowsUsed; ++f)
        byKey.emplace(KeyBytes(*fetched, keyAt, keyCols, f), f);

    DATASET* rows = nullptr;
    if (inOrder) {
        rows = fetched.release();
    } else if (fetched != nullptr) {
        if (int rc = ds_CloneLayout(&rows, fetched.get(), r); rc != 0)
            return rc;
    } else {
        rows = NewDataset();
        if (rows == nullptr)
            return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    if (rowset->rows != nullptr)
        DatasetDeleter{}(rowset->rows);
    rowset->rows = rows;
    for (int32_t k = 0; k < m; ++k) {
        const int32_t keysetRow = start + k;
        int16_t& status = ks->rowStatus[static_cast<size_t>(keysetRow)];
        const auto found = !inOrder && fetched != nullptr ? byKey.find(KeyBytes(*keyRows, 0, keyCols, k)) : byKey.end();
        int rc = 0;
        if (inOrder) {
            if (status == KS_ROW_UPDATED || status == KS_ROW_ERROR)
                status = KS_ROW_SUCCESS;
            if (liveRows != nullptr)
                ++*liveRows;
        } else if (found == byKey.end()) {
            // The row is gone: an empty row in its place, marked deleted for good.
            status = KS_ROW_DELETED;
            rc = rows->colsUsed > 0 ? ds_InsertRow(rows, rows->rowsUsed) : 0;
        } else {
            // Fetched again: its own update and an earlier error are in the past.
            if (status == KS_ROW_UPDATED || status == KS_ROW_ERROR)
                status = KS_ROW_SUCCESS;
            rc = ds_CopyRow(rows, fetched.get(), rows->rowsUsed, found->second, 0);
            if (liveRows != nullptr)
                ++*liveRows;
        }
        if (rc != 0)
            return rc;
        if (k < rowset->rowCount)
            rowset->rowStatus[k] = status;
    }
    cur->hiddenCols = static_cast<uint16_t>(hidden);
    if (int rc = KS_TakeHiddenColumns(cur, rows); rc != 0)
        return rc;
    if (ks->keptCompared != nullptr) {
        const DatasetPtr kept(ks->keptCompared.release());
        if (start == ks->keptStart && cur->optValues != nullptr)
            RestoreCompared(*kept, ks->keptRow, static_cast<int>(compared), keyCols, cur->optValues.get());
    }
    if (cur->opts->concurrency == SCS_LOCK) {
        if (int rc = scs_p_LockRows(cur, start, m); rc != 0)
            return rc;
    }
    const int32_t max = cur->maxLength != nullptr ? *cur->maxLength : 0;
    if (max > 0 && rows->colsUsed > 0)
        return ds_ApplyMaxLength(rows, static_cast<uint32_t>(max));
    return 0;
}

bool KS_StaticWithKeys(const SCS_STMT* cur) {
    return cur->opts->cursorType == SCS_STATIC && cur->opts->concurrency != SCS_READ_ONLY &&
           cur->analysis.rootKind == PTK_QUERY && KeyColCount(cur) > 0;
}

int KS_FillStaticWithKeys(SCS_STMT* cur, int32_t* rowCount) {
    *rowCount = -1;
    if (int rc = EnsureStmt(cur, &cur->rowsetStmt); rc != 0)
        return rc;
    SCR_STMTINFO& q = cur->valuesAnalysis;
    int rc = SCR_AnalyseSQL(&q, cur->text.c_str(), 0, cur->noCatalogs == 0 ? 1 : 0);
    if (rc == 0)
        rc = SCR_SelListAppend(&q, HiddenColumns(cur).c_str());
    if (rc != 0) {
        LOG_MSG(LOG_DEBUG, "SCR_AnalyseSQL failed: %s", cur->text.c_str());
        return rc;
    }
    const OA_OPTABLE& agent = AgentOf(cur);
    if (rc = agent.DRV_Prepare(cur->rowsetStmt, PT_NodeText(q.root)); rc != 0)
        return rc;
    // The rowset query is built again when a keyset-driven fetch needs it.
    cur->opts->auxFlags &= static_cast<uint16_t>(~kRowsetQueryPrepared);
    DATASET* values = nullptr;
    std::vector<PARAM_DESC> descs;
    if (rc = KS_JoinParams(cur, nullptr, {}, true, &values, &descs); rc != 0)
        return rc;
    if (rc = RunWithParams(cur, cur->rowsetStmt, DatasetPtr(values), descs); rc != 0)
        return rc;
    rc = SS_GetRsltSet(cur->staticResult.get(), &agent, cur->rowsetStmt, rowCount);
    agent.DRV_CloseCursor(cur->rowsetStmt);
    if (rc != 0)
        return rc;
    cur->hiddenCols = static_cast<uint16_t>(KS_ComparedColumns(cur).size() + KeyColCount(cur));
    try {
        cur->keyset->rowStatus.assign(static_cast<size_t>(std::max(*rowCount, 0)), KS_ROW_SUCCESS);
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    return 0;
}

int KS_TakeHiddenColumns(SCS_STMT* cur, DATASET* rows) {
    const int hidden = cur->hiddenCols;
    if (rows == nullptr || hidden == 0 || rows->colsUsed < hidden)
        return 0;
    const int visible = rows->colsUsed - hidden;
    if (cur->opts->concurrency == SCS_VALUES) {
        // The compared values stay beside the keys, one row per rowset row.
        DATASET* values = nullptr;
        if (int rc = ds_Clone(&values, rows); rc != 0)
            return rc;
        cur->optValues.reset(values);
        for (int c = 0; c < visible && values->colsUsed > 0; ++c)
            ds_DropColumn(values, 0);
    }
    for (int c = rows->colsUsed - 1; c >= visible; --c)
        ds_DropColumn(rows, c);
    return 0;
}
