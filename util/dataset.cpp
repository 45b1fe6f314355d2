// Datasets: set-up and release, element widths, column descriptions, column attributes,
// text lists and the narrow output copies.
#include "util/dataset.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/errcode.h"
#include "util/uthash.h"
#include "util/utheap.h"

namespace {

// Rounds n up to a multiple of to, in 64 bits so that the n + 1, + 2 or + 4 added by ds_TypeWidth
// cannot wrap. For example, n 7 with to 4 gives (7 + 3) / 4 * 4 = 8.
uint32_t RoundUp(uint64_t n, uint64_t to) {
    uint64_t r = (n + to - 1) / to * to;
    // Declared sizes come from the server and stay far below this; an absurd one gives a
    // width that no allocation can satisfy rather than a wrapped, too small one.
    return r > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(r);
}

// Releases the block each of the first rows elements refers to, so it must run before those
// elements are zeroed or their array is freed. Columns without data, or whose type or width does
// not hold references, are left alone.
void FreeRefBlocks(DATASET_COL* col, int32_t rows) {
    if (col->data == nullptr || !ds_ColHoldsRefs(col))
        return;
    for (int32_t r = 0; r < rows; ++r) {
        DS_REFVAL ref;
        // memcpy reads the reference without assuming that the element is aligned for a pointer.
        std::memcpy(&ref, ds_Elem(col, r), sizeof ref);
        uh_Free(ref.data);
    }
}

// Whether two attribute values are the same (the compaction's duplicate test).
bool SameValue(const COLATTR& a, const COLATTR& b) {
    // Different kinds never match, so an int entry and a double entry holding the same number are
    // both kept.
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case COLATTR_INT:
    case COLATTR_INT2:
        return a.value.i == b.value.i;
    case COLATTR_DOUBLE:
        return a.value.d == b.value.d;  // NaN never equals
    case COLATTR_TEXT:
        // Texts compare by pointer, so two equal texts in separate buffers count as different
        // values.
        return a.value.text == b.value.text;
    default:
        return false;
    }
}

// One pass of the compaction; writes into out (up to capacity) when given. Returns the
// number of entries kept.
int32_t CompactPass(int32_t n, const COLATTR* entries, COLATTR* out, int32_t capacity) {
    int32_t kept = 0;
    int current = std::abs(static_cast<int>(entries[0].attribute));
    const COLATTR* reference = nullptr;
    // Entries form runs by attribute. A run starts whenever a non-negative attribute differs from
    // the one before it. An every-column entry (column 0) is always kept and becomes the run's
    // reference. A per-column entry is dropped only when it repeats that reference. For example,
    // (5, col 0, int 7), (5, col 2, int 7), (5, col 3, int 9) keep the first and third entries, 2
    // in all.
    for (int32_t i = 0; i < n; ++i) {
        const COLATTR& e = entries[i];
        if (e.attribute < 0)
            continue;
        // A new attribute forgets the reference, so one attribute's every-column value never
        // filters another attribute's entries.
        if (e.attribute != current) {
            current = e.attribute;
            reference = nullptr;
        }
        bool keep;
        if (e.column == 0) {
            keep = true;
            reference = &e;
        } else {
            // A per-column entry met before any every-column entry of its run has nothing to
            // repeat, so it is kept.
            keep = reference == nullptr || !SameValue(e, *reference);
        }
        if (!keep)
            continue;
        // Without out the pass only counts. The second pass, given out, writes the same entries
        // and stops at capacity.
        if (out != nullptr) {
            if (kept == capacity)
                break;
            out[kept] = e;
        }
        ++kept;
    }
    return kept;
}

// Packs both values into the hash's 4-byte key, each cut to 16 bits: attribute 3 with column 2
// gives 0x00030002.
uint32_t AttrKey(int attribute, int column) {
    return static_cast<uint32_t>(static_cast<uint16_t>(attribute)) << 16 |
           static_cast<uint16_t>(column);
}

// The entry found under the key counts only when its attribute is the one asked for and is not
// negative, and when it is either the column's own entry or an every-column entry.
const COLATTR* FindAttr(const UT_HASH* hash, uint32_t key, int attribute, int column) {
    auto* e = static_cast<const COLATTR*>(ut_HashFind(hash, &key));
    if (e == nullptr || e->attribute != attribute || e->attribute < 0)
        return nullptr;
    if (e->column != column && e->column != 0)
        return nullptr;
    return e;
}

}  // namespace

// --- dataset core ---------------------------------------------------------------------

