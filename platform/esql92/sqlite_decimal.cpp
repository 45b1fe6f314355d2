// Exact numerics on SQLite, per connection: the CHECK of NUMERIC columns (digits against
// precision and scale, text that is no number), the canonical stored form of a NUMERIC
// value, the exact literal, and SUM and AVG that add decimal texts exactly while integers
// and reals keep SQLite's meaning.
//
// A decimal sum is kept as a 128-bit integer and a scale while it fits (38 digits and
// more); past that, as a Decimal of any length.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

constexpr int kMaxFastDigits = 38;   // every 38-digit integer fits an i128

i128 pow10i(int k) {
    i128 p = 1;
    while (k-- > 0)
        p *= 10;
    return p;
}

bool mulPow10(i128& v, int k) {
    if (k > kMaxFastDigits)
        return v == 0;
    return !__builtin_mul_overflow(v, pow10i(k), &v);
}

// [blanks][+|-]digits[.digits][blanks] with at most 38 digits after the leading zeros and
// at most 38 after the point, as m * 10^-scale. Anything else is left to parseDecimal.
bool parseFast(const char* s, size_t n, i128& m, int& scale) {
    size_t i = 0;
    while (i < n && s[i] == ' ') ++i;
    while (n > i && s[n - 1] == ' ') --n;
    bool neg = false;
    if (i < n && (s[i] == '-' || s[i] == '+'))
        neg = s[i++] == '-';
    i128 v = 0;
    int digits = 0, frac = 0;
    bool any = false, point = false;
    for (; i < n; ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (v != 0 || c != '0')
                ++digits;
            if (point)
                ++frac;
            if (digits > kMaxFastDigits || frac > kMaxFastDigits)
                return false;
            v = v * 10 + (c - '0');
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (!any)
        return false;
    m = neg ? -v : v;
    scale = frac;
    return true;
}

// Digit strings (most significant first, no sign) of the same exponent.
int compareMagnitude(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string addMagnitude(const std::string& a, const std::string& b) {
    std::string out(std::max(a.size(), b.size()) + 1, '0');
    int carry = 0;
    size_t ia = a.size(), ib = b.size(), io = out.size();
    while (io > 0) {
        int d = carry;
        if (ia > 0) d += a[--ia] - '0';
        if (ib > 0) d += b[--ib] - '0';
        out[--io] = static_cast<char>('0' + d % 10);
        carry = d / 10;
    }
    return out;
}

// a - b for a >= b.
std::string subMagnitude(const std::string& a, const std::string& b) {
    std::string out(a.size(), '0');
    int borrow = 0;
    size_t ia = a.size(), ib = b.size();
    while (ia > 0) {
        int d = (a[--ia] - '0') - borrow - (ib > 0 ? b[--ib] - '0' : 0);
        borrow = d < 0;
        out[ia] = static_cast<char>('0' + (d < 0 ? d + 10 : d));
    }
    return out;
}

// Leading zeros off, trailing zeros into the exponent, zero without a sign.
void normalize(Decimal& d) {
    size_t lead = d.digits.find_first_not_of('0');
    d.digits.erase(0, lead == std::string::npos ? d.digits.size() : lead);
    while (!d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
        ++d.exp;
    }
    if (d.digits.empty()) {
        d.neg = false;
        d.exp = 0;
    }
}

void addDecimal(Decimal& acc, const Decimal& x) {
    if (x.digits.empty())
        return;
    if (acc.digits.empty()) {
        acc = x;
        return;
    }
    int32_t e = std::min(acc.exp, x.exp);
    std::string a = acc.digits + std::string(static_cast<size_t>(acc.exp - e), '0');
    std::string b = x.digits + std::string(static_cast<size_t>(x.exp - e), '0');
    Decimal r;
    r.exp = e;
    if (acc.neg == x.neg) {
        r.digits = addMagnitude(a, b);
        r.neg = acc.neg;
    } else {
        int c = compareMagnitude(a, b);
        if (c == 0) {
            acc = Decimal{};
            return;
        }
        r.digits = c > 0 ? subMagnitude(a, b) : subMagnitude(b, a);
        r.neg = c > 0 ? acc.neg : x.neg;
    }
    normalize(r);
    acc = std::move(r);
}

Decimal decimalOf(i128 m, int scale) {
    Decimal d;
    d.neg = m < 0;
    u128 v = d.neg ? -static_cast<u128>(m) : static_cast<u128>(m);
    char buf[48];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    d.digits.assign(p, static_cast<size_t>(buf + sizeof buf - p));
    d.exp = -scale;
    normalize(d);
    return d;
}

// The exact value as SQLite's best storage class: an integer when it is one and fits, a
// real when its digits survive the round trip (15 significant digits, so comparisons with
// numbers keep working), else its decimal text with `scale` digits after the point.
void resultDecimal(sqlite3_context* ctx, const Decimal& d, int scale) {
    if (d.digits.empty()) {
        sqlite3_result_int64(ctx, 0);
        return;
    }
    int64_t intDigits = static_cast<int64_t>(d.digits.size()) + d.exp;
    if (d.exp >= 0 && intDigits <= 19) {
        std::string whole = (d.neg ? "-" : "") + d.digits + std::string(static_cast<size_t>(d.exp), '0');
        int64_t v = 0;
        auto r = std::from_chars(whole.data(), whole.data() + whole.size(), v);
        if (r.ec == std::errc() && r.ptr == whole.data() + whole.size()) {
            sqlite3_result_int64(ctx, v);
            return;
        }
    }
    if (d.digits.size() <= 15) {
        std::string text = (d.neg ? "-" : "") + d.digits + "e" + std::to_string(d.exp);
        double v = 0;
        std::from_chars(text.data(), text.data() + text.size(), v);
        sqlite3_result_double(ctx, v);
        return;
    }
    scale = std::max(scale, d.exp < 0 ? -d.exp : 0);
    std::string unscaled;
    scaleDecimal(d, static_cast<int>(std::max<int64_t>(intDigits, 0)) + scale + 1, scale, unscaled);
    std::string text = decimalText(d.neg, unscaled, scale);
    sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// ---------------------------------------------------------------------------------------
// SUM and AVG.

struct ExactSum {
    int64_t count;        // values that are not NULL
    int64_t ints;         // the integers not yet folded into the decimal part
    double reals;
    i128 mant;            // the decimal part: mant * 10^-scale, until big takes over
    int32_t scale;
    int32_t maxScale;     // the most digits after the point of a decimal added
    bool anyReal;         // a real or a text that is no decimal: the result is a real
    bool anyDecimal;      // a decimal text: the result is exact
    bool intOverflow;     // the integers alone overflowed 64 bits
    Decimal* big;
};

ExactSum* sumOf(sqlite3_context* ctx, bool create) {
    // The context memory is only 8-byte aligned: the i128 needs 16.
    void* raw = sqlite3_aggregate_context(ctx, create ? static_cast<int>(sizeof(ExactSum) + 15) : 0);
    if (raw == nullptr)
        return nullptr;
    return reinterpret_cast<ExactSum*>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t{15});
}

void addBig(ExactSum& a, const Decimal& x) {
    if (a.big == nullptr)
        a.big = new Decimal(decimalOf(a.mant, a.scale));
    addDecimal(*a.big, x);
}

void addFast(ExactSum& a, i128 m, int scale) {
    if (a.big == nullptr) {
        i128 acc = a.mant;
        int s = a.scale;
        bool ok = true;
        if (scale > s) {
            ok = mulPow10(acc, scale - s);
            s = scale;
        } else if (scale < s) {
            ok = mulPow10(m, s - scale);
        }
        if (ok && !__builtin_add_overflow(acc, m, &acc)) {
            a.mant = acc;
            a.scale = s;
            return;
        }
    }
    addBig(a, decimalOf(m, scale));
}

void addInt(ExactSum& a, int64_t v) {
    int64_t r;
    if (!__builtin_add_overflow(a.ints, v, &r)) {
        a.ints = r;
        return;
    }
    addFast(a, a.ints, 0);
    addFast(a, v, 0);
    a.ints = 0;
    a.intOverflow = true;
}

void addValue(ExactSum& a, sqlite3_value* v, bool negate) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
        return;
    case SQLITE_INTEGER: {
        int64_t x = sqlite3_value_int64(v);
        if (negate && x == INT64_MIN) {
            addFast(a, -static_cast<i128>(x), 0);
            break;
        }
        addInt(a, negate ? -x : x);
        break;
    }
    case SQLITE_TEXT: {
        const char* s = reinterpret_cast<const char*>(sqlite3_value_text(v));
        size_t n = static_cast<size_t>(sqlite3_value_bytes(v));
        i128 m;
        int scale;
        Decimal d;
        if (s != nullptr && parseFast(s, n, m, scale)) {
            addFast(a, negate ? -m : m, scale);
            a.maxScale = std::max(a.maxScale, scale);
            a.anyDecimal = true;
            break;
        }
        if (s != nullptr && parseDecimal(s, n, d)) {
            if (negate && !d.digits.empty())
                d.neg = !d.neg;
            addBig(a, d);
            a.maxScale = std::max(a.maxScale, std::min(d.exp < 0 ? -d.exp : 0, static_cast<int32_t>(ESQL_NUMERIC_DIGITS)));
            a.anyDecimal = true;
            break;
        }
    }
        // No number: SQLite's meaning, its numeric prefix as a real.
        [[fallthrough]];
    default: {
        double x = sqlite3_value_double(v);
        a.reals += negate ? -x : x;
        a.anyReal = true;
        break;
    }
    }
    a.count += negate ? -1 : 1;
}

