// Application values on their way in: reading a bound buffer's rows, planning a column
// from all of them, and writing each cell in the column's form.
#include "driver/exec/appvalues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "driver/exec/convert/valtypes.h"
#include "driver/objects/param.h"
#include "util/charset.h"
#include "util/errcode.h"

namespace {

SQLLEN ReadLength(const SQLLEN* base, const APP_BUFFER& in, uint32_t row) {
    SQLLEN v = 0;
    // The application's buffer, at whatever alignment its offset and stride give.
    std::memcpy(&v, reinterpret_cast<const char*>(base) + in.offset + row * in.lengthStride, sizeof v);
    return v;
}

// The bytes of NUL-terminated text, measured no further than limit bytes.
size_t TextBytes(int16_t cType, const char* data, size_t limit) {
    if (cType != SQL_C_WCHAR)
        return strnlen(data, limit);
    size_t n = 0;
    for (SQLWCHAR u = 0; (n + 1) * sizeof u <= limit; ++n) {
        std::memcpy(&u, data + n * sizeof u, sizeof u);
        if (u == 0)
            break;
    }
    return n * sizeof(SQLWCHAR);
}

bool IsBinarySql(int16_t t) {
    return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

bool IsTextSql(int16_t t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}

// Whether a value given with its length holds a NUL that would go into text. The server
// keeps text whole, but every road back (the agent's elements, the rows the driver hands
// out) ends text at its first NUL: such a value would read back shorter than it was
// stored, so it is refused instead. Hexadecimal text for a binary type is left to its
// conversion, which refuses a NUL itself; binary data is only looked at when it goes into
// a text column.
bool NulGoesIntoText(const APP_BUFFER& in, const char* data, size_t length) {
    return AppValueNulGoesIntoText(in.cType, in.sqlType, data, length);
}

}  // namespace

bool AppValueNulGoesIntoText(int16_t cType, int16_t sqlType, const char* data, size_t length) {
    if (data == nullptr || length == 0)
        return false;
    switch (cType) {
    case SQL_C_CHAR:
        return !IsBinarySql(sqlType) && std::memchr(data, 0, length) != nullptr;
    case SQL_C_BINARY:
        return IsTextSql(sqlType) && std::memchr(data, 0, length) != nullptr;
    case SQL_C_WCHAR: {
        // Every wide value of every row is searched here.
        const size_t units = length / sizeof(SQLWCHAR);
        return ut_Ucs2UnitsBeforeNul(reinterpret_cast<const unsigned char*>(data), units) < units;
    }
    default:
        return false;
    }
}

namespace {

// The internal date/time type of an SQL type, or DS_NONE.
int32_t DateTimeDsType(int16_t t) {
    switch (t) {
    case SQL_TYPE_DATE: case SQL_DATE: return DS_DATE;
    case SQL_TYPE_TIME: case SQL_TIME: return DS_TIME;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return DS_TIMESTAMP;
    default: return DS_NONE;
    }
}

// The widest element a column may have: its 32-bit width with room to spare for
// a prefix and a NUL. Every width is checked against it before it is narrowed, so that no
// value longer than its element is ever copied into it.
constexpr size_t kLargestElement = UINT32_MAX - 8;

// Whether bytes fit an element of a 4-byte count and the bytes: the count is signed.
bool FitsCountedElement(size_t bytes) {
    return bytes <= static_cast<size_t>(INT32_MAX) - sizeof(int32_t) && bytes + sizeof(int32_t) <= kLargestElement;
}

bool StartsWithBrace(const APP_CELL& c, bool wide) {
    if (c.kind != APP_CELL::Value || c.data == nullptr)
        return false;
    if (!wide)
        return c.length > 0 && c.data[0] == '{';
    SQLWCHAR u = 0;
    if (c.length < sizeof u)
        return false;
    std::memcpy(&u, c.data, sizeof u);
    return u == u'{';
}

// How many units (bytes, or UTF-16 code units) a value's text holds; false for no value,
// and for UTF-16 text of an odd byte length, which no reading takes as a number.
bool TextUnits(const APP_CELL& c, bool wide, size_t* n) {
    if (c.kind != APP_CELL::Value || c.data == nullptr || (wide && c.length % sizeof(SQLWCHAR) != 0))
        return false;
    *n = wide ? c.length / sizeof(SQLWCHAR) : c.length;
    return true;
}

// Unit i of a value's text.
uint32_t TextUnit(const APP_CELL& c, bool wide, size_t i) {
    if (!wide)
        return static_cast<unsigned char>(c.data[i]);
    SQLWCHAR u = 0;
    std::memcpy(&u, c.data + i * sizeof u, sizeof u);
    return u;
}

// The integer that a value's text spells in its one canonical form (an optional '-', no
// leading zero, no sign on 0, nothing else), within 64 bits. Only such text goes to the
// server as an integer: the server's conversions give every column type the same value
// from the integer as from that text, and any other text (" 7", "+7", "007", "7.0") keeps
// the outcome the server gives it.
bool CanonicalInteger(const APP_CELL& c, bool wide, int64_t* out) {
    size_t n = 0;
    if (!TextUnits(c, wide, &n))
        return false;
    auto at = [&](size_t i) { return TextUnit(c, wide, i); };
    size_t i = 0;
    const bool negative = n > 0 && at(0) == '-';
    if (negative)
        i = 1;
    if (i == n || n - i > 19 || (at(i) == '0' && (n - i > 1 || negative)))
        return false;
    uint64_t v = 0;  // 19 digits fit
    for (; i < n; ++i) {
        const uint32_t d = at(i) - '0';
        if (d > 9)
            return false;
        v = v * 10 + d;
    }
    if (v > (negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX)))
        return false;
    *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

// The range of an integer SQL type, which the whole part of a value must lie in for its
// fraction alone to be dropped (else the server refuses the value, 22003, and the driver
// leaves it as it is); false for any other type. A BIT takes no negative value at all, as
// ODBC's conversion to SQL_BIT refuses one.
struct WholeRange {
    int64_t lo, hi;
};
bool IntegerSqlRange(int16_t sqlType, WholeRange* r) {
    switch (sqlType) {
    case SQL_BIT: *r = {0, 1}; return true;
    case SQL_TINYINT: *r = {INT8_MIN, INT8_MAX}; return true;
    case SQL_SMALLINT: *r = {INT16_MIN, INT16_MAX}; return true;
    case SQL_INTEGER: *r = {INT32_MIN, INT32_MAX}; return true;
    case SQL_BIGINT: *r = {INT64_MIN, INT64_MAX}; return true;
    default: return false;
    }
}

// Whether a double loses a fraction going to the type of range r.
bool DoubleLosesFraction(double v, const WholeRange& r) {
    if (!std::isfinite(v))
        return false;
    const double whole = std::trunc(v);
    if (whole == v || (v < 0 && r.lo == 0))
        return false;
    // A value with a fraction lies well within 2^53: both bounds compare exactly.
    return whole >= static_cast<double>(r.lo) && whole <= static_cast<double>(r.hi);
}

// A plain decimal number of text: [spaces][sign]digits[.digits][spaces], a digit in it.
struct PlainDecimal {
    bool negative = false;
    uint64_t whole = 0;
    bool wholeFits = true;  // the whole part has at most 19 digits past its leading zeros
    bool fraction = false;  // a digit after the point is not 0
};

// Reads n characters, at(i) the i-th, as a plain decimal number; false for any other text.
template <class At>
bool ReadPlainDecimal(At at, size_t n, PlainDecimal* d) {
    *d = PlainDecimal{};
    size_t i = 0;
    while (i < n && at(i) == ' ')
        ++i;
    if (i < n && (at(i) == '-' || at(i) == '+'))
        d->negative = at(i++) == '-';
    bool digit = false;
    int wholeDigits = 0;
    for (; i < n && at(i) >= '0' && at(i) <= '9'; ++i) {
        digit = true;
        if (wholeDigits == 0 && at(i) == '0')
            continue;
        if (++wholeDigits > 19)
            d->wholeFits = false;
        else
            d->whole = d->whole * 10 + (at(i) - '0');
    }
    if (i < n && at(i) == '.') {
        for (++i; i < n && at(i) >= '0' && at(i) <= '9'; ++i) {
            digit = true;
            d->fraction = d->fraction || at(i) != '0';
        }
    }
    while (i < n && at(i) == ' ')
        ++i;
    return digit && i == n;
}

// Whether the number loses a fraction going to the type of range r.
bool DecimalLosesFraction(const PlainDecimal& d, const WholeRange& r) {
    if (!d.fraction || !d.wholeFits)
        return false;
    if (!d.negative)
        return d.whole <= static_cast<uint64_t>(r.hi);
    return r.lo < 0 && d.whole <= uint64_t{0} - static_cast<uint64_t>(r.lo);
}

// A value's text, narrow or UTF-16, as a plain decimal number.
bool CellPlainDecimal(const APP_CELL& c, bool wide, PlainDecimal* d) {
    size_t n = 0;
    return TextUnits(c, wide, &n) && ReadPlainDecimal([&](size_t i) { return TextUnit(c, wide, i); }, n, d);
}

// A SQL_NUMERIC_STRUCT value's exact decimal text, written into text (NUMERIC_TEXT_LENGTH
// bytes, its length in *n), as a plain decimal number.
bool NumericPlainDecimal(const APP_CELL& c, char* text, size_t* n, PlainDecimal* d) {
    SQL_NUMERIC_STRUCT numeric;
    std::memcpy(&numeric, c.data, sizeof numeric);
    *n = NumericToText(text, &numeric);
    return ReadPlainDecimal([&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i])); }, *n,
                            d);
}

