// The parameter-describe analyser: the probes of a statement's parameter markers.
#include "scrs/scr_paramdesc.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "drv_pro9/oa_services.h"
#include "sqlparse/ptree.h"
#include "sqlparse/scsql_parse.h"
#include "util/errcode.h"
#include "util/ut_string.h"

namespace {

// A probe column: the expression whose type a marker takes (null: the default
// expression), and the marker's ordinal.
struct Target {
    // Null for a marker tested with IS NULL; ColumnText then writes the record's default
    // expression, or NULL when it has none.
    PT_NODE* expr;
    // The marker's 1-based position in markers_, which is pre-order over the whole statement; 0
    // when the marker is not found there.
    uint32_t ordinal;
};

// Pre-order collection of the nodes of one kind below a node (with self, from the node
// itself); with own, nested queries (subqueries, derived tables) are not entered.
void Collect(PT_NODE* node, int32_t kind, bool own, std::vector<PT_NODE*>* out, bool self = false) {
    if (node == nullptr)
        return;
    std::vector<PT_NODE*> stack;
    // Pushes the children in sibling order, then reverses just that new segment so the first child
    // ends on top. For children a, b, c the stack gets c, b, a, and pops a first. This keeps the
    // walk pre-order, left to right.
    auto pushChildren = [&stack](PT_NODE* n) {
        size_t at = stack.size();
        for (PT_NODE* c = n->child; c != nullptr; c = c->sibling)
            stack.push_back(c);
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
    };
    // With self, the node itself can be collected. With own and a node that is itself a subquery,
    // only that node is examined: none of its children are.
    if (self)
        stack.push_back(node);
    else
        pushChildren(node);
    while (!stack.empty()) {
        PT_NODE* n = stack.back();
        stack.pop_back();
        // The kind is tested before the stop below, so a subquery or query spec of the wanted kind
        // is still collected; only its inside is skipped.
        if (n->kind == kind)
            out->push_back(n);
        if (!own || (n->kind != PTK_SUBQUERY && n->kind != PTK_QUERY_SPEC))
            pushChildren(n);
    }
}

// The same walk without self: the node itself is never collected.
std::vector<PT_NODE*> Below(PT_NODE* node, int32_t kind, bool own) {
    std::vector<PT_NODE*> out;
    Collect(node, kind, own, &out);
    return out;
}

const char* TextOf(PT_NODE* node) {
    // An inner node with no text is thrown as bad_alloc, which SCR_ParamDescAnalyse returns as
    // ERR_MEMORY_ALLOCATION_FAILURE. A leaf without text, or a null node, gives "".
    const char* t = node != nullptr ? PT_NodeText(node) : nullptr;
    if (node != nullptr && t == nullptr && node->childCount != 0)
        throw std::bad_alloc();
    return t != nullptr ? t : "";
}

bool IsInner(const PT_NODE* node) {
    // Holders (WHERE, HAVING, UNION) with no children stand for an absent clause.
    return node != nullptr && node->childCount != 0;
}

bool TemplateIsArg1(const PT_NODE* node) {
    return node->tmpl != nullptr && std::strcmp(node->tmpl, PT_ARG1) == 0;
}

// The marker a value expression is, or null: value expression, term, factor and primary
// each "{1}" over the next, down to the marker.
PT_NODE* BareMarker(PT_NODE* expr) {
    PT_NODE* n = expr;
    // Each level must have the listed kind, in this order, and pass its first child through
    // unchanged. A lone "?" gets down to the parameter. "? + 1" stops at the value expression,
    // whose template differs.
    for (int32_t kind : {PTK_VALUE_EXPRESSION, PTK_TERM, PTK_FACTOR, PTK_PRIMARY}) {
        if (n == nullptr || n->kind != kind || !TemplateIsArg1(n))
            return nullptr;
        n = PT_Child(n, 1);
    }
    return n != nullptr && n->kind == PTK_PARAMETER ? n : nullptr;
}

class Analysis {
public:
    // Every marker of the statement, subqueries included, in pre-order. OrdinalOf numbers them
    // from this list, so ordinals follow text order.
    explicit Analysis(SCR_PARAMDESC* d) : d_(d) { Collect(d->root, PTK_PARAMETER, false, &markers_, true); }