// The exact sum of the integers and decimals seen.
Decimal exactTotal(const ExactSum& a) {
    Decimal d = a.big ? *a.big : decimalOf(a.mant, a.scale);
    if (a.ints != 0)
        addDecimal(d, decimalOf(a.ints, 0));
    return d;
}

double toDouble(const Decimal& d) {
    if (d.digits.empty())
        return 0;
    std::string text = (d.neg ? "-" : "") + d.digits + "e" + std::to_string(d.exp);
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

void sumStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (ExactSum* a = sumOf(ctx, true))
        addValue(*a, argv[0], false);
    else
        sqlite3_result_error_nomem(ctx);
}

void sumInverse(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (ExactSum* a = sumOf(ctx, true))
        addValue(*a, argv[0], true);
}

void sumResult(sqlite3_context* ctx, ExactSum* a) {
    if (a == nullptr || a->count <= 0) {
        sqlite3_result_null(ctx);
        return;
    }
    if (a->anyReal) {
        sqlite3_result_double(ctx, toDouble(exactTotal(*a)) + a->reals);
    } else if (!a->anyDecimal) {
        if (a->intOverflow)
            sqlite3_result_error(ctx, "[22003] integer overflow", -1);
        else
            sqlite3_result_int64(ctx, a->ints);
    } else {
        resultDecimal(ctx, exactTotal(*a), a->maxScale);
    }
}

