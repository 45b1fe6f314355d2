// Procedure calls, the column-attribute table and the statement accessors.
#include "drv_pro9/oa_proc.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "drv_pro9/db_conn.h"
#include "drv_pro9/db_types.h"
#include "drv_pro9/oa_conn.h"
#include "drv_pro9/oa_exec.h"
#include "util/dataset.h"
#include "util/errcode.h"
#include "util/log.h"
#include "util/utheap.h"

namespace {

// The OR is done in int, so the result is cast back to the 16-bit flag width.
void SetFlags(OA_STMT* stmt, uint16_t bits) {
    stmt->flags = static_cast<uint16_t>(stmt->flags | bits);
}
// The complement of bits is an int with its high bits set; the cast drops them and keeps only the
// 16 flag bits.
void ClearFlags(OA_STMT* stmt, uint16_t bits) {
    stmt->flags = static_cast<uint16_t>(stmt->flags & ~bits);
}

// Gives a printable name for a few parameter kinds that OA_CheckParamKinds rejects; any other
// value yields null, and the caller then logs the raw number.
const char* KindName(int16_t kind) {
    switch (kind) {
    case 0: return "SQL_PARAM_TYPE_UNKNOWN";
    case 3: return "SQL_PARAM_RESULT_COL";
    case 5: return "SQL_PARAM_RETURN_VALUE";
    default: return nullptr;
    }
}

// The rows of the parameter values that a run binds: every used row, or the current one
// in single-row mode.
void BoundRows(const OA_STMT* stmt, int32_t* first, int32_t* rows) {
    *first = 0;
    *rows = oa_StmtParamRows(stmt);
    // currentParamRow is read into single whatever the mode. Only when single-row mode is on does
    // it override the default. Example: 5 used rows with single-row mode at row 2 gives first 2,
    // rows 1; otherwise first 0, rows 5.
    int32_t single = 0;
    if (oa_StmtSingleRowMode(stmt, &single)) {
        *first = single;
        *rows = 1;
    }
}

// Binds the input/output and output parameters into the cursor's output dataset: one
// column per such parameter, in parameter order.
int BindOutputSide(OA_STMT* stmt, int32_t first, int32_t rows) {
    DB_CURSOR* cursor = stmt->cursor;
    // One output descriptor is allocated for each input/output or output parameter; the counts are
    // set earlier by OA_CheckParamKinds.
    if (int rc = oa_StmtAllocOutDescs(stmt, static_cast<uint16_t>(stmt->inOutCount + stmt->outCount)); rc != 0)
        return rc;
    uint16_t k = 0;
    // First pass: the parameter descriptors are copied in parameter order, because
    // oa_StmtOutputDataset builds its columns from outDescs and must run after this.
    for (uint16_t i = 0; i < stmt->params.count; ++i) {
        int16_t kind = stmt->paramDescs[i].paramType;
        if (kind == OA_PARAM_INPUT_OUTPUT || kind == OA_PARAM_OUTPUT)
            oa_CopyColDesc(&stmt->outDescs.items[k++], &stmt->params.items[i]);
    }
    DATASET* out = nullptr;
    if (int rc = oa_StmtOutputDataset(stmt, &out); rc != 0)
        return rc;
    k = 0;
    uint16_t valueCol = 0;
    // Second pass: k is the output dataset column, valueCol is the column in paramValues, and i +
    // 1 is the one-based parameter number. Example: kinds INPUT, OUTPUT, INPUT_OUTPUT give the
    // OUTPUT parameter out column 0, and the INPUT_OUTPUT parameter value column 1 and out column
    // 1.
    for (uint16_t i = 0; i < stmt->params.count; ++i) {
        const PARAM_DESC& d = stmt->paramDescs[i];
        int rc = 0;
        if (d.paramType == OA_PARAM_INPUT_OUTPUT) {
            rc = db_BindInOutParam(&cursor->bind, d.scale, i + 1u, &stmt->paramValues->cols[valueCol], out, k, first,
                                   rows);
            ++k;
        } else if (d.paramType == OA_PARAM_OUTPUT) {
            // An output-only parameter has no input value, so neither a value column nor the first
            // row is passed.
            rc = db_BindOutParam(&cursor->bind, d.scale, i + 1u, out, k, rows);
            ++k;
        }
        // paramValues holds columns only for input and input/output parameters, so valueCol skips
        // output ones.
        if (d.paramType != OA_PARAM_OUTPUT)
            ++valueCol;
        if (rc != 0)
            return rc;
    }
    SetFlags(stmt, STMT_OUT_BOUND);
    return 0;
}

// Binds the input parameters: each takes the next column of the parameter values, which
// skip the output parameters.
int BindInputSide(OA_STMT* stmt, int32_t first, int32_t rows) {
    // This counts value columns the same way as BindOutputSide, so both sides read the same
    // paramValues column for a given parameter.
    uint16_t valueCol = 0;
    for (uint16_t i = 0; i < stmt->params.count; ++i) {
        const PARAM_DESC& d = stmt->paramDescs[i];
        if (d.paramType == OA_PARAM_INPUT) {
            int rc = db_BindInParam(&stmt->cursor->bind, d.scale, i + 1u, &stmt->paramValues->cols[valueCol], first,
                                    rows);
            if (rc != 0)
                return rc;
        }
        if (d.paramType != OA_PARAM_OUTPUT)
            ++valueCol;
    }
    return 0;
}

// The column-attribute template: attribute code, kind and initial number.
struct ColAttrTemplateRow {
    int16_t attribute;
    int32_t kind;
    int64_t number;
};
// Each row is one attribute request; OA_ColAttrTemplate repeats the whole block for every column.
constexpr ColAttrTemplateRow kColAttrTemplate[OA_COLATTR_PER_COLUMN] = {
    {11, OA_COLATTR_NUMBER, 0}, {12, OA_COLATTR_NUMBER, 0}, {-13, OA_COLATTR_NUMBER, 0},
    {10, OA_COLATTR_NUMBER, 2}, {14, OA_COLATTR_TEXT, 0},   {27, OA_COLATTR_TEXT, 0},
    {28, OA_COLATTR_TEXT, 0},   {1053, OA_COLATTR_NUMBER, 0}, {35, OA_COLATTR_NUMBER, 0},
    {1055, OA_COLATTR_NUMBER, 0},
};

}  // namespace

