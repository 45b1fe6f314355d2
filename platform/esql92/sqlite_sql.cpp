// The SQL text layer of the SQLite back-end: tokens, the translation of the server's dialect
// into SQLite's, the description of result columns (declared types where SQLite knows them, a
// small type inference over the select list where it does not), and the mapping of SQLite's
// failures to native codes and SQLSTATEs.
#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

namespace {

constexpr uint32_t kUnknownTextLength = 2000;

bool identStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool identPart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Names of the catalog views: the SYSPROGRESS tables and the PUB meta tables.
const char* const kSysprogressTables[] = {
    "SYSTABLES", "SYSCOLUMNS", "SYSINDEXES", "SYSTABAUTH", "SYSCOLAUTH", "SYSPROCEDURES",
    "SYSPROCCOLUMNS", "SYS_TBL_CONSTRS", "SYS_REF_CONSTRS", "SYS_KEYCOL_USAGE",
};
const char* const kPubMetaTables[] = {"_File", "_Field", "_Index", "_Index-Field"};

bool isSysprogressTable(std::string_view name) {
    for (const char* t : kSysprogressTables)
        if (equalsNoCase(name, t))
            return true;
    return false;
}

bool isPubMetaTable(std::string_view name) {
    for (const char* t : kPubMetaTables)
        if (equalsNoCase(name, t))
            return true;
    return false;
}

struct Edit {
    size_t pos;
    size_t len;
    std::string text;
};

std::string applyEdits(std::string_view text, std::vector<Edit>& edits) {
    // At one position an insertion goes before a replacement: it either opens something that
    // starts with the replaced token or closes something that ends just before it, and a
    // replacement applied first would drop it. Insertions keep the order they were made in.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return a.pos < b.pos || (a.pos == b.pos && a.len == 0 && b.len != 0);
    });
    std::string out;
    out.reserve(text.size() + 64);
    size_t at = 0;
    for (const Edit& e : edits) {
        if (e.pos < at)
            continue;   // overlapping edits cannot happen; keep the first
        out.append(text.substr(at, e.pos - at));
        out += e.text;
        at = e.pos + e.len;
    }
    out.append(text.substr(at));
    return out;
}

// A statement as the translation rewrites it: its text, its tokens, the matching
// parenthesis of each (matchParens), and the edits made so far, applied at the end.
struct Rewrite {
    std::string_view sql;
    const std::vector<Token>& t;
    const std::vector<int>& match;
    std::vector<Edit> edits;
    // Inserts at one position keep the order they are pushed in: what closes an expression
    // (a CAST's parenthesis) comes first, then the NULLS words of the ORDER BY item it ends,
    // then what follows the clause (TOP's LIMIT, kept in `tails` until the end).
    std::vector<Edit> tails;
    size_t stmtEnd = 0;   // the end of the statement, before trailing semicolons
    bool ddl = false;     // CREATE TABLE or ALTER TABLE
};

// Token i as SQLite is to read it: a word SQLite reserves that stands as a name
// (reservedWordAsName) in brackets, which SQLite reads as a name wherever it stands.
std::string sqliteName(const Rewrite& r, size_t i) {
    const std::string raw(r.sql.substr(r.t[i].pos, r.t[i].len));
    return reservedWordAsName(r.sql, r.t, i) ? "[" + raw + "]" : raw;
}

// Matching parenthesis of every '(' and ')' token; -1 when unbalanced.
std::vector<int> matchParens(std::string_view sql, const std::vector<Token>& t) {
    std::vector<int> match(t.size(), -1);
    std::vector<int> stack;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind != Token::Punct || t[i].len != 1)
            continue;
        char c = sql[t[i].pos];
        if (c == '(') {
            stack.push_back(static_cast<int>(i));
        } else if (c == ')' && !stack.empty()) {
            match[i] = stack.back();
            match[static_cast<size_t>(stack.back())] = static_cast<int>(i);
            stack.pop_back();
        }
    }
    return match;
}

bool isPunct(std::string_view sql, const Token& t, char c) {
    return t.kind == Token::Punct && t.len == 1 && sql[t.pos] == c;
}

// Type names of convert(SQL_xxx, v).
const char* convertTarget(std::string_view odbcType) {
    static const std::pair<const char*, const char*> table[] = {
        {"SQL_BINARY", "BINARY BLOB"}, {"SQL_VARBINARY", "VARBINARY BLOB"},
        {"SQL_LONGVARBINARY", "VARBINARY BLOB"}, {"SQL_BIT", "BIT INTEGER"}, {"SQL_TINYINT", "TINYINT"},
        {"SQL_SMALLINT", "SMALLINT"}, {"SQL_INTEGER", "INTEGER"}, {"SQL_BIGINT", "BIGINT"},
        {"SQL_REAL", "REAL"}, {"SQL_FLOAT", "FLOAT"}, {"SQL_DOUBLE", "FLOAT"},
        {"SQL_DECIMAL", "NUMERIC"}, {"SQL_NUMERIC", "NUMERIC"}, {"SQL_CHAR", "VARCHAR"},
        {"SQL_VARCHAR", "VARCHAR"}, {"SQL_LONGVARCHAR", "VARCHAR"}, {"SQL_WCHAR", "VARCHAR"},
        {"SQL_WVARCHAR", "VARCHAR"}, {"SQL_WLONGVARCHAR", "VARCHAR"}, {"SQL_DATE", "DATE TEXT"},
        {"SQL_TYPE_DATE", "DATE TEXT"}, {"SQL_TIME", "TIME TEXT"}, {"SQL_TYPE_TIME", "TIME TEXT"},
        {"SQL_TIMESTAMP", "TIMESTAMP TEXT"}, {"SQL_TYPE_TIMESTAMP", "TIMESTAMP TEXT"},
    };
    for (const auto& [name, target] : table)
        if (equalsNoCase(odbcType, name))
            return target;
    return nullptr;
}

// The kind of statement, by the one reading of its form (statementShape).
StatementKind classify(std::string_view sql, const std::vector<Token>& t) {
    return kindOf(statementShape(sql, t).form);
}

// ---------------------------------------------------------------------------------------
// CREATE TABLE and ALTER TABLE ADD: the server's column types.

bool isColumnConstraintWord(std::string_view sql, const Token& t) {
    static const char* words[] = {"CONSTRAINT", "PRIMARY", "NOT",   "NULL",      "UNIQUE", "CHECK",
                                  "DEFAULT",    "COLLATE", "REFERENCES", "GENERATED", "AS", "ON"};
    for (const char* w : words)
        if (isWord(sql, t, w))
            return true;
    return false;
}

// text between two marks, each mark in it doubled.
std::string quoted(const std::string& text, char mark) {
    std::string q(1, mark);
    for (char c : text) {
        q += c;
        if (c == mark)
            q += mark;
    }
    return q + mark;
}

// The precision and scale a NUMERIC column of declared (a, s) keeps, -1 for each not
// given: NUMERIC alone is NUMERIC(32, 10), NUMERIC(p) has no decimals.
void numericShape(long a, long s, long& p, long& sc) {
    p = a > 0 ? std::min<long>(a, ESQL_NUMERIC_DIGITS) : 32;
    sc = s >= 0 ? std::min(s, p) : (a > 0 ? 0 : 10);
}

// The function that gives a value of the type its stored form; null for other types.
const char* canonFunction(std::string_view sql, const Token& type) {
    if (isWord(sql, type, "DATE")) return "esql_date";
    if (isWord(sql, type, "TIME")) return "esql_time";
    if (isWord(sql, type, "TIMESTAMP")) return "esql_timestamp";
    if (isWord(sql, type, "REAL")) return "esql_real";
    return nullptr;
}

// The type a CAST's operand is checked for (kCastOperand) when the type at token type is
// one SQLite casts to by itself, in upper case; else null.
const char* castOperandCheck(std::string_view sql, const Token& type) {
    static const char* const kTypes[] = {"INTEGER", "INT", "SMALLINT", "TINYINT", "BIGINT", "BIT",
                                         "REAL",    "FLOAT", "DOUBLE"};
    for (const char* name : kTypes)
        if (isWord(sql, type, name))
            return name;
    return nullptr;
}

// Whether the words of a column's type name one of the server's types, in its own spelling
// or SQL-92's. SQLite would take any name and make up a type from it.
bool isServerType(const std::vector<std::string>& words) {
    static const char* const single[] = {"CHARACTER", "CHAR",    "VARCHAR", "NUMERIC", "DECIMAL",   "DEC",
                                         "INTEGER",   "INT",     "SMALLINT", "TINYINT", "BIGINT",   "BIT",
                                         "REAL",      "FLOAT",   "DATE",    "TIME",    "TIMESTAMP", "BINARY",
                                         "VARBINARY"};
    if (words.size() == 1) {
        for (const char* w : single)
            if (words[0] == w)
                return true;
        return false;
    }
    // TIMESTAMP WITH TIME ZONE, also as the type catalog lists it (WITH TIMEZONE).
    if (words.size() >= 3 && words[0] == "TIMESTAMP" && words[1] == "WITH" &&
        ((words.size() == 3 && words[2] == "TIMEZONE") || (words.size() == 4 && words[2] == "TIME" && words[3] == "ZONE")))
        return true;
    return words.size() == 2 && ((words[1] == "VARYING" && (words[0] == "CHARACTER" || words[0] == "CHAR")) ||
                                 (words[0] == "DOUBLE" && words[1] == "PRECISION"));
}

// Whether the type words name one of the types with a length: CHARACTER, VARCHAR and
// CHARACTER VARYING, BINARY and VARBINARY.
bool hasLength(const std::vector<std::string>& words) {
    const std::string& w = words[0];
    return w == "CHARACTER" || w == "CHAR" || w == "VARCHAR" || w == "BINARY" || w == "VARBINARY";
}

// Why the length in parentheses at token k (when there are any) of a type with a length
// cannot be kept, or "" when it can: it must be a whole number from 1 to ESQL_VARCHAR_MAX,
// the largest column size SQLGetTypeInfo lists and every description gives. A larger one
// would store values that no description admits (an application sizing its buffers from
// SQLDescribeCol would cut them); 0, a sign, a fraction or a second number is no length of
// the server's. typeBegin is the first token of the type, for the message.
std::string lengthRefusal(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match,
                          size_t typeBegin, size_t k, size_t e, const std::string& colName) {
    if (k >= e || !isPunct(sql, t[k], '(') || match[k] <= 0)
        return "";
    const size_t close = static_cast<size_t>(match[k]);
    if (close == k + 2 && t[k + 1].kind == Token::Number) {
        const std::string_view n = sql.substr(t[k + 1].pos, t[k + 1].len);
        const std::string_view digits = n.substr(std::min(n.find_first_not_of('0'), n.size()));
        const std::string max = std::to_string(ESQL_VARCHAR_MAX);
        const bool whole = n.find_first_not_of("0123456789") == std::string_view::npos;
        if (whole && !digits.empty() &&
            (digits.size() < max.size() || (digits.size() == max.size() && digits <= max)))
            return "";
    }
    const std::string written(sql.substr(t[typeBegin].pos, t[close].pos + t[close].len - t[typeBegin].pos));
    return "data type " + written + " of column " + colName + " has a length outside 1 to " +
           std::to_string(ESQL_VARCHAR_MAX);
}

// A column definition's type as written: the column's name and reference, the type's words
// in upper case, and the numbers in parentheses after them.
struct ColumnType {
    std::string name;        // the column's name, as messages and the checks' names give it
    std::string ref;         // the column's name as written, for the checks' conditions
    std::vector<std::string> words;
    size_t lastWord = 0;     // the type's last word: the parentheses, if any, follow it
    long a = -1, s = -1;     // the length or precision, and the scale: -1 where not given
    bool hasCollate = false; // the definition names its own collation
};

