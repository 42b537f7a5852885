#pragma once

#include <optional>
#include <string>

#include "chat/ModelTier.hpp"
#include "support/Preferences.hpp"

namespace velmora {

// One user turn handed to the agent loop.
struct ChatRequest {
    std::string message;
    // Analysis snapshot taken by the chat window at send time; added after an empty line.
    std::optional<std::string> analysisSnapshot;
    std::optional<std::string> threadID;
    // Whether attachment loading also takes the captures still pending; absent counts as false.
    std::optional<bool> includePendingCaptures;
    ModelTier modelTier = ModelTier::standard;
    ChatModePreferences::Mode chatMode = ChatModePreferences::Mode::full;
};

}  // namespace velmora
