#pragma once

#include <optional>
#include <string_view>

namespace velmora {

// The kind of a stored conversation entry, stored as its text value ("user", "assistant", "tool",
// "system", "toolCall", "update").
enum class ConversationRole { user, assistant, tool, system, toolCall, update };

const char* rawValue(ConversationRole role);
// Nothing for any other text: the entry then fails to decode.
std::optional<ConversationRole> conversationRoleFromRaw(std::string_view text);

}  // namespace velmora
