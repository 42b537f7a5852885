// The Logic side of the assembled application: a turn's tools drive the simulated Logic through the
// raised input shield, plug-in reads use the shipped maps and their cards draw, and the companion
// plug-in's component decides the missing-plug-in banner.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "AssembledApplication.hpp"
#include "app/OutdatedVersionBanner.hpp"
#include "base/Json.hpp"
#include "onboarding/OnboardingFlags.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "support/AppPaths.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/MainWindowModel.hpp"
#include "ui/ToolResultVisual.hpp"

namespace velmora {
namespace {

using sim::StandInBackend;
using Names = std::vector<std::string>;

// The demo app signed in and on its song, with the chat ready for a message.
struct SignedInDemo : testing::AssembledApplication {
    SignedInDemo() {
        launch();
        auto* model = delegate().mainWindowModel();
        ready = runUntil([&] {
            return model->projectName() == "Midnight Drive" && model->signedIn() && graph().chatViewModel();
        });
    }

    // One turn of the scripted agent: the calls of one round, then its reply.
    bool turn(const std::string& message, std::vector<StandInBackend::FunctionCall> calls) {
        auto& backend = demo().backend;
        backend.enqueueChatKind("agent", StandInBackend::functionCalls("r", calls));
        backend.enqueueChatKind(
            "agent", StandInBackend::functionCalls("r", {{"done", "respond", {{"prose", "Done."}}}}));
        const std::string first = calls.front().callId;
        auto* chat = graph().chatViewModel();
        chat->sendMessage(QString::fromStdString(message));
        // The round after the tools carries their outputs; the turn then ends with the reply.
        return runUntil([&] { return outputs().count(first) == 1 && !chat->isBusy(); }, 120000);
    }
    // Every tool output sent back to the backend so far, by call id, as sent.
    std::map<std::string, std::string> outputs() {
        std::map<std::string, std::string> out;
        for (const auto& request : demo().backend.requests(StandInBackend::kChatPath)) {
            const auto body = request.json();
            if (!body.contains("input") || !body["input"].is_array()) continue;
            for (const auto& item : body["input"])
                if (item.value("type", "") == "function_call_output")
                    out[item["call_id"].get<std::string>()] = item["output"].get<std::string>();
        }
        return out;
    }
    Names chain(const std::string& track) {
        Names names;
        for (const auto& t : demo().world.logic.project().tracks)
            if (t.name == track)
                for (const auto& name : t.plugins)
                    if (!name.empty()) names.push_back(name);
        return names;
    }

