/*
 * Checks how the inspector learns which mixer buses are in use and how it words the advice when a
 * send is missing. knownBusUse works from the cached lastMixerSnapshot alone, while busesInUse
 * opens the send menu of a strip handed over by a provider and adds aux names from the snapshot.
 * missingSendMessage turns a list of sends and an optional list of buses in use into guidance,
 * which is compared word for word.
 */
#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "logic/KnownBusUse.hpp"
#include "logic/MixerSnapshot.hpp"

namespace velmora {
namespace {

using sim::ScenarioBuilder;
using testing::MixerWorld;

// Builds a snapshot strip from the few fields used here. In these tests a strip whose input is a
// bus stands for that bus's aux.
MixerStripSnapshot strip(const std::string& name, std::optional<std::string> inputBus,
                         std::vector<std::string> sends = {}) {
    MixerStripSnapshot s;
    s.name = name;
    s.inputBus = std::move(inputBus);
    for (auto& bus : sends) s.sends.push_back({bus, std::nullopt, false});
    return s;
}

TEST(BusesInUse, KnownUseComesFromTheCachedSnapshotAlone) {
    MixerWorld w;
    // Without a snapshot the result is empty sets, not a failure.
    EXPECT_TRUE(w.inspector.knownBusUse().aux.empty());
    EXPECT_TRUE(w.inspector.knownBusUse().sentTo.empty());

    MixerSnapshot snapshot;
    // Bus 4 has three candidates: the unnamed strip is passed over and "Verb A" wins over "Verb B"
    // by coming first. "B 3" counts as bus 3, while "Input 1" and the send to "Stereo Out" are not
    // buses and are left out.
    snapshot.strips = {strip("Vox", std::nullopt, {"Bus 12", "Stereo Out", "Bus 2"}),
                       strip("", "Bus 4"),
                       strip("Verb A", "Bus 4"),
                       strip("Verb B", "Bus 4"),
                       strip("Delay", "B 3"),
                       strip("Odd", "Input 1")};
    w.inspector.lastMixerSnapshot = snapshot;
    w.inspector.mixerSnapshotValuesDirty = true;  // not consulted
    auto use = w.inspector.knownBusUse();
    EXPECT_EQ(use.aux, (std::map<int, std::string>{{3, "Delay"}, {4, "Verb A"}}));
    EXPECT_EQ(use.sentTo, (std::set<int>{2, 12}));
}

TEST(BusesInUse, ReadFromTheSendMenuWithAuxNamesFromTheSnapshot) {
    sim::SimMixerConfig config;
    config.busCount = 3;
    MixerWorld w(ScenarioBuilder().track("Vox").track("FX Verb", sim::TrackKind::Aux).build(), config);
    // Tracks count from 1 here, so this is FX Verb. Bus 2 exists but has no aux, and so is missing
    // from the expected lines.
    w.track(2).input = "Bus 1";
    w.openMixer(w.world.logic.state().mainWindowFrame);
    MixerSnapshot snapshot;
    // The snapshot knows only Delay on Bus 3, so the name FX Verb for Bus 1 cannot have come from
    // it.
    snapshot.strips = {strip("Delay", "Bus 3")};
    w.inspector.lastMixerSnapshot = snapshot;

    auto provider = [&]() -> std::optional<AXElement> { return w.strip("1"); };
    auto lines = w.inspector.busesInUse(provider);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (std::vector<std::string>{"Bus 1 \u2192 FX Verb", "Bus 3 \u2192 Delay"}));
    EXPECT_FALSE(w.mixer->sendMenuOpen()) << "the menu read is cancelled";

    // No strip, or a strip without a free send slot to open the menu from, gives nullopt and not
    // an empty list.
    EXPECT_FALSE(w.inspector.busesInUse([] { return std::optional<AXElement>(); }));
    EXPECT_FALSE(w.inspector.busesInUse([&] { return std::optional(w.strip("out")); }))
        << "no empty send slot";
}

TEST(BusesInUse, MissingSendGuidanceNamesWhatExists) {
    // A bus that is already among the sends gets a plain retry message, which mentions neither the
    // bus map nor the tool.
    EXPECT_EQ(
        LogicInspector::missingSendMessage("Vox", "Bus 2", {"Bus 1", "Bus 2"}, std::nullopt, "x"),
        "Vox does have a send to Bus 2 (sends: Bus 1, Bus 2), but its controls could not be located on this "
        "pass. Call again exactly as before; do not create anything.");
    EXPECT_EQ(
        LogicInspector::missingSendMessage("Vox", "Reverb", {}, std::nullopt, "set_send_level"),
        "Vox has no send to Reverb. Vox has no sends. The bus map could not be read on this pass. If the "
        "user "
        "asked for this routing, call again with create: true and a target_db (a new send starts at "
        "-\u221E). "
        "Otherwise ask them before creating anything \u2014 a send to an unused bus also creates a new aux.");
    struct Case {
        std::vector<std::string> sends;
        // nullopt says the bus map could not be read, whereas an empty list says it was read and
        // no bus has an aux.
        std::optional<std::vector<std::string>> inUse;
        std::string tool;
        std::string middle;
    };
    // For set_send_level the advice above asks for target_db directly. Other tools, an empty name
    // included, point to set_send_level in brackets instead.
    const Case cases[] = {
        {{"Bus 1"},
         std::vector<std::string>{},
         "ensure_bus_track",
         "Existing sends on Gtr: Bus 1. No bus has an aux yet. If the user asked for this routing, call "
         "again with "
         "create: true (or set_send_level with create: true and a target_db first)."},
        {{"Bus 1", "Bus 4"},
         std::vector<std::string>{"Bus 1 \u2192 Verb", "Bus 4 \u2192 Delay"},
         "",
         "Existing sends on Gtr: Bus 1, Bus 4. Buses in use: Bus 1 \u2192 Verb, Bus 4 \u2192 Delay. If the "
         "user "
         "asked for this routing, call again with create: true (or set_send_level with create: true and a "
         "target_db first)."},
    };
    for (const auto& c : cases) {
        auto text = LogicInspector::missingSendMessage("Gtr", "Bus 9", c.sends, c.inUse, c.tool);
        EXPECT_EQ(
            text,
            "Gtr has no send to Bus 9. " + c.middle +
                " Otherwise ask them before creating anything \u2014 a send to an unused bus also creates "
                "a new aux.");
    }
}

}  // namespace
}  // namespace velmora
