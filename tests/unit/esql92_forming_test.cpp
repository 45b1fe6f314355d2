// A value written takes the stored form of its column as the table is when the write runs:
// a statement prepared before its table was replaced (by its own connection or another), a
// trigger whose target was replaced or written without a column list, with NEW in a query;
// generated columns are refused; triggers of files made by earlier builds are brought over.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/esql92/sqlite_internal.h"
#include "tests/unit/esql92_fixture.h"

namespace {

using namespace esqltest;

// One text parameter of a single-row execution.
struct TextParam {
    PRO_SQLDA* da = PRO_SQLDA_Allocate(1, ESQL_SQLDA_INPUT);
    std::string data;
    int32_t ind = 0;

    explicit TextParam(const std::string& text) : data(text) {
        PRO_SQLDA_Set_DA_Attribute_dh_u32_t(da, ESQL_DA_ROWS, 1, nullptr);
        PRO_SQLDA_Set_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, 1, ESQL_VARCHAR, nullptr);
        PRO_SQLDA_Set_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, 1, static_cast<uint32_t>(data.size() + 1), nullptr);
        PRO_SQLDA_Set_Col_Attribute_void_p(da, ESQL_COL_DATA, 1, data.data(), nullptr);
        PRO_SQLDA_Set_Col_Attribute_dh_i32_t_p(da, ESQL_COL_INDICATOR, 1, &ind, nullptr);
    }
    ~TextParam() { PRO_SQLDA_Deallocate(da); }
};

// What a column holds, as the engine keeps it.
std::string stored(Conn& c, const std::string& table, const std::string& where = "") {
    const Rows r = engineQuery(c, "SELECT typeof(x) || ':' || x FROM " + table + where);
    return r.size() == 1 && r[0].size() == 1 ? r[0][0] : "rows: " + std::to_string(r.size());
}

// The types a table is replaced with, and what a value written as text becomes in each.
struct Form {
    const char* type;
    const char* written;
    const char* held;   // typeof:value
};
const Form kForms[] = {
    {"NUMERIC(10,2)", "1.239", "text:1.24"},
    {"VARCHAR(20)", "1.239", "text:1.239"},
    {"DATE", "2024-1-5", "text:2024/01/05"},
    {"TIMESTAMP", "2024-01-05 10:11:12.5", "text:2024/01/05 10:11:12:500"},
    {"INTEGER", "2.75", "integer:2"},
    {"NUMERIC(12,4)", "2.25", "text:2.2500"},
};

// A statement prepared while its table had one type runs after the table was dropped and
// made again with another, by the same connection or by a second one: each value is written
// in the form of the column it meets then, by literal and by parameter.
TEST(Esql92Forming, PreparedWritesTakeTheTableAsItIsWhenTheyRun) {
    TempDb f;
    Conn c(f.target(), "forming-prepared");
    Conn other(f.target(), "forming-other");
    for (bool byOther : {false, true})
        for (const Form& before : kForms)
            for (const Form& after : kForms) {
                if (&before == &after)
                    continue;
                SCOPED_TRACE(std::string(before.type) + " -> " + after.type + (byOther ? " by another" : ""));
                c.exec("DROP TABLE t");
                ASSERT_EQ(c.exec("CREATE TABLE t (id INTEGER, x " + std::string(before.type) + ")"), 0)
                    << message(c.ca);
                ASSERT_EQ(c.commit(), 0) << message(c.ca);
                ESQL_CURHDL literal = nullptr, param = nullptr;
                ASSERT_EQ(c.prepare("INSERT INTO t VALUES (1, '" + std::string(after.written) + "')", literal), 0)
                    << message(c.ca);
                ASSERT_EQ(c.prepare("UPDATE t SET x = ? WHERE id = 2", param), 0) << message(c.ca);
                ASSERT_EQ(c.commit(), 0);
                Conn& changer = byOther ? other : c;
                for (const std::string& sql : {std::string("DROP TABLE t"),
                                               "CREATE TABLE t (id INTEGER, x " + std::string(after.type) + ")",
                                               std::string("INSERT INTO t (id) VALUES (2)")})
                    ASSERT_EQ(changer.exec(sql), 0) << sql << ": " << message(changer.ca);
                ASSERT_EQ(changer.commit(), 0);
                ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, literal, nullptr, &c.ca), 0) << message(c.ca);
                const TextParam p(after.written);
                ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, param, p.da, &c.ca), 0) << message(c.ca);
                EXPECT_EQ(stored(c, "t", " WHERE id = 1"), after.held);
                EXPECT_EQ(stored(c, "t", " WHERE id = 2"), after.held);
                ASSERT_EQ(c.commit(), 0);
            }
}

