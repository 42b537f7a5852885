/*
 * Works out a row's identity by testing the variant for an entry, then a group, then the thinking
 * row.
 */
#include "chat/TranscriptItem.hpp"

namespace velmora {

std::string TranscriptItem::id() const {
    if (const auto* entry = std::get_if<ConversationEntry>(&value))
        return entry->timestamp + "_" + rawValue(entry->role);
    if (const auto* group = std::get_if<ToolCallGroup>(&value)) return group->id;
    return std::get<Thinking>(value).id;
}

}  // namespace velmora