// The floor of the magnitude digits / n, as digits (leading zeros kept).
std::string divideMagnitude(const std::string& digits, uint64_t n) {
    std::string q(digits.size(), '0');
    u128 rem = 0;
    for (size_t k = 0; k < digits.size(); ++k) {
        rem = rem * 10 + static_cast<unsigned>(digits[k] - '0');
        q[k] = static_cast<char>('0' + static_cast<int>(rem / n));
        rem %= n;
    }
    return q;
}

// Digits after the point of an exact average: those of its values, and at least ten.
constexpr int kAvgScale = 10;

void avgResult(sqlite3_context* ctx, ExactSum* a) {
    if (a == nullptr || a->count <= 0) {
        sqlite3_result_null(ctx);
        return;
    }
    Decimal total = exactTotal(*a);
    if (a->anyReal || !a->anyDecimal) {
        sqlite3_result_double(ctx, (toDouble(total) + a->reals) / static_cast<double>(a->count));
        return;
    }
    // Truncated one digit past the scale, then rounded half away from zero on that digit.
    int scale = std::max(a->maxScale, kAvgScale);
    int64_t shift = static_cast<int64_t>(total.exp) + scale + 1;
    std::string num = total.digits;
    if (shift >= 0)
        num.append(static_cast<size_t>(shift), '0');
    else
        num.resize(static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(num.size()) + shift, 0)));
    if (num.empty())
        num = "0";
    std::string q = divideMagnitude(num, static_cast<uint64_t>(a->count));
    bool up = q.back() >= '5';
    q.pop_back();
    if (q.empty())
        q = "0";
    if (up)
        q = addMagnitude(q, "1");
    Decimal r;
    r.neg = total.neg;
    r.digits = std::move(q);
    r.exp = -scale;
    normalize(r);
    resultDecimal(ctx, r, scale);
}

void sumValue(sqlite3_context* ctx) { sumResult(ctx, sumOf(ctx, false)); }
void avgValue(sqlite3_context* ctx) { avgResult(ctx, sumOf(ctx, false)); }

void release(ExactSum* a) {
    if (a != nullptr) {
        delete a->big;
        a->big = nullptr;
    }
}

void sumFinal(sqlite3_context* ctx) {
    ExactSum* a = sumOf(ctx, false);
    sumResult(ctx, a);
    release(a);
}

void avgFinal(sqlite3_context* ctx) {
    ExactSum* a = sumOf(ctx, false);
    avgResult(ctx, a);
    release(a);
}

// ---------------------------------------------------------------------------------------
// The column functions.

void failTagged(sqlite3_context* ctx, const char* state, const std::string& text) {
    std::string msg = std::string("[") + state + "] " + text;
    sqlite3_result_error(ctx, msg.c_str(), static_cast<int>(msg.size()));
}

// The value of a NUMERIC column as a Decimal; false for what is no number.
bool columnDecimal(sqlite3_value* v, Decimal& d) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
        std::string s = formatInt(sqlite3_value_int64(v));
        return parseDecimal(s.data(), s.size(), d);
    }
    case SQLITE_FLOAT: {
        double x = sqlite3_value_double(v);
        char buf[40];
        auto r = std::to_chars(buf, buf + sizeof buf, x);
        return r.ec == std::errc() && parseDecimal(buf, static_cast<size_t>(r.ptr - buf), d);
    }
    case SQLITE_TEXT:
        return parseDecimal(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                            static_cast<size_t>(sqlite3_value_bytes(v)), d);
    default:
        return false;
    }
}