// Trigger bodies of every shape write the form of their target column: with a column list or
// without, VALUES, a query reading NEW (which compiles only inside the trigger) and UPDATE;
// and so they do after the target table was replaced by one whose column has another type.
TEST(Esql92Forming, TriggerBodiesOfEveryShapeFormWhatTheyWrite) {
    const char* shapes[] = {
        "INSERT INTO lg VALUES (new.id, new.v)",
        "INSERT INTO lg (k, x) VALUES (new.id, new.v)",
        "INSERT INTO lg SELECT id, v FROM t WHERE id = new.id",
        "INSERT INTO lg (x, k) SELECT new.v, new.id",
        "INSERT INTO lg SELECT new.id, (SELECT v FROM t WHERE id = new.id)",
        "INSERT INTO lg SELECT * FROM t WHERE id = new.id",
        "INSERT INTO lg SELECT t.* FROM t JOIN t AS o ON o.id = t.id WHERE t.id = new.id",
        "UPDATE lg SET k = new.id, x = new.v WHERE k = 0",
    };
    TempDb f;
    Conn c(f.target(), "forming-triggers");
    for (const char* body : shapes)
        for (const Form& form : kForms) {
            SCOPED_TRACE(std::string(body) + " into " + form.type);
            for (const char* sql : {"DROP TABLE t", "DROP TABLE lg"})
                c.exec(sql);
            // The trigger is made while lg's column keeps what is written; then lg is replaced.
            for (const std::string& sql :
                 {std::string("CREATE TABLE t (id INTEGER, v VARCHAR(30))"),
                  std::string("CREATE TABLE lg (k INTEGER, x VARCHAR(30))"),
                  "CREATE TRIGGER t_ins AFTER INSERT ON t FOR EACH ROW BEGIN " + std::string(body) + "; END",
                  std::string("DROP TABLE lg"), "CREATE TABLE lg (k INTEGER, x " + std::string(form.type) + ")",
                  std::string("INSERT INTO lg VALUES (0, NULL)")})
                ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
            ASSERT_EQ(c.exec("INSERT INTO t VALUES (1, '" + std::string(form.written) + "')"), 0) << message(c.ca);
            EXPECT_EQ(stored(c, "lg", " WHERE k = 1"), form.held);
            ASSERT_EQ(c.commit(), 0);
        }
}

// A trigger made before the table it writes fires once that table exists.
TEST(Esql92Forming, ATriggerMadeBeforeItsTargetFormsWhatItWrites) {
    TempDb f;
    Conn c(f.target(), "forming-later");
    for (const char* sql : {"CREATE TABLE t (id INTEGER, v VARCHAR(30))",
                            "CREATE TRIGGER t_ins AFTER INSERT ON t FOR EACH ROW BEGIN"
                            " INSERT INTO later SELECT new.id, new.v * 2; END",
                            "CREATE TABLE later (k INTEGER, x NUMERIC(10,2))",
                            "INSERT INTO t VALUES (1, '1.2345')"})
        ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    EXPECT_EQ(stored(c, "later"), "text:2.47");
    ASSERT_EQ(c.commit(), 0);
}

// Generated columns are no SQL of the server: refused by name at CREATE TABLE and ALTER
// TABLE; an AS inside a CAST of a CHECK or DEFAULT is none.
TEST(Esql92Forming, GeneratedColumnsAreRefused) {
    TempDb f;
    Conn c(f.target(), "forming-generated");
    ASSERT_EQ(c.exec("CREATE TABLE g (a INTEGER CHECK (CAST(a AS INTEGER) > 0), b VARCHAR(9) DEFAULT (CAST(1 AS "
                     "VARCHAR(9))))"),
              0)
        << message(c.ca);
    for (const char* sql : {"CREATE TABLE h (a INTEGER, b NUMERIC(10,2) GENERATED ALWAYS AS (a * 2.5))",
                            "CREATE TABLE h (a INTEGER, b DATE AS (sysdate()) STORED)",
                            "CREATE TABLE h (a INTEGER, b INTEGER AS (a + 1), CHECK (a > 0))",
                            "ALTER TABLE g ADD COLUMN c INTEGER AS (a * 2)",
                            "ALTER TABLE g ADD c INTEGER GENERATED ALWAYS AS (a) VIRTUAL",
                            "CREATE TABLE PUB.h (a INTEGER, b INTEGER AS (a + 1))"}) {
        EXPECT_LT(c.exec(sql), 0) << sql;
        EXPECT_EQ(state(c.ca), "42000") << sql;
        EXPECT_NE(message(c.ca).find("generated columns are not part of this server's SQL"), std::string::npos)
            << message(c.ca);
    }
    EXPECT_EQ(c.query("SELECT count(*) FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'h'"), (Rows{{"0"}}));
}