    void Run() {
        switch (d_->rootKind) {
        case PTK_QUERY:
            // A query's first child is checked by QueryRule to be a query spec; anything else
            // gives no probe.
            QueryRule(PT_Child(d_->root, 1));
            break;
        case PTK_UPDATE_SEARCHED:
            UpdateRule(true);
            break;
        case PTK_UPDATE_POSITIONED:
            UpdateRule(false);
            break;
        case PTK_DELETE_SEARCHED:
            DeleteRule();
            break;
        case PTK_INSERT:
            InsertRule();
            break;
        default:
            break;  // a positioned DELETE and the other statements have nothing to describe
        }
    }

private:
    uint32_t OrdinalOf(const PT_NODE* marker) const {
        for (size_t i = 0; i < markers_.size(); ++i)
            if (markers_[i] == marker)
                return static_cast<uint32_t>(i + 1);
        return 0;
    }

    // The markers of an operand (itself included).
    std::vector<PT_NODE*> MarkersOf(PT_NODE* operand) const {
        std::vector<PT_NODE*> out;
        Collect(operand, PTK_PARAMETER, false, &out, true);
        return out;
    }

    bool Holds(PT_NODE* operand) const { return operand != nullptr && !MarkersOf(operand).empty(); }

    // The operand's marker takes the target's type: only an operand with exactly one
    // marker, outside any subquery, is described; the others keep the prepare's.
    void Describe(PT_NODE* operand, PT_NODE* target, std::vector<Target>* out) const {
        // all counts markers anywhere in the operand; own counts only those outside nested
        // queries. "? + (SELECT ? ...)" has two in all and is skipped. "(SELECT ? ...)" has one in
        // all but none of its own, so it is skipped too.
        std::vector<PT_NODE*> all = MarkersOf(operand);
        std::vector<PT_NODE*> own;
        Collect(operand, PTK_PARAMETER, true, &own, true);
        if (all.size() == 1 && own.size() == 1)
            out->push_back({target, OrdinalOf(all[0])});
    }

    // Adds the targets of one predicate; false when the rule cannot describe it.
    bool PredicateRule(PT_NODE* predicate, std::vector<Target>* out) const {
        // The predicate node wraps the actual predicate. Its first child x is the left operand,
        // and for a comparison child 3 is the right one.
        PT_NODE* p = PT_Child(predicate, 1);
        if (p == nullptr)
            return false;
        PT_NODE* x = PT_Child(p, 1);
        switch (p->kind) {
        case PTK_COMPARISON: {
            PT_NODE* y = PT_Child(p, 3);
            if (x == nullptr || y == nullptr)
                return false;
            bool yCounts = y->kind != PTK_SUBQUERY && Holds(y);
            // The target is the side without a marker, and the right side only when it is not a
            // subquery. "C1 = ?" describes ? as C1; "? = C1" describes ? as C1. "? = ?" and "? >
            // (SELECT ...)" describe nothing but still succeed.
            PT_NODE* target = !Holds(x) ? x : !yCounts && y->kind != PTK_SUBQUERY ? y : nullptr;
            if (target == nullptr)
                return true;
            if (target != x)
                Describe(x, target, out);
            else if (yCounts)
                Describe(y, target, out);
            return true;
        }
        case PTK_BETWEEN: {
            // The first operand without a marker becomes the target for the others. "? BETWEEN C1
            // AND ?" describes both markers as C1; with a marker in all three, nothing is
            // described.
            PT_NODE* ops[] = {x, PT_Child(p, 2), PT_Child(p, 3)};
            if (ops[1] == nullptr || ops[2] == nullptr || x == nullptr)
                return false;
            PT_NODE* target = nullptr;
            for (PT_NODE* op : ops)
                if (target == nullptr && !Holds(op))
                    target = op;
            if (target != nullptr)
                for (PT_NODE* op : ops)
                    if (op != target && Holds(op))
                        Describe(op, target, out);
            return true;
        }
        case PTK_LIKE: {
            PT_NODE* pattern = PT_Child(p, 2);
            if (x == nullptr || pattern == nullptr)
                return false;
            // Whichever side has no marker types the other. When both have markers, neither is
            // described.
            if (!Holds(x))
                Describe(pattern, x, out);
            else if (!Holds(pattern))
                Describe(x, pattern, out);
            return true;
        }
        case PTK_NULL_PREDICATE:
            if (x == nullptr)
                return false;
            // IS NULL has no column to compare with, so the probe writes the default expression
            // for this marker.
            Describe(x, nullptr, out);
            return true;
        case PTK_IN_PREDICATE: {
            PT_NODE* second = PT_Child(p, 2);
            if (x == nullptr || second == nullptr)
                return false;
            if (second->kind != PTK_VALUE_LIST)
                return true;  // a subquery: its markers are its own
            std::vector<PT_NODE*> items = Below(second, PTK_IN_VALUE, false);
            if (items.empty())
                return false;
            // "? IN (C1, ...)" takes the first item's type. If that first item also holds a marker
            // the rule fails, which ends the condition. "C1 IN (?, ?)" gives each marked item C1's
            // type.
            if (Holds(x)) {
                if (Holds(items[0]))
                    return false;
                Describe(x, items[0], out);
            } else {
                for (PT_NODE* item : items)
                    if (Holds(item))
                        Describe(item, x, out);
            }
            return true;
        }
        default:
            return true;  // EXISTS, quantified and outer-join predicates describe nothing
        }
    }

