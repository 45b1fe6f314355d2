// Statement text calls.
#include "driver/handlers/stmttext.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "driver/exec/execute.h"
#include "driver/frame/trace.h"
#include "driver/objects/stmt.h"
#include "driver/outstr/outstr.h"
#include "util/errcode.h"
#include "util/sqlstate.h"
#include "util/ut_string.h"

namespace {

// Largest output size SQLNativeSql works with.
constexpr SQLINTEGER kNativeSqlMaxOut = 32767;

// A NUL-terminated copy of an input text of the given length (bytes, or SQL_NTS). None,
// with S1009 for a null text or S1090 for a negative length other than SQL_NTS.
std::optional<std::string> TextArg(HANDLE_HDR* h, const char* text, SQLINTEGER length) {
    if (length < 0 && length != SQL_NTS) {
        h->diag.errCode = ERR_INVALID_STRING_OR_BUFFER_LENGTH;
        return std::nullopt;
    }
    if (text == nullptr) {
        h->diag.errCode = ERR_INVALID_ARGUMENT_VALUE;
        return std::nullopt;
    }
    return length == SQL_NTS ? std::string(text) : std::string(text, static_cast<size_t>(length));
}

// A text the agent writes into a buffer: asked for its length first, then read whole,
// so that the caller's buffer is filled in its own width. None on failure, with the code
// in *rc.
template <class Read>
std::optional<std::string> ReadAgentText(Read read, int* rc) {
    int32_t len = 0;
    *rc = read(nullptr, 0, &len);
    if (*rc != 0 || len < 0 || len == INT32_MAX)  // room for the NUL must fit in the size
        return std::nullopt;
    std::string text(static_cast<size_t>(len) + 1, '\0');
    *rc = read(text.data(), len + 1, &len);
    if (*rc != 0)
        return std::nullopt;
    text.resize(std::min(static_cast<size_t>(len), text.size() - 1));
    return text;
}

// Gives the agent a cursor option the application asked for; on success it is current.
void ApplyCursorOption(STMT* stmt, uint32_t code, int32_t requested, int32_t* current) {
    const OA_OPTABLE* ops = stmt->conn->holder.ops;
    if (CallSlot(ops, &OA_OPTABLE::DRV_SetProperty, stmt->agentStmt, code, static_cast<const void*>(&requested)) == 0)
        *current = requested;
}

// Reads back a cursor option the agent may have changed at prepare; true when it did.
bool OptionChanged(STMT* stmt, uint32_t code, int32_t* current) {
    const OA_OPTABLE* ops = stmt->conn->holder.ops;
    int32_t v = 0;
    int32_t len = 0;
    if (CallSlot(ops, &OA_OPTABLE::DRV_GetProperty, stmt->agentStmt, code, static_cast<void*>(&v), int32_t{sizeof v},
                 &len) != 0 ||
        v == *current)
        return false;
    *current = v;
    return true;
}

// Where the next word of a text begins: past blanks and comments; null at an unclosed
// comment.
const char* SkipBlanks(const char* p) {
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
            ++p;
        if (p[0] == '-' && p[1] == '-') {
            while (*p != '\0' && *p != '\n')
                ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* end = std::strstr(p + 2, "*/");
            if (end == nullptr)
                return nullptr;
            p = end + 2;
        } else {
            return p;
        }
    }
}

// Whether the text at p starts with the word (any case) and ends it there; moves p past it.
bool TakeWord(const char*& p, const char* word) {
    const size_t n = std::strlen(word);
    if (strncasecmp(p, word, n) != 0)
        return false;
    const char after = p[n];
    if ((after >= 'A' && after <= 'Z') || (after >= 'a' && after <= 'z') || (after >= '0' && after <= '9') ||
        after == '_' || static_cast<unsigned char>(after) >= 0x80)
        return false;
    p += n;
    return true;
}

