// The tools that open Logic's Mixer end their session on every way out, also when memory runs out
// while the Mixer is open: the Mixer the session opened closes again, its values are marked stale,
// and the next tool that needs the Mixer opens it afresh and works.
#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "base/Text.hpp"
#include "chat/ChatRequest.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginMapStore.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "testing/AllocationFailure.hpp"

namespace velmora {
namespace {

using json::Json;

struct MixerTools : testing::ChatFixture {
    MixerTools()
        : testing::ChatFixture(sim::ScenarioBuilder()
                                   .project("Song")
                                   .track("Kick")
                                   .selected()
                                   .track("Bass")
                                   .track("Keys")
                                   .build()) {
        LearnedRanges::reset(dir.path() / LearnedRanges::kFileName);
        maps.reload();
        executor.readTools.pluginInspector = &plugins;
    }
    ~MixerTools() { LearnedRanges::reset(); }

    // Memory runs out for the next allocation of the calling thread once a Mixer session is open and
    // a strip of the Mixer is read.
    void runOutOfMemoryInsideTheSession() {
        world.ax.addFault([this](const sim::SimNode& node, const std::string&) -> std::optional<AXError> {
            if (!ranOut && inspector.mixerSessionDepth > 0 && text::startsWith(node.key, "mixer/strip/")) {
                ranOut = true;
                testing::failAllocationsOnThisThread(testing::Failing::once);
            }
            return std::nullopt;
        });
    }
    AgentToolOutputPayload run(const std::string& tool, const std::string& args) {
        ChatRequest request;
        request.message = "go";
        auto outputs =
            executor.executeToolCalls({{"c1", tool, args}}, request, thread, 0, std::string("Song"), used);
        EXPECT_EQ(outputs.size(), 1u);
        return outputs.empty() ? AgentToolOutputPayload{} : outputs[0];
    }

    sim::SimMixer* mixer = &world.logic.mixer();
    PluginMapStore maps;
    PluginInspector plugins{inspector, maps};
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;
    bool ranOut = false;
};

TEST(MixerSessionEnd, MemoryRunningOutWhileAToolHasTheMixerOpenStillEndsItsSession) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    struct Case {
        const char* name;
        std::string tool;
        std::string args;
    };
    const std::vector<Case> cases{
        // The tool's own session around its writes.
        {"a fader write", "set_track_volume", R"({"tracks":[{"track_name":"Kick","value":"-6 dB"}]})"},
        // The session the slot lookup opens for a strip without an Arrange track, which the tool
        // takes over once the lookup returns.
        {"the slot lookup of a Mixer-only strip", "get_plugin_parameters",
         R"({"track_name":"Stereo Out","plugin_name":"*"})"},
        // The snapshot reader's session around its paging read.
        {"the Mixer snapshot", "get_track_details", R"({"track_name":"Bass"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MixerTools t;
        AgentToolOutputPayload failed;
        {
            testing::FailLargeAllocations shortage(1, testing::FailLargeAllocations::Threads::thoseThatAsk);
            t.runOutOfMemoryInsideTheSession();
            failed = t.run(c.tool, c.args);
        }
        t.world.ax.clearFaults();
        ASSERT_TRUE(t.ranOut) << "the tool never read the Mixer inside its session";
        EXPECT_EQ(testing::ChatFixture::parsed(failed.outputJSON)["message"],
                  "Velmora ran out of memory while running this tool, so it stopped before finishing.")
            << failed.outputJSON;
        EXPECT_EQ(t.inspector.mixerSessionDepth, 0);
        EXPECT_FALSE(t.mixer->isOpen()) << "the Mixer the session opened is closed";
        EXPECT_TRUE(t.inspector.mixerSnapshotValuesDirty);

        // With memory back, the same tool opens the Mixer afresh, works and closes it again.
        const auto again = t.run(c.tool, c.args);
        ASSERT_FALSE(t.used.empty());
        EXPECT_TRUE(t.used.back().succeeded) << again.outputJSON;
        EXPECT_EQ(t.inspector.mixerSessionDepth, 0);
        EXPECT_FALSE(t.mixer->isOpen());
    }
}

}  // namespace
}  // namespace velmora