bool shapeArgs(sqlite3_value** argv, int& precision, int& scale) {
    precision = static_cast<int>(sqlite3_value_int64(argv[1]));
    scale = static_cast<int>(sqlite3_value_int64(argv[2]));
    return precision >= 1 && precision <= ESQL_NUMERIC_DIGITS && scale >= 0 && scale <= precision;
}

std::string shown(sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_BLOB)
        return "binary value";
    const unsigned char* p = sqlite3_value_text(v);
    return "'" + std::string(p ? reinterpret_cast<const char*>(p) : "", static_cast<size_t>(sqlite3_value_bytes(v))) +
           "'";
}

// The arguments of a NUMERIC column's check (value, precision, scale, column) read: false
// when the answer is given already (1 for NULL, or the failure of a bad shape or of text that
// is no number).
bool numericCheckArgs(sqlite3_context* ctx, sqlite3_value** argv, int& precision, int& scale, Decimal& d) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 1);
        return false;
    }
    if (!shapeArgs(argv, precision, scale)) {
        failTagged(ctx, "22003", "invalid NUMERIC precision or scale");
        return false;
    }
    if (!columnDecimal(argv[0], d)) {
        const unsigned char* col = sqlite3_value_text(argv[3]);
        failTagged(ctx, "22018", shown(argv[0]) + " is not a number for column " +
                                     (col ? reinterpret_cast<const char*>(col) : "?"));
        return false;
    }
    return true;
}

// esql_numeric_check(value, precision, scale, column): the CHECK of a NUMERIC column. 1
// when the value, rounded to the scale, has at most precision - scale digits before the
// point (or is NULL); 0 when it has more, which the constraint's name reports as 22003;
// text that is no number fails with 22018.
void fnNumericCheck(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int precision, scale;
    Decimal d;
    if (!numericCheckArgs(ctx, argv, precision, scale, d))
        return;
    std::string unscaled;
    sqlite3_result_int(ctx, scaleDecimal(d, precision, scale, unscaled) ? 1 : 0);
}

// esql_numeric_formed(value, precision, scale, column): the checks of a NUMERIC column in
// one call. As esql_numeric_check, and when the value is taken but is not its stored form
// (esql_numeric's text), fails with 0A000 (see esql_date_formed): every INSERT and UPDATE
// writes it in that form (esql_written_numeric). It stands for esql_numeric_check(v, p, s, c) with
// esql_mark(esql_numeric(v, p, s) COLLATE BINARY IS NOT v), which read, round and write
// out every value twice; tables made before it keep those two checks, and all stay.
void fnNumericFormed(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int precision, scale;
    Decimal d;
    if (!numericCheckArgs(ctx, argv, precision, scale, d))
        return;
    std::string unscaled;
    if (!scaleDecimal(d, precision, scale, unscaled)) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    const std::string text = decimalText(d.neg, unscaled, scale);
    bool formed = sqlite3_value_type(argv[0]) == SQLITE_TEXT &&
                  static_cast<size_t>(sqlite3_value_bytes(argv[0])) == text.size();
    if (formed && !text.empty()) {
        const unsigned char* p = sqlite3_value_text(argv[0]);
        formed = p != nullptr && std::memcmp(p, text.data(), text.size()) == 0;
    }
    if (!formed) {
        const unsigned char* col = sqlite3_value_text(argv[3]);
        failUnformed(ctx, shown(argv[0]),
                     std::string("column ") + (col ? reinterpret_cast<const char*>(col) : "?"), "'" + text + "'");
        return;
    }
    sqlite3_result_int(ctx, 1);
}

// esql_numeric(value, precision, scale): the stored form of a NUMERIC value, its decimal
// text rounded to the scale with exactly scale digits after the point. NULL, and what the
// column's CHECK refuses, come back as they are.
void fnNumeric(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int precision, scale;
    Decimal d;
    std::string unscaled;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || !shapeArgs(argv, precision, scale) ||
        !columnDecimal(argv[0], d) || !scaleDecimal(d, precision, scale, unscaled)) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    std::string text = decimalText(d.neg, unscaled, scale);
    sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void fnExactReal(sqlite3_context* ctx, int, sqlite3_value** argv);

// esql_written_numeric(value, precision, scale): what an INSERT or UPDATE writes into a
// NUMERIC column made since its values are kept in one form (see wrapWrittenValues): the
// stored form (esql_numeric's text), a REAL read with every digit it has (esql_exact_real)
// first. What the column's check refuses comes back as it is, a REAL as its exact text, for
// the check to refuse as it always has.
void fnWrittenNumeric(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int precision, scale;
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL && shapeArgs(argv, precision, scale))
        writtenNumeric(ctx, argv[0], precision, scale);
    else
        writtenNumeric(ctx, argv[0], -1, -1);
}

