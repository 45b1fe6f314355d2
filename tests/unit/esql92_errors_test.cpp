// Failures of the ESQL-92 client stand-in: SQLite's failures mapped to SQLSTATEs, the queue of
// pending messages behind tpe_sqlc_clear, and bad input answered with a code, never a crash.
#include "platform/esql92/internal.h"
#include "tests/unit/esql92_fixture.h"

namespace {

using namespace esqltest;

// Each test gets a fresh temporary database and a connection named after the test; SetUp leaves
// one committed row (1, 'one') in table t, with index tv on v, and every expectation below counts
// on exactly that state.
class Esql92Errors : public ::testing::Test {
protected:
    void SetUp() override {
        // c.rc holds the result of connecting; stopping here keeps every later statement from
        // running against no connection.
        ASSERT_EQ(c.rc, 0) << message(c.ca);
        ASSERT_EQ(c.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(10))"), 0);
        ASSERT_EQ(c.exec("CREATE INDEX tv ON t (v)"), 0);
        ASSERT_EQ(c.exec("INSERT INTO t VALUES (1, 'one')"), 0);
        // The commit makes the row and the index visible to the tests' second connections, and
        // keeps a test's rollback from undoing them.
        ASSERT_EQ(c.commit(), 0);
    }

    // Declared before c so it is built first: c's initializer reads f.target(), and members are
    // initialized in declaration order.
    TempDb f;
    // The test's own name goes into the connection name, so connections of different tests never
    // share a name.
    Conn c{f.target(), "errors-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// SQLite's failures reach the application with the server's SQLSTATEs and in the server's
// words, naming the object or the place; the stand-in's own texts (no message given here)
// are its own.
TEST_F(Esql92Errors, SqliteFailuresMapToSqlstates) {
    // A null message means only the SQLSTATE is checked, because the text is not the server's.
    struct Case {
        const char* sql;
        const char* state;
        const char* message;
    } cases[] = {
        {"SELECT * FROM nope", "42S02", "Table/View/Synonym not found: nope"},
        {"SELECT * FROM SYSPROGRESS.NOPE", "42S02", "Table/View/Synonym not found: SYSPROGRESS.NOPE"},
        {"SELECT nope FROM t", "42S22", "Column not found: nope"},
        {"SELEC 1", "42000", "Syntax error in SQL statement at or about \"SELEC\""},
        {"SELECT 1 FROM", "42000", "Syntax error in SQL statement at or about the end of the statement"},
        {"SELECT 'a", "42000", "Syntax error in SQL statement at or about \"'a\""},
        // A word the translation bracketed as a name is named as written.
        {"SELECT * FROM t x glob", "42000", "Syntax error in SQL statement at or about \"glob\""},
        // A function the translation renamed is named as the application called it.
        {"SELECT LEFT('abc')", "42000", "wrong number of arguments to function left()"},
        {"SELECT no_such_function(1)", "42000", "Function not found: no_such_function"},
        {"SELECT * FROM t WHERE t.id = o.id (+)", "42000", nullptr},
        {"", "42000", nullptr},
        {"SELECT 1; SELECT 2", "42000", nullptr},
        {"CREATE TABLE t (x INTEGER)", "42S01", "Table/View/Synonym already exists: t"},
        {"CREATE INDEX tv ON t (id)", "42S11", "Index already exists: tv"},
        {"DROP INDEX nope", "42S12", "Index not found: nope"},
        {"ALTER TABLE t ADD COLUMN v VARCHAR(3)", "42S21", "Column already exists: v"},
        {"INSERT INTO t VALUES (1, 'dup')", "23000",
         "UNIQUE constraint violated: a row with the same value of t.id exists"},
        {"INSERT INTO t VALUES (2, 'much too long')", "22001", "value too long for column v"},
        {"SELECT dayname('2012/13/01')", "22007", nullptr},
    };
    // All cases run in turn on one connection, and a failing statement must not disturb the next.
    // Several cases lean on SetUp: "CREATE TABLE t" and "CREATE INDEX tv" collide with what
    // exists, and id 1 is already taken.
    for (const Case& k : cases) {
        int rc = c.exec(k.sql);
        EXPECT_LT(rc, 0) << k.sql;
        EXPECT_EQ(state(c.ca), k.state) << k.sql << ": " << message(c.ca);
        // Every failure carries some text, even where the case does not check which text.
        EXPECT_GT(c.ca.sqlerrml, 0) << k.sql;
        if (k.message) {
            EXPECT_EQ(message(c.ca), k.message) << k.sql;
        }
    }
    // A statement that ends with a semicolon is one statement.
    EXPECT_EQ(c.exec("SELECT 1;"), 0);
}

// A failure keeps its own SQLSTATE and message whatever the statement's shape: a statement
// that sorts runs its first step with a page cache of its own, and nothing run after the
// step may take the failure's place.
TEST_F(Esql92Errors, AFailureIsItsOwnWhateverTheStatementSorts) {
    // A second row with v 'one' gives two equal values of v, which the unique index below must
    // refuse; 'one' also cannot be cast to an integer.
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (2, 'one')"), 0) << message(c.ca);
    // The baseline runs without any sort; its state and message are what every sorting shape below
    // must reproduce.
    ASSERT_LT(c.exec("SELECT CAST(v AS INTEGER) FROM t"), 0);
    const std::string castState = state(c.ca), castMessage = message(c.ca);
    EXPECT_EQ(castState, "22018") << castMessage;
    // Each statement reaches the same failing cast through a different sort: ORDER BY, GROUP BY,
    // DISTINCT, UNION and an ordered subquery.
    for (const char* sql : {"SELECT CAST(v AS INTEGER) FROM t ORDER BY 1",
                            "SELECT CAST(v AS INTEGER), count(*) FROM t GROUP BY v",
                            "SELECT DISTINCT CAST(v AS INTEGER) FROM t",
                            "SELECT CAST(v AS INTEGER) FROM t UNION SELECT id FROM t",
                            "SELECT id FROM t WHERE id IN (SELECT CAST(v AS INTEGER) FROM t ORDER BY 1)"}) {
        EXPECT_LT(c.exec(sql), 0) << sql;
        EXPECT_EQ(state(c.ca), castState) << sql << ": " << message(c.ca);
        EXPECT_EQ(message(c.ca), castMessage) << sql;
    }
    // Building an index sorts its rows too.
    EXPECT_LT(c.exec("CREATE UNIQUE INDEX tu ON t (v)"), 0);
    // Rows 1 and 2 share v = 'one', so the index build fails as a unique violation naming t.v.
    EXPECT_EQ(state(c.ca), "23000") << message(c.ca);
    EXPECT_EQ(message(c.ca), "UNIQUE constraint violated: a row with the same value of t.v exists");
    // The cache went back after the failures: a sort after them answers.
    EXPECT_EQ(c.query("SELECT id FROM t ORDER BY id DESC"), (Rows{{"2"}, {"1"}})) << message(c.ca);
}

// c takes its snapshot with a read, another connection then commits, and c's next write must fail
// as a serialization failure.
TEST_F(Esql92Errors, LosingARaceWithAnotherConnectionIs40001) {
    // A second connection to the same database file, under its own name.
    Conn other(f.target(), "errors-race-other");
    // c reads (its snapshot is taken), other commits a change, then c tries to write.
    EXPECT_EQ(c.query("SELECT count(*) FROM t"), (Rows{{"1"}}));
    ASSERT_EQ(other.exec("INSERT INTO t VALUES (2, 'two')"), 0);
    ASSERT_EQ(other.commit(), 0);
    // c's snapshot predates other's commit, so c's write cannot go through.
    EXPECT_LT(c.exec("INSERT INTO t VALUES (3, 'three')"), 0);
    EXPECT_EQ(state(c.ca), "40001") << message(c.ca);
    // The rollback ends c's transaction, so its next write starts from a fresh snapshot that
    // includes other's row 2.
    ASSERT_EQ(c.rollback(), 0);
    // The same insert that failed now succeeds, because the retry follows a rollback.
    EXPECT_EQ(c.exec("INSERT INTO t VALUES (3, 'three')"), 0) << message(c.ca);
    EXPECT_EQ(c.commit(), 0);
}

TEST_F(Esql92Errors, MessagesOfAFailureArePoppedInOrder) {
    ESQL_CURHDL cur;
    // Only id is bound; v is left to its default.
    ASSERT_EQ(c.prepare("INSERT INTO t (id) VALUES (?)", cur), 0);
    // One input SQLDA carries three parameter rows, ids 5, 6 and 1. Row 3 repeats SetUp's id 1, so
    // rows 1 and 2 take effect and row 3 fails.
    PRO_SQLDA* in = PRO_SQLDA_Allocate(1, ESQL_SQLDA_INPUT);
    int32_t ids[3] = {5, 6, 1};
    // ESQL_DA_ROWS set to 3 makes the single column an array of three elements.
    PRO_SQLDA_Set_DA_Attribute_dh_u32_t(in, ESQL_DA_ROWS, 3, nullptr);
    PRO_SQLDA_Set_Col_Attribute_dh_i32_t(in, ESQL_COL_TYPE, 1, ESQL_INTEGER, nullptr);
    // Length 4 matches the int32_t elements of ids.
    PRO_SQLDA_Set_Col_Attribute_dh_u32_t(in, ESQL_COL_LENGTH, 1, 4, nullptr);
    // ids lives on the stack and is read again by the later executes, so it must outlive every
    // call that uses in.
    PRO_SQLDA_Set_Col_Attribute_void_p(in, ESQL_COL_DATA, 1, ids, nullptr);

    // Other connections may hold queues of their own, so the count is checked relative to this
    // baseline.
    size_t before = esql::pendingMessageQueues();
    int rc = tpe_sqlexecute(c.tm, c.db, cur, in, &c.ca);
    EXPECT_LT(rc, 0);
    // The return code is mirrored in sqlcode.
    EXPECT_EQ(c.ca.sqlcode, rc);
    EXPECT_EQ(state(c.ca), "23000");
    // The first message delivered is the server's; the row count comes after it.
    EXPECT_EQ(message(c.ca), "UNIQUE constraint violated: a row with the same value of t.id exists");
    // One failure adds exactly one queue of pending messages.
    EXPECT_EQ(esql::pendingMessageQueues(), before + 1);

    ESQL_SQLCA copy = c.ca;   // the SQLCA holds no pointer: a copy pops the same queue
    // The first clear pops the second message; the code and the state stay those of the failure.
    tpe_sqlc_clear(&copy);
    EXPECT_EQ(copy.sqlcode, rc);
    EXPECT_EQ(state(copy), "23000");
    EXPECT_EQ(message(copy), "parameter row 3 of 3 failed; the rows before it took effect");
    // With the queue empty, the clear resets the SQLCA to success: code 0, no text, state 00000.
    tpe_sqlc_clear(&copy);
    EXPECT_EQ(copy.sqlcode, 0);
    EXPECT_EQ(copy.sqlerrml, 0);
    EXPECT_EQ(state(copy), "00000");
    // A further clear on an empty queue keeps success, and the queue has been removed from the
    // count.
    tpe_sqlc_clear(&copy);
    EXPECT_EQ(copy.sqlcode, 0);
    EXPECT_EQ(esql::pendingMessageQueues(), before);

    // Unpopped messages go when the SQLCA serves the next call ...
    EXPECT_LT(tpe_sqlexecute(c.tm, c.db, cur, in, &c.ca), 0);
    EXPECT_EQ(esql::pendingMessageQueues(), before + 1);
    // Using the SQLCA for any next call, here a successful close, drops the unpopped messages.
    EXPECT_EQ(tpe_sqlclose(c.tm, c.db, cur, &c.ca), 0);
    EXPECT_EQ(esql::pendingMessageQueues(), before);
    // ... when the connection fails again, whatever SQLCA it uses ...
    ESQL_SQLCA other;
    // Two failures on one connection: the second, through a different SQLCA, replaces the first
    // one's queue, so the count rises by one only.
    EXPECT_LT(tpe_sqlexecute(c.tm, c.db, cur, in, &c.ca), 0);
    EXPECT_LT(tpe_sqlexecute(c.tm, c.db, cur, in, &other), 0);
    EXPECT_EQ(esql::pendingMessageQueues(), before + 1);
    // c.ca's messages went with the second failure, so clearing finds nothing and reports success.
    tpe_sqlc_clear(&c.ca);
    EXPECT_EQ(c.ca.sqlcode, 0);   // its messages were dropped
    // ... and when it disconnects.
    EXPECT_EQ(tpe_sql_disconnect(ESQL_DISCONNECT_NAMED, c.name().c_str(), &c.ca), 0);
    c.db = nullptr;
    EXPECT_EQ(esql::pendingMessageQueues(), before);
    // The queue other would have popped is gone, so other clears to success.
    tpe_sqlc_clear(&other);
    EXPECT_EQ(other.sqlcode, 0);
    PRO_SQLDA_Deallocate(in);
}

TEST_F(Esql92Errors, SqldaAttributesOutOfRange) {
    // An output SQLDA with two columns; column numbers are 1-based, so 1 and 2 are the only valid
    // ones.
    PRO_SQLDA* da = PRO_SQLDA_Allocate(2, ESQL_SQLDA_OUTPUT);
    ASSERT_NE(da, nullptr);
    // A kind other than input or output is refused with a null result, not a crash.
    EXPECT_EQ(PRO_SQLDA_Allocate(2, 5), nullptr);
    ESQL_SQLCA& ca = c.ca;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int16_t i16 = 0;
    void* p = nullptr;
    const char* name = nullptr;
    // The lambda checks three things: the SQLSTATE, that rc is negative exactly when the state is
    // not 00000, and that rc equals sqlcode. __LINE__ names the failing call in the output.
    auto expect = [&](int rc, const char* st, int line) {
        EXPECT_EQ(state(ca), st) << "line " << line;
        EXPECT_EQ(rc < 0, std::string(st) != "00000") << "line " << line;
        EXPECT_EQ(rc, ca.sqlcode) << "line " << line;
    };
    // Column 0 and column 3 both lie outside 1..2, and both are 07009 whether read or set.
    expect(PRO_SQLDA_Get_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, 0, &i32, &ca), "07009", __LINE__);
    expect(PRO_SQLDA_Get_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, 3, &i32, &ca), "07009", __LINE__);
    expect(PRO_SQLDA_Set_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, 3, 4, &ca), "07009", __LINE__);
    // An unknown attribute number is HY024, as are known attributes reached through the wrong
    // typed accessor or direction in the calls below.
    expect(PRO_SQLDA_Get_Col_Attribute_dh_i32_t(da, 99, 1, &i32, &ca), "HY024", __LINE__);
    // ESQL_COL_LENGTH is used elsewhere through the u32 accessors; read through the i32 accessor
    // it is refused.
    expect(PRO_SQLDA_Get_Col_Attribute_dh_i32_t(da, ESQL_COL_LENGTH, 1, &i32, &ca), "HY024", __LINE__);
    expect(PRO_SQLDA_Get_Col_Attribute_void_p(da, ESQL_COL_INDICATOR, 1, &p, &ca), "HY024", __LINE__);
    expect(PRO_SQLDA_Set_Col_Attribute_dh_i16_t(da, ESQL_COL_NULLABLE, 1, 0, &ca), "HY024", __LINE__);
    expect(PRO_SQLDA_Set_DA_Attribute_dh_u32_t(da, ESQL_DA_ALLOCATED, 9, &ca), "HY024", __LINE__);
    // A count of 3 exceeds the two columns allocated, so it is a column-index failure rather than
    // a bad attribute.
    expect(PRO_SQLDA_Set_DA_Attribute_dh_u32_t(da, ESQL_DA_COUNT, 3, &ca), "07009", __LINE__);
    expect(PRO_SQLDA_Get_DA_Attribute_dh_u32_t(da, 42, &u32, &ca), "HY024", __LINE__);
    // A null output pointer and a null SQLDA are both HY009.
    expect(PRO_SQLDA_Get_DA_Attribute_dh_u32_t(da, ESQL_DA_KIND, nullptr, &ca), "HY009", __LINE__);
    expect(PRO_SQLDA_Get_Col_Attribute_dh_i16_t(nullptr, ESQL_COL_SCALE, 1, &i16, &ca), "HY009", __LINE__);
    // The name of a column never described reads as an empty string, and the read succeeds.
    expect(PRO_SQLDA_Get_Col_Attribute_char_p(da, ESQL_COL_NAME, 2, &name, &ca), "00000", __LINE__);
    expect(PRO_SQLDA_Get_DA_Attribute_dh_u32_t(da, ESQL_DA_KIND, &u32, &ca), "00000", __LINE__);
    EXPECT_EQ(u32, static_cast<uint32_t>(ESQL_SQLDA_OUTPUT));
    EXPECT_STREQ(name, "");
    // Calls work without an SQLCA and answer the code.
    EXPECT_EQ(PRO_SQLDA_Get_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, 9, &i32, nullptr), ESQL_ERR_COLUMN_INDEX);
    PRO_SQLDA_Deallocate(da);
    // Deallocating a null SQLDA is accepted.
    PRO_SQLDA_Deallocate(nullptr);
}

