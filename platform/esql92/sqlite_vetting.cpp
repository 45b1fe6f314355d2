// What an application's statement may ask of the SQLite engine: the server's SQL, and nothing
// of the engine's own. Refused, each with 42000 "<what> is not part of this server's SQL":
// PRAGMA, ATTACH, DETACH, VACUUM, ANALYZE, REINDEX, EXPLAIN, virtual tables (created,
// dropped, or the eponymous ones such as pragma_table_info), the engine's tables
// (sqlite_master and every other sqlite_* table), its own functions (fts3_tokenizer,
// load_extension, sqlite_*, the FTS, R-tree and Geopoly helpers), and any write to the
// system catalog (SYSPROGRESS, read only to users).
//
// How: SQLite's authorizer is asked about every action of a statement while it compiles,
// and again when a step compiles it anew after a schema change. It vets only while the
// back-end marks an application's statement (ApplicationSql, around its compile and each of
// its steps); the back-end's own SQL (connect-time pragmas, the catalog built from
// sqlite_schema and pragma_table_info, the schema version, the stored-form rewrites) runs
// unmarked. Some answers wait until the compile ends (refusal): the engine edits its own
// tables on behalf of CREATE, ALTER and DROP, and only the whole statement shows whether it
// changes the schema; a virtual table is known by not being in any schema; and VACUUM, which
// the engine asks nothing about while it compiles, is known by its program.
// ALTER TABLE holds no query of the application's, and its steps run SQLite's own statements
// over pragma_quick_check: the back-end steps it unmarked.
//
// The marking also sets the connection's limits of depth for the calling thread's stack, and
// the authorizer refuses a compile that would leave less stack than they count on
// (sqlite_stack.cpp).
//
// Besides, the connection is locked down where the engine has switches (lockDown): defensive
// mode, no FTS3 tokenizer pointers, an untrusted schema (views, triggers and checks call only
// functions registered innocuous), no virtual-table modules, the engine's own functions
// replaced by refusals (a DEFAULT or CHECK calls them unasked), and no database attached
// beyond the catalog.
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

bool startsWithNoCase(const char* s, const char* prefix) {
    return s != nullptr && strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

bool sameNoCase(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// SQLite reserves every name that starts with "sqlite_" for its own tables.
bool engineTable(const char* name) { return startsWithNoCase(name, "sqlite_"); }

bool catalogSchema(const char* schema) { return sameNoCase(schema, kCatalogSchema); }

// The engine's own functions: what reads or hands out its internals (fts3_tokenizer gives and
// takes raw pointers), loads code, or serves only its FTS, R-tree and Geopoly tables.
bool engineFunction(const char* name) {
    // SQLite's own statements for ALTER TABLE call these, and SQLite answers "no such
    // function" to any statement it did not write itself.
    static const char* const kEngineInternal[] = {"sqlite_rename_column", "sqlite_rename_table",
                                                  "sqlite_rename_test", "sqlite_rename_quotefix",
                                                  "sqlite_drop_column"};
    static const char* const kPrefixes[] = {"sqlite_", "fts", "rtree", "geopoly"};
    static const char* const kNames[] = {"load_extension", "bm25",     "highlight", "snippet",
                                         "offsets",        "matchinfo", "optimize",  "match"};
    if (name == nullptr)
        return false;
    for (const char* internal : kEngineInternal)
        if (strcasecmp(name, internal) == 0)
            return false;
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [&](const char* p) { return startsWithNoCase(name, p); }) ||
           std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return strcasecmp(name, n) == 0; });
}

std::string text(const char* s) { return s ? s : ""; }

int refuse(Vetting& v, const std::string& what) {
    if (v.refused.empty())
        v.refused = what + kNotServerSql;
    return SQLITE_DENY;
}

