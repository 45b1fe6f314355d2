// Table and select-list descriptors: the identifier rules, the FROM tables and their columns
// through the catalog, the select list expanded, completed and rewritten, the ORDER BY items
// and the key columns' places in them, the parameter descriptions of key columns and the
// describe attributes of a rewritten select list.
#include "scrs/scs_desc.h"

#include <sqlext.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "scrs/ks_keycols.h"
#include "scrs/scs_catalog.h"
#include "scrs/scs_cursor.h"
#include "scrs/scs_stmt.h"
#include "sqlparse/ptree.h"
#include "util/charset.h"
#include "util/dataset.h"
#include "util/errcode.h"
#include "util/log.h"
#include "util/sqlstate.h"
#include "util/utarray.h"
#include "util/utheap.h"

namespace {

// Result columns of SQLTables and SQLColumns (0-based).
constexpr int kTablesCat = 0;
constexpr int kTablesSchema = 1;
constexpr int kTablesName = 2;
constexpr int kColumnsName = 3;
constexpr int kColumnsType = 4;
constexpr int kColumnsSize = 6;
constexpr int kColumnsDigits = 8;

// Describe attribute numbers that scs_p_FixColAttribs reports for each column. An entry holding
// the negated number is turned into the positive one with the computed value, unless it carries
// text.
constexpr int16_t kAttrKeyColumn = 1053;
constexpr int16_t kAttrExpression = 1055;

// A quoted identifier: at least the two quote characters, so a lone quote is a name of its own.
bool IsQuoted(std::string_view text, char quote) {
    // A quote of 0 means the server has no identifier quote, so nothing counts as quoted. With
    // quote '"', the text "\"a\"" is quoted, while a lone "\"" (size 1) is not.
    return quote != 0 && text.size() >= 2 && text.front() == quote && text.back() == quote;
}

// Case folding of an identifier: UTF-8 aware in the wide library; the narrow code set is
// the application's, where only ASCII letters are known to fold.
std::string Fold(std::string_view text, bool wide, bool upper) {
    if (wide) {
        // Upper case may take more bytes than the text (U+023F to U+2C7E): room for that.
        std::string buf(text.size() * 2 + 4, '\0');
        std::memcpy(buf.data(), text.data(), text.size());
        upper ? ut_Utf8Upper(buf.data(), buf.size()) : ut_Utf8Lower(buf.data(), buf.size());
        // Trims the unused zero bytes, so the string's size is the folded text's length and not
        // the buffer's.
        buf.resize(std::strlen(buf.c_str()));
        return buf;
    }
    // The range from..from+25 spans the 26 ASCII letters of the source case. Upper-casing 'q'
    // gives 'q' - 'a' + 'A' = 'Q'. Bytes outside that range, including every non-ASCII byte, are
    // kept as they are.
    const char from = upper ? 'a' : 'A';
    std::string out(text);
    for (char& c : out)
        if (c >= from && c <= from + 25)
            c = static_cast<char>(c - from + (upper ? 'A' : 'a'));
    return out;
}

std::string FoldUpper(std::string_view text, bool wide) { return Fold(text, wide, true); }
std::string FoldLower(std::string_view text, bool wide) { return Fold(text, wide, false); }

// The folding of normalisation: 1 upper, 2 lower, anything else as stored.
std::string FoldStored(std::string_view text, uint16_t identCase, bool wide) {
    if (identCase == SCS_CASE_UPPER)
        return FoldUpper(text, wide);
    if (identCase == SCS_CASE_LOWER)
        return FoldLower(text, wide);
    return std::string(text);
}

// The folding of comparison: mixed case compares without case, like upper.
std::string FoldCompared(std::string_view text, uint16_t identCase, bool wide) {
    // With mixed case, "Emp" and "EMP" both compare as "EMP", while FoldStored keeps "Emp" as it
    // was written.
    if (identCase == SCS_CASE_UPPER || identCase == SCS_CASE_MIXED)
        return FoldUpper(text, wide);
    if (identCase == SCS_CASE_LOWER)
        return FoldLower(text, wide);
    return std::string(text);
}

// A name as the catalog has it: unquoted and folded by its own case.
std::string CatalogName(std::string_view text, const SCS_STMT* cur) {
    // A quoted name is unquoted and folded by the quoted-identifier case, and a bare one by the
    // plain identifier case. With upper-case bare names, emp becomes EMP; with case-sensitive
    // quoted names, "\"Emp\"" becomes Emp.
    const bool wide = cur->wide != 0;
    if (IsQuoted(text, cur->identQuote))
        return FoldStored(scs_Unquote(text, cur->identQuote), cur->quotedIdentCase, wide);
    return FoldStored(text, cur->identCase, wide);
}

// Fills in the statement's quote character and case rules. Passing mayQuote as false always yields
// an unquoted name.
std::string Normalize(const SCS_STMT* cur, std::string_view text, bool mayQuote) {
    return scs_p_IdentNormalize(text, cur->identQuote, cur->quotedIdentCase, cur->identCase, cur->wide != 0,
                                mayQuote);
}

// Uses the comparison folding with the statement's rules. An empty name on either side is never
// equal to anything.
bool Equal(const SCS_STMT* cur, std::string_view a, std::string_view b) {
    return scs_p_IdentEqual(a, b, cur->identQuote, cur->quotedIdentCase, cur->identCase, cur->wide != 0);
}

// A name into a descriptor field; false (field untouched) when it is longer than a field
// holds: a cut name would name another column.
bool PutField(char* field, std::string_view text) {
    // Writes up to SCS_NAME_MAX bytes plus a terminator, so every field passed here needs
    // SCS_NAME_MAX + 1 bytes.
    if (text.size() > SCS_NAME_MAX)
        return false;
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
    return true;
}

// Replaces an owned table-reference text; false on no memory (old text kept).
bool PutRefText(char** field, const std::string& text) {
    // The copy is made before the old text is freed. That order is what leaves the field holding
    // its old text when the copy fails.
    char* copy = uh_StrDup(text.c_str());
    if (copy == nullptr)
        return false;
    uh_Free(*field);
    *field = copy;
    return true;
}

// Null reference parts read as empty text, so the name comparisons and PutField treat a missing
// part as "".
const char* Or(const char* s) { return s != nullptr ? s : ""; }

// The records of an array the caller or this record made of T (ut_ArrayHolds checks the
// arrays callers give).
template <typename T>
T* Elements(const UT_ARRAY* a) {
    // The check runs only in builds that keep assert.
    assert(a == nullptr || a->elementSize == sizeof(T));
    return a != nullptr ? static_cast<T*>(a->elements) : nullptr;
}
uint32_t Count(const UT_ARRAY* a) { return a != nullptr ? a->count : 0; }

// Appends a copy of the descriptor with its own text. 1, or 0 on no memory.
bool AppendColDesc(UT_ARRAY* out, const SCS_COLDESC& d) {
    // The text is duplicated, so the array's record and the caller's descriptor each free their
    // own. When the append fails, the duplicate is released through SCR_ColDescFree.
    assert(out->elementSize == sizeof(SCS_COLDESC));
    SCS_COLDESC copy = d;
    copy.text = nullptr;
    if (d.text != nullptr && (copy.text = uh_StrDup(d.text)) == nullptr)
        return false;
    if (ut_ArrayAppend(out, &copy) == 0) {
        SCR_ColDescFree(&copy);
        return false;
    }
    return true;
}

// Prefers the parsed FROM list and falls back to the keyset's count; with neither, it returns 0.
// Callers qualify column names only when this exceeds 1.
uint32_t FromTableCount(const SCS_STMT* cur) {
    if (cur->fromTables != nullptr)
        return cur->fromTables->count;
    return cur->keyset != nullptr ? cur->keyset->fromTableCount : 0;
}

// The column descriptors of one FROM table through SQLColumns (names as exact patterns),
// into an array its caller checked.
int TableColDescs(SCS_STMT* cur, const SCR_TABLEREF& ref, bool skipLong, UT_ARRAY* out) {
    assert(out->elementSize == sizeof(SCS_COLDESC));
    const char q = cur->identQuote;
    const std::string table = scs_Unquote(Or(ref.table), q);
    // The table name is unquoted before the check, so a reference with no table text stops here
    // rather than reaching the catalog with an empty pattern.
    if (table.empty()) {
        // A derived table has no catalog entry; an empty name would ask for every table.
        LOG_MSG(LOG_DEBUG, "scs_p_GetTblColDescs: no table name (derived table %s)", Or(ref.alias));
        return ERR_GENERAL_ERROR;
    }
    const std::string catalog = scs_Unquote(Or(ref.catalog), q);
    const std::string owner = scs_Unquote(Or(ref.schema), q);
    // With no owner, "%" matches any schema. Given names go through scs_CatalogPattern so they
    // match only themselves.
    const std::string ownerArg = owner.empty() ? std::string("%") : scs_CatalogPattern(owner);
    const std::string tableArg = scs_CatalogPattern(table);
    OA_CATARGS args{};
    args.names[0] = catalog.empty() ? nullptr : catalog.c_str();
    args.names[1] = ownerArg.c_str();
    args.names[2] = tableArg.c_str();
    // "%" as the column pattern asks for every column of the table.
    args.names[3] = "%";
    DATASET rows{};
    int rc = scs_CatalogRead(cur, &OA_OPTABLE::DRV_DDColumns, "DRV_DDColumns", args, &rows, "scs_p_GetTblColDescs");
    if (rc != 0)
        return rc;
    // A table that yields no column rows is an error, so a select list is never expanded to
    // nothing.
    if (rows.rowsUsed == 0) {
        ds_Free(&rows);
        LOG_MSG(LOG_DEBUG, "scs_p_GetTblColDescs: no columns for table %s", table.c_str());
        return ERR_GENERAL_ERROR;
    }
    // Stops at the first failed read or append. Descriptors appended before the failure stay in
    // out, and the caller receives rc.
    for (int32_t r = 0; r < rows.rowsUsed && rc == 0; ++r) {
        std::string name;
        bool isNull = false;
        int64_t type = 0, size = 0, digits = 0;
        bool typeNull = false, sizeNull = false, digitsNull = false;
        rc = scs_CatalogText(rows, kColumnsName, r, &name, &isNull);
        if (rc == 0)
            rc = scs_CatalogInt(rows, kColumnsType, r, &type, &typeNull);
        if (rc == 0)
            rc = scs_CatalogInt(rows, kColumnsSize, r, &size, &sizeNull);
        if (rc == 0)
            rc = scs_CatalogInt(rows, kColumnsDigits, r, &digits, &digitsNull);
        if (rc != 0)
            break;
        // -10, -4 and -1 are the ODBC long types (SQL_WLONGVARCHAR, SQL_LONGVARBINARY,
        // SQL_LONGVARCHAR). They are dropped when skipLong is set.
        if (skipLong && (type == -10 || type == -4 || type == -1))
            continue;
        SCS_COLDESC d{};
        // Only the column name is quoted here. The table, alias, schema and catalog are copied as
        // the FROM reference holds them, so each descriptor carries the alias it was read through.
        const bool fits = PutField(d.column, scs_Quote(name, q)) && PutField(d.table, Or(ref.table)) &&
                          PutField(d.alias, Or(ref.alias)) && PutField(d.owner, Or(ref.schema)) &&
                          PutField(d.qualifier, Or(ref.catalog));
        if (!fits) {
            LOG_MSG(LOG_DEBUG, "scs_p_GetTblColDescs: name too long in table %s", table.c_str());
            rc = ERR_GENERAL_ERROR;
            break;
        }
        d.sqlType = static_cast<int32_t>(type);
        // A non-positive size reported by the catalog, including the 0 of a missing value, is
        // stored as 0.
        d.columnSize = size > 0 ? static_cast<uint32_t>(size) : 0;
        // Digits are kept only for SQL_NUMERIC (2) and SQL_DECIMAL (3) with a non-null value. A
        // DECIMAL(10,2) column gets 2, and an INTEGER gets 0.
        d.decimalDigits = (type == 2 || type == 3) && !digitsNull ? static_cast<int16_t>(digits) : 0;
        d.itemKind = SCS_ITEM_COLUMN;
        if (ut_ArrayAppend(out, &d) == 0)
            rc = ERR_MEMORY_ALLOCATION_FAILURE;
    }
    ds_Free(&rows);
    return rc;
}

// The position of the last "." of a qualified name that is not inside a quoted part, or npos.
size_t LastDot(std::string_view text, char quote) {
    // Each quote character toggles the quoted state. For "\"a.b\".t" with quote '"', the dot at
    // position 2 lies inside quotes and the one at 5 does not, so 5 is returned.
    size_t dot = std::string_view::npos;
    bool inQuote = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (quote != 0 && text[i] == quote)
            inQuote = !inQuote;
        else if (text[i] == '.' && !inQuote)
            dot = i;
    }
    return dot;
}

