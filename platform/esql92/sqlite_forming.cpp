// Forming at run time: every value an INSERT or UPDATE writes into a PUB table, in an
// application's statement or a trigger's body, passes through esql_written_as(v, 'table',
// column), which gives it the stored form of that column as the schema is when the statement
// runs (a prepared statement after the table was replaced, a trigger made before the table it
// writes). Also the refusal of generated columns and the upgrade of triggers made by earlier
// builds, whose bodies had each column's type of the moment written into their text.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

namespace {

constexpr const char* kPubSchema = "PUB";
// The PUB schema as SQL names it on any connection: the server's names its main database PUB,
// a plain one (an upgrade's, a test's) main, and main stays the first one's name on both.
constexpr const char* kFirstSchema = "main";
constexpr const char* kCascadePrefix = "esql_cascade:";

bool isPunct(std::string_view sql, const Token& t, char c) {
    return t.kind == Token::Punct && t.len == 1 && sql[t.pos] == c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// text as an SQL string literal.
std::string quoteText(const std::string& text) {
    std::string out = "'";
    for (char ch : text)
        out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out + "'";
}

// What one place of esql_written_as in a statement applies.
struct ResolvedForm {
    SqlFunction fn = nullptr;      // a form of one argument
    bool numeric = false;          // esql_written_numeric's, with its shape
    bool integer = false;          // an integer or NULL passes without a call
    int precision = -1, scale = -1;
};


// The function's state on one connection: the host, and its answers by place: the addresses
// of the call's constant table and column texts (the compiled statement's own, the same at
// every run), checked against the texts, which a later statement may hold at the same
// address, and the generation they were read in. The places are kept in a small table
// indexed by those addresses, one answer a slot (a place that takes another's slot is asked
// again): a run then asks the host nothing but the generation, allocates nothing, and finds
// its answer with a multiply and two short comparisons.
constexpr size_t kPlaceSlots = 512;   // a power of 2

struct WrittenAsHost {
    struct Known {
        const void* table = nullptr;
        const void* column = nullptr;   // its text, or null for a position
        int position = 0;
        uint64_t generation = 0;        // 0: empty
        std::string tableText, columnText;
        ResolvedForm form;
    };
    ColumnForms forms;
    std::unique_ptr<Known[]> known;   // kPlaceSlots, made at the first write
};

size_t placeSlot(const void* table, const void* column, int position) {
    uint64_t k = reinterpret_cast<uintptr_t>(table) * 0x9E3779B97F4A7C15ull;
    k ^= reinterpret_cast<uintptr_t>(column) + static_cast<uint64_t>(static_cast<unsigned>(position));
    k *= 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(k >> 55) & (kPlaceSlots - 1);
}

void resolve(const Wrapper& w, ResolvedForm& out) {
    if (w.fn == nullptr)
        return;
    if (std::strcmp(w.fn, kNumericWritten) == 0) {
        // shape: ", p, s"
        out.numeric = true;
        const char* p = w.shape.c_str();
        while (*p == ',' || *p == ' ')
            ++p;
        char* end = nullptr;
        out.precision = static_cast<int>(std::strtol(p, &end, 10));
        p = end;
        while (*p == ',' || *p == ' ')
            ++p;
        out.scale = static_cast<int>(std::strtol(p, nullptr, 10));
        return;
    }
    out.integer = std::strcmp(w.fn, kIntegerForm) == 0 || std::strcmp(w.fn, kBitForm) == 0;
    out.fn = writtenFormFunction(w.fn);
}

void applyForm(sqlite3_context* ctx, const ResolvedForm& f, sqlite3_value* v) {
    if (f.numeric) {
        writtenNumeric(ctx, v, f.precision, f.scale);
        return;
    }
    const int type = sqlite3_value_type(v);
    if (f.fn == nullptr || type == SQLITE_NULL || (f.integer && type == SQLITE_INTEGER)) {
        sqlite3_result_value(ctx, v);
        return;
    }
    f.fn(ctx, 1, &v);
}

void fnExactRealForm(sqlite3_context* ctx, int, sqlite3_value** argv) { exactReal(ctx, argv[0]); }

// esql_written_as(v, table, column): v in the stored form of column (its name, or its position
// from 1) of PUB table as the running statement's schema has it; v as it is where that column
// keeps what is written, or is no PUB table's (a view's, whose INSTEAD OF trigger forms its
// own writes), or the schema cannot be read (the column's check then refuses what is
// unformed, as on any road).
void fnWrittenAs(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* h = static_cast<WrittenAsHost*>(sqlite3_user_data(ctx));
    const uint64_t generation = h->forms.generation(h->forms.host);
    const char* table = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    const bool byPosition = sqlite3_value_type(argv[2]) == SQLITE_INTEGER;
    const int position = byPosition ? sqlite3_value_int(argv[2]) : 0;
    const char* column = byPosition ? nullptr : reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
    if (generation == 0 || table == nullptr || (!byPosition && column == nullptr)) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    if (!h->known)
        h->known = std::make_unique<WrittenAsHost::Known[]>(kPlaceSlots);
    WrittenAsHost::Known& k = h->known[placeSlot(table, column, position)];
    if (k.generation != generation || k.table != table || k.column != column || k.position != position ||
        std::strcmp(k.tableText.c_str(), table) != 0 || (column != nullptr && std::strcmp(k.columnText.c_str(), column) != 0)) {
        Wrapper w;
        if (!h->forms.lookup(h->forms.host, table, column ? std::string_view(column) : std::string_view(), position,
                             w)) {
            sqlite3_result_value(ctx, argv[0]);   // asked again at the next call
            return;
        }
        ResolvedForm form;
        if (w.fn != nullptr && std::strcmp(w.fn, kExactReal) == 0)
            form.fn = fnExactRealForm;
        else
            resolve(w, form);
        k.table = table;
        k.column = column;
        k.position = position;
        k.generation = generation;
        k.tableText = table;
        k.columnText = column ? column : "";
        k.form = form;
    }
    applyForm(ctx, k.form, argv[0]);
}

bool isName(const Token& t) { return t.kind == Token::Ident || t.kind == Token::Quoted; }

// The closing parenthesis of each opening one (by token index), -1 for none.
std::vector<int> closings(std::string_view sql, const std::vector<Token>& t) {
    std::vector<int> match(t.size(), -1);
    std::vector<size_t> open;
    for (size_t i = 0; i < t.size(); ++i) {
        if (isPunct(sql, t[i], '(')) {
            open.push_back(i);
        } else if (isPunct(sql, t[i], ')') && !open.empty()) {
            match[open.back()] = static_cast<int>(i);
            open.pop_back();
        }
    }
    return match;
}

// Whether tokens [b, e) are one call name(...) of a function in names, the parentheses
// closing at e - 1; its argument list's tokens (b + 2, e - 1) then.
bool wholeCall(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match, size_t b, size_t e,
               std::initializer_list<const char*> names) {
    if (e < b + 3 || t[b].kind != Token::Ident || !isPunct(sql, t[b + 1], '(') ||
        match[b + 1] != static_cast<int>(e - 1))
        return false;
    const std::string_view name = sql.substr(t[b].pos, t[b].len);
    for (const char* n : names)
        if (name.size() == std::strlen(n) && equalsNoCase(name, n))
            return true;
    return false;
}

// The bytes of the first argument of the call at [b, e) (see wholeCall).
std::pair<size_t, size_t> firstArgument(std::string_view sql, const std::vector<Token>& t,
                                        const std::vector<int>& match, size_t b, size_t e) {
    size_t k = b + 2;
    for (; k < e - 1; ++k) {
        if (isPunct(sql, t[k], '(') && match[k] > static_cast<int>(k)) {
            k = static_cast<size_t>(match[k]);
            continue;
        }
        if (isPunct(sql, t[k], ','))
            break;
    }
    return {t[b + 2].pos, t[k - 1].pos + t[k - 1].len};
}

// A value an earlier build's wrap gave its form, as written before the wrap: fn(v[, shape])
// for each of its written forms (esql_real is left: CAST to REAL writes it too, and forming
// again at single precision changes nothing), and an integer column's CASE WHEN (v | 0) IS v
// THEN v ELSE f(v) END. False for anything else.
bool unwrappedValue(std::string_view value, std::string& out) {
    const std::vector<Token> t = tokenize(value);
    const std::vector<int> match = closings(value, t);
    const size_t n = t.size();
    if (wholeCall(value, t, match, 0, n,
                  {kWrittenAs, kNumericWritten, kExactReal, kDateWritten, kTimeWritten, kTimestampWritten,
                   kBinaryWritten, kIntegerForm, kBitForm})) {
        const auto [from, to] = firstArgument(value, t, match, 0, n);
        out = std::string(value.substr(from, to - from));
        return true;
    }
    // CASE WHEN ( v | 0 ) IS v THEN v ELSE f ( v ) END, v one token (a query's column or ?N).
    if (n == 17 && isWord(value, t[0], "CASE") && isWord(value, t[1], "WHEN") && isWord(value, t[7], "THEN") &&
        isWord(value, t[9], "ELSE") && isWord(value, t[16], "END") &&
        wholeCall(value, t, match, 10, 16, {kIntegerForm, kBitForm})) {
        out = std::string(value.substr(t[3].pos, t[3].len));
        return true;
    }
    return false;
}

}  // namespace

bool registerWrittenAs(sqlite3* db, const ColumnForms& forms, std::string& error) {
    auto* h = new WrittenAsHost{forms, nullptr};
    // Innocuous: trigger bodies call it, and the schema is untrusted (lockDown). Not
    // deterministic: what it gives follows the schema.
    if (sqlite3_create_function_v2(db, kWrittenAs, 3, SQLITE_UTF8 | SQLITE_INNOCUOUS, h, fnWrittenAs, nullptr,
                                   nullptr, [](void* p) { delete static_cast<WrittenAsHost*>(p); }) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

size_t selectWidth(std::string_view query) {
    const std::vector<Token> t = tokenize(query);
    const std::vector<int> match = closings(query, t);
    size_t i = 0;
    // A leading WITH's definitions, each in parentheses.
    if (!t.empty() && isWord(query, t[0], "WITH"))
        while (i < t.size() && !isWord(query, t[i], "SELECT")) {
            if (isPunct(query, t[i], '(') && match[i] > static_cast<int>(i))
                i = static_cast<size_t>(match[i]);
            ++i;
        }
    if (i >= t.size() || !isWord(query, t[i], "SELECT"))
        return 0;
    ++i;
    if (i < t.size() && (isWord(query, t[i], "DISTINCT") || isWord(query, t[i], "ALL")))
        ++i;
    size_t width = 1;
    bool itemStart = true;
    for (; i < t.size(); ++i) {
        if (isPunct(query, t[i], '(') && match[i] > static_cast<int>(i)) {
            i = static_cast<size_t>(match[i]);
            itemStart = false;
            continue;
        }
        if (isPunct(query, t[i], ',')) {
            ++width;
            itemStart = true;
            continue;
        }
        // A star gives as many columns as its tables have: not known by reading.
        if (isPunct(query, t[i], '*') && (itemStart || (i > 0 && isPunct(query, t[i - 1], '.'))))
            return 0;
        for (const char* stop : {"FROM", "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "UNION", "EXCEPT",
                                 "INTERSECT", "WINDOW"})
            if (isWord(query, t[i], stop))
                return width;
        itemStart = false;
    }
    return width;
}

std::vector<Wrapper> writtenAsWrappers(const WrittenValues& w, size_t width) {
    std::vector<Wrapper> out;
    const std::string table = ", " + quoteText(w.table) + ", ";
    if (!w.columns.empty()) {
        for (const std::string& name : w.columns)
            out.push_back({kWrittenAs, table + quoteText(name)});
        return out;
    }
    for (const WrittenValues::Expr& v : w.values)
        width = std::max(width, v.column + 1);
    for (size_t k = 0; k < width; ++k)
        out.push_back({kWrittenAs, table + std::to_string(k + 1)});
    return out;
}

std::string writtenAs(std::string_view sql, WrittenValues w, size_t width) {
    // NULL and DEFAULT need no form (and DEFAULT is no operand). A value runs from its first
    // token to the end of its last, so the word alone is the whole of its text.
    std::erase_if(w.values, [&](const WrittenValues::Expr& v) {
        const std::string_view value = sql.substr(v.from, v.to - v.from);
        auto is = [&](std::string_view word) {
            return value.size() == word.size() && std::equal(value.begin(), value.end(), word.begin(), [](char a, char b) {
                       return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
                   });
        };
        return is("NULL") || is("DEFAULT");
    });
    if (w.query ? width == 0 && w.columns.empty() : w.values.empty())
        return std::string(sql);
    // A query whose select list gives another number of columns than the list names is left
    // to SQLite's own message.
    if (w.query && !w.columns.empty()) {
        const size_t given = selectWidth(sql.substr(w.queryFrom, w.queryTo - w.queryFrom));
        if (given != 0 && given != w.columns.size())
            return std::string(sql);
    }
    return wrapWrittenValues(sql, w, writtenAsWrappers(w, width));
}

std::string unwrappedWrites(std::string_view statement) {
    const WrittenValues w = writtenValues(statement);
    if (w.table.empty())
        return std::string(statement);
    std::string out(statement);
    if (w.query) {
        // WITH "esql_written"(names) AS (query) SELECT list FROM "esql_written"
        const std::string_view q = statement.substr(w.queryFrom, w.queryTo - w.queryFrom);
        const std::vector<Token> t = tokenize(q);
        const std::vector<int> match = closings(q, t);
        const size_t n = t.size();
        if (n > 8 && isWord(q, t[0], "WITH") && isName(t[1]) && tokenName(q, t[1]) == "esql_written" &&
            isName(t[n - 1]) && tokenName(q, t[n - 1]) == "esql_written" && isPunct(q, t[2], '(') && match[2] > 2) {
            const size_t as = static_cast<size_t>(match[2]) + 1;
            if (as + 2 < n && isWord(q, t[as], "AS") && isPunct(q, t[as + 1], '(') &&
                match[as + 1] > static_cast<int>(as + 2)) {
                const size_t close = static_cast<size_t>(match[as + 1]);
                const size_t from = t[as + 2].pos, to = t[close - 1].pos + t[close - 1].len;
                out.replace(w.queryFrom, w.queryTo - w.queryFrom, q.substr(from, to - from));
            }
        }
        return out;
    }
    for (auto it = w.values.rbegin(); it != w.values.rend(); ++it) {
        std::string value;
        if (unwrappedValue(statement.substr(it->from, it->to - it->from), value))
            out.replace(it->from, it->to - it->from, value);
    }
    return out;
}

std::string withoutRowReferences(std::string_view query) {
    const std::vector<Token> t = tokenize(query);
    std::string out(query);
    for (size_t i = t.size(); i-- > 0;) {
        if (i + 2 < t.size() && (isWord(query, t[i], "NEW") || isWord(query, t[i], "OLD")) &&
            isPunct(query, t[i + 1], '.') && isName(t[i + 2]) && (i == 0 || !isPunct(query, t[i - 1], '.')))
            out.replace(t[i].pos, t[i + 2].pos + t[i + 2].len - t[i].pos, "NULL");
    }
    return out;
}

std::string triggerFormedAtRunTime(std::string_view sql, sqlite3* db) {
    std::string out(sql);
    const std::vector<std::pair<size_t, size_t>> statements = triggerStatements(sql);
    for (auto it = statements.rbegin(); it != statements.rend(); ++it) {
        const auto [from, to] = *it;
        const std::string plain = unwrappedWrites(std::string_view(sql).substr(from, to - from));
        const WrittenValues w = writtenValues(plain);
        if (w.table.empty() || (!w.schema.empty() && !equalsNoCase(w.schema, kPubSchema)))
            continue;
        size_t width = 0;
        if (w.query && w.columns.empty()) {
            const std::string_view query = std::string_view(plain).substr(w.queryFrom, w.queryTo - w.queryFrom);
            width = selectWidth(query);
            if (width == 0 && db != nullptr) {
                // A star: the columns its tables have now.
                sqlite3_stmt* q = nullptr;
                const std::string text = withoutRowReferences(query);
                if (sqlite3_prepare_v2(db, text.c_str(), -1, &q, nullptr) == SQLITE_OK && q != nullptr)
                    width = static_cast<size_t>(sqlite3_column_count(q));
                sqlite3_finalize(q);
            }
        }
        out.replace(from, to - from, writtenAs(plain, w, width));
    }
    return out;
}

std::string generatedColumnRefusal(const StatementReading& reading, StatementForm form) {
    if (form != StatementForm::CreateTable && form != StatementForm::AlterTable)
        return std::string();
    const std::string_view sql = reading.sql;
    const std::vector<Token>& t = reading.tokens;
    const std::vector<int> match = closings(sql, t);
    // CREATE TABLE's column definitions are the list after the table's name (a CREATE TABLE
    // ... AS query has none), ALTER TABLE ADD's the rest of the text; a CAST's AS is always
    // deeper. AS ( or GENERATED ALWAYS at their depth makes a generated column.
    size_t from = 0, to = t.size();
    if (form == StatementForm::CreateTable) {
        size_t i = reading.shape.object;
        if (i + 2 < t.size() && isPunct(sql, t[i + 1], '.'))
            i += 2;
        if (i + 1 >= t.size() || !isPunct(sql, t[i + 1], '(') || match[i + 1] < 0)
            return std::string();
        from = i + 2;
        to = static_cast<size_t>(match[i + 1]);
    }
    for (size_t i = from; i < to; ++i) {
        if (isPunct(sql, t[i], '(') && match[i] > static_cast<int>(i)) {
            i = static_cast<size_t>(match[i]);
            continue;
        }
        const bool generated =
            (isWord(sql, t[i], "GENERATED") && i + 1 < to && isWord(sql, t[i + 1], "ALWAYS")) ||
            (isWord(sql, t[i], "AS") && i + 1 < to && isPunct(sql, t[i + 1], '('));
        if (generated)
            return "generated columns are not part of this server's SQL";
    }
    return std::string();
}

namespace {

// Rows of a PRAGMA read by the back-end: the columns asked of each row, as text ("" for NULL).
bool pragmaRows(sqlite3* db, const std::string& sql, std::initializer_list<int> columns,
                std::vector<std::vector<std::string>>& out, std::string& error) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    if (rc == SQLITE_OK)
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int k : columns) {
                const unsigned char* v = sqlite3_column_text(s, k);
                row.emplace_back(v ? reinterpret_cast<const char*>(v) : "");
            }
            out.push_back(std::move(row));
        }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) {
        error = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

}  // namespace

bool cascadeTrigger(const char* name) {
    return name != nullptr && std::strncmp(name, kCascadePrefix, std::strlen(kCascadePrefix)) == 0;
}

bool formCascadeTriggers(sqlite3* db, const std::string& table, std::string& error) {
    const std::string schema = quoteName(kFirstSchema);
    // id, parent table, child column, parent column (empty: the parent's primary key), ON UPDATE.
    std::vector<std::vector<std::string>> keys, columns;
    if (!pragmaRows(db, "PRAGMA " + schema + ".foreign_key_list(" + quoteName(table) + ")", {0, 2, 3, 4, 5}, keys,
                    error) ||
        !pragmaRows(db, "PRAGMA " + schema + ".table_info(" + quoteName(table) + ")", {1}, columns, error))
        return false;
    // The trigger finds the row by its rowid: a table without one keeps SQLite's cascade alone.
    if (keys.empty() || sqlite3_table_column_metadata(db, kFirstSchema, table.c_str(), "rowid", nullptr, nullptr,
                                                      nullptr, nullptr, nullptr) != SQLITE_OK)
        return true;
    auto positionOf = [&](const std::string& name) {
        for (size_t k = 0; k < columns.size(); ++k)
            if (equalsNoCase(columns[k][0], name))
                return k + 1;
        return size_t{0};
    };
    struct Cascade {
        std::string id, parent;
        std::vector<std::pair<std::string, std::string>> columns;   // child's, parent's
    };
    std::vector<Cascade> cascades;
    for (const std::vector<std::string>& key : keys) {
        if (!equalsNoCase(key[4], "CASCADE"))
            continue;
        if (cascades.empty() || cascades.back().id != key[0])
            cascades.push_back({key[0], key[1], {}});
        cascades.back().columns.emplace_back(key[2], key[3]);
    }
    for (Cascade& k : cascades) {
        // A key that names no parent columns references the parent's primary key, in order.
        if (std::any_of(k.columns.begin(), k.columns.end(), [](const auto& c) { return c.second.empty(); })) {
            std::vector<std::vector<std::string>> parentColumns;   // name, place in the primary key
            if (!pragmaRows(db, "PRAGMA " + schema + ".table_info(" + quoteName(k.parent) + ")", {1, 5},
                            parentColumns, error))
                return false;
            for (const std::vector<std::string>& c : parentColumns) {
                const size_t place = static_cast<size_t>(std::strtoul(c[1].c_str(), nullptr, 10));
                if (place >= 1 && place <= k.columns.size())
                    k.columns[place - 1].second = c[0];
            }
        }
        // It acts on a cascade's row alone: the row keeps its rowid, its keys are unformed, and
        // the parent no longer holds its old key (SQLite cascades after the parent's update);
        // no application's update of the child is taken for one (nor dropped).
        std::string of, unformed, sets, gone;
        for (const auto& [col, parentCol] : k.columns) {
            const std::string formed = std::string(kWrittenAs) + "(new." + quoteName(col) + ", " + quoteText(table) +
                                       ", " + std::to_string(positionOf(col)) + ")";
            of += (of.empty() ? "" : ", ") + quoteName(col);
            unformed += (unformed.empty() ? "" : " OR ") + ("new." + quoteName(col) + " COLLATE BINARY IS NOT " + formed);
            sets += (sets.empty() ? "" : ", ") + quoteName(col) + " = " + formed;
            gone += (gone.empty() ? "" : " AND ") + quoteName(parentCol) + " = old." + quoteName(col);
        }
        const std::string sql = "CREATE TRIGGER IF NOT EXISTS " + schema + "." +
                                quoteName(kCascadePrefix + table + ":" + k.id) + " BEFORE UPDATE OF " + of + " ON " +
                                quoteName(table) + " FOR EACH ROW WHEN (" + unformed +
                                ") AND new.rowid IS old.rowid AND NOT EXISTS (SELECT 1 FROM " + quoteName(k.parent) +
                                " WHERE " + gone + ") BEGIN UPDATE " + quoteName(table) + " SET " + sets +
                                " WHERE rowid = old.rowid; SELECT RAISE(IGNORE); END";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(db);
            return false;
        }
    }
    return true;
}

