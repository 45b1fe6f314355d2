// The cursor library in front of the agent: its table over the agent's, and its overrides
// run against the real agent on the embedded server, with a recording table between the
// two showing what reaches the agent.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "drv_pro9/oa_services.h"
#include "scrs/scr_hook.h"
#include "scrs/scr_paramdesc.h"
#include "scrs/scs_cursor.h"
#include "scrs/scs_ops.h"
#include "scrs/scs_stmt.h"
#include "tests/unit/agent_exec_fixture.h"
#include "tests/unit/esql92_fixture.h"
#include "tests/unit/scs_library_fixture.h"
#include "tests/unit/verb_cases.h"
#include "tests/unit/recording_optable.h"
#include "util/dsrow.h"
#include "util/errcode.h"

namespace {

using Strings = std::vector<std::string>;

// A recording table between the library and the agent (or a changed copy of the agent's
// table) while it lives. The calls of the slots these tests follow read "<slot>", then the
// text, then "rows=<n>" for the parameter values handed over or the rows a fetch brought.
class RecordingTable {
public:
    // Copies the given table into agent_ before rec_ is built over it, so the member order
    // matters: agent_ is declared first and so is ready when rec_ takes its address. The copy also
    // lets a temporary such as the result of AgentFetchingWith outlive this call. The recording
    // table then replaces the library's agent table, and the one it replaced is kept to put back.
    explicit RecordingTable(const OA_OPTABLE& agent = OA_AgentOpTable) : agent_(agent), rec_(&agent_) {
        before_ = SCR_SetAgentTable(rec_.Table());
    }
    // Puts back the table that was in place before, so later tests reach the agent they had.
    ~RecordingTable() { SCR_SetAgentTable(before_); }
    // Copying is refused because rec_ points at this object's own agent_, and two destructors
    // would each put back the same earlier table.
    RecordingTable(const RecordingTable&) = delete;
    RecordingTable& operator=(const RecordingTable&) = delete;

    // A slot of -1 passes the filter for every followed slot.
    Strings Calls() const { return Lines(-1); }
    Strings Of(int slot) const { return Lines(slot); }

private:
    // Builds one line per recorded call on a followed slot, in call order, optionally kept to one
    // slot. For example, a fetch on slot 19 that brought two rows reads "19 rows=2", and a prepare
    // on slot 11 reads "11 " and then its text.
    Strings Lines(int slot) const {
        // Calls on slots outside this set still reach the agent but never appear in the lines.
        static const std::set<int> followed = {5, 6, 7, 8, 11, 12, 13, 18, 19, 20, 24, 34, 43};
        Strings out;
        for (const rec::RecordedCall& c : rec_.Calls()) {
            if (followed.count(c.slot) == 0 || (slot >= 0 && c.slot != slot))
                continue;
            std::string line = std::to_string(c.slot);
            if (c.text)
                line += " " + *c.text;
            // The count is of value rows handed over, so a single set of parameter values reads
            // "rows=1".
            if (c.values)
                line += " rows=" + std::to_string(c.values->rows.size());
            // A negative rowsFetched is shown as 0, so a fetch that brought nothing reads "19
            // rows=0".
            if (c.slot == 19)
                line += " rows=" + std::to_string(c.rowsFetched < 0 ? 0 : c.rowsFetched);
            out.push_back(line);
        }
        return out;
    }