// Triggers an earlier build wrote (a body without wraps, and bodies with the column types of
// their day written into them) are made again with their writes formed at run time, and a
// cascade gets its trigger: they write the form of the column as it is, and a second upgrade
// changes nothing.
TEST(Esql92Forming, TriggersOfEarlierBuildsAreBroughtOver) {
    TempDb f;
    {
        Conn c(f.target(), "forming-old-make");
        for (const char* sql : {"CREATE TABLE t (id INTEGER, v VARCHAR(30))", "CREATE TABLE lg (k INTEGER, x NUMERIC(10,2))",
                                "CREATE TABLE p (k NUMERIC(10,2) PRIMARY KEY)",
                                "CREATE TABLE ch (k NUMERIC(12,4) REFERENCES p (k) ON UPDATE CASCADE)",
                                "INSERT INTO p VALUES (1)", "INSERT INTO ch VALUES (1)"})
            ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
        ASSERT_EQ(c.commit(), 0);
    }
    const char* oldTriggers =
        "CREATE TRIGGER plain AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO lg VALUES (new.id, new.v); END;"
        "CREATE TRIGGER starred AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO lg SELECT * FROM t WHERE id = new.id;"
        " END;"
        "CREATE TRIGGER wrapped AFTER INSERT ON t FOR EACH ROW BEGIN"
        " INSERT INTO lg (k, x) VALUES (new.id + 100, esql_written_numeric(new.v, 10, 2)); END;"
        "CREATE TRIGGER queried AFTER INSERT ON t FOR EACH ROW BEGIN"
        " INSERT INTO lg (k, x) WITH \"esql_written\"(\"esql_1\", \"esql_2\") AS (SELECT id + 200, v FROM t"
        " WHERE id = new.id) SELECT CASE WHEN (\"esql_1\" | 0) IS \"esql_1\" THEN \"esql_1\" ELSE"
        " esql_integer(\"esql_1\") END, esql_written_numeric(\"esql_2\", 10, 2) FROM \"esql_written\"; END;";
    auto triggerTexts = [&](sqlite3* raw) {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(raw, "SELECT sql FROM sqlite_schema WHERE type = 'trigger' ORDER BY name", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        return out;
    };
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(f.path().c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, oldTriggers, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        // An earlier build made no trigger for a cascade.
        ASSERT_EQ(sqlite3_exec(raw, "DROP TRIGGER \"esql_cascade:ch:0\"", nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(raw);
        std::string error;
        ASSERT_TRUE(esql::lite::upgradeTriggers(raw, error)) << error;
        const std::vector<std::string> once = triggerTexts(raw);
        ASSERT_EQ(once.size(), 5u);
        for (const std::string& text : once) {
            EXPECT_NE(text.find("esql_written_as("), std::string::npos) << text;
            EXPECT_EQ(text.find("esql_written_numeric"), std::string::npos) << text;
            EXPECT_EQ(text.find("esql_integer"), std::string::npos) << text;
        }
        ASSERT_TRUE(esql::lite::upgradeTriggers(raw, error)) << error;
        EXPECT_EQ(triggerTexts(raw), once);
        sqlite3_close(raw);
    }
    Conn c(f.target(), "forming-old-use");
    ASSERT_EQ(c.exec("INSERT INTO t VALUES (1, '1.239')"), 0) << message(c.ca);
    ASSERT_EQ(c.exec("UPDATE p SET k = 2.25"), 0) << message(c.ca);
    EXPECT_EQ(engineQuery(c, "SELECT k FROM ch"), (Rows{{"2.2500"}}));
    EXPECT_EQ(engineQuery(c, "SELECT k, x FROM lg ORDER BY k"), (Rows{{"1", "1.24"}, {"1", "1.24"}, {"101", "1.24"}, {"201", "1.24"}}));
    for (const char* sql : {"DROP TABLE lg", "CREATE TABLE lg (k INTEGER, x VARCHAR(20))", "INSERT INTO t VALUES (2, '2.345')"})
        ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    EXPECT_EQ(engineQuery(c, "SELECT k, x FROM lg ORDER BY k"), (Rows{{"2", "2.345"}, {"2", "2.345"}, {"102", "2.345"}, {"202", "2.345"}}));
    ASSERT_EQ(c.commit(), 0);
}

// A foreign key's ON UPDATE CASCADE between columns whose forms differ writes the child's
// form (a column constraint and a table constraint alike), ON UPDATE SET DEFAULT the child's
// formed default; an application's own update that sets the key unformed alongside another
// column is refused as on any road that forms nothing, never dropped.
TEST(Esql92Forming, CascadesWriteTheChildsForm) {
    struct Case {
        const char* parent;
        const char* child;      // the child's definition after "c (id INTEGER, "
        const char* first;      // the parent's keys
        const char* update;
        const char* held;       // the child's key after the update
        const char* more = "";  // more of the parent's keys
    } cases[] = {
        {"NUMERIC(10,2)", "k NUMERIC(12,4) DEFAULT 1.5 REFERENCES p (k) ON UPDATE SET DEFAULT, note VARCHAR(9))", "1",
         "2.25", "text:1.5000", ", (1.5)"},
        {"NUMERIC(10,2)", "k NUMERIC(12,4) REFERENCES p (k) ON UPDATE CASCADE, note VARCHAR(9))", "1", "2.25",
         "text:2.2500"},
        {"INTEGER", "k NUMERIC(10,2) REFERENCES p (k) ON UPDATE CASCADE, note VARCHAR(9))", "1", "2.25", "text:2.00"},
        {"NUMERIC(10,2)", "note VARCHAR(9), k NUMERIC(12,4), FOREIGN KEY (k) REFERENCES p ON UPDATE CASCADE)", "1",
         "2.25", "text:2.2500"},
        {"DATE", "k DATE REFERENCES p (k) ON UPDATE CASCADE, note VARCHAR(9))", "'2024-01-01'", "'2024-2-6'",
         "text:2024/02/06"},
    };
    TempDb f;
    Conn c(f.target(), "forming-cascades");
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.parent) + " -> " + k.child);
        for (const char* sql : {"DROP TABLE c", "DROP TABLE p"})
            c.exec(sql);
        for (const std::string& sql :
             {"CREATE TABLE p (k " + std::string(k.parent) + " PRIMARY KEY)", "CREATE TABLE c (id INTEGER, " + std::string(k.child),
              "INSERT INTO p VALUES (" + std::string(k.first) + ")" + k.more,
              "INSERT INTO c (id, k, note) VALUES (1, " + std::string(k.first) + ", 'a')",
              "UPDATE p SET k = " + std::string(k.update) + " WHERE k = " + k.first})
            ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
        EXPECT_EQ(engineQuery(c, "SELECT typeof(k) || ':' || k, note FROM c"), (Rows{{k.held, "a"}}));
        ASSERT_EQ(c.commit(), 0);
    }
    // The last case's child, its cascade's trigger in place.
    EXPECT_LT(c.exec("UPDATE c SET (k, note) = (SELECT '2024-2-6', 'b')"), 0);
    EXPECT_EQ(state(c.ca), "0A000") << message(c.ca);
    EXPECT_EQ(engineQuery(c, "SELECT k, note FROM c"), (Rows{{"2024/02/06", "a"}}));
}