bool formAfterAlter(sqlite3* db, std::string& error) {
    // The cascades' triggers go and are made again by the upgrade, for every table as it is.
    std::vector<std::vector<std::string>> cascades;
    if (!pragmaRows(db,
                    "SELECT name FROM " + quoteName(kFirstSchema) + ".sqlite_schema WHERE type = 'trigger' AND "
                    "substr(name, 1, " + std::to_string(std::strlen(kCascadePrefix)) + ") = " + quoteText(kCascadePrefix),
                    {0}, cascades, error))
        return false;
    for (const std::vector<std::string>& trigger : cascades) {
        const std::string sql = "DROP TRIGGER " + quoteName(kFirstSchema) + "." + quoteName(trigger[0]);
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(db);
            return false;
        }
    }
    return upgradeTriggers(db, error);
}

bool upgradeTriggers(sqlite3* db, std::string& error) {
    std::vector<std::pair<std::string, std::string>> triggers;   // name, CREATE text
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT name, sql FROM main.sqlite_schema WHERE type = 'trigger'", -1, &s,
                                nullptr);
    if (rc == SQLITE_OK)
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const unsigned char* name = sqlite3_column_text(s, 0);
            const unsigned char* text = sqlite3_column_text(s, 1);
            if (name != nullptr && text != nullptr)
                triggers.emplace_back(reinterpret_cast<const char*>(name), reinterpret_cast<const char*>(text));
        }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) {
        error = sqlite3_errmsg(db);
        return false;
    }
    // All or nothing, inside a transaction or on its own.
    if (sqlite3_exec(db, "SAVEPOINT esql_upgrade_triggers", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    bool ok = true;
    for (const auto& [name, text] : triggers) {
        if (name.rfind(kCascadePrefix, 0) == 0)   // the server's own, made by formCascadeTriggers
            continue;
        const std::string formed = triggerFormedAtRunTime(text, db);
        if (formed == text)
            continue;
        const std::string sql = "DROP TRIGGER main." + quoteName(name) + ";" + formed;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            error = "cannot bring trigger " + name + " to this build's form: " + sqlite3_errmsg(db);
            ok = false;
            break;
        }
    }
    // The cascades of tables an earlier build made get their triggers too.
    std::vector<std::vector<std::string>> tables;
    if (ok && !pragmaRows(db, "SELECT name FROM main.sqlite_schema WHERE type = 'table'", {0}, tables, error))
        ok = false;
    for (size_t i = 0; ok && i < tables.size(); ++i)
        ok = formCascadeTriggers(db, tables[i][0], error);
    if (!ok)
        sqlite3_exec(db, "ROLLBACK TO esql_upgrade_triggers", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db, "RELEASE esql_upgrade_triggers", nullptr, nullptr, nullptr) != SQLITE_OK && ok) {
        error = sqlite3_errmsg(db);
        ok = false;
    }
    return ok;
}

BackendSql::BackendSql(Vetting& v) : v_(v), wasApplication_(v.application) { v.application = false; }
BackendSql::~BackendSql() { v_.application = wasApplication_; }

}  // namespace esql::lite
