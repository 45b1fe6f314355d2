// What an application's statement may ask of the SQLite engine: the server's SQL, decided by
// what is allowed, and nothing else. Refused, each with 42000 "<what> is not part of this
// server's SQL":
// - a statement that is not one of the server's forms (statementShape): PRAGMA, ATTACH,
//   DETACH, VACUUM, ANALYZE, REINDEX, EXPLAIN, REPLACE, VALUES, the transaction statements,
//   CREATE TEMP or VIRTUAL ..., in parentheses too; GRANT, REVOKE, SET, LOCK TABLE and CALL
//   ({call}), which name users, privileges, settings, locks and procedures the server keeps
//   none of;
// - SQLite's own clauses, literals, markers and operators (vetText): INSERT OR ..., ON
//   CONFLICT, RETURNING, ORDER BY or LIMIT on UPDATE and DELETE, WITHOUT ROWID, STRICT,
//   AUTOINCREMENT, INDEXED BY, GLOB, REGEXP, MATCH, ISNULL, NOTNULL, IF [NOT] EXISTS, NULLS
//   FIRST/LAST, FILTER, OVER, WINDOW, RAISE outside a trigger's body, CAST to a type the
//   server has not or to none, VALUES as a query, IS other than IS [NOT] NULL, LIMIT, 0x
//   literals, ?NNN :name @name $name, ==, << >> & | ~;
//   the schemas temp and main, whatever their quoting; MIN and MAX of several arguments;
//   postfix NOT NULL, IN () and IN a table, UPDATE ... FROM, AS [NOT] MATERIALIZED, the
//   implicit columns _rowid_ and oid, a column without a type, a partial index, the
//   server's own esql_* collations; in a trigger's body as in a statement, REPLACE and
//   RAISE(FAIL) and RAISE(IGNORE), which keep part of a failed statement; and SQL-92's forms
//   SQLGetInfo does not claim: POSITION, TIMESTAMPADD, TIMESTAMPDIFF, EXTRACT, CHAR_LENGTH
//   and its kin, DIFFERENCE, the datetime literals (DATE '...'), TRIM(... FROM
//   ...), SUBSTRING(... FROM ...) (unspokenAt). A
//   word SQLite reserves for one of those is a name wherever it stands as one (the
//   translation brackets it: reservedWordAsName);
// - any name that starts with sqlite_ or pragma_ in the statement's text: the engine's
//   tables, its eponymous pragma_* tables, and no object of the application may take one;
// - a function that is not in kFunctions, the one list of what an application may call,
//   by its value in any spelling: in the text when the engine has it (so a CHECK or DEFAULT
//   that ALTER TABLE adds is refused when made), and by the authorizer;
// - a call of any esql_* name in the application's text: the server's own functions are
//   called by the text its translation writes (views and triggers keep that text, compiled
//   later under kFunctions);
// - any action on the temp database, whose objects would hide the file's;
// - a query compiled within a definition other than ALTER TABLE (CREATE TABLE ... AS as
//   SQLite runs it), which would read under the leave SQLite's own schema edits have: the
//   server makes such a copy by statements of its own (sqlite_names.cpp);
// - what a view or trigger reads of the engine's tables or pragma_* tables, a write to the
//   system catalog (SYSPROGRESS, read only to users) or to a table made WITHOUT ROWID by
//   another tool (read, never written), or whose definition another tool gave what would
//   keep part of a failed statement (ON CONFLICT REPLACE, IGNORE or FAIL; a trigger's
//   RAISE(FAIL), RAISE(IGNORE), INSERT OR, UPDATE OR or REPLACE).
//
// How: the application's text is vetted by its tokens before the translation adds anything
// (the translation's NULLS LAST, wrappers and column checks are the server's own text);
// SQLite's authorizer then allows each action of the compile by that form alone, so no answer
// depends on the order in which SQLite asks (the forms relied on are pinned by a test). It
// vets while the back-end marks an application's statement (ApplicationSql, around its
// compile and each of its steps, where SQLite may compile it again) and for any view or
// trigger; the back-end's own SQL (connect-time pragmas, the catalog, the schema version, the
// stored forms of defaults) runs unmarked and reads the schema through PRAGMA statements and
// sqlite_schema, which no object of a user can shadow. typeof, which the column checks the
// server writes call, is allowed only in a CREATE or ALTER TABLE, whose text cannot name it.
// SQLite edits its own schema table on behalf of CREATE, ALTER and DROP, and runs statements
// of its own for ALTER TABLE (printf, glob, sqlite_rename_*, pragma_quick_check, PRAGMA
// quick_check in its steps): those are allowed while the form is DDL, or ALTER TABLE, alone.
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
// SQLite's database of temporary objects, per connection: a temporary table, view or trigger
// would hide the file's of the same name from every unqualified name, and vanish at
// disconnect.
bool tempSchema(const char* schema) { return sameNoCase(schema, "temp"); }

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
    // the stored forms its translation emits; the esql_* ones are called only by the text the
    // translation writes (vetText).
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
    {kNumericWritten, kAnyArity, Caller::Application}, {kWrittenAs, kAnyArity, Caller::Application},
    {kGuard, kAnyArity, Caller::Application},
    {"esql_add", kAnyArity, Caller::Application}, {"esql_sub", kAnyArity, Caller::Application},
    {"esql_mul", kAnyArity, Caller::Application}, {"esql_div", kAnyArity, Caller::Application},
    {"esql_neg", kAnyArity, Caller::Application}, {"esql_cast_numeric", kAnyArity, Caller::Application},
    {"truncate", 2, Caller::Application}, {"translate", 3, Caller::Application},
    {kOdbcText, kAnyArity, Caller::Application}, {kZonedTimestampCheck, kAnyArity, Caller::Application},
    {kLike, kAnyArity, Caller::Application}, {kSwapCase, kAnyArity, Caller::Application},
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
    {"substring", kAnyArity, Caller::Application}, {"trim", kAnyArity, Caller::Application},
    {"like", kAnyArity, Caller::Application},
    // The column checks the server writes test a value's kind; the checks of files made
    // before keep calling it. An application's text never names it (vetText).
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
    // Every arity of a name the list has stays: SQLite looks a function up by its name and
    // its number of arguments, and among its built-ins only when the connection has no
    // function of the name of a fitting arity; a refusal of every arity (-1) would fit MIN
    // and MAX of one argument too, and hide the aggregates (MIN and MAX of several arguments
    // are refused in the text).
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

