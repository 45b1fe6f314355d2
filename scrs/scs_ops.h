// The cursor library's overrides of the agent operation table: the operations the hook
// writes into the library table (SCR_HookOpTable), each called as the agent's operation
// of the same slot would be, doing the library's work before and after and reaching the
// agent through the working record's holder (the agent's own table) only.
//
// Every override takes the agent handle first and returns an internal code (a row of
// util/errcode.h), 0 for success; the agent's codes come back unchanged. A statement the
// library did not allocate (it has no working record) gets the agent's own operation, so
// an override on the forward-only path costs one look-up and the agent's call. A failure
// of the library's own work first moves the messages of its auxiliary statements onto the
// statement (scs_CollectAuxErrors).
//
// A block an override hands out (a rowset, row statuses, a piece of a long value, row
// counts, descriptions) is the caller's from then on, to free as its slot says. Rowsets and
// row statuses stay in the library's owners (scrs/scs_owned.h) until that point, so a
// failure hands out none and leaks none.
//
// Forward-only cursors run as on the agent. Every other request is decided at prepare
// (scrs/scs_prepare.h). A static read-only cursor reads its whole result into the static
// result set at execute (or at the first fetch of a catalog result) and closes the agent's
// cursor; keyset-driven cursors read their keys at execute and their rows by key; dynamic
// and mixed cursors find their windows by seeks from the first fetch on.
#pragma once

#include <cstdint>
#include <vector>

#include "drv_pro9/oa_optable.h"

struct SCS_STMT;

// ---- Statement and connection life (slots 0, 5-8, 11-13, 18-20, 36, 37, 41) ----------------

// Slot 0. The row count (OA_PROP_ROW_COUNT) of a scrollable query (or of a static cursor whose
// result is cached): the rows the last positioned operation touched, else the cursor's row
// count. The cursor capability string (SCS_PROP_CURSOR_CAPABILITIES): "001.005:" and twelve
// digits from the capability mask (or the single capability properties when the mask cannot be
// read), the commit behaviour and two further properties; cut to the buffer with a NUL, 0 also
// when cut, the full length out. Everything else: the agent's.
int scs_GetProperty(uint32_t handle, uint32_t code, void* buf, int32_t bufLen, int32_t* outLen);
// Slot 1. The ODBC side's statement property SCS_PROP_CURSOR_SCROLLABLE is the library's
// alone: 1 marks the keyset-driven type just set as the ODBC side's own choice for a cursor
// asked only to scroll, 0 ends that; 0, or ERR_INVALID_ARGUMENT_VALUE for a statement the
// library does not know. A cursor type set on a statement ends the choice too, unless it gives
// back the type the library changed at the last preparation. Everything goes on to the agent's
// slot 1.
int scs_SetProperty(uint32_t handle, uint32_t code, const void* value);
// Statement option -1 (SQL_ATTR_CURSOR_SCROLLABLE) as a property code.
constexpr uint32_t SCS_PROP_CURSOR_SCROLLABLE = 0x3203FFFF;
// The connection's cursor capability string, which the library answers (scs_GetProperty).
constexpr uint32_t SCS_PROP_CURSOR_CAPABILITIES = 0x21010010;
// Slot 5: the agent's connect, then the library's bookkeeping; when that fails the agent
// connection is closed again and the bookkeeping's code answered (S1001).
int scs_Connect(uint32_t server, OA_CONNREQ* req, uint32_t* outConn);
// Slot 6: the bookkeeping dropped, then the agent's disconnect and its code.
int scs_Disconnect(uint32_t conn);
// Slot 7: the agent's allocation, then the statement's working record. A failed record
// leaves the agent statement allocated, with its code.
int scs_AllocStmt(uint32_t conn, uint32_t* outStmt);
// Slot 8: the working record freed (its auxiliary statements through the agent), then the
// agent's free.
int scs_FreeStmt(uint32_t stmt);
// Slot 11: the agent's prepare, then the library's: a previous analysis, snapshot, row
// count and result descriptions dropped, the cursor type and concurrency the application
// asked for given back to the agent when the library changed them (the mark
// SCS_ATTRS_CHANGED); then the cursor decided (scs_p_PrepareCursor, scrs/scs_prepare.h),
// a scrollable request keeping its text. A forward-only cursor keeps its concurrency.
int scs_Prepare(uint32_t stmt, const char* text);
// Slot 12: for keyset, dynamic and static cursors a copy of the values is kept; the values
// go on to the agent, and the dataset it held comes back through outHeld as the agent gives
// it (a copy that cannot be made frees the values and answers 16).
int scs_SetParamValues(uint32_t stmt, DatasetPtr values, DatasetPtr* outHeld);
// Slot 13: ERR_FUNCTION_SEQUENCE_ERROR (S1010) with a WARNING line for a statement not
// prepared (a scrollable cursor closed since its execution whose agent statement lost its
// prepare is prepared again from the kept text first); the snapshot of the last result
// dropped; the agent's execute; then for a scrollable query the result descriptions, and for a
// static read-only query with result columns the whole result into the snapshot and the
// agent's cursor closed (its own slot 20: the library's would mark the statement closed).
int scs_Execute(uint32_t stmt);
// Slot 18: a copy of the descriptions kept, then the agent's.
int scs_SetParamDescs(uint32_t stmt, uint16_t count, const PARAM_DESC* descs);
// Slot 19: a static cursor serves the next rows from its snapshot (read first when the result
// came without an execute; 0 rows the snapshot's layout); a keyset-driven one the next row of
// its keyset, one a call, read by its key then (rows deleted since passed over); dynamic and
// mixed cursors answer ERR_DRIVER_NOT_CAPABLE (S1C00); every other cursor, and a fetch of 0
// rows, the agent's fetch. The values are cut to statement option 3 when it is set.
int scs_FetchRows(uint32_t stmt, uint16_t rows, DATASET* block);
// Slot 20: the cursor marked closed, the snapshot and its count dropped, then the agent's
// close.
int scs_CloseCursor(uint32_t stmt);
// Slots 36 and 41: a rowset of rowset-size rows, by cursor type: the agent's next rows for a
// forward-only cursor; the rows at row for a static one (scs_p_StaticFetch:
// ERR_ATTEMPT_TO_FETCH_BEFORE_START_OF before the start, ERR_ATTEMPT_TO_FETCH_BEYOND_END_OF past
// the end) and for a keyset-driven one (scs_p_KeysetFetch); the rows slot 41's orientation
// reaches for a dynamic or mixed one (scs_p_DynamicScroll, scs_p_MixedFetch), which slot 36,
// without an orientation, answers ERR_DRIVER_NOT_CAPABLE. ERR_INVALID_CURSOR_STATE for a
// cursor other than forward-only or static read-only that did not run through the library.
// The rowset goes to the caller, who frees it (ds_RowsetFree); ERR_NO_DATA_FOUND (IM907, no
// rows) and every failure hand out none (*outRowset null). The row count out is the
// cursor's (-1 unknown) also on failure.
int scs_Fetch(uint32_t stmt, DS_ROWSET** outRowset, int32_t row, uint32_t* outRowsFetched, int32_t* outRowCount);
int scs_ExtendedFetch(uint32_t stmt, DS_ROWSET** outRowset, int32_t row, uint32_t* outRowsFetched,
                      int32_t* outRowCount, int16_t orientation);
