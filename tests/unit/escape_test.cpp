// ODBC escape translation: the server text, flags and marker count for each kind of
// escape, quoting and blocks, outer joins, and the statement-text record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "drv_pro9/oa_sqltext.h"
#include "tests/thread_stack.h"
#include "tests/unit/verb_cases.h"
#include "util/errcode.h"
#include "util/utheap.h"

namespace {

constexpr uint16_t P = SQLT_HAS_PARAMS, C = SQLT_PROC_CALL, R = SQLT_RETURN_VALUE;

struct Case {
    const char* in;
    const char* want;
    uint16_t flags = 0;
    uint32_t params = 0;
};

void RunCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        OA_SQLTEXT rec;
        ASSERT_EQ(ut_SqlTextTranslate(nullptr, &rec, c.in), 0) << c.in;
        EXPECT_STREQ(rec.translated, c.want) << "input: " << c.in;
        EXPECT_EQ(rec.flags, c.flags) << "input: " << c.in;
        EXPECT_EQ(rec.paramCount, c.params) << "input: " << c.in;
    }
}

TEST(EscapeTranslate, ScalarFunctions) {
    RunCases({
        {"SELECT {fn ucase(name)} FROM t", "SELECT  ucase(name) FROM t"},
        {"{fn UCASE(name)}", " ucase(name)"},
        {"{fn SPACE(3)}", " repeat(' ', (3))"},
        {"{fn dbname()}", " db_name()"},
        {"{fn DATABASE()}", " db_name()"},
        {"{fn pi()}", " pi()"},
        {"{fn current_date()}", " sysdate()"},
        {"{fn current_timestamp()}", " systimestamp()"},
        {"{fn substring(s, 1, 2)}", " substr(s, 1, 2)"},
        {"{fn cot(x)}", " cot(x)"},   // unknown: written as it stands
        {"{fn convert(x, SQL_NUMERIC)}", "convert(SQL_NUMERIC, x)"},
        {"{fn CONVERT(x, sql_char)}", "convert(SQL_CHAR, x)"},
        {"{fn convert(x, SQL_WCHAR)}", "convert(SQL_WCHAR, x)"},
        {"{fn convert(x, SQL_GUID)}", "x"},
        {"{fn convert(f(a, b), SQL_INTEGER)}", "convert(SQL_INTEGER, f(a, b))"},
        // Nested escapes are translated inside the outer one.
        {"{fn convert({fn curdate()}, SQL_CHAR)}", "convert(SQL_CHAR, curdate())"},
        {"{fn concat({fn ucase(a)}, b)}", " concat( ucase(a), b)"},
        {"{fn ucase({fn lcase(?)}) || ?}", " ucase( lcase(?)) || ?", P, 2},
        {"{fn space({fn ucase(a)})}", " repeat(' ', ( ucase(a)))"},
        {"--(*vendor(Microsoft), product(ODBC) fn ucase({fn lcase(a)})*)--", " ucase( lcase(a))"},
        {"{fn UCase ({d '2012-03-04'})}", " ucase ('2012/03/04')"},
        // Cut off inside: as written, the inner escape too.
        {"SELECT {fn ucase({fn lcase('a'", "SELECT {fn ucase({fn lcase('a'"},
    });
}

// Deep nesting gives every level's translation around the innermost value.
TEST(EscapeTranslate, DeeplyNestedFunctions) {
    const int depth = 5000;
    std::string in, want;
    for (int k = 0; k < depth; ++k) {
        in += "{fn ucase(";
        want += " ucase(";
    }
    in += "?";
    want += "?";
    for (int k = 0; k < depth; ++k) {
        in += ")}";
        want += ")";
    }
    RunCases({{in.c_str(), want.c_str(), P, 1}});
}

