/*
 * Drives DictationController through permission, start, recording and end, with an engine that the
 * test plays itself. A click toggles the controller and drains the main queue; the controller asks
 * the environment's factory for an engine, and the test then calls the callbacks that the engine
 * stored. Status, message text, last error and opened settings pages show the outcome. Permission
 * answers take effect through the queue, so a test must drain it before it looks at what they led
 * to.
 */
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/desktop/SimDesktop.hpp"
#include "sim/desktop/SimMediaAuthorization.hpp"
#include "speech/DictationController.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using Controller = DictationController;
using Status = DictationController::Status;
using Pane = DictationController::SettingsPane;
using Kind = MediaAuthorizationKind;
using Auth = MediaAuthorizationStatus;

// An engine that records what the controller asks and lets the test report as the engine.
class ScriptedEngine final : public DictationEngine {
  public:
    // Keeps the callbacks after stop() and cancel() too, so a test can call them late, as a real
    // engine might.
    void start(std::vector<std::string> vocabulary, CaptureStarted onCaptureStarted, Transcript onTranscript,
               Finish onFinish) override {
        ++starts;
        // Throws after counting the call but before storing anything, so finish stays empty on
        // such an engine.
        if (startThrows) throw std::bad_alloc();
        this->vocabulary = std::move(vocabulary);
        captureStarted = std::move(onCaptureStarted);
        transcript = std::move(onTranscript);
        finish = std::move(onFinish);
    }
    void stop() override { ++stops; }
    void cancel() override { ++cancels; }

    bool startThrows = false;
    int starts = 0;
    int stops = 0;
    int cancels = 0;
    std::vector<std::string> vocabulary;
    CaptureStarted captureStarted;
    Transcript transcript;
    Finish finish;
};

class DictationControllerTest : public ::testing::Test {
  protected:
    // The factory and the warm-up read the fixture's fault fields when they are called, so a test
    // can change a fault while the same controller lives on. The controller must not outlive the
    // fixture, whose members these lambdas reach through this.
    std::unique_ptr<Controller> makeController(bool analyzer) {
        Controller::Environment env{main,
                                    desktop,
                                    authorization,
                                    analyzer,
                                    [this](Controller::EngineKind kind) {
                                        kinds.push_back(kind);
                                        if (engineFault == EngineFault::noEngine) throw std::bad_alloc();
                                        engines.push_back(std::make_shared<ScriptedEngine>());
                                        // The fault is fixed per engine here: clearing engineFault
                                        // later affects only engines made afterwards.
                                        engines.back()->startThrows = engineFault == EngineFault::startThrows;
                                        return engines.back();
                                    },
                                    [this] {
                                        // Counted before the throw, so a warm-up that fails is
                                        // counted too.
                                        ++warmUps;
                                        if (warmUpFails) throw std::bad_alloc();
                                    }};
        return std::make_unique<Controller>(std::move(env), vocabulary);
    }
    // The button's action: the message text so far is kept and the transcript follows it.
    void click(Controller& controller) {
        // The prefix is fixed at the click and each transcript replaces all that follows it: "make
        // it" becomes "make it ", then "louder" and "louder please" give "make it louder" and
        // "make it louder please".
        std::string prefix = messageText;
        if (!prefix.empty() && prefix.back() != ' ') prefix += ' ';
        controller.toggle(
            [this, prefix](const std::string& transcript) { messageText = prefix + transcript; });
        // Runs the steps the controller posted, so the status can be checked right after the
        // click.
        main.drain();
    }
    void allowBoth() {
        authorization.setStatus(Kind::Microphone, Auth::Authorized);
        authorization.setStatus(Kind::SpeechRecognition, Auth::Authorized);
    }

    // The executor and the desktop are built on the clock, so it must be declared before them.
    sim::VirtualClock clock;
    sim::QueuedMainExecutor main{clock};
    sim::SimDesktop desktop{clock};
    sim::SimMediaAuthorization authorization;
    std::shared_ptr<SpeechVocabularyProvider> vocabulary = std::make_shared<SpeechVocabularyProvider>(
        [] { return std::vector<std::string>{"Zephyrine"}; }, [] { return std::vector<std::string>{}; });
    std::vector<Controller::EngineKind> kinds;
    std::vector<std::shared_ptr<ScriptedEngine>> engines;
    enum class EngineFault { none, noEngine, startThrows };
    EngineFault engineFault = EngineFault::none;
    int warmUps = 0;  // counted on the warm-up thread, read once it is joined
    bool warmUpFails = false;
    std::string messageText;
};