// An action that creates, drops or alters a schema object: the schema and the table it
// concerns (for an index or a trigger, the table it belongs to).
bool schemaChange(int action, const char* a1, const char* a2, const char* db, const char*& schema, const char*& table) {
    switch (action) {
    case SQLITE_CREATE_TABLE: case SQLITE_CREATE_TEMP_TABLE: case SQLITE_CREATE_VIEW: case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_DROP_TABLE: case SQLITE_DROP_TEMP_TABLE: case SQLITE_DROP_VIEW: case SQLITE_DROP_TEMP_VIEW:
        schema = db;
        table = a1;
        return true;
    case SQLITE_CREATE_INDEX: case SQLITE_CREATE_TEMP_INDEX: case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER: case SQLITE_DROP_INDEX: case SQLITE_DROP_TEMP_INDEX: case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TRIGGER:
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

bool dropAction(int action) {
    switch (action) {
    case SQLITE_DROP_TABLE: case SQLITE_DROP_TEMP_TABLE: case SQLITE_DROP_VIEW: case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_INDEX: case SQLITE_DROP_TEMP_INDEX: case SQLITE_DROP_TRIGGER: case SQLITE_DROP_TEMP_TRIGGER:
        return true;
    default:
        return false;
    }
}

// A read or a write of a table. `inner` names the view, trigger or common table expression
// whose query the action belongs to; null for the statement's own text, and for the
// statements SQLite runs on its own behalf within it (the edits of its schema table).
int vetTable(Vetting& v, int action, const char* table, const char* schema, const char* inner) {
    if (action != SQLITE_READ && catalogSchema(schema)) {
        // A CREATE or DROP in the catalog edits its schema table first; the action that
        // follows names the table, and refuses it.
        if (engineTable(table) && inner == nullptr && v.compiling) {
            v.catalogEdit = true;
            return SQLITE_OK;
        }
        return refuse(v, "a write to the system catalog table " + text(table));
    }
    if (engineTable(table)) {
        // Within a view, trigger or common table expression it is the application's own
        // query, whatever the statement; so is a read in the query of CREATE TABLE ... AS,
        // which SQLite compiles before it writes the new table into its schema table.
        if (inner != nullptr || (v.queryOfCreate && action == SQLITE_READ))
            return refuse(v, "table " + text(table));
        v.queryOfCreate = false;
        if (v.compiling && v.engineTable.empty())
            v.engineTable = table;
        return SQLITE_OK;
    }
    // A trigger the back-end's own statement fires (a TEMP one may read the pragma_*
    // tables) is compiled outside the application's compile, where eponymous() cannot ask
    // the schema: any pragma_* table its query reads is refused.
    if (!v.compiling && inner != nullptr && startsWithNoCase(table, "pragma_"))
        return refuse(v, "virtual table " + text(table));
    if (v.compiling && startsWithNoCase(table, "pragma_")) {
        std::pair<std::string, std::string> t{text(schema), table};
        if (std::find(v.tables.begin(), v.tables.end(), t) == v.tables.end())
            v.tables.push_back(std::move(t));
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
    v.asked = true;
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
    const char* table = nullptr;
    if (schemaChange(action, a1, a2, db, schema, table)) {
        if (catalogSchema(schema))
            return refuse(v, "a write to the system catalog table " + text(table));
        // SQLite refuses to create, alter, index or put a trigger on its own tables for an
        // application, but lets one drop its statistics; it makes sqlite_stat1 itself for
        // ANALYZE. Neither is a change of the application's schema.
        if (engineTable(table))
            return dropAction(action) ? refuse(v, "table " + text(table)) : SQLITE_OK;
        v.changesSchema = true;
        if (v.compiling && action == SQLITE_ALTER_TABLE)
            v.altersTable = true;
        // The checks of a table being created read it before it is in the schema.
        if (v.compiling && (action == SQLITE_CREATE_TABLE || action == SQLITE_CREATE_TEMP_TABLE) && table != nullptr) {
            v.created.push_back(table);
            v.queryOfCreate = true;
        }
        return SQLITE_OK;
    }
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        return vetTable(v, action, a1, db, inner);
    case SQLITE_FUNCTION:
        return engineFunction(a2) ? refuse(v, "function " + text(a2)) : SQLITE_OK;
    case SQLITE_PRAGMA: return refuse(v, "PRAGMA " + text(a1));
    case SQLITE_ATTACH: return refuse(v, "ATTACH");
    case SQLITE_DETACH: return refuse(v, "DETACH");
    case SQLITE_ANALYZE: return refuse(v, "ANALYZE");
    case SQLITE_REINDEX:
        // CREATE INDEX builds its index by this action too: REINDEX alone is refused after
        // the compile.
        if (v.compiling)
            v.reindexes = true;
        return SQLITE_OK;
    case SQLITE_CREATE_VTABLE: return refuse(v, "CREATE VIRTUAL TABLE");
    case SQLITE_DROP_VTABLE: return refuse(v, "virtual table " + text(a1));
    default:
        // An action this back-end does not know (a newer SQLite's) is not the server's SQL.
        return refuse(v, "the engine's action " + std::to_string(action));
    }
}

// Whether a table the statement reads or writes is an eponymous virtual table: with every
// module dropped (lockDown) only the pragma_* tables are left, which SQLite makes when no
// table or view of the schema has the name. Runs outside the authorizer, after the compile.
bool eponymous(sqlite3* db, const Vetting& v, const std::string& table) {
    if (!startsWithNoCase(table.c_str(), "pragma_"))
        return false;
    if (std::any_of(v.created.begin(), v.created.end(),
                    [&](const std::string& n) { return strcasecmp(n.c_str(), table.c_str()) == 0; }))
        return false;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db,
                                "SELECT 1 FROM PUB.sqlite_schema WHERE name = ?1 COLLATE NOCASE"
                                " AND type IN ('table', 'view') UNION ALL SELECT 1 FROM temp.sqlite_schema"
                                " WHERE name = ?1 COLLATE NOCASE AND type IN ('table', 'view')",
                                -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_STATIC);
        rc = sqlite3_step(s);
    }
    sqlite3_finalize(s);
    return rc != SQLITE_ROW;
}

