// What an application's statement may ask of the SQLite engine: the server's SQL, decided by
// what is allowed, and nothing else. Refused, each with 42000 "<what> is not part of this
// server's SQL":
// - a statement that is not one of the server's forms (vetText): PRAGMA, ATTACH, DETACH,
//   VACUUM, ANALYZE, REINDEX, EXPLAIN, REPLACE, VALUES, the transaction statements, CREATE
//   TEMP or VIRTUAL ...; and SQLite's own clauses (INSERT OR ..., ON CONFLICT, RETURNING,
//   ORDER BY or LIMIT on UPDATE and DELETE, WITHOUT ROWID, STRICT, AUTOINCREMENT, INDEXED BY,
//   GLOB, REGEXP, MATCH, ISNULL, NOTNULL, the schemas temp and main, MIN and MAX of several
//   arguments);
// - any name that starts with sqlite_ or pragma_ in the statement's text: the engine's
//   tables, its eponymous pragma_* tables, and no object of the application may take one;
// - a function that is not in kFunctions, the one list of what an application may call;
// - what a view or trigger reads of the engine's tables or pragma_* tables, a write to the
//   system catalog (SYSPROGRESS, read only to users) or to a table made WITHOUT ROWID by
//   another tool (read, never written).
//
// How: the text's tokens decide the statement's form and its clauses before SQLite sees it;
// SQLite's authorizer then allows each action of the compile by that form alone, so no answer
// depends on the order in which SQLite asks (the forms relied on are pinned by a test). It
// vets only while the back-end marks an application's statement (ApplicationSql, around its
// compile and each of its steps) and for any view or trigger; the back-end's own SQL
// (connect-time pragmas, the catalog, the schema version, the stored forms of defaults) runs
// unmarked and reads the schema through PRAGMA statements and sqlite_schema, which no object
// of a user can shadow. SQLite edits its own schema table on behalf of CREATE, ALTER and
// DROP, and runs statements of its own for ALTER TABLE (printf, glob, sqlite_rename_*,
// pragma_quick_check): those are allowed while the form is DDL, or ALTER TABLE, alone; the
// steps of ALTER TABLE, which run pragma_quick_check, go unmarked.
//
// The marking also sets the connection's limits of depth for the calling thread's stack, and
// the authorizer refuses a compile that would leave less stack than they count on
// (sqlite_stack.cpp).
//
// Besides, the connection is locked down where the engine has switches (lockDown): defensive
// mode, no FTS3 tokenizer pointers, an untrusted schema (views, triggers and checks call only
// functions registered innocuous), no virtual-table modules, every function the engine has
// that kFunctions does not keep replaced by a refusal (a DEFAULT or CHECK calls them
// unasked), and no database attached beyond the catalog.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