// A function call: allowed by kFunctions for the caller the statement's form makes; the
// definitions' functions in the statement's own text alone (no view's or trigger's query).
int vetFunction(Vetting& v, StatementForm form, const char* name, const char* inner) {
    const Callable* f = callable(name, kAnyArity);
    const bool ok = f != nullptr &&
                    (f->caller == Caller::Application ||
                     (f->caller == Caller::Definition && inner == nullptr &&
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
    if (tempSchema(schema))
        return refuse(v, "the schema temp");
    if (action != SQLITE_READ && catalogSchema(schema))
        return refuse(v, "a write to the system catalog table " + text(table));
    // DROP TABLE deletes the table's rows by this action too: only a statement's own writes count.
    if (action != SQLITE_READ && !ddl(form) && table != nullptr && v.compiling) {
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
        if (tempSchema(schema))
            return refuse(v, "the schema temp");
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
        // The engine's tables are open to a DDL statement's own compile for SQLite's edits of
        // its schema, which query nothing but in ALTER TABLE (whose text holds no query). A
        // query compiled within any other definition (CREATE TABLE ... AS, as SQLite would run
        // it) would read them under that leave: the server copies a query's rows by a CREATE
        // TABLE and an INSERT ... SELECT of its own.
        if (inner == nullptr && ddl(form) && form != StatementForm::AlterTable)
            return refuse(v, "a query within a definition");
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
    case SQLITE_PRAGMA:
        // The steps of ALTER TABLE ADD check the table's rows by SQLite's own quick_check.
        if (form == StatementForm::AlterTable && !v.compiling && inner == nullptr && sameNoCase(a1, "quick_check"))
            return SQLITE_OK;
        return refuse(v, "PRAGMA " + text(a1));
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
// 1 when it was, 0 when not, -1 when the look-up failed (its message in error, SQLite's
// code in code). Runs outside the authorizer, after the compile.
int withoutRowid(sqlite3* db, const std::string& schema, const std::string& table, std::string& error, int& code) {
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
    if (!found && rc != SQLITE_DONE) {
        error = rc == SQLITE_IOERR && s == nullptr ? std::string("disk I/O error (test)") : sqlite3_errmsg(db);
        code = rc == SQLITE_IOERR && s == nullptr ? SQLITE_IOERR : sqlite3_extended_errcode(db);
    }
    sqlite3_finalize(s);
    if (!found)
        return rc == SQLITE_DONE ? 0 : -1;
    s = nullptr;
    rc = sqlite3_prepare_v2(db, rowid.c_str(), -1, &s, nullptr);
    sqlite3_finalize(s);
    return rc != SQLITE_OK ? 1 : 0;
}

// What of a table's definition keeps part of a statement that fails, in the CREATE text of
// the table (a constraint's ON CONFLICT REPLACE, IGNORE or FAIL) or of a trigger (RAISE(FAIL),
// RAISE(IGNORE), INSERT OR ..., UPDATE OR ..., REPLACE): the form as the refusal names it,
// or "" when nothing does. The server makes none of these; another tool may have.
std::string keptPartIn(std::string_view sql, bool trigger) {
    const std::vector<Token> t = tokenize(sql);
    auto word = [&](size_t i, const char* upper) { return i < t.size() && isWord(sql, t[i], upper); };
    auto punct = [&](size_t i, char c) {
        return i < t.size() && t[i].kind == Token::Punct && t[i].len == 1 && sql[t[i].pos] == c;
    };
    auto upper = [&](size_t i) {
        std::string w(sql.substr(t[i].pos, t[i].len));
        for (char& ch : w)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return w;
    };
    for (size_t i = 0; i < t.size(); ++i) {
        if (!trigger) {
            if (word(i, "ON") && word(i + 1, "CONFLICT") &&
                (word(i + 2, "REPLACE") || word(i + 2, "IGNORE") || word(i + 2, "FAIL")))
                return "ON CONFLICT " + upper(i + 2);
            continue;
        }
        if (word(i, "RAISE") && punct(i + 1, '(') && (word(i + 2, "FAIL") || word(i + 2, "IGNORE")))
            return "RAISE(" + upper(i + 2) + ")";
        if ((word(i, "INSERT") || word(i, "UPDATE")) && word(i + 1, "OR") && i + 2 < t.size())
            return upper(i) + " OR " + upper(i + 2);
        // REPLACE as a statement of the body (after BEGIN or a semicolon), not the function.
        if (word(i, "REPLACE") && i > 0 && (word(i - 1, "BEGIN") || punct(i - 1, ';')))
            return "REPLACE";
    }
    return "";
}

// Whether the table (of another tool's making) has in its definition or its triggers what
// would keep part of a failed statement (keptPartIn): 1 with its refusal in what, 0 when
// not, -1 when the look-up failed (its message in error). Runs outside the authorizer,
// after the compile, beside withoutRowid.
int keepsPartOfFailure(sqlite3* db, const Vetting& v, const std::string& schema, const std::string& table, std::string& what,
                       std::string& error) {
    // Asked at every compile of a write: the statement is prepared once for each schema.
    sqlite3_stmt* s = nullptr;
    int rc = SQLITE_OK;
    for (const auto& [named, stmt] : v.definitionLookups)
        if (named == schema)
            s = stmt;
    if (s == nullptr) {
        const std::string sql = "SELECT type, name, sql FROM " +
                                (schema.empty() ? std::string() : quoteName(schema) + ".") +
                                "sqlite_schema WHERE tbl_name = ?1 COLLATE NOCASE AND type IN ('table', 'trigger') "
                                "AND sql IS NOT NULL ORDER BY type, name";
        rc = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        if (rc == SQLITE_OK)
            v.definitionLookups.emplace_back(schema, s);
    }
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_STATIC);
        while ((rc = sqlite3_step(s)) == SQLITE_ROW && what.empty()) {
            const char* type = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            const char* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
            const bool trigger = type != nullptr && std::strcmp(type, "trigger") == 0;
            // A table's text (long with the server's checks) is read through only when it
            // has a conflict clause at all.
            const bool worthReading =
                text != nullptr && (trigger ? !cascadeTrigger(name) : strcasestr(text, "CONFLICT") != nullptr);
            const std::string form = worthReading ? keptPartIn(text, trigger) : std::string();
            if (!form.empty())
                what = "a write to the table " + table + " with " + form +
                       (trigger ? std::string(" in its trigger ") + (name != nullptr ? name : "") : std::string()) +
                       kNotServerSql;
        }
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE && what.empty())
        error = sqlite3_errmsg(db);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (!what.empty())
        return 1;
    return error.empty() ? 0 : -1;
}

// ---------------------------------------------------------------------------------------
// The statement's text: the one reading of a statement's form for the whole server
// (statementShape) and of its clauses (vetText). Names are compared by value, quoted or not,
// in any case; a word SQLite reserves is a name wherever it stands as one.

struct Words {
    std::string_view sql;
    const std::vector<Token>& t;
    bool with = true;   // the text may hold a WITH
    bool is(size_t i, const char* upper) const { return i < t.size() && isWord(sql, t[i], upper); }
    bool punct(size_t i, char c) const {
        return i < t.size() && t[i].kind == Token::Punct && t[i].len == 1 && sql[t[i].pos] == c;
    }
    bool op(size_t i, std::string_view p) const {
        return i < t.size() && t[i].kind == Token::Punct && sql.substr(t[i].pos, t[i].len) == p;
    }
    // A name as SQLite reads one: a word, a quoted name, or a string where a name stands.
    bool name(size_t i) const {
        return i < t.size() && (t[i].kind == Token::Ident || t[i].kind == Token::Quoted || t[i].kind == Token::String);
    }
    std::string value(size_t i) const {
        if (t[i].kind != Token::String)
            return tokenName(sql, t[i]);
        std::string v;
        const std::string_view raw = sql.substr(t[i].pos, t[i].len);
        for (size_t k = 1; k + 1 < raw.size(); ++k) {
            v += raw[k];
            if (raw[k] == '\'' && raw[k + 1] == '\'')
                ++k;
        }
        return v;
    }
    bool valueIs(size_t i, const char* word) const { return name(i) && strcasecmp(value(i).c_str(), word) == 0; }
    std::string upper(size_t i) const {
        std::string w(sql.substr(t[i].pos, t[i].len));
        for (char& ch : w)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return w;
    }
    std::string raw(size_t i) const { return std::string(sql.substr(t[i].pos, t[i].len)); }
};

std::string notOurs(const std::string& what) { return what + kNotServerSql; }

// The words of the server's SQL that never end an operand and never name a function: after
// one, GLOB or ISNULL is a name; before "(", one opens a list or a query, not a call. LEFT,
// RIGHT and INSERT before "(" are the dialect's functions, which the translation renames.
bool clauseWord(const Words& w, size_t i) {
    static const char* const words[] = {
        "ADD",    "AFTER",   "ALL",     "ALTER",  "AND",     "ANY",      "AS",         "BEFORE",  "BEGIN",
        "BETWEEN", "BY",     "CASE",    "CHECK",  "COLUMN",  "CONSTRAINT", "CREATE",   "CROSS",   "DEFAULT",
        "DELETE", "DISTINCT", "DROP",   "EACH",   "ELSE",    "ESCAPE",   "EXCEPT",     "EXISTS",  "FOR",
        "FOREIGN", "FROM",   "FULL",    "GROUP",  "HAVING",  "IN",       "INDEX",      "INNER",   "INSERT",
        "INSTEAD", "INTERSECT", "INTO", "IS",     "JOIN",    "KEY",      "LEFT",       "LIKE",    "LIMIT",
        "NATURAL", "NOT",    "OF",      "OFFSET", "ON",      "OR",       "ORDER",      "OUTER",   "PRIMARY",
        "REFERENCES", "RENAME", "RIGHT", "ROW",   "SELECT",  "SET",      "SOME",       "TABLE",   "THEN",
        "TO",     "TOP",     "TRIGGER", "UNION",  "UNIQUE",  "UPDATE",   "USING",      "VALUES",  "VIEW",
        "WHEN",   "WHERE",   "WITH"};
    if (i >= w.t.size() || w.t[i].kind != Token::Ident)
        return false;
    for (const char* word : words)
        if (w.is(i, word))
            return true;
    return false;
}

// The server's type words, which take their length in parentheses.
bool typeWord(const Words& w, size_t i) {
    static const char* const words[] = {"CHARACTER", "CHAR",     "VARCHAR", "VARYING", "NUMERIC", "DECIMAL",
                                        "DEC",       "INTEGER",  "INT",     "SMALLINT", "TINYINT", "BIGINT",
                                        "BIT",       "REAL",     "FLOAT",   "DOUBLE",  "PRECISION", "DATE",
                                        "TIME",      "TIMESTAMP", "BINARY", "VARBINARY"};
    for (const char* word : words)
        if (w.is(i, word))
            return true;
    return false;
}

// Whether token i ends an operand: a name, a literal, a parameter or a closing parenthesis.
bool operandEnd(const Words& w, size_t i) {
    if (i >= w.t.size())
        return false;
    switch (w.t[i].kind) {
    case Token::Ident: return !clauseWord(w, i);
    case Token::Punct: return w.punct(i, ')');
    default: return true;
    }
}

// Whether token i starts an operand.
bool operandStart(const Words& w, size_t i) {
    if (i >= w.t.size())
        return false;
    switch (w.t[i].kind) {
    case Token::Ident: return !clauseWord(w, i) || w.is(i, "NOT") || w.is(i, "CASE") || w.is(i, "EXISTS");
    case Token::Punct: return w.punct(i, '(') || w.punct(i, '-') || w.punct(i, '+') || w.punct(i, '~');
    default: return true;
    }
}

// The index of the parenthesis that closes the one at token open; the end when none does.
size_t closing(const Words& w, size_t open) {
    int depth = 0;
    for (size_t i = open; i < w.t.size(); ++i) {
        if (w.punct(i, '('))
            ++depth;
        else if (w.punct(i, ')') && --depth == 0)
            return i;
    }
    return w.t.size();
}

std::string otherStatement(const Words& w, size_t i);

// The statement's form by its verb, found past opening parentheses and a WITH's definitions;
// verb and object are the indexes of the verb's token and of the object's name for CREATE,
// DROP and ALTER (the end when none). refused gets the message of a form the server has not.
StatementForm shapeOf(const Words& w, size_t& verb, size_t& object, std::string& refused) {
    const auto& t = w.t;
    size_t i = 0;
    object = t.size();
    while (w.punct(i, '('))
        ++i;
    if (w.is(i, "WITH")) {
        int depth = 0;
        for (++i; i < t.size(); ++i) {
            if (w.punct(i, '('))
                ++depth;
            else if (w.punct(i, ')'))
                --depth;
            else if (depth == 0 && (w.is(i, "SELECT") || w.is(i, "INSERT") || w.is(i, "UPDATE") || w.is(i, "DELETE")))
                break;
        }
    }
    verb = i;
    if (i >= t.size() || t[i].kind != Token::Ident)
        return StatementForm::None;   // SQLite's own message: empty, or a syntax error
    if (w.is(i, "SELECT"))
        return StatementForm::Query;
    if (w.is(i, "INSERT"))
        return StatementForm::Insert;
    if (w.is(i, "UPDATE"))
        return StatementForm::Update;
    if (w.is(i, "DELETE"))
        return StatementForm::Delete;
    if (i > 0) {   // WITH or "(" before any other verb: named as without them, else SQLite's syntax error
        // The server's own DDL in parentheses is SQLite's syntax error, not a refusal of it.
        if (std::string what = otherStatement(w, i); !what.empty() && !w.is(i, "ALTER") && !w.is(i, "DROP"))
            refused = notOurs(what);
        return StatementForm::None;
    }
    if (w.is(0, "CREATE")) {
        const size_t kind = w.is(1, "UNIQUE") ? 2 : 1;
        object = kind + 1;
        if (kind == 1 && w.is(1, "TABLE"))
            return StatementForm::CreateTable;
        if (kind == 1 && w.is(1, "VIEW"))
            return StatementForm::CreateView;
        if (w.is(kind, "INDEX"))
            return StatementForm::CreateIndex;
        if (kind == 1 && w.is(1, "TRIGGER"))
            return StatementForm::CreateTrigger;
        object = t.size();
        // Named by its words up to the kind of object: CREATE VIRTUAL TABLE, CREATE TEMP VIEW.
        std::string what = "CREATE";
        for (size_t k = 1; k < t.size() && k < 4 && t[k].kind == Token::Ident; ++k) {
            what += " " + w.upper(k);
            if (w.is(k, "TABLE") || w.is(k, "VIEW") || w.is(k, "INDEX") || w.is(k, "TRIGGER"))
                break;
        }
        refused = notOurs(what);
        return StatementForm::None;
    }
    if (w.is(0, "DROP") && (w.is(1, "TABLE") || w.is(1, "VIEW") || w.is(1, "INDEX") || w.is(1, "TRIGGER"))) {
        object = 2;
        return StatementForm::Drop;
    }
    if (w.is(0, "ALTER") && w.is(1, "TABLE")) {
        object = 2;
        return StatementForm::AlterTable;
    }
    if (std::string what = otherStatement(w, 0); !what.empty())
        refused = notOurs(what);
    return StatementForm::None;
}

// What the statement whose verb is token i is, named for its refusal: SQLite's other
// statements, and the SQL-92 statements the server keeps nothing for (users and privileges,
// session settings, locks, procedures); "" for a word none of those starts, SQLite's syntax
// error (the authorizer allows nothing of a statement without a form).
std::string otherStatement(const Words& w, size_t i) {
    const auto& t = w.t;
    if (w.is(i, "PRAGMA")) {
        const size_t n = w.punct(i + 2, '.') ? i + 3 : i + 1;   // PRAGMA [schema.]name
        const bool named = n < t.size() && t[n].kind == Token::Ident;
        return "PRAGMA" + (named ? " " + w.raw(n) : std::string());
    }
    for (const char* word : {"ALTER", "ANALYZE", "ATTACH", "BEGIN", "COMMIT", "DETACH", "DROP", "END", "EXPLAIN",
                             "REINDEX", "RELEASE", "REPLACE", "ROLLBACK", "SAVEPOINT", "VACUUM", "VALUES"})
        if (w.is(i, word))
            return w.upper(i) + ((w.is(i, "DROP") || w.is(i, "ALTER")) && i + 1 < t.size() &&
                                         t[i + 1].kind == Token::Ident
                                     ? " " + w.upper(i + 1)
                                     : std::string());
    // The server keeps no users or privileges, so GRANT and REVOKE would promise what nothing
    // checks; SET and LOCK TABLE name settings and locks it does not keep; it has no
    // procedures, and {call} reaches it as CALL.
    if (w.is(i, "GRANT") || w.is(i, "REVOKE"))
        return w.upper(i);
    if (w.is(i, "SET"))
        return "SET" + (i + 1 < t.size() && t[i + 1].kind == Token::Ident ? " " + w.upper(i + 1) : std::string());
    if (w.is(i, "LOCK"))
        return w.is(i + 1, "TABLE") ? "LOCK TABLE" : "LOCK";
    if (w.is(i, "CALL"))
        return "a procedure call ({call} or CALL)";
    return "";
}

// Whether the name at token i, before "(", names a table, view, common table expression or
// column list rather than a function: after a schema's dot, after the words that name the
// object of a DDL statement or of a write, first in a WITH list, the table of CREATE INDEX.
bool namesBeforeList(const Words& w, size_t i, StatementForm form) {
    if (i == 0)
        return false;
    if (w.punct(i - 1, '.'))
        return true;
    for (const char* word : {"TABLE", "VIEW", "INTO", "REFERENCES", "WITH", "RECURSIVE"})
        if (w.is(i - 1, word))
            return true;
    if (form == StatementForm::CreateIndex && w.is(i - 1, "ON"))
        return true;
    // A later common table expression: "name (columns) AS (" (looked for only in a text
    // that has a WITH, so that a list of calls is read once).
    return w.punct(i - 1, ',') && w.with && w.is(closing(w, i + 1) + 1, "AS");
}

// What a word SQLite reserves is at token i, as the server reads it: "" when it stands as a
// name (of a column, table or correlation), else what SQLite would do with it, to refuse.
std::string sqliteWordAt(const Words& w, size_t i, StatementForm form, size_t depth) {
    if (i >= w.t.size() || w.t[i].kind != Token::Ident)
        return "";
    const bool afterOperand = i > 0 && operandEnd(w, i - 1);
    for (const char* op : {"GLOB", "REGEXP", "MATCH"})
        if (w.is(i, op))
            return (afterOperand || (i > 1 && w.is(i - 1, "NOT") && operandEnd(w, i - 2))) && operandStart(w, i + 1)
                       ? op
                       : "";
    for (const char* op : {"ISNULL", "NOTNULL"})
        if (w.is(i, op))
            return afterOperand ? op : "";
    if (w.is(i, "INDEXED"))
        return w.is(i + 1, "BY") || (i > 1 && w.is(i - 1, "NOT") && operandEnd(w, i - 2)) ? "INDEXED BY" : "";
    if (w.is(i, "RETURNING")) {
        const bool writes =
            form == StatementForm::Insert || form == StatementForm::Update || form == StatementForm::Delete;
        const bool afterDefaultValues = i > 1 && w.is(i - 1, "VALUES") && w.is(i - 2, "DEFAULT");
        return writes && depth == 0 && (afterOperand || afterDefaultValues) ? "RETURNING" : "";
    }
    if (w.is(i, "AUTOINCREMENT"))
        return i > 0 && (w.is(i - 1, "KEY") || w.is(i - 1, "ASC") || w.is(i - 1, "DESC")) ? "AUTOINCREMENT" : "";
    return "";
}

bool sqliteWord(const Words& w, size_t i) {
    for (const char* word : {"GLOB", "REGEXP", "MATCH", "ISNULL", "NOTNULL", "INDEXED", "RETURNING", "AUTOINCREMENT"})
        if (w.is(i, word))
            return true;
    return false;
}

// Whether the connection's engine has a function of the name that lockDown replaced.
bool engineFunction(const Vetting& v, std::string name) {
    for (char& ch : name)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return std::binary_search(v.engineFunctions.begin(), v.engineFunctions.end(), name);
}

// The engine's own schemas, by their value: the server has PUB and SYSPROGRESS alone.
bool engineSchema(const Words& w, size_t i) {
    return w.valueIs(i, "temp") || w.valueIs(i, "temporary") || w.valueIs(i, "main");
}

// ---------------------------------------------------------------------------------------
// SQLite's forms that read as SQL but are not the server's, SQL-92's forms SQLGetInfo does
// not claim, and what would keep part of a failed statement: each refused by unspokenAt,
// named as the application wrote it, in a statement and in a trigger's body alike.

constexpr size_t kNone = static_cast<size_t>(-1);

// Where token i stands, as vetText reads the statement.
struct Place {
    StatementForm form = StatementForm::None;
    size_t depth = 0;              // parentheses open at the token
    size_t verb = 0;               // the statement's verb (shapeOf)
    bool inBody = false;           // inside a CREATE TRIGGER's BEGIN ... END
    bool fromList = false;         // the names after the commas at this depth are tables
    size_t namesOpen = kNone;      // the list of names a CREATE TABLE or CREATE VIEW defines
    size_t namesClose = kNone;
    size_t updateDepth = kNone;    // the depth of the UPDATE statement being read
    bool bodyWrites = false;       // the trigger body's statement being read is a write
};

// The parenthesis that opens the names a CREATE TABLE or CREATE VIEW defines, after its
// [schema.]name; kNone when the statement has none.
size_t namesListOpen(const Words& w, StatementForm form, size_t object) {
    if (form != StatementForm::CreateTable && form != StatementForm::CreateView)
        return kNone;
    const size_t k = w.punct(object + 1, '.') ? object + 2 : object;
    return w.punct(k + 1, '(') ? k + 1 : kNone;
}

// The words that start a column's constraint, which a type must come before.
bool constraintWord(const Words& w, size_t i) {
    for (const char* word : {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT", "COLLATE",
                             "REFERENCES", "GENERATED", "AS"})
        if (w.is(i, word))
            return true;
    return false;
}

// Whether a table or view of the file has a column of the name (any case), read by PRAGMA
// statements, which no object of the file can shadow. A look-up that fails answers true: the
// compile then meets what failed.
bool fileHasColumn(sqlite3* db, const std::string& name) {
    if (db == nullptr)
        return false;
    std::vector<std::string> tables;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT name FROM main.sqlite_schema WHERE type IN ('table', 'view')", -1, &s,
                                nullptr);
    if (rc == SQLITE_OK)
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            if (const unsigned char* n = sqlite3_column_text(s, 0); n != nullptr)
                tables.emplace_back(reinterpret_cast<const char*>(n));
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE)
        return true;
    bool found = false;
    for (size_t k = 0; k < tables.size() && !found; ++k) {
        s = nullptr;
        // A view whose query no longer compiles has no columns to read: it is passed over.
        if (sqlite3_prepare_v2(db, ("PRAGMA main.table_info(" + quoteName(tables[k]) + ")").c_str(), -1, &s,
                               nullptr) == SQLITE_OK)
            while (!found && sqlite3_step(s) == SQLITE_ROW) {
                const char* col = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
                found = col != nullptr && strcasecmp(col, name.c_str()) == 0;
            }
        sqlite3_finalize(s);
    }
    return found;
}