    bool ready = false;
};

TEST(LogicWiring, AReorderDragReachesLogicThroughTheRaisedShield) {
    SignedInDemo a;
    ASSERT_TRUE(a.ready);
    bool shieldWasUp = false;
    QObject::connect(&a.delegate().shieldIndicator(), &InputShieldIndicator::raisedChanged,
                     [&] { shieldWasUp = shieldWasUp || a.delegate().shieldIndicator().raised(); });
    const Names before = a.chain("Bass");
    ASSERT_EQ(before.size(), 3u);
    a.demo().world.desktop.clearEvents();

    ASSERT_TRUE(
        a.turn("Put the compressor before the EQ on the bass",
               {{"o1", "reorder_plugin", {{"track_name", "Bass"}, {"from_index", 0}, {"to_index", 1}}}}));

    const auto output = json::parse(a.outputs()["o1"]);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->value("status", ""), "ok") << a.outputs()["o1"];
    EXPECT_EQ(a.chain("Bass"), (Names{before[1], before[0], before[2]}));
    // The shield covered Logic during the turn, and the drag's own events went through it.
    EXPECT_TRUE(shieldWasUp);
    EXPECT_FALSE(a.demo().world.desktop.overlays().empty());
    int delivered = 0;
    for (const auto& e : a.demo().world.desktop.events()) {
        if (e.source != sim::EventSource::PostedToHID) continue;
        EXPECT_NE(e.disposition, sim::EventDisposition::CaughtByOverlay);
        if (e.disposition == sim::EventDisposition::Delivered) ++delivered;
    }
    EXPECT_GT(delivered, 0);
}

TEST(LogicWiring, TheEscapesThatCloseLogicsMenuPassTheRaisedShieldAndTheTurnGoesOn) {
    SignedInDemo a;
    ASSERT_TRUE(a.ready);
    auto& world = a.demo().world;
    world.desktop.clearEvents();

    // A source that Logic's side-chain menu does not list: the menu is closed with Escape.
    ASSERT_TRUE(a.turn("Key the bass compressor from the strings",
                       {{"s1",
                         "set_plugin_sidechain",
                         {{"track_name", "Bass"}, {"plugin_name", "Compressor"}, {"source", "Strings"}}}}))
        << "the turn ended with its reply, not cancelled";

    const std::string text = a.outputs()["s1"];
    EXPECT_NE(text.find("menu item not found"), std::string::npos) << text;
    int delivered = 0;
    int swallowed = 0;
    for (const auto& e : world.desktop.events()) {
        if (e.source != sim::EventSource::PostedToPid || e.event.keyCode != keycode::Escape ||
            e.event.type != EventType::KeyDown)
            continue;
        delivered += e.disposition == sim::EventDisposition::Delivered;
        swallowed += e.disposition == sim::EventDisposition::SwallowedByTap;
    }
    EXPECT_GE(delivered, 1);
    EXPECT_EQ(swallowed, 0);
    for (const auto& w : world.logic.pluginWindows().windows()) EXPECT_FALSE(w.sideChainMenuOpen);
}

TEST(LogicWiring, ARenameTypedThroughTheRaisedShieldLandsAndIsVerified) {
    // The tool runs on the turn's thread while the main thread keeps the world in step with real
    // time: its keys wait for the shield's tap on the main thread, and its waits are real.
    SignedInDemo a;
    ASSERT_TRUE(a.ready);
    auto& world = a.demo().world;
    const auto timeoutsBefore = world.desktop.tapTimeouts();
    world.desktop.clearEvents();

    ASSERT_TRUE(a.turn("Call the keys Piano",
                       {{"n1", "rename_track", {{"current_name", "Keys"}, {"new_name", "Piano"}}}}));

    const auto output = json::parse(a.outputs()["n1"]);
    ASSERT_TRUE(output) << a.outputs()["n1"];
    EXPECT_EQ(output->value("status", ""), "ok") << a.outputs()["n1"];
    EXPECT_EQ(output->value("new_name", ""), "Piano") << a.outputs()["n1"];
    Names names;
    for (const auto& t : world.logic.project().tracks) names.push_back(t.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "Piano"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "Keys"), names.end());
    EXPECT_FALSE(world.logic.trackMenu().renaming());
    // The tap saw the typed keys and let them through; the system never had to switch it off.
    int typed = 0;
    for (const auto& e : world.desktop.events())
        if (e.source == sim::EventSource::PostedToPid && e.disposition == sim::EventDisposition::Delivered &&
            !e.event.unicode.empty())
            ++typed;
    EXPECT_GT(typed, 0);
    EXPECT_EQ(world.desktop.tapTimeouts(), timeoutsBefore);
}

TEST(LogicWiring, APluginReadUsesTheShippedMapAndItsCardDraws) {
    SignedInDemo a;
    ASSERT_TRUE(a.ready);
    ASSERT_TRUE(
        a.turn("What is the compressor on the bass doing?",
               {{"p1", "get_plugin_parameters", {{"track_name", "Bass"}, {"plugin_name", "Compressor"}}}}));

    const std::string text = a.outputs()["p1"];
    const auto output = json::parse(text);
    ASSERT_TRUE(output) << text;
    EXPECT_EQ(output->value("mapApplied", false), true) << text;
    const auto card = ToolResultVisual::describe("get_plugin_parameters", text);
    EXPECT_EQ(card.value("kind").toString(), "parameters");
    EXPECT_EQ(card.value("header").toString(), "Compressor on Bass");
    EXPECT_FALSE(card.value("rows").toList().isEmpty());
}

TEST(LogicWiring, TheMissingPluginBannerFollowsTheComponentOnDisk) {
    for (const bool installed : {false, true}) {
        testing::AssembledApplication a([](Application::Options& o) {
            o.signInDemoAccount = false;
            OnboardingFlags::setSetupCompletedAt(*o.defaults, std::chrono::system_clock::now());
        });
        if (installed) {
            const auto contents = AppPaths::supportDirectoryPath() /
                                  "plugin-home/Library/Audio/Plug-Ins/Components/Velmora.component/Contents";
            std::filesystem::create_directories(contents);
            std::ofstream(contents / "Info.plist") << "<plist version=\"1.0\"><dict/></plist>\n";
        }
        a.launch();
        auto* model = a.delegate().mainWindowModel();
        ASSERT_TRUE(a.runUntil([&] { return !model->versionBanners().isEmpty(); })) << installed;
        bool missingShown = false;
        for (const auto& row : model->versionBanners())
            missingShown = missingShown || row.toMap()["kind"].toInt() ==
                                               static_cast<int>(OutdatedVersionBanner::Kind::missingPlugin);
        EXPECT_EQ(missingShown, !installed) << (installed ? "installed" : "missing");
    }
}

}  // namespace
}  // namespace velmora
