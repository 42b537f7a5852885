/*
 * Runs the `list_installed_plugins` tool against plug-in folders built in a temporary directory
 * and checks the JSON rows, the counts and the message. The fixture creates bundle directories and
 * sends queries through the chat executor as tool calls. Installed bundles and Logic's built-in
 * effects are counted together, so the tests work out the built-in share instead of fixing it.
 * Each test installs its bundles before its first call.
 */
#include <filesystem>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "adapters/EnvironmentPluginFolders.hpp"
#include "base/Text.hpp"
#include "chat/ChatRequest.hpp"
#include "plugins/PluginInventoryService.hpp"

namespace velmora {
namespace {

using json::Json;
namespace fs = std::filesystem;

// Bundles named after the plug-ins in the user's VST3 and Audio Unit folders.
struct Inventory : testing::ChatFixture {
    // Members are built in this order and destroyed in reverse: the directory comes before the
    // paths derived from it, and the service outlives the executor that holds a pointer to it.
    testing::TempDir plugins;
    EnvironmentPluginFolders folders{(plugins.path() / "home").string(),
                                     (plugins.path() / "system").string()};
    PluginInventoryService service{folders};
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    Inventory() { executor.readTools.pluginInventory = &service; }
    void install(const std::string& name, const char* kind = "VST3", const char* ext = ".vst3") {
        // An empty directory is enough to be listed, for example
        // `home/Library/Audio/Plug-Ins/VST3/Decapitator.vst3`. Missing parent folders are created
        // too.
        fs::create_directories(plugins.path() / "home/Library/Audio/Plug-Ins" / kind / (name + ext));
    }
    Json list(const Json& args) {
        ChatRequest request;
        auto outputs = executor.executeToolCalls({{"c1", "list_installed_plugins", args.dump()}}, request,
                                                 thread, 0, std::nullopt, used);
        EXPECT_EQ(outputs.size(), 1u);
        return outputs.empty() ? Json() : parsed(outputs[0].outputJSON);
    }
};

TEST(ListInstalledPlugins, CountsSamplesAndCutsALongList) {
    Inventory t;
    // Three padded digits make alphabetical order equal numeric order, which the eight names
    // expected in the message rely on.
    for (int i = 0; i < 250; ++i) t.install(fmt::format("Plug {:03}", i));
    auto out = t.list(Json::object());
    EXPECT_EQ(out["status"], "ok");
    EXPECT_EQ(out["plugins"].size(), 200u);
    // `totalCount` covers the whole inventory although only 200 rows are returned, so what exceeds
    // the 250 bundles is built in.
    const auto builtIns = out["totalCount"].get<std::int64_t>() - 250;
    EXPECT_GT(builtIns, 0);
    const auto message = out["message"].get<std::string>();
    EXPECT_TRUE(
        text::startsWith(message,
                         "Found 250 third-party plugins (Plug 000, Plug 001, Plug 002, Plug 003, Plug "
                         "004, Plug 005, Plug 006, Plug 007, ...) plus Logic's " +
                             std::to_string(builtIns) + " built-in effects"))
        << message;
    EXPECT_TRUE(text::contains(message, "LIST CUT: `plugins` holds the first 200 of " +
                                            std::to_string(250 + builtIns) + " names alphabetically."))
        << message;
    // The message stays in the thread for later turns, and the call is recorded.
    auto entries = t.conversations.recentEntries(t.thread, 10);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().content, message);
    EXPECT_TRUE(t.used.back().succeeded);
}

TEST(ListInstalledPlugins, QueriesInEveryFormFilterByNameParts) {
    Inventory t;
    t.install("Decapitator");
    t.install("Echoboy Tape");
    t.install("Saturation Knob");
    t.install("Saturation Knob", "Components", ".component");
    // One query as a comma list, as array text inside a string and as a real array; case and outer
    // blanks must not matter.
    for (const Json& query :
         {Json("saturat, TAPE"), Json(R"(["saturat","tape"])"), Json::array({"saturat", " tape "})}) {
        auto out = t.list({{"query", query}});
        // Both formats of one plug-in are two rows; Logic's own Tape Delay matches too.
        EXPECT_EQ(out["totalCount"], 4) << query;
        EXPECT_EQ(out["plugins"].size(), 4u) << query;
        EXPECT_TRUE(text::endsWith(out["message"].get<std::string>(), " 4 match query 'saturat, tape'."))
            << out;
    }
    auto none = t.list({{"query", "zzz"}});
    EXPECT_EQ(none["totalCount"], 0);
    EXPECT_TRUE(none["plugins"].empty());
    // The count takes both formats of Saturation Knob, giving 4, while the names in brackets show
    // it once.
    EXPECT_TRUE(text::contains(none["message"].get<std::string>(),
                               "Found 4 third-party plugins (Decapitator, "
                               "Echoboy Tape, Saturation Knob) plus"))
        << none;
    EXPECT_TRUE(
        text::endsWith(none["message"].get<std::string>(), "or fall back to a stock plugin and say so."));
    // Separators and blanks alone leave no name part, so no filter is reported.
    auto blank = t.list({{"query", " , "}});
    EXPECT_FALSE(text::contains(blank["message"].get<std::string>(), "match query"));
}

}  // namespace
}  // namespace velmora
