/*
 * Tests the store of plug-in parameter ranges: how it reads its JSON file, turns display texts
 * into numbers and units, and learns a range by probing a slider in a simulated Controls view. The
 * store is reached through static functions, so its state outlives a single test. RangeFile points
 * it at a hand-written file, and SliderWorld opens a simulated plug-in whose rows can be learned
 * by index. Calling reset with the same path stands for a new launch: what is found afterwards
 * must have come from the file.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "base/AtomicFile.hpp"
#include "plugins/ControlsViewFallback.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginTesting.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

// Points the shared store at a file in a temporary folder for one test. The destructor body resets
// the store before dir is destroyed, so the store does not go on using a path in that folder. dir
// must stay declared before file, whose initialiser uses it.
struct RangeFile {
    testing::TempDir dir;
    std::filesystem::path file = dir.path() / "learned-ranges.json";
    RangeFile() { LearnedRanges::reset(file); }
    ~RangeFile() { LearnedRanges::reset(); }
};

TEST(LearnedRanges, ADamagedMemberIsSkippedAndTheOthersKept) {
    RangeFile f;
    // The fixture called reset before this file existed, so the lookups below succeed only if the
    // store reads it after the reset. The stream is a temporary and closes at the end of the
    // statement, which puts the whole text on disk before the first lookup.
    std::ofstream(f.file) << R"({"compressor|threshold":{"minDisplay":"-60.0 dB","maxDisplay":"0.0 dB"},)"
                          << R"("compressor|ratio":{"minDisplay":"1.0:1"},)"
                          << R"("compressor|knee":{"minDisplay":4,"maxDisplay":"1"},)"
                          << R"("compressor|mix":["0%","100%"],)"
                          << R"("compressor|attack":{"minDisplay":"0.1 ms","maxDisplay":")"
                          << std::string(500, 'x')
                          << R"("},"gate|hold":{"minDisplay":"0 ms","maxDisplay":"500 ms"}})";
    auto threshold = LearnedRanges::range(std::string("COMPRESSOR"), "Threshold");
    ASSERT_TRUE(threshold) << "keys ignore case";
    EXPECT_EQ(threshold->minNumber(), -60.0);
    EXPECT_EQ(threshold->maxNumber(), 0.0);
    EXPECT_EQ(threshold->unit(), std::optional<std::string>("dB"));
    EXPECT_TRUE(LearnedRanges::range(std::string("Gate"), "Hold"));
    ASSERT_TRUE(LearnedRanges::range(std::string("Compressor"), "Attack")) << "a long text is still a text";
    EXPECT_EQ(LearnedRanges::range(std::string("Compressor"), "Attack")->maxDisplay, std::string(500, 'x'));
    // Ratio lacks maxDisplay, Knee has a number where a text belongs, and Mix is an array instead
    // of an object. Each costs its own entry and nothing else.
    for (const char* label : {"Ratio", "Knee", "Mix"})
        EXPECT_FALSE(LearnedRanges::range(std::string("Compressor"), label)) << label;
    // Without a plug-in name nothing is found, although a threshold is stored for the compressor.
    EXPECT_FALSE(LearnedRanges::range(std::nullopt, "Threshold"));
}

TEST(LearnedRanges, NumbersAndUnitsOfDisplayTexts) {
    // "Off" holds no number, so the lower end stays empty instead of becoming 0. The upper end
    // becomes 12.5 * 1000 = 12500, while unit() keeps the kHz of the text, so the two must not be
    // joined into one display.
    LearnedRanges::Learned l{"Off", "12.5 kHz"};
    EXPECT_FALSE(l.minNumber());
    EXPECT_EQ(l.maxNumber(), 12500.0) << "read as a displayed value, in canonical units";
    EXPECT_EQ(l.unit(), std::optional<std::string>("kHz"));
    EXPECT_EQ(LearnedRanges::Learned({"1.0:1", "30.0:1"}).unit(), std::optional<std::string>(":1"));
    // The ends may be stored in falling order: the smaller of 10 and -10 is the minimum, whichever
    // text it came from.
    EXPECT_EQ(LearnedRanges::Learned({"10 dB", "-10 dB"}).minNumber(), -10.0);
}

// A Noise Gate opened in the Controls view, with its table of rows taken once at construction. A
// test that changes the plug-in has to fetch table again, or row() would go on using the old rows.
struct SliderWorld : testing::PluginWorld {
    SliderWorld() : PluginWorld({"Noise Gate"}) {
        window = open(0, "Controls");
        table = ControlsViewFallback::controlsTable(world.ax, *window);
    }
    ControlsViewFallback::ControlCandidate row(std::size_t i) {
        return *ControlsViewFallback::candidate(world.ax, table->rows.at(i));
    }
    // The index picks the slider and the label only names the range, so callers must pass a pair
    // that belongs together. That also lets a test ask for the same slider under a label in
    // another case.
    std::optional<LearnedRanges::Learned> learn(std::size_t i, const std::string& label) {
        auto c = row(i);
        return LearnedRanges::learn(world.ax, world.clock, "Noise Gate", label, c.element, *c.readout);
    }
    // Asks the simulated plug-in itself and not its accessibility tree, which shows whether a
    // probe really put the slider back.
    int raw(std::size_t i) { return plugins().parameters().raw(2, 0, "Noise Gate", i); }
    std::optional<AXElement> window;
    std::optional<ControlsViewFallback::ControlsTable> table;
};

TEST(LearnedRanges, ProbesASliderOncePutsItBackAndKeepsTheRangeAcrossLaunches) {
    SliderWorld w;
    ASSERT_TRUE(w.table);
    auto learned = w.learn(0, "Threshold");
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->minDisplay, "-100.0 dB");
    EXPECT_EQ(learned->maxDisplay, "0.0 dB");
    EXPECT_EQ(w.raw(0), 500) << "the slider is back where it was";

    // The Controls view now reports the range and unit of that slider.
    LearnedRanges::currentPlugin() = "Noise Gate";
    // read() takes no plug-in name. It gets it from currentPlugin(), which is cleared straight
    // afterwards so that the name does not leak into later lookups.
    auto rows = ControlsViewFallback::read(w.world.ax, w.world.clock, *w.window);
    LearnedRanges::currentPlugin().reset();
    EXPECT_EQ(rows[0].def.displayMin, -100.0);
    EXPECT_EQ(rows[0].def.displayMax, 0.0);
    EXPECT_EQ(rows[0].def.unit, std::optional<std::string>("dB"));
    // Row 1 has not been learned, so it has no unit to report.
    EXPECT_FALSE(rows[1].def.unit);

    // A new process finds it in the file, written whole (no temporary file left beside it).
    LearnedRanges::reset(w.support.path() / LearnedRanges::kFileName);
    // With probing off, a range can come only from the file that reset has just pointed the store
    // at.
    LearnedRanges::probingAllowed() = false;
    EXPECT_TRUE(w.learn(0, "threshold")) << "a stored range needs no probe";
    EXPECT_FALSE(w.learn(1, "Reduction")) << "nothing is probed while probing is not allowed";
    // The flag is shared by the whole process, so it is turned on again for the tests that follow.
    LearnedRanges::probingAllowed() = true;
    std::size_t files = 0;
    // rfind with position 0 tests for a prefix. A temporary file left behind under the same prefix
    // would raise the count to 2.
    for (const auto& entry : std::filesystem::directory_iterator(w.support.path()))
        if (entry.path().filename().string().rfind("learned-ranges", 0) == 0) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(LearnedRanges, AFileOfThousandsOfRangesIsReadWholeAndKeptByTheNextProbe) {
    // Thousands of ranges, long readouts and a long label, in a file of megabytes: all of it is
    // learning the user's sliders cost, so it is read and the next probe saves it along.
    SliderWorld w;
    ASSERT_TRUE(w.table);
    const auto file = w.support.path() / LearnedRanges::kFileName;
    const std::string longText(300, 'x'), longLabel(700, 'l');
    {
        // The inner block closes the stream, so the text is flushed before the size is taken and
        // the store reads it.
        std::ofstream out(file);
        out << "{";
        for (int i = 0; i < 8000; ++i)
            out << "\"p|" << i << "\":{\"minDisplay\":\"0\",\"maxDisplay\":\"" << longText << "\"},";
        out << "\"p|" << longLabel << "\":{\"minDisplay\":\"0 dB\",\"maxDisplay\":\"1 dB\"}}";
    }
    // 8000 entries with 300 characters each make 2,400,000 bytes before any keys, against a bound
    // of 2,097,152.
    ASSERT_GT(std::filesystem::file_size(file), 2u * 1024 * 1024);
    LearnedRanges::reset(file);
    // Entry 7999 and the long label stand last in the file, so finding them shows that reading did
    // not stop early.
    EXPECT_TRUE(LearnedRanges::range(std::string("P"), "7999"));
    EXPECT_TRUE(LearnedRanges::range(std::string("P"), longLabel));
    ASSERT_TRUE(w.learn(0, "Threshold"));

    // Resetting again leaves the file as the one source, so the old entries are found only if the
    // probe saved them along with its new range.
    LearnedRanges::reset(file);
    EXPECT_TRUE(LearnedRanges::range(std::string("Noise Gate"), "Threshold"));
    for (const std::string& label : std::vector<std::string>{"0", "7999", longLabel})
        EXPECT_TRUE(LearnedRanges::range(std::string("P"), label)) << label.substr(0, 8);
}

TEST(LearnedRanges, AFileLargerThanAnyLearningIsNeitherReadNorWrittenOver) {
    testing::ScopedCapturingLog log;
    SliderWorld w;
    ASSERT_TRUE(w.table);
    const auto file = w.support.path() / LearnedRanges::kFileName;
    // The padding alone is as long as the limit, so the file exceeds it. The text is still valid
    // JSON: "a|b" would be found if the file were read.
    std::ofstream(file) << R"({"a|b":{"minDisplay":"0","maxDisplay":"1"},"pad":")"
                        << std::string(LearnedRanges::kMaxFileBytes, ' ') << "\"}";
    const auto size = std::filesystem::file_size(file);
    LearnedRanges::reset(file);
    EXPECT_FALSE(LearnedRanges::range(std::string("a"), "b"));
    auto learned = w.learn(0, "Threshold");
    ASSERT_TRUE(learned) << "the probe's range is still used";
    EXPECT_TRUE(LearnedRanges::range(std::string("Noise Gate"), "Threshold"));
    EXPECT_EQ(std::filesystem::file_size(file), size) << "the file is left as it was";
    EXPECT_TRUE(
        log->contains("is more than 67108864 bytes and was not read: the new range is kept for this "
                      "session only"));
}

TEST(LearnedRanges, RefusesSlidersThatCannotBeProbedOrTrusted) {
    SliderWorld w;
    ASSERT_TRUE(w.table);
    // "Mode" has two raw steps (span 1): not probed, not moved.
    w.world.ax.resetCounters();
    // Zero attribute writes show that the slider was refused before it was touched, not moved and
    // put back.
    EXPECT_FALSE(w.learn(5, "Mode"));
    EXPECT_EQ(w.world.ax.counters().attributeWrites, 0u);

    // A readout that shows the same text at both ends is not trusted; the slider goes back.
    sim::SimPluginType flat;
    flat.name = "Noise Gate";
    flat.parameters = {sim::SimParameterSpec{"Flat",
                                             "flat",
                                             sim::SimControlKind::words,
                                             0,
                                             4,
                                             2,
                                             0,
                                             1,
                                             sim::SimLaw::linear,
                                             "",
                                             {"Same", "Same", "Same", "Same", "Same"}}};
    // The order matters: the plug-in's parameters change first, then the simulated tree is
    // refreshed, then the table is fetched, so that row 0 is the new control.
    w.plugins().parameters().add(flat);
    w.world.logic.refresh();
    w.table = ControlsViewFallback::controlsTable(w.world.ax, *w.window);
    EXPECT_FALSE(w.learn(0, "Flat"));
    EXPECT_EQ(w.plugins().parameters().raw(2, 0, "Noise Gate", 0), 2);
    EXPECT_FALSE(LearnedRanges::range(std::string("Noise Gate"), "Flat"));

    // A rest text far from where the ends put it is rejected.
    flat.parameters = {sim::SimParameterSpec{"Odd",
                                             "odd",
                                             sim::SimControlKind::words,
                                             0,
                                             4,
                                             1,
                                             0,
                                             1,
                                             sim::SimLaw::linear,
                                             "",
                                             {"-60.0", "12.0", "-30.0", "-15.0", "0.0"}}};
    w.plugins().parameters().add(flat);
    w.world.logic.refresh();
    w.table = ControlsViewFallback::controlsTable(w.world.ax, *w.window);
    // The ends read -60.0 at raw 0 and 0.0 at raw 4, so the resting raw value 1 should lie near
    // -60 + 60 / 4 = -45. It reads 12.0, outside both ends, and the range is neither returned nor
    // stored.
    EXPECT_FALSE(w.learn(0, "Odd"));
    EXPECT_FALSE(LearnedRanges::range(std::string("Noise Gate"), "Odd"));
}

}  // namespace
}  // namespace velmora
