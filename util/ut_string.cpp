// String routines, option splitting and the program name.
#include "util/ut_string.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "util/errcode.h"
#include "util/utalloc.h"

namespace {

// Longest argument ut_SplitArgs keeps.
constexpr size_t ARG_MAX_CHARS = 1023;
// The program name is kept in 255 bytes.
constexpr size_t PROGRAM_NAME_MAX = 254;

// These are the same six characters isspace accepts in the C locale, tested directly so the result
// never depends on the current locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// ASCII-only case mapping: every byte outside A-Z, or a-z for Upper, passes through unchanged,
// including bytes above 127 held in a negative char.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The byte count a length stands for, or -1 when the length is invalid.
int64_t TextLength(const char* text, int64_t length) {
    // A null text counts as empty for UT_NTS or any non-negative length, so (nullptr, 10) gives 0.
    // Any other negative length gives -1.
    if (text == nullptr)
        return length == UT_NTS || length >= 0 ? 0 : -1;
    if (length == UT_NTS)
        return static_cast<int64_t>(std::strlen(text));
    // An explicit length is taken as given, so ("abcdef", 2) gives 2 and no NUL is looked for.
    return length >= 0 ? length : -1;
}

// malloc'd copy of n bytes with a NUL added; null when out of memory.
char* CopyBytes(const char* text, size_t n) {
    auto* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy == nullptr)
        return nullptr;
    // Skipping memcpy when n is 0 means a null text with length 0 yields "" without the source
    // ever being read.
    if (n > 0)
        std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// Skips leading blanks and matches keyword character by character. The keyword must then be
// followed by the end of the text or by whitespace, so "SELECTX" does not match "select". An empty
// keyword therefore matches only text that is blank from there on. For example, keyword "select"
// with text "  SELECT  * from", ignoring case, returns a pointer to "* from".
const char* MatchKeyword(const char* keyword, const char* text, bool ignoreCase) {
    if (keyword == nullptr || text == nullptr)
        return nullptr;
    const char* p = ut_SkipBlanks(text);
    for (; *keyword != '\0'; ++keyword, ++p) {
        if (*p == '\0')
            return nullptr;
        if (ignoreCase ? Lower(*p) != Lower(*keyword) : *p != *keyword)
            return nullptr;
    }
    if (*p != '\0' && !IsSpace(*p))
        return nullptr;
    // The result points past the blanks after the keyword, ready for the next match.
    return ut_SkipBlanks(p);
}

}  // namespace

// Only space and tab separate arguments, and leading ones are skipped. Quotes group text and join
// with their neighbours. A backslash escapes only a quote or another backslash. Each argument
// keeps at most 1023 characters. For example, a "b c" 'd\'e' gives a, b c and d'e. Returns -1 for
// null text with argc 0 and argv null, otherwise 0.
int ut_SplitArgs(const char* text, int* argc, char*** argv) {
    *argc = 0;
    *argv = nullptr;
    if (text == nullptr)
        return -1;

    std::vector<std::string> args;
    std::string current;
    bool inArg = false;     // an argument is in progress
    bool separated = true;  // a separator has been seen since it began
    bool escaped = false;   // the previous character was an escaping backslash
    char quote = 0;         // the open quote character, or 0

    // Arguments begin lazily: a separator only sets separated, and the next kept character closes
    // the previous argument and opens a new one. A run of blanks therefore never makes an empty
    // argument.
    auto keep = [&](char c) {
        if (separated) {
            if (inArg)
                args.push_back(current);
            current.clear();
            inArg = true;
            separated = false;
        }
        // Characters past 1023 are dropped without notice, and the rest of the input is still
        // parsed.
        if (current.size() < ARG_MAX_CHARS)
            current.push_back(c);
    };

    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    for (; *p != '\0'; ++p) {
        const char c = *p;
        if (escaped) {
            escaped = false;
            keep(c);
        } else if (c == ' ' || c == '\t') {
            // Inside quotes a blank is part of the argument.
            if (quote != 0)
                keep(c);
            else
                separated = true;
        } else if (c == '"' || c == '\'') {
            // A quote of the other kind inside an open quote is literal text, so "it's" keeps its
            // apostrophe. An unclosed quote runs to the end of the text.
            if (quote == 0 || quote == c) {
                // An opening quote after a separator begins an argument, so that an empty
                // quoted pair is an argument of its own.
                if (quote == 0 && separated) {
                    if (inArg)
                        args.push_back(current);
                    current.clear();
                    inArg = true;
                    separated = false;
                }
                quote = quote == 0 ? c : 0;
            } else {
                keep(c);
            }
        } else if (c == '\\' && (p[1] == '"' || p[1] == '\'' || p[1] == '\\')) {
            // The backslash itself is dropped, and the next character is kept whatever it is. A
            // backslash before anything else, or at the end of the text, is kept as written.
            escaped = true;
        } else {
            keep(c);
        }
    }
    if (inArg)
        args.push_back(current);

    // The vector has one entry more than the arguments, because ut_FreeArgs walks the list until
    // it meets a null entry.
    auto** vec = static_cast<char**>(s_alloc(args.size() + 1, sizeof(char*)));
    for (size_t i = 0; i < args.size(); ++i)
        vec[i] = s_strdup(args[i].c_str());
    *argc = static_cast<int>(args.size());
    *argv = vec;
    return 0;
}

void ut_FreeArgs(char** argv) {
    if (argv == nullptr)
        return;
    for (char** p = argv; *p != nullptr; ++p)
        std::free(*p);
    std::free(argv);
}

