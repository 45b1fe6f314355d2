// Names of the server's SQL, read from an application's text before the translation:
// - what stands where a name stands is a name: a string there ('sqlite_master' after FROM)
//   is refused, and so is a name after DEFAULT, which SQLite's grammar would store as a
//   string (a double-quoted token is a name everywhere else: the connection turns SQLite's
//   double-quoted strings off at connect);
// - the names of the system catalog's tables (PUB."_File" and its kin, SYSPROGRESS.SYSTABLES
//   and its kin) are the catalog's: no table or view of the application takes one;
// - a copy of a query's rows into a new table (CREATE TABLE t [(cols)] AS query, SELECT ...
//   INTO t FROM ...): its parts, and the CREATE TABLE that gives its columns the server's
//   types of the query's columns, through the same translation as any CREATE TABLE.
#include <cstring>
#include <string>
#include <vector>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

namespace {

bool punct(std::string_view sql, const std::vector<Token>& t, size_t i, char c) {
    return i < t.size() && t[i].kind == Token::Punct && t[i].len == 1 && sql[t[i].pos] == c;
}
bool word(std::string_view sql, const std::vector<Token>& t, size_t i, const char* upperWord) {
    return i < t.size() && isWord(sql, t[i], upperWord);
}
bool nameToken(const std::vector<Token>& t, size_t i) {
    return i < t.size() && (t[i].kind == Token::Ident || t[i].kind == Token::Quoted);
}

// The words after which a table's name stands.
bool beforeTableName(std::string_view sql, const std::vector<Token>& t, size_t i) {
    for (const char* w : {"FROM", "JOIN", "INTO", "UPDATE", "TABLE", "VIEW", "REFERENCES"})
        if (word(sql, t, i, w))
            return true;
    return false;
}

// The words a DEFAULT may be followed by without parentheses: NULL, the niladic functions
// the translation turns into calls, and TRUE and FALSE, which SQLite reads as 1 and 0.
bool niladicDefault(std::string_view sql, const std::vector<Token>& t, size_t i) {
    for (const char* w : {"NULL", "USER", "SYSDATE", "SYSTIME", "SYSTIMESTAMP", "CURRENT_DATE", "CURRENT_TIME",
                          "CURRENT_TIMESTAMP", "TRUE", "FALSE"})
        if (word(sql, t, i, w))
            return true;
    return false;
}

// A name as written (quoted names with their quotes) over tokens [b, e).
std::string spelled(std::string_view sql, const std::vector<Token>& t, size_t b, size_t e) {
    return std::string(sql.substr(t[b].pos, t[e - 1].pos + t[e - 1].len - t[b].pos));
}

// A qualified or plain name at token i: the index past it, or i when none stands there.
size_t nameEnd(std::string_view sql, const std::vector<Token>& t, size_t i) {
    if (!nameToken(t, i))
        return i;
    if (punct(sql, t, i + 1, '.') && nameToken(t, i + 2))
        return i + 3;
    return i + 1;
}

// Whether the (possibly qualified) name over [b, e) names one of the catalog's tables where
// a new table or view of the application would be made: unqualified or in PUB.
bool catalogName(std::string_view sql, const std::vector<Token>& t, size_t b, size_t e, std::string& shown) {
    const std::string table = tokenName(sql, t[e - 1]);
    if (!catalogTableName(table))
        return false;
    if (e - b == 3) {
        const std::string schema = tokenName(sql, t[b]);
        if (strcasecmp(schema.c_str(), "PUB") != 0 && strcasecmp(schema.c_str(), "SYSPROGRESS") != 0)
            return false;
    }
    shown = std::string(table[0] == '_' ? "PUB." : "SYSPROGRESS.") + table;
    return true;
}

// The SQL-92 spelling of a described column's type, as CREATE TABLE takes it.
std::string typeText(const ColumnDesc& d) {
    auto sized = [](const char* name, uint32_t n) {
        return n == 0 ? std::string(name) : std::string(name) + "(" + std::to_string(n) + ")";
    };
    switch (d.type) {
    case ESQL_CHARACTER: return sized("CHARACTER", d.precision);
    case ESQL_VARCHAR: return sized("VARCHAR", d.precision > ESQL_VARCHAR_MAX ? ESQL_VARCHAR_MAX : d.precision);
    case ESQL_NUMERIC:
        return d.precision == 0 ? std::string("NUMERIC")
                                : "NUMERIC(" + std::to_string(d.precision) + "," + std::to_string(d.scale) + ")";
    case ESQL_INTEGER: return "INTEGER";
    case ESQL_SMALLINT: return "SMALLINT";
    case ESQL_TINYINT: return "TINYINT";
    case ESQL_BIGINT: return "BIGINT";
    case ESQL_BIT: return "BIT";
    case ESQL_REAL: return "REAL";
    case ESQL_FLOAT: return "FLOAT";
    case ESQL_DATE: return "DATE";
    case ESQL_TIME: return "TIME";
    case ESQL_TIMESTAMP: return "TIMESTAMP";
    case ESQL_BINARY: return sized("BINARY", d.precision);
    case ESQL_VARBINARY: return sized("VARBINARY", d.precision);
    default: return "VARCHAR";
    }
}

// The words after which SQLite reads a name, where the server's SQL has a name alone: an
// index's, a trigger's or a constraint's name, a column's in ALTER TABLE, a common table
// expression's. In ALTER TABLE also ADD (a column's name may follow it) and RENAME ... TO.
bool beforeOtherName(std::string_view sql, const std::vector<Token>& t, size_t i, StatementForm form) {
    for (const char* w : {"INDEX", "TRIGGER", "CONSTRAINT", "COLUMN", "WITH", "RECURSIVE"})
        if (word(sql, t, i, w))
            return true;
    return form == StatementForm::AlterTable && (word(sql, t, i, "ADD") || word(sql, t, i, "TO"));
}

// Whether the parenthesis at token i opens a list of names: the columns of an INSERT's
// table, of a new table or view, of REFERENCES, UNIQUE, PRIMARY KEY and FOREIGN KEY, and of
// an index (ON name in a CREATE INDEX).
bool opensNameList(std::string_view sql, const std::vector<Token>& t, size_t i, StatementForm form) {
    if (i == 0)
        return false;
    if (word(sql, t, i - 1, "UNIQUE") || word(sql, t, i - 1, "KEY"))
        return true;
    if (!nameToken(t, i - 1))
        return false;
    size_t b = i - 1;   // the first token of the (possibly qualified) name before the parenthesis
    if (b >= 2 && punct(sql, t, b - 1, '.') && nameToken(t, b - 2))
        b -= 2;
    if (b == 0)
        return false;
    if (word(sql, t, b - 1, "INTO") || word(sql, t, b - 1, "REFERENCES"))
        return true;
    if (form == StatementForm::CreateIndex && word(sql, t, b - 1, "ON"))
        return true;
    return (form == StatementForm::CreateTable && word(sql, t, b - 1, "TABLE")) ||
           (form == StatementForm::CreateView && word(sql, t, b - 1, "VIEW"));
}

}  // namespace

