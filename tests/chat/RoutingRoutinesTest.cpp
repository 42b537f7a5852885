/*
 * Checks how a sidechain source given in words becomes a menu name, an error or a note, and how
 * the aux behind a track's output is brought into the track list. Each test builds a simulated
 * song, hands it to the fixture and calls the executor's routines directly. The tests compare what
 * is returned and also look at side effects: the fallback source kept in the executor's state, the
 * simulated project and the number of track selections.
 */
#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "base/Text.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "sim/logic/mixer/SimMixer.hpp"

namespace velmora {
namespace {

using Source = ChatToolExecutor::SidechainSource;

// Kick fed from Bus 12; two Gtr tracks; a Drums folder to Bus 5, a Keys folder to the main output and a
// closed Strings folder holding Viola.
sim::Scenario routedSong() {
    // The order of the calls fixes the track numbers the tests rely on: Kick is #1 and the two Gtr
    // tracks are #2 and #3. An `output` call applies to what was added just before it, here the
    // Drums folder.
    auto scenario = sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .selected()
                        .track("Gtr")
                        .track("Gtr")
                        .folder("Drums", [](sim::ScenarioBuilder& b) { b.track("Snare"); })
                        .output("Bus 5")
                        .folder("Keys", [](sim::ScenarioBuilder& b) { b.track("Piano"); })
                        .folder(
                            "Strings", [](sim::ScenarioBuilder& b) { b.track("Viola"); }, false)
                        .build();
    // Index 0 is Kick, the first track added. Its input is what the fallback for "Kick" is later
    // read from.
    scenario.project.tracks[0].input = "Bus 12";
    scenario.project.tracks[0].plugins = {"Compressor"};
    return scenario;
}

struct Routing : testing::ChatFixture {
    // The base fixture takes the scenario first; the executor is a member and is built after it,
    // so `executorServices()` already sees the finished song.
    explicit Routing(sim::Scenario scenario = routedSong()) : testing::ChatFixture(std::move(scenario)) {}
    ChatToolExecutor executor{executorServices()};
};

// The source text goes into every failure message, since the callers run many cases through this
// one helper.
void expectSource(const Source& got, const Source& want, const std::string& source) {
    EXPECT_EQ(got.resolved, want.resolved) << source;
    EXPECT_EQ(got.error, want.error) << source;
    EXPECT_EQ(got.note, want.note) << source;
}

TEST(SidechainSource, WordsAndBusNumbersNeedNoTrack) {
    Routing t;
    // Only the bare number is rewritten, and only that carries a note. The other words come back
    // in the user's own spelling, so "bus 3" stays lower case while " Bus 3 " merely loses its
    // blanks.
    const std::vector<std::pair<std::string, Source>> cases = {
        {"3", {"Bus 3", std::nullopt, "interpreted '3' as 'Bus 3'"}},
        {" Bus 3 ", {"Bus 3", std::nullopt, std::nullopt}},
        {"bus 3", {"bus 3", std::nullopt, std::nullopt}},
        {"Off", {"Off", std::nullopt, std::nullopt}},
        {"none", {"none", std::nullopt, std::nullopt}},
        {"Internal", {"Internal", std::nullopt, std::nullopt}},
        {"no side chain", {"no side chain", std::nullopt, std::nullopt}},
        {"Aux 2", {"Aux 2", std::nullopt, std::nullopt}},
    };
    for (const auto& [source, want] : cases)
        expectSource(t.executor.resolveSidechainSource(source), want, source);
    // Had a source been looked up by selecting tracks, this counter would have moved.
    EXPECT_EQ(t.inspector.selectTrackCount, 0);
}

TEST(SidechainSource, TracksFoldersAndSharedNames) {
    Routing t;
    auto kick = t.executor.resolveSidechainSource("Kick");
    expectSource(kick,
                 {"Kick", std::nullopt,
                  "'Kick' by name, falling back to its input Bus 12 if the menu lists it only as a bus"},
                 "Kick");
    // The bus is remembered in the state besides being named in the note.
    EXPECT_EQ(t.executor.state().sidechainFallbackSource, "Bus 12");

    // A folder stands for the bus it is routed to. Keys, the next case, goes straight to the main
    // output, so there is no bus to name and the result is an error.
    expectSource(t.executor.resolveSidechainSource("Drums"),
                 {"Bus 5", std::nullopt, "resolved folder 'Drums' \u2192 Bus 5"}, "Drums");
    expectSource(
        t.executor.resolveSidechainSource("Keys"),
        {std::nullopt,
         "Cannot sidechain to folder 'Keys' \u2014 it's routed directly to Stereo Output, not a bus. Route "
         "'Keys' through a bus first, or pass the bus name directly.",
         std::nullopt},
        "Keys");
    expectSource(
        t.executor.resolveSidechainSource("Gtr"),
        {std::nullopt,
         "DUPLICATE_TRACK_NAME: 'Gtr' is shared by tracks #2, #3. Target one directly by passing its number "
         "as the track name (e.g. '#2').",
         std::nullopt},
        "Gtr");
    // A number picks one of the two Gtr tracks, so the name that was ambiguous above resolves
    // without error or note.
    expectSource(t.executor.resolveSidechainSource("#3"), {"Gtr", std::nullopt, std::nullopt}, "#3");
    expectSource(
        t.executor.resolveSidechainSource("Viola"),
        {"Viola", std::nullopt,
         "'Viola' is not in the visible track list (collapsed folder?); matched by name in Logic's sidechain "
         "menu"},
        "Viola");
}

TEST(OutputAux, AListedAuxIsTakenAsItIsAndASurfacedOneIsFound) {
    auto scenario =
        sim::ScenarioBuilder().project("Song").track("Bass").selected().output("Bus 4").track("Vox").build();
    // Taken by reference so that the new name lands in the scenario itself; it has to be set
    // before the scenario is passed to the fixture.
    auto& aux = scenario.project.addAuxForBus(4);
    aux.name = "Verb";
    Routing t(scenario);
    auto window = t.inspector.findMainWindow();
    ASSERT_TRUE(window);
    // The aux is matched by " verb " despite blanks and case, and the result is the name as Logic
    // spells it.
    auto [name, error] = t.executor.arrangeTrackForOutputAux("Bass", {"Bus 4", " verb "}, *window);
    EXPECT_EQ(name, "Verb");  // surfaced: the new track of the list
    EXPECT_EQ(error, std::nullopt);
    EXPECT_TRUE(t.world.logic.project().auxOfBus(4)->inArrange);

    // Once listed it is taken without touching Logic again.
    const int selections = t.inspector.selectTrackCount;
    auto again = t.executor.arrangeTrackForOutputAux("Bass", {"Bus 4", "VERB"}, *window);
    EXPECT_EQ(again.first, "Verb");
    EXPECT_EQ(t.inspector.selectTrackCount, selections);
}

TEST(OutputAux, WithNothingReadBeforeTheAuxIsFoundByNameNotByTheTopTrack) {
    auto scenario =
        sim::ScenarioBuilder().project("Song").track("Bass").selected().output("Bus 4").track("Vox").build();
    scenario.project.addAuxForBus(4).name = "Verb";
    // Bass is the top track. With an empty list to compare against, every track would look new, so
    // picking the first new one would return Bass instead of Verb.
    Routing t(scenario);
    // A window element that reads as no tracks at all.
    auto [name, error] = t.executor.arrangeTrackForOutputAux("Bass", {"Bus 4", "Verb"}, AXElement{});
    EXPECT_EQ(name, "Verb");
    EXPECT_EQ(error, std::nullopt);
}

}  // namespace
}  // namespace velmora
