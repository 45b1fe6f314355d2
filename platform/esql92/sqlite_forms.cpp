// Forms of the server's SQL that SQLite has no syntax for, written as SQL that SQLite has
// before the translation reads the statement (translate calls serverForms first):
// - quantified comparisons, x op ANY | SOME | ALL (query), with SQL-92's three-valued answer;
// - LIKE, which SQLite runs case-blind on every column, by the collation of its operand;
// - the outer-join marker (+) in a WHERE condition between two tables of a FROM list (the
//   agent writes {oj A RIGHT OUTER JOIN B ON ...} so), as the join it marks;
// - CONVERT(v USING name) and TRANSLATE(v USING name), whose names the server's one code set
//   (UTF-8) decides;
// - CREATE VIEW ... WITH [CASCADED | LOCAL] CHECK OPTION, kept as a mark in the view's text;
// - CREATE INDEX ix ON PUB.t (...), whose schema SQLite takes on the index's name only.
// A text without any of these forms is never copied.
// Also the functions of the ODBC escapes and of Progress's SQL that SQLite lacks and the
// other sources do not keep (registerFormFunctions): TRUNCATE, TRANSLATE of three arguments,
// LOG10 exact on powers of ten, the text {fn CONVERT} gives a text type, LIKE by collation and
// the check of TIMESTAMP WITH TIME ZONE.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