    // The predicates of a search condition, each in turn until one fails.
    bool ConditionRule(PT_NODE* condition, std::vector<Target>* out) const {
        if (condition == nullptr || condition->kind != PTK_SEARCH_CONDITION)
            return false;
        // Predicates inside nested queries are not visited. The first failure stops the loop, but
        // the targets added before it stay in out. QueryRule still probes them; UpdateRule drops
        // them.
        for (PT_NODE* predicate : Below(condition, PTK_PREDICATE, true))
            if (!PredicateRule(predicate, out))
                return false;
        return true;
    }

    // A WHERE holder or clause (PTK_WHERE_HOLDER, PTK_WHERE_CLAUSE): its search condition.
    bool WhereRule(PT_NODE* where, std::vector<Target>* out) const {
        if (where != nullptr && where->kind == PTK_WHERE_HOLDER) {
            // A WHERE holder with no children means there is no WHERE: success, with no targets.
            if (!IsInner(where))
                return true;
            where = PT_Child(where, 1);
        }
        if (where == nullptr || where->kind != PTK_WHERE_CLAUSE)
            return false;
        return ConditionRule(PT_Child(where, 1), out);
    }

    // The tables a FROM list gives a probe: its own text when it holds no marker (joins,
    // derived tables and correlation names as written), else its named tables.
    bool FromTables(PT_NODE* from, std::vector<std::string>* tables) const {
        // Without markers the FROM text is used as written, joins and correlation names included.
        // With markers, only the named tables outside nested queries are kept. No such table
        // returns false, and the caller gives up.
        if (!Holds(from)) {
            tables->push_back(TextOf(from));
            return true;
        }
        std::vector<PT_NODE*> named = Below(from, PTK_NAMED_TABLE, true);
        for (PT_NODE* t : named)
            tables->push_back(TextOf(t));
        return !named.empty();
    }

    void QueryRule(PT_NODE* spec) {
        std::vector<PT_NODE*> specs;
        // Follows the UNION chain through each spec's union holder, so every UNION branch gets its
        // own probe.
        while (spec != nullptr && spec->kind == PTK_QUERY_SPEC) {
            specs.push_back(spec);
            PT_NODE* u = PT_ChildOfKind(PT_Child(spec, 3), PTK_UNION_HOLDER);
            PT_NODE* clause = IsInner(u) ? PT_Child(u, 1) : nullptr;
            spec = clause != nullptr && clause->kind == PTK_UNION_CLAUSE ? PT_Child(clause, 1) : nullptr;
        }
        for (PT_NODE* s : specs) {
            PT_NODE* te = PT_Child(s, 3);
            // Gives up at the first branch without a table expression or with a FROM list that
            // FromTables rejects. Probes already built for earlier branches stay.
            if (te == nullptr || te->kind != PTK_TABLE_EXPRESSION)
                return;
            std::vector<std::string> tables;
            PT_NODE* from = PT_Child(te, 1);
            if (from != nullptr && from->kind == PTK_FROM_LIST && !FromTables(from, &tables))
                return;
            std::vector<Target> targets;
            // The results of WhereRule and ConditionRule are ignored here, so targets gathered
            // before a failing predicate are still probed. HAVING adds to the same probe as WHERE.
            WhereRule(PT_ChildOfKind(te, PTK_WHERE_HOLDER), &targets);
            PT_NODE* having = PT_ChildOfKind(te, PTK_HAVING);
            if (IsInner(having))
                ConditionRule(PT_Child(having, 1), &targets);
            if (!targets.empty())
                ProbeBuild(tables, targets);
        }
    }

