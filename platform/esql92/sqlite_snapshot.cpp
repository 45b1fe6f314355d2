// Whether another connection committed since a snapshot was taken: read from the WAL
// index's header in shared memory, whose layout SQLite's file-format document gives (two
// copies of a 48-byte header at its start, written second copy first; every commit, and
// every restart of the log, changes it). A connection compares the header with the one it
// noted before its snapshot began: the same header means nobody committed in between, and
// the snapshot is still the newest.
#include <atomic>
#include <cstring>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

namespace {

constexpr int kWalIndexRegion = 32768;   // the size SQLite maps the WAL index in
constexpr size_t kHeaderSize = 48;

}  // namespace

bool readCommitMark(sqlite3* db, const char* schema, CommitMark& mark) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, schema, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr)
        return false;
    volatile void* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, kWalIndexRegion, 0, &region) != SQLITE_OK || region == nullptr)
        return false;
    const auto* p = static_cast<const volatile unsigned char*>(region);
    unsigned char first[kHeaderSize], second[kHeaderSize];
    for (size_t i = 0; i < kHeaderSize; ++i)
        first[i] = p[i];
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (size_t i = 0; i < kHeaderSize; ++i)
        second[i] = p[kHeaderSize + i];
    // A writer between the two copies: nothing can be told, which reads as a change.
    if (std::memcmp(first, second, kHeaderSize) != 0)
        return false;
    static_assert(sizeof mark.header == kHeaderSize);
    std::memcpy(mark.header, first, kHeaderSize);
    return true;
}

}  // namespace esql::lite