// The FROM table an "x.*" qualifier names: the one of that alias, else (the hidden name of an
// aliased table still accepted, as the server would refuse it anyway) of that table name, with
// its schema when the qualifier has one. Null when none.
const SCR_TABLEREF* TableOfQualifier(const SCS_STMT* cur, std::string_view qualifier) {
    const auto* refs = Elements<const SCR_TABLEREF>(cur->fromTables);
    const uint32_t n = Count(cur->fromTables);
    // Aliases are tried first, across all FROM tables, before any table name is considered.
    for (uint32_t i = 0; i < n; ++i)
        if (Equal(cur, qualifier, Or(refs[i].alias)))
            return &refs[i];
    const size_t dot = LastDot(qualifier, cur->identQuote);
    // For "s.emp" the table part is "emp" and the owner part is "s". A qualifier with no dot
    // matches the first table of that name whatever its schema.
    const std::string_view table = dot == std::string_view::npos ? qualifier : qualifier.substr(dot + 1);
    const std::string_view owner = dot == std::string_view::npos ? std::string_view() : qualifier.substr(0, dot);
    for (uint32_t i = 0; i < n; ++i) {
        if (!Equal(cur, table, Or(refs[i].table)))
            continue;
        if (!owner.empty() && !Equal(cur, owner, Or(refs[i].schema)))
            continue;
        return &refs[i];
    }
    return nullptr;
}