TEST_F(Esql92Errors, BadCursorsAndBindingsAreRefused) {
    ESQL_CURHDL cur;
    ASSERT_EQ(c.prepare("SELECT id, v FROM t", cur), 0);
    PRO_SQLDA* da = c.describe(cur);
    // cols holds the buffers c.bind attached to da's columns; they are reused when the bindings
    // are repaired below.
    auto cols = c.bind(da, 4);
    // Handles that are not this connection's cursor.
    Conn other(f.target(), "errors-bad-cursor-other");
    ESQL_CURHDL foreign;
    ASSERT_EQ(other.prepare("SELECT 1", foreign), 0);
    ESQL_CURHDL garbage = reinterpret_cast<ESQL_CURHDL>(static_cast<uintptr_t>(0xDEADBEEF));
    // Another connection's cursor, a made-up value and null are all refused in the same way, with
    // 34000.
    for (ESQL_CURHDL h : {foreign, garbage, static_cast<ESQL_CURHDL>(nullptr)}) {
        EXPECT_EQ(tpe_sqlopen(c.tm, c.db, h, nullptr, &c.ca), ESQL_ERR_CURSOR_HANDLE);
        EXPECT_EQ(state(c.ca), "34000");
    }
    EXPECT_EQ(tpe_set_cursorname(garbage, "x", &c.ca), ESQL_ERR_CURSOR_HANDLE);
    EXPECT_EQ(tpe_set_cursorname(cur, nullptr, &c.ca), ESQL_ERR_NULL_ARGUMENT);
    // The other connection's tm paired with c's db is refused as no connection.
    EXPECT_EQ(tpe_sqlopen(other.tm, c.db, cur, nullptr, &c.ca), ESQL_ERR_NO_CONNECTION);   // mixed handles
    // A fetch needs an output SQLDA to write to.
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, nullptr, &c.ca), ESQL_ERR_NULL_ARGUMENT);
    PRO_SQLDA* in = PRO_SQLDA_Allocate(1, ESQL_SQLDA_INPUT);
    // SQLDA kinds must match the call: an input SQLDA cannot be fetched into, and an output SQLDA
    // cannot supply open's parameters.
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, in, &c.ca), ESQL_ERR_SQLDA_KIND);
    EXPECT_EQ(tpe_sqlopen(c.tm, c.db, cur, da, &c.ca), ESQL_ERR_SQLDA_KIND);

    // Output bindings the column's type cannot use.
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0);
    // Column 1 is an INTEGER; a 3-byte element is too short for it.
    PRO_SQLDA_Set_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, 1, 3, &c.ca);
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), ESQL_ERR_BINDING);
    // Column 1 gets back its 4-byte length, so the next failure comes from column 2 alone.
    PRO_SQLDA_Set_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, 1, 4, &c.ca);
    // A null data pointer for column 2 is a binding failure with state HY090.
    PRO_SQLDA_Set_Col_Attribute_void_p(da, ESQL_COL_DATA, 2, nullptr, &c.ca);
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), ESQL_ERR_BINDING);
    EXPECT_EQ(state(c.ca), "HY090");
    // Column 2's own buffer goes back before its type changes, so the date conversion is the only
    // failure left.
    PRO_SQLDA_Set_Col_Attribute_void_p(da, ESQL_COL_DATA, 2, cols[1].data.data(), &c.ca);
    PRO_SQLDA_Set_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, 2, ESQL_DATE, &c.ca);
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), ESQL_ERR_BAD_DATETIME);   // 'one' is no date
    EXPECT_EQ(state(c.ca), "22007");
    // The close succeeds even after failed fetches.
    EXPECT_EQ(tpe_sqlclose(c.tm, c.db, cur, &c.ca), 0);

    // Input bindings the server cannot read.
    ASSERT_EQ(c.prepare("SELECT count(*) FROM t WHERE id > ?", cur), 0);
    // Each case binds the single parameter with a type, an element length and raw bytes, and
    // expects the SQLSTATE that open reports.
    struct Case {
        int32_t type;
        uint32_t length;
        std::string bytes;
        const char* state;
    } cases[] = {
        {ESQL_INTEGER, 3, "abc", "HY090"},
        {ESQL_DATE, 4, std::string("\xDC\x07\x0D\x01", 4), "22007"},   // month 13
        {ESQL_TIME, 6, std::string("\x18\x00\x00\x00\x00\x00", 6), "22007"},   // hour 24
        {ESQL_VARBINARY, 8, std::string("\x09\x00\x00\x00", 4), "HY090"},   // count beyond the element
        {ESQL_NUMERIC, 30, std::string("\x00\x05\x00\x02\xFA", 5), "22018"},   // digit 15
        {77, 4, "abcd", "HY090"},
        {ESQL_INTEGER, 4, std::string("\x01\x00\x00\x00", 4), "00000"},
    };
    for (const Case& k : cases) {
        // The buffer is as long as the declared element and zero-filled; at most length bytes are
        // copied, so a shorter bytes string leaves zeros after it.
        std::vector<char> buf(k.length, 0);
        std::memcpy(buf.data(), k.bytes.data(), std::min<size_t>(k.bytes.size(), k.length));
        // A null SQLCA is passed because these setters are expected to succeed here.
        PRO_SQLDA_Set_Col_Attribute_dh_i32_t(in, ESQL_COL_TYPE, 1, k.type, nullptr);
        PRO_SQLDA_Set_Col_Attribute_dh_u32_t(in, ESQL_COL_LENGTH, 1, k.length, nullptr);
        PRO_SQLDA_Set_Col_Attribute_void_p(in, ESQL_COL_DATA, 1, buf.data(), nullptr);
        int rc = tpe_sqlopen(c.tm, c.db, cur, in, &c.ca);
        EXPECT_EQ(state(c.ca), k.state) << k.type << ": " << message(c.ca);
        EXPECT_EQ(rc < 0, std::string(k.state) != "00000") << k.type;
        // The close comes after each case so the next open starts on a closed cursor; its result
        // is not checked because a failed open may have left nothing open.
        tpe_sqlclose(c.tm, c.db, cur, &c.ca);
    }
    PRO_SQLDA_Deallocate(in);
    PRO_SQLDA_Deallocate(da);

    // Out of order.
    unsigned char id[16] = {0xEE};
    // set_cursor only records the statement, so describe, open and fetch are out of sequence with
    // HY010 until it is prepared.
    ASSERT_EQ(tpe_set_cursor(c.tm, c.db, &cur, id, ESQL_CURSOR_DYNAMIC, "SELECT 1", &c.ca), 0);
    PRO_SQLDA* out = PRO_SQLDA_Allocate(1, ESQL_SQLDA_OUTPUT);
    EXPECT_EQ(tpe_sqldescribe(c.tm, c.db, cur, out, &c.ca), ESQL_ERR_SEQUENCE);
    EXPECT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), ESQL_ERR_SEQUENCE);
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, out, &c.ca), ESQL_ERR_SEQUENCE);
    EXPECT_EQ(state(c.ca), "HY010");
    // Kind 2 is refused, while kind 1 is accepted below.
    EXPECT_EQ(tpe_set_cursor(c.tm, c.db, &cur, id, 2, "SELECT 1", &c.ca), ESQL_ERR_GENERAL);
    EXPECT_EQ(tpe_set_cursor(c.tm, c.db, &cur, nullptr, 1, "SELECT 1", &c.ca), ESQL_ERR_NULL_ARGUMENT);
    EXPECT_EQ(tpe_set_cursor(c.tm, c.db, &cur, id, 1, nullptr, &c.ca), ESQL_ERR_NULL_ARGUMENT);
    // A failed prepare leaves the cursor unprepared.
    ASSERT_EQ(tpe_set_cursor(c.tm, c.db, &cur, id, 1, "SELECT FROM WHERE", &c.ca), 0);
    EXPECT_EQ(tpe_sqlprepare(c.tm, c.db, cur, &c.ca), -30001);
    // After the failed prepare the cursor counts as unprepared, so execute is out of sequence.
    EXPECT_EQ(tpe_sqlexecute(c.tm, c.db, cur, nullptr, &c.ca), ESQL_ERR_SEQUENCE);
    PRO_SQLDA_Deallocate(out);
}

