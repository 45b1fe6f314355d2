// SQLGetTypeInfo.
#include "driver/handlers/typeinfo.h"

#include "driver/objects/stmt.h"
#include "util/errcode.h"

// Has the agent build the type catalog on the statement; a nonzero agent code moves the agent's
// messages to the statement and becomes its error code.
SQLRETURN DoGetTypeInfo(HANDLE_HDR* h, const GetTypeInfoArgs& a) {
    auto* stmt = static_cast<STMT*>(h);
    StmtForgetResult(stmt);  // the agent resets its statement for the catalog
    int rc = CallSlot(stmt->conn->holder.ops, &OA_OPTABLE::DRV_GetTypeInfo, stmt->agentStmt, a.sqlType);
    if (rc != 0) {
        StmtGetAgentErrors(stmt);
        stmt->diag.errCode = rc;
        return SQL_ERROR;
    }
    // The catalog's rows are then read as a result set, so the statement is marked prepared, with
    // an open cursor, and as a query.
    stmt->state = STMT_STATE_PREPARED;
    stmt->flags |= STMT_FLAG_CURSOR_OPEN;
    stmt->isQuery = true;
    return SQL_SUCCESS;
}
