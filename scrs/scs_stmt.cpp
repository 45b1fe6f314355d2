// The cursor library's working record of an agent statement: finding it from the agent's
// handles, its full set-up, its release and the small helpers the cursor parts share.
#include "scrs/scs_stmt.h"

#include <sqlext.h>

#include <cassert>
#include <cstring>
#include <new>

#include "scrs/ks_keycols.h"
#include "scrs/scs_cursor.h"
#include "scrs/ss_result.h"
#include "util/dataset.h"
#include "util/dsrow.h"
#include "util/errcode.h"
#include "util/utheap.h"

namespace {

// The agent's answer to a connection property read into 4 bytes; false when it has none.
bool AgentInt(const SCS_STMT* cur, uint32_t code, int32_t* value) {
    // Reads one connection property through the agent's DRV_GetProperty into a 4-byte buffer. A
    // missing agent, operation table or entry, or a nonzero return, counts as no answer. *value is
    // written only on success, so callers keep their defaults. The returned length is not looked
    // at.
    const OA_OPTABLE* ops = cur->agent != nullptr ? cur->agent->ops : nullptr;
    if (ops == nullptr || ops->DRV_GetProperty == nullptr)
        return false;
    int32_t v = 0;
    int32_t got = 0;
    if (ops->DRV_GetProperty(cur->agentConn, code, &v, sizeof v, &got) != 0)
        return false;
    *value = v;
    return true;
}

// Frees the descriptor arrays and the loaded descriptions.
void FreeDescriptors(SCS_STMT* cur) {
    ut_ArrayFree(&cur->fromTables, SCR_TableRefFree);
    ut_ArrayFree(&cur->tableCols, SCR_ColDescFree);
    ut_ArrayFree(&cur->orderBy, SCR_SelColDescFree);
    ut_ArrayFree(&cur->selectCols, SCR_ColDescFree);
    cur->resultCols.reset();
    // clear() keeps the vectors' capacity; shrink_to_fit asks for it back so that the parameter
    // descriptions' memory goes with them.
    cur->paramDescs.clear();
    cur->paramDescs.shrink_to_fit();
    cur->userParamDescs.clear();
    cur->userParamDescs.shrink_to_fit();
}

// Everything the record owns, without a call to the agent.
void FreeMemory(SCS_STMT* cur) {
    // Frees without calling the agent, so it serves the slot's release as well as scs_CursorFree.
    FreeDescriptors(cur);
    SCR_StmtInfoFree(&cur->analysis);
    SCR_StmtInfoFree(&cur->analysis2);
    SCR_StmtInfoFree(&cur->valuesAnalysis);
    cur->text.clear();
    cur->text.shrink_to_fit();
    cur->keptParams.reset();
    cur->optValues.reset();
    cur->describeRows.reset();
    cur->getDataSet.reset();
    cur->keyset.reset();
    cur->staticResult.reset();  // deletes the snapshot's temporary files too
    // The row image belongs to the caller of the positioned operation: only the pointer is dropped
    // here.
    cur->setPosRows = nullptr;
    cur->setPosCols.clear();
    cur->setPosCache.reset();
    cur->userName.clear();
    cur->dbmsName.clear();
}

}  // namespace

SCS_STMT* scs_FindStmt(uint32_t agentStmt) {
    OA_LIBSTATE* slot = oa_StmtLibState(agentStmt);
    // The slot is taken as this library's record only when its release is scs_StmtRelease; a slot
    // holding anything else gives null rather than a wrong cast.
    return slot != nullptr && slot->release == scs_StmtRelease ? static_cast<SCS_STMT*>(slot->state) : nullptr;
}

