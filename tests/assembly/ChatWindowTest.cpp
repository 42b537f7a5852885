// The chat as a user meets it in the assembled application: the real root view in the main window,
// driven with Qt Test's mouse and keys, against the demo world and the stand-in backend. Stopping a
// running turn, the Listening mode, a dropped image and deleting a chat from the song page.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "AssembledApplication.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "sim/standins/StandInServer.hpp"
#include "ui/BubbleBlocksModel.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/ChatViewText.hpp"
#include "ui/MessageMarkdown.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using sim::StandInBackend;
using testing::findNamed;

std::size_t countContaining(const std::vector<sim::RecordedRequest>& requests, const std::string& text) {
    std::size_t n = 0;
    for (const auto& r : requests) n += r.body.find(text) != std::string::npos;
    return n;
}

// The flag a held reply of the stand-in waits on. It is set when it goes out of scope at the latest,
// and outlives the test: the stand-in's thread may ask it once more after the test ends.
struct HoldFlag {
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    ~HoldFlag() { *flag = true; }
};

struct ChatWindow : ::testing::Test {
    ChatWindow()
        : a([](Application::Options& o) {
              o.defaults->set("Velmora.Onboarding.setupCompletedAt",
                              Timestamp::format(std::chrono::system_clock::now()));
              o.defaults->set("whatsNewLastSeenVersion", "0.5.28");
              // The song page's asks listen: the user has let Velmora hear the mix before.
              o.defaults->set("Velmora.privacy.audioAnalysisConsent", "granted");
          }) {}

    void SetUp() override {
        a.launch();
        ASSERT_TRUE(a.runUntil([&] { return a.delegate().mainWindowModel()->signedIn(); }));
        a.delegate().mainWindow()->resize(1000, 720);
        view = a.delegate().mainWindow()->findChild<QQuickWidget*>();
        ASSERT_NE(view, nullptr);
        chat = a.graph().chatViewModel();
        ASSERT_NE(chat, nullptr);
        ASSERT_TRUE(a.runUntil([&] { return item("mainBody") && item("projectPage"); }))
            << "screen: " << QQmlProperty::read(item("screen"), "source").toString().toStdString();
    }

    QQuickItem* item(const QString& name) {
        return qobject_cast<QQuickItem*>(findNamed(view->rootObject(), name));
    }
    QPoint centre(QQuickItem* it) {
        return it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint();
    }
    void click(const QString& name, Qt::MouseButton button = Qt::LeftButton) {
        QQuickItem* it = item(name);
        ASSERT_NE(it, nullptr) << name.toStdString();
        ASSERT_TRUE(it->isVisible()) << name.toStdString();
        QTest::mouseClick(view, button, Qt::NoModifier, centre(it));
        QCoreApplication::processEvents();
    }
    std::vector<sim::RecordedRequest> agentRequests() {
        std::vector<sim::RecordedRequest> out;
        for (const auto& r : a.demo().backend.requests(StandInBackend::kChatPath))
            if (r.body.find("\"skill\"") == std::string::npos &&
                r.body.find("\"title\"") == std::string::npos &&
                r.body.find("\"understand\"") == std::string::npos)
                out.push_back(r);
        return out;
    }
    // Starts a chat in the song from its first starter ask and waits for the chat pane's composer.
    void startChatFromTheSongPage() {
        ASSERT_TRUE(a.runUntil([&] { return item("starterAsk0") != nullptr; }));
        click("starterAsk0");
        ASSERT_TRUE(a.runUntil([&] { return item("composer") != nullptr && chat->isBusy(); }));
    }
    void waitForTurnEnd() {
        ASSERT_TRUE(a.runUntil([&] { return !chat->isBusy(); }, 120000));
    }
    void typeAndSend(const QString& text) {
        auto* field = item("messageField");
        ASSERT_NE(field, nullptr);
        view->activateWindow();
        view->setFocus();
        field->forceActiveFocus();
        QTest::keyClicks(view, text);
        ASSERT_EQ(QQmlProperty::read(item("composer"), "messageText").toString(), text);
        QTest::keyClick(view, Qt::Key_Return);
        QCoreApplication::processEvents();
    }

    // `mime` carries a small PNG image written in `dir`.
    static void holdImage(const QTemporaryDir& dir, QMimeData& mime) {
        const QString png = imageFile(dir, "mix.png");
        ASSERT_FALSE(png.isEmpty());
        mime.setUrls({QUrl::fromLocalFile(png)});
    }

    // A drag of `mime` comes into the window and moves to `at`.
    void dragOver(QPoint at, QMimeData& mime) {
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
    }

    // A small PNG image written as `name` in `dir`; its path, empty when it could not be written.
    static QString imageFile(const QTemporaryDir& dir, const QString& name) {
        const QString path = dir.filePath(name);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        return image.save(path) ? path : QString();
    }

    // Stores `reply` as an assistant message of the current chat, opens the chat again from the song
    // page and gives the model of the reply's bubble once the transcript shows it (none if it does
    // not).
    BubbleBlocksModel* openStoredReply(const std::string& reply);

    testing::AssembledApplication a;
    QQuickWidget* view = nullptr;
    ChatViewModel* chat = nullptr;
};

TEST_F(ChatWindow, StopDuringATurnEndsItBeforeTheWritesTheAgentAskedForLand) {
    // The agent's first answer asks for a change to the mix, and it does not come before the stop.
    HoldFlag held;
    auto stopPressed = held.flag;
    a.demo().backend.enqueueChatKind(
        "agent", StandInBackend::functionCalls(
                     "resp-slow", {{"call-mute", "set_track_mute", {{"track_name", "Bass"}, {"mute", true}}}})
                     .heldUntil([stopPressed] { return stopPressed->load(); }, 30s));
    startChatFromTheSongPage();
    ASSERT_TRUE(a.runUntil([&] { return agentRequests().size() == 1; }));
    auto* field = item("messageField");
    EXPECT_EQ(QQmlProperty::read(field, "placeholderText").toString(), QString::fromUtf8("Working\u2026"));

    click("sendButton");  // the stop button while busy
    ASSERT_TRUE(chat->isBusy());
    EXPECT_TRUE(chat->isStopping());
    EXPECT_TRUE(QQmlProperty::read(item("composer"), "stopRequested").toBool());
    EXPECT_EQ(QQmlProperty::read(field, "placeholderText").toString(), QString::fromUtf8("Stopping\u2026"));
    *stopPressed = true;
    waitForTurnEnd();
    EXPECT_FALSE(QQmlProperty::read(item("composer"), "stopRequested").toBool());
    // Nothing ran after the stop: no tool call, no further round.
    for (const auto& entry : chat->entries())
        EXPECT_NE(entry.role, ConversationRole::toolCall) << entry.toolName.value_or("");
    EXPECT_EQ(agentRequests().size(), 1u);
    // The stopped turn is logged as one.
    EXPECT_TRUE(a.runUntil([&] {
        return countContaining(a.demo().backend.requests(StandInBackend::kTurnLogPath),
                               "stopped by the user") == 1;
    }));
}

// A tool's description of a track lands in the song the turn began in, also when the user opened
// another song in Logic while the turn ran: the song in front keeps its own data.
TEST_F(ChatWindow, ATurnsTrackDescriptionStaysWithTheSongTheTurnBeganIn) {
    startChatFromTheSongPage();
    waitForTurnEnd();
    const auto song = chat->detectedProjectName();
    ASSERT_TRUE(song);
    HoldFlag held;
    auto otherSongOpen = held.flag;
    a.demo().backend.enqueueChatKind(
        "agent",
        StandInBackend::functionCalls("resp-held", {{"call-describe",
                                                     "update_track_description",
                                                     {{"trackName", "Bass"}, {"description", "Round, low"}}}})
            .heldUntil([otherSongOpen] { return otherSongOpen->load(); }, 30s));
    a.demo().backend.enqueueChatKind(
        "agent",
        StandInBackend::functionCalls("resp-done", {{"call-respond", "respond", {{"prose", "Noted."}}}}));
    const auto requestsBefore = agentRequests().size();
    typeAndSend("describe the bass");
    ASSERT_TRUE(a.runUntil([&] { return agentRequests().size() == requestsBefore + 1; }));

    {
        auto lock = a.demo().world.ax.exclusive();
        a.demo().world.logic.project().name = "Second Song";
        a.demo().world.logic.refresh();
    }
    ASSERT_TRUE(a.runUntil([&] {
        chat->detectLogicProject();
        return chat->detectedProjectName() == std::optional<std::string>("Second Song");
    }));
    const auto shown = chat->trackDescriptions();
    *otherSongOpen = true;
    waitForTurnEnd();

    auto& store = a.graph().projectDataStore();
    auto kept = store.load(*song);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->trackDescriptions["Bass"], "Round, low");
    auto other = store.load("Second Song");
    EXPECT_TRUE(!other || !other->trackDescriptions.contains("Bass"));
    EXPECT_EQ(chat->trackDescriptions(), shown);
}