// ALTER TABLE renames what triggers write (SQLite edits their SQL): the writes of a user's
// trigger and a cascade's keep their forms under the new names.
TEST(Esql92Forming, RenamesKeepTriggersForming) {
    TempDb f;
    Conn c(f.target(), "forming-renames");
    for (const char* sql : {"CREATE TABLE t (id INTEGER, v VARCHAR(30))", "CREATE TABLE lg (k INTEGER, x NUMERIC(10,2))",
                            "CREATE TRIGGER t_ins AFTER INSERT ON t FOR EACH ROW BEGIN"
                            " INSERT INTO lg (k, x) VALUES (new.id, new.v); END",
                            "ALTER TABLE lg RENAME TO lg2", "ALTER TABLE lg2 RENAME COLUMN x TO y",
                            "INSERT INTO t VALUES (1, '1.239')",
                            "CREATE TABLE p (k NUMERIC(10,2) PRIMARY KEY)",
                            "CREATE TABLE ch (id INTEGER, k NUMERIC(12,4) REFERENCES p (k) ON UPDATE CASCADE)",
                            "INSERT INTO p VALUES (1)", "INSERT INTO ch VALUES (1, 1)", "ALTER TABLE ch RENAME TO ch2",
                            "ALTER TABLE ch2 ADD note VARCHAR(9)", "ALTER TABLE ch2 ADD gone VARCHAR(9)",
                            "ALTER TABLE ch2 DROP COLUMN gone", "UPDATE p SET k = 2.25"})
        ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    EXPECT_EQ(engineQuery(c, "SELECT k, y FROM lg2"), (Rows{{"1", "1.24"}}));
    EXPECT_EQ(engineQuery(c, "SELECT k, note FROM ch2"), (Rows{{"2.2500", "NULL"}}));
    ASSERT_EQ(c.commit(), 0);
}

