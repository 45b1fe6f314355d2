// Internals of the SQLite back-end of the ESQL-92 client stand-in, shared by its sources:
// the SQL text layer (tokens, the translation of the server's dialect, the description of
// result columns), the server functions and system catalog registered on each connection,
// and the mapping of SQLite failures to native codes and SQLSTATEs.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/esql92/internal.h"

namespace esql::lite {

// ----------------------------------------------------------------------------------------
// SQL text.

struct Token {
    enum Kind : uint8_t { Ident, Quoted, String, Number, Blob, Param, Punct };
    Kind kind;
    uint32_t pos;
    uint32_t len;
};

// Splits SQL text into tokens; blanks and comments are dropped.
std::vector<Token> tokenize(std::string_view sql);
// How many texts the calling thread split into tokens, and their bytes (for tests and
// benches: what one statement's prepare costs in readings); and how many of them were the
// text watched, when one is.
struct TokenReadings {
    uint64_t calls = 0;
    uint64_t bytes = 0;
    std::string watched;
    uint64_t watchedCalls = 0;
};
TokenReadings& tokenReadings();
// The token's text; for Quoted identifiers the name without quotes.
std::string tokenName(std::string_view sql, const Token& t);
// Whether the token is the word upperWord (upper case), in any case. The vetting asks it of
// every token for dozens of words: inline, byte by byte against the NUL-terminated word
// (no strlen), folding ASCII letters alone (no locale). The word's NUL meets a byte of the
// token (never NUL) before the comparison could run past it.
inline bool isWord(std::string_view sql, const Token& t, const char* upperWord) {
    if (t.kind != Token::Ident)
        return false;
    const char* p = sql.data() + t.pos;
    for (uint32_t k = 0; k < t.len; ++k) {
        char c = p[k];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != upperWord[k])
            return false;
    }
    return upperWord[t.len] == '\0';
}

// Small readers of text shared by sqlite_sql.cpp and sqlite_describe.cpp, in a namespace of
// their own: other files keep helpers of these names in theirs.
namespace sqltext {
bool equalsNoCase(std::string_view a, std::string_view b);
std::string upper(std::string_view s);
bool isPunct(std::string_view sql, const Token& t, char c);
// Matching parenthesis of every '(' and ')' token; -1 when unbalanced.
std::vector<int> matchParens(std::string_view sql, const std::vector<Token>& t);
}  // namespace sqltext

// The name as a quoted SQL identifier (each '"' doubled), for SQL the back-end builds around it.
std::string quoteName(const std::string& name);

enum class StatementKind { Query, Dml, Other };

// Test seam: what the back-end does around an application's statement's step that the
// tests make fail (failingPostStep, None in use) once, after letting failingPostStepAfter
// of them pass: the system catalog's refresh before it, the undo of the savepoint of a
// CREATE or ALTER (ROLLBACK TO) whose definition is refused, a read of the definitions it
// made (definitionAccepted), and the look-up of whether a written table has a rowid.
enum class PostStep { None, Catalog, Undo, DefinitionRead, RowidLookup };
extern PostStep failingPostStep;
extern int failingPostStepAfter;
// Whether the seam makes this step fail now: once, and the seam goes back to none.
bool postStepFails(PostStep step);

// The message of a stored-form check that meets a value of its type not written in its
// stored form (0A000): value and form as shown, what names the type or column.
void failUnformed(sqlite3_context* ctx, const std::string& value, const std::string& what, const std::string& form);

struct Translation {
    std::string sql;               // SQLite's text
    StatementKind kind = StatementKind::Other;
    bool usesCatalog = false;      // reads the system catalog views
};

// How deep an application's statement may nest on the calling thread (sqlite_stack.cpp): our
// own bound of its nesting (nestingDepth in sqlite_sql.cpp says what counts), SQLite's limits
// of expression depth and of queries joined by UNION, EXCEPT or INTERSECT, and the stack the
// authorizer keeps free while SQLite compiles. They follow the stack the thread has left:
// SQLite compiles each level by a call of its own.
struct StackLimits {
    size_t nesting = 0;
    int expressionDepth = 0;   // SQLITE_LIMIT_EXPR_DEPTH
    int compoundTerms = 0;     // SQLITE_LIMIT_COMPOUND_SELECT
    int triggerDepth = 0;      // SQLITE_LIMIT_TRIGGER_DEPTH
    size_t viewDepth = 0;      // views reading views (and triggers reading them) a statement may reach
    size_t floor = 0;          // bytes of stack below which a compile is refused
};
// Bytes of stack left below the caller's frame; the thread's bounds are asked once per
// thread. Where they cannot be read (pthread_getattr_np failed, or the caller runs on a
// stack outside the thread's own: a coroutine's, a signal stack) the stack used since the
// back-end's entry (StackEntry) is counted against kUnknownStackLeft.
size_t stackLeft();
// What the back-end assumes is left at its entry on a stack it cannot measure: a stack of
// 128 KB of which the application, the Driver Manager, the driver and the agent took 32 KB.
constexpr size_t kUnknownStackLeft = 96 * 1024;
// Marks the back-end's entry on the calling thread for the length of a call; the outermost
// of nested marks counts.
class StackEntry {
public:
    StackEntry();
    ~StackEntry();
    StackEntry(const StackEntry&) = delete;
    StackEntry& operator=(const StackEntry&) = delete;

private:
    bool outermost_;
};
// The limits for a stack of `left` bytes, and for the caller's.
StackLimits stackLimits(size_t left);
StackLimits stackLimits();
// Sets SQLite's limits of db to those of `limits` (cheap: two stores).
void applyStackLimits(sqlite3* db, const StackLimits& limits);
// The one message of a statement nested past the limit, the limit in it.
std::string nestedTooDeep(size_t levels);
// The messages of a statement whose triggers fire triggers, and whose views read views,
// past their limits.
std::string triggersTooDeep(int levels);
std::string viewsTooDeep(size_t levels);

