// The parameter dataset of an execution: directions, the agent's descriptions, and the
// dataset built in two passes (decide every column, then fill every cell).
#include "driver/exec/paramset.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "driver/exec/appvalues.h"
#include "driver/exec/convert/valtypes.h"
#include "driver/objects/desc.h"
#include "driver/objects/param.h"
#include "driver/objects/stmt.h"
#include "util/errcode.h"
#include "util/utheap.h"

namespace {

using Cell = APP_CELL;
using CellKind = APP_CELL_FORM;
using ColumnPlan = APP_COLUMN;
using SetSpan = APP_ROWS;
constexpr size_t kNoCells = kNoAppCells;

// Where the sets' values lie: the APD's bind offset (an SQLLEN, added to every address)
// and bind type (0 column-wise, else the size of one row-wise structure).
struct Addressing {
    SQLLEN offset = 0;
    size_t rowSize = 0;
    bool operator==(const Addressing&) const = default;
};

Addressing AddressingOf(const STMT* stmt) {
    Addressing a;
    const DESC* apd = stmt->apd;
    if (apd != nullptr && apd->bindOffset != nullptr)
        a.offset = *apd->bindOffset;
    if (apd != nullptr && apd->bindType > 0)
        a.rowSize = static_cast<size_t>(apd->bindType);
    return a;
}

// The bytes of one column-wise element: the buffer length for the variable C types (or
// the column size, twice for wide text, when none was given), else the fixed size.
size_t ElementSize(const PARAMREC& p) {
    if (p.cType == SQL_C_CHAR || p.cType == SQL_C_BINARY)
        return p.bufferLength > 0 ? static_cast<size_t>(p.bufferLength) : static_cast<size_t>(p.columnSize);
    if (p.cType == SQL_C_WCHAR)
        return p.bufferLength > 0 ? static_cast<size_t>(p.bufferLength) : 2 * static_cast<size_t>(p.columnSize);
    return static_cast<size_t>(std::max<SQLLEN>(p.fixedCSize, 0));
}

// Where parameter p's sets lie. Fills r field by field, in place (see APP_BUFFER).
void SetReader(APP_BUFFER* r, const PARAMREC& p, DaeRoad road, const Addressing& a) {
    r->cType = p.cType;
    r->sqlType = p.sqlType;
    r->source = AppSource::Parameter;
    r->road = road;
    r->data = p.data;
    r->indicator = p.indicator;
    r->octetLength = p.octetLength;
    r->absentLength = p.fixedCSize;
    r->pieces = &p.pieces;
    r->offset = a.offset;
    r->lengthStride = a.rowSize != 0 ? a.rowSize : sizeof(SQLLEN);
    r->fixed = CTypeOctetLength(p.cType);
    r->dataStride = a.rowSize != 0 ? a.rowSize : ElementSize(p);
    r->textLimit = SIZE_MAX;
}

// What a column's reader and plan are made from: the binding's fields that SetReader and
// PlanAppColumn read, and the direction.
struct ParamKey {
    int16_t cType = 0;
    int16_t sqlType = 0;
    int16_t direction = 0;
    const void* data = nullptr;
    const SQLLEN* indicator = nullptr;
    const SQLLEN* octetLength = nullptr;
    SQLLEN fixedCSize = 0;
    SQLLEN bufferLength = 0;
    SQLULEN columnSize = 0;
    const PIECES* pieces = nullptr;
    bool operator==(const ParamKey&) const = default;
};

ParamKey KeyOf(const PARAMREC& p, int16_t direction) {
    return ParamKey{p.cType,         p.sqlType,     direction,        p.data,       p.indicator,
                    p.octetLength,   p.fixedCSize,  p.bufferLength,   p.columnSize, &p.pieces};
}

}  // namespace

// The plans of the statement's last build, and what they were made from: one key per
// described parameter, and what every column shares. While all of it stands, an execution
// plans again only the columns whose form depends on their values (fromValues), in place.
struct PARAM_PLANS {
    bool made = false;
    Addressing addressing;
    DaeRoad road = DaeRoad::Driver;
    bool paramOp = false;
    std::vector<ParamKey> keys;
    std::vector<APP_COLUMN> plans;  // the input and input/output columns, in order
    std::vector<bool> inputs;       // of each plan: whether its parameter is input only
};

