// Loads the tool-call cards, their result drawings, the diagrams and the change ledger offscreen
// with results shaped from the demo song on the simulated workstation, clicks them, and writes
// their screenshots to test-output/screens/.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QImage>
#include <QJSEngine>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QVariantList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "QuickRenderHarness.hpp"
#include "base/Json.hpp"
#include "chat/AudioAnalysisToolResult.hpp"
#include "chat/ListTracksResult.hpp"
#include "chat/PluginParametersResult.hpp"
#include "chat/TrackDetailsResult.hpp"
#include "sim/demo/DemoSong.hpp"
#include "ui/DiagramPainter.hpp"
#include "ui/LevelsMeterItem.hpp"
#include "ui/OverlapCurveItem.hpp"
#include "ui/SpectrumCurveItem.hpp"
#include "ui/TranscriptModel.hpp"

namespace velmora {

// The transcript as a card sees it, whose next toggle fails with a script error instead of
// recording the user's choice.
class FailingToggleTranscript : public TranscriptModel {
    Q_OBJECT

  public:
    Q_INVOKABLE void toggleToolCallExpanded(const QString& callID, bool currentlyExpanded) {
        if (!failNext) return TranscriptModel::toggleToolCallExpanded(callID, currentlyExpanded);
        failNext = false;
        qjsEngine(this)->throwError(QStringLiteral("the toggle failed"));
    }
    bool failNext = true;
};

namespace {

void collect(QQuickItem* from, const QString& name, std::vector<QQuickItem*>& out) {
    if (!from) return;
    if (from->objectName() == name) out.push_back(from);
    for (auto* child : from->childItems()) collect(child, name, out);
}

std::vector<QQuickItem*> items(testing::QuickRenderHarness& harness, const QString& name,
                               bool visibleOnly = true) {
    std::vector<QQuickItem*> all;
    collect(qobject_cast<QQuickItem*>(harness.root()), name, all);
    std::vector<QQuickItem*> out;
    for (auto* item : all)
        if (!visibleOnly || item->isVisible()) out.push_back(item);
    return out;
}

QQuickItem* item(testing::QuickRenderHarness& harness, const QString& name) {
    auto found = items(harness, name);
    return found.empty() ? nullptr : found.front();
}

void click(QQuickItem* target) {
    testing::QuickRenderHarness::click(target);
}

std::string dump(const json::Json& j) {
    return json::dumpCompact(j);
}

// The demo song's tracks as list_tracks reports them: numbered in arrange order.
std::string demoTrackList() {
    const auto scenario = sim::DemoSong::scenario();
    ListTracksResult list;
    std::int64_t number = 1;
    for (const auto& t : scenario.project.tracks) {
        if (!t.inArrange) continue;
        list.tracks.push_back(
            {number++, t.name, t.muted || t.name == "Backing Vox", t.kind == sim::TrackKind::Folder});
    }
    return dump(list.encode());
}

// The demo song's Lead Vox chain, its compressor bypassed.
std::string demoLeadVoxDetails() {
    const auto scenario = sim::DemoSong::scenario();
    TrackDetailsResult details;
    details.trackName = "Lead Vox";
    for (const auto& t : scenario.project.tracks) {
        if (t.name != "Lead Vox") continue;
        for (std::size_t i = 0; i < t.plugins.size(); ++i)
            details.plugins.push_back(
                {static_cast<std::int64_t>(i), t.plugins[i], t.plugins[i] == "Compressor"});
    }
    return dump(details.encode());
}

std::string demoEqParameters() {
    PluginParametersResult params;
    params.status = "ok";
    params.trackName = "Lead Vox";
    params.pluginName = "Channel EQ";
    const std::vector<std::pair<const char*, const char*>> values = {
        {"Low Cut Frequency", "80 Hz"},  {"Low Cut Slope", "12 dB/Oct"},
        {"Low Mid Frequency", "250 Hz"}, {"Low Mid Gain", "-3.0 dB"},
        {"Low Mid Q", "1.10"},           {"High Mid Frequency", "3200 Hz"},
        {"High Mid Gain", "+2.0 dB"},    {"High Shelf Gain", "+1.5 dB"},
        {"Output Gain", "0.0 dB"},       {"Slider 12", "0.5"}};
    for (const auto& [label, value] : values) params.parameters.push_back({label, value, "gain"});
    return dump(params.encode());
}

struct DemoReading {
    const char* track;
    double lufs;
    std::vector<double> bands;
    double tilt;
    double width;
    double correlation;
};

// What the companion instances of the demo song report while it plays.
const std::vector<DemoReading>& demoReadings() {
    static const std::vector<DemoReading> readings = {
        {"Kick", -11.2, {0.46, 0.31, 0.12, 0.07, 0.04}, -4.8, 0.05, 0.98},
        {"Bass", -13.6, {0.38, 0.42, 0.13, 0.05, 0.02}, -5.9, 0.12, 0.91},
        {"Lead Vox", -16.4, {0.02, 0.11, 0.29, 0.38, 0.2}, 1.9, 0.34, 0.72},
        {"Stereo Out", -8.3, {0.22, 0.27, 0.21, 0.18, 0.12}, -1.2, 0.58, 0.44},
    };
    return readings;
}

// The demo song's readings, `rounds` times over.
std::string demoAnalysis(int rounds = 1) {
    AudioAnalysisToolResult result;
    result.status = "ok";
    for (int round = 0; round < rounds; ++round)
        for (const auto& r : demoReadings()) {
            AudioAnalysisToolResult::TrackAnalysisInfo t;
            t.trackName = r.track;
            t.isMaster = std::string(r.track) == "Stereo Out";
            t.shortTermLufs = r.lufs;
            t.spectralTiltDb = r.tilt;
            t.subBandRatio = r.bands[0];
            t.bassBandRatio = r.bands[1];
            t.lowMidBandRatio = r.bands[2];
            t.highMidBandRatio = r.bands[3];
            t.airBandRatio = r.bands[4];
            result.tracks.push_back(t);
        }
    return dump(result.encode());
}

std::string demoVisual(const char* type, std::size_t count) {
    json::Json tracks = json::Json::array();
    for (std::size_t i = 0; i < count && i < demoReadings().size(); ++i) {
        const auto& r = demoReadings()[i];
        tracks.push_back({{"trackName", r.track},
                          {"shortTermLufs", r.lufs},
                          {"subBandRatio", r.bands[0]},
                          {"bassBandRatio", r.bands[1]},
                          {"lowMidBandRatio", r.bands[2]},
                          {"highMidBandRatio", r.bands[3]},
                          {"airBandRatio", r.bands[4]},
                          {"stereoWidth", r.width},
                          {"phaseCorrelation", r.correlation}});
    }
    tracks.push_back({{"trackName", "Keys"}});  // no reading at all
    return dump(json::Json{{"diagramType", type}, {"tracks", tracks}});
}

QVariantMap callMap(const char* id, const char* tool, const char* title, const char* status,
                    std::optional<std::string> summary = std::nullopt,
                    std::optional<bool> succeeded = std::nullopt,
                    std::optional<std::string> result = std::nullopt, const char* arguments = "{}") {
    QVariantMap m{
        {"id", id}, {"toolName", tool}, {"displayName", title}, {"status", status}, {"arguments", arguments}};
    if (summary) m["summary"] = QString::fromStdString(*summary);
    if (succeeded) m["succeeded"] = *succeeded;
    if (result) m["resultJSON"] = QString::fromStdString(*result);
    return m;
}

struct ToolCallViewsFixture : ::testing::Test {
    // A group holding one finished track-list call whose card is closed, bound to `calls`.
    ::testing::AssertionResult loadOneListCard(QObject& calls) {
        const QVariantList toolCalls = {
            callMap("c1", "list_tracks", "List tracks", "completed", "9 tracks", true, demoTrackList())};
        if (!harness.load("ToolCallGroupView",
                          {{"toolCalls", toolCalls}, {"calls", QVariant::fromValue<QObject*>(&calls)}}, 640,
                          560))
            return ::testing::AssertionFailure() << harness.errors().toStdString();
        harness.grab();
        return ::testing::AssertionSuccess();
    }