    // The SET clauses: each value with a marker takes its column's type.
    bool SetRule(PT_NODE* list, std::vector<Target>* out) const {
        if (list == nullptr || list->kind != PTK_SET_CLAUSE_LIST)
            return false;
        for (PT_NODE* clause : Below(list, PTK_SET_CLAUSE, true)) {
            // Child 1 of a SET clause is the column and child 2 the value. A marked value is typed
            // by its column.
            PT_NODE* value = PT_Child(clause, 2);
            if (value != nullptr && Holds(value))
                Describe(value, PT_Child(clause, 1), out);
        }
        return true;
    }

    void UpdateRule(bool searched) {
        PT_NODE* table = PT_Child(d_->root, 1);
        if (table == nullptr)
            return;
        // qualifier_ makes ColumnText prefix unqualified columns with the updated table. This
        // keeps them tied to it when a searched UPDATE's FROM adds other tables.
        qualifier_ = TextOf(table);
        std::vector<std::string> tables{qualifier_};
        std::vector<Target> targets;
        // A positioned UPDATE reads only its SET list; FROM and WHERE are read for a searched one.
        // Any failing clause drops every target.
        for (PT_NODE* c = table->sibling; c != nullptr; c = c->sibling) {
            bool ok = true;
            if (c->kind == PTK_FROM_LIST && searched)
                ok = FromTables(c, &tables);
            else if (c->kind == PTK_SET_CLAUSE_LIST)
                ok = SetRule(c, &targets);
            else if (c->kind == PTK_WHERE_HOLDER && searched)
                ok = WhereRule(c, &targets);
            if (!ok)
                return;
        }
        if (!targets.empty())
            ProbeBuild(tables, targets);
    }

    void DeleteRule() {
        PT_NODE* table = PT_Child(d_->root, 1);
        std::vector<Target> targets;
        // Child 2 must be a WHERE holder or clause; if a predicate fails, the DELETE gives no
        // probe at all.
        if (table == nullptr || !WhereRule(PT_Child(d_->root, 2), &targets))
            return;
        if (!targets.empty())
            ProbeBuild({TextOf(table)}, targets);
    }

    void InsertRule() {
        PT_NODE* table = PT_Child(d_->root, 1);
        PT_NODE* columnList = PT_Child(d_->root, 2);
        PT_NODE* source = PT_Child(PT_Child(d_->root, 3), 1);
        // An INSERT without a column list still has a column-list node here, one with no column
        // references. That case goes to ProbeStar.
        if (table == nullptr || columnList == nullptr || source == nullptr)
            return;
        std::vector<PT_NODE*> columns = Below(columnList, PTK_COLUMN_REF, false);
        std::vector<Target> targets;
        if (source->kind == PTK_VALUE_LIST) {
            std::vector<PT_NODE*> items = Below(source, PTK_IN_VALUE, false);
            if (columns.empty()) {
                ProbeStar(TextOf(table), items);
                return;
            }
            for (size_t i = 0; i < items.size(); ++i) {
                if (!Holds(items[i]))
                    continue;
                // A marked VALUES item past the end of the column list drops the whole INSERT's
                // targets. In "(A, B) VALUES (?, 1, ?)" the third item stops at index 2.
                if (i >= columns.size())
                    return;
                Describe(items[i], columns[i], &targets);
            }
            if (!targets.empty())
                ProbeBuild({TextOf(table)}, targets);
            return;
        }
        if (source->kind != PTK_QUERY_SPEC)
            return;
        // INSERT ... SELECT: a select item that is a bare marker takes its column's type.
        std::vector<PT_NODE*> items = Below(PT_Child(source, 2), PTK_SELECT_ITEM, true);
        // Select items and columns are paired by position. Only a select item that is a bare
        // marker is described; the rest keep the prepare's description.
        for (size_t i = 0; i < items.size() && i < columns.size(); ++i)
            if (PT_NODE* marker = BareMarker(PT_Child(items[i], 1)))
                targets.push_back({columns[i], OrdinalOf(marker)});
        if (!targets.empty())
            ProbeBuild({TextOf(table)}, targets);
        // The SELECT's own WHERE and HAVING markers get probes of their own, after the column
        // probe.
        QueryRule(source);
    }