// Whether the name at token i is a column the statement reads, not one it defines, a table,
// a correlation name or an alias.
bool readsColumn(const Words& w, size_t i, const Place& p) {
    if (w.punct(i + 1, '(') || w.punct(i + 1, '.'))
        return false;
    if (p.namesOpen != kNone && i > p.namesOpen && i < p.namesClose && p.depth == 1)
        return false;
    if (i == 0)
        return true;
    for (const char* word : {"AS", "FROM", "JOIN", "INTO", "UPDATE", "TABLE", "VIEW", "INDEX", "TRIGGER",
                             "REFERENCES", "TO", "ADD", "COLUMN"})
        if (w.is(i - 1, word))
            return false;
    if (w.is(i - 1, "ON") && (p.form == StatementForm::CreateIndex || (p.form == StatementForm::CreateTrigger && !p.inBody)))
        return false;
    if (w.punct(i - 1, ',') && p.fromList)
        return false;
    // After a table's name: its correlation name; after a column: an alias without AS.
    return !((w.t[i - 1].kind == Token::Ident && !clauseWord(w, i - 1)) || w.t[i - 1].kind == Token::Quoted);
}

// Whether the call at token i (a name before "(") holds the word at the top level of its
// arguments.
bool callHolds(const Words& w, size_t i, const char* word) {
    const size_t end = closing(w, i + 1);
    int d = 0;
    for (size_t a = i + 1; a < end; ++a) {
        d += w.punct(a, '(') ? 1 : w.punct(a, ')') ? -1 : 0;
        if (d == 1 && w.is(a, word))
            return true;
    }
    return false;
}

