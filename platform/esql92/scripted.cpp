// The scripted back-end of the ESQL-92 client stand-in: answers every tpe_* call from the
// script of the living esql92::Script and records the call. One script at a time; its state is
// guarded by one lock, since the agent's tests may call from several threads.
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/esql92/esql92_script.h"
#include "platform/esql92/internal.h"

namespace esql::scripted {

namespace {

using Identity = std::array<unsigned char, ESQL_IDENTITY_SIZE>;

// One cursor set up through tpe_set_cursor, found again by its identity; number is its 1-based
// place in State::cursors and also the value its handle carries.
struct Cursor {
    int number = 0;
    Identity identity{};
    esql92::Result result;
    bool prepared = false;
    bool open = false;
    // Index into result.rows; open resets it to 0, and each fetch moves it past every row it
    // delivered.
    size_t next = 0;   // next row to deliver
    // Only kept from tpe_sqldeclare; nothing else here reads it.
    PRO_SQLDA* declared = nullptr;
};

// Everything one Script holds; every member is read and written under mu.
struct State {
    std::mutex mu;
    std::vector<std::string> calls;
    std::deque<esql92::Result> results;
    std::deque<int64_t> affected;
    // Keyed by the exported call's name; each entry is a queue of message lists, used one per call
    // in the order failNext added them.
    std::map<std::string, std::deque<std::vector<esql92::Message>>> failures;
    int level = 1;
    // Names are never removed, so a connection's number stays the same after disconnect, and
    // connecting the same name twice gives two numbers.
    std::vector<std::string> connections;   // names; handles are 1-based positions
    // 0 means no current connection, and then currentDb and currentTm answer null handles.
    int current = 0;
    // Held through unique_ptr so that the Cursor pointers taken by findCursor stay valid while the
    // vector grows.
    std::vector<std::unique_ptr<Cursor>> cursors;   // handle n is cursors[n - 1]
};

// Guards only installing and removing the state, not the calls, which take State::mu.
std::mutex g_installMu;
State* g_state = nullptr;

// Any tpe_* call routed here while no Script lives throws instead of answering.
State& state() {
    if (g_state == nullptr)
        throw std::logic_error("no esql92::Script is installed");
    return *g_state;
}

// A scripted failure of this call, if one is due; posts it and answers true.
bool scriptedFailure(State& s, const char* call, Outcome& o) {
    // The lookup is by the exported name, so "tpe_sqldescribe" and "tpe_sqldescribe_input" are
    // scripted apart.
    auto it = s.failures.find(call);
    if (it == s.failures.end() || it->second.empty())
        return false;
    // The failure is used up even though the call then does nothing else, so failNext twice for
    // one name fails the next two such calls.
    std::vector<esql92::Message> msgs = std::move(it->second.front());
    it->second.pop_front();
    for (const esql92::Message& m : msgs)
        o.fail(m.code, m.sqlstate.c_str(), m.text);
    // An empty message list still makes the call fail, with the library's general error, so
    // failNext(name, {}) is a plain failure.
    if (o.messages.empty())
        failWith(o, ESQL_ERR_GENERAL, "scripted failure");
    return true;
}

// Renders a null argument as "(null)" in the recorded line.
std::string text(const char* s) { return s ? std::string(s) : std::string("(null)"); }

// A handle carries the connection number above two tag bits: connection 2 gives database handle 9
// and TM handle 10, and cursor handles use tag 3, which findCursor checks.
ESQL_DBHDL dbHandle(int conn) { return reinterpret_cast<ESQL_DBHDL>(static_cast<uintptr_t>(conn) << 2 | 1); }
ESQL_TMHDL tmHandle(int conn) { return reinterpret_cast<ESQL_TMHDL>(static_cast<uintptr_t>(conn) << 2 | 2); }

Cursor* findCursor(State& s, ESQL_CURHDL h, Outcome& o) {
    auto v = reinterpret_cast<uintptr_t>(h);
    size_t n = v >> 2;
    // Only a value tagged 3 whose number names an existing cursor passes; cursor 2 is handle 11,
    // and 11 >> 2 gives back 2.
    if ((v & 3) != 3 || n == 0 || n > s.cursors.size()) {
        failWith(o, ESQL_ERR_CURSOR_HANDLE, "invalid cursor handle");
        return nullptr;
    }
    return s.cursors[n - 1].get();
}

// Takes the number straight from the handle without checking it, so even a bad handle is logged
// before findCursor refuses it.
std::string cursorLabel(ESQL_CURHDL h) { return "#" + std::to_string(reinterpret_cast<uintptr_t>(h) >> 2); }

// The parameter rows of an input SQLDA as text: " (1, 'a') (2, NULL)".
std::string renderParams(PRO_SQLDA* in) {
    if (in == nullptr)
        return "";
    std::string out;
    uint32_t cols = sqldaAllocated(in);
    const SqldaColumn* c = sqldaColumns(in);
    // sqldaRows is at least 1, so a parameter area always renders at least one row.
    for (uint32_t r = 0; r < sqldaRows(in); ++r) {
        out += r == 0 ? " (" : " (";
        for (uint32_t k = 0; k < cols; ++k) {
            Value v;
            std::string scratch;
            Outcome ignored;
            out += k ? ", " : "";
            // Reads each parameter through the same getValue the SQLite back-end uses; a value it
            // refuses is shown as "?" and its failure is dropped with ignored.
            out += getValue(c[k], r, k + 1, v, scratch, ignored) ? renderValue(v) : "?";
        }
        out += ")";
    }
    return out;
}

// Turns scripted columns into descriptions with their natural element lengths, the same way for
// describe and fetch.
std::vector<ColumnDesc> describe(const std::vector<esql92::Column>& cols) {
    std::vector<ColumnDesc> out;
    for (const esql92::Column& c : cols) {
        uint32_t precision = c.precision;
        // A text or binary column scripted without a length is described as length 1.
        if (precision == 0 && (c.type == ESQL_CHARACTER || c.type == ESQL_VARCHAR || c.type == ESQL_BINARY ||
                               c.type == ESQL_VARBINARY))
            precision = 1;
        // A NUMERIC without precision is described as NUMERIC(32, scale).
        if (precision == 0 && c.type == ESQL_NUMERIC)
            precision = 32;
        ColumnDesc d = describeType(c.type, precision, c.scale);
        d.name = c.name;
        d.nullable = c.nullable;
        d.updatable = c.updatable;
        out.push_back(std::move(d));
    }
    return out;
}

// Text and bytes are borrowed from the Cell, so the Value lives only as long as the scripted row
// does.
Value cellValue(const esql92::Cell& c) {
    switch (c.kind()) {
    case esql92::Cell::Int: return Value::integer(c.integer());
    case esql92::Cell::Real: return Value::real(c.real());
    case esql92::Cell::Text: return Value::text(c.text().data(), c.text().size());
    case esql92::Cell::Bytes: return Value::blob(c.text().data(), c.text().size());
    default: return Value::null();
    }
}

// Every call: lock, record, then the scripted failure if one is due.
#define BEGIN_CALL(name, line)                    \
    State& s = state();                           \
    std::lock_guard<std::mutex> lock(s.mu);       \
    s.calls.push_back(line);                      \
    if (scriptedFailure(s, name, o))              \
        return;

// A successful connect always becomes the current connection; connecting "a" then "b" makes "b"
// number 2 and current.
void connect(const char* target, const char* name, const char* user, const char* password, Outcome& o) {
    BEGIN_CALL("tpe_sqlconnect",
               "tpe_sqlconnect " + text(target) + " " + text(name) + " " + text(user) + " " + text(password));
    s.connections.push_back(text(name));
    s.current = static_cast<int>(s.connections.size());
}

ESQL_DBHDL currentDb() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.calls.push_back("tpe_get_curdbhdl");
    // These getters record the call but cannot be scripted to fail, since they carry no Outcome.
    return s.current ? dbHandle(s.current) : nullptr;
}

ESQL_TMHDL currentTm() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.calls.push_back("tpe_get_curtmhdl");
    return s.current ? tmHandle(s.current) : nullptr;
}

