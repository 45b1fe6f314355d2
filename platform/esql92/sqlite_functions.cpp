// The server's dialect on SQLite, per connection: the scalar functions that the driver's escape
// translation emits (and the others of the server's list that SQLite lacks), DECODE, the
// functions that give a value its stored form and the checks that refuse one not in it
// (failUnformed), the collation of NUMERIC columns. The system catalog is
// sqlite_catalog.cpp's.
//
// Dates and times are text in the server's literal forms; English day and month names, no
// locale. Case mapping of ucase/lcase covers ASCII only.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

namespace {

struct ConnInfo {
    std::string user;
    std::string dbName;
};

std::string argText(sqlite3_value* v) {
    const unsigned char* p = sqlite3_value_text(v);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v))) : std::string();
}

bool anyNull(int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            return true;
    return false;
}

void resultText(sqlite3_context* ctx, const std::string& s) {
    sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void fail(sqlite3_context* ctx, const char* state, const std::string& text) {
    std::string msg = std::string("[") + state + "] " + text;
    sqlite3_result_error(ctx, msg.c_str(), static_cast<int>(msg.size()));
}

}  // namespace

void failUnformed(sqlite3_context* ctx, const std::string& value, const std::string& what, const std::string& form) {
    std::string msg = "[0A000] " + value + " is not in the stored form of " + what;
    if (!form.empty())
        msg += " (" + form + ")";
    msg += "; only INSERT ... VALUES, INSERT ... SELECT, UPDATE ... SET, a column's DEFAULT and the writes of "
           "a trigger made by this server give a value its stored form";
    sqlite3_result_error(ctx, msg.c_str(), static_cast<int>(msg.size()));
}

namespace {

// The bytes of a TEXT argument. sqlite3_value_text would first copy a text that has no
// terminator after it (every bound parameter) to add one; the bytes are the same, UTF-8 as
// the database is (SQLite turns every text it is given into the database's encoding).
// Only for an argument the function does not hand back: the value reads as a blob too after.
std::string_view textBytes(sqlite3_value* v) {
    const void* p = sqlite3_value_blob(v);
    const int n = sqlite3_value_bytes(v);
    return p != nullptr && n > 0 ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n))
                                 : std::string_view("");
}