// What token i starts that the server does not speak, to refuse; "" when nothing. p's
// UPDATE is followed here.
std::string unspokenAt(const Words& w, size_t i, Place& p, const Vetting& v) {
    const Token& k = w.t[i];
    if (w.punct(i, ';'))
        p.updateDepth = kNone;
    if (k.kind != Token::Ident && k.kind != Token::Quoted)
        return "";
    const bool call = k.kind == Token::Ident && w.punct(i + 1, '(') && !(i > 0 && w.punct(i - 1, '.'));
    // SQL-92's forms that SQLGetInfo does not claim (SQL_STRING_FUNCTIONS,
    // SQL_TIMEDATE_FUNCTIONS, SQL_SQL92_STRING_FUNCTIONS, SQL_DATETIME_LITERALS), refused by
    // name rather than met by SQLite as a missing column or a syntax error.
    if (call) {
        for (const char* fn : {"POSITION", "TIMESTAMPADD", "TIMESTAMPDIFF", "EXTRACT", "CHAR_LENGTH",
                               "CHARACTER_LENGTH", "OCTET_LENGTH", "BIT_LENGTH", "DIFFERENCE"})
            if (w.is(i, fn))
                return fn;
        if (w.is(i, "TRIM") && (w.is(i + 2, "BOTH") || w.is(i + 2, "LEADING") || w.is(i + 2, "TRAILING")))
            return "TRIM(" + w.upper(i + 2) + " ... FROM ...)";
        if (w.is(i, "TRIM") && callHolds(w, i, "FROM"))
            return "TRIM(... FROM ...)";
        if (w.is(i, "SUBSTRING") && callHolds(w, i, "FROM"))
            return callHolds(w, i, "FOR") ? "SUBSTRING(... FROM ... FOR ...)" : "SUBSTRING(... FROM ...)";
    }
    if (k.kind == Token::Ident && i + 1 < w.t.size() && w.t[i + 1].kind == Token::String &&
        (w.is(i, "DATE") || w.is(i, "TIME") || w.is(i, "TIMESTAMP") || w.is(i, "INTERVAL")))
        return w.upper(i) + " " + w.raw(i + 1);
    // SQLite's forms.
    const bool definesColumns = (p.form == StatementForm::CreateTable && p.namesOpen != kNone && i > p.namesOpen &&
                                 i < p.namesClose && p.depth == 1) ||
                                (p.form == StatementForm::AlterTable && p.depth == 0);
    if (w.is(i, "NOT") && w.is(i + 1, "NULL") && i > 0 && operandEnd(w, i - 1) && !definesColumns)
        return "postfix NOT NULL";
    if (w.is(i, "IN") && w.punct(i + 1, '(') && w.punct(i + 2, ')'))
        return "an empty IN list (IN ())";
    if (w.is(i, "IN") && w.name(i + 1))
        return "a table after IN (IN " + w.value(i + 1) + ")";
    if (w.is(i, "AS") && w.is(i + 1, "MATERIALIZED") && w.punct(i + 2, '('))
        return "AS MATERIALIZED";
    if (w.is(i, "AS") && w.is(i + 1, "NOT") && w.is(i + 2, "MATERIALIZED") && w.punct(i + 3, '('))
        return "AS NOT MATERIALIZED";
    if (w.is(i, "COLLATE") && w.name(i + 1) && startsWithNoCase(w.value(i + 1), "esql_"))
        return "the collation " + w.value(i + 1);
    if (p.form == StatementForm::CreateIndex && p.depth == 0 && w.is(i, "WHERE"))
        return "a partial index (CREATE INDEX ... WHERE)";
    // A column is made with a type, in CREATE TABLE and ALTER TABLE ADD alike; the names of a
    // copy's columns (CREATE TABLE t (a, b) AS query) take the types of its query.
    const bool copyNames =
        p.form == StatementForm::CreateTable && p.namesClose != kNone && w.is(p.namesClose + 1, "AS");
    const bool definitionStart =
        (p.form == StatementForm::CreateTable && definesColumns && !copyNames &&
         (i == p.namesOpen + 1 || w.punct(i - 1, ','))) ||
        (p.form == StatementForm::AlterTable && p.depth == 0 && !w.is(i, "COLUMN") &&
         (w.is(i - 1, "ADD") || (w.is(i - 1, "COLUMN") && w.is(i - 2, "ADD"))));
    if (definitionStart && !w.is(i, "CONSTRAINT") && !w.is(i, "PRIMARY") && !w.is(i, "UNIQUE") &&
        !w.is(i, "CHECK") && !w.is(i, "FOREIGN") &&
        !(w.name(i + 1) && !constraintWord(w, i + 1)))
        return "a column without a type (" + w.value(i) + ")";
    // UPDATE ... FROM, in a statement and in a trigger's body.
    if (w.is(i, "UPDATE") && ((p.form == StatementForm::Update && i == p.verb) ||
                              (p.inBody && (w.is(i - 1, "BEGIN") || w.punct(i - 1, ';')))))
        p.updateDepth = p.depth;
    if (w.is(i, "FROM") && p.depth == p.updateDepth)
        return "UPDATE ... FROM";
    // RETURNING ends a write of a trigger's body as it ends a statement's (sqliteWordAt).
    if (p.inBody && (w.is(i - 1, "BEGIN") || w.punct(i - 1, ';')))
        p.bodyWrites = w.is(i, "INSERT") || w.is(i, "UPDATE") || w.is(i, "DELETE");
    if (p.bodyWrites && p.depth == 0 && w.is(i, "RETURNING") && i > 0 &&
        (operandEnd(w, i - 1) || (w.is(i - 1, "VALUES") && w.is(i - 2, "DEFAULT"))))
        return "RETURNING";
    // What a trigger's body may not do, as a statement may not: replace rows, or end a
    // failing statement keeping part of its work (RAISE(FAIL) leaves the rows written
    // before, RAISE(IGNORE) goes on past the row). RAISE(ABORT) undoes the statement and
    // RAISE(ROLLBACK) its transaction.
    if (w.is(i, "REPLACE") && w.is(i + 1, "INTO"))
        return "REPLACE";
    if (p.inBody && w.is(i, "RAISE") && w.punct(i + 1, '(') && (w.is(i + 2, "FAIL") || w.is(i + 2, "IGNORE")))
        return "RAISE(" + w.upper(i + 2) + ")";
    // _rowid_ and oid are SQLite's other names of a row's key (ROWID is the server's own),
    // columns no table defines; a column a table does define by such a name is read as any
    // other.
    const bool rowKey = k.kind == Token::Ident ? w.is(i, "_ROWID_") || w.is(i, "OID")
                                               : w.valueIs(i, "_rowid_") || w.valueIs(i, "oid");
    if (rowKey && readsColumn(w, i, p) &&
        !fileHasColumn(v.db, w.value(i)))
        return "the implicit column " + w.value(i);
    return "";
}