// A turn stops from the composer's button or the input shield's Escape; Escape in the window itself
// leaves it running to its reply.
TEST_F(ChatWindow, EscapeInTheWindowLeavesARunningTurnGoing) {
    a.demo().backend.enqueueChatKind("agent", StandInBackend::message("resp-slow", "Here.").after(1500ms));
    startChatFromTheSongPage();
    ASSERT_TRUE(a.runUntil([&] { return agentRequests().size() == 1; }));
    view->activateWindow();
    QTest::keyClick(view, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(chat->isStopping());
    waitForTurnEnd();
    // The turn went on to a reply.
    std::size_t replies = 0;
    for (const auto& entry : chat->entries()) replies += entry.role == ConversationRole::assistant;
    EXPECT_GT(replies, 0u);
}

// A stop from the window reaches a listen while Logic plays for it, by either of its routes: the
// composer's stop button, and Escape pressed in Logic while the input shield is up. The listen stops
// playback and answers with its cancellation, nothing of the pass is kept as a capture, and the turn
// asks the agent nothing more. The listen is long, so the stop lands while Logic still plays.
TEST_F(ChatWindow, AStopFromTheWindowEndsARunningListenWithItsCancellation) {
    ASSERT_NO_FATAL_FAILURE(startChatFromTheSongPage());
    ASSERT_NO_FATAL_FAILURE(waitForTurnEnd());
    auto& logic = a.demo().world.logic;
    auto playing = [&] {
        auto lock = logic.windowsLock();
        return logic.timeline().playing;
    };
    // The listen captures of a track cut since `since` (the store keeps only a few per instance, so
    // they are told by their time, not counted).
    auto listenCapturesSince = [&](const std::string& track, Clock::TimePoint since) {
        const auto snapshots = a.graph().audioSnapshotStore().snapshots(track);
        return std::count_if(snapshots.begin(), snapshots.end(), [&](const auto& s) {
            return s.origin == SnapshotOrigin::Listen && s.capturedAt >= since;
        });
    };
    struct Route {
        const char* name;
        std::string track;
        std::function<void()> stop;
    };
    const Route routes[] = {
        {"the composer's stop button", "Bass", [&] { click("sendButton"); }},
        {"Escape in Logic under the shield", "Keys",
         [&] { a.demo().world.desktop.userKey(keycode::Escape); }},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        const std::string callID = "call-listen-" + route.track;
        a.demo().backend.enqueueChatKind(
            "agent", StandInBackend::functionCalls(
                         "resp-" + callID,
                         {{callID,
                           "listen_to_playback",
                           {{"duration_seconds", 24}, {"start_bar", 0}, {"tracks", {route.track}}}}}));
        const auto sent = a.demo().world.clock.now();
        const auto requestsBefore = agentRequests().size();
        ASSERT_NO_FATAL_FAILURE(typeAndSend(QString::fromStdString("listen to the " + route.track)));
        ASSERT_TRUE(a.runUntil(playing, 60000)) << "the listen never started playback";
        ASSERT_NO_FATAL_FAILURE(route.stop());
        ASSERT_NO_FATAL_FAILURE(waitForTurnEnd());

        const ConversationEntry* card = nullptr;
        for (const auto& entry : chat->entries())
            if (entry.role == ConversationRole::toolCall && entry.toolCallID == callID) card = &entry;
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->succeeded, std::optional<bool>(false));
        const std::string cancelled =
            "Listen cancelled by the user \u2014 playback stopped, nothing captured this pass.";
        EXPECT_EQ(card->summary.value_or(""), cancelled);
        EXPECT_TRUE(text::contains(card->resultJSON.value_or(""), cancelled))
            << card->resultJSON.value_or("");
        EXPECT_FALSE(playing()) << "Logic still plays after the stop";
        EXPECT_EQ(listenCapturesSince(route.track, sent), 0) << "the stopped pass was kept as a capture";
        EXPECT_EQ(agentRequests().size(), requestsBefore + 1) << "the turn went on after the stop";
    }
}

TEST_F(ChatWindow, ListeningModeIsStoredAndTheNextTurnRefusesAWriteTool) {
    startChatFromTheSongPage();
    waitForTurnEnd();

    click("modePicker");
    ASSERT_TRUE(a.runUntil([&] { return item("listeningItem") && item("listeningItem")->isVisible(); }));
    click("listeningItem");
    EXPECT_EQ(a.defaults.string("Velmora.chat.mode").value_or(""), "read_only");
    EXPECT_EQ(QQmlProperty::read(item("modeText"), "text").toString(), "Listening");

    a.demo().backend.enqueueChatKind(
        "agent",
        StandInBackend::functionCalls(
            "resp-mute", {{"call-mute", "set_track_mute", {{"track_name", "Bass"}, {"mute", true}}}}));
    a.demo().backend.enqueueChatKind("agent",
                                     StandInBackend::message("resp-done", "Mute the bass yourself."));
    const auto before = agentRequests().size();
    typeAndSend("mute the bass");
    ASSERT_TRUE(a.runUntil([&] { return chat->isBusy(); }));
    waitForTurnEnd();
    // The round after the refused call carries the refusal back to the model.
    const auto after = agentRequests();
    ASSERT_GE(after.size(), before + 2);
    EXPECT_NE(after[before + 1].body.find("read-only mode is on"), std::string::npos)
        << after[before + 1].body;
}

TEST_F(ChatWindow, ADroppedImageIsAttachedAndGoesWithTheNextMessage) {
    startChatFromTheSongPage();
    waitForTurnEnd();

    QTemporaryDir dir;
    QMimeData mime;
    ASSERT_NO_FATAL_FAILURE(holdImage(dir, mime));
    const QPoint at = centre(item("composer"));
    dragOver(at, mime);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drop);
    ASSERT_TRUE(a.runUntil([&] { return chat->pendingCaptureCount() == 1; }));
    EXPECT_EQ(chat->statusMessage(), "Attached image.");
    ASSERT_TRUE(a.runUntil([&] { return item("captureChip") && item("captureChip")->isVisible(); }));
    EXPECT_EQ(QQmlProperty::read(item("chipCount"), "text").toString(), "1");

    const auto before = agentRequests().size();
    typeAndSend("what about this");
    ASSERT_TRUE(a.runUntil([&] { return agentRequests().size() > before; }));
    EXPECT_NE(agentRequests()[before].body.find("input_image"), std::string::npos);
    waitForTurnEnd();
    EXPECT_EQ(chat->pendingCaptureCount(), 0);

    // The chip's click empties the queue again.
    QDropEvent again(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    dragOver(at, mime);
    QCoreApplication::sendEvent(view, &again);
    ASSERT_TRUE(a.runUntil([&] { return chat->pendingCaptureCount() == 1; }));
    ASSERT_TRUE(a.runUntil([&] { return item("captureChip")->isVisible(); }));
    click("captureChip");
    EXPECT_EQ(chat->pendingCaptureCount(), 0);
    EXPECT_EQ(chat->statusMessage(), "Removed attached image.");
}

// Images handed over faster than they are saved (a drop of many files) are all kept, in order, and
// a message sent right behind them carries every one of them. It belongs to the chat it was sent
// from, even when the user moves to another chat before the images are saved.
TEST_F(ChatWindow, AMessageSentRightBehindDroppedImagesCarriesThemAll) {
    startChatFromTheSongPage();
    waitForTurnEnd();
    const std::string sentFrom = chat->currentThreadID();
    constexpr int kImages = 40;
    for (int i = 0; i < kImages; ++i)
        chat->acceptDroppedImage(QVariant(QByteArray("\x89PNG number ") + QByteArray::number(i)),
                                 QStringLiteral("png"));
    const auto before = agentRequests().size();
    chat->sendMessage(QStringLiteral("what about these"));
    auto& store = a.graph().conversationStore();
    const std::string other = store.createThread(std::nullopt).currentThreadID;
    chat->switchConversation(other);
    ASSERT_TRUE(a.runUntil([&] { return agentRequests().size() > before; }));
    const auto contents = [&](const std::string& id) {
        std::vector<std::string> out;
        for (const auto& entry : store.conversationState(id).entries) out.push_back(entry.content);
        return out;
    };
    EXPECT_TRUE(contents(other).empty());
    const auto own = contents(sentFrom);
    EXPECT_NE(std::find(own.begin(), own.end(), "what about these"), own.end());
    const std::string body = agentRequests()[before].body;
    std::size_t carried = 0;
    for (auto at = body.find("input_image"); at != std::string::npos; at = body.find("input_image", at + 1))
        ++carried;
    EXPECT_EQ(carried, static_cast<std::size_t>(kImages));
    waitForTurnEnd();
    EXPECT_TRUE(store.pendingCaptures(sentFrom).empty());
    EXPECT_EQ(chat->pendingCaptureCount(), 0);
    EXPECT_EQ(chat->imagesOnTheirWay(), 0u);
}

