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

// Dictation on older OS versions: passes mic audio as-is to on-device recognition for the user's
// locale (fallback en-US), emits the cumulative transcript per result, stops at the final one, and
// translates recogniser errors into finish reasons (including "system Dictation disabled"). All
// setup happens within start().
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
