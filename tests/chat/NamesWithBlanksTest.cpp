// A name given with a blank of another kind at either end, a no-break space, an ideographic space or a
// thin space, is the same name on every route that trims blanks: the master-name test, the bus
// readers, the compressor's target label, the memory lookup of a tool call and the track lookup of a
// listen. A line break is no blank.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ChatTesting.hpp"
#include "audio/UnheardChanges.hpp"
#include "chat/CompressorMath.hpp"
#include "chat/ParameterWriteGuards.hpp"
#include "chat/PluginSlotResolver.hpp"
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

// The same holds where a name or a figure is trimmed further on: a blank of any kind goes, a line break
// stays and makes the text another one (no track, no band, no exact slot name, no number).
TEST(NamesWithBlanks, ALineBreakStaysWhereBlanksAreTrimmed) {
    testing::ChatFixture f(sim::ScenarioBuilder().project("Song").track("Vocals").build());
    const std::vector<PluginSlot> chain{{"Channel EQ", {}}, {"Channel EQ 2", {}}};
    auto slotName = [&](const std::string& name) -> std::string {
        auto r = PluginSlotResolver::resolve(json::Json{{"plugin_name", name}}, chain, "Vocals");
        if (auto* slot = std::get_if<PluginSlot>(&r)) return slot->name;
        return std::get<std::string>(r);
    };
    UnheardChanges unheard;
    unheard.file("bass", false, {});

    struct Route {
        const char* blank;
        const char* lineBreak;
    };
    for (const auto& [blank, lineBreak] :
         {Route{"\u00A0", "\n"}, Route{"\u3000", "\r\n"}, Route{"\u2009", "\u2028"}}) {
        const std::string b = blank, n = lineBreak;
        SCOPED_TRACE(::testing::PrintToString(n));

        EXPECT_TRUE(f.inspector.resolveTrack("Vocals" + b).header);
        auto notFound = f.inspector.resolveTrack("Vocals" + n);
        EXPECT_FALSE(notFound.header || notFound.duplicate);

        EXPECT_EQ(ParameterWriteGuards::eqBand("Band 3 Gain" + b), "Band 3");
        EXPECT_EQ(ParameterWriteGuards::eqBand("Band 3 Gain" + n), std::nullopt);

        // Both slots answer to the name; only its exact form picks one of them.
        EXPECT_EQ(slotName("Channel EQ" + b), "Channel EQ");
        EXPECT_EQ(slotName("Channel EQ" + n), "Multiple plugins matching 'Channel EQ" + n +
                                                  "' on Vocals. Use plugin_index to disambiguate: [0] "
                                                  "Channel EQ, [1] Channel EQ 2");

        EXPECT_EQ(unheard.key(b + "Bass", false), "bass");
        EXPECT_EQ(unheard.key("Bass" + n, false), std::nullopt);

        // Beats per bar from a time signature, at 120 BPM: 3 beats take 1.5 s; an unreadable count is 4.
        EXPECT_DOUBLE_EQ(ChatToolExecutor::secondsPerBar(120, "3" + b + "/4"), 1.5);
        EXPECT_DOUBLE_EQ(ChatToolExecutor::secondsPerBar(120, "3" + n + "/4"), 2.0);

        EXPECT_EQ(ChatToolExecutor::faderDb("-6.5 dB" + b), -6.5);
        EXPECT_EQ(ChatToolExecutor::faderDb("-6.5 dB" + n), std::nullopt);
    }
    // A count has one sign at most.
    EXPECT_DOUBLE_EQ(ChatToolExecutor::secondsPerBar(120, "+3/4"), 1.5);
    EXPECT_DOUBLE_EQ(ChatToolExecutor::secondsPerBar(120, "+-3/4"), 2.0);
}

}  // namespace
}  // namespace velmora
