#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainExecutor.hpp"
#include "platform/Microphone.hpp"
#include "platform/SpeechRecognizer.hpp"
#include "speech/DictationAudioStream.hpp"
#include "speech/DictationEngine.hpp"

namespace velmora {

// Dictation on newer OS versions. Ensures the on-device model for the user's locale (fallback
// en-US) is present, converts mic buffers to its input format, streams them in, and merges
// volatile and finalised segments into a single transcript. Stopping during model preparation is
// honoured by never opening the mic.
class AnalyzerDictationEngine final : public DictationEngine,
                                      public std::enable_shared_from_this<AnalyzerDictationEngine> {
  public:
    AnalyzerDictationEngine(MainExecutor& main, SpeechRecognizer& recognizer,
                            std::unique_ptr<Microphone> microphone, std::string currentLocale);
    ~AnalyzerDictationEngine() override;

    // Installs the model of the user's locale (or US English) ahead of the first dictation; blocks
    // until done and only logs a failure. Runs off the main thread.
    static void warmUpAssets(SpeechRecognizer& recognizer, const std::string& currentLocale);

    void start(std::vector<std::string> vocabulary, CaptureStarted onCaptureStarted, Transcript onTranscript,
               Finish onFinish) override;
    void stop() override;
    void cancel() override;

  private:
    // The model's locale once it is installed, none when no locale is supported, or the failure.
    struct Transcriber {
        std::optional<std::string> locale;
        std::optional<SpeechError> error;
    };
    void makeTranscriber(std::function<void(Transcriber)> done);
    void prepared(const Transcriber& transcriber);
    void handle(const SpeechEvent& event);
    void interrupted(const std::string& description);
    void stopCapture();
    void report(const DictationFinishReason& reason);

    MainExecutor& main_;
    SpeechRecognizer& recognizer_;
    std::unique_ptr<Microphone> microphone_;
    std::string currentLocale_;

    std::vector<std::string> vocabulary_;
    CaptureStarted onCaptureStarted_;
    Transcript onTranscript_;
    Finish onFinish_;

    std::shared_ptr<SpeechRecognitionSession> analyzer_;
    std::shared_ptr<DictationAudioStream> inputBuilder_;
    std::string finalisedText_;
    bool cancelled_ = false;
    bool stopRequested_ = false;
    bool finished_ = false;
};

}  // namespace velmora
