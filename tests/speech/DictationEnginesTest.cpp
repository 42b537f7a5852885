/*
 * Runs the analyzer and legacy engines against a recorded tone and a recogniser scripted by the
 * test. Audio flows from FileMicrophone, on its own thread, through the engine into the
 * recogniser; results go the other way when the test sends an event, and reach the caller's
 * callbacks through the main queue. Tests therefore wait for the recording to be played before
 * counting frames, and drain the queue before reading reports. They check the texts, that a
 * dictation ends with one reason or, after a cancel, with none, and that the microphone is
 * released.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "adapters/FileMicrophone.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "speech/AnalyzerDictationEngine.hpp"
#include "speech/LegacyDictationEngine.hpp"
#include "testing/CapturingLog.hpp"
#include "tests/speech/ScriptedSpeechRecognizer.hpp"

namespace velmora {
namespace {

using Event = SpeechEvent::Kind;
using Reason = DictationFinishReason;
// The longest real time a test waits for the recording to be played; the virtual clock plays no
// part here.
constexpr auto kWait = std::chrono::seconds(10);

// Interleaved samples with the same value in each channel. The frame count is cut to a whole
// number: one second at 44100.7 Hz gives 44100 frames.
PcmBuffer tone(AudioFormat format, double seconds) {
    PcmBuffer buffer;
    buffer.format = format;
    const auto frames = static_cast<std::size_t>(seconds * format.sampleRate);
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < format.channels; ++c)
            buffer.samples.push_back(
                0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * double(f) / format.sampleRate)));
    return buffer;
}

// What an engine reported to its caller.
struct Reports {
    int captureStarts = 0;
    std::vector<std::string> transcripts;
    std::vector<Reason> finishes;
};

class DictationEngineTest : public ::testing::Test {
  protected:
    template <class Engine>
    std::shared_ptr<Engine> make(AudioFormat micFormat = {16000, 1}, std::string locale = "en_US") {
        auto mic = std::make_unique<FileMicrophone>(tone(micFormat, 1.0), 0.0);
        // The engine takes ownership of the microphone, so this pointer is valid only while that
        // engine lives, and the next make() replaces it.
        microphone = mic.get();
        return std::make_shared<Engine>(main, recognizer, std::move(mic), std::move(locale));
    }
    // Runs the posted part of starting as well, up to capture or to whatever the engine must wait
    // for, such as a model download.
    void start(DictationEngine& engine) {
        engine.start(
            {"Zephyrine", "sidechain"}, [this] { ++reports.captureStarts; },
            [this](const std::string& text) { reports.transcripts.push_back(text); },
            [this](const Reason& reason) { reports.finishes.push_back(reason); });
        main.drain();
    }
    // Drains after each event, so reports are up to date on return. Tests that need events still
    // waiting in the queue call the recogniser directly.
    void send(Event kind, std::string text = {}) {
        recognizer.send(kind, std::move(text));
        main.drain();
    }

    sim::VirtualClock clock;
    sim::QueuedMainExecutor main{clock};
    testing::ScriptedSpeechRecognizer recognizer;
    FileMicrophone* microphone = nullptr;
    // Filled by the callbacks from start(); a test that runs several cases must empty it between
    // them.
    Reports reports;
};

// A buffer the listener fails to take (memory ran out, say) is lost alone: the capture goes on to the
// end of the recording.
TEST(FileMicrophoneCapture, ABufferTheListenerFailsToTakeIsLostAlone) {
    FileMicrophone microphone(tone({16000, 1}, 1.0), 0.0);
    // Atomic because the listener runs on the microphone's thread while the test waits.
    std::atomic<int> buffers{0};
    std::atomic<std::size_t> frames{0};
    ASSERT_FALSE(microphone.start(1000,
                                  [&](const PcmBuffer& buffer) {
                                      // The first buffer is counted, then lost: 16000 frames in
                                      // buffers of 1000 make 16 calls, and the 15 that succeed add
                                      // 15000 frames.
                                      if (buffers++ == 0) throw std::bad_alloc();
                                      frames += buffer.samples.size();
                                  },
                                  {}));
    ASSERT_TRUE(microphone.waitUntilPlayed(kWait));
    microphone.stop();
    EXPECT_EQ(buffers.load(), 16);
    EXPECT_EQ(frames.load(), 15000u);
}

TEST_F(DictationEngineTest, AnalyzerJoinsVolatileAndFinalResultsAndStopsWithTheLastFinalResult) {
    auto engine = make<AnalyzerDictationEngine>();
    start(*engine);
    ASSERT_EQ(reports.captureStarts, 1);
    EXPECT_EQ(recognizer.lastOptions.contextualStrings, (std::vector<std::string>{"Zephyrine", "sidechain"}));
    ASSERT_TRUE(microphone->waitUntilPlayed(kWait));
    {
        // The capture thread writes this count, so it is read under the recogniser's mutex; the
        // inner scope frees it before the next event is sent.
        std::lock_guard guard(recognizer.mutex_);
        EXPECT_EQ(recognizer.framesFed, 16000u);  // every captured frame reached the recognition
    }
    send(Event::Volatile, "tur");
    send(Event::Volatile, "turn");
    send(Event::Final, "turn the bass");
    // Final text is kept, and volatile text only hangs after it until the next result replaces it:
    // "turn the bass" stays while " down" is provisional.
    send(Event::Volatile, " down");
    EXPECT_EQ(reports.transcripts,
              (std::vector<std::string>{"tur", "turn", "turn the bass", "turn the bass down"}));

    // stop() ends the audio and releases the microphone but not the results: the finish comes only
    // with Finished, after the last final text.
    engine->stop();
    EXPECT_FALSE(microphone->isRunning());
    EXPECT_EQ(recognizer.endAudioCalls, 1);
    // Replaces the provisional " down" instead of following it, so the word appears once.
    send(Event::Final, " down three dB");
    send(Event::Finished);
    EXPECT_EQ(reports.transcripts.back(), "turn the bass down three dB");
    EXPECT_EQ(reports.finishes, (std::vector<Reason>{Reason::completed()}));
}

TEST_F(DictationEngineTest, AnalyzerConvertsTheMicrophoneToTheModelsFormat) {
    auto engine = make<AnalyzerDictationEngine>({48000, 2});
    start(*engine);
    ASSERT_TRUE(microphone->waitUntilPlayed(kWait));
    std::lock_guard guard(recognizer.mutex_);
    for (const AudioFormat& format : recognizer.formatsFed) EXPECT_EQ(format, (AudioFormat{16000, 1}));
    // A second of audio, less the millisecond that the resampling filter holds back for what follows.
    EXPECT_NEAR(static_cast<double>(recognizer.framesFed), 16000.0 - 10, 10.0);
}

TEST_F(DictationEngineTest, AnalyzerFailuresBeforeCaptureAreReportedOnceWithTheirText) {
    struct Case {
        const char* name;
        std::function<void(testing::ScriptedSpeechRecognizer&, FileMicrophone&)> arrange;
        AudioFormat micFormat;
        std::string expected;
        bool microphoneOpened;
    };
    // Each row breaks one step of starting. Only the last fails with the microphone already open,
    // so it alone expects one opening, and the engine must close it again.
    const std::vector<Case> cases = {
        {"no locale",
         [](auto& r, auto&) { r.supportedLocales.clear(); },
         {16000, 1},
         "On-device dictation isn't available for your language on this Mac.",
         false},
        {"no model format",
         [](auto& r, auto&) { r.modelFormat = {}; },
         {16000, 1},
         "The speech model didn't report a usable audio format.",
         false},
        {"no microphone",
         [](auto&, auto& m) { m.setDeviceMissing(true); },
         {16000, 1},
         "No microphone input was found.",
         false},
        {"no conversion",
         [](auto& r, auto&) {
             // A mono microphone cannot be converted to a stereo model format. The rate is shown
             // cut to whole hertz, 44100 rather than 44101.
             r.modelFormat = {16000, 2};
         },
         {44100.7, 1},
         "Couldn't convert microphone audio (44100 Hz) for the speech model.",
         false},
        {"microphone refuses",
         [](auto&, auto& m) { m.setStartError("The device is busy."); },
         {16000, 1},
         "Couldn't start the microphone: The device is busy.",
         false},
        {"recognition refuses",
         [](auto& r, auto&) {
             r.sessionError = SpeechError{"d", 1, "No decoder."};
         },
         {16000, 1},
         "Couldn't start dictation: No decoder.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recognizer.reset();
        reports = {};
        auto engine = make<AnalyzerDictationEngine>(c.micFormat);
        // Must come after make(), which creates the microphone, and before start(), which meets
        // these settings.
        c.arrange(recognizer, *microphone);
        start(*engine);
        EXPECT_EQ(reports.captureStarts, 0);
        EXPECT_EQ(reports.finishes, (std::vector<Reason>{Reason::failed(c.expected)}));
        EXPECT_EQ(microphone->openCount(), c.microphoneOpened ? 1 : 0);
        EXPECT_FALSE(microphone->isRunning());
    }
}

TEST_F(DictationEngineTest, AnalyzerFallsBackToUSEnglishAndDownloadsAMissingModel) {
    testing::ScopedCapturingLog log;
    // Supported here means that the model can be downloaded but is not installed yet.
    recognizer.modelStatus = SpeechAssetStatus::Supported;
    auto engine = make<AnalyzerDictationEngine>({16000, 1}, "fr_FR");
    start(*engine);
    // The download stays open until the test completes it, which shows that capture waits for the
    // model.
    ASSERT_TRUE(recognizer.installPending());
    EXPECT_EQ(reports.captureStarts, 0);
    EXPECT_TRUE(log->contains("[Dictation] downloading on-device speech model for en_US"));
    recognizer.completeInstall(std::nullopt);
    main.drain();
    EXPECT_TRUE(log->contains("[Dictation] speech model installed"));
    EXPECT_EQ(reports.captureStarts, 1);
    EXPECT_EQ(recognizer.lastOptions.locale, "en_US");
}

// The warm-up at launch downloads a missing model the way a dictation does, and says so in the log.
TEST_F(DictationEngineTest, TheWarmUpLogsTheModelDownloadAndItsOutcome) {
    {
        testing::ScopedCapturingLog log;
        recognizer.modelStatus = SpeechAssetStatus::Supported;
        // With an answer set in advance the install completes inside the call, so the log can be
        // read as soon as warmUpAssets() returns; an empty error stands for success.
        recognizer.installAtOnce = std::optional<SpeechError>();
        AnalyzerDictationEngine::warmUpAssets(recognizer, "fr_FR");
        EXPECT_TRUE(log->contains("[Dictation] downloading on-device speech model for en_US"));
        EXPECT_TRUE(log->contains("[Dictation] speech model installed"));
        EXPECT_FALSE(log->contains("warm-up failed"));
    }
    {
        // A fresh log, so the success line of the first warm-up cannot upset the check for its
        // absence. The model still counts as not installed.
        testing::ScopedCapturingLog log;
        recognizer.installAtOnce = std::optional<SpeechError>(SpeechError{"assets", 3, "no network"});
        AnalyzerDictationEngine::warmUpAssets(recognizer, "en_US");
        EXPECT_TRUE(log->contains("[Dictation] downloading on-device speech model for en_US"));
        EXPECT_TRUE(log->contains("[Dictation] asset warm-up failed: no network"));
        EXPECT_FALSE(log->contains("speech model installed"));
    }
    recognizer.installAtOnce.reset();
}

TEST_F(DictationEngineTest, AnalyzerStoppedOrCancelledWhileTheModelDownloadsNeverOpensTheMicrophone) {
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "stop");
        recognizer.reset();
        reports = {};
        recognizer.modelStatus = SpeechAssetStatus::Supported;
        auto engine = make<AnalyzerDictationEngine>();
        start(*engine);
        // The download is still open here; the engine must remember the stop or cancel and respect
        // it when the install answers.
        cancel ? engine->cancel() : engine->stop();
        recognizer.completeInstall(std::nullopt);
        main.drain();
        EXPECT_EQ(microphone->openCount(), 0);
        EXPECT_EQ(recognizer.sessions, 0);
        EXPECT_EQ(reports.captureStarts, 0);
        // A stop ends normally; after a cancel nothing is promised, and nothing comes.
        EXPECT_EQ(reports.finishes,
                  cancel ? std::vector<Reason>{} : std::vector<Reason>{Reason::completed()});
    }
}

TEST_F(DictationEngineTest, ADownloadFailureEndsTheDictation) {
    recognizer.modelStatus = SpeechAssetStatus::Supported;
    auto engine = make<AnalyzerDictationEngine>();
    start(*engine);
    // The error's own message is shown after a fixed lead-in. The microphone is not touched, since
    // the model comes first.
    recognizer.completeInstall(SpeechError{"assets", 2, "The network is down."});
    main.drain();
    EXPECT_EQ(reports.finishes,
              (std::vector<Reason>{Reason::failed("Couldn't start dictation: The network is down.")}));
    EXPECT_EQ(microphone->openCount(), 0);
}

TEST_F(DictationEngineTest, BothEnginesReleaseTheMicrophoneWhenTheirResultsEnd) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "analyzer");
        recognizer.reset();
        reports = {};
        std::shared_ptr<DictationEngine> engine;
        if (legacy) {
            engine = make<LegacyDictationEngine>();
        } else {
            engine = make<AnalyzerDictationEngine>();
        }
        start(*engine);
        ASSERT_TRUE(microphone->isRunning());
        send(Event::Final, "solo the drums");
        send(Event::Finished);  // the recogniser ended by itself, without a stop
        EXPECT_FALSE(microphone->isRunning());
        EXPECT_EQ(reports.transcripts.back(), "solo the drums");
        EXPECT_EQ(reports.finishes, (std::vector<Reason>{Reason::completed()}));
    }
}

TEST_F(DictationEngineTest, AMicrophoneThatVanishesEndsTheDictationWithItsReason) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "analyzer");
        recognizer.reset();
        reports = {};
        std::shared_ptr<DictationEngine> engine;
        if (legacy) {
            engine = make<LegacyDictationEngine>();
        } else {
            engine = make<AnalyzerDictationEngine>();
        }
        microphone->setVanishAfter(4000, "The microphone was disconnected.");
        start(*engine);
        ASSERT_TRUE(microphone->waitUntilPlayed(kWait));
        // The loss is noticed off the main queue; its report arrives there only when drained.
        main.drain();
        EXPECT_EQ(
            reports.finishes,
            (std::vector<Reason>{Reason::failed("Dictation stopped: The microphone was disconnected.")}));
        EXPECT_FALSE(microphone->isRunning());
        EXPECT_EQ(recognizer.cancelCalls, 1);
        // The recognition was cancelled, so it no longer takes an event; false shows that nobody
        // is listening.
        EXPECT_FALSE(recognizer.send(Event::Final, "late"));
    }
}

TEST_F(DictationEngineTest, LegacyMapsRecognitionErrorsAfterAnyPartialResultOfTheSameCall) {
    struct Case {
        std::string domain;
        long code;
        Reason expected;
    };
    // The domain and the code count together: 216 ends normally under kAFAssistantErrorDomain but
    // is a failure under kLSRErrorDomain. Code 1110 shows that the domain alone does not decide
    // either.
    const Case cases[] = {
        {"kLSRErrorDomain", 201, Reason::dictationDisabled()},
        {"kAFAssistantErrorDomain", 216, Reason::completed()},
        {"kAFAssistantErrorDomain", 209, Reason::completed()},
        {"kAFAssistantErrorDomain", 1110, Reason::failed("Dictation stopped: No speech detected")},
        {"kLSRErrorDomain", 216, Reason::failed("Dictation stopped: No speech detected")},
        {"Velmora.Pocketsphinx", 2, Reason::failed("Dictation stopped: No speech detected")},
    };
    testing::ScopedCapturingLog log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain + " " + std::to_string(c.code));
        recognizer.reset();
        reports = {};
        auto engine = make<LegacyDictationEngine>();
        start(*engine);
        ASSERT_EQ(reports.captureStarts, 1);
        // One call of the recogniser's handler with a partial result and an error.
        recognizer.send(Event::Volatile, "mute the");
        // Sent with no drain in between, so the partial text and the error wait in the queue
        // together; neither may be lost.
        recognizer.fail(c.domain, c.code, "No speech detected");
        main.drain();
        EXPECT_EQ(reports.transcripts, (std::vector<std::string>{"mute the"}));
        EXPECT_EQ(reports.finishes, (std::vector<Reason>{c.expected}));
        EXPECT_FALSE(microphone->isRunning());
    }
    EXPECT_TRUE(log->contains(
        "[Dictation] legacy recognition error: kAFAssistantErrorDomain 1110 No speech detected"));
}

TEST_F(DictationEngineTest, LegacyFeedsTheMicrophoneUnchangedAndReportsNothingAfterCancel) {
    auto engine = make<LegacyDictationEngine>({48000, 2}, "de_DE");
    start(*engine);
    ASSERT_EQ(reports.captureStarts, 1);
    // The recognition is told the microphone's own format, with no conversion in front of it.
    EXPECT_EQ(recognizer.lastOptions.format, (AudioFormat{48000, 2}));
    EXPECT_EQ(recognizer.lastOptions.locale, "en_US");
    recognizer.send(Event::Volatile, "bypass");
    // The partial result is still waiting in the queue, so cancel() must also silence reports that
    // were already on their way.
    engine->cancel();
    main.drain();
    EXPECT_FALSE(microphone->isRunning());
    EXPECT_TRUE(reports.transcripts.empty());
    EXPECT_TRUE(reports.finishes.empty());
}

TEST_F(DictationEngineTest, LegacyWithoutAnInstalledModelFailsBeforeTheMicrophone) {
    // The same status makes the analyzer download the model; this engine gives up instead.
    recognizer.modelStatus = SpeechAssetStatus::Supported;
    auto engine = make<LegacyDictationEngine>();
    start(*engine);
    EXPECT_EQ(reports.finishes, (std::vector<Reason>{Reason::failed(
                                    "On-device dictation isn't available for your language on this Mac.")}));
    EXPECT_EQ(microphone->openCount(), 0);
}

}  // namespace
}  // namespace velmora