// Whether tokens [b, e) define a column: a name and more, not a table constraint.
bool isColumnDefinition(std::string_view sql, const std::vector<Token>& t, size_t b, size_t e) {
    if (e <= b + 1 || (t[b].kind != Token::Ident && t[b].kind != Token::Quoted))
        return false;
    static const char* tableConstraints[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"};
    for (const char* w : tableConstraints)
        if (isWord(sql, t[b], w))
            return false;
    return true;
}

// The column definitions of a CREATE TABLE's list (its table constraints left out), or the
// one of an ALTER TABLE ADD [COLUMN], each as its tokens [b, e); none for any other
// statement.
std::vector<std::pair<size_t, size_t>> columnDefinitions(std::string_view sql, const std::vector<Token>& t,
                                                         const std::vector<int>& match) {
    std::vector<std::pair<size_t, size_t>> defs;
    size_t n = t.size();
    while (n > 0 && isPunct(sql, t[n - 1], ';'))
        --n;
    if (n < 4)
        return defs;
    if (isWord(sql, t[0], "CREATE")) {
        size_t i = 1;
        if (isWord(sql, t[i], "TEMP") || isWord(sql, t[i], "TEMPORARY"))
            ++i;
        if (!isWord(sql, t[i], "TABLE"))
            return defs;
        ++i;
        while (i < n && !isPunct(sql, t[i], '(') && !isWord(sql, t[i], "AS"))
            ++i;
        if (i >= n || !isPunct(sql, t[i], '(') || match[i] < 0)
            return defs;
        // Only commas at the top level of the list separate definitions.
        const size_t close = static_cast<size_t>(match[i]);
        size_t b = i + 1;
        for (size_t k = b; k <= close; ++k) {
            if (k < close && isPunct(sql, t[k], '(') && match[k] > static_cast<int>(k)) {
                k = static_cast<size_t>(match[k]);
            } else if (k == close || isPunct(sql, t[k], ',')) {
                if (isColumnDefinition(sql, t, b, k))
                    defs.emplace_back(b, k);
                b = k + 1;
            }
        }
    } else if (isWord(sql, t[0], "ALTER") && isWord(sql, t[1], "TABLE")) {
        size_t k = 2;
        while (k < n && !isWord(sql, t[k], "ADD"))
            ++k;
        if (k >= n)
            return defs;
        ++k;
        if (k < n && isWord(sql, t[k], "COLUMN"))
            ++k;
        if (isColumnDefinition(sql, t, k, n))
            defs.emplace_back(k, n);
    }
    return defs;
}

// Reads the type of the column definition in tokens [b, e) into c (its name and reference
// given). False when there is nothing to rewrite (a column without a type) and when the
// type is refused, its message then in refused: a type the server does not have (SQLite
// would make one up from any name), or a length it cannot keep.
bool readColumnType(const Rewrite& r, size_t b, size_t e, ColumnType& c, std::string& refused) {
    const std::string_view sql = r.sql;
    const std::vector<Token>& t = r.t;
    const std::vector<int>& match = r.match;
    size_t k = b + 1;
    while (k < e && t[k].kind == Token::Ident && !isColumnConstraintWord(sql, t[k])) {
        c.words.push_back(upper(sql.substr(t[k].pos, t[k].len)));
        ++k;
    }
    // SQLite also takes a quoted name or a string as (part of) a type name ("TEXT", 'BLOB'):
    // none of the server's types is written so.
    if (k < e && (t[k].kind == Token::Quoted || t[k].kind == Token::String)) {
        const size_t last = k + 1 < e && isPunct(sql, t[k + 1], '(') && match[k + 1] > 0
                                ? static_cast<size_t>(match[k + 1])
                                : k;
        refused = "data type " + std::string(sql.substr(t[b + 1].pos, t[last].pos + t[last].len - t[b + 1].pos)) +
                  " of column " + c.name + " is not a type of this server";
        return false;
    }
    if (c.words.empty())
        return false;
    c.lastWord = k - 1;
    if (k < e && isPunct(sql, t[k], '(') && match[k] > 0) {
        size_t q = static_cast<size_t>(match[k]);
        if (k + 1 < q && t[k + 1].kind == Token::Number)
            c.a = std::strtol(std::string(sql.substr(t[k + 1].pos, t[k + 1].len)).c_str(), nullptr, 10);
        if (k + 3 < q && isPunct(sql, t[k + 2], ',') && t[k + 3].kind == Token::Number)
            c.s = std::strtol(std::string(sql.substr(t[k + 3].pos, t[k + 3].len)).c_str(), nullptr, 10);
    }
    if (!isServerType(c.words)) {
        size_t typeEnd = k < e && isPunct(sql, t[k], '(') && match[k] > 0 ? static_cast<size_t>(match[k]) : c.lastWord;
        refused = sql.substr(t[b + 1].pos, t[typeEnd].pos + t[typeEnd].len - t[b + 1].pos);
        refused = "data type " + refused + " of column " + c.name + " is not a type of this server";
        return false;
    }
    if (hasLength(c.words)) {
        refused = lengthRefusal(sql, t, match, b + 1, k, e, c.name);
        if (!refused.empty())
            return false;
    }
    for (size_t x = k; x < e; ++x)
        if (isWord(sql, t[x], "COLLATE"))
            c.hasCollate = true;
    return true;
}

// What a column's type adds after its definition: a collation (unless the definition names
// its own), and the entry of the table's guard (sqlite_guard.cpp) that holds its checks.
struct ColumnSuffix {
    const ColumnType& c;
    std::string text;
    GuardColumn guard;

    void collate(const char* collation) {
        if (!c.hasCollate)
            text += std::string(" COLLATE ") + collation;
    }
};

// The affinity, collation and guard entry of a column of one of the server's types.
// NUMERIC keeps exact decimal text (TEXT affinity keeps the digits, the collation compares
// by value), stored rounded to the scale with all its digits after the point: equal values
// are equal texts, and what is fetched is what a comparison finds. BINARY and VARBINARY
// have BLOB affinity, which keeps what is written as it is (a number affinity made
// 123456789 of '0123456789'). CHARACTER is blank-padded: compared without its trailing
// blanks. A REAL is kept in single precision, FLOAT and DOUBLE refuse infinities (the
// guard, sqlite_guard.cpp).
void columnTypeChecks(Rewrite& r, const ColumnType& c, ColumnSuffix& out) {
    if (c.words[0] == "TIMESTAMP" && c.words.size() > 1) {
        // WITH TIME ZONE: text (the TEXT in its name gives the affinity), a timestamp and its
        // offset from UTC as written, compared as text; no stored form, so no guard entry.
        const Token& last = r.t[c.lastWord];
        r.edits.push_back({last.pos + last.len, 0, " TEXT"});
        out.text += " CHECK (" + std::string(kZonedTimestampCheck) + "(" + c.ref + "))";
        return;
    }
    if (!guardKindOf(c.words, c.a, c.s, out.guard))
        return;
    const Token& last = r.t[c.lastWord];
    switch (out.guard.kind) {
    case 'N':
        r.edits.push_back({last.pos + last.len, 0, " TEXT"});
        out.collate(kDecimalCollation);
        break;
    case 'B': r.edits.push_back({last.pos + last.len, 0, " BLOB"}); break;
    case 'C': out.collate("RTRIM"); break;
    case 'D': out.collate(kDateCollation); break;
    case 'M': out.collate(kTimeCollation); break;
    case 'P': out.collate(kTimestampCollation); break;
    default: break;
    }
}

// The guard of the columns given, as SQLite's text of a CHECK constraint.
std::string guardCheck(const std::vector<std::pair<GuardColumn, std::string>>& columns) {
    std::vector<GuardColumn> kinds;
    std::vector<std::string> refs;
    for (const auto& [g, ref] : columns) {
        kinds.push_back(g);
        refs.push_back(ref);
    }
    return "CHECK (" + guardExpression(kinds, refs) + ")";
}

// One column definition in tokens [b, e): its type's affinity and collation, and its checks.
// With `guard`, the checks are its entry there, for the table's one guard; without, the
// definition gets a guard of its own (a column added by ALTER TABLE). A type the server does
// not have, or a length it cannot keep, leaves its name as written in `refused`.
void rewriteColumnDef(Rewrite& r, size_t b, size_t e, std::string& refused,
                      std::vector<std::pair<GuardColumn, std::string>>* guard = nullptr) {
    const Token& name = r.t[b];
    ColumnType c{tokenName(r.sql, name), sqliteName(r, b), {}};
    if (!readColumnType(r, b, e, c, refused))
        return;
    ColumnSuffix suffix{c, {}, {}};
    columnTypeChecks(r, c, suffix);
    if (suffix.guard.kind != 0) {
        if (guard != nullptr)
            guard->emplace_back(suffix.guard, c.ref);
        else
            suffix.text += " " + guardCheck({{suffix.guard, c.ref}});
    }
    if (!suffix.text.empty())
        r.edits.push_back({r.t[e - 1].pos + r.t[e - 1].len, 0, suffix.text});
}

// The closing parenthesis of a CREATE TABLE's list of definitions, or t.size().
size_t tableListEnd(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match) {
    size_t i = 1;
    if (i < t.size() && (isWord(sql, t[i], "TEMP") || isWord(sql, t[i], "TEMPORARY")))
        ++i;
    while (i < t.size() && !isPunct(sql, t[i], '(') && !isWord(sql, t[i], "AS"))
        ++i;
    return i < t.size() && isPunct(sql, t[i], '(') && match[i] > 0 ? static_cast<size_t>(match[i]) : t.size();
}

// The column definitions of a CREATE TABLE or ALTER TABLE ADD. A CREATE TABLE's columns
// share one guard, the last of its table constraints. It is named: SQLite keeps the whole
// text of an unnamed CHECK as its name, for its message, and the guard never fails as a
// CHECK (it posts its own failure).
void rewriteTableDefinition(Rewrite& r, std::string& refused) {
    const bool create = !r.t.empty() && isWord(r.sql, r.t[0], "CREATE");
    std::vector<std::pair<GuardColumn, std::string>> guard;
    for (const auto& [b, e] : columnDefinitions(r.sql, r.t, r.match)) {
        rewriteColumnDef(r, b, e, refused, create ? &guard : nullptr);
        if (!refused.empty())
            return;
    }
    const size_t close = create ? tableListEnd(r.sql, r.t, r.match) : r.t.size();
    if (!guard.empty() && close < r.t.size())
        r.edits.push_back({r.t[close].pos, 0, ", CONSTRAINT " + std::string(kGuard) + " " + guardCheck(guard)});
}

// Whether a number literal loses digits in SQLite, which reads a literal with a point as a
// double and an integer beyond 64 bits as one too: more than 15 significant digits with a
// point, or an integer that does not fit. Hexadecimal and exponent literals are
// approximate and stay as they are.
bool needsExactLiteral(std::string_view lit) {
    if (lit.size() > 1 && (lit[1] == 'x' || lit[1] == 'X'))
        return false;
    if (lit.find_first_of("eE") != std::string_view::npos)
        return false;
    if (lit.find('.') == std::string_view::npos) {
        size_t lead = lit.find_first_not_of('0');
        std::string_view digits = lead == std::string_view::npos ? std::string_view() : lit.substr(lead);
        return digits.size() > 19 || (digits.size() == 19 && digits > "9223372036854775807");
    }
    int significant = 0;
    for (char c : lit)
        if (c >= '0' && c <= '9' && (significant > 0 || c != '0'))
            ++significant;
    return significant > 15;
}

// Whether a '-' before token i is a sign rather than a subtraction: nothing before it, an
// operator or opening punctuation, or a keyword after which an operand starts.
bool isSignPosition(std::string_view sql, const std::vector<Token>& t, size_t minus) {
    if (minus == 0)
        return true;
    const Token& b = t[minus - 1];
    if (b.kind == Token::Punct)
        return !isPunct(sql, b, ')');
    if (b.kind != Token::Ident)
        return false;
    static const char* const words[] = {"SELECT", "WHERE", "AND", "OR", "NOT", "WHEN", "THEN", "ELSE", "BETWEEN",
                                        "IS", "ON", "HAVING", "CASE", "LIKE", "DEFAULT", "RETURN", "DISTINCT",
                                        "ALL", "LIMIT", "OFFSET", "BY", "IN", "VALUES", "SET"};
    for (const char* w : words)
        if (isWord(sql, b, w))
            return true;
    return false;
}

// Words that start no operand of arithmetic (LEFT, RIGHT, INSERT and REPLACE only when called).
bool isNonOperandWord(std::string_view sql, const Token& t) {
    static const char* const words[] = {
        "SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "CASE", "WHEN", "THEN", "ELSE", "END", "AS", "IS", "IN",
        "LIKE", "GLOB", "BETWEEN", "ON", "BY", "ORDER", "GROUP", "HAVING", "SET", "VALUES", "DISTINCT", "ALL",
        "UNION", "EXCEPT", "INTERSECT", "LIMIT", "OFFSET", "INTO", "UPDATE", "DELETE", "INSERT", "EXISTS",
        "ESCAPE", "COLLATE", "JOIN", "LEFT", "RIGHT", "INNER", "OUTER", "CROSS", "NATURAL", "USING", "ASC",
        "DESC", "NULLS", "TOP", "WITH", "OVER", "PARTITION", "ROWS", "RANGE", "FOR", "CREATE", "TABLE", "VIEW",
        "INDEX", "DROP", "ALTER", "DEFAULT", "CHECK", "RETURN", "REPLACE"};
    if (t.kind != Token::Ident)
        return false;
    for (const char* w : words)
        if (isWord(sql, t, w))
            return true;
    return false;
}

// Arithmetic on values that may be exact: a + b, a - b, a * b and a / b become esql_add(a, b)
// and its kin, -a becomes esql_neg(a), which compute exactly on integers and decimals (see
// sqlite_decimal.cpp) where SQLite would go through a double. A chain of operands joined by
// those operators is rewritten as a whole, by their precedence, when one of its operands is
// more than an integer or approximate literal (a column, a parameter, a call, a group, a
// decimal literal), or when it divides (division by zero is 22012): 1 + 1 stays SQLite's. A
// decimal literal in it is handed on as its text.
// A chain next to an operator that binds tighter (||, %, COLLATE) or that starts with CASE
// stays as written.
class ArithmeticRewriter {
public:
    ArithmeticRewriter(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match)
        : sql_(sql), t_(t), match_(match) {}

    // Openings go before every other insertion at their position, closings after the other
    // insertions (and, as every insertion, before a replacement there: applyEdits).
    std::vector<Edit> opens, closes;

    // Rewrites every chain in tokens [b, e), the insides of its operands' parentheses and of
    // every other group too. A stack of ranges stands for the nesting (each keeps where its
    // scan resumes), so the edits come in the order of a walk from the left and no depth of
    // the statement costs the thread's stack.
    void walk(size_t b, size_t e) {
        struct Range {
            size_t b, e, resume;
        };
        std::vector<Range> pending{{b, e, b}};
        while (!pending.empty()) {
            const Range r = pending.back();
            pending.pop_back();
            for (size_t k = r.resume; k < r.e; ++k) {
                Chain c;
                if (startsChain(k, r.b) && parseChain(k, r.e, c)) {
                    rewrite(c, r.e);
                    pending.push_back({r.b, r.e, c.end});
                    for (size_t x = c.operands.size(); x-- > 0;) {
                        const Operand& o = c.operands[x];
                        if (o.inner.second > o.inner.first)
                            pending.push_back({o.inner.first, o.inner.second, o.inner.first});
                    }
                    break;
                }
                if (isPunct(sql_, t_[k], '(') && match_[k] > static_cast<int>(k) && static_cast<size_t>(match_[k]) < r.e) {
                    const size_t close = static_cast<size_t>(match_[k]);
                    pending.push_back({r.b, r.e, close + 1});
                    pending.push_back({k + 1, close, k + 1});
                    break;
                }
            }
        }
    }

private:
    struct Operand {
        size_t b = 0, prim = 0, e = 0;                  // signs from b, the primary [prim, e)
        std::pair<size_t, size_t> inner{0, 0};         // the tokens inside its parentheses
    };
    struct Chain {
        std::vector<Operand> operands;
        std::vector<size_t> ops;
        size_t end = 0;
    };
    std::string_view sql_;
    const std::vector<Token>& t_;
    const std::vector<int>& match_;

    bool punctIs(size_t i, std::string_view op) const {
        return t_[i].kind == Token::Punct && sql_.substr(t_[i].pos, t_[i].len) == op;
    }
    bool arithOp(size_t i) const { return punctIs(i, "+") || punctIs(i, "-") || punctIs(i, "*") || punctIs(i, "/"); }
    size_t closeOf(size_t open, size_t e) const {
        int m = match_[open];
        return m > static_cast<int>(open) && static_cast<size_t>(m) < e ? static_cast<size_t>(m) : 0;
    }

    bool startsChain(size_t k, size_t b) const {
        if (k == b)
            return true;
        const Token& p = t_[k - 1];
        if (p.kind == Token::Punct) {
            static const char* const ok[] = {"(", ",", "=", "==", "<", ">", "<=", ">=", "<>", "!=", "&", "|", "<<",
                                             ">>", ";"};
            for (const char* o : ok)
                if (punctIs(k - 1, o))
                    return true;
            return false;
        }
        return isNonOperandWord(sql_, p) && !isWord(sql_, p, "END") && !isWord(sql_, p, "COLLATE");
    }

    bool parseOperand(size_t& k, size_t e, Operand& o) const {
        o.b = k;
        while (k < e && (punctIs(k, "-") || punctIs(k, "+")))
            ++k;
        if (k >= e)
            return false;
        o.prim = k;
        const Token& p = t_[k];
        if (p.kind == Token::Number || p.kind == Token::String || p.kind == Token::Param || p.kind == Token::Blob) {
            o.e = ++k;
            return true;
        }
        if (isPunct(sql_, p, '(')) {
            size_t c = closeOf(k, e);
            if (c == 0)
                return false;
            o.inner = {k + 1, c};
            o.e = k = c + 1;
            return true;
        }
        if (p.kind != Token::Ident && p.kind != Token::Quoted)
            return false;
        bool called = k + 1 < e && isPunct(sql_, t_[k + 1], '(');
        if (isNonOperandWord(sql_, p) &&
            !(called && (isWord(sql_, p, "LEFT") || isWord(sql_, p, "RIGHT") || isWord(sql_, p, "INSERT") ||
                         isWord(sql_, p, "REPLACE"))))
            return false;
        while (k + 2 < e && isPunct(sql_, t_[k + 1], '.') &&
               (t_[k + 2].kind == Token::Ident || t_[k + 2].kind == Token::Quoted))
            k += 2;
        if (k + 1 < e && isPunct(sql_, t_[k + 1], '(')) {
            size_t c = closeOf(k + 1, e);
            if (c == 0)
                return false;
            o.inner = {k + 2, c};
            o.e = k = c + 1;
            return true;
        }
        o.e = ++k;
        return true;
    }

    bool parseChain(size_t k, size_t e, Chain& c) const {
        Operand o;
        if (!parseOperand(k, e, o))
            return false;
        c.operands.push_back(o);
        while (k + 1 < e && arithOp(k)) {
            size_t op = k++;
            Operand next;
            if (!parseOperand(k, e, next))
                return false;
            c.ops.push_back(op);
            c.operands.push_back(next);
        }
        c.end = k;
        return true;
    }

    bool isDecimalLiteral(const Operand& o) const {
        if (t_[o.prim].kind != Token::Number)
            return false;
        std::string_view lit = sql_.substr(t_[o.prim].pos, t_[o.prim].len);
        return lit.find('.') != std::string_view::npos && lit.find_first_of("eExX") == std::string_view::npos;
    }
    bool mayBeExact(const Operand& o) const { return t_[o.prim].kind != Token::Number || isDecimalLiteral(o); }

    std::string callName(size_t op) const {
        return punctIs(op, "+") ? "esql_add(" : punctIs(op, "-") ? "esql_sub(" : punctIs(op, "*") ? "esql_mul(" : "esql_div(";
    }
    size_t startOf(const Operand& o) const { return t_[o.b].pos; }
    size_t endOf(const Operand& o) const { return t_[o.e - 1].pos + t_[o.e - 1].len; }

    // The leaf: a decimal literal as its text, a minus sign on anything else as esql_neg.
    void leaf(const Operand& o, bool binary) {
        if (t_[o.prim].kind == Token::Number) {
            std::string_view lit = sql_.substr(t_[o.prim].pos, t_[o.prim].len);
            if (!binary || !isDecimalLiteral(o) || needsExactLiteral(lit) || o.prim > o.b + 1)
                return;
            bool neg = o.prim == o.b + 1 && punctIs(o.b, "-");
            size_t from = startOf(o);
            opens.push_back({from, endOf(o) - from,
                             std::string(kExactLiteral) + "('" + (neg ? "-" : "") + std::string(lit) + "')"});
            return;
        }
        for (size_t s = o.b; s < o.prim; ++s)
            if (punctIs(s, "-"))
                opens.push_back({t_[s].pos, t_[s].len, "esql_neg("});
    }
    void leafClose(const Operand& o) {
        if (t_[o.prim].kind == Token::Number)
            return;
        for (size_t s = o.b; s < o.prim; ++s)
            if (punctIs(s, "-"))
                closes.push_back({endOf(o), 0, ")"});
    }

    bool additive(const Chain& c, size_t x) const { return punctIs(c.ops[x], "+") || punctIs(c.ops[x], "-"); }

    // The whole chain by precedence, each operator to the left: a - b * c / d + e is
    // esql_add(esql_sub(a, esql_div(esql_mul(b, c), d)), e). One pass: the sums open at the
    // first operand (the last outermost), then each term (a run joined by * and /) opens its
    // products at its first operand, and every operator becomes the comma between the two
    // sides it joins; a side closes after its last operand, the innermost first.
    void emit(const Chain& c) {
        const size_t n = c.operands.size();
        for (size_t x = n - 1; x-- > 0;)
            if (additive(c, x))
                opens.push_back({startOf(c.operands[0]), 0, callName(c.ops[x])});
        // The comma goes with the closings: where no blank parts an operand from its operator,
        // the left side's parentheses close at the operator's position and must come first.
        auto comma = [&](size_t x) { closes.push_back({t_[c.ops[x]].pos, t_[c.ops[x]].len, ","}); };
        for (size_t m = 0; m < n;) {
            size_t z = m;   // the term is operands [m, z]
            while (z + 1 < n && !additive(c, z))
                ++z;
            for (size_t x = z; x-- > m;)
                opens.push_back({startOf(c.operands[m]), 0, callName(c.ops[x])});
            for (size_t k = m; k <= z; ++k) {
                if (k > m)
                    comma(k - 1);
                leaf(c.operands[k], true);
                leafClose(c.operands[k]);
                if (k > m)
                    closes.push_back({endOf(c.operands[k]), 0, ")"});
            }
            if (m > 0)
                closes.push_back({endOf(c.operands[z]), 0, ")"});
            if (z + 1 < n)
                comma(z);
            m = z + 1;
        }
    }

    void rewrite(const Chain& c, size_t e) {
        if (c.end < e) {
            const Token& after = t_[c.end];
            if (punctIs(c.end, "||") || punctIs(c.end, "%") || isWord(sql_, after, "COLLATE"))
                return;
        }
        if (c.ops.empty()) {
            leaf(c.operands[0], false);
            leafClose(c.operands[0]);
            return;
        }
        bool exact = false;
        for (const Operand& o : c.operands)
            exact = exact || mayBeExact(o);
        // A division goes through esql_div whatever its operands, so that one by zero is
        // 22012 (SQLite's own gives NULL); on integers and doubles it computes as SQLite does.
        bool divides = false;
        for (size_t op : c.ops)
            divides = divides || punctIs(op, "/");
        if (!exact && !divides)
            return;
        emit(c);
    }
};

// ---------------------------------------------------------------------------------------
// The dialect's words, as translate walks the tokens. Each step gets the token it starts
// at and moves i past the tokens it has rewritten.

// A number literal that loses digits in SQLite is kept as its text, its sign with it (a
// minus on a text makes a double of it), and compared as a decimal. A table definition
// takes a plain string (a DEFAULT).
void keepExactLiteral(Rewrite& r, size_t i) {
    const std::vector<Token>& t = r.t;
    const Token& k = t[i];
    size_t from = k.pos;
    std::string digits(r.sql.substr(k.pos, k.len));
    if (i > 0 && isPunct(r.sql, t[i - 1], '-') && isSignPosition(r.sql, t, i - 1)) {
        from = t[i - 1].pos;
        digits.insert(digits.begin(), '-');
    }
    std::string lit = "'" + digits + "'";
    if (!r.ddl)
        lit = std::string(kExactLiteral) + "(" + lit + ") COLLATE " + kDecimalCollation;
    r.edits.push_back({from, k.pos + k.len - from, lit});
}

// The catalog schemas: the catalog lives in the attached database SYSPROGRESS, where
// PUB."_File" and the other meta tables are found too. Tokens i to i + 2 are a name, a dot
// and a name: true when they name one of its tables (i then on the table's name).
bool catalogSchema(Rewrite& r, size_t& i, Translation& out) {
    const std::vector<Token>& t = r.t;
    std::string schema = tokenName(r.sql, t[i]), table = tokenName(r.sql, t[i + 2]);
    bool catalog = (equalsNoCase(schema, "SYSPROGRESS") && isSysprogressTable(table)) ||
                   (equalsNoCase(schema, "PUB") && isPubMetaTable(table));
    if (!catalog || (i > 0 && isPunct(r.sql, t[i - 1], '.')))
        return false;
    out.usesCatalog = true;
    if (equalsNoCase(schema, "PUB"))
        r.edits.push_back({t[i].pos, t[i].len, "SYSPROGRESS"});
    i += 2;
    return true;
}

// What the operand of a conversion to text, tokens [b, e), is known to be at translation:
// 1 a date, 2 a time, 3 a timestamp (a call of a SYSDATE-like function, a conversion or CAST
// to one of those types), 0 anything else; a column's type is read later (odbcTextKinds).
int odbcTextKind(const Rewrite& r, size_t b, size_t e) {
    const std::vector<Token>& t = r.t;
    const std::string_view text = r.sql;
    if (b >= e || t[b].kind != Token::Ident)
        return 0;
    const bool whole = b + 1 == e || (isPunct(text, t[b + 1], '(') && r.match[b + 1] == static_cast<int>(e - 1));
    if (!whole)
        return 0;
    const std::string word = upper(text.substr(t[b].pos, t[b].len));
    for (const char* w : {"CURDATE", "SYSDATE", "CURRENT_DATE"})
        if (word == w) return 1;
    for (const char* w : {"CURTIME", "SYSTIME", "CURRENT_TIME"})
        if (word == w) return 2;
    for (const char* w : {"NOW", "SYSTIMESTAMP", "CURRENT_TIMESTAMP"})
        if (word == w) return 3;
    std::string type;
    if (word == "CONVERT" && b + 2 < e)
        type = upper(text.substr(t[b + 2].pos, t[b + 2].len));
    else if (word == "CAST" && e >= b + 4 && isWord(text, t[e - 3], "AS"))
        type = "SQL_" + upper(text.substr(t[e - 2].pos, t[e - 2].len));
    if (type == "SQL_DATE" || type == "SQL_TYPE_DATE") return 1;
    if (type == "SQL_TIME" || type == "SQL_TYPE_TIME") return 2;
    if (type == "SQL_TIMESTAMP" || type == "SQL_TYPE_TIMESTAMP") return 3;
    return 0;
}

// convert(SQL_xxx, v) at token i (followed by its parenthesis, a word and a comma) as the
// CAST to the type the ODBC type names; a name it does not know stays as written.
void convertCall(Rewrite& r, size_t& i) {
    const std::vector<Token>& t = r.t;
    const Token& k = t[i];
    const char* target = convertTarget(r.sql.substr(t[i + 2].pos, t[i + 2].len));
    if (target == nullptr)
        return;
    size_t close = static_cast<size_t>(r.match[i + 1]);
    if (std::string_view(target) == "NUMERIC") {
        // Exactly, as CAST to NUMERIC.
        r.edits.push_back({k.pos, t[i + 3].pos + 1 - k.pos, "esql_cast_numeric("});
        i += 3;
        return;
    }
    if (std::string_view(target) == "VARCHAR") {
        // To a text type: a date, time or timestamp in ODBC's form (odbcTextKind), bytes as
        // hexadecimal digits (esql_odbc_text).
        r.edits.push_back({k.pos, t[i + 3].pos + 1 - k.pos, std::string(kOdbcText) + "("});
        r.edits.push_back({t[close].pos, t[close].len, ", " + std::to_string(odbcTextKind(r, i + 4, close)) + ")"});
        i += 3;
        return;
    }
    // A date, time or timestamp comes out in its stored form, as from CAST.
    Token first = tokenize(target)[0];
    const char* canon = canonFunction(target, first);
    const char* checked = r.ddl ? nullptr : castOperandCheck(target, first);
    std::string open = canon ? std::string(canon) + "(CAST(" : "CAST(";
    std::string end = std::string(" AS ") + target + (canon ? "))" : ")");
    if (checked != nullptr) {
        open += std::string(kCastOperand) + "(";
        end = ", '" + std::string(checked) + "')" + end;
    }
    r.edits.push_back({k.pos, t[i + 3].pos + 1 - k.pos, open});
    // The closing parenthesis is replaced, not followed: what ends the value (the closing of
    // its arithmetic, of a cast within it) is inserted there and goes first.
    r.edits.push_back({t[close].pos, t[close].len, end});
    i += 3;
}

// CAST(v AS NUMERIC(p, s)) at token i exactly, not through SQLite's numeric affinity (a
// double): as esql_cast_numeric(v, p, s). x is the AS, close the CAST's parenthesis.
void castToNumeric(Rewrite& r, size_t i, size_t x, size_t close) {
    const std::vector<Token>& t = r.t;
    const std::string_view text = r.sql;
    std::string shape;
    if (x + 2 < close && isPunct(text, t[x + 2], '(') && r.match[x + 2] > 0) {
        long a = -1, sc = -1;
        size_t q = static_cast<size_t>(r.match[x + 2]);
        if (x + 3 < q && t[x + 3].kind == Token::Number)
            a = std::strtol(std::string(text.substr(t[x + 3].pos, t[x + 3].len)).c_str(), nullptr, 10);
        if (x + 5 < q && isPunct(text, t[x + 4], ',') && t[x + 5].kind == Token::Number)
            sc = std::strtol(std::string(text.substr(t[x + 5].pos, t[x + 5].len)).c_str(), nullptr, 10);
        long p2, s2;
        numericShape(a, sc, p2, s2);
        shape = ", " + std::to_string(p2) + ", " + std::to_string(s2);
    }
    r.edits.push_back({t[i].pos, t[i + 1].pos + 1 - t[i].pos, "esql_cast_numeric("});
    r.edits.push_back({t[x].pos, t[close].pos - t[x].pos, shape});
}

// A CAST's character target of a length at token ty (before the CAST's parenthesis at
// close): CHAR(n), CHARACTER(n), VARCHAR(n), CHAR[ACTER] VARYING(n), as the operand check
// names it ("CHAR n", "VARCHAR n"); empty for any other type. SQLite's CAST keeps the whole
// text whatever the length says, so the operand is checked against it (kCastOperand).
std::string castTextLength(const Rewrite& r, size_t ty, size_t close) {
    const std::vector<Token>& t = r.t;
    const std::string_view text = r.sql;
    bool fixed = isWord(text, t[ty], "CHAR") || isWord(text, t[ty], "CHARACTER");
    if (!fixed && !isWord(text, t[ty], "VARCHAR"))
        return "";
    size_t open = ty + 1;
    if (fixed && open < close && isWord(text, t[open], "VARYING")) {
        fixed = false;
        ++open;
    }
    if (!(open + 2 < close && isPunct(text, t[open], '(') && t[open + 1].kind == Token::Number &&
          isPunct(text, t[open + 2], ')')))
        return "";
    const std::string_view n = text.substr(t[open + 1].pos, t[open + 1].len);
    if (n.find_first_not_of("0123456789") != std::string_view::npos)
        return "";
    return std::string(fixed ? "CHAR " : "VARCHAR ") + std::string(n);
}

// The target types of CAST(...) at token i. SQLite casts by the affinity of the type's
// name: [VAR]BINARY needs BLOB in it to give bytes, and DATE, TIME, TIMESTAMP need TEXT in
// it to stay text (a numeric cast would keep the year of '2012/03/04' and drop the rest);
// the text then gets its stored form from esql_date and its kin, which refuse what is no
// such value. A REAL is rounded to single precision by esql_real, as a column stores it.
// BIT needs INTEGER in it to be truncated as the other integer types are (BIT alone names
// a numeric affinity, which keeps 1.5). To the integer and approximate types the operand
// is checked first (kCastOperand): SQLite would cast 'abc' to 0, '1e3' to 1 and 1e20 to a
// 64-bit bound.
void castTypes(Rewrite& r, size_t i) {
    const std::vector<Token>& t = r.t;
    const std::string_view text = r.sql;
    size_t close = static_cast<size_t>(r.match[i + 1]);
    int depth = 0;
    for (size_t x = i + 2; x < close; ++x) {
        if (isPunct(text, t[x], '(')) ++depth;
        else if (isPunct(text, t[x], ')')) --depth;
        else if (depth == 0 && isWord(text, t[x], "AS") && x + 1 < close) {
            const Token& ty = t[x + 1];
            if (!r.ddl && (isWord(text, ty, "NUMERIC") || isWord(text, ty, "DECIMAL") || isWord(text, ty, "DEC"))) {
                castToNumeric(r, i, x, close);
                continue;
            }
            if (isWord(text, ty, "BINARY") || isWord(text, ty, "VARBINARY")) {
                r.edits.push_back({ty.pos + ty.len, 0, " BLOB"});
            } else if (isWord(text, ty, "BIT")) {
                r.edits.push_back({ty.pos + ty.len, 0, " INTEGER"});
            } else if (const char* canon = canonFunction(text, ty)) {
                r.edits.push_back({t[i].pos, 0, std::string(canon) + "("});
                if (!isWord(text, ty, "REAL"))
                    r.edits.push_back({ty.pos + ty.len, 0, " TEXT"});
                r.edits.push_back({t[close].pos + 1, 0, ")"});
            }
            std::string checked = r.ddl ? std::string() : castTextLength(r, x + 1, close);
            if (const char* named = r.ddl ? nullptr : castOperandCheck(text, ty))
                checked = named;
            if (!checked.empty()) {
                // The operand goes through esql_cast_operand first. The AS is replaced, not
                // preceded, so that what ends the operand (inserted there) goes first.
                r.edits.push_back({t[i + 1].pos, t[i + 1].len, std::string("(") + kCastOperand + "("});
                r.edits.push_back({t[x].pos, t[x].len, ", '" + checked + "') " +
                                                           std::string(text.substr(t[x].pos, t[x].len))});
            }
        }
    }
}

// The select list's TOP n after SELECT [DISTINCT | ALL] at token i: dropped, and LIMIT n
// added at the end of this SELECT, its closing parenthesis or the end of the statement
// (i then on n).
void selectTop(Rewrite& r, size_t& i) {
    const std::vector<Token>& t = r.t;
    const std::string_view text = r.sql;
    const size_t n = t.size();
    size_t j = i + 1;
    if (j < n && (isWord(text, t[j], "DISTINCT") || isWord(text, t[j], "ALL")))
        ++j;
    if (!(j + 1 < n && isWord(text, t[j], "TOP") && t[j + 1].kind == Token::Number))
        return;
    std::string count(text.substr(t[j + 1].pos, t[j + 1].len));
    r.edits.push_back({t[j].pos, t[j + 1].pos + t[j + 1].len - t[j].pos, ""});
    size_t end = r.stmtEnd;
    int depth = 0;
    for (size_t x = i; x-- > 0;) {
        if (isPunct(text, t[x], ')')) ++depth;
        else if (isPunct(text, t[x], '(')) {
            if (depth == 0) {
                if (r.match[x] > 0)
                    end = t[static_cast<size_t>(r.match[x])].pos;
                break;
            }
            --depth;
        }
    }
    r.tails.push_back({end, 0, " LIMIT " + count});
    i = j + 1;
}

// OFFSET n ROWS FETCH FIRST|NEXT m ROW|ROWS ONLY at token i is SQLite's LIMIT m OFFSET n
// (i then on ONLY).
void offsetFetch(Rewrite& r, size_t& i) {
    const std::vector<Token>& t = r.t;
    const std::string_view text = r.sql;
    if (i + 7 < t.size() && t[i + 1].kind == Token::Number &&
        (isWord(text, t[i + 2], "ROWS") || isWord(text, t[i + 2], "ROW")) && isWord(text, t[i + 3], "FETCH") &&
        (isWord(text, t[i + 4], "NEXT") || isWord(text, t[i + 4], "FIRST")) && t[i + 5].kind == Token::Number &&
        (isWord(text, t[i + 6], "ROWS") || isWord(text, t[i + 6], "ROW")) && isWord(text, t[i + 7], "ONLY")) {
        const std::string skip(text.substr(t[i + 1].pos, t[i + 1].len));
        const std::string count(text.substr(t[i + 5].pos, t[i + 5].len));
        r.edits.push_back({t[i].pos, t[i + 7].pos + t[i + 7].len - t[i].pos, "LIMIT " + count + " OFFSET " + skip});
        i += 7;
    }
}

// The function a bare SYSDATE-like keyword stands for, or null.
const char* bareDateTimeFunction(const std::string& word) {
    if (word == "SYSDATE" || word == "CURRENT_DATE")
        return "(sysdate())";
    if (word == "SYSTIME" || word == "CURRENT_TIME")
        return "(systime())";
    if (word == "SYSTIMESTAMP" || word == "CURRENT_TIMESTAMP")
        return "(systimestamp())";
    return nullptr;
}

// Whether the word USER at token i is Progress's niladic function: where a value stands, not
// a name (after AS, before a dot); in a table definition only as a DEFAULT, where a column's
// name may be USER.
bool bareUser(const Rewrite& r, size_t i) {
    if (i + 1 < r.t.size() && isPunct(r.sql, r.t[i + 1], '.'))
        return false;
    if (r.ddl)
        return i > 0 && isWord(r.sql, r.t[i - 1], "DEFAULT");
    return !(i > 0 && isWord(r.sql, r.t[i - 1], "AS"));
}

// Walks the tokens for the dialect's words (convert(), the functions whose names SQLite
// reserves, the bare SYSDATE-like keywords, CAST's target types, the select list's TOP,
// OFFSET ... FETCH), its long number literals and the catalog's names (which mark the
// statement as reading the catalog). The steps are called only where their word stands:
// this runs for every token of every statement prepared. False after posting for the
// outer-join marker (+), which SQLite would read as an expression.
bool rewriteTokens(Rewrite& r, Translation& out, Outcome& o) {
    const std::vector<Token>& t = r.t;
    const std::string_view text = r.sql;
    const size_t n = t.size();
    for (size_t i = 0; i < n; ++i) {
        const Token& k = t[i];
        if (isPunct(text, k, '(') && i + 2 < n && isPunct(text, t[i + 1], '+') && isPunct(text, t[i + 2], ')')) {
            failWith(o, ESQL_ERR_STATEMENT,
                     "the outer-join marker (+) is not supported; write LEFT OUTER JOIN instead");
            return false;
        }
        if (k.kind == Token::Ident || k.kind == Token::Quoted) {
            std::string nm = tokenName(text, t[i]);
            if (isSysprogressTable(nm) || isPubMetaTable(nm))
                out.usesCatalog = true;
        }
        if (k.kind == Token::Number && needsExactLiteral(text.substr(k.pos, k.len))) {
            keepExactLiteral(r, i);
            continue;
        }
        if (k.kind != Token::Ident && k.kind != Token::Quoted)
            continue;
        if (i + 2 < n && isPunct(text, t[i + 1], '.') &&
            (t[i + 2].kind == Token::Ident || t[i + 2].kind == Token::Quoted) && catalogSchema(r, i, out))
            continue;
        if (k.kind == Token::Ident && reservedWordAsName(text, t, i)) {
            r.edits.push_back({k.pos, k.len, sqliteName(r, i)});
            continue;
        }
        if (k.kind != Token::Ident || (i > 0 && isPunct(text, t[i - 1], '.')))
            continue;
        const std::string word = upper(text.substr(k.pos, k.len));
        const bool call = i + 1 < n && isPunct(text, t[i + 1], '(');
        if (call && word == "CONVERT" && i + 3 < n && t[i + 2].kind == Token::Ident && isPunct(text, t[i + 3], ',') &&
            r.match[i + 1] > 0)
            convertCall(r, i);
        else if (call && (word == "LEFT" || word == "RIGHT" || word == "INSERT"))
            r.edits.push_back(
                {k.pos, k.len, "esql_" + std::string(word == "LEFT" ? "left" : word == "RIGHT" ? "right" : "insert")});
        else if (const char* fn = call ? nullptr : bareDateTimeFunction(word))
            r.edits.push_back({k.pos, k.len, fn});
        else if (!call && word == "USER" && bareUser(r, i))
            r.edits.push_back({k.pos, k.len, "(user())"});
        else if (call && word == "CAST" && r.match[i + 1] > 0)
            castTypes(r, i);
        else if (word == "SELECT")
            selectTop(r, i);
        else if (word == "OFFSET")
            offsetFetch(r, i);
    }
    return true;
}

// Whether token x, at depth 0 of an ORDER BY clause, ends the clause. The window frame words
// end it only after an item has begun: alone they may name a column.
bool endsOrderBy(std::string_view sql, const std::vector<Token>& t, size_t x, size_t itemStart) {
    const Token& k = t[x];
    if (isPunct(sql, k, ';') || isWord(sql, k, "LIMIT") || isWord(sql, k, "OFFSET") || isWord(sql, k, "FOR") ||
        isWord(sql, k, "FETCH"))
        return true;
    return x > itemStart && (isWord(sql, k, "ROWS") || isWord(sql, k, "RANGE") || isWord(sql, k, "GROUPS"));
}

// The server sorts NULLs above every value, and the agent says so (SQL_NULL_COLLATION is
// SQL_NC_HIGH): the scrollable cursors build their seek predicates on it. SQLite sorts them
// first when ascending, so every ORDER BY item, at any depth (subqueries, set operations,
// windows), gets NULLS LAST when ascending and NULLS FIRST when descending, unless it names
// its own. The words go right after the item's last token, so that whatever the translation
// appends to the clause (a LIMIT from TOP) is pushed after them.
void orderNullsHigh(std::string_view sql, const std::vector<Token>& t, std::vector<Edit>& edits) {
    const size_t n = t.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        if (!isWord(sql, t[i], "ORDER") || !isWord(sql, t[i + 1], "BY") || (i > 0 && isPunct(sql, t[i - 1], '.')))
            continue;
        size_t itemStart = i + 2;
        bool ownNulls = false;
        auto endItem = [&](size_t end) {   // the item is tokens [itemStart, end)
            if (end > itemStart && !ownNulls) {
                const Token& last = t[end - 1];
                edits.push_back({last.pos + last.len, 0, isWord(sql, last, "DESC") ? " NULLS FIRST" : " NULLS LAST"});
            }
            itemStart = end + 1;
            ownNulls = false;
        };
        int depth = 0;
        size_t x = i + 2;
        for (; x < n; ++x) {
            const Token& k = t[x];
            if (isPunct(sql, k, '(')) {
                ++depth;
            } else if (isPunct(sql, k, ')')) {
                if (depth == 0)
                    break;   // the end of the parenthesised query or window that holds the clause
                --depth;
            } else if (depth > 0) {
                continue;
            } else if (endsOrderBy(sql, t, x, itemStart)) {
                break;
            } else if (isPunct(sql, k, ',')) {
                endItem(x);
            } else if (isWord(sql, k, "NULLS") && x + 1 < n &&
                       (isWord(sql, t[x + 1], "FIRST") || isWord(sql, t[x + 1], "LAST"))) {
                ownNulls = true;
            }
        }
        endItem(x);
    }
}

