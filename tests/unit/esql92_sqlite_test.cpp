// The SQLite back-end of the ESQL-92 client stand-in through its C API: connections and the
// current connection, implicit transactions, prepare and describe, block fetch, execute
// counts, and every server type in both directions.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "tests/unit/esql92_fixture.h"

namespace {

using namespace esqltest;

// An input SQLDA with typed parameter columns and rows.
class Params {
public:
    // The indicator table is sized cols by rows and starts at 0, so every row is non-NULL until
    // null() or length() changes it; ESQL_DA_ROWS tells an execution how many parameter rows to
    // read from each column.
    Params(uint32_t cols, uint32_t rows) : rows_(rows), bufs_(cols), inds_(cols, std::vector<int32_t>(rows, 0)) {
        // The SQLDA is owned by this object and freed in the destructor, so a Params must outlive
        // every tpe_sqlexecute or tpe_sqlopen that reads its da.
        da = PRO_SQLDA_Allocate(cols, ESQL_SQLDA_INPUT);
        PRO_SQLDA_Set_DA_Attribute_dh_u32_t(da, ESQL_DA_ROWS, rows, nullptr);
    }
    ~Params() { PRO_SQLDA_Deallocate(da); }

    // Elements of `len` bytes from raw bytes, one string per row ("" with null=true: NULL).
    void raw(uint32_t col, int32_t type, uint32_t len, const std::vector<std::string>& values) {
        std::vector<char>& b = bufs_[col - 1];
        // assign may reallocate the buffer, so the data address is set again below on every call.
        // Calling raw again on a column therefore rebinds it completely, except for its
        // indicators.
        b.assign(static_cast<size_t>(len) * rows_, 0);
        for (size_t r = 0; r < values.size() && r < rows_; ++r)
            std::memcpy(b.data() + r * len, values[r].data(), std::min<size_t>(values[r].size(), len));
        PRO_SQLDA_Set_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, col, type, nullptr);
        PRO_SQLDA_Set_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, col, len, nullptr);
        PRO_SQLDA_Set_Col_Attribute_void_p(da, ESQL_COL_DATA, col, b.data(), nullptr);
        // Each indicator vector keeps its size from construction and is never reallocated, so
        // later null() and length() calls show through this pointer without setting it again.
        // Calling raw again does not reset them, so a NULL set earlier stays NULL.
        PRO_SQLDA_Set_Col_Attribute_dh_i32_t_p(da, ESQL_COL_INDICATOR, col, inds_[col - 1].data(), nullptr);
    }
    // VARCHAR elements of len bytes, 64 by default. A value exactly len bytes long fills its
    // element with no terminating zero byte.
    void text(uint32_t col, const std::vector<std::string>& values, uint32_t len = 64) {
        raw(col, ESQL_VARCHAR, len, values);
    }
    // Copies the object bytes of each T into a string of sizeof(T) bytes and uses sizeof(T) as the
    // element length, so the element holds the host's own representation of T.
    template <typename T>
    void value(uint32_t col, int32_t type, const std::vector<T>& values) {
        std::vector<std::string> bytes;
        for (const T& v : values)
            bytes.emplace_back(reinterpret_cast<const char*>(&v), sizeof v);
        raw(col, type, sizeof(T), bytes);
    }
    // Marks one row NULL with indicator -1; the row is 0-based while the column is 1-based.
    void null(uint32_t col, uint32_t row) { inds_[col - 1][row] = -1; }
    // A text's byte length given in its indicator, as a client sends counted text.
    void length(uint32_t col, uint32_t row, int32_t n) { inds_[col - 1][row] = n; }

    // Left public so tests can hand it to tpe_sqlexecute and tpe_sqlopen, and change column
    // attributes on it directly.
    PRO_SQLDA* da;

private:
    uint32_t rows_;
    std::vector<std::vector<char>> bufs_;
    std::vector<std::vector<int32_t>> inds_;
};

// Builds a binary parameter element: a 4-byte int32 length in host byte order, then the bytes
// themselves. Two bytes of data give a 6-byte string with n = 2 in front.
std::string binaryElement(const std::string& bytes) {
    int32_t n = static_cast<int32_t>(bytes.size());
    return std::string(reinterpret_cast<const char*>(&n), 4) + bytes;
}

// Only reports whether stat succeeds; a missing file and a path that cannot be reached both read
// as false.
bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------------------

TEST(Esql92Connect, BadTargetsAndArgumentsAreRefused) {
    TempDb f;
    // Each target differs from the progress:T:::path shape the other tests connect with: an empty
    // target, an empty path, another prefix, another second field, too few fields, and a path in a
    // folder that does not exist.
    const char* targets[] = {"", "progress:T:h:s:", "oracle:T:h:s:x.db", "progress:X:h:s:x.db", "progress:T:h",
                             "progress:T:h:s:/nonexistent-dir/x.db"};
    for (const char* target : targets) {
        ESQL_SQLCA ca;
        // Every bad target must fail with a negative code, SQLSTATE 08001 and a message of nonzero
        // length.
        EXPECT_LT(tpe_sqlconnect(target, "bad-target", nullptr, nullptr, nullptr, &ca), 0) << target;
        EXPECT_EQ(state(ca), "08001") << target;
        EXPECT_GT(ca.sqlerrml, 0);
    }
    ESQL_SQLCA ca;
    // A null connection name and a null target are argument errors (HY009), not connect errors.
    // Switching to a name that was never connected gives 08003.
    EXPECT_EQ(tpe_sqlconnect(f.target().c_str(), nullptr, nullptr, nullptr, nullptr, &ca), ESQL_ERR_NULL_ARGUMENT);
    EXPECT_EQ(state(ca), "HY009");
    EXPECT_EQ(tpe_sqlconnect(nullptr, "no-target", nullptr, nullptr, nullptr, &ca), ESQL_ERR_NULL_ARGUMENT);
    EXPECT_EQ(tpe_sql_setconnection("bad-target", &ca), ESQL_ERR_NO_CONNECTION);
    EXPECT_EQ(state(ca), "08003");

    // A file that is not a database.
    { std::ofstream(f.path()) << "this is not a database file, it is plain text and long enough to tell\n"; }
    // The file exists but is not a database; it is refused with the same 08001 as a bad target.
    EXPECT_LT(tpe_sqlconnect(f.target().c_str(), "not-a-db", nullptr, nullptr, nullptr, &ca), 0);
    EXPECT_EQ(state(ca), "08001");
}

