// Loads the chat views offscreen, drives them with the mouse and keys, checks what they asked of
// their host, and writes their screenshots to test-output/screens/.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QClipboard>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubator>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "QuickRenderHarness.hpp"
#include "ScriptedDictationEngine.hpp"
#include "base/ScopeExit.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/desktop/SimDesktop.hpp"
#include "sim/desktop/SimMediaAuthorization.hpp"
#include "speech/DictationController.hpp"
#include "testing/AllocationFailure.hpp"
#include "ui/BubbleBlocksModel.hpp"
#include "ui/ChatViewText.hpp"
#include "ui/ComposerFileReader.hpp"
#include "ui/DictationButtonModel.hpp"
#include "ui/QuickViews.hpp"
#include "ui/TranscriptFollowing.hpp"

namespace velmora {

// What the transcript binds to, shaped like the chat view model's transcript side: the rows carry
// the transcript model's role names, and plans and their awaited answers are asked of the model.
class TestChatViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* transcriptItems READ transcriptItems CONSTANT)
    Q_PROPERTY(QString streamingText MEMBER streamingText NOTIFY streamingTextChanged)
    Q_PROPERTY(bool isStreaming MEMBER isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(bool isBusy MEMBER isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(int sentMessageCount MEMBER sentMessageCount NOTIFY sentMessageCountChanged)
    Q_PROPERTY(QString chatLanguage MEMBER chatLanguage CONSTANT)
    Q_PROPERTY(QObject* viewTimers READ viewTimersObject CONSTANT)

  public:
    TestChatViewModel() {
        items.setItemRoleNames({{kKind, "kind"},
                                {kItemId, "itemId"},
                                {kMessageRole, "messageRole"},
                                {kContent, "content"},
                                {kCaptureNote, "captureNote"},
                                {kHasCaptureNote, "hasCaptureNote"},
                                {kHasPlan, "hasPlan"},
                                {kToolCalls, "toolCalls"}});
    }
    QObject* transcriptItems() { return &items; }
    QObject* viewTimersObject() { return &viewTimers; }
    // Moves the views' virtual time on, running their delayed actions that fall due.
    void advance(Clock::Duration d) {
        clock.advance(d);
        main.drain();
    }

    void addMessage(const QString& role, const QString& content, const QVariant& plan = QVariant(),
                    bool awaiting = false, const QString& captureNote = QString()) {
        const QString id = add("message", role, content, plan.isValid(), captureNote, {});
        if (plan.isValid()) plans[id] = plan;
        if (awaiting) awaited << id;
    }
    // A message put in before the row now at `row`.
    void insertMessage(int row, const QString& role, const QString& content) {
        add("message", role, content, false, QString(), {}, row);
    }
    void addToolCalls(const QVariantList& calls) { add("toolCallGroup", "", "", false, "", calls); }
    void addThinking() { add("thinking", "", "", false, "", {}); }
    // The row at `row` shows `content` from now on, changed in place.
    void setContent(int row, const QString& content) { items.item(row)->setData(content, kContent); }

    Q_INVOKABLE void sendMessage(const QString& text) {
        sent << text;
        ++sentMessageCount;
        emit sentMessageCountChanged();
    }
    Q_INVOKABLE void reportMessage(const QString& itemId) { reported << itemId; }
    Q_INVOKABLE QVariant planFor(const QString& itemId) const {
        return plans.value(itemId, QVariant::fromValue(nullptr));
    }
    Q_INVOKABLE bool isAwaitingPlanAnswer(const QString& itemId) const {
        return !isBusy && awaited.contains(itemId);
    }

    QStandardItemModel items;
    QString streamingText;
    bool isStreaming = false;
    bool isBusy = false;
    int sentMessageCount = 0;
    QString chatLanguage = "en";
    QStringList sent;
    QStringList reported;
    QMap<QString, QVariant> plans;
    QStringList awaited;
    sim::VirtualClock clock;
    sim::QueuedMainExecutor main{clock};
    ViewTimers viewTimers{main};

  signals:
    void streamingTextChanged();
    void isStreamingChanged();
    void isBusyChanged();
    void sentMessageCountChanged();

  private:
    enum Roles {
        kKind = Qt::UserRole + 1,
        kItemId,
        kMessageRole,
        kContent,
        kCaptureNote,
        kHasCaptureNote,
        kHasPlan,
        kToolCalls
    };
    QString add(const QString& kind, const QString& role, const QString& content, bool hasPlan,
                const QString& note, const QVariantList& calls, int row = -1) {
        auto* item = new QStandardItem;
        const QString id = QString("row%1").arg(items.rowCount());
        item->setData(kind, kKind);
        item->setData(id, kItemId);
        item->setData(role, kMessageRole);
        item->setData(content, kContent);
        item->setData(note, kCaptureNote);
        item->setData(!note.isNull(), kHasCaptureNote);
        item->setData(hasPlan, kHasPlan);
        item->setData(calls, kToolCalls);
        if (row < 0)
            items.appendRow(item);
        else
            items.insertRow(row, item);
        return id;
    }
};

// Records what the composer and the quick replies ask of their host.
class ViewHost : public QObject {
    Q_OBJECT
  public:
    QObject* composer = nullptr;
    int sends = 0;
    int cancels = 0;
    int clears = 0;
    QStringList tapped;
    QStringList opened;
    int dismissed = 0;
    QStringList modes;

  public slots:
    void onSend() {
        ++sends;
        // The host takes the text and empties the box.
        QQmlProperty::write(composer, "messageText", QString());
    }
    void onCancelTurn() {
        ++cancels;
        // The host posts the cancel notification; its observer tells the composer.
        QMetaObject::invokeMethod(composer, "turnCancelNotified");
    }
    void onClear() { ++clears; }
    void onTapped(const QString& label) { tapped << label; }
    void onOpen(const QString& address) { opened << address; }
    void onDismissed() { ++dismissed; }
    void onMode(const QString& mode) { modes << mode; }
    void onImage(const QVariant& data, const QString& extension) {
        images << qMakePair(data.toByteArray(), extension);
    }
    void onRefused(const QString& reason) { refusals << reason; }

  public:
    QList<QPair<QByteArray, QString>> images;
    QStringList refusals;
};

namespace {

// Items made by repeaters and list views hang in the visual tree, not under their QObject parents.
QQuickItem* findItem(QQuickItem* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    for (auto* child : from->childItems())
        if (auto* found = findItem(child, name)) return found;
    return nullptr;
}

QQuickItem* findVisibleItem(QQuickItem* from, const QString& name) {
    if (!from || !from->isVisible()) return nullptr;
    if (from->objectName() == name) return from;
    for (auto* child : from->childItems())
        if (auto* found = findVisibleItem(child, name)) return found;
    return nullptr;
}

QQuickItem* visibleItem(testing::QuickRenderHarness& harness, const QString& name) {
    return findVisibleItem(qobject_cast<QQuickItem*>(harness.root()), name);
}

QQuickItem* item(testing::QuickRenderHarness& harness, const QString& name) {
    return findItem(qobject_cast<QQuickItem*>(harness.root()), name);
}

QQuickWindow* windowOf(testing::QuickRenderHarness& harness) {
    return qobject_cast<QQuickItem*>(harness.root())->window();
}

// Input events carry rising time stamps, as a real device's do; handlers compare them.
ulong nextTimestamp() {
    static ulong stamp = 1'000'000;
    return stamp += 16;
}

// The chat pane's background behind a view that draws none of its own.
void onPaneBackground(testing::QuickRenderHarness& harness) {
    windowOf(harness)->setColor(QColor(18, 18, 22));
}

void mouse(QQuickWindow* window, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent event(type, at, window->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                      buttons, Qt::NoModifier);
    event.setTimestamp(nextTimestamp());
    QCoreApplication::sendEvent(window, &event);
}

// The pointer aims at the item where it is drawn: a frame first lays out what changed since the
// last one (a layout moves its items only when the frame is drawn).
void hover(testing::QuickRenderHarness& harness, QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    harness.grab();
    const QPointF at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    mouse(windowOf(harness), QEvent::MouseMove, at);
    QCoreApplication::processEvents();
}

void click(testing::QuickRenderHarness& harness, QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    harness.grab();
    const QPointF at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    auto* window = windowOf(harness);
    mouse(window, QEvent::MouseMove, at);
    mouse(window, QEvent::MouseButtonPress, at);
    mouse(window, QEvent::MouseButtonRelease, at);
    QCoreApplication::processEvents();
}

// A drag with the left button from one point of the window to another, in `steps` moves.
void drag(QQuickWindow* window, QPointF from, QPointF to, int steps) {
    mouse(window, QEvent::MouseMove, from);
    mouse(window, QEvent::MouseButtonPress, from);
    for (int step = 1; step <= steps; ++step) {
        const QPointF at = from + (to - from) * (static_cast<double>(step) / steps);
        QMouseEvent move(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        move.setTimestamp(nextTimestamp());
        QCoreApplication::sendEvent(window, &move);
    }
    mouse(window, QEvent::MouseButtonRelease, to);
    QCoreApplication::processEvents();
}

void key(testing::QuickRenderHarness& harness, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
         const QString& text = {}) {
    auto* window = windowOf(harness);
    QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, code, modifiers, text);
    QCoreApplication::sendEvent(window, &release);
    QCoreApplication::processEvents();
}

void type(testing::QuickRenderHarness& harness, const QString& text) {
    for (QChar c : text)
        key(harness, c.unicode() == ' ' ? Qt::Key_Space : Qt::Key_A, Qt::NoModifier, QString(c));
}

QVariantMap planMap(const QString& state, const QString& status) {
    auto move = [&](const char* plugin, int slot, const char* change, const char* why) {
        return QVariantMap{
            {"plugin", plugin}, {"slot", slot}, {"change", change}, {"why", why}, {"status", status}};
    };
    return {
        {"title", "Clear the low end so the kick and bass stop fighting"},
        {"state", state},
        {"moves", QVariantList{move("Channel EQ", 1, "Bass: high-pass at 35 Hz", "Rumble under the **sub**."),
                               move("Channel EQ", 1, "Bass: -3 dB at 250 Hz", "Muddy against the `kick`."),
                               move("Compressor", 2, "Kick: ratio 4:1, attack 10 ms",
                                    "See [the guide](https://velmora.app/guide).")}}};
}

const char* kLongReply =
    "## What I heard\n"
    "The bass and the kick share **60–120 Hz**, so the low end smears. Your `Lead Vox` sits well.\n"
    "\n"
    "### The plan\n"
    "- High-pass the bass at **35 Hz**\n"
    "- Cut `250 Hz` by 3 dB on the bass\n"
    "1. Compress the kick at 4:1\n"
    "2. Check in mono\n"
    "\n"
    "```\n"
    "Bass → Channel EQ (slot 1)\n"
    "  HPF 35 Hz, bell -3 dB @ 250 Hz\n"
    "```\n"
    "Details at https://velmora.app/guide and <b>not bold</b> & [a link](https://velmora.app).";

struct ChatViewsFixture : ::testing::Test {
    TestChatViewModel viewModel;
    ViewHost host;
    testing::QuickRenderHarness harness;  // last: the views go before what they bind to

    // The transcript's scrolls to its end on showing are over and settled.
    bool settleAtTheEnd() {
        harness.grab();
        viewModel.advance(TranscriptFollowing::kSecondDisplayScroll);
        return harness.renderUntil(
            [&] { return !QQmlProperty::read(harness.root(), "scrollPending").toBool(); });
    }
    // A newer reply comes, drawn, then the next one streams in, drawn.
    void newReplyStreams() {
        viewModel.addMessage("assistant", "A newer reply");
        for (int frame = 0; frame < 5; ++frame) harness.grab();
        viewModel.isStreaming = true;
        viewModel.streamingText = "Streamed";
        emit viewModel.isStreamingChanged();
        emit viewModel.streamingTextChanged();
        for (int frame = 0; frame < 5; ++frame) harness.grab();
    }
    // The composer, 560 × 140, handing the images it takes and its refusals to the host.
    void loadComposerHandingImagesToTheHost() {
        ASSERT_TRUE(harness.load("MessageInputView", {}, 560, 140)) << harness.errors().toStdString();
        QObject::connect(harness.root(), SIGNAL(imageDropped(QVariant, QString)), &host,
                         SLOT(onImage(QVariant, QString)));
        QObject::connect(harness.root(), SIGNAL(imageRefused(QString)), &host, SLOT(onRefused(QString)));
        ASSERT_NE(item(harness, "messageField"), nullptr);
    }
    // Drops `mime` on the middle of the loaded composer as the window hands on a drop from another
    // application, and waits out the reads it started (they end off the GUI thread); whether the drop
    // was taken in.
    bool dropOnComposer(QMimeData& mime) {
        auto* composer = qobject_cast<QQuickItem*>(harness.root());
        const QPoint at =
            composer->mapToScene(QPointF(composer->width() / 2, composer->height() / 2)).toPoint();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(composer->window(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(composer->window(), &move);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(composer->window(), &dropped);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        return dropped.isAccepted();
    }
    // `inserted` pasted after "look " in the composer's field; what the box holds then.
    QString pasteAfterLook(const QString& inserted) {
        QQmlProperty::write(harness.root(), "messageText", "look ");
        QQmlProperty::write(item(harness, "messageField"), "text", "look " + inserted);
        return QQmlProperty::read(harness.root(), "messageText").toString();
    }
    // The transcript, 600 × 500, of `count` messages, the user's and the assistant's in turn.
    bool loadThread(int count) {
        for (int i = 0; i < count; ++i)
            viewModel.addMessage(i % 2 ? "assistant" : "user", QString("Message %1").arg(i));
        return harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}}, 600,
                            500);
    }
};

TEST_F(ChatViewsFixture, TranscriptDrawsEachRowKindAndAnswersThePlanAndReports) {
    viewModel.addMessage("user", "Can you clean up the low end?", {}, false, "bars 5–12");
    viewModel.addToolCalls(
        {QVariantMap{{"displayName", "List tracks"}, {"status", "completed"}, {"summary", "6 tracks"}},
         QVariantMap{
             {"displayName", "Listen to playback"}, {"status", "completed"}, {"summary", "Heard bars 5–12"}},
         QVariantMap{{"displayName", "Study track"}, {"status", "running"}, {"summary", ""}}});
    viewModel.addMessage("system", "hidden system text");
    viewModel.addMessage("assistant", kLongReply, planMap("proposed", "planned"), true);
    ASSERT_TRUE(
        harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}}, 720, 1100))
        << harness.errors().toStdString();
    auto* list = item(harness, "transcriptList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(QQmlProperty::read(list, "count").toInt(), 3);  // the system message takes no row
    EXPECT_EQ(QQmlProperty::read(item(harness, "aiDisclosure"), "text").toString(),
              "Velmora is AI and can make mistakes.");
    harness.writeScreenshot("chat-transcript");

    // The plan's Yes sends the chat language's words; the report button names the row.
    click(harness, item(harness, "planYes"));
    EXPECT_EQ(viewModel.sent, QStringList({"Yes, do it"}));
    // While a turn runs the plan is not awaited and its answer row goes.
    viewModel.isBusy = true;
    emit viewModel.isBusyChanged();
    EXPECT_FALSE(visibleItem(harness, "planYes"));
    viewModel.isBusy = false;
    emit viewModel.isBusyChanged();
    EXPECT_TRUE(visibleItem(harness, "planYes"));
    click(harness, visibleItem(harness, "reportButton"));
    EXPECT_EQ(viewModel.reported, QStringList({"row3"}));

    // While the reply is revealed, the stored reply is hidden and the streaming bubble shows.
    viewModel.addThinking();
    viewModel.isStreaming = true;
    viewModel.streamingText = "Working on the **kick** now";
    emit viewModel.isStreamingChanged();
    emit viewModel.streamingTextChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(QQmlProperty::read(list, "count").toInt(), 3);  // user, tool calls, thinking
    EXPECT_TRUE(QQmlProperty::read(item(harness, "streamingBubble"), "visible").toBool());
    harness.writeScreenshot("chat-transcript-streaming");
}

TEST_F(ChatViewsFixture, TheChatLooksTheSameInTheSystemsLightAndDarkAppearance) {
    viewModel.addMessage("user", "Can you clean up the low end?", {}, false, "bars 5–12");
    viewModel.addToolCalls(
        {QVariantMap{{"displayName", "List tracks"}, {"status", "completed"}, {"summary", "6 tracks"}},
         QVariantMap{
             {"displayName", "Listen to playback"}, {"status", "completed"}, {"summary", "Heard bars 5–12"}},
         QVariantMap{{"displayName", "Set EQ band"}, {"status", "failed"}, {"summary", "Slot 3 is empty"}}});
    viewModel.addMessage("assistant", kLongReply, planMap("proposed", "planned"), true);
    const QVariantList options{
        QVariantMap{{"label", "Yes, cut the mud"}, {"detail", "Bass EQ at 250 Hz"}},
        QVariantMap{{"label", "Show me first"}, {"detail", ""}},
        QVariantMap{{"label", "Read the guide"}, {"detail", ""}, {"url", "https://velmora.app/guide"}}};
    std::vector<QImage> shots;
    for (const bool dark : {false, true}) {
        ASSERT_TRUE(harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}},
                                 720, 1100))
            << harness.errors().toStdString();
        ASSERT_TRUE(harness.setSystemAppearance(dark));
        onPaneBackground(harness);
        const QImage transcript = harness.grab();
        ASSERT_TRUE(harness.load("QuickReplyRow", {{"options", options}}, 720, 200))
            << harness.errors().toStdString();
        ASSERT_TRUE(harness.setSystemAppearance(dark));
        onPaneBackground(harness);
        const QImage replies = harness.grab();
        // The pane stacks them: the transcript, then the quick replies under it.
        QImage pane(transcript.width(), transcript.height() + replies.height(), QImage::Format_ARGB32);
        QPainter painter(&pane);
        painter.drawImage(0, 0, transcript);
        painter.drawImage(0, transcript.height(), replies);
        painter.end();
        pane.save(QString::fromStdString((testing::QuickRenderHarness::screensFolder() /
                                          (dark ? "chat-transcript-dark-appearance.png"
                                                : "chat-transcript-light-appearance.png"))
                                             .string()),
                  "PNG");
        shots.push_back(pane);
    }
    // Our palette holds in both appearances: nothing of the system's colours shows through, in the
    // transcript nor in the views built on the toolkit's controls (fields, buttons, menus).
    EXPECT_EQ(testing::QuickRenderHarness::differingPixels(shots[0], shots[1]), 0);

    struct View {
        QString name;
        QVariantMap properties;
        QSize size;
    };
    const std::vector<View> views{
        {"MessageInputView", {{"messageText", "cut the mud"}, {"pendingCaptureCount", 2}}, {560, 140}},
        {"ReportSheetView", {{"assistantSnippet", "I cut 250 Hz on the bass."}}, {440, 460}},
        {"FeedbackSheetView",
         {{"sendState", "failed"}, {"failureText", "Couldn't send your feedback."}},
         {440, 520}},
        {"SongBriefEditorSheet", {{"text", "Warm indie ballad"}}, {400, 300}},
    };
    for (const auto& view : views) {
        std::vector<QImage> looks;
        for (const bool dark : {false, true}) {
            ASSERT_TRUE(harness.load(view.name, view.properties, view.size.width(), view.size.height()))
                << harness.errors().toStdString();
            ASSERT_TRUE(harness.setSystemAppearance(dark));
            onPaneBackground(harness);
            looks.push_back(harness.grab());
        }
        for (const bool dark : {false, true})
            looks[dark].save(QString::fromStdString(
                (testing::QuickRenderHarness::screensFolder() /
                 (view.name.toStdString() + (dark ? "-dark-appearance.png" : "-light-appearance.png")))
                    .string()));
        EXPECT_EQ(testing::QuickRenderHarness::differingPixels(looks[0], looks[1]), 0)
            << view.name.toStdString();
    }
}

