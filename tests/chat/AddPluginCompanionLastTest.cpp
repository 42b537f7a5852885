#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "base/Text.hpp"
#include "chat/ChatRequest.hpp"
#include "platform/Log.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/plugins/SimInsertChain.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using json::Json;
using Names = std::vector<std::string>;

// Kick and Bass on Logic 12, Bass selected, its companion between two inserts (the user moved it up): a
// plug-in added at the end goes in above the companion, which is then still not last.
struct CompanionInTheMiddle : testing::ChatFixture {
    explicit CompanionInTheMiddle(Names inserts = {"Compressor", "Velmora Plugin", "Limiter"})
        : testing::ChatFixture(sim::ScenarioBuilder()
                                   .project("Song")
                                   .track("Kick")
                                   .track("Bass")
                                   .selected()
                                   .logicVersion("12.0.1")
                                   .build()) {
        world.logic.project().track(2)->plugins = std::move(inserts);
        world.logic.refresh();
        executor.beginTurn(thread, "go");
    }
    Json addGain() {
        ChatRequest request;
        request.message = "go";
        auto outputs = executor.executeToolCalls(
            {{"c1", "add_plugin", Json{{"track_name", "Bass"}, {"plugin_name", "Gain"}}.dump()}}, request,
            thread, 1, std::nullopt, used);
        EXPECT_EQ(outputs.size(), 1u);
        return outputs.empty() ? Json() : parsed(outputs[0].outputJSON);
    }
    Names bass() {
        Names out;
        for (const auto& name : world.logic.project().track(2)->plugins)
            if (!name.empty()) out.push_back(name);
        return out;
    }
    sim::SimInsertChain& editing() { return *world.logic.component<sim::SimInsertChain>(); }

    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;
};

// A companion that is not last after the insert is dragged back to the end; when the
// drag fails it is taken out and added again at the end; when that fails too, the answer says where it
// sits and what to do, or that it is gone and comes back with the next listen.
TEST(AddPluginCompanionLast, TheCompanionIsPutBackAtTheEndOrTheAnswerSaysWhereItIs) {
    struct Case {
        const char* name;
        std::function<void(sim::SimInsertChainConfig&)> fault;
        Names chain;
        std::string messageStart;  // the whole message when `messageEnd` is empty
        std::string messageEnd;
    };
    const std::vector<Case> cases{
        {"drag",
         [](sim::SimInsertChainConfig&) {},
         {"Compressor", "Gain", "Limiter", "Velmora Plugin"},
         "Added Gain to Bass at slot 1.",
         ""},
        {"drag fails, added again",
         [](sim::SimInsertChainConfig& c) { c.dragsThatOpenWindow = 10; },
         {"Compressor", "Gain", "Limiter", "Velmora Plugin"},
         "Added Gain to Bass at slot 1.",
         ""},
        {"drag fails, cannot be taken out",
         [](sim::SimInsertChainConfig& c) {
             c.dragsThatOpenWindow = 10;
             c.slotMenuIgnoresPress = true;
         },
         {"Compressor", "Gain", "Velmora Plugin", "Limiter"},
         "Added Gain to Bass at slot 1. WARNING: Velmora sits at slot 2 but must be LAST \u2014 its level "
         "readings currently miss everything below it. Automatic repositioning failed (drag: ",
         "). Try reorder_plugin(from_index: 2, to_index: 3); if that also fails, ask the user to drag "
         "Velmora to "
         "the bottom of the chain."},
        {"drag fails, taken out but not added again",
         [](sim::SimInsertChainConfig& c) {
             c.dragsThatOpenWindow = 10;
             std::erase_if(c.catalogue,
                           [](const sim::SimCatalogueEntry& e) { return e.name == "Velmora Plugin"; });
         },
         {"Compressor", "Gain", "Limiter"},
         "Added Gain to Bass at slot 1. NOTE: Velmora is no longer on this track (",
         "). The next listen_to_playback re-adds it automatically."},
    };
    for (const auto& c : cases) {
        CompanionInTheMiddle t;
        c.fault(t.editing().config());
        testing::ScopedCapturingLog log;
        auto out = t.addGain();
        EXPECT_EQ(out["status"], "ok") << c.name << " " << out;
        EXPECT_EQ(t.bass(), c.chain) << c.name;
        const std::string message = out.value("message", std::string());
        if (c.messageEnd.empty()) {
            EXPECT_EQ(message, c.messageStart) << c.name;
        } else {
            EXPECT_TRUE(text::startsWith(message, c.messageStart)) << c.name << ": " << message;
            EXPECT_TRUE(text::endsWith(message, c.messageEnd)) << c.name << ": " << message;
        }
        EXPECT_TRUE(
            log->contains("[add_plugin] Velmora at slot 2 is no longer last (chain size 4); dragging to end"))
            << c.name << "\n"
            << text::join(log->lines(), "\n");
        ASSERT_FALSE(t.used.empty());
        EXPECT_TRUE(t.used.back().succeeded) << c.name;
    }
}

