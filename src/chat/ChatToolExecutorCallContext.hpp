#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutor.hpp"

namespace velmora {

// The batch values a routed call's handler may need.
struct ChatToolExecutor::CallContext {
    const ChatRequest& request;
    const std::string& threadID;
    std::int64_t roundIndex = 0;
    const std::optional<std::string>& currentProjectName;
};

}  // namespace velmora