// The whole part's text ("-" and its digits, "0" without a sign): 21 bytes at most.
size_t WholeText(const PlainDecimal& d, char* out) {
    char* p = out;
    if (d.negative && d.whole != 0)
        *p++ = '-';
    return static_cast<size_t>(std::to_chars(p, out + 21, d.whole).ptr - out);
}

// Whether a value of the plan's C type loses a fraction going to the type of range r: a
// double or float, a numeric, or text that is a plain decimal number.
bool CellLosesFraction(const APP_COLUMN& plan, const APP_CELL& c, const WholeRange& r) {
    if (c.kind != APP_CELL::Value || c.data == nullptr)
        return false;
    PlainDecimal d;
    switch (plan.in.cType) {
    case SQL_C_DOUBLE: {
        double v = 0;
        std::memcpy(&v, c.data, sizeof v);
        return DoubleLosesFraction(v, r);
    }
    case SQL_C_FLOAT: {
        float f = 0;
        std::memcpy(&f, c.data, sizeof f);
        return DoubleLosesFraction(f, r);
    }
    case SQL_C_NUMERIC: {
        char text[NUMERIC_TEXT_LENGTH];
        size_t n = 0;
        return NumericPlainDecimal(c, text, &n, &d) && DecimalLosesFraction(d, r);
    }
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
        return CellPlainDecimal(c, plan.in.cType == SQL_C_WCHAR, &d) && DecimalLosesFraction(d, r);
    default:
        return false;
    }
}