void disconnect(int scope, const char* name, Outcome& o) {
    BEGIN_CALL("tpe_sql_disconnect", "tpe_sql_disconnect " + std::to_string(scope) + " " + text(name));
    // Clears the current connection only for the current scope or when the name is the current
    // one's; a non-current name changes nothing and does not fail.
    if (scope == ESQL_DISCONNECT_CURRENT ||
        (s.current && name && s.connections[static_cast<size_t>(s.current - 1)] == name))
        s.current = 0;
}

void setConnection(const char* name, Outcome& o) {
    BEGIN_CALL("tpe_sql_setconnection", "tpe_sql_setconnection " + text(name));
    // An unknown name leaves the current connection as it was without failing; with duplicate
    // names the last match wins.
    for (size_t k = 0; k < s.connections.size(); ++k)
        if (name && s.connections[k] == name)
            s.current = static_cast<int>(k + 1);
}

// Transaction calls only record and honour scripted failures; the TM handle is ignored.
void endTrans(ESQL_TMHDL, Outcome& o) { BEGIN_CALL("tpe_tm_end_trans", "tpe_tm_end_trans"); }
void markAbort(ESQL_TMHDL, Outcome& o) { BEGIN_CALL("tpe_tm_mark_abort", "tpe_tm_mark_abort"); }