// esql_exact_real(v): a REAL as the shortest text that reads back as it (every digit a
// double has, where SQLite's own text keeps 15); any other value as it is. Wraps what an
// INSERT or UPDATE writes into a NUMERIC column (see wrapWrittenValues).
void fnExactReal(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_FLOAT) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_value_double(argv[0]));
    if (r.ec != std::errc()) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    sqlite3_result_text64(ctx, buf, static_cast<sqlite3_uint64>(r.ptr - buf), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// esql_exact('digits'): an exact numeric literal too long for a double, kept as its text
// (the translation writes it; see exactLiteral).
void fnExact(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, argv[0]);
}

// ---------------------------------------------------------------------------------------
// Arithmetic. The translation writes a + b, a - b, a * b, a / b and -a as esql_add and its
// kin wherever an operand may be exact (see rewriteArithmetic), and CAST to NUMERIC as
// esql_cast_numeric. Two integers keep SQLite's integer arithmetic; a real operand (or a
// text that is no number) makes the result a real; otherwise the result is the exact
// decimal, with the larger scale for a sum, the sum of the scales for a product, and the
// scale of an average for a quotient, at most ESQL_NUMERIC_DIGITS digits in all.
//
// An exact result of at most 15 digits is handed on as a real (or an integer), so that
// comparisons with numbers keep working, with its scale in the value's subtype: the next
// operation reads it back exactly, and its scale with it. A longer one is its decimal text.

constexpr unsigned kExactSubtype = 0x80;   // | scale: a real or integer that is an exact decimal

struct Operand {
    enum Kind { Null, Int, Exact, Approx, Moment } kind = Null;
    int64_t i = 0;
    double x = 0;
    Decimal d;
    int scale = 0;
};

// Whether a text is a date, a time or a timestamp as the server writes them (YYYY/MM/DD,
// HH:MM:SS, YYYY/MM/DD HH:MM:SS:mmm) or as the escapes give them (YYYY-MM-DD, with a '.'
// before the fraction): the stored form of every DATE, TIME and TIMESTAMP value. SQLite
// would read such a text as the number it starts with, so that a date plus 1 gave the year
// plus 1.
bool momentText(const char* s, size_t n) {
    auto digits = [&](size_t at, size_t count) {
        for (size_t k = at; k < at + count; ++k)
            if (k >= n || s[k] < '0' || s[k] > '9')
                return false;
        return true;
    };
    auto time = [&](size_t at) {
        return digits(at, 2) && s[at + 2] == ':' && digits(at + 3, 2) && s[at + 5] == ':' && digits(at + 6, 2);
    };
    if (n == 8)
        return time(0);
    if (n < 10 || !digits(0, 4) || (s[4] != '/' && s[4] != '-') || !digits(5, 2) || s[7] != s[4] || !digits(8, 2))
        return false;
    return n == 10 || (n >= 19 && s[10] == ' ' && time(11) && (n == 19 || s[19] == ':' || s[19] == '.'));
}

// Digits after the point of a decimal text, less its exponent.
int textScale(const char* s, size_t n) {
    const char* end = s + n;
    const char* dot = static_cast<const char*>(std::memchr(s, '.', n));
    int frac = 0;
    if (dot != nullptr)
        for (const char* p = dot + 1; p < end && *p >= '0' && *p <= '9'; ++p)
            ++frac;
    for (const char* p = s; p < end; ++p) {
        if (*p == 'e' || *p == 'E') {
            long e = std::strtol(std::string(p + 1, end).c_str(), nullptr, 10);
            return static_cast<int>(std::clamp<long>(frac - e, 0, ESQL_NUMERIC_DIGITS));
        }
    }
    return std::min(frac, static_cast<int>(ESQL_NUMERIC_DIGITS));
}

bool shortestDecimal(double x, Decimal& d) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    return r.ec == std::errc() && parseDecimal(buf, static_cast<size_t>(r.ptr - buf), d);
}

Operand operandOf(sqlite3_value* v) {
    Operand o;
    unsigned sub = sqlite3_value_subtype(v);
    bool marked = (sub & 0xC0) == kExactSubtype;
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
        return o;
    case SQLITE_INTEGER:
        o.i = sqlite3_value_int64(v);
        o.kind = Operand::Int;
        o.scale = marked ? static_cast<int>(sub & 0x3F) : 0;
        if (o.scale > 0) {
            std::string s = formatInt(o.i);
            parseDecimal(s.data(), s.size(), o.d);
            o.kind = Operand::Exact;
        }
        return o;
    case SQLITE_FLOAT:
        o.x = sqlite3_value_double(v);
        if (marked && shortestDecimal(o.x, o.d)) {
            o.kind = Operand::Exact;
            o.scale = static_cast<int>(sub & 0x3F);
        } else {
            o.kind = Operand::Approx;
        }
        return o;
    case SQLITE_TEXT: {
        const char* s = reinterpret_cast<const char*>(sqlite3_value_text(v));
        size_t n = static_cast<size_t>(sqlite3_value_bytes(v));
        // No NUMERIC is that long or that far from the point: a text that is, is a double.
        constexpr int64_t kReach = 2 * ESQL_NUMERIC_DIGITS;
        if (s != nullptr && parseDecimal(s, n, o.d) && static_cast<int64_t>(o.d.digits.size()) <= kReach &&
            std::abs(static_cast<int64_t>(o.d.exp)) <= kReach) {
            o.kind = Operand::Exact;
            o.scale = textScale(s, n);
            return o;
        }
        if (s != nullptr && momentText(s, n)) {
            o.kind = Operand::Moment;
            return o;
        }
    }
        [[fallthrough]];
    default:
        o.x = sqlite3_value_double(v);
        o.kind = Operand::Approx;
        return o;
    }
}