// The application closed while dropped images are still being saved: the saving stops before the
// chat and the stores it uses go.
TEST_F(ChatWindow, ClosingWhileImagesAreSavedEndsCleanly) {
    startChatFromTheSongPage();
    waitForTurnEnd();
    for (int i = 0; i < 200; ++i)
        chat->acceptDroppedImage(QVariant(QByteArray(64 * 1024, 'x')), QStringLiteral("png"));
    EXPECT_GT(chat->imagesOnTheirWay(), 0u);
}

// The composer copies a dropped image and says so: a source that offers to move its file (Shift held
// asks for a move) is told it was copied, so it keeps the file (a source told "moved" deletes it, maybe
// before the composer has read it). A source that offers only to move is refused, and keeps its file.
TEST_F(ChatWindow, TheComposerTakesADroppedImageAsACopyNeverAsAMove) {
    ASSERT_NO_FATAL_FAILURE(startChatFromTheSongPage());
    ASSERT_NO_FATAL_FAILURE(waitForTurnEnd());
    QTemporaryDir dir;
    const QString png = imageFile(dir, "mix.png");
    ASSERT_FALSE(png.isEmpty());
    QMimeData image;
    image.setUrls({QUrl::fromLocalFile(png)});
    const QPoint at = centre(item("composer"));
    const struct {
        const char* name;
        Qt::DropActions offered;
        Qt::KeyboardModifiers held;
        bool taken;
    } offers[] = {
        {"copy, move or link", Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::NoModifier, true},
        {"copy or move, a move asked for", Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, true},
        {"move only", Qt::MoveAction, Qt::NoModifier, false},
    };
    int attached = 0;
    for (const auto& offer : offers) {
        SCOPED_TRACE(offer.name);
        QDragEnterEvent enter(at, offer.offered, &image, Qt::LeftButton, offer.held);
        QCoreApplication::sendEvent(view, &enter);
        QDragMoveEvent move(at, offer.offered, &image, Qt::LeftButton, offer.held);
        QCoreApplication::sendEvent(view, &move);
        EXPECT_EQ(move.isAccepted(), offer.taken);
        if (offer.taken) {
            EXPECT_EQ(move.dropAction(), Qt::CopyAction);
        }
        QDropEvent drop(QPointF(at), offer.offered, &image, Qt::LeftButton, offer.held);
        QCoreApplication::sendEvent(view, &drop);
        if (offer.taken) {
            EXPECT_TRUE(drop.isAccepted());
            EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
            ++attached;
            EXPECT_TRUE(a.runUntil([&] { return chat->pendingCaptureCount() == attached; }));
        } else {
            EXPECT_FALSE(drop.isAccepted()) << "answered with " << static_cast<int>(drop.dropAction());
            a.runUntil([] { return false; }, 500);  // a file read the drop had started would land meanwhile
            EXPECT_EQ(chat->pendingCaptureCount(), attached);
        }
    }
}

// A drag over the songs sidebar, beside the chat in a wide window or called up over it in a narrow
// one, or over a sheet shown over the chat, is refused: the window answers every move and the drop as
// not taken, so a source offering to move its data keeps it, and nothing beneath the narrow sidebar or
// the sheet sees the drag. Once the narrow sidebar is put away, the composer takes a dropped image
// again.
TEST_F(ChatWindow, ADragOverTheSidebarOrASheetIsRefusedAndNothingBeneathSeesIt) {
    ASSERT_NO_FATAL_FAILURE(startChatFromTheSongPage());
    ASSERT_NO_FATAL_FAILURE(waitForTurnEnd());
    QTemporaryDir dir;
    const QString png = imageFile(dir, "mix.png");
    ASSERT_FALSE(png.isEmpty());
    QMimeData text;
    text.setText(QStringLiteral("the selected words of an editor"));
    QMimeData image;
    image.setUrls({QUrl::fromLocalFile(png)});
    struct Data {
        const char* name;
        QMimeData* mime;
    };
    const Data data[] = {{"text", &text}, {"an image file", &image}};
    const struct {
        const char* name;
        Qt::DropActions offered;
        Qt::DropAction proposed;
    } offers[] = {
        {"move only", Qt::MoveAction, Qt::MoveAction},
        {"copy, move or link", Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction},
        {"copy only", Qt::CopyAction, Qt::CopyAction},
    };
    // Drags `mime` in at `from`, moves it to `to` and drops it there.
    const auto dragAndDrop = [&](QPoint from, QPoint to, QMimeData* mime, Qt::DropActions offered,
                                 Qt::DropAction proposed) {
        QDragEnterEvent enter(from, offered, mime, Qt::LeftButton, Qt::NoModifier);
        enter.setDropAction(proposed);
        QCoreApplication::sendEvent(view, &enter);
        for (const QPoint at : {from, to}) {
            QDragMoveEvent move(at, offered, mime, Qt::LeftButton, Qt::NoModifier);
            move.setDropAction(proposed);
            QCoreApplication::sendEvent(view, &move);
            EXPECT_FALSE(move.isAccepted()) << "a move was answered as taken";
            EXPECT_FALSE(QQmlProperty::read(item("composer"), "isDropTargeted").toBool());
        }
        QDropEvent drop(QPointF(to), offered, mime, Qt::LeftButton, Qt::NoModifier);
        drop.setDropAction(proposed);
        QCoreApplication::sendEvent(view, &drop);
        EXPECT_FALSE(drop.isAccepted())
            << "the drop was answered as taken with " << static_cast<int>(drop.dropAction());
    };
    const auto refusedEverywhere = [&](QQuickItem* cover, QPoint from, QPoint to) {
        ASSERT_NE(cover, nullptr);
        ASSERT_TRUE(cover->isVisible());
        ASSERT_TRUE(cover->contains(cover->mapFromScene(QPointF(from))));
        ASSERT_TRUE(cover->contains(cover->mapFromScene(QPointF(to))));
        for (const auto& d : data)
            for (const auto& offer : offers) {
                SCOPED_TRACE(std::string(d.name) + ", " + offer.name);
                dragAndDrop(from, to, d.mime, offer.offered, offer.proposed);
            }
        a.runUntil([] { return false; }, 500);  // a file read the drop had started would land meanwhile
        EXPECT_EQ(chat->pendingCaptureCount(), 0);
        EXPECT_NE(chat->statusMessage(), "Attached image.");
    };
    {
        SCOPED_TRACE("the sidebar beside the chat");
        QQuickItem* column = item("sidebarColumn");
        ASSERT_TRUE(column && column->isVisible());
        refusedEverywhere(column, centre(column), centre(column) + QPoint(0, 40));
    }
    view->activateWindow();
    view->setFocus();
    click("feedbackButton");
    ASSERT_TRUE(a.runUntil([&] { return item("feedbackSheet") && item("feedbackSheet")->isVisible(); }));
    {
        SCOPED_TRACE("a sheet over the chat");
        // Over the composer, beside the sheet and on it.
        refusedEverywhere(item("rootView"), centre(item("composer")), centre(item("feedbackSheet")));
    }
    QTest::keyClick(view, Qt::Key_Escape);
    ASSERT_TRUE(a.runUntil([&] { return !item("feedbackSheet") || !item("feedbackSheet")->isVisible(); }));
    a.delegate().mainWindow()->resize(560, 680);
    ASSERT_TRUE(a.runUntil([&] { return QQmlProperty::read(item("rootView"), "narrow").toBool(); }));
    ASSERT_TRUE(a.runUntil([&] { return item("sidebarToggle") && item("sidebarToggle")->isVisible(); }));
    click("sidebarToggle");
    ASSERT_TRUE(
        a.runUntil([&] { return QQmlProperty::read(item("rootView"), "sidebarShown").toDouble() == 1; }));
    {
        SCOPED_TRACE("the narrow sidebar over the chat");
        // Over the composer, which takes images where nothing covers it.
        const QPoint at = centre(item("composer"));
        refusedEverywhere(item("sidebarOverlay"), at + QPoint(-10, 0), at);
    }
    view->activateWindow();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Escape);
    ASSERT_TRUE(
        a.runUntil([&] { return QQmlProperty::read(item("rootView"), "sidebarShown").toDouble() == 0; }));
    const QPoint at = centre(item("composer"));
    dragOver(at, image);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(a.runUntil([&] { return chat->pendingCaptureCount() == 1; }));
}