// A reply far taller than the view, the newest of a long thread, has the rows near the view held
// once it has filled in, no further beyond the view than ten view heights: from the end, and one
// wheel notch up from the reply's top, only a part of the thread is made, not the whole of it.
TEST_F(ChatViewsFixture, ALongThreadWithAVeryTallReplyStillBuildsOnlyTheRowsNearIt) {
    for (int i = 0; i < 2000; ++i)
        viewModel.addMessage(i % 2 ? "assistant" : "user", QString("Message %1").arg(i));
    QString reply;
    for (int i = 1; i <= 600; ++i)
        reply +=
            QStringLiteral("## Section %1\n- Cut 3 dB at 300 Hz\n- Raise the ratio to 4:1\nListen again.\n\n")
                .arg(i);
    viewModel.addMessage("assistant", reply);
    ASSERT_TRUE(
        harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}}, 600, 500))
        << harness.errors().toStdString();
    auto* list = item(harness, "transcriptList");
    auto* content = qvariant_cast<QQuickItem*>(QQmlProperty::read(list, "contentItem"));
    ASSERT_NE(content, nullptr);
    QQmlIncubationController* incubation = qmlEngine(harness.root())->incubationController();
    ASSERT_NE(incubation, nullptr);
    // The rows near the reply are held once it has filled in, and the list has made what it asked for.
    ASSERT_TRUE(harness.renderUntil([&] {
        return QQmlProperty::read(list, "cacheBuffer").toInt() >= 10 * list->height() &&
               incubation->incubatingObjectCount() == 0;
    }));
    // Held no further than ten view heights.
    EXPECT_LE(QQmlProperty::read(list, "cacheBuffer").toInt(), 10 * list->height());
    // How far beyond the view's edges the farthest row the list holds lies.
    const auto farthestRowMade = [&] {
        const double top = QQmlProperty::read(list, "contentY").toDouble();
        const double bottom = top + list->height();
        double farthest = 0;
        for (QQuickItem* row : content->childItems()) {
            if (!row->property("index").isValid()) continue;
            QQuickItem* held = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, held),
                                      Q_ARG(int, row->property("index").toInt()));
            if (held == row)
                farthest = std::max({farthest, top - (row->y() + row->height()), row->y() - bottom});
        }
        return farthest;
    };
    // (Rows placed may bring more into the margin: a next frame asks for them, if any.)
    // The rows made once the list has stopped making more: none being made, and their number the
    // same over half a second of frames.
    const auto madeRows = [&] {
        qsizetype last = -1;
        QElapsedTimer still;
        still.start();
        EXPECT_TRUE(harness.renderUntil([&] {
            const qsizetype now = content->childItems().size();
            if (now != last || incubation->incubatingObjectCount() > 0) {
                last = now;
                still.restart();
            }
            return still.elapsed() > 500;
        }));
        return last;
    };
    const auto madeAtEnd = madeRows();
    EXPECT_LE(madeAtEnd, 10) << "at the end";
    EXPECT_LE(farthestRowMade(), 10 * list->height()) << "at the end";

    // One wheel notch up from the reply's top: the rows above it are made only near the view. (No
    // scroll to the end is pending that would take the view back there.)
    ASSERT_TRUE(
        harness.renderUntil([&] { return !QQmlProperty::read(harness.root(), "scrollPending").toBool(); }));
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 2000), Q_ARG(int, 0 /* Beginning */));
    harness.grab();
    auto* window = windowOf(harness);
    QWheelEvent wheel(QPointF(300, 250), window->mapToGlobal(QPointF(300, 250)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    wheel.setTimestamp(nextTimestamp());
    const double top = QQmlProperty::read(list, "contentY").toDouble();
    QCoreApplication::sendEvent(window, &wheel);
    ASSERT_TRUE(harness.renderUntil([&] {
        return QQmlProperty::read(list, "contentY").toDouble() < top &&
               !QQmlProperty::read(list, "moving").toBool();
    }));
    const auto made = madeRows();
    // The view stands where the notch put it: the reply's top in view, a notch below the view's top.
    ASSERT_FALSE(QQmlProperty::read(harness.root(), "scrollPending").toBool());
    QQuickItem* replyRow = nullptr;
    for (QQuickItem* row : content->childItems())
        if (row->property("index").toInt() == 2000 && row->property("index").isValid()) replyRow = row;
    ASSERT_NE(replyRow, nullptr);
    const double replyTopInView = replyRow->y() - QQmlProperty::read(list, "contentY").toDouble();
    EXPECT_GT(replyTopInView, 0);
    EXPECT_LT(replyTopInView, list->height() / 2);
    // The rows above the reply are made within ten view heights of the view (about 88 of them), and
    // no further: rows held twice as far would make about twice as many.
    EXPECT_GT(made, 20);
    EXPECT_LT(made, 120);
    EXPECT_GT(farthestRowMade(), 5 * list->height());
    EXPECT_LE(farthestRowMade(), 10 * list->height());
}

// Whether the transcript's bottom anchor, where the list has drawn it, meets the list's visible area.
bool anchorDrawnInView(QQuickItem* list) {
    auto* anchor = findItem(list, "bottomAnchor");
    if (!anchor) return false;
    const QRectF drawn = anchor->mapRectToItem(list, QRectF(0, 0, anchor->width(), anchor->height()));
    return drawn.top() < list->height() && drawn.bottom() > 0;
}

// Counts the times the transcript's end turned to in view, or out of it, while following was off
// and the anchor was not drawn where that says: rows made while the list moves must not make the
// end seem in view for a moment.
class EndWatch : public QObject {
    Q_OBJECT
  public:
    EndWatch(QObject* transcript, QQuickItem* list) : transcript(transcript), list(list) {
        QQmlProperty(transcript, "bottomOnScreen").connectNotifySignal(this, SLOT(onChanged()));
    }
    QObject* transcript;
    QQuickItem* list;
    int misread = 0;

  public slots:
    void onChanged() {
        if (QQmlProperty::read(transcript, "userScrolledUp").toBool() &&
            QQmlProperty::read(transcript, "bottomOnScreen").toBool() != anchorDrawnInView(list))
            ++misread;
    }
};

TEST_F(ChatViewsFixture, ALongTranscriptBuildsOnlyTheRowsOnScreenAndFollowsTheBottom) {
    ASSERT_TRUE(loadThread(2000)) << harness.errors().toStdString();
    harness.grab();
    auto* list = item(harness, "transcriptList");
    auto* content = qvariant_cast<QQuickItem*>(QQmlProperty::read(list, "contentItem"));
    ASSERT_NE(content, nullptr);
    EXPECT_LT(content->childItems().size(), 80);
    EXPECT_TRUE(QQmlProperty::read(harness.root(), "bottomOnScreen").toBool());
    EXPECT_FALSE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());

    // Scrolling up with the bottom still visible suspends follow mode just for the re-check;
    // scrolling down leaves it alone.
    auto* window = windowOf(harness);
    // The scrolls that showing the transcript asked for are over (the second comes 0.12 s after the
    // first), so none of them brings the end back after a wheel below.
    viewModel.advance(TranscriptFollowing::kSecondDisplayScroll);
    ASSERT_TRUE(
        harness.renderUntil([&] { return !QQmlProperty::read(harness.root(), "scrollPending").toBool(); }));
    auto wheelBy = [&](int delta) {
        QWheelEvent wheel(QPointF(300, 250), window->mapToGlobal(QPointF(300, 250)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.setTimestamp(nextTimestamp());
        QCoreApplication::sendEvent(window, &wheel);
    };
    // The list itself takes no wheel here, so the bottom stays on screen whatever the wheel's step.
    list->setProperty("interactive", false);
    wheelBy(-120);
    EXPECT_FALSE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());
    wheelBy(120);
    EXPECT_TRUE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());
    viewModel.advance(TranscriptFollowing::kWheelRecheck);
    EXPECT_TRUE(QQmlProperty::read(harness.root(), "bottomOnScreen").toBool());
    EXPECT_FALSE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());
    list->setProperty("interactive", true);

    // The wheel reaches the list through the transcript's wheel watcher: from the end of the two
    // thousand rows the list moves up, following stays off while the rows made above change the
    // list's estimated height, and a new row and streamed text leave the view where it is.
    ASSERT_TRUE(anchorDrawnInView(list));
    const double before = QQmlProperty::read(list, "contentY").toDouble();
    for (int i = 0; i < 5; ++i) wheelBy(120);
    // The list's flick advances with rendered frames; wait (bounded) until it has moved and come to
    // rest, however slowly a loaded machine draws them.
    harness.renderUntil([&] {
        return QQmlProperty::read(list, "contentY").toDouble() < before &&
               !QQmlProperty::read(list, "moving").toBool();
    });
    const double where = QQmlProperty::read(list, "contentY").toDouble();
    EXPECT_LT(where, before);
    EXPECT_FALSE(anchorDrawnInView(list));
    EXPECT_TRUE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());
    newReplyStreams();
    EXPECT_EQ(QQmlProperty::read(list, "contentY").toDouble(), where);
    EXPECT_TRUE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());

    // Sending a message follows the newest content again.
    QMetaObject::invokeMethod(&viewModel, "sendMessage", Q_ARG(QString, "next"));
    EXPECT_FALSE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());
    EXPECT_TRUE(
        harness.renderUntil([&] { return QQmlProperty::read(harness.root(), "bottomOnScreen").toBool(); }));
}

// Shift+Tab up a long thread moves the view as the wheel does: a new reply and streamed text then
// leave the control that has the keyboard where it is. A press on a reply's text cut by the view's
// edge moves nothing.
TEST_F(ChatViewsFixture, TheKeyboardMovingUpTheThreadStopsFollowingAndAPressMovesNothing) {
    ASSERT_TRUE(loadThread(40)) << harness.errors().toStdString();
    ASSERT_TRUE(settleAtTheEnd());
    auto* list = item(harness, "transcriptList");
    auto* window = windowOf(harness);
    const double atEnd = QQmlProperty::read(list, "contentY").toDouble();

    harness.tabThrough(12, false);
    QPointer<QQuickItem> focused = window->activeFocusItem();
    ASSERT_FALSE(focused.isNull());
    EXPECT_EQ(focused->objectName(), "reportButton");
    const double where = QQmlProperty::read(list, "contentY").toDouble();
    EXPECT_LT(where, atEnd);
    EXPECT_TRUE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());
    viewModel.advance(TranscriptFollowing::kWheelRecheck);
    EXPECT_TRUE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());
    newReplyStreams();
    EXPECT_EQ(QQmlProperty::read(list, "contentY").toDouble(), where);
    EXPECT_EQ(window->activeFocusItem(), focused.data());

    // The list itself given the keyboard (its control gone with its row): Tab goes on from the rows
    // in view, where the view stands.
    focused->setFocus(false);
    list->forceActiveFocus();
    ASSERT_EQ(window->activeFocusItem(), list);
    const QString next = harness.tabThrough(1, true).value(0);
    EXPECT_EQ(next, "reportButton");
    EXPECT_EQ(QQmlProperty::read(list, "contentY").toDouble(), where);

    // A reply whose top the view's edge cuts, pressed on its text just below the edge.
    QQuickItem* cut = nullptr;
    auto* content = qvariant_cast<QQuickItem*>(QQmlProperty::read(list, "contentItem"));
    for (QQuickItem* row : content->childItems())
        if (row->property("role").toString() == "assistant" && row->y() > where + 40 &&
            (!cut || row->y() < cut->y()))
            cut = row;
    ASSERT_NE(cut, nullptr);
    list->setProperty("contentY", cut->y() + 9);
    harness.grab();
    const double before = QQmlProperty::read(list, "contentY").toDouble();
    auto* blocks = cut->findChild<QQuickItem*>("blocks");
    ASSERT_NE(blocks, nullptr);
    const QPointF belowEdge(blocks->mapToItem(list, QPointF(0, 0)).x() + 12, 4);
    harness.clickAt(blocks, blocks->mapFromItem(list, belowEdge));
    harness.grab();
    EXPECT_EQ(QQmlProperty::read(list, "contentY").toDouble(), before);
}

// A reply arriving while the view follows the end, and Tab in the same pass taking the keyboard down
// into it: the view still glides on to the end, and following stays on.
TEST_F(ChatViewsFixture, TabDownIntoAReplyThatJustCameStillGlidesToTheEnd) {
    ASSERT_TRUE(loadThread(40)) << harness.errors().toStdString();
    ASSERT_TRUE(settleAtTheEnd());
    auto* list = item(harness, "transcriptList");
    auto* window = windowOf(harness);
    harness.tabThrough(1, false);
    ASSERT_NE(window->activeFocusItem(), nullptr);
    ASSERT_FALSE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());

    viewModel.addMessage("assistant", QString("A newer reply.\n\n").repeated(12));
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(harness.renderUntil([&] {
        return !QQmlProperty::read(harness.root(), "scrollPending").toBool() &&
               !QQmlProperty::read(list, "moving").toBool();
    }));
    const double end = QQmlProperty::read(list, "originY").toDouble() +
                       QQmlProperty::read(list, "contentHeight").toDouble() - list->height();
    EXPECT_NEAR(QQmlProperty::read(list, "contentY").toDouble(), end, 0.5);
    EXPECT_FALSE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());
    EXPECT_TRUE(anchorDrawnInView(list));
}

// A thread with no control to stop at lets the keyboard go by, and the view stays where it stood.
TEST_F(ChatViewsFixture, AThreadWithoutControlsLetsTabByAndStaysPut) {
    for (int i = 0; i < 60; ++i) viewModel.addMessage("user", QString("Message %1").arg(i));
    ASSERT_TRUE(
        harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}}, 600, 500))
        << harness.errors().toStdString();
    ASSERT_TRUE(settleAtTheEnd());
    auto* list = item(harness, "transcriptList");
    auto* window = windowOf(harness);
    const double atEnd = QQmlProperty::read(list, "contentY").toDouble();
    window->contentItem()->forceActiveFocus();
    for (const bool forward : {false, true}) {
        QTest::keyClick(window, forward ? Qt::Key_Tab : Qt::Key_Backtab,
                        forward ? Qt::NoModifier : Qt::ShiftModifier);
        for (int frame = 0; frame < 3; ++frame) harness.grab();
        EXPECT_EQ(QQmlProperty::read(list, "contentY").toDouble(), atEnd) << forward;
        EXPECT_FALSE(window->activeFocusItem() && window->activeFocusItem()->objectName().startsWith("list"))
            << forward;
    }
}

// A wheel moved up from the end of a long transcript, two notches in quick succession, leaves
// following off: the rows made above while the list moves change its estimated height, and neither
// that nor the re-check after the wheel may bring following back while the end is out of view;
// at every frame of the move the end counts as in view exactly when the anchor is drawn in it. A
// new row and new streamed text then leave the view where the wheel put it; sending follows again.
// Repeated, since a wrong turn back to following may depend on how the moves meet the frames.
TEST_F(ChatViewsFixture, AWheelUpFromTheEndLeavesTheViewWhereItStopsWhileRowsAndTextArrive) {
    for (int i = 0; i < 200; ++i) {
        QString text = QString("Message %1").arg(i);
        if (i % 5 == 4)
            for (int line = 0; line < 6; ++line)
                text += QString("\n\nA longer part, line %1 of it.").arg(line);
        viewModel.addMessage(i % 2 ? "assistant" : "user", text);
    }
    ASSERT_TRUE(
        harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}}, 600, 500))
        << harness.errors().toStdString();
    auto* list = item(harness, "transcriptList");
    auto* window = windowOf(harness);
    viewModel.advance(TranscriptFollowing::kSecondDisplayScroll);
    auto notchUp = [&] {
        QWheelEvent wheel(QPointF(300, 250), window->mapToGlobal(QPointF(300, 250)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.setTimestamp(nextTimestamp() + 50);
        QCoreApplication::sendEvent(window, &wheel);
    };
    auto read = [&](const char* name) { return QQmlProperty::read(harness.root(), name).toBool(); };
    auto contentY = [&] { return QQmlProperty::read(list, "contentY").toDouble(); };
    auto settled = [&] { return !read("scrollPending") && !QQmlProperty::read(list, "moving").toBool(); };
    // Frames at which the end counted as in view while the anchor was drawn out of it, or the
    // reverse, and such changes between frames.
    int misread = 0;
    auto readRight = [&] {
        if (read("bottomOnScreen") != anchorDrawnInView(list)) ++misread;
        return true;
    };
    EndWatch watch(harness.root(), list);

    // A short wheel move up that leaves part of the anchor in view turns following off for 0.2 s,
    // however soon the list's move is over; a row arriving meanwhile leaves the view where it is, and
    // as it takes the end out of view, following stays off.
    const auto shortMoveUp = [&] {
        const double atEnd = contentY();
        QWheelEvent wheel(QPointF(300, 250), window->mapToGlobal(QPointF(300, 250)), QPoint(), QPoint(0, 15),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.setTimestamp(nextTimestamp() + 50);
        QCoreApplication::sendEvent(window, &wheel);
        ASSERT_TRUE(harness.renderUntil(
            [&] { return contentY() < atEnd && !QQmlProperty::read(list, "moving").toBool(); }));
        ASSERT_TRUE(anchorDrawnInView(list));
        EXPECT_TRUE(read("userScrolledUp"));
    };
    for (bool rowArrives : {false, true}) {
        SCOPED_TRACE(rowArrives ? "a row arrives" : "nothing arrives");
        ASSERT_TRUE(harness.renderUntil(settled));
        ASSERT_NO_FATAL_FAILURE(shortMoveUp());
        const double moved = contentY();
        viewModel.advance(TranscriptFollowing::kWheelRecheck / 2);
        if (rowArrives) viewModel.addMessage("user", "A row while the wheel's check waits");
        for (int frame = 0; frame < 10; ++frame) harness.grab();
        EXPECT_EQ(contentY(), moved);
        EXPECT_TRUE(read("userScrolledUp"));
        viewModel.advance(TranscriptFollowing::kWheelRecheck / 2);
        EXPECT_EQ(read("userScrolledUp"), rowArrives);
        EXPECT_EQ(contentY(), moved);
    }
    QMetaObject::invokeMethod(&viewModel, "sendMessage", Q_ARG(QString, "back to the end"));

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(harness.renderUntil(settled));
        ASSERT_TRUE(read("bottomOnScreen"));
        const double atEnd = contentY();
        notchUp();
        ASSERT_TRUE(harness.renderUntil([&] { return readRight() && contentY() < atEnd; }));
        notchUp();
        ASSERT_TRUE(
            harness.renderUntil([&] { return readRight() && !QQmlProperty::read(list, "moving").toBool(); }));
        viewModel.advance(TranscriptFollowing::kWheelRecheck);
        const double where = contentY();
        ASSERT_LT(where, atEnd - 200);
        EXPECT_EQ(misread, 0);
        EXPECT_EQ(watch.misread, 0);
        EXPECT_TRUE(read("userScrolledUp"));
        EXPECT_FALSE(read("bottomOnScreen"));

        if (round % 2 == 0) {
            viewModel.addMessage("assistant", QString("A newer reply %1").arg(round));
        } else {
            viewModel.isStreaming = true;
            emit viewModel.isStreamingChanged();
            for (const char* text : {"Stream", "Streamed text", "Streamed text, more of it"}) {
                viewModel.streamingText = text;
                emit viewModel.streamingTextChanged();
                harness.grab();
            }
        }
        for (int frame = 0; frame < 10; ++frame) harness.grab();
        EXPECT_EQ(contentY(), where);
        EXPECT_TRUE(read("userScrolledUp"));

        viewModel.isStreaming = false;
        viewModel.streamingText.clear();
        emit viewModel.isStreamingChanged();
        emit viewModel.streamingTextChanged();
        QMetaObject::invokeMethod(&viewModel, "sendMessage", Q_ARG(QString, "next"));
        EXPECT_FALSE(read("userScrolledUp"));
    }
}

// Whether an item of the tree under `from` shows a text containing `part` inside `view`'s visible area.
bool showsTextInView(QQuickItem* from, QQuickItem* view, const QString& part) {
    if (!from || !from->isVisible()) return false;
    if (from->property("text").toString().contains(part)) {
        const QPointF top = from->mapToItem(view, QPointF(0, 0));
        if (top.y() >= 0 && top.y() < view->height()) return true;
    }
    for (auto* child : from->childItems())
        if (showsTextInView(child, view, part)) return true;
    return false;
}

// A newest reply that grows once laid out (its blocks fill in over turns) keeps a following view at
// its end, so the reply's last words come into view without a scroll.
TEST_F(ChatViewsFixture, AFollowingViewStaysAtTheEndWhileTheNewestReplyFillsIn) {
    for (int i = 0; i < 30; ++i)
        viewModel.addMessage(i % 2 ? "assistant" : "user", QString("Message %1").arg(i));
    ASSERT_TRUE(
        harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}}, 600, 500))
        << harness.errors().toStdString();
    harness.grab();
    ASSERT_TRUE(QQmlProperty::read(harness.root(), "bottomOnScreen").toBool());
    QString reply;
    for (int i = 0; i < 300; ++i) reply += QStringLiteral("Paragraph %1 of the newest reply.\n\n").arg(i);
    reply += QStringLiteral("The very end.");
    viewModel.addMessage("assistant", reply);
    auto* list = item(harness, "transcriptList");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(harness.renderUntil([&] { return showsTextInView(list, list, "The very end."); }));
    EXPECT_FALSE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());
}

