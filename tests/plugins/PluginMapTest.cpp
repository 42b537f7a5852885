/*
 * Checks that plug-in maps and read records survive the trip between JSON and their structs, and
 * that a store files the maps it finds in a folder under the right keys. The format tests work on
 * text alone: they decode a small map, look at the fields and encode it again. The store tests
 * write files into a temporary folder, build a store on it and call reload() before looking at
 * mapsByKey, so the folder must be filled before the reload.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "plugins/PluginMap.hpp"
#include "plugins/PluginMapStore.hpp"
#include "plugins/PluginReadResult.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

// Text that is not JSON gives nullopt and leaves `why` untouched, since decodeMap is not reached.
// Once the text parses, `why` receives whatever decodeMap left in the error text, whether or not a
// map came out.
std::optional<PluginMap> decode(const std::string& text, std::string* why = nullptr) {
    auto j = json::parse(text);
    if (!j) return std::nullopt;
    std::string error;
    auto m = PluginMapCoding::decodeMap(*j, error);
    if (why) *why = error;
    return m;
}

std::string withParameter(const std::string& parameter) {
    return R"({"name":"P","parameters":[)" + parameter + "]}";
}

// Each sample spoils one thing in an otherwise plausible parameter, so a failure points at one
// rule: an unknown type or curve, a fractional raw value, a number as unit, no id, a three-part
// colour key missing its dark partner, an option without a label, or a number where a word is
// expected.
TEST(PluginMapFormat, RejectsTheWholeFileOnAnyBadValue) {
    const std::vector<std::string> bad = {
        R"({"id":"a","label":"A","type":"knob"})",
        R"({"id":"a","label":"A","type":"continuous","curve":"cubic"})",
        R"({"id":"a","label":"A","type":"continuous","rawMin":0.5})",
        R"({"id":"a","label":"A","type":"continuous","unit":3})",
        R"({"label":"A","type":"continuous"})",
        R"({"id":"a","label":"A","type":"toggle","stateProbe":{"x":1,"y":2,"litRGB":[1,2,3],"tolerance":4}})",
        R"({"id":"a","label":"A","type":"radio","options":[{"id":"x"}]})",
        R"({"id":"a","label":"A","type":"continuous","curveTable":[{"raw":1.5,"display":2}]})",
        R"({"id":"a","label":"A","type":"continuous","dependsOn":[{"parameterId":"b","values":[1]}]})",
    };
    // The bad parameter text is streamed into the failure, as the loop alone would not tell which
    // sample was accepted.
    for (const auto& p : bad) EXPECT_FALSE(decode(withParameter(p))) << p;
    EXPECT_FALSE(decode(R"({"parameters":[]})")) << "a map needs its name";
}

TEST(PluginMapFormat, AcceptsIntegralNumbersAndKeepsAbsentKeysAbsent) {
    auto m = decode(withParameter(
        R"({"id":"f","label":"Freq","type":"continuous","displayMin":20,"rawMin":0,"rawMax":100,"curve":null,
            "extra":"ignored","stateProbe":{"x":1,"y":2,"litRGB":[1,2,3,4],"darkRGB":[0,0,0],"tolerance":9}})"));
    // Stops here when decoding fails, because the next lines dereference the map.
    ASSERT_TRUE(m);
    const ParameterDef& d = m->parameters.at(0);
    EXPECT_EQ(d.displayMin, 20.0);
    EXPECT_FALSE(d.displayMax);
    EXPECT_FALSE(d.curve) << "null means not given";
    EXPECT_EQ(d.stateProbe->litRGB.size(), 4u) << "the format takes any length; evaluation says unknown";
    // The map is encoded, decoded and encoded again, and the two JSON values are compared. That
    // catches a field lost in either direction without comparing the structs member by member.
    const auto encoded = PluginMapCoding::encode(*m);
    EXPECT_FALSE(encoded["parameters"][0].contains("displayMax"));
    std::string error;
    auto again = PluginMapCoding::decodeMap(encoded, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(PluginMapCoding::encode(*again), encoded) << "a map writes back out unchanged in content";
}

TEST(PluginMapFormat, ReadRecordsLeaveAbsentValuesOutAndReadBack) {
    PluginReadResult r;
    r.pluginName = "Compressor";
    r.trackName = "Vox";
    r.viewUsed = PluginViewPreference::controls;
    ParameterEntry empty;
    empty.def.id = "threshold";
    empty.def.label = "Threshold";
    r.parameters.push_back(empty);
    // The entry has only an id and a label, so its other keys show what the encoder does with
    // defaults: empty optionals leave no key, while the source is written as "runtime" although it
    // was not set here.
    const auto j = PluginReadCoding::encode(r);
    EXPECT_FALSE(j["parameters"][0].contains("currentRaw"));
    EXPECT_FALSE(j["parameters"][0].contains("currentDisplay"));
    EXPECT_FALSE(j.contains("notes"));
    EXPECT_EQ(j["viewUsed"], "controls");
    EXPECT_EQ(j["parameters"][0]["source"], "runtime");
    std::string error;
    auto back = PluginReadCoding::decodeResult(j, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->parameters.at(0).def.label, "Threshold");
    EXPECT_FALSE(back->parameters.at(0).currentRaw);
}

// A temporary folder that creates the parent directories of each file it writes. The stream is a
// temporary, so the text is flushed and closed before write() returns and a reload can read it.
struct MapFolder {
    testing::TempDir dir;
    void write(const std::string& relative, const std::string& text) {
        const auto path = dir.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
};

TEST(PluginMapStore, FilesMapsByNameAndAliasLaterFilesWinAndBadFilesAreSkipped) {
    MapFolder folder;
    folder.write("PluginMaps/a.json", R"({"name":"Compressor","aliases":["Comp"],"parameters":[]})");
    folder.write("PluginMaps/b.json", R"({"name":"Other","aliases":["COMP"],"parameters":[]})");
    folder.write("PluginMaps/c.json",
                 R"({"name":"Broken","parameters":[{"id":"x","label":"X","type":"dial"}]})");
    folder.write("PluginMaps/d.json", "not json");
    folder.write("PluginMaps/e.txt", R"({"name":"Ignored","parameters":[]})");
    folder.write("top.json", R"({"name":"TopLevel","parameters":[]})");
    // Capturing starts before the reload, whose messages are checked below.
    testing::ScopedCapturingLog log;
    PluginMapStore store(folder.dir.path());
    store.reload();
    EXPECT_EQ(store.mapsByKey.count("compressor"), 1u);
    EXPECT_EQ(store.mapsByKey.at("comp").name, "Other") << "the alias of the later file takes the key";
    EXPECT_EQ(store.mapsByKey.count("broken"), 0u);
    EXPECT_EQ(store.mapsByKey.count("ignored"), 0u);
    EXPECT_EQ(store.mapsByKey.count("toplevel"), 0u)
        << "the top level is read only when PluginMaps has no map";
    EXPECT_EQ(store.mapsByKey.count(" compressor"), 0u);
    // Four are scanned: a, b, c and d. The .txt file and top.json are not counted, and the two
    // broken files are counted although they yield no map.
    EXPECT_TRUE(log->contains("[PluginMapStore] Scanning 4 PluginMap resource(s)"));
    EXPECT_TRUE(log->contains("[PluginMapStore] Failed to decode c.json"));
    EXPECT_TRUE(log->contains("[PluginMapStore] Failed to decode d.json"));
    EXPECT_TRUE(log->contains("[PluginMapStore] Loaded 'Compressor' (0 parameters) from a.json"));
}

TEST(PluginMapStore, FallsBackToTheTopLevelAndShipsTheSimulatorsMaps) {
    MapFolder folder;
    folder.write("top.json", R"({"name":"TopLevel","parameters":[]})");
    PluginMapStore store(folder.dir.path());
    store.reload();
    EXPECT_EQ(store.mapsByKey.count("toplevel"), 1u);

    // A store built without a folder takes the shipped maps, the same way PluginWorld gets its
    // own.
    PluginMapStore shipped;
    shipped.reload();
    for (const char* name : {"compressor", "noise gate", "channel eq"})
        EXPECT_EQ(shipped.mapsByKey.count(name), 1u) << name;
    EXPECT_EQ(shipped.mapsByKey.at("compressor").parameters.size(), 10u);
}

}  // namespace
}  // namespace velmora
