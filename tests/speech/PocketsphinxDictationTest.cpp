#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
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
#include "testing/SpokenPhrase.hpp"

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

    std::unique_ptr<DictationController> makeController(PcmBuffer recording,
                                                        std::vector<std::string> trackNames = {
                                                            "Bass", "Drums", "Zephyrine Vox"}) {
        const bool analyzer = GetParam();
        DictationController::Environment env{
            main,
            desktop,
            authorization,
            analyzer,
            [this, analyzer, recording](DictationController::EngineKind) -> std::shared_ptr<DictationEngine> {
                auto mic = std::make_unique<FileMicrophone>(recording);
                microphone = mic.get();
                if (arrangeMicrophone) arrangeMicrophone(*mic);
                std::shared_ptr<DictationEngine> engine;
                if (analyzer) {
                    engine =
                        std::make_shared<AnalyzerDictationEngine>(main, recognizer, std::move(mic), "en_US");
                } else {
                    engine =
                        std::make_shared<LegacyDictationEngine>(main, recognizer, std::move(mic), "en_US");
                }
                lastEngine = engine;
                if (holdEngines) heldEngine = engine;
                return engine;
            },
            [this] { AnalyzerDictationEngine::warmUpAssets(recognizer, "en_US"); }};
        vocabulary = std::make_shared<SpeechVocabularyProvider>(
            [trackNames] { return trackNames; }, [] { return std::vector<std::string>{"ChromaVerb"}; });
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

    // Dictates a recording into a message that holds "Please": starts with a click, lets the whole
    // recording play, stops with a second click and waits for the final transcript. The message as
    // it ends; the dictation must end cleanly, with the microphone released.
    std::string dictate(const PcmBuffer& recording, const std::vector<std::string>& trackNames) {
        auto controller = makeController(recording, trackNames);
        // The track names reach the vocabulary from a background refresh; a dictation started before
        // it ends has the glossary alone.
        EXPECT_TRUE(runUntil([&] {
            const auto words = vocabulary->snapshot();
            return !words.empty() && words.front() == trackNames.front();
        }));
        std::string message = "Please";
        controller->toggle([&](const std::string& transcript) { message = "Please " + transcript; });
        EXPECT_TRUE(runUntil([&] { return controller->status() == Status::recording(); }));
        EXPECT_TRUE(microphone->waitUntilPlayed(std::chrono::seconds(30)));
        controller->toggle({});
        // The microphone belongs to the engine, so it is looked at before the engine goes.
        EXPECT_FALSE(microphone->isRunning());
        EXPECT_TRUE(runUntil([&] { return lastEngine.expired(); }));
        microphone = nullptr;
        EXPECT_EQ(controller->status(), Status::idle());
        EXPECT_EQ(controller->lastErrorMessage(), "");
        RecordProperty("message", message);
        return message;
    }

    sim::VirtualClock clock;
    sim::QueuedMainExecutor main{clock};
    sim::SimDesktop desktop{clock};
    sim::SimMediaAuthorization authorization;
    PocketsphinxRecognizer recognizer;
    FileMicrophone* microphone = nullptr;
    std::shared_ptr<SpeechVocabularyProvider> vocabulary;
    std::function<void(FileMicrophone&)> arrangeMicrophone;  // knobs set before capture starts
    // The controller lets go of an engine once it has reported its finish.
    std::weak_ptr<DictationEngine> lastEngine;
    // Set to keep the last engine, and so its microphone, alive after the controller lets it go.
    bool holdEngines = false;
    std::shared_ptr<DictationEngine> heldEngine;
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

// espeak-ng's speech at its own 22 050 Hz, converted to the recogniser's 16 kHz on the way.
TEST_P(PocketsphinxDictationTest, SynthesisedInstructionAtItsOwnRateKeepsItsVerbNumberAndUnit) {
    if (!testing::SpokenPhrase::synthesiserInstalled()) GTEST_SKIP() << "espeak-ng is not installed";
    const auto speech = testing::SpokenPhrase::synthesise("turn the bass down three dB", {"en-us", 150, 50});
    ASSERT_TRUE(speech);
    ASSERT_EQ(speech->format, (AudioFormat{22050, 1}));
    const std::string message = dictate(*speech, {"Bass", "Drums", "Zephyrine Vox"});
    // The en-us acoustic model does not hear the synthetic "the bass down" (it gives "on"); the
    // verb, the number and the unit, which the recogniser learns as the letters D B and writes
    // "dB", it must get.
    EXPECT_TRUE(message.starts_with("Please turn ")) << message;
    EXPECT_TRUE(message.ends_with(" three dB")) << message;
}

// A name that no dictionary has can be written only when the vocabulary teaches it. The en-us model
// hears synthetic names poorly: of five invented names (Dravik, Pandrik, Zephyrine, Kelvaro,
// Zorblax) at 130, 150 and 170 words a minute it hears the first two, once taught, at every rate
// ("rabbit" and "agreed" untaught), and the others not even then.
TEST_P(PocketsphinxDictationTest, AnUnusualTrackNameIsWrittenOnlyWhenTheVocabularyHoldsIt) {
    if (!testing::SpokenPhrase::synthesiserInstalled()) GTEST_SKIP() << "espeak-ng is not installed";
    struct Case {
        const char* name;
        int wordsPerMinute;
    };
    for (const Case& c : {Case{"Dravik", 150}, Case{"Pandrik", 170}}) {
        SCOPED_TRACE(c.name);
        const auto speech = testing::SpokenPhrase::synthesise(c.name, {"en-us", c.wordsPerMinute, 50});
        ASSERT_TRUE(speech);
        EXPECT_EQ(dictate(*speech, {"Bass", c.name, "Drums"}), std::string("Please ") + c.name);
        // A later dictation in a project without the track: the name learnt before is gone.
        const std::string without = dictate(*speech, {"Bass", "Drums"});
        EXPECT_EQ(text::lowercase(without).find(text::lowercase(c.name)), std::string::npos) << without;
        EXPECT_NE(without, "Please") << "the untaught recogniser still hears a word";
    }
}

TEST_P(PocketsphinxDictationTest, AMicrophoneThatVanishesMidSentenceEndsTheDictationWithItsReason) {
    auto recording = FileMicrophone::readWav(fixture("turn-the-bass-down.wav"));
    ASSERT_TRUE(recording);
    arrangeMicrophone = [](FileMicrophone& mic) {
        mic.setVanishAfter(16000, "The microphone was disconnected.");
    };
    // The dictation may end, and the controller drop the engine with its microphone, before the
    // microphone is looked at.
    holdEngines = true;
    auto controller = makeController(*recording);
    std::vector<std::string> transcripts;
    controller->toggle([&](const std::string& transcript) { transcripts.push_back(transcript); });
    // Capture starts and the device goes a second in, possibly before the status is looked at.
    ASSERT_TRUE(runUntil([&] { return !controller->lastErrorMessage().empty(); }));
    EXPECT_EQ(microphone->openCount(), 1);
    EXPECT_EQ(controller->status(), Status::idle());
    EXPECT_EQ(controller->lastErrorMessage(), "Dictation stopped: The microphone was disconnected.");
    EXPECT_FALSE(microphone->isRunning());
    // The controller lets go of the engine: the test's is the last reference.
    EXPECT_TRUE(runUntil([&] { return heldEngine.use_count() == 1; }));
    heldEngine.reset();
    microphone = nullptr;
    EXPECT_TRUE(lastEngine.expired());
    // Nothing of the abandoned recognition arrives later.
    const std::size_t before = transcripts.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    main.drain();
    EXPECT_EQ(transcripts.size(), before);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, PocketsphinxDictationTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Analyzer" : "Legacy"; });

}  // namespace
}  // namespace velmora
