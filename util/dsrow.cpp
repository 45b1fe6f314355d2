// Row and column operations on datasets, and rowsets.
//
// Every operation that allocates does so before it changes anything, so a failure leaves
// the datasets as they were; blocks are freed only once their new owner is settled.
#include "util/dsrow.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "util/errcode.h"
#include "util/utheap.h"

namespace {

// A view of a value's bytes, as a start pointer and byte count; the bytes stay owned by the
// element or block that holds them.
struct Span {
    const unsigned char* p;
    size_t n;
};

// memcpy reads and writes the reference without assuming it is aligned for a pointer, since
// elements sit at row × width.
DS_REFVAL GetRef(const DATASET_COL* col, int32_t row) {
    DS_REFVAL ref;
    std::memcpy(&ref, ds_Elem(col, row), sizeof ref);
    return ref;
}

void SetRef(DATASET_COL* col, int32_t row, DS_REFVAL ref) {
    std::memcpy(ds_Elem(col, row), &ref, sizeof ref);
}

// LONGWCHAR lengths count two-byte UCS-2 characters, so length 5 means 10 bytes.
size_t RefBytes(int32_t type, uint32_t length) {
    return type == DS_LONGWCHAR ? static_cast<size_t>(length) * 2 : length;
}

uint32_t ReadU32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

int32_t ReadI32(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void WriteI32(unsigned char* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

// Length after a prefix of the given size, bounded by the room left in the element.
Span Prefixed(const unsigned char* e, size_t width, size_t prefix, size_t length) {
    // An element too narrow for its prefix has an empty value.
    if (width < prefix)
        return {e, 0};
    // Example: a VARCHAR8 of width 6 whose length byte says 9 gives the 5 bytes after the prefix.
    return {e + prefix, std::min(length, width - prefix)};
}

// Counts UCS-2 units up to the first zero unit (both bytes 0), and never more than units.
size_t WideUnitsBefore0(const unsigned char* e, size_t units) {
    size_t k = 0;
    while (k < units && (e[2 * k] != 0 || e[2 * k + 1] != 0))
        ++k;
    return k;
}

// The bytes of a row's value by its type's length rule, never past its element (or, by
// reference, past the stored length).
Span ValueSpan(const DATASET_COL* col, int32_t row) {
    const unsigned char* e = ds_Elem(col, row);
    size_t w = col->width;
    switch (col->type) {
    case DS_LONGCHAR:
    case DS_LONGBINARY:
    case DS_LONGWCHAR: {
        // A by-reference column narrowed below the reference size has no readable block, so it
        // reads as empty.
        if (!ds_ColHoldsRefs(col))
            return {e, 0};
        DS_REFVAL ref = GetRef(col, row);
        // A missing block reads as an empty value with no start pointer.
        if (ref.data == nullptr)
            return {nullptr, 0};
        return {static_cast<const unsigned char*>(ref.data), RefBytes(col->type, ref.length)};
    }
    case DS_CHARZ:
        // CHARZ stops at the first NUL, or at the element's end when no NUL is found.
        return {e, strnlen(reinterpret_cast<const char*>(e), w)};
    case DS_VARCHAR8:
    case DS_VARBINARY8:
        return Prefixed(e, w, 1, w >= 1 ? e[0] : 0);
    case DS_VARCHAR16:
    case DS_VARBINARY16: {
        uint16_t len = 0;
        if (w >= 2)
            std::memcpy(&len, e, sizeof len);
        return Prefixed(e, w, 2, len);
    }
    case DS_VARCHAR32:
    case DS_VARBINARY32: {
        int32_t len = w >= 4 ? ReadI32(e) : 0;
        // A negative stored length reads as empty.
        return Prefixed(e, w, 4, len < 0 ? 0 : static_cast<size_t>(len));
    }
    case DS_WCHARZ:
        return {e, 2 * WideUnitsBefore0(e, w / 2)};
    case DS_WVARCHAR32: {
        int32_t count = w >= 4 ? ReadI32(e) : 0;
        // Example: width 9 with count 4 gives min(8, 5) = 5 bytes, rounded down below to 4.
        Span s = Prefixed(e, w, 4, count < 0 ? 0 : 2 * static_cast<size_t>(count));
        s.n &= ~static_cast<size_t>(1);  // whole characters only
        return s;
    }
    default:
        // Fixed types (CHAR, BINARY, WCHAR, numbers and dates) use the whole element.
        return {e, w};
    }
}

// Rows may be copied element by element only between columns of the same type and width.
bool SameLayout(const DATASET_COL& a, const DATASET_COL& b) {
    return a.type == b.type && a.width == b.width;
}

bool HasArrays(const DATASET_COL& c) { return c.data != nullptr && c.indicators != nullptr; }

// The counts agree (callers may set them themselves) and every used column has arrays
// when rows are allocated.
bool Consistent(const DATASET* ds) {
    // The counts are checked before any array is read. When rows are allocated, each used column
    // needs both arrays.
    if (ds->rowsUsed < 0 || ds->rowsUsed > ds->rowsAllocated ||
        ds->colsUsed > ds->colsAllocated || (ds->colsUsed != 0 && ds->cols == nullptr))
        return false;
    if (ds->rowsAllocated == 0)
        return true;
    for (uint16_t c = 0; c < ds->colsUsed; ++c) {
        if (!HasArrays(ds->cols[c]))
            return false;
    }
    return true;
}

// A duplicate of a row's block for a copy; null when the row is NULL or has no block.
// Sets *failed when the duplicate could not be made.
void* DupBlock(const DATASET_COL* col, int32_t row, bool* failed) {
    DS_REFVAL ref = GetRef(col, row);
    // A NULL row gets no copy even if it still keeps a block, so the copy's reference is left
    // empty.
    if (ref.data == nullptr || col->indicators[row] == DS_IND_NULL)
        return nullptr;
    void* copy = uh_MemDup(ref.data, RefBytes(col->type, ref.length));
    if (copy == nullptr)
        *failed = true;
    return copy;
}

// Copies rows [0, n) of src into the fresh arrays of dst (same layout, at least n rows,
// blocks all null), duplicating blocks. On failure dst keeps the blocks made so far, so a
// ds_ColFree of dst releases them.
int CopyColumnRows(DATASET_COL* dst, const DATASET_COL* src, int32_t n) {
    std::memcpy(dst->indicators, src->indicators, static_cast<size_t>(n) * sizeof(int16_t));
    // Without blocks, a single memcpy of n elements copies everything.
    if (!ds_ColHoldsRefs(src)) {
        std::memcpy(dst->data, src->data, static_cast<size_t>(n) * src->width);
        return 0;
    }
    for (int32_t r = 0; r < n; ++r) {
        bool failed = false;
        void* copy = DupBlock(src, r, &failed);
        if (failed)
            return ERR_MEMORY_ALLOCATION_FAILURE;
        // The whole element is copied first, then its reference is overwritten with the duplicate
        // (length 0 when there is none), so the copy never refers to the source's block.
        std::memcpy(ds_Elem(dst, r), ds_Elem(src, r), src->width);
        DS_REFVAL ref = GetRef(src, r);
        SetRef(dst, r, DS_REFVAL{copy != nullptr ? ref.length : 0, copy});
    }
    return 0;
}

}  // namespace

// --- rows -----------------------------------------------------------------------------

int ds_InsertRow(DATASET* ds, int32_t pos) {
    // Needs a spare allocated row for the shift, and pos at most rowsUsed; a pos equal to rowsUsed
    // appends.
    if (ds == nullptr || ds->colsUsed == 0 || ds->rowsUsed >= ds->rowsAllocated || pos < 0 ||
        pos > ds->rowsUsed || !Consistent(ds))
        return ERR_GENERAL_ERROR;
    int32_t last = ds->rowsUsed;  // the spare row that the shift moves into
    for (uint16_t c = 0; c < ds->colsUsed; ++c) {
        DATASET_COL* col = &ds->cols[c];
        // The spare row may still hold a block of a row dropped earlier.
        if (ds_ColHoldsRefs(col))
            uh_Free(GetRef(col, last).data);
        // Example: with rowsUsed 3, allocated 5 and pos 1, rows 1 and 2 move to rows 2 and 3, row
        // 1 becomes a zeroed NULL, and rowsUsed becomes 4.
        size_t moved = static_cast<size_t>(last - pos);
        std::memmove(ds_Elem(col, pos + 1), ds_Elem(col, pos), moved * col->width);
        std::memmove(col->indicators + pos + 1, col->indicators + pos, moved * sizeof(int16_t));
        // The vacated element is zeroed so its reference no longer names the block that moved down
        // with its row.
        std::memset(ds_Elem(col, pos), 0, col->width);
        col->indicators[pos] = DS_IND_NULL;
    }
    ++ds->rowsUsed;
    return 0;
}

int ds_CompareRows(const DATASET* a, int32_t rowA, const DATASET* b, int32_t rowB,
                   int* equal) {
    if (a == nullptr || b == nullptr || equal == nullptr || rowA < 0 || rowB < 0 ||
        rowA >= a->rowsUsed || rowB >= b->rowsUsed || a->colsUsed != b->colsUsed ||
        !Consistent(a) || !Consistent(b))
        return ERR_GENERAL_ERROR;
    // Layouts are checked for every column before *equal is touched, so a mismatch returns an
    // error with *equal unchanged.
    for (uint16_t c = 0; c < a->colsUsed; ++c) {
        if (!SameLayout(a->cols[c], b->cols[c]))
            return ERR_GENERAL_ERROR;
    }
    *equal = 0;
    for (uint16_t c = 0; c < a->colsUsed; ++c) {
        const DATASET_COL* ca = &a->cols[c];
        const DATASET_COL* cb = &b->cols[c];
        int16_t ia = ca->indicators[rowA];
        int16_t ib = cb->indicators[rowB];
        // Different indicators with either one negative (NULL, data at execution, at server,
        // ignored) make the rows unequal. Two non-negative indicators fall through to the value
        // test.
        if (ia != ib && (ia < 0 || ib < 0))
            return 0;
        // When both are NULL the cells are equal and no value is read.
        if (ia == DS_IND_NULL)
            continue;
        Span sa = ValueSpan(ca, rowA);
        Span sb = ValueSpan(cb, rowB);
        // Values are compared by their bytes under the type's length rule, so spare bytes after a
        // value do not matter; an early return still reports success with *equal 0.
        if (sa.n != sb.n || (sa.n != 0 && std::memcmp(sa.p, sb.p, sa.n) != 0))
            return 0;
    }
    *equal = 1;
    return 0;
}

int ds_Clone(DATASET** out, const DATASET* src) {
    if (out == nullptr || src == nullptr || src->colsUsed > src->colsAllocated ||
        !Consistent(src))
        return ERR_GENERAL_ERROR;
    *out = nullptr;
    // DatasetPtr frees the partial clone on every early return.
    DatasetPtr clone(static_cast<DATASET*>(uh_Calloc(1, sizeof(DATASET))));
    if (!clone || ds_Init(clone.get(), src->colsAllocated) != 0)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    // With no used rows only empty records are returned: colsUsed stays 0 and no type or width is
    // copied.
    if (src->rowsUsed > 0) {
        for (uint16_t c = 0; c < src->colsUsed; ++c) {
            clone->cols[c].type = src->cols[c].type;
            clone->cols[c].width = src->cols[c].width;
        }
        clone->colsUsed = src->colsUsed;
        // The clone is sized to exactly the used rows, with no spare rows.
        if (int rc = ds_AllocRows(clone.get(), src->rowsUsed); rc != 0)
            return rc;
        for (uint16_t c = 0; c < src->colsUsed; ++c) {
            if (int rc = CopyColumnRows(&clone->cols[c], &src->cols[c], src->rowsUsed); rc != 0)
                return rc;
        }
        clone->rowsUsed = src->rowsUsed;
    }
    *out = clone.release();
    return 0;
}

// True only when every used column has an indicator array that marks the row ignored. An empty
// dataset, or a row outside the used ones, is never left out.
bool ds_RowLeftOut(const DATASET* image, int64_t row) {
    if (image == nullptr || image->colsUsed == 0 || row < 0 || row >= image->rowsUsed)
        return false;
    for (int c = 0; c < image->colsUsed; ++c) {
        const int16_t* ind = image->cols[c].indicators;
        if (ind == nullptr || ind[row] != DS_IND_IGNORE)
            return false;
    }
    return true;
}

int ds_CopyRow(DATASET* dst, DATASET* src, int32_t dstRow, int32_t srcRow, int takeOver) {
    if (dst == nullptr || src == nullptr || dst->colsUsed != src->colsUsed ||
        src->rowsUsed <= 0 || srcRow < 0 || srcRow >= src->rowsUsed || dstRow < 0 ||
        !Consistent(dst) || !Consistent(src))
        return ERR_GENERAL_ERROR;
    int32_t row = dstRow;
    bool append = false;
    // A destination row at or past rowsUsed, but inside the allocation, appends at rowsUsed. For
    // example, rowsUsed 2, dstRow 4 and allocated 5 write row 2 and make rowsUsed 3.
    if (dstRow >= dst->rowsUsed) {
        if (dstRow >= dst->rowsAllocated)
            return ERR_GENERAL_ERROR;
        row = dst->rowsUsed;
        append = true;
    }
    uint16_t n = src->colsUsed;
    for (uint16_t c = 0; c < n; ++c) {
        if (!SameLayout(dst->cols[c], src->cols[c]))
            return ERR_GENERAL_ERROR;
    }
    // Copying a row onto itself would free its block before reading it, so the call returns at
    // once.
    if (dst == src && row == srcRow)
        return 0;

    // Duplicates first, so that running out of memory changes nothing.
    void** copies = nullptr;
    if (!takeOver) {
        // The array is zeroed so columns without blocks keep null slots and the release loop can
        // free every slot.
        copies = static_cast<void**>(uh_Calloc(n, sizeof(void*)));
        if (copies == nullptr)
            return ERR_MEMORY_ALLOCATION_FAILURE;
        bool failed = false;
        for (uint16_t c = 0; c < n && !failed; ++c) {
            if (ds_ColHoldsRefs(&src->cols[c]))
                copies[c] = DupBlock(&src->cols[c], srcRow, &failed);
        }
        if (failed) {
            for (uint16_t c = 0; c < n; ++c)
                uh_Free(copies[c]);
            uh_Free(copies);
            return ERR_MEMORY_ALLOCATION_FAILURE;
        }
    }

    for (uint16_t c = 0; c < n; ++c) {
        DATASET_COL* d = &dst->cols[c];
        DATASET_COL* s = &src->cols[c];
        // refs is read from the destination, which matches the source because the layouts were
        // checked.
        bool refs = ds_ColHoldsRefs(d);
        // The destination's old block is released first, because the element copy below overwrites
        // its reference.
        if (refs)
            uh_Free(GetRef(d, row).data);
        std::memcpy(ds_Elem(d, row), ds_Elem(s, srcRow), d->width);
        d->indicators[row] = s->indicators[srcRow];
        if (!refs)
            continue;
        // The element copy carried the source's reference. With takeOver the block moves and the
        // source's pointer is nulled, keeping its length; otherwise the destination gets its
        // duplicate.
        DS_REFVAL ref = GetRef(s, srcRow);
        if (takeOver) {
            ref.data = nullptr;  // the destination owns the block now
            SetRef(s, srcRow, ref);
        } else {
            SetRef(d, row, DS_REFVAL{copies[c] != nullptr ? ref.length : 0, copies[c]});
        }
    }
    // Frees only the slot array; the duplicates now belong to the destination.
    uh_Free(copies);
    if (append)
        ++dst->rowsUsed;
    return 0;
}

int ds_Append(DATASET* ds, DATASET* other) {
    if (ds == nullptr || other == nullptr || ds == other)
        return ERR_GENERAL_ERROR;
    // An empty other is accepted before the counts and layouts are checked.
    if (other->rowsUsed == 0)
        return 0;
    if (ds->colsUsed != other->colsUsed || !Consistent(ds) || !Consistent(other))
        return ERR_GENERAL_ERROR;
    uint16_t n = ds->colsUsed;
    for (uint16_t c = 0; c < n; ++c) {
        if (!SameLayout(ds->cols[c], other->cols[c]))
            return ERR_GENERAL_ERROR;
    }
    int32_t sum;
    // An overflowing row sum is reported as an allocation failure.
    if (__builtin_add_overflow(ds->rowsUsed, other->rowsUsed, &sum))
        return ERR_MEMORY_ALLOCATION_FAILURE;

    // All new arrays first: a failure leaves the dataset as it was.
    auto* fresh = static_cast<DATASET_COL*>(uh_Calloc(n, sizeof(DATASET_COL)));
    if (fresh == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    for (uint16_t c = 0; c < n; ++c) {
        fresh[c].type = ds->cols[c].type;
        fresh[c].width = ds->cols[c].width;
        // Each fresh column holds exactly sum rows, so the result has no spare rows.
        if (ds_ColAllocRows(&fresh[c], sum) != 0) {
            for (uint16_t k = 0; k < c; ++k)
                ds_ColFree(&fresh[k], 0);
            uh_Free(fresh);
            return ERR_MEMORY_ALLOCATION_FAILURE;
        }
    }

    int32_t mine = ds->rowsUsed;
    int32_t theirs = other->rowsUsed;
    for (uint16_t c = 0; c < n; ++c) {
        DATASET_COL* d = &ds->cols[c];
        DATASET_COL* o = &other->cols[c];
        DATASET_COL* f = &fresh[c];
        size_t w = d->width;
        if (mine > 0) {
            std::memcpy(f->data, d->data, static_cast<size_t>(mine) * w);
            std::memcpy(f->indicators, d->indicators, static_cast<size_t>(mine) * sizeof(int16_t));
        }
        // Example: with mine 2 and theirs 3, the other's three elements land at rows 2 to 4 of the
        // fresh arrays.
        std::memcpy(ds_Elem(f, mine), o->data, static_cast<size_t>(theirs) * w);
        std::memcpy(f->indicators + mine, o->indicators,
                    static_cast<size_t>(theirs) * sizeof(int16_t));
        if (ds_ColHoldsRefs(d)) {
            // The moved rows' blocks now belong to the fresh arrays; blocks left in the
            // dataset's spare rows go with the old arrays.
            for (int32_t r = 0; r < theirs; ++r) {
                // Only the references are nulled; other keeps its rows, indicators and counts.
                DS_REFVAL ref = GetRef(o, r);
                ref.data = nullptr;
                SetRef(o, r, ref);
            }
            if (d->data != nullptr) {
                for (int32_t r = mine; r < ds->rowsAllocated; ++r)
                    uh_Free(GetRef(d, r).data);
            }
        }
        // The old arrays are released with uh_Free rather than ds_ColFree, because the blocks of
        // their used rows now live in the fresh arrays.
        uh_Free(d->data);
        uh_Free(d->indicators);
        d->data = f->data;
        d->indicators = f->indicators;
    }
    // Frees only the record array; the arrays it held now belong to the dataset's columns.
    uh_Free(fresh);
    ds->rowsUsed = sum;
    ds->rowsAllocated = sum;
    return 0;
}

int ds_JoinColumns(DATASET* ds, DATASET* other) {
    if (ds == nullptr || other == nullptr || ds == other || ds->cols == nullptr ||
        other->cols == nullptr)
        return ERR_GENERAL_ERROR;
    // Both sides' arrays must cover the same rows, or the joined columns would disagree.
    if (ds->rowsUsed != other->rowsUsed || ds->rowsAllocated != other->rowsAllocated)
        return ERR_GENERAL_ERROR;
    // Counted in 32 bits so that a total beyond 65535 columns is refused rather than wrapped.
    uint32_t total = static_cast<uint32_t>(ds->colsUsed) + other->colsUsed;
    if (total > UINT16_MAX)
        return ERR_GENERAL_ERROR;
    auto* cols = static_cast<DATASET_COL*>(uh_Calloc(total, sizeof(DATASET_COL)));
    if (cols == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    // The other dataset's columns come first and their arrays are moved out; its records keep type
    // and width with null arrays. For example, ds with 2 columns joined with 3 gives 5 columns,
    // with the other's at 0 to 2.
    for (uint16_t c = 0; c < other->colsUsed; ++c) {
        cols[c] = other->cols[c];
        other->cols[c].data = nullptr;
        other->cols[c].indicators = nullptr;
    }
    for (uint16_t c = 0; c < ds->colsUsed; ++c)
        cols[other->colsUsed + c] = ds->cols[c];
    // Spare records of ds past colsUsed are released because they are not carried into the new
    // array.
    for (uint16_t c = ds->colsUsed; c < ds->colsAllocated; ++c)
        ds_ColFree(&ds->cols[c], ds->rowsAllocated);
    uh_Free(ds->cols);
    ds->cols = cols;
    ds->colsAllocated = static_cast<uint16_t>(total);
    ds->colsUsed = static_cast<uint16_t>(total);
    return 0;
}

int ds_CloneLayout(DATASET** out, const DATASET* model, int32_t rows) {
    if (out == nullptr || model == nullptr || rows < 0 || model->colsUsed > model->colsAllocated)
        return ERR_GENERAL_ERROR;
    // The layout is taken first: the slot may hold the model itself.
    uint16_t colsAllocated = model->colsAllocated;
    uint16_t colsUsed = model->colsUsed;
    // The layout copy holds only the used columns' type and width.
    auto* layout = static_cast<DATASET_COL*>(uh_Calloc(colsUsed, sizeof(DATASET_COL)));
    if (layout == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    for (uint16_t c = 0; c < colsUsed; ++c) {
        layout[c].type = model->cols[c].type;
        layout[c].width = model->cols[c].width;
    }
    // A null slot gets a new record. Otherwise the record already there is freed and set up again
    // in place.
    bool fresh = *out == nullptr;
    DATASET* ds = fresh ? static_cast<DATASET*>(uh_Calloc(1, sizeof(DATASET))) : *out;
    int rc = ERR_MEMORY_ALLOCATION_FAILURE;
    if (ds != nullptr) {
        if (!fresh)
            ds_Free(ds);
        rc = ds_Init(ds, colsAllocated);
        if (rc == 0) {
            for (uint16_t c = 0; c < colsUsed; ++c)
                ds->cols[c] = layout[c];
            ds->colsUsed = colsUsed;
            rc = ds_AllocRows(ds, rows);
        }
        // On failure a new record is deleted, while an existing one stays in the slot, emptied or
        // partly set up.
        if (rc != 0 && fresh)
            DatasetDeleter{}(ds);
        else
            *out = ds;
    }
    uh_Free(layout);
    return rc;
}

int ds_Reverse(DATASET** slot) {
    if (slot == nullptr || *slot == nullptr || !Consistent(*slot))
        return ERR_GENERAL_ERROR;
    // In place: cells are swapped whole, so a block a cell refers to changes row with it and
    // keeps its one owner. A backward seek reverses every window it reads.
    DATASET* ds = *slot;
    for (uint16_t c = 0; c < ds->colsUsed; ++c) {
        DATASET_COL* col = &ds->cols[c];
        // Example: 4 used rows swap row 0 with row 3 and row 1 with row 2. With 5 rows the middle
        // one stays. Spare rows are untouched.
        for (int32_t i = 0, j = ds->rowsUsed - 1; i < j; ++i, --j) {
            std::swap_ranges(ds_Elem(col, i), ds_Elem(col, i) + col->width, ds_Elem(col, j));
            std::swap(col->indicators[i], col->indicators[j]);
        }
    }
    return 0;
}

// --- columns --------------------------------------------------------------------------

int ds_DropColumn(DATASET* ds, int col) {
    if (ds == nullptr || col < 0 || col >= ds->colsUsed)
        return ERR_GENERAL_ERROR;
    // The column's arrays and blocks are freed first, then later records shift down one place.
    ds_ColFree(&ds->cols[col], ds->rowsAllocated);
    std::memmove(&ds->cols[col], &ds->cols[col + 1],
                 static_cast<size_t>(ds->colsUsed - col - 1) * sizeof(DATASET_COL));
    --ds->colsUsed;
    // The vacated last record is zeroed. colsAllocated stays the same, so it remains a spare
    // record.
    ds->cols[ds->colsUsed] = DATASET_COL{};
    return 0;
}

int ds_GetColType(const DATASET* ds, int col, int32_t* type, uint32_t* width) {
    if (ds == nullptr || col < 0 || col >= ds->colsUsed)
        return ERR_GENERAL_ERROR;
    // Either out may be null.
    if (type != nullptr)
        *type = ds->cols[col].type;
    if (width != nullptr)
        *width = ds->cols[col].width;
    return 0;
}

int ds_InsertColumn(DATASET* ds, int pos, int32_t type, uint32_t width) {
    if (ds == nullptr || pos < 0 || pos > ds->colsUsed || ds->colsUsed == UINT16_MAX)
        return ERR_GENERAL_ERROR;
    // Arrays for every allocated row: later appends and frees walk that many.
    DATASET_COL added{type, width, nullptr, nullptr};
    if (ds_ColAllocRows(&added, ds->rowsAllocated) != 0)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    // The new column array holds exactly the used columns plus one, and colsAllocated becomes that
    // count.
    uint16_t total = static_cast<uint16_t>(ds->colsUsed + 1);
    auto* cols = static_cast<DATASET_COL*>(uh_Calloc(total, sizeof(DATASET_COL)));
    if (cols == nullptr) {
        ds_ColFree(&added, 0);
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    for (int c = 0; c < pos; ++c)
        cols[c] = ds->cols[c];
    cols[pos] = added;
    for (int c = pos; c < ds->colsUsed; ++c)
        cols[c + 1] = ds->cols[c];
    // Spare records past colsUsed are released because they are not carried into the new array.
    for (uint16_t c = ds->colsUsed; c < ds->colsAllocated; ++c)
        ds_ColFree(&ds->cols[c], ds->rowsAllocated);
    uh_Free(ds->cols);
    ds->cols = cols;
    ds->colsAllocated = total;
    ds->colsUsed = total;
    return 0;
}

int ds_CopyColumn(DATASET* dst, int dstCol, const DATASET* src, int srcCol) {
    // Copying a column onto itself is refused.
    if (dst == nullptr || src == nullptr || (dst == src && dstCol == srcCol) || dstCol < 0 ||
        srcCol < 0 || dstCol >= dst->colsUsed || srcCol >= src->colsUsed)
        return ERR_GENERAL_ERROR;
    // A destination that has rows must have as many as the source.
    if (dst->rowsUsed != 0 && dst->rowsUsed != src->rowsUsed)
        return ERR_GENERAL_ERROR;
    const DATASET_COL* s = &src->cols[srcCol];
    if (!SameLayout(dst->cols[dstCol], *s))
        return ERR_GENERAL_ERROR;
    // An empty source changes nothing.
    if (src->rowsUsed == 0)
        return 0;
    if (!HasArrays(*s) || !Consistent(dst) || !Consistent(src))
        return ERR_GENERAL_ERROR;
    bool takesRows = dst->rowsUsed == 0;
    // A destination without rows can take the source's rows only when no other column of
    // it would then claim rows it has no arrays for.
    if (takesRows && dst->colsUsed != 1)
        return ERR_GENERAL_ERROR;
    // A destination that takes rows is sized to the source's used rows. One that already has rows
    // keeps its allocation, and its rows past the source's used ones stay NULL.
    int32_t rows = takesRows ? src->rowsUsed : dst->rowsAllocated;

    DATASET_COL copy{s->type, s->width, nullptr, nullptr};
    if (ds_ColAllocRows(&copy, rows) != 0)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    if (CopyColumnRows(&copy, s, src->rowsUsed) != 0) {
        ds_ColFree(&copy, rows);
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    DATASET_COL* d = &dst->cols[dstCol];
    // The old column is released only after the copy is complete.
    ds_ColFree(d, dst->rowsAllocated);
    d->data = copy.data;
    d->indicators = copy.indicators;
    if (takesRows) {
        // Example: a one-column destination without rows, copying from a source with 3 used rows,
        // ends with 3 rows used and allocated.
        dst->rowsUsed = src->rowsUsed;
        dst->rowsAllocated = src->rowsUsed;
    }
    return 0;
}

int ds_GetValue(const DATASET* ds, int col, int32_t row, void* buf, size_t* length) {
    if (ds == nullptr || buf == nullptr || length == nullptr || col < 0 ||
        col >= ds->colsUsed || row < 0 || row >= ds->rowsUsed || !Consistent(ds) ||
        !HasArrays(ds->cols[col]))
        return ERR_GENERAL_ERROR;
    // *length comes in as the buffer's capacity; 0 returns at once with nothing written.
    if (*length == 0)
        return 0;
    const DATASET_COL* c = &ds->cols[col];
    if (c->indicators[row] == DS_IND_NULL) {
        *length = 0;
        return 0;
    }
    Span v = ValueSpan(c, row);
    // A longer value is cut to the capacity without notice: a 10-byte value into capacity 4 copies
    // 4 bytes and sets *length to 4. No terminator is added.
    size_t n = std::min(v.n, *length);
    if (n != 0)
        std::memcpy(buf, v.p, n);
    *length = n;
    return 0;
}

// --- whole-dataset conversions --------------------------------------------------------

int ds_WideToAnsi(DATASET* ds, NarrowCode code) {
    if (ds == nullptr || !Consistent(ds))
        return ERR_GENERAL_ERROR;
    // Every column is checked before any changes, so a refusal leaves the dataset whole.
    auto units = [](const DATASET_COL* col, int32_t r) -> Span {
        if (col->type == DS_LONGWCHAR) {
            const DS_REFVAL ref = ds_ColHoldsRefs(col) ? GetRef(col, r) : DS_REFVAL{0, nullptr};
            return {static_cast<const unsigned char*>(ref.data), ref.data != nullptr ? ref.length : 0u};
        }
        if (col->type == DS_WVARCHAR32) {
            const Span s = ValueSpan(col, r);
            return {s.p, s.n / 2};
        }
        return {ds_Elem(col, r), WideUnitsBefore0(ds_Elem(col, r), col->width / 2)};
    };
    auto isWide = [](int32_t t) { return t == DS_WCHAR || t == DS_WCHARZ || t == DS_LONGWCHAR || t == DS_WVARCHAR32; };
    for (uint16_t c = 0; c < ds->colsUsed; ++c) {
        const DATASET_COL* col = &ds->cols[c];
        if (!isWide(col->type))
            continue;
        // NULL rows are skipped. Any other value holding a lone surrogate refuses the whole
        // conversion.
        for (int32_t r = 0; r < ds->rowsUsed; ++r) {
            if (col->indicators[r] == DS_IND_NULL)
                continue;
            const Span u = units(col, r);
            // Whole units of an aligned element or block.
            if (ut_Ucs2LoneSurrogate(reinterpret_cast<const SQLWCHAR*>(u.p), static_cast<SQLLEN>(u.n)) >= 0)
                return ERR_INVALID_CHARACTER_VALUE_FOR_CAST_SPECIFICATION;
        }
    }
    for (uint16_t c = 0; c < ds->colsUsed; ++c) {
        DATASET_COL* col = &ds->cols[c];
        if (!isWide(col->type))
            continue;
        // The result of a call with no destination and no limit is used as the narrow length to
        // size the output; with a destination, at most limit bytes are written.
        auto narrowOf = [&](const Span& u, char* dest, size_t limit) {
            return static_cast<size_t>(ut_Ucs2ToNarrowN(reinterpret_cast<const SQLWCHAR*>(u.p),
                                                        static_cast<SQLLEN>(u.n), dest,
                                                        static_cast<SQLLEN>(limit), nullptr, code));
        };
        if (col->type == DS_LONGWCHAR) {
            // Each block replaced by its narrow copy; the element keeps its reference.
            for (int32_t r = 0; r < ds->rowsUsed && ds_ColHoldsRefs(col); ++r) {
                const DS_REFVAL ref = GetRef(col, r);
                if (col->indicators[r] == DS_IND_NULL || ref.data == nullptr)
                    continue;
                const Span u = units(col, r);
                // The narrow block gets one extra byte for a NUL and replaces the wide block. Its
                // length is stored in bytes, as LONGCHAR expects.
                const size_t n = narrowOf(u, nullptr, INT64_MAX);
                auto* block = static_cast<char*>(uh_Malloc(n + 1));
                if (block == nullptr)
                    return ERR_MEMORY_ALLOCATION_FAILURE;
                narrowOf(u, block, n);
                block[n] = '\0';
                uh_Free(ref.data);
                SetRef(col, r, DS_REFVAL{static_cast<uint32_t>(n), block});
            }
            col->type = DS_LONGCHAR;
            continue;
        }
        // The narrow form can be longer than the wide one (three UTF-8 bytes for one unit):
        // the column takes elements sized by its longest value.
        const bool prefixed = col->type == DS_WVARCHAR32;
        size_t longest = 0;
        for (int32_t r = 0; r < ds->rowsUsed; ++r)
            if (col->indicators[r] != DS_IND_NULL)
                longest = std::max(longest, narrowOf(units(col, r), nullptr, INT64_MAX));
        // Example: a longest narrow value of 7 bytes gives CHARZ elements of 8 bytes or VARCHAR32
        // elements of 11.
        const size_t width = prefixed ? 4 + longest : longest + 1;
        if (width > UINT32_MAX)
            return ERR_MEMORY_ALLOCATION_FAILURE;
        unsigned char* data = nullptr;
        // Zeroed storage gives every CHARZ value its terminator and every NULL row an empty
        // element.
        if (ds->rowsAllocated > 0) {
            size_t bytes;
            if (__builtin_mul_overflow(static_cast<size_t>(ds->rowsAllocated), width, &bytes) ||
                (data = static_cast<unsigned char*>(uh_Calloc(bytes + 1, 1))) == nullptr)
                return ERR_MEMORY_ALLOCATION_FAILURE;
        }
        for (int32_t r = 0; r < ds->rowsUsed; ++r) {
            if (col->indicators[r] == DS_IND_NULL)
                continue;
            unsigned char* e = data + static_cast<size_t>(r) * width;
            char* text = reinterpret_cast<char*>(prefixed ? e + 4 : e);
            const size_t n = narrowOf(units(col, r), text, longest);
            // The prefix records the narrow byte count.
            if (prefixed)
                WriteI32(e, static_cast<int32_t>(n));
        }
        // Only the data array is replaced; the indicators stay with their rows.
        uh_Free(col->data);
        col->data = data;
        col->width = static_cast<uint32_t>(width);
        col->type = prefixed ? DS_VARCHAR32 : DS_CHARZ;
    }
    return 0;
}

int ds_ApplyMaxLength(DATASET* ds, uint32_t max) {
    if (ds == nullptr || !Consistent(ds))
        return ERR_GENERAL_ERROR;
    // Fixed-size columns whose values can exceed max get an i32 length before the data.
    for (uint16_t c = 0; c < ds->colsUsed; ++c) {
        DATASET_COL* col = &ds->cols[c];
        bool wide = col->type == DS_WCHAR;
        if (col->type != DS_CHAR && col->type != DS_BINARY && !wide)
            continue;
        // A WCHAR width counts two bytes per character.
        uint32_t size = wide ? col->width / 2 : col->width;  // characters or bytes
        if (size <= max)
            continue;
        int32_t type = col->type == DS_CHAR ? DS_VARCHAR32
                       : col->type == DS_BINARY ? DS_VARBINARY32 : DS_WVARCHAR32;
        // Leaves room for size + 1 values after the prefix, rounded to 4. CHAR width 10 with max 4
        // becomes a VARCHAR32 of width RoundUp(15, 4) = 16; WCHAR width 20 becomes a WVARCHAR32 of
        // width 28.
        uint32_t width = ds_TypeWidth(type, size + 1);
        size_t valueBytes = wide ? size_t{size} * 2 : size;
        unsigned char* data = nullptr;
        if (ds->rowsAllocated > 0) {
            size_t bytes;
            if (__builtin_mul_overflow(static_cast<size_t>(ds->rowsAllocated), size_t{width},
                                       &bytes) ||
                (data = static_cast<unsigned char*>(uh_Calloc(bytes + 1, 1))) == nullptr)
                return ERR_MEMORY_ALLOCATION_FAILURE;
            for (int32_t r = 0; r < ds->rowsUsed; ++r) {
                if (col->indicators[r] == DS_IND_NULL)
                    continue;
                unsigned char* e = data + static_cast<size_t>(r) * width;
                // The prefix holds the old full size; the second pass below then trims it to max.
                WriteI32(e, static_cast<int32_t>(size));
                std::memcpy(e + 4, ds_Elem(col, r), valueBytes);
            }
        }
        uh_Free(col->data);
        col->data = data;
        col->type = type;
        col->width = width;
    }

    // The second pass clamps each non-NULL value's stated length to max (bytes, or characters for
    // wide types). Data past that length stays in place.
    for (uint16_t c = 0; c < ds->colsUsed; ++c) {
        DATASET_COL* col = &ds->cols[c];
        for (int32_t r = 0; r < ds->rowsUsed; ++r) {
            if (col->indicators[r] == DS_IND_NULL)
                continue;
            unsigned char* e = ds_Elem(col, r);
            switch (col->type) {
            case DS_VARCHAR8:
            case DS_VARBINARY8:
                if (col->width >= 1 && e[0] > max)
                    e[0] = static_cast<unsigned char>(max);
                break;
            case DS_VARCHAR16:
            case DS_VARBINARY16:
                if (col->width >= 2) {
                    uint16_t len;
                    std::memcpy(&len, e, sizeof len);
                    if (len > max) {
                        len = static_cast<uint16_t>(max);
                        std::memcpy(e, &len, sizeof len);
                    }
                }
                break;
            case DS_VARCHAR32:
            case DS_VARBINARY32:
            case DS_WVARCHAR32:
                // A positive length is compared unsigned against max; negative lengths are left as
                // they are.
                if (col->width >= 4 && ReadI32(e) > 0 && ReadU32(e) > max)
                    WriteI32(e, static_cast<int32_t>(max));
                break;
            case DS_LONGCHAR:
            case DS_LONGBINARY:
            case DS_LONGWCHAR:
                if (ds_ColHoldsRefs(col)) {
                    DS_REFVAL ref = GetRef(col, r);
                    if (ref.length > max) {
                        // Only the stated length shrinks; the block keeps its full size.
                        ref.length = max;
                        SetRef(col, r, ref);
                    }
                }
                break;
            case DS_CHARZ:
                // A value longer than max lies inside the element, so a NUL at byte max ends it in
                // bounds: max 4 cuts "abcdef" to "abcd".
                if (ValueSpan(col, r).n > max)
                    e[max] = 0;
                break;
            case DS_WCHARZ:
                // Likewise for WCHARZ, a zero unit at character max ends a longer wide value.
                if (ValueSpan(col, r).n / 2 > max) {
                    e[2 * size_t{max}] = 0;
                    e[2 * size_t{max} + 1] = 0;
                }
                break;
            default:
                break;
            }
        }
    }
    return 0;
}

// --- rowsets --------------------------------------------------------------------------

int ds_RowsetAllocContents(DS_ROWSET* rowset, int32_t n) {
    if (rowset == nullptr || n <= 0)
        return ERR_GENERAL_ERROR;
    auto* status = static_cast<int16_t*>(uh_Malloc(static_cast<size_t>(n) * sizeof(int16_t)));
    auto* rows = static_cast<DATASET*>(uh_Calloc(1, sizeof(DATASET)));
    // Both are allocated before the old contents are released, so a failure leaves the rowset as
    // it was.
    if (status == nullptr || rows == nullptr) {
        uh_Free(status);
        uh_Free(rows);
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    // Every status starts as SQL_ROW_NOROW until rows are filled.
    for (int32_t i = 0; i < n; ++i)
        status[i] = SQL_ROW_NOROW;
    ds_RowsetFreeContents(rowset);
    rowset->rowStatus = status;
    rowset->rows = rows;  // zeroed: no columns, no rows
    rowset->rowCount = n;
    return 0;
}

void ds_RowsetFreeContents(DS_ROWSET* rowset) {
    if (rowset == nullptr)
        return;
    // The deleter frees the dataset's contents and then its record.
    if (rowset->rows != nullptr)
        DatasetDeleter{}(rowset->rows);
    uh_Free(rowset->rowStatus);
    rowset->rows = nullptr;
    rowset->rowStatus = nullptr;
    rowset->rowCount = 0;
}

int ds_RowsetNew(DS_ROWSET** out, int32_t n) {
    if (out == nullptr || n <= 0)
        return ERR_GENERAL_ERROR;
    auto* rowset = static_cast<DS_ROWSET*>(uh_Calloc(1, sizeof(DS_ROWSET)));
    if (rowset == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    if (int rc = ds_RowsetAllocContents(rowset, n); rc != 0) {
        uh_Free(rowset);
        return rc;
    }
    *out = rowset;
    return 0;
}

// Releases the contents and the record and nulls the caller's slot, so a second call does nothing.
void ds_RowsetFree(DS_ROWSET** slot) {
    if (slot == nullptr || *slot == nullptr)
        return;
    ds_RowsetFreeContents(*slot);
    uh_Free(*slot);
    *slot = nullptr;
}
