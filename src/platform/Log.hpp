#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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
void logTaggedIfPossible(std::string_view tag, MakeMessage&& makeMessage,
                         LogLevel level = LogLevel::Info) noexcept {
    try {
        logTagged(tag, makeMessage(), level);
    } catch (...) {
        // A line that cannot be made is not worth a second failure.
    }
}
// Runs `work` so that nothing it throws goes any further: for the bodies of the application's own
// threads and jobs, and for steps whose failure must not fail what they serve. An error that leaves
// it is told to `write` as "<failed>: <the error's description>" (only "<failed>" for an error that
// has none) when the message can be made and written, and dropped otherwise. True when `work`
// returned.
template <class Work, class Write>
bool runContainedTelling(std::string_view failed, Work&& work, Write&& write) noexcept {
    auto tell = [&](const char* description) noexcept {
        try {
            std::string message(failed);
            if (description) {
                message += ": ";
                message += description;
            }
            write(message);
        } catch (...) {
            // A line that cannot be made is not worth a second failure.
        }
    };
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        tell(e.what());
    } catch (...) {
        tell(nullptr);
    }
    return false;
}
// runContainedTelling with the failure logged as "[tag] <failed>: <the error's description>".
template <class Work>
bool runContained(std::string_view tag, std::string_view failed, Work&& work,
                  LogLevel level = LogLevel::Error) noexcept {
    return runContainedTelling(failed, std::forward<Work>(work),
                               [&](const std::string& message) { logTagged(tag, message, level); });
}

// Runs `work` as runContained does and gives what it returned, or `fallback` when it threw: for the
// calls the window's views make for a value (a text, a flag, a row), which must never throw into
// the toolkit.
template <class T, class Work>
T answerContained(std::string_view tag, std::string_view failed, T fallback, Work&& work,
                  LogLevel level = LogLevel::Error) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>,
                  "the answer is handed back without allocating");
    T answer = std::move(fallback);
    runContained(
        tag, failed, [&] { answer = work(); }, level);
    return answer;
}

// Sets `field` to `value` and runs `tell` (the change's signal) as runContained does; when telling
// throws, `field` takes its old value back and is told once more: for the setters the window's views
// write, whose listeners end on the value kept. True when the change was told.
template <class T, class Tell>
bool setContained(std::string_view tag, std::string_view failed, T& field, T value, Tell&& tell,
                  LogLevel level = LogLevel::Error) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>,
                  "the old value comes back without allocating");
    T before = std::exchange(field, std::move(value));
    if (runContained(tag, failed, tell, level)) return true;
    field = std::move(before);
    runContained(tag, failed, tell, level);
    return false;
}

// The text a user is shown for an error that ended a job: "Velmora ran out of memory." when memory
// ran out, the error's own description, or "Velmora hit an internal error." for an error that has
// none. Making the text can itself fail for memory (it throws then).
std::string describeFailure(std::exception_ptr error);

// Runs `job`, and when it throws logs the error as runContained does and then runs
// `onFailure(error)` (contained as well): for a job whose outcome somebody waits for, so a throw
// ends it through the same failure path as a failed result. True when `job` returned.
template <class Job, class OnFailure>
bool runOrFail(std::string_view tag, std::string_view failed, Job&& job, OnFailure&& onFailure,
               LogLevel level = LogLevel::Error) noexcept {
    std::exception_ptr error;
    if (runContained(
            tag, failed,
            [&] {
                try {
                    job();
                } catch (...) {
                    error = std::current_exception();
                    throw;
                }
            },
            level))
        return true;
    runContained(
        tag, "ending the failed work failed", [&] { onFailure(error); }, level);
    return false;
}

}  // namespace velmora