// The sidebar lists and marks the song the chat read from Logic's window title, the name before the
// title's last " - " without ".logicx", whatever else reads that title: the workstation's refresh,
// which cuts it its own way, changes neither. The mark stays when Logic's window goes.
TEST_F(ChatWindow, TheSidebarMarksTheSongTheChatDetectedFromLogicsTitle) {
    auto& logic = a.demo().world.logic;
    QQuickItem* sidebar = item("sidebarColumn");
    ASSERT_NE(sidebar, nullptr);
    struct Row {
        QString name;
        bool detected;
    };
    const auto rows = [&] {
        std::vector<Row> listed;
        for (int i = 0;; ++i) {
            auto* row = qobject_cast<QQuickItem*>(findNamed(sidebar, QStringLiteral("songRow%1").arg(i)));
            auto* name = findNamed(sidebar, QStringLiteral("songName%1").arg(i));
            if (!row || !name) break;
            listed.push_back(
                {QQmlProperty::read(name, "text").toString(), row->property("detected").toBool()});
        }
        return listed;
    };
    const auto marked = [&] {
        QStringList names;
        for (const auto& row : rows())
            if (row.detected) names << row.name;
        return names;
    };
    const struct {
        const char* title;
        const char* song;
        const char* refreshCut;  // the refresh's own reading, seen once it has read the title
    } titles[] = {
        {"Live - Take 2 - Tracks", "Live - Take 2", "Live"},
        {"My Song.logicx - Mixer", "My Song", "My Song.logicx"},
    };
    for (const auto& t : titles) {
        SCOPED_TRACE(t.title);
        {
            auto lock = a.demo().world.ax.exclusive();
            logic.state().mainWindowTitle = t.title;
            logic.refresh();
        }
        ASSERT_TRUE(a.runUntil([&] {
            chat->detectLogicProject();
            return chat->detectedProjectName() == std::optional<std::string>(t.song);
        }));
        ASSERT_TRUE(a.runUntil([&] {
            return a.delegate().mainWindowModel()->projectName() == QString::fromUtf8(t.refreshCut);
        }));
        ASSERT_TRUE(a.runUntil([&] { return marked() == QStringList{QString::fromUtf8(t.song)}; }))
            << marked().join(", ").toStdString();
        for (const auto& row : rows()) EXPECT_NE(row.name, QString::fromUtf8(t.refreshCut));
    }
    logic.quit();
    ASSERT_TRUE(a.runUntil([&] { return a.delegate().mainWindowModel()->projectName().isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(marked(), QStringList{"My Song"});
}

// The path of an image pasted after a word is attached at once and goes out of the box again: Return
// pressed right after the paste sends the word with the image, never the path.
TEST_F(ChatWindow, APastedImagePathIsAttachedBeforeReturnCanSendIt) {
    startChatFromTheSongPage();
    waitForTurnEnd();
    QTemporaryDir dir;
    const QString png = imageFile(dir, "mix shot.png");
    ASSERT_FALSE(png.isEmpty());

    auto* field = item("messageField");
    ASSERT_NE(field, nullptr);
    view->activateWindow();
    view->setFocus();
    field->forceActiveFocus();
    QTest::keyClicks(view, "look ");
    QApplication::clipboard()->setText(png);
    const auto before = agentRequests().size();
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_TRUE(a.runUntil([&] { return agentRequests().size() > before; }));
    const std::string sent = agentRequests()[before].body;  // a copy: the list is a temporary
    EXPECT_NE(sent.find("input_image"), std::string::npos);
    EXPECT_EQ(sent.find("mix shot"), std::string::npos);
    auto asked = std::find_if(chat->entries().rbegin(), chat->entries().rend(),
                              [](const ConversationEntry& e) { return e.role == ConversationRole::user; });
    ASSERT_NE(asked, chat->entries().rend());
    EXPECT_EQ(MessageMarkdown::withoutAnalysisBlock(asked->content), "look ");
    EXPECT_EQ(QQmlProperty::read(item("composer"), "messageText").toString(), "");
    waitForTurnEnd();
    EXPECT_EQ(chat->pendingCaptureCount(), 0);
}

// An image dragged out of a browser comes as its web address with the image's data beside it: the
// address is read (the whole picture it names), and the data is not attached a second time.
TEST_F(ChatWindow, AnImageDraggedFromABrowserIsReadFromItsWebAddress) {
    startChatFromTheSongPage();
    waitForTurnEnd();
    QImage served(16, 16, QImage::Format_RGB32);
    served.fill(Qt::blue);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(served.save(&buffer, "PNG"));
    }
    std::atomic<int> fetched{0};
    sim::StandInServer site([&](const sim::RecordedRequest& r) {
        if (r.path != "/photos/mix.png") return sim::ScriptedReply::raw(404, "");
        ++fetched;
        return sim::ScriptedReply::raw(200, png.toStdString(), "image/png");
    });
    QMimeData mime;
    mime.setUrls({QUrl(QString::fromStdString(site.baseURL()) + "/photos/mix.png")});
    QImage thumbnail(4, 4, QImage::Format_RGB32);
    thumbnail.fill(Qt::red);
    mime.setImageData(thumbnail);
    const QPoint at = centre(item("composer"));
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drop);
    ASSERT_TRUE(a.runUntil([&] { return chat->pendingCaptureCount() == 1; }, 30000));
    EXPECT_EQ(fetched.load(), 1);
    a.runUntil([] { return false; }, 300);  // anything else the drop started would land meanwhile
    EXPECT_EQ(chat->pendingCaptureCount(), 1);
}

// The song page's suggested asks as a new user clicks them: each turn listens, has the ear describe
// the clip and proposes a plan; "Do it" lands the first move and the reply's card shows the plan as
// it landed; "put it back" undoes that move. The top bar leads back to the song, and only the newest
// turn's last tool card stays open.
TEST_F(ChatWindow, TheSuggestedAsksProposePlansThatLandAndArePutBack) {
    auto lastAssistant = [&]() -> const ConversationEntry* {
        const auto& entries = chat->entries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->role == ConversationRole::assistant) return &*it;
        return nullptr;
    };
    for (int ask = 0; ask < 4; ++ask) {
        SCOPED_TRACE(ask);
        // The first is clicked on the empty song page; once the song has a chat, the page lists
        // the chats and the next asks are typed into its new-chat field.
        static const char* const kAsks[] = {"Help my vocal sit better", "Why does this sound muddy?",
                                            "My drums sound flat. Can you tell me why?",
                                            "Make my vocal brighter and more upfront"};
        if (ask == 0) {
            ASSERT_TRUE(a.runUntil([&] { return item("starterAsk0") && item("starterAsk0")->isVisible(); }));
            click("starterAsk0");
        } else {
            ASSERT_TRUE(
                a.runUntil([&] { return item("newChatInput") && item("newChatInput")->isVisible(); }));
            view->activateWindow();
            view->setFocus();
            item("newChatInput")->forceActiveFocus();
            QTest::keyClicks(view, kAsks[ask]);
            QTest::keyClick(view, Qt::Key_Return);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(a.runUntil([&] { return item("composer") != nullptr && chat->isBusy(); }));
        waitForTurnEnd();
        const ConversationEntry* reply = lastAssistant();
        ASSERT_NE(reply, nullptr);
        // The first three are about how the song sounds: a listen and the ear's words. The fourth,
        // a brighter vocal, is planned from the vocal's chain.
        const bool listens = ask < 3;
        EXPECT_EQ(text::contains(reply->content, "Here is what I heard"), listens) << reply->content;
        ASSERT_TRUE(reply->plan.has_value()) << reply->content;
        EXPECT_EQ(reply->plan->state, "proposed");
        std::vector<std::string> tools;
        for (const auto& e : chat->entries())
            if (e.role == ConversationRole::toolCall && e.toolName) tools.push_back(*e.toolName);
        if (listens) {
            EXPECT_NE(std::find(tools.begin(), tools.end(), "listen_to_playback"), tools.end());
            EXPECT_NE(std::find(tools.begin(), tools.end(), "analyze_audio"), tools.end());
        }
        // Back to the song through the top bar, which names the chat's song.
        EXPECT_EQ(QQmlProperty::read(item("backToSongLabel"), "text").toString(), "Midnight Drive");
        EXPECT_EQ(chat->property("currentProjectName").toString(), "Midnight Drive");
        if (ask < 3) {
            click("backToSong");
            ASSERT_TRUE(a.runUntil([&] { return item("projectPage") != nullptr; }));
        }
    }

    // The fourth chat, "brighter": the yes lands every move, the reply carries the landed plan.
    auto& logic = a.demo().world.logic;
    auto band3 = [&] {
        for (const auto& t : logic.project().tracks)
            if (t.name == "Lead Vox") {
                auto& params = logic.pluginWindows().parameters();
                const auto& type = params.type("Channel EQ");
                std::size_t slot = 0;
                while (slot < t.plugins.size() && t.plugins[slot] != "Channel EQ") ++slot;
                for (std::size_t i = 0; i < type.parameters.size(); ++i)
                    if (type.parameters[i].name == "Band 3 Gain")
                        return sim::SimPluginParameters::displayValue(
                            type.parameters[i], params.raw(t.id, slot, "Channel EQ", i));
            }
        return std::nan("");
    };
    const double before = band3();
    std::vector<std::string> earlierCalls;
    for (const auto& e : chat->entries())
        if (e.role == ConversationRole::toolCall && e.toolCallID) earlierCalls.push_back(*e.toolCallID);
    typeAndSend("Do it");
    waitForTurnEnd();
    EXPECT_NEAR(band3(), before + 3, 0.5);
    const ConversationEntry* landed = lastAssistant();
    ASSERT_NE(landed, nullptr);
    ASSERT_TRUE(landed->plan.has_value()) << landed->content;
    EXPECT_EQ(landed->plan->state, "landed");
    ASSERT_FALSE(landed->plan->moves.empty());
    for (const auto& move : landed->plan->moves) EXPECT_EQ(move.status, "done") << move.change;
    // The earlier turn's cards are closed; the newest turn's last call is the open one.
    for (const auto& id : earlierCalls) {
        EXPECT_FALSE(chat->transcript().isToolCallExpanded(id)) << id;
    }
    std::optional<std::string> newest;
    for (const auto& e : chat->entries())
        if (e.role == ConversationRole::toolCall && e.toolCallID) newest = e.toolCallID;
    ASSERT_TRUE(newest);
    EXPECT_TRUE(chat->transcript().isToolCallExpanded(*newest));

    // Each move goes back on its own, the newest (the compressor's) first.
    typeAndSend("put it back");
    waitForTurnEnd();
    EXPECT_NEAR(band3(), before + 3, 0.5);
    typeAndSend("put it back");
    waitForTurnEnd();
    EXPECT_NEAR(band3(), before, 0.5);
    EXPECT_TRUE(text::contains(lastAssistant()->content, "Put back")) << lastAssistant()->content;
}

// The back-to-song pill in the window as a user sizes it: a name that fits the pill's share of the
// top bar is one line at its own width, whatever its script; only a longer one wraps, inside the pill
// and within its share. The bar's buttons stay whole in the window.
TEST_F(ChatWindow, TheBackToSongPillKeepsAFittingNameOnOneLineAtItsOwnWidth) {
    const QString longName =
        QString("Midnight Drive (Extended Club Mix) - Final Master Candidate Seven for the Label ")
            .leftJustified(100, QChar('x'));
    ASSERT_EQ(longName.size(), 100);
    const QString names[] = {"Song 01", longName,
                             QString::fromUtf8("\u05E9\u05D9\u05E8 \u05DC\u05D9\u05DC\u05D4")};
    auto& store = a.graph().conversationStore();
    QMainWindow* window = a.delegate().mainWindow();
    const auto screens = std::filesystem::path(VELMORA_TEST_OUTPUT_DIR) / "screens";
    std::filesystem::create_directories(screens);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const auto id = store.createThread(name.toStdString()).currentThreadID;
        store.append(ConversationRole::user, "Make the drums punchier", id);
        store.updateTitle(id, "Drums");
        chat->loadConversations();
        // Its song from the sidebar of a wide window, then its chat from the song's page. Coming back
        // from the narrow width the sidebar slides in: its rows are pressed once it is all the way in.
        window->resize(1200, 700);
        QQuickItem* row = nullptr;
        ASSERT_TRUE(a.runUntil([&] {
            row = nullptr;
            for (int i = 0; i < 20 && !row; ++i)
                if (auto* r = item(QString("songRow%1").arg(i));
                    r && r->property("displayName").toString() == name)
                    row = r;
            return row && row->isVisible() &&
                   QQmlProperty::read(item("rootView"), "sidebarShown").toDouble() == 1;
        }));
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centre(row));
        ASSERT_TRUE(a.runUntil([&] { return item("chatRow0") && item("chatRow0")->isVisible(); }));
        click("chatRow0");
        ASSERT_TRUE(a.runUntil([&] { return item("backToSong") && item("backToSong")->isVisible(); }));

        for (const int width : {1200, 900, 520}) {
            SCOPED_TRACE(width);
            const int height = width == 520 ? 400 : 700;
            window->resize(width, height);
            QQuickItem* pill = nullptr;
            QQuickItem* label = nullptr;
            QQuickItem* title = nullptr;
            QQuickItem* feedback = nullptr;
            const auto left = [](QQuickItem* at) { return at->mapToScene(QPointF(0, 0)).x(); };
            const auto right = [](QQuickItem* at) { return at->mapToScene(QPointF(at->width(), 0)).x(); };
            // Laid out for the new width: the bar's last button ends at the window's edge, less its margin
            // (the bar places its items on whole points: a point either way).
            ASSERT_TRUE(a.runUntil([&] {
                pill = item("backToSong");
                label = item("backToSongLabel");
                title = item("chatTitle");
                feedback = item("feedbackButton");
                QQuickItem* menu = item("chatMenuButton");
                return view->width() == width && pill && label && title && feedback && menu &&
                       label->property("text").toString() == name &&
                       std::abs(right(menu) - (width - 12)) <= 1.5;
            }));
            const qreal natural = pill->property("naturalWidth").toReal();
            const qreal titleWants = title->implicitWidth();
            const qreal shared =
                left(feedback) - left(pill) - 3 * 10;  // the gaps after the pill, title, space
            const qreal share =
                natural + titleWants <= shared ? natural : std::max(shared / 2, shared - titleWants);
            const bool fits = natural <= share + 1;
            if (fits) {
                EXPECT_EQ(label->property("lineCount").toInt(), 1);
                EXPECT_NEAR(pill->width(), natural, 1);
                EXPECT_NEAR(label->width(), label->implicitWidth(), 1);
            } else {
                EXPECT_GT(label->property("lineCount").toInt(), 1);
                EXPECT_LE(pill->width(), share + 1);
            }
            EXPECT_FALSE(label->property("truncated").toBool());
            EXPECT_GE(left(label), left(pill));
            EXPECT_LE(right(label), right(pill) + 0.5);
            EXPECT_LE(label->mapToScene(QPointF(0, label->height())).y(),
                      pill->mapToScene(QPointF(0, pill->height())).y() + 0.5);
            EXPECT_LE(right(pill), left(title) + 0.5);
            EXPECT_LE(right(item("chatMenuButton")), width);
            // The short names fit at every size; the long one only in the widest window.
            EXPECT_EQ(fits, name != longName || width == 1200);
            view->grabFramebuffer().save(
                QString::fromStdString((screens / QString("window-back-to-song-%1-%2.png")
                                                      .arg(width)
                                                      .arg(name == longName   ? "long"
                                                           : name == names[0] ? "short"
                                                                              : "rtl")
                                                      .toStdString())
                                           .string()));
        }
        click("backToSong");
        ASSERT_TRUE(a.runUntil([&] { return item("projectPage") != nullptr; }));
    }
}