namespace {

bool punct(std::string_view sql, const Token& t, const char* p) {
    return t.kind == Token::Punct && t.len == std::strlen(p) && sql.compare(t.pos, t.len, p) == 0;
}

bool comparisonOperator(std::string_view sql, const Token& t) {
    for (const char* op : {"=", "<>", "!=", "<", "<=", ">", ">="})
        if (punct(sql, t, op))
            return true;
    return false;
}

std::vector<int> pairs(std::string_view sql, const std::vector<Token>& t) {
    std::vector<int> match(t.size(), -1), open;
    for (size_t i = 0; i < t.size(); ++i) {
        if (punct(sql, t[i], "(")) {
            open.push_back(static_cast<int>(i));
        } else if (punct(sql, t[i], ")") && !open.empty()) {
            match[i] = open.back();
            match[static_cast<size_t>(open.back())] = static_cast<int>(i);
            open.pop_back();
        }
    }
    return match;
}

size_t endOf(const Token& t) { return t.pos + t.len; }

std::string upperText(std::string_view s) {
    std::string w(s);
    for (char& c : w)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return w;
}

std::string textOf(std::string_view sql, const std::vector<Token>& t, size_t b, size_t e) {
    return b > e ? std::string() : std::string(sql.substr(t[b].pos, endOf(t[e]) - t[b].pos));
}

// Words that end a comparison's left operand, read backwards from its operator.
bool operandBoundary(std::string_view sql, const Token& t) {
    static const char* const words[] = {"AND", "OR", "NOT", "WHERE", "HAVING", "ON", "WHEN", "THEN", "ELSE",
                                        "SELECT", "BETWEEN", "IS", "IN", "LIKE", "ESCAPE", "EXISTS", "DISTINCT",
                                        "ALL", "FROM", "BY", "SET", "VALUES", "AS", "CASE", "RETURN"};
    if (t.kind == Token::Ident) {
        for (const char* w : words)
            if (isWord(sql, t, w))
                return true;
        return false;
    }
    if (t.kind != Token::Punct)
        return false;
    return punct(sql, t, "(") || punct(sql, t, ",") || punct(sql, t, ";") || comparisonOperator(sql, t);
}

// The first token of the left operand of the comparison whose operator is token op, or op
// when there is none. A group, and a CASE up to its END, is passed over whole.
size_t leftOperandStart(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match, size_t op) {
    size_t start = op;
    for (size_t j = op; j-- > 0;) {
        if (punct(sql, t[j], ")") && match[j] >= 0) {
            j = static_cast<size_t>(match[j]);
            start = j;
            continue;
        }
        if (isWord(sql, t[j], "END")) {
            int ends = 1;
            size_t k = j;
            while (k-- > 0 && ends > 0) {
                if (isWord(sql, t[k], "END")) ++ends;
                else if (isWord(sql, t[k], "CASE")) --ends;
            }
            if (ends != 0)
                return start;
            j = k + 1;
            start = j;
            continue;
        }
        if (operandBoundary(sql, t[j]))
            break;
        start = j;
    }
    return start;
}

// Numbers every plain ? marker by its place (?1, ?2, ...), so that a rewrite may move a
// marker before another without changing which value each takes.
std::string numberMarkers(std::string_view sql, const std::vector<Token>& t) {
    std::string out;
    size_t at = 0, n = 0;
    for (const Token& k : t) {
        if (k.kind != Token::Param || k.len != 1 || sql[k.pos] != '?')
            continue;
        out.append(sql.substr(at, k.pos + 1 - at));
        out += std::to_string(++n);
        at = endOf(k);
    }
    out.append(sql.substr(at));
    return out;
}

// A rewrite of the bytes [from, to) of the text, whose first token is first.
struct Replace {
    size_t from = 0, to = 0, first = 0;
    std::string text;
};

// x op ANY (query), op SOME, op ALL at operator token op: as a scalar subquery that answers
// 1, 0 or NULL by SQL-92's rules. Each value v of the query gives (x op v): ANY is true when
// one is true, false when the query is empty or every one is false, else unknown; ALL is
// false when one is false, true when the query is empty or every one is true, else unknown.
// Each comparison counts as 2 when it decides the answer, 1 when unknown, 0 otherwise, and the
// largest count gives the answer: x is written once, and compared in the query's scope.

bool quantified(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match, size_t op,
                Replace& out) {
    const bool all = isWord(sql, t[op + 1], "ALL");
    const size_t open = op + 2, close = static_cast<size_t>(match[open]);
    const size_t start = leftOperandStart(sql, t, match, op);
    if (start == op || close <= open + 1)
        return false;
    const std::string x = textOf(sql, t, start, op - 1);
    const std::string query = textOf(sql, t, open + 1, close - 1);
    const std::string cmp = "(" + x + " " + std::string(sql.substr(t[op].pos, t[op].len)) +
                            " esql_quantified.esql_value)";
    const std::string rank = all ? "CASE " + cmp + " WHEN 0 THEN 2 WHEN 1 THEN 0 ELSE 1 END"
                                 : "CASE " + cmp + " WHEN 1 THEN 2 WHEN 0 THEN 0 ELSE 1 END";
    const std::string text = "(WITH esql_quantified(esql_value) AS (" + query + ") SELECT CASE max(" + rank +
                             ") WHEN 2 THEN " + (all ? "0" : "1") + " WHEN 1 THEN NULL ELSE " + (all ? "1" : "0") +
                             " END FROM esql_quantified)";
    out = {t[start].pos, endOf(t[close]), start, text};
    return true;
}

// The conversion names of CONVERT and TRANSLATE ... USING that the server knows: those of its
// own code set, UTF-8, in which every text it keeps already is. The value is the text as it is.
bool serverCodeSet(const std::string& name) {
    std::string n;
    for (char c : name)
        if (c != '-' && c != '_')
            n += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return n == "UTF8";
}

// CONVERT(v USING name) or TRANSLATE(v USING name) at token i. False with refusal set for a
// name the server does not know; false and no refusal when the text is not that form.
bool usingForm(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match, size_t i,
               Replace& out, std::string& refusal) {
    const size_t close = static_cast<size_t>(match[i + 1]);
    if (close < i + 5 || !isWord(sql, t[close - 2], "USING") ||
        (t[close - 1].kind != Token::Ident && t[close - 1].kind != Token::Quoted))
        return false;
    for (size_t k = i + 2, depth = 0; k < close - 2; ++k) {
        if (punct(sql, t[k], "(")) ++depth;
        else if (punct(sql, t[k], ")")) --depth;
        else if (depth == 0 && isWord(sql, t[k], "USING")) return false;
    }
    const std::string name = tokenName(sql, t[close - 1]);
    if (!serverCodeSet(name)) {
        refusal = "the conversion " + name + " of " + upperText(sql.substr(t[i].pos, t[i].len)) + " ... USING" +
                  " is not part of this server's SQL";
        return false;
    }
    out = {t[i].pos, endOf(t[close]), i, "(" + textOf(sql, t, i + 2, close - 3) + ")"};
    return true;
}

// Words that end the pattern of a LIKE, read forwards.
bool patternBoundary(std::string_view sql, const Token& t) {
    static const char* const words[] = {"AND", "OR", "ESCAPE", "THEN", "ELSE", "WHEN", "END", "FROM", "WHERE",
                                        "GROUP", "ORDER", "HAVING", "UNION", "EXCEPT", "INTERSECT", "LIMIT",
                                        "IS", "NOT", "BETWEEN", "IN", "LIKE", "AS", "ON", "COLLATE", "OFFSET",
                                        "FETCH", "WINDOW", "USING", "SET", "VALUES", "SELECT"};
    if (t.kind == Token::Ident) {
        for (const char* w : words)
            if (isWord(sql, t, w))
                return true;
        return false;
    }
    return t.kind == Token::Punct && (punct(sql, t, ")") || punct(sql, t, ",") || punct(sql, t, ";") ||
                                      comparisonOperator(sql, t));
}

// The last token of the operand that starts at token b, or b - 1 when there is none.
size_t operandEnd(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match, size_t b) {
    size_t last = b - 1;
    for (size_t k = b; k < t.size(); ++k) {
        if (punct(sql, t[k], "(") && match[k] > 0) {
            k = static_cast<size_t>(match[k]);
            last = k;
            continue;
        }
        if (isWord(sql, t[k], "CASE"))
            return last;   // left as SQLite's LIKE
        if (patternBoundary(sql, t[k]))
            break;
        last = k;
    }
    return last;
}

// x [NOT] LIKE p [ESCAPE e] at token like: as esql_like(x, p, e, x = esql_swapcase(x)), which
// matches without regard to ASCII case exactly when x's collation finds x equal to itself
// with its case swapped (NOCASE: the catalog's names), so that LIKE and = compare by the one
// rule of the column's collation; SQLite's LIKE would ignore case on every column.
bool likeForm(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match, size_t like,
              Replace& out) {
    const bool negated = like > 0 && isWord(sql, t[like - 1], "NOT");
    size_t op = negated ? like - 1 : like;
    size_t start = leftOperandStart(sql, t, match, op);
    size_t pEnd = operandEnd(sql, t, match, like + 1);
    if (start == op || pEnd < like + 1)
        return false;
    size_t last = pEnd;
    std::string escape = "NULL";
    if (pEnd + 2 < t.size() && isWord(sql, t[pEnd + 1], "ESCAPE")) {
        const size_t eEnd = operandEnd(sql, t, match, pEnd + 2);
        if (eEnd < pEnd + 2)
            return false;
        escape = textOf(sql, t, pEnd + 2, eEnd);
        last = eEnd;
    }
    const std::string x = textOf(sql, t, start, op - 1);
    std::string nocase = x + " = " + kSwapCase + "(" + x + ")";
    // A NULL escape character makes the answer unknown (SQL-92), where esql_like takes NULL
    // for no escape at all: the NULL reaches it as the case rule's, which it answers so.
    if (last != pEnd)
        nocase = "CASE WHEN (" + escape + ") IS NULL THEN NULL ELSE " + nocase + " END";
    const std::string text = std::string(negated ? "NOT " : "") + kLike + "(" + x + ", " +
                             textOf(sql, t, like + 1, pEnd) + ", " + escape + ", " + nocase + ")";
    out = {t[start].pos, endOf(t[last]), start, text};
    return true;
}

// Whether token i starts a quantified comparison: an operator, ANY, SOME or ALL, and a query
// in parentheses.
bool quantifiedAt(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match, size_t i) {
    return i + 3 < t.size() && comparisonOperator(sql, t[i]) &&
           (isWord(sql, t[i + 1], "ANY") || isWord(sql, t[i + 1], "SOME") || isWord(sql, t[i + 1], "ALL")) &&
           punct(sql, t[i + 2], "(") && match[i + 2] > 0 &&
           (isWord(sql, t[i + 3], "SELECT") || isWord(sql, t[i + 3], "WITH") || punct(sql, t[i + 3], "("));
}

// The quantified comparisons, LIKEs and USING forms of the text, rewritten. One pass reads the
// tokens from the last and rewrites each form that holds no form rewritten in the pass (a
// form inside another's query or operand goes first); another pass follows only when one
// did, so the passes are as many as the forms nest, not as many as there are. A quantified
// comparison moves its query before its operand and LIKE writes its operand twice: when the
// text has both a form and plain "?" markers, the markers are numbered first (?1, ?2, ...),
// so that each keeps its value. False with refusal set for a name USING does not know.
// read: the tokens of sql as given, when the caller has them; a pass reads its text itself.
bool rewriteForms(std::string& sql, bool& changed, std::string& refusal, const std::vector<Token>* read) {
    for (bool numbered = false;;) {
        std::vector<Token> own;
        if (read == nullptr)
            own = tokenize(sql);
        const std::vector<Token>& t = read != nullptr ? *read : own;
        read = nullptr;   // every later pass reads the text it rewrote
        const std::vector<int> match = pairs(sql, t);
        if (!numbered) {
            numbered = true;
            bool forms = false, markers = false;
            for (size_t i = 0; i < t.size(); ++i) {
                forms = forms || isWord(sql, t[i], "LIKE") || quantifiedAt(sql, t, match, i);
                markers = markers || (t[i].kind == Token::Param && t[i].len == 1 && sql[t[i].pos] == '?');
            }
            if (forms && markers) {
                sql = numberMarkers(sql, t);
                changed = true;
                continue;
            }
        }
        std::vector<Replace> done;   // from the last
        bool nested = false;
        for (size_t i = t.size(); i-- > 0 && !nested;) {
            Replace r;
            bool found = false;
            const bool call = i + 1 < t.size() && punct(sql, t[i + 1], "(") && match[i + 1] > 0;
            if (call && (isWord(sql, t[i], "CONVERT") || isWord(sql, t[i], "TRANSLATE")) &&
                !(i > 0 && punct(sql, t[i - 1], "."))) {
                found = usingForm(sql, t, match, i, r, refusal);
                if (!refusal.empty())
                    return false;
            } else if (isWord(sql, t[i], "LIKE") && i + 1 < t.size()) {
                found = likeForm(sql, t, match, i, r);
            } else if (quantifiedAt(sql, t, match, i)) {
                found = quantified(sql, t, match, i, r);
            }
            if (!found)
                continue;
            if (!done.empty() && r.to > done.back().from) {
                nested = true;   // holds a form of this pass: the next pass takes it
                break;
            }
            done.push_back(std::move(r));
            i = done.back().first;
        }
        if (done.empty())
            return true;
        std::string out;
        size_t at = 0;
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            out.append(sql, at, it->from - at);
            out += it->text;
            at = it->to;
        }
        out.append(sql, at, std::string::npos);
        sql = std::move(out);
        changed = true;
        if (!nested)
            return true;
    }
}