Decimal decimalOfOperand(const Operand& o) {
    if (o.kind == Operand::Int)
        return decimalOf(o.i, 0);
    return o.d;
}

double doubleOf(const Operand& o) {
    switch (o.kind) {
    case Operand::Int: return static_cast<double>(o.i);
    case Operand::Exact: return toDouble(o.d);
    default: return o.x;
    }
}

std::string mulMagnitude(const std::string& a, const std::string& b) {
    std::vector<int> acc(a.size() + b.size(), 0);
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;)
            acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
    for (size_t k = acc.size(); k-- > 1;) {
        acc[k - 1] += acc[k] / 10;
        acc[k] %= 10;
    }
    std::string out(acc.size(), '0');
    for (size_t k = 0; k < acc.size(); ++k)
        out[k] = static_cast<char>('0' + acc[k]);
    return out;
}

// Digit strings without leading zeros compared by value.
int compareValue(const std::string& a, const std::string& b) {
    size_t la = a.find_first_not_of('0'), lb = b.find_first_not_of('0');
    std::string_view x = la == std::string::npos ? std::string_view() : std::string_view(a).substr(la);
    std::string_view y = lb == std::string::npos ? std::string_view() : std::string_view(b).substr(lb);
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    int c = x.compare(y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The floor of num / den (den not zero), as digits.
std::string longDivide(const std::string& num, const std::string& den) {
    std::string q(num.size(), '0');
    std::string rem;
    for (size_t k = 0; k < num.size(); ++k) {
        rem.push_back(num[k]);
        size_t lead = rem.find_first_not_of('0');
        rem.erase(0, lead == std::string::npos ? rem.size() : lead);
        int digit = 0;
        while (compareValue(rem, den) >= 0) {
            std::string r = subMagnitude(rem.size() >= den.size() ? rem : std::string(den.size() - rem.size(), '0') + rem,
                                         den);
            size_t l2 = r.find_first_not_of('0');
            rem = l2 == std::string::npos ? std::string() : r.substr(l2);
            ++digit;
        }
        q[k] = static_cast<char>('0' + digit);
    }
    return q;
}

Decimal multiplyDecimal(const Decimal& a, const Decimal& b) {
    Decimal r;
    if (a.digits.empty() || b.digits.empty())
        return r;
    r.neg = a.neg != b.neg;
    r.digits = mulMagnitude(a.digits, b.digits);
    r.exp = a.exp + b.exp;
    normalize(r);
    return r;
}

// a / b (b not zero) rounded half away from zero to `scale` digits after the point.
Decimal divideDecimal(const Decimal& a, const Decimal& b, int scale) {
    Decimal r;
    if (a.digits.empty())
        return r;
    // a / b = (a.digits * 10^shift / b.digits) * 10^-(scale + 1), one digit kept for rounding.
    int64_t shift = static_cast<int64_t>(a.exp) - b.exp + scale + 1;
    std::string num = a.digits;
    if (shift >= 0)
        num.append(static_cast<size_t>(shift), '0');
    else
        num.resize(static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(num.size()) + shift, 0)));
    if (num.empty())
        return r;
    std::string q = longDivide(num, b.digits);
    bool up = q.back() >= '5';
    q.pop_back();
    if (q.empty())
        q = "0";
    if (up)
        q = addMagnitude(q, "1");
    r.neg = a.neg != b.neg;
    r.digits = std::move(q);
    r.exp = -scale;
    normalize(r);
    return r;
}

