#pragma once

#include <string>
#include <variant>

#include "chat/ToolCallGroup.hpp"
#include "conversation/ConversationEntry.hpp"

namespace velmora {

// One row of the chat transcript: a stored entry, the calls of one round, or the thinking row.
struct TranscriptItem {
    struct Thinking {
        std::string id;  // a fresh UUID text per row
    };

    std::variant<ConversationEntry, ToolCallGroup, Thinking> value;

    // The row identity: "<timestamp>_<role>" for an entry (so two entries of one role made in the
    // same millisecond share it), the group's id, or the thinking row's id.
    std::string id() const;
};

}  // namespace velmora
