// Which speech engine the assembled application dictates with, by the simulated Mac's system version:
// the recogniser engine on systems before 26 asks for the speech-recognition permission and is
// blocked without it; the speech analyzer never asks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AssembledApplication.hpp"
#include "adapters/FileMicrophone.hpp"
#include "adapters/PocketsphinxRecognizer.hpp"
#include "onboarding/OnboardingFlags.hpp"
#include "sim/desktop/SimMediaAuthorization.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "speech/DictationController.hpp"
#include "testing/SpokenPhrase.hpp"
#include "ui/WhatsNew.hpp"

namespace velmora {
namespace {

using Status = DictationController::Status;
using Pane = DictationController::SettingsPane;

// Walks the visual tree depth first through childItems, since items made by loaders and repeaters
// need not be QObject children of the page. The first match wins, and a null start gives null, so
// it can be called before the root object exists.
QQuickItem* findItem(QQuickItem* at, const QString& name) {
    if (!at) return nullptr;
    if (at->objectName() == name) return at;
    for (QQuickItem* child : at->childItems())
        if (auto* hit = findItem(child, name)) return hit;
    return nullptr;
}

// The options of a program started with VELMORA_SYSTEM_VERSION set to `system`.
std::optional<OperatingSystemVersion> startedAs(const char* system) {
    // optionsFrom runs while the variable is set, and the variable is removed straight after, so
    // that applications built later in this process don't start with this system version.
    qputenv("VELMORA_SYSTEM_VERSION", system);
    auto options = Application::optionsFrom({"velmora"});
    qunsetenv("VELMORA_SYSTEM_VERSION");
    return options.systemVersion;
}

// A returning user on the song page, with the microphone permission given and the speech-recognition
// permission as `speech` says, on a Mac started as `system` (as the environment setting starts it).
struct OlderMac {
    OlderMac(const char* system, MediaAuthorizationStatus speech,
             std::function<std::unique_ptr<Microphone>()> microphone = {})
        : app([&](Application::Options& o) {
              o.mediaAuthorization = &permissions;
              o.systemVersion = startedAs(system);
              // An empty function tests false, so without a factory the options keep the
              // microphone they came with.
              if (microphone) o.microphone = std::move(microphone);
          }) {
        // The application already holds a pointer to these permissions, so statuses set after its
        // construction still reach it. They and the two onboarding marks must be in place before
        // launch, which would otherwise start from a different user's state.
        permissions.setStatus(MediaAuthorizationKind::Microphone, MediaAuthorizationStatus::Authorized);
        permissions.setStatus(MediaAuthorizationKind::SpeechRecognition, speech);
        OnboardingFlags::setSetupCompletedAt(app.defaults,
                                             Clock::WallTime{std::chrono::seconds(1'700'000'000)});
        WhatsNew::markSeen(app.defaults);
        app.launch();
    }

    // Looked up afresh on each call and null while there is no window, which lets the helpers
    // below be polled during start-up.
    QQuickWidget* view() {
        auto* window = app.delegate().mainWindow();
        return window ? window->findChild<QQuickWidget*>() : nullptr;
    }
    QQuickItem* item(const QString& name) {
        auto* v = view();
        return v ? findItem(v->rootObject(), name) : nullptr;
    }
    // Serves as a runUntil condition right after launch, so a missing page or button simply counts
    // as not yet shown. The width check rules out a button that hasn't been laid out, whose middle
    // would be no real place to click.
    bool micShown() {
        auto* mic = item("micButton");
        return item("projectPage") && mic && mic->isVisible() && mic->isEnabled() && mic->width() > 0;
    }
    // A failed ASSERT here leaves only this helper and the calling test carries on, so the tests
    // wait for micShown before the first click.
    void clickMic() {
        QQuickItem* mic = item("micButton");
        ASSERT_NE(mic, nullptr);
        // Grabbing renders the scene, which settles the layout before the button's position is
        // read.
        view()->grab();
        const QPointF at = mic->mapToScene(QPointF(mic->width() / 2, mic->height() / 2));
        QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QCoreApplication::processEvents();
    }
    QString micHelp() { return QQmlProperty::read(item("micButton"), "helpText").toString(); }

    sim::SimMediaAuthorization permissions;  // outlives the application that asks it
    testing::AssembledApplication app;
};

TEST(DictationEngineChoice, TheSystemSettingTakesOneToThreeNumbers) {
    struct Case {
        const char* text;
        std::optional<OperatingSystemVersion> version;
    };
    // Omitted parts count as zero, so "15" gives 15.0.0. A major version of zero, a fourth part, a
    // trailing dot, a prefix or a sign makes the whole text invalid; no leading part such as the
    // 15 in "15." is salvaged.
    const Case cases[] = {{"15", OperatingSystemVersion{15, 0, 0}},
                          {"15.5", OperatingSystemVersion{15, 5, 0}},
                          {"14.7.1", OperatingSystemVersion{14, 7, 1}},
                          {"", std::nullopt},
                          {"0.9", std::nullopt},
                          {"15.5.1.2", std::nullopt},
                          {"15.", std::nullopt},
                          {"v15", std::nullopt},
                          {"-15", std::nullopt},
                          {"99999", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(Application::systemVersionFrom(c.text), c.version) << c.text;
    EXPECT_EQ(startedAs("Sonoma"), std::nullopt);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(startedAs("14.5"), (OperatingSystemVersion{14, 5, 0}));
}

TEST(DictationEngineChoice, AnOlderSystemDictatesWithTheRecogniserOnceSpeechRecognitionIsAllowed) {
    if (PocketsphinxRecognizer().assetStatus("en_US") != SpeechAssetStatus::Installed)
        GTEST_SKIP() << "the pocketsphinx-en-us model is not installed";
    if (!testing::SpokenPhrase::synthesiserInstalled()) GTEST_SKIP() << "espeak-ng is not installed";
    const auto speech = testing::SpokenPhrase::synthesise("turn the bass down three dB", {"en-us", 150, 50});
    ASSERT_TRUE(speech);

    // A borrowed pointer to the microphone that the application owns. It stays null until the
    // factory runs, and it is declared before the Mac, as is the recording, because the factory
    // refers to both.
    FileMicrophone* microphone = nullptr;
    OlderMac mac("15.5", MediaAuthorizationStatus::NotDetermined, [&]() -> std::unique_ptr<Microphone> {
        auto made = std::make_unique<FileMicrophone>(*speech);
        microphone = made.get();
        return made;
    });
    auto& a = mac.app;
    ASSERT_TRUE(a.runUntil([&] { return mac.micShown(); }, 30000));
    DictationController* dictation = a.graph().dictationController();
    ASSERT_NE(dictation, nullptr);

    // The launch reports the very system the engine was chosen by.
    const auto launchSystem = [&]() -> std::string {
        for (const auto& r : a.demo().backend.requests(sim::StandInBackend::kTrackEventPath))
            if (r.json().value("event_type", "") == "app_launch")
                return r.json()["metadata"].value("macos_version", "");
        return {};
    };
    ASSERT_TRUE(a.runUntil([&] { return !launchSystem().empty(); }));
    // The setting "15.5" is reported in full, with the omitted third part as 0.
    EXPECT_EQ(launchSystem(), "15.5.0");

    // The recogniser's permission prompt comes first; the user allows it.
    mac.clickMic();
    // The microphone permission was already granted, so the single open prompt is the one for
    // speech recognition. Dictation stays in its starting state until that prompt is answered.
    ASSERT_TRUE(a.runUntil([&] { return mac.permissions.openPrompts() == 1; }));
    EXPECT_EQ(dictation->status(), Status::starting());
    ASSERT_TRUE(mac.permissions.answerPrompt(true));
    ASSERT_TRUE(a.runUntil([&] { return dictation->status() == Status::recording(); }, 30000))
        << dictation->lastErrorMessage();
    ASSERT_NE(microphone, nullptr);
    // A wait of zero makes this a poll, leaving runUntil to keep the application going between
    // checks. Clicking before the recording has played out would cut off its last words.
    ASSERT_TRUE(a.runUntil([&] { return microphone->waitUntilPlayed(std::chrono::milliseconds(0)); }, 60000));
    mac.clickMic();
    const auto pageText = [&] { return QQmlProperty::read(mac.item("newChatInput"), "text").toString(); };
    // The final text arrives after the stopping click, hence the wait. Checking just the ending
    // keeps the test independent of how the earlier words were recognised.
    EXPECT_TRUE(a.runUntil([&] { return pageText().endsWith(" three dB"); }, 60000))
        << pageText().toStdString();
    EXPECT_TRUE(a.runUntil([&] { return dictation->status() == Status::idle(); }));
    EXPECT_EQ(dictation->lastErrorMessage(), "");
    // One request for the whole dictation: the click that stops it doesn't ask again.
    EXPECT_EQ(mac.permissions.requestCount(MediaAuthorizationKind::SpeechRecognition), 1);
}

// Speech recognition refused: an older system shows the blocked microphone, whose next click opens the
// privacy pane; on system 26 the permission is never asked for and dictation starts regardless.
TEST(DictationEngineChoice, RefusedSpeechRecognitionBlocksOnlyTheRecogniserEngine) {
    struct Case {
        const char* system;
        bool blocked;
    };
    // Without the model the 26.0 case is passed over inside the loop instead of skipping the test,
    // because the 15.5 case is blocked before any capture and still has something to prove.
    const bool model = PocketsphinxRecognizer().assetStatus("en_US") == SpeechAssetStatus::Installed;
    for (const auto& c : {Case{"15.5", true}, Case{"26.0", false}}) {
        SCOPED_TRACE(c.system);
        if (!c.blocked && !model) continue;  // the analyzer needs the installed model to capture
        OlderMac mac(c.system, MediaAuthorizationStatus::Denied, [] {
            // A quiet room: enough to start capturing.
            PcmBuffer quiet;
            quiet.format.sampleRate = 16000;
            quiet.format.channels = 1;
            // 16000 samples on one channel at 16000 per second make one second of silence.
            quiet.samples.assign(16000, 0.0F);
            return std::make_unique<FileMicrophone>(quiet);
        });
        auto& a = mac.app;
        ASSERT_TRUE(a.runUntil([&] { return mac.micShown(); }, 30000));
        DictationController* dictation = a.graph().dictationController();
        ASSERT_NE(dictation, nullptr);
        mac.clickMic();
        if (!c.blocked) {
            ASSERT_TRUE(a.runUntil([&] { return dictation->status() == Status::recording(); }, 30000))
                << dictation->lastErrorMessage();
            // The permission is still Denied here, so reaching the recording state with no request
            // shows that this engine doesn't depend on it.
            EXPECT_EQ(mac.permissions.requestCount(MediaAuthorizationKind::SpeechRecognition), 0);
            // Ends the running capture before this round's application is destroyed.
            dictation->cancel();
            continue;
        }
        // A permission already refused raises no prompt to answer; the click leads straight to the
        // blocked status, which carries the settings pane to open.
        ASSERT_TRUE(
            a.runUntil([&] { return dictation->status() == Status::blocked(Pane::SpeechRecognition); }));
        EXPECT_EQ(mac.micHelp(), "Speech recognition is off. Click to open System Settings");
        // From the blocked state a click opens the pane and returns dictation to idle instead of
        // trying to record again. Waiting for idle comes first, so that the opened address is
        // there to read.
        mac.clickMic();
        ASSERT_TRUE(a.runUntil([&] { return dictation->status() == Status::idle(); }));
        const auto urls = a.demo().world.desktop.openedURLs();
        // Checked first because back() on an empty list is undefined.
        ASSERT_FALSE(urls.empty());
        EXPECT_EQ(urls.back(), DictationController::url(Pane::SpeechRecognition));
    }
}

}  // namespace
}  // namespace velmora