// Why the length of CAST's target type at token i (after the AS) cannot be kept: a whole
// number past ESQL_VARCHAR_MAX, which CREATE TABLE refuses too; "" when it can, or when the
// translation's own reading of the length refuses it. The translation would keep so long a
// number as text, which SQLite's type name does not take.
std::string castLengthRefusal(const Words& w, size_t i) {
    size_t open = i + 1;
    if (!(w.is(open, "CHAR") || w.is(open, "CHARACTER") || w.is(open, "VARCHAR") || w.is(open, "BINARY") ||
          w.is(open, "VARBINARY")))
        return "";
    if (w.is(open + 1, "VARYING"))
        ++open;
    ++open;
    if (!(w.punct(open, '(') && open + 2 < w.t.size() && w.t[open + 1].kind == Token::Number &&
          w.punct(open + 2, ')')))
        return "";
    const std::string n = w.raw(open + 1);
    if (n.find_first_not_of("0123456789") != std::string::npos)
        return "";
    const std::string digits = n.substr(std::min(n.find_first_not_of('0'), n.size()));
    const std::string max = std::to_string(ESQL_VARCHAR_MAX);
    if (digits.size() < max.size() || (digits.size() == max.size() && digits <= max))
        return "";
    const std::string written(w.sql.substr(w.t[i + 1].pos, w.t[open + 2].pos + 1 - w.t[i + 1].pos));
    return "data type " + written + " has a length outside 1 to " + max;
}

}  // namespace