// One item of a FROM list, tokens [b, e]: the name it answers to (its alias, else its
// table's name), none for a group.
std::vector<std::string> itemNames(std::string_view sql, const std::vector<Token>& t, size_t b, size_t e) {
    std::vector<std::string> names;
    if (punct(sql, t[b], "("))
        return names;
    size_t k = b;
    while (k + 2 <= e && punct(sql, t[k + 1], "."))
        k += 2;
    const Token& alias = t[e];
    names.push_back(tokenName(sql, e > k && (alias.kind == Token::Ident || alias.kind == Token::Quoted) ? alias : t[k]));
    return names;
}

bool sameName(const std::string& a, const std::string& b) { return upperText(a) == upperText(b); }

struct Clause {
    size_t b, e;   // tokens [b, e]
};

// The query block whose SELECT is token s, at the depth of that token: its FROM items and the
// conjuncts of its WHERE (joined by AND at that depth), each as its tokens.
struct Block {
    size_t from = 0, where = 0, whereEnd = 0;   // the FROM and WHERE tokens, the last token of the WHERE
    std::vector<Clause> items, conjuncts;
};

bool readBlock(std::string_view sql, const std::vector<Token>& t, const std::vector<int>& match, size_t s,
               Block& out) {
    static const char* const ends[] = {"GROUP", "HAVING", "ORDER", "UNION", "EXCEPT", "INTERSECT", "LIMIT",
                                       "WINDOW", "FETCH", "OFFSET"};
    size_t k = s + 1;
    auto atEnd = [&](size_t x) {
        if (x >= t.size() || punct(sql, t[x], ")") || punct(sql, t[x], ";"))
            return true;
        for (const char* w : ends)
            if (isWord(sql, t[x], w))
                return true;
        return false;
    };
    auto skip = [&](size_t& x) {
        if (punct(sql, t[x], "(") && match[x] > 0)
            x = static_cast<size_t>(match[x]);
    };
    for (; k < t.size() && !atEnd(k) && !isWord(sql, t[k], "FROM"); ++k)
        skip(k);
    if (k >= t.size() || !isWord(sql, t[k], "FROM"))
        return false;
    out.from = k;
    size_t itemStart = k + 1;
    for (++k; k <= t.size(); ++k) {
        if (k == t.size() || atEnd(k) || isWord(sql, t[k], "WHERE") || punct(sql, t[k], ",")) {
            if (k == itemStart)
                return false;
            out.items.push_back({itemStart, k - 1});
            if (k == t.size() || !punct(sql, t[k], ","))
                break;
            itemStart = k + 1;
            continue;
        }
        if (isWord(sql, t[k], "JOIN"))
            return false;   // a joined table: its own ON says what joins
        skip(k);
    }
    if (k >= t.size() || !isWord(sql, t[k], "WHERE"))
        return false;
    out.where = k;
    size_t conjStart = k + 1;
    bool between = false;
    for (++k; k <= t.size(); ++k) {
        if (k == t.size() || atEnd(k) || (isWord(sql, t[k], "AND") && !between)) {
            if (k == conjStart)
                return false;
            out.conjuncts.push_back({conjStart, k - 1});
            if (k == t.size() || !isWord(sql, t[k], "AND"))
                break;
            conjStart = k + 1;
            continue;
        }
        if (isWord(sql, t[k], "BETWEEN")) between = true;
        else if (isWord(sql, t[k], "AND")) between = false;
        skip(k);
    }
    out.whereEnd = k - 1;
    return true;
}

