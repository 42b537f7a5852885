#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureMetadata.hpp"
#include "conversation/ConversationEntry.hpp"

namespace velmora {

// One thread of "conversation.json".
struct StoredConversationThread {
    std::string threadID;  // upper-case UUID text; never changes
    std::string title;
    std::string createdAt;
    std::string updatedAt;
    std::vector<ConversationEntry> entries;        // oldest first
    std::optional<CaptureMetadata> latestCapture;  // carried over from the older layout only
    std::optional<std::vector<CaptureMetadata>> pendingCaptures;
    std::optional<std::string> songBrief;
    std::optional<std::string> projectName;

    json::Json encode() const;
    static std::optional<StoredConversationThread> decode(const json::Json& j, std::string* error = nullptr);
};

// The whole of "conversation.json": every thread in stored order (newest created first) and the
// song brief of each project.
struct StoredConversationState {
    std::vector<StoredConversationThread> threads;
    std::optional<std::map<std::string, std::string>> briefsByProject;

    json::Json encode() const;
    static std::optional<StoredConversationState> decode(const json::Json& j, std::string* error = nullptr);
};

// The older one-conversation layout, read only to migrate it into one thread; never written.
struct StoredConversation {
    std::vector<ConversationEntry> entries;
    std::optional<CaptureMetadata> latestCapture;
    std::optional<std::vector<CaptureMetadata>> pendingCaptures;
    std::optional<std::string> songBrief;

    static std::optional<StoredConversation> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