TEST_F(DictationControllerTest, ADictationRecordsFillsTheMessageAndStopsWithItsFinalTranscript) {
    allowBoth();
    auto controller = makeController(true);
    int changes = 0;
    auto subscription = controller->observe([&] { ++changes; });
    messageText = "make it";

    // The engine's word list is checked below, so the provider must have finished its work before
    // the click.
    vocabulary->waitUntilIdle();
    click(*controller);
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_EQ(kinds[0], Controller::EngineKind::Analyzer);
    // The engine was started, yet the status waits for captureStarted before it says recording.
    EXPECT_EQ(controller->status(), Status::starting());
    EXPECT_EQ(engines[0]->vocabulary.front(), "Zephyrine");
    // With the analyzer engine, no speech-recognition permission request is made.
    EXPECT_EQ(authorization.requestCount(Kind::SpeechRecognition), 0);

    engines[0]->captureStarted();
    EXPECT_EQ(controller->status(), Status::recording());
    engines[0]->transcript("louder");
    engines[0]->transcript("louder please");
    EXPECT_EQ(messageText, "make it louder please");

    // This click hands over a new callback with a longer prefix, but the transcript below still
    // goes to the first one; otherwise the text would repeat "louder please".
    click(*controller);  // the button while recording stops
    EXPECT_EQ(engines[0]->stops, 1);
    EXPECT_EQ(controller->status(), Status::idle());
    engines[0]->transcript("louder please now");  // the final transcript after stop still lands
    engines[0]->finish(DictationFinishReason::completed());
    EXPECT_EQ(messageText, "make it louder please now");
    EXPECT_EQ(controller->status(), Status::idle());
    EXPECT_EQ(changes, 3);  // starting, recording, idle: equal assignments tell nobody
}

TEST_F(DictationControllerTest, AStopWhileThePermissionPromptIsOpenStartsNothingWhenItIsGranted) {
    auto controller = makeController(false);
    click(*controller);
    EXPECT_EQ(controller->status(), Status::starting());
    ASSERT_EQ(authorization.openPrompts(), 1u);

    click(*controller);
    EXPECT_EQ(controller->status(), Status::idle());
    // The answer comes when the dictation is already over, so the grant must not go on to make an
    // engine.
    authorization.answerPrompt(true);
    main.drain();
    EXPECT_TRUE(engines.empty());
    EXPECT_EQ(controller->status(), Status::idle());
}

TEST_F(DictationControllerTest, RefusedPermissionsBlockAndTheNextClickOpensTheirPane) {
    struct Case {
        bool analyzer;
        Auth microphone;
        Auth speech;
        Status expected;
    };
    // The microphone is checked on both paths and a restricted one counts as refused; speech
    // recognition matters only without the analyzer.
    const Case cases[] = {
        {false, Auth::Denied, Auth::Authorized, Status::blocked(Pane::Microphone)},
        {true, Auth::Restricted, Auth::Authorized, Status::blocked(Pane::Microphone)},
        {false, Auth::Authorized, Auth::Denied, Status::blocked(Pane::SpeechRecognition)},
        {true, Auth::Authorized, Auth::Denied, Status::starting()},  // never asked on the analyzer's systems
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "analyzer " << c.analyzer << " expected " << int(c.expected.kind));
        // The fixture lives through all rows, so permissions and engines are set anew for each.
        authorization.setStatus(Kind::Microphone, c.microphone);
        authorization.setStatus(Kind::SpeechRecognition, c.speech);
        engines.clear();
        auto controller = makeController(c.analyzer);
        click(*controller);
        EXPECT_EQ(controller->status(), c.expected);
        if (c.expected.kind != Status::Kind::Blocked) {
            EXPECT_EQ(engines.size(), 1u);
            continue;
        }
        EXPECT_TRUE(engines.empty());
        // Opened pages pile up over the rows, so the test compares with the count before this
        // click.
        const std::size_t opened = desktop.openedURLs().size();
        // A click on a blocked controller opens the pane and returns to idle without trying to
        // dictate.
        click(*controller);
        EXPECT_EQ(controller->status(), Status::idle());
        ASSERT_EQ(desktop.openedURLs().size(), opened + 1);
        EXPECT_EQ(desktop.openedURLs().back(), Controller::url(c.expected.pane));
        click(*controller);  // read again: still refused
        EXPECT_EQ(controller->status(), c.expected);
    }
}

TEST_F(DictationControllerTest, AskedPermissionsFollowTheUsersAnswer) {
    auto controller = makeController(false);
    click(*controller);
    authorization.answerPrompt(true);  // microphone
    // Granting the microphone leads to the second prompt only when the queue runs; the two are
    // asked one after the other.
    main.drain();
    ASSERT_EQ(authorization.openPrompts(), 1u);
    authorization.answerPrompt(false);  // speech recognition
    main.drain();
    EXPECT_EQ(controller->status(), Status::blocked(Pane::SpeechRecognition));
    EXPECT_TRUE(engines.empty());
}