// How deep the statement nests: each parenthesis and each CASE up to its END opens a level,
// and each common table expression of a WITH list opens one that lasts to the end of the
// group holding the list (a definition may read the ones before it, and SQLite then
// resolves and compiles them one inside the other). Each COLLATE of a run (a COLLATE x
// COLLATE y ...) counts as a level too: SQLite stacks it on the expression before it
// without checking the expression's depth, and walks the result with a call per level. The
// levels left open by an unbalanced text close with it.
size_t nestingDepth(std::string_view sql, const std::vector<Token>& t) {
    struct Open {
        bool paren;
        bool with;       // a WITH was seen directly inside it
        size_t before;   // the depth outside it
    };
    std::vector<Open> open;
    bool topWith = false;
    size_t depth = 0, deepest = 0;
    size_t collations = 0;   // the COLLATEs of the run the token is in
    auto push = [&](bool paren) {
        open.push_back({paren, false, depth});
        deepest = std::max(deepest, ++depth);
    };
    for (size_t i = 0; i < t.size(); ++i) {
        bool& with = open.empty() ? topWith : open.back().with;
        if (isWord(sql, t[i], "COLLATE")) {
            collations = i >= 2 && isWord(sql, t[i - 2], "COLLATE") ? collations + 1 : 1;
            deepest = std::max(deepest, depth + collations);
        } else if (isWord(sql, t[i], "WITH")) {
            with = true;
        } else if (isPunct(sql, t[i], '(')) {
            if (with && i > 0 && (isWord(sql, t[i - 1], "AS") || isWord(sql, t[i - 1], "MATERIALIZED")))
                ++depth;   // a definition: stays open with the group
            push(true);
        } else if (isWord(sql, t[i], "CASE")) {
            push(false);
        } else if (isWord(sql, t[i], "END") && !open.empty() && !open.back().paren) {
            depth = open.back().before;
            open.pop_back();
        } else if (isPunct(sql, t[i], ')')) {
            while (!open.empty()) {
                const Open o = open.back();
                open.pop_back();
                depth = o.before;
                if (o.paren)
                    break;
            }
        }
    }
    return deepest;
}

