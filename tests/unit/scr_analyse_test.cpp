// Statement analysis: the clause flags, the readers (FROM tables, select list, ORDER BY
// items) and the edits, with rows for nested queries, names whose text holds separators,
// user text that looks like a template or marker, ordinals beyond 8 bits, and comments
// before the verb.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sqlparse/ptree.h"
#include "sqlparse/scr_analyse.h"
#include "tests/unit/sql_text.h"
#include "tests/unit/verb_cases.h"
#include "util/errcode.h"
#include "util/utarray.h"
#include "util/utheap.h"

namespace {

// Owns one SCR_STMTINFO for its whole life: the constructor initialises it and the destructor
// frees it. Each test row therefore starts from fresh state, and calling Analyse twice on one Info
// reuses the same structure, as KeepsTheTextAndTheParsersError does.
struct Info {
    SCR_STMTINFO info;
    Info() { SCR_StmtInfoInit(&info); }
    ~Info() { SCR_StmtInfoFree(&info); }
    // Passes 0 as the third argument of SCR_AnalyseSQL, which is the full analysis that sets the
    // clause flags. The parse-only calls pass 1 there and call SCR_AnalyseSQL directly.
    int Analyse(const std::string& sql, int keepCatalog = 0) {
        return SCR_AnalyseSQL(&info, sql.c_str(), 0, keepCatalog);
    }
    // Tests compare expected SQL against this collapsed form of the root's text. When analysis
    // left no root, the result is the collapsed form of an empty string, so a null root is never
    // dereferenced.
    std::string Text() const { return Collapsed(info.root != nullptr ? info.root->text : ""); }
    static std::string Collapsed(const std::string& text) { return sqltest::Collapsed(text); }
};

// An owning UT_ARRAY of records.
template <typename T>
struct Array {
    // Allocated in the member initialiser with element size sizeof(T). It can be null when
    // allocation fails, which is why the out-of-memory test checks a before using it.
    UT_ARRAY* a = ut_ArrayNew(sizeof(T));
    // Handed to ut_ArrayFree for each element. NodeSearches passes null here, so its PT_NODE
    // pointers get no per-element destructor.
    UT_ARRAY_DTOR dtor;
    explicit Array(UT_ARRAY_DTOR d) : dtor(d) {}
    // ut_ArrayFree takes the address of a rather than its value, so it receives the member itself
    // along with the element destructor.
    ~Array() { ut_ArrayFree(&a, dtor); }
    // No bounds check: i must be below size().
    T& operator[](uint32_t i) { return static_cast<T*>(a->elements)[i]; }
    uint32_t size() const { return a->count; }
};

// The scanner reads comments as the server does: comments before SELECT leave a query to
// analyse, and no text whose verb is not SELECT is analysed as one.
TEST(StatementAnalysis, CommentsBeforeTheVerb) {
    // Three comment layouts before or after the verb: a line comment, block and line comments
    // mixed with tabs, and a block comment holding ; and a quote followed by a trailing line
    // comment with an apostrophe. Each must still analyse with rc 0 and the root kind the SELECT
    // rows expect.
    for (const char* sql : {"-- list\nSELECT a FROM t", "/* a */ -- b\n\t/* c */SELECT a FROM t",
                            "/* ; ' */ SELECT a FROM t -- it's"}) {
        Info i;
        EXPECT_EQ(i.Analyse(sql), 0) << sql;
        EXPECT_EQ(i.info.rootKind, 74) << sql;
    }
    // Every non-SELECT case from the shared verb table is checked. The return code is ignored;
    // only the root kind must differ.
    for (const verbtest::VerbCase& c : verbtest::kVerbCases) {
        if (c.select)
            continue;
        Info i;
        i.Analyse(c.text);
        EXPECT_NE(i.info.rootKind, 74) << c.text;
    }
}

// Each row gives SQL, the expected return code, root kind and the exact flag word. Flags are
// compared whole, so an extra flag fails the row just like a missing one.
TEST(StatementAnalysis, ClauseFlags) {
    const struct {
        const char* sql;
        int rc;
        int rootKind;
        uint32_t flags;
    } cases[] = {
        {"  \n SELECT a FROM t", 0, 74, 0},
        {"SELECT a FROM t1, t2 ORDER BY 1 DESC", 0, 74, SCR_F_ORDER_BY | SCR_F_TABLES},
        {"SELECT COUNT(*) FROM t GROUP BY a", 0, 74, SCR_F_SET_FUNCTION | SCR_F_GROUP_BY},
        {"SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.x", 0, 74, SCR_F_OUTER_JOIN | SCR_F_TABLES},
        {"SELECT * FROM a, b WHERE a.x *= b.x", 0, 74, SCR_F_OUTER_JOIN | SCR_F_TABLES},
        {"SELECT * FROM a INNER JOIN b ON a.x = b.x", 0, 74, SCR_F_TABLES},
        {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", 0, 74, SCR_F_UNION | SCR_F_ORDER_BY},
        // The clauses of nested queries are not the query's.
        {"SELECT a FROM t WHERE a IN (SELECT b FROM u GROUP BY b)", 0, 74, 0},
        {"SELECT a FROM t WHERE a IN (SELECT b FROM u) GROUP BY a", 0, 74, SCR_F_GROUP_BY},
        {"SELECT * FROM (SELECT a FROM t GROUP BY a) x", 0, 74, 0},
        {"SELECT * FROM (SELECT a FROM t, u) x", 0, 74, 0},
        {"SELECT * FROM (SELECT a FROM t) x, v ORDER BY a", 0, 74, SCR_F_TABLES | SCR_F_ORDER_BY},
        // A set function counts only in the query's own select list.
        {"SELECT a FROM t WHERE b > (SELECT MAX(c) FROM u)", 0, 74, 0},
        {"SELECT a FROM t GROUP BY a HAVING SUM(b) > 1", 0, 74, SCR_F_GROUP_BY},
        {"SELECT a, (SELECT MAX(c) FROM u) FROM t", 0, 74, 0},
        {"SELECT a + SUM(b) FROM t", 0, 74, SCR_F_SET_FUNCTION},
        {"SELECT DISTINCT a FROM t", 0, 74, SCR_F_DISTINCT},
        {"SELECT DISTINCT TOP 3 a FROM t", 0, 74, SCR_F_DISTINCT},
        {"SELECT ALL a FROM t WHERE a IN (SELECT DISTINCT b FROM u)", 0, 74, 0},
        {"SELECT COUNT(DISTINCT a) FROM t", 0, 74, SCR_F_SET_FUNCTION},
        {"UPDATE t SET a = 1", 0, 97, 0},
        {"CALL p", 0, 0, 0},
        {"{call p}", 0, 61, 0},
        {"SELECT a FROM t;", ERR_SYNTAX_ERROR_OR_ACCESS, 0, 0},
        {"", ERR_SYNTAX_ERROR_OR_ACCESS, 0, 0},
        {" \t\n", ERR_SYNTAX_ERROR_OR_ACCESS, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        Info i;
        // Error rows (a trailing semicolon, empty text, whitespace only) expect
        // ERR_SYNTAX_ERROR_OR_ACCESS with root kind 0 and flags 0.
        EXPECT_EQ(i.Analyse(c.sql), c.rc);
        EXPECT_EQ(i.info.rootKind, c.rootKind);
        EXPECT_EQ(i.info.flags, c.flags);
    }
}

TEST(StatementAnalysis, KeepsTheTextAndTheParsersError) {
    Info i;
    ASSERT_EQ(i.Analyse("  \n SELECT a FROM t"), 0);
    // Leading blanks and the newline are trimmed from the stored text: "  \n SELECT a FROM t" is
    // kept as "SELECT a FROM t".
    EXPECT_STREQ(i.info.text, "SELECT a FROM t");
    // Re-analysing on the same Info with a failing statement clears root. The error context is the
    // text with a caret after it, here after the semicolon.
    ASSERT_EQ(i.Analyse("SELECT a FROM t;"), ERR_SYNTAX_ERROR_OR_ACCESS);
    EXPECT_EQ(i.info.root, nullptr);
    EXPECT_STREQ(i.info.errorContext, "SELECT a FROM t;^");
    EXPECT_STREQ(i.info.errorMessage, "syntax error");
    // parse only: the tree, no flags
    ASSERT_EQ(SCR_AnalyseSQL(&i.info, "SELECT a FROM t1, t2 ORDER BY a", 1, 0), 0);
    EXPECT_EQ(i.info.rootKind, 74);
    EXPECT_EQ(i.info.flags, 0u);
}

// Each row is FROM-clause text appended to "SELECT * FROM ", parsed only, then read by
// SCR_TablesGet with the row's keepCatalog. For example, "cat:own.tab" yields catalog "cat" with
// keepCatalog 1 and an empty catalog with 0. Quoted names keep their quotes and the separators
// inside them, a link suffix after @ is dropped, and a derived table yields only its alias "d"
// without its inner tables.
TEST(StatementAnalysis, TablesComeFromTheNameParts) {
    const struct {
        const char* from;
        int keepCatalog;
        std::vector<std::vector<std::string>> tables;  // catalog, schema, table, alias
    } cases[] = {
        {"cat:own.tab", 1, {{"cat", "own", "tab", ""}}},
        {"cat:own.tab", 0, {{"", "own", "tab", ""}}},
        {"own.tab@\"link\" x", 1, {{"", "own", "tab", "x"}}},
        {"c..t", 1, {{"c", "", "t", ""}}},
        {"c.o.t", 1, {{"c", "o", "t", ""}}},
        {"l @ c:o.t", 1, {{"c", "o", "t", ""}}},
        {"\"a.b\".\"c:d@e\" AS x", 1, {{"", "\"a.b\"", "\"c:d@e\"", "x"}}},
        {"a LEFT JOIN b y ON a.k = y.k, {oj c LEFT OUTER JOIN d ON c.k = d.k}", 0,
         {{"", "", "a", ""}, {"", "", "b", "y"}, {"", "", "c", ""}, {"", "", "d", ""}}},
        {"(SELECT * FROM u, v) d, w", 0, {{"", "", "", "d"}, {"", "", "w", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        Info i;
        // Parse only: the tables reader needs the tree, not the flags.
        ASSERT_EQ(SCR_AnalyseSQL(&i.info, (std::string("SELECT * FROM ") + c.from).c_str(), 1, 0), 0);
        Array<SCR_TABLEREF> tables(SCR_TableRefFree);
        ASSERT_EQ(SCR_TablesGet(&i.info, tables.a, c.keepCatalog), 0);
        ASSERT_EQ(tables.size(), c.tables.size());
        for (uint32_t t = 0; t < tables.size(); ++t) {
            EXPECT_EQ(std::vector<std::string>({tables[t].catalog, tables[t].schema, tables[t].table,
                                                tables[t].alias}),
                      c.tables[t]);
        }
    }
    // A statement with no FROM clause reads back as success with an empty array.
    Info none;
    ASSERT_EQ(none.Analyse("SELECT 1"), 0);
    Array<SCR_TABLEREF> tables(SCR_TableRefFree);
    EXPECT_EQ(SCR_TablesGet(&none.info, tables.a, 0), 0);
    EXPECT_EQ(tables.size(), 0u);
}

TEST(StatementAnalysis, SelectListItemsByShape) {
    // Four characters of "a + " plus 600 digits make 604 characters, which the test expects to
    // exceed the name field. The column is cut to SCS_NAME_LEN - 1 characters while text keeps all
    // 604.
    const std::string longExpr = "a + " + std::string(600, '1');
    Info i;
    ASSERT_EQ(i.Analyse("SELECT t.*, a, -b, (c), SUM(d), e + f, \"Cust-Num\", x.y.z, '.*', "
                        "(SELECT g FROM u), \"a.b\" AS n, " + longExpr + " FROM t"),
              0);
    Array<SCS_COLDESC> items(SCR_ColDescFree);
    ASSERT_EQ(SCR_SelListGet(&i.info, items.a), 0);
    const struct {
        int32_t kind;
        const char* column;
        const char* table;
        const char* owner;
        const char* text;
    } want[] = {
        {SCS_ITEM_TABLE_STAR, "", "t", "", "t.*"},
        {SCS_ITEM_COLUMN, "a", "", "", "a"},
        {SCS_ITEM_EXPRESSION, "-b", "", "", "-b"},
        {SCS_ITEM_EXPRESSION, "( c )", "", "", "( c )"},
        {SCS_ITEM_EXPRESSION, "SUM( d )", "", "", "SUM( d )"},
        {SCS_ITEM_EXPRESSION, "e + f", "", "", "e + f"},
        {SCS_ITEM_COLUMN, "\"Cust-Num\"", "", "", "\"Cust-Num\""},
        {SCS_ITEM_COLUMN, "z", "y", "x", "x.y.z"},
        {SCS_ITEM_EXPRESSION, "'.*'", "", "", "'.*'"},
        {SCS_ITEM_EXPRESSION, "( SELECT g FROM u )", "", "", nullptr},
        {SCS_ITEM_COLUMN, "\"a.b\"", "", "", "\"a.b\""},
    };
    // One more item than the table lists: the long expression, checked separately as the last
    // item.
    ASSERT_EQ(items.size(), std::size(want) + 1);
    for (uint32_t k = 0; k < std::size(want); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(items[k].itemKind, want[k].kind);
        // Expression items carry their collapsed text as the column, for example "SUM( d )". A
        // three-part name splits into owner x, table y and column z.
        EXPECT_EQ(Info::Collapsed(items[k].column), want[k].column);
        EXPECT_STREQ(items[k].table, want[k].table);
        EXPECT_STREQ(items[k].owner, want[k].owner);
        // A null expected text skips the check; only the subquery row uses it.
        if (want[k].text != nullptr) {
            EXPECT_EQ(Info::Collapsed(items[k].text), want[k].text);
        }
    }
    // A long expression: the name field is cut, the text is whole.
    SCS_COLDESC& last = items[items.size() - 1];
    EXPECT_EQ(last.itemKind, SCS_ITEM_EXPRESSION);
    EXPECT_EQ(std::strlen(last.column), size_t{SCS_NAME_LEN - 1});
    EXPECT_EQ(std::string(last.text), longExpr);

    // A bare * gives a single SCS_ITEM_STAR item, unlike t.*, which is SCS_ITEM_TABLE_STAR with
    // table "t".
    Info star;
    ASSERT_EQ(star.Analyse("SELECT * FROM t"), 0);
    Array<SCS_COLDESC> one(SCR_ColDescFree);
    ASSERT_EQ(SCR_SelListGet(&star.info, one.a), 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].itemKind, SCS_ITEM_STAR);
}

TEST(StatementAnalysis, OrderByItemsAndTheirResolution) {
    Info i;
    // Ordinal 257 does not fit in 8 bits; stored in one byte it would be 257 - 256 = 1 and collide
    // with the first item.
    ASSERT_EQ(i.Analyse("SELECT a, b FROM t ORDER BY 1 DESC, t.b, 257"), 0);
    Array<SCS_SELCOLDESC> items(SCR_SelColDescFree);
    ASSERT_EQ(SCR_OrderByGet(&i.info, items.a), 0);
    // Set by the reader when any ORDER BY item is an ordinal.
    EXPECT_NE(i.info.flags & SCR_F_ORDINALS, 0u);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].descending, 1);
    EXPECT_EQ(items[0].ordinal, 1);
    // A non-ordinal item has ordinal 0 and carries its column parts and source text instead.
    EXPECT_EQ(items[1].ordinal, 0);
    EXPECT_STREQ(items[1].col.column, "b");
    EXPECT_STREQ(items[1].col.table, "t");
    EXPECT_STREQ(items[1].col.text, "t.b");  // what a seek query is built from
    EXPECT_EQ(items[2].ordinal, 257);

    // The cursor library fills the ordinals' item texts; 257 is not 1.
    Array<SCS_SELCOLDESC> resolved(SCR_SelColDescFree);
    // The resolution array is built by hand. Each record pairs an ordinal with the text that
    // replaces it in the ORDER BY.
    for (auto [ordinal, text] : {std::pair{1, "a"}, std::pair{257, "z"}}) {
        SCS_SELCOLDESC r{};
        r.ordinal = ordinal;
        r.col.text = strdup(text);
        ut_ArrayAppend(resolved.a, &r);
    }
    // Records are matched by ordinal: 1 becomes "a" and keeps its DESC, 257 becomes "z", and t.b
    // is untouched. The z proves 257 was not matched as 1.
    ASSERT_EQ(SCR_OrderByResolve(&i.info, resolved.a), 0);
    EXPECT_EQ(i.Text(), "SELECT a, b FROM t ORDER BY a DESC, t.b, z");

    Info missing;
    // The records cover only ordinals 1 and 257, so ordinal 2 fails. An empty array still returns
    // 0, and a null array is an error.
    ASSERT_EQ(missing.Analyse("SELECT a FROM t ORDER BY 2"), 0);
    EXPECT_EQ(SCR_OrderByResolve(&missing.info, resolved.a), ERR_GENERAL_ERROR);
    Array<SCS_SELCOLDESC> empty(SCR_SelColDescFree);
    EXPECT_EQ(SCR_OrderByResolve(&missing.info, empty.a), 0);
    EXPECT_EQ(SCR_OrderByResolve(&missing.info, nullptr), ERR_GENERAL_ERROR);
    Info noOrder;
    ASSERT_EQ(noOrder.Analyse("SELECT a FROM t"), 0);
    // With no ORDER BY both the reader and the reverser report an error. The items array passed
    // here already holds three records.
    EXPECT_EQ(SCR_OrderByGet(&noOrder.info, items.a), ERR_GENERAL_ERROR);
    EXPECT_EQ(SCR_OrderByReverse(&noOrder.info), ERR_GENERAL_ERROR);
}

// Each row analyses SQL, applies one edit with a fragment, then checks the collapsed text and the
// WHERE and ORDER BY bits. In "b = 1 OR c = 2" plus "k = ?", the fragment goes first and the old
// condition is parenthesised, so the OR cannot swallow the fragment. Adding a clause that was
// absent leaves its flag clear, as in the rows expecting 0.
TEST(StatementAnalysis, EditsSpliceTheCursorLibrarysSql) {
    using Edit = int (*)(SCR_STMTINFO*, const char*);
    const struct {
        const char* sql;
        Edit edit;
        const char* fragment;
        const char* text;
        uint32_t flags;  // of SCR_F_WHERE and SCR_F_ORDER_BY, after the edit
    } cases[] = {
        {"SELECT a, b FROM t WHERE c = 1", SCR_SelListSet, "k1, k2", "SELECT k1, k2 FROM t WHERE c = 1", 0},
        {"SELECT a FROM t WHERE b = 1 OR c = 2", SCR_WhereAdd, "k = ?",
         "SELECT a FROM t WHERE k = ? AND (b = 1 OR c = 2)", SCR_F_WHERE},
        {"SELECT a FROM t ORDER BY a", SCR_WhereAdd, "k = ?", "SELECT a FROM t WHERE k = ? ORDER BY a",
         SCR_F_ORDER_BY},
        // The query's own clause, not a derived table's or a subquery's.
        {"SELECT * FROM (SELECT a FROM t WHERE a = 1) x", SCR_WhereAdd, "k = ?",
         "SELECT * FROM ( SELECT a FROM t WHERE a = 1 ) x WHERE k = ?", 0},
        {"SELECT a FROM t ORDER BY a", SCR_OrderByAdd, "k", "SELECT a FROM t ORDER BY a, k", SCR_F_ORDER_BY},
        {"SELECT a FROM t", SCR_OrderByAdd, "k", "SELECT a FROM t ORDER BY k", 0},
        {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", SCR_OrderByAdd, "k",
         "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1, k", SCR_F_ORDER_BY},
        {"SELECT * FROM (SELECT a FROM t) x", SCR_OrderByAdd, "k",
         "SELECT * FROM ( SELECT a FROM t ) x ORDER BY k", 0},
        // User text that looks like a template escape or a marker stays text.
        {"SELECT a FROM t WHERE b = '\x01\x01\x01\xFF\x01\x01'", SCR_WhereAdd, "k = ?",
         "SELECT a FROM t WHERE k = ? AND (b = '\x01\x01\x01\xFF\x01\x01')", SCR_F_WHERE},
        {"SELECT '\xFF\x01\x02' FROM t", SCR_OrderByAdd, "k", "SELECT '\xFF\x01\x02' FROM t ORDER BY k", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        Info i;
        ASSERT_EQ(i.Analyse(c.sql), 0);
        ASSERT_EQ(c.edit(&i.info, c.fragment), 0);
        EXPECT_EQ(i.Text(), c.text);
        // Only the two clause bits are compared; other flags may differ.
        EXPECT_EQ(i.info.flags & (SCR_F_WHERE | SCR_F_ORDER_BY), c.flags);
    }
    Info update;
    ASSERT_EQ(update.Analyse("UPDATE t SET a = 1"), 0);
    // Both edits refuse a statement whose root is not the SELECT kind.
    EXPECT_EQ(SCR_WhereAdd(&update.info, "k = 1"), ERR_GENERAL_ERROR);
    EXPECT_EQ(SCR_SelListSet(&update.info, "k"), ERR_GENERAL_ERROR);
}

// One reverse turns none into DESC, DESC into none and ASC into DESC. A second reverse restores
// each item, but ASC comes back unwritten.
TEST(StatementAnalysis, OrderByReverseFlipsAndRestores) {
    Info i;
    ASSERT_EQ(i.Analyse("SELECT a, b FROM t ORDER BY a, b DESC, 1 ASC"), 0);
    ASSERT_EQ(SCR_OrderByReverse(&i.info), 0);
    EXPECT_EQ(i.Text(), "SELECT a, b FROM t ORDER BY a DESC, b, 1 DESC");
    ASSERT_EQ(SCR_OrderByReverse(&i.info), 0);
    EXPECT_EQ(i.Text(), "SELECT a, b FROM t ORDER BY a, b DESC, 1");  // ASC comes back as none
}

TEST(StatementAnalysis, NodeSearches) {
    Info i;
    ASSERT_EQ(i.Analyse("SELECT a FROM t WHERE b = (SELECT c FROM u)"), 0);
    Array<PT_NODE*> refs(nullptr);
    // Gathers every kind-11 node under root in tree order, descending into the subquery, so the
    // third match is the subquery's "c".
    ASSERT_EQ(SCR_NodesCollect(11, i.info.root, refs.a), 0);
    ASSERT_EQ(refs.size(), 3u);  // a, b and the subquery's c: the generic search descends
    EXPECT_STREQ(PT_NodeText(refs[2]), "c");
    PT_NODE* from = i.info.root;
    // The search returns the node and also stores it through the pointer argument. On no match
    // both the return value and the pointer are null.
    EXPECT_EQ(SCR_NodeFindFrom(85, &from), from);
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(from->kind, 85);
    PT_NODE* none = i.info.root;
    EXPECT_EQ(SCR_NodeFindFrom(18, &none), nullptr);
    EXPECT_EQ(none, nullptr);
}

// Memory failing at each allocation in turn through an analysis, its readers and an edit:
// every step reports 16 or succeeds, and nothing leaks (the sanitizer build checks).
TEST(StatementAnalysis, OutOfMemoryAtEveryStepIsReported) {
    // n is how many allocations succeed before uh_FailAfter makes one fail. It grows until a whole
    // run completes, so every allocation point fails once.
    for (long n = 0;; ++n) {
        uh_FailAfter(n);
        Info i;
        int rc = i.Analyse("SELECT t.*, a + 1, b FROM o.t x, u WHERE c = 1 ORDER BY 2 DESC, b");
        Array<SCS_COLDESC> items(SCR_ColDescFree);
        Array<SCS_SELCOLDESC> order(SCR_SelColDescFree);
        // The arrays are allocated under the failure injection too, so a null array skips its
        // reader, and the run does not count as complete.
        if (rc == 0 && items.a != nullptr)
            rc = SCR_SelListGet(&i.info, items.a);
        if (rc == 0 && order.a != nullptr)
            rc = SCR_OrderByGet(&i.info, order.a);
        if (rc == 0)
            rc = SCR_WhereAdd(&i.info, "k = ?");
        bool arrays = items.a != nullptr && order.a != nullptr;
        // -1 turns the injection off before Text() and the destructors, so the comparison and the
        // frees cannot fail.
        uh_FailAfter(-1);
        if (rc == 0 && arrays) {
            // Reached only when every step succeeded and both arrays exist. The edited text is
            // checked once and the loop ends.
            EXPECT_EQ(i.Text(), "SELECT t.*, a + 1, b FROM o.t x, u WHERE k = ? AND (c = 1) ORDER BY 2 DESC, b");
            break;
        }
        EXPECT_TRUE(rc == 0 || rc == ERR_MEMORY_ALLOCATION_FAILURE) << n << " " << rc;
        // Stops the loop if a complete run never happens.
        ASSERT_LT(n, 100000);
    }
}

}  // namespace

namespace {

// The edits the keyset queries make: columns read beside the application's, TOP dropped,
// and where the application's markers stand around the head of the WHERE clause.
TEST(StatementAnalysis, KeysetEditsAndMarkerLayout) {
    // Each row gives the SQL, its text after appending the column k, its text after dropping TOP,
    // and the marker counts. In the last row the ON clause's ? counts in FROM, the subquery's ? is
    // not in the select list, and with b = ? the total is 3.
    const struct {
        const char* sql;
        const char* appended;
        const char* withoutTop;
        uint32_t inSelectList, inFrom, total;
    } cases[] = {
        {"SELECT a, ? FROM t WHERE b = ?", "SELECT a, ?, k FROM t WHERE b = ?", "SELECT a, ? FROM t WHERE b = ?", 1, 0,
         2},
        {"SELECT * FROM t", "SELECT *, k FROM t", "SELECT * FROM t", 0, 0, 0},
        {"SELECT TOP 3 a FROM t ORDER BY a", "SELECT TOP 3 a, k FROM t ORDER BY a", "SELECT a FROM t ORDER BY a", 0, 0,
         0},
        {"SELECT DISTINCT TOP 3 a FROM t", "SELECT DISTINCT TOP 3 a, k FROM t", "SELECT DISTINCT a FROM t", 0, 0, 0},
        {"SELECT a FROM t INNER JOIN u ON t.x = u.x + ? WHERE a IN (SELECT ? FROM v) AND b = ?",
         "SELECT a, k FROM t INNER JOIN u ON t.x = u.x + ? WHERE a IN ( SELECT ? FROM v ) AND b = ?",
         "SELECT a FROM t INNER JOIN u ON t.x = u.x + ? WHERE a IN ( SELECT ? FROM v ) AND b = ?", 0, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        Info i;
        ASSERT_EQ(i.Analyse(c.sql), 0);
        // Zero-initialised, so only fields the layout writes can differ from 0.
        SCR_MARKERS m{};
        ASSERT_EQ(SCR_MarkerLayout(&i.info, &m), 0);
        EXPECT_EQ(m.inSelectList, c.inSelectList);
        EXPECT_EQ(m.inFrom, c.inFrom);
        EXPECT_EQ(m.total, c.total);
        // Dropping TOP leaves statements without TOP unchanged and keeps DISTINCT.
        ASSERT_EQ(SCR_TopDrop(&i.info), 0);
        EXPECT_EQ(i.Text(), c.withoutTop);
        // A fresh analysis, because i's tree now lacks TOP. The append goes after the last select
        // item, * included, and TOP stays.
        Info j;
        ASSERT_EQ(j.Analyse(c.sql), 0);
        ASSERT_EQ(SCR_SelListAppend(&j.info, "k"), 0);
        EXPECT_EQ(j.Text(), c.appended);
    }
}

}  // namespace
