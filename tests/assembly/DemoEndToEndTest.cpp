// A new user's first session in the embedded demo, driven as that user would drive it: the setup
// wizard passed page by page with the mouse (Logic restarted from the window's Simulated Logic Pro
// menu), the tutorial, then plain requests typed into the composer, each checked on the simulated
// Logic and in the transcript; a long request stopped halfway; a plan card. Screenshots of the
// finished wizard, a chat after a change and the plan card go to $VELMORA_SCREENSHOT_DIR (or a
// temporary folder) and are checked for being real pictures.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "AssembledApplication.hpp"
#include "app/OutdatedVersionBanner.hpp"
#include "app/PluginUpdateService.hpp"
#include "base/Text.hpp"
#include "kernel/DisplayValue.hpp"
#include "onboarding/OnboardingFlags.hpp"
#include "sim/demo/DemoSong.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/MainWindowModel.hpp"
#include "ui/OnboardingController.hpp"

namespace velmora {
namespace {

using testing::findNamed;

// The texts the visible items below `root` draw, joined by newlines.
void collectTexts(QQuickItem* root, QStringList& out) {
    if (!root || !root->isVisible()) return;
    const QVariant text = root->property("text");
    if (text.isValid() && text.canConvert<QString>() && !text.toString().isEmpty()) out << text.toString();
    for (QQuickItem* child : root->childItems()) collectTexts(child, out);
}

// How many different colours a picture has (a blank or single-colour grab has one or two).
std::size_t distinctColours(const QImage& image) {
    std::set<QRgb> colours;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); y += 2)
        for (int x = 0; x < rgb.width(); x += 2) colours.insert(rgb.pixel(x, y));
    return colours.size();
}

struct DemoWalk : ::testing::Test {
    void SetUp() override {
        a.launch();
        window = a.delegate().mainWindow();
        ASSERT_NE(window, nullptr);
        window->resize(1100, 800);
        window->show();
        view = window->findChild<QQuickWidget*>();
        ASSERT_NE(view, nullptr);
        chat = a.graph().chatViewModel();
        ASSERT_NE(chat, nullptr);
        const QString env = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
        shots = env.isEmpty() ? temp.path() : std::filesystem::path(env.toStdString());
        std::filesystem::create_directories(shots);
    }

