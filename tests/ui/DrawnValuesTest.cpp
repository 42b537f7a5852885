// Drawn values read where they are drawn: the spinners' marks on their surfaces, and colours,
// opacities, sizes and animations as the views receive and draw them.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QQmlProperty>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QuickRenderHarness.hpp"
#include "conversation/ConversationEntry.hpp"
#include "ui/DiagramPainter.hpp"
#include "ui/SongsSidebarModel.hpp"
#include "ui/TranscriptModel.hpp"

namespace velmora {
namespace {

QQuickItem* item(testing::QuickRenderHarness& harness, const QString& name) {
    return harness.findShown(name);
}

QQuickWindow* windowOf(testing::QuickRenderHarness& harness) {
    return qobject_cast<QQuickItem*>(harness.root())->window();
}

// Every busy spinner of the window draws light marks filling its box at its control size (small is
// 20 points, mini 12, each then scaled where its view wants it smaller), so it shows on its surface.
TEST(SpinnerDrawingTest, EverySpinnerShowsAtItsControlSize) {
    testing::QuickRenderHarness::ensureApplication();
    TranscriptModel transcript;
    QQmlPropertyMap chat;
    chat.insert("chatLanguage", "en");
    chat.insert("pluginInstallMessage", "");
    chat.insert("showPluginMissingBanner", true);
    chat.insert("logicRunning", true);
    chat.insert("pluginInstallInProgress", true);
    auto signIn = [](const char* mode) {
        auto map = std::make_shared<QQmlPropertyMap>();
        for (const auto& [key, value] :
             std::initializer_list<std::pair<const char*, QVariant>>{{"mode", mode},
                                                                     {"isLoading", true},
                                                                     {"canSubmit", false},
                                                                     {"agreed", true},
                                                                     {"email", "ana@example.com"},
                                                                     {"password", "secret"},
                                                                     {"passwordPlaceholder", "Password"},
                                                                     {"errorMessage", ""},
                                                                     {"submitLabel", "Sign in"},
                                                                     {"title", "Welcome"},
                                                                     {"subtitle", "Sign in"},
                                                                     {"resendEnabled", true},
                                                                     {"resendLabel", "Resend"}})
            map->insert(key, value);
        return map;
    };
    auto signingIn = signIn("sign_in");
    auto confirming = signIn("awaiting_confirmation");
    const QVariantMap runningCall{{"id", "c1"},
                                  {"toolName", "listen_to_playback"},
                                  {"displayName", "Listen"},
                                  {"status", "running"},
                                  {"arguments", "{}"}};
    struct Case {
        const char* spinner;
        const char* view;
        QVariantMap properties;
        std::function<void(QObject*)> prepare;
        qreal side;
        qreal scale;
    };
    const std::vector<Case> cases = {
        {"stoppingSpinner",
         "MessageInputView",
         {},
         [](QObject* root) {
             QQmlProperty::write(root, "isBusy", true);
             QQmlProperty::write(root, "stopRequested", true);
         },
         20,
         0.7},
        {"runningSpinner",
         "ToolCallGroupView",
         {{"toolCalls", QVariantList{runningCall}}, {"calls", QVariant::fromValue<QObject*>(&transcript)}},
         nullptr,
         12,
         0.7},
        {"addingSpinner",
         "PluginMissingBanner",
         {{"chat", QVariant::fromValue<QObject*>(&chat)}},
         nullptr,
         12,
         1.0},
        {"submitSpinner",
         "LoginView",
         {{"signIn", QVariant::fromValue<QObject*>(signingIn.get())}},
         nullptr,
         20,
         1.0},
        {"confirmationSpinner",
         "LoginView",
         {{"signIn", QVariant::fromValue<QObject*>(confirming.get())}},
         nullptr,
         20,
         1.0},
    };
    // In the system's light and dark appearance alike: the marks' colour is the spinner's own.
    for (const bool dark : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.spinner) +
                         (dark ? " in the dark appearance" : " in the light appearance"));
            testing::QuickRenderHarness harness;
            ASSERT_TRUE(harness.load(c.view, c.properties, 640, 560)) << harness.errors().toStdString();
            ASSERT_TRUE(harness.setSystemAppearance(dark));
            windowOf(harness)->setColor(QColor(18, 18, 22));  // the window's background
            if (c.prepare) c.prepare(harness.root());
            QQuickItem* spinner = nullptr;
            ASSERT_TRUE(harness.renderUntil([&] { return (spinner = item(harness, c.spinner)) != nullptr; }));
            auto* marks = QQmlProperty::read(spinner, "contentItem").value<QQuickItem*>();
            ASSERT_NE(marks, nullptr);
            ASSERT_TRUE(harness.renderUntil([&] { return marks->opacity() == 1.0; }));
            harness.writeScreenshot(QStringLiteral("spinner-%1-%2").arg(c.spinner, dark ? "dark" : "light"));
            EXPECT_DOUBLE_EQ(spinner->width(), c.side);
            EXPECT_DOUBLE_EQ(spinner->height(), c.side);
            EXPECT_DOUBLE_EQ(spinner->scale(), c.scale);
            EXPECT_DOUBLE_EQ(marks->width(), c.side);
            // Light marks stand out from the surface by 60 of lightness, less where the spinner's
            // host is drawn at an opacity (the sign-in button while it waits).
            qreal drawnAt = 1;
            for (QQuickItem* at = spinner->parentItem(); at; at = at->parentItem()) drawnAt *= at->opacity();
            EXPECT_GE(harness.pixelsItDraws(*spinner, static_cast<int>(60 * drawnAt)), 8);
        }
}