// A text result, with its terminator when it holds no NUL: the check of the column it is
// written into then reads it as it is, where a text of a given length is copied to add one.
void resultTerminated(sqlite3_context* ctx, std::string_view s) {
    char z[kDateTimeTextMax + 1];
    if (s.size() < sizeof z && std::memchr(s.data(), 0, s.size()) == nullptr) {
        std::memcpy(z, s.data(), s.size());
        z[s.size()] = '\0';
        sqlite3_result_text(ctx, z, -1, SQLITE_TRANSIENT);
        return;
    }
    sqlite3_result_text64(ctx, s.empty() ? "" : s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// UTF-8 helpers: positions count characters.
size_t charCount(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Byte offset of character index k (clamped to the end).
size_t byteOffset(const std::string& s, size_t k) {
    size_t i = 0;
    while (i < s.size() && k > 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
        --k;
    }
    return i;
}

// ---------------------------------------------------------------------------------------
// Dates and times.

DateTime now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm lt;
    localtime_r(&ts.tv_sec, &lt);
    DateTime v;
    v.year = lt.tm_year + 1900;
    v.month = lt.tm_mon + 1;
    v.day = lt.tm_mday;
    v.hour = lt.tm_hour;
    v.minute = lt.tm_min;
    v.second = lt.tm_sec;
    v.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return v;
}

void fnSysdate(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, formatDateTime(now(), DtKind::Date)); }
void fnSystime(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, formatDateTime(now(), DtKind::Time)); }
void fnSystimestamp(sqlite3_context* ctx, int, sqlite3_value**) {
    resultText(ctx, formatDateTime(now(), DtKind::Timestamp));
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int dayOfWeek(const DateTime& v) {   // 1 Sunday .. 7 Saturday
    int64_t days = daysFromCivil(v.year, v.month, v.day);
    int64_t w = (days + 4) % 7;   // 1970-01-01 was a Thursday
    if (w < 0)
        w += 7;
    return static_cast<int>(w) + 1;
}

int dayOfYear(const DateTime& v) {
    return static_cast<int>(daysFromCivil(v.year, v.month, v.day) - daysFromCivil(v.year, 1, 1)) + 1;
}

// A date part of the argument: NULL stays NULL, text that is not a date fails with 22007.
bool dateArg(sqlite3_context* ctx, sqlite3_value* arg, DtKind kind, DateTime& v) {
    if (sqlite3_value_type(arg) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return false;
    }
    std::string s = argText(arg);
    if (!parseDateTime(s.data(), s.size(), kind, v)) {
        fail(ctx, "22007", "'" + s + "' is not a valid " +
                               (kind == DtKind::Time ? "time" : kind == DtKind::Date ? "date" : "timestamp"));
        return false;
    }
    return true;
}

// esql_date(v), esql_time(v), esql_timestamp(v): the value in the form the stand-in stores,
// the server's literal form; NULL stays NULL. A text that is no date or time fails with
// 22007, one whose fields are out of range ('2024-02-30') with 22008. The checks of the
// columns and CAST call these; a value already in that form comes back as it is.
const char* kindName(DtKind kind) {
    return kind == DtKind::Time ? "time" : kind == DtKind::Date ? "date" : "timestamp";
}

template <DtKind K>
void fnCanonDateTime(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_value* a = argv[0];
    int type = sqlite3_value_type(a);
    if (type == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    if (type == SQLITE_TEXT) {
        const char* p = reinterpret_cast<const char*>(sqlite3_value_text(a));
        size_t n = static_cast<size_t>(sqlite3_value_bytes(a));
        if (isCanonicalDateTime(p, n, K)) {
            sqlite3_result_value(ctx, a);
            return;
        }
        DateTime v;
        DtParse r = readDateTime(p, n, K, v);
        if (r == DtParse::Ok) {
            char buf[kDateTimeTextMax];
            sqlite3_result_text(ctx, buf, static_cast<int>(formatDateTime(v, K, buf)), SQLITE_TRANSIENT);
            return;
        }
        std::string shown = "'" + std::string(p, n) + "'";
        if (r == DtParse::Overflow)
            fail(ctx, "22008", "datetime field overflow: " + shown + " is not a valid " + kindName(K));
        else
            fail(ctx, "22007", shown + " is not a valid " + kindName(K));
        return;
    }
    fail(ctx, "22007", argText(a) + " is not a valid " + kindName(K));
}

}  // namespace

bool dateTimeInForm(sqlite3_context* ctx, sqlite3_value* a, DtKind kind) {
    int type = sqlite3_value_type(a);
    if (type == SQLITE_TEXT) {
        const std::string_view t = textBytes(a);
        const char* p = t.data();
        size_t n = t.size();
        if (!isCanonicalDateTime(p, n, kind)) {
            DateTime v;
            DtParse r = readDateTime(p, n, kind, v);
            if (r != DtParse::Ok) {
                std::string shown = "'" + std::string(p, n) + "'";
                if (r == DtParse::Overflow)
                    fail(ctx, "22008", "datetime field overflow: " + shown + " is not a valid " + kindName(kind));
                else
                    fail(ctx, "22007", shown + " is not a valid " + kindName(kind));
                return false;
            }
            char buf[kDateTimeTextMax];
            size_t m = formatDateTime(v, kind, buf);
            if (m != n || std::memcmp(buf, p, n) != 0) {
                failUnformed(ctx, "'" + std::string(p, n) + "'", std::string("a ") + kindName(kind),
                             "'" + std::string(buf, m) + "'");
                return false;
            }
        }
    } else if (type != SQLITE_NULL) {
        fail(ctx, "22007", argText(a) + " is not a valid " + kindName(kind));
        return false;
    }
    return true;
}

namespace {

// esql_date_formed(v), esql_time_formed(v), esql_timestamp_formed(v): the check of a DATE,
// TIME or TIMESTAMP column in one call. True for a value in its stored form (or NULL); fails
// as esql_date does for what is no value of the type, and with 0A000 for a value of the type
// written in another spelling: every INSERT and UPDATE writes its values in their stored form
// (wrapWrittenValues), so only a road that gives no value its form (row values set from a query,
// a trigger of an earlier build not yet brought over) meets this. Tables made before
// it keep esql_mark(esql_date(v) COLLATE BINARY IS NOT v), and both functions stay.
template <DtKind K>
void fnFormedDateTime(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (dateTimeInForm(ctx, argv[0], K))
        sqlite3_result_int(ctx, 1);
}

// esql_written_date(v), esql_written_time(v), esql_written_timestamp(v): what an INSERT or
// UPDATE writes into a DATE, TIME or TIMESTAMP column (see wrapWrittenValues). A text that
// is a value of the type in another spelling comes back in the stored form, so that the
// column's check finds it formed; any other value comes back
// as it is, for the check to refuse it as it always has (the same SQLSTATE and text). No
// text these take reads as a number, so none is one the column's affinity would have made
// a number of before the check saw it.
template <DtKind K>
void fnWrittenDateTime(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_value* a = argv[0];
    if (sqlite3_value_type(a) == SQLITE_TEXT) {
        const std::string_view t = textBytes(a);
        // Already in the stored form (what the driver binds): the value itself, uncopied.
        if (isCanonicalDateTime(t.data(), t.size(), K)) {
            sqlite3_result_value(ctx, a);
            return;
        }
        DateTime v;
        if (readDateTime(t.data(), t.size(), K, v) == DtParse::Ok) {
            char buf[kDateTimeTextMax];
            resultTerminated(ctx, std::string_view(buf, formatDateTime(v, K, buf)));
        } else {
            resultTerminated(ctx, t);
        }
        return;
    }
    sqlite3_result_value(ctx, a);
}

}  // namespace

// The bytes hexadecimal digits two a byte name; false for a text that is no such digits.
bool hexBytes(const unsigned char* p, size_t n, std::string& bytes) {
    auto digit = [](unsigned char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (n % 2 != 0)
        return false;
    bytes.clear();
    bytes.reserve(n / 2);
    for (size_t i = 0; i < n; i += 2) {
        int hi = digit(p[i]), lo = digit(p[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

namespace {

// esql_binary(v): the bytes a text written into a binary column means, read as hexadecimal
// digits two a byte, as a character parameter into such a column is read; fails with 22018
// for a text that is no such digits. Other values come back as they are.
void fnBinary(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    std::string bytes;
    if (!hexBytes(sqlite3_value_text(argv[0]), static_cast<size_t>(sqlite3_value_bytes(argv[0])), bytes)) {
        fail(ctx, "22018", "'" + argText(argv[0]) + "' is no hexadecimal value of a binary column");
        return;
    }
    sqlite3_result_blob64(ctx, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

// esql_written_binary(v): what an INSERT or UPDATE writes into a BINARY or VARBINARY column
// (see wrapWrittenValues): a text of hexadecimal digits as the bytes they name, as
// esql_binary gives them, as the column's check wants them; any other value as it is, for
// the column's checks to refuse as they always have.
void fnWrittenBinary(sqlite3_context* ctx, int, sqlite3_value** argv) {
    std::string bytes;
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT &&
        hexBytes(sqlite3_value_text(argv[0]), static_cast<size_t>(sqlite3_value_bytes(argv[0])), bytes)) {
        sqlite3_result_blob64(ctx, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
        return;
    }
    sqlite3_result_value(ctx, argv[0]);
}

// esql_number(v): false for a number (and NULL); fails with 22018 for a text or blob, which
// the affinity of a number column leaves only when it reads as no number.
void fnNumber(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_TEXT)
        fail(ctx, "22018", "'" + argText(argv[0]) + "' is not a number");
    else if (type == SQLITE_BLOB)
        fail(ctx, "22018", "a binary value is not a number");
    else
        sqlite3_result_int(ctx, 0);
}

// A value read as a number: its storage class as SQLite's numeric conversion finds it (a
// text that reads as a number is that number), and the value to read it from. A text is
// read on a copy, since the argument may be the very value a statement writes. False when
// the copy found no memory, with the error set on ctx.
struct NumericRead {
    std::unique_ptr<sqlite3_value, void (*)(sqlite3_value*)> copy{nullptr, sqlite3_value_free};
    sqlite3_value* value = nullptr;
    int type = SQLITE_NULL;
};
bool readNumeric(sqlite3_context* ctx, sqlite3_value* v, NumericRead& r) {
    r.value = v;
    r.type = sqlite3_value_type(v);
    if (r.type != SQLITE_TEXT)
        return true;
    r.copy.reset(sqlite3_value_dup(v));
    if (r.copy == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return false;
    }
    r.value = r.copy.get();
    r.type = sqlite3_value_numeric_type(r.value);
    return true;
}

// A REAL's stored form: the number rounded to single precision, so that what a column
// holds is what a fetch into a float gives, and that value, widened to a double and sent
// back, finds the row. A text that reads as a number is that number (an operand compared
// with a REAL column, sent as text). Anything else (a text that is no number, a value
// beyond the range, which the column's range check refuses) passes unchanged.
void fnReal(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_value* v = argv[0];
    NumericRead r;
    if (!readNumeric(ctx, v, r))
        return;
    const int type = r.type;
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
        sqlite3_result_value(ctx, v);
        return;
    }
    const double x = sqlite3_value_double(r.value);
    if (!fitsReal(x)) {
        sqlite3_result_double(ctx, x);
        return;
    }
    sqlite3_result_double(ctx, static_cast<double>(static_cast<float>(x)));
}

}  // namespace

bool realInForm(sqlite3_context* ctx, sqlite3_value* v) {
    const int type = sqlite3_value_type(v);
    bool formed = type == SQLITE_NULL;
    if (type == SQLITE_FLOAT) {
        const double x = sqlite3_value_double(v);
        formed = !fitsReal(x) || static_cast<double>(static_cast<float>(x)) == x;
    }
    if (!formed)
        failUnformed(ctx, argText(v), "a REAL", "");
    return formed;
}

namespace {

// esql_real_formed(v): the stored-form check of a REAL column in one call. True for NULL
// and a double that single precision holds; fails with 0A000 for any other value (see
// esql_date_formed). It stands for esql_mark(esql_real(v) IS NOT v); tables made before it
// keep that check. The column's range check, before this one, has refused every value but
// NULL and numbers, which the column's affinity hands over as doubles.
void fnRealFormed(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (realInForm(ctx, argv[0]))
        sqlite3_result_int(ctx, 1);
}

// Whether a whole number read as a double is a 64-bit integer. 2^63 is none, and neither
// is -2^63: a double there is a value past the bound that rounded onto it
// (-9223372036854776500 reads as -2^63). NaN fails every comparison.
bool wholeFitsInt64(double whole) { return whole > -9223372036854775808.0 && whole < 9223372036854775808.0; }

// esql_integer(v), esql_bit(v): the stored form of a value of an integer column (INTEGER,
// SMALLINT, TINYINT, BIGINT; BIT): a number with a fraction keeps its whole part, truncated
// toward zero as ODBC's conversions to the integer types truncate, so that what a fetch gives
// is what the column holds, what a comparison finds and what SUM adds. A text that reads as
// a number with a fraction is that whole part. Anything else passes unchanged, for the
// column's checks to take or refuse: a text that is no number, a double without a fraction
// (one on BIGINT's lower bound is a value past it that rounded onto it), a value no 64-bit
// integer holds, and for a BIT any negative value (-0.5 is no BIT, as ODBC refuses it).
template <bool Bit>
void fnInteger(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_value* v = argv[0];
    NumericRead r;
    if (!readNumeric(ctx, v, r))
        return;
    const int type = r.type;
    if (type != SQLITE_FLOAT) {
        sqlite3_result_value(ctx, v);
        return;
    }
    const double x = sqlite3_value_double(r.value);
    const double whole = std::trunc(x);
    if (whole == x || (Bit && x < 0) || !wholeFitsInt64(whole)) {
        sqlite3_result_value(ctx, v);
        return;
    }
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(whole));
}

// esql_cast_operand(v, type) (kCastOperand): the operand of CAST(v AS type) for a type
// SQLite casts to by itself, an integer type or REAL, FLOAT, DOUBLE. SQLite reads only a
// text's leading digits ('1e3' casts to 1, 'abc' to 0) and clamps a number past 64 bits to
// the nearest bound. Here a text that reads as a number is that number, one that does not
// fails with 22018, and for an integer type a number whose whole part no 64-bit integer
// holds fails with 22003. The type's own range is checked where the value is fetched or
// stored, as every value's is. NULL, integers and binary values pass unchanged.
//
// For a character type of a given length (type "CHAR n" or "VARCHAR n") the operand is a
// value that fits it: n characters or fewer; a longer text whose characters past n are
// spaces loses them. Any other value longer than n fails with 22001: a number whose text
// does not fit, as SQL-92 has it, and a text too, where SQL-92 would cut it with a warning
// (01004) that no road carries from here to the row it concerns.
void castTextOperand(sqlite3_context* ctx, sqlite3_value* v, const char* target) {
    const int type = sqlite3_value_type(v);
    const char* space = std::strchr(target, ' ');
    const size_t limit = space ? std::strtoul(space + 1, nullptr, 10) : 0;
    if (type == SQLITE_NULL || space == nullptr) {
        sqlite3_result_value(ctx, v);
        return;
    }
    const std::string text = argText(v);
    const size_t chars = charCount(text);
    if (chars <= limit) {
        sqlite3_result_value(ctx, v);
        return;
    }
    const size_t cut = byteOffset(text, limit);
    const std::string shape = std::string(target, space) + "(" + std::to_string(limit) + ")";
    const bool number = type == SQLITE_INTEGER || type == SQLITE_FLOAT;
    if (!number && text.find_first_not_of(' ', cut) == std::string::npos) {
        resultText(ctx, text.substr(0, cut));
        return;
    }
    fail(ctx, "22001",
         (number ? text : "a text of " + std::to_string(chars) + " characters") + " does not fit " + shape);
}

void fnCastOperand(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_value* v = argv[0];
    const char* targetText = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    if (targetText != nullptr && (std::strncmp(targetText, "CHAR ", 5) == 0 || std::strncmp(targetText, "VARCHAR ", 8) == 0)) {
        castTextOperand(ctx, v, targetText);
        return;
    }
    const int type = sqlite3_value_type(v);
    if (type != SQLITE_TEXT && type != SQLITE_FLOAT) {
        sqlite3_result_value(ctx, v);
        return;
    }
    NumericRead r;
    if (!readNumeric(ctx, v, r))
        return;
    if (r.type != SQLITE_INTEGER && r.type != SQLITE_FLOAT) {
        fail(ctx, "22018", "'" + argText(v) + "' is not a number");
        return;
    }
    const char* target = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    const bool approximate = target != nullptr && (std::strcmp(target, "REAL") == 0 ||
                                                   std::strcmp(target, "FLOAT") == 0 ||
                                                   std::strcmp(target, "DOUBLE") == 0);
    if (r.type == SQLITE_FLOAT && !approximate) {
        const double x = sqlite3_value_double(r.value);
        if (!wholeFitsInt64(std::trunc(x))) {
            fail(ctx, "22003", formatReal(x) + " does not fit " + (target != nullptr ? target : "INTEGER"));
            return;
        }
    }
    sqlite3_result_value(ctx, r.value);
}

// esql_integer_formed(v): the second half of an integer column's stored-form check, which
// reads "(v | 0) IS v OR esql_integer_formed(v)" (for BIGINT, the branch of its range check
// that only a double within the range reaches): an integer or NULL, the common value,
// passes without a call. Reached by a double (a number with a fraction, the range check
// having refused the rest), it fails with 0A000 (see esql_date_formed): every INSERT and
// UPDATE writes such a value whole (esql_integer, esql_bit).
void fnIntegerFormed(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_FLOAT) {
        failUnformed(ctx, argText(argv[0]), "an integer column", "");
        return;
    }
    sqlite3_result_int(ctx, 1);
}

// esql_mark(x): 1 when x is false; fails with 0A000 when x is true, a value not in its
// stored form (see esql_date_formed). The stored-form checks of binary columns call it, and
// those of the other types in tables made by earlier builds.
void fnMark(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_int(argv[0]) != 0) {
        failUnformed(ctx, "a value", "its column", "");
        return;
    }
    sqlite3_result_int(ctx, 1);
}

// The collations of DATE, TIME and TIMESTAMP columns: by value, so that '2024-01-31' finds
// the stored '2024/01/31'. Two stored values (the common case: both in the server's form)
// compare by their bytes, which is chronological in that form. Texts that are no value
// sort after every value, by their bytes.
template <DtKind K>
int dateTimeCollation(void*, int an, const void* av, int bn, const void* bv) {
    const char* a = static_cast<const char*>(av);
    const char* b = static_cast<const char*>(bv);
    auto bytes = [&] {
        int c = std::memcmp(a, b, static_cast<size_t>(std::min(an, bn)));
        return c != 0 ? c : an - bn;
    };
    if (an == bn && isCanonicalDateTime(a, static_cast<size_t>(an), K) &&
        isCanonicalDateTime(b, static_cast<size_t>(bn), K))
        return bytes();
    DateTime x, y;
    bool xs = parseDateTime(a, static_cast<size_t>(an), K, x);
    bool ys = parseDateTime(b, static_cast<size_t>(bn), K, y);
    if (xs != ys)
        return xs ? -1 : 1;
    if (!xs)
        return bytes();
    if (K == DtKind::Time)
        x.year = y.year = x.month = y.month = x.day = y.day = x.millisecond = y.millisecond = 0;
    if (K == DtKind::Date)
        x.hour = y.hour = x.minute = y.minute = x.second = y.second = x.millisecond = y.millisecond = 0;
    const int xf[] = {x.year, x.month, x.day, x.hour, x.minute, x.second, x.millisecond};
    const int yf[] = {y.year, y.month, y.day, y.hour, y.minute, y.second, y.millisecond};
    for (size_t k = 0; k < 7; ++k)
        if (xf[k] != yf[k])
            return xf[k] < yf[k] ? -1 : 1;
    return 0;
}

enum class Part { Year, Month, Day, DayOfWeek, DayOfYear, Week, Quarter, Hour, Minute, Second, DayName, MonthName };

template <Part P>
void fnDatePart(sqlite3_context* ctx, int, sqlite3_value** argv) {
    static const char* const days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static const char* const months[] = {"January", "February", "March", "April", "May", "June", "July",
                                         "August", "September", "October", "November", "December"};
    DateTime v;
    constexpr bool timePart = P == Part::Hour || P == Part::Minute || P == Part::Second;
    if (!dateArg(ctx, argv[0], timePart ? DtKind::Time : DtKind::Date, v))
        return;
    switch (P) {
    case Part::Year: sqlite3_result_int(ctx, v.year); break;
    case Part::Month: sqlite3_result_int(ctx, v.month); break;
    case Part::Day: sqlite3_result_int(ctx, v.day); break;
    case Part::DayOfWeek: sqlite3_result_int(ctx, dayOfWeek(v)); break;
    case Part::DayOfYear: sqlite3_result_int(ctx, dayOfYear(v)); break;
    case Part::Week: {
        DateTime jan1 = v;
        jan1.month = 1;
        jan1.day = 1;
        sqlite3_result_int(ctx, (dayOfYear(v) - 1 + dayOfWeek(jan1) - 1) / 7 + 1);
        break;
    }
    case Part::Quarter: sqlite3_result_int(ctx, (v.month - 1) / 3 + 1); break;
    case Part::Hour: sqlite3_result_int(ctx, v.hour); break;
    case Part::Minute: sqlite3_result_int(ctx, v.minute); break;
    case Part::Second: sqlite3_result_int(ctx, v.second); break;
    case Part::DayName: sqlite3_result_text(ctx, days[dayOfWeek(v) - 1], -1, SQLITE_STATIC); break;
    case Part::MonthName: sqlite3_result_text(ctx, months[v.month - 1], -1, SQLITE_STATIC); break;
    }
}

// ---------------------------------------------------------------------------------------
// Strings.

template <bool Upper>
void fnCase(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string s = argText(argv[0]);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x80)
            c = static_cast<char>(Upper ? std::toupper(static_cast<unsigned char>(c))
                                        : std::tolower(static_cast<unsigned char>(c)));
    resultText(ctx, s);
}

// left(s, n), right(s, n): the first or last n characters.
template <bool Left>
void fnSide(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string s = argText(argv[0]);
    int64_t n = sqlite3_value_int64(argv[1]);
    if (n < 0) {
        fail(ctx, "22011", "negative length " + std::to_string(n));
        return;
    }
    size_t len = charCount(s);
    size_t k = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(len)));
    if (Left)
        resultText(ctx, s.substr(0, byteOffset(s, k)));
    else
        resultText(ctx, s.substr(byteOffset(s, len - k)));
}

// insert(s, start, length, replacement): characters start..start+length-1 (from 1) replaced.
void fnInsert(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string s = argText(argv[0]), r = argText(argv[3]);
    int64_t start = sqlite3_value_int64(argv[1]), len = sqlite3_value_int64(argv[2]);
    if (start < 1 || len < 0) {
        fail(ctx, "22011", "invalid position or length in insert");
        return;
    }
    size_t chars = charCount(s);
    size_t b = byteOffset(s, static_cast<size_t>(std::min<int64_t>(start - 1, static_cast<int64_t>(chars))));
    size_t e = byteOffset(s, static_cast<size_t>(std::min<int64_t>(start - 1 + len, static_cast<int64_t>(chars))));
    resultText(ctx, s.substr(0, b) + r + s.substr(e));
}

void fnRepeat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string s = argText(argv[0]);
    int64_t n = sqlite3_value_int64(argv[1]);
    if (n < 0) {
        fail(ctx, "22011", "negative repeat count " + std::to_string(n));
        return;
    }
    // No longer than the largest value the connection builds, checked before it is built.
    const int most = sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1);
    if (static_cast<double>(s.size()) * static_cast<double>(n) > most) {
        fail(ctx, "22001", "repeat result too long");
        return;
    }
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k)
        out += s;
    resultText(ctx, out);
}

