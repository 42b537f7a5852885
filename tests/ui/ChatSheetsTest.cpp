// The report, feedback and song brief sheets offscreen: what they hand their host when the user
// sends, cancels or saves, and their screenshots in test-output/screens/.
// The chat fixture comes before Qt's headers: Qt's keyword macros would rewrite its names.
#include "chat/ChatTesting.hpp"
// clang-format off
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "QuickRenderHarness.hpp"
#include "ui/ComposerAttachments.hpp"
#include "ui/ProblemSheetText.hpp"
// clang-format on

namespace velmora {

// Hears what a sheet hands its host.
class SheetHost : public QObject {
    Q_OBJECT

  public:
    struct Sent {
        QString description;
        bool attach = false;
    };
    std::vector<Sent> sent;
    std::function<void(const QString&)> onSaved;

  public slots:
    void send(const QString& description, bool attach) { sent.push_back({description, attach}); }
    void saved(const QString& text) {
        if (onSaved) onSaved(text);
    }
};

namespace {

QQuickItem* find(QQuickItem* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    for (auto* child : from->childItems())
        if (auto* hit = find(child, name)) return hit;
    return nullptr;
}

QQuickItem* item(testing::QuickRenderHarness& harness, const QString& name) {
    return find(qobject_cast<QQuickItem*>(harness.root()), name);
}

void click(QQuickItem* target) {
    testing::QuickRenderHarness::click(target);
}

void key(testing::QuickRenderHarness& harness, int code) {
    auto* window = qobject_cast<QQuickItem*>(harness.root())->window();
    // Shortcuts answer in the focused window only; a window loaded after another must be made so.
    window->requestActivate();
    QCoreApplication::processEvents();
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
    QCoreApplication::processEvents();
}

void escape(testing::QuickRenderHarness& harness) {
    key(harness, Qt::Key_Escape);
}

bool presented(testing::QuickRenderHarness& harness) {
    return QQmlProperty::read(harness.root(), "isPresented").toBool();
}

TEST(ProblemSheetText, PreviewCutsAfter240CharactersOutsideTheBlanks) {
    const std::string exact(240, 'a');
    EXPECT_EQ(ProblemSheetText::previewText("\n\n  " + exact + "   \n"), exact);
    EXPECT_EQ(ProblemSheetText::previewText(exact + "b"), exact + "\u2026");
    // A character is what the user sees: a flag is one, never split.
    std::string flags;
    for (int i = 0; i < 241; ++i) flags += "\U0001F1EE\U0001F1F9";
    const auto preview = ProblemSheetText::previewText(flags);
    EXPECT_EQ(preview, flags.substr(0, 240 * 8) + "\u2026");
    EXPECT_EQ(ProblemSheetText::trimmed("  word \n"), "word");
}

struct SheetsFixture : ::testing::Test {
    SheetHost host;
    testing::QuickRenderHarness harness;

    void load(const QString& view, const QVariantMap& properties = {}) {
        ASSERT_TRUE(harness.load(view, properties, 440, 460)) << harness.errors().toStdString();
        QObject::connect(harness.root(), SIGNAL(send(QString, bool)), &host, SLOT(send(QString, bool)));
    }
};

TEST_F(SheetsFixture, ReportSendsTheTrimmedDescriptionAndTheAttachChoice) {
    load("ReportSheetView", {{"assistantSnippet",
                              "\n\nThe bass and the kick share 60–120 Hz, so the low end smears. "
                              "I cut 250 Hz on the bass by 3 dB.  \n"}});
    EXPECT_EQ(
        QQmlProperty::read(item(harness, "previewText"), "text").toString(),
        "The bass and the kick share 60–120 Hz, so the low end smears. I cut 250 Hz on the bass by 3 dB.");
    EXPECT_TRUE(QQmlProperty::read(item(harness, "attachCheckbox"), "checked").toBool());
    EXPECT_TRUE(item(harness, "descriptionField")->hasFocus());  // the field asks for the keys at once
    harness.writeScreenshot("report-sheet");

    // A description longer than the field scrolls; the wheel turned over it shows its scroll bar,
    // drawn 3:1 or more against the field behind it, also on a dark desktop whose palette would draw
    // a bar of the style's own in a dark grey.
    ASSERT_TRUE(harness.setSystemAppearance(true));
    QStringList lines;
    for (int i = 1; i <= 20; ++i) lines << QStringLiteral("Step %1 of what went wrong").arg(i);
    QQmlProperty::write(harness.root(), "description", lines.join('\n'));
    auto* field = item(harness, "descriptionField");
    QQuickItem* bar = nullptr;
    for (QQuickItem* at = field->parentItem(); at && !bar; at = at->parentItem())
        for (QQuickItem* child : at->childItems())
            if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Vertical)
                bar = child;
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(harness.renderUntil([&] { return bar->property("size").toReal() < 1.0; }));
    testing::QuickRenderHarness::wheelAt(field, QPointF(field->width() / 2, 20), -1);
    EXPECT_GE(harness.highestScrollBarContrast(bar, 3.0), 3.0);