    TranscriptModel transcript;
    testing::QuickRenderHarness harness;  // last: the views go before what they bind to
};

TEST_F(ToolCallViewsFixture, CardsShowStatusRunningLineAndOpenToTheirResult) {
    const QVariantList calls = {
        callMap("c1", "list_tracks", "List tracks", "completed", "9 tracks", true, demoTrackList()),
        callMap("c2", "get_track_details", "Track details", "completed", "Lead Vox: 4 inserts", true,
                demoLeadVoxDetails(), R"({"track_name":"Lead Vox"})"),
        callMap("c3", "set_track_volume", "Set volume", "failed", "Bass to -6 dB", false, std::nullopt,
                R"({"track_name":"Bass","value":"-6 dB"})"),
        callMap("c4", "read_skill", "Read skill", "completed", "Read the EQ skill", true),
        callMap("c5", "listen_to_playback", "Listen", "running"),
    };
    ASSERT_TRUE(harness.load("ToolCallGroupView",
                             {{"toolCalls", calls}, {"calls", QVariant::fromValue<QObject*>(&transcript)}},
                             640, 560))
        << harness.errors().toStdString();
    qobject_cast<QQuickItem*>(harness.root())->window()->setColor(QColor(18, 18, 22));  // the transcript's
    auto headers = items(harness, "toolCallHeader");
    ASSERT_EQ(headers.size(), 5u);
    // Cards keep 24 points free on the right.
    EXPECT_DOUBLE_EQ(headers[0]->width(), 640 - 24);
    // Chevrons for the track list, the details and the failed call's note; none for read_skill.
    EXPECT_EQ(items(harness, "chevron").size(), 3u);
    EXPECT_EQ(QQmlProperty::read(item(harness, "runningLine"), "text").toString(),
              "Playing your song in Logic and listening.");

    click(headers[3]);  // read_skill: nothing to open
    EXPECT_FALSE(transcript.isToolCallExpanded(std::string("c4")));
    click(headers[0]);
    click(headers[2]);
    EXPECT_TRUE(transcript.isToolCallExpanded(std::string("c1")));
    ASSERT_NE(item(harness, "trackList"), nullptr);
    QStringList summaries;
    for (auto* s : items(harness, "toolSummary")) summaries << QQmlProperty::read(s, "text").toString();
    EXPECT_EQ(summaries, QStringList({"9 tracks", "That step didn't go through."}));
    auto opened = [&] {
        const auto details = items(harness, "toolCallDetails");
        return std::all_of(details.begin(), details.end(), [](QQuickItem* d) { return d->opacity() == 1.0; });
    };
    ASSERT_TRUE(harness.renderUntil(opened));
    harness.writeScreenshot("tool-call-cards");

    click(headers[0]);  // closes again, once its closing has run
    EXPECT_TRUE(harness.renderUntil([&] { return item(harness, "trackList") == nullptr; }));
    click(headers[1]);
    EXPECT_NE(item(harness, "pluginChain"), nullptr);
    ASSERT_TRUE(harness.renderUntil(opened));
    harness.writeScreenshot("tool-call-cards-chain");
}

// The keyboard reaches the header of each card that opens, in order, and passes over those that do
// not (a skill read, a running call); the focused header shows the focus ring and Space opens and
// closes its card.
TEST_F(ToolCallViewsFixture, TabReachesTheHeadersOfTheCardsThatOpenAndSpaceOpensThem) {
    const QVariantList calls = {
        callMap("c1", "list_tracks", "List tracks", "completed", "9 tracks", true, demoTrackList()),
        callMap("c4", "read_skill", "Read skill", "completed", "Read the EQ skill", true),
        callMap("c3", "set_track_volume", "Set volume", "failed", "Bass to -6 dB", false, std::nullopt,
                R"({"track_name":"Bass","value":"-6 dB"})"),
        callMap("c5", "listen_to_playback", "Listen", "running"),
    };
    ASSERT_TRUE(harness.load("ToolCallGroupView",
                             {{"toolCalls", calls}, {"calls", QVariant::fromValue<QObject*>(&transcript)}},
                             640, 560))
        << harness.errors().toStdString();
    auto headers = items(harness, "toolCallHeader");
    ASSERT_EQ(headers.size(), 4u);
    QQuickWindow* window = headers[0]->window();
    QStringList reached;
    for (int i = 0; i < 3; ++i) {
        harness.tabThrough(1);
        reached << QString::number(std::find(headers.begin(), headers.end(), window->activeFocusItem()) -
                                   headers.begin());
    }
    EXPECT_EQ(reached, QStringList({"0", "2", "0"}));
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(transcript.isToolCallExpanded(std::string("c1")));
    ASSERT_TRUE(harness.renderUntil([&] { return item(harness, "trackList") != nullptr; }));
    harness.writeScreenshot("tool-call-cards-keyboard");
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_FALSE(transcript.isToolCallExpanded(std::string("c1")));
}

// A card opens and closes within an ease-in-out animation of 0.18 s: its summary and result drawing
// grow and fade in along that curve, and shrink and fade out along it before they go, while its
// chevron turns from pointing right to pointing down and back.
TEST_F(ToolCallViewsFixture, ACardOpensAndClosesAlongItsAnimation) {
    ASSERT_TRUE(loadOneListCard(transcript));
    auto* header = item(harness, "toolCallHeader");
    auto* chevron = item(harness, "chevron");
    ASSERT_NE(header, nullptr);
    ASSERT_NE(chevron, nullptr);
    auto* card = header->parentItem()->parentItem();
    const qreal closedHeight = card->height();
    ASSERT_GT(closedHeight, 20);
    EXPECT_NEAR(testing::QuickRenderHarness::drawnAngle(*chevron), -90, 0.01);
    testing::SteppedAnimations clock;

    // Sampled at a quarter, half and the end of 0.18 s: the card's height, the opacity of what it
    // opens to and the chevron's angle.
    click(header);
    ASSERT_NE(item(harness, "trackList"), nullptr);
    struct Sample {
        qreal height, opacity, angle;
    };
    std::vector<Sample> opening;
    for (const int step : {45, 45, 90}) {
        clock.step(step);
        harness.grab();
        auto* list = item(harness, "trackList");
        ASSERT_NE(list, nullptr);
        qreal opacity = 1;
        for (QQuickItem* at = list; at != card; at = at->parentItem()) opacity *= at->opacity();
        opening.push_back({card->height(), opacity, testing::QuickRenderHarness::drawnAngle(*chevron)});
    }
    const qreal full = opening.back().height - closedHeight;
    ASSERT_GT(full, 20);
    const QEasingCurve curve(QEasingCurve::InOutQuad);
    const double progress[] = {curve.valueForProgress(0.25), 0.5, 1.0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(opening[i].height, closedHeight + full * progress[i], 0.5) << i;
        EXPECT_NEAR(opening[i].opacity, progress[i], 0.01) << i;
        EXPECT_NEAR(opening[i].angle, -90 * (1 - progress[i]), 0.01) << i;
    }
    click(header);
    clock.step(90);
    harness.grab();
    EXPECT_NEAR(card->height(), closedHeight + full * 0.5, 0.5);
    EXPECT_NEAR(testing::QuickRenderHarness::drawnAngle(*chevron), -45, 0.01);
    EXPECT_NE(item(harness, "trackList"), nullptr);
    clock.step(90);
    harness.grab();
    EXPECT_EQ(item(harness, "trackList"), nullptr);
    EXPECT_NEAR(card->height(), closedHeight, 0.5);
    EXPECT_NEAR(testing::QuickRenderHarness::drawnAngle(*chevron), -90, 0.01);
}

// A card the user has not opened or closed follows the active call without an animation: it opens
// while its call is the active one and closes when another becomes active, its chevron turning at
// once with what it shows.
TEST_F(ToolCallViewsFixture, ACardFollowingTheActiveCallOpensAndClosesAtOnce) {
    ASSERT_TRUE(loadOneListCard(transcript));
    auto* chevron = item(harness, "chevron");
    ASSERT_NE(chevron, nullptr);
    testing::SteppedAnimations clock;
    const struct {
        const char* active;
        bool open;
        qreal angle;
    } cases[] = {{"c1", true, 0}, {"c2", false, -90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.active);
        transcript.setActiveCallID(std::string(c.active));
        clock.step(0);
        harness.grab();
        EXPECT_EQ(item(harness, "trackList") != nullptr, c.open);
        EXPECT_NEAR(testing::QuickRenderHarness::drawnAngle(*chevron), c.angle, 0.01);
        clock.step(200);  // past any animation, so the next case starts from a still card
    }
}

// A toggle that fails leaves the card as it was, and what the card does later by itself still
// happens at once.
TEST_F(ToolCallViewsFixture, AFailedToggleLeavesLaterChangesUnanimated) {
    FailingToggleTranscript failing;
    ASSERT_TRUE(loadOneListCard(failing));
    auto* header = item(harness, "toolCallHeader");
    auto* chevron = item(harness, "chevron");
    ASSERT_NE(header, nullptr);
    ASSERT_NE(chevron, nullptr);
    testing::SteppedAnimations clock;
    click(header);
    clock.step(200);
    harness.grab();
    ASSERT_FALSE(failing.failNext);
    EXPECT_EQ(item(harness, "trackList"), nullptr);

    failing.setActiveCallID(std::string("c1"));
    clock.step(0);
    harness.grab();
    auto* list = item(harness, "trackList");
    ASSERT_NE(list, nullptr);
    auto* card = header->parentItem()->parentItem();
    qreal opacity = 1;
    for (QQuickItem* at = list; at != card; at = at->parentItem()) opacity *= at->opacity();
    EXPECT_DOUBLE_EQ(opacity, 1);
    EXPECT_NEAR(testing::QuickRenderHarness::drawnAngle(*chevron), 0, 0.01);
}

// An analysis card opens to its meters even without a summary; a listen card with the same result
// opens only to its summary, and without one it has nothing to open.
TEST_F(ToolCallViewsFixture, AnAnalysisCardDrawsItsResultAndAListenCardNever) {
    const QVariantList calls = {
        callMap("a1", "get_audio_analysis", "Audio analysis", "completed", std::nullopt, true,
                demoAnalysis()),
        callMap("l1", "listen_to_playback", "Listen", "completed", "Heard 8 s", true, demoAnalysis()),
        callMap("l2", "listen_to_playback", "Listen", "completed", std::nullopt, true, demoAnalysis()),
    };
    ASSERT_TRUE(harness.load("ToolCallGroupView",
                             {{"toolCalls", calls}, {"calls", QVariant::fromValue<QObject*>(&transcript)}},
                             640, 720))
        << harness.errors().toStdString();
    auto headers = items(harness, "toolCallHeader");
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(items(harness, "chevron").size(), 2u);

    click(headers[2]);  // nothing to open
    EXPECT_FALSE(transcript.isToolCallExpanded(std::string("l2")));
    click(headers[1]);
    EXPECT_TRUE(transcript.isToolCallExpanded(std::string("l1")));
    ASSERT_EQ(items(harness, "toolSummary").size(), 1u);
    EXPECT_EQ(QQmlProperty::read(items(harness, "toolSummary")[0], "text").toString(), "Heard 8 s");
    EXPECT_EQ(item(harness, "levelsMeter"), nullptr);

    click(headers[0]);
    EXPECT_TRUE(transcript.isToolCallExpanded(std::string("a1")));
    EXPECT_EQ(items(harness, "levelsMeter").size(), 1u);
    EXPECT_EQ(items(harness, "toolSummary").size(), 1u);
}

TEST_F(ToolCallViewsFixture, EveryResultDrawingRendersFromTheDemoSong) {
    struct Case {
        const char* screen;
        const char* tool;
        std::string result;
        const char* part;
    };
    const std::vector<Case> cases = {
        {"result-audio-analysis", "get_audio_analysis", demoAnalysis(), "levelsMeter"},
        {"result-stereo-field", "show_visual", demoVisual("stereo_field", 4), "stereoField"},
        {"result-spectrum-curve", "show_visual", demoVisual("freq_curve", 3), "spectrumCurve"},
        {"result-overlap-curve", "show_visual", demoVisual("freq_compare", 3), "overlapCurve"},
        {"result-levels-compare", "show_visual", demoVisual("levels_compare", 4), "levelsCompare"},
        {"result-plugin-chain", "get_track_details", demoLeadVoxDetails(), "pluginChain"},
        {"result-parameters", "get_plugin_parameters", demoEqParameters(), "parameterTiles"},
        {"result-track-list", "list_tracks", demoTrackList(), "trackList"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(harness.load("ToolResultVisualView",
                                 {{"toolName", c.tool}, {"resultJSON", QString::fromStdString(c.result)}},
                                 560, 420))
            << harness.errors().toStdString();
        EXPECT_NE(item(harness, c.part), nullptr) << c.screen;
        // Drawn on the card's surface colour, as under an opened card.
        qobject_cast<QQuickItem*>(harness.root())->window()->setColor(QColor(26, 26, 32));
        EXPECT_GT(QQmlProperty::read(harness.root(), "implicitHeight").toDouble(), 0) << c.screen;
        harness.writeScreenshot(c.screen);
    }
    // The analysis draws one band row per track, the parameters three rows of tiles (4, 4, 1).
    ASSERT_TRUE(harness.load(
        "ToolResultVisualView",
        {{"toolName", "get_audio_analysis"}, {"resultJSON", QString::fromStdString(demoAnalysis())}}, 560,
        420));
    EXPECT_EQ(items(harness, "bandBar").size(), 4u * 5u);
    ASSERT_TRUE(harness.load(
        "ToolResultVisualView",
        {{"toolName", "get_plugin_parameters"}, {"resultJSON", QString::fromStdString(demoEqParameters())}},
        560, 420));
    const auto rows = items(harness, "knobRow");
    ASSERT_EQ(rows.size(), 3u);
    auto tiles = items(harness, "knobTile");
    ASSERT_EQ(tiles.size(), 9u);
    EXPECT_NEAR(tiles[0]->width(), tiles[3]->width(), 1.5);  // whole pixels
    EXPECT_NEAR(tiles[0]->width() * 4 + 18, rows[0]->width(), 4);
    EXPECT_NEAR(tiles[8]->width(), rows[2]->width(), 0.5);  // a row of one is as wide as the row

    // A result that does not decode draws nothing at all.
    ASSERT_TRUE(
        harness.load("ToolResultVisualView", {{"toolName", "list_tracks"}, {"resultJSON", "{"}}, 560, 420));
    EXPECT_EQ(QQmlProperty::read(harness.root(), "implicitHeight").toDouble(), 0);
}

// Paints an item into an image the way the scene graph asks it to.
template <class Item>
QImage paintItem(Item& item, double width, double height) {
    item.setSize(QSizeF(width, height));
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(26, 26, 32));
    QPainter painter(&image);
    item.paint(&painter);
    return image;
}

// Whether any pixel of the image is clearly blue (the spectrum's curve or dots).
bool hasBlue(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > 120 && c.blue() > c.red() + 40) return true;
        }
    return false;
}

