// Escape translation of deeply nested escapes of each form ({fn ucase( ... )}, CONVERT,
// {oj ...} with the JOIN before or after the nested escape, left-nested chains of joins,
// bare braces, the long vendor form, ...): time and peak memory for growing depth, each size
// in a child process of its own so that its peak RSS is its own. Both should grow in step
// with the depth.
//   escape_bench                 every form at the default depths
//   escape_bench FORM [N ...]    one form at the given depths
// A size that takes longer than ESCAPE_BENCH_LIMIT seconds (default 60) is stopped there.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_pro9/oa_sqltext.h"

namespace {

struct Form {
    const char* name;
    const char* open;    // repeated n times
    const char* inner;   // once, in the middle
    const char* close;   // repeated n times
};

const Form kForms[] = {
    {"fn", "{fn ucase(", "'x'", ")}"},
    {"convert", "{fn convert(", "x", ", SQL_CHAR)}"},
    {"convnum", "{fn convert(", "x", ", SQL_GUID)}"},
    {"oj", "{oj ", "a LEFT OUTER JOIN b ON a.k = b.k", "}"},
    // Left-nested joins, as report writers chain them: each level's table is the join before.
    {"ojchain", "{oj ", "a", " LEFT OUTER JOIN b ON a.k = b.k}"},
    {"ojrchain", "{oj ", "a", " RIGHT OUTER JOIN b ON a.k = b.k}"},
    {"ojparen", "{oj (", "a LEFT OUTER JOIN b ON x", ") LEFT OUTER JOIN b ON a.k = b.k}"},
    {"ojright", "{oj a RIGHT OUTER JOIN b ON a.k = ", "b.k", "}"},
    // A RIGHT OUTER JOIN whose ON clause holds a function escape around the next join.
    {"ojrightfn", "{oj a RIGHT OUTER JOIN b ON a.k = {fn ucase(", "b.k", ")}}"},
    // The JOIN after a nested escape.
    {"ojafter", "{oj {fn ucase(", "a", ")} RIGHT OUTER JOIN b ON a.k = b.k}"},
    {"ojleft", "{oj {fn ucase(", "a", ")} LEFT OUTER JOIN b ON a.k = b.k}"},
    {"brace", "{", "x", "}"},
    {"long", "--(*vendor(Microsoft),product(ODBC) fn ucase(", "x", ")*)--"},
    {"longbare", "--(*vendor(Microsoft),product(ODBC) ", "x", " *)--"},
    {"date", "{d ", "'2012-03-04'", "}"},
    {"ts", "{ts ", "'2012-03-04 05:06:07.5'", "}"},
    {"call", "{call p(", "?", ")}"},
    {"space", "{fn space(", "1", ")}"},
    {"unknownfn", "{fn nosuch(", "x", ")}"},
    {"escape", "{escape ", "'x'", "}"},
    {"mixed", "{fn ucase({oj --(*vendor(Microsoft),product(ODBC) {", "{d '2012-03-04'}", "} *)--})}"},
};

std::string Nested(const Form& f, long n) {
    std::string in = "SELECT ";
    in.reserve(static_cast<size_t>(n) * (std::strlen(f.open) + std::strlen(f.close)) + 64);
    for (long k = 0; k < n; ++k)
        in += f.open;
    in += f.inner;
    for (long k = 0; k < n; ++k)
        in += f.close;
    return in + " FROM t";
}

// Translates once in a child; prints n, milliseconds and the child's peak RSS.
void Measure(const Form& f, long n, unsigned limit) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(limit);
        const std::string in = Nested(f, n);
        OA_SQLTEXT rec;
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = ut_SqlTextTranslate(nullptr, &rec, in.c_str());
        const auto t1 = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        std::printf("%-9s %8ld deep: %10.1f ms  (rc %d, %zu bytes out)", f.name, n, ms, rc,
                    rec.translated != nullptr ? std::strlen(rec.translated) : size_t{0});
        std::fflush(stdout);
        _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        std::printf("%-9s %8ld deep: over %u s, stopped", f.name, n, limit);
    else if (!WIFEXITED(status))
        std::printf("%-9s %8ld deep: died (status %d)", f.name, n, status);
    std::printf("  peak RSS %8ld KiB\n", usage.ru_maxrss);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::strtol(argv[i], nullptr, 10));
    if (sizes.empty())
        sizes = {1000L, 4000L, 400000L};
    const char* limitText = std::getenv("ESCAPE_BENCH_LIMIT");
    const unsigned limit = limitText != nullptr ? static_cast<unsigned>(std::atoi(limitText)) : 60u;
    for (const Form& f : kForms)
        if (argc < 2 || std::strcmp(argv[1], f.name) == 0)
            for (long n : sizes)
                Measure(f, n, limit);
    return 0;
}