SQLLEN StmtParamBindOffset(const STMT* stmt) {
    return AddressingOf(stmt).offset;
}

int16_t ParamDirection(const COLDESC& desc, const PARAMREC* bound) {
    const char* name = desc.name;
    if (name[0] == '*' && name[1] == 'O')
        return OA_PARAM_OUTPUT;
    if (name[0] == '*' && name[1] == 'B')
        return OA_PARAM_INPUT_OUTPUT;
    if (name[0] == '*' && name[1] == 'U' && bound != nullptr) {
        if (bound->paramType == SQL_PARAM_OUTPUT)
            return OA_PARAM_OUTPUT;
        if (bound->paramType == SQL_PARAM_INPUT_OUTPUT)
            return OA_PARAM_INPUT_OUTPUT;
    }
    return OA_PARAM_INPUT;
}

void StmtCountParamDirections(STMT* stmt) {
    stmt->inParams = stmt->outParams = stmt->inOutParams = 0;
    for (uint16_t i = 0; i < stmt->paramDescs.count; ++i) {
        const PARAMREC* p = StmtGetParam(stmt, static_cast<uint16_t>(i + 1));
        switch (ParamDirection(stmt->paramDescs.items[i], p != nullptr && p->number != 0 ? p : nullptr)) {
        case OA_PARAM_OUTPUT: ++stmt->outParams; break;
        case OA_PARAM_INPUT_OUTPUT: ++stmt->inOutParams; break;
        default: ++stmt->inParams; break;
        }
    }
}

std::vector<PARAM_DESC> StmtParamDescs(const STMT* stmt) {
    std::vector<PARAM_DESC> descs(stmt->paramDescs.count);
    for (uint16_t i = 0; i < stmt->paramDescs.count && i < stmt->params.size(); ++i) {
        const PARAMREC& p = stmt->params[i];
        PARAM_DESC& d = descs[i];
        d = PARAM_DESC{};
        d.sqlType = p.sqlType;
        d.cType = p.cType;
        d.columnSize = static_cast<int32_t>(p.columnSize);
        d.scale = p.scale;
        d.paramType = ParamDirection(stmt->paramDescs.items[i], p.number != 0 ? &p : nullptr);
    }
    return descs;
}