// An analysis of more tracks than its area shows scrolls, and its scroll bar is drawn before it is
// scrolled: the reader sees there is more.
TEST_F(ToolCallViewsFixture, AnAnalysisTallerThanItsAreaShowsItsScrollBar) {
    ASSERT_TRUE(harness.load(
        "ToolResultVisualView",
        {{"toolName", "get_audio_analysis"}, {"resultJSON", QString::fromStdString(demoAnalysis(4))}}, 560,
        600))
        << harness.errors().toStdString();
    harness.grab();
    auto* body = item(harness, "audioAnalysisBody");
    ASSERT_NE(body, nullptr);
    ASSERT_GT(body->property("contentHeight").toReal(), body->height());
    QQuickItem* bar = nullptr;
    for (QQuickItem* child : body->childItems())
        if (child->inherits("QQuickScrollBar")) bar = child;
    ASSERT_NE(bar, nullptr);
    auto* handle = bar->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GT(handle->opacity(), 0);
    harness.writeScreenshot("result-audio-analysis-of-many-tracks");
}

TEST_F(ToolCallViewsFixture, DiagramsPaintSafelyOnOnePointEmptyAndNonFiniteData) {
    testing::QuickRenderHarness::ensureApplication();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SpectrumCurveItem spectrum;
    spectrum.setTrackName("Lead Vox");
    spectrum.setBands({0.4});
    EXPECT_FALSE(hasBlue(paintItem(spectrum, 360, 140)));  // one band: no curve, no division by zero
    spectrum.setBands({0.02, nan, 0.29, 0.38, 0.2});
    const auto withNaN = paintItem(spectrum, 360, 140);
    EXPECT_TRUE(hasBlue(withNaN));
    withNaN.save(QString::fromStdString(
        (testing::QuickRenderHarness::screensFolder() / "diagram-spectrum-nan.png").string()));
    spectrum.setBands({});
    paintItem(spectrum, 0, 0);

    OverlapCurveItem overlap;
    overlap.setTracks({QVariantMap{{"name", "Kick"}, {"bands", QVariantList{0.5}}},
                       QVariantMap{{"name", "Bass"}, {"bands", QVariantList{nan, 0.4, 0.1, 0.05, 0.01}}}});
    overlap.setOverlapRange("60-120 Hz");
    paintItem(overlap, 360, 160);

    LevelsMeterItem meter;
    meter.setTracks(
        {QVariantMap{{"name", "Kick"}, {"levelDb", nan}}, QVariantMap{{"name", "Bass"}, {"levelDb", -70}}});
    EXPECT_DOUBLE_EQ(meter.implicitHeight(), 36 + 2 * 16);
    meter.setTargetDb(nan);
    paintItem(meter, 360, meter.implicitHeight());
}