StatementShape statementShape(std::string_view sql, const std::vector<Token>& t) {
    const Words w{sql, t};
    StatementShape s;
    std::string ignored;
    s.form = shapeOf(w, s.verb, s.object, ignored);
    return s;
}

StatementReading::StatementReading(std::string_view text)
    : sql(text), tokens(tokenize(text)), shape(statementShape(text, tokens)) {}

const StatementReading& KeptReading::of(std::string_view text) {
    if (!read_ || text != text_) {
        text_.assign(text);
        reading_ = StatementReading(text_);
        read_ = true;
    }
    return reading_;
}

void KeptReading::take(const StatementReading& reading) {
    text_.assign(reading.sql);
    reading_.sql = text_;
    reading_.tokens = reading.tokens;
    reading_.shape = reading.shape;
    read_ = true;
}

void KeptReading::clear() {
    read_ = false;
    text_.clear();
    reading_ = StatementReading{};
}

StatementKind kindOf(StatementForm form) {
    switch (form) {
    case StatementForm::Query: return StatementKind::Query;
    case StatementForm::Insert: case StatementForm::Update: case StatementForm::Delete: return StatementKind::Dml;
    default: return StatementKind::Other;
    }
}

bool reservedWordAsName(std::string_view sql, const std::vector<Token>& t, size_t i) {
    const Words w{sql, t};
    if (!sqliteWord(w, i))
        return false;
    size_t depth = 0;
    for (size_t k = 0; k < i; ++k) {
        if (w.punct(k, '('))
            ++depth;
        else if (w.punct(k, ')') && depth > 0)
            --depth;
    }
    return sqliteWordAt(w, i, statementShape(sql, t).form, depth).empty();
}