// Slot 37: keeps the operation on the statement for the agent's data at execution; 102
// when the agent now asks for values, else the operation runs (scs_SetPosRun).
int scs_SetPos(uint32_t stmt, int32_t row, uint16_t operation, uint16_t lockType, uint16_t** outRowStatus,
               int32_t* outRowCount, DATASET* rowImage, const uint16_t* columns, uint16_t columnCount);
// The positioned operation kept on the statement (oa_Library.setPosRun, called by the
// agent once values given at execution are in): the row made the position unless it adds
// a row, then scs_p_SetPosOp (scrs/scs_setpos.h) for a cursor that addresses its rows by key
// (scs_SetPosSupported: keyset-driven, mixed and dynamic cursors over a query, and static
// ones that keep their keys under lock or values concurrency); ERR_DRIVER_NOT_CAPABLE (43)
// for every other cursor.
int scs_SetPosRun(uint32_t stmt, uint16_t** outRowStatus, int32_t* outStatus);
// Slot 42: bulk operations by bookmark (scs_p_BulkByBookmark, scrs/scs_setpos.h) on a keyset-driven
// or static cursor; ERR_BULK_OPERATIONS_ARE_NOT_SUPPORTED_ON (IM924) on any other.
int scs_BulkOperations(uint32_t stmt, uint16_t operation, const int32_t* bookmarks, uint32_t rowCount,
                       DATASET* rowImage, const uint16_t* columns, uint16_t columnCount, uint16_t** outRowStatus,
                       uint32_t* outCount, DS_ROWSET** outRowset);
// oa_Library.fixColAttribs: completes the descriptions of a select list the library
// rewrote (scs_p_FixColAttribs); nothing for any other statement.
int scs_FixColAttribs(uint32_t stmt, uint16_t colCount, COLDESC* cols, std::vector<COLATTR>* attrs);

// ---- The remaining slots (24-35, 43-49, 52, 54, 65) ---------------------------------------