// A database that cannot be used is refused with its path and the system's reason, and a
// connect never leaves a file behind: only tpe_create_database makes one.
TEST(Esql92Connect, UnusableDatabaseIsRefusedWithItsPathAndReason) {
    TempDb f;
    const std::string dir = f.path() + ".d";
    // All cases live in this private folder, so the rmdir at the end can show that no failed
    // connect left a file in it.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string locked = dir + "/locked.db";
    // The database is made first and its mode set to 0 afterwards, so it exists but cannot be
    // opened by a user other than root.
    ASSERT_EQ(tpe_create_database(("progress:T:::" + locked).c_str(), nullptr), 0);
    ::chmod(locked.c_str(), 0);
    struct Case {
        std::string path;
        std::string says;
    };
    // Each expected text is checked only as the start of the message, so text after it, such as
    // the rest of the missing-database hint, is not compared.
    std::vector<Case> cases = {
        {dir, "cannot open database " + dir + ": Is a directory"},
        {dir + "/no/x.db", "cannot open database " + dir + "/no/x.db: the folder " + dir + "/no does not exist"},
        {dir + "/missing.db", "database " + dir + "/missing.db does not exist (connect with CREATEDATABASE=1"},
    };
    if (::geteuid() != 0)   // root reads and writes whatever the mode says
        cases.push_back({locked, "cannot open database " + locked + ": Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ESQL_SQLCA ca;
        // Each unusable path gives exactly ESQL_ERR_CONNECT, not just any negative code.
        EXPECT_EQ(tpe_sqlconnect(("progress:T:::" + c.path).c_str(), "unusable", nullptr, nullptr, nullptr, &ca),
                  ESQL_ERR_CONNECT);
        EXPECT_EQ(state(ca), "08001");
        // rfind with position 0 can match only at the start, so this tests that the message begins
        // with the expected text.
        EXPECT_EQ(message(ca).rfind(c.says, 0), 0u) << message(ca);
    }
    // The connect without CREATEDATABASE did not make the missing file.
    EXPECT_FALSE(fileExists(dir + "/missing.db"));
    // The same name was used for every failed connect without ESQL_ERR_NAME_IN_USE, and it is
    // still not a connection.
    EXPECT_EQ(tpe_sql_setconnection("unusable", nullptr), ESQL_ERR_NO_CONNECTION);

    // A relative name is read from the working directory, and said as the full path.
    char* cwd = ::getcwd(nullptr, 0);
    // The working directory belongs to the whole process, so it is changed back before the message
    // is checked.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    ESQL_SQLCA ca;
    EXPECT_EQ(tpe_sqlconnect("progress:T:::sales", "unusable", nullptr, nullptr, nullptr, &ca), ESQL_ERR_CONNECT);
    EXPECT_EQ(::chdir(cwd), 0);
    // getcwd with a null buffer allocates the path with malloc, so it is released with free.
    std::free(cwd);
    // Searched anywhere in the message, not as a prefix: the relative name sales must appear as
    // dir plus /sales.
    EXPECT_NE(message(ca).find(dir + "/sales does not exist"), std::string::npos) << message(ca);
    EXPECT_FALSE(fileExists(dir + "/sales"));

    ::unlink(locked.c_str());
    // rmdir succeeds only on an empty folder, so this also shows that neither missing.db nor sales
    // was left behind.
    EXPECT_EQ(::rmdir(dir.c_str()), 0);
}

// tpe_create_database makes a new database and leaves one that is there as it is.
TEST(Esql92Connect, CreateDatabaseMakesOnlyWhatIsMissing) {
    TempDb f;
    const std::string target = f.target();
    // The file does not exist yet, so this call makes it.
    ASSERT_EQ(tpe_create_database(target.c_str(), nullptr), 0);
    {
        // a lives only in this block, so the table is committed and a is out of scope before the
        // second tpe_create_database.
        Conn a(target, "create-a");
        ASSERT_EQ(a.rc, 0) << message(a.ca);
        ASSERT_EQ(a.exec("create table kept (n integer)"), 0) << message(a.ca);
        ASSERT_EQ(a.commit(), 0) << message(a.ca);
    }
    // A second call on an existing file returns 0. The prepare of the table a made shows the
    // contents were kept.
    ASSERT_EQ(tpe_create_database(target.c_str(), nullptr), 0);   // there already: kept
    Conn b(target, "create-b");
    ASSERT_EQ(b.rc, 0) << message(b.ca);
    ESQL_CURHDL cur = nullptr;
    EXPECT_EQ(b.prepare("select n from kept", cur), 0) << message(b.ca);

    ESQL_SQLCA ca;
    // The parent folder ending in .none is never made, so creation fails and names that folder.
    const std::string nowhere = "progress:T:::" + f.path() + ".none/x.db";
    EXPECT_EQ(tpe_create_database(nowhere.c_str(), &ca), ESQL_ERR_CONNECT);
    EXPECT_EQ(message(ca), "cannot create database " + f.path() + ".none/x.db: the folder " + f.path() +
                               ".none does not exist");
    // An empty path after the last colon cannot be created either.
    EXPECT_EQ(tpe_create_database("progress:T:::", &ca), ESQL_ERR_CONNECT);
}

TEST(Esql92Connect, NamesCurrentConnectionAndLevels) {
    TempDb f1, f2;
    // TempDb does not make the file itself, so its existence afterwards comes from the connect.
    ASSERT_FALSE(fileExists(f1.path()));
    Conn a(f1.target(), "names-a");
    ASSERT_EQ(a.rc, 0) << message(a.ca);
    EXPECT_TRUE(fileExists(f1.path()));   // a missing file is created
    // Each successful connect becomes the current connection.
    EXPECT_EQ(tpe_get_curdbhdl(), a.db);
    Conn b(f2.target(), "names-b");
    ASSERT_EQ(b.rc, 0) << message(b.ca);
    EXPECT_EQ(tpe_get_curdbhdl(), b.db);
    EXPECT_NE(a.db, b.db);

    ESQL_SQLCA ca;
    // The name names-a is already taken, even though the target is another file.
    EXPECT_EQ(tpe_sqlconnect(f2.target().c_str(), "names-a", nullptr, nullptr, nullptr, &ca), ESQL_ERR_NAME_IN_USE);
    EXPECT_EQ(state(ca), "08002");
    EXPECT_EQ(tpe_get_curdbhdl(), b.db);   // a failed connect changes nothing

    EXPECT_EQ(tpe_sql_setconnection("names-a", &ca), 0);
    EXPECT_EQ(tpe_get_curdbhdl(), a.db);
    EXPECT_EQ(tpe_get_curtmhdl(), a.tm);
    // A new connection starts at level 1. Level 3 is accepted, 4 is refused, and the refusal
    // leaves 3 in place.
    EXPECT_EQ(tpe_tm_get_level(), 1);
    EXPECT_EQ(tpe_tm_set_level(3, &ca), 0);
    EXPECT_EQ(tpe_tm_set_level(4, &ca), ESQL_ERR_LEVEL);
    EXPECT_EQ(tpe_tm_get_level(), 3);
    EXPECT_EQ(tpe_sql_setconnection("names-b", &ca), 0);
    EXPECT_EQ(tpe_tm_get_level(), 1);   // levels are kept per connection
    // A failed switch keeps b as current, as the next line checks.
    EXPECT_EQ(tpe_sql_setconnection("names-unknown", &ca), ESQL_ERR_NO_CONNECTION);
    EXPECT_EQ(tpe_get_curdbhdl(), b.db);

    // Both work side by side.
    EXPECT_EQ(a.exec("CREATE TABLE ta (x INTEGER)"), 0) << message(a.ca);
    EXPECT_EQ(b.exec("CREATE TABLE tb (x INTEGER)"), 0) << message(b.ca);

    // A named disconnect needs a name that exists and is not null.
    EXPECT_EQ(tpe_sql_disconnect(ESQL_DISCONNECT_NAMED, "names-unknown", &ca), ESQL_ERR_NO_CONNECTION);
    EXPECT_EQ(tpe_sql_disconnect(ESQL_DISCONNECT_NAMED, nullptr, &ca), ESQL_ERR_NULL_ARGUMENT);
    EXPECT_EQ(tpe_sql_setconnection("names-b", &ca), 0);
    // Disconnecting the current connection leaves no current one, and tpe_tm_get_level reports -1
    // when there is none.
    EXPECT_EQ(tpe_sql_disconnect(ESQL_DISCONNECT_CURRENT, nullptr, &ca), 0);
    EXPECT_EQ(tpe_get_curdbhdl(), nullptr);
    EXPECT_EQ(tpe_tm_get_level(), -1);
    // The handles of a closed connection are refused.
    ESQL_CURHDL cur = nullptr;
    EXPECT_EQ(b.prepare("SELECT 1", cur), ESQL_ERR_NO_CONNECTION);
    // A 16-byte cursor identity whose first byte is 1 and the rest zero.
    unsigned char id[16] = {1};
    EXPECT_EQ(tpe_set_cursor(b.tm, b.db, &cur, id, 1, "SELECT 1", &ca), ESQL_ERR_NO_CONNECTION);
    EXPECT_EQ(state(ca), "08003");
    // From here b no longer holds the handle of the closed connection.
    b.db = nullptr;
    // The name is free again.
    Conn again(f2.target(), "names-b");
    EXPECT_EQ(again.rc, 0);
}

TEST(Esql92Transactions, CommitRollbackAndAFailedStatement) {
    TempDb f;
    Conn a(f.target(), "tx-a");
    Conn b(f.target(), "tx-b");
    ASSERT_EQ(a.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(10))"), 0) << message(a.ca);
    ASSERT_EQ(a.commit(), 0);
    // Reads through b and then commits b, so each call starts a fresh read and sees a's latest
    // commit. It returns "?" when the query gives no rows, for example on a failure.
    auto count = [&] {
        Rows r = b.query("SELECT count(*) FROM t");
        b.commit();
        return r.empty() ? std::string("?") : r[0][0];
    };

    ASSERT_EQ(a.exec("INSERT INTO t VALUES (1, 'one')"), 0);
    EXPECT_EQ(count(), "0");   // not committed yet
    ASSERT_EQ(a.rollback(), 0);
    EXPECT_EQ(count(), "0");

    ASSERT_EQ(a.exec("INSERT INTO t VALUES (2, 'two')"), 0);
    EXPECT_EQ(a.exec("INSERT INTO t VALUES (2, 'again')"), -31555) << message(a.ca);   // SQLite's 1555
    EXPECT_EQ(state(a.ca), "23000");
    ASSERT_EQ(a.exec("INSERT INTO t VALUES (3, 'three')"), 0);   // the transaction lives on
    ASSERT_EQ(a.commit(), 0);
    // Only ids 2 and 3 are committed: id 1 was rolled back and the duplicate 2 failed alone.
    EXPECT_EQ(count(), "2");

    // A mark without a transaction is harmless and does not outlive the end.
    EXPECT_EQ(a.rollback(), 0);
    // After the rollback that had nothing to undo, this delete is still committed normally,
    // leaving only id 2.
    ASSERT_EQ(a.exec("DELETE FROM t WHERE id = 3"), 0);
    ASSERT_EQ(a.commit(), 0);
    EXPECT_EQ(count(), "1");

    // A null transaction handle is refused.
    EXPECT_EQ(tpe_tm_end_trans(nullptr, &a.ca), ESQL_ERR_NO_CONNECTION);
    // A database handle passed as a transaction handle is also refused, so the two kinds of handle
    // cannot stand in for each other.
    EXPECT_EQ(tpe_tm_mark_abort(reinterpret_cast<ESQL_TMHDL>(a.db), &a.ca), ESQL_ERR_NO_CONNECTION);
}

TEST(Esql92Transactions, TwoConnectionsShareOneFile) {
    TempDb f;
    Conn a(f.target(), "share-a");
    Conn b(f.target(), "share-b");
    ASSERT_EQ(a.exec("CREATE TABLE t (id INTEGER)"), 0);
    ASSERT_EQ(a.exec("INSERT INTO t VALUES (1), (2), (3)"), 0);
    ASSERT_EQ(a.commit(), 0);

    // b reads with an open cursor while a writes and commits: neither waits.
    ESQL_CURHDL cur;
    ASSERT_EQ(b.prepare("SELECT id FROM t ORDER BY id", cur), 0);
    PRO_SQLDA* da = b.describe(cur);
    // One-row blocks, so each fetch delivers a single id.
    auto cols = b.bind(da, 1);
    ASSERT_EQ(tpe_sqlopen(b.tm, b.db, cur, nullptr, &b.ca), 0);
    ASSERT_EQ(tpe_sqlfetch(b.tm, b.db, cur, da, &b.ca), 0);
    EXPECT_EQ(cols[0].get<int32_t>(0), 1);

    // a can insert and commit while b's cursor is still open on the same file.
    ASSERT_EQ(a.exec("INSERT INTO t VALUES (4)"), 0) << message(a.ca);
    ASSERT_EQ(a.commit(), 0) << message(a.ca);

    // b's cursor keeps its snapshot.
    int64_t rows = 1;
    // With one-row blocks, the fetch of id 2 returns 0 and the fetch of id 3 returns
    // ESQL_NOT_FOUND with sqlrows 1, so rows ends at 3. Id 4, committed in the meantime, is not
    // seen. A negative code ends the loop with sqlcode not equal to ESQL_NOT_FOUND.
    while (tpe_sqlfetch(b.tm, b.db, cur, da, &b.ca) >= 0) {
        rows += b.ca.sqlrows;
        if (b.ca.sqlcode == ESQL_NOT_FOUND)
            break;
    }
    EXPECT_EQ(b.ca.sqlcode, ESQL_NOT_FOUND);
    EXPECT_EQ(rows, 3);
    tpe_sqlclose(b.tm, b.db, cur, &b.ca);
    PRO_SQLDA_Deallocate(da);
    // b's commit ends its snapshot, so the count now includes a's id 4.
    ASSERT_EQ(b.commit(), 0);
    EXPECT_EQ(b.query("SELECT count(*) FROM t"), (Rows{{"4"}}));
}

TEST(Esql92Transactions, OpenCursorsSurviveTheEndOfATransaction) {
    // The agent's autocommit: a statement of the same connection commits while a query still
    // has rows to deliver.
    TempDb f;
    Conn c(f.target(), "tx-open-cursor");
    ASSERT_EQ(c.exec("CREATE TABLE t (id INTEGER)"), 0);
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (1), (2), (3)"), 0);
    ASSERT_EQ(c.commit(), 0);
    ESQL_CURHDL cur;
    ASSERT_EQ(c.prepare("SELECT id FROM t ORDER BY id", cur), 0);
    PRO_SQLDA* da = c.describe(cur);
    auto cols = c.bind(da, 1);
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0);
    ASSERT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), 0);
    // The insert runs on the same connection while the cursor still has ids 2 and 3 to deliver.
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (4)"), 0);
    ASSERT_EQ(c.commit(), 0) << message(c.ca);
    // After the commit the cursor resumes at id 2 instead of failing or starting over.
    ASSERT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), 0) << message(c.ca);
    EXPECT_EQ(cols[0].get<int32_t>(0), 2);
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (5)"), 0);
    // The rollback discards id 5 but not the open cursor.
    ASSERT_EQ(c.rollback(), 0) << message(c.ca);
    // ASSERT_GE because the last row arrives together with ESQL_NOT_FOUND, as sqlrows 1 shows.
    ASSERT_GE(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), 0) << message(c.ca);
    EXPECT_EQ(c.ca.sqlrows, 1);
    EXPECT_EQ(cols[0].get<int32_t>(0), 3);
    tpe_sqlclose(c.tm, c.db, cur, &c.ca);
    PRO_SQLDA_Deallocate(da);
    // Ids 1 to 4 stay; the rolled-back 5 does not.
    EXPECT_EQ(c.query("SELECT count(*) FROM t"), (Rows{{"4"}}));
}