void fnConcat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string out;
    for (int i = 0; i < argc; ++i)
        out += argText(argv[i]);
    resultText(ctx, out);
}

void fnAscii(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string s = argText(argv[0]);
    if (s.empty()) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_result_int(ctx, static_cast<unsigned char>(s[0]));
}

// locate(needle, haystack[, start]): character position from 1, 0 when absent.
void fnLocate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string needle = argText(argv[0]), hay = argText(argv[1]);
    int64_t start = argc > 2 ? sqlite3_value_int64(argv[2]) : 1;
    if (start < 1)
        start = 1;
    size_t from = byteOffset(hay, static_cast<size_t>(start - 1));
    size_t at = hay.find(needle, from);
    if (at == std::string::npos || from > hay.size()) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    sqlite3_result_int64(ctx, static_cast<int64_t>(charCount(hay.substr(0, at))) + 1);
}

void fnRand(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    if (argc > 0 && sqlite3_value_type(argv[0]) != SQLITE_NULL)
        gen.seed(static_cast<uint64_t>(sqlite3_value_int64(argv[0])));
    sqlite3_result_double(ctx, std::generate_canonical<double, 53>(gen));
}

void fnUser(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* info = static_cast<ConnInfo*>(sqlite3_user_data(ctx));
    resultText(ctx, info->user);
}

