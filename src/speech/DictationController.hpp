#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "platform/MainExecutor.hpp"
#include "platform/MediaAuthorization.hpp"
#include "platform/Subscription.hpp"
#include "platform/Workspace.hpp"
#include "speech/DictationEngine.hpp"
#include "speech/SpeechVocabularyProvider.hpp"

namespace velmora {

// Backs the mic button. Holds the dictation state the UI binds to, requests mic and speech
// permissions, chooses between the two engines, starts the chosen one with the current vocabulary
// and forwards transcripts to the button's handler. Main-thread only; observers are notified there
// on real changes of `status` or `lastErrorMessage`.
class DictationController {
  public:
    // A system setting that the user must change before dictation can run.
    enum class SettingsPane { Microphone, SpeechRecognition, KeyboardDictation };
    // The System Settings deep link of a pane.
    static std::string url(SettingsPane pane);

    // What the microphone button shows.
    struct Status {
        enum class Kind { Blocked, Idle, Starting, Recording };
        Kind kind = Kind::Idle;
        SettingsPane pane = SettingsPane::Microphone;  // for Blocked

        static Status idle() { return {Kind::Idle, {}}; }
        static Status starting() { return {Kind::Starting, {}}; }
        static Status recording() { return {Kind::Recording, {}}; }
        static Status blocked(SettingsPane pane) { return {Kind::Blocked, pane}; }
        bool isActive() const { return kind == Kind::Starting || kind == Kind::Recording; }
        bool operator==(const Status& o) const {
            return kind == o.kind && (kind != Kind::Blocked || pane == o.pane);
        }
    };

    // The two engines: the speech analyzer (newer systems) and the recogniser (earlier ones).
    enum class EngineKind { Analyzer, Recognizer };

    // What the controller works with; `makeEngine` makes a fresh engine (with its own microphone)
    // for each dictation. `warmUpAssets`, when given, runs once off the main thread at construction
    // on systems with the speech analyzer, so that its model is ready before the first dictation.
    struct Environment {
        MainExecutor& main;
        Workspace& workspace;
        MediaAuthorization& authorization;
        bool speechAnalyzerAvailable = false;
        std::function<std::shared_ptr<DictationEngine>(EngineKind)> makeEngine;
        std::function<void()> warmUpAssets;
    };

    using TranscriptHandler = std::function<void(const std::string&)>;

    DictationController(Environment environment, std::shared_ptr<SpeechVocabularyProvider> vocabulary);
    // Abandons a running dictation (as cancel()) and waits for the warm-up.
    ~DictationController();
    DictationController(const DictationController&) = delete;
    DictationController& operator=(const DictationController&) = delete;

    // The microphone button's action: stops a dictation that is starting or recording, starts one
    // when idle, opens the settings pane when blocked.
    void toggle(TranscriptHandler onTranscript);
    // Ends capture; the final transcript still arrives.
    void stop();
    // Abandons the dictation; nothing of it arrives afterwards.
    void cancel();

    Status status() const { return status_; }
    // Error text from the most recent failed dictation, or "".
    const std::string& lastErrorMessage() const { return lastErrorMessage_; }
    // Told after `status` or `lastErrorMessage` changed.
    Subscription observe(std::function<void()> observer);

  private:
    void begin(TranscriptHandler onTranscript);
    void continueAfterMicrophone(std::int64_t number, TranscriptHandler onTranscript);
    void startEngine(std::int64_t number, EngineKind kind, TranscriptHandler onTranscript);
    void finish(std::int64_t number, const DictationFinishReason& reason);
    // Runs one step of starting dictation `number`; a throw ends it as failed (failStart).
    template <class Step>
    void runStartStep(std::int64_t number, Step&& step);
    void failStart(std::int64_t number, std::exception_ptr error);
    // Asks for a permission when it is not yet known; `then` runs on the main thread with the answer.
    void ensurePermission(MediaAuthorizationKind kind, std::function<void(bool)> then);
    void setStatus(Status status);
    void setLastErrorMessage(std::string message);
    void notify();

    Environment env_;
    Status status_ = Status::idle();
    std::string lastErrorMessage_;
    std::shared_ptr<DictationEngine> engine_;
    std::int64_t generation_ = 0;
    std::shared_ptr<SpeechVocabularyProvider> vocabulary_;

    std::map<std::uint64_t, std::function<void()>> observers_;
    std::uint64_t nextObserver_ = 0;
    // Callbacks that may outlive the controller hold this weakly.
    std::shared_ptr<DictationController*> self_;
    std::thread warmUp_;
};

}  // namespace velmora