// Every form nested 100,000 deep, and the forms mixed: each level's translation around
// the innermost text, on a 256 KB stack. The open escapes are kept on a list, not on the
// call stack, and nothing recurses.
void TranslateDeeplyNestedEscapesOfEveryForm() {
    struct Form {
        const char *open, *inner, *close;       // the input: open n times, inner, close n times
        const char *wantOpen, *wantInner, *wantClose;
        uint16_t flags;
        uint32_t params;
        // The innermost level where it differs: a RIGHT OUTER JOIN rewrite opens with
        // WHERE, the ones around it with AND.
        const char* wantOpenInnermost = nullptr;
        const char* wantCloseInnermost = nullptr;
        const char* wantEnd = "";
    } forms[] = {
        {"{", "x", "}", "{", "x", "}", 0, 0},   // unknown: as written
        {"{oj ", "a LEFT OUTER JOIN b ON a.k = b.k", "}", "", "a LEFT OUTER JOIN b ON a.k = b.k", "", 0, 0},
        {"{oj a LEFT OUTER JOIN (", "b", ") ON a.k = b.k}", "a LEFT OUTER JOIN (", "b", ") ON a.k = b.k", 0, 0},
        {"--(*vendor(Microsoft),product(ODBC) fn ucase(", "?", ")*)--", " ucase(", "?", ")", P, 1},
        {"--(*vendor(Microsoft),product(ODBC) ", "x", " *)--",
         "--(*vendor(Microsoft),product(ODBC) ", "x", " *)--", 0, 0},
        {"--(* fn lcase(", "x", ")*)--", " lcase(", "x", ")", 0, 0},
        {"{fn space(", "1", ")}", " repeat(' ', (", "1", "))", 0, 0},
        {"{call p(", "?", ")}", "CALL p(", "?", ")", C | P, 1},
        {"{? = call p(", "?", ")}", "CALL p(", "?", ")", R | C | P, 1},
        {"{escape ", "'x'", " }", "ESCAPE ", "'x'", "", 0, 0},
        {"{d ", "'2012-03-04'", "}", "", "'2012/03/04'", "", 0, 0},
        {"{ts ", "'2012-03-04 05:06:07.5'", "}", "", "'2012/03/04 05:06:07:500'", "", 0, 0},
        {"{fn ucase(--(*vendor(Microsoft),product(ODBC) fn lcase({oj a LEFT OUTER JOIN ({call p(", "?",
         ")}) ON a.k = b.k})*)--)}", " ucase( lcase(a LEFT OUTER JOIN (CALL p(", "?", ")) ON a.k = b.k))",
         C | P, 1},
        {"{fn convert(", "x", ", SQL_CHAR)}", "convert(SQL_CHAR, ", "x", ")", 0, 0},
        {"{fn convert( ", "?", " , SQL_GUID)}", "", "?", "", P, 1},
        {"{oj a RIGHT OUTER JOIN b ON a.k = ", "b.k", "}", "a, b AND ( a.k (+) = ", "b.k", " )", 0, 0,
         "a, b WHERE ( a.k (+) = ", nullptr, " "},
        {"{oj {fn ucase(", "a", ")} RIGHT OUTER JOIN b ON a.k = b.k}", "ucase(", "a", "), b AND ( a.k (+) = b.k ) ",
         0, 0, nullptr, "), b WHERE ( a.k (+) = b.k ) "},
        {"{oj {fn ucase(", "a", ")} LEFT OUTER JOIN b ON a.k = b.k}", "ucase(", "a",
         ") LEFT OUTER JOIN b ON a.k = b.k", 0, 0},
        {"{fn ucase({oj --(*vendor(Microsoft),product(ODBC) {", "{d '2012-03-04'}", "} *)--})}",
         " ucase(--(*vendor(Microsoft),product(ODBC) {", "'2012/03/04'", "} *)--)", 0, 0},
        // Decided by their first letters although a nested escape follows at once.
        {"{e {fn ucase(", "a", ")}}", "{e  ucase(", "a", ")}", 0, 0},
        {"{? = call {fn ucase(", "a", ")}}", "CALL ucase(", "a", ")", R | C, 0},
        // Left-nested joins, as report writers chain them.
        {"{oj ", "a", " LEFT OUTER JOIN b ON a.k = b.k}", "", "a", " LEFT OUTER JOIN b ON a.k = b.k", 0, 0},
        {"{oj ", "a", " RIGHT OUTER JOIN b ON a.k = b.k}", "", "a", ", b AND ( a.k (+) = b.k )", 0, 0, nullptr,
         ", b WHERE ( a.k (+) = b.k )", " "},
        {"{oj (", "a LEFT OUTER JOIN b ON x", ") LEFT OUTER JOIN b ON a.k = b.k}", "(", "a LEFT OUTER JOIN b ON x",
         ") LEFT OUTER JOIN b ON a.k = b.k", 0, 0},
        {"{oj a RIGHT OUTER JOIN b ON a.k = {fn ucase(", "b.k", ")}}", "a, b AND ( a.k (+) =  ucase(", "b.k", ") ) ",
         0, 0, "a, b WHERE ( a.k (+) =  ucase("},
        {"{fn nosuch(", "x", ")}", " nosuch(", "x", ")", 0, 0},
    };
    const int depth = 100000;
    for (const auto& f : forms) {
        std::string in, want;
        for (int k = 0; k < depth; ++k) {
            in += f.open;
            want += k + 1 == depth && f.wantOpenInnermost ? f.wantOpenInnermost : f.wantOpen;
        }
        in += f.inner;
        want += f.wantInner;
        for (int k = 0; k < depth; ++k) {
            in += f.close;
            want += k == 0 && f.wantCloseInnermost ? f.wantCloseInnermost : f.wantClose;
        }
        want += f.wantEnd;
        OA_SQLTEXT rec;
        ASSERT_EQ(ut_SqlTextTranslate(nullptr, &rec, in.c_str()), 0) << f.open;
        EXPECT_TRUE(rec.translated == want) << f.open;   // no 2 MB dump on a mismatch
        EXPECT_EQ(rec.flags, f.flags) << f.open;
        EXPECT_EQ(rec.paramCount, f.params) << f.open;
    }
}

// An escape form to nest: open repeated, inner once, close repeated.
struct NestForm {
    const char *open, *inner, *close;
};

std::string Nested(const NestForm& f, int depth) {
    std::string s;
    for (int k = 0; k < depth; ++k)
        s += f.open;
    s += f.inner;
    for (int k = 0; k < depth; ++k)
        s += f.close;
    return s;
}

TEST(EscapeTranslate, DeeplyNestedEscapesOfEveryForm) {
    teststack::RunOnStack(teststack::kSmallStack, TranslateDeeplyNestedEscapesOfEveryForm);
}

