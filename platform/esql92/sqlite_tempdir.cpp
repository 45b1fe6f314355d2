// Where the server's temporary files go: $TMPDIR when it names a directory the process may
// write in, else /tmp, and never anywhere else. SQLite's unix VFS picks its own directory
// for the files it makes without a name (sorts, temporary tables, statement journals): the
// first usable of SQLITE_TMPDIR, TMPDIR, /var/tmp, /usr/tmp and /tmp. So every connection
// opens through a VFS of the server's (temporaryFilesVfs), the default VFS with only its
// xOpen changed: a file without a name is given one in the server's directory, opened to be
// deleted on close (the unix VFS unlinks it as it opens it), and fails (SQLITE_CANTOPEN)
// when there is no such directory. The name lives in the file's own room after the unix
// VFS's part, since the unix VFS keeps a pointer to it until the file closes.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

namespace {

// A usable directory: it exists, is a directory, and the process may make files in it.
bool usableDirectory(const std::string& dir, std::string& why) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        why = dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = dir + ": not a directory";
        return false;
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        why = dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

constexpr size_t kNameRoom = 1024;   // a temporary file's name, in the file's own room

// The server's VFS over one base VFS: a copy of it (its pAppData too, which the base's own
// methods read) but for xOpen and the room of a file.
struct TempFilesVfs {
    sqlite3_vfs vfs;   // first: SQLite hands its address back
    sqlite3_vfs* base;
    char name[48];
};

int openTemporary(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* base = reinterpret_cast<TempFilesVfs*>(vfs)->base;
    if (name != nullptr)
        return base->xOpen(base, name, file, flags, outFlags);
    const std::string dir = temporaryDirectory(nullptr);
    char* room = reinterpret_cast<char*>(file) + base->szOsFile;
    if (dir.empty() || dir.size() + 48 > kNameRoom)
        return SQLITE_CANTOPEN;
    static std::atomic<uint64_t> counter{0};
    uint64_t random = 0;
    base->xRandomness(base, sizeof random, reinterpret_cast<char*>(&random));
    std::snprintf(room, kNameRoom, "%s/etilqs_%016llx%llx", dir.c_str(), static_cast<unsigned long long>(random),
                  static_cast<unsigned long long>(counter++));
    room[std::strlen(room) + 1] = '\0';   // double-terminated, as SQLite makes its own names
    return base->xOpen(base, room, file, flags | SQLITE_OPEN_DELETEONCLOSE, outFlags);
}

}  // namespace

std::string temporaryDirectory(std::string* why) {
    std::string first, second;
    const char* env = std::getenv("TMPDIR");
    if (env != nullptr && *env != '\0') {
        std::string dir = env;
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (usableDirectory(dir, first))
            return dir;
    } else {
        first = "TMPDIR is not set";
    }
    if (usableDirectory("/tmp", second))
        return "/tmp";
    if (why != nullptr)
        *why = "no directory for temporary files: neither $TMPDIR (" + first + ") nor /tmp (" + second +
               ") is a directory the process may write in";
    return std::string();
}

const char* temporaryFilesVfs() {
    // One over the default VFS of the moment, made again when another becomes the default
    // (a test's counting VFS); never freed, since connections opened through it may live on.
    static std::mutex mu;
    static TempFilesVfs* current = nullptr;
    static int made = 0;
    std::lock_guard<std::mutex> lock(mu);
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (base == nullptr)
        return nullptr;
    if (current != nullptr && (base == &current->vfs || base == current->base))
        return current->name;
    auto* v = new (std::nothrow) TempFilesVfs{};
    if (v == nullptr)
        return nullptr;
    v->vfs = *base;
    v->base = base;
    std::snprintf(v->name, sizeof v->name, "esql92-temp-files-%d", made++);
    v->vfs.szOsFile = base->szOsFile + static_cast<int>(kNameRoom);
    v->vfs.zName = v->name;
    v->vfs.pNext = nullptr;
    v->vfs.xOpen = openTemporary;
    if (sqlite3_vfs_register(&v->vfs, 0) != SQLITE_OK) {
        delete v;
        return nullptr;
    }
    current = v;
    return current->name;
}

}  // namespace esql::lite
