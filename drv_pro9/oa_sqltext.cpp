// ODBC escape translation: the statement-text record, the scanner that finds escape
// clauses and parameter markers, and the translation of each escape into the server's
// dialect.
#include "drv_pro9/oa_sqltext.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/errcode.h"
#include "util/log.h"
#include "util/utheap.h"

namespace {

constexpr char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-blind three-way comparison of a name with a table entry; the binary search and
// the compile-time order check below use the same one.
constexpr int CompareNoCase(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char x = Lower(a[i]), y = Lower(b[i]);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <size_t N>
constexpr bool SortedTable(const DB_ESCROW (&t)[N]) {
    for (size_t i = 1; i + 1 < N; ++i)
        if (CompareNoCase(t[i - 1].name, t[i].name) >= 0)
            return false;
    return t[N - 1].name == nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Tables

constexpr DB_ESCROW db_EscFnTable[] = {
    {"abs", "abs%"},
    {"acos", "acos%"},
    {"ascii", "ascii%"},
    {"asin", "asin%"},
    {"atan", "atan%"},
    {"atan2", "atan2%"},
    {"ceiling", "ceiling%"},
    {"char", "char%"},
    {"concat", "concat%"},
    {"cos", "cos%"},
    {"curdate", "curdate%"},
    {"current_date", "sysdate%"},
    {"current_time", "systime%"},
    {"current_timestamp", "systimestamp%"},
    {"curtime", "curtime%"},
    {"dayname", "dayname%"},
    {"dayofmonth", "dayofmonth%"},
    {"dayofweek", "dayofweek%"},
    {"dayofyear", "dayofyear%"},
    {"dbname", "db_name()"},
    {"degrees", "degrees%"},
    {"exp", "exp%"},
    {"floor", "floor%"},
    {"hour", "hour%"},
    {"ifnull", "ifnull%"},
    {"insert", "insert%"},
    {"lcase", "lcase%"},
    {"left", "left%"},
    {"length", "length%"},
    {"locate", "locate%"},
    {"log10", "log10%"},
    {"ltrim", "ltrim%"},
    {"minute", "minute%"},
    {"mod", "mod%"},
    {"month", "month%"},
    {"monthname", "monthname%"},
    {"now", "now%"},
    {"pi", "pi()"},
    {"power", "power%"},
    {"quarter", "quarter%"},
    {"radians", "radians%"},
    {"rand", "rand%"},
    {"repeat", "repeat%"},
    {"replace", "replace%"},
    {"right", "right%"},
    {"round", "round%"},
    {"rtrim", "rtrim%"},
    {"second", "second%"},
    {"sign", "sign%"},
    {"sin", "sin%"},
    {"space", "repeat(' ', %)"},
    {"sqrt", "sqrt%"},
    {"substring", "substr%"},
    {"tan", "tan%"},
    {"ucase", "ucase%"},
    {"user", "user()"},
    {"week", "week%"},
    {"year", "year%"},
    {nullptr, nullptr},
};

constexpr DB_ESCROW db_EscConvertTable[] = {
    {"SQL_BIGINT", nullptr},
    {"SQL_BINARY", "convert(SQL_BINARY, %)"},
    {"SQL_BIT", "convert(SQL_BIT, %)"},
    {"SQL_CHAR", "convert(SQL_CHAR, %)"},
    {"SQL_DATE", "convert(SQL_DATE, %)"},
    {"SQL_DECIMAL", "convert(SQL_DECIMAL, %)"},
    {"SQL_DOUBLE", "convert(SQL_DOUBLE, %)"},
    {"SQL_FLOAT", "convert(SQL_FLOAT, %)"},
    {"SQL_INTEGER", "convert(SQL_INTEGER, %)"},
    {"SQL_LONGVARBINARY", nullptr},
    {"SQL_LONGVARCHAR", nullptr},
    {"SQL_NUMERIC", nullptr},
    {"SQL_REAL", "convert(SQL_REAL, %)"},
    {"SQL_SMALLINT", "convert(SQL_SMALLINT, %)"},
    {"SQL_TIME", "convert(SQL_TIME, %)"},
    {"SQL_TIMESTAMP", "convert(SQL_TIMESTAMP, %)"},
    {"SQL_TINYINT", "convert(SQL_TINYINT, %)"},
    {"SQL_VARBINARY", "convert(SQL_VARBINARY, %)"},
    {"SQL_VARCHAR", "convert(SQL_VARCHAR, %)"},
    {nullptr, nullptr},
};


// The lookup is a binary search, so the tables must stay in case-blind order.
static_assert(sizeof db_EscFnTable / sizeof db_EscFnTable[0] == 59);
static_assert(SortedTable(db_EscFnTable));
static_assert(sizeof db_EscConvertTable / sizeof db_EscConvertTable[0] == 20);
static_assert(SortedTable(db_EscConvertTable));

const char* db_EscLookup(const DB_ESCROW* table, const char* name, size_t nameLen) {
    if (!table || !name)
        return nullptr;
    size_t rows = 0;
    while (table[rows].name)
        ++rows;
    std::string_view key(name, nameLen);
    size_t lo = 0, hi = rows;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = CompareNoCase(key, table[mid].name);
        if (c == 0)
            return table[mid].server;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Text helpers

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsIdent(char c) { return IsAlpha(c) || IsDigit(c) || c == '_' || c == '$' || c == '#'; }

std::string_view TrimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i]))
        ++i;
    return s.substr(i);
}

std::string_view Trim(std::string_view s) {
    s = TrimLeft(s);
    size_t n = s.size();
    while (n > 0 && IsSpace(s[n - 1]))
        --n;
    return s.substr(0, n);
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && CompareNoCase(s.substr(0, prefix.size()), prefix) == 0;
}

// The word at s[i], whole and in any case.
bool WordAt(std::string_view s, size_t i, std::string_view word) {
    if (i > s.size() || !StartsNoCase(s.substr(i), word))
        return false;
    if (i > 0 && IsIdent(s[i - 1]))
        return false;
    size_t e = i + word.size();
    return e == s.size() || !IsIdent(s[e]);
}

// End of the quoted run that starts at s[i] (one past its closing quote, or the end
// of s when it is not closed); a doubled quote stays inside the run.
size_t QuotedEnd(std::string_view s, size_t i) {
    char q = s[i];
    size_t j = i + 1;
    while (j < s.size()) {
        if (s[j] == q) {
            if (j + 1 < s.size() && s[j + 1] == q) {
                j += 2;
                continue;
            }
            return j + 1;
        }
        ++j;
    }
    return j;
}

// After a line end at s[i - 1]: the block state for the line that starts at i.
// A line that begins with BEGIN opens a procedure block, one with END closes it.
bool BlockAfterLineEnd(std::string_view s, size_t i, bool block) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    if (WordAt(s, i, "BEGIN"))
        return true;
    if (WordAt(s, i, "END"))
        return false;
    return block;
}

// Parameter markers of a text: every '?' outside quoted runs and, when blocks are
// tracked, outside BEGIN ... END blocks.
uint32_t CountMarkers(std::string_view s, bool trackBlocks) {
    uint32_t n = 0;
    bool block = false;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '\'' || c == '"') {
            i = QuotedEnd(s, i);
            continue;
        }
        ++i;
        if (c == '?' && !block)
            ++n;
        else if (trackBlocks && (c == '\r' || c == '\n')) {
            if (c == '\r' && i < s.size() && s[i] == '\n')
                ++i;
            block = BlockAfterLineEnd(s, i, block);
        }
    }
    return n;
}

