// The static result set (scrs/ss_result.h).
#include "scrs/ss_result.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "util/dataset.h"
#include "util/dsrow.h"
#include "util/errcode.h"
#include "util/log.h"
#include "util/utheap.h"

namespace {

// *out becomes a dataset without columns or rows (allocated when the slot is empty).
int EmptyRowset(DATASET** out) {
    // A zeroed DATASET is allocated only for an empty slot, so that ds_Free and ds_Init always get
    // a record. A dataset the caller passes in keeps its record and loses only its contents.
    if (*out == nullptr) {
        *out = static_cast<DATASET*>(uh_Calloc(1, sizeof(DATASET)));
        if (*out == nullptr)
            return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    ds_Free(*out);
    return ds_Init(*out, 0);
}

}  // namespace

// Each failure undoes the allocations made before it, so on any error *out is null and nothing
// allocated by this call stays behind.
int SS_Alloc(SS_RESULT** out) {
    if (out == nullptr)
        return ERR_GENERAL_ERROR;
    *out = nullptr;
    auto* ss = new (std::nothrow) SS_RESULT;
    if (ss == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    ss->rows = static_cast<DATASET*>(uh_Calloc(1, sizeof(DATASET)));
    if (ss->rows == nullptr) {
        delete ss;
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    DSC_Init(&ss->cache);
    *out = ss;
    return 0;
}

// The holder and its rows record stay, so SS_GetRsltSet or SS_Adopt can fill the same holder
// again.
void SS_Close(SS_RESULT* ss) {
    if (ss == nullptr)
        return;
    ds_Free(ss->rows);
    DSC_Close(&ss->cache);
    ss->nextStart = 0;
    ss->firstInMemory = 0;
}

void SS_Free(SS_RESULT** slot) {
    if (slot == nullptr || *slot == nullptr)
        return;
    SS_RESULT* ss = *slot;
    SS_Close(ss);
    // SS_Close emptied only the contents of rows; the record itself came from uh_Calloc and goes
    // through DatasetDeleter.
    if (ss->rows != nullptr)
        DatasetDeleter{}(ss->rows);
    delete ss;
    *slot = nullptr;
}

void SsResultDeleter::operator()(SS_RESULT* result) const { SS_Free(&result); }

int SS_GetRsltSet(SS_RESULT* ss, const OA_OPTABLE* agent, uint32_t stmt, int32_t* rowCount) {
    if (rowCount != nullptr)
        *rowCount = 0;
    if (ss == nullptr || ss->rows == nullptr)
        return ERR_GENERAL_ERROR;
    // Closing first drops any earlier snapshot and resets both positions, so the next sequential
    // fetch starts at row 0.
    SS_Close(ss);
    int32_t total = 0;
    int rc = DSC_Fill(&ss->cache, agent, stmt, ss->rows, &total);
    if (rowCount != nullptr)
        *rowCount = total;
    // A first row of -1 makes SS_FetchRowset count no rows as available until a window read sets a
    // real first row.
    if (ss->cache.state == DSC_SPILLED)
        ss->firstInMemory = -1;
    if (rc != 0)
        LOG_MSG(LOG_ERR, "SS_GetRsltSet: Could not fill dataset cache");
    return rc;
}

int SS_FetchRowset(SS_RESULT* ss, int32_t start, int32_t n, DATASET** out) {
    if (ss == nullptr || out == nullptr || ss->rows == nullptr || n < 0 || start < -1)
        return ERR_GENERAL_ERROR;
    bool sequential = start == -1;
    if (n == 0 || (sequential && ss->nextStart == SS_AT_END))
        return EmptyRowset(out);
    int32_t pos = sequential ? ss->nextStart : start;
    // With 100 cached rows, a sequential fetch whose next start is 100 sets SS_AT_END. An explicit
    // start of 150 leaves the next start at 150, and both calls return an empty dataset.
    if (pos >= ss->cache.rowCount) {
        ss->nextStart = sequential ? SS_AT_END : start;
        return EmptyRowset(out);
    }

    // fresh records whether *out was null on entry. fail frees *out and nulls it only in that
    // case; a dataset the caller passed in is only emptied.
    bool fresh = *out == nullptr;
    auto fail = [&](int rc) {
        if (*out != nullptr) {
            if (fresh) {
                DatasetDeleter{}(*out);
                *out = nullptr;
            } else {
                ds_Free(*out);
            }
        }
        return rc;
    };
    int rc = DSC_ReadWindow(&ss->cache, pos, n, &ss->firstInMemory, ss->rows);
    if (rc != 0)
        return fail(rc);
    int32_t first = ss->cache.state == DSC_SPILLED ? ss->firstInMemory : 0;
    // If rows holds 50 rows starting at cached row 200, pos is 230 and n is 40, then available is
    // 50+200-230 = 20 and m is 20. The sum is taken in 64 bits, and the clamp keeps m between 0
    // and n.
    int64_t available = first < 0 ? 0 : static_cast<int64_t>(ss->rows->rowsUsed) + first - pos;
    auto m = static_cast<int32_t>(std::clamp<int64_t>(available, 0, n));
    rc = ds_CloneLayout(out, ss->rows, m);
    if (rc != 0)
        return fail(rc);
    const DATASET* src = ss->rows;
    bool refs = false;
    // A single column with per-row owned values forces the row-by-row copy below.
    for (uint16_t c = 0; c < src->colsUsed; ++c)
        refs = refs || ds_ColHoldsRefs(&src->cols[c]);
    if (!refs && m > 0) {
        // Values held in place: each column's run of rows is one copy.
        const int32_t from = pos - first;
        for (uint16_t c = 0; c < src->colsUsed; ++c) {
            const DATASET_COL& s = src->cols[c];
            DATASET_COL& d = (*out)->cols[c];
            std::memcpy(d.indicators, s.indicators + from, sizeof(int16_t) * static_cast<size_t>(m));
            if (s.width != 0)
                std::memcpy(d.data, ds_Elem(&s, from), static_cast<size_t>(s.width) * static_cast<size_t>(m));
        }
        (*out)->rowsUsed = m;
    } else {
        // Long values are owned per row: each is duplicated.
        for (int32_t i = 0; i < m; ++i) {
            // Output row i is cached row pos+i, which sits at index pos+i-first in rows.
            rc = ds_CopyRow(*out, ss->rows, i, pos + i - first, 0);
            if (rc != 0)
                return fail(rc);
        }
    }
    // If n is 20 and pos is 40, getting 20 rows sets the next start to 60. Getting 15 rows marks
    // the end.
    if (sequential)
        ss->nextStart = m == n ? pos + n : SS_AT_END;
    else
        ss->nextStart = start;
    return 0;
}

// rows is taken over on every path, including the error path, where it is freed.
int SS_Adopt(SS_RESULT* ss, DATASET* rows) {
    if (ss == nullptr || ss->rows == nullptr) {
        if (rows != nullptr)
            DatasetDeleter{}(rows);
        return ERR_GENERAL_ERROR;
    }
    SS_Close(ss);
    if (rows != nullptr) {
        // The source record is zeroed before it is deleted, so the arrays now owned by ss->rows
        // are not released along with it.
        ds_Free(ss->rows);
        *ss->rows = *rows;  // the arrays move over
        *rows = DATASET{};
        DatasetDeleter{}(rows);
    }
    // Setting the cache's row count makes SS_FetchRowset's end test cover the adopted rows.
    ss->cache.rowCount = ss->rows->rowsUsed;
    return 0;
}
