#pragma once

// The process's resident size and its peak, from /proc/self/status, and a fresh start of the
// peak: what a step of the client holds at most, beside what it held before.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace qv::bench {

// A value of /proc/self/status in bytes ("VmHWM:", "VmRSS:"); -1 when it is not there.
inline long long statusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(key)) * 1024;
    }
    return -1;
}

// Starts the peak resident size anew from the size now (writing 5 resets it); answers that size.
inline long long restartPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusBytes("VmRSS:");
}

// Writes `size` bytes of message-like text to `path` in pieces of 1 MiB, so that the file's bytes
// are never held in this process whole.
inline void writeInPieces(const std::string& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::string piece(1 << 20, 'm');
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<char>(i % 77 == 76 ? '\n' : 'A' + i % 58);
    for (std::size_t written = 0; written < size; written += piece.size())
        out.write(piece.data(),
                  static_cast<std::streamsize>(std::min(piece.size(), size - written)));
}

}  // namespace qv::bench
