#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ui/OverlapCurveGeometry.hpp"
#include "ui/SpectrumCurveGeometry.hpp"
#include "ui/SpectrumInterpolation.hpp"

namespace velmora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool allFinite(const DiagramPath& path) {
    for (const auto& p : path)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

TEST(SpectrumInterpolation, EndsAnchorsAndSplineSwings) {
    const std::vector<double> bands = {0.5, 0.4, 0.3, 0.2, 0.1};
    const auto points = SpectrumInterpolation::interpolateSpectrum(bands, 200, 400);
    ASSERT_EQ(points.size(), 200u);
    EXPECT_DOUBLE_EQ(points.front().x, 0);
    EXPECT_NEAR(points.front().value, 0.3 * 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(points.back().x, 400);
    EXPECT_NEAR(points.back().value, 0.3 * 0.1, 1e-12);

    // Five equal bands: the curve swings just above 0.2 between 40 and 150 Hz, and never below 0.
    const auto flat = SpectrumInterpolation::interpolateSpectrum({0.2, 0.2, 0.2, 0.2, 0.2}, 200, 1);
    const double from = SpectrumInterpolation::frequencyFraction(40);
    const double to = SpectrumInterpolation::frequencyFraction(150);
    int inside = 0;
    for (const auto& p : flat) {
        EXPECT_GE(p.value, 0);
        if (p.x > from && p.x < to) {
            ++inside;
            EXPECT_GT(p.value, 0.2);
            EXPECT_LT(p.value, 0.211);
        }
    }
    EXPECT_GT(inside, 10);
    EXPECT_NEAR(SpectrumInterpolation::frequencyFraction(20), 0, 1e-12);
    EXPECT_NEAR(SpectrumInterpolation::frequencyFraction(20000), 1, 1e-12);
    EXPECT_DOUBLE_EQ(SpectrumInterpolation::xForFrequency(30000, 300), 300);
    EXPECT_DOUBLE_EQ(SpectrumInterpolation::xForFrequency(5, 300), 0);

    // Overshoot below zero is cut to zero.
    for (const auto& p : SpectrumInterpolation::interpolateSpectrum({0, 1, 0, 1, 0}, 200, 1))
        EXPECT_GE(p.value, 0);
}

TEST(SpectrumInterpolation, DegenerateInputs) {
    const std::vector<double> bands = {0.2, 0.3, 0.4, 0.3, 0.2};
    // One point sits at the start instead of dividing by zero.
    const auto one = SpectrumInterpolation::interpolateSpectrum(bands, 1, 300);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (SpectrumPoint{0, 0.3 * 0.2}));
    EXPECT_TRUE(SpectrumInterpolation::interpolateSpectrum(bands, 0, 300).empty());
    EXPECT_TRUE(SpectrumInterpolation::interpolateSpectrum(bands, -5, 300).empty());
    EXPECT_TRUE(SpectrumInterpolation::interpolateSpectrum({0.1, 0.2, 0.3, 0.4}, 200, 300).empty());
    EXPECT_TRUE(SpectrumInterpolation::interpolateSpectrum(bands, 200, kNaN).empty());

    // A band that is not a number makes the samples it reaches 0; the rest are drawn as computed.
    const auto zeroed = SpectrumInterpolation::interpolateSpectrum({0.2, kNaN, 0.2, 0.2, 0.2}, 200, 1);
    ASSERT_EQ(zeroed.size(), 200u);
    for (const auto& p : zeroed) {
        if (p.x < SpectrumInterpolation::frequencyFraction(2500) - 1e-12)
            EXPECT_EQ(p.value, 0) << p.x;
        else
            EXPECT_GT(p.value, 0.05) << p.x;
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& p : SpectrumInterpolation::interpolateSpectrum({inf, 0.2, 0.2, 0.2, 0.2}, 200, 1))
        EXPECT_TRUE(std::isfinite(p.value));
}

TEST(SpectrumCurveGeometry, LayoutOfOneTrack) {
    // Five equal bands of 0.2: scale 0.3, dots two thirds of the plot above the baseline, "20%".
    auto g = SpectrumCurveGeometry::layout("Bass", {0.2, 0.2, 0.2, 0.2, 0.2}, 400, 140);
    EXPECT_DOUBLE_EQ(g.scale, 0.3);
    EXPECT_DOUBLE_EQ(g.plotTop, 34);
    EXPECT_DOUBLE_EQ(g.baseline, 124);
    ASSERT_TRUE(g.title);
    EXPECT_EQ(g.title->text, "Bass frequency balance");
    ASSERT_EQ(g.markers.size(), 5u);
    for (const auto& m : g.markers) {
        EXPECT_NEAR(g.baseline - m.centre.y, 2.0 / 3.0 * g.plotHeight, 1e-9);
        EXPECT_EQ(m.percentage.text, "20%");
        EXPECT_DOUBLE_EQ(m.percentage.at.y, m.centre.y - 8);
    }
    EXPECT_EQ(g.markers[2].name->text, "Low Mid");
    EXPECT_DOUBLE_EQ(g.markers[2].name->at.y, 136);
    ASSERT_EQ(g.gridXs.size(), 3u);
    EXPECT_NEAR(g.gridXs[1], 400 * (3 - std::log10(20)) / 3, 1e-9);
    EXPECT_EQ(g.line.size(), 200u);
    EXPECT_EQ(g.area.size(), 202u);
    EXPECT_EQ(g.area.front(), (DiagramPoint{0, 124}));
    EXPECT_EQ(g.area.back(), (DiagramPoint{400, 124}));

    // One band of 0.9: that dot touches the top; overshoot above the scale is drawn at the top.
    g = SpectrumCurveGeometry::layout("", {0, 0, 0.9, 0, 0}, 400, 140);
    EXPECT_DOUBLE_EQ(g.scale, 0.9);
    EXPECT_FALSE(g.title);
    EXPECT_DOUBLE_EQ(g.plotTop, 16);
    EXPECT_DOUBLE_EQ(g.markers[2].centre.y, g.plotTop);
    for (const auto& p : g.line) EXPECT_GE(p.y, g.plotTop);

    // All zero: everything on the baseline, "0%".
    g = SpectrumCurveGeometry::layout("", {0, 0, 0, 0, 0}, 400, 140);
    EXPECT_DOUBLE_EQ(g.scale, 0.3);
    for (const auto& p : g.line) EXPECT_DOUBLE_EQ(p.y, g.baseline);
    EXPECT_EQ(g.markers[0].percentage.text, "0%");

    // A surface too short for a plot keeps a plot one point high.
    g = SpectrumCurveGeometry::layout("Kick", {0.1, 0.2, 0.3, 0.2, 0.1}, 300, 40);
    EXPECT_DOUBLE_EQ(g.plotHeight, 1);
    EXPECT_TRUE(allFinite(g.line));
}

TEST(SpectrumCurveGeometry, MissingAndUnreadableData) {
    // Fewer than five bands: title, grid and baseline only; the dots that exist are drawn.
    auto g = SpectrumCurveGeometry::layout("Pad", {0.3, 0.2}, 400, 140);
    EXPECT_TRUE(g.line.empty());
    EXPECT_TRUE(g.area.empty());
    EXPECT_TRUE(g.markers.empty());
    EXPECT_EQ(g.gridXs.size(), 3u);

    g = SpectrumCurveGeometry::layout("", {}, 400, 140);
    EXPECT_DOUBLE_EQ(g.scale, 0.3);
    EXPECT_TRUE(g.line.empty());

    // A band that is not a number: no dot for it, no NaN anywhere, scale from the readable bands.
    g = SpectrumCurveGeometry::layout("Vox", {0.2, kNaN, 0.5, 0.2, 0.2}, 400, 140, {100, kNaN, 1000},
                                      {"Sub", "Bass"});
    EXPECT_DOUBLE_EQ(g.scale, 0.5);
    EXPECT_EQ(g.markers.size(), 4u);
    EXPECT_TRUE(allFinite(g.line));
    EXPECT_TRUE(allFinite(g.area));
    EXPECT_EQ(g.gridXs.size(), 2u);
    // Fewer names than dots: the dots without a name are drawn bare.
    EXPECT_TRUE(g.markers[0].name);
    EXPECT_FALSE(g.markers[1].name);

    g = SpectrumCurveGeometry::layout("", {0.2, 0.2, 0.2, 0.2, 0.2}, kNaN, kNaN);
    EXPECT_TRUE(allFinite(g.line));
}

TEST(OverlapCurveGeometry, RangeTexts) {
    using Range = std::optional<std::pair<double, double>>;
    const std::vector<std::pair<std::string, Range>> cases = {
        {"200-500 Hz", Range({200, 500})},
        {"200 - 500hz", Range({200, 500})},
        {"2k-4k", Range({2000, 4000})},
        {"2K-4K", Range({2000, 4000})},
        {"2.5kHz - 5kHz", Range({2500, 5000})},
        {"80-1.2k", Range({80, 1200})},
        {"-200-500", Range({200, 500})},
        {"1k-200", Range({1000, 200})},
        {"200 to 500 Hz", std::nullopt},
        {"200-500-800", std::nullopt},
        {"2k", std::nullopt},
        {"200\xE2\x80\x93"
         "500",
         std::nullopt},
        {"", std::nullopt},
        {"200\t-500", std::nullopt},
        {"nan-500", std::nullopt},
        {"infk-2k", std::nullopt},
    };
    for (const auto& [text, range] : cases)
        EXPECT_EQ(OverlapCurveGeometry::parseRangeHz(text), range) << text;
}

TEST(OverlapCurveGeometry, SharedRegionLegendAndShading) {
    const std::vector<double> bands = {0.3, 0.4, 0.2, 0.25, 0.1};
    auto g = OverlapCurveGeometry::layout({{"Kick", bands}, {"Bass", bands}}, "", 330, 160);
    EXPECT_DOUBLE_EQ(g.plotTop, 24);
    EXPECT_DOUBLE_EQ(g.baseline, 142);
    EXPECT_DOUBLE_EQ(g.scale, 0.4);
    EXPECT_FALSE(g.shadedRange);
    ASSERT_EQ(g.tracks.size(), 2u);
    // Identical curves share their whole area.
    EXPECT_EQ(g.sharedRegion, g.tracks[0].area);
    EXPECT_EQ(g.tracks[0].area.size(), 202u);
    EXPECT_EQ(g.tracks[1].swatch, (DiagramRect{118, 6, 7, 7}));
    EXPECT_EQ(g.tracks[1].name.at, (DiagramPoint{130, 9}));

    // The shared region follows the lower curve.
    g = OverlapCurveGeometry::layout({{"A", {0.4, 0.4, 0.4, 0.4, 0.4}}, {"B", {0.1, 0.1, 0.1, 0.1, 0.1}}}, "",
                                     300, 160);
    EXPECT_EQ(g.sharedRegion, g.tracks[1].area);

    // Seven tracks: three legend rows, the seventh reuses the first colours; narrow surfaces keep
    // 110-point legend columns.
    std::vector<OverlapTrack> seven(7, OverlapTrack{"T", bands});
    g = OverlapCurveGeometry::layout(seven, "200-1k", 200, 160);
    EXPECT_DOUBLE_EQ(g.plotTop, 56);
    EXPECT_EQ(g.tracks[6].paletteIndex, 0u);
    EXPECT_EQ(g.tracks[5].paletteIndex, 5u);
    EXPECT_DOUBLE_EQ(g.tracks[2].swatch.x, 228);
    EXPECT_DOUBLE_EQ(g.tracks[6].swatch.y, 38);
    ASSERT_TRUE(g.shadedRange);
    EXPECT_NEAR(g.shadedRange->x, SpectrumInterpolation::xForFrequency(200, 200), 1e-9);
    EXPECT_NEAR(g.shadedRange->x + g.shadedRange->width, SpectrumInterpolation::xForFrequency(1000, 200),
                1e-9);
    EXPECT_DOUBLE_EQ(g.shadedRange->y, 56);
    EXPECT_DOUBLE_EQ(g.shadedRange->height, g.plotHeight);
    EXPECT_FALSE(OverlapCurveGeometry::layout(seven, "1k-200", 200, 160).shadedRange);
}

TEST(OverlapCurveGeometry, ScaleLabelsAndUnreadableData) {
    // All zero: scale 0.3 and everything on the baseline.
    auto g = OverlapCurveGeometry::layout({{"A", {0, 0, 0, 0, 0}}, {"B", {0, 0, 0, 0, 0}}}, "", 300, 160);
    EXPECT_DOUBLE_EQ(g.scale, 0.3);
    for (const auto& p : g.sharedRegion) EXPECT_DOUBLE_EQ(p.y, g.baseline);
    // No band at all: scale 0.5, no curves, legend still there.
    g = OverlapCurveGeometry::layout({{"A", {}}, {"B", {}}}, "", 300, 160);
    EXPECT_DOUBLE_EQ(g.scale, 0.5);
    EXPECT_TRUE(g.sharedRegion.empty());
    EXPECT_TRUE(g.tracks[0].line.empty());
    EXPECT_EQ(g.tracks[1].name.text, "B");

    std::vector<std::string> labels;
    for (const auto& label :
         OverlapCurveGeometry::layout({}, "", 300, 160, {60, 200, 1000, 2500, 12000, kNaN}).gridLabels)
        labels.push_back(label.text);
    EXPECT_EQ(labels, (std::vector<std::string>{"60", "200", "1k", "2k", "12k"}));

    // A track with a band that is not a number: the samples it reaches lie on the baseline, and
    // nothing is NaN.
    g = OverlapCurveGeometry::layout({{"A", {0.2, kNaN, 0.2, 0.2, 0.2}},
                                      {"B", {0.3, 0.3, 0.3, 0.3, 0.3}},
                                      {"C", {0.1, 0.1, 0.1, 0.1, 0.1}}},
                                     "", 300, 160);
    ASSERT_EQ(g.tracks[0].line.size(), 200u);
    EXPECT_DOUBLE_EQ(g.tracks[0].line.front().y, g.baseline);
    EXPECT_TRUE(allFinite(g.tracks[0].line));
    EXPECT_TRUE(allFinite(g.sharedRegion));
    EXPECT_EQ(g.sharedRegion.size(), g.tracks[0].line.size() + 2);
}

}  // namespace
}  // namespace velmora