TEST_F(Esql92Errors, CursorsNeverClosedGoWithTheirConnection) {
    // Open cursors with rows still to come, on a connection that then disconnects;
    // LeakSanitizer checks that nothing of them is left.
    Conn other(f.target(), "errors-never-closed");
    std::vector<PRO_SQLDA*> areas;
    ESQL_CURHDL cur = nullptr;
    // Three cursors are prepared and opened; cur keeps only the last handle. UNION ALL yields two
    // rows per cursor, so rows remain unread when the connection goes.
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(other.prepare("SELECT id, v FROM t UNION ALL SELECT 2, 'x'", cur), 0);
        areas.push_back(other.describe(cur));
        ASSERT_EQ(tpe_sqlopen(other.tm, other.db, cur, nullptr, &other.ca), 0);
    }
    // The uncommitted insert leaves an open transaction when the connection disconnects.
    ASSERT_EQ(other.exec("INSERT INTO t VALUES (9, 'nine')"), 0);   // an open transaction too
    EXPECT_EQ(tpe_sql_disconnect(ESQL_DISCONNECT_NAMED, other.name().c_str(), &other.ca), 0);
    // The last cursor's handle now answers that there is no connection.
    EXPECT_EQ(tpe_sqlfetch(other.tm, other.db, cur, areas[0], &other.ca), ESQL_ERR_NO_CONNECTION);
    other.db = nullptr;
    for (PRO_SQLDA* da : areas)
        PRO_SQLDA_Deallocate(da);
    // c sees only SetUp's row, so other's uncommitted row 9 was rolled back at the disconnect.
    EXPECT_EQ(c.query("SELECT count(*) FROM t"), (Rows{{"1"}}));   // rolled back
}

