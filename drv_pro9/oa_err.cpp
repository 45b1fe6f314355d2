// Agent error records: making, queueing and handing over the messages of failures.
#include "drv_pro9/oa_err.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/sqlstate.h"
#include "drv_pro9/db_conn.h"
#include "drv_pro9/oa_conn.h"
#include "platform/esql92/esql92.h"
#include "util/errcode.h"

namespace {

// Wrapped around each record's message and SQLSTATE by OA_GetErrors, giving for example "[Progress
// Server]x[SQLSTATE:]" for the message "x" with an empty state.
constexpr char kTextFormat[] = "[Progress Server]%s[SQLSTATE:%s]";

// Returns a malloc'd NUL-terminated copy, or null when memory runs out; OA_ErrRecFree releases it
// with std::free. text must not be null.
char* CopyText(const char* text) {
    size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, n + 1);
    return copy;
}

// Empties the list first unless it keeps its records.
void PrepareForPost(OA_ERRLIST* list) {
    if (list->keep == 0)
        OA_ErrClear(list);
}

// The SQLCA's message, bounded by its text area and by out: the client's length is not
// trusted.
void SqlcaMessage(const ESQL_SQLCA* sqlca, char* out, size_t outSize) {
    // A negative length counts as 0. For example, a reported length of 5000 with an out of 2048
    // bytes copies at most 2047 bytes, and never more than the SQLCA's text area holds.
    size_t n = sqlca->sqlerrml > 0 ? static_cast<size_t>(sqlca->sqlerrml) : 0;
    // The outSize - 1 bound keeps room for the terminating NUL, so outSize must be at least 1.
    n = std::min({n, sizeof sqlca->sqlerrmc, outSize - 1});
    std::memcpy(out, sqlca->sqlerrmc, n);
    out[n] = '\0';
}


}  // namespace

const char* oa_ErrState(int code) {
    const SQLSTATE_ROW* row = SqlStateRow(code);
    // An unknown code yields an empty literal rather than null, so the result can go straight to
    // CopyText or snprintf.
    return row != nullptr ? row->state : "";
}

const char* oa_ErrMessage(int code) {
    const SQLSTATE_ROW* row = SqlStateRow(code);
    return row != nullptr ? row->message : "";
}

// The list owns its records. An embedded list that goes frees every record still queued, which is
// also why copying a list is deleted.
OA_ERRLIST::~OA_ERRLIST() {
    OA_ErrClear(this);
}

OA_ERRREC* OA_ErrRecNew(int32_t native, const char* message, const char* sqlstate) {
    // calloc zeroes the record, so next is null, row is 0 and message is empty unless it is filled
    // below.
    auto* rec = static_cast<OA_ERRREC*>(std::calloc(1, sizeof(OA_ERRREC)));
    if (rec == nullptr)
        return nullptr;
    // The state is copied before anything else is set, so that a failed copy only has to free the
    // bare record.
    rec->sqlstate = CopyText(sqlstate != nullptr ? sqlstate : "");
    if (rec->sqlstate == nullptr) {
        std::free(rec);
        return nullptr;
    }
    rec->native = native;
    if (message != nullptr)
        std::snprintf(rec->message, sizeof rec->message, "%s", message);
    return rec;
}

OA_ERRREC* OA_ErrRecFromCode(int code) {
    return OA_ErrRecNew(0, oa_ErrMessage(code), oa_ErrState(code));
}

OA_ERRREC* OA_ErrRecFromSqlca(esql_sqlca* sqlca) {
    // Error code 0 means the client has no message left, which also ends OA_ErrFromSqlca's loop.
    if (sqlca->sqlcode == 0)
        return nullptr;
    // The SQLCA's state field is copied into a buffer one byte longer and terminated there, so it
    // is never read as a string in place.
    char state[sizeof sqlca->sqlstate + 1];
    std::memcpy(state, sqlca->sqlstate, sizeof sqlca->sqlstate);
    state[sizeof sqlca->sqlstate] = '\0';
    OA_ERRREC* rec = OA_ErrRecNew(sqlca->sqlcode, nullptr, state);
    if (rec != nullptr) {
        if (sqlca->sqlerrml <= 0)
            std::snprintf(rec->message, sizeof rec->message, "unknown progress error %ld",
                          static_cast<long>(sqlca->sqlcode));
        else
            SqlcaMessage(sqlca, rec->message, sizeof rec->message);
    }
    // Cleared even when no record could be made. A null record then makes the caller's append do
    // nothing.
    tpe_sqlc_clear(sqlca);
    return rec;
}

bool OA_ErrFromSqlca(OA_ERRLIST* list, esql_sqlca* sqlca) {
    if (list == nullptr)
        return false;
    // Emptied once, before the loop, so all messages of this SQLCA stay together on the list even
    // when keep is 0.
    PrepareForPost(list);
    bool rolledBack = false;
    // A record that cannot be made is dropped, but its message is still taken off the
    // client's queue so that the next one comes up.
    for (int i = 0; i < OA_SQLCA_MAX_MESSAGES && sqlca->sqlcode != 0; ++i) {
        // Read before OA_ErrRecFromSqlca, which clears the SQLCA and loses the code. Once true, it
        // stays true.
        rolledBack = rolledBack || sqlca->sqlcode == ESQL_ERR_ROLLED_BACK;
        OA_ErrAppend(list, OA_ErrRecFromSqlca(sqlca));
    }
    return rolledBack;
}

