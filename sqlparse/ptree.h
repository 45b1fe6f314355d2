// The parse tree: PT_NODE records with their texts and text templates, the generic walks
// and their search callbacks, release, and the regeneration of inner nodes' texts.
//
// The grammar builds a tree bottom-up; the statement analysis and the cursor library
// search it, edit leaf texts and templates in place and regenerate, after which the root's
// text is the rewritten statement. A tree belongs to one thread at a time; nothing here
// keeps state between calls, so nothing here locks.
//
// Lists are long chains: the grammar builds "a, b, c" as a node over the node of "a, b"
// and the item c, so a list of n items is n levels deep. Every walk here is iterative with
// a growable stack, and regeneration is one pass that writes each top's text into one
// buffer: time and memory grow with the tree, whatever its depth (see PT_RegenText).
#pragma once

#include <cstdint>
#include <initializer_list>

struct UT_ARRAY;

// Node kinds: what each grammar rule builds (scsql_parse.y), in PT_NODE::kind. A statement's
// root is one of the statement kinds (PTK_QUERY, PTK_INSERT, the UPDATEs and DELETEs,
// PTK_OTHER_STATEMENT, PTK_CALL_ESCAPE). The numbers are fixed: a kind is stored and compared
// as an int32_t; 65, 82 and 83 are not used.
enum PT_KIND : int32_t {
    // Statements.
    PTK_OTHER_STATEMENT = 0,  // first word not SELECT, INSERT, UPDATE or DELETE: an empty leaf
    PTK_DELETE_POSITIONED = 18,
    PTK_DELETE_SEARCHED = 19,
    PTK_INSERT = 28,
    PTK_CALL_ESCAPE = 61,  // a statement that begins with "{": an empty leaf
    PTK_QUERY = 74,        // a SELECT query and its ORDER BY holder
    PTK_UPDATE_POSITIONED = 96,
    PTK_UPDATE_SEARCHED = 97,

    // Parts of statements.
    PTK_SET_CLAUSE = 4,
    PTK_SET_CLAUSE_LIST = 5,
    PTK_COLUMN_LIST = 12,
    PTK_CURSOR_NAME = 16,
    PTK_INSERT_COLUMNS = 45,
    PTK_INSERT_SOURCE = 100,
    PTK_QUERY_SPEC = 72,  // select quantifier, select list, table expression
    PTK_SET_QUANTIFIER = 42,
    PTK_SELECT_QUANTIFIER = 53,  // with its TOP clause
    PTK_SELECT_LIST = 73,
    PTK_SELECT_ITEM = 75,
    PTK_AS = 43,
    PTK_COLUMN_ALIAS = 9,
    PTK_TABLE_EXPRESSION = 86,  // FROM list and the clause holders
    PTK_FROM_LIST = 90,
    PTK_FROM_ITEM = 89,
    PTK_NAMED_TABLE = 46,     // table name with its correlation name
    PTK_CORRELATION_NAME = 15,
    PTK_DERIVED_TABLE = 29,   // derived or joined table
    PTK_JOINED_TABLE = 62,
    PTK_JOIN_TYPE = 30,
    PTK_INNER = 27,
    PTK_OUTER = 51,
    PTK_OUTER_JOIN_WORD = 56,  // LEFT, RIGHT, FULL, or the operators "*=" and "=*"
    PTK_OUTER_JOIN_PREDICATE = 84,
    // A clause is present when its holder has a template; an absent one is an empty leaf.
    PTK_WHERE_HOLDER = 54,
    PTK_WHERE_CLAUSE = 101,
    PTK_GROUP_BY = 47,
    PTK_HAVING = 48,
    PTK_UNION_HOLDER = 52,
    PTK_UNION_CLAUSE = 94,
    PTK_ORDER_BY_HOLDER = 50,
    PTK_ORDER_BY = 55,
    PTK_SORT_LIST = 81,
    PTK_SORT_ITEM = 80,  // ordinal or column, then direction
    PTK_ORDERING = 44,   // ASC, DESC or empty

    // Names: a table name's parts, a column reference's.
    PTK_TABLE_NAME = 88,
    PTK_FIRST_PART = 63,
    PTK_MIDDLE_PART = 57,
    PTK_TABLE_PART = 87,
    PTK_LINK_PART = 64,
    PTK_COLUMN_REF = 11,
    PTK_COLUMN_NAME = 10,

