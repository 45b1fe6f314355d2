// The compact guard of a table's columns (one esql_guard CHECK a table): what it refuses and
// how it says so beside the application's own constraints, columns added, dropped and
// renamed under it; and files of earlier builds brought to it once, at their first connect.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/esql92_fixture.h"

namespace {

using namespace esqltest;

// The application's constraints answer 23000 as SQLite names them; the guard answers for
// the column it names, whichever constraints stand beside it.
TEST(Esql92Guard, ApplicationConstraintsAnswer23000AndTheGuardNamesItsColumn) {
    constexpr int kCheckNative = -(30000 + SQLITE_CONSTRAINT_CHECK), kFunctionNative = -(30000 + SQLITE_ERROR);
    TempDb f;
    Conn c(f.target(), "guard-states");
    ASSERT_EQ(c.exec("CREATE TABLE t (v VARCHAR(5), n INTEGER, d DATE, CHECK (n > 0))"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("CREATE TABLE u (w VARCHAR(3) CONSTRAINT nonempty CHECK (length(w) > 0), x VARCHAR(2) CHECK"
                     " (x <> 'no'), CONSTRAINT pair UNIQUE (w, x))"),
              0)
        << message(c.ca);
    struct Case {
        const char* sql;
        const char* state;
        const char* says;   // part of the message
        int native;         // a length or a range keeps the code its column CHECK had
    } cases[] = {
        {"INSERT INTO t VALUES ('ab', -1, NULL)", "23000", "n > 0", kCheckNative},
        {"INSERT INTO t VALUES ('abcdef', 1, NULL)", "22001", "value too long for column v", kCheckNative},
        {"INSERT INTO t VALUES ('ab', 3000000000, NULL)", "22003", "value out of range for column n", kCheckNative},
        {"INSERT INTO t VALUES ('ab', 1, 'garbage')", "22007", "'garbage' is not a valid date", kFunctionNative},
        {"INSERT INTO t VALUES ('ab', 'x1', NULL)", "22018", "'x1' is not a number", kFunctionNative},
        {"INSERT INTO u VALUES ('', 'a')", "23000", "nonempty", kCheckNative},
        {"INSERT INTO u VALUES ('a', 'no')", "23000", "x <> 'no'", kCheckNative},
        {"INSERT INTO u VALUES ('abcd', 'a')", "22001", "value too long for column w", kCheckNative},
        {"INSERT INTO u VALUES ('a', 'abc')", "22001", "value too long for column x", kCheckNative},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        EXPECT_EQ(c.exec(k.sql), k.native);
        EXPECT_EQ(state(c.ca), k.state) << message(c.ca);
        EXPECT_NE(message(c.ca).find(k.says), std::string::npos) << message(c.ca);
    }
    EXPECT_EQ(c.exec("INSERT INTO t VALUES ('abcde', 2147483647, '2024-01-31')"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT v, n, CAST(d AS VARCHAR(10)) FROM t"), (Rows{{"abcde", "2147483647", "2024/01/31"}}));
}

// A column added gets a guard of its own; one dropped leaves the table's guard first (SQLite
// refuses to drop a column a table CHECK names), the others keep their checks in place; a
// column renamed keeps its stored form.
TEST(Esql92Guard, ColumnsAddedDroppedAndRenamedKeepTheirChecks) {
    TempDb f;
    Conn c(f.target(), "guard-alter");
    ASSERT_EQ(c.exec("CREATE TABLE t (a VARCHAR(2), b INTEGER, c DATE, e NUMERIC(5,2))"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("ALTER TABLE t ADD COLUMN f VARCHAR(1)"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("ALTER TABLE t DROP COLUMN b"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("ALTER TABLE t RENAME COLUMN c TO cc"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO t (a, cc, e, f) VALUES ('ab', '2024-01-31', 1.5, 'x')"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT a, CAST(cc AS VARCHAR(10)), e, f FROM t"), (Rows{{"ab", "2024/01/31", "1.50", "x"}}));
    struct Case {
        const char* sql;
        const char* state;
        const char* says;
    } cases[] = {
        {"INSERT INTO t (a) VALUES ('abc')", "22001", "column a"},
        {"INSERT INTO t (e) VALUES (1000)", "22003", "column e"},
        {"INSERT INTO t (f) VALUES ('xy')", "22001", "column f"},
        {"INSERT INTO t (cc) VALUES ('bad')", "22007", "date"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        EXPECT_LT(c.exec(k.sql), 0);
        EXPECT_EQ(state(c.ca), k.state) << message(c.ca);
        EXPECT_NE(message(c.ca).find(k.says), std::string::npos) << message(c.ca);
    }
    // Down to the guard's last column, and past it: the constraint goes with that column.
    ASSERT_EQ(c.exec("ALTER TABLE t DROP COLUMN a"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("ALTER TABLE t DROP COLUMN e"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("ALTER TABLE t DROP COLUMN cc"), 0) << message(c.ca);
    // A failure names the column as it is called now.
    ASSERT_EQ(c.exec("ALTER TABLE t RENAME COLUMN f TO ff"), 0) << message(c.ca);
    EXPECT_LT(c.exec("INSERT INTO t (ff) VALUES ('xy')"), 0);
    EXPECT_EQ(state(c.ca), "22001") << message(c.ca);
    EXPECT_EQ(message(c.ca), "value too long for column ff");
    // A drop SQLite refuses leaves the guard as it was.
    ASSERT_EQ(c.exec("CREATE TABLE k (id INTEGER PRIMARY KEY, v VARCHAR(2))"), 0) << message(c.ca);
    EXPECT_LT(c.exec("ALTER TABLE k DROP COLUMN id"), 0);
    EXPECT_LT(c.exec("INSERT INTO k VALUES (1, 'abc')"), 0);
    EXPECT_EQ(state(c.ca), "22001") << message(c.ca);
    ASSERT_EQ(c.exec("INSERT INTO k VALUES (1, 'ab')"), 0) << message(c.ca);
    ASSERT_EQ(c.commit(), 0) << message(c.ca);
}

// A table wider than one call of the guard takes (SQLite's limit of arguments) has one call
// for each part of its columns: each part is checked and named, and a column dropped from
// one part leaves the others as they are.
TEST(Esql92Guard, WideTablesAreGuardedInParts) {
    TempDb f;
    Conn c(f.target(), "guard-wide");
    std::string columns;
    for (int k = 0; k < 250; ++k)
        columns += (k ? ", c" : "c") + std::to_string(k) + (k % 50 == 0 ? " VARCHAR(2)" : " INTEGER");
    ASSERT_EQ(c.exec("CREATE TABLE w (" + columns + ")"), 0) << message(c.ca);
    for (const char* column : {"c0", "c150", "c200"}) {
        SCOPED_TRACE(column);
        EXPECT_LT(c.exec(std::string("INSERT INTO w (") + column + ") VALUES ('abc')"), 0);
        EXPECT_EQ(message(c.ca), std::string("value too long for column ") + column);
    }
    ASSERT_EQ(c.exec("ALTER TABLE w DROP COLUMN c130"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("ALTER TABLE w DROP COLUMN c0"), 0) << message(c.ca);
    EXPECT_LT(c.exec("INSERT INTO w (c200, c131) VALUES ('ab', 3000000000)"), 0);
    EXPECT_EQ(message(c.ca), "value out of range for column c131");
    EXPECT_LT(c.exec("INSERT INTO w (c200) VALUES ('abc')"), 0);
    EXPECT_EQ(message(c.ca), "value too long for column c200");
    ASSERT_EQ(c.exec("INSERT INTO w (c200, c249) VALUES ('ab', 7)"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT c200, c249 FROM w"), (Rows{{"ab", "7"}}));
}

// More guards than a connection keeps at hand, each met by statements prepared once and run
// in turn: each statement is held to its own table's limit and names its own column.
TEST(Esql92Guard, ManyTablesEachMeetTheirOwnGuard) {
    TempDb f;
    Conn c(f.target(), "guard-many");
    const int tables = 90;
    std::vector<ESQL_CURHDL> fits(tables), tooLong(tables);
    for (int k = 0; k < tables; ++k) {
        const std::string n = std::to_string(k);
        ASSERT_EQ(c.exec("CREATE TABLE t" + n + " (v" + n + " VARCHAR(" + std::to_string(k + 1) + "))"), 0)
            << message(c.ca);
        ASSERT_EQ(c.prepare("INSERT INTO t" + n + " VALUES ('" + std::string(k + 1, 'x') + "')", fits[k]), 0);
        ASSERT_EQ(c.prepare("INSERT INTO t" + n + " VALUES ('" + std::string(k + 2, 'x') + "')", tooLong[k]), 0);
    }
    for (int run = 0; run < 2; ++run)
        for (int k = 0; k < tables; ++k) {
            SCOPED_TRACE("t" + std::to_string(k));
            EXPECT_EQ(tpe_sqlexecute(c.tm, c.db, fits[k], nullptr, &c.ca), 0) << message(c.ca);
            EXPECT_LT(tpe_sqlexecute(c.tm, c.db, tooLong[k], nullptr, &c.ca), 0);
            EXPECT_EQ(message(c.ca), "value too long for column v" + std::to_string(k));
        }
}

// ---------------------------------------------------------------------------------------
// Files of earlier builds.

// The header's mark of a file whose definitions are in this build's form ("ESG1").
constexpr int64_t kServerFileId = 0x45534731;

// Writes a file as an earlier build left it: sql on a plain SQLite connection with
// stand-ins for the collations and the functions its definitions name.
void WriteAsEarlierBuild(const std::string& path, const char* sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    for (const char* name : {"ESQL_DECIMAL", "ESQL_DATE", "ESQL_TIME", "ESQL_TIMESTAMP"})
        sqlite3_create_collation(raw, name, SQLITE_UTF8, nullptr, [](void*, int an, const void* a, int bn, const void* b) {
            int c = std::memcmp(a, b, static_cast<size_t>(std::min(an, bn)));
            return c != 0 ? c : an - bn;
        });
    for (const char* name : {"esql_number", "esql_integer_formed", "esql_numeric_formed", "esql_date_formed",
                             "esql_real_formed", "esql_binary", "esql_mark"})
        sqlite3_create_function(
            raw, name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
            [](sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, 1); }, nullptr, nullptr);
    const int rc = sqlite3_exec(raw, sql, nullptr, nullptr, nullptr);
    const std::string error = sqlite3_errmsg(raw);
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK) << error;
}

// One header or pragma value of the file, read by SQLite's own hand.
int64_t FilePragma(const std::string& path, const char* pragma) {
    sqlite3* raw = nullptr;
    int64_t v = -1;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(raw, pragma, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(raw);
    return v;
}

// The CREATE texts of the previous build (one CHECK or two a column, DEFAULTs formed) and of
// the build before it (DEFAULTs as written), with rows in their stored forms.
constexpr const char kEarlierFile[] =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE cur (id INTEGER CONSTRAINT \"esql_range:id\" CHECK (id > -2147483649 AND id < 2147483648 OR "
    "esql_number(id)) CONSTRAINT \"esql_form:id\" CHECK ((id | 0) IS id OR esql_integer_formed(coalesce(id, NULL))), "
    "n NUMERIC TEXT(10,2) DEFAULT '1.50' COLLATE ESQL_DECIMAL CONSTRAINT \"esql_range:n\" CHECK "
    "(esql_numeric_formed(coalesce(n, NULL), 10, 2, 'n')), "
    "d DATE DEFAULT '2024/01/31' COLLATE ESQL_DATE CONSTRAINT \"esql_form:d\" CHECK (esql_date_formed(coalesce(d, "
    "NULL))), "
    "v VARCHAR(5) CONSTRAINT \"esql_len:v\" CHECK (length(CAST(v AS BLOB)) <= 5 OR (length(coalesce(v, NULL)) <= 5 "
    "AND instr(coalesce(v, NULL), char(0)) = 0)), "
    "b VARBINARY BLOB(4) CONSTRAINT \"esql_len:b\" CHECK (length(CAST(b AS BLOB)) <= 4 OR (typeof(coalesce(b, NULL)) "
    "= 'text' AND length(esql_binary(coalesce(b, NULL))) <= 4)) CONSTRAINT \"esql_form:b\" CHECK "
    "(typeof(coalesce(b, NULL)) <> 'text' OR esql_mark(esql_binary(coalesce(b, NULL)) IS NOT NULL)), "
    "r REAL CONSTRAINT \"esql_range:r\" CHECK (r BETWEEN -3.4028235677973362e38 AND 3.4028235677973362e38 OR "
    "esql_number(r)) CONSTRAINT \"esql_form:r\" CHECK (esql_real_formed(coalesce(r, NULL))), "
    "PRIMARY KEY (id));"
    "CREATE TABLE older (id INTEGER CONSTRAINT \"esql_range:id\" CHECK (id > -2147483649 AND id < 2147483648 OR "
    "esql_number(id)) CONSTRAINT \"esql_form:id\" CHECK ((id | 0) IS id OR esql_integer_formed(coalesce(id, NULL))), "
    "n NUMERIC TEXT(10,2) DEFAULT 1.5 COLLATE ESQL_DECIMAL CONSTRAINT \"esql_range:n\" CHECK "
    "(esql_numeric_formed(coalesce(n, NULL), 10, 2, 'n')), "
    "d DATE DEFAULT '2024-01-31' COLLATE ESQL_DATE CONSTRAINT \"esql_form:d\" CHECK (esql_date_formed(coalesce(d, "
    "NULL))));"
    "CREATE TABLE plain (x, y);"
    "INSERT INTO cur VALUES (1, '2.25', '2023/12/24', 'abc', x'0102', 0.5);"
    "INSERT INTO older VALUES (1, '7.00', '2023/12/24');"
    "INSERT INTO plain VALUES ('any', 1.5);";

// A file of the previous builds' definitions is brought over at its first connect: plain
// INSERTs take the DEFAULTs in their stored form, the checks refuse as before, the rows
// stay; the file is marked, and a second connect changes nothing. A table another tool made
// is left as it is.
TEST(Esql92Upgrade, AFileOfEarlierBuildsIsBroughtOverOnceAndTakesPlainInserts) {
    TempDb f;
    ASSERT_NO_FATAL_FAILURE(WriteAsEarlierBuild(f.path(), kEarlierFile));
    const int64_t before = FilePragma(f.path(), "PRAGMA schema_version");
    {
        Conn c(f.target(), "upgrade-first");
        ASSERT_EQ(c.rc, 0) << message(c.ca);
        for (const char* table : {"cur", "older"}) {
            SCOPED_TRACE(table);
            ASSERT_EQ(c.exec(std::string("INSERT INTO ") + table + " (id) VALUES (2)"), 0) << message(c.ca);
            EXPECT_EQ(c.query(std::string("SELECT id, n, CAST(d AS VARCHAR(10)) FROM ") + table + " ORDER BY id"),
                      (Rows{{"1", table == std::string("cur") ? "2.25" : "7.00", "2023/12/24"},
                            {"2", "1.50", "2024/01/31"}}));
        }
        struct Case {
            const char* sql;
            const char* state;
        } cases[] = {
            {"INSERT INTO cur (id, v) VALUES (3, 'abcdef')", "22001"},
            {"INSERT INTO cur (id, n) VALUES (3, 123456789)", "22003"},
            {"INSERT INTO cur (id, d) VALUES (3, 'garbage')", "22007"},
            {"INSERT INTO cur (id, b) VALUES (3, x'0102030405')", "22001"},
            {"INSERT INTO cur (id, r) VALUES (3, 1e39)", "22003"},
            {"INSERT INTO older (id, n) VALUES (3, 'x')", "22018"},
            {"INSERT INTO cur (id) VALUES (1)", "23000"},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.sql);
            EXPECT_LT(c.exec(k.sql), 0);
            EXPECT_EQ(state(c.ca), k.state) << message(c.ca);
        }
        ASSERT_EQ(c.exec("UPDATE cur SET n = 3.5, v = 'xy' WHERE id = 1"), 0) << message(c.ca);
        EXPECT_EQ(c.query("SELECT n, v, b FROM cur WHERE id = 1"), (Rows{{"3.50", "xy", "0102"}}));
        ASSERT_EQ(c.commit(), 0) << message(c.ca);
        const Rows texts = engineQuery(c, "SELECT name, sql LIKE '%esql_guard(%', sql LIKE '%esql_range:%' FROM "
                                          "PUB.sqlite_schema WHERE type = 'table' ORDER BY name");
        EXPECT_EQ(texts, (Rows{{"cur", "1", "0"}, {"older", "1", "0"}, {"plain", "0", "0"}}));
        EXPECT_EQ(engineQuery(c, "SELECT sql FROM PUB.sqlite_schema WHERE name = 'plain'"),
                  (Rows{{"CREATE TABLE plain (x, y)"}}));
    }
    EXPECT_EQ(FilePragma(f.path(), "PRAGMA application_id"), kServerFileId);
    const int64_t brought = FilePragma(f.path(), "PRAGMA schema_version");
    EXPECT_GT(brought, before);
    {
        Conn again(f.target(), "upgrade-again");
        ASSERT_EQ(again.rc, 0) << message(again.ca);
        EXPECT_EQ(again.query("SELECT count(*) FROM cur"), (Rows{{"2"}}));
    }
    EXPECT_EQ(FilePragma(f.path(), "PRAGMA schema_version"), brought);
}

// A file of another tool's only (no definition of the server's) is neither changed nor
// marked; one made by this build carries the mark from its first CREATE TABLE, and its next
// connect rewrites nothing.
TEST(Esql92Upgrade, FilesWithNothingToBringOverAreLeftAsTheyAre) {
    TempDb other, made;
    RawSql(other.path(), "PRAGMA journal_mode=WAL; CREATE TABLE t (a INTEGER CHECK (a > 0), esql_note TEXT, b DATE);");
    const int64_t version = FilePragma(other.path(), "PRAGMA schema_version");
    {
        Conn c(other.target(), "upgrade-other");
        ASSERT_EQ(c.rc, 0) << message(c.ca);
    }
    EXPECT_EQ(FilePragma(other.path(), "PRAGMA application_id"), 0);
    EXPECT_EQ(FilePragma(other.path(), "PRAGMA schema_version"), version);
    {
        Conn c(made.target(), "upgrade-made");
        ASSERT_EQ(c.exec("CREATE TABLE t (a INTEGER, d DATE)"), 0) << message(c.ca);
        ASSERT_EQ(c.commit(), 0) << message(c.ca);
    }
    EXPECT_EQ(FilePragma(made.path(), "PRAGMA application_id"), kServerFileId);
    const int64_t madeVersion = FilePragma(made.path(), "PRAGMA schema_version");
    {
        Conn c(made.target(), "upgrade-made-again");
        ASSERT_EQ(c.rc, 0) << message(c.ca);
    }
    EXPECT_EQ(FilePragma(made.path(), "PRAGMA application_id"), kServerFileId);
    EXPECT_EQ(FilePragma(made.path(), "PRAGMA schema_version"), madeVersion);
}

// A file that cannot be brought over now (another connection holds its write lock past the
// busy timeout) is refused with the reason, and brought over at a later connect; one this
// process cannot write connects as it is, with its build's checks.
TEST(Esql92Upgrade, AFileThatCannotBeBroughtOverIsRefusedOrReadAsItIs) {
    TempDb f;
    ASSERT_NO_FATAL_FAILURE(WriteAsEarlierBuild(f.path(), kEarlierFile));
    {
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(f.path().c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        // The connect waits out the busy timeout (5 s), as any write would.
        Conn c(f.target(), "upgrade-locked");
        EXPECT_NE(c.rc, 0);
        EXPECT_EQ(state(c.ca), "08001") << message(c.ca);
        EXPECT_NE(message(c.ca).find(f.path() + " to this build's definitions: database is locked"), std::string::npos)
            << message(c.ca);
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    }
    EXPECT_EQ(FilePragma(f.path(), "PRAGMA application_id"), 0);
    // Root writes whatever the mode says: the read-only case needs another user.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(f.path().c_str(), 0444), 0);
        {
            Conn c(f.target(), "upgrade-read-only");
            ASSERT_EQ(c.rc, 0) << message(c.ca);
            EXPECT_EQ(c.query("SELECT n FROM older"), (Rows{{"7.00"}}));
            EXPECT_LT(c.exec("INSERT INTO older (id) VALUES (2)"), 0);
            EXPECT_EQ(state(c.ca), "25006") << message(c.ca);
        }
        EXPECT_EQ(FilePragma(f.path(), "PRAGMA application_id"), 0);
        ::chmod(f.path().c_str(), 0644);
    }
    Conn later(f.target(), "upgrade-later");
    ASSERT_EQ(later.rc, 0) << message(later.ca);
    ASSERT_EQ(later.exec("INSERT INTO older (id) VALUES (2)"), 0) << message(later.ca);
    EXPECT_EQ(later.query("SELECT n FROM older WHERE id = 2"), (Rows{{"1.50"}}));
}

// A connect that waited for the write lock reads the file again under it: another process
// brought the file over and changed a table meanwhile, and that table's text stands.
TEST(Esql92Upgrade, AConnectThatWaitedForTheLockWritesNoTextReadBeforeIt) {
    TempDb f;
    ASSERT_NO_FATAL_FAILURE(WriteAsEarlierBuild(f.path(), kEarlierFile));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(f.path().c_str(), &holder), SQLITE_OK);
    const std::string change = "BEGIN IMMEDIATE; DROP TABLE older; CREATE TABLE older (id INTEGER, other TEXT);"
                               "INSERT INTO older VALUES (1, 'kept');"
                               "PRAGMA application_id = " + std::to_string(kServerFileId) + ";";
    ASSERT_EQ(sqlite3_exec(holder, change.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(holder);
    int rc = -1;
    std::string said;
    std::thread connect([&] {
        Conn c(f.target(), "upgrade-waited");
        rc = c.rc;
        said = message(c.ca);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));   // it has read the texts and waits
    EXPECT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    connect.join();
    sqlite3_close(holder);
    EXPECT_EQ(rc, 0) << said;
    Conn c(f.target(), "upgrade-after-wait");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    EXPECT_EQ(engineQuery(c, "SELECT sql FROM PUB.sqlite_schema WHERE name = 'older'"),
              (Rows{{"CREATE TABLE older (id INTEGER, other TEXT)"}}));
    ASSERT_EQ(c.exec("INSERT INTO older VALUES (2, 'x')"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT id, other FROM older ORDER BY id"), (Rows{{"1", "kept"}, {"2", "x"}}));
}

// A file of this build that an earlier build wrote into since (applications of both builds
// on one file) has that build's definitions brought over at the next connect, though it
// carries the mark: the trigger whose body bakes a column's form in takes the form of the
// table as it is when it fires. The connect after changes nothing.
TEST(Esql92Upgrade, DefinitionsAnEarlierBuildWroteIntoAMarkedFileAreBroughtOver) {
    TempDb f;
    {
        Conn c(f.target(), "mixed-made");
        ASSERT_EQ(c.exec("CREATE TABLE lg (v NUMERIC(6,1))"), 0) << message(c.ca);
        ASSERT_EQ(c.commit(), 0) << message(c.ca);
    }
    ASSERT_EQ(FilePragma(f.path(), "PRAGMA application_id"), kServerFileId);
    const std::string earlier = std::string(kEarlierFile) +
                                "CREATE TRIGGER baked AFTER INSERT ON older FOR EACH ROW BEGIN INSERT INTO lg VALUES "
                                "(esql_written_numeric(new.n, 6, 1)); END;";
    ASSERT_NO_FATAL_FAILURE(WriteAsEarlierBuild(f.path(), earlier.c_str()));
    {
        Conn c(f.target(), "mixed-next");
        ASSERT_EQ(c.rc, 0) << message(c.ca);
        EXPECT_EQ(engineQuery(c, "SELECT name FROM PUB.sqlite_schema WHERE sql LIKE '%esql_range:%' OR sql LIKE "
                                 "'%esql_written_numeric(%'"),
                  Rows{});
        ASSERT_EQ(c.exec("DROP TABLE lg"), 0) << message(c.ca);
        ASSERT_EQ(c.exec("CREATE TABLE lg (v VARCHAR(10))"), 0) << message(c.ca);
        ASSERT_EQ(c.exec("INSERT INTO older (id, n) VALUES (2, 1.25)"), 0) << message(c.ca);
        EXPECT_EQ(c.query("SELECT v FROM lg"), (Rows{{"1.25"}}));
        ASSERT_EQ(c.commit(), 0) << message(c.ca);
    }
    const int64_t version = FilePragma(f.path(), "PRAGMA schema_version");
    {
        Conn c(f.target(), "mixed-again");
        ASSERT_EQ(c.rc, 0) << message(c.ca);
    }
    EXPECT_EQ(FilePragma(f.path(), "PRAGMA schema_version"), version);
}

}  // namespace