void fnDbName(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* info = static_cast<ConnInfo*>(sqlite3_user_data(ctx));
    resultText(ctx, info->dbName);
}

// ---------------------------------------------------------------------------------------
// DECODE(expr, search1, result1, ..., [default]): the first result whose search equals expr
// (NULL matches NULL; texts compare without their trailing blanks, as the server's padded
// codes do), else the default, else NULL.

bool decodeEqual(sqlite3_value* a, sqlite3_value* b) {
    int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
    if (ta == SQLITE_NULL || tb == SQLITE_NULL)
        return ta == tb;
    bool na = ta == SQLITE_INTEGER || ta == SQLITE_FLOAT;
    bool nb = tb == SQLITE_INTEGER || tb == SQLITE_FLOAT;
    if (na && nb) {
        if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER)
            return sqlite3_value_int64(a) == sqlite3_value_int64(b);
        return sqlite3_value_double(a) == sqlite3_value_double(b);
    }
    if (na != nb) {
        // A number against a text: compare as numbers when the text is one.
        sqlite3_value* text = na ? b : a;
        sqlite3_value* num = na ? a : b;
        std::string s = argText(text);
        Decimal d;
        if (!parseDecimal(s.data(), s.size(), d))
            return false;
        std::string n = sqlite3_value_type(num) == SQLITE_INTEGER ? formatInt(sqlite3_value_int64(num))
                                                                  : formatReal(sqlite3_value_double(num));
        return compareDecimalText(s.data(), s.size(), n.data(), n.size()) == 0;
    }
    const void* pa = ta == SQLITE_BLOB ? sqlite3_value_blob(a) : static_cast<const void*>(sqlite3_value_text(a));
    const void* pb = tb == SQLITE_BLOB ? sqlite3_value_blob(b) : static_cast<const void*>(sqlite3_value_text(b));
    int la = sqlite3_value_bytes(a), lb = sqlite3_value_bytes(b);
    auto trimBlanks = [](const void* p, int& n) {
        while (n > 0 && static_cast<const char*>(p)[n - 1] == ' ')
            --n;
    };
    if (ta == SQLITE_TEXT && tb == SQLITE_TEXT) {
        trimBlanks(pa, la);
        trimBlanks(pb, lb);
    }
    return la == lb && (la == 0 || std::memcmp(pa, pb, static_cast<size_t>(la)) == 0);
}

