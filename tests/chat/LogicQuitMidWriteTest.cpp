#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "base/Text.hpp"
#include "chat/ChatRequest.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/mixer/SimMixer.hpp"

namespace velmora {
namespace {

using json::Json;

// More strips than one page of the Mixer shows, with "Bass" well to the right: a read of the
// Mixer that meets Logic gone still has pages ahead of it.
sim::Scenario wideSong() {
    sim::ScenarioBuilder builder;
    builder.project("Song").tracks(22).track("Bass").selected();
    auto scenario = builder.build();
    for (auto& track : scenario.project.tracks)
        if (track.name == "Bass") {
            track.plugins = {"Channel EQ", "Compressor"};
            track.sendBuses = {1};
        }
    return scenario;
}

// Logic quits while the Mixer's strips are being read: at the next tick of the clock after the
// `quitAtStripRead`-th read of a strip's position.
struct QuitDuringMixerRead : testing::ChatFixture {
    explicit QuitDuringMixerRead(int quitAtStripRead) : ChatFixture(wideSong()) {
        world.logic.refresh();
        world.ax.addFault([this, quitAtStripRead](const sim::SimNode& node,
                                                  const std::string& attribute) -> std::optional<AXError> {
            if (attribute == "AXPosition" && node.role() == "AXLayoutItem" && ++stripReads == quitAtStripRead)
                world.clock.scheduleAfter(std::chrono::milliseconds(1), [this] {
                    quitAt = world.clock.now();
                    world.logic.quit();
                });
            return std::nullopt;
        });
    }
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;
    int stripReads = 0;
    std::optional<Clock::TimePoint> quitAt;

    Json run(const std::string& tool, const Json& args) {
        ChatRequest request;
        request.message = "go";
        auto outputs =
            executor.executeToolCalls({{"c1", tool, args.dump()}}, request, thread, 0, std::nullopt, used);
        EXPECT_EQ(outputs.size(), 1u);
        return outputs.empty() ? Json() : parsed(outputs[0].outputJSON);
    }
    // Clock time from the quit to the answer.
    double secondsSinceQuit() const { return Clock::toSeconds(world.clock.now() - *quitAt); }
};

// A write whose Mixer read meets Logic gone before it reached the track answers once the waits
// given for that case have run (the settled read of the page under way, 2.0 s for each half; the
// Mixer window's open and close polls, 3.0 s and 1.0 s; the selection's own short sleeps), not
// after paging through every strip left, each page polling its full settle for strips that can no
// longer be read. Nothing is written.
TEST(LogicQuitDuringAWrite, TheMixerReadStopsAndTheWriteAnswersWithinTheWaitsForLogicGone) {
    struct Case {
        const char* name;
        const char* tool;
        Json args;
        const char* answer;  // how the message begins
    };
    const Case cases[] = {
        {"volume", "set_track_volume", Json{{"tracks", {{{"track_name", "Bass"}, {"value", "-6 dB"}}}}},
         "No changes applied. Failed: 'Bass' \u2014 Logic Pro is not running."},
        // The send tool finds no strip and no selectable track, and says it could not read the sends.
        {"send", "set_send_level", Json{{"track_name", "Bass"}, {"bus_label", "Bus 1"}, {"target_db", -10}},
         "Bass has no send to Bus 1."},
        {"plug-in", "set_plugin_bypass",
         Json{{"track_name", "Bass"}, {"plugin_name", "Compressor"}, {"bypassed", true}},
         "Logic Pro is not running"},
    };
    constexpr double kWaitsWithLogicGone = 2 * 2.0 + 3.0 + 1.0 + 2.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuitDuringMixerRead t(3);
        const Json out = t.run(c.tool, c.args);
        ASSERT_TRUE(t.quitAt) << "Logic never quit: strip frames read " << t.stripReads;
        EXPECT_FALSE(t.world.logic.isRunning());
        EXPECT_LE(t.secondsSinceQuit(), kWaitsWithLogicGone) << out.dump();
        EXPECT_EQ(out.value("status", ""), "error") << out.dump();
        EXPECT_TRUE(text::startsWith(out.value("message", ""), c.answer)) << out.dump();
        const sim::SimTrack& bass = t.world.logic.project().tracks.back();
        EXPECT_EQ(bass.volumeDb, 0);
        EXPECT_EQ(bass.sendDb.count(1), 0u);
    }
}

}  // namespace
}  // namespace velmora
