// The SQL scanner, the grammar and the analyser over an application's statement text: the
// scanner alone over the raw bytes (it takes a length, not a NUL), then the analysis and
// the cursor library's reads and edits of whatever parsed as a query. ORDER BY ordinals are
// resolved as cursor preparation resolves them (scs_p_OrderByDescsGet), without the catalog:
// the ORDER BY items take the select-list items they name, and the items go back to the
// analyser, which writes each ordinal's column in its place.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scrs/scs_desc.h"
#include "sqlparse/scr_analyse.h"
#include "sqlparse/scsql.h"
#include "util/utarray.h"

namespace {

void Scan(const char* text, size_t size) {
    SCSQL_SCANNER* scanner = nullptr;
    if (scsql_ScannerNew(&scanner, text, size) != 0)
        return;
    const SCSQL_SYMBOL* value = nullptr;
    // Every token consumes input, so the scan ends; the bound only catches a scanner that
    // stops advancing.
    for (size_t n = 0; n <= size + 2; ++n) {
        int token = scsql_NextToken(scanner, &value);
        if (token <= 0 || scsql_Failure(scanner) != 0)
            break;
        if (n == size + 2)
            __builtin_trap();
    }
    (void)scsql_TokenText(scanner);
    scsql_ScannerFree(scanner);
}

struct Array {
    UT_ARRAY* a;
    UT_ARRAY_DTOR dtor;
    Array(uint64_t size, UT_ARRAY_DTOR d) : a(ut_ArrayNew(size)), dtor(d) {}
    ~Array() { ut_ArrayFree(&a, dtor); }
};

void Analyse(const std::string& sql) {
    SCR_STMTINFO info;
    SCR_StmtInfoInit(&info);
    if (SCR_AnalyseSQL(&info, sql.c_str(), 0, 1) == 0 && info.rootKind == 74) {
        {
            Array tables(sizeof(SCR_TABLEREF), SCR_TableRefFree);
            SCR_TablesGet(&info, tables.a, 0);
            Array select(sizeof(SCS_COLDESC), SCR_ColDescFree);
            Array order(sizeof(SCS_SELCOLDESC), SCR_SelColDescFree);
            const bool listed = SCR_SelListGet(&info, select.a) == 0;
            const uint32_t tableCount = tables.a != nullptr ? tables.a->count : 0;
            if (SCR_OrderByGet(&info, order.a) == 0 && listed && (info.flags & SCR_F_ORDINALS) != 0 &&
                scs_p_OrderByOrdinalsResolve(order.a, select.a, tableCount) == 0)
                SCR_OrderByResolve(&info, order.a);
        }
        SCR_MARKERS markers{};
        SCR_MarkerLayout(&info, &markers);
        SCR_HasTop(&info);
        SCR_TopDrop(&info);
        SCR_SelListAppend(&info, "k1, k2");
        SCR_WhereAdd(&info, "k1 = ?");
        SCR_OrderByAdd(&info, "k1");
        SCR_OrderByReverse(&info);
    }
    SCR_StmtInfoFree(&info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    Scan(text, size);
    Analyse(std::string(text, size));  // the analyser reads up to the first NUL
    return 0;
}