// The opacity an item is drawn at: its colour's own times its own and every parent's opacity.
qreal drawnAlpha(QQuickItem* item) {
    qreal alpha = QQmlProperty::read(item, "color").value<QColor>().alphaF();
    for (QQuickItem* at = item; at; at = at->parentItem()) alpha *= at->opacity();
    return alpha;
}

// Colours and opacities a C++ model hands to a view, read where the view draws them: a stereo row
// without a phase reading is white at 60 %, so its band is drawn at 35 % of that and its edges at 70 %.
TEST(DrawnValuesTest, ColoursFromTheModelAreDrawnAsTheyAreGiven) {
    testing::QuickRenderHarness::ensureApplication();
    struct Case {
        const char* toolName;
        const char* resultJSON;
        const char* drawn;
        qreal alpha;
    };
    const char* noPhase =
        R"({"diagramType":"stereo_field","tracks":[{"trackName":"Pad","stereoWidth":0.6}]})";
    const Case cases[] = {
        {"show_visual", noPhase, "widthBand", 0.6 * 0.35},
        {"show_visual", noPhase, "widthEdge", 0.6 * 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drawn);
        testing::QuickRenderHarness harness;
        ASSERT_TRUE(harness.load("ToolResultVisualView",
                                 {{"toolName", c.toolName}, {"resultJSON", QString::fromUtf8(c.resultJSON)}},
                                 560, 200))
            << harness.errors().toStdString();
        harness.grab();
        auto* drawn = item(harness, c.drawn);
        ASSERT_NE(drawn, nullptr);
        EXPECT_NEAR(drawnAlpha(drawn), c.alpha, 0.005);
    }
}

// Items of a stack that gives no alignment sit on one centre line; a stack aligned on the first
// text baseline puts its items' first baselines on one line, however many lines the text takes.
TEST(DrawnValuesTest, StacksAlignTheirItemsAsTheyAreLaidOut) {
    testing::QuickRenderHarness::ensureApplication();
    TranscriptModel ledger;
    auto entry = [](ConversationRole role, std::string content) {
        ConversationEntry e;
        e.role = role;
        e.content = std::move(content);
        e.timestamp = "2026-03-01T15:41:09.250Z";
        return e;
    };
    auto change = entry(ConversationRole::toolCall, "");
    change.toolName = "set_track_volume";
    change.userEntryIndex = 0;
    change.succeeded = true;
    change.summary = "Kick volume to -4.5 dB";
    ledger.applyEntries(
        {entry(ConversationRole::user,
               "Can you clean up the low end of the bass and the kick so that they stop "
               "fighting each other in the chorus, and then make the lead vocal sit forward?"),
         change});
    const QVariantMap movePlan{{"title", "Clear the low end"},
                               {"state", "proposed"},
                               {"moves", QVariantList{QVariantMap{{"plugin", "Channel EQ"},
                                                                  {"slot", 1},
                                                                  {"change", "Bass: high-pass at 35 Hz"},
                                                                  {"why", ""},
                                                                  {"status", "planned"}}}}};
    QVariantMap landedPlan = movePlan;
    landedPlan["state"] = "landed";
    QVariantMap landedMove = movePlan["moves"].toList().front().toMap();
    landedMove["status"] = "done";
    landedPlan["moves"] = QVariantList{landedMove};
    enum class Line { centre, firstBaseline };
    struct Case {
        const char* view;
        QVariantMap properties;
        int width;
        const char* first;
        const char* second;
        Line line;
    };
    const std::vector<Case> cases = {
        {"ToolResultVisualView",
         {{"toolName", "show_visual"},
          {"resultJSON",
           R"({"diagramType":"stereo_field","tracks":[{"trackName":"Pad","stereoWidth":0.6}]})"}},
         560,
         "widthPercent",
         "widthWord",
         Line::centre},
        {"MessageBubbleView",
         {{"role", "assistant"}, {"text", "Done."}, {"canReport", true}},
         560,
         "reportSymbol",
         "reportLabel",
         Line::centre},
        {"MessageBubbleView",
         {{"role", "user"},
          {"text", "How is it?"},
          {"hasCaptureNote", true},
          {"captureNote", "bars 5\u20138"}},
         560,
         "captureNoteSymbol",
         "captureNoteText",
         Line::centre},
        {"TreatmentPlanCard", {{"plan", landedPlan}}, 560, "planCount", "planChevron", Line::centre},
        {"TreatmentPlanCard", {{"plan", movePlan}}, 560, "groupPlugin", "groupSlot", Line::centre},
        {"ChangeLedgerSheet",
         {{"transcript", QVariant::fromValue<QObject*>(&ledger)}},
         420,
         "ledgerYou",
         "ledgerHeading",
         Line::centre},
        {"QuickReplyRow",
         {{"options", QVariantList{QVariantMap{{"label", "Yes"}, {"detail", ""}}}}},
         84,
         "yourCall",
         "dismissSymbol",
         Line::firstBaseline},
    };
    auto lineOf = [](QQuickItem* at, Line line) {
        return at->mapToScene(QPointF(0, line == Line::centre ? at->height() / 2 : at->baselineOffset())).y();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " and " + c.second);
        testing::QuickRenderHarness harness;
        ASSERT_TRUE(harness.load(c.view, c.properties, c.width, 520)) << harness.errors().toStdString();
        harness.grab();
        auto* first = item(harness, c.first);
        auto* second = item(harness, c.second);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NEAR(lineOf(first, c.line), lineOf(second, c.line), 0.5);
    }
}

