// What the cursor library reaches of the agent outside the operation table.
#include "drv_pro9/oa_services.h"

#include <cstring>

#include "drv_pro9/oa_conn.h"
#include "drv_pro9/oa_dae.h"
#include "drv_pro9/oa_err.h"
#include "util/errcode.h"

namespace {

// Without the cursor library there is no SQL analyser and no positioned operation, and
// nothing completes a description.
int NoParamProber(const char*, const char*, OA_PARAMPROBES*) { return ERR_DRIVER_NOT_CAPABLE; }
// NoSetPosRun answers ERR_DRIVER_NOT_CAPABLE and never writes through outRowStatus or outStatus,
// so a caller must not read them after this answer.
int NoSetPosRun(uint32_t, uint16_t**, int32_t*) { return ERR_DRIVER_NOT_CAPABLE; }
// NoFixColAttribs answers 0 and leaves cols and attrs as they are, so slot 51 goes on with the
// descriptions exactly as the prepare made them.
int NoFixColAttribs(uint32_t, uint16_t, COLDESC*, std::vector<COLATTR>*) { return 0; }

}  // namespace

const OA_LIBCALLBACKS OA_LIBRARY_STANDINS = {NoParamProber, NoSetPosRun, NoFixColAttribs};
// oa_Library begins as a copy of OA_LIBRARY_STANDINS; a test that swaps a member can restore every
// entry by assigning that constant back.
OA_LIBCALLBACKS oa_Library = OA_LIBRARY_STANDINS;

OA_LIBSTATE* oa_StmtLibState(uint32_t stmt) {
    OA_STMT* s = oa_FindStmt(stmt);
    return s != nullptr ? &s->lib : nullptr;
}

OA_LIBSTATE* oa_ConnLibState(uint32_t conn) {
    OA_CONN* c = oa_FindConn(conn);
    return c != nullptr ? &c->lib : nullptr;
}

uint32_t oa_ConnOfStmt(uint32_t stmt) {
    const OA_STMT* s = oa_FindStmt(stmt);
    // An unknown statement and a statement with no connection record both answer 0, so 0 alone
    // cannot tell which case occurred.
    return s != nullptr && s->conn != nullptr ? s->conn->handle : 0;
}

uint32_t oa_ServerOfConn(uint32_t conn) {
    // Every connection of the process shares the one server the first open made.
    const OA_CONN* c = oa_FindConn(conn);
    // The handle comes from the process-wide Agent().serverHandle, not from the connection;
    // c->server only decides whether any handle is answered at all.
    return c != nullptr && c->server != nullptr ? Agent().serverHandle : 0;
}

OA_CURSOROPTS* oa_StmtCursorOpts(uint32_t stmt) {
    OA_STMT* s = oa_FindStmt(stmt);
    return s != nullptr ? &s->cursorOpts : nullptr;
}

bool oa_StmtPrepared(uint32_t stmt) {
    const OA_STMT* s = oa_FindStmt(stmt);
    return s != nullptr && (s->flags & STMT_PREPARED) != 0;
}

const char* oa_StmtText(uint32_t stmt) {
    const OA_STMT* s = oa_FindStmt(stmt);
    // request is read only while STMT_PREPARED is set, so an unprepared statement answers null
    // here and 0 from oa_StmtParamMarkers.
    return s != nullptr && (s->flags & STMT_PREPARED) != 0 ? s->request.text : nullptr;
}

uint32_t oa_StmtParamMarkers(uint32_t stmt) {
    const OA_STMT* s = oa_FindStmt(stmt);
    return s != nullptr && (s->flags & STMT_PREPARED) != 0 ? s->request.paramCount : 0;
}

int32_t oa_StmtMaxLength(uint32_t stmt) {
    const OA_STMT* s = oa_FindStmt(stmt);
    return s != nullptr ? s->maxLength : 0;
}

const int32_t* oa_StmtMaxLengthRef(uint32_t stmt) {
    const OA_STMT* s = oa_FindStmt(stmt);
    // The answer is the field's own address, so a later change of option 3 is visible through it
    // for as long as the statement lives.
    return s != nullptr ? &s->maxLength : nullptr;
}

int oa_StmtKeepErrors(uint32_t stmt, int32_t keep) {
    OA_STMT* s = oa_FindStmt(stmt);
    if (s == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    // Any nonzero keep is stored as 1; for example, keep 7 stores 1.
    s->errors.keep = keep != 0 ? 1 : 0;
    return 0;
}

int oa_ErrMove(uint32_t target, uint32_t source) {
    OA_ERRLIST* to = oa_ErrListOf(target);
    OA_ERRLIST* from = oa_ErrListOf(source);
    if (to == nullptr || from == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    // Moving a list onto itself returns here; otherwise the last record would point back at the
    // head and the list would then be emptied.
    if (to == from)
        return 0;
    // tail walks to the final next link of target so that source's records follow target's in
    // their own order; records are relinked, not copied.
    OA_ERRREC** tail = &to->head;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = from->head;
    from->head = nullptr;
    return 0;
}

int oa_ErrClearOf(uint32_t handle) {
    OA_ERRLIST* list = oa_ErrListOf(handle);
    if (list == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    OA_ErrClear(list);
    return 0;
}

int oa_ErrPostOn(uint32_t handle, const char* message, const char* sqlstate) {
    OA_ERRLIST* list = oa_ErrListOf(handle);
    if (list == nullptr || message == nullptr || sqlstate == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    OA_ErrPostText(list, message, sqlstate);
    return 0;
}

int oa_ErrTagRow(uint32_t handle, int32_t row) {
    OA_ERRLIST* list = oa_ErrListOf(handle);
    if (list == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    for (OA_ERRREC* r = list->head; r != nullptr; r = r->next)
        if (r->row == 0)
            r->row = row;
    return 0;
}

int oa_ErrDropRowWarning(uint32_t handle) {
    OA_ERRLIST* list = oa_ErrListOf(handle);
    if (list == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    OA_ERRREC** slot = &list->head;
    if (*slot == nullptr)
        return 0;
    // slot ends on the link that holds the last record, so nulling it unlinks that record from its
    // predecessor, or from head when it is the only one; an earlier "01S01" stays.
    while ((*slot)->next != nullptr)
        slot = &(*slot)->next;
    if ((*slot)->sqlstate != nullptr && std::strcmp((*slot)->sqlstate, "01S01") == 0) {
        OA_ErrRecFree(*slot);
        *slot = nullptr;
    }
    return 0;
}

int oa_ErrLastIs(uint32_t handle, const char* sqlstate) {
    const OA_ERRLIST* list = oa_ErrListOf(handle);
    if (list == nullptr || sqlstate == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    const OA_ERRREC* last = list->head;
    while (last != nullptr && last->next != nullptr)
        last = last->next;
    // An empty list answers 0, not ERR_INVALID_ARGUMENT_VALUE.
    return last != nullptr && last->sqlstate != nullptr && std::strcmp(last->sqlstate, sqlstate) == 0 ? 1 : 0;
}

OA_SETPOS* oa_StmtSetPos(uint32_t stmt) {
    OA_STMT* s = oa_FindStmt(stmt);
    return s != nullptr ? &s->setPos : nullptr;
}

int oa_StmtDaeReset(uint32_t stmt) {
    OA_STMT* s = oa_FindStmt(stmt);
    if (s == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    oa_DaeReset(s);
    return 0;
}
