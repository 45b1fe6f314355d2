// Application values on their way in: the one road by which a value in an application's
// bound buffer becomes a cell of a DATASET the agent is given. Parameters (paramset),
// SQLSetPos rows and SQLBulkOperations rows (setpos) all read their cells, plan their
// columns and fill their elements here, so that the same buffer, length and indicator give
// the same cell whichever call sends it.
//
// The two kinds of buffer differ only in the lengths that mean something to one of them:
// SQL_DEFAULT_PARAM is a parameter's (its value is NULL), SQL_COLUMN_IGNORE a row's (its
// column is left out of that row). Every other negative length that is neither SQL_NTS,
// SQL_NULL_DATA nor a data-at-execution length is refused with ERR_INVALID_ARGUMENT_VALUE (S1009) on both.
// Text given with its length (or in pieces) that holds a NUL, and binary data holding one
// for a text column, are refused with ERR_TEXT_HOLDS_A_NUL (22018): text reads back only
// up to its first NUL, so it could not come back as it was stored.
//
// Pure work on the application's memory and the caller's vectors: no handle, no lock.
#pragma once

#include <sql.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/objects/stmt.h"
#include "util/dataset.h"

// Who takes the values given at execution: the driver has collected them (their pieces
// are the cells), or the agent asks for them later (their cells are marked -2).
enum class DaeRoad : uint8_t { Driver, Agent };

// Which call's buffers the values come from.
enum class AppSource : uint8_t { Parameter, Row };

// Where the values of one bound buffer lie, row by row (a parameter set or a rowset row).
// Filled field by field by its caller: a buffer built aside and copied in whole is read
// back from memory still being written, a stall of its own at every single-row execution.
struct APP_BUFFER {
    int16_t cType = 0;    // resolved: never SQL_C_DEFAULT
    int16_t sqlType = 0;  // the SQL type the value is for (the bound one, or the column's)
    AppSource source = AppSource::Parameter;
    DaeRoad road = DaeRoad::Driver;
    const void* data = nullptr;         // null: no value is present
    const SQLLEN* indicator = nullptr;  // null: never NULL
    const SQLLEN* octetLength = nullptr;
    SQLLEN absentLength = 0;  // the octet length when there is no octet-length buffer
    const PIECES* pieces = nullptr;  // the values collected at execution, one a row
    SQLLEN offset = 0;               // the bind offset, added to every address
    size_t dataStride = 0;           // from one row's value to the next
    size_t lengthStride = 0;         // from one row's length and indicator to the next
    SQLLEN fixed = 0;                // the C type's size, 0 for the variable-length types
    size_t textLimit = SIZE_MAX;     // SQL_NTS text is measured no further than this; a row's
                                     // length may say no more (its buffer's size)
};

// What one row holds for a buffer.
struct APP_CELL {
    enum Kind : uint8_t { Null, Pending, Ignore, Value } kind = Null;
    bool counted = false;        // Value: its length was given, not measured: a NUL may be inside
    const char* data = nullptr;  // Value: the bytes (null for an empty value)
    size_t length = 0;           // Value: bytes
};

// Reads row `row` of the buffer. 0, ERR_INVALID_ARGUMENT_VALUE (S1009) for a negative length no rule gives a
// meaning to, ERR_INVALID_STRING_OR_BUFFER_LENGTH (S1090) for a collected fixed-size value shorter than its type, or
// ERR_TEXT_HOLDS_A_NUL (22018) for a NUL going into text.
int ReadAppCell(const APP_BUFFER& in, uint32_t row, APP_CELL* out);

// Whether a value of the C type given with its length, for the SQL type, holds a NUL that
// would go into text (the refusal ReadAppCell makes; pieces the agent takes are checked
// with it one by one).
bool AppValueNulGoesIntoText(int16_t cType, int16_t sqlType, const char* data, size_t length);

// The dataset indicator of a cell that is not a value (0 for a value).
int16_t AppCellIndicator(const APP_CELL& c);