TEST(Esql92Cursor, SetUpAgainAfterTheEndOfATransaction) {
    TempDb f;
    Conn c(f.target(), "setup-again");
    ASSERT_EQ(c.exec("CREATE TABLE t (id INTEGER)"), 0);
    // The identity is 16 bytes, with the first three set to 9 and the rest zero.
    unsigned char id[16] = {9, 9, 9};
    ESQL_CURHDL cur = nullptr, again = nullptr;
    const char* sql = "INSERT INTO t VALUES (7)";
    ASSERT_EQ(tpe_set_cursor(c.tm, c.db, &cur, id, 1, sql, &c.ca), 0);
    ASSERT_EQ(tpe_sqlprepare(c.tm, c.db, cur, &c.ca), 0);
    // The first execution inserts the first row, before the commit.
    ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, nullptr, &c.ca), 0);
    ASSERT_EQ(c.commit(), 0);
    // The agent sets the cursor up again with the same identity; the handle stays.
    ASSERT_EQ(tpe_set_cursor(c.tm, c.db, &again, id, 1, sql, &c.ca), 0);
    EXPECT_EQ(again, cur);
    EXPECT_EQ(tpe_sqlexecute(c.tm, c.db, cur, nullptr, &c.ca), ESQL_ERR_SEQUENCE);   // not prepared yet
    ASSERT_EQ(tpe_sqlprepare(c.tm, c.db, cur, &c.ca), 0);
    ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, nullptr, &c.ca), 0);
    // The second row, so the table now holds 2.
    EXPECT_EQ(c.ca.sqlrows, 1);
    // The same identity with another text is another statement.
    ASSERT_EQ(tpe_set_cursor(c.tm, c.db, &again, id, 1, "SELECT count(*) FROM t", &c.ca), 0);
    // cur still reaches the statement after the identity was set up with new text, and it now
    // prepares the count query.
    ASSERT_EQ(tpe_sqlprepare(c.tm, c.db, cur, &c.ca), 0);
    PRO_SQLDA* da = c.describe(cur);
    auto cols = c.bind(da, 1);
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0);
    // The single row of count(*) comes with ESQL_NOT_FOUND. Its value, 2, is the row from each
    // execution.
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), ESQL_NOT_FOUND);
    EXPECT_EQ(cols[0].get<int32_t>(0), 2);
    PRO_SQLDA_Deallocate(da);
}

// ---------------------------------------------------------------------------------------

const char kAllTypes[] =
    "CREATE TABLE all_types (c CHARACTER(5) NOT NULL, v VARCHAR(20), i INTEGER, s SMALLINT, ti TINYINT,"
    " b BIT, bi BIGINT, r REAL, f FLOAT, dp DOUBLE PRECISION, n NUMERIC(12,3), d DATE, t TIME,"
    " ts TIMESTAMP, bn BINARY(6), vb VARBINARY(40))";

TEST(Esql92Describe, ColumnsOfEveryDeclaredType) {
    TempDb f;
    Conn c(f.target(), "describe-types");
    ASSERT_EQ(c.exec(kAllTypes), 0) << message(c.ca);
    ESQL_CURHDL cur;
    ASSERT_EQ(c.prepare("SELECT * FROM all_types", cur), 0);

    // A one-column SQLDA is too small: the count says how many are needed.
    PRO_SQLDA* small = PRO_SQLDA_Allocate(1, ESQL_SQLDA_OUTPUT);
    // A too-small SQLDA is not an error: describe returns 0 and reports the need through the
    // count.
    ASSERT_EQ(tpe_sqldescribe(c.tm, c.db, cur, small, &c.ca), 0);
    uint32_t count = 0;
    PRO_SQLDA_Get_DA_Attribute_dh_u32_t(small, ESQL_DA_COUNT, &count, &c.ca);
    // The count is stored in a uint32_t but read as signed: -16 is minus the 16 columns of
    // all_types.
    EXPECT_EQ(static_cast<int32_t>(count), -16);
    PRO_SQLDA_Deallocate(small);

    // The fixture's describe supplies an SQLDA big enough for all 16 columns.
    PRO_SQLDA* da = c.describe(cur);
    // The text lengths are four bytes per character plus one (5 × 4 + 1 = 21, 20 × 4 + 1 = 81).
    // NUMERIC is 30, the same length esql92_value_to_text takes for a NUMERIC value. The DATE,
    // TIME and TIMESTAMP precisions 10, 8 and 23 are the lengths of the server forms 2012/03/04,
    // 05:06:07 and 2012/03/04 05:06:07:250. DOUBLE PRECISION is described as FLOAT, and only c,
    // which is NOT NULL, has nullable 0.
    struct Expect {
        const char* name;
        int32_t type;
        uint32_t length, precision;
        int16_t scale, nullable;
    } expect[] = {
        // Text elements hold their characters in UTF-8, up to four bytes each.
        {"c", ESQL_CHARACTER, 21, 5, 0, 0}, {"v", ESQL_VARCHAR, 81, 20, 0, 1}, {"i", ESQL_INTEGER, 4, 10, 0, 1},
        {"s", ESQL_SMALLINT, 2, 5, 0, 1},   {"ti", ESQL_TINYINT, 1, 3, 0, 1}, {"b", ESQL_BIT, 1, 1, 0, 1},
        {"bi", ESQL_BIGINT, 8, 19, 0, 1},   {"r", ESQL_REAL, 4, 7, 0, 1},     {"f", ESQL_FLOAT, 8, 15, 0, 1},
        {"dp", ESQL_FLOAT, 8, 15, 0, 1},    {"n", ESQL_NUMERIC, 30, 12, 3, 1}, {"d", ESQL_DATE, 4, 10, 0, 1},
        {"t", ESQL_TIME, 6, 8, 0, 1},       {"ts", ESQL_TIMESTAMP, 10, 23, 3, 1}, {"bn", ESQL_BINARY, 6, 6, 0, 1},
        {"vb", ESQL_VARBINARY, 40, 40, 0, 1},
    };
    // Columns are numbered from 1 while expect is indexed from 0.
    for (uint32_t k = 1; k <= 16; ++k) {
        const Expect& e = expect[k - 1];
        const char* name = nullptr;
        int32_t type = 0;
        uint32_t length = 0, precision = 0;
        // Starting at -1 means an attribute that a get leaves unwritten cannot pass as 0 or 1.
        int16_t scale = -1, nullable = -1, updatable = -1;
        EXPECT_EQ(PRO_SQLDA_Get_Col_Attribute_char_p(da, ESQL_COL_NAME, k, &name, &c.ca), 0);
        PRO_SQLDA_Get_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, k, &type, &c.ca);
        PRO_SQLDA_Get_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, k, &length, &c.ca);
        PRO_SQLDA_Get_Col_Attribute_dh_u32_t(da, ESQL_COL_PRECISION, k, &precision, &c.ca);
        PRO_SQLDA_Get_Col_Attribute_dh_i16_t(da, ESQL_COL_SCALE, k, &scale, &c.ca);
        PRO_SQLDA_Get_Col_Attribute_dh_i16_t(da, ESQL_COL_NULLABLE, k, &nullable, &c.ca);
        PRO_SQLDA_Get_Col_Attribute_dh_i16_t(da, ESQL_COL_UPDATABLE, k, &updatable, &c.ca);
        EXPECT_STREQ(name, e.name);
        EXPECT_EQ(type, e.type) << e.name;
        EXPECT_EQ(length, e.length) << e.name;
        EXPECT_EQ(precision, e.precision) << e.name;
        EXPECT_EQ(scale, e.scale) << e.name;
        EXPECT_EQ(nullable, e.nullable) << e.name;
        EXPECT_EQ(updatable, 1) << e.name;
    }
    PRO_SQLDA_Deallocate(da);

    // Parameters are described as VARCHAR; a statement without results describes none.
    ASSERT_EQ(c.prepare("UPDATE all_types SET v = ? WHERE i = ? AND s = ?", cur), 0);
    PRO_SQLDA* in = PRO_SQLDA_Allocate(3, ESQL_SQLDA_INPUT);
    // The input describe counts all three markers, and the output describe of the UPDATE reports
    // no columns.
    ASSERT_EQ(tpe_sqldescribe_input(c.tm, c.db, cur, in, &c.ca), 0);
    PRO_SQLDA_Get_DA_Attribute_dh_u32_t(in, ESQL_DA_COUNT, &count, &c.ca);
    EXPECT_EQ(count, 3u);
    int32_t type = 0;
    PRO_SQLDA_Get_Col_Attribute_dh_i32_t(in, ESQL_COL_TYPE, 2, &type, &c.ca);
    EXPECT_EQ(type, ESQL_VARCHAR);
    PRO_SQLDA* out = PRO_SQLDA_Allocate(2, ESQL_SQLDA_OUTPUT);
    ASSERT_EQ(tpe_sqldescribe(c.tm, c.db, cur, out, &c.ca), 0);
    PRO_SQLDA_Get_DA_Attribute_dh_u32_t(out, ESQL_DA_COUNT, &count, &c.ca);
    EXPECT_EQ(count, 0u);
    // The wrong kind of SQLDA is refused.
    EXPECT_EQ(tpe_sqldescribe(c.tm, c.db, cur, in, &c.ca), ESQL_ERR_SQLDA_KIND);
    EXPECT_EQ(tpe_sqldescribe_input(c.tm, c.db, cur, out, &c.ca), ESQL_ERR_SQLDA_KIND);
    EXPECT_EQ(state(c.ca), "HY024");
    // A null SQLDA is an argument error, not a kind error.
    EXPECT_EQ(tpe_sqldescribe(c.tm, c.db, cur, nullptr, &c.ca), ESQL_ERR_NULL_ARGUMENT);
    PRO_SQLDA_Deallocate(in);
    PRO_SQLDA_Deallocate(out);
}