// A quick reply's row is padded 2 points on either side, and that padding takes clicks and hover
// like the rest of the row.
TEST(DrawnValuesTest, AQuickReplysPaddingTakesClicksAndHover) {
    testing::QuickRenderHarness::ensureApplication();
    testing::QuickRenderHarness harness;
    const QVariantList options{QVariantMap{{"label", "Yes, cut the mud"}, {"detail", ""}},
                               QVariantMap{{"label", "Not now"}, {"detail", ""}}};
    ASSERT_TRUE(harness.load("QuickReplyRow", {{"options", options}}, 520, 200))
        << harness.errors().toStdString();
    harness.grab();
    QSignalSpy tapped(harness.root(), SIGNAL(tapped(QString)));
    auto* first = item(harness, "option1");
    auto* second = item(harness, "option2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const qreal y = first->height() / 2;
    for (const qreal x : {-1.0, first->width() + 1}) {
        testing::QuickRenderHarness::hoverAt(first, QPointF(x, y));
        harness.grab();
        EXPECT_NEAR(QQmlProperty::read(first, "color").value<QColor>().alphaF(), 0.07, 0.005) << x;
        testing::QuickRenderHarness::hoverAt(second, QPointF(second->width() / 2, second->height() / 2));
        harness.grab();
        EXPECT_EQ(QQmlProperty::read(first, "color").value<QColor>().alpha(), 0) << x;
        testing::QuickRenderHarness::clickAt(first, QPointF(x, y));
    }
    ASSERT_EQ(tapped.size(), 2);
    EXPECT_EQ(tapped[0][0].toString(), "Yes, cut the mud");
}

// The send button is clipped to a circle that is its hit area: the corners of its box outside the
// circle take no click.
TEST(DrawnValuesTest, TheSendButtonTakesClicksInsideItsCircleOnly) {
    testing::QuickRenderHarness::ensureApplication();
    testing::QuickRenderHarness harness;
    ASSERT_TRUE(harness.load("MessageInputView", {{"messageText", "cut the mud"}}, 560, 140))
        << harness.errors().toStdString();
    harness.grab();
    QSignalSpy sends(harness.root(), SIGNAL(sendRequested()));
    auto* button = item(harness, "sendButton");
    ASSERT_NE(button, nullptr);
    const qreal side = button->width();
    ASSERT_DOUBLE_EQ(side, 28);
    struct Case {
        QPointF at;
        bool sends;
    };
    const Case cases[] = {
        {{1, 1}, false}, {{side - 1, side - 1}, false}, {{side / 2, 1}, true}, {{side / 2, side / 2}, true}};
    int expected = 0;
    for (const Case& c : cases) {
        testing::QuickRenderHarness::clickAt(button, c.at);
        expected += c.sends;
        EXPECT_EQ(sends.size(), expected) << c.at.x() << ", " << c.at.y();
    }
}

// The send circle is drawn at full strength whenever no stop is under way, also while the button is
// disabled for a blank or over-long text; only a stop asked for and not yet done halves it.
TEST(DrawnValuesTest, TheSendCircleIsHalvedOnlyWhileAStopIsUnderWay) {
    testing::QuickRenderHarness::ensureApplication();
    testing::QuickRenderHarness harness;
    ASSERT_TRUE(harness.load("MessageInputView", {}, 560, 320)) << harness.errors().toStdString();
    auto* button = item(harness, "sendButton");
    ASSERT_NE(button, nullptr);
    const QColor primary(80, 110, 240);
    // The circle near its top, clear of the symbol and the spinner; the composer's ground beside it.
    auto drawnAt = [&](QPointF local) {
        const QImage frame = harness.grab();
        return frame.pixelColor((button->mapToScene(local) * frame.devicePixelRatio()).toPoint());
    };
    struct Case {
        const char* name;
        QString text;
        bool stopping;
        bool enabled;
        double strength;
    };
    const Case cases[] = {
        {"empty", "", false, false, 1.0},
        {"blank", "   ", false, false, 1.0},
        {"over the limit", QString(12001, QLatin1Char('x')), false, false, 1.0},
        {"ready to send", "cut the mud", false, true, 1.0},
        {"stopping", "", true, false, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QQmlProperty::write(harness.root(), "isBusy", c.stopping);
        QQmlProperty::write(harness.root(), "messageText", c.text);
        // The turn's cancel notification, as the host relays it after the stop button's click.
        if (c.stopping) QMetaObject::invokeMethod(harness.root(), "turnCancelNotified");
        EXPECT_EQ(button->isEnabled(), c.enabled);
        const QColor ground = drawnAt(QPointF(-4, button->height() / 2));
        const QColor circle = drawnAt(QPointF(button->width() / 2, 3));
        auto expected = [&](double p, double g) { return c.strength * p + (1 - c.strength) * g; };
        EXPECT_NEAR(circle.red(), expected(primary.red(), ground.red()), 2) << circle.name().toStdString();
        EXPECT_NEAR(circle.green(), expected(primary.green(), ground.green()), 2);
        EXPECT_NEAR(circle.blue(), expected(primary.blue(), ground.blue()), 2);
    }
}

// The capture chip is clipped to a capsule that is its hit area: the pointer in a corner of its box,
// outside the capsule, neither hovers it nor removes the images.
TEST(DrawnValuesTest, TheCaptureChipTakesClicksAndHoverInsideItsCapsuleOnly) {
    testing::QuickRenderHarness::ensureApplication();
    testing::QuickRenderHarness harness;
    ASSERT_TRUE(harness.load("MessageInputView", {{"pendingCaptureCount", 2}}, 560, 140))
        << harness.errors().toStdString();
    harness.grab();
    QSignalSpy removals(harness.root(), SIGNAL(clearCapturesRequested()));
    auto* chip = item(harness, "captureChip");
    auto* symbol = item(harness, "chipSymbol");
    ASSERT_NE(chip, nullptr);
    ASSERT_NE(symbol, nullptr);
    const qreal w = chip->width();
    const qreal h = chip->height();
    ASSERT_GT(w, h);
    struct Case {
        QPointF at;
        bool inside;
    };
    const Case cases[] = {{{0.5, 0.5}, false},    {{w - 0.5, h - 0.5}, false}, {{w - 1, 1}, false},
                          {{h / 2, h / 2}, true}, {{w / 2, 0.5}, true},        {{w / 2, h / 2}, true}};
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x()) + ", " + std::to_string(c.at.y()));
        testing::QuickRenderHarness::hoverAt(chip, c.at);
        harness.grab();
        EXPECT_EQ(QQmlProperty::read(symbol, "symbol").toString(),
                  c.inside ? "xmark.circle.fill" : "photo.fill");
        testing::QuickRenderHarness::clickAt(chip, c.at);
        expected += c.inside;
        EXPECT_EQ(removals.size(), expected);
        testing::QuickRenderHarness::hoverAt(chip, QPointF(-20, h / 2));
    }
}