// The rows of a fixed-size column for an integer SQL type whose value loses a fraction,
// into plan->cut; the plan then depends on the values (its warning does). 0 or
// ReadAppCell's refusal.
int ListFractionsCut(const APP_ROWS& rows, const WholeRange& r, APP_COLUMN* plan) {
    plan->fromValues = true;
    for (uint32_t s : rows) {
        APP_CELL c;
        if (int rc = ReadAppCell(plan->in, s, &c); rc != 0)
            return rc;
        if (CellLosesFraction(*plan, c, r))
            plan->cut.push_back(s);
    }
    return 0;
}

// Whether every row's SQL_C_SBIGINT / SQL_C_UBIGINT value of an input column can go to
// the server as its 8-byte integer: none waits for the agent to take it at execution (those
// pieces arrive as text), and no unsigned value lies beyond INT64_MAX (such a value keeps
// its text, and the server decides about it as before). The cells it reads are kept in
// cells (when given) for the fill; a buffer bound without length or indicator is not read.
int BigintTravelsAsInteger(const APP_BUFFER& in, const APP_ROWS& rows, APP_COLUMN* plan, std::vector<APP_CELL>* cells,
                           bool* integer) {
    const APP_BUFFER& p = in;
    *integer = true;
    if (p.cType == SQL_C_SBIGINT && p.indicator == nullptr && p.octetLength == nullptr)
        return 0;
    plan->fromValues = true;
    if (cells != nullptr)
        plan->cells = cells->size();
    for (uint32_t s : rows) {
        APP_CELL c;
        if (int rc = ReadAppCell(in, s, &c); rc != 0)
            return rc;
        if (c.kind == APP_CELL::Pending) {
            *integer = false;
        } else if (c.kind == APP_CELL::Value && p.cType == SQL_C_UBIGINT) {
            uint64_t v = 0;
            std::memcpy(&v, c.data, sizeof v);
            *integer = *integer && v <= static_cast<uint64_t>(INT64_MAX);
        }
        if (cells != nullptr)
            cells->push_back(c);
    }
    return 0;
}