// How the cells of a column are written.
enum class APP_CELL_FORM : uint8_t {
    Copy,      // the C value's bytes, at the column width
    Text,      // narrow text, NUL-padded to the width
    WideText,  // UTF-16 text, NUL-padded to the width
    Hex,       // hexadecimal text for a binary SQL type: a 4-byte count and the bytes
    Binary,    // binary data: a 4-byte count and the bytes
    DateText,  // narrow date/time text or escape, as the SQL type's structure
    DateWide,  // the same from UTF-16 text
    BigInt,    // SQL_C_SBIGINT / SQL_C_UBIGINT as decimal text
    IntText,   // the text of an integer as the 8-byte integer of a BIGINT value
    Numeric,   // SQL_NUMERIC_STRUCT as its exact decimal text
    Guid,      // SQLGUID as its 36 characters
    Shortest,  // SQL_C_DOUBLE / SQL_C_FLOAT for a NUMERIC: the shortest text that reads back as it
    // For an integer SQL type (SQL_BIT, SQL_TINYINT, SQL_SMALLINT, SQL_INTEGER, SQL_BIGINT), a
    // value with a fraction whose whole part the type holds, as that whole part (truncated
    // toward zero); any other value as Copy, Text, WideText or Numeric would write it.
    Whole,         // SQL_C_DOUBLE / SQL_C_FLOAT, at the C type's width
    WholeText,     // narrow text of a plain decimal number ([sign]digits[.digits], spaces around)
    WholeWide,     // the same in UTF-16
    WholeNumeric,  // SQL_NUMERIC_STRUCT as decimal text
};

// Whether a column of the form reads the same from a wider element: text ends at its NUL
// (the rest of a cleared element is zeroes), and counted values say their length.
bool AppFormTakesRoom(APP_CELL_FORM f);

// The rows (numbers from 0) whose values a column carries, in dataset row order.
struct APP_ROWS {
    const uint32_t* first = nullptr;
    size_t count = 0;
    const uint32_t* begin() const { return first; }
    const uint32_t* end() const { return first + count; }
    uint32_t operator[](size_t k) const { return first[k]; }
    size_t size() const { return count; }
};

constexpr size_t kNoAppCells = SIZE_MAX;

// One column of a dataset: where its values come from, and the form, internal type and
// element width that every one of its cells is written in.
struct APP_COLUMN {
    APP_BUFFER in;
    APP_CELL_FORM form = APP_CELL_FORM::Copy;
    int32_t type = DS_NONE;
    uint32_t width = 0;
    size_t cells = kNoAppCells;  // where the cells planning read begin, one a row, if it read them
    bool fromValues = false;     // the form, type or width depends on the rows' values
    // The rows (of those planned) whose value loses a fraction going to an integer SQL type:
    // ODBC's fractional truncation (01S07), which the caller posts.
    std::vector<uint32_t> cut;

    void decide(APP_CELL_FORM f, int32_t t, uint32_t w) {
        form = f;
        type = t;
        width = w;
    }
};

// Decides a column's form, type and width from every row it carries, reading them through
// plan->in, so that a NULL, a value given at execution, an escape or a long value in one
// row never retypes or resizes the column under the others. The cells it has to read for
// that (text, binary data, GUIDs, some BIGINTs) are kept in cells (when given) for the
// fill, which then measures no text again. paramOp: the agent wants room for a text's NUL.
// input: the value goes in only (an input/output value comes back in the column's type,
// which stays text for BIGINT). A double, float, numeric or text value for an integer SQL
// type is read too: those that lose a fraction are listed in plan->cut. 0 or ReadAppCell's
// refusal, or ERR_INVALID_STRING_OR_BUFFER_LENGTH (S1090) for a value too long for an element.
int PlanAppColumn(const APP_ROWS& rows, bool paramOp, bool input, APP_COLUMN* plan, std::vector<APP_CELL>* cells);

// Writes one present value into its element (width bytes, zeroed). 0, or a conversion's
// code (22007 or 22008 for date/time text, 22018 for hexadecimal text).
int FillAppCell(const APP_COLUMN& plan, const APP_CELL& c, unsigned char* elem);

// Whether writing a cell of the column can refuse it: a length or indicator buffer may
// hold a length no rule gives a meaning to (or a piece too short for its type), and
// hexadecimal and date/time text is converted by the driver.
bool AppColumnCanRefuse(const APP_COLUMN& plan);
// Whether the column's values are converted (and can fail) as they are written.
bool AppColumnConverts(const APP_COLUMN& plan);

// Writes row k of col from a cell: its indicator, and for a value with bytes its element.
// 0 or FillAppCell's code (the indicator then stays as it was).
int PutAppCell(const APP_COLUMN& plan, const APP_CELL& c, DATASET_COL* col, int32_t k);