    // Whether an expression names a column without a table or owner part.
    static bool UnqualifiedColumn(PT_NODE* expr) {
        std::vector<PT_NODE*> names;
        // Only names outside nested queries count. Any table or middle part in the expression
        // counts as qualified, so "T.C1 + C2" gets no prefix.
        Collect(expr, PTK_COLUMN_NAME, true, &names, true);
        if (names.empty())
            return false;
        std::vector<PT_NODE*> parts;
        Collect(expr, PTK_TABLE_PART, true, &parts, true);
        Collect(expr, PTK_MIDDLE_PART, true, &parts, true);
        return parts.empty();
    }

    std::string ColumnText(const Target& t, bool several) const {
        if (t.expr == nullptr)
            return d_->defaultExpression != nullptr ? d_->defaultExpression : "NULL";
        std::string prefix;
        if (!qualifier_.empty() && UnqualifiedColumn(t.expr))
            prefix = qualifier_ + ".";
        std::vector<PT_NODE*> functions;
        Collect(t.expr, PTK_SET_FUNCTION, true, &functions, true);
        // Applies only with more than one target. A set function without children, or one whose
        // name starts with COUNT, gives "1". SUM, AVG, MAX and MIN give "(T.C1)" for "SUM(C1)"
        // under qualifier T. Any other function keeps its full text.
        if (several && !functions.empty()) {
            // Beside other columns a set function would need a GROUP BY: its argument (or a
            // constant for COUNT) has the type that matters.
            PT_NODE* f = functions[0];
            const char* name = TextOf(PT_Child(f, 1));
            if (!IsInner(f) || ut_StrCaseStr(name, "COUNT") == name)
                return "1";
            for (const char* agg : {"SUM", "AVG", "MAX", "MIN"})
                if (ut_StrCaseStr(name, agg) == name && std::strlen(name) == 3)
                    return "(" + prefix + TextOf(PT_Child(f, 2)) + ")";
        }
        return prefix + TextOf(t.expr);
    }

    void ProbeBuild(const std::vector<std::string>& tables, const std::vector<Target>& targets) {
        // Tables {T} with targets C1, C2 give "SELECT C1, C2 FROM T WHERE 1=0 ". With no tables
        // there is no FROM. WHERE 1=0 keeps the probe to a description, with no rows.
        std::string probe = "SELECT ";
        for (size_t i = 0; i < targets.size(); ++i) {
            if (i != 0)
                probe += ", ";
            probe += ColumnText(targets[i], targets.size() > 1);
        }
        if (!tables.empty()) {
            probe += " FROM ";
            for (size_t i = 0; i < tables.size(); ++i)
                probe += (i != 0 ? ", " : "") + tables[i];
        }
        probe += " WHERE 1=0 ";
        d_->probes.push_back(std::move(probe));
        // Ordinals are pushed in probe column order, over all probes, so the agent can match the
        // server's columns to markers.
        for (const Target& t : targets)
            d_->columnMarkers.push_back(t.ordinal);
        d_->described += static_cast<int32_t>(targets.size());
    }

