// Entry points of environment, connection and statement attributes and options.
#include <sqlext.h>
#include <sqlucode.h>

#include "driver/entry/export.h"
#include "driver/frame/dispatch.h"
#include "driver/handlers/connattr.h"
#include "driver/handlers/envattr.h"
#include "driver/handlers/stmtattr.h"

namespace {

// Short names for the handle kinds the MakeCall constants below are tied to. Each kEnv call is
// reached with an environment handle, each kDbc call with a connection handle and each kStmt call
// with a statement handle, as the entry points further down pass them.
constexpr int kEnv = CALL_KIND_ENV;
constexpr int kDbc = CALL_KIND_DBC;
constexpr int kStmt = CALL_KIND_STMT;

// Each format names the entry point's arguments in the order its argument struct holds them, as
// Attribute, ValuePtr, StringLength for SetConnectAttrArgs{attr, value, len}. The environment and
// connection calls share these two formats.
#define VARNO_SETATTR_FORMAT "Attribute=%u ValuePtr=%lX StringLength=%d"
#define VARNO_GETATTR_FORMAT "Attribute=%u ValuePtr=%lX BufferLength=%d StringLengthPtr=%lX"
// The statement attribute formats use the same names, with pointers as %08lX and the attribute and
// lengths as %ld.
#define VARNO_SETSTMTATTR_FORMAT "Attribute=%ld ValuePtr=%08lX StringLength=%ld"
#define VARNO_GETSTMTATTR_FORMAT "Attribute=%ld ValuePtr=%08lX BufferLength=%ld StringLengthPtr=%08lX"

// Environment attributes have narrow entry points only, and their argument structs carry no width
// flag.
constexpr auto kSetEnvAttr = MakeCall<DoSetEnvAttr>("SetEnvAttr", VARNO_SETATTR_FORMAT, 1, kEnv);
constexpr auto kGetEnvAttr = MakeCall<DoGetEnvAttr>("GetEnvAttr", VARNO_GETATTR_FORMAT, 1, kEnv);
// A narrow and a wide entry point share one handler, here DoSetConnectAttr. They differ only in
// the name given to MakeCall and in the width flag their entry point packs.
constexpr auto kSetConnectAttr = MakeCall<DoSetConnectAttr>("SetConnectAttr", VARNO_SETATTR_FORMAT, 1, kDbc);
constexpr auto kSetConnectAttrW = MakeCall<DoSetConnectAttr>("SetConnectAttrW", VARNO_SETATTR_FORMAT, 1, kDbc);
constexpr auto kGetConnectAttr = MakeCall<DoGetConnectAttr>("GetConnectAttr", VARNO_GETATTR_FORMAT, 1, kDbc);
constexpr auto kGetConnectAttrW = MakeCall<DoGetConnectAttr>("GetConnectAttrW", VARNO_GETATTR_FORMAT, 1, kDbc);
// The ODBC 2 option calls take one SQLULEN or pointer in place of a value and a length, so their
// formats are written out here rather than shared.
constexpr auto kSetConnectOption =
    MakeCall<DoSetConnectOption>("SetConnectOption", "fOption=%u vParam=%lu", 1, kDbc);
constexpr auto kSetConnectOptionW =
    MakeCall<DoSetConnectOption>("SetConnectOptionW", "fOption=%u vParam=%lu", 1, kDbc);
constexpr auto kGetConnectOption =
    MakeCall<DoGetConnectOption>("GetConnectOption", "fOption=%u pvParam=%lX", 1, kDbc);
constexpr auto kGetConnectOptionW =
    MakeCall<DoGetConnectOption>("GetConnectOptionW", "fOption=%u pvParam=%lX", 1, kDbc);
constexpr auto kSetStmtAttr = MakeCall<DoSetStmtAttr>("SetStmtAttr", VARNO_SETSTMTATTR_FORMAT, 1, kStmt);
constexpr auto kSetStmtAttrW = MakeCall<DoSetStmtAttr>("SetStmtAttrW", VARNO_SETSTMTATTR_FORMAT, 1, kStmt);
constexpr auto kGetStmtAttr = MakeCall<DoGetStmtAttr>("GetStmtAttr", VARNO_GETSTMTATTR_FORMAT, 1, kStmt);
constexpr auto kGetStmtAttrW = MakeCall<DoGetStmtAttr>("GetStmtAttrW", VARNO_GETSTMTATTR_FORMAT, 1, kStmt);
// The statement option calls have no wide entry points, and their argument structs hold only the
// option and its value.
constexpr auto kSetStmtOption = MakeCall<DoSetStmtOption>("SetStmtOption", "fOption=%u vParam=%08lX", 1, kStmt);
constexpr auto kGetStmtOption = MakeCall<DoGetStmtOption>("GetStmtOption", "fOption=%u pvParam=%08lX", 1, kStmt);

}  // namespace