// The translator's work (tokens visited, characters copied) for 4,000 levels of each form
// is about four times that for 1,000: no level reads again the levels inside it, which
// would make it sixteen times.
TEST(EscapeTranslate, WorkGrowsInStepWithTheDepthOfEveryForm) {
    const NestForm forms[] = {
        {"{fn ucase(", "'x'", ")}"},
        {"{fn convert(", "x", ", SQL_CHAR)}"},
        {"{fn convert(", "x", ", SQL_GUID)}"},
        {"{fn convert(x, ", "SQL_CHAR", ")}"},
        {"{fn space(", "1", ")}"},
        {"{fn nosuch(", "x", ")}"},
        {"{oj ", "a LEFT OUTER JOIN b ON a.k = b.k", "}"},
        {"{oj ", "a", " LEFT OUTER JOIN b ON a.k = b.k}"},
        {"{oj ", "a", " RIGHT OUTER JOIN b ON a.k = b.k}"},
        {"{oj (", "a LEFT OUTER JOIN b ON x", ") LEFT OUTER JOIN b ON a.k = b.k}"},
        {"{oj a RIGHT OUTER JOIN b ON a.k = ", "b.k", "}"},
        {"{oj a RIGHT OUTER JOIN b ON k1 = ", "k2", "}"},
        {"{oj a RIGHT OUTER JOIN b ON a.k = {fn ucase(", "b.k", ")}}"},
        {"{oj a RIGHT OUTER JOIN b ON a.k = {fn ucase(", "a.x", ")}}"},
        {"{oj {fn ucase(", "a", ")} RIGHT OUTER JOIN b ON a.k = b.k}"},
        {"{oj {fn ucase(", "a", ")} LEFT OUTER JOIN b ON a.k = b.k}"},
        {"{", "x", "}"},
        {"--(*vendor(Microsoft),product(ODBC) fn ucase(", "x", ")*)--"},
        {"--(*vendor(Microsoft),product(ODBC) ", "x", " *)--"},
        {"{d ", "'2012-03-04'", "}"},
        {"{ts ", "'2012-03-04 05:06:07.5'", "}"},
        {"{call p(", "?", ")}"},
        {"{? = call p(", "?", ")}"},
        {"{escape ", "'x'", "}"},
        {"{fn ucase({oj --(*vendor(Microsoft),product(ODBC) {", "{d '2012-03-04'}", "} *)--})}"},
        // Arguments left open: the parentheses pair otherwise once rewritten.
        {"{fn space(", "1", "}"},
        {"--(* fn ucase(", "x", " *)--"},
    };
    auto work = [](const NestForm& f, int depth) {
        const std::string in = "SELECT " + Nested(f, depth) + " FROM t WHERE a.x = 1";
        OA_SQLTEXT rec;
        EXPECT_EQ(ut_SqlTextTranslate(nullptr, &rec, in.c_str()), 0) << f.open;
        return static_cast<double>(ut_SqlTextLastSteps());
    };
    for (const NestForm& f : forms) {
        double ratio = work(f, 4000) / work(f, 1000);
        EXPECT_GT(ratio, 3.5) << f.open;
        EXPECT_LT(ratio, 4.5) << f.open;
    }
}

// Malformed nesting that costs more than linear work at each level (an ON that leaves a
// "(" open at every level, a word glued to a nested escape's growing output) stops at the
// translation's work budget and goes to the server as written, as an unknown escape does:
// the work stays linear in the text however deep it nests.
TEST(EscapeTranslate, MalformedNestingStopsWithinItsBudget) {
    const NestForm forms[] = {
        {"{oj a RIGHT OUTER JOIN b ON (", "x", "}"},
        {"{fn convert(a", "x", ", SQL_GUID)}"},
    };
    for (const NestForm& f : forms) {
        for (int depth : {4000, 20000}) {
            const std::string in = "SELECT " + Nested(f, depth);
            OA_SQLTEXT rec;
            ASSERT_EQ(ut_SqlTextTranslate(nullptr, &rec, in.c_str()), 0) << f.open;
            // The budget (64 steps a character past a floor of 2^20), and one level's work
            // beyond it at most.
            EXPECT_LE(ut_SqlTextLastSteps(), (uint64_t{1} << 20) + 80 * in.size()) << f.open << depth;
            EXPECT_STREQ(rec.translated, in.c_str()) << f.open << depth;
        }
    }
}

// A function name is the whole run of name characters, including those a nested escape
// writes right after it: current_date joined to more letters is no known function.
TEST(EscapeTranslate, NameContinuedByANestedEscape) {
    RunCases({
        {"{fn current_date{fn convert(x, SQL_GUID)}()}", " current_datex()"},
        {"{fn ucase{fn convert((a), SQL_GUID)}}", " ucase(a)"},
        {"{fn ucase {fn lcase(a)}}", " ucase  lcase(a)"},
        {"{call {fn ucase(a)}}", "CALL ucase(a)", C},
        {"{escape {fn ucase(a)} }", "ESCAPE ucase(a)"},
        {"{oj {oj a LEFT OUTER JOIN b ON x} RIGHT OUTER JOIN c ON y}",
         "a LEFT OUTER JOIN b ON x RIGHT OUTER JOIN c ON y"},
        {"{oj a LEFT OUTER JOIN {oj b RIGHT OUTER JOIN c ON c.k = b.k} ON a.k = c.k}",
         "a LEFT OUTER JOIN b, c WHERE ( c.k = b.k (+) )  ON a.k = c.k"},
    });
}