    void ProbeStar(const std::string& table, const std::vector<PT_NODE*>& items) {
        // One map character and one ordinal per VALUES item, so the agent pairs the items with the
        // table's columns by position. Only an item whose direct child is a marker is "?" and
        // counted.
        d_->probes.push_back("SELECT * FROM " + table + " WHERE 1=0 ");
        for (PT_NODE* item : items) {
            PT_NODE* marker = PT_Child(item, 1);
            bool bare = marker != nullptr && marker->kind == PTK_PARAMETER;
            d_->markerString += bare ? '?' : 'X';
            d_->columnMarkers.push_back(bare ? OrdinalOf(marker) : 0);
            d_->described += bare ? 1 : 0;
        }
    }

    // The record being filled; the analysis does not own it.
    SCR_PARAMDESC* d_;
    std::vector<PT_NODE*> markers_;
    // Empty except during UPDATE, where ColumnText uses it.
    std::string qualifier_;
};

}  // namespace

void SCR_ParamDescInit(SCR_PARAMDESC* desc, const char* defaultExpression) {
    if (desc == nullptr)
        return;
    // Clears any earlier probes and tree before the default expression is set.
    SCR_ParamDescFree(desc);
    desc->defaultExpression = defaultExpression;
}

void SCR_ParamDescFree(SCR_PARAMDESC* desc) {
    if (desc == nullptr)
        return;
    // After the tree is released, the whole record is reset. The default expression is put back
    // because the record never owned it.
    PT_Free(&desc->root, PT_NodeFree);
    const char* keep = desc->defaultExpression;
    *desc = SCR_PARAMDESC{};
    desc->defaultExpression = keep;
}

int SCR_ParamDescAnalyse(SCR_PARAMDESC* desc, const char* sql) {
    if (desc == nullptr || sql == nullptr)
        return ERR_GENERAL_ERROR;
    try {
        // Leading white space is skipped so that text holds the statement as the header describes
        // it.
        while (std::isspace(static_cast<unsigned char>(*sql)))
            ++sql;
        // A reused record loses its earlier probes and tree. rootKind stays 0 until the parse is
        // accepted.
        SCR_ParamDescFree(desc);
        desc->text = sql;
        desc->rootKind = 0;
        SCSQL_PARSE parse;
        int result = scsql_Parse(desc->text.c_str(), desc->text.size(), &parse);
        // The tree passes to the record, and parse.root is cleared before scsql_ParseFree. The
        // error strings are copied before that call as well.
        desc->root = parse.root;
        parse.root = nullptr;
        desc->errorContext = parse.errorContext != nullptr ? parse.errorContext : "";
        desc->errorMessage = parse.errorMessage != nullptr ? parse.errorMessage : "";
        int failure = parse.failure;
        scsql_ParseFree(&parse);
        if (result != SCSQL_PARSE_ACCEPTED)
            return failure != 0 ? failure : ERR_SYNTAX_ERROR_OR_ACCESS;
        desc->rootKind = desc->root->kind;
        // Node texts are rebuilt before the analysis because TextOf reads them; 0 here is taken as
        // out of memory.
        if (PT_RegenText(desc->root) == 0)
            return ERR_MEMORY_ALLOCATION_FAILURE;
        // An analysis that gives up part-way still returns 0, keeping the probes built until then.
        Analysis(desc).Run();
        return 0;
    } catch (const std::bad_alloc&) {
        // Catches growth failures of the strings and vectors, and the bad_alloc thrown by TextOf.
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
}

int SCR_ParamProber(const char* defaultExpression, const char* sql, OA_PARAMPROBES* out) {
    SCR_PARAMDESC desc;
    SCR_ParamDescInit(&desc, defaultExpression);
    int rc = SCR_ParamDescAnalyse(&desc, sql);
    // A statement that parsed but gave no probe is ERR_GENERAL_ERROR, so the caller keeps the
    // prepare's description.
    if (rc == 0 && desc.probes.empty())
        rc = ERR_GENERAL_ERROR;
    if (rc == 0) {
        try {
            out->probes = desc.probes;
            out->ordinals = desc.columnMarkers;
            out->markerMap = desc.markerString;
            out->markers = static_cast<uint32_t>(desc.described);
        } catch (const std::bad_alloc&) {
            rc = ERR_MEMORY_ALLOCATION_FAILURE;
        }
    }
    // The local record is freed on every path, and out gets copies rather than the record's own
    // vectors.
    SCR_ParamDescFree(&desc);
    return rc;
}
