// The agent's ESQL connection against the scripted client: the calls it makes, in order,
// for connect (target, names, the retry on a taken name and its limit), the current
// connection before every call, end of transaction, isolation and disconnect, and the
// server's messages it queues when a call fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "drv_pro9/db_conn.h"
#include "platform/esql92/esql92_script.h"
#include "util/errcode.h"
#include "util/log.h"

namespace {

using Calls = std::vector<std::string>;
using agenttest::LogCapture;
using agenttest::Records;

// Builds the connection name the agent is expected to use for a given attempt number: the fixed
// prefix followed by the number as eight upper-case hex digits, so attempt 26 gives
// "KVRConn-0000001A".
std::string NameOf(uint32_t attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "KVRConn-%08X", attempt);
    return name;
}

// Adds a scripted ESQL client to the agent handles. The script records every client call as one
// string ("name arg arg ...") and can make the next call of a given name fail with a list of
// server messages. db is the connection record under test, and TearDown frees it.
class AgentDbConnScript : public AgentHandles {
protected:
    // The ANSI library in an ISO-8859-1 locale, unless a test says otherwise.
    void SetUp() override {
        AgentHandles::SetUp();
        // With this default, every successful connect ends with "tpe_set_client_codepage
        // ISO8859-1", as the expected call lists below show.
        conn.narrowLatin1 = 1;
    }
    void TearDown() override {
        DB_ConnFree(db);
        AgentHandles::TearDown();
    }

    // A record for the options given, not yet connected.
    void Make(const char* options, const char* database = "mydb") {
        // The earlier record is freed and the pointer cleared before the new one is made. A test
        // that calls Make twice therefore leaves no stale record for TearDown to free again.
        DB_ConnFree(db);
        db = nullptr;
        ASSERT_EQ(DB_ConnNew(server->context, &conn, &db, "alice", "secret", database, options), 0);
        conn.db = db;
    }
    // A connected record; the calls of the connect are forgotten.
    void Connected() {
        Make("");
        ASSERT_EQ(DB_Connect(db), 0);
        // Drops the calls the connect recorded, so that the next expectation sees only the calls
        // of the step under test.
        script.takeCalls();
    }

    esql92::Script script;
    DB_CONN* db = nullptr;
};

// The target is "progress:T:host:port:database". A later -H replaces an earlier one, and a value
// may be written straight after its flag ("-Hfirst"). The -N here adds nothing to the target. A
// flag with no value leaves its field empty.
TEST_F(AgentDbConnScript, TargetComesFromTheOptions) {
    struct Case {
        const char* options;
        const char* target;
    } const cases[] = {
        {"-H dbhost -S 5000", "progress:T:dbhost:5000:mydb"},
        {"", "progress:T:::mydb"},
        {nullptr, "progress:T:::mydb"},
        {"-Hfirst -S 1 -H second -N ignored", "progress:T:second:1:mydb"},
        {"-X -S 7", "progress:T::7:mydb"},   // an unknown option is skipped
        {"-H 'db host' -S", "progress:T:db host::mydb"},   // a quoted value; -S lacks one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options ? c.options : "(null)");
        Make(c.options);
        // The counter is read before the connect because the expected name uses its value at that
        // moment; each connect in the loop is expected under a fresh number.
        uint32_t attempt = Agent().connectAttempts;
        ASSERT_EQ(DB_Connect(db), 0);
        EXPECT_EQ(script.takeCalls(),
                  (Calls{std::string("tpe_sqlconnect ") + c.target + " " + NameOf(attempt) + " alice secret",
                         "tpe_get_curdbhdl", "tpe_get_curtmhdl", "tpe_set_client_codepage ISO8859-1"}));
    }
}

