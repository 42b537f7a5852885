#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/Json.hpp"
#include "conversation/StoredConversationState.hpp"

namespace velmora::testing {

// The conversation store's file as the store writes it, holding one thread of `entries` tool calls;
// the output of call i has `outputBytes(i)` bytes of detail.
inline std::string storeOfToolCalls(std::size_t entries, const std::string& threadID,
                                    const std::function<std::size_t(std::size_t)>& outputBytes) {
    StoredConversationThread t;
    t.threadID = threadID;
    t.title = "Bench";
    t.createdAt = t.updatedAt = "2026-01-01T00:00:00.000Z";
    for (std::size_t i = 0; i < entries; ++i) {
        ConversationEntry e;
        e.timestamp = t.updatedAt;
        e.role = ConversationRole::toolCall;
        e.content = "Read the track";
        e.toolCallID = "call_" + std::to_string(i);
        e.toolName = "get_track_details";
        e.arguments = R"({"track_name":"Kick"})";
        e.roundIndex = 0;
        e.succeeded = true;
        e.resultJSON =
            R"({"status":"ok","trackName":"Kick","detail":")" + std::string(outputBytes(i), 'x') + "\"}";
        e.userEntryIndex = 0;
        t.entries.push_back(std::move(e));
    }
    StoredConversationState state;
    state.threads.push_back(std::move(t));
    return json::dumpPretty(state.encode());
}

}  // namespace velmora::testing
