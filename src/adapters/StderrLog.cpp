/*
 * Writes the text and its newline under one mutex, so threads sharing this log cannot interleave
 * them.
 */
#include "adapters/StderrLog.hpp"

#include <cstdio>

namespace velmora {

void StderrLog::write(LogLevel, std::string_view line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace velmora
