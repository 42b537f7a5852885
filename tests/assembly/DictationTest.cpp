// Dictation as a user meets it in the assembled window: the microphone of the song page and of the
// composer, on the real recogniser, fed from a recording instead of a sound card.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AssembledApplication.hpp"
#include "adapters/FileMicrophone.hpp"
#include "adapters/PocketsphinxRecognizer.hpp"
#include "onboarding/OnboardingFlags.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "speech/DictationController.hpp"
#include "testing/SpokenPhrase.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/MessageMarkdown.hpp"
#include "ui/WhatsNew.hpp"
#include "ui/WindowGates.hpp"

namespace velmora {
namespace {

using Status = DictationController::Status;
using namespace std::chrono_literals;

// The window's view, and its items by object name (also those that repeaters and loaders make).
struct Window {
    testing::AssembledApplication& app;

    QQuickWidget* view() const {
        auto* window = app.delegate().mainWindow();
        return window ? window->findChild<QQuickWidget*>() : nullptr;
    }
    QQuickItem* item(const QString& name) const {
        auto* v = view();
        if (!v || !v->rootObject()) return nullptr;
        std::function<QQuickItem*(QQuickItem*)> search = [&](QQuickItem* at) -> QQuickItem* {
            if (!at) return nullptr;
            if (at->objectName() == name) return at;
            for (QQuickItem* child : at->childItems())
                if (auto* hit = search(child)) return hit;
            return nullptr;
        };
        return search(v->rootObject());
    }
    bool shown(const QString& name) const {
        auto* i = item(name);
        return i && i->isVisible() && i->isEnabled() && i->width() > 0;
    }
    QVariant read(const QString& name, const char* property) const {
        auto* i = item(name);
        return i ? QQmlProperty::read(i, property) : QVariant();
    }
    // A real click in the middle of the item.
    void click(const QString& name) const {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        view()->grab();  // lays the scene out before the pointer lands on it
        const QPointF at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QCoreApplication::processEvents();
    }
    void pressReturn(const QString& name) const {
        QQuickItem* field = item(name);
        ASSERT_NE(field, nullptr) << name.toStdString();
        field->forceActiveFocus();
        QTest::keyClick(field->window(), Qt::Key_Return);
        QCoreApplication::processEvents();
    }
};

// A returning user (setup done, the release note seen), so that the window opens on the main body.
void returningUser(testing::AssembledApplication& a) {
    OnboardingFlags::setSetupCompletedAt(a.defaults, Clock::WallTime{std::chrono::seconds(1'700'000'000)});
    WhatsNew::markSeen(a.defaults);
}

// Points the sound-server client at a socket where no server listens, and puts the old setting back.
class NoSoundServer {
  public:
    NoSoundServer() {
        if (const char* old = std::getenv("PULSE_SERVER")) previous_ = old;
        ::setenv("PULSE_SERVER", "unix:/nonexistent/velmora-test/pulse/native", 1);
    }
    ~NoSoundServer() {
        if (previous_)
            ::setenv("PULSE_SERVER", previous_->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
    }
    NoSoundServer(const NoSoundServer&) = delete;
    NoSoundServer& operator=(const NoSoundServer&) = delete;

  private:
    std::optional<std::string> previous_;
};

// Clicks the microphone, lets the whole recording play, clicks again and waits for the final text
// in the box that `boxText` reads.
void dictate(testing::AssembledApplication& a, const Window& w, FileMicrophone*& microphone,
             const std::function<QString()>& boxText) {
    const auto press = [&] { w.click("micButton"); };
    DictationController* dictation = a.graph().dictationController();
    ASSERT_NE(dictation, nullptr);
    microphone = nullptr;
    press();
    ASSERT_TRUE(a.runUntil([&] { return dictation->status() == Status::recording(); }, 30000))
        << dictation->lastErrorMessage();
    EXPECT_EQ(w.read("micSymbol", "symbol").toString(), "mic.fill");
    ASSERT_NE(microphone, nullptr);
    ASSERT_TRUE(a.runUntil([&] { return microphone->waitUntilPlayed(std::chrono::milliseconds(0)); }, 60000));
    press();  // stops; the final text still arrives
    EXPECT_TRUE(a.runUntil([&] { return boxText().endsWith(" three dB"); }, 60000))
        << boxText().toStdString();
    EXPECT_TRUE(a.runUntil([&] { return dictation->status() == Status::idle(); }));
    EXPECT_EQ(dictation->lastErrorMessage(), "");
}

TEST(AssembledDictation, DictatesFromAFileFedMicrophoneOnTheSongPageAndInTheComposer) {
    if (PocketsphinxRecognizer().assetStatus("en_US") != SpeechAssetStatus::Installed)
        GTEST_SKIP() << "the pocketsphinx-en-us model is not installed";
    if (!testing::SpokenPhrase::synthesiserInstalled()) GTEST_SKIP() << "espeak-ng is not installed";
    const auto speech = testing::SpokenPhrase::synthesise("turn the bass down three dB", {"en-us", 150, 50});
    ASSERT_TRUE(speech);

    FileMicrophone* microphone = nullptr;
    int microphonesMade = 0;
    testing::AssembledApplication a([&](Application::Options& o) {
        o.microphone = [&]() -> std::unique_ptr<Microphone> {
            auto made = std::make_unique<FileMicrophone>(*speech);
            microphone = made.get();
            ++microphonesMade;
            return made;
        };
    });
    returningUser(a);
    a.launch();
    Window w{a};
    ASSERT_TRUE(a.runUntil([&] { return w.shown("projectPage") && w.shown("micButton"); }, 30000));
    EXPECT_EQ(w.read("projectTitle", "text").toString(), "Midnight Drive");
    DictationController* dictation = a.graph().dictationController();
    ASSERT_NE(dictation, nullptr);

    // The song page: a long pasted text stays whole, and the transcript goes after it.
    const auto pageText = [&] { return w.read("newChatInput", "text").toString(); };
    QString pasted =
        QStringLiteral("Notes from the last session: more air on the vocal, less boom. ").repeated(220);
    pasted.chop(1);
    ASSERT_GT(pasted.size(), 13000);
    QGuiApplication::clipboard()->setText(pasted);
    w.item("newChatInput")->forceActiveFocus();
    QTest::keyClick(w.item("newChatInput")->window(), Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(pageText(), pasted);
    dictate(a, w, microphone, pageText);
    EXPECT_TRUE(pageText().startsWith(pasted + " turn ")) << pageText().right(40).toStdString();
    EXPECT_EQ(microphonesMade, 1);
    const QString sent = pageText();

    // Return sends what the input shows and starts the chat; the reply takes a while.
    a.demo().backend.enqueueChatKind("agent",
                                     sim::StandInBackend::message("resp-slow", "Done.").after(3000ms));
    w.pressReturn("newChatInput");
    ASSERT_TRUE(a.runUntil([&] { return w.item("composer") != nullptr; }, 30000));
    ChatViewModel* chat = a.graph().chatViewModel();
    ASSERT_NE(chat, nullptr);
    ASSERT_FALSE(chat->entries().empty());
    EXPECT_EQ(MessageMarkdown::withoutAnalysisBlock(chat->entries().front().content), sent.toStdString());
    const auto composerText = [&] { return w.read("composer", "messageText").toString(); };
    EXPECT_EQ(composerText(), "");

    // While the turn runs, the composer's microphone is disabled: a click starts nothing.
    ASSERT_TRUE(chat->isBusy());
    ASSERT_NE(w.item("micButton"), nullptr);
    EXPECT_FALSE(w.item("micButton")->isEnabled());
    w.click("micButton");
    EXPECT_TRUE(chat->isBusy());
    EXPECT_EQ(dictation->status(), Status::idle());
    EXPECT_EQ(microphonesMade, 1);

    // Once the turn is over, the composer's microphone fills the composer.
    ASSERT_TRUE(a.runUntil([&] { return w.shown("micButton"); }, 60000));
    EXPECT_FALSE(chat->isBusy());
    dictate(a, w, microphone, composerText);
    EXPECT_TRUE(composerText().startsWith("turn ")) << composerText().toStdString();
    EXPECT_EQ(microphonesMade, 2);

    // Its help text went when the button was pressed and stays away while the pointer rests where it
    // clicked, also once sending disables the button.
    QQuickItem* mic = w.item("micButton");
    const QQmlProperty helpShown(mic, QStringLiteral("ToolTip.visible"), qmlContext(mic));
    QTest::mouseMove(w.view(), mic->mapToScene(QPointF(mic->width() / 2, mic->height() / 2)).toPoint());
    ASSERT_TRUE(mic->property("isHovered").toBool());
    EXPECT_FALSE(helpShown.read().toBool());
    a.demo().backend.enqueueChatKind("agent",
                                     sim::StandInBackend::message("resp-slow-2", "Done.").after(3000ms));
    w.pressReturn("messageField");
    ASSERT_TRUE(a.runUntil([&] { return chat->isBusy(); }));
    EXPECT_FALSE(mic->isEnabled());
    EXPECT_FALSE(helpShown.read().toBool());
    RecordProperty("sent", sent.right(60).toStdString());
}

// The help text the window shows over `control`: the text drawn in the shared help popup while it is
// open over that control; empty while none shows there.
QString shownHelp(QQuickItem* control) {
    QQuickItem* area = control ? control->findChild<QQuickItem*>("hoverArea") : nullptr;
    if (!area) return {};
    auto* tip =
        QQmlProperty(control, QStringLiteral("ToolTip.toolTip"), qmlContext(area)).read().value<QObject*>();
    if (!tip || !tip->property("opened").toBool() || tip->property("parent").value<QQuickItem*>() != control)
        return {};
    auto* label = tip->property("contentItem").value<QQuickItem*>();
    return label && label->isVisible() ? label->property("text").toString() : QString();
}

// The composer's microphone shows its help where the pointer rests on it, as the window draws it: the
// idle text while a turn runs and the button is disabled, the idle text again once the turn is over,
// and "Stop dictating" while it dictates.
TEST(AssembledDictation, TheComposersMicrophoneShowsItsHelpOnHoverDuringATurnIdleAndDictating) {
    if (PocketsphinxRecognizer().assetStatus("en_US") != SpeechAssetStatus::Installed)
        GTEST_SKIP() << "the pocketsphinx-en-us model is not installed";
    testing::AssembledApplication a([](Application::Options& o) {
        // A quiet room: dictation records until it is stopped.
        o.microphone = []() -> std::unique_ptr<Microphone> {
            return std::make_unique<FileMicrophone>(
                PcmBuffer{AudioFormat{16000, 1}, std::vector<float>(16000)});
        };
    });
    // The agent's reply waits until the test lets it go, so the turn runs while the help is read.
    const auto released = std::make_shared<std::atomic<bool>>(false);
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Release() { *flag = true; }
    } release{released};
    returningUser(a);
    a.launch();
    Window w{a};
    ASSERT_TRUE(a.runUntil([&] { return w.shown("projectPage") && w.shown("newChatInput"); }, 30000));
    DictationController* dictation = a.graph().dictationController();
    ASSERT_NE(dictation, nullptr);
    a.demo().backend.enqueueChatKind(
        "agent", sim::StandInBackend::message("resp-held", "Done.")
                     .heldUntil([released] { return released->load(); }, std::chrono::minutes(2)));
    QQuickItem* input = w.item("newChatInput");
    w.view()->setFocus();
    input->forceActiveFocus();
    QTest::keyClicks(w.view(), "make the drums punchier");
    w.pressReturn("newChatInput");
    ChatViewModel* chat = a.graph().chatViewModel();
    ASSERT_TRUE(a.runUntil([&] { return w.item("composer") != nullptr && chat->isBusy(); }, 30000));

    QQuickItem* mic = nullptr;
    // The pointer comes from the message field and rests on the microphone.
    auto restOnTheMicrophone = [&] {
        mic = w.item("micButton");
        ASSERT_NE(mic, nullptr);
        QQuickItem* field = w.item("messageField");
        ASSERT_NE(field, nullptr);
        w.view()->grab();
        QTest::mouseMove(w.view(),
                         field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint());
        QTest::mouseMove(w.view(), mic->mapToScene(QPointF(mic->width() / 2, mic->height() / 2)).toPoint());
    };
    const QString idle = QStringLiteral("Dictate your message (transcribed on this Mac)");

    ASSERT_NO_FATAL_FAILURE(restOnTheMicrophone());
    EXPECT_FALSE(mic->isEnabled());
    EXPECT_TRUE(a.runUntil([&] { return shownHelp(mic) == idle; }, 30000))
        << "during the turn: " << shownHelp(mic).toStdString();

    *released = true;
    ASSERT_TRUE(a.runUntil([&] { return !chat->isBusy() && w.shown("micButton"); }, 60000));
    ASSERT_NO_FATAL_FAILURE(restOnTheMicrophone());
    EXPECT_TRUE(a.runUntil([&] { return shownHelp(mic) == idle; }, 30000))
        << "idle: " << shownHelp(mic).toStdString();

    w.click("micButton");
    ASSERT_TRUE(a.runUntil([&] { return dictation->status().isActive(); }, 30000))
        << dictation->lastErrorMessage();
    // The click put the help away; the pointer leaves and comes back.
    ASSERT_NO_FATAL_FAILURE(restOnTheMicrophone());
    EXPECT_TRUE(a.runUntil([&] { return shownHelp(mic) == "Stop dictating"; }, 30000))
        << "dictating: " << shownHelp(mic).toStdString();
    EXPECT_TRUE(dictation->status().isActive());
    w.click("micButton");
    EXPECT_TRUE(a.runUntil([&] { return dictation->status() == Status::idle(); }));
}

TEST(AssembledDictation, WithoutASoundServerTheMicrophoneSaysSoAndTheBoxStaysAsItWas) {
    NoSoundServer noServer;
    testing::AssembledApplication a;  // the sound server's microphone, as the program has it
    returningUser(a);
    a.launch();
    Window w{a};
    ASSERT_TRUE(a.runUntil([&] { return w.shown("projectPage") && w.shown("micButton"); }, 30000));
    DictationController* dictation = a.graph().dictationController();
    ASSERT_NE(dictation, nullptr);
    EXPECT_EQ(w.read("micButton", "helpText").toString(), "Dictate your message (transcribed on this Mac)");

    w.click("micButton");
    ASSERT_TRUE(a.runUntil([&] { return !dictation->lastErrorMessage().empty(); }));
    EXPECT_EQ(dictation->status(), Status::idle());
    EXPECT_EQ(dictation->lastErrorMessage(), "No microphone input was found.");
    EXPECT_EQ(w.read("micButton", "helpText").toString(), "No microphone input was found.");
    EXPECT_EQ(w.read("micSymbol", "symbol").toString(), "mic");
    EXPECT_EQ(w.read("newChatInput", "text").toString(), "");
}

}  // namespace
}  // namespace velmora