void fnDecode(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc < 3) {
        fail(ctx, "42000", "DECODE needs at least three arguments");
        return;
    }
    int k = 1;
    for (; k + 1 < argc; k += 2) {
        if (decodeEqual(argv[0], argv[k])) {
            sqlite3_result_value(ctx, argv[k + 1]);
            return;
        }
    }
    if (k < argc)
        sqlite3_result_value(ctx, argv[k]);
    else
        sqlite3_result_null(ctx);
}

int decimalCollation(void*, int an, const void* a, int bn, const void* b) {
    return compareDecimalText(static_cast<const char*>(a), static_cast<size_t>(an),
                              static_cast<const char*>(b), static_cast<size_t>(bn));
}

struct FunctionDef {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
};

const FunctionDef kFunctions[] = {
    {"sysdate", 0, fnSysdate, false},       {"curdate", 0, fnSysdate, false},
    {"systime", 0, fnSystime, false},       {"curtime", 0, fnSystime, false},
    {"systimestamp", 0, fnSystimestamp, false}, {"now", 0, fnSystimestamp, false},
    {"year", 1, fnDatePart<Part::Year>, true}, {"month", 1, fnDatePart<Part::Month>, true},
    {"dayofmonth", 1, fnDatePart<Part::Day>, true}, {"dayofweek", 1, fnDatePart<Part::DayOfWeek>, true},
    {"dayofyear", 1, fnDatePart<Part::DayOfYear>, true}, {"week", 1, fnDatePart<Part::Week>, true},
    {"quarter", 1, fnDatePart<Part::Quarter>, true}, {"hour", 1, fnDatePart<Part::Hour>, true},
    {"minute", 1, fnDatePart<Part::Minute>, true}, {"second", 1, fnDatePart<Part::Second>, true},
    {"dayname", 1, fnDatePart<Part::DayName>, true}, {"monthname", 1, fnDatePart<Part::MonthName>, true},
    {"ucase", 1, fnCase<true>, true},       {"lcase", 1, fnCase<false>, true},
    {"esql_left", 2, fnSide<true>, true},   {"esql_right", 2, fnSide<false>, true},
    {"esql_insert", 4, fnInsert, true},     {"repeat", 2, fnRepeat, true},
    {"concat", -1, fnConcat, true},         {"ascii", 1, fnAscii, true},
    {"locate", 2, fnLocate, true},          {"locate", 3, fnLocate, true},
    {"rand", 0, fnRand, false},             {"rand", 1, fnRand, false},
    {"decode", -1, fnDecode, true},
    {"esql_number", 1, fnNumber, true},
    {"esql_binary", 1, fnBinary, true},
    {"esql_real", 1, fnReal, true},
    {kIntegerForm, 1, fnInteger<false>, true},
    {kBitForm, 1, fnInteger<true>, true},
    {kCastOperand, 2, fnCastOperand, true},
    {"esql_date", 1, fnCanonDateTime<DtKind::Date>, true},
    {"esql_time", 1, fnCanonDateTime<DtKind::Time>, true},
    {"esql_timestamp", 1, fnCanonDateTime<DtKind::Timestamp>, true},
    {kBinaryWritten, 1, fnWrittenBinary, true},
    {kDateWritten, 1, fnWrittenDateTime<DtKind::Date>, true},
    {kTimeWritten, 1, fnWrittenDateTime<DtKind::Time>, true},
    {kTimestampWritten, 1, fnWrittenDateTime<DtKind::Timestamp>, true},
};

