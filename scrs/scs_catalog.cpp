// Catalog reads of the cursor library and the name forms they take.
#include "scrs/scs_catalog.h"

#include <cstring>
#include <vector>

#include "scrs/scs_stmt.h"
#include "util/charset.h"
#include "util/dataset.h"
#include "util/dsrow.h"
#include "util/errcode.h"
#include "util/log.h"
#include "util/utheap.h"

namespace {

// UCS-2 units (possibly unaligned in the element) as UTF-8.
std::string WideText(const unsigned char* units, size_t count) {
    // The copy is one unit longer and zero-filled, so the converter always gets a NUL-terminated,
    // aligned array even when the element's units sit at an odd address; a count of 0 gives just
    // the terminator.
    std::vector<SQLWCHAR> copy(count + 1, 0);
    if (count != 0)
        std::memcpy(copy.data(), units, count * sizeof(SQLWCHAR));
    char* utf8 = ut_Ucs2ToUtf8Dup(copy.data(), static_cast<SQLLEN>(count));
    // A null result of the conversion becomes empty text, and the converted buffer is released
    // with uh_Free either way.
    std::string out = utf8 != nullptr ? utf8 : "";
    uh_Free(utf8);
    return out;
}

// Length of narrow text in a fixed-width element: up to the first NUL, or the whole width when
// there is none, so a value filling its width without a terminator is still bounded.
size_t BoundedLen(const unsigned char* p, size_t width) {
    const void* nul = std::memchr(p, 0, width);
    return nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - p) : width;
}

// The wide counterpart, counted in units; each unit is copied out before the test because the
// element need not be aligned for SQLWCHAR. Example: units 'a', 'b', 0 in a 6-unit field give 2.
size_t WideBoundedLen(const unsigned char* p, size_t units) {
    for (size_t i = 0; i < units; ++i) {
        SQLWCHAR u;
        std::memcpy(&u, p + i * sizeof u, sizeof u);
        if (u == 0)
            return i;
    }
    return units;
}

// Reads the value at (col, row) with read(column, element): ERR_GENERAL_ERROR outside the rows
// read, 0 for a NULL (*isNull set), else read's answer.
template <class Read>
int ReadCell(const DATASET& rows, int col, int32_t row, bool* isNull, Read read) {
    *isNull = false;
    if (col < 0 || col >= rows.colsUsed || row < 0 || row >= rows.rowsUsed)
        return ERR_GENERAL_ERROR;
    const DATASET_COL& c = rows.cols[col];
    *isNull = c.indicators != nullptr && c.indicators[row] == DS_IND_NULL;
    return *isNull ? 0 : read(c, ds_Elem(&c, row));
}

}  // namespace

// A nonzero aux1 counts as already allocated. An agent answering 0 as the handle counts as a
// failure, so aux1 stays 0 and the next call tries again.
int scs_EnsureAux1(SCS_STMT* cur) {
    if (cur->aux1 != 0)
        return 0;
    const OA_OPTABLE* ops = cur->agent != nullptr ? cur->agent->ops : nullptr;
    uint32_t aux = 0;
    if (ops == nullptr || ops->DRV_AllocStmt == nullptr || ops->DRV_AllocStmt(cur->agentConn, &aux) != 0 || aux == 0)
        return ERR_GENERAL_ERROR;
    cur->aux1 = aux;
    return 0;
}

