/*
 * Keeps the one process-wide log sink behind a mutex and hands finished lines to it. logTagged
 * builds its line and passes it to logLine, which fetches the sink through installed() and writes
 * after the lock is released.
 */
#include "platform/Log.hpp"

#include <mutex>
#include <new>
#include <stdexcept>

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
    // The local shared_ptr keeps the sink alive until write returns, even if another thread
    // installs a new one meanwhile.
    if (auto sink = Log::installed()) sink->write(level, line);
}

void logTagged(std::string_view tag, std::string_view message, LogLevel level) {
    std::string line;
    // The 3 covers "[", "]" and the blank.
    line.reserve(tag.size() + message.size() + 3);
    line += '[';
    line += tag;
    line += "] ";
    line += message;
    logLine(line, level);
}

std::string describeFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "Velmora ran out of memory.";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Velmora hit an internal error.";
    }
}

}  // namespace velmora