// Escapes nested inside those whose translation reads their whole body (CONVERT, outer
// joins, escapes passed on as written): the nested text takes part in the outer
// translation exactly as if it had been written there, at its edges too.
TEST(EscapeTranslate, NestedEscapesInsideWholeBodyTranslations) {
    RunCases({
        {"SELECT {fn convert({fn convert({fn convert(x, SQL_CHAR)}, SQL_VARCHAR)}, SQL_INTEGER)} FROM t",
         "SELECT convert(SQL_INTEGER, convert(SQL_VARCHAR, convert(SQL_CHAR, x))) FROM t"},
        {"{fn convert({fn convert(x, SQL_GUID)}, SQL_GUID)}",
         "x"},
        {"{fn convert( {fn ucase(a)} , SQL_CHAR)}",
         "convert(SQL_CHAR, ucase(a))"},
        {"{fn convert({oj a RIGHT OUTER JOIN b ON a.k = b.k} , SQL_CHAR)}",
         "convert(SQL_CHAR, a, b WHERE ( a.k (+) = b.k ))"},
        {"{fn convert(a, {fn ucase(b)})}",
         "a"},
        {"{fn convert({fn concat(a, b)})}",
         " convert( concat(a, b))"},
        {"{fn convert({fn ucase(a}, SQL_CHAR)}",
         " convert( ucase(a, SQL_CHAR)"},
        {"{fn convert(f({fn ucase(a)}, 'x,y'), SQL_DATE)}",
         "convert(SQL_DATE, f( ucase(a), 'x,y'))"},
        {"{fn convert({fn ucase(a)} || ')', SQL_GUID)}",
         "ucase(a) || ')'"},
        {"{fn convert({fn convert(x, SQL_CHAR)}, sql_smallint ) }",
         "convert(SQL_SMALLINT, convert(SQL_CHAR, x))"},
        {"{oj a RIGHT OUTER JOIN b ON a.k = {oj a RIGHT OUTER JOIN b ON a.k = "
         "{oj a RIGHT OUTER JOIN b ON a.k = b.k}}}",
         "a, b AND ( a.k (+) = a, b AND ( a.k (+) = a, b WHERE ( a.k (+) = b.k ) ) ) "},
        {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.k = {fn ucase(b.k)}} WHERE a.x = 1",
         "SELECT * FROM a, b WHERE ( a.k (+) =  ucase(b.k) ) AND ( a.x = 1 )"},
        {"{oj a RIGHT OUTER JOIN b ON a.k = {fn ucase(a.x)}}",
         "a, b WHERE ( a.k (+) =  ucase(a.x (+)) ) "},
        {"{oj a RIGHT OUTER JOIN b ON a.k = {oj c LEFT OUTER JOIN d ON c.k = d.k}}",
         "a RIGHT OUTER JOIN b ON a.k = c LEFT OUTER JOIN d ON c.k = d.k"},
        {"{oj a RIGHT OUTER JOIN b ON k1 = {fn ucase(k2)}}",
         "a, b WHERE ( k1 (+) =  ucase(k2) ) "},
        {"{oj a RIGHT OUTER JOIN b ON a.k = b.{fn ucase(k)}}",
         "a, b WHERE ( a.k (+) = b. ucase(k) ) "},
        {"{oj a RIGHT OUTER JOIN b ON a.k = {fn ucase(x)}.k}",
         "a, b WHERE ( a.k (+) =  ucase(x).k ) "},
        {"{oj a RIGHT OUTER JOIN b ON a.k ={fn ucase(x)}   }",
         "a, b WHERE ( a.k (+) = ucase(x) ) "},
        {"{oj a RIGHT OUTER JOIN b ON {fn ucase(x)} = a.k AND a.j = 2}",
         "a, b WHERE ( ucase(x) = a.k (+) AND a.j (+) = 2 ) "},
        {"{oj a RIGHT OUTER JOIN b ON a.k = b.k AND {d '2012-03-04'} = a.d}",
         "a, b WHERE ( a.k (+) = b.k AND '2012/03/04' = a.d (+) ) "},
        {"{oj {fn ucase(a)} RIGHT OUTER JOIN b ON a.k = b.k}",
         "ucase(a), b WHERE ( a.k (+) = b.k ) "},
        {"{oj {fn ucase(a)} LEFT OUTER JOIN b ON a.k = b.k}",
         "ucase(a) LEFT OUTER JOIN b ON a.k = b.k"},
        {"{oj x{fn ucase(a)} INNER JOIN b ON c}",
         "x ucase(a) INNER JOIN b ON c"},
        {"{oj --(*vendor(Microsoft),product(ODBC) {d '2012-03-04'} *)--}",
         "--(*vendor(Microsoft),product(ODBC) '2012/03/04' *)--"},
        {"{oj ({oj a LEFT OUTER JOIN b ON x}) RIGHT OUTER JOIN c ON c.k = d.k}",
         "(a LEFT OUTER JOIN b ON x), c WHERE ( c.k = d.k (+) ) "},
        {"{oj a RIGHT OUTER JOIN b ON a.k = ({fn ucase(x)} JOIN y)}",
         "a, b WHERE ( a.k (+) = ( ucase(x) JOIN y) ) "},
        {"{oj {fn ucase(a)} }",
         "ucase(a) "},
        {"{f{x}}",
         "{f{x}}"},
        {"{ c{x}}",
         "{ c{x}}"},
        {"{ {fn ucase(a)} }",
         "{  ucase(a) }"},
        {"{{call p}}",
         "CALL p", C, 0},
        {"{{fn ucase(a)}}",
         "{ ucase(a)}"},
        {"{ {d '2012-01-02'}}",
         "{ '2012/01/02'}"},
        {"--(*vendor(Microsoft),product(ODBC) {fn ucase(x)}*)--",
         "--(*vendor(Microsoft),product(ODBC)  ucase(x)*)--"},
        {"--(*vendor(Microsoft),product(ODBC) {call p(?)} *)--",
         "CALL p(?) ", C | P, 1},
        {"--(*vendor(Microsoft),product(ODBC) --(*vendor(Microsoft),product(ODBC) {x} *)-- *)--",
         "--(*vendor(Microsoft),product(ODBC) --(*vendor(Microsoft),product(ODBC) {x} *)-- *)--"},
        {"{fn ucase({oj --(*vendor(Microsoft),product(ODBC) {{fn ucase({oj "
         "--(*vendor(Microsoft),product(ODBC) {{d '2012-03-04'}} *)--})}} *)--})}",
         " ucase(--(*vendor(Microsoft),product(ODBC) { ucase(--(*vendor(Microsoft),product(ODBC) "
         "{'2012/03/04'} *)--)} *)--)"},
        {"{call {fn ucase(a)}}",
         "CALL ucase(a)", C, 0},
        {"{escape {fn ucase(a)} }",
         "ESCAPE ucase(a)"},
        {"{escape '{d '2012-03-04'}'}",
         "ESCAPE '{d '2012-03-04'}'"},
        {"{fn ucase( {fn convert(x, SQL_CHAR)} )}",
         " ucase( convert(SQL_CHAR, x) )"},
        {"{call {oj a RIGHT OUTER JOIN b ON a.k = b.k}}",
         "CALL a, b WHERE ( a.k (+) = b.k ) ", C, 0},
        {"SELECT {fn convert(?, SQL_CHAR)}, {oj a RIGHT OUTER JOIN b ON a.k = ?} FROM t",
         "SELECT convert(SQL_CHAR, ?), a, b WHERE ( a.k (+) = ? )  FROM t", P, 2},
    });
}