    // Conditions.
    PTK_SEARCH_CONDITION = 68,
    PTK_PREDICATE = 59,
    PTK_COMPARISON = 14,
    PTK_COMPARISON_OP = 13,
    PTK_BETWEEN = 6,
    PTK_LIKE = 31,
    PTK_LIKE_PATTERN = 58,
    PTK_LIKE_ESCAPE = 49,
    PTK_ESCAPE_CLAUSE = 21,
    PTK_NULL_PREDICATE = 33,
    PTK_IN_PREDICATE = 26,
    PTK_IN_VALUE = 98,
    PTK_VALUE_LIST = 99,
    PTK_QUANTIFIED = 66,
    PTK_QUANTIFIER = 2,  // ANY or ALL
    PTK_EXISTS = 22,
    PTK_SUBQUERY = 85,

    // Values.
    PTK_VALUE_EXPRESSION = 23,
    PTK_TERM = 91,
    PTK_FACTOR = 24,
    PTK_PRIMARY = 60,
    PTK_PARAMETER = 20,
    PTK_CONSTANT = 32,
    PTK_UNSIGNED_INTEGER = 95,
    PTK_HEX_CONSTANT = 7,
    PTK_BIT_CONSTANT = 8,  // the grammar builds none
    PTK_DATETIME_CONSTANT = 35,
    PTK_DATE_CONSTANT = 34,
    PTK_TIME_CONSTANT = 40,
    PTK_TIMESTAMP_CONSTANT = 41,
    PTK_DATE_VALUE = 17,
    PTK_TIME_VALUE = 92,
    PTK_TIMESTAMP_VALUE = 93,
    PTK_SET_FUNCTION = 76,
    PTK_SET_FUNCTION_NAME = 1,
    PTK_FUNCTION_CALL = 67,
    PTK_FUNCTION_NAME = 25,
    PTK_ARGUMENT_LIST = 3,
    PTK_SIMPLE_CASE = 77,
    PTK_SIMPLE_WHEN_LIST = 78,
    PTK_SIMPLE_WHEN = 79,  // WHEN or ELSE
    PTK_SEARCHED_CASE = 69,
    PTK_SEARCHED_WHEN_LIST = 70,
    PTK_SEARCHED_WHEN = 71,  // WHEN or ELSE

    // ODBC escapes, kept in the form they were written in.
    PTK_ESCAPE_OPEN = 36,   // "{" or the vendor opener
    PTK_ESCAPE_CLOSE = 37,
    PTK_OJ_ESCAPE = 38,
    PTK_FN_ESCAPE = 39,
};

struct PT_NODE {
    PT_NODE* child;    // first child; the others follow through their sibling links
    PT_NODE* sibling;  // next child of the same parent
    int32_t kind;      // a PT_KIND
    int32_t childCount;    // children given at construction; 0 for a leaf
    int32_t childrenSeen;  // not used by the regeneration; kept for the record's layout
    char* text;  // owned, may be null
    char* tmpl;  // owned template; null for leaves
};

// Templates are text with the escape 0xFF 0x01 n standing for the text of child n (1..);
// an escape for a child that does not exist stands for "NULL". Tree templates use no
// other escape. PT_ARGn spells the escape for string-literal concatenation:
// "SELECT " PT_ARG1 " " PT_ARG2.
#define PT_ARG1 "\xFF\x01\x01"
#define PT_ARG2 "\xFF\x01\x02"
#define PT_ARG3 "\xFF\x01\x03"
#define PT_ARG4 "\xFF\x01\x04"
#define PT_ARG5 "\xFF\x01\x05"
#define PT_ARG6 "\xFF\x01\x06"
#define PT_ARG7 "\xFF\x01\x07"
#define PT_ARG8 "\xFF\x01\x08"
#define PT_ARG9 "\xFF\x01\x09"
#define PT_ARG10 "\xFF\x01\x0A"

constexpr int PT_MAX_CHILDREN = 10;

