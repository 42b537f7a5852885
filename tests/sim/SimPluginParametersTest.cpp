/*
 * Checks a simulated plug-in's parameters twice: as bare numbers in the catalogue, and as a person
 * meets them in a plug-in window. The fixture builds a world with a single track, hands that track
 * a plug-in chain and opens a slot's window in the view a test names. Tests then write through
 * accessibility elements and read the result back from the parameter model, from readout text or
 * from drawn pixels. The window id that opening returns is the prefix of every element key used
 * afterwards, so a window must be opened before its controls can be addressed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kernel/AXRead.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/plugins/SimPluginFace.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

namespace velmora::sim {
namespace {

struct PluginFixture {
    // The chain goes straight into the project's data, so the refresh has to come last for Logic's
    // simulated interface to be built from the new plug-ins and selection.
    explicit PluginFixture(std::vector<std::string> chain) {
        world.logic.project().track(1)->plugins = std::move(chain);
        world.logic.project().selectedTrackId = 1;
        world.logic.refresh();
    }
    SimWorld world{ScenarioBuilder().project("Song").track("Vox").build()};
    SimPluginWindows& windows() { return world.logic.pluginWindows(); }
    // Returns the id of the window it opened, taken from the back of the window list, where the
    // newest one sits. The view is switched as a user would do it: show the view button's menu,
    // then press the entry named by the view. The sleeps run on the world's virtual clock and give
    // each step time to take effect before the next looks up its element.
    int open(std::size_t slot, const std::string& view) {
        windows().open(1, slot);
        world.clock.sleepSeconds(1.0);
        const int id = windows().windows().back().id;
        world.ax.performAction(element("plugwin/" + std::to_string(id) + "/view"), "AXShowMenu");
        world.clock.sleepSeconds(0.1);
        world.ax.performAction(element("plugwin/" + std::to_string(id) + "/view/menu/" + view), "AXPress");
        world.clock.sleepSeconds(0.1);
        return id;
    }
    AXElement element(const std::string& key) {
        return world.ax.elementFor(world.ax.nodeByKey(SimLogic::kPid, key));
    }
    std::uint32_t pixel(int id, Point at) {
        // Stays empty when no window has this id, and the result is then 0, the same as a black
        // pixel. The mask drops the top byte, so expected colours are written as plain 0xRRGGBB.
        std::optional<WindowImage> image;
        for (const auto& w : world.logic.state().windows)
            if (w.id == id) image = windows().draw(id, w.frame);
        return image ? image->pixel(static_cast<int>(at.x), static_cast<int>(at.y)) & 0xFFFFFFu : 0;
    }
    // Keeps the window's image beside the test output as a PPM file, for people to look at.
    void keep(int id, const std::string& name) {
        for (const auto& w : world.logic.state().windows) {
            if (w.id != id) continue;
            auto image = windows().draw(id, w.frame);
            std::filesystem::create_directories(VELMORA_TEST_OUTPUT_DIR "/plugins");
            std::ofstream out(std::string(VELMORA_TEST_OUTPUT_DIR "/plugins/") + name + ".ppm",
                              std::ios::binary);
            // The P6 header gives width, height and the largest channel value, followed by three
            // raw bytes per pixel. Binary mode matters, since a text stream may rewrite bytes that
            // look like line ends.
            out << "P6\n" << image->width << " " << image->height << "\n255\n";
            for (auto p : image->pixels)
                out << char((p >> 16) & 255) << char((p >> 8) & 255) << char(p & 255);
        }
    }
};

TEST(SimPluginParameters, DisplayLawsAndTexts) {
    SimPluginParameters catalogue;
    const auto& comp = catalogue.type("Compressor").parameters;
    EXPECT_EQ(SimPluginParameters::displayText(comp[0], 400), "-20.0 dB");
    EXPECT_EQ(SimPluginParameters::displayText(comp[1], 1000), "30.0:1");
    EXPECT_EQ(SimPluginParameters::displayText(comp[3], 1000), "5.00 s");
    EXPECT_EQ(SimPluginParameters::displayText(comp[6], 2), "FET");
    // The raw range of this parameter ends at 600, as the clamping check below shows, so position
    // 150 is 150 / 600 = 0.25.
    EXPECT_EQ(SimPluginParameters::positionText(comp[0], 150), "0.25");
    // An unknown plug-in name still yields a usable type, with a parameter called Mix at its
    // front, instead of failing.
    EXPECT_EQ(catalogue.type("Unknown Thing").parameters.front().name, "Mix");
    catalogue.setRaw(1, 0, "Compressor", 0, 5000);
    EXPECT_EQ(catalogue.raw(1, 0, "Compressor", 0), 600) << "clamped";
    // Track 1, slot 0 held 600 for the compressor a moment ago. Asking for the same slot under
    // another plug-in name gives that plug-in's own starting value, not the old number.
    EXPECT_EQ(catalogue.raw(1, 0, "Noise Gate", 0), 500) << "another plug-in in the slot starts afresh";
}

TEST(SimPluginParameters, ControlsViewWritesMoveTheModelAndTheReadout) {
    PluginFixture f({"Compressor"});
    const int id = f.open(0, "Controls");
    const std::string row = "plugwin/" + std::to_string(id) + "/ctl/";
    // The slider takes whole raw steps: 300.4 lands on 300, which the readout shows as -30.0 dB. A
    // value of the wrong type is refused below with an error.
    EXPECT_EQ(f.world.ax.setAttributeValue(f.element(row + "0"), "AXValue", AXValue(300.4)),
              AXError::Success);
    EXPECT_EQ(f.windows().parameters().raw(1, 0, "Compressor", 0), 300);
    EXPECT_EQ(ax::string(f.world.ax, f.element(row + "0/readout"), "AXValue"), "-30.0 dB");
    EXPECT_EQ(f.world.ax.setAttributeValue(f.element(row + "0"), "AXValue", AXValue("loud")),
              AXError::IllegalArgument);
    f.world.ax.performAction(f.element(row + "7"), "AXPress");
    EXPECT_EQ(ax::number(f.world.ax, f.element(row + "7"), "AXValue"), 1.0) << "the limiter switch";
    EXPECT_EQ(ax::string(f.world.ax, f.element(row + "6"), "AXValue"), "VCA");
}

TEST(SimPluginParameters, TheFaceShowsLampsWhereTheLayoutSaysAndTheTableScrolls) {
    PluginFixture f({"Compressor", "SpaceVerb", "Channel EQ"});
    const int comp = f.open(0, "Editor");
    // The probe point comes from the same layout class that places the lamp, so moving a lamp in
    // the layout does not break the test. Ten pixels in from the corner keeps clear of the lamp's
    // edge.
    const Rect lamp = SimPluginFace::lamp(7);
    const Point centre{lamp.minX() + 10, lamp.minY() + 10};
    EXPECT_EQ(f.pixel(comp, centre), 0x464646u) << "the limiter is off";
    f.world.ax.performAction(f.element("plugwin/" + std::to_string(comp) + "/ed/7"), "AXPress");
    EXPECT_EQ(f.pixel(comp, centre), 0x28C85Au) << "and lights when pressed";
    // Choice 1 of parameter 6 is lit without being pressed, which agrees with the Controls view
    // reading "VCA" for that parameter in a fresh slot.
    const Rect vca = SimPluginFace::choiceLamp(6, 1);
    EXPECT_EQ(f.pixel(comp, Point{vca.minX() + 6, vca.minY() + 6}), 0x28C85Au);
    f.keep(comp, "compressor-editor");
    f.keep(f.open(1, "Editor"), "spaceverb-editor");

    PluginFixture eq({"Channel EQ"});
    const int id = eq.open(0, "Controls");
    eq.keep(id, "channel-eq-controls");
    const std::string p = "plugwin/" + std::to_string(id);
    EXPECT_FALSE(eq.world.ax.nodeByKey(SimLogic::kPid, p + "/scrollbar")) << "15 rows fit the window";
    // Shrinking the window to a height of 200 leaves too little room for the 15 rows, which is
    // what brings the scrollbar into being.
    eq.world.ax.setAttributeValue(eq.element("window/" + std::to_string(id)), "AXSize",
                                  AXValue(Size{640, 200}));
    eq.world.clock.sleepSeconds(0.1);
    ASSERT_TRUE(eq.world.ax.nodeByKey(SimLogic::kPid, p + "/scrollbar"));
    const double top = ax::point(eq.world.ax, eq.element(p + "/ctl/0/row"), "AXPosition")->y;
    eq.world.ax.setAttributeValue(eq.element(p + "/scrollbar"), "AXValue", AXValue(1.0));
    // Screen y grows downwards, so scrolling to the end gives the first row a smaller y. It
    // remains an element with a position, and the table still reports 15 rows.
    EXPECT_LT(ax::point(eq.world.ax, eq.element(p + "/ctl/0/row"), "AXPosition")->y, top);
    EXPECT_EQ(ax::elements(eq.world.ax, eq.element(p + "/table"), "AXRows").size(), 15u);
}

}  // namespace
}  // namespace velmora::sim