// SQL-92 lets a query expression open with parentheses and parenthesize the queries a
// UNION, EXCEPT or INTERSECT joins; SQLite takes neither. Tokens [b, e) are a query
// expression: each of its operands in parentheses loses them when it is one plain query (no
// set operation, ORDER BY, TOP or LIMIT of its own, so the meaning stays), else becomes
// SELECT * FROM (operand); its own operands are read the same way.
void unwrapQueryOperands(Rewrite& r, size_t b, size_t e, std::vector<bool>* unwrapped = nullptr) {
    const std::string_view sql = r.sql;
    const std::vector<Token>& t = r.t;
    auto compound = [&](size_t k) {
        return isWord(sql, t[k], "UNION") || isWord(sql, t[k], "EXCEPT") || isWord(sql, t[k], "INTERSECT");
    };
    // The next token of [from, to) at this depth that satisfies stop; to when none does.
    auto next = [&](size_t from, size_t to, auto stop) {
        for (size_t k = from; k < to; ++k) {
            if (isPunct(sql, t[k], '(') && r.match[k] > static_cast<int>(k))
                k = static_cast<size_t>(r.match[k]);
            else if (stop(k))
                return k;
        }
        return to;
    };
    for (size_t i = b; i < e;) {
        if (isPunct(sql, t[i], '(') && r.match[i] > static_cast<int>(i) && static_cast<size_t>(r.match[i]) < e &&
            !(unwrapped != nullptr && (*unwrapped)[i])) {
            const size_t close = static_cast<size_t>(r.match[i]);
            size_t first = i + 1;
            while (first < close && isPunct(sql, t[first], '('))
                ++first;
            if (first < close && isWord(sql, t[first], "SELECT")) {
                const bool plain = next(i + 1, close, [&](size_t k) {
                                       return compound(k) || isWord(sql, t[k], "ORDER") || isWord(sql, t[k], "TOP") ||
                                              isWord(sql, t[k], "LIMIT") || isWord(sql, t[k], "OFFSET") ||
                                              isWord(sql, t[k], "FETCH");
                                   }) == close;
                if (plain) {
                    r.edits.push_back({t[i].pos, 1, " "});
                    r.edits.push_back({t[close].pos, 1, " "});
                } else {
                    r.edits.push_back({t[i].pos, 1, "SELECT * FROM ("});
                }
                if (unwrapped != nullptr)
                    (*unwrapped)[i] = true;
                unwrapQueryOperands(r, i + 1, close, unwrapped);
            }
        }
        i = next(i, e, compound);
        if (i >= e)
            return;
        ++i;
        if (i < e && (isWord(sql, t[i], "ALL") || isWord(sql, t[i], "DISTINCT")))
            ++i;
    }
}

// Whether tokens [b, e) are a query expression whose first operand may be in parentheses:
// a query, or a parenthesis holding one that a set operation, ORDER BY or the end follows
// (not a scalar subquery in an expression or a list).
bool queryExpression(const Rewrite& r, size_t b, size_t e) {
    const std::string_view sql = r.sql;
    const std::vector<Token>& t = r.t;
    size_t first = b;
    while (first < e && isPunct(sql, t[first], '('))
        ++first;
    if (first >= e || !isWord(sql, t[first], "SELECT"))
        return false;
    if (first == b)
        return true;
    if (r.match[b] <= static_cast<int>(b) || static_cast<size_t>(r.match[b]) >= e)
        return false;
    const size_t after = static_cast<size_t>(r.match[b]) + 1;
    if (after == e)
        return true;
    for (const char* word : {"UNION", "EXCEPT", "INTERSECT", "ORDER", "OFFSET", "FETCH"})
        if (isWord(sql, t[after], word))
            return true;
    return false;
}

// A query expression runs wherever a query may stand, not only as a whole statement: as
// CREATE VIEW's and CREATE TABLE's query, as INSERT's, and in any parenthesis that holds
// one (a subquery of IN, EXISTS or a comparison, a derived table, a WITH's definition).
// Each has its operands unwrapped as the statement's are; unwrapped marks the parentheses
// done already.
void unwrapInnerQueries(Rewrite& r, size_t end, std::vector<bool>& unwrapped) {
    const std::string_view sql = r.sql;
    const std::vector<Token>& t = r.t;
    size_t q = end;
    if (end > 2 && isWord(sql, t[0], "CREATE") && (isWord(sql, t[1], "VIEW") || isWord(sql, t[1], "TABLE"))) {
        int depth = 0;
        for (size_t k = 2; k < end && q == end; ++k) {
            depth += isPunct(sql, t[k], '(') ? 1 : isPunct(sql, t[k], ')') ? -1 : 0;
            if (depth == 0 && isWord(sql, t[k], "AS"))
                q = k + 1;
        }
    } else if (end > 3 && isWord(sql, t[0], "INSERT") && isWord(sql, t[1], "INTO")) {
        size_t k = isPunct(sql, t[3], '.') ? 5 : 3;   // past INTO [schema.]table
        // A list of columns holds neither a query nor a parenthesis first.
        if (k < end && isPunct(sql, t[k], '(') && k + 1 < end && !isPunct(sql, t[k + 1], '(') &&
            !isWord(sql, t[k + 1], "SELECT") && r.match[k] > static_cast<int>(k))
            k = static_cast<size_t>(r.match[k]) + 1;
        if (k < end && isPunct(sql, t[k], '('))
            q = k;
    }
    if (q < end && queryExpression(r, q, end))
        unwrapQueryOperands(r, q, end, &unwrapped);
    for (size_t i = 0; i < end; ++i) {
        if (!isPunct(sql, t[i], '(') || unwrapped[i] || r.match[i] <= static_cast<int>(i))
            continue;
        const size_t close = static_cast<size_t>(r.match[i]);
        if (queryExpression(r, i + 1, close))
            unwrapQueryOperands(r, i + 1, close, &unwrapped);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Tokens.

std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    size_t n = s.size(), i = 0;
    auto push = [&](Token::Kind k, size_t from, size_t to) {
        out.push_back(Token{k, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from)});
    };
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
        } else if (c == '\'' || c == '"' || c == '`') {
            size_t j = i + 1;
            while (j < n) {
                if (s[j] == static_cast<char>(c)) {
                    if (j + 1 < n && s[j + 1] == static_cast<char>(c)) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            size_t end = j < n ? j + 1 : n;
            push(c == '\'' ? Token::String : Token::Quoted, i, end);
            i = end;
        } else if (c == '[') {
            size_t j = s.find(']', i + 1);
            size_t end = j == std::string_view::npos ? n : j + 1;
            push(Token::Quoted, i, end);
            i = end;
        } else if ((c == 'x' || c == 'X') && i + 1 < n && s[i + 1] == '\'') {
            size_t j = s.find('\'', i + 2);
            size_t end = j == std::string_view::npos ? n : j + 1;
            push(Token::Blob, i, end);
            i = end;
        } else if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t j = i;
            if (c == '0' && j + 1 < n && (s[j + 1] == 'x' || s[j + 1] == 'X')) {
                j += 2;
                while (j < n && std::isxdigit(static_cast<unsigned char>(s[j]))) ++j;
            } else {
                while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
                if (j < n && s[j] == '.') {
                    ++j;
                    while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
                }
                if (j < n && (s[j] == 'e' || s[j] == 'E')) {
                    size_t k = j + 1;
                    if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
                    if (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) {
                        j = k;
                        while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
                    }
                }
            }
            push(Token::Number, i, j);
            i = j;
        } else if (c == '?') {
            size_t j = i + 1;
            while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            push(Token::Param, i, j);
            i = j;
        } else if ((c == ':' || c == '@' || c == '$') && i + 1 < n &&
                   identStart(static_cast<unsigned char>(s[i + 1]))) {
            size_t j = i + 1;
            while (j < n && identPart(static_cast<unsigned char>(s[j]))) ++j;
            push(Token::Param, i, j);
            i = j;
        } else if (identStart(c)) {
            size_t j = i + 1;
            while (j < n && identPart(static_cast<unsigned char>(s[j]))) ++j;
            push(Token::Ident, i, j);
            i = j;
        } else {
            static const char* two[] = {"||", "<=", ">=", "<>", "!=", "==", "<<", ">>", "->"};
            size_t len = 1;
            for (const char* op : two)
                if (i + 1 < n && s[i] == op[0] && s[i + 1] == op[1])
                    len = 2;
            push(Token::Punct, i, i + len);
            i += len;
        }
    }
    return out;
}

std::string tokenName(std::string_view sql, const Token& t) {
    std::string_view raw = sql.substr(t.pos, t.len);
    if (t.kind != Token::Quoted || raw.size() < 2)
        return std::string(raw);
    char q = raw[0] == '[' ? ']' : raw[0];
    std::string name;
    for (size_t k = 1; k + 1 < raw.size(); ++k) {
        name += raw[k];
        if (raw[k] == q && k + 2 < raw.size() && raw[k + 1] == q)
            ++k;
    }
    return name;
}

std::string quoteName(const std::string& name) { return quoted(name, '"'); }

// ---------------------------------------------------------------------------------------
// Translation.

bool translate(std::string_view text, Translation& out, Outcome& o, size_t maxNesting) {
    out = Translation{};
    std::vector<Token> t = tokenize(text);
    // Refused before anything walks it; SQLite compiles each level by a call of its own.
    if (nestingDepth(text, t) > maxNesting) {
        failWith(o, ESQL_ERR_STATEMENT, nestedTooDeep(maxNesting));
        return false;
    }
    // The server's forms SQLite has no syntax for, first written as SQL it has (which nests
    // deeper: measured again).
    std::string formed;
    if (!serverForms(text, t, formed, o))
        return false;
    if (!formed.empty()) {
        text = formed;
        t = tokenize(text);
        if (nestingDepth(text, t) > maxNesting) {
            failWith(o, ESQL_ERR_STATEMENT, nestedTooDeep(maxNesting));
            return false;
        }
    }
    std::vector<int> match = matchParens(text, t);
    Rewrite r{text, t, match, {}, {}};
    const size_t n = t.size();
    size_t lastTok = n;
    while (lastTok > 0 && isPunct(text, t[lastTok - 1], ';'))
        --lastTok;
    r.stmtEnd = lastTok > 0 ? t[lastTok - 1].pos + t[lastTok - 1].len : 0;
    r.ddl = n > 2 && (isWord(text, t[0], "CREATE") || isWord(text, t[0], "ALTER")) &&
            (isWord(text, t[1], "TABLE") || isWord(text, t[2], "TABLE"));
    if (!rewriteTokens(r, out, o))
        return false;
    std::vector<bool> unwrapped(n, false);
    if (classify(text, t) == StatementKind::Query)
        unwrapQueryOperands(r, 0, lastTok, &unwrapped);
    unwrapInnerQueries(r, lastTok, unwrapped);
    if (!r.ddl) {
        // Arithmetic on values that may be exact: its openings go before every other insertion
        // at their position, its closings after the other insertions.
        ArithmeticRewriter arith(text, t, match);
        arith.walk(0, n);
        r.edits.insert(r.edits.begin(), arith.opens.begin(), arith.opens.end());
        r.edits.insert(r.edits.end(), arith.closes.begin(), arith.closes.end());
    }
    orderNullsHigh(text, t, r.edits);
    r.edits.insert(r.edits.end(), r.tails.begin(), r.tails.end());
    std::string refused;
    rewriteTableDefinition(r, refused);
    if (!refused.empty()) {
        failWith(o, ESQL_ERR_STATEMENT, refused);
        return false;
    }
    out.sql = applyEdits(text, r.edits);
    out.kind = classify(text, t);
    return true;
}

namespace {

bool isComparison(std::string_view sql, const Token& t) {
    if (t.kind != Token::Punct)
        return false;
    std::string_view op = sql.substr(t.pos, t.len);
    return op == "=" || op == "==" || op == "<>" || op == "!=" || op == "<" || op == "<=" || op == ">" ||
           op == ">=";
}

// Whether token i ends or starts an operand on that side: nothing of an expression goes on
// past it (no operator, no call, no qualifier).
bool boundaryBefore(std::string_view sql, const std::vector<Token>& t, size_t i) {
    if (i == 0)
        return true;
    const Token& b = t[i - 1];
    if (b.kind == Token::Punct)
        return isPunct(sql, b, '(') || isPunct(sql, b, ',');
    if (b.kind != Token::Ident)
        return false;
    static const char* const words[] = {"WHERE", "AND", "OR", "NOT", "ON", "HAVING", "WHEN", "SET"};
    for (const char* w : words)
        if (isWord(sql, b, w))
            return true;
    return false;
}

bool boundaryAfter(std::string_view sql, const std::vector<Token>& t, size_t i) {
    if (i + 1 >= t.size())
        return true;
    const Token& a = t[i + 1];
    if (a.kind == Token::Punct)
        return isPunct(sql, a, ')') || isPunct(sql, a, ',') || isPunct(sql, a, ';');
    if (a.kind != Token::Ident)
        return false;
    static const char* const words[] = {"AND", "OR", "THEN", "ORDER", "GROUP", "HAVING", "LIMIT",
                                        "UNION", "EXCEPT", "INTERSECT", "WHERE", "END", "ELSE"};
    for (const char* w : words)
        if (isWord(sql, a, w))
            return true;
    return false;
}

// The tokens [b, e) of a column reference ending at token e - 1 (name or qualifier.name),
// given its last token; b == e when there is none.
size_t columnStart(std::string_view sql, const std::vector<Token>& t, size_t last) {
    if (t[last].kind != Token::Ident && t[last].kind != Token::Quoted)
        return last + 1;
    size_t b = last;
    while (b >= 2 && isPunct(sql, t[b - 1], '.') && (t[b - 2].kind == Token::Ident || t[b - 2].kind == Token::Quoted))
        b -= 2;
    return b;
}

}  // namespace

std::vector<ComparedOperand> comparedOperands(std::string_view sql) {
    std::vector<ComparedOperand> out;
    const std::vector<Token> t = tokenize(sql);
    const size_t n = t.size();
    // An operand: a number (with its sign), a string or a parameter marker, alone.
    auto operandAt = [&](size_t i, size_t& b, size_t& e) {
        if (i >= n)
            return false;
        b = i;
        if ((isPunct(sql, t[i], '-') || isPunct(sql, t[i], '+')) && i + 1 < n && t[i + 1].kind == Token::Number)
            ++i;
        if (t[i].kind != Token::Number && t[i].kind != Token::String && t[i].kind != Token::Param)
            return false;
        if (b != i && t[i].kind != Token::Number)
            return false;
        e = i + 1;
        return true;
    };
    for (size_t op = 1; op + 1 < n; ++op) {
        if (!isComparison(sql, t[op]))
            continue;
        size_t b = 0, e = 0;
        // column op operand
        size_t cb = columnStart(sql, t, op - 1);
        if (cb <= op - 1 && boundaryBefore(sql, t, cb) && operandAt(op + 1, b, e) && boundaryAfter(sql, t, e - 1)) {
            out.push_back({tokenName(sql, t[op - 1]), t[b].pos, t[e - 1].pos + t[e - 1].len});
            continue;
        }
        // operand op column
        size_t last = op + 1;
        while (last + 2 < n && isPunct(sql, t[last + 1], '.') &&
               (t[last + 2].kind == Token::Ident || t[last + 2].kind == Token::Quoted))
            last += 2;
        if ((t[op + 1].kind == Token::Ident || t[op + 1].kind == Token::Quoted) && boundaryAfter(sql, t, last) &&
            !(last + 1 < n && isPunct(sql, t[last + 1], '('))) {
            size_t ob = op - 1;
            if (ob >= 1 && t[ob].kind == Token::Number && (isPunct(sql, t[ob - 1], '-') || isPunct(sql, t[ob - 1], '+')) &&
                isSignPosition(sql, t, ob - 1))
                --ob;
            if (operandAt(ob, b, e) && e == op && boundaryBefore(sql, t, b))
                out.push_back({tokenName(sql, t[last]), t[b].pos, t[e - 1].pos + t[e - 1].len});
        }
    }
    return out;
}

std::string roundOperands(std::string_view sql, const std::vector<ComparedOperand>& operands) {
    std::vector<Edit> edits;
    for (const ComparedOperand& c : operands) {
        edits.push_back({c.from, 0, std::string(c.wrapper) + "("});
        edits.push_back({c.to, 0, ")"});
    }
    return applyEdits(sql, edits);
}

namespace {

// The end of the expression that starts at token b: the first comma at its depth, a word in
// stops at its depth, or e.
size_t expressionEnd(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match, size_t b,
                     size_t e, std::initializer_list<const char*> stops) {
    for (size_t i = b; i < e; ++i) {
        if (isPunct(sql, t[i], '(') && match[i] > static_cast<int>(i)) {
            i = static_cast<size_t>(match[i]);
            continue;
        }
        if (isPunct(sql, t[i], ',') || isPunct(sql, t[i], ';'))
            return i;
        for (const char* w : stops)
            if (isWord(sql, t[i], w))
                return i;
    }
    return e;
}

// At t[i]: [schema .] table; the names of both (schema empty when not given), and i past them.
bool tableName(std::string_view sql, const std::vector<Token>& t, size_t& i, std::string& schema, std::string& name) {
    auto isName = [&](size_t k) { return k < t.size() && (t[k].kind == Token::Ident || t[k].kind == Token::Quoted); };
    if (!isName(i))
        return false;
    if (i + 2 < t.size() && isPunct(sql, t[i + 1], '.') && isName(i + 2)) {
        schema = tokenName(sql, t[i]);
        i += 2;
    }
    name = tokenName(sql, t[i++]);
    return true;
}

}  // namespace

