// The agent table of the statement tests: the connection fixture's fake agent with a
// statement's life added (allocation, free, cursor close), to which each test file adds
// the slots it scripts. Every statement it allocates is the agent statement kAgentStmt,
// so a test can queue the agent's messages for it.
#pragma once

#include <cstdint>

#include "conn_fixture.h"
#include "drv_pro9/oa_optable.h"

namespace stmt_table {

inline constexpr uint32_t kAgentStmt = 0xCCCC0001;

// Cursor closes the agent was asked for; a test that counts them sets it to 0 first.
inline int g_closes = 0;

inline int AllocStmt(uint32_t, uint32_t* out) {
    *out = kAgentStmt;
    return 0;
}
inline int FreeStmt(uint32_t) { return 0; }
inline int CloseCursor(uint32_t) {
    ++g_closes;
    return 0;
}

inline OA_OPTABLE StmtTable() {
    OA_OPTABLE t = conn_fixture::kFakeTable;
    t.DRV_AllocStmt = AllocStmt;
    t.DRV_FreeStmt = FreeStmt;
    t.DRV_CloseCursor = CloseCursor;
    return t;
}

}  // namespace stmt_table
