// The conversions from text: the number, decimal, exact numeric and GUID parsers, and the
// narrow and wide text values converted into every C type an application may bind. The
// first bytes pick the target, its buffer length, the scale and precision; the rest is
// the value.
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/exec/convert/convtext.h"

namespace {

const int32_t kTargets[] = {SQL_C_CHAR,      SQL_C_WCHAR,     SQL_C_BIT,       SQL_C_STINYINT, SQL_C_UTINYINT,
                            SQL_C_SSHORT,    SQL_C_USHORT,    SQL_C_SLONG,     SQL_C_ULONG,    SQL_C_SBIGINT,
                            SQL_C_UBIGINT,   SQL_C_FLOAT,     SQL_C_DOUBLE,    SQL_C_NUMERIC,  SQL_C_BINARY,
                            SQL_C_GUID,      SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP,
                            SQL_C_INTERVAL_DAY};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const int32_t cType = kTargets[data[0] % (sizeof kTargets / sizeof kTargets[0])];
    const SQLLEN dstLen = data[1] % 64;
    const int scale = static_cast<int8_t>(data[2]) % 40;
    const int precision = data[3] % 40;
    const char* text = reinterpret_cast<const char*>(data) + 4;
    const auto len = static_cast<SQLLEN>(size - 4);
    int err = 0;

    uint64_t bits = 0;
    CharToNumber64(text, len, INT64_MIN, UINT64_MAX, &bits, &err);
    int64_t number = 0;
    CharToNumber(text, len, INT32_MIN, INT32_MAX, &number, &err);
    double decimal = 0;
    CharToDecimal(text, len, &decimal, &err);
    SQL_NUMERIC_STRUCT numeric{};
    CharToNumeric(text, len, &numeric, scale, precision, &err);
    SQLGUID guid{};
    CharToGuid(text, len, &guid, &err);

    // The target buffer is exactly dstLen bytes for the texts, its natural width (at most
    // 64) for the fixed types: the sanitizer sees any write past it.
    const bool textTarget = cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
    std::vector<unsigned char> dst(textTarget ? static_cast<size_t>(dstLen) : 64);
    SQLLEN outLen = 0;
    const NarrowCode code = data[1] & 0x40 ? NarrowCode::Latin1 : NarrowCode::Utf8;
    const NarrowCode textCode = data[1] & 0x80 ? NarrowCode::Latin1 : NarrowCode::Utf8;
    ConvertCHAR(text, len, 0, cType, dst.data(), dstLen, &outLen, &err, scale, precision, textCode, code);

    std::vector<SQLWCHAR> wide(static_cast<size_t>(len) / sizeof(SQLWCHAR));
    if (!wide.empty())
        std::memcpy(wide.data(), text, wide.size() * sizeof(SQLWCHAR));
    ConvertWCHAR(wide.data(), static_cast<SQLLEN>(wide.size() * sizeof(SQLWCHAR)), 0, cType, dst.data(), dstLen,
                 &outLen, &err, scale, precision, code);
    return 0;
}