// What stands in for each of the engine's own functions (lockDown): SQLite calls the
// functions of a column's DEFAULT and CHECK without asking the authorizer, in every table.
void fnRefused(sqlite3_context* ctx, int, sqlite3_value**) {
    const std::string msg = std::string("[42000] function ") + static_cast<const char*>(sqlite3_user_data(ctx)) +
                            kNotServerSql;
    sqlite3_result_error(ctx, msg.c_str(), -1);
}

// Whether the program SQLite made of sql holds a VACUUM. Runs outside the authorizer, after
// the compile.
bool vacuums(sqlite3* db, std::string_view sql) {
    const std::string explain = "EXPLAIN " + std::string(sql);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, explain.c_str(), static_cast<int>(explain.size()), &s, nullptr) != SQLITE_OK ||
        s == nullptr) {
        sqlite3_finalize(s);
        return false;   // EXPLAIN of an EXPLAIN: it only lists a program
    }
    bool found = false;
    while (!found && sqlite3_step(s) == SQLITE_ROW) {
        const unsigned char* op = sqlite3_column_text(s, 1);
        found = op != nullptr && std::strcmp(reinterpret_cast<const char*>(op), "Vacuum") == 0;
    }
    sqlite3_finalize(s);
    return found;
}

}  // namespace

void Vetting::reset() {
    asked = false;
    changesSchema = false;
    refused.clear();
    tooDeepIn.clear();
    engineTable.clear();
    tables.clear();
    created.clear();
    altersTable = false;
    reindexes = false;
    catalogEdit = false;
    queryOfCreate = false;
}

ApplicationSql::ApplicationSql(Vetting& v, Phase phase)
    : v_(v), wasApplication_(v.application), wasCompiling_(v.compiling) {
    if (phase == Phase::Compile)
        v.reset();
    else
        v.refused.clear();
    v.application = true;
    v.compiling = phase == Phase::Compile;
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
    // pragma_* tables on demand, and the back-end's own catalog reads them.
    if (rc == SQLITE_OK)
        rc = sqlite3_drop_modules(db, nullptr);
    // The engine's own functions are replaced on the connection, each arity this build has:
    // a DEFAULT or CHECK calls them unasked (sqlite_version(), sqlite_log(), ...), and
    // fts3_tokenizer, which hands out and takes raw pointers, keeps data of the modules gone.
    std::vector<std::pair<std::string, int>> engine;
    if (rc == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        rc = sqlite3_prepare_v2(db, "SELECT DISTINCT name, narg FROM pragma_function_list", -1, &s, nullptr);
        while (rc == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            const char* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            if (engineFunction(name))
                engine.emplace_back(name, sqlite3_column_int(s, 1));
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

std::string refusal(sqlite3* db, const Vetting& v, std::string_view sql, sqlite3_stmt* compiled) {
    if (!v.refused.empty())
        return v.refused;
    // EXPLAIN asks the authorizer about the statement it explains, and lists the engine's
    // program instead of running it.
    if (compiled != nullptr && sqlite3_stmt_isexplain(compiled) != 0)
        return std::string("EXPLAIN") + kNotServerSql;
    // VACUUM asks the authorizer nothing while it compiles (it attaches its copy when it
    // runs); so does a DROP ... IF EXISTS of nothing. Such a statement is told by its program.
    if (compiled != nullptr && !v.asked && vacuums(db, sql))
        return std::string("VACUUM") + kNotServerSql;
    // SQLite's own statements for ALTER TABLE read pragma_quick_check; an ALTER holds no
    // query of the application's.
    if (compiled != nullptr && !v.altersTable) {
        for (const auto& [schema, table] : v.tables)
            if (eponymous(db, v, table))
                return "virtual table " + table + kNotServerSql;
    }
    if (!v.engineTable.empty() && !v.changesSchema)
        return "table " + v.engineTable + kNotServerSql;
    if (v.catalogEdit)
        return std::string("a change to the system catalog") + kNotServerSql;
    if (v.reindexes && !v.changesSchema)
        return std::string("REINDEX") + kNotServerSql;
    return "";
}

}  // namespace esql::lite