// The song-brief editor reads the brief once, when it opens: a brief a tool stores while the user
// writes does not replace the user's text.
TEST_F(ChatWindow, TheSongBriefEditorKeepsTheUsersTextWhenABriefIsStoredMeanwhile) {
    startChatFromTheSongPage();
    waitForTurnEnd();
    click("chatMenuButton");
    ASSERT_TRUE(
        a.runUntil([&] { return item("songBriefMenuItem") && item("songBriefMenuItem")->isVisible(); }));
    click("songBriefMenuItem");
    ASSERT_TRUE(a.runUntil([&] { return item("briefEditor") != nullptr; }));
    view->activateWindow();
    view->setFocus();
    item("briefEditor")->forceActiveFocus();
    QTest::keyClicks(view, "Dark synthwave");
    ASSERT_EQ(QQmlProperty::read(item("briefEditor"), "text").toString(), "Dark synthwave");

    const std::string thread = chat->currentThreadID();
    a.graph().conversationStore().updateSongBrief(std::string("Bright indie pop"), thread);
    a.graph().onSongBriefUpdate("Bright indie pop");
    ASSERT_TRUE(a.runUntil([&] { return chat->songBrief() == "Bright indie pop"; }));
    EXPECT_EQ(QQmlProperty::read(item("briefEditor"), "text").toString(), "Dark synthwave");
}

// A sheet or confirmation over the chat has the keyboard to itself: the plan's Command+Return and
// the quick replies' keys wait, Tab and Shift+Tab go round the sheet's own controls, and what is typed
// and Return never reach the composer behind it. Once it is closed the plan answers its key again.
TEST_F(ChatWindow, ASheetOverTheChatTakesEveryKeyFromTheWindowBehindIt) {
    startChatFromTheSongPage();
    waitForTurnEnd();
    ASSERT_TRUE(a.runUntil([&] { return item("planYes") && item("planYes")->isVisible(); }));
    const bool quickReplies = item("option1") && item("option1")->isVisible();
    QQuickWindow* window = view->quickWindow();
    const auto requests = [&] { return agentRequests().size(); };
    const std::size_t sent = requests();
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(view, k, m);
        QCoreApplication::processEvents();
    };
    struct Case {
        const char* sheet;
        std::function<void()> open;
    };
    auto fromMenu = [&](const char* entry) {
        return [this, entry] {
            click("chatMenuButton");
            ASSERT_TRUE(a.runUntil([&] { return item(entry) && item(entry)->isVisible(); }));
            click(entry);
        };
    };
    const Case cases[] = {
        {"settingsSheet", [&] { click("settingsButton"); }},
        {"feedbackSheet", [&] { click("feedbackButton"); }},
        {"changeLedgerSheet", [&] { click("changeLedgerButton"); }},
        {"songBriefSheet", fromMenu("songBriefMenuItem")},
        {"clearChatConfirmation", fromMenu("clearChatMenuItem")},
    };
    view->activateWindow();
    view->setFocus();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        c.open();
        ASSERT_TRUE(a.runUntil([&] { return item(c.sheet) && item(c.sheet)->isVisible(); }));
        QQuickItem* sheet = item(c.sheet);
        const auto inSheet = [&] {
            QQuickItem* focused = window->activeFocusItem();
            return focused == sheet || sheet->isAncestorOf(focused);
        };
        key(Qt::Key_Return, Qt::ControlModifier);
        if (quickReplies) key(Qt::Key_1, Qt::ControlModifier);
        int visited = 0;
        for (const Qt::KeyboardModifiers m : {Qt::NoModifier, Qt::ShiftModifier})
            for (int i = 0; i < 8; ++i) {
                key(Qt::Key_Tab, m);
                EXPECT_TRUE(inSheet()) << (m == Qt::NoModifier ? "Tab " : "Shift+Tab ") << i;
                visited += inSheet();
            }
        EXPECT_EQ(visited, 16);
        // Keys the sheet has no use for go nowhere else.
        if (std::string(c.sheet) != "songBriefSheet" && std::string(c.sheet) != "feedbackSheet") {
            QTest::keyClicks(view, "louder");
            key(Qt::Key_Return);
        }
        EXPECT_EQ(QQmlProperty::read(item("composer"), "messageText").toString(), "");
        EXPECT_EQ(requests(), sent);
        EXPECT_FALSE(chat->isBusy());
        EXPECT_TRUE(item("planYes")->isVisible());
        // The brief editor has no key of its own to close it.
        if (std::string(c.sheet) == "songBriefSheet")
            click("briefCancel");
        else
            key(Qt::Key_Escape);
        ASSERT_TRUE(a.runUntil([&] { return !item(c.sheet) || !item(c.sheet)->isVisible(); }));
    }
    item("messageField")->forceActiveFocus();
    key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(a.runUntil([&] { return requests() > sent; }));
}

