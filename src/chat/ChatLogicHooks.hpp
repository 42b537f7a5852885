#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/AXTypes.hpp"

namespace velmora {

// Callbacks for what the agent loop and tool dispatch need beyond `LogicInspector`: input shield,
// plug-in windows, activity map, diagnostics, bringing the app forward. The shell binds each to
// the object that owns it; an unbound hook is a no-op that returns nothing.
struct ChatLogicHooks {
    std::function<void()> beginLogicOps;
    std::function<void()> endLogicOps;
    // Switches the plug-in windows the assistant opened back to their editor view and closes them.
    std::function<void()> closeOpenPluginAndRestoreEditorView;
    // Forgets the plug-in inspector's per-turn state (last opened slot, view, cached values).
    std::function<void()> clearPluginInspectorTurnState;
    // Brings the chat application to the front (asked on the main thread).
    std::function<void()> activateApplication;
    // For each track number, what its regions that the user has selected are called.
    std::function<std::map<std::int64_t, std::vector<std::string>>(const AXElement& mainWindow)>
        selectedRegionsByTrack;
    std::function<void()> resetActivityMap;
    std::function<std::string(std::size_t maxChars)> axStateDump;
    // Whether the user shares conversations with the maker (failure reports need it).
    std::function<bool()> shareConversations;
};

}  // namespace velmora
