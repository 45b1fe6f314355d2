// Definitions of files made by earlier builds, brought to this build's form once, at the
// connect that first opens the file (upgradeFile): the per-column CHECK constraints
// ("esql_range:c", "esql_len:c", "esql_form:c") become the table's compact guard
// (sqlite_guard.cpp), and DEFAULT literals not in their column's stored form (n NUMERIC(10,2)
// DEFAULT 1.5, made before DEFAULTs were formed) get that form; the triggers' bodies are
// another step of the same transaction (upgradeTriggers). Also the edit of a table's guard
// before ALTER TABLE DROP COLUMN, which SQLite refuses for a column a table CHECK names.
//
// Both rewrite the CREATE text in sqlite_schema under writable_schema: no stored row
// changes. The checks are carried over as they were (a column without a stored-form check
// gets none), so every row the old checks took, the guard takes: rows are not read again.
//
// The mark: the header's application_id (kServerFileId), set in the upgrade's transaction,
// and by every CREATE or ALTER TABLE of this build (markFile), so that a file this build
// made is never read through at connect, unless an earlier build wrote definitions of its
// own into it since (earlierDefinitions: one pass over the schema's text).
// It is the header field SQLite gives a program to say that a file is in its format;
// user_version is left to the file's users, and a private table would be one more object for
// the catalog to hide. A file that holds no definition of the server (made by another tool)
// is neither changed nor marked.
#include <cstring>
#include <unordered_map>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