// Cursors outnumber the statements the connection keeps compiled, so the older cursors must
// recompile when used.
TEST_F(Esql92Errors, ManyCursorsStayUsableAndTheOldestAreForgotten) {
    // More cursors than the connection keeps compiled: each still runs.
    std::vector<ESQL_CURHDL> curs(300);
    // Each cursor gets distinct SQL, so no compiled statement can be shared between them.
    for (size_t k = 0; k < curs.size(); ++k)
        ASSERT_EQ(c.prepare("SELECT " + std::to_string(k) + " FROM t", curs[k]), 0);
    // The first, the middle and the last cursor are checked; the first is the one most likely to
    // have been evicted.
    for (size_t k : {size_t(0), size_t(150), size_t(299)}) {
        PRO_SQLDA* da = c.describe(curs[k]);
        auto cols = c.bind(da, 1);
        ASSERT_EQ(tpe_sqlopen(c.tm, c.db, curs[k], nullptr, &c.ca), 0) << k << message(c.ca);
        // t has one row and one row is bound, so the fetch returns that row and reports NOT_FOUND
        // in the same call. For example, curs[150] runs "SELECT 150 FROM t" and yields 150.
        EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, curs[k], da, &c.ca), ESQL_NOT_FOUND);
        EXPECT_EQ(cols[0].get<int32_t>(0), static_cast<int32_t>(k));
        tpe_sqlclose(c.tm, c.db, curs[k], &c.ca);
        PRO_SQLDA_Deallocate(da);
    }
    // A connection keeps 4096 cursor records: the least recently used go first.
    ESQL_CURHDL last = nullptr;
    // 4096 more records push out the least recently used; curs[1] was never used after its
    // prepare, so it is forgotten, while last is the newest.
    for (int k = 0; k < 4096; ++k)
        ASSERT_EQ(c.prepare("SELECT 1", last), 0);
    EXPECT_EQ(tpe_sqlclose(c.tm, c.db, curs[1], &c.ca), ESQL_ERR_CURSOR_HANDLE);
    EXPECT_EQ(tpe_sqlclose(c.tm, c.db, last, &c.ca), 0);
}