TEST(Esql92Describe, ExpressionsAreTyped) {
    TempDb f;
    Conn c(f.target(), "describe-expr");
    ASSERT_EQ(c.exec(kAllTypes), 0);
    struct Case {
        const char* expr;
        int32_t type;
        uint32_t precision;
        int16_t scale;
        const char* name;
    } cases[] = {
        {"i", ESQL_INTEGER, 10, 0, "i"},
        {"a.v", ESQL_VARCHAR, 20, 0, "v"},
        {"CAST(i AS VARCHAR(8)) AS x", ESQL_VARCHAR, 8, 0, "x"},
        {"CAST(n AS INTEGER) y", ESQL_INTEGER, 10, 0, "y"},
        {"'abc'", ESQL_VARCHAR, 3, 0, ""},
        {"42", ESQL_INTEGER, 10, 0, ""},
        {"12345678901", ESQL_BIGINT, 19, 0, ""},
        {"1.50", ESQL_NUMERIC, 3, 2, ""},
        {"1e3", ESQL_FLOAT, 15, 0, ""},
        {"i + 1", ESQL_INTEGER, 10, 0, ""},
        {"i * bi", ESQL_BIGINT, 19, 0, ""},
        {"n * i", ESQL_NUMERIC, 22, 3, ""},
        {"n + 1.5", ESQL_NUMERIC, 13, 3, ""},
        {"f * i", ESQL_FLOAT, 15, 0, ""},
        {"-s", ESQL_SMALLINT, 5, 0, ""},
        {"count(*)", ESQL_INTEGER, 10, 0, ""},
        {"sum(i)", ESQL_BIGINT, 19, 0, ""},
        {"max(v)", ESQL_VARCHAR, 20, 0, ""},
        {"avg(i)", ESQL_FLOAT, 15, 0, ""},
        {"avg(n)", ESQL_NUMERIC, 19, 10, ""},
        {"12345678901234567890123456789", ESQL_NUMERIC, 29, 0, ""},
        {"-1234567890123456789.0123456789", ESQL_NUMERIC, 29, 10, ""},
        {"DECODE(i, 1, 'one', 2, 'three')", ESQL_VARCHAR, 5, 0, ""},
        {"DECODE(s, 1, 10, 20) AS k", ESQL_INTEGER, 10, 0, "k"},
        {"CASE WHEN i > 0 THEN n ELSE 0 END", ESQL_NUMERIC, 13, 3, ""},
        {"CASE i WHEN 1 THEN d END", ESQL_DATE, 10, 0, ""},
        {"v || c", ESQL_VARCHAR, 25, 0, ""},
        {"ucase(v)", ESQL_VARCHAR, 20, 0, ""},
        {"left(v, 2)", ESQL_VARCHAR, 20, 0, ""},
        {"convert(SQL_CHAR, i)", ESQL_VARCHAR, 11, 0, ""},
        {"convert(SQL_DECIMAL, s)", ESQL_NUMERIC, 5, 0, ""},
        {"convert(SQL_TIMESTAMP, d)", ESQL_TIMESTAMP, 23, 3, ""},
        {"sysdate", ESQL_DATE, 10, 0, ""},
        {"curtime()", ESQL_TIME, 8, 0, ""},
        {"year(d)", ESQL_INTEGER, 10, 0, ""},
        {"dayname(d)", ESQL_VARCHAR, 9, 0, ""},
        {"CAST(NULL AS SMALLINT)", ESQL_SMALLINT, 5, 0, ""},
        {"(i)", ESQL_INTEGER, 10, 0, "i"},
    };
    for (const Case& k : cases) {
        ESQL_CURHDL cur;
        // all_types has no rows here, so every type comes from declarations and expression rules,
        // not from data.
        ASSERT_EQ(c.prepare(std::string("SELECT ") + k.expr + " FROM all_types a", cur), 0) << k.expr << ": "
                                                                                              << message(c.ca);
        PRO_SQLDA* da = c.describe(cur);
        int32_t type = 0;
        uint32_t precision = 0;
        int16_t scale = -1;
        const char* name = nullptr;
        PRO_SQLDA_Get_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, 1, &type, &c.ca);
        PRO_SQLDA_Get_Col_Attribute_dh_u32_t(da, ESQL_COL_PRECISION, 1, &precision, &c.ca);
        PRO_SQLDA_Get_Col_Attribute_dh_i16_t(da, ESQL_COL_SCALE, 1, &scale, &c.ca);
        PRO_SQLDA_Get_Col_Attribute_char_p(da, ESQL_COL_NAME, 1, &name, &c.ca);
        EXPECT_EQ(type, k.type) << k.expr;
        EXPECT_EQ(precision, k.precision) << k.expr;
        EXPECT_EQ(scale, k.scale) << k.expr;
        EXPECT_STREQ(name, k.name) << k.expr;
        PRO_SQLDA_Deallocate(da);
    }
}

// A column that joins several values (the branches of UNION, EXCEPT and INTERSECT, the
// results of CASE, COALESCE, IFNULL, NULLIF) is described by a type that holds each of
// them: the widest length, a text when their types differ. A CAST to a text of a length is
// described by it.
TEST(Esql92Describe, JoinedValuesAreDescribedByTheTypeThatHoldsThemAll) {
    TempDb f;
    Conn c(f.target(), "describe-joined");
    ASSERT_EQ(c.exec(kAllTypes), 0);
    ASSERT_EQ(c.exec("CREATE TABLE w (a VARCHAR(3), b VARCHAR(5), k CHARACTER(2), m CHARACTER(4))"), 0);
    struct Case {
        const char* sql;
        int32_t type;
        uint32_t precision;
        int16_t scale;
        // Defaults to 1, so only the constant CAST case lists a nullable of 0.
        int16_t nullable = 1;
    } cases[] = {
        {"SELECT a FROM w UNION ALL SELECT 'longer than three' FROM w", ESQL_VARCHAR, 17, 0},
        {"SELECT 'x' FROM w UNION SELECT b FROM w", ESQL_VARCHAR, 5, 0},
        {"SELECT a FROM w UNION SELECT a FROM w UNION ALL SELECT b FROM w", ESQL_VARCHAR, 5, 0},
        {"SELECT a FROM w EXCEPT SELECT b FROM w", ESQL_VARCHAR, 5, 0},
        {"SELECT a FROM w INTERSECT SELECT v FROM all_types ORDER BY 1", ESQL_VARCHAR, 20, 0},
        {"SELECT a FROM w UNION SELECT i FROM all_types", ESQL_VARCHAR, 11, 0},
        {"SELECT i FROM all_types UNION ALL SELECT 1.5 FROM w", ESQL_NUMERIC, 11, 1},
        // As wide as the longest text of each: SQLite's 15 digits of a REAL's double,
        // "-0." and the digits of a NUMERIC.
        {"SELECT r FROM all_types UNION SELECT a FROM w", ESQL_VARCHAR, 22, 0},
        {"SELECT n FROM all_types UNION SELECT a FROM w", ESQL_VARCHAR, 15, 0},
        {"SELECT s FROM all_types UNION SELECT bi FROM all_types", ESQL_BIGINT, 19, 0},
        {"SELECT i FROM all_types UNION SELECT NULL FROM w", ESQL_INTEGER, 10, 0},
        {"SELECT NULL FROM w UNION SELECT n FROM all_types", ESQL_NUMERIC, 12, 3},
        {"SELECT k FROM w UNION SELECT m FROM w", ESQL_CHARACTER, 4, 0},
        {"SELECT k FROM w UNION SELECT b FROM w", ESQL_VARCHAR, 5, 0},
        {"SELECT bn FROM all_types UNION SELECT vb FROM all_types", ESQL_VARCHAR, 80, 0},
        {"SELECT * FROM w UNION ALL SELECT v, v, v, v FROM all_types", ESQL_VARCHAR, 20, 0},
        {"WITH q AS (SELECT b FROM w) SELECT a FROM w UNION SELECT b FROM q", ESQL_VARCHAR, 5, 0},
        {"SELECT a FROM w UNION ALL SELECT ? FROM w", ESQL_VARCHAR, 2000, 0},
        {"SELECT CASE WHEN a = 'x' THEN a ELSE 'four' END FROM w", ESQL_VARCHAR, 4, 0},
        {"SELECT COALESCE(a, b) FROM w", ESQL_VARCHAR, 5, 0},
        {"SELECT IFNULL(a, 'longer one') FROM w", ESQL_VARCHAR, 10, 0},
        {"SELECT NULLIF(b, a) FROM w", ESQL_VARCHAR, 5, 0},
        {"SELECT NULLIF(c, 'x') FROM all_types", ESQL_CHARACTER, 5, 0},   // c is NOT NULL; this may be
        {"SELECT CAST(b AS VARCHAR(2)) FROM w", ESQL_VARCHAR, 2, 0},
        {"SELECT CAST(12345 AS CHAR(2)) FROM w", ESQL_CHARACTER, 2, 0, 0},
        {"SELECT CAST(b AS CHARACTER VARYING(4)) FROM w", ESQL_VARCHAR, 4, 0},
    };
    for (const Case& k : cases) {
        ESQL_CURHDL cur;
        // w and all_types are both empty, so the described types depend only on the statements.
        ASSERT_EQ(c.prepare(k.sql, cur), 0) << k.sql << ": " << message(c.ca);
        PRO_SQLDA* da = c.describe(cur);
        int32_t type = 0;
        uint32_t precision = 0;
        int16_t scale = -1;
        PRO_SQLDA_Get_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, 1, &type, &c.ca);
        PRO_SQLDA_Get_Col_Attribute_dh_u32_t(da, ESQL_COL_PRECISION, 1, &precision, &c.ca);
        PRO_SQLDA_Get_Col_Attribute_dh_i16_t(da, ESQL_COL_SCALE, 1, &scale, &c.ca);
        EXPECT_EQ(type, k.type) << k.sql;
        EXPECT_EQ(precision, k.precision) << k.sql;
        EXPECT_EQ(scale, k.scale) << k.sql;
        int16_t nullable = 0;
        PRO_SQLDA_Get_Col_Attribute_dh_i16_t(da, ESQL_COL_NULLABLE, 1, &nullable, &c.ca);
        // The nullable flag of the joined column is checked as well; the CAST of a constant is the
        // only one described as not nullable.
        EXPECT_EQ(nullable, k.nullable) << k.sql;
        PRO_SQLDA_Deallocate(da);
    }
}

