// The compact guard of a table's columns: esql_guard('<columns>', c1, c2, ...), one CHECK a
// table (one a column added by ALTER TABLE), which keeps every rule the server holds a
// column's values to: the length of a character or binary column, the range of a number,
// the stored form of a number, date, time or binary value. <columns> is the guard's id and
// each column's kind, its numbers and a '-' when the stored form is not checked:
// "#3f09a2c4d1e7 N10,2 V20 I- D". What SQLite keeps of this is one function call with a
// short literal and a reference a column, where the checks written out as expressions cost
// every connection two or three expression trees a column, and the names a column's
// checks were known by. A failure names its column by a mark (the guard's id and the
// value's place) that nameGuardColumns replaces by the name the table's text gives that
// value now, so that a column renamed since is named as it is.
//
// A value already right (the common case) costs a switch and a comparison or two; only a
// text longer than its limit in bytes is counted in characters, and only a value of a
// stored-form type not in that form is read.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <iterator>
#include <unordered_map>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

namespace {

void failTagged(sqlite3_context* ctx, const char* state, const std::string& text) {
    const std::string msg = std::string("[") + state + "] " + text;
    sqlite3_result_error(ctx, msg.c_str(), static_cast<int>(msg.size()));
}

std::string valueText(sqlite3_value* v) {
    const unsigned char* p = sqlite3_value_text(v);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)))
             : std::string();
}

// What a number column's affinity leaves as no number: 22018, as esql_number says it.
void failNoNumber(sqlite3_context* ctx, sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_BLOB)
        failTagged(ctx, "22018", "a binary value is not a number");
    else
        failTagged(ctx, "22018", "'" + valueText(v) + "' is not a number");
}

// Characters of UTF-8 bytes, as SQLite's length() counts them.
size_t utf8Chars(const unsigned char* p, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80)
            ++chars;
    return chars;
}

// Whether a character value holds at most n characters. A value of at most n bytes does
// without reading it; a longer one is counted, and one with a NUL in it is too long (the
// count would stop there). CHARACTER counts without its trailing blanks.
bool characterFits(sqlite3_value* v, long n, bool padded) {
    const size_t limit = static_cast<size_t>(n);
    if (static_cast<size_t>(sqlite3_value_bytes(v)) <= limit)
        return true;
    if (!padded && sqlite3_value_type(v) == SQLITE_BLOB)
        return false;
    const unsigned char* p = sqlite3_value_text(v);
    size_t bytes = static_cast<size_t>(sqlite3_value_bytes(v));
    if (p == nullptr)
        return false;
    if (padded)
        while (bytes > 0 && p[bytes - 1] == ' ')
            --bytes;
    if (std::memchr(p, 0, bytes) != nullptr)
        return false;
    return utf8Chars(p, bytes) <= limit;
}

// A guard's columns, and its id (empty for a guard of an earlier form without one).
struct Guard {
    std::string id;
    std::vector<GuardColumn> columns;
};

enum class Verdict { Pass, TooLong, OutOfRange, Failed };

// An integer column: the range is that of the whole part, the bounds exclusive (BIT's lower
// one inclusive); a number with a fraction within it is not in the stored form. A column of
// a file made before integers were kept whole (no stored-form check) keeps what is written,
// and its range is that of the value, the type's bounds included, as its check had it.
Verdict integerColumn(sqlite3_context* ctx, sqlite3_value* v, const GuardColumn& g) {
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL)
        return Verdict::Pass;
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
        failNoNumber(ctx, v);
        return Verdict::Failed;
    }
    if (g.kind == 'G') {
        if (type == SQLITE_INTEGER)
            return Verdict::Pass;
        const double x = sqlite3_value_double(v);
        if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0) &&
            !(!g.formed && x == -9223372036854775808.0))
            return Verdict::OutOfRange;
        if (!g.formed)
            return Verdict::Pass;
        failUnformed(ctx, valueText(v), "an integer column", "");
        return Verdict::Failed;
    }
    double lo = -2147483649.0, hi = 2147483648.0;
    if (g.kind == 'S')
        lo = -32769.0, hi = 32768.0;
    else if (g.kind == 'T')
        lo = -129.0, hi = 128.0;
    const double x = sqlite3_value_double(v);   // exact for every integer within the bounds
    if (!g.formed) {
        lo += 1.0;
        hi -= 1.0;
        return (g.kind == 'X' ? x >= 0.0 && x <= 1.0 : x >= lo && x <= hi) ? Verdict::Pass : Verdict::OutOfRange;
    }
    const bool inRange = g.kind == 'X' ? x >= 0.0 && x < 2.0 : x > lo && x < hi;
    if (!inRange)
        return Verdict::OutOfRange;
    if (type == SQLITE_FLOAT && g.formed && std::trunc(x) != x) {
        failUnformed(ctx, valueText(v), "an integer column", "");
        return Verdict::Failed;
    }
    return Verdict::Pass;
}