bool marker(std::string_view sql, const std::vector<Token>& t, size_t i) {
    return i + 2 < t.size() && punct(sql, t[i], "(") && punct(sql, t[i + 1], "+") && punct(sql, t[i + 2], ")");
}

// The qualifier of the column that ends at token last (a.k, s.a.k), empty when there is none.
std::string qualifier(std::string_view sql, const std::vector<Token>& t, size_t last) {
    return last >= 2 && punct(sql, t[last - 1], ".") ? tokenName(sql, t[last - 2]) : std::string();
}

int itemNamed(std::string_view sql, const std::vector<Token>& t, const Block& b, const std::string& name) {
    for (size_t x = 0; x < b.items.size(); ++x)
        for (const std::string& n : itemNames(sql, t, b.items[x].b, b.items[x].e))
            if (sameName(n, name))
                return static_cast<int>(x);
    return -1;
}

// The outer-join markers of the block whose SELECT is token s, as the join they mark: the
// conditions whose columns of one FROM item are marked (every one of them marking that item)
// become the ON of that item joined to the item beside it, which keeps all of its rows: the
// item after (A, B: A RIGHT JOIN B) or, for the last item, the one before (B LEFT JOIN A). The
// conditions leave the WHERE. False when the block's markers do not take that shape.
bool markedJoin(std::string& sql, const std::vector<Token>& t, const std::vector<int>& match, size_t s) {
    Block b;
    if (!readBlock(sql, t, match, s, b) || b.items.size() < 2)
        return false;
    int optional = -1;
    std::vector<bool> marked(b.conjuncts.size(), false);
    bool any = false;
    for (size_t c = 0; c < b.conjuncts.size(); ++c) {
        for (size_t k = b.conjuncts[c].b; k <= b.conjuncts[c].e; ++k) {
            if (isWord(sql, t[k], "SELECT"))
                return false;   // a marker in a query of its own is that query's
            if (!marker(sql, t, k))
                continue;
            std::string q = qualifier(sql, t, k - 1);
            int item = q.empty() ? (b.items.size() == 2 ? 0 : -1) : itemNamed(sql, t, b, q);
            if (item < 0 || (optional >= 0 && item != optional))
                return false;
            optional = item;
            marked[c] = any = true;
        }
    }
    if (!any)
        return false;
    const size_t o = static_cast<size_t>(optional);
    const bool last = o + 1 == b.items.size();
    const size_t keep = last ? o - 1 : o + 1;
    std::string on;
    for (size_t c = 0; c < b.conjuncts.size(); ++c) {
        if (!marked[c])
            continue;
        std::string part;
        size_t at = t[b.conjuncts[c].b].pos;
        for (size_t k = b.conjuncts[c].b; k <= b.conjuncts[c].e; ++k) {
            if (marker(sql, t, k)) {
                part.append(sql.substr(at, t[k].pos - at));
                at = endOf(t[k + 2]);
                k += 2;
            }
        }
        part.append(sql.substr(at, endOf(t[b.conjuncts[c].e]) - at));
        on += (on.empty() ? "" : " AND ") + part;
    }
    const Clause& first = b.items[std::min(o, keep)];
    const Clause& second = b.items[std::max(o, keep)];
    std::string join = textOf(sql, t, first.b, first.e) + (last ? " LEFT JOIN " : " RIGHT JOIN ") +
                       textOf(sql, t, second.b, second.e) + " ON (" + on + ")";
    if (std::min(o, keep) > 0)
        join = "(" + join + ")";
    // The WHERE keeps its other conditions.
    std::string where;
    for (size_t c = 0; c < b.conjuncts.size(); ++c)
        if (!marked[c])
            where += (where.empty() ? " WHERE " : " AND ") + textOf(sql, t, b.conjuncts[c].b, b.conjuncts[c].e);
    std::string out = sql.substr(0, t[first.b].pos) + join;
    out += sql.substr(endOf(t[second.e]), t[b.where].pos - endOf(t[second.e]));
    out += where;
    out += sql.substr(endOf(t[b.whereEnd]));
    sql = std::move(out);
    return true;
}