// The depth of the views of a schema (each view 1 + the deepest view it reads; a table
// with triggers the deepest view its triggers read), read from sqlite_schema and kept
// while the schema versions stay. SQLite expands a chain of views by a call per level
// before it asks the authorizer anything, so a statement is measured before it compiles.
struct SchemaDepths {
    int64_t version = -1;     // PUB's and temp's schema versions the map was made for
    std::unordered_map<std::string, size_t> depthOf;   // upper-case name -> depth
};
// Refuses (false, with the message in refusal) a statement whose text names a view deeper
// than limits.viewDepth, or a CREATE VIEW whose view would be deeper than that or than
// kMostViewDepth. True when the schema cannot be read: the authorizer's floor still holds.
// reading: the statement's text as the engine compiles it.
struct StatementReading;
bool viewsWithinLimits(sqlite3* db, SchemaDepths& depths, const StatementReading& reading, const StackLimits& limits,
                       std::string& refusal);
// The deepest chain of views any thread may create.
constexpr size_t kMostViewDepth = 250;
// When the authorizer's floor refused a compile inside a trigger (v.tooDeepIn names it):
// the message naming the limit of triggers; else empty.
std::string floorRefusal(sqlite3* db, const std::string& tooDeepIn, const StackLimits& limits);

// The select-list inference (describeResult) recurses once per level of the expression it
// describes, and describes none deeper than this, nor past the point where the thread has
// less than kInferenceStackReserve of stack left: past either the type is unknown. A level
// takes up to 1 KB optimized and 8 KB in the sanitizer builds; the reserve holds a level
// and the leaf's work several times over.
constexpr size_t kInferenceDepth = 32;
constexpr size_t kInferenceStackReserve = 32 * 1024;

// Translates the server's dialect into SQLite's: convert(SQL_xxx, v), TOP n, the functions
// whose names SQLite reserves, bare SYSDATE-like keywords, the catalog schemas, the column
// types of CREATE TABLE and ALTER TABLE ADD, and the place of NULLs in every ORDER BY (above
// every value: NULLS LAST ascending, NULLS FIRST descending). Returns false after posting (the (+) marker,
// 42000 for a column type the server does not have, 42000 for a statement nested more than
// maxNesting levels deep).
bool translate(std::string_view text, Translation& out, Outcome& o, size_t maxNesting);
bool translate(const StatementReading& reading, Translation& out, Outcome& o, size_t maxNesting);
// The forms of the server's SQL that SQLite has no syntax for (sqlite_forms.cpp: quantified
// comparisons, the outer-join marker, CONVERT and TRANSLATE ... USING, WITH CHECK OPTION, an
// index's table named with its schema), written into out as SQL SQLite has; out is left empty
// when text (tokens t) has none. False after posting a refusal.
bool serverForms(std::string_view text, const std::vector<Token>& t, std::string& out, Outcome& o);

// Values kept in one form. A column whose type stores its values in one form (DATE, TIME,
// TIMESTAMP, NUMERIC rounded to its scale, REAL rounded to single precision, BINARY and
// VARBINARY bytes from a text's hexadecimal digits, the integer types without a fraction)
// gets, at CREATE TABLE or ALTER TABLE ADD, a check that refuses what is no value of the
// type and, with 0A000, a value of the type not in that form. Every value an INSERT or
// UPDATE writes is given that form by the statement itself (wrapWrittenValues, through
// esql_written_as, which reads the column's type when the statement runs), a trigger's
// writes by its body, rewritten so at CREATE TRIGGER (wrapWrites), and a DEFAULT when the
// table is made or altered (formDefaults): no row is written twice. A date, time or
// timestamp already in that form costs one function call (esql_date_formed) and nothing
// more; an integer, no call.
//
// The expression giving the value of column `ref` (an SQL name) of declared type `decl` its
// stored form, e.g. "esql_date(ref)" or "esql_numeric(ref, 10, 2)"; "" for a type whose
// values are stored as written.
std::string storedFormExpr(std::string_view decl, const std::string& ref);

// A comparison of a REAL column with a number, a text or a parameter is made at the
// column's precision: the operand is rounded to single precision as the column stores its
// values, so that 0.1 written in the text, sent as text or as a double finds the 0.1 the
// column holds. The back-end finds the REAL columns of the statement's tables.
//
// The simple comparisons of a translated text: column op operand or operand op column, the
// column a name or a qualified name, the operand a number literal (with its sign), a string
// literal or a parameter marker standing alone; the column's name and the operand's bytes.
struct ComparedOperand {
    std::string column;
    size_t from, to;
    const char* wrapper = "esql_real";   // esql_exact_real for a NUMERIC column
};
std::vector<ComparedOperand> comparedOperands(std::string_view sql);
std::vector<ComparedOperand> comparedOperands(const StatementReading& reading);
// Wraps each operand in its wrapper(...).
std::string roundOperands(std::string_view sql, const std::vector<ComparedOperand>& operands);