// A request typed into the song page's box and sent with Return, or into the chat's composer: the
// composer has the keyboard once the turn ends, also when its field lost its focus while disabled (as
// a toolkit that does not give it back would leave it), so the next request is typed straight in.
TEST_F(ChatWindow, TheComposerHasTheKeyboardAtTheEndOfATurnSentFromTheKeyboard) {
    QQuickWindow* window = view->quickWindow();
    view->activateWindow();
    view->setFocus();
    auto sendAndClearTheFocus = [&](const QString& field, const QString& text) {
        // The turn's reply waits until the field has lost its focus.
        HoldFlag held;
        auto cleared = held.flag;
        a.demo().backend.enqueueChatKind(
            "agent",
            StandInBackend::functionCalls("resp-held", {{"call-held", "respond", {{"prose", "Here."}}}})
                .heldUntil([cleared] { return cleared->load(); }, 30s));
        click(field);
        QTest::keyClicks(view, text);
        QTest::keyClick(view, Qt::Key_Return);
        QCoreApplication::processEvents();
        ASSERT_TRUE(a.runUntil([&] { return item("messageField") != nullptr && chat->isBusy(); }));
        ASSERT_FALSE(item("messageField")->isEnabled());
        item("messageField")->setFocus(false);
        *cleared = true;
        waitForTurnEnd();
        ASSERT_TRUE(a.runUntil([&] { return item("messageField")->isEnabled(); }));
        QCoreApplication::processEvents();
    };
    for (const char* box : {"newChatInput", "messageField"}) {
        SCOPED_TRACE(box);
        ASSERT_NO_FATAL_FAILURE(sendAndClearTheFocus(box, "list the tracks"));
        EXPECT_EQ(window->activeFocusItem(), item("messageField"));
        QTest::keyClicks(view, "mute the bass");
        EXPECT_EQ(QQmlProperty::read(item("composer"), "messageText").toString(), "mute the bass");
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_Backspace);
    }
}

// The application menu's keys answer while a sheet is shown: Edit's commands act on the sheet's field,
// Settings… asks for the settings sheet, which comes up once the sheet that is up closes (one sheet
// over the window at a time), and Minimize minimizes the window.
TEST_F(ChatWindow, TheMenusKeysStillAnswerWhileASheetIsShown) {
    view->activateWindow();
    view->setFocus();
    click("feedbackButton");
    ASSERT_TRUE(a.runUntil([&] { return item("feedbackSheet") && item("feedbackSheet")->isVisible(); }));
    QTest::keyClicks(view, "It clipped");
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QQuickItem* field = view->quickWindow()->activeFocusItem();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(QQmlProperty::read(field, "selectedText").toString(), "It clipped");
    QTest::keyClick(view, Qt::Key_Comma, Qt::ControlModifier);
    a.runUntil([] { return false; }, 300);
    EXPECT_FALSE(item("settingsSheet") && item("settingsSheet")->isVisible()) << "two sheets are up at once";
    click("cancelButton");
    EXPECT_TRUE(a.runUntil([&] { return item("settingsSheet") && item("settingsSheet")->isVisible(); }));
    EXPECT_FALSE(item("feedbackSheet") && item("feedbackSheet")->isVisible());
    QTest::keyClick(view, Qt::Key_M, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(a.delegate().mainWindow()->isMinimized());
}

TEST_F(ChatWindow, AChatIsDeletedFromTheSongPageAfterTheConfirmation) {
    startChatFromTheSongPage();
    waitForTurnEnd();
    const std::string thread = chat->currentThreadID();
    click("backToSong");
    ASSERT_TRUE(a.runUntil([&] { return item("chatRow0") != nullptr; }));

    // The row's delete button shows while the pointer is over the row.
    QTest::mouseMove(view, centre(item("chatRow0")));
    ASSERT_TRUE(a.runUntil([&] { return item("deleteChat0") && item("deleteChat0")->isVisible(); }));
    // The confirmation is the window's modal alert: answered "Delete" once it is up.
    EXPECT_TRUE(testing::AssembledApplication::answeringAlert("Delete", [&] { click("deleteChat0"); }));
    EXPECT_TRUE(a.runUntil([&] { return item("starterAsks") && item("starterAsks")->isVisible(); }));
    for (const auto& summary : a.graph().conversationStore().conversationState(std::nullopt).threads)
        EXPECT_NE(summary.threadID, thread);
}

// Every object below `root` with this name, through object and visual children alike.
void collectNamed(QObject* root, const QString& name, std::vector<QObject*>& out) {
    if (!root) return;
    if (root->objectName() == name) out.push_back(root);
    for (QObject* child : root->children()) collectNamed(child, name, out);
    if (auto* item = qobject_cast<QQuickItem*>(root))
        for (QQuickItem* child : item->childItems())
            if (child->parent() != root) collectNamed(child, name, out);
}

BubbleBlocksModel* ChatWindow::openStoredReply(const std::string& reply) {
    a.graph().conversationStore().append(ConversationRole::assistant, reply, chat->currentThreadID());
    click("backToSong");
    if (!a.runUntil([&] { return item("chatRow0") != nullptr; })) return nullptr;
    click("chatRow0");
    const QString text = QString::fromStdString(reply);
    BubbleBlocksModel* found = nullptr;
    a.runUntil([&] {
        std::vector<QObject*> all;
        collectNamed(view->rootObject(), "blockRows", all);
        for (QObject* candidate : all)
            if (auto* rows = qobject_cast<BubbleBlocksModel*>(candidate); rows && rows->text() == text)
                found = rows;
        return found != nullptr;
    });
    return found;
}

// A reply of one long paragraph, opened in the chat pane, reads as the paragraph laid out whole at
// the bubble's width: its rows end where a line of the whole paragraph ends (no short line and no
// line break in mid-sentence at a cut), they give back the paragraph's text, and they are cut
// again when the window's width changes.
TEST_F(ChatWindow, ALongParagraphReadsAsOneLaidOutWholeAtTheBubblesWidth) {
    startChatFromTheSongPage();
    waitForTurnEnd();
    std::string paragraph;
    for (int i = 0; paragraph.size() < 5200; ++i)
        paragraph += "Sentence " + std::to_string(i) +
                     " keeps the **kick** and the bass apart at `80 Hz` and " +
                     std::string(i % 3 == 0 ? "listens again. " : "moves on. ");
    paragraph.pop_back();
    const std::string thread = chat->currentThreadID();
    a.graph().conversationStore().append(ConversationRole::assistant, paragraph, thread);
    // Opened again, the chat shows the stored reply whole.
    click("backToSong");
    ASSERT_TRUE(a.runUntil([&] { return item("chatRow0") != nullptr; }));
    click("chatRow0");

    BubbleBlocksModel* rows = nullptr;
    auto findRows = [&] {
        std::vector<QObject*> all;
        collectNamed(view->rootObject(), "blockRows", all);
        for (QObject* candidate : all)
            if (auto* model = qobject_cast<BubbleBlocksModel*>(candidate);
                model && model->text() == QString::fromStdString(paragraph))
                rows = model;
        return rows != nullptr;
    };
    ASSERT_TRUE(a.runUntil(findRows));
    auto* bubble = qobject_cast<QQuickItem*>(rows->parent());
    ASSERT_NE(bubble, nullptr);
    QString shown;
    for (const auto& run : MessageMarkdown::renderMarkdownText(paragraph))
        shown += QString::fromStdString(run.text);
    const QString markup = QString::fromStdString(ChatViewText::bubbleRichText(
        MessageMarkdown::renderMarkdownText(paragraph), rows->codeColor().toStdString()));

    for (const int windowWidth : {1000, 760}) {
        SCOPED_TRACE(windowWidth);
        a.delegate().mainWindow()->resize(windowWidth, 720);
        // The rows are read again for the new width; each is drawn by its own text item.
        std::vector<QQuickItem*> texts;
        ASSERT_TRUE(a.runUntil([&] {
            texts.clear();
            std::vector<QObject*> all;
            collectNamed(bubble, "blockText", all);
            for (QObject* o : all) texts.push_back(qobject_cast<QQuickItem*>(o));
            return !rows->filling() && texts.size() == static_cast<std::size_t>(rows->rows().size()) &&
                   rows->textWidth() == texts.front()->width();
        }));
        ASSERT_GE(texts.size(), 3u);
        std::sort(texts.begin(), texts.end(), [&](QQuickItem* x, QQuickItem* y) {
            return x->mapToItem(bubble, QPointF()).y() < y->mapToItem(bubble, QPointF()).y();
        });

        // The paragraph laid out whole, as one text item of the same font and width.
        QQmlComponent component(view->engine());
        component.setData(
            "import QtQuick\nTextEdit { textFormat: TextEdit.RichText; wrapMode: TextEdit.Wrap }", QUrl());
        std::unique_ptr<QObject> whole(component.create());
        ASSERT_NE(whole, nullptr) << component.errorString().toStdString();
        whole->setProperty("font", texts.front()->property("font"));
        whole->setProperty("width", texts.front()->width());
        whole->setProperty("text", markup);
        auto lineTop = [&](int position) {
            QRectF rect;
            QMetaObject::invokeMethod(whole.get(), "positionToRectangle", Q_RETURN_ARG(QRectF, rect),
                                      Q_ARG(int, position));
            return rect.y();
        };

        QString joined;
        int lines = 0;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const QString piece = rows->rows()[static_cast<qsizetype>(i)].toMap().value("text").toString();
            EXPECT_EQ(texts[i]->property("length").toInt(), piece.size()) << "row " << i;
            joined += piece;
            lines += texts[i]->property("lineCount").toInt();
            // Where the next row starts, a line of the whole paragraph starts.
            if (i + 1 < texts.size()) {
                const int next = static_cast<int>(joined.size());
                EXPECT_GT(lineTop(next), lineTop(next - 1))
                    << "row " << i << " ends inside a line: ..." << piece.right(30).toStdString();
            }
        }
        EXPECT_EQ(joined, shown);
        EXPECT_EQ(lines, whole->property("lineCount").toInt());
    }
}

