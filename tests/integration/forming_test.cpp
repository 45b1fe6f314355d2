// A value written takes the form of its column as the table is when the write runs, through
// unixODBC in both libraries: a statement an application prepared before the table was
// replaced (on its own connection or another) and a trigger whose target table was replaced.
// Uses the private configuration that driver_manager_test.cpp writes for the process.
#include <string>
#include <vector>

#include "tests/integration/odbc_session.h"

namespace {

using itest::Diag;
using itest::kLibs;
using itest::Lib;

TEST(Forming, PreparedStatementsWriteTheFormOfTheTableAsItIsAtExecute) {
    struct Case {
        const char* before;
        const char* after;
        const char* written;
        const char* read;
    } cases[] = {
        {"numeric(10,2)", "varchar(20)", "1.239", "1.239"},
        {"varchar(20)", "numeric(10,2)", "1.239", "1.24"},
        {"numeric(10,2)", "integer", "7.9", "7"},
        {"varchar(20)", "date", "2024-1-5", "2024-01-05"},
    };
    for (const Lib& lib : kLibs) {
        for (bool byOther : {false, true}) {
            for (const Case& k : cases) {
                SCOPED_TRACE(std::string(lib.driver) + ": " + k.before + " -> " + k.after +
                             (byOther ? " by another connection" : ""));
                itest::Session s(lib, "forming", std::string("create table t (id integer, v ") + k.before + ")");
                itest::Connection other(lib.driver, lib.wide, "DATABASENAME=" + s.db + ";");
                ASSERT_EQ(s.Prepare("insert into t values (?, ?)"), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s.stmt);
                SQLINTEGER id = 1;
                std::string v = k.written;
                SQLLEN len = SQL_NTS;
                SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
                SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, v.data(), 0, &len);
                itest::Connection& changer = byOther ? other : static_cast<itest::Connection&>(s);
                SQLHSTMT keep = s.stmt;
                if (!byOther)   // the prepared statement stays; the change goes on a statement of its own
                    SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &s.stmt);
                for (const std::string& sql :
                     {std::string("drop table t"), std::string("create table t (id integer, v ") + k.after + ")"})
                    ASSERT_TRUE(SQL_SUCCEEDED(changer.Exec(sql))) << sql << ": " << Diag(SQL_HANDLE_STMT, changer.stmt);
                ASSERT_EQ(SQLExecute(keep), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, keep);
                EXPECT_EQ(s.Column("select v from t"), (std::vector<std::string>{k.read}));
                if (!byOther) {
                    SQLFreeHandle(SQL_HANDLE_STMT, s.stmt);
                    s.stmt = keep;
                }
            }
        }
    }
}

TEST(Forming, TriggersWriteTheFormOfATableReplacedSince) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        itest::Session s(lib, "forming-trigger", "create table t (id integer, v varchar(30))");
        for (const char* sql : {"create table lg (k integer, x varchar(30))",
                                "create trigger t_ins after insert on t for each row begin"
                                " insert into lg select id, v from t where id = new.id; end",
                                "drop table lg", "create table lg (k integer, x numeric(12,4))",
                                "insert into t values (1, '2.25')"})
            ASSERT_TRUE(SQL_SUCCEEDED(s.Exec(sql))) << sql << ": " << Diag(SQL_HANDLE_STMT, s.stmt);
        EXPECT_EQ(s.Column("select x from lg"), (std::vector<std::string>{"2.2500"}));
    }
}

}  // namespace