// Inputs fuzzing turned up, and their kin. A group that opens where the depth went below
// the body's start may hold a comma or a JOIN of the top level: it is read, not passed
// over. A join's condition group passed over leaves the depth after it as it was before it.
TEST(EscapeTranslate, InputsFoundByFuzzing) {
    RunCases({
        {"{fn convert(e ) {oj c RIGHT OUTER JOIN d ON c.k = (} , SQL_CH)R)}", "e ) c, d WHERE ( c.k (+) = ( )"},
        {"{oj a ) (x RIGHT OUTER JOIN b ON a.k = b.k)}", "a ) (x, b WHERE ( a.k (+) = b.k) ) "},
        {"S{oj { RIGHT OUTER JOIN b ON a.k ={oj {fn ({oj {e} RIGHT OUTER JOIN b ON a.k})} RIGHT OUTER JOIN b "
         "ON .k}  t })} R",
         "S{, b AND ( a.k (+) =({e}, b WHERE ( a.k (+) ) ), b AND ( .k (+) )   t (+) }) )  R"},
    });
}

// Blanks trimmed where a nested text begins or ends, through several levels: a 70-letter
// name makes each nested text long enough to be kept apart from its enclosing body.
TEST(EscapeTranslate, BlanksAtTheEdgesOfLongNestedTexts) {
    const Case cases[] = {
        {"{call {escape  {fn ucase({fn lcase($)})} }}", "CALL ESCAPE ucase( lcase($))", C},
        {"{fn convert( {escape {call {fn ucase($)} } } , SQL_CHAR)}", "convert(SQL_CHAR, ESCAPE CALL ucase($))", C},
        {"{fn convert({escape  {fn convert(   , SQL_GUID)}  } {fn ucase($)} , SQL_CHAR)}",
         "convert(SQL_CHAR, ESCAPE   ucase($))"},
        {"{oj  {escape   {oj {fn ucase($)} LEFT OUTER JOIN b ON x}  } RIGHT OUTER JOIN c ON c.k = d.k }",
         "ESCAPE ucase($) LEFT OUTER JOIN b ON x RIGHT OUTER JOIN c ON c.k = d.k "},
        {"{fn convert({oj a RIGHT OUTER JOIN b ON a.k = {oj c RIGHT OUTER JOIN d ON c.k = {fn ucase($.k)}}} "
         ", SQL_CHAR)}",
         "convert(SQL_CHAR, a, b AND ( a.k (+) = c, d WHERE ( c.k (+) =  ucase($.k) ) ))"},
        {"{escape {fn convert({fn convert( {escape  } , SQL_GUID)}, SQL_GUID)} x }", "ESCAPE ESCAPE x"},
        {"{call {fn convert({escape   {oj   } } {escape {fn ucase($)}  }, SQL_GUID)}}",
         "CALL ESCAPE  ESCAPE ucase($)", C},
        {"{escape {fn convert({escape {fn ucase($)}  }  , SQL_GUID)}  }", "ESCAPE ESCAPE ucase($)"},
        {"{oj {escape  {oj  {fn ucase($)}  } } LEFT OUTER JOIN b ON x}", "ESCAPE ucase($) LEFT OUTER JOIN b ON x"},
        {"{escape {oj  {oj  {oj   {fn ucase($)} } } }  }", "ESCAPE ucase($)"},
    };
    const std::string name(70, 'c');
    auto withName = [&](std::string s) {
        for (size_t at; (at = s.find('$')) != std::string::npos;)
            s.replace(at, 1, name);
        return s;
    };
    std::vector<std::string> texts;
    texts.reserve(2 * std::size(cases));
    std::vector<Case> table;
    for (const Case& c : cases) {
        texts.push_back(withName(c.in));
        texts.push_back(withName(c.want));
        table.push_back({texts[texts.size() - 2].c_str(), texts.back().c_str(), c.flags, c.params});
    }
    RunCases(table);
}

TEST(EscapeTranslate, DateTimeLiterals) {
    RunCases({
        {"{d '2012-03-04'}", "'2012/03/04'"},
        {"{D '2012/3/4'}", "'2012/03/04'"},
        {"{t '05:06:07'}", "'05:06:07'"},
        {"{t '5:6'}", "'05:06:00'"},
        {"{ts '2012-03-04 05:06:07.250'}", "'2012/03/04 05:06:07:250'"},
        {"{ts '2012-03-04 05:06:07.5'}", "'2012/03/04 05:06:07:500'"},
        {"{ts '2012-03-04 05:06:07.123456'}", "'2012/03/04 05:06:07:123'"},
        {"{ts '2012-03-04 05:06:07:042'}", "'2012/03/04 05:06:07:042'"},
        {"{ts '2012-03-04'}", "'2012/03/04 00:00:00:000'"},
        {"WHERE d > {d '2012-03-04'}", "WHERE d > '2012/03/04'"},
    });
}

