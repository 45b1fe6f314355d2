// The connection record against a scripted agent: allocation, open with its requests and
// capability flags, every failure giving the agent back what it handed out, close, free,
// and the end of transactions.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <future>

#include "conn_fixture.h"
#include "driver/handlers/lifecycle.h"
#include "util/errcode.h"

using namespace conn_fixture;

namespace {

const std::vector<std::string> kMaskCalls = {"GetProperty 22010011"};

// A fresh connection is allocated with autocommit on and a login timeout of 120, and its id
// resolves back to a registered handle. The two info cache slots checked start at all ones: -1 and
// 0xFFFF. A disconnect puts -1 back, as CloseDisconnectsOrStaysConnected shows.
TEST_F(ConnTest, NewConnectionDefaults) {
    EXPECT_EQ(conn->state, CONN_ALLOCATED);
    EXPECT_EQ(conn->flags & CONN_FLAG_AUTOCOMMIT, CONN_FLAG_AUTOCOMMIT);
    EXPECT_EQ(conn->loginTimeout, 120u);
    EXPECT_EQ(HandleFromId(conn->id) != nullptr, true);
    EXPECT_EQ(conn->id >> 16, 2u);
    EXPECT_EQ(conn->infoI32[0], -1);
    EXPECT_EQ(conn->infoU16[39], 0xFFFF);
    // Each new connection takes the next sequenceId and is pushed on the head of the environment's
    // list, so conns always points at the newest one.
    CONN* second = NewConn();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->sequenceId, conn->sequenceId + 1);
    EXPECT_EQ(envr->conns, second);  // newest first
    EXPECT_EQ(second->next, conn);

    // A null output handle pointer is refused before any connection exists, so the code lands on
    // the environment's diagnostics.
    EXPECT_EQ(DoAllocConnect(envr, OutHandleArgs{nullptr}), SQL_ERROR);
    EXPECT_EQ(envr->diag.errCode, ERR_INVALID_ARGUMENT_VALUE);
}

// Open asks the agent in a fixed order: server, connect, operation table, capability mask,
// isolation, then one set. Read-only, user, database and options all travel in the connect
// request.
TEST_F(ConnTest, OpenAsksTheAgentInOrder) {
    fake.props = {{OA_PROP_CAPABILITIES, 0x1FF}, {OA_PROP_TXN_ISOLATION, 2}};
    conn->user = "ann";
    conn->cn_dbpath = "/data/x.db";
    conn->cn_dbopts = "-H h -S 1";
    // The read-only flag reaches the agent as requestReadOnly 1 in the connect request.
    conn->flags |= CONN_FLAG_READ_ONLY;
    ConnOpen(conn, 'A');
    ASSERT_EQ(conn->state, CONN_CONNECTED);
    EXPECT_EQ(conn->diag.errCode, 0);
    EXPECT_EQ(conn->agentServer, kFakeServer);
    EXPECT_EQ(conn->agentConn, kFakeConn);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"OpenServer", "Connect", "GetOpTable", "GetProperty 22010011",
                                                     "GetProperty 2203006C", "SetProperty 2201000C=3"}));
    // A narrow 'A' open with no agent options and no host leaves both absent. With no data source
    // named, "Default" is sent.
    EXPECT_EQ(fake.request["options"], std::nullopt);
    EXPECT_EQ(fake.request["dataSource"], "Default");
    EXPECT_EQ(fake.request["database"], "/data/x.db");
    EXPECT_EQ(fake.request["dbOptions"], "-H h -S 1");
    EXPECT_EQ(fake.request["user"], "ann");
    EXPECT_EQ(fake.request["password"], "");  // an empty text, never null
    EXPECT_EQ(fake.request["host"], std::nullopt);
    EXPECT_EQ(fake.requestReadOnly, 1);
    EXPECT_EQ(fake.requestLoginTimeout, 120);
    EXPECT_EQ(conn->typeTable.valid, 1);
    EXPECT_EQ(conn->typeTable.table.count, OA_CONVTABLE_ROWS);
    // No isolation was requested, so the agent's own isolation, 2, becomes the default.
    EXPECT_EQ(conn->defaultIsolation, 2u);
    // With the mask 0x1FF, all eight capability flags read 1, while agentConversions stays 0.
    for (int32_t f : {conn->cn_needbind, conn->cn_hasMoreRes, conn->cn_hasParamOp, conn->cn_hasScrlCurs,
                      conn->cn_hasDynMixCurs, conn->cn_hasV2DAE, conn->cn_spOutDeferFetch, conn->cn_hasExecute2})
        EXPECT_EQ(f, 1);
    EXPECT_EQ(conn->agentConversions, 0);

    // A second open of a connected connection is a sequence error and asks nothing.
    ConnOpen(conn, 'A');
    EXPECT_EQ(conn->diag.errCode, ERR_FUNCTION_SEQUENCE_ERROR);
    EXPECT_TRUE(TakeCalls().empty());
}