namespace {

constexpr char kNotServerSql[] = " is not part of this server's SQL";
// The private database of the system catalog (attachCatalog).
constexpr char kCatalogSchema[] = "SYSPROGRESS";

bool startsWithNoCase(std::string_view s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

bool sameNoCase(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// SQLite reserves every name that starts with "sqlite_" for its own tables, and makes a
// pragma_* table of any name no schema object has taken.
bool engineTable(const char* name) { return name != nullptr && startsWithNoCase(name, "sqlite_"); }
bool pragmaTable(const char* name) { return name != nullptr && startsWithNoCase(name, "pragma_"); }

bool catalogSchema(const char* schema) { return sameNoCase(schema, kCatalogSchema); }

// Who may call a function of kFunctions.
enum class Caller : uint8_t {
    Application,   // any statement of an application, view or trigger
    Definition,    // the column checks the server writes at CREATE and ALTER TABLE
    Engine,        // SQLite's own statements for ALTER TABLE, while one compiles
};

struct Callable {
    const char* name;
    int args;   // -2: every arity
    Caller caller;
};

constexpr int kAnyArity = -2;

// The one list of the functions an application's SQL may reach; every other function the
// engine has is refused when a statement compiles and replaced by a refusal at connect
// (lockDown), an Engine one excepted (SQLite's own statements for ALTER TABLE call SQLite's
// functions by name, whatever the connection registered).
constexpr Callable kFunctions[] = {
    // The server's own (sqlite_functions.cpp), its exact numerics (sqlite_decimal.cpp) and
    // the stored forms its rewrites emit.
    {"sysdate", kAnyArity, Caller::Application}, {"curdate", kAnyArity, Caller::Application},
    {"systime", kAnyArity, Caller::Application}, {"curtime", kAnyArity, Caller::Application},
    {"systimestamp", kAnyArity, Caller::Application}, {"now", kAnyArity, Caller::Application},
    {"year", kAnyArity, Caller::Application}, {"month", kAnyArity, Caller::Application},
    {"dayofmonth", kAnyArity, Caller::Application}, {"dayofweek", kAnyArity, Caller::Application},
    {"dayofyear", kAnyArity, Caller::Application}, {"week", kAnyArity, Caller::Application},
    {"quarter", kAnyArity, Caller::Application}, {"hour", kAnyArity, Caller::Application},
    {"minute", kAnyArity, Caller::Application}, {"second", kAnyArity, Caller::Application},
    {"dayname", kAnyArity, Caller::Application}, {"monthname", kAnyArity, Caller::Application},
    {"ucase", kAnyArity, Caller::Application}, {"lcase", kAnyArity, Caller::Application},
    {"esql_left", kAnyArity, Caller::Application}, {"esql_right", kAnyArity, Caller::Application},
    {"esql_insert", kAnyArity, Caller::Application}, {"repeat", kAnyArity, Caller::Application},
    {"concat", kAnyArity, Caller::Application}, {"ascii", kAnyArity, Caller::Application},
    {"locate", kAnyArity, Caller::Application}, {"rand", kAnyArity, Caller::Application},
    {"decode", kAnyArity, Caller::Application}, {"db_name", kAnyArity, Caller::Application},
    {"user", kAnyArity, Caller::Application},
    {"esql_number", kAnyArity, Caller::Application}, {"esql_binary", kAnyArity, Caller::Application},
    {"esql_real", kAnyArity, Caller::Application}, {kIntegerForm, kAnyArity, Caller::Application},
    {kBitForm, kAnyArity, Caller::Application}, {kCastOperand, kAnyArity, Caller::Application},
    {"esql_date", kAnyArity, Caller::Application}, {"esql_time", kAnyArity, Caller::Application},
    {"esql_timestamp", kAnyArity, Caller::Application}, {kBinaryWritten, kAnyArity, Caller::Application},
    {kDateWritten, kAnyArity, Caller::Application}, {kTimeWritten, kAnyArity, Caller::Application},
    {kTimestampWritten, kAnyArity, Caller::Application}, {"esql_mark", kAnyArity, Caller::Application},
    {kDateFormed, kAnyArity, Caller::Application}, {kTimeFormed, kAnyArity, Caller::Application},
    {kTimestampFormed, kAnyArity, Caller::Application}, {kRealFormed, kAnyArity, Caller::Application},
    {kIntegerFormed, kAnyArity, Caller::Application}, {kNumericFormed, kAnyArity, Caller::Application},
    {"esql_numeric_check", kAnyArity, Caller::Application}, {"esql_numeric", kAnyArity, Caller::Application},
    {kExactLiteral, kAnyArity, Caller::Application}, {kExactReal, kAnyArity, Caller::Application},
    {kNumericWritten, kAnyArity, Caller::Application},
    {"esql_add", kAnyArity, Caller::Application}, {"esql_sub", kAnyArity, Caller::Application},
    {"esql_mul", kAnyArity, Caller::Application}, {"esql_div", kAnyArity, Caller::Application},
    {"esql_neg", kAnyArity, Caller::Application}, {"esql_cast_numeric", kAnyArity, Caller::Application},
    // The aggregates (SUM and AVG are the server's own, above); MIN and MAX of one argument
    // only: SQLite's forms of several are scalar functions Progress does not have.
    {"count", kAnyArity, Caller::Application}, {"sum", kAnyArity, Caller::Application},
    {"avg", kAnyArity, Caller::Application}, {"min", 1, Caller::Application}, {"max", 1, Caller::Application},
    // SQLite's functions that are Progress functions of the same name and meaning, the escape
    // translation's targets among them (oa_sqltext), and LIKE, which SQLite runs as a function.
    {"abs", kAnyArity, Caller::Application}, {"acos", kAnyArity, Caller::Application},
    {"asin", kAnyArity, Caller::Application}, {"atan", kAnyArity, Caller::Application},
    {"atan2", kAnyArity, Caller::Application}, {"ceiling", kAnyArity, Caller::Application},
    {"cos", kAnyArity, Caller::Application}, {"degrees", kAnyArity, Caller::Application},
    {"exp", kAnyArity, Caller::Application}, {"floor", kAnyArity, Caller::Application},
    {"log10", kAnyArity, Caller::Application}, {"mod", kAnyArity, Caller::Application},
    {"pi", kAnyArity, Caller::Application}, {"power", kAnyArity, Caller::Application},
    {"radians", kAnyArity, Caller::Application}, {"round", kAnyArity, Caller::Application},
    {"sign", kAnyArity, Caller::Application}, {"sin", kAnyArity, Caller::Application},
    {"sqrt", kAnyArity, Caller::Application}, {"tan", kAnyArity, Caller::Application},
    {"char", kAnyArity, Caller::Application}, {"coalesce", kAnyArity, Caller::Application},
    {"ifnull", kAnyArity, Caller::Application}, {"nullif", kAnyArity, Caller::Application},
    {"instr", kAnyArity, Caller::Application}, {"length", kAnyArity, Caller::Application},
    {"lower", kAnyArity, Caller::Application}, {"upper", kAnyArity, Caller::Application},
    {"ltrim", kAnyArity, Caller::Application}, {"rtrim", kAnyArity, Caller::Application},
    {"replace", kAnyArity, Caller::Application}, {"substr", kAnyArity, Caller::Application},
    {"like", kAnyArity, Caller::Application},
    // The column checks the server writes test a value's kind; the checks of files made
    // before keep calling it.
    {"typeof", kAnyArity, Caller::Definition},
    // SQLite's own statements for ALTER TABLE.
    {"printf", kAnyArity, Caller::Engine}, {"glob", kAnyArity, Caller::Engine},
    {"sqlite_rename_column", kAnyArity, Caller::Engine}, {"sqlite_rename_table", kAnyArity, Caller::Engine},
    {"sqlite_rename_test", kAnyArity, Caller::Engine}, {"sqlite_rename_quotefix", kAnyArity, Caller::Engine},
    {"sqlite_drop_column", kAnyArity, Caller::Engine},
};

const Callable* callable(const char* name, int args) {
    if (name == nullptr)
        return nullptr;
    for (const Callable& f : kFunctions)
        if (strcasecmp(name, f.name) == 0 && (f.args == kAnyArity || args == kAnyArity || f.args == args))
            return &f;
    return nullptr;
}

// Whether lockDown keeps the engine's function: the application's and the definitions'
// functions, and SQLite's internal ones for ALTER TABLE, which it calls by its own look-up.
// printf and glob go: SQLite's own statements find its built-ins first.
bool keptAtConnect(const char* name) {
    // Every arity of a name the list has stays: SQLite looks among its built-ins only when the
    // connection has no function of the name, whatever its arity (MIN and MAX of several
    // arguments are refused in the text).
    const Callable* f = callable(name, kAnyArity);
    return f != nullptr && (f->caller != Caller::Engine || startsWithNoCase(name, "sqlite_"));
}

bool ddl(StatementForm f) {
    switch (f) {
    case StatementForm::CreateTable: case StatementForm::CreateView: case StatementForm::CreateIndex:
    case StatementForm::CreateTrigger: case StatementForm::Drop: case StatementForm::AlterTable:
        return true;
    default:
        return false;
    }
}

std::string text(const char* s) { return s ? s : ""; }

int refuse(Vetting& v, const std::string& what) {
    if (v.refused.empty())
        v.refused = what + kNotServerSql;
    return SQLITE_DENY;
}

// A function call: allowed by kFunctions for the caller the statement's form makes.
int vetFunction(Vetting& v, StatementForm form, const char* name, const char* inner) {
    const Callable* f = callable(name, kAnyArity);
    const bool ok = f != nullptr &&
                    (f->caller == Caller::Application ||
                     (f->caller == Caller::Definition &&
                      (form == StatementForm::CreateTable || form == StatementForm::AlterTable)) ||
                     (f->caller == Caller::Engine && form == StatementForm::AlterTable && inner == nullptr));
    return ok ? SQLITE_OK : refuse(v, "function " + text(name));
}

// An action that creates, drops or alters a schema object: the schema, the object's own
// name (null for a drop or ALTER) and the table it concerns.
bool schemaChange(int action, const char* a1, const char* a2, const char* db, const char*& schema,
                  const char*& name, const char*& table) {
    switch (action) {
    case SQLITE_CREATE_TABLE: case SQLITE_CREATE_TEMP_TABLE: case SQLITE_CREATE_VIEW: case SQLITE_CREATE_TEMP_VIEW:
        schema = db;
        name = table = a1;
        return true;
    case SQLITE_DROP_TABLE: case SQLITE_DROP_TEMP_TABLE: case SQLITE_DROP_VIEW: case SQLITE_DROP_TEMP_VIEW:
        schema = db;
        table = a1;
        return true;
    case SQLITE_CREATE_INDEX: case SQLITE_CREATE_TEMP_INDEX: case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
        schema = db;
        name = a1;
        table = a2;
        return true;
    case SQLITE_DROP_INDEX: case SQLITE_DROP_TEMP_INDEX: case SQLITE_DROP_TRIGGER: case SQLITE_DROP_TEMP_TRIGGER:
        schema = db;
        table = a2;
        return true;
    case SQLITE_ALTER_TABLE:   // the schema comes first here
        schema = a1;
        table = a2;
        return true;
    default:
        return false;
    }
}

// A read or a write of a table. `inner` names the view, trigger or common table expression
// whose query the action belongs to; null for the statement's own text, and for the
// statements SQLite runs on its own behalf within it (the edits of its schema table).
int vetTable(Vetting& v, StatementForm form, int action, const char* table, const char* schema, const char* inner) {
    // The statement's own text names neither (vetText): with no inner query, SQLite edits its
    // schema table for a DDL statement, or reads pragma_quick_check for ALTER TABLE.
    if (engineTable(table)) {
        if (inner == nullptr && ddl(form))
            return SQLITE_OK;
        return refuse(v, "table " + text(table));
    }
    if (pragmaTable(table)) {
        if (inner == nullptr && form == StatementForm::AlterTable && sameNoCase(table, "pragma_quick_check"))
            return SQLITE_OK;
        return refuse(v, "table " + text(table));
    }
    if (action != SQLITE_READ && catalogSchema(schema))
        return refuse(v, "a write to the system catalog table " + text(table));
    if ((action == SQLITE_INSERT || action == SQLITE_UPDATE) && table != nullptr && v.compiling) {
        std::pair<std::string, std::string> t{text(schema), table};
        if (std::find(v.written.begin(), v.written.end(), t) == v.written.end())
            v.written.push_back(std::move(t));
    }
    return SQLITE_OK;
}

// SQLite's authorizer (arg: the connection's Vetting).
int vet(void* arg, int action, const char* a1, const char* a2, const char* db, const char* inner) {
    Vetting& v = *static_cast<Vetting*>(arg);
    // A view's or a trigger's query is the application's whichever statement meets it: the
    // back-end's own rewrite of a row fires the table's triggers.
    if (!v.application && inner == nullptr)
        return SQLITE_OK;
    // Outside an application's statement only a view's or trigger's query is asked about: it
    // may do what any query may.
    const StatementForm form = v.application ? v.form : StatementForm::Query;
    if (form == StatementForm::None)
        return refuse(v, "a statement of this form");
    // SQLite asks at every query it compiles and every column it reads, so a nesting of
    // queries the statement's limits do not see (compound queries inside nested ones, views
    // reading views) stops here before it overruns the thread's stack.
    if (stackLeft() < v.limits.floor) {
        if (v.refused.empty()) {
            v.refused = nestedTooDeep(v.limits.nesting);
            v.tooDeepIn = text(inner);
        }
        return SQLITE_DENY;
    }
    const char* schema = nullptr;
    const char* name = nullptr;
    const char* table = nullptr;
    if (schemaChange(action, a1, a2, db, schema, name, table)) {
        if (!ddl(form))
            return refuse(v, "a change of the schema");
        if (catalogSchema(schema))
            return refuse(v, "a write to the system catalog table " + text(table));
        // SQLite names the indexes of UNIQUE and PRIMARY KEY constraints itself; the text
        // names none of its names (vetText).
        const bool autoIndex = (action == SQLITE_CREATE_INDEX || action == SQLITE_CREATE_TEMP_INDEX) &&
                               name != nullptr && startsWithNoCase(name, "sqlite_autoindex_");
        if ((engineTable(name) && !autoIndex) || pragmaTable(name))
            return refuse(v, "the name " + text(name));
        if (engineTable(table) || pragmaTable(table))
            return refuse(v, "table " + text(table));
        return SQLITE_OK;
    }
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        return vetTable(v, form, action, a1, db, inner);
    case SQLITE_FUNCTION:
        return vetFunction(v, form, a2, inner);
    case SQLITE_REINDEX:
        // CREATE INDEX builds its index by this action.
        return form == StatementForm::CreateIndex ? SQLITE_OK : refuse(v, "REINDEX");
    case SQLITE_PRAGMA: return refuse(v, "PRAGMA " + text(a1));
    case SQLITE_ATTACH: return refuse(v, "ATTACH");
    case SQLITE_DETACH: return refuse(v, "DETACH");
    case SQLITE_ANALYZE: return refuse(v, "ANALYZE");
    case SQLITE_TRANSACTION: return refuse(v, "a transaction statement");
    case SQLITE_SAVEPOINT: return refuse(v, "SAVEPOINT");
    case SQLITE_CREATE_VTABLE: return refuse(v, "CREATE VIRTUAL TABLE");
    case SQLITE_DROP_VTABLE: return refuse(v, "virtual table " + text(a1));
    default:
        // An action this back-end does not know (a newer SQLite's) is not the server's SQL.
        return refuse(v, "the engine's action " + std::to_string(action));
    }
}

// What stands in for each function the engine has and kFunctions does not keep (lockDown):
// SQLite calls the functions of a column's DEFAULT and CHECK without asking the authorizer.
void fnRefused(sqlite3_context* ctx, int, sqlite3_value**) {
    const std::string msg = std::string("[42000] function ") + static_cast<const char*>(sqlite3_user_data(ctx)) +
                            kNotServerSql;
    sqlite3_result_error(ctx, msg.c_str(), -1);
}

// Whether the table was made WITHOUT ROWID (by another tool: the server refuses the clause):
// 1 when it was, 0 when not, -1 when the look-up failed (its message in error). Runs
// outside the authorizer, after the compile.
int withoutRowid(sqlite3* db, const std::string& schema, const std::string& table, std::string& error) {
    const std::string prefix = schema.empty() ? std::string() : quoteName(schema) + ".";
    // A table (a view written through its triggers has no rowid either) without one.
    const std::string isTable = "SELECT 1 FROM " + prefix + "sqlite_schema WHERE type = 'table' AND name = ?1";
    const std::string rowid = "SELECT rowid FROM " + prefix + quoteName(table);
    sqlite3_stmt* s = nullptr;
    int rc = postStepFails(PostStep::RowidLookup) ? SQLITE_IOERR : sqlite3_prepare_v2(db, isTable.c_str(), -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_STATIC);
        rc = sqlite3_step(s);
    }
    const bool found = rc == SQLITE_ROW;
    if (!found && rc != SQLITE_DONE)
        error = rc == SQLITE_IOERR && s == nullptr ? std::string("disk I/O error (test)") : sqlite3_errmsg(db);
    sqlite3_finalize(s);
    if (!found)
        return rc == SQLITE_DONE ? 0 : -1;
    s = nullptr;
    rc = sqlite3_prepare_v2(db, rowid.c_str(), -1, &s, nullptr);
    sqlite3_finalize(s);
    return rc != SQLITE_OK ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// The statement's text.

struct Words {
    std::string_view sql;
    const std::vector<Token>& t;
    bool is(size_t i, const char* upper) const { return i < t.size() && isWord(sql, t[i], upper); }
    bool punct(size_t i, char c) const {
        return i < t.size() && t[i].kind == Token::Punct && t[i].len == 1 && sql[t[i].pos] == c;
    }
    std::string upper(size_t i) const {
        std::string w(sql.substr(t[i].pos, t[i].len));
        for (char& ch : w)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return w;
    }
};

std::string notOurs(const std::string& what) { return what + kNotServerSql; }

// Whether the name at token i stands where a table's does (after FROM, JOIN, a comma, a
// schema, or the words that name the object of a DDL or write).
bool tablePlace(const Words& w, size_t i) {
    if (i == 0)
        return false;
    if (w.punct(i - 1, '.') || w.punct(i - 1, ','))
        return true;
    for (const char* word : {"FROM", "JOIN", "TABLE", "VIEW", "INDEX", "TRIGGER", "INTO", "ON", "TO", "UPDATE"})
        if (w.is(i - 1, word))
            return true;
    return false;
}

// The form of the statement from its first words; None with the refusal's message.
StatementForm formOf(const Words& w, std::string& refused) {
    const auto& t = w.t;
    // A query expression may open with parentheses: (SELECT a FROM t) UNION (SELECT ...).
    size_t open = 0;
    while (w.punct(open, '('))
        ++open;
    if (open > 0 && w.is(open, "SELECT"))
        return StatementForm::Query;
    if (t.empty() || t[0].kind != Token::Ident)
        return StatementForm::None;   // SQLite's own message: empty, or a syntax error
    if (w.is(0, "SELECT") || w.is(0, "WITH"))
        return StatementForm::Query;
    if (w.is(0, "INSERT"))
        return StatementForm::Insert;
    if (w.is(0, "UPDATE"))
        return StatementForm::Update;
    if (w.is(0, "DELETE"))
        return StatementForm::Delete;
    if (w.is(0, "CREATE")) {
        if (w.is(1, "TABLE"))
            return StatementForm::CreateTable;
        if (w.is(1, "VIEW"))
            return StatementForm::CreateView;
        if (w.is(1, "INDEX") || (w.is(1, "UNIQUE") && w.is(2, "INDEX")))
            return StatementForm::CreateIndex;
        if (w.is(1, "TRIGGER"))
            return StatementForm::CreateTrigger;
        // Named by its words up to the kind of object: CREATE VIRTUAL TABLE, CREATE TEMP VIEW.
        std::string what = "CREATE";
        for (size_t i = 1; i < t.size() && i < 4 && t[i].kind == Token::Ident; ++i) {
            what += " " + w.upper(i);
            if (w.is(i, "TABLE") || w.is(i, "VIEW") || w.is(i, "INDEX") || w.is(i, "TRIGGER"))
                break;
        }
        refused = notOurs(what);
        return StatementForm::None;
    }
    if (w.is(0, "DROP") && (w.is(1, "TABLE") || w.is(1, "VIEW") || w.is(1, "INDEX") || w.is(1, "TRIGGER")))
        return StatementForm::Drop;
    if (w.is(0, "ALTER") && w.is(1, "TABLE"))
        return StatementForm::AlterTable;
    if (w.is(0, "PRAGMA")) {
        const size_t n = w.punct(2, '.') ? 3 : 1;   // PRAGMA [schema.]name
        const bool named = n < t.size() && t[n].kind == Token::Ident;
        refused = notOurs("PRAGMA" + (named ? " " + std::string(w.sql.substr(t[n].pos, t[n].len)) : std::string()));
        return StatementForm::None;
    }
    // SQLite's other statements; a word it does not know is its syntax error (the
    // authorizer allows nothing of a statement without a form).
    for (const char* word : {"ALTER", "ANALYZE", "ATTACH", "BEGIN", "COMMIT", "DETACH", "DROP", "END", "EXPLAIN",
                             "REINDEX", "RELEASE", "REPLACE", "ROLLBACK", "SAVEPOINT", "VACUUM", "VALUES"})
        if (w.is(0, word))
            refused = notOurs(w.upper(0) + ((w.is(0, "DROP") || w.is(0, "ALTER")) && t.size() > 1 &&
                                                    t[1].kind == Token::Ident
                                                ? " " + w.upper(1)
                                                : std::string()));
    return StatementForm::None;
}

}  // namespace

std::string vetText(std::string_view sql, StatementForm& form) {
    const std::vector<Token> t = tokenize(sql);
    const Words w{sql, t};
    std::string refused;
    form = formOf(w, refused);
    if (form == StatementForm::None)
        return refused;   // "" leaves SQLite to answer what is no statement at all
    bool writes = false;   // the words belong to an UPDATE or DELETE
    // Each open parenthesis, and whether it holds the arguments of MIN or MAX: of several,
    // they are SQLite's scalar functions.
    std::vector<bool> open;
    for (size_t i = 0; i < t.size(); ++i) {
        if (w.punct(i, '('))
            open.push_back(i > 0 && (w.is(i - 1, "MIN") || w.is(i - 1, "MAX")));
        else if (w.punct(i, ')') && !open.empty())
            open.pop_back();
        else if (w.punct(i, ',') && !open.empty() && open.back())
            return notOurs("a MIN or MAX of several arguments");
        else if (w.punct(i, ';'))
            writes = false;
        const size_t depth = open.size();
        // No name the engine keeps for itself reaches it from the text, quoted or not: a
        // function's (a name before "(" where no table's name stands), a table's or any other.
        if (t[i].kind == Token::Ident || t[i].kind == Token::Quoted) {
            const std::string name = tokenName(sql, t[i]);
            if (startsWithNoCase(name, "sqlite_") || startsWithNoCase(name, "pragma_"))
                return notOurs((w.punct(i + 1, '(') && !tablePlace(w, i) ? "function " : "the name ") + name);
        }
        if (t[i].kind != Token::Ident)
            continue;
        // Which statement the words belong to (a trigger's body holds several).
        if (depth == 0 && (w.is(i, "UPDATE") || w.is(i, "DELETE")))
            writes = true;
        else if (depth == 0 && (w.is(i, "SELECT") || w.is(i, "INSERT")))
            writes = false;
        if ((w.is(i, "INSERT") || w.is(i, "UPDATE")) && w.is(i + 1, "OR"))
            return notOurs(w.upper(i) + " OR" + (i + 2 < t.size() ? " " + w.upper(i + 2) : std::string()));
        if (w.is(i, "ON") && w.is(i + 1, "CONFLICT"))
            return notOurs("ON CONFLICT");
        if (w.is(i, "WITHOUT") && w.is(i + 1, "ROWID"))
            return notOurs("WITHOUT ROWID");
        if (w.is(i, "INDEXED") || (w.is(i, "NOT") && w.is(i + 1, "INDEXED")))
            return notOurs("INDEXED BY");
        // The engine's own schemas: the server has PUB and SYSPROGRESS alone.
        if ((w.is(i, "TEMP") || w.is(i, "TEMPORARY") || w.is(i, "MAIN")) && w.punct(i + 1, '.'))
            return notOurs("the schema " + std::string(sql.substr(t[i].pos, t[i].len)));
        for (const char* word : {"RETURNING", "GLOB", "REGEXP", "MATCH", "ISNULL", "NOTNULL", "AUTOINCREMENT"})
            if (w.is(i, word))
                return notOurs(word);
        if (depth == 0 && form == StatementForm::CreateTable && w.is(i, "STRICT"))
            return notOurs("STRICT");
        if (depth == 0 && writes && (w.is(i, "LIMIT") || (w.is(i, "ORDER") && w.is(i + 1, "BY"))))
            return notOurs(w.upper(i) + (w.is(i, "ORDER") ? " BY" : "") + " in UPDATE or DELETE");
    }
    return "";
}

void Vetting::reset() {
    refused.clear();
    tooDeepIn.clear();
    written.clear();
}

ApplicationSql::ApplicationSql(Vetting& v, Phase phase, StatementForm form)
    : v_(v), wasApplication_(v.application), wasCompiling_(v.compiling), wasForm_(v.form) {
    if (phase == Phase::Compile)
        v.reset();
    else
        v.refused.clear();
    v.application = true;
    v.compiling = phase == Phase::Compile;
    v.form = form;
    // A step runs within a call whose holdConnection set the limits for this thread: only a
    // compile reads the stack again, not every row fetched.
    if (phase == Phase::Compile) {
        v.limits = stackLimits();
        applyStackLimits(v.db, v.limits);
    }
}

ApplicationSql::~ApplicationSql() {
    v_.application = wasApplication_;
    v_.compiling = wasCompiling_;
    v_.form = wasForm_;
}

bool lockDown(sqlite3* db, Vetting* v, std::string& error) {
    v->db = db;
    int rc = SQLITE_OK;
    for (int option : {SQLITE_DBCONFIG_DEFENSIVE, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, SQLITE_DBCONFIG_TRUSTED_SCHEMA,
                       SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION}) {
        const int value = option == SQLITE_DBCONFIG_DEFENSIVE ? 1 : 0;
        if (rc == SQLITE_OK)
            rc = sqlite3_db_config(db, option, value, nullptr);
    }
    // Every module goes: FTS, R-tree, json_each, dbstat, sqlite_dbpage... SQLite makes the
    // pragma_* tables on demand; the back-end's own catalog reads PRAGMA statements instead.
    if (rc == SQLITE_OK)
        rc = sqlite3_drop_modules(db, nullptr);
    // Every function kFunctions does not keep is replaced on the connection, each arity this
    // build has: a DEFAULT or CHECK calls them unasked (sqlite_version(), sqlite_log(), ...),
    // and fts3_tokenizer, which hands out and takes raw pointers, keeps data of the modules
    // gone. The list comes from the PRAGMA statement, which no object of the file can
    // shadow, as the pragma_function_list table could be.
    std::vector<std::pair<std::string, int>> engine;
    if (rc == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA function_list", -1, &s, nullptr);
        const int nameCol = 0, argsCol = 4;
        while (rc == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            const char* name = reinterpret_cast<const char*>(sqlite3_column_text(s, nameCol));
            const int args = sqlite3_column_int(s, argsCol);
            if (name != nullptr && !keptAtConnect(name) &&
                std::find(engine.begin(), engine.end(), std::make_pair(std::string(name), args)) == engine.end())
                engine.emplace_back(name, args);
        }
        sqlite3_finalize(s);
    }
    for (const auto& [name, args] : engine)
        if (rc == SQLITE_OK)
            rc = sqlite3_create_function_v2(db, name.c_str(), args, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                                            sqlite3_mprintf("%s", name.c_str()), fnRefused, nullptr, nullptr,
                                            sqlite3_free);
    if (rc == SQLITE_OK)
        rc = sqlite3_set_authorizer(db, vet, v);
    if (rc != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    // The catalog is the one attached database: ATTACH, and VACUUM which attaches its copy,
    // fail even where nothing else stopped them.
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 1);
    return true;
}

std::string refusal(sqlite3* db, const Vetting& v, sqlite3_stmt* compiled) {
    if (!v.refused.empty())
        return v.refused;
    // A table made WITHOUT ROWID by another tool is read, never written. A look-up that
    // fails refuses the write too: it is never taken for a table with a rowid.
    if (compiled != nullptr)
        for (const auto& [schema, table] : v.written) {
            std::string error;
            const int without = withoutRowid(db, schema, table, error);
            if (without > 0)
                return "a write to the WITHOUT ROWID table " + table + kNotServerSql;
            if (without < 0)
                return "whether the table " + table + " has a rowid could not be read: " + error;
        }
    return "";
}

size_t allowedFunctionCount(bool applicationOnly) {
    size_t n = 0;
    for (const Callable& f : kFunctions)
        n += !applicationOnly || f.caller == Caller::Application;
    return n;
}

bool applicationMayCall(const char* name, int args) {
    const Callable* f = callable(name, args);
    return f != nullptr && f->caller == Caller::Application;
}

}  // namespace esql::lite