// The values an INSERT or UPDATE writes are wrapped, column by column, in a function that
// gives them the form their column keeps, before SQLite writes the row, parameters
// included; each wrapper leaves a value it cannot form as it is, for the column's check to
// refuse as before:
// - NUMERIC: esql_written_numeric(v, p, s), the decimal text rounded to the scale, a double
//   read with every digit it has (a NUMERIC column of a table made before its values were
//   kept in one form: esql_exact_real(v), the digits alone);
// - DATE, TIME, TIMESTAMP: esql_written_date(v) and its kin, a text in any spelling the
//   server takes in the literal form;
// - REAL: esql_real(v), single precision; BINARY and VARBINARY: esql_written_binary(v), a
//   text of hexadecimal digits as its bytes;
// - the integer types: esql_integer(v) (esql_bit(v)), a number's whole part, except what is
//   whole as written (an integer literal, NULL, DEFAULT).
//
// What a statement writes into one table: the value expressions of INSERT ... VALUES rows
// (each by its position in the row) and of UPDATE ... SET (each by the position of its
// column in `columns`), or the query of INSERT ... SELECT, after a leading WITH clause if
// any. columns: the INSERT's column list or the UPDATE's SET columns; empty for an INSERT
// that writes the table's columns in order. table is empty for any other statement, and for
// one whose form is not followed (row values set from a query).
struct WrittenValues {
    struct Expr {
        size_t column;   // position in the row or among columns
        size_t from, to;
    };
    std::string schema;  // as written before the table's name; empty when not given
    std::string table;   // its name, without a schema
    std::vector<std::string> columns;
    std::vector<Expr> values;
    bool query = false;  // INSERT ... SELECT: the query is [queryFrom, queryTo)
    size_t queryFrom = 0, queryTo = 0;
    size_t withTo = 0;   // the statement's leading WITH clause is [0, withTo); 0 for none
    // Where the statement's parameter markers stand, when every one is a plain "?"; else
    // empty.
    std::vector<size_t> markers;
};
WrittenValues writtenValues(std::string_view sql);
WrittenValues writtenValues(const StatementReading& reading);
// How the values written into one column are wrapped: fn(value shape), shape the further
// arguments (", 10, 2" for a NUMERIC); no fn, no wrapping.
struct Wrapper {
    const char* fn = nullptr;
    std::string shape;
};
// Wraps each value written into a column k whose wrapper has a function (k by the
// positions above; for a query, wrappers has one entry for each column it gives). An
// integer column's wrapper (kIntegerForm, kBitForm) leaves out what is whole as written (an
// integer literal, NULL, DEFAULT), and calls it for a query's value or a parameter (named
// ?N by its number, when every marker is a plain "?") only when the value is no integer.
std::string wrapWrittenValues(std::string_view sql, const WrittenValues& w, const std::vector<Wrapper>& wrappers);
// The statements of a CREATE TRIGGER's body, each as its bytes [from, to) of sql; empty for
// any other statement.
std::vector<std::pair<size_t, size_t>> triggerStatements(std::string_view sql);
std::vector<std::pair<size_t, size_t>> triggerStatements(const StatementReading& reading);
// The DEFAULT literals of the column definitions of a CREATE TABLE or ALTER TABLE ADD
// (translated or not) whose types keep their values in one form: each literal's bytes
// [from, to) and the stored-form expression of it (storedFormExpr with the literal as ref).
struct DefaultValue {
    size_t from, to;
    std::string formExpr;
};
std::vector<DefaultValue> formedDefaults(std::string_view sql);
std::vector<DefaultValue> formedDefaults(const StatementReading& reading);
// Replaces each of those literals in text by the literal of its stored form, computed on db
// by the column's own stored-form function; a literal that function cannot form stays.
void formDefaultLiterals(sqlite3* db, std::string& text);
// The same with the reading of text already made.
void formDefaultLiterals(sqlite3* db, std::string& text, const StatementReading& reading);
inline constexpr const char* kExactReal = "esql_exact_real";
inline constexpr const char* kNumericWritten = "esql_written_numeric";
inline constexpr const char* kRealWritten = "esql_real";
inline constexpr const char* kBinaryWritten = "esql_written_binary";
inline constexpr const char* kDateWritten = "esql_written_date";
inline constexpr const char* kTimeWritten = "esql_written_time";
inline constexpr const char* kTimestampWritten = "esql_written_timestamp";