// Plans a double, float or numeric column for an integer SQL type: every row read for the
// ones that lose a fraction (plan->cut); a double or float keeps its C type. 0 or
// ReadAppCell's refusal.
int PlanWholeColumn(const APP_ROWS& rows, const WholeRange& range, APP_COLUMN* plan) {
    if (int rc = ListFractionsCut(rows, range, plan); rc != 0)
        return rc;
    // A column none of whose values loses a fraction is written as it would be for any type.
    if (plan->in.cType == SQL_C_NUMERIC) {
        plan->decide(plan->cut.empty() ? APP_CELL_FORM::Numeric : APP_CELL_FORM::WholeNumeric, DS_CHAR,
                     static_cast<uint32_t>(NUMERIC_TEXT_LENGTH));
        return 0;
    }
    uint32_t width = 0;
    const int32_t type = CTypeToDsCType(plan->in.cType, &width);
    plan->decide(plan->cut.empty() ? APP_CELL_FORM::Copy : APP_CELL_FORM::Whole, type, width);
    return 0;
}

// What planning a column learns from its SQL type and, when its form depends on them, from
// its rows' values (ReadColumnValues). The integer type's range stays apart: a struct
// whose address a call is given would live in memory through the read of every row.
struct ColumnValues {
    bool toInteger = false;   // an integer SQL type
    bool wide = false;        // SQL_C_WCHAR
    bool integers = false;    // text for a BIGINT, every value so far spelling an integer
    size_t longest = 0;
    bool anyEscape = false;
    bool anyPending = false;  // a value the agent asks for at execution
};

// Reads every row of a column whose plan depends on its values (text, binary data, GUIDs):
// the longest value, whether any is an escape or waits for the agent, whether every one
// spells an integer, and the rows that lose a fraction going to an integer SQL type
// (plan->cut). The cells go into cells (when given) for the fill. 0 or ReadAppCell's
// refusal.
int ReadColumnValues(const APP_ROWS& rows, const WholeRange& range, APP_COLUMN* plan, std::vector<APP_CELL>* cells,
                     ColumnValues& v) {
    plan->fromValues = true;
    if (cells != nullptr)
        plan->cells = cells->size();
    for (uint32_t s : rows) {
        APP_CELL c;
        if (int rc = ReadAppCell(plan->in, s, &c); rc != 0)
            return rc;
        v.longest = std::max(v.longest, c.length);
        v.anyEscape = v.anyEscape || StartsWithBrace(c, v.wide);
        v.anyPending = v.anyPending || c.kind == APP_CELL::Pending;
        int64_t n = 0;
        const bool none = c.kind == APP_CELL::Null || c.kind == APP_CELL::Ignore;
        v.integers = v.integers && (none || CanonicalInteger(c, v.wide, &n));
        if (v.toInteger && CellLosesFraction(*plan, c, range))
            plan->cut.push_back(s);
        if (cells != nullptr)
            cells->push_back(c);
    }
    return 0;
}

// The plans the C type decides: a numeric, a BIGINT, a GUID, a double for an exact SQL type,
// binary data (as long as the longest value). 0, a refusal, or nullopt for any other C type
// (or a double for another SQL type).
std::optional<int> PlanByCType(const APP_ROWS& rows, bool input, APP_COLUMN* plan, std::vector<APP_CELL>* cells,
                               size_t longest) {
    const APP_BUFFER& p = plan->in;
    switch (p.cType) {
    case SQL_C_NUMERIC:
        // As text: a double would keep 15 of its up to 39 digits.
        plan->decide(APP_CELL_FORM::Numeric, DS_CHAR, static_cast<uint32_t>(NUMERIC_TEXT_LENGTH));
        return 0;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: {
        bool integer = false;
        if (int rc = input ? BigintTravelsAsInteger(p, rows, plan, cells, &integer) : 0; rc != 0)
            return rc;
        if (integer) {
            plan->decide(APP_CELL_FORM::Copy, DS_SBIGINT, 8);  // an unsigned value here has the same bytes
            return 0;
        }
        // Twenty digits and a sign fit; every row's text has the same room.
        plan->decide(APP_CELL_FORM::BigInt, DS_CHAR, 32);
        return 0;
    }
    case SQL_C_GUID:
        plan->decide(APP_CELL_FORM::Guid, DS_CHAR, GUID_TEXT_LENGTH + 1);
        return 0;
    case SQL_C_DOUBLE: case SQL_C_FLOAT:
        // For a NUMERIC as its digits: a double would reach the column through the server's
        // text of 15 digits. The shortest text has every digit the value has, and no more.
        if (p.sqlType == SQL_NUMERIC || p.sqlType == SQL_DECIMAL) {
            plan->decide(APP_CELL_FORM::Shortest, DS_CHAR, 32);
            return 0;
        }
        return std::nullopt;
    case SQL_C_BINARY:
        if (!FitsCountedElement(longest))
            return ERR_INVALID_STRING_OR_BUFFER_LENGTH;
        plan->decide(APP_CELL_FORM::Binary, DS_VARBINARY32, static_cast<uint32_t>(longest + sizeof(int32_t)));
        return 0;
    default:
        return std::nullopt;
    }
}