std::string vetText(std::string_view sql, StatementForm& form, const Vetting& v) {
    return vetText(StatementReading(sql), form, v);
}

std::string vetText(const StatementReading& reading, StatementForm& form, const Vetting& v) {
    const std::string_view sql = reading.sql;
    const std::vector<Token>& t = reading.tokens;
    Words w{sql, t};
    w.with = std::any_of(t.begin(), t.end(), [&](const Token& x) { return isWord(sql, x, "WITH"); });
    std::string refused;
    size_t verb = 0, object = 0;
    form = shapeOf(w, verb, object, refused);
    if (form == StatementForm::None)
        return refused;   // "" leaves SQLite to answer what is no statement at all
    bool writes = false;   // the words belong to an UPDATE or DELETE
    bool beforeBody = true;   // CREATE TRIGGER before its BEGIN
    // For each open parenthesis: whether the names after its commas are tables (a FROM list),
    // and whether it holds a CAST's operand and type.
    std::vector<bool> fromList{false};
    std::vector<bool> castOpen{false};
    Place place;
    place.form = form;
    place.verb = verb;
    place.namesOpen = namesListOpen(w, form, object);
    place.namesClose = place.namesOpen == kNone ? kNone : closing(w, place.namesOpen);
    for (size_t i = 0; i < t.size(); ++i) {
        const Token& k = t[i];
        if (w.punct(i, '(')) {
            fromList.push_back(false);
            castOpen.push_back(i > 0 && w.is(i - 1, "CAST"));
        } else if (w.punct(i, ')')) {
            if (fromList.size() > 1) {
                fromList.pop_back();
                castOpen.pop_back();
            }
        } else if (w.punct(i, ';')) {
            writes = false;
        }
        const size_t depth = fromList.size() - 1;
        // No name the engine keeps for itself reaches it from the text, quoted or not.
        if (k.kind == Token::Ident || k.kind == Token::Quoted) {
            const std::string name = w.value(i);
            if (startsWithNoCase(name, "sqlite_") || startsWithNoCase(name, "pragma_")) {
                const bool call = w.punct(i + 1, '(') && !namesBeforeList(w, i, form) &&
                                  !(i > 0 && (w.is(i - 1, "FROM") || w.is(i - 1, "JOIN") || w.punct(i - 1, ',')));
                return notOurs((call ? "function " : "the name ") + name);
            }
        }
        // A schema names the engine's own (temp, main): where a table's name stands, and
        // before a table's name and a column's.
        if (w.name(i) && engineSchema(w, i) && w.punct(i + 1, '.') && w.name(i + 2)) {
            bool tablePlace = w.punct(i + 3, '.') && w.name(i + 4);
            for (const char* word : {"FROM", "JOIN", "TABLE", "VIEW", "INDEX", "TRIGGER", "INTO", "UPDATE",
                                     "REFERENCES", "TO"})
                tablePlace = tablePlace || w.is(i - 1, word);
            tablePlace = tablePlace || (i > 0 && w.punct(i - 1, ',') && fromList.back()) ||
                         (w.is(i - 1, "ON") && (form == StatementForm::CreateIndex ||
                                                (form == StatementForm::CreateTrigger && beforeBody)));
            if (i > 0 && tablePlace)
                return notOurs("the schema " + w.value(i));
        }
        if (k.kind == Token::Param && k.len > 1)   // ?NNN, :name, @name, $name: SQLite's markers
            return notOurs("the parameter " + w.raw(i));
        if (k.kind == Token::Number && k.len > 1 && sql[k.pos] == '0' && (sql[k.pos + 1] == 'x' || sql[k.pos + 1] == 'X'))
            return notOurs("the hexadecimal number " + w.raw(i));
        for (const char* op : {"==", "<<", ">>", "&", "|", "~"})
            if (w.op(i, op))
                return notOurs(std::string("the operator ") + op);
        // A call, by the function's value: the allow-list's, MIN and MAX of one argument.
        const bool windowWord = i > 0 && w.punct(i - 1, ')') && (w.is(i, "FILTER") || w.is(i, "OVER"));
        if (w.name(i) && k.kind != Token::String && w.punct(i + 1, '(') && !windowWord &&
            !(k.kind == Token::Ident && (clauseWord(w, i) || typeWord(w, i))) && !namesBeforeList(w, i, form)) {
            if (i > 0 && (w.is(i - 1, "FROM") || w.is(i - 1, "JOIN") || (w.punct(i - 1, ',') && fromList.back())))
                return notOurs("the table-valued function " + w.value(i));
            const std::string fn = w.value(i);
            const bool minMax = strcasecmp(fn.c_str(), "min") == 0 || strcasecmp(fn.c_str(), "max") == 0;
            if (minMax) {
                const size_t end = closing(w, i + 1);
                int d = 0;
                for (size_t a = i + 1; a < end; ++a) {
                    d += w.punct(a, '(') ? 1 : w.punct(a, ')') ? -1 : 0;
                    if (d == 1 && w.punct(a, ','))
                        return notOurs("a MIN or MAX of several arguments");
                }
            } else if (startsWithNoCase(fn, "esql_") ||
                       (!applicationMayCall(fn.c_str(), kAnyArity) &&
                        (callable(fn.c_str(), kAnyArity) != nullptr || engineFunction(v, fn)))) {
                // The server's own functions are called by the text its translation writes,
                // never by the application's.
                return notOurs("function " + fn);
            }
        }
        place.depth = depth;
        place.inBody = form == StatementForm::CreateTrigger && !beforeBody;
        place.fromList = fromList.back();
        if (std::string what = unspokenAt(w, i, place, v); !what.empty())
            return notOurs(what);
        if (k.kind != Token::Ident)
            continue;
        // Which clause the words belong to: a FROM list, a trigger's body, the statement of
        // it that writes.
        if (w.is(i, "FROM") || w.is(i, "JOIN"))
            fromList.back() = true;
        else if (w.is(i, "WHERE") || w.is(i, "GROUP") || w.is(i, "ORDER") || w.is(i, "HAVING") || w.is(i, "ON") ||
                 w.is(i, "USING") || w.is(i, "SET") || w.is(i, "SELECT") || w.is(i, "UNION") || w.is(i, "EXCEPT") ||
                 w.is(i, "INTERSECT") || w.is(i, "LIMIT") || w.is(i, "VALUES"))
            fromList.back() = false;
        if (w.is(i, "BEGIN"))
            beforeBody = false;
        if (depth == 0 && (w.is(i, "UPDATE") || w.is(i, "DELETE")) && !w.is(i - 1, "ON") && !w.is(i - 1, "OF"))
            writes = true;
        else if (depth == 0 && (w.is(i, "SELECT") || w.is(i, "INSERT")))
            writes = false;
        if ((w.is(i, "INSERT") || w.is(i, "UPDATE")) && w.is(i + 1, "OR") &&
            (w.is(i + 2, "REPLACE") || w.is(i + 2, "IGNORE") || w.is(i + 2, "ABORT") || w.is(i + 2, "FAIL") ||
             w.is(i + 2, "ROLLBACK")))
            return notOurs(w.upper(i) + " OR " + w.upper(i + 2));
        if (w.is(i, "ON") && w.is(i + 1, "CONFLICT") && !w.punct(i + 2, '.'))
            return notOurs("ON CONFLICT");
        if (w.is(i, "WITHOUT") && w.is(i + 1, "ROWID"))
            return notOurs("WITHOUT ROWID");
        if (std::string what = sqliteWordAt(w, i, form, depth); !what.empty())
            return notOurs(what);
        // A trigger's body is the engine's trigger language, which the server takes whole: RAISE
        // is how a guard trigger refuses a row. Anywhere else it is none of the server's.
        if (w.is(i, "RAISE") && w.punct(i + 1, '(') && (form != StatementForm::CreateTrigger || beforeBody))
            return notOurs("RAISE");
        if (w.is(i, "IF") && (w.is(i + 1, "EXISTS") || (w.is(i + 1, "NOT") && w.is(i + 2, "EXISTS"))))
            return notOurs(w.is(i + 1, "NOT") ? "IF NOT EXISTS" : "IF EXISTS");
        if (w.is(i, "NULLS") && (w.is(i + 1, "FIRST") || w.is(i + 1, "LAST")))
            return notOurs("NULLS " + w.upper(i + 1));
        if (w.is(i, "FILTER") && w.punct(i + 1, '(') && w.is(i + 2, "WHERE"))
            return notOurs("FILTER");
        if (w.is(i, "OVER") && i > 0 && w.punct(i - 1, ')') &&
            (w.punct(i + 1, '(') || (w.name(i + 1) && !clauseWord(w, i + 1))))
            return notOurs("a window function (OVER)");
        if (w.is(i, "WINDOW") && w.name(i + 1) && w.is(i + 2, "AS"))
            return notOurs("WINDOW");
        if (w.is(i, "IS")) {
            const size_t n = w.is(i + 1, "NOT") ? i + 2 : i + 1;
            if (w.is(n, "DISTINCT"))
                return notOurs("IS DISTINCT FROM");
            if (!w.is(n, "NULL"))
                return notOurs("IS other than IS [NOT] NULL");
        }
        // VALUES stands in INSERT alone, after its table or column list: as a query of its
        // own (a table, a union's term) it is SQLite's.
        if (w.is(i, "VALUES") && i > 0 && !(w.name(i - 1) && !clauseWord(w, i - 1)) && !w.punct(i - 1, ')') &&
            !w.is(i - 1, "DEFAULT"))
            return notOurs("VALUES as a query");
        // CAST to a type the server has; SQLite makes a type of any name, and of none.
        if (w.is(i, "AS") && castOpen.back() && w.name(i + 1) && !typeWord(w, i + 1))
            return notOurs("CAST to " + w.value(i + 1));
        if (w.is(i, "AS") && castOpen.back() && w.punct(i + 1, ')'))
            return notOurs("CAST without a type");
        if (w.is(i, "AS") && castOpen.back())
            if (std::string length = castLengthRefusal(w, i); !length.empty())
                return length;
        if (depth == 0 && form == StatementForm::CreateTable && w.is(i, "STRICT") &&
            (w.punct(i - 1, ')') || w.punct(i - 1, ',')))
            return notOurs("STRICT");
        if (depth == 0 && writes && (w.is(i, "LIMIT") || (w.is(i, "ORDER") && w.is(i + 1, "BY"))))
            return notOurs(w.upper(i) + (w.is(i, "ORDER") ? " BY" : "") + " in UPDATE or DELETE");
        // A query's rows are bounded by TOP and OFFSET ... FETCH, which the translation makes
        // SQLite's LIMIT.
        if (w.is(i, "LIMIT") && i > 0 && operandEnd(w, i - 1))
            return notOurs("LIMIT");
    }
    return "";
}