// A wide 'W' open sends a fixed four-byte prefix ahead of the application's options.
// narrowWidePieces is 0 only when the agent reports wide types as 1. A report of 0 and no answer
// both give 1.
TEST_F(ConnTest, WideOpenPrefixesTheAgentOptionsAndAsksForWideTypes) {
    struct Case {
        std::optional<int32_t> wideTypes;  // nullopt: the agent cannot tell
        int32_t narrowPieces;
    } cases[] = {{1, 0}, {0, 1}, {std::nullopt, 1}};
    for (const Case& c : cases) {
        fake.props = {{OA_PROP_CAPABILITIES, 0}};
        if (c.wideTypes)
            fake.props[OA_PROP_WIDE] = *c.wideTypes;
        conn->agentOptions = "opt";
        ConnOpen(conn, 'W');
        ASSERT_EQ(conn->state, CONN_CONNECTED);
        EXPECT_EQ(fake.request["options"], std::string("W\x7F\x01\x01opt"));
        EXPECT_EQ(conn->narrowWidePieces, c.narrowPieces);
        // Each case closes so the next open starts from allocated. A second open while connected
        // is a sequence error.
        ASSERT_EQ(ConnClose(conn), 0);
    }
}

// The autocommit flag follows the agent, whatever the flag said before the open.
TEST_F(ConnTest, CapabilitiesFromTheMaskOrOnePropertyEach) {
    // The mask cases take their flags from the bits of one answer: 0x108 gives scroll cursors and
    // autocommit, 0x80 gives execute2 only. The last case has no mask and HAS_EXECUTE2 set to 7,
    // and the flag still reads 1, so any nonzero answer counts as set.
    struct Case {
        std::map<uint32_t, int32_t> props;
        std::vector<std::string> reads;
        int32_t scrl, execute2, autocommit;
    } cases[] = {
        {{{OA_PROP_CAPABILITIES, 0x108}}, kMaskCalls, 1, 0, 1},
        {{{OA_PROP_CAPABILITIES, 0x80}}, kMaskCalls, 0, 1, 0},
        // Without a mask: one question per flag, autocommit from the attribute.
        {{{OA_PROP_HAS_SCROLL_CURSORS, 1}, {OA_PROP_AUTOCOMMIT, 1}},
         {"GetProperty 22010011", "GetProperty 22010002", "GetProperty 22010003", "GetProperty 22010004",
          "GetProperty 22010006", "GetProperty 22010008", "GetProperty 2201000A", "GetProperty 22010005",
          "GetProperty 2201000E", "GetProperty 22030000"},
         1, 0, 1},
        {{{OA_PROP_HAS_EXECUTE2, 7}}, {}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        fake.props = c.props;
        conn->flags ^= CONN_FLAG_AUTOCOMMIT;  // starts opposite to what the agent will say
        ConnOpen(conn, 'A');
        ASSERT_EQ(conn->state, CONN_CONNECTED);
        std::vector<std::string> calls = TakeCalls();
        // This drops the first three calls (OpenServer, Connect, GetOpTable) and the last two (the
        // isolation read and the closing set), leaving only the capability reads.
        std::vector<std::string> reads(calls.begin() + 3, calls.end() - 2);  // after the type table
        // The last case lists no reads, so only its flags are compared.
        if (!c.reads.empty()) {
            EXPECT_EQ(reads, c.reads);
        }
        EXPECT_EQ(conn->cn_hasScrlCurs, c.scrl);
        EXPECT_EQ(conn->cn_hasExecute2, c.execute2);
        // The flag is one bit and the expectation is an int, so both are compared as booleans.
        EXPECT_EQ((conn->flags & CONN_FLAG_AUTOCOMMIT) != 0, c.autocommit == 1);
        ASSERT_EQ(ConnClose(conn), 0);
        TakeCalls();
    }
}

// Each requested agent flag turns into a SetProperty of 1 before the isolation step. A requested
// isolation of 8 is set and kept. A refused set, or no request at all (0), falls back to reading
// the agent's value, 4.
TEST_F(ConnTest, RequestedAgentFlagsAndIsolation) {
    struct Case {
        uint16_t flags;
        uint32_t isolation;
        bool setFails;
        std::vector<std::string> tail;  // the calls after the capability mask
        uint32_t isolationAfter;
    } cases[] = {
        {CONN_FLAG_SET_AGENT_0F | CONN_FLAG_SET_AGENT_16, 8, false,
         {"SetProperty 2201000F=1", "SetProperty 22010016=1", "SetProperty 2203006C=8", "SetProperty 2201000C=3"}, 8},
        // A refused isolation is read back from the agent.
        {0, 8, true, {"SetProperty 2203006C=8", "GetProperty 2203006C", "SetProperty 2201000C=3"}, 4},
        {0, 0, false, {"GetProperty 2203006C", "SetProperty 2201000C=3"}, 4},
    };
    for (const Case& c : cases) {
        fake.props = {{OA_PROP_CAPABILITIES, 0}, {OA_PROP_TXN_ISOLATION, 4}};
        fake.setFails.clear();
        if (c.setFails)
            fake.setFails[OA_PROP_TXN_ISOLATION] = 15;
        conn->flags = c.flags;
        conn->defaultIsolation = c.isolation;
        ConnOpen(conn, 'A');
        ASSERT_EQ(conn->state, CONN_CONNECTED);
        std::vector<std::string> calls = TakeCalls();
        // The first four calls are always OpenServer, Connect, GetOpTable and the capability mask
        // read, so only the tail that varies is compared.
        EXPECT_EQ(std::vector<std::string>(calls.begin() + 4, calls.end()), c.tail);
        EXPECT_EQ(conn->defaultIsolation, c.isolationAfter);
        ASSERT_EQ(ConnClose(conn), 0);
        TakeCalls();
    }
}

// Every failure leaves the connection unconnected with a code, and gives back the server
// handle and the agent connection that were made before it.
TEST_F(ConnTest, FailedOpenGivesEverythingBack) {
    // Each case breaks one step of the open. The recorded calls show how far it got, and that
    // every handle made before the failure was given back.
    struct Case {
        const char* name;
        std::function<void(FakeAgent&)> script;
        int code;
        std::vector<std::string> messages;
        std::vector<std::string> calls;
    } cases[] = {
        {"bind", [](FakeAgent&) { g_bindRc = 15; }, ERR_CONNECTION_REJECTED_BY_DATA_SOURCE,
         {"Unable to initialize driver"}, {}},
        {"server", [](FakeAgent& f) { f.openServerRc = 16; }, ERR_CONNECTION_REJECTED_BY_DATA_SOURCE,
         {"Unable to allocate server handle"}, {"OpenServer"}},
        {"connect",
         [](FakeAgent& f) {
             // No agent connection exists yet when Connect fails. Its message is therefore read
             // from the server handle's errors, and the agent's code 50 becomes the diagnostic
             // code.
             f.connectRc = 50;
             f.errors[kFakeServer] = {"[Progress Server]no such database[SQLSTATE:08001]"};
         },
         50, {"[Progress Server]no such database[SQLSTATE:08001]"}, {"OpenServer", "Connect", "CloseServer"}},
        {"version",
         [](FakeAgent& f) {
             f.setFails[OA_PROP_ODBC_VERSION] = 43;
             // This failure comes after Connect succeeded, so the message comes from the
             // connection's errors. Both Disconnect and CloseServer follow.
             f.errors[kFakeConn] = {"version refused"};
         },
         43, {"version refused"},
         {"OpenServer", "Connect", "GetOpTable", "GetProperty 22010011", "GetProperty 2203006C",
          "SetProperty 2201000C=3", "Disconnect", "CloseServer"}},
    };
    for (const Case& c : cases) {
        // The agent, the bind code and the diagnostics are reset for every case, so no call or
        // message leaks into the next one.
        fake = FakeAgent{};
        fake.props = {{OA_PROP_CAPABILITIES, 0}};
        g_bindRc = 0;
        ErrListFree(conn->diag);
        c.script(fake);
        ConnOpen(conn, 'A');
        EXPECT_EQ(conn->state, CONN_ALLOCATED) << c.name;
        EXPECT_EQ(conn->diag.errCode, c.code) << c.name;
        EXPECT_EQ(Messages(conn->diag), c.messages) << c.name;
        EXPECT_EQ(fake.calls, c.calls) << c.name;
        // A count of 0 means every OpenServer was matched by a CloseServer, whichever step failed.
        EXPECT_EQ(fake.serversOpen, 0) << c.name;
        EXPECT_EQ(conn->agentServer, 0u) << c.name;
        EXPECT_EQ(conn->agentConn, 0u) << c.name;
    }
    // The type table is optional: without it the connect still succeeds.
    fake = FakeAgent{};
    g_bindRc = 0;
    // A failing operation-table read only leaves typeTable invalid; the connection still opens.
    fake.typeTableRc = 43;
    ConnOpen(conn, 'A');
    EXPECT_EQ(conn->state, CONN_CONNECTED);
    EXPECT_EQ(conn->typeTable.valid, 0);
}

TEST_F(ConnTest, CloseDisconnectsOrStaysConnected) {
    fake.props = {{OA_PROP_CAPABILITIES, 0}};
    ConnOpen(conn, 'A');
    ASSERT_EQ(conn->state, CONN_CONNECTED);
    // A catalog and a cached info value are set here so the test can see which of them survives a
    // disconnect.
    conn->currentCatalog = "cat";
    conn->infoI32[5] = 7;
    TakeCalls();

    // A refused disconnect keeps the connection connected, with the agent's words.
    fake.disconnectRc = 54;
    fake.errors[kFakeConn] = {"link down"};
    // ConnClose returns the agent's code 54 unchanged. The agent connection and its server stay
    // open, and the catalog is untouched.
    EXPECT_EQ(ConnClose(conn), 54);
    EXPECT_EQ(conn->state, CONN_CONNECTED);
    EXPECT_EQ(conn->agentConn, kFakeConn);
    EXPECT_EQ(fake.serversOpen, 1);
    EXPECT_EQ(Messages(conn->diag), std::vector<std::string>{"link down"});
    EXPECT_EQ(conn->currentCatalog, "cat");
    // DoDisconnect turns the same refusal into SQL_ERROR and keeps 54 as the diagnostic code.
    EXPECT_EQ(DoDisconnect(conn, NoArgs{}), SQL_ERROR);
    EXPECT_EQ(conn->diag.errCode, 54);

    fake.disconnectRc = 0;
    TakeCalls();
    // A successful disconnect always disconnects first, then closes the server. It clears the type
    // table and the info cache, but keeps the catalog.
    EXPECT_EQ(DoDisconnect(conn, NoArgs{}), SQL_SUCCESS);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Disconnect", "CloseServer"}));
    EXPECT_EQ(conn->state, CONN_ALLOCATED);
    EXPECT_EQ(conn->agentServer, 0u);
    EXPECT_EQ(conn->typeTable.valid, 0);
    EXPECT_EQ(conn->currentCatalog, "cat");  // the application's setting, for the next connect
    EXPECT_EQ(conn->infoI32[5], -1);
    EXPECT_EQ(fake.serversOpen, 0);

    // Not connected: refused, and the agent is not asked.
    EXPECT_EQ(DoDisconnect(conn, NoArgs{}), SQL_ERROR);
    // A disconnect while allocated fails on state alone, before any agent call.
    EXPECT_EQ(conn->diag.errCode, ERR_CONNECTION_NOT_OPEN);
    EXPECT_TRUE(TakeCalls().empty());
}

// A connected connection is not freed: that would end its transaction without a word.
TEST_F(ConnTest, FreeRefusesAConnectedConnectionAndUnregistersADisconnectedOne) {
    // Both records go through CallODBC, which resolves the handle from its id just as an
    // application call would.
    const auto freeRec = MakeCall<DoFreeConnect>("FreeHandle", "", 1, CALL_KIND_DBC);
    const auto disconnectRec = MakeCall<DoDisconnect>("Disconnect", "", 1, CALL_KIND_DBC);
    fake.props = {{OA_PROP_CAPABILITIES, 0}};
    ConnOpen(conn, 'A');
    uint32_t id = conn->id;
    TakeCalls();
    // Freeing a connected connection is a sequence error. Nothing is asked of the agent, and the
    // connection stays connected.
    EXPECT_EQ(CallODBC(freeRec, HandleFromId(id), NoArgs{}), SQL_ERROR);
    EXPECT_EQ(conn->diag.errCode, ERR_FUNCTION_SEQUENCE_ERROR);
    EXPECT_EQ(conn->state, CONN_CONNECTED);
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(CallODBC(disconnectRec, HandleFromId(id), NoArgs{}), SQL_SUCCESS);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Disconnect", "CloseServer"}));
    EXPECT_EQ(CallODBC(freeRec, HandleFromId(id), NoArgs{}), SQL_SUCCESS);
    // After a free, the id is gone from the connection table and the environment's list is empty.
    // A third free therefore finds no handle and returns SQL_INVALID_HANDLE.
    EXPECT_EQ(hdl_Lookup(&Drv().connTable, id), nullptr);
    EXPECT_EQ(envr->conns, nullptr);
    EXPECT_EQ(CallODBC(freeRec, HandleFromId(id), NoArgs{}), SQL_INVALID_HANDLE);
}

// Connection state is checked before the operation type: type 2 is refused as an invalid code only
// when connected. Unconnected, it gets ERR_CONNECTION_NOT_OPEN. Neither refusal reaches the agent.
TEST_F(ConnTest, EndTransaction) {
    struct Case {
        bool connected;
        int type;
        int agentRc;
        SQLRETURN rc;
        int code;
        std::vector<std::string> calls;
    } cases[] = {
        {true, SQL_COMMIT, 0, SQL_SUCCESS, 0, {"Commit"}},
        {true, SQL_ROLLBACK, 0, SQL_SUCCESS, 0, {"Rollback"}},
        {true, SQL_ROLLBACK, 70, SQL_ERROR, 70, {"Rollback"}},
        {true, 2, 0, SQL_ERROR, ERR_INVALID_TRANSACTION_OPERATION_CODE, {}},
        {false, SQL_COMMIT, 0, SQL_ERROR, ERR_CONNECTION_NOT_OPEN, {}},
        {false, 2, 0, SQL_ERROR, ERR_CONNECTION_NOT_OPEN, {}},
    };
    fake.props = {{OA_PROP_CAPABILITIES, 0}};
    for (const Case& c : cases) {
        // A connection is opened or closed only when the case needs a different state, so runs of
        // connected cases share one open.
        if (c.connected && conn->state != CONN_CONNECTED)
            ConnOpen(conn, 'A');
        if (!c.connected && conn->state == CONN_CONNECTED) {
            ASSERT_EQ(ConnClose(conn), 0);
        }
        TakeCalls();
        // Diagnostics are cleared before each call, so the code and the message count reflect this
        // call alone.
        ErrListFree(conn->diag);
        fake.commitRc = fake.rollbackRc = c.agentRc;
        if (c.agentRc != 0)
            fake.errors[kFakeConn] = {"serialization failure"};
        EXPECT_EQ(DoTransactConn(conn, TransactArgs{static_cast<SQLUSMALLINT>(c.type)}), c.rc) << c.type;
        EXPECT_EQ(conn->diag.errCode, c.code) << c.type;
        EXPECT_EQ(TakeCalls(), c.calls) << c.type;
        // The error text stays scripted once set, yet a message is collected only when the agent's
        // code is nonzero.
        EXPECT_EQ(conn->diag.messages.size(), c.agentRc != 0 ? 1u : 0u);
    }
}

// Ending the environment's transactions ends them on each connected connection; one
// merely allocated has none and is no failure. A failing one does not stop the walk, and
// each connection keeps the diagnostics it had.
TEST_F(ConnTest, EnvironmentTransactionWalksTheConnectedConnections) {
    fake.props = {{OA_PROP_CAPABILITIES, 0}};
    CONN* idle = NewConn();
    CONN* second = NewConn();
    ConnOpen(conn, 'A');
    ConnOpen(second, 'A');
    // This stale code shows that an environment-wide commit leaves each connection's diagnostics
    // as they were.
    conn->diag.errCode = ERR_DATA_WAS_TRUNCATED;  // left by an earlier call
    TakeCalls();
    // The environment calls here run with the driver's handle lock held for the rest of the test.
    std::lock_guard<CountedRecursiveMutex> guard(Drv().handleLock);
    EXPECT_EQ(DoTransactEnv(envr, TransactArgs{SQL_COMMIT}), SQL_SUCCESS);
    EXPECT_EQ(envr->diag.errCode, 0);
    // There are two commits, one per connected connection; the merely allocated one is not asked.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Commit", "Commit"}));

    fake.commitRc = 70;
    // Both commits fail with 70, yet the walk asks both connections. The environment's diagnostics
    // carry the 70.
    EXPECT_EQ(DoTransactEnv(envr, TransactArgs{SQL_COMMIT}), SQL_ERROR);
    EXPECT_EQ(envr->diag.errCode, 70);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Commit", "Commit"}));
    // Neither connection picks up the commit failure: conn keeps its stale code, and second stays
    // at 0.
    EXPECT_EQ(conn->diag.errCode, ERR_DATA_WAS_TRUNCATED);
    EXPECT_EQ(second->diag.errCode, 0);
    EXPECT_EQ(idle->diag.errCode, 0);
}

// Freeing the environment disconnects every connection it still has.
TEST_F(ConnTest, FreeingTheEnvironmentDisconnectsItsConnections) {
    fake.props = {{OA_PROP_CAPABILITIES, 0}};
    CONN* second = NewConn();
    ConnOpen(conn, 'A');
    ConnOpen(second, 'A');
    // Each open holds its own server, so two connections give a count of 2.
    EXPECT_EQ(fake.serversOpen, 2);
    std::lock_guard<CountedRecursiveMutex> guard(Drv().handleLock);
    EXPECT_EQ(DoFreeEnv(envr, NoArgs{}), SQL_SUCCESS);
    EXPECT_EQ(fake.serversOpen, 0);
}

// An environment that goes takes its connections with it even when the agent refuses a
// disconnect: the server reference is given back all the same.
TEST_F(ConnTest, FreeingTheEnvironmentGivesBackWhatARefusingConnectionHolds) {
    fake.props = {{OA_PROP_CAPABILITIES, 0}};
    ConnOpen(conn, 'A');
    ASSERT_EQ(conn->state, CONN_CONNECTED);
    // The agent refuses the disconnect with code 70, yet freeing the environment still succeeds.
    fake.disconnectRc = 70;
    TakeCalls();
    std::lock_guard<CountedRecursiveMutex> guard(Drv().handleLock);
    EXPECT_EQ(DoFreeEnv(envr, NoArgs{}), SQL_SUCCESS);
    // The refused Disconnect is still followed by CloseServer, so the server count returns to 0.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Disconnect", "CloseServer"}));
    EXPECT_EQ(fake.serversOpen, 0);
    // DoFreeEnv has taken both the environment and its connection, so the fixture's pointers are
    // cleared.
    envr = nullptr;
    conn = nullptr;
}

}  // namespace
