#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainExecutor.hpp"
#include "platform/Microphone.hpp"
#include "platform/SpeechRecognizer.hpp"
#include "speech/DictationEngine.hpp"

namespace velmora {

// The speech engine of earlier systems: feeds the microphone's audio unchanged to an on-device
// recognition of the user's locale (or US English), reports the whole transcription so far on every
// result, ends on the final result and maps the recogniser's errors onto the finish reasons (one of
// them says the system's own Dictation is switched off). Does all of its starting inside start().
class LegacyDictationEngine final : public DictationEngine,
                                    public std::enable_shared_from_this<LegacyDictationEngine> {
  public:
    LegacyDictationEngine(MainExecutor& main, SpeechRecognizer& recognizer,
                          std::unique_ptr<Microphone> microphone, std::string currentLocale);
    ~LegacyDictationEngine() override;

    void start(std::vector<std::string> vocabulary, CaptureStarted onCaptureStarted, Transcript onTranscript,
               Finish onFinish) override;
    void stop() override;
    void cancel() override;

  private:
    // The first of the user's locale and US English that has an installed on-device model.
    std::optional<std::string> makeOnDeviceRecognizer();
    void handle(const SpeechEvent& event);
    void interrupted(const std::string& description);
    void stopCapture();

    MainExecutor& main_;
    SpeechRecognizer& recognizer_;
    std::unique_ptr<Microphone> microphone_;
    std::string currentLocale_;

    Transcript onTranscript_;
    Finish onFinish_;
    std::shared_ptr<SpeechRecognitionSession> recognitionTask_;
    std::string finalText_;
    bool cancelled_ = false;
    bool finished_ = false;
};

}  // namespace velmora
