/*
 * Checks that mixer records survive the trip through JSON and that a strip is looked up by name
 * without guessing. The two helpers build strips, which the tests encode with mixerjson and then
 * compare, decode again or damage first. A decoder answers a refused input with an empty optional,
 * and decodeStrip can also give the reason through an error string.
 */
#include <gtest/gtest.h>

#include "base/Time.hpp"
#include "logic/MixerSnapshot.hpp"

namespace velmora {
namespace {

MixerStripSnapshot named(const std::string& name) {
    MixerStripSnapshot s;
    s.name = name;
    return s;
}

// The second send has no level and the second plug-in has a whole number for y, so the round trip
// also covers an absent optional inside a list.
MixerStripSnapshot fullStrip() {
    MixerStripSnapshot s;
    s.name = "Vox";
    s.stackExpanded = true;
    s.isMuted = true;
    s.volumeRaw = "181";
    s.volumeDisplay = "-0.1 dB";
    s.panRaw = "-12";
    s.panDisplay = "-12";
    s.channelMode = "Stereo";
    s.output = "Bus 2";
    s.inputBus = "Bus 4";
    s.sends = {{"Bus 3", "-6.0 dB", false}, {"Bus 7", std::nullopt, true}};
    s.plugins = {{0, "Channel EQ", false, 50.5}, {1, "Compressor", true, 72}};
    return s;
}

TEST(MixerSnapshotRecords, BareStripEncodesOnlyTheRequiredKeys) {
    MixerStripSnapshot bare;
    bare.name = "Kick";
    auto j = mixerjson::encode(bare);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // An unset optional must leave no key at all, not a null, while empty lists and false flags
    // are still written.
    EXPECT_EQ(keys, (std::vector<std::string>{"isMuted", "isSoloed", "name", "plugins", "sends"}));
}

TEST(MixerSnapshotRecords, RoundTripGivesEqualRecords) {
    MixerSnapshot snapshot;
    snapshot.strips = {fullStrip(), named("Kick")};
    snapshot.takenAt = *timefmt::parseIso8601("2026-03-01T10:20:30.250Z");
    snapshot.paneWasOpen = true;
    auto j = mixerjson::encode(snapshot);
    // The milliseconds have to survive, since a time cut to whole seconds would also break the
    // equality below.
    EXPECT_EQ(j["takenAt"], "2026-03-01T10:20:30.250Z");
    auto back = mixerjson::decodeSnapshot(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, snapshot);
}

TEST(MixerSnapshotRecords, DecodingChecksRequiredAndOptionalKeys) {
    auto strip = mixerjson::encode(fullStrip());
    for (const char* key : {"sends", "plugins", "name", "isMuted"}) {
        // A fresh copy loses one key per round, so that key alone can cause the refusal and the
        // error has to name it.
        auto missing = strip;
        missing.erase(key);
        std::string error;
        EXPECT_FALSE(mixerjson::decodeStrip(missing, &error)) << key;
        EXPECT_NE(error.find(key), std::string::npos) << error;
    }
    auto noDisplay = strip;
    noDisplay.erase("volumeDisplay");
    auto decoded = mixerjson::decodeStrip(noDisplay);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->volumeDisplay, std::nullopt);

    EXPECT_EQ(mixerjson::decodePlugin({{"index", 0}, {"name", "EQ"}, {"isBypassed", false}, {"y", 12.5}})->y,
              12.5);
    EXPECT_FALSE(mixerjson::decodePlugin({{"index", 0}, {"name", "EQ"}, {"isBypassed", false}}));
    EXPECT_FALSE(mixerjson::decodePlugin({{"index", 1e300}, {"name", "EQ"}, {"isBypassed", false}, {"y", 1}}))
        << "an index out of range is refused, not converted";
    // Any JSON integer a plug-in's index field holds decodes; a fraction or a text does not.
    for (const json::Json& index : {json::Json(-1), json::Json(-2147483648LL), json::Json(2147483647)}) {
        auto plugin =
            mixerjson::decodePlugin({{"index", index}, {"name", "EQ"}, {"isBypassed", false}, {"y", 1}});
        ASSERT_TRUE(plugin) << index;
        EXPECT_EQ(plugin->index, index.get<std::int64_t>());
    }
    // 2147483648 is one above the largest index accepted in the loop before, so the index must fit
    // a signed 32-bit integer.
    for (const json::Json& index : {json::Json(1.5), json::Json("3"), json::Json(2147483648LL)})
        EXPECT_FALSE(
            mixerjson::decodePlugin({{"index", index}, {"name", "EQ"}, {"isBypassed", false}, {"y", 1}}))
            << index;
    EXPECT_FALSE(mixerjson::decodeSnapshot(
        {{"strips", json::Json::array()}, {"takenAt", "yesterday"}, {"paneWasOpen", true}}));
}

TEST(MixerSnapshotRecords, StripByNameNeverGuessesBetweenCaseVariants) {
    MixerSnapshot snapshot;
    snapshot.strips = {named("Bass"), named("Gtr"), named("GTR")};
    ASSERT_TRUE(snapshot.strip("bASS"));
    EXPECT_EQ(snapshot.strip("bASS")->name, "Bass");
    // "Gtr" is spelled exactly like one strip, yet "GTR" matches too once case is ignored, so the
    // answer is null.
    EXPECT_EQ(snapshot.strip("Gtr"), nullptr);
    EXPECT_EQ(snapshot.strip("Bass "), nullptr) << "no trimming";
}

}  // namespace
}  // namespace velmora