// Rewrites the marked join of the last block that has markers; false when none is left that
// takes the shape (what remains is refused by the translation). read: sql's tokens, when the
// caller has them.
bool rewriteMarkedJoin(std::string& sql, const std::vector<Token>* read) {
    std::vector<Token> own;
    if (read == nullptr)
        own = tokenize(sql);
    const std::vector<Token>& t = read != nullptr ? *read : own;
    bool markers = false;
    for (size_t i = 0; i < t.size() && !markers; ++i)
        markers = marker(sql, t, i);
    if (!markers)
        return false;
    std::vector<int> match = pairs(sql, t);
    for (size_t i = t.size(); i-- > 0;)
        if (isWord(sql, t[i], "SELECT") && markedJoin(sql, t, match, i))
            return true;
    return false;
}

// CREATE VIEW ... WITH [CASCADED | LOCAL] CHECK OPTION: the clause goes, and the view's text
// keeps kCheckOptionMark after its AS. A write to a view reaches its tables only through an
// INSTEAD OF trigger, which the back-end refuses on a view so marked (checkOptionHolds): no
// row is written through it, so none can leave it.
bool dropCheckOption(std::string& sql, const std::vector<Token>& t) {
    size_t n = t.size();
    while (n > 0 && punct(sql, t[n - 1], ";"))
        --n;
    if (n < 6 || !isWord(sql, t[0], "CREATE") || !isWord(sql, t[1], "VIEW") || !isWord(sql, t[n - 1], "OPTION") ||
        !isWord(sql, t[n - 2], "CHECK"))
        return false;
    size_t with = n - 3;
    if (isWord(sql, t[with], "CASCADED") || isWord(sql, t[with], "LOCAL"))
        --with;
    if (!isWord(sql, t[with], "WITH"))
        return false;
    size_t as = 2;
    while (as < with && !isWord(sql, t[as], "AS"))
        ++as;
    if (as == with)
        return false;
    sql = sql.substr(0, endOf(t[as])) + " " + kCheckOptionMark + sql.substr(endOf(t[as]), t[with].pos - endOf(t[as])) +
          sql.substr(endOf(t[n - 1]));
    return true;
}

// CREATE [UNIQUE] INDEX ix ON schema.table (...): SQLite names the schema on the index alone.
bool indexTableSchema(std::string& sql, const std::vector<Token>& t) {
    size_t k = 1;
    if (t.size() > 2 && isWord(sql, t[1], "UNIQUE"))
        ++k;
    if (t.size() < k + 7 || !isWord(sql, t[0], "CREATE") || !isWord(sql, t[k], "INDEX"))
        return false;
    const size_t ix = k + 1;
    const bool qualifiedIndex = punct(sql, t[ix + 1], ".");
    const size_t on = qualifiedIndex ? ix + 3 : ix + 1;
    if (on + 3 >= t.size() || !isWord(sql, t[on], "ON") || !punct(sql, t[on + 2], "."))
        return false;
    const std::string schema = tokenName(sql, t[on + 1]);
    if (qualifiedIndex && !sameName(tokenName(sql, t[ix]), schema))
        return false;
    std::string out = sql.substr(0, t[ix].pos);
    if (!qualifiedIndex)
        out += std::string(sql.substr(t[on + 1].pos, t[on + 1].len)) + ".";
    out += sql.substr(t[ix].pos, t[on + 1].pos - t[ix].pos);
    out += sql.substr(t[on + 3].pos);
    sql = std::move(out);
    return true;
}

// Whether the tokens hold a word or mark one of the forms starts with: most statements
// have none and are never copied.
bool mayHaveForm(std::string_view sql, const std::vector<Token>& t) {
    if (!t.empty() && isWord(sql, t[0], "CREATE"))
        return true;
    for (size_t i = 0; i < t.size(); ++i) {
        const Token& k = t[i];
        if (k.kind == Token::Ident && (isWord(sql, k, "USING") || isWord(sql, k, "LIKE") || ((isWord(sql, k, "ANY") || isWord(sql, k, "SOME") ||
                                                                    isWord(sql, k, "ALL")) &&
                                                                   i > 0 && comparisonOperator(sql, t[i - 1]))))
            return true;
        if (marker(sql, t, i))
            return true;
    }
    return false;
}

}  // namespace