NameRefusal nameRefusal(const StatementReading& reading, StatementForm form) {
    const std::string_view sql = reading.sql;
    NameRefusal r;
    // Only a definition names what it makes, and only a string can stand for a name: most
    // statements prepared (writes and queries with markers) are passed at a glance.
    if (form != StatementForm::CreateTable && form != StatementForm::CreateView && form != StatementForm::AlterTable &&
        sql.find('\'') == std::string_view::npos)
        return r;
    const std::vector<Token>& t = reading.tokens;
    // For each open parenthesis: whether it is a call's (a FROM in it is the call's own
    // word: TRIM(... FROM s), SUBSTRING(s FROM 2)); and whether its commas part a FROM list.
    // Also for each: whether it is a list of names (opensNameList), and whether its commas
    // part the assignments of an UPDATE's SET.
    std::vector<bool> call{false};
    std::vector<bool> fromList{false};
    std::vector<bool> nameList{false};
    std::vector<bool> setList{false};
    // The header of a CREATE INDEX or CREATE TRIGGER names its table after its first ON; a
    // trigger's UPDATE OF lists columns up to that ON.
    bool headerOn = form == StatementForm::CreateIndex || form == StatementForm::CreateTrigger;
    bool updateOf = false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (punct(sql, t, i, '(')) {
            call.push_back(i > 0 && t[i - 1].kind == Token::Ident && !word(sql, t, i + 1, "SELECT") &&
                           !word(sql, t, i + 1, "WITH"));
            fromList.push_back(false);
            nameList.push_back(opensNameList(sql, t, i, form));
            setList.push_back(false);
            continue;
        }
        if (punct(sql, t, i, ')')) {
            if (call.size() > 1) {
                call.pop_back();
                fromList.pop_back();
                nameList.pop_back();
                setList.pop_back();
            }
            continue;
        }
        if (word(sql, t, i, "SET"))
            setList.back() = true;
        else if (punct(sql, t, i, ';') || word(sql, t, i, "WHERE") || word(sql, t, i, "FROM"))
            setList.back() = false;
        if (headerOn && word(sql, t, i, "ON")) {
            headerOn = updateOf = false;
            if (t[i + 1 < t.size() ? i + 1 : i].kind == Token::String) {
                r.message = "the string " + std::string(sql.substr(t[i + 1].pos, t[i + 1].len)) + " as a name";
                return r;
            }
        }
        if (form == StatementForm::CreateTrigger && headerOn && word(sql, t, i, "OF"))
            updateOf = true;
        // A string where SQLite reads the name of a column, an index, a trigger, a constraint:
        // it would take the string for the name.
        if (t[i].kind == Token::String && i > 0 &&
            (beforeOtherName(sql, t, i - 1, form) || (updateOf && (word(sql, t, i - 1, "OF") || punct(sql, t, i - 1, ','))) ||
             (nameList.back() && (punct(sql, t, i - 1, '(') || punct(sql, t, i - 1, ','))) ||
             (setList.back() && (word(sql, t, i - 1, "SET") || punct(sql, t, i - 1, ','))))) {
            r.message = "the string " + std::string(sql.substr(t[i].pos, t[i].len)) + " as a name";
            return r;
        }
        if (word(sql, t, i, "FROM") || word(sql, t, i, "JOIN"))
            fromList.back() = !call.back();
        for (const char* w : {"WHERE", "GROUP", "ORDER", "HAVING", "ON", "USING", "UNION", "EXCEPT", "INTERSECT",
                              "SET", "SELECT", "VALUES"})
            if (word(sql, t, i, w))
                fromList.back() = false;
        // A string where a table's name stands: SQLite would take it for the name.
        if (t[i].kind == Token::String && i > 0) {
            const bool tableWord = beforeTableName(sql, t, i - 1) &&
                                   !((word(sql, t, i - 1, "FROM") || word(sql, t, i - 1, "JOIN")) && call.back());
            const bool listed = punct(sql, t, i - 1, ',') && fromList.back();
            const bool qualified = punct(sql, t, i - 1, '.') || punct(sql, t, i + 1, '.');
            if (tableWord || listed || qualified) {
                r.message = "the string " + std::string(sql.substr(t[i].pos, t[i].len)) + " as a name";
                return r;
            }
        }
        // DEFAULT and a name: SQLite stores the name as a string.
        if ((form == StatementForm::CreateTable || form == StatementForm::AlterTable) && word(sql, t, i, "DEFAULT") &&
            nameToken(t, i + 1) && !niladicDefault(sql, t, i + 1) && !punct(sql, t, i + 2, '(')) {
            r.message = "the name " + std::string(sql.substr(t[i + 1].pos, t[i + 1].len)) + " as a DEFAULT";
            return r;
        }
    }
    // A new table or view, or a table renamed, under a name of the system catalog's.
    const StatementShape& shape = reading.shape;
    size_t b = t.size();
    if (shape.form == StatementForm::CreateTable || shape.form == StatementForm::CreateView) {
        b = shape.object;
    } else if (shape.form == StatementForm::AlterTable) {
        for (size_t i = shape.object; i + 2 < t.size(); ++i)
            if (word(sql, t, i, "RENAME") && word(sql, t, i + 1, "TO"))
                b = i + 2;
    }
    if (const size_t e = nameEnd(sql, t, b); e > b && catalogName(sql, t, b, e, r.message))
        r.exists = true;
    return r;
}