// REAL, FLOAT and DOUBLE: the type's range (an infinity is out of it); a REAL in single
// precision.
Verdict approximateColumn(sqlite3_context* ctx, sqlite3_value* v, const GuardColumn& g) {
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL)
        return Verdict::Pass;
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
        failNoNumber(ctx, v);
        return Verdict::Failed;
    }
    const double bound = g.kind == 'R' ? 3.4028235677973362e38 : 1.7976931348623157e308;
    const double x = sqlite3_value_double(v);
    if (!(x >= -bound && x <= bound))
        return Verdict::OutOfRange;
    if (g.kind == 'R' && g.formed && !realInForm(ctx, v))
        return Verdict::Failed;
    return Verdict::Pass;
}

// BINARY and VARBINARY: bytes as they are; a text is read as hexadecimal digits for its
// length, and is not the stored form (every write gives the bytes).
Verdict binaryColumn(sqlite3_context* ctx, sqlite3_value* v, const GuardColumn& g) {
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL)
        return Verdict::Pass;
    const size_t limit = static_cast<size_t>(g.a);
    const bool text = type == SQLITE_TEXT;
    if (!text)
        return static_cast<size_t>(sqlite3_value_bytes(v)) <= limit ? Verdict::Pass : Verdict::TooLong;
    std::string bytes;
    const unsigned char* p = sqlite3_value_text(v);
    const size_t n = static_cast<size_t>(sqlite3_value_bytes(v));
    const bool decoded = p != nullptr && hexBytes(p, n, bytes);
    if (n > limit || g.formed) {
        if (!decoded) {
            failTagged(ctx, "22018", "'" + valueText(v) + "' is no hexadecimal value of a binary column");
            return Verdict::Failed;
        }
        if (n > limit && bytes.size() > limit)
            return Verdict::TooLong;
    }
    if (g.formed) {
        failUnformed(ctx, "a value", "its column", "");
        return Verdict::Failed;
    }
    return Verdict::Pass;
}

// Value i of guard: its column's checks. The column's mark is made only for a failure.
Verdict checkColumn(sqlite3_context* ctx, sqlite3_value* v, const Guard& guard, size_t i) {
    const GuardColumn& g = guard.columns[i];
    switch (g.kind) {
    case 'C': return sqlite3_value_type(v) == SQLITE_NULL || characterFits(v, g.a, true) ? Verdict::Pass : Verdict::TooLong;
    case 'V': return sqlite3_value_type(v) == SQLITE_NULL || characterFits(v, g.a, false) ? Verdict::Pass : Verdict::TooLong;
    case 'N':
        switch (numericGuard(ctx, v, static_cast<int>(g.a), static_cast<int>(g.b), g.formed, guard.id, i)) {
        case 1: return Verdict::Pass;
        case 0: return Verdict::OutOfRange;
        default: return Verdict::Failed;
        }
    case 'I': case 'S': case 'T': case 'X': case 'G': return integerColumn(ctx, v, g);
    case 'R': case 'F': return approximateColumn(ctx, v, g);
    case 'B': return binaryColumn(ctx, v, g);
    case 'D': case 'M': case 'P':
        if (!g.formed)
            return Verdict::Pass;
        return dateTimeInForm(ctx, v, g.kind == 'D' ? DtKind::Date : g.kind == 'M' ? DtKind::Time : DtKind::Timestamp)
                   ? Verdict::Pass
                   : Verdict::Failed;
    default: return Verdict::Pass;
    }
}

