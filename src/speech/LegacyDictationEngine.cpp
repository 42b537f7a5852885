/*
 * Runs one dictation on an installed on-device model, feeding it microphone buffers unconverted.
 * start() picks a locale, opens a session and then the microphone; buffers go from the tap
 * straight to the session, while recognition events and microphone interruptions are posted to the
 * main executor and end in handle() or interrupted(). stop() only ends the audio, so late results
 * still build the transcript, whereas cancel() raises a flag that makes both handlers ignore what
 * is still queued. finished_ is set before onFinish_ is called, so an event queued behind the end
 * cannot report a second one.
 */
#include "speech/LegacyDictationEngine.hpp"

#include <utility>

#include "platform/Log.hpp"

namespace velmora {

namespace {
constexpr std::string_view kTag = "Dictation";
constexpr std::size_t kTapFrames = 1024;
}  // namespace

LegacyDictationEngine::LegacyDictationEngine(MainExecutor& main, SpeechRecognizer& recognizer,
                                             std::unique_ptr<Microphone> microphone,
                                             std::string currentLocale)
    : main_(main),
      recognizer_(recognizer),
      microphone_(std::move(microphone)),
      currentLocale_(std::move(currentLocale)) {}

LegacyDictationEngine::~LegacyDictationEngine() {
    if (microphone_) microphone_->stop();
    if (recognitionTask_) recognitionTask_->cancel();
}

// The user's locale is tried first, then en-US. A locale that is supported but has no installed
// model is passed over, since nothing is installed here.
std::optional<std::string> LegacyDictationEngine::makeOnDeviceRecognizer() {
    for (const std::string& candidate : {currentLocale_, std::string("en-US")}) {
        const auto locale = recognizer_.supportedLocale(candidate);
        if (locale && recognizer_.assetStatus(*locale) == SpeechAssetStatus::Installed) return locale;
    }
    return std::nullopt;
}

void LegacyDictationEngine::start(std::vector<std::string> vocabulary, CaptureStarted onCaptureStarted,
                                  Transcript onTranscript, Finish onFinish) {
    onTranscript_ = std::move(onTranscript);
    onFinish_ = std::move(onFinish);
    auto fail = [this](std::string message) {
        finished_ = true;
        if (onFinish_) onFinish_(DictationFinishReason::failed(std::move(message)));
    };

    const auto locale = makeOnDeviceRecognizer();
    if (!locale) {
        fail("On-device dictation isn't available for your language on this Mac.");
        return;
    }
    const AudioFormat microphoneFormat = microphone_ ? microphone_->inputFormat() : AudioFormat{};
    if (!microphoneFormat.isUsable()) {
        fail("No microphone input was found.");
        return;
    }

    SpeechSessionOptions options;
    options.locale = *locale;
    options.format = microphoneFormat;  // fed unchanged, without conversion
    options.contextualStrings = std::move(vocabulary);
    std::weak_ptr<LegacyDictationEngine> weak = weak_from_this();
    MainExecutor& main = main_;
    SpeechError error;
    std::shared_ptr<SpeechRecognitionSession> request = recognizer_.startSession(
        options,
        [weak, &main](const SpeechEvent& event) {
            // The event is copied into the posted task, and the locked pointer keeps the engine
            // alive through handle() even if the finish handler drops the last other reference.
            main.post([weak, event] {
                if (auto self = weak.lock()) self->handle(event);
            });
        },
        error);
    if (!request) {
        fail("Couldn't start dictation: " + error.description);
        return;
    }

    microphone_->stop();
    // The tap holds the session itself, not the engine, so a buffer that arrives while the engine
    // is going away still has a valid target.
    const auto micError = microphone_->start(
        kTapFrames, [request](const PcmBuffer& buffer) { request->append(buffer); },
        [weak, &main](const std::string& description) {
            main.post([weak, description] {
                if (auto self = weak.lock()) self->interrupted(description);
            });
        });
    if (micError) {
        // The session is already open but not yet in recognitionTask_, so it is cancelled here;
        // the destructor would not reach it.
        request->cancel();
        fail("Couldn't start the microphone: " + *micError);
        return;
    }
    // Stored before the callback, so that a stop() or cancel() made from inside it reaches the
    // session.
    recognitionTask_ = request;
    if (onCaptureStarted) onCaptureStarted();
}

void LegacyDictationEngine::handle(const SpeechEvent& event) {
    if (cancelled_ || finished_) return;
    switch (event.kind) {
        case SpeechEvent::Kind::Volatile:
            // Volatile text is shown but not stored, so the next event replaces it: with "Hello "
            // finalised, "wor" gives "Hello wor", and a following "world" gives "Hello world".
            if (onTranscript_) onTranscript_(finalText_ + event.text);
            return;
        case SpeechEvent::Kind::Final:
            finalText_ += event.text;
            if (onTranscript_) onTranscript_(finalText_);
            return;
        case SpeechEvent::Kind::Finished:
            // The final result: the capture device is released with it, not when the engine goes.
            stopCapture();
            finished_ = true;
            if (onTranscript_) onTranscript_(finalText_);
            if (onFinish_) onFinish_(DictationFinishReason::completed());
            return;
        case SpeechEvent::Kind::Failed:
            break;
    }
    stopCapture();
    finished_ = true;
    const SpeechError& error = event.error;
    DictationFinishReason reason;
    // Codes count only together with their domain: 216 under kAFAssistantErrorDomain ends as
    // completed, while 216 under another domain is logged and fails with its description.
    if (error.domain == "kLSRErrorDomain" && error.code == 201) {
        reason = DictationFinishReason::dictationDisabled();
    } else if (error.domain == "kAFAssistantErrorDomain" && (error.code == 216 || error.code == 209)) {
        reason = DictationFinishReason::completed();
    } else {
        logTagged(kTag,
                  "legacy recognition error: " + error.domain + " " + std::to_string(error.code) + " " +
                      error.description,
                  LogLevel::Error);
        reason = DictationFinishReason::failed("Dictation stopped: " + error.description);
    }
    if (onFinish_) onFinish_(reason);
}

void LegacyDictationEngine::interrupted(const std::string& description) {
    if (cancelled_ || finished_) return;
    stopCapture();
    finished_ = true;
    if (recognitionTask_) std::exchange(recognitionTask_, nullptr)->cancel();
    if (onFinish_) onFinish_(DictationFinishReason::failed("Dictation stopped: " + description));
}

void LegacyDictationEngine::stopCapture() {
    if (microphone_) microphone_->stop();
}

void LegacyDictationEngine::stop() {
    stopCapture();
    // The recogniser then delivers its final result.
    if (recognitionTask_) recognitionTask_->endAudio();
}

void LegacyDictationEngine::cancel() {
    cancelled_ = true;
    stopCapture();
    if (recognitionTask_) std::exchange(recognitionTask_, nullptr)->cancel();
}

}  // namespace velmora