// 31 rows at the end of the transcript, with the scroll that showing them asked for finished.
QQuickItem* settledTranscriptOfThirtyOneRows(testing::QuickRenderHarness& harness,
                                             TestChatViewModel& viewModel) {
    for (int i = 0; i < 30; ++i)
        viewModel.addMessage(i % 2 ? "assistant" : "user", QString("Message %1 of a short chat").arg(i));
    viewModel.isBusy = true;
    viewModel.addMessage("assistant", "Here is the plan.", planMap("proposed", "planned"), true);
    if (!harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}}, 600, 500))
        return nullptr;
    auto* list = item(harness, "transcriptList");
    // The second scroll of showing comes 0.12 s after the first: the scroll is over once neither is
    // pending and the view has stayed at the end over a few more frames.
    harness.grab();
    viewModel.advance(TranscriptFollowing::kSecondDisplayScroll);
    QElapsedTimer rest;
    rest.start();
    harness.renderUntil([&] {
        if (QQmlProperty::read(harness.root(), "scrollPending").toBool()) rest.restart();
        return rest.elapsed() > 300;
    });
    return list;
}

// Whether the transcript's list stands at its end: the bottom anchor's lower edge drawn at the bottom
// of the list's visible part, the list's bottom padding below it.
bool standsAtTheEnd(QQuickItem* list) {
    auto* anchor = findItem(list, "bottomAnchor");
    return anchor &&
           std::abs(anchor->mapToItem(list, QPointF(0, anchor->height())).y() - list->height()) < 0.5;
}

// Wheel notches down bring the end into view while the list still moves, and a reply (or more of
// the reply being revealed, or a taller row in place of the last one, or the last row grown in place)
// comes then and takes the end out of view again, or the view gets shorter under it: once the move
// is over the view follows again, reaching the end by a glide for a new row and at once for streamed
// text; a replaced or grown row, or the shorter view, moves nothing itself. The next row is followed in every
// case. On stepped animation time, so every run moves alike.
TEST_F(ChatViewsFixture, WhatComesAfterTheEndCameIntoViewDuringAWheelMoveIsFollowed) {
    QString tall;
    for (int line = 0; line < 14; ++line)
        tall += QString("Line %1 of what came as the list moved.\n\n").arg(line);
    enum class Comes { row, text, replacement, growth, shorterView };
    for (const Comes comes :
         {Comes::row, Comes::text, Comes::replacement, Comes::growth, Comes::shorterView}) {
        const bool streamed = comes == Comes::text;
        const bool inPlace =
            comes == Comes::replacement || comes == Comes::growth || comes == Comes::shorterView;
        SCOPED_TRACE(streamed                      ? "streamed text"
                     : comes == Comes::row         ? "a new row"
                     : comes == Comes::replacement ? "a replaced row"
                     : comes == Comes::growth      ? "a row grown in place"
                                                   : "the view 140 px shorter");
        TestChatViewModel model;
        for (int i = 0; i < 200; ++i) {
            QString text = QString("Message %1").arg(i);
            if (i % 5 == 4)
                for (int line = 0; line < 6; ++line)
                    text += QString("\n\nA longer part, line %1 of it.").arg(line);
            model.addMessage(i % 2 ? "assistant" : "user", text);
        }
        if (streamed) {
            model.addMessage("assistant", tall);
            model.isStreaming = true;
            model.streamingText = "Line 0";
        }
        if (comes == Comes::replacement) model.addThinking();
        if (comes == Comes::growth) model.addMessage("assistant", "Working on it.");
        testing::QuickRenderHarness view;
        ASSERT_TRUE(
            view.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&model)}}, 600, 500))
            << view.errors().toStdString();
        auto* list = item(view, "transcriptList");
        auto* glide = view.root()->findChild<QObject*>("scrollGlide");
        ASSERT_NE(glide, nullptr);
        auto* window = windowOf(view);
        testing::SteppedAnimations clock;
        auto read = [&](const char* name) { return QQmlProperty::read(view.root(), name).toBool(); };
        auto moving = [&] { return QQmlProperty::read(list, "moving").toBool(); };
        auto contentY = [&] { return QQmlProperty::read(list, "contentY").toDouble(); };
        bool glided = false;
        // Frames of 4 ms of animation time until `done`.
        auto stepUntil = [&](const std::function<bool()>& done) {
            return view.renderUntil([&] {
                clock.step(4);
                glided = glided || glide->property("running").toBool();
                return done();
            });
        };
        auto notch = [&](int delta) {
            QWheelEvent wheel(QPointF(300, 250), window->mapToGlobal(QPointF(300, 250)), QPoint(),
                              QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            wheel.setTimestamp(nextTimestamp() + 200);
            QCoreApplication::sendEvent(window, &wheel);
        };
        model.advance(TranscriptFollowing::kSecondDisplayScroll);
        ASSERT_TRUE(stepUntil([&] { return !read("scrollPending") && !moving(); }));
        ASSERT_TRUE(standsAtTheEnd(list));

        // Up, well past the end, and left there.
        const double atEnd = contentY();
        while (contentY() > atEnd - 700) {
            notch(120);
            ASSERT_TRUE(stepUntil([&] { return !moving(); }));
        }
        model.advance(TranscriptFollowing::kWheelRecheck);
        ASSERT_TRUE(read("userScrolledUp"));
        ASSERT_FALSE(anchorDrawnInView(list));

        // Down until the end is drawn in view while the list still moves.
        bool seenMoving = false;
        for (int notches = 0; notches < 20 && !seenMoving; ++notches) {
            notch(-120);
            ASSERT_TRUE(
                stepUntil([&] { return (seenMoving = anchorDrawnInView(list) && moving()) || !moving(); }));
        }
        ASSERT_TRUE(seenMoving);
        ASSERT_TRUE(read("userScrolledUp"));
        glided = false;
        if (streamed) {
            model.streamingText = tall;
            emit model.streamingTextChanged();
        } else if (comes == Comes::row) {
            model.addMessage("assistant", tall);
        } else if (comes == Comes::growth) {
            model.setContent(model.items.rowCount() - 1, tall);
        } else if (comes == Comes::shorterView) {
            // The pane below grows by several lines at once: the end leaves the view only by that.
            window->resize(600, 360);
        } else {
            // The thinking row gives way to a taller one in the same pass: the count stays.
            const int rows = model.items.rowCount();
            model.items.removeRow(rows - 1);
            model.addMessage("assistant", tall);
            ASSERT_EQ(model.items.rowCount(), rows);
        }
        ASSERT_TRUE(stepUntil([&] { return !moving(); }));
        ASSERT_TRUE(stepUntil([&] { return !read("scrollPending"); }));
        EXPECT_FALSE(read("userScrolledUp"));
        if (inPlace) {
            EXPECT_FALSE(glided);
            EXPECT_FALSE(standsAtTheEnd(list)) << "the taller row or the shorter view took the end away";
        } else {
            EXPECT_TRUE(standsAtTheEnd(list));
            EXPECT_EQ(glided, !streamed);
        }

        model.addMessage("user", "And the next row");
        ASSERT_TRUE(stepUntil([&] { return !read("scrollPending"); }));
        EXPECT_TRUE(standsAtTheEnd(list));
    }
}

// Holds the transcript's glide to the end the moment it starts, so that its target and curve can be
// read from the animation, whatever the frames' timing, and counts the glides started. `onLanded`
// runs the moment a glide is over.
class GlideHold : public QObject {
    Q_OBJECT
  public:
    explicit GlideHold(QObject* glide) : glide(glide) {
        QQmlProperty(glide, "running").connectNotifySignal(this, SLOT(onRunningChanged()));
    }
    void release() { glide->setProperty("paused", false); }
    QObject* glide;
    int started = 0;
    std::function<void()> onLanded;

  public slots:
    void onRunningChanged() {
        if (!glide->property("running").toBool()) {
            if (onLanded) onLanded();
            return;
        }
        ++started;
        glide->setProperty("paused", true);
    }
};

// A new row and a send glide to the end, ease-out over 0.2 s, and a row arriving during the glide
// moves its target to the new end; the end moving once the glide is over (the pane below opening)
// is reached at once, with no second glide. Streamed text brings the end at once. Each time the
// view ends with the bottom anchor at the bottom of the view.
TEST_F(ChatViewsFixture, NewRowsAndSendsGlideToTheEndWhileStreamedTextBringsItAtOnce) {
    auto* list = settledTranscriptOfThirtyOneRows(harness, viewModel);
    ASSERT_NE(list, nullptr) << harness.errors().toStdString();
    auto* glide = harness.root()->findChild<QObject*>("scrollGlide");
    ASSERT_NE(glide, nullptr);
    EXPECT_EQ(glide->property("duration").toInt(), 200);
    EXPECT_EQ(glide->property("easing").value<QEasingCurve>().type(), QEasingCurve::OutQuad);
    GlideHold hold(glide);
    auto contentY = [&] { return QQmlProperty::read(list, "contentY").toDouble(); };
    auto atEnd = [&] { return standsAtTheEnd(list); };
    auto running = [&] { return glide->property("running").toBool(); };
    auto glideTo = [&] { return QQmlProperty::read(harness.root(), "glideTo").toDouble(); };
    auto endY = [&] {
        QVariant y;
        QMetaObject::invokeMethod(harness.root(), "endY", Q_RETURN_ARG(QVariant, y));
        return y.toDouble();
    };
    // (Once the last scroll is over: a scroll still pending would take the view back.)
    auto fromTheTop = [&] {
        ASSERT_TRUE(harness.renderUntil(
            [&] { return !QQmlProperty::read(harness.root(), "scrollPending").toBool() && !running(); }));
        list->setProperty("contentY", QQmlProperty::read(list, "originY"));
        harness.grab();
        ASSERT_FALSE(atEnd());
        ASSERT_FALSE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());
    };

    // (The pane below the transcript opens the moment the glide is over.)
    auto* transcriptItem = qobject_cast<QQuickItem*>(harness.root());
    bool shrinkOnLanding = false;
    hold.onLanded = [&] {
        if (!std::exchange(shrinkOnLanding, false)) return;
        transcriptItem->setHeight(transcriptItem->height() - 20);
    };

    for (const char* trigger : {"row", "send"}) {
        SCOPED_TRACE(trigger);
        ASSERT_NO_FATAL_FAILURE(fromTheTop());
        const int before = hold.started;
        const double top = contentY();
        if (QString(trigger) == "row")
            viewModel.addMessage("assistant", "A newer reply");
        else
            QMetaObject::invokeMethod(&viewModel, "sendMessage", Q_ARG(QString, "next"));
        // (The list hears of a new row when it lays itself out.)
        ASSERT_TRUE(harness.renderUntil([&] { return hold.started > before || atEnd(); }));
        ASSERT_EQ(hold.started, before + 1);
        EXPECT_TRUE(running());
        EXPECT_EQ(contentY(), top);
        // The end moves on while the glide runs (the new row is made, one more arrives): the glide
        // keeps going, towards the new end, with no jump and no second glide.
        viewModel.addMessage("user", "And one more");
        for (int frame = 0; frame < 5; ++frame) harness.grab();
        EXPECT_TRUE(running());
        EXPECT_EQ(hold.started, before + 1);
        EXPECT_EQ(contentY(), top);
        // (A frame's layout that moves the end retargets the glide in the next turn of the loop.)
        EXPECT_TRUE(harness.renderUntil([&] { return glideTo() == endY(); })) << glideTo() << " " << endY();
        EXPECT_TRUE(running());
        EXPECT_EQ(contentY(), top);
        const double height = transcriptItem->height();
        shrinkOnLanding = true;
        hold.release();
        EXPECT_TRUE(harness.renderUntil(
            [&] { return !running() && !QQmlProperty::read(harness.root(), "scrollPending").toBool(); }));
        EXPECT_EQ(transcriptItem->height(), height - 20);
        EXPECT_EQ(hold.started, before + 1);
        EXPECT_TRUE(atEnd()) << contentY() << " " << endY();
        EXPECT_TRUE(QQmlProperty::read(harness.root(), "bottomOnScreen").toBool());
    }

    ASSERT_NO_FATAL_FAILURE(fromTheTop());
    const int before = hold.started;
    viewModel.streamingText = "Working on the kick";
    emit viewModel.streamingTextChanged();
    EXPECT_TRUE(
        harness.renderUntil([&] { return QQmlProperty::read(harness.root(), "bottomOnScreen").toBool(); }));
    for (int frame = 0; frame < 5; ++frame) harness.grab();
    EXPECT_EQ(hold.started, before);
    EXPECT_TRUE(
        harness.renderUntil([&] { return !QQmlProperty::read(harness.root(), "scrollPending").toBool(); }));
    EXPECT_TRUE(atEnd()) << contentY() << " " << endY();
}

// A row replaced by another in one change of the thread (the thinking dots giving way to the turn's
// first tool calls: one row taken out, one put in) keeps the number of rows and scrolls nothing,
// even with following on and the view away from the end; a row more glides to the end.
TEST_F(ChatViewsFixture, ARowReplacedByAnotherScrollsNothing) {
    auto* list = settledTranscriptOfThirtyOneRows(harness, viewModel);
    ASSERT_NE(list, nullptr) << harness.errors().toStdString();
    viewModel.addThinking();
    // (The dots come into view with the glide their row asked for.)
    ASSERT_TRUE(harness.renderUntil([&] {
        auto* dots = visibleItem(harness, "thinkingRow");
        return dots && dots->mapToItem(list, QPointF(0, dots->height())).y() <= list->height() &&
               !QQmlProperty::read(harness.root(), "scrollPending").toBool();
    }));
    auto* glide = harness.root()->findChild<QObject*>("scrollGlide");
    ASSERT_NE(glide, nullptr);
    ASSERT_FALSE(glide->property("running").toBool());
    GlideHold hold(glide);
    list->setProperty("contentY", QQmlProperty::read(list, "originY"));
    harness.grab();
    ASSERT_FALSE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());
    const double top = QQmlProperty::read(list, "contentY").toDouble();

    viewModel.items.removeRow(viewModel.items.rowCount() - 1);
    viewModel.addToolCalls({QVariantMap{{"displayName", "List tracks"}, {"status", "running"}}});
    for (int frame = 0; frame < 10; ++frame) harness.grab();
    EXPECT_EQ(hold.started, 0);
    EXPECT_EQ(QQmlProperty::read(list, "contentY").toDouble(), top);
    EXPECT_FALSE(QQmlProperty::read(harness.root(), "scrollPending").toBool());

    viewModel.addMessage("assistant", "A newer reply");
    EXPECT_TRUE(harness.renderUntil([&] { return hold.started == 1; }));
}