TEST_F(AgentDbConnScript, OnlyTheAnsiLibraryInIso88591SetsTheClientCodePage) {
    // The client reads the user name as UTF-8 until it is told its code page.
    struct Row {
        int32_t unicodeLibrary;
        int32_t narrowLatin1;
        const char* user;      // as the connect request gives it
        const char* sent;      // as the client gets it
        bool codePage;
    };
    // Only the first row converts and announces the code page. The Latin-1 byte F6 reaches the
    // client as the UTF-8 pair C3 B6. The other rows pass text the client already reads as UTF-8
    // unchanged and send no code page.
    const Row rows[] = {
        {0, 1, "J\xF6rg", "J\xC3\xB6rg", true},
        {0, 0, "J\xC3\xB6rg", "J\xC3\xB6rg", false},  // UTF-8, the client's own
        {1, 1, "J\xC3\xB6rg", "J\xC3\xB6rg", false},  // the Unicode library's text is UTF-8
        {1, 0, "J\xC3\xB6rg", "J\xC3\xB6rg", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.unicodeLibrary) + std::to_string(r.narrowLatin1));
        conn.unicodeLibrary = r.unicodeLibrary;
        conn.narrowLatin1 = r.narrowLatin1;
        DB_ConnFree(db);
        db = nullptr;
        ASSERT_EQ(DB_ConnNew(server->context, &conn, &db, r.user, "secret", "mydb", ""), 0);
        conn.db = db;
        const uint32_t attempt = Agent().connectAttempts;
        ASSERT_EQ(DB_Connect(db), 0);
        Calls want{std::string("tpe_sqlconnect progress:T:::mydb ") + NameOf(attempt) + " " + r.sent + " secret",
                   "tpe_get_curdbhdl", "tpe_get_curtmhdl"};
        if (r.codePage)
            want.push_back("tpe_set_client_codepage ISO8859-1");
        EXPECT_EQ(script.takeCalls(), want);
    }

    // A refused code page would leave ISO-8859-1 text unconverted: the connect is undone.
    conn.unicodeLibrary = 0;
    conn.narrowLatin1 = 1;
    Make("");
    // The code page call fails after the connect itself has succeeded. The test expects the
    // connect to be reported as rejected, a disconnect of the new name as the last call, a cleared
    // handle and a message queued on the server.
    script.failNext("tpe_set_client_codepage", {{ESQL_ERR_GENERAL, "HY000", "unknown client code page"}});
    EXPECT_EQ(DB_Connect(db), ERR_CONNECTION_REJECTED_BY_DATA_SOURCE);
    const Calls calls = script.takeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "tpe_sql_disconnect 0 " + db->name);
    EXPECT_EQ(db->dbHandle, nullptr);
    ASSERT_NE(server->errors.head, nullptr);
}

TEST_F(AgentDbConnScript, UnknownOptionIsLoggedAndTheConnectGoesOn) {
    LogCapture log;
    Make("-X 1 -H dbhost");
    ASSERT_EQ(DB_Connect(db), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"4:invalid connect option specified"}));
    EXPECT_EQ(db->host, "dbhost");
}

TEST_F(AgentDbConnScript, TakenNameIsRetriedWithTheNextNumber) {
    Make("");
    uint32_t attempt = Agent().connectAttempts;
    // Only the first connect is refused. The retry uses attempt + 1 and then succeeds. The five
    // calls are the two connects plus the three follow-up calls, and no message stays on the
    // server because the retry worked.
    script.failNext("tpe_sqlconnect", {{ESQL_ERR_NAME_IN_USE, "08002", "name in use"}});
    ASSERT_EQ(DB_Connect(db), 0);
    Calls calls = script.takeCalls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], "tpe_sqlconnect progress:T:::mydb " + NameOf(attempt) + " alice secret");
    EXPECT_EQ(calls[1], "tpe_sqlconnect progress:T:::mydb " + NameOf(attempt + 1) + " alice secret");
    EXPECT_EQ(db->name, NameOf(attempt + 1));
    EXPECT_EQ(server->errors.head, nullptr);
}

TEST_F(AgentDbConnScript, RetryOnTakenNamesStopsAtItsLimit) {
    Make("");
    // More failures are queued than the limit allows, so only the limit can end the retries.
    // Exactly DB_CONNECT_NAME_ATTEMPTS connects are made, and a single message is kept on the
    // server.
    for (int i = 0; i < DB_CONNECT_NAME_ATTEMPTS + 5; ++i)
        script.failNext("tpe_sqlconnect", {{ESQL_ERR_NAME_IN_USE, "08002", "name in use"}});
    EXPECT_EQ(DB_Connect(db), ERR_CONNECTION_REJECTED_BY_DATA_SOURCE);
    EXPECT_EQ(script.takeCalls().size(), size_t{DB_CONNECT_NAME_ATTEMPTS});  // and no handle query
    EXPECT_EQ(Records(server->errors), (std::vector<std::string>{"-20220|08002|name in use"}));
}