namespace {

// Whether the element width of an earlier execution serves a column planned at need bytes:
// exactly, or for text and counted values any width from need up to twice it (at least 64
// bytes), so that values of varying lengths executed again do not rebuild the dataset (and
// the agent's buffers and bindings with it) each time the longest one changes, while one
// long value does not keep its room for good.
bool WidthServes(CellKind k, uint32_t width, uint32_t need) {
    need = std::max<uint32_t>(need, 1);
    if (width == need)
        return true;
    return AppFormTakesRoom(k) && width > need && width <= std::max<uint64_t>(2 * uint64_t{need}, 64);
}

// Whether ds has the planned columns (types, widths that serve) and rows, so that filling
// it again gives what a new dataset of the plan would hold. The plans then take the
// widths of ds.
bool FitsPlan(const DATASET* ds, std::vector<ColumnPlan>& plans, int32_t rows) {
    if (ds == nullptr || rows == 0 || ds->colsUsed != plans.size() || ds->rowsAllocated != rows)
        return false;
    for (size_t m = 0; m < plans.size(); ++m) {
        const DATASET_COL& col = ds->cols[m];
        if (col.type != plans[m].type || !WidthServes(plans[m].form, col.width, plans[m].width) ||
            col.data == nullptr || col.indicators == nullptr)
            return false;
    }
    for (size_t m = 0; m < plans.size(); ++m)
        plans[m].width = ds->cols[m].width;
    return true;
}

// Copies n bytes of each set's fixed-size value into rows [0, end) of col, all present;
// the common sizes as fixed moves, not a call to memcpy for a few bytes.
template <size_t N>
void CopyRowsOf(DATASET_COL* col, const char* base, size_t stride, const SetSpan& sets, int32_t end, size_t n) {
    for (int32_t k = 0; k < end; ++k) {
        std::memcpy(ds_Elem(col, k), base + sets[static_cast<size_t>(k)] * stride, N != 0 ? N : n);
        col->indicators[k] = 0;
    }
}
void CopyRows(DATASET_COL* col, const char* base, size_t stride, const SetSpan& sets, int32_t end, size_t n) {
    switch (n) {
    case 4: return CopyRowsOf<4>(col, base, stride, sets, end, n);
    case 8: return CopyRowsOf<8>(col, base, stride, sets, end, n);
    default: return CopyRowsOf<0>(col, base, stride, sets, end, n);
    }
}

// Fills the rows of ds from the sets, a column at a time: each column's reader and kind of
// cell stay the same down its rows. clear: the rows hold an earlier execution's values,
// and each column is set to NULL and zeroed (as a new dataset starts) just before it is
// filled. A failure answers the code of the first failing cell in the order of the sets,
// and of the parameters within a set, as a fill row by row would.
int FillRows(DATASET* ds, const std::vector<ColumnPlan>& plans, const std::vector<Cell>& cells, const SetSpan& sets,
             bool clear) {
    auto end = static_cast<int32_t>(sets.size());  // rows after a failing one need no value
    int failure = 0;
    for (size_t m = 0; m < plans.size(); ++m) {
        const ColumnPlan& plan = plans[m];
        DATASET_COL& col = ds->cols[m];
        const APP_BUFFER& p = plan.in;
        const bool bare = plan.cells == kNoCells && p.fixed != 0 && p.data != nullptr && p.indicator == nullptr &&
                          p.octetLength == nullptr && p.absentLength >= 0;
        // A value copied whole covers its element: nothing of the last execution stays.
        const bool covered = bare && plan.form == CellKind::Copy && p.fixed >= static_cast<SQLLEN>(col.width);
        if (clear && !covered) {
            std::memset(col.data, 0, static_cast<size_t>(end) * col.width);
            std::fill_n(col.indicators, end, DS_IND_NULL);
        }
        if (bare) {
            // A fixed-size value bound without a length or indicator buffer is present in
            // every set: no cell needs reading, each is the next element.
            const char* base = static_cast<const char*>(p.data) + p.offset;
            if (plan.form == CellKind::Copy) {
                // The common case of large arrays, copied here in one loop.
                const size_t n = std::min<size_t>(static_cast<size_t>(p.fixed), col.width);
                CopyRows(&col, base, p.dataStride, sets, end, n);
                continue;
            }
            for (int32_t k = 0; k < end; ++k) {
                const Cell c{Cell::Value, false, base + sets[static_cast<size_t>(k)] * p.dataStride,
                             static_cast<size_t>(p.fixed)};
                if (int rc = FillAppCell(plan, c, ds_Elem(&col, k)); rc != 0) {
                    failure = rc;
                    end = k;
                    break;
                }
                col.indicators[k] = 0;
            }
            continue;
        }
        for (int32_t k = 0; k < end; ++k) {
            Cell c;
            int rc = 0;
            if (plan.cells != kNoCells)
                c = cells[plan.cells + static_cast<size_t>(k)];
            else
                rc = ReadAppCell(plan.in, sets[static_cast<size_t>(k)], &c);
            if (rc == 0)
                rc = PutAppCell(plan, c, &col, k);
            if (rc != 0) {
                failure = rc;
                end = k;
                break;
            }
        }
    }
    return failure;
}

// What a build works in, kept by the thread from one build to the next: a statement
// executed row by row would otherwise allocate it at every execution. Cells beyond what a
// common array needs are given back after the build that needed them.
struct BuildScratch {
    static constexpr size_t kCellsKept = size_t{1} << 16;
    std::vector<Cell> cells;
    // The room of the sets sent, handed to each build's PARAMSET and given back when it
    // goes (~PARAMSET), while it is no larger than a common array needs.
    std::vector<uint32_t> sets;