// A view wheeled down to the list's own limit, its bottom margin in view below the bottom anchor,
// stays there when streamed text or a new item leave the anchor wholly in view: the scroll they ask
// for has nothing to bring into view.
TEST_F(ChatViewsFixture, AViewRestingBelowTheEndStaysWhenTheAnchorIsStillInView) {
    auto* list = settledTranscriptOfThirtyOneRows(harness, viewModel);
    ASSERT_NE(list, nullptr) << harness.errors().toStdString();
    viewModel.isStreaming = true;
    viewModel.streamingText = "Working";
    emit viewModel.isStreamingChanged();
    emit viewModel.streamingTextChanged();
    auto read = [&](const char* name) { return QQmlProperty::read(list, name).toDouble(); };
    auto settled = [&] {
        return !QQmlProperty::read(harness.root(), "scrollPending").toBool() &&
               !QQmlProperty::read(list, "moving").toBool();
    };
    ASSERT_TRUE(harness.renderUntil(settled));
    auto* window = windowOf(harness);
    for (int i = 0; i < 3; ++i) {
        QWheelEvent wheel(QPointF(300, 250), window->mapToGlobal(QPointF(300, 250)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.setTimestamp(nextTimestamp());
        QCoreApplication::sendEvent(window, &wheel);
    }
    const double limit = read("originY") + read("contentHeight") + read("bottomMargin") - list->height();
    ASSERT_TRUE(harness.renderUntil([&] { return settled() && std::abs(read("contentY") - limit) < 0.5; }));
    auto* anchor = findItem(list, "bottomAnchor");
    ASSERT_NE(anchor, nullptr);
    EXPECT_LT(anchor->mapToItem(list, QPointF(0, anchor->height())).y(), list->height() - 5);
    ASSERT_FALSE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());

    for (const char* change : {"streamed text on the same line", "an item that takes no row"}) {
        SCOPED_TRACE(change);
        const double rest = read("contentY");
        if (std::string(change) == "an item that takes no row") {
            viewModel.addMessage("tool", "{}");
        } else {
            viewModel.streamingText = "Working on";
            emit viewModel.streamingTextChanged();
        }
        for (int frame = 0; frame < 10; ++frame) harness.grab();
        EXPECT_TRUE(harness.renderUntil(settled));
        EXPECT_EQ(read("contentY"), rest);
    }
}

// The turn ends: the plan of the last row now awaits its answer and shows its answer row, so the
// row grows in place; the view stays where it stands.
void expectTheTurnsEndToGrowTheLastRowInPlace(testing::QuickRenderHarness& harness,
                                              TestChatViewModel& viewModel, QQuickItem* list) {
    const double contentY = QQmlProperty::read(list, "contentY").toDouble();
    const double contentHeight = QQmlProperty::read(list, "contentHeight").toDouble();
    viewModel.isBusy = false;
    emit viewModel.isBusyChanged();
    ASSERT_TRUE(harness.renderUntil([&] {
        auto* yes = item(harness, "planYes");
        return yes && yes->isVisible();
    }));
    for (int i = 0; i < 5; ++i) harness.grab();
    EXPECT_GT(QQmlProperty::read(list, "contentHeight").toDouble(), contentHeight);
    EXPECT_EQ(QQmlProperty::read(list, "contentY").toDouble(), contentY);
}

// A row that grows in place, with no new row, no streamed text and no send, leaves the view where
// it stands, even at the end of the content.
TEST_F(ChatViewsFixture, ARowGrowingInPlaceScrollsNothing) {
    auto* list = settledTranscriptOfThirtyOneRows(harness, viewModel);
    ASSERT_NE(list, nullptr) << harness.errors().toStdString();
    ASSERT_TRUE(QQmlProperty::read(harness.root(), "bottomOnScreen").toBool());
    for (int i = 0; i < 5; ++i) harness.grab();
    expectTheTurnsEndToGrowTheLastRowInPlace(harness, viewModel, list);
}

// A glide asked for with the view less than half a point short of the end puts it at the end and
// settles there: a row growing in place afterwards scrolls nothing.
TEST_F(ChatViewsFixture, AGlideAskedForJustShortOfTheEndSettlesThere) {
    auto* list = settledTranscriptOfThirtyOneRows(harness, viewModel);
    ASSERT_NE(list, nullptr) << harness.errors().toStdString();
    ASSERT_FALSE(QQmlProperty::read(harness.root(), "scrollPending").toBool());
    const double atEnd = QQmlProperty::read(list, "contentY").toDouble();
    list->setProperty("contentY", atEnd - 0.4);
    harness.grab();
    QMetaObject::invokeMethod(&viewModel, "sendMessage", Q_ARG(QString, "next"));
    ASSERT_TRUE(harness.renderUntil(
        [&] { return !QQmlProperty::read(harness.root(), "scrollPending").toBool(); }, 5000));
    EXPECT_EQ(QQmlProperty::read(list, "contentY").toDouble(), atEnd);
    expectTheTurnsEndToGrowTheLastRowInPlace(harness, viewModel, list);
}

// As the chat pane holds transcripts, over the loaded view: one transcript per name in its `threads`,
// made anew when the thread changes (another name) and gone when the chat closes (no name). While it
// lives, every warning the engine logs (script errors among them) goes into `warnings`.
std::unique_ptr<QObject> transcriptPerThread(testing::QuickRenderHarness& harness, QObject& chat,
                                             QStringList& warnings) {
    QQmlEngine* engine = qmlEngine(harness.root());
    QQmlComponent component(engine);
    component.setData(
        "import QtQuick\n"
        "import Velmora\n"
        "Item {\n"
        "    required property QtObject chat\n"
        "    property var threads: [\"first\"]\n"
        "    width: 600; height: 500\n"
        "    Repeater {\n"
        "        model: parent.threads\n"
        "        delegate: TranscriptView { width: 600; height: 500; viewModel: chat }\n"
        "    }\n"
        "}\n",
        QUrl("qrc:/transcript-host.qml"));
    // Heard from before the first transcript is made until the host goes.
    auto collector = std::make_unique<QObject>();
    QObject::connect(engine, &QQmlEngine::warnings, collector.get(),
                     [&warnings](const QList<QQmlError>& list) {
                         for (const auto& w : list) warnings << w.toString();
                     });
    std::unique_ptr<QObject> host(
        component.createWithInitialProperties({{"chat", QVariant::fromValue<QObject*>(&chat)}}));
    EXPECT_NE(host, nullptr) << component.errorString().toStdString();
    if (!host) return host;
    collector.release()->setParent(host.get());
    qobject_cast<QQuickItem*>(host.get())->setParentItem(qobject_cast<QQuickItem*>(harness.root()));
    return host;
}

// A transcript removed (its chat switched away or closed) with a scroll to its end asked for and
// not yet made: the scroll does nothing when it comes due, and no script error is logged.
TEST_F(ChatViewsFixture, AScrollAskedForByARemovedTranscriptDoesNothing) {
    auto* list = settledTranscriptOfThirtyOneRows(harness, viewModel);
    ASSERT_NE(list, nullptr) << harness.errors().toStdString();
    QStringList warnings;
    auto host = transcriptPerThread(harness, viewModel, warnings);
    ASSERT_NE(host, nullptr);
    int thread = 0;
    for (const char* trigger : {"text", "send", "row"}) {
        SCOPED_TRACE(trigger);
        harness.grab();
        const std::string which = trigger;
        if (which == "text") {
            viewModel.streamingText = QString("Working %1").arg(thread);
            emit viewModel.streamingTextChanged();
        } else if (which == "send") {
            QMetaObject::invokeMethod(&viewModel, "sendMessage", Q_ARG(QString, "next"));
        } else {
            viewModel.addMessage("assistant", "A newer reply");
        }
        host->setProperty("threads", QStringList{QString("thread %1").arg(++thread)});
        viewModel.advance(TranscriptFollowing::kSecondDisplayScroll);
        for (int frame = 0; frame < 5; ++frame) harness.grab();
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}

// The pointer resting on a reply's report button arms its help text; the chat closing under the
// pointer before the text shows takes the text with it: nothing tries to show it once the transcript
// has left the window.
TEST_F(ChatViewsFixture, AHelpTextArmedInARemovedTranscriptNeverTriesToShow) {
    // (Over a window with nothing else under the pointer, once the pointer's entry at showing is in.)
    ASSERT_TRUE(harness.load("ThinkingIndicatorView", {}, 600, 500)) << harness.errors().toStdString();
    harness.grab();
    viewModel.addMessage("user", "How does the mix sound?");
    viewModel.addMessage("assistant", "The low end is crowded.");
    QStringList warnings;
    auto host = transcriptPerThread(harness, viewModel, warnings);
    ASSERT_NE(host, nullptr);
    QQuickItem* report = nullptr;
    ASSERT_TRUE(harness.renderUntil([&] {
        report = findVisibleItem(qobject_cast<QQuickItem*>(host.get()), "reportButton");
        return report != nullptr;
    }));
    hover(harness, report);
    // The one tip the views share is now waiting out its delay to show over the button.
    auto* tip = QQmlProperty(report, "ToolTip.toolTip", qmlContext(findItem(report, "hoverArea")))
                    .read()
                    .value<QObject*>();
    ASSERT_NE(tip, nullptr);
    ASSERT_EQ(tip->property("parent").value<QQuickItem*>(), report);
    const int delay = tip->property("delay").toInt();
    ASSERT_GT(delay, 0);

    host->setProperty("threads", QStringList{});
    // Well past the moment the text would have shown.
    bool due = false;
    QTimer::singleShot(2 * delay, Qt::PreciseTimer, [&] { due = true; });
    ASSERT_TRUE(harness.renderUntil([&] { return due; }));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}

// Only an upward wheel movement turns following off: a view dragged up stays where it was put when
// the list gets shorter (a pane opening below it), and a new row still brings the end into view.
// The list shows its scroll indicator.
TEST_F(ChatViewsFixture, ADraggedViewStaysWhenTheListShrinksAndFollowsTheNextRow) {
    auto* list = settledTranscriptOfThirtyOneRows(harness, viewModel);
    ASSERT_NE(list, nullptr) << harness.errors().toStdString();
    auto* indicator = item(harness, "transcriptScrollBar");
    EXPECT_NE(indicator, nullptr);
    if (indicator) {
        EXPECT_LT(QQmlProperty::read(indicator, "size").toDouble(), 1.0);
        EXPECT_TRUE(indicator->isVisible());
    }

    const double atEnd = QQmlProperty::read(list, "contentY").toDouble();
    drag(windowOf(harness), QPointF(300, 150), QPointF(300, 450), 10);
    ASSERT_TRUE(harness.renderUntil([&] { return !QQmlProperty::read(list, "moving").toBool(); }));
    const double dragged = QQmlProperty::read(list, "contentY").toDouble();
    ASSERT_LT(dragged, atEnd - 100);
    EXPECT_FALSE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());

    qobject_cast<QQuickItem*>(harness.root())->setHeight(380);
    for (int i = 0; i < 5; ++i) harness.grab();
    EXPECT_EQ(QQmlProperty::read(list, "height").toDouble(), 380.0);
    EXPECT_EQ(QQmlProperty::read(list, "contentY").toDouble(), dragged);

    viewModel.addMessage("assistant", "A newer reply");
    EXPECT_TRUE(harness.renderUntil([&] {
        return QQmlProperty::read(harness.root(), "bottomOnScreen").toBool() &&
               showsTextInView(list, list, "A newer reply");
    }));
}

// The transcript loaded in a harness, with its scroll bar, as a user moves them.
struct TranscriptWithScrollBar {
    testing::QuickRenderHarness& harness;
    QQuickItem* root = qobject_cast<QQuickItem*>(harness.root());
    QQuickItem* list = item(harness, "transcriptList");
    QQuickItem* bar = item(harness, "transcriptScrollBar");
    QQuickItem* handle = bar ? bar->property("contentItem").value<QQuickItem*>() : nullptr;
    QQuickWindow* window = windowOf(harness);

    bool found() const { return root && list && bar && handle; }
    // No scroll pending, the list still, and no row being made.
    bool settled() const {
        return !QQmlProperty::read(root, "scrollPending").toBool() &&
               !QQmlProperty::read(list, "moving").toBool() &&
               qmlEngine(root)->incubationController()->incubatingObjectCount() == 0;
    }
    bool settle() {
        return harness.renderUntil([this] { return settled(); });
    }
    // A wheel notch up: following is off, so that nothing brings the end back meanwhile.
    void notchUp() {
        QWheelEvent wheel(QPointF(300, 250), window->mapToGlobal(QPointF(300, 250)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.setTimestamp(nextTimestamp());
        QCoreApplication::sendEvent(window, &wheel);
        ASSERT_TRUE(settle());
    }
    // The handle taken by its middle and dragged in steps until its middle is at `y` of the bar.
    void dragHandleTo(double y) {
        const QPointF from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
        drag(window, from, QPointF(from.x(), bar->mapToScene(QPointF(0, y)).y()), 20);
        ASSERT_TRUE(settle());
    }
};

// The scroll bar's handle dragged to a share of its way brings that share of the thread, as the rows
// are drawn, to the top of the view: the disclosure line at the top, the end place (the bottom
// anchor at the bottom of the view) at the bottom, and wherever it is left the view stands as far
// into the thread as the handle down its track, also after rows were removed or put in while the
// view was away from the end. At the end, the handle reaches the track's end. Rows are short (one
// line) or long (six lines); all rows of a kind are drawn alike.
TEST_F(ChatViewsFixture, TheScrollBarsHandleBringsThatShareOfTheDrawnThreadIntoView) {
    struct Case {
        const char* name;
        // One letter a row: S short, L long; empty: short rows added until the thread is just taller
        // than the view.
        std::string rows;
        // Rows removed, then short rows put in, at `changeAt` once the view is at the top.
        int changeAt, removed, inserted;
        double share;
    };
    const auto repeat = [](const std::string& part, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += part;
        return out;
    };
    // Long rows among many short ones, and the last rows long: seen once the view stands at the
    // end, and far below the middle.
    const std::string farLongRows = repeat(repeat("S", 25) + "L", 6) + repeat("L", 6);
    const std::vector<Case> cases{
        {"dragged to the top", repeat("SSL", 15), 0, 0, 0, 0.0},
        {"a thread just taller than the view, dragged to the bottom", "", 0, 0, 0, 1.0},
        {"rows removed, dragged to the middle", repeat("S", 30) + repeat("L", 6), 10, 6, 0, 0.5},
        {"rows removed far above the last rows, dragged to the middle", farLongRows, 10, 6, 0, 0.5},
        {"rows put in far above the last rows, dragged to the middle", farLongRows, 10, 0, 6, 0.5},
    };
    QString paragraph = "A line of a long row, and some more of it";
    for (int i = 0; i < 5; ++i) paragraph += "\n\nA line of a long row, and some more of it";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        viewModel.items.clear();
        std::vector<bool> isLong;
        for (const char kind : c.rows) {
            isLong.push_back(kind == 'L');
            viewModel.addMessage("user", kind == 'L' ? paragraph : QString("Short"));
        }
        ASSERT_TRUE(harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}},
                                 600, 500))
            << harness.errors().toStdString();
        TranscriptWithScrollBar view{harness};
        ASSERT_TRUE(view.found());
        auto* list = view.list;
        auto* bar = view.bar;
        auto* handle = view.handle;
        auto* content = qvariant_cast<QQuickItem*>(QQmlProperty::read(list, "contentItem"));
        ASSERT_NE(content, nullptr);
        auto read = [&](QObject* o, const char* name) { return QQmlProperty::read(o, name).toDouble(); };
        viewModel.advance(TranscriptFollowing::kSecondDisplayScroll);
        ASSERT_TRUE(view.settle());
        if (c.rows.empty()) {
            while (read(list, "contentHeight") + read(list, "topMargin") < list->height() + 10) {
                isLong.push_back(false);
                viewModel.addMessage("user", "Short");
                // (The row asks for its scroll when the pass is over, and the list lays it out in
                // the next frame.)
                harness.grab();
                ASSERT_TRUE(view.settle());
            }
        }
        // Following, the view stands at the end: the handle reaches the end of its track.
        EXPECT_NEAR(read(bar, "position") + read(bar, "size"), 1.0, 0.001);

        ASSERT_NO_FATAL_FAILURE(view.notchUp());
        ASSERT_NO_FATAL_FAILURE(view.dragHandleTo(0));
        if (c.removed > 0) {
            viewModel.items.removeRows(c.changeAt, c.removed);
            isLong.erase(isLong.begin() + c.changeAt, isLong.begin() + c.changeAt + c.removed);
            ASSERT_TRUE(view.settle());
        }
        for (int i = 0; i < c.inserted; ++i) {
            viewModel.insertMessage(c.changeAt, "user", "Short");
            isLong.insert(isLong.begin() + c.changeAt, false);
            ASSERT_TRUE(view.settle());
        }
        const double track = bar->height() - handle->height();
        ASSERT_NO_FATAL_FAILURE(view.dragHandleTo(c.share == 0   ? 0
                                                  : c.share == 1 ? bar->height()
                                                                 : handle->height() / 2 + c.share * track));

        // Where the view's top stands in the thread as drawn: from the made row nearest to the
        // view's top, and the heights of the rows' two kinds as drawn in the view.
        const double contentY = read(list, "contentY");
        double kindHeight[2] = {-1, -1};
        QQuickItem* first = nullptr;
        int firstIndex = 0;
        const int count = static_cast<int>(isLong.size());
        for (QQuickItem* row : content->childItems()) {
            const QVariant index = row->property("index");
            if (!index.isValid() || !row->isVisible() || index.toInt() < 0 || index.toInt() >= count)
                continue;
            const int i = index.toInt();
            const bool inView = row->y() < contentY + list->height() && row->y() + row->height() > contentY;
            if (inView || kindHeight[isLong[i]] < 0) kindHeight[isLong[i]] = row->height();
            if (!first || std::abs(row->y() - contentY) < std::abs(first->y() - contentY)) {
                first = row;
                firstIndex = i;
            }
        }
        ASSERT_NE(first, nullptr);
        const double spacing = read(list, "spacing");
        auto* header = qvariant_cast<QQuickItem*>(QQmlProperty::read(list, "headerItem"));
        auto* footer = qvariant_cast<QQuickItem*>(QQmlProperty::read(list, "footerItem"));
        ASSERT_TRUE(header && footer);
        double rowTop = read(list, "topMargin") + header->height();
        double firstTop = 0;
        for (int i = 0; i < count; ++i) {
            ASSERT_GE(kindHeight[isLong[i]], 0) << "no row of the kind of row " << i << " is made";
            if (i == firstIndex) firstTop = rowTop;
            rowTop += kindHeight[isLong[i]] + (i + 1 < count ? spacing : 0);
        }
        const double endPlace = rowTop + footer->height() - list->height();
        const double viewTop = firstTop + contentY - first->y();
        const double handleShare = read(bar, "position") / (1 - read(bar, "size"));
        EXPECT_NEAR(viewTop / endPlace, handleShare, 0.005)
            << "the thread is " << endPlace << " beyond the view";
        EXPECT_NEAR(handleShare, c.share, c.share == 0 || c.share == 1 ? 0.001 : 0.05);
        if (c.share == 0 || c.share == 1) {
            EXPECT_NEAR(viewTop, c.share * endPlace, 0.5);
        }
        if (c.share == 0) {
            auto* disclosure = item(harness, "aiDisclosure");
            ASSERT_NE(disclosure, nullptr);
            EXPECT_GE(disclosure->mapToItem(list, QPointF()).y(), 0);
        }
        if (c.share == 1) {
            auto* anchor = findItem(list, "bottomAnchor");
            ASSERT_NE(anchor, nullptr);
            EXPECT_NEAR(anchor->mapToItem(list, QPointF(0, anchor->height())).y(), list->height(), 0.5);
        }
    }
}

// A reply taller than the view, seen once and now far from the view, keeps its share of the scroll
// bar when the transcript gets a little narrower: the handle keeps about its size instead of the
// reply counting as one more short row until it is seen again.
TEST_F(ChatViewsFixture, ATallReplyAwayFromTheViewKeepsItsShareOfTheScrollBarWhenTheTranscriptNarrows) {
    // Short rows enough that the reply lies beyond the rows held around the view at the top.
    const int replyRow = 150;
    for (int i = 0; i < replyRow; ++i) viewModel.addMessage("user", QString("Message %1").arg(i));
    QString reply;
    for (int i = 1; i <= 150; ++i)
        reply += QString("## Section %1\n- Cut 3 dB at 300 Hz\nListen again.\n\n").arg(i);
    viewModel.addMessage("assistant", reply);
    for (int i = 0; i < 60; ++i) viewModel.addMessage("user", QString("Message %1").arg(i));
    ASSERT_TRUE(
        harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}}, 600, 500))
        << harness.errors().toStdString();
    TranscriptWithScrollBar view{harness};
    ASSERT_TRUE(view.found());
    viewModel.advance(TranscriptFollowing::kSecondDisplayScroll);
    ASSERT_TRUE(view.settle());
    ASSERT_NO_FATAL_FAILURE(view.notchUp());
    const auto replyMade = [&] {
        QQuickItem* row = nullptr;
        QMetaObject::invokeMethod(view.list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row),
                                  Q_ARG(int, replyRow));
        return row != nullptr;
    };
    // The reply through the view, then the top, where the reply is no longer made.
    ASSERT_NO_FATAL_FAILURE(view.dragHandleTo(view.bar->height() / 2));
    ASSERT_TRUE(showsTextInView(view.list, view.list, "Section "));
    ASSERT_NO_FATAL_FAILURE(view.dragHandleTo(0));
    ASSERT_TRUE(harness.renderUntil([&] { return view.settled() && !replyMade(); }));
    const double size = view.bar->property("size").toDouble();

    view.root->setWidth(580);
    ASSERT_TRUE(harness.renderUntil([&] { return view.settled() && view.list->width() == 580; }));
    for (int frame = 0; frame < 3; ++frame) harness.grab();
    ASSERT_FALSE(replyMade());
    EXPECT_NEAR(view.bar->property("size").toDouble(), size, 0.1 * size);
}

// A scroll asked for in the same pass of the event loop in which the quiet window of the previous
// one runs out (a loaded machine running both overdue timers at once) still brings the end into
// view, here from a view moved away by other means than the wheel.
TEST_F(ChatViewsFixture, AScrollAskedForAsTheLastOneSettlesStillReachesTheEnd) {
    auto* list = settledTranscriptOfThirtyOneRows(harness, viewModel);
    ASSERT_NE(list, nullptr) << harness.errors().toStdString();
    auto* settle = harness.root()->findChild<QObject*>("scrollSettle");
    ASSERT_NE(settle, nullptr);
    list->setProperty("contentY", QQmlProperty::read(list, "originY"));
    harness.grab();
    ASSERT_FALSE(QQmlProperty::read(harness.root(), "bottomOnScreen").toBool());
    ASSERT_FALSE(QQmlProperty::read(harness.root(), "userScrolledUp").toBool());

    viewModel.streamingText = "Working on the kick";
    emit viewModel.streamingTextChanged();
    QMetaObject::invokeMethod(settle, "triggered");
    EXPECT_TRUE(
        harness.renderUntil([&] { return QQmlProperty::read(harness.root(), "bottomOnScreen").toBool(); }));
}