TEST_F(Esql92Errors, CursorsLeftOpenAtTheirEndNeverWearOutTheConnection) {
    // The agent's autocommit query: fetched to its end, committed, and never closed (the end
    // of transaction marked it), then the statement is prepared again under a new identity.
    // The cursors left behind must not crowd out the one just compiled.
    for (int k = 0; k < 1000; ++k) {
        ESQL_CURHDL cur = nullptr;
        ASSERT_EQ(c.prepare("SELECT id FROM t", cur), 0) << k << " " << message(c.ca);
        PRO_SQLDA* da = c.describe(cur);
        // 64 bound rows cover every row t ever holds here, so one fetch reaches the end.
        auto cols = c.bind(da, 64);
        ASSERT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0) << k << " " << message(c.ca);
        ASSERT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), ESQL_NOT_FOUND) << k << " " << message(c.ca);
        PRO_SQLDA_Deallocate(da);
        ASSERT_EQ(c.commit(), 0);
        // Every hundredth round adds a row, with ids 199, 299, and so on up to 1099, so the result
        // changes over the run; the next round's commit makes it permanent.
        if (k % 100 == 99) {
            ASSERT_EQ(c.exec("INSERT INTO t VALUES (" + std::to_string(100 + k) + ", 'x')"), 0) << message(c.ca);
        }
    }
    // An open cursor at its end whose statement was given up still answers that no row is
    // left, and closes.
    ESQL_CURHDL first = nullptr;
    // id < 0 matches nothing, so the cursor is at its end as soon as it opens.
    ASSERT_EQ(c.prepare("SELECT id FROM t WHERE id < 0", first), 0);
    PRO_SQLDA* da = c.describe(first);
    auto cols = c.bind(da, 1);
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, first, nullptr, &c.ca), 0);
    // 200 distinct statements crowd out first's compiled statement while first stays open.
    for (int k = 0; k < 200; ++k) {
        ESQL_CURHDL cur = nullptr;
        ASSERT_EQ(c.prepare("SELECT id + " + std::to_string(k) + " FROM t", cur), 0) << message(c.ca);
    }
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, first, da, &c.ca), ESQL_NOT_FOUND) << message(c.ca);
    EXPECT_EQ(tpe_sqlclose(c.tm, c.db, first, &c.ca), 0);
    PRO_SQLDA_Deallocate(da);
}

