// Entry points of statements: preparing and executing, parameters, result columns,
// fetching and positioned operations.
#include <sqlext.h>
#include <sqlucode.h>

#include "driver/entry/export.h"
#include "driver/frame/widen.h"
#include "driver/handlers/colattr.h"
#include "driver/handlers/fetch.h"
#include "driver/handlers/params.h"
#include "driver/handlers/stmtattr.h"
#include "driver/handlers/stmttext.h"
#include "driver/handlers/typeinfo.h"

namespace {

// The one handle kind in this file: every call below is reached with a statement handle.
constexpr int kStmt = CALL_KIND_STMT;

// Shared by Prepare and ExecDirect in both widths, since the wide entry points hand over the same
// SqlTextArgs once WideIn has read their text.
#define VARNO_SQLTEXT_FORMAT "szSqlStr=%lX cbSqlStr=%ld"
// Shared by ColAttribute and ColAttributes in both widths, which all pack ColAttributeArgs; the
// format names the six application arguments in that struct's order.
#define VARNO_COLATTR_FORMAT "icol=%u fDescType=%u rgbDesc=%08lX cbDescMax=%u pcbDesc=%08lX pfDesc=%08lX"
#define VARNO_DESCRIBECOL_FORMAT \
    "icol=%u szColName=%lX cbColNameMax=%d pcbColName=%lX pfSqlType=%lX pcbColDef=%lX pibScale=%lX pfNullable=%lX"

constexpr auto kPrepare = MakeCall<DoPrepare>("Prepare", VARNO_SQLTEXT_FORMAT, 1, kStmt);
constexpr auto kPrepareW = MakeCall<DoPrepare>("PrepareW", VARNO_SQLTEXT_FORMAT, 1, kStmt);
constexpr auto kExecDirect = MakeCall<DoExecDirect>("ExecDirect", VARNO_SQLTEXT_FORMAT, 1, kStmt);
constexpr auto kExecDirectW = MakeCall<DoExecDirect>("ExecDirectW", VARNO_SQLTEXT_FORMAT, 1, kStmt);
// Calls that take nothing but the handle (Execute, MoreResults, Fetch) get an empty format and
// pass NoArgs.
constexpr auto kExecute = MakeCall<DoExecute>("Execute", "", 1, kStmt);
// NumParams and NumResultCols share CountArgs, which holds one SQLSMALLINT pointer; RowCount's
// pointer is an SQLLEN, so it has a struct of its own.
constexpr auto kNumParams = MakeCall<DoNumParams>("NumParams", "pcpar=%lX", 1, kStmt);
constexpr auto kNumResultCols = MakeCall<DoNumResultCols>("NumResultCols", "pccol=%lX", 1, kStmt);
constexpr auto kRowCount = MakeCall<DoRowCount>("RowCount", "pcrow=%lX", 1, kStmt);
constexpr auto kMoreResults = MakeCall<DoMoreResults>("MoreResults", "", 1, kStmt);
constexpr auto kParamOptions = MakeCall<DoParamOptions>("ParamOptions", "crow=%lu pirow=%lX", 1, kStmt);
constexpr auto kSetCursorName = MakeCall<DoSetCursorName>("SetCursorName", "szCursor=%lX cbCursor=%d", 1, kStmt);
constexpr auto kSetCursorNameW = MakeCall<DoSetCursorName>("SetCursorNameW", "szCursor=%lX cbCursor=%d", 1, kStmt);
constexpr auto kGetCursorName =
    MakeCall<DoGetCursorName>("GetCursorName", "szCursor=%lX cbCursorMax=%d pcbCursor=%lX", 1, kStmt);
constexpr auto kGetCursorNameW =
    MakeCall<DoGetCursorName>("GetCursorNameW", "szCursor=%lX cbCursorMax=%d pcbCursor=%lX", 1, kStmt);
// The format lists all nine application arguments in the order BindParameterArgs holds them, from
// ipar to pcbValue.
constexpr auto kBindParameter =
    MakeCall<DoBindParameter>("BindParameter",
                              "ipar=%u fParamType=%d fCType=%d fSqlType=%d cbColDef=%lu ibScale=%d rgbValue=%lX "
                              "cbValueMax=%lu pcbValue=%lX",
                              1, kStmt);
// SQLSetParam takes neither fParamType nor cbValueMax, so its format and SetParamArgs leave both
// out.
constexpr auto kSetParam = MakeCall<DoSetParam>(
    "SetParam", "ipar=%u fCType=%d fSqlType=%d cbColDef=%lu ibScale=%d rgbValue=%lX pcbValue=%lX", 1, kStmt);
constexpr auto kParamData = MakeCall<DoParamData>("ParamData", "prgbValue=%lX", 1, kStmt);
constexpr auto kPutData = MakeCall<DoPutData>("PutData", "rgbValue=%lX cbValue=%ld", 1, kStmt);
constexpr auto kDescribeParam = MakeCall<DoDescribeParam>(
    "DescribeParam", "ipar=%u pfSqlType=%lX pcbColDef=%lX pibScale=%lX pfNullable=%lX", 1, kStmt);
constexpr auto kBindCol =
    MakeCall<DoBindCol>("BindCol", "icol=%u fCType=%d rgbValue=%lX cbValueMax=%ld pcbValue=%lX", 1, kStmt);
constexpr auto kDescribeCol = MakeCall<DoDescribeCol>("DescribeCol", VARNO_DESCRIBECOL_FORMAT, 1, kStmt);
constexpr auto kDescribeColW = MakeCall<DoDescribeCol>("DescribeColW", VARNO_DESCRIBECOL_FORMAT, 1, kStmt);
constexpr auto kColAttribute = MakeCall<DoColAttribute>("ColAttribute", VARNO_COLATTR_FORMAT, 1, kStmt);
constexpr auto kColAttributeW = MakeCall<DoColAttribute>("ColAttributeW", VARNO_COLATTR_FORMAT, 1, kStmt);
constexpr auto kColAttributes = MakeCall<DoColAttributes>("ColAttributes", VARNO_COLATTR_FORMAT, 1, kStmt);
constexpr auto kColAttributesW = MakeCall<DoColAttributes>("ColAttributesW", VARNO_COLATTR_FORMAT, 1, kStmt);
constexpr auto kFetch = MakeCall<DoFetch>("Fetch", "", 1, kStmt);
// FetchScroll, ExtendedFetch, SetPos and BulkOperations name only their own scalar and pointer
// arguments; the bound rowset buffers they work on are not in their formats.
constexpr auto kFetchScroll = MakeCall<DoFetchScroll>("FetchScroll", "fOrient=%d, fOffset=%ld", 1, kStmt);
constexpr auto kExtendedFetch =
    MakeCall<DoExtendedFetch>("ExtendedFetch", "fFetchType=%u irow=%ld pcrow=%lX rgfRowStatus=%lX", 1, kStmt);
// GetData is the only call here wrapped in WithDbLockOnDemand; every other constant is the bare
// MakeCall result.
constexpr auto kGetData = WithDbLockOnDemand(
    MakeCall<DoGetData>("GetData", "icol=%u fCType=%d rgbValue=%lX cbValueMax=%ld pcbValue=%lX", 1, kStmt));
constexpr auto kSetPos = MakeCall<DoSetPos>("SetPos", "irow=%lu fOption=%u fLock=%u", 1, kStmt);
constexpr auto kBulkOperations = MakeCall<DoBulkOperations>("BulkOperations", "Operation=%d", 1, kStmt);
constexpr auto kGetTypeInfo = MakeCall<DoGetTypeInfo>("GetTypeInfo", "fSqlType=%d", 1, kStmt);
constexpr auto kGetTypeInfoW = MakeCall<DoGetTypeInfo>("GetTypeInfoW", "fSqlType=%d", 1, kStmt);

}  // namespace

