/*
 * Checks the texts, colours and rectangles worked out for a stereo-width bar, a loudness
 * comparison row and a multi-track level meter. Most tests pass readings to make() or layout() and
 * compare the returned values, with attention to the exact limits between zones and to missing or
 * NaN readings. One test instead loads the real view in a render harness and measures its items
 * against the same bar() calculation, tying the drawing to the numbers. Rectangles are given as x,
 * y, width and height.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QRectF>
#include <QString>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "QuickRenderHarness.hpp"
#include "ui/LevelsCompareRow.hpp"
#include "ui/LevelsMeterGeometry.hpp"
#include "ui/StereoFieldRow.hpp"

namespace velmora {
namespace {

// Every ordered comparison with NaN is false, so clamping or range checks alone may not catch it;
// the tests pass it wherever a reading or a size could be unusable.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(StereoFieldRow, WidthReadouts) {
    struct Case {
        double width;
        std::string percent;
        std::string word;
    };
    // The word is chosen from the width itself, not from the rounded percentage: 0.199 reads "20%"
    // yet is still "Narrow", while 0.2 is "Moderate". Each limit belongs to the wider word. Halves
    // round up, so 0.125 gives 12.5 and then "13%", and widths outside 0 to 1 are clamped before
    // formatting.
    const std::vector<Case> cases = {
        {1.3, "100%", "Very wide"}, {-0.2, "0%", "Narrow"},    {0.2, "20%", "Moderate"},
        {0.5, "50%", "Wide"},       {0.8, "80%", "Very wide"}, {0.199, "20%", "Narrow"},
        {0.125, "13%", "Narrow"},   {0.005, "1%", "Narrow"},   {0.4999, "50%", "Moderate"},
    };
    for (const auto& c : cases) {
        const auto row = StereoFieldRow::make(c.width, std::nullopt);
        EXPECT_TRUE(row.hasReading);
        EXPECT_EQ(row.percentText, c.percent) << c.width;
        EXPECT_EQ(row.widthWord, c.word) << c.width;
        // Without a correlation the row is white at 60 % and shows only the percentage line.
        EXPECT_EQ(row.color, (DiagramColor{1, 1, 1, 0.6}));
        EXPECT_FALSE(row.correlationText);
    }
    // No width, or one that is not a number: the no-reading row, whatever the correlation.
    EXPECT_FALSE(StereoFieldRow::make(std::nullopt, 0.5).hasReading);
    EXPECT_FALSE(StereoFieldRow::make(kNaN, 0.5).hasReading);
    // Infinity counts as no reading; it is not clamped to 100% as 1.3 is.
    EXPECT_FALSE(StereoFieldRow::make(std::numeric_limits<double>::infinity(), 0.5).hasReading);
}

TEST(StereoFieldRow, CorrelationWordsAndColours) {
    struct Case {
        double correlation;
        std::string text;
        DiagramColor color;
    };
    // The values sit on the limits: 0, 0.3 and 0.6 each open their own band, and -0.01 falls just
    // below the first. The text has two decimals, so 0 is written "0.00".
    const std::vector<Case> cases = {
        {-0.01, "\xCF\x86 -0.01 \xC2\xB7 mono-collapse risk", {1.0, 0.35, 0.35, 1}},
        {0, "\xCF\x86 0.00 \xC2\xB7 very decorrelated", {1.0, 0.65, 0.25, 1}},
        {0.3, "\xCF\x86 0.30 \xC2\xB7 mono-safe", {0.45, 0.85, 0.55, 1}},
        {0.6, "\xCF\x86 0.60 \xC2\xB7 correlated", {0.35, 0.7, 0.95, 1}},
    };
    for (const auto& c : cases) {
        const auto row = StereoFieldRow::make(0.5, c.correlation);
        EXPECT_EQ(row.correlationText, c.text);
        EXPECT_EQ(row.color, c.color);
    }
    // NaN correlation is treated as missing.
    const auto row = StereoFieldRow::make(0.5, kNaN);
    EXPECT_FALSE(row.correlationText);
    EXPECT_EQ(row.color, (DiagramColor{1, 1, 1, 0.6}));
}

TEST(StereoFieldRow, WidthBar) {
    // The width is clamped to 1, so the band fills all 200. The centre line is 1 wide and starts
    // at 100 - 0.5; the right edge is 1.5 wide and starts at 200 - 1.5, so it ends flush with the
    // bar.
    auto bar = StereoFieldRow::make(1.3, 0.7).bar(200);
    EXPECT_EQ(bar.track, (DiagramRect{0, 0, 200, 18}));
    EXPECT_EQ(bar.centreLine, (DiagramRect{99.5, 0, 1, 18}));
    EXPECT_EQ(bar.band, (DiagramRect{0, 0, 200, 18}));
    EXPECT_EQ(bar.rightEdge, (DiagramRect{198.5, 0, 1.5, 18}));
    // A zero width: no band, both edge lines at the centre.
    bar = StereoFieldRow::make(-0.2, std::nullopt).bar(200);
    EXPECT_EQ(bar.band.width, 0);
    EXPECT_EQ(bar.leftEdge.x, 100);
    // Edge lines lie inward from the band's ends, so with an empty band the right one starts at
    // 100 - 1.5, left of the left edge.
    EXPECT_EQ(bar.rightEdge.x, 98.5);
    // An unusable bar width gives an empty track instead of spreading NaN into the rectangles.
    bar = StereoFieldRow::make(0.5, std::nullopt).bar(kNaN);
    EXPECT_EQ(bar.track.width, 0);
}

// The view draws each layer of a row's bar where the bar puts it: a width past the full range fills
// the bar; one below none draws no band, the left edge at the centre and the right edge 1.5 before
// it.
TEST(StereoFieldRow, TheViewDrawsTheBarsLayersWhereTheBarPutsThem) {
    testing::QuickRenderHarness::ensureApplication();
    // One width above the range, one below it and one ordinary value between.
    for (const double width : {1.3, -0.2, 0.37}) {
        SCOPED_TRACE(width);
        const std::string result =
            R"({"diagramType":"stereo_field","tracks":[{"trackName":"Pad","stereoWidth":)" +
            std::to_string(width) + R"(,"phaseCorrelation":0.7}]})";
        testing::QuickRenderHarness harness;
        ASSERT_TRUE(harness.load(
            "ToolResultVisualView",
            {{"toolName", "show_visual"}, {"resultJSON", QString::fromStdString(result)}}, 560, 200))
            << harness.errors().toStdString();
        // Renders a frame before measuring, as Qt Quick settles pending layout on the way to a
        // render.
        harness.grab();
        QQuickItem* track = harness.findShown("widthTrack");
        ASSERT_NE(track, nullptr);
        const double w = track->width();
        // The view decides the track's width, so the expected bar is computed from w. This check
        // rules out a collapsed track, on which near-zero rectangles would agree with almost
        // anything.
        ASSERT_GT(w, 100);
        // A layer as drawn, from the bar's leading edge.
        const auto drawn = [&](const char* name) {
            QQuickItem* layer = harness.findShown(name);
            // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
            // returns a rectangle. The empty one returned below lets the remaining layers still be
            // checked.
            EXPECT_NE(layer, nullptr) << name;
            if (!layer) return DiagramRect{};
            // Mapped into the track's coordinates, so the result does not depend on how the layers
            // are nested in the view.
            const QRectF r = layer->mapRectToItem(track, QRectF(0, 0, layer->width(), layer->height()));
            return DiagramRect{r.x(), r.y(), r.width(), r.height()};
        };
        const auto expectAt = [](const DiagramRect& drawnRect, const DiagramRect& expected,
                                 const char* layer) {
            EXPECT_NEAR(drawnRect.x, expected.x, 1e-6) << layer;
            EXPECT_NEAR(drawnRect.y, expected.y, 1e-6) << layer;
            EXPECT_NEAR(drawnRect.width, expected.width, 1e-6) << layer;
            EXPECT_NEAR(drawnRect.height, expected.height, 1e-6) << layer;
        };
        const StereoFieldBar bar = StereoFieldRow::make(width, 0.7).bar(w);
        expectAt(drawn("widthTrack"), bar.track, "track");
        expectAt(drawn("widthCentre"), bar.centreLine, "centre line");
        expectAt(drawn("widthBand"), bar.band, "band");
        expectAt(drawn("widthEdge"), bar.leftEdge, "left edge");
        expectAt(drawn("widthEdgeRight"), bar.rightEdge, "right edge");
        // From here the expectations are written out instead of taken from bar(), so an error
        // shared by the view and bar() would still show.
        if (width > 1) expectAt(drawn("widthBand"), {0, 0, w, 18}, "full band");
        if (width < 0) {
            EXPECT_NEAR(drawn("widthBand").width, 0, 1e-6);
            EXPECT_NEAR(drawn("widthEdge").x, w / 2, 1e-6);
            EXPECT_NEAR(drawn("widthEdgeRight").x, w / 2 - 1.5, 1e-6);
        }
    }
}

TEST(LevelsCompareRow, FillColourAndReadout) {
    using Zone = LevelsCompareRow::Zone;
    struct Case {
        std::optional<double> lufs;
        double fraction;
        Zone zone;
        std::string text;
    };
    // The fill is (level + 60) / 60 held between 0 and 1: -6 gives 54/60, -70 gives 0 and 2 gives
    // 1, while the text keeps the unclamped level. Limits belong to the lower zone, so -12 is
    // still green and -6 still yellow. A missing or NaN level is an empty green row reading "n/a".
    const std::vector<Case> cases = {
        {-6, 54.0 / 60, Zone::yellow, "-6.0"},  {-5.9, 54.1 / 60, Zone::red, "-5.9"},
        {-12, 48.0 / 60, Zone::green, "-12.0"}, {-11.9, 48.1 / 60, Zone::yellow, "-11.9"},
        {-70, 0, Zone::green, "-70.0"},         {2, 1, Zone::red, "2.0"},
        {std::nullopt, 0, Zone::green, "n/a"},  {kNaN, 0, Zone::green, "n/a"},
    };
    for (const auto& c : cases) {
        const auto row = LevelsCompareRow::make(c.lufs);
        EXPECT_NEAR(row.fraction, c.fraction, 1e-12) << c.text;
        EXPECT_EQ(row.zone, c.zone) << c.text;
        EXPECT_EQ(row.valueText, c.text);
    }
}

TEST(LevelsMeterGeometry, ZonesOfOneRow) {
    const double width = 400;
    // The levels are chosen for the zones: exactly on the first limit, between the limits, above
    // both, on the floor, below it, and not a number.
    const auto g = LevelsMeterGeometry::layout(
        {{"Kick", -12}, {"Bass", -9}, {"Vox", -3}, {"Pad", -60}, {"Air", -75}, {"Odd", kNaN}}, -14.5, width);
    EXPECT_DOUBLE_EQ(g.barLeft, 81);
    EXPECT_DOUBLE_EQ(g.readoutLeft, 355);
    // What remains between the two columns: 355 - 81 = 274.
    EXPECT_DOUBLE_EQ(g.barWidth, 274);
    // A fixed 36 plus 16 for each row, so six rows give 132.
    EXPECT_DOUBLE_EQ(g.height, 36 + 6 * 16);
    const double at12 = g.xForLevel(-12);
    const double at6 = g.xForLevel(-6);

    ASSERT_EQ(g.rows.size(), 6u);
    // A level exactly at -12 stays wholly green; yellow starts only above it.
    EXPECT_EQ(g.rows[0].green, (DiagramRect{81, 29, at12 - 81, 10}));
    EXPECT_FALSE(g.rows[0].yellow);
    EXPECT_FALSE(g.rows[0].red);
    // Names and readouts keep 6 clear of the bar, at 81 - 6 and 355 + 6, and are centred on the
    // row: 29 + 10 / 2 = 34.
    EXPECT_EQ(g.rows[0].name.at, (DiagramPoint{75, 34}));
    EXPECT_EQ(g.rows[0].readout.at, (DiagramPoint{361, 34}));
    EXPECT_EQ(g.rows[0].readout.text, "-12");

    EXPECT_TRUE(g.rows[1].green);
    ASSERT_TRUE(g.rows[1].yellow);
    EXPECT_DOUBLE_EQ(g.rows[1].yellow->x, at12);
    // The yellow part ends at the level itself, as no red part follows it.
    EXPECT_DOUBLE_EQ(g.rows[1].yellow->x + g.rows[1].yellow->width, g.xForLevel(-9));
    EXPECT_FALSE(g.rows[1].red);

    ASSERT_TRUE(g.rows[2].red);
    // The parts join without a gap or overlap: yellow stops at -6, exactly where red begins, and
    // red runs on to the level.
    EXPECT_DOUBLE_EQ(g.rows[2].yellow->x + g.rows[2].yellow->width, at6);
    EXPECT_DOUBLE_EQ(g.rows[2].red->x, at6);
    EXPECT_DOUBLE_EQ(g.rows[2].red->x + g.rows[2].red->width, g.xForLevel(-3));

    // At or below the floor, or not a number: only the track, and the readout still tells.
    for (std::size_t i : {3u, 4u, 5u}) {
        EXPECT_FALSE(g.rows[i].green || g.rows[i].yellow || g.rows[i].red) << i;
        EXPECT_EQ(g.rows[i].track, (DiagramRect{81, 29 + 16.0 * static_cast<double>(i), 274, 10}));
    }
    EXPECT_EQ(g.rows[4].readout.text, "-75");
    EXPECT_EQ(g.rows[5].readout.text, "n/a");

    // The target's label is truncated while its line sits at the exact level.
    ASSERT_TRUE(g.target);
    // Truncation goes toward zero, so -14.5 reads "-14"; rounding down would give "-15".
    EXPECT_EQ(g.target->label.text, "-14 dB");
    EXPECT_DOUBLE_EQ(g.target->from.x, g.xForLevel(-14.5));
    EXPECT_DOUBLE_EQ(g.target->to.y, 26 + 6 * 16);

    std::vector<std::string> scale;
    for (const auto& label : g.scaleLabels) scale.push_back(label.text);
    EXPECT_EQ(scale, (std::vector<std::string>{"-48", "-24", "-12", "-6", "0"}));
    // The 0 label sits at the bar's right end, 81 + 274.
    EXPECT_DOUBLE_EQ(g.scaleLabels.back().at.x, 355);
    EXPECT_DOUBLE_EQ(g.scaleTicks.front().first.y, 24);
}

TEST(LevelsMeterGeometry, EmptyNarrowAndUnreadable) {
    auto g = LevelsMeterGeometry::layout({}, -14.0, 300);
    EXPECT_DOUBLE_EQ(g.height, 36);
    ASSERT_TRUE(g.target);
    // With no rows there is nothing for the target line to cross, so it shrinks to a point but
    // keeps its label.
    EXPECT_EQ(g.target->from, g.target->to);
    EXPECT_EQ(g.target->label.text, "-14 dB");

    EXPECT_FALSE(LevelsMeterGeometry::layout({{"A", -10}}, std::nullopt, 300).target);
    EXPECT_FALSE(LevelsMeterGeometry::layout({{"A", -10}}, kNaN, 300).target);
    // Truncating -0.4 must not leave a minus sign in front of the zero.
    EXPECT_EQ(LevelsMeterGeometry::layout({}, -0.4, 300).target->label.text, "0 dB");

    // Narrower than the label and readout columns: bars of no length, never backwards.
    g = LevelsMeterGeometry::layout({{"A", -3}}, -14.0, 60);
    EXPECT_DOUBLE_EQ(g.barWidth, 0);
    EXPECT_FALSE(g.rows[0].green || g.rows[0].yellow || g.rows[0].red);
    g = LevelsMeterGeometry::layout({{"A", -3}}, -14.0, kNaN);
    EXPECT_DOUBLE_EQ(g.barWidth, 0);
}

}  // namespace
}  // namespace velmora