// Slot 24: the position reset and the static result closed (its files with it), the
// result no longer cached; forward-only and static read-only cursors then ask the agent
// (a cached result only for an ODBC call escape), other cursors answer ERR_NO_MORE_RESULTS (IM901).
int scs_MoreResults(uint32_t stmt);
// Slots 25-35: a keyset or dynamic cursor becomes static read-only for the catalog result,
// the requested values kept and marked (SCS_ATTRS_CHANGED) so that the next prepare on the
// statement gives them back; then the agent's operation.
int scs_ColumnPrivileges(uint32_t stmt, const OA_CATARGS* args);
int scs_Columns(uint32_t stmt, const OA_CATARGS* args);
int scs_ForeignKeys(uint32_t stmt, const OA_CATARGS* args);
int scs_PrimaryKeys(uint32_t stmt, const OA_CATARGS* args);
int scs_ProcedureColumns(uint32_t stmt, const OA_CATARGS* args);
int scs_Procedures(uint32_t stmt, const OA_CATARGS* args);
int scs_SpecialColumns(uint32_t stmt, const OA_CATARGS* args);
int scs_Statistics(uint32_t stmt, const OA_CATARGS* args);
int scs_TablePrivileges(uint32_t stmt, const OA_CATARGS* args);
int scs_Tables(uint32_t stmt, const OA_CATARGS* args);
int scs_GetTypeInfo(uint32_t stmt, int16_t sqlType);
// Slot 43: the values (first, so that the agent keeps them whatever follows), the prepare
// when a text is given, the descriptions when there are any, then the execution; the first
// failure is answered. Slot 54 keeps the named descriptions (scs_StoreParamDescs).
int scs_PrepareAndExecute(uint32_t stmt, const char* text, DatasetPtr values, uint16_t descCount,
                          const PARAM_DESC* descs);
int scs_PrepareAndExecuteEx(uint32_t stmt, const char* text, DatasetPtr values, uint16_t descCount,
                            const NAMED_PARAM_DESC* descs);
// Slot 65: keeps a copy of the descriptions; the agent's slot 65 when it has one, else 0.
int scs_StoreParamDescs(uint32_t stmt, uint16_t count, const PARAM_DESC* descs);
// Slot 45: a statement with the cursor type and concurrency, prepared when a text is given.
// A failure frees the statement; a failed prepare leaves its messages on the connection.
int scs_AllocPrepare(uint32_t conn, const char* text, int32_t concurrency, int32_t cursorType, uint32_t* outStmt);
// Slots 44 and 52: rowset size, prepare, values, execution, then the descriptions of the
// result and the parameters (each pair of outs when given; slot 52 the extended ones) and
// the row count (negative as 0). 80 (IM906, output parameters) counts as success and is
// answered at the end. The descriptions are the caller's (ds_ColDescFree).
int scs_ExecuteDescribe(uint32_t stmt, const char* text, DatasetPtr values, uint16_t descCount, const PARAM_DESC* descs,
                        uint32_t* rowsetSize, uint16_t* outColCount, COLDESC** outCols, uint16_t* outParamCount,
                        COLDESC** outParams, int32_t* outRowCount);
int scs_ExecuteDescribeEx(uint32_t stmt, const char* text, DatasetPtr values, uint16_t descCount,
                          const PARAM_DESC* descs, uint32_t* rowsetSize, uint16_t* outColCount, COLDESC** outCols,
                          uint16_t* outParamCount, COLDESC** outParams, int32_t* outRowCount, uint16_t* outAttrCount,
                          COLATTR** outAttrs);
// Slot 46: the columns of the row buffer (a fetch of no rows into it) and, when outCols is
// given, one description each with its internal type and buffer length (the caller's).
int scs_GetRowLayout(uint32_t stmt, uint16_t* outColCount, COLDESC** outCols, DATASET* rowBuffer);
// Slot 47: as slot 41; long values of more than 60000 bytes leave the rowset (indicator
// -3) for scs_GetData.
int scs_FetchInto(uint32_t stmt, DS_ROWSET** outRowset, int32_t row, uint32_t* outRowsFetched, int32_t* outRowCount,
                  int16_t orientation);
// Slot 48: the next piece of a long value that scs_FetchInto took out of the rowset (column
// and row from 1): at most maxPiece bytes (2 x maxPiece for wide text) in a new heap block in
// *outValue that belongs to the caller, who frees it (free()); its size in *outSize, the bytes
// left before it in *outRemaining (0: nothing left), the value's type in *outType (1 text, 24
// wide text, 14 binary). ERR_NO_DATA_FOUND without such a value, ERR_INVALID_ARGUMENT_VALUE
// out of range, ERR_MEMORY_ALLOCATION_FAILURE on no memory. Without taken values a
// forward-only cursor asks the agent's slot 40.
int scs_GetData(uint32_t stmt, uint16_t column, uint32_t row, uint32_t maxPiece, void** outValue, int32_t* outSize,
                int32_t* outType, int32_t* outRemaining);
// Slot 49: the statements one after another, a row count each (-2 when it cannot be read) in a
// new array for the caller to free (free()). A query, or a call that returns a result, stops
// the batch with ERR_ONLY_DDL_AND_DML_COMMAND_CAN (S1000); any failure stops it with its code;
// *outDone is then the index of the stopping statement, else the count. Every statement's
// values are taken, those of statements not reached freed.
int scs_ExecuteBatch(uint32_t stmt, uint16_t count, const OA_BATCHSTMT* stmts, uint16_t* outDone,
                     int32_t** outRowCounts);

// The statement classifiers: the verb is SELECT (past comments and opening parentheses,
// ut_SqlFromVerb), or the first word is CALL (either case).
bool scs_IsSelectStmt(const char* text);
bool scs_IsCallStmt(const char* text);