// The narrow text goes through as bytes: the SQLCHAR pointer is only cast to const char*, and len
// is passed unchanged, whatever its value.
VARNO_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER len) {
    return CallODBC(kPrepare, hstmt, SqlTextArgs{reinterpret_cast<const char*>(text), len});
}

VARNO_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT hstmt, SQLWCHAR* text, SQLINTEGER len) {
    // WideIn reads the wide text before the call, and t is built first because w holds its
    // address. Both are locals, so the text from t.text() and the hook over &t live until CallODBC
    // returns and end with this frame.
    WideIn t(text, len);
    WideHook w({&t});
    // w.hook() goes to CallODBC as an extra argument that the narrow entry points do not pass.
    return CallODBC(kPrepareW, hstmt, SqlTextArgs{t.text(), t.len32()}, w.hook());
}

VARNO_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER len) {
    return CallODBC(kExecDirect, hstmt, SqlTextArgs{reinterpret_cast<const char*>(text), len});
}

VARNO_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT hstmt, SQLWCHAR* text, SQLINTEGER len) {
    // Same order as in SQLPrepareW: the WideIn first, then the hook that points at it, both alive
    // through the call.
    WideIn t(text, len);
    WideHook w({&t});
    return CallODBC(kExecDirectW, hstmt, SqlTextArgs{t.text(), t.len32()}, w.hook());
}

VARNO_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT hstmt) {
    return CallODBC(kExecute, hstmt, NoArgs{});
}