// Whether the agent's prepared statement is a query.
bool AgentSaysSelect(STMT* stmt) {
    int32_t kind = 0;
    int32_t len = 0;
    return CallSlot(stmt->conn->holder.ops, &OA_OPTABLE::DRV_GetProperty, stmt->agentStmt, OA_PROP_STATEMENT_KIND,
                    static_cast<void*>(&kind), int32_t{sizeof kind}, &len) == 0 &&
           kind == OA_STMT_KIND_SELECT;
}

// Ends the transaction as SQLEndTran does on the statement's connection (every check it
// makes, the agent's cursors at its end); the statement then has no result set and no row
// count. Posts on the statement.
SQLRETURN ExecuteEndTran(STMT* stmt) {
    TraceLog("%s", stmt->endTran == SQL_COMMIT ? "[Commit]" : "[Rollback]");
    stmt->rowCount = -1;
    if (int rc = ConnEndTranOn(stmt->conn, stmt->endTran, stmt->diag); rc != 0)
        return StmtFail(stmt, rc);
    stmt->state = STMT_STATE_PREPARED;
    stmt->flags |= STMT_FLAG_CURSOR_OPEN;
    return SQL_SUCCESS;
}

// Executes the prepared statement by the connection's road of data at execution; an
// exchange still pending refuses a new one (S1010) on either road.
SQLRETURN Execute(STMT* stmt) {
    if (stmt->endTran >= 0)
        return ExecuteEndTran(stmt);
    if (stmt->conn->cn_hasV2DAE != 0)
        return StmtExecuteArray(stmt);
    SQLRETURN rc = StmtExecutePrologue(stmt);
    return rc == SQL_SUCCESS ? StmtExecuteParams(stmt) : rc;
}

// Whether a new statement text would abandon an exchange of data at execution: S1010.
bool ExchangePending(STMT* stmt) {
    if (stmt->daeState == STMT_DAE_NONE)
        return false;
    stmt->diag.errCode = ERR_FUNCTION_SEQUENCE_ERROR;
    return true;
}

