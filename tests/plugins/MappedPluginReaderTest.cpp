/*
 * Checks how raw control values become display numbers and texts, how units are matched, and how a
 * switch's state is read from the colour of a pixel. The first tests call static functions on
 * small hand-made definitions and images. The last two open a simulated compressor and read it
 * through its map, which brings those pieces together. One of them compares the result with the
 * same values read through the Controls view.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "base/Text.hpp"
#include "plugins/ControlsViewFallback.hpp"
#include "plugins/MappedPluginReader.hpp"
#include "plugins/MappedPluginWriter.hpp"
#include "plugins/PixelProbe.hpp"
#include "plugins/PluginTesting.hpp"

namespace velmora {
namespace {

// Builds a definition with just the fields the conversion uses. The display bounds come first and
// the raw bounds second.
ParameterDef bounds(double dMin, double dMax, std::int64_t rMin, std::int64_t rMax,
                    std::optional<ParameterCurve> curve = std::nullopt) {
    ParameterDef d;
    d.displayMin = dMin;
    d.displayMax = dMax;
    d.rawMin = rMin;
    d.rawMax = rMax;
    d.curve = curve;
    return d;
}

TEST(MappedPluginReader, RawToDisplayFollowsTheCurveTheTableAndTheBounds) {
    const auto log = bounds(20, 20000, 0, 100, ParameterCurve::logarithmic);
    EXPECT_DOUBLE_EQ(*MappedPluginReader::rawToDisplay(0, log), 20.0);
    // Half way along a logarithmic range is the geometric mean: 20 * (20000 / 20)^0.5, about
    // 632.5, where a linear law would give 10010.
    EXPECT_NEAR(*MappedPluginReader::rawToDisplay(50, log), 20 * std::sqrt(1000.0), 1e-9);
    EXPECT_DOUBLE_EQ(*MappedPluginReader::rawToDisplay(150, log), 20000.0) << "clamped";
    // A logarithmic law needs the ratio of the bounds, which does not exist when one of them is 0.
    // The linear result is 0.5 * 20000.
    EXPECT_DOUBLE_EQ(
        *MappedPluginReader::rawToDisplay(50, bounds(0, 20000, 0, 100, ParameterCurve::logarithmic)), 10000.0)
        << "a logarithmic law with a bound at 0 is linear";
    // The expected value is 100 * (2^t - 1) with t = 0.5, about 41.42. That law still meets both
    // bounds: 0 at t = 0 and 100 at t = 1.
    EXPECT_NEAR(*MappedPluginReader::rawToDisplay(50, bounds(0, 100, 0, 100, ParameterCurve::exponential)),
                100 * (std::sqrt(2.0) - 1), 1e-9);
    // Equal raw bounds leave a span of 0 to divide by, so there is no value.
    EXPECT_FALSE(MappedPluginReader::rawToDisplay(5, bounds(0, 1, 10, 10)));
    ParameterDef missing = bounds(0, 1, 0, 10);
    missing.displayMax.reset();
    EXPECT_FALSE(MappedPluginReader::rawToDisplay(5, missing));

    ParameterDef table = bounds(0, 1, 0, 10);
    // The table replaces both pairs of bounds: its raw values run to 100 although rawMax is 10.
    // Raw 25 lies half way between 0 and 50, so the result is -60 + 0.5 * 54 = -33. Values beyond
    // the table take its end points.
    table.curveTable = std::vector<CurvePoint>{{0, -60}, {50, -6}, {100, 0}};
    EXPECT_DOUBLE_EQ(*MappedPluginReader::rawToDisplay(25, table), -33.0);
    EXPECT_DOUBLE_EQ(*MappedPluginReader::rawToDisplay(-5, table), -60.0);
    EXPECT_DOUBLE_EQ(*MappedPluginReader::rawToDisplay(200, table), 0.0);
    // One point gives no segment to interpolate on, so the bounds decide again: 5 of 0 to 10 is
    // 0.5.
    table.curveTable = std::vector<CurvePoint>{{0, -60}};
    EXPECT_DOUBLE_EQ(*MappedPluginReader::rawToDisplay(5, table), 0.5) << "a one-point table is ignored";
    EXPECT_DOUBLE_EQ(MappedPluginReader::interpolateTable(5, {}), 0.0);
}

TEST(MappedPluginReader, FormatsDisplaysByUnit) {
    struct Case {
        double value;
        std::optional<std::string> unit;
        const char* text;
    };
    // 999.6 Hz shows that the unit is chosen before rounding: the value is below 1000, so it stays
    // in Hz and then rounds to "1000 Hz", not "1.00 kHz".
    const Case cases[] = {{1500, "Hz", "1.50 kHz"}, {999.6, "Hz", "1000 Hz"}, {2500, "ms", "2.50 s"},
                          {20.4, "ms", "20 ms"},    {3, "dB", "3.0 dB"},      {0.5, std::nullopt, "0.50"},
                          {7, "bars", "7.0 bars"},  {4, ":1", "4.0:1"},       {25, "%", "25%"},
                          {2.5, "kHz", "2.50 kHz"}, {1.5, "s", "1.50 s"},     {0.25, "st", "0.25 st"}};
    for (const auto& c : cases)
        EXPECT_EQ(MappedPluginReader::formatDisplay(c.value, c.unit), c.text) << c.text;
}

TEST(MappedPluginReader, DescriptionUnitsMatchByFamily) {
    EXPECT_TRUE(MappedPluginReader::axDescUnitMatches("-3.5 dB", "dB"));
    EXPECT_FALSE(MappedPluginReader::axDescUnitMatches("-3.5 dB", "%"));
    // A scaled unit belongs to the family of its base unit, and no space is needed before it.
    EXPECT_TRUE(MappedPluginReader::axDescUnitMatches("1.2kHz", "Hz"));
    EXPECT_TRUE(MappedPluginReader::axDescUnitMatches("50%", "%"));
    EXPECT_TRUE(MappedPluginReader::axDescUnitMatches("1.20 s", "ms"));
    EXPECT_FALSE(MappedPluginReader::axDescUnitMatches("4.0:1", ":1"))
        << "a text ending in a digit has no unit";
    // "x" shares a group with other ratios, while a unit without a known family forms a group of
    // its own in lower case.
    EXPECT_EQ(MappedPluginWriter::unitGroup("x"), "ratio");
    EXPECT_EQ(MappedPluginWriter::unitGroup("Bars"), "bars");
}

TEST(PixelProbe, SamplesInsideTheImageOnlyAndReadsTiesAsLit) {
    PluginWindowImage image;
    image.image.width = 20;
    image.image.height = 10;
    image.image.pixels.assign(200, 0xFF102030u);
    // Point (4, 2) at two pixels a point is pixel (8, 4), which lies at index 4 * 20 + 8. The
    // packed value holds red, green and blue in its lower three bytes, in that order from the top.
    image.image.pixels[4 * 20 + 8] = 0xFF28C85Au;
    image.width = 10;  // two pixels a point
    image.height = 5;
    auto px = PixelProbe::sample(image, 4, 2);
    ASSERT_TRUE(px);
    EXPECT_EQ(px->r, 0x28);
    EXPECT_EQ(px->g, 0xC8);
    EXPECT_EQ(px->b, 0x5A);
    // Coordinates are points, so x = 10 and y = 5 are the first outside. The extreme values would
    // overflow if they were scaled before the bounds check.
    for (auto [x, y] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {10, 0}, {-1, 0}, {0, 5}, {INT64_MAX, 0}, {0, INT64_MIN}})
        EXPECT_FALSE(PixelProbe::sample(image, x, y)) << x << "," << y;

    // The colour (50, 0, 50) differs from each reference by 50 in red and 50 in blue, which makes
    // the tie. (200, 200, 200) is near neither, so it is not forced into one of the two states.
    StateProbe probe{0, 0, {100, 0, 0}, {0, 0, 100}, 80};
    EXPECT_EQ(PixelProbe::evaluate({50, 0, 50}, probe), StateProbeResult::lit) << "equally far: lit";
    EXPECT_EQ(PixelProbe::evaluate({10, 0, 90}, probe), StateProbeResult::dark);
    EXPECT_EQ(PixelProbe::evaluate({200, 200, 200}, probe), StateProbeResult::unknown);
    // A reference with four components is unusable, even though its first three match the pixel
    // exactly.
    probe.litRGB = {100, 0, 0, 0};
    EXPECT_EQ(PixelProbe::evaluate({100, 0, 0}, probe), StateProbeResult::unknown);
}

TEST(MappedPluginReader, ReadsTheSimulatedCompressorWithUnitsProbesAndOptions) {
    testing::PluginWorld w({"Compressor"});
    auto window = w.open(0);
    ASSERT_TRUE(window);
    const auto& map = w.maps.mapsByKey.at("compressor");
    auto entries = MappedPluginReader::readAll(w.logic, map, *window);
    ASSERT_EQ(entries.size(), map.parameters.size());
    std::map<std::string, std::pair<std::string, std::string>> got;
    for (const auto& e : entries) {
        EXPECT_EQ(e.source, ParameterSource::map);
        ASSERT_TRUE(e.currentDisplay) << e.def.label;
        got[e.def.label] = {e.currentRaw.value_or(""), *e.currentDisplay};
    }
    EXPECT_EQ(got["Threshold"], std::make_pair(std::string("400"), std::string("-20.0 dB")));
    EXPECT_EQ(got["Ratio"].second, "4.0:1") << "computed: a ratio's description carries no unit";
    EXPECT_EQ(got["Attack"].second, "20.5 ms");
    EXPECT_EQ(got["Knee"].second, "0.20");
    EXPECT_EQ(got["Circuit Type"], std::make_pair(std::string("vca"), std::string("VCA")))
        << "read from pixels";
    EXPECT_EQ(got["Limiter"], std::make_pair(std::string("0"), std::string("off"))) << "read from pixels";
    EXPECT_EQ(got["Auto Gain"], std::make_pair(std::string("zero"), std::string("0 dB")));
    EXPECT_EQ(got["Mix"].second, "100%");

    // The same values through Logic's Controls view.
    w.logic.switchPluginWindowView(*window, PluginViewPreference::controls);
    // The switch takes simulated time. The window is then looked up again instead of using the
    // element found before the switch.
    w.world.clock.sleepSeconds(0.3);
    auto rows =
        ControlsViewFallback::read(w.world.ax, w.world.clock, *w.logic.findPluginWindow(w.app(), w.main()));
    ASSERT_EQ(rows.size(), entries.size());
    // Rows are matched by label, so the two views may differ in order. Numbers must agree to the
    // character, option names apart from case.
    for (const auto& row : rows) {
        ASSERT_TRUE(got.count(row.def.label)) << row.def.label;
        const std::string mapped = got[row.def.label].second;
        if (row.def.type == ParameterType::continuous)
            EXPECT_EQ(*row.currentDisplay, mapped) << row.def.label;
        else
            EXPECT_TRUE(text::equalsIgnoringCase(*row.currentDisplay, mapped)) << row.def.label;
    }
}

TEST(MappedPluginReader, ProbesFollowTheWindowAndATinyWindowGivesNoImage) {
    testing::PluginWorld w({"Compressor"});
    auto window = w.open(0);
    ASSERT_TRUE(window);
    const auto& map = w.maps.mapsByKey.at("compressor");
    const ParameterDef& limiter = map.parameters.at(7);
    const ParameterDef& circuit = map.parameters.at(6);
    // The simulated values are set first and shown by the refresh. Indexes 7 and 6 are the same
    // controls as in the map above, and raw 3 is expected back as the option name "opto".
    w.plugins().parameters().setRaw(2, 0, "Compressor", 7, 1);
    w.plugins().parameters().setRaw(2, 0, "Compressor", 6, 3);
    w.world.logic.refresh();
    auto on = MappedPluginReader::read(w.logic, limiter, *window, nullptr, nullptr);
    EXPECT_EQ(on.display, std::optional<std::string>("on"));
    EXPECT_EQ(MappedPluginReader::read(w.logic, circuit, *window, nullptr, nullptr).raw,
              std::optional<std::string>("opto"));

    // At 10 points wide the window yields no image. The read must then leave both values empty,
    // since answering "off" would be a guess.
    w.world.ax.setAttributeValue(*window, "AXSize", AXValue(Size{10, 300}));
    w.world.clock.sleepSeconds(0.2);
    EXPECT_FALSE(MappedPluginReader::windowImage(w.logic, *window));
    auto none = MappedPluginReader::read(w.logic, limiter, *window, nullptr, nullptr);
    EXPECT_FALSE(none.raw);
    EXPECT_FALSE(none.display);
}

}  // namespace
}  // namespace velmora