    QQmlProperty::write(harness.root(), "description", "  wrong \n");
    click(item(harness, "attachCheckbox"));
    click(item(harness, "sendButton"));
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].description, "wrong");
    EXPECT_FALSE(host.sent[0].attach);
    // The sheet waits for its host's word: it closes only once the report was accepted.
    EXPECT_TRUE(presented(harness));
    QQmlProperty::write(harness.root(), "sendState", "sending");
    EXPECT_FALSE(item(harness, "sendButton")->isEnabled());
    QQmlProperty::write(harness.root(), "sendState", "sent");
    EXPECT_FALSE(presented(harness));

    // An empty report still goes out, with the checkbox as it was left; Return is the send button's
    // key once the field has let the focus go.
    load("ReportSheetView", {{"assistantSnippet", "Done."}});
    qobject_cast<QQuickItem*>(harness.root())->forceActiveFocus();
    key(harness, Qt::Key_Return);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[1].description, "");
    EXPECT_TRUE(host.sent[1].attach);
}

TEST_F(SheetsFixture, FeedbackNeverSendsABlankTextAndCancelSendsNothing) {
    load("FeedbackSheetView");
    EXPECT_EQ(item(harness, "snippetPreview")->isVisible(), false);
    QQmlProperty::write(harness.root(), "description", "  \n ");
    EXPECT_FALSE(item(harness, "sendButton")->isEnabled());
    click(item(harness, "sendButton"));
    qobject_cast<QQuickItem*>(harness.root())->forceActiveFocus();
    key(harness, Qt::Key_Return);
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(presented(harness));  // a disabled send button does not answer Return
    escape(harness);
    EXPECT_FALSE(presented(harness));
    EXPECT_TRUE(host.sent.empty());

    load("FeedbackSheetView");
    QQmlProperty::write(harness.root(), "description", "The meter is lovely");
    harness.writeScreenshot("feedback-sheet");
    click(item(harness, "cancelButton"));
    EXPECT_FALSE(presented(harness));
    EXPECT_TRUE(host.sent.empty());

    load("FeedbackSheetView");
    QQmlProperty::write(harness.root(), "description", "\nThe meter is lovely\n");
    ASSERT_TRUE(item(harness, "sendButton")->isEnabled());
    click(item(harness, "sendButton"));
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].description, "The meter is lovely");
    EXPECT_TRUE(host.sent[0].attach);
}

struct BriefFixture : testing::ChatFixture {
    ComposerAttachments attachments{{conversations, inspector, world.clock, [] { return true; }}};
    std::string thread = newThread();
};

TEST_F(SheetsFixture, SongBriefSavesThroughTheStoreExactlyAsTypedAndCancelKeepsIt) {
    BriefFixture f;
    std::vector<QString> handed;
    host.onSaved = [&](const QString& text) {
        handed.push_back(text);
        f.attachments.saveSongBrief(text.toStdString(), f.thread);
    };
    auto open = [&] {
        const auto stored = f.conversations.songBrief(f.thread).value_or("");
        ASSERT_TRUE(
            harness.load("SongBriefEditorSheet", {{"text", QString::fromStdString(stored)}}, 400, 300))
            << harness.errors().toStdString();
        QObject::connect(harness.root(), SIGNAL(saved(QString)), &host, SLOT(saved(QString)));
    };

    open();
    EXPECT_EQ(QQmlProperty::read(harness.root(), "text").toString(), "");
    QQmlProperty::write(harness.root(), "text", "\nWarm indie ballad, Marla Quinn references\n\n");
    harness.writeScreenshot("song-brief-editor");
    click(item(harness, "briefSave"));
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], "\nWarm indie ballad, Marla Quinn references\n\n");  // not trimmed by the sheet
    EXPECT_FALSE(presented(harness));
    EXPECT_EQ(f.conversations.songBrief(f.thread), "Warm indie ballad, Marla Quinn references");

    open();  // Cancel drops the edits
    EXPECT_EQ(QQmlProperty::read(harness.root(), "text").toString(),
              "Warm indie ballad, Marla Quinn references");
    QQmlProperty::write(harness.root(), "text", "Death metal");
    click(item(harness, "briefCancel"));
    EXPECT_FALSE(presented(harness));
    EXPECT_EQ(handed.size(), 1u);
    EXPECT_EQ(f.conversations.songBrief(f.thread), "Warm indie ballad, Marla Quinn references");

    open();  // an emptied editor clears the brief
    QQmlProperty::write(harness.root(), "text", "");
    click(item(harness, "briefSave"));
    EXPECT_FALSE(f.conversations.songBrief(f.thread).has_value());
}

}  // namespace
}  // namespace velmora

#include "ChatSheetsTest.moc"
