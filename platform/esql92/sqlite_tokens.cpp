// Tokens of SQL text for the SQLite back-end: tokenize (blanks and comments dropped), a
// token's name, a name quoted for SQL the back-end builds, and the count of readings a
// thread made (tokenReadings).
#include <cctype>
#include <string>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

namespace {

// Bytes of 0x80 and above count as letters, so every byte of a UTF-8 name stays inside one
// identifier token.
bool identStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
// '$' may continue a name but never start one: "a$b" is one identifier, while "$b" is read as a
// parameter.
bool identPart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// text between two marks, each mark in it doubled.
std::string quoted(const std::string& text, char mark) {
    // Each mark inside the text is doubled, so a"b with '"' gives "a""b".
    std::string q(1, mark);
    for (char c : text) {
        q += c;
        if (c == mark)
            q += mark;
    }
    return q + mark;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Tokens.

TokenReadings& tokenReadings() {
    // Kept per thread, so the counts need no lock and a thread sees only its own readings.
    thread_local TokenReadings r;
    return r;
}

std::vector<Token> tokenize(std::string_view s) {
    TokenReadings& readings = tokenReadings();
    ++readings.calls;
    readings.bytes += s.size();
    // When watched is empty, no text is watched.
    if (!readings.watched.empty() && s == readings.watched)
        ++readings.watchedCalls;
    std::vector<Token> out;
    size_t n = s.size(), i = 0;
    auto push = [&](Token::Kind k, size_t from, size_t to) {
        out.push_back(Token{k, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from)});
    };
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            // A block comment that never closes swallows the rest of the text.
            size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
        } else if (c == '\'' || c == '"' || c == '`') {
            // Within a quote, a doubled mark stands for one mark and does not end the token:
            // 'it''s' is one token of 7 bytes. A quote that never closes runs to the end of the
            // text.
            size_t j = i + 1;
            while (j < n) {
                if (s[j] == static_cast<char>(c)) {
                    if (j + 1 < n && s[j + 1] == static_cast<char>(c)) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            size_t end = j < n ? j + 1 : n;
            // Single quotes make a string literal; double quotes and backticks make a quoted name.
            push(c == '\'' ? Token::String : Token::Quoted, i, end);
            i = end;
        } else if (c == '[') {
            // A bracketed name has no escape and ends at the first ']'.
            size_t j = s.find(']', i + 1);
            size_t end = j == std::string_view::npos ? n : j + 1;
            push(Token::Quoted, i, end);
            i = end;
        } else if ((c == 'x' || c == 'X') && i + 1 < n && s[i + 1] == '\'') {
            // This is tested before identifiers, so X'0A' is one Blob token rather than the name X
            // followed by a string.
            size_t j = s.find('\'', i + 2);
            size_t end = j == std::string_view::npos ? n : j + 1;
            push(Token::Blob, i, end);
            i = end;
        } else if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t j = i;
            if (c == '0' && j + 1 < n && (s[j + 1] == 'x' || s[j + 1] == 'X')) {
                j += 2;
                while (j < n && std::isxdigit(static_cast<unsigned char>(s[j]))) ++j;
            } else {
                while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
                if (j < n && s[j] == '.') {
                    ++j;
                    while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
                }
                // An exponent is taken only when a digit follows it. In "1ex" the Number is "1",
                // and "ex" becomes an identifier.
                if (j < n && (s[j] == 'e' || s[j] == 'E')) {
                    size_t k = j + 1;
                    if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
                    if (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) {
                        j = k;
                        while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
                    }
                }
            }
            push(Token::Number, i, j);
            i = j;
        } else if (c == '?') {
            // Only digits may follow '?': "?12" is one parameter, and a bare "?" is a parameter of
            // length 1.
            size_t j = i + 1;
            while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            push(Token::Param, i, j);
            i = j;
        } else if ((c == ':' || c == '@' || c == '$') && i + 1 < n &&
                   identStart(static_cast<unsigned char>(s[i + 1]))) {
            // A ':', '@' or '$' that is not followed by a name start falls through to punctuation.
            size_t j = i + 1;
            while (j < n && identPart(static_cast<unsigned char>(s[j]))) ++j;
            push(Token::Param, i, j);
            i = j;
        } else if (identStart(c)) {
            size_t j = i + 1;
            while (j < n && identPart(static_cast<unsigned char>(s[j]))) ++j;
            push(Token::Ident, i, j);
            i = j;
        } else {
            // The longest listed pair wins, otherwise one byte is taken. For example, "->>" is
            // read as "->" followed by ">".
            static const char* two[] = {"||", "<=", ">=", "<>", "!=", "==", "<<", ">>", "->"};
            size_t len = 1;
            for (const char* op : two)
                if (i + 1 < n && s[i] == op[0] && s[i + 1] == op[1])
                    len = 2;
            push(Token::Punct, i, i + len);
            i += len;
        }
    }
    return out;
}

std::string tokenName(std::string_view sql, const Token& t) {
    // Unquoted tokens come back exactly as written, case included. A quoted token shorter than 2
    // bytes is also returned raw.
    std::string_view raw = sql.substr(t.pos, t.len);
    if (t.kind != Token::Quoted || raw.size() < 2)
        return std::string(raw);
    // The closing mark is the opening one, except that '[' closes with ']'. The loop drops both
    // marks and undoes doubling: "a""b" gives a"b, and [x] gives x.
    char q = raw[0] == '[' ? ']' : raw[0];
    std::string name;
    for (size_t k = 1; k + 1 < raw.size(); ++k) {
        name += raw[k];
        if (raw[k] == q && k + 2 < raw.size() && raw[k + 1] == q)
            ++k;
    }
    return name;
}

// Always uses double quotes: my"t becomes "my""t".
std::string quoteName(const std::string& name) { return quoted(name, '"'); }

}  // namespace esql::lite