int scs_CatalogRead(SCS_STMT* cur, SCS_CATALOG_OP op, const char* opName, const OA_CATARGS& args, DATASET* rows,
                    const char* what) {
    // rows is emptied before anything else, so every failure path leaves it empty.
    ds_Free(rows);
    if (int rc = scs_EnsureAux1(cur); rc != 0)
        return rc;
    const OA_OPTABLE& agent = *cur->agent->ops;
    // op is a pointer to a member of the agent's table, so this picks the catalog slot out of it;
    // a null slot or a missing fetch means the agent cannot serve catalog reads.
    const auto run = agent.*op;
    if (run == nullptr || agent.DRV_Fetch == nullptr)
        return ERR_DRIVER_NOT_CAPABLE;
    if (int rc = run(cur->aux1, &args); rc != 0) {
        LOG_MSG(LOG_ERR, "%s: %s failed.", what, opName);
        return rc;
    }
    for (;;) {
        DATASET batch{};
        // Each pass fetches into a fresh batch; on an error the batch and everything gathered so
        // far are freed, so the caller never sees a partial result.
        if (int rc = agent.DRV_Fetch(cur->aux1, SCS_CATALOG_FETCH_ROWS, &batch); rc != 0) {
            ds_Free(&batch);
            ds_Free(rows);
            LOG_MSG(LOG_ERR, "%s: Couldn't fetch column descriptors.", what);
            return rc;
        }
        const int32_t got = batch.rowsUsed;
        int rc = 0;
        // Until a batch with columns has arrived, rows has no layout to append to, so the batch is
        // taken over as it is. Later batches are appended only when they brought rows, and each is
        // freed after the append.
        if (rows->colsUsed == 0) {
            ds_Free(rows);
            *rows = batch;  // the first block moves over whole, its layout with it
        } else {
            if (got > 0)
                rc = ds_Append(rows, &batch);
            ds_Free(&batch);
        }
        if (rc != 0) {
            ds_Free(rows);
            return rc;
        }
        // A short batch marks the end. Example: 23 rows come as 10, 10 and 3, and the loop stops
        // after the third fetch; 20 rows come as 10, 10 and then 0, which also stops it after the
        // third.
        if (got < SCS_CATALOG_FETCH_ROWS)
            break;
    }
    // The result is read whole: the auxiliary statement's cursor is not needed any more.
    if (agent.DRV_CloseCursor != nullptr)
        agent.DRV_CloseCursor(cur->aux1);
    return 0;
}

int scs_CatalogText(const DATASET& rows, int col, int32_t row, std::string* out, bool* isNull) {
    out->clear();
    return ReadCell(rows, col, row, isNull, [&](const DATASET_COL& c, const unsigned char* e) -> int {
        switch (c.type) {
        case DS_CHAR: {
            // Fixed text is cut at the first NUL, then its trailing blanks are dropped. Example: a
            // width-8 element holding "ab  " followed by NULs gives "ab".
            size_t n = BoundedLen(e, c.width);
            while (n > 0 && e[n - 1] == ' ')
                --n;
            out->assign(reinterpret_cast<const char*>(e), n);
            return 0;
        }
        case DS_CHARZ:
            out->assign(reinterpret_cast<const char*>(e), BoundedLen(e, c.width));
            return 0;
        case DS_LONGCHAR: {
            // Long text is held by reference: the element's DS_REFVAL is copied to an aligned
            // local, and a null data pointer leaves out empty.
            DS_REFVAL ref;
            std::memcpy(&ref, e, sizeof ref);
            if (ref.data != nullptr)
                out->assign(static_cast<const char*>(ref.data), ref.length);
            return 0;
        }
        case DS_VARCHAR8: case DS_VARCHAR16: case DS_VARCHAR32: {
            // The length prefix is 1, 2 or 4 bytes by kind and sits at the element's start. A
            // negative 32-bit length counts as 0, and any length is cut to the bytes after the
            // prefix. Example: a 10-byte DS_VARCHAR16 element claiming 12 yields 8 bytes.
            const size_t prefix = c.type == DS_VARCHAR8 ? 1 : c.type == DS_VARCHAR16 ? 2 : 4;
            if (c.width < prefix)
                return ERR_GENERAL_ERROR;
            uint32_t n = 0;
            if (prefix == 1) {
                n = e[0];
            } else if (prefix == 2) {
                uint16_t v;
                std::memcpy(&v, e, sizeof v);
                n = v;
            } else {
                int32_t v;
                std::memcpy(&v, e, sizeof v);
                n = v < 0 ? 0 : static_cast<uint32_t>(v);
            }
            if (n > c.width - prefix)
                n = static_cast<uint32_t>(c.width - prefix);
            out->assign(reinterpret_cast<const char*>(e + prefix), n);
            return 0;
        }
        // The width is in bytes and is halved to UCS-2 units; the text ends at the first zero unit
        // or at the width.
        case DS_WCHAR:
            *out = WideText(e, WideBoundedLen(e, c.width / 2));
            return 0;
        case DS_WCHARZ:
            *out = WideText(e, WideBoundedLen(e, c.width / 2));
            return 0;
        case DS_LONGWCHAR: {
            DS_REFVAL ref;
            std::memcpy(&ref, e, sizeof ref);
            if (ref.data != nullptr)
                *out = WideText(static_cast<const unsigned char*>(ref.data), ref.length);
            return 0;
        }
        // A 4-byte unit count precedes the text and is clamped to the units that fit after it.
        // Example: a 20-byte element holds at most 8 units, so a count of 9 gives 8.
        case DS_WVARCHAR32: {
            if (c.width < 4)
                return ERR_GENERAL_ERROR;
            int32_t v;
            std::memcpy(&v, e, sizeof v);
            size_t n = v < 0 ? 0 : static_cast<size_t>(v);
            if (n > (c.width - 4) / 2)
                n = (c.width - 4) / 2;
            *out = WideText(e + 4, n);
            return 0;
        }
        default:
            return ERR_GENERAL_ERROR;
        }
    });
}

