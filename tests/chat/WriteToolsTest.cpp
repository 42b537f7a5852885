#include <cmath>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "base/Text.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

namespace velmora {
namespace {

using json::Json;

// Kick, Bass (sending to Bus 4, whose aux is "Verb"), Vox and Gtr, with the Mixer and the Track menu.
sim::Scenario mix() {
    auto scenario = sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .selected()
                        .track("Bass")
                        .track("Vox")
                        .track("Gtr")
                        .build();
    return scenario;
}

struct WriteTools : testing::ChatFixture {
    explicit WriteTools(sim::Scenario scenario = mix()) : testing::ChatFixture(std::move(scenario)) {
        world.logic.addComponent(mixer);
        world.logic.addComponent(menu);
        world.logic.refresh();
    }
    std::shared_ptr<sim::SimMixer> mixer =
        std::make_shared<sim::SimMixer>(world.logic, sim::SimMixerConfig{});
    std::shared_ptr<sim::SimTrackMenu> menu = std::make_shared<sim::SimTrackMenu>(world.logic);
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    sim::SimTrack& track(const std::string& name) {
        for (auto& t : world.logic.project().tracks)
            if (t.name == name) return t;
        throw std::runtime_error("no track " + name);
    }
    std::string raw(const std::string& name, const Json& args) {
        ChatRequest request;
        request.message = "go";
        auto outputs = executor.executeToolCalls(
            {{"c1", name, args.is_string() ? args.get<std::string>() : args.dump()}}, request, thread, 0,
            std::nullopt, used);
        return outputs.empty() ? std::string() : outputs[0].outputJSON;
    }
    Json run(const std::string& name, const Json& args) {
        auto text = raw(name, args);
        EXPECT_TRUE(json::parse(text).has_value()) << text;
        return parsed(text);
    }
    const ToolExecution& last() const { return used.back(); }
};

TEST(RenameTrack, RenamesAndReportsTheHeadersSpelling) {
    WriteTools t;
    auto out = t.run("rename_track", {{"current_name", "Bass"}, {"new_name", " Bass\tDI "}});
    EXPECT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(out["new_name"], "BassDI");  // the header's spelling, not the asked text
    EXPECT_EQ(t.track("BassDI").id, 2);
    EXPECT_TRUE(t.last().succeeded);
    EXPECT_EQ(t.last().summary, out["message"]);
    // Renaming is no Logic write the listen must hear.
    EXPECT_TRUE(t.executor.state().unheardChanges.empty());
}

TEST(RenameTrack, BadArgumentsTouchNothingAndLogicsRefusalIsTheAnswer) {
    WriteTools t;
    for (const auto& args : {Json{{"current_name", "Bass"}, {"new_name", 5}}, Json{{"current_name", "Bass"}},
                             Json("not json")}) {
        auto out = t.run("rename_track", args);
        EXPECT_EQ(out["status"], "error");
        EXPECT_EQ(out["message"], "Missing current_name or new_name.");
        EXPECT_FALSE(t.last().succeeded);
    }
    EXPECT_EQ(t.inspector.selectTrackCount, 0);
    auto missing = t.run("rename_track", {{"current_name", "Cello"}, {"new_name", "Viola"}});
    EXPECT_EQ(missing["status"], "error");
    EXPECT_FALSE(missing["message"].get<std::string>().empty());
    EXPECT_EQ(t.last().summary, missing["message"]);
}

TEST(EnsureMasterTrack, ShowsTheOutputChannelAsATrack) {
    WriteTools t;
    auto out = t.run("ensure_master_track", Json::object());
    EXPECT_EQ(out, (Json{{"status", "ok"},
                         {"arrange_track_name", "Stereo Out"},
                         {"message", "Surfaced Stereo Out as Arrange track."}}));
    bool listed = false;
    for (const auto* shown : t.world.logic.project().shownTracks())
        listed = listed || shown->name == "Stereo Out";
    EXPECT_TRUE(listed);
    EXPECT_TRUE(t.last().succeeded);
}

}  // namespace
}  // namespace velmora