    QQuickItem* item(const QString& name) {
        return qobject_cast<QQuickItem*>(findNamed(view->rootObject(), name));
    }
    bool shown(const QString& name) {
        auto* it = item(name);
        return it && it->isVisible();
    }
    QPoint centre(QQuickItem* it) {
        return it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint();
    }
    void click(const QString& name) {
        QQuickItem* it = item(name);
        ASSERT_NE(it, nullptr) << name.toStdString();
        ASSERT_TRUE(it->isVisible()) << name.toStdString();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centre(it));
        QCoreApplication::processEvents();
    }
    // The Simulated Logic Pro menu's item, triggered as the menu does.
    void triggerMenu(const char* name) {
        auto* action = window->menuBar()->findChild<QAction*>(name);
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
    }
    void type(const QString& field, const QString& text) {
        auto* it = item(field);
        ASSERT_NE(it, nullptr) << field.toStdString();
        view->activateWindow();
        view->setFocus();
        it->forceActiveFocus();
        QTest::keyClicks(view, text);
        ASSERT_EQ(QQmlProperty::read(it, "text").toString(), text);
        QTest::keyClick(view, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    // Types a request into the composer, sends it with Return and waits for the turn's end.
    void ask(const QString& text) {
        const auto before = chat->sentMessageCount();
        type("messageField", text);
        ASSERT_TRUE(a.runUntil([&] { return chat->sentMessageCount() > before; })) << text.toStdString();
        waitForTurnEnd();
    }
    void waitForTurnEnd() {
        ASSERT_TRUE(a.runUntil([&] { return !chat->isBusy(); }, 120000));
    }

    // The newest assistant message of the chat.
    std::string lastReply() {
        const auto& entries = chat->entries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->role == ConversationRole::assistant) return it->content;
        return "";
    }
    // The chat's state and its newest entries as stored, for a failure's message.
    std::string chatState() {
        std::string out = std::string("busy: ") + (chat->isBusy() ? "yes" : "no") +
                          ", status: " + chat->statusMessage() + "\n";
        const auto& entries = chat->entries();
        for (std::size_t i = entries.size() > 4 ? entries.size() - 4 : 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            out += std::string("[") + rawValue(e.role) + "] " + e.content;
            if (e.toolName) out += " tool=" + *e.toolName;
            if (e.summary) out += " summary=" + *e.summary;
            if (e.plan) out += " (with a plan)";
            out += "\n";
        }
        // The rows the list draws, the model's rows it filters them from, and where the list stands.
        out += std::string("streaming: ") + (chat->property("isStreaming").toBool() ? "yes" : "no") + "\n";
        if (auto* list = item("transcriptList")) {
            for (const char* name : {"count", "contentY", "contentHeight", "originY", "height"})
                out +=
                    std::string(name) + "=" + QQmlProperty::read(list, name).toString().toStdString() + " ";
            // Whether the transcript follows, sees its end and has a scroll to it pending.
            for (const char* name : {"userScrolledUp", "bottomOnScreen", "scrollPending"})
                out += std::string(name) + "=" +
                       QQmlProperty::read(item("transcript"), name).toString().toStdString() + " ";
            out += "\n";
            auto* rows =
                qobject_cast<QAbstractItemModel*>(QQmlProperty::read(list, "model").value<QObject*>());
            auto* items =
                qobject_cast<QAbstractItemModel*>(chat->property("transcriptItems").value<QObject*>());
            for (QAbstractItemModel* model : {rows, items}) {
                if (!model) continue;
                const auto names = model->roleNames();
                out += "rows " + std::to_string(model->rowCount()) + ":";
                for (int r = std::max(0, model->rowCount() - 4); r < model->rowCount(); ++r)
                    out += " " + model->index(r, 0).data(names.key("kind")).toString().toStdString() + "/" +
                           model->index(r, 0).data(names.key("messageRole")).toString().toStdString();
                out += "\n";
            }
            // The row items the list has made, where they stand, and what a bubble among them holds.
            if (auto* rowsItem =
                    qobject_cast<QQuickItem*>(QQmlProperty::read(list, "contentItem").value<QObject*>())) {
                for (QQuickItem* row : rowsItem->childItems()) {
                    out += std::string("item ") + row->metaObject()->className() +
                           " y=" + std::to_string(row->y()) + " height=" + std::to_string(row->height()) +
                           " visible=" + (row->isVisible() ? "yes" : "no") +
                           " plan card=" + (findNamed(row, "planTitle") ? "yes" : "no");
                    if (auto* blocks = findNamed(row, "blockRows")) {
                        auto* groups = qobject_cast<QAbstractItemModel*>(blocks);
                        out += " groups made=" + std::to_string(groups ? groups->rowCount() : -1);
                        for (const char* name : {"columnHeight", "viewTop", "viewBottom", "filling"})
                            out += std::string(" ") + name + "=" +
                                   QQmlProperty::read(blocks, name).toString().toStdString();
                    }
                    out += "\n";
                }
            }
            if (auto* engine = qmlEngine(view->rootObject()); engine && engine->incubationController())
                out += "delegates being made: " +
                       std::to_string(engine->incubationController()->incubatingObjectCount()) + "\n";
        }
        return out;
    }
    // What the transcript draws now.
    QString transcriptText() {
        QStringList texts;
        collectTexts(item("transcript"), texts);
        return texts.join("\n");
    }
    // What the transcript draws, then the chat's state, for a failure's message.
    std::string drawnAndStored() { return transcriptText().toStdString() + "\n" + chatState(); }
    // Whether the drawn transcript shows `part`, once the list has laid out the newest message.
    bool transcriptShows(const QString& part) {
        return a.runUntil([&] { return transcriptText().contains(part); }, 20000);
    }

    sim::SimTrack& track(const std::string& name) {
        for (auto& t : a.demo().world.logic.project().tracks)
            if (t.name == name) return t;
        throw std::runtime_error("no track " + name);
    }
    std::vector<std::string> chain(const std::string& name) {
        std::vector<std::string> names;
        for (const auto& p : track(name).plugins)
            if (!p.empty()) names.push_back(p);
        return names;
    }
    double parameter(const std::string& trackName, const std::string& plugin, int index) {
        auto& params = a.demo().world.logic.pluginWindows().parameters();
        auto& plugins = track(trackName).plugins;
        const auto slot =
            static_cast<std::size_t>(std::find(plugins.begin(), plugins.end(), plugin) - plugins.begin());
        const auto& type = params.type(plugin);
        const int raw = params.raw(track(trackName).id, slot, plugin, static_cast<std::size_t>(index));
        return sim::SimPluginParameters::displayValue(type.parameters[static_cast<std::size_t>(index)], raw);
    }

    // Grabs the window's scene into `name` and checks the file is a real picture.
    void screenshot(const std::string& name) {
        // A transcript shows its newest message once it has scrolled to the end.
        if (auto* list = item("transcriptList")) {
            EXPECT_TRUE(a.runUntil(
                [&] {
                    QVariant atEnd;
                    QMetaObject::invokeMethod(item("transcript"), "atEnd", Q_RETURN_ARG(QVariant, atEnd));
                    return atEnd.toBool() && !QQmlProperty::read(list, "moving").toBool();
                },
                5000))
                << name << ": the transcript never stood at its end\n"
                << chatState();
        }
        QCoreApplication::processEvents();
        const QImage image = view->quickWindow()->grabWindow();
        const auto path = shots / name;
        ASSERT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
        ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
        const QImage written(QString::fromStdString(path.string()));
        ASSERT_FALSE(written.isNull()) << path;
        EXPECT_GT(distinctColours(written), 16u) << path << " looks blank";
    }

    // Walks the setup wizard with the mouse: each page's check is run from its button when it does
    // not pass by itself, Logic is restarted from the menu when the page asks for it, then Next.
    void passTheSetupWizard() {
        ASSERT_TRUE(a.runUntil([&] { return shown("setupWizard"); }, 30000))
            << "screen: " << QQmlProperty::read(item("screen"), "source").toString().toStdString();
        OnboardingController* wizard = a.delegate().onboarding();
        ASSERT_NE(wizard, nullptr);
        std::set<OnboardingPage> visited;
        while (wizard->currentPage() != OnboardingPage::done) {
            const OnboardingPage page = wizard->currentPage();
            const std::string pageName = caseName(page);
            ASSERT_TRUE(visited.insert(page).second) << "the wizard came back to " << pageName;
            if (page == OnboardingPage::restartLogic) {
                // The user quits Logic and opens it again: a new process.
                const auto pidBefore = a.demo().world.logic.pid();
                triggerMenu("quitSimulatedLogic");
                ASSERT_TRUE(a.runUntil([&] { return !a.demo().logicRunning(); }));
                triggerMenu("openSimulatedLogic");
                ASSERT_TRUE(a.runUntil([&] { return a.demo().logicRunning(); }));
                ASSERT_NE(a.demo().world.logic.pid(), pidBefore);
            }
            // A check that runs by itself gets its chance before the page's button is pressed.
            a.runUntil([&] { return wizard->canAdvance() || wizard->probeState(page).isFailed(); }, 3000);
            for (int tries = 0; !wizard->canAdvance() && tries < 2; ++tries) {
                const auto state = wizard->probeState(page);
                if (state.kind == PageProbeState::Kind::probing) {
                    a.runUntil([&] { return wizard->probeState(page).kind != PageProbeState::Kind::probing; },
                               120000);
                    continue;
                }
                ASSERT_TRUE(shown("pageAction")) << pageName << " has no button to press";
                click("pageAction");
                a.runUntil(
                    [&] {
                        const auto kind = wizard->probeState(page).kind;
                        return wizard->canAdvance() || kind == PageProbeState::Kind::failed;
                    },
                    120000);
            }
            ASSERT_TRUE(wizard->canAdvance())
                << pageName << ": " << wizard->probeState(page).headline << " / "
                << wizard->probeState(page).detail << " / " << wizard->probeState(page).text;
            click("primaryButton");
            ASSERT_TRUE(a.runUntil([&] { return wizard->currentPage() != page; })) << pageName;
        }
        ASSERT_TRUE(a.runUntil([&] { return shown("primaryButton"); }));
        screenshot("setup-finished.png");
        click("primaryButton");  // "leave" the finished wizard
        ASSERT_TRUE(a.runUntil([&] { return !shown("setupWizard"); }));
    }

    // The tutorial that the finished setup opens, paced: on each page a click on Next does nothing
    // while the page's hold runs, and once the hold has ended one click moves on ("Start mixing" on
    // the last page closes it).
    void passTheTutorial() {
        ASSERT_TRUE(a.runUntil([&] { return shown("howItWorksScreen"); }, 20000));
        QObject* tutorial = findNamed(item("howItWorksScreen"), "tutorial");
        ASSERT_NE(tutorial, nullptr);
        auto page = [&] { return QQmlProperty::read(tutorial, "page").toInt(); };
        auto nextEnabled = [&] { return QQmlProperty::read(item("primaryButton"), "enabledState").toBool(); };
        for (int expected = 0; expected < 4; ++expected) {
            SCOPED_TRACE(expected);
            ASSERT_EQ(page(), expected);
            ASSERT_FALSE(nextEnabled()) << "the page opened without its hold";
            click("primaryButton");
            ASSERT_TRUE(shown("howItWorksScreen"));
            EXPECT_EQ(page(), expected) << "Next worked during the hold";
            ASSERT_TRUE(a.runUntil(nextEnabled, 30000));
            click("primaryButton");
            if (expected < 3) {
                ASSERT_TRUE(a.runUntil([&] { return page() == expected + 1; }, 30000))
                    << "one click did not move on";
            }
        }
        ASSERT_TRUE(a.runUntil([&] { return !shown("howItWorksScreen"); }, 30000))
            << "Start mixing did not close it";
        // The release note is asked for as the main body comes on screen; on a first launch it is
        // never shown but stored as seen, so no sheet covers the song page.
        ASSERT_TRUE(a.runUntil([&] { return shown("mainBody") && shown("newChatInput"); }, 60000));
        EXPECT_FALSE(shown("whatsNewSheet"));
        EXPECT_EQ(a.defaults.string("whatsNewLastSeenVersion"), "0.5.28");
    }

    testing::AssembledApplication a;
    testing::TempDir temp;
    std::filesystem::path shots;
    QMainWindow* window = nullptr;
    QQuickWidget* view = nullptr;
    ChatViewModel* chat = nullptr;
};