void freeInfo(void* p) { delete static_cast<ConnInfo*>(p); }


}  // namespace

SqlFunction writtenFormFunction(const char* name) {
    for (const FunctionDef& f : kFunctions)
        if (f.args == 1 && std::strcmp(f.name, name) == 0)
            return f.fn;
    return nullptr;
}

bool registerServerFunctions(sqlite3* db, const std::string& user, const std::string& dbName, std::string& error) {
    for (const FunctionDef& f : kFunctions) {
        // Every one is innocuous (no side effect, nothing of the engine's read): the schema is
        // untrusted (lockDown), and its views, checks and defaults may call any of them.
        int flags = SQLITE_UTF8 | SQLITE_INNOCUOUS | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
        if (sqlite3_create_function_v2(db, f.name, f.args, flags, nullptr, f.fn, nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
            error = sqlite3_errmsg(db);
            return false;
        }
    }
    auto* info = new ConnInfo{user, dbName};
    // db_name owns info and frees it with the connection (or at once when it fails).
    if (sqlite3_create_function_v2(db, "db_name", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, info, fnDbName, nullptr, nullptr,
                                   freeInfo) != SQLITE_OK ||
        sqlite3_create_function_v2(db, "user", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, info, fnUser, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    const std::pair<const char*, int (*)(void*, int, const void*, int, const void*)> collations[] = {
        {kDecimalCollation, decimalCollation},
        {kDateCollation, dateTimeCollation<DtKind::Date>},
        {kTimeCollation, dateTimeCollation<DtKind::Time>},
        {kTimestampCollation, dateTimeCollation<DtKind::Timestamp>},
    };
    for (const auto& [name, compare] : collations) {
        if (sqlite3_create_collation_v2(db, name, SQLITE_UTF8, nullptr, compare, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(db);
            return false;
        }
    }
    return registerDecimalFunctions(db, error) && registerFormFunctions(db, error);
}

bool registerFormChecks(sqlite3* db, std::string& error) {
    const std::pair<const char*, void (*)(sqlite3_context*, int, sqlite3_value**)> checks[] = {
        {"esql_mark", fnMark},
        {kDateFormed, fnFormedDateTime<DtKind::Date>},
        {kTimeFormed, fnFormedDateTime<DtKind::Time>},
        {kTimestampFormed, fnFormedDateTime<DtKind::Timestamp>},
        {kRealFormed, fnRealFormed},
        {kIntegerFormed, fnIntegerFormed},
    };
    for (const auto& [name, fn] : checks) {
        if (sqlite3_create_function_v2(db, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, fn,
                                       nullptr, nullptr, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(db);
            return false;
        }
    }
    return registerNumericFormCheck(db, error) && registerGuard(db, error);
}

}  // namespace esql::lite