// The overlap diagram's surface: a faint white tint cut to rounded corners and outlined in red.
TEST_F(ToolCallViewsFixture, OverlapDiagramSitsOnARoundedTintedSurfaceOutlinedInRed) {
    testing::QuickRenderHarness::ensureApplication();
    OverlapCurveItem overlap;
    overlap.setTracks({QVariantMap{{"name", "Kick"}, {"bands", QVariantList{0.5, 0.3, 0.1, 0.05, 0.01}}},
                       QVariantMap{{"name", "Bass"}, {"bands", QVariantList{0.2, 0.4, 0.1, 0.05, 0.01}}}});
    const QImage image = paintItem(overlap, 360, 160);
    const QColor behind(26, 26, 32);
    EXPECT_EQ(image.pixelColor(0, 0), behind);        // outside the rounded corner
    const QColor tinted = image.pixelColor(330, 14);  // above the plot, right of the two legend entries
    EXPECT_GT(tinted.green(), behind.green());
    EXPECT_GT(tinted.blue(), behind.blue());
    const QColor edge = image.pixelColor(180, 0);
    EXPECT_GT(edge.red(), edge.green() + 15) << edge.name().toStdString();
}

// Diagram labels at a half size (the meter's 7.5-point scale) keep the half; whole sizes stay whole
// pixel sizes.
TEST(DiagramType, HalfSizesAreKeptAndWholeSizesStayPixelSizes) {
    testing::QuickRenderHarness::ensureApplication();
    EXPECT_DOUBLE_EQ(DiagramPainter::font(7.5, QFont::Normal, true).pointSizeF(), 7.5 * 72 / 96);
    EXPECT_EQ(DiagramPainter::font(10, QFont::Medium).pixelSize(), 10);
}