void setLevel(int level, Outcome& o) {
    BEGIN_CALL("tpe_tm_set_level", "tpe_tm_set_level " + std::to_string(level));
    s.level = level;
}

// Answers the level set by setLevel or tpe_tm_set_level; it starts at 1.
int getLevel() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.calls.push_back("tpe_tm_get_level");
    return s.level;
}

void setCursor(ESQL_TMHDL, ESQL_DBHDL, ESQL_CURHDL* out, const unsigned char* identity, int kind,
               const char* sql, Outcome& o) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Reads exactly ESQL_IDENTITY_SIZE bytes from identity.
    Identity id;
    std::memcpy(id.data(), identity, id.size());
    Cursor* k = nullptr;
    for (auto& c : s.cursors)
        if (c->identity == id)
            k = c.get();
    // A known identity keeps its number; a new one takes the next number, which the log line shows
    // even when a scripted failure then keeps the cursor from being made.
    int number = k ? k->number : static_cast<int>(s.cursors.size()) + 1;
    static const char hex[] = "0123456789abcdef";
    std::string idText;
    for (unsigned char b : id) {
        idText += hex[b >> 4];
        idText += hex[b & 15];
    }
    // Recorded before the failure check, as in BEGIN_CALL, so failed set-ups also appear in
    // calls().
    s.calls.push_back("tpe_set_cursor #" + std::to_string(number) + " " + idText + " " + std::to_string(kind) +
                      " " + text(sql));
    if (scriptedFailure(s, "tpe_set_cursor", o))
        return;
    if (!k) {
        s.cursors.push_back(std::make_unique<Cursor>());
        k = s.cursors.back().get();
        k->number = number;
        k->identity = id;
    }
    // Setting up a cursor again drops its prepared and open state; its result stays until the next
    // prepare replaces it.
    k->prepared = false;
    k->open = false;
    *out = reinterpret_cast<ESQL_CURHDL>(static_cast<uintptr_t>(number) << 2 | 3);
}

void setCursorName(ESQL_CURHDL cursor, const char* name, Outcome& o) {
    BEGIN_CALL("tpe_set_cursorname", "tpe_set_cursorname " + cursorLabel(cursor) + " " + text(name));
    // Only checks the handle; the name itself is kept nowhere.
    findCursor(s, cursor, o);
}

void prepare(ESQL_TMHDL, ESQL_DBHDL, ESQL_CURHDL cursor, Outcome& o) {
    BEGIN_CALL("tpe_sqlprepare", "tpe_sqlprepare " + cursorLabel(cursor));
    Cursor* k = findCursor(s, cursor, o);
    if (!k)
        return;
    // With no result left the cursor gets an empty one: no columns, rows or params.
    k->result = esql92::Result{};
    if (!s.results.empty()) {
        k->result = std::move(s.results.front());
        s.results.pop_front();
    }
    // Preparing again also closes the cursor, so a following open succeeds.
    k->prepared = true;
    k->open = false;
}

void describeCall(ESQL_TMHDL, ESQL_DBHDL, ESQL_CURHDL cursor, PRO_SQLDA* sqlda, bool input, Outcome& o) {
    BEGIN_CALL(input ? "tpe_sqldescribe_input" : "tpe_sqldescribe",
               std::string(input ? "tpe_sqldescribe_input " : "tpe_sqldescribe ") + cursorLabel(cursor));
    Cursor* k = findCursor(s, cursor, o);
    if (!k)
        return;
    if (!k->prepared) {
        failWith(o, ESQL_ERR_SEQUENCE, "describe of a cursor that is not prepared");
        return;
    }
    // Describe answers from the cursor's result each time, so describing twice gives the same
    // description.
    fillSqlda(sqlda, describe(input ? k->result.params : k->result.columns));
}

void declare(ESQL_TMHDL, ESQL_DBHDL, ESQL_CURHDL cursor, PRO_SQLDA* in, Outcome& o) {
    BEGIN_CALL("tpe_sqldeclare", "tpe_sqldeclare " + cursorLabel(cursor) + renderParams(in));
    // Records the parameter rows but has no other effect beyond remembering the SQLDA.
    if (Cursor* k = findCursor(s, cursor, o))
        k->declared = in;
}