TEST_F(DictationControllerTest, CancelAndANewDictationIgnoreEveryLateCallbackOfTheOldOne) {
    allowBoth();
    auto controller = makeController(false);
    click(*controller);
    auto first = engines.at(0);
    first->captureStarted();
    first->transcript("hello");
    controller->cancel();
    EXPECT_EQ(first->cancels, 1);
    EXPECT_EQ(controller->status(), Status::idle());
    // After cancel() the transcript and the failure are both dropped, unlike after stop(), where
    // the final transcript still lands.
    first->transcript("hello there");
    first->finish(DictationFinishReason::failed("late"));
    EXPECT_EQ(messageText, "hello");
    EXPECT_EQ(controller->lastErrorMessage(), "");

    // Emptied so that the second dictation starts with no prefix and "again" stands alone.
    messageText.clear();
    click(*controller);
    auto second = engines.at(1);
    // The second dictation has not captured yet, so only a callback wrongly taken from the first
    // could show it as recording.
    first->captureStarted();
    EXPECT_EQ(controller->status(), Status::starting());
    second->captureStarted();
    second->transcript("again");
    // The old finish must not end the dictation that is now recording.
    first->finish(DictationFinishReason::completed());
    EXPECT_EQ(controller->status(), Status::recording());
    EXPECT_EQ(messageText, "again");
}

TEST_F(DictationControllerTest, AFailureTextStaysUntilTheNextCaptureStartsAndDisabledDictationBlocks) {
    allowBoth();
    testing::ScopedCapturingLog log;
    auto controller = makeController(false);
    click(*controller);
    engines.at(0)->finish(DictationFinishReason::failed("No microphone input was found."));
    EXPECT_EQ(controller->status(), Status::idle());
    EXPECT_EQ(controller->lastErrorMessage(), "No microphone input was found.");
    EXPECT_TRUE(log->contains("[Dictation] failed: No microphone input was found."));

    click(*controller);
    // Starting again keeps the old text; it is captureStarted that clears it.
    EXPECT_EQ(controller->lastErrorMessage(), "No microphone input was found.");
    engines.at(1)->captureStarted();
    EXPECT_EQ(controller->lastErrorMessage(), "");
    controller->stop();
    // After stop the engine's finish still counts: a disabled system Dictation blocks.
    engines.at(1)->finish(DictationFinishReason::dictationDisabled());
    EXPECT_EQ(controller->status(), Status::blocked(Pane::KeyboardDictation));
    EXPECT_TRUE(log->contains("[Dictation] blocked: system Dictation is disabled (legacy engine)"));
}

// A step of starting that throws ends the dictation as an engine failure does: idle, no engine, the
// failure's text shown, and the next click starts afresh. Both engines' paths, the recogniser's after
// the user answered its permission prompt.
TEST_F(DictationControllerTest, AStartThatThrowsEndsTheDictationAsFailed) {
    struct Case {
        const char* name;
        bool analyzer;
        EngineFault fault;
    };
    for (const Case c : {Case{"no engine, analyzer", true, EngineFault::noEngine},
                         Case{"engine start, analyzer", true, EngineFault::startThrows},
                         Case{"no engine after the prompt", false, EngineFault::noEngine},
                         Case{"engine start after the prompt", false, EngineFault::startThrows}}) {
        SCOPED_TRACE(c.name);
        testing::ScopedCapturingLog log;
        authorization.setStatus(Kind::Microphone, Auth::Authorized);
        // Set back to undetermined in each row, since a grant from an earlier row would skip the
        // prompt that the last two rows need.
        authorization.setStatus(Kind::SpeechRecognition, Auth::NotDetermined);
        engines.clear();
        engineFault = c.fault;
        auto controller = makeController(c.analyzer);
        // With the analyzer the fault strikes inside this click; on the other path it waits until
        // the prompt below is answered.
        click(*controller);
        if (!c.analyzer) {
            EXPECT_EQ(controller->status(), Status::starting());
            authorization.answerPrompt(true);
            main.drain();
        }
        EXPECT_EQ(controller->status(), Status::idle());
        EXPECT_EQ(controller->lastErrorMessage(), "Velmora ran out of memory.");
        EXPECT_TRUE(log->contains("[Dictation] failed: Velmora ran out of memory."));
        // Only here was an engine made; it is cancelled although its start threw.
        if (c.fault == EngineFault::startThrows) {
            ASSERT_EQ(engines.size(), 1u);
            EXPECT_EQ(engines[0]->cancels, 1);
            if (engines[0]->finish) engines[0]->finish(DictationFinishReason::completed());
        }

        engineFault = EngineFault::none;
        click(*controller);  // the permission answered before is not asked again
        // The list holds two engines after a start that threw and one after a missing engine, so
        // the newest is taken.
        ASSERT_FALSE(engines.empty());
        EXPECT_EQ(controller->status(), Status::starting());
        engines.back()->captureStarted();
        EXPECT_EQ(controller->status(), Status::recording());
        EXPECT_EQ(controller->lastErrorMessage(), "");
    }
}

TEST_F(DictationControllerTest, TheAnalyzersModelIsWarmedUpOnlyOnItsSystems) {
    { auto controller = makeController(false); }
    // The inner scope destroys the controller first, which joins the warm-up thread; only then is
    // the count settled.
    EXPECT_EQ(warmUps, 0);
    { auto controller = makeController(true); }
    EXPECT_EQ(warmUps, 1);
    // A warm-up that fails (memory ran out, say) ends only itself.
    warmUpFails = true;
    { auto controller = makeController(true); }
    EXPECT_EQ(warmUps, 2);
}

}  // namespace
}  // namespace velmora