TEST(EscapeTranslate, CallsAndMarkers) {
    RunCases({
        {"{call p}", "CALL p", C},
        {"{call p(?)}", "CALL p(?)", C | P, 1},
        {"{ CALL p(?, 'a?', ?)}", "CALL p(?, 'a?', ?)", C | P, 2},
        {"{? = call p(?)}", "CALL p(?)", R | C | P, 1},
        {"{?=call p}", "CALL p", R | C},
        {"INSERT INTO t VALUES (?, {d '2012-03-04'}, ?)",
         "INSERT INTO t VALUES (?, '2012/03/04', ?)", P, 2},
        {"SELECT {fn concat(?, '?')} FROM t", "SELECT  concat(?, '?') FROM t", P, 1},
    });
}

TEST(EscapeTranslate, LikeEscapeAndUnknownEscapes) {
    RunCases({
        {"SELECT * FROM t WHERE a LIKE 'x\\_%' {escape '\\'}",
         "SELECT * FROM t WHERE a LIKE 'x\\_%' ESCAPE '\\'"},
        // Unknown escapes reach the server as written, so that it reports them.
        {"SELECT {interval '1' day} FROM t", "SELECT {interval '1' day} FROM t"},
        {"SELECT {guid '12'}, ? FROM t", "SELECT {guid '12'}, ? FROM t", P, 1},
    });
}

TEST(EscapeTranslate, QuotesBlocksAndOutsideText) {
    RunCases({
        {"SELECT '{fn x}', \"?\", 'it''s ?' FROM t WHERE a = ?",
         "SELECT '{fn x}', \"?\", 'it''s ?' FROM t WHERE a = ?", P, 1},
        // A brace inside a literal within an escape does not end the escape.
        {"{fn concat(a, '}')}", " concat(a, '}')"},
        {"CREATE PROCEDURE p()\r\nBEGIN\r\n  x = ?; if (a) { b(); }\r\nEND\r\nSELECT ?",
         "CREATE PROCEDURE p()\nBEGIN\n  x = ?; if (a) { b(); }\nEND\nSELECT ?", P, 1},
        {"SELECT\t1,\x01" "2", "SELECT 1, 2"},
        {"SELECT @12, @x FROM t", "SELECT [12], @x FROM t"},
        // An escape without its end goes on as written.
        {"SELECT {fn ucase(?) FROM t", "SELECT {fn ucase(?) FROM t", P, 1},
    });
}

TEST(EscapeTranslate, LongForm) {
    RunCases({
        {"SELECT --(*vendor(Microsoft),product(ODBC) fn ucase(x)*)-- FROM t",
         "SELECT  ucase(x) FROM t"},
        {"--(*vendor(Microsoft), product(ODBC) fn concat(a, b) *)--", " concat(a, b) "},
        {"--(*vendor(Microsoft),product(ODBC) d '2012-03-04'*)--", "'2012/03/04'"},
        {"--(* fn ucase(x)*)--", " ucase(x)"},
        // The vendor prefix belongs to the long form only.
        {"{vendor(Microsoft),product(ODBC) fn ucase(x)}",
         "{vendor(Microsoft),product(ODBC) fn ucase(x)}"},
        {"SELECT a --* b", "SELECT a --* b"},
    });
}

TEST(EscapeTranslate, OuterJoins) {
    RunCases({
        // The server takes LEFT OUTER and INNER joins as they are; a WHERE after them
        // stays a WHERE.
        {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.k = b.k} WHERE a.x = 1",
         "SELECT * FROM a LEFT OUTER JOIN b ON a.k = b.k WHERE a.x = 1"},
        {"SELECT * FROM {oj a INNER JOIN b ON a.k = b.k}",
         "SELECT * FROM a INNER JOIN b ON a.k = b.k"},
        {"SELECT * FROM {oj a FULL OUTER JOIN b ON a.k = b.k}",
         "SELECT * FROM a FULL OUTER JOIN b ON a.k = b.k"},
        {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.k = b.k}",
         "SELECT * FROM a, b WHERE ( a.k (+) = b.k ) "},
        // The left table's columns are marked whichever side they stand on, in every
        // comparison, and a following WHERE joins as a closed group.
        {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON b.k = a.k AND b.j = a.j} WHERE a.x = 1 ORDER BY 1",
         "SELECT * FROM a, b WHERE ( b.k = a.k (+) AND b.j = a.j (+) ) AND ( a.x = 1 ) ORDER BY 1"},
        {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.k = b.k} WHERE a.x = 1 OR a.y = 2",
         "SELECT * FROM a, b WHERE ( a.k (+) = b.k ) AND ( a.x = 1 OR a.y = 2 )"},
        {"SELECT * FROM {oj PUB.emp e RIGHT OUTER JOIN dept d ON d.id = e.dept}",
         "SELECT * FROM PUB.emp e, dept d WHERE ( d.id = e.dept (+) ) "},
        {"SELECT * FROM {oj emp RIGHT OUTER JOIN dept ON dept.id = PUB.emp.dept}",
         "SELECT * FROM emp, dept WHERE ( dept.id = PUB.emp.dept (+) ) "},
        // Unqualified columns: the operand written first, unless it is the right table's.
        {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON k1 = k2}",
         "SELECT * FROM a, b WHERE ( k1 (+) = k2 ) "},
        {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON b.k = k2}",
         "SELECT * FROM a, b WHERE ( b.k = k2 (+) ) "},
        {"SELECT * FROM t WHERE x IN (SELECT a.k FROM {oj a RIGHT OUTER JOIN b ON a.k = b.k} "
         "WHERE a.z = ')') ORDER BY 1",
         "SELECT * FROM t WHERE x IN (SELECT a.k FROM a, b WHERE ( a.k (+) = b.k ) "
         "AND ( a.z = ')' )) ORDER BY 1"},
        {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.k = b.k} WHERE a.d = {d '2012-03-04'};",
         "SELECT * FROM a, b WHERE ( a.k (+) = b.k ) AND ( a.d = '2012/03/04' );"},
        // A chain of joins is not rewritten.
        {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.k = b.k RIGHT OUTER JOIN c ON b.k = c.k}",
         "SELECT * FROM a RIGHT OUTER JOIN b ON a.k = b.k RIGHT OUTER JOIN c ON b.k = c.k"},
    });
}