VARNO_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* count) {
    // count is the application's pointer, passed on as it is; CountArgs holds nothing else.
    return CallODBC(kNumParams, hstmt, CountArgs{count});
}

VARNO_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* count) {
    return CallODBC(kNumResultCols, hstmt, CountArgs{count});
}

VARNO_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT hstmt, SQLLEN* count) {
    return CallODBC(kRowCount, hstmt, RowCountArgs{count});
}

VARNO_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) {
    return CallODBC(kMoreResults, hstmt, NoArgs{});
}

VARNO_EXPORT SQLRETURN SQL_API SQLParamOptions(SQLHSTMT hstmt, SQLULEN rows, SQLULEN* rowNumber) {
    // rows is the number of parameter sets and rowNumber the application's pointer for the row
    // counter, both handed on unchanged.
    return CallODBC(kParamOptions, hstmt, ParamOptionsArgs{rows, rowNumber});
}

VARNO_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT hstmt, SQLCHAR* name, SQLSMALLINT len) {
    return CallODBC(kSetCursorName, hstmt, SetCursorNameArgs{reinterpret_cast<const char*>(name), len});
}

VARNO_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT hstmt, SQLWCHAR* name, SQLSMALLINT len) {
    WideIn n(name, len);
    WideHook w({&n});
    // len16 rather than len32: SetCursorNameArgs takes the SQLSMALLINT length that
    // SQLSetCursorName gets, where SqlTextArgs takes an SQLINTEGER.
    return CallODBC(kSetCursorNameW, hstmt, SetCursorNameArgs{n.text(), n.len16()}, w.hook());
}

VARNO_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT hstmt, SQLCHAR* name, SQLSMALLINT cbMax, SQLSMALLINT* pcb) {
    // Output strings are not converted here: the application's buffer goes to the handler as
    // given, and the width flag says which form to write into it.
    return CallODBC(kGetCursorName, hstmt, GetCursorNameArgs{name, cbMax, pcb, WIDTH_NARROW});
}

VARNO_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT hstmt, SQLWCHAR* name, SQLSMALLINT cchMax,
                                                 SQLSMALLINT* pcch) {
    // cchMax counts characters, as ODBC defines it for W functions, yet it fills the same field as
    // the narrow cbMax. WIDTH_WIDE is all that tells the handler which unit it holds.
    return CallODBC(kGetCursorNameW, hstmt, GetCursorNameArgs{name, cchMax, pcch, WIDTH_WIDE});
}

VARNO_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT paramType,
                                                SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN colDef,
                                                SQLSMALLINT scale, SQLPOINTER value, SQLLEN cbMax, SQLLEN* pcbValue) {
    // value and pcbValue are the application's own buffers, stored by pointer in
    // BindParameterArgs; nothing is read from them here.
    return CallODBC(kBindParameter, hstmt,
                    BindParameterArgs{ipar, paramType, cType, sqlType, colDef, scale, value, cbMax, pcbValue});
}

VARNO_EXPORT SQLRETURN SQL_API SQLSetParam(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT cType, SQLSMALLINT sqlType,
                                           SQLULEN colDef, SQLSMALLINT scale, SQLPOINTER value, SQLLEN* pcbValue) {
    // SetParamArgs keeps the call's own argument order, with no parameter type and no buffer
    // length.
    return CallODBC(kSetParam, hstmt, SetParamArgs{ipar, cType, sqlType, colDef, scale, value, pcbValue});
}

VARNO_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT hstmt, SQLPOINTER* value) {
    // value is where a pointer can be handed back to the application; this entry only passes the
    // address on.
    return CallODBC(kParamData, hstmt, ParamDataArgs{value});
}

VARNO_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT hstmt, SQLPOINTER data, SQLLEN len) {
    // data and len are passed as given; no length is checked here.
    return CallODBC(kPutData, hstmt, PutDataArgs{data, len});
}

VARNO_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT* sqlType,
                                                SQLULEN* colDef, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    // All four output pointers go into DescribeParamArgs as given, so a null one reaches the
    // handler as null.
    return CallODBC(kDescribeParam, hstmt, DescribeParamArgs{ipar, sqlType, colDef, scale, nullable});
}

VARNO_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT cType, SQLPOINTER value,
                                          SQLLEN cbMax, SQLLEN* pcbValue) {
    return CallODBC(kBindCol, hstmt, BindColArgs{icol, cType, value, cbMax, pcbValue});
}

VARNO_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLCHAR* name, SQLSMALLINT cbMax,
                                              SQLSMALLINT* pcbName, SQLSMALLINT* sqlType, SQLULEN* colDef,
                                              SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    // The narrow name buffer and cbMax go in as given, beside the four other output pointers, with
    // WIDTH_NARROW.
    return CallODBC(kDescribeCol, hstmt,
                    DescribeColArgs{icol, name, cbMax, pcbName, sqlType, colDef, scale, nullable, WIDTH_NARROW});
}