// Forming at run time (sqlite_forming.cpp). Each value an INSERT or UPDATE writes into a PUB
// table, an application's or a trigger's, is wrapped as esql_written_as(v, 'table', column),
// column its name or, for an INSERT without a column list, its position from 1: the function
// reads the column's type when the statement runs (the connection's cache of column kinds,
// read again when the schema version moves), so a prepared statement, a statement SQLite
// compiles again after a change of the schema, and a trigger whose table was replaced or made
// after it write the form of the column as it is then. NULL and DEFAULT are left as written.
inline constexpr const char* kWrittenAs = "esql_written_as";
using SqlFunction = void (*)(sqlite3_context*, int, sqlite3_value**);
// The server's function of one argument of that name (esql_written_date and its kin,
// esql_real, esql_integer, ...), or null.
SqlFunction writtenFormFunction(const char* name);
// esql_written_numeric's and esql_exact_real's work on one value (sqlite_decimal.cpp);
// precision -1: no shape, a REAL's every digit alone.
void writtenNumeric(sqlite3_context* ctx, sqlite3_value* v, int precision, int scale);
void exactReal(sqlite3_context* ctx, sqlite3_value* v);
// How esql_written_as asks its connection (host) about the schema as it is now.
// generation: a number that changes whenever what lookup answers may have changed (the
// schema version moved, a rollback), 0 when the schema cannot be read (the value then goes
// as it is, for the column's check); asked at each statement's run, it must be cheap.
// lookup: a column's written form, table as written, column by name or (name empty) by
// position from 1; no function when the table or column is not there; false when the schema
// cannot be read. Its answers are kept by the function until the generation changes.
struct ColumnForms {
    uint64_t (*generation)(void* host);
    bool (*lookup)(void* host, std::string_view table, std::string_view column, int position, Wrapper& out);
    void* host;
};
bool registerWrittenAs(sqlite3* db, const ColumnForms& forms, std::string& error);
// The number of columns a query gives, read from its first select list; 0 when a star makes
// it unknown by reading.
size_t selectWidth(std::string_view query);
// The wrappers (esql_written_as, one for each column written) of a statement's writes; width:
// the columns of its query when it writes without a column list.
std::vector<Wrapper> writtenAsWrappers(const WrittenValues& w, size_t width);
// sql with each value it writes (writtenValues w) wrapped by esql_written_as, NULL and DEFAULT
// left out; a query without a column list and of unknown width (0) stays as written.
std::string writtenAs(std::string_view sql, WrittenValues w, size_t width);
// An INSERT or UPDATE with the wraps an earlier build wrote around its values taken off:
// fn(v[, shape]) of its written forms and esql_written_as, an integer column's CASE, the
// query's WITH "esql_written". esql_real stays (CAST to REAL writes it as well).
std::string unwrappedWrites(std::string_view statement);
// A CREATE TRIGGER text with every write of its body formed at run time (earlier wraps
// taken off first); the same text for one already in that form. db, when given, counts the
// columns of a star query written without a column list (its tables as they are now).
std::string triggerFormedAtRunTime(std::string_view sql, sqlite3* db);
// A query of a trigger's body with each NEW.x and OLD.x as NULL, so that it compiles alone
// (to count its columns).
std::string withoutRowReferences(std::string_view query);
// Re-makes every trigger of the PUB schema whose body an earlier build wrote (no wraps, or
// the wraps of column types baked into its text) with its writes formed at run time, and
// makes the cascades' triggers (formCascadeTriggers) a table lacks, all in one savepoint;
// what is already in today's form is left alone, so it may run any number of times. On the
// server's connection or a plain one. False with the message when a trigger cannot be made again (nothing changed).
bool upgradeTriggers(sqlite3* db, std::string& error);
// A foreign key's ON UPDATE CASCADE writes the parent's new key into the child as it is,
// which SQLite lets no function form: for each such key of PUB table, a trigger of the child
// (named esql_cascade:table:id, a name no application can write) meets the cascade's row
// update whose keys are not in their column's form, writes them formed instead and lets the
// cascade's own write go (RAISE(IGNORE)); it acts only where the parent no longer holds the
// row's old key (a cascade's row), so no application's update is taken for one and dropped.
// It names no other column of the child, which ALTER TABLE DROP COLUMN may then drop.
// False with SQLite's message.
bool formCascadeTriggers(sqlite3* db, const std::string& table, std::string& error);
// Whether a trigger's name is one formCascadeTriggers gives: the server's own, whose
// RAISE(IGNORE) replaces a cascade's write by the formed one and keeps nothing of a failure.
bool cascadeTrigger(const char* name);
// After an ALTER TABLE, whose renames SQLite writes into the triggers' SQL but not into the
// names esql_written_as is given as text: every trigger's writes formed again
// (upgradeTriggers), and the cascades' triggers of every PUB table made again. False with
// SQLite's message.
bool formAfterAlter(sqlite3* db, std::string& error);

// Describes the result columns of a statement prepared from translated text.
void describeResult(sqlite3* db, sqlite3_stmt* stmt, const Translation& tr,
                    std::vector<ColumnDesc>& out);
// The same with the reading of tr.sql already made.
void describeResult(sqlite3* db, sqlite3_stmt* stmt, const Translation& tr, const StatementReading& reading,
                    std::vector<ColumnDesc>& out);

// The type of a column of the system catalog views by its name ("_Width", "TBL", ...).
bool catalogColumnType(std::string_view name, ColumnDesc& out);

// ----------------------------------------------------------------------------------------
// Per-connection set-up: the server's scalar functions, DECODE, the functions that give a
// value its stored form (esql_date, esql_time, esql_timestamp) and the collations by value.
// Returns false with SQLite's message.
bool registerServerFunctions(sqlite3* db, const std::string& user, const std::string& dbName,
                             std::string& error);

// The checks of DATE, TIME, TIMESTAMP, NUMERIC, REAL and integer columns (esql_date_formed
// and its kin, esql_numeric_formed, esql_real_formed, esql_integer_formed, esql_mark): each
// refuses a value not in its stored form (failUnformed). Registered deterministic, as SQLite
// asks of what a check calls. Returns false with SQLite's message.
bool registerFormChecks(sqlite3* db, std::string& error);
inline constexpr const char* kDateFormed = "esql_date_formed";
inline constexpr const char* kNumericFormed = "esql_numeric_formed";
inline constexpr const char* kRealFormed = "esql_real_formed";
inline constexpr const char* kIntegerFormed = "esql_integer_formed";
// The stored form of the integer types (a fraction truncated toward zero), and of BIT.
inline constexpr const char* kIntegerForm = "esql_integer";
inline constexpr const char* kBitForm = "esql_bit";
// The operand of a CAST to an integer or approximate type (esql_cast_operand(v, type)): a
// text read whole as a number, what is no number refused (22018), and for an integer type
// what no 64-bit integer holds refused (22003), where SQLite's CAST would read a text's
// leading digits and clamp a number to its bounds.
inline constexpr const char* kCastOperand = "esql_cast_operand";
// The text {fn CONVERT} gives a text type (esql_odbc_text(v, kind)): a date or timestamp in
// ODBC's form, anything else as it is (sqlite_forms.cpp).
inline constexpr const char* kOdbcText = "esql_odbc_text";
// The check of a TIMESTAMP WITH TIME ZONE column (esql_zoned_timestamp(v)): true for NULL
// and 'yyyy-mm-dd hh:mm:ss[.f...]' followed by +hh:mm or -hh:mm, else 22007.
inline constexpr const char* kZonedTimestampCheck = "esql_zoned_timestamp";
// What a view made WITH CHECK OPTION keeps of it in its text (serverForms): a comment.
inline constexpr const char* kCheckOptionMark = "/* WITH CHECK OPTION */";
// LIKE by the collation of its operand (esql_like(x, pattern, escape, nocase), nocase from
// x = esql_swapcase(x)).
inline constexpr const char* kLike = "esql_like";
inline constexpr const char* kSwapCase = "esql_swapcase";
// TRUNCATE, TRANSLATE of three arguments, esql_odbc_text and esql_zoned_timestamp
// (sqlite_forms.cpp).
bool registerFormFunctions(sqlite3* db, std::string& error);
inline constexpr const char* kTimeFormed = "esql_time_formed";
inline constexpr const char* kTimestampFormed = "esql_timestamp_formed";