SQLRETURN CountResult(STMT* stmt, int rc) {
    if (rc != 0) {
        stmt->diag.errCode = rc;
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

// The message of the refusal names the limit.
static_assert(std::string_view(SQLSTATE_TABLE[ERR_TOO_MANY_PARAMETER_MARKERS].message).ends_with(
                  "at most 1024 parameter markers") &&
                  STMT_MAX_PARAMS == 1024,
              "ERR_TOO_MANY_PARAMETER_MARKERS names STMT_MAX_PARAMS");

}  // namespace

int EndTranOfText(const char* text) {
    const char* p = SkipBlanks(text);
    if (p == nullptr)
        return -1;
    int completion = -1;
    if (TakeWord(p, "COMMIT"))
        completion = SQL_COMMIT;
    else if (TakeWord(p, "ROLLBACK"))
        completion = SQL_ROLLBACK;
    else
        return -1;
    if ((p = SkipBlanks(p)) == nullptr)
        return -1;
    if (TakeWord(p, "WORK") && (p = SkipBlanks(p)) == nullptr)
        return -1;
    while (*p == ';')
        if ((p = SkipBlanks(p + 1)) == nullptr)
            return -1;
    return *p == '\0' ? completion : -1;
}

QueryVerb QueryVerbOfText(const char* text) {
    const char* verb = ut_SqlFromVerb(text).data();   // the text's own NUL ends it
    if (strncasecmp(verb, "SELECT", 5) == 0)
        return QueryVerb::Select;
    return TakeWord(verb, "WITH") ? QueryVerb::With : QueryVerb::None;
}

SQLRETURN StmtPrepare(STMT* stmt, const char* text) {
    StmtForgetResult(stmt);  // what was prepared before stays gone if this prepare fails
    const OA_OPTABLE* ops = stmt->conn->holder.ops;
    APP_CURSOR& cur = stmt->cursor;

    // The end of a transaction takes SQLEndTran's road at execution: the server never sees
    // the text, and the statement has neither parameters nor result columns.
    if (int completion = EndTranOfText(text); completion >= 0) {
        stmt->endTran = completion;
        stmt->resultDescsLoaded = true;
        stmt->inParams = stmt->outParams = stmt->inOutParams = 0;
        stmt->paramKindsUnknown = false;
        stmt->daeState = 0;
        stmt->blockPos = 0;
        stmt->flags |= STMT_FLAG_PREPARED;
        stmt->state = STMT_STATE_PREPARED;
        return SQL_SUCCESS;
    }

    if ((cur.flags & SCS_ATTRS_CHANGED) != 0) {
        ApplyCursorOption(stmt, OA_PROP_CURSOR_TYPE, cur.requestedType, &cur.cursorType);
        ApplyCursorOption(stmt, OA_PROP_CONCURRENCY, cur.requestedConcurrency, &cur.concurrency);
        cur.flags &= static_cast<uint16_t>(~SCS_ATTRS_CHANGED);
    }

    if (int rc = CallSlot(ops, &OA_OPTABLE::DRV_Prepare, stmt->agentStmt, text); rc != 0) {
        StmtGetAgentErrors(stmt);
        stmt->diag.errCode = rc;
        return SQL_ERROR;
    }

    cur.requestedType = cur.cursorType;
    cur.requestedConcurrency = cur.concurrency;
    bool changed = false;
    if (cur.cursorType != SQL_CURSOR_FORWARD_ONLY && OptionChanged(stmt, OA_PROP_CURSOR_TYPE, &cur.cursorType))
        changed = true;
    if (cur.concurrency != SQL_CONCUR_READ_ONLY && OptionChanged(stmt, OA_PROP_CONCURRENCY, &cur.concurrency))
        changed = true;
    if (changed) {
        cur.flags |= SCS_ATTRS_CHANGED;
        stmt->diag.errCode = ERR_OPTION_VALUE_CHANGED;
    }

    uint16_t count = 0;
    COLDESC* descs = nullptr;
    int rc = CallSlot(ops, &OA_OPTABLE::DRV_DescribeParams, stmt->agentStmt, &count, &descs);
    // Markers past the last one SQLBindParameter takes could never all be bound: the
    // statement is refused here, where every prepare of an application's text passes (the
    // cursor library's too, behind slot 11), rather than at the binding and the execution.
    if (rc == 0 && count > STMT_MAX_PARAMS)
        rc = ERR_TOO_MANY_PARAMETER_MARKERS;
    if (rc != 0) {
        ds_ColDescFree(descs, count);
        stmt->diag.errCode = rc;
        CallSlot(ops, &OA_OPTABLE::DRV_CloseCursor, stmt->agentStmt);
        return SQL_ERROR;
    }
    stmt->paramDescs.adopt(descs, count);

    stmt->inParams = stmt->outParams = stmt->inOutParams = 0;
    stmt->paramKindsUnknown = false;
    for (uint16_t i = 0; i < count; ++i) {
        const char* name = descs[i].name;
        if (std::strncmp(name, "*U", 2) == 0) {
            stmt->paramKindsUnknown = true;
            break;
        }
        if (std::strncmp(name, "*O", 2) == 0)
            ++stmt->outParams;
        else if (std::strncmp(name, "*B", 2) == 0)
            ++stmt->inOutParams;
        else
            ++stmt->inParams;
    }

    stmt->daeState = 0;
    stmt->blockPos = 0;
    stmt->flags |= STMT_FLAG_PREPARED;
    // The agent's statement is new: an agent that wants the descriptions gets them again.
    if (stmt->conn->cn_needbind != 0)
        stmt->flags &= static_cast<uint16_t>(~STMT_FLAG_PARAMS_SEEN);
    stmt->state = STMT_STATE_PREPARED;
    const QueryVerb verb = QueryVerbOfText(text);
    stmt->isQuery = verb == QueryVerb::Select || (verb == QueryVerb::With && AgentSaysSelect(stmt));
    return changed ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN DoPrepare(HANDLE_HDR* h, const SqlTextArgs& a) {
    auto* stmt = static_cast<STMT*>(h);
    std::optional<std::string> text = TextArg(h, a.text, a.length);
    if (!text || ExchangePending(stmt))
        return SQL_ERROR;
    TraceLog("  [%s]", text->c_str());
    return StmtPrepare(stmt, text->c_str());
}

SQLRETURN DoExecDirect(HANDLE_HDR* h, const SqlTextArgs& a) {
    auto* stmt = static_cast<STMT*>(h);
    std::optional<std::string> text = TextArg(h, a.text, a.length);
    if (!text || ExchangePending(stmt))
        return SQL_ERROR;
    TraceLog("  [%s]", text->c_str());
    StmtRunScope run(stmt, StmtRunScope::Kind::Changes);
    const SQLRETURN prepared = StmtPrepare(stmt, text->c_str());
    if (prepared == SQL_ERROR)
        return run.Finish(SQL_ERROR);
    const SQLRETURN rc = run.Finish(Execute(stmt));
    // The prepare's 01S02 (a cursor the agent changed) stays the answer of a clean run.
    if (rc == SQL_SUCCESS && prepared == SQL_SUCCESS_WITH_INFO) {
        stmt->diag.errCode = ERR_OPTION_VALUE_CHANGED;
        return SQL_SUCCESS_WITH_INFO;
    }
    return rc;
}

SQLRETURN DoExecute(HANDLE_HDR* h, const NoArgs&) {
    auto* stmt = static_cast<STMT*>(h);
    if ((stmt->flags & STMT_FLAG_PREPARED) == 0) {
        stmt->diag.errCode = ERR_FUNCTION_SEQUENCE_ERROR;
        return SQL_ERROR;
    }
    StmtRunScope run(stmt, StmtRunScope::Kind::Changes);
    return run.Finish(Execute(stmt));
}

SQLRETURN DoNumResultCols(HANDLE_HDR* h, const CountArgs& a) {
    auto* stmt = static_cast<STMT*>(h);
    // While values are still wanted the statement has not run: it has no result yet.
    if (stmt->daeState != STMT_DAE_NONE)
        return CountResult(stmt, ERR_FUNCTION_SEQUENCE_ERROR);
    return CountResult(stmt, StmtNumResultCols(stmt, a.count));
}

SQLRETURN DoNumParams(HANDLE_HDR* h, const CountArgs& a) {
    auto* stmt = static_cast<STMT*>(h);
    return CountResult(stmt, StmtNumParams(stmt, a.count));
}

SQLRETURN DoRowCount(HANDLE_HDR* h, const RowCountArgs& a) {
    auto* stmt = static_cast<STMT*>(h);
    const int rc = StmtRowCount(stmt, a.count);
    // The agent counts the rows of the sets that ran before the failure; the server rolled
    // them back with the transaction.
    if (rc == 0 && a.count != nullptr && stmt->endTran < 0 && StmtRolledBack(stmt))
        *a.count = 0;
    return CountResult(stmt, rc);
}

SQLRETURN DoParamOptions(HANDLE_HDR* h, const ParamOptionsArgs& a) {
    auto* stmt = static_cast<STMT*>(h);
    return CountResult(stmt, StmtParamOptions(stmt, a.rows, a.rowsProcessed));
}

SQLRETURN DoMoreResults(HANDLE_HDR* h, const NoArgs&) {
    auto* stmt = static_cast<STMT*>(h);
    CONN* conn = stmt->conn;
    if (stmt->state != STMT_STATE_PREPARED || conn->cn_hasMoreRes == 0 || stmt->endTran >= 0)
        return SQL_NO_DATA;
    stmt->resultDescs.reset();
    stmt->resultDescsLoaded = false;
    stmt->bookmarkDesc.reset();
    StmtFreeRowBuffer(stmt);
    StmtResetCursor(stmt);
    StmtRunScope run(stmt, StmtRunScope::Kind::Changes);
    const OA_OPTABLE* ops = conn->holder.ops;
    int rc = CallSlot(ops, &OA_OPTABLE::DRV_MoreResults, stmt->agentStmt);
    // Output parameter values are delivered with execution; the next result follows.
    if (rc == ERR_AGENT_HAS_OUTPUT_PARAMETER_VALUES)
        rc = CallSlot(ops, &OA_OPTABLE::DRV_MoreResults, stmt->agentStmt);
    if (rc == ERR_NO_MORE_RESULTS)
        return SQL_NO_DATA;
    if (rc != 0) {
        stmt->diag.errCode = rc;
        StmtGetAgentErrors(stmt);
        return run.Finish(SQL_ERROR);
    }
    if (stmt->rowsProcessed != nullptr && stmt->isQuery && *stmt->rowsProcessed < stmt->paramSetSize)
        ++*stmt->rowsProcessed;
    return run.Finish(StmtGetResultDescs(stmt) != nullptr ? SQL_SUCCESS : SQL_ERROR);
}

SQLRETURN DoSetCursorName(HANDLE_HDR* h, const SetCursorNameArgs& a) {
    auto* stmt = static_cast<STMT*>(h);
    std::optional<std::string> name = TextArg(h, a.name, a.length);
    if (!name)
        return SQL_ERROR;
    TraceLog("SetCursorName [%s]\n", name->c_str());
    int rc = CallSlot(stmt->conn->holder.ops, &OA_OPTABLE::DRV_SetCursorName, stmt->agentStmt, name->c_str());
    if (rc != 0) {
        stmt->diag.errCode = rc;
        StmtGetAgentErrors(stmt);
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

SQLRETURN DoGetCursorName(HANDLE_HDR* h, const GetCursorNameArgs& a) {
    auto* stmt = static_cast<STMT*>(h);
    if (a.size < 0) {
        stmt->diag.errCode = ERR_INVALID_STRING_OR_BUFFER_LENGTH;
        return SQL_ERROR;
    }
    const OA_OPTABLE* ops = stmt->conn->holder.ops;
    int rc = 0;
    std::optional<std::string> name = ReadAgentText(
        [&](char* buf, int32_t size, int32_t* len) {
            return CallSlot(ops, &OA_OPTABLE::DRV_GetCursorName, stmt->agentStmt, buf, size, len);
        },
        &rc);
    if (!name) {
        stmt->diag.errCode = rc;
        StmtGetAgentErrors(stmt);
        return SQL_ERROR;
    }
    return OutString(*name, a.buffer, a.size, OutUnit::Chars, a.width, a.length, &stmt->diag);
}

SQLRETURN DoNativeSql(HANDLE_HDR* h, const NativeSqlArgs& a) {
    auto* conn = static_cast<CONN*>(h);
    std::optional<std::string> in = TextArg(h, a.in, a.inLength);
    if (!in)
        return SQL_ERROR;
    if (a.outSize < 0) {
        conn->diag.errCode = ERR_INVALID_STRING_OR_BUFFER_LENGTH;
        return SQL_ERROR;
    }
    if (conn->state != CONN_CONNECTED) {
        conn->diag.errCode = ERR_CONNECTION_NOT_OPEN;
        return SQL_ERROR;
    }
    const OA_OPTABLE* ops = conn->holder.ops;
    int rc = 0;
    std::optional<std::string> out = ReadAgentText(
        [&](char* buf, int32_t size, int32_t* len) {
            return CallSlot(ops, &OA_OPTABLE::DRV_NativeSql, conn->agentConn, in->c_str(), buf, size, len);
        },
        &rc);
    if (!out) {
        conn->diag.errCode = rc;
        ConnGetAgentErrors(conn, nullptr);
        return SQL_ERROR;
    }
    return OutString(*out, a.out, std::min(a.outSize, kNativeSqlMaxOut), OutUnit::Chars, a.width, a.outLength,
                     &conn->diag);
}