// The system font is one family wherever text is drawn: the views' own text, the controls' text and
// the diagrams' labels; the stereo width's percentage takes its rounded design, bold.
TEST(DrawnValuesTest, ViewsControlsAndDiagramsDrawInOneSystemFont) {
    testing::QuickRenderHarness::ensureApplication();
    testing::QuickRenderHarness stereo;
    ASSERT_TRUE(
        stereo.load("ToolResultVisualView",
                    {{"toolName", "show_visual"},
                     {"resultJSON",
                      R"({"diagramType":"stereo_field","tracks":[{"trackName":"Pad","stereoWidth":0.4}]})"}},
                    560, 200))
        << stereo.errors().toStdString();
    stereo.grab();
    testing::QuickRenderHarness composer;
    ASSERT_TRUE(composer.load("MessageInputView", {}, 560, 140)) << composer.errors().toStdString();
    composer.grab();
    const auto familyOf = [](QQuickItem* text) {
        EXPECT_NE(text, nullptr);
        return text ? QFontInfo(text->property("font").value<QFont>()).family() : QString();
    };
    const QString viewText = familyOf(item(stereo, "widthWord"));
    EXPECT_FALSE(viewText.isEmpty());
    EXPECT_EQ(familyOf(item(composer, "messageField")), viewText);
    for (const QFont& painted :
         {DiagramPainter::font(10, QFont::Medium), DiagramPainter::font(11, QFont::Medium),
          DiagramPainter::font(10, QFont::Normal)})
        EXPECT_EQ(QFontInfo(painted).family(), viewText);
    QQuickItem* percent = item(stereo, "widthPercent");
    ASSERT_NE(percent, nullptr);
    const QFontInfo rounded(percent->property("font").value<QFont>());
    EXPECT_EQ(rounded.family(), "Quicksand");
    EXPECT_TRUE(rounded.bold());
}