// A log sink that hands every line to a function, for acting at a known step of the tool.
class LineWatch final : public Log {
  public:
    explicit LineWatch(std::function<void(std::string_view)> onLine) : onLine_(std::move(onLine)) {}
    void write(LogLevel, std::string_view line) override { onLine_(line); }

  private:
    std::function<void(std::string_view)> onLine_;
};

// Installs a LineWatch as the process-wide sink for its lifetime, then puts the previous one back.
class ScopedLineWatch {
  public:
    explicit ScopedLineWatch(std::function<void(std::string_view)> onLine) : previous_(Log::installed()) {
        Log::install(std::make_shared<LineWatch>(std::move(onLine)));
    }
    ~ScopedLineWatch() { Log::install(previous_); }
    ScopedLineWatch(const ScopedLineWatch&) = delete;
    ScopedLineWatch& operator=(const ScopedLineWatch&) = delete;

  private:
    std::shared_ptr<Log> previous_;
};

// The user takes the new plug-in out again while the tool is still moving the companion: what the
// chain finally holds decides. With no copy of it left the call fails; with only the copy that was
// there before, it is not reported as added, whatever else the chain now holds.
TEST(AddPluginCompanionLast, APlugInTakenOutDuringTheCallIsNotReportedAsAdded) {
    struct Case {
        const char* name;
        Names inserts;
        std::string messageStart;
        std::string messageEnd;
    };
    const std::vector<Case> cases{
        {"none left",
         {"Compressor", "Velmora Plugin", "Limiter"},
         "Logic accepted the menu press but 'Gain' didn't end up in Bass's chain. Current chain: ",
         ". The user may have clicked during the menu walk \u2014 retry, or ask the user to add it "
         "manually."},
        {"the earlier copy left",
         {"Gain", "Compressor", "Velmora Plugin", "Limiter"},
         "'Gain' was not added: Bass already had 1 and still has 1. Current chain: ",
         ". Nothing was changed. Retry once, or ask the user to add it by hand."},
    };
    for (const auto& c : cases) {
        CompanionInTheMiddle t(c.inserts);
        bool tookOut = false;
        Json out;
        {
            ScopedLineWatch watch([&](std::string_view line) {
                if (tookOut || line.find("is no longer last") == std::string_view::npos) return;
                tookOut = true;
                auto& rows = t.world.logic.project().track(2)->plugins;
                auto added = std::find(rows.rbegin(), rows.rend(), std::string("Gain"));
                if (added != rows.rend()) added->clear();  // the slot stays, empty
                t.world.logic.refresh();
            });
            out = t.addGain();
        }
        ASSERT_TRUE(tookOut) << c.name;
        EXPECT_EQ(out["status"], "error") << c.name << " " << out;
        const std::string message = out.value("message", std::string());
        EXPECT_TRUE(text::startsWith(message, c.messageStart)) << c.name << ": " << message;
        EXPECT_TRUE(text::endsWith(message, c.messageEnd)) << c.name << ": " << message;
        ASSERT_FALSE(t.used.empty());
        EXPECT_FALSE(t.used.back().succeeded) << c.name;
    }
}

}  // namespace
}  // namespace velmora
