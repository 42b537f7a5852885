#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmora {

// How a dictation ended.
struct DictationFinishReason {
    enum class Kind {
        Failed,             // ended with a problem; `message` is shown to the user
        Completed,          // a normal end: after stop(), or the engine ended by itself without an error
        DictationDisabled,  // the system's own Dictation is switched off (recogniser engine only)
    };
    Kind kind = Kind::Completed;
    std::string message;

    static DictationFinishReason completed() { return {Kind::Completed, {}}; }
    static DictationFinishReason dictationDisabled() { return {Kind::DictationDisabled, {}}; }
    static DictationFinishReason failed(std::string message) { return {Kind::Failed, std::move(message)}; }
    bool operator==(const DictationFinishReason&) const = default;
};

// Dictation engine port: mic in, cumulative transcript out. Single-use (one dictation per
// instance). Everything, callbacks included, happens on the main thread, and callbacks may fire
// before start() returns. Each transcript callback carries the full text so far; onFinish fires at
// most once.
class DictationEngine {
  public:
    using CaptureStarted = std::function<void()>;
    using Transcript = std::function<void(const std::string&)>;
    using Finish = std::function<void(const DictationFinishReason&)>;

    virtual ~DictationEngine() = default;

    // Never blocks: everything after this call comes through the three callbacks.
    virtual void start(std::vector<std::string> vocabulary, CaptureStarted onCaptureStarted,
                       Transcript onTranscript, Finish onFinish) = 0;
    // Closes the microphone; the last transcript and then onFinish still follow.
    virtual void stop() = 0;
    // Drops the dictation on the spot; any late callback is not the caller's concern.
    virtual void cancel() = 0;
};

}  // namespace velmora