// The settings row's chevron is drawn inside a row that is itself drawn at 85 % hovered and 55 %
// not: its 50 % and 30 % are of that.
TEST(DrawnValuesTest, TheSettingsChevronsOpacityIsOfItsRows) {
    testing::QuickRenderHarness::ensureApplication();
    QQmlPropertyMap sidebar;
    SongRowsModel noSongs;
    sidebar.insert("songRows", QVariant::fromValue<QObject*>(&noSongs));
    testing::QuickRenderHarness harness;
    ASSERT_TRUE(harness.load("SidebarView", {{"model", QVariant::fromValue<QObject*>(&sidebar)}}, 220, 500))
        << harness.errors().toStdString();
    harness.grab();
    auto* chevron = item(harness, "settingsChevron");
    auto* row = item(harness, "settingsRow");
    ASSERT_NE(chevron, nullptr);
    ASSERT_NE(row, nullptr);
    EXPECT_NEAR(drawnAlpha(chevron), 0.3 * 0.55, 0.005);
    testing::QuickRenderHarness::hoverAt(row, QPointF(row->width() / 2, row->height() / 2));
    harness.grab();
    EXPECT_NEAR(drawnAlpha(chevron), 0.5 * 0.85, 0.005);
}

// Lines spaced by a gap have the gap between them only: N lines are N line heights and N - 1 gaps.
TEST(DrawnValuesTest, SpacedLinesHaveTheirGapOnlyBetweenLines) {
    testing::QuickRenderHarness::ensureApplication();
    for (const int lines : {1, 3}) {
        SCOPED_TRACE(lines);
        QStringList text;
        for (int i = 0; i < lines; ++i) text << QStringLiteral("Line %1").arg(i + 1);
        testing::QuickRenderHarness harness;
        ASSERT_TRUE(harness.load("SpacedLinesText", {{"text", text.join('\n')}, {"lineGap", 4}}, 300, 200))
            << harness.errors().toStdString();
        harness.grab();
        auto* spaced = qobject_cast<QQuickItem*>(harness.root());
        ASSERT_EQ(spaced->property("lineCount").toInt(), lines);
        const QFontMetricsF metrics(spaced->property("font").value<QFont>());
        EXPECT_NEAR(spaced->implicitHeight(), lines * metrics.height() + (lines - 1) * 4, 1.0);
    }
}

// The composer's field shows six typed lines whole with nothing scrolled; a seventh scrolls, and the
// caret at its end is in view. The wheel turned over the field then scrolls it and shows its scroll
// bar, drawn 3:1 or more against the composer behind it, also on a dark desktop whose palette would
// draw a bar of the style's own in a dark grey.
TEST(DrawnValuesTest, TheComposersFieldShowsSixWholeLinesAndScrollsPastThem) {
    testing::QuickRenderHarness::ensureApplication();
    testing::QuickRenderHarness harness;
    ASSERT_TRUE(harness.load("MessageInputView", {}, 560, 400)) << harness.errors().toStdString();
    ASSERT_TRUE(harness.setSystemAppearance(true));
    auto* field = item(harness, "messageField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(harness.growthLimitFault(field, 6).toStdString(), "");

    // The box's one vertical scroll bar (none of the style's beside it, drawn in its faint grey).
    std::vector<QQuickItem*> bars;
    for (QQuickItem* at = field->parentItem(); at && bars.empty(); at = at->parentItem())
        for (QQuickItem* child : at->childItems())
            if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Vertical)
                bars.push_back(child);
    ASSERT_EQ(bars.size(), 1u);
    QQuickItem* bar = bars.front();
    QQuickItem* box = bar->parentItem();
    testing::QuickRenderHarness::wheelAt(box, QPointF(box->width() / 2, box->height() / 2), 1);
    QImage frame;
    const double best = harness.highestScrollBarContrast(bar, 3.0, &frame);
    EXPECT_GE(best, 3.0);
    frame.save(QString::fromStdString(
        (testing::QuickRenderHarness::screensFolder() / "chat-composer-field-scroll-bar.png").string()));
}