// ---- Procedure calls -------------------------------------------------------------------

int OA_PrepareCall(OA_STMT* stmt) {
    // The attribute table is built from the column descriptions that describing the output fills.
    // Each step runs only if the previous one succeeded, and STMT_DESCRIBED is set only when all
    // of them succeed.
    int rc = db_CursorSetUp(stmt);
    if (rc == 0)
        rc = db_DescribeOutput(stmt);
    if (rc == 0 && (stmt->kind & SQLT_HAS_PARAMS) != 0)
        rc = db_DescribeInput(stmt, true);
    if (rc == 0)
        rc = OA_ColAttrFill(stmt);
    if (rc == 0)
        SetFlags(stmt, STMT_DESCRIBED);
    return rc;
}

int OA_CheckParamKinds(OA_STMT* stmt) {
    // The description must have exactly one entry per parameter descriptor, and a non-empty list
    // needs the description array.
    if (stmt->paramDescCount != stmt->params.count || (stmt->params.count != 0 && stmt->paramDescs == nullptr)) {
        OA_ErrPost(&stmt->errors, ERR_WRONG_NUMBER_OF_PARAMETERS);
        return ERR_WRONG_NUMBER_OF_PARAMETERS;
    }
    uint16_t in = 0, inOut = 0, out = 0;
    for (uint16_t i = 0; i < stmt->paramDescCount; ++i) {
        int16_t kind = stmt->paramDescs[i].paramType;
        switch (kind) {
        case OA_PARAM_INPUT: ++in; break;
        case OA_PARAM_INPUT_OUTPUT: ++inOut; break;
        case OA_PARAM_OUTPUT: ++out; break;
        default:
            if (const char* name = KindName(kind))
                LOG_MSG(LOG_ERR, "invalid parameter type %s encountered", name);
            else
                LOG_MSG(LOG_ERR, "invalid parameter type SQL_PARAM_%d encountered", kind);
            OA_ErrPost(&stmt->errors, ERR_GENERAL_ERROR);
            return ERR_GENERAL_ERROR;
        }
    }
    // These counts size the output descriptors in BindOutputSide and decide whether
    // OA_ExecuteCursor holds the commit back.
    stmt->inCount = in;
    stmt->inOutCount = inOut;
    stmt->outCount = out;

    // The supplied values need exactly one column per input or input/output parameter and at least
    // one row.
    uint32_t inputs = static_cast<uint32_t>(in) + inOut;
    const DATASET* values = stmt->paramValues.get();
    if (inputs != 0 && (values == nullptr || values->colsUsed != inputs || values->rowsUsed < 1)) {
        LOG_MSG(LOG_WARNING, "execute without prior parameters set");
        OA_ErrPost(&stmt->errors, ERR_WRONG_NUMBER_OF_PARAMETERS);
        return ERR_WRONG_NUMBER_OF_PARAMETERS;
    }
    int32_t first = 0, rows = 1;
    BoundRows(stmt, &first, &rows);
    // The bound rows must lie within the supplied rows. Example: 3 used rows with single-row mode
    // at row 3 gives 3 + 1 > 3, so the call fails.
    if (inputs != 0 && (first < 0 || first + rows > values->rowsUsed)) {
        OA_ErrPost(&stmt->errors, ERR_GENERAL_ERROR);
        return ERR_GENERAL_ERROR;
    }
    // The output side is bound only when some parameter returns a value.
    if (inOut + out != 0) {
        if (int rc = BindOutputSide(stmt, first, rows); rc != 0)
            return rc;
    }
    return BindInputSide(stmt, first, rows);
}