TEST_F(Esql92Errors, ACursorWithRowsLeftKeepsItsPlaceWhileOthersComeAndGo) {
    // Three rows exist now, so a one-row fetch leaves rows unread.
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (2, 'two'), (3, 'three')"), 0);
    ESQL_CURHDL open = nullptr;
    ASSERT_EQ(c.prepare("SELECT id FROM t ORDER BY id", open), 0);
    PRO_SQLDA* da = c.describe(open);
    auto cols = c.bind(da, 1);
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, open, nullptr, &c.ca), 0);
    // The first fetch returns id 1 and leaves the cursor mid-result.
    ASSERT_EQ(tpe_sqlfetch(c.tm, c.db, open, da, &c.ca), 0);
    // More set-ups than the connection keeps records: the closed ones go, the open one stays.
    for (int k = 0; k < 5000; ++k) {
        ESQL_CURHDL cur = nullptr;
        ASSERT_EQ(c.prepare("SELECT 1", cur), 0) << k;
    }
    // The cursor resumes where it left off: the second fetch yields id 2, not 1 again.
    ASSERT_EQ(tpe_sqlfetch(c.tm, c.db, open, da, &c.ca), 0) << message(c.ca);
    EXPECT_EQ(cols[0].get<int32_t>(0), 2);
    tpe_sqlclose(c.tm, c.db, open, &c.ca);
    PRO_SQLDA_Deallocate(da);
}

}  // namespace