// The cores of the stored-form checks, for the compact guard: true when v passes, else
// false with the failure set on ctx. numericGuard answers 1 (passes), 0 (more digits than
// the precision: the caller posts 22003) or -1 (failure set); formed adds the stored-form
// comparison to the range.
bool dateTimeInForm(sqlite3_context* ctx, sqlite3_value* v, DtKind kind);
bool realInForm(sqlite3_context* ctx, sqlite3_value* v);
int numericGuard(sqlite3_context* ctx, sqlite3_value* v, int precision, int scale, bool formed,
                 std::string_view guardId, size_t place);
// The bytes hexadecimal digits two a byte name; false for a text that is no such digits.
bool hexBytes(const unsigned char* p, size_t n, std::string& bytes);

// The compact guard (sqlite_guard.cpp): every check the server keeps on a table's columns
// in one CHECK that calls one function, esql_guard('<columns>', c1, c2, ...), where
// <columns> gives the guard's id and each column's kind and length or precision and scale,
// in the order of the values after it. SQLite holds one small expression a table rather
// than two or three trees a column, which every connection would parse and keep. The
// function answers as the per-column checks of earlier builds did: 22001 "value too long
// for column c", 22003 "value out of range for column c", 22018, 22007, 22008 and 0A000 as
// the stored-form checks; NULL passes. Its messages mark the column, which
// nameGuardColumns names.
inline constexpr const char* kGuard = "esql_guard";
struct GuardColumn {
    // N numeric (a precision, b scale), C character (a length), V varchar (a), B binary
    // and varbinary (a), I integer, S smallint, T tinyint, X bit, G bigint, R real, F float
    // and double, D date, M time, P timestamp.
    char kind = 0;
    long a = -1, b = -1;
    // The stored-form check applies; columns of files made before their type's values were
    // kept in one form have their range or length checked alone.
    bool formed = true;
    std::string column;   // filled by guardOfTable: the column the value is, by its name now
};
// The kind and numbers of a column of the server's type, its words in upper case (the
// length, or precision and scale, -1 where not given); false for another type.
bool guardKindOf(const std::vector<std::string>& upperWords, long a, long s, GuardColumn& g);
// One column's entry of a guard's <columns>; a new guard's id; a whole <columns>; and a
// <columns> read back (false when the text is no such list), its id in *id.
std::string guardEntry(const GuardColumn& c);
std::string newGuardId();
std::string guardSpec(const std::string& id, const std::vector<GuardColumn>& columns);
bool parseGuard(std::string_view spec, std::vector<GuardColumn>& out, std::string* id = nullptr);
// The guard of columns whose values are refs (SQLite's text of each), as the expression of a
// CHECK: one call, or one for each kGuardColumnsPerCall columns joined by AND.
inline constexpr size_t kGuardColumnsPerCall = 120;
std::string guardExpression(const std::vector<GuardColumn>& columns, const std::vector<std::string>& refs);
// The guards' columns of a table from its CREATE text, each with the column its value is
// read from (which ALTER TABLE RENAME COLUMN renames in the text) and, in *ids, the id of
// its guard: false when the text calls no guard or one that cannot be read.
bool guardOfTable(std::string_view tableSql, std::vector<GuardColumn>& out,
                  std::vector<std::string>* ids = nullptr);
// Replaces the guard's mark of a column in a failure's message by the column's name, read
// from the table's text on db (outside any statement the authorizer vets); false when the
// message has no mark.
bool nameGuardColumns(sqlite3* db, std::string& message);
// The mark of value `place` of the guard of id guardId, as a failure's message says it.
std::string guardColumnMark(std::string_view guardId, size_t place);
bool registerGuard(sqlite3* db, std::string& error);

// The definitions of a file of an earlier build brought to this build's form
// (sqlite_upgrade.cpp), at connect, before lockDown: once, in one transaction, after which
// the file is marked. Current: nothing to do (marked, or no definition of the server's);
// Upgraded: done; ReadOnly: the file cannot be written, and keeps the definitions of its
// build, which this one still reads; Refused: the file could not be brought over, why in
// error (a lock held past the wait, a definition that cannot be read).
enum class UpgradeResult { Current, Upgraded, ReadOnly, Refused };
UpgradeResult upgradeFile(sqlite3* db, std::string& error);
// Marks the file as in this build's form, inside a transaction that writes it already (a
// CREATE or ALTER TABLE of this build); nothing otherwise, or when the mark cannot be set.
void markFile(sqlite3* db);
// The triggers' part of the upgrade, in its transaction: false with the reason in error.
bool upgradeTriggers(sqlite3* db, std::string& error);
// Before ALTER TABLE ... DROP [COLUMN] c runs, inside its savepoint: takes c out of its
// table's guard, which SQLite's drop would otherwise refuse as a CHECK that names c. True
// when there was nothing to do; false with SQLite's message.
bool dropFromGuard(sqlite3* db, std::string_view alterSql, std::string& error);

