// The position rule, the bookmark check, a rowset's row statuses and the agent information
// query, scrs/scs_cursor.h.
#include "scrs/scs_cursor.h"

#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "util/dsrow.h"
#include "util/errcode.h"

namespace {

// The width at which an integer information item is answered: SQLUSMALLINT items 2.
int IntInfoWidth(uint16_t info) {
    // Integer items are answered as SQLUSMALLINT (2 bytes) or SQLUINTEGER (4 bytes); 0 marks any
    // item that is not an integer item the library answers.
    switch (info) {
    case SQL_IDENTIFIER_CASE: case SQL_NULL_COLLATION: case SQL_QUOTED_IDENTIFIER_CASE:
    case SQL_MAX_COLUMNS_IN_ORDER_BY:
        return 2;
    case SQL_FETCH_DIRECTION: case SQL_DEFAULT_TXN_ISOLATION: case SQL_SCROLL_CONCURRENCY: case SQL_SCROLL_OPTIONS:
    case SQL_TXN_ISOLATION_OPTION: case SQL_LOCK_TYPES: case SQL_POS_OPERATIONS: case SQL_POSITIONED_STATEMENTS:
    case SQL_BOOKMARK_PERSISTENCE: case SQL_STATIC_SENSITIVITY: case SQL_CATALOG_USAGE:
        return 4;
    default: return 0;
    }
}

// The text items; any item that is neither here nor in IntInfoWidth is refused by
// scs_AgentGetInfo.
bool IsTextInfo(uint16_t info) {
    return info == SQL_ROW_UPDATES || info == SQL_DBMS_NAME || info == SQL_IDENTIFIER_QUOTE_CHAR ||
           info == SQL_USER_NAME;
}

}  // namespace

int scs_SetPositionWithin(int32_t* position, int32_t* rowsetStart, int32_t rowsetSize, int32_t value) {
    // The two edge positions move the rowset start along with the position, while the whole-rowset
    // value leaves the start unchanged.
    if (value == SCS_POS_BEFORE_START || value == SCS_POS_AFTER_END) {
        *rowsetStart = value;
        *position = value;
        return 0;
    }
    if (value == SCS_POS_WHOLE_ROWSET) {
        *position = value;
        return 0;
    }
    // A row of the rowset: bounded by the rowset, not by the result.
    if (value < 0 || value > rowsetSize)
        return ERR_ROW_VALUE_OUT_OF_RANGE;
    *position = value;
    // A row position reaches here only for 1 <= value <= rowsetSize. Example: with a rowset of 10,
    // 10 is taken, while 11 and -1 are refused.
    return 0;
}

bool scs_BookmarkInRowset(int64_t bookmark, int32_t rowsetStart, int32_t rowsetRows) {
    // Example: a rowset fetched at 11 with 5 rows covers bookmarks 11 to 15. The difference is
    // taken in 64 bits, so a very large bookmark cannot wrap.
    return rowsetStart >= 1 && bookmark >= rowsetStart && bookmark - rowsetStart < rowsetRows;
}

int16_t scs_GetRowStatus(const DS_ROWSET* rowset, int32_t n) {
    // n is 1-based; an n above the rows fetched, or a rowset without a status array, also gives
    // SQL_ROW_ERROR.
    if (rowset == nullptr || n < 1 || n > rowset->rowCount || rowset->rowStatus == nullptr)
        return SQL_ROW_ERROR;
    return rowset->rowStatus[n - 1];
}

void scs_SetRowStatus(DS_ROWSET* rowset, int32_t n, int16_t value) {
    // An n out of range, or a missing rowset or status array, is ignored without any error.
    if (rowset == nullptr || n < 1 || n > rowset->rowCount || rowset->rowStatus == nullptr)
        return;
    rowset->rowStatus[n - 1] = value;
}

int scs_AgentGetInfo(const OA_OPHOLDER* holder, uint32_t agentConn, uint16_t info, void* buf, int16_t bufLen,
                     int16_t* outLen) {
    const bool text = IsTextInfo(info);
    const int width = IntInfoWidth(info);
    if (!text && width == 0)
        return ERR_OPTION_TYPE_OUT_OF_RANGE;
    // Only integer buffers are checked before asking the agent; text answers are cut to the buffer
    // below instead.
    if (!text && bufLen < width)
        return ERR_INVALID_ARGUMENT_VALUE;
    if (holder == nullptr || holder->ops == nullptr || holder->ops->DRV_GetProperty == nullptr)
        return ERR_DRIVER_NOT_CAPABLE;
    const auto ask = holder->ops->DRV_GetProperty;
    if (!text) {
        int32_t value = 0;
        int32_t got = 0;
        if (int rc = ask(agentConn, oa_InfoIntCode(info), &value, sizeof value, &got); rc != 0)
            return rc;
        if (buf != nullptr) {
            if (width == 2) {
                // A 2-byte item keeps the low 16 bits of the agent's 32-bit answer. outLen reports
                // the ODBC width, not the got the agent wrote.
                const auto narrow = static_cast<uint16_t>(value);
                std::memcpy(buf, &narrow, sizeof narrow);
            } else {
                std::memcpy(buf, &value, sizeof value);
            }
        }
        if (outLen != nullptr)
            *outLen = static_cast<int16_t>(width);
        return 0;
    }
    // Read whole: a text cut here would be answered short with no word of the cut.
    std::string answer(256, '\0');
    int32_t got = 0;
    const uint32_t code = oa_InfoTextCode(info);
    int rc = ask(agentConn, code, answer.data(), static_cast<int32_t>(answer.size()), &got);
    // Example: the first ask reports 300 bytes, which don't fit the 256, so the item is asked
    // again into 301 bytes. The INT32_MAX bound keeps got + 1 from overflowing.
    if (rc == 0 && got >= static_cast<int32_t>(answer.size()) && got < INT32_MAX) {
        answer.assign(static_cast<size_t>(got) + 1, '\0');
        rc = ask(agentConn, code, answer.data(), got + 1, &got);
    }
    if (rc != 0)
        return rc;
    // The length is taken up to the first NUL, so it comes from the text itself and not from got.
    const size_t length = std::strlen(answer.c_str());
    if (outLen != nullptr)
        *outLen = static_cast<int16_t>(std::min<size_t>(length, INT16_MAX));
    // With no buffer, any non-empty answer reports truncation while outLen still carries the full
    // length.
    if (buf == nullptr || bufLen <= 0)
        return length == 0 ? 0 : ERR_DATA_WAS_TRUNCATED;
    auto* dst = static_cast<char*>(buf);
    // Example: with bufLen 5 and a 7-character answer, 4 characters and a NUL are copied and
    // truncation is reported.
    if (length >= static_cast<size_t>(bufLen)) {
        std::memcpy(dst, answer.data(), static_cast<size_t>(bufLen) - 1);
        dst[bufLen - 1] = '\0';
        return ERR_DATA_WAS_TRUNCATED;
    }
    std::memcpy(dst, answer.data(), length + 1);
    return 0;
}
