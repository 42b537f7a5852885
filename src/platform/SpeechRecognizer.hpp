#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioBuffer.hpp"

namespace velmora {

// A recogniser's failure: the platform's error domain and code, and a description for people.
struct SpeechError {
    std::string domain;
    long code = 0;
    std::string description;
};

// Whether the on-device speech model of a locale can be used.
enum class SpeechAssetStatus { Unsupported, Supported, Installed };

// One report of a running recognition. Speech is recognised in segments: a `Volatile` result is the
// current segment's text so far and is replaced by the next result; a `Final` result is a finished
// segment's text. Texts of later segments start with a blank, so that joining them as delivered
// gives the running text. `Finished` ends the results after the end of the audio; `Failed` ends
// them with an error.
struct SpeechEvent {
    enum class Kind { Volatile, Final, Finished, Failed };
    Kind kind = Kind::Volatile;
    std::string text;
    SpeechError error;  // for Failed
};

// What a recognition is asked to do.
struct SpeechSessionOptions {
    std::string locale;                          // a locale that supportedLocale() gave
    AudioFormat format;                          // the format of the appended audio
    std::vector<std::string> contextualStrings;  // words and names that recognition should favour
};

// One running recognition, fed with audio.
class SpeechRecognitionSession {
  public:
    virtual ~SpeechRecognitionSession() = default;
    // Adds audio in the session's format; callable from any thread (the capture thread).
    virtual void append(const PcmBuffer& buffer) = 0;
    // No more audio: the last results follow, then Finished.
    virtual void endAudio() = 0;
    // Ends at once; no event is reported once it returns.
    virtual void cancel() = 0;
};

// The on-device speech recogniser.
class SpeechRecognizer {
  public:
    // Called on the recogniser's own thread, one event at a time.
    using EventHandler = std::function<void(const SpeechEvent&)>;
    using InstallCompletion = std::function<void(std::optional<SpeechError>)>;

    virtual ~SpeechRecognizer() = default;

    // The supported locale equivalent to `locale` ("en-US", "en_US.UTF-8" ...), or none.
    virtual std::optional<std::string> supportedLocale(const std::string& locale) = 0;
    virtual SpeechAssetStatus assetStatus(const std::string& locale) = 0;
    // Installs the speech model of a supported locale; `done` is called once, on any thread, possibly
    // before this returns, with the failure if any.
    virtual void installAssets(const std::string& locale, InstallCompletion done) = 0;
    // The audio format the model wants; not usable when it reports none.
    virtual AudioFormat bestAudioFormat() = 0;
    // Starts a recognition; none (with `error` set) when it cannot start.
    virtual std::unique_ptr<SpeechRecognitionSession> startSession(const SpeechSessionOptions& options,
                                                                   EventHandler onEvent,
                                                                   SpeechError& error) = 0;
};

}  // namespace velmora