// A NUL-terminated C-heap copy (uh_Malloc), or null when memory runs out.
char* CopyText(std::string_view s) {
    auto* p = static_cast<char*>(uh_Malloc(s.size() + 1));
    if (p == nullptr)
        return nullptr;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// ---------------------------------------------------------------------------------------
// Literals

// Reads the numbers of a date, time or timestamp literal.
class LiteralReader {
public:
    explicit LiteralReader(std::string_view s) : s_(s) {}

    // Reads the next number into v; false (v = 0) when no digit follows.
    bool Number(unsigned& v) {
        while (i_ < s_.size() && s_[i_] == ' ')
            ++i_;
        v = 0;
        size_t start = i_;
        while (i_ < s_.size() && IsDigit(s_[i_])) {
            if (v < 100000000u)   // more digits than any field holds: stop growing
                v = v * 10 + static_cast<unsigned>(s_[i_] - '0');
            ++i_;
        }
        return i_ > start;
    }
    // Consumes one of the separators; false when none stands next.
    bool Sep(std::string_view seps) {
        if (i_ < s_.size() && seps.find(s_[i_]) != std::string_view::npos) {
            last_ = s_[i_++];
            return true;
        }
        return false;
    }
    char LastSep() const { return last_; }
    // The digits of a fraction of a second, scaled to milliseconds: .5 is 500.
    unsigned Millis() {
        unsigned ms = 0, scale = 100;
        while (i_ < s_.size() && IsDigit(s_[i_])) {
            ms += scale * static_cast<unsigned>(s_[i_] - '0');
            scale /= 10;
            ++i_;
        }
        return ms;
    }

private:
    std::string_view s_;
    size_t i_ = 0;
    char last_ = 0;
};

// The value of a literal escape after its keyword: leading blanks and one apostrophe
// dropped.
std::string_view LiteralValue(std::string_view rest) {
    rest = TrimLeft(rest);
    if (!rest.empty() && rest[0] == '\'')
        rest.remove_prefix(1);
    return rest;
}

// Reads numbers separated as seps[k] says, into v[0..n); missing parts stay 0.
// Returns how many numbers were read.
size_t ReadFields(LiteralReader& r, unsigned* v, size_t n, const std::string_view* seps) {
    for (size_t k = 0; k < n; ++k) {
        if (!r.Number(v[k]))
            return k;
        if (k + 1 < n && !r.Sep(seps[k]))
            return k + 1;
    }
    return n;
}

std::string DateLiteral(std::string_view rest) {
    LiteralReader r(LiteralValue(rest));
    unsigned v[3] = {0, 0, 0};
    const std::string_view seps[] = {"-/", "-/"};
    ReadFields(r, v, 3, seps);
    char buf[64];
    std::snprintf(buf, sizeof buf, "'%04u/%02u/%02u'", v[0], v[1], v[2]);
    return buf;
}

std::string TimeLiteral(std::string_view rest) {
    LiteralReader r(LiteralValue(rest));
    unsigned v[3] = {0, 0, 0};
    const std::string_view seps[] = {":", ":"};
    ReadFields(r, v, 3, seps);
    char buf[64];
    std::snprintf(buf, sizeof buf, "'%02u:%02u:%02u'", v[0], v[1], v[2]);
    return buf;
}

std::string TimestampLiteral(std::string_view rest) {
    LiteralReader r(LiteralValue(rest));
    unsigned v[6] = {0, 0, 0, 0, 0, 0};
    const std::string_view seps[] = {"-/", "-/", "-/ ", ":", ":"};
    unsigned ms = 0;
    if (ReadFields(r, v, 6, seps) == 6 && r.Sep(":.")) {
        // ".5" is half a second; the server's own ":mmm" form counts milliseconds.
        if (r.LastSep() == '.')
            ms = r.Millis();
        else
            r.Number(ms);
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "'%04u/%02u/%02u %02u:%02u:%02u:%03u'", v[0], v[1], v[2], v[3],
                  v[4], v[5], ms);
    return buf;
}

// ---------------------------------------------------------------------------------------
// Outer joins

// A token of a join clause: a word (identifier or number), a quoted identifier, a
// string literal, or one other character.
struct Token {
    enum Kind { WORD, QIDENT, STRING, PUNCT } kind;
    size_t pos, len;
    int depth;   // parenthesis depth before the token
};

// Reads the tokens of a text one at a time, so that a caller that needs only the first
// few does not tokenize the whole text.
class TokenCursor {
public:
    explicit TokenCursor(std::string_view s) : s_(s) {}

    bool Next(Token& t) {
        while (i_ < s_.size() && IsSpace(s_[i_]))
            ++i_;
        if (i_ >= s_.size())
            return false;
        char c = s_[i_];
        if (c == '\'' || c == '"') {
            size_t e = QuotedEnd(s_, i_);
            t = {c == '"' ? Token::QIDENT : Token::STRING, i_, e - i_, depth_};
            i_ = e;
            return true;
        }
        if (IsIdent(c)) {
            size_t e = i_;
            while (e < s_.size() && IsIdent(s_[e]))
                ++e;
            t = {Token::WORD, i_, e - i_, depth_};
            i_ = e;
            return true;
        }
        t = {Token::PUNCT, i_, 1, depth_};
        if (c == '(')
            ++depth_;
        else if (c == ')')
            --depth_;
        ++i_;
        return true;
    }
    // The parenthesis depth reached so far.
    int Depth() const { return depth_; }

private:
    std::string_view s_;
    size_t i_ = 0;
    int depth_ = 0;
};

std::vector<Token> Tokenize(std::string_view s) {
    std::vector<Token> out;
    TokenCursor cur(s);
    Token t;
    while (cur.Next(t))
        out.push_back(t);
    return out;
}

bool IsWord(std::string_view s, const Token& t, std::string_view w) {
    return t.kind == Token::WORD && CompareNoCase(s.substr(t.pos, t.len), w) == 0;
}

bool IsName(const Token& t) { return t.kind == Token::WORD || t.kind == Token::QIDENT; }

// A name without its double quotes.
std::string NameText(std::string_view s, const Token& t) {
    std::string_view v = s.substr(t.pos, t.len);
    if (t.kind == Token::QIDENT && v.size() >= 2)
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// A dotted name (a.b.c) starting at token k: the index after it, and its parts.
size_t ReadChain(std::string_view s, const std::vector<Token>& t, size_t k,
                 std::vector<std::string>& parts) {
    parts.clear();
    if (k >= t.size() || !IsName(t[k]))
        return k;
    parts.push_back(NameText(s, t[k]));
    ++k;
    while (k + 1 < t.size() && t[k].kind == Token::PUNCT && s[t[k].pos] == '.' && IsName(t[k + 1])) {
        parts.push_back(NameText(s, t[k + 1]));
        k += 2;
    }
    return k;
}

// The names under which a table reference's columns may be qualified: its correlation
// name, and its table name with and without the schema.
std::vector<std::string> TableNames(std::string_view ref) {
    std::vector<std::string> names;
    std::vector<Token> t = Tokenize(ref);
    std::vector<std::string> chain;
    size_t k = ReadChain(ref, t, 0, chain);
    if (!chain.empty()) {
        std::string full;
        for (size_t i = 0; i < chain.size(); ++i)
            full += (i ? "." : "") + chain[i];
        names.push_back(full);
        names.push_back(chain.back());
    }
    // A correlation name is the last name, with or without AS, after the table or
    // after a parenthesised derived table.
    if (!t.empty() && t.size() > k && IsName(t.back()) && !IsWord(ref, t.back(), "AS"))
        names.push_back(NameText(ref, t.back()));
    return names;
}

bool NameIn(const std::string& name, const std::vector<std::string>& names) {
    for (const auto& n : names)
        if (CompareNoCase(name, n) == 0)
            return true;
    return false;
}

// Whether a column reference's qualifier names the table.
bool QualifiedBy(const std::vector<std::string>& parts, const std::vector<std::string>& names) {
    if (parts.size() < 2)
        return false;
    std::string qual;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        qual += (i ? "." : "") + parts[i];
    return NameIn(qual, names) || NameIn(parts[parts.size() - 2], names);
}

bool IsConditionKeyword(std::string_view s, const Token& t) {
    static constexpr std::string_view kWords[] = {
        "AND", "OR", "NOT", "IS", "NULL", "LIKE", "BETWEEN", "IN", "EXISTS", "ESCAPE",
        "CASE", "WHEN", "THEN", "ELSE", "END", "TRUE", "FALSE"};
    for (auto w : kWords)
        if (IsWord(s, t, w))
            return true;
    return false;
}

struct ColumnRef {
    size_t tokenBegin, tokenEnd;   // [begin, end) tokens
    size_t textEnd;                // one past its last character
    std::vector<std::string> parts;
};

// The column references of a condition: dotted names that are not function calls,
// keywords or numbers.
std::vector<ColumnRef> ColumnRefs(std::string_view s, const std::vector<Token>& t) {
    std::vector<ColumnRef> refs;
    for (size_t k = 0; k < t.size();) {
        if (!IsName(t[k]) || IsDigit(s[t[k].pos])) {
            ++k;
            continue;
        }
        ColumnRef r;
        size_t e = ReadChain(s, t, k, r.parts);
        bool call = e < t.size() && t[e].kind == Token::PUNCT && s[t[e].pos] == '(';
        if (!call && !(r.parts.size() == 1 && IsConditionKeyword(s, t[k]))) {
            r.tokenBegin = k;
            r.tokenEnd = e;
            r.textEnd = t[e - 1].pos + t[e - 1].len;
            refs.push_back(std::move(r));
        }
        k = e;
    }
    return refs;
}

// The ON condition of A RIGHT OUTER JOIN B with the outer-join marker " (+)" after each
// column of A, the table whose rows may be missing. When no column is qualified by A,
// each comparison marks the operand written first among those not qualified by B.
std::string MarkLeftColumns(std::string_view cond, const std::vector<std::string>& left,
                            const std::vector<std::string>& right) {
    std::vector<Token> t = Tokenize(cond);
    std::vector<ColumnRef> refs = ColumnRefs(cond, t);
    std::vector<size_t> marks;   // text positions after which " (+)" goes
    for (const auto& r : refs)
        if (QualifiedBy(r.parts, left))
            marks.push_back(r.textEnd);

    if (marks.empty()) {
        // Split at AND / OR of the top level; in each comparison take the candidates
        // before the operator, else those after it.
        size_t segBegin = 0;
        for (size_t k = 0; k <= t.size(); ++k) {
            bool cut = k == t.size() ||
                       (t[k].depth == 0 && (IsWord(cond, t[k], "AND") || IsWord(cond, t[k], "OR")));
            if (!cut)
                continue;
            size_t op = k;
            for (size_t j = segBegin; j < k; ++j) {
                char c = cond[t[j].pos];
                if (t[j].kind == Token::PUNCT && (c == '=' || c == '<' || c == '>' || c == '!')) {
                    op = j;
                    break;
                }
            }
            std::vector<size_t> before, after;
            for (const auto& r : refs) {
                if (r.tokenBegin < segBegin || r.tokenBegin >= k || QualifiedBy(r.parts, right))
                    continue;
                (r.tokenBegin < op ? before : after).push_back(r.textEnd);
            }
            const auto& pick = before.empty() ? after : before;
            marks.insert(marks.end(), pick.begin(), pick.end());
            segBegin = k + 1;
        }
    }

    std::string out;
    size_t from = 0;
    std::sort(marks.begin(), marks.end());
    for (size_t m : marks) {
        out.append(cond.substr(from, m - from));
        out.append(" (+)");
        from = m;
    }
    out.append(cond.substr(from));
    return out;
}

// Unknown escapes are logged with at most this much of their text.
int LogLen(std::string_view v) { return static_cast<int>(std::min<size_t>(v.size(), 256)); }

// The long form may name its vendor and product first:
// vendor(Microsoft), product(ODBC) fn ucase(x). Returns where that prefix ends in b (after
// its closing parenthesis), or nothing when the prefix is malformed or b ends inside it.
// Reads no further than the prefix.
std::optional<size_t> VendorPrefixEnd(std::string_view b) {
    TokenCursor cur(b);
    Token t;
    auto group = [&](std::string_view word) {
        if (!cur.Next(t) || !IsWord(b, t, word))
            return false;
        if (!cur.Next(t) || b[t.pos] != '(' || t.kind != Token::PUNCT)
            return false;
        int d = t.depth;
        while (cur.Next(t))
            if (t.kind == Token::PUNCT && b[t.pos] == ')' && t.depth == d + 1)
                return true;
        return false;
    };
    if (!group("vendor"))
        return std::nullopt;
    if (!cur.Next(t) || t.kind != Token::PUNCT || b[t.pos] != ',')
        return std::nullopt;
    if (!group("product"))
        return std::nullopt;
    return t.pos + 1;
}

// The text after the vendor prefix, or an empty view when the prefix is malformed.
std::string_view SkipVendorPrefix(std::string_view b) {
    std::optional<size_t> end = VendorPrefixEnd(b);
    return end ? TrimLeft(b.substr(*end)) : std::string_view();
}

// ---------------------------------------------------------------------------------------
// Closed escapes inside open ones

// A closed escape nested in an open one is kept as a piece of its own and stands in the
// enclosing body as a placeholder: a NUL, which no statement text holds, and four bytes of
// the piece's number. The enclosing escape then costs its own text only: it reads what it
// needs of a nested text from the piece's summary, and where a summary cannot decide, it
// writes its body out in full and translates that. Placeholders are written out once, when
// the outermost escape closes.
constexpr size_t kPhLen = 5;
constexpr uint32_t kNoPh = UINT32_MAX;
constexpr uint32_t kMaxPieces = 1u << 28;   // what four 7-bit bytes number
constexpr size_t kInlineText = 64;          // nested texts up to this long stay in place

void AppendPh(std::string& s, uint32_t id) {
    s.push_back('\0');
    for (int shift = 21; shift >= 0; shift -= 7)
        s.push_back(static_cast<char>(0x80 | ((id >> shift) & 0x7F)));
}

bool IsPh(std::string_view s, size_t i) { return i < s.size() && s[i] == '\0'; }

uint32_t PhId(std::string_view s, size_t i) {
    uint32_t id = 0;
    for (size_t k = 1; k < kPhLen; ++k)
        id = (id << 7) | (static_cast<unsigned char>(s[i + k]) & 0x7Fu);
    return id;
}

// A placeholder's bytes other than its NUL are never NUL, and no other text is.
bool EndsWithPh(std::string_view s) { return s.size() >= kPhLen && s[s.size() - kPhLen] == '\0'; }

// What a token at the edge of a nested text can do to its neighbour.
enum TokClass : uint8_t { TC_NONE, TC_NAME, TC_DOT, TC_LPAREN, TC_QUOTED, TC_OTHER };

TokClass ClassOf(std::string_view s, const Token& t) {
    if (t.kind == Token::WORD || t.kind == Token::QIDENT)
        return TC_NAME;
    if (t.kind == Token::STRING)
        return TC_QUOTED;
    return s[t.pos] == '.' ? TC_DOT : s[t.pos] == '(' ? TC_LPAREN : TC_OTHER;
}

// Whether two texts written one after the other may tokenize otherwise than each alone:
// names run together or into a dotted name or a call, quoted runs into one.
bool Risky(TokClass l, TokClass r) {
    if (l == TC_NAME || l == TC_DOT)
        return r == TC_NAME || r == TC_DOT || r == TC_LPAREN;
    return l == TC_QUOTED && r == TC_QUOTED;
}

constexpr int kNoJoin = INT_MAX / 2, kAnyJoin = INT_MIN / 2;

// One translated nested escape and what enclosing translations read of it.
struct Piece {
    std::string text;             // may hold placeholders of its own nested escapes
    char first = 0, last = 0;     // first and last character; 0 when the text is empty
    char firstNB = 0, lastNB = 0; // first and last non-blank; 0 when there is none
    int delta = 0;                // opening less closing parentheses outside quoted runs
    TokClass firstTok = TC_NONE, lastTok = TC_NONE;
    uint32_t tokens = 0;          // number of tokens, saturating
    // The least parenthesis depth, from its start, of a JOIN word in it: kNoJoin when it
    // has none, kAnyJoin when one may stand at any depth.
    int joinDepth = kNoJoin;
    // Qualifiers of the dotted column names an enclosing RIGHT OUTER JOIN rewrite would
    // look at (a.b.c gives "a.b" and "b"); unknown when there are too many or the text
    // does not tokenize alone.
    bool qualsUnknown = false;
    std::shared_ptr<const std::vector<std::string>> quals;   // shared with a nested piece
    // The dotted name it begins with (whole, and its last part) and its last token when
    // that is a name, each ended by a NUL; the table names of a join come from them.
    std::string names;
    uint32_t leadChainTokens = 0;
    bool hasLead = false;
    bool lastIsAs = false;

    std::string_view Name(int k) const {   // 0 whole lead name, 1 its last part, 2 last name
        size_t b = 0;
        for (; k > 0; --k)
            b = names.find('\0', b) + 1;
        return std::string_view(names).substr(b, names.find('\0', b) - b);
    }
};

// The tokens of a text holding placeholders: each placeholder is one token of its own,
// punctuation that is neither "(", ")" nor ".", and the depth after it counts its text's
// parentheses. clean: no placeholder's text may run into its neighbours.
struct PhTokens {
    std::vector<Token> t;
    std::vector<uint32_t> ph;   // per token: its piece, or kNoPh
    int delta = 0;
    bool clean = true;
    uint32_t flatTokens = 0;    // tokens once the placeholders are written out, saturating
};

uint32_t SatAdd(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Scanner

namespace {

enum EscKind { ESC_BRACE = 1, ESC_LONG = 2 };   // { ... } and --(* ... *)--

class EscScanner {
public:
    explicit EscScanner(std::string_view in) : in_(in) {}

    void Run();
    const std::string& Out() const { return out_; }
    uint16_t Flags() const { return static_cast<uint16_t>(flags_ | (params_ ? SQLT_HAS_PARAMS : 0)); }
    uint32_t Params() const { return params_; }

private:
    // An open escape. Its opener and then its body are the tail of out_ from openAt,
    // nested escapes in the body already translated: a close rewrites only that tail. No
    // close may copy or move the whole body, or deep nesting costs the inner text at every
    // level: an escape whose head decides its translation gets that head translated in
    // place before its first nested escape opens (committed), and the close then only adds
    // its suffix; an escape left as written keeps its opener and gets its closer.
    struct Frame {
        EscKind kind;
        size_t start;       // position of the opener in the input
        uint16_t flagsBefore;
        size_t openAt;      // where its opener begins in out_
        size_t bodyStart;   // where its body begins in out_
        bool committed = false;  // its head is translated in place; the rest stays
        bool tried = false;      // the head was looked at when the first nested escape opened
        bool trimEnd = false;    // committed: blanks at the end of the body go at the close
        size_t keptAt = 0;       // committed: where the text that stays begins in out_
        bool trimKept = false;   // committed: the text that stays begins blank-trimmed
        uint16_t commitFlags = 0;    // committed: flags its translation sets at the close
        std::string_view suffix;     // committed: text written after the body at the close
        bool nested = false;         // its body holds placeholders of closed escapes
    };
    enum class Fast { DONE, AS_WRITTEN, UNSURE };

    std::string& Sink() { return out_; }
    void Open(EscKind kind, size_t i);
    void CommitHead(Frame& f);
    void OutsideChar(size_t& i);
    void Close(size_t& i, size_t closerLen);
    void AfterOuterJoin(size_t& i);
    void CloseWhereGroups(int atDepth);

    std::optional<std::string> Translate(const Frame& f, std::string_view body);
    std::string Function(std::string_view b);
    std::string OuterJoin(std::string_view body);
    std::optional<std::string> Unknown(const Frame& f, std::string_view body);

    uint32_t NewPiece(std::string text);
    void Summarize(Piece& p) const;
    const Piece& PieceAt(std::string_view s, size_t i) const { return pieces_[PhId(s, i)]; }
    std::string Expand(std::string_view s, size_t max = std::string::npos,
                       size_t maxDepth = std::string::npos) const;
    PhTokens ScanTokens(std::string_view s) const;
    void TrimFrontPh(std::string& s, size_t from = 0);
    void TrimBackPh(std::string& s, size_t floor = 0);
    Fast FastTranslate(const Frame& f, std::string& out);
    Fast FastHead(std::string_view body, size_t p, std::string& out);
    std::optional<bool> WordAtPh(std::string_view body, size_t p, std::string_view word) const;
    Fast FastConvert(std::string_view body, size_t k, std::string& out);
    Fast FastOuterJoin(std::string_view body, size_t k, std::string& out);
    bool TableNamesPh(std::string_view ref, std::vector<std::string>& names) const;
    void LogUnknown(const char* fmt, std::string_view text) const;

    std::string_view in_;
    std::string out_;
    std::vector<Frame> frames_;
    bool block_ = false;
    uint16_t flags_ = 0;
    uint32_t params_ = 0;
    // A RIGHT OUTER JOIN rewrite put a WHERE into the text; a WHERE right after the
    // escape then continues it as AND ( ... ), closed where that WHERE clause ends.
    bool ojOpen_ = false;
    bool ojMetWhere_ = false;
    int depth_ = 0;                  // parentheses outside quotes and escapes
    std::vector<int> whereGroups_;   // depth at which each open AND ( ... ) closes
    std::string headText_;           // a committed head's replacement, while it is written
    std::deque<Piece> pieces_;       // closed escapes inside the open ones
};

void EscScanner::Run() {
    size_t i = 0;
    while (i < in_.size()) {
        char c = in_[i];
        if (c == '\'' || c == '"') {
            // Quotes are tracked inside escapes too: a brace in a literal is text.
            size_t e = QuotedEnd(in_, i);
            Sink().append(in_.substr(i, e - i));
            i = e;
            continue;
        }
        if (in_.compare(i, 4, "--(*") == 0) {
            Open(ESC_LONG, i);
            i += 4;
            continue;
        }
        if (!frames_.empty() && frames_.back().kind == ESC_LONG && in_.compare(i, 4, "*)--") == 0) {
            Close(i, 4);
            continue;
        }
        if (c == '{' && !block_) {
            Open(ESC_BRACE, i);
            ++i;
            continue;
        }
        if (c == '}' && !block_ && !frames_.empty() && frames_.back().kind == ESC_BRACE) {
            Close(i, 1);
            continue;
        }
        if (!frames_.empty()) {
            out_.push_back(c);
            ++i;
            continue;
        }
        OutsideChar(i);
    }

    if (!frames_.empty()) {
        // An escape without its end: the text from its opener goes on as written.
        size_t start = frames_.front().start;
        flags_ = frames_.front().flagsBefore;
        out_.resize(frames_.front().openAt);
        frames_.clear();
        pieces_.clear();
        std::string_view tail = in_.substr(start);
        out_.append(tail);
        if (!block_)
            params_ += CountMarkers(tail, false);
    }
    CloseWhereGroups(-1);
}

// One character outside every escape and quote.
void EscScanner::OutsideChar(size_t& i) {
    char c = in_[i];
    if (!whereGroups_.empty()) {
        if (c == ')' && depth_ == whereGroups_.back())
            CloseWhereGroups(depth_);
        else if (c == ';')
            CloseWhereGroups(-1);
        else if (IsAlpha(c) && depth_ == whereGroups_.back() && (i == 0 || !IsIdent(in_[i - 1]))) {
            static constexpr std::string_view kClauseEnds[] = {
                "GROUP", "ORDER", "HAVING", "UNION", "INTERSECT", "EXCEPT", "FOR", "WITH"};
            for (auto w : kClauseEnds) {
                if (WordAt(in_, i, w)) {
                    CloseWhereGroups(depth_);
                    out_.push_back(' ');
                    break;
                }
            }
        }
    }
    ++i;
    if (c == '(') {
        ++depth_;
        out_.push_back(c);
    } else if (c == ')') {
        --depth_;
        out_.push_back(c);
    } else if (c == '?') {
        out_.push_back(c);
        if (!block_)
            ++params_;
    } else if (c == '@' && i < in_.size() && IsDigit(in_[i])) {
        out_.push_back('[');
        while (i < in_.size() && IsDigit(in_[i]))
            out_.push_back(in_[i++]);
        out_.push_back(']');
    } else if (c == '\r' || c == '\n') {
        if (c == '\r' && i < in_.size() && in_[i] == '\n')
            ++i;
        out_.push_back('\n');
        block_ = BlockAfterLineEnd(in_, i, block_);
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        out_.push_back(' ');
    } else {
        out_.push_back(c);
    }
}

// Opens an escape at in_[i]. The escape it is nested in gets its head translated first,
// where that head alone decides its translation.
void EscScanner::Open(EscKind kind, size_t i) {
    if (!frames_.empty() && !frames_.back().tried)
        CommitHead(frames_.back());
    Frame f{};
    f.kind = kind;
    f.start = i;
    f.flagsBefore = flags_;
    f.openAt = out_.size();
    out_.append(kind == ESC_LONG ? "--(*" : "{");
    f.bodyStart = out_.size();
    frames_.push_back(f);
}

// The head of an escape (its body up to its first nested escape) decides its translation
// when that translation is a replacement of the head, the rest of the body as it stands,
// and a fixed suffix: fn ucase(...) -> ucase(...), call p(...) -> CALL p(...), an escape
// clause, an outer join that is not rewritten. The head is then rewritten now, while the
// body is still short. Nothing is decided on a word or name that reaches the end of the
// head, since the nested escape's text may go on with it.
void EscScanner::CommitHead(Frame& f) {
    f.tried = true;
    std::string_view head(out_.data() + f.bodyStart, out_.size() - f.bodyStart);
    std::string_view b = TrimLeft(head);
    if (f.kind == ESC_LONG && StartsNoCase(b, "vendor")) {
        b = SkipVendorPrefix(b);
        if (b.empty())
            return;
    }
    auto pos = [&](std::string_view v) { return static_cast<size_t>(v.data() - out_.data()); };
    auto at = [&](size_t k) { return k < b.size() ? Lower(b[k]) : '\0'; };
    std::string_view replacement;
    std::string_view kept;   // where the text that stays begins
    switch (at(0)) {
    case '?': {
        size_t eq = 1;
        while (eq < b.size() && IsSpace(b[eq]))
            ++eq;
        if (at(eq) != '=')
            return;
        std::string_view rest = TrimLeft(b.substr(eq + 1));
        if (rest.size() <= 4 || !WordAt(rest, 0, "call"))
            return;
        kept = TrimLeft(rest.substr(4));
        replacement = "CALL ";
        f.commitFlags = SQLT_RETURN_VALUE | SQLT_PROC_CALL;
        f.trimKept = true;
        break;
    }
    case 'c':
        if (b.size() <= 4 || !WordAt(b, 0, "call"))
            return;
        kept = TrimLeft(b.substr(4));
        replacement = "CALL ";
        f.commitFlags = SQLT_PROC_CALL;
        f.trimKept = true;
        break;
    case 'e':
        if (b.size() <= 6 || !WordAt(b, 0, "escape"))
            return;
        kept = TrimLeft(b.substr(6));
        replacement = "ESCAPE ";
        f.trimEnd = f.trimKept = true;
        break;
    case 'f': {
        if (at(1) != 'n' || !IsSpace(at(2)))
            return;
        std::string_view fn = TrimLeft(b.substr(3));
        size_t n = 0;
        while (n < fn.size() && IsIdent(fn[n]))
            ++n;
        std::string_view name = fn.substr(0, n);
        if (n == 0 || n == fn.size() || CompareNoCase(name, "convert") == 0)
            return;
        const char* server = db_EscLookup(db_EscFnTable, name.data(), name.size());
        if (server == nullptr) {
            LOG_MSG(LOG_WARNING, "unknown escape function %.*s called", LogLen(name), name.data());
            kept = fn;
            replacement = " ";
            break;
        }
        std::string_view form(server);
        size_t pct = form.find('%');
        if (pct == std::string_view::npos || form.find('%', pct + 1) != std::string_view::npos)
            return;
        kept = fn.substr(n);
        f.suffix = form.substr(pct + 1);
        headText_.assign(" ");
        headText_.append(form.substr(0, pct));
        replacement = headText_;
        break;
    }
    case 'o': {
        if (at(1) != 'j' || !IsSpace(at(2)))
            return;
        // Only a RIGHT OUTER JOIN is rewritten; the first JOIN of the top level decides.
        std::string_view oj = TrimLeft(b.substr(3));
        TokenCursor cur(oj);
        Token t, prev[2];
        size_t seen = 0;
        bool found = false;
        while (!found && cur.Next(t)) {
            if (t.pos + t.len >= oj.size())
                return;   // may go on in the nested escape's text
            found = t.depth == 0 && IsWord(oj, t, "JOIN");
            if (!found) {
                prev[1] = prev[0];
                prev[0] = t;
                ++seen;
            }
        }
        if (!found)
            return;
        if (seen >= 2 && IsWord(oj, prev[0], "OUTER") && IsWord(oj, prev[1], "RIGHT"))
            return;
        if (!(seen >= 2 && IsWord(oj, prev[0], "OUTER") && IsWord(oj, prev[1], "LEFT")) &&
            !(seen >= 1 && IsWord(oj, prev[0], "INNER")))
            LOG_MSG(LOG_WARNING, "unknown escape sequence oj %.*s", LogLen(oj), oj.data());
        kept = oj;
        break;
    }
    default:
        return;
    }
    // What stays may begin in the nested escape's text only where blanks before it go.
    if (kept.empty() && !f.trimKept)
        return;
    out_.replace(f.openAt, pos(kept) - f.openAt, replacement);
    f.keptAt = f.openAt + replacement.size();
    f.committed = true;
}

// Closes the innermost escape at in_[i]: its translation replaces it in out_. Inside an
// open escape the translation becomes a piece and its placeholder; the outermost escape's
// translation is written out in full.
void EscScanner::Close(size_t& i, size_t closerLen) {
    Frame f = frames_.back();
    frames_.pop_back();
    i += closerLen;
    std::string_view closer = in_.substr(i - closerLen, closerLen);
    if (f.committed) {
        // In place: the body stays where it is.
        flags_ |= f.commitFlags;
        if (f.trimKept)
            TrimFrontPh(out_, f.keptAt);
        out_.append(f.suffix);
        if (f.trimEnd)
            TrimBackPh(out_, f.keptAt);
    } else {
        std::string text;
        Fast fast = f.nested ? FastTranslate(f, text) : Fast::UNSURE;
        if (fast == Fast::DONE) {
            out_.resize(f.openAt);
            out_.append(text);
        } else if (fast == Fast::AS_WRITTEN) {
            out_.append(closer);
        } else {
            std::string body = Expand(std::string_view(out_).substr(f.bodyStart));
            if (auto translated = Translate(f, body)) {
                out_.resize(f.openAt);
                out_.append(*translated);
            } else {   // as written
                out_.resize(f.bodyStart);
                out_.append(body);
                out_.append(closer);
            }
        }
    }
    if (!frames_.empty()) {
        std::string_view mine = std::string_view(out_).substr(f.openAt);
        // A short text without placeholders stays as it is: reading it costs the
        // enclosing escape no more than its own text. So does a text inside an escape
        // whose head decided its translation, which reads no more of its body than the
        // blanks it may drop at the body's edges.
        const Frame& up = frames_.back();
        auto edge = [&](bool atEnd) {
            if (mine.empty())
                return '\0';
            if (!atEnd)
                return IsPh(mine, 0) ? PieceAt(mine, 0).first : mine[0];
            return EndsWithPh(mine) ? PieceAt(mine, mine.size() - kPhLen).last : mine.back();
        };
        bool blankEdge = (up.trimKept && IsSpace(edge(false))) || (up.trimEnd && IsSpace(edge(true)));
        if ((up.committed && !blankEdge) ||
            (mine.size() <= kInlineText && mine.find('\0') == std::string_view::npos))
            return;
        if ((mine.size() != kPhLen || !IsPh(mine, 0)) && pieces_.size() < kMaxPieces) {
            uint32_t id = NewPiece(std::string(mine));
            out_.resize(f.openAt);
            AppendPh(out_, id);
        }
        frames_.back().nested = true;
        return;
    }
    if (!pieces_.empty()) {
        std::string flat = Expand(std::string_view(out_).substr(f.openAt));
        out_.resize(f.openAt);
        out_.append(flat);
        pieces_.clear();
    }
    if (!block_)
        params_ += CountMarkers(std::string_view(out_).substr(f.openAt), false);
    if (ojOpen_ && !ojMetWhere_)
        AfterOuterJoin(i);
}

uint32_t EscScanner::NewPiece(std::string text) {
    auto id = static_cast<uint32_t>(pieces_.size());
    pieces_.emplace_back();
    Piece& p = pieces_.back();
    p.text = std::move(text);
    Summarize(p);
    return id;
}

PhTokens EscScanner::ScanTokens(std::string_view s) const {
    PhTokens r;
    size_t i = 0;
    while (i <= s.size()) {
        size_t z = s.find('\0', i);
        size_t end = z == std::string_view::npos ? s.size() : z;
        TokenCursor cur(s.substr(i, end - i));
        Token t;
        while (cur.Next(t)) {
            t.pos += i;
            t.depth += r.delta;
            r.t.push_back(t);
            r.ph.push_back(kNoPh);
            r.flatTokens = SatAdd(r.flatTokens, 1);
        }
        r.delta += cur.Depth();
        if (z == std::string_view::npos)
            break;
        uint32_t id = PhId(s, z);
        r.t.push_back({Token::PUNCT, z, kPhLen, r.delta});
        r.ph.push_back(id);
        r.delta += pieces_[id].delta;
        r.flatTokens = SatAdd(r.flatTokens, pieces_[id].tokens);
        i = z + kPhLen;
    }
    for (size_t k = 0; k < r.t.size() && r.clean; ++k) {
        if (r.ph[k] == kNoPh)
            continue;
        const Piece& c = pieces_[r.ph[k]];
        if (c.firstTok == TC_NONE) {
            r.clean = false;   // an empty nested text: its neighbours meet
            break;
        }
        auto cls = [&](size_t j, bool atEnd) {
            if (r.ph[j] == kNoPh)
                return ClassOf(s, r.t[j]);
            return atEnd ? pieces_[r.ph[j]].lastTok : pieces_[r.ph[j]].firstTok;
        };
        if ((k > 0 && Risky(cls(k - 1, true), c.firstTok)) ||
            (k + 1 < r.t.size() && Risky(c.lastTok, cls(k + 1, false))))
            r.clean = false;
    }
    return r;
}

void EscScanner::Summarize(Piece& p) const {
    std::string_view s = p.text;
    for (size_t i = 0; i < s.size();) {
        char c = s[i], nb = IsSpace(c) ? 0 : c;
        char l = c, lnb = nb;
        if (IsPh(s, i)) {
            const Piece& n = PieceAt(s, i);
            c = n.first, l = n.last, nb = n.firstNB, lnb = n.lastNB;
            i += kPhLen;
        } else {
            ++i;
        }
        if (p.first == 0)
            p.first = c;
        if (p.firstNB == 0)
            p.firstNB = nb;
        if (l != 0)
            p.last = l;
        if (lnb != 0)
            p.lastNB = lnb;
    }

    PhTokens pt = ScanTokens(s);
    p.delta = pt.delta;
    p.tokens = pt.flatTokens;
    const std::vector<Token>& t = pt.t;
    if (t.empty())
        return;
    auto own = [&](size_t k) { return pt.ph[k] == kNoPh; };
    const Piece* front = own(0) ? nullptr : &pieces_[pt.ph[0]];
    const Piece* back = own(t.size() - 1) ? nullptr : &pieces_[pt.ph.back()];
    p.firstTok = front ? front->firstTok : ClassOf(s, t[0]);
    p.lastTok = back ? back->lastTok : ClassOf(s, t.back());
    if (front) {
        p.names.assign(front->Name(0)).push_back('\0');
        p.names.append(front->Name(1)).push_back('\0');
        p.hasLead = front->hasLead;
        p.leadChainTokens = front->leadChainTokens;
    } else {
        std::vector<std::string> chain;
        p.leadChainTokens = static_cast<uint32_t>(ReadChain(s, t, 0, chain));
        p.hasLead = !chain.empty();
        for (size_t i = 0; i < chain.size(); ++i)
            p.names.append(i ? "." : "").append(chain[i]);
        p.names.push_back('\0');
        p.names.append(p.hasLead ? chain.back() : std::string()).push_back('\0');
    }
    if (back) {
        p.names.append(back->Name(2));
        p.lastIsAs = back->lastIsAs;
    } else if (IsName(t.back())) {
        p.names.append(NameText(s, t.back()));
        p.lastIsAs = IsWord(s, t.back(), "AS");
    }
    p.names.push_back('\0');

    p.joinDepth = pt.clean ? kNoJoin : kAnyJoin;
    p.qualsUnknown = !pt.clean;
    // The qualifiers: a nested piece's list is shared when nothing is added to it.
    std::vector<std::string> quals;
    const std::shared_ptr<const std::vector<std::string>>* only = nullptr;
    size_t lists = 0;
    auto addQual = [&](const std::string& q) {
        for (const auto& have : quals)
            if (CompareNoCase(have, q) == 0)
                return;
        if (quals.size() >= 8)
            p.qualsUnknown = true;
        else
            quals.push_back(q);
    };
    for (size_t k = 0; k < t.size(); ++k) {
        if (own(k)) {
            if (IsWord(s, t[k], "JOIN"))
                p.joinDepth = std::min(p.joinDepth, t[k].depth);
            continue;
        }
        const Piece& n = pieces_[pt.ph[k]];
        if (n.joinDepth != kNoJoin)
            p.joinDepth = std::min(p.joinDepth, std::max(kAnyJoin, t[k].depth + n.joinDepth));
        p.qualsUnknown = p.qualsUnknown || n.qualsUnknown;
        if (n.quals && !n.quals->empty()) {
            only = &n.quals;
            ++lists;
            for (size_t q = 0; q < n.quals->size() && !p.qualsUnknown; ++q)
                addQual((*n.quals)[q]);
        }
    }
    size_t inherited = quals.size();
    if (!p.qualsUnknown) {
        for (const ColumnRef& r : ColumnRefs(s, t)) {
            if (r.parts.size() < 2)
                continue;
            std::string qual;
            for (size_t q = 0; q + 1 < r.parts.size(); ++q)
                qual += (q ? "." : "") + r.parts[q];
            addQual(qual);
            addQual(r.parts[r.parts.size() - 2]);
        }
    }
    if (p.qualsUnknown || quals.empty())
        return;
    if (lists == 1 && quals.size() == inherited)
        p.quals = *only;
    else
        p.quals = std::make_shared<const std::vector<std::string>>(std::move(quals));
}

// The text of s with its placeholders written out, up to max characters and maxDepth
// levels of nesting. The nested pieces are walked with a list, not with the call stack:
// nesting may be deep.
std::string EscScanner::Expand(std::string_view s, size_t max, size_t maxDepth) const {
    std::string out;
    std::vector<std::pair<std::string_view, size_t>> stack{{s, 0}};
    while (!stack.empty() && out.size() < max && stack.size() <= maxDepth) {
        auto [v, i] = stack.back();
        if (i >= v.size()) {
            stack.pop_back();
            continue;
        }
        size_t z = v.find('\0', i);
        size_t end = z == std::string_view::npos ? v.size() : z;
        out.append(v.substr(i, end - i));
        stack.back().second = z == std::string_view::npos ? v.size() : z + kPhLen;
        if (z != std::string_view::npos)
            stack.emplace_back(pieces_[PhId(v, z)].text, 0);
    }
    if (out.size() > max)
        out.resize(max);
    return out;
}

// Drops the blanks the text of s begins with from s[from] on, within its nested pieces
// too. Nothing moves when there are none.
void EscScanner::TrimFrontPh(std::string& s, size_t from) {
    std::vector<uint32_t> path;   // the pieces entered
    std::string* cur = &s;
    size_t at = from;             // where the text begins in *cur
    for (;;) {
        size_t e = at;
        while (e < cur->size() && IsSpace((*cur)[e]))
            ++e;
        if (e > at)
            cur->erase(at, e - at);
        if (at == cur->size()) {
            if (path.empty())
                return;
            // A piece of blanks only: its placeholder goes too.
            pieces_[path.back()] = Piece{};
            path.pop_back();
            cur = path.empty() ? &s : &pieces_[path.back()].text;
            at = path.empty() ? from : 0;
            cur->erase(at, kPhLen);
            continue;
        }
        if (!IsPh(*cur, at))
            break;
        uint32_t id = PhId(*cur, at);
        Piece& n = pieces_[id];
        if (n.first == 0) {
            cur->erase(at, kPhLen);
            continue;
        }
        if (!IsSpace(n.first))
            break;
        path.push_back(id);
        cur = &n.text;
        at = 0;
    }
    for (uint32_t id : path)
        pieces_[id].first = pieces_[id].firstNB;
}

// Drops the blanks the text of s ends with, down to s[floor] at most, within its nested
// pieces too.
void EscScanner::TrimBackPh(std::string& s, size_t floor) {
    std::vector<uint32_t> path;
    std::string* cur = &s;
    for (;;) {
        size_t low = path.empty() ? floor : 0;
        size_t e = cur->size();
        while (e > low && IsSpace((*cur)[e - 1]) && !EndsWithPh(std::string_view(*cur).substr(0, e)))
            --e;
        cur->resize(e);
        if (e == low) {
            if (path.empty())
                return;
            pieces_[path.back()] = Piece{};
            path.pop_back();
            cur = path.empty() ? &s : &pieces_[path.back()].text;
            cur->resize(cur->size() - kPhLen);
            continue;
        }
        if (!EndsWithPh(std::string_view(*cur).substr(low)))
            break;
        uint32_t id = PhId(*cur, cur->size() - kPhLen);
        Piece& n = pieces_[id];
        if (n.last == 0) {
            cur->resize(cur->size() - kPhLen);
            continue;
        }
        if (!IsSpace(n.last))
            break;
        path.push_back(id);
        cur = &n.text;
    }
    for (uint32_t id : path)
        pieces_[id].last = pieces_[id].lastNB;
}

// Logs text with the first 256 characters of its nested texts; nesting deeper than 16
// levels is cut short there, so that a deep escape costs no more than a shallow one.
void EscScanner::LogUnknown(const char* fmt, std::string_view text) const {
    std::string shown = Expand(text, 256, 16);
    LOG_MSG(LOG_WARNING, fmt, LogLen(shown), shown.data());
}

// The translation of an escape whose body holds placeholders, decided from its own text
// and the nested pieces' summaries: DONE with out set, AS_WRITTEN, or UNSURE when only the
// body written out in full can tell. Each decision is the one Translate makes on that text.
EscScanner::Fast EscScanner::FastTranslate(const Frame& f, std::string& out) {
    std::string_view body = std::string_view(out_).substr(f.bodyStart);
    auto ownEnd = [&](size_t k) {   // end of the run of own text from k
        size_t z = body.find('\0', k);
        return z == std::string_view::npos ? body.size() : z;
    };
    size_t p = 0;
    while (p < body.size() && IsSpace(body[p]))
        ++p;
    if (p == body.size())
        return Fast::UNSURE;
    if (f.kind == ESC_LONG) {
        if (IsPh(body, p)) {
            char c = PieceAt(body, p).firstNB;
            if (c == 0 || Lower(c) == 'v')
                return Fast::UNSURE;
        } else {
            std::string_view own = body.substr(p, ownEnd(p) - p);
            if (own.size() < 6 && StartsNoCase(std::string_view("vendor"), own))
                return Fast::UNSURE;   // the word may go on in the nested text
            if (StartsNoCase(own, "vendor")) {
                std::optional<size_t> end = VendorPrefixEnd(own);
                if (!end)
                    return Fast::UNSURE;
                p += *end;
                while (p < body.size() && IsSpace(body[p]))
                    ++p;
                if (p == body.size())
                    return Fast::UNSURE;
            }
        }
    }
    char c0;
    size_t run = 0;   // own characters from p
    if (IsPh(body, p)) {
        c0 = PieceAt(body, p).firstNB;
        if (c0 == 0)
            return Fast::UNSURE;
    } else {
        c0 = body[p];
        run = ownEnd(p) - p;
    }
    c0 = Lower(c0);
    switch (c0) {
    case '?':
    case 'c':
    case 'd':
    case 't':
    case 'e':
        if (run == 0)
            return Fast::UNSURE;
        return FastHead(body, p, out);
    case 'f':
    case 'o':
        if (run < 3)
            return Fast::UNSURE;
        if (Lower(body[p + 1]) == (c0 == 'f' ? 'n' : 'j') && IsSpace(body[p + 2]))
            return c0 == 'f' ? FastConvert(body, p + 3, out) : FastOuterJoin(body, p + 3, out);
        break;
    default:
        break;
    }
    LogUnknown("unknown escape sequence %.*s", body);
    return Fast::AS_WRITTEN;
}

// Whether the whole word stands at body[p]; nothing when a nested text decides.
std::optional<bool> EscScanner::WordAtPh(std::string_view body, size_t p, std::string_view word) const {
    for (size_t k = 0; k < word.size(); ++k) {
        if (p + k >= body.size())
            return false;
        if (IsPh(body, p + k))
            return std::nullopt;
        if (Lower(body[p + k]) != word[k])
            return false;
    }
    size_t e = p + word.size();
    if (e == body.size())
        return true;
    if (!IsPh(body, e))
        return !IsIdent(body[e]);
    char c = PieceAt(body, e).first;
    if (c == 0)
        return std::nullopt;
    return !IsIdent(c);
}

// The escapes decided by their first words (calls, the escape clause, literals) whose body
// holds nested text: p is at the first letter, an own character.
EscScanner::Fast EscScanner::FastHead(std::string_view body, size_t p, std::string& out) {
    auto rest = [&](size_t from, bool trimEnd) {   // body[from..] without its edge blanks
        out.assign(body.substr(from));
        TrimFrontPh(out);
        if (trimEnd)
            TrimBackPh(out);
    };
    // A literal reads digits, blanks and separators only: when its own text holds another
    // character before the first nested text, the literal ends there.
    auto literal = [&](size_t from, std::string (*make)(std::string_view)) {
        size_t z = body.find('\0', from);
        std::string_view own = body.substr(from, z - from);
        for (char c : own)
            if (!IsDigit(c) && !IsSpace(c) && std::string_view("'-/:.").find(c) == std::string_view::npos) {
                out = make(own);
                return Fast::DONE;
            }
        return Fast::UNSURE;
    };
    auto at = [&](size_t k) -> int {   // -1: a nested text
        if (p + k >= body.size())
            return 0;
        return IsPh(body, p + k) ? -1 : Lower(body[p + k]);
    };
    auto sep = [&](size_t k) { return at(k) > 0 && (IsSpace(static_cast<char>(at(k))) || at(k) == '\''); };
    switch (at(0)) {
    case '?': {
        size_t eq = p + 1;
        while (eq < body.size() && IsSpace(body[eq]))
            ++eq;
        if (IsPh(body, eq))
            return Fast::UNSURE;
        if (eq == body.size() || body[eq] != '=')
            break;
        size_t r = eq + 1;
        while (r < body.size() && IsSpace(body[r]))
            ++r;
        if (IsPh(body, r))
            return Fast::UNSURE;
        std::optional<bool> call = WordAtPh(body, r, "call");
        if (!call)
            return Fast::UNSURE;
        if (!*call)
            break;
        flags_ |= SQLT_RETURN_VALUE | SQLT_PROC_CALL;
        rest(r + 4, false);
        out.insert(0, "CALL ");
        return Fast::DONE;
    }
    case 'c': {
        std::optional<bool> call = WordAtPh(body, p, "call");
        if (!call)
            return Fast::UNSURE;
        if (!*call)
            break;
        flags_ |= SQLT_PROC_CALL;
        rest(p + 4, false);
        out.insert(0, "CALL ");
        return Fast::DONE;
    }
    case 'e': {
        std::optional<bool> escape = WordAtPh(body, p, "escape");
        if (!escape)
            return Fast::UNSURE;
        if (!*escape)
            break;
        rest(p + 6, true);
        out.insert(0, "ESCAPE ");
        return Fast::DONE;
    }
    case 'd':
    case 't': {
        bool date = at(0) == 'd';
        if (at(1) < 0 || (!sep(1) && at(2) < 0))
            return Fast::UNSURE;
        if (sep(1))
            return literal(p + 1, date ? DateLiteral : TimeLiteral);
        if (at(1) == (date ? 't' : 's') && sep(2))
            return literal(p + 2, TimestampLiteral);
        break;
    }
    default:
        break;
    }
    LogUnknown("unknown escape sequence %.*s", body);
    return Fast::AS_WRITTEN;
}

// fn convert(value, type) with nested escapes in the value: k is after "fn ".
EscScanner::Fast EscScanner::FastConvert(std::string_view body, size_t k, std::string& out) {
    while (k < body.size() && IsSpace(body[k]))
        ++k;
    size_t n = k;
    while (n < body.size() && IsIdent(body[n]))
        ++n;
    if (!IsPh(body, n) && n < body.size() && n > k && CompareNoCase(body.substr(k, n - k), "convert") == 0) {
        size_t a0 = n;
        while (a0 < body.size() && IsSpace(body[a0]))
            ++a0;
        size_t a1 = body.size();
        while (a1 > a0 && IsSpace(body[a1 - 1]) && !EndsWithPh(body.substr(0, a1)))
            --a1;
        if (a0 < body.size() && body[a0] == '(' && a1 > a0 + 1 && !EndsWithPh(body.substr(0, a1)) &&
            body[a1 - 1] == ')') {
            std::string_view inner = body.substr(a0 + 1, a1 - a0 - 2);
            PhTokens pt = ScanTokens(inner);
            // The last comma of the top level; one after the last nested text is that.
            size_t comma = std::string_view::npos;
            for (size_t j = pt.t.size(); j-- > 0 && pt.ph[j] == kNoPh;) {
                const Token& t = pt.t[j];
                if (t.kind == Token::PUNCT && t.depth == 0 && inner[t.pos] == ',') {
                    comma = t.pos;
                    break;
                }
            }
            if (comma != std::string_view::npos) {
                std::string value(inner.substr(0, comma));
                std::string_view type = Trim(inner.substr(comma + 1));
                const char* server = db_EscLookup(db_EscConvertTable, type.data(), type.size());
                TrimFrontPh(value);
                TrimBackPh(value);
                if (!server) {
                    out = std::move(value);
                } else {
                    std::string_view form(server);
                    size_t pct = form.find('%');
                    out.assign(form.substr(0, pct));
                    out.append(value);
                    out.append(form.substr(pct + 1));
                }
                return Fast::DONE;
            }
        }
    }
    return Fast::UNSURE;
}

// TableNames of a table reference that may hold placeholders; false when a nested text
// would have to be read.
bool EscScanner::TableNamesPh(std::string_view ref, std::vector<std::string>& names) const {
    names.clear();
    PhTokens pt = ScanTokens(ref);
    const std::vector<Token>& t = pt.t;
    if (!pt.clean)
        return false;
    uint32_t chainTokens = 0;
    if (!t.empty() && pt.ph[0] != kNoPh) {
        const Piece& n = pieces_[pt.ph[0]];
        chainTokens = n.leadChainTokens;
        if (n.hasLead) {
            names.emplace_back(n.Name(0));
            names.emplace_back(n.Name(1));
        }
    } else {
        std::vector<std::string> chain;
        chainTokens = static_cast<uint32_t>(ReadChain(ref, t, 0, chain));
        if (!chain.empty()) {
            std::string full;
            for (size_t i = 0; i < chain.size(); ++i)
                full += (i ? "." : "") + chain[i];
            names.push_back(full);
            names.push_back(chain.back());
        }
    }
    if (t.empty() || pt.flatTokens <= chainTokens)
        return true;
    if (pt.ph.back() != kNoPh) {
        const Piece& n = pieces_[pt.ph.back()];
        if (n.lastTok == TC_NAME && !n.lastIsAs)
            names.emplace_back(n.Name(2));
    } else if (IsName(t.back()) && !IsWord(ref, t.back(), "AS")) {
        names.push_back(NameText(ref, t.back()));
    }
    return true;
}

// oj ... with nested escapes: k is after "oj ".
EscScanner::Fast EscScanner::FastOuterJoin(std::string_view body, size_t k, std::string& out) {
    while (k < body.size() && IsSpace(body[k]))
        ++k;
    if (k == body.size() || (IsPh(body, k) && PieceAt(body, k).firstNB == 0))
        return Fast::UNSURE;
    std::string_view b = body.substr(k);   // its leading blanks inside a nested text go below
    PhTokens pt = ScanTokens(b);
    if (!pt.clean)
        return Fast::UNSURE;
    const std::vector<Token>& t = pt.t;
    const size_t n = t.size();
    auto own = [&](size_t j) { return pt.ph[j] == kNoPh; };
    auto word = [&](size_t j, std::string_view w) { return own(j) && IsWord(b, t[j], w); };
    size_t join = n;
    uint32_t flatJoin = 0;   // tokens before it once written out
    for (size_t j = 0; j < n; ++j) {
        if (!own(j)) {
            if (t[j].depth + pieces_[pt.ph[j]].joinDepth <= 0)
                return Fast::UNSURE;   // a JOIN of the top level may stand in it
            flatJoin = SatAdd(flatJoin, pieces_[pt.ph[j]].tokens);
            continue;
        }
        if (t[j].depth == 0 && IsWord(b, t[j], "JOIN")) {
            join = j;
            break;
        }
        flatJoin = SatAdd(flatJoin, 1);
    }
    if (join < n)
        for (size_t m = 1; m <= 2; ++m)
            if (flatJoin >= m && (join < m || !own(join - m)))
                return Fast::UNSURE;   // the words before JOIN are nested text
    bool right = join < n && flatJoin >= 2 && word(join - 1, "OUTER") && word(join - 2, "RIGHT");
    size_t on = n;
    if (right) {
        for (size_t j = join + 1; j < n; ++j) {
            if (!own(j)) {
                if (t[j].depth + pieces_[pt.ph[j]].joinDepth <= 0 || on == n)
                    return Fast::UNSURE;
                continue;
            }
            if (t[j].depth != 0)
                continue;
            if (IsWord(b, t[j], "JOIN")) {
                right = false;
                break;
            }
            if (on == n && IsWord(b, t[j], "ON"))
                on = j;
        }
    }
    if (!right || flatJoin < 3 || on == n || on == join + 1 || on + 1 == n) {
        bool known = join < n && flatJoin >= 2 &&
                     ((word(join - 1, "OUTER") && word(join - 2, "LEFT")) || word(join - 1, "INNER"));
        out.assign(b);
        TrimFrontPh(out);
        if (!known)
            LogUnknown("unknown escape sequence oj %.*s", out);
        return Fast::DONE;
    }

    // A RIGHT OUTER JOIN B ON condition: the nested texts may stand in A and in the
    // condition; marking reads only the condition's own column names, so none of the
    // nested ones may be qualified by A.
    std::string leftRef(b.substr(0, t[join - 2].pos));
    std::vector<std::string> leftNames;
    if (!TableNamesPh(leftRef, leftNames))
        return Fast::UNSURE;
    size_t condAt = t[on].pos + t[on].len;
    size_t bBegin = t[join].pos + t[join].len;
    std::string_view rightRef = Trim(b.substr(bBegin, t[on].pos - bBegin));
    std::string marked;
    if (b.find('\0', condAt) == std::string_view::npos) {
        // A condition of its own text only: marked as written.
        TrimFrontPh(leftRef);
        TrimBackPh(leftRef);
        marked = MarkLeftColumns(Trim(b.substr(condAt)), leftNames, TableNames(rightRef));
    } else {
        PhTokens ct = ScanTokens(b.substr(condAt));
        for (size_t j = 0; j < ct.t.size(); ++j) {
            if (ct.ph[j] == kNoPh)
                continue;
            const Piece& nested = pieces_[ct.ph[j]];
            if (nested.qualsUnknown)
                return Fast::UNSURE;
            if (nested.quals)
                for (const auto& q : *nested.quals)
                    if (NameIn(q, leftNames))
                        return Fast::UNSURE;
        }
        bool any = false;
        for (const ColumnRef& r : ColumnRefs(b.substr(condAt), ct.t))
            any = any || QualifiedBy(r.parts, leftNames);
        if (!any)
            return Fast::UNSURE;   // the columns to mark would be chosen otherwise

        std::string cond(b.substr(condAt));
        TrimFrontPh(leftRef);
        TrimBackPh(leftRef);
        TrimFrontPh(cond);
        TrimBackPh(cond);
        ct = ScanTokens(cond);
        std::vector<size_t> marks;
        for (const ColumnRef& r : ColumnRefs(cond, ct.t))
            if (QualifiedBy(r.parts, leftNames))
                marks.push_back(r.textEnd);
        std::sort(marks.begin(), marks.end());
        size_t from = 0;
        for (size_t m : marks) {
            marked.append(cond, from, m - from);
            marked.append(" (+)");
            from = m;
        }
        marked.append(cond, from);
    }
    out = leftRef;
    out.append(", ");
    out.append(rightRef);
    out.append(ojOpen_ ? " AND ( " : " WHERE ( ");
    out.append(marked);
    out.append(" ) ");
    ojOpen_ = true;
    ojMetWhere_ = false;
    return Fast::DONE;
}

void EscScanner::AfterOuterJoin(size_t& i) {
    size_t j = i;
    while (j < in_.size() && IsSpace(in_[j]))
        ++j;
    if (!WordAt(in_, j, "WHERE"))
        return;
    if (out_.empty() || out_.back() != ' ')
        out_.push_back(' ');
    out_.append("AND (");
    i = j + 5;
    ojMetWhere_ = true;
    whereGroups_.push_back(depth_);
}

// Writes the closing parenthesis of every open AND ( group that closes at atDepth or
// deeper; -1 closes all.
void EscScanner::CloseWhereGroups(int atDepth) {
    while (!whereGroups_.empty() && (atDepth < 0 || whereGroups_.back() >= atDepth)) {
        if (!out_.empty() && out_.back() != ' ')
            out_.push_back(' ');
        out_.push_back(')');
        whereGroups_.pop_back();
    }
}

// An escape this translator does not know reaches the server as written, so that the
// server reports it: no text replaces it.
std::optional<std::string> EscScanner::Unknown(const Frame& f, std::string_view body) {
    (void)f;
    LOG_MSG(LOG_WARNING, "unknown escape sequence %.*s", LogLen(body), body.data());
    return std::nullopt;
}

std::optional<std::string> EscScanner::Translate(const Frame& f, std::string_view body) {
    std::string_view b = TrimLeft(body);
    if (f.kind == ESC_LONG && StartsNoCase(b, "vendor")) {
        b = SkipVendorPrefix(b);
        if (b.empty())
            return Unknown(f, body);
    }
    auto at = [&](size_t k) { return k < b.size() ? Lower(b[k]) : '\0'; };
    auto sepAt = [&](size_t k) { return IsSpace(at(k)) || at(k) == '\''; };

    switch (at(0)) {
    case '?': {
        // {? = call p(...)}: the return value's marker goes; the call remains.
        size_t eq = 1;
        while (eq < b.size() && IsSpace(b[eq]))
            ++eq;
        if (eq == b.size() || b[eq] != '=')
            break;
        std::string_view rest = TrimLeft(b.substr(eq + 1));
        if (!WordAt(rest, 0, "call"))
            break;
        flags_ |= SQLT_RETURN_VALUE | SQLT_PROC_CALL;
        return "CALL " + std::string(TrimLeft(rest.substr(4)));
    }
    case 'c':
        if (WordAt(b, 0, "call")) {
            flags_ |= SQLT_PROC_CALL;
            return "CALL " + std::string(TrimLeft(b.substr(4)));
        }
        break;
    case 'd':
        if (sepAt(1))
            return DateLiteral(b.substr(1));
        if (at(1) == 't' && sepAt(2))
            return TimestampLiteral(b.substr(2));
        break;
    case 't':
        if (sepAt(1))
            return TimeLiteral(b.substr(1));
        if (at(1) == 's' && sepAt(2))
            return TimestampLiteral(b.substr(2));
        break;
    case 'f':
        if (at(1) == 'n' && IsSpace(at(2)))
            return Function(TrimLeft(b.substr(3)));
        break;
    case 'o':
        if (at(1) == 'j' && IsSpace(at(2)))
            return OuterJoin(TrimLeft(b.substr(3)));
        break;
    case 'e':
        // {escape 'c'}: the escape character of the LIKE before it.
        if (WordAt(b, 0, "escape"))
            return "ESCAPE " + std::string(Trim(b.substr(6)));
        break;
    default:
        break;
    }
    return Unknown(f, body);
}

// fn name(arguments): b starts at the name.
std::string EscScanner::Function(std::string_view b) {
    size_t n = 0;
    while (n < b.size() && IsIdent(b[n]))
        ++n;
    std::string_view name = b.substr(0, n);
    std::string_view rest = b.substr(n);

    if (CompareNoCase(name, "convert") == 0) {
        // convert(value, SQL_type): the value is everything before the last comma of
        // the argument list.
        std::string_view args = Trim(rest);
        if (args.size() >= 2 && args.front() == '(' && args.back() == ')') {
            std::string_view inner = args.substr(1, args.size() - 2);
            size_t comma = std::string_view::npos;
            for (const Token& t : Tokenize(inner))
                if (t.kind == Token::PUNCT && t.depth == 0 && inner[t.pos] == ',')
                    comma = t.pos;
            if (comma != std::string_view::npos) {
                std::string_view value = Trim(inner.substr(0, comma));
                std::string_view type = Trim(inner.substr(comma + 1));
                const char* server = db_EscLookup(db_EscConvertTable, type.data(), type.size());
                if (!server)
                    return std::string(value);
                std::string out(server);
                size_t pct = out.find('%');
                out.replace(pct, 1, value);
                return out;
            }
        }
    } else if (const char* server = db_EscLookup(db_EscFnTable, name.data(), name.size())) {
        std::string out(" ");
        for (const char* p = server; *p; ++p) {
            if (*p == '%')
                out.append(rest);
            else
                out.push_back(*p);
        }
        return out;
    }
    LOG_MSG(LOG_WARNING, "unknown escape function %.*s called", LogLen(name), name.data());
    return " " + std::string(b);
}

// oj table-reference ... JOIN ...: b starts after "oj ".
std::string EscScanner::OuterJoin(std::string_view b) {
    std::vector<Token> t = Tokenize(b);
    size_t join = t.size();
    for (size_t k = 0; k < t.size(); ++k)
        if (t[k].depth == 0 && IsWord(b, t[k], "JOIN")) {
            join = k;
            break;
        }
    bool right = join >= 2 && join < t.size() && IsWord(b, t[join - 1], "OUTER") &&
                 IsWord(b, t[join - 2], "RIGHT");
    size_t on = t.size();
    if (right) {
        for (size_t k = join + 1; k < t.size(); ++k) {
            if (t[k].depth != 0)
                continue;
            if (IsWord(b, t[k], "JOIN")) {   // a chain of joins: not rewritten
                right = false;
                break;
            }
            if (on == t.size() && IsWord(b, t[k], "ON"))
                on = k;
        }
    }
    if (!right || join < 3 || on == t.size() || on == join + 1 || on + 1 == t.size()) {
        // LEFT OUTER and INNER joins are the server's own syntax; anything else is
        // handed on for the server to judge.
        if (!(join >= 2 && join < t.size() &&
              ((IsWord(b, t[join - 1], "OUTER") && IsWord(b, t[join - 2], "LEFT")) ||
               IsWord(b, t[join - 1], "INNER"))))
            LOG_MSG(LOG_WARNING, "unknown escape sequence oj %.*s", LogLen(b), b.data());
        return std::string(b);
    }

    std::string_view leftRef = Trim(b.substr(0, t[join - 2].pos));
    size_t bBegin = t[join].pos + t[join].len;
    std::string_view rightRef = Trim(b.substr(bBegin, t[on].pos - bBegin));
    std::string_view cond = Trim(b.substr(t[on].pos + t[on].len));

    std::string out(leftRef);
    out.append(", ");
    out.append(rightRef);
    out.append(ojOpen_ ? " AND ( " : " WHERE ( ");
    out.append(MarkLeftColumns(cond, TableNames(leftRef), TableNames(rightRef)));
    out.append(" ) ");
    ojOpen_ = true;
    ojMetWhere_ = false;
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The record

OA_SQLTEXT::~OA_SQLTEXT() { ut_SqlTextFree(this); }

void ut_SqlTextFree(OA_SQLTEXT* rec) {
    if (!rec)
        return;
    uh_Free(rec->text);
    uh_Free(rec->translated);
    rec->text = nullptr;
    rec->translated = nullptr;
}

namespace {

// Empties rec and stores the input without its leading white space. False when memory
// runs out, with rec left empty.
bool Begin(OA_SQLTEXT* rec, std::string_view in) {
    ut_SqlTextFree(rec);
    rec->flags = 0;
    rec->paramCount = 0;
    rec->reserved = 0;
    rec->kind = 0;
    rec->text = CopyText(in);
    return rec->text != nullptr;
}

// Stores the text that goes to the server. False when memory runs out, with rec left empty.
bool Finish(OA_SQLTEXT* rec, std::string_view translated) {
    rec->translated = CopyText(translated);
    if (rec->translated != nullptr)
        return true;
    ut_SqlTextFree(rec);
    return false;
}

}  // namespace

int ut_SqlTextTranslate(db_EscContext* ctx, OA_SQLTEXT* rec, const char* text) {
    (void)ctx;
    if (!rec || !text)
        return ERR_GENERAL_ERROR;
    std::string_view in = TrimLeft(text);
    if (!Begin(rec, in))
        return ERR_MEMORY_ALLOCATION_FAILURE;
    EscScanner scan(in);
    scan.Run();
    if (!Finish(rec, scan.Out()))
        return ERR_MEMORY_ALLOCATION_FAILURE;
    rec->flags = scan.Flags();
    rec->paramCount = scan.Params();
    return ut_SqlTextClassify(rec);
}

int ut_SqlTextCopy(OA_SQLTEXT* rec, const char* text) {
    if (!rec || !text)
        return ERR_GENERAL_ERROR;
    std::string_view in = TrimLeft(text);
    if (!Begin(rec, in) || !Finish(rec, in))
        return ERR_MEMORY_ALLOCATION_FAILURE;
    rec->paramCount = CountMarkers(in, true);
    if (rec->paramCount)
        rec->flags |= SQLT_HAS_PARAMS;
    return ut_SqlTextClassify(rec);
}

int ut_SqlTextClassify(OA_SQLTEXT* rec) {
    if (!rec || !rec->translated)
        return ERR_GENERAL_ERROR;
    std::string_view s = rec->translated;
    std::string_view sel = s;
    while (!sel.empty() && (sel[0] == '(' || IsSpace(sel[0])))
        sel.remove_prefix(1);
    if (StartsNoCase(sel, "SELECT"))
        rec->kind = SQLT_KIND_SELECT;
    else if (StartsNoCase(s, "INSERT") || StartsNoCase(s, "DELETE") || StartsNoCase(s, "UPDATE"))
        rec->kind = SQLT_KIND_DML;
    else
        rec->kind = SQLT_KIND_OTHER;
    return 0;
}