TEST(SqlText, RecordAndClassification) {
    struct {
        const char* in;
        int16_t kind;
    } cases[] = {
        {"  \n SELECT 1", SQLT_KIND_SELECT},
        {"((select 1)) UNION (SELECT 2)", SQLT_KIND_SELECT},
        {"insert into t values (1)", SQLT_KIND_DML},
        {"Update t set a = 1", SQLT_KIND_DML},
        {"DELETE FROM t", SQLT_KIND_DML},
        {"{call p}", SQLT_KIND_OTHER},
        // A WITH leads the statement that follows its definitions, quoted or commented
        // words aside.
        {"WITH r(n) AS (SELECT a FROM t) SELECT n FROM r", SQLT_KIND_SELECT},
        {"with \"select\" as (select 1) /* insert */ select * from \"select\"", SQLT_KIND_SELECT},
        {"(WITH r AS (SELECT ')' FROM t) SELECT * FROM r)", SQLT_KIND_SELECT},
        {"WITH r AS (SELECT 1) INSERT INTO t SELECT * FROM r", SQLT_KIND_DML},
        {"WITHOUT ROWID", SQLT_KIND_OTHER},
        {"WITH r AS (SELECT 1)", SQLT_KIND_OTHER},
        {"CREATE TABLE t (a INT)", SQLT_KIND_OTHER},
        {"", SQLT_KIND_OTHER},
    };
    for (const auto& c : cases) {
        OA_SQLTEXT rec;
        ASSERT_EQ(ut_SqlTextTranslate(nullptr, &rec, c.in), 0);
        EXPECT_EQ(rec.kind, c.kind) << c.in;
    }
    // A comment is no text of the statement's: its quotes, markers and braces are none.
    {
        const char* in = "-- it's {fn x(?)}\nSELECT a /* '?' {d 'x'} */ FROM t WHERE b = {fn ucase(?)} -- ?";
        OA_SQLTEXT rec;
        ASSERT_EQ(ut_SqlTextTranslate(nullptr, &rec, in), 0);
        EXPECT_STREQ(rec.translated,
                     "-- it's {fn x(?)}\nSELECT a /* '?' {d 'x'} */ FROM t WHERE b =  ucase(?) -- ?");
        EXPECT_EQ(rec.paramCount, 1u);
        EXPECT_EQ(rec.kind, SQLT_KIND_SELECT);
        ASSERT_EQ(ut_SqlTextCopy(&rec, in), 0);
        EXPECT_EQ(rec.paramCount, 1u);
        ASSERT_EQ(ut_SqlTextCopy(&rec, "SELECT a FROM t /* it's"), 0);
        EXPECT_EQ(rec.paramCount, 0u);
        // An escape's long form without its end goes as written: the server's comment.
        ASSERT_EQ(ut_SqlTextTranslate(nullptr, &rec, "--(* x ?\nSELECT a FROM t WHERE b = ?"), 0);
        EXPECT_EQ(rec.paramCount, 1u);
        EXPECT_EQ(rec.kind, SQLT_KIND_SELECT);
    }
    // The verb past comments and parentheses, translated or copied as written.
    for (const verbtest::VerbCase& c : verbtest::kVerbCases) {
        OA_SQLTEXT rec;
        ASSERT_EQ(ut_SqlTextTranslate(nullptr, &rec, c.text), 0);
        EXPECT_EQ(rec.kind == SQLT_KIND_SELECT, c.select) << c.text;
        ASSERT_EQ(ut_SqlTextCopy(&rec, c.text), 0);
        EXPECT_EQ(rec.kind == SQLT_KIND_SELECT, c.select) << c.text;
    }
    for (const char* dml : {"/* SELECT */ DELETE FROM t", "-- x\n INSERT INTO t VALUES (1)"}) {
        OA_SQLTEXT rec;
        ASSERT_EQ(ut_SqlTextCopy(&rec, dml), 0);
        EXPECT_EQ(rec.kind, SQLT_KIND_DML) << dml;
    }

    OA_SQLTEXT rec;
    db_EscContext ctx;
    ASSERT_EQ(ut_SqlTextTranslate(&ctx, &rec, "   SELECT {fn ucase(a)} FROM t WHERE b = ?"), 0);
    EXPECT_STREQ(rec.text, "SELECT {fn ucase(a)} FROM t WHERE b = ?");
    EXPECT_STREQ(rec.translated, "SELECT  ucase(a) FROM t WHERE b = ?");
    // A second translation into the same record replaces what it held.
    ASSERT_EQ(ut_SqlTextTranslate(&ctx, &rec, "DELETE FROM t"), 0);
    EXPECT_EQ(rec.flags, 0);
    EXPECT_EQ(rec.paramCount, 0u);
    EXPECT_EQ(rec.kind, SQLT_KIND_DML);
    ut_SqlTextFree(&rec);
    EXPECT_EQ(rec.text, nullptr);
    EXPECT_EQ(rec.translated, nullptr);
    EXPECT_EQ(ut_SqlTextClassify(&rec), ERR_GENERAL_ERROR);

    EXPECT_EQ(ut_SqlTextTranslate(&ctx, &rec, nullptr), ERR_GENERAL_ERROR);
    EXPECT_EQ(ut_SqlTextCopy(&rec, nullptr), ERR_GENERAL_ERROR);
}

