#include "platform/Log.hpp"

#include <mutex>

namespace velmora {

namespace {
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Log>& sinkSlot() {
    static std::shared_ptr<Log> sink;
    return sink;
}
}  // namespace

void Log::install(std::shared_ptr<Log> sink) {
    std::lock_guard lock(sinkMutex());
    sinkSlot() = std::move(sink);
}

std::shared_ptr<Log> Log::installed() {
    std::lock_guard lock(sinkMutex());
    return sinkSlot();
}

void logLine(std::string_view line, LogLevel level) {
    if (auto sink = Log::installed()) sink->write(level, line);
}

void logTagged(std::string_view tag, std::string_view message, LogLevel level) {
    std::string line;
    line.reserve(tag.size() + message.size() + 3);
    line += '[';
    line += tag;
    line += "] ";
    line += message;
    logLine(line, level);
}

}  // namespace velmora
