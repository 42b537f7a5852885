#include "speech/DictationController.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "base/ScopeExit.hpp"
#include "base/ThreadStart.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {
constexpr std::string_view kTag = "Dictation";
}

std::string DictationController::url(SettingsPane pane) {
    switch (pane) {
        case SettingsPane::Microphone:
            return "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
        case SettingsPane::SpeechRecognition:
            return "x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition";
        case SettingsPane::KeyboardDictation:
            return "x-apple.systempreferences:com.apple.preference.keyboard";
    }
    return {};
}

DictationController::DictationController(Environment environment,
                                         std::shared_ptr<SpeechVocabularyProvider> vocabulary)
    : env_(std::move(environment)),
      vocabulary_(std::move(vocabulary)),
      self_(std::make_shared<DictationController*>(this)) {
    // The caches start filling at once, so that the first dictation already has the names.
    if (vocabulary_) vocabulary_->refresh();
    // The controller neither waits for the warm-up nor reads its outcome.
    // A warm-up that fails (memory ran out, say) leaves the caches cold; the first dictation fills them.
    if (env_.speechAnalyzerAvailable && env_.warmUpAssets)
        runContained("Dictation", "warming up the speech model did not start", [&] {
            warmUp_ = startThread([warmUp = env_.warmUpAssets] {
                runContained("Dictation", "warming up the speech model failed", warmUp);
            });
        });
}

DictationController::~DictationController() {
    ++generation_;
    if (engine_) std::exchange(engine_, nullptr)->cancel();
    self_.reset();
    if (warmUp_.joinable()) warmUp_.join();
}

Subscription DictationController::observe(std::function<void()> observer) {
    const std::uint64_t id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    std::weak_ptr<DictationController*> weak = self_;
    return Subscription([weak, id] {
        if (auto self = weak.lock()) (*self)->observers_.erase(id);
    });
}

void DictationController::notify() {
    // An observer may unsubscribe while it is told. Every observer hears of the change, each on its
    // own: a telling that fails (memory ran out) is made once more, and costs the others nothing, so
    // no view stays drawn on a state the controller has left.
    std::vector<std::function<void()>> observers;
    const auto collect = [&] {
        observers.clear();
        for (const auto& entry : observers_) observers.push_back(entry.second);
    };
    if (!runContained("Dictation", "telling of a change failed", collect) &&
        !runContained("Dictation", "telling of a change failed", collect))
        return;
    for (const auto& observer : observers)
        if (!runContained("Dictation", "telling of a change failed", observer))
            runContained("Dictation", "telling of a change failed", observer);
}

void DictationController::setStatus(Status status) {
    if (status_ == status) return;
    status_ = status;
    notify();
}

void DictationController::setLastErrorMessage(std::string message) {
    if (lastErrorMessage_ == message) return;
    lastErrorMessage_ = std::move(message);
    notify();
}

void DictationController::toggle(TranscriptHandler onTranscript) {
    switch (status_.kind) {
        case Status::Kind::Starting:
        case Status::Kind::Recording:
            stop();
            return;
        case Status::Kind::Idle:
            begin(std::move(onTranscript));
            return;
        case Status::Kind::Blocked:
            // No dictation starts on this click; the next one reads the permissions again.
            env_.workspace.openURL(url(status_.pane));
            setStatus(Status::idle());
            return;
    }
}

void DictationController::begin(TranscriptHandler onTranscript) {
    const std::int64_t number = ++generation_;
    // Telling the button of "starting" can fail for memory too: the start that failed then ends here.
    runStartStep(number, [&] {
        setStatus(Status::starting());
        if (vocabulary_) vocabulary_->refresh();
        std::weak_ptr<DictationController*> weak = self_;
        env_.main.post([weak, number, onTranscript = std::move(onTranscript)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            (*self)->runStartStep(number, [&] {
                (*self)->ensurePermission(
                    MediaAuthorizationKind::Microphone,
                    [weak, number, onTranscript = std::move(onTranscript)](bool granted) mutable {
                        auto self = weak.lock();
                        if (!self) return;
                        DictationController& c = **self;
                        if (!granted) {
                            if (c.generation_ == number)
                                c.setStatus(Status::blocked(SettingsPane::Microphone));
                            return;
                        }
                        c.runStartStep(number,
                                       [&] { c.continueAfterMicrophone(number, std::move(onTranscript)); });
                    });
            });
        });
    });
}