int OA_ExecuteCursor(OA_STMT* stmt) {
    // Flags left by an earlier run are cleared. A statement without a return value counts as
    // settled at once.
    ClearFlags(stmt, STMT_RETURN_SETTLED | STMT_OUT_BOUND | STMT_OUT_READY);
    if ((stmt->kind & SQLT_RETURN_VALUE) == 0)
        SetFlags(stmt, STMT_RETURN_SETTLED);
    if ((stmt->kind & SQLT_HAS_PARAMS) != 0) {
        // A parameter error closes the cursor and returns before any transaction begins.
        if (int rc = OA_CheckParamKinds(stmt); rc != 0) {
            db_CursorClose(stmt);
            return rc;
        }
    }
    if (int rc = db_TxnBegin(stmt); rc != 0)
        return rc;
    if (int rc = db_CursorRun(stmt, DbParams::None, 0); rc != 0) {
        // A failed run still ends the statement's part of the transaction, and the run's error is
        // passed along.
        db_TxnEndStatement(stmt, rc);
        return rc;
    }
    SetFlags(stmt, STMT_EXECUTED);
    if (stmt->type == SQLT_KIND_SELECT)
        SetFlags(stmt, STMT_CURSOR_OPEN);
    if (stmt->inOutCount + stmt->outCount != 0) {
        // The values wait for a reader; the commit waits with them, until the close.
        SetFlags(stmt, STMT_OUT_PENDING);
        // The commit is owed only under autocommit on a connection that was not read-only when it
        // connected.
        if (stmt->conn->autocommit != 0 && stmt->conn->readOnlyAtConnect == 0)
            SetFlags(stmt, STMT_COMMIT_OWED);
        return 0;
    }
    // With no output values to wait for, the statement's transaction ends at once.
    return db_TxnEndStatement(stmt, 0);
}

// ---- Column attributes -----------------------------------------------------------------