TEST_F(AgentDbConnScript, RefusedConnectQueuesEveryMessageOnTheServer) {
    Make("");
    LogCapture log;
    // Both messages are queued on the server, in order, and none on the connection. The log line
    // quotes only the first message's text.
    script.failNext("tpe_sqlconnect", {{-1001, "08001", "cannot open mydb"},
                                       {-1002, "28000", "user alice unknown"}});
    EXPECT_EQ(DB_Connect(db), ERR_CONNECTION_REJECTED_BY_DATA_SOURCE);
    EXPECT_EQ(script.takeCalls().size(), 1u);
    EXPECT_EQ(Records(server->errors), (std::vector<std::string>{"-1001|08001|cannot open mydb",
                                                                 "-1002|28000|user alice unknown"}));
    EXPECT_EQ(conn.errors.head, nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"3:Progress server rejected connection: cannot open mydb"}));

    // OA_GetErrors formats each queued message as "[Progress Server]" + text + "[SQLSTATE:state]",
    // keeps the native code beside it, and must be paired with OA_ErrTextsFree.
    OA_ERRTEXTS texts{};
    ASSERT_EQ(OA_GetErrors(serverId, &texts), 0);
    ASSERT_EQ(texts.count, 2);
    EXPECT_STREQ(texts.texts[1], "[Progress Server]user alice unknown[SQLSTATE:28000]");
    EXPECT_EQ(texts.natives[1], -1002);
    OA_ErrTextsFree(&texts);
}

// A connect that asks for a new database has the server make it before connecting; one
// the server cannot make is refused as a refused connect is, and no connect follows.
TEST_F(AgentDbConnScript, CreateDatabaseAsksTheServerFirst) {
    // tpe_create_database gets the same target string the connect then uses.
    Make("-H h -S 1");
    db->createDatabase = true;
    uint32_t attempt = Agent().connectAttempts;
    ASSERT_EQ(DB_Connect(db), 0);
    EXPECT_EQ(script.takeCalls(),
              (Calls{"tpe_create_database progress:T:h:1:mydb",
                     "tpe_sqlconnect progress:T:h:1:mydb " + NameOf(attempt) + " alice secret", "tpe_get_curdbhdl",
                     "tpe_get_curtmhdl", "tpe_set_client_codepage ISO8859-1"}));

    Make("");
    db->createDatabase = true;
    LogCapture log;
    script.failNext("tpe_create_database", {{-20222, "08001", "cannot create database /x/mydb: Permission denied"}});
    EXPECT_EQ(DB_Connect(db), ERR_CONNECTION_REJECTED_BY_DATA_SOURCE);
    EXPECT_EQ(script.takeCalls(), (Calls{"tpe_create_database progress:T:::mydb"}));
    EXPECT_EQ(Records(server->errors),
              (std::vector<std::string>{"-20222|08001|cannot create database /x/mydb: Permission denied"}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "3:Progress server rejected connection: cannot create database /x/mydb: Permission denied"}));
}

TEST_F(AgentDbConnScript, EndOfTransactionCallsByType) {
    Connected();
    // Every end-of-transaction call first makes this connection the client's current one.
    const std::string current = "tpe_sql_setconnection " + db->name;
    EXPECT_EQ(DB_EndTrans(db, DB_TRANS_COMMIT), 0);
    EXPECT_EQ(script.takeCalls(), (Calls{current, "tpe_tm_end_trans"}));
    EXPECT_EQ(DB_EndTrans(db, DB_TRANS_ROLLBACK), 0);
    // A rollback marks the transaction for abort and then ends it. DB_TRANS_CURRENT only makes the
    // connection current.
    EXPECT_EQ(script.takeCalls(), (Calls{current, "tpe_tm_mark_abort", "tpe_tm_end_trans"}));
    EXPECT_EQ(DB_EndTrans(db, DB_TRANS_CURRENT), 0);
    EXPECT_EQ(script.takeCalls(), (Calls{current}));
    EXPECT_TRUE(oa_StmtCursorMarked(&stmt));
}