// A text the window sets at the leading edge stays at the left of its box in this left-to-right
// window whatever its own direction: Hebrew and Arabic names, labels and messages included.
TEST(DrawnValuesTest, LeadingTextsStayAtTheLeftWhateverTheirDirection) {
    testing::QuickRenderHarness::ensureApplication();
    for (const QString& name :
         {QString::fromUtf8("\u05E9\u05D9\u05E8\u05D4 \u05E8\u05D0\u05E9\u05D9\u05EA"),
          QString::fromUtf8("\u063A\u0646\u0627\u0621 \u0631\u0626\u064A\u0633\u064A")}) {
        SCOPED_TRACE(name.toStdString());
        TranscriptModel ledger;
        ConversationEntry asked;
        asked.role = ConversationRole::user;
        asked.content = name.toStdString();
        asked.timestamp = "2026-03-01T15:41:09.250Z";
        ConversationEntry change = asked;
        change.role = ConversationRole::toolCall;
        change.content.clear();
        change.toolName = "set_track_volume";
        change.userEntryIndex = 0;
        change.succeeded = true;
        change.summary = name.toStdString();
        ledger.applyEntries({asked, change});
        TranscriptModel calls;
        QQmlPropertyMap capture;
        capture.insert("passiveCaptureLive", QVariant::fromValue(nullptr));
        capture.insert(
            "passiveCapture",
            QVariantMap{
                {"tracks", QVariantList{QVariantMap{
                               {"instanceID", "one"}, {"name", name}, {"envelope", QVariantList{0.2, 0.6}}}}},
                {"durationSeconds", 8.0}});
        capture.insert("passiveCaptureExpanded", true);
        capture.insert("passiveCaptureRows", QVariantList());
        capture.insert("chatLanguage", "en");
        SongRowsModel songRows;
        songRows.setRows(QVariantList{QVariantMap{{"projectName", name},
                                                  {"displayName", name},
                                                  {"detected", true},
                                                  {"current", true},
                                                  {"threadCount", 2}}});
        QQmlPropertyMap songs;
        songs.insert("songRows", QVariant::fromValue<QObject*>(&songRows));
        const QVariantMap plan{
            {"title", name},
            {"state", "proposed"},
            {"moves",
             QVariantList{QVariantMap{
                 {"plugin", name}, {"slot", 1}, {"change", name}, {"why", name}, {"status", "planned"}}}}};
        const QString stereo =
            QString(R"({"diagramType":"stereo_field","tracks":[{"trackName":"%1","stereoWidth":0.6}]})")
                .arg(name);
        struct Case {
            const char* view;
            QVariantMap properties;
            std::vector<const char*> texts;
        };
        const std::vector<Case> cases = {
            {"ToolResultVisualView",
             {{"toolName", "show_visual"}, {"resultJSON", stereo}},
             {"stereoTrackName"}},
            {"QuickReplyRow",
             {{"options", QVariantList{QVariantMap{{"label", name}, {"detail", name}}}}},
             {"optionLabel", "optionDetail"}},
            {"PassiveCaptureChip", {{"viewModel", QVariant::fromValue<QObject*>(&capture)}}, {"captureName"}},
            {"MessageBubbleView", {{"role", "assistant"}, {"text", name}}, {"blockText"}},
            {"MessageBubbleView",
             {{"role", "user"}, {"text", name + "\n" + name + " " + name}},
             {"blockText"}},
            {"TreatmentPlanCard", {{"plan", plan}}, {"planTitle", "groupPlugin", "moveChange"}},
            {"ChangeLedgerSheet",
             {{"transcript", QVariant::fromValue<QObject*>(&ledger)}},
             {"ledgerHeading", "ledgerSummary"}},
            {"ToolCallGroupView",
             {{"toolCalls",
               QVariantList{QVariantMap{{"id", "c1"},
                                        {"toolName", "set_track_mute"},
                                        {"displayName", "Mute"},
                                        {"status", "completed"},
                                        {"arguments", QString(R"({"track_name":"%1"})").arg(name)}}}},
              {"calls", QVariant::fromValue<QObject*>(&calls)}},
             {"argumentPreview"}},
            {"SidebarView", {{"model", QVariant::fromValue<QObject*>(&songs)}}, {"songName0"}},
        };
        for (const Case& c : cases) {
            testing::QuickRenderHarness harness;
            ASSERT_TRUE(harness.load(c.view, c.properties, 560, 520))
                << c.view << harness.errors().toStdString();
            harness.grab();
            for (const char* text : c.texts) {
                SCOPED_TRACE(std::string(c.view) + " " + text);
                QQuickItem* drawn = nullptr;
                ASSERT_TRUE(harness.renderUntil([&] { return (drawn = item(harness, text)) != nullptr; }));
                EXPECT_TRUE(QQmlProperty::read(drawn, "text").toString().contains(name));
                EXPECT_EQ(QQmlProperty::read(drawn, "effectiveHorizontalAlignment").toInt(), Qt::AlignLeft);
            }
        }
    }
}

