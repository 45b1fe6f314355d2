// The description of result columns for the SQLite back-end (describeResult): each column's
// type, length, nullability and updatability from SQLite's declared types where it knows
// them, else a small inference over the select list (literals, operators, CASE, functions,
// aggregates, scalar subqueries, the branches of a compound), never running the statement.
#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

using sqltext::equalsNoCase;
using sqltext::isPunct;
using sqltext::matchParens;
using sqltext::upper;

namespace {

constexpr uint32_t kUnknownTextLength = 2000;

}  // namespace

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
    if (sqlite3_column_count(stmt) <= 0) {
        out.clear();
        return;
    }
    describeResult(db, stmt, tr, StatementReading(tr.sql), out);
}

void describeResult(sqlite3* db, sqlite3_stmt* stmt, const Translation& tr, const StatementReading& reading,
                    std::vector<ColumnDesc>& out) {
    out.clear();
    int n = sqlite3_column_count(stmt);
    if (n <= 0)
        return;
    std::string_view sql = tr.sql;
    const std::vector<Token>& toks = reading.tokens;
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

}  // namespace esql::lite