void DictationController::continueAfterMicrophone(std::int64_t number, TranscriptHandler onTranscript) {
    if (env_.speechAnalyzerAvailable) {
        // The analyzer never needs the speech-recognition permission, so it is never asked for.
        startEngine(number, EngineKind::Analyzer, std::move(onTranscript));
        return;
    }
    std::weak_ptr<DictationController*> weak = self_;
    ensurePermission(MediaAuthorizationKind::SpeechRecognition,
                     [weak, number, onTranscript = std::move(onTranscript)](bool granted) mutable {
                         auto self = weak.lock();
                         if (!self) return;
                         DictationController& c = **self;
                         if (!granted) {
                             if (c.generation_ == number)
                                 c.setStatus(Status::blocked(SettingsPane::SpeechRecognition));
                             return;
                         }
                         c.runStartStep(number, [&] {
                             c.startEngine(number, EngineKind::Recognizer, std::move(onTranscript));
                         });
                     });
}

void DictationController::startEngine(std::int64_t number, EngineKind kind, TranscriptHandler onTranscript) {
    // A stop or a newer dictation while the permissions were read: make no engine.
    if (generation_ != number || status_.kind != Status::Kind::Starting) return;
    std::shared_ptr<DictationEngine> engine = env_.makeEngine ? env_.makeEngine(kind) : nullptr;
    if (!engine) {
        // Without an engine the dictation cannot start; the button must not stay in "starting".
        setStatus(Status::idle());
        return;
    }
    engine_ = engine;
    std::weak_ptr<DictationController*> weak = self_;
    auto current = [weak, number]() -> DictationController* {
        auto self = weak.lock();
        if (!self || (*self)->generation_ != number) return nullptr;
        return *self;
    };
    engine->start(
        vocabulary_ ? vocabulary_->snapshot() : std::vector<std::string>{},
        [current] {
            if (DictationController* c = current()) {
                c->setLastErrorMessage({});
                c->setStatus(Status::recording());
            }
        },
        [current, onTranscript = std::move(onTranscript)](const std::string& text) {
            if (current() && onTranscript) onTranscript(text);
        },
        [current, number](const DictationFinishReason& reason) {
            if (DictationController* c = current()) c->finish(number, reason);
        });
}

void DictationController::finish(std::int64_t /*number*/, const DictationFinishReason& reason) {
    engine_.reset();
    switch (reason.kind) {
        case DictationFinishReason::Kind::Completed:
            setStatus(Status::idle());
            break;
        case DictationFinishReason::Kind::DictationDisabled:
            logTagged(kTag, "blocked: system Dictation is disabled (legacy engine)");
            setStatus(Status::blocked(SettingsPane::KeyboardDictation));
            break;
        case DictationFinishReason::Kind::Failed:
            logTagged(kTag, "failed: " + reason.message, LogLevel::Error);
            setLastErrorMessage(reason.message);
            setStatus(Status::idle());
            break;
    }
}

template <class Step>
void DictationController::runStartStep(std::int64_t number, Step&& step) {
    runOrFail(kTag, "starting the dictation failed", std::forward<Step>(step),
              [this, number](std::exception_ptr error) { failStart(number, error); });
}

void DictationController::failStart(std::int64_t number, std::exception_ptr error) {
    // A dictation abandoned meanwhile was ended by its stop or cancel.
    if (generation_ != number) return;
    // Whatever a half-started engine still reports is ignored, as after a cancel.
    ++generation_;
    if (auto engine = std::exchange(engine_, nullptr))
        runContained(kTag, "cancelling the engine failed", [&] { engine->cancel(); });
    // The button never stays on "starting", even when telling of the failure fails too.
    ScopeExit idle([this] {
        if (status_.isActive())
            runContained(kTag, "ending the dictation failed", [this] { setStatus(Status::idle()); });
    });
    // Ends as an engine that fails inside its start: idle, with the failure's text for the user.
    finish(number, DictationFinishReason::failed(describeFailure(error)));
}

void DictationController::stop() {
    if (engine_) {
        // The engine stays: its final transcript and finish still arrive under this dictation.
        engine_->stop();
    } else {
        // Still reading permissions: the pending step makes no engine.
        ++generation_;
    }
    if (status_.isActive()) setStatus(Status::idle());
}

void DictationController::cancel() {
    ++generation_;
    if (engine_) std::exchange(engine_, nullptr)->cancel();
    if (status_.isActive()) setStatus(Status::idle());
}

void DictationController::ensurePermission(MediaAuthorizationKind kind, std::function<void(bool)> then) {
    switch (env_.authorization.status(kind)) {
        case MediaAuthorizationStatus::Authorized:
            then(true);
            return;
        case MediaAuthorizationStatus::Denied:
        case MediaAuthorizationStatus::Restricted:
            then(false);
            return;
        case MediaAuthorizationStatus::NotDetermined:
            break;
    }
    // The user's answer to the system's prompt may come on any thread: continue on the main thread.
    std::weak_ptr<DictationController*> weak = self_;
    MainExecutor& main = env_.main;
    env_.authorization.requestAccess(kind, [weak, &main, then = std::move(then)](bool granted) {
        main.post([weak, then, granted] {
            if (weak.lock()) then(granted);
        });
    });
}

}  // namespace velmora
