// Row and column operations on datasets, and rowsets. Most cases use one small layout:
// an integer, a by-reference text (its blocks show ownership faults to the sanitizers)
// and a u16-length-prefixed text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/dataset_fixture.h"
#include "util/dataset.h"
#include "util/dsrow.h"
#include "util/errcode.h"

namespace {

using namespace dsfix;

// Element width of the third column. Fill's "t<n>" values and the later write at byte 6 all stay
// inside it.
constexpr uint32_t kTextWidth = 8;  // ds_TypeWidth(DS_VARCHAR16, 6)

// Three columns: a 4-byte integer, a 16-byte by-reference element read through RefAt's data and
// length, and a u16-length-prefixed text. With the default rowsUsed of 0, the rows are allocated
// but none is in use.
DatasetPtr Layout(int32_t rowsAllocated, int32_t rowsUsed = 0) {
    return Make({{DS_SLONG, 4}, {DS_LONGCHAR, 16}, {DS_VARCHAR16, kTextWidth}}, rowsAllocated,
                rowsUsed);
}

// Row r holds n, "ref<n>" and "t<n>".
void Fill(DATASET* ds, int32_t r, int32_t n) {
    PutI32(ds, 0, r, n);
    PutRef(ds, 1, r, "ref" + std::to_string(n));
    std::string t = "t" + std::to_string(n);
    // The prefix carries the exact text length, so values read back with no padding.
    PutPrefixed(ds, 2, r, t, static_cast<uint32_t>(t.size()));
}

// rowsUsed becomes the number of values. Any further allocated rows are left as spare rows that
// later tests fill directly to place blocks outside the used range.
DatasetPtr Filled(int32_t rowsAllocated, std::initializer_list<int32_t> values) {
    DatasetPtr ds = Layout(rowsAllocated, static_cast<int32_t>(values.size()));
    int32_t r = 0;
    for (int32_t v : values)
        Fill(ds.get(), r++, v);
    return ds;
}

// Joins a row's values with "|". Integer values come back from Value as their 4 raw bytes and are
// copied out and printed in decimal. A NULL keeps Value's "<NULL>" marker, so it is never
// reinterpreted.
std::string Row(const DATASET* ds, int32_t r) {
    std::string s;
    for (int c = 0; c < ds->colsUsed; ++c) {
        std::string v = Value(ds, c, r);
        if (ds->cols[c].type == DS_SLONG && v != "<NULL>") {
            int32_t n;
            std::memcpy(&n, v.data(), 4);
            v = std::to_string(n);
        }
        s += (c ? "|" : "") + v;
    }
    return s;
}

// Covers only rows below rowsUsed, so spare rows never appear in the comparisons.
std::vector<std::string> Rows(const DATASET* ds) {
    std::vector<std::string> rows;
    for (int32_t r = 0; r < ds->rowsUsed; ++r)
        rows.push_back(Row(ds, r));
    return rows;
}

// What a row with all three columns NULL shows, as a freshly inserted row does.
const std::string kNullRow = "<NULL>|<NULL>|<NULL>";

// --- rows -----------------------------------------------------------------------------

TEST(DsInsertRow, ShiftsLaterRowsDownBehindANullRow) {
    // Two spare rows: the first insert uses one and the append at position 3 (equal to rowsUsed)
    // uses the other. After that rowsUsed equals rowsAllocated and a further insert fails.
    DatasetPtr ds = Filled(4, {1, 2});
    ASSERT_EQ(ds_InsertRow(ds.get(), 0), 0);
    EXPECT_EQ(Rows(ds.get()), (std::vector<std::string>{kNullRow, "1|ref1|t1", "2|ref2|t2"}));
    ASSERT_EQ(ds_InsertRow(ds.get(), 3), 0);  // at the end: appends
    EXPECT_EQ(Row(ds.get(), 3), kNullRow);
    EXPECT_EQ(ds_InsertRow(ds.get(), 0), ERR_GENERAL_ERROR);  // no spare row left
}

TEST(DsInsertRow, RefusesBadPositionsAndColumnlessDatasets) {
    DatasetPtr ds = Filled(4, {1, 2});
    // Position 3 is past rowsUsed 2, so only positions from 0 to rowsUsed are accepted.
    EXPECT_EQ(ds_InsertRow(ds.get(), 3), ERR_GENERAL_ERROR);
    EXPECT_EQ(ds_InsertRow(ds.get(), -1), ERR_GENERAL_ERROR);
    // A dataset without columns is refused even when rowsAllocated claims three rows.
    DatasetPtr none = Make({}, 0);
    none->rowsAllocated = 3;
    EXPECT_EQ(ds_InsertRow(none.get(), 0), ERR_GENERAL_ERROR);
    // None of the refused calls changed the row count.
    EXPECT_EQ(ds->rowsUsed, 2);
}

TEST(DsInsertRow, SpareRowBlockIsReleasedNotOverwritten) {
    DatasetPtr ds = Filled(3, {1, 2, 3});
    ds->rowsUsed = 2;  // row 2 is dropped, its block stays with the dataset
    ASSERT_EQ(ds_InsertRow(ds.get(), 1), 0);  // LeakSanitizer: "ref3" must not be lost
    // The inserted NULL row sits at 1 and old row 1 moves into index 2, which held the dropped
    // row's block.
    EXPECT_EQ(Rows(ds.get()), (std::vector<std::string>{"1|ref1|t1", kNullRow, "2|ref2|t2"}));
}

// Each case changes row 0 of an otherwise identical second dataset. Values compare by their own
// length, so bytes past the text are ignored. An element marked NULL or DS_IND_AT_SERVER differs
// from a present value, while two present indicators of different value still count as equal.
TEST(DsCompareRows, ComparesIndicatorsThenValuesByTheirLength) {
    struct Case {
        const char* what;
        void (*change)(DATASET* b);
        // 1 for rows found equal, 0 for rows found different.
        int equal;
    } cases[] = {
        {"same values, own blocks", [](DATASET*) {}, 1},
        {"other integer", [](DATASET* b) { PutI32(b, 0, 0, 8); }, 0},
        {"longer reference", [](DATASET* b) { PutRef(b, 1, 0, "ref77"); }, 0},
        {"reference of other bytes", [](DATASET* b) { PutRef(b, 1, 0, "fer7"); }, 0},
        {"bytes past the text differ",
         [](DATASET* b) { ds_Elem(&b->cols[2], 0)[6] = 'Z'; }, 1},
        {"NULL against a value with the same bytes",
         [](DATASET* b) { SetNull(b, 0, 0); }, 0},
        {"value still at the server against a value",
         [](DATASET* b) { b->cols[2].indicators[0] = DS_IND_AT_SERVER; }, 0},
        {"indicators both present but not equal",
         [](DATASET* b) { b->cols[2].indicators[0] = 2; }, 1},
    };
    for (const Case& c : cases) {
        DatasetPtr a = Filled(1, {7});
        DatasetPtr b = Filled(1, {7});
        c.change(b.get());
        // Starts at -1 so that a call which never writes the result would fail the check.
        int equal = -1;
        ASSERT_EQ(ds_CompareRows(a.get(), 0, b.get(), 0, &equal), 0) << c.what;
        EXPECT_EQ(equal, c.equal) << c.what;
    }

    // Both rows NULL in columns 1 and 2; only the NULL state is compared, not the bytes left in
    // the elements.
    DatasetPtr a = Filled(1, {7});
    DatasetPtr b = Filled(1, {7});
    for (DATASET* d : {a.get(), b.get()}) {
        SetNull(d, 1, 0);
        SetNull(d, 2, 0);
    }
    ds_Elem(&b->cols[2], 0)[0] = 3;  // leftovers in a NULL element do not count
    int equal = 0;
    ASSERT_EQ(ds_CompareRows(a.get(), 0, b.get(), 0, &equal), 0);
    EXPECT_EQ(equal, 1);
}

// Each refusal case, checked in turn: a row at or past rowsUsed, a column width that differs, and
// a column count that differs. The result stays at -1 throughout.
TEST(DsCompareRows, RefusesUnusedRowsAndOtherLayouts) {
    DatasetPtr a = Filled(2, {1});
    DatasetPtr b = Filled(2, {1});
    int equal = -1;
    EXPECT_EQ(ds_CompareRows(a.get(), 1, b.get(), 0, &equal), ERR_GENERAL_ERROR);
    b->cols[2].width = 10;
    EXPECT_EQ(ds_CompareRows(a.get(), 0, b.get(), 0, &equal), ERR_GENERAL_ERROR);
    b->cols[2].width = kTextWidth;
    b->colsUsed = 2;
    EXPECT_EQ(ds_CompareRows(a.get(), 0, b.get(), 0, &equal), ERR_GENERAL_ERROR);
    // Restores the column count changed above before the datasets go out of scope.
    b->colsUsed = 3;
    EXPECT_EQ(equal, -1);
}

// The clone keeps colsAllocated but shrinks rowsAllocated to rowsUsed: 5 becomes 2. Each non-NULL
// reference gets its own block, so the data pointers differ. A NULL element is not given the
// source's old block.
TEST(DsClone, CopiesUsedRowsWithTheirOwnBlocks) {
    DatasetPtr src = Filled(5, {1, 2});
    SetNull(src.get(), 1, 1);  // a NULL row keeps its old block in the source
    DATASET* raw = nullptr;
    ASSERT_EQ(ds_Clone(&raw, src.get()), 0);
    DatasetPtr clone(raw);
    EXPECT_EQ(clone->colsAllocated, 3);
    EXPECT_EQ(clone->rowsUsed, 2);
    EXPECT_EQ(clone->rowsAllocated, 2);
    EXPECT_EQ(Rows(clone.get()), Rows(src.get()));
    EXPECT_NE(RefAt(clone.get(), 1, 0).data, RefAt(src.get(), 1, 0).data);
    EXPECT_EQ(RefAt(clone.get(), 1, 1).data, nullptr);
    // Freeing the source first shows the clone depends on none of its blocks.
    src.reset();
    EXPECT_EQ(Row(clone.get(), 0), "1|ref1|t1");

    // A source with no used rows clones to a dataset with colsAllocated 3 but colsUsed 0 and no
    // rows.
    DatasetPtr empty = Layout(4);
    ASSERT_EQ(ds_Clone(&raw, empty.get()), 0);
    DatasetPtr emptyClone(raw);
    EXPECT_EQ(emptyClone->colsUsed, 0);
    EXPECT_EQ(emptyClone->colsAllocated, 3);
    EXPECT_EQ(emptyClone->rowsAllocated, 0);
}

// Runs op with every allocation point failing in turn until it succeeds; each failure
// must give code 16 and pass check (the sanitizers see leaks and double frees).
template <class Op, class Check>
void AtEveryFailurePoint(Op op, Check check) {
    // n = 0 fails the first allocation, n = 1 the second, and so on until op succeeds. The
    // ASSERT_LT caps the loop at 100 failure points, and a failed ASSERT returns only from this
    // helper.
    for (long n = 0;; ++n) {
        int rc;
        {
            // The inner braces end fail's scope before op's result is examined, so the injection
            // is over when check runs.
            FailAfter fail(n);
            rc = op();
        }
        if (rc == 0)
            return;
        ASSERT_EQ(rc, ERR_MEMORY_ALLOCATION_FAILURE) << "failure point " << n;
        check();
        ASSERT_LT(n, 100);
    }
}

TEST(DsClone, OutOfMemoryReleasesEverything) {
    DatasetPtr src = Filled(3, {1, 2, 3});
    DATASET* raw = nullptr;
    // After each failure the out pointer must still be null, so no half-built clone is handed
    // back. The successful clone from the last round is freed by cleanup.
    AtEveryFailurePoint([&] { return ds_Clone(&raw, src.get()); },
                        [&] { EXPECT_EQ(raw, nullptr); });
    DatasetPtr cleanup(raw);
}

TEST(DsCopyRow, AppendsPastTheUsedRowsAndRefusesBadRows) {
    DatasetPtr src = Filled(3, {5, 6});
    DatasetPtr dst = Filled(10, {1, 2});
    // Destination row 7 lies past rowsUsed 2, so the row is appended at index 2 and not written at
    // 7.
    ASSERT_EQ(ds_CopyRow(dst.get(), src.get(), 7, 1, 0), 0);
    EXPECT_EQ(dst->rowsUsed, 3);
    EXPECT_EQ(Row(dst.get(), 2), "6|ref6|t6");
    ASSERT_EQ(ds_CopyRow(dst.get(), src.get(), 0, 0, 0), 0);  // replaces row 0
    EXPECT_EQ(Rows(dst.get()),
              (std::vector<std::string>{"5|ref5|t5", "2|ref2|t2", "6|ref6|t6"}));
    // A copy without take-over gives the destination its own duplicate of the reference block.
    EXPECT_NE(RefAt(dst.get(), 1, 0).data, RefAt(src.get(), 1, 0).data);

    // Each refusal, in turn: source row 2 equals the source's rowsUsed and destination row 10
    // equals its rowsAllocated. After those come a source with no used rows and a destination
    // whose third column is 10 bytes wide instead of 8. rowsUsed is still 3 after them all.
    EXPECT_EQ(ds_CopyRow(dst.get(), src.get(), 0, 2, 0), ERR_GENERAL_ERROR);   // b = rows used
    EXPECT_EQ(ds_CopyRow(dst.get(), src.get(), 10, 0, 0), ERR_GENERAL_ERROR);  // beyond allocated
    DatasetPtr empty = Layout(2);
    EXPECT_EQ(ds_CopyRow(dst.get(), empty.get(), 0, 0, 0), ERR_GENERAL_ERROR);
    DatasetPtr other = Make({{DS_SLONG, 4}, {DS_LONGCHAR, 16}, {DS_VARCHAR16, 10}}, 2, 1);
    EXPECT_EQ(ds_CopyRow(other.get(), src.get(), 0, 0, 0), ERR_GENERAL_ERROR);
    EXPECT_EQ(dst->rowsUsed, 3);
}

TEST(DsCopyRow, TakeOverMovesTheBlock) {
    DatasetPtr src = Filled(2, {5});
    DatasetPtr dst = Filled(2, {1});
    void* block = RefAt(src.get(), 1, 0).data;
    // With take-over set to 1, the block pointer moves to the destination and the source element
    // is cleared to null.
    ASSERT_EQ(ds_CopyRow(dst.get(), src.get(), 0, 0, 1), 0);
    EXPECT_EQ(RefAt(dst.get(), 1, 0).data, block);
    EXPECT_EQ(RefAt(src.get(), 1, 0).data, nullptr);
    src.reset();  // must not free the block the destination now owns
    EXPECT_EQ(Row(dst.get(), 0), "5|ref5|t5");
}

TEST(DsCopyRow, NullOrFailedDuplicateLeavesTheDestinationWithoutTheSourceBlock) {
    DatasetPtr src = Filled(2, {5});
    // The element is NULL but still points at "ref5". The copy must carry over the NULL state
    // without that block.
    SetNull(src.get(), 1, 0);  // NULL, yet its element still points at "ref5"
    DatasetPtr dst = Filled(2, {1});
    ASSERT_EQ(ds_CopyRow(dst.get(), src.get(), 0, 0, 0), 0);
    EXPECT_EQ(RefAt(dst.get(), 1, 0).data, nullptr);
    EXPECT_EQ(Row(dst.get(), 0), "5|<NULL>|t5");

    DatasetPtr src2 = Filled(2, {6});
    // Each failed duplicate leaves destination row 0 as it was. The final success stores a block
    // of its own, not the source's.
    AtEveryFailurePoint([&] { return ds_CopyRow(dst.get(), src2.get(), 0, 0, 0); },
                        [&] { EXPECT_EQ(Row(dst.get(), 0), "5|<NULL>|t5"); });
    EXPECT_EQ(Row(dst.get(), 0), "6|ref6|t6");
    EXPECT_NE(RefAt(dst.get(), 1, 0).data, RefAt(src2.get(), 1, 0).data);
    // Both datasets are freed at the end: a shared block would be freed twice.
}

TEST(DsCopyRow, ARowOntoItselfKeepsItsBlock) {
    DatasetPtr ds = Filled(2, {5, 6});
    for (int takeOver : {0, 1}) {
        // Copying a row onto itself keeps its block with either take-over setting.
        ASSERT_EQ(ds_CopyRow(ds.get(), ds.get(), 0, 0, takeOver), 0);
        EXPECT_EQ(Row(ds.get(), 0), "5|ref5|t5");
    }
    // Taking over row 1's block into row 0 leaves row 1's reference present but empty, which shows
    // as "6||t6".
    ASSERT_EQ(ds_CopyRow(ds.get(), ds.get(), 0, 1, 1), 0);
    EXPECT_EQ(Rows(ds.get()), (std::vector<std::string>{"6|ref6|t6", "6||t6"}));
}

TEST(DsAppend, MovesTheOtherRowsAndTheirBlocks) {
    DatasetPtr ds = Filled(5, {1, 2});
    // A block in spare row 3 is outside rowsUsed and must be released when the arrays are
    // replaced.
    Fill(ds.get(), 3, 9);  // a block in a spare row: released with the old arrays
    DatasetPtr other = Filled(3, {3, 4});
    void* moved = RefAt(other.get(), 1, 1).data;
    // The merged dataset has exactly 2 + 2 allocated rows, down from 5. The other dataset's blocks
    // are moved and its elements cleared.
    ASSERT_EQ(ds_Append(ds.get(), other.get()), 0);
    EXPECT_EQ(ds->rowsUsed, 4);
    EXPECT_EQ(ds->rowsAllocated, 4);
    EXPECT_EQ(Rows(ds.get()), (std::vector<std::string>{"1|ref1|t1", "2|ref2|t2", "3|ref3|t3",
                                                        "4|ref4|t4"}));
    EXPECT_EQ(RefAt(ds.get(), 1, 3).data, moved);
    EXPECT_EQ(RefAt(other.get(), 1, 1).data, nullptr);

    DatasetPtr none = Layout(2);
    // Appending a dataset with no used rows succeeds and changes nothing.
    EXPECT_EQ(ds_Append(ds.get(), none.get()), 0);
    EXPECT_EQ(ds->rowsUsed, 4);
    // A dataset with a different column layout is refused.
    DatasetPtr wrong = Make({{DS_SLONG, 4}}, 1, 1);
    EXPECT_EQ(ds_Append(ds.get(), wrong.get()), ERR_GENERAL_ERROR);
}

TEST(DsAppend, IntoADatasetWithoutRowsTakesTheRows) {
    DatasetPtr ds = Layout(0);
    DatasetPtr other = Filled(2, {3, 4});
    // A destination with no rows allocated still takes the other dataset's rows.
    ASSERT_EQ(ds_Append(ds.get(), other.get()), 0);
    EXPECT_EQ(Rows(ds.get()), (std::vector<std::string>{"3|ref3|t3", "4|ref4|t4"}));
}

TEST(DsAppend, FailingHalfWayLeavesBothUnchanged) {
    DatasetPtr ds = Filled(2, {1, 2});
    DatasetPtr other = Filled(2, {3, 4});
    // Each failure point must leave both datasets with their original rows and counts. Only the
    // last round, which succeeds, gives four rows.
    AtEveryFailurePoint([&] { return ds_Append(ds.get(), other.get()); },
                        [&] {
                            EXPECT_EQ(ds->rowsUsed, 2);
                            EXPECT_EQ(ds->rowsAllocated, 2);
                            EXPECT_EQ(Rows(ds.get()),
                                      (std::vector<std::string>{"1|ref1|t1", "2|ref2|t2"}));
                            EXPECT_EQ(Row(other.get(), 1), "4|ref4|t4");
                        });
    EXPECT_EQ(ds->rowsUsed, 4);
}

TEST(DsReverse, ReversesWithOwnBlocks) {
    // Three used rows out of four allocated. The result lands in the slot, with rowsAllocated kept
    // at 4.
    DATASET* slot = Filled(4, {0, 1, 2}).release();
    ASSERT_EQ(ds_Reverse(&slot), 0);
    DatasetPtr reversed(slot);
    EXPECT_EQ(Rows(reversed.get()),
              (std::vector<std::string>{"2|ref2|t2", "1|ref1|t1", "0|ref0|t0"}));
    EXPECT_EQ(reversed->rowsAllocated, 4);
    // An even count, in place: the slot keeps its dataset, and no allocation is needed.
    DATASET* even = Filled(4, {0, 1, 2, 3}).release();
    DATASET* before = even;
    {
        // A failure injected at the first allocation does not stop the even-count case, so it
        // allocates nothing.
        FailAfter fail(0);
        ASSERT_EQ(ds_Reverse(&even), 0);
    }
    DatasetPtr evenHeld(even);
    EXPECT_EQ(even, before);
    EXPECT_EQ(Rows(even), (std::vector<std::string>{"3|ref3|t3", "2|ref2|t2", "1|ref1|t1", "0|ref0|t0"}));
    DATASET* empty = nullptr;
    // A slot holding null and a null slot pointer are both refused.
    EXPECT_EQ(ds_Reverse(&empty), ERR_GENERAL_ERROR);
    EXPECT_EQ(ds_Reverse(nullptr), ERR_GENERAL_ERROR);
}

TEST(DsReverse, FailureKeepsTheSource) {
    DATASET* slot = Filled(3, {0, 1, 2}).release();
    DATASET* before = slot;
    // On each failure the slot keeps pointing at the original dataset, still in its original
    // order.
    AtEveryFailurePoint([&] { return ds_Reverse(&slot); },
                        [&] {
                            EXPECT_EQ(slot, before);
                            EXPECT_EQ(Row(slot, 0), "0|ref0|t0");
                        });
    DatasetPtr done(slot);
    EXPECT_EQ(Row(done.get(), 0), "2|ref2|t2");
}

// --- columns --------------------------------------------------------------------------

TEST(DsJoinColumns, PutsTheOtherColumnsFirst) {
    DatasetPtr a = Make({{DS_SLONG, 4}, {DS_LONGCHAR, 16}}, 2, 2);
    DatasetPtr b = Make({{DS_CHARZ, 4}}, 2, 2);
    PutI32(a.get(), 0, 1, 11);
    PutRef(a.get(), 1, 1, "a2");
    PutRaw(b.get(), 0, 1, "b1", 3);
    // b's columns are placed before a's: b's DS_CHARZ becomes column 0 and a's columns shift
    // right. a's colsAllocated grows to 3.
    ASSERT_EQ(ds_JoinColumns(a.get(), b.get()), 0);
    EXPECT_EQ(a->colsUsed, 3);
    EXPECT_EQ(a->colsAllocated, 3);
    EXPECT_EQ(a->cols[0].type, DS_CHARZ);
    EXPECT_EQ(a->cols[1].type, DS_SLONG);
    EXPECT_EQ(Value(a.get(), 0, 1), "b1");
    EXPECT_EQ(Value(a.get(), 2, 1), "a2");
    // The arrays move to a, so b's record keeps its type but loses its data. Freeing b afterwards
    // must not touch the moved arrays.
    EXPECT_EQ(b->cols[0].data, nullptr);  // b keeps its column record without arrays
    EXPECT_EQ(b->cols[0].type, DS_CHARZ);
    b.reset();                            // and can still be freed
}

TEST(DsJoinColumns, NeedsEqualRowsUsedAndAllocated) {
    DatasetPtr a = Make({{DS_SLONG, 4}}, 4, 2);
    DatasetPtr fewerAllocated = Make({{DS_LONGCHAR, 16}}, 2, 2);
    // Either count differing refuses the join, as does a source with no columns. a's columns stay
    // as they were.
    EXPECT_EQ(ds_JoinColumns(a.get(), fewerAllocated.get()), ERR_GENERAL_ERROR);
    DatasetPtr fewerUsed = Make({{DS_LONGCHAR, 16}}, 4, 1);
    EXPECT_EQ(ds_JoinColumns(a.get(), fewerUsed.get()), ERR_GENERAL_ERROR);
    DatasetPtr noColumns = Make({}, 0);
    EXPECT_EQ(ds_JoinColumns(a.get(), noColumns.get()), ERR_GENERAL_ERROR);
    EXPECT_EQ(a->colsUsed, 1);
}

TEST(DsCloneLayout, MakesOrResetsAnEmptyDatasetOfTheSameLayout) {
    DatasetPtr model = Filled(2, {1, 2});
    DATASET* out = nullptr;
    // The new dataset gets the model's columns and widths, the requested rowsAllocated and no used
    // rows.
    ASSERT_EQ(ds_CloneLayout(&out, model.get(), 6), 0);
    DatasetPtr fresh(out);
    EXPECT_EQ(fresh->colsUsed, 3);
    EXPECT_EQ(fresh->cols[2].width, kTextWidth);
    EXPECT_EQ(fresh->rowsAllocated, 6);
    EXPECT_EQ(fresh->rowsUsed, 0);

    DATASET* reused = Filled(3, {7, 8}).release();
    // A slot that already holds a dataset is reused: its rows and blocks are freed and it is
    // re-laid with the new row count.
    ASSERT_EQ(ds_CloneLayout(&reused, model.get(), 1), 0);  // old rows and blocks freed
    DatasetPtr r(reused);
    EXPECT_EQ(r->rowsUsed, 0);
    EXPECT_EQ(r->rowsAllocated, 1);

    // The slot takes ownership of the model. model.reset(self) adopts whatever dataset the slot
    // holds after the call.
    DATASET* self = model.release();  // the slot holds the model itself
    ASSERT_EQ(ds_CloneLayout(&self, self, 2), 0);
    model.reset(self);
    EXPECT_EQ(model->cols[1].type, DS_LONGCHAR);
    EXPECT_EQ(model->rowsAllocated, 2);

    out = nullptr;
    // Each failure must leave out null. The dataset from the final success is freed by cleanup.
    AtEveryFailurePoint([&] { return ds_CloneLayout(&out, model.get(), 2); },
                        [&] { EXPECT_EQ(out, nullptr); });
    DatasetPtr cleanup(out);
}

TEST(DsDropColumn, ReleasesTheColumnAndMovesTheRestLeft) {
    DatasetPtr ds = Filled(3, {1, 2});
    // A block in spare row 2 belongs to the dropped column and must be released with it.
    Fill(ds.get(), 2, 3);  // a block in the spare row goes too
    // Columns after index 1 shift left, so colsUsed drops to 2 while colsAllocated stays 3. The
    // vacated record at index 2 ends with null data.
    ASSERT_EQ(ds_DropColumn(ds.get(), 1), 0);
    EXPECT_EQ(ds->colsUsed, 2);
    EXPECT_EQ(ds->colsAllocated, 3);
    EXPECT_EQ(Rows(ds.get()), (std::vector<std::string>{"1|t1", "2|t2"}));
    EXPECT_EQ(ds->cols[2].data, nullptr);
    // Index 2 is now at colsUsed, so both the drop and the type query refuse it.
    EXPECT_EQ(ds_DropColumn(ds.get(), 2), ERR_GENERAL_ERROR);

    int32_t type = 0;
    uint32_t width = 0;
    ASSERT_EQ(ds_GetColType(ds.get(), 1, &type, &width), 0);
    EXPECT_EQ(type, DS_VARCHAR16);
    EXPECT_EQ(width, kTextWidth);
    EXPECT_EQ(ds_GetColType(ds.get(), 2, &type, &width), ERR_GENERAL_ERROR);
}

TEST(DsInsertColumn, CoversEveryAllocatedRow) {
    DatasetPtr ds = Filled(6, {1, 2});
    // The new column is NULL in the used rows and pushes later columns right; colsAllocated grows
    // to 4.
    ASSERT_EQ(ds_InsertColumn(ds.get(), 1, DS_LONGBINARY, 16), 0);
    EXPECT_EQ(ds->colsUsed, 4);
    EXPECT_EQ(ds->colsAllocated, 4);
    EXPECT_EQ(Row(ds.get(), 1), "2|<NULL>|ref2|t2");
    // Rows past the used ones are reached by appends and by the release: the new column
    // must have them (the sanitizers see any overrun).
    DatasetPtr src = Make({{DS_SLONG, 4}, {DS_LONGBINARY, 16}, {DS_LONGCHAR, 16},
                           {DS_VARCHAR16, kTextWidth}},
                          1, 1);
    PutRef(src.get(), 1, 0, "bin");
    // Row 5 is past rowsUsed 2, so the copy appends at row 2 and "bin" appears there. The PutRef
    // then writes into the last allocated row of the new column.
    ASSERT_EQ(ds_CopyRow(ds.get(), src.get(), 5, 0, 0), 0);
    PutRef(ds.get(), 1, 5, "last row");
    EXPECT_EQ(Value(ds.get(), 1, 2), "bin");

    // Position 4 equals colsUsed and appends, while position 6 is past colsUsed 5 and is refused.
    ASSERT_EQ(ds_InsertColumn(ds.get(), 4, DS_SLONG, 4), 0);  // at the end
    EXPECT_EQ(ds->cols[4].type, DS_SLONG);
    EXPECT_EQ(ds_InsertColumn(ds.get(), 6, DS_SLONG, 4), ERR_GENERAL_ERROR);
    // Each failed insert must leave colsUsed at 5.
    AtEveryFailurePoint([&] { return ds_InsertColumn(ds.get(), 0, DS_CHARZ, 3); },
                        [&] { EXPECT_EQ(ds->colsUsed, 5); });
}

TEST(DsCopyColumn, ReplacesTheColumnWithACopy) {
    DatasetPtr dst = Filled(4, {1, 2});
    DatasetPtr src = Filled(2, {5, 6});
    SetNull(src.get(), 1, 0);
    // The source's NULL row 0 arrives as NULL without its block. Row 1's block is duplicated, so
    // the pointers differ.
    ASSERT_EQ(ds_CopyColumn(dst.get(), 1, src.get(), 1), 0);
    EXPECT_EQ(Rows(dst.get()), (std::vector<std::string>{"1|<NULL>|t1", "2|ref6|t2"}));
    EXPECT_NE(RefAt(dst.get(), 1, 1).data, RefAt(src.get(), 1, 1).data);
    EXPECT_EQ(RefAt(dst.get(), 1, 0).data, nullptr);
    // Writing row 3, past rowsUsed 2, shows the replaced column still spans every allocated row.
    Fill(dst.get(), 3, 9);  // rows up to the allocated ones stay reachable
    // Each refusal, in turn: a column copied onto itself in the same dataset, and source column 2,
    // a length-prefixed text and not a reference. A source with 3 used rows is also refused
    // against a destination with 2.
    ASSERT_EQ(ds_CopyColumn(dst.get(), 0, dst.get(), 0), ERR_GENERAL_ERROR);
    EXPECT_EQ(ds_CopyColumn(dst.get(), 1, src.get(), 2), ERR_GENERAL_ERROR);  // other layout
    DatasetPtr three = Filled(3, {1, 2, 3});
    EXPECT_EQ(ds_CopyColumn(dst.get(), 1, three.get(), 1), ERR_GENERAL_ERROR);

    DatasetPtr next = Filled(2, {7, 8});
    // Each failure keeps the previous column, "ref6" in row 1; the final success replaces it with
    // "ref8".
    AtEveryFailurePoint([&] { return ds_CopyColumn(dst.get(), 1, next.get(), 1); },
                        [&] { EXPECT_EQ(Value(dst.get(), 1, 1), "ref6"); });
    EXPECT_EQ(Value(dst.get(), 1, 1), "ref8");
}

TEST(DsCopyColumn, AnEmptyDestinationTakesRowsOnlyAsItsOnlyColumn) {
    DatasetPtr src = Filled(2, {5, 6});
    DatasetPtr wide = Layout(0);  // other used columns would claim rows without arrays
    // With three used columns and no rows, the two other columns would be claimed for rows that
    // have no arrays, so the copy is refused.
    EXPECT_EQ(ds_CopyColumn(wide.get(), 1, src.get(), 1), ERR_GENERAL_ERROR);
    EXPECT_EQ(wide->rowsUsed, 0);

    DatasetPtr single = Make({{DS_LONGCHAR, 16}}, 0);
    // As the destination's only column, it takes the source's row count for both rowsUsed and
    // rowsAllocated.
    ASSERT_EQ(ds_CopyColumn(single.get(), 0, src.get(), 1), 0);
    EXPECT_EQ(single->rowsUsed, 2);
    EXPECT_EQ(single->rowsAllocated, 2);
    EXPECT_EQ(Value(single.get(), 0, 1), "ref6");

    DatasetPtr noRows = Layout(2);
    // A source with no used rows gives success with no effect: no rows and no arrays.
    EXPECT_EQ(ds_CopyColumn(wide.get(), 1, noRows.get(), 1), 0);  // nothing to copy
    EXPECT_EQ(wide->rowsUsed, 0);
    EXPECT_EQ(wide->cols[1].data, nullptr);
}

// --- values ---------------------------------------------------------------------------

TEST(DsGetValue, LengthRuleOfEachTypeBoundedByTheElement) {
    // Each case reads row 0 into a 64-byte buffer with bufferLength as the capacity. Fixed text
    // returns the whole element, padding included ("abZZZ"). Lengths are capped at the element: a
    // u16 length of 60000 in an 8-byte element yields the 6 bytes after the prefix, and a negative
    // i32 length yields nothing.
    struct Case {
        const char* what;
        Col col;
        void (*put)(DATASET* ds);
        size_t bufferLength;
        std::string expected;
    } cases[] = {
        {"fixed integer", {DS_SLONG, 4}, [](DATASET* d) { PutI32(d, 0, 0, 0x44434241); }, 64,
         "ABCD"},
        {"fixed text is the whole element", {DS_CHAR, 5},
         [](DATASET* d) { PutRaw(d, 0, 0, "ab", 2); }, 64, "abZZZ"},
        {"NUL-terminated", {DS_CHARZ, 6}, [](DATASET* d) { PutRaw(d, 0, 0, "abc", 4); }, 64, "abc"},
        {"NUL-terminated without its NUL", {DS_CHARZ, 4},
         [](DATASET* d) { PutRaw(d, 0, 0, "wxyz", 4); }, 64, "wxyz"},
        {"1-byte length", {DS_VARCHAR8, 6}, [](DATASET* d) { PutPrefixed(d, 0, 0, "hello", 3); },
         64, "hel"},
        {"u16 length cut to the buffer", {DS_VARCHAR16, 8},
         [](DATASET* d) { PutPrefixed(d, 0, 0, "abcdef", 6); }, 4, "abcd"},
        {"u16 length past the element", {DS_VARBINARY16, 8},
         [](DATASET* d) { PutPrefixed(d, 0, 0, "abcdef", 60000); }, 64, "abcdef"},
        {"negative i32 length", {DS_VARCHAR32, 8},
         [](DATASET* d) { PutPrefixed(d, 0, 0, "abcd", static_cast<uint32_t>(-5)); }, 64, ""},
        {"i32 length past the element", {DS_VARBINARY32, 8},
         [](DATASET* d) { PutPrefixed(d, 0, 0, "abcd", 1u << 30); }, 64, "abcd"},
        {"wide NUL-terminated", {DS_WCHARZ, 8},
         [](DATASET* d) { PutRaw(d, 0, 0, (Wide("ab") + std::string(2, '\0')).data(), 6); }, 64, Wide("ab")},
        {"wide characters by reference", {DS_LONGWCHAR, 16},
         [](DATASET* d) { PutRef(d, 0, 0, Wide("xyz")); }, 64, Wide("xyz")},
        {"wide count past the element", {DS_WVARCHAR32, 12},
         [](DATASET* d) { PutPrefixed(d, 0, 0, Wide("abcd"), 100); }, 64, Wide("abcd")},
    };
    for (const Case& c : cases) {
        // Row 1 follows row 0 directly: a length rule that is not bounded by the element
        // runs into it.
        DatasetPtr ds = Make({c.col}, 2, 2);
        // Reference elements hold a pointer and length read through RefAt, so only inline elements
        // are filled with 'Z' across both rows.
        if (!ds_IsRefType(c.col.type))
            std::memset(ds->cols[0].data, 'Z', 2 * c.col.width);
        c.put(ds.get());
        char buf[64];
        // Capacity on input, bytes written on output: the "u16 length cut to the buffer" case gets
        // 4 of 6 bytes.
        size_t len = c.bufferLength;
        ASSERT_EQ(ds_GetValue(ds.get(), 0, 0, buf, &len), 0) << c.what;
        EXPECT_EQ(std::string(buf, len), c.expected) << c.what;
    }
}

TEST(DsGetValue, NullZeroLengthAndBadArguments) {
    DatasetPtr ds = Filled(2, {1});
    char buf[8];
    size_t len = 0;
    // A capacity of 0 is not an error; it returns zero bytes.
    ASSERT_EQ(ds_GetValue(ds.get(), 0, 0, buf, &len), 0);
    EXPECT_EQ(len, 0u);
    SetNull(ds.get(), 2, 0);
    len = sizeof buf;
    // A NULL value reports length 0.
    ASSERT_EQ(ds_GetValue(ds.get(), 2, 0, buf, &len), 0);
    EXPECT_EQ(len, 0u);
    // Each refusal, in turn: column 3 past colsUsed, row 1 past rowsUsed, a null buffer and a null
    // length pointer.
    EXPECT_EQ(ds_GetValue(ds.get(), 3, 0, buf, &len), ERR_GENERAL_ERROR);
    EXPECT_EQ(ds_GetValue(ds.get(), 0, 1, buf, &len), ERR_GENERAL_ERROR);
    EXPECT_EQ(ds_GetValue(ds.get(), 0, 0, nullptr, &len), ERR_GENERAL_ERROR);
    EXPECT_EQ(ds_GetValue(ds.get(), 0, 0, buf, nullptr), ERR_GENERAL_ERROR);
}

TEST(DsWideToAnsi, ConvertsEachRowAtItsOwnElement) {
    // Four wide columns of different kinds and one integer column that must pass through
    // unchanged, across three rows.
    DatasetPtr ds = Make({{DS_WCHAR, 6}, {DS_WCHARZ, 8}, {DS_LONGWCHAR, 16}, {DS_WVARCHAR32, 12},
                          {DS_SLONG, 4}},
                         3, 3);
    const std::string rows[] = {"abc", "def", "x"};
    for (int r = 0; r < 3; ++r) {
        std::string w = Wide(rows[r]);
        std::string fixed = w;
        fixed.resize(6, '\0');
        PutRaw(ds.get(), 0, r, fixed.data(), 6);
        PutRaw(ds.get(), 1, r, w.data(), w.size());
        PutRef(ds.get(), 2, r, w);
        PutPrefixed(ds.get(), 3, r, w, static_cast<uint32_t>(rows[r].size()));
        PutI32(ds.get(), 4, r, r);
    }
    for (int c = 0; c < 4; ++c)
        SetNull(ds.get(), c, 1);
    std::string w = Wide("\xE9t\xE9");
    PutRaw(ds.get(), 1, 1, w.data(), w.size());  // one column non-NULL in row 1
    ASSERT_EQ(ds_WideToAnsi(ds.get(), NarrowCode::Latin1), 0);

    // The fixed and NUL-terminated wide types both become DS_CHARZ. Reference and u32-length types
    // keep their kind in the narrow form.
    EXPECT_EQ(ds->cols[0].type, DS_CHARZ);
    EXPECT_EQ(ds->cols[1].type, DS_CHARZ);
    EXPECT_EQ(ds->cols[2].type, DS_LONGCHAR);
    EXPECT_EQ(ds->cols[3].type, DS_VARCHAR32);
    // The narrow width is the 4-byte length plus 3 bytes for "abc", the longest value in the
    // column.
    EXPECT_EQ(ds->cols[3].width, 7u);  // the length and the longest value, "abc"
    EXPECT_EQ(Row(ds.get(), 0), "abc|abc|abc|abc|0");
    EXPECT_EQ(Row(ds.get(), 1), "<NULL>|\xE9t\xE9|<NULL>|<NULL>|1");
    EXPECT_EQ(Row(ds.get(), 2), "x|x|x|x|2");
    // The reference length becomes the narrow byte count: 1 for "x".
    EXPECT_EQ(RefAt(ds.get(), 2, 2).length, 1u);
}

TEST(DsWideToAnsi, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    DatasetPtr ds = Make({{DS_WCHARZ, 8}}, 1, 1);
    // Latin-1 has a byte for U+00FF but none for U+043A.
    const unsigned char w[] = {'a', 0, 0x3A, 0x04, 0xFF, 0x00, 0, 0};  // a, U+043A, U+00FF
    PutRaw(ds.get(), 0, 0, w, sizeof w);
    ASSERT_EQ(ds_WideToAnsi(ds.get(), NarrowCode::Latin1), 0);
    EXPECT_EQ(Value(ds.get(), 0, 0), "a?\xFF");
}

TEST(DsWideToAnsi, Utf8GrowsTheElementsAndRefusesHalfAPair) {
    // Three units take nine bytes of UTF-8 and a pair four: more than the wide elements held.
    DatasetPtr ds = Make({{DS_WCHAR, 6}, {DS_WVARCHAR32, 8}, {DS_LONGWCHAR, 16}}, 2, 2);
    const unsigned char three[] = {0xAC, 0x20, 0x3A, 0x26, 0xE9, 0x00};   // U+20AC U+263A U+00E9
    const unsigned char pair[] = {0x3D, 0xD8, 0x00, 0xDE};                // U+1F600
    PutRaw(ds.get(), 0, 0, three, sizeof three);
    PutPrefixed(ds.get(), 1, 0, std::string(reinterpret_cast<const char*>(pair), 4), 2);
    PutRef(ds.get(), 2, 0, std::string(reinterpret_cast<const char*>(three), 6));
    for (int c = 0; c < 3; ++c)
        SetNull(ds.get(), c, 1);
    ASSERT_EQ(ds_WideToAnsi(ds.get(), NarrowCode::Utf8), 0);
    // A fixed wide element of 3 units grows to fit the widest UTF-8 value.
    EXPECT_EQ(ds->cols[0].width, 9u);  // 3 + 3 + 2 bytes and the NUL
    EXPECT_EQ(Row(ds.get(), 0), "\xE2\x82\xAC\xE2\x98\xBA\xC3\xA9|\xF0\x9F\x98\x80|\xE2\x82\xAC\xE2\x98\xBA\xC3\xA9");
    EXPECT_EQ(Row(ds.get(), 1), "<NULL>|<NULL>|<NULL>");
    // The reference length is 8 bytes: 3 + 3 + 2 for the three characters.
    EXPECT_EQ(RefAt(ds.get(), 2, 0).length, 8u);

    DatasetPtr lone = Make({{DS_WCHARZ, 8}, {DS_WCHARZ, 8}}, 1, 1);
    const unsigned char ok[] = {'a', 0, 0, 0};
    const unsigned char half[] = {'a', 0, 0x3D, 0xD8, 'b', 0, 0, 0};  // a high surrogate alone
    PutRaw(lone.get(), 0, 0, ok, sizeof ok);
    PutRaw(lone.get(), 1, 0, half, sizeof half);
    // A lone high surrogate refuses the whole call. The valid first column is left wide, so no
    // column was converted before the error.
    EXPECT_EQ(ds_WideToAnsi(lone.get(), NarrowCode::Utf8), ERR_INVALID_CHARACTER_VALUE_FOR_CAST_SPECIFICATION);
    EXPECT_EQ(lone->cols[0].type, DS_WCHARZ);  // nothing converted
}

TEST(DsApplyMaxLength, CutsEveryKindToTheMaximum) {
    // One column of each kind, cut to 3 characters. Row 1 is NULL everywhere.
    DatasetPtr ds = Make({{DS_CHAR, 10}, {DS_CHARZ, 8}, {DS_LONGCHAR, 16}, {DS_WCHAR, 8},
                          {DS_VARCHAR16, 8}, {DS_BINARY, 3}, {DS_WCHARZ, 12}},
                         2, 2);
    PutRaw(ds.get(), 0, 0, "abcdefghij", 10);
    PutRaw(ds.get(), 1, 0, "sixchr", 7);
    PutRef(ds.get(), 2, 0, "by reference");
    std::string w = Wide("wxyz");
    PutRaw(ds.get(), 3, 0, w.data(), 8);
    PutPrefixed(ds.get(), 4, 0, "ab", 2);  // already short enough
    PutRaw(ds.get(), 5, 0, "123", 3);
    std::string wz = Wide("wide!");
    PutRaw(ds.get(), 6, 0, wz.data(), wz.size());
    for (int c = 0; c < 7; ++c)
        SetNull(ds.get(), c, 1);

    ASSERT_EQ(ds_ApplyMaxLength(ds.get(), 3), 0);
    // Fixed text turns into a length-prefixed type, since values can now be shorter than the
    // element; the same happens for fixed wide text.
    EXPECT_EQ(ds->cols[0].type, DS_VARCHAR32);
    EXPECT_EQ(ds->cols[0].width, ds_TypeWidth(DS_VARCHAR32, 11));
    EXPECT_EQ(ds->cols[3].type, DS_WVARCHAR32);
    EXPECT_EQ(ds->cols[3].width, ds_TypeWidth(DS_WVARCHAR32, 5));
    // A 3-byte binary is already within the maximum and keeps its type.
    EXPECT_EQ(ds->cols[5].type, DS_BINARY);  // never longer than 3
    EXPECT_EQ(Row(ds.get(), 0),
              "abc|six|by |" + Wide("wxy") + "|ab|123|" + Wide("wid"));
    EXPECT_EQ(Row(ds.get(), 1), "<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>");
    // The cut row's indicator in the NUL-terminated column is 0.
    EXPECT_EQ(ds->cols[1].indicators[0], 0);
}

TEST(DsApplyMaxLength, FixedColumnIsRelaidRowByRow) {
    DatasetPtr ds = Make({{DS_CHAR, 10}}, 3, 2);
    PutRaw(ds.get(), 0, 0, "abcdefghij", 10);
    PutRaw(ds.get(), 0, 1, "0123456789", 10);
    // Both rows read back correctly after the cut, so each row was moved to the new layout.
    ASSERT_EQ(ds_ApplyMaxLength(ds.get(), 9), 0);
    EXPECT_EQ(Value(ds.get(), 0, 0), "abcdefghi");
    EXPECT_EQ(Value(ds.get(), 0, 1), "012345678");

    DatasetPtr again = Make({{DS_CHAR, 10}}, 3, 1);
    PutRaw(again.get(), 0, 0, "abcdefghij", 10);
    int rc;
    {
        // Failing the first allocation returns the out-of-memory code with the column's type and
        // value as they were.
        FailAfter fail(0);
        rc = ds_ApplyMaxLength(again.get(), 9);
    }
    EXPECT_EQ(rc, ERR_MEMORY_ALLOCATION_FAILURE);
    EXPECT_EQ(again->cols[0].type, DS_CHAR);  // the old layout, whole
    EXPECT_EQ(Value(again.get(), 0, 0), "abcdefghij");
}

// --- rowsets --------------------------------------------------------------------------

TEST(DsRowset, NewRowsetHasNoRowStatusesAndAnEmptyDataset) {
    DS_ROWSET* rs = nullptr;
    // A rowset for 20 rows has status 3 in each of them and an allocated dataset with no columns
    // and no rows.
    ASSERT_EQ(ds_RowsetNew(&rs, 20), 0);
    EXPECT_EQ(rs->rowCount, 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(rs->rowStatus[i], 3);
    ASSERT_NE(rs->rows, nullptr);
    EXPECT_EQ(rs->rows->colsAllocated, 0);
    EXPECT_EQ(rs->rows->rowsAllocated, 0);

    // Resizing replaces the contents, rows included.
    ASSERT_EQ(ds_InsertColumn(rs->rows, 0, DS_LONGCHAR, 16), 0);
    ASSERT_EQ(ds_AllocRows(rs->rows, 2), 0);
    PutRef(rs->rows, 0, 0, "cached");
    // A count of 0 is refused. A count of 5 resets rowCount and replaces the dataset contents, so
    // the column and the "cached" block are gone.
    EXPECT_EQ(ds_RowsetAllocContents(rs, 0), ERR_GENERAL_ERROR);
    ASSERT_EQ(ds_RowsetAllocContents(rs, 5), 0);
    EXPECT_EQ(rs->rowCount, 5);
    EXPECT_EQ(rs->rows->colsUsed, 0);

    // Free nulls the pointer, and a second free of the null pointer is accepted.
    ds_RowsetFree(&rs);
    EXPECT_EQ(rs, nullptr);
    ds_RowsetFree(&rs);
}

TEST(DsRowset, RefusesBadArgumentsAndReportsOutOfMemory) {
    DS_ROWSET* rs = nullptr;
    // Each refusal, in turn: a null out pointer, a zero count and a negative count.
    EXPECT_EQ(ds_RowsetNew(nullptr, 5), ERR_GENERAL_ERROR);
    EXPECT_EQ(ds_RowsetNew(&rs, 0), ERR_GENERAL_ERROR);
    EXPECT_EQ(ds_RowsetNew(&rs, -2), ERR_GENERAL_ERROR);
    // Each failure leaves rs null; the final success is released by ds_RowsetFree.
    AtEveryFailurePoint([&] { return ds_RowsetNew(&rs, 4); },
                        [&] { EXPECT_EQ(rs, nullptr); });
    ds_RowsetFree(&rs);
}

}  // namespace
