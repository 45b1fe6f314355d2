// Environment attributes: values outside their range are ignored, never an error.
#include "driver/handlers/envattr.h"

#include <sqlext.h>

#include <cstring>

#include "driver/objects/envr.h"

namespace {

// Only DoGetEnvAttr answers this attribute; DoSetEnvAttr lets it fall to the default case, so
// setting it changes nothing.
constexpr SQLINTEGER kAttrUnknown1056 = 1056;  // answered with the constant 2

}  // namespace

SQLRETURN DoSetEnvAttr(HANDLE_HDR* h, const SetEnvAttrArgs& a) {
    auto* envr = static_cast<ENVR*>(h);
    SQLINTEGER attr = a.attribute;
    // Integer attributes arrive in the pointer argument itself, so the pointer's bits are read as
    // a number for the range checks below.
    auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a.value));
    switch (attr) {
    case SQL_ATTR_ODBC_VERSION:
        if (value == SQL_OV_ODBC2 || value == SQL_OV_ODBC3 || value == SQL_OV_ODBC3_80) {
            // The version is kept as 2 or 3, with 3.80 as a separate flag: SQL_OV_ODBC3_80 gives
            // odbcVersion 3 with odbc380 true, and DoGetEnvAttr rebuilds SQL_OV_ODBC3_80 from that
            // flag.
            envr->odbcVersion = value == SQL_OV_ODBC2 ? 2 : 3;
            envr->odbc380 = value == SQL_OV_ODBC3_80;
        }
        break;
    case SQL_ATTR_CONNECTION_POOLING:
        if (value <= 2)
            envr->connectionPooling = static_cast<uint32_t>(value);
        break;
    case SQL_ATTR_CP_MATCH:
        if (value <= 1)
            envr->cpMatch = static_cast<uint32_t>(value);
        break;
    case SQL_ATTR_OUTPUT_NTS:
        if (value <= 1)
            envr->outputNts = static_cast<int32_t>(value);
        break;
    default:
        break;
    }
    // Success even for an unknown attribute or a rejected value: nothing is recorded in the
    // diagnostics.
    return SQL_SUCCESS;
}

SQLRETURN DoGetEnvAttr(HANDLE_HDR* h, const GetEnvAttrArgs& a) {
    auto* envr = static_cast<ENVR*>(h);
    SQLINTEGER attr = a.attribute;
    auto* value = static_cast<SQLUINTEGER*>(a.value);
    // With no buffer there is nowhere to write, and the call still succeeds.
    if (value == nullptr)
        return SQL_SUCCESS;
    switch (attr) {
    // Stored versions 2 and 3 equal SQL_OV_ODBC2 and SQL_OV_ODBC3, so odbcVersion can be returned
    // unchanged.
    case SQL_ATTR_ODBC_VERSION: *value = envr->odbc380 ? SQL_OV_ODBC3_80 : envr->odbcVersion; break;
    case SQL_ATTR_CONNECTION_POOLING: *value = envr->connectionPooling; break;
    case SQL_ATTR_CP_MATCH: *value = envr->cpMatch; break;
    case kAttrUnknown1056: *value = 2; break;
    // Any nonzero stored value is reported as 1.
    case SQL_ATTR_OUTPUT_NTS: *value = envr->outputNts ? 1 : 0; break;
    default: break;
    }
    return SQL_SUCCESS;
}