// The exact numerics (sqlite_decimal.cpp): SUM and AVG in place of SQLite's, the CHECK and
// the stored form of NUMERIC columns (esql_numeric_check, esql_numeric: the checks of tables
// made before esql_numeric_formed, and a DEFAULT's stored form) and the exact literal
// (esql_exact). Returns false with SQLite's message.
bool registerDecimalFunctions(sqlite3* db, std::string& error);
bool registerNumericFormCheck(sqlite3* db, std::string& error);   // esql_numeric_formed
// The function that keeps an exact numeric literal too long for a double as its text.
inline constexpr const char* kExactLiteral = "esql_exact";

// The system catalog (sqlite_catalog.cpp): attachCatalog attaches the private in-memory
// database SYSPROGRESS with the catalog's empty tables (at connect, outside a transaction;
// false with SQLite's message). refreshCatalog fills them from the file's schema when its
// schema version differs from version, and sets version to the one it built; a repeated
// call on an unchanged schema reads the version only. The caller forgets version (-1) when
// a transaction rolls back, since the rows it wrote go with it. SQLITE_OK, or SQLite's code
// with its message in error. An object whose definition cannot be read (a view over a
// dropped table) is listed without columns and fails nothing.
bool attachCatalog(sqlite3* db, std::string& error);
int refreshCatalog(sqlite3* db, int64_t& version, std::string& error);
// How many times any connection of the process built its catalog (for tests and benches).
uint64_t catalogBuilds();

// Names of the collations of NUMERIC, DATE, TIME and TIMESTAMP columns created through the
// stand-in: they compare by value.
inline constexpr const char* kDecimalCollation = "ESQL_DECIMAL";
inline constexpr const char* kDateCollation = "ESQL_DATE";
inline constexpr const char* kTimeCollation = "ESQL_TIME";
inline constexpr const char* kTimestampCollation = "ESQL_TIMESTAMP";
// Prefixes of the CHECK constraints the stand-in adds, read back from SQLite's messages.
inline constexpr const char* kLengthCheck = "esql_len:";
inline constexpr const char* kRangeCheck = "esql_range:";
inline constexpr const char* kStoredFormCheck = "esql_form:";

// ----------------------------------------------------------------------------------------
// The application's statements and the engine (sqlite_vetting.cpp): the server accepts its
// own statement forms, clauses and functions, and refuses everything else with 42000
// "<what> is not part of this server's SQL" when the statement is prepared.

// The statement forms the server accepts, told by statementShape.
enum class StatementForm : uint8_t {
    None, Query, Insert, Update, Delete, CreateTable, CreateView, CreateIndex, CreateTrigger, Drop, AlterTable
};

// The one reading of a statement's form for the whole server (the vetting, the translation's
// kind, the definitions checked when made, the views' depth): its verb, found past comments,
// opening parentheses and a WITH's definitions, and the token of the object's name for
// CREATE, DROP and ALTER (t.size() when none).
struct StatementShape {
    StatementForm form = StatementForm::None;
    size_t verb = 0;
    size_t object = 0;
};
StatementShape statementShape(std::string_view sql, const std::vector<Token>& t);
StatementKind kindOf(StatementForm form);

// A text read once: its tokens and its shape, handed to every step that asks the
// statement's form by its words, in place of a reading of its own. Two a statement: the
// application's text at prepare (the vetting, the names, the copies, the translation), and
// the translated text the cursor keeps (the compile, the description, the definitions
// checked when made). sql is a view: the text must outlive the reading.
struct StatementReading {
    std::string_view sql;
    std::vector<Token> tokens;
    StatementShape shape;
    StatementReading() = default;
    explicit StatementReading(std::string_view text);
};

// The reading of a text that prepare rewrites step by step (a translation's): made again only
// when the text asked for differs from the one last read, so the steps that leave it as it is
// share one. It keeps its own copy of the text: never copied nor moved.
class KeptReading {
public:
    KeptReading() = default;
    KeptReading(const KeptReading&) = delete;
    KeptReading& operator=(const KeptReading&) = delete;
    // The reading of text, made now unless the kept one is of the same text.
    const StatementReading& of(std::string_view text);
    // Keeps a reading made already (the application's, which the translation often leaves).
    void take(const StatementReading& reading);
    void clear();

private:
    bool read_ = false;
    std::string text_;
    StatementReading reading_;
};

// Whether token i is a word SQLite reserves (GLOB, MATCH, ISNULL, INDEXED, RETURNING, ...)
// standing where the server reads a name: the translation quotes it for SQLite.
bool reservedWordAsName(std::string_view sql, const std::vector<Token>& t, size_t i);

struct Vetting;
// Vets an application's statement text by its tokens, before the translation adds anything:
// its form (set in form), its clauses, its names and its calls, each by its value (a call of
// a function the connection's engine has and the allow-list refuses, of any spelling and
// arity, and of any esql_* name, the server's own; a name no function has is left to
// SQLite's own message); the refusal's message, or
// "" when the text is the server's SQL.
std::string vetText(std::string_view sql, StatementForm& form, const Vetting& v);
std::string vetText(const StatementReading& reading, StatementForm& form, const Vetting& v);

// What SQLite's authorizer noted of an application's statement; one for each connection.
struct Vetting {
    sqlite3* db = nullptr;       // its connection
    StackLimits limits;          // the calling thread's, set by holdConnection and each compile
    bool application = false;    // an application's statement compiles or runs
    bool compiling = false;      // ... compiles: what it writes is noted for refusal()
    StatementForm form = StatementForm::None;   // the form vetText gave the statement
    std::string refused;         // the message of what was refused first; empty when nothing
    std::string tooDeepIn;       // the view or trigger whose query the stack's floor refused
    std::vector<std::pair<std::string, std::string>> written;   // (schema, table) it writes
    std::vector<std::string> engineFunctions;   // lower case, sorted: what lockDown replaced
    // The back-end's look-ups of a written table's definition (writeRefusal), by the schema
    // they name: prepared at first need, finalized before the connection closes.
    mutable std::vector<std::pair<std::string, sqlite3_stmt*>> definitionLookups;
    void reset();
    void finalizeLookups();
};

