// The SQL text layer of the SQLite back-end: tokens, the translation of the server's dialect
// into SQLite's (its tokens are sqlite_tokens.cpp's), column definitions and DEFAULTs, the written values, the catalog views'
// column types, and the mapping of SQLite's failures to native codes and SQLSTATEs. The
// description of result columns is sqlite_describe.cpp's.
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
// Translation.

bool translate(std::string_view text, Translation& out, Outcome& o, size_t maxNesting) {
    return translate(StatementReading(text), out, o, maxNesting);
}

bool translate(const StatementReading& reading, Translation& out, Outcome& o, size_t maxNesting) {
    out = Translation{};
    std::string_view text = reading.sql;
    const std::vector<Token>* read = &reading.tokens;
    // Refused before anything walks it; SQLite compiles each level by a call of its own.
    if (nestingDepth(text, *read) > maxNesting) {
        failWith(o, ESQL_ERR_STATEMENT, nestedTooDeep(maxNesting));
        return false;
    }
    // The server's forms SQLite has no syntax for, first written as SQL it has (which nests
    // deeper: measured again).
    std::string formed;
    std::vector<Token> formedTokens;   // the reading of the text the forms rewrote
    if (!serverForms(text, *read, formed, o))
        return false;
    if (!formed.empty()) {
        text = formed;
        formedTokens = tokenize(text);
        read = &formedTokens;
        if (nestingDepth(text, *read) > maxNesting) {
            failWith(o, ESQL_ERR_STATEMENT, nestedTooDeep(maxNesting));
            return false;
        }
    }
    const std::vector<Token>& t = *read;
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
    return comparedOperands(StatementReading(sql));
}

std::vector<ComparedOperand> comparedOperands(const StatementReading& reading) {
    std::vector<ComparedOperand> out;
    const std::string_view sql = reading.sql;
    const std::vector<Token>& t = reading.tokens;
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

WrittenValues writtenValues(std::string_view sql) { return writtenValues(StatementReading(sql)); }

WrittenValues writtenValues(const StatementReading& reading) {
    WrittenValues w;
    const std::string_view sql = reading.sql;
    const std::vector<Token>& t = reading.tokens;
    for (const Token& tk : t) {
        if (tk.kind != Token::Param)
            continue;
        if (tk.len != 1) {
            w.markers.clear();
            break;
        }
        w.markers.push_back(tk.pos);
    }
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
        const std::vector<size_t>& markers = w.markers;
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
    return triggerStatements(StatementReading(sql));
}

std::vector<std::pair<size_t, size_t>> triggerStatements(const StatementReading& reading) {
    std::vector<std::pair<size_t, size_t>> out;
    const std::string_view sql = reading.sql;
    const std::vector<Token>& t = reading.tokens;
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

std::vector<DefaultValue> formedDefaults(std::string_view sql) { return formedDefaults(StatementReading(sql)); }

std::vector<DefaultValue> formedDefaults(const StatementReading& reading) {
    std::vector<DefaultValue> out;
    const std::string_view sql = reading.sql;
    const std::vector<Token>& t = reading.tokens;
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

namespace sqltext {

bool equalsNoCase(std::string_view a, std::string_view b) { return lite::equalsNoCase(a, b); }
std::string upper(std::string_view s) { return lite::upper(s); }
bool isPunct(std::string_view sql, const Token& t, char c) { return lite::isPunct(sql, t, c); }
std::vector<int> matchParens(std::string_view sql, const std::vector<Token>& t) { return lite::matchParens(sql, t); }

}  // namespace sqltext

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
    // A view or trigger of another tool's that reads one of the engine's pragma tables.
    if (after("unsafe use of virtual table ", x)) {
        x.erase(std::remove(x.begin(), x.end(), '"'), x.end());
        return "virtual table " + x + " is not part of this server's SQL";
    }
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