TableCopy tableCopyOf(const StatementReading& reading) {
    const std::string_view sql = reading.sql;
    const std::vector<Token>& t = reading.tokens;
    const StatementShape& shape = reading.shape;
    TableCopy c;
    if (shape.form == StatementForm::CreateTable) {
        // CREATE TABLE name [(column, ...)] AS query
        const size_t b = shape.object, e = nameEnd(sql, t, b);
        if (e == b)
            return c;
        size_t i = e;
        std::vector<std::string> names;
        if (punct(sql, t, i, '(')) {
            for (++i; nameToken(t, i); i += 2) {
                names.push_back(tokenName(sql, t[i]));
                if (!punct(sql, t, i + 1, ','))
                    break;
            }
            if (!punct(sql, t, i + 1, ')'))
                return c;
            i += 2;
        }
        if (!word(sql, t, i, "AS") || i + 1 >= t.size())
            return c;
        c.found = true;
        c.table = spelled(sql, t, b, e);
        c.columns = std::move(names);
        c.query = std::string(sql.substr(t[i + 1].pos));
        return c;
    }
    if (shape.form != StatementForm::Query)
        return c;
    // SELECT list INTO name FROM ...: INTO at the SELECT's own level, before its FROM.
    int depth = 0;
    for (size_t i = shape.verb + 1; i < t.size(); ++i) {
        if (punct(sql, t, i, '('))
            ++depth;
        else if (punct(sql, t, i, ')'))
            --depth;
        if (depth != 0)
            continue;
        if (word(sql, t, i, "FROM") || word(sql, t, i, "UNION") || word(sql, t, i, "WHERE"))
            return c;
        if (!word(sql, t, i, "INTO"))
            continue;
        const size_t e = nameEnd(sql, t, i + 1);
        if (e == i + 1)
            return c;   // INTO :host, or no name: left to SQLite's own answer
        c.found = true;
        c.table = spelled(sql, t, i + 1, e);
        c.query = std::string(sql.substr(0, t[i].pos)) +
                  (e < t.size() ? " " + std::string(sql.substr(t[e].pos)) : std::string());
        return c;
    }
    return c;
}

std::string copyDefinition(const TableCopy& copy, const std::vector<ColumnDesc>& columns) {
    std::string sql = "CREATE TABLE " + copy.table + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
        std::string name = i < copy.columns.size() ? copy.columns[i] : columns[i].name;
        if (name.empty())
            name = "column" + std::to_string(i + 1);
        sql += (i ? ", " : "") + quoteName(name) + " " + typeText(columns[i]);
    }
    return sql + ")";
}

std::string copyRows(const TableCopy& copy) {
    std::string sql = "INSERT INTO " + copy.table;
    if (!copy.columns.empty()) {
        sql += " (";
        for (size_t i = 0; i < copy.columns.size(); ++i)
            sql += (i ? ", " : "") + quoteName(copy.columns[i]);
        sql += ")";
    }
    return sql + " " + copy.query;
}

}  // namespace esql::lite