void Vetting::reset() {
    refused.clear();
    tooDeepIn.clear();
    written.clear();
}

void Vetting::finalizeLookups() {
    for (auto& [schema, stmt] : definitionLookups)
        sqlite3_finalize(stmt);
    definitionLookups.clear();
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
    v->engineFunctions.clear();
    for (const auto& [name, args] : engine) {
        std::string lower = name;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        v->engineFunctions.push_back(std::move(lower));
    }
    std::sort(v->engineFunctions.begin(), v->engineFunctions.end());
    v->engineFunctions.erase(std::unique(v->engineFunctions.begin(), v->engineFunctions.end()),
                             v->engineFunctions.end());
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

std::string refusal(sqlite3* db, const Vetting& v, sqlite3_stmt* compiled, int* lookupFailed) {
    if (!v.refused.empty())
        return v.refused;
    // A table made WITHOUT ROWID by another tool is read, never written. A look-up that
    // fails refuses the write too: it is never taken for a table with a rowid.
    if (compiled != nullptr)
        for (const auto& [schema, table] : v.written)
            if (std::string refused = writeRefusal(db, v, schema, table, lookupFailed); !refused.empty())
                return refused;
    return "";
}

std::string writeRefusal(sqlite3* db, const Vetting& v, const std::string& schema, const std::string& table,
                         int* lookupFailed) {
    std::string error;
    int code = SQLITE_ERROR;
    const int without = withoutRowid(db, schema, table, error, code);
    if (without > 0)
        return "a write to the WITHOUT ROWID table " + table + kNotServerSql;
    if (without < 0) {
        // The engine's failure (a full disk, I/O, a lock), not the statement's.
        if (lookupFailed != nullptr)
            *lookupFailed = code;
        return "whether the table " + table + " has a rowid could not be read: " + error;
    }
    // ... and so is one whose definition would keep part of a failed statement.
    std::string what;
    const int keeps = keepsPartOfFailure(db, v, schema, table, what, error);
    if (keeps > 0)
        return what;
    if (keeps < 0) {
        if (lookupFailed != nullptr) {
            const int engine = sqlite3_extended_errcode(db);
            *lookupFailed = engine != SQLITE_OK && engine != SQLITE_ROW && engine != SQLITE_DONE ? engine : SQLITE_ERROR;
        }
        return "the definition of the table " + table + " could not be read: " + error;
    }
    return "";
}

std::string triggerKeepsPartRefusal(std::string_view sql) {
    const std::string form = keptPartIn(sql, true);
    return form.empty() ? form : form + " in a trigger's body" + kNotServerSql;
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