// Whether the descriptor is one of the key columns (the same four names, byte for byte).
bool IsKeyColumn(const SCS_STMT* cur, const SCS_COLDESC& d) {
    // No keyset means no key columns, so every column answers false.
    if (cur->keyset == nullptr)
        return false;
    const auto* keys = Elements<const SCS_COLDESC>(cur->keyset->keyCols);
    for (uint32_t k = 0; k < Count(cur->keyset->keyCols); ++k) {
        const SCS_COLDESC& key = keys[k];
        // The comparison has no case folding and ignores the alias. It only finds a key when both
        // descriptors hold names in the same normalized, quoted form.
        if (std::strcmp(key.column, d.column) == 0 && std::strcmp(key.table, d.table) == 0 &&
            std::strcmp(key.owner, d.owner) == 0 && std::strcmp(key.qualifier, d.qualifier) == 0)
            return true;
    }
    return false;
}

// A key column as the select list names it: with several tables, through its table's alias
// when its descriptor lacks one (an aliased table's own name is hidden in the query).
std::string KeyReference(const SCS_STMT* cur, uint32_t tableCount, const SCS_COLDESC& key) {
    // A single table needs no qualifier, and a descriptor that already has an alias qualifies
    // itself.
    if (tableCount <= 1 || key.alias[0] != '\0')
        return scs_QualifiedColName(tableCount, key);
    SCS_COLDESC probe = key;
    const auto* refs = Elements<const SCR_TABLEREF>(cur->fromTables);
    for (uint32_t i = 0; i < Count(cur->fromTables); ++i) {
        // The table and schema must match byte for byte, and the reference must have an alias.
        // With FROM emp e, dept, a key emp.id without an alias becomes "e.id". If no aliased
        // reference matches, the name is qualified by its table.
        if (std::strcmp(Or(refs[i].table), key.table) == 0 && std::strcmp(Or(refs[i].schema), key.owner) == 0 &&
            Or(refs[i].alias)[0] != '\0') {
            PutField(probe.alias, Or(refs[i].alias));
            break;
        }
    }
    return scs_QualifiedColName(tableCount, probe);
}

// The text the analysis root now stands for, made the statement's.
int TakeRootText(SCS_STMT* cur) {
    // Runs after each rewrite of the parse tree, so cur->text follows the rewritten tree. A
    // missing root or missing node text is reported as a memory failure.
    const char* text = cur->analysis.root != nullptr ? PT_NodeText(cur->analysis.root) : nullptr;
    if (text == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    cur->text = text;
    return 0;
}

}  // namespace

// ---- Identifiers ----------------------------------------------------------------------------

std::string scs_p_IdentNormalize(std::string_view text, char quote, uint16_t quotedCase, uint16_t identCase, bool wide,
                                 bool mayQuote) {
    // Empty text stays empty and is never quoted.
    if (text.empty())
        return std::string();
    const bool quoted = IsQuoted(text, quote);
    std::string name =
        quoted ? FoldStored(scs_Unquote(text, quote), quotedCase, wide) : FoldStored(text, identCase, wide);
    // A bare name is quoted only where quoting keeps its meaning: not where the server folds
    // bare names and compares quoted ones otherwise.
    const bool bareFolded = (identCase == SCS_CASE_SENSITIVE && quotedCase != SCS_CASE_SENSITIVE) ||
                            (identCase == SCS_CASE_LOWER && quotedCase == SCS_CASE_UPPER) ||
                            (identCase == SCS_CASE_UPPER && quotedCase == SCS_CASE_LOWER);
    // A quoted input stays quoted whenever quoting is allowed. Without a quote character, or with
    // mayQuote false, the folded bare name is returned.
    if (quote != 0 && mayQuote && (quoted || !bareFolded))
        return scs_Quote(name, quote);
    return name;
}

bool scs_p_IdentEqual(std::string_view a, std::string_view b, char quote, uint16_t quotedCase, uint16_t identCase,
                      bool wide) {
    // Two empty names are not equal either, so a missing alias or table never matches a missing
    // one.
    if (a.empty() || b.empty())
        return false;
    // With bare upper and quoted sensitive, emp and "\"EMP\"" both give EMP and are equal, while
    // "\"emp\"" gives emp and is not.
    auto form = [&](std::string_view t) {
        return IsQuoted(t, quote) ? FoldCompared(scs_Unquote(t, quote), quotedCase, wide)
                                  : FoldCompared(t, identCase, wide);
    };
    return form(a) == form(b);
}