TEST_F(AgentDbConnScript, RollbackThatCannotBeMarkedIsNotEnded) {
    Connected();
    script.failNext("tpe_tm_mark_abort", {{-3001, "HY000", "cannot mark"}});
    EXPECT_EQ(DB_EndTrans(db, DB_TRANS_ROLLBACK), ERR_GENERAL_ERROR);
    // Ending it now would commit what the application asked to roll back.
    EXPECT_EQ(script.takeCalls(), (Calls{"tpe_sql_setconnection " + db->name, "tpe_tm_mark_abort"}));
    // This failure is queued on the connection's error list, not the server's.
    EXPECT_EQ(Records(conn.errors), (std::vector<std::string>{"-3001|HY000|cannot mark"}));
}

TEST_F(AgentDbConnScript, FailedEndOfTransactionQueuesEachMessageWithItsCode) {
    Connected();
    script.failNext("tpe_tm_end_trans", {{-4001, "40001", "serialization failure"},
                                         {-4002, "HY000", ""},
                                         {-4003, "HY000", "third"}});
    // A message with empty text is queued as "unknown progress error <native code>", so the second
    // entry reads "unknown progress error -4002".
    EXPECT_EQ(DB_EndTrans(db, DB_TRANS_COMMIT), ERR_GENERAL_ERROR);
    EXPECT_EQ(Records(conn.errors),
              (std::vector<std::string>{"-4001|40001|serialization failure",
                                        "-4002|HY000|unknown progress error -4002", "-4003|HY000|third"}));
}

TEST_F(AgentDbConnScript, MessagePullStopsAtItsLimit) {
    Connected();
    // Ten more messages are offered than OA_SQLCA_MAX_MESSAGES; the pull stops at that limit.
    std::vector<esql92::Message> many(OA_SQLCA_MAX_MESSAGES + 10, {-5000, "HY000", "again"});
    script.failNext("tpe_tm_end_trans", many);
    EXPECT_EQ(DB_EndTrans(db, DB_TRANS_COMMIT), ERR_GENERAL_ERROR);
    EXPECT_EQ(Records(conn.errors).size(), size_t{OA_SQLCA_MAX_MESSAGES});
}

// The client's current connection is process state: when this connection cannot be made
// current, the call must not run on another one.
TEST_F(AgentDbConnScript, FailedSetConnectionStopsTheCall) {
    Connected();
    const esql92::Message lost{ESQL_ERR_NO_CONNECTION, "08003", "no such connection"};
    struct Case {
        const char* what;
        int (*run)(DB_CONN*);
    } const cases[] = {
        {"commit", [](DB_CONN* d) { return DB_EndTrans(d, DB_TRANS_COMMIT); }},
        {"rollback", [](DB_CONN* d) { return DB_EndTrans(d, DB_TRANS_ROLLBACK); }},
        {"isolation", [](DB_CONN* d) { return DB_SetIsolation(d, 8); }},
        {"execute", [](DB_CONN* d) { return DB_ExecImmediate(d, nullptr, nullptr, nullptr); }},
    };
    // failNext covers a single call, so each case queues its own failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.failNext("tpe_sql_setconnection", {lost});
        EXPECT_EQ(c.run(db), ERR_GENERAL_ERROR);
        EXPECT_EQ(script.takeCalls(), (Calls{"tpe_sql_setconnection " + db->name}));
        EXPECT_EQ(Records(conn.errors), (std::vector<std::string>{"-20221|08003|no such connection"}));
    }
}