ConversationEntry entry(ConversationRole role, std::string content,
                        std::string stamp = "2026-03-01T15:41:09.250Z") {
    ConversationEntry e;
    e.role = role;
    e.content = std::move(content);
    e.timestamp = std::move(stamp);
    return e;
}

ConversationEntry change(const char* tool, std::int64_t userIndex, const char* summary, const char* stamp) {
    auto e = entry(ConversationRole::toolCall, "", stamp);
    e.toolName = tool;
    e.userEntryIndex = userIndex;
    e.succeeded = true;
    e.summary = summary;
    return e;
}

TEST_F(ToolCallViewsFixture, LedgerListsTheThreadsChangesAndEscapeCloses) {
    ASSERT_TRUE(harness.load("ChangeLedgerSheet",
                             {{"transcript", QVariant::fromValue<QObject*>(&transcript)}}, 480, 520))
        << harness.errors().toStdString();
    EXPECT_NE(item(harness, "ledgerEmpty"), nullptr);
    EXPECT_EQ(item(harness, "ledgerCount"), nullptr);
    harness.writeScreenshot("change-ledger-empty");

    // The open sheet's list updates when a turn ends underneath it.
    transcript.applyEntries(
        {entry(ConversationRole::user, "Can you clean up the low end?"),
         change("set_plugin_parameter", 0, "Bass › Channel EQ: high-pass at 35 Hz",
                "2026-03-01T15:41:09.250Z"),
         change("set_track_volume", 0, "Kick volume to -4.5 dB", "2026-03-01T15:41:12.100Z"),
         entry(ConversationRole::assistant, "Done."),
         entry(ConversationRole::user, "And make the vocal sit forward"),
         change("set_plugin_bypass", 4, "Lead Vox › Compressor bypassed", "2026-03-01T15:44:02Z")});
    QCoreApplication::processEvents();
    EXPECT_EQ(QQmlProperty::read(item(harness, "ledgerCount"), "text").toString(),
              "3 changes Velmora made to your project");
    QStringList headings;
    for (auto* h : items(harness, "ledgerHeading")) headings << QQmlProperty::read(h, "text").toString();
    EXPECT_EQ(headings, QStringList({"\u201CCan you clean up the low end?\u201D",
                                     "\u201CAnd make the vocal sit forward\u201D"}));
    EXPECT_EQ(items(harness, "ledgerChange").size(), 3u);
    harness.writeScreenshot("change-ledger");

    auto* window = qobject_cast<QQuickItem*>(harness.root())->window();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    QCoreApplication::processEvents();
    EXPECT_FALSE(QQmlProperty::read(harness.root(), "isPresented").toBool());
}

