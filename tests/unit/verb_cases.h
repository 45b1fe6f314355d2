// Texts whose verb each layer that classifies a statement finds the same way: past white
// space, comments ("--" to the end of the line, "/*" to the first "*/", never nested, an
// unterminated "/*" to the end) and opening parentheses, as the server reads them. Shared by
// the classifier tests of util, the driver, the agent, the cursor library and the server.
#pragma once

namespace verbtest {

struct VerbCase {
    const char* text;
    bool select;   // the verb is SELECT
};

inline const VerbCase kVerbCases[] = {
    {"SELECT id FROM t", true},
    {"-- list\nSELECT id FROM t", true},
    {"/* list */ SELECT id FROM t", true},
    {"/* a */ -- b\r\n\t/* c */SELECT 1", true},
    {"--\n--\nselect 1", true},
    {"( /* x */ (SELECT 1))", true},
    {"(SELECT id FROM t) UNION (SELECT id FROM t)", true},
    {"/* ; ' */ SELECT 1", true},
    {"-- it's; \"not\" here\nSELECT 1", true},
    {"SELECT--x\n1", true},
    {"SELECT/* x */1", true},
    // Comments do not nest: the first "*/" ends one, and what follows is the statement.
    {"/* /* */ SELECT 1", true},
    {"/* /* a */ b */ SELECT 1", false},
    // Only comments, or a comment without its end, hold no verb.
    {"-- SELECT 1", false},
    {"/* SELECT 1", false},
    {"/* only */", false},
    {"  ", false},
    {"", false},
    {"-- x\nINSERT INTO t VALUES ('-- y')", false},
    {"/* SELECT */ DELETE FROM t", false},
    {"'SELECT 1'", false},
};

}  // namespace verbtest