// CAST to a text of a length: a value that fits comes whole, a text whose characters past
// the length are spaces loses them, and any other longer value fails with 22001, never
// cut short: a number, and a text too (the warning SQL-92 would give has no road to its row).
TEST(Esql92Describe, CastToATextOfALengthNeverCutsAValue) {
    TempDb f;
    Conn c(f.target(), "cast-text");
    ASSERT_EQ(c.exec("CREATE TABLE w (a VARCHAR(3), b VARCHAR(5), n NUMERIC(8,2))"), 0);
    ASSERT_EQ(c.exec("INSERT INTO w VALUES ('abc', 'defgh', 123.45)"), 0);
    struct Case {
        const char* expr;
        const char* value;   // null: fails with 22001
    } cases[] = {
        {"CAST(b AS VARCHAR(5))", "defgh"},
        {"CAST(b AS VARCHAR(2))", nullptr},
        {"CAST(b AS CHARACTER VARYING(4))", nullptr},
        {"CAST(12345 AS CHAR(2))", nullptr},
        {"CAST(12345 AS CHAR(5))", "12345"},
        {"CAST(1.5 AS VARCHAR(2))", nullptr},
        {"CAST(n AS VARCHAR(4))", nullptr},
        {"CAST('ab   ' AS VARCHAR(2))", "ab"},
        {"CAST('\xC3\xA9\xC3\xA9' AS VARCHAR(2))", "\xC3\xA9\xC3\xA9"},
        {"CAST('\xC3\xA9\xC3\xA9\xC3\xA9' AS VARCHAR(2))", nullptr},
        {"CAST(NULL AS VARCHAR(1))", "NULL"},
        {"CAST(a AS VARCHAR)", "abc"},
    };
    for (const Case& k : cases) {
        // The query is expected to fail for a null value, so only the SQLSTATE is checked then;
        // otherwise exactly one row must come back.
        auto rows = c.query(std::string("SELECT ") + k.expr + " FROM w");
        if (k.value == nullptr) {
            EXPECT_EQ(state(c.ca), "22001") << k.expr << ": " << message(c.ca);
        } else {
            ASSERT_EQ(rows.size(), 1u) << k.expr << ": " << message(c.ca);
            EXPECT_EQ(rows[0][0], k.value) << k.expr;
        }
    }
}

// ---------------------------------------------------------------------------------------

TEST(Esql92Fetch, BlocksEndWithCode100CarryingTheLastRows) {
    TempDb f;
    Conn c(f.target(), "fetch-blocks");
    ASSERT_EQ(c.exec("CREATE TABLE t (id INTEGER, v VARCHAR(10))"), 0);
    // The recursive CTE inserts ids 1 to 250 with the text r1 to r250.
    ASSERT_EQ(c.exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 250)"
                     " INSERT INTO t SELECT x, 'r' || x FROM n"),
              0);
    // sqlrows of an INSERT ... SELECT is the number of rows it inserted.
    EXPECT_EQ(c.ca.sqlrows, 250);

    ESQL_CURHDL cur;
    ASSERT_EQ(c.prepare("SELECT id, v FROM t ORDER BY id", cur), 0);
    PRO_SQLDA* da = c.describe(cur);
    // Blocks of 100 rows: 250 rows come as 100, 100, then 50 with ESQL_NOT_FOUND, and any fetch
    // after that gives ESQL_NOT_FOUND with 0 rows.
    auto cols = c.bind(da, 100);
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), ESQL_ERR_CURSOR_STATE);   // not open
    EXPECT_EQ(state(c.ca), "24000");
    // A declare before the open is accepted. A second open of a cursor that is already open gives
    // ESQL_ERR_CURSOR_STATE.
    ASSERT_EQ(tpe_sqldeclare(c.tm, c.db, cur, nullptr, &c.ca), 0);
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0);
    EXPECT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), ESQL_ERR_CURSOR_STATE);
    struct Step {
        int code;
        int64_t rows;
        int32_t first;
    } steps[] = {{0, 100, 1}, {0, 100, 101}, {ESQL_NOT_FOUND, 50, 201}, {ESQL_NOT_FOUND, 0, 0}};
    for (const Step& s : steps) {
        EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), s.code);
        EXPECT_EQ(c.ca.sqlrows, s.rows);
        if (s.rows > 0) {
            EXPECT_EQ(cols[0].get<int32_t>(0), s.first);
            // Checks the last row of each block: the third block starts at 201 and holds 50 rows,
            // so it ends at 201 + 50 - 1 = 250.
            EXPECT_EQ(cols[0].get<int32_t>(static_cast<size_t>(s.rows - 1)), s.first + s.rows - 1);
            EXPECT_EQ(cols[1].text(static_cast<size_t>(s.rows - 1)), "r" + std::to_string(s.first + s.rows - 1));
        }
    }
    ASSERT_EQ(tpe_sqlclose(c.tm, c.db, cur, &c.ca), 0);
    EXPECT_EQ(tpe_sqlclose(c.tm, c.db, cur, &c.ca), 0);   // closing twice is harmless
    // A closed cursor cannot be fetched.
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), ESQL_ERR_CURSOR_STATE);

    // Open again: from the start; a block that ends exactly at the last row says so.
    ASSERT_EQ(c.exec("DELETE FROM t WHERE id > 200"), 0);
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0);
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), 0);
    EXPECT_EQ(cols[0].get<int32_t>(0), 1);
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), ESQL_NOT_FOUND);
    EXPECT_EQ(c.ca.sqlrows, 100);
    PRO_SQLDA_Deallocate(da);
}

// A binding changed between two fetches is taken by the second one (the cursor keeps what
// it checked only while the SQLDA stays as it was), and NUMERIC and BIGINT bound as
// VARCHAR arrive as their decimal text, NUMERIC at its scale, with their type's refusals.
TEST(Esql92Fetch, BindingChangedBetweenFetchesAndNumbersBoundAsText) {
    TempDb f;
    Conn c(f.target(), "fetch-rebind");
    ASSERT_EQ(c.exec("CREATE TABLE t (id INTEGER, n NUMERIC(10,2), b BIGINT)"), 0);
    // The BIGINT values include its lowest value, whose text is the longest, 20 characters.
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (1, 12.5, -9223372036854775808), (2, -0.25, 42), (3, 7, 0)"), 0);

    ESQL_CURHDL cur;
    ASSERT_EQ(c.prepare("SELECT id, n, b FROM t ORDER BY id", cur), 0);
    PRO_SQLDA* da = c.describe(cur);
    auto cols = c.bind(da, 1);
    // Filled with 0x7f so that only the fetch can place the zero byte where each std::string read
    // below stops. Columns 2 and 3 get 32-byte elements at offsets 0 and 32.
    std::vector<char> text(2 * 32, '\x7f');
    // Only type, length and data are replaced, so the indicators set up by bind stay in use.
    for (uint32_t col : {2u, 3u}) {
        char* at = text.data() + (col - 2) * 32;
        PRO_SQLDA_Set_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, col, ESQL_VARCHAR, &c.ca);
        PRO_SQLDA_Set_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, col, 32, &c.ca);
        PRO_SQLDA_Set_Col_Attribute_void_p(da, ESQL_COL_DATA, col, at, &c.ca);
    }
    ASSERT_EQ(tpe_sqldeclare(c.tm, c.db, cur, nullptr, &c.ca), 0);
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0);
    ASSERT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), 0);
    EXPECT_EQ(cols[0].get<int32_t>(0), 1);
    // NUMERIC(10,2) text is given at its scale: 12.5 arrives as 12.50.
    EXPECT_EQ(std::string(text.data()), "12.50");
    EXPECT_EQ(std::string(text.data() + 32), "-9223372036854775808");

    // Another buffer for the id and the BIGINT back as an integer: the next row goes there.
    int32_t id = 0;
    int64_t big = 0;
    PRO_SQLDA_Set_Col_Attribute_void_p(da, ESQL_COL_DATA, 1, &id, &c.ca);
    PRO_SQLDA_Set_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, 3, ESQL_BIGINT, &c.ca);
    PRO_SQLDA_Set_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, 3, 8, &c.ca);
    PRO_SQLDA_Set_Col_Attribute_void_p(da, ESQL_COL_DATA, 3, &big, &c.ca);
    ASSERT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), 0);
    EXPECT_EQ(id, 2);
    // Column 1 now goes to id, so the first buffer still holds the 1 from the first row.
    EXPECT_EQ(cols[0].get<int32_t>(0), 1);
    EXPECT_EQ(std::string(text.data()), "-0.25");
    EXPECT_EQ(big, 42);
    // The third row comes with ESQL_NOT_FOUND, and 7 arrives as 7.00.
    ASSERT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), ESQL_NOT_FOUND);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(std::string(text.data()), "7.00");
    PRO_SQLDA_Deallocate(da);

    // A value that does not fit the NUMERIC is refused as text as it is packed.
    ASSERT_EQ(c.prepare("SELECT CAST(1234.5 AS NUMERIC(3,1)) FROM t", cur), 0);
    da = c.describe(cur);
    cols = c.bind(da, 1);
    PRO_SQLDA_Set_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, 1, ESQL_VARCHAR, &c.ca);
    PRO_SQLDA_Set_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, 1, 32, &c.ca);
    PRO_SQLDA_Set_Col_Attribute_void_p(da, ESQL_COL_DATA, 1, text.data(), &c.ca);
    ASSERT_EQ(tpe_sqldeclare(c.tm, c.db, cur, nullptr, &c.ca), 0);
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0);
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), ESQL_ERR_OUT_OF_RANGE);
    EXPECT_EQ(state(c.ca), "22003");
    PRO_SQLDA_Deallocate(da);
}

TEST(Esql92Fetch, NullsPaddingAndTruncation) {
    TempDb f;
    Conn c(f.target(), "fetch-shapes");
    ASSERT_EQ(c.exec("CREATE TABLE t (c CHARACTER(5), v VARCHAR(20), b BINARY(4))"), 0);
    // The second row holds a NULL c, a v of six bytes, and a NULL b.
    ASSERT_EQ(c.exec("INSERT INTO t VALUES ('ab', 'abcdef', x'01'), (NULL, 'ab\xC3\xA9" "cd', NULL)"), 0);
    ESQL_CURHDL cur;
    ASSERT_EQ(c.prepare("SELECT c, v, b FROM t", cur), 0);
    PRO_SQLDA* da = c.describe(cur);
    auto cols = c.bind(da, 2);
    // v into elements of 4 bytes: cut to 3 bytes on a character boundary.
    std::vector<char> small(8);
    std::vector<int32_t> ind(2);
    PRO_SQLDA_Set_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, 2, 4, &c.ca);
    PRO_SQLDA_Set_Col_Attribute_void_p(da, ESQL_COL_DATA, 2, small.data(), &c.ca);
    PRO_SQLDA_Set_Col_Attribute_dh_i32_t_p(da, ESQL_COL_INDICATOR, 2, ind.data(), &c.ca);
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0);
    ASSERT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), ESQL_NOT_FOUND);
    EXPECT_EQ(c.ca.sqlrows, 2);
    EXPECT_EQ(c.ca.sqlwarn[1], 'W');
    EXPECT_EQ(cols[0].text(0), "ab   ");
    EXPECT_EQ(cols[0].ind[0], 0);
    EXPECT_EQ(cols[0].ind[1], -1);
    // abcdef in 4 bytes becomes three characters plus the terminating zero, and the indicator
    // carries the full byte length of 6. In the second row, the two-byte character would take
    // bytes 3 and 4 and leave no room for the terminator, so only ab arrives.
    EXPECT_EQ(std::string(small.data()), "abc");
    EXPECT_EQ(ind[0], 6);
    EXPECT_EQ(std::string(small.data() + 4), "ab");   // not half of the two bytes of é
    EXPECT_EQ(ind[1], 6);
    // The BINARY column is rendered as hex.
    EXPECT_EQ(render(cols[2], 0), "01000000");   // BINARY(4) padded with zero bytes
    EXPECT_EQ(cols[2].ind[1], -1);

    // A NULL without an indicator array fails.
    PRO_SQLDA_Set_Col_Attribute_dh_i32_t_p(da, ESQL_COL_INDICATOR, 1, nullptr, &c.ca);
    ASSERT_EQ(tpe_sqlclose(c.tm, c.db, cur, &c.ca), 0);
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0);
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), ESQL_ERR_NO_INDICATOR);
    EXPECT_EQ(state(c.ca), "22002");
    EXPECT_EQ(c.ca.sqlrows, 1);
    PRO_SQLDA_Deallocate(da);
}