TEST_F(AgentDbConnScript, IsolationLevelsMapBothWays) {
    Connected();
    const std::string current = "tpe_sql_setconnection " + db->name;
    const struct {
        uint32_t odbc;
        int level;
    } pairs[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.odbc);
        EXPECT_EQ(DB_SetIsolation(db, p.odbc), 0);
        EXPECT_EQ(script.takeCalls(), (Calls{current, "tpe_tm_set_level " + std::to_string(p.level)}));
        script.setLevel(p.level);
        EXPECT_EQ(DB_GetIsolation(db), p.odbc);
        script.takeCalls();
    }
    // Zero, a two-bit value (3) and an unmapped bit (16) are refused before any client call is
    // made.
    for (uint32_t bad : {0u, 3u, 16u}) {
        EXPECT_EQ(DB_SetIsolation(db, bad), ERR_INVALID_ARGUMENT_VALUE);
        EXPECT_TRUE(script.takeCalls().empty());
    }
    // A level the agent does not know, or a connection that cannot be made current: the
    // configured isolation.
    conn.defaultIsolation = 4;
    // Level 7 has no mapping, so the configured 4 is returned. In the next step the setconnection
    // fails, and 4 is returned again even though 3 would map.
    script.setLevel(7);
    EXPECT_EQ(DB_GetIsolation(db), 4u);
    script.failNext("tpe_sql_setconnection", {{ESQL_ERR_NO_CONNECTION, "08003", "gone"}});
    script.setLevel(3);
    EXPECT_EQ(DB_GetIsolation(db), 4u);
}

TEST_F(AgentDbConnScript, DisconnectNamesItsConnectionWithoutMakingItCurrent) {
    Connected();
    // The disconnect names the connection (after a 0) without a setconnection call first. When it
    // fails, the native code stays in db->sqlca and no message is posted.
    EXPECT_EQ(DB_Disconnect(db), 0);
    EXPECT_EQ(script.takeCalls(), (Calls{"tpe_sql_disconnect 0 " + db->name}));
    script.failNext("tpe_sql_disconnect", {{-6001, "08003", "not connected"}});
    EXPECT_EQ(DB_Disconnect(db), ERR_GENERAL_ERROR);
    EXPECT_EQ(db->sqlca.sqlcode, -6001);   // kept for the caller
    EXPECT_EQ(conn.errors.head, nullptr);  // nothing posted
}

// Kind 2 items 2 to 4 hand out the printf formats for time, date and timestamp. Items 1 and 5
// write the integer 1, and item 6 is an error. Kind 1 is an error, and kind 3 succeeds without
// writing anything.
TEST(AgentDbConnFormats, KindsAndItems) {
    const struct {
        int kind;
        int item;
        int rc;
        const char* format;   // null: an integer 1 is written, or nothing
        bool writesOne;
    } cases[] = {
        {2, 2, 0, "'%02u:%02u:%02u'", false},
        {2, 3, 0, "'%04u/%02u/%02u'", false},
        {2, 4, 0, "'%04u/%02u/%02u %02u:%02u:%02u:%03u'", false},
        {2, 1, 0, nullptr, true},
        {2, 5, 0, nullptr, true},
        {2, 6, ERR_GENERAL_ERROR, nullptr, false},
        {1, 2, ERR_GENERAL_ERROR, nullptr, false},
        {3, 2, 0, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.item));
        union {
            const char* text;
            int32_t number;
        } out;
        // text starts as null to detect a format being written; number is set to 0 so that a write
        // of 1 can be told from no write.
        out.text = nullptr;
        if (c.writesOne)
            out.number = 0;
        EXPECT_EQ(DB_DateTimeFormat(nullptr, c.kind, c.item, &out), c.rc);
        if (c.writesOne)
            EXPECT_EQ(out.number, 1);
        else if (c.format != nullptr)
            EXPECT_STREQ(out.text, c.format);
        else
            EXPECT_EQ(out.text, nullptr);
    }
    // DB_CheckOption accepts items 1 and 109 of kind 1 and refuses item 2. It refuses kind 2 and
    // accepts kind 3.
    EXPECT_EQ(DB_CheckOption(nullptr, 1, 1), 0);
    EXPECT_EQ(DB_CheckOption(nullptr, 1, 109), 0);
    EXPECT_EQ(DB_CheckOption(nullptr, 1, 2), ERR_GENERAL_ERROR);
    EXPECT_EQ(DB_CheckOption(nullptr, 2, 1), ERR_GENERAL_ERROR);
    EXPECT_EQ(DB_CheckOption(nullptr, 3, 1), 0);
}

}  // namespace