bool serverForms(std::string_view text, const std::vector<Token>& t, std::string& out, Outcome& o) {
    out.clear();
    if (!mayHaveForm(text, t))
        return true;
    std::string sql(text);
    bool changed = dropCheckOption(sql, t) || indexTableSchema(sql, t);
    std::string refusal;
    // The caller's reading stands for the text while nothing rewrote it.
    if (!rewriteForms(sql, changed, refusal, changed ? nullptr : &t)) {
        failWith(o, ESQL_ERR_STATEMENT, refusal);
        return false;
    }
    for (const std::vector<Token>* read = changed ? nullptr : &t; rewriteMarkedJoin(sql, read); read = nullptr)
        changed = true;
    if (changed)
        out = std::move(sql);
    return true;
}

// ---------------------------------------------------------------------------------------
// Functions.

namespace {

std::string valueText(sqlite3_value* v) {
    const unsigned char* p = sqlite3_value_text(v);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)))
             : std::string();
}

// A plain decimal text: a sign, digits, a point and digits (at least one digit).
bool plainDecimal(const std::string& s) {
    size_t k = s.size() > 0 && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    size_t digits = 0, points = 0;
    for (; k < s.size(); ++k) {
        if (s[k] >= '0' && s[k] <= '9') ++digits;
        else if (s[k] == '.' && points++ == 0) continue;
        else return false;
    }
    return digits > 0;
}

// The decimal text s cut toward zero to d digits after the point (d < 0: the last -d digits
// before the point become 0). No exponent; "-0" comes out "0".
std::string truncateDecimal(std::string s, int64_t d) {
    bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+'))
        s.erase(0, 1);
    size_t point = s.find('.');
    std::string whole = point == std::string::npos ? s : s.substr(0, point);
    std::string frac = point == std::string::npos ? std::string() : s.substr(point + 1);
    if (whole.empty())
        whole = "0";
    if (d >= 0) {
        if (frac.size() > static_cast<uint64_t>(d))
            frac.resize(static_cast<size_t>(d));
    } else {
        frac.clear();
        const uint64_t zeros = static_cast<uint64_t>(-(d + 1)) + 1;
        for (size_t k = whole.size(), n = 0; k-- > 0 && n < zeros; ++n)
            whole[k] = '0';
    }
    std::string out = whole + (frac.empty() ? "" : "." + frac);
    const bool zero = out.find_first_not_of("0.") == std::string::npos;
    return (negative && !zero ? "-" : "") + out;
}

// The shortest decimal text that reads back as x; at single precision when x is a single
// (a REAL column's value: 2.3 stored is 2.2999999523..., and reads as 2.3).
std::string shortestText(double x) {
    char buf[40];
    const bool single = static_cast<double>(static_cast<float>(x)) == x;
    for (int digits = single ? 6 : 15; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, x);
        if (single ? static_cast<double>(std::strtof(buf, nullptr)) == x : std::strtod(buf, nullptr) == x)
            break;
    }
    std::string s(buf);
    size_t e = s.find_first_of("eE");
    if (e == std::string::npos)
        return s;
    // Written out without the exponent, so that the digits can be cut: the point moves by it.
    const long exponent = std::strtol(s.c_str() + e + 1, nullptr, 10);
    std::string sign = s[0] == '-' ? "-" : "", digits;
    for (size_t k = 0; k < e; ++k)
        if (s[k] >= '0' && s[k] <= '9')
            digits += s[k];
    // The mantissa has one digit before its point: the point stands after 1 + exponent digits.
    const long point = 1 + exponent;
    if (point <= 0)
        return sign + "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    if (static_cast<size_t>(point) >= digits.size())
        return sign + digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    return sign + digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
}

// TRUNCATE(x, d): x cut toward zero to d digits after the point, to 10^-d when d is negative.
// An integer stays an integer, a decimal text (NUMERIC's stored form) is cut exactly and
// stays a decimal text, a double is cut through its shortest decimal text (so 2.3 cut to one
// place is 2.3, not 2.2) and stays a double. NULL in, NULL out.
void fnTruncate(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const int64_t d = sqlite3_value_int64(argv[1]);
    // By the value's own type: a decimal text is never read through a double.
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_INTEGER: {
        int64_t x = sqlite3_value_int64(argv[0]);
        if (d < 0) {
            int64_t p = 1;
            for (int64_t k = 0; k < -d && p <= INT64_MAX / 10; ++k)
                p *= 10;
            x = -d >= 19 ? 0 : x - x % p;
        }
        sqlite3_result_int64(ctx, x);
        return;
    }
    case SQLITE_FLOAT: {
        const double x = sqlite3_value_double(argv[0]);
        if (!std::isfinite(x)) {
            sqlite3_result_double(ctx, x);
            return;
        }
        sqlite3_result_double(ctx, std::strtod(truncateDecimal(shortestText(x), d).c_str(), nullptr));
        return;
    }
    default:
        break;
    }
    const std::string s = valueText(argv[0]);
    if (!plainDecimal(s)) {
        sqlite3_result_error(ctx, ("'" + s + "' is not a number").c_str(), -1);
        sqlite3_result_error_code(ctx, SQLITE_MISMATCH);
        return;
    }
    const std::string cut = truncateDecimal(s, d);
    sqlite3_result_text(ctx, cut.c_str(), static_cast<int>(cut.size()), SQLITE_TRANSIENT);
}