int scs_CursorInitFull(SCS_STMT* cur, uint32_t agentStmt, uint32_t agentConn, const OA_OPHOLDER* holder) {
    *cur = SCS_STMT{};
    cur->agentStmt = agentStmt;
    cur->agentConn = agentConn;
    cur->agent = holder;
    cur->opts = oa_StmtCursorOpts(agentStmt);
    cur->maxLength = oa_StmtMaxLengthRef(agentStmt);
    if (cur->opts == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    SCR_StmtInfoInit(&cur->analysis);
    SCR_StmtInfoInit(&cur->analysis2);
    SCR_StmtInfoInit(&cur->valuesAnalysis);

    // describeRows starts as one zeroed DATASET from uh_Calloc; its owner frees it with the rest
    // of the record.
    cur->describeRows.reset(static_cast<DATASET*>(uh_Calloc(1, sizeof(DATASET))));
    if (cur->describeRows == nullptr) {
        scs_CollectAuxErrors(cur);
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }

    // Each property is kept only when answered, and flags are normalised to 0 or 1. For example, a
    // maximum-parameters answer of 100 makes scs_KeyBlockGeometry divide 100, less the markers,
    // among the key columns.
    int32_t v = 0;
    if (AgentInt(cur, OA_PROP_HAS_PARAM_OP, &v))
        cur->textParamsWithNul = v != 0 ? 1 : 0;
    if (AgentInt(cur, OA_PROP_NEEDBIND, &v))
        cur->needParamDescs = v != 0 ? 1 : 0;
    if (AgentInt(cur, OA_PROP_LOCK_BY_UPDATE, &v))
        cur->lockByUpdate = v != 0 ? 1 : 0;
    if (AgentInt(cur, OA_PROP_DYNAMIC_SENSITIVE, &v))
        cur->rowVersioning = v != 0 ? 1 : 0;
    if (AgentInt(cur, OA_PROP_MAX_PARAMS, &v))
        cur->maxParams = v;
    if (AgentInt(cur, OA_PROP_WIDE, &v))
        cur->wide = static_cast<uint32_t>(v);

    // Two bytes hold the one quote character and its terminator. An answer of a space is stored as
    // 0, meaning identifiers are never quoted.
    char quote[2] = {};
    if (scs_AgentGetInfo(holder, agentConn, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, nullptr) == 0)
        cur->identQuote = quote[0] == ' ' ? 0 : quote[0];
    // small is reused for several 2-byte items; it is read only after a call that succeeded.
    uint16_t small = 0;
    if (scs_AgentGetInfo(holder, agentConn, SQL_IDENTIFIER_CASE, &small, sizeof small, nullptr) == 0)
        cur->identCase = small;
    if (scs_AgentGetInfo(holder, agentConn, SQL_QUOTED_IDENTIFIER_CASE, &small, sizeof small, nullptr) == 0)
        cur->quotedIdentCase = small;
    uint32_t usage = 0;
    // noCatalogs is set only when the catalog-usage mask is 0, that is, catalogs may appear
    // nowhere.
    if (scs_AgentGetInfo(holder, agentConn, SQL_CATALOG_USAGE, &usage, sizeof usage, nullptr) == 0)
        cur->noCatalogs = usage == 0 ? 1 : 0;
    char name[SCS_NAME_LEN] = {};
    if (scs_AgentGetInfo(holder, agentConn, SQL_USER_NAME, name, sizeof name, nullptr) == 0)
        cur->userName = name;
    name[0] = '\0';
    if (scs_AgentGetInfo(holder, agentConn, SQL_DBMS_NAME, name, sizeof name, nullptr) == 0)
        cur->dbmsName = name;
    if (scs_AgentGetInfo(holder, agentConn, SQL_MAX_COLUMNS_IN_ORDER_BY, &small, sizeof small, nullptr) == 0)
        cur->maxOrderByCols = small;
    if (scs_AgentGetInfo(holder, agentConn, SQL_NULL_COLLATION, &small, sizeof small, nullptr) == 0)
        cur->nullCollation = small;
    return 0;
}

void scs_CursorFree(SCS_STMT* cur) {
    // The lines go while the helper is still bound; a failure leaves them for the
    // connection's close, which deletes every line of the connection.
    if (cur->rowVersion.helper != nullptr) {
        RVC_DropCursor(cur);
        RVC_Detach(cur);
    }
    KS_FreeSeekStmts(cur);
    const OA_OPTABLE* ops = cur->agent != nullptr ? cur->agent->ops : nullptr;
    // Handles are freed only when the agent offers DRV_FreeStmt. They are zeroed below in either
    // case, so the record never keeps a freed handle.
    if (ops != nullptr && ops->DRV_FreeStmt != nullptr) {
        if (cur->aux1 != 0)
            ops->DRV_FreeStmt(cur->aux1);
        if (cur->aux2 != 0)
            ops->DRV_FreeStmt(cur->aux2);
        if (cur->rowsetStmt != 0)
            ops->DRV_FreeStmt(cur->rowsetStmt);
    }
    cur->aux1 = cur->aux2 = cur->rowsetStmt = 0;
    // rowsetTuples 0 makes the next keyset rowset query be prepared anew.
    cur->rowsetTuples = 0;
    FreeMemory(cur);
}

void scs_StmtRelease(void* record) {
    auto* cur = static_cast<SCS_STMT*>(record);
    // The agent is already freeing the statement, so the row-version helper is only left, not
    // dropped, and nothing is sent to the agent.
    RVC_Forget(cur);
    FreeMemory(cur);
    delete cur;
}

int scs_AttachStmt(uint32_t agentStmt, uint32_t agentConn, const OA_OPHOLDER* holder) {
    OA_LIBSTATE* slot = oa_StmtLibState(agentStmt);
    if (slot == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    auto* cur = new (std::nothrow) SCS_STMT;
    if (cur == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    // rc starts as the memory-failure code, so a bad_alloc thrown while the strings or vectors are
    // filled is reported as S1001. The half-built record is then freed through the release.
    int rc = ERR_MEMORY_ALLOCATION_FAILURE;
    try {
        rc = scs_CursorInitFull(cur, agentStmt, agentConn, holder);
    } catch (const std::bad_alloc&) {
    }
    if (rc != 0) {
        scs_StmtRelease(cur);
        return rc;
    }
    // The slot is touched only after a successful set-up, so a failure leaves any earlier state in
    // place. Here the earlier state is dropped and the new record takes its place.
    slot->reset();
    slot->state = cur;
    slot->release = scs_StmtRelease;
    return 0;
}

void scs_CursorClearAnalysis(SCS_STMT* cur) {
    cur->text.clear();
    SCR_StmtInfoFree(&cur->analysis);
    SCR_StmtInfoFree(&cur->analysis2);
    SCR_StmtInfoFree(&cur->valuesAnalysis);
    cur->flags = 0;
    // auxFlags lives in the agent's options and is cleared through opts, which may be null.
    if (cur->opts != nullptr)
        cur->opts->auxFlags = 0;
    FreeDescriptors(cur);
    // The keys belong to the old statement's tables; the descriptor itself is kept.
    KS_Close(cur->keyset.get());
    KS_ClearKeyCols(cur->keyset.get());
    cur->rowsetTuples = 0;
    cur->markers = SCR_MARKERS{};
    cur->hiddenCols = 0;
    cur->setPosCache.reset();
}

int scs_KeepStmtErrors(uint32_t agentStmt, int32_t keep) { return oa_StmtKeepErrors(agentStmt, keep); }

void scs_CollectAuxErrors(const SCS_STMT* cur) {
    // Messages are moved in the order aux1, aux2, then the rowset query, and only for handles that
    // exist.
    if (cur->aux1 != 0)
        oa_ErrMove(cur->agentStmt, cur->aux1);
    if (cur->aux2 != 0)
        oa_ErrMove(cur->agentStmt, cur->aux2);
    if (cur->rowsetStmt != 0)
        oa_ErrMove(cur->agentStmt, cur->rowsetStmt);
}

int scs_ErrDropRowWarning(uint32_t handle) { return oa_ErrDropRowWarning(handle); }

const SCS_COLDESC* scs_FindColDesc(const SCS_COLDESC* items, uint32_t count, const SCS_COLDESC* probe,
                                   uint32_t* indexOut) {
    if (items == nullptr || probe == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const SCS_COLDESC& d = items[i];
        // The column name must match exactly. An empty table or owner in the probe matches any, so
        // an unqualified probe takes the first column of that name.
        if (std::strcmp(d.column, probe->column) != 0)
            continue;
        if (probe->table[0] != '\0' && std::strcmp(d.table, probe->table) != 0)
            continue;
        if (probe->owner[0] != '\0' && std::strcmp(d.owner, probe->owner) != 0)
            continue;
        if (indexOut != nullptr)
            *indexOut = i;
        return &d;
    }
    return nullptr;
}

int scs_KeyBlockGeometry(const SCS_STMT* cur, uint16_t keyCols, int32_t* blocks, int32_t* keysInLast,
                         int32_t* keysPerBlock) {
    // Example: maxParams 255, 5 markers and 2 key columns leave 250 parameters, so 125 keys per
    // block. A rowset of 300 then gives 3 blocks with 50 keys in the last; a rowset of 100 gives 1
    // block of 100.
    const int32_t free = cur->maxParams - static_cast<int32_t>(cur->markers.total);
    // Not one key tuple fits beside the application's parameters: no key query can be built.
    if (keyCols == 0 || free < keyCols)
        return ERR_GENERAL_ERROR;
    // A rowset size of 0, or no options at all, counts as one row.
    const int32_t rows = cur->opts != nullptr && cur->opts->rowsetSize > 0 ? cur->opts->rowsetSize : 1;
    int32_t perBlock = free / keyCols;
    if (rows < perBlock)
        perBlock = rows;
    *keysPerBlock = perBlock;
    *blocks = rows / perBlock + (rows % perBlock != 0 ? 1 : 0);
    *keysInLast = rows % perBlock != 0 ? rows % perBlock : perBlock;
    // Every key of the rowset goes in exactly one block, none of them empty.
    assert(perBlock >= 1 && *keysInLast >= 1 && *keysInLast <= perBlock);
    assert((*blocks - 1) * perBlock + *keysInLast == rows);
    return 0;
}

int scs_LoadResultColDescs(SCS_STMT* cur) {
    // Descriptions load once per analysis; FreeDescriptors resets them, so the next statement
    // loads its own.
    if (cur->resultCols)
        return 0;
    const OA_OPTABLE* ops = cur->agent->ops;
    if (ops->DRV_DescribeCols == nullptr)
        return ERR_DRIVER_NOT_CAPABLE;
    uint16_t count = 0;
    COLDESC* cols = nullptr;
    if (int rc = ops->DRV_DescribeCols(cur->agentStmt, &count, &cols); rc != 0) {
        // On failure, whatever the agent handed back is freed before its code is returned, and the
        // record stays unloaded.
        ds_ColDescFree(cols, count);
        return rc;
    }
    cur->resultCols.reset(cols, count);
    return 0;
}

int scs_GetResultColDesc(SCS_STMT* cur, uint16_t column, const COLDESC** out) {
    if (int rc = scs_LoadResultColDescs(cur); rc != 0)
        return rc;
    if (out == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    // Columns count from 1. The pointer handed out points into resultCols and lasts until the
    // descriptions are freed by a new analysis or the record's end.
    if (column == 0 || column > cur->resultCols.size())
        return ERR_INVALID_COLUMN_NUMBER;
    *out = &cur->resultCols[column - 1];
    return 0;
}
