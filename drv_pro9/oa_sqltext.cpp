// ODBC escape translation: the statement-text record, the scanner that finds escape
// clauses and parameter markers, and the translation of each escape into the server's
// dialect, in place in a list of the escape text's tokens (see "The token list").
#include "drv_pro9/oa_sqltext.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "util/errcode.h"
#include "util/log.h"
#include "util/ut_string.h"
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
    {"database", "db_name()"},   // ODBC's name of the database function (SQL_FN_SYS_DBNAME)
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

// Every type the SQL_CONVERT_* answers name has the server's text: a conversion left out
// would hand on the value in its own type (a NUMERIC 123.45 for SQL_BIGINT).
constexpr DB_ESCROW db_EscConvertTable[] = {
    {"SQL_BIGINT", "convert(SQL_BIGINT, %)"},
    {"SQL_BINARY", "convert(SQL_BINARY, %)"},
    {"SQL_BIT", "convert(SQL_BIT, %)"},
    {"SQL_CHAR", "convert(SQL_CHAR, %)"},
    {"SQL_DATE", "convert(SQL_DATE, %)"},
    {"SQL_DECIMAL", "convert(SQL_DECIMAL, %)"},
    {"SQL_DOUBLE", "convert(SQL_DOUBLE, %)"},
    {"SQL_FLOAT", "convert(SQL_FLOAT, %)"},
    {"SQL_INTEGER", "convert(SQL_INTEGER, %)"},
    {"SQL_LONGVARBINARY", "convert(SQL_LONGVARBINARY, %)"},
    {"SQL_LONGVARCHAR", "convert(SQL_LONGVARCHAR, %)"},
    {"SQL_NUMERIC", "convert(SQL_NUMERIC, %)"},
    {"SQL_REAL", "convert(SQL_REAL, %)"},
    {"SQL_SMALLINT", "convert(SQL_SMALLINT, %)"},
    {"SQL_TIME", "convert(SQL_TIME, %)"},
    {"SQL_TIMESTAMP", "convert(SQL_TIMESTAMP, %)"},
    {"SQL_TINYINT", "convert(SQL_TINYINT, %)"},
    {"SQL_VARBINARY", "convert(SQL_VARBINARY, %)"},
    {"SQL_VARCHAR", "convert(SQL_VARCHAR, %)"},
    {"SQL_WCHAR", "convert(SQL_WCHAR, %)"},
    {"SQL_WLONGVARCHAR", "convert(SQL_WLONGVARCHAR, %)"},
    {"SQL_WVARCHAR", "convert(SQL_WVARCHAR, %)"},
    {nullptr, nullptr},
};


// The lookup is a binary search, so the tables must stay in case-blind order.
static_assert(sizeof db_EscFnTable / sizeof db_EscFnTable[0] == 60);
static_assert(SortedTable(db_EscFnTable));
static_assert(sizeof db_EscConvertTable / sizeof db_EscConvertTable[0] == 23);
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