int scs_CatalogInt(const DATASET& rows, int col, int32_t row, int64_t* out, bool* isNull) {
    *out = 0;
    return ReadCell(rows, col, row, isNull, [&](const DATASET_COL& c, const unsigned char* e) -> int {
        // The element is copied into a value of the kind's own width and signedness before
        // widening, so unsigned kinds are zero-extended and signed ones sign-extended: a byte 0xFF
        // reads 255 as DS_UTINYINT and -1 as DS_STINYINT.
        auto read = [&](auto v) {
            std::memcpy(&v, e, sizeof v);
            *out = static_cast<int64_t>(v);
            return 0;
        };
        switch (c.type) {
        case DS_STINYINT: return read(int8_t{});
        case DS_SSHORT: return read(int16_t{});
        case DS_SLONG: return read(int32_t{});
        case DS_UTINYINT: return read(uint8_t{});
        case DS_USHORT: return read(uint16_t{});
        case DS_ULONG: return read(uint32_t{});
        case DS_SBIGINT: return read(int64_t{});
        default: return ERR_GENERAL_ERROR;
        }
    });
}

std::string scs_CatalogPattern(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 4);
    // Every backslash, underscore and percent gets a backslash before it: A_B% becomes A\_B\% and
    // C\D becomes C\\D.
    for (char c : name) {
        if (c == '\\' || c == '_' || c == '%')
            out += '\\';
        out += c;
    }
    return out;
}

std::string scs_Unquote(std::string_view text, char quote) {
    if (quote == 0 || text.size() < 2 || text.front() != quote || text.back() != quote)
        return std::string(text);
    std::string out;
    std::string_view inner = text.substr(1, text.size() - 2);
    // A doubled quote inside yields one quote, and a lone quote is kept as it is. Example with
    // '"': "a""b" yields a"b.
    for (size_t i = 0; i < inner.size(); ++i) {
        out += inner[i];
        if (inner[i] == quote && i + 1 < inner.size() && inner[i + 1] == quote)
            ++i;
    }
    return out;
}

std::string scs_Quote(std::string_view text, char quote) {
    if (quote == 0)
        return std::string(text);
    // Example with '"': a"b becomes "a""b", and empty text becomes two quote characters.
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote)
            out += quote;
    }
    out += quote;
    return out;
}