int OA_ColAttrTemplate(uint16_t columns, OA_COLATTRREQ** out, uint32_t* count) {
    *out = nullptr;
    *count = 0;
    // There is one block of requests per column plus a block for column 0. Example: 3 columns give
    // (3 + 1) * OA_COLATTR_PER_COLUMN requests. OA_ColAttrFill never fills block 0, so it keeps
    // the template values.
    uint32_t n = (columns + 1u) * OA_COLATTR_PER_COLUMN;
    auto* reqs = static_cast<OA_COLATTRREQ*>(uh_Calloc(n, sizeof(OA_COLATTRREQ)));
    if (reqs == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    for (uint32_t i = 0; i < n; ++i) {
        // i modulo the block size picks the template row, and i divided by it gives the column
        // number.
        const ColAttrTemplateRow& t = kColAttrTemplate[i % OA_COLATTR_PER_COLUMN];
        reqs[i].column = static_cast<int16_t>(i / OA_COLATTR_PER_COLUMN);
        reqs[i].attribute = t.attribute;
        reqs[i].kind = t.kind;
        reqs[i].number = t.number;
        reqs[i].text = nullptr;
    }
    *out = reqs;
    *count = n;
    return 0;
}

void OA_ColAttrFree(OA_COLATTRREQ* reqs, uint32_t count) {
    if (reqs == nullptr)
        return;
    // Each text is released with std::free, so whatever stores text must allocate it to match. A
    // null text is allowed.
    for (uint32_t i = 0; i < count; ++i)
        std::free(reqs[i].text);
    uh_Free(reqs);
}

int OA_ColAttrFill(OA_STMT* stmt) {
    OA_COLATTRS& table = stmt->colAttrs;
    // The previous table is dropped before the new one is built; if the template allocation fails,
    // the table stays empty.
    table.reset();
    if (int rc = OA_ColAttrTemplate(stmt->cols.count, &table.reqs, &table.count); rc != 0)
        return rc;
    for (uint16_t c = 1; c <= stmt->cols.count; ++c) {
        // When there is no per-column updatable array, every column gets the value 2.
        int32_t updatable = stmt->updatable != nullptr ? stmt->updatable[c - 1] : 2;
        // Because c is one-based, c * OA_COLATTR_PER_COLUMN + a skips block 0 and reaches the
        // block for column c.
        for (int a = 0; a < OA_COLATTR_PER_COLUMN; ++a)
            db_ColAttribute(stmt->cols.items[c - 1].serverType, updatable,
                            &table.reqs[c * OA_COLATTR_PER_COLUMN + a]);
    }
    return 0;
}

// ---- Connection and text helpers -------------------------------------------------------

void OA_MarkConnStmts(OA_CONN* conn) {
    // One count for all: walking the statements made every commit of a program that keeps
    // many open cost as much as it holds. No lock: the count belongs to the connection,
    // whose calls its claim and the database lock serialise; the statement list is not read.
    if (conn != nullptr)
        ++conn->txnEnds;
}

int oa_ConnAddStmt(OA_STMT* stmt) {
    OA_CONN* conn = stmt->conn;
    // The agent's statement table guard is held while the list and the stored index change
    // together.
    HdlTableGuard guard(&Agent().stmts);
    try {
        conn->stmts.push_back(stmt);
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    // The stored position lets oa_ConnRemoveStmt find the statement without a search.
    stmt->connIndex = static_cast<uint32_t>(conn->stmts.size() - 1);
    oa_StmtClearCursorMark(stmt);   // ends of transaction before it concern no cursor of it
    return 0;
}

void oa_ConnRemoveStmt(OA_STMT* stmt) {
    OA_CONN* conn = stmt->conn;
    HdlTableGuard guard(&Agent().stmts);
    std::vector<OA_STMT*>& list = conn->stmts;
    const uint32_t at = stmt->connIndex;
    // A stale index, or a statement that was never added, leaves the list untouched.
    if (at >= list.size() || list[at] != stmt)
        return;   // not listed
    // The last one takes its place: removal costs the same however many are listed.
    list[at] = list.back();
    // If the removed statement was last, it is written onto itself and then popped. Example:
    // removing A from [A, B, C] gives [C, B], with C's index now 0.
    list[at]->connIndex = at;
    list.pop_back();
}

void db_MarkToQuestion(char* text) {
    // A null text is accepted, and each 0x01 marker byte is rewritten in place.
    for (char* p = text; p != nullptr && *p != '\0'; ++p) {
        if (*p == '\x01')
            *p = '?';
    }
}

// ---- Statement accessors ---------------------------------------------------------------

COLDESC* oa_StmtResultDesc(OA_STMT* stmt, uint16_t n) {
    return stmt->cols.at(n);
}
COLDESC* oa_StmtParamDesc(OA_STMT* stmt, uint16_t n) {
    return stmt->params.at(n);
}
COLDESC* oa_StmtOutDesc(OA_STMT* stmt, uint16_t n) {
    return stmt->outDescs.at(n);
}

int oa_StmtAllocResultDescs(OA_STMT* stmt, uint16_t n) {
    return stmt->cols.alloc(n);
}

int oa_StmtAllocParamDescs(OA_STMT* stmt, uint16_t n) {
    if (int rc = stmt->params.alloc(n); rc != 0)
        return rc;
    for (uint16_t i = 0; i < n; ++i) {
        COLDESC& d = stmt->params.items[i];
        // Each new parameter gets these defaults until it is described; oa_StmtNameParam may later
        // switch the name to "*U".
        std::strcpy(d.name, "*I");
        d.serverType = static_cast<int16_t>(DB_TYPE_NONE);
        d.sqlType = 12;
        d.flags = 2;
        d.internalType = DS_CHARZ;
    }
    return 0;
}

int oa_StmtAllocOutDescs(OA_STMT* stmt, uint16_t n) {
    return stmt->outDescs.alloc(n);
}

int oa_StmtNameParam(OA_STMT* stmt, uint16_t n, bool update) {
    COLDESC* d = oa_StmtParamDesc(stmt, n);
    // When the lookup yields no descriptor, an invalid-argument error is returned and nothing is
    // written.
    if (d == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    std::strcpy(d->name, update ? "*U" : "*I");
    return 0;
}

int oa_CopyColDesc(COLDESC* to, const COLDESC* from) {
    if (to == nullptr || from == nullptr)
        return ERR_GENERAL_ERROR;
    // The whole name buffer is copied, including any bytes past its terminator. The other fields
    // are copied one by one.
    std::memcpy(to->name, from->name, sizeof to->name);
    to->serverType = from->serverType;
    to->sqlType = from->sqlType;
    to->flags = from->flags;
    to->columnSize = from->columnSize;
    to->decimalDigits = from->decimalDigits;
    to->displaySize = from->displaySize;
    to->internalType = from->internalType;
    to->declaredWidth = from->declaredWidth;
    return 0;
}

int oa_StmtOutputDataset(OA_STMT* stmt, DATASET** out) {
    if (out == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    *out = nullptr;
    DB_CURSOR* cursor = stmt->cursor;
    // Any previous output dataset is replaced. If initialisation fails, it is reset again, so no
    // half-built dataset stays on the cursor.
    cursor->outParams.reset(static_cast<DATASET*>(uh_Calloc(1, sizeof(DATASET))));
    if (cursor->outParams == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    // The dataset is sized for all used parameter rows, even in single-row mode, and all of them
    // are marked used.
    int32_t rows = oa_StmtParamRows(stmt);
    if (ds_InitFromColDescs(stmt->outDescs.items, stmt->outDescs.count, rows, cursor->outParams.get()) != 0) {
        cursor->outParams.reset();
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    cursor->outParams->rowsUsed = rows;
    *out = cursor->outParams.get();
    return 0;
}

int oa_StmtParamDescs(OA_STMT* stmt, const PARAM_DESC** descs, uint16_t* count) {
    // A missing or empty description is an error, and neither output is written.
    if (stmt->paramDescs == nullptr || stmt->paramDescCount == 0)
        return ERR_GENERAL_ERROR;
    *descs = stmt->paramDescs.get();
    *count = stmt->paramDescCount;
    return 0;
}

DATASET_COL* oa_StmtParamColumn(OA_STMT* stmt, uint16_t n) {
    DATASET* values = stmt->paramValues.get();
    // Returns null when no values are set or when n is not below the used column count.
    return values != nullptr && values->cols != nullptr && n < values->colsUsed ? &values->cols[n] : nullptr;
}

int32_t oa_StmtParamRows(const OA_STMT* stmt) {
    // With no values supplied, a run counts as one row.
    return stmt->paramValues != nullptr ? stmt->paramValues->rowsUsed : 1;
}

bool oa_StmtSingleRowMode(const OA_STMT* stmt, int32_t* row) {
    if (row != nullptr)
        *row = stmt->currentParamRow;
    // The current row is reported whatever the mode; only paramMode 1 counts as single-row.
    return stmt->paramMode == 1;
}