std::string columnMark(const Guard& g, size_t i) { return guardColumnMark(g.id, i); }

// The guards a connection has read, by their text: a statement that runs once a row (a
// parameter array, a row of SetPos) starts without the auxiliary data of its last run, and
// would read its list again at every row. A connection runs one statement at a time, so the
// cache takes no lock; it is emptied when it holds more guards than a schema commonly has.
struct SpecHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
struct GuardCache {
    std::unordered_map<std::string, Guard, SpecHash, std::equal_to<>> bySpec;
    // In front of it, the guards last met by the address of their text (the compiled
    // statement's constant, the same at every run), so that a row hashes nothing: checked
    // against the text, which a later statement may hold at the same address.
    struct Met {
        const void* at = nullptr;
        const std::string* spec = nullptr;   // the key in bySpec
        const Guard* guard = nullptr;
    };
    static constexpr size_t kMetSlots = 64;   // a power of 2
    Met met[kMetSlots];
};
constexpr size_t kGuardCacheMax = 4096;

void freeGuardCache(void* p) { delete static_cast<GuardCache*>(p); }

// esql_guard(columns, v1, ..., vn): 1 when every value passes its column's checks, in the
// columns' order; else fails with the first failure. The list is read once a connection
// (GuardCache).
void fnGuard(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    const unsigned char* text = sqlite3_value_text(argv[0]);
    if (text == nullptr) {
        failTagged(ctx, "HY000", "the column checks of the table cannot be read");
        return;
    }
    const std::string_view spec(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    auto* guards = static_cast<GuardCache*>(sqlite3_user_data(ctx));
    GuardCache::Met& met =
        guards->met[(reinterpret_cast<uintptr_t>(text) >> 3) * 0x9E3779B97F4A7C15ull >> 58 & (GuardCache::kMetSlots - 1)];
    const Guard* guard = met.guard;
    if (met.at != text || guard == nullptr || *met.spec != spec) {
        auto& cache = guards->bySpec;
        auto it = cache.find(spec);
        if (it == cache.end()) {
            Guard read;
            if (!parseGuard(spec, read.columns, &read.id)) {
                failTagged(ctx, "HY000", "the column checks of the table cannot be read");
                return;
            }
            if (cache.size() >= kGuardCacheMax) {
                cache.clear();
                std::fill(std::begin(guards->met), std::end(guards->met), GuardCache::Met{});
            }
            it = cache.emplace(std::string(spec), std::move(read)).first;
        }
        met = GuardCache::Met{text, &it->first, &it->second};
        guard = &it->second;
    }
    if (guard->columns.size() != static_cast<size_t>(argc - 1)) {
        failTagged(ctx, "HY000", "the column checks of the table do not match its columns");
        return;
    }
    bool failed = false;
    for (size_t i = 0; i < guard->columns.size() && !failed; ++i) {
        const Verdict verdict = checkColumn(ctx, argv[i + 1], *guard, i);
        failed = verdict != Verdict::Pass;
        if (verdict == Verdict::TooLong)
            failTagged(ctx, "22001", "value too long for column " + columnMark(*guard, i));
        else if (verdict == Verdict::OutOfRange)
            failTagged(ctx, "22003", "value out of range for column " + columnMark(*guard, i));
    }
    if (!failed)
        sqlite3_result_int(ctx, 1);
}

bool readNumber(std::string_view s, size_t& i, long& out) {
    const size_t start = i;
    long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 10)
        v = v * 10 + (s[i++] - '0');
    out = v;
    return i > start;
}

}  // namespace

