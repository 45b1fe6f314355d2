// The dataset cache's files as read back: a data file of row records and an index file of
// their offsets, both taken from the input, read into a buffer. The files are the
// driver's own, but a read must refuse what it did not write (a short file, a length past
// its element, an offset past the end) rather than trust it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scrs/dsc_cache.h"
#include "util/dataset.h"

namespace {

// Both files are anonymous and made once: each input rewrites and truncates them.
FILE* Refill(FILE* f, const uint8_t* bytes, size_t n) {
    std::rewind(f);
    if (ftruncate(fileno(f), 0) != 0 || std::fwrite(bytes, 1, n, f) != n || std::fflush(f) != 0)
        return nullptr;
    std::rewind(f);
    return f;
}

// The bytes the read allocates before it reads a row: the rows asked for times the
// widths the header declares. A header claiming more rows than the files can hold (a
// 4-byte indicator a column, an index entry a row) is refused before any allocation;
// within that, rows of NULLs in columns declared wide are a sound file whose read
// allocates their arrays whole, so such inputs are left out of a run's memory limit.
uint64_t Allocation(const uint8_t* data, size_t size, size_t indexLen, int32_t start, int32_t count) {
    uint32_t head[2];
    if (size < sizeof head)
        return 0;
    std::memcpy(head, data, sizeof head);
    const auto stored = static_cast<int32_t>(head[1]);
    if (head[0] == 0 || head[0] > UINT16_MAX || stored <= start)
        return 0;
    const uint64_t descEnd = 8 + 8 * static_cast<uint64_t>(head[0]);
    const uint64_t holds = size > descEnd ? (size - descEnd) / (4 * static_cast<uint64_t>(head[0])) : 0;
    if (static_cast<uint64_t>(stored) > holds || static_cast<uint64_t>(stored) > indexLen / 8)
        return 0;
    uint64_t rows = static_cast<uint64_t>(stored - start);
    if (count > 0 && static_cast<uint64_t>(count) < rows)
        rows = static_cast<uint64_t>(count);
    uint64_t width = 0;
    for (size_t c = 0; c < head[0] && 8 + 8 * c + 8 <= size; ++c) {
        uint32_t w;
        std::memcpy(&w, data + 8 + 8 * c + 4, 4);
        width += w + 2;  // the element and its indicator
    }
    return rows * width;
}

}  // namespace

// Input: u8 start, u8 count, u16 index length, the index file's bytes, the data file's.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* dataFile = std::tmpfile();
    static FILE* indexFile = std::tmpfile();
    if (size < 4 || dataFile == nullptr || indexFile == nullptr)
        return 0;
    const int32_t start = data[0] % 8;
    const int32_t count = static_cast<int8_t>(data[1]) % 8;
    size_t indexLen = static_cast<size_t>(data[2]) | static_cast<size_t>(data[3]) << 8;
    data += 4;
    size -= 4;
    if (indexLen > size)
        indexLen = size;
    if (Allocation(data + indexLen, size - indexLen, indexLen, start, count) > (64u << 20))
        return 0;
    if (Refill(indexFile, data, indexLen) == nullptr || Refill(dataFile, data + indexLen, size - indexLen) == nullptr)
        return 0;
    DatasetPtr rows(static_cast<DATASET*>(std::calloc(1, sizeof(DATASET))));
    if (DSCF_Transfer(1, dataFile, indexFile, rows.get(), start, count, nullptr) == 1) {
        // Writing the rows out walks every value at the length the read gave it: a read
        // that claimed more than it holds shows here.
        static FILE* outData = std::tmpfile();
        static FILE* outIndex = std::tmpfile();
        if (outData != nullptr && outIndex != nullptr && Refill(outData, data, 0) != nullptr &&
            Refill(outIndex, data, 0) != nullptr && rows->rowsUsed > 0 &&
            DSCF_Transfer(0, outData, outIndex, rows.get(), 0, 0, nullptr) != 1)
            __builtin_trap();  // what was read can be written
    }
    return 0;
}