// A query that gives another number of columns than the INSERT names is refused with
// SQLite's own message, which no wrapping hides.
TEST(Esql92Forming, AQueryOfAnotherWidthKeepsItsMessage) {
    TempDb f;
    Conn c(f.target(), "forming-width");
    ASSERT_EQ(c.exec("CREATE TABLE t (a INTEGER, b NUMERIC(10,2))"), 0) << message(c.ca);
    EXPECT_LT(c.exec("INSERT INTO t (a, b) SELECT 1"), 0);
    EXPECT_NE(message(c.ca).find("1 values for 2 columns"), std::string::npos) << message(c.ca);
    EXPECT_EQ(message(c.ca).find("esql"), std::string::npos) << message(c.ca);
    EXPECT_LT(c.exec("INSERT INTO t (a) SELECT * FROM t"), 0);
    EXPECT_NE(message(c.ca).find("2 values for 1 columns"), std::string::npos) << message(c.ca);
    EXPECT_EQ(message(c.ca).find("esql"), std::string::npos) << message(c.ca);
    EXPECT_LT(c.exec("INSERT INTO t SELECT 1, 2, 3"), 0);
    EXPECT_NE(message(c.ca).find("has 2 columns but 3 values were supplied"), std::string::npos) << message(c.ca);
}

// More places than the function keeps answers for, in statements prepared once and run
// again: a table of 400 columns of four kinds written by name (a prepared INSERT naming them
// in the opposite order) and by position (the INSERT without a column list of a trigger made
// before the table), each
// twice, and every column holds its own kind's form.
TEST(Esql92Forming, ManyPlacesEachKeepTheirOwnColumnsForm) {
    TempDb f;
    Conn c(f.target(), "forming-places");
    const int width = 400;
    const Form* kinds[] = {&kForms[0], &kForms[2], &kForms[4], &kForms[1]};   // NUMERIC, DATE, INTEGER, VARCHAR
    std::string columns, names, values, reversedValues;
    for (int k = 0; k < width; ++k) {
        const Form& kind = *kinds[k % 4];
        const Form& other = *kinds[(width - 1 - k) % 4];
        columns += (k ? ", c" : "c") + std::to_string(k) + " " + kind.type;
        names += (k ? ", c" : "c") + std::to_string(width - 1 - k);
        values += (k ? ", '" : "'") + std::string(kind.written) + "'";
        reversedValues += (k ? ", '" : "'") + std::string(other.written) + "'";
    }
    for (const std::string& sql :
         {std::string("CREATE TABLE src (id INTEGER)"),
          "CREATE TRIGGER src_ins AFTER INSERT ON src FOR EACH ROW BEGIN INSERT INTO w VALUES (new.id, " + values +
              "); END",
          "CREATE TABLE w (id INTEGER, " + columns + ")"})
        ASSERT_EQ(c.exec(sql), 0) << message(c.ca);
    ESQL_CURHDL byPosition = nullptr, byName = nullptr;
    ASSERT_EQ(c.prepare("INSERT INTO src VALUES (1)", byPosition), 0) << message(c.ca);
    ASSERT_EQ(c.prepare("INSERT INTO w (id, " + names + ") VALUES (2, " + reversedValues + ")", byName), 0)
        << message(c.ca);
    for (int run = 0; run < 2; ++run)
        for (ESQL_CURHDL cur : {byPosition, byName})
            ASSERT_EQ(tpe_sqlexecute(c.tm, c.db, cur, nullptr, &c.ca), 0) << message(c.ca);
    std::string select = "SELECT id";
    for (int k = 0; k < width; ++k)
        select += ", typeof(c" + std::to_string(k) + ") || ':' || c" + std::to_string(k);
    const Rows rows = engineQuery(c, select + " FROM w");
    ASSERT_EQ(rows.size(), 4u);
    for (const std::vector<std::string>& row : rows)
        for (int k = 0; k < width; ++k)
            ASSERT_EQ(row[static_cast<size_t>(k) + 1], kinds[k % 4]->held) << "row " << row[0] << ", c" << k;
}
}  // namespace
