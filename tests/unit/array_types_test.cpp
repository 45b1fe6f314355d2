// The element-type checks of the analyser's and the cursor library's array readers: each
// function handed a UT_ARRAY of another record type refuses it at entry (15, or stops a
// build that checks asserts) instead of reading records past the array's block; the first
// row is the mix-up a fuzz harness once made, a select list given where ORDER BY items
// belong, at the ten records that fill a first block.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "scrs/ks_keycols.h"
#include "scrs/scs_desc.h"
#include "scrs/scs_stmt.h"
#include "sqlparse/ptree.h"
#include "sqlparse/scr_analyse.h"
#include "util/errcode.h"
#include "util/utarray.h"

namespace {

struct Arrays {
    UT_ARRAY* tables = ut_ArrayNew(sizeof(SCR_TABLEREF));
    UT_ARRAY* cols = ut_ArrayNew(sizeof(SCS_COLDESC));
    UT_ARRAY* order = ut_ArrayNew(sizeof(SCS_SELCOLDESC));
    UT_ARRAY* noCols = ut_ArrayNew(sizeof(SCS_COLDESC));
    Arrays() {
        for (int i = 0; i < 10; ++i) {
            const SCS_COLDESC col{};
            ut_ArrayAppend(cols, &col);
        }
    }
    ~Arrays() {
        ut_ArrayFree(&tables, SCR_TableRefFree);
        ut_ArrayFree(&cols, SCR_ColDescFree);
        ut_ArrayFree(&order, SCR_SelColDescFree);
        ut_ArrayFree(&noCols, SCR_ColDescFree);
    }
};

// A build that checks asserts stops at the mix-up; any other answers the code.
void ExpectRefused(const std::function<int()>& call, int code) {
#ifdef NDEBUG
    EXPECT_EQ(call(), code);
#else
    EXPECT_DEATH(call(), "another element type");
    (void)code;
#endif
}

TEST(ArrayTypes, EveryReaderRefusesAnArrayOfOtherRecords) {
    SCR_STMTINFO info;
    SCR_StmtInfoInit(&info);
    ASSERT_EQ(SCR_AnalyseSQL(&info, "SELECT DISTINCT a, a FROM t ORDER BY 2", 0, 0), 0);
    SCS_STMT cur;
    ASSERT_EQ(KS_Ensure(&cur), 0);
    Arrays a;
    bool rewritten = false;
    const struct {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"SCR_OrderByResolve", [&] { return SCR_OrderByResolve(&info, a.cols); }},
        {"SCR_OrderByResolve empty", [&] { return SCR_OrderByResolve(&info, a.noCols); }},
        {"SCR_OrderByGet", [&] { return SCR_OrderByGet(&info, a.cols); }},
        {"SCR_SelListGet", [&] { return SCR_SelListGet(&info, a.order); }},
        {"SCR_TablesGet", [&] { return SCR_TablesGet(&info, a.cols, 0); }},
        {"SCR_NodesCollect", [&] { return SCR_NodesCollect(PTK_SELECT_ITEM, info.root, a.tables); }},
        {"scs_p_GetTblDescs", [&] { return scs_p_GetTblDescs(&cur, a.cols); }},
        {"scs_p_GetTblColDescs tables", [&] { return scs_p_GetTblColDescs(&cur, a.cols, false, a.cols); }},
        {"scs_p_GetTblColDescs out", [&] { return scs_p_GetTblColDescs(&cur, a.tables, false, a.order); }},
        {"scs_p_SelectColsGet", [&] { return scs_p_SelectColsGet(&cur, a.order, nullptr); }},
        {"scs_p_SelListAddKeysnXpandWC",
         [&] { return scs_p_SelListAddKeysnXpandWC(&cur, a.order, false, &rewritten); }},
        {"scs_p_OrderByOrdinalsResolve order", [&] { return scs_p_OrderByOrdinalsResolve(a.cols, a.cols, 1); }},
        {"scs_p_OrderByOrdinalsResolve select", [&] { return scs_p_OrderByOrdinalsResolve(a.order, a.order, 1); }},
        {"KS_GetKeyColDescs", [&] { return KS_GetKeyColDescs(&cur, a.cols); }},
        {"KS_GetKeyColDescs_PKeys", [&] { return KS_GetKeyColDescs_PKeys(&cur, a.cols); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(c.call, ERR_GENERAL_ERROR);
    }
    // Readers without an error code of their own: the walk callback stops, the cache key is
    // all zeros.
    PT_NODE* root = info.root;
    ExpectRefused([&] { return PT_CbCollect(root, root->kind, a.cols); }, 0);
    ExpectRefused([&] { return KS_KeyCacheKey(a.cols) == std::array<unsigned char, 16>{} ? 0 : 1; }, 0);
    // Nothing was appended to the arrays given.
    EXPECT_EQ(a.cols->count, 10u);
    EXPECT_EQ(a.order->count, 0u);
    EXPECT_EQ(a.tables->count, 0u);
    SCR_StmtInfoFree(&info);
}

}  // namespace