// The ledger's scroll bar says there is more: drawn, 3:1 or more against the sheet, while the list
// holds more changes than the sheet shows, and not drawn while every change shows, not even for a
// moment as the sheet opens.
TEST(ChangeLedgerSheet, ItsScrollBarShowsOnlyWhileThereIsMore) {
    testing::QuickRenderHarness::ensureApplication();
    for (const int changes : {2, 30}) {
        SCOPED_TRACE(std::to_string(changes) + " changes");
        std::vector<ConversationEntry> entries{
            entry(ConversationRole::user, "Can you clean up the low end?")};
        for (int i = 0; i < changes; ++i) {
            const std::string stamp = "2026-03-01T15:" + std::to_string(10 + i) + ":12.100Z";
            entries.push_back(change("set_track_volume", 0, "Kick volume to -4.5 dB", stamp.c_str()));
        }
        TranscriptModel ledger;
        ledger.applyEntries(entries);
        testing::QuickRenderHarness harness;
        ASSERT_TRUE(harness.load("ChangeLedgerSheet",
                                 {{"transcript", QVariant::fromValue<QObject*>(&ledger)}}, 480, 520))
            << harness.errors().toStdString();
        ASSERT_EQ(items(harness, "ledgerChange").size(), static_cast<std::size_t>(changes));
        QQuickItem* bar = item(harness, "ledgerScrollBar");
        ASSERT_NE(bar, nullptr);
        if (changes == 2) {
            // Nothing shows where a handle would be, from the first frame on (no bar comes and fades
            // as the sheet opens).
            EXPECT_LT(testing::QuickRenderHarness::scrollBarContrast(bar, harness.grab()), 1.1);
        } else {
            EXPECT_GE(harness.highestScrollBarContrast(bar, 3.0), 3.0);
        }
    }
}

}  // namespace
}  // namespace velmora

#include "ToolCallViewsTest.moc"