// A reply that ends its reveal while the window is held up past the quiet window of the scroll to
// the end, before a frame has laid out what the end changed (the revealed reply leaving the list's
// end, the stored one coming in with its plan): the scroll ends with the view at the end as drawn,
// the plan's answer row in view.
TEST_F(ChatViewsFixture, AReplyEndingWhileTheWindowIsHeldUpStillEndsAtTheEnd) {
    for (int i = 0; i < 30; ++i)
        viewModel.addMessage(i % 2 ? "assistant" : "user", QString("Message %1 of a short chat").arg(i));
    ASSERT_TRUE(
        harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}}, 600, 500))
        << harness.errors().toStdString();
    auto* list = item(harness, "transcriptList");
    ASSERT_NE(list, nullptr);
    auto pending = [&] { return QQmlProperty::read(harness.root(), "scrollPending").toBool(); };
    testing::SteppedAnimations clock;
    auto settle = [&] {
        return harness.renderUntil([&] {
            clock.step(50);
            return !pending();
        });
    };
    viewModel.advance(TranscriptFollowing::kSecondDisplayScroll);
    ASSERT_TRUE(settle());

    // The turn runs: the stored reply, with its plan, is hidden while its text is revealed.
    QString reply;
    for (int i = 0; i < 30; ++i)
        reply += QString("Paragraph %1 of the reply, a line or two long.\n\n").arg(i);
    reply += "The last words.";
    viewModel.isBusy = true;
    emit viewModel.isBusyChanged();
    viewModel.addMessage("assistant", reply, planMap("proposed", "planned"), true);
    viewModel.isStreaming = true;
    viewModel.streamingText = reply;
    emit viewModel.isStreamingChanged();
    emit viewModel.streamingTextChanged();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(standsAtTheEnd(list));

    // The reveal and the turn end; the scroll they ask for is made, and then the window is held up.
    viewModel.isStreaming = false;
    viewModel.streamingText.clear();
    emit viewModel.isStreamingChanged();
    emit viewModel.streamingTextChanged();
    viewModel.isBusy = false;
    emit viewModel.isBusyChanged();
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(pending());
    clock.stall(400);
    // (The quiet window ran out while no frame was drawn.)
    ASSERT_FALSE(harness.root()->findChild<QObject*>("scrollSettle")->property("running").toBool());

    ASSERT_TRUE(settle());
    EXPECT_TRUE(standsAtTheEnd(list));
    auto* yes = visibleItem(harness, "planYes");
    ASSERT_NE(yes, nullptr);
    EXPECT_LE(yes->mapToItem(list, QPointF(0, yes->height())).y(), list->height());
}

// A row replaced by another while a scroll to the end waits for its frame to settle: the scroll
// still ends, and the plan's answer row that then grows the last reply in place moves nothing.
TEST_F(ChatViewsFixture, ARowReplacedAsTheScrollSettlesLeavesLaterGrowthInPlaceWhereItIs) {
    auto* list = settledTranscriptOfThirtyOneRows(harness, viewModel);
    ASSERT_NE(list, nullptr) << harness.errors().toStdString();
    auto pending = [&] { return QQmlProperty::read(harness.root(), "scrollPending").toBool(); };
    ASSERT_FALSE(pending());
    testing::SteppedAnimations clock;
    // An item that takes no row asks for a scroll to the end.
    viewModel.addMessage("tool", "{}");
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(pending());
    for (int turns = 0; !QQmlProperty::read(harness.root(), "settleAtFrame").toBool() && turns < 200;
         ++turns) {
        harness.grab();
        clock.stall(20);
    }
    ASSERT_TRUE(QQmlProperty::read(harness.root(), "settleAtFrame").toBool());
    // The frame the settle waits for comes before the pass that counts the replaced row.
    viewModel.items.removeRow(viewModel.items.rowCount() - 1);
    viewModel.addMessage("tool", "{}");
    windowOf(harness)->grabWindow();
    QCoreApplication::sendPostedEvents();
    for (int i = 0; i < 10; ++i) {
        clock.step(50);
        harness.grab();
    }
    EXPECT_FALSE(pending());
    const double contentY = QQmlProperty::read(list, "contentY").toDouble();
    const double contentHeight = QQmlProperty::read(list, "contentHeight").toDouble();
    viewModel.isBusy = false;
    emit viewModel.isBusyChanged();
    for (int i = 0; i < 20; ++i) {
        clock.step(50);
        harness.grab();
    }
    auto* yes = item(harness, "planYes");
    ASSERT_TRUE(yes && yes->isVisible());
    EXPECT_GT(QQmlProperty::read(list, "contentHeight").toDouble(), contentHeight);
    EXPECT_EQ(QQmlProperty::read(list, "contentY").toDouble(), contentY);
}

TEST_F(ChatViewsFixture, LandedPlanStartsClosedAndItsHeaderOpensIt) {
    viewModel.addMessage("assistant", "Done. The low end is clearer now.", planMap("landed", "done"), false);
    ASSERT_TRUE(
        harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}}, 640, 420))
        << harness.errors().toStdString();
    EXPECT_EQ(QQmlProperty::read(item(harness, "planTag"), "text").toString(), "DONE");
    EXPECT_EQ(QQmlProperty::read(item(harness, "planCount"), "text").toString(), "3 moves");
    EXPECT_FALSE(QQmlProperty::read(item(harness, "planMoves"), "visible").toBool());
    harness.writeScreenshot("chat-plan-landed-closed");
    click(harness, item(harness, "planHeader"));
    EXPECT_TRUE(QQmlProperty::read(item(harness, "planMoves"), "visible").toBool());
    ASSERT_TRUE(harness.renderUntil([&] { return item(harness, "planMovesBox")->opacity() == 1.0; }));
    // A landed plan has no answer row.
    ASSERT_NE(item(harness, "planYes"), nullptr);
    EXPECT_FALSE(item(harness, "planYes")->isVisible());
    harness.writeScreenshot("chat-plan-landed-open");
}

// A plug-in name longer than the card's width wraps in the space beside its slot tag: the name and
// the tag are drawn inside the card, and every word of the name shows.
TEST_F(ChatViewsFixture, ALongPluginNameWrapsBesideItsSlotTagInsideTheCard) {
    const QString name = "Fabric Multiband Dynamics Processor with Sidechain Filter and Lookahead Limiter";
    QVariantMap plan = planMap("proposed", "planned");
    QVariantList moves;
    for (const QVariant& move : plan["moves"].toList()) {
        QVariantMap renamed = move.toMap();
        renamed["plugin"] = name;
        moves << renamed;
    }
    plan["moves"] = moves;
    ASSERT_TRUE(harness.load("TreatmentPlanCard", {{"plan", plan}}, 320, 600))
        << harness.errors().toStdString();
    auto* card = qobject_cast<QQuickItem*>(harness.root());
    harness.grab();
    QQuickItem* plugin = nullptr;
    QQuickItem* tag = nullptr;
    ASSERT_TRUE(harness.renderUntil([&] {
        plugin = findVisibleItem(card, "groupPlugin");
        tag = findVisibleItem(card, "groupSlot");
        return plugin && tag;
    }));
    ASSERT_EQ(plugin->property("text").toString(), name);
    ASSERT_LT(card->width(), plugin->implicitWidth());
    // The name as laid out: as wide as its widest line.
    const qreal laidOut = plugin->property("contentWidth").toReal();
    const QRectF drawnName = plugin->mapRectToItem(card, QRectF(0, 0, laidOut, plugin->height()));
    const QRectF drawnTag = tag->mapRectToItem(card, QRectF(0, 0, tag->width(), tag->height()));
    EXPECT_GE(drawnName.left(), 0);
    EXPECT_LE(drawnName.right(), card->width());
    EXPECT_LE(drawnTag.right(), card->width());
    // The laid-out text is no wider than the name's place, and the tag follows it at the heading's
    // spacing of 6.
    EXPECT_LE(laidOut, plugin->width() + 0.5);
    EXPECT_NEAR(drawnTag.left() - drawnName.right(), 6, 0.5);
    EXPECT_GT(plugin->property("lineCount").toInt(), 1);
    EXPECT_FALSE(plugin->property("truncated").toBool());
    // The group's first move comes below the whole heading.
    auto* change = findVisibleItem(card, "moveChange");
    ASSERT_NE(change, nullptr);
    EXPECT_GE(change->mapToItem(card, QPointF(0, 0)).y(), drawnName.bottom());
    onPaneBackground(harness);
    harness.writeScreenshot("chat-plan-long-plugin-name");
}

// The header's toggle opens and closes the move list within an ease-out animation of 0.15 s: the
// list grows and fades in along that curve, the header's gap below widens with it and the chevron
// turns from pointing right to pointing down, and closing runs the same way back before the list
// goes.
// A landed plan's header is a control of the transcript: Tab reaches it and shows the focus ring,
// and Space opens and closes the move list as a click does.
TEST_F(ChatViewsFixture, TabReachesALandedPlansHeaderAndSpaceOpensIt) {
    ASSERT_TRUE(harness.load("TreatmentPlanCard", {{"plan", planMap("landed", "done")}}, 640, 600))
        << harness.errors().toStdString();
    auto* card = qobject_cast<QQuickItem*>(harness.root());
    harness.grab();
    ASSERT_EQ(findVisibleItem(card, "moveChange"), nullptr);
    EXPECT_EQ(harness.tabThrough(2), QStringList({"planHeader", "planHeader"}));
    key(harness, Qt::Key_Space);
    ASSERT_TRUE(harness.renderUntil([&] { return findVisibleItem(card, "moveChange") != nullptr; }));
    harness.writeScreenshot("plan-card-keyboard");
    key(harness, Qt::Key_Space);
    EXPECT_TRUE(harness.renderUntil([&] { return findVisibleItem(card, "moveChange") == nullptr; }));
}

TEST_F(ChatViewsFixture, APlansMoveListOpensAndClosesAlongTheTogglesAnimation) {
    ASSERT_TRUE(harness.load("TreatmentPlanCard", {{"plan", planMap("landed", "done")}}, 640, 600))
        << harness.errors().toStdString();
    // The view holds the card at the window's size: its own height is the one it asks for.
    auto* card = qobject_cast<QQuickItem*>(harness.root());
    auto* header = item(harness, "planHeader");
    auto* chevron = item(harness, "planChevron");
    ASSERT_NE(header, nullptr);
    ASSERT_NE(chevron, nullptr);
    harness.grab();
    ASSERT_EQ(findVisibleItem(card, "moveChange"), nullptr);
    EXPECT_NEAR(testing::QuickRenderHarness::drawnAngle(*chevron), 0, 0.01);
    const qreal closedCard = card->implicitHeight();
    const qreal closedHeader = header->height();
    testing::SteppedAnimations clock;
    click(harness, header);
    // Sampled at a third, two thirds and the end of 0.15 s: the card's and the header's heights, the
    // opacity of a move's text and the chevron's angle.
    struct Sample {
        qreal card, header, opacity, angle;
    };
    std::vector<Sample> opening;
    for (int i = 0; i < 3; ++i) {
        clock.step(50);
        harness.grab();
        auto* move = findVisibleItem(card, "moveChange");
        ASSERT_NE(move, nullptr);
        qreal opacity = 1;
        for (QQuickItem* at = move; at != card; at = at->parentItem()) opacity *= at->opacity();
        opening.push_back({card->implicitHeight(), header->height(), opacity,
                           testing::QuickRenderHarness::drawnAngle(*chevron)});
    }
    const qreal full = opening.back().card - closedCard;
    ASSERT_GT(full, 30);
    const QEasingCurve curve(QEasingCurve::OutQuad);
    for (std::size_t i = 0; i < 3; ++i) {
        const qreal progress = curve.valueForProgress((i + 1) / 3.0);
        EXPECT_NEAR(opening[i].card, closedCard + full * progress, 0.5) << i;
        EXPECT_NEAR(opening[i].header, closedHeader + 8 * progress, 0.05) << i;
        EXPECT_NEAR(opening[i].opacity, progress, 0.01) << i;
        EXPECT_NEAR(opening[i].angle, 90 * progress, 0.01) << i;
    }
    click(harness, header);
    clock.step(75);
    harness.grab();
    EXPECT_NEAR(card->implicitHeight(), closedCard + full * (1 - curve.valueForProgress(0.5)), 0.5);
    EXPECT_NEAR(testing::QuickRenderHarness::drawnAngle(*chevron), 90 * (1 - curve.valueForProgress(0.5)),
                0.01);
    EXPECT_NE(findVisibleItem(card, "moveChange"), nullptr);
    clock.step(75);
    harness.grab();
    EXPECT_EQ(findVisibleItem(card, "moveChange"), nullptr);
    EXPECT_NEAR(card->implicitHeight(), closedCard, 0.5);
    EXPECT_NEAR(testing::QuickRenderHarness::drawnAngle(*chevron), 0, 0.01);
}

// A landed plan the user has not opened or closed follows its moves without an animation: a reload
// that leaves a move not done opens it, one with every move done closes it, and the chevron turns
// at once with what it shows.
TEST_F(ChatViewsFixture, APlanReloadedIntoAnotherDefaultOpensOrClosesAtOnce) {
    ASSERT_TRUE(harness.load("TreatmentPlanCard", {{"plan", planMap("landed", "done")}}, 640, 600))
        << harness.errors().toStdString();
    auto* card = qobject_cast<QQuickItem*>(harness.root());
    auto* chevron = item(harness, "planChevron");
    ASSERT_NE(chevron, nullptr);
    harness.grab();
    testing::SteppedAnimations clock;
    const struct {
        const char* status;
        bool open;
        qreal angle;
    } cases[] = {{"planned", true, 90}, {"done", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        card->setProperty("plan", planMap("landed", c.status));
        clock.step(0);
        harness.grab();
        EXPECT_EQ(findVisibleItem(card, "moveChange") != nullptr, c.open);
        EXPECT_NEAR(testing::QuickRenderHarness::drawnAngle(*chevron), c.angle, 0.01);
        clock.step(200);  // past any animation, so the next case starts from a still card
    }
}

// A plan's title wraps over as many lines as it needs: none is cut, and the header grows to hold it.
TEST_F(ChatViewsFixture, APlanTitleWrapsWholeOverAsManyLinesAsItNeeds) {
    QVariantMap plan = planMap("proposed", "planned");
    QString title;
    for (int i = 1; i <= 14; ++i)
        title += QString("Step %1 clears the low end of the bass and the kick. ").arg(i);
    title += "The end.";
    plan["title"] = title;
    viewModel.addMessage("assistant", "Here is the plan.", plan, true);
    ASSERT_TRUE(
        harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}}, 640, 900))
        << harness.errors().toStdString();
    harness.grab();
    auto* shown = item(harness, "planTitle");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(QQmlProperty::read(shown, "text").toString(), title);
    EXPECT_FALSE(QQmlProperty::read(shown, "truncated").toBool());
    EXPECT_GT(QQmlProperty::read(shown, "lineCount").toInt(), 6);
    EXPECT_GE(shown->height(), QQmlProperty::read(shown, "contentHeight").toDouble());
    // The header holds the whole title.
    auto* header = item(harness, "planHeader");
    ASSERT_NE(header, nullptr);
    EXPECT_GE(header->mapFromItem(shown, QPointF(0, shown->height())).y(), 0);
    EXPECT_LE(header->mapFromItem(shown, QPointF(0, shown->height())).y(), header->height());
}

// The texts of the made items of a name.
void collectTexts(QQuickItem* from, const QString& name, QStringList& out) {
    if (!from) return;
    if (from->objectName() == name) out << from->property("text").toString();
    for (auto* child : from->childItems()) collectTexts(child, name, out);
}

// Every move of a long plan has its row, whose items are made as it comes into view.
TEST_F(ChatViewsFixture, EveryMoveOfALongPlanHasARowMadeAsItComesIntoView) {
    QVariantList moves;
    for (int i = 1; i <= 150; ++i)
        moves << QVariantMap{{"plugin", "Channel EQ"},
                             {"slot", i},
                             {"change", QString("Move %1").arg(i)},
                             {"why", ""},
                             {"status", "planned"}};
    viewModel.addMessage("assistant", "Here is the plan.",
                         QVariantMap{{"title", "A long plan"}, {"state", "proposed"}, {"moves", moves}},
                         true);
    ASSERT_TRUE(
        harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}}, 640, 480))
        << harness.errors().toStdString();
    auto* list = item(harness, "transcriptList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(QQmlProperty::read(item(harness, "planCount"), "text").toString(), "150 moves");
    // Groups follow the view through a timer driven by the animation clock, and a made group changes
    // the heights the view positions by: scroll, then wait (bounded) until the rows have settled.
    auto madeAfterScrolling = [&](const char* where, const QString& wanted, const QString& gone) {
        QStringList made;
        QElapsedTimer waited;
        waited.start();
        do {
            QMetaObject::invokeMethod(list, where);
            harness.grab();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            made.clear();
            collectTexts(qobject_cast<QQuickItem*>(harness.root()), "moveChange", made);
        } while ((!made.contains(wanted) || made.contains(gone)) && waited.elapsed() < 10000);
        return made;
    };
    const QStringList atEnd = madeAfterScrolling("positionViewAtEnd", "Move 150", "Move 1");
    EXPECT_TRUE(atEnd.contains("Move 150"));
    EXPECT_FALSE(atEnd.contains("Move 1"));
    EXPECT_LT(atEnd.size(), 150);  // only those near the visible part
    harness.writeScreenshot("chat-plan-long-end");
    const QStringList atStart = madeAfterScrolling("positionViewAtBeginning", "Move 1", "Move 150");
    EXPECT_TRUE(atStart.contains("Move 1"));
    EXPECT_FALSE(atStart.contains("Move 150"));
}

