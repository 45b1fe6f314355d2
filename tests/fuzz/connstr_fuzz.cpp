// Connect strings, and a File DSN's contents as the driver reads them. The first byte
// picks the reading; the rest is the text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/objects/connconf.h"

namespace {

void ConnectString(std::string_view text) {
    for (const ConnStrPair& pair : ConnStrSplit(text)) {
        // The views lie inside the text.
        if (pair.key.data() < text.data() || pair.raw.data() + pair.raw.size() > text.data() + text.size())
            __builtin_trap();
        std::string value = ConnStrDecode(pair.raw);
        // A value written back reads as the same value.
        std::string back = "K=" + ConnStrValue(value);
        auto pairs = ConnStrSplit(back);
        if (pairs.size() != 1 || pairs[0].unterminated || ConnStrDecode(pairs[0].raw) != value)
            __builtin_trap();
    }
    ConnKeywordValues kw;
    std::string fault;
    ConnParseString(kw, text, &fault);
    for (int row = 0; row < KW_COUNT; ++row) {
        kw.truth(row);
        ConnDecimal(kw.text(row));
    }
    ConnMaskPassword(text);
}

// The File DSN's lines go through the driver's own ini reading and the cut of each value to
// its keyword's length (at whole UTF-8 characters for the Unicode library).
void FileDsn(std::string_view contents, int width) {
    // One file for the whole run, removed at exit.
    static const struct DsnFile {
        std::string path;
        DsnFile() {
            const char* base = std::getenv("TMPDIR");
            path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/varno-fuzz-" +
                   std::to_string(getpid()) + ".dsn";
        }
        ~DsnFile() { std::remove(path.c_str()); }
    } file;
    const std::string& path = file.path;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
    ConnKeywordValues kw;
    ConnReadKeywords(kw, ("FILEDSN=" + path).c_str(), width);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        ConnectString(text);
        break;
    case 1:
        FileDsn(text, 'W');
        break;
    default:
        FileDsn(text, 'A');
        break;
    }
    return 0;
}