// The UTF-8 characters of s, each as its bytes.
std::vector<std::string> characters(const std::string& s) {
    std::vector<std::string> out;
    for (size_t k = 0; k < s.size();) {
        size_t n = 1;
        const unsigned char c = static_cast<unsigned char>(s[k]);
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
        out.push_back(s.substr(k, n));
        k += n;
    }
    return out;
}

// TRANSLATE(s, from, to), Progress's form: each character of s that is in from becomes the
// character at the same place in to (the first place, when from has it twice); a character
// of from past the end of to is left as it is. NULL when any argument is.
void fnTranslate(sqlite3_context* ctx, int, sqlite3_value** argv) {
    for (int k = 0; k < 3; ++k)
        if (sqlite3_value_type(argv[k]) == SQLITE_NULL) {
            sqlite3_result_null(ctx);
            return;
        }
    const std::vector<std::string> from = characters(valueText(argv[1])), to = characters(valueText(argv[2]));
    std::string out;
    for (const std::string& c : characters(valueText(argv[0]))) {
        size_t at = 0;
        while (at < from.size() && from[at] != c)
            ++at;
        out += at < from.size() && at < to.size() ? to[at] : c;
    }
    sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// esql_odbc_text(v, kind): the text {fn CONVERT} gives a text type. A date (kind 1) or a
// timestamp (3) in the server's stored form ('2024/02/29', '2024/02/29 13:45:30:123') in
// ODBC's ('2024-02-29', '2024-02-29 13:45:30.123'); a time (2) is the same in both; bytes as
// their hexadecimal digits, as ODBC gives binary data as text; a number as SQLite writes it.
void fnOdbcText(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const int64_t kind = sqlite3_value_int64(argv[1]);
    const int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    if (type == SQLITE_BLOB) {
        static const char digits[] = "0123456789ABCDEF";
        const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
        const int n = sqlite3_value_bytes(argv[0]);
        std::string hex;
        hex.reserve(static_cast<size_t>(n) * 2);
        for (int k = 0; k < n; ++k) {
            hex += digits[p[k] >> 4];
            hex += digits[p[k] & 15];
        }
        sqlite3_result_text(ctx, hex.c_str(), static_cast<int>(hex.size()), SQLITE_TRANSIENT);
        return;
    }
    std::string s = valueText(argv[0]);
    if (type != SQLITE_TEXT || (kind != 1 && kind != 3)) {
        sqlite3_result_text(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return;
    }
    if (s.size() >= 10 && s[4] == '/' && s[7] == '/') {
        s[4] = s[7] = '-';
        if (kind == 3 && s.size() > 19 && s[19] == ':')
            s[19] = '.';
    }
    sqlite3_result_text(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// esql_zoned_timestamp(v): the check of a TIMESTAMP WITH TIME ZONE column. A date and time
// 'yyyy-mm-dd hh:mm:ss', a fraction of up to 9 digits, an optional blank and the offset
// +hh:mm or -hh:mm (hours to 14, minutes to 59); '/' may stand for '-' in the date.
void fnZonedTimestamp(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    const std::string s = valueText(argv[0]);
    auto digits = [&](size_t at, size_t n) {
        if (at + n > s.size())
            return -1;
        int v = 0;
        for (size_t k = at; k < at + n; ++k) {
            if (s[k] < '0' || s[k] > '9')
                return -1;
            v = v * 10 + (s[k] - '0');
        }
        return v;
    };
    bool ok = s.size() >= 25 && (s[4] == '-' || s[4] == '/') && s[7] == s[4] && s[10] == ' ' && s[13] == ':' &&
              s[16] == ':';
    const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    ok = ok && year >= 1 && month >= 1 && month <= 12 && day >= 1 && hour >= 0 && hour <= 23 && minute >= 0 &&
         minute <= 59 && second >= 0 && second <= 59;
    if (ok) {
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        ok = day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
    }
    size_t k = 19;
    if (ok && k < s.size() && s[k] == '.') {
        size_t f = ++k;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9')
            ++k;
        ok = k > f && k - f <= 9;
    }
    if (ok && k < s.size() && s[k] == ' ')
        ++k;
    ok = ok && k + 6 == s.size() && (s[k] == '+' || s[k] == '-') && s[k + 3] == ':' && digits(k + 1, 2) >= 0 &&
         digits(k + 1, 2) <= 14 && digits(k + 4, 2) >= 0 && digits(k + 4, 2) <= 59;
    if (!ok) {
        const std::string msg = "[22007] '" + s + "' is not a timestamp with time zone";
        sqlite3_result_error(ctx, msg.c_str(), static_cast<int>(msg.size()));
        return;
    }
    sqlite3_result_int(ctx, 1);
}

// The ASCII letters of s with their case swapped.
std::string swapCase(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

void fnSwapCase(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const std::string out = swapCase(valueText(argv[0]));
    sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// One element of a LIKE pattern: a character (its bytes), '_' or '%'.
struct PatternItem {
    enum Kind : uint8_t { Char, One, Any } kind;
    std::string c;
};

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length of the UTF-8 character that starts with byte c.
size_t charLength(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

// A pattern read once for all the rows of a statement (SQLite keeps it while the pattern and
// the escape stay the same): its items, and the texts it was read from.
struct ParsedPattern {
    std::string source, escape;
    std::vector<PatternItem> items;
    const char* error = nullptr;
};

void freePattern(void* p) { delete static_cast<ParsedPattern*>(p); }

ParsedPattern* parsePattern(const std::string& source, const std::string& escapeText, bool escapeNull) {
    auto* p = new ParsedPattern{source, escapeText, {}, nullptr};
    std::string escape;
    if (!escapeNull) {
        const std::vector<std::string> e = characters(escapeText);
        if (e.size() != 1) {
            p->error = "[22019] the escape character of LIKE must be one character";
            return p;
        }
        escape = e[0];
    }
    const std::vector<std::string> pc = characters(source);
    for (size_t k = 0; k < pc.size(); ++k) {
        if (!escape.empty() && pc[k] == escape) {
            if (k + 1 == pc.size()) {
                p->error = "[22025] the escape character ends the pattern of LIKE";
                return p;
            }
            p->items.push_back({PatternItem::Char, pc[++k]});
        } else if (pc[k] == "%") {
            if (p->items.empty() || p->items.back().kind != PatternItem::Any)
                p->items.push_back({PatternItem::Any, {}});
        } else if (pc[k] == "_") {
            p->items.push_back({PatternItem::One, {}});
        } else {
            p->items.push_back({PatternItem::Char, pc[k]});
        }
    }
    return p;
}

// esql_like(x, pattern, escape, nocase): SQL's LIKE ('%' any run, '_' one character, the
// escape character, when not NULL, taking the next one as it stands), the ASCII case ignored
// when nocase. NULL when x or the pattern is; an escape of other than one character, or one
// that ends the pattern, is 22019 and 22025 as SQL-92 says.
void fnLike(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL ||
        sqlite3_value_type(argv[3]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const bool nocase = sqlite3_value_int(argv[3]) != 0;
    const bool escapeNull = sqlite3_value_type(argv[2]) == SQLITE_NULL;
    auto view = [](sqlite3_value* v) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return p ? std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v))) : std::string_view();
    };
    const std::string_view source = view(argv[1]), escapeText = escapeNull ? std::string_view() : view(argv[2]);
    auto* pattern = static_cast<ParsedPattern*>(sqlite3_get_auxdata(ctx, 1));
    if (pattern == nullptr || pattern->source != source || pattern->escape != escapeText) {
        pattern = parsePattern(std::string(source), std::string(escapeText), escapeNull);
        sqlite3_set_auxdata(ctx, 1, pattern, freePattern);
        pattern = static_cast<ParsedPattern*>(sqlite3_get_auxdata(ctx, 1));
        if (pattern == nullptr) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
    }
    if (pattern->error != nullptr) {
        sqlite3_result_error(ctx, pattern->error, -1);
        return;
    }
    const std::vector<PatternItem>& items = pattern->items;
    const auto* x = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const size_t n = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
    auto sameAt = [&](const std::string& c, size_t at) {
        if (at + c.size() > n)
            return false;
        for (size_t k = 0; k < c.size(); ++k)
            if (nocase ? foldAscii(c[k]) != foldAscii(x[at + k]) : c[k] != x[at + k])
                return false;
        return true;   // the same lead byte: a character of the same length
    };
    // Greedy with one point to come back to: the last '%' met, and where its run ended.
    size_t xi = 0, pi = 0, starP = SIZE_MAX, starX = 0;
    while (xi < n) {
        const size_t len = std::min(charLength(static_cast<unsigned char>(x[xi])), n - xi);
        if (pi < items.size() && items[pi].kind == PatternItem::Any) {
            starP = pi++;
            starX = xi;
        } else if (pi < items.size() && (items[pi].kind == PatternItem::One || sameAt(items[pi].c, xi))) {
            xi += items[pi].kind == PatternItem::One ? len : items[pi].c.size();
            ++pi;
        } else if (starP != SIZE_MAX) {
            pi = starP + 1;
            starX += std::min(charLength(static_cast<unsigned char>(x[starX])), n - starX);
            xi = starX;
        } else {
            sqlite3_result_int(ctx, 0);
            return;
        }
    }
    while (pi < items.size() && items[pi].kind == PatternItem::Any)
        ++pi;
    sqlite3_result_int(ctx, pi == items.size() ? 1 : 0);
}

// LOG10(x) by the C library's log10, exact on the powers of ten (SQLite's divides the natural
// logarithm, so LOG10(1000) came out 2.9999999999999996). NULL for NULL and for x <= 0.
void fnLog10(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_double(argv[0]) <= 0) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_result_double(ctx, std::log10(sqlite3_value_double(argv[0])));
}

}  // namespace

bool registerFormFunctions(sqlite3* db, std::string& error) {
    const struct {
        const char* name;
        int args;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
    } functions[] = {{"truncate", 2, fnTruncate}, {"translate", 3, fnTranslate}, {kOdbcText, 2, fnOdbcText},
                   {kZonedTimestampCheck, 1, fnZonedTimestamp}, {kLike, 4, fnLike},
                   {kSwapCase, 1, fnSwapCase}, {"log10", 1, fnLog10}};
    for (const auto& f : functions) {
        if (sqlite3_create_function_v2(db, f.name, f.args, SQLITE_UTF8 | SQLITE_INNOCUOUS | SQLITE_DETERMINISTIC,
                                       nullptr, f.fn, nullptr, nullptr, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(db);
            return false;
        }
    }
    return true;
}

}  // namespace esql::lite