void OA_ErrRecFree(OA_ERRREC* rec) {
    if (rec == nullptr)
        return;
    std::free(rec->sqlstate);
    std::free(rec);
}

void OA_ErrAppend(OA_ERRLIST* list, OA_ERRREC* rec) {
    if (list == nullptr || rec == nullptr)
        return;
    // Cut so the appended record ends the list even if it was taken from another chain. Each
    // append walks the whole list.
    rec->next = nullptr;
    OA_ERRREC** tail = &list->head;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = rec;
}

void OA_ErrClear(OA_ERRLIST* list) {
    if (list == nullptr)
        return;
    OA_ERRREC* rec = list->head;
    // The head is detached first, so the list is already empty while its records are freed.
    list->head = nullptr;
    while (rec != nullptr) {
        OA_ERRREC* next = rec->next;
        OA_ErrRecFree(rec);
        rec = next;
    }
}

void OA_ErrPost(OA_ERRLIST* list, int code) {
    if (list == nullptr)
        return;
    // With keep 0, a list of three records becomes one record; with keep 1, it becomes four.
    PrepareForPost(list);
    OA_ErrAppend(list, OA_ErrRecFromCode(code));
}

void OA_ErrPostText(OA_ERRLIST* list, const char* message, const char* sqlstate) {
    if (list == nullptr)
        return;
    PrepareForPost(list);
    OA_ErrAppend(list, OA_ErrRecNew(0, message, sqlstate));
}

int OA_GetErrors(uint32_t handle, OA_ERRTEXTS* result) {
    OA_ERRLIST* list = oa_ErrListOf(handle);
    if (list == nullptr || result == nullptr)
        return ERR_INVALID_ARGUMENT_VALUE;
    int32_t count = 0;
    for (const OA_ERRREC* r = list->head; r != nullptr; r = r->next)
        count++;
    // Set before the empty check, so an empty list answers count 0, null arrays and a usable
    // release.
    result->count = 0;
    result->texts = nullptr;
    result->natives = nullptr;
    result->rows = nullptr;
    result->release = OA_ErrTextsFree;
    if (count == 0)
        return 0;

    // Build everything first: on no memory the list must stay as it was.
    OA_ERRTEXTS made{list->head->native, 0, nullptr, nullptr, OA_ErrTextsFree, nullptr};
    made.texts = static_cast<char**>(std::calloc(count, sizeof(char*)));
    made.natives = static_cast<int32_t*>(std::calloc(count, sizeof(int32_t)));
    bool ok = made.texts != nullptr && made.natives != nullptr;
    // The rows array is made only when some record names a row; otherwise it stays null.
    bool rows = false;
    for (const OA_ERRREC* r = list->head; r != nullptr; r = r->next)
        rows = rows || r->row != 0;
    if (ok && rows) {
        made.rows = static_cast<int32_t*>(std::calloc(count, sizeof(int32_t)));
        ok = made.rows != nullptr;
    }
    for (const OA_ERRREC* r = list->head; ok && r != nullptr; r = r->next) {
        const char* state = r->sqlstate != nullptr ? r->sqlstate : "";
        // An empty message still yields a text: the state and native code travel with it.
        int n = std::snprintf(nullptr, 0, kTextFormat, r->message, state);
        auto* text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (text == nullptr) {
            ok = false;
            break;
        }
        std::snprintf(text, static_cast<size_t>(n) + 1, kTextFormat, r->message, state);
        // The count grows only after a text is stored, so OA_ErrTextsFree frees exactly the texts
        // made if a later allocation fails.
        made.texts[made.count] = text;
        made.natives[made.count] = r->native;
        if (made.rows != nullptr)
            made.rows[made.count] = r->row;
        made.count++;
    }
    if (!ok) {
        OA_ErrTextsFree(&made);
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    *result = made;
    // The list is cleared only once the result is complete. The caller then owns the arrays.
    OA_ErrClear(list);
    return 0;
}

void OA_ErrTextsFree(OA_ERRTEXTS* result) {
    if (result == nullptr)
        return;
    // texts can be null when its calloc failed; the loop is then skipped.
    if (result->texts != nullptr)
        for (int32_t i = 0; i < result->count; ++i)
            std::free(result->texts[i]);
    std::free(result->texts);
    std::free(result->natives);
    std::free(result->rows);
    // Nulled so that a second call frees nothing twice.
    result->texts = nullptr;
    result->natives = nullptr;
    result->rows = nullptr;
    result->count = 0;
}

OA_ERRLIST* oa_ErrListOf(uint32_t handle) {
    // Tried in this order, so if a handle matched more than one kind, the statement's list would
    // win.
    if (OA_STMT* s = oa_FindStmt(handle))
        return &s->errors;
    if (OA_CONN* c = oa_FindConn(handle))
        return &c->errors;
    if (OA_SERVER* v = oa_FindServer(handle))
        return &v->errors;
    return nullptr;
}