// Plans a text column from its values: hexadecimal text for a binary SQL type, date/time
// text as the type's structure when an escape or a value given at execution asks for it,
// any other text as wide as its longest value (and a NUL for the agent, or for a column of
// empty values). 0 or ERR_INVALID_STRING_OR_BUFFER_LENGTH for a value too long for an
// element.
int PlanTextColumn(bool paramOp, APP_COLUMN* plan, const ColumnValues& v) {
    const APP_BUFFER& p = plan->in;
    const bool wide = v.wide;
    size_t longest = v.longest;
    if (p.cType == SQL_C_CHAR && IsBinarySql(p.sqlType)) {
        // Sized for the bytes the text stands for, not for the text.
        if (!FitsCountedElement(longest / 2))
            return ERR_INVALID_STRING_OR_BUFFER_LENGTH;
        plan->decide(APP_CELL_FORM::Hex, DS_VARBINARY32, static_cast<uint32_t>(longest / 2 + sizeof(int32_t)));
        return 0;
    }
    const int32_t dateType = DateTimeDsType(p.sqlType);
    if ((p.cType == SQL_C_CHAR || wide) && dateType != DS_NONE && (v.anyEscape || (!wide && v.anyPending))) {
        // Escapes travel as the SQL type's structure, and so then does every other text of
        // the column: one column holds one type. So does narrow text the agent asks for at
        // execution, which the driver turns into that structure piece by piece.
        plan->decide(wide ? APP_CELL_FORM::DateWide : APP_CELL_FORM::DateText, dateType,
                     dateType == DS_TIMESTAMP ? uint32_t{sizeof(SQL_TIMESTAMP_STRUCT)} : uint32_t{6});
        return 0;
    }
    if (dateType == DS_DATE || dateType == DS_TIME)
        longest = std::max<size_t>(longest, wide ? 12 : 6);
    else if (dateType == DS_TIMESTAMP)
        longest = std::max<size_t>(longest, wide ? 32 : 16);
    const size_t nul = wide ? sizeof(SQLWCHAR) : 1;
    size_t width = paramOp || longest == 0 ? longest + nul : longest;
    if (width > kLargestElement)
        return ERR_INVALID_STRING_OR_BUFFER_LENGTH;
    // Text whose fraction is dropped is written shorter: the same width serves.
    const APP_CELL_FORM text = plan->cut.empty() ? (wide ? APP_CELL_FORM::WideText : APP_CELL_FORM::Text)
                                                 : (wide ? APP_CELL_FORM::WholeWide : APP_CELL_FORM::WholeText);
    plan->decide(text, wide ? DS_WCHAR : DS_CHAR, static_cast<uint32_t>(width));
    return 0;
}

}  // namespace

