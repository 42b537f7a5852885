// The passive-capture chip offscreen: its live and finished texts, opening into rows with level
// sparklines, and removing the capture; screenshots in test-output/screens/.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantList>
#include <QVariantMap>
#include <cmath>
#include <vector>

#include "QuickRenderHarness.hpp"
#include "ui/PassiveCaptureChipText.hpp"

namespace velmora {

// What the chip binds to, shaped like the chat view model's capture side.
class CaptureViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant passiveCaptureLive MEMBER live NOTIFY changed)
    Q_PROPERTY(QVariant passiveCapture MEMBER segment NOTIFY changed)
    Q_PROPERTY(bool passiveCaptureExpanded MEMBER expanded NOTIFY changed)
    Q_PROPERTY(QVariantList passiveCaptureRows MEMBER rows NOTIFY changed)
    Q_PROPERTY(QString chatLanguage MEMBER chatLanguage CONSTANT)

  public:
    QVariant live = QVariant::fromValue(nullptr);
    QVariant segment = QVariant::fromValue(nullptr);
    bool expanded = false;
    QVariantList rows;
    QString chatLanguage = "en";
    int dismissed = 0;

    Q_INVOKABLE void dismissPassiveCapture() {
        ++dismissed;
        segment = QVariant::fromValue(nullptr);
        rows.clear();
        expanded = false;
        emit changed();
    }

  signals:
    void changed();
};

namespace {

void collect(QQuickItem* from, const QString& name, std::vector<QQuickItem*>& out) {
    if (!from) return;
    if (from->objectName() == name && from->isVisible()) out.push_back(from);
    for (auto* child : from->childItems()) collect(child, name, out);
}

std::vector<QQuickItem*> items(testing::QuickRenderHarness& harness, const QString& name) {
    std::vector<QQuickItem*> out;
    collect(qobject_cast<QQuickItem*>(harness.root()), name, out);
    return out;
}

QQuickItem* item(testing::QuickRenderHarness& harness, const QString& name) {
    auto found = items(harness, name);
    return found.empty() ? nullptr : found.front();
}

TEST(PassiveCaptureChipText, LiveAndFinishedTexts) {
    using T = PassiveCaptureChipText;
    const auto en = ChatLanguage::en;
    EXPECT_EQ(T::liveText(en, 12, std::nullopt), "Capturing\u2026");
    EXPECT_EQ(T::liveText(en, 12, 12), "Capturing \u00B7 bar 12");
    EXPECT_EQ(T::liveText(en, 12, 16), "Capturing \u00B7 bars 12\u201316");
    EXPECT_EQ(T::liveText(en, 16, 12), "Capturing \u00B7 bar 16");
    EXPECT_EQ(T::finishedTitle(en, 3, std::string("bars 12\u201316"), 9),
              "Captured 3 tracks \u00B7 bars 12\u201316");
    EXPECT_EQ(T::finishedTitle(en, 1, std::nullopt, 11.5), "Captured 1 track \u00B7 last 12s");
    EXPECT_EQ(T::finishedTitle(en, 2, std::nullopt, 11.4), "Captured 2 tracks \u00B7 last 11s");
}

QVariantList envelope(double phase) {
    QVariantList values;
    for (int i = 0; i < 48; ++i) values << 0.15 + 0.7 * std::fabs(std::sin(phase + i * 0.23));
    return values;
}

struct ChipFixture : ::testing::Test {
    CaptureViewModel viewModel;
    testing::QuickRenderHarness harness;

