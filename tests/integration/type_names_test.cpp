// Column types through unixODBC against the embedded server, in both libraries: a type the
// server does not have is refused with 42000 naming it, and a text literal written into a
// VARBINARY column stores the bytes its hexadecimal digits name, as a character parameter
// does.
#include <string>

#include "tests/integration/odbc_session.h"

namespace {

using itest::AllDiags;
using itest::kLibs;
using itest::Lib;
using itest::Session;

// The bytes of the first column of each row, as upper-case hex; "NULL" for a null.
std::vector<std::string> HexColumn(Session& s, const std::string& query) {
    std::vector<std::string> out;
    EXPECT_EQ(s.Exec(query), SQL_SUCCESS) << AllDiags(s.stmt);
    while (SQLFetch(s.stmt) == SQL_SUCCESS) {
        unsigned char buf[64] = {};
        SQLLEN len = 0;
        EXPECT_EQ(SQLGetData(s.stmt, 1, SQL_C_BINARY, buf, sizeof buf, &len), SQL_SUCCESS) << AllDiags(s.stmt);
        if (len == SQL_NULL_DATA) {
            out.push_back("NULL");
            continue;
        }
        std::string hex;
        static const char digits[] = "0123456789ABCDEF";
        for (SQLLEN k = 0; k < len; ++k) {
            hex += digits[buf[k] >> 4];
            hex += digits[buf[k] & 15];
        }
        out.push_back(hex);
    }
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    return out;
}

TEST(TypeNames, AnUnknownTypeIsRefusedWith42000) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "typenames", "create table t (k integer)");
        for (const char* type : {"IMAGE", "longtext"}) {
            EXPECT_EQ(s.Exec(std::string("create table pics (k integer, p ") + type + ")"), SQL_ERROR);
            std::string diag = AllDiags(s.stmt);
            EXPECT_EQ(s.State(), "42000") << diag;
            EXPECT_NE(diag.find(type), std::string::npos) << diag;
            EXPECT_EQ(s.Exec(std::string("alter table t add column p ") + type), SQL_ERROR);
            EXPECT_EQ(s.State(), "42000") << AllDiags(s.stmt);
        }
        EXPECT_EQ(s.Exec("create table pics (k integer, p varbinary(100), d double precision, c character varying(9))"),
                  SQL_SUCCESS)
            << AllDiags(s.stmt);
    }
}

TEST(TypeNames, ATextLiteralIntoVarbinaryStoresWhatAParameterStores) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "binarytext", "create table t (k integer, v varbinary(5))");
        EXPECT_EQ(s.Exec("insert into t values (1, '0123456789')"), SQL_SUCCESS) << AllDiags(s.stmt);
        char text[] = "0123456789";
        SQLLEN ind = SQL_NTS;
        ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARBINARY, 5, 0, text, sizeof text,
                                   &ind),
                  SQL_SUCCESS);
        EXPECT_EQ(s.Exec("insert into t values (2, ?)"), SQL_SUCCESS) << AllDiags(s.stmt);
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
        EXPECT_EQ(HexColumn(s, "select v from t order by k"), (std::vector<std::string>{"0123456789", "0123456789"}));

        // Text that is no hexadecimal value is refused as the parameter's would be, and
        // nothing is stored.
        EXPECT_EQ(s.Exec("insert into t values (3, 'hello')"), SQL_ERROR);
        EXPECT_EQ(s.State(), "22018") << AllDiags(s.stmt);
        EXPECT_EQ(HexColumn(s, "select v from t where k = 3"), std::vector<std::string>{});
    }
}

}  // namespace
