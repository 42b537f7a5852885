#pragma once

#include <string>
#include <utility>
#include <vector>

#include "speech/DictationEngine.hpp"

namespace velmora::testing {

// A dictation engine the test speaks through: it keeps the controller's callbacks, so the test says
// when capture starts and which transcripts arrive, and counts the stops and cancels it was asked for.
class ScriptedDictationEngine final : public DictationEngine {
  public:
    void start(std::vector<std::string>, CaptureStarted started, Transcript onTranscript,
               Finish onFinish) override {
        captureStarted = std::move(started);
        transcript = std::move(onTranscript);
        finish = std::move(onFinish);
    }
    void stop() override { ++stops; }
    void cancel() override { ++cancels; }
    CaptureStarted captureStarted;
    Transcript transcript;
    Finish finish;
    int stops = 0;
    int cancels = 0;
};

}  // namespace velmora::testing