TEST(SqlText, CopyWithoutTranslationStillCountsMarkers) {
    OA_SQLTEXT rec;
    ASSERT_EQ(ut_SqlTextCopy(&rec, " INSERT INTO t VALUES (?, '?', {fn f(?)})"), 0);
    EXPECT_STREQ(rec.text, "INSERT INTO t VALUES (?, '?', {fn f(?)})");
    EXPECT_STREQ(rec.translated, rec.text);
    EXPECT_NE(rec.translated, rec.text);
    EXPECT_EQ(rec.paramCount, 2u);
    EXPECT_EQ(rec.flags, SQLT_HAS_PARAMS);
    EXPECT_EQ(rec.kind, SQLT_KIND_DML);

    ASSERT_EQ(ut_SqlTextCopy(&rec, "CREATE PROCEDURE p()\nBEGIN\n x = ?;\nEND"), 0);
    EXPECT_EQ(rec.paramCount, 0u);
    EXPECT_EQ(rec.flags, 0);
}

// Both texts are C heap from the agent's heap calls, like every other text the agent hands
// around: a text taken out of the record is released with free() (an allocator mismatch
// shows under the sanitizers), and running out of memory is an error, never an exception.
TEST(SqlText, TextsAreCHeapAndRunningOutIsAnError) {
    for (bool translate : {true, false}) {
        SCOPED_TRACE(translate);
        auto build = [translate](OA_SQLTEXT* rec, const char* text) {
            return translate ? ut_SqlTextTranslate(nullptr, rec, text) : ut_SqlTextCopy(rec, text);
        };
        OA_SQLTEXT rec;
        ASSERT_EQ(build(&rec, "SELECT {fn ucase(a)} FROM t"), 0);
        std::free(rec.text);
        std::free(rec.translated);
        rec.text = rec.translated = nullptr;

        for (long allowed : {0L, 1L}) {   // the first copy fails, or the second
            SCOPED_TRACE(allowed);
            ASSERT_EQ(build(&rec, "SELECT 1"), 0);
            uh_FailAfter(allowed);
            int rc = build(&rec, "SELECT 2");
            uh_FailAfter(-1);
            EXPECT_EQ(rc, ERR_MEMORY_ALLOCATION_FAILURE);
            EXPECT_EQ(rec.text, nullptr);   // nothing half-made, nothing of the earlier text
            EXPECT_EQ(rec.translated, nullptr);
        }
    }
}

TEST(EscLookup, CaseBlindAndAbsentRows) {
    EXPECT_STREQ(db_EscLookup(db_EscFnTable, "ABS", 3), "abs%");
    EXPECT_STREQ(db_EscLookup(db_EscFnTable, "year", 4), "year%");
    EXPECT_STREQ(db_EscLookup(db_EscFnTable, "Current_Time", 12), "systime%");
    EXPECT_STREQ(db_EscLookup(db_EscFnTable, "ucase(x)", 5), "ucase%");
    EXPECT_EQ(db_EscLookup(db_EscFnTable, "log", 3), nullptr);
    EXPECT_EQ(db_EscLookup(db_EscFnTable, "zzz", 3), nullptr);
    EXPECT_STREQ(db_EscLookup(db_EscConvertTable, "sql_varchar", 11), "convert(SQL_VARCHAR, %)");
    EXPECT_EQ(db_EscLookup(db_EscConvertTable, "SQL_GUID", 8), nullptr);
}

// Statement texts made of the pieces the scanner reacts to, cut anywhere: unbalanced
// quotes and braces, escapes cut off at the end, nested and long-form escapes. Every
// one translates, and no marker is invented.
TEST(SqlText, PiecedTextsAlwaysTranslate) {
    static const char* const pieces[] = {
        "{", "}", "'", "\"", "''", "--(*", "*)--", "--*", "fn ", "oj ", "d ", "ts ", "t ", "call ",
        "? = call ", "?", "=", "a RIGHT OUTER JOIN b ON ", "a.k = b.k", " WHERE ", ")", "(", "\r\n",
        "\nBEGIN ", "\nEND ", "@1", "@", "vendor(x),product(y) ", "convert(", ", SQL_CHAR", ",", "2012-03-04",
        "05:06:07.", "ucase(", "\x01", ";", " ORDER BY 1", "x"};
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int iter = 0; iter < 4000; ++iter) {
        std::string in;
        for (uint32_t k = 0, n = 1 + next(14); k < n; ++k)
            in += pieces[next(sizeof pieces / sizeof pieces[0])];
        OA_SQLTEXT rec;
        ASSERT_EQ(ut_SqlTextTranslate(nullptr, &rec, in.c_str()), 0) << in;
        ASSERT_NE(rec.translated, nullptr) << in;
        uint32_t marks = static_cast<uint32_t>(std::count(in.begin(), in.end(), '?'));
        EXPECT_LE(rec.paramCount, marks) << in;
        EXPECT_EQ((rec.flags & SQLT_HAS_PARAMS) != 0, rec.paramCount != 0) << in;
        ASSERT_EQ(ut_SqlTextCopy(&rec, in.c_str()), 0) << in;
        EXPECT_LE(rec.paramCount, marks) << in;
    }
}

}  // namespace
