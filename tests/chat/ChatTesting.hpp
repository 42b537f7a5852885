#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/AtomicFile.hpp"
#include "base/Json.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ToolLogger.hpp"
#include "conversation/ConversationStore.hpp"
#include "conversation/MemoryStore.hpp"
#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "support/AppPaths.hpp"
#include "testing/SimLogicServices.hpp"
#include "testing/TempDir.hpp"

namespace velmora::testing {

// The simulated desktop, the stores in a fresh support folder, a tool logger and the record of the
// workstation hooks the dispatch and the turn call.
struct ChatFixture {
    ChatFixture() = default;
    explicit ChatFixture(sim::Scenario scenario) : world(std::move(scenario)) {}

    ScopedSupportDir dir;
    sim::SimWorld world;
    LogicInspector inspector{logicServices(world)};
    ConversationStore conversations{world.clock};
    MemoryStore memories{world.clock};
    ToolLogger logger{AppPaths::appSupportDirectory() / "tool-logs", world.clock};
    std::vector<std::string> hookCalls;
    std::function<void()> onClosePlugin;  // runs on the turn's thread as the turn closes

    ChatLogicHooks hooks() {
        ChatLogicHooks h;
        h.beginLogicOps = [this] { hookCalls.push_back("shield up"); };
        h.endLogicOps = [this] { hookCalls.push_back("shield down"); };
        h.closeOpenPluginAndRestoreEditorView = [this] {
            hookCalls.push_back("close plug-in");
            if (onClosePlugin) onClosePlugin();
        };
        h.resetActivityMap = [this] { hookCalls.push_back("reset activity map"); };
        return h;
    }
    ChatToolExecutor::Services executorServices() {
        return {conversations, memories, inspector, world.clock, logger, hooks()};
    }
    std::string newThread() { return conversations.createThread(std::nullopt).currentThreadID; }

    // Shows a modal dialog in front of Logic's project window.
    void openDialog(const std::string& title) {
        sim::SimWindow modal;
        modal.id = 40;
        modal.title = title;
        modal.role = "AXWindow";
        modal.subrole = "AXDialog";
        modal.modal = true;
        world.logic.state().windows.push_back(modal);
        world.logic.refresh();
    }
    static json::Json parsed(const std::string& text) { return json::parse(text).value_or(json::Json()); }
};

}  // namespace velmora::testing