    // Owned copy of the table the recording wraps; rec_ holds its address for the object's whole
    // life.
    OA_OPTABLE agent_;
    rec::RecordingTable rec_;
    // The agent table that was in place before construction, put back by the destructor.
    const OA_OPTABLE* before_ = nullptr;
};

// The agent's table with its fetch replaced.
OA_OPTABLE AgentFetchingWith(int (*fetch)(uint32_t, uint16_t, DATASET*)) {
    // A copy by value: only DRV_Fetch differs, and every other slot still reaches the real agent.
    OA_OPTABLE t = OA_AgentOpTable;
    t.DRV_Fetch = fetch;
    return t;
}

// ---- The table -------------------------------------------------------------------------------

const std::set<int> kOverridden = {0,  1,  5,  6,  7,  8,  11, 12, 13, 18, 19, 20, 24, 25, 26, 27, 28, 29, 30, 31,
                                   32, 33, 34, 35, 36, 37, 41, 42, 43, 44, 45, 46, 47, 48, 49, 52, 54, 65};
// Slots that the library fills although the fake agent table built below leaves them empty; each
// is also in kOverridden.
const std::set<int> kLibraryOnly = {36, 37, 41, 42, 44, 45, 46, 47, 48, 49, 52, 54, 65};

// Reads the nth pointer-sized entry of the table as raw bytes. For n = 19 it reads at offset 19 *
// sizeof(void*), which is 152 with 8-byte pointers. memcpy is used so that the entry need not be
// read through a typed pointer.
const void* Slot(const OA_OPTABLE& t, int n) {
    const void* p;
    std::memcpy(&p, reinterpret_cast<const char*>(&t) + n * sizeof(void*), sizeof p);
    return p;
}

TEST(ScsHook, TheLibraryTableOverridesItsSlotsAndPassesTheRest) {
    // Pins the set at 38 members, so that a slot dropped from or added to the list fails here
    // first.
    EXPECT_EQ(kOverridden.size(), 38u);
    // A table of 66 distinct fakes, empty where the agent's own is empty.
    OA_OPTABLE agent{};
    // Each present slot n gets the distinct address 0x1000 + 16n; slot 19, for instance, gets
    // 0x1130. The fakes are only compared and never called.
    for (int n = 0; n < OA_OPTABLE_SLOTS; ++n) {
        // Empty means the library-only slots, 50, and 55 to 64; these are the slots the agent's
        // own table leaves empty.
        const bool empty = kLibraryOnly.count(n) != 0 || n == 50 || (n >= 55 && n <= 64);
        const uintptr_t fake = empty ? 0 : 0x1000 + 16 * static_cast<uintptr_t>(n);
        std::memcpy(reinterpret_cast<char*>(&agent) + n * sizeof(void*), &fake, sizeof fake);
    }
    OA_OPTABLE lib{};
    SCR_BuildLibraryTable(&agent, &lib);
    for (int n = 0; n < OA_OPTABLE_SLOTS; ++n) {
        SCOPED_TRACE(n);
        // An overridden slot must be filled and must differ from the agent's; every other slot
        // must equal the agent's exactly, empty ones included.
        if (kOverridden.count(n) != 0) {
            EXPECT_NE(Slot(lib, n), nullptr);
            EXPECT_NE(Slot(lib, n), Slot(agent, n));
        } else {
            EXPECT_EQ(Slot(lib, n), Slot(agent, n));  // passed through; 50 and 55-64 stay empty
        }
    }
}

TEST(ScsHook, EveryCallRepointsItsHolderAtTheOneCopy) {
    OA_OPHOLDER first;
    OA_BindOpTable(&first);
    // Hooking answers the holder it was given and points that holder's ops at the library table.
    ASSERT_EQ(SCR_HookOpTable(&first), &first);
    const OA_OPTABLE* lib = SCR_LibraryTable();
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(first.ops, lib);
    // Kept so the second hook can be shown not to rebuild or rewrite the table.
    const OA_OPTABLE snapshot = *lib;

    OA_OPHOLDER second;
    OA_BindOpTable(&second);
    // A second holder is pointed at the same single library table.
    SCR_HookOpTable(&second);
    EXPECT_EQ(second.ops, lib);
    EXPECT_EQ(SCR_LibraryTable(), lib);
    EXPECT_EQ(std::memcmp(&snapshot, lib, sizeof snapshot), 0);  // not copied again
    // The library's own holder keeps pointing at the agent's table, which is where its calls go.
    EXPECT_EQ(SCR_AgentHolder()->ops, &OA_AgentOpTable);
    // DRV_GetErrors is passed through unchanged, while DRV_Prepare is replaced by the library's
    // scs_Prepare.
    EXPECT_EQ(lib->DRV_GetErrors, OA_AgentOpTable.DRV_GetErrors);
    EXPECT_EQ(lib->DRV_Prepare, scs_Prepare);
    // The hook also installs the library's callbacks in oa_Library.
    EXPECT_EQ(oa_Library.paramProber, SCR_ParamProber);
    EXPECT_EQ(oa_Library.setPosRun, scs_SetPosRun);
    EXPECT_EQ(oa_Library.fixColAttribs, scs_FixColAttribs);
}

// ---- The overrides against the embedded server ---------------------------------------------

class ScsOps : public scstest::LibraryTest {
protected:
    void SetUp() override {
        // The base SetUp's ASSERTs return only from that function, so going on after a fatal
        // failure would use an empty statement or a null record.
        LibraryTest::SetUp();
        if (HasFatalFailure())
            return;
        // Three rows. Row 1's six-character value is the one the maximum-length tests cut.
        ASSERT_EQ(Exec("CREATE TABLE t (i INTEGER, v VARCHAR(20))"), 0);
        ASSERT_EQ(Exec("INSERT INTO t VALUES (1, 'abcdef')"), 0);
        ASSERT_EQ(Exec("INSERT INTO t VALUES (2, 'b')"), 0);
        ASSERT_EQ(Exec("INSERT INTO t VALUES (3, 'c')"), 0);
    }
    int SetStmt(uint32_t code, int32_t v) { return lib->DRV_SetProperty(stmt, code, &v); }
    int32_t GetStmt(uint32_t code) {
        // The -99 start value shows when the property call wrote nothing.
        int32_t v = -99, got = 0;
        EXPECT_EQ(lib->DRV_GetProperty(stmt, code, &v, sizeof v, &got), 0);
        return v;
    }
    // The rows of the open result, fetched through slot 19.
    std::vector<Strings> FetchAll(uint16_t size = 2) {
        // One block is reused for every fetch and freed once at the end. Fetching stops at the
        // first empty block, with at most 20 fetches. With three rows and size 2 the fetches bring
        // 2, 1 and then 0 rows, which matches the three slot 19 lines expected below.
        std::vector<Strings> rows;
        DATASET block{};
        for (int n = 0; n < 20; ++n) {
            EXPECT_EQ(lib->DRV_Fetch(stmt, size, &block), 0);
            if (block.rowsUsed == 0)
                break;
            for (auto& r : exectest::Rows(block))
                rows.push_back(r);
        }
        ds_Free(&block);
        return rows;
    }

};

TEST_F(ScsOps, AStatementRunsThroughTheLibraryAsItWouldOnTheAgent) {
    RecordingTable rt;
    ASSERT_EQ(lib->DRV_Prepare(stmt, "SELECT i, v FROM t ORDER BY i"), 0);
    // The flag is set by the library's prepare.
    EXPECT_NE(cur->flags & SCS_THROUGH_LIBRARY, 0);
    ASSERT_EQ(lib->DRV_Execute(stmt), 0);
    EXPECT_EQ(FetchAll(), (std::vector<Strings>{{"1", "abcdef"}, {"2", "b"}, {"3", "c"}}));
    ASSERT_EQ(lib->DRV_CloseCursor(stmt), 0);
    EXPECT_NE(cur->flags & SCS_CLOSED, 0);
    // Closing the cursor marks it closed and takes it off the library's path.
    EXPECT_EQ(cur->flags & SCS_THROUGH_LIBRARY, 0);
    ASSERT_EQ(lib->DRV_FreeStmt(stmt), 0);
    EXPECT_EQ(scs_FindStmt(stmt), nullptr);
    // Zeroed so that TearDown does not free the statement a second time.
    stmt = 0;
    // The expected sequence is prepare text on slot 11, then 13, three fetches on 19, then 20 for
    // the close and 8 for the free.
    EXPECT_EQ(rt.Calls(), (Strings{"11 SELECT i, v FROM t ORDER BY i", "13", "19 rows=2", "19 rows=1", "19 rows=0", "20", "8"}));
}

TEST_F(ScsOps, ParametersReachTheAgentAndTheirDescriptionsAreKept) {
    RecordingTable rt;
    const PARAM_DESC descs[2] = {exectest::Desc(1, 4), exectest::Desc(1, 12)};
    ASSERT_EQ(lib->DRV_PrepareAndExecute(stmt, "INSERT INTO t VALUES (?, ?)", exectest::Params({{7, "seven"}}), 2,
                                         descs),
              0);
    EXPECT_EQ(cur->userParamDescs.size(), 2u);
    // A forward-only cursor keeps no copy of the parameter values.
    EXPECT_EQ(cur->keptParams, nullptr);  // forward-only: no copy
    // The single call is split into four agent calls: the values are handed over first on slot 12,
    // then the text goes to slot 11, then slots 18 and 13 are called.
    EXPECT_EQ(rt.Calls(), (Strings{"12 rows=1", "11 INSERT INTO t VALUES (?, ?)", "18", "13"}));
    EXPECT_EQ(GetStmt(OA_PROP_ROW_COUNT), 1);
}

TEST_F(ScsOps, ExecuteWithoutPrepareIsASequenceErrorThatNeverReachesTheAgent) {
    // Allocated before the recording starts, so only the execute attempt could be recorded.
    uint32_t fresh = 0;
    ASSERT_EQ(lib->DRV_AllocStmt(conn, &fresh), 0);
    RecordingTable rt;
    exectest::LogCapture log(LOG_WARNING);
    EXPECT_EQ(lib->DRV_Execute(fresh), ERR_FUNCTION_SEQUENCE_ERROR);
    EXPECT_EQ(log.matching("execute without prior prepare").size(), 1u);
    // Slot 13 is never reached, because the refusal happens in the library.
    EXPECT_TRUE(rt.Of(13).empty());
    EXPECT_EQ(lib->DRV_FreeStmt(fresh), 0);
}

TEST_F(ScsOps, AnUnknownStatementIsAnInvalidArgumentInEveryOverride) {
    const uint32_t bad = 0xDEAD0001;
    DATASET block{};
    DS_ROWSET* rs = nullptr;
    uint32_t fetched = 0, made = 0;
    int32_t count = 0, size = 0, type = 0, rest = 0;
    void* piece = nullptr;
    uint16_t done = 0;
    int32_t* counts = nullptr;
    OA_CATARGS args{};
    // The calls are evaluated in order, one for each override that takes a statement handle;
    // AllocStmt is checked with an unknown connection instead.
    const int answers[] = {
        lib->DRV_Prepare(bad, "SELECT 1"),
        lib->DRV_Execute(bad),
        lib->DRV_Fetch(bad, 1, &block),
        lib->DRV_CloseCursor(bad),
        lib->DRV_ExtendedFetch(bad, &rs, 0, &fetched, &count, 1),
        lib->DRV_FetchInto(bad, &rs, 0, &fetched, &count, 1),
        lib->DRV_GetRowData(bad, 1, 1, 10, &piece, &size, &type, &rest),
        lib->DRV_SetPos(bad, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, 0),
        lib->DRV_MoreResults(bad),
        lib->DRV_DDTables(bad, &args),
        lib->DRV_ExecuteBatch(bad, 0, nullptr, &done, &counts),
        lib->DRV_PrepareAndExecute(bad, "SELECT 1", nullptr, 0, nullptr),
        lib->DRV_AllocStmt(0xDEAD0002, &made),
        lib->DRV_FreeStmt(bad),
    };
    for (size_t i = 0; i < std::size(answers); ++i)
        EXPECT_EQ(answers[i], ERR_INVALID_ARGUMENT_VALUE) << "case " << i;
    // Output pointers are left as they were when a call is refused.
    EXPECT_EQ(rs, nullptr);
    EXPECT_EQ(counts, nullptr);
}

TEST_F(ScsOps, RowCountOfDmlComesFromTheAgent) {
    // The update matches i = 2 and i = 3, so the count is 2; the delete then removes all three
    // rows.
    ASSERT_EQ(Exec("UPDATE t SET v = 'x' WHERE i >= 2"), 0);
    EXPECT_EQ(GetStmt(OA_PROP_ROW_COUNT), 2);
    ASSERT_EQ(Exec("DELETE FROM t"), 0);
    EXPECT_EQ(GetStmt(OA_PROP_ROW_COUNT), 3);
}

TEST_F(ScsOps, TheCapabilityStringIsCutToTheBufferAndStillAnswersZero) {
    char full[64] = {};
    int32_t len = 0;
    // Asked on the connection, the capability property answers a 20-character text.
    ASSERT_EQ(lib->DRV_GetProperty(conn, 0x21010010, full, sizeof full, &len), 0);
    ASSERT_EQ(len, 20);
    EXPECT_EQ(std::string(full, 8), "001.005:");
    EXPECT_EQ(full[8 + 5], '1');  // the sixth digit is always 1
    char shortBuf[6] = {};
    len = 0;
    // A 6-byte buffer holds five characters and the terminator, giving "001.0". The call still
    // answers 0 and still reports the full length of 20.
    EXPECT_EQ(lib->DRV_GetProperty(conn, 0x21010010, shortBuf, sizeof shortBuf, &len), 0);
    EXPECT_STREQ(shortBuf, "001.0");
    EXPECT_EQ(len, 20);
    // The same property asked on a statement handle is refused.
    EXPECT_EQ(lib->DRV_GetProperty(stmt, 0x21010010, full, sizeof full, &len), ERR_INVALID_ARGUMENT_VALUE);
}

// A catalog result cannot be keyset-driven: it is static read-only, and the next prepare
// on the statement decides again from the application's request (static read-only until
// keyset-driven cursors exist), which stays kept for the prepare after.
TEST_F(ScsOps, ACatalogCallOnAKeysetStatementIsStaticUntilTheNextPrepare) {
    // The application asks for keyset and lock; both requests are kept apart from the type and
    // concurrency actually applied.
    ASSERT_EQ(SetStmt(OA_PROP_CURSOR_TYPE, SCS_KEYSET), 0);
    ASSERT_EQ(SetStmt(OA_PROP_CONCURRENCY, SCS_LOCK), 0);
    OA_CATARGS args{};
    args.names[2] = "t";
    ASSERT_EQ(lib->DRV_DDTables(stmt, &args), 0);
    EXPECT_EQ(GetStmt(OA_PROP_CURSOR_TYPE), SCS_STATIC);
    EXPECT_EQ(GetStmt(OA_PROP_CONCURRENCY), SCS_READ_ONLY);
    // The flag records that the applied attributes differ from the ones requested.
    EXPECT_NE(cur->flags & SCS_ATTRS_CHANGED, 0);
    // A second catalog call does not overwrite the kept request with the static type applied by
    // the first.
    ASSERT_EQ(lib->DRV_DDColumns(stmt, &args), 0);  // a second catalog call keeps the request
    EXPECT_EQ(cur->requestedType, SCS_KEYSET);
    ASSERT_EQ(lib->DRV_CloseCursor(stmt), 0);

    // The next prepare decides again from the kept request and lands on static read-only once
    // more.
    ASSERT_EQ(lib->DRV_Prepare(stmt, "SELECT i FROM t"), 0);
    EXPECT_EQ(GetStmt(OA_PROP_CURSOR_TYPE), SCS_STATIC);
    EXPECT_EQ(GetStmt(OA_PROP_CONCURRENCY), SCS_READ_ONLY);
    EXPECT_NE(cur->flags & SCS_ATTRS_CHANGED, 0);
    EXPECT_EQ(cur->requestedType, SCS_KEYSET);
    EXPECT_EQ(cur->requestedConcurrency, SCS_LOCK);
}

TEST_F(ScsOps, MoreResultsOnAKeysetCursorIsRefusedAndResetsThePosition) {
    ASSERT_EQ(SetStmt(OA_PROP_CURSOR_TYPE, SCS_KEYSET), 0);
    ASSERT_EQ(Exec("SELECT i FROM t"), 0);
    // Positions are set by hand so that the reset can be seen.
    cur->position = 2;
    cur->rowsetStart = 4;
    cur->rowCount = 3;
    RecordingTable rt;
    // On a keyset cursor the library answers by itself, and slot 24 records nothing.
    EXPECT_EQ(lib->DRV_MoreResults(stmt), ERR_NO_MORE_RESULTS);
    EXPECT_EQ(cur->position, SCS_POS_BEFORE_START);
    EXPECT_EQ(cur->rowsetStart, 0);
    EXPECT_EQ(cur->rowCount, -1);
    EXPECT_TRUE(rt.Of(24).empty());
    ASSERT_EQ(SetStmt(OA_PROP_CURSOR_TYPE, SCS_FORWARD_ONLY), 0);
    // Once the cursor is forward-only the call reaches the agent: one slot 24 call, with the
    // agent's own answer.
    EXPECT_EQ(lib->DRV_MoreResults(stmt), ERR_NO_MORE_RESULTS);  // the agent's answer now
    EXPECT_EQ(rt.Of(24).size(), 1u);
}

// The values of the statements it does not reach are the batch's too: it frees them.
TEST_F(ScsOps, ABatchStopsAtItsQuery) {
    RecordingTable rt;
    const OA_BATCHSTMT batch[3] = {
        {"UPDATE t SET v = 'y' WHERE i = 1", 0, nullptr, nullptr},
        {"  (select i FROM t)", 0, nullptr, exectest::Params({{1}}).release()},
        {"DELETE FROM t", 0, nullptr, nullptr},
    };
    uint16_t done = 99;
    int32_t* counts = nullptr;
    // The second entry is a query even with leading spaces and a parenthesis. The batch stops
    // there, reports one statement done, and counts[0] is 1 because the update matched row 1 only.
    EXPECT_EQ(lib->DRV_ExecuteBatch(stmt, 3, batch, &done, &counts), ERR_ONLY_DDL_AND_DML_COMMAND_CAN);
    EXPECT_EQ(done, 1);
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(counts[0], 1);
    // The counts array is the caller's to release with free.
    std::free(counts);
    // Only the update reached slot 11; the query and the delete never reached the agent.
    EXPECT_EQ(rt.Of(11), (Strings{"11 UPDATE t SET v = 'y' WHERE i = 1"}));

    counts = nullptr;
    // The delete alone runs and removes the three rows, so counts[0] is 3.
    EXPECT_EQ(lib->DRV_ExecuteBatch(stmt, 1, &batch[2], &done, &counts), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(counts[0], 3);
    std::free(counts);
}

TEST_F(ScsOps, StatementClassifiers) {
    // Leading whitespace and parentheses are skipped, but the keyword must end at a word boundary:
    // "selected" and "caller" are refused. A null text is not a query.
    EXPECT_TRUE(scs_IsSelectStmt("SELECT 1"));
    EXPECT_TRUE(scs_IsSelectStmt("\n((select(1)))"));
    EXPECT_FALSE(scs_IsSelectStmt("selected"));
    EXPECT_FALSE(scs_IsSelectStmt(nullptr));
    for (const verbtest::VerbCase& c : verbtest::kVerbCases)
        EXPECT_EQ(scs_IsSelectStmt(c.text), c.select) << c.text;
    EXPECT_TRUE(scs_IsCallStmt("{?=call p(?)}"));
    EXPECT_TRUE(scs_IsCallStmt("CALL p"));
    EXPECT_FALSE(scs_IsCallStmt("caller"));
}

// The agent keeps option 3 and cuts nothing itself: the library cuts, once.
TEST_F(ScsOps, FetchedValuesAreCutToTheMaximumLength) {
    // With a maximum of 3, the six-character "abcdef" comes back as "abc".
    ASSERT_EQ(SetStmt(OA_PROP_MAX_LENGTH, 3), 0);
    ASSERT_EQ(Exec("SELECT v FROM t WHERE i = 1"), 0);
    EXPECT_EQ(FetchAll(), (std::vector<Strings>{{"abc"}}));
    ASSERT_EQ(lib->DRV_CloseCursor(stmt), 0);
    // A maximum of 0 means no cut.
    ASSERT_EQ(SetStmt(OA_PROP_MAX_LENGTH, 0), 0);
    ASSERT_EQ(Exec("SELECT v FROM t WHERE i = 1"), 0);
    EXPECT_EQ(FetchAll(), (std::vector<Strings>{{"abcdef"}}));
}

// A fetch that answers one fixed text column of 10 bytes, one row when rows are asked for.
int FixedFetch(uint32_t, uint16_t rows, DATASET* block) {
    // The caller reuses one block, so the block is freed before it is built again. A call that
    // asks for 0 rows answers the column layout only.
    ds_Free(block);
    EXPECT_EQ(ds_Init(block, 1), 0);
    block->cols[0].type = DS_CHAR;
    block->cols[0].width = 10;
    block->colsUsed = 1;
    if (rows == 0)
        return 0;
    EXPECT_EQ(ds_AllocRows(block, 1), 0);
    // Ten bytes are copied with no terminator, filling the fixed width exactly.
    std::memcpy(block->cols[0].data, "abcdefghij", 10);
    block->cols[0].indicators[0] = 0;
    block->rowsUsed = 1;
    return 0;
}

// A fixed column the cut turns into a counted one has that layout from the block's set-up
// on, so that the caller's plans for the block's columns stay right.
TEST_F(ScsOps, ACutFixedColumnKeepsOneLayoutInEveryBlock) {
    ASSERT_EQ(SetStmt(OA_PROP_MAX_LENGTH, 3), 0);
    RecordingTable rt(AgentFetchingWith(FixedFetch));
    DATASET block{};
    // A fetch of 0 rows only sets the block up, yet the column already has the counted type.
    ASSERT_EQ(lib->DRV_Fetch(stmt, 0, &block), 0);
    EXPECT_EQ(block.cols[0].type, DS_VARCHAR32);
    ASSERT_EQ(lib->DRV_Fetch(stmt, 2, &block), 0);
    ASSERT_EQ(block.rowsUsed, 1);
    EXPECT_EQ(block.cols[0].type, DS_VARCHAR32);
    int32_t n = 0;
    // The counted layout is a 4-byte length followed by the bytes; here n is 3 and the bytes read
    // "abc".
    std::memcpy(&n, block.cols[0].data, sizeof n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.cols[0].data) + 4, static_cast<size_t>(n)), "abc");
    ds_Free(&block);
}

