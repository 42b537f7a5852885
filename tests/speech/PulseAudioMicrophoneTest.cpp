/*
 * Runs the real PulseAudio microphone with no sound server to reach, first alone and then inside a
 * whole dictation. A guard object redirects the client through an environment variable, so the
 * outcome is the same on machines with and without sound. The dictation test joins the real
 * microphone to a scripted recogniser and a queued main executor, which lets it drain the queue
 * once instead of waiting on a clock.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "adapters/PulseAudioMicrophone.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/desktop/SimDesktop.hpp"
#include "sim/desktop/SimMediaAuthorization.hpp"
#include "speech/AnalyzerDictationEngine.hpp"
#include "speech/DictationController.hpp"
#include "speech/LegacyDictationEngine.hpp"
#include "tests/speech/ScriptedSpeechRecognizer.hpp"

namespace velmora {
namespace {

using Status = DictationController::Status;

// Points the sound-server client at a socket where no server listens, whether or not the machine
// runs one, and puts the old setting back afterwards.
class NoSoundServer {
  public:
    // Saves the old value before overwriting it; the last argument of setenv makes it replace an
    // existing setting. The variable belongs to the whole process, so the object must exist before
    // a microphone is made and outlive it.
    NoSoundServer() {
        if (const char* old = std::getenv("PULSE_SERVER")) previous_ = old;
        ::setenv("PULSE_SERVER", "unix:/nonexistent/velmora-test/pulse/native", 1);
    }
    ~NoSoundServer() {
        // An empty optional means the variable was unset, which differs from set but empty, so it
        // is removed again rather than set to "".
        if (previous_)
            ::setenv("PULSE_SERVER", previous_->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
    }
    // A copy would restore the variable a second time, perhaps while another guard still needs it.
    NoSoundServer(const NoSoundServer&) = delete;
    NoSoundServer& operator=(const NoSoundServer&) = delete;

  private:
    std::optional<std::string> previous_;
};

TEST(PulseAudioMicrophone, WithoutASoundServerThereIsNoInputAndStartingSaysWhy) {
    NoSoundServer noServer;
    PulseAudioMicrophone microphone;
    EXPECT_FALSE(microphone.inputFormat().isUsable());
    int buffers = 0;
    int interruptions = 0;
    // The result is the error, so a value means that starting failed.
    const auto error = microphone.start(
        1024, [&](const PcmBuffer&) { ++buffers; }, [&](const std::string&) { ++interruptions; });
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
    EXPECT_FALSE(microphone.isRunning());
    microphone.stop();  // harmless when nothing runs
    microphone.stop();
    // A failed start must report through its result alone, with neither callback used, even after
    // the two stops.
    EXPECT_EQ(buffers, 0);
    EXPECT_EQ(interruptions, 0);
}

// Holds what a dictation needs around the microphone. The parameter picks the engine: true for the
// analyzer, false for the legacy one. The clock is declared first because the executor and the
// desktop are built on it.
class PulseAudioDictationTest : public ::testing::TestWithParam<bool> {
  protected:
    sim::VirtualClock clock;
    sim::QueuedMainExecutor main{clock};
    sim::SimDesktop desktop{clock};
    sim::SimMediaAuthorization authorization;
    testing::ScriptedSpeechRecognizer recognizer;
};

TEST_P(PulseAudioDictationTest, ADictationWithoutASoundServerEndsWithNoMicrophoneFound) {
    NoSoundServer noServer;
    // Both permissions are granted so that the missing microphone is the only thing left to stop
    // the dictation.
    authorization.setStatus(MediaAuthorizationKind::Microphone, MediaAuthorizationStatus::Authorized);
    authorization.setStatus(MediaAuthorizationKind::SpeechRecognition, MediaAuthorizationStatus::Authorized);
    const bool analyzer = GetParam();
    std::weak_ptr<DictationEngine> engine;
    DictationController::Environment env{
        main,
        desktop,
        authorization,
        analyzer,
        [&](DictationController::EngineKind) -> std::shared_ptr<DictationEngine> {
            auto microphone = std::make_unique<PulseAudioMicrophone>();
            std::shared_ptr<DictationEngine> made;
            if (analyzer)
                made = std::make_shared<AnalyzerDictationEngine>(main, recognizer, std::move(microphone),
                                                                 "en_US");
            else
                made =
                    std::make_shared<LegacyDictationEngine>(main, recognizer, std::move(microphone), "en_US");
            // Kept as a weak pointer so that the test does not prolong the engine's life and can
            // see when the controller drops it.
            engine = made;
            return made;
        },
        [] {}};
    DictationController controller(std::move(env), std::make_shared<SpeechVocabularyProvider>(
                                                       [] { return std::vector<std::string>{}; },
                                                       [] { return std::vector<std::string>{}; }));
    std::string message = "Please";
    controller.toggle([&](const std::string& transcript) { message = "Please " + transcript; });
    // One drain has to deliver the whole failure, since the test never waits for another thread.
    main.drain();
    EXPECT_EQ(controller.status(), Status::idle());
    EXPECT_EQ(controller.lastErrorMessage(), "No microphone input was found.");
    // The transcript callback would have rewritten the message, so the unchanged text shows it was
    // not given any words.
    EXPECT_EQ(message, "Please");
    EXPECT_TRUE(engine.expired());  // the controller holds no engine
    // The recogniser counts each session it starts, so zero means the missing input was noticed
    // before recognition began.
    EXPECT_EQ(recognizer.sessions, 0);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, PulseAudioDictationTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Analyzer" : "Legacy"; });

}  // namespace
}  // namespace velmora