// Each entry point packs its arguments into the handler's struct and hands it with the handle to
// CallODBC, returning whatever SQLRETURN CallODBC gives.
VARNO_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV henv, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
    return CallODBC(kSetEnvAttr, henv, SetEnvAttrArgs{attr, value, len});
}

VARNO_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV henv, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER cbMax,
                                             SQLINTEGER* pcb) {
    return CallODBC(kGetEnvAttr, henv, GetEnvAttrArgs{attr, value, cbMax, pcb});
}

VARNO_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC hdbc, SQLINTEGER attr, SQLPOINTER value,
                                                 SQLINTEGER len) {
    // WIDTH_NARROW marks value as narrow character data for the shared handler; SQLSetConnectAttrW
    // below packs the same fields with WIDTH_WIDE.
    return CallODBC(kSetConnectAttr, hdbc, SetConnectAttrArgs{attr, value, len, WIDTH_NARROW});
}

VARNO_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC hdbc, SQLINTEGER attr, SQLPOINTER value,
                                                  SQLINTEGER len) {
    return CallODBC(kSetConnectAttrW, hdbc, SetConnectAttrArgs{attr, value, len, WIDTH_WIDE});
}

VARNO_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC hdbc, SQLINTEGER attr, SQLPOINTER value,
                                                 SQLINTEGER cbMax, SQLINTEGER* pcb) {
    return CallODBC(kGetConnectAttr, hdbc, GetConnectAttrArgs{attr, value, cbMax, pcb, WIDTH_NARROW});
}

VARNO_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC hdbc, SQLINTEGER attr, SQLPOINTER value,
                                                  SQLINTEGER cbMax, SQLINTEGER* pcb) {
    return CallODBC(kGetConnectAttrW, hdbc, GetConnectAttrArgs{attr, value, cbMax, pcb, WIDTH_WIDE});
}

// value is an SQLULEN that carries an integer or a pointer, as the option decides. No length comes
// with it, so SetConnectOptionArgs has none either.
VARNO_EXPORT SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLULEN value) {
    return CallODBC(kSetConnectOption, hdbc, SetConnectOptionArgs{option, value, WIDTH_NARROW});
}

VARNO_EXPORT SQLRETURN SQL_API SQLSetConnectOptionW(SQLHDBC hdbc, SQLUSMALLINT option, SQLULEN value) {
    return CallODBC(kSetConnectOptionW, hdbc, SetConnectOptionArgs{option, value, WIDTH_WIDE});
}

VARNO_EXPORT SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLPOINTER value) {
    return CallODBC(kGetConnectOption, hdbc, GetConnectOptionArgs{option, value, WIDTH_NARROW});
}

VARNO_EXPORT SQLRETURN SQL_API SQLGetConnectOptionW(SQLHDBC hdbc, SQLUSMALLINT option, SQLPOINTER value) {
    return CallODBC(kGetConnectOptionW, hdbc, GetConnectOptionArgs{option, value, WIDTH_WIDE});
}

// SetStmtAttrArgs, unlike GetStmtAttrArgs, carries a width flag, so the narrow and wide setters
// differ in what they pack.
VARNO_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
    return CallODBC(kSetStmtAttr, hstmt, SetStmtAttrArgs{attr, value, len, WIDTH_NARROW});
}

VARNO_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER attr, SQLPOINTER value,
                                               SQLINTEGER len) {
    return CallODBC(kSetStmtAttrW, hstmt, SetStmtAttrArgs{attr, value, len, WIDTH_WIDE});
}

// GetStmtAttrArgs has no width flag, so SQLGetStmtAttrW below builds the very same struct; only
// the name in kGetStmtAttrW tells the two calls apart.
VARNO_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attr, SQLPOINTER value,
                                              SQLINTEGER cbMax, SQLINTEGER* pcb) {
    return CallODBC(kGetStmtAttr, hstmt, GetStmtAttrArgs{attr, value, cbMax, pcb});
}

VARNO_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER attr, SQLPOINTER value,
                                               SQLINTEGER cbMax, SQLINTEGER* pcb) {
    return CallODBC(kGetStmtAttrW, hstmt, GetStmtAttrArgs{attr, value, cbMax, pcb});
}

VARNO_EXPORT SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT option, SQLULEN value) {
    return CallODBC(kSetStmtOption, hstmt, SetStmtOptionArgs{option, value});
}

VARNO_EXPORT SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT option, SQLPOINTER value) {
    return CallODBC(kGetStmtOption, hstmt, GetStmtOptionArgs{option, value});
}
