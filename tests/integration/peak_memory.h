// The most resident memory a piece of work added to the process: the kernel's peak (VmHWM)
// is reset before it runs (/proc/self/clear_refs) and read after, against the resident
// memory when it began. Tests in one process run one at a time, so the peak is the work's.
#pragma once

#include <cstddef>
#include <fstream>
#include <functional>
#include <string>

namespace itest {

// Kilobytes of a "Vm...:" line of /proc/self/status; -1 when it is missing.
inline long VmKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// Bytes the peak resident memory rose above the resident memory at the start while work
// ran; -1 when the kernel's peak cannot be reset.
inline long PeakGrowth(const std::function<void()>& work) {
    {
        std::ofstream clear("/proc/self/clear_refs");
        if (!(clear << "5" << std::flush))
            return -1;
    }
    const long start = VmKb("VmRSS");
    if (start < 0 || VmKb("VmHWM") > start + 1024)   // the reset did not take
        return -1;
    work();
    const long peak = VmKb("VmHWM");
    return peak < start ? 0 : (peak - start) * 1024;
}

}  // namespace itest