// The window's own texts that stand at the leading edge of a box wider than they are (the setup
// tutorial's pages, the sign-up consent, the Accessibility steps) stay at its left too: given a Hebrew
// or Arabic line in their place, each still starts at the left.
TEST(DrawnValuesTest, TheWindowsOwnLeadingTextsStayAtTheLeftWhateverTheirDirection) {
    testing::QuickRenderHarness::ensureApplication();
    QQmlPropertyMap signUp;
    for (const auto& [key, value] :
         std::initializer_list<std::pair<const char*, QVariant>>{{"mode", "sign_up"},
                                                                 {"isLoading", false},
                                                                 {"canSubmit", false},
                                                                 {"agreed", false},
                                                                 {"email", ""},
                                                                 {"password", ""},
                                                                 {"passwordPlaceholder", "Password"},
                                                                 {"errorMessage", ""},
                                                                 {"submitLabel", "Create account"},
                                                                 {"title", "Create your account"},
                                                                 {"subtitle", "Start mixing"},
                                                                 {"resendEnabled", true},
                                                                 {"resendLabel", "Resend"}})
        signUp.insert(key, value);
    QObject gates;
    // The texts named `names` under `from`, wherever they are drawn.
    const std::function<void(QQuickItem*, const std::set<QString>&, std::vector<QQuickItem*>&)> collect =
        [&](QQuickItem* from, const std::set<QString>& names, std::vector<QQuickItem*>& found) {
            for (QQuickItem* child : from->childItems()) {
                if (names.count(child->objectName())) found.push_back(child);
                collect(child, names, found);
            }
        };
    struct Case {
        const char* view;
        QVariantMap properties;
        int pages;  // the tutorial's pages, each reached with its Next button
        std::set<QString> texts;
    };
    const std::vector<Case> cases = {
        {"HowItWorksView",
         {{"paced", false}},
         4,
         {"title", "body", "chipText", "calloutTitle", "calloutDetail", "handsText", "menuCaption"}},
        {"LoginView", {{"signIn", QVariant::fromValue<QObject*>(&signUp)}}, 1, {"consentText"}},
        {"AccessibilityGateView",
         {{"gates", QVariant::fromValue<QObject*>(&gates)}},
         1,
         {"stepNumber", "stepText"}},
    };
    for (const QString& line :
         {QString::fromUtf8("\u05E9\u05D9\u05E8\u05D4 \u05E8\u05D0\u05E9\u05D9\u05EA"),
          QString::fromUtf8("\u063A\u0646\u0627\u0621 \u0631\u0626\u064A\u0633\u064A")}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(line.toStdString() + " in " + c.view);
            testing::QuickRenderHarness harness;
            ASSERT_TRUE(harness.load(c.view, c.properties, 860, 820)) << harness.errors().toStdString();
            std::set<QString> seen;
            for (int page = 0; page < c.pages; ++page) {
                if (page > 0) harness.click(item(harness, "primaryButton"));
                harness.grab();
                std::vector<QQuickItem*> texts;
                collect(qobject_cast<QQuickItem*>(harness.root()), c.texts, texts);
                for (QQuickItem* text : texts) {
                    if (!text->isVisible()) continue;
                    SCOPED_TRACE(text->objectName().toStdString() + " on page " + std::to_string(page));
                    seen.insert(text->objectName());
                    text->setProperty("text", line);
                    EXPECT_EQ(QQmlProperty::read(text, "effectiveHorizontalAlignment").toInt(),
                              Qt::AlignLeft);
                }
            }
            EXPECT_EQ(seen, c.texts);
        }
    }
}

// Every symbol the window names draws a glyph of its own: one icon of the font, never the name's
// letters, and no two names the same picture (an opened folder card's tool icon is no second
// disclosure chevron, a dial no slider, a seal no shield).
TEST(DrawnValuesTest, EverySymbolDrawsAGlyphOfItsOwn) {
    testing::QuickRenderHarness::ensureApplication();
    testing::QuickRenderHarness harness;
    ASSERT_TRUE(harness.load("SymbolIcon", {{"size", 24}, {"color", QColor(Qt::white)}}, 40, 40))
        << harness.errors().toStdString();
    windowOf(harness)->setColor(Qt::black);
    auto* icon = qobject_cast<QQuickItem*>(harness.root());
    const QVariantMap table = QQmlProperty::read(icon, "table").toMap();
    ASSERT_GT(table.size(), 30);
    const auto drawn = [&](const QString& symbol) {
        icon->setProperty("symbol", symbol);
        return harness.grab().convertToFormat(QImage::Format_RGB32);
    };
    // A name the table does not hold draws the fallback glyph.
    const QImage fallback = drawn("no.such.symbol");
    std::map<QByteArray, QString> pictures;
    for (auto at = table.begin(); at != table.end(); ++at) {
        SCOPED_TRACE(at.key().toStdString());
        const QImage picture = drawn(at.key());
        // One glyph about as wide as it is high, not a word in letters.
        EXPECT_LE(icon->implicitWidth(), icon->implicitHeight() * 1.2);
        int lit = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) lit += qGray(picture.pixel(x, y)) > 40;
        EXPECT_GT(lit, 10);
        EXPECT_NE(picture, fallback);
        const QByteArray pixels(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes());
        const auto [same, added] = pictures.emplace(pixels, at.key());
        EXPECT_TRUE(added) << "drawn like " << same->second.toStdString();
    }
}