// Names holding rowid or rownum, in any ASCII case, are left unquotable only for the DBMS whose
// name the second test looks for. Every other name may be quoted.
bool scs_p_IsPseudoColumnQuotable(std::string_view column, std::string_view dbmsName) {
    const std::string c = FoldLower(column, false);
    if (c.find("rowid") == std::string::npos && c.find("rownum") == std::string::npos)
        return true;
    return FoldLower(dbmsName, false).find("oracle") == std::string::npos;
}

// ---- FROM tables and their columns ------------------------------------------------------------

int scs_p_GetTblDescs(SCS_STMT* cur, UT_ARRAY* tables) {
    // Each FROM reference is rewritten in place with the catalog, schema and table names the
    // catalog itself returns, quoted.
    if (cur == nullptr || !ut_ArrayHolds<SCR_TABLEREF>(tables))
        return ERR_GENERAL_ERROR;
    const char q = cur->identQuote;
    auto* refs = Elements<SCR_TABLEREF>(tables);
    for (uint32_t i = 0; i < tables->count; ++i) {
        SCR_TABLEREF& ref = refs[i];
        const std::string table = CatalogName(Or(ref.table), cur);
        if (table.empty()) {
            LOG_MSG(LOG_DEBUG, "scs_p_GetTblDescs: no table name (derived table %s)", Or(ref.alias));
            return ERR_GENERAL_ERROR;
        }
        const std::string catalog = scs_Unquote(Or(ref.catalog), q);
        const std::string tableArg = scs_CatalogPattern(table);
        // A given owner is looked up as written. An open owner first matches any schema and then,
        // on a duplicate, the connected user's.
        const bool ownerGiven = Or(ref.schema)[0] != '\0';
        DATASET rows{};
        // At most two reads are made. With emp in schemas a and b and no owner, the first read
        // returns 2 rows. The retry with user a returns 1 row, which is used; if the user owns no
        // emp, the retry returns 0 rows and the table is reported as not found.
        for (int attempt = 0;; ++attempt) {
            std::string ownerArg;
            if (ownerGiven)
                ownerArg = scs_CatalogPattern(CatalogName(ref.schema, cur));
            else
                ownerArg = attempt == 0 ? std::string("%") : scs_CatalogPattern(cur->userName);
            OA_CATARGS args{};
            args.names[0] = catalog.empty() ? nullptr : catalog.c_str();
            args.names[1] = ownerArg.c_str();
            args.names[2] = tableArg.c_str();
            args.names[3] = "";
            if (int rc = scs_CatalogRead(cur, &OA_OPTABLE::DRV_DDTables, "DRV_DDTables", args, &rows,
                                         "scs_p_GetTblDescs");
                rc != 0) {
                LOG_MSG(LOG_DEBUG, "scs_p_GetTblDescs: no table descriptors for %s", table.c_str());
                return rc;
            }
            // The not-found SQLSTATE is posted on the agent statement as well as returned.
            if (rows.rowsUsed == 0) {
                ds_Free(&rows);
                const SQLSTATE_ROW* row = SqlStateRow(ERR_TABLE_OR_VIEW_NOT_FOUND);
                oa_ErrPostOn(cur->agentStmt, row->message, row->state);
                LOG_MSG(LOG_ERR, "scs_p_GetTblDescs: Table %s does not exist.", table.c_str());
                return ERR_TABLE_OR_VIEW_NOT_FOUND;
            }
            // Only a single matching table is accepted, since several rows leave the reference
            // ambiguous.
            if (rows.rowsUsed == 1)
                break;
            ds_Free(&rows);
            LOG_MSG(LOG_ERR, "scs_p_GetTblDescs: Duplicate table name (%s).\n\tRequire owner qualifier to resolve.",
                    table.c_str());
            // A given owner asks the same again: only an open owner has a narrower try.
            if (ownerGiven || attempt == 1)
                return ERR_DUPLICATE_TABLE_NAME_REQUIRE_OWNER_QUALIFIER;
            LOG_MSG(LOG_ERR, "Trying current username (%s) as owner qualifier.", cur->userName.c_str());
        }
        std::string cat, schema, name;
        bool catNull = false, schemaNull = false, nameNull = false;
        int rc = scs_CatalogText(rows, kTablesCat, 0, &cat, &catNull);
        if (rc == 0)
            rc = scs_CatalogText(rows, kTablesSchema, 0, &schema, &schemaNull);
        if (rc == 0)
            rc = scs_CatalogText(rows, kTablesName, 0, &name, &nameNull);
        ds_Free(&rows);
        if (rc != 0)
            return rc;
        if (nameNull || name.empty())
            return ERR_GENERAL_ERROR;
        // A null or empty catalog or schema from the catalog leaves the reference's own text in
        // place. Only the table name is required.
        cat = catNull || cat.empty() ? std::string() : scs_Quote(cat, q);
        schema = schemaNull || schema.empty() ? std::string() : scs_Quote(schema, q);
        name = scs_Quote(name, q);
        // All three lengths are checked before any field is replaced, so a name that is too long
        // leaves this reference unchanged.
        if (cat.size() > SCS_NAME_MAX || schema.size() > SCS_NAME_MAX || name.size() > SCS_NAME_MAX) {
            LOG_MSG(LOG_DEBUG, "scs_p_GetTblDescs: name of table %s too long", table.c_str());
            return ERR_GENERAL_ERROR;
        }
        if ((!cat.empty() && !PutRefText(&ref.catalog, cat)) || (!schema.empty() && !PutRefText(&ref.schema, schema)) ||
            !PutRefText(&ref.table, name))
            return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    return 0;
}

int scs_p_GetTblColDescs(SCS_STMT* cur, const UT_ARRAY* tables, bool skipLong, UT_ARRAY* out) {
    if (cur == nullptr || !ut_ArrayHolds<SCR_TABLEREF>(tables) || !ut_ArrayHolds<SCS_COLDESC>(out))
        return ERR_GENERAL_ERROR;
    const auto* refs = Elements<const SCR_TABLEREF>(tables);
    // Tables are read in FROM order and columns in catalog order. The first failing table ends the
    // call, and earlier tables' descriptors stay in out.
    for (uint32_t i = 0; i < tables->count; ++i)
        if (int rc = TableColDescs(cur, refs[i], skipLong, out); rc != 0)
            return rc;
    return 0;
}

// ---- Select list --------------------------------------------------------------------------------

int scs_p_SelectColsGet(SCS_STMT* cur, UT_ARRAY* out, UT_ARRAY** unexpanded) {
    // Cleared first, so every failure path leaves the caller with a null array.
    if (unexpanded != nullptr)
        *unexpanded = nullptr;
    if (cur == nullptr || !ut_ArrayHolds<SCS_COLDESC>(out))
        return ERR_GENERAL_ERROR;
    UT_ARRAY* items = ut_ArrayNew(sizeof(SCS_COLDESC));
    if (items == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    // On a failed read the loop below is skipped and rc is returned.
    int rc = SCR_SelListGet(&cur->analysis, items);
    const auto* item = Elements<const SCS_COLDESC>(items);
    for (uint32_t i = 0; i < items->count && rc == 0; ++i) {
        switch (item[i].itemKind) {
        // "*" expands to the columns of every FROM table, long types included.
        case SCS_ITEM_STAR:
            if (cur->fromTables == nullptr)
                rc = ERR_GENERAL_ERROR;
            else
                rc = scs_p_GetTblColDescs(cur, cur->fromTables, false, out);
            break;
        // For "x.*" the item's table field holds the qualifier x, and only that table is expanded.
        case SCS_ITEM_TABLE_STAR: {
            const SCR_TABLEREF* ref = TableOfQualifier(cur, item[i].table);
            if (ref == nullptr) {
                LOG_MSG(LOG_DEBUG, "scs_p_SelectColsGet: Unable to find descriptor for table/alias %s",
                        item[i].table);
                rc = ERR_GENERAL_ERROR;
            } else {
                rc = TableColDescs(cur, *ref, false, out);
            }
            break;
        }
        case SCS_ITEM_EXPRESSION:
        case SCS_ITEM_COLUMN:
            if (!AppendColDesc(out, item[i]))
                rc = ERR_MEMORY_ALLOCATION_FAILURE;
            break;
        // Any other item kind, such as an unknown one, fails the whole list.
        default:
            rc = ERR_GENERAL_ERROR;
            break;
        }
    }
    if (rc != 0)
        LOG_MSG(LOG_DEBUG, "scs_p_SelectColsGet failed");
    // Each result column knows its place in the select list the statement will have.
    auto* cols = Elements<SCS_COLDESC>(out);
    for (uint32_t i = 0; i < out->count; ++i)
        cols[i].selectPosition = static_cast<int32_t>(i + 1);
    // The unexpanded items pass to the caller only on success; otherwise they are freed here.
    if (rc == 0 && unexpanded != nullptr)
        *unexpanded = items;
    else
        ut_ArrayFree(&items, SCR_ColDescFree);
    return rc;
}

// Only column items are completed: their names are normalized, then the first matching FROM column
// supplies its names and type.
int scs_p_SelectCol_ColDescComplete(SCS_STMT* cur) {
    if (cur == nullptr)
        return ERR_GENERAL_ERROR;
    auto* items = Elements<SCS_COLDESC>(cur->selectCols);
    const auto* tableCols = Elements<const SCS_COLDESC>(cur->tableCols);
    const uint32_t tableCount = FromTableCount(cur);
    for (uint32_t i = 0; i < Count(cur->selectCols); ++i) {
        SCS_COLDESC& item = items[i];
        if (item.itemKind != SCS_ITEM_COLUMN)
            continue;
        const bool quotable = scs_p_IsPseudoColumnQuotable(item.column, cur->dbmsName);
        // A normalized name that no longer fits its field fails the whole completion.
        if (!PutField(item.column, Normalize(cur, item.column, quotable)) ||
            !PutField(item.table, Normalize(cur, item.table, true)) ||
            !PutField(item.owner, Normalize(cur, item.owner, true)))
            return ERR_GENERAL_ERROR;
        for (uint32_t c = 0; c < Count(cur->tableCols); ++c) {
            const SCS_COLDESC& d = tableCols[c];
            if (!Equal(cur, d.column, item.column))
                continue;
            // With one table, or with an unqualified item, the first table column of that name
            // wins.
            if (tableCount >= 2 && item.table[0] != '\0') {
                // An aliased table is named by its alias only.
                const bool sameOwner = item.owner[0] == '\0' || Equal(cur, d.owner, item.owner);
                // With FROM emp e, dept, the item e.id matches emp's descriptor through its alias
                // e. The item emp.id matches nothing there, because emp's descriptors carry an
                // alias.
                const bool sameTable = d.alias[0] != '\0' ? Equal(cur, d.alias, item.table)
                                                          : Equal(cur, d.table, item.table) && sameOwner;
                if (!sameTable)
                    continue;
            }
            // Whole fields are copied, so the item takes the catalog's quoted names. An item that
            // matches no column keeps its normalized names and its own type fields.
            std::memcpy(item.column, d.column, sizeof item.column);
            std::memcpy(item.table, d.table, sizeof item.table);
            std::memcpy(item.alias, d.alias, sizeof item.alias);
            std::memcpy(item.owner, d.owner, sizeof item.owner);
            std::memcpy(item.qualifier, d.qualifier, sizeof item.qualifier);
            item.sqlType = d.sqlType;
            item.columnSize = d.columnSize;
            item.decimalDigits = d.decimalDigits;
            break;
        }
    }
    return 0;
}

int scs_p_SelListAddKeysnXpandWC(SCS_STMT* cur, const UT_ARRAY* unexpanded, bool addKeys, bool* rewritten) {
    if (rewritten != nullptr)
        *rewritten = false;
    if (cur == nullptr || !ut_ArrayHolds<SCS_COLDESC>(unexpanded) || rewritten == nullptr ||
        cur->selectCols == nullptr)
        return ERR_GENERAL_ERROR;
    // star marks a bare "*"; anyStar marks "*" or "x.*". Either one means selectCols differs from
    // the statement's own list.
    bool star = false, anyStar = false;
    const auto* raw = Elements<const SCS_COLDESC>(unexpanded);
    for (uint32_t i = 0; i < unexpanded->count; ++i) {
        star = star || raw[i].itemKind == SCS_ITEM_STAR;
        anyStar = anyStar || raw[i].itemKind == SCS_ITEM_STAR || raw[i].itemKind == SCS_ITEM_TABLE_STAR;
    }
    // "*" already names every column, so it names every key column too.
    std::vector<const SCS_COLDESC*> missing;
    // Key columns are compared byte for byte, so a key is found only when the select list's names
    // are in the same form as the key descriptors'.
    if (addKeys && !star && cur->keyset != nullptr) {
        const auto* keys = Elements<const SCS_COLDESC>(cur->keyset->keyCols);
        for (uint32_t k = 0; k < Count(cur->keyset->keyCols); ++k) {
            bool named = false;
            const auto* items = Elements<const SCS_COLDESC>(cur->selectCols);
            for (uint32_t i = 0; i < cur->selectCols->count && !named; ++i)
                named = std::strcmp(items[i].column, keys[k].column) == 0 &&
                        std::strcmp(items[i].table, keys[k].table) == 0 &&
                        std::strcmp(items[i].owner, keys[k].owner) == 0 &&
                        std::strcmp(items[i].qualifier, keys[k].qualifier) == 0;
            if (!named)
                missing.push_back(&keys[k]);
        }
    }
    // No star and no missing key leave the tree untouched, with *rewritten false.
    if (!anyStar && missing.empty())
        return 0;

    const uint32_t tableCount = FromTableCount(cur);
    std::string list;
    const auto* items = Elements<const SCS_COLDESC>(cur->selectCols);
    // Built from the expanded list, so stars become explicit columns. With FROM emp e, dept, "*"
    // turns into names like e.a and dept.c.
    for (uint32_t i = 0; i < cur->selectCols->count; ++i) {
        if (i != 0)
            list += ", ";
        if (items[i].itemKind == SCS_ITEM_COLUMN)
            list += scs_QualifiedColName(tableCount, items[i]);
        else if (items[i].itemKind == SCS_ITEM_EXPRESSION)
            list += items[i].text != nullptr ? items[i].text : items[i].column;
        else
            return ERR_GENERAL_ERROR;
        // The result column keeps the name the application gave it.
        if (items[i].label[0] != '\0') {
            list += " AS ";
            list += items[i].label;
        }
    }
    // Missing keys go after the application's columns, keeping the application's column positions
    // unchanged.
    for (const SCS_COLDESC* key : missing) {
        list += ", ";
        list += KeyReference(cur, tableCount, *key);
    }
    // The tree and statement text are rewritten before the key descriptors are appended.
    if (int rc = SCR_SelListSet(&cur->analysis, list.c_str()); rc != 0)
        return rc;
    if (int rc = TakeRootText(cur); rc != 0)
        return rc;
    // With the select list "name" over one table and key id missing, the text becomes "name, id",
    // and id is appended with selectPosition 2.
    for (const SCS_COLDESC* key : missing) {
        if (!AppendColDesc(cur->selectCols, *key))
            return ERR_MEMORY_ALLOCATION_FAILURE;
        auto* added = Elements<SCS_COLDESC>(cur->selectCols) + cur->selectCols->count - 1;
        added->selectPosition = static_cast<int32_t>(cur->selectCols->count);
    }
    *rewritten = true;
    return 0;
}

// The catalog part is never written. With tableCount 2: alias e gives e.id, owner s with table emp
// gives s.emp.id, table alone gives emp.id, and nothing at all gives id. With one table, only the
// column is written.
std::string scs_QualifiedColName(uint32_t tableCount, const SCS_COLDESC& col) {
    std::string out;
    if (tableCount > 1) {
        if (col.alias[0] != '\0') {
            out = col.alias;
        } else if (col.owner[0] != '\0') {
            out = col.owner;
            out += '.';
            out += col.table;
        } else {
            out = col.table;
        }
        if (!out.empty())
            out += '.';
    }
    out += col.column;
    return out;
}

// ---- ORDER BY ----------------------------------------------------------------------------------

namespace {

// The completed select list that ORDER BY ordinals name: the record's when it has one. Cursor
// preparation reads the ORDER BY before any columns: the list is then expanded and completed
// here (the completed names and types are what the key comparisons and seek queries need),
// into *own, an array of our own (the record's are made later by their own steps); the
// FROM tables' columns are lent to the record for the completion alone.
int SelectListForOrdinals(SCS_STMT* cur, UT_ARRAY** own, const UT_ARRAY** select) {
    *select = cur->selectCols;
    // An existing list is used as it is, and nothing is allocated.
    if (*select != nullptr)
        return 0;
    *own = ut_ArrayNew(sizeof(SCS_COLDESC));
    if (*own == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    UT_ARRAY* ownTableCols = nullptr;
    int rc = 0;
    // Table columns are read only when the record has none and the FROM list is known.
    const bool lendTableCols = cur->tableCols == nullptr && cur->fromTables != nullptr;
    if (lendTableCols) {
        ownTableCols = ut_ArrayNew(sizeof(SCS_COLDESC));
        rc = ownTableCols == nullptr ? ERR_MEMORY_ALLOCATION_FAILURE
                                     : scs_p_GetTblColDescs(cur, cur->fromTables, false, ownTableCols);
    }
    if (rc == 0)
        rc = scs_p_SelectColsGet(cur, *own, nullptr);
    if (rc == 0) {
        // The record briefly holds the temporary arrays so that scs_p_SelectCol_ColDescComplete
        // can work on them. The second swap hands the record back its own fields, and *own keeps
        // the completed list.
        std::swap(cur->selectCols, *own);
        if (lendTableCols)
            std::swap(cur->tableCols, ownTableCols);
        rc = scs_p_SelectCol_ColDescComplete(cur);
        std::swap(cur->selectCols, *own);
        if (lendTableCols)
            std::swap(cur->tableCols, ownTableCols);
    }
    // The lent table columns are freed here; the record's field is back to null.
    ut_ArrayFree(&ownTableCols, SCR_ColDescFree);
    *select = *own;
    return rc;
}

}  // namespace

int scs_p_OrderByOrdinalsResolve(UT_ARRAY* order, const UT_ARRAY* select, uint32_t tableCount) {
    if (!ut_ArrayHolds<SCS_SELCOLDESC>(order) || !ut_ArrayHolds<SCS_COLDESC>(select))
        return ERR_GENERAL_ERROR;
    auto* items = Elements<SCS_SELCOLDESC>(order);
    const auto* sel = Elements<const SCS_COLDESC>(select);
    for (uint32_t i = 0; i < order->count; ++i) {
        SCS_SELCOLDESC& item = items[i];
        // "ORDER BY 0" reads as ordinal 0 with no column: past the list like any other.
        if (item.ordinal == 0 && item.col.text != nullptr)
            continue;
        // With a select list of 3, ordinal 4 or ordinal 0 without text fails as a syntax error.
        if (item.ordinal < 1 || static_cast<uint32_t>(item.ordinal) > Count(select))
            return ERR_SYNTAX_ERROR_OR_ACCESS;
        const SCS_COLDESC& s = sel[item.ordinal - 1];
        // An ordinal that points at an expression cannot be resolved to a column.
        if (s.itemKind != SCS_ITEM_COLUMN)
            return ERR_ORDERING_ON_AN_EXPRESSION_IS_NOT;
        std::memcpy(item.col.column, s.column, sizeof s.column);
        std::memcpy(item.col.table, s.table, sizeof s.table);
        std::memcpy(item.col.alias, s.alias, sizeof s.alias);
        std::memcpy(item.col.owner, s.owner, sizeof s.owner);
        std::memcpy(item.col.qualifier, s.qualifier, sizeof s.qualifier);
        item.col.sqlType = s.sqlType;
        item.col.columnSize = s.columnSize;
        item.col.decimalDigits = s.decimalDigits;
        uh_Free(item.col.text);
        // The item's text becomes the qualified name, so "ORDER BY 2" over e.id with two tables
        // reads e.id. The alias copied above makes the name normalization skip the table lookup.
        item.col.text = uh_StrDup(scs_QualifiedColName(tableCount, s).c_str());
        if (item.col.text == nullptr)
            return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    return 0;
}

namespace {

// Puts the column items' names in the server's case and ties a table named by its
// correlation name to that table (alias, table, owner). ERR_GENERAL_ERROR for a name that
// does not fit its field.
int NormalizeOrderByNames(SCS_STMT* cur, UT_ARRAY* order) {
    auto* items = Elements<SCS_SELCOLDESC>(order);
    const auto* refs = Elements<const SCR_TABLEREF>(cur->fromTables);
    for (uint32_t i = 0; i < order->count; ++i) {
        SCS_COLDESC& c = items[i].col;
        // Expressions keep their text as written.
        if (c.itemKind == SCS_ITEM_EXPRESSION)
            continue;
        const bool quotable = scs_p_IsPseudoColumnQuotable(c.column, cur->dbmsName);
        if (!PutField(c.column, Normalize(cur, c.column, quotable)))
            return ERR_GENERAL_ERROR;
        if (c.table[0] == '\0' || c.alias[0] != '\0')
            continue;  // no table named, or an ordinal's item already resolved
        const SCR_TABLEREF* aliased = nullptr;
        // Only aliases are searched here. A table given by its own name is normalized instead.
        for (uint32_t t = 0; t < Count(cur->fromTables) && aliased == nullptr; ++t)
            if (Equal(cur, c.table, Or(refs[t].alias)))
                aliased = &refs[t];
        bool fits;
        if (aliased != nullptr)
            fits = PutField(c.alias, c.table) && PutField(c.table, Or(aliased->table)) &&
                   PutField(c.owner, Or(aliased->schema));
        else
            fits = PutField(c.table, Normalize(cur, c.table, true)) && PutField(c.owner, Normalize(cur, c.owner, true));
        if (!fits)
            return ERR_GENERAL_ERROR;
    }
    return 0;
}

}  // namespace

int scs_p_OrderByDescsGet(SCS_STMT* cur) {
    if (cur == nullptr)
        return ERR_GENERAL_ERROR;
    // Any previous ORDER BY list is freed. The new one is installed before it is filled, so the
    // record owns it even on failure.
    ut_ArrayFree(&cur->orderBy, SCR_SelColDescFree);
    UT_ARRAY* order = ut_ArrayNew(sizeof(SCS_SELCOLDESC));
    if (order == nullptr)
        return ERR_MEMORY_ALLOCATION_FAILURE;
    cur->orderBy = order;
    if (int rc = SCR_OrderByGet(&cur->analysis, order); rc != 0)
        return rc;
    // Clause flags accumulate with those already on the record.
    cur->clauseFlags = static_cast<uint16_t>(cur->clauseFlags | cur->analysis.flags);
    const bool ordinals = (cur->analysis.flags & SCR_F_ORDINALS) != 0;
    const uint32_t tableCount = FromTableCount(cur);

    if (ordinals) {
        // Ordinals name the expanded select list.
        UT_ARRAY* own = nullptr;
        const UT_ARRAY* select = nullptr;
        int rc = SelectListForOrdinals(cur, &own, &select);
        if (rc == 0)
            rc = scs_p_OrderByOrdinalsResolve(order, select, tableCount);
        ut_ArrayFree(&own, SCR_ColDescFree);
        if (rc != 0)
            return rc;
    }
    if (int rc = NormalizeOrderByNames(cur, order); rc != 0)
        return rc;
    // The tree's ORDER BY is rewritten only when it used ordinals, and cur->text then follows the
    // new tree.
    if (ordinals) {
        if (int rc = SCR_OrderByResolve(&cur->analysis, order); rc != 0)
            return rc;
        return TakeRootText(cur);
    }
    return 0;
}

void scs_p_KeyOrderPositions(SCS_STMT* cur) {
    if (cur == nullptr || cur->keyset == nullptr || Count(cur->keyset->keyCols) == 0)
        return;
    auto* keys = Elements<SCS_COLDESC>(cur->keyset->keyCols);
    const uint32_t keyCount = cur->keyset->keyCols->count;
    // Every key starts unordered; keys that no item names stay at 0.
    for (uint32_t k = 0; k < keyCount; ++k)
        keys[k].orderPosition = 0;
    const auto* items = Elements<const SCS_SELCOLDESC>(cur->orderBy);
    // Positions are 1-based in ORDER BY order. With ORDER BY name, id and key id, id gets 2.
    for (uint32_t i = 0; i < Count(cur->orderBy); ++i) {
        const SCS_COLDESC& c = items[i].col;
        for (uint32_t k = 0; k < keyCount; ++k) {
            if (!Equal(cur, keys[k].column, c.column))
                continue;
            // An empty table or owner in the item matches any key's.
            if (c.table[0] != '\0' && !Equal(cur, keys[k].table, c.table))
                continue;
            if (c.owner[0] != '\0' && !Equal(cur, keys[k].owner, c.owner))
                continue;
            // A column ordered twice keeps the place of its first item.
            if (keys[k].orderPosition == 0)
                keys[k].orderPosition = static_cast<int32_t>(i + 1);
            // An item sets at most one key, the first that matches.
            break;
        }
    }
}

// ---- Parameters of key columns -------------------------------------------------------------------

PARAM_DESC scs_ParamDescFromColDesc(const SCS_COLDESC& col) {
    int16_t cType;
    switch (col.sqlType) {
    // In ODBC each of these SQL types has a C type constant of the same value.
    case SQL_INTEGER: case SQL_SMALLINT: case SQL_REAL: case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP:
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case SQL_BIT: case SQL_TINYINT:
        cType = static_cast<int16_t>(col.sqlType);  // the C type of the same number
        break;
    case SQL_FLOAT: case SQL_DOUBLE:
        cType = SQL_C_DOUBLE;
        break;
    case SQL_WLONGVARCHAR: case SQL_WVARCHAR: case SQL_WCHAR:
        cType = SQL_C_WCHAR;
        break;
    case SQL_LONGVARBINARY: case SQL_VARBINARY: case SQL_BINARY:
        cType = SQL_C_BINARY;
        break;
    // Every other type, for example SQL_DECIMAL or SQL_VARCHAR, is bound as character text.
    default:
        cType = SQL_C_CHAR;
        break;
    }
    PARAM_DESC d{};
    d.sqlType = static_cast<int16_t>(col.sqlType);
    d.cType = cType;
    d.columnSize = static_cast<int32_t>(col.columnSize);
    d.scale = col.decimalDigits;
    // 1 is the ODBC value of SQL_PARAM_INPUT.
    d.paramType = 1;
    return d;
}

int scs_AddParamDescs(SCS_STMT* cur, const SCS_COLDESC* cols, uint32_t n, bool appendUser) {
    if (cur == nullptr || (cols == nullptr && n != 0))
        return ERR_GENERAL_ERROR;
    try {
        // Builds on a copy and swaps it in at the end, so an allocation failure leaves paramDescs
        // unchanged.
        std::vector<PARAM_DESC> grown = cur->paramDescs;
        grown.reserve(grown.size() + n + (appendUser ? cur->userParamDescs.size() : 0));
        // Key parameters follow the existing ones, and the user's parameters come last. With 2
        // existing, 2 keys and 3 user parameters, the result holds 7.
        for (uint32_t i = 0; i < n; ++i)
            grown.push_back(scs_ParamDescFromColDesc(cols[i]));
        if (appendUser)
            grown.insert(grown.end(), cur->userParamDescs.begin(), cur->userParamDescs.end());
        cur->paramDescs.swap(grown);
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    return 0;
}

// ---- Describe attributes of a rewritten select list ---------------------------------------------

int scs_p_FixColAttribs(SCS_STMT* cur, uint16_t colCount, COLDESC* cols, std::vector<COLATTR>* attrs) {
    // Does nothing unless the select list was rewritten, because only then do the extra attributes
    // and names need filling.
    if (cur == nullptr || (cur->flags & SCS_SELECT_REWRITTEN) == 0 || cur->selectCols == nullptr)
        return 0;
    if (attrs == nullptr || (cols == nullptr && colCount != 0))
        return ERR_GENERAL_ERROR;
    const auto* sel = Elements<const SCS_COLDESC>(cur->selectCols);
    // Columns past the select list's records get no attributes.
    const uint16_t described = static_cast<uint16_t>(std::min<uint32_t>(colCount, cur->selectCols->count));
    const char q = cur->identQuote;
    try {
        for (uint16_t i = 1; i <= described; ++i) {
            const SCS_COLDESC& s = sel[i - 1];
            const int32_t isKey = s.itemKind == SCS_ITEM_COLUMN && IsKeyColumn(cur, s) ? 1 : 0;
            const int32_t isExpression = s.itemKind == SCS_ITEM_EXPRESSION ? 1 : 0;
            bool hasKey = false, hasExpression = false;
            const size_t before = attrs->size();
            // Only the entries present before this column's additions are scanned.
            for (size_t e = 0; e < before; ++e) {
                COLATTR& a = (*attrs)[e];
                if (a.column != static_cast<int16_t>(i))
                    continue;
                // A positive entry already carries its answer and is left alone.
                if (a.attribute == kAttrKeyColumn || a.attribute == kAttrExpression) {
                    (a.attribute == kAttrKeyColumn ? hasKey : hasExpression) = true;
                } else if (a.attribute == -kAttrKeyColumn || a.attribute == -kAttrExpression) {
                    const bool key = a.attribute == -kAttrKeyColumn;
                    (key ? hasKey : hasExpression) = true;
                    // A text entry's text is the agent's table's: never read it as a number.
                    if (a.kind == COLATTR_TEXT)
                        continue;
                    a.attribute = key ? kAttrKeyColumn : kAttrExpression;
                    a.kind = COLATTR_INT;
                    a.value.i = key ? isKey : isExpression;
                }
            }
            // A column with no entry of its own gets one with the computed value.
            if (!hasKey)
                attrs->push_back(COLATTR{static_cast<int16_t>(i), kAttrKeyColumn, COLATTR_INT, {isKey}});
            if (!hasExpression)
                attrs->push_back(COLATTR{static_cast<int16_t>(i), kAttrExpression, COLATTR_INT, {isExpression}});

            COLDESC& d = cols[i - 1];
            const std::pair<char**, const char*> names[] = {
                {&d.table, s.table}, {&d.schema, s.owner}, {&d.catalog, s.qualifier}};
            for (const auto& [field, from] : names) {
                // A field that already has text is kept, and an empty source name supplies
                // nothing.
                if ((*field != nullptr && **field != '\0') || from[0] == '\0')
                    continue;
                char* copy = uh_StrDup(scs_Unquote(from, q).c_str());
                if (copy == nullptr)
                    return ERR_MEMORY_ALLOCATION_FAILURE;
                // The empty text goes unless another field of the record shares it.
                char* old = *field;
                *field = copy;
                if (old != nullptr && old != d.catalog && old != d.schema && old != d.table && old != d.label)
                    uh_Free(old);
            }
        }
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY_ALLOCATION_FAILURE;
    }
    return 0;
}