// The exact result: rounded to `scale` (fewer digits after the point when the whole would
// pass ESQL_NUMERIC_DIGITS), 22003 when its integer part alone does.
void resultExact(sqlite3_context* ctx, const Decimal& d, int scale) {
    const int maxDigits = ESQL_NUMERIC_DIGITS;
    scale = std::clamp(scale, 0, maxDigits);
    int64_t intDigits = d.digits.empty() ? 0 : std::max<int64_t>(static_cast<int64_t>(d.digits.size()) + d.exp, 0);
    if (intDigits > maxDigits) {
        failTagged(ctx, "22003", "numeric value out of range");
        return;
    }
    scale = std::min<int>(scale, maxDigits - static_cast<int>(intDigits));
    std::string unscaled;
    if (!scaleDecimal(d, maxDigits, scale, unscaled)) {
        failTagged(ctx, "22003", "numeric value out of range");
        return;
    }
    bool neg = d.neg && !unscaled.empty();
    std::string text = decimalText(neg, unscaled, scale);
    Decimal r;
    parseDecimal(text.data(), text.size(), r);
    if (r.digits.size() <= 15) {
        resultDecimal(ctx, r, scale);
    } else {
        sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    sqlite3_result_subtype(ctx, kExactSubtype | static_cast<unsigned>(scale));
}

void divisionByZero(sqlite3_context* ctx) { failTagged(ctx, "22012", "division by zero"); }

// The server has no arithmetic on dates and times: refused, as its other limits are, rather
// than computed on the number the text starts with.
void momentArithmetic(sqlite3_context* ctx) {
    failTagged(ctx, "42000", "arithmetic on a DATE, TIME or TIMESTAMP value is not supported by this server");
}

template <char Op>
void fnArith(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Operand a = operandOf(argv[0]), b = operandOf(argv[1]);
    if (a.kind == Operand::Moment || b.kind == Operand::Moment) {
        momentArithmetic(ctx);
        return;
    }
    if (a.kind == Operand::Null || b.kind == Operand::Null) {
        sqlite3_result_null(ctx);
        return;
    }
    if (a.kind == Operand::Approx || b.kind == Operand::Approx) {
        double x = doubleOf(a), y = doubleOf(b);
        if (Op == '/' && y == 0) {
            divisionByZero(ctx);
            return;
        }
        sqlite3_result_double(ctx, Op == '+' ? x + y : Op == '-' ? x - y : Op == '*' ? x * y : x / y);
        return;
    }
    if (a.kind == Operand::Int && b.kind == Operand::Int) {
        int64_t r = 0;
        bool over = false;
        switch (Op) {
        case '+': over = __builtin_add_overflow(a.i, b.i, &r); break;
        case '-': over = __builtin_sub_overflow(a.i, b.i, &r); break;
        case '*': over = __builtin_mul_overflow(a.i, b.i, &r); break;
        default:
            if (b.i == 0) {
                divisionByZero(ctx);
                return;
            }
            over = a.i == INT64_MIN && b.i == -1;
            if (!over)
                r = a.i / b.i;
            break;
        }
        // As SQLite: an integer result that overflows is a real.
        if (over)
            sqlite3_result_double(ctx, Op == '+'   ? static_cast<double>(a.i) + static_cast<double>(b.i)
                                       : Op == '-' ? static_cast<double>(a.i) - static_cast<double>(b.i)
                                       : Op == '*' ? static_cast<double>(a.i) * static_cast<double>(b.i)
                                                   : static_cast<double>(a.i) / static_cast<double>(b.i));
        else
            sqlite3_result_int64(ctx, r);
        return;
    }
    Decimal x = decimalOfOperand(a), y = decimalOfOperand(b);
    switch (Op) {
    case '+':
    case '-':
        if (Op == '-' && !y.digits.empty())
            y.neg = !y.neg;
        addDecimal(x, y);
        resultExact(ctx, x, std::max(a.scale, b.scale));
        return;
    case '*':
        resultExact(ctx, multiplyDecimal(x, y), a.scale + b.scale);
        return;
    default:
        if (y.digits.empty()) {
            divisionByZero(ctx);
            return;
        }
        int scale = std::max({a.scale, b.scale, kAvgScale});
        resultExact(ctx, divideDecimal(x, y, scale), scale);
        return;
    }
}

// esql_neg(a): -a, exact for an exact operand.
void fnNeg(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Operand a = operandOf(argv[0]);
    switch (a.kind) {
    case Operand::Moment:
        momentArithmetic(ctx);
        return;
    case Operand::Null:
        sqlite3_result_null(ctx);
        return;
    case Operand::Approx:
        sqlite3_result_double(ctx, -a.x);
        return;
    case Operand::Int:
        if (a.i == INT64_MIN)
            sqlite3_result_double(ctx, -static_cast<double>(a.i));
        else
            sqlite3_result_int64(ctx, -a.i);
        return;
    case Operand::Exact:
        if (!a.d.digits.empty())
            a.d.neg = !a.d.neg;
        resultExact(ctx, a.d, a.scale);
        return;
    }
}

// esql_cast_numeric(v [, precision, scale]): CAST(v AS NUMERIC(p, s)), the value rounded to
// the scale, 22018 for text that is no number. A value with more digits than p - s before
// the point is handed on as it is: the fetch, described NUMERIC(p, s), refuses it with 22003,
// and so does a column that stores it. Without a shape the value keeps its digits. A real converts from the
// shortest text that reads back as it.
void fnCastNumeric(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    Operand a = operandOf(argv[0]);
    Decimal d;
    int scale = a.scale;
    if (a.kind == Operand::Int) {
        d = decimalOf(a.i, 0);
    } else if (a.kind == Operand::Exact) {
        d = a.d;
    } else if (sqlite3_value_type(argv[0]) == SQLITE_FLOAT && shortestDecimal(a.x, d)) {
        scale = d.exp < 0 ? -d.exp : 0;
    } else {
        failTagged(ctx, "22018", shown(argv[0]) + " is not a number");
        return;
    }
    if (argc == 3) {
        int precision;
        if (!shapeArgs(argv, precision, scale)) {
            failTagged(ctx, "22003", "invalid NUMERIC precision or scale");
            return;
        }
        (void)precision;   // too many digits are refused where the value is fetched or stored, as before
    }
    resultExact(ctx, d, scale);
}

}  // namespace