// The shown items of that name below `from`, in reading order (top to bottom, then left to right).
std::vector<QQuickItem*> shownInOrder(QQuickItem* from, const QString& name) {
    std::vector<QQuickItem*> found;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
        if (!at->isVisible()) return;
        if (at->objectName() == name) found.push_back(at);
        for (QQuickItem* child : at->childItems()) walk(child);
    };
    walk(from);
    std::stable_sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
        const QPointF pa = a->mapToScene(QPointF(0, 0));
        const QPointF pb = b->mapToScene(QPointF(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return found;
}

// A list whose rows are replaced, the old rows deleted, then the view made wider before a frame is
// drawn: the new rows are laid out across the new width, and none of the old ones is touched.
TEST(DrawnValuesTest, ListsReplacedJustBeforeAResizeLayOutTheirNewRows) {
    testing::QuickRenderHarness::ensureApplication();
    const auto options = [](const QStringList& labels) {
        QVariantList list;
        for (const QString& label : labels) list << QVariantMap{{"label", label}, {"detail", ""}};
        return list;
    };
    const auto knobs = [](const QStringList& names) {
        QVariantList list;
        for (const QString& name : names)
            list << QVariantMap{{"name", name}, {"value", "3.0"}, {"unit", "dB"}};
        return list;
    };
    const auto notes = [](const QStringList& texts) {
        QVariantList list;
        for (const QString& text : texts) list << QVariantMap{{"icon", "sparkles"}, {"text", text}};
        return list;
    };
    QQmlPropertyMap note;
    note.insert("version", "0.6.0");
    note.insert("items", notes({"Faster replies", "Dark sheets", "Smaller captures"}));
    struct Case {
        const char* view;
        QVariantMap properties;
        // Gives the view its new rows.
        std::function<void(QObject* root)> replace;
        const char* rowText;  // the text each new row shows
        QStringList texts;    // what the new rows show, in order
        const char* row;      // each row's item, whose place is checked
        std::function<void(const std::vector<QQuickItem*>& rows, qreal width)> placed;
    };
    const Case cases[] = {
        {"QuickReplyRow",
         {{"options", options({"One", "Two", "Three"})}},
         [&](QObject* root) {
             QQmlProperty::write(root, "options", options({"Uno", "Due"}));
         },
         "optionLabel",
         {"Uno", "Due"},
         "optionArea",
         [](const std::vector<QQuickItem*>& rows, qreal width) {
             for (QQuickItem* row : rows) {
                 EXPECT_EQ(row->mapToScene(QPointF(0, 0)).x(), 0);
                 EXPECT_EQ(row->width(), width);
             }
         }},
        {"WhatsNewSheet",
         {{"note", QVariant::fromValue<QObject*>(&note)}},
         [&](QObject*) {
             note.insert("items", notes({"Quicker start", "Clearer errors"}));
         },
         "whatsNewItemText",
         {"Quicker start", "Clearer errors"},
         "whatsNewItem",
         [](const std::vector<QQuickItem*>& rows, qreal width) {
             // Across the sheet inside its margins of 24.
             for (QQuickItem* row : rows) {
                 EXPECT_EQ(row->mapToScene(QPointF(0, 0)).x(), 24);
                 EXPECT_EQ(row->width(), width - 48);
             }
         }},
        {"KnobRowView",
         {{"params", knobs({"Gain", "Freq", "Q", "Mix"})}},
         [&](QObject* root) {
             QQmlProperty::write(root, "params", knobs({"Attack", "Release", "Ratio"}));
         },
         "knobName",
         {"Attack", "Release", "Ratio"},
         "knobTile",
         [](const std::vector<QQuickItem*>& rows, qreal width) {
             // Equal tiles sharing the width, 6 between them, each edge on a whole pixel.
             const qreal n = static_cast<qreal>(rows.size());
             const qreal each = (width - 6 * (n - 1)) / n;
             qreal start = 0;
             for (std::size_t i = 0; i < rows.size(); ++i) {
                 const qreal x = rows[i]->mapToScene(QPointF(0, 0)).x();
                 EXPECT_NEAR(rows[i]->width(), each, 1.0) << i;
                 EXPECT_EQ(x, start) << i;
                 EXPECT_EQ(x, std::round(x)) << i;
                 EXPECT_EQ(rows[i]->width(), std::round(rows[i]->width())) << i;
                 start = x + rows[i]->width() + 6;
             }
             EXPECT_EQ(start - 6, width) << "the last tile ends at the row's end";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        testing::QuickRenderHarness harness;
        ASSERT_TRUE(harness.load(c.view, c.properties, 400, 400)) << harness.errors().toStdString();
        auto* root = qobject_cast<QQuickItem*>(harness.root());
        harness.grab();
        ASSERT_FALSE(shownInOrder(root, c.row).empty());
        c.replace(root);
        // The rows replaced are deleted now, before the view is laid out again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        root->setWidth(520);
        harness.grab();
        QStringList texts;
        for (QQuickItem* text : shownInOrder(root, c.rowText))
            texts << QQmlProperty::read(text, "text").toString();
        EXPECT_EQ(texts, c.texts);
        const auto rows = shownInOrder(root, c.row);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.texts.size()));
        c.placed(rows, root->width());
    }
}

}  // namespace
}  // namespace velmora