namespace {

// The file's definitions are in this build's form ("ESG1"); a later form takes the next id.
constexpr int32_t kServerFileId = 0x45534731;

// The name the connection gives the file's schema (SQLITE_DBCONFIG_MAINDBNAME at connect).
constexpr const char* kMainSchema = "PUB";

std::string upperText(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

bool punct(std::string_view sql, const Token& t, char c) {
    return t.kind == Token::Punct && t.len == 1 && sql[t.pos] == c;
}

std::vector<int> pairs(std::string_view sql, const std::vector<Token>& t) {
    std::vector<int> match(t.size(), -1);
    std::vector<size_t> open;
    for (size_t i = 0; i < t.size(); ++i) {
        if (punct(sql, t[i], '(')) {
            open.push_back(i);
        } else if (punct(sql, t[i], ')') && !open.empty()) {
            match[i] = static_cast<int>(open.back());
            match[open.back()] = static_cast<int>(i);
            open.pop_back();
        }
    }
    return match;
}

struct Edit {
    size_t from, to;
    std::string text;
};

std::string applied(std::string_view text, const std::vector<Edit>& edits) {
    std::string out;
    size_t at = 0;
    for (const Edit& e : edits) {   // in order, not overlapping
        out.append(text.substr(at, e.from - at));
        out += e.text;
        at = e.to;
    }
    out.append(text.substr(at));
    return out;
}

// Runs one statement of the upgrade's own; false with SQLite's message.
bool run(sqlite3* db, const std::string& sql, std::string& error) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    error = sqlite3_errmsg(db);
    return false;
}

int64_t pragmaValue(sqlite3* db, const std::string& pragma, bool& ok) {
    sqlite3_stmt* s = nullptr;
    int64_t v = 0;
    ok = sqlite3_prepare_v2(db, pragma.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW;
    if (ok)
        v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return v;
}

// Whether a table's CREATE text is the server's: it names the server's checks, its guard or
// one of its collations.
bool serverTable(const std::string& text) {
    const std::string u = upperText(text);
    for (const char* mark : {"\"ESQL_RANGE:", "\"ESQL_LEN:", "\"ESQL_FORM:", "ESQL_GUARD(", "COLLATE ESQL_"})
        if (u.find(mark) != std::string::npos)
            return true;
    return false;
}

// The CREATE text of each table of the main schema, as (name, text).
bool tableTexts(sqlite3* db, std::vector<std::pair<std::string, std::string>>& out, std::string& error) {
    sqlite3_stmt* s = nullptr;
    const std::string sql = std::string("SELECT name, sql FROM ") + kMainSchema +
                            ".sqlite_schema WHERE type = 'table' AND sql IS NOT NULL AND name NOT LIKE 'sqlite\\_%' "
                            "ESCAPE '\\'";
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    if (rc == SQLITE_OK)
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                             reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    if (rc != SQLITE_DONE)
        error = sqlite3_errmsg(db);
    sqlite3_finalize(s);
    return rc == SQLITE_DONE;
}

// The per-column checks of earlier builds in one column definition [b, e): which of them
// it has, and the spans of their text (each from the blank before CONSTRAINT to the
// check's closing parenthesis).
struct OldChecks {
    bool range = false, length = false, form = false, numericFormed = false;
    std::vector<Edit> removals;
};

OldChecks oldChecks(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match, size_t b,
                    size_t e) {
    OldChecks c;
    for (size_t k = b; k + 3 < e; ++k) {
        if (!isWord(sql, t[k], "CONSTRAINT") || t[k + 1].kind != Token::Quoted || !isWord(sql, t[k + 2], "CHECK") ||
            !punct(sql, t[k + 3], '(') || match[k + 3] < 0)
            continue;
        const std::string name = tokenName(sql, t[k + 1]);
        const bool range = name.rfind(kRangeCheck, 0) == 0, length = name.rfind(kLengthCheck, 0) == 0,
                   form = name.rfind(kStoredFormCheck, 0) == 0;
        if (!range && !length && !form)
            continue;
        const size_t close = static_cast<size_t>(match[k + 3]);
        c.range |= range;
        c.length |= length;
        c.form |= form;
        const std::string_view body = sql.substr(t[k + 3].pos, t[close].pos - t[k + 3].pos);
        if (range && upperText(body).find(upperText(kNumericFormed)) != std::string::npos)
            c.numericFormed = true;
        size_t from = t[k].pos;
        while (from > 0 && (sql[from - 1] == ' ' || sql[from - 1] == '\n' || sql[from - 1] == '\t'))
            --from;
        c.removals.push_back({from, t[close].pos + t[close].len, ""});
        k = close;
    }
    return c;
}

// The type of a column definition [b, e) as the table keeps it ("NUMERIC TEXT(10,2)"): its
// words in upper case (the affinity word added by the server left out) and its numbers.
bool definedType(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match, size_t b,
                 size_t e, GuardColumn& g) {
    std::vector<std::string> words;
    size_t k = b + 1;
    static const char* const stops[] = {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT",
                                        "COLLATE", "REFERENCES", "GENERATED", "AS", "ON"};
    for (; k < e && t[k].kind == Token::Ident; ++k) {
        bool stop = false;
        for (const char* w : stops)
            stop = stop || isWord(sql, t[k], w);
        if (stop)
            break;
        if (!(words.size() >= 1 && (isWord(sql, t[k], "TEXT") || isWord(sql, t[k], "BLOB"))))
            words.push_back(upperText(sql.substr(t[k].pos, t[k].len)));
    }
    long a = -1, s = -1;
    if (k < e && punct(sql, t[k], '(') && match[k] > 0) {
        if (t[k + 1].kind == Token::Number)
            a = std::strtol(std::string(sql.substr(t[k + 1].pos, t[k + 1].len)).c_str(), nullptr, 10);
        if (punct(sql, t[k + 2], ',') && t[k + 3].kind == Token::Number)
            s = std::strtol(std::string(sql.substr(t[k + 3].pos, t[k + 3].len)).c_str(), nullptr, 10);
    }
    return guardKindOf(words, a, s, g);
}

// The CREATE text of a table in this build's form, or the text as it is when nothing of an
// earlier build is in it. False for a text that cannot be read as a CREATE TABLE the server
// made.
bool currentForm(sqlite3* db, const std::string& text, std::string& out) {
    out = text;
    const std::vector<Token> t = tokenize(text);
    const std::vector<int> match = pairs(text, t);
    size_t open = 0;
    while (open < t.size() && !punct(text, t[open], '('))
        ++open;
    if (open >= t.size() || match[open] < 0)
        return false;
    const size_t close = static_cast<size_t>(match[open]);
    std::vector<Edit> edits;
    std::vector<GuardColumn> guard;
    std::vector<std::string> refs;
    size_t b = open + 1;
    for (size_t k = b; k <= close; ++k) {
        if (k < close && punct(text, t[k], '(') && match[k] > static_cast<int>(k)) {
            k = static_cast<size_t>(match[k]);
            continue;
        }
        if (k < close && !punct(text, t[k], ','))
            continue;
        const size_t e = k;
        static const char* const tableConstraints[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"};
        bool column = e > b + 1 && (t[b].kind == Token::Ident || t[b].kind == Token::Quoted);
        for (const char* w : tableConstraints)
            column = column && !isWord(text, t[b], w);
        if (column) {
            OldChecks old = oldChecks(text, t, match, b, e);
            GuardColumn g;
            if ((old.range || old.length || old.form) && definedType(text, t, match, b, e, g)) {
                g.formed = old.form || old.numericFormed;
                guard.push_back(g);
                refs.emplace_back(text.substr(t[b].pos, t[b].len));
            }
            edits.insert(edits.end(), old.removals.begin(), old.removals.end());
        }
        b = k + 1;
    }
    if (edits.empty())
        return true;
    if (!guard.empty())
        edits.push_back({t[close].pos, t[close].pos,
                         ", CONSTRAINT " + std::string(kGuard) + " CHECK (" + guardExpression(guard, refs) + ")"});
    out = applied(text, edits);
    formDefaultLiterals(db, out);
    return true;
}

// Writes new CREATE texts of tables of the main schema, (name, text) each, and has SQLite
// read the schema again; inside the caller's transaction. writable_schema is on for these
// statements alone, and the defensive mode lockDown sets is lifted for them.
bool writeTableTexts(sqlite3* db, const std::vector<std::pair<std::string, std::string>>& tables,
                     std::string& error) {
    int defensive = 0;
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    if (defensive)
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    bool ok = true;
    const std::string schema = kMainSchema;
    int64_t version = pragmaValue(db, "PRAGMA " + schema + ".schema_version", ok);
    if (!ok)
        error = sqlite3_errmsg(db);
    // Each table's row is found by its rowid, read in one pass: sqlite_schema has no index
    // by name, and a search a table would read the whole schema again for each (minutes for
    // thousands of tables, with another connect waiting for the lock).
    std::unordered_map<std::string, int64_t> rowids;
    sqlite3_stmt* s = nullptr;
    const std::string list = "SELECT rowid, name FROM " + schema + ".sqlite_schema WHERE type = 'table'";
    if (ok && sqlite3_prepare_v2(db, list.c_str(), -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW)
            if (const unsigned char* name = sqlite3_column_text(s, 1))
                rowids.emplace(reinterpret_cast<const char*>(name), sqlite3_column_int64(s, 0));
        if (sqlite3_errcode(db) != SQLITE_DONE) {
            error = sqlite3_errmsg(db);
            ok = false;
        }
    } else if (ok) {
        error = sqlite3_errmsg(db);
        ok = false;
    }
    sqlite3_finalize(s);
    s = nullptr;
    ok = ok && run(db, "PRAGMA writable_schema = ON", error);
    const std::string update = "UPDATE " + schema + ".sqlite_schema SET sql = ?2 WHERE rowid = ?1";
    if (ok && sqlite3_prepare_v2(db, update.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        ok = false;
    }
    for (size_t i = 0; ok && i < tables.size(); ++i) {
        const auto row = rowids.find(tables[i].first);
        if (row == rowids.end())
            continue;   // no such table: nothing to write, as an UPDATE by name would find
        sqlite3_bind_int64(s, 1, row->second);
        sqlite3_bind_text(s, 2, tables[i].second.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(s) != SQLITE_DONE) {
            error = sqlite3_errmsg(db);
            ok = false;
        }
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    // A new schema version makes this connection, and every other, read the schema again.
    ok = ok && run(db, "PRAGMA " + schema + ".schema_version = " + std::to_string(version + 1), error);
    std::string ignored;
    run(db, "PRAGMA writable_schema = OFF", ok ? error : ignored);
    if (defensive)
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // The new texts are read now: one that SQLite cannot read fails here, not at a later use.
    if (ok) {
        bool read = false;
        pragmaValue(db, "SELECT count(*) FROM " + schema + ".sqlite_schema", read);
        if (!read) {
            error = sqlite3_errmsg(db);
            ok = false;
        }
    }
    return ok;
}

// Whether a file that carries the mark holds a definition only an earlier build writes: a
// per-column check, or a trigger whose body bakes a column's form in. An earlier build that
// opened the file since (applications of both builds on one file) made it. One pass over
// the schema's text; a read that fails counts as none, for the mark to stand.
bool earlierDefinitions(sqlite3* db) {
    std::string sql = std::string("SELECT 1 FROM ") + kMainSchema +
                      ".sqlite_schema WHERE type IN ('table', 'trigger') AND (instr(sql, 'CONSTRAINT \"" + kRangeCheck +
                      "') OR instr(sql, 'CONSTRAINT \"" + kLengthCheck + "') OR instr(sql, 'CONSTRAINT \"" +
                      kStoredFormCheck + "')";
    for (const char* baked : {kNumericWritten, kDateWritten, kTimeWritten, kTimestampWritten, kBinaryWritten})
        sql += std::string(" OR instr(sql, '") + baked + "(')";
    sql += ") LIMIT 1";
    bool found = false;
    pragmaValue(db, sql, found);
    return found;
}

// What the file needs: whether it holds definitions of the server (ours), and the tables
// whose texts change, (name, new text) each. False when one cannot be read.
bool plannedTexts(sqlite3* db, bool& ours, std::vector<std::pair<std::string, std::string>>& changed,
                  std::string& error) {
    std::vector<std::pair<std::string, std::string>> tables;
    ours = false;
    changed.clear();
    if (!tableTexts(db, tables, error))
        return false;
    for (const auto& [name, text] : tables) {
        if (!serverTable(text))
            continue;   // a table another tool made
        ours = true;
        std::string now;
        if (!currentForm(db, text, now)) {
            error = "the definition of table " + name + " cannot be read";
            return false;
        }
        if (now != text)
            changed.emplace_back(name, std::move(now));
    }
    return true;
}

}  // namespace

UpgradeResult upgradeFile(sqlite3* db, std::string& error) {
    const std::string schema = kMainSchema;
    const std::string idPragma = "PRAGMA " + schema + ".application_id";
    bool ok = false;
    const bool marked = pragmaValue(db, idPragma, ok) == kServerFileId && ok;
    if (marked && !earlierDefinitions(db))
        return UpgradeResult::Current;
    if (!ok) {
        error = sqlite3_errmsg(db);
        return UpgradeResult::Refused;
    }
    std::vector<std::pair<std::string, std::string>> changed;
    bool ours = false;
    const std::string versionPragma = "PRAGMA " + schema + ".schema_version";
    const int64_t planned = pragmaValue(db, versionPragma, ok);
    if (!ok || !plannedTexts(db, ours, changed, error))
        return UpgradeResult::Refused;
    if (!ours)
        return UpgradeResult::Current;
    // A file this connection cannot write keeps its definitions, which this build still
    // reads and checks as their build did.
    if (sqlite3_db_readonly(db, kMainSchema) == 1)
        return UpgradeResult::ReadOnly;
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if ((rc & 0xFF) == SQLITE_READONLY)
        return UpgradeResult::ReadOnly;
    // Definitions already in this form, in a file that a CREATE of this build did not mark
    // (a table another tool made, altered here): the mark can wait for a later connect. So
    // can a marked file's definitions of an earlier build, which this build still reads
    // and checks as their build did.
    if (rc != SQLITE_OK && (changed.empty() || marked))
        return UpgradeResult::Current;
    if (rc != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return UpgradeResult::Refused;
    }
    // Another process may have brought the file over, and changed its tables since, while
    // this one waited for the lock: what to write is read again under it when the schema
    // changed, so that no text read before overwrites a later one.
    const int64_t id = pragmaValue(db, idPragma, ok);
    if (ok && id == kServerFileId && !earlierDefinitions(db)) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return UpgradeResult::Current;
    }
    bool same = false;
    if (ok && (pragmaValue(db, versionPragma, same) != planned || !same))
        ok = plannedTexts(db, ours, changed, error);
    ok = ok && (changed.empty() || writeTableTexts(db, changed, error)) && upgradeTriggers(db, error) &&
         (marked || run(db, idPragma + " = " + std::to_string(kServerFileId), error));
    ok = ok && run(db, "COMMIT", error);
    if (!ok) {
        const int code = sqlite3_extended_errcode(db);
        if (error.empty())
            error = sqlite3_errmsg(db);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        if ((code & 0xFF) == SQLITE_READONLY)
            return UpgradeResult::ReadOnly;
        return UpgradeResult::Refused;
    }
    return UpgradeResult::Upgraded;
}

void markFile(sqlite3* db) {
    // Only a transaction that writes the file already: the mark takes no lock of its own.
    if (sqlite3_txn_state(db, kMainSchema) != SQLITE_TXN_WRITE)
        return;
    bool ok = false;
    const std::string pragma = std::string("PRAGMA ") + kMainSchema + ".application_id";
    if (pragmaValue(db, pragma, ok) != kServerFileId && ok)
        sqlite3_exec(db, (pragma + " = " + std::to_string(kServerFileId)).c_str(), nullptr, nullptr, nullptr);
}

bool dropFromGuard(sqlite3* db, std::string_view alterSql, std::string& error) {
    // ALTER TABLE [schema.]table DROP [COLUMN] column
    const std::vector<Token> a = tokenize(alterSql);
    size_t k = 2;
    std::string table;
    if (a.size() < 5 || !isWord(alterSql, a[0], "ALTER") || !isWord(alterSql, a[1], "TABLE"))
        return true;
    if (k + 2 < a.size() && punct(alterSql, a[k + 1], '.'))
        k += 2;   // the schema is the file's one: a temporary table has no guard to keep
    table = tokenName(alterSql, a[k]);
    ++k;
    if (k >= a.size() || !isWord(alterSql, a[k], "DROP"))
        return true;
    ++k;
    if (k < a.size() && isWord(alterSql, a[k], "COLUMN"))
        ++k;
    if (k >= a.size())
        return true;
    const std::string column = upperText(tokenName(alterSql, a[k]));

    std::vector<std::pair<std::string, std::string>> tables;
    if (!tableTexts(db, tables, error))
        return false;
    for (const auto& [name, text] : tables) {
        if (upperText(name) != upperText(table))
            continue;
        const std::vector<Token> t = tokenize(text);
        const std::vector<int> match = pairs(text, t);
        std::vector<Edit> edits;
        for (size_t i = 0; i + 3 < t.size(); ++i) {
            if (!isWord(text, t[i], "ESQL_GUARD") || !punct(text, t[i + 1], '(') || t[i + 2].kind != Token::String ||
                match[i + 1] < 0)
                continue;
            std::vector<GuardColumn> guard, kept;
            std::vector<std::string> ids;
            if (!guardOfTable(text.substr(t[i].pos, t[static_cast<size_t>(match[i + 1])].pos + 1 - t[i].pos), guard,
                              &ids))
                continue;
            // The entry and the value of the column; a guard of that column alone is its
            // own definition's, which the drop takes away with it.
            std::string refs;
            size_t dropped = 0;
            for (size_t c = 0; c < guard.size(); ++c) {
                if (upperText(guard[c].column) == column) {
                    ++dropped;
                    continue;
                }
                const Token& ref = t[i + 4 + 2 * c];
                kept.push_back(guard[c]);
                refs += ", " + std::string(text.substr(ref.pos, ref.len));
            }
            const std::string spec = kept.empty() ? std::string() : guardSpec(ids.front(), kept);
            if (dropped == 0)
                continue;
            const size_t close = static_cast<size_t>(match[i + 1]);
            if (spec.empty()) {
                // The call held that column alone: it goes with the AND that joins it to
                // another call, or the whole table constraint goes, from the comma before it.
                if (i >= 1 && isWord(text, t[i - 1], "AND"))
                    edits.push_back({t[i - 1].pos, t[close].pos + 1, ""});
                else if (close + 1 < t.size() && isWord(text, t[close + 1], "AND"))
                    edits.push_back({t[i].pos, t[close + 1].pos + t[close + 1].len + 1, ""});
                else if (i >= 5 && punct(text, t[i - 1], '(') && isWord(text, t[i - 2], "CHECK") &&
                         isWord(text, t[i - 4], "CONSTRAINT") && punct(text, t[i - 5], ',') && match[i - 1] > 0)
                    edits.push_back({t[i - 5].pos, t[static_cast<size_t>(match[i - 1])].pos + 1, ""});
                continue;
            }
            std::string lit = "'";
            for (char ch : spec)
                lit += ch == '\'' ? std::string("''") : std::string(1, ch);
            edits.push_back({t[i].pos, t[close].pos + 1, std::string(kGuard) + "(" + lit + "'" + refs + ")"});
        }
        if (edits.empty())
            return true;
        return writeTableTexts(db, {{name, applied(text, edits)}}, error);
    }
    return true;
}

}  // namespace esql::lite