VARNO_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLWCHAR* name, SQLSMALLINT cchMax,
                                               SQLSMALLINT* pcchName, SQLSMALLINT* sqlType, SQLULEN* colDef,
                                               SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    // The wide name buffer goes into the same field as the narrow one; WIDTH_WIDE is what marks it
    // and cchMax as wide.
    return CallODBC(kDescribeColW, hstmt,
                    DescribeColArgs{icol, name, cchMax, pcchName, sqlType, colDef, scale, nullable, WIDTH_WIDE});
}

VARNO_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT field,
                                               SQLPOINTER charAttr, SQLSMALLINT cbMax, SQLSMALLINT* pcb,
                                               SQLLEN* numAttr) {
    // charAttr receives character attributes and numAttr numeric ones, as ODBC splits them; both
    // go on unchanged.
    return CallODBC(kColAttribute, hstmt, ColAttributeArgs{icol, field, charAttr, cbMax, pcb, numAttr, WIDTH_NARROW});
}

VARNO_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT field,
                                                SQLPOINTER charAttr, SQLSMALLINT cbMax, SQLSMALLINT* pcb,
                                                SQLLEN* numAttr) {
    return CallODBC(kColAttributeW, hstmt, ColAttributeArgs{icol, field, charAttr, cbMax, pcb, numAttr, WIDTH_WIDE});
}

// Exists in both libraries but is exported by neither: the Driver Manager maps the ODBC 2
// call onto SQLColAttribute.
VARNO_EXPORT SQLRETURN SQL_API SQLColAttributes(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT field, SQLPOINTER desc,
                                                SQLSMALLINT cbMax, SQLSMALLINT* pcb, SQLLEN* numAttr) {
    // Same struct as SQLColAttribute, but kColAttributes routes it to DoColAttributes instead of
    // DoColAttribute.
    return CallODBC(kColAttributes, hstmt, ColAttributeArgs{icol, field, desc, cbMax, pcb, numAttr, WIDTH_NARROW});
}

VARNO_EXPORT SQLRETURN SQL_API SQLColAttributesW(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT field, SQLPOINTER desc,
                                                 SQLSMALLINT cbMax, SQLSMALLINT* pcb, SQLLEN* numAttr) {
    return CallODBC(kColAttributesW, hstmt, ColAttributeArgs{icol, field, desc, cbMax, pcb, numAttr, WIDTH_WIDE});
}

VARNO_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT hstmt) {
    // SQLFetch passes NoArgs: the rowset size and the bound buffers come from the statement, not
    // from this call.
    return CallODBC(kFetch, hstmt, NoArgs{});
}

VARNO_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT hstmt, SQLSMALLINT orientation, SQLLEN offset) {
    // orientation and offset go in as given; which orientations are accepted is left to
    // DoFetchScroll.
    return CallODBC(kFetchScroll, hstmt, FetchScrollArgs{orientation, offset});
}

VARNO_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT type, SQLLEN row, SQLULEN* pcrow,
                                                SQLUSMALLINT* status) {
    // ExtendedFetch keeps its ODBC 2 arguments: pcrow and status are the application's row count
    // and row status array, passed on unchanged.
    return CallODBC(kExtendedFetch, hstmt, ExtendedFetchArgs{type, row, pcrow, status});
}

VARNO_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT cType, SQLPOINTER value,
                                          SQLLEN cbMax, SQLLEN* pcbValue) {
    return CallODBC(kGetData, hstmt, GetDataArgs{icol, cType, value, cbMax, pcbValue});
}

VARNO_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT hstmt, SQLSETPOSIROW row, SQLUSMALLINT op, SQLUSMALLINT lock) {
    // row is an SQLSETPOSIROW, whose width the ODBC headers set; op and lock go in as given.
    return CallODBC(kSetPos, hstmt, SetPosArgs{row, op, lock});
}

VARNO_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT hstmt, SQLSMALLINT op) {
    return CallODBC(kBulkOperations, hstmt, BulkOperationsArgs{op});
}

VARNO_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT hstmt, SQLSMALLINT type) {
    return CallODBC(kGetTypeInfo, hstmt, GetTypeInfoArgs{type});
}

VARNO_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT hstmt, SQLSMALLINT type) {
    // No string argument here: the wide entry packs the same GetTypeInfoArgs, and only the name in
    // kGetTypeInfoW sets it apart.
    return CallODBC(kGetTypeInfoW, hstmt, GetTypeInfoArgs{type});
}