namespace {

// A fetched value that its output element cannot take: the code and the text name the
// value and the type.
TEST(Esql92PutValue, RefusalsNameTheValueAndTheType) {
    // One fetched value, the output element's type, length, precision and scale, and the code and
    // text putValue must report.
    struct Case {
        esql::Value value;
        int32_t type;
        uint32_t length;
        uint32_t precision;
        int16_t scale;
        int32_t code;
        const char* text;
    };
    const char* abc = "abc";
    const char* huge = "99999999999999999999";
    const char* month13 = "2020/13/01";
    const Case cases[] = {
        {esql::Value::real(1e30), ESQL_INTEGER, 4, 0, 0, ESQL_ERR_OUT_OF_RANGE, "1e+30 does not fit INTEGER"},
        {esql::Value::text(abc, 3), ESQL_INTEGER, 4, 0, 0, ESQL_ERR_BAD_NUMBER, "'abc' is not a number"},
        {esql::Value::text(huge, 20), ESQL_BIGINT, 8, 0, 0, ESQL_ERR_OUT_OF_RANGE,
         "'99999999999999999999' does not fit BIGINT"},
        {esql::Value::integer(300), ESQL_TINYINT, 1, 0, 0, ESQL_ERR_OUT_OF_RANGE, "300 does not fit TINYINT"},
        {esql::Value::text(abc, 3), ESQL_FLOAT, 8, 0, 0, ESQL_ERR_BAD_NUMBER, "'abc' is not a number"},
        {esql::Value::real(1e300), ESQL_REAL, 4, 0, 0, ESQL_ERR_OUT_OF_RANGE, "1e+300 does not fit REAL"},
        {esql::Value::text(month13, 10), ESQL_DATE, 4, 0, 0, ESQL_ERR_BAD_DATETIME, "'2020/13/01' is not a valid DATE"},
        {esql::Value::integer(7), ESQL_TIME, 6, 0, 0, ESQL_ERR_BAD_DATETIME, "7 is not a valid TIME"},
        {esql::Value::text(abc, 3), ESQL_NUMERIC, ESQL_NUMERIC_SIZE, 5, 2, ESQL_ERR_BAD_NUMBER, "'abc' is not a number"},
        {esql::Value::integer(123456), ESQL_NUMERIC, ESQL_NUMERIC_SIZE, 5, 2, ESQL_ERR_OUT_OF_RANGE,
         "value does not fit NUMERIC(5,2)"},
    };
    // The element is 64 zeroed bytes, enough for every type listed; the OutColumn fields go in the
    // order type, precision, scale, length, element, indicator.
    for (const Case& c : cases) {
        char element[64] = {};
        int32_t ind = 0;
        const esql::OutColumn out{c.type, c.precision, c.scale, c.length, element, &ind};
        esql::Outcome o;
        bool truncated = false;
        // putValue returns false and leaves exactly one message. For example, integer 300 into a
        // 1-byte TINYINT gives ESQL_ERR_OUT_OF_RANGE and "300 does not fit TINYINT".
        EXPECT_FALSE(esql::putValue(c.value, out, 0, truncated, o)) << c.text;
        ASSERT_EQ(o.messages.size(), 1u) << c.text;
        EXPECT_EQ(o.code, c.code) << c.text;
        EXPECT_EQ(o.messages[0].text, c.text);
    }
}

}  // namespace

