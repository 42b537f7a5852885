#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "sim/logic/Scenario.hpp"

namespace velmora {
namespace {

// A closed folder and an open one whose names hold the word "already".
sim::Scenario foldersNamedAlready() {
    return sim::ScenarioBuilder()
        .project("Song")
        .track("Kick")
        .selected()
        .folder(
            "Takes already comped", [](sim::ScenarioBuilder& f) { f.track("Take 1").track("Take 2"); }, false)
        .folder("Vox already tuned", [](sim::ScenarioBuilder& f) { f.track("Lead Vox"); })
        .build();
}

struct Folders : testing::ChatFixture {
    Folders() : ChatFixture(foldersNamedAlready()) {}
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    json::Json run(const std::string& args) {
        ChatRequest request;
        auto outputs = executor.executeToolCalls({{"f", "expand_folder", args}}, request, thread, 0,
                                                 std::string("Song"), used);
        return outputs.empty() ? json::Json() : parsed(outputs[0].outputJSON);
    }
    std::size_t shownTracks() { return world.logic.project().shownTracks().size(); }
};

// Whether the tool opened a folder is told by the folder's state, not by the words of the answer: a
// closed folder whose name says "already" is opened, recorded and closed again at the turn's end,
// while an open one is left as the user had it.
TEST(FolderToolRecord, AFolderNamedWithAlreadyIsRecordedOnlyWhenTheToolOpenedIt) {
    Folders t;
    ASSERT_EQ(t.shownTracks(), 4u);
    auto out = t.run(R"({"track_name":"Takes already comped"})");
    EXPECT_EQ(out, json::Json({{"status", "ok"}, {"message", "Expanded folder 'Takes already comped'."}}));
    EXPECT_EQ(t.shownTracks(), 6u);
    EXPECT_EQ(t.executor.state().foldersExpandedThisTurn, std::vector<std::string>{"Takes already comped"});

    out = t.run(R"({"track_name":"Vox already tuned"})");
    EXPECT_EQ(out["message"], "Folder 'Vox already tuned' is already expanded.");
    EXPECT_EQ(t.executor.state().foldersExpandedThisTurn, std::vector<std::string>{"Takes already comped"});

    EXPECT_EQ(t.executor.restoreFoldersExpandedThisTurn("tidy the takes"),
              std::vector<std::string>{"Takes already comped"});
    EXPECT_EQ(t.shownTracks(), 4u) << "the folder the tool opened is closed again, the user's stays open";
}

}  // namespace
}  // namespace velmora