// Marks an application's statement of the given form for the authorizer while it compiles
// (Compile: the notes start afresh) or runs a step (Run: SQLite may compile it again inside
// the step after a schema change); a compile also sets the connection's limits of depth for
// the calling thread's stack (a step keeps those its call's holdConnection set).
// The back-end's own SQL runs outside such a scope and is not vetted.
class ApplicationSql {
public:
    enum class Phase { Compile, Run };
    ApplicationSql(Vetting& v, Phase phase, StatementForm form);
    ~ApplicationSql();
    ApplicationSql(const ApplicationSql&) = delete;
    ApplicationSql& operator=(const ApplicationSql&) = delete;

private:
    Vetting& v_;
    bool wasApplication_, wasCompiling_;
    StatementForm wasForm_;
};

// The refusal (42000) of a CREATE TABLE or ALTER TABLE that defines a generated column (AS
// (expr), GENERATED ALWAYS): not the server's SQL. Empty otherwise.
std::string generatedColumnRefusal(const StatementReading& reading, StatementForm form);

// The back-end's own SQL run inside an application's step (esql_written_as reading the
// column types): not the application's, so not vetted, while the scope lasts.
class BackendSql {
public:
    explicit BackendSql(Vetting& v);
    ~BackendSql();
    BackendSql(const BackendSql&) = delete;
    BackendSql& operator=(const BackendSql&) = delete;

private:
    Vetting& v_;
    bool wasApplication_;
};

// Locks the connection down (defensive mode, no FTS3 tokenizer pointers, untrusted schema,
// no extension loading, no virtual-table modules, every engine function the allow-list does
// not keep replaced by a refusal, no database attached beyond the catalog) and installs the
// authorizer over v, which also refuses a compile that would leave less stack than
// v.limits.floor. At connect, after the back-end's own set-up; false with SQLite's message.
bool lockDown(sqlite3* db, Vetting* v, std::string& error);

// The message that refuses an application's statement after its compile (compiled: its
// statement; null when the compile failed, and only what the authorizer refused counts);
// empty when nothing does. When the refusal is a look-up the engine failed, *lookupFailed
// (when given) gets SQLite's code for that failure, which is then the statement's.
std::string refusal(sqlite3* db, const Vetting& v, sqlite3_stmt* compiled, int* lookupFailed = nullptr);
// Why a write to the table (schema empty when not named) is refused whatever the statement:
// another tool made it WITHOUT ROWID, or gave it what would keep part of a failed statement
// (a conflict clause, a trigger); or its look-up failed (*lookupFailed as for refusal).
// Empty when it may be written.
std::string writeRefusal(sqlite3* db, const Vetting& v, const std::string& schema, const std::string& table,
                         int* lookupFailed = nullptr);
// The refusal of a CREATE TRIGGER whose body would keep part of a failed statement
// (RAISE(FAIL), RAISE(IGNORE), INSERT OR, UPDATE OR, REPLACE); empty when it would not.
std::string triggerKeepsPartRefusal(std::string_view sql);

// The allow-list of functions, for tests: its size (of what an application may call alone,
// or with what only the server's definitions and SQLite's own ALTER TABLE statements may),
// and whether an application may call name with args arguments (-2: any arity).
size_t allowedFunctionCount(bool applicationOnly);
bool applicationMayCall(const char* name, int args);

// The engine's connection behind a connection handle, for tests that look at stored values
// beneath the server's SQL (the kind SQLite stores a value as); null for an unknown handle.
sqlite3* engineForTests(ESQL_DBHDL db);

// ----------------------------------------------------------------------------------------
// Names (sqlite_names.cpp), read from an application's text before the translation.

// What the text does with a name that the server refuses: a string where a table's name
// stands, a name after DEFAULT (message: what, for "... is not part of this server's SQL"),
// or a new table or view (a table renamed) under a name of the system catalog's tables
// (exists, message: the catalog's table, for 42S01). An empty message when none.
struct NameRefusal {
    std::string message;
    bool exists = false;
};
NameRefusal nameRefusal(const StatementReading& reading, StatementForm form);
// Whether name is one of the system catalog's tables (SYSTABLES, "_File", ...), in any case.
bool catalogTableName(std::string_view name);

// A copy of a query's rows into a new table: CREATE TABLE t [(cols)] AS query, or SELECT ...
// INTO t FROM ... (its query then the SELECT without INTO t). table as written.
struct TableCopy {
    bool found = false;
    std::string table;
    std::vector<std::string> columns;   // the column list; empty: the query's names
    std::string query;
};
TableCopy tableCopyOf(const StatementReading& reading);
// The CREATE TABLE of the copy: each column of the query's description with the server's
// type of that description (the query's column names unless the copy lists its own).
std::string copyDefinition(const TableCopy& copy, const std::vector<ColumnDesc>& columns);
// The INSERT ... SELECT that fills the copy once it is made.
std::string copyRows(const TableCopy& copy);

// ----------------------------------------------------------------------------------------
// Stopping a statement (sqlite_interrupt.cpp): a cancel request, a deadline and a limit on
// lock waits, read by SQLite's progress handler (every kProgressSteps steps of the engine)
// and by the busy handler while a call is armed. The request may come from any thread: it
// is an atomic, and the handler's checks cost two relaxed loads while nothing is asked.

enum class StopReason : uint8_t { None, Cancelled, TimedOut, WaitTimedOut };