TEST_F(ScsOps, AForwardRowsetHasRowsetSizeRowsAndMovesThePosition) {
    ASSERT_EQ(SetStmt(OA_PROP_ROWSET_SIZE, 2), 0);
    ASSERT_EQ(Exec("SELECT i FROM t ORDER BY i"), 0);
    DS_ROWSET* rs = nullptr;
    uint32_t fetched = 0;
    int32_t count = 0;
    // The first rowset has two rows, and the position moves to 1.
    ASSERT_EQ(lib->DRV_ExtendedFetch(stmt, &rs, 0, &fetched, &count, 1), 0);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(rs->rowStatus[0], 0);
    EXPECT_EQ(rs->rowStatus[1], 0);
    EXPECT_EQ(cur->position, 1);
    ds_RowsetFree(&rs);
    // Only row 3 is left. Its rowset reports one row, and the unused second entry carries status
    // 3.
    ASSERT_EQ(lib->DRV_ScrollFetch(stmt, &rs, 0, &fetched, &count), 0);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(rs->rowStatus[1], 3);  // SQL_ROW_NOROW
    ds_RowsetFree(&rs);
    // Past the end the fetch answers no data and reports 0 rows fetched.
    EXPECT_EQ(lib->DRV_ScrollFetch(stmt, &rs, 0, &fetched, &count), ERR_NO_DATA_FOUND);
    EXPECT_EQ(fetched, 0u);
    ds_RowsetFree(&rs);

    // A keyset cursor fetches only once executed through the library, where it is static
    // read-only: its rows come from the snapshot.
    ASSERT_EQ(lib->DRV_CloseCursor(stmt), 0);
    ASSERT_EQ(SetStmt(OA_PROP_CURSOR_TYPE, SCS_KEYSET), 0);
    // The keyset cursor was set after the result was closed and has not been executed through the
    // library, so fetching is refused.
    EXPECT_EQ(lib->DRV_ExtendedFetch(stmt, &rs, 0, &fetched, &count, 1), ERR_INVALID_CURSOR_STATE);
    ASSERT_EQ(lib->DRV_Prepare(stmt, "SELECT i FROM t"), 0);
    ASSERT_EQ(lib->DRV_Execute(stmt), 0);
    ASSERT_EQ(lib->DRV_ExtendedFetch(stmt, &rs, 1, &fetched, &count, 1), 0);
    EXPECT_EQ(fetched, 2u);
    // The count is the snapshot's full three rows, while the rowset holds two of them.
    EXPECT_EQ(count, 3);
    ds_RowsetFree(&rs);
}

