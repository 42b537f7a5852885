/*
 * Turns microphone audio into a running transcript. start posts the preparation to the main
 * executor; makeTranscriber settles the locale and installs the model if needed, then prepared
 * opens the microphone and the recognition session, joined by a DictationAudioStream. Session
 * events and microphone failures are posted back to the main executor, where handle and
 * interrupted update the text or end the run. The flags stopRequested_, cancelled_ and finished_
 * decide which late callbacks still count. The engine must be owned by a shared_ptr, since its
 * callbacks reach it through weak_from_this.
 */
#include "speech/AnalyzerDictationEngine.hpp"

#include <cmath>
#include <future>
#include <utility>

#include "platform/Log.hpp"
#include "speech/DictationBufferConverter.hpp"

namespace velmora {

namespace {

constexpr std::string_view kTag = "Dictation";
// Frames asked for per microphone buffer; at 48000 Hz, 1024 frames are about 21 ms of audio.
constexpr std::size_t kTapFrames = 1024;

// Falls back to US English when the current locale has no support, and gives nothing only when
// that is unsupported too.
std::optional<std::string> supportedLocaleFor(SpeechRecognizer& recognizer, const std::string& current) {
    if (auto locale = recognizer.supportedLocale(current)) return locale;
    return recognizer.supportedLocale("en_US");
}

}  // namespace

AnalyzerDictationEngine::AnalyzerDictationEngine(MainExecutor& main, SpeechRecognizer& recognizer,
                                                 std::unique_ptr<Microphone> microphone,
                                                 std::string currentLocale)
    : main_(main),
      recognizer_(recognizer),
      microphone_(std::move(microphone)),
      currentLocale_(std::move(currentLocale)) {}

// Ends capture and recognition without calling onFinish_.
AnalyzerDictationEngine::~AnalyzerDictationEngine() {
    if (microphone_) microphone_->stop();
    if (analyzer_) analyzer_->cancel();
}

void AnalyzerDictationEngine::warmUpAssets(SpeechRecognizer& recognizer, const std::string& currentLocale) {
    const auto locale = supportedLocaleFor(recognizer, currentLocale);
    if (!locale || recognizer.assetStatus(*locale) == SpeechAssetStatus::Installed) return;
    // The same model download a dictation would make, logged the same way.
    logTagged(kTag, "downloading on-device speech model for " + *locale);
    // Blocks the calling thread until the installer answers. The promise is shared with the
    // callback so that it stays alive until set_value has returned, even if this function has
    // already moved on.
    auto answer = std::make_shared<std::promise<std::optional<SpeechError>>>();
    auto future = answer->get_future();
    recognizer.installAssets(*locale,
                             [answer](std::optional<SpeechError> error) { answer->set_value(error); });
    if (auto error = future.get())
        logTagged(kTag, "asset warm-up failed: " + error->description, LogLevel::Error);
    else
        logTagged(kTag, "speech model installed");
}

// Hands done one of three outcomes: a locale ready for use, an error from the download, or neither
// when no locale is supported. With no download needed, done runs before this returns; otherwise
// it runs later on the main executor.
void AnalyzerDictationEngine::makeTranscriber(std::function<void(Transcriber)> done) {
    const auto locale = supportedLocaleFor(recognizer_, currentLocale_);
    if (!locale) {
        done({});
        return;
    }
    if (recognizer_.assetStatus(*locale) == SpeechAssetStatus::Installed) {
        done({locale, std::nullopt});
        return;
    }
    logTagged(kTag, "downloading on-device speech model for " + *locale);
    std::weak_ptr<AnalyzerDictationEngine> weak = weak_from_this();
    // Captured by reference on its own so that the callback can post without touching an engine
    // that may be gone; the executor must outlive the download.
    MainExecutor& main = main_;
    recognizer_.installAssets(*locale, [weak, &main, locale, done](std::optional<SpeechError> error) {
        main.post([weak, locale, done, error] {
            if (!weak.lock()) return;
            if (error) {
                done({std::nullopt, error});
                return;
            }
            logTagged(kTag, "speech model installed");
            done({locale, std::nullopt});
        });
    });
}

void AnalyzerDictationEngine::start(std::vector<std::string> vocabulary, CaptureStarted onCaptureStarted,
                                    Transcript onTranscript, Finish onFinish) {
    vocabulary_ = std::move(vocabulary);
    onCaptureStarted_ = std::move(onCaptureStarted);
    onTranscript_ = std::move(onTranscript);
    onFinish_ = std::move(onFinish);
    std::weak_ptr<AnalyzerDictationEngine> weak = weak_from_this();
    main_.post([weak] {
        auto self = weak.lock();
        // Catches a cancel() made between start() and this turn of the executor, before any
        // download begins.
        if (!self || self->cancelled_) return;
        self->makeTranscriber([weak](Transcriber transcriber) {
            if (auto self = weak.lock()) self->prepared(transcriber);
        });
    });
}

void AnalyzerDictationEngine::prepared(const Transcriber& transcriber) {
    if (cancelled_) return;
    // A failed download also arrives without a locale, so the error has to be tested first or it
    // would be reported as an unsupported language.
    if (transcriber.error) {
        stopCapture();
        report(DictationFinishReason::failed("Couldn't start dictation: " + transcriber.error->description));
        return;
    }
    if (!transcriber.locale) {
        report(DictationFinishReason::failed(
            "On-device dictation isn't available for your language on this Mac."));
        return;
    }
    // Stopped while the model was being prepared: end there, before the microphone is ever opened.
    if (stopRequested_) {
        report(DictationFinishReason::completed());
        return;
    }

    SpeechSessionOptions options;
    options.locale = *transcriber.locale;
    options.contextualStrings = vocabulary_;
    options.format = recognizer_.bestAudioFormat();
    if (!options.format.isUsable()) {
        report(DictationFinishReason::failed("The speech model didn't report a usable audio format."));
        return;
    }
    const AudioFormat microphoneFormat = microphone_ ? microphone_->inputFormat() : AudioFormat{};
    if (!microphoneFormat.isUsable()) {
        report(DictationFinishReason::failed("No microphone input was found."));
        return;
    }
    auto converter = DictationBufferConverter::make(microphoneFormat, options.format);
    if (!converter) {
        // Cut to an integer for the message: 44100.0 reads "44100", where to_string on the double
        // would give "44100.000000".
        const auto rate = static_cast<long long>(std::trunc(microphoneFormat.sampleRate));
        report(DictationFinishReason::failed("Couldn't convert microphone audio (" + std::to_string(rate) +
                                             " Hz) for the speech model."));
        return;
    }

    // The audio callback owns the stream and the converter jointly with this code and holds no
    // engine pointer, so it can run without depending on the engine's lifetime.
    auto stream = std::make_shared<DictationAudioStream>();
    auto sharedConverter = std::make_shared<DictationBufferConverter>(std::move(*converter));
    std::weak_ptr<AnalyzerDictationEngine> weak = weak_from_this();
    MainExecutor& main = main_;
    microphone_->stop();
    // The microphone opens before the session so that speech during the session's start-up is not
    // lost; the stream holds it until attach.
    const auto micError = microphone_->start(
        kTapFrames,
        [stream, sharedConverter](const PcmBuffer& buffer) {
            // Nothing to feed when the conversion gives no frames.
            if (auto converted = sharedConverter->convert(buffer)) stream->yield(*converted);
        },
        [weak, &main](const std::string& description) {
            main.post([weak, description] {
                if (auto self = weak.lock()) self->interrupted(description);
            });
        });
    if (micError) {
        stream->finish();
        report(DictationFinishReason::failed("Couldn't start the microphone: " + *micError));
        return;
    }

    SpeechError error;
    std::shared_ptr<SpeechRecognitionSession> session = recognizer_.startSession(
        options,
        [weak, &main](const SpeechEvent& event) {
            main.post([weak, event] {
                if (auto self = weak.lock()) self->handle(event);
            });
        },
        error);
    if (!session) {
        // The microphone is already running at this point and has to be released before the
        // failure is reported.
        stopCapture();
        stream->finish();
        report(DictationFinishReason::failed("Couldn't start dictation: " + error.description));
        return;
    }
    // Set only once both microphone and session are running, so stop(), cancel() and interrupted()
    // test these members for null.
    analyzer_ = session;
    inputBuilder_ = stream;
    // Audio captured while the recognition started waited in the stream and goes in first.
    stream->attach(session);
    if (onCaptureStarted_) onCaptureStarted_();
}

// Final text accumulates, volatile text is only shown after it. With "Hello " final, a volatile
// "wor" shows "Hello wor"; a final "world" then makes the stored text "Hello world". Events
// arriving after a cancel or a reported finish are dropped.
void AnalyzerDictationEngine::handle(const SpeechEvent& event) {
    if (cancelled_ || finished_) return;
    switch (event.kind) {
        case SpeechEvent::Kind::Volatile:
            // Not kept: whatever result comes next is shown in place of this text.
            if (onTranscript_) onTranscript_(finalisedText_ + event.text);
            break;
        case SpeechEvent::Kind::Final:
            finalisedText_ += event.text;
            if (onTranscript_) onTranscript_(finalisedText_);
            break;
        case SpeechEvent::Kind::Finished:
            // The results are over: the capture device is released now, not when the engine goes.
            stopCapture();
            report(DictationFinishReason::completed());
            break;
        case SpeechEvent::Kind::Failed:
            stopCapture();
            report(DictationFinishReason::failed("Dictation stopped: " + event.error.description));
            break;
    }
}

// Here the session is cancelled rather than allowed to finish its input, so no last final result
// is awaited. Events it has already posted are ignored once report has set finished_.
void AnalyzerDictationEngine::interrupted(const std::string& description) {
    if (cancelled_ || finished_) return;
    stopCapture();
    if (inputBuilder_) inputBuilder_->detach();
    if (analyzer_) analyzer_->cancel();
    report(DictationFinishReason::failed("Dictation stopped: " + description));
}

void AnalyzerDictationEngine::stopCapture() {
    if (microphone_) microphone_->stop();
}

void AnalyzerDictationEngine::report(const DictationFinishReason& reason) {
    if (finished_) return;
    // Set before the callback runs, so a call that comes back into the engine from onFinish_
    // cannot report a second time.
    finished_ = true;
    if (onFinish_) onFinish_(reason);
}

// Does not report by itself. With a session running, the reason comes later through the Finished
// or Failed event; before that, inputBuilder_ is still null and the flag makes prepared() report
// completion without opening the microphone.
void AnalyzerDictationEngine::stop() {
    stopRequested_ = true;
    stopCapture();
    // The recognition finishes through the end of its input: the last final result, then Finished.
    if (inputBuilder_) inputBuilder_->finish();
}

// Ends the run silently: with cancelled_ set, prepared, handle and interrupted all return early,
// so onFinish_ is not called.
void AnalyzerDictationEngine::cancel() {
    cancelled_ = true;
    stopCapture();
    if (inputBuilder_) {
        inputBuilder_->detach();
        inputBuilder_->finish();
    }
    // Clears the member before cancelling, so the destructor or a second cancel() does not cancel
    // the same session again.
    if (analyzer_) std::exchange(analyzer_, nullptr)->cancel();
}

}  // namespace velmora