    struct Release {
        BuildScratch* scratch;
        ~Release() {
            if (scratch->cells.capacity() > kCellsKept)
                std::vector<Cell>().swap(scratch->cells);
        }
    };
};

// Out of line: the thread's block is then looked up once a build, not again in every loop
// that uses it.
[[gnu::noinline]] BuildScratch* ThreadScratch() {
    thread_local BuildScratch scratch;
    return &scratch;
}

// The sets not marked SQL_PARAM_IGNORE in the APD's operation array, into sets.
void SentSetsInto(const STMT* stmt, std::vector<uint32_t>& sets) {
    const SQLUSMALLINT* operations = stmt->apd != nullptr ? stmt->apd->arrayStatus : nullptr;
    sets.clear();
    sets.reserve(stmt->paramSetSize);
    for (uint32_t s = 0; s < stmt->paramSetSize; ++s)
        if (operations == nullptr || operations[s] != SQL_PARAM_IGNORE)
            sets.push_back(s);
}

std::vector<uint32_t> SentSets(const STMT* stmt) {
    std::vector<uint32_t> sets;
    SentSetsInto(stmt, sets);
    return sets;
}

// Plans every input and input/output column from the sets (cells: see PlanAppColumn). 0,
// ERR_WRONG_NUMBER_OF_PARAMETERS for a described parameter that is not bound, or the first
// column's refusal.
int PlanColumns(STMT* stmt, DaeRoad road, const SetSpan& sets, std::vector<ColumnPlan>& plans,
                std::vector<Cell>* cells) {
    const uint16_t described = stmt->paramDescs.count;
    const Addressing a = AddressingOf(stmt);
    plans.reserve(described);
    for (uint16_t i = 0; i < described; ++i) {
        const PARAMREC* p = StmtGetParam(stmt, static_cast<uint16_t>(i + 1));
        if (p == nullptr || p->number == 0)
            return ERR_WRONG_NUMBER_OF_PARAMETERS;
        const int16_t direction = ParamDirection(stmt->paramDescs.items[i], p);
        if (direction == OA_PARAM_OUTPUT)
            continue;
        const bool input = direction == OA_PARAM_INPUT;
        ColumnPlan& plan = plans.emplace_back();
        SetReader(&plan.in, *p, road, a);
        if (int rc = PlanAppColumn(sets, stmt->conn->cn_hasParamOp != 0, input, &plan, cells); rc != 0)
            return rc;
    }
    return 0;
}

// PlanColumns into kept->plans, where the plans of the last build serve while every
// binding, the addressing, the road and the agent's room for a NUL are the same: then only
// the columns whose form depends on their values are planned again (each keeps its
// reader). A refusal leaves nothing kept.
int PlanKeptColumns(STMT* stmt, DaeRoad road, const SetSpan& sets, PARAM_PLANS* kept, std::vector<Cell>* cells) {
    const uint16_t described = stmt->paramDescs.count;
    const Addressing a = AddressingOf(stmt);
    const bool paramOp = stmt->conn->cn_hasParamOp != 0;
    bool same = kept->made && kept->addressing == a && kept->road == road && kept->paramOp == paramOp &&
                kept->keys.size() == described;
    for (uint16_t i = 0; same && i < described; ++i) {
        const PARAMREC* p = StmtGetParam(stmt, static_cast<uint16_t>(i + 1));
        same = p != nullptr && p->number != 0 && kept->keys[i] == KeyOf(*p, ParamDirection(stmt->paramDescs.items[i], p));
    }
    if (same) {
        for (size_t m = 0; m < kept->plans.size(); ++m) {
            ColumnPlan& plan = kept->plans[m];
            if (!plan.fromValues)
                continue;
            if (int rc = PlanAppColumn(sets, paramOp, kept->inputs[m], &plan, cells); rc != 0) {
                kept->made = false;
                return rc;
            }
        }
        return 0;
    }
    kept->made = false;
    kept->plans.clear();
    kept->keys.clear();
    kept->inputs.clear();
    if (int rc = PlanColumns(stmt, road, sets, kept->plans, cells); rc != 0)
        return rc;
    for (uint16_t i = 0; i < described; ++i) {
        const PARAMREC* p = StmtGetParam(stmt, static_cast<uint16_t>(i + 1));
        const int16_t direction = ParamDirection(stmt->paramDescs.items[i], p);
        kept->keys.push_back(KeyOf(*p, direction));
        if (direction != OA_PARAM_OUTPUT)
            kept->inputs.push_back(direction == OA_PARAM_INPUT);
    }
    kept->addressing = a;
    kept->road = road;
    kept->paramOp = paramOp;
    kept->made = true;
    return 0;
}

// The rows of the sets filled in place into refill when it fits the plans, else into a
// new dataset (refill is then freed); out->setOfRow is left to the caller. A failed refill
// leaves the dataset in out with no rows used.
int FillDataset(std::vector<ColumnPlan>& plans, const std::vector<Cell>& cells, const SetSpan& sets,
                DatasetPtr refill, PARAMSET* out) {
    const auto rows = static_cast<int32_t>(sets.size());
    if (FitsPlan(refill.get(), plans, rows)) {
        // The dataset of the last execution, cleared as a new one would start: a prepared
        // statement executed again saves the allocations.
        out->values = std::move(refill);
        DATASET* ds = out->values.get();
        ds->rowsUsed = rows;
        if (int rc = FillRows(ds, plans, cells, sets, true); rc != 0) {
            ds->rowsUsed = 0;  // half filled: nothing the agent may run with
            return rc;
        }
        return 0;
    }
    DatasetPtr ds(static_cast<DATASET*>(uh_Calloc(1, sizeof(DATASET))));
    if (ds == nullptr || ds_Init(ds.get(), static_cast<uint16_t>(plans.size())) != 0)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    ds->colsUsed = static_cast<uint16_t>(plans.size());
    for (size_t m = 0; m < plans.size(); ++m) {
        ds->cols[m].type = plans[m].type;
        ds->cols[m].width = std::max<uint32_t>(plans[m].width, 1);
    }
    if (ds_AllocRows(ds.get(), rows) != 0)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    ds->rowsUsed = rows;
    if (int rc = FillRows(ds.get(), plans, cells, sets, false); rc != 0)
        return rc;
    out->values = std::move(ds);
    return 0;
}

// The refusal a fill of all the sets at once would give (the first failing cell in the
// order of the sets, and of the parameters within a set), found without keeping a row: a
// slice may only go to the server once no later slice can be refused.
int FirstRefusal(const std::vector<ColumnPlan>& plans, const SetSpan& sets, size_t* at = nullptr) {
    std::vector<const ColumnPlan*> checked;
    size_t widest = 0;
    for (const ColumnPlan& plan : plans) {
        if (AppColumnCanRefuse(plan)) {
            checked.push_back(&plan);
            widest = std::max<size_t>(widest, plan.width);
        }
    }
    if (checked.empty())
        return 0;
    std::vector<unsigned char> elem(widest + 1);
    for (size_t k = 0; k < sets.size(); ++k) {
        for (const ColumnPlan* plan : checked) {
            Cell c;
            int rc = ReadAppCell(plan->in, sets[k], &c);
            if (rc == 0 && AppColumnConverts(*plan) && c.kind == Cell::Value && c.length > 0)
                rc = FillAppCell(*plan, c, elem.data());
            if (rc != 0) {
                if (at != nullptr)
                    *at = k;
                return rc;
            }
        }
    }
    return 0;
}

// The sets whose values the plans say lost a fraction, in order, each once.
void GatherCutSets(const std::vector<ColumnPlan>& plans, std::vector<uint32_t>* out) {
    out->clear();
    for (const ColumnPlan& plan : plans)
        out->insert(out->end(), plan.cut.begin(), plan.cut.end());
    if (out->empty())
        return;
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
}

}  // namespace

