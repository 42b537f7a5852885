#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Json.hpp"

namespace velmora {

// One line of the thread list.
struct ConversationSummary {
    std::string threadID;
    std::string title;
    std::string updatedAt;
    std::int64_t messageCount = 0;  // entries of every role
    std::optional<std::string> projectName;
    std::optional<std::string> lastMessagePreview;

    json::Json encode() const;
    static std::optional<ConversationSummary> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