// A new leaf with a copy of text (null stays null). Null when out of memory.
PT_NODE* PT_NodeNew(int32_t kind, const char* text);
// A new inner node: empty text, a copy of the template, the children linked in order.
// The node takes the children over in every case: when it cannot be made (out of memory,
// a null child, or not 1 to PT_MAX_CHILDREN children) it frees them (PT_Free with
// PT_NodeFree) and returns null. Each child must be a single node, without siblings.
PT_NODE* PT_NodeNewChildren(int32_t kind, const char* tmpl, std::initializer_list<PT_NODE*> children);
PT_NODE* PT_NodeNewChild(int32_t kind, const char* tmpl, PT_NODE* child);

// Replaces the node's text by a copy of text (null clears it). 1 done; 0 when out of
// memory, the old text then stays.
int PT_NodeSetText(PT_NODE* node, const char* text);
// Frees the node's text and template and clears both; the node's memory stays. The
// destructor that PT_Free is given.
void PT_NodeFree(PT_NODE* node);
// Frees the node in *slot with its subtree and its later siblings (and their subtrees),
// calling destructor, when given, on each node before its memory goes, and clears the slot.
// Needs no memory and no recursion. The destructor sees each node's own fields; its links
// are no longer meaningful by then. A null slot or node does nothing.
void PT_Free(PT_NODE** slot, void (*destructor)(PT_NODE*));

// Walk callbacks return non-zero to go on. A zero result prunes the node's subtree and its
// later siblings; walks under way in the ancestors go on. Callbacks must not unlink nodes.
using PT_WALK_FN = int (*)(PT_NODE* node, int32_t kind, void* user);
using PT_WALK2_FN = int (*)(PT_NODE* node, int32_t kind, int32_t stopKind, void* user);

// Pre-order walk from the node: the node, its subtree, then its later siblings and theirs.
// Returns 1 when the walk ran to its end (pruned parts included), 0 when its stack could not
// grow: the walk then stopped part-way, and a search's result is not to be trusted.
int PT_Walk(PT_NODE* node, PT_WALK_FN callback, int32_t kind, void* user);
int PT_Walk2(PT_NODE* node, PT_WALK2_FN callback, int32_t kind, int32_t stopKind, void* user);
// The callback on the node alone and, when it goes on, a walk from its first child: the
// node's siblings are not visited. Returns as PT_Walk.
int PT_WalkBelow(PT_NODE* node, PT_WALK_FN callback, int32_t kind, void* user);

// Appends a pointer to every node of the kind to the UT_ARRAY of node pointers given as
// user. Missing node or array, or an array of other elements: 0; a node of the kind: the append's result (1 done, 0 failed);
// other nodes: 1.
int PT_CbCollect(PT_NODE* node, int32_t kind, void* nodes);
// As PT_CbCollect, but a node of the stop kind returns 0 first: nothing below it (nor after
// it among its siblings) is collected.
int PT_CbCollectNotBelow(PT_NODE* node, int32_t kind, int32_t stopKind, void* nodes);
// Stores the first node of the kind in the PT_NODE* slot given as user. Once the slot holds
// a node, or with a missing node or slot: 0; a node of the kind: stored, 0; other nodes: 1.
int PT_CbFind(PT_NODE* node, int32_t kind, void* slot);
// As PT_CbFind, but a node of the stop kind returns 0 first.
int PT_CbFindNotBelow(PT_NODE* node, int32_t kind, int32_t stopKind, void* slot);

// Rebuilds the text of the node and of each of its later siblings, when inner: each becomes
// its template with its arguments expanded in place, down to the leaves' current texts.
// Leaves, and nodes whose child count is 0, keep their texts.
//
// The inner nodes below those tops keep no text: each has its text left null (a text one
// held is freed), so that a deep tree is not held once per level. PT_NodeText makes such
// a node's text when one is wanted.
//
// Returns 1 when done; 0 for a null node or when memory runs out, and then nothing has
// changed.
int PT_RegenText(PT_NODE* node);
// The node's text: for an inner node without one (see PT_RegenText) it is made from its
// subtree's current leaves and templates and kept in the node until the next regeneration
// that reaches it; null when that runs out of memory, or for a node that has no text.
const char* PT_NodeText(PT_NODE* node);

// Child n (1-based) of the node, or null (also for a null node).
PT_NODE* PT_Child(const PT_NODE* node, int n);
// The node's first child of the kind, or null.
PT_NODE* PT_ChildOfKind(const PT_NODE* node, int32_t kind);