struct PARAMSLICES::Columns {
    std::vector<ColumnPlan> plans;
};

PARAMSLICES::PARAMSLICES() = default;
PARAMSLICES::~PARAMSLICES() = default;

PARAMSET::~PARAMSET() {
    if (setOfRow.capacity() == 0 || setOfRow.capacity() > BuildScratch::kCellsKept)
        return;
    BuildScratch* scratch = ThreadScratch();
    if (scratch->sets.capacity() < setOfRow.capacity())
        scratch->sets.swap(setOfRow);
}

int StmtBuildParamSet(STMT* stmt, DaeRoad road, PARAMSET* out, DatasetPtr refill) {
    BuildScratch* scratch = ThreadScratch();
    const BuildScratch::Release release{scratch};
    std::vector<Cell>& cells = scratch->cells;
    cells.clear();
    // Given back to the scratch by a refusal, or by out when it goes.
    std::vector<uint32_t> sets;
    sets.swap(scratch->sets);
    struct KeepRoom {
        std::vector<uint32_t>& sets;
        BuildScratch* scratch;
        ~KeepRoom() {
            if (sets.capacity() != 0 && sets.capacity() <= BuildScratch::kCellsKept)
                scratch->sets.swap(sets);
        }
    } keep{sets, scratch};
    try {
        SentSetsInto(stmt, sets);
        if (stmt->paramPlans == nullptr)
            stmt->paramPlans = std::make_shared<PARAM_PLANS>();
        if (int rc = PlanKeptColumns(stmt, road, {sets.data(), sets.size()}, stmt->paramPlans.get(), &cells);
            rc != 0) {
            stmt->paramPlans->made = false;
            return rc;
        }
    } catch (const std::bad_alloc&) {
        stmt->paramPlans.reset();
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    if (int rc = FillDataset(stmt->paramPlans->plans, cells, {sets.data(), sets.size()}, std::move(refill), out);
        rc != 0)
        return rc;
    try {
        GatherCutSets(stmt->paramPlans->plans, &out->cutSets);
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    out->setOfRow = std::move(sets);
    return 0;
}

int StmtPlanParamSlices(STMT* stmt, DaeRoad road, PARAMSLICES* out) {
    try {
        out->sets = SentSets(stmt);
        out->next = 0;
        out->columns = std::make_unique<PARAMSLICES::Columns>();
        const SetSpan all{out->sets.data(), out->sets.size()};
        if (int rc = PlanColumns(stmt, road, all, out->columns->plans, nullptr); rc != 0)
            return rc;
        GatherCutSets(out->columns->plans, &out->cutSets);
        return FirstRefusal(out->columns->plans, all);
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
}

bool StmtFindRefusedSet(STMT* stmt, DaeRoad road, std::vector<uint32_t>* sets, size_t* index) {
    try {
        *sets = SentSets(stmt);
        const SetSpan all{sets->data(), sets->size()};
        std::vector<ColumnPlan> plans;
        if (PlanColumns(stmt, road, all, plans, nullptr) == 0)
            return FirstRefusal(plans, all, index) != 0;
        // A plan reads a column's every set and stops at the first it refuses: the set is
        // found by reading the sets in order, each one's parameters in order.
        const uint16_t described = stmt->paramDescs.count;
        const Addressing a = AddressingOf(stmt);
        std::vector<APP_BUFFER> readers;
        for (uint16_t i = 0; i < described; ++i) {
            const PARAMREC* p = StmtGetParam(stmt, static_cast<uint16_t>(i + 1));
            if (p == nullptr || p->number == 0)
                return false;
            if (ParamDirection(stmt->paramDescs.items[i], p) != OA_PARAM_OUTPUT)
                SetReader(&readers.emplace_back(), *p, road, a);
        }
        for (size_t k = 0; k < sets->size(); ++k) {
            for (const APP_BUFFER& in : readers) {
                Cell c;
                if (ReadAppCell(in, (*sets)[k], &c) != 0) {
                    *index = k;
                    return true;
                }
            }
        }
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int StmtBuildParamSlice(PARAMSLICES* slices, PARAMSET* out, DatasetPtr refill) {
    const size_t first = slices->next;
    const size_t count = std::min<size_t>(kParamSliceRows, slices->sets.size() - first);
    slices->next = first + count;
    static const std::vector<Cell> kNone;
    const SetSpan sets{slices->sets.data() + first, count};
    if (int rc = FillDataset(slices->columns->plans, kNone, sets, std::move(refill), out); rc != 0)
        return rc;
    return 0;
}