TEST(Esql92Execute, AffectedRowCountsAndParameterRows) {
    TempDb f;
    Conn c(f.target(), "execute-counts");
    ASSERT_EQ(c.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(10))"), 0);
    // A CREATE TABLE counts no rows.
    EXPECT_EQ(c.ca.sqlrows, 0);

    ESQL_CURHDL cur;
    ASSERT_EQ(c.prepare("INSERT INTO t VALUES (?, ?)", cur), 0);
    // Two parameter columns, three parameter rows; one execution inserts all three.
    Params p(2, 3);
    p.value<int32_t>(1, ESQL_INTEGER, {1, 2, 3});
    p.text(2, {"one", "two", ""});
    // The third row's empty text becomes NULL through its indicator.
    p.null(2, 2);
    ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, p.da, &c.ca), 0) << message(c.ca);
    EXPECT_EQ(c.ca.sqlrows, 3);
    EXPECT_EQ(c.query("SELECT id, v FROM t ORDER BY id"), (Rows{{"1", "one"}, {"2", "two"}, {"3", "NULL"}}));

    struct Case {
        const char* sql;
        int64_t rows;
    } cases[] = {
        {"UPDATE t SET v = 'x' WHERE id <= 2", 2},
        {"UPDATE t SET v = 'y' WHERE id > 9", 0},
        {"CREATE INDEX ti ON t (v)", 0},
        {"SELECT * FROM t", 0},
        {"DELETE FROM t", 3},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(c.exec(k.sql), 0) << k.sql << ": " << message(c.ca);
        EXPECT_EQ(c.ca.sqlrows, k.rows) << k.sql;
    }

    // A failing parameter row: the rows before it count and stay; the failure names the row.
    p.value<int32_t>(1, ESQL_INTEGER, {10, 11, 10});
    EXPECT_LT(tpe_sqlexecute(c.tm, c.db, cur, p.da, &c.ca), 0);
    EXPECT_EQ(state(c.ca), "23000");
    EXPECT_EQ(c.ca.sqlrows, 2);
    EXPECT_EQ(c.query("SELECT count(*) FROM t"), (Rows{{"2"}}));
    // ... and the statement runs again.
    p.value<int32_t>(1, ESQL_INTEGER, {12, 13, 14});
    ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, p.da, &c.ca), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT count(*) FROM t"), (Rows{{"5"}}));

    // Fewer values than markers.
    Params one(1, 1);
    one.value<int32_t>(1, ESQL_INTEGER, {20});
    EXPECT_EQ(tpe_sqlexecute(c.tm, c.db, cur, one.da, &c.ca), ESQL_ERR_PARAMETERS);
    EXPECT_EQ(state(c.ca), "07001");
    EXPECT_EQ(tpe_sqlexecute(c.tm, c.db, cur, nullptr, &c.ca), ESQL_ERR_PARAMETERS);
}

// A cursor executed again reads its parameter area as it stands at each run: a column
// given another type, another buffer or none, and another area between runs.
TEST(Esql92Execute, TheParameterAreaIsReadAsItStandsAtEachRun) {
    TempDb f;
    Conn c(f.target(), "execute-area-changes");
    ASSERT_EQ(c.exec("CREATE TABLE t (id INTEGER, v VARCHAR(10), d DATE)"), 0);
    ESQL_CURHDL cur;
    ASSERT_EQ(c.prepare("INSERT INTO t VALUES (?, ?, ?)", cur), 0);
    Params p(3, 1);
    p.value<int32_t>(1, ESQL_INTEGER, {1});
    p.text(2, {"one"});
    // The date fields are year, month, day, as the stored form 2001/02/03 shows.
    p.value<ESQL_DATE_VALUE>(3, ESQL_DATE, {{2001, 2, 3}});
    ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, p.da, &c.ca), 0) << message(c.ca);
    p.value<int32_t>(1, ESQL_INTEGER, {2});
    // The same column now carries an INTEGER, stored in v as 5. Column 3 now carries text in the
    // server's date form.
    p.value<int32_t>(2, ESQL_INTEGER, {5});
    p.text(3, {"2002/03/04"});
    ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, p.da, &c.ca), 0) << message(c.ca);
    Params q(3, 1);
    q.value<int32_t>(1, ESQL_INTEGER, {3});
    q.value<double>(2, ESQL_FLOAT, {2.5});
    q.value<ESQL_DATE_VALUE>(3, ESQL_DATE, {{2003, 4, 5}});
    // A different SQLDA for the same statement, with a FLOAT for v stored as 2.5.
    ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, q.da, &c.ca), 0) << message(c.ca);
    // Back to p, whose columns 2 and 3 still hold the INTEGER 5 and the date text.
    p.value<int32_t>(1, ESQL_INTEGER, {4});
    ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, p.da, &c.ca), 0) << message(c.ca);
    p.value<int32_t>(1, ESQL_INTEGER, {5});
    // No buffer for column 2, but its indicator says NULL, so the row is accepted with v NULL.
    PRO_SQLDA_Set_Col_Attribute_void_p(p.da, ESQL_COL_DATA, 2, nullptr, nullptr);
    p.null(2, 0);
    ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, p.da, &c.ca), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT id, v, CAST(d AS VARCHAR(10)) FROM t ORDER BY id"),
              (Rows{{"1", "one", "2001/02/03"},
                    {"2", "5", "2002/03/04"},
                    {"3", "2.5", "2003/04/05"},
                    {"4", "5", "2002/03/04"},
                    {"5", "NULL", "2002/03/04"}}));
}

// Each column of a parameter array is read the same way for every row: values of every
// width, NULLs between values, text that fills its element, a column without a buffer
// whose rows are all NULL, and a refusal in a later row after the rows before it ran.
TEST(Esql92Execute, ParameterArraysReadEveryRowOfEachColumn) {
    TempDb f;
    Conn c(f.target(), "execute-array-columns");
    ASSERT_EQ(c.exec("CREATE TABLE t (a INTEGER, b BIGINT, r REAL, d FLOAT, s SMALLINT, v VARCHAR(4), dt DATE,"
                     " z VARCHAR(5))"),
              0);
    ESQL_CURHDL cur;
    ASSERT_EQ(c.prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?)", cur), 0);
    Params p(8, 3);
    p.value<int32_t>(1, ESQL_INTEGER, {-1, 2, 2147483647});
    // -9007199254740993 is -(2^53 + 1), which a double cannot hold exactly, so its exact text in
    // the result shows the BIGINT was not passed through a double. 2147483647 is the int32
    // maximum.
    p.value<int64_t>(2, ESQL_BIGINT, {-9007199254740993LL, 0, 5});
    p.value<float>(3, ESQL_REAL, {0.5f, -1.25f, 3});
    p.value<double>(4, ESQL_FLOAT, {0.1, 2, -3.5});
    p.value<int16_t>(5, ESQL_SMALLINT, {-300, 7, 8});
    p.text(6, {"abcd", "", "xy"}, 4);   // the first fills its element: no NUL
    p.value<ESQL_DATE_VALUE>(7, ESQL_DATE, {{2000, 2, 29}, {1, 1, 1}, {9999, 12, 31}});
    p.text(8, {"", "", ""});
    // Column 8 has no buffer, so each of its rows must be marked NULL.
    PRO_SQLDA_Set_Col_Attribute_void_p(p.da, ESQL_COL_DATA, 8, nullptr, nullptr);
    // Row 1 is NULL in columns 1 to 7 and row 0 is NULL in column 8; the next two lines make rows
    // 1 and 2 of column 8 NULL too, so row 1 comes out all NULL.
    for (uint32_t col = 1; col <= 8; ++col)
        p.null(col, col == 8 ? 0 : 1);
    p.null(8, 1);
    p.null(8, 2);
    ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, p.da, &c.ca), 0) << message(c.ca);
    EXPECT_EQ(c.ca.sqlrows, 3);
    EXPECT_EQ(c.query("SELECT a, b, r, d, s, v, CAST(dt AS VARCHAR(10)), z FROM t ORDER BY rowid"),
              (Rows{{"-1", "-9007199254740993", "0.5", "0.1", "-300", "abcd", "2000/02/29", "NULL"},
                    {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"},
                    {"2147483647", "5", "3", "-3.5", "8", "xy", "9999/12/31", "NULL"}}));

    // A value in the column without a buffer, and a date that does not exist, each refused in
    // the row that holds it.
    ASSERT_EQ(c.exec("DELETE FROM t"), 0);
    // 2001 has no 29 February while 2000 does, so the third row fails with 22007 after two rows
    // were inserted.
    p.value<ESQL_DATE_VALUE>(7, ESQL_DATE, {{2000, 2, 29}, {2002, 1, 1}, {2001, 2, 29}});
    EXPECT_EQ(tpe_sqlexecute(c.tm, c.db, cur, p.da, &c.ca), ESQL_ERR_BAD_DATETIME);
    EXPECT_EQ(state(c.ca), "22007");
    EXPECT_EQ(c.ca.sqlrows, 2);
    // Two rows with INTEGER values for every column but the date. Column 8 has no buffer and only
    // row 0 is NULL, so row 1 is refused with HY090 after row 0 was inserted. The count 3 is the
    // two rows from the failed date run plus this one.
    Params q(8, 2);
    for (uint32_t col = 1; col <= 6; ++col)
        q.value<int32_t>(col, ESQL_INTEGER, {1, 2});
    q.value<ESQL_DATE_VALUE>(7, ESQL_DATE, {{2001, 1, 1}, {2001, 1, 2}});
    q.text(8, {"", ""});
    PRO_SQLDA_Set_Col_Attribute_void_p(q.da, ESQL_COL_DATA, 8, nullptr, nullptr);
    q.null(8, 0);
    EXPECT_EQ(tpe_sqlexecute(c.tm, c.db, cur, q.da, &c.ca), ESQL_ERR_BINDING);
    EXPECT_EQ(state(c.ca), "HY090");
    EXPECT_EQ(c.ca.sqlrows, 1);
    EXPECT_EQ(c.query("SELECT count(*) FROM t"), (Rows{{"3"}}));
}