void open(ESQL_TMHDL, ESQL_DBHDL, ESQL_CURHDL cursor, PRO_SQLDA* in, Outcome& o) {
    BEGIN_CALL("tpe_sqlopen", "tpe_sqlopen " + cursorLabel(cursor) + renderParams(in));
    Cursor* k = findCursor(s, cursor, o);
    if (!k)
        return;
    if (!k->prepared) {
        failWith(o, ESQL_ERR_SEQUENCE, "open of a cursor that is not prepared");
        return;
    }
    // A second open without a close fails; close, or a new prepare or set-up, allows it again.
    if (k->open) {
        failWith(o, ESQL_ERR_CURSOR_STATE, "the cursor is already open");
        return;
    }
    k->open = true;
    k->next = 0;
}

void execute(ESQL_TMHDL, ESQL_DBHDL, ESQL_CURHDL cursor, PRO_SQLDA* in, Outcome& o) {
    BEGIN_CALL("tpe_sqlexecute", "tpe_sqlexecute " + cursorLabel(cursor) + renderParams(in));
    Cursor* k = findCursor(s, cursor, o);
    if (!k)
        return;
    if (!k->prepared) {
        failWith(o, ESQL_ERR_SEQUENCE, "execute of a cursor that is not prepared");
        return;
    }
    // Affected counts are consumed by every successful execute on any cursor, in scripted order;
    // none left leaves o.rows at 0.
    if (!s.affected.empty()) {
        o.rows = s.affected.front();
        s.affected.pop_front();
    }
}

void fetch(ESQL_TMHDL, ESQL_DBHDL, ESQL_CURHDL cursor, PRO_SQLDA* out, Outcome& o) {
    BEGIN_CALL("tpe_sqlfetch", "tpe_sqlfetch " + cursorLabel(cursor) + " " + std::to_string(sqldaRows(out)));
    Cursor* k = findCursor(s, cursor, o);
    if (!k)
        return;
    if (!k->open) {
        failWith(o, ESQL_ERR_CURSOR_STATE, "fetch from a cursor that is not open");
        return;
    }
    // The described type of each column becomes OutColumn::valueType, so a NUMERIC bound as text
    // gets its decimal text at its scale.
    std::vector<ColumnDesc> desc = describe(k->result.columns);
    // A SQLDA with more columns than the result is accepted; the extra columns are left untouched.
    if (sqldaAllocated(out) < desc.size()) {
        failWith(o, ESQL_ERR_BINDING, "the SQLDA holds fewer columns than the result");
        return;
    }
    const SqldaColumn* sc = sqldaColumns(out);
    std::vector<OutColumn> cols;
    for (size_t i = 0; i < desc.size(); ++i) {
        // Every binding is checked before any row is written, so a bad binding writes nothing and
        // leaves the cursor's position as it was.
        cols.push_back(OutColumn{sc[i].type, sc[i].precision, sc[i].scale, sc[i].length,
                                 static_cast<char*>(sc[i].data), sc[i].indicator, desc[i].type});
        if (!checkOutColumn(cols.back(), static_cast<uint32_t>(i + 1), o))
            return;
    }
    // want is the row count of the SQLDA; a block fetch of 5 over 3 remaining rows delivers 3.
    size_t want = sqldaRows(out), row = 0;
    bool truncated = false;
    const std::vector<esql92::Row>& rows = k->result.rows;
    for (; row < want && k->next < rows.size(); ++row, ++k->next) {
        const esql92::Row& r = rows[k->next];
        for (size_t i = 0; i < cols.size(); ++i) {
            // A row shorter than the result reads its missing cells as NULL; cells beyond the
            // columns are ignored.
            Value v = i < r.size() ? cellValue(r[i]) : Value::null();
            // On a conversion failure o.rows counts only the complete rows before it, and next
            // still points at the failing row, so the next fetch starts there again.
            if (!putValue(v, cols[i], row, truncated, o)) {
                o.rows = static_cast<int64_t>(row);
                return;
            }
        }
    }
    o.rows = static_cast<int64_t>(row);
    o.truncated = truncated;
    // End of rows answers 100 together with what the block delivered: with 3 rows scripted,
    // fetches of 2 then 2 give 2 rows and code 0, then 1 row and code 100.
    if (k->next >= rows.size())
        o.code = ESQL_NOT_FOUND;
}