int ReadAppCell(const APP_BUFFER& in, uint32_t row, APP_CELL* out) {
    *out = APP_CELL{};
    const SQLLEN indicator = in.indicator != nullptr ? ReadLength(in.indicator, in, row) : 0;
    const SQLLEN octets = in.octetLength != nullptr ? ReadLength(in.octetLength, in, row) : in.absentLength;
    if (indicator == SQL_NULL_DATA || octets == SQL_NULL_DATA)
        return 0;
    if (in.source == AppSource::Parameter) {
        // SQL_DEFAULT_PARAM asks for the parameter's default, which a statement's marker
        // does not have: the value is NULL.
        if (octets == SQL_DEFAULT_PARAM)
            return 0;
    } else if (octets == SQL_COLUMN_IGNORE || indicator == SQL_COLUMN_IGNORE) {
        out->kind = APP_CELL::Ignore;
        return 0;
    }
    const SQLLEN fixed = in.fixed;
    if (IsDataAtExecLength(octets)) {
        if (in.road == DaeRoad::Agent) {
            out->kind = APP_CELL::Pending;
            return 0;
        }
        const DAE_PIECE* piece = in.pieces != nullptr && row < in.pieces->size() ? &(*in.pieces)[row] : nullptr;
        if (piece != nullptr && piece->null)
            return 0;
        if (piece == nullptr || !piece->bytes) {
            // No piece came: an empty value, where a type can be empty.
            if (fixed == 0)
                out->kind = APP_CELL::Value;
            return 0;
        }
        out->kind = APP_CELL::Value;
        out->counted = true;
        out->data = piece->bytes->data();
        out->length = piece->bytes->size();
        if (fixed != 0 && out->length < static_cast<size_t>(fixed))
            return ERR_INVALID_STRING_OR_BUFFER_LENGTH;
        if (NulGoesIntoText(in, out->data, out->length)) {
            *out = APP_CELL{};
            return ERR_TEXT_HOLDS_A_NUL;
        }
        return 0;
    }
    if (octets < 0 && octets != SQL_NTS)
        return ERR_INVALID_ARGUMENT_VALUE;
    if (in.data == nullptr)
        return 0;
    const char* data = static_cast<const char*>(in.data) + in.offset + row * in.dataStride;
    out->kind = APP_CELL::Value;
    out->data = data;
    if (fixed != 0) {
        out->length = static_cast<size_t>(fixed);
    } else {
        out->counted = octets != SQL_NTS;
        out->length = out->counted ? static_cast<size_t>(octets) : TextBytes(in.cType, data, in.textLimit);
        // A row's buffer is the bound column's: a length past it (the whole length of a value
        // the fetch cut, say) would read the application's neighbouring memory into the row.
        if (in.source == AppSource::Row && out->length > in.textLimit) {
            *out = APP_CELL{};
            return ERR_INVALID_STRING_OR_BUFFER_LENGTH;
        }
        // Only a length an element can hold is looked into: a longer one is refused by
        // the column's plan before any of its bytes are read.
        const bool fits = in.cType == SQL_C_BINARY ? FitsCountedElement(out->length)
                                                    : out->length < kLargestElement;
        if (out->counted && fits && NulGoesIntoText(in, data, out->length)) {
            *out = APP_CELL{};
            return ERR_TEXT_HOLDS_A_NUL;
        }
    }
    return 0;
}

int16_t AppCellIndicator(const APP_CELL& c) {
    switch (c.kind) {
    case APP_CELL::Null: return DS_IND_NULL;
    case APP_CELL::Pending: return DS_IND_DATA_AT_EXEC;
    case APP_CELL::Ignore: return DS_IND_IGNORE;
    case APP_CELL::Value: break;
    }
    return 0;
}

bool AppFormTakesRoom(APP_CELL_FORM f) {
    return f == APP_CELL_FORM::Text || f == APP_CELL_FORM::WideText || f == APP_CELL_FORM::Binary ||
           f == APP_CELL_FORM::Hex || f == APP_CELL_FORM::WholeText || f == APP_CELL_FORM::WholeWide;
}

int PlanAppColumn(const APP_ROWS& rows, bool paramOp, bool input, APP_COLUMN* plan, std::vector<APP_CELL>* cells) {
    const APP_BUFFER& p = plan->in;
    plan->cells = kNoAppCells;
    plan->fromValues = false;
    plan->cut.clear();
    WholeRange range{};
    ColumnValues v;
    v.toInteger = IntegerSqlRange(p.sqlType, &range);
    v.wide = p.cType == SQL_C_WCHAR;
    // Text for a BIGINT goes as the integer while every value spells one.
    v.integers = input && p.sqlType == SQL_BIGINT && (p.cType == SQL_C_CHAR || v.wide);
    if (p.fixed == 0 || p.cType == SQL_C_GUID) {
        if (int rc = ReadColumnValues(rows, range, plan, cells, v); rc != 0)
            return rc;
    }
    if (v.integers) {
        plan->decide(APP_CELL_FORM::IntText, DS_SBIGINT, 8);
        return 0;
    }
    if (v.toInteger && (p.cType == SQL_C_DOUBLE || p.cType == SQL_C_FLOAT || p.cType == SQL_C_NUMERIC))
        return PlanWholeColumn(rows, range, plan);
    if (std::optional<int> rc = PlanByCType(rows, input, plan, cells, v.longest))
        return *rc;
    if (p.fixed != 0) {
        uint32_t width = 0;
        const int32_t type = CTypeToDsCType(p.cType, &width);
        plan->decide(APP_CELL_FORM::Copy, type, width);
        return 0;
    }
    return PlanTextColumn(paramOp, plan, v);
}

