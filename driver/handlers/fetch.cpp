// Fetch calls.
#include "driver/handlers/fetch.h"

#include "driver/exec/execute.h"
#include "driver/exec/fetch.h"
#include "driver/objects/envr.h"
#include "driver/objects/stmt.h"

// Each call may be stopped by SQLCancel from another thread or a timeout (StmtRunScope).

SQLRETURN DoFetch(HANDLE_HDR* h, const NoArgs&) {
    auto* stmt = static_cast<STMT*>(h);
    // The scope covers the whole call, and every result below is returned through run.Finish
    // rather than directly.
    StmtRunScope run(stmt, StmtRunScope::Kind::Reads);
    // An environment pointer may be absent; the fetch then takes the ODBC 3 path below.
    const ENVR* envr = stmt->conn->envr;
    // An ODBC 2 environment (odbcVersion 2, as SQLAllocEnv or SQL_OV_ODBC2 sets it) fetches
    // through the bound columns; otherwise SQLFetch is a scroll fetch with SQL_FETCH_NEXT and
    // offset 0.
    if (envr != nullptr && envr->odbcVersion == SQL_OV_ODBC2)
        return run.Finish(StmtFetchBound(stmt));
    return run.Finish(StmtFetchScroll(stmt, SQL_FETCH_NEXT, 0));
}

SQLRETURN DoFetchScroll(HANDLE_HDR* h, const FetchScrollArgs& a) {
    auto* stmt = static_cast<STMT*>(h);
    StmtRunScope run(stmt, StmtRunScope::Kind::Reads);
    return run.Finish(StmtFetchScroll(stmt, a.orientation, a.offset));
}

SQLRETURN DoExtendedFetch(HANDLE_HDR* h, const ExtendedFetchArgs& a) {
    auto* stmt = static_cast<STMT*>(h);
    StmtRunScope run(stmt, StmtRunScope::Kind::Reads);
    // The row count and row status pointers are passed through unchanged for StmtExtendedFetch to
    // fill.
    return run.Finish(StmtExtendedFetch(stmt, a.orientation, a.row, a.rowsFetched, a.rowStatus));
}

SQLRETURN DoGetData(HANDLE_HDR* h, const GetDataArgs& a) {
    auto* stmt = static_cast<STMT*>(h);
    StmtRunScope run(stmt, StmtRunScope::Kind::Reads);
    return run.Finish(StmtGetData(stmt, a.column, a.cType, a.value, a.bufferLength, a.indicator));
}

SQLRETURN DoSetPos(HANDLE_HDR* h, const SetPosArgs& a) {
    auto* stmt = static_cast<STMT*>(h);
    // Positioned updates and bulk operations run as Changes; the fetch and data calls above run as
    // Reads.
    StmtRunScope run(stmt, StmtRunScope::Kind::Changes);
    return run.Finish(StmtSetPos(stmt, a.row, a.operation, a.lock));
}

// The operation is narrowed to SQLUSMALLINT before the statement scope opens: a value of -1 would
// otherwise wrap to 65535, and it is sent as 0 instead.
SQLRETURN DoBulkOperations(HANDLE_HDR* h, const BulkOperationsArgs& a) {
    // A negative operation is out of range like any other: HY092.
    const auto op = a.operation < 0 ? SQLUSMALLINT{0} : static_cast<SQLUSMALLINT>(a.operation);
    auto* stmt = static_cast<STMT*>(h);
    StmtRunScope run(stmt, StmtRunScope::Kind::Changes);
    return run.Finish(StmtBulkOperations(stmt, op));
}