    void load() {
        ASSERT_TRUE(harness.load("PassiveCaptureChip",
                                 {{"viewModel", QVariant::fromValue<QObject*>(&viewModel)}}, 480, 160))
            << harness.errors().toStdString();
        qobject_cast<QQuickItem*>(harness.root())->window()->setColor(QColor(18, 18, 22));
    }
};

TEST_F(ChipFixture, LiveChipThenFinishedChipOpensToTrackRowsAndRemoves) {
    load();
    EXPECT_FALSE(qobject_cast<QQuickItem*>(harness.root())->isVisible());  // neither: no space taken

    viewModel.live = QVariantMap{{"startBar", 12}, {"currentBar", 16}};
    viewModel.segment = QVariantMap{{"tracks", QVariantList{}}, {"durationSeconds", 3.0}};
    emit viewModel.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(QQmlProperty::read(item(harness, "liveText"), "text").toString(),
              "Capturing \u00B7 bars 12\u201316");
    harness.writeScreenshot("passive-capture-live");

    // Only a bar the view model leaves out reads as unknown: a capture from bar 0 or from the bars
    // before it (a count-in) names them like any other bar.
    struct LiveCase {
        QVariantMap live;
        const char* text;
    };
    const std::vector<LiveCase> cases = {
        {{{"startBar", 12}}, "Capturing\u2026"},
        {{}, "Capturing\u2026"},
        {{{"startBar", 0}, {"currentBar", 4}}, "Capturing \u00B7 bars 0\u20134"},
        {{{"startBar", -2}, {"currentBar", 0}}, "Capturing \u00B7 bars -2\u20130"},
        {{{"startBar", 0}, {"currentBar", 0}}, "Capturing \u00B7 bar 0"},
        {{{"startBar", 3}, {"currentBar", -1}}, "Capturing \u00B7 bar 3"},
    };
    for (const auto& c : cases) {
        viewModel.live = c.live;
        emit viewModel.changed();
        QCoreApplication::processEvents();
        EXPECT_EQ(QQmlProperty::read(item(harness, "liveText"), "text").toString(), QString::fromUtf8(c.text))
            << "start " << c.live.value("startBar").toString().toStdString() << ", current "
            << c.live.value("currentBar").toString().toStdString();
    }

    // The demo song's companion instances, as the finished segment names them.
    viewModel.live = QVariant::fromValue(nullptr);
    viewModel.segment = QVariantMap{
        {"tracks",
         QVariantList{
             QVariantMap{{"instanceID", "demo-kick"}, {"name", "Kick"}, {"envelope", envelope(0)}},
             QVariantMap{{"instanceID", "demo-bass"}, {"name", "Bass"}, {"envelope", envelope(1)}},
             QVariantMap{{"instanceID", "demo-lead-vox"}, {"name", "Lead Vox"}, {"envelope", envelope(2)}}}},
        {"durationSeconds", 11.5}};
    emit viewModel.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(item(harness, "liveText"), nullptr);
    EXPECT_EQ(QQmlProperty::read(item(harness, "capturedTitle"), "text").toString(),
              "Captured 3 tracks \u00B7 last 12s");

    auto* header = item(harness, "captureHeader");
    testing::QuickRenderHarness::clickAt(header, QPointF(60, header->height() / 2));
    EXPECT_TRUE(viewModel.expanded);
    emit viewModel.changed();
    QCoreApplication::processEvents();
    // No rows from the view model: the segment's own tracks, none indented.
    ASSERT_EQ(items(harness, "captureRow").size(), 3u);
    EXPECT_EQ(items(harness, "sparkBar").size(), 3u * 48u);
    harness.writeScreenshot("passive-capture-finished");

    auto* remove = item(harness, "removeCapture");
    testing::QuickRenderHarness::click(remove);
    EXPECT_EQ(viewModel.dismissed, 1);
    EXPECT_FALSE(qobject_cast<QQuickItem*>(harness.root())->isVisible());
    EXPECT_DOUBLE_EQ(qobject_cast<QQuickItem*>(harness.root())->implicitHeight(), 0);
}

// The finished chip's header takes clicks over its whole padded rectangle, the gap before the
// remove button and the space around that button included; the button on top of it takes its own.
// The header is padded around that button as around its other items.
// The pointer on the button is still over the header, whose title stays lit, and the chip's help
// text belongs to the whole chip, its rows too.
TEST_F(ChipFixture, TheFinishedChipsHeaderTakesClicksOverItsWholePaddedRectangle) {
    load();
    viewModel.segment = QVariantMap{
        {"tracks",
         QVariantList{QVariantMap{{"instanceID", "demo-bass"}, {"name", "Bass"}, {"envelope", envelope(1)}}}},
        {"durationSeconds", 8.0}};
    emit viewModel.changed();
    QCoreApplication::processEvents();
    harness.grab();
    auto* chip = qobject_cast<QQuickItem*>(harness.root());
    auto* header = item(harness, "captureHeader");
    auto* remove = item(harness, "removeCapture");
    auto* title = item(harness, "capturedTitle");
    ASSERT_NE(header, nullptr);
    ASSERT_NE(remove, nullptr);
    const QRectF cross = chip->mapRectFromItem(remove, QRectF(0, 0, remove->width(), remove->height()));
    const QRectF bar = chip->mapRectFromItem(header, QRectF(0, 0, header->width(), header->height()));
    // The remove button is the header's tallest item: the header's paddings lie above and below it,
    // and the title is centred beside it.
    EXPECT_DOUBLE_EQ(cross.top() - bar.top(), 6);
    EXPECT_DOUBLE_EQ(bar.bottom() - cross.bottom(), 6);
    EXPECT_NEAR(chip->mapRectFromItem(title, QRectF(0, 0, title->width(), title->height())).center().y(),
                bar.center().y(), 0.5);
    // Around the remove button: the gap before it, the strip after it, above and below it, and the
    // header's padding at its leading edge.
    const QPointF around[] = {{cross.left() - 3, cross.center().y()},
                              {cross.right() + 4, cross.center().y()},
                              {cross.center().x(), bar.top() + 1},
                              {cross.center().x(), bar.bottom() - 1},
                              {2, bar.center().y()}};
    bool expanded = viewModel.expanded;
    for (const QPointF& at : around) {
        testing::QuickRenderHarness::clickAt(chip, at);
        EXPECT_NE(viewModel.expanded, expanded) << at.x() << ", " << at.y();
        expanded = viewModel.expanded;
        emit viewModel.changed();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(viewModel.dismissed, 0);

    harness.grab();  // lays the opened rows out before the pointer goes to them
    auto* finished = item(harness, "finishedChip");
    auto* rows = item(harness, "captureRows");
    ASSERT_NE(finished, nullptr);
    ASSERT_NE(rows, nullptr);  // opened by the odd number of clicks
    const QQmlProperty help(finished, QStringLiteral("ToolTip.visible"), qmlContext(finished));
    // The clicks put the chip's help away while the pointer stays on the chip: it leaves, then comes
    // back over the rows.
    testing::QuickRenderHarness::hoverAt(chip, QPointF(-10, -10));
    testing::QuickRenderHarness::hoverAt(rows, QPointF(rows->width() / 2, rows->height() / 2));
    harness.grab();
    // The shared help popup shows after its delay, as the chip's.
    EXPECT_TRUE(harness.renderUntil([&] { return help.read().toBool(); }));
    EXPECT_EQ(QQmlProperty(finished, QStringLiteral("ToolTip.text"), qmlContext(finished)).read().toString(),
              "From your last playback: these tracks can be analyzed without listening again");

    testing::QuickRenderHarness::hoverAt(remove, QPointF(remove->width() / 2, remove->height() / 2));
    harness.grab();
    EXPECT_NEAR(QQmlProperty::read(title, "color").value<QColor>().alphaF(), 0.9, 0.005);
    // The button's own help takes the popup's place there.
    const QQmlProperty removeHelp(remove, QStringLiteral("ToolTip.visible"), qmlContext(remove));
    EXPECT_TRUE(harness.renderUntil([&] { return removeHelp.read().toBool(); }));
    EXPECT_FALSE(help.read().toBool());
    testing::QuickRenderHarness::click(remove);
    EXPECT_EQ(viewModel.dismissed, 1);
}

}  // namespace
}  // namespace velmora

#include "PassiveCaptureChipTest.moc"