namespace {

// The narrow form of date/time text: escapes as they stand, any other text as the value of
// the SQL type's escape.
std::string DateEscapeText(const char* text, size_t length, int16_t sqlType) {
    if (length > 0 && text[0] == '{')
        return std::string(text, length);
    const int32_t t = DateTimeDsType(sqlType);
    const char* keyword = t == DS_TIMESTAMP ? "ts" : t == DS_TIME ? "t" : "d";
    return std::string("{") + keyword + " '" + std::string(text, length) + "'}";
}

std::string NarrowOfWide(const char* data, size_t bytes) {
    std::string out(bytes / sizeof(SQLWCHAR), '\0');
    for (size_t i = 0; i < out.size(); ++i) {
        SQLWCHAR u = 0;
        std::memcpy(&u, data + i * sizeof u, sizeof u);
        out[i] = u < 0x80 ? static_cast<char>(u) : '?';
    }
    return out;
}

// Writes a cell of the forms for an integer SQL type (APP_CELL_FORM::Whole and its kin):
// the whole part of a value that loses its fraction within the type's range, any other
// value as the form without the cut writes it.
void FillWholeCell(const APP_COLUMN& plan, const APP_CELL& c, unsigned char* elem) {
    const APP_BUFFER& p = plan.in;
    WholeRange r{};
    IntegerSqlRange(p.sqlType, &r);
    switch (plan.form) {
    case APP_CELL_FORM::Whole: {
        if (p.cType == SQL_C_FLOAT) {
            float f = 0;
            std::memcpy(&f, c.data, sizeof f);
            if (DoubleLosesFraction(f, r))
                f = std::trunc(f) + 0.0f;  // -0.5 gives 0, not -0
            std::memcpy(elem, &f, std::min<size_t>(sizeof f, plan.width));
        } else {
            double v = 0;
            std::memcpy(&v, c.data, sizeof v);
            if (DoubleLosesFraction(v, r))
                v = std::trunc(v) + 0.0;
            std::memcpy(elem, &v, std::min<size_t>(sizeof v, plan.width));
        }
        return;
    }
    case APP_CELL_FORM::WholeText:
    case APP_CELL_FORM::WholeWide: {
        const bool wide = plan.form == APP_CELL_FORM::WholeWide;
        PlainDecimal d;
        if (!CellPlainDecimal(c, wide, &d) || !DecimalLosesFraction(d, r)) {
            if (c.length > 0)
                std::memcpy(elem, c.data, std::min<size_t>(c.length, plan.width));
            return;
        }
        // Shorter than the text it comes from, which had a point and a digit after it.
        char whole[21];
        const size_t n = WholeText(d, whole);
        for (size_t i = 0; i < n; ++i) {
            if (!wide) {
                elem[i] = static_cast<unsigned char>(whole[i]);
            } else {
                const SQLWCHAR u = static_cast<unsigned char>(whole[i]);
                std::memcpy(elem + i * sizeof u, &u, sizeof u);
            }
        }
        return;
    }
    case APP_CELL_FORM::WholeNumeric: {
        auto* text = reinterpret_cast<char*>(elem);
        size_t n = 0;
        PlainDecimal d;
        if (NumericPlainDecimal(c, text, &n, &d) && DecimalLosesFraction(d, r)) {
            std::memset(elem, 0, n);
            WholeText(d, text);
        }
        return;
    }
    default:
        return;
    }
}

}  // namespace