WrittenValues writtenValues(std::string_view sql) {
    WrittenValues w;
    const std::vector<Token> t = tokenize(sql);
    const std::vector<int> match = matchParens(sql, t);
    size_t n = t.size();
    while (n > 0 && isPunct(sql, t[n - 1], ';'))
        --n;
    if (n < 3)
        return w;
    // A leading WITH clause: its definitions, each in parentheses, up to the statement.
    size_t start = 0;
    if (isWord(sql, t[0], "WITH")) {
        start = 1;
        while (start < n && !isWord(sql, t[start], "INSERT") && !isWord(sql, t[start], "UPDATE")) {
            if (isPunct(sql, t[start], '(') && match[start] > static_cast<int>(start))
                start = static_cast<size_t>(match[start]);
            ++start;
        }
        if (start + 3 > n)
            return w;
        w.withTo = t[start - 1].pos + t[start - 1].len;
    }
    const bool insert = isWord(sql, t[start], "INSERT") || isWord(sql, t[start], "REPLACE");
    if (!insert && !isWord(sql, t[start], "UPDATE"))
        return w;
    size_t i = start + 1;
    if (isWord(sql, t[i], "OR"))
        i += 2;
    if (insert && !(i < n && isWord(sql, t[i++], "INTO")))
        return w;
    std::string schema, table;
    if (!tableName(sql, t, i, schema, table))
        return w;
    w.schema = schema;
    if (!insert) {
        // UPDATE t [[AS] alias] [INDEXED BY x | NOT INDEXED] SET c = e, ...
        while (i < n && !isWord(sql, t[i], "SET"))
            ++i;
        for (++i; i + 2 < n; ++i) {
            if (isPunct(sql, t[i], '(') && match[i] > static_cast<int>(i)) {
                // (a, b) = (x, y): each value by its column; a query's row is not followed.
                const size_t names = static_cast<size_t>(match[i]);
                const size_t open = names + 2;
                if (open >= n || !isPunct(sql, t[names + 1], '=') || !isPunct(sql, t[open], '(') ||
                    match[open] <= static_cast<int>(open) || isWord(sql, t[open + 1], "SELECT") ||
                    isWord(sql, t[open + 1], "WITH") || isWord(sql, t[open + 1], "VALUES"))
                    return WrittenValues{};
                const size_t close = static_cast<size_t>(match[open]);
                std::vector<std::pair<size_t, size_t>> exprs;
                for (size_t b = open + 1; b < close;) {
                    const size_t e = expressionEnd(sql, t, match, b, close, {});
                    if (e == b)
                        return WrittenValues{};
                    exprs.emplace_back(t[b].pos, t[e - 1].pos + t[e - 1].len);
                    b = e + 1;
                }
                size_t k = 0;
                for (size_t x = i + 1; x < names; ++x) {
                    if (isPunct(sql, t[x], ','))
                        continue;
                    if (k >= exprs.size() || (t[x].kind != Token::Ident && t[x].kind != Token::Quoted))
                        return WrittenValues{};
                    w.values.push_back({w.columns.size(), exprs[k].first, exprs[k].second});
                    w.columns.push_back(tokenName(sql, t[x]));
                    ++k;
                }
                if (k != exprs.size())
                    return WrittenValues{};
                i = close + 1;
                if (i >= n || !isPunct(sql, t[i], ','))
                    break;
                continue;
            }
            if ((t[i].kind != Token::Ident && t[i].kind != Token::Quoted) || !isPunct(sql, t[i + 1], '='))
                return w;
            size_t b = i + 2;
            size_t e = expressionEnd(sql, t, match, b, n, {"FROM", "WHERE", "ORDER", "LIMIT", "RETURNING"});
            if (e == b)
                return w;
            w.values.push_back({w.columns.size(), t[b].pos, t[e - 1].pos + t[e - 1].len});
            w.columns.push_back(tokenName(sql, t[i]));
            i = e;
            if (i >= n || !isPunct(sql, t[i], ','))
                break;
        }
        if (!w.values.empty())
            w.table = table;
        return w;
    }
    if (i < n && isWord(sql, t[i], "AS"))
        i += 2;
    if (i < n && isPunct(sql, t[i], '(') && match[i] > static_cast<int>(i)) {
        size_t close = static_cast<size_t>(match[i]);
        for (size_t k = i + 1; k < close; ++k)
            if (!isPunct(sql, t[k], ','))
                w.columns.push_back(tokenName(sql, t[k]));
        i = close + 1;
    }
    if (i >= n)
        return w;
    if (isWord(sql, t[i], "VALUES")) {
        for (++i; i < n && isPunct(sql, t[i], '(') && match[i] > static_cast<int>(i);) {
            size_t close = static_cast<size_t>(match[i]);
            size_t column = 0;
            for (size_t b = i + 1; b < close; ++column) {
                size_t e = expressionEnd(sql, t, match, b, close, {});
                if (e > b)
                    w.values.push_back({column, t[b].pos, t[e - 1].pos + t[e - 1].len});
                b = e + 1;
            }
            i = close + 1;
            if (i < n && isPunct(sql, t[i], ','))
                ++i;
            else
                break;
        }
    } else if (isWord(sql, t[i], "SELECT") || isWord(sql, t[i], "WITH")) {
        // The query's own ON (of a join) is no upsert: only ON CONFLICT, at its depth.
        for (size_t k = i; k < n; ++k) {
            if (isPunct(sql, t[k], '(') && match[k] > static_cast<int>(k)) {
                k = static_cast<size_t>(match[k]);
                continue;
            }
            const bool upsert = isWord(sql, t[k], "ON") && k + 1 < n && isWord(sql, t[k + 1], "CONFLICT");
            if (upsert || isWord(sql, t[k], "RETURNING"))
                return w;
        }
        w.query = true;
        w.queryFrom = t[i].pos;
        w.queryTo = t[n - 1].pos + t[n - 1].len;
    } else {
        return w;
    }
    w.table = table;
    return w;
}

namespace {

// Whether a value written into an integer column is whole as written: an integer literal,
// NULL or DEFAULT. Wrapping it would cost a call at every execution for nothing. A
// parameter is no such value: a double or a text may be bound to it.
bool wholeAsWritten(std::string_view value) {
    const std::vector<Token> t = tokenize(value);
    size_t i = 0;
    if (t.size() == 2 && (isPunct(value, t[0], '-') || isPunct(value, t[0], '+')))
        i = 1;
    if (t.size() != i + 1)
        return false;
    const std::string_view text = value.substr(t[i].pos, t[i].len);
    switch (t[i].kind) {
    case Token::Number: return text.find_first_not_of("0123456789") == std::string_view::npos;
    case Token::Ident: return i == 0 && (isWord(value, t[i], "NULL") || isWord(value, t[i], "DEFAULT"));
    default: return false;
    }
}

// The written form of query column name for an integer column whose form is f: an integer
// or NULL passes on the comparison alone, anything else goes through f.
std::string wholeQueryColumn(const std::string& name, const char* f) {
    return "CASE WHEN (" + name + " | 0) IS " + name + " THEN " + name + " ELSE " + f + "(" + name + ") END";
}

bool isIntegerForm(const char* f) {
    return f != nullptr && (std::strcmp(f, kIntegerForm) == 0 || std::strcmp(f, kBitForm) == 0);
}

}  // namespace

std::string wrapWrittenValues(std::string_view sql, const WrittenValues& w, const std::vector<Wrapper>& wrappers) {
    auto wrapperOf = [&](size_t k) { return k < wrappers.size() ? &wrappers[k] : nullptr; };
    std::vector<Edit> edits;
    if (w.query) {
        if (std::all_of(wrappers.begin(), wrappers.end(), [](const Wrapper& f) { return f.fn == nullptr; }))
            return std::string(sql);
        // The query's columns named by position, each wrapped as its column asks.
        std::string names, list;
        for (size_t k = 0; k < wrappers.size(); ++k) {
            const Wrapper& f = wrappers[k];
            std::string name = "\"esql_" + std::to_string(k + 1) + "\"";
            names += (k ? ", " : "") + name;
            list += (k ? ", " : "") + (isIntegerForm(f.fn) ? wholeQueryColumn(name, f.fn)
                                       : f.fn             ? std::string(f.fn) + "(" + name + f.shape + ")"
                                                          : name);
        }
        edits.push_back({w.queryFrom, 0, "WITH \"esql_written\"(" + names + ") AS ("});
        edits.push_back({w.queryTo, 0, ") SELECT " + list + " FROM \"esql_written\""});
    } else {
        // The parameter markers, when every one is a plain "?": an integer column's marker is
        // then named by its number (?N, the number SQLite gives it anyway) and passes on the
        // comparison alone when its value is an integer, as a query's column does, for less
        // than a call costs.
        std::vector<size_t> markers;
        for (const Token& tk : tokenize(sql)) {
            if (tk.kind != Token::Param)
                continue;
            if (tk.len != 1) {
                markers.clear();
                break;
            }
            markers.push_back(tk.pos);
        }
        for (const WrittenValues::Expr& v : w.values) {
            const Wrapper* f = wrapperOf(v.column);
            const std::string_view value = sql.substr(v.from, v.to - v.from);
            if (f == nullptr || f->fn == nullptr || (isIntegerForm(f->fn) && wholeAsWritten(value)))
                continue;
            if (isIntegerForm(f->fn) && value == "?" && !markers.empty()) {
                const auto at = std::lower_bound(markers.begin(), markers.end(), v.from);
                const std::string name = "?" + std::to_string(at - markers.begin() + 1);
                edits.push_back({v.from, v.to - v.from, wholeQueryColumn(name, f->fn)});
                continue;
            }
            edits.push_back({v.from, 0, std::string(f->fn) + "("});
            edits.push_back({v.to, 0, f->shape + ")"});
        }
    }
    return applyEdits(sql, edits);
}

std::vector<std::pair<size_t, size_t>> triggerStatements(std::string_view sql) {
    std::vector<std::pair<size_t, size_t>> out;
    const std::vector<Token> t = tokenize(sql);
    const std::vector<int> match = matchParens(sql, t);
    size_t n = t.size();
    while (n > 0 && isPunct(sql, t[n - 1], ';'))
        --n;
    if (n < 4 || !isWord(sql, t[0], "CREATE") || !isWord(sql, t[n - 1], "END"))
        return out;
    size_t i = 1;
    while (i < n && !isWord(sql, t[i], "TRIGGER"))
        ++i;
    // The body starts after the first BEGIN outside parentheses (the WHEN clause's are
    // skipped whole) and ends at the last END.
    for (; i < n && !isWord(sql, t[i], "BEGIN"); ++i)
        if (isPunct(sql, t[i], '(') && match[i] > static_cast<int>(i))
            i = static_cast<size_t>(match[i]);
    size_t b = i + 1;
    for (size_t k = b; k < n; ++k) {
        if (isPunct(sql, t[k], '(') && match[k] > static_cast<int>(k)) {
            k = static_cast<size_t>(match[k]);
            continue;
        }
        if (k == n - 1 || isPunct(sql, t[k], ';')) {
            if (k > b)
                out.emplace_back(t[b].pos, t[k - 1].pos + t[k - 1].len);
            b = k + 1;
        }
    }
    return out;
}

std::vector<DefaultValue> formedDefaults(std::string_view sql) {
    std::vector<DefaultValue> out;
    const std::vector<Token> t = tokenize(sql);
    const std::vector<int> match = matchParens(sql, t);
    for (const auto& [b, e] : columnDefinitions(sql, t, match)) {
        // The declared type: its words and the parentheses after them.
        size_t k = b + 1;
        while (k < e && t[k].kind == Token::Ident && !isColumnConstraintWord(sql, t[k]))
            ++k;
        if (k == b + 1)
            continue;
        if (k < e && isPunct(sql, t[k], '(') && match[k] > static_cast<int>(k))
            k = static_cast<size_t>(match[k]) + 1;
        const std::string_view decl = sql.substr(t[b + 1].pos, t[k - 1].pos + t[k - 1].len - t[b + 1].pos);
        for (size_t d = k; d + 1 < e; ++d) {
            if (isPunct(sql, t[d], '(') && match[d] > static_cast<int>(d)) {
                d = static_cast<size_t>(match[d]);
                continue;
            }
            if (!isWord(sql, t[d], "DEFAULT"))
                continue;
            // A literal, signed or not, in parentheses or not.
            size_t from = d + 1, to = d + 2;
            if (isPunct(sql, t[from], '(') && match[from] == static_cast<int>(from) + 2) {
                ++from;
                ++to;
            }
            if ((isPunct(sql, t[from], '-') || isPunct(sql, t[from], '+')) && to < e &&
                t[from + 1].kind == Token::Number)
                ++to;
            const Token& last = t[to - 1];
            const bool literal = to <= e && (last.kind == Token::Number || last.kind == Token::String ||
                                             last.kind == Token::Blob);
            if (literal) {
                const std::string lit(sql.substr(t[from].pos, last.pos + last.len - t[from].pos));
                std::string expr = storedFormExpr(decl, lit);
                if (!expr.empty())
                    out.push_back({t[from].pos, last.pos + last.len, std::move(expr)});
            }
            break;
        }
    }
    return out;
}

std::string storedFormExpr(std::string_view decl, const std::string& ref) {
    std::vector<Token> t = tokenize(decl);
    if (t.empty())
        return std::string();
    if (isWord(decl, t[0], "NUMERIC") || isWord(decl, t[0], "DECIMAL") || isWord(decl, t[0], "DEC")) {
        // The declared type reads as written, or as SQLite keeps it after the rewrite
        // ("NUMERIC TEXT(10,2)"): the shape is the numbers in its parentheses.
        long a = -1, s = -1;
        for (size_t i = 0; i + 1 < t.size(); ++i) {
            if (!isPunct(decl, t[i], '(') || t[i + 1].kind != Token::Number)
                continue;
            a = std::strtol(std::string(decl.substr(t[i + 1].pos, t[i + 1].len)).c_str(), nullptr, 10);
            if (i + 3 < t.size() && isPunct(decl, t[i + 2], ',') && t[i + 3].kind == Token::Number)
                s = std::strtol(std::string(decl.substr(t[i + 3].pos, t[i + 3].len)).c_str(), nullptr, 10);
            break;
        }
        long p, sc;
        numericShape(a, s, p, sc);
        return "esql_numeric(" + ref + ", " + std::to_string(p) + ", " + std::to_string(sc) + ")";
    }
    // Binary columns made since they have BLOB affinity ("VARBINARY BLOB(10)") read a text as
    // hexadecimal; those of older files keep what they hold.
    if ((isWord(decl, t[0], "BINARY") || isWord(decl, t[0], "VARBINARY")) && t.size() > 1 && isWord(decl, t[1], "BLOB"))
        return "esql_binary(" + ref + ")";
    if (isWord(decl, t[0], "BIT"))
        return std::string(kBitForm) + "(" + ref + ")";
    if (isWord(decl, t[0], "TIMESTAMP") && t.size() > 1 && isWord(decl, t[1], "WITH"))
        return std::string();   // WITH TIME ZONE: kept as written
    if (isWord(decl, t[0], "INTEGER") || isWord(decl, t[0], "INT") || isWord(decl, t[0], "SMALLINT") ||
        isWord(decl, t[0], "TINYINT") || isWord(decl, t[0], "BIGINT"))
        return std::string(kIntegerForm) + "(" + ref + ")";
    const char* fn = canonFunction(decl, t[0]);
    return fn ? std::string(fn) + "(" + ref + ")" : std::string();
}

// ---------------------------------------------------------------------------------------
// Catalog view columns.

bool catalogTableName(std::string_view name) { return isSysprogressTable(name) || isPubMetaTable(name); }