// ---------------------------------------------------------------------------------------

ESQL_NUMERIC_VALUE packed(bool negative, int precision, int scale, const std::string& digits) {
    // Zero-initialised because the digits are OR-ed in nibble by nibble. Two decimal digits per
    // byte, the even index in the high nibble: "1250" gives bytes 0x12 and 0x50. ndigits counts
    // digits, and the scale places the point, so "123456789125" at scale 3 reads 123456789.125.
    ESQL_NUMERIC_VALUE n{};
    n.sign = negative;
    n.precision = static_cast<uint8_t>(precision);
    n.scale = static_cast<uint8_t>(scale);
    n.ndigits = static_cast<uint8_t>(digits.size());
    for (size_t k = 0; k < digits.size(); ++k)
        n.digits[k / 2] |= static_cast<uint8_t>((digits[k] - '0') << (k % 2 == 0 ? 4 : 0));
    return n;
}

TEST(Esql92Types, EveryTypeBothWays) {
    TempDb f;
    Conn c(f.target(), "types-both-ways");
    ASSERT_EQ(c.exec(kAllTypes), 0);
    ESQL_CURHDL cur;
    ASSERT_EQ(c.prepare("INSERT INTO all_types VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", cur), 0);
    Params p(16, 1);
    // An 8-byte element holding ab comes back from CHARACTER(5) padded to five characters.
    p.raw(1, ESQL_CHARACTER, 8, {"ab"});
    p.text(2, {"h\xC3\xA9llo"});
    p.value<int32_t>(3, ESQL_INTEGER, {-7});
    p.value<int16_t>(4, ESQL_SMALLINT, {300});
    p.value<int8_t>(5, ESQL_TINYINT, {-5});
    p.value<int8_t>(6, ESQL_BIT, {1});
    // 2^53 + 1 again, to show the BIGINT arrives without loss.
    p.value<int64_t>(7, ESQL_BIGINT, {9007199254740993LL});
    p.value<float>(8, ESQL_REAL, {1.5f});
    p.value<double>(9, ESQL_FLOAT, {0.1});
    p.value<double>(10, ESQL_FLOAT, {-2.5e10});
    p.value<ESQL_NUMERIC_VALUE>(11, ESQL_NUMERIC, {packed(true, 12, 3, "123456789125")});
    p.value<ESQL_DATE_VALUE>(12, ESQL_DATE, {ESQL_DATE_VALUE{2012, 3, 4}});
    p.value<ESQL_TIME_VALUE>(13, ESQL_TIME, {ESQL_TIME_VALUE{5, 6, 7, {0, 0, 0}}});
    // The last field, 250, arrives as the .250 fraction of the timestamp.
    p.value<ESQL_TIMESTAMP_VALUE>(14, ESQL_TIMESTAMP, {ESQL_TIMESTAMP_VALUE{2012, 3, 4, 5, 6, 7, 0, 250}});
    // Two data bytes in BINARY(6) come back padded with zero bytes, shown as hex.
    p.raw(15, ESQL_BINARY, ESQL_BINARY_ELEMENT, {binaryElement("\xAB\xCD")});
    // The VARBINARY data holds a zero byte and keeps all three bytes.
    p.raw(16, ESQL_VARBINARY, 64, {binaryElement(std::string("\x00\x01\x02", 3))});
    ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, p.da, &c.ca), 0) << message(c.ca);

    EXPECT_EQ(c.query("SELECT * FROM all_types"),
              (Rows{{"ab   ", "h\xC3\xA9llo", "-7", "300", "-5", "1", "9007199254740993", "1.5", "0.1", "-25000000000",
                     "-123456789.125", "2012-03-04", "05:06:07", "2012-03-04 05:06:07.250", "ABCD00000000", "000102"}}));
    // In the database: the server's literal forms and exact decimal text.
    EXPECT_EQ(engineQuery(c, "SELECT CAST(d AS VARCHAR(10)), CAST(t AS VARCHAR(8)), CAST(ts AS VARCHAR(23)),"
                      " CAST(n AS VARCHAR(20)), typeof(n) FROM all_types"),
              (Rows{{"2012/03/04", "05:06:07", "2012/03/04 05:06:07:250", "-123456789.125", "text"}}));
    // Every column NULL.
    Params nulls(16, 1);
    // Every column is bound as VARCHAR text with a NULL indicator.
    for (uint32_t k = 1; k <= 16; ++k) {
        nulls.text(k, {""});
        nulls.null(k, 0);
    }
    // c is NOT NULL: SQLite's 1299 (SQLITE_CONSTRAINT_NOTNULL).
    EXPECT_EQ(tpe_sqlexecute(c.tm, c.db, cur, nulls.da, &c.ca), -31299) << message(c.ca);
    EXPECT_EQ(state(c.ca), "23000");
}

TEST(Esql92Types, NumericsAreExactAndCompareByValue) {
    TempDb f;
    Conn c(f.target(), "types-numeric");
    ASSERT_EQ(c.exec("CREATE TABLE t (n NUMERIC(40,10))"), 0);
    ASSERT_EQ(c.exec("INSERT INTO t VALUES ('123456789012345678901234567890.0123456789'), ('9'), ('10.5'),"
                     " (-2), ('0.10')"),
              0)
        << message(c.ca);
    // Ordered by value, not by text: 9 comes before 10.5, which text order would reverse, and each
    // value appears at the column's scale of 10.
    EXPECT_EQ(c.query("SELECT n FROM t ORDER BY n"),
              (Rows{{"-2.0000000000"}, {"0.1000000000"}, {"9.0000000000"}, {"10.5000000000"},
                    {"123456789012345678901234567890.0123456789"}}));
    // Only 10.5 and the 30-digit value are greater than 9.5 and not equal to 0.1.
    EXPECT_EQ(c.query("SELECT count(*) FROM t WHERE n > 9.5 AND n <> 0.1"), (Rows{{"2"}}));
    // 10.50 matches 10.5 because comparison is by value, not by text.
    EXPECT_EQ(c.query("SELECT count(*) FROM t WHERE n = 10.50"), (Rows{{"1"}}));
    // Rounding to the column's scale on the way out.
    ASSERT_EQ(c.exec("CREATE TABLE u (m NUMERIC(6,2))"), 0);
    ASSERT_EQ(c.exec("INSERT INTO u VALUES ('1.005'), ('-1.004'), (0.1 + 0.2)"), 0);
    // Rounding comes from the exact decimal, not from a double: 1.005 becomes 1.01, -1.004 becomes
    // -1.00, and the sum 0.1 + 0.2 becomes 0.30.
    EXPECT_EQ(c.query("SELECT m FROM u"), (Rows{{"1.01"}, {"-1.00"}, {"0.30"}}));
}

// Parameters made into text by the stand-in (dates, ISO-8859-1 text of the client) each
// keep their own: two of them in one row, over several rows of an execution, and for an
// open cursor at every step of its fetches.
TEST(Esql92Types, ParametersMadeIntoTextKeepTheirOwn) {
    TempDb f;
    Conn c(f.target(), "types-own-text");
    ASSERT_EQ(tpe_set_client_codepage(ESQL_CODEPAGE_ISO8859_1, &c.ca), 0) << message(c.ca);
    ASSERT_EQ(c.exec("CREATE TABLE m (a VARCHAR(10), d DATE, b VARCHAR(10), e DATE)"), 0) << message(c.ca);
    ESQL_CURHDL ins;
    ASSERT_EQ(c.prepare("INSERT INTO m VALUES (?, ?, ?, ?)", ins), 0) << message(c.ca);
    Params p(4, 3);
    // The client's text is sent in ISO-8859-1, one byte per character.
    p.text(1, {"\xE9" "a", "b\xE9", "plain"});
    p.value<ESQL_DATE_VALUE>(2, ESQL_DATE, {{2001, 2, 3}, {2004, 5, 6}, {2007, 8, 9}});
    p.text(3, {"\xFC", "x\xFCy", "\xE0"});
    p.value<ESQL_DATE_VALUE>(4, ESQL_DATE, {{1999, 12, 31}, {2000, 1, 1}, {2010, 10, 10}});
    ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, ins, p.da, &c.ca), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT a, CAST(d AS VARCHAR(10)), b, CAST(e AS VARCHAR(10)) FROM m ORDER BY d"),
              (Rows{{"\xE9" "a", "2001/02/03", "\xFC", "1999/12/31"},
                    {"b\xE9", "2004/05/06", "x\xFCy", "2000/01/01"},
                    {"plain", "2007/08/09", "\xE0", "2010/10/10"}}));
    // engineQuery reads the stored bytes: each single client byte of b is stored as two bytes, so
    // b's values are longer in the file than in the client.
    EXPECT_EQ(engineQuery(c, "SELECT hex(b) FROM m ORDER BY d"), (Rows{{"C3BC"}, {"78C3BC79"}, {"C3A0"}}));

    ESQL_CURHDL sel;
    // Two date parameters and one text parameter, each converted to text for the server.
    ASSERT_EQ(c.prepare("SELECT a FROM m WHERE d >= ? AND e <= ? AND a <> ? ORDER BY d", sel), 0) << message(c.ca);
    Params q(3, 1);
    q.value<ESQL_DATE_VALUE>(1, ESQL_DATE, {{2001, 1, 1}});
    q.value<ESQL_DATE_VALUE>(2, ESQL_DATE, {{2010, 12, 31}});
    q.text(3, {"b\xE9"});
    // The cursor is opened with its parameters before the output SQLDA is described and bound.
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, sel, q.da, &c.ca), 0) << message(c.ca);
    PRO_SQLDA* out = c.describe(sel);
    std::vector<Bound> cols = c.bind(out, 1);
    std::vector<std::string> got;
    // Rows that come with code 0 are collected here; the last one comes with ESQL_NOT_FOUND and
    // sqlrows 1 and is added below.
    while (tpe_sqlfetch(c.tm, c.db, sel, out, &c.ca) == 0)
        got.push_back(render(cols[0], 0));
    if (c.ca.sqlcode == ESQL_NOT_FOUND && c.ca.sqlrows == 1)
        got.push_back(render(cols[0], 0));
    // All three rows pass both date bounds, and the a <> test drops only the second row.
    EXPECT_EQ(got, (std::vector<std::string>{"\xE9" "a", "plain"})) << message(c.ca);
    tpe_sqlclose(c.tm, c.db, sel, &c.ca);
    PRO_SQLDA_Deallocate(out);
}