int ds_Init(DATASET* ds, uint16_t nCols) {
    if (ds == nullptr)
        return ERR_GENERAL_ERROR;
    *ds = DATASET{};
    // With no columns the record stays zeroed with a null column array, and ds_AllocRows then has
    // nothing to allocate.
    if (nCols == 0)
        return 0;
    // Calloc leaves each column record with type DS_NONE, width 0 and no arrays.
    auto* cols = static_cast<DATASET_COL*>(uh_Calloc(nCols, sizeof(DATASET_COL)));
    if (cols == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    ds->cols = cols;
    ds->colsAllocated = nCols;
    return 0;
}

// Fixed types have fixed widths. Prefixed and terminated types add the prefix or terminator to n
// and round to the prefix size: VARCHAR16 with n 5 gives RoundUp(7, 2) = 8, and WVARCHAR32 with n
// 3 gives RoundUp(10, 4) = 12. Wide types count n in two-byte UCS-2 units.
uint32_t ds_TypeWidth(int32_t type, uint32_t n) {
    uint64_t n64 = n;
    switch (type) {
    case DS_NONE:
    case DS_BIT:
    case DS_STINYINT:
    case DS_UTINYINT:
        return 1;
    case DS_SSHORT:
    case DS_USHORT:
        return 2;
    case DS_SLONG:
    case DS_ULONG:
    case DS_FLOAT:
        return 4;
    case DS_DOUBLE:
    case DS_SBIGINT:
        return 8;
    case DS_DATE:
    case DS_TIME:
        return 6;
    case DS_TIMESTAMP:
    case DS_LONGCHAR:
    case DS_LONGBINARY:
    case DS_LONGWCHAR:
        return 16;
    case DS_CHARZ:
    case DS_VARCHAR8:
    case DS_VARBINARY8:
        return RoundUp(n64 + 1, 1);
    case DS_VARCHAR16:
    case DS_VARBINARY16:
        return RoundUp(n64 + 2, 2);
    case DS_VARCHAR32:
    case DS_VARBINARY32:
        return RoundUp(n64 + 4, 4);
    case DS_WCHAR:
        return RoundUp(2 * n64, 1);
    case DS_WCHARZ:
        return RoundUp(2 * n64 + 2, 1);
    case DS_WVARCHAR32:
        return RoundUp(2 * n64 + 4, 4);
    default:  // 1, 14 and unknown codes
        return n;
    }
}

int ds_ColAllocRows(DATASET_COL* col, int32_t rows) {
    if (col == nullptr || rows < 0 || col->data != nullptr || col->indicators != nullptr)
        return ERR_GENERAL_ERROR;
    if (rows == 0)
        return 0;
    size_t bytes;
    // The product is checked in size_t, and SIZE_MAX is refused because the bytes + 1 below would
    // wrap to 0.
    if (__builtin_mul_overflow(static_cast<size_t>(rows), static_cast<size_t>(col->width),
                               &bytes) ||
        bytes == SIZE_MAX)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    auto* data = static_cast<unsigned char*>(uh_Calloc(bytes + 1, 1));
    auto* ind = static_cast<int16_t*>(uh_Malloc(static_cast<size_t>(rows) * sizeof(int16_t)));
    // Both allocations are tried before either is stored. If one fails, both are released and the
    // column keeps no arrays.
    if (data == nullptr || ind == nullptr) {
        uh_Free(data);
        uh_Free(ind);
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    // Every new row starts as NULL with zeroed data, the same state ds_ClearRows restores.
    for (int32_t r = 0; r < rows; ++r)
        ind[r] = DS_IND_NULL;
    col->data = data;
    col->indicators = ind;
    return 0;
}

int ds_AllocRows(DATASET* ds, int32_t rows) {
    if (ds == nullptr || rows < 0)
        return ERR_GENERAL_ERROR;
    // A colsUsed beyond colsAllocated would index past the column array.
    if (ds->colsUsed > ds->colsAllocated)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    // Arrays from an earlier allocation would be overwritten and lost.
    for (uint16_t c = 0; c < ds->colsAllocated; ++c)
        ds_ColFree(&ds->cols[c], ds->rowsAllocated);
    // Set to 0 before the new arrays are made, so a failure part way leaves the count matching
    // columns that no longer have arrays.
    ds->rowsAllocated = 0;
    if (rows != 0) {
        // Only used columns get arrays; spare column records stay without them.
        for (uint16_t c = 0; c < ds->colsUsed; ++c) {
            int rc = ds_ColAllocRows(&ds->cols[c], rows);
            if (rc != 0) {
                // Columns before the failing one are released. The failing one was already left
                // with no arrays by ds_ColAllocRows.
                for (uint16_t k = 0; k < c; ++k)
                    ds_ColFree(&ds->cols[k], rows);
                ds->rowsUsed = 0;
                return rc;
            }
        }
    }
    ds->rowsAllocated = rows;
    // rowsUsed is cut so it never exceeds the new allocation; the rows it keeps read as NULL.
    if (ds->rowsUsed > rows)
        ds->rowsUsed = rows;
    return 0;
}

void ds_ClearRows(DATASET* ds) {
    if (ds == nullptr)
        return;
    // Only rows that are both used and allocated are touched, so counts set by a caller cannot
    // push the walk past the arrays.
    const int32_t rows = std::min(ds->rowsUsed, ds->rowsAllocated);
    for (uint16_t c = 0; c < ds->colsUsed && rows > 0; ++c) {
        DATASET_COL* col = &ds->cols[c];
        if (col->data == nullptr)
            continue;
        // Blocks are freed before the memset wipes the references that point at them.
        FreeRefBlocks(col, rows);
        std::memset(col->data, 0, static_cast<size_t>(rows) * col->width);
        std::fill(col->indicators, col->indicators + rows, int16_t{DS_IND_NULL});
    }
    ds->rowsUsed = 0;
}

// rows is used to walk blocks, so it must not exceed the arrays' length. A rows of 0 frees just
// the arrays.
void ds_ColFree(DATASET_COL* col, int32_t rows) {
    if (col == nullptr)
        return;
    FreeRefBlocks(col, rows);
    uh_Free(col->data);
    uh_Free(col->indicators);
    col->data = nullptr;
    col->indicators = nullptr;
}

void ds_Free(DATASET* ds) {
    if (ds == nullptr)
        return;
    if (ds->cols != nullptr) {
        // Records past colsUsed are walked too, so spare records that still hold arrays are
        // released.
        for (uint16_t c = 0; c < ds->colsAllocated; ++c)
            ds_ColFree(&ds->cols[c], ds->rowsAllocated);
        uh_Free(ds->cols);
    }
    *ds = DATASET{};
}

int ds_InitFromColDescs(const COLDESC* descs, uint16_t nDescs, int32_t rows, DATASET* ds) {
    if (ds == nullptr || (descs == nullptr && nDescs != 0))
        return ERR_GENERAL_ERROR;
    // ds_Init zeroes the record first, so any earlier contents must already have been freed.
    int rc = ds_Init(ds, nDescs);
    if (rc != 0)
        return rc;
    for (uint16_t i = 0; i < nDescs; ++i) {
        ds->cols[i].type = descs[i].internalType;
        ds->cols[i].width = ds_TypeWidth(descs[i].internalType, descs[i].declaredWidth);
    }
    // colsUsed is set before ds_AllocRows because that call gives arrays only to used columns.
    ds->colsUsed = nDescs;
    return ds_AllocRows(ds, rows);
}

// Frees the contents, then the record itself, which must come from the uh_ heap.
void DatasetDeleter::operator()(DATASET* ds) const {
    ds_Free(ds);
    uh_Free(ds);
}

// --- column descriptions --------------------------------------------------------------

COLDESC* ds_ColDescAlloc(uint16_t n) {
    // Allocating one record when n is 0 keeps a success non-null, so null means only an allocation
    // failure.
    return static_cast<COLDESC*>(uh_Calloc(n == 0 ? 1 : n, sizeof(COLDESC)));
}

void ds_ColDescFree(COLDESC* descs, uint16_t n) {
    if (descs == nullptr)
        return;
    for (uint16_t i = 0; i < n; ++i) {
        // The four owned text fields are gathered so that aliases between them can be found.
        char** texts[] = {&descs[i].catalog, &descs[i].schema, &descs[i].table,
                          &descs[i].label};
        // A text shared by two fields of one record is freed once.
        for (size_t t = 0; t < 4; ++t) {
            char* p = *texts[t];
            if (p == nullptr)
                continue;
            // For example, if schema and table hold the same pointer, both slots are nulled at t
            // 1, the text is freed once, and t 2 skips it.
            for (size_t u = t; u < 4; ++u) {
                if (*texts[u] == p)
                    *texts[u] = nullptr;
            }
            uh_Free(p);
        }
    }
    uh_Free(descs);
}

// --- column attributes ----------------------------------------------------------------

int ut_ColAttrGet(const UT_HASH* hash, int attribute, int column, int32_t* intOut,
                  const char** textOut, double* doubleOut) {
    if (hash == nullptr)
        return 0;
    // The column's own key is tried first.
    const COLATTR* e = FindAttr(hash, AttrKey(attribute, column), attribute, column);
    if (e == nullptr)
        e = FindAttr(hash, AttrKey(attribute, 0), attribute, column);
    if (e == nullptr)
        return 0;
    switch (e->kind) {
    case COLATTR_INT:
    case COLATTR_INT2:
        // When an entry is found but the out for its kind is null, the call still answers 0, as if
        // the entry were absent.
        if (intOut == nullptr)
            return 0;
        *intOut = e->value.i;
        return 1;
    case COLATTR_TEXT:
        if (textOut == nullptr)
            return 0;
        *textOut = e->value.text;
        return 1;
    case COLATTR_DOUBLE:
        if (doubleOut == nullptr)
            return 0;
        *doubleOut = e->value.d;
        return 1;
    default:
        return 0;
    }
}

int ut_ColAttrCompact(int32_t n, const COLATTR* entries, int32_t* countOut,
                      COLATTR** arrayOut, int mode) {
    if (countOut == nullptr || arrayOut == nullptr)
        return ERR_GENERAL_ERROR;
    *countOut = 0;
    *arrayOut = nullptr;
    if (n <= 0 || entries == nullptr)
        return 0;
    // The first pass only counts, so the array is allocated once at exactly the kept size.
    int32_t kept = CompactPass(n, entries, nullptr, 0);
    if (kept == 0)
        return 0;
    auto* out = static_cast<COLATTR*>(uh_Calloc(static_cast<size_t>(kept), sizeof(COLATTR)));
    if (out == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    kept = CompactPass(n, entries, out, kept);
    // Mode 2 replaces each shared text pointer with a duplicate. If a duplicate fails, those made
    // for earlier entries are released with the array, and the caller gets nothing.
    if (mode == 2) {
        for (int32_t i = 0; i < kept; ++i) {
            if (out[i].kind != COLATTR_TEXT || out[i].value.text == nullptr)
                continue;
            char* copy = uh_StrDup(out[i].value.text);
            if (copy == nullptr) {
                for (int32_t k = 0; k < i; ++k)
                    ut_ColAttrFree(&out[k]);
                uh_Free(out);
                return ERR_MEMORY_ALLOCATION_FAILURE;
            }
            out[i].value.text = copy;
        }
    }
    *countOut = kept;
    *arrayOut = out;
    return 0;
}

void ut_ColAttrFree(COLATTR* entry) {
    if (entry == nullptr || entry->kind != COLATTR_TEXT)
        return;
    uh_Free(entry->value.text);
    entry->value.text = nullptr;
}

// The key and user arguments of the for-each are not used.
void ut_ColAttrFreeCb(void* entry, const void*, void*) {
    auto* e = static_cast<COLATTR*>(entry);
    ut_ColAttrFree(e);
    uh_Free(e);
}

// --- release and narrow copies --------------------------------------------------------

void ut_StrListFree(UT_STRLIST* list) {
    if (list == nullptr)
        return;
    if (list->texts != nullptr) {
        for (uint32_t i = 0; i < list->count; ++i)
            uh_Free(list->texts[i]);
        uh_Free(list->texts);
    }
    list->texts = nullptr;
    list->count = 0;
}

// Example: "hello" into size 4 copies "hel" plus a NUL, sets lengthOut to 3 and returns -1. Into
// size 6 it copies all six bytes and returns 0 with length 5.
int ut_StrCopyTrunc(const char* src, char* buf, uint16_t size, uint16_t* lengthOut) {
    if (src == nullptr || buf == nullptr || size == 0)
        return -1;
    size_t len = std::strlen(src);
    if (len + 1 <= size) {
        std::memcpy(buf, src, len + 1);
        if (lengthOut != nullptr)
            *lengthOut = static_cast<uint16_t>(len);
        return 0;
    }
    std::memcpy(buf, src, size - 1u);
    buf[size - 1] = '\0';
    if (lengthOut != nullptr)
        *lengthOut = static_cast<uint16_t>(size - 1);
    return -1;
}

int ut_StrCopyOut(const char* src, char* buf, uint16_t size, int32_t* lengthOut) {
    if (src == nullptr)
        return -1;
    size_t len = std::strlen(src);
    // The full length is reported before any buffer test, so a call with a null buffer learns the
    // size to allocate. The length is held at INT32_MAX.
    if (lengthOut != nullptr)
        *lengthOut = len > INT32_MAX ? INT32_MAX : static_cast<int32_t>(len);
    if (buf == nullptr)
        return 0;
    if (len + 1 <= size) {
        std::memcpy(buf, src, len + 1);
        return 0;
    }
    // Example: "hello" with size 4 gives lengthOut 5, writes "hel" and a NUL, and returns -1.
    if (size != 0) {
        std::memcpy(buf, src, size - 1u);
        buf[size - 1] = '\0';
    }
    return -1;
}