bool catalogColumnType(std::string_view name, ColumnDesc& out) {
    struct Col { const char* name; int32_t type; uint32_t len; };
    static const Col cols[] = {
        {"rowid", ESQL_INTEGER, 0}, {"_File-Name", ESQL_VARCHAR, 32}, {"_Owner", ESQL_VARCHAR, 32},
        {"_Tbl-Type", ESQL_VARCHAR, 1}, {"_Desc", ESQL_VARCHAR, 2000}, {"_Prime-Index", ESQL_INTEGER, 0},
        {"_Hidden", ESQL_INTEGER, 0}, {"_File-recid", ESQL_INTEGER, 0}, {"_Field-Name", ESQL_VARCHAR, 32},
        {"_Data-Type", ESQL_VARCHAR, 32}, {"_dtype", ESQL_INTEGER, 0}, {"_Fetch-type", ESQL_VARCHAR, 32},
        {"_Width", ESQL_INTEGER, 0}, {"_Decimals", ESQL_INTEGER, 0}, {"_Mandatory", ESQL_INTEGER, 0},
        {"_Extent", ESQL_INTEGER, 0}, {"_Initial", ESQL_VARCHAR, 2000}, {"_field-rpos", ESQL_INTEGER, 0},
        {"_Order", ESQL_INTEGER, 0}, {"_Index-Name", ESQL_VARCHAR, 128}, {"_Unique", ESQL_INTEGER, 0},
        {"_Active", ESQL_INTEGER, 0}, {"_num-comp", ESQL_INTEGER, 0}, {"_Index-Recid", ESQL_INTEGER, 0},
        {"_Field-Recid", ESQL_INTEGER, 0}, {"_Index-Seq", ESQL_INTEGER, 0}, {"_Ascending", ESQL_INTEGER, 0},
        {"TBL", ESQL_VARCHAR, 32}, {"OWNER", ESQL_VARCHAR, 32}, {"TBLTYPE", ESQL_VARCHAR, 1},
        {"ID", ESQL_INTEGER, 0}, {"CREATOR", ESQL_VARCHAR, 32}, {"COL", ESQL_VARCHAR, 32},
        {"COLTYPE", ESQL_VARCHAR, 32}, {"WIDTH", ESQL_INTEGER, 0}, {"SCALE", ESQL_INTEGER, 0},
        {"NULLFLAG", ESQL_VARCHAR, 1}, {"DFLT_VALUE", ESQL_VARCHAR, 2000}, {"IDXNAME", ESQL_VARCHAR, 128},
        {"IDXOWNER", ESQL_VARCHAR, 32}, {"TBLOWNER", ESQL_VARCHAR, 32}, {"COLNAME", ESQL_VARCHAR, 32},
        {"IDXTYPE", ESQL_VARCHAR, 2}, {"IDXMETHOD", ESQL_VARCHAR, 2}, {"IDXSEQ", ESQL_INTEGER, 0},
        {"IDXORDER", ESQL_VARCHAR, 2}, {"GRANTOR", ESQL_VARCHAR, 32}, {"GRANTEE", ESQL_VARCHAR, 32},
        {"REF", ESQL_VARCHAR, 1}, {"INS", ESQL_VARCHAR, 1}, {"DEL", ESQL_VARCHAR, 1}, {"UPD", ESQL_VARCHAR, 1},
        {"SEL", ESQL_VARCHAR, 1}, {"ALT", ESQL_VARCHAR, 1}, {"IDX", ESQL_VARCHAR, 1},
        {"PROC_NAME", ESQL_VARCHAR, 32}, {"PROC_ID", ESQL_INTEGER, 0}, {"HAS_RETURN_VAL", ESQL_VARCHAR, 1},
        {"ARGTYPE", ESQL_VARCHAR, 32}, {"DATATYPE", ESQL_VARCHAR, 32}, {"TBLNAME", ESQL_VARCHAR, 32},
        {"CNSTRNAME", ESQL_VARCHAR, 128}, {"REFOWNER", ESQL_VARCHAR, 32}, {"REFTBLNAME", ESQL_VARCHAR, 32},
        {"REFCNSTRNAME", ESQL_VARCHAR, 128}, {"COLPOSITION", ESQL_INTEGER, 0},
    };
    for (const Col& c : cols) {
        if (equalsNoCase(name, c.name)) {
            out = describeType(c.type, c.len);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Result description.

namespace {

struct TypeInfo {
    ColumnDesc d;
    bool known = false;
    bool isNull = false;   // the NULL literal: takes the type of its neighbours
};

TypeInfo known(ColumnDesc d, bool nullable = true) {
    TypeInfo t;
    t.d = std::move(d);
    t.d.nullable = nullable ? 1 : 0;
    t.known = true;
    return t;
}

TypeInfo unknownType() { return TypeInfo{}; }

bool isText(int32_t type) { return type == ESQL_CHARACTER || type == ESQL_VARCHAR; }

int numericRank(int32_t type) {
    switch (type) {
    case ESQL_BIT:
    case ESQL_TINYINT: return 1;
    case ESQL_SMALLINT: return 2;
    case ESQL_INTEGER: return 3;
    case ESQL_BIGINT: return 4;
    case ESQL_NUMERIC: return 5;
    case ESQL_REAL: return 6;
    case ESQL_FLOAT: return 7;
    default: return 0;
    }
}

uint32_t displayWidth(const TypeInfo& t) {
    if (!t.known)
        return kUnknownTextLength;
    switch (t.d.type) {
    case ESQL_CHARACTER:
    case ESQL_VARCHAR: return t.d.precision;
    case ESQL_BINARY:
    case ESQL_VARBINARY: return std::min<uint32_t>(2 * t.d.precision, ESQL_VARCHAR_MAX);
    case ESQL_INTEGER: return 11;
    case ESQL_SMALLINT: return 6;
    case ESQL_TINYINT: return 4;
    case ESQL_BIT: return 1;
    case ESQL_BIGINT: return 20;
    // A REAL is kept as a double, whose text is SQLite's (15 digits): up to 22 characters.
    case ESQL_REAL:
    case ESQL_FLOAT: return 22;
    case ESQL_NUMERIC: return t.d.precision + 3;   // "-0." before digits all after the point
    case ESQL_DATE: return 10;
    case ESQL_TIME: return 8;
    case ESQL_TIMESTAMP: return 23;
    default: return kUnknownTextLength;
    }
}

TypeInfo varchar(uint32_t n, bool nullable = true) {
    return known(describeType(ESQL_VARCHAR, std::clamp<uint32_t>(n, 1, ESQL_VARCHAR_MAX)), nullable);
}

TypeInfo numeric(int p, int s, bool nullable) {
    p = std::clamp(p, 1, static_cast<int>(ESQL_NUMERIC_DIGITS));
    s = std::clamp(s, 0, p);
    return known(describeType(ESQL_NUMERIC, static_cast<uint32_t>(p), static_cast<int16_t>(s)), nullable);
}

// Precision and scale of an exact number type.
void exactShape(const TypeInfo& t, int& p, int& s) {
    switch (t.d.type) {
    case ESQL_NUMERIC: p = static_cast<int>(t.d.precision); s = t.d.scale; break;
    case ESQL_BIGINT: p = 19; s = 0; break;
    case ESQL_INTEGER: p = 10; s = 0; break;
    case ESQL_SMALLINT: p = 5; s = 0; break;
    default: p = 3; s = 0; break;
    }
}

bool eitherNullable(const TypeInfo& a, const TypeInfo& b) { return a.d.nullable != 0 || b.d.nullable != 0; }

TypeInfo arithmetic(const TypeInfo& a, const TypeInfo& b, char op) {
    if (a.isNull || b.isNull)
        return a.isNull ? (b.known ? known(b.d) : unknownType()) : known(a.d);
    if (!a.known && !b.known)
        return known(describeType(ESQL_FLOAT));
    const TypeInfo& x = a.known ? a : b;
    const TypeInfo& y = b.known ? b : a;
    int rx = numericRank(x.d.type), ry = numericRank(y.d.type);
    bool nullable = eitherNullable(a, b);
    if (rx == 0 || ry == 0 || rx >= 6 || ry >= 6)
        return known(describeType(ESQL_FLOAT), nullable);
    if (rx <= 4 && ry <= 4)
        return known(describeType(std::max(rx, ry) == 4 ? ESQL_BIGINT : ESQL_INTEGER), nullable);
    int p1, s1, p2, s2;
    exactShape(x, p1, s1);
    exactShape(y, p2, s2);
    switch (op) {
    case '+':
    case '-': {
        int s = std::max(s1, s2);
        return numeric(std::max(p1 - s1, p2 - s2) + s + 1, s, nullable);
    }
    case '*': return numeric(p1 + p2, s1 + s2, nullable);
    default: return numeric(ESQL_NUMERIC_DIGITS, std::max({s1, s2, 10}), nullable);
    }
}

// The type of a CASE, DECODE or COALESCE whose results have these types.
TypeInfo common(const std::vector<TypeInfo>& parts) {
    std::vector<const TypeInfo*> real;
    bool anyNull = false;
    for (const TypeInfo& p : parts) {
        if (p.isNull) {
            anyNull = true;
            continue;
        }
        if (!p.known)
            return unknownType();
        real.push_back(&p);
    }
    if (real.empty())
        return unknownType();
    bool nullable = anyNull;
    for (const TypeInfo* p : real)
        nullable = nullable || p->d.nullable != 0;
    bool allText = true, allNumber = true, allSame = true;
    for (const TypeInfo* p : real) {
        allText = allText && isText(p->d.type);
        allNumber = allNumber && numericRank(p->d.type) > 0;
        allSame = allSame && p->d.type == real[0]->d.type;
    }
    if (allNumber) {
        int best = 0;
        for (const TypeInfo* p : real)
            best = std::max(best, numericRank(p->d.type));
        if (best >= 6)
            return known(describeType(best == 6 && allSame ? ESQL_REAL : ESQL_FLOAT), nullable);
        if (best == 5) {
            int ip = 0, s = 0;
            for (const TypeInfo* p : real) {
                int pp, ss;
                exactShape(*p, pp, ss);
                ip = std::max(ip, pp - ss);
                s = std::max(s, ss);
            }
            return numeric(ip + s, s, nullable);
        }
        const TypeInfo* widest = real[0];
        for (const TypeInfo* p : real)
            if (numericRank(p->d.type) > numericRank(widest->d.type))
                widest = p;
        return known(describeType(widest->d.type), nullable);
    }
    if (allSame && !allText)
        return known(real[0]->d, nullable);
    uint32_t w = 1;
    for (const TypeInfo* p : real)
        w = std::max(w, displayWidth(*p));
    return varchar(w, nullable);
}

bool isKeywordNotAlias(std::string_view sql, const Token& t) {
    static const char* words[] = {"END", "NULL", "TRUE", "FALSE", "NOTNULL", "ISNULL", "CURRENT_DATE",
                                  "CURRENT_TIME", "CURRENT_TIMESTAMP"};
    for (const char* w : words)
        if (isWord(sql, t, w))
            return true;
    return false;
}

bool isOperatorWord(std::string_view sql, const Token& t) {
    static const char* words[] = {"AND", "OR", "NOT", "IS", "IN", "LIKE", "GLOB", "ESCAPE", "BETWEEN", "CASE",
                                  "WHEN", "THEN", "ELSE", "COLLATE", "DISTINCT", "ALL", "AS", "CAST", "SELECT"};
    for (const char* w : words)
        if (isWord(sql, t, w))
            return true;
    return false;
}

bool isClauseWord(std::string_view sql, const Token& t) {
    static const char* words[] = {"FROM", "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "WINDOW",
                                  "UNION", "EXCEPT", "INTERSECT"};
    for (const char* w : words)
        if (isWord(sql, t, w))
            return true;
    return false;
}

struct SelectItem {
    size_t b, e;        // the expression
    bool alias = false;
};

struct SelectShape {
    bool found = false;
    std::vector<SelectItem> items;
    size_t fromB = 0, fromE = 0;   // tokens of the FROM clause (without FROM)
};

SelectShape findSelect(std::string_view sql, const std::vector<Token>& t) {
    SelectShape s;
    int depth = 0;
    size_t i = 0;
    for (; i < t.size(); ++i) {
        if (isPunct(sql, t[i], '(')) ++depth;
        else if (isPunct(sql, t[i], ')')) --depth;
        else if (depth == 0 && isWord(sql, t[i], "SELECT")) break;
        else if (depth == 0 && isWord(sql, t[i], "WITH")) continue;
    }
    if (i >= t.size())
        return s;
    ++i;
    if (i < t.size() && (isWord(sql, t[i], "DISTINCT") || isWord(sql, t[i], "ALL")))
        ++i;
    s.found = true;
    size_t b = i;
    depth = 0;
    size_t k = i;
    for (; k <= t.size(); ++k) {
        bool end = k == t.size() || (depth == 0 && (isClauseWord(sql, t[k]) || isPunct(sql, t[k], ';')));
        if (!end) {
            if (isPunct(sql, t[k], '(')) ++depth;
            else if (isPunct(sql, t[k], ')')) --depth;
            if (depth < 0) { end = true; }
        }
        if (end || (depth == 0 && isPunct(sql, t[k], ','))) {
            SelectItem item{b, k, false};
            if (k >= b + 2) {
                const Token& last = t[k - 1];
                const Token& before = t[k - 2];
                if ((last.kind == Token::Ident || last.kind == Token::Quoted || last.kind == Token::String) &&
                    isWord(sql, before, "AS")) {
                    item.e = k - 2;
                    item.alias = true;
                } else if ((last.kind == Token::Ident || last.kind == Token::Quoted) &&
                           !isKeywordNotAlias(sql, last) && !isOperatorWord(sql, last) &&
                           (before.kind == Token::Ident || before.kind == Token::Quoted ||
                            before.kind == Token::String || before.kind == Token::Number ||
                            before.kind == Token::Blob || before.kind == Token::Param || isPunct(sql, before, ')')) &&
                           !isOperatorWord(sql, before)) {
                    item.e = k - 1;
                    item.alias = true;
                }
            }
            s.items.push_back(item);
            b = k + 1;
        }
        if (end)
            break;
    }
    if (k < t.size() && depth == 0 && isWord(sql, t[k], "FROM")) {
        s.fromB = k + 1;
        size_t e = k + 1;
        int d = 0;
        for (; e < t.size(); ++e) {
            if (isPunct(sql, t[e], '(')) ++d;
            else if (isPunct(sql, t[e], ')')) { if (--d < 0) break; }
            else if (d == 0 && ((isClauseWord(sql, t[e]) && !isWord(sql, t[e], "FROM")) || isPunct(sql, t[e], ';')))
                break;
        }
        s.fromE = e;
    }
    return s;
}

// Infers the type of one select-list expression. Column references go to the resolver, which
// answers from a probe of the FROM clause.
class Inferencer {
public:
    using Resolver = std::function<TypeInfo(const std::string& refText, const std::string& column)>;

    Inferencer(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match,
               const Resolver& resolve)
        : sql_(sql), t_(t), match_(match), resolve_(resolve) {}

    // What types a scalar subquery, tokens [b, e) from its SELECT; without one it is unknown.
    using SubqueryTyper = std::function<TypeInfo(size_t b, size_t e)>;
    void typeSubqueries(const SubqueryTyper* typer) { subquery_ = typer; }

    TypeInfo infer(size_t b, size_t e) {
        i_ = b;
        end_ = e;
        ok_ = true;
        TypeInfo r = expr(0);
        if (!ok_ || i_ != end_)
            return unknownType();
        return r;
    }

    // True when tokens [b, e) are one column reference (a, t.a, s.t.a).
    bool isColumnRef(size_t b, size_t e) const {
        if (b >= e)
            return false;
        for (size_t k = b; k < e; ++k) {
            bool nameTok = t_[k].kind == Token::Ident || t_[k].kind == Token::Quoted;
            if ((k - b) % 2 == 0 ? !nameTok : !isPunct(sql_, t_[k], '.'))
                return false;
        }
        return (e - b) % 2 == 1 && !isKeywordNotAlias(sql_, t_[e - 1]);
    }

private:
    std::string_view sql_;
    const std::vector<Token>& t_;
    const std::vector<int>& match_;
    const Resolver& resolve_;
    const SubqueryTyper* subquery_ = nullptr;
    size_t i_ = 0, end_ = 0;
    size_t depth_ = 0;       // how many inferencers this one is nested in
    size_t negations_ = 0;   // NOTs whose operand is being read
    bool ok_ = true;

    // A count of levels is not enough: what a level takes depends on the build, and what is
    // left on the caller. A chain of operators on markers (?+?+...) nests a call per
    // operator in the translation, which no limit of the statement's own nesting sees.
    static bool stackAllowsALevel() { return stackLeft() >= kInferenceStackReserve; }

    bool at(char c) const { return i_ < end_ && isPunct(sql_, t_[i_], c); }
    bool atWord(const char* w) const { return i_ < end_ && isWord(sql_, t_[i_], w); }
    bool atOp(const char* op) const {
        return i_ < end_ && t_[i_].kind == Token::Punct && sql_.substr(t_[i_].pos, t_[i_].len) == op;
    }
    TypeInfo fail() {
        ok_ = false;
        i_ = end_;
        return unknownType();
    }
    size_t closing(size_t open) const {
        int m = match_[open];
        return (m < 0 || static_cast<size_t>(m) >= end_) ? end_ : static_cast<size_t>(m);
    }

    static int precedence(std::string_view op) {
        if (op == "||") return 7;
        if (op == "*" || op == "/" || op == "%") return 6;
        if (op == "+" || op == "-") return 5;
        if (op == "&" || op == "|" || op == "<<" || op == ">>") return 4;
        if (op == "<" || op == "<=" || op == ">" || op == ">=") return 3;
        if (op == "=" || op == "==" || op == "<>" || op == "!=") return 2;
        return -1;
    }

    TypeInfo expr(int minPrec) {
        TypeInfo left = unary();
        while (ok_ && i_ < end_) {
            const Token& k = t_[i_];
            if (k.kind == Token::Punct) {
                std::string_view op = sql_.substr(k.pos, k.len);
                int p = precedence(op);
                if (p < 0 || p < minPrec)
                    break;
                ++i_;
                TypeInfo right = expr(p + 1);
                if (op == "||")
                    left = varchar(displayWidth(left) + displayWidth(right), eitherNullable(left, right));
                else if (p >= 5 || p == 4)
                    left = arithmetic(left, right, op[0]);
                else
                    left = known(describeType(ESQL_INTEGER));
                continue;
            }
            if (k.kind != Token::Ident)
                break;
            if (atWord("COLLATE")) {
                i_ += 2;
                continue;
            }
            // A predicate or a logical operator: the rest of the expression is a truth value.
            static const char* const truth[] = {"AND", "OR", "IS", "NOT", "IN", "LIKE", "GLOB", "REGEXP",
                                                "MATCH", "BETWEEN", "ISNULL", "NOTNULL", "ESCAPE"};
            bool predicate = false;
            for (const char* w : truth)
                predicate = predicate || atWord(w);
            if (predicate) {
                i_ = end_;
                return known(describeType(ESQL_INTEGER));
            }
            break;
        }
        return left;
    }

    // Signs keep the operand's type; after a NOT the rest is a truth value. A NOT on the
    // right of an operator inside another NOT's operand (NOT a + NOT b + ...) nests a call
    // per NOT, as deep as the statement's nesting may go.
    TypeInfo unary() {
        bool negated = false;
        for (;; ++i_) {
            if (atWord("NOT"))
                negated = true;
            else if (!at('-') && !at('+'))
                break;
        }
        if (!negated)
            return primary();
        if (negations_ >= kInferenceDepth || !stackAllowsALevel())
            return fail();
        ++negations_;
        expr(3);
        --negations_;
        return known(describeType(ESQL_INTEGER));
    }

    std::vector<std::pair<size_t, size_t>> arguments(size_t open, size_t close) const {
        std::vector<std::pair<size_t, size_t>> args;
        size_t b = open + 1;
        int depth = 0;
        for (size_t k = open + 1; k <= close; ++k) {
            if (k < close && isPunct(sql_, t_[k], '(')) ++depth;
            else if (k < close && isPunct(sql_, t_[k], ')')) --depth;
            if (k == close || (depth == 0 && isPunct(sql_, t_[k], ','))) {
                if (k > b)
                    args.push_back({b, k});
                b = k + 1;
            }
        }
        return args;
    }

    // A part nested in this one (a group, a call's argument, a CASE result), inferred by an
    // inferencer of its own. Past the nesting a statement may have, the type is unknown: the
    // translation of a long chain of arithmetic nests one call per operator.
    TypeInfo sub(size_t b, size_t e) {
        if (depth_ >= kInferenceDepth || !stackAllowsALevel())
            return unknownType();
        Inferencer in(sql_, t_, match_, resolve_);
        in.depth_ = depth_ + 1;
        return in.infer(b, e);
    }

    TypeInfo primary() {
        if (i_ >= end_)
            return fail();
        const Token& k = t_[i_];
        std::string_view text = sql_.substr(k.pos, k.len);
        switch (k.kind) {
        case Token::Number: {
            ++i_;
            if (text.size() > 1 && (text[1] == 'x' || text[1] == 'X'))
                return known(describeType(ESQL_BIGINT), false);
            if (text.find_first_of("eE") != std::string_view::npos)
                return known(describeType(ESQL_FLOAT), false);
            size_t dot = text.find('.');
            if (dot == std::string_view::npos) {
                bool small = text.size() < 10 || (text.size() == 10 && text <= "2147483647");
                return known(describeType(small ? ESQL_INTEGER : text.size() <= 19 ? ESQL_BIGINT : ESQL_NUMERIC,
                                          text.size() <= 19 ? 0 : static_cast<uint32_t>(text.size())),
                             false);
            }
            int digits = static_cast<int>(text.size()) - 1;
            int scale = static_cast<int>(text.size() - dot - 1);
            return numeric(std::max(digits, 1), scale, false);
        }
        case Token::String: {
            ++i_;
            uint32_t len = 0;   // characters, as a text column's length counts them
            for (size_t x = 1; x + 1 < text.size(); ++x) {
                if ((static_cast<unsigned char>(text[x]) & 0xC0) == 0x80)
                    continue;
                ++len;
                if (text[x] == '\'' && x + 2 < text.size() && text[x + 1] == '\'')
                    ++x;
            }
            return varchar(std::max<uint32_t>(len, 1), false);
        }
        case Token::Blob:
            ++i_;
            return known(describeType(ESQL_VARBINARY, static_cast<uint32_t>(std::max<size_t>((text.size() - 3) / 2, 1))), false);
        case Token::Param:
            ++i_;
            return unknownType();
        case Token::Punct:
            if (text == "(") {
                size_t close = closing(i_);
                size_t b = i_ + 1;
                i_ = close + 1;
                // A quantified comparison, as serverForms writes it: 1, 0 or NULL.
                if (b + 1 < close && isWord(sql_, t_[b], "WITH") &&
                    sql_.substr(t_[b + 1].pos, t_[b + 1].len) == "esql_quantified")
                    return integerType();
                if (b < close && isWord(sql_, t_[b], "SELECT")) {
                    if (subquery_ == nullptr)
                        return unknownType();
                    TypeInfo q = (*subquery_)(b, close);
                    if (q.known)
                        q.d.nullable = 1;   // no row gives NULL
                    return q;
                }
                if (close >= end_)
                    return fail();
                return sub(b, close);
            }
            return fail();
        case Token::Quoted:
        case Token::Ident:
            break;
        }
        if (atWord("NULL")) {
            ++i_;
            TypeInfo t;
            t.isNull = true;
            return t;
        }
        if (atWord("CASE"))
            return caseExpr();
        if (atWord("EXISTS")) {
            ++i_;
            if (at('('))
                i_ = closing(i_) + 1;
            return known(describeType(ESQL_INTEGER), false);
        }
        if (k.kind == Token::Ident && i_ + 1 < end_ && isPunct(sql_, t_[i_ + 1], '('))
            return call();
        // A column reference: name(.name)*
        size_t b = i_;
        while (i_ < end_ && (t_[i_].kind == Token::Ident || t_[i_].kind == Token::Quoted)) {
            ++i_;
            if (i_ + 1 < end_ && isPunct(sql_, t_[i_], '.') &&
                (t_[i_ + 1].kind == Token::Ident || t_[i_ + 1].kind == Token::Quoted))
                ++i_;
            else
                break;
        }
        std::string ref(sql_.substr(t_[b].pos, t_[i_ - 1].pos + t_[i_ - 1].len - t_[b].pos));
        return resolve_(ref, tokenName(sql_, t_[i_ - 1]));
    }

    TypeInfo caseExpr() {
        size_t b = i_;
        int depth = 0;
        size_t e = b + 1;
        for (; e < end_; ++e) {
            if (isWord(sql_, t_[e], "CASE")) ++depth;
            else if (isWord(sql_, t_[e], "END")) {
                if (depth == 0) break;
                --depth;
            }
        }
        if (e >= end_)
            return fail();
        // Results: after each THEN and after ELSE at this level, up to the next WHEN/ELSE/END.
        std::vector<TypeInfo> results;
        bool hasElse = false;
        depth = 0;
        for (size_t k = b + 1; k < e; ++k) {
            if (isPunct(sql_, t_[k], '(')) { k = static_cast<size_t>(std::max(match_[k], static_cast<int>(k))); continue; }
            if (isWord(sql_, t_[k], "CASE")) ++depth;
            else if (isWord(sql_, t_[k], "END")) --depth;
            else if (depth == 0 && (isWord(sql_, t_[k], "THEN") || isWord(sql_, t_[k], "ELSE"))) {
                hasElse = hasElse || isWord(sql_, t_[k], "ELSE");
                size_t rb = k + 1, re = rb;
                int d2 = 0;
                for (; re < e; ++re) {
                    if (isPunct(sql_, t_[re], '(')) ++d2;
                    else if (isPunct(sql_, t_[re], ')')) --d2;
                    else if (isWord(sql_, t_[re], "CASE")) ++d2;
                    else if (isWord(sql_, t_[re], "END")) --d2;
                    else if (d2 == 0 && (isWord(sql_, t_[re], "WHEN") || isWord(sql_, t_[re], "ELSE"))) break;
                }
                results.push_back(sub(rb, re));
                k = re - 1;
            }
        }
        i_ = e + 1;
        TypeInfo r = common(results);
        if (!hasElse && r.known)
            r.d.nullable = 1;
        return r;
    }

    using Arguments = std::vector<std::pair<size_t, size_t>>;

    static TypeInfo integerType(bool nullable = true) { return known(describeType(ESQL_INTEGER), nullable); }
    static TypeInfo floatType() { return known(describeType(ESQL_FLOAT)); }

    // The type of a call's argument n, unknown when it has none.
    TypeInfo arg(const Arguments& args, size_t n) {
        return n < args.size() ? sub(args[n].first, args[n].second) : unknownType();
    }

    // A function call at i_, its name and its parenthesis, by the function's kind.
    TypeInfo call() {
        std::string fn = upper(sql_.substr(t_[i_].pos, t_[i_].len));
        size_t open = i_ + 1;
        size_t close = closing(open);
        if (close >= end_)
            return fail();
        i_ = close + 1;
        if (fn == "CAST")
            return castCall(open, close);
        const Arguments args = arguments(open, close);
        if (std::optional<TypeInfo> r = translatedCall(fn, args))
            return *r;
        if (std::optional<TypeInfo> r = aggregateCall(fn, args))
            return *r;
        if (std::optional<TypeInfo> r = choiceCall(fn, args))
            return *r;
        if (std::optional<TypeInfo> r = numberCall(fn, args))
            return *r;
        return otherCall(fn, args);
    }

    // CAST(expr AS type): the type as declared, a text as wide as the operand when no
    // length is given, a NUMERIC as exact as the operand when no precision is.
    TypeInfo castCall(size_t open, size_t close) {
        size_t as = close;
        int depth = 0;
        for (size_t k = open + 1; k < close; ++k) {
            if (isPunct(sql_, t_[k], '(')) ++depth;
            else if (isPunct(sql_, t_[k], ')')) --depth;
            else if (depth == 0 && isWord(sql_, t_[k], "AS")) as = k;
        }
        if (as >= close)
            return fail();
        TypeInfo operand = sub(open + 1, as);
        std::string_view typeText = sql_.substr(t_[as + 1].pos, t_[close].pos - t_[as + 1].pos);
        ColumnDesc d;
        if (!parseDeclaredType(typeText, d))
            return fail();
        bool args2 = typeText.find('(') != std::string_view::npos;
        if (!args2 && isText(d.type))
            d = describeType(d.type, displayWidth(operand));
        if (!args2 && d.type == ESQL_NUMERIC && operand.known && numericRank(operand.d.type) > 0 &&
            numericRank(operand.d.type) <= 5) {
            int p, s;
            exactShape(operand, p, s);
            d = describeType(ESQL_NUMERIC, static_cast<uint32_t>(p), static_cast<int16_t>(s));
        }
        return known(d, operand.isNull || !operand.known || operand.d.nullable != 0);
    }

    // The functions the translation writes in place of the statement's own arithmetic,
    // exact literals and casts (esql_add, esql_exact, esql_cast_numeric, esql_date, ...).
    std::optional<TypeInfo> translatedCall(const std::string& fn, const Arguments& args) {
        if (fn == "ESQL_ADD" || fn == "ESQL_SUB" || fn == "ESQL_MUL" || fn == "ESQL_DIV") {
            TypeInfo a = arg(args, 0), b = arg(args, 1);
            return arithmetic(a, b, fn == "ESQL_ADD" ? '+' : fn == "ESQL_SUB" ? '-' : fn == "ESQL_MUL" ? '*' : '/');
        }
        if (fn == "ESQL_NEG")
            return arg(args, 0);
        if (fn == "ESQL_EXACT" && args.size() == 1 && t_[args[0].first].kind == Token::String) {
            std::string_view lit = sql_.substr(t_[args[0].first].pos, t_[args[0].first].len);
            size_t dot = lit.find('.');
            int digits = 0;
            for (char ch : lit)
                digits += ch >= '0' && ch <= '9';
            int scale = dot == std::string_view::npos ? 0 : static_cast<int>(lit.size() - dot - 2);
            return numeric(std::max(digits, 1), scale, false);
        }
        if (fn == "ESQL_CAST_NUMERIC") {
            TypeInfo operand = arg(args, 0);
            bool nullable = operand.isNull || !operand.known || operand.d.nullable != 0;
            if (args.size() == 3) {
                auto num = [&](size_t n) {
                    const Token& tk = t_[args[n].first];
                    return std::atoi(std::string(sql_.substr(tk.pos, tk.len)).c_str());
                };
                return numeric(num(1), num(2), nullable);
            }
            int p = 32, s = 10;   // NUMERIC alone
            if (operand.known && numericRank(operand.d.type) > 0 && numericRank(operand.d.type) <= 5)
                exactShape(operand, p, s);
            return numeric(p, s, nullable);
        }
        if (fn == "ESQL_DATE" || fn == "ESQL_TIME" || fn == "ESQL_TIMESTAMP" || fn == "ESQL_REAL" ||
            fn == "ESQL_CAST_OPERAND")
            return arg(args, 0);   // around the CAST it was written as
        if (fn == "ESQL_ODBC_TEXT") {
            TypeInfo a = arg(args, 0);
            return varchar(displayWidth(a), !a.known || a.d.nullable != 0);
        }
        return std::nullopt;
    }

    // COUNT, SUM, AVG, TOTAL, MIN and MAX.
    std::optional<TypeInfo> aggregateCall(const std::string& fn, const Arguments& args) {
        if (fn == "COUNT")
            return integerType(false);
        if (fn == "SUM") {
            TypeInfo a = arg(args, 0);
            int r = a.known ? numericRank(a.d.type) : 0;
            if (r >= 1 && r <= 4) return known(describeType(ESQL_BIGINT));
            if (r == 5) { int p, s; exactShape(a, p, s); return numeric(p + 10, s, true); }
            return floatType();
        }
        if (fn == "AVG") {
            // Exact over exact numbers: their digits before the point, at least ten after.
            TypeInfo a = arg(args, 0);
            if (a.known && numericRank(a.d.type) == 5) {
                int p, s;
                exactShape(a, p, s);
                int sc = std::max(s, 10);
                return numeric(p - s + sc, sc, true);
            }
            return floatType();
        }
        if (fn == "TOTAL")
            return floatType();
        if (fn == "MIN" || fn == "MAX") {
            if (args.size() == 1) {
                TypeInfo a = arg(args, 0);
                if (a.known) a.d.nullable = 1;
                return a;
            }
            std::vector<TypeInfo> all;
            for (size_t n = 0; n < args.size(); ++n) all.push_back(arg(args, n));
            return common(all);
        }
        return std::nullopt;
    }

    // DECODE, IFNULL, NVL, COALESCE, IIF and NULLIF: the common type of their results.
    std::optional<TypeInfo> choiceCall(const std::string& fn, const Arguments& args) {
        if (fn == "DECODE") {
            std::vector<TypeInfo> results;
            for (size_t n = 2; n < args.size(); n += 2) results.push_back(arg(args, n));
            if (args.size() >= 4 && args.size() % 2 == 0) results.push_back(arg(args, args.size() - 1));
            TypeInfo r = common(results);
            if (r.known && args.size() % 2 == 1) r.d.nullable = 1;
            return r;
        }
        if (fn == "IFNULL" || fn == "NVL" || fn == "COALESCE" || fn == "IIF") {
            std::vector<TypeInfo> all;
            for (size_t n = fn == "IIF" ? 1 : 0; n < args.size(); ++n) all.push_back(arg(args, n));
            return common(all);
        }
        if (fn == "NULLIF") {
            TypeInfo a = arg(args, 0);   // NULL when the two are equal
            if (a.known)
                a.d.nullable = 1;
            return a;
        }
        return std::nullopt;
    }

    // The numeric functions: those that keep their argument's type, MOD, and those that
    // give a double or an integer whatever they are given.
    std::optional<TypeInfo> numberCall(const std::string& fn, const Arguments& args) {
        if (fn == "ABS" || fn == "ROUND" || fn == "FLOOR" || fn == "CEILING" || fn == "CEIL" || fn == "TRUNC" ||
            fn == "TRUNCATE") {
            TypeInfo a = arg(args, 0);
            if (!a.known || numericRank(a.d.type) == 0) return floatType();
            if ((fn == "FLOOR" || fn == "CEILING" || fn == "CEIL") && a.d.type == ESQL_NUMERIC)
                return numeric(static_cast<int>(a.d.precision), 0, a.d.nullable != 0);
            return a;
        }
        if (fn == "MOD") {
            TypeInfo a = arg(args, 0), b = arg(args, 1);
            if (a.known && b.known && numericRank(a.d.type) >= 1 && numericRank(a.d.type) <= 4 &&
                numericRank(b.d.type) >= 1 && numericRank(b.d.type) <= 4)
                return arithmetic(a, b, '%');
            return floatType();
        }
        static const char* const floats[] = {"POWER", "POW", "SQRT", "EXP", "LOG", "LOG10", "LN", "LOG2", "SIN",
                                             "COS", "TAN", "ASIN", "ACOS", "ATAN", "ATAN2", "DEGREES", "RADIANS",
                                             "PI", "RAND"};
        for (const char* f : floats)
            if (fn == f) return floatType();
        static const char* const ints[] = {"LENGTH", "CHAR_LENGTH", "OCTET_LENGTH", "LOCATE", "INSTR", "ASCII",
                                           "UNICODE", "DAYOFWEEK", "DAYOFMONTH", "DAYOFYEAR", "WEEK", "QUARTER",
                                           "HOUR", "MINUTE", "SECOND", "MONTH", "YEAR", "SIGN", "ESQL_LIKE"};
        for (const char* f : ints)
            if (fn == f) return integerType();
        if (fn == "RANDOM")
            return known(describeType(ESQL_BIGINT), false);
        return std::nullopt;
    }

    // The text, date and time functions; unknown for any other function.
    TypeInfo otherCall(const std::string& fn, const Arguments& args) {
        if (fn == "DAYNAME" || fn == "MONTHNAME")
            return varchar(9);
        static const char* const sameWidth[] = {"UCASE", "LCASE", "UPPER", "LOWER", "LTRIM", "RTRIM", "TRIM",
                                                "SUBSTR", "SUBSTRING", "ESQL_LEFT", "ESQL_RIGHT", "SOUNDEX",
                                                "TRANSLATE"};
        for (const char* f : sameWidth)
            if (fn == f) {
                TypeInfo a = arg(args, 0);
                return varchar(displayWidth(a), !a.known || a.d.nullable != 0);
            }
        if (fn == "CONCAT") {
            uint32_t w = 0;
            for (size_t n = 0; n < args.size(); ++n) w += displayWidth(arg(args, n));
            return varchar(w);
        }
        if (fn == "ESQL_INSERT")
            return varchar(displayWidth(arg(args, 0)) + displayWidth(arg(args, 3)));
        if (fn == "CHAR")
            return varchar(static_cast<uint32_t>(4 * std::max<size_t>(args.size(), 1)));
        if (fn == "SYSDATE" || fn == "CURDATE")
            return known(describeType(ESQL_DATE), false);
        if (fn == "SYSTIME" || fn == "CURTIME")
            return known(describeType(ESQL_TIME), false);
        if (fn == "SYSTIMESTAMP" || fn == "NOW")
            return known(describeType(ESQL_TIMESTAMP), false);
        if (fn == "USER" || fn == "DB_NAME")
            return varchar(fn == "USER" ? 32 : 255, false);
        return unknownType();
    }
};

// Columns of the catalog views come from SQLite's schema table or its pragma functions.
bool isCatalogOrigin(const char* table) {
    return table == nullptr || std::strncmp(table, "sqlite_", 7) == 0 || std::strncmp(table, "pragma_", 7) == 0;
}

// The types of the column references of the select list, by a probe of the FROM clause
// (from, its text): SELECT refs FROM from, prepared and never run. A reference is typed by
// the catalog view's column it names, or by its declared type; one SQLite gives neither
// (or a probe that does not prepare) is left out.
std::unordered_map<std::string, TypeInfo> probeReferences(sqlite3* db, std::string_view from,
                                                          const std::vector<std::string>& refs, bool usesCatalog) {
    std::unordered_map<std::string, TypeInfo> refTypes;
    std::string probe = "SELECT ";
    for (size_t r = 0; r < refs.size(); ++r)
        probe += (r ? ", " : "") + refs[r];
    probe += " FROM ";
    probe.append(from);
    sqlite3_stmt* ps = nullptr;
    if (sqlite3_prepare_v2(db, probe.c_str(), static_cast<int>(probe.size()), &ps, nullptr) == SQLITE_OK &&
        ps != nullptr && sqlite3_column_count(ps) == static_cast<int>(refs.size())) {
        for (size_t r = 0; r < refs.size(); ++r) {
            ColumnDesc d;
            int c = static_cast<int>(r);
            const char* decl = sqlite3_column_decltype(ps, c);
            const char* cname = sqlite3_column_name(ps, c);
            bool catalog = usesCatalog && cname && (!decl || isCatalogOrigin(sqlite3_column_table_name(ps, c)));
            if ((catalog && catalogColumnType(cname, d)) || (decl && parseDeclaredType(decl, d)))
                refTypes[refs[r]] = known(d);
        }
    }
    sqlite3_finalize(ps);
    return refTypes;
}

// What SQLite says of a result column: its name, declared type and the table column it
// comes from (each null where there is none).
struct ResultColumn {
    const char* name;
    const char* decl;
    const char* origin;
    const char* table;
    const char* schema;
};

ResultColumn resultColumn(sqlite3_stmt* stmt, int i) {
    return {sqlite3_column_name(stmt, i), sqlite3_column_decltype(stmt, i), sqlite3_column_origin_name(stmt, i),
            sqlite3_column_table_name(stmt, i), sqlite3_column_database_name(stmt, i)};
}

// The type of a result column that SQLite knows: a catalog view's column by its name, else
// its declared type, with the nullability of the table column it comes from and whether
// that can be updated. False when neither answers.
bool declaredColumnType(sqlite3* db, const ResultColumn& c, bool usesCatalog, ColumnDesc& d) {
    if (usesCatalog && isCatalogOrigin(c.table) && c.name && catalogColumnType(c.name, d)) {
        d.nullable = 1;
        return true;
    }
    if (!c.decl || !parseDeclaredType(c.decl, d))
        return false;
    d.nullable = 1;
    if (c.origin && c.table && c.schema) {
        int notNull = 0, primaryKey = 0, autoinc = 0;
        if (sqlite3_table_column_metadata(db, c.schema, c.table, c.origin, nullptr, nullptr, &notNull, &primaryKey,
                                          &autoinc) == SQLITE_OK)
            d.nullable = (notNull || primaryKey) ? 0 : 1;
        d.updatable = std::strcmp(c.schema, "temp") == 0 || std::strcmp(c.schema, "SYSPROGRESS") == 0 ? 0 : 1;
    }
    return true;
}

// The type inferred for a select-list expression: known, the NULL literal alone (isNull),
// or unknown when the inference cannot tell.
TypeInfo inferredColumnType(Inferencer& in, const SelectItem& item) { return in.infer(item.b, item.e); }

// The type of each result column of one query (a compound's branch, or a statement that is
// no compound), by SQLite's declared types, the select-list inference and the catalog
// views; unknown where none tells. names: each column's name, empty for an expression
// without an alias.
void queryColumnTypes(sqlite3* db, sqlite3_stmt* stmt, std::string_view sql, const std::vector<Token>& toks,
                      bool usesCatalog, std::vector<TypeInfo>& types, std::vector<std::string>* names) {
    int n = sqlite3_column_count(stmt);
    types.assign(static_cast<size_t>(std::max(n, 0)), TypeInfo{});
    if (names)
        names->assign(types.size(), std::string());
    if (n <= 0)
        return;
    std::vector<int> match = matchParens(sql, toks);
    SelectShape shape = findSelect(sql, toks);
    bool aligned = shape.found && shape.items.size() == static_cast<size_t>(n);

    // Column references inside expressions are typed by a probe of the FROM clause.
    std::vector<std::string> refs;
    auto record = [&](const std::string& ref, const std::string&) {
        if (std::find(refs.begin(), refs.end(), ref) == refs.end())
            refs.push_back(ref);
        return unknownType();
    };
    Inferencer::Resolver recorder = record;
    Inferencer first(sql, toks, match, recorder);
    std::vector<bool> needsInference(static_cast<size_t>(n), false);
    for (int i = 0; i < n; ++i) {
        if (aligned && sqlite3_column_decltype(stmt, i) == nullptr) {
            needsInference[static_cast<size_t>(i)] = true;
            first.infer(shape.items[static_cast<size_t>(i)].b, shape.items[static_cast<size_t>(i)].e);
        }
    }
    std::unordered_map<std::string, TypeInfo> refTypes;
    if (!refs.empty() && shape.fromB > 0 && shape.fromE > shape.fromB) {
        size_t fb = toks[shape.fromB].pos;
        size_t fe = toks[shape.fromE - 1].pos + toks[shape.fromE - 1].len;
        refTypes = probeReferences(db, sql.substr(fb, fe - fb), refs, usesCatalog);
    }
    auto resolve = [&](const std::string& ref, const std::string&) {
        auto it = refTypes.find(ref);
        return it == refTypes.end() ? unknownType() : it->second;
    };
    Inferencer::Resolver resolver = resolve;
    Inferencer second(sql, toks, match, resolver);
    // A scalar subquery of the select list is described as a query of its own, prepared and
    // never run; one that reads the outer query's columns does not prepare alone and stays
    // unknown. Nested ones are followed a few levels deep.
    thread_local int subqueryDepth = 0;
    Inferencer::SubqueryTyper typer = [&](size_t b, size_t e) {
        if (subqueryDepth >= 4 || e <= b)
            return unknownType();
        std::string text(sql.substr(toks[b].pos, toks[e - 1].pos + toks[e - 1].len - toks[b].pos));
        sqlite3_stmt* inner = nullptr;
        TypeInfo r = unknownType();
        if (sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &inner, nullptr) != SQLITE_OK &&
            shape.fromE > shape.fromB) {
            // Correlated: its select list over its own FROM and the outer one, which names
            // what it reads of the outer query (its conditions left out: only types count).
            sqlite3_finalize(inner);
            inner = nullptr;
            const std::vector<Token> it = tokenize(text);
            const SelectShape in = findSelect(text, it);
            if (in.found && in.items.size() == 1 && in.fromE > in.fromB) {
                auto span = [](std::string_view src, const std::vector<Token>& tk, size_t from, size_t to) {
                    return std::string(src.substr(tk[from].pos, tk[to - 1].pos + tk[to - 1].len - tk[from].pos));
                };
                text = "SELECT " + span(text, it, in.items[0].b, in.items[0].e) + " FROM " +
                       span(text, it, in.fromB, in.fromE) + ", " + span(sql, toks, shape.fromB, shape.fromE);
                if (sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &inner, nullptr) != SQLITE_OK) {
                    sqlite3_finalize(inner);
                    inner = nullptr;
                }
            }
        }
        if (inner != nullptr && sqlite3_column_count(inner) == 1) {
            ++subqueryDepth;
            std::vector<TypeInfo> types;
            queryColumnTypes(db, inner, text, tokenize(text), usesCatalog, types, nullptr);
            --subqueryDepth;
            if (!types.empty())
                r = types[0];
        }
        sqlite3_finalize(inner);
        return r;
    };
    second.typeSubqueries(&typer);

    for (int i = 0; i < n; ++i) {
        TypeInfo& t = types[static_cast<size_t>(i)];
        const ResultColumn c = resultColumn(stmt, i);
        ColumnDesc d;
        if (declaredColumnType(db, c, usesCatalog, d)) {
            t.d = d;
            t.known = true;
        }
        if (!t.known && aligned && needsInference[static_cast<size_t>(i)])
            t = inferredColumnType(second, shape.items[static_cast<size_t>(i)]);
        if (!t.known && !t.isNull && usesCatalog && c.name && catalogColumnType(c.name, d))
            t = known(d);
        if (!names)
            continue;
        // An expression without an alias has no name; the caller names it.
        std::string& name = (*names)[static_cast<size_t>(i)];
        name = c.name ? c.name : "";
        if (aligned && !c.origin) {
            const SelectItem& item = shape.items[static_cast<size_t>(i)];
            if (!item.alias && !second.isColumnRef(item.b, item.e))
                name.clear();
        }
    }
}

// The queries a compound SELECT joins at its top level by UNION [ALL], EXCEPT or INTERSECT:
// the token ranges of each (the first included), the ORDER BY and LIMIT that end the whole
// left out; empty when the statement is no compound. prefix: the end of the WITH clause
// before the first query (0 when none), which every branch needs to read its tables.
std::vector<std::pair<size_t, size_t>> compoundBranches(std::string_view sql, const std::vector<Token>& t,
                                                        size_t& prefix) {
    std::vector<std::pair<size_t, size_t>> branches;
    prefix = 0;
    int depth = 0;
    size_t b = t.size();
    for (size_t i = 0; i < t.size(); ++i) {
        if (isPunct(sql, t[i], '(')) { ++depth; continue; }
        if (isPunct(sql, t[i], ')')) { --depth; continue; }
        if (depth != 0)
            continue;
        if (b == t.size()) {
            if (isWord(sql, t[i], "SELECT")) {
                b = i;
                prefix = i;
            }
            continue;
        }
        bool join = isWord(sql, t[i], "UNION") || isWord(sql, t[i], "EXCEPT") || isWord(sql, t[i], "INTERSECT");
        bool end = isWord(sql, t[i], "ORDER") || isWord(sql, t[i], "LIMIT") || isPunct(sql, t[i], ';');
        if (join || end) {
            branches.push_back({b, i});
            b = t.size();
            if (end)
                break;
            size_t next = i + 1;
            if (next < t.size() && isWord(sql, t[next], "ALL"))
                ++next;
            if (next >= t.size() || !isWord(sql, t[next], "SELECT"))
                return {{0, 0}};   // a branch this reading does not know: the caller cannot tell
            b = next;
            i = next;
        }
    }
    if (b < t.size())
        branches.push_back({b, t.size()});
    if (branches.size() < 2)
        branches.clear();
    return branches;
}

// The type that holds every branch's value of one result column: the widest length, and a
// text as wide as the widest display when the branches' types differ (common). Unknown when
// a branch's type is unknown; the NULL literal takes the other branches' type.
TypeInfo compoundColumnType(const std::vector<TypeInfo>& branches) {
    bool allNull = true;
    for (const TypeInfo& b : branches)
        allNull = allNull && b.isNull;
    if (allNull) {
        TypeInfo t;
        t.isNull = true;
        return t;
    }
    TypeInfo t = common(branches);
    if (!t.known)
        return t;
    // Branches of one text or binary type keep it at their widest length (common makes a
    // VARCHAR of every text, and keeps the first binary's length).
    int32_t type = 0;
    bool sameType = true;
    uint32_t widest = 0;
    for (const TypeInfo& b : branches) {
        if (b.isNull)
            continue;
        sameType = sameType && (type == 0 || b.d.type == type);
        type = b.d.type;
        widest = std::max(widest, b.d.precision);
    }
    if (sameType && (isText(type) || type == ESQL_BINARY || type == ESQL_VARBINARY)) {
        const int16_t nullable = t.d.nullable;
        t.d = describeType(type, widest);
        t.d.nullable = nullable;
    }
    return t;
}

}  // namespace

void describeResult(sqlite3* db, sqlite3_stmt* stmt, const Translation& tr, std::vector<ColumnDesc>& out) {
    out.clear();
    int n = sqlite3_column_count(stmt);
    if (n <= 0)
        return;
    std::string_view sql = tr.sql;
    const std::vector<Token> toks = tokenize(sql);
    std::vector<TypeInfo> types;
    std::vector<std::string> names;
    queryColumnTypes(db, stmt, sql, toks, tr.usesCatalog, types, &names);

    // A compound's column holds the values of every branch: SQLite declares the first's
    // type alone, so each further branch is prepared on its own (never run) and described
    // as the first is. A branch that cannot be read so leaves its columns unknown.
    size_t prefix = 0;
    const std::vector<std::pair<size_t, size_t>> branches = compoundBranches(sql, toks, prefix);
    bool compound = !branches.empty();
    if (compound) {
        std::vector<std::vector<TypeInfo>> perColumn(static_cast<size_t>(n));
        for (size_t i = 0; i < perColumn.size(); ++i)
            perColumn[i].push_back(types[i]);
        if (branches.size() == 1)   // a branch compoundBranches cannot read: nothing is told
            for (auto& column : perColumn)
                column.push_back(unknownType());
        const std::string with(sql.substr(0, prefix < toks.size() ? toks[prefix].pos : 0));
        for (size_t k = 1; k < branches.size(); ++k) {
            const auto [bb, be] = branches[k];
            std::vector<TypeInfo> branchTypes;
            if (bb < be && be <= toks.size()) {
                size_t from = toks[bb].pos, to = toks[be - 1].pos + toks[be - 1].len;
                std::string text = with + std::string(sql.substr(from, to - from));
                sqlite3_stmt* bs = nullptr;
                if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &bs, nullptr) == SQLITE_OK &&
                    bs != nullptr && sqlite3_column_count(bs) == n)
                    queryColumnTypes(db, bs, text, tokenize(text), tr.usesCatalog, branchTypes, nullptr);
                sqlite3_finalize(bs);
            }
            branchTypes.resize(static_cast<size_t>(n));   // unknown where the branch did not prepare
            for (size_t i = 0; i < perColumn.size(); ++i)
                perColumn[i].push_back(branchTypes[i]);
        }
        for (size_t i = 0; i < perColumn.size(); ++i)
            types[i] = compoundColumnType(perColumn[i]);
    }

    out.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        ColumnDesc& d = out[static_cast<size_t>(i)];
        const TypeInfo& t = types[static_cast<size_t>(i)];
        if (t.known) {
            d = t.d;
        } else if (t.isNull) {
            // The NULL literal alone is a VARCHAR(1).
            d = describeType(ESQL_VARCHAR, 1);
            d.nullable = 1;
        } else {
            d = describeType(ESQL_VARCHAR, kUnknownTextLength);
            d.nullable = 1;
        }
        // A compound's values come from several tables: none of them is updated through it.
        if (compound)
            d.updatable = 0;
        d.name = names[static_cast<size_t>(i)];
    }
}