namespace {

// The fetch's lanes write exactly what putValue writes for their pairs, cut text and
// indicators included; a value outside a lane's pair is left to putValue untouched.
TEST(Esql92PutValue, LanesWriteWhatPutValueWrites) {
    // laned states whether putByLane accepts the value; valueType defaults to 0 and is set only
    // for the cases bound as text.
    struct Case {
        esql::Value value;
        int32_t type;
        uint32_t length;
        bool laned;
        int32_t valueType = 0;
    };
    const char* hello = "h\xC3\xA9llo";
    const char* date = "2024/02/29";
    const char* badDate = "2023/02/29";
    const char* dashed = " 2024-02-29 ";
    const char* seven = "7";
    const char* common = "1999/12/28";
    const char* yearZero = "0000/01/05";
    const Case cases[] = {
        {esql::Value::integer(INT32_MIN), ESQL_INTEGER, 4, true},
        {esql::Value::integer(int64_t{INT32_MAX} + 1), ESQL_INTEGER, 4, false},
        {esql::Value::integer(-32768), ESQL_SMALLINT, 2, true},
        {esql::Value::integer(INT64_MIN), ESQL_BIGINT, 8, true},
        {esql::Value::text(seven, 1), ESQL_INTEGER, 4, false},
        {esql::Value::real(-0.25), ESQL_FLOAT, 8, true},
        {esql::Value::integer(3), ESQL_FLOAT, 8, false},
        {esql::Value::text(hello, 6), ESQL_VARCHAR, 7, true},
        {esql::Value::text(hello, 6), ESQL_VARCHAR, 6, true},
        {esql::Value::text(hello, 6), ESQL_VARCHAR, 3, true},
        {esql::Value::text(hello, 0), ESQL_VARCHAR, 1, true},
        {esql::Value::integer(42), ESQL_VARCHAR, 8, false},
        {esql::Value::null(), ESQL_VARCHAR, 8, false},
        {esql::Value::text(common, 10), ESQL_DATE, 4, true},
        {esql::Value::text(date, 10), ESQL_DATE, 4, true},
        {esql::Value::text(yearZero, 10), ESQL_DATE, 4, false},
        {esql::Value::text(dashed, 12), ESQL_DATE, 4, true},
        {esql::Value::text(badDate, 10), ESQL_DATE, 4, false},
        {esql::Value::integer(7), ESQL_DATE, 4, false},
        // A BIGINT bound as text: integers in an element that holds every BIGINT.
        {esql::Value::integer(INT64_MIN), ESQL_VARCHAR, 21, true, ESQL_BIGINT},
        {esql::Value::integer(0), ESQL_VARCHAR, 21, true, ESQL_BIGINT},
        {esql::Value::integer(42), ESQL_VARCHAR, 8, false, ESQL_BIGINT},
        {esql::Value::text(seven, 1), ESQL_VARCHAR, 21, false, ESQL_BIGINT},
        {esql::Value::real(2.5), ESQL_VARCHAR, 21, false, ESQL_BIGINT},
    };
    for (const Case& c : cases) {
        // The trace names type, length and rendered value, so a failing case is identifiable
        // without an index.
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", length " << c.length << ", value "
                                        << esql::renderValue(c.value));
        // Both buffers, longer than any element here, start filled with 0x5A, so bytes past the
        // element must also match and a refused lane shows that it wrote nothing.
        char byLane[24], byPut[24];
        std::memset(byLane, 0x5A, sizeof byLane);
        std::memset(byPut, 0x5A, sizeof byPut);
        // The indicator sentinel 99 shows whether either path wrote an indicator at all.
        int32_t laneInd = 99, putInd = 99;
        bool laneCut = false, putCut = false;
        // Both columns are built identically, with precision length - 1, and differ only in the
        // buffer and the indicator they write.
        const esql::OutColumn lane{c.type, c.length - 1, 0, c.length, byLane, &laneInd, c.valueType};
        const esql::OutColumn put{c.type, c.length - 1, 0, c.length, byPut, &putInd, c.valueType};
        // Every case's column has a lane; the question is only whether that lane takes the value.
        const esql::PutLane l = esql::putLaneFor(lane);
        ASSERT_NE(l, esql::PutLane::None);
        ASSERT_EQ(esql::putByLane(l, c.value, lane, 0, laneCut), c.laned);
        // A refused value must leave the element and the indicator untouched, so putValue can take
        // it over unchanged.
        if (!c.laned) {
            EXPECT_EQ(laneInd, 99);
            EXPECT_EQ(byLane[0], 0x5A);
            continue;
        }
        esql::Outcome o;
        // Any value a lane accepts, putValue must accept too; the full buffers, the indicators and
        // the truncation flags must then be identical, as with "h\xC3\xA9llo" into VARCHAR
        // elements of 7, 6 and 3 bytes.
        ASSERT_TRUE(esql::putValue(c.value, put, 0, putCut, o));
        EXPECT_EQ(0, std::memcmp(byLane, byPut, sizeof byLane));
        EXPECT_EQ(laneInd, putInd);
        EXPECT_EQ(laneCut, putCut);
    }
}

}  // namespace
