#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velmora {

enum class LogLevel { Debug, Info, Error };

// Logging port. Each event is a single line of the form "[tag] message".
class Log {
  public:
    virtual ~Log() = default;
    virtual void write(LogLevel level, std::string_view line) = 0;

    // The process-wide sink that every part of the system logs to. Until one is installed, lines go
    // nowhere. Installing is thread-safe; tests install a capturing sink for their duration.
    static void install(std::shared_ptr<Log> sink);
    static std::shared_ptr<Log> installed();
};

// Writes one line to the installed sink.
void logLine(std::string_view line, LogLevel level = LogLevel::Info);
// Writes "[tag] message".
void logTagged(std::string_view tag, std::string_view message, LogLevel level = LogLevel::Info);
// Writes "[tag] message" when the line can be made and written, and drops it otherwise: for the
// paths that tell of a failure which may be memory running out, where making the line can fail too.
// `makeMessage` gives the message.
template <class MakeMessage>
void logTaggedIfPossible(std::string_view tag, MakeMessage&& makeMessage) noexcept {
    try {
        logTagged(tag, makeMessage());
    } catch (...) {
        // A line that cannot be made is not worth a second failure.
    }
}

}  // namespace velmora