// Parameter markers of a text: every '?' outside quoted runs and comments and, when blocks
// are tracked, outside BEGIN ... END blocks.
uint32_t CountMarkers(std::string_view s, bool trackBlocks) {
    uint32_t n = 0;
    bool block = false;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '\'' || c == '"') {
            i = QuotedEnd(s, i);
            continue;
        }
        if (size_t e = ut_SqlCommentEnd(s, i); e > i) {
            i = e;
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
// The token list
//
// The text of the outermost open escape, from its opener on, is a doubly linked list of
// tokens: runs of blanks, words (identifiers and numbers), quoted identifiers, string
// literals, and single other characters. Written one after the other, the tokens are the
// text exactly, and they are the tokens that text reads as: where an edit puts two words,
// or two quoted runs of the same quote, side by side, they become one, as the text reads
// them. Escapes are translated innermost first, as they close, by one decider
// (EscScanner::Translate) that edits the tokens at the escape's edges and the few its form
// names (the words before a function's arguments, CONVERT's last comma and type, a join's
// RIGHT OUTER JOIN and ON, the columns marked in its condition); the nested text between
// stays where it is, and the whole is written out once, when the outermost escape closes.
//
// Reading a body costs its own tokens, not the nested texts in it, because of three facts
// the list keeps: each parenthesis knows its partner in the text as it stands (a scan for a
// word at depth 0 jumps over a group), a rewritten RIGHT OUTER JOIN knows that its text
// after its first token holds no JOIN or ON at its own depth (a scan for the JOIN of an
// enclosing join jumps over it), and its condition group knows the qualifiers of the column
// references in it, how many and whether it holds a comparison (the condition of an
// enclosing join jumps over it where nothing in it can be marked). Each is a fact about the
// text, checked before it is used, never a decision. Text can still cost more than linear
// time where the same thing happens at every level: a scan after an edit that left
// parentheses pairing otherwise pairs the whole list anew first (Rematch), and a word that
// a nested escape's text runs into is copied whole each time it grows.

constexpr uint32_t kNil = UINT32_MAX;

enum TokKind : uint8_t { TK_BLANK, TK_WORD, TK_QIDENT, TK_STRING, TK_PUNCT, TK_DEAD };

struct Tok {
    uint32_t off = 0;           // in the input, or in the pool when pooled
    uint32_t len = 0;           // never 0
    uint32_t prev = kNil, next = kNil;
    uint32_t match = kNil;      // a parenthesis: its partner in the text as it stands
    // "(" of a rewritten join's condition group: its Memo. The first token of a rewritten
    // join: the join's last ")", the end of what a scan for JOIN or ON may pass over.
    uint32_t aux = kNil;
    TokKind kind = TK_PUNCT;
    bool pooled = false;
};

// What a rewritten join's condition group holds once marked: the qualifiers of its dotted
// column references, how many references, and whether a comparison.
struct Memo {
    uint32_t close = kNil;      // the group's ")"
    bool unknown = false;       // more than kMaxQuals: any may stand in it
    std::vector<std::string> quals;
    size_t refs = 0;            // column references, dotted or not
    bool compare = false;       // holds one of = < > !
};
constexpr size_t kMaxQuals = 8;

// Whether two tokens side by side read as one. Blanks only separate: runs of them stay
// apart, so that blanks gathering level by level are never copied again.
bool Joins(TokKind a, TokKind b) { return a == b && (a == TK_WORD || a == TK_QIDENT || a == TK_STRING); }

// A dotted column reference of a join condition: tokens [begin, end) of the condition.
struct ColumnRef {
    size_t begin, end;
    std::vector<std::string> parts;
};

// A join condition as read for marking: its tokens but blanks (a rewritten join's group
// passed over is its "(" and ")"), their depth, its column references, and its comparisons.
struct Condition {
    std::vector<uint32_t> v;
    std::vector<int> depth;
    std::vector<ColumnRef> refs;
    std::vector<bool> marked;
    struct Part {
        size_t begin, end, op;   // tokens [begin, end) between AND / OR; op: the operator
    };
    std::vector<Part> parts;
    struct Group {
        uint32_t memo;
        size_t open, close;      // a rewritten join's group read through: v[open], v[close]
    };
    std::vector<Group> entered;
};

bool IsCompare(char c) { return c == '=' || c == '<' || c == '>' || c == '!'; }

bool NameIn(std::string_view name, const std::vector<std::string>& names) {
    for (const auto& n : names)
        if (CompareNoCase(name, n) == 0)
            return true;
    return false;
}

// A reference's qualifier: a.b.c gives "a.b" (QualifiedBy tries its last part, "b", too).
std::string Qualifier(const std::vector<std::string>& parts) {
    std::string qual;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        qual += (i ? "." : "") + parts[i];
    return qual;
}

bool QualifiedBy(const std::vector<std::string>& parts, const std::vector<std::string>& names) {
    return parts.size() >= 2 && (NameIn(Qualifier(parts), names) || NameIn(parts[parts.size() - 2], names));
}

void AddQual(Memo& m, const std::string& q) {
    if (NameIn(q, m.quals))
        return;
    if (m.quals.size() >= kMaxQuals)
        m.unknown = true;
    else
        m.quals.push_back(q);
}

bool IsConditionKeyword(std::string_view w) {
    static constexpr std::string_view kWords[] = {
        "AND", "OR", "NOT", "IS", "NULL", "LIKE", "BETWEEN", "IN", "EXISTS", "ESCAPE",
        "CASE", "WHEN", "THEN", "ELSE", "END", "TRUE", "FALSE"};
    for (auto k : kWords)
        if (CompareNoCase(w, k) == 0)
            return true;
    return false;
}

// Unknown escapes are logged with at most this much of their text.
constexpr size_t kLogMax = 256;
int LogLen(std::string_view v) { return static_cast<int>(std::min(v.size(), kLogMax)); }

thread_local uint64_t tLastSteps = 0;

// The most work a translation may do: every form of a well-formed text costs a few steps
// per character (at most 6 measured, bench/escape_bench and the work test). A malformed
// one can still cost more at each level of nesting (a RIGHT OUTER JOIN whose ON leaves a
// "(" open at every level, a word glued to a nested escape's growing output); past this
// budget the translation stops and the text goes to the server as written, as an unknown
// escape does, so no text an application controls can stall the call.
constexpr uint64_t kStepsPerChar = 64;
constexpr uint64_t kStepsFloor = 1u << 20;
struct OverBudget {};

// ---------------------------------------------------------------------------------------
// Scanner

enum EscKind { ESC_BRACE = 1, ESC_LONG = 2 };   // { ... } and --(* ... *)--

class EscScanner {
public:
    explicit EscScanner(std::string_view in) : in_(in), budget_(kStepsFloor + kStepsPerChar * in.size()) {}

    void Run();
    const std::string& Out() const { return out_; }
    uint16_t Flags() const { return static_cast<uint16_t>(flags_ | (params_ ? SQLT_HAS_PARAMS : 0)); }
    uint32_t Params() const { return params_; }
    uint64_t Steps() const { return steps_; }

private:
    // An open escape. Its tokens run from its opener to the list's tail.
    struct Frame {
        EscKind kind;
        size_t start;            // its opener in the input
        uint16_t flagsBefore;
        uint32_t left;           // the token before its opener; kNil at the list's head
        uint32_t opener;         // its opener's first token
        size_t opensBefore;      // parentheses open before its opener
        size_t low;              // the fewest open since
        bool stray = false;      // a ")" closed nothing since its opener
    };
    // An escape being translated: its body is [body, end), its closer [end, tail].
    struct Span {
        uint32_t left, opener, body, end;
        uint32_t closeParen;     // the long form's closer ")"; kNil for a brace
        bool balanced;           // its parentheses pair among themselves
    };

    // The list.
    uint32_t NewTok(TokKind k, size_t off, size_t len, bool pooled);
    void LinkBefore(uint32_t t, uint32_t before);
    std::string_view Text(uint32_t t) const {
        const Tok& k = toks_[t];
        return (k.pooled ? std::string_view(pool_) : in_).substr(k.off, k.len);
    }
    char First(uint32_t t) const { return (toks_[t].pooled ? pool_[toks_[t].off] : in_[toks_[t].off]); }
    uint32_t Next(uint32_t t) const { return toks_[t].next; }
    bool Is(uint32_t t, char c) const { return t != kNil && toks_[t].kind == TK_PUNCT && First(t) == c; }
    bool IsWord(uint32_t t, std::string_view w) const {
        return t != kNil && toks_[t].kind == TK_WORD && CompareNoCase(Text(t), w) == 0;
    }
    bool IsName(uint32_t t) const { return toks_[t].kind == TK_WORD || toks_[t].kind == TK_QIDENT; }
    std::string NameText(uint32_t t) const;
    uint32_t Solid(uint32_t t, uint32_t end);
    uint32_t SolidBefore(uint32_t t, uint32_t stop);
    char CharAt(uint32_t t, size_t k, uint32_t end) const;
    std::string TextOf(uint32_t from, uint32_t end, size_t max) const;
    void Extend(uint32_t t, std::string_view more);
    uint32_t Append(TokKind k, size_t off, size_t len);
    void OnParen(uint32_t t);
    void Erase(uint32_t t);
    void EraseRange(uint32_t from, uint32_t to);
    uint32_t Insert(std::string_view text, uint32_t before);
    void MatchInserted(bool wrapsBalanced);
    void Rematch();
    void Fresh() {
        if (stale_)
            Rematch();
    }
    void ResetList();

    // The input.
    void OutsideChar(size_t& i);
    void Open(EscKind kind, size_t i);
    void Close(size_t& i, size_t closerLen);
    void AfterOuterJoin(size_t& i);
    void CloseWhereGroups(int atDepth);

    // The decider and its forms.
    void Translate(EscKind kind, const Span& s);
    void Unknown(const Span& s);
    void CallForm(const Span& s, uint32_t word);
    void EscapeForm(const Span& s, uint32_t word);
    void Literal(const Span& s, uint32_t word, size_t skip, std::string (*make)(std::string_view));
    void Function(const Span& s, uint32_t fn);
    bool Convert(const Span& s, uint32_t name);
    void OuterJoin(const Span& s, uint32_t oj);
    void RightJoin(const Span& s, uint32_t b, uint32_t right, uint32_t join, uint32_t on, bool onElsewhere);
    uint32_t VendorPrefixEnd(const Span& s, uint32_t b);
    uint32_t GroupEnd(const Span& s, uint32_t t, bool joinFree);
    std::vector<std::string> TableNames(uint32_t first, uint32_t last);
    void ReadRefs(const std::vector<uint32_t>& v, size_t& k, size_t limit, std::vector<ColumnRef>& refs) const;
    void ReadCondition(uint32_t first, uint32_t last, const std::vector<std::string>* left,
                       const std::vector<std::string>& right, Condition& c);
    void MarkCondition(uint32_t first, uint32_t& last, const std::vector<std::string>& left,
                       const std::vector<std::string>& right, Memo& memo);
    Memo Summarize(const Condition& c, size_t from, size_t to) const;
    void Mark(uint32_t after, uint32_t& last);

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

    std::vector<Tok> toks_;          // the list's tokens, erased ones too, by number
    std::string pool_;               // the text of tokens that are not the input's
    uint32_t head_ = kNil, tail_ = kNil;
    std::vector<uint32_t> opens_;    // "(" with no partner yet, erased ones too
    size_t liveOpens_ = 0;           // how many of them are not erased
    std::vector<Memo> memos_;
    std::vector<uint32_t> erasedParens_;   // by this translation, with a partner
    std::vector<uint32_t> erased_;   // by this translation, free once it is done
    std::vector<uint32_t> free_;     // erased tokens to take again
    std::vector<uint32_t> inserted_;       // parentheses inserted without a partner
    // The pairs above are not those of the text as it stands: an edit erased one of a pair
    // or enclosed parentheses that do not pair. They are found anew (Rematch) when a scan
    // next needs them, so that text never scanned again costs nothing more.
    bool stale_ = false;
    uint32_t joinSkip_ = kNil;       // a RIGHT OUTER JOIN rewrite's last ")", for its first token
    uint64_t steps_ = 0;             // tokens visited and characters copied
    const uint64_t budget_;          // the most steps_ may reach (kStepsPerChar)
};

// ----- The list

// Texts are numbered with 32 bits: past that, the translation runs out of memory.
void CheckSize(size_t n) {
    if (n >= kNil)
        throw std::bad_alloc();
}

uint32_t EscScanner::NewTok(TokKind k, size_t off, size_t len, bool pooled) {
    CheckSize(toks_.size() + 1);
    CheckSize(off + len);
    Tok t;
    t.off = static_cast<uint32_t>(off);
    t.len = static_cast<uint32_t>(len);
    t.kind = k;
    t.pooled = pooled;
    ++steps_;
    if (!free_.empty()) {
        uint32_t id = free_.back();
        free_.pop_back();
        toks_[id] = t;
        return id;
    }
    toks_.push_back(t);
    return static_cast<uint32_t>(toks_.size() - 1);
}

// Links t before `before`; kNil puts it at the tail.
void EscScanner::LinkBefore(uint32_t t, uint32_t before) {
    uint32_t p = before == kNil ? tail_ : toks_[before].prev;
    toks_[t].prev = p;
    toks_[t].next = before;
    (p == kNil ? head_ : toks_[p].next) = t;
    (before == kNil ? tail_ : toks_[before].prev) = t;
}

std::string EscScanner::NameText(uint32_t t) const {
    std::string_view v = Text(t);
    if (toks_[t].kind == TK_QIDENT && v.size() >= 2)
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// The first token from t on that is not blank, or end.
uint32_t EscScanner::Solid(uint32_t t, uint32_t end) {
    while (t != end && toks_[t].kind == TK_BLANK) {
        ++steps_;
        t = toks_[t].next;
    }
    return t;
}

// The last token before t that is not blank, or stop when only blanks lie between.
uint32_t EscScanner::SolidBefore(uint32_t t, uint32_t stop) {
    t = toks_[t].prev;
    while (t != stop && toks_[t].kind == TK_BLANK) {
        ++steps_;
        t = toks_[t].prev;
    }
    return t;
}

// The k-th character of the text from t on, or NUL at end.
char EscScanner::CharAt(uint32_t t, size_t k, uint32_t end) const {
    for (; t != end; t = toks_[t].next) {
        if (k < toks_[t].len)
            return Text(t)[k];
        k -= toks_[t].len;
    }
    return '\0';
}

// At most max characters of the text [from, end), for the log.
std::string EscScanner::TextOf(uint32_t from, uint32_t end, size_t max) const {
    std::string s;
    for (uint32_t t = from; t != end && s.size() < max; t = toks_[t].next)
        s.append(Text(t).substr(0, max - s.size()));
    return s;
}

// More text at the end of token t, which moves to the pool unless it is there already.
void EscScanner::Extend(uint32_t t, std::string_view more) {
    std::string add(more);   // more may be pool text
    Tok& k = toks_[t];
    steps_ += add.size();
    CheckSize(pool_.size() + k.len + add.size());
    if (!(k.pooled && k.off + k.len == pool_.size())) {
        std::string whole(Text(t));
        steps_ += whole.size();
        k.off = static_cast<uint32_t>(pool_.size());
        k.pooled = true;
        pool_.append(whole);
    }
    pool_.append(add);
    k.len += static_cast<uint32_t>(add.size());
}

// Appends a token of the input at the tail: a word after a word or a quoted run after one
// of the same quote continues the tail. Returns the new token, or kNil when the tail grew.
uint32_t EscScanner::Append(TokKind k, size_t off, size_t len) {
    if (tail_ != kNil && Joins(toks_[tail_].kind, k)) {
        Tok& t = toks_[tail_];
        ++steps_;
        if (!t.pooled && t.off + t.len == off)
            t.len += static_cast<uint32_t>(len);
        else
            Extend(tail_, in_.substr(off, len));
        return kNil;
    }
    uint32_t id = NewTok(k, off, len, false);
    LinkBefore(id, kNil);
    if (k == TK_PUNCT)
        OnParen(id);
    return id;
}

// Pairs an appended parenthesis: a ")" with the last "(" still open.
void EscScanner::OnParen(uint32_t t) {
    if (stale_)
        return;   // paired with the rest
    char c = First(t);
    if (c == '(') {
        opens_.push_back(t);
        ++liveOpens_;
    } else if (c == ')') {
        while (!opens_.empty() && toks_[opens_.back()].kind == TK_DEAD)
            opens_.pop_back();
        if (opens_.empty()) {
            if (!frames_.empty())
                frames_.back().stray = true;
            return;
        }
        uint32_t o = opens_.back();
        opens_.pop_back();
        toks_[o].match = t;
        toks_[t].match = o;
        --liveOpens_;
        if (!frames_.empty())
            frames_.back().low = std::min(frames_.back().low, liveOpens_);
    }
}

void EscScanner::Erase(uint32_t t) {
    Tok& k = toks_[t];
    if (k.kind == TK_PUNCT && (First(t) == '(' || First(t) == ')')) {
        if (k.match != kNil)
            erasedParens_.push_back(t);
        else if (First(t) == '(')
            --liveOpens_;   // its entry in opens_ is passed over
    }
    (k.prev == kNil ? head_ : toks_[k.prev].next) = k.next;
    (k.next == kNil ? tail_ : toks_[k.next].prev) = k.prev;
    // Only a parenthesis or the start of a rewritten join is named by another token or
    // record: any other is taken again once this translation is done.
    if (k.aux == kNil && !(k.kind == TK_PUNCT && (First(t) == '(' || First(t) == ')')))
        erased_.push_back(t);
    k.kind = TK_DEAD;
    ++steps_;
}

// Erases [from, to); kNil erases to the tail.
void EscScanner::EraseRange(uint32_t from, uint32_t to) {
    while (from != to) {
        uint32_t n = toks_[from].next;
        Erase(from);
        from = n;
    }
}

// Inserts text before `before` (kNil: at the tail) as tokens, and returns the first (kNil
// when text is empty). A parenthesis pairs with its partner in the same text; one without
// waits for MatchInserted.
uint32_t EscScanner::Insert(std::string_view text, uint32_t before) {
    size_t base = pool_.size();
    CheckSize(base + text.size());
    pool_.append(text);
    uint32_t first = kNil;
    std::vector<uint32_t> open;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        size_t e = i + 1;
        TokKind k = TK_PUNCT;
        if (c == '\'' || c == '"') {
            e = QuotedEnd(text, i);
            k = c == '"' ? TK_QIDENT : TK_STRING;
        } else if (IsSpace(c) || IsIdent(c)) {
            bool blank = IsSpace(c);
            while (e < text.size() && (blank ? IsSpace(text[e]) : IsIdent(text[e])))
                ++e;
            k = blank ? TK_BLANK : TK_WORD;
        }
        uint32_t id = NewTok(k, base + i, e - i, true);
        LinkBefore(id, before);
        if (first == kNil)
            first = id;
        if (c == '(') {
            open.push_back(id);
        } else if (c == ')' && !open.empty()) {
            toks_[id].match = open.back();
            toks_[open.back()].match = id;
            open.pop_back();
        } else if (c == ')') {
            inserted_.push_back(id);
        }
        i = e;
    }
    inserted_.insert(inserted_.end(), open.begin(), open.end());
    return first;
}

// Pairs the parentheses inserted without a partner, in the order they were inserted (the
// order of the text); the pairs must enclose a text whose own parentheses pair, or the
// list is paired anew.
void EscScanner::MatchInserted(bool wrapsBalanced) {
    std::vector<uint32_t> open;
    bool ok = true;
    for (uint32_t t : inserted_) {
        if (First(t) == '(') {
            open.push_back(t);
        } else if (open.empty()) {
            ok = false;
        } else {
            toks_[t].match = open.back();
            toks_[open.back()].match = t;
            open.pop_back();
        }
    }
    if (!open.empty() || (!inserted_.empty() && !wrapsBalanced) || !ok)
        stale_ = true;
    inserted_.clear();
}

// Pairs every parenthesis of the list anew, and the open escapes' counts with them.
void EscScanner::Rematch() {
    opens_.clear();
    liveOpens_ = 0;
    size_t fi = 0;
    for (uint32_t t = head_; t != kNil; t = toks_[t].next) {
        ++steps_;
        if (fi < frames_.size() && frames_[fi].opener == t) {
            frames_[fi].opensBefore = frames_[fi].low = liveOpens_;
            frames_[fi].stray = false;
            ++fi;
        }
        if (toks_[t].kind != TK_PUNCT)
            continue;
        char c = First(t);
        if (c != '(' && c != ')')
            continue;
        toks_[t].match = kNil;
        if (c == '(') {
            opens_.push_back(t);
            ++liveOpens_;
        } else if (opens_.empty()) {
            if (fi > 0)
                frames_[fi - 1].stray = true;
        } else {
            toks_[t].match = opens_.back();
            toks_[opens_.back()].match = t;
            opens_.pop_back();
            --liveOpens_;
            if (fi > 0)
                frames_[fi - 1].low = std::min(frames_[fi - 1].low, liveOpens_);
        }
    }
    stale_ = false;
}

void EscScanner::ResetList() {
    stale_ = false;
    free_.clear();
    erased_.clear();
    toks_.clear();
    pool_.clear();
    opens_.clear();
    memos_.clear();
    liveOpens_ = 0;
    head_ = tail_ = kNil;
}

// ----- The input

void EscScanner::Run() {
    size_t i = 0;
    while (i < in_.size()) {
        char c = in_[i];
        if (c == '\'' || c == '"') {
            // Quotes are tracked inside escapes too: a brace in a literal is text.
            size_t e = QuotedEnd(in_, i);
            if (frames_.empty())
                out_.append(in_.substr(i, e - i));
            else
                Append(c == '"' ? TK_QIDENT : TK_STRING, i, e - i);
            i = e;
            continue;
        }
        if (in_.compare(i, 4, "--(*") == 0) {
            Open(ESC_LONG, i);
            i += 4;
            continue;
        }
        if (size_t e = frames_.empty() ? ut_SqlCommentEnd(in_, i) : i; e > i) {
            // A comment goes as written: its quotes, markers and braces are none.
            out_.append(in_.substr(i, e - i));
            i = e;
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
        if (frames_.empty()) {
            OutsideChar(i);
            continue;
        }
        size_t e = i + 1;
        TokKind k = TK_PUNCT;
        if (IsSpace(c) || IsIdent(c)) {
            bool blank = IsSpace(c);
            while (e < in_.size() && (blank ? IsSpace(in_[e]) : IsIdent(in_[e])))
                ++e;
            k = blank ? TK_BLANK : TK_WORD;
        }
        Append(k, i, e - i);
        i = e;
    }

    if (!frames_.empty()) {
        // An escape without its end: the text from its opener goes on as written.
        std::string_view tail = in_.substr(frames_.front().start);
        flags_ = frames_.front().flagsBefore;
        frames_.clear();
        ResetList();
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

// Opens an escape at in_[i]: its opener's tokens go on the list.
void EscScanner::Open(EscKind kind, size_t i) {
    if (toks_.capacity() == 0)   // address space, until used: growing would copy it all
        toks_.reserve(std::min<size_t>(2 * (in_.size() - i), size_t{1} << 26) + 16);
    Frame f{};
    f.kind = kind;
    f.start = i;
    f.flagsBefore = flags_;
    f.left = tail_;
    f.opensBefore = f.low = liveOpens_;
    frames_.push_back(f);
    size_t n = kind == ESC_LONG ? 4 : 1;
    for (size_t k = 0; k < n; ++k) {
        uint32_t t = Append(TK_PUNCT, i + k, 1);
        if (k == 0)
            frames_.back().opener = t;
    }
}

// Closes the innermost escape at in_[i] and translates it in the list. The outermost
// escape's translation is then written out.
void EscScanner::Close(size_t& i, size_t closerLen) {
    // Checked once a level: one level's work is at most linear in the text.
    if (steps_ > budget_)
        throw OverBudget{};
    Span s{};
    s.closeParen = kNil;
    for (size_t k = 0; k < closerLen; ++k) {
        uint32_t t = Append(TK_PUNCT, i + k, 1);
        if (k == 0)
            s.end = t;
        if (in_[i + k] == ')')
            s.closeParen = t;
    }
    i += closerLen;
    Frame f = frames_.back();
    frames_.pop_back();
    if (!frames_.empty()) {
        frames_.back().low = std::min(frames_.back().low, f.low);
        frames_.back().stray = frames_.back().stray || f.stray;
    }
    s.left = f.left;
    s.opener = f.opener;
    s.body = f.opener;
    for (size_t k = f.kind == ESC_LONG ? 4 : 1; k > 0; --k)
        s.body = Next(s.body);
    s.balanced = !stale_ && !f.stray && f.low >= f.opensBefore && liveOpens_ == f.opensBefore &&
                 (f.kind == ESC_BRACE || toks_[Next(Next(f.opener))].match == s.closeParen);

    joinSkip_ = kNil;
    Translate(f.kind, s);
    for (uint32_t t : erasedParens_)
        if (toks_[toks_[t].match].kind != TK_DEAD)
            stale_ = true;   // its partner stays, and may pair otherwise now
    erasedParens_.clear();
    free_.insert(free_.end(), erased_.begin(), erased_.end());
    erased_.clear();
    if (!inserted_.empty())
        MatchInserted(false);

    // The translation's first token may run into the token before it.
    uint32_t first = f.left == kNil ? head_ : Next(f.left);
    if (f.left != kNil && first != kNil && Joins(toks_[f.left].kind, toks_[first].kind)) {
        Extend(f.left, Text(first));
        Erase(first);
        first = f.left;
    }
    if (joinSkip_ != kNil && first != kNil && first != joinSkip_ && !Is(first, '(') && !Is(first, ')'))
        toks_[first].aux = joinSkip_;

    if (!frames_.empty())
        return;
    size_t at = out_.size();
    for (uint32_t t = head_; t != kNil; t = Next(t)) {
        out_.append(Text(t));
        steps_ += toks_[t].len;
    }
    ResetList();
    if (!block_)
        params_ += CountMarkers(std::string_view(out_).substr(at), false);
    if (ojOpen_ && !ojMetWhere_)
        AfterOuterJoin(i);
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

// ----- The decider

// Translates the escape s: the form is read from the first words of its body, then the
// list is edited in place. Flags and the join state change as the form says; an escape left
// as written is not touched.
void EscScanner::Translate(EscKind kind, const Span& s) {
    const uint32_t end = s.end;
    uint32_t b = Solid(s.body, end);
    if (kind == ESC_LONG && b != end && toks_[b].kind == TK_WORD && StartsNoCase(Text(b), "vendor")) {
        // vendor(Microsoft), product(ODBC) before the escape proper
        uint32_t after = VendorPrefixEnd(s, b);
        b = after == kNil ? end : Solid(after, end);
    }
    if (b == end)
        return Unknown(s);
    auto at = [&](size_t k) { return Lower(CharAt(b, k, end)); };
    auto sepAt = [&](size_t k) { return IsSpace(at(k)) || at(k) == '\''; };
    switch (at(0)) {
    case '?': {
        // {? = call p(...)}: the return value's marker goes; the call remains.
        uint32_t eq = Solid(Next(b), end);
        if (!Is(eq, '=') || eq == end)
            break;
        uint32_t call = Solid(Next(eq), end);
        if (call == end || !IsWord(call, "call"))
            break;
        flags_ |= SQLT_RETURN_VALUE | SQLT_PROC_CALL;
        return CallForm(s, call);
    }
    case 'c':
        if (IsWord(b, "call")) {
            flags_ |= SQLT_PROC_CALL;
            return CallForm(s, b);
        }
        break;
    case 'd':
        if (sepAt(1))
            return Literal(s, b, 1, DateLiteral);
        if (at(1) == 't' && sepAt(2))
            return Literal(s, b, 2, TimestampLiteral);
        break;
    case 't':
        if (sepAt(1))
            return Literal(s, b, 1, TimeLiteral);
        if (at(1) == 's' && sepAt(2))
            return Literal(s, b, 2, TimestampLiteral);
        break;
    case 'f':
        if (at(1) == 'n' && IsSpace(at(2)))
            return Function(s, b);
        break;
    case 'o':
        if (at(1) == 'j' && IsSpace(at(2)))
            return OuterJoin(s, b);
        break;
    case 'e':
        // {escape 'c'}: the escape character of the LIKE before it.
        if (IsWord(b, "escape"))
            return EscapeForm(s, b);
        break;
    default:
        break;
    }
    Unknown(s);
}

// An escape this translator does not know reaches the server as written, so that the
// server reports it.
void EscScanner::Unknown(const Span& s) {
    std::string body = TextOf(s.body, s.end, kLogMax);
    LOG_MSG(LOG_WARNING, "unknown escape sequence %.*s", LogLen(body), body.data());
}

// CALL and what follows the word call, its leading blanks dropped.
void EscScanner::CallForm(const Span& s, uint32_t word) {
    uint32_t rest = Solid(Next(word), s.end);
    EraseRange(s.opener, rest);
    Insert("CALL ", rest);
    EraseRange(s.end, kNil);
}

// ESCAPE and what follows the word escape, its edge blanks dropped.
void EscScanner::EscapeForm(const Span& s, uint32_t word) {
    uint32_t rest = Solid(Next(word), s.end);
    EraseRange(s.opener, rest);
    if (rest != s.end)
        EraseRange(Next(SolidBefore(s.end, rest)), s.end);
    Insert("ESCAPE ", rest);
    EraseRange(s.end, kNil);
}

// A date, time or timestamp literal: the text after the keyword's skip letters. The
// reading stops at the first character no literal holds, so only that much is copied.
void EscScanner::Literal(const Span& s, uint32_t word, size_t skip, std::string (*make)(std::string_view)) {
    std::string text;
    for (uint32_t t = word; t != s.end; t = Next(t)) {
        std::string_view v = Text(t).substr(std::min<size_t>(skip, toks_[t].len));
        skip -= std::min<size_t>(skip, toks_[t].len);
        size_t n = 0;
        while (n < v.size() && (IsDigit(v[n]) || IsSpace(v[n]) || std::string_view("'-/:.").find(v[n]) != std::string_view::npos))
            ++n;
        text.append(v.substr(0, n));
        steps_ += n;
        if (n < v.size())
            break;
    }
    std::string literal = make(text);
    EraseRange(s.opener, kNil);
    Insert(literal, kNil);
}

// fn name(arguments): the server's name with the arguments as written, CONVERT's value in
// the server's form, or an unknown name as written after a blank.
void EscScanner::Function(const Span& s, uint32_t fn) {
    uint32_t n = Solid(Next(fn), s.end);
    std::string_view name = n != s.end && toks_[n].kind == TK_WORD ? Text(n) : std::string_view();
    if (CompareNoCase(name, "convert") == 0 && Convert(s, n))
        return;
    if (const char* server = name.empty() ? nullptr : db_EscLookup(db_EscFnTable, name.data(), name.size())) {
        std::string_view form(server);
        size_t pct = form.find('%');
        uint32_t rest = Next(n);
        EraseRange(s.opener, rest);
        std::string head = " " + std::string(form.substr(0, pct));
        if (pct == std::string_view::npos) {   // no arguments: those written go
            EraseRange(rest, kNil);
            Insert(head, kNil);
            MatchInserted(true);
            return;
        }
        Insert(head, rest);
        EraseRange(s.end, kNil);
        Insert(form.substr(pct + 1), kNil);
        MatchInserted(s.balanced);
        return;
    }
    LOG_MSG(LOG_WARNING, "unknown escape function %.*s called", LogLen(name), name.data());
    EraseRange(s.opener, n);
    Insert(" ", n);
    EraseRange(s.end, kNil);
}

// fn convert(value, SQL_type): the value is everything before the last comma of the top
// level of the argument list. False when the arguments are not of that shape.
bool EscScanner::Convert(const Span& s, uint32_t name) {
    Fresh();
    uint32_t first = Solid(Next(name), s.end);
    uint32_t last = SolidBefore(s.end, name);
    if (first == s.end || last == name || !Is(first, '(') || !Is(last, ')'))
        return false;
    uint32_t comma = kNil;
    int depth = 0;
    for (uint32_t t = Next(first); t != last; t = Next(t)) {
        ++steps_;
        if (toks_[t].kind != TK_PUNCT)
            continue;
        char c = First(t);
        uint32_t m = toks_[t].match;
        if (c == '(' && m != kNil && m != last && m != s.closeParen && depth >= 0)
            t = m;   // a group, deeper than the top level all through
        else if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        else if (c == ',' && depth == 0)
            comma = t;
    }
    if (comma == kNil)
        return false;
    uint32_t typeFirst = Solid(Next(comma), last);
    uint32_t typeLast = SolidBefore(last, comma);
    const char* server = nullptr;
    if (typeFirst != last && typeFirst == typeLast) {
        std::string_view type = Text(typeFirst);
        server = db_EscLookup(db_EscConvertTable, type.data(), type.size());
    }
    bool pairs = toks_[first].match == last;
    uint32_t value = Solid(Next(first), comma);
    uint32_t afterValue = value == comma ? comma : Next(SolidBefore(comma, first));
    EraseRange(s.opener, value);
    if (server == nullptr) {
        EraseRange(afterValue, kNil);
        return true;
    }
    std::string_view form(server);
    size_t pct = form.find('%');
    Insert(form.substr(0, pct), value);
    EraseRange(afterValue, kNil);
    Insert(form.substr(pct + 1), kNil);
    MatchInserted(pairs);
    return true;
}

// The last token of t's group: t is "(" and the group's ")" is in the body. With joinFree,
// also the last ")" of a rewritten join that starts at t. kNil when there is neither. A
// scan for a word at depth 0 passes over it only at depth 0 or deeper, where nothing in it
// is at depth 0.
uint32_t EscScanner::GroupEnd(const Span& s, uint32_t t, bool joinFree) {
    const Tok& k = toks_[t];
    if (k.kind == TK_PUNCT && First(t) == '(' && k.match != kNil && k.match != s.closeParen)
        return k.match;
    if (joinFree && k.aux != kNil && !Is(t, '(') && !Is(t, ')') && toks_[k.aux].kind != TK_DEAD)
        return k.aux;
    return kNil;
}

// oj table-reference ... JOIN ...: LEFT OUTER and INNER joins are the server's own syntax;
// A RIGHT OUTER JOIN B ON condition becomes A, B WHERE ( condition ) with A's columns
// marked; anything else is handed on for the server to judge.
void EscScanner::OuterJoin(const Span& s, uint32_t oj) {
    Fresh();
    const uint32_t end = s.end;
    const uint32_t b = Solid(Next(oj), end);
    // The first JOIN of the top level, how many tokens stand before it (up to 3), and the
    // two before it (kNil where a group was passed over).
    uint32_t join = kNil, p0 = kNil, p1 = kNil;
    int before = 0, depth = 0;
    bool onElsewhere = false;   // an ON of the top level other than the one after the JOIN
    for (uint32_t t = b; t != end; t = Next(t)) {
        ++steps_;
        if (toks_[t].kind == TK_BLANK)
            continue;
        if (depth == 0 && IsWord(t, "JOIN")) {
            join = t;
            break;
        }
        onElsewhere = onElsewhere || (depth == 0 && IsWord(t, "ON"));
        before = std::min(before + 1, 3);
        p1 = p0;
        p0 = t;
        if (uint32_t g = depth >= 0 ? GroupEnd(s, t, true) : kNil; g != kNil) {
            t = g;
            before = std::min(before + 1, 3);
            p1 = kNil;
            p0 = g;
        } else if (Is(t, '(')) {
            ++depth;
        } else if (Is(t, ')')) {
            --depth;
        }
    }
    bool right = join != kNil && before >= 2 && IsWord(p0, "OUTER") && IsWord(p1, "RIGHT");
    uint32_t on = kNil;
    if (right) {
        depth = 0;
        for (uint32_t t = Next(join); t != end; t = Next(t)) {
            ++steps_;
            if (toks_[t].kind == TK_BLANK)
                continue;
            if (depth == 0 && IsWord(t, "JOIN")) {   // a chain of joins: not rewritten
                right = false;
                break;
            }
            if (depth == 0 && IsWord(t, "ON")) {
                onElsewhere = onElsewhere || on != kNil;
                on = on == kNil ? t : on;
            }
            if (uint32_t g = depth >= 0 ? GroupEnd(s, t, true) : kNil; g != kNil)
                t = g;
            else if (Is(t, '('))
                ++depth;
            else if (Is(t, ')'))
                --depth;
        }
    }
    if (!right || before < 3 || on == kNil || Solid(Next(join), end) == on || Solid(Next(on), end) == end) {
        bool known = join != kNil && before >= 2 &&
                     ((IsWord(p0, "OUTER") && IsWord(p1, "LEFT")) || IsWord(p0, "INNER"));
        if (!known) {
            std::string text = TextOf(b, end, kLogMax);
            LOG_MSG(LOG_WARNING, "unknown escape sequence oj %.*s", LogLen(text), text.data());
        }
        EraseRange(s.opener, b);
        EraseRange(end, kNil);
        return;
    }
    RightJoin(s, b, p1, join, on, onElsewhere);
}

// A RIGHT OUTER JOIN B ON condition, b its first token: A, B WHERE ( condition ) with the
// outer-join marker after A's columns in the condition (AND ( after an earlier rewrite).
void EscScanner::RightJoin(const Span& s, uint32_t b, uint32_t right, uint32_t join, uint32_t on, bool onElsewhere) {
    uint32_t leftLast = SolidBefore(right, b);
    uint32_t rightFirst = Solid(Next(join), on), rightLast = SolidBefore(on, join);
    uint32_t condFirst = Solid(Next(on), s.end), condLast = SolidBefore(s.end, on);
    std::vector<std::string> leftNames = TableNames(b, leftLast);
    std::vector<std::string> rightNames = TableNames(rightFirst, rightLast);
    Memo memo;
    MarkCondition(condFirst, condLast, leftNames, rightNames, memo);

    EraseRange(s.opener, b);
    EraseRange(Next(leftLast), rightFirst);
    Insert(", ", rightFirst);
    EraseRange(Next(rightLast), condFirst);
    Insert(ojOpen_ ? " AND ( " : " WHERE ( ", condFirst);
    EraseRange(Next(condLast), kNil);
    Insert(" ) ", kNil);
    uint32_t open = inserted_.size() == 2 ? inserted_[0] : kNil;
    uint32_t close = inserted_.size() == 2 ? inserted_[1] : kNil;
    MatchInserted(s.balanced);
    ojOpen_ = true;
    ojMetWhere_ = false;
    if (!s.balanced || open == kNil)
        return;
    // What enclosing joins may pass over: the condition group, and (unless an ON of the
    // top level stands elsewhere in it) all of the text after its first token.
    memo.close = close;
    toks_[open].aux = static_cast<uint32_t>(memos_.size());
    memos_.push_back(std::move(memo));
    if (!onElsewhere)
        joinSkip_ = close;
}

// The long form's vendor(...), product(...) prefix from b: the token after it, or kNil when
// it is malformed or the body ends inside it.
uint32_t EscScanner::VendorPrefixEnd(const Span& s, uint32_t b) {
    Fresh();
    auto group = [&](uint32_t& t, std::string_view word) {
        if (t == s.end || !IsWord(t, word))
            return false;
        uint32_t open = Solid(Next(t), s.end);
        if (open == s.end || !Is(open, '('))
            return false;
        uint32_t close = GroupEnd(s, open, false);
        if (close == kNil)
            return false;
        t = close;
        return true;
    };
    uint32_t t = b;
    if (!group(t, "vendor"))
        return kNil;
    uint32_t comma = Solid(Next(t), s.end);
    if (comma == s.end || !Is(comma, ','))
        return kNil;
    t = Solid(Next(comma), s.end);
    if (!group(t, "product"))
        return kNil;
    return Next(t);
}

// The names under which a table reference's columns may be qualified: its correlation
// name, and its table name with and without the schema. The reference is [first, last].
std::vector<std::string> EscScanner::TableNames(uint32_t first, uint32_t last) {
    std::vector<std::string> names, parts;
    uint32_t chainLast = kNil;
    if (IsName(first)) {
        parts.push_back(NameText(first));
        chainLast = first;
        while (chainLast != last) {
            uint32_t dot = Solid(Next(chainLast), last);
            if (dot == last || !Is(dot, '.'))
                break;
            uint32_t name = Solid(Next(dot), last);
            if (!IsName(name))
                break;
            parts.push_back(NameText(name));
            chainLast = name;
        }
        std::string full;
        for (size_t i = 0; i < parts.size(); ++i)
            full += (i ? "." : "") + parts[i];
        names.push_back(full);
        names.push_back(parts.back());
    }
    // A correlation name is the last name, with or without AS, after the table or after a
    // parenthesised derived table.
    if (chainLast != last && IsName(last) && !IsWord(last, "AS"))
        names.push_back(NameText(last));
    return names;
}

// The column references among the tokens v[k, limit): dotted names that are not function
// calls, keywords or numbers. k ends after the last one read; a reference that begins
// before limit is read whole, and whether a "(" follows it is known once v holds the token
// after it.
void EscScanner::ReadRefs(const std::vector<uint32_t>& v, size_t& k, size_t limit,
                          std::vector<ColumnRef>& refs) const {
    while (k < limit) {
        if (!IsName(v[k]) || IsDigit(First(v[k]))) {
            ++k;
            continue;
        }
        ColumnRef r{k, k + 1, {NameText(v[k])}};
        while (r.end + 1 < v.size() && Is(v[r.end], '.') && IsName(v[r.end + 1])) {
            r.parts.push_back(NameText(v[r.end + 1]));
            r.end += 2;
        }
        bool call = r.end < v.size() && Is(v[r.end], '(');
        bool keyword = r.parts.size() == 1 && toks_[v[k]].kind == TK_WORD && IsConditionKeyword(Text(v[k]));
        k = r.end;
        if (!call && !keyword)
            refs.push_back(std::move(r));
    }
}

// The outer-join marker " (+)" after token `after`; last follows it when it was last.
void EscScanner::Mark(uint32_t after, uint32_t& last) {
    uint32_t next = Next(after);
    Insert(" (+)", next);
    if (after == last)
        last = next == kNil ? tail_ : toks_[next].prev;
}

// Reads the condition [first, last] of A RIGHT OUTER JOIN B into c, with the comparisons
// it splits into at AND / OR of the top level. A rewritten join's group is passed over
// where nothing in it can be marked: with left (A's names), when none of its columns A
// qualifies; without, when it holds no column at all, or when it stands after the operator
// of a comparison that has a column to mark before it.
void EscScanner::ReadCondition(uint32_t first, uint32_t last, const std::vector<std::string>* left,
                               const std::vector<std::string>& right, Condition& c) {
    constexpr size_t kNone = SIZE_MAX;
    c = Condition{};
    std::vector<size_t> open;   // entered groups not yet closed, by their index in c.entered
    size_t read = 0, begin = 0, op = kNone;
    bool before = false;        // the comparison has a column to mark before its operator
    auto operatorAt = [&](size_t k) {
        op = k;
        size_t r = c.refs.size();
        ReadRefs(c.v, read, op, c.refs);
        for (; r < c.refs.size(); ++r)
            before = before || (c.refs[r].begin >= begin && !QualifiedBy(c.refs[r].parts, right));
    };
    int d = 0;
    for (uint32_t t = first;; t = Next(t)) {
        ++steps_;
        if (toks_[t].kind == TK_BLANK) {
            if (t == last)
                break;
            continue;
        }
        c.v.push_back(t);
        c.depth.push_back(d);
        if (d == 0 && (IsWord(t, "AND") || IsWord(t, "OR"))) {
            c.parts.push_back({begin, c.v.size() - 1, op == kNone ? c.v.size() - 1 : op});
            begin = c.v.size();
            op = kNone;
            before = false;
        } else if (op == kNone && toks_[t].kind == TK_PUNCT && IsCompare(First(t))) {
            operatorAt(c.v.size() - 1);
        }
        if (!open.empty() && t == memos_[c.entered[open.back()].memo].close) {
            c.entered[open.back()].close = c.v.size() - 1;
            open.pop_back();
        }
        bool passed = false;   // over a group: the depth stays
        if (Is(t, '(') && toks_[t].aux != kNil && toks_[t].match == memos_[toks_[t].aux].close) {
            const Memo& inner = memos_[toks_[t].aux];
            bool pass = false;
            if (left != nullptr) {
                pass = !inner.unknown;
                for (size_t q = 0; q < inner.quals.size() && pass; ++q)
                    pass = !NameIn(inner.quals[q], *left);
            } else {
                pass = d >= 0 && ((op != kNone && before) || inner.refs == 0);
            }
            if (pass) {
                t = inner.close;
                c.v.push_back(t);
                c.depth.push_back(d + 1);
                passed = true;
                if (left == nullptr && op == kNone && inner.compare)
                    operatorAt(c.v.size() - 1);
            } else {
                open.push_back(c.entered.size());
                c.entered.push_back({toks_[t].aux, c.v.size() - 1, kNone});
            }
        }
        if (!passed)
            d += Is(t, '(') ? 1 : Is(t, ')') ? -1 : 0;
        if (t == last)
            break;
    }
    c.parts.push_back({begin, c.v.size(), op == kNone ? c.v.size() : op});
    ReadRefs(c.v, read, c.v.size(), c.refs);
    c.marked.assign(c.refs.size(), false);
    for (size_t g = c.entered.size(); g-- > 0;) {
        if (c.entered[g].close == kNone) {   // its ")" lies beyond the condition
            toks_[c.v[c.entered[g].open]].aux = kNil;
            c.entered.erase(c.entered.begin() + static_cast<std::ptrdiff_t>(g));
        }
    }
}

// The qualifiers, references and comparisons of the condition's tokens [from, to) once
// marked, those of the groups passed over included.
Memo EscScanner::Summarize(const Condition& c, size_t from, size_t to) const {
    Memo m;
    for (size_t k = from; k < to; ++k) {
        uint32_t t = c.v[k];
        if (toks_[t].kind == TK_PUNCT && IsCompare(First(t)))
            m.compare = true;
        if (Is(t, '(') && toks_[t].aux != kNil && k + 1 < to && c.v[k + 1] == memos_[toks_[t].aux].close &&
            toks_[t].match == c.v[k + 1]) {
            const Memo& inner = memos_[toks_[t].aux];
            for (const auto& q : inner.quals)
                AddQual(m, q);
            m.unknown = m.unknown || inner.unknown;
            m.refs += inner.refs;
            m.compare = m.compare || inner.compare;
        }
    }
    auto r = std::lower_bound(c.refs.begin(), c.refs.end(), from,
                              [](const ColumnRef& ref, size_t k) { return ref.begin < k; });
    for (; r != c.refs.end() && r->begin < to; ++r) {
        if (c.marked[static_cast<size_t>(r - c.refs.begin())])
            continue;
        ++m.refs;
        if (r->parts.size() >= 2) {
            AddQual(m, Qualifier(r->parts));
            AddQual(m, r->parts[r->parts.size() - 2]);
        }
    }
    return m;
}

// Marks the columns of A in the condition [first, last] of A RIGHT OUTER JOIN B: those
// qualified by A's names; when none is, in each comparison the columns before the operator,
// else those after it, leaving out those B qualifies. memo gets what the condition holds
// once marked; the groups of rewritten joins read through get theirs anew.
void EscScanner::MarkCondition(uint32_t first, uint32_t& last, const std::vector<std::string>& left,
                               const std::vector<std::string>& right, Memo& memo) {
    Condition c;
    ReadCondition(first, last, &left, right, c);
    bool any = false;
    for (size_t r = 0; r < c.refs.size(); ++r)
        if (QualifiedBy(c.refs[r].parts, left))
            c.marked[r] = any = true;
    if (!any) {
        ReadCondition(first, last, nullptr, right, c);
        size_t r0 = 0;
        for (const Condition::Part& p : c.parts) {
            while (r0 < c.refs.size() && c.refs[r0].begin < p.begin)
                ++r0;   // begins at an AND / OR: in no comparison
            bool anyBefore = false;
            size_t r1 = r0;
            for (; r1 < c.refs.size() && c.refs[r1].begin < p.end; ++r1)
                anyBefore = anyBefore || (c.refs[r1].begin < p.op && !QualifiedBy(c.refs[r1].parts, right));
            for (size_t r = r0; r < r1; ++r)
                c.marked[r] = !QualifiedBy(c.refs[r].parts, right) && (c.refs[r].begin < p.op) == anyBefore;
            r0 = r1;
        }
    }
    for (size_t r = 0; r < c.refs.size(); ++r)
        if (c.marked[r])
            Mark(c.v[c.refs[r].end - 1], last);
    for (const Condition::Group& g : c.entered) {
        uint32_t close = memos_[g.memo].close;
        memos_[g.memo] = Summarize(c, g.open + 1, g.close);
        memos_[g.memo].close = close;
    }
    memo = Summarize(c, 0, c.v.size());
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

bool IsWordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool StartsWithWord(std::string_view s, std::string_view word) {
    return StartsNoCase(s, word) && (s.size() == word.size() || !IsWordChar(s[word.size()]));
}

// The text from the statement's verb on, for a text that begins WITH: the first SELECT,
// INSERT, UPDATE or DELETE outside the parentheses of its common table expressions (quoted
// runs and comments skipped); empty when there is none.
std::string_view VerbAfterWith(std::string_view s) {
    int depth = 0;
    size_t i = 4;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            size_t end = s.find(close, i + 1);
            i = end == std::string_view::npos ? s.size() : end + 1;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            size_t end = s.find('\n', i);
            i = end == std::string_view::npos ? s.size() : end + 1;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            --depth;
            ++i;
        } else if (IsWordChar(c)) {
            size_t end = i;
            while (end < s.size() && IsWordChar(s[end]))
                ++end;
            std::string_view word = s.substr(i, end - i);
            if (depth == 0 && !IsWordChar(s[i - 1]))
                for (std::string_view verb : {"SELECT", "INSERT", "UPDATE", "DELETE"})
                    if (word.size() == verb.size() && StartsNoCase(word, verb))
                        return s.substr(i);
            i = end;
        } else {
            ++i;
        }
    }
    return {};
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
    try {
        scan.Run();
    } catch (const OverBudget&) {
        tLastSteps = scan.Steps();
        LOG_MSG(LOG_WARNING, "escape translation stopped past its work budget; the text goes as written: %.*s",
                LogLen(in), in.data());
        return ut_SqlTextCopy(rec, text);
    }
    tLastSteps = scan.Steps();
    if (!Finish(rec, scan.Out()))
        return ERR_MEMORY_ALLOCATION_FAILURE;
    rec->flags = scan.Flags();
    rec->paramCount = scan.Params();
    return ut_SqlTextClassify(rec);
}

uint64_t ut_SqlTextLastSteps() { return tLastSteps; }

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
    // The verb past comments and opening parentheses, as the server finds it.
    std::string_view verb = ut_SqlFromVerb(rec->translated);
    if (StartsWithWord(verb, "WITH"))
        verb = VerbAfterWith(verb);
    if (StartsNoCase(verb, "SELECT"))
        rec->kind = SQLT_KIND_SELECT;
    else if (StartsNoCase(verb, "INSERT") || StartsNoCase(verb, "DELETE") || StartsNoCase(verb, "UPDATE"))
        rec->kind = SQLT_KIND_DML;
    else
        rec->kind = SQLT_KIND_OTHER;
    return 0;
}
