// The cursor library's remaining overrides: more results, the catalog calls, the combined
// prepare-and-execute and execute-and-describe operations, allocation with cursor
// attributes, the row layout, fetch into a buffer with long values read in pieces, and the
// statement batch.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <utility>

#include "drv_pro9/oa_services.h"
#include "scrs/ks_keyset.h"
#include "scrs/scr_hook.h"
#include "scrs/scs_cursor.h"
#include "scrs/scs_ops.h"
#include "scrs/scs_owned.h"
#include "scrs/scs_stmt.h"
#include "scrs/ss_result.h"
#include "sqlparse/ptree.h"
#include "util/dataset.h"
#include "util/dsrow.h"
#include "util/errcode.h"
#include "util/ut_string.h"
#include "util/utheap.h"

namespace {

// A byte length, not a character count: ByteLength doubles wide lengths, so a wide value of 30001
// characters (60002 bytes) leaves the rowset, while a value of exactly 60000 bytes stays in it.
constexpr uint32_t kLongInRowset = 60000;   // longer values leave the rowset for scs_GetData

// Agent calls made through this table reach the agent's own operations, never the library's
// overrides; the overrides the library needs are called by their scs_ names instead.
const OA_OPTABLE& Agent() { return *SCR_AgentHolder()->ops; }

// Only these three types move into the get-data dataset, and only these are served by scs_GetData.
bool IsLong(int32_t type) { return type == DS_LONGCHAR || type == DS_LONGBINARY || type == DS_LONGWCHAR; }

// A keyset or dynamic cursor cannot serve a catalog result: static read-only serves it, and
// the values asked for are kept and marked, so that the next prepare gives them back.
void CatalogCursor(SCS_STMT* cur) {
    // The options are changed in place, so the agent and later library calls see the static
    // read-only type.
    OA_CURSOROPTS& o = *cur->opts;
    if (o.cursorType != SCS_KEYSET && o.cursorType != SCS_DYNAMIC)
        return;
    // While the mark stands, the request recorded first is kept, so a later change never records
    // the library's own substitute as the application's choice.
    if ((cur->flags & SCS_ATTRS_CHANGED) == 0) {
        cur->requestedType = o.cursorType;
        cur->requestedConcurrency = o.concurrency;
        cur->flags |= SCS_ATTRS_CHANGED;
    }
    o.cursorType = SCS_STATIC;
    o.concurrency = SCS_READ_ONLY;
    // Only what the application sets from now on replaces the kept request.
    o.setFlags &= static_cast<uint16_t>(~(OA_CURSOR_TYPE_SET | OA_CONCURRENCY_SET));
}

// Slot is a pointer to a member of the agent table; an unknown statement still reaches the agent,
// only without the cursor change, and an empty slot answers ERR_DRIVER_NOT_CAPABLE.
template <auto Slot, typename Arg>
int Catalog(uint32_t stmt, Arg arg) {
    if (SCS_STMT* cur = scs_FindStmt(stmt))
        CatalogCursor(cur);
    const auto fn = Agent().*Slot;
    return fn != nullptr ? fn(stmt, arg) : ERR_DRIVER_NOT_CAPABLE;
}

// The values taken out of the fetched rowset, and the piece state with them.
void ResetGetData(SCS_STMT* cur) {
    // The piece state is zeroed as well, so the next scs_GetData starts a value from its first
    // byte.
    if (cur->getDataSet != nullptr)
        ds_Free(cur->getDataSet.get());
    cur->gdColumn = cur->gdRow = 0;
    cur->gdReturned = cur->gdRemaining = 0;
}

// Wide lengths are counted in characters and doubled to bytes, e.g. 100 characters give 200 bytes.
uint32_t ByteLength(int32_t type, uint32_t length) { return type == DS_LONGWCHAR ? length * 2 : length; }

// Long values longer than kLongInRowset move from the rowset into the get-data dataset,
// which has the rowset's layout; their rowset indicators become -3.
int TakeLongValues(SCS_STMT* cur, DATASET* rows) {
    // The scan stops at the first long column; without one, or without rows, the get-data dataset
    // is left as it is.
    bool any = false;
    for (uint16_t c = 0; c < rows->colsUsed && !any; ++c)
        any = IsLong(rows->cols[c].type);
    if (!any || rows->rowsUsed == 0)
        return 0;
    // ds_CloneLayout sets up again the dataset it is given, or makes one.
    DATASET* gd = cur->getDataSet.release();
    const int rc = ds_CloneLayout(&gd, rows, rows->rowsUsed);
    cur->getDataSet.reset(gd);
    if (rc != 0)
        return rc;
    // Sets the row count that scs_GetData checks its row argument against.
    gd->rowsUsed = rows->rowsUsed;
    for (uint16_t c = 0; c < rows->colsUsed; ++c) {
        DATASET_COL& from = rows->cols[c];
        if (!IsLong(from.type))
            continue;
        DATASET_COL& to = gd->cols[c];
        for (int32_t r = 0; r < rows->rowsUsed; ++r) {
            // Each value slot lies at data plus row times width; for long types the slot holds a
            // reference (pointer and length), not the bytes.
            auto* v = reinterpret_cast<DS_REFVAL*>(from.data + static_cast<size_t>(r) * from.width);
            // Null values (negative indicators) and values up to the limit stay in the rowset: a
            // 60001-byte text moves, a 60000-byte one stays.
            if (from.indicators[r] < 0 || ByteLength(from.type, v->length) <= kLongInRowset)
                continue;
            auto* w = reinterpret_cast<DS_REFVAL*>(to.data + static_cast<size_t>(r) * to.width);
            *w = *v;
            v->data = nullptr;
            v->length = 0;
            to.indicators[r] = 0;
            from.indicators[r] = DS_IND_AT_SERVER;
        }
    }
    return 0;
}

// The first word of text up to one of the delimiters, compared without case.
bool FirstWordIs(const char* text, const char* word, const char* delimiters) {
    // Leading delimiters are skipped, e.g. "{call p}" starts at "call"; the length check keeps
    // "caller" from matching "call".
    if (text == nullptr)
        return false;
    while (*text != '\0' && std::strchr(delimiters, *text) != nullptr)
        ++text;
    const size_t n = std::strcspn(text, delimiters);
    return n == std::strlen(word) && strncasecmp(text, word, n) == 0;
}

// Every execution of the combined operations: prepare, values, descriptions, execute. The
// values go first: the agent keeps them whatever follows.
template <typename Keep, typename Desc>
int PrepareValuesDescs(uint32_t stmt, const char* text, DatasetPtr values, uint16_t descCount, const Desc* descs,
                       Keep keep) {
    // No held dataset is asked for; a failure here stops before any prepare.
    if (values != nullptr) {
        if (int rc = scs_SetParamValues(stmt, std::move(values), nullptr); rc != 0)
            return rc;
    }
    // A null text keeps the statement's current preparation.
    if (text != nullptr) {
        if (int rc = scs_Prepare(stmt, text); rc != 0)
            return rc;
    }
    // keep decides how the descriptions are stored; with no descriptions this function stores
    // none.
    if (descCount > 0)
        return keep(stmt, descCount, descs);
    return 0;
}

// Adapts scs_SetParamDescs to the keep signature PrepareValuesDescs expects.
int KeepDescs(uint32_t stmt, uint16_t count, const PARAM_DESC* descs) { return scs_SetParamDescs(stmt, count, descs); }

int ExecuteDescribeCore(uint32_t stmt, const char* text, DatasetPtr values, uint16_t descCount,
                        const PARAM_DESC* descs, uint32_t* rowsetSize, uint16_t* outColCount, COLDESC** outCols,
                        uint16_t* outParamCount, COLDESC** outParams, int32_t* outRowCount, uint16_t* outAttrCount,
                        COLATTR** outAttrs, bool extended) {
    // An unknown statement is rejected here rather than passed to the agent.
    SCS_STMT* cur = scs_FindStmt(stmt);
    if (cur == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    const OA_OPTABLE& agent = Agent();
    // Forward-only cursors leave the rowset size alone; when the agent answers
    // ERR_OPTION_VALUE_CHANGED the size it kept is read back into *rowsetSize (left as given if
    // that read fails), and any other failure stops before the prepare.
    if (cur->opts->cursorType != SCS_FORWARD_ONLY && rowsetSize != nullptr) {
        auto size = static_cast<int32_t>(*rowsetSize);
        int rc = agent.DRV_SetProperty(stmt, OA_PROP_ROWSET_SIZE, &size);
        if (rc == ERR_OPTION_VALUE_CHANGED) {
            int32_t kept = 0;
            int32_t got = 0;
            if (scs_GetProperty(stmt, OA_PROP_ROWSET_SIZE, &kept, sizeof kept, &got) == 0)
                *rowsetSize = static_cast<uint32_t>(kept);
        } else if (rc != 0) {
            return rc;
        }
    }
    if (int rc = PrepareValuesDescs(stmt, text, std::move(values), descCount, descs, KeepDescs); rc != 0)
        return rc;
    // Long values taken from an earlier result are dropped before the new execution.
    ResetGetData(cur);
    const int executed = scs_Execute(stmt);
    // The output-parameter code counts as success here; it is kept in executed and answered at the
    // end.
    if (executed != 0 && executed != ERR_AGENT_HAS_OUTPUT_PARAMETER_VALUES)
        return executed;
    if (outColCount != nullptr && outCols != nullptr) {
        int rc = 0;
        // The extended description is used only when both attribute outs are given; otherwise the
        // plain one is used, even for the extended operation.
        if (extended && outAttrCount != nullptr && outAttrs != nullptr)
            rc = agent.DRV_DescribeColsEx != nullptr
                     ? agent.DRV_DescribeColsEx(stmt, outColCount, outAttrCount, outCols, outAttrs)
                     : ERR_DRIVER_NOT_CAPABLE;
        else
            rc = agent.DRV_DescribeCols(stmt, outColCount, outCols);
        if (rc != 0)
            return rc;
    }
    if (outParamCount != nullptr && outParams != nullptr) {
        if (int rc = agent.DRV_DescribeParams(stmt, outParamCount, outParams); rc != 0)
            return rc;
    }
    if (outRowCount != nullptr) {
        int32_t n = 0;
        int32_t got = 0;
        // A negative row count comes out as 0, e.g. -1 (unknown) gives 0.
        if (int rc = scs_GetProperty(stmt, OA_PROP_ROW_COUNT, &n, sizeof n, &got); rc != 0)
            return rc;
        *outRowCount = n < 0 ? 0 : n;
    }
    return executed;
}

}  // namespace

int scs_MoreResults(uint32_t stmt) {
    SCS_STMT* cur = scs_FindStmt(stmt);
    if (cur == nullptr)
        return Agent().DRV_MoreResults(stmt);
    const OA_CURSOROPTS& o = *cur->opts;
    // Only forward-only and static read-only cursors may ask the agent; a result already cached at
    // execute rules that out unless the statement is a call escape.
    bool allowed = o.cursorType == SCS_FORWARD_ONLY || (o.cursorType == SCS_STATIC && o.concurrency == SCS_READ_ONLY);
    if (allowed && (cur->flags & SCS_RESULT_CACHED) != 0 && cur->analysis.rootKind != PTK_CALL_ESCAPE)
        allowed = false;
    // The reset happens whether or not the agent is asked, so the old result's rows can no longer
    // be fetched either way.
    cur->rowCount = -1;
    cur->position = cur->rowsetStart = SCS_POS_BEFORE_START;
    // The snapshot, the keys and the compared values go with their result: their memory and
    // temporary files are not kept for rows nobody can fetch any more, and the next result
    // is read afresh.
    SS_Close(cur->staticResult.get());
    KS_Close(cur->keyset.get());
    // The compared values are held by the keyset, so they can only be dropped when there is one.
    if (cur->keyset != nullptr)
        cur->keyset->keptCompared.reset();
    cur->optValues.reset();
    // Without the mark, the next fetch reads the new result instead of using the old snapshot.
    cur->flags &= static_cast<uint16_t>(~SCS_RESULT_CACHED);
    return allowed ? Agent().DRV_MoreResults(stmt) : ERR_NO_MORE_RESULTS;
}

int scs_ColumnPrivileges(uint32_t stmt, const OA_CATARGS* args) {
    return Catalog<&OA_OPTABLE::DRV_DDColumnPrivileges>(stmt, args);
}
int scs_Columns(uint32_t stmt, const OA_CATARGS* args) { return Catalog<&OA_OPTABLE::DRV_DDColumns>(stmt, args); }
int scs_ForeignKeys(uint32_t stmt, const OA_CATARGS* args) {
    return Catalog<&OA_OPTABLE::DRV_DDForeignKeys>(stmt, args);
}
int scs_PrimaryKeys(uint32_t stmt, const OA_CATARGS* args) {
    return Catalog<&OA_OPTABLE::DRV_DDPrimaryKeys>(stmt, args);
}
int scs_ProcedureColumns(uint32_t stmt, const OA_CATARGS* args) {
    return Catalog<&OA_OPTABLE::DRV_DDProcedureColumns>(stmt, args);
}
int scs_Procedures(uint32_t stmt, const OA_CATARGS* args) {
    return Catalog<&OA_OPTABLE::DRV_DDProcedures>(stmt, args);
}
int scs_SpecialColumns(uint32_t stmt, const OA_CATARGS* args) {
    return Catalog<&OA_OPTABLE::DRV_DDSpecialColumns>(stmt, args);
}
int scs_Statistics(uint32_t stmt, const OA_CATARGS* args) {
    return Catalog<&OA_OPTABLE::DRV_DDStatistics>(stmt, args);
}
int scs_TablePrivileges(uint32_t stmt, const OA_CATARGS* args) {
    return Catalog<&OA_OPTABLE::DRV_DDTablePrivileges>(stmt, args);
}
int scs_Tables(uint32_t stmt, const OA_CATARGS* args) { return Catalog<&OA_OPTABLE::DRV_DDTables>(stmt, args); }
int scs_GetTypeInfo(uint32_t stmt, int16_t sqlType) { return Catalog<&OA_OPTABLE::DRV_GetTypeInfo>(stmt, sqlType); }

int scs_PrepareAndExecuteEx(uint32_t stmt, const char* text, DatasetPtr values, uint16_t descCount,
                            const NAMED_PARAM_DESC* descs) {
    // The plain part of each named description is copied into a contiguous array, the form
    // scs_StoreParamDescs takes; a failed allocation answers the memory code before anything is
    // stored.
    auto keep = [](uint32_t h, uint16_t count, const NAMED_PARAM_DESC* named) {
        std::vector<PARAM_DESC> plain;
        try {
            plain.reserve(count);
            for (uint16_t i = 0; i < count; ++i)
                plain.push_back(named[i].desc);
        } catch (const std::bad_alloc&) {
            return int{ERR_MEMORY_ALLOCATION_FAILURE};
        }
        return scs_StoreParamDescs(h, count, plain.data());
    };
    // Rejected before anything is set or prepared.
    if (descCount > 0 && descs == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    if (int rc = PrepareValuesDescs(stmt, text, std::move(values), descCount, descs, keep); rc != 0)
        return rc;
    // Executes only after values, prepare and descriptions have all succeeded.
    return scs_Execute(stmt);
}

int scs_StoreParamDescs(uint32_t stmt, uint16_t count, const PARAM_DESC* descs) {
    SCS_STMT* cur = scs_FindStmt(stmt);
    if (cur == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    try {
        // A count with a null array clears the kept copy, as a zero count does.
        if (count > 0 && descs != nullptr)
            cur->userParamDescs.assign(descs, descs + count);
        else
            cur->userParamDescs.clear();
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    // The agent keeps no named descriptions (its slot is empty): the copy is what counts.
    const auto slot = Agent().DRV_StoreParamDescs;
    // The agent receives the caller's array, not the copy.
    return slot != nullptr ? slot(stmt, count, descs) : 0;
}

int scs_AllocPrepare(uint32_t conn, const char* text, int32_t concurrency, int32_t cursorType, uint32_t* outStmt) {
    if (outStmt == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    uint32_t stmt = 0;
    // A failed working record can leave the agent statement allocated, so a nonzero handle is
    // freed before the code is answered.
    if (int rc = scs_AllocStmt(conn, &stmt); rc != 0) {
        if (stmt != 0)
            scs_FreeStmt(stmt);
        return rc;
    }
    // Concurrency is set only after the cursor type was accepted or adjusted;
    // ERR_OPTION_VALUE_CHANGED counts as success for both, and forward-only requests set neither.
    if (cursorType != SCS_FORWARD_ONLY) {
        int rc = Agent().DRV_SetProperty(stmt, OA_PROP_CURSOR_TYPE, &cursorType);
        if (rc == 0 || rc == ERR_OPTION_VALUE_CHANGED)
            rc = Agent().DRV_SetProperty(stmt, OA_PROP_CONCURRENCY, &concurrency);
        if (rc != 0 && rc != ERR_OPTION_VALUE_CHANGED) {
            scs_FreeStmt(stmt);
            return rc;
        }
    }
    if (text != nullptr) {
        if (int rc = scs_Prepare(stmt, text); rc != 0) {
            // The statement goes: its messages stay readable on the connection.
            oa_ErrClearOf(conn);
            oa_ErrMove(conn, stmt);
            scs_FreeStmt(stmt);
            return rc;
        }
    }
    *outStmt = stmt;
    return 0;
}

int scs_ExecuteDescribe(uint32_t stmt, const char* text, DatasetPtr values, uint16_t descCount, const PARAM_DESC* descs,
                        uint32_t* rowsetSize, uint16_t* outColCount, COLDESC** outCols, uint16_t* outParamCount,
                        COLDESC** outParams, int32_t* outRowCount) {
    return ExecuteDescribeCore(stmt, text, std::move(values), descCount, descs, rowsetSize, outColCount, outCols,
                               outParamCount, outParams, outRowCount, nullptr, nullptr, false);
}

int scs_ExecuteDescribeEx(uint32_t stmt, const char* text, DatasetPtr values, uint16_t descCount,
                          const PARAM_DESC* descs, uint32_t* rowsetSize, uint16_t* outColCount, COLDESC** outCols,
                          uint16_t* outParamCount, COLDESC** outParams, int32_t* outRowCount, uint16_t* outAttrCount,
                          COLATTR** outAttrs) {
    return ExecuteDescribeCore(stmt, text, std::move(values), descCount, descs, rowsetSize, outColCount, outCols,
                               outParamCount, outParams, outRowCount, outAttrCount, outAttrs, true);
}

int scs_GetRowLayout(uint32_t stmt, uint16_t* outColCount, COLDESC** outCols, DATASET* rowBuffer) {
    // The agent's own fetch of 0 rows fills the buffer's layout without reading rows.
    if (scs_FindStmt(stmt) == nullptr || outColCount == nullptr || rowBuffer == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    if (int rc = Agent().DRV_Fetch(stmt, 0, rowBuffer); rc != 0)
        return rc;
    const uint16_t n = rowBuffer->colsUsed;
    *outColCount = n;
    if (n == 0 || outCols == nullptr)
        return 0;
    COLDESC* cols = ds_ColDescAlloc(n);
    if (cols == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    for (uint16_t c = 0; c < n; ++c) {
        const DATASET_COL& col = rowBuffer->cols[c];
        uint32_t length = col.width;
        // Widths become character counts: a wide column of width 20 gives 10; DS_WVARCHAR32 first
        // drops a 4-byte prefix, e.g. width 24 gives 10, and a width under 4 gives 0.
        if (col.type == DS_WCHAR || col.type == DS_WCHARZ)
            length = col.width / 2;
        else if (col.type == DS_WVARCHAR32)
            length = col.width >= 4 ? (col.width - 4) / 2 : 0;
        cols[c].internalType = col.type;
        cols[c].declaredWidth = length;
    }
    *outCols = cols;
    return 0;
}

int scs_FetchInto(uint32_t stmt, DS_ROWSET** outRowset, int32_t row, uint32_t* outRowsFetched, int32_t* outRowCount,
                  int16_t orientation) {
    SCS_STMT* cur = scs_FindStmt(stmt);
    if (cur == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    // Dropped before the fetch, so a failed fetch leaves no values from an earlier rowset to
    // serve.
    ResetGetData(cur);
    int rc = scs_ExtendedFetch(stmt, outRowset, row, outRowsFetched, outRowCount, orientation);
    if (rc != 0)
        return rc;
    // Taken back while its long values move out; a failure hands out none.
    RowsetPtr rowset(std::exchange(*outRowset, nullptr));
    if (int taken = TakeLongValues(cur, rowset->rows); taken != 0) {
        *outRowsFetched = 0;
        return taken;
    }
    *outRowset = rowset.release();  // the caller's from here (ds_RowsetFree)
    return 0;
}

int scs_GetData(uint32_t stmt, uint16_t column, uint32_t row, uint32_t maxPiece, void** outValue, int32_t* outSize,
                int32_t* outType, int32_t* outRemaining) {
    SCS_STMT* cur = scs_FindStmt(stmt);
    if (cur == nullptr || outValue == nullptr || outSize == nullptr || outType == nullptr || outRemaining == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    DATASET* gd = cur->getDataSet.get();
    // Taken values exist only after scs_FetchInto moved some out of a rowset with rows.
    const bool taken = gd != nullptr && gd->rowsUsed > 0;
    // Values the fetch left in the rowset are read there; a forward cursor without taken
    // values asks the agent.
    if (!taken && cur->opts->cursorType == SCS_FORWARD_ONLY) {
        const auto slot = Agent().DRV_GetData;
        return slot != nullptr ? slot(stmt, column, row, maxPiece, outValue, outSize, outType, outRemaining)
                               : ERR_DRIVER_NOT_CAPABLE;
    }
    *outValue = nullptr;
    *outSize = 0;
    *outRemaining = -4;
    if (!taken)
        return ERR_NO_DATA_FOUND;
    // Column and row count from 1 and must lie within the taken dataset.
    if (column < 1 || row < 1 || column > gd->colsUsed || row > static_cast<uint32_t>(gd->rowsUsed))
        return ERR_INVALID_ARGUMENT_VALUE;
    const DATASET_COL& col = gd->cols[column - 1];
    // A nonzero indicator means the value was not taken (null, or left in the rowset).
    if (!IsLong(col.type) || col.indicators[row - 1] != 0)
        return ERR_NO_DATA_FOUND;
    const auto* v = reinterpret_cast<const DS_REFVAL*>(col.data + static_cast<size_t>(row - 1) * col.width);
    // Another column or row starts over from byte 0; the same pair continues. For a 150000-byte
    // binary and maxPiece 60000, successive calls give 60000, 60000 and 30000 bytes with remaining
    // 150000, 90000 and 30000, then remaining 0 and no block.
    if (cur->gdColumn != column || cur->gdRow != row) {
        cur->gdColumn = column;
        cur->gdRow = row;
        cur->gdReturned = 0;
        cur->gdRemaining = static_cast<int32_t>(ByteLength(col.type, v->length));
    }
    *outRemaining = cur->gdRemaining;
    *outType = col.type == DS_LONGCHAR ? 1 : col.type == DS_LONGWCHAR ? 24 : 14;
    if (cur->gdRemaining == 0)
        return 0;
    // Doubled for wide text in 64 bits, so a large maxPiece cannot overflow.
    const uint64_t limit = col.type == DS_LONGWCHAR ? uint64_t{maxPiece} * 2 : maxPiece;
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(cur->gdRemaining), limit));
    void* block = uh_Malloc(piece);
    if (block == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    // A maxPiece of 0 gives a piece of 0: nothing is copied and the position does not move.
    if (piece != 0)
        std::memcpy(block, static_cast<const unsigned char*>(v->data) + cur->gdReturned, piece);
    cur->gdReturned += static_cast<int32_t>(piece);
    cur->gdRemaining -= static_cast<int32_t>(piece);
    *outValue = block;
    *outSize = static_cast<int32_t>(piece);
    return 0;
}

namespace {

// Frees the values of the batch's statements from the first not yet handed on.
struct BatchValues {
    const OA_BATCHSTMT* stmts;
    uint16_t count;
    uint16_t next = 0;
    // Runs on every return of the batch, so the values of statements not reached are freed from
    // next on; a null statement array frees nothing.
    ~BatchValues() {
        for (; stmts != nullptr && next < count; ++next)
            DatasetDeleter{}(stmts[next].values);
    }
    // Hands one statement's values to the caller and moves past them, so the destructor no longer
    // frees them.
    DatasetPtr Take() { return DatasetPtr(stmts[next++].values); }
};

}  // namespace

int scs_ExecuteBatch(uint32_t stmt, uint16_t count, const OA_BATCHSTMT* stmts, uint16_t* outDone,
                     int32_t** outRowCounts) {
    // Every statement's values are the batch's, whatever it answers.
    BatchValues values{stmts, count};
    if (scs_FindStmt(stmt) == nullptr || outDone == nullptr || outRowCounts == nullptr ||
        (count > 0 && stmts == nullptr))
        return ERR_INVALID_ARGUMENT_VALUE;
    *outDone = 0;
    *outRowCounts = nullptr;
    // One count per statement, zeroed; the array is the caller's as soon as it is handed out, also
    // when the batch stops early.
    auto* counts = static_cast<int32_t*>(uh_Calloc(count, sizeof(int32_t)));
    if (counts == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    *outRowCounts = counts;
    for (uint16_t i = 0; i < count; ++i) {
        const OA_BATCHSTMT& s = stmts[i];
        // Without its own text a statement is classified by the statement's current text; the null
        // text then skips the prepare.
        const char* text = s.text != nullptr ? s.text : oa_StmtText(stmt);
        *outDone = i;
        // A query stops the batch before its values are taken; the destructor frees them.
        if (scs_IsSelectStmt(text))
            return ERR_ONLY_DDL_AND_DML_COMMAND_CAN;
        const bool call = scs_IsCallStmt(text);
        if (int rc = scs_PrepareAndExecute(stmt, s.text, values.Take(), s.descCount, s.descs); rc != 0)
            return rc;
        int32_t n = 0;
        int32_t got = 0;
        // A negative count is stored as 0, and a count that cannot be read as -2.
        counts[i] = scs_GetProperty(stmt, OA_PROP_ROW_COUNT, &n, sizeof n, &got) == 0 ? std::max(n, 0) : -2;
        if (call) {
            // A procedure that returns a result set has no place in a batch; its parameters
            // are described "*I", "*O", "*B" or "*U".
            uint16_t cols = 0;
            COLDESC* descs = nullptr;
            bool result = false;
            // The first column name decides: names "*I", "*O", "*B" or "*U" describe parameters,
            // any other name is a result; the name[1] test is needed because strchr also finds the
            // terminating NUL. The count of a call stopped this way is already stored.
            if (Agent().DRV_DescribeCols(stmt, &cols, &descs) == 0 && cols > 0) {
                const char* name = descs[0].name;
                result = !(name[0] == '*' && std::strchr("IOBU", name[1]) != nullptr && name[1] != '\0');
            }
            // Freed whatever the describe answered (with 0 columns when it failed).
            ds_ColDescFree(descs, cols);
            if (result)
                return ERR_ONLY_DDL_AND_DML_COMMAND_CAN;
        }
    }
    *outDone = count;
    return 0;
}

bool scs_IsSelectStmt(const char* text) {
    if (text == nullptr)
        return false;
    // The view starts at the verb; "select" must be followed by a character that cannot continue a
    // word, so "SELECT*" and "select" alone match but "selected" and "select_x" do not.
    const std::string_view verb = ut_SqlFromVerb(text);
    if (verb.size() < 6 || strncasecmp(verb.data(), "select", 6) != 0)
        return false;
    const unsigned char after = verb.size() > 6 ? static_cast<unsigned char>(verb[6]) : ' ';
    return !(std::isalnum(after) || after == '_' || after == '$' || after >= 0x80);
}

// Spaces, '{', '?', '=' and whitespace are skipped, so "{?=call p}" and "{call p}" both match.
bool scs_IsCallStmt(const char* text) { return FirstWordIs(text, "call", " {?=\t\n\r\f"); }