bool guardKindOf(const std::vector<std::string>& w, long a, long s, GuardColumn& g) {
    if (w.empty())
        return false;
    const std::string& t = w[0];
    const bool second = w.size() > 1;
    g.a = g.b = -1;
    if (t == "NUMERIC" || t == "DECIMAL" || t == "DEC") {
        g.kind = 'N';
        // NUMERIC alone is NUMERIC(32, 10), NUMERIC(p) has no decimals.
        g.a = a > 0 ? std::min<long>(a, ESQL_NUMERIC_DIGITS) : 32;
        g.b = s >= 0 ? std::min(s, g.a) : (a > 0 ? 0 : 10);
    } else if (t == "CHARACTER" || t == "CHAR" || t == "VARCHAR") {
        // Without a length, VARCHAR has the one its description gives: a longer value could
        // not be read back whole.
        const bool varying = t == "VARCHAR" || (second && w[1] == "VARYING");
        g.kind = varying ? 'V' : 'C';
        g.a = a > 0 ? a : varying ? static_cast<long>(kVarcharDefaultLength) : 1;
    } else if (t == "BINARY" || t == "VARBINARY") {
        g.kind = 'B';
        g.a = a > 0 ? a : (t == "BINARY" ? 1 : ESQL_VARCHAR_MAX);
    } else if (t == "INTEGER" || t == "INT") {
        g.kind = 'I';
    } else if (t == "SMALLINT" || t == "TINYINT" || t == "BIT" || t == "BIGINT") {
        g.kind = t == "SMALLINT" ? 'S' : t == "TINYINT" ? 'T' : t == "BIT" ? 'X' : 'G';
    } else if (t == "REAL") {
        g.kind = 'R';
    } else if (t == "FLOAT" || t == "DOUBLE") {
        g.kind = 'F';
    } else if (t == "TIMESTAMP" && second) {
        return false;   // WITH TIME ZONE: text of its own check (columnTypeChecks)
    } else if (t == "DATE" || t == "TIME" || t == "TIMESTAMP") {
        g.kind = t == "DATE" ? 'D' : t == "TIME" ? 'M' : 'P';
    } else {
        return false;
    }
    return true;
}

std::string guardEntry(const GuardColumn& c) {
    std::string e(1, c.kind);
    if (c.a >= 0)
        e += std::to_string(c.a);
    if (c.b >= 0)
        e += "," + std::to_string(c.b);
    if (!c.formed)
        e += '-';
    return e;
}

std::string newGuardId() {
    unsigned char bytes[6];
    sqlite3_randomness(sizeof bytes, bytes);
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    return id;
}

std::string guardSpec(const std::string& id, const std::vector<GuardColumn>& columns) {
    std::string spec = "#" + id;
    for (const GuardColumn& c : columns)
        spec += " " + guardEntry(c);
    return spec;
}

std::string guardExpression(const std::vector<GuardColumn>& columns, const std::vector<std::string>& refs) {
    // SQLite takes at most 127 arguments a call (SQLITE_LIMIT_FUNCTION_ARG): a wider table
    // has one call for each kGuardColumnsPerCall columns.
    std::string expr;
    for (size_t from = 0; from < columns.size(); from += kGuardColumnsPerCall) {
        const size_t to = std::min(columns.size(), from + kGuardColumnsPerCall);
        std::string call = std::string(kGuard) + "('";
        for (char c : guardSpec(newGuardId(), {columns.begin() + static_cast<long>(from),
                                               columns.begin() + static_cast<long>(to)}))
            call += c == '\'' ? std::string("''") : std::string(1, c);
        call += "'";
        for (size_t i = from; i < to; ++i)
            call += ", " + refs[i];
        expr += (expr.empty() ? "" : " AND ") + call + ")";
    }
    return expr;
}

bool parseGuard(std::string_view s, std::vector<GuardColumn>& out, std::string* id) {
    static constexpr std::string_view kinds = "NCVBISTXGRFDMP";
    out.clear();
    size_t i = 0;
    if (i < s.size() && s[i] == '#') {
        const size_t end = std::min(s.find(' ', i), s.size());
        if (id != nullptr)
            id->assign(s.substr(i + 1, end - i - 1));
        i = end;
    }
    while (i < s.size()) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        GuardColumn c;
        c.kind = s[i++];
        if (kinds.find(c.kind) == std::string_view::npos)
            return false;
        if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            readNumber(s, i, c.a);
            if (i < s.size() && s[i] == ',' && !readNumber(s, ++i, c.b))
                return false;
        }
        if (i < s.size() && s[i] == '-') {
            c.formed = false;
            ++i;
        }
        if (i < s.size() && s[i] != ' ')
            return false;
        // The kinds with a number need it: a length, or a precision and a scale.
        if ((c.kind == 'C' || c.kind == 'V' || c.kind == 'B' || c.kind == 'N') && c.a < 1)
            return false;
        if (c.kind == 'N' && (c.b < 0 || c.b > c.a || c.a > ESQL_NUMERIC_DIGITS))
            return false;
        out.push_back(std::move(c));
    }
    return true;
}