void writtenNumeric(sqlite3_context* ctx, sqlite3_value* v, int precision, int scale) {
    Decimal d;
    std::string unscaled;
    const int type = sqlite3_value_type(v);
    if (type != SQLITE_NULL && precision >= 0 && columnDecimal(v, d) && scaleDecimal(d, precision, scale, unscaled)) {
        std::string text = decimalText(d.neg, unscaled, scale);
        sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        return;
    }
    if (type == SQLITE_FLOAT) {
        fnExactReal(ctx, 1, &v);
        return;
    }
    sqlite3_result_value(ctx, v);
}

void exactReal(sqlite3_context* ctx, sqlite3_value* v) { fnExactReal(ctx, 1, &v); }

int numericGuard(sqlite3_context* ctx, sqlite3_value* v, int precision, int scale, bool formed,
                 std::string_view guardId, size_t place) {
    if (sqlite3_value_type(v) == SQLITE_NULL)
        return 1;
    Decimal d;
    if (!columnDecimal(v, d)) {
        failTagged(ctx, "22018", shown(v) + " is not a number for column " + guardColumnMark(guardId, place));
        return -1;
    }
    std::string unscaled;
    if (!scaleDecimal(d, precision, scale, unscaled))
        return 0;
    if (!formed)
        return 1;
    // The stored form, compared byte for byte: see esql_numeric_formed.
    const std::string text = decimalText(d.neg, unscaled, scale);
    bool same = sqlite3_value_type(v) == SQLITE_TEXT && static_cast<size_t>(sqlite3_value_bytes(v)) == text.size();
    if (same && !text.empty()) {
        const unsigned char* p = sqlite3_value_text(v);
        same = p != nullptr && std::memcmp(p, text.data(), text.size()) == 0;
    }
    if (!same) {
        failUnformed(ctx, shown(v), "column " + guardColumnMark(guardId, place), "'" + text + "'");
        return -1;
    }
    return 1;
}

bool registerNumericFormCheck(sqlite3* db, std::string& error) {
    if (sqlite3_create_function_v2(db, kNumericFormed, 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   fnNumericFormed, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

bool registerDecimalFunctions(sqlite3* db, std::string& error) {
    // Innocuous, as every server function is: the schema is untrusted (lockDown).
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    // sum and avg replace SQLite's own, as aggregates and as window functions.
    if (sqlite3_create_window_function(db, "sum", 1, flags, nullptr, sumStep, sumFinal, sumValue, sumInverse,
                                       nullptr) != SQLITE_OK ||
        sqlite3_create_window_function(db, "avg", 1, flags, nullptr, sumStep, avgFinal, avgValue, sumInverse,
                                       nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db, "esql_numeric_check", 4, flags, nullptr, fnNumericCheck,
                                   nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db, "esql_numeric", 3, flags, nullptr, fnNumeric, nullptr,
                                   nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db, "esql_exact", 1, flags, nullptr, fnExact, nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_create_function_v2(db, kExactReal, 1, flags, nullptr, fnExactReal, nullptr, nullptr,
                                   nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db, kNumericWritten, 3, flags, nullptr, fnWrittenNumeric, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    struct Arith {
        const char* name;
        int args;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
    };
    static const Arith arith[] = {{"esql_add", 2, fnArith<'+'>},         {"esql_sub", 2, fnArith<'-'>},
                                  {"esql_mul", 2, fnArith<'*'>},         {"esql_div", 2, fnArith<'/'>},
                                  {"esql_neg", 1, fnNeg},                {"esql_cast_numeric", 1, fnCastNumeric},
                                  {"esql_cast_numeric", 3, fnCastNumeric}};
    bool ok = true;
    for (const Arith& f : arith)
        ok = ok && sqlite3_create_function_v2(db, f.name, f.args, flags | SQLITE_SUBTYPE, nullptr,
                                              f.fn, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        error = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

}  // namespace esql::lite