// A new user who left setup at its last check, the companion plug-in never put on disk, comes back
// to finish it.
struct DemoWalkWithoutThePlugin : DemoWalk {
    void SetUp() override {
        a.defaults.set(OnboardingFlags::kResumePageKey, rawValue(OnboardingPage::listenTest));
        DemoWalk::SetUp();
    }
    // Whether the version banner has the missing plug-in's row.
    bool missingRowShown() {
        for (const auto& row : a.delegate().mainWindowModel()->versionBanners())
            if (row.toMap()["kind"].toInt() == static_cast<int>(OutdatedVersionBanner::Kind::missingPlugin))
                return true;
        return false;
    }
};

// Finishing setup brings the main body with the missing plug-in's row, without waiting for the next
// versions or updater news.
TEST_F(DemoWalkWithoutThePlugin, FinishingSetupBringsTheMissingPluginRowWithTheMainBody) {
    ASSERT_TRUE(a.runUntil([&] { return shown("setupWizard"); }, 30000));
    OnboardingController* wizard = a.delegate().onboarding();
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(a.runUntil([&] { return wizard->currentPage() == OnboardingPage::listenTest; }));
    // The versions are published and the updater has settled on the missing plug-in's package, as the
    // user finds them when finishing setup.
    auto& versions = a.graph().versionCheckService();
    auto& updater = a.graph().pluginUpdateService();
    using UpdateKind = PluginUpdateService::State::Kind;
    ASSERT_TRUE(a.runUntil([&] {
        const auto kind = updater.state().kind;
        return versions.snapshot() && (kind == UpdateKind::Ready || kind == UpdateKind::Failed);
    }));
    ASSERT_FALSE(versions.snapshot()->pluginInstalledOnDisk);
    ASSERT_FALSE(missingRowShown()) << "setup is not done";

    click("pageAction");  // the listen test
    ASSERT_TRUE(a.runUntil([&] { return wizard->canAdvance(); }, 120000))
        << wizard->probeState(OnboardingPage::listenTest).headline;
    click("primaryButton");
    ASSERT_TRUE(a.runUntil([&] { return wizard->currentPage() == OnboardingPage::done; }));
    click("primaryButton");  // leaves the finished wizard
    EXPECT_TRUE(missingRowShown());
    passTheTutorial();
    QStringList drawn;
    collectTexts(item("mainBody"), drawn);
    EXPECT_TRUE(drawn.join("\n").contains("The Velmora plugin isn't installed on this Mac."))
        << drawn.join("\n").toStdString();
}