bool guardOfTable(std::string_view sql, std::vector<GuardColumn>& out, std::vector<std::string>* ids) {
    out.clear();
    bool found = false;
    const std::vector<Token> t = tokenize(sql);
    for (size_t i = 0; i + 2 < t.size(); ++i) {
        if (t[i].kind != Token::Ident || !isWord(sql, t[i], "ESQL_GUARD") || t[i + 2].kind != Token::String)
            continue;
        // The literal without its quotes, each doubled quote one.
        std::string spec;
        const std::string_view lit = sql.substr(t[i + 2].pos + 1, t[i + 2].len - 2);
        for (size_t k = 0; k < lit.size(); ++k) {
            spec += lit[k];
            if (lit[k] == '\'' && k + 1 < lit.size() && lit[k + 1] == '\'')
                ++k;
        }
        std::vector<GuardColumn> some;
        std::string id;
        if (!parseGuard(spec, some, &id))
            return false;
        if (ids != nullptr)
            ids->insert(ids->end(), some.size(), id);
        // The values: one column name after each comma, up to the call's parenthesis.
        size_t k = i + 3;
        for (GuardColumn& g : some) {
            if (k + 1 >= t.size() || t[k].kind != Token::Punct || sql[t[k].pos] != ',' ||
                (t[k + 1].kind != Token::Ident && t[k + 1].kind != Token::Quoted))
                return false;
            g.column = tokenName(sql, t[k + 1]);
            k += 2;
        }
        out.insert(out.end(), some.begin(), some.end());
        found = true;
    }
    return found;
}

// What a message says for the column of value i of a guard: its mark, which
// nameGuardColumns replaces by the name.
constexpr char kMark = '\x1f';

std::string guardColumnMark(std::string_view id, size_t place) {
    return std::string(1, kMark) + std::string(id) + ":" + std::to_string(place) + kMark;
}

bool nameGuardColumns(sqlite3* db, std::string& message) {
    const size_t open = message.find(kMark);
    const size_t colon = open == std::string::npos ? open : message.find(':', open);
    const size_t close = colon == std::string::npos ? colon : message.find(kMark, colon);
    if (close == std::string::npos)
        return false;
    const std::string id = message.substr(open + 1, colon - open - 1);
    const size_t place = static_cast<size_t>(std::strtoul(message.substr(colon + 1, close - colon - 1).c_str(), nullptr, 10));
    // The table whose text holds the guard, in the file or among the temporary tables:
    // the value's reference there is the column's name now.
    std::string name;
    const std::string needle = std::string(kGuard) + "('#" + id + " ";
    for (const char* schema : {"PUB", "temp"}) {
        sqlite3_stmt* s = nullptr;
        const std::string sql = std::string("SELECT sql FROM ") + schema +
                                ".sqlite_schema WHERE type = 'table' AND instr(sql, ?1) > 0";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(s, 1, needle.c_str(), -1, SQLITE_TRANSIENT);
            while (name.empty() && sqlite3_step(s) == SQLITE_ROW) {
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
                std::vector<GuardColumn> columns;
                std::vector<std::string> ids;
                if (text == nullptr || !guardOfTable(text, columns, &ids))
                    continue;
                // The guard's values are its columns' in order, after those of guards before it.
                size_t first = 0;
                while (first < ids.size() && ids[first] != id)
                    ++first;
                if (first + place < columns.size() && ids[first + place] == id)
                    name = columns[first + place].column;
            }
        }
        sqlite3_finalize(s);
        if (!name.empty())
            break;
    }
    if (name.empty())
        name = "number " + std::to_string(place + 1) + " of its table";
    message.replace(open, close - open + 1, name);
    return true;
}

bool registerGuard(sqlite3* db, std::string& error) {
    // SQLite frees the cache with the function, even when the registration fails.
    if (sqlite3_create_function_v2(db, kGuard, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   new GuardCache, fnGuard, nullptr, nullptr, freeGuardCache) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

}  // namespace esql::lite
