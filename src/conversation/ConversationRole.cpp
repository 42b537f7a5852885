/*
 * Maps conversation roles to their stored text and back by searching one shared table, so both
 * directions agree.
 */
#include "conversation/ConversationRole.hpp"

#include <array>
#include <utility>

namespace velmora {

namespace {
constexpr std::array<std::pair<ConversationRole, const char*>, 6> kRoles{{
    {ConversationRole::user, "user"},
    {ConversationRole::assistant, "assistant"},
    {ConversationRole::tool, "tool"},
    {ConversationRole::system, "system"},
    {ConversationRole::toolCall, "toolCall"},
    {ConversationRole::update, "update"},
}};
}  // namespace

const char* rawValue(ConversationRole role) {
    for (const auto& [r, text] : kRoles)
        if (r == role) return text;
    // Reached only by a role without a table row, which would then be read back as a user entry.
    return "user";
}

std::optional<ConversationRole> conversationRoleFromRaw(std::string_view text) {
    for (const auto& [r, raw] : kRoles)
        if (text == raw) return r;
    return std::nullopt;
}

}  // namespace velmora