void close(ESQL_TMHDL, ESQL_DBHDL, ESQL_CURHDL cursor, Outcome& o) {
    BEGIN_CALL("tpe_sqlclose", "tpe_sqlclose " + cursorLabel(cursor));
    // Closing a cursor that is not open is accepted.
    if (Cursor* k = findCursor(s, cursor, o))
        k->open = false;
}

void setCodePage(const char* name, Outcome& o) {
    BEGIN_CALL("tpe_set_client_codepage", "tpe_set_client_codepage " + text(name));
}

void createDatabase(const char* target, Outcome& o) {
    BEGIN_CALL("tpe_create_database", "tpe_create_database " + text(target));
}

void interrupt(ESQL_DBHDL db, int stop, Outcome& o) {
    // Logs the connection number taken from the handle's bits above the tag; a null handle shows
    // as 0.
    BEGIN_CALL("tpe_sql_interrupt",
               "tpe_sql_interrupt " + std::to_string(reinterpret_cast<uintptr_t>(db) >> 2) + " " + std::to_string(stop));
}

void setDeadline(ESQL_DBHDL db, uint32_t milliseconds, Outcome& o) {
    BEGIN_CALL("tpe_set_deadline", "tpe_set_deadline " + std::to_string(reinterpret_cast<uintptr_t>(db) >> 2) + " " +
                                       std::to_string(milliseconds));
}

void setWaitLimit(ESQL_DBHDL db, uint32_t milliseconds, Outcome& o) {
    BEGIN_CALL("tpe_set_wait_limit", "tpe_set_wait_limit " + std::to_string(reinterpret_cast<uintptr_t>(db) >> 2) +
                                         " " + std::to_string(milliseconds));
}

// No Outcome is passed, so this call cannot be scripted to fail.
void setConnectTimeout(uint32_t milliseconds) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.calls.push_back("tpe_set_connect_timeout " + std::to_string(milliseconds));
}

void setStatementMemory(int megabytes, Outcome& o) {
    BEGIN_CALL("tpe_set_statement_memory", "tpe_set_statement_memory " + std::to_string(megabytes));
}

#undef BEGIN_CALL

// Slot order must match the fields of Backend, since the table is initialised by position.
const Backend kScripted = {
    "scripted", connect, currentDb, currentTm, disconnect, setConnection, endTrans, markAbort, setLevel,
    getLevel, setCursor, setCursorName, prepare, describeCall, declare, open, execute, fetch, close, setCodePage,
    createDatabase, interrupt, setDeadline, setWaitLimit, setConnectTimeout, setStatementMemory,
};

}  // namespace

}  // namespace esql::scripted

namespace esql92 {

using esql::scripted::g_installMu;
using esql::scripted::g_state;
using esql::scripted::State;

// A second Script while one lives throws before anything is installed.
Script::Script() {
    std::lock_guard<std::mutex> lock(g_installMu);
    if (g_state != nullptr)
        throw std::logic_error("an esql92::Script is already installed");
    g_state = new State;
    esql::installBackend(&esql::scripted::kScripted);
}

// The SQLite back-end is put back before the state is freed, so calls made afterwards go to
// SQLite.
Script::~Script() {
    std::lock_guard<std::mutex> lock(g_installMu);
    esql::installBackend(nullptr);
    delete g_state;
    g_state = nullptr;
}

void Script::addResult(Result result) {
    // These setters dereference the state directly, so they are only for use while this Script is
    // installed.
    std::lock_guard<std::mutex> lock(g_state->mu);
    g_state->results.push_back(std::move(result));
}

void Script::addAffected(int64_t rows) {
    std::lock_guard<std::mutex> lock(g_state->mu);
    g_state->affected.push_back(rows);
}

void Script::failNext(const std::string& call, std::vector<Message> messages) {
    std::lock_guard<std::mutex> lock(g_state->mu);
    g_state->failures[call].push_back(std::move(messages));
}

void Script::setLevel(int level) {
    std::lock_guard<std::mutex> lock(g_state->mu);
    g_state->level = level;
}

// The vector lives in the state, so the reference is valid only while this Script lives and grows
// as calls are recorded.
const std::vector<std::string>& Script::calls() const { return g_state->calls; }

std::vector<std::string> Script::takeCalls() {
    std::lock_guard<std::mutex> lock(g_state->mu);
    std::vector<std::string> out;
    // Swapping leaves an empty log, so later lines start fresh.
    out.swap(g_state->calls);
    return out;
}

}  // namespace esql92
