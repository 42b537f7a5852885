// A name given with a blank of another kind at either end, a no-break space, an ideographic space or a
// thin space, is the same name on every route that trims blanks: the master-name test, the bus
// readers, the compressor's target label, the memory lookup of a tool call and the track lookup of a
// listen. A line break is no blank.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ChatTesting.hpp"
#include "chat/CompressorMath.hpp"
#include "logic/BusMenuEntry.hpp"
#include "logic/MasterTrackName.hpp"

namespace velmora {
namespace {

TEST(NamesWithBlanks, EveryRouteTrimsTheSameBlanks) {
    testing::ChatFixture f(sim::ScenarioBuilder().project("Song").track("Vocals").track("Bass").build());
    ChatToolExecutor executor(f.executorServices());
    ASSERT_TRUE(f.memories.add("track:Vocals@Song", "Keep the breaths"));
    const std::vector<BusMenuEntry> busMenu{{"Bus 1", 1, std::string("Verb"), {}},
                                            {"Bus 2", 2, std::nullopt, {}}};

    const std::pair<const char*, std::string> blanks[] = {
        {"no-break space", "\u00A0"}, {"ideographic space", "\u3000"}, {"thin space", "\u2009"}};
    for (const auto& [kind, b] : blanks) {
        const std::pair<std::string, std::string> sides[] = {{b, ""}, {"", b}, {b + "\t", " " + b}};
        for (const auto& [before, after] : sides) {
            SCOPED_TRACE(std::string(kind) + (before.empty()  ? " after"
                                              : after.empty() ? " before"
                                                              : " around"));
            auto given = [&](const std::string& name) { return before + name + after; };

            EXPECT_TRUE(isMasterTrackName(given("Master")));
            EXPECT_TRUE(isMasterTrackName(given("Stereo Out")));
            EXPECT_FALSE(isMasterTrackName(given("Mastering")));

            EXPECT_EQ(LogicInspector::busNumber(given("Bus 3")), 3);
            auto fresh = LogicInspector::resolveBusRequest(given("new"), busMenu, {});
            EXPECT_TRUE(fresh && fresh->number == 2);
            auto aux = LogicInspector::resolveBusRequest(given("Verb"), busMenu, {});
            EXPECT_TRUE(aux && aux->number == 1);

            EXPECT_TRUE(CompressorMath::isTargetReductionLabel(given("Gain Reduction")));

            // A tool call naming the track finds what is remembered for it, as the listen finds the track.
            const std::string args = json::dumpCompact(json::Json{{"tracks", given("Vocals")}});
            auto remembered =
                executor.resolveMemoriesForToolCall("listen_to_playback", args, std::string("Song"));
            ASSERT_EQ(remembered.size(), 1u);
            EXPECT_EQ(remembered[0].note, "Keep the breaths");
            auto resolved = f.inspector.resolveTrack(given("Vocals"));
            ASSERT_TRUE(resolved.header);
            EXPECT_EQ(resolved.header->name, "Vocals");
        }
    }

    // A line break is not a blank: a name that starts with one is not the master's, nor a bus.
    EXPECT_FALSE(isMasterTrackName("\nMaster"));
    EXPECT_FALSE(isMasterTrackName("Master\u00E9"));
    EXPECT_EQ(LogicInspector::busNumber("Bus 3\n"), std::nullopt);
    EXPECT_FALSE(CompressorMath::isTargetReductionLabel("reduction\n"));
}

}  // namespace
}  // namespace velmora