TEST(Esql92Types, ValuesThatDoNotFitFail) {
    TempDb f;
    Conn c(f.target(), "types-fit");
    ASSERT_EQ(c.exec("CREATE TABLE t (v VARCHAR(5), c CHARACTER(3), s SMALLINT, i INTEGER, n NUMERIC(5,2),"
                     " b BINARY(2), d DATE, k BIGINT)"),
              0)
        << message(c.ca);
    struct Case {
        const char* sql;
        const char* state;
    } cases[] = {
        {"INSERT INTO t (v) VALUES ('abcdef')", "22001"},
        {"INSERT INTO t (v) VALUES ('abcde')", "00000"},
        {"INSERT INTO t (c) VALUES ('abcd')", "22001"},
        {"INSERT INTO t (c) VALUES ('ab    ')", "00000"},
        {"INSERT INTO t (s) VALUES (40000)", "22003"},
        {"INSERT INTO t (i) VALUES (2147483648)", "22003"},
        {"INSERT INTO t (n) VALUES (1234.5)", "22003"},
        {"INSERT INTO t (n) VALUES ('999.99')", "00000"},
        {"INSERT INTO t (b) VALUES (x'010203')", "22001"},
        {"UPDATE t SET v = 'toolong'", "22001"},
        {"ALTER TABLE t ADD COLUMN w VARCHAR(2)", "00000"},
        {"INSERT INTO t (w) VALUES ('abc')", "22001"},
    };
    for (const Case& k : cases) {
        int rc = c.exec(k.sql);
        EXPECT_EQ(state(c.ca), k.state) << k.sql << ": " << message(c.ca);
        // A negative return goes with every SQLSTATE other than 00000, and a return of 0 or more
        // goes only with 00000.
        EXPECT_EQ(rc < 0, std::string(k.state) != "00000") << k.sql;
    }
    // Blanks beyond a CHARACTER column's length are padding: no cut is reported.
    ESQL_CURHDL cur;
    // The only row with a non-NULL c is the padded ab, because the abcd insert failed.
    ASSERT_EQ(c.prepare("SELECT c FROM t WHERE c IS NOT NULL", cur), 0);
    PRO_SQLDA* da = c.describe(cur);
    auto cols = c.bind(da, 2);
    ASSERT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0);
    EXPECT_EQ(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), ESQL_NOT_FOUND);
    EXPECT_EQ(c.ca.sqlrows, 1);
    EXPECT_EQ(cols[0].text(0), "ab ");
    EXPECT_EQ(cols[0].ind[0], 0);
    EXPECT_EQ(c.ca.sqlwarn[1], ' ');
    PRO_SQLDA_Deallocate(da);
}

// CHARACTER(n) and VARCHAR(n) hold n characters whatever their UTF-8 length, and come back
// whole in the elements they describe (CHARACTER padded to n characters); BINARY and
// VARBINARY count bytes.
TEST(Esql92Types, TextLengthsCountCharacters) {
    TempDb f;
    Conn c(f.target(), "types-chars");
    ASSERT_EQ(c.exec("CREATE TABLE t (n INTEGER, v VARCHAR(1), w VARCHAR(3), c CHARACTER(2), b VARBINARY(1))"), 0)
        << message(c.ca);
    const struct {
        const char* values;
        const char* state;
    } cases[] = {
        {"(1, '\xC3\xA1', NULL, NULL, NULL)", "00000"},                      // á: two bytes
        {"(2, '\xF0\x9F\x98\x80', NULL, NULL, NULL)", "00000"},            // a four-byte character
        {"(3, NULL, '\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC', NULL, NULL)", "00000"},   // three euros
        {"(4, NULL, NULL, '\xC3\xB1\xC3\xBC', NULL)", "00000"},
        {"(5, NULL, NULL, '\xC3\xB1', NULL)", "00000"},
        {"(6, '\xC3\xA1" "b', NULL, NULL, NULL)", "22001"},
        {"(7, NULL, '\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC', NULL, NULL)", "22001"},
        {"(8, NULL, NULL, '\xC3\xB1\xC3\xBC\xC3\xA1', NULL)", "22001"},
        {"(9, NULL, NULL, NULL, x'C3A1')", "22001"},
        // length() stops at a NUL: a value with one is not counted short.
        {"(10, 'a' || char(0), NULL, NULL, NULL)", "22001"},
        {"(11, NULL, 'a' || char(0) || 'b', NULL, NULL)", "00000"},
    };
    for (const auto& k : cases) {
        // The state is checked after every insert, including those that fail.
        int rc = c.exec(std::string("INSERT INTO t VALUES ") + k.values);
        EXPECT_EQ(state(c.ca), k.state) << k.values << ": " << message(c.ca);
        EXPECT_EQ(rc < 0, std::string(k.state) != "00000") << k.values;
    }
    // Rows 6 and later failed and are left out. CHARACTER(2) pads a single character with one
    // blank.
    EXPECT_EQ(c.query("SELECT n, v, w, c FROM t WHERE n < 6 ORDER BY n"),
              (Rows{{"1", "\xC3\xA1", "NULL", "NULL"},
                    {"2", "\xF0\x9F\x98\x80", "NULL", "NULL"},
                    {"3", "NULL", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", "NULL"},
                    {"4", "NULL", "NULL", "\xC3\xB1\xC3\xBC"},
                    {"5", "NULL", "NULL", "\xC3\xB1 "}}))
        << message(c.ca);
    EXPECT_EQ(c.ca.sqlwarn[1], ' ');   // nothing was cut
}

// A file written before text lengths counted characters gets this build's check at its
// first connect: its rows, written under a byte count, are all within it, and the column
// now counts characters as every VARCHAR does.
TEST(Esql92Types, CheckOfAnOlderFileCountsCharactersOnceBroughtOver) {
    TempDb f;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(f.path().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE old (v VARCHAR(2) CONSTRAINT \"esql_len:v\" CHECK (length(CAST(v AS BLOB)) <= 2));"
                           "INSERT INTO old VALUES ('ab')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    Conn c(f.target(), "types-old-file");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    EXPECT_EQ(c.exec("INSERT INTO old VALUES ('c')"), 0) << message(c.ca);
    // Two two-byte characters are four bytes, more than the old byte limit of 2. They are
    // accepted, which shows the check now counts characters.
    EXPECT_EQ(c.exec("INSERT INTO old VALUES ('\xC3\xA1\xC3\xA1')"), 0) << message(c.ca);
    // Three characters still exceed VARCHAR(2).
    EXPECT_LT(c.exec("INSERT INTO old VALUES ('abc')"), 0);
    EXPECT_EQ(state(c.ca), "22001");
    // All three values are present, including the row written under the old check.
    EXPECT_EQ(c.query("SELECT v FROM old ORDER BY v"), (Rows{{"ab"}, {"c"}, {"\xC3\xA1\xC3\xA1"}})) << message(c.ca);
}

// Text goes back to a client only up to its first NUL, so the server never takes a NUL
// into text nor hands out text holding one: a counted text parameter with a NUL is refused
// (22018, nothing stored), and a value with a NUL already in the file (written by another
// client) fails the fetch with 22018 rather than arriving cut.
TEST(Esql92Types, TextHoldingANulIsRefusedBothWays) {
    TempDb f;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(f.path().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE t (id INTEGER, v VARCHAR(10));"
                           "INSERT INTO t VALUES (1, 'a' || char(0) || 'b')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    Conn c(f.target(), "types-nul");
    ASSERT_EQ(c.rc, 0) << message(c.ca);

    ESQL_CURHDL ins;
    ASSERT_EQ(c.prepare("INSERT INTO t VALUES (2, ?)", ins), 0);
    Params p(1, 1);
    // An 8-byte element whose three counted bytes hold a zero byte in the middle; the indicator
    // gives the count of 3.
    p.raw(1, ESQL_VARCHAR, 8, {std::string("x\0y", 3)});
    p.length(1, 0, 3);
    EXPECT_LT(tpe_sqlexecute(c.tm, c.db, ins, p.da, &c.ca), 0);
    EXPECT_EQ(state(c.ca), "22018") << message(c.ca);
    // Nothing was stored for id 2.
    EXPECT_EQ(c.query("SELECT count(*) FROM t WHERE id = 2"), (Rows{{"0"}}));

    // Both a bare column and an expression built from it must fail the fetch, not deliver cut
    // text.
    for (const char* sql : {"SELECT v FROM t", "SELECT v || 'c' FROM t"}) {
        SCOPED_TRACE(sql);
        ESQL_CURHDL cur;
        ASSERT_EQ(c.prepare(sql, cur), 0) << message(c.ca);
        PRO_SQLDA* da = c.describe(cur);
        auto cols = c.bind(da, 2);
        ASSERT_EQ(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0);
        EXPECT_LT(tpe_sqlfetch(c.tm, c.db, cur, da, &c.ca), 0);
        EXPECT_EQ(state(c.ca), "22018") << message(c.ca);
        // The message must mention NUL.
        EXPECT_NE(message(c.ca).find("NUL"), std::string::npos) << message(c.ca);
        PRO_SQLDA_Deallocate(da);
    }
}

TEST(Esql92Types, ValueToText) {
    struct Case {
        ESQL_NUMERIC_VALUE n;
        const char* text;
    } cases[] = {
        {packed(false, 10, 2, "1250"), "12.50"},
        {packed(true, 10, 2, "5"), "-0.05"},
        {packed(false, 10, 0, ""), "0"},
        {packed(true, 10, 3, ""), "0.000"},
        {packed(false, 50, 0, "12345678901234567890123456789012345678901234567890"),
         "12345678901234567890123456789012345678901234567890"},
    };
    char buf[64];
    for (const Case& k : cases) {
        // The return value is the length of the text without its terminator, and 30 is passed as
        // the NUMERIC value's length.
        EXPECT_EQ(esql92_value_to_text(ESQL_NUMERIC, 30, &k.n, "", buf, sizeof buf), static_cast<int>(std::strlen(k.text)));
        EXPECT_STREQ(buf, k.text);
    }
    int64_t big = INT64_MIN;
    // The BIGINT minimum is 20 characters long.
    EXPECT_EQ(esql92_value_to_text(ESQL_BIGINT, 8, &big, nullptr, buf, sizeof buf), 20);
    EXPECT_STREQ(buf, "-9223372036854775808");
    // A 20-byte buffer holds the digits but not the terminator, so the call returns -1 and leaves
    // an empty string.
    EXPECT_EQ(esql92_value_to_text(ESQL_BIGINT, 8, &big, nullptr, buf, 20), -1);   // no room for the NUL
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(esql92_value_to_text(ESQL_INTEGER, 4, &big, nullptr, buf, sizeof buf), -1);
    // A NUMERIC length of 29 is refused where 30 was accepted.
    EXPECT_EQ(esql92_value_to_text(ESQL_NUMERIC, 29, &cases[0].n, nullptr, buf, sizeof buf), -1);
    // A format of "#.##" is refused where "" was accepted.
    EXPECT_EQ(esql92_value_to_text(ESQL_NUMERIC, 30, &cases[0].n, "#.##", buf, sizeof buf), -1);
}

}  // namespace