TEST_F(ChatViewsFixture, ComposerTypesSendsStopsAndRefusesTooLongText) {
    ASSERT_TRUE(harness.load("MessageInputView", {{"pendingCaptureCount", 2}}, 560, 140))
        << harness.errors().toStdString();
    host.composer = harness.root();
    QObject::connect(harness.root(), SIGNAL(sendRequested()), &host, SLOT(onSend()));
    QObject::connect(harness.root(), SIGNAL(cancelTurnRequested()), &host, SLOT(onCancelTurn()));
    QObject::connect(harness.root(), SIGNAL(clearCapturesRequested()), &host, SLOT(onClear()));
    QObject::connect(harness.root(), SIGNAL(imageDropped(QVariant, QString)), &host,
                     SLOT(onImage(QVariant, QString)));
    auto* field = item(harness, "messageField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(QQmlProperty::read(field, "placeholderText").toString(),
              QString::fromUtf8("Ask about your mix\u2026"));
    EXPECT_FALSE(QQmlProperty::read(item(harness, "sendButton"), "enabled").toBool());  // blank
    harness.writeScreenshot("chat-composer-empty");

    field->forceActiveFocus();
    type(harness, "cut the mud");
    EXPECT_EQ(QQmlProperty::read(harness.root(), "messageText").toString(), "cut the mud");
    EXPECT_TRUE(QQmlProperty::read(item(harness, "sendButton"), "enabled").toBool());
    harness.writeScreenshot("chat-composer-typed");
    key(harness, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(host.sends, 1);
    EXPECT_EQ(QQmlProperty::read(harness.root(), "messageText").toString(), "");

    // The path of an image file pasted into the box attaches the image and leaves the text as it was.
    QTemporaryDir dir;
    const QString png = dir.filePath("mix shot.png");
    {
        QFile f(png);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x89PNG");
    }
    QQmlProperty::write(harness.root(), "messageText", "look at ");
    QQmlProperty::write(field, "text", "look at " + QUrl::fromLocalFile(png).toString(QUrl::FullyEncoded));
    // The file is read as the text changes: the image is attached and the path gone at once.
    ASSERT_EQ(host.images.size(), 1);
    EXPECT_EQ(host.images[0].first, QByteArray("\x89PNG"));
    EXPECT_EQ(host.images[0].second, "png");
    EXPECT_EQ(QQmlProperty::read(harness.root(), "messageText").toString(), "look at ");
    QQmlProperty::write(harness.root(), "messageText", "");

    // The chip is a hover button: its label follows the pointer, and one click removes the images.
    EXPECT_EQ(QQmlProperty::read(item(harness, "chipSymbol"), "symbol").toString(), "photo.fill");
    EXPECT_EQ(QQmlProperty::read(item(harness, "captureChip"), "helpText").toString(),
              "Remove attached images");
    hover(harness, item(harness, "captureChip"));
    EXPECT_EQ(QQmlProperty::read(item(harness, "chipSymbol"), "symbol").toString(), "xmark.circle.fill");
    click(harness, item(harness, "captureChip"));
    EXPECT_EQ(host.clears, 1);
    hover(harness, item(harness, "messageField"));
    EXPECT_EQ(QQmlProperty::read(item(harness, "chipSymbol"), "symbol").toString(), "photo.fill");
    QQmlProperty::write(harness.root(), "pendingCaptureCount", 1);
    EXPECT_EQ(QQmlProperty::read(item(harness, "captureChip"), "helpText").toString(),
              "Remove attached image");
    QQmlProperty::write(harness.root(), "pendingCaptureCount", 0);
    EXPECT_FALSE(item(harness, "captureChip")->isVisible());

    // The picker shows the stored mode.
    EXPECT_EQ(QQmlProperty::read(item(harness, "modeText"), "text").toString(), "Mixing");
    QQmlProperty::write(harness.root(), "chatMode", "read_only");
    EXPECT_EQ(QQmlProperty::read(item(harness, "modeText"), "text").toString(), "Listening");
    QQmlProperty::write(harness.root(), "chatMode", "full");

    // A running turn: the stop button asks once, then shows "Stopping…" until the turn ends.
    QQmlProperty::write(harness.root(), "isBusy", true);
    EXPECT_EQ(QQmlProperty::read(field, "placeholderText").toString(), QString::fromUtf8("Working\u2026"));
    click(harness, item(harness, "sendButton"));
    EXPECT_EQ(host.cancels, 1);
    EXPECT_TRUE(QQmlProperty::read(harness.root(), "stopRequested").toBool());
    EXPECT_EQ(QQmlProperty::read(field, "placeholderText").toString(), QString::fromUtf8("Stopping\u2026"));
    EXPECT_FALSE(QQmlProperty::read(item(harness, "sendButton"), "enabled").toBool());
    // The spinner that takes the symbol's place shows on the half-transparent circle once faded in.
    auto* stopping = item(harness, "stoppingSpinner");
    auto* stoppingMarks = QQmlProperty::read(stopping, "contentItem").value<QQuickItem*>();
    ASSERT_NE(stoppingMarks, nullptr);
    ASSERT_TRUE(harness.renderUntil([&] { return stoppingMarks->opacity() == 1.0; }));
    harness.writeScreenshot("chat-composer-stopping");
    EXPECT_GE(harness.pixelsItDraws(*stopping, 40), 4);
    click(harness, item(harness, "sendButton"));
    EXPECT_EQ(host.cancels, 1);
    QQmlProperty::write(harness.root(), "isBusy", false);
    EXPECT_FALSE(QQmlProperty::read(harness.root(), "stopRequested").toBool());

    // 12,000 characters may be sent; 12,001 may not, and Return does nothing then.
    QQmlProperty::write(harness.root(), "messageText", QString(12000, QLatin1Char('x')));
    EXPECT_FALSE(QQmlProperty::read(item(harness, "tooLongLine"), "visible").toBool());
    QQmlProperty::write(harness.root(), "messageText", QString(12001, QLatin1Char('x')));
    EXPECT_TRUE(QQmlProperty::read(item(harness, "tooLongLine"), "visible").toBool());
    EXPECT_FALSE(QQmlProperty::read(item(harness, "sendButton"), "enabled").toBool());
    field->forceActiveFocus();
    key(harness, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(host.sends, 1);
    harness.writeScreenshot("chat-composer-too-long");
}

// The send button keeps its help text while it is disabled: the pointer resting on it shows why it
// does not send (the message is over the limit) or that a stop is under way. A press on the disabled
// button puts the help away as on an enabled one, until the pointer has left it.
TEST_F(ChatViewsFixture, TheDisabledSendButtonStillShowsItsHelpTextUntilPressed) {
    ASSERT_TRUE(harness.load("MessageInputView", {}, 560, 140)) << harness.errors().toStdString();
    host.composer = harness.root();
    QObject::connect(harness.root(), SIGNAL(cancelTurnRequested()), &host, SLOT(onCancelTurn()));
    auto* send = item(harness, "sendButton");
    ASSERT_NE(send, nullptr);
    struct Case {
        const char* name;
        std::function<void()> disable;
        QString help;
    };
    const Case cases[] = {
        {"too long",
         [&] { QQmlProperty::write(harness.root(), "messageText", QString(12001, QLatin1Char('x'))); },
         QString()},
        {"stopping",
         [&] {
             QQmlProperty::write(harness.root(), "isBusy", true);
             click(harness, send);
         },
         QString::fromUtf8("Stopping\u2026")},
    };
    auto* tip = QQmlProperty(send, "ToolTip.toolTip", qmlContext(findItem(send, "hoverArea")))
                    .read()
                    .value<QObject*>();
    ASSERT_NE(tip, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.disable();
        ASSERT_FALSE(send->isEnabled());
        // The help the press put away is gone before the pointer comes back.
        ASSERT_TRUE(harness.renderUntil([&] { return !tip->property("visible").toBool(); }));
        hover(harness, item(harness, "messageField"));
        hover(harness, send);
        EXPECT_TRUE(harness.renderUntil([&] { return tip->property("opened").toBool(); }));
        EXPECT_EQ(tip->property("parent").value<QQuickItem*>(), send);
        // Over the limit, the help is the amber line's text.
        EXPECT_EQ(
            tip->property("text").toString(),
            c.help.isEmpty() ? QQmlProperty::read(item(harness, "tooLongLine"), "text").toString() : c.help);

        click(harness, send);
        ASSERT_FALSE(send->isEnabled());
        EXPECT_TRUE(harness.renderUntil([&] { return !tip->property("visible").toBool(); }));
        // The pointer rests on the button well past the help's delay: the help stays away.
        EXPECT_FALSE(harness.renderUntil([&] { return tip->property("visible").toBool(); }, 2000))
            << "the help came back under the pointer after the press";
        hover(harness, item(harness, "messageField"));
        hover(harness, send);
        EXPECT_TRUE(harness.renderUntil([&] { return tip->property("opened").toBool(); }))
            << "the help did not come back once the pointer had left";
        QQmlProperty::write(harness.root(), "messageText", "");
        QQmlProperty::write(harness.root(), "isBusy", false);
    }
}

TEST_F(ChatViewsFixture, AttachButtonOpensThePanelAndHandsOnOnlyAChosenImageFileWithinTheLimit) {
    ASSERT_NO_FATAL_FAILURE(loadComposerHandingImagesToTheHost());
    QObject* picker = harness.find("imagePicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_FALSE(QQmlProperty::read(picker, "visible").toBool());
    click(harness, item(harness, "attachButton"));
    // Qt's panel stands on the folder-list module; without it the button must not open (or crash).
    QQmlComponent probe(qmlEngine(harness.root()));
    probe.setData("import QtQml\nimport Qt.labs.folderlistmodel\nQtObject {}", QUrl());
    const bool panelAvailable = probe.isReady();
    EXPECT_EQ(QQmlProperty::read(harness.root(), "filePanelAvailable").toBool(), panelAvailable);
    EXPECT_EQ(QQmlProperty::read(picker, "visible").toBool(), panelAvailable);
    QMetaObject::invokeMethod(picker, "reject");  // Cancel hands nothing on

    QTemporaryDir dir;
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name);
    };
    const QString notes = write("notes.txt", "not an image");
    const QString huge = write("huge.png", "\x89PNG");
    ASSERT_TRUE(QFile::resize(huge, 33 * 1024 * 1024));  // sparse: over the limit, no disk used
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.png"));
    const QString photo = write("Snare Shot.JPG", "\xff\xd8\xff");
    // The panel's choice, as its OK button hands it over (Qt's own panel keeps the file chosen in
    // its list, which a test cannot set, so the test stands in for the OK).
    // Each is read as the panel closes: the image is handed on before anything else can happen.
    for (const QString& path : {notes, huge, dir.filePath("folder.png"), photo})
        QMetaObject::invokeMethod(harness.root(), "imageChosen", Q_ARG(QVariant, QUrl::fromLocalFile(path)));
    ASSERT_EQ(host.images.size(), 1);
    EXPECT_EQ(host.images[0].first, QByteArray("\xff\xd8\xff"));
    EXPECT_EQ(host.images[0].second, "jpg");
    // The file over the limit is refused with the reason; the others are dropped silently.
    ASSERT_EQ(host.refusals.size(), 1);
    EXPECT_TRUE(host.refusals[0].contains("32 MB")) << host.refusals[0].toStdString();
}

// A pasted or picked path is read from the file it names and nothing else: a path holding a NUL
// (raw or as "%00" in a file URL) names no file, so the file named by the part before it is never
// attached; a FIFO in the file's place is refused without waiting for a writer, even when it is put
// there while the file is being looked at; and a file that cannot be read into memory is ignored
// without a word.
TEST_F(ChatViewsFixture, APastedOrPickedPathAttachesOnlyTheRegularFileItNames) {
    ASSERT_NO_FATAL_FAILURE(loadComposerHandingImagesToTheHost());
    const auto paste = [&](const QString& inserted) { return pasteAfterLook(inserted); };
    const auto pick = [&](const QUrl& url) {
        QMetaObject::invokeMethod(harness.root(), "imageChosen", Q_ARG(QVariant, url));
    };
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name);
    };
    const QString secret = write("secret", "-----BEGIN PRIVATE KEY-----");
    const QString fileUrl = QUrl::fromLocalFile(dir.path()).toString(QUrl::FullyEncoded);

    // Paths that hold a NUL: the text stays as pasted and nothing is attached or refused.
    ASSERT_FALSE(secret.isEmpty());
    for (const QString& inserted : {fileUrl + "/secret%00.png", dir.filePath("secret") + QChar(0) + ".png"})
        EXPECT_TRUE(paste(inserted).contains("secret")) << "the path was taken out of the box";
    pick(QUrl(fileUrl + "/secret%00.png"));
    pick(QUrl(fileUrl + "/secret%00.jpg"));
    EXPECT_TRUE(host.images.isEmpty());
    EXPECT_TRUE(host.refusals.isEmpty());

    // A FIFO with no writer, pasted or picked, returns at once with nothing.
    const QString pipe = dir.filePath("pipe.png");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_EQ(paste(pipe), "look " + pipe);
    pick(QUrl::fromLocalFile(pipe));
    EXPECT_TRUE(host.images.isEmpty());

    // A picture whose name is swapped, as fast as the system allows, between a regular file and a
    // FIFO: every read ends, and only the picture's own bytes are ever attached.
    const QByteArray picture("\x89PNG swapped");
    const QString swapped = dir.filePath("swapped.png");
    write("swapped.png", picture);
    {
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            const QByteArray target = QFile::encodeName(swapped);
            const QByteArray file = QFile::encodeName(dir.filePath("file.tmp"));
            const QByteArray fifo = QFile::encodeName(dir.filePath("fifo.tmp"));
            while (!stop.load()) {
                ::unlink(fifo.constData());
                if (::mkfifo(fifo.constData(), 0600) != 0) continue;
                ::link(target.constData(), file.constData());  // keeps the regular file aside
                ::rename(fifo.constData(), target.constData());
                ::rename(file.constData(), target.constData());
            }
        });
        for (int i = 0; i < 400; ++i) {
            if (i % 2)
                paste(swapped);
            else
                pick(QUrl::fromLocalFile(swapped));
        }
        stop = true;
        swapper.join();
    }
    EXPECT_FALSE(host.images.isEmpty()) << "the picture was never read between the swaps";
    for (const auto& [data, extension] : host.images) {
        EXPECT_EQ(data, picture);
        EXPECT_EQ(extension, "png");
    }
    EXPECT_TRUE(host.refusals.isEmpty());
    host.images.clear();

    // Memory that runs out while the file is read: ignored, the text as pasted, nothing said.
    if (testing::canFailAllocations()) {
        const QString large = write("large.png", QByteArray(1024 * 1024, 'p'));
        testing::FailLargeAllocations failing(256 * 1024);
        EXPECT_EQ(paste(large), "look " + large);
        pick(QUrl::fromLocalFile(large));
    }
    EXPECT_TRUE(host.images.isEmpty());
    EXPECT_TRUE(host.refusals.isEmpty());
}

// The kernel's own files (under proc and sys) say they are regular files, yet hold the state of the
// system or of the application itself (its environment: addresses, tokens). Dropped, pasted or picked,
// directly or through a link named like a picture, none is taken and nothing is said; a pasted path
// stays in the box. An ordinary picture given the same three ways is taken each time.
TEST_F(ChatViewsFixture, TheKernelsOwnFilesAreNotTakenByAnyRoute) {
    ASSERT_NO_FATAL_FAILURE(loadComposerHandingImagesToTheHost());
    auto* composer = qobject_cast<QQuickItem*>(harness.root());
    ASSERT_TRUE(composer && composer->window());
    const auto paste = [&](const QString& inserted) { return pasteAfterLook(inserted); };
    const auto pick = [&](const QString& path) {
        QMetaObject::invokeMethod(harness.root(), "imageChosen", Q_ARG(QVariant, QUrl::fromLocalFile(path)));
    };
    // As the window hands on a drop of the file from a file manager.
    const auto drop = [&](const QString& path) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        EXPECT_TRUE(dropOnComposer(mime)) << "the drop of " << path.toStdString() << " was not taken in";
    };

    QTemporaryDir dir;
    QStringList kernelFiles{"/proc/self/environ", "/proc/self/cmdline", "/sys/devices/system/cpu/online"};
    // Control groups' files, of version 1 and 2, where they are mounted.
    for (const QString cgroup :
         {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "/sys/fs/cgroup/memory/cgroup.procs",
          "/sys/fs/cgroup/unified/cgroup.procs", "/sys/fs/cgroup/cgroup.procs"})
        if (QFileInfo(cgroup).isFile()) kernelFiles << cgroup;
    // A picture the application holds open after it was removed from its folder, reached through the
    // entries of its descriptor.
    const QString removed = dir.filePath("removed.png");
    {
        QFile f(removed);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x89PNG removed");
    }
    const int held = ::open(QFile::encodeName(removed).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const ScopeExit closingHeld([held] { ::close(held); });
    ASSERT_TRUE(QFile::remove(removed));
    kernelFiles << QStringLiteral("/proc/self/fd/%1").arg(held) << QStringLiteral("/dev/fd/%1").arg(held);
    int linkNumber = 0;
    for (const QString& kernelFile : kernelFiles) {
        SCOPED_TRACE(kernelFile.toStdString());
        ASSERT_TRUE(QFileInfo(kernelFile).isFile());
        const QString linked =
            dir.filePath(QStringLiteral("%1-%2.png").arg(++linkNumber).arg(QFileInfo(kernelFile).fileName()));
        ASSERT_TRUE(QFile::link(kernelFile, linked));
        EXPECT_EQ(paste(linked), "look " + linked);
        EXPECT_EQ(paste(QUrl::fromLocalFile(linked).toString()),
                  "look " + QUrl::fromLocalFile(linked).toString());
        pick(linked);
        drop(kernelFile);
        drop(linked);
        EXPECT_TRUE(host.images.isEmpty());
        EXPECT_TRUE(host.refusals.isEmpty());
        host.images.clear();
        // Nor is one said to be too large, whatever size it states (sysfs states a page).
        bool tooLarge = true;
        EXPECT_FALSE(ComposerFileReader::readRegularFile(linked, 1, &tooLarge).has_value());
        EXPECT_FALSE(tooLarge);
    }

    const QByteArray picture("\x89PNG kept");
    const QString shot = dir.filePath("shot.png");
    {
        QFile f(shot);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(picture);
    }
    EXPECT_EQ(paste(shot), "look ");
    pick(shot);
    drop(shot);
    ASSERT_EQ(host.images.size(), 3);
    for (const auto& [data, extension] : host.images) {
        EXPECT_EQ(data, picture);
        EXPECT_EQ(extension, "png");
    }
    EXPECT_TRUE(host.refusals.isEmpty());
}

// A drag's data as another application offers it: every read of the list of URLs asks the source for
// it again (counted), and a source that ends once the drop is made answers only the first ask.
class FetchCountingDrag : public QMimeData {
  public:
    explicit FetchCountingDrag(bool endsAfterFirstAsk) : endsAfterFirstAsk_(endsAfterFirstAsk) {}
    QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }
    bool hasFormat(const QString& type) const override { return type == QLatin1String("text/uri-list"); }
    int asks = 0;

  protected:
    QVariant retrieveData(const QString& type, QMetaType wanted) const override {
        if (type != QLatin1String("text/uri-list")) return {};
        ++const_cast<FetchCountingDrag*>(this)->asks;
        if (endsAfterFirstAsk_ && asks > 1) return {};
        return QMimeData::retrieveData(type, wanted);
    }

  private:
    bool endsAfterFirstAsk_;
};

// A drop of many files from another application asks it for their list once, and hands every file on,
// also when the source ends right after the drop; comments and blank lines of the list name nothing.
TEST_F(ChatViewsFixture, ADropOfManyFilesAsksForTheirListOnceAndHandsOnEveryFile) {
    ASSERT_NO_FATAL_FAILURE(loadComposerHandingImagesToTheHost());
    QTemporaryDir dir;
    constexpr int kFiles = 100;
    QList<QUrl> urls;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = dir.filePath(QStringLiteral("shot %1.png").arg(i));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\x89PNG ") + QByteArray::number(i));
        urls << QUrl::fromLocalFile(path);
    }
    for (const bool endsAfterFirstAsk : {false, true}) {
        SCOPED_TRACE(endsAfterFirstAsk ? "the source ends after the drop" : "the source stays");
        host.images.clear();
        FetchCountingDrag drag(endsAfterFirstAsk);
        drag.setUrls(urls);
        EXPECT_TRUE(dropOnComposer(drag));
        EXPECT_EQ(drag.asks, 1);
        ASSERT_EQ(host.images.size(), kFiles);
        QSet<QByteArray> handedOn;
        for (const auto& [data, extension] : host.images) {
            handedOn.insert(data);
            EXPECT_EQ(extension, "png");
        }
        EXPECT_EQ(handedOn.size(), kFiles);
    }
    const QByteArray list = "# from a file manager\r\n" + urls[0].toEncoded() + "\r\n\r\n  " +
                            urls[1].toEncoded() + "\n#" + urls[2].toEncoded() + "\r\n";
    EXPECT_EQ(ComposerFileReader::urisOf(list), (QList<QUrl>{urls[0], urls[1]}));
    EXPECT_TRUE(ComposerFileReader::urisOf("# nothing\r\n\r\n").isEmpty());
}