// A stored chat reopened: a user message sent with a capture note shows its line, one whose note is
// empty shows the line with the prefix alone, and one without a note shows none.
TEST_F(ChatWindow, AnEmptyCaptureNoteStillShowsItsLineAndAMissingOneShowsNone) {
    startChatFromTheSongPage();
    waitForTurnEnd();
    const std::string thread = chat->currentThreadID();
    auto& store = a.graph().conversationStore();
    QStringList expected({QString::fromUtf8("Sent with your playback \u00b7 "),
                          QString::fromUtf8("Sent with your playback \u00b7 bars 5\u20138")});
    // The first message went from the song page while the demo song plays: it carries a note when
    // the playback heard by then was long enough to be captured.
    for (const auto& entry : store.conversationState(thread).entries)
        if (entry.role == ConversationRole::user && entry.captureNote)
            expected << QString::fromStdString("Sent with your playback \u00b7 " + *entry.captureNote);
    store.append(ConversationRole::user, "with a note", thread, std::string("bars 5\u20138"));
    store.append(ConversationRole::user, "with an empty note", thread, std::string());
    store.append(ConversationRole::user, "without a note", thread);
    click("backToSong");
    ASSERT_TRUE(a.runUntil([&] { return item("chatRow0") != nullptr; }));
    click("chatRow0");

    QStringList lines;
    ASSERT_TRUE(a.runUntil(
        [&] {
            lines.clear();
            std::vector<QObject*> notes;
            collectNamed(view->rootObject(), "captureNoteText", notes);
            for (QObject* note : notes)
                if (auto* text = qobject_cast<QQuickItem*>(note); text && text->isVisible())
                    lines << text->property("text").toString();
            return lines.size() >= expected.size();
        },
        20000))
        << lines.join(" | ").toStdString();
    lines.sort();
    expected.sort();
    EXPECT_EQ(lines, expected);
}

// Logic quit from the window's Simulated Logic Pro menu while a listen plays, after an earlier listen
// was heard: the live capture line gives way, and the reply tells that the listen failed because Logic
// is not running, in the user's words, never the earlier listen's figures nor that the tracks were
// silent. A listen asked while Logic stays quit is answered with that.
TEST_F(ChatWindow, LogicQuittingDuringAListenEndsTheLiveCaptureAndTheReplyReportsNoCapture) {
    startChatFromTheSongPage();
    waitForTurnEnd();
    auto lastReply = [&] {
        const auto& entries = chat->entries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->role == ConversationRole::assistant) return it->content;
        return std::string();
    };
    auto capturing = [&] { return item("liveText") && item("liveText")->isVisible(); };
    typeAndSend("listen to the mix");
    waitForTurnEnd();
    const std::string first = lastReply();
    ASSERT_TRUE(text::contains(first, "Here is what I heard")) << first;

    // From the listen's Play until Logic has quit, the application's threads sleep on (the simulated
    // time runs on): the quit lands while the listen plays, before it can end, however slowly this
    // machine shows the live line.
    struct Release {
        sim::DemoSession& demo;
        ~Release() { demo.releaseSleeps(); }
    } release{a.demo()};
    auto played = std::make_shared<std::atomic<bool>>(false);
    {
        auto turn = a.demo().world.ax.exclusive();
        a.demo().world.logic.timeline().transportListeners.push_back(
            [&demo = a.demo(), played](bool playing, double) {
                if (playing && !played->exchange(true)) demo.holdSleeps();
            });
    }
    const auto sent = chat->sentMessageCount();
    typeAndSend("listen to the mix");
    ASSERT_TRUE(a.runUntil([&] { return chat->sentMessageCount() > sent; }));
    ASSERT_TRUE(a.runUntil(
        [&] { return chat->statusMessage() == "Listen to Playback..." && played->load() && capturing(); },
        60000))
        << chat->statusMessage();
    auto* quit = a.delegate().mainWindow()->menuBar()->findChild<QAction*>("quitSimulatedLogic");
    ASSERT_NE(quit, nullptr);
    quit->trigger();
    ASSERT_TRUE(a.runUntil([&] { return !a.demo().logicRunning(); }));
    a.demo().releaseSleeps();
    waitForTurnEnd();

    const std::string reply = lastReply();
    EXPECT_NE(reply, first);
    EXPECT_FALSE(text::contains(reply, "Here is what I heard")) << reply;
    EXPECT_TRUE(text::contains(reply, "I couldn't listen: Logic Pro is not running.")) << reply;
    EXPECT_FALSE(text::contains(reply, "silent")) << reply;
    EXPECT_FALSE(text::contains(reply, "Tell the user")) << reply;
    EXPECT_FALSE(capturing()) << QQmlProperty::read(item("liveText"), "text").toString().toStdString();
    EXPECT_FALSE(chat->passiveCaptureLive().has_value());

    typeAndSend("listen to the keys");
    ASSERT_TRUE(a.runUntil([&] { return lastReply() != reply; }));
    waitForTurnEnd();
    EXPECT_TRUE(text::contains(lastReply(), "Logic Pro isn't open")) << lastReply();
    EXPECT_FALSE(text::contains(lastReply(), "Tell the user")) << lastReply();
}

// The visible text items of the tree under `from`, with their rectangles in the window, that lie at
// least partly inside `view`'s visible area.
void collectShownTexts(QQuickItem* from, QQuickItem* view, std::vector<std::pair<QString, QRectF>>& out) {
    if (!from || !from->isVisible()) return;
    if (from->objectName() == "blockText") {
        const QRectF inView = from->mapRectToItem(view, QRectF(0, 0, from->width(), from->height()));
        // The text as shown, without the markup of a styled block.
        QString shown;
        QMetaObject::invokeMethod(from, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
                                  Q_ARG(int, from->property("length").toInt()));
        if (inView.bottom() > 0 && inView.top() < view->height())
            out.emplace_back(shown, from->mapRectToScene(QRectF(0, 0, from->width(), from->height())));
    }
    for (QQuickItem* child : from->childItems()) collectShownTexts(child, view, out);
}