int FillAppCell(const APP_COLUMN& plan, const APP_CELL& c, unsigned char* elem) {
    const APP_BUFFER& p = plan.in;
    switch (plan.form) {
    case APP_CELL_FORM::Copy:
        // The common sizes as fixed moves, not a call to memcpy for a few bytes.
        switch (const size_t n = std::min<size_t>(c.length, plan.width)) {
        case 4: std::memcpy(elem, c.data, 4); break;
        case 8: std::memcpy(elem, c.data, 8); break;
        default: std::memcpy(elem, c.data, n); break;
        }
        return 0;
    case APP_CELL_FORM::Text:
    case APP_CELL_FORM::WideText:
        if (c.length > 0)
            std::memcpy(elem, c.data, std::min<size_t>(c.length, plan.width));
        return 0;
    case APP_CELL_FORM::Binary: {
        const auto n = static_cast<int32_t>(c.length);
        std::memcpy(elem, &n, sizeof n);
        if (c.length > 0)
            std::memcpy(elem + sizeof n, c.data, c.length);
        return 0;
    }
    case APP_CELL_FORM::Hex: {
        const auto n = static_cast<int32_t>(c.length / 2);
        if (int rc = c.length > 0 ? HexToBinary(elem + sizeof n, c.data, c.length) : 0; rc != 0)
            return rc;
        std::memcpy(elem, &n, sizeof n);
        return 0;
    }
    case APP_CELL_FORM::DateText:
    case APP_CELL_FORM::DateWide: {
        const std::string narrow = plan.form == APP_CELL_FORM::DateWide
                                       ? NarrowOfWide(c.data, c.length)
                                       : std::string(c.data != nullptr ? c.data : "", c.length);
        const std::string escape = DateEscapeText(narrow.data(), narrow.size(), p.sqlType);
        SQL_TIMESTAMP_STRUCT value{};
        int32_t written = DS_NONE;
        if (int rc = ParseDateTimeEscape(&value, sizeof value, escape.data(), escape.size(), nullptr, p.sqlType,
                                         &written))
            return rc;
        if (written != plan.type)
            return ERR_INVALID_DATETIME_FORMAT;
        std::memcpy(elem, &value, plan.width);
        return 0;
    }
    case APP_CELL_FORM::BigInt: {
        // to_chars, not snprintf: one call a value of every inserted row. The element
        // (32 bytes) holds any 64-bit integer's text.
        auto* out = reinterpret_cast<char*>(elem);
        if (p.cType == SQL_C_SBIGINT) {
            int64_t v = 0;
            std::memcpy(&v, c.data, sizeof v);
            std::to_chars(out, out + plan.width, v);
        } else {
            uint64_t v = 0;
            std::memcpy(&v, c.data, sizeof v);
            std::to_chars(out, out + plan.width, v);
        }
        return 0;
    }
    case APP_CELL_FORM::IntText: {
        int64_t v = 0;
        if (!CanonicalInteger(c, p.cType == SQL_C_WCHAR, &v))
            return ERR_GENERAL_ERROR;  // planned from the same cells: cannot happen
        std::memcpy(elem, &v, sizeof v);
        return 0;
    }
    case APP_CELL_FORM::Numeric: {
        SQL_NUMERIC_STRUCT numeric;
        std::memcpy(&numeric, c.data, sizeof numeric);
        NumericToText(reinterpret_cast<char*>(elem), &numeric);
        return 0;
    }
    case APP_CELL_FORM::Guid: {
        SQLGUID guid;
        std::memcpy(&guid, c.data, sizeof guid);
        GuidToText(reinterpret_cast<char*>(elem), &guid);
        return 0;
    }
    case APP_CELL_FORM::Whole:
    case APP_CELL_FORM::WholeText:
    case APP_CELL_FORM::WholeWide:
    case APP_CELL_FORM::WholeNumeric:
        FillWholeCell(plan, c, elem);
        return 0;
    case APP_CELL_FORM::Shortest: {
        double v = 0;
        if (p.cType == SQL_C_FLOAT) {
            float f = 0;
            std::memcpy(&f, c.data, sizeof f);
            v = f;
        } else {
            std::memcpy(&v, c.data, sizeof v);
        }
        // NaN and infinities are no NUMERIC: their text is refused by the server as no number.
        FormatShortest(reinterpret_cast<char*>(elem), plan.width, v, p.cType == SQL_C_FLOAT);
        return 0;
    }
    }
    return ERR_GENERAL_ERROR;
}

bool AppColumnConverts(const APP_COLUMN& plan) {
    return plan.form == APP_CELL_FORM::Hex || plan.form == APP_CELL_FORM::DateText ||
           plan.form == APP_CELL_FORM::DateWide;
}

bool AppColumnCanRefuse(const APP_COLUMN& plan) {
    return plan.in.indicator != nullptr || plan.in.octetLength != nullptr || AppColumnConverts(plan);
}

int PutAppCell(const APP_COLUMN& plan, const APP_CELL& c, DATASET_COL* col, int32_t k) {
    if (c.kind == APP_CELL::Value && c.length > 0) {
        if (int rc = FillAppCell(plan, c, ds_Elem(col, k)); rc != 0)
            return rc;
    }
    col->indicators[k] = AppCellIndicator(c);
    return 0;
}