// ---------------------------------------------------------------------------------------
// Failures.

namespace {

// SQLite's message in the server's words: what went wrong and the name or place it names.
// SQLite's own phrasing ("incomplete input", "near \"x\": syntax error") means nothing to an
// application written for the server. A message that matches none of SQLite's forms (the
// stand-in's own texts) is kept as it is. compoundTerms: the connection's limit of queries
// joined by UNION, EXCEPT or INTERSECT, which SQLite's message does not give.
std::string serverMessage(std::string msg, int compoundTerms) {
    auto after = [&](std::string_view prefix, std::string& rest) {
        if (msg.compare(0, prefix.size(), prefix) != 0)
            return false;
        rest = msg.substr(prefix.size());
        return true;
    };
    auto between = [&](std::string_view prefix, std::string_view suffix, std::string& mid) {
        if (msg.size() < prefix.size() + suffix.size() || msg.compare(0, prefix.size(), prefix) != 0 ||
            msg.compare(msg.size() - suffix.size(), suffix.size(), suffix) != 0)
            return false;
        mid = msg.substr(prefix.size(), msg.size() - prefix.size() - suffix.size());
        return true;
    };
    std::string x;
    // The query the server wraps around an INSERT's (wrapWrittenValues) is named by SQLite
    // where the application's gives another number of values than its columns.
    if (after("table esql_written has ", x) || after("table \"esql_written\" has ", x))
        return x;
    // A word of the server's own helpers is none the application wrote: no place is named.
    if (between("near \"esql_", ": syntax error", x))
        return "Syntax error in SQL statement";
    // LEFT, RIGHT and INSERT run as the server's esql_left, esql_right and esql_insert: the
    // application's name is given.
    if (between("wrong number of arguments to function esql_", "()", x))
        return "wrong number of arguments to function " + x + "()";
    // The brackets the translation puts around a word SQLite reserves (reservedWordAsName).
    if (between("near \"[", "]\": syntax error", x))
        return "Syntax error in SQL statement at or about \"" + x + "\"";
    if (between("near ", ": syntax error", x) || after("unrecognized token: ", x))
        return "Syntax error in SQL statement at or about " + x;
    if (msg == "incomplete input")
        return "Syntax error in SQL statement at or about the end of the statement";
    if (after("no such table: ", x) || after("no such view: ", x))
        return "Table/View/Synonym not found: " + x;
    if (after("unknown database ", x))
        return "Owner not found: " + x;
    if (after("no such column: ", x))
        return "Column not found: " + x;
    if (after("no such index: ", x))
        return "Index not found: " + x;
    if (after("no such function: ", x))
        return "Function not found: " + x;
    if (between("table ", " already exists", x) || between("view ", " already exists", x))
        return "Table/View/Synonym already exists: " + x;
    if (between("index ", " already exists", x) || after("there is already an index named ", x))
        return "Index already exists: " + x;
    if (after("duplicate column name: ", x))
        return "Column already exists: " + x;
    if (after("UNIQUE constraint failed: ", x))
        return "UNIQUE constraint violated: a row with the same value of " + x + " exists";
    if (after("NOT NULL constraint failed: ", x))
        return "NULL value not allowed for column " + x;
    if (after("CHECK constraint failed: ", x))
        return "CHECK constraint violated: " + x;
    if (msg == "FOREIGN KEY constraint failed")
        return "FOREIGN KEY constraint violated";
    // SQLite's limits of depth (set for the thread's stack: stackLimits), with the number
    // that applied; its parser's stack holds no set number of levels.
    if (between("Expression tree is too large (maximum depth ", ")", x))
        return "the statement has an expression more than " + x + " levels deep";
    if (msg == "parser stack overflow")
        return "the statement is nested too deeply for the server to parse";
    if (msg == "too many terms in compound SELECT")
        return "the statement joins more than " + std::to_string(compoundTerms) +
               " queries by UNION, EXCEPT or INTERSECT";
    // SQLite's texts of its result codes, alone or at the end of a message of the stand-in's
    // ("cannot open database f: unable to open database file").
    static const std::pair<std::string_view, const char*> codes[] = {
        {"not an error", "General error"},
        {"SQL logic error", "General error in the statement"},
        {"database is locked", "The database is locked by another transaction"},
        {"database table is locked", "The table is locked by another statement"},
        {"attempt to write a readonly database", "The database is read-only"},
        {"disk I/O error", "I/O error on the database file"},
        {"database disk image is malformed", "The database file is damaged"},
        {"file is not a database", "The file is not a database"},
        {"unable to open database file", "The database file cannot be opened"},
        {"interrupted", "The statement was cancelled"},
        {"out of memory", "Out of memory"},
        {"string or blob too big", "Value too long"},
        {"datatype mismatch", "Value of the wrong type"},
        {"column index out of range", "Parameter number out of range"},
        {"authorization denied", "Access denied"},
        {"database or disk is full", "The database or disk is full"},
    };
    for (const auto& [text, server] : codes)
        if (msg.size() >= text.size() && msg.compare(msg.size() - text.size(), text.size(), text) == 0)
            return msg.replace(msg.size() - text.size(), text.size(), server);
    return msg;
}

void failMapped(Outcome& o, int ext, std::string msg, bool connecting, int compoundTerms = 0) {
    int primary = ext & 0xFF;
    int32_t native = -(30000 + ext);
    const char* state = "HY000";
    auto has = [&](const char* s) { return msg.find(s) != std::string::npos; };
    // The server functions tag their failures with a SQLSTATE: "[22007] ...".
    if (msg.size() > 8 && msg[0] == '[' && msg[6] == ']' && msg[7] == ' ') {
        std::string tagged = msg.substr(1, 5);
        msg.erase(0, 8);
        o.fail(native, tagged.c_str(), std::move(msg));
        return;
    }
    switch (primary) {
    case SQLITE_ERROR:
        if (has("no such table") || has("no such view") || has("unknown database"))
            state = "42S02";
        else if (has("no such column"))
            state = "42S22";
        else if (has("no such index"))
            state = "42S12";
        else if (has("index") && has("already exists"))
            state = "42S11";
        else if (has("already exists"))
            state = "42S01";
        else if (has("duplicate column name"))
            state = "42S21";
        else
            state = "42000";
        break;
    case SQLITE_CONSTRAINT:
        state = "23000";
        if (ext == SQLITE_CONSTRAINT_CHECK) {
            size_t at;
            if ((at = msg.find(kLengthCheck)) != std::string::npos) {
                o.fail(native, "22001", "value too long for column " + msg.substr(at + std::strlen(kLengthCheck)));
                return;
            }
            if ((at = msg.find(kRangeCheck)) != std::string::npos) {
                o.fail(native, "22003", "value out of range for column " + msg.substr(at + std::strlen(kRangeCheck)));
                return;
            }
        }
        break;
    case SQLITE_TOOBIG: state = "22001"; break;
    case SQLITE_MISMATCH: state = "22018"; break;
    case SQLITE_RANGE: state = "07009"; break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_ABORT: state = "40001"; break;
    case SQLITE_NOMEM: state = "HY001"; break;
    case SQLITE_READONLY: state = "25006"; break;
    case SQLITE_INTERRUPT: state = "HY008"; break;
    case SQLITE_CANTOPEN:
        // Past the connect the file is open: what could not be opened is a temporary file
        // (a sort's, a temporary table's), an I/O failure of the server, named with where
        // such files go.
        if (!connecting) {
            std::string why;
            const std::string dir = temporaryDirectory(&why);
            msg += dir.empty() ? ": " + why : ": a temporary file could not be made in " + dir;
            state = "HY000";
            break;
        }
        [[fallthrough]];
    case SQLITE_NOTADB:
    case SQLITE_PERM:
    case SQLITE_AUTH: state = "08001"; break;
    default: state = "HY000"; break;
    }
    if (connecting)
        state = "08001";
    o.fail(native, state, serverMessage(std::move(msg), compoundTerms));
}

}  // namespace