TEST_F(DemoWalk, ANewUserSetsUpAndMixesTheDemoSongByTypingPlainRequests) {
    passTheSetupWizard();
    passTheTutorial();

    // The first request starts a chat from the song page.
    const double bassBefore = track("Bass").volumeDb;
    type("newChatInput", "set the bass to -6 dB");
    ASSERT_TRUE(a.runUntil([&] { return shown("composer"); }));
    ASSERT_TRUE(a.runUntil([&] { return chat->isBusy() || !lastReply().empty(); }));
    waitForTurnEnd();
    EXPECT_NEAR(track("Bass").volumeDb, -6, 0.3);
    EXPECT_NE(bassBefore, track("Bass").volumeDb);
    EXPECT_TRUE(text::contains(lastReply(), "Bass volume:")) << lastReply();
    // The level read back after the write, which shows -6 dB within the display's tolerance.
    const std::string reply = lastReply();
    const auto arrow = reply.find("\u2192 ", reply.find("Bass volume:"));
    ASSERT_NE(arrow, std::string::npos) << reply;
    const auto reported = DisplayValue::parse(reply.substr(arrow + std::string("\u2192 ").size(), 8));
    ASSERT_TRUE(reported) << reply;
    EXPECT_TRUE(reported->matches(DisplayValue{-6, "dB"})) << reply;
    EXPECT_TRUE(transcriptShows("Bass volume:")) << drawnAndStored();
    screenshot("chat-after-change.png");

    ask("pan the keys left 30");
    EXPECT_EQ(track("Keys").pan, -30);
    EXPECT_TRUE(text::contains(lastReply(), "Keys")) << lastReply();
    EXPECT_TRUE(text::contains(lastReply(), "Keys panned 30 left.")) << lastReply();
    EXPECT_TRUE(transcriptShows("Keys panned 30 left.")) << drawnAndStored();

    ask("add a limiter to the bass");
    const auto bassChain = chain("Bass");
    EXPECT_NE(std::find(bassChain.begin(), bassChain.end(), "Limiter"), bassChain.end());
    EXPECT_TRUE(text::contains(lastReply(), "Added Limiter to Bass")) << lastReply();
    EXPECT_TRUE(transcriptShows("Added Limiter to Bass")) << drawnAndStored();

    const double thresholdBefore = parameter("Lead Vox", "Compressor", 0);
    ask("set the compressor threshold on the lead vox to -24 dB");
    EXPECT_NEAR(parameter("Lead Vox", "Compressor", 0), -24, 0.5);
    EXPECT_GT(std::abs(thresholdBefore + 24), 1.0) << "the request changes nothing";
    EXPECT_TRUE(text::contains(
        lastReply(), "Threshold: " + fmt::format("{:.1f}", thresholdBefore) + " dB \u2192 -24.0 dB"))
        << lastReply();
    EXPECT_TRUE(transcriptShows("Threshold")) << drawnAndStored();

    ask("send the keys to the vocal verb at -10 dB");
    EXPECT_NEAR(a.demo().world.logic.mixer().sendLevelDb(track("Keys").id, sim::DemoSong::kReverbBus), -10,
                1.0);
    EXPECT_TRUE(text::contains(lastReply(), "Keys")) << lastReply();
    EXPECT_TRUE(text::contains(lastReply(), "-10")) << lastReply();
    EXPECT_TRUE(transcriptShows("-10")) << drawnAndStored();

    ask("mute the drums");
    EXPECT_TRUE(track("Drums").muted);
    EXPECT_TRUE(text::contains(lastReply(), "Drums")) << lastReply();

    // A rename types into Logic's name field through the raised shield and reads the header back.
    const int keysId = track("Keys").id;
    ask("rename the keys to Piano");
    EXPECT_EQ(a.demo().world.logic.project().track(keysId)->name, "Piano");
    EXPECT_TRUE(text::contains(lastReply(), "Renamed Keys to Piano.")) << lastReply();
    EXPECT_TRUE(transcriptShows("Piano")) << drawnAndStored();

    // A plan card with its quick replies.
    ask("make my vocal brighter");
    ASSERT_TRUE(a.runUntil([&] { return shown("planTitle"); }, 20000)) << drawnAndStored();
    EXPECT_TRUE(QQmlProperty::read(item("planTitle"), "text").toString().contains("Lead Vox"));
    EXPECT_TRUE(a.runUntil([&] { return shown("quickReplies"); }));
    screenshot("plan-card.png");

    // A long request, stopped while Logic plays for the listen: the turn ends with the listen's
    // card marked as not gone through, no reply, no clip sent to the ear, and the composer ready.
    const std::string replyBefore = lastReply();
    const auto sentBefore = chat->sentMessageCount();
    type("messageField", "listen to the mix");
    ASSERT_TRUE(a.runUntil([&] { return chat->sentMessageCount() > sentBefore && chat->isBusy(); }));
    ASSERT_TRUE(a.runUntil([&] { return chat->statusMessage() == "Listen to Playback..."; }, 60000))
        << chat->statusMessage();
    click("sendButton");  // the stop button while busy
    waitForTurnEnd();
    EXPECT_FALSE(QQmlProperty::read(item("composer"), "stopRequested").toBool());
    EXPECT_EQ(QQmlProperty::read(item("messageField"), "placeholderText").toString(),
              QString::fromUtf8("Ask about your mix\u2026"));
    EXPECT_EQ(lastReply(), replyBefore) << "a stopped turn has no reply";
    EXPECT_TRUE(a.demo().backend.requests(sim::StandInBackend::kAudioPath).empty())
        << "the stopped turn went on to the ear";
    EXPECT_TRUE(transcriptShows("That step didn't go through.")) << drawnAndStored();

    // A listen let through: the consent question is answered "Allow", and the ear describes
    // what the simulated mix measures.
    EXPECT_TRUE(testing::AssembledApplication::answeringAlert("Allow", [&] { ask("listen to the bass"); }));
    EXPECT_EQ(a.demo().backend.requests(sim::StandInBackend::kAudioPath).size(), 1u);
    EXPECT_TRUE(text::contains(lastReply(), "Bass: ")) << lastReply();
    EXPECT_TRUE(text::contains(lastReply(), "Measured: ")) << lastReply();
    EXPECT_TRUE(transcriptShows("Measured: ")) << drawnAndStored();
}

}  // namespace
}  // namespace velmora
