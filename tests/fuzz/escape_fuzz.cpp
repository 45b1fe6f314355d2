// The escape translator over an application's statement text ({fn}, {d}, {oj}, {call},
// the --(* *)-- form, nested to any depth), and the copy that only counts markers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "drv_pro9/oa_sqltext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    db_EscContext ctx;
    OA_SQLTEXT rec;
    if (ut_SqlTextTranslate(&ctx, &rec, text.c_str()) == 0 && rec.translated == nullptr)
        __builtin_trap();  // success claims a text it did not make
    OA_SQLTEXT copy;
    ut_SqlTextCopy(&copy, text.c_str());
    return 0;
}