namespace {

// A token's text as the application would have written it: the brackets the translation
// puts around a word SQLite reserves (reservedWordAsName) left out.
std::string_view bareToken(std::string_view sql, const Token& t) {
    std::string_view v = sql.substr(t.pos, t.len);
    if (t.kind == Token::Quoted && v.size() >= 2 && v.front() == '[' && v.back() == ']')
        v = v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

void syntaxErrorInApplicationText(Outcome& o, sqlite3* db, int offset, std::string_view compiled,
                                  std::string_view text, bool definition) {
    static constexpr std::string_view kSyntax = "Syntax error in SQL statement";
    if (o.messages.empty() || o.messages.front().text.compare(0, kSyntax.size(), kSyntax) != 0)
        return;
    // A table's definition is SQLite's syntax as the application wrote it (the server adds
    // checks and stored forms of defaults, whose numbers and signs the application's may
    // match): SQLite's reading of the application's own text, compiled and never run, names
    // the place.
    if (definition) {
        sqlite3_stmt* s = nullptr;
        const int rc = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &s, nullptr);
        sqlite3_finalize(s);
        if (rc == SQLITE_ERROR)
            if (std::string own = serverMessage(sqlite3_errmsg(db), 0); own.compare(0, kSyntax.size(), kSyntax) == 0)
                o.messages.front().text = std::move(own);
        return;
    }
    if (offset < 0)
        return;
    // The translation inserts text and replaces some words, keeping the application's in
    // their order: the longest common run of the two texts' tokens tells which tokens of the
    // compiled text are the application's, each matched as late as it can be (the server's
    // text goes before the application's words it serves: a wrapper's closing before the
    // comma after the value). Only on this failure's road, and within a bound of work.
    const std::vector<Token> app = tokenize(text), done = tokenize(compiled);
    const size_t n = app.size(), m = done.size();
    constexpr size_t kMostCells = 4'000'000;
    if (n == 0 || m == 0 || n >= 65535 || m >= 65535 || (n + 1) * (m + 1) > kMostCells)
        return;
    std::vector<uint16_t> common((n + 1) * (m + 1), 0);   // of app[0, i) and done[0, j)
    auto cell = [&](size_t i, size_t j) -> uint16_t& { return common[i * (m + 1) + j]; };
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j)
            cell(i, j) = bareToken(text, app[i - 1]) == bareToken(compiled, done[j - 1])
                             ? static_cast<uint16_t>(cell(i - 1, j - 1) + 1)
                             : std::max(cell(i - 1, j), cell(i, j - 1));
    std::vector<size_t> appAt(m, n);   // the application's token each compiled one is
    for (size_t i = n, j = m; i > 0 && j > 0;) {
        if (bareToken(text, app[i - 1]) == bareToken(compiled, done[j - 1]) && cell(i, j) == cell(i - 1, j - 1) + 1) {
            appAt[--j] = --i;
        } else if (cell(i, j - 1) == cell(i, j)) {
            --j;
        } else {
            --i;
        }
    }
    size_t at = 0;
    while (at < m && done[at].pos + done[at].len <= static_cast<size_t>(offset))
        ++at;
    if (at >= m || appAt[at] < n)
        return;   // SQLite names the application's own word, or no token at all
    // A word the server wrote: the place is the application's next word after it.
    size_t next = at;
    while (next < m && appAt[next] >= n)
        ++next;
    if (next < m && isPunct(compiled, done[next], ';'))
        next = m;   // only the statement's closing semicolons follow
    o.messages.front().text = next < m ? std::string(kSyntax) + " at or about \"" +
                                             std::string(bareToken(compiled, done[next])) + "\""
                                       : std::string(kSyntax) + " at or about the end of the statement";
}

void failFromSqlite(Outcome& o, sqlite3* db, int rc) {
    assert(rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE);
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
        rc = SQLITE_INTERNAL;
    // The connection's error is this failure's only while nothing ran since: finalizing or
    // resetting a statement that ran sets it back to SQLITE_OK ("not an error").
    int ext = sqlite3_extended_errcode(db);
    // SQLite's limit of triggers firing triggers (set for the thread's stack) is named.
    if ((ext & 0xFF) == (rc & 0xFF) && std::strcmp(sqlite3_errmsg(db), "too many levels of trigger recursion") == 0)
        failMapped(o, ext, triggersTooDeep(sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, -1)), false);
    else if ((ext & 0xFF) == (rc & 0xFF)) {
        // A column guard's failure names its column from the table's text (one read, run
        // after the failure's code and message are taken).
        std::string message = sqlite3_errmsg(db);
        // A length or a range the guard refuses keeps the native code of the CHECK
        // constraint that refused it before the guard (per-column CHECKs).
        if (nameGuardColumns(db, message) &&
            (message.rfind("[22001] ", 0) == 0 || message.rfind("[22003] ", 0) == 0))
            ext = SQLITE_CONSTRAINT_CHECK;
        failMapped(o, ext, std::move(message), false, sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, -1));
    }
    else
        failMapped(o, rc, sqlite3_errstr(rc), false);
}

void failFromSqlite(Outcome& o, int extendedCode, const char* message, bool connecting) {
    failMapped(o, extendedCode, message ? message : "unknown error", connecting);
}

}  // namespace esql::lite