// The attach button's panel lists PNG and JPEG files together as it opens, whatever the letter case
// of their names, and nothing else.
TEST_F(ChatViewsFixture, TheAttachPanelListsPngAndJpegFilesTogetherInAnyLetterCase) {
    QTemporaryDir dir;
    for (const char* name :
         {"SHOT.PNG", "IMG.JPG", "take.jpeg", "mix.png", "Cover.Jpg", "notes.txt", "song.pdf"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(harness.load("MessageInputView", {}, 560, 480)) << harness.errors().toStdString();
    QObject* picker = harness.find("imagePicker");
    ASSERT_NE(picker, nullptr);
    picker->setProperty("currentFolder", QUrl::fromLocalFile(dir.path()));
    click(harness, item(harness, "attachButton"));
    ASSERT_TRUE(QQmlProperty::read(picker, "visible").toBool());
    // The panel is drawn over the window, outside the view's own items.
    QQuickItem* list = nullptr;
    QStringList listed;
    const bool settled = harness.renderUntil([&] {
        list = findItem(windowOf(harness)->contentItem(), "fileDialogListView");
        if (!list) return false;
        listed.clear();
        for (int i = 0; i < QQmlProperty::read(list, "count").toInt(); ++i)
            if (auto* row = findItem(list, QString("fileDialogDelegate%1").arg(i)))
                listed << QQmlProperty::read(row, "fileName").toString();
        return listed.size() == 5;
    });
    listed.sort(Qt::CaseInsensitive);
    EXPECT_TRUE(settled) << listed.join(", ").toStdString();
    EXPECT_EQ(listed, (QStringList{"Cover.Jpg", "IMG.JPG", "mix.png", "SHOT.PNG", "take.jpeg"}));
    harness.writeScreenshot("chat-composer-attach-panel");
    QMetaObject::invokeMethod(picker, "reject");
}

TEST_F(ChatViewsFixture, QuickRepliesSendTheChosenLabelOpenWebAddressesAndDismiss) {
    QVariantList options{
        QVariantMap{{"label", "Yes, cut the mud"}, {"detail", "Bass EQ at 250 Hz"}},
        QVariantMap{{"label", "Show me first"}, {"detail", ""}},
        QVariantMap{{"label", "Read the guide"}, {"detail", ""}, {"url", "https://velmora.app/guide"}},
        QVariantMap{{"label", "<b>Sneaky</b>"}, {"detail", ""}, {"url", "javascript:alert(1)"}},
        QVariantMap{{"label", "Fifth"}, {"detail", ""}},
        QVariantMap{{"label", "Sixth"}, {"detail", ""}}};
    ASSERT_TRUE(harness.load("QuickReplyRow", {{"options", options}}, 520, 260))
        << harness.errors().toStdString();
    QObject::connect(harness.root(), SIGNAL(tapped(QString)), &host, SLOT(onTapped(QString)));
    QObject::connect(harness.root(), SIGNAL(openAddressRequested(QString)), &host, SLOT(onOpen(QString)));
    QObject::connect(harness.root(), SIGNAL(dismissed()), &host, SLOT(onDismissed()));
    EXPECT_NE(item(harness, "option4"), nullptr);
    EXPECT_EQ(item(harness, "option5"), nullptr);
    onPaneBackground(harness);
    hover(harness, item(harness, "option2"));
    harness.writeScreenshot("chat-quick-replies");

    click(harness, item(harness, "option1"));
    click(harness, item(harness, "option3"));
    click(harness, item(harness, "option4"));
    key(harness, Qt::Key_2, Qt::ControlModifier, "2");
    key(harness, Qt::Key_5, Qt::ControlModifier, "5");
    EXPECT_EQ(host.tapped, QStringList({"Yes, cut the mud", "<b>Sneaky</b>", "Show me first"}));
    EXPECT_EQ(host.opened, QStringList({"https://velmora.app/guide"}));
    click(harness, item(harness, "dismissOptions"));
    EXPECT_EQ(host.dismissed, 1);

    QQmlProperty::write(harness.root(), "options", QVariantList());
    EXPECT_FALSE(QQmlProperty::read(harness.root(), "visible").toBool());
    EXPECT_EQ(QQmlProperty::read(harness.root(), "height").toDouble(), 0.0);
}

// A list that empties or is replaced leaves no row hovered, even though the rows under the pointer
// went without the pointer leaving them.
TEST_F(ChatViewsFixture, QuickRepliesForgetTheHoveredRowWhenTheirListGoesOrIsReplaced) {
    const QVariantList first{QVariantMap{{"label", "One"}, {"detail", ""}},
                             QVariantMap{{"label", "Two"}, {"detail", ""}},
                             QVariantMap{{"label", "Three"}, {"detail", ""}}};
    const QVariantList next{QVariantMap{{"label", "Uno"}, {"detail", ""}},
                            QVariantMap{{"label", "Due"}, {"detail", ""}},
                            QVariantMap{{"label", "Tre"}, {"detail", ""}}};
    for (const bool emptiedFirst : {false, true}) {
        SCOPED_TRACE(emptiedFirst ? "emptied, then a new list" : "replaced");
        ASSERT_TRUE(harness.load("QuickReplyRow", {{"options", first}}, 520, 400))
            << harness.errors().toStdString();
        // The card as tall as its rows, with the composer's place below it.
        auto* card = qobject_cast<QQuickItem*>(harness.root());
        harness.grab();
        card->setHeight(card->implicitHeight());
        ASSERT_LT(card->height(), 380);
        harness.grab();
        hover(harness, item(harness, "option3"));
        ASSERT_EQ(QQmlProperty::read(harness.root(), "hovered").toInt(), 2);
        if (emptiedFirst) QQmlProperty::write(harness.root(), "options", QVariantList());
        QQmlProperty::write(harness.root(), "options", next);
        harness.grab();
        // The pointer goes on to the composer, below the card.
        mouse(windowOf(harness), QEvent::MouseMove, QPointF(260, 395));
        harness.grab();
        EXPECT_EQ(QQmlProperty::read(harness.root(), "hovered").toInt(), -1);
        QStringList marks;
        collectTexts(qobject_cast<QQuickItem*>(harness.root()), "shortcutMark", marks);
        EXPECT_EQ(marks.size(), 3);
        EXPECT_EQ(visibleItem(harness, "shortcutMark"), nullptr);
    }
}

TEST_F(ChatViewsFixture, ThinkingIndicatorIsFiftyOneByTwentyFiveAndPulses) {
    ASSERT_TRUE(harness.load("ThinkingIndicatorView", {}, 51, 25)) << harness.errors().toStdString();
    EXPECT_EQ(QQmlProperty::read(harness.root(), "implicitWidth").toDouble(), 51.0);
    EXPECT_EQ(QQmlProperty::read(harness.root(), "implicitHeight").toDouble(), 25.0);
    EXPECT_TRUE(QQmlProperty::read(harness.root(), "animating").toBool());
    onPaneBackground(harness);
    harness.writeScreenshot("chat-thinking");
}

using ScriptedEngine = testing::ScriptedDictationEngine;

// The microphone's dictation on a simulated desktop that allows the microphone, spoken through a
// scripted engine (made when a dictation starts).
struct ScriptedDictation {
    ScriptedDictation() {
        authorization.setStatus(MediaAuthorizationKind::Microphone, MediaAuthorizationStatus::Authorized);
        vocabulary->waitUntilIdle();
    }
    sim::VirtualClock clock;
    sim::QueuedMainExecutor main{clock};
    sim::SimDesktop desktop{clock};
    sim::SimMediaAuthorization authorization;
    std::shared_ptr<SpeechVocabularyProvider> vocabulary = std::make_shared<SpeechVocabularyProvider>(
        [] { return std::vector<std::string>{}; }, [] { return std::vector<std::string>{}; });
    std::shared_ptr<ScriptedEngine> engine;
    DictationController controller{{main,
                                    desktop,
                                    authorization,
                                    true,
                                    [this](DictationController::EngineKind) {
                                        engine = std::make_shared<ScriptedEngine>();
                                        return engine;
                                    },
                                    {}},
                                   vocabulary};
    DictationButtonModel dictation{controller};
};

TEST_F(ChatViewsFixture, MicrophoneDictatesIntoTheBoxAndALateResultNeverRefillsItAfterSending) {
    ScriptedDictation spoken;
    auto& main = spoken.main;
    auto& engine = spoken.engine;
    auto& controller = spoken.controller;
    auto& dictation = spoken.dictation;

    ASSERT_TRUE(harness.load(
        "MessageInputView",
        {{"dictation", QVariant::fromValue<QObject*>(&dictation)}, {"messageText", "the bass"}}, 560, 140))
        << harness.errors().toStdString();
    host.composer = harness.root();
    QObject::connect(harness.root(), SIGNAL(sendRequested()), &host, SLOT(onSend()));
    click(harness, item(harness, "micButton"));
    main.drain();
    ASSERT_TRUE(engine);
    engine->captureStarted();
    QCoreApplication::processEvents();
    EXPECT_EQ(QQmlProperty::read(item(harness, "micSymbol"), "symbol").toString(), "mic.fill");
    EXPECT_EQ(QQmlProperty::read(item(harness, "messageField"), "placeholderText").toString(),
              QString::fromUtf8("Listening\u2026"));
    engine->transcript("make it");
    engine->transcript("make it louder");
    EXPECT_EQ(QQmlProperty::read(harness.root(), "messageText").toString(), "the bass make it louder");
    harness.writeScreenshot("chat-composer-dictating");

    item(harness, "messageField")->forceActiveFocus();
    key(harness, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(host.sends, 1);
    EXPECT_EQ(controller.status(), DictationController::Status::idle());
    engine->transcript("make it louder please");
    QCoreApplication::processEvents();
    EXPECT_EQ(QQmlProperty::read(harness.root(), "messageText").toString(), "");
}

// Words the box takes from elsewhere leave the caret where the user goes on typing: after an image
// path pasted with Ctrl+V is taken out again, at the place of the paste; after dictated words, at
// their end.
TEST_F(ChatViewsFixture, TypingGoesOnWhereThePasteOrTheDictationLeftTheBox) {
    ScriptedDictation spoken;
    auto& engine = spoken.engine;
    ASSERT_TRUE(harness.load("MessageInputView",
                             {{"dictation", QVariant::fromValue<QObject*>(&spoken.dictation)}}, 560, 140))
        << harness.errors().toStdString();
    QObject::connect(harness.root(), SIGNAL(imageDropped(QVariant, QString)), &host,
                     SLOT(onImage(QVariant, QString)));
    const auto text = [&] {
        return QQmlProperty::read(harness.root(), "messageText").toString().toStdString();
    };
    QTemporaryDir dir;
    const QString png = dir.filePath("mix.png");
    {
        QFile f(png);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x89PNG");
    }

    click(harness, item(harness, "messageField"));
    type(harness, "look  here");
    ASSERT_EQ(text(), "look  here");
    for (int i = 0; i < 5; ++i) key(harness, Qt::Key_Left);
    QGuiApplication::clipboard()->setText(png);
    key(harness, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(host.images.size(), 1);
    EXPECT_EQ(text(), "look  here");
    type(harness, "at");
    EXPECT_EQ(text(), "look at here");

    // The microphone leaves the keyboard in the box.
    key(harness, Qt::Key_End);
    for (int i = 0; i < 12; ++i) key(harness, Qt::Key_Backspace);
    ASSERT_EQ(text(), "");
    click(harness, item(harness, "micButton"));
    spoken.main.drain();
    ASSERT_TRUE(engine);
    engine->captureStarted();
    QCoreApplication::processEvents();
    engine->transcript("make it louder");
    QCoreApplication::processEvents();
    ASSERT_EQ(text(), "make it louder");
    type(harness, " now");
    EXPECT_EQ(text(), "make it louder now");
}

TEST_F(ChatViewsFixture, BubbleShowsTheCaptureNoteUnderAUserMessageAsPlainText) {
    ASSERT_TRUE(harness.load("MessageBubbleView",
                             {{"role", "user"},
                              {"text", "Hello\n\n---\n[INTERNAL — Velmora plugin stream] secret"},
                              {"captureNote", "<i>bars 5–8</i>"},
                              {"hasCaptureNote", true}},
                             520, 120))
        << harness.errors().toStdString();
    EXPECT_EQ(QQmlProperty::read(item(harness, "captureNoteText"), "text").toString(),
              QString::fromUtf8("Sent with your playback · <i>bars 5–8</i>"));
    EXPECT_EQ(QQmlProperty::read(item(harness, "captureNoteText"), "textFormat").toInt(), 0);  // PlainText
    // Only the user's own words are shown, not the analysis block attached to what they sent.
    auto* text = item(harness, "blockText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(QQmlProperty::read(text, "text").toString().contains("Hello"));
    EXPECT_FALSE(QQmlProperty::read(text, "text").toString().contains("secret"));
    onPaneBackground(harness);
    harness.writeScreenshot("chat-bubble-user");
}

// A reply's text can be selected with the mouse and copied, styled spans included.
TEST_F(ChatViewsFixture, AReplysTextCanBeSelectedAndCopied) {
    ASSERT_TRUE(harness.load("MessageBubbleView",
                             {{"role", "assistant"}, {"text", "Cut the **low mids** on the `Bass` a little"}},
                             720, 200))
        << harness.errors().toStdString();
    harness.grab();
    auto* text = item(harness, "blockText");
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->isVisible());
    auto* window = windowOf(harness);
    const QPointF from = text->mapToScene(QPointF(1, text->height() / 2));
    const QPointF to = text->mapToScene(QPointF(text->width() - 1, text->height() / 2));
    drag(window, from, to, 10);
    EXPECT_EQ(text->property("selectedText").toString(), "Cut the low mids on the Bass a little");
    QGuiApplication::clipboard()->clear();
    key(harness, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Cut the low mids on the Bass a little");
}

// A code block cut into rows is one box with rounded corners at its first row's top and its last
// row's bottom only; a numbered item in a user's bubble is white at 0.9, as list items are, while
// the user's paragraphs are white.
TEST(MessageBlockDrawingTest, CutCodeKeepsItsCornersAndListItemsTheirTone) {
    testing::QuickRenderHarness::ensureApplication();
    auto row = [](const char* type, bool continued, bool continues) {
        return QVariantMap{{"type", type},
                           {"text", "EQ: 300 Hz -3 dB Q 1.4\nHPF 35 Hz"},
                           {"richText", "1. Cut the lows"},
                           {"topPadding", 0.0},
                           {"continued", continued},
                           {"continues", continues},
                           {"lineBreakBefore", false}};
    };
    struct Case {
        bool continued;
        bool continues;
    };
    for (const auto c : {Case{false, false}, Case{false, true}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(std::to_string(c.continued) + std::to_string(c.continues));
        testing::QuickRenderHarness harness;
        ASSERT_TRUE(
            harness.load("MessageBlock", {{"block", row("code", c.continued, c.continues)}}, 300, 120))
            << harness.errors().toStdString();
        windowOf(harness)->setColor(Qt::black);
        const QImage image = harness.grab();
        auto* block = qobject_cast<QQuickItem*>(harness.root());
        const qreal scale = image.devicePixelRatio();
        const int middle = static_cast<int>(block->width() / 2 * scale);
        const int top = 0;
        const int bottom = static_cast<int>(block->implicitHeight() * scale) - 1;
        ASSERT_GT(bottom, 10);
        // A corner is rounded when its pixel is not the box's colour along the same edge.
        auto rounded = [&](int y) { return image.pixelColor(0, y) != image.pixelColor(middle, y); };
        EXPECT_EQ(rounded(top), !c.continued);
        EXPECT_EQ(rounded(bottom), !c.continues);
    }
    auto alphaOf = [](const char* type, bool isUser) {
        testing::QuickRenderHarness harness;
        EXPECT_TRUE(harness.load(
            "MessageBlock",
            {{"block",
              QVariantMap{
                  {"type", type}, {"text", ""}, {"richText", "1. Cut the lows"}, {"topPadding", 0.0}}},
             {"isUser", isUser}},
            300, 60))
            << harness.errors().toStdString();
        auto* text = findItem(qobject_cast<QQuickItem*>(harness.root()), "blockText");
        return text ? QQmlProperty::read(text, "color").value<QColor>().alphaF() : -1.0;
    };
    EXPECT_NEAR(alphaOf("numbered", true), 0.9, 0.01);
    EXPECT_NEAR(alphaOf("numbered", false), 0.9, 0.01);
    EXPECT_NEAR(alphaOf("paragraph", true), 1.0, 0.01);
    EXPECT_NEAR(alphaOf("paragraph", false), 0.9, 0.01);
}

// The block items of a bubble, in order, wherever they sit under its column of blocks.
void collectBlockItems(QQuickItem* under, std::vector<QQuickItem*>& out) {
    for (QQuickItem* child : under->childItems()) {
        if (child->property("block").isValid())
            out.push_back(child);
        else
            collectBlockItems(child, out);
    }
}

// Whether every bubble under `under` has made the groups of blocks near the visible part, and only
// those, as their places stand.
bool groupsFollowTheView(QObject* under) {
    const auto models = under->findChildren<BubbleBlocksModel*>();
    return !models.isEmpty() && std::all_of(models.cbegin(), models.cend(),
                                            [](const BubbleBlocksModel* m) { return m->followsView(); });
}

// Groups follow the view a turn after it moves, and what they make moves the groups after them
// once a frame lays them out: renders frames until two in a row find every group following the
// view (bounded), however many turns of the event loop that takes.
void waitForTheGroupsToFollowTheView(testing::QuickRenderHarness& harness) {
    int calm = 0;
    harness.renderUntil([&] {
        calm = groupsFollowTheView(harness.root()) ? calm + 1 : 0;
        return calm >= 2;
    });
}

// A paragraph too long for one row is cut into several; a drag from its first row into its second
// selects across both, and copying gives the paragraph as one text.
TEST_F(ChatViewsFixture, ADragAcrossTheRowsOfOneCutParagraphSelectsAndCopiesThemAsOneText) {
    QString paragraph;
    for (int i = 0; paragraph.size() < 3000; ++i) paragraph += QString("word%1 ").arg(i);
    paragraph = paragraph.trimmed();
    ASSERT_TRUE(harness.load("MessageBubbleView", {{"role", "assistant"}, {"text", paragraph}}, 720, 1400))
        << harness.errors().toStdString();
    auto* rows = harness.root()->findChild<QObject*>("blockRows");
    ASSERT_NE(rows, nullptr);
    for (int turn = 0; turn < 1000 && rows->property("filling").toBool(); ++turn)
        QCoreApplication::processEvents();
    waitForTheGroupsToFollowTheView(harness);
    std::vector<QQuickItem*> blocks;
    collectBlockItems(qobject_cast<QQuickItem*>(harness.root()), blocks);
    ASSERT_EQ(blocks.size(), 2u);
    QQuickItem* first = qvariant_cast<QQuickItem*>(blocks[0]->property("textItem"));
    QQuickItem* second = qvariant_cast<QQuickItem*>(blocks[1]->property("textItem"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    auto* window = windowOf(harness);
    const QPointF from = first->mapToScene(QPointF(1, 4));
    const QPointF to = second->mapToScene(QPointF(second->width() - 1, second->height() - 3));
    drag(window, from, to, 20);
    for (auto* text : {first, second}) {
        EXPECT_EQ(text->property("selectionStart").toInt(), 0);
        EXPECT_EQ(text->property("selectionEnd").toInt(), text->property("length").toInt());
    }
    QGuiApplication::clipboard()->clear();
    key(harness, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), paragraph);
    harness.writeScreenshot("chat-bubble-selection-across-rows");
}

// A reply that grows (as it does while it is revealed) keeps the items of its unchanged blocks: only
// the block that changed is laid out again, whatever the length of what came before it; a very
// long one is made in batches, and only the blocks near the visible part of the bubble get items.
TEST_F(ChatViewsFixture, AGrowingReplyKeepsTheItemsOfItsUnchangedBlocks) {
    QString reply;
    for (int i = 0; i < 200; ++i)
        reply += QStringLiteral("Paragraph %1 with **bold** and `code`.\n\n").arg(i);
    reply += QStringLiteral("The last one");
    ASSERT_TRUE(harness.load("MessageBubbleView", {{"role", "assistant"}, {"text", reply}}, 720, 400))
        << harness.errors().toStdString();
    auto blockItems = [&] {
        std::vector<QQuickItem*> out;
        if (auto* column = item(harness, "blocks")) collectBlockItems(column, out);
        return out;
    };
    auto* rows = qobject_cast<BubbleBlocksModel*>(harness.find("blockRows"));
    ASSERT_NE(rows, nullptr);
    auto filled = [&] {
        for (int turn = 0; turn < 1000 && rows->filling(); ++turn) QCoreApplication::processEvents();
        // The groups that come near the visible part make their items a moment later.
        waitForTheGroupsToFollowTheView(harness);
        return !rows->filling();
    };
    ASSERT_TRUE(filled());
    ASSERT_EQ(rows->rows().size(), 401);  // 201 paragraphs and the spacers between them
    const auto before = blockItems();
    // The top of the bubble is on screen, its end is not.
    ASSERT_FALSE(before.empty());
    EXPECT_LT(before.size(), 401u);
    EXPECT_EQ(before.front()->property("block").toMap(), rows->rows().front().toMap());
    std::vector<QPointer<QQuickItem>> watched(before.begin(), before.end());

    // The last paragraph grows, then a new one follows it.
    harness.root()->setProperty("text", reply + QStringLiteral(" grows"));
    QCoreApplication::processEvents();
    harness.root()->setProperty("text", reply + QStringLiteral(" grows\n\nA new one"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(filled());
    const auto after = blockItems();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        ASSERT_FALSE(watched[i].isNull()) << "block " << i << " was made again";
        EXPECT_EQ(after[i], before[i]) << "block " << i;
    }
    const QVariantList grown = rows->rows();
    ASSERT_EQ(grown.size(), 403);
    EXPECT_TRUE(grown[400].toMap().value("richText").toString().contains("The last one grows"));
    EXPECT_TRUE(grown[402].toMap().value("richText").toString().contains("A new one"));

    // A reply of many thousand blocks is not made in one go: the window draws and takes input
    // between batches, and the rest follows; items are made for the blocks in view, not for all.
    QString huge;
    for (int i = 0; i < 2000; ++i) huge += QStringLiteral("- item %1\n").arg(i);
    harness.root()->setProperty("text", QString());
    ASSERT_TRUE(filled());
    harness.root()->setProperty("text", huge);
    EXPECT_LE(blockItems().size(), static_cast<std::size_t>(BubbleBlocksModel::kRowsPerTurn));
    ASSERT_TRUE(filled());
    EXPECT_EQ(rows->rows().size(), 2000);
    EXPECT_LT(blockItems().size(), 200u);  // a tenth of them is more than the window shows

    // Moved so that its end is in view, the bubble makes the items there and lets the first go.
    auto* bubble = qobject_cast<QQuickItem*>(harness.root());
    QPointer<QQuickItem> first = blockItems().front();
    bubble->setY(400 - bubble->implicitHeight());
    // Groups follow the view through a timer on the animation clock: wait (bounded) for the last one.
    QElapsedTimer waited;
    waited.start();
    auto lastIsMade = [&] {
        const auto made = blockItems();
        return !made.empty() && made.back()->property("block").toMap() == rows->rows().back().toMap() &&
               (first.isNull() || std::find(made.begin(), made.end(), first.data()) == made.end());
    };
    while (!lastIsMade() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (int turn = 0; turn < 40; ++turn) QCoreApplication::processEvents();
    const auto atEnd = blockItems();
    ASSERT_FALSE(atEnd.empty());
    EXPECT_LT(atEnd.size(), 200u);
    EXPECT_EQ(atEnd.back()->property("block").toMap(), rows->rows().back().toMap());
    EXPECT_TRUE(first.isNull() || std::find(atEnd.begin(), atEnd.end(), first.data()) == atEnd.end());
}

// Before its blocks are made, a part of a long reply holds the place they take once made: the
// places of a reply of short sections of every kind of block, estimated while only its top is in
// view, are those the groups have once the bubble has been moved past each of them.
TEST_F(ChatViewsFixture, TheGroupsOfALongReplyHoldThePlacesTheirBlocksTakeWhenMade) {
    QString reply;
    for (int i = 1; i <= 100; ++i)
        reply += QStringLiteral(
                     "## Section %1\n- Cut 3 dB at 300 Hz\n- Raise the ratio\n1. Listen again\n"
                     "```\nEQ: 300 Hz -3 dB\nComp: 4:1\n```\nThe kick and the bass.\n\n")
                     .arg(i);
    ASSERT_TRUE(harness.load("MessageBubbleView", {{"role", "assistant"}, {"text", reply}}, 720, 400))
        << harness.errors().toStdString();
    auto* rows = qobject_cast<BubbleBlocksModel*>(harness.find("blockRows"));
    ASSERT_NE(rows, nullptr);
    for (int turn = 0; turn < 1000 && rows->filling(); ++turn) QCoreApplication::processEvents();
    waitForTheGroupsToFollowTheView(harness);
    ASSERT_FALSE(rows->filling());
    const int groups = static_cast<int>(rows->groupCount());
    ASSERT_GT(groups, 20);
    std::vector<qreal> estimated;
    for (int g = 1; g < groups; ++g) estimated.push_back(rows->groupTop(g, rows->placesRevision()));
    estimated.push_back(rows->columnHeight());

    // Moved up a window at a time, the bubble makes every group in turn.
    auto* bubble = qobject_cast<QQuickItem*>(harness.root());
    for (qreal y = 0; y > -bubble->implicitHeight(); y -= 300) {
        bubble->setY(y);
        waitForTheGroupsToFollowTheView(harness);
    }
    bubble->setY(400 - bubble->implicitHeight());
    waitForTheGroupsToFollowTheView(harness);
    for (int g = 1; g <= groups; ++g) {
        const qreal made = g < groups ? rows->groupTop(g, rows->placesRevision()) : rows->columnHeight();
        EXPECT_NEAR(estimated[static_cast<std::size_t>(g - 1)], made, made * 0.02) << "group " << g;
    }
}

// A long reply, of one paragraph or of many blocks, fills in over turns of the event loop, and no
// turn makes more than a bounded number of block items or lays out more than a bounded amount of
// text, whatever the length of the reply; in the end every block is shown, whole and in order.
TEST_F(ChatViewsFixture, ALongReplyFillsInWithBoundedWorkInEachTurn) {
    ASSERT_TRUE(harness.load("MessageBubbleView", {{"role", "assistant"}, {"text", QString()}}, 720, 400))
        << harness.errors().toStdString();
    QObject* rows = harness.find("blockRows");
    ASSERT_NE(rows, nullptr);
    auto blockItems = [&] {
        std::vector<QQuickItem*> out;
        if (auto* column = item(harness, "blocks")) collectBlockItems(column, out);
        return out;
    };
    auto characters = [](QQuickItem* block) {
        const QVariantMap map = block->property("block").toMap();
        return map.value("text").toString().size() + map.value("richText").toString().size();
    };
    QString paragraph;
    while (paragraph.size() < 1024 * 1024)
        paragraph +=
            QStringLiteral("The **kick** and the bass share `80 Hz`, so cut the bass there a little. ");
    QString blocks;
    while (blocks.size() < 300 * 1024)
        blocks += QStringLiteral(
            "## Low end\nThe **kick** and the bass share `80 Hz`.\n\n- Cut **3 dB** at 300 Hz\n"
            "1. Listen again\n\n```\nEQ: 300 Hz -3 dB Q 1.4\n```\n");
    for (const QString& reply : {paragraph, blocks}) {
        SCOPED_TRACE(reply.size());
        harness.root()->setProperty("text", QString());
        for (int turn = 0; turn < 100 && rows->property("filling").toBool(); ++turn)
            QCoreApplication::processEvents();
        ASSERT_TRUE(blockItems().empty());

        harness.root()->setProperty("text", reply);
        std::set<QQuickItem*> seen;
        // An item that goes leaves `seen`, so that a new one made at its address counts as made.
        QObject watcher;
        std::size_t everMade = 0;
        qsizetype mostItems = 0;
        qsizetype mostCharacters = 0;
        int turns = 0;
        for (bool last = false; !last && turns < 100'000; ++turns) {
            last = !rows->property("filling").toBool();
            qsizetype made = 0;
            qsizetype laidOut = 0;
            for (QQuickItem* block : blockItems()) {
                if (!seen.insert(block).second) continue;
                QObject::connect(block, &QObject::destroyed, &watcher, [&seen, block] { seen.erase(block); });
                ++made;
                ++everMade;
                laidOut += characters(block);
            }
            mostItems = std::max(mostItems, made);
            mostCharacters = std::max(mostCharacters, laidOut);
            if (!last) QCoreApplication::processEvents();
        }
        ASSERT_FALSE(rows->property("filling").toBool());
        EXPECT_GT(turns, 2);
        EXPECT_LE(mostItems, BubbleBlocksModel::kRowsPerTurn);
        EXPECT_LE(mostCharacters, BubbleBlocksModel::kCharactersPerTurn);
        // Items are made only for the blocks the view comes near: over the whole fill, a few groups'
        // worth, however many blocks go by.
        EXPECT_LE(everMade, static_cast<std::size_t>(6 * BubbleBlocksModel::kRowsPerGroup));

        // Every block is there, whole and in order (long ones cut as the bubble lays them out); the
        // items made (only some of them) show blocks of the reply in its order, starting with the
        // first, which is on screen.
        auto* model = qobject_cast<BubbleBlocksModel*>(rows);
        ASSERT_GT(model->textWidth(), 0);
        BlockLineBreaks breaks(model->layout());
        const QVariantList expected =
            ChatViewText::blockRows(reply, false, rows->property("codeColor").toString(), &breaks);
        ASSERT_EQ(qobject_cast<BubbleBlocksModel*>(rows)->rows(), expected);
        const auto shown = blockItems();
        ASSERT_FALSE(shown.empty());
        ASSERT_LT(shown.size(), static_cast<std::size_t>(expected.size()));
        EXPECT_EQ(shown.front()->property("block").toMap(), expected.front().toMap());
        qsizetype at = 0;
        for (QQuickItem* block : shown) {
            const QVariantMap map = block->property("block").toMap();
            while (at < expected.size() && expected[at].toMap() != map) ++at;
            ASSERT_LT(at, expected.size()) << "an item shows a block out of order";
            ++at;
        }
    }
}

constexpr auto kBubbleCodeColor = "#8fd0ff";

// Turns of the event loop until the bubble has read and shown everything.
bool settleBubble(BubbleBlocksModel& model) {
    for (int turn = 0; turn < 100'000 && model.filling(); ++turn) QCoreApplication::processEvents();
    return !model.filling();
}

// A reply with every kind of block and the line endings and edges that decide where blocks begin
// and end: carriage returns, tags, spacers, fences (one left open at the end), line breaks other
// than line feeds at the end, unmatched markers, a character of two halves, and blocks longer
// than one row, so that cuts fall inside rows of several pieces.
QString mixedReply() {
    QString long1;
    while (long1.size() < 5000)
        long1 += QStringLiteral("The **kick** and the `bass` share 80 Hz, so cut it. ");
    QString longCode;
    for (int i = 0; i < 180; ++i) longCode += QStringLiteral("EQ: band %1 at 300 Hz -3 dB Q 1.4\n").arg(i);
    // Long lines are read as they grow, with their tags, markers left open and numbers.
    QString tagged;
    while (tagged.size() < 4500)
        tagged += QStringLiteral("tag [Track: Bass] and [not a tag] [x: y and a*b `c` ** ");
    QString wide;
    while (wide.size() < 2500) wide += QStringLiteral("\u4f4e\u97f3\u3092**\u6e1b\u3089\u3059**\u3002 ");
    // A fence whose opening line is long, and a long line whose tag comes before three backticks
    // (not a fence: the tag is part of the line the fence is looked for in).
    QString fenceInfo = QStringLiteral("  ```swift");
    while (fenceInfo.size() < 4600)
        fenceInfo += QStringLiteral(" let gain = -3 // `trim` **x** [Track: Bass]");
    return QStringLiteral("\n\r\n## Low end \U0001F3B8\r\n") + long1 + QStringLiteral("\n[Tool: a]  > ") +
           tagged + QStringLiteral("  \n12. ") + long1 + QStringLiteral("\n") + wide + QStringLiteral("\n") +
           QStringLiteral(
               "\n\n\n[Track: Bass] - cut 3 dB\n* two ** stars\r1. Listen again\n12.\tBoost\n1.5 dB\n"
               "[Tool: x]\n\n> quoted `code` and **bold**\n   \n```swift\n  let x = 1\n\n```\n```\n```\n") +
           QStringLiteral("```\n") + longCode + QStringLiteral("```\n") + fenceInfo +
           QStringLiteral("\n  let y = 2\n```\n[Tool: a] ```") + long1 +
           QStringLiteral("\n# Big **x** `y`\n- ") + long1 +
           QStringLiteral("\n\x0c\n\u2028tail line e\u0301 \xe9t\xe9\n\n```\nopen fence\n  indented\n");
}

// Cut points a reveal makes: never between the two halves of one character.
std::vector<qsizetype> revealCuts(const QString& text, qsizetype stride, qsizetype from = 0) {
    std::vector<qsizetype> cuts;
    for (qsizetype at = from; at <= text.size(); at += stride) {
        qsizetype cut = at;
        if (cut > 0 && cut < text.size() && text[cut - 1].isHighSurrogate()) ++cut;
        cuts.push_back(cut);
    }
    cuts.push_back(text.size());
    return cuts;
}

// However the reply grows, its rows are those of a full parse of the text shown so far: the last
// unfinished line, an open code fence and the spacers included; with the bubble's layout given, its
// long blocks cut where their lines end, as a full parse at that layout cuts them.
TEST(BubbleBlocksModelTest, AGrowingReplyHasTheRowsOfAFullParseAtEveryCut) {
    testing::QuickRenderHarness::ensureApplication();
    const QString reply = mixedReply();
    BlockLineBreaks::Settings layout;
    layout.width = 430;
    layout.textFont.setPixelSize(14);
    layout.headingFont.setPixelSize(14);
    layout.headingFont.setWeight(QFont::DemiBold);
    layout.codeFont.setFamily(QStringLiteral("monospace"));
    layout.codeFont.setPixelSize(12);
    layout.bulletIndent = 13;
    BlockLineBreaks breaks(layout);
    // Every character of the first lines, then steps of several sizes over the whole reply; with the
    // layout, the steps that cross the long lines.
    const std::tuple<qsizetype, qsizetype, bool> runs[] = {
        {1, 0, false},   {1, 7400, false}, {1, 15000, false}, {7, 0, false}, {36, 0, false},
        {401, 0, false}, {1, 7400, true},  {36, 0, true},     {401, 0, true}};
    for (const auto& [stride, from, laidOut] : runs) {
        SCOPED_TRACE(stride);
        SCOPED_TRACE(from);
        SCOPED_TRACE(laidOut);
        BubbleBlocksModel model;
        model.setCodeColor(kBubbleCodeColor);
        if (laidOut) model.setLayout(layout);
        std::vector<qsizetype> cuts = revealCuts(reply, stride, from);
        if (stride == 1) cuts.resize(std::min<std::size_t>(cuts.size(), 1500));
        for (const qsizetype cut : cuts) {
            const QString shown = reply.left(cut);
            model.setText(shown);
            ASSERT_TRUE(settleBubble(model));
            const QVariantList expected =
                ChatViewText::blockRows(shown, false, kBubbleCodeColor, laidOut ? &breaks : nullptr);
            const QVariantList rows = model.rows();
            ASSERT_EQ(rows.size(), expected.size()) << "at " << cut;
            for (qsizetype i = 0; i < rows.size(); ++i)
                ASSERT_EQ(rows[i].toMap(), expected[i].toMap()) << "row " << i << " at " << cut;
            // What the view holds is what the model says.
            QVariantList held;
            for (qsizetype g = 0; g < model.groupCount(); ++g) {
                const BubbleBlockGroup* group = model.group(g);
                for (int r = 0; r < group->rowCount(); ++r)
                    held.push_back(group->data(group->index(r), Qt::UserRole + 1));
            }
            ASSERT_EQ(held, rows) << "at " << cut;
        }
    }
}

// Only the groups of rows whose places meet the part of the column in view are made: none when the
// view is wholly above or below the column, the first ones at its top, the last ones at its end.
TEST(BubbleBlocksModelTest, OnlyTheGroupsWhosePlacesMeetTheViewAreMade) {
    testing::QuickRenderHarness::ensureApplication();
    BubbleBlocksModel model;
    model.setColumnWidth(600);
    QString reply;
    for (int i = 0; i < 300; ++i) reply += QStringLiteral("Paragraph %1.\n\n").arg(i);
    model.setText(reply);
    ASSERT_TRUE(settleBubble(model));
    model.componentComplete();
    ASSERT_GT(model.groupCount(), 10);
    const qreal height = model.columnHeight();
    ASSERT_GT(height, 0);
    const int last = static_cast<int>(model.groupCount()) - 1;
    const auto madeGroups = [&] {
        std::vector<int> made;
        for (int row = 0; row < model.rowCount(); ++row)
            made.push_back(model.data(model.index(row), Qt::UserRole + 2).toInt());
        return made;
    };
    struct Case {
        qreal top, bottom;
        std::vector<int> made;
    };
    const Case cases[] = {
        {-500, -1, {}},
        {height + 1, height + 500, {}},
        {-500, 0, {0}},
        {0, 1, {0}},
        {height - 1, height + 500, {last}},
        {model.groupTop(5, 0) + 1, model.groupTop(7, 0) - 1, {5, 6}},
    };
    for (const Case& c : cases) {
        model.setViewTop(c.top);
        model.setViewBottom(c.bottom);
        // The groups follow the view a turn later.
        EXPECT_TRUE(testing::waitFor([&] { return model.followsView(); }));
        EXPECT_EQ(madeGroups(), c.made) << c.top << " to " << c.bottom;
    }
}

// A text that is replaced rather than extended, or a user's message (whose attached analysis is
// cut only once it is whole), is read anew.
TEST(BubbleBlocksModelTest, ATextReplacedOrAUsersMessageIsReadAnew) {
    testing::QuickRenderHarness::ensureApplication();
    BubbleBlocksModel model;
    model.setCodeColor(kBubbleCodeColor);
    const QString cases[] = {
        QStringLiteral("- one\n- two\n\nend"),
        QStringLiteral("- one\n- tw"),
        QStringLiteral("Something else\n```\ncode"),
        QStringLiteral(""),
        QStringLiteral("Again **bold**"),
    };
    for (const QString& text : cases) {
        model.setText(text);
        ASSERT_TRUE(settleBubble(model));
        EXPECT_EQ(model.rows(), ChatViewText::blockRows(text, false, kBubbleCodeColor)) << text.toStdString();
    }
    const QString user = QStringLiteral("Hello\n\n---\n[INTERNAL \u2014 Velmora plugin stream]\nsecret");
    model.setIsUser(true);
    for (const qsizetype cut : revealCuts(user, 5)) {
        model.setText(user.left(cut));
        ASSERT_TRUE(settleBubble(model));
        EXPECT_EQ(model.rows(), ChatViewText::blockRows(user.left(cut), true, kBubbleCodeColor)) << cut;
    }
    EXPECT_EQ(model.rows().size(), 1);
}

}  // namespace
}  // namespace velmora

#include "ChatViewsTest.moc"