// Case-insensitive search that returns the first match in the text, or the text itself for an
// empty pattern. For example, ("Select FROM t", "from") returns a pointer to "FROM t".
const char* ut_StrCaseStr(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr)
        return nullptr;
    const size_t n = std::strlen(pattern);
    for (const char* t = text;; ++t) {
        size_t i = 0;
        while (i < n && t[i] != '\0' && Lower(t[i]) == Lower(pattern[i]))
            ++i;
        if (i == n)
            return t;
        if (t[i] == '\0')
            return nullptr;  // the rest of the text is shorter than the pattern
    }
}

const char* ut_MatchKeyword(const char* keyword, const char* text) { return MatchKeyword(keyword, text, true); }

const char* ut_MatchKeywordExact(const char* keyword, const char* text) {
    return MatchKeyword(keyword, text, false);
}

const char* ut_SkipBlanks(const char* text) {
    if (text == nullptr)
        return nullptr;
    while (IsSpace(*text))
        ++text;
    return text;
}

size_t ut_SqlCommentEnd(std::string_view text, size_t i) {
    if (text.compare(i, 2, "--") == 0) {
        const size_t end = text.find('\n', i);
        return end == std::string_view::npos ? text.size() : end;
    }
    if (text.compare(i, 2, "/*") == 0) {
        const size_t end = text.find("*/", i + 2);
        return end == std::string_view::npos ? text.size() : end + 2;
    }
    return i;
}

std::string_view ut_SqlFromVerb(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (IsSpace(text[i]) || text[i] == '(')
            ++i;
        else if (const size_t end = ut_SqlCommentEnd(text, i); end > i)
            i = end;
        else
            break;
    }
    return text.substr(i);
}

char* ut_TrimRight(char* text) {
    if (text == nullptr)
        return nullptr;
    size_t n = std::strlen(text);
    while (n > 0 && IsSpace(text[n - 1]))
        --n;
    text[n] = '\0';
    // Trims in place. The result points at the last kept character, as in "ab  " becoming "ab"
    // with a pointer to 'b', or is null when nothing remains and the text is now "".
    return n > 0 ? text + n - 1 : nullptr;
}

int ut_StrNDup(char** copy, const char* text, int64_t length) {
    *copy = nullptr;
    int64_t n = TextLength(text, length);
    if (n < 0)
        return ERR_INVALID_STRING_OR_BUFFER_LENGTH;
    *copy = CopyBytes(text, static_cast<size_t>(n));
    // An out-of-memory copy also returns 0 with *copy null, so callers must test *copy as well.
    return 0;
}

int ut_StrNDupUnquote(char** copy, const char* text, int64_t length) {
    *copy = nullptr;
    int64_t n = TextLength(text, length);
    if (n < 0)
        return ERR_INVALID_STRING_OR_BUFFER_LENGTH;
    // Strips one pair of matching outer quotes, ' or ". A single quote character is kept because n
    // must exceed 1. "''" gives "", and 'abc" is kept whole.
    if (n > 1 && (text[0] == '\'' || text[0] == '"') && text[n - 1] == text[0]) {
        ++text;
        n -= 2;
    }
    *copy = CopyBytes(text, static_cast<size_t>(n));
    return 0;
}

char* ut_StrQuote(const char* text, int64_t length, char quote) {
    int64_t n = TextLength(text, length);
    if (n < 0)
        return nullptr;
    // A blank quote character means no quoting: a plain copy.
    if (quote == ' ')
        return CopyBytes(text, static_cast<size_t>(n));
    // The text plus two quotes plus NUL: "ab" becomes "\"ab\"" in 5 bytes. Quotes inside the text
    // are copied as they are.
    auto* copy = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 3));
    if (copy == nullptr)
        return nullptr;
    copy[0] = quote;
    if (n > 0)
        std::memcpy(copy + 1, text, static_cast<size_t>(n));
    copy[n + 1] = quote;
    copy[n + 2] = '\0';
    return copy;
}

char* ut_StrUnquote(const char* text, int64_t length, char quote) {
    int64_t n = TextLength(text, length);
    if (n < 0)
        return nullptr;
    // Only the given quote character is stripped, and a blank quote character means the text is
    // copied unchanged.
    if (quote != ' ' && n > 1 && text[0] == quote && text[n - 1] == quote) {
        ++text;
        n -= 2;
    }
    return CopyBytes(text, static_cast<size_t>(n));
}

// The text is read as NUL-separated arguments. The first argument is cut after its last '/', then
// at its last '.', or else at its first space, then capped at 254 bytes and upper-cased.
// "/opt/my.tool.sh\0-x" gives "MY.TOOL", "/bin/run me" gives "RUN", and an empty command line
// gives "Unknown".
std::string ut_ProgramNameOf(std::string_view cmdline) {
    // The program path is the first argument; its arguments never count.
    std::string_view path = cmdline.substr(0, cmdline.find('\0'));
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t end = name.rfind('.');
    if (end == std::string_view::npos)
        end = name.find(' ');
    name = name.substr(0, end);
    if (name.size() > PROGRAM_NAME_MAX)
        name = name.substr(0, PROGRAM_NAME_MAX);
    std::string result;
    for (char c : name)
        result.push_back(Upper(c));
    return result.empty() ? "Unknown" : result;
}

const char* ut_ProgramName() {
    // Plain static storage: no destructor, so the text outlives every caller at unload.
    static char name[PROGRAM_NAME_MAX + 1];
    static std::once_flag once;
    // call_once makes concurrent first callers wait for a single read. If the file cannot be
    // opened, the command line is empty and the name becomes "Unknown".
    std::call_once(once, [] {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string text = ut_ProgramNameOf(cmdline);
        // This always fits, because ut_ProgramNameOf returns at most 254 bytes and the buffer
        // holds 255 with the NUL.
        std::memcpy(name, text.c_str(), text.size() + 1);
    });
    return name;
}
