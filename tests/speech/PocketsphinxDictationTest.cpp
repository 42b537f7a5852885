#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapters/FileMicrophone.hpp"
#include "adapters/PocketsphinxRecognizer.hpp"
#include "base/Text.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/desktop/SimDesktop.hpp"
#include "sim/desktop/SimMediaAuthorization.hpp"
#include "speech/AnalyzerDictationEngine.hpp"
#include "speech/DictationController.hpp"
#include "speech/LegacyDictationEngine.hpp"

namespace velmora {
namespace {

using Status = DictationController::Status;

bool modelInstalled() {
    PocketsphinxRecognizer recognizer;
    return recognizer.assetStatus("en_US") == SpeechAssetStatus::Installed;
}

std::string fixture(const std::string& name) {
    return std::string(VELMORA_TEST_DATA_DIR) + "/speech/" + name;
}

// The application's dictation on the real recogniser, fed from a recording instead of a microphone.
class PocketsphinxDictationTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!modelInstalled()) GTEST_SKIP() << "the pocketsphinx-en-us model is not installed";
        authorization.setStatus(MediaAuthorizationKind::Microphone, MediaAuthorizationStatus::Authorized);
        authorization.setStatus(MediaAuthorizationKind::SpeechRecognition,
                                MediaAuthorizationStatus::Authorized);
    }

    std::unique_ptr<DictationController> makeController(PcmBuffer recording) {
        const bool analyzer = GetParam();
        DictationController::Environment env{
            main,
            desktop,
            authorization,
            analyzer,
            [this, analyzer, recording](DictationController::EngineKind) -> std::shared_ptr<DictationEngine> {
                auto mic = std::make_unique<FileMicrophone>(recording);
                microphone = mic.get();
                std::shared_ptr<DictationEngine> engine;
                if (analyzer) {
                    engine =
                        std::make_shared<AnalyzerDictationEngine>(main, recognizer, std::move(mic), "en_US");
                } else {
                    engine =
                        std::make_shared<LegacyDictationEngine>(main, recognizer, std::move(mic), "en_US");
                }
                lastEngine = engine;
                return engine;
            },
            [this] { AnalyzerDictationEngine::warmUpAssets(recognizer, "en_US"); }};
        auto vocabulary = std::make_shared<SpeechVocabularyProvider>(
            [] {
                return std::vector<std::string>{"Bass", "Drums", "Zephyrine Vox"};
            },
            [] { return std::vector<std::string>{"ChromaVerb"}; });
        return std::make_unique<DictationController>(std::move(env), vocabulary);
    }

    // Runs the main thread until the condition holds (the recogniser answers from its own thread).
    template <class Condition>
    bool runUntil(Condition condition, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            main.drain();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    sim::VirtualClock clock;
    sim::QueuedMainExecutor main{clock};
    sim::SimDesktop desktop{clock};
    sim::SimMediaAuthorization authorization;
    PocketsphinxRecognizer recognizer;
    FileMicrophone* microphone = nullptr;
    // The controller lets go of an engine once it has reported its finish.
    std::weak_ptr<DictationEngine> lastEngine;
};

TEST_P(PocketsphinxDictationTest, SynthesisedSpeechIsTranscribedIntoTheMessageAndTheDeviceIsReleased) {
    auto recording = FileMicrophone::readWav(fixture("turn-the-bass-down.wav"));
    ASSERT_TRUE(recording);
    auto controller = makeController(*recording);
    std::string message = "Please";
    std::vector<std::string> transcripts;
    controller->toggle([&](const std::string& transcript) {
        transcripts.push_back(transcript);
        message = "Please " + transcript;
    });
    ASSERT_TRUE(runUntil([&] { return controller->status() == Status::recording(); }));
    ASSERT_TRUE(microphone->waitUntilPlayed(std::chrono::seconds(30)));
    controller->toggle({});  // the button while recording stops
    EXPECT_EQ(controller->status(), Status::idle());
    EXPECT_FALSE(microphone->isRunning());
    // The final transcript and the finish still arrive after the stop.
    ASSERT_TRUE(runUntil([&] { return lastEngine.expired(); }));

    ASSERT_FALSE(transcripts.empty());
    const std::string transcript = transcripts.back();
    RecordProperty("transcript", transcript);
    EXPECT_EQ(message, "Please " + transcript);
    EXPECT_EQ(controller->lastErrorMessage(), "");
    // The en-us acoustic model hears the synthetic voice only in part ("turn on three really"):
    // the words it must get are the first and the number.
    const auto words = text::split(transcript, " ");
    ASSERT_GE(words.size(), 2u) << transcript;
    EXPECT_EQ(words.front(), "turn") << transcript;
    EXPECT_NE(std::find(words.begin(), words.end(), "three"), words.end()) << transcript;
    // Partial results came before the final one, each the whole text so far.
    EXPECT_GE(transcripts.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, PocketsphinxDictationTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Analyzer" : "Legacy"; });

}  // namespace
}  // namespace velmora