// A stored reply of many thousands of sections, opened from the song page, fills in within a bounded
// number of turns and is drawn wherever the transcript shows it: its first heading at its top, the
// sections around its middle, its last line at the end, as text on screen.
TEST_F(ChatWindow, AVeryLongStoredReplyIsDrawnWhereverTheTranscriptShowsIt) {
    startChatFromTheSongPage();
    waitForTurnEnd();
    constexpr int kSections = 35000;
    std::string reply;
    reply.reserve(std::size_t{kSections} * 150);
    for (int i = 1; i <= kSections; ++i)
        reply += "## Section " + std::to_string(i) +
                 "\n- Cut 3 dB at 300 Hz\n- Raise the ratio to 4:1\n1. Listen again\n"
                 "```\nEQ: 300 Hz -3 dB Q 1.4\nComp: 4:1\n```\nThe kick and the bass share 80 Hz here.\n\n";
    reply += "The very last line.";
    ASSERT_GT(reply.size(), 5'000'000u);
    BubbleBlocksModel* rows = openStoredReply(reply);
    ASSERT_NE(rows, nullptr);
    // Each turn of the fill moves the places of the bubble's groups.
    int turns = 0;
    QObject::connect(rows, &BubbleBlocksModel::placesChanged, rows, [&turns] { ++turns; });
    ASSERT_TRUE(a.runUntil([&] { return !rows->filling(); }, 600000));
    EXPECT_LT(turns, 1000);
    auto* list = item("transcriptList");
    ASSERT_NE(list, nullptr);
    auto* bubble = qobject_cast<QQuickItem*>(rows->parent());
    ASSERT_NE(bubble, nullptr);

    // Shown at `contentY`, the rows near the view are made and their text drawn.
    auto shownAt = [&](const std::function<void()>& scroll, const QString& wanted) {
        std::vector<std::pair<QString, QRectF>> shown;
        const bool reached = a.runUntil([&] {
            scroll();
            shown.clear();
            collectShownTexts(bubble, list, shown);
            return rows->followsView() &&
                   std::any_of(shown.begin(), shown.end(), [&](const auto& s) { return s.first == wanted; });
        });
        EXPECT_TRUE(reached) << wanted.toStdString() << " bubble at "
                             << bubble->mapToItem(list, QPointF()).y() << " shown " << shown.size()
                             << " first "
                             << (shown.empty() ? std::string() : shown.front().first.left(40).toStdString())
                             << " follows " << rows->followsView() << " view " << rows->viewTop() << ".."
                             << rows->viewBottom() << " made " << rows->rowCount() << " contentY "
                             << list->property("contentY").toDouble() << " pending "
                             << QQmlProperty::read(item("transcript"), "scrollPending").toBool();
        if (!reached) return shown;
        // The text is on screen: bright glyph pixels inside its rectangle.
        const QImage frame = view->grabFramebuffer();
        const auto& [label, rect] =
            *std::find_if(shown.begin(), shown.end(), [&](const auto& s) { return s.first == wanted; });
        const double scale = frame.devicePixelRatio();
        int bright = 0;
        for (int y = static_cast<int>(rect.top() * scale); y < static_cast<int>(rect.bottom() * scale); ++y)
            for (int x = static_cast<int>(rect.left() * scale); x < static_cast<int>(rect.right() * scale);
                 ++x)
                if (x >= 0 && y >= 0 && x < frame.width() && y < frame.height() &&
                    qGray(frame.pixel(x, y)) > 170)
                    ++bright;
        EXPECT_GT(bright, 20) << label.toStdString();
        return shown;
    };
    auto bubbleTopAt = [&](double offset) {
        return [&, offset] {
            const double top = bubble->mapToItem(list, QPointF()).y();
            list->setProperty("contentY", list->property("contentY").toDouble() + top + offset);
        };
    };
    const double height = bubble->height();
    ASSERT_GT(height, 1'000'000);
    // The scroll that showing the chat asked for is over.
    ASSERT_TRUE(
        a.runUntil([&] { return !QQmlProperty::read(item("transcript"), "scrollPending").toBool(); }, 20000));

    shownAt(bubbleTopAt(-20), "Section 1");
    // Around the middle: the sections shown are consecutive ones of the middle of the reply.
    const auto middle = shownAt(bubbleTopAt(height / 2), "Cut 3 dB at 300 Hz");
    std::vector<int> sections;
    for (const auto& [label, rect] : middle)
        if (label.startsWith("Section ")) sections.push_back(label.mid(8).toInt());
    ASSERT_FALSE(sections.empty());
    for (std::size_t i = 1; i < sections.size(); ++i) EXPECT_EQ(sections[i], sections[i - 1] + 1);
    EXPECT_GT(sections.front(), kSections / 4);
    EXPECT_LT(sections.back(), kSections * 3 / 4);
    shownAt([&] { QMetaObject::invokeMethod(list, "positionViewAtEnd"); }, "The very last line.");
}

// The same kind of reply, of short sections, with the view moved through it by dragging the scroll
// bar's handle: wherever the handle is left, the part of the reply on screen is as far into the
// reply as the handle is down its track, and the reply is not read again.
TEST_F(ChatWindow, TheScrollBarOfAVeryLongReplyShowsWhereInItTheViewIs) {
    startChatFromTheSongPage();
    waitForTurnEnd();
    constexpr int kSections = 64673;
    std::string reply;
    reply.reserve(std::size_t{kSections} * 80);
    for (int i = 1; i <= kSections; ++i)
        reply += "## Section " + std::to_string(i) +
                 "\n- Cut 3 dB at 300 Hz\n- Raise the ratio to 4:1\nListen again.\n\n";
    ASSERT_GT(reply.size(), 4'500'000u);
    const QPointer<BubbleBlocksModel> rows = openStoredReply(reply);
    ASSERT_TRUE(rows);
    ASSERT_TRUE(a.runUntil([&] { return !rows->filling(); }, 600000));
    ASSERT_TRUE(
        a.runUntil([&] { return !QQmlProperty::read(item("transcript"), "scrollPending").toBool(); }, 20000));
    auto* list = item("transcriptList");
    auto* bar = item("transcriptScrollBar");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(bar, nullptr);
    auto* handle = bar->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(handle, nullptr);
    const QPointer<QQuickItem> bubble = qobject_cast<QQuickItem*>(rows->parent());
    ASSERT_NE(bubble, nullptr);
    // The handle's length is the view's share of the transcript, which is nearly all the reply.
    ASSERT_TRUE(a.runUntil([&] {
        return std::abs(bar->property("size").toDouble() * bubble->height() / list->height() - 1) < 0.1;
    })) << bar->property("size").toDouble()
        << " of " << bubble->height();

    // The handle's top as a share of the way it can go, and the share of the sections above the
    // first heading whose top is in view.
    const auto handleShare = [&] {
        const double size = bar->property("size").toDouble();
        return bar->property("position").toDouble() / (1 - size);
    };
    const double listTop = list->mapToScene(QPointF()).y();
    const auto sectionShare = [&]() -> double {
        std::vector<std::pair<QString, QRectF>> shown;
        collectShownTexts(bubble, list, shown);
        int first = 0;
        double top = std::numeric_limits<double>::max();
        for (const auto& [label, rect] : shown)
            if (label.startsWith("Section ") && rect.top() >= listTop && rect.top() < top) {
                top = rect.top();
                first = label.mid(8).toInt();
            }
        return first > 0 ? (first - 1) / double(kSections) : -1;
    };
    const auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view->mapToGlobal(at.toPoint()), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &event);
        a.runUntil([] { return false; }, 20);
    };
    for (const double share : {0.25, 0.5, 0.75, 0.1}) {
        SCOPED_TRACE(share);
        // The handle taken by its middle and dragged in steps to where its top is at `share` of the way.
        const QPointF from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
        const double to = bar->mapToScene(QPointF()).y() + share * (bar->height() - handle->height()) +
                          handle->height() / 2;
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        constexpr int kSteps = 20;
        for (int step = 1; step <= kSteps; ++step)
            mouse(QEvent::MouseMove, QPointF(from.x(), from.y() + (to - from.y()) * step / kSteps),
                  Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, QPointF(from.x(), to), Qt::NoButton);
        ASSERT_TRUE(bubble && rows) << "the reply's bubble was let go";
        ASSERT_TRUE(a.runUntil([&] { return rows->followsView() && sectionShare() >= 0; }))
            << "no section in view; the bubble's top at " << bubble->mapToItem(list, QPointF()).y();
        EXPECT_NEAR(handleShare(), share, 0.1);
        EXPECT_NEAR(sectionShare(), handleShare(), 0.1);
    }
    // Turned on from there by the wheel, the view moves on through the reply and the handle still
    // shows where in it the view is.
    const double before = list->property("contentY").toDouble();
    const QPointF centre = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
    ulong stamp = 1'000'000;
    for (int i = 0; i < 5; ++i) {
        QWheelEvent wheel(centre, view->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.setTimestamp(stamp += 16);
        QCoreApplication::sendEvent(view, &wheel);
    }
    ASSERT_TRUE(a.runUntil([&] {
        return list->property("contentY").toDouble() > before && !list->property("moving").toBool() &&
               rows->followsView() && sectionShare() >= 0;
    }));
    EXPECT_NEAR(sectionShare(), handleShare(), 0.1);
}

}  // namespace
}  // namespace velmora