TEST_F(ScsOps, APositionedOperationKeepsItsRowAndIsNotCapableYet) {
    ASSERT_EQ(SetStmt(OA_PROP_ROWSET_SIZE, 3), 0);
    ASSERT_EQ(lib->DRV_CloseCursor(stmt), 0);  // nothing runs through the library now
    // With the cursor closed and nothing on the library's path, a positioned call is refused
    // before any row check.
    EXPECT_EQ(lib->DRV_SetPos(stmt, 1, 1, 0, nullptr, nullptr, nullptr, nullptr, 0), ERR_INVALID_CURSOR_STATE);
    ASSERT_EQ(lib->DRV_Prepare(stmt, "SELECT i FROM t"), 0);
    ASSERT_EQ(lib->DRV_Execute(stmt), 0);
    uint16_t* status = nullptr;
    int32_t n = -1;
    // Positioning itself is not yet supported, but row 2 is still recorded both in the agent's
    // set-pos state and as the cursor position.
    EXPECT_EQ(lib->DRV_SetPos(stmt, 2, 1, 0, &status, &n, nullptr, nullptr, 0), ERR_DRIVER_NOT_CAPABLE);
    EXPECT_EQ(oa_StmtSetPos(stmt)->row, 2);
    EXPECT_EQ(cur->position, 2);
    // Bounded by the rowset size, not by the result's row count.
    EXPECT_EQ(lib->DRV_SetPos(stmt, 4, 1, 0, &status, &n, nullptr, nullptr, 0), ERR_ROW_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(cur->position, 2);
}

TEST_F(ScsOps, StoredDescriptionsAreKeptThoughTheAgentHasNoSlot) {
    ASSERT_EQ(OA_AgentOpTable.DRV_StoreParamDescs, nullptr);
    const PARAM_DESC d[1] = {exectest::Desc(1)};
    // The library keeps the descriptions itself, because the agent's slot is empty.
    EXPECT_EQ(lib->DRV_StoreParamDescs(stmt, 1, d), 0);
    EXPECT_EQ(cur->userParamDescs.size(), 1u);
    const NAMED_PARAM_DESC named[2] = {{exectest::Desc(1), "a"}, {exectest::Desc(1, 12), "b"}};
    ASSERT_EQ(lib->DRV_PrepareAndExecuteEx(stmt, "INSERT INTO t VALUES (?, ?)", exectest::Params({{9, "nine"}}), 2,
                                           named),
              0);
    // The named descriptions replace the single stored one: there are now two, and the second has
    // type 12.
    ASSERT_EQ(cur->userParamDescs.size(), 2u);
    EXPECT_EQ(cur->userParamDescs[1].sqlType, 12);
}

TEST_F(ScsOps, AllocatePrepareLeavesAFailedPrepareOnTheConnection) {
    uint32_t made = 0;
    // Keyset is requested but static is applied, and the request is kept on the record.
    ASSERT_EQ(lib->DRV_AllocPrepare(conn, "SELECT i FROM t", SCS_READ_ONLY, SCS_KEYSET, &made), 0);
    ASSERT_NE(scs_FindStmt(made), nullptr);
    EXPECT_EQ(scs_FindStmt(made)->opts->cursorType, SCS_STATIC);  // keyset requested
    EXPECT_EQ(scs_FindStmt(made)->requestedType, SCS_KEYSET);
    EXPECT_EQ(lib->DRV_FreeStmt(made), 0);

    made = 0;
    // A prepare that fails leaves no statement behind, and its errors are read from the
    // connection.
    EXPECT_NE(lib->DRV_AllocPrepare(conn, "SELECT nope FROM nowhere", SCS_READ_ONLY, 0, &made), 0);
    EXPECT_EQ(made, 0u);
    OA_ERRTEXTS texts{};
    ASSERT_EQ(lib->DRV_GetErrors(conn, &texts), 0);
    EXPECT_GE(texts.count, 1);
    // The error texts are released only when a release function is supplied.
    if (texts.release != nullptr)
        texts.release(&texts);
}

TEST_F(ScsOps, ExecuteAndDescribeAnswersTheResultAndTheRowCount) {
    uint32_t rowset = 5;
    uint16_t ncols = 0, nparams = 0;
    COLDESC* cols = nullptr;
    COLDESC* params = nullptr;
    int32_t rows = -1;
    // The single parameter value 2 selects the rows with i greater than 2, so only row 3 comes
    // back.
    ASSERT_EQ(lib->DRV_ExecuteDescribe(stmt, "SELECT i, v FROM t WHERE i > ?", exectest::Params({{2}}), 0, nullptr,
                                       &rowset, &ncols,
                                       &cols, &nparams, &params, &rows),
              0);
    EXPECT_EQ(ncols, 2);
    EXPECT_EQ(nparams, 1);
    EXPECT_EQ(rows, 0);  // a query's count is unknown: 0
    EXPECT_EQ(FetchAll(), (std::vector<Strings>{{"3", "c"}}));
    ds_ColDescFree(cols, ncols);
    ds_ColDescFree(params, nparams);

    DATASET layout{};
    ASSERT_EQ(Exec("SELECT i, v FROM t"), 0);
    // Describes the open result; its column types agree with the layout block it fills.
    ASSERT_EQ(lib->DRV_GetRowLayout(stmt, &ncols, &cols, &layout), 0);
    EXPECT_EQ(ncols, 2);
    EXPECT_EQ(cols[0].internalType, layout.cols[0].type);
    ds_ColDescFree(cols, ncols);
    ds_Free(&layout);
}

// The working record goes with the agent statement when the agent frees it itself.
TEST_F(ScsOps, AStatementLeftAtDisconnectTakesItsRecordWithIt) {
    uint32_t left = 0;
    ASSERT_EQ(lib->DRV_AllocStmt(conn, &left), 0);
    ASSERT_NE(scs_FindStmt(left), nullptr);
    // Gives the left record something of its own to release when it goes.
    scs_FindStmt(left)->userParamDescs.resize(4);
    // The disconnect frees both statement records, including the one this test never freed.
    ASSERT_EQ(lib->DRV_Disconnect(conn), 0);
    EXPECT_EQ(scs_FindStmt(left), nullptr);
    EXPECT_EQ(scs_FindStmt(stmt), nullptr);
    // Both handles are zeroed so that TearDown skips the free and the disconnect.
    conn = stmt = 0;
}

// ---- Long values read in pieces -----------------------------------------------------------

// A fetch that answers one long text column of two rows: 60000 and 60001 bytes.
int LongFetch(uint32_t, uint16_t rows, DATASET* block) {
    ds_Free(block);
    EXPECT_EQ(ds_Init(block, 1), 0);
    block->cols[0].type = DS_LONGCHAR;
    // Each row takes a 16-byte slot holding a DS_REFVAL with a pointer and a length.
    block->cols[0].width = 16;
    block->colsUsed = 1;
    if (rows == 0)
        return 0;
    EXPECT_EQ(ds_AllocRows(block, 2), 0);
    block->rowsUsed = 2;
    for (int r = 0; r < 2; ++r) {
        // Row 0 is 59999 'a' bytes and a 'z', 60000 in all; row 1 is 60000 'b' bytes and a 'z',
        // 60001 in all.
        const uint32_t n = 60000 + static_cast<uint32_t>(r);
        auto* v = reinterpret_cast<DS_REFVAL*>(block->cols[0].data + 16 * r);
        v->data = std::malloc(n);
        std::memset(v->data, 'a' + r, n);
        static_cast<char*>(v->data)[n - 1] = 'z';
        v->length = n;
        block->cols[0].indicators[r] = 0;
    }
    return 0;
}

TEST_F(ScsOps, ALongValuePastTheRowsetLimitIsReadInPieces) {
    ASSERT_EQ(SetStmt(OA_PROP_ROWSET_SIZE, 2), 0);
    ASSERT_EQ(Exec("SELECT v FROM t"), 0);
    RecordingTable rt(AgentFetchingWith(LongFetch));
    DS_ROWSET* rs = nullptr;
    uint32_t fetched = 0;
    int32_t count = 0;
    // The rowset limit lets 60000 bytes stay in the rowset but not 60001; the longer value is left
    // marked as held at the server.
    ASSERT_EQ(lib->DRV_FetchInto(stmt, &rs, 0, &fetched, &count, 1), 0);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(rs->rows->cols[0].indicators[0], 0);  // 60000 bytes stay
    EXPECT_EQ(reinterpret_cast<DS_REFVAL*>(rs->rows->cols[0].data)->length, 60000u);
    EXPECT_EQ(rs->rows->cols[0].indicators[1], DS_IND_AT_SERVER);

    void* piece = nullptr;
    int32_t size = 0, type = 0, remaining = 0;
    // Column 1 of row 1 is already in the rowset, so there is nothing left to read in pieces.
    EXPECT_EQ(lib->DRV_GetRowData(stmt, 1, 1, 25000, &piece, &size, &type, &remaining), ERR_NO_DATA_FOUND);
    // Column 2 does not exist in this one-column result, so the call is refused.
    EXPECT_EQ(lib->DRV_GetRowData(stmt, 2, 2, 25000, &piece, &size, &type, &remaining), ERR_INVALID_ARGUMENT_VALUE);
    std::string value;
    std::vector<int32_t> sizes, rests;
    // Each call reports what remains before its piece. 60001 bytes in pieces of 25000 come as
    // 25000, 25000 and 10001 with 60001, 35001 and 10001 remaining, and a final call reports 0
    // remaining, which ends the loop.
    for (int n = 0; n < 5; ++n) {
        ASSERT_EQ(lib->DRV_GetRowData(stmt, 1, 2, 25000, &piece, &size, &type, &remaining), 0);
        rests.push_back(remaining);
        if (remaining == 0)
            break;
        sizes.push_back(size);
        EXPECT_EQ(type, 1);
        value.append(static_cast<char*>(piece), static_cast<size_t>(size));
        // Each piece is a separate allocation that the caller frees.
        std::free(piece);  // the caller's
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{25000, 25000, 10001}));
    EXPECT_EQ(rests, (std::vector<int32_t>{60001, 35001, 10001, 0}));
    EXPECT_EQ(value, std::string(60000, 'b') + "z");
    ds_RowsetFree(&rs);
}

}  // namespace
