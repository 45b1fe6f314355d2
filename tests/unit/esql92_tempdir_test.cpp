// Every temporary file of the embedded server (SQLite's sorts, the rows a cursor keeps for
// another statement's snapshot) goes to $TMPDIR when it is a directory the process may
// write in, else to /tmp, never to /var/tmp: seen through /proc/self/fd while a cursor that
// spilled stands open, since each file is unlinked as it is made.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/unit/esql92_fixture.h"

namespace {

using namespace esqltest;

// The directories of the open files whose names hold marker.
std::vector<std::string> openFileDirs(const std::string& marker) {
    std::vector<std::string> dirs;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.find(marker) != std::string::npos)
            dirs.push_back(std::filesystem::path(target).parent_path().string());
    }
    return dirs;
}

// Sets TMPDIR (unset for nullopt) while it lives.
class TmpdirAs {
public:
    explicit TmpdirAs(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("TMPDIR"))
            saved_ = old;
        if (value)
            setenv("TMPDIR", value->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    ~TmpdirAs() {
        if (saved_)
            setenv("TMPDIR", saved_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> saved_;
};

TEST(Esql92TempDir, SpillsGoToTmpdirElseTmp) {
    const char* own = std::getenv("TMPDIR");
    const std::string base = own != nullptr && *own != '\0' ? own : "/tmp";
    const std::string usable = base + "/esql92-tempdir-usable";
    const std::string plainFile = base + "/esql92-tempdir-file";
    std::filesystem::create_directory(usable);
    std::ofstream(plainFile) << "x";
    struct Case {
        const char* what;
        std::optional<std::string> tmpdir;
        std::string expected;
    } cases[] = {
        {"a usable directory", usable, usable},
        {"with a trailing slash", usable + "/", usable},
        {"unset", std::nullopt, "/tmp"},
        {"empty", std::string(), "/tmp"},
        {"missing", base + "/esql92-tempdir-missing", "/tmp"},
        {"a plain file", plainFile, "/tmp"},
    };
    TempDb f;
    {
        Conn setUp(f.target(), "tempdir-set-up");
        ASSERT_EQ(setUp.rc, 0) << message(setUp.ca);
        ASSERT_EQ(setUp.exec("CREATE TABLE t (id INTEGER, v VARCHAR(100))"), 0) << message(setUp.ca);
        ASSERT_EQ(setUp.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000)"
                             " INSERT INTO t SELECT i, repeat('v', 90) FROM n"),
                  0)
            << message(setUp.ca);
        ASSERT_EQ(setUp.commit(), 0) << message(setUp.ca);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmpdirAs as(c.tmpdir);
        EXPECT_EQ(esql::lite::temporaryDirectory(nullptr), c.expected);
        Conn a(f.target(), "tempdir-a");
        Conn b(f.target(), "tempdir-b");
        ASSERT_EQ(a.rc, 0) << message(a.ca);
        ASSERT_EQ(b.rc, 0) << message(b.ca);
        ASSERT_EQ(tpe_sql_setconnection(a.name().c_str(), &a.ca), 0);
        ASSERT_EQ(tpe_set_statement_memory(1, &a.ca), 0) << message(a.ca);
        // A sort of 4 MB within 1 MB spills; its files stay open while the cursor does.
        ESQL_CURHDL cur = nullptr;
        ASSERT_EQ(a.prepare("SELECT id, v FROM t ORDER BY v DESC, id", cur), 0) << message(a.ca);
        PRO_SQLDA* da = a.describe(cur);
        std::vector<Bound> cols = a.bind(da, 10);
        ASSERT_EQ(tpe_sqlopen(a.tm, a.db, cur, nullptr, &a.ca), 0) << message(a.ca);
        ASSERT_EQ(tpe_sqlfetch(a.tm, a.db, cur, da, &a.ca), 0) << message(a.ca);
        const std::vector<std::string> sorts = openFileDirs("/etilqs_");
        EXPECT_FALSE(sorts.empty()) << "the sort did not spill";
        for (const std::string& d : sorts)
            EXPECT_EQ(d, c.expected);
        // The cursor's rest, kept once another connection committed, goes to the same place.
        ASSERT_EQ(b.exec("INSERT INTO t VALUES (0, 'b')"), 0) << message(b.ca);
        ASSERT_EQ(b.commit(), 0) << message(b.ca);
        ASSERT_EQ(tpe_sql_setconnection(a.name().c_str(), &a.ca), 0);
        EXPECT_EQ(a.query("SELECT count(*) FROM t WHERE id > 0"), (Rows{{"40000"}})) << message(a.ca);
        EXPECT_EQ(openFileDirs("/esql92-rows-"), std::vector<std::string>{c.expected});
        tpe_sqlclose(a.tm, a.db, cur, &a.ca);
        PRO_SQLDA_Deallocate(da);
    }
    std::filesystem::remove(usable);
    std::filesystem::remove(plainFile);
}

}  // namespace
