// Owners for the heap blocks the cursor library builds in util's raw layouts: rowsets
// (DS_ROWSET), row-status arrays and agent column descriptions (COLDESC). Inside the
// library each block lives in one of these; where an operation of the library's table hands
// one to the driver (a rowset of slots 36, 41, 42 and 47, the statuses of slots 37 and 42)
// the owner releases it at that point, and the driver frees it as the slot's comment in
// scrs/scs_ops.h says (ds_RowsetFree, uh_Free).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "util/dataset.h"
#include "util/dsrow.h"
#include "util/errcode.h"
#include "util/utheap.h"

struct RowsetDeleter {
    void operator()(DS_ROWSET* rowset) const { ds_RowsetFree(&rowset); }
};
// A rowset of the library's until it is handed out (release()).
using RowsetPtr = std::unique_ptr<DS_ROWSET, RowsetDeleter>;

// A new rowset of n rows (ds_RowsetNew); 0 or its code, *out untouched on failure.
inline int scs_NewRowset(int32_t n, RowsetPtr* out) {
    DS_ROWSET* made = nullptr;
    if (int rc = ds_RowsetNew(&made, n); rc != 0)
        return rc;
    out->reset(made);
    return 0;
}

struct StatusDeleter {
    void operator()(uint16_t* statuses) const { uh_Free(statuses); }
};
// Row statuses (SQL_ROW_* values) of a positioned or bulk operation, in a heap block of
// uh_Calloc: the driver frees it with uh_Free once it is handed out (release()).
using StatusArray = std::unique_ptr<uint16_t[], StatusDeleter>;

// n statuses (at least one), each `fill`; 0, or 16 (S1001) with *out untouched.
inline int scs_NewStatuses(size_t n, uint16_t fill, StatusArray* out) {
    n = std::max<size_t>(n, 1);
    auto* made = static_cast<uint16_t*>(uh_Calloc(n, sizeof(uint16_t)));
    if (made == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    std::fill(made, made + n, fill);
    out->reset(made);
    return 0;
}

// Column descriptions from the agent (slot 15) or ds_ColDescAlloc, with their count: freed
// together by ds_ColDescFree, since the texts inside belong to the array.
class ColDescList {
public:
    ColDescList() = default;
    ColDescList(const ColDescList&) = delete;
    ColDescList& operator=(const ColDescList&) = delete;
    ColDescList(ColDescList&& other) noexcept : items_(other.items_), count_(other.count_) {
        other.items_ = nullptr;
        other.count_ = 0;
    }
    ColDescList& operator=(ColDescList&& other) noexcept {
        if (this != &other) {
            reset(other.items_, other.count_);
            other.items_ = nullptr;
            other.count_ = 0;
        }
        return *this;
    }
    ~ColDescList() { reset(); }

    // Frees what the list held, then takes over items (count records).
    void reset(COLDESC* items = nullptr, uint16_t count = 0) noexcept {
        if (items_ != nullptr)
            ds_ColDescFree(items_, count_);
        items_ = items;
        count_ = count;
    }
    // Whether descriptions were taken over (a list of 0 columns from the agent counts).
    explicit operator bool() const { return items_ != nullptr; }
    uint16_t size() const { return count_; }
    const COLDESC& operator[](size_t i) const { return items_[i]; }

private:
    COLDESC* items_ = nullptr;
    uint16_t count_ = 0;
};