struct StopControl {
    std::atomic<bool> cancel{false};       // tpe_sql_interrupt; used up by the stop it causes
    std::atomic<int64_t> deadline{0};      // steadyNanos() past which a statement stops; 0 none
    // The rest is the connection's, read and written under its lock.
    int64_t waitLimitMs = 0;               // tpe_set_wait_limit; 0: the busy timeout alone
    sqlite3* db = nullptr;
    bool armed = false;                    // a call that may be stopped is at work
    bool keeping = false;                  // ... reading rows kept for it (StopKeeping)
    int64_t dueSince = 0;                  // when a stop fell due while keeping; 0 none
    StopReason stopped = StopReason::None; // why a handler stopped the engine
};

constexpr int kProgressSteps = 4096;
int64_t steadyNanos();

// Installs the progress handler over s (at connect).
void installProgressHandler(sqlite3* db, StopControl& s);

// The busy handler's part, for a wait of waitedMs so far whose next sleep would be
// *delayMs: true (the stop noted) when the wait must end now; else *delayMs is cut so that
// the sleep ends by the deadline or the wait limit.
bool stopWaiting(StopControl& s, long long waitedMs, long long* delayMs);

// Arms the connection's stops for the scope of one call (open, execute, fetch, and the
// connect's set-up): a failure that a handler caused leaves as the stop's own failure
// (ESQL_ERR_CANCELLED, ESQL_ERR_TIMEOUT, ESQL_ERR_WAIT_TIMEOUT); a transaction SQLite rolled
// back for it is told by the call's TxnWatch. what names the work in the message.
class StopScope {
public:
    StopScope(StopControl& s, Outcome& o, const char* what);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    StopControl& s_;
    Outcome& o_;
    const char* what_;
    bool wasArmed_;
};

// The stops of an armed call while it reads the rows other cursors keep for its snapshot
// (keepRest): the progress handler notes a stop that falls due rather than making it, so
// that the reading ends between two rows (due()), where the cursor keeps its statement and
// its place; only a row still unread kKeepGraceNanos after the stop fell due is stopped
// inside, and the cursor's rows end there.
constexpr int64_t kKeepGraceNanos = 100 * 1000 * 1000;
class StopKeeping {
public:
    explicit StopKeeping(StopControl& s) : s_(s), wasKeeping_(s.keeping) {
        s.keeping = true;
        s.dueSince = 0;
    }
    ~StopKeeping() {
        s_.keeping = wasKeeping_;
        s_.dueSince = 0;
    }
    StopKeeping(const StopKeeping&) = delete;
    StopKeeping& operator=(const StopKeeping&) = delete;
    // A stop of the call is due: noted as the call's (StopScope tells it), and the reading
    // ends before the next row.
    bool due();

private:
    StopControl& s_;
    bool wasKeeping_;
};

// A stop of the armed call is due now: noted as the call's (its StopScope tells it), for
// work of the back-end's own between two of its steps (the reading and translation of a
// statement's text before its compile).
bool stopDueNow(StopControl& s);

// Bounds SQLite's compile of a long text by the call's stops, which the progress handler
// never sees (it runs only while a statement steps): while it lives, a thread of its own
// asks the stop every few milliseconds and, once one is due, interrupts the compile
// (sqlite3_interrupt). Only for a text of kWatchedCompileBytes or more, on a connection none
// of whose statements is active: SQLite clears the interrupt at the next prepare or step
// only while none is, so no other statement can meet it.
constexpr size_t kWatchedCompileBytes = 256 * 1024;
class CompileWatch {
public:
    CompileWatch(StopControl& s, sqlite3* db, size_t textBytes);
    ~CompileWatch();   // the compile has ended: the interrupt can no longer come
    CompileWatch(const CompileWatch&) = delete;
    CompileWatch& operator=(const CompileWatch&) = delete;

private:
    struct Watcher;
    StopControl& s_;
    std::unique_ptr<Watcher> w_;
};

// The directory the server's temporary files go to (sqlite_tempdir.cpp): $TMPDIR when it
// is a directory the process may write in, else /tmp; empty when neither is, with why
// (naming both) in *why when given.
std::string temporaryDirectory(std::string* why);
// The name of the VFS a connection opens through, which puts SQLite's temporary files in
// that directory: the default VFS of the moment but for that; null when it could not be made.
const char* temporaryFilesVfs();

// The header of a file's WAL index as a connection saw it (sqlite_snapshot.cpp): the same
// header later means nobody committed in between.
struct CommitMark {
    unsigned char header[48];
};
// Reads the header of db's file (schema: its main schema's name); false when it cannot be
// read (no WAL index, a writer updating it), which must be taken for a change.
bool readCommitMark(sqlite3* db, const char* schema, CommitMark& mark);

// The connect timeout of the calling thread (tpe_set_connect_timeout), in milliseconds.
uint32_t& connectTimeoutMs();

// ----------------------------------------------------------------------------------------
// Failures.

// Posts SQLite's current error of db (rc is the failing result code) with its SQLSTATE.
void failFromSqlite(Outcome& o, sqlite3* db, int rc);
// The same for a result code and message that did not come from db (open failures).
void failFromSqlite(Outcome& o, int extendedCode, const char* message, bool connecting);
// After SQLite's syntax error at offset of the compiled text (sqlite3_error_offset) of the
// application's text: when the word there is one the translation wrote (a wrapper around a
// written value), the message names the application's next word, or the end of the
// statement, in its place. For a table's definition (definition: CREATE or ALTER TABLE,
// whose column checks the server writes after each), SQLite's syntax error in the
// application's own text, compiled on db and never run.
void syntaxErrorInApplicationText(Outcome& o, sqlite3* db, int offset, std::string_view compiled,
                                  std::string_view text, bool definition);

}  // namespace esql::lite
